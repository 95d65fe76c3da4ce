// Draw submission and batching: keys, shadow decisions, decals and ground shadows, caps,
// batches after sorting.
#include <cstdlib>

#include "engine/gfx/skin.h"
#include "game/render/anim_models.h"
#include "tests/game/render/render_fixture.h"

// A ready model with one joint, as the animation layer would report it. The test defines every
// function of anim_models.h, so the real table (game/render/anim.cpp) is not linked.
anim_model_t g_anim_models[ANIM_MODEL_ROWS];
void anim_tables_reset(void) {}
bool anim_model_ready(uint16_t model) { return model == 1; }
bool anim_pose_and_palette(uint16_t, const anim_pose_request_t*, ov_skin_palette_slot_t*) { return false; }
bool anim_upload_palette(uint16_t model, const ov_anim_mat3x4_t* m, uint32_t count, ov_skin_palette_slot_t* out) {
    if (!anim_model_ready(model)) return false;
    std::memcpy(ov_skin_alloc_palette((uint16_t)count, out), m, count * sizeof *m);
    return true;
}

namespace {

class Submit : public RenderFixture {
   protected:
    void SetUp() override {
        RenderFixture::SetUp();
        box = box_mesh();
        ov_gfx_begin_frame();
        open();
    }
    void TearDown() override {
        if (render_scene_open()) {
            render_end_scene();
            ov_gfx_end_pass();
        }
        RenderFixture::TearDown();
    }
    void open(uint8_t ground_shadows = 1) {
        render_camera_t cam = camera();
        render_scene_desc_t d = scene_desc();
        d.ground_shadows_on = ground_shadows;
        render_begin_scene(&cam, &d);
    }
    // A box of the given size standing with its centre at (x, y, z).
    void submit_box(float size, float y, const render_draw_params_t* p, float x = 0, float z = 0) {
        float m[16];
        identity(m, x, y, z, size);
        render_submit_static(box, m, p);
    }
    uint16_t box = 0;
};

bool casts(const render_static_draw_t& d) { return !(d.key >> 31 & 1); }
uint32_t fx_mode_count(float mode) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < render_fx_count(); i++) n += render_fx_list()[i].mode == mode;
    return n;
}

TEST_F(Submit, KeyLayout) {
    render_draw_params_t glass = {};
    glass.glass = 1;
    submit_box(1, 0.5f, nullptr);
    submit_box(1, 0.5f, &glass);
    const render_static_draw_t* l = render_static_list();
    EXPECT_EQ(l[0].key, (uint64_t)1 << 52 | (uint64_t)box << 32);  // group 1, kind 0, caster, index 0
    EXPECT_EQ(l[1].key, (uint64_t)8 << 52 | (uint64_t)8 << 48 | (uint64_t)box << 32 | 1u << 31 | 1);
    EXPECT_EQ(l[0].tint, 0xFFFFFFFFu);
}

TEST_F(Submit, ShadowDecisionsBySize) {
    struct {
        float size, y;
        bool casts;
        uint32_t blobs;
    } cases[] = {
        {0.2f, 0.1f, false, 1},  // small: no atlas shadow, a soft blob instead
        {0.3f, 0.15f, true, 0},  // big enough to cast
        {1.0f, 3.0f, false, 0},  // bottom 2.5 m above its floor
    };
    for (const auto& c : cases) {
        render_end_scene();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        ov_gfx_begin_frame();
        open();
        submit_box(c.size, c.y, nullptr);
        EXPECT_EQ(casts(render_static_list()[0]), c.casts) << c.size;
        EXPECT_EQ(fx_mode_count(RENDER_FX_BLOB_SHADOW), c.blobs) << c.size;
    }
}

TEST_F(Submit, DecalsAndGroundShadowsOff) {
    render_draw_params_t p = {};
    p.decal_colour = 0xFF00FF00u;
    submit_box(0.2f, 0.15f, &p);
    submit_box(0.2f, 0.16f, &p);
    EXPECT_EQ(fx_mode_count(RENDER_FX_DECAL), 1u);
    const render_fx_quad_t* decal = render_fx_list();
    EXPECT_FLOAT_EQ(decal->position[1], 0.012f);
    EXPECT_FLOAT_EQ(decal->width, 1.2f);
    render_end_scene();
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    ov_gfx_begin_frame();
    open(0);
    submit_box(0.2f, 0.1f, &p);
    EXPECT_EQ(fx_mode_count(RENDER_FX_DECAL), 1u);
    EXPECT_EQ(fx_mode_count(RENDER_FX_BLOB_SHADOW), 0u);
}

TEST_F(Submit, ListsDropBeyondTheirCaps) {
    for (int i = 0; i < 4097; i++) submit_box(1, 0.5f, nullptr);
    EXPECT_EQ(render_static_count(), 4096u);
    render_fx_t fx = {};
    for (int i = 0; i < 2049; i++) render_submit_fx(&fx);
    EXPECT_EQ(render_fx_count(), 2048u);
    EXPECT_EQ(render_fx_list()[0].param_a, 1.0f);
}

TEST_F(Submit, SkinnedListDropsBeyondItsCap) {
    ov_anim_mat3x4_t joint = {};
    float m[16];
    identity(m);
    for (int i = 0; i < 97; i++) render_submit_skinned_matrices(1, m, &joint, 1, nullptr);
    EXPECT_EQ(render_skinned_count(), 96u);
    render_submit_skinned_matrices(2, m, &joint, 1, nullptr);  // not ready: skipped
    EXPECT_EQ(render_skinned_count(), 96u);
}

TEST_F(Submit, FxQuadsFarFirstKeepingSubmissionOrder) {
    render_end_scene();  // the fx pass needs linked programs
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    link_all();
    ov_gfx_begin_frame();
    open();
    const float zs[4] = {0, -10, 0, 0};  // the camera looks down -z from z = 6
    for (uint32_t i = 0; i < 4; i++) {
        render_fx_t fx = {{0, 1, zs[i]}, 1, 1, 0, i + 1, 2, 0, 0};
        render_submit_fx(&fx);
    }
    render_end_scene();
    ov_gfx_end_pass();
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < render_fx_count(); i++) order.push_back(render_fx_list()[i].colour);
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 1, 3, 4}));
}

TEST_F(Submit, SameMeshesShareABatchAfterSorting) {
    const uint16_t other = box_mesh();
    submit_box(1, 0.5f, nullptr, 0);
    float m[16];
    identity(m);
    render_submit_static(other, m, nullptr);
    submit_box(1, 0.5f, nullptr, 1);
    std::qsort(const_cast<render_static_draw_t*>(render_static_list()), render_static_count(),
               sizeof(render_static_draw_t), render_compare_key);
    render_batch_list_t list;
    render_batch_static(&list, nullptr, 0);
    ASSERT_EQ(list.batch_count, 2u);
    EXPECT_EQ(list.batches[0].mesh, box);
    EXPECT_EQ(list.batches[0].count, 2u);
    EXPECT_EQ(list.instance_count, 3u);
    // Instance bytes: the transform rows, then tint and the four bytes.
    const uint8_t* inst = g_ov_gfx_frame_arenas[2].data + list.batches[0].offset;
    float row0[4];
    std::memcpy(row0, inst, 16);
    EXPECT_EQ(row0[0], 1.0f);
    uint32_t tint;
    std::memcpy(&tint, inst + 48, 4);
    EXPECT_EQ(tint, 0xFFFFFFFFu);
    // Casters only: the glass and small draws stay out.
    render_draw_params_t glass = {};
    glass.glass = 1;
    submit_box(1, 0.5f, &glass);
    render_batch_static(&list, nullptr, 1);
    EXPECT_EQ(list.instance_count, 3u);
}

TEST_F(Submit, SkinnedPushAndFxDepth) {
    ov_skin_palette_slot_t slot = {7, 3, 0, 3, 0, 0};
    render_draw_params_t p = {};
    float m[16];
    identity(m, 0, 0, 0);
    render_push_skinned(5, m, &p, &slot);
    const render_skinned_draw_t& d = render_skinned_list()[0];
    EXPECT_EQ(d.key, (uint64_t)5 << 32);
    EXPECT_FLOAT_EQ(d.min[1], -0.3f);
    EXPECT_FLOAT_EQ(d.max[0], 1.2f);
    ASSERT_EQ(fx_mode_count(RENDER_FX_BLOB_SHADOW), 1u);
    const render_fx_quad_t& q = render_fx_list()[0];
    EXPECT_FLOAT_EQ(q.width, 0.56f);
    EXPECT_EQ(q.colour >> 24, (uint32_t)(0.45f * 255));
    // Camera at z = 6 looking down -z: the quad at the origin is about 6 m in front.
    EXPECT_NEAR(q.depth, 6.0f, 0.2f);
}

TEST_F(Submit, OutsideAScene) {
    render_end_scene();
    ov_gfx_end_pass();
    float m[16];
    identity(m);
    EXPECT_DEATH(render_submit_static(box, m, nullptr), "no scene is open");
    EXPECT_DEATH(render_end_scene(), "no scene is open");
}

}  // namespace
