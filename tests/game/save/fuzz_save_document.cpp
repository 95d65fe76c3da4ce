// libFuzzer target: a stored save text at document level (JSON or OVGS): parse, newer test,
// document check, fragment load with migrations and orphans; what loaded is written back,
// and that text must load again and write back byte for byte the same; so must an import
// exported and imported again.
#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/log.h"
#include "game/save/game_save.h"
#include "game/save/game_state.h"

static int64_t fuzz_clock(void) { return 1700000000000LL; }

// Storage that refuses every file operation at once: imports may try to keep copies, and the
// fuzzer must neither touch the disk nor wait for it.
static FILE* fuzz_open(const char*, const char*) {
    errno = EIO;
    return nullptr;
}
static size_t fuzz_move(const void*, size_t, FILE*) { return 0; }
static size_t fuzz_read(void*, size_t, FILE*) { return 0; }
static int fuzz_file(FILE*) { return -1; }
static int fuzz_path(const char*) {
    errno = EIO;
    return -1;
}
static int fuzz_rename(const char*, const char*) {
    errno = EIO;
    return -1;
}
static int fuzz_lock(int) {
    errno = EIO;
    return -1;
}
static const game_storage_io_t k_no_files = {fuzz_open,   fuzz_read, fuzz_move, fuzz_file, fuzz_file, fuzz_file,
                                             fuzz_rename, fuzz_path, fuzz_path, fuzz_path, fuzz_lock};

// The same through import and export, where orphans keep their own text.
static void fuzz_import_export(const char* text) {
    if (!game_save_import(text, nullptr, 0)) return;
    char* first = game_save_export(nullptr, 0);
    char reason[192] = "";
    if (!first || !game_save_import(first, reason, sizeof reason)) {
        fprintf(stderr, "the export does not import (%s):\n%s\n", reason, first ? first : "(none)");
        abort();
    }
    char* second = game_save_export(nullptr, 0);
    if (!second || strcmp(first, second) != 0) {
        fprintf(stderr, "exported:\n%s\nimported and exported again:\n%s\n", first, second ? second : "(none)");
        abort();
    }
    free(first);
    free(second);
}

// Loads a text as the boot does, without files; the written-back text, or an empty one when
// the text is no usable save.
static std::string fuzz_load_and_write_back(const char* text) {
    cJSON* document = game_save_parse_text(text, nullptr, 0);
    std::string out;
    cJSON* staged = nullptr;
    bool migrated = false;
    if (cJSON_IsObject(document) && !game_save_is_newer(document) &&
        game_save_check_document(document, &staged, &migrated, nullptr, 0)) {
        game_save_needs_fragment_migration(staged);
        game_save_load_fragments(staged, nullptr);
        cJSON* written = game_save_build_document(false, nullptr, nullptr);
        char* printed = written ? cJSON_PrintUnformatted(written) : nullptr;
        if (!printed) abort();
        out = printed;
        free(printed);
        cJSON_Delete(written);
    }
    cJSON_Delete(staged);
    cJSON_Delete(document);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        initialised = true;
        ov_log_set_min_level(3);
        game_save_register_fragment(&game_state_fragment);
        game_save_set_clocks(fuzz_clock, fuzz_clock);
        game_storage_native_set_io(&k_no_files);
        game_save_init();
    }
    if (memchr(data, 0, size)) return 0;  // storage refuses such a file before any parse
    std::string text(reinterpret_cast<const char*>(data), size);
    fuzz_import_export(text.c_str());
    std::string first = fuzz_load_and_write_back(text.c_str());
    if (first.empty()) return 0;
    std::string second = fuzz_load_and_write_back(first.c_str());
    if (second != first) {
        fprintf(stderr, "written back:\n%s\nreloaded and written back:\n%s\n", first.c_str(), second.c_str());
        abort();
    }
    game_save_free_orphans();
    return 0;
}
