// Text drawing: UTF-8 laid out with kerning, spacing, shadow, skew and decorations,
// written as glyph quads into the frame arenas and recorded as one indexed draw.
#include "engine/gfx/text.h"

#include <cmath>
#include <cstring>

#include "engine/core/bits.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/font.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/material.h"
#include "engine/gfx/sprite.h"

// Turns a UTF-8 string into glyph quads in frame arena 2 and their indices in arena 0, then issues
// them as a single indexed draw. ov_text_begin selects the material and caches its pipeline and
// vertex array in g_text; ov_text_draw must follow in the same frame. A draw makes the style safe,
// then walks the string once for the shadow, once for the glyphs and once for the bars, as the
// style asks. The walks reach next_quad through emit_quad, and the quad count and first offset
// they share in g_text require one text's vertices to lie back to back.
static struct {
    uint32_t material;
    ov_material_t* record;
    uint32_t program;
    uint32_t pipeline;
    uint32_t vertex_array;
    uint32_t texture_hash;
    uint64_t frame;
    uint8_t begun;
    // During one draw.
    uint32_t first_offset;
    uint32_t quads;
} g_text;

// What the glyph emission works with during one draw, after the style was made safe.
struct text_pass_t {
    ov_font_t* font;
    float s;  // pixels per font unit
    float size;
    float letter_spacing;
    float line_advance;
    float grow;   // extra pixels around every glyph quad for weight and outline
    float pixel;  // text units per output pixel
    // A point (x, y) in text units lands at X * x + Y * y + T. Y already contains the skew.
    float X[3], Y[3], T[3];
};

// The pipeline is looked up again when the material, its program or the frame changes, or when the
// cached pipeline has died. The vertex array outlives these changes.
void ov_text_begin(uint32_t material) {
    ov_material_t* rec = ov_material_get(material);
    OV_CHECK(rec, "ov_text_begin: stale material 0x%08X", material);
    OV_CHECK(rec->program, "ov_text_begin: material 0x%08X has no program", material);
    OV_CHECK(g_ov_gfx_frame_arenas[0].capacity && g_ov_gfx_frame_arenas[2].capacity,
             "ov_text_begin: frame arenas 0 and 2 need capacity");
    // A pipeline of 0 also counts as current, so repeating this begin within the frame does not
    // ask again whether the program has become ready.
    if (g_text.begun && g_text.material == material && g_text.program == rec->program &&
        g_text.frame == g_ov_gfx_frame_index && (!g_text.pipeline || ov_gfx_pipeline_valid(g_text.pipeline)))
        return;
    g_text.material = material;
    g_text.record = rec;
    g_text.program = rec->program;
    g_text.pipeline = 0;
    // While the program is not ready the pipeline stays 0, and ov_text_draw returns before it
    // allocates anything.
    if (ov_gfx_program_ready(rec->program)) {
        ov_gfx_pipeline_desc_t pd;
        ov_material_pipeline_desc(material, &pd);
        // Set after the material has filled the description, so it replaces the material's own
        // value.
        pd.depth_compare = 1;
        g_text.pipeline = ov_gfx_create_pipeline(&pd);
        if (!ov_gfx_vertex_array_valid(g_text.vertex_array)) {
            g_text.vertex_array = 0;
            uint32_t vb = g_ov_gfx_frame_arenas[2].buffer, ib = g_ov_gfx_frame_arenas[0].buffer;
            if (vb && ib) {
                ov_gfx_vertex_layout_desc_t l;
                memset(&l, 0, sizeof l);
                // The offsets mirror text_vertex_t: position 0, glyph 12, row and bands 20, box
                // 28, colour 44, and 44 + 4 gives the stride of 48. Row and bands are integers in
                // the struct but are described here as two floats. Change the struct and this
                // table together.
                l.attrs[0] = {0, OV_GFX_ATTR_F32, 3, 0, 0};
                l.attrs[1] = {1, OV_GFX_ATTR_F32, 2, 0, 12};
                l.attrs[2] = {2, OV_GFX_ATTR_F32, 2, 0, 20};
                l.attrs[3] = {3, OV_GFX_ATTR_F32, 4, 0, 28};
                l.attrs[4] = {4, OV_GFX_ATTR_U8, 4, 1, 44};
                l.count = 5;
                l.stride = OV_TEXT_VERTEX_SIZE;
                l.vertex_buffer = vb;
                l.index_buffer = ib;
                l.name = "text_vi";
                g_text.vertex_array = ov_gfx_create_vertex_array(&l);
            }
        }
        // Dropping the pipeline as well leaves ov_text_draw a single handle to test.
        if (!g_text.vertex_array) g_text.pipeline = 0;
    }
    g_text.texture_hash = ov_hash32("u_curve_texture");
    g_text.frame = g_ov_gfx_frame_index;
    g_text.begun = 1;
}

void ov_text_shutdown(void) {
    // The handle is given back only while the graphics layer is up; the clear below then forces a
    // new ov_text_begin before the next draw.
    if (g_text.vertex_array && ov_gfx_initialised()) ov_gfx_destroy_vertex_array(g_text.vertex_array);
    memset(&g_text, 0, sizeof g_text);
}

// ---------------------------------------------------------------- quads

struct text_vertex_t {
    float pos[3];
    // Corner position in font units, running in step with pos across the quad.
    float glyph[2];
    uint32_t row;
    uint32_t bands;
    // Glyph bounds in font units, the same at all four corners so that interpolation leaves them
    // constant.
    float box[4];
    uint32_t color;
};
static_assert(sizeof(text_vertex_t) == OV_TEXT_VERTEX_SIZE, "glyph vertex is 48 bytes");

// Reserves four vertices. The first quad asks for 48-byte alignment so that its offset is a whole
// number of vertices; later ones ask for 4 so that no padding opens between them. With a first
// offset of 480 (vertex 10), the third quad must start at 480 + 2 * 192 = 864, vertex 18.
static text_vertex_t* next_quad(void) {
    uint32_t off;
    uint8_t* p = (uint8_t*)ov_gfx_frame_alloc(2, 4 * OV_TEXT_VERTEX_SIZE, g_text.quads ? 4 : OV_TEXT_VERTEX_SIZE, &off);
    if (!g_text.quads)
        g_text.first_offset = off;
    else
        OV_CHECK(off == g_text.first_offset + g_text.quads * 4 * OV_TEXT_VERTEX_SIZE,
                 "ov_text_draw: other vertex data was allocated between the glyphs of one text");
    g_text.quads++;
    return (text_vertex_t*)p;
}

// Corner order: bottom-left, bottom-right, top-right, top-left.
static void emit_quad(const text_pass_t* t, float x0, float y0, float x1, float y1, const float g[4], uint32_t row,
                      uint32_t bands, const float box[4], uint32_t color) {
    text_vertex_t* v = next_quad();
    const float lx[4] = {x0, x1, x1, x0}, ly[4] = {y0, y0, y1, y1};
    // Glyph coordinates use the same corner order as the positions; a mismatch would mirror or
    // twist the glyph.
    const float gx[4] = {g[0], g[2], g[2], g[0]}, gy[4] = {g[1], g[1], g[3], g[3]};
    for (int k = 0; k < 4; k++) {
        for (int c = 0; c < 3; c++) v[k].pos[c] = t->X[c] * lx[k] + t->Y[c] * ly[k] + t->T[c];
        v[k].glyph[0] = gx[k];
        v[k].glyph[1] = gy[k];
        v[k].row = row;
        v[k].bands = bands;
        memcpy(v[k].box, box, sizeof v[k].box);
        v[k].color = color;
    }
}

// Larger magnitude of the two: -300 and 200 give 300.
static float absmax(float a, float b) {
    a = std::fabs(a);
    b = std::fabs(b);
    return a > b ? a : b;
}

static void glyph_quad(const text_pass_t* t, const ov_font_glyph_slot_t* slot, float pen_x, float pen_y,
                       uint32_t color) {
    const float s = t->s;
    // Extra margin in font units that grows with the glyph's distance from its origin: a largest
    // coordinate of 1024 adds 0.5.
    const float gx = absmax(slot->x_min, slot->x_max) / 2048.0f, gy = absmax(slot->y_min, slot->y_max) / 2048.0f;
    // Half a pixel of anti-aliasing ramp plus the dilation, in text units: world text is laid out
    // in metres, where a pad of 0.5 units would make each glyph quad a metre wide.
    const float pad = (0.5f + t->grow) * t->pixel;
    const float h = pad / s;  // the same in font units
    float box[4] = {(float)slot->x_min, (float)slot->y_min, (float)slot->x_max, (float)slot->y_max};
    // Positions and glyph coordinates are widened by the same distance, one in text units and the
    // other in font units, so the outline keeps its size and gains only empty border. At s = 0.02
    // a pad of 0.5 is 25 font units. The box itself is passed on unwidened.
    float g[4] = {box[0] - h - gx, box[1] - h - gy, box[2] + h + gx, box[3] + h + gy};
    emit_quad(t, box[0] * s + pen_x - pad - gx * s, box[1] * s + pen_y - pad - gy * s, box[2] * s + pen_x + pad + gx * s,
              box[3] * s + pen_y + pad + gy * s, g, slot->row, slot->bands, box, color);
}

// Walks the text, calling glyph quads (emit 1) or decoration bars (emit 2) at the pen offset.
static void walk(const text_pass_t* t, const ov_text_style_t* st, const char* text, size_t length, float dx, float dy,
                 uint32_t color, int mode) {
    // Each pass repeats the full layout, and the mode changes only what is emitted, so shadow,
    // glyphs and bars agree on every pen position.
    ov_font_t* f = t->font;
    float pen_x = 0.0f, pen_y = 0.0f;
    uint32_t prev = 0, state = 0, cp = 0;
    uint8_t have_prev = 0, line_has_glyph = 0;
    const float zero4[4] = {0, 0, 0, 0};
    // A bar runs from the line start to the current pen, so this has to be called before the pen
    // is reset. Lines without a glyph get no bar.
    auto bars = [&]() {
        if (!line_has_glyph) return;
        if (st->underline) {
            // The underline hangs below its position while the strike bar rises from its own.
            // Position -100 and thickness 50 at s = 0.02 fill -2 down to -3.
            float y1 = (float)f->underline_pos * t->s, y0 = (float)(f->underline_pos - f->underline_thickness) * t->s;
            emit_quad(t, dx, pen_y + dy + y0, dx + pen_x, pen_y + dy + y1, zero4, 0, 0, zero4, color);
        }
        if (st->strikethrough) {
            float y0 = (float)f->strike_pos * t->s, y1 = (float)(f->strike_pos + f->strike_thickness) * t->s;
            emit_quad(t, dx, pen_y + dy + y0, dx + pen_x, pen_y + dy + y1, zero4, 0, 0, zero4, color);
        }
    };
    for (size_t i = 0; i < length; i++) {
        uint32_t r = ov_utf8_decode(&state, &cp, (uint8_t)text[i]);
        // The byte that broke the sequence is dropped with it, and decoding starts afresh at the
        // next byte. A sequence cut off by the end of the text draws nothing.
        if (r == OV_UTF8_REJECT) {
            state = 0;
            continue;
        }
        if (r != OV_UTF8_ACCEPT) continue;
        // A carriage return leaves the pen alone and only breaks the kerning pair, so CR LF
        // advances one line.
        if (cp == 13) {
            have_prev = 0;
            continue;
        }
        if (cp == 10) {
            if (mode == 2) bars();
            pen_x = 0.0f;
            pen_y -= t->line_advance;
            have_prev = 0;
            line_has_glyph = 0;
            continue;
        }
        // Spacing goes before a glyph, not after it, so a bar ends at the last advance: three
        // glyphs with spacing 2 gain 4, not 6.
        if (line_has_glyph) pen_x += t->letter_spacing;
        if (have_prev) pen_x += (float)ov_font_kerning(f, prev, cp) * t->s;
        ov_font_glyph_slot_t* slot = ov_font_glyph(f, cp);
        if (slot) {
            // A glyph with no width, such as a space, gets no quad but still advances the pen and
            // counts for the bars.
            if (mode == 1 && slot->x_min < slot->x_max) glyph_quad(t, slot, pen_x + dx, pen_y + dy, color);
            line_has_glyph = 1;
            pen_x += (float)slot->advance * t->s;
        }
        prev = cp;
        have_prev = 1;
    }
    // The last line has no newline to trigger its bars.
    if (mode == 2) bars();
}

static float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

void ov_text_draw(const ov_text_style_t* st, const float* m, const char* text, int64_t length) {
    OV_CHECK(g_text.begun && g_text.frame == g_ov_gfx_frame_index,
             "ov_text_draw: called outside the frame of the last ov_text_begin");
    OV_CHECK(st, "ov_text_draw: null style");
    OV_CHECK(m, "ov_text_draw: null transform");
    // Style values come from UI data: out-of-rule values are made safe rather than fatal.
    ov_font_t* f = ov_font_get(st->font);
    if (!f) {
        ov_log(OV_LOG_WARN, "text", "ov_text_draw: font 0x%08X is not live -- text skipped", st->font);
        return;
    }
    if (!(std::isfinite(st->size) && st->size > 0.0f)) return;
    // These cases skip the text without a message, as a pipeline or font may simply not be ready
    // yet.
    if (!text || length <= 0 || !g_text.pipeline || !f->resolved || f->units_per_em <= 0 ||
        !ov_gfx_texture_valid(f->curve_texture))
        return;
    text_pass_t t;
    t.font = f;
    t.size = st->size;
    // Size 32 with 2048 units per em gives 0.015625, so an advance of 1024 moves the pen 16.
    t.s = st->size / (float)f->units_per_em;
    t.letter_spacing = finite_or(st->letter_spacing, 0.0f);
    t.line_advance = (f->line_height ? (float)f->line_height * t.s : st->size) + finite_or(st->line_spacing, 0.0f);
    float weight = finite_or(st->reserved_a, 0.0f);
    weight = weight < 0.0f ? 0.0f : weight > OV_TEXT_MAX_WEIGHT ? OV_TEXT_MAX_WEIGHT : weight;
    float outline = finite_or(st->reserved_b, 0.0f);
    outline = outline < 0.0f ? 0.0f : outline > OV_TEXT_MAX_OUTLINE ? OV_TEXT_MAX_OUTLINE : outline;
    float weight_px = weight * st->size;
    // The quads must widen by as much as the shader thickens the outline, or the edges would be
    // cut off: weight 0.04 at size 50 is 2, and an outline of 1 makes 3.
    t.grow = weight_px + outline;
    const float pixel = finite_or(st->pixel, 0.0f);
    t.pixel = pixel > 0.0f ? pixel : 1.0f;
    float skew = finite_or(st->skew, 0.0f);
    for (int c = 0; c < 3; c++) {
        t.X[c] = m[c];
        // With skew 0.2, a point 10 above the baseline shifts 2 along the X axis.
        t.Y[c] = m[4 + c] + skew * m[c];
        t.T[c] = m[12 + c];
    }
    const size_t n = (size_t)length;
    g_text.quads = 0;
    // The shadow is written first because quads blend in index order and the text has to cover it.
    if (st->shadow_color >> 24) {
        float sdx = finite_or(st->shadow_dx, 0.0f) * st->size, sdy = finite_or(st->shadow_dy, 0.0f) * st->size;
        walk(&t, st, text, n, sdx, sdy, st->shadow_color, 1);
    }
    walk(&t, st, text, n, 0.0f, 0.0f, st->color, 1);
    if (st->underline || st->strikethrough) walk(&t, st, text, n, 0.0f, 0.0f, st->color, 2);
    if (!g_text.quads) return;
    const uint32_t quads = g_text.quads;
    uint32_t ioff;
    // Six 4-byte indices per quad. They come from arena 0, so this allocation cannot split the
    // vertex run in arena 2.
    uint32_t* idx = (uint32_t*)ov_gfx_frame_alloc(0, 24 * quads, 4, &ioff);
    const uint32_t v0 = g_text.first_offset / OV_TEXT_VERTEX_SIZE;
    for (uint32_t q = 0; q < quads; q++) {
        uint32_t v = v0 + 4 * q;
        uint32_t* o = idx + 6 * q;
        // Two triangles sharing a diagonal: a quad starting at vertex 10 gives 10, 11, 12 and 12,
        // 13, 10.
        o[0] = v;
        o[1] = v + 1;
        o[2] = v + 2;
        o[3] = v + 2;
        o[4] = v + 3;
        o[5] = v;
    }
    bind_pipeline(g_text.pipeline);
    // The curve texture belongs to the font, so it is supplied per draw; texts in different fonts
    // can share one begin.
    ov_gfx_texture_binding_t b = {g_text.texture_hash, f->curve_texture, 0};
    ov_material_apply(g_text.material, &b, 1);
    ov_gfx_bind_vertex_array(g_text.vertex_array);
    // The text shader's effects block: weight in pixels, outline width, outline colour.
    float effects[8] = {weight_px, outline, 0.0f, 0.0f, 0, 0, 0, 0};
    // Red is the lowest byte: 0xFF0000FF becomes 1, 0, 0, 1.
    for (int c = 0; c < 4; c++) effects[4 + c] = (float)((st->outline_color >> (8 * c)) & 0xFF) / 255.0f;
    ov_gfx_set_uniform_block(2, effects, sizeof effects);
    ov_gfx_draw_indexed(ioff / 4, 6 * quads, 4 * quads);
    ov_sprite_count_draw(OV_SPRITE_COUNTER_TEXT);
}

void ov_text_draw_cstr(const ov_text_style_t* st, const float* m, const char* text) {
    ov_text_draw(st, m, text, text ? (int64_t)strlen(text) : 0);
}
