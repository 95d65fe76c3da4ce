#pragma once
// Save manager: the registry of save fragments, the save document and its envelope,
// autosave, play time, boot load with recovery, New Game and export/import.
// Save calls return false and write one English reason into err (nothing for a null
// buffer or cap <= 0); log lines begin "game_save: ". Main thread only.
#include <cstdint>

#include "game/save/game_storage.h"

struct cJSON;
struct json_writer_t;
struct text_save_writer_t;

enum {
    GAME_SAVE_MAX_FRAGMENTS = 32,
    GAME_SAVE_MAX_ORPHANS = 32,
    GAME_SAVE_DOCUMENT_VERSION = 2,
    GAME_SAVE_FORMAT = 1,
    GAME_SAVE_REASON_CAP = 192,
    GAME_SAVE_MESSAGE_CAP = 128,
    GAME_SAVE_DIRTY_DELAY_MS = 2000,   // a change is saved this long after it was made
    GAME_SAVE_PERIOD_MS = 30000,       // and at least this often while dirty
};

// The slot the game's save lives in.
#define GAME_SAVE_SLOT "autosave"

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

// Boot outcomes.
enum {
    GAME_SAVE_BOOT_NEW = 0,        // no save existed; a fresh save was written
    GAME_SAVE_BOOT_LOADED = 1,
    GAME_SAVE_BOOT_RECOVERED = 2,  // the backup was loaded and written back as the primary
    GAME_SAVE_BOOT_READ_ONLY = 3,  // nothing usable; defaults, read-only until New Game
    GAME_SAVE_BOOT_NEWER = 4,      // the save belongs to a newer build and was set aside
    GAME_SAVE_BOOT_SET_ASIDE = 5,  // reading or setting aside failed
    GAME_SAVE_BOOT_TOO_LARGE = 6,  // loaded, but too large to be written back: read-only
    // Nothing is written until the program ends: another instance owns the save folder, the
    // save or its backup exists but could not be read, or the storage folder is unusable.
    GAME_SAVE_BOOT_NO_WRITES = 7,
};

struct game_save_boot_report_t {
    int32_t status;
    int32_t reset_count;  // fragments reset because they failed to load (at most 32)
    const char* reset_names[GAME_SAVE_MAX_FRAGMENTS];
    char message[GAME_SAVE_MESSAGE_CAP];
};

struct game_save_new_game_result_t {
    uint8_t performed;
    uint8_t saved;
};

// Optional text transforms of the stored form; either function may be null. Both
// return a malloc'ed text (freed with free) or null with a reason.
struct game_save_transform_t {
    const char* name;
    char* (*encode)(const char* text, char* err, int32_t cap);
    char* (*decode)(const char* text, char* err, int32_t cap);
};

// Document migration step i turns the "features" of document version i + 1 into the
// next version; the validator has the same form.
typedef bool (*game_save_document_migration_fn)(cJSON* features, char* err, int32_t cap);
// Called before a text snapshot is written; false refuses the save with a reason.
typedef bool (*game_save_snapshot_hook_fn)(char* err, int32_t cap, bool retry);

// Registry: a null descriptor or a full registry is ignored.
void game_save_register_fragment(const game_save_fragment_t* fragment);
int32_t game_save_fragment_count(void);
const game_save_fragment_t* game_save_fragment_at(int32_t index);
const game_save_fragment_t* game_save_find_fragment(const char* name);

int32_t game_save_orphan_count(void);
// The retained orphan's JSON (owned by the manager) and its name; null outside the range.
const cJSON* game_save_orphan_at(int32_t index, const char** out_name);

// Clocks in milliseconds; a null clock reads as 0. game_save_init installs the
// defaults below for any clock not set.
void game_save_set_clocks(game_save_clock_fn monotonic, game_save_clock_fn wall);
int64_t game_save_monotonic_ms(void);
int64_t game_save_wall_ms(void);

// Life cycle and time.
void game_save_init(void);
// Marks unsaved changes; repeated calls keep the time of the first.
void game_save_mark_dirty(void);
bool game_save_is_dirty(void);
int64_t game_save_dirty_since(void);
// Adds the time since the previous tick when that tick said running (saturating).
void game_save_tick_playtime(bool running);
int64_t game_save_playtime_ms(void);
int64_t game_save_last_saved_at(void);
int64_t game_save_sequence(void);
bool game_save_write_failed(void);
bool game_save_is_read_only(void);
bool game_save_is_held(void);
// Whether this run's progress does not reach the save (writes held, or read-only): the game
// tells the player so. The progress then goes to an aside copy, named by game_save_aside_path
// ("" until one was written).
bool game_save_progress_held(void);
const char* game_save_aside_path(void);
// 2 read-only, 1 the last write failed, 0 fine.
int32_t game_save_status(void);

// Saving.
bool game_save_write(char* err, int32_t cap, bool retry);
bool game_save_write_snapshot(char* err, int32_t cap, bool retry);
void game_save_autosave_tick(void);
bool game_save_save_now(char* err, int32_t cap);

// Boot load and recovery.
void game_save_boot_load(game_save_boot_report_t* report);
void game_save_load_fragments(const cJSON* document, game_save_boot_report_t* report);
void game_save_retain_orphans(const cJSON* features);
void game_save_free_orphans(void);
bool game_save_recover_from_backup(game_save_boot_report_t* report, const char* message, char* err, int32_t cap);
void game_save_set_aside(game_save_boot_report_t* report, int32_t status, const char* what, const char* message);
void game_save_keep_premigration_copy(const char* text);
void game_save_keep_reset_source(const char* text);
void game_save_drop_premigration_copy(void);

// New Game.
void game_save_reset_fragments(const char* keep_name);
void game_save_reset_all(void);
game_save_new_game_result_t game_save_new_game(char* err, int32_t cap);
void game_save_request_new_game(const char* keep_name);
game_save_new_game_result_t game_save_apply_new_game_request(void);

// Export and import of a save text.
char* game_save_export(char* err, int32_t cap);  // malloc'ed; free with free
bool game_save_import(const char* text, char* err, int32_t cap);
cJSON* game_save_copy_orphans(void);
bool game_save_run_post_load_from(const char* name);

// Optional pieces (a null table or a count <= 0 counts as none).
void game_save_set_transforms(const game_save_transform_t* table, int32_t count);
void game_save_set_document_migrations(const game_save_document_migration_fn* steps, int32_t count);
void game_save_set_validator(game_save_document_migration_fn validator);
void game_save_set_snapshot_hook(game_save_snapshot_hook_fn hook);
void game_save_set_snapshot_buffer(char* buffer, uint64_t capacity);

// Save document and envelope. Documents are cJSON trees freed with cJSON_Delete,
// texts are malloc'ed and freed with free.
cJSON* game_save_build_document(bool advance, int64_t* out_saved_at, int64_t* out_save_seq);
char* game_save_wrap(const char* text, char* err, int32_t cap);
char* game_save_unwrap(const char* text, char* err, int32_t cap);
bool game_save_is_newer(const cJSON* document);
bool game_save_needs_fragment_migration(const cJSON* document);
bool game_save_check_document(const cJSON* document, cJSON** out_staged, bool* out_migrated, char* err, int32_t cap);
bool game_save_run_validator(const cJSON* document, char* err, int32_t cap);
bool game_save_validate_text(const char* text, char* err, int32_t cap);
bool game_save_validate_state(char* err, int32_t cap);

// "OVGS 1" text form of the whole document, and conversion of a stored text
// (OVGS or JSON) into a document. The caller frees the document with cJSON_Delete.
bool game_save_write_text_document(text_save_writer_t* writer, int64_t saved_at, int64_t save_seq);
cJSON* game_save_parse_text(const char* text, char* err, int32_t cap);
