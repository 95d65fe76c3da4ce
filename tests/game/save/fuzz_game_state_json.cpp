// libFuzzer target: the "game" fragment's JSON reader, with and without migrations.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "game/save/game_state.h"

static void load_and_check(const cJSON* object) {
    char err[192];
    progress_t record;
    game_state_init(&record);
    record.premium = 77;
    progress_t before = record;
    if (!game_state_record_from_json(&record, object, err, sizeof err)) {
        if (memcmp(&record, &before, sizeof record) != 0) abort();  // all or nothing
        return;
    }
    if (!game_state_validate(&record, err, sizeof err)) abort();
    // What loaded must write and load back unchanged.
    cJSON* out = game_state_record_to_json(&record);
    progress_t again;
    if (!out || !game_state_record_from_json(&again, out, err, sizeof err)) abort();
    if (memcmp(&again, &record, sizeof record) != 0) abort();
    cJSON_Delete(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
    if (!root) return 0;
    load_and_check(root);
    // The first byte picks a stored version; the steps run on a copy as the loader does.
    int from = size ? 1 + data[0] % GAME_STATE_VERSION : 1;
    cJSON* copy = cJSON_Duplicate(root, 1);
    char err[192];
    bool ok = copy != nullptr;
    for (int v = from; ok && v < GAME_STATE_VERSION; v++) ok = game_state_migrations[v - 1](copy, err, sizeof err);
    if (ok) load_and_check(copy);
    cJSON_Delete(copy);
    cJSON_Delete(root);
    return 0;
}
