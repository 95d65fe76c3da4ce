// The shape renderer against the recording backend: templates, queues, flush order, view state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gfx/gfx.h"
#include "engine/gfx/shape.h"
#include "engine/gfx/shape_internal.h"
#include "tests/engine/gfx/fake_gl.h"

namespace {

// Fields not set here stay zero. Arenas 2 and 3 get room for shape data, while arena 4 has no
// capacity, which the misuse test relies on.
ov_gfx_desc_t shape_desc() {
    ov_gfx_desc_t d;
    memset(&d, 0, sizeof(d));
    d.max_shaders = 16;
    d.max_programs = 16;
    d.max_pipelines = 32;
    d.max_buffers = 32;
    d.max_textures = 4;
    d.max_meshes = 4;
    d.max_vertex_arrays = 64;
    d.max_render_targets = 2;
    d.stream_bytes = 65536;
    d.frame_capacity[0] = 4096;
    d.frame_capacity[1] = 65536;
    d.frame_capacity[2] = 1 << 20;
    d.frame_capacity[3] = 1 << 16;
    return d;
}

// The first four words of a recorded draw command, in stream order.
struct draw_t {
    uint32_t code, first, count, instances;
};

// The draws recorded in the current frame's stream, in order.
std::vector<draw_t> stream_draws() {
    uint32_t n = 0;
    const uint32_t* w = ov_gfx_stream_words(&n);
    std::vector<draw_t> out;
    // Each command starts with its code, and the table gives its length in words including that
    // code, so the walk lands on the next command.
    for (uint32_t p = 0; p < n; p += ov_gfx_cmd_words[w[p]])
        if (w[p] == OV_GFX_CMD_DRAW || w[p] == OV_GFX_CMD_DRAW_INDEXED) out.push_back({w[p], w[p + 1], w[p + 2], w[p + 3]});
    return out;
}

// Lives at namespace scope so that the lambdas without captures, stored as plain function pointers
// below, can still read it.
const float k_o[3] = {0, 0, 0};

// Starts gfx before the shape renderer for each test and stops them in reverse. Tests may leave a
// pass or frame open, and may shut the shape renderer down themselves, because a second shutdown
// does nothing.
class Shape : public ::testing::Test {
   protected:
    void SetUp() override {
        // Must come before start-up, so that the recorded calls cover exactly this test's start-up
        // and the creation counts can be exact.
        fake_reset();
        ov_gfx_desc_t d = shape_desc();
        ov_gfx_init(&d);
        ov_shape_init();
        // One empty frame lets the link poll find the four programs linked.
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
    }
    void TearDown() override {
        // A pass has to end before its frame, and both before the shutdowns, so the open levels
        // are closed from the inside out.
        if (ov_gfx_frame_state() == OV_GFX_PASS_OPEN) ov_gfx_end_pass();
        if (ov_gfx_frame_state() != OV_GFX_OUTSIDE_FRAME) ov_gfx_end_frame();
        ov_shape_shutdown();
        ov_gfx_shutdown();
    }
    // Leaves both the frame and the pass open; TearDown closes them.
    void open_pass() {
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t p;
        memset(&p, 0, sizeof(p));
        p.clear_depth = 1.0f;
        ov_gfx_begin_pass(&p);
    }
    static ov_shape_queue_counts_t counts() {
        ov_shape_queue_counts_t c;
        ov_shape_queue_counts(&c);
        return c;
    }
};

using ShapeDeath = Shape;

TEST(ShapeTemplates, CountsAndRangesMatchTheTable) {
    // Sixteen steps around the circle plus a repeat of the first entry. The repeat is compared
    // exactly, so the seam closes without a gap; entry 4 is a quarter turn, where the sine is 1.
    float s[17], c[17];
    ov_shape_fill_circle(s, c);
    EXPECT_EQ(s[16], s[0]);
    EXPECT_EQ(c[16], c[0]);
    EXPECT_NEAR(s[4], 1.0f, 1e-7);
    // Static storage keeps roughly 86 KB of tables off the stack.
    static ov_shape_templates_t t;
    ov_shape_build_templates(&t, s, c);
    EXPECT_EQ(t.fill_vertex_count, 388u);
    EXPECT_EQ(t.fill_index_count, 1914u);
    EXPECT_EQ(t.wire_segments, 184u);
    EXPECT_EQ(t.wire_index_count, 2112u);
    // 388 vertices of 16 bytes and 1914 indices of 2 bytes. On the wire side, 184 segments of 7
    // vertices make the 1288 vertices.
    EXPECT_EQ(sizeof(t.fill_vertices), 6208u);
    EXPECT_EQ(sizeof(t.fill_indices), 3828u);
    EXPECT_EQ(sizeof(t.wire_vertices), 1288u * 56u);
    EXPECT_EQ(sizeof(t.wire_indices), 4224u);
    // Each row is first index, index count and vertex count. The ranges are packed without gaps: a
    // first is the previous first plus its count, as in 6 + 36 = 42.
    const uint32_t fill[6][3] = {{0, 6, 4},    {6, 36, 8},      {42, 48, 17},
                                 {90, 768, 153}, {858, 192, 36}, {1050, 864, 170}};
    const uint32_t wire[6][3] = {{0, 48, 28},     {48, 72, 84},     {120, 192, 112},
                                 {312, 576, 336}, {888, 408, 252}, {1296, 816, 476}};
    // Running sum of the fill vertex counts: 4, then 4 + 8 = 12, then 12 + 17 = 29.
    const uint32_t first_vertex[6] = {0, 4, 12, 29, 182, 218};
    uint32_t fv = 0, wv = 0;
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(t.fill_ranges[k].first, fill[k][0]) << k;
        EXPECT_EQ(t.fill_ranges[k].count, fill[k][1]) << k;
        EXPECT_EQ(t.fill_ranges[k].vertices, fill[k][2]) << k;
        EXPECT_EQ(t.wire_ranges[k].first, wire[k][0]) << k;
        EXPECT_EQ(t.wire_ranges[k].count, wire[k][1]) << k;
        EXPECT_EQ(t.wire_ranges[k].vertices, wire[k][2]) << k;
        EXPECT_EQ(fv, first_vertex[k]);
        // Every index of a kind lies inside that kind's own vertices.
        for (uint32_t i = 0; i < fill[k][1]; i++) {
            // Indices count from the start of the shared vertex array, not from the start of the
            // kind, hence the bounds fv and wv.
            uint16_t v = t.fill_indices[fill[k][0] + i];
            ASSERT_GE(v, fv);
            ASSERT_LT(v, fv + fill[k][2]);
        }
        for (uint32_t i = 0; i < wire[k][1]; i++) {
            uint16_t v = t.wire_indices[wire[k][0] + i];
            ASSERT_GE(v, wv);
            ASSERT_LT(v, wv + wire[k][2]);
        }
        fv += fill[k][2];
        wv += wire[k][2];
    }
    // Capsule rings: the upper half carries tag +1, the lower -1; both meet at the equator.
    const float* ring4 = t.fill_vertices[218 + 4 * 17];
    // The capsule starts at vertex 218 with 10 rings of 17. Ring 4 is the last of the upper half
    // and ring 5 the first of the lower, at the same height but with opposite tags.
    const float* ring5 = t.fill_vertices[218 + 5 * 17];
    EXPECT_NEAR(ring4[1], 0.0f, 1e-6);
    EXPECT_EQ(ring4[3], 1.0f);
    EXPECT_NEAR(ring5[1], 0.0f, 1e-6);
    EXPECT_EQ(ring5[3], -1.0f);
    EXPECT_NEAR(t.fill_vertices[29][1], 1.0f, 1e-7);          // sphere pole at +Y
    // The sphere has 9 rings of 17 vertices from 29 on, so ring 8 is the last.
    EXPECT_NEAR(t.fill_vertices[29 + 8 * 17][1], -1.0f, 1e-6);  // and at -Y
}

TEST(ShapeTemplates, WireSegmentsCarryNeighboursAndJoins) {
    float s[17], c[17];
    ov_shape_fill_circle(s, c);
    static ov_shape_templates_t t;
    ov_shape_build_templates(&t, s, c);
    // rect: closed, segment 0 runs from corner 0 to corner 1 with corner 3 before it.
    const ov_shape_wire_vertex_t* v = t.wire_vertices;
    EXPECT_EQ(v[0].before[0], -0.5f);
    EXPECT_EQ(v[0].before[1], 0.5f);
    EXPECT_EQ(v[0].p[0], -0.5f);
    EXPECT_EQ(v[0].after[0], 0.5f);
    // A segment owns seven vertices. In vertex 0, after is the segment's other end; in vertex 6 it
    // is the point beyond that end, which a join needs.
    EXPECT_EQ(v[4].corner[1], 4.0f);
    EXPECT_EQ(v[6].corner[0], 1.0f);
    EXPECT_EQ(v[6].after[1], 0.5f);  // next = corner 2
    // A segment of a closed outline uses all 12 pattern indices, so the rect's four segments take
    // 48.
    for (int k = 0; k < 12; k++) EXPECT_EQ(t.wire_indices[k], k_ov_shape_segment_indices[k]);
    // box: twelve open two-point lines, each without join triangles and with square ends.
    for (uint32_t seg = 4; seg < 16; seg++) {
        const ov_shape_wire_vertex_t* sv = t.wire_vertices + 7 * seg;
        // A neighbour equal to the point itself marks an open end. The 16 bytes cover all four
        // floats, tag included.
        EXPECT_EQ(memcmp(sv[0].before, sv[0].p, 16), 0) << seg;
        EXPECT_EQ(memcmp(sv[5].after, sv[5].p, 16), 0) << seg;
    }
    // Box indices follow the rect's 48 and are offset by its 4 * 7 = 28 vertices. Without a join a
    // segment has 6 indices, so the next one starts at 54 with offset 35.
    for (int k = 0; k < 6; k++) EXPECT_EQ(t.wire_indices[48 + k], k_ov_shape_segment_indices[k] + 7 * 4);
    EXPECT_EQ(t.wire_indices[54], k_ov_shape_segment_indices[0] + 7 * 5);
    // Capsule profile: the equator point appears once per tag, so the stretch between them is the wall.
    const ov_shape_wire_vertex_t* cap = t.wire_vertices + 7 * (184 - 68 + 32);
    // The capsule owns the last 68 of the 184 segments, and its profile begins 32 segments in, at
    // 148.
    EXPECT_EQ(cap[0].p[3], 1.0f);     // the top, tag +1
    EXPECT_NEAR(cap[0].p[1], 1.0f, 1e-7);
    const ov_shape_wire_vertex_t* wall = t.wire_vertices + 7 * (184 - 68 + 32 + 4);
    EXPECT_NEAR(wall[0].p[0], 1.0f, 1e-7);
    EXPECT_EQ(wall[0].p[3], 1.0f);
    EXPECT_NEAR(wall[0].after[0], 1.0f, 1e-7);
    // Both ends of segment 152 have x = 1 and differ in their tag, so it joins the upper half to
    // the lower.
    EXPECT_EQ(wall[0].after[3], -1.0f);
}

TEST_F(Shape, StartUpCreatesItsObjects) {
    EXPECT_EQ(ov_shape_initialised(), 1);
    std::vector<uint32_t> sizes;
    for (const fake_call_t& c : g_fake.calls)
        if (c.name == "create_buffer" && c.a[1] == OV_GFX_USAGE_STATIC) sizes.push_back(c.a[2]);
    // The order of creation counts as well as the sizes. The first four are the template arrays,
    // with 72128 = 1288 * 56.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{6208, 3828, 72128, 4224, 56, 24}));
    EXPECT_EQ(fake_count("compile_shader"), 5u);
    EXPECT_EQ(fake_count("create_program"), 4u);
    EXPECT_EQ(fake_count("create_pipeline"), 8u);
    EXPECT_EQ(fake_count("set_instance_layout"), 4u);
    // batch array plus the four template arrays of arena 2
    EXPECT_EQ(fake_count("create_vertex_array"), 5u);
    // Before any matrix is set, the fourth component is 0, the value an orthographic view also
    // gives.
    EXPECT_EQ(ov_shape_draw_block()->u_eye[3], 0.0f);
}

TEST_F(Shape, EmptyFlushMakesNoCallEvenOutsideAPass) {
    g_fake.calls.clear();
    ov_shape_flush();
    EXPECT_TRUE(g_fake.calls.empty());
    // Starts at 1 so that the zero below has to be written by the call.
    uint32_t n = 1;
    ov_gfx_stream_words(&n);
    EXPECT_EQ(n, 0u);
}

TEST_F(Shape, FlushDrawsEveryQueueInItsOrder) {
    open_pass();
    const float size[3] = {1, 1, 1}, a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    // Queued in reverse order of drawing.
    ov_shape_line(a, b, 1.0f, 0xFFFFFFFFu);
    ov_shape_triangle_stroke(a, b, c, 1.0f, 0xFFFFFFFFu);
    // The three wire kinds are queued alternately six times, yet each kind must come out as one
    // draw of six instances.
    for (int k = 5; k >= 0; k--) {
        ov_shape_box_wire(a, size, nullptr, 1.0f, 1);
        ov_shape_sphere_wire(a, 1.0f, nullptr, 1.0f, 1);
        ov_shape_capsule_wire(a, 0.5f, 3.0f, nullptr, 1.0f, 1);
    }
    ov_shape_triangle(a, b, c, 2);
    ov_shape_capsule(a, 1, 4, nullptr, 3);
    ov_shape_rect(a, size, nullptr, 3);
    ov_shape_cylinder(a, 1, 1, nullptr, 3);
    ov_shape_disc(a, 1, nullptr, 3);
    ov_shape_box(a, size, nullptr, 3);
    ov_shape_sphere(a, 1, nullptr, 3);
    ov_shape_flush();
    ov_shape_queue_counts_t q = counts();
    EXPECT_EQ(q.line + q.stroke + q.batch, 0u);

    std::vector<draw_t> d = stream_draws();
    ASSERT_EQ(d.size(), 12u);
    // Rows are code, first, count and instances: six fills in the order of the template table, the
    // batched triangle, three wire kinds, strokes, then lines. The triangle stroke is three
    // instances, one per edge, each using the full 12-index pattern, while a line uses 6.
    const uint32_t expect[12][4] = {
        {OV_GFX_CMD_DRAW_INDEXED, 0, 6, 1},       {OV_GFX_CMD_DRAW_INDEXED, 6, 36, 1},
        {OV_GFX_CMD_DRAW_INDEXED, 42, 48, 1},     {OV_GFX_CMD_DRAW_INDEXED, 90, 768, 1},
        {OV_GFX_CMD_DRAW_INDEXED, 858, 192, 1},   {OV_GFX_CMD_DRAW_INDEXED, 1050, 864, 1},
        {OV_GFX_CMD_DRAW, 17, 3, 1},              {OV_GFX_CMD_DRAW_INDEXED, 48, 72, 6},
        {OV_GFX_CMD_DRAW_INDEXED, 312, 576, 6},   {OV_GFX_CMD_DRAW_INDEXED, 1296, 816, 6},
        {OV_GFX_CMD_DRAW_INDEXED, 0, 12, 3},      {OV_GFX_CMD_DRAW_INDEXED, 0, 6, 1}};
    for (size_t i = 0; i < d.size(); i++) {
        EXPECT_EQ(d[i].code, expect[i][0]) << i;
        EXPECT_EQ(d[i].first, expect[i][1]) << i;
        EXPECT_EQ(d[i].count, expect[i][2]) << i;
        EXPECT_EQ(d[i].instances, expect[i][3]) << i;
    }
    // Instance records land in arena 2 at 4-byte alignment, batch vertices at 16: the six
    // fill records take 264 bytes, so the triangle starts at vertex 272 / 16.
    EXPECT_GT(g_ov_gfx_frame_arenas[2].used, 6u * 44u + 48u + 18u * 48u + 3u * 56u + 32u);
}

TEST_F(Shape, SettersFlushOnlyOnChange) {
    const float size[3] = {1, 1, 1};
    float vp[16] = {};
    // Indices 0, 5, 10 and 15 are the diagonal, so this is the identity.
    for (int i = 0; i < 4; i++) vp[i * 5] = 1.0f;
    open_pass();
    ov_shape_set_view_projection(vp);
    ov_shape_box(k_o, size, nullptr, 1);
    // Each step is a setter call and whether it must drain the queue. The call is a plain function
    // pointer, so its lambda cannot capture locals.
    struct step_t {
        const char* what;
        void (*call)();
        bool flushes;
    };
    // Static so that the lambdas can reach it; the last step changes it in place before passing it
    // on.
    static float s_vp[16];
    memcpy(s_vp, vp, sizeof(vp));
    // The order matters, since each step starts from the state the previous ones left: "same
    // viewport" only holds after "viewport". The first four expect the identity, depth test on,
    // arena 2 and no viewport.
    const step_t steps[] = {
        {"same matrix", [] { ov_shape_set_view_projection(s_vp); }, false},
        {"same depth", [] { ov_shape_set_depth_test(1); }, false},
        {"same arena", [] { ov_shape_set_arena(2); }, false},
        {"clear unset viewport", [] { ov_shape_clear_viewport(); }, false},
        {"viewport", [] { ov_shape_set_viewport(800, 600); }, true},
        {"same viewport", [] { ov_shape_set_viewport(800, 600); }, false},
        {"clear viewport", [] { ov_shape_clear_viewport(); }, true},
        {"depth off", [] { ov_shape_set_depth_test(0); }, true},
        {"arena 3", [] { ov_shape_set_arena(3); }, true},
        {"other matrix", [] { s_vp[12] = 5.0f; ov_shape_set_view_projection(s_vp); }, true},
    };
    for (const step_t& s : steps) {
        const float box[3] = {1, 1, 1};
        // Queues a box only when the previous step drained the last one, so the count before each
        // call is exactly 1.
        if (counts().fill[OV_SHAPE_BOX] == 0) ov_shape_box(k_o, box, nullptr, 1);
        s.call();
        EXPECT_EQ(counts().fill[OV_SHAPE_BOX], s.flushes ? 0u : 1u) << s.what;
    }
    // The viewport was cleared during the steps, which leaves the pixel scale at 0.
    EXPECT_FLOAT_EQ(ov_shape_draw_block()->u_pixel_scale[0], 0.0f);
    // The arena switch streamed the last box into arena 3.
    EXPECT_EQ(g_ov_gfx_frame_arenas[3].used, 44u);
}

TEST_F(Shape, EyeFromPerspectiveAndOrthographicViews) {
    // Perspective: projection * translate(-eye) with eye (1, 2, 3).
    const float n = 0.1f, f = 100.0f;
    float p[16] = {};
    p[0] = 1.0f;
    p[5] = 1.0f;
    p[10] = -(f + n) / (f - n);
    p[11] = -1.0f;
    p[14] = -2.0f * f * n / (f - n);
    const float eye[3] = {1, 2, 3};
    float m[16];
    memcpy(m, p, sizeof(m));
    for (int r = 0; r < 4; r++) m[12 + r] = -(p[r] * eye[0] + p[4 + r] * eye[1] + p[8 + r] * eye[2]);
    ov_shape_set_view_projection(m);
    const float* e = ov_shape_draw_block()->u_eye;
    EXPECT_NEAR(e[0], 1.0f, 1e-3);
    EXPECT_NEAR(e[1], 2.0f, 1e-3);
    EXPECT_NEAR(e[2], 3.0f, 1e-3);
    // A fourth component of 1 means the first three are a position; 0, as for the orthographic
    // view below, means they are a direction.
    EXPECT_EQ(e[3], 1.0f);
    // Orthographic looking down -Z: the eye direction points back toward +Z.
    float o[16] = {};
    o[0] = 0.5f;
    o[5] = 0.5f;
    o[10] = -0.02f;
    o[14] = -1.0f;
    // With o[11] left at 0 and o[15] at 1, clip w is constant, which makes the view orthographic.
    o[15] = 1.0f;
    // The draw block is updated in place, so the pointer e taken earlier reads the new values.
    ov_shape_set_view_projection(o);
    EXPECT_EQ(e[3], 0.0f);
    EXPECT_NEAR(e[0], 0.0f, 1e-6);
    EXPECT_NEAR(e[1], 0.0f, 1e-6);
    // Only the sign is tested, so the direction's length is left open.
    EXPECT_GT(e[2], 0.0f);
}

TEST_F(Shape, StrokeWalkSkipsRepeatsAndClosesOnlyDistinctLoops) {
    const float A[3] = {0, 0, 0}, B[3] = {1, 0, 0}, C[3] = {1, 1, 0};
    // The four points expected in one queued instance: the segment a to b and the neighbours its
    // joins need.
    struct seg_t {
        const float *prev, *a, *b, *next;
    };
    struct case_t {
        const char* what;
        std::vector<const float*> pts;
        uint8_t closed;
        std::vector<seg_t> segs;
    };
    // Repeats are dropped before segments are made. At an open end the missing neighbour is the
    // end point itself. Closing needs three distinct points: A B C A loses its last A and gives
    // three segments, whereas A B A is left with two points and gives one open segment.
    const std::vector<case_t> cases = {
        {"empty", {}, 0, {}},
        {"one point", {A}, 1, {}},
        {"all equal", {A, A, A}, 0, {}},
        {"open with repeats", {A, A, B, B, C}, 0, {{A, A, B, C}, {A, B, C, C}}},
        {"closed triangle", {A, B, C, A}, 1, {{C, A, B, C}, {A, B, C, A}, {B, C, A, B}}},
        {"closed there and back", {A, B, A}, 1, {{A, A, B, B}}},
        {"closed pair of equals", {A, A}, 1, {}},
    };
    for (const case_t& c : cases) {
        std::vector<float> flat;
        for (const float* p : c.pts) flat.insert(flat.end(), p, p + 3);
        // An empty list is passed as null with a count of 0, which is accepted.
        ov_shape_stroke(flat.empty() ? nullptr : flat.data(), (uint32_t)c.pts.size(), c.closed, 2.0f, 7);
        // Stops the test on a mismatch, since the loop below would otherwise read records that
        // were not queued.
        ASSERT_EQ(counts().stroke, c.segs.size()) << c.what;
        const ov_shape_stroke_instance_t* q = ov_shape_stroke_queue();
        for (size_t i = 0; i < c.segs.size(); i++) {
            EXPECT_EQ(memcmp(q[i].prev, c.segs[i].prev, 12), 0) << c.what << " seg " << i;
            EXPECT_EQ(memcmp(q[i].a, c.segs[i].a, 12), 0) << c.what << " seg " << i;
            EXPECT_EQ(memcmp(q[i].b, c.segs[i].b, 12), 0) << c.what << " seg " << i;
            EXPECT_EQ(memcmp(q[i].next, c.segs[i].next, 12), 0) << c.what << " seg " << i;
            EXPECT_EQ(q[i].width, 2.0f);
            EXPECT_EQ(q[i].color, 7u);
        }
        // No pass is open here, so the queue is emptied without drawing, and the next case starts
        // from zero.
        ov_shape_restore();  // drops the queue
    }
}

TEST_F(Shape, ScalesAndCapsuleFallback) {
    // The straight part's half length is height / 2 - radius. Here it is 2 / 2 - 1 = 0, so the
    // wire capsule is queued as a sphere; the next call gives 5 / 2 - 1 = 1.5 and stays a capsule.
    ov_shape_capsule_wire(k_o, 1.0f, 2.0f, nullptr, 1.0f, 1);
    ov_shape_capsule_wire(k_o, 1.0f, 5.0f, nullptr, 1.0f, 1);
    ov_shape_capsule(k_o, 1.0f, 1.0f, nullptr, 1);
    ov_shape_cylinder(k_o, 2.0f, 3.0f, nullptr, 1);
    EXPECT_EQ(counts().wire[OV_SHAPE_SPHERE], 1u);
    EXPECT_EQ(counts().wire[OV_SHAPE_CAPSULE], 1u);
    EXPECT_EQ(ov_shape_wire_queue(OV_SHAPE_SPHERE)[0].scale[1], 1.0f);
    EXPECT_EQ(ov_shape_wire_queue(OV_SHAPE_CAPSULE)[0].scale[1], 1.5f);
    // A filled capsule has no such fallback: 1 / 2 - 1 is negative, is clamped to 0, and the shape
    // stays in the capsule queue.
    EXPECT_EQ(ov_shape_fill_queue(OV_SHAPE_CAPSULE)[0].scale[1], 0.0f);
    const float* s = ov_shape_fill_queue(OV_SHAPE_CYLINDER)[0].scale;
    // The cylinder takes its radius in x and z and its full height in y.
    EXPECT_EQ(s[0], 2.0f);
    EXPECT_EQ(s[1], 3.0f);
    EXPECT_EQ(s[2], 2.0f);
    // A null rotation is stored with a fourth component of 1.
    EXPECT_EQ(ov_shape_fill_queue(OV_SHAPE_CYLINDER)[0].rot[3], 1.0f);
}

TEST_F(Shape, FullQueuesFlushBeforeAppending) {
    // The appends below flush by themselves when a queue is full, so a pass has to be open
    // throughout.
    open_pass();
    const float b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    for (int i = 0; i < 513; i++) ov_shape_sphere(k_o, 1.0f, nullptr, 1);
    // A count of 1 after 513 calls means the last sphere found the queue full, drained it and was
    // then added alone.
    EXPECT_EQ(counts().fill[OV_SHAPE_SPHERE], 1u);
    for (int i = 0; i < 8193; i++) ov_shape_line(k_o, b, 1.0f, 1);
    EXPECT_EQ(counts().line, 1u);
    for (int i = 0; i < 5461; i++) ov_shape_triangle(k_o, b, c, 1);
    // 5461 triangles make 16383 vertices, and none has been flushed yet. The next one would need
    // 16386, so the batch is drained first and the triangle goes in whole, leaving 3.
    EXPECT_EQ(counts().batch, 16383u);
    ov_shape_triangle(k_o, b, c, 1);
    EXPECT_EQ(counts().batch, 3u);
    ov_shape_flush();
}

TEST_F(Shape, ProgramsNotLinkedDiscardTheQueues) {
    ov_shape_shutdown();
    // Has to be set before the new start-up creates its programs, and the single empty frame then
    // polls only once.
    g_fake.next_program.link_results = {6};  // pending at the first poll
    ov_shape_init();
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
    ov_shape_sphere(k_o, 1.0f, nullptr, 1);
    g_fake.calls.clear();
    ov_shape_flush();  // outside any pass: it must not draw
    // The queue is emptied although nothing was drawn, so shapes do not pile up while programs are
    // still linking.
    EXPECT_EQ(counts().fill[OV_SHAPE_SPHERE], 0u);
    EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(Shape, RestoreDropsQueuesAndRebuilds) {
    // The zero size does not matter, as only the presence of a queued record is tested.
    ov_shape_box(k_o, k_o, nullptr, 1);
    // Drops the start-up calls, so the counts below belong to the restore alone.
    g_fake.calls.clear();
    ov_shape_restore();
    EXPECT_EQ(counts().fill[OV_SHAPE_BOX], 0u);
    EXPECT_EQ(fake_count("destroy_program"), 4u);
    EXPECT_EQ(fake_count("create_program"), 4u);
    EXPECT_EQ(fake_count("create_buffer"), 6u);
    EXPECT_EQ(fake_count("set_instance_layout"), 0u);  // layouts stay registered
    ov_shape_shutdown();
    EXPECT_EQ(ov_shape_initialised(), 0);
    ov_shape_shutdown();  // twice is harmless
    ov_shape_restore();   // and restore without start-up does nothing
}

// Runs without the fixture, so neither gfx nor the shape renderer has been started for it.
TEST(ShapeLifecycle, ShutdownBeforeInitDoesNothing) { ov_shape_shutdown(); }

TEST_F(ShapeDeath, MisuseStops) {
    // In this style the test binary is run again for each death check, so the child goes through
    // SetUp itself and the parent's state is unaffected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const float b[3] = {1, 0, 0};
    // Two points, the second with a NaN in x.
    const float bad[6] = {0, 0, 0, NAN, 0, 0};
    struct case_t {
        const char* pattern;
        void (*call)();
    };
    static const float s_b[3] = {1, 0, 0};
    (void)b;
    // Each pattern is searched for in the child's error output. The width is checked even when a
    // stroke has no points. Arena 4 lies within the range but has no capacity in shape_desc, and
    // it stops with the same message as 1 and 10.
    const case_t cases[] = {
        {"width", [] { ov_shape_line(k_o, s_b, 0.0f, 1); }},
        {"width", [] { ov_shape_line(k_o, s_b, -1.0f, 1); }},
        {"width", [] { ov_shape_box_wire(k_o, s_b, nullptr, INFINITY, 1); }},
        {"width", [] { ov_shape_sphere_wire(k_o, 1.0f, nullptr, NAN, 1); }},
        {"width", [] { ov_shape_stroke(nullptr, 0, 0, 0.0f, 1); }},
        {"null points", [] { ov_shape_stroke(nullptr, 2, 0, 1.0f, 1); }},
        {"zero size", [] { ov_shape_set_viewport(0, 10); }},
        {"outside 2..9", [] { ov_shape_set_arena(1); }},
        {"outside 2..9", [] { ov_shape_set_arena(10); }},
        {"outside 2..9", [] { ov_shape_set_arena(4); }},  // no capacity
        {"not initialised", [] { ov_shape_shutdown(); ov_shape_flush(); }},
    };
    // The last case shuts the renderer down, but only in the child, so the parent can go on using
    // it below.
    for (const case_t& c : cases) EXPECT_DEATH(c.call(), c.pattern);
    EXPECT_DEATH(ov_shape_stroke(bad, 2, 0, 1.0f, 1), "non-finite");
    // A positive subnormal width is accepted.
    ov_shape_line(k_o, s_b, 1e-40f, 1);
    EXPECT_EQ(counts().line, 1u);
}

TEST(ShapeStartUp, NeedsFrameArenaTwo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fake_reset();
    ov_gfx_desc_t d = shape_desc();
    // Start-up itself must see the missing arena, so this test builds its own description instead
    // of using the fixture.
    d.frame_capacity[2] = 0;
    ov_gfx_init(&d);
    EXPECT_DEATH(ov_shape_init(), "frame arena 2");
    // The shape start-up ran only in the child process, so the parent has just gfx to shut down.
    ov_gfx_shutdown();
}

}  // namespace
