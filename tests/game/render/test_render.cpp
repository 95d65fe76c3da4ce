// Renderer set-up against the recording GL backend: start-up objects, program links as shaders
// arrive, the skinned material cache, bloom targets, restore and shutdown.
#include "tests/game/render/render_fixture.h"

namespace {

using Render = RenderFixture;

// Copies the uniform bytes into floats so that a whole block compares in one EXPECT_EQ.
// uniform_size counts bytes, so 32 of them give 8 floats. The size must be a multiple of 4,
// because the vector is sized by division while the copy takes every byte, and the material must
// exist.
std::vector<float> uniforms_of(uint32_t material) {
    const ov_material_t* m = ov_material_get(material);
    std::vector<float> v(m->uniform_size / 4);
    std::memcpy(v.data(), m->uniforms, m->uniform_size);
    return v;
}

// Needs no fixture, since only the description passed in is changed.
TEST(RenderConfigure, EditsTheDescription) {
    ov_gfx_desc_t d = {};
    d.max_render_targets = 2;
    d.frame_capacity[1] = 10;
    d.frame_capacity[2] = 20;
    render_configure_gfx(&d);
    EXPECT_STREQ(d.game_blocks[0], "Scene");
    // The caller's own capacity is kept and the renderer's share added to it: 10 + 98304 = 98314
    // here, and 20 + 1026560 = 1026580 below.
    EXPECT_EQ(d.frame_capacity[1], 98314u);
    EXPECT_EQ(d.frame_capacity[2], 1026580u);
    EXPECT_EQ(d.max_render_targets, 4u);
    // The target count is a minimum and not a sum: 2 was raised to 4 above, while 9 is already
    // enough and stays.
    d.max_render_targets = 9;
    render_configure_gfx(&d);
    EXPECT_EQ(d.max_render_targets, 9u);
}

TEST_F(Render, StartUpObjects) {
    // Programs: requests made, nothing linked before any shader exists.
    for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++) {
        EXPECT_NE(render_program_row(r)->vs_request, 0u);
        EXPECT_EQ(render_program_row(r)->program, 0u);
    }
    // Row numbers are written as plain numbers in these tests, so this pins row 9 to the depth
    // program that the link order below expects.
    EXPECT_STREQ(render_program_row(9)->name, "render_depth_static");
    // Level and character surfaces compile their own variants; the reference shading shares one.
    EXPECT_NE(render_program_row(0)->fs_request, render_program_row(1)->fs_request);
    EXPECT_NE(render_program_row(0)->fs_reference_request, 0u);
    EXPECT_EQ(render_program_row(0)->fs_reference_request, render_program_row(1)->fs_reference_request);
    EXPECT_EQ(render_program_row(3)->fs_reference_request, 0u);

    // Instance layouts: stride and attribute count of each.
    std::vector<std::pair<uint32_t, uint32_t>> layouts;
    // Argument 1 of the logged call is the stride and argument 2 the attribute count. The lists
    // are compared whole, so an extra layout or another order of creation fails too.
    for (const fake_call_t& c : g_fake.calls)
        if (c.name == "set_instance_layout") layouts.push_back({c.a[1], c.a[2]});
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{52, 4}, {64, 6}, {56, 5}, {68, 7}, {40, 4}};
    EXPECT_EQ(layouts, want);

    // Runtime textures and targets.
    struct {
        const char* name;
        uint16_t w, h;
        uint32_t format;
    } textures[] = {{"shadow_atlas", 2048, 1024, OV_GFX_FMT_DEPTH16},
                    {"actor_shadow_atlas", 2048, 1024, OV_GFX_FMT_DEPTH16},
                    {"lights", 512, 130, OV_GFX_FMT_RGBA32F},
                    {"white", 1, 1, OV_GFX_FMT_RGBA8},
                    {"zone_light", 256, 1025, OV_GFX_FMT_RGBA32F}};
    for (const auto& t : textures) {
        uint16_t w = 0, h = 0;
        ASSERT_TRUE(ov_gfx_texture_size(render_texture(t.name), &w, &h)) << t.name;
        EXPECT_EQ(w, t.w) << t.name;
        EXPECT_EQ(h, t.h) << t.name;
        EXPECT_EQ(ov_gfx_texture_format(render_texture(t.name)), t.format) << t.name;
    }
    EXPECT_TRUE(ov_gfx_render_target_valid(render_target("shadow_atlas")));
    EXPECT_TRUE(ov_gfx_render_target_valid(render_target("actor_shadow_atlas")));
    // Samplers: the shadow compare (less-or-equal) and the linear one of the baked zone blend.
    bool compare = false, linear = false;
    // The flags are gathered over all the sampler calls, so neither their order nor other samplers
    // matter. The linear one must also have no compare mode, or the shadow sampler could pass for
    // it.
    for (const fake_call_t& c : g_fake.calls) {
        if (c.name != "create_sampler") continue;
        compare |= c.a[4] == 1u;
        linear |= c.a[4] == 0u && c.a[0] == 1u && c.a[1] == 1u;
    }
    EXPECT_TRUE(compare);
    EXPECT_TRUE(linear);
    for (const char* name : {"render/runtime/shadow_atlas", "render/runtime/actor_shadow_atlas",
                             "render/runtime/lights", "render/runtime/white", "render/runtime/zone_light"})
        EXPECT_TRUE(ov_res_is_ready(ov_res_request(ov_hash64(name), 2))) << name;

    // Materials: the surfaces, with glass in place of surface 8.
    EXPECT_EQ(uniforms_of(render_surface_material(6)), (std::vector<float>{6, 0, 3.2f, 0, 1, 1, 1, 0}));
    // The first float is the surface kind, here 3 and for the glass below 8. The draw order test
    // of the frame tests tells glass from opaque surfaces by that number.
    EXPECT_EQ(uniforms_of(render_bloom_material(3)), (std::vector<float>{3, 0.5f, 0, 0.08f, 1, 1, 1, 0}));
    const ov_material_t* glass = ov_material_get(render_surface_material(8));
    ASSERT_NE(glass, nullptr);
    EXPECT_STREQ(glass->name, "render_glass");
    EXPECT_EQ(uniforms_of(render_surface_material(8)), (std::vector<float>{8, 0, 0, 1, 1, 1, 1, 1}));
    // Glass is blended over what is already drawn. If it wrote depth, things drawn later behind it
    // would be rejected and not show through.
    EXPECT_EQ(glass->depth_write, 0);
    EXPECT_EQ(glass->blend, 1);
    EXPECT_EQ(glass->dst_rgb, 7);
    EXPECT_EQ(glass->texture_count, 4);  // both atlases, the light texture, the baked zone blend
    const ov_material_t* surface = ov_material_get(render_surface_material(0));
    EXPECT_EQ(surface->cull, 1u);
    EXPECT_EQ(surface->depth_compare, 1);  // equal depths pass after the prepass
    EXPECT_EQ(ov_material_get(render_named_material("fx"))->texture_count, 3);
    EXPECT_EQ(ov_material_get(render_outline_material(0))->cull, 2u);
    // Shadow casters draw their faces toward the sun only; the prepass culls like the surfaces.
    for (const char* name : {"shadow_static", "shadow_skinned", "depth_static"})
        EXPECT_EQ(ov_material_get(render_named_material(name))->cull, 1u) << name;
    // The leading 1.0 is also what the draw order test looks for to know the gold outline from the
    // dark one, which starts with 0.16.
    EXPECT_EQ(uniforms_of(render_outline_material(3)), (std::vector<float>{1.0f, 0.82f, 0.32f, 3.5f}));
    EXPECT_EQ(uniforms_of(render_named_material("composite")), (std::vector<float>{0.85f, 0, 0, 0}));
    EXPECT_EQ(uniforms_of(render_named_material("actor_bloom")), (std::vector<float>{11, 0, 0, 0, 1, 1, 1, 0}));

    // The unit quad.
    ASSERT_NE(render_quad_mesh_id(), 0);
    // Id 0 means no mesh, which is why the assertion above comes before the slot is read.
    const render_mesh_slot_t* quad = render_mesh_slot(render_quad_mesh_id());
    EXPECT_EQ(quad->kind, 0);
    // The quad is centred on the origin, so x starts at -0.5, and it is flat, so its largest z is
    // 0.
    EXPECT_EQ(quad->min[0], -0.5f);
    EXPECT_EQ(quad->max[2], 0.0f);
}

// render_link_programs may be called at any time: it links the rows whose two shaders are both
// ready, leaves the others at program 0 and hands a new program to the materials that use the row.
TEST_F(Render, ProgramsLinkAsTheirShadersArrive) {
    provide("assets/shaders/lit_static.vert");
    render_link_programs();
    EXPECT_EQ(render_program_row(0)->program, 0u);
    provide("assets/shaders/lit_static.frag");
    render_link_programs();
    ASSERT_NE(render_program_row(0)->program, 0u);
    // One row serves every surface kind, glass included. The materials were made before the
    // program existed, so linking has to write it into each of them.
    for (uint32_t k = 0; k < RENDER_SURFACE_KINDS; k++)
        EXPECT_EQ(ov_material_get(render_surface_material(k))->program, render_program_row(0)->program);
    EXPECT_EQ(ov_material_get(render_bloom_material(0))->program, 0u);

    // Everything else at once: the depth row links right after fx, before bloom.
    provide_all();
    render_link_programs();
    std::vector<uint32_t> slots;
    // The log still holds the calls from earlier in this test, so row 0, linked alone above, comes
    // first. It must appear once only: a second link call may not build a finished row again.
    for (const fake_call_t& c : g_fake.calls)
        if (c.name == "create_program") slots.push_back(c.a[2]);
    std::vector<int> rows;
    for (uint32_t s : slots)
        if (row_of_program_slot(s) >= 0) rows.push_back(row_of_program_slot(s));  // not the engine's blur
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3, 4, 5, 9, 6, 7, 8, 10, 11}));
    EXPECT_EQ(ov_material_get(render_outline_material(2))->program, render_program_row(11)->program);
    EXPECT_EQ(ov_material_get(render_named_material("depth_static"))->program, render_program_row(9)->program);
}

// The reference shading relinks only the lit rows, from their reference shaders, and back.
TEST_F(Render, ReferenceLightingRelinksTheLitRows) {
    provide_all();
    render_link_programs();
    // The programs are kept from before the switch so that an unlit row can be shown to come
    // through both switches with the same one.
    uint32_t before[RENDER_PROGRAM_COUNT];
    for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++) {
        before[r] = render_program_row(r)->program;
        ASSERT_NE(before[r], 0u) << "row " << r;
    }
    render_set_reference_lighting(1);
    render_link_programs();
    for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++)
        EXPECT_EQ(render_program_row(r)->program == 0u, r < 3) << "row " << r;  // no reference shader yet
    // Two fragment shaders are enough for three rows, because rows 0 and 1 share one reference
    // request.
    provide("assets/shaders/lit_reference.frag");
    provide("assets/shaders/lit_tex_reference.frag");
    render_link_programs();
    for (uint32_t r = 0; r < 3; r++) EXPECT_NE(render_program_row(r)->program, 0u) << "row " << r;
    EXPECT_EQ(ov_material_get(render_surface_material(0))->program, render_program_row(0)->program);
    // Nothing is provided again for the way back, as the normal shaders are still loaded; one link
    // call is enough.
    render_set_reference_lighting(0);
    render_link_programs();
    for (uint32_t r = 0; r < 3; r++) EXPECT_NE(render_program_row(r)->program, 0u) << "row " << r;
    EXPECT_EQ(render_program_row(5)->program, before[5]);
}

TEST_F(Render, SkinnedMaterialCache) {
    const uint32_t albedo = ov_res_request(ov_hash64("lin/office/albedo"), 2);
    // A tint of all zeros counts as white, so these two must lead to the same cache entry.
    render_surface_params_t white = {{0, 0, 0}, 0, 0}, one = {{1, 1, 1}, 0, 0};
    const uint32_t a = render_skinned_material(0, &white);
    EXPECT_EQ(render_skinned_material(0, &one), a);
    render_surface_params_t cloth = {{1, 1, 1}, 2, 0.5f};
    const uint32_t c = render_skinned_material(0, &cloth);
    EXPECT_NE(c, a);
    // The tint lands in floats five to seven and the 0.5 in the third. The leading 11 marks an
    // untextured skinned surface; the textured one below has 12.
    EXPECT_EQ(uniforms_of(c), (std::vector<float>{11, 0, 0.5f, 0, 1, 1, 1, 0.12f}));
    render_surface_params_t skin = {{0.9f, 0.8f, 0.7f}, 1, 0};
    const uint32_t t = render_skinned_material(albedo, &skin);
    EXPECT_EQ(uniforms_of(t)[0], 12.0f);
    EXPECT_EQ(ov_material_get(t)->texture_count, 4);
    // Four requests, three entries: the second white one was found again.
    EXPECT_EQ(render_skinned_cache_count(), 3u);

    // Only the untextured program has its shaders: textured materials wait for row 2.
    provide("assets/shaders/lit_skinned.vert");
    provide("assets/shaders/lit.frag");
    render_link_programs();
    // Linking also reaches materials already in the cache. The untextured one uses row 1, whose
    // shaders are now both there.
    EXPECT_NE(ov_material_get(a)->program, 0u);
    EXPECT_EQ(ov_material_get(t)->program, 0u);
    provide("assets/shaders/lit_tex.frag");
    render_link_programs();
    EXPECT_EQ(ov_material_get(t)->program, render_program_row(2)->program);
    // A material made after its row linked gets the program at once.
    render_surface_params_t accent = {{1, 0, 0}, 4, 0};
    EXPECT_EQ(ov_material_get(render_skinned_material(0, &accent))->program, render_program_row(1)->program);
}

// The third tint component makes each entry different, so count calls ask for count materials.
// Even i = 0 gives (1, 1, 0), which is not the all-zero tint that turns into white.
void fill_skinned_cache(int count) {
    for (int i = 0; i < count; i++) {
        const render_surface_params_t p = {{1, 1, (float)i}, 0, 0};
        render_skinned_material(0, &p);
    }
}

TEST_F(Render, SkinnedMaterialCacheIsCapped) {
    // Exactly 64 entries must still fit. The death statement then runs in a child process, where i
    // = 0 to 63 find their entries again and i = 64 asks for the one too many.
    fill_skinned_cache(64);
    EXPECT_DEATH(fill_skinned_cache(65), "render_skinned_material: cache full");
}

TEST_F(Render, BloomSizeFollowsTheViewport) {
    struct {
        // Bloom is a quarter of the framebuffer on each side, rounded down: 7 / 4 gives 1, and 941
        // / 4 = 235.25 gives 235.
        uint32_t w, h, bw, bh;
    } cases[] = {{7, 600, 1, 150}, {8, 8, 2, 2}, {1672, 941, 418, 235}};
    for (const auto& c : cases) {
        // The size is changed before the frame begins and the bloom size read after it ends,
        // because the targets are refitted while a scene is drawn.
        g_ov_window.framebuffer_width = c.w;
        g_ov_window.framebuffer_height = c.h;
        ov_gfx_begin_frame();
        render_camera_t cam = camera();
        render_scene_desc_t d = scene_desc();
        render_begin_scene(&cam, &d);
        render_end_scene();
        // render_end_scene leaves its last pass open, so the caller closes it before ending the
        // frame.
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        uint32_t w = 0, h = 0;
        render_bloom_size(&w, &h);
        EXPECT_EQ(w, c.bw);
        EXPECT_EQ(h, c.bh);
        EXPECT_TRUE(ov_gfx_render_target_valid(render_target("bloom_blur")));
    }
}

TEST_F(Render, RestoreRebuildsTargetsAndMovesTheQuad) {
    link_all();
    const uint16_t quad = render_quad_mesh_id();
    const uint16_t other = box_mesh();  // takes the next slot, so the old quad slot is the free one
    // Kept to show that the restore made a new texture instead of handing back the old handle.
    const uint32_t old_white = render_texture("white");
    const uint32_t handle = render_restore();
    EXPECT_NE(handle, 0u);
    EXPECT_NE(render_quad_mesh_id(), 0);
    EXPECT_EQ(render_quad_mesh_id(), quad);  // the first free slot is the one just released
    EXPECT_NE(render_quad_mesh_id(), other);
    EXPECT_NE(render_texture("white"), old_white);
    for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; r++) EXPECT_EQ(render_program_row(r)->program, 0u);
    // After the update the resource name must lead to the new texture, or materials that find it
    // by name would go on using the old handle.
    ov_res_update();
    EXPECT_EQ(ov_res_handle(ov_res_request(ov_hash64("render/runtime/white"), 2)), render_texture("white"));
    // Programs relink on the next call; materials survive.
    render_link_programs();
    // The shaders are still loaded, so no provide call is needed, and the material id from before
    // the restore now carries the new program.
    EXPECT_EQ(ov_material_get(render_surface_material(2))->program, render_program_row(0)->program);
}

}  // namespace
