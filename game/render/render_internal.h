#pragma once
// The renderer's one state record, shared by its set-up, submission and frame files.
#include <cstdint>

#include "game/render/render.h"
#include "game/render/shadow.h"

enum : uint32_t { RENDER_OUTLINES = 4, RENDER_CASCADES_MAX = 4 };

struct render_state_t {
    // Overrides of the scene description's shadow flags; -1 lets the description decide.
    int8_t shadow_override;
    int8_t ground_shadow_override;

    render_program_t programs[RENDER_PROGRAM_COUNT];
    uint8_t depth_prepass_available;
    uint8_t reference_lighting;

    uint32_t surface[RENDER_SURFACE_KINDS];  // [8] is the glass material
    uint32_t bloom[RENDER_SURFACE_KINDS];
    uint32_t actor_bloom;
    uint32_t shadow_static, shadow_skinned, depth_static;
    uint32_t outline[RENDER_OUTLINES];
    uint32_t fx, composite;
    render_skinned_material_t skinned[RENDER_SKINNED_CACHE];
    uint32_t skinned_count;

    uint32_t layout_static, layout_skinned, layout_fx;

    // Runtime targets.
    render_shadow_config_t shadow_config;
    uint32_t shadow_tex, actor_shadow_tex;
    uint32_t shadow_rt, actor_shadow_rt;
    uint32_t shadow_sampler;
    uint32_t shadow_request, actor_shadow_request, lights_request, white_request, bloom_request;
    uint32_t lights_tex, white_tex;
    uint32_t zone_light_tex, zone_light_request, linear_sampler;
    uint8_t atlases_cleared;
    uint32_t bloom_tex[3];
    uint32_t bloom_depth;
    uint32_t bloom_scene_rt, bloom_temp_rt, bloom_blur_rt;
    uint32_t bloom_w, bloom_h;
    uint32_t bloom_good_frames;

    uint16_t quad_mesh;

    // Draw lists.
    render_static_draw_t* statics;
    render_static_draw_t* statics_sorted;  // the sort gathers into this list, then the two swap
    uint32_t static_count;
    render_skinned_draw_t* skinneds;
    render_skinned_draw_t* skinneds_sorted;
    uint32_t skinned_count_frame;
    render_fx_quad_t* fxs;
    uint32_t fx_count;
    render_batch_list_t main_static, main_skinned, actor_bloom_list, outline_scratch;
    render_batch_list_t caster_static[RENDER_CASCADES_MAX], caster_skinned[RENDER_CASCADES_MAX];

    // Settings.
    uint8_t bloom_enabled;
    float rig[3];
    float blob_radius_factor, blob_strength;
    uint8_t timers;

    // Frame.
    uint8_t scene_open;
    alignas(16) uint8_t frame_block[RENDER_FRAME_BLOCK_BYTES];
    alignas(16) uint8_t scene_block[RENDER_SCENE_BLOCK_BYTES];
    alignas(16) uint8_t cascade_block[RENDER_CASCADES_MAX][RENDER_CASCADE_BLOCK_BYTES];
    render_cascades_t cascades;
    float eye[3];
    float view[16];
    float view_proj[16];
    render_planes_t camera_planes;
    uint8_t shadows_on, ground_shadows_on, want_prepass;
    float bloom_strength;
    float ground_level;
    uint32_t palette_texture;
    float viewport[2];
    render_stats_t stats;
};

extern render_state_t g_render;

// Writes a 56-byte static instance of a draw.
void render_write_static_instance(uint8_t* dst, const render_static_draw_t* d);
void render_write_skinned_instance(uint8_t* dst, const render_skinned_draw_t* d);
// Surface kind of a static draw from its key.
inline uint32_t render_key_kind(uint64_t key) { return (uint32_t)((key >> 48) & 0xF); }
inline uint16_t render_key_mesh(uint64_t key) { return (uint16_t)((key >> 32) & 0xFFFF); }
inline uint32_t render_key_index(uint64_t key) { return (uint32_t)(key & 0xFFFFFF); }
