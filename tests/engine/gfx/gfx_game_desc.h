#pragma once
// The game's graphics description, shared by the graphics tests and benchmarks so that they
// run against the same table sizes and frame arenas as the game.
#include <cstring>

#include "engine/gfx/anim.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/resource/resource.h"

// As start-up fills it, then as the renderer's hook edits it.
inline ov_gfx_desc_t gfx_game_desc() {
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof(d));
    d.max_shaders = 48;
    d.max_programs = 48;
    d.max_pipelines = 128;
    d.max_buffers = 640;
    d.max_textures = 96;
    d.max_meshes = 320;
    d.max_vertex_arrays = 1024;
    d.max_render_targets = 16;
    d.stream_bytes = 32768;
    d.frame_capacity[0] = 98304;
    d.frame_capacity[1] = 16384;
    d.frame_capacity[2] = 1048576;
    d.game_blocks[0] = "Scene";
    d.frame_capacity[1] += 98304;
    d.frame_capacity[2] += 1026560;
    if (d.max_render_targets < 4) d.max_render_targets = 4;
    return d;
}

// The engine's mesh, texture, shader, skeleton, skin and clip asset handlers registered with the
// resource system, as the game's start-up registers them before any pack is mounted (the game
// pack holds all six kinds; the animation pool is the caller's to size with ov_anim_init).
inline void gfx_register_asset_handlers() {
    ov_asset_handler_t mesh = {}, tex = {}, shd = {};
    mesh.activate = activate_mesh;
    mesh.deactivate = deactivate_mesh;
    tex.activate = activate_texture;
    tex.deactivate = ov_gfx_deactivate_texture;
    shd.activate = ov_gfx_activate_shader;
    shd.deactivate = ov_gfx_deactivate_shader;
    ov_res_register_handler(OV_ASSET_MESH, &mesh);
    ov_res_register_handler(OV_ASSET_TEXTURE, &tex);
    ov_res_register_handler(OV_ASSET_SHADER, &shd);
    ov_anim_register_handlers();
}
