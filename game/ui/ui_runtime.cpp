// UI set-up: contexts over static memory, the two UI programs and four materials, the UI font, the
// atlas and credits requests, and the sprite table every screen draws by number. Programs and
// bindings complete lazily as assets arrive, and again after a GPU context loss.
#include "game/ui/ui_runtime.h"

#include <initializer_list>

#include "engine/core/hash.h"
#include "engine/core/input.h"
#include "engine/core/trap.h"
#include "engine/core/window.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/resource/atlas.h"
#include "engine/resource/pack_format.h"
#include "engine/resource/resource.h"
#include "game/ui/i18n.h"

namespace {

// program is 0 until both shaders have arrived and linked. The shader requests are kept
// afterwards, so the program can be built again.
struct ui_program_t {
    uint32_t vs, fs;  // shader requests
    uint32_t program;
    const char* name;
};

// Handles use 0 for absent. white_bound and font_bound record that the current contexts have been
// given their white sprite and font, so they must be cleared whenever contexts are remade.
struct ui_runtime_t {
    ui_program_t sprite, text;
    uint32_t mat_sprite, mat_text, mat_world_sprite, mat_world_text;
    uint32_t atlas, atlas_screens, credits, font_asset;
    uint32_t font;
    uint8_t white_bound, font_bound;
    ov_ui_context_t* screen;
    ov_ui_context_t* world;
    uint8_t owns_frame_arena;
    uint8_t catalog_installed;
    int32_t language;
    float reserved_x, reserved_y;
    float time_scale;
    uint8_t initialised;
};

// The time scale has to start at 1, since a zeroed one would hold the scaled UI clock still.
ui_runtime_t make_runtime() {
    ui_runtime_t r = {};
    r.time_scale = 1.0f;
    return r;
}
ui_runtime_t s_ui = make_runtime();

// The two contexts and the frame arena live in these buffers for the whole run, so none of them is
// freed at shutdown.
alignas(8) uint8_t s_screen_memory[UI_SCREEN_CONTEXT_BYTES];
alignas(8) uint8_t s_world_memory[UI_WORLD_CONTEXT_BYTES];
alignas(16) uint8_t s_frame_memory[UI_FRAME_ARENA_BYTES];

// A name's position is its sprite number, and its hash is what is looked up in the atlas.
// Reordering entries changes which picture a number draws.
const char* const k_sprite_names[UI_SPRITE_COUNT] = {
    "outfit_office", "outfit_gala", "outfit_assistant", "outfit_lobby", "outfit_peony",
    "panel", "slot_fill", "slot_ring", "dot", "dot_ring",
    "heart_body", "heart_fill", "heart_ring", "heart_dash", "heart_icon",
    "lock", "unlock", "hand", "strong_arm", "fist",
    "door_open", "xmark", "exclaim", "snowflake", "check",
    "play", "question", "sound", "settings_gear", "mouse",
    "eye", "arrows_move", "loop", "guard_cap", "handcuffs",
    "crate", "gate", "shake", "alert", "star",
    "chevrons", "arrow", "lipstick", "lipstick_spent", "handbag",
    "duffel", "coins", "banknotes", "health_cross", "card",
    "card_gold", "vignette", "diamond", "diamond_ring", "heels",
    "corset", "bag_item", "lips", "tape", "lin_pose",
    "portrait_guard", "portrait_dev", "portrait_director", "portrait_guard_locked", "portrait_dev_locked",
    "portrait_director_locked", "tower", "closet_blur", "chair", "fist_lp",
    "wallet",
};

// The atlas is chosen by number range alone, with both ends included, so a sprite added between
// the panel and the vignette must be packed in the main atlas and one outside it in the screens
// atlas.
bool in_main_atlas(int32_t id) { return id >= UI_SPRITE_PANEL && id <= UI_SPRITE_VIGNETTE; }

void request_program(ui_program_t* p, const char* vs, const char* fs, const char* name) {
    p->vs = ov_res_request(ov_hash64(vs), OV_ASSET_SHADER);
    p->fs = ov_res_request(ov_hash64(fs), OV_ASSET_SHADER);
    p->program = 0;
    p->name = name;
}

// Links once both shaders are live; the materials take the program on success.
void link_program(ui_program_t* p, uint32_t mat_a, uint32_t mat_b) {
    // A linked program returns at once, which makes the call cheap enough for every frame.
    if (p->program) return;
    uint32_t vs = ov_res_handle(p->vs), fs = ov_res_handle(p->fs);
    // Shaders still on their way leave the program at 0, and the next frame tries again.
    if (!vs || !fs || !ov_gfx_shader_valid(vs) || !ov_gfx_shader_valid(fs)) return;
    p->program = ov_gfx_create_program(vs, fs, p->name);
    if (!p->program) return;
    ov_material_set_program(mat_a, p->program);
    ov_material_set_program(mat_b, p->program);
}

// Having a program is not enough: the graphics layer must also report it ready, which is asked
// separately here.
bool material_program_ready(uint32_t material) {
    ov_material_t* m = ov_material_get(material);
    return m && m->program && ov_gfx_program_ready(m->program);
}

}  // namespace

ov_atlas_ref_t g_ui_sprites[UI_SPRITE_COUNT];

const char* ui_sprite_name(int32_t id) { return id >= 0 && id < UI_SPRITE_COUNT ? k_sprite_names[id] : ""; }

// Records requests and creates objects without waiting for any asset; ui_ensure_ready finishes the
// work. Materials come before the contexts because each context is handed its own pair.
void ui_init(void) {
    // An arena that already has memory is left as it is, and the ownership flag then stays 0 so
    // that frames do not reset it.
    if (!g_ui_frame_arena.base) {
        ov_arena_init(&g_ui_frame_arena, s_frame_memory, sizeof s_frame_memory);
        s_ui.owns_frame_arena = 1;
    }
    // Applies the stored language again, which on the first run also installs the text catalogue.
    ui_set_language(s_ui.language);

    request_program(&s_ui.sprite, "assets/shaders/sprite.vert", "assets/shaders/sprite.frag", "vess_ui_sprite");
    request_program(&s_ui.text, "assets/shaders/curve_text.vert", "assets/shaders/curve_text.frag", "vess_ui_text");

    // Premultiplied blending: the sprite shader premultiplies straight-alpha pages.
    ov_material_desc_t desc = {};
    desc.src_rgb = 1, desc.dst_rgb = 7, desc.src_alpha = 1, desc.dst_alpha = 7;
    desc.blend = 1;
    desc.name = "vess_ui_sprite";
    s_ui.mat_sprite = ov_material_create(&desc);
    // Copied from the screen description so that both share one blend state. Depth testing is
    // added so that scene geometry can hide world widgets.
    ov_material_desc_t world = desc;
    world.depth_test = 1;
    world.name = "vess_ui_world_sprite";
    s_ui.mat_world_sprite = ov_material_create(&world);
    desc.name = "vess_ui_text";
    s_ui.mat_text = ov_material_create(&desc);
    world.name = "vess_ui_world_text";
    s_ui.mat_world_text = ov_material_create(&world);

    s_ui.atlas = ov_res_request(ov_hash64("vess_ui"), OV_ASSET_ATLAS);
    s_ui.atlas_screens = ov_res_request(ov_hash64("vess_ui_screens"), OV_ASSET_ATLAS);
    s_ui.credits = ov_res_request(ov_hash64("vess_ui/credits"), OV_ASSET_BLOB);
    s_ui.font_asset = ov_res_request(ov_hash64("vess_ui/font"), OV_ASSET_FONT);

    ov_font_desc_t font = {256, 1024};
    s_ui.font = ov_font_create(&font);
    // The font object exists before its data does; the asset request is attached as its source and
    // checked for readiness later.
    if (s_ui.font) ov_font_add_source(s_ui.font, s_ui.font_asset);

    // Uses the same range test as ui_sprite_ready, so a sprite's reference and its readiness refer
    // to the same atlas.
    for (int32_t i = 0; i < UI_SPRITE_COUNT; i++)
        g_ui_sprites[i] = {ov_hash64(k_sprite_names[i]), in_main_atlas(i) ? s_ui.atlas : s_ui.atlas_screens, -1};

    ov_ui_init();
    ov_ui_desc_t sd = {};
    sd.max_elements = 2048;
    sd.popup_z = 1000;
    sd.state_slots = 512;
    sd.state_probe = 16;
    s_ui.screen = ov_ui_context_create(s_screen_memory, sizeof s_screen_memory, &sd);
    OV_CHECK(s_ui.screen, "ui_init: the screen UI context does not fit %u bytes", UI_SCREEN_CONTEXT_BYTES);
    ov_ui_set_sprite_material(s_ui.screen, s_ui.mat_sprite);
    ov_ui_set_text_material(s_ui.screen, s_ui.mat_text);

    // The world context allows twice the screen's elements, 4096 against 2048, but only 64 state
    // slots against 512.
    ov_ui_desc_t wd = {};
    wd.max_elements = 4096;
    wd.world_space = 1;
    wd.popup_z = 1000;
    wd.state_slots = 64;
    wd.state_probe = 8;
    // The size is asked for first so that the message can say how many bytes are needed when the
    // static buffer is too small.
    uint64_t need = ov_ui_context_size(&wd);
    OV_CHECK(need <= UI_WORLD_CONTEXT_BYTES, "ui_init: the world UI context needs %llu bytes, over %u",
               (unsigned long long)need, UI_WORLD_CONTEXT_BYTES);
    s_ui.world = ov_ui_context_create(s_world_memory, sizeof s_world_memory, &wd);
    OV_CHECK(s_ui.world, "ui_init: the world UI context could not be made");
    ov_ui_set_sprite_material(s_ui.world, s_ui.mat_world_sprite);
    ov_ui_set_text_material(s_ui.world, s_ui.mat_world_text);
    // Set last, because ui_ensure_ready takes it as proof that the contexts and materials exist.
    s_ui.initialised = 1;
}

// Contexts go first, since they refer to the font and materials, and programs go after the
// materials that use them. Language, catalogue, time scale and arena ownership stay for a later
// ui_init.
void ui_shutdown(void) {
    if (s_ui.screen) ov_ui_context_destroy(s_ui.screen);
    if (s_ui.world) ov_ui_context_destroy(s_ui.world);
    ov_ui_shutdown();
    if (s_ui.font) ov_font_destroy(s_ui.font);
    for (uint32_t m : {s_ui.mat_sprite, s_ui.mat_text, s_ui.mat_world_sprite, s_ui.mat_world_text})
        if (m) ov_material_destroy(m);
    if (s_ui.sprite.program) ov_gfx_destroy_program(s_ui.sprite.program);
    if (s_ui.text.program) ov_gfx_destroy_program(s_ui.text.program);
    s_ui.screen = s_ui.world = nullptr;
    s_ui.sprite.program = s_ui.text.program = 0;
    s_ui.mat_sprite = s_ui.mat_text = s_ui.mat_world_sprite = s_ui.mat_world_text = 0;
    s_ui.font = 0;
    // A later ui_init makes new contexts, and without this reset they would not be given a white
    // sprite or font.
    s_ui.white_bound = s_ui.font_bound = 0;
    s_ui.initialised = 0;
    ui_frame_reset_state();
    for (ov_atlas_ref_t& r : g_ui_sprites) r = {};
}

// Drops the programs but keeps shader requests, materials and contexts. The next ui_ensure_ready
// links again once the shaders are valid, hands the new programs to the same materials and repeats
// both bindings.
void ui_on_context_lost(void) {
    s_ui.white_bound = s_ui.font_bound = 0;
    if (s_ui.sprite.program) ov_gfx_destroy_program(s_ui.sprite.program);
    if (s_ui.text.program) ov_gfx_destroy_program(s_ui.text.program);
    s_ui.sprite.program = s_ui.text.program = 0;
}

// Called at the start of each frame, it does whatever set-up has become possible and returns true
// once all of it is done. Until then ui_frame_begin_ex opens no frame.
bool ui_ensure_ready(void) {
    OV_CHECK(s_ui.initialised && s_ui.sprite.vs && s_ui.sprite.fs && s_ui.text.vs && s_ui.text.fs,
               "ui_ensure_ready: called before ui_init");
    link_program(&s_ui.sprite, s_ui.mat_sprite, s_ui.mat_world_sprite);
    link_program(&s_ui.text, s_ui.mat_text, s_ui.mat_world_text);
    if (!s_ui.white_bound && ov_res_is_ready(s_ui.atlas)) {
        int32_t white = ov_atlas_find_region(s_ui.atlas, ov_hash64("_white"));
        // A negative index means the region was not found, so the flag stays clear and the UI does
        // not count as ready.
        if (white >= 0) {
            ov_ui_set_white_sprite(s_ui.screen, s_ui.atlas, white);
            ov_ui_set_white_sprite(s_ui.world, s_ui.atlas, white);
            s_ui.white_bound = 1;
        }
    }
    if (!s_ui.font_bound && ov_res_is_ready(s_ui.font_asset)) {
        ov_ui_set_font(s_ui.screen, 0, s_ui.font);
        ov_ui_set_font(s_ui.world, 0, s_ui.font);
        s_ui.font_bound = 1;
    }
    if (!s_ui.white_bound || !s_ui.font_bound) return false;
    // Testing the screen materials is enough, because link_program gives the world materials the
    // same two programs.
    return material_program_ready(s_ui.mat_sprite) && material_program_ready(s_ui.mat_text);
}

// Shows what start-up still waits for: 15 is complete, 3 means the assets are bound but neither
// program is ready, and 7 means only the text program is missing.
uint32_t ui_ready_bits(void) {
    return (s_ui.white_bound ? 1u : 0u) | (s_ui.font_bound ? 2u : 0u) |
           (material_program_ready(s_ui.mat_sprite) ? 4u : 0u) | (material_program_ready(s_ui.mat_text) ? 8u : 0u);
}

// The id is mounted before the pack is loaded under it. The loader reports success as 0, which
// becomes true here.
bool ui_load_screens_pack(const char* path) {
    uint32_t id = ov_hash32("vess/ui_screens");
    ov_res_mount(id, 10);
    return ov_res_load_pack(id, path) == 0;
}

bool ui_screens_atlas_ready(void) { return s_ui.atlas_screens && ov_res_is_ready(s_ui.atlas_screens); }

// Tells whether the sprite's atlas has loaded, not whether that atlas contains the name. Numbers
// outside the table give false.
bool ui_sprite_ready(int32_t sprite) {
    if (sprite < 0 || sprite >= UI_SPRITE_COUNT) return false;
    uint32_t request = in_main_atlas(sprite) ? s_ui.atlas : s_ui.atlas_screens;
    return request && ov_res_is_ready(request);
}

// Gives null until the blob has loaded, and also when it is empty or does not end in a zero byte,
// so a non-null result can be read as a C string. The text belongs to the resource and must not be
// freed.
const char* ui_credits_text(void) {
    if (!s_ui.credits || !ov_res_is_ready(s_ui.credits)) return nullptr;
    uint32_t size = 0;
    const uint8_t* data = ov_res_blob_data(s_ui.credits, &size);
    if (!data || size == 0 || data[size - 1] != 0) return nullptr;
    return (const char*)data;
}

// The safe-area insets keep the zeros set here, so fit_canvas works out margins of 0 from these
// metrics.
void ui_get_window_metrics(ui_window_metrics_t* out) {
    *out = {};
    out->window_width = (float)g_ov_window.width;
    out->window_height = (float)g_ov_window.height;
    out->framebuffer_width = (float)g_ov_window.framebuffer_width;
    out->framebuffer_height = (float)g_ov_window.framebuffer_height;
}

void ui_read_nav_input(ui_nav_input_t* out) {
    out->up = ov_input_key_pressed(OV_KEY_UP) | ov_input_key_pressed(OV_KEY_W);
    out->down = ov_input_key_pressed(OV_KEY_DOWN) | ov_input_key_pressed(OV_KEY_S);
    out->left = ov_input_key_pressed(OV_KEY_LEFT) | ov_input_key_pressed(OV_KEY_A);
    out->right = ov_input_key_pressed(OV_KEY_RIGHT) | ov_input_key_pressed(OV_KEY_D);
    out->accept = ov_input_key_pressed(OV_KEY_ENTER) | ov_input_key_pressed(OV_KEY_E) |
                  ov_input_key_pressed(OV_KEY_SPACE);
    out->back = ov_input_key_pressed(OV_KEY_ESCAPE);
}

// Stored as given, in framebuffer pixels; negative values are raised to 0 and margins taken off
// when the next frame begins.
void ui_set_reserved_insets(float x, float y) {
    s_ui.reserved_x = x;
    s_ui.reserved_y = y;
}
// Takes effect at the next frame begin: a scale of 0.5 turns a dt of 0.016 into a UI step of
// 0.008.
void ui_set_time_scale(float scale) { s_ui.time_scale = scale; }
float ui_time_scale(void) { return s_ui.time_scale; }
void ui_reserved_insets(float* x, float* y) {
    *x = s_ui.reserved_x;
    *y = s_ui.reserved_y;
}
uint8_t ui_owns_frame_arena(void) { return s_ui.owns_frame_arena; }

ov_ui_context_t* ui_screen_context(void) { return s_ui.screen; }
ov_ui_context_t* ui_world_context(void) { return s_ui.world; }
// Follows the flag that ui_world_pass sets around each widget callback, so shared drawing code can
// run in either context.
ov_ui_context_t* ui_current_context(void) { return g_ui_frame.in_world_widget ? s_ui.world : s_ui.screen; }
uint32_t ui_font(void) { return s_ui.font; }

// May be called before ui_init, which then keeps the choice. The catalogue is installed once,
// before the first language is set.
void ui_set_language(int32_t language) {
    if (!s_ui.catalog_installed) {
        i18n_init();
        s_ui.catalog_installed = 1;
    }
    // Any value other than 1 becomes 0, so 2 or -1 selects language 0.
    s_ui.language = language == 1 ? 1 : 0;
    i18n_set_language(s_ui.language);
}
int32_t ui_language(void) { return s_ui.language; }
