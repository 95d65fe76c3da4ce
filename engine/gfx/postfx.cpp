/*
 * Records a two-pass Gaussian blur, with each pass drawing one oversized triangle that samples a
 * source texture. The single static s_fx holds the GPU objects both passes share. ov_postfx_init
 * must run first; ov_postfx_restore rebuilds the objects in place, and shutdown clears everything.
 * A blur request is validated, its weights are computed on the CPU into a uniform block, and
 * fx_pass then runs twice, with the first target's colour texture feeding the second pass.
 */
#include "engine/gfx/postfx.h"

#include <cmath>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/trap.h"
#include "engine/gfx/postfx_shaders.h"

// A zero handle means the object is absent. initialised and source_hash outlive fx_destroy, so a
// restore needs to rebuild only the handles.
static struct {
    uint8_t initialised;
    uint32_t source_hash;
    uint32_t sampler;
    ov_handle_t vs, fs, program, pipeline, buffer, va;
} s_fx;

// Clip-space position then texture coordinate; the triangle overshoots so that 0..1 covers the screen.
static const float k_triangle[12] = {-1.0f, -1.0f, 0.0f, 0.0f, 3.0f, -1.0f, 2.0f, 0.0f, -1.0f, 3.0f, 0.0f, 2.0f};

static void fx_create(void) {
    ov_gfx_sampler_desc_t sd;
    memset(&sd, 0, sizeof(sd));
    sd.name = "postfx_blur_sampler";
    s_fx.sampler = ov_gfx_create_sampler(&sd);
    ov_gfx_shader_desc_t vs = {0, k_postfx_blur_vs, "postfx_blur_vs"};
    ov_gfx_shader_desc_t fs = {1, k_postfx_blur_fs, "postfx_blur_fs"};
    s_fx.vs = ov_gfx_create_shader(&vs);
    s_fx.fs = ov_gfx_create_shader(&fs);
    // Each step depends on the one before, so a failed shader leaves program and pipeline at 0
    // instead of stopping here.
    if (s_fx.vs && s_fx.fs) s_fx.program = ov_gfx_create_program(s_fx.vs, s_fx.fs, "postfx/blur");
    if (s_fx.program) {
        ov_gfx_pipeline_desc_t pd;
        memset(&pd, 0, sizeof(pd));
        pd.program = s_fx.program;
        pd.depth_compare = 2;
        s_fx.pipeline = ov_gfx_create_pipeline(&pd);
    }
    ov_gfx_buffer_desc_t bd = {OV_GFX_BUFFER_VERTEX, OV_GFX_USAGE_STATIC, k_triangle, sizeof(k_triangle),
                               OV_GFX_INDEX_NONE, "postfx_blur_triangle"};
    s_fx.buffer = ov_gfx_create_buffer(&bd);
    if (s_fx.buffer) {
        ov_gfx_vertex_layout_desc_t ld;
        memset(&ld, 0, sizeof(ld));
        ld.attrs[0] = {0, OV_GFX_ATTR_F32, 2, 0, 0};
        // Four floats per vertex give a stride of 16, with the texture coordinate starting at byte
        // 8; the 12 floats make 3 vertices.
        ld.attrs[1] = {3, OV_GFX_ATTR_F32, 2, 0, 8};
        ld.count = 2;
        ld.stride = 16;
        ld.vertex_buffer = s_fx.buffer;
        ld.name = "postfx_blur_vi";
        s_fx.va = ov_gfx_create_vertex_array(&ld);
    }
}

// With the graphics layer already down only the handles are zeroed. Otherwise the vertex array
// goes before the buffer it reads, and the program before its shaders.
static void fx_destroy(void) {
    if (ov_gfx_initialised()) {
        ov_gfx_destroy_vertex_array(s_fx.va);
        if (s_fx.buffer) destroy_buffer(s_fx.buffer);
        if (ov_gfx_program_valid(s_fx.program)) ov_gfx_destroy_program(s_fx.program);
        if (ov_gfx_shader_valid(s_fx.vs)) destroy_shader(s_fx.vs);
        if (ov_gfx_shader_valid(s_fx.fs)) destroy_shader(s_fx.fs);
    }
    s_fx.vs = s_fx.fs = s_fx.program = s_fx.pipeline = s_fx.buffer = s_fx.va = 0;
    s_fx.sampler = 0;
}

void ov_postfx_init(void) {
    OV_CHECK(!s_fx.initialised, "ov_postfx_init: already initialised");
    s_fx.source_hash = ov_hash32("u_source");
    fx_create();
    s_fx.initialised = 1;
}

void ov_postfx_shutdown(void) {
    if (!s_fx.initialised) return;
    fx_destroy();
    memset(&s_fx, 0, sizeof(s_fx));
}

void ov_postfx_restore(void) {
    if (!s_fx.initialised) return;
    fx_destroy();
    fx_create();
}

ov_handle_t ov_postfx_blur_program(void) { return s_fx.program; }

// Stores one side of a symmetric kernel, normalised over both sides. Radius 3 with sigma 0 gives s
// = 1, w = 3, a sum of about 2.506 and taps of about 0.399, 0.242, 0.054 and 0.004.
uint32_t ov_postfx_blur_kernel(float radius, float sigma, float kernel[20], float* sigma_out) {
    OV_CHECK(kernel, "ov_postfx_blur: null kernel");
    OV_CHECK(std::isfinite(radius) && radius > 0.0f && radius <= 16.0f, "ov_postfx_blur: radius %g outside (0, 16]",
             (double)radius);
    OV_CHECK(std::isfinite(sigma) && sigma >= 0.0f, "ov_postfx_blur: sigma %g not finite and non-negative",
             (double)sigma);
    const uint32_t w = (uint32_t)std::ceil(radius);
    const float s = sigma == 0.0f ? radius / 3.0f : sigma;
    // A tiny radius can underflow to 0 when divided by 3, which this catches.
    OV_CHECK(std::isfinite(s) && s > 0.0f, "ov_postfx_blur: sigma %g not positive", (double)s);
    // The radius is at most 16, so w is too, and taps 0..16 fit.
    float g[17];
    float sum = 0.0f;
    for (uint32_t i = 0; i <= w; i++) {
        const float x = (float)i;
        g[i] = std::exp(-(x * x) / (2.0f * s * s));
        // A very small s makes the divisor underflow to 0, and tap 0 becomes 0/0.
        OV_CHECK(std::isfinite(g[i]), "ov_postfx_blur: tap %u not finite", i);
        // Taps other than the centre count twice because they apply on both sides.
        sum += i ? 2.0f * g[i] : g[i];
    }
    OV_CHECK(std::isfinite(sum) && sum > 0.0f, "ov_postfx_blur: kernel sum %g", (double)sum);
    memset(kernel, 0, 20 * sizeof(float));
    for (uint32_t i = 0; i <= w; i++) kernel[i] = g[i] / sum;
    if (sigma_out) *sigma_out = s;
    return w;
}

static void fx_pass(ov_handle_t target, ov_handle_t source, const ov_postfx_blur_block_t* block) {
    ov_gfx_pass_desc_t p;
    memset(&p, 0, sizeof(p));
    p.render_target = target;
    p.clear_depth = 1.0f;
    ov_gfx_begin_pass(&p);
    bind_pipeline(s_fx.pipeline);
    ov_gfx_bind_vertex_array(s_fx.va);
    const ov_gfx_texture_binding_t b = {s_fx.source_hash, source, s_fx.sampler};
    apply_texture_bindings(&b, 1);
    ov_gfx_set_uniform_block(2, block, sizeof(*block));
    ov_gfx_draw(0, 3);
    ov_gfx_end_pass();
}

uint8_t ov_postfx_blur(const ov_postfx_blur_desc_t* d) {
    OV_CHECK(s_fx.initialised, "ov_postfx_blur: not initialised");
    OV_CHECK(d, "ov_postfx_blur: null request");
    // Returning before the handle checks makes a lost context yield 0 instead of a trap.
    if (g_ov_gfx_context_lost) return 0;
    const uint32_t fmt = ov_gfx_texture_format(d->source);
    OV_CHECK(ov_gfx_texture_valid(d->source), "ov_postfx_blur: source 0x%08x is not a live texture", d->source);
    OV_CHECK(fmt >= 1 && fmt <= 21 && fmt != 6 && !(fmt >= 8 && fmt <= 10),
             "ov_postfx_blur: source format %u cannot be blurred", fmt);
    const ov_handle_t ca = ov_gfx_render_target_color(d->target_a), cb = ov_gfx_render_target_color(d->target_b);
    OV_CHECK(ca && cb, "ov_postfx_blur: both targets need colour textures");
    uint16_t sw, sh, aw, ah, bw, bh;
    ov_gfx_texture_size(d->source, &sw, &sh);
    ov_gfx_texture_size(ca, &aw, &ah);
    ov_gfx_texture_size(cb, &bw, &bh);
    OV_CHECK(sw == aw && sw == bw && sh == ah && sh == bh, "ov_postfx_blur: source %ux%u, targets %ux%u and %ux%u differ",
             sw, sh, aw, ah, bw, bh);
    // The source may be B's own colour texture: it is read in the first pass and overwritten only
    // in the second.
    OV_CHECK(d->target_a != d->target_b && d->source != ca && ca != cb,
             "ov_postfx_blur: source and targets overlap (A must differ from B and from the source)");

    ov_postfx_blur_block_t block;
    memset(&block, 0, sizeof(block));
    // Runs before the readiness test, so a bad radius or sigma traps even while the program is
    // linking.
    const uint32_t w = ov_postfx_blur_kernel(d->radius, d->sigma, block.kernel, nullptr);
    if (!ov_gfx_program_ready(s_fx.program)) return 0;
    block.radius[0] = (int32_t)w;
    block.direction[0] = 1.0f;
    fx_pass(d->target_a, d->source, &block);
    // Only the direction changes; radius and kernel carry over to the vertical pass.
    block.direction[0] = 0.0f;
    block.direction[1] = 1.0f;
    fx_pass(d->target_b, ca, &block);
    return 1;
}
