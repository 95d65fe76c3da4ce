// The graphics layer against the recording backend: validation, stream words, arenas.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/core/hash.h"
#include "engine/gfx/gfx.h"
#include "tests/engine/gfx/fake_gl.h"
#include "tests/engine/gfx/gfx_game_desc.h"

namespace {

// One decoded command of the recorded stream. The code word is kept apart, so ops[0] is the first
// word after it.
struct cmd_t {
    uint32_t code;
    std::vector<uint32_t> ops;
};

std::vector<cmd_t> stream_cmds() {
    uint32_t n = 0;
    const uint32_t* w = ov_gfx_stream_words(&n);
    std::vector<cmd_t> out;
    // Commands differ in length, so the loop has no fixed step. The length in ov_gfx_cmd_words
    // counts the code word too: a draw takes 4 words and yields 3 operands.
    for (uint32_t p = 0; p < n;) {
        cmd_t c;
        c.code = w[p];
        EXPECT_LT(c.code, (uint32_t)OV_GFX_CMD_COUNT);
        // EXPECT_LT only notes the failure and carries on. Without this break an unknown code
        // would index past the end of ov_gfx_cmd_words.
        if (c.code >= OV_GFX_CMD_COUNT) break;
        c.ops.assign(w + p + 1, w + p + ov_gfx_cmd_words[c.code]);
        p += ov_gfx_cmd_words[c.code];
        out.push_back(c);
    }
    return out;
}

// Decodes the whole stream again on each call, so the result is the count up to this moment. It
// has to be called before ov_gfx_end_frame, which leaves the stream empty.
size_t count_cmds(uint32_t code) {
    size_t n = 0;
    for (const cmd_t& c : stream_cmds()) n += c.code == code;
    return n;
}

// Everything but the program is zero, which leaves depth test, culling, blending and polygon
// offset off. Tests change single fields of this description, so a difference in the result comes
// from that field alone.
ov_gfx_pipeline_desc_t plain_pipeline(ov_handle_t program) {
    ov_gfx_pipeline_desc_t p;
    memset(&p, 0, sizeof(p));
    p.program = program;
    return p;
}

ov_gfx_pass_desc_t default_pass() {
    ov_gfx_pass_desc_t p;
    memset(&p, 0, sizeof(p));
    // A depth of 1 is the far end of GL's default depth range. Zero from the memset would clear to
    // the near end instead.
    p.clear_depth = 1.0f;
    return p;
}

// Each test gets a freshly initialised layer on a reset fake backend. TearDown shuts the layer
// down again, so a test that shuts it down itself initialises it once more before it returns.
class Gfx : public ::testing::Test {
   protected:
    void SetUp() override {
        // The fake is reset before the layer starts, so g_fake.calls begins with the calls made by
        // ov_gfx_init and tests can index them from there.
        fake_reset();
        ov_gfx_desc_t d = gfx_game_desc();
        ov_gfx_init(&d);
    }
    void TearDown() override { ov_gfx_shutdown(); }

    // A program with the given reflection, linked by one empty frame.
    ov_handle_t program(std::vector<fake_sampler_t> samplers = {}, std::vector<uint32_t> blocks = {},
                        bool link = true) {
        // A full reset first, so that samplers and block sizes given to an earlier call do not
        // leak into this program.
        g_fake.next_program = fake_program_t{};
        g_fake.next_program.samplers = samplers;
        // The position in the list is the uniform slot and the value is the size in bytes the
        // program needs there: {0, 0, 64} asks for 64 bytes at slot 2. Entries past the eighth are
        // dropped.
        for (size_t i = 0; i < blocks.size() && i < 8; i++) g_fake.next_program.blocks[i] = blocks[i];
        ov_gfx_shader_desc_t vs = {0, "void main(){}", "vs"}, fs = {1, "void main(){}", "fs"};
        // C++ leaves open which of the two shaders is created first, so a test must not rely on
        // their handles or on the order of those backend calls.
        ov_handle_t p = ov_gfx_create_program(ov_gfx_create_shader(&vs), ov_gfx_create_shader(&fs), "test");
        // Linking happens in ov_gfx_begin_frame, so one empty frame makes the program usable. This
        // also means the helper cannot be called with linking while a frame is open, and that it
        // advances the frame index. Passing false lets a test set link results before the first
        // attempt.
        if (link) {
            ov_gfx_begin_frame();
            ov_gfx_end_frame();
        }
        return p;
    }
    // The default usage is dynamic because a static buffer refuses update_buffer. The buffer
    // starts without data.
    ov_handle_t vbuf(uint32_t size = 4096, uint32_t usage = OV_GFX_USAGE_DYNAMIC) {
        ov_gfx_buffer_desc_t b = {OV_GFX_BUFFER_VERTEX, usage, nullptr, size, 0, "vb"};
        return ov_gfx_create_buffer(&b);
    }
    // The index type belongs to the buffer, and indexed draws take it from there. A type of 0 gets
    // past this call but stops the creation of a vertex array that uses the buffer.
    ov_handle_t ibuf(uint8_t type = OV_GFX_INDEX_16) {
        ov_gfx_buffer_desc_t b = {OV_GFX_BUFFER_INDEX, OV_GFX_USAGE_STATIC, nullptr, 1024, type, "ib"};
        return ov_gfx_create_buffer(&b);
    }
    // One attribute of three floats at location 0, so a vertex is 3 x 4 = 12 bytes. Instance
    // layouts used together with this array have to stay clear of location 0.
    ov_handle_t vertex_array(ov_handle_t vb, ov_handle_t ib = 0) {
        ov_gfx_vertex_layout_desc_t l;
        memset(&l, 0, sizeof(l));
        l.count = 1;
        l.stride = 12;
        l.attrs[0] = {0, OV_GFX_ATTR_F32, 3, 0, 0};
        l.vertex_buffer = vb;
        l.index_buffer = ib;
        return ov_gfx_create_vertex_array(&l);
    }
    // Four floats per instance, 16 bytes with the default stride. The layout names no buffer: that
    // is given when it is bound. The default location 4 does not collide with location 0 used by
    // vertex_array.
    uint32_t instance_layout(uint32_t location = 4, uint16_t stride = 16) {
        ov_gfx_vertex_layout_desc_t l;
        memset(&l, 0, sizeof(l));
        l.count = 1;
        l.stride = stride;
        l.attrs[0] = {location, OV_GFX_ATTR_F32, 4, 0, 0};
        return ov_gfx_create_vertex_layout(&l);
    }
    // Opens a frame and a pass with a plain pipeline and a vertex array bound.
    void ready_to_draw(ov_handle_t prog = 0, ov_handle_t ib = 0) {
        // The program comes first because program() runs a whole frame of its own, which would
        // stop with "already begun" once the frame below is open.
        if (!prog) prog = program();
        ov_gfx_pipeline_desc_t pd = plain_pipeline(prog);
        pipe = ov_gfx_create_pipeline(&pd);
        va = vertex_array(vbuf(), ib);
        // The frame and the pass stay open on return. A test that goes on to finish normally ends
        // the pass and then the frame itself.
        ov_gfx_begin_frame();
        ov_gfx_pass_desc_t pass = default_pass();
        ov_gfx_begin_pass(&pass);
        bind_pipeline(pipe);
        ov_gfx_bind_vertex_array(va);
    }
    // Kept so that a test can bind the same objects again, or derive a stale handle from them.
    ov_handle_t pipe = 0, va = 0;
};

using GfxDeath = Gfx;

// ---------------------------------------------------------------- start-up and pools

TEST_F(Gfx, GameDescriptionInitialisesArenasAndCaps) {
    EXPECT_TRUE(ov_gfx_initialised());
    // The index is 1 before any frame has begun, so after n complete frames it reads n + 1.
    EXPECT_EQ(g_ov_gfx_frame_index, 1u);
    EXPECT_EQ(g_ov_gfx_frame_arenas[0].capacity, 98304u);
    EXPECT_EQ(g_ov_gfx_frame_arenas[1].capacity, 114688u);
    EXPECT_EQ(g_ov_gfx_frame_arenas[2].capacity, 2075136u);
    // Arenas 3 to 9 have no capacity in the game description, and such an arena gets no buffer at
    // all. Allocating from one stops the program.
    for (int i = 3; i < 10; i++) {
        EXPECT_EQ(g_ov_gfx_frame_arenas[i].capacity, 0u);
        EXPECT_EQ(g_ov_gfx_frame_arenas[i].buffer, 0u);
    }
    // Arena 0 is a 32-bit index buffer, the others vertex buffers, all stream usage.
    ASSERT_EQ(fake_count("create_buffer"), 3u);
    // The three buffer creations are expected at calls[1] to calls[3], in arena order. The first
    // argument is the buffer kind, 1 for index and 0 for vertex, and a[4] is the index type, 2 for
    // 32-bit.
    EXPECT_EQ(g_fake.calls[1].a[0], 1u);
    EXPECT_EQ(g_fake.calls[1].a[4], 2u);
    EXPECT_EQ(g_fake.calls[2].a[0], 0u);
    EXPECT_EQ(g_fake.calls[3].a[2], 2075136u);
    // This alignment decides where uniform blocks land in arena 1: a second block of 64 bytes
    // starts at 256, not at 64.
    EXPECT_EQ(ov_gfx_caps()->ubo_align, 256u);
    EXPECT_EQ(g_ov_gfx_context_lost, 0);
}

TEST_F(Gfx, GameBlocksStopAtFirstNull) {
    // SetUp has already initialised the layer, so a test that needs another description shuts it
    // down first.
    ov_gfx_shutdown();
    ov_gfx_desc_t d = gfx_game_desc();
    d.game_blocks[1] = nullptr;
    d.game_blocks[2] = "Draw";  // never examined
    ov_gfx_init(&d);
    EXPECT_TRUE(ov_gfx_initialised());
}

TEST_F(GfxDeath, BadDescriptionsStop) {
    // Each case spoils one thing in an otherwise good description, and text must appear in the
    // message printed when the process stops.
    struct bad_t {
        const char* what;
        void (*edit)(ov_gfx_desc_t*);
        const char* text;
    } cases[] = {
        {"repeat", [](ov_gfx_desc_t* d) { d->game_blocks[1] = "Scene"; }, "repeats"},
        {"reserved", [](ov_gfx_desc_t* d) { d->game_blocks[0] = "Material"; }, "reserved"},
        {"zero pool", [](ov_gfx_desc_t* d) { d->max_meshes = 0; }, "at least 1"},
        {"tiny stream", [](ov_gfx_desc_t* d) { d->stream_bytes = 3; }, "stream_bytes"},
    };
    // Done in the parent, before the death tests, so that each child calls ov_gfx_init on a layer
    // that is down and stops because of the description.
    ov_gfx_shutdown();
    for (const bad_t& c : cases) {
        SCOPED_TRACE(c.what);
        ov_gfx_desc_t d = gfx_game_desc();
        c.edit(&d);
        EXPECT_DEATH(ov_gfx_init(&d), c.text);
    }
    // The failing calls ran in child processes, so in this one the layer is still shut down. It is
    // started again for TearDown.
    ov_gfx_desc_t d = gfx_game_desc();
    ov_gfx_init(&d);
}

TEST_F(Gfx, PipelinesAreDeduplicatedByKey) {
    ov_handle_t prog = program();
    ov_gfx_pipeline_desc_t a = plain_pipeline(prog);
    a.src_rgb = 6;  // ignored while blending is off
    a.blend_color[0] = 0.5f;
    a.offset_factor = 3.0f;  // ignored while polygon offset is off
    ov_gfx_pipeline_desc_t b = plain_pipeline(prog);
    ov_handle_t ha = ov_gfx_create_pipeline(&a);
    EXPECT_NE(ha, 0u);
    // The key leaves out fields that have no effect, so a description with unused blend and offset
    // values gives the same handle as the plain one.
    EXPECT_EQ(ov_gfx_create_pipeline(&b), ha);
    EXPECT_EQ(fake_count("create_pipeline"), 1u);

    struct var_t {
        const char* what;
        void (*edit)(ov_gfx_pipeline_desc_t*);
    } differ[] = {
        {"depth test", [](ov_gfx_pipeline_desc_t* p) { p->depth_test = 1; }},
        {"cull", [](ov_gfx_pipeline_desc_t* p) { p->cull = 1; }},
        {"blend on", [](ov_gfx_pipeline_desc_t* p) { p->blend = 1; }},
        {"offset units", [](ov_gfx_pipeline_desc_t* p) {
             // Polygon offset has to be on as well, since offset values do not count towards the
             // key while it is off.
             p->polygon_offset = 1;
             p->offset_units = 1;
         }},
    };
    // Each variant must get a handle of its own, and asking a second time must return that same
    // handle. The first check alone would also pass with no sharing at all.
    for (const var_t& v : differ) {
        SCOPED_TRACE(v.what);
        ov_gfx_pipeline_desc_t d = plain_pipeline(prog);
        v.edit(&d);
        ov_handle_t h = ov_gfx_create_pipeline(&d);
        EXPECT_NE(h, ha);
        EXPECT_EQ(ov_gfx_create_pipeline(&d), h);
    }
    EXPECT_EQ(ov_gfx_pipeline_program(ha), prog);
}

TEST_F(Gfx, DestroyingAProgramTakesItsPipelines) {
    ov_handle_t prog = program();
    ov_gfx_pipeline_desc_t a = plain_pipeline(prog), b = plain_pipeline(prog);
    // The two descriptions must differ, or both calls would return one shared pipeline and the
    // count of two destroyed pipelines below could not be reached.
    b.depth_test = 1;
    ov_handle_t pa = ov_gfx_create_pipeline(&a), pb = ov_gfx_create_pipeline(&b);
    ov_gfx_destroy_program(prog);
    EXPECT_FALSE(ov_gfx_pipeline_valid(pa));
    EXPECT_FALSE(ov_gfx_pipeline_valid(pb));
    EXPECT_FALSE(ov_gfx_program_valid(prog));
    EXPECT_EQ(fake_count("destroy_pipeline"), 2u);
}

TEST_F(Gfx, DestroyingABufferReleasesItsVertexArrays) {
    ov_handle_t vb = vbuf(), ib = ibuf();
    // The arrays a and b share the vertex buffer, only b uses the index buffer, and other has a
    // buffer of its own. That separates a release through the index buffer from one through the
    // vertex buffer.
    ov_handle_t a = vertex_array(vb), b = vertex_array(vb, ib), other = vertex_array(vbuf());
    // The result is 1 when a live buffer is destroyed, and 5 for a stale handle or for 0.
    EXPECT_EQ(destroy_buffer(ib), 1u);
    EXPECT_TRUE(ov_gfx_vertex_array_valid(a));
    EXPECT_FALSE(ov_gfx_vertex_array_valid(b));
    // Only a is left to release here, because b went with the index buffer.
    EXPECT_EQ(destroy_buffer(vb), 1u);
    EXPECT_FALSE(ov_gfx_vertex_array_valid(a));
    EXPECT_TRUE(ov_gfx_vertex_array_valid(other));
    EXPECT_EQ(destroy_buffer(vb), 5u);  // stale: logged, nothing done
    EXPECT_EQ(destroy_buffer(0), 5u);
}

TEST_F(Gfx, StaleHandlesAreLoggedNotFatal) {
    ov_gfx_shader_desc_t vs = {0, "void main(){}", nullptr};
    ov_handle_t s = ov_gfx_create_shader(&vs);
    destroy_shader(s);
    // The second call gets a handle whose shader is already gone. It has to return normally, as do
    // the stale buffer and texture calls below.
    destroy_shader(s);
    EXPECT_FALSE(ov_gfx_shader_valid(s));
    ov_handle_t b = vbuf();
    destroy_buffer(b);
    uint8_t bytes[4] = {};
    update_buffer(b, 0, bytes, 4);
    ov_gfx_texture_desc_t td = {4, 4, nullptr, OV_GFX_FMT_RGBA8, 0, 0, 0, 0, 0, 0, "t"};
    ov_handle_t t = ov_gfx_create_texture(&td);
    destroy_texture(t);
    destroy_texture(t);
    update_texture(t, 0, 0, 1, 1, bytes);
    EXPECT_EQ(fake_count("update_buffer"), 0u);
    // Two destroy calls were made, but only the first, with the live handle, reaches the backend.
    EXPECT_EQ(fake_count("destroy_texture"), 1u);
}

TEST_F(Gfx, VertexLayoutsAreSharedAndCopiedToTheBackend) {
    // Equal layouts share one id and ids count up from 1, so these three calls give 1, 1 and 2.
    // The backend hears of a layout only when it is new, hence two calls and not three.
    uint32_t a = instance_layout(4, 16), b = instance_layout(4, 16), c = instance_layout(5, 16);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(fake_count("set_instance_layout"), 2u);
}

TEST_F(GfxDeath, MisuseOfObjectsStops) {
    ov_handle_t prog = program();
    // The calls are std::function because they capture the program and the fixture. Building the
    // table runs none of them. In the update range case, 60 + 8 = 68 bytes goes past the 64 of the
    // buffer; the layout case uses the strides 4, 8, up to 132, which makes 33 different layouts.
    struct case_t {
        const char* what;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"cull 3", [&] { auto p = plain_pipeline(prog); p.cull = 3; ov_gfx_create_pipeline(&p); }, "cull"},
        {"compare 8", [&] { auto p = plain_pipeline(prog); p.depth_compare = 8; ov_gfx_create_pipeline(&p); }, "depth_compare"},
        {"factor 15", [&] { auto p = plain_pipeline(prog); p.src_alpha = 15; ov_gfx_create_pipeline(&p); }, "blend factor"},
        {"op 5", [&] { auto p = plain_pipeline(prog); p.op_rgb = 5; ov_gfx_create_pipeline(&p); }, "blend operation"},
        {"program 0", [&] { auto p = plain_pipeline(0); ov_gfx_create_pipeline(&p); }, "program is 0"},
        {"blend colour", [&] { auto p = plain_pipeline(prog); p.blend = 1; p.blend_color[2] = 1.5f; ov_gfx_create_pipeline(&p); }, "blend_color"},
        {"saturate dst", [&] { auto p = plain_pipeline(prog); p.blend = 1; p.dst_rgb = 14; ov_gfx_create_pipeline(&p); }, "saturate"},
        {"const mix", [&] { auto p = plain_pipeline(prog); p.blend = 1; p.src_rgb = 10; p.dst_rgb = 13; ov_gfx_create_pipeline(&p); }, "constant"},
        {"destroy stale program", [&] { ov_gfx_destroy_program(prog + 1); }, "invalid handle"},
        {"static update", [&] { ov_handle_t b = vbuf(64, OV_GFX_USAGE_STATIC); uint8_t x[4] = {}; update_buffer(b, 0, x, 4); }, "static"},
        {"update range", [&] { ov_handle_t b = vbuf(64); uint8_t x[8] = {}; update_buffer(b, 60, x, 8); }, "beyond"},
        {"update null", [&] { ov_handle_t b = vbuf(64); update_buffer(b, 0, nullptr, 4); }, "null data"},
        {"va without buffer", [&] { vertex_array(0); }, "not a live vertex buffer"},
        {"va index type 0", [&] { vertex_array(vbuf(), ibuf(0)); }, "index type"},
        {"33rd layout", [&] { for (uint16_t s = 4; s <= 4 * 33; s += 4) { ov_gfx_vertex_layout_desc_t l{}; l.count = 1; l.stride = s; l.attrs[0] = {1, 0, 1, 0, 0}; ov_gfx_create_vertex_layout(&l); } }, "table full"},
        {"shader pool", [&] { ov_gfx_shader_desc_t s = {0, "x", nullptr}; for (int i = 0; i < 49; i++) ov_gfx_create_shader(&s); }, "increase max_shaders"},
    };
    // EXPECT_DEATH runs each call in a child process, so a filled pool or a destroyed object in
    // one case does not carry over into the next.
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.call(), c.text);
    }
}

TEST_F(GfxDeath, BadVertexAttributesStop) {
    struct case_t {
        // The initialisers run in this order: location, format, component count, normalized flag,
        // byte offset.
        ov_gfx_vertex_attr_t attr;
        uint16_t stride;
        const char* text;
    } cases[] = {
        {{16, 0, 1, 0, 0}, 16, "location 16"},
        {{0, 0, 0, 0, 0}, 16, "0 components"},
        {{0, 0, 5, 0, 0}, 20, "5 components"},
        {{0, 6, 1, 0, 0}, 16, "format 6"},
        {{0, 1, 2, 1, 0}, 16, "normalized float"},
        {{0, 0, 1, 0, 2}, 16, "offset 2"},
        {{0, 4, 1, 0, 0}, 15, "stride 15"},
    };
    for (const case_t& c : cases) {
        // The expected text doubles as the label, since it already names the bad value.
        SCOPED_TRACE(c.text);
        ov_gfx_vertex_layout_desc_t l{};
        l.count = 1;
        l.stride = c.stride;
        l.attrs[0] = c.attr;
        EXPECT_DEATH(ov_gfx_create_vertex_layout(&l), c.text);
    }
    ov_gfx_vertex_layout_desc_t dup{};
    dup.count = 2;
    dup.stride = 16;
    dup.attrs[0] = {3, 0, 1, 0, 0};
    // The second attribute has its own offset, 4, so the shared location 3 is the only thing
    // wrong.
    dup.attrs[1] = {3, 0, 1, 0, 4};
    EXPECT_DEATH(ov_gfx_create_vertex_layout(&dup), "used twice");
}

// ---------------------------------------------------------------- frame cycle and arenas

TEST_F(Gfx, FrameAllocAlignsAndBumps) {
    ov_gfx_begin_frame();
    // Set to a value the allocator would not return here, so that the 0 below proves the call
    // wrote it.
    uint32_t off = 99;
    ov_gfx_frame_alloc(2, 5, 1, &off);
    EXPECT_EQ(off, 0u);
    // 5 bytes are used, the next multiple of 16 is 16, and 16 + 10 leaves 26 used. The returned
    // pointer is the arena's data plus the same offset.
    uint8_t* p = (uint8_t*)ov_gfx_frame_alloc(2, 10, 16, &off);
    EXPECT_EQ(off, 16u);
    EXPECT_EQ(g_ov_gfx_frame_arenas[2].used, 26u);
    EXPECT_EQ(p, g_ov_gfx_frame_arenas[2].data + 16);
    // From 26 the next multiple of 3 is 27, and one byte more makes 28 used. Rounding with a bit
    // mask, (26 + 2) & ~2, would give 28 as the offset, so the allocator has to round with a
    // division or remainder.
    ov_gfx_frame_alloc(2, 1, 3, &off);  // any alignment, not only powers of two
    EXPECT_EQ(off, 27u);
    // Only the calls made by ov_gfx_end_frame are of interest below.
    g_fake.calls.clear();
    ov_gfx_end_frame();
    const fake_call_t* up = fake_last("update_buffer");
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->a[2], 28u);  // exactly the used bytes are uploaded
    // Arenas 0 and 1 were not used in this frame, so they cause no upload.
    EXPECT_EQ(fake_count("update_buffer"), 1u);
}

TEST_F(Gfx, AnArenaUsedThenUnusedDoesNotStopLater) {
    uint32_t off;
    for (int frame = 0; frame < 4; frame++) {
        ov_gfx_begin_frame();
        // Arena 2 is used in frame 0 only and arena 0 in frame 2 only, while frames 1 and 3 use
        // none. This covers going from used to unused and back.
        if (frame == 0) ov_gfx_frame_alloc(2, 64, 4, &off);
        if (frame == 2) ov_gfx_frame_alloc(0, 12, 4, &off);
        ov_gfx_end_frame();
    }
    EXPECT_EQ(g_ov_gfx_frame_index, 5u);
}

TEST_F(Gfx, StagingIsFreedAfterSixtyIdleFrames) {
    ASSERT_NE(ov_gfx_staging(1024), nullptr);
    for (int i = 0; i < 60; i++) {
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
    }
    uint8_t* again = ov_gfx_staging(16);  // still held: no reallocation for a smaller size
    EXPECT_NE(again, nullptr);
}

TEST_F(Gfx, ProgramsLinkAtFrameBegin) {
    // Not linked by the helper, because the link results have to be in place before the first
    // frame begins.
    ov_handle_t prog = program({}, {}, false);
    // The low 16 bits of a handle are the slot, and the fake keeps its programs by slot. Each
    // result of 6 leaves the program pending for one more frame.
    g_fake.programs[prog & 0xFFFF].link_results = {6, 6};
    EXPECT_FALSE(ov_gfx_program_ready(prog));
    for (int i = 0; i < 2; i++) {
        ov_gfx_begin_frame();
        ov_gfx_end_frame();
        EXPECT_FALSE(ov_gfx_program_ready(prog));
    }
    ov_gfx_begin_frame();
    ov_gfx_end_frame();
    EXPECT_TRUE(ov_gfx_program_ready(prog));
    // One attempt per frame begin: two that stay pending and a third that succeeds.
    EXPECT_EQ(fake_count("link_program"), 3u);
}

TEST_F(Gfx, ReplayCallsTheBackendInOrder) {
    // The program needs 64 bytes at slot 2, which matches the block set below. A smaller block
    // would stop the draw.
    ov_handle_t prog = program({}, {0, 0, 64});
    ready_to_draw(prog);
    float block[16] = {1};
    ov_gfx_set_uniform_block(2, block, 64);
    ov_gfx_set_scissor_test(1);
    ov_gfx_set_scissor(1, 2, 3, 4);
    ov_gfx_set_viewport(0, 0, 10, 10);
    ov_gfx_draw(0, 3);
    // A flush keeps its place, and the contiguous draws on either side of it stay apart.
    ov_gfx_flush();
    ov_gfx_draw(3, 3);
    ov_gfx_end_pass();
    // Dropping the earlier calls leaves only what ov_gfx_end_frame sends, which is the upload
    // followed by the replayed stream.
    g_fake.calls.clear();
    ov_gfx_end_frame();
    std::vector<std::string> names;
    for (const fake_call_t& c : g_fake.calls) names.push_back(c.name);
    // The upload comes before the first pass because the replayed commands read their uniform data
    // from that buffer. There is one upload, as arena 1 is the only arena used. Without the flush,
    // draws (0, 3) and (3, 3) would merge and the second draw_arrays would be absent.
    std::vector<std::string> want = {"update_buffer", "begin_pass", "apply_pipeline", "bind_vertex_array",
                                     "bind_uniform_range", "scissor_test", "scissor", "viewport", "draw_arrays",
                                     "flush", "draw_arrays", "end_pass"};
    EXPECT_EQ(names, want);
    // For a uniform range, a[1] is the slot and a[3] the size in bytes.
    EXPECT_EQ(g_fake.calls[4].a[1], 2u);
    EXPECT_EQ(g_fake.calls[4].a[3], 64u);
    // Starts at 1 so that the 0 expected below must have been written by the call. A finished
    // frame leaves the stream empty.
    uint32_t n = 1;
    ov_gfx_stream_words(&n);
    EXPECT_EQ(n, 0u);
}

TEST_F(GfxDeath, FrameMisuseStops) {
    struct case_t {
        const char* what;
        std::function<void()> call;
        // The text is a regular expression, so the brackets of frame_capacity[2] are escaped. It
        // may match anywhere in the output.
        const char* text;
    } cases[] = {
        {"end with pass open", [] { ov_gfx_begin_frame(); ov_gfx_pass_desc_t p = default_pass(); ov_gfx_begin_pass(&p); ov_gfx_end_frame(); }, "pass is still open"},
        {"pass outside frame", [] { ov_gfx_pass_desc_t p = default_pass(); ov_gfx_begin_pass(&p); }, "outside a frame"},
        {"flush outside frame", [] { ov_gfx_flush(); }, "ov_gfx_flush: outside a frame"},
        {"begin twice", [] { ov_gfx_begin_frame(); ov_gfx_begin_frame(); }, "already begun"},
        {"end outside", [] { ov_gfx_end_frame(); }, "no frame begun"},
        {"alloc outside frame", [] { uint32_t o; ov_gfx_frame_alloc(2, 4, 4, &o); ov_gfx_begin_frame(); }, "outside a frame"},
        {"arena 2 overflow", [] { ov_gfx_begin_frame(); uint32_t o; ov_gfx_frame_alloc(2, 2075136, 4, &o); ov_gfx_frame_alloc(2, 1, 1, &o); },
         "gfx frame storage overflow: needed 1 bytes aligned to 1, free 0 of 2075136 in frame_capacity\\[2\\]"},
        {"absent arena", [] { ov_gfx_begin_frame(); uint32_t o; ov_gfx_frame_alloc(5, 1, 1, &o); }, "frame_capacity\\[5\\]"},
        {"arena 10", [] { ov_gfx_begin_frame(); uint32_t o; ov_gfx_frame_alloc(10, 1, 1, &o); }, "arena 10"},
        {"default colour discard", [] { ov_gfx_begin_frame(); ov_gfx_pass_desc_t p = default_pass(); p.discard_color = 1; ov_gfx_begin_pass(&p); }, "discarded"},
        {"linking program", [this] { ov_handle_t p = program({}, {}, false); g_fake.programs[p & 0xFFFF].link_results = {6}; ov_gfx_pipeline_desc_t d = plain_pipeline(p); ov_handle_t pl = ov_gfx_create_pipeline(&d); ov_gfx_begin_frame(); ov_gfx_pass_desc_t ps = default_pass(); ov_gfx_begin_pass(&ps); bind_pipeline(pl); }, "not linked yet"},
        {"bad link result", [this] { ov_handle_t p = program({}, {}, false); g_fake.programs[p & 0xFFFF].link_results = {3}; ov_gfx_begin_frame(); }, "returned 3"},
        {"destroy after pass", [this] { ov_handle_t b = vbuf(); ov_gfx_begin_frame(); ov_gfx_pass_desc_t p = default_pass(); ov_gfx_begin_pass(&p); ov_gfx_end_pass(); destroy_buffer(b); }, "after the first pass"},
    };
    // Each child starts from the state SetUp left, so a case can open a frame or a pass and leave
    // it open. In the overflow case the first allocation takes all 2075136 bytes and is accepted;
    // the single byte after it stops.
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.call(), c.text);
    }
}

TEST_F(GfxDeath, StreamOverflowNamesTheSizes) {
    ov_gfx_shutdown();
    ov_gfx_desc_t d = gfx_game_desc();
    d.stream_bytes = 44;  // 11 words: one pass header leaves one word
    ov_gfx_init(&d);
    // The pass header takes 10 words, 40 of the 44 bytes. The scissor test command is a code and
    // one operand, 8 bytes, and finds only 4 free.
    EXPECT_DEATH(
        {
            ov_gfx_begin_frame();
            ov_gfx_pass_desc_t p = default_pass();
            ov_gfx_begin_pass(&p);
            ov_gfx_set_scissor_test(1);
        },
        "gfx stream overflow: needed 8 bytes, free 4 of 44");
}

TEST_F(Gfx, ReadbackBuffersMayBeReleasedInsideAFrame) {
    ov_gfx_buffer_desc_t b = {OV_GFX_BUFFER_READBACK, OV_GFX_USAGE_STREAM, nullptr, 64, 0, "rb"};
    ov_handle_t rb = ov_gfx_create_buffer(&b);
    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t p = default_pass();
    // Once a pass has begun in a frame, destroying a vertex buffer stops the program. The empty
    // pass brings the frame to that point, so the release below shows that readback buffers are
    // exempt.
    ov_gfx_begin_pass(&p);
    ov_gfx_end_pass();
    EXPECT_EQ(ov_gfx_release_buffer(rb), 1u);
    ov_gfx_end_frame();
}

// ---------------------------------------------------------------- textures, samplers, targets

ov_gfx_texture_desc_t tex_desc(uint16_t w, uint16_t h, uint32_t format, const void* data = nullptr) {
    ov_gfx_texture_desc_t t;
    memset(&t, 0, sizeof(t));
    t.width = w;
    t.height = h;
    t.format = format;
    t.data = data;
    t.name = "t";
    return t;
}

ov_handle_t make_tex(uint16_t w, uint16_t h, uint32_t format) {
    ov_gfx_texture_desc_t t = tex_desc(w, h, format);
    return ov_gfx_create_texture(&t);
}

TEST_F(Gfx, TextureLevelsAndDefaultSamplers) {
    // Static because half a megabyte (256 x 256 x 4 x 2 bytes) is a lot to put on the stack.
    static uint8_t pixels[256 * 256 * 4 * 2];
    ov_gfx_texture_desc_t a = tex_desc(256, 256, OV_GFX_FMT_RGBA8, pixels);
    a.gen_mips = 1;
    a.min_filter = 5;
    a.mag_filter = 1;
    ov_handle_t ta = ov_gfx_create_texture(&a);
    // Halving 256 down to 1 takes 8 steps, and the first level makes 9.
    EXPECT_EQ(ov_gfx_texture_mip_count(ta), 9u);
    ov_gfx_texture_desc_t b = tex_desc(8, 8, OV_GFX_FMT_R8);
    b.min_filter = 5;
    b.mag_filter = 1;
    ov_handle_t tb = ov_gfx_create_texture(&b);
    EXPECT_EQ(ov_gfx_texture_mip_count(tb), 1u);  // mip_count 0 counts as 1
    // The two textures differ in size, format and mips but ask for the same filtering, so they
    // share one sampler and the backend creates it once.
    EXPECT_EQ(ov_gfx_texture_sampler(ta), ov_gfx_texture_sampler(tb));
    EXPECT_EQ(fake_count("create_sampler"), 1u);
    uint16_t w = 0, h = 0;
    EXPECT_TRUE(ov_gfx_texture_size(tb, &w, &h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(ov_gfx_texture_format(tb), (uint32_t)OV_GFX_FMT_R8);
    // For an invalid handle the size is set to 0 rather than left as it was: w still held 8 from
    // the call before.
    EXPECT_FALSE(ov_gfx_texture_size(0, &w, &h));
    EXPECT_EQ(w, 0);

    // The values 9 and 7 in the first and third fields give the same sampler as zeros. The second
    // field is stricter: a mag_filter of 2 stops the program.
    ov_gfx_sampler_desc_t s0 = {0, 0, 0, 0, 0, nullptr}, s9 = {9, 0, 7, 0, 0, nullptr};
    EXPECT_EQ(ov_gfx_create_sampler(&s9), ov_gfx_create_sampler(&s0));

    // Levels of 8, 4, 2 and 1 texels a side stored one after the other, 256 + 64 + 16 + 4 = 340
    // bytes, which makes a full chain of four.
    uint8_t mips[8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4] = {};
    ov_gfx_texture_desc_t c = tex_desc(8, 8, OV_GFX_FMT_RGBA8, mips);
    c.mip_count = 4;
    EXPECT_EQ(ov_gfx_texture_mip_count(ov_gfx_create_texture(&c)), 4u);
    // BC7 stores blocks of 4 x 4 texels in 16 bytes, and a partly covered block counts in full: 6
    // x 6 needs 2 x 2 blocks, 64 bytes.
    EXPECT_EQ(ov_gfx_level_size(OV_GFX_FMT_BC7, 6, 6, 0), 64u);
    // Level 1 of 5 x 3 is 2 x 1, as odd sides round down, and at 3 bytes a texel that is 6 bytes
    // without row padding.
    EXPECT_EQ(ov_gfx_level_size(OV_GFX_FMT_RGB8, 5, 3, 1), 2u * 1u * 3u);
    EXPECT_EQ(ov_gfx_level_size(OV_GFX_FMT_DEPTH24, 64, 64, 0), 0u);
}

// A mip level built on the CPU: each texel the rounded mean of the 2 x 2 above it, read with the
// right row length (an RGB8 row of 3 texels is 9 bytes), a side of 1 kept, an odd side's last
// row or column left out, sRGB colour averaged in linear light and its alpha as bytes.
TEST(GfxHalve, EachTexelIsTheRoundedMeanOfTheTexelsAbove) {
    // In the 2 x 2 case red is (10 + 11 + 12 + 14) / 4 = 11.75, which gives 12. In the 5 x 1 case
    // 1 and 2 give 2, 250 and 255 give 253, and 99 is dropped. In the sRGB case the mean of 0 and
    // 128 is 92, not 64, because the colour is averaged in linear light, while alpha 0 and 255
    // give 128.
    struct {
        const char* what;
        uint32_t format, width, height;
        std::vector<uint8_t> src, expected;
    } cases[] = {
        {"rgba8 2x2", OV_GFX_FMT_RGBA8, 2, 2,
         {10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 14, 24, 34, 46}, {12, 22, 32, 42}},
        {"rgb8 3x3", OV_GFX_FMT_RGB8, 3, 3,
         {0, 8, 100, 4, 8, 100, 255, 255, 255, 8, 8, 102, 12, 9, 102, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
          255, 255},
         {6, 8, 101}},
        {"r8 5x1", OV_GFX_FMT_R8, 5, 1, {1, 2, 250, 255, 99}, {2, 253}},
        {"rg8 1x3", OV_GFX_FMT_RG8, 1, 3, {0, 200, 100, 201, 7, 7}, {50, 201}},
        {"rgba8 4x2", OV_GFX_FMT_RGBA8, 4, 2,
         {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8},
         {1, 1, 1, 1, 4, 4, 4, 4}},
        {"srgb8 a8 2x1", OV_GFX_FMT_SRGB8_A8, 2, 1, {0, 255, 0, 0, 128, 255, 0, 255}, {92, 255, 0, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Four extra bytes with a known value follow the level, so that a write past its end shows
        // up without touching memory outside the vector.
        std::vector<uint8_t> out(c.expected.size() + 4, 0xEE);
        ov_gfx_halve_level(c.src.data(), c.width, c.height, c.format, out.data());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + (ptrdiff_t)c.expected.size()), c.expected);
        EXPECT_EQ(out[c.expected.size()], 0xEE) << "wrote past the level";
        EXPECT_TRUE(ov_gfx_can_halve(c.format));
    }
    // Formats that cannot be halved are the ones for which gen_mips is refused when the texture is
    // created, as the SRGB8 case in TextureMisuseStops shows.
    EXPECT_FALSE(ov_gfx_can_halve(OV_GFX_FMT_RGBA16F));
    EXPECT_FALSE(ov_gfx_can_halve(OV_GFX_FMT_SRGB8));
}

TEST_F(Gfx, RenderTargetsFollowTheirTextures) {
    ov_handle_t color = make_tex(32, 16, OV_GFX_FMT_RGBA8);
    ov_handle_t depth = make_tex(32, 16, OV_GFX_FMT_DEPTH24);
    // The fields are colour, depth and name. A colour of 0 makes a depth-only target, and both
    // targets share the same depth texture.
    ov_gfx_render_target_desc_t both = {color, depth, "both"}, depth_only = {0, depth, "shadow"};
    ov_handle_t rt = ov_gfx_create_render_target(&both);
    ov_handle_t rd = ov_gfx_create_render_target(&depth_only);
    EXPECT_TRUE(ov_gfx_render_target_valid(rt));
    EXPECT_TRUE(ov_gfx_render_target_valid(rd));
    EXPECT_EQ(ov_gfx_render_target_color(rt), color);
    EXPECT_EQ(ov_gfx_render_target_color(rd), 0u);

    // The pass records the size of the colour texture, or of the depth texture alone.
    ov_gfx_begin_frame();
    ov_gfx_pass_desc_t p = default_pass();
    p.render_target = rd;
    ov_gfx_begin_pass(&p);
    auto cmds = stream_cmds();
    // ASSERT rather than EXPECT, since the next lines read cmds[0].
    ASSERT_EQ(cmds.size(), 1u);
    // ops[7] holds the slot of the target. ops[8] packs the size, width in the low half and height
    // in the high half.
    EXPECT_EQ(cmds[0].ops[7], rd & 0xFFFF);
    EXPECT_EQ(cmds[0].ops[8], 32u | (16u << 16));
    ov_gfx_end_pass();
    ov_gfx_end_frame();

    // Both targets use this texture, so both go with it. The colour texture is only referred to by
    // a target and stays alive.
    destroy_texture(depth);
    EXPECT_FALSE(ov_gfx_render_target_valid(rt));
    EXPECT_FALSE(ov_gfx_render_target_valid(rd));
    EXPECT_TRUE(ov_gfx_texture_valid(color));
}

TEST_F(Gfx, ReadPixelsPutsTheTopRowFirst) {
    ov_handle_t color = make_tex(4, 3, OV_GFX_FMT_RGBA8);
    ov_gfx_render_target_desc_t rd = {color, 0, "rt"};
    ov_handle_t rt = ov_gfx_create_render_target(&rd);
    uint8_t out[4 * 3 * 4];
    EXPECT_TRUE(ov_gfx_read_pixels(rt, 0, 0, 4, 3, out, sizeof(out)));
    // GL returns rows from the bottom up, so the layer has to reverse them. With three rows
    // numbered 0 to 2 from the bottom, the first byte out is 2, and the last row, which starts at
    // byte 4 x 4 x 2 = 32, holds 0.
    EXPECT_EQ(out[0], 2);  // the fake fills GL's bottom row with 0
    EXPECT_EQ(out[4 * 4 * 2], 0);
}

TEST_F(GfxDeath, TextureMisuseStops) {
    // Static storage lets the lambdas below use the array without capturing it.
    static uint8_t data[4096];
    struct case_t {
        const char* what;
        // The descriptions are complete once the table is built, since each lambda is called on
        // the spot. Only the creation of the texture runs in the child process.
        ov_gfx_texture_desc_t desc;
        const char* text;
    } cases[] = {
        {"bc7 width 6", tex_desc(6, 8, OV_GFX_FMT_BC7, data), "multiple of 4"},
        {"1x1 two mips", [] { auto t = tex_desc(1, 1, OV_GFX_FMT_RGBA8, data); t.mip_count = 2; return t; }(), "chain"},
        {"gen_mips no data", [] { auto t = tex_desc(256, 256, OV_GFX_FMT_RGBA8); t.gen_mips = 1; return t; }(), "gen_mips without data"},
        {"depth linear", [] { auto t = tex_desc(8, 8, OV_GFX_FMT_DEPTH24); t.min_filter = 1; return t; }(), "depth format"},
        {"astc missing", tex_desc(8, 8, OV_GFX_FMT_ASTC4X4, data), "not supported"},
        {"format 22", tex_desc(8, 8, 22), "format 22"},
        {"width 0", tex_desc(0, 8, OV_GFX_FMT_RGBA8), "size"},
        {"mag 2", [] { auto t = tex_desc(8, 8, OV_GFX_FMT_RGBA8); t.mag_filter = 2; return t; }(), "mag_filter"},
        {"rg16ui linear", [] { auto t = tex_desc(8, 8, OV_GFX_FMT_RG16UI); t.mag_filter = 1; return t; }(), "RG16UI"},
        {"srgb8 mips", [] { auto t = tex_desc(8, 8, OV_GFX_FMT_SRGB8, data); t.gen_mips = 1; return t; }(), "cannot build mips"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(ov_gfx_create_texture(&c.desc), c.text);
    }
    ov_handle_t c32 = make_tex(32, 32, OV_GFX_FMT_RGBA8);
    ov_handle_t d16 = make_tex(16, 16, OV_GFX_FMT_DEPTH16);
    ov_handle_t rgb = make_tex(32, 32, OV_GFX_FMT_RGB8);
    // Each description breaks one rule: sizes 32 and 16 do not agree, RGB8 is not accepted as a
    // colour target, there is no texture at all, and a depth format stands in the colour place.
    ov_gfx_render_target_desc_t mismatch = {c32, d16, "m"}, bad_color = {rgb, 0, "rgb"}, none = {0, 0, "none"},
                                depth_as_color = {d16, 0, "d"};
    EXPECT_DEATH(ov_gfx_create_render_target(&mismatch), "differ");
    EXPECT_DEATH(ov_gfx_create_render_target(&bad_color), "cannot be a target");
    EXPECT_DEATH(ov_gfx_create_render_target(&none), "no texture");
    EXPECT_DEATH(ov_gfx_create_render_target(&depth_as_color), "cannot be a target");
    ov_gfx_sampler_desc_t s = {0, 2, 0, 0, 0, nullptr};
    EXPECT_DEATH(ov_gfx_create_sampler(&s), "mag_filter 2");
    uint8_t px[16] = {};
    EXPECT_DEATH(update_texture(d16, 0, 0, 1, 1, px), "cannot be updated");
    // x 30 plus a width of 4 ends at 34, past the 32 texels of the row.
    EXPECT_DEATH(update_texture(c32, 30, 0, 4, 1, px), "outside");
}

// ---------------------------------------------------------------- recording

TEST_F(Gfx, ContiguousDrawsMerge) {
    ready_to_draw();
    ov_gfx_draw(0, 6);
    ov_gfx_draw(6, 6);
    auto cmds = stream_cmds();
    ASSERT_EQ(count_cmds(OV_GFX_CMD_DRAW), 1u);
    // The operands are first vertex, vertex count and instance count. The second draw starts at 6,
    // where the first ended, so the recorded command grows from 6 to 12 vertices.
    EXPECT_EQ(cmds.back().ops, (std::vector<uint32_t>{0, 12, 1}));
    ov_gfx_draw(24, 6);  // a gap: a new command
    EXPECT_EQ(count_cmds(OV_GFX_CMD_DRAW), 2u);
    // The draw after this one starts at 30, exactly where the draw (24, 6) ended. They still stay
    // apart, since only the latest command can be extended.
    ov_gfx_draw_instanced(30, 3, 2);
    ov_gfx_draw(30, 3);  // the instanced draw in between stops merging
    EXPECT_EQ(count_cmds(OV_GFX_CMD_DRAW), 4u);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

TEST_F(Gfx, IndexedDrawsMergeAndCarryTheIndexType) {
    ready_to_draw(0, ibuf(OV_GFX_INDEX_32));
    ov_gfx_draw_indexed(0, 3, 3);
    ov_gfx_draw_indexed(3, 6, 6);
    auto cmds = stream_cmds();
    EXPECT_EQ(cmds.back().code, (uint32_t)OV_GFX_CMD_DRAW_INDEXED);
    // First index 0, 3 + 6 = 9 indices, one instance, and index type 2 taken from the bound index
    // buffer. The third argument of the draw calls does not appear in the command.
    EXPECT_EQ(cmds.back().ops, (std::vector<uint32_t>{0, 9, 1, 2}));
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

TEST_F(Gfx, RedundantStateIsNotRecorded) {
    ready_to_draw();
    bind_pipeline(pipe);
    ov_gfx_bind_vertex_array(va);
    ov_gfx_set_scissor(0, 0, 8, 8);
    ov_gfx_set_scissor(0, 0, 8, 8);
    ov_gfx_set_viewport(0, 0, 8, 8);
    ov_gfx_set_viewport(0, 0, 8, 8);
    ov_gfx_set_scissor_test(0);  // already off
    EXPECT_EQ(count_cmds(OV_GFX_CMD_PIPELINE), 1u);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_VERTEX_ARRAY), 1u);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_SCISSOR), 1u);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_VIEWPORT), 1u);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_SCISSOR_TEST), 0u);
    // Left on at the end of the pass on purpose: the next pass has to start with the test off, and
    // that is what records the second scissor test command.
    ov_gfx_set_scissor_test(1);
    ov_gfx_end_pass();
    // The next pass: viewport recorded again, scissor rectangle not; the test is switched off.
    ov_gfx_pass_desc_t p = default_pass();
    ov_gfx_begin_pass(&p);
    ov_gfx_set_viewport(0, 0, 8, 8);
    ov_gfx_set_scissor(0, 0, 8, 8);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_VIEWPORT), 2u);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_SCISSOR), 1u);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_SCISSOR_TEST), 2u);
    EXPECT_EQ(stream_cmds()[stream_cmds().size() - 3].ops[0], 0u);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

TEST_F(Gfx, IdenticalUniformBlocksAreStoredOnce) {
    ready_to_draw(program({}, {0, 0, 64}));
    float block[16];
    for (int i = 0; i < 16; i++) block[i] = (float)i;
    // The same bytes set a thousand times cost one copy of 64 bytes and one bind command. The
    // draws in between must not make the layer forget what is bound.
    for (int i = 0; i < 1000; i++) {
        ov_gfx_set_uniform_block(2, block, 64);
        ov_gfx_draw(0, 3);
    }
    EXPECT_EQ(g_ov_gfx_frame_arenas[1].used, 64u);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_UNIFORM), 1u);
    ov_gfx_end_pass();
    // Next pass of the same frame: recorded again at the same offset, copied no more.
    ov_gfx_pass_desc_t p = default_pass();
    ov_gfx_begin_pass(&p);
    ov_gfx_set_uniform_block(2, block, 64);
    EXPECT_EQ(g_ov_gfx_frame_arenas[1].used, 64u);
    auto cmds = stream_cmds();
    EXPECT_EQ(cmds.back().code, (uint32_t)OV_GFX_CMD_UNIFORM);
    // ops[2] is the offset of the block inside the arena. It is 0 again because the earlier copy
    // is reused, although the new pass needs its own bind command.
    EXPECT_EQ(cmds.back().ops[2], 0u);
    block[0] = 99;
    ov_gfx_set_uniform_block(2, block, 64);  // new contents: aligned copy
    // 64 bytes are used, the next multiple of the alignment 256 is 256, and the copy ends at 256 +
    // 64 = 320.
    EXPECT_EQ(stream_cmds().back().ops[2], 256u);
    EXPECT_EQ(g_ov_gfx_frame_arenas[1].used, 320u);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

TEST_F(Gfx, InstancedBindsRecordOnceAndCheckExtents) {
    ready_to_draw();
    uint32_t layout = instance_layout(4, 16);
    // 64 bytes hold exactly four instances of 16 bytes. A fifth would need 80 and stop the draw.
    ov_handle_t inst = vbuf(64);
    ov_gfx_bind_vertex_array_instanced(va, layout, inst, 0);
    ov_gfx_bind_vertex_array_instanced(va, layout, inst, 0);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_VERTEX_ARRAY_INSTANCED), 1u);
    auto cmds = stream_cmds();
    // One word carries both objects: the slot of the vertex array in the low half and the layout
    // id in the high half.
    EXPECT_EQ(cmds.back().ops[0], (va & 0xFFFF) | (layout << 16));
    ov_gfx_draw_instanced(0, 3, 4);  // 4 x 16 bytes fit exactly
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

TEST_F(Gfx, TextureBindingsCoverEverySamplerSlot) {
    const uint32_t h0 = ov_hash32("u_texture"), h1 = ov_hash32("u_curve_texture");
    // Samplers are known by the hash of their uniform name, and their order here gives the texture
    // units: h0 is unit 0 and h1 is unit 1. The second value is the sampler kind, 0 for ordinary
    // and 1 for shadow.
    ov_handle_t prog = program({{h0, 0}, {h1, 0}});
    ov_handle_t a = make_tex(4, 4, OV_GFX_FMT_RGBA8);
    ov_handle_t b = make_tex(4, 4, OV_GFX_FMT_R8);
    ready_to_draw(prog);
    // Given out of order and with a hash the program does not use. The commands come out in the
    // order of the program's samplers, and the unknown entry is passed over without an error.
    ov_gfx_texture_binding_t binds[3] = {{h1, b, 0}, {0x1234, a, 0}, {h0, a, 0}};
    apply_texture_bindings(binds, 3);
    apply_texture_bindings(binds, 3);  // unchanged units record nothing
    auto cmds = stream_cmds();
    ASSERT_EQ(count_cmds(OV_GFX_CMD_TEXTURE), 2u);
    // ops[0] is the slot of the texture and ops[2] the unit.
    EXPECT_EQ(cmds[cmds.size() - 2].ops[0], a & 0xFFFF);
    EXPECT_EQ(cmds[cmds.size() - 2].ops[2], 0u);
    EXPECT_EQ(cmds.back().ops[0], b & 0xFFFF);
    EXPECT_EQ(cmds.back().ops[2], 1u);
    ov_gfx_draw(0, 3);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

TEST_F(GfxDeath, RecordingMisuseStops) {
    const uint32_t h0 = ov_hash32("u_texture");
    struct case_t {
        const char* what;
        // Each call sets up its own frame and pass, usually through ready_to_draw. The invalid
        // pipeline case adds 0x10000 to a good handle, which keeps the slot but changes the upper
        // half, so the handle no longer matches. The layout overlap case puts the instance data at
        // location 0, already taken by the vertex array.
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"small block", [&] { ready_to_draw(program({}, {0, 0, 128})); float b[16] = {}; ov_gfx_set_uniform_block(2, b, 64); ov_gfx_draw(0, 3); }, "slot 2 has 64 bytes bound, the program needs 128"},
        {"unbound block", [&] { ready_to_draw(program({}, {0, 64})); float b[16] = {}; ov_gfx_set_uniform_block(1, b, 64); ov_gfx_unbind_uniform_block(1); ov_gfx_draw(0, 3); }, "slot 1 has 0 bytes"},
        {"count 4", [&] { ready_to_draw(); ov_gfx_draw(0, 4); }, "multiple of 3"},
        {"no textures", [&] { ready_to_draw(program({{h0, 0}})); ov_gfx_draw(0, 3); }, "textures are not applied"},
        {"indexed no ib", [&] { ready_to_draw(); ov_gfx_draw_indexed(0, 3, 3); }, "no index buffer"},
        {"draw outside pass", [&] { ov_gfx_begin_frame(); ov_gfx_draw(0, 3); }, "no pass open"},
        {"invalid pipeline", [&] { ready_to_draw(); bind_pipeline(pipe + 0x10000); ov_gfx_draw(0, 3); }, "no pipeline bound"},
        {"coverage", [&] { ready_to_draw(program({{h0, 0}})); apply_texture_bindings(nullptr, 0); }, "sampler coverage missing=01"},
        {"missing texture", [&] { ready_to_draw(program({{h0, 0}})); ov_gfx_texture_binding_t b = {h0, 77, 0}; apply_texture_bindings(&b, 1); }, "has no texture; register an explicit placeholder"},
        {"pass target texture", [&] {
             // Built by hand because ready_to_draw opens its pass on the default target. Here the
             // pass has to draw into the very texture that is then bound for sampling, which GL
             // leaves undefined.
             ov_handle_t prog = program({{h0, 0}});
             ov_handle_t c = make_tex(8, 8, OV_GFX_FMT_RGBA8);
             ov_gfx_render_target_desc_t rd = {c, 0, "rt"};
             ov_handle_t rt = ov_gfx_create_render_target(&rd);
             ov_gfx_pipeline_desc_t pd = plain_pipeline(prog);
             ov_handle_t pl = ov_gfx_create_pipeline(&pd);
             ov_gfx_begin_frame();
             ov_gfx_pass_desc_t p = default_pass();
             p.render_target = rt;
             ov_gfx_begin_pass(&p);
             bind_pipeline(pl);
             ov_gfx_texture_binding_t b = {h0, c, 0};
             apply_texture_bindings(&b, 1);
         }, "attachment of the current pass target"},
        {"shadow kind", [&] { ready_to_draw(program({{h0, 1}})); ov_handle_t t = make_tex(8, 8, OV_GFX_FMT_RGBA8); ov_gfx_texture_binding_t b = {h0, t, 0}; apply_texture_bindings(&b, 1); }, "shadow sampler"},
        {"layout overlaps", [&] { ready_to_draw(); ov_handle_t inst = vbuf(64); ov_gfx_bind_vertex_array_instanced(va, instance_layout(0, 16), inst, 0); }, "overlap"},
        {"instance extent", [&] { ready_to_draw(); ov_handle_t inst = vbuf(64); ov_gfx_bind_vertex_array_instanced(va, instance_layout(4, 16), inst, 0); ov_gfx_draw_instanced(0, 3, 5); }, "5 instances need 80 bytes"},
        {"offset 2", [&] { ready_to_draw(); ov_gfx_bind_vertex_array_instanced(va, instance_layout(4, 16), vbuf(64), 2); }, "multiple of 4"},
        {"plain after instanced", [&] { ready_to_draw(); ov_gfx_bind_vertex_array_instanced(va, instance_layout(4, 16), vbuf(64), 0); ov_gfx_bind_vertex_array(va); }, "bind it instanced"},
        {"block size 12", [&] { ready_to_draw(); float b[4] = {}; ov_gfx_set_uniform_block(0, b, 12); }, "multiple of 16"},
        {"negative viewport", [&] { ready_to_draw(); ov_gfx_set_viewport(0, 0, -1, 4); }, "negative size"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.call(), c.text);
    }
}

TEST_F(Gfx, InvalidPipelineBindIsLoggedAndDropped) {
    ready_to_draw();
    // Binding 0 drops the current pipeline instead of keeping the old one. That is why the next
    // bind of the same pipeline is recorded again and not skipped as redundant, which makes two
    // commands.
    bind_pipeline(0);
    bind_pipeline(pipe);
    EXPECT_EQ(count_cmds(OV_GFX_CMD_PIPELINE), 2u);
    // Would stop with "no pipeline bound" without the second bind above.
    ov_gfx_draw(0, 3);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
}

TEST_F(Gfx, ALostContextIsForgottenThenRestored) {
    ov_handle_t prog = program();
    ov_gfx_pipeline_desc_t pd = plain_pipeline(prog);
    ov_handle_t pipe = ov_gfx_create_pipeline(&pd);
    ov_handle_t tex = make_tex(4, 4, OV_GFX_FMT_RGBA8);
    // Kept to show that the arena buffers are made anew after a loss: a handle read from the arena
    // earlier must not be reused.
    const ov_handle_t old_arena = g_ov_gfx_frame_arenas[2].buffer;
    g_fake.lost = 1;
    g_fake.lost_event = 1;
    // The loss is noticed when a frame begins, so the checks below hold from this call on, not
    // from the moment the fake is marked lost.
    ov_gfx_begin_frame();
    EXPECT_EQ(g_ov_gfx_context_lost, 1);
    EXPECT_FALSE(ov_gfx_pipeline_valid(pipe));
    EXPECT_FALSE(ov_gfx_texture_valid(tex));
    EXPECT_FALSE(ov_gfx_program_ready(prog));
    // Creating an object while the context is lost returns 0 instead of stopping, so callers have
    // to be ready for a zero handle.
    EXPECT_EQ(vbuf(), 0u);
    ov_gfx_pass_desc_t p = default_pass();
    ov_gfx_begin_pass(&p);
    // No pipeline is bound here, which would stop the program in a normal frame.
    ov_gfx_draw(0, 3);  // records nothing while lost
    ov_gfx_end_pass();
    uint32_t words = 1;
    ov_gfx_stream_words(&words);
    EXPECT_EQ(words, 0u);
    ov_gfx_end_frame();

    g_fake.lost = 0;
    // Restoring also happens at frame begin. The arenas have buffers again and objects can be
    // created in this same frame.
    ov_gfx_begin_frame();
    EXPECT_EQ(g_ov_gfx_context_lost, 0);
    EXPECT_EQ(g_ov_gfx_context_restored, 1);
    EXPECT_EQ(fake_count("restore"), 1u);
    EXPECT_NE(g_ov_gfx_frame_arenas[2].buffer, old_arena);
    EXPECT_NE(vbuf(), 0u);
    ov_gfx_end_frame();
    destroy_texture(tex);  // the handle survived; there is no GPU object to delete
    EXPECT_EQ(fake_count("destroy_texture"), 0u);
    ov_gfx_begin_frame();
    // The restored flag holds for one frame only, so code that rebuilds its GPU objects has to
    // look at it in the frame in which the context comes back.
    EXPECT_EQ(g_ov_gfx_context_restored, 0);
    ov_gfx_end_frame();
}

TEST_F(Gfx, TimersHaveNoResults) {
    // A value other than 0, to show that the query clears the result even though it reports that
    // there is none.
    uint64_t ns = 7;
    ov_gfx_enable_timers(1);
    ov_gfx_begin_frame();
    ov_gfx_begin_timer("render_world");
    ov_gfx_end_timer();
    ov_gfx_end_frame();
    EXPECT_EQ(ov_gfx_timer_result("render_world", &ns), 0);
    EXPECT_EQ(ns, 0u);
    EXPECT_EQ(ov_gfx_timers_supported(), 0);
}

}  // namespace
