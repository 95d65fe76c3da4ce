// libFuzzer target: the OVGS document converter and the fragment's text reader.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/save/game_save.h"
#include "game/save/game_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char err[192];
    std::string text(reinterpret_cast<const char*>(data), size);
    // As stored (JSON or OVGS), and forced down the OVGS path.
    cJSON_Delete(game_save_parse_text(text.c_str(), err, sizeof err));
    std::string ovgs = "OVGS 1\n" + text;
    cJSON* doc = game_save_parse_text(ovgs.c_str(), err, sizeof err);
    if (doc && !cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(doc, "features"))) abort();
    cJSON_Delete(doc);

    // The raw bytes (zeros included) as the fragment's own lines: all or nothing.
    progress_t record;
    game_state_init(&record);
    record.premium = 77;
    progress_t before = record;
    bool ok = game_state_record_read_text(&record, text.data(), text.size(), err, sizeof err);
    if (ok && !game_state_validate(&record, err, sizeof err)) abort();
    if (!ok && memcmp(&record, &before, sizeof record) != 0) abort();
    return 0;
}
