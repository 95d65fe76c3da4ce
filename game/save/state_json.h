#pragma once
// Typed readers over cJSON items with fixed error texts, shared by every save module.
// err/cap: one English reason is written with "%s" on failure (nothing for a null
// buffer or cap <= 0). Outputs are written only on success.
// Member readers (object + name) succeed and leave the output alone when the member
// is missing or the item is no object; item readers have no such case.
#include <cstdint>

struct cJSON;

void state_json_error(char* err, int32_t cap, const char* reason);
bool state_json_copy_string(char* dst, int32_t cap, const char* src);
cJSON* state_json_member(const cJSON* item, const char* name);
char* state_json_format_int64(int64_t value, char* buf, int32_t cap);
// Adds value as a decimal string: JSON numbers lose precision above 2^53.
cJSON* state_json_add_int64(cJSON* object, const char* name, int64_t value);
int32_t state_json_enum_index(const char* name, const char* const* names, int32_t count);

// Double to integer conversions that saturate at the target's limits (NaN gives 0).
int32_t state_json_double_to_i32(double value);
int64_t state_json_double_to_i64(double value);

// Strict readers.
bool state_json_read_bool(const cJSON* object, const char* name, uint8_t* out, char* err, int32_t cap);
bool state_json_read_int(const cJSON* object, const char* name, int32_t min, int32_t max, int32_t* out, char* err,
                         int32_t cap);
bool state_json_int(const cJSON* item, int32_t min, int32_t max, int32_t* out, char* err, int32_t cap);
bool state_json_u32(const cJSON* item, uint32_t min, uint32_t max, uint32_t* out, char* err, int32_t cap);
bool state_json_read_u32(const cJSON* object, const char* name, uint32_t min, uint32_t max, uint32_t* out, char* err,
                         int32_t cap);
bool state_json_read_float(const cJSON* object, const char* name, float min, float max, float* out, char* err,
                           int32_t cap);
bool state_json_read_string(const cJSON* object, const char* name, char* dst, int32_t dst_cap, char* err, int32_t cap);
bool state_json_read_enum(const cJSON* object, const char* name, const char* const* names, int32_t count, int32_t* out,
                          char* err, int32_t cap);
bool state_json_enum(const cJSON* item, const char* const* names, int32_t count, int32_t* out, char* err, int32_t cap);
bool state_json_int64(const cJSON* item, int64_t min, int64_t max, int64_t* out, char* err, int32_t cap);
bool state_json_read_int64(const cJSON* object, const char* name, int64_t min, int64_t max, int64_t* out, char* err,
                           int32_t cap);

// Clamping readers: any finite integral number (or decimal string for 64 bits) is
// clamped into [min, max], so an old save with a value out of range still loads.
bool state_json_read_int_clamped(const cJSON* object, const char* name, int32_t min, int32_t max, int32_t* out,
                                 char* err, int32_t cap);
bool state_json_read_u32_clamped(const cJSON* object, const char* name, uint32_t min, uint32_t max, uint32_t* out,
                                 char* err, int32_t cap);
bool state_json_read_int64_clamped(const cJSON* object, const char* name, int64_t min, int64_t max, int64_t* out,
                                   char* err, int32_t cap);
bool state_json_read_float_clamped(const cJSON* object, const char* name, float min, float max, float* out, char* err,
                                   int32_t cap);
