// Writes seed documents for fuzz_save_document with the game's own save writers: the current
// JSON and OVGS forms, an older fragment, an orphan, and an enveloped text.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/save/game_save.h"
#include "game/save/game_state.h"
#include "game/save/progress.h"
#include "game/save/text_save.h"

static std::string g_dir;

// Binary mode keeps the bytes exactly as given. fclose is checked too, since buffered data may
// fail to reach the disk only there. A failure ends the program, so callers need not test for it.
static void seed(const char* name, const std::string& text) {
    FILE* f = fopen((g_dir + "/" + name).c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
        fprintf(stderr, "fuzz_save_document_seeds: cannot write %s\n", name);
        exit(1);
    }
}

// Leaves the document with the caller, which lets main print the same one again after each change.
static std::string print(cJSON* document) {
    char* printed = cJSON_PrintUnformatted(document);
    std::string out = printed ? printed : "";
    free(printed);
    return out;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_dir = argv[1];
    game_save_register_fragment(&game_state_fragment);
    game_save_init();
    // Must come before the values below, which it would otherwise wipe. 4294967295 is the largest
    // 32-bit unsigned number.
    game_state_reset();
    g_progress.premium = 1234;
    g_progress.hints_seen = 4294967295u;
    g_progress.floor_unlocked = 2;

    cJSON* document = game_save_build_document(true, nullptr, nullptr);
    seed("current.json", print(document));
    // One document is amended step by step, so order matters: the orphan is still there when the
    // fragment's version is set to 5, and the enveloped text carries both changes.
    cJSON* features = cJSON_GetObjectItemCaseSensitive(document, "features");
    cJSON* orphan = cJSON_AddObjectToObject(features, "dlc");
    cJSON_AddNumberToObject(orphan, "gems", 3);
    cJSON_AddStringToObject(orphan, "name", "\xc3\xa9t\xc3\xa9");
    cJSON_AddNumberToObject(orphan, "v", 2);
    seed("orphan.json", print(document));
    cJSON* game = cJSON_GetObjectItemCaseSensitive(features, "game");
    cJSON_ReplaceItemInObjectCaseSensitive(game, "v", cJSON_CreateNumber(5));
    cJSON_AddNumberToObject(game, "volume", 55);
    seed("older_fragment.json", print(document));
    seed("enveloped.json", "OVSV1:x:" + print(document));
    cJSON_Delete(document);

    static char buffer[16384];
    text_save_writer_t writer;
    text_save_writer_init(&writer, buffer, sizeof buffer);
    if (!game_save_write_text_document(&writer, 1700000000000LL, 7)) return 1;
    seed("current.ovgs", buffer);
    return 0;
}
