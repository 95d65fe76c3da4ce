// The "OVGS 1" form of the whole save document: writing it, and turning a stored
// text (OVGS or JSON) into the same JSON document a JSON save parses to.
#include <cjson/cJSON.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/save/game_save.h"
#include "game/save/save_json_span.h"
#include "game/save/state_json.h"
#include "game/save/text_save.h"

// Writes the whole save as line-based text, and turns a stored text back into one cJSON document.
// game_save_parse_text skips a byte-order mark and looks at the first six bytes: "OVGS 1" starts
// the line reader, and other text goes to the JSON parser. In the line form, each line is handed
// to a converter for its kind, and the converters share a member index that finds duplicates and
// existing path objects without scanning cJSON's lists. A fragment header must come before its
// keys, because keys are added to the fragment opened last. The JSON path walks the raw text a
// second time after parsing, since the tree cannot show an escaped NUL.
enum {
    SAVE_TEXT_REASON = 192,
    // Deeper dotted paths are refused so a hostile line cannot build an unbounded tree.
    SAVE_TEXT_MAX_PATH_DEPTH = 64,
};

// The caller supplies saved_at and save_seq, while play time is read from the manager at the
// moment of writing. Fragments follow in registry order, each header directly before its own keys,
// because the converter adds keys to the header read last.
bool game_save_write_text_document(text_save_writer_t* writer, int64_t saved_at, int64_t save_seq) {
    if (!text_save_write_header(writer)) return false;
    if (!text_save_write_int(writer, "format", GAME_SAVE_FORMAT) ||
        !text_save_write_int(writer, "save_version", GAME_SAVE_DOCUMENT_VERSION) ||
        !text_save_write_int(writer, "saved_at", saved_at) || !text_save_write_int(writer, "save_seq", save_seq) ||
        !text_save_write_int(writer, "playtime_ms", game_save_playtime_ms()) ||
        !text_save_write_string(writer, "app", GAME_STORAGE_APP_ID) || !text_save_write_string(writer, "build", "0")) {
        return false;
    }
    for (int32_t i = 0; i < game_save_fragment_count(); i++) {
        const game_save_fragment_t* f = game_save_fragment_at(i);
        if (!text_save_write_fragment_header(writer, f->name, f->version)) return false;
        // A registered fragment without a text writer fails the whole document, so a save never
        // silently lacks that fragment's state.
        if (!f->write_text || !f->write_text(writer)) return false;
    }
    return text_save_writer_ok(writer);
}

// ------------------------------------------------------------------ member index
// Every object member created during the conversion is indexed by (parent, name) so
// duplicate checks and path walks stay constant-time however many keys a text holds.

struct member_entry_t {
    // Part of the key, so "level" under one object and "level" under another are separate entries.
    const cJSON* parent;
    // Not owned: the cJSON tree frees it. Null marks an empty slot, which is why tables must start
    // zeroed.
    cJSON* child;
    // Kept so that growing can place the entry again without rehashing its name, and so that most
    // mismatches are rejected before any string comparison.
    uint64_t hash;
};

// Open-addressing table with linear probing. Entries are never removed, so a probe may stop at the
// first empty slot. It lives for one conversion, and an all-zero value is a valid empty index.
struct member_index_t {
    member_entry_t* entries;
    uint64_t capacity;  // power of two
    uint64_t count;
};

// Starts from the parent's address so that equal names under different parents spread out, then
// mixes in each name byte by xor and multiply. The hash holds only while the parent stays at that
// address, so it must not be stored beyond the conversion.
static uint64_t member_hash(const cJSON* parent, const char* name, uint64_t length) {
    uint64_t h = 1469598103934665603ull ^ (uint64_t)(uintptr_t)parent;
    for (uint64_t i = 0; i < length; i++) {
        h ^= (unsigned char)name[i];
        h *= 1099511628211ull;
    }
    // Slots are taken from the low bits, so the high bits are folded down into them.
    return h ^ (h >> 29);
}

// Doubles the table, from 256 slots at first, and places the old entries again under the wider
// mask. If allocation fails the old table is left untouched and still usable.
static bool member_index_grow(member_index_t* index) {
    uint64_t capacity = index->capacity ? index->capacity * 2 : 256;
    member_entry_t* entries = (member_entry_t*)calloc(capacity, sizeof(member_entry_t));
    if (!entries) return false;
    for (uint64_t i = 0; i < index->capacity; i++) {
        member_entry_t e = index->entries[i];
        if (!e.child) continue;
        uint64_t slot = e.hash & (capacity - 1);
        while (entries[slot].child) slot = (slot + 1) & (capacity - 1);
        entries[slot] = e;
    }
    free(index->entries);
    index->entries = entries;
    index->capacity = capacity;
    return true;
}

// The name is a byte range inside the save text, so its length is compared before its bytes. The
// match is case-sensitive. The loop needs no bound because member_insert keeps at least half of
// the slots empty.
static cJSON* member_find(const member_index_t* index, const cJSON* parent, const char* name, uint64_t length) {
    if (!index->capacity) return nullptr;
    uint64_t h = member_hash(parent, name, length);
    for (uint64_t slot = h & (index->capacity - 1);; slot = (slot + 1) & (index->capacity - 1)) {
        const member_entry_t* e = &index->entries[slot];
        if (!e->child) return nullptr;
        if (e->hash == h && e->parent == parent && strlen(e->child->string) == length &&
            memcmp(e->child->string, name, length) == 0) {
            return e->child;
        }
    }
}

// The child must already be attached under its name, since child->string is read here and again by
// later lookups. No duplicate check is made; callers use member_find first.
static bool member_insert(member_index_t* index, const cJSON* parent, cJSON* child) {
    // Keeps the table at most half full: 256 slots take 128 entries, and the 129th gives 258 > 256
    // and doubles the table. With capacity 0 the first insert allocates it.
    if ((index->count + 1) * 2 > index->capacity && !member_index_grow(index)) return false;
    uint64_t h = member_hash(parent, child->string, strlen(child->string));
    uint64_t slot = h & (index->capacity - 1);
    while (index->entries[slot].child) slot = (slot + 1) & (index->capacity - 1);
    index->entries[slot] = {parent, child, h};
    index->count++;
    return true;
}

// Adds child under name (bytes, not terminated) and indexes it; frees child on failure.
static bool member_add(member_index_t* index, cJSON* parent, const char* name, uint64_t length, cJSON* child) {
    char* key = (char*)malloc(length + 1);
    if (!key) {
        cJSON_Delete(child);
        return false;
    }
    memcpy(key, name, length);
    key[length] = 0;
    // cJSON stores its own copy of the key, so the temporary one can be freed at once.
    bool added = cJSON_AddItemToObject(parent, key, child);
    free(key);
    if (!added) {
        cJSON_Delete(child);
        return false;
    }
    // If indexing fails here the child already belongs to parent, so it must not be deleted
    // separately; the caller drops the whole document instead.
    return member_insert(index, parent, child);
}

// ------------------------------------------------------------------ conversion

// Types one value: quoted string, null, true/false, or a finite number.
static cJSON* text_value(const text_save_line_t* line, char* reason, int32_t reason_cap) {
    // Cleared so that the tests of reason[0] below can tell whether a parser gave its own reason.
    reason[0] = 0;
    if (line->value_length >= 2 && line->value[0] == '"') {
        // The raw length counts both quotes, which leaves room for the terminator: "ab" is 4 bytes
        // raw and needs 3 decoded.
        char* decoded = (char*)malloc(line->value_length);
        if (!decoded) {
            state_json_error(reason, reason_cap, "failed to allocate save string");
            return nullptr;
        }
        cJSON* item = nullptr;
        if (text_save_parse_string(line, decoded, line->value_length, reason, reason_cap)) {
            item = cJSON_CreateString(decoded);
            if (!item) state_json_error(reason, reason_cap, "failed to allocate save field");
        }
        free(decoded);
        if (!item && !reason[0]) state_json_error(reason, reason_cap, "invalid save value");
        return item;
    }
    cJSON* item = nullptr;
    bool flag = false;
    double number = 0;
    // The number parser comes last and is the one given the reason buffer, so a failed bool
    // attempt leaves no misleading message behind.
    if (text_save_is_null(line)) {
        item = cJSON_CreateNull();
    } else if (text_save_parse_bool(line, &flag, nullptr, 0)) {
        item = cJSON_CreateBool(flag);
    } else if (text_save_parse_number(line, -DBL_MAX, DBL_MAX, &number, reason, reason_cap)) {
        item = cJSON_CreateNumber(number);
    } else {
        if (!reason[0]) state_json_error(reason, reason_cap, "invalid save value");
        return nullptr;
    }
    if (!item) state_json_error(reason, reason_cap, "failed to allocate save field");
    return item;
}

static bool is_document_int_key(const text_save_line_t* line) {
    return text_save_key_is(line, "saved_at") || text_save_key_is(line, "save_seq") ||
           text_save_key_is(line, "playtime_ms");
}

static bool convert_document_key(member_index_t* index, cJSON* document, const text_save_line_t* line, char* reason) {
    // "features" is indexed before the first line is read, so a document key of that name is
    // refused here too and cannot replace the fragments.
    if (member_find(index, document, line->key, line->key_length)) {
        state_json_error(reason, SAVE_TEXT_REASON, "duplicate save field");
        return false;
    }
    cJSON* item = nullptr;
    if (is_document_int_key(line)) {
        // Kept as digit strings: these can exceed what a double carries exactly.
        int64_t value = 0;
        // Negative values are refused. As a double, 9007199254740993 would become
        // 9007199254740992; the digit string keeps it exact.
        if (!text_save_parse_int(line, 0, INT64_MAX, &value, reason, SAVE_TEXT_REASON)) return false;
        char digits[32];
        item = cJSON_CreateString(state_json_format_int64(value, digits, (int32_t)sizeof digits));
        if (!item) {
            state_json_error(reason, SAVE_TEXT_REASON, "failed to allocate save field");
            return false;
        }
    } else {
        item = text_value(line, reason, SAVE_TEXT_REASON);
        if (!item) return false;
    }
    if (!member_add(index, document, line->key, line->key_length, item)) {
        state_json_error(reason, SAVE_TEXT_REASON, "failed to allocate save field");
        return false;
    }
    return true;
}

// Turns a dotted key into nested objects: "a.b.c" finds or creates a, then b inside it, and stores
// the value as c. The value is typed only after the path is settled.
static bool convert_fragment_key(member_index_t* index, cJSON* fragment, const text_save_line_t* line, char* reason) {
    const char* key = line->key;
    uint64_t length = line->key_length;
    // Syntax first: no empty segment, bounded depth.
    uint64_t segments = 1;
    for (uint64_t i = 0; i < length; i++) {
        if (key[i] != '.') continue;
        // Refuses a leading, doubled or trailing dot. The count starts at 1 and rises with each
        // dot, so 64 segments pass and the 64th dot fails. Doing this first means a malformed path
        // adds nothing to the tree.
        if (i == 0 || key[i - 1] == '.' || i + 1 == length || ++segments > SAVE_TEXT_MAX_PATH_DEPTH) {
            state_json_error(reason, SAVE_TEXT_REASON, "save field path is invalid");
            return false;
        }
    }
    if (length == 0) {
        state_json_error(reason, SAVE_TEXT_REASON, "save field path is invalid");
        return false;
    }
    cJSON* current = fragment;
    uint64_t start = 0;
    for (;;) {
        // For "a.bc.d", start moves 0, 2, 5; when no dot is left, the rest is the leaf name.
        const char* dot = (const char*)memchr(key + start, '.', length - start);
        if (!dot) break;
        uint64_t seg_length = (uint64_t)(dot - (key + start));
        cJSON* child = member_find(index, current, key + start, seg_length);
        if (!child) {
            child = cJSON_CreateObject();
            if (!child || !member_add(index, current, key + start, seg_length, child)) {
                state_json_error(reason, SAVE_TEXT_REASON, "failed to build save field path");
                return false;
            }
        } else if (!cJSON_IsObject(child)) {
            // "a = 1" followed by "a.b = 2" ends here; in the opposite order, the later "a" is
            // reported as a duplicate below.
            state_json_error(reason, SAVE_TEXT_REASON, "save field path conflicts with a value");
            return false;
        }
        current = child;
        start += seg_length + 1;
    }
    if (member_find(index, current, key + start, length - start)) {
        state_json_error(reason, SAVE_TEXT_REASON, "duplicate save field");
        return false;
    }
    cJSON* item = text_value(line, reason, SAVE_TEXT_REASON);
    if (!item) return false;
    if (!member_add(index, current, key + start, length - start, item)) {
        state_json_error(reason, SAVE_TEXT_REASON, "failed to allocate save field");
        return false;
    }
    return true;
}

// Opens a new fragment object holding its version as "v", and sets *fragment only when everything
// succeeded. The version member is indexed as well, so a later key "v" in that fragment counts as
// a duplicate instead of adding a second one.
static bool convert_fragment_header(member_index_t* index, cJSON* features, const text_save_line_t* line,
                                    cJSON** fragment, char* reason) {
    if (member_find(index, features, line->key, line->key_length)) {
        state_json_error(reason, SAVE_TEXT_REASON, "duplicate or invalid save fragment");
        return false;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON* version = object ? cJSON_AddNumberToObject(object, "v", line->fragment_version) : nullptr;
    if (!version) cJSON_Delete(object);
    // On a failed add or index insert the document owns whatever was attached and frees it.
    if (!version || !member_add(index, features, line->key, line->key_length, object) ||
        !member_insert(index, object, version)) {
        state_json_error(reason, SAVE_TEXT_REASON, "duplicate or invalid save fragment");
        return false;
    }
    *fragment = object;
    return true;
}

static cJSON* save_parse_json(const char* text);

cJSON* game_save_parse_text(const char* text, char* err, int32_t cap) {
    if (!text) return nullptr;
    // A byte-order mark counts for nothing in either form.
    text = save_json_skip_bom(text);
    if (strncmp(text, "OVGS 1", 6) != 0) return save_parse_json(text);

    cJSON* document = cJSON_CreateObject();
    cJSON* features = document ? cJSON_AddObjectToObject(document, "features") : nullptr;
    member_index_t index = {};
    if (!features || !member_insert(&index, document, features)) {
        cJSON_Delete(document);
        free(index.entries);
        state_json_error(err, cap, "failed to stage text save");
        return nullptr;
    }
    text_save_reader_t reader;
    text_save_reader_init(&reader, text, strlen(text));
    cJSON* fragment = nullptr;
    char reason[SAVE_TEXT_REASON] = "";
    bool ok = true;
    for (;;) {
        text_save_line_t line;
        int32_t kind = text_save_next_line(&reader, &line, reason, SAVE_TEXT_REASON);
        if (kind == TEXT_SAVE_LINE_END) break;
        if (kind == TEXT_SAVE_LINE_FRAGMENT_HEADER) {
            ok = convert_fragment_header(&index, features, &line, &fragment, reason);
        } else if (kind == TEXT_SAVE_LINE_DOCUMENT_KEY) {
            ok = convert_document_key(&index, document, &line, reason);
        } else if (kind == TEXT_SAVE_LINE_FRAGMENT_KEY && fragment) {
            ok = convert_fragment_key(&index, fragment, &line, reason);
        } else {
            // Reached by a reader error and by a fragment key that comes before any header. The
            // latter may leave reason empty, hence the fallback text after the loop.
            ok = false;
        }
        if (!ok) break;
    }
    // Frees only the table; the nodes it points to belong to the document.
    free(index.entries);
    if (!ok) {
        cJSON_Delete(document);
        state_json_error(err, cap, reason[0] ? reason : "invalid save value");
        return nullptr;
    }
    return document;
}

// ------------------------------------------------------------------ JSON member spans

const char* save_json_skip_bom(const char* text) {
    return strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
}

// cJSON counts every byte from 1 to 32 as white space; the spans must agree with it.
const char* save_json_skip_space(const char* p) {
    while (*p && (unsigned char)*p <= 32) p++;
    return p;
}

static const char* span_space(const char* p) { return save_json_skip_space(p); }

// The end of the string token at p; notes an escaped NUL.
static const char* span_string(const char* p, bool* nul) {
    // Starts past the opening quote and steps over an escape as a pair, so \" does not end the
    // string. An escaped backslash followed by u0000 is likewise not taken for a NUL.
    for (p++; *p && *p != '"'; p++) {
        if (*p != '\\') continue;
        if (!p[1]) break;
        if (p[1] == 'u' && strncmp(p + 2, "0000", 4) == 0) *nul = true;
        p++;
    }
    // Without a closing quote the result stays at the terminator and never passes it.
    return *p ? p + 1 : p;
}

// The end of the value at p (a parsed text, so brackets balance outside strings).
static const char* span_value(const char* p, bool* nul) {
    // Brackets inside strings must not count, so strings are skipped whole. In [{"a":"}"}] the
    // depth goes 1, 2, 1, 0, and the end is just after the last bracket. One counter serves both
    // bracket kinds.
    if (*p == '"') return span_string(p, nul);
    if (*p == '{' || *p == '[') {
        uint64_t depth = 0;
        while (*p) {
            if (*p == '"') {
                p = span_string(p, nul);
                continue;
            }
            if (*p == '{' || *p == '[') depth++;
            if ((*p == '}' || *p == ']') && --depth == 0) return p + 1;
            p++;
        }
        return p;
    }
    while ((unsigned char)*p > 32 && *p != ',' && *p != '}' && *p != ']') p++;
    return p;
}

// Start with the cursor at the opening brace; each call leaves it after a value, so the next one
// skips the comma. A nested object is passed over as a single value. At the closing brace it
// returns false with the cursor unmoved.
bool save_json_next_member(const char** cursor, save_json_member_t* out) {
    const char* p = span_space(*cursor);
    if (*p == '{' || *p == ',') p = span_space(p + 1);
    if (*p != '"') return false;
    *out = {};
    out->key = p;
    p = span_string(p, &out->key_nul);
    out->key_end = p;
    p = span_space(p);
    if (*p != ':') return false;
    p = span_space(p + 1);
    out->value = p;
    p = span_value(p, &out->value_nul);
    out->value_end = p;
    *cursor = p;
    return true;
}

bool save_json_key_is(const save_json_member_t* member, const char* name) {
    size_t n = strlen(name);
    // The key span includes its quotes, hence n + 2: "features" takes 10 bytes. Raw bytes are
    // compared, so a key spelled with escapes does not match.
    return (size_t)(member->key_end - member->key) == n + 2 && memcmp(member->key + 1, name, n) == 0;
}

// A JSON save: one document with nothing after it, and no NUL character in its
// metadata (cJSON would cut such a string short, so "app" would compare equal on a
// prefix only). Fragments are checked where they are loaded or kept.
static cJSON* save_parse_json(const char* text) {
    cJSON* document = cJSON_ParseWithOpts(text, nullptr, 1);
    // Null from a failed parse and values that are not objects are passed on as they are; the
    // caller must check the type.
    if (!cJSON_IsObject(document)) return document;
    const char* cursor = span_space(text);
    save_json_member_t member;
    while (save_json_next_member(&cursor, &member)) {
        if (member.key_nul || (member.value_nul && !save_json_key_is(&member, "features"))) {
            cJSON_Delete(document);
            return nullptr;
        }
    }
    return document;
}
