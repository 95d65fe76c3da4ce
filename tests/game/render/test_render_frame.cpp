// End scene: pass order, atlas clears, bloom composite timing, draw order in the main pass.
#include "tests/game/render/render_fixture.h"

namespace {

// Draws whole frames of one small scene and reads back what reached the fake backend. Each call of
// frame() notes where the log stood, so trace(start) and pass_targets(start) see the latest frame
// only.
class Frame : public RenderFixture {
   protected:
    // The base set-up has to run first, because the box mesh is registered with the renderer it
    // starts.
    void SetUp() override {
        RenderFixture::SetUp();
        box = box_mesh();
    }
    // One whole graphics frame; returns this frame's log.
    void frame(uint8_t shadows = 1, float bloom = 0.85f, bool submit = true) {
        start = g_fake.calls.size();
        ov_gfx_begin_frame();
        render_prepare();
        render_camera_t cam = camera();
        render_scene_desc_t d = scene_desc();
        d.shadows_on = shadows;
        d.bloom_strength = bloom;
        render_begin_scene(&cam, &d);
        if (submit) {
            float m[16];
            render_draw_params_t p = {};
            identity(m, 0, 0.5f, 0);
            render_submit_static(box, m, &p);  // opaque, casts
            p.glass = 1;
            identity(m, 0, 0.5f, 2);
            render_submit_static(box, m, &p);  // glass
            // The parameters are cleared here, or the third box would be glass as well.
            p = {};
            p.outline = 1;
            p.emission = 8;
            identity(m, 1.5f, 0.5f, 0);
            render_submit_static(box, m, &p);  // outlined and glowing
            render_fx_t fx = {{0, 1, 0}, 1, 1, 0, 0xFFFFFFFFu, 2, 0, 0};
            render_submit_fx(&fx);
        }
        render_end_scene();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
    }
    // The log names pass targets by slot, the low 16 bits of a handle: 0x30005 gives 5. Slot 0 is
    // the screen.
    static uint32_t slot(uint32_t handle) { return handle & 0xFFFF; }
    static std::vector<int> rows(const std::vector<traced_draw_t>& t) {
        std::vector<int> out;
        for (const traced_draw_t& d : t) out.push_back(d.row);
        return out;
    }
    uint16_t box = 0;
    size_t start = 0;
};

TEST_F(Frame, PassOrder) {
    link_all();
    frame();
    const uint32_t blur_passes_first = slot(render_target("bloom_temp"));
    // Each pass reads what an earlier one finished: the blur takes the bloom scene through the
    // temporary target into the blur target, and the screen pass comes last, when shadows and
    // bloom are ready.
    const std::vector<uint32_t> want = {slot(render_target("shadow_atlas")), slot(render_target("actor_shadow_atlas")),
                                        slot(render_target("bloom_scene")), blur_passes_first,
                                        slot(render_target("bloom_blur")), 0};
    EXPECT_EQ(pass_targets(start), want);
}

TEST_F(Frame, AtlasesClearedOnceWhenShadowsAreOff) {
    link_all();
    frame(0, 0);
    const std::vector<uint32_t> first = {slot(render_target("shadow_atlas")), slot(render_target("actor_shadow_atlas")), 0};
    EXPECT_EQ(pass_targets(start), first);
    // The atlases are still cleared from the first frame and nothing draws into them, so only the
    // screen pass is left.
    frame(0, 0);
    EXPECT_EQ(pass_targets(start), std::vector<uint32_t>{0});
    // The restore makes new atlases with undefined contents, so they need their one clear again.
    // Their slots are looked up afresh, as the handles may have changed.
    render_restore();
    ov_res_update();
    const std::vector<uint32_t> again = {slot(render_target("shadow_atlas")), slot(render_target("actor_shadow_atlas")), 0};
    frame(0, 0);
    EXPECT_EQ(pass_targets(start), again);
}

TEST_F(Frame, CompositeFromTheSecondGoodBloomFrame) {
    link_all();
    // Captures by reference, so start is the value of the latest frame at the time of each call.
    auto composites = [&] {
        uint32_t n = 0;
        for (const traced_draw_t& d : trace(start)) n += d.row == RENDER_PROG_COMPOSITE;
        return n;
    };
    frame();
    EXPECT_EQ(composites(), 0u);
    frame();
    EXPECT_EQ(composites(), 1u);
    g_ov_window.framebuffer_width = 800;  // new bloom targets: counting starts again
    frame();
    EXPECT_EQ(composites(), 0u);
    frame();
    EXPECT_EQ(composites(), 1u);
    frame(1, 0);  // no bloom at all
    EXPECT_EQ(composites(), 0u);
    // The three are both shadow atlases and the screen; the bloom scene and its two blur passes
    // are gone.
    EXPECT_EQ(pass_targets(start).size(), 3u);
}

TEST_F(Frame, MainPassDrawOrder) {
    link_all();
    frame();
    // The second frame is the one examined, because the composite is missing from the first.
    frame();
    std::vector<traced_draw_t> t = trace(start);
    std::vector<traced_draw_t> main;
    // The world pass begins after the two blur draws.
    bool seen_blur = false;
    int blur = 0;
    for (const traced_draw_t& d : t) {
        // Row -1 is a program outside the renderer's table, here the engine's blur. Shadow and
        // bloom draws come before the second of these and are dropped.
        if (d.row == -1) {
            blur++;
            seen_blur = blur == 2;
            continue;
        }
        if (seen_blur) main.push_back(d);
    }
    // The two opaque boxes share one batch; glass has its own.
    const std::vector<int> want = {RENDER_PROG_DEPTH_STATIC,   RENDER_PROG_LIT_STATIC, RENDER_PROG_OUTLINE_STATIC,
                                   RENDER_PROG_OUTLINE_STATIC, RENDER_PROG_LIT_STATIC, RENDER_PROG_FX,
                                   RENDER_PROG_COMPOSITE};
    ASSERT_EQ(rows(main), want);
    // The depth prepass draws the plain and the outlined box together; glass stays out, or it
    // would hide what lies behind it.
    EXPECT_EQ(main[0].instances, 2u);
    EXPECT_EQ(main[1].material0, 0.0f);
    EXPECT_FLOAT_EQ(main[2].material0, 0.16f);  // dark outline first, then gold
    EXPECT_EQ(main[3].material0, 1.0f);
    EXPECT_EQ(main[4].material0, 8.0f);  // glass after both outlines
    // Shadow and bloom passes: glass never enters them.
    uint32_t shadow_instances = 0, bloom_draws = 0;
    for (const traced_draw_t& d : t) {
        if (d.row == RENDER_PROG_SHADOW_STATIC) shadow_instances += d.instances;
        if (d.row == RENDER_PROG_BLOOM_STATIC) bloom_draws++;
    }
    EXPECT_EQ(shadow_instances, 4u);  // two casters (opaque and outlined) in each of two cascades
    EXPECT_EQ(bloom_draws, 1u);       // the batch holding the glowing box
    render_stats_t st;
    render_stats(&st);
    // Counts submitted objects and not batches: three boxes, though two of them share a draw.
    EXPECT_EQ(st.static_draws, 3u);
    EXPECT_EQ(st.fx_quads, 1u);
    // In order: shadow cascades 2, bloom scene 1, depth 1, lit 1, outlines 2, glass 1, fx 1,
    // composite 1, which makes 10. The engine's two blur draws are not counted.
    EXPECT_EQ(st.draw_calls, 2u + 1u + 1u + 1u + 2u + 1u + 1u + 1u);
}

TEST_F(Frame, WithoutLitProgramsOnlyTheClearColour) {
    frame();
    for (const traced_draw_t& d : trace(start)) EXPECT_EQ(d.row, -1);  // only the engine's blur draws
    // The screen pass is the last to begin, so the last logged call is the one wanted.
    const fake_call_t* main = fake_last("begin_pass");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->a[0], 0u);
    EXPECT_EQ(main->a[4], 0u);  // black
    float region[4];
    // Four floats at byte 1872 of the scene block; the offset must follow the block's layout. The
    // region is inverted, from 1e30 to -1e30, so it holds no point.
    std::memcpy(region, render_scene_block() + 1872, 16);
    EXPECT_EQ(region[0], 1e30f);
    EXPECT_EQ(region[3], -1e30f);
}

}  // namespace
