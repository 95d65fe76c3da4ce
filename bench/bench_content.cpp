// Loading the built game pack as the game does: mount, read the file, parse, request every asset
// and activate each through the engine's handlers (meshes, textures, shaders, animation, atlases,
// fonts) on a real GL context, until all are ready.
// Needs a display: run under xvfb-run. OV_BINARY_DIR names another build than the benchmark's own.
// A pack that is missing, damaged or never finishes stops the benchmark with an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/core/window.h"
#include "engine/gfx/anim.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "tests/engine/gfx/gfx_game_desc.h"

namespace {

GLFWwindow* g_window = nullptr;

bool gl_context(void) {
    if (g_window) return true;
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    g_window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
    if (!g_window) return false;
    glfwMakeContextCurrent(g_window);
    g_ov_window.framebuffer_width = 64;
    g_ov_window.framebuffer_height = 64;
    return true;
}

// Resource updates a load may take before it counts as stuck (a full load needs a few thousand).
const int kMaxUpdates = 1000000;

// One load from mount to every asset ready; returns the number of ready assets, or -1.
int load_game_pack(const std::string& path) {
    const uint32_t id = ov_hash32("vess/game");
    ov_res_mount(id, 10);
    if (ov_res_load_pack_file(id, path.c_str()) != 0) return -1;
    for (int i = 0; ov_res_pack_state(id) != OV_PACK_PARSED; i++) {
        if (ov_res_pack_state(id) == OV_PACK_FAILED || i == kMaxUpdates) return -1;
        ov_res_update();
    }
    std::vector<uint32_t> requests;
    for (uint16_t i = 0; i < ov_res_asset_count(); i++) {
        ov_res_asset_info_t info;
        ov_res_asset_info(i, &info);
        requests.push_back(ov_res_request(info.name_hash, info.type));
    }
    int ready = 0;
    for (int i = 0; ready < (int)requests.size(); i++) {
        if (i == kMaxUpdates) return -1;
        ov_res_update();
        ready = 0;
        for (uint32_t r : requests) ready += ov_res_is_ready(r);
    }
    return ready;
}

void BM_GamePackMountToAllReady(benchmark::State& state) {
    if (!gl_context()) {
        state.SkipWithError("no GL context (run under xvfb-run)");
        return;
    }
    const char* bin = getenv("OV_BINARY_DIR");
    const std::string path = std::string(bin ? bin : OV_BUILD_DIR) + "/bin/assets/game.ovpack";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("game pack not found: " + path).c_str());
        return;
    }
    ov_log_set_min_level(3);
    int assets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
        ov_file_init();
        ov_res_init(nullptr);
        ov_anim_init(512);
        gfx_register_asset_handlers();
        ov_atlas_init();
        ov_font_pool_desc_t fp = {4};
        ov_font_init(&fp);
        state.ResumeTiming();
        assets = load_game_pack(path);
        state.PauseTiming();
        ov_res_unmount(ov_hash32("vess/game"));
        ov_res_update();
        ov_anim_shutdown();
        ov_font_shutdown();
        ov_atlas_shutdown();
        ov_res_shutdown();
        ov_file_shutdown();
        ov_gfx_shutdown();
        state.ResumeTiming();
        if (assets < 0) {
            state.SkipWithError(("game pack failed to load: " + path).c_str());
            break;
        }
    }
    state.counters["assets"] = assets;
}
BENCHMARK(BM_GamePackMountToAllReady)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
