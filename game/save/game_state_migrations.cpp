// Steps that raise an older "game" fragment object to the next version, in place.
// Members are looked up case-sensitively; "add when absent" leaves any existing value.
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/save/game_state.h"
#include "game/save/state_json.h"

// Upgrades an older save object through a chain of steps, where entry i of this table raises
// version i + 1 to i + 2, so entry 0 goes from 1 to 2 and entry 6 from 7 to 8. The order matters:
// the step from 4 to 5 reads card counts that the step from 1 to 2 may have added, and the step
// from 6 to 7 then sets them back to 0. A step refuses anything but a JSON object, and on failure
// returns false with a reason in err. Members changed before a failure stay changed, so the object
// must then be thrown away.
const game_save_migration_fn game_state_migrations[GAME_STATE_MIGRATION_COUNT] = {
    game_state_migrate_1_2, game_state_migrate_2_3, game_state_migrate_3_4, game_state_migrate_4_5,
    game_state_migrate_5_6, game_state_migrate_6_7, game_state_migrate_7_8,
};

// The format must hold exactly one %s, for the member name. It returns false so that a caller can
// fail and report in one statement.
static bool migrate_fail(char* err, int32_t cap, const char* format, const char* name) {
    char reason[96];
    snprintf(reason, sizeof reason, format, name);
    state_json_error(err, cap, reason);
    return false;
}

static bool migrate_object(const cJSON* object, char* err, int32_t cap) {
    if (cJSON_IsObject(object)) return true;
    state_json_error(err, cap, "state json must be object");
    return false;
}

static bool has_member(const cJSON* object, const char* name) {
    // A member holding JSON null still counts as present, so the add helpers leave it alone.
    return cJSON_GetObjectItemCaseSensitive(object, name) != nullptr;
}

// The member's number value; false when it is absent or no number.
static bool number_of(const cJSON* object, const char* name, double* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    // cJSON_IsNumber is false for a null item too, so an absent member and one of another type end
    // here alike, with value untouched.
    if (!cJSON_IsNumber(item)) return false;
    *value = item->valuedouble;
    return true;
}

static bool add_number_if_absent(cJSON* object, const char* name, double value, char* err, int32_t cap) {
    // The presence test must come first: cJSON appends without looking for the name, so adding
    // blindly would leave two members with one key. The add returns null when it cannot allocate.
    if (has_member(object, name) || cJSON_AddNumberToObject(object, name, value)) return true;
    return migrate_fail(err, cap, "cannot add %s", name);
}

static bool add_bool_if_absent(cJSON* object, const char* name, bool value, char* err, int32_t cap) {
    if (has_member(object, name) || cJSON_AddBoolToObject(object, name, value)) return true;
    return migrate_fail(err, cap, "cannot add %s", name);
}

bool game_state_migrate_1_2(cJSON* object, char* err, int32_t cap) {
    if (!migrate_object(object, err, cap)) return false;
    double u = 0;
    if (!number_of(object, "floor_unlocked", &u)) u = 0;
    // With floor_unlocked 2 the three counts become 12, 12 and 0; with no usable number all three
    // become 0.
    return add_number_if_absent(object, "floor1_banked_cards", u > 0 ? 12 : 0, err, cap) &&
           add_number_if_absent(object, "floor2_banked_cards", u > 1 ? 12 : 0, err, cap) &&
           add_number_if_absent(object, "floor3_banked_cards", u > 2 ? 12 : 0, err, cap);
}

bool game_state_migrate_2_3(cJSON* object, char* err, int32_t cap) {
    if (!migrate_object(object, err, cap)) return false;
    // hints_seen is cleared again by the step from 6 to 7, while screen_shake is not in its lists
    // and keeps its value.
    return add_number_if_absent(object, "hints_seen", 0, err, cap) &&
           add_bool_if_absent(object, "screen_shake", true, err, cap);
}

bool game_state_migrate_3_4(cJSON* object, char* err, int32_t cap) {
    if (!migrate_object(object, err, cap)) return false;
    return add_number_if_absent(object, "seed_base", 0, err, cap) &&
           add_number_if_absent(object, "floor1_runs", 0, err, cap) &&
           add_number_if_absent(object, "floor2_runs", 0, err, cap) &&
           add_number_if_absent(object, "floor3_runs", 0, err, cap);
}

bool game_state_migrate_4_5(cJSON* object, char* err, int32_t cap) {
    if (!migrate_object(object, err, cap)) return false;
    // An existing level of whatever type wins, and the rules below are skipped.
    if (has_member(object, "upgrade_hacking")) return true;
    // An absent or non-number member fails every comparison.
    double c1 = 0, c2 = 0, u = 0;
    bool has_c1 = number_of(object, "floor1_banked_cards", &c1);
    bool has_c2 = number_of(object, "floor2_banked_cards", &c2);
    bool has_u = number_of(object, "floor_unlocked", &u);
    int level = 0;
    // The higher level is tested first, because 9 banked cards would also pass the test for 3.
    // With floor_unlocked 0, a floor1 count of 10 gives level 2 and 5 gives level 1; a floor2
    // count of 4 gives 1 and needs 30 for 2.
    if ((has_u && u >= 1) || (has_c1 && c1 >= 9) || (has_c2 && c2 >= 30)) {
        level = 2;
    } else if ((has_c1 && c1 >= 3) || (has_c2 && c2 >= 4)) {
        level = 1;
    }
    return add_number_if_absent(object, "upgrade_hacking", level, err, cap);
}

bool game_state_migrate_5_6(cJSON* object, char* err, int32_t cap) {
    if (!migrate_object(object, err, cap)) return false;
    double volume = 80;
    const cJSON* legacy = cJSON_GetObjectItemCaseSensitive(object, "volume");
    if (legacy) {
        double v = cJSON_IsNumber(legacy) ? legacy->valuedouble : -1;
        // Only whole numbers from 0 to 100 pass: 55.5, 101, the string "50" and JSON null all fail
        // the step before anything is added. A valid value such as 30 becomes the default for both
        // new volumes, and the old member stays in the object.
        if (!cJSON_IsNumber(legacy) || !std::isfinite(v) || v < 0 || v > 100 || trunc(v) != v) {
            state_json_error(err, cap, "invalid legacy volume");
            return false;
        }
        volume = v;
    }
    return add_number_if_absent(object, "music_volume", volume, err, cap) &&
           add_number_if_absent(object, "sound_volume", volume, err, cap) &&
           add_number_if_absent(object, "language", 0, err, cap);
}

// Unlike the other steps this one overwrites: listed progress members restart at 0 or false, while
// unlisted ones such as music_volume, language and screen_shake are kept.
bool game_state_migrate_6_7(cJSON* object, char* err, int32_t cap) {
    if (!migrate_object(object, err, cap)) return false;
    static const char* const k_numbers[] = {
        "premium",        "premium_total",       "runs",
        "upgrade_strike", "upgrade_life",        "upgrade_capacity",
        "upgrade_beauty", "upgrade_hacking",     "floor_unlocked",
        "floor1_banked_cards", "floor2_banked_cards", "floor3_banked_cards",
        "hints_seen",     "seed_base",           "floor1_runs",
        "floor2_runs",    "floor3_runs",
    };
    static const char* const k_flags[] = {
        "ending_seen", "intro_seen", "floor1_intro_seen", "floor2_intro_seen", "floor3_intro_seen", "howto_seen",
    };
    // Every copy of a member goes (a later duplicate key would otherwise survive the reset),
    // in one pass over the object however many duplicates it holds.
    cJSON* item = object->child;
    while (item) {
        // The next pointer is taken first, because detaching and deleting the item would leave
        // nothing valid to step on from.
        cJSON* next = item->next;
        bool reset = false;
        for (const char* name : k_numbers) reset = reset || (item->string && strcmp(item->string, name) == 0);
        for (const char* name : k_flags) reset = reset || (item->string && strcmp(item->string, name) == 0);
        // Detaching unlinks the item from the object before it is freed, so the object keeps no
        // pointer to freed memory.
        if (reset) cJSON_Delete(cJSON_DetachItemViaPointer(object, item));
        item = next;
    }
    // The adds wait until the walk is over. By then no listed name is left, so a plain add gives
    // one copy of each, even for names the save lacked.
    for (const char* name : k_numbers) {
        if (!cJSON_AddNumberToObject(object, name, 0)) return migrate_fail(err, cap, "cannot reset %s", name);
    }
    for (const char* name : k_flags) {
        if (!cJSON_AddFalseToObject(object, name)) return migrate_fail(err, cap, "cannot reset %s", name);
    }
    return true;
}

bool game_state_migrate_7_8(cJSON* object, char* err, int32_t cap) {
    if (!migrate_object(object, err, cap)) return false;
    // The reset in the previous step does not list these two, so values already in the save
    // survive both steps.
    return add_number_if_absent(object, "outfits_owned", 1, err, cap) &&
           add_number_if_absent(object, "outfit_equipped", 0, err, cap);
}
