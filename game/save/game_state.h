#pragma once
// The progress record as the save fragment "game": defaults, validation, JSON and
// "OVGS 1" text forms, field access by path, staged patches and the schema.
// Every load is all-or-nothing: a staged copy replaces the target only when every
// field passed. Failures write one English reason into err.
#include <cstdint>

#include "game/save/game_save.h"
#include "game/save/progress.h"

struct cJSON;
struct json_writer_t;
struct text_save_writer_t;

enum { GAME_STATE_VERSION = 8, GAME_STATE_FIELD_COUNT = 31, GAME_STATE_MIGRATION_COUNT = GAME_STATE_VERSION - 1 };

enum game_state_field_kind_t : uint8_t { GAME_STATE_INT = 0, GAME_STATE_U32 = 1, GAME_STATE_BOOL = 2 };

// One row per progress_t field, in record order; everything below is driven by it.
struct game_state_field_t {
    const char* name;
    game_state_field_kind_t kind;
    uint32_t default_value;
    uint32_t max;  // int fields: [0, max]; u32 fields: the full range
    uint32_t offset;
};

extern const game_state_field_t g_game_state_fields[GAME_STATE_FIELD_COUNT];
extern const game_save_migration_fn game_state_migrations[GAME_STATE_MIGRATION_COUNT];
extern const game_save_fragment_t game_state_fragment;

// The compact schema text and its length (without the terminating zero).
const char* game_state_schema_text(void);
uint32_t game_state_schema_length(void);

// On a given record.
void game_state_init(progress_t* record);
bool game_state_validate(const progress_t* record, char* err, int32_t cap);
cJSON* game_state_record_to_json(const progress_t* record);
bool game_state_record_from_json(progress_t* record, const cJSON* object, char* err, int32_t cap);
cJSON* game_state_record_get(const progress_t* record, const char* path, char* err, int32_t cap);
bool game_state_record_set(progress_t* record, const char* path, const cJSON* item, char* err, int32_t cap);
bool game_state_apply_patch(progress_t* record, const cJSON* object, char* err, int32_t cap);
bool game_state_record_write_text(const progress_t* record, text_save_writer_t* writer);
bool game_state_record_read_text(progress_t* record, const char* text, uint64_t length, char* err, int32_t cap);
bool game_state_record_write_json(const progress_t* record, json_writer_t* writer);

// On the live record g_progress (the descriptor's slots).
void game_state_reset(void);
cJSON* game_state_to_json(void);
bool game_state_from_json(const cJSON* object, char* err, int32_t cap);
cJSON* game_state_get(const char* path, char* err, int32_t cap);
bool game_state_set(const char* path, const cJSON* item, char* err, int32_t cap);
cJSON* game_state_schema(void);
bool game_state_write_text(text_save_writer_t* writer);
bool game_state_read_text(const char* text, uint64_t length, char* err, int32_t cap);
bool game_state_write_json(json_writer_t* writer);

// Migration steps; each edits a fragment object in place.
bool game_state_migrate_1_2(cJSON* object, char* err, int32_t cap);
bool game_state_migrate_2_3(cJSON* object, char* err, int32_t cap);
bool game_state_migrate_3_4(cJSON* object, char* err, int32_t cap);
bool game_state_migrate_4_5(cJSON* object, char* err, int32_t cap);
bool game_state_migrate_5_6(cJSON* object, char* err, int32_t cap);
bool game_state_migrate_6_7(cJSON* object, char* err, int32_t cap);
bool game_state_migrate_7_8(cJSON* object, char* err, int32_t cap);
