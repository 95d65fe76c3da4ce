#pragma once
#include <cstdint>

struct i18n_language_t {
    const char* code;
    const char* thousands_separator;
    const char* decimal_separator;
    uint32_t grouping_min_digits;  // numbers with fewer digits are not grouped
    uint32_t plural_family;        // 0..23
};

// A plain row has one text per language; a plural row six forms per language
// (zero, one, two, few, many, other). A null text means the language lacks it.
struct i18n_row_t {
    const char* key;
    const char* const* texts;
    uint8_t plural;
};

struct i18n_catalog_t {
    const i18n_language_t* languages;
    int32_t language_count;
    const i18n_row_t* rows;
    int32_t row_count;
    uint32_t fallback_language;
    uint8_t* missing_bits;  // optional
    uint64_t missing_bits_size;
    uint8_t* used_bits;  // required
    uint64_t used_bits_size;
};

enum i18n_arg_kind_t : uint32_t {
    I18N_ARG_INT = 0,
    I18N_ARG_GROUPED = 1,
    I18N_ARG_FIXED1 = 2,
    I18N_ARG_FIXED2 = 3,
    I18N_ARG_NUMBER = 4,
    I18N_ARG_TEXT = 5,
};

struct i18n_arg_t {
    uint32_t kind;
    int64_t integer;
    double number;
    const char* text;
};

enum i18n_plural_t {
    I18N_PLURAL_ZERO = 0,
    I18N_PLURAL_ONE = 1,
    I18N_PLURAL_TWO = 2,
    I18N_PLURAL_FEW = 3,
    I18N_PLURAL_MANY = 4,
    I18N_PLURAL_OTHER = 5,
};

typedef float (*i18n_measure_fn)(const char* bytes, int32_t count, void* user);

void i18n_install(const i18n_catalog_t* catalog);
// Installs the game's compiled-in catalog.
void i18n_init(void);
void i18n_set_language(int32_t index);
int32_t i18n_language(void);
int32_t i18n_language_count(void);
const char* i18n_language_code(int32_t index);
int32_t i18n_find_language(const char* code);

const char* i18n_text(int32_t row);
const char* i18n_text_by_id(int32_t id);
// Result lives in g_ui_frame_arena until the next UI frame. plural_arg -1 means none.
const char* i18n_format(int32_t row, int32_t plural_arg, const i18n_arg_t* args, int32_t count);
i18n_plural_t i18n_plural_category(uint32_t family, int64_t n);

void i18n_group_digits(char* buffer, uint64_t capacity, int64_t value, int32_t language);
const char* i18n_format_integer(int64_t value, char* buffer, uint64_t capacity);
const char* i18n_format_integer_temp(int64_t value);
const char* i18n_decimal_separator(void);

int32_t i18n_missing_count(void);
int32_t i18n_used_count(void);
uint8_t i18n_row_used(int32_t row);
void i18n_clear_used(void);

// Inserts line feeds so no line exceeds max_width; returns text itself when nothing broke.
const char* i18n_wrap_text(const char* text, float max_width, i18n_measure_fn measure, void* user);
