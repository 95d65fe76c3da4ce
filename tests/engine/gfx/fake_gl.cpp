/*
 * Stands in for the GL backend: commands are logged through rec into g_fake.calls, and results
 * come from g_fake fields that a test can set. Queries for capabilities, context loss and program
 * reflection are answered without a log entry. A created program takes a copy of next_program into
 * the table at its slot, where the link, sampler and block functions look it up. fake_reset must
 * run before the first program, because it gives that table its size.
 */
#include "tests/engine/gfx/fake_gl.h"

#include <cstring>

#include "engine/gfx/gl_backend.h"

fake_gl_t g_fake;

// Arguments a caller leaves out are logged as 0. Signed values are stored as unsigned, so a
// scissor x of -1 shows up as 4294967295.
static void rec(const char* name, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0,
                uint32_t a5 = 0) {
    if (!g_fake.record) return;
    fake_call_t c;
    c.name = name;
    c.a[0] = a0;
    c.a[1] = a1;
    c.a[2] = a2;
    c.a[3] = a3;
    c.a[4] = a4;
    c.a[5] = a5;
    g_fake.calls.push_back(c);
}

void fake_reset(void) {
    g_fake.calls.clear();
    // The program functions index this table without a bounds check, so slots must stay below
    // 4096.
    g_fake.programs.assign(4096, fake_program_t{});
    g_fake.next_program = fake_program_t{};
    memset(&g_fake.caps, 0, sizeof(g_fake.caps));
    g_fake.caps.bc7 = 1;
    g_fake.caps.float_rt = 1;
    g_fake.caps.float_linear = 1;
    g_fake.caps.max_texture_size = 16384;
    g_fake.caps.ubo_align = 256;
    // Shaders and samplers draw their ids from this one counter, so a shader and a sampler do not
    // share an id, and 0 is left to mean failure.
    g_fake.next_object = 100;
    g_fake.lost = 0;
    g_fake.lost_event = 0;
    g_fake.fail_creates = 0;
    g_fake.deleted_shaders = 0;
    g_fake.record = 1;
}

// The name is the text passed to rec, without the ov_gl_ prefix, such as draw_elements;
// ov_gl_restore_context is logged as just restore.
size_t fake_count(const char* name) {
    size_t n = 0;
    for (const fake_call_t& c : g_fake.calls)
        if (c.name == name) n++;
    return n;
}

// The pointer leads into g_fake.calls, so use it before the next logged call or fake_reset, either
// of which can invalidate it. It is null when the name is not in the log.
const fake_call_t* fake_last(const char* name) {
    // The index is tested before it is lowered: 3 calls are visited as 2, 1, 0, and an empty log
    // skips the loop without wrapping the unsigned index.
    for (size_t i = g_fake.calls.size(); i-- > 0;)
        if (g_fake.calls[i].name == name) return &g_fake.calls[i];
    return nullptr;
}

// Keeps the exact bits of a float in an integer log slot, so 1.0f is logged as 0x3F800000 instead
// of being converted to 1.
static uint32_t u(float x) {
    uint32_t v;
    memcpy(&v, &x, 4);
    return v;
}

void ov_gl_init(const ov_gfx_desc_t*) { rec("init"); }
void ov_gl_shutdown(void) { rec("shutdown"); }
void ov_gl_reset_state(void) { rec("reset_state"); }
void ov_gl_query_caps(ov_gfx_caps_t* caps) { *caps = g_fake.caps; }
uint8_t ov_gl_restore_context(void) {
    rec("restore");
    return 1;
}
uint8_t ov_gl_context_lost(void) { return g_fake.lost; }
uint8_t ov_gl_context_lost_event(void) {
    // Reading the event clears it, so one loss is reported once. The lost flag above is left as it
    // is by reading.
    uint8_t e = g_fake.lost_event;
    g_fake.lost_event = 0;
    return e;
}
const char* ov_gl_version_text(void) { return "fake"; }
uint8_t ov_gl_timer_result(const char*, uint64_t* ns) {
    *ns = 0;
    return 0;
}
void ov_gl_enable_timers(uint8_t) {}

void ov_gl_begin_pass(const ov_gfx_pass_desc_t* p, uint32_t slot, uint32_t w, uint32_t h) {
    // Both load flags share one slot, with depth shifted up by 8 bits: 1 and 1 give 257. Of the
    // clear colour only the first component is logged.
    rec("begin_pass", slot, w, h, p->load_color | p->load_depth << 8, u(p->clear_color[0]));
}
void ov_gl_end_pass(void) { rec("end_pass"); }
void ov_gl_clear(const ov_gfx_clear_desc_t* c) { rec("clear", c->clear_color_flag, c->clear_depth_flag); }
void ov_gl_apply_pipeline(uint32_t slot) { rec("apply_pipeline", slot); }
void ov_gl_bind_texture(uint32_t t, uint32_t s, uint32_t unit) { rec("bind_texture", t, s, unit); }
void ov_gl_bind_uniform_range(uint32_t b, uint32_t block, uint32_t off, uint32_t size) {
    rec("bind_uniform_range", b, block, off, size);
}
void ov_gl_scissor(int32_t x, int32_t y, int32_t w, int32_t h) { rec("scissor", x, y, w, h); }
void ov_gl_scissor_test(uint8_t e) { rec("scissor_test", e); }
void ov_gl_flush(void) { rec("flush"); }
void ov_gl_viewport(int32_t x, int32_t y, int32_t w, int32_t h) { rec("viewport", x, y, w, h); }
void ov_gl_draw_arrays(uint32_t first, uint32_t count, uint32_t inst) { rec("draw_arrays", first, count, inst); }
void ov_gl_draw_elements(uint32_t first, uint32_t count, uint32_t inst, uint32_t type) {
    rec("draw_elements", first, count, inst, type);
}
void ov_gl_bind_vertex_array(uint32_t va, uint32_t layout, uint32_t buf, uint32_t off) {
    rec("bind_vertex_array", va, layout, buf, off);
}

uint8_t ov_gl_create_pipeline(const ov_gfx_pipeline_desc_t*, uint32_t program, uint32_t slot) {
    rec("create_pipeline", program, slot);
    // Pipelines live in a slot the caller picked, so only success is returned. The call is logged
    // before this, so fake_count includes failed attempts.
    return !g_fake.fail_creates;
}
void ov_gl_destroy_pipeline(uint32_t slot) { rec("destroy_pipeline", slot); }

uint32_t ov_gl_compile_shader(const ov_gfx_shader_desc_t* d) {
    rec("compile_shader", d->stage);
    return g_fake.fail_creates ? 0 : g_fake.next_object++;
}
void ov_gl_delete_shader(uint32_t s) {
    rec("delete_shader", s);
    g_fake.deleted_shaders++;
}
uint8_t ov_gl_create_program(uint32_t vs, uint32_t fs, uint32_t slot, const char*) {
    rec("create_program", vs, fs, slot);
    if (g_fake.fail_creates) return 0;
    // next_program is copied and not cleared, so later programs get the same reflection until the
    // test changes it.
    fake_program_t p = g_fake.next_program;
    p.exists = 1;
    p.vs = vs;
    p.fs = fs;
    g_fake.programs[slot] = p;
    return 1;
}
uint32_t ov_gl_link_program(uint32_t slot, uint8_t) {
    rec("link_program", slot);
    fake_program_t& p = g_fake.programs[slot];
    // Each poll takes one result from the front. With {0, 0, 1} the third poll returns 1, and the
    // fourth finds the list empty and also returns 1.
    if (p.link_results.empty()) return 1;
    uint32_t r = p.link_results.front();
    p.link_results.erase(p.link_results.begin());
    return r;
}
void ov_gl_destroy_program(uint32_t slot) {
    rec("destroy_program", slot);
    g_fake.programs[slot] = fake_program_t{};
}
// The slot reported is the sampler's position in the list the test supplied. The first match wins,
// and out is left untouched when the hash is not found.
uint8_t ov_gl_program_find_sampler(uint32_t slot, uint32_t hash, ov_gl_sampler_slot_t* out) {
    const fake_program_t& p = g_fake.programs[slot];
    for (size_t i = 0; i < p.samplers.size(); i++) {
        if (p.samplers[i].hash != hash) continue;
        out->slot = (uint8_t)i;
        out->kind = p.samplers[i].kind;
        return 1;
    }
    return 0;
}
uint32_t ov_gl_program_sampler_mask(uint32_t slot) {
    // One bit per sampler from bit 0: 3 samplers give 7 and none give 0. The shift is only defined
    // for fewer than 32 samplers.
    return (1u << g_fake.programs[slot].samplers.size()) - 1u;
}
const uint32_t* ov_gl_program_block_sizes(uint32_t slot) { return g_fake.programs[slot].blocks; }

uint8_t ov_gl_create_vertex_array(const ov_gfx_vertex_layout_desc_t* d, uint32_t vb, uint32_t ib, uint32_t slot) {
    rec("create_vertex_array", vb, ib, slot, d->count);
    return !g_fake.fail_creates;
}
void ov_gl_destroy_vertex_array(uint32_t slot) { rec("destroy_vertex_array", slot); }
void ov_gl_set_instance_layout(uint32_t layout, const ov_gfx_vertex_layout_desc_t* d) {
    rec("set_instance_layout", layout, d->stride, d->count);
}
uint8_t ov_gl_create_buffer(const ov_gfx_buffer_desc_t* d, uint32_t slot) {
    rec("create_buffer", d->type, d->usage, d->size, slot, d->index_type);
    return !g_fake.fail_creates;
}
void ov_gl_destroy_buffer(uint32_t slot) { rec("destroy_buffer", slot); }
void ov_gl_update_buffer(uint32_t slot, uint32_t off, const void*, uint32_t size) {
    rec("update_buffer", slot, off, size);
}
uint8_t ov_gl_create_texture(const ov_gfx_texture_desc_t* d, uint32_t slot) {
    rec("create_texture", d->format, d->width, d->height, slot, d->mip_count);
    return !g_fake.fail_creates;
}
void ov_gl_update_texture(uint32_t slot, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t fmt, const void*) {
    rec("update_texture", slot, x, y, w, h, fmt);
}
void ov_gl_destroy_texture(uint32_t slot) { rec("destroy_texture", slot); }
uint8_t ov_gl_create_render_target(uint32_t c, uint32_t d, uint32_t slot, const char*, uint32_t w, uint32_t h,
                                   uint32_t, uint32_t) {
    rec("create_render_target", c, d, slot, w, h);
    return !g_fake.fail_creates;
}
void ov_gl_destroy_render_target(uint32_t slot) { rec("destroy_render_target", slot); }
uint32_t ov_gl_create_sampler(const ov_gfx_sampler_desc_t* d) {
    rec("create_sampler", d->min_filter, d->mag_filter, d->wrap_s, d->wrap_t, d->compare);
    return g_fake.fail_creates ? 0 : g_fake.next_object++;
}
void ov_gl_destroy_sampler(uint32_t s) { rec("destroy_sampler", s); }
// out must hold w * h * 4 bytes. memset keeps only the low byte of the row number, so row 256
// reads as 0 again.
void ov_gl_read_pixels(uint32_t slot, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out) {
    rec("read_pixels", slot, x, y, w, h);
    // Row r holds the value r, so the layer's row flip is visible.
    for (int32_t r = 0; r < h; r++) memset(out + (size_t)r * w * 4, r, (size_t)w * 4);
}
void ov_gl_read_pixels_async(uint32_t slot, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t buf) {
    rec("read_pixels_async", slot, x, y, w, h, buf);
}
const uint8_t* ov_gl_readback_wait(uint32_t buf) {
    rec("readback_wait", buf);
    // The same 16 bytes serve every buffer and no size is checked, so a test can read back at most
    // four pixels of 4 bytes.
    static uint8_t bytes[16];
    return bytes;
}
