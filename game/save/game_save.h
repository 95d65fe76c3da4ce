#pragma once
// Save manager: the registry of save fragments and the dirty flag the autosave reads.
// Save calls return false and write one English reason into err (nothing for a null
// buffer or cap <= 0); log lines begin "game_save: ".
#include <cstdint>

struct cJSON;
struct json_writer_t;
struct text_save_writer_t;

// The application id that names the save folder and is stamped into every save.
#define GAME_STORAGE_APP_ID "corvessa-app"

enum { GAME_SAVE_MAX_FRAGMENTS = 32, GAME_SAVE_DOCUMENT_VERSION = 2, GAME_SAVE_FORMAT = 1 };

// Step i (table index i - 1) turns a version-i fragment object into version i + 1, in place.
typedef bool (*game_save_migration_fn)(cJSON* object, char* err, int32_t cap);
typedef int64_t (*game_save_clock_fn)(void);

// One constant descriptor per module that owns persistent state; a null slot is absent.
struct game_save_fragment_t {
    const char* name;  // key in the document's "features"
    int32_t version;   // current version, at least 1
    const game_save_migration_fn* migrations;  // version - 1 entries
    void (*reset)(void);
    void (*after_reset)(void);
    cJSON* (*to_json)(void);
    bool (*from_json)(const cJSON* object, char* err, int32_t cap);
    void (*post_load)(void);
    cJSON* (*get)(const char* path, char* err, int32_t cap);
    bool (*set)(const char* path, const cJSON* item, char* err, int32_t cap);
    cJSON* (*schema)(void);
    bool (*write_json)(json_writer_t* writer);
    bool (*write_text)(text_save_writer_t* writer);
    bool (*read_text)(const char* text, uint64_t length, char* err, int32_t cap);
};

// Registry: a null descriptor or a full registry is ignored.
void game_save_register_fragment(const game_save_fragment_t* fragment);
int32_t game_save_fragment_count(void);
const game_save_fragment_t* game_save_fragment_at(int32_t index);
const game_save_fragment_t* game_save_find_fragment(const char* name);

// Clocks in milliseconds; a null clock reads as 0.
void game_save_set_clocks(game_save_clock_fn monotonic, game_save_clock_fn wall);

// Marks unsaved changes; repeated calls keep the time of the first.
void game_save_mark_dirty(void);
bool game_save_is_dirty(void);
int64_t game_save_dirty_since(void);
int64_t game_save_playtime_ms(void);

// "OVGS 1" text form of the whole document, and conversion of a stored text
// (OVGS or JSON) into a document. The caller frees the document with cJSON_Delete.
bool game_save_write_text_document(text_save_writer_t* writer, int64_t saved_at, int64_t save_seq);
cJSON* game_save_parse_text(const char* text, char* err, int32_t cap);
