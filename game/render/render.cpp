// Renderer set-up: asset handlers, programs, materials, instance layouts, runtime targets,
// the unit quad, lazy program links, the skinned material cache, restore and shutdown.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/trap.h"
#include "engine/gfx/anim.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/postfx.h"
#include "engine/gfx/skin.h"
#include "engine/resource/resource.h"
#include "game/render/anim_models.h"
#include "game/render/levelmesh.h"
#include "game/render/lighttex.h"
#include "game/render/meshtable.h"
#include "game/render/render_internal.h"
#include "game/render/switches.h"

// Builds the state that the passes draw from and keeps it all in g_render. render_init registers
// the asset handlers, creates the runtime textures, then the materials that bind those textures by
// request, and leaves the materials without programs. render_link_programs is meant to be called
// repeatedly: it links a row once both its shaders have arrived and hands the program to the
// materials of that row. Skinned materials are made on demand and cached until shutdown.
// render_restore rebuilds textures, targets and the quad but keeps materials, requests and draw
// lists, so programs come back through the same lazy linking.
render_state_t g_render;

namespace {

enum : uint8_t { BLEND_ZERO = 0, BLEND_ONE = 1, BLEND_ONE_MINUS_SRC_ALPHA = 7 };
enum : uint8_t { DEPTH_LEQUAL = 1 };
enum : uint8_t { CULL_NONE = 0, CULL_BACK = 1, CULL_FRONT = 2 };

// The position of a row in the table is its RENDER_PROG_ number; render_init turns the paths into
// resource requests and keeps the name for linking.
struct program_row_t {
    const char* vs;
    const char* fs;
    const char* name;
    const char* fs_reference;  // null: the reference shading uses fs too
};

// The order must match the RENDER_PROG_ constants, because assign_program picks the materials by
// row number. A row moved here without its constant would put its program on the wrong materials.
const program_row_t k_programs[RENDER_PROGRAM_COUNT] = {
    {"assets/shaders/lit_static.vert", "assets/shaders/lit_static.frag", "render_lit_static",
     "assets/shaders/lit_reference.frag"},
    {"assets/shaders/lit_skinned.vert", "assets/shaders/lit.frag", "render_lit_skinned", "assets/shaders/lit_reference.frag"},
    {"assets/shaders/lit_skinned.vert", "assets/shaders/lit_tex.frag", "render_lit_skinned_tex",
     "assets/shaders/lit_tex_reference.frag"},
    {"assets/shaders/shadow_static.vert", "assets/shaders/shadow.frag", "render_shadow_static", nullptr},
    {"assets/shaders/shadow_skinned.vert", "assets/shaders/shadow.frag", "render_shadow_skinned", nullptr},
    {"assets/shaders/fx.vert", "assets/shaders/fx.frag", "render_fx", nullptr},
    {"assets/shaders/lit_static.vert", "assets/shaders/bloom.frag", "render_bloom_static", nullptr},
    {"assets/shaders/lit_skinned.vert", "assets/shaders/bloom.frag", "render_bloom_skinned", nullptr},
    {"assets/shaders/composite.vert", "assets/shaders/composite.frag", "render_composite", nullptr},
    {"assets/shaders/depth_static.vert", "assets/shaders/shadow.frag", "render_depth_static", nullptr},
    {"assets/shaders/outline_static.vert", "assets/shaders/outline.frag", "render_outline_static", nullptr},
    {"assets/shaders/outline_skinned.vert", "assets/shaders/outline.frag", "render_outline_skinned", nullptr},
};

// The depth program links before the bloom rows so that the prepass comes as early as it can.
const uint32_t k_link_order[RENDER_PROGRAM_COUNT] = {0, 1, 2, 3, 4, 5, 9, 6, 7, 8, 10, 11};

// One row per surface kind, copied into floats 1 to 3 of that kind's uniforms. A new kind needs a
// row here and a larger RENDER_SURFACE_KINDS.
const float k_surface_triples[RENDER_SURFACE_KINDS][3] = {
    {0, 0, 0.08f}, {1, 0, 0},   {0, 0, 0.05f},       {0.5f, 0, 0.08f}, {0.3f, 0, 0},  {0.4f, 0, 0.4f},
    {0, 3.2f, 0},  {0.3f, 0.35f, 0.3f}, {0, 0, 1},   {1, 0, 0.1f},     {0, 1, 0},
};

// Indexed by render_surface_params_t::kind. The three numbers do not land side by side:
// render_skinned_material puts them in floats 1, 3 and 7 of the uniforms.
const float k_skinned_triples[5][3] = {{0, 0, 0.12f}, {0, 0, 0}, {0, 0, 0.12f}, {0.3f, 0, 0}, {0, 0.45f, 0}};

// Both outline arrays are uploaded whole as a 16-byte uniform block, so they must stay four floats
// long.
const float k_outline_dark[4] = {0.16f, 0.075f, 0.035f, 6.0f};
const float k_outline_gold[4] = {1.0f, 0.82f, 0.32f, 3.5f};

const char k_runtime_pack[] = "render/runtime";

// The mount in render_init and the later registrations must agree on this id, so both derive it
// from the same string.
uint32_t runtime_pack_id() { return ov_hash32(k_runtime_pack); }

// Type 2 is the texture type registered in render_init. The request goes by name, so it can be
// made before the texture exists, as is done for the bloom result.
uint32_t texture_request(const char* name) { return ov_res_request(ov_hash64(name), 2); }

// The three shadow bindings of the lit materials; fx leaves the actor atlas out. Level surfaces
// and fx also read the baked zone blend (character parts have no binding left for it).
uint8_t shadow_bindings(ov_material_texture_desc_t* t, bool with_actor, bool zone_light = false) {
    // Entries are written from slot 0, so this must run before a caller appends its own binding at
    // texture_count. Level surfaces get 4 bindings, character parts and fx 3. The requests and
    // samplers are read from g_render here, so render_create_targets has to have run.
    uint8_t n = 0;
    t[n++] = {"u_shadow_map", g_render.shadow_request, g_render.shadow_sampler};
    if (with_actor) t[n++] = {"u_actor_shadow_map", g_render.actor_shadow_request, g_render.shadow_sampler};
    t[n++] = {"u_lights", g_render.lights_request, 0};
    if (zone_light) t[n++] = {"u_zone_light", g_render.zone_light_request, g_render.linear_sampler};
    return n;
}

// Clearing the description first means that whatever a caller does not set stays zero: no
// blending, no textures, no uniforms.
ov_material_desc_t material_desc(const char* name, uint8_t depth_test, uint8_t depth_write, uint32_t cull) {
    ov_material_desc_t d;
    std::memset(&d, 0, sizeof d);
    d.name = name;
    d.depth_test = depth_test;
    d.depth_write = depth_write;
    d.cull = cull;
    return d;
}

// The source colour is taken as already multiplied by its alpha: result = source + destination *
// (1 - alpha). A source of 0.3 with alpha 0.5 over 0.8 gives 0.3 + 0.4 = 0.7, and alpha 0 turns
// the draw into a pure addition.
void premultiplied(ov_material_desc_t* d) {
    d->blend = 1;
    d->src_rgb = d->src_alpha = BLEND_ONE;
    d->dst_rgb = d->dst_alpha = BLEND_ONE_MINUS_SRC_ALPHA;
}

// A zero handle is caught here by name, so the callers store the result without testing it.
uint32_t create_material(const ov_material_desc_t* d) {
    uint32_t m = ov_material_create(d);
    OV_CHECK(m, "render_init: material \"%s\" could not be created", d->name);
    return m;
}

// The kind goes first as a float, since the surface materials share one program and differ by
// their uniforms. Kind 3 gives {3, 0.5, 0, 0.08, 1, 1, 1, 0}. The kind indexes the table unchecked
// and must be below RENDER_SURFACE_KINDS.
void surface_uniforms(float out[8], uint32_t kind) {
    const float u[8] = {(float)kind, k_surface_triples[kind][0], k_surface_triples[kind][1],
                        k_surface_triples[kind][2], 1.0f, 1.0f, 1.0f, 0.0f};
    std::memcpy(out, u, sizeof u);
}

uint32_t create_surface(uint32_t kind) {
    float u[8];
    surface_uniforms(u, kind);
    ov_material_desc_t d = material_desc("render_surface", 1, 1, CULL_BACK);
    d.texture_count = shadow_bindings(d.textures, true, true);
    d.uniforms = u;
    d.uniform_size = 32;
    // The opaque pass redraws the prepass's own depths, so equal must pass.
    d.depth_compare = DEPTH_LEQUAL;
    return create_material(&d);
}

// Uses the same uniforms as the lit surface of that kind but binds no textures, so the bloom pass
// can tell kinds apart without reading shadows or lights.
uint32_t create_bloom(uint32_t kind) {
    float u[8];
    surface_uniforms(u, kind);
    ov_material_desc_t d = material_desc("render_bloom", 1, 1, CULL_BACK);
    d.uniforms = u;
    d.uniform_size = 32;
    return create_material(&d);
}

// The leading 8 is RENDER_SURFACE_GLASS written as a float, and the next three repeat that row of
// k_surface_triples; the last float is 1 where the opaque kinds have 0. Glass tests depth but does
// not write it, so it leaves what lies behind it open to later draws, and it shows both faces.
uint32_t create_glass() {
    const float u[8] = {8.0f, 0, 0, 1, 1, 1, 1, 1};
    ov_material_desc_t d = material_desc("render_glass", 1, 0, CULL_NONE);
    d.texture_count = shadow_bindings(d.textures, true, true);
    d.uniforms = u;
    d.uniform_size = 32;
    d.depth_compare = DEPTH_LEQUAL;
    premultiplied(&d);
    return create_material(&d);
}

// Front faces are culled, so what shows is the back faces that the depth test does not hide. Depth
// is not written, which keeps the outline from blocking later draws.
uint32_t create_outline(const float colour[4]) {
    ov_material_desc_t d = material_desc("render_outline", 1, 0, CULL_FRONT);
    d.uniforms = colour;
    d.uniform_size = 16;
    return create_material(&d);
}

// The 56- and 68-byte layouts are the engine's plain and skinned instance layouts plus one
// vector of bytes (emission, outline, glow, flag) at location 14.
void create_layouts() {
    ov_gfx_vertex_layout_desc_t st = {};
    // Locations 8 to 10 hold the three rows of the instance transform at offsets 0, 16 and 32,
    // which fills the first 48 bytes of both the static and the skinned instance.
    for (uint16_t r = 0; r < 3; r++) st.attrs[st.count++] = {8u + r, OV_GFX_ATTR_F32, 4, 0, (uint16_t)(16 * r)};
    // The copy must be taken here, while st holds just the shared transform rows. Taken later, it
    // would carry the static tint and byte vector at offsets where the skinned layout keeps its
    // palette data.
    ov_gfx_vertex_layout_desc_t sk = st;
    // After the 48 bytes of rows come the tint and the byte vector, 4 bytes each: 48 + 4 + 4 = 56,
    // the static stride.
    st.attrs[st.count++] = {11, OV_GFX_ATTR_U8, 4, 1, 48};
    st.attrs[st.count++] = {14, OV_GFX_ATTR_U8, 4, 1, 52};
    st.stride = RENDER_STATIC_STRIDE;
    st.name = "render_static_instance";
    // Four 16-bit palette numbers take 8 bytes, then one float, the tint and the byte vector take
    // 4 each: 48 + 8 + 4 + 4 + 4 = 68, the skinned stride.
    sk.attrs[sk.count++] = {12, OV_GFX_ATTR_U16, 4, 0, 48};
    sk.attrs[sk.count++] = {13, OV_GFX_ATTR_F32, 1, 0, 56};
    sk.attrs[sk.count++] = {11, OV_GFX_ATTR_U8, 4, 1, 60};
    sk.attrs[sk.count++] = {14, OV_GFX_ATTR_U8, 4, 1, 64};
    sk.stride = RENDER_SKINNED_STRIDE;
    sk.name = "render_skinned_instance";
    ov_gfx_vertex_layout_desc_t fx = {};
    // Two float vectors fill bytes 0 to 31, the colour sits at 32 and this single float at 36,
    // which gives the stride of 40. The offsets, not the order of these lines, place the data.
    fx.attrs[fx.count++] = {10, OV_GFX_ATTR_F32, 1, 0, 36};
    fx.attrs[fx.count++] = {8, OV_GFX_ATTR_F32, 4, 0, 0};
    fx.attrs[fx.count++] = {9, OV_GFX_ATTR_F32, 4, 0, 16};
    fx.attrs[fx.count++] = {11, OV_GFX_ATTR_U8, 4, 1, 32};
    fx.stride = RENDER_FX_STRIDE;
    fx.name = "render_fx_instance";
    g_render.layout_static = ov_gfx_create_vertex_layout(&st);
    g_render.layout_skinned = ov_gfx_create_vertex_layout(&sk);
    g_render.layout_fx = ov_gfx_create_vertex_layout(&fx);
}

// These helpers copy bytes instead of casting the pointer, so the target needs no alignment; the
// values land in the machine's own byte order.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void putf(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// The quad goes through mesh registration like other mesh data, so the draw code can refer to it
// by a mesh id.
uint16_t create_quad() {
    uint8_t blob[RENDER_QUAD_BLOB_BYTES];
    render_quad_blob(blob);
    return render_register_mesh_blob(blob, sizeof blob, 0);
}

// Id 0 stands for no quad, so a second call does nothing.
void release_quad() {
    if (g_render.quad_mesh) render_release_mesh(g_render.quad_mesh);
    g_render.quad_mesh = 0;
}

// A texture that could not be created is not registered, yet its request is still returned, so the
// material set-up can go on. Materials bind the request, not the handle: render_restore registers
// new textures under the same names and does not rebuild the materials.
uint32_t register_texture(const char* name, uint32_t texture) {
    const uint64_t hash = ov_hash64(name);
    if (texture) ov_res_register(runtime_pack_id(), hash, 2, texture);
    return texture_request(name);
}

void destroy_atlases_and_textures() {
    // The render targets go before the textures attached to them. Each handle is zeroed
    // afterwards, so a repeated call finds nothing to destroy.
    const uint32_t rts[2] = {g_render.shadow_rt, g_render.actor_shadow_rt};
    for (uint32_t rt : rts)
        if (rt) ov_gfx_destroy_render_target(rt);
    const uint32_t texs[5] = {g_render.shadow_tex, g_render.actor_shadow_tex, g_render.lights_tex, g_render.white_tex,
                              g_render.zone_light_tex};
    for (uint32_t t : texs)
        if (t) destroy_texture(t);
    g_render.shadow_rt = g_render.actor_shadow_rt = 0;
    g_render.shadow_tex = g_render.actor_shadow_tex = g_render.lights_tex = g_render.white_tex = 0;
    g_render.zone_light_tex = 0;
}

// Empty slots (handle 0) are skipped.
void set_program_on(const uint32_t* materials, uint32_t count, uint32_t program) {
    for (uint32_t i = 0; i < count; i++)
        if (materials[i]) ov_material_set_program(materials[i], program);
}

// Hands a freshly linked program to the materials that already exist for its row. Skinned
// materials created later fetch the program themselves in render_skinned_material, so both orders
// of arrival work.
void assign_program(uint32_t row, uint32_t program) {
    render_state_t& s = g_render;
    switch (row) {
        case RENDER_PROG_LIT_STATIC: set_program_on(s.surface, RENDER_SURFACE_KINDS, program); break;
        case RENDER_PROG_LIT_SKINNED:
        case RENDER_PROG_LIT_SKINNED_TEX:
            // The two skinned rows share one cache. The flag is stored as exactly 0 or 1, so
            // comparing it with the row test gives untextured entries to the plain program and
            // textured ones to the other.
            for (uint32_t i = 0; i < s.skinned_count; i++)
                if (s.skinned[i].textured == (row == RENDER_PROG_LIT_SKINNED_TEX))
                    ov_material_set_program(s.skinned[i].material, program);
            break;
        case RENDER_PROG_SHADOW_STATIC: set_program_on(&s.shadow_static, 1, program); break;
        case RENDER_PROG_SHADOW_SKINNED: set_program_on(&s.shadow_skinned, 1, program); break;
        case RENDER_PROG_FX: set_program_on(&s.fx, 1, program); break;
        case RENDER_PROG_DEPTH_STATIC:
            set_program_on(&s.depth_static, 1, program);
            // The prepass counts as available from the moment its program is linked;
            // render_destroy_programs takes the flag back.
            s.depth_prepass_available = 1;
            break;
        case RENDER_PROG_BLOOM_STATIC: set_program_on(s.bloom, RENDER_SURFACE_KINDS, program); break;
        case RENDER_PROG_BLOOM_SKINNED: set_program_on(&s.actor_bloom, 1, program); break;
        case RENDER_PROG_COMPOSITE: set_program_on(&s.composite, 1, program); break;
        // Slots 0 and 1 are the static outlines and slots 2 and 3 the skinned ones, in the order
        // render_init creates them.
        case RENDER_PROG_OUTLINE_STATIC: set_program_on(s.outline, 2, program); break;
        case RENDER_PROG_OUTLINE_SKINNED: set_program_on(s.outline + 2, 2, program); break;
        default: break;
    }
}

}  // namespace

void render_quad_blob(uint8_t out[RENDER_QUAD_BLOB_BYTES]) {
    // Bytes 8 to 11 and the upper bytes of the small fields are not written below and rely on this
    // clear.
    std::memset(out, 0, RENDER_QUAD_BLOB_BYTES);
    std::memcpy(out, "MESH", 4);
    put16(out + 4, 5);
    out[6] = 1;  // one stream
    out[7] = 1;  // 16-bit indices
    // Four vertices and six indices, followed by their sizes in bytes: 4 * 12 = 48 and 6 * 2 = 12.
    // These must change together with the arrays below.
    put32(out + 12, 4);
    put32(out + 16, 6);
    put32(out + 20, 48);
    put32(out + 24, 12);
    const float bmin[3] = {-0.5f, -0.5f, 0}, bmax[3] = {0.5f, 0.5f, 0};
    // The minimum corner fills bytes 28 to 39 and the maximum corner bytes 40 to 51, right up to
    // the stream entry at 52.
    for (int i = 0; i < 3; i++) {
        putf(out + 28 + 4 * i, bmin[i]);
        putf(out + 40 + 4 * i, bmax[i]);
    }
    const uint8_t stream[4] = {5, 3, 0, 0};  // float x3 at location 0
    std::memcpy(out + 52, stream, 4);
    const float v[12] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
    // The vertices take bytes 56 to 103 and the indices 104 to 115, which ends exactly at
    // RENDER_QUAD_BLOB_BYTES (116).
    std::memcpy(out + 56, v, sizeof v);
    // Two triangles sharing the diagonal from corner 0 to corner 2, both counter-clockwise when
    // seen from +z.
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(out + 104, idx, sizeof idx);
}

// Adjusts a description that the caller has already filled. The frame capacities are added to the
// caller's own, so a second call on the same description would add them twice.
void render_configure_gfx(ov_gfx_desc_t* desc) {
    OV_CHECK(desc, "render_configure_gfx: null description");
    desc->game_blocks[0] = "Scene";
    desc->frame_capacity[1] += 98304;
    desc->frame_capacity[2] += 1026560;
    if (desc->max_render_targets < 4) desc->max_render_targets = 4;
}

void render_init(void) {
    render_state_t& s = g_render;
    // Everything not set below starts at zero. Running this again without render_shutdown in
    // between would drop the draw lists and handles still held.
    std::memset(&s, 0, sizeof s);
    s.shadow_override = -1;
    s.ground_shadow_override = -1;

    // The handlers must be in place before the requests further down. The type numbers 2, 1 and 3
    // for texture, mesh and shader are the ones used in the request and register calls here.
    // Meshes also get a callback for when they are loaded.
    ov_asset_handler_t tex = {activate_texture, ov_gfx_deactivate_texture, nullptr, nullptr, nullptr, 0};
    ov_asset_handler_t mesh = {activate_mesh, deactivate_mesh, nullptr, nullptr, render_on_mesh_loaded, 0};
    ov_asset_handler_t shader = {ov_gfx_activate_shader, ov_gfx_deactivate_shader, nullptr, nullptr, nullptr, 0};
    ov_res_register_handler(2, &tex);
    ov_res_register_handler(1, &mesh);
    ov_res_register_handler(3, &shader);
    ov_anim_init(320);
    ov_anim_register_handlers();

    ov_skin_init_layouts();
    ov_skin_palette_desc_t pal = {0, 12};
    ov_skin_init(&pal);
    create_layouts();

    // The requests are made once and kept through render_restore; the shaders may arrive at a
    // later time. A row without a reference shader keeps 0 there, which render_link_programs reads
    // as "use the ordinary one".
    for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++) {
        s.programs[r].vs_request = ov_res_request(ov_hash64(k_programs[r].vs), 3);
        s.programs[r].fs_request = ov_res_request(ov_hash64(k_programs[r].fs), 3);
        s.programs[r].fs_reference_request =
            k_programs[r].fs_reference ? ov_res_request(ov_hash64(k_programs[r].fs_reference), 3) : 0;
        s.programs[r].name = k_programs[r].name;
    }

    // The runtime pack has to be mounted before render_create_targets registers textures in it,
    // and the light data is reset before the same call passes it to the light texture.
    ov_res_mount_virtual(runtime_pack_id(), 0);
    render_switches_reset();
    render_lighttex_reset();
    // Must come before the materials: shadow_bindings copies the requests and samplers that this
    // call fills in.
    render_create_targets();

    for (uint32_t k = 0; k < RENDER_SURFACE_KINDS; k++) {
        s.surface[k] = create_surface(k);
        s.bloom[k] = create_bloom(k);
    }
    {
        // Level surfaces use 0 to 10 as their first float and skinned parts 11 or 12, so this
        // marks a character. One bloom material with a neutral white tint serves the skinned bloom
        // row.
        const float u[8] = {11.0f, 0, 0, 0, 1, 1, 1, 0};
        ov_material_desc_t d = material_desc("render_bloom_actor", 1, 1, CULL_BACK);
        d.uniforms = u;
        d.uniform_size = 32;
        s.actor_bloom = create_material(&d);
    }
    // The loop above made an opaque material for the glass kind as well; it is swapped for the
    // blended one. The bloom material of that kind stays as created.
    ov_material_destroy(s.surface[RENDER_SURFACE_GLASS]);
    s.surface[RENDER_SURFACE_GLASS] = create_glass();
    {
        // Casters draw only their faces toward the sun: the nearest depth along a light ray lies on
        // such a face for closed meshes, so the atlases hold the same depths from half the triangles
        // (a software rasterizer sets up and bins every triangle it is given).
        ov_material_desc_t d = material_desc("render_shadow_static", 1, 1, CULL_BACK);
        s.shadow_static = create_material(&d);
        d.name = "render_shadow_skinned";
        s.shadow_skinned = create_material(&d);
        d = material_desc("render_depth_static", 1, 1, CULL_BACK);
        s.depth_static = create_material(&d);
    }
    // Dark then gold for static meshes, then the same pair for skinned ones. assign_program relies
    // on this grouping by two.
    s.outline[0] = create_outline(k_outline_dark);
    s.outline[1] = create_outline(k_outline_gold);
    s.outline[2] = create_outline(k_outline_dark);
    s.outline[3] = create_outline(k_outline_gold);
    {
        // Fx quads are tested against depth but do not write it, so overlapping quads do not cut
        // holes in one another, and both sides are visible.
        ov_material_desc_t d = material_desc("render_fx", 1, 0, CULL_NONE);
        d.texture_count = shadow_bindings(d.textures, false, true);
        premultiplied(&d);
        s.fx = create_material(&d);
    }

    // The lists are allocated once at their full size. The static and skinned lists have a second
    // buffer of equal size for the sorted copy; fx has a single one.
    s.statics = (render_static_draw_t*)std::calloc(RENDER_MAX_STATIC, sizeof(render_static_draw_t));
    s.statics_sorted = (render_static_draw_t*)std::calloc(RENDER_MAX_STATIC, sizeof(render_static_draw_t));
    s.skinneds = (render_skinned_draw_t*)std::calloc(RENDER_MAX_SKINNED, sizeof(render_skinned_draw_t));
    s.skinneds_sorted = (render_skinned_draw_t*)std::calloc(RENDER_MAX_SKINNED, sizeof(render_skinned_draw_t));
    s.fxs = (render_fx_quad_t*)std::calloc(RENDER_MAX_FX, sizeof(render_fx_quad_t));
    OV_CHECK(s.statics && s.statics_sorted && s.skinneds && s.skinneds_sorted && s.fxs,
             "render_init: draw lists could not be allocated");

    s.quad_mesh = create_quad();

    {
        const float u[4] = {0.85f, 0, 0, 0};
        ov_material_desc_t d = material_desc("render_composite", 0, 0, CULL_NONE);
        // The bloom texture does not exist yet; it is bound by request, and
        // render_ensure_bloom_targets registers the texture behind that name.
        d.textures[0] = {"u_bloom", s.bloom_request, 0};
        d.texture_count = 1;
        d.uniforms = u;
        d.uniform_size = 16;
        // Adds the bloom colour to the picture. The alpha factors zero and one drop the source
        // alpha and leave the target's alpha as it was.
        d.blend = 1;
        d.src_rgb = BLEND_ONE;
        d.dst_rgb = BLEND_ONE;
        d.src_alpha = BLEND_ZERO;
        d.dst_alpha = BLEND_ONE;
        s.composite = create_material(&d);
    }

    ov_postfx_init();
    s.bloom_enabled = 1;
    s.rig[0] = 1.0f;
    s.rig[1] = 0.5f;
    s.rig[2] = 0.15f;
    s.blob_radius_factor = 0.28f;
    s.blob_strength = 0.45f;
    if (ov_gfx_timers_supported()) {
        ov_gfx_enable_timers(1);
        s.timers = 1;
    }
}

// Runs at start-up and again from render_restore. It overwrites the handles without destroying
// them, so the old objects must already be gone. The shadow config also returns to these defaults.
void render_create_targets(void) {
    render_state_t& s = g_render;
    render_shadow_config_t& c = s.shadow_config;
    c = {};
    c.cascade_count = 2;
    c.tile_size = 1024;
    c.split_far[0] = 7.0f;
    c.split_far[1] = 20.0f;
    c.min_depth_range = 24.0f;
    c.margin_texels = 48.0f;
    c.light_dir[1] = 1.0f;
    // The atlas size is worked out from the config, so cascade count and tile size must be set
    // first, and the results must fit in 16 bits.
    const uint16_t w = (uint16_t)render_shadow_atlas_width(&c), h = (uint16_t)render_shadow_atlas_height(&c);

    // One description serves both atlases, with just the name changed, so the static and the actor
    // atlas have the same size and format.
    ov_gfx_texture_desc_t td = {w, h, nullptr, OV_GFX_FMT_DEPTH16, 0, 0, 0, 0, 0, 0, "render_shadow_atlas"};
    s.shadow_tex = ov_gfx_create_texture(&td);
    td.name = "render_actor_shadow_atlas";
    s.actor_shadow_tex = ov_gfx_create_texture(&td);
    ov_gfx_render_target_desc_t rd = {0, s.shadow_tex, "render_shadow_atlas"};
    // The shadow targets have a depth texture and no colour. If the texture failed, the target
    // stays 0 too.
    s.shadow_rt = s.shadow_tex ? ov_gfx_create_render_target(&rd) : 0;
    rd = {0, s.actor_shadow_tex, "render_actor_shadow_atlas"};
    s.actor_shadow_rt = s.actor_shadow_tex ? ov_gfx_create_render_target(&rd) : 0;

    ov_gfx_sampler_desc_t sd = {1, 1, 0, 0, 1, "render_shadow_compare"};  // less-or-equal
    s.shadow_sampler = ov_gfx_create_sampler(&sd);
    s.shadow_request = register_texture("render/runtime/shadow_atlas", s.shadow_tex);
    s.actor_shadow_request = register_texture("render/runtime/actor_shadow_atlas", s.actor_shadow_tex);

    td = {RENDER_LIGHTTEX_WIDTH, RENDER_LIGHTTEX_HEIGHT, render_lighttex_data(), OV_GFX_FMT_RGBA32F, 0, 0, 0, 0, 0, 0,
          "render_lights"};
    s.lights_tex = ov_gfx_create_texture(&td);
    s.lights_request = register_texture("render/runtime/lights", s.lights_tex);

    // The baked zone blend, read with linear filtering between its samples.
    td = {RENDER_ZONE_BAKE_WIDTH, RENDER_ZONE_BAKE_HEIGHT, render_zone_bake_data(), OV_GFX_FMT_RGBA32F, 1, 1, 0, 0, 0, 0,
          "render_zone_light"};
    s.zone_light_tex = ov_gfx_create_texture(&td);
    s.zone_light_request = register_texture("render/runtime/zone_light", s.zone_light_tex);
    ov_gfx_sampler_desc_t ld = {1, 1, 0, 0, 0, "render_linear_clamp"};
    s.linear_sampler = ov_gfx_create_sampler(&ld);

    // A single white texel as the fallback texture: multiplying by it changes nothing.
    static const uint8_t k_white[4] = {255, 255, 255, 255};
    td = {1, 1, k_white, OV_GFX_FMT_RGBA8, 0, 0, 0, 0, 0, 0, "render_white"};
    s.white_tex = ov_gfx_create_texture(&td);
    s.white_request = register_texture("render/runtime/white", s.white_tex);
    ov_res_set_fallback_texture(ov_hash64("render/runtime/white"));
    // Requested ahead of time, since the bloom textures depend on the viewport and are made later.
    s.bloom_request = texture_request("render/runtime/bloom");
}

// Makes the bloom targets match the current viewport and returns 1 when they can be used. The
// caller must have set the viewport in g_render.
uint8_t render_ensure_bloom_targets(void) {
    render_state_t& s = g_render;
    const int32_t vw = (int32_t)s.viewport[0], vh = (int32_t)s.viewport[1];
    // A quarter of the viewport, rounded down: 1920 x 1080 gives 480 x 270. A side below 8 pixels
    // becomes 1, so a tiny or zero viewport still yields a texture of valid size.
    const uint32_t bw = vw >= 8 ? (uint32_t)(vw / 4) : 1, bh = vh >= 8 ? (uint32_t)(vh / 4) : 1;
    // The blur target is made last, so its handle is the one tested; a matching size alone is not
    // enough, because the target may have been destroyed or become invalid.
    if (bw == s.bloom_w && bh == s.bloom_h && s.bloom_blur_rt && ov_gfx_render_target_valid(s.bloom_blur_rt))
        return 1;
    render_destroy_bloom_targets();
    s.bloom_w = bw;
    s.bloom_h = bh;
    // New targets hold no finished bloom yet, so the count of good frames starts over.
    s.bloom_good_frames = 0;
    ov_gfx_texture_desc_t td = {(uint16_t)bw, (uint16_t)bh, nullptr, OV_GFX_FMT_RGBA8, 1, 1, 0, 0, 0, 0, "render_bloom"};
    for (uint32_t i = 0; i < 3; i++) s.bloom_tex[i] = ov_gfx_create_texture(&td);
    // The description is reused for the depth texture, so the linear filters of the colour
    // textures have to be switched off again.
    td.format = OV_GFX_FMT_DEPTH16;
    td.min_filter = td.mag_filter = 0;
    td.name = "render_bloom_depth";
    s.bloom_depth = ov_gfx_create_texture(&td);
    // The scene target needs both colour and depth, because geometry is drawn into it; the temp
    // and blur targets need colour alone.
    if (s.bloom_tex[0] && s.bloom_depth) {
        ov_gfx_render_target_desc_t rd = {s.bloom_tex[0], s.bloom_depth, "render_bloom_scene"};
        s.bloom_scene_rt = ov_gfx_create_render_target(&rd);
    }
    if (s.bloom_tex[1]) {
        ov_gfx_render_target_desc_t rd = {s.bloom_tex[1], 0, "render_bloom_temp"};
        s.bloom_temp_rt = ov_gfx_create_render_target(&rd);
    }
    if (s.bloom_tex[2]) {
        ov_gfx_render_target_desc_t rd = {s.bloom_tex[2], 0, "render_bloom_blur"};
        s.bloom_blur_rt = ov_gfx_create_render_target(&rd);
        // Registering under the fixed name is what connects a resized bloom texture to the
        // composite material, which is not rebuilt.
        ov_res_register(runtime_pack_id(), ov_hash64("render/runtime/bloom"), 2, s.bloom_tex[2]);
    }
    return s.bloom_scene_rt && s.bloom_temp_rt && s.bloom_blur_rt;
}

void render_destroy_bloom_targets(void) {
    render_state_t& s = g_render;
    // Pointers to the handles, so each one can be zeroed in place. Targets go before their
    // textures. The stored size is kept; render_ensure_bloom_targets rebuilds anyway because the
    // blur handle is now 0.
    uint32_t* rts[3] = {&s.bloom_scene_rt, &s.bloom_temp_rt, &s.bloom_blur_rt};
    for (uint32_t* rt : rts) {
        if (*rt) ov_gfx_destroy_render_target(*rt);
        *rt = 0;
    }
    uint32_t* texs[4] = {&s.bloom_tex[0], &s.bloom_tex[1], &s.bloom_tex[2], &s.bloom_depth};
    for (uint32_t* t : texs) {
        if (*t) destroy_texture(*t);
        *t = 0;
    }
}

// The shader requests stay, so later calls of render_link_programs can link again; until then the
// depth prepass is marked unavailable.
void render_destroy_programs(void) {
    for (render_program_t& p : g_render.programs) {
        if (p.program) ov_gfx_destroy_program(p.program);
        p.program = 0;
    }
    g_render.depth_prepass_available = 0;
}

// Takes no arguments and keeps no progress: a row is pending as long as its program is 0. Rows
// whose shaders have not arrived, or whose link failed, are tried again on the next call.
void render_link_programs(void) {
    render_state_t& s = g_render;
    for (uint32_t row : k_link_order) {
        render_program_t& p = s.programs[row];
        if (p.program) continue;
        const uint32_t fs_request = s.reference_lighting && p.fs_reference_request ? p.fs_reference_request : p.fs_request;
        const uint32_t vs = ov_res_handle(p.vs_request), fs = ov_res_handle(fs_request);
        // Besides being present, the shader handles must still be valid.
        if (!vs || !fs || !ov_gfx_shader_valid(vs) || !ov_gfx_shader_valid(fs)) continue;
        p.program = ov_gfx_create_program(vs, fs, p.name);
        if (p.program) assign_program(row, p.program);
    }
}

void render_prepare(void) { render_link_programs(); }

// Drops the linked programs of the rows that have a reference shader, the three lit ones; the next
// render_link_programs picks the other fragment shader. Rows not linked yet need nothing, since
// the choice is made at link time. A non-zero argument counts as 1, so repeating a setting does
// not trigger a relink.
void render_set_reference_lighting(uint8_t on) {
    if (g_render.reference_lighting == (on ? 1 : 0)) return;
    g_render.reference_lighting = on ? 1 : 0;
    for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++) {
        render_program_t& p = g_render.programs[r];
        if (!k_programs[r].fs_reference || !p.program) continue;
        ov_gfx_destroy_program(p.program);
        p.program = 0;
    }
}

// Returns one shared material per distinct albedo and uniform set. Entries are not evicted before
// shutdown, so parameters that vary from frame to frame would soon fill the cache of 64 and fail
// the check.
uint32_t render_skinned_material(uint32_t albedo, const render_surface_params_t* params) {
    OV_CHECK(params, "render_skinned_material: null parameters");
    render_state_t& s = g_render;
    // A kind outside 0 to 4 is treated as plain.
    const int32_t kind = params->kind >= 0 && params->kind <= 4 ? params->kind : 0;
    const float* t = k_skinned_triples[kind];
    float tint[3] = {params->tint[0], params->tint[1], params->tint[2]};
    // An all-zero tint means "not set" and becomes white, so exact black cannot be asked for;
    // {0.01, 0, 0} is kept as given.
    if (tint[0] == 0 && tint[1] == 0 && tint[2] == 0) tint[0] = tint[1] = tint[2] = 1.0f;
    // Cloth with value 0.3 and no tint becomes {11, 0, 0.3, 0, 1, 1, 1, 0.12}. The value is
    // ignored for the other kinds, so it does not split their cache entries.
    const float u[8] = {kind == 1 ? 12.0f : 11.0f, t[0], kind == 2 ? params->value : 0.0f, t[1],
                        tint[0], tint[1], tint[2], t[2]};
    // The uniforms are compared byte for byte, so 0.0 and -0.0, or two tints differing in the last
    // bit, count as different materials.
    for (uint32_t i = 0; i < s.skinned_count; i++)
        if (s.skinned[i].albedo == albedo && std::memcmp(s.skinned[i].uniforms, u, sizeof u) == 0)
            return s.skinned[i].material;
    OV_CHECK(s.skinned_count < RENDER_SKINNED_CACHE, "render_skinned_material: cache full (%u materials)",
             (unsigned)RENDER_SKINNED_CACHE);
    ov_material_desc_t d = material_desc(albedo ? "render_skinned_tex" : "render_skinned", 1, 1, CULL_BACK);
    d.texture_count = shadow_bindings(d.textures, true);
    // The albedo takes the slot after the three shared bindings.
    if (albedo) d.textures[d.texture_count++] = {"u_albedo", albedo, 0};
    d.uniforms = u;
    d.uniform_size = 32;
    const uint32_t m = create_material(&d);
    const uint32_t row = albedo ? RENDER_PROG_LIT_SKINNED_TEX : RENDER_PROG_LIT_SKINNED;
    // If the program is not linked yet, the material waits without one, and assign_program finds
    // it through the cache entry written below.
    if (s.programs[row].program) ov_material_set_program(m, s.programs[row].program);
    render_skinned_material_t& e = s.skinned[s.skinned_count++];
    e.material = m;
    e.textured = albedo ? 1 : 0;
    e.albedo = albedo;
    std::memcpy(e.uniforms, u, sizeof u);
    return m;
}

// Rebuilds the graphics objects and returns the new quad's mesh handle, or 0 if the quad could not
// be made. Programs are destroyed here but relinked by later calls of render_link_programs.
uint32_t render_restore(void) {
    render_state_t& s = g_render;
    render_destroy_programs();
    render_destroy_bloom_targets();
    s.bloom_w = s.bloom_h = 0;
    destroy_atlases_and_textures();
    render_create_targets();
    // The new atlases have not been cleared yet, whatever the old ones held.
    s.atlases_cleared = 0;
    render_lighttex_mark_restored();
    ov_postfx_restore();
    ov_skin_restore();
    levelgeo_free_unit_meshes();
    release_quad();
    s.quad_mesh = create_quad();
    return s.quad_mesh ? render_mesh_handle(s.quad_mesh) : 0;
}

void render_shutdown(void) {
    render_state_t& s = g_render;
    // Materials go first, before the programs and textures they refer to.
    for (uint32_t k = 0; k < RENDER_SURFACE_KINDS; k++) ov_material_destroy(s.surface[k]);
    for (uint32_t i = 0; i < s.skinned_count; i++) ov_material_destroy(s.skinned[i].material);
    ov_material_destroy(s.shadow_static);
    ov_material_destroy(s.shadow_skinned);
    ov_material_destroy(s.depth_static);
    for (uint32_t m : s.outline) ov_material_destroy(m);
    ov_material_destroy(s.fx);
    for (uint32_t k = 0; k < RENDER_SURFACE_KINDS; k++) ov_material_destroy(s.bloom[k]);
    ov_material_destroy(s.actor_bloom);
    ov_material_destroy(s.composite);
    render_destroy_bloom_targets();
    ov_postfx_shutdown();
    render_destroy_programs();
    levelgeo_free_unit_meshes();
    // The quad's id is merely forgotten here; the mesh table it was registered in is shut down as
    // a whole on the next line.
    s.quad_mesh = 0;
    render_mesh_table_shutdown();
    anim_tables_reset();
    destroy_atlases_and_textures();
    ov_skin_shutdown();
    ov_skin_shutdown_layouts();
    std::free(s.statics);
    std::free(s.statics_sorted);
    std::free(s.skinneds);
    std::free(s.skinneds_sorted);
    std::free(s.fxs);
    // The pointers and counts are cleared so that the views report an empty cache and no freed
    // list stays reachable.
    s.statics = s.statics_sorted = nullptr;
    s.skinneds = s.skinneds_sorted = nullptr;
    s.fxs = nullptr;
    s.skinned_count = 0;
    s.scene_open = 0;
}

// render_shutdown leaves the pool that render_init set up with ov_anim_init, so the caller has to
// release it separately.
void render_release_anim_pool(void) { ov_anim_shutdown(); }

// ---------------------------------------------------------------- views

const render_program_t* render_program_row(uint32_t row) {
    // A bad row is a failed check here, while the material, layout and cache views below answer 0
    // or null for a bad index.
    OV_CHECK(row < RENDER_PROGRAM_COUNT, "render_program_row: row %u", row);
    return &g_render.programs[row];
}
uint32_t render_surface_material(uint32_t kind) { return kind < RENDER_SURFACE_KINDS ? g_render.surface[kind] : 0; }
uint32_t render_bloom_material(uint32_t kind) { return kind < RENDER_SURFACE_KINDS ? g_render.bloom[kind] : 0; }
uint32_t render_outline_material(uint32_t index) { return index < RENDER_OUTLINES ? g_render.outline[index] : 0; }
// Matches the name exactly and returns 0 for an unknown one; the name must not be null.
uint32_t render_named_material(const char* which) {
    const render_state_t& s = g_render;
    const struct {
        const char* name;
        uint32_t m;
    } k[] = {{"actor_bloom", s.actor_bloom},     {"shadow_static", s.shadow_static}, {"shadow_skinned", s.shadow_skinned},
             {"depth_static", s.depth_static}, {"fx", s.fx},                     {"composite", s.composite}};
    for (const auto& e : k)
        if (std::strcmp(e.name, which) == 0) return e.m;
    return 0;
}
uint32_t render_skinned_cache_count(void) { return g_render.skinned_count; }
// Points straight into the cache array, whose entries do not move as more are added.
const render_skinned_material_t* render_skinned_cache(uint32_t index) {
    return index < g_render.skinned_count ? &g_render.skinned[index] : nullptr;
}
uint32_t render_layout(uint32_t which) {
    const uint32_t l[3] = {g_render.layout_static, g_render.layout_skinned, g_render.layout_fx};
    return which < 3 ? l[which] : 0;
}
uint16_t render_quad_mesh_id(void) { return g_render.quad_mesh; }
// "bloom" is the blurred result, the texture that the composite reads, and it is 0 until the bloom
// targets have been made.
uint32_t render_texture(const char* which) {
    const render_state_t& s = g_render;
    if (!std::strcmp(which, "shadow_atlas")) return s.shadow_tex;
    if (!std::strcmp(which, "actor_shadow_atlas")) return s.actor_shadow_tex;
    if (!std::strcmp(which, "lights")) return s.lights_tex;
    if (!std::strcmp(which, "white")) return s.white_tex;
    if (!std::strcmp(which, "zone_light")) return s.zone_light_tex;
    if (!std::strcmp(which, "bloom")) return s.bloom_tex[2];
    return 0;
}
uint32_t render_target(const char* which) {
    const render_state_t& s = g_render;
    if (!std::strcmp(which, "shadow_atlas")) return s.shadow_rt;
    if (!std::strcmp(which, "actor_shadow_atlas")) return s.actor_shadow_rt;
    if (!std::strcmp(which, "bloom_scene")) return s.bloom_scene_rt;
    if (!std::strcmp(which, "bloom_temp")) return s.bloom_temp_rt;
    if (!std::strcmp(which, "bloom_blur")) return s.bloom_blur_rt;
    return 0;
}
uint32_t render_shadow_sampler(void) { return g_render.shadow_sampler; }
// Both pointers must be valid. The size is 0 x 0 until render_ensure_bloom_targets has run, and
// again after a restore.
void render_bloom_size(uint32_t* width, uint32_t* height) {
    *width = g_render.bloom_w;
    *height = g_render.bloom_h;
}
uint32_t render_bloom_good_frames(void) { return g_render.bloom_good_frames; }
