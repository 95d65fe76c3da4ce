// Reading a 1 MiB save: the OVGS text converter and the JSON path, each followed by
// loading the "game" fragment. Target: at most 50 ms per read.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_main.h"
#include "game/save/game_save.h"
#include "game/save/game_state.h"
#include "game/save/text_save.h"

static const size_t k_save_size = 1u << 20;

// A document of the game fragment plus extra fragments of nested fields, ~1 MiB.
static std::string make_ovgs_text() {
    std::string text = "OVGS 1\nformat=1\nsave_version=2\nsaved_at=1700000000000\nsave_seq=9\nplaytime_ms=123\n"
                       "app=\"corvessa-app\"\nbuild=\"0\"\n\n[game 8]\n";
    progress_t record;
    game_state_init(&record);
    record.premium = 12345;
    static char fragment[4096];
    text_save_writer_t w;
    text_save_writer_init(&w, fragment, sizeof fragment);
    text_save_write_header(&w);
    game_state_record_write_text(&record, &w);
    text += fragment + 7;  // without its own header line
    char line[160];
    for (int f = 0; text.size() < k_save_size - 200; f++) {
        snprintf(line, sizeof line, "\n[extra_%d 1]\n", f);
        text += line;
        for (int k = 0; k < 64 && text.size() < k_save_size - 200; k++) {
            snprintf(line, sizeof line, "stats.room_%d.best_%d=%d\nlabel_%d=\"name \\u00e9 %d\"\n", k % 8, k, k * 37,
                     k, k);
            text += line;
        }
    }
    return text;
}

static void load_game(cJSON* doc, benchmark::State& state) {
    const cJSON* game = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc, "features"), "game");
    progress_t record;
    char err[192];
    if (!game_state_record_from_json(&record, game, err, sizeof err)) state.SkipWithError(err);
    benchmark::DoNotOptimize(record.premium);
}

static void BM_ReadOvgsSave(benchmark::State& state) {
    std::string text = make_ovgs_text();
    for (auto _ : state) {
        char err[192] = "";
        cJSON* doc = game_save_parse_text(text.c_str(), err, sizeof err);
        if (!doc) {
            state.SkipWithError(err);
            break;
        }
        load_game(doc, state);
        cJSON_Delete(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ReadOvgsSave)->Unit(benchmark::kMillisecond);
static const bench_cpu_budget_t s_budget_1("BM_ReadOvgsSave", 50e-3);

static void BM_ReadJsonSave(benchmark::State& state) {
    std::string ovgs = make_ovgs_text();
    char err[192] = "";
    cJSON* doc = game_save_parse_text(ovgs.c_str(), err, sizeof err);
    char* printed = doc ? cJSON_PrintUnformatted(doc) : nullptr;
    std::string text = printed ? printed : "";
    // Pad with one more fragment of filler so the JSON form is a full 1 MiB as well.
    if (!text.empty() && text.size() < k_save_size) {
        std::string pad = ",\"pad\":{\"v\":1,\"s\":\"" + std::string(k_save_size - text.size() - 32, 'x') + "\"}";
        text.insert(text.find("\"features\":{") + 12, pad.substr(1) + ",");
    }
    free(printed);
    cJSON_Delete(doc);
    for (auto _ : state) {
        cJSON* parsed = game_save_parse_text(text.c_str(), err, sizeof err);
        if (!parsed) {
            state.SkipWithError("json save did not parse");
            break;
        }
        load_game(parsed, state);
        cJSON_Delete(parsed);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ReadJsonSave)->Unit(benchmark::kMillisecond);
static const bench_cpu_budget_t s_budget_2("BM_ReadJsonSave", 50e-3);

// A hostile 1 MiB version-6 fragment: half other keys, then one reset key over and over.
// The economy reset of the migration removes every copy in one pass. Target: well under
// a second (tens of milliseconds).
static void BM_MigrateDuplicateKeys(benchmark::State& state) {
    std::string text = "{\"floor_unlocked\":1";
    while (text.size() < k_save_size / 2) text += ",\"j\":0";
    while (text.size() < k_save_size - 16) text += ",\"premium\":7";
    text += "}";
    cJSON* fragment = cJSON_Parse(text.c_str());
    for (auto _ : state) {
        cJSON* copy = cJSON_Duplicate(fragment, 1);
        char err[192] = "";
        for (int v = 6; v < GAME_STATE_VERSION; v++) {
            if (!game_state_migrations[v - 1](copy, err, sizeof err)) state.SkipWithError(err);
        }
        progress_t record;
        if (!game_state_record_from_json(&record, copy, err, sizeof err)) state.SkipWithError(err);
        benchmark::DoNotOptimize(record.premium);
        cJSON_Delete(copy);
    }
    cJSON_Delete(fragment);
}
BENCHMARK(BM_MigrateDuplicateKeys)->Unit(benchmark::kMillisecond);
static const bench_cpu_budget_t s_budget_3("BM_MigrateDuplicateKeys", 1.0);
