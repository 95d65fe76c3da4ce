/*
 * Describes the persistent fields of progress_t in one table and derives everything else from it:
 * defaults, range checks, JSON and text forms, access by name and the schema text. The record
 * functions loop over the table and reach each member through its byte offset, so a new field
 * needs no code of its own in them. Loads and patches build a staged copy on the heap, validate it
 * and only then assign it to the target, so a failure leaves the target as it was. The functions
 * near the end apply the same operations to the shared g_progress, and the fragment descriptor
 * hands them to the save manager.
 */
#include "game/save/game_state.h"

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/save/json_writer.h"
#include "game/save/state_json.h"
#include "game/save/text_save.h"

// The member's spelling becomes its key in the save. After a rename, an old text save's line is
// skipped as unknown and the field falls back to its default.
#define GS_INT(field, def, max) {#field, GAME_STATE_INT, def, max, (uint32_t)offsetof(progress_t, field)}
// The limit is the full 32-bit range, so no stored value can be out of range.
#define GS_U32(field, def) {#field, GAME_STATE_U32, def, 4294967295u, (uint32_t)offsetof(progress_t, field)}
// The member is accessed as a single byte, so it must be one byte wide in progress_t.
#define GS_BOOL(field, def) {#field, GAME_STATE_BOOL, def, 1, (uint32_t)offsetof(progress_t, field)}

// Table order is also the order of fields in the schema and in written saves. An entry count below
// GAME_STATE_FIELD_COUNT leaves null names, which stops the compile-time schema build, and too
// many entries do not compile either.
constexpr game_state_field_t g_game_state_fields[GAME_STATE_FIELD_COUNT] = {
    GS_U32(outfits_owned, 1),
    GS_INT(outfit_equipped, 0, 31),
    GS_INT(premium, 0, 1000000000),
    GS_INT(upgrade_strike, 0, 10),
    GS_INT(upgrade_life, 0, 10),
    GS_INT(upgrade_capacity, 0, 10),
    GS_INT(upgrade_hacking, 0, 5),
    GS_INT(upgrade_beauty, 0, 10),
    GS_INT(runs, 0, 1000000000),
    GS_INT(premium_total, 0, 1000000000),
    GS_INT(mouse_sensitivity, 50, 100),
    GS_INT(volume, 80, 100),
    GS_INT(music_volume, 80, 100),
    GS_INT(sound_volume, 80, 100),
    GS_INT(language, 0, 1),
    GS_BOOL(ending_seen, 0),
    GS_INT(floor_unlocked, 0, 2),
    GS_BOOL(intro_seen, 0),
    GS_BOOL(floor1_intro_seen, 0),
    GS_BOOL(floor2_intro_seen, 0),
    GS_BOOL(floor3_intro_seen, 0),
    GS_BOOL(howto_seen, 0),
    GS_INT(floor1_banked_cards, 0, 1000000000),
    GS_INT(floor2_banked_cards, 0, 1000000000),
    GS_INT(floor3_banked_cards, 0, 1000000000),
    GS_U32(hints_seen, 0),
    GS_BOOL(screen_shake, 1),
    GS_U32(seed_base, 0),
    GS_INT(floor1_runs, 0, 1000000000),
    GS_INT(floor2_runs, 0, 1000000000),
    GS_INT(floor3_runs, 0, 1000000000),
};

// ------------------------------------------------------------------ schema text
// Built from the field table at compile time, so the schema cannot drift from it.

struct schema_buffer_t {
    // Filled during constant evaluation, where a write past the end is a compile error and not an
    // overflow at run time.
    char text[4096];
    uint32_t length;
};

// Appends without a terminator; schema_build adds one after the last piece.
static constexpr void schema_put(schema_buffer_t& b, const char* s) {
    while (*s) b.text[b.length++] = *s++;
}

static constexpr void schema_put_uint(schema_buffer_t& b, uint64_t v) {
    char digits[24] = {};
    int n = 0;
    // Digits come out lowest first and are copied back in reverse: 80 yields '0', '8' and is
    // written as "80". The do loop makes 0 produce one digit, and 24 places cover the 20 digits of
    // the largest uint64_t.
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) b.text[b.length++] = digits[--n];
}

static constexpr const char* schema_kind_name(game_state_field_kind_t kind) {
    return kind == GAME_STATE_INT ? "int" : kind == GAME_STATE_U32 ? "u32" : "bool";
}

static constexpr schema_buffer_t schema_build() {
    schema_buffer_t b{};
    schema_put(b, "{\"schema\":\"game_seed.state\",\"document\":\"game\",\"fragment\":\"game\",\"version\":");
    schema_put_uint(b, GAME_STATE_VERSION);
    schema_put(b, ",\"schema_version\":2,\"string_max\":64,\"enums\":{},\"types\":{},\"fields\":[");
    for (int i = 0; i < GAME_STATE_FIELD_COUNT; i++) {
        const game_state_field_t& f = g_game_state_fields[i];
        if (i) schema_put(b, ",");
        schema_put(b, "{\"path\":\"");
        schema_put(b, f.name);
        schema_put(b, "\",\"type\":\"");
        schema_put(b, schema_kind_name(f.kind));
        schema_put(b, "\",\"default\":");
        // Bools carry a true/false default and no limits; the numeric kinds get min 0 and their
        // table maximum.
        if (f.kind == GAME_STATE_BOOL) {
            schema_put(b, f.default_value ? "true" : "false");
        } else {
            schema_put_uint(b, f.default_value);
            schema_put(b, ",\"min\":0,\"max\":");
            schema_put_uint(b, f.max);
        }
        schema_put(b, "}");
    }
    schema_put(b, "]}");
    b.text[b.length] = 0;
    return b;
}

static constexpr schema_buffer_t k_schema = schema_build();
// Adding a field or changing a name usually alters the length and stops the build until this
// number is updated too. A change of equal length, such as a default of 80 becoming 90, is not
// caught.
static_assert(k_schema.length == 2229, "the game schema text must stay 2229 bytes");

// Points to static, terminated text that the caller must not free.
const char* game_state_schema_text(void) { return k_schema.text; }
uint32_t game_state_schema_length(void) { return k_schema.length; }

// ------------------------------------------------------------------ field access

static uint32_t field_get(const progress_t* record, const game_state_field_t* f) {
    const unsigned char* p = (const unsigned char*)record + f->offset;
    if (f->kind == GAME_STATE_BOOL) return *p;
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Checks no range; callers limit the value first or run game_state_validate afterwards. Bools are
// reduced to 0 or 1.
static void field_set(progress_t* record, const game_state_field_t* f, uint32_t value) {
    unsigned char* p = (unsigned char*)record + f->offset;
    if (f->kind == GAME_STATE_BOOL) {
        *p = value ? 1 : 0;
        return;
    }
    memcpy(p, &value, sizeof value);
}

// Exact, case-sensitive match. The result points into the constant table, so it stays valid and is
// not freed.
static const game_state_field_t* field_find(const char* name) {
    for (const game_state_field_t& f : g_game_state_fields) {
        if (strcmp(f.name, name) == 0) return &f;
    }
    return nullptr;
}

// A field as a JSON item: ints signed, u32 without sign, bools as true/false.
static cJSON* field_to_json(const progress_t* record, const game_state_field_t* f) {
    uint32_t v = field_get(record, f);
    if (f->kind == GAME_STATE_BOOL) return cJSON_CreateBool(v != 0);
    // The cast restores the sign: the same bits give -1 here and 4294967295 as u32. A double holds
    // both ranges exactly.
    if (f->kind == GAME_STATE_INT) return cJSON_CreateNumber((double)(int32_t)v);
    return cJSON_CreateNumber((double)v);
}

// ------------------------------------------------------------------ record forms

void game_state_init(progress_t* record) {
    if (!record) return;
    // Clears padding and any member outside the table before the defaults go in.
    memset(record, 0, sizeof *record);
    for (const game_state_field_t& f : g_game_state_fields) field_set(record, &f, f.default_value);
}

// Stops at the first bad field and names it. Only ints need the test, since u32 fields allow every
// value and field_set stores bools as 0 or 1.
bool game_state_validate(const progress_t* record, char* err, int32_t cap) {
    if (!record) {
        state_json_error(err, cap, "state is null");
        return false;
    }
    for (const game_state_field_t& f : g_game_state_fields) {
        // Unsigned comparison: a negative value is out of range too.
        if (f.kind == GAME_STATE_INT && field_get(record, &f) > f.max) {
            char reason[64];
            snprintf(reason, sizeof reason, "%s out of range", f.name);
            state_json_error(err, cap, reason);
            return false;
        }
    }
    return true;
}

// Writes the values as they stand, without validating. The caller owns the returned tree.
cJSON* game_state_record_to_json(const progress_t* record) {
    if (!record) return nullptr;
    cJSON* object = cJSON_CreateObject();
    if (!object) return nullptr;
    for (const game_state_field_t& f : g_game_state_fields) {
        cJSON* item = field_to_json(record, &f);
        if (!item || !cJSON_AddItemToObject(object, f.name, item)) {
            // An item that could not be added still belongs to this function, so it is freed apart
            // from the object; cJSON_Delete accepts the null of a failed creation.
            cJSON_Delete(item);
            cJSON_Delete(object);
            return nullptr;
        }
    }
    return object;
}

bool game_state_record_from_json(progress_t* record, const cJSON* object, char* err, int32_t cap) {
    if (!record) {
        state_json_error(err, cap, "state is null");
        return false;
    }
    if (!cJSON_IsObject(object)) {
        state_json_error(err, cap, "state json must be object");
        return false;
    }
    progress_t* staged = (progress_t*)malloc(sizeof *staged);
    if (!staged) {
        state_json_error(err, cap, "failed to allocate staged state");
        return false;
    }
    // Staging starts from the defaults and not from the current record, so no value of the
    // previous game survives a load.
    game_state_init(staged);
    bool ok = true;
    for (const game_state_field_t& f : g_game_state_fields) {
        if (f.kind == GAME_STATE_BOOL) {
            // Each local starts at the field's default, so a reader that succeeds without touching
            // it leaves the default in place.
            uint8_t v = (uint8_t)f.default_value;
            ok = state_json_read_bool(object, f.name, &v, err, cap);
            if (ok) field_set(staged, &f, v);
        } else if (f.kind == GAME_STATE_INT) {
            int32_t v = (int32_t)f.default_value;
            // The cast is lossless: the largest int limit in the table is 1000000000, below
            // INT32_MAX.
            ok = state_json_read_int_clamped(object, f.name, 0, (int32_t)f.max, &v, err, cap);
            if (ok) field_set(staged, &f, (uint32_t)v);
        } else {
            uint32_t v = f.default_value;
            ok = state_json_read_u32_clamped(object, f.name, 0, f.max, &v, err, cap);
            if (ok) field_set(staged, &f, v);
        }
        if (!ok) break;
    }
    if (ok) ok = game_state_validate(staged, err, cap);
    // The only write to the caller's record. It copies the whole structure, so members outside the
    // table become zero as well.
    if (ok) *record = *staged;
    free(staged);
    return ok;
}

// A null or empty path returns the whole record as an object; otherwise the path is a plain field
// name. The caller frees the result.
cJSON* game_state_record_get(const progress_t* record, const char* path, char* err, int32_t cap) {
    if (!record) {
        state_json_error(err, cap, "state is null");
        return nullptr;
    }
    if (!path || !path[0]) return game_state_record_to_json(record);
    const game_state_field_t* f = field_find(path);
    if (!f) {
        state_json_error(err, cap, "unknown state path");
        return nullptr;
    }
    return field_to_json(record, f);
}

// Changes one field in place, and only after the value has passed its check, so a failure alters
// nothing. Unlike the getter it refuses an empty path; several fields at once go through
// game_state_apply_patch.
bool game_state_record_set(progress_t* record, const char* path, const cJSON* item, char* err, int32_t cap) {
    if (!record || !path || !item || !path[0]) {
        state_json_error(err, cap, "path and value are required");
        return false;
    }
    const game_state_field_t* f = field_find(path);
    if (!f) {
        state_json_error(err, cap, "unknown state path");
        return false;
    }
    if (f->kind == GAME_STATE_BOOL) {
        // No conversion from numbers: a JSON 1 is refused for a bool field.
        if (!cJSON_IsBool(item)) {
            state_json_error(err, cap, "expected bool");
            return false;
        }
        field_set(record, f, cJSON_IsTrue(item) ? 1 : 0);
        return true;
    }
    if (f->kind == GAME_STATE_U32) {
        uint32_t v;
        if (!state_json_u32(item, 0, f->max, &v, err, cap)) return false;
        field_set(record, f, v);
        return true;
    }
    int32_t v;
    if (!state_json_int(item, 0, (int32_t)f->max, &v, err, cap)) return false;
    field_set(record, f, (uint32_t)v);
    return true;
}

// All or nothing: {"volume":50,"nope":1} fails on the unknown name and volume keeps its old value.
// Staging copies the current record, so fields not named are preserved. If a name occurs twice,
// the later value wins.
bool game_state_apply_patch(progress_t* record, const cJSON* object, char* err, int32_t cap) {
    if (!record) {
        state_json_error(err, cap, "state is null");
        return false;
    }
    if (!cJSON_IsObject(object)) {
        state_json_error(err, cap, "values must be an object");
        return false;
    }
    progress_t* staged = (progress_t*)malloc(sizeof *staged);
    if (!staged) {
        state_json_error(err, cap, "failed to allocate staged state");
        return false;
    }
    *staged = *record;
    bool ok = true;
    for (const cJSON* member = object->child; member && ok; member = member->next) {
        ok = game_state_record_set(staged, member->string, member, err, cap);
    }
    // Checks the whole record and not just the patched fields, so an int already out of range
    // fails even an empty patch.
    if (ok) ok = game_state_validate(staged, err, cap);
    if (ok) *record = *staged;
    free(staged);
    return ok;
}

// Results of the single writes are not examined; the writer's state at the end decides success.
bool game_state_record_write_text(const progress_t* record, text_save_writer_t* writer) {
    if (!record) return false;
    for (const game_state_field_t& f : g_game_state_fields) {
        uint32_t v = field_get(record, &f);
        if (f.kind == GAME_STATE_BOOL) {
            text_save_write_bool(writer, f.name, v != 0);
        } else if (f.kind == GAME_STATE_INT) {
            text_save_write_int(writer, f.name, (int32_t)v);
        } else {
            // Widening before the sign can matter keeps u32 values above 2147483647 positive.
            text_save_write_int(writer, f.name, (int64_t)v);
        }
    }
    return text_save_writer_ok(writer);
}

// Reads this fragment's lines up to the end or the next header. Fields without a line keep their
// defaults.
bool game_state_record_read_text(progress_t* record, const char* text, uint64_t length, char* err, int32_t cap) {
    if (!record || !text) {
        state_json_error(err, cap, "text state is null");
        return false;
    }
    progress_t* staged = (progress_t*)malloc(sizeof *staged);
    if (!staged) {
        state_json_error(err, cap, "failed to allocate staged state");
        return false;
    }
    game_state_init(staged);
    // Indexed like the field table; tells a repeated line from a first one, which the staged value
    // alone could not.
    bool seen[GAME_STATE_FIELD_COUNT] = {};
    text_save_reader_t reader;
    text_save_reader_init_fragment(&reader, text, length, 1);
    bool ok = true;
    for (;;) {
        text_save_line_t line;
        int32_t kind = text_save_next_line(&reader, &line, err, cap);
        // A header starts the next fragment's section: this fragment ends there.
        if (kind == TEXT_SAVE_LINE_END || kind == TEXT_SAVE_LINE_FRAGMENT_HEADER) break;
        if (kind == TEXT_SAVE_LINE_ERROR) {
            ok = false;
            break;
        }
        int index = -1;
        for (int i = 0; i < GAME_STATE_FIELD_COUNT; i++) {
            if (text_save_key_is(&line, g_game_state_fields[i].name)) {
                index = i;
                break;
            }
        }
        // Unknown keys are skipped, so a field dropped from the table does not make older saves
        // unreadable. They are not tracked as duplicates either.
        if (index < 0) continue;
        const game_state_field_t* f = &g_game_state_fields[index];
        if (seen[index]) {
            state_json_error(err, cap, "duplicate field");
            ok = false;
            break;
        }
        seen[index] = true;
        if (f->kind == GAME_STATE_BOOL) {
            bool v;
            ok = text_save_parse_bool(&line, &v, err, cap);
            if (ok) field_set(staged, f, v ? 1 : 0);
        } else {
            // Ints and u32 share this branch: 64 bits hold either range, and with the value
            // limited to 0..max the narrowing below loses nothing.
            int64_t v;
            ok = text_save_parse_int_clamped(&line, 0, f->max, &v, err, cap);
            if (ok) field_set(staged, f, (uint32_t)v);
        }
        if (!ok) break;
    }
    if (ok) ok = game_state_validate(staged, err, cap);
    if (ok) *record = *staged;
    free(staged);
    return ok;
}

// Emits only key and value pairs, with no braces, so the caller must already have an object open
// in the writer.
bool game_state_record_write_json(const progress_t* record, json_writer_t* writer) {
    if (!record) return false;
    for (const game_state_field_t& f : g_game_state_fields) {
        uint32_t v = field_get(record, &f);
        json_writer_key(writer, f.name);
        if (f.kind == GAME_STATE_BOOL) {
            json_writer_bool(writer, v != 0);
        } else if (f.kind == GAME_STATE_INT) {
            json_writer_number(writer, (double)(int32_t)v);
        } else {
            json_writer_number(writer, (double)v);
        }
    }
    return json_writer_ok(writer);
}

// ------------------------------------------------------------------ live record

void game_state_reset(void) { game_state_init(&g_progress); }
// These wrappers bind the record functions to g_progress, because the fragment descriptor's
// callbacks take no record argument.
cJSON* game_state_to_json(void) { return game_state_record_to_json(&g_progress); }
bool game_state_from_json(const cJSON* object, char* err, int32_t cap) {
    return game_state_record_from_json(&g_progress, object, err, cap);
}
cJSON* game_state_get(const char* path, char* err, int32_t cap) {
    return game_state_record_get(&g_progress, path, err, cap);
}
bool game_state_set(const char* path, const cJSON* item, char* err, int32_t cap) {
    return game_state_record_set(&g_progress, path, item, err, cap);
}
bool game_state_write_text(text_save_writer_t* writer) { return game_state_record_write_text(&g_progress, writer); }
bool game_state_read_text(const char* text, uint64_t length, char* err, int32_t cap) {
    return game_state_record_read_text(&g_progress, text, length, err, cap);
}
bool game_state_write_json(json_writer_t* writer) { return game_state_record_write_json(&g_progress, writer); }

cJSON* game_state_schema(void) {
    // Parsed from a heap copy; any failure gives an empty object rather than nothing.
    char* buffer = (char*)malloc(k_schema.length + 1);
    if (!buffer) return cJSON_CreateObject();
    // The copy includes the terminator, while the parse is given the length without it.
    memcpy(buffer, k_schema.text, k_schema.length + 1);
    // Each call builds a new tree that the caller must free.
    cJSON* schema = cJSON_ParseWithLength(buffer, k_schema.length);
    free(buffer);
    return schema ? schema : cJSON_CreateObject();
}

// Initialised by position, so the order must follow game_save_fragment_t. Some slots share a
// signature, such as to_json and schema, and swapping those would still compile. The null slots
// are after_reset and post_load. The migration table needs GAME_STATE_VERSION - 1 entries, so
// raising the version calls for a new step.
const game_save_fragment_t game_state_fragment = {
    "game",
    GAME_STATE_VERSION,
    game_state_migrations,
    game_state_reset,
    nullptr,
    game_state_to_json,
    game_state_from_json,
    nullptr,
    game_state_get,
    game_state_set,
    game_state_schema,
    game_state_write_json,
    game_state_write_text,
    game_state_read_text,
};
