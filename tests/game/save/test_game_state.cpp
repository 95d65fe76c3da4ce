// The "game" fragment: JSON and text forms, paths, patches, schema and migrations.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/save/game_state.h"
#include "game/save/state_json.h"
#include "game/save/text_save.h"

namespace {

// Owns one cJSON tree, either parsed from text or taken over from a caller. An item handed over
// must not belong to another tree, or it would be freed twice. A null root is allowed and makes
// the lookups report a missing value.
struct Json {
    cJSON* root;
    explicit Json(const char* text) : root(cJSON_Parse(text)) {}
    explicit Json(cJSON* item) : root(item) {}
    ~Json() { cJSON_Delete(root); }
    // Gives -12345 when the member is missing or is no number, so a failed check shows that value
    // and no expected value may equal it.
    double num(const char* name) const {
        const cJSON* i = cJSON_GetObjectItemCaseSensitive(root, name);
        return cJSON_IsNumber(i) ? i->valuedouble : -12345;
    }
    // Gives 1 or 0 for a real JSON bool and -1 for anything else, so a number 1 does not pass as
    // true.
    int flag(const char* name) const {
        const cJSON* i = cJSON_GetObjectItemCaseSensitive(root, name);
        return cJSON_IsBool(i) ? cJSON_IsTrue(i) : -1;
    }
};

static progress_t defaults() {
    progress_t p;
    game_state_init(&p);
    return p;
}

// A record with three fields off their defaults. It shows what a call does with old contents:
// upgrade_life goes back to 0 when a load starts from the defaults and stays 3 when a patch keeps
// it.
static progress_t marked() {
    progress_t p = defaults();
    p.premium = 77;
    p.upgrade_life = 3;
    p.floor2_intro_seen = 1;
    return p;
}

TEST(GameState, SchemaIsGeneratedFromTheFieldTable) {
    // An exact length, so a field, limit or name that changes the size of the schema text has to
    // be matched by a new number here and in the next line.
    EXPECT_EQ(game_state_schema_length(), 2229u);
    EXPECT_EQ(strlen(game_state_schema_text()), 2229u);
    Json schema(game_state_schema());
    ASSERT_TRUE(cJSON_IsObject(schema.root));
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(schema.root, "schema")->valuestring, "game_seed.state");
    EXPECT_EQ(schema.num("version"), 8);
    EXPECT_EQ(schema.num("schema_version"), 2);
    EXPECT_EQ(schema.num("string_max"), 64);
    const cJSON* fields = cJSON_GetObjectItemCaseSensitive(schema.root, "fields");
    // Must stop the test on a mismatch, because the loop below uses the position in this array as
    // an index into the field table.
    ASSERT_EQ(cJSON_GetArraySize(fields), GAME_STATE_FIELD_COUNT);
    const progress_t d = defaults();
    int i = 0;
    // Walks the schema and the field table side by side, so a field out of order fails on its
    // name.
    for (const cJSON* f = fields->child; f; f = f->next, i++) {
        const game_state_field_t& row = g_game_state_fields[i];
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(f, "path")->valuestring, row.name);
        const cJSON* max = cJSON_GetObjectItemCaseSensitive(f, "max");
        if (row.kind == GAME_STATE_BOOL) {
            // A bool row carries no max at all, not a max of 1.
            EXPECT_EQ(max, nullptr);
        } else {
            ASSERT_TRUE(max);
            EXPECT_EQ(max->valuedouble, (double)row.max);
        }
    }
    // A copy, since the original still belongs to schema and both owners would free it.
    Json first(cJSON_Duplicate(fields->child, 1));
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(first.root, "type")->valuestring, "u32");
    // A u32 limit that passed through a signed 32-bit integer would come out as -1.
    EXPECT_EQ(first.num("max"), 4294967295.0);
    EXPECT_EQ(d.outfits_owned, 1u);
}

TEST(GameState, DescriptorSlots) {
    const game_save_fragment_t& f = game_state_fragment;
    EXPECT_STREQ(f.name, "game");
    EXPECT_EQ(f.version, 8);
    EXPECT_EQ(f.migrations, game_state_migrations);
    EXPECT_EQ(f.after_reset, nullptr);
    EXPECT_EQ(f.post_load, nullptr);
    // These nine slots have to be filled, unlike the two hooks above, which this fragment leaves
    // null.
    EXPECT_TRUE(f.reset && f.to_json && f.from_json && f.get && f.set && f.schema && f.write_json && f.write_text &&
                f.read_text);
}

TEST(GameState, ValidateReasons) {
    struct Case {
        void (*edit)(progress_t*);
        const char* reason;
    } cases[] = {
        {[](progress_t* p) { p->premium = 1000000001; }, "premium out of range"},
        {[](progress_t* p) { p->premium = -1; }, "premium out of range"},
        {[](progress_t* p) { p->outfit_equipped = 32; }, "outfit_equipped out of range"},
        {[](progress_t* p) { p->upgrade_hacking = 6; }, "upgrade_hacking out of range"},
        {[](progress_t* p) { p->floor3_runs = -5; }, "floor3_runs out of range"},
        {[](progress_t* p) { p->language = 2; p->volume = 101; }, "volume out of range"},  // record order
        {[](progress_t* p) { p->hints_seen = 0xffffffffu; }, ""},
    };
    // The table holds good and bad edits together: an empty reason means that the record must
    // pass. Each edit starts from valid defaults, so what fails is what the edit changed. With
    // language 2 and volume 101 both wrong, volume is named because it comes first in the record.
    for (const Case& c : cases) {
        progress_t p = defaults();
        c.edit(&p);
        char err[64] = "";
        EXPECT_EQ(game_state_validate(&p, err, 64), c.reason[0] == 0) << c.reason;
        EXPECT_STREQ(err, c.reason);
    }
    char err[64] = "";
    EXPECT_FALSE(game_state_validate(nullptr, err, 64));
    EXPECT_STREQ(err, "state is null");
}

// Loading is lenient about range and strict about type. A whole number beyond a limit is clamped,
// so 2000000000 becomes 1000000000 and 40 becomes 31, while a fraction, a string or a bool in a
// number field refuses the whole record. 1e999 overflows to infinity and counts as no integer.
TEST(GameState, FromJson) {
    struct Case {
        const char* json;
        const char* reason;  // "" when it loads
        const char* field;
        double value;
    } cases[] = {
        {"{}", "", "premium", 0},
        {"{\"premium\":2000000000}", "", "premium", 1000000000},
        {"{\"premium\":-5}", "", "premium", 0},
        {"{\"outfit_equipped\":40}", "", "outfit_equipped", 31},
        {"{\"hints_seen\":4294967296}", "", "hints_seen", 4294967295.0},
        {"{\"seed_base\":-3}", "", "seed_base", 0},
        {"{\"premium\":2.5}", "expected integer", nullptr, 0},
        {"{\"premium\":\"10\"}", "expected integer", nullptr, 0},
        {"{\"premium\":1e999}", "expected integer", nullptr, 0},
        {"{\"ending_seen\":1}", "expected bool", nullptr, 0},
        {"{\"hints_seen\":true}", "expected integer", nullptr, 0},
        {"[]", "state json must be object", nullptr, 0},
        {"5", "state json must be object", nullptr, 0},
        {"{\"unknown\":\"ignored\",\"Premium\":9}", "", "premium", 0},
    };
    for (const Case& c : cases) {
        Json in(c.json);
        // Starts from marked values so that both outcomes show: a refused load must leave them as
        // they were, and a good one must replace them.
        progress_t p = marked();
        const progress_t before = p;
        char err[64] = "";
        bool ok = game_state_record_from_json(&p, in.root, err, 64);
        EXPECT_EQ(ok, c.reason[0] == 0) << c.json;
        EXPECT_STREQ(err, c.reason) << c.json;
        if (!ok) {
            EXPECT_EQ(memcmp(&p, &before, sizeof p), 0) << c.json;  // all or nothing
            continue;
        }
        EXPECT_EQ(p.upgrade_life, 0) << c.json;  // from the defaults, not the previous record
        Json out(game_state_record_to_json(&p));
        // Reads the result back as JSON so that one lookup by name serves fields of different
        // types. The Premium case expects 0 because keys are case-sensitive.
        EXPECT_EQ(out.num(c.field), c.value) << c.json;
    }
}

TEST(GameState, ToJsonKeepsOrderAndUnsigned) {
    progress_t p = defaults();
    p.hints_seen = 4294967295u;
    p.screen_shake = 0;
    Json out(game_state_record_to_json(&p));
    ASSERT_EQ(cJSON_GetArraySize(out.root), GAME_STATE_FIELD_COUNT);
    int i = 0;
    // Members come out in the order of the field table, which keeps the written form stable.
    for (const cJSON* m = out.root->child; m; m = m->next, i++) EXPECT_STREQ(m->string, g_game_state_fields[i].name);
    EXPECT_EQ(out.num("hints_seen"), 4294967295.0);
    EXPECT_EQ(out.flag("screen_shake"), 0);
    char* text = cJSON_PrintUnformatted(out.root);
    // Looks at the printed text too, because the number is held as a double and has to appear with
    // all its digits, neither negative nor in exponent form.
    EXPECT_NE(strstr(text, "\"hints_seen\":4294967295"), nullptr);
    free(text);
}

// Setting one field is stricter than loading a record: 2000000000 for premium is refused here,
// where the loader clamps it. Reasons also differ by field type, with u32 fields having texts of
// their own.
TEST(GameState, GetAndSetPaths) {
    struct Case {
        const char* path;
        const char* value;  // JSON text of the item, or null for none
        const char* reason;
    } cases[] = {
        {"premium", "25", ""},
        {"premium", "2000000000", "integer value out of range"},
        {"premium", "2.5", "integer value out of range"},
        {"premium", "\"5\"", "expected integer"},
        {"seed_base", "4294967295", ""},
        {"seed_base", "4294967296", "u32 value out of range"},
        {"seed_base", "0.5", "u32 value out of range"},
        {"seed_base", "null", "expected u32 number"},
        {"howto_seen", "true", ""},
        {"howto_seen", "1", "expected bool"},
        {"nope", "1", "unknown state path"},
        {"", "1", "path and value are required"},
        {nullptr, "1", "path and value are required"},
        {"premium", nullptr, "path and value are required"},
        {"language", "1", ""},
        {"language", "-1", "integer value out of range"},
    };
    for (const Case& c : cases) {
        progress_t p = marked();
        const progress_t before = p;
        // A case without a value gives a null item, which set has to refuse like a missing path.
        Json item(c.value ? cJSON_Parse(c.value) : nullptr);
        char err[64] = "";
        bool ok = game_state_record_set(&p, c.path, item.root, err, 64);
        EXPECT_EQ(ok, c.reason[0] == 0) << (c.path ? c.path : "(null)") << "=" << (c.value ? c.value : "");
        EXPECT_STREQ(err, c.reason);
        if (!ok) {
            EXPECT_EQ(memcmp(&p, &before, sizeof p), 0);
            continue;
        }
        Json got(game_state_record_get(&p, c.path, err, 64));
        ASSERT_TRUE(got.root);
        char* text = cJSON_PrintUnformatted(got.root);
        // The value is read back through the same path and compared as text, so the values in the
        // table must be spelled as cJSON prints them.
        EXPECT_STREQ(text, c.value);
        free(text);
    }
    progress_t p = marked();
    char err[64] = "";
    // For reading, an empty or null path means the whole record. Setting refuses both.
    Json whole(game_state_record_get(&p, "", err, 64));
    EXPECT_EQ(whole.num("premium"), 77);
    Json whole_null(game_state_record_get(&p, nullptr, err, 64));
    EXPECT_EQ(cJSON_GetArraySize(whole_null.root), GAME_STATE_FIELD_COUNT);
    // Fields have nothing beneath them, so a longer path is unknown even though its first part
    // names a field.
    EXPECT_EQ(game_state_record_get(&p, "premium.x", err, 64), nullptr);
    EXPECT_STREQ(err, "unknown state path");
}

TEST(GameState, StagedPatch) {
    progress_t p = marked();
    Json good("{\"premium\":5,\"howto_seen\":true}");
    char err[64] = "";
    EXPECT_TRUE(game_state_apply_patch(&p, good.root, err, 64)) << err;
    EXPECT_EQ(p.premium, 5);
    EXPECT_EQ(p.howto_seen, 1);
    EXPECT_EQ(p.upgrade_life, 3);  // untouched fields keep their values

    const progress_t before = p;
    Json bad("{\"premium\":9,\"runs\":-1}");
    // The first member is valid and the second is not. premium must still be 5 afterwards and not
    // 9, so no part of a failing patch may reach the record.
    EXPECT_FALSE(game_state_apply_patch(&p, bad.root, err, 64));
    EXPECT_STREQ(err, "integer value out of range");
    EXPECT_EQ(memcmp(&p, &before, sizeof p), 0);
    Json arr("[1]");
    EXPECT_FALSE(game_state_apply_patch(&p, arr.root, err, 64));
    EXPECT_STREQ(err, "values must be an object");
}

TEST(GameState, TextRoundTrip) {
    progress_t p = defaults();
    // The values lie at or near the ends of their ranges, with u32 numbers above the signed limit
    // and bools set opposite to their defaults, so a lost or narrowed field shows up in the
    // comparison.
    p.outfits_owned = 0x1f;
    p.outfit_equipped = 4;
    p.premium = 1000000000;
    p.hints_seen = 4294967295u;
    p.seed_base = 0x9e3779b9u;
    p.screen_shake = 0;
    p.floor3_intro_seen = 1;
    p.floor2_runs = 12;
    char buffer[2048];
    text_save_writer_t w;
    text_save_writer_init(&w, buffer, sizeof buffer);
    // The two headers are written first so that the fields sit in a document as they do in a real
    // save.
    text_save_write_header(&w);
    text_save_write_fragment_header(&w, "game", 8);
    ASSERT_TRUE(game_state_record_write_text(&p, &w));
    EXPECT_NE(strstr(buffer, "\nhints_seen=4294967295\n"), nullptr);
    EXPECT_NE(strstr(buffer, "\nscreen_shake=false\n"), nullptr);

    // The first "]" followed by a newline ends the [game 8] heading. Adding 2 steps over both
    // characters to the first field line.
    const char* body = strstr(buffer, "]\n") + 2;
    progress_t back = defaults();
    char err[64] = "";
    EXPECT_TRUE(game_state_record_read_text(&back, body, strlen(body), err, 64)) << err;
    EXPECT_EQ(memcmp(&back, &p, sizeof p), 0);

    text_save_writer_init(&w, buffer, 100);
    text_save_write_header(&w);
    // 100 bytes cannot hold all the fields, and the lack of room must come back as a failure.
    EXPECT_FALSE(game_state_record_write_text(&p, &w));
}

TEST(GameState, TextReadReasons) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"premium=25\nother=x\n", ""},
        {"premium=99999999999\n", ""},  // clamped
        {"premium=1\npremium=2\n", "duplicate field"},
        {"premium=x\n", "line 1: expected integer"},
        {"\n\nending_seen=1\n", "line 3: expected boolean"},
        {"premium\n", "line 1: expected key=value"},
        {"premium=5\n[other 1]\npremium=6\n", ""},  // the next section is not this fragment's
    };
    for (const Case& c : cases) {
        progress_t p = marked();
        const progress_t before = p;
        char err[64] = "";
        bool ok = game_state_record_read_text(&p, c.text, strlen(c.text), err, 64);
        EXPECT_EQ(ok, c.reason[0] == 0) << c.text;
        EXPECT_STREQ(err, c.reason) << c.text;
        if (ok) {
            EXPECT_EQ(p.upgrade_life, 0);
            // The three allowed values are those of the three passing cases: plain, clamped, and
            // stopped at the next heading. A 6 would mean that the reader went on into the other
            // section.
            EXPECT_TRUE(p.premium == 25 || p.premium == 1000000000 || p.premium == 5) << c.text;
        } else {
            EXPECT_EQ(memcmp(&p, &before, sizeof p), 0) << c.text;
        }
    }
    char err[64] = "";
    EXPECT_FALSE(game_state_record_read_text(nullptr, "a=1", 3, err, 64));
    EXPECT_STREQ(err, "text state is null");
}

// Calls the forms that take no record argument and work on g_progress. The steps build on each
// other, premium going from 12 to 13, 14 and back to 0.
TEST(GameState, LiveRecordSlots) {
    game_state_reset();
    EXPECT_EQ(g_progress.mouse_sensitivity, 50);
    Json in("{\"premium\":12}");
    char err[64] = "";
    EXPECT_TRUE(game_state_from_json(in.root, err, 64));
    EXPECT_EQ(g_progress.premium, 12);
    Json item("13");
    EXPECT_TRUE(game_state_set("premium", item.root, err, 64));
    Json got(game_state_get("premium", err, 64));
    EXPECT_EQ(got.root->valuedouble, 13);
    Json whole(game_state_to_json());
    EXPECT_EQ(whole.num("premium"), 13);
    // The length 10 covers exactly "premium=14", so the last line is read without a newline after
    // it.
    EXPECT_TRUE(game_state_read_text("premium=14", 10, err, 64));
    EXPECT_EQ(g_progress.premium, 14);
    game_state_reset();
    EXPECT_EQ(g_progress.premium, 0);
}

// ------------------------------------------------------------------ migrations

// Runs steps from..7 like the loader does; returns the reason of a failing step.
static std::string migrate(cJSON* object, int from) {
    char err[64] = "";
    for (int v = from; v < GAME_STATE_VERSION; v++) {
        // Entry v - 1 of the table lifts a document from version v to v + 1. Starting at 8 runs
        // nothing.
        if (!game_state_migrations[v - 1](object, err, 64)) return err;
    }
    return "";
}

TEST(GameStateMigrations, Version1To8) {
    Json doc("{\"floor_unlocked\":1,\"premium\":500,\"intro_seen\":true,\"mouse_sensitivity\":10}");
    char err[64] = "";
    // The first step runs by itself because its result does not last: the 12 cards it derives from
    // floor_unlocked are set back to 0 by the step from 6 to 7.
    ASSERT_TRUE(game_state_migrate_1_2(doc.root, err, 64));
    EXPECT_EQ(doc.num("floor1_banked_cards"), 12);
    EXPECT_EQ(doc.num("floor2_banked_cards"), 0);
    EXPECT_EQ(doc.num("floor3_banked_cards"), 0);
    EXPECT_EQ(migrate(doc.root, 2), "");
    EXPECT_EQ(doc.num("floor1_banked_cards"), 0);
    EXPECT_EQ(doc.num("floor_unlocked"), 0);
    EXPECT_EQ(doc.num("premium"), 0);
    EXPECT_EQ(doc.flag("intro_seen"), 0);
    // The one value of the old document that survives. It is a setting, and the reset clears
    // progress.
    EXPECT_EQ(doc.num("mouse_sensitivity"), 10);
    EXPECT_EQ(doc.num("outfits_owned"), 1);
    EXPECT_EQ(doc.num("outfit_equipped"), 0);
    EXPECT_EQ(doc.num("music_volume"), 80);
    EXPECT_EQ(doc.flag("screen_shake"), 1);
    progress_t p;
    // The migrated document must also be one that the normal loader accepts.
    EXPECT_TRUE(game_state_record_from_json(&p, doc.root, err, 64)) << err;
}

TEST(GameStateMigrations, EveryStartingVersion) {
    // A fragment of each older version reaches 8 and loads; version 8 runs nothing.
    for (int from = 1; from <= 8; from++) {
        Json doc("{\"premium\":40,\"volume\":30}");
        EXPECT_EQ(migrate(doc.root, from), "") << from;
        progress_t p;
        char err[64] = "";
        EXPECT_TRUE(game_state_record_from_json(&p, doc.root, err, 64)) << from << err;
        EXPECT_EQ(p.premium, from <= 6 ? 0 : 40) << from;  // step 6 resets the economy
        // The step from 5 to 6 turns volume 30 into the music volume. A document that starts at 6
        // or later skips it and gets the default of 80 from the loader.
        EXPECT_EQ(p.music_volume, from <= 5 ? 30 : 80) << from;
        // The step to 8 adds the key if it is missing. A document already at 8 has no step to add
        // it, and the loader fills in the default in the record instead.
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(doc.root, "outfits_owned") != nullptr, from <= 7) << from;
    }
}

// The level is worked out from what an older save holds: 3 cards on the first floor give level 1,
// while 9 cards or an unlocked floor give 2. A level already present stays as it is, and cards
// stored as a string count for nothing.
TEST(GameStateMigrations, HackingFromEarlierProgress) {
    struct Case {
        const char* json;
        double level;
    } cases[] = {
        {"{\"floor1_banked_cards\":3}", 1}, {"{\"floor2_banked_cards\":30}", 2}, {"{}", 0},
        {"{\"upgrade_hacking\":4}", 4},     {"{\"floor_unlocked\":1}", 2},      {"{\"floor1_banked_cards\":9}", 2},
        {"{\"floor2_banked_cards\":4}", 1}, {"{\"floor1_banked_cards\":\"9\"}", 0},
    };
    for (const Case& c : cases) {
        Json doc(c.json);
        char err[64] = "";
        EXPECT_TRUE(game_state_migrate_4_5(doc.root, err, 64));
        EXPECT_EQ(doc.num("upgrade_hacking"), c.level) << c.json;
    }
}

// The single old volume feeds both new ones. A new value already present wins, so volume 20 with
// music_volume 70 gives music 70 and sound 20. Without an old volume both become 80, and an old
// one that is no whole number within the range stops the step.
TEST(GameStateMigrations, LegacyVolume) {
    struct Case {
        const char* json;
        const char* reason;
        double music, sound;
    } cases[] = {
        {"{\"volume\":55}", "", 55, 55},
        {"{}", "", 80, 80},
        {"{\"volume\":20,\"music_volume\":70}", "", 70, 20},
        {"{\"volume\":55.5}", "invalid legacy volume", 0, 0},
        {"{\"volume\":101}", "invalid legacy volume", 0, 0},
        {"{\"volume\":-1}", "invalid legacy volume", 0, 0},
        {"{\"volume\":\"55\"}", "invalid legacy volume", 0, 0},
    };
    for (const Case& c : cases) {
        Json doc(c.json);
        char err[64] = "";
        EXPECT_EQ(game_state_migrate_5_6(doc.root, err, 64), c.reason[0] == 0) << c.json;
        EXPECT_STREQ(err, c.reason);
        // After a refusal only the result and the reason are checked, not what the document looks
        // like.
        if (c.reason[0]) continue;
        EXPECT_EQ(doc.num("music_volume"), c.music);
        EXPECT_EQ(doc.num("sound_volume"), c.sound);
        EXPECT_EQ(doc.num("language"), 0);
    }
}

TEST(GameStateMigrations, EconomyResetKeepsOutfitsAndSettings) {
    // premium stands here twice on purpose. cJSON keeps both members and a lookup finds the first,
    // so removing one and appending a new one would leave the 600 to be found.
    Json doc("{\"outfits_owned\":31,\"mouse_sensitivity\":10,\"premium\":500,\"intro_seen\":true,"
             "\"premium\":600,\"language\":1}");
    char err[64] = "";
    ASSERT_TRUE(game_state_migrate_6_7(doc.root, err, 64));
    EXPECT_EQ(doc.num("outfits_owned"), 31);
    EXPECT_EQ(doc.num("mouse_sensitivity"), 10);
    EXPECT_EQ(doc.num("language"), 1);
    EXPECT_EQ(doc.num("premium"), 0);  // a duplicate key does not survive the reset
    EXPECT_EQ(doc.flag("intro_seen"), 0);
    EXPECT_EQ(doc.flag("howto_seen"), 0);

    Json v7("{\"outfits_owned\":5}");
    EXPECT_TRUE(game_state_migrate_7_8(v7.root, err, 64));
    EXPECT_EQ(v7.num("outfits_owned"), 5);
    // The step adds the missing key and leaves the outfits already owned alone.
    EXPECT_EQ(v7.num("outfit_equipped"), 0);

    Json not_object("[1]");
    EXPECT_FALSE(game_state_migrate_2_3(not_object.root, err, 64));
    EXPECT_STREQ(err, "state json must be object");
}

}  // namespace
