// Save manager: registry, clocks, save document and envelope, autosave, play time,
// boot load with recovery, New Game and export/import. One static record holds the
// whole state; every file goes through game_storage, slot "autosave".
#include "game/save/game_save.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "game/save/save_json_span.h"
#include "game/save/state_json.h"
#include "game/save/text_save.h"

enum {
    SAVE_KEEP_NAME_CAP = 32,
    SAVE_LOAD_REASON_CAP = 128,
    SAVE_EXPORT_CAP = GAME_STORAGE_MAX_TEXT + 1,
    // Room a loaded save must leave below the storage limit for what a session adds to
    // it: the sequence, the times and the registered fragments' growing numbers.
    SAVE_WRITE_HEADROOM = 4096,
    // Reads of a file that exists but could not be opened or read are tried this often
    // before the session gives up writing.
    SAVE_READ_TRIES = 3,
};

// Why writes are held: one flag per reason, since several can hold at once. Each ends its own
// way and clears only its own flag: a quarantine that finally moves the file, a kept copy that
// is finally written, the other instance's end, or the end of the program. Writes resume
// only when no flag is left.
enum save_hold_t : uint32_t {
    SAVE_HOLD_NONE = 0,
    SAVE_HOLD_QUARANTINE = 1u << 0,  // an unusable primary could not be moved aside yet
    SAVE_HOLD_KEPT = 1u << 1,        // the text a load dropped data from is not kept aside yet
    SAVE_HOLD_SESSION = 1u << 2,     // nothing goes into the save folder until the program ends
    SAVE_HOLD_GUEST = 1u << 3,       // another instance owns the folder; ends when this one can take it
};
// Holds under which nothing but this run's aside copy may be written into the folder.
static const uint32_t k_hold_whole_run = SAVE_HOLD_SESSION | SAVE_HOLD_GUEST;

static const char k_envelope_tag[] = "OVSV1:";
static const char k_read_only_reason[] = "save is read-only until New Game or a successful repair/import";
static const char k_session_reason[] = "save writes are held until the program ends";
static const char k_quarantine_reason[] = "save is held: the previous file could not be moved aside";
static const char k_kept_reason[] = "save is held until the save read at boot is kept aside";
// Numbers beyond this are no longer exact in a JSON double; such values go out as strings.
static const int64_t k_max_exact_integer = 9007199254740991LL;
static const double k_format = GAME_SAVE_FORMAT;
static const double k_document_version = GAME_SAVE_DOCUMENT_VERSION;

struct save_orphan_t {
    char* name;
    cJSON* json;
    char* raw;  // the member's own JSON text when it came from one; written back as is
};

static struct {
    const game_save_fragment_t* registry[GAME_SAVE_MAX_FRAGMENTS];
    int32_t fragment_count;
    save_orphan_t orphans[GAME_SAVE_MAX_ORPHANS];
    int32_t orphan_count;
    game_save_clock_fn monotonic_clock;
    game_save_clock_fn wall_clock;
    bool dirty;
    int64_t dirty_since;    // monotonic milliseconds of the first unsaved change
    int64_t last_save_ms;   // monotonic time of the last save attempt or load
    int64_t held_retry_ms;  // monotonic time of the last attempt to end a hold
    int64_t save_seq;
    int64_t last_saved_at;  // wall-clock milliseconds of the last good save or of the loaded one
    bool write_failed;
    bool read_only;
    uint32_t hold;             // save_hold_t flags
    int64_t guest_seq;         // a guest's loaded sequence, -1 when it loaded no usable primary
    bool guest_had_primary;    // a guest found a primary at boot
    char aside_path[GAME_STORAGE_PATH_CAP];  // where this run's progress was last written aside
    bool aside_failed;         // the last aside write failed (logged once)
    char* pending_kept;        // the text to keep aside while the hold is SAVE_HOLD_KEPT
    bool orphans_dropped;      // the last load left a member of the document unkept
    const char* load_source;   // the JSON text the document being loaded was parsed from
    bool premigration_handled;
    bool failure_latched;
    char failure_reason[GAME_SAVE_REASON_CAP];
    int64_t playtime_ms;
    int64_t last_tick_ms;
    bool running;
    bool new_game_requested;
    char new_game_keep[SAVE_KEEP_NAME_CAP];
    const game_save_transform_t* transforms;
    int32_t transform_count;
    const game_save_document_migration_fn* document_migrations;
    int32_t document_migration_count;
    game_save_document_migration_fn validator;
    game_save_snapshot_hook_fn snapshot_hook;
    char* snapshot_buffer;
    uint64_t snapshot_capacity;
} s_save;

// ------------------------------------------------------------------ small helpers

static void save_reason(char* err, int32_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static void save_reason(char* err, int32_t cap, const char* fmt, ...) {
    if (!err || cap <= 0) return;
    va_list args;
    va_start(args, fmt);
    vsnprintf(err, (size_t)cap, fmt, args);
    va_end(args);
}

static void save_warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void save_warn(const char* fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    ov_log_printf(OV_LOG_WARN, nullptr, "%s", line);
}

static char* save_strdup(const char* text) {
    size_t n = strlen(text);
    char* copy = (char*)malloc(n + 1);
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

static int64_t save_now_ms(void) { return s_save.monotonic_clock ? s_save.monotonic_clock() : 0; }
static int64_t save_wall_now(void) {
    int64_t t = s_save.wall_clock ? s_save.wall_clock() : 0;
    return t > 0 ? t : 0;
}

static cJSON* save_member(const cJSON* object, const char* name) {
    return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}

// A number while a double carries it exactly, else a decimal string; readers take both.
static bool save_add_int64(cJSON* object, const char* name, int64_t value) {
    if (value <= k_max_exact_integer && value >= -k_max_exact_integer)
        return cJSON_AddNumberToObject(object, name, (double)value) != nullptr;
    return state_json_add_int64(object, name, value) != nullptr;
}

static void save_restart_playtime(void) {
    s_save.playtime_ms = 0;
    s_save.last_tick_ms = save_now_ms();
    s_save.running = false;
}

static bool save_keep_in_quarantine(const char* text);

// ------------------------------------------------------------------ registry

void game_save_register_fragment(const game_save_fragment_t* fragment) {
    if (!fragment || s_save.fragment_count >= GAME_SAVE_MAX_FRAGMENTS) return;
    s_save.registry[s_save.fragment_count++] = fragment;
}

int32_t game_save_fragment_count(void) { return s_save.fragment_count; }

const game_save_fragment_t* game_save_fragment_at(int32_t index) {
    if (index < 0 || index >= s_save.fragment_count) return nullptr;
    return s_save.registry[index];
}

const game_save_fragment_t* game_save_find_fragment(const char* name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        const char* n = s_save.registry[i]->name;
        if (n && strcmp(n, name) == 0) return s_save.registry[i];
    }
    return nullptr;
}

int32_t game_save_orphan_count(void) { return s_save.orphan_count; }

const cJSON* game_save_orphan_at(int32_t index, const char** out_name) {
    if (index < 0 || index >= s_save.orphan_count) return nullptr;
    if (out_name) *out_name = s_save.orphans[index].name;
    return s_save.orphans[index].json;
}

static void save_reset_every_fragment(const char* keep_name) {
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        const game_save_fragment_t* f = s_save.registry[i];
        if (keep_name && f->name && strcmp(f->name, keep_name) == 0) continue;
        if (f->reset) f->reset();
    }
}

static void save_after_reset_every_fragment(const char* keep_name) {
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        const game_save_fragment_t* f = s_save.registry[i];
        if (keep_name && f->name && strcmp(f->name, keep_name) == 0) continue;
        if (f->after_reset) f->after_reset();
    }
}

static void save_post_load_from(int32_t first) {
    for (int32_t i = first; i < s_save.fragment_count; i++) {
        if (s_save.registry[i]->post_load) s_save.registry[i]->post_load();
    }
}

// ------------------------------------------------------------------ clocks and life cycle

int64_t game_save_monotonic_ms(void) { return (int64_t)(ov_time_seconds() * 1000.0); }
int64_t game_save_wall_ms(void) { return (int64_t)time(nullptr) * 1000; }

void game_save_set_clocks(game_save_clock_fn monotonic, game_save_clock_fn wall) {
    s_save.monotonic_clock = monotonic;
    s_save.wall_clock = wall;
}

void game_save_init(void) {
    if (!s_save.monotonic_clock) s_save.monotonic_clock = game_save_monotonic_ms;
    if (!s_save.wall_clock) s_save.wall_clock = game_save_wall_ms;
    s_save.dirty = false;
    s_save.hold = SAVE_HOLD_NONE;
    s_save.guest_seq = -1;
    s_save.guest_had_primary = false;
    s_save.aside_path[0] = 0;
    s_save.aside_failed = false;
    free(s_save.pending_kept);
    s_save.pending_kept = nullptr;
    s_save.read_only = false;
    game_storage_set_quarantine_keeper(save_keep_in_quarantine);
    s_save.write_failed = false;
    s_save.new_game_requested = false;
    s_save.new_game_keep[0] = 0;
    s_save.dirty_since = 0;
    s_save.last_save_ms = 0;
    s_save.held_retry_ms = 0;
    s_save.last_saved_at = 0;
    s_save.save_seq = 0;
    s_save.premigration_handled = false;
    s_save.failure_reason[0] = 0;
    s_save.failure_latched = false;
    s_save.playtime_ms = 0;
    s_save.last_tick_ms = save_now_ms();
    s_save.running = false;
    if (!game_storage_available()) s_save.write_failed = true;
}

void game_save_mark_dirty(void) {
    if (s_save.dirty) return;
    s_save.dirty = true;
    s_save.dirty_since = save_now_ms();
}

bool game_save_is_dirty(void) { return s_save.dirty; }
int64_t game_save_dirty_since(void) { return s_save.dirty_since; }
int64_t game_save_playtime_ms(void) { return s_save.playtime_ms; }
int64_t game_save_last_saved_at(void) { return s_save.last_saved_at; }
int64_t game_save_sequence(void) { return s_save.save_seq; }
bool game_save_write_failed(void) { return s_save.write_failed; }
bool game_save_is_read_only(void) { return s_save.read_only; }
bool game_save_is_held(void) { return s_save.hold != SAVE_HOLD_NONE; }
bool game_save_progress_held(void) { return s_save.hold != SAVE_HOLD_NONE || s_save.read_only; }
const char* game_save_aside_path(void) { return s_save.aside_path; }

int32_t game_save_status(void) {
    if (s_save.read_only) return 2;
    return s_save.write_failed ? 1 : 0;
}

void game_save_tick_playtime(bool running) {
    int64_t now = save_now_ms();
    if (!s_save.running) {
        s_save.last_tick_ms = now;
        s_save.running = running;
        return;
    }
    if (now <= s_save.last_tick_ms) {
        s_save.running = running;
        return;
    }
    int64_t elapsed = now - s_save.last_tick_ms;
    bool counted = s_save.playtime_ms < INT64_MAX;
    s_save.playtime_ms = elapsed > INT64_MAX - s_save.playtime_ms ? INT64_MAX : s_save.playtime_ms + elapsed;
    s_save.last_tick_ms = now;
    s_save.running = running;
    if (counted) game_save_mark_dirty();
}

// ------------------------------------------------------------------ optional pieces

void game_save_set_transforms(const game_save_transform_t* table, int32_t count) {
    bool none = !table || count <= 0;
    s_save.transforms = none ? nullptr : table;
    s_save.transform_count = none ? 0 : count;
}

void game_save_set_document_migrations(const game_save_document_migration_fn* steps, int32_t count) {
    bool none = !steps || count <= 0;
    s_save.document_migrations = none ? nullptr : steps;
    s_save.document_migration_count = none ? 0 : count;
}

void game_save_set_validator(game_save_document_migration_fn validator) { s_save.validator = validator; }
void game_save_set_snapshot_hook(game_save_snapshot_hook_fn hook) { s_save.snapshot_hook = hook; }

void game_save_set_snapshot_buffer(char* buffer, uint64_t capacity) {
    s_save.snapshot_buffer = buffer;
    s_save.snapshot_capacity = buffer ? capacity : 0;
}

// ------------------------------------------------------------------ save document

// A fragment's stored "v": absent counts as 1; a whole number from 1 counts as itself
// (beyond 2^31-1 as the largest version, so as newer); anything else (a text, 0, a
// fraction, an infinity) is no version (0): the fragment is damaged, neither older,
// which would run every migration over it, nor newer.
static int32_t save_stored_version(const cJSON* fragment) {
    const cJSON* v = save_member(fragment, "v");
    if (!v) return 1;
    double x = cJSON_IsNumber(v) ? v->valuedouble : NAN;
    if (!std::isfinite(x) || std::trunc(x) != x || x < 1) return 0;
    return x > 2147483647.0 ? INT32_MAX : (int32_t)x;
}

// A metadata version above this build's is newer, a fraction (2.5) included: a later build
// may number its formats so, and its save must be set aside, not taken for damage.
static bool save_newer_number(const cJSON* item, double current) {
    if (!cJSON_IsNumber(item)) return false;
    double x = item->valuedouble;
    return std::isfinite(x) && x > current;
}

// An orphan as it goes back into a document: its own text when it has one.
static cJSON* save_orphan_copy(const save_orphan_t* orphan) {
    return orphan->raw ? cJSON_CreateRaw(orphan->raw) : cJSON_Duplicate(orphan->json, true);
}

cJSON* game_save_build_document(bool advance, int64_t* out_saved_at, int64_t* out_save_seq) {
    int64_t saved_at = save_wall_now();
    int64_t seq = s_save.save_seq;
    // The sequence stops at its largest value rather than stopping every later save.
    if (advance && seq < INT64_MAX) seq++;
    cJSON* document = cJSON_CreateObject();
    if (!document) return nullptr;
    char digits[32];
    bool ok = cJSON_AddNumberToObject(document, "format", GAME_SAVE_FORMAT) &&
              cJSON_AddNumberToObject(document, "save_version", GAME_SAVE_DOCUMENT_VERSION) &&
              save_add_int64(document, "saved_at", saved_at) && save_add_int64(document, "save_seq", seq) &&
              cJSON_AddStringToObject(document, "playtime_ms",
                                      state_json_format_int64(s_save.playtime_ms, digits, (int32_t)sizeof digits)) &&
              cJSON_AddStringToObject(document, "app", GAME_STORAGE_APP_ID) &&
              cJSON_AddStringToObject(document, "build", "0");
    cJSON* features = ok ? cJSON_AddObjectToObject(document, "features") : nullptr;
    for (int32_t i = 0; features && i < s_save.fragment_count; i++) {
        const game_save_fragment_t* f = s_save.registry[i];
        cJSON* object = f->to_json ? f->to_json() : nullptr;
        if (!cJSON_IsObject(object) || !cJSON_AddNumberToObject(object, "v", f->version) ||
            !cJSON_AddItemToObject(features, f->name, object)) {
            cJSON_Delete(object);
            features = nullptr;
        }
    }
    for (int32_t i = 0; features && i < s_save.orphan_count; i++) {
        cJSON* copy = save_orphan_copy(&s_save.orphans[i]);
        if (!copy || !cJSON_AddItemToObject(features, s_save.orphans[i].name, copy)) {
            cJSON_Delete(copy);
            features = nullptr;
        }
    }
    if (!features) {
        cJSON_Delete(document);
        return nullptr;
    }
    if (out_saved_at) *out_saved_at = saved_at;
    if (out_save_seq) *out_save_seq = seq;
    return document;
}

char* game_save_wrap(const char* text, char* err, int32_t cap) {
    if (!text) {
        save_reason(err, cap, "save document is required");
        return nullptr;
    }
    char* current = save_strdup(text);
    if (!current) {
        save_reason(err, cap, "failed to allocate transformed save");
        return nullptr;
    }
    if (!s_save.transform_count) return current;
    size_t header = sizeof k_envelope_tag;  // the tag, then ':' in place of its terminator
    for (int32_t i = 0; i < s_save.transform_count; i++) {
        const game_save_transform_t* t = &s_save.transforms[i];
        header += (t->name ? strlen(t->name) : 0) + 1;
        if (!t->encode) continue;
        char* next = t->encode(current, err, cap);
        free(current);
        if (!next) return nullptr;
        current = next;
    }
    size_t payload = strlen(current);
    char* wrapped = (char*)malloc(header + payload + 1);
    if (!wrapped) {
        free(current);
        save_reason(err, cap, "failed to allocate transformed save");
        return nullptr;
    }
    char* out = wrapped;
    memcpy(out, k_envelope_tag, sizeof k_envelope_tag - 1);
    out += sizeof k_envelope_tag - 1;
    for (int32_t i = 0; i < s_save.transform_count; i++) {
        const char* name = s_save.transforms[i].name ? s_save.transforms[i].name : "";
        if (i) *out++ = ',';
        size_t n = strlen(name);
        memcpy(out, name, n);
        out += n;
    }
    *out++ = ':';
    memcpy(out, current, payload + 1);
    free(current);
    return wrapped;
}

char* game_save_unwrap(const char* text, char* err, int32_t cap) {
    if (!text) {
        save_reason(err, cap, "save document is required");
        return nullptr;
    }
    const char* payload = text;
    bool enveloped = strncmp(text, k_envelope_tag, sizeof k_envelope_tag - 1) == 0;
    if (enveloped) {
        const char* colon = strchr(text + sizeof k_envelope_tag - 1, ':');
        if (!colon) {
            save_reason(err, cap, "malformed transform header");
            return nullptr;
        }
        payload = colon + 1;
    }
    char* current = save_strdup(payload);
    if (!current) {
        save_reason(err, cap, "failed to allocate transformed save");
        return nullptr;
    }
    // The header's names are informative only: the registered chain decodes.
    for (int32_t i = enveloped ? s_save.transform_count - 1 : -1; i >= 0; i--) {
        const game_save_transform_t* t = &s_save.transforms[i];
        if (!t->decode) continue;
        char* next = t->decode(current, err, cap);
        free(current);
        if (!next) return nullptr;
        current = next;
    }
    return current;
}

bool game_save_is_newer(const cJSON* document) {
    if (save_newer_number(save_member(document, "format"), k_format)) return true;
    if (save_newer_number(save_member(document, "save_version"), k_document_version)) return true;
    const cJSON* features = save_member(document, "features");
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        const cJSON* fragment = save_member(features, s_save.registry[i]->name);
        if (fragment && save_stored_version(fragment) > s_save.registry[i]->version) return true;
    }
    return false;
}

bool game_save_needs_fragment_migration(const cJSON* document) {
    const cJSON* features = save_member(document, "features");
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        const cJSON* fragment = save_member(features, s_save.registry[i]->name);
        int32_t stored = fragment ? save_stored_version(fragment) : 0;
        if (stored >= 1 && stored < s_save.registry[i]->version) return true;
    }
    return false;
}

bool game_save_run_validator(const cJSON* document, char* err, int32_t cap) {
    if (!s_save.validator) return true;
    cJSON* features = save_member(document, "features");
    if (!cJSON_IsObject(features)) {
        save_reason(err, cap, "save has no features");
        return false;
    }
    return s_save.validator(features, err, cap);
}

bool game_save_check_document(const cJSON* document, cJSON** out_staged, bool* out_migrated, char* err, int32_t cap) {
    if (out_staged) *out_staged = nullptr;
    if (!cJSON_IsObject(document)) {
        save_reason(err, cap, "save is not an object");
        return false;
    }
    const cJSON* format = save_member(document, "format");
    if (!cJSON_IsNumber(format) || format->valuedouble != k_format) {
        save_reason(err, cap, "invalid save format");
        return false;
    }
    const cJSON* app = save_member(document, "app");
    if (!cJSON_IsString(app) || strcmp(app->valuestring, GAME_STORAGE_APP_ID) != 0) {
        save_reason(err, cap, "save belongs to another app");
        return false;
    }
    const cJSON* build = save_member(document, "build");
    const cJSON* version = save_member(document, "save_version");
    bool build_ok = build ? cJSON_IsString(build)
                          : (!version || (cJSON_IsNumber(version) && version->valuedouble < k_document_version));
    if (!build_ok) {
        save_reason(err, cap, "invalid build metadata");
        return false;
    }
    if (!save_member(document, "saved_at") || !save_member(document, "save_seq")) {
        save_reason(err, cap, "save metadata is incomplete");
        return false;
    }
    static const char* const k_int_members[3] = {"saved_at", "save_seq", "playtime_ms"};
    for (const char* name : k_int_members) {
        int64_t value = 0;
        if (!state_json_read_int64(document, name, 0, INT64_MAX, &value, err, cap)) return false;
    }
    int32_t stored = 1;
    if (version) {
        double x = cJSON_IsNumber(version) ? version->valuedouble : NAN;
        if (std::isfinite(x) && x > k_document_version) {
            save_reason(err, cap, "save is newer than this build");
            return false;
        }
        if (!std::isfinite(x) || std::trunc(x) != x || x < 1) {
            save_reason(err, cap, "invalid save_version");
            return false;
        }
        stored = (int32_t)x;
    }
    cJSON* staged = cJSON_Duplicate(document, true);
    if (!staged) {
        save_reason(err, cap, "failed to stage save document");
        return false;
    }
    cJSON* features = save_member(staged, "features");
    bool ok = cJSON_IsObject(features);
    if (!ok) save_reason(err, cap, "save has no features");
    for (int32_t v = stored; ok && v < GAME_SAVE_DOCUMENT_VERSION; v++) {
        if (!s_save.validator) {
            save_reason(err, cap, "document migrations require a validator");
            ok = false;
        } else if (v - 1 >= s_save.document_migration_count || !s_save.document_migrations[v - 1]) {
            save_reason(err, cap, "missing document migration step");
            ok = false;
        } else {
            ok = s_save.document_migrations[v - 1](features, err, cap);
        }
    }
    if (ok) {
        cJSON* stamp = cJSON_CreateNumber(GAME_SAVE_DOCUMENT_VERSION);
        bool stamped = stamp && (save_member(staged, "save_version")
                                     ? cJSON_ReplaceItemInObjectCaseSensitive(staged, "save_version", stamp)
                                     : cJSON_AddItemToObject(staged, "save_version", stamp));
        if (!stamped) {
            cJSON_Delete(stamp);
            save_reason(err, cap, "failed to stamp save_version");
            ok = false;
        }
    }
    if (ok) ok = game_save_run_validator(staged, err, cap);
    if (!ok) {
        cJSON_Delete(staged);
        return false;
    }
    if (out_migrated) *out_migrated = stored != GAME_SAVE_DOCUMENT_VERSION;
    if (out_staged) {
        *out_staged = staged;
    } else {
        cJSON_Delete(staged);
    }
    return true;
}

// The number of an "OVGS <n>" header line (a later build's text form has a higher one), or 0
// when the text has no such header.
static int64_t save_text_form_version(const char* text) {
    text = save_json_skip_bom(text);
    if (strncmp(text, "OVGS ", 5) != 0) return 0;
    const char* c = text + 5;
    int64_t version = 0;
    if (*c < '0' || *c > '9') return 0;
    for (; *c >= '0' && *c <= '9'; c++) version = version > (INT64_MAX - 9) / 10 ? INT64_MAX : version * 10 + (*c - '0');
    if (*c == '\r') c++;
    return *c == '\n' || *c == 0 ? version : 0;
}

static bool save_text_form_newer(const char* unwrapped) { return save_text_form_version(unwrapped) > 1; }

// Unwraps and parses a stored text; null with a reason when it is no object. When the
// document was a JSON text, out_source (optional) receives that text (free it). A text form
// of a later build sets out_newer (optional).
static cJSON* save_parse_stored(const char* text, bool* out_plain, char** out_source, bool* out_newer, char* err,
                                int32_t cap) {
    if (out_source) *out_source = nullptr;
    if (out_newer) *out_newer = false;
    char* unwrapped = game_save_unwrap(text, err, cap);
    if (!unwrapped) return nullptr;
    if (save_text_form_newer(unwrapped)) {
        free(unwrapped);
        if (out_newer) *out_newer = true;
        save_reason(err, cap, "save is newer than this build");
        return nullptr;
    }
    bool json = strncmp(save_json_skip_bom(unwrapped), "OVGS 1", 6) != 0;
    if (out_plain) *out_plain = s_save.transform_count == 0 && json;
    char reason[GAME_SAVE_REASON_CAP] = "";
    cJSON* document = game_save_parse_text(unwrapped, reason, sizeof reason);
    if (out_source && json && cJSON_IsObject(document)) {
        *out_source = unwrapped;
    } else {
        free(unwrapped);
    }
    if (!cJSON_IsObject(document)) {
        cJSON_Delete(document);
        save_reason(err, cap, "%s", reason[0] ? reason : "save is not valid JSON");
        return nullptr;
    }
    return document;
}

bool game_save_validate_text(const char* text, char* err, int32_t cap) {
    if (!text) {
        save_reason(err, cap, "save document is required");
        return false;
    }
    if (strnlen(text, (size_t)GAME_STORAGE_MAX_TEXT + 1) > GAME_STORAGE_MAX_TEXT) {
        save_reason(err, cap, "save document exceeds storage size limit");
        return false;
    }
    if (!s_save.validator) {
        save_reason(err, cap, "staged document validator is not configured");
        return false;
    }
    char* unwrapped = game_save_unwrap(text, err, cap);
    if (!unwrapped) return false;
    bool newer_form = save_text_form_newer(unwrapped);
    cJSON* document = newer_form ? nullptr : game_save_parse_text(unwrapped, nullptr, 0);
    free(unwrapped);
    bool ok = false;
    if (newer_form) {
        save_reason(err, cap, "save document is newer than this build");
    } else if (!cJSON_IsObject(document)) {
        save_reason(err, cap, "save document is not valid");
    } else if (game_save_is_newer(document)) {
        save_reason(err, cap, "save document is newer than this build");
    } else {
        ok = game_save_check_document(document, nullptr, nullptr, err, cap);
    }
    cJSON_Delete(document);
    return ok;
}

bool game_save_validate_state(char* err, int32_t cap) {
    cJSON* document = game_save_build_document(false, nullptr, nullptr);
    if (!document) {
        save_reason(err, cap, "failed to build validation document");
        return false;
    }
    bool ok = game_save_run_validator(document, err, cap);
    cJSON_Delete(document);
    return ok;
}

// A quarantined text that must never give way: the save of a later build (its only copy).
static bool save_keep_in_quarantine(const char* text) {
    if (!text) return false;
    bool newer = false;
    cJSON* document = save_parse_stored(text, nullptr, nullptr, &newer, nullptr, 0);
    newer = newer || (document && game_save_is_newer(document));
    cJSON_Delete(document);
    return newer;
}

// ------------------------------------------------------------------ saving

// The "OVGS 1" form can stand for the whole state: a hook, no transforms, no orphans,
// and every fragment writes text.
static bool save_text_form_usable(void) {
    if (!s_save.snapshot_hook || s_save.transform_count || s_save.orphan_count) return false;
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        if (!s_save.registry[i]->write_text) return false;
    }
    return true;
}

static bool save_snapshot_usable(void) {
    return s_save.snapshot_buffer && s_save.snapshot_capacity && save_text_form_usable();
}

// The bookkeeping after every save attempt: a failure stays in memory, dirty, and is
// logged once per distinct reason; the first success after failures is logged.
static bool save_finish_attempt(bool ok, const char* reason, int64_t saved_at, int64_t seq, char* err, int32_t cap) {
    int64_t now = save_now_ms();
    if (ok) {
        if (s_save.failure_latched) {
            save_warn("game_save: save recovered after an earlier failure (%s)",
                      s_save.failure_reason[0] ? s_save.failure_reason : "no reason reported");
            s_save.failure_latched = false;
            s_save.failure_reason[0] = 0;
        }
        s_save.save_seq = seq;
        s_save.last_saved_at = saved_at;
        s_save.dirty = false;
        s_save.write_failed = false;
        s_save.last_save_ms = now;
        return true;
    }
    if (!s_save.failure_latched || strcmp(s_save.failure_reason, reason) != 0) {
        snprintf(s_save.failure_reason, sizeof s_save.failure_reason, "%s", reason);
        s_save.failure_latched = true;
        save_warn("game_save: save failed (%s); data kept in memory, will retry",
                  reason[0] ? reason : "no reason reported");
    }
    s_save.write_failed = true;
    s_save.dirty = true;
    s_save.dirty_since = now;
    s_save.last_save_ms = now;
    save_reason(err, cap, "%s", reason);
    return false;
}

// The reason a held save gives, or null when writes are not held.
static const char* save_hold_reason(void) {
    if (s_save.hold & k_hold_whole_run) return k_session_reason;
    if (s_save.hold & SAVE_HOLD_QUARANTINE) return k_quarantine_reason;
    if (s_save.hold & SAVE_HOLD_KEPT) return k_kept_reason;
    return nullptr;
}

// Why this run's progress does not reach the save, or null when it does.
static const char* save_refusal_reason(void) {
    const char* why = save_hold_reason();
    return why ? why : s_save.read_only ? k_read_only_reason : nullptr;
}

// Every path that writes the save honours every hold.
static bool save_refuse_held(char* err, int32_t cap) {
    const char* why = save_hold_reason();
    if (!why) return false;
    save_reason(err, cap, "%s", why);
    return true;
}

bool game_save_write_snapshot(char* err, int32_t cap, bool retry) {
    if (save_refuse_held(err, cap)) return false;
    char reason[GAME_SAVE_REASON_CAP] = "";
    int64_t saved_at = save_wall_now();
    int64_t seq = s_save.save_seq;
    bool ok = false;
    if (!s_save.snapshot_hook || !s_save.snapshot_hook(reason, (int32_t)sizeof reason, retry)) {
        if (!reason[0]) save_reason(reason, sizeof reason, "save snapshot was refused");
    } else {
        if (seq < INT64_MAX) seq++;
        text_save_writer_t writer;
        text_save_writer_init(&writer, s_save.snapshot_buffer, s_save.snapshot_capacity);
        if (!game_save_write_text_document(&writer, saved_at, seq)) {
            save_reason(reason, sizeof reason, "save snapshot exceeds hot snapshot capacity");
        } else {
            ok = game_storage_write(GAME_SAVE_SLOT, s_save.snapshot_buffer, retry, reason, sizeof reason);
        }
    }
    return save_finish_attempt(ok, reason, saved_at, seq, err, cap);
}

bool game_save_write(char* err, int32_t cap, bool retry) {
    // Held writes (another instance owns the folder, the save could not be read, a file that
    // must not be replaced is still in place) never reach the primary, whatever path asks.
    if (save_refuse_held(err, cap)) return false;
    if (save_snapshot_usable()) return game_save_write_snapshot(err, cap, retry);
    char reason[GAME_SAVE_REASON_CAP] = "";
    int64_t saved_at = 0;
    int64_t seq = 0;
    char* printed = nullptr;
    char* wrapped = nullptr;
    bool ok = false;
    cJSON* document = game_save_build_document(true, &saved_at, &seq);
    if (!document) {
        save_reason(reason, sizeof reason, "failed to build save document");
    } else if (!game_save_run_validator(document, reason, sizeof reason)) {
        // reason set by the validator
    } else if (!(printed = cJSON_PrintUnformatted(document))) {
        save_reason(reason, sizeof reason, "failed to serialize save document");
    } else if ((wrapped = game_save_wrap(printed, reason, sizeof reason))) {
        ok = game_storage_write(GAME_SAVE_SLOT, wrapped, retry, reason, sizeof reason);
    }
    free(wrapped);
    free(printed);
    cJSON_Delete(document);
    return save_finish_attempt(ok, reason, saved_at, seq, err, cap);
}

// While writes are held the run's progress goes to an aside copy of its own (never the
// primary or the backup), so nothing the player does is dropped without a word.
static bool save_write_aside(bool retry) {
    char reason[GAME_SAVE_REASON_CAP] = "";
    char path[GAME_STORAGE_PATH_CAP] = "";
    cJSON* document = game_save_build_document(true, nullptr, nullptr);
    char* printed = document ? cJSON_PrintUnformatted(document) : nullptr;
    char* wrapped = printed ? game_save_wrap(printed, reason, sizeof reason) : nullptr;
    bool ok = false;
    if (!wrapped) {
        if (!reason[0]) save_reason(reason, sizeof reason, "failed to build save document");
    } else {
        ok = game_storage_write_aside(GAME_SAVE_SLOT, nullptr, wrapped, retry, path, reason, sizeof reason);
    }
    free(wrapped);
    free(printed);
    cJSON_Delete(document);
    int64_t now = save_now_ms();
    s_save.last_save_ms = now;
    if (!ok) {
        s_save.dirty_since = now;
        if (!s_save.aside_failed) save_warn("game_save: writes are held and this run's progress could not be written "
                                            "aside either (%s); will retry", reason);
        s_save.aside_failed = true;
        return false;
    }
    s_save.dirty = false;
    s_save.aside_failed = false;
    if (strcmp(path, s_save.aside_path) != 0) {
        snprintf(s_save.aside_path, sizeof s_save.aside_path, "%s", path);
        save_warn("game_save: writes are held (%s); this run's progress is written aside to '%s'", save_refusal_reason(),
                  path);
    }
    return true;
}

static void save_retry_guest(void);

bool game_save_save_now(char* err, int32_t cap) {
    // An instance whose owner has gone takes over at exit too.
    if (s_save.hold & SAVE_HOLD_GUEST) {
        save_retry_guest();
        if (!s_save.hold) s_save.read_only = false;
    }
    if (s_save.hold || s_save.read_only) {
        save_reason(err, cap, "%s", save_refusal_reason());
        save_write_aside(true);
        return false;
    }
    return game_save_write(err, cap, true);
}

static bool save_keep_reset_source(const char* text);

// One more try to end each hold; true when writes may resume. It runs inside a frame, so
// it never sleeps: the quarantine makes one attempt without the replace retries.
static bool save_retry_held(void) {
    s_save.held_retry_ms = save_now_ms();
    bool moved = (s_save.hold & SAVE_HOLD_QUARANTINE) && game_storage_quarantine_quick(GAME_SAVE_SLOT, nullptr, 0);
    if (moved) s_save.hold &= ~SAVE_HOLD_QUARANTINE;
    bool kept = (s_save.hold & SAVE_HOLD_KEPT) && save_keep_reset_source(s_save.pending_kept);
    if (kept) {
        free(s_save.pending_kept);
        s_save.pending_kept = nullptr;
        s_save.hold &= ~SAVE_HOLD_KEPT;
    }
    if (s_save.hold & SAVE_HOLD_GUEST) save_retry_guest();
    const char* still = save_hold_reason();
    if (moved && still) save_warn("game_save: the unusable save could finally be moved aside; writes stay held (%s)", still);
    if (moved && !still) save_warn("game_save: the unusable save could finally be moved aside; saving resumed");
    if (kept && still) save_warn("game_save: the save read at boot is kept aside at last; writes stay held (%s)", still);
    if (kept && !still) save_warn("game_save: the save read at boot is kept aside at last; saving resumed");
    return !s_save.hold;
}

void game_save_autosave_tick(void) {
    int64_t now = save_now_ms();
    // The held retry runs at the autosave cadence, not every frame.
    if (s_save.hold != SAVE_HOLD_NONE && now - s_save.held_retry_ms >= GAME_SAVE_DIRTY_DELAY_MS &&
        save_retry_held()) {
        s_save.read_only = false;
        game_save_mark_dirty();
    }
    if (!s_save.dirty) return;
    if (now - s_save.dirty_since < GAME_SAVE_DIRTY_DELAY_MS && now - s_save.last_save_ms < GAME_SAVE_PERIOD_MS) return;
    if (s_save.hold || s_save.read_only) {
        save_write_aside(false);
    } else {
        game_save_write(nullptr, 0, false);
    }
}

// ------------------------------------------------------------------ orphans and fragment load

void game_save_free_orphans(void) {
    for (int32_t i = 0; i < s_save.orphan_count; i++) {
        free(s_save.orphans[i].name);
        free(s_save.orphans[i].raw);
        cJSON_Delete(s_save.orphans[i].json);
        s_save.orphans[i] = {};
    }
    s_save.orphan_count = 0;
}

// The '{' of the "features" object in the JSON text being loaded, or null.
static const char* save_source_features(void) {
    if (!s_save.load_source) return nullptr;
    const char* cursor = save_json_skip_space(save_json_skip_bom(s_save.load_source));
    save_json_member_t member;
    while (save_json_next_member(&cursor, &member)) {
        if (save_json_key_is(&member, "features")) return *member.value == '{' ? member.value : nullptr;
    }
    return nullptr;
}

static int32_t save_fragment_index(const char* name) {
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        if (s_save.registry[i]->name && strcmp(s_save.registry[i]->name, name) == 0) return i;
    }
    return -1;
}

void game_save_retain_orphans(const cJSON* features) {
    game_save_free_orphans();
    s_save.orphans_dropped = false;
    if (!cJSON_IsObject(features)) return;
    // The source text is walked in step with the parsed members, so each orphan keeps its
    // own text and goes back exactly as it came (cJSON would cut an escaped NUL short).
    const char* cursor = save_source_features();
    bool loaded[GAME_SAVE_MAX_FRAGMENTS] = {};
    for (const cJSON* item = features->child; item; item = item->next) {
        save_json_member_t member;
        bool has_raw = cursor && item->string && save_json_next_member(&cursor, &member);
        if (has_raw && !memchr(member.key, '\\', (size_t)(member.key_end - member.key)) &&
            !save_json_key_is(&member, item->string)) {
            has_raw = false;
        }
        if (!has_raw) cursor = nullptr;
        if (!item->string) continue;
        int32_t index = save_fragment_index(item->string);
        if (index >= 0) {
            // Only the first member of a registered name is loaded; a second one is not kept.
            if (loaded[index]) s_save.orphans_dropped = true;
            loaded[index] = true;
            continue;
        }
        if (s_save.orphan_count >= GAME_SAVE_MAX_ORPHANS) {
            fprintf(stderr, "game_save: too many orphan fragments, dropping '%s'\n", item->string);
            s_save.orphans_dropped = true;
            continue;
        }
        if (has_raw && member.key_nul) {
            fprintf(stderr, "game_save: orphan fragment name '%s' holds a NUL character, dropping it\n", item->string);
            s_save.orphans_dropped = true;
            continue;
        }
        char* name = save_strdup(item->string);
        cJSON* copy = name ? cJSON_Duplicate(item, true) : nullptr;
        char* raw = nullptr;
        if (copy && has_raw) {
            size_t n = (size_t)(member.value_end - member.value);
            raw = (char*)malloc(n + 1);
            if (raw) {
                memcpy(raw, member.value, n);
                raw[n] = 0;
            }
        }
        if (!copy || (has_raw && !raw)) {
            free(name);
            free(raw);
            cJSON_Delete(copy);
            s_save.orphans_dropped = true;
            continue;
        }
        s_save.orphans[s_save.orphan_count++] = {name, copy, raw};
        fprintf(stderr, "game_save: retaining orphan fragment '%s' (no registered handler)\n", name);
    }
}

static int64_t save_read_meta(const cJSON* document, const char* name) {
    int64_t value = 0;
    if (!state_json_read_int64(document, name, 0, INT64_MAX, &value, nullptr, 0)) return 0;
    return value;
}

// Loads one fragment from its stored object, migrating a copy when it is older.
static bool save_load_fragment(const game_save_fragment_t* f, const cJSON* object, char* reason, int32_t cap) {
    int32_t stored = save_stored_version(object);
    if (stored == 0) {
        save_reason(reason, cap, "invalid fragment version");
        return false;
    }
    if (stored >= f->version) {
        if (!f->from_json) return false;
        return f->from_json(object, reason, cap);
    }
    cJSON* copy = cJSON_Duplicate(object, true);
    if (!copy) {
        save_reason(reason, cap, "failed to copy fragment for migration");
        return false;
    }
    bool ok = true;
    for (int32_t v = stored; ok && v < f->version; v++) {
        game_save_migration_fn step = f->migrations ? f->migrations[v - 1] : nullptr;
        if (!step) {
            save_reason(reason, cap, "missing migration step");
            ok = false;
        } else {
            ok = step(copy, reason, cap);
        }
    }
    if (ok) ok = f->from_json && f->from_json(copy, reason, cap);
    cJSON_Delete(copy);
    return ok;
}

void game_save_load_fragments(const cJSON* document, game_save_boot_report_t* report) {
    s_save.save_seq = save_read_meta(document, "save_seq");
    s_save.last_saved_at = save_read_meta(document, "saved_at");
    s_save.playtime_ms = save_read_meta(document, "playtime_ms");
    s_save.last_tick_ms = save_now_ms();
    s_save.running = false;
    const cJSON* features = save_member(document, "features");
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        const game_save_fragment_t* f = s_save.registry[i];
        const cJSON* object = save_member(features, f->name);
        if (!object) {
            if (f->reset) f->reset();
            continue;
        }
        char reason[SAVE_LOAD_REASON_CAP] = "";
        if (save_load_fragment(f, object, reason, (int32_t)sizeof reason)) continue;
        if (f->reset) f->reset();
        if (report && report->reset_count < GAME_SAVE_MAX_FRAGMENTS) report->reset_names[report->reset_count++] = f->name;
        fprintf(stderr, "game_save: fragment '%s' failed to load, reset to defaults (%s)\n", f->name, reason);
    }
    game_save_retain_orphans(features);
    save_post_load_from(0);
}

// ------------------------------------------------------------------ pre-migration copies

// Under a whole-run hold nothing but this run's aside copy goes into the folder: another
// instance may own it, or nothing is known about what it holds.
static bool save_copies_held(const char* what) {
    if (!(s_save.hold & k_hold_whole_run)) return false;
    save_warn("game_save: %s could not be kept (%s)", what, k_session_reason);
    return true;
}

static void save_mark_premigration_to_keep(void) {
    if (s_save.hold & k_hold_whole_run) return;
    if (!game_storage_copy_exists(GAME_SAVE_SLOT, GAME_STORAGE_COPY_PREMIGRATION)) return;
    char reason[GAME_SAVE_REASON_CAP] = "";
    if (!game_storage_write_copy(GAME_SAVE_SLOT, GAME_STORAGE_COPY_HOLD, "hold", reason, sizeof reason))
        save_warn("game_save: the pre-migration copy could not be marked to keep (%s)", reason);
}

void game_save_keep_premigration_copy(const char* text) {
    s_save.premigration_handled = true;
    if (!text || save_copies_held("pre-migration copy")) return;
    if (game_storage_copy_exists(GAME_SAVE_SLOT, GAME_STORAGE_COPY_PREMIGRATION)) return;
    char reason[GAME_SAVE_REASON_CAP] = "";
    game_storage_remove_copy(GAME_SAVE_SLOT, GAME_STORAGE_COPY_HOLD, nullptr, 0);
    if (!game_storage_write_copy(GAME_SAVE_SLOT, GAME_STORAGE_COPY_PREMIGRATION, text, reason, sizeof reason))
        save_warn("game_save: pre-migration copy could not be kept (%s)", reason);
}

void game_save_keep_reset_source(const char* text) { save_keep_reset_source(text); }

// Keeps the text a load dropped data from; false when no copy of it could be written.
static bool save_keep_reset_source(const char* text) {
    if (!text) return true;
    if (save_copies_held("the save a load reset a fragment of")) return false;
    static const char k_kept[] = "game_save: a load reset a fragment; the save it read is kept for recovery";
    char reason[GAME_SAVE_REASON_CAP] = "";
    bool ok = false;
    // Each incident's text is "-latest"; the ones before it stay under older names (bounded).
    if (game_storage_copy_exists(GAME_SAVE_SLOT, GAME_STORAGE_COPY_KEPT)) {
        ok = game_storage_write_copy_keeping(GAME_SAVE_SLOT, GAME_STORAGE_COPY_LATEST, text, reason, sizeof reason);
    } else {
        char* previous = nullptr;
        if (game_storage_copy_exists(GAME_SAVE_SLOT, GAME_STORAGE_COPY_PREMIGRATION) &&
            !game_storage_read_copy(GAME_SAVE_SLOT, GAME_STORAGE_COPY_PREMIGRATION, &previous, reason, sizeof reason)) {
            save_warn("game_save: a load reset a fragment and its copy could not be kept (%s)", reason);
            save_mark_premigration_to_keep();
            return false;
        }
        ok = game_storage_write_copy(GAME_SAVE_SLOT, GAME_STORAGE_COPY_KEPT, previous ? previous : text, reason,
                                     sizeof reason);
        if (ok) {
            game_storage_remove_copy(GAME_SAVE_SLOT, GAME_STORAGE_COPY_PREMIGRATION, nullptr, 0);
            game_storage_remove_copy(GAME_SAVE_SLOT, GAME_STORAGE_COPY_HOLD, nullptr, 0);
            if (previous && strcmp(previous, text) != 0)
                ok = game_storage_write_copy_keeping(GAME_SAVE_SLOT, GAME_STORAGE_COPY_LATEST, text, reason,
                                                     sizeof reason);
        }
        free(previous);
    }
    if (ok) {
        save_warn("%s", k_kept);
        return true;
    }
    save_warn("game_save: a load reset a fragment and its copy could not be kept (%s)", reason);
    save_mark_premigration_to_keep();
    return false;
}

void game_save_drop_premigration_copy(void) {
    if (s_save.hold & k_hold_whole_run) return;
    if (game_storage_copy_exists(GAME_SAVE_SLOT, GAME_STORAGE_COPY_HOLD)) return;
    char reason[GAME_SAVE_REASON_CAP] = "";
    if (!game_storage_remove_copy(GAME_SAVE_SLOT, GAME_STORAGE_COPY_PREMIGRATION, reason, sizeof reason))
        save_warn("game_save: pre-migration copy could not be removed (%s)", reason);
}

// ------------------------------------------------------------------ boot load and recovery

static void save_report(game_save_boot_report_t* report, int32_t status, const char* message) {
    report->status = status;
    snprintf(report->message, sizeof report->message, "%s", message);
}

// Defaults everywhere: no orphans, every fragment reset, play time 0 and stopped.
static void save_start_fresh_state(void) {
    game_save_free_orphans();
    save_reset_every_fragment(nullptr);
    save_restart_playtime();
}

// Whether the state just loaded can be written back within the storage limit, leaving
// room for what a session adds. A text the reader accepts can print longer (numbers,
// a text save turned into JSON).
static bool save_write_back_fits(void) {
    if (save_snapshot_usable()) return true;
    cJSON* document = game_save_build_document(true, nullptr, nullptr);
    char* printed = document ? cJSON_PrintUnformatted(document) : nullptr;
    char* wrapped = printed ? game_save_wrap(printed, nullptr, 0) : nullptr;
    // A failed build is reported by the save that meets it.
    bool fits = !wrapped || strlen(wrapped) + SAVE_WRITE_HEADROOM <= GAME_STORAGE_MAX_TEXT;
    free(wrapped);
    free(printed);
    cJSON_Delete(document);
    return fits;
}

static void save_load_read_only(game_save_boot_report_t* report) {
    s_save.read_only = true;
    save_report(report, GAME_SAVE_BOOT_TOO_LARGE, "loaded read-only: the save is too large to be written back");
    save_warn("game_save: the save is too large to be written back; loaded read-only, progress will not be saved");
}

// ---- keys given twice

static int save_compare_names(const void* a, const void* b) {
    return strcmp(*(const char* const*)a, *(const char* const*)b);
}

// The first member name that occurs twice among object's direct members, or null. Sorting
// keeps a document of many members linear-logarithmic.
static const char* save_duplicate_member(const cJSON* object) {
    int32_t count = 0;
    for (const cJSON* item = object->child; item; item = item->next) count += item->string != nullptr;
    if (count < 2) return nullptr;
    const char** names = (const char**)malloc(sizeof(const char*) * (size_t)count);
    if (!names) return nullptr;
    int32_t n = 0;
    for (const cJSON* item = object->child; item; item = item->next)
        if (item->string) names[n++] = item->string;
    qsort(names, (size_t)n, sizeof(const char*), save_compare_names);
    const char* found = nullptr;
    for (int32_t i = 1; i < n && !found; i++)
        if (strcmp(names[i - 1], names[i]) == 0) found = names[i];
    free(names);
    return found;
}

// The same through every object inside item.
static const char* save_duplicate_inside(const cJSON* item) {
    if (!cJSON_IsObject(item) && !cJSON_IsArray(item)) return nullptr;
    const char* found = cJSON_IsObject(item) ? save_duplicate_member(item) : nullptr;
    for (const cJSON* child = item->child; child && !found; child = child->next) found = save_duplicate_inside(child);
    return found;
}

// A key the reader saw twice in the document's head, its "features" or a registered
// fragment: only the first was loaded. (Orphans go back as their own text, whole.)
static const char* save_document_duplicate(const cJSON* document) {
    const char* found = save_duplicate_member(document);
    const cJSON* features = save_member(document, "features");
    if (!found && cJSON_IsObject(features)) found = save_duplicate_member(features);
    for (int32_t i = 0; !found && i < s_save.fragment_count; i++)
        found = save_duplicate_inside(save_member(features, s_save.registry[i]->name));
    return found;
}

// ---- staging and loading

// The loaded document's migrations and fragments; returns whether a migration was involved.
// The text as read becomes the pre-migration copy, and the reset source when a fragment
// had to be reset or a member could not be kept (whether migrating or not, so the
// player's data is never lost). source is the JSON text of the document, if any.
static bool save_load_staged(const cJSON* staged, bool migrated, const char* text, const char* source,
                             game_save_boot_report_t* report, bool* out_reset_kept) {
    bool migrating = migrated || game_save_needs_fragment_migration(staged);
    if (migrating) game_save_keep_premigration_copy(text);
    // A document migration may have rewritten "features": then its source text no longer matches.
    s_save.load_source = migrated ? nullptr : source;
    game_save_load_fragments(staged, report);
    s_save.load_source = nullptr;
    const char* twice = save_document_duplicate(staged);
    if (twice) save_warn("game_save: the save holds the key '%s' more than once; only the first was loaded", twice);
    *out_reset_kept = report->reset_count > 0 || s_save.orphans_dropped || twice;
    return migrating;
}

// Unwraps, parses and checks a stored text; null when it cannot be used, with the reason.
// newer is set when the document belongs to a newer build.
static cJSON* save_stage_text(const char* text, bool* out_plain, bool* out_newer, bool* out_migrated,
                              char** out_source, char* err, int32_t cap) {
    cJSON* document = save_parse_stored(text, out_plain, out_source, out_newer, err, cap);
    cJSON* staged = nullptr;
    if (document && game_save_is_newer(document)) {
        *out_newer = true;
        save_reason(err, cap, "save is newer than this build");
    } else if (document) {
        game_save_check_document(document, &staged, out_migrated, err, cap);
    }
    cJSON_Delete(document);
    if (!staged && out_source) {
        free(*out_source);
        *out_source = nullptr;
    }
    return staged;
}

// Holds writes until the text a load dropped data from is kept aside; the autosave tries
// again at its cadence.
static void save_hold_for_kept(const char* text) {
    free(s_save.pending_kept);
    s_save.pending_kept = save_strdup(text);
    s_save.hold |= SAVE_HOLD_KEPT;
    s_save.read_only = true;
    s_save.held_retry_ms = save_now_ms();
    save_warn("game_save: writes are held until the save read at boot is kept aside");
}

// After a load: the text read is kept aside when data was dropped, and a state too large to
// be written back whole gives up its orphans, whose text the kept copy holds. Writes wait
// for the kept copy. Returns whether the text read is (or is to be) kept.
static bool save_after_load(game_save_boot_report_t* report, const char* text, bool reset_kept) {
    bool kept = !reset_kept || save_keep_reset_source(text);
    if (!save_write_back_fits()) {
        if (!reset_kept) kept = save_keep_reset_source(text);
        reset_kept = true;
        game_save_free_orphans();
        if (save_write_back_fits()) {
            save_warn("game_save: the save is too large to be written back whole; its text is kept aside and the "
                      "game's own state is saved without the other fragments");
        } else {
            save_load_read_only(report);
        }
    }
    if (!kept) save_hold_for_kept(text);
    return reset_kept;
}

// A session that writes nothing until the program ends: the state of text when it is a
// usable save, else defaults; read-only.
static void save_session_without_writes(game_save_boot_report_t* report, const char* text, const char* message,
                                        uint32_t hold) {
    save_start_fresh_state();
    bool plain = false, newer = false, migrated = false;
    char* source = nullptr;
    cJSON* staged = text ? save_stage_text(text, &plain, &newer, &migrated, &source, nullptr, 0) : nullptr;
    if (staged) {
        s_save.load_source = migrated ? nullptr : source;
        game_save_load_fragments(staged, report);
        s_save.load_source = nullptr;
    }
    // A guest may take over later only while the primary is still the save it loaded.
    s_save.guest_had_primary = text != nullptr;
    s_save.guest_seq = staged ? s_save.save_seq : -1;
    cJSON_Delete(staged);
    free(source);
    s_save.hold = hold;
    s_save.read_only = true;
    s_save.held_retry_ms = save_now_ms();
    save_report(report, GAME_SAVE_BOOT_NO_WRITES, message);
    s_save.last_save_ms = save_now_ms();
}

// Reads of a file that exists but could not be opened or read are tried again: a passing
// failure must not decide the fate of a save.
static bool save_read_primary(char** out_text, int32_t* out_status, char* err, int32_t cap) {
    for (int32_t i = 0; i < SAVE_READ_TRIES; i++) {
        if (game_storage_read(GAME_SAVE_SLOT, out_text, out_status, err, cap)) return true;
        if (*out_status != GAME_STORAGE_READ_IO_ERROR) return false;
    }
    return false;
}

typedef enum save_backup_t {
    SAVE_BACKUP_USABLE,
    SAVE_BACKUP_NONE,
    SAVE_BACKUP_UNREADABLE,  // it exists, but opening or reading it failed: keep it untouched
    SAVE_BACKUP_REJECTED,    // read, but no save this build can load
} save_backup_t;

struct save_staged_t {
    char* text;
    char* source;
    cJSON* staged;
    bool migrated;
};

static void save_free_staged(save_staged_t* b) {
    free(b->text);
    free(b->source);
    cJSON_Delete(b->staged);
    *b = {};
}

static save_backup_t save_stage_backup(save_staged_t* out, char* err, int32_t cap) {
    *out = {};
    int32_t status = GAME_STORAGE_READ_FAILED;
    bool read = false;
    for (int32_t i = 0; i < SAVE_READ_TRIES && !read; i++) {
        read = game_storage_read_backup_status(GAME_SAVE_SLOT, &out->text, &status, err, cap);
        if (!read && status != GAME_STORAGE_READ_IO_ERROR) break;
    }
    if (!read) {
        if (status == GAME_STORAGE_READ_MISSING) return SAVE_BACKUP_NONE;
        if (status == GAME_STORAGE_READ_IO_ERROR || status == GAME_STORAGE_READ_NO_STORAGE)
            return SAVE_BACKUP_UNREADABLE;
        save_warn("game_save: the backup was rejected (%s)", err && cap > 0 ? err : "unreadable");
        return SAVE_BACKUP_REJECTED;
    }
    bool plain = false, newer = false;
    out->staged = save_stage_text(out->text, &plain, &newer, &out->migrated, &out->source, err, cap);
    if (out->staged) return SAVE_BACKUP_USABLE;
    save_warn("game_save: the backup was rejected (%s)", err && cap > 0 ? err : "not a usable save");
    save_free_staged(out);
    return SAVE_BACKUP_REJECTED;
}

// Loads a staged backup and, unless writes are held, writes it back as the new primary.
static void save_load_backup(game_save_boot_report_t* report, const char* message, save_staged_t* b) {
    bool reset_kept = false;
    bool migrating = save_load_staged(b->staged, b->migrated, b->text, b->source, report, &reset_kept);
    s_save.read_only = s_save.hold != SAVE_HOLD_NONE;
    save_report(report, GAME_SAVE_BOOT_RECOVERED, message ? message : "");
    reset_kept = save_after_load(report, b->text, reset_kept);
    game_save_mark_dirty();
    if (!s_save.read_only && game_save_write(nullptr, 0, true) && !migrating && !reset_kept)
        game_storage_backup(GAME_SAVE_SLOT, nullptr, 0);
    s_save.last_save_ms = save_now_ms();
}

static save_backup_t save_recover(game_save_boot_report_t* report, const char* message, char* err, int32_t cap) {
    save_staged_t b;
    save_backup_t result = save_stage_backup(&b, err, cap);
    if (result == SAVE_BACKUP_USABLE) save_load_backup(report, message, &b);
    save_free_staged(&b);
    return result;
}

bool game_save_recover_from_backup(game_save_boot_report_t* report, const char* message, char* err, int32_t cap) {
    game_save_boot_report_t local = {};
    if (!report) report = &local;
    char reason[GAME_SAVE_REASON_CAP] = "";
    if (save_recover(report, message, reason, sizeof reason) == SAVE_BACKUP_USABLE) return true;
    save_reason(err, cap, "%s", reason);
    return false;
}

// A backup that exists but could not be read may hold the only copy of the progress: nothing
// may be written that a later boot would copy over it.
static void save_backup_unreadable(game_save_boot_report_t* report, const char* reason) {
    save_warn("game_save: the backup could not be read (%s); running read-only, the backup is left as it is", reason);
    save_session_without_writes(report, nullptr, "backup could not be read; read-only, nothing replaced",
                                SAVE_HOLD_SESSION);
}

// Refreshes the backup from the primary. A backup this build cannot use (damaged, or
// from a newer build) is moved aside first, never overwritten; when it cannot be moved,
// or could not be read at all, the refresh waits.
static bool save_refresh_backup(void) {
    save_staged_t b;
    char reason[GAME_SAVE_REASON_CAP] = "";
    save_backup_t backup = save_stage_backup(&b, reason, sizeof reason);
    save_free_staged(&b);
    if (backup == SAVE_BACKUP_UNREADABLE) {
        save_warn("game_save: the backup could not be read (%s); it is kept and not refreshed", reason);
        return false;
    }
    if (backup == SAVE_BACKUP_REJECTED && !game_storage_quarantine_backup(GAME_SAVE_SLOT, reason, sizeof reason)) {
        save_warn("game_save: the old backup could not be moved aside (%s); it is kept and not refreshed", reason);
        return false;
    }
    return game_storage_backup(GAME_SAVE_SLOT, nullptr, 0);
}

void game_save_set_aside(game_save_boot_report_t* report, int32_t status, const char* what, const char* message) {
    game_save_boot_report_t local = {};
    if (!report) report = &local;
    save_report(report, status, message ? message : "");
    save_start_fresh_state();
    char reason[GAME_SAVE_REASON_CAP] = "";
    if (game_storage_quarantine(GAME_SAVE_SLOT, reason, sizeof reason)) {
        s_save.hold &= ~SAVE_HOLD_QUARANTINE;
        s_save.read_only = s_save.hold != SAVE_HOLD_NONE;
        save_after_reset_every_fragment(nullptr);
        game_save_mark_dirty();
        game_save_write(nullptr, 0, true);
        save_warn("game_save: %s; moved to quarantine, new save started", what);
    } else {
        s_save.hold |= SAVE_HOLD_QUARANTINE;
        s_save.read_only = true;
        s_save.held_retry_ms = save_now_ms();
        save_after_reset_every_fragment(nullptr);
        save_warn("game_save: %s but could not be moved aside (%s); retrying, writes held", what, reason);
    }
    s_save.last_save_ms = save_now_ms();
}

// A fresh game that saves at once: no save, or nothing of the old one can be used.
static void save_start_new_game(game_save_boot_report_t* report, int32_t status, const char* message) {
    save_start_fresh_state();
    save_after_reset_every_fragment(nullptr);
    s_save.hold = SAVE_HOLD_NONE;
    s_save.read_only = false;
    game_save_mark_dirty();
    game_save_write(nullptr, 0, true);
    save_report(report, status, message);
    s_save.last_save_ms = save_now_ms();
}

// A primary that is no usable save. The backup is tried first; the damaged primary is then
// moved to a quarantine name (one move, one kept file) before anything replaces it. When it
// cannot be moved, a usable backup is still loaded, with writes held until the move succeeds.
static void save_boot_damaged(game_save_boot_report_t* report, const char* why) {
    save_warn("game_save: the save was rejected (%s)", why);
    save_staged_t b;
    char reason[GAME_SAVE_REASON_CAP] = "";
    save_backup_t backup = save_stage_backup(&b, reason, sizeof reason);
    if (backup == SAVE_BACKUP_UNREADABLE) {
        save_backup_unreadable(report, reason);
        return;
    }
    // A second try absorbs a passing failure.
    bool moved = game_storage_quarantine(GAME_SAVE_SLOT, reason, sizeof reason) ||
                 game_storage_quarantine(GAME_SAVE_SLOT, reason, sizeof reason);
    if (backup == SAVE_BACKUP_USABLE) {
        if (!moved) {
            s_save.hold |= SAVE_HOLD_QUARANTINE;
            s_save.held_retry_ms = save_now_ms();
            save_warn("game_save: the save is corrupt but could not be moved aside (%s); the backup is loaded, "
                      "writes held",
                      reason);
        }
        save_load_backup(report, "primary corrupt; recovered from backup", &b);
        save_free_staged(&b);
        return;
    }
    if (!moved) {
        game_save_set_aside(report, GAME_SAVE_BOOT_SET_ASIDE, "the save is corrupt",
                            "corrupt save could not be moved aside; retrying, writes held");
        return;
    }
    // The primary has moved away: this session is read-only, the next boot starts fresh.
    save_start_fresh_state();
    s_save.hold = SAVE_HOLD_NONE;
    s_save.read_only = true;
    save_report(report, GAME_SAVE_BOOT_READ_ONLY, "primary and backup corrupt; quarantined, awaiting new game");
    s_save.last_save_ms = save_now_ms();
}

// No primary could be read: the backup, else the outcome the caller names.
static bool save_boot_try_backup(game_save_boot_report_t* report, const char* message) {
    char reason[GAME_SAVE_REASON_CAP] = "";
    save_backup_t backup = save_recover(report, message, reason, sizeof reason);
    if (backup == SAVE_BACKUP_UNREADABLE) save_backup_unreadable(report, reason);
    return backup == SAVE_BACKUP_USABLE || backup == SAVE_BACKUP_UNREADABLE;
}

// Another instance owns the folder: this one loads what it can read, without moving or
// writing anything.
// The primary as it is, read without moving anything; null when there is none or it cannot
// be read.
static char* save_read_primary_as_is(bool* out_present) {
    game_storage_paths_t paths;
    char* text = nullptr;
    int32_t status = GAME_STORAGE_READ_MISSING;
    if (game_storage_native_paths(GAME_SAVE_SLOT, &paths, nullptr, 0))
        game_storage_native_read_file(paths.primary, &text, &status, nullptr, 0);
    if (out_present) *out_present = status != GAME_STORAGE_READ_MISSING;
    return text;
}

static void save_boot_guest(game_save_boot_report_t* report, const char* why) {
    save_warn("game_save: %s; this instance runs with writes held", why);
    char* text = save_read_primary_as_is(nullptr);
    save_session_without_writes(report, text, "save folder in use by another instance; writes held", SAVE_HOLD_GUEST);
    free(text);
}

// A guest tries the folder's lock again. Once it holds it, it saves normally when the primary
// is still the save it loaded (the same sequence, or still none); otherwise what the owner
// wrote stays, and this run's progress goes on being written aside.
static void save_retry_guest(void) {
    if (game_storage_lock(GAME_SAVE_SLOT, nullptr, 0) != GAME_STORAGE_LOCK_HELD) return;
    bool present = false;
    char* text = save_read_primary_as_is(&present);
    bool same = false;
    if (!present) {
        same = !s_save.guest_had_primary;
    } else if (text && s_save.guest_seq >= 0) {
        cJSON* document = save_parse_stored(text, nullptr, nullptr, nullptr, nullptr, 0);
        int64_t seq = -1;
        same = document && state_json_read_int64(document, "save_seq", 0, INT64_MAX, &seq, nullptr, 0) &&
               seq == s_save.guest_seq;
        cJSON_Delete(document);
    }
    free(text);
    s_save.hold &= ~SAVE_HOLD_GUEST;
    if (same) {
        game_storage_remove_temporaries(GAME_SAVE_SLOT, false);
        save_warn("game_save: the other instance has ended and the save is as this one loaded it; this instance "
                  "saves from now on");
        return;
    }
    // The save moved on without this run: it is left to the next start, and this run stays aside.
    game_storage_native_unlock();
    s_save.hold |= SAVE_HOLD_SESSION;
    save_warn("game_save: the other instance has ended, but the save changed since this one loaded it; this run's "
              "progress stays aside");
}

// Names the copies runs that could not save wrote aside, so the player can find them.
static void save_name_aside_copies(void) {
    enum { SHOWN = 4 };
    char names[SHOWN][GAME_STORAGE_PATH_CAP];
    int32_t count = game_storage_aside_copies(GAME_SAVE_SLOT, names, SHOWN);
    for (int32_t i = 0; i < count && i < SHOWN; i++)
        save_warn("game_save: progress of a run that could not save is kept in '%s'", names[i]);
    if (count > SHOWN) save_warn("game_save: %d more such copies are kept beside the save", (int)(count - SHOWN));
}

void game_save_boot_load(game_save_boot_report_t* report) {
    game_save_boot_report_t local;
    if (!report) report = &local;
    memset(report, 0, sizeof *report);
    char reason[GAME_SAVE_REASON_CAP] = "";
    // A root so long that a write's names would not fit is no storage: nothing is moved, the
    // save (when it can be read) is loaded, and the run's progress cannot be written.
    if (!game_storage_names_fit(GAME_SAVE_SLOT, reason, (int32_t)sizeof reason)) {
        save_warn("game_save: save storage is unusable (%s); progress will not be saved this session", reason);
        char* text = save_read_primary_as_is(nullptr);
        save_session_without_writes(report, text, "save storage unusable; nothing is saved this session",
                                    SAVE_HOLD_SESSION);
        free(text);
        return;
    }
    game_storage_lock_t lock = game_storage_lock(GAME_SAVE_SLOT, reason, (int32_t)sizeof reason);
    if (lock == GAME_STORAGE_LOCK_BUSY) {
        save_boot_guest(report, reason);
        return;
    }
    if (lock == GAME_STORAGE_LOCK_FAILED) {
        // No lock says nothing of other processes: their temporary files may be live.
        save_warn("game_save: the save folder could not be locked (%s); saving goes on without the lock, and only "
                  "this instance's temporary files are cleaned up",
                  reason);
    }
    game_storage_remove_temporaries(GAME_SAVE_SLOT, lock != GAME_STORAGE_LOCK_HELD);
    save_name_aside_copies();

    char* text = nullptr;
    int32_t status = GAME_STORAGE_READ_FAILED;
    if (!save_read_primary(&text, &status, reason, (int32_t)sizeof reason)) {
        if (status == GAME_STORAGE_READ_NO_STORAGE) {
            save_warn("game_save: save storage is unusable (%s); progress will not be saved this session", reason);
            save_session_without_writes(report, nullptr, "save storage unusable; nothing is saved this session",
                                        SAVE_HOLD_SESSION);
            return;
        }
        if (status == GAME_STORAGE_READ_IO_ERROR) {
            // Nothing is known about the bytes: the file is neither moved nor replaced.
            save_warn("game_save: the save could not be read (%s); running read-only, the file is left as it is",
                      reason);
            save_session_without_writes(report, nullptr, "save could not be read; read-only, nothing replaced",
                                        SAVE_HOLD_SESSION);
            return;
        }
        if (status == GAME_STORAGE_READ_FAILED) {
            // The unreadable primary was moved to a quarantine name.
            if (save_boot_try_backup(report, "primary unreadable; recovered from backup")) return;
            save_start_fresh_state();
            s_save.read_only = true;
            save_report(report, GAME_SAVE_BOOT_READ_ONLY, "save read failed; original quarantined; new game");
            save_warn("game_save: autosave read failed; original quarantined; awaiting new game");
            s_save.last_save_ms = save_now_ms();
            return;
        }
        if (status == GAME_STORAGE_READ_DENIED) {
            // It will never open (a link loop, no permission): read-only for ever would lock
            // the player out. The rename kept its bytes under a quarantine name.
            save_warn("game_save: the save can never be opened (%s); moved to quarantine", reason);
            if (save_boot_try_backup(report, "primary unreadable; recovered from backup")) return;
            save_start_new_game(report, GAME_SAVE_BOOT_SET_ASIDE, "save unreadable; set aside; new save started");
            return;
        }
        if (status == GAME_STORAGE_READ_NOT_FILE) {
            // A folder or device under the save's name held no text; it was moved aside and
            // saving goes on under the regular name.
            if (save_boot_try_backup(report, "primary unreadable; recovered from backup")) return;
            save_start_new_game(report, GAME_SAVE_BOOT_SET_ASIDE, "save unreadable; set aside; new save started");
            save_warn("game_save: the save is not a regular file; moved to quarantine, new save started");
            return;
        }
        if (status == GAME_STORAGE_READ_UNSAFE) {
            game_save_set_aside(report, GAME_SAVE_BOOT_SET_ASIDE, "the save could not be read",
                                "save unreadable; set aside; new save started");
            return;
        }
        // No primary but a usable backup: a primary was moved aside and its replacement
        // never reached the disk. Starting over would later overwrite that backup.
        if (save_boot_try_backup(report, "primary unreadable; recovered from backup")) return;
        save_start_new_game(report, GAME_SAVE_BOOT_NEW, "no save found; new game");
        return;
    }

    bool plain = false;
    bool newer = false;
    bool migrated = false;
    char* source = nullptr;
    cJSON* staged = save_stage_text(text, &plain, &newer, &migrated, &source, reason, (int32_t)sizeof reason);
    if (newer) {
        free(text);
        game_save_set_aside(report, GAME_SAVE_BOOT_NEWER, "the save is newer than this build",
                            "save is newer than this build; set aside; new save started");
        return;
    }
    if (!staged) {
        free(text);
        save_boot_damaged(report, reason[0] ? reason : "not a usable save");
        return;
    }
    bool reset_kept = false;
    bool migrating = save_load_staged(staged, migrated, text, source, report, &reset_kept);
    cJSON_Delete(staged);
    free(source);
    s_save.read_only = false;
    save_report(report, GAME_SAVE_BOOT_LOADED, "loaded");
    reset_kept = save_after_load(report, text, reset_kept);
    free(text);
    if (s_save.hold == SAVE_HOLD_NONE && !migrating && !s_save.premigration_handled && save_refresh_backup() &&
        !reset_kept) {
        game_save_drop_premigration_copy();
    }
    // A plain JSON or migrated text is rewritten in the current form by the next autosave.
    if (!s_save.read_only && (migrating || plain || reset_kept)) game_save_mark_dirty();
    s_save.last_save_ms = save_now_ms();
}

// ------------------------------------------------------------------ New Game

void game_save_reset_fragments(const char* keep_name) {
    game_save_free_orphans();
    save_reset_every_fragment(keep_name);
    save_restart_playtime();
    save_after_reset_every_fragment(keep_name);
    if (s_save.hold != SAVE_HOLD_NONE && save_retry_held()) game_save_mark_dirty();
    if (s_save.hold == SAVE_HOLD_NONE) s_save.read_only = false;
    game_save_mark_dirty();
}

void game_save_reset_all(void) { game_save_reset_fragments(nullptr); }

game_save_new_game_result_t game_save_new_game(char* err, int32_t cap) {
    game_save_new_game_result_t result = {1, 0};
    game_save_reset_fragments(nullptr);
    if (s_save.hold != SAVE_HOLD_NONE) {
        save_reason(err, cap, "%s", save_hold_reason());
        return result;
    }
    result.saved = game_save_write(err, cap, true) ? 1 : 0;
    return result;
}

void game_save_request_new_game(const char* keep_name) {
    s_save.new_game_requested = true;
    snprintf(s_save.new_game_keep, sizeof s_save.new_game_keep, "%s", keep_name ? keep_name : "");
}

game_save_new_game_result_t game_save_apply_new_game_request(void) {
    game_save_new_game_result_t result = {0, 0};
    if (!s_save.new_game_requested) return result;
    s_save.new_game_requested = false;
    char keep[SAVE_KEEP_NAME_CAP];
    memcpy(keep, s_save.new_game_keep, sizeof keep);
    s_save.new_game_keep[0] = 0;
    game_save_reset_fragments(keep[0] ? keep : nullptr);
    result.performed = 1;
    if (s_save.hold != SAVE_HOLD_NONE) return result;
    result.saved = game_save_write(nullptr, 0, false) ? 1 : 0;
    return result;
}

// ------------------------------------------------------------------ export and import

cJSON* game_save_copy_orphans(void) {
    cJSON* object = cJSON_CreateObject();
    for (int32_t i = 0; object && i < s_save.orphan_count; i++) {
        cJSON* copy = save_orphan_copy(&s_save.orphans[i]);
        if (!copy || !cJSON_AddItemToObject(object, s_save.orphans[i].name, copy)) {
            cJSON_Delete(copy);
            cJSON_Delete(object);
            object = nullptr;
        }
    }
    return object;
}

bool game_save_run_post_load_from(const char* name) {
    for (int32_t i = 0; name && i < s_save.fragment_count; i++) {
        const char* n = s_save.registry[i]->name;
        if (n && strcmp(n, name) == 0) {
            save_post_load_from(i);
            return true;
        }
    }
    return false;
}

char* game_save_export(char* err, int32_t cap) {
    if (save_text_form_usable()) {
        char reason[GAME_SAVE_REASON_CAP] = "";
        if (!s_save.snapshot_hook(reason, (int32_t)sizeof reason, true)) {
            save_reason(err, cap, "%s", reason);
            return nullptr;
        }
        char* buffer = (char*)malloc(SAVE_EXPORT_CAP);
        if (!buffer) {
            save_reason(err, cap, "failed to allocate export document");
            return nullptr;
        }
        text_save_writer_t writer;
        text_save_writer_init(&writer, buffer, SAVE_EXPORT_CAP);
        if (!game_save_write_text_document(&writer, save_wall_now(), s_save.save_seq)) {
            free(buffer);
            save_reason(err, cap, "export exceeds storage size limit");
            return nullptr;
        }
        return buffer;
    }
    cJSON* document = game_save_build_document(false, nullptr, nullptr);
    if (!document) {
        save_reason(err, cap, "failed to build export document");
        return nullptr;
    }
    char* printed = cJSON_PrintUnformatted(document);
    cJSON_Delete(document);
    if (!printed) {
        save_reason(err, cap, "failed to serialize export document");
        return nullptr;
    }
    char* wrapped = game_save_wrap(printed, err, cap);
    free(printed);
    return wrapped;
}

bool game_save_import(const char* text, char* err, int32_t cap) {
    if (!text) {
        save_reason(err, cap, "import text is required");
        return false;
    }
    if (strnlen(text, (size_t)GAME_STORAGE_MAX_TEXT + 1) > GAME_STORAGE_MAX_TEXT) {
        save_reason(err, cap, "import exceeds storage size limit");
        return false;
    }
    char* unwrapped = game_save_unwrap(text, err, cap);
    if (!unwrapped) return false;
    bool newer_form = save_text_form_newer(unwrapped);
    cJSON* document = newer_form ? nullptr : game_save_parse_text(unwrapped, nullptr, 0);
    cJSON* staged = nullptr;
    bool migrated = false;
    bool ok = false;
    if (newer_form) {
        save_reason(err, cap, "import is newer than this build");
    } else if (!cJSON_IsObject(document)) {
        save_reason(err, cap, "import is not a valid save");
    } else if (!cJSON_IsObject(save_member(document, "features"))) {
        save_reason(err, cap, "import has no features");
    } else if (game_save_is_newer(document)) {
        save_reason(err, cap, "import is newer than this build");
    } else {
        ok = game_save_check_document(document, &staged, &migrated, err, cap);
    }
    cJSON_Delete(document);
    if (!ok) {
        free(unwrapped);
        return false;
    }
    bool migrating = migrated || game_save_needs_fragment_migration(staged);

    // The live state, to roll back to when a fragment of the import does not load.
    cJSON* saved_orphans = game_save_copy_orphans();
    if (!saved_orphans) {
        free(unwrapped);
        cJSON_Delete(staged);
        save_reason(err, cap, "failed to stage current orphan state");
        return false;
    }
    cJSON* saved_state[GAME_SAVE_MAX_FRAGMENTS] = {};
    for (int32_t i = 0; ok && i < s_save.fragment_count; i++) {
        const game_save_fragment_t* f = s_save.registry[i];
        saved_state[i] = f->to_json ? f->to_json() : nullptr;
        if (!saved_state[i]) ok = false;
    }
    if (!ok) {
        for (cJSON* item : saved_state) cJSON_Delete(item);
        cJSON_Delete(saved_orphans);
        cJSON_Delete(staged);
        free(unwrapped);
        save_reason(err, cap, "failed to stage current state");
        return false;
    }
    const int64_t seq = s_save.save_seq, saved_at = s_save.last_saved_at, playtime = s_save.playtime_ms;
    const int64_t last_tick = s_save.last_tick_ms, dirty_since = s_save.dirty_since, last_save = s_save.last_save_ms;
    const bool running = s_save.running, read_only = s_save.read_only, dirty = s_save.dirty;
    const bool write_failed = s_save.write_failed;

    game_save_boot_report_t report = {};
    bool json = strncmp(save_json_skip_bom(unwrapped), "OVGS 1", 6) != 0;
    s_save.load_source = json && !migrated ? unwrapped : nullptr;
    game_save_load_fragments(staged, &report);
    s_save.load_source = nullptr;
    free(unwrapped);
    cJSON_Delete(staged);
    // An import that could not be written back would fail every later save: refused.
    bool fits = !report.reset_count && save_write_back_fits();
    if (fits) {
        for (cJSON* item : saved_state) cJSON_Delete(item);
        cJSON_Delete(saved_orphans);
        if (seq > s_save.save_seq) s_save.save_seq = seq;
        if (migrating) game_save_keep_premigration_copy(text);
        // A save that could not be moved aside stays protected until it is.
        if (s_save.hold == SAVE_HOLD_NONE) s_save.read_only = false;
        game_save_mark_dirty();
        return true;
    }
    bool restored = true;
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        const game_save_fragment_t* f = s_save.registry[i];
        if (!f->from_json || !f->from_json(saved_state[i], nullptr, 0)) restored = false;
        cJSON_Delete(saved_state[i]);
    }
    game_save_retain_orphans(saved_orphans);
    cJSON_Delete(saved_orphans);
    s_save.save_seq = seq;
    s_save.last_saved_at = saved_at;
    s_save.playtime_ms = playtime;
    s_save.last_tick_ms = last_tick;
    s_save.running = running;
    s_save.read_only = read_only;
    s_save.dirty = dirty;
    s_save.dirty_since = dirty_since;
    s_save.last_save_ms = last_save;
    s_save.write_failed = write_failed;
    if (!restored) {
        save_reason(err, cap, "failed to restore state after rejected import");
        return false;
    }
    save_post_load_from(0);
    save_reason(err, cap, "%s", report.reset_count ? "import has an invalid fragment" : "import exceeds storage size limit");
    return false;
}
