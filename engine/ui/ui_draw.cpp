// Draw pass: turns the render commands of a context's last frame into sprite, mesh and text
// draws of the graphics layer, each placed by its element's draw record.
#include <cmath>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/trap.h"
#include "engine/ui/ui_internal.h"
#include "engine/ui/ui_services.h"

// Walks the command list once per pass: ov_ui_draw sets the viewport, groups neighbouring commands
// by batch key and hands each to ov_ui_draw_command, which adjusts a copy of the element's matrix
// and dispatches by command type. The shape functions turn layout boxes into sprites, triangle
// meshes or text runs, while scissor commands push and pop a stack of clip boxes. All of them
// share one static block holding the target, the scissor stack and the vertex scratch, so passes
// cannot overlap or nest. ui_draw_init has to run before any rounded shape is drawn, because the
// corner arcs read its circle table.
enum {
    DRAW_MAX_SCISSOR = 64,
    DRAW_CIRCLE_POINTS = 28,
    // The largest user is a border with four rounded corners: 28 outer and 28 inner points, 56
    // vertices. A rounded rectangle needs 29.
    DRAW_MAX_VERTICES = 64,
    // A fully rounded border ring takes 28 segments of 6 indices, 168 in all. Raising the points
    // per corner means checking this and the vertex limit again.
    DRAW_MAX_INDICES = 384,
};

struct draw_scissor_t {
    int32_t x, y, w, h;
};

// Remembers the clip box worked out for one element and layout box. The stored box is the one from
// before it is cut by the enclosing scissor, so a hit stays valid at a different nesting depth.
struct draw_scissor_cache_t {
    float key[4];
    int32_t element;
    draw_scissor_t box;
};

// State shared by the functions below. The circle table and the parameter hashes outlive a pass;
// the target, scissor stack and cache are set up again by each one.
static struct {
    float circle[DRAW_CIRCLE_POINTS][2];
    uint32_t hash_layout, hash_uvrect;
    uint8_t hashes_ready;
    // One pass at a time; reset by each ov_ui_draw.
    ov_ui_context_t* ctx;
    // A copy of the caller's target, read by ov_ui_draw_command for the y flip and by the scissor
    // code for the conversion to pixels.
    ov_ui_draw_target_t target;
    // Stack of clip boxes in layout units. Each entry is already cut by the one below it, so the
    // top entry alone describes the effective clip.
    draw_scissor_t scissor[DRAW_MAX_SCISSOR];
    uint32_t scissor_depth;
    draw_scissor_cache_t cache[DRAW_MAX_SCISSOR];
    uint32_t cache_count;
    // Scratch x,y pairs in layout space. A rectangle or border fills them from the start and
    // submits them before the next shape overwrites them.
    float positions[DRAW_MAX_VERTICES * 2];
    uint16_t indices[DRAW_MAX_INDICES];
} s_draw;

// Four quarter circles of 7 points 15 degrees apart, both ends included.
void ui_draw_init(void) {
    const double step = 3.14159265358979323846 / 12.0;
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < 7; ++i) {
            // A quarter starts 6 steps after the previous one but stores 7 points, so the 90
            // degree point is both the last of quarter 0 and the first of quarter 1. Each corner
            // can then read its whole arc from 7 neighbouring entries.
            double a = (double)(q * 6 + i) * step;
            s_draw.circle[q * 7 + i][0] = (float)cos(a);
            s_draw.circle[q * 7 + i][1] = (float)sin(a);
        }
}

// Returns a pointer to an x,y pair inside the static table, not a copy. The values are zero until
// ui_draw_init has run.
const float* ui_draw_circle_point(uint32_t index) {
    OV_CHECK(index < DRAW_CIRCLE_POINTS, "ui_draw_circle_point: index %u", index);
    return s_draw.circle[index];
}

// ---------------------------------------------------------------------------
// Small helpers

static uint32_t draw_channel(float v) {
    // Written as a negated test so that NaN also gives 0; converting NaN to an integer would be
    // undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    // Rounds to nearest, so 127.5 becomes 128.
    return (uint32_t)floorf(v + 0.5f);
}

// Red lands in the lowest byte and alpha in the highest; opacity scales alpha only. Color {255,
// 128, 0, 255} at opacity 0.5 gives 0x800080FF.
uint32_t ov_ui_pack_color(ov_lay_color_t c, float opacity) {
    return draw_channel(c.r) | draw_channel(c.g) << 8 | draw_channel(c.b) << 16 | draw_channel(c.a * opacity) << 24;
}

// The matrix is stored by columns. Layout points have z 0, so the third column drops out of the
// sum.
static void draw_point(const float* m, float x, float y, float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = m[c] * x + m[4 + c] * y + m[12 + c];
}

// Transform whose x axis is sx times the matrix's x column, y axis sy times its y column,
// origin at the layout point (ox, oy).
static void draw_frame(const float* m, float sx, float sy, float ox, float oy, float out[16]) {
    // Copying everything first keeps the z column, which the loop below does not touch.
    memcpy(out, m, 16 * sizeof(float));
    for (int c = 0; c < 3; ++c) {
        out[c] = m[c] * sx;
        out[4 + c] = m[4 + c] * sy;
    }
    draw_point(m, ox, oy, out + 12);
    out[15] = 1.0f;
}

static void mat_vec4(const float* m, const float v[4], float out[4]) {
    // Full four-component product by columns, needed where w matters, as in the depth bias of
    // ov_ui_draw_command.
    for (int r = 0; r < 4; ++r) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}

// The result may be null, since a command need not carry draw info; callers test it before use.
static const ov_ui_draw_info_t* draw_info_of(const ov_lay_render_command_t* cmd) {
    return (const ov_ui_draw_info_t*)cmd->user_data;
}

// Commands without draw info share key 0. The key must stay 8 bits wide because ov_ui_draw
// collects keys in a set of 256 bits.
static uint8_t draw_key(const ov_lay_render_command_t* cmd) {
    const ov_ui_draw_info_t* di = draw_info_of(cmd);
    return di ? di->batch_key : 0;
}

// Radii below 0 become 0; all shrink together so opposite corners never overlap.
static void draw_radii(const ov_lay_render_command_t* cmd, float r[4]) {
    const ov_lay_corner_radius_t* cr = &cmd->data.corner_radius;
    float in[4] = {cr->top_left, cr->top_right, cr->bottom_left, cr->bottom_right};
    // NaN fails the comparison and infinity fails isfinite, so both end up as square corners.
    for (int i = 0; i < 4; ++i) r[i] = (in[i] > 0.0f && std::isfinite(in[i])) ? in[i] : 0.0f;
    float w = cmd->box.width, h = cmd->box.height, k = 1.0f;
    // Radius sums along the top, bottom, left and right edges, matched by index with the side
    // lengths in the next array.
    const float sums[4] = {r[0] + r[1], r[2] + r[3], r[0] + r[2], r[1] + r[3]};
    const float sides[4] = {w, w, h, h};
    for (int i = 0; i < 4; ++i)
        if (sums[i] > sides[i]) {
            // On a box 100 wide with two top radii of 80 the sum is 160, the factor 0.625 and both
            // radii become 50. The smallest factor over the four edges is applied to all radii,
            // which keeps their proportions.
            float f = sides[i] > 0.0f ? sides[i] / sums[i] : 0.0f;
            if (f < k) k = f;
        }
    if (k < 1.0f)
        for (int i = 0; i < 4; ++i) r[i] *= k;
}

static uint8_t draw_has_radius(const float r[4]) { return r[0] > 0.0f || r[1] > 0.0f || r[2] > 0.0f || r[3] > 0.0f; }

// Corners in drawing order (top-left, top-right, bottom-right, bottom-left): radius index,
// quarter circle (layout space, y down) and which sides meet there.
struct draw_corner_t {
    // Index into the output of draw_radii, whose order is top-left, top-right, bottom-left,
    // bottom-right. That differs from the drawing order, which is why the last two table rows hold
    // 3 and then 2.
    uint8_t radius;
    uint8_t quarter;
    float cx, cy;  // 0 at the low edge, 1 at the high edge
};
// With y down, quarter 2 runs from the left edge up to the top edge, quarter 3 from top to right,
// quarter 0 from right to bottom and quarter 1 from bottom to left. Taken in this order the arcs
// join into one continuous outline, which the fan and the border ring rely on.
static const draw_corner_t k_corners[4] = {{0, 2, 0, 0}, {1, 3, 1, 0}, {3, 0, 1, 1}, {2, 1, 0, 1}};

static void draw_white_sprite(const ov_ui_context_t* ctx, const float* m, float x, float y, float w, float h,
                              uint32_t color) {
    float t[16];
    // Sprite space has y up while layout has y down, so the frame starts at the bottom-left corner
    // with a negative height: local (0, 0) lands on (x, y + h) and local (1, 1) on (x + w, y).
    draw_frame(m, w, -h, x, y + h, t);
    ov_ui_service_sprite(ctx->white_atlas, ctx->white_region, t, 0.0f, 0.0f, color, 0, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Commands

static void draw_rectangle(ov_ui_context_t* ctx, const ov_lay_render_command_t* cmd, const ov_ui_element_record_t* rec) {
    ctx->stats.rects++;
    ov_ui_service_sprite_begin(ctx->sprite_material);
    uint32_t color = ov_ui_pack_color(cmd->data.color, rec->opacity);
    float r[4];
    draw_radii(cmd, r);
    const float x = cmd->box.x, y = cmd->box.y, w = cmd->box.width, h = cmd->box.height;
    // Without a radius a single stretched white sprite is enough, and no mesh is built.
    if (!draw_has_radius(r)) {
        draw_white_sprite(ctx, rec->matrix, x, y, w, h, color);
        return;
    }
    // Builds a triangle fan: vertex 0 is the centre of the box and the outline follows. This works
    // because a rounded rectangle is convex, so every outline point is visible from the centre.
    float* p = s_draw.positions;
    uint32_t n = 0;
    p[n * 2] = x + w * 0.5f;
    p[n * 2 + 1] = y + h * 0.5f;
    ++n;
    for (const draw_corner_t& c : k_corners) {
        float rad = r[c.radius];
        float px = x + c.cx * w, py = y + c.cy * h;
        // A square corner adds one outline point and a rounded one 7, so corners of both kinds can
        // mix in one shape.
        if (rad <= 0.0f) {
            p[n * 2] = px;
            p[n * 2 + 1] = py;
            ++n;
            continue;
        }
        // The arc's centre lies one radius inward from the corner on both axes.
        float ccx = c.cx ? px - rad : px + rad, ccy = c.cy ? py - rad : py + rad;
        for (int i = 0; i < 7; ++i) {
            const float* u = s_draw.circle[c.quarter * 7 + i];
            p[n * 2] = ccx + rad * u[0];
            p[n * 2 + 1] = ccy + rad * u[1];
            ++n;
        }
    }
    uint32_t ni = 0;
    // One triangle per outline point, with the last wrapping back to vertex 1. With 28 outline
    // points n is 29 and the final triangle is 0, 28, 1.
    for (uint32_t i = 1; i < n; ++i) {
        s_draw.indices[ni++] = 0;
        s_draw.indices[ni++] = (uint16_t)i;
        s_draw.indices[ni++] = (uint16_t)(i + 1 < n ? i + 1 : 1);
    }
    ov_ui_service_mesh(ctx->white_atlas, ctx->white_region, p, n, s_draw.indices, ni, rec->matrix, color, nullptr, 0);
}

// Takes one of three routes: square corners under an unrotated matrix become up to four white
// sprites, square corners under another matrix become one mesh of quads, and any rounded corner
// leads to a closed ring of outer and inner points.
static void draw_border(ov_ui_context_t* ctx, const ov_lay_render_command_t* cmd, const ov_ui_element_record_t* rec) {
    ctx->stats.borders++;
    const float x = cmd->box.x, y = cmd->box.y, w = cmd->box.width, h = cmd->box.height;
    const ov_lay_border_width_t* bw = &cmd->data.border_width;
    float L = bw->left, R = bw->right, T = bw->top, B = bw->bottom;
    // An element too small for its strips draws no border rather than overlapping ones.
    if (!(w >= L + R && h >= T + B)) return;
    ov_ui_service_sprite_begin(ctx->sprite_material);
    uint32_t color = ov_ui_pack_color(cmd->data.color, rec->opacity);
    float r[4];
    // The radii were fitted to the box, not to the border widths; the ring code handles a radius
    // smaller than a side's width on its own.
    draw_radii(cmd, r);
    const float* m = rec->matrix;
    float* p = s_draw.positions;
    uint16_t* ix = s_draw.indices;
    if (!draw_has_radius(r)) {
        // Top and bottom strips take the full width, and left and right fit between them. No pixel
        // is covered twice, which would show as darker corners with a translucent color. For a 100
        // by 40 box with widths of 2 the left strip is 2 by 36.
        const float strips[4][4] = {
            {x, y, w, T}, {x, y + h - B, w, B}, {x, y + T, L, h - T - B}, {x + w - R, y + T, R, h - T - B}};
        // A side of width 0 has no strip (and a strip with no length draws nothing either).
        if (m[1] == 0.0f && m[4] == 0.0f) {
            // Zero in m[1] and m[4] means the layout axes stay on the x and y axes, so each strip
            // can be an ordinary stretched sprite.
            for (const auto& s : strips)
                if (s[2] > 0.0f && s[3] > 0.0f) draw_white_sprite(ctx, m, s[0], s[1], s[2], s[3], color);
            return;
        }
        // Otherwise the visible strips are gathered into one mesh of at most 16 vertices and 24
        // indices.
        uint32_t nv = 0, ni = 0;
        for (const auto& s : strips) {
            if (!(s[2] > 0.0f && s[3] > 0.0f)) continue;
            const float q[4][2] = {{s[0], s[1]}, {s[0] + s[2], s[1]}, {s[0] + s[2], s[1] + s[3]}, {s[0], s[1] + s[3]}};
            for (int v = 0; v < 4; ++v) {
                p[(nv + v) * 2] = q[v][0];
                p[(nv + v) * 2 + 1] = q[v][1];
            }
            const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
            // The quad's corner numbers are relative, so they are shifted by the vertices already
            // written; nv may grow only after this loop.
            for (int k = 0; k < 6; ++k) ix[ni++] = (uint16_t)(nv + quad[k]);
            nv += 4;
        }
        if (nv) ov_ui_service_mesh(ctx->white_atlas, ctx->white_region, p, nv, ix, ni, m, color, nullptr, 0);
        return;
    }
    // The ring is stored as pairs, an outer point followed by its inner point, using four floats
    // per pair.
    uint32_t pairs = 0;
    for (const draw_corner_t& c : k_corners) {
        float rad = r[c.radius];
        float px = x + c.cx * w, py = y + c.cy * h;
        float wx = c.cx ? R : L, wy = c.cy ? B : T;  // widths of the vertical and horizontal sides here
        float dx = c.cx ? -1.0f : 1.0f, dy = c.cy ? -1.0f : 1.0f;
        // A square corner needs one pair: the corner of the box and the point set in by both side
        // widths, which gives a mitred joint.
        if (rad <= 0.0f) {
            p[pairs * 4] = px;
            p[pairs * 4 + 1] = py;
            p[pairs * 4 + 2] = px + dx * wx;
            p[pairs * 4 + 3] = py + dy * wy;
            ++pairs;
            continue;
        }
        float ccx = px + dx * rad, ccy = py + dy * rad;
        // The inner edge is an elliptical arc because the two sides may differ in width: radius 10
        // with a left width of 2 and a top width of 4 gives inner radii 8 and 6. The clamp at 0
        // keeps the arc from turning inside out when a side is wider than the radius.
        float ix_r = rad - wx > 0.0f ? rad - wx : 0.0f, iy_r = rad - wy > 0.0f ? rad - wy : 0.0f;
        for (int i = 0; i < 7; ++i) {
            const float* u = s_draw.circle[c.quarter * 7 + i];
            p[pairs * 4] = ccx + rad * u[0];
            p[pairs * 4 + 1] = ccy + rad * u[1];
            p[pairs * 4 + 2] = ccx + ix_r * u[0];
            p[pairs * 4 + 3] = ccy + iy_r * u[1];
            ++pairs;
        }
    }
    const uint32_t nv = pairs * 2;
    uint32_t ni = 0;
    for (uint32_t i = 0; i < pairs; ++i) {
        uint16_t a = (uint16_t)(2 * i), b = (uint16_t)(2 * i + 1);
        // The modulo joins the last pair to the first and closes the ring. With 28 pairs nv is 56,
        // so the last segment uses vertices 54, 55, 0 and 1.
        uint16_t c = (uint16_t)((2 * i + 2) % nv), d = (uint16_t)((2 * i + 3) % nv);
        const uint16_t tri[6] = {a, b, c, b, d, c};
        for (int k = 0; k < 6; ++k) ix[ni++] = tri[k];
    }
    ov_ui_service_mesh(ctx->white_atlas, ctx->white_region, p, nv, ix, ni, m, color, nullptr, 0);
}

// The layout scale is moved out of the matrix and into the text style: the frame gets normalised
// axes, while size, spacing and line height are multiplied by the scale instead.
static void draw_text(ov_ui_context_t* ctx, const ov_lay_render_command_t* cmd, const ov_ui_element_record_t* rec) {
    ctx->stats.texts++;
    const ov_lay_render_data_t* d = &cmd->data;
    OV_CHECK(d->font_id < OV_UI_MAX_FONTS, "ov_ui_draw: text command with font id %u", d->font_id);
    uint32_t font = ctx->fonts[d->font_id];
    OV_CHECK(ov_ui_service_font_live(font), "ov_ui_draw: font slot %u holds no live font (0x%08X)", d->font_id,
             font);
    ov_ui_service_text_begin(ctx->text_material);
    const float* m = rec->matrix;
    // Length of the matrix's x column, that is, how far one layout unit reaches. The same factor
    // is applied to the y axis.
    float s = sqrtf(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    // A collapsed matrix has length 0; the guard then yields a zero frame instead of a division by
    // zero.
    float inv = s > 0.0f ? 1.0f / s : 0.0f;
    int16_t ascent = 0, descent = 0;
    uint16_t upem = 0;
    ov_ui_service_font_vmetrics(font, &ascent, &descent, &upem);
    // Converts font units to layout units. If the units per em stay 0 the factor is 0 and the
    // baseline falls on the middle of the box.
    float k = upem ? (float)d->font_size / (float)upem : 0.0f;
    const float x = cmd->box.x, y = cmd->box.y, h = cmd->box.height;
    // Centres the span from ascent to descent in the box, with descent negative below the
    // baseline. For height 20, font size 16, 1000 units per em, ascent 800 and descent -200, the
    // span is 16, leaving 2 above it, and the baseline sits at y + 14.8.
    float baseline = y + (h - (float)(ascent - descent) * k) * 0.5f + (float)ascent * k;
    float t[16];
    draw_frame(m, inv, -inv, x, baseline, t);

    ov_ui_text_style_t st;
    // Zeroing the style first is what leaves outline, shadow and decoration off when no effects
    // are attached.
    memset(&st, 0, sizeof st);
    st.font = font;
    st.size = (float)d->font_size * s;
    st.color = ov_ui_pack_color(d->color, rec->opacity);
    st.letter_spacing = (float)d->letter_spacing * s;
    st.line_height = (float)d->line_height * s;
    // A world widget's layout unit shows as 0.6 to 1.3 pixels; on screen a text unit is a pixel.
    st.pixel = ctx->world_space ? s / 0.6f : 1.0f;
    const ov_ui_draw_info_t* di = draw_info_of(cmd);
    // The extension is an untyped pointer, so kind 1 has to be checked before the cast to text
    // effects.
    if (di && di->extension_kind == 1 && di->extension) {
        const ov_ui_text_effects_t* fx = (const ov_ui_text_effects_t*)di->extension;
        const uint8_t bold = fx->flags & OV_UI_TEXT_WEIGHT;
        // An explicit nonzero thickness wins over the weight flag. The flag's 0.04 is used only
        // when the thickness is exactly 0 or not finite.
        if (ui_finite(fx->thickness))
            st.weight = (fx->thickness == 0.0f && bold) ? 0.04f : fx->thickness;
        else
            st.weight = bold ? 0.04f : 0.0f;
        if (ui_finite(fx->outline_width) && fx->outline_width > 0.0f) {
            st.outline_width = fx->outline_width;
            // Keeps the three color bytes and rescales only the alpha byte, so the outline fades
            // with its element: alpha 0xFF at opacity 0.5 becomes 0x80.
            st.outline_color = (fx->outline_color & 0x00FFFFFFu) |
                               draw_channel((float)(fx->outline_color >> 24) * rec->opacity) << 24;
        }
        // A shadow with zero alpha would be invisible, so its fields stay zero; offsets that are
        // not finite drop the shadow as well.
        if ((fx->shadow_color >> 24) && ui_finite(fx->shadow_x) && ui_finite(fx->shadow_y)) {
            st.shadow_x = fx->shadow_x;
            st.shadow_y = fx->shadow_y;
            st.shadow_color = (fx->shadow_color & 0x00FFFFFFu) |
                              draw_channel((float)(fx->shadow_color >> 24) * rec->opacity) << 24;
        }
        st.underline = (fx->flags & OV_UI_TEXT_UNDERLINE) ? 1 : 0;
        st.strikethrough = (fx->flags & OV_UI_TEXT_STRIKE) ? 1 : 0;
    }
    ov_ui_service_text(&st, t, d->text.chars, d->text.length);
}

// Writes the material's "a_layout" and "a_uvrect" parameters into the block copy.
static uint8_t draw_params(const ov_ui_image_payload_t* pl, const ov_lay_render_command_t* cmd, uint8_t out[64],
                           const ov_ui_region_info_t* region) {
    const ov_ui_material_params_t* mp = (const ov_ui_material_params_t*)pl->params;
    OV_CHECK(mp->size >= 1 && mp->size <= 64, "ov_ui_draw: material parameter block of %u bytes", mp->size);
    uint32_t count = 0;
    const uint32_t* hashes = nullptr;
    OV_CHECK(ov_ui_service_material(pl->material, &count, &hashes),
             "ov_ui_draw: image material %u is not live with a program", pl->material);
    // The two names are hashed on first use and kept for the life of the program.
    if (!s_draw.hashes_ready) {
        s_draw.hash_layout = ov_hash32("a_layout");
        s_draw.hash_uvrect = ov_hash32("a_uvrect");
        s_draw.hashes_ready = 1;
    }
    // Copies 64 bytes whatever the stated size, so the source block must have 64 bytes behind it
    // and the output is fully written.
    memcpy(out, mp->data, 64);
    const float w = cmd->box.width, h = cmd->box.height;
    // Parameter k owns the 16 bytes at k * 16, so at most the first four parameters can be filled
    // in.
    for (uint32_t k = 0; k < count && (k + 1) * 16 <= 64; ++k) {
        float v[4];
        if (hashes[k] == s_draw.hash_layout) {
            // Aspect ratio, width, height and zero: a 200 by 50 box gives {4, 200, 50, 0}. The
            // ratio falls back to 1 for a box without height.
            v[0] = h > 0.0f ? w / h : 1.0f;
            v[1] = w;
            v[2] = h;
            v[3] = 0.0f;
        } else if (hashes[k] == s_draw.hash_uvrect) {
            if (region && region->live)
                memcpy(v, region->uv, sizeof v);
            else {
                v[0] = v[1] = 1.0f;
                v[2] = v[3] = 0.0f;
            }
        } else {
            // Parameters with other names keep the values copied from the payload.
            continue;
        }
        memcpy(out + k * 16, v, sizeof v);
    }
    // Rounds the size down to a multiple of 4, so 30 becomes 28. Sizes 1 to 3 give 0, which the
    // sprite paths of draw_image treat as no parameters.
    return (uint8_t)(mp->size & ~3u);
}

// Chooses between a plain quad driven by the material, a nine-slice and a stretched sprite. The
// quad route comes first because it needs neither an atlas nor a live region.
static void draw_image(ov_ui_context_t* ctx, const ov_lay_render_command_t* cmd, const ov_ui_element_record_t* rec) {
    ctx->stats.images++;
    const ov_ui_image_payload_t* pl = (const ov_ui_image_payload_t*)cmd->data.data;
    ov_ui_service_sprite_begin(pl && pl->material ? pl->material : ctx->sprite_material);
    const ov_lay_color_t bg = cmd->data.color;
    ov_lay_color_t tint = bg;
    // An all-zero color means no tint was given and is read as opaque white.
    if (bg.r == 0.0f && bg.g == 0.0f && bg.b == 0.0f && bg.a == 0.0f) tint = {255.0f, 255.0f, 255.0f, 255.0f};
    // Opacity is capped at 1 here, so an image is never made more opaque than its tint.
    uint32_t color = ov_ui_pack_color(tint, rec->opacity < 1.0f ? rec->opacity : 1.0f);
    // Skips images that have faded out completely. The test depends on opacity below 1, so a tint
    // with zero alpha at full opacity still goes on to the draw.
    if (rec->opacity < 1.0f && (color >> 24) == 0) return;
    const float* m = rec->matrix;
    const float x = cmd->box.x, y = cmd->box.y, w = cmd->box.width, h = cmd->box.height;

    uint8_t params[64];
    uint8_t param_bytes = 0;
    OV_CHECK(pl, "ov_ui_draw: image command without payload");
    if (pl->params) {
        ov_ui_region_info_t ri;
        uint8_t have = ov_ui_service_region_info(pl->atlas, pl->region, &ri);
        // A region that cannot be looked up is passed as null, and draw_params then writes its
        // fallback values.
        param_bytes = draw_params(pl, cmd, params, have ? &ri : nullptr);
        if (((const ov_ui_material_params_t*)pl->params)->quad_mode) {
            const float q[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
            static const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
            ov_ui_service_mesh(ctx->white_atlas, ctx->white_region, q, 4, idx, 6, m, color, params, param_bytes);
            return;
        }
    }
    float r[4];
    draw_radii(cmd, r);
    // Sprites and nine-slices cannot round their corners; only the quad route above may carry a
    // radius or atlas 0.
    OV_CHECK(pl->atlas != 0 && !draw_has_radius(r), "ov_ui_draw: image command with atlas 0 or a corner radius");
    ov_ui_region_info_t ri;
    // A region that is missing or not live skips the draw quietly instead of trapping.
    if (!ov_ui_service_region_info(pl->atlas, pl->region, &ri) || !ri.live) return;
    const uint16_t* insets = ri.insets;
    // Insets from the payload replace the region's own when any is nonzero. Flag 1 forces the
    // replacement even with four zeros, which turns slicing off for a region that has insets.
    if ((pl->flags & 1) || pl->insets[0] || pl->insets[1] || pl->insets[2] || pl->insets[3]) insets = pl->insets;
    OV_CHECK(ui_finite(pl->inset_scale) && pl->inset_scale > 0.0f, "ov_ui_draw: image inset scale %g",
             (double)pl->inset_scale);
    const void* pp = param_bytes ? params : nullptr;
    if (insets[0] || insets[1] || insets[2] || insets[3]) {
        float px = 0.5f, py = 0.5f;
        if (pl->flags & 2) {
            px = pl->pivot_x;
            py = pl->pivot_y;
        }
        float t[16];
        // The frame is left unscaled because the nine-slice receives width and height itself and
        // stretches only its inner parts.
        draw_frame(m, 1.0f, -1.0f, x + w * 0.5f, y + h * 0.5f, t);
        ov_ui_service_nine_slice(pl->atlas, pl->region, t, w, h, px, py, insets, pl->inset_scale, color, pl->flip, pp,
                                 param_bytes);
        return;
    }
    float sw = (float)ri.pixel_w * ri.scale, sh = (float)ri.pixel_h * ri.scale;
    // Guards the divisions below, which scale the sprite by box size over natural size.
    OV_CHECK(sw > 0.0f && sh > 0.0f && ui_finite(sw) && ui_finite(sh), "ov_ui_draw: image region size %gx%g",
             (double)sw, (double)sh);
    float px = ri.pivot_x, py = ri.pivot_y;
    if (pl->flags & 2) {
        px = pl->pivot_x;
        py = pl->pivot_y;
    }
    float t[16];
    // A region 64 pixels wide at scale 0.5 is 32 units wide, so a box 96 wide gives an x scale of
    // 3. The height is negated for the y-up sprite space.
    draw_frame(m, w / sw, -h / sh, x + w * 0.5f, y + h * 0.5f, t);
    ov_ui_service_sprite(pl->atlas, pl->region, t, px, py, color, pl->flip, pp, param_bytes);
}

// Layout units to target pixels, y measured from the bottom.
static void draw_set_scissor(const draw_scissor_t* r) {
    const ov_ui_draw_target_t* t = &s_draw.target;
    int32_t x, y, w, h;
    if (t->target_w > 0.0f && t->target_h > 0.0f) {
        // The offset is a margin on both sides, hence twice its value is removed before dividing
        // by the layout size. A target 1920 wide with no margin and a layout of 1280 gives 1.5.
        float sx = t->layout_w > 0.0f ? (t->target_w - 2.0f * t->offset_x) / t->layout_w : 1.0f;
        float sy = t->layout_h > 0.0f ? (t->target_h - 2.0f * t->offset_y) / t->layout_h : 1.0f;
        // Positions round down while sizes round up, so a scaled box is never given a size smaller
        // than its exact one.
        x = (int32_t)floorf(((float)r->x + t->x) * sx + t->offset_x);
        int32_t top = (int32_t)floorf(((float)r->y + t->y) * sy + t->offset_y);
        w = (int32_t)ceilf((float)r->w * sx);
        h = (int32_t)ceilf((float)r->h * sy);
        // Turns the top edge into a bottom edge: with target height 1080, top 100 and height 200
        // the result is 780.
        y = (int32_t)t->target_h - top - h;
    } else {
        // Without a target size one layout unit counts as one pixel, and the flip uses the layout
        // height.
        x = r->x + (int32_t)t->x;
        w = r->w;
        h = r->h;
        y = (int32_t)t->y + (int32_t)t->layout_h - r->y - r->h;
    }
    ov_ui_service_scissor(x, y, w, h);
}

// Pushes the element's clip box, cut by the enclosing one, and makes it current. The matrix is the
// unflipped layout one; draw_set_scissor does the flip later.
static void draw_scissor_start(ov_ui_context_t* ctx, const ov_lay_render_command_t* cmd,
                               const ov_ui_element_record_t* rec) {
    ctx->stats.scissors++;
    const ov_lay_box_t b = cmd->box;
    OV_CHECK(ui_finite(b.x + b.width) && ui_finite(b.y + b.height) && ui_finite(b.x) && ui_finite(b.y),
             "ov_ui_draw: scissor rectangle not finite");
    OV_CHECK(s_draw.scissor_depth < DRAW_MAX_SCISSOR, "ov_ui_draw: more than %d nested scissors", DRAW_MAX_SCISSOR);
    draw_scissor_t box = {0, 0, 0, 0};
    uint8_t cached = 0;
    for (uint32_t i = 0; i < s_draw.cache_count; ++i) {
        const draw_scissor_cache_t* c = &s_draw.cache[i];
        // Exact float comparison is intended: only the same element with an identical box may
        // reuse the result.
        if (c->element == cmd->element_index && c->key[0] == b.x && c->key[1] == b.y && c->key[2] == b.width &&
            c->key[3] == b.height) {
            box = c->box;
            cached = 1;
            break;
        }
    }
    if (!cached) {
        // Takes the bounds of all four transformed corners, since on a rotated element the
        // extremes can fall on any of them. Starting from infinities lets the first corner replace
        // both bounds.
        float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        const float cx[4] = {b.x, b.x + b.width, b.x + b.width, b.x};
        const float cy[4] = {b.y, b.y, b.y + b.height, b.y + b.height};
        for (int i = 0; i < 4; ++i) {
            float p[3];
            draw_point(rec->matrix, cx[i], cy[i], p);
            for (int a = 0; a < 2; ++a) {
                lo[a] = p[a] < lo[a] ? p[a] : lo[a];
                hi[a] = p[a] > hi[a] ? p[a] : hi[a];
            }
        }
        const float lw = s_draw.target.layout_w, lh = s_draw.target.layout_h;
        const uint8_t horizontal = cmd->data.clip_horizontal, vertical = cmd->data.clip_vertical;
        // Clipping along one axis only opens the other axis to the whole layout extent.
        if (vertical && !horizontal) {
            lo[0] = 0.0f;
            hi[0] = lw;
        } else if (horizontal && !vertical) {
            lo[1] = 0.0f;
            hi[1] = lh;
        }
        // Clamp before converting so a huge transformed box cannot overflow the integers.
        for (int a = 0; a < 2; ++a) {
            const float lim = 1.0e8f;
            lo[a] = lo[a] < -lim ? -lim : lo[a] > lim ? lim : lo[a];
            hi[a] = hi[a] < -lim ? -lim : hi[a] > lim ? lim : hi[a];
        }
        // Rounds outward so that partly covered units stay visible: bounds 10.4 to 20.2 give x 10
        // and width 11.
        box.x = (int32_t)floorf(lo[0]);
        box.y = (int32_t)floorf(lo[1]);
        box.w = (int32_t)ceilf(hi[0]) - box.x;
        box.h = (int32_t)ceilf(hi[1]) - box.y;
        // When the cache is full the box is simply computed again each time; nothing else depends
        // on the entry.
        if (s_draw.cache_count < DRAW_MAX_SCISSOR) {
            draw_scissor_cache_t* c = &s_draw.cache[s_draw.cache_count++];
            c->key[0] = b.x;
            c->key[1] = b.y;
            c->key[2] = b.width;
            c->key[3] = b.height;
            c->element = cmd->element_index;
            c->box = box;
        }
    }
    // Only the top entry is needed, as it already contains the cut by all outer ones. A box from
    // 80 to 200 inside one from 0 to 100 becomes x 80, width 20; boxes that do not meet get size
    // 0.
    if (s_draw.scissor_depth > 0) {
        const draw_scissor_t* o = &s_draw.scissor[s_draw.scissor_depth - 1];
        int32_t x0 = box.x > o->x ? box.x : o->x, y0 = box.y > o->y ? box.y : o->y;
        int32_t x1 = box.x + box.w < o->x + o->w ? box.x + box.w : o->x + o->w;
        int32_t y1 = box.y + box.h < o->y + o->h ? box.y + box.h : o->y + o->h;
        box = {x0, y0, x1 - x0 > 0 ? x1 - x0 : 0, y1 - y0 > 0 ? y1 - y0 : 0};
    }
    // Bounds that were never replaced, as with NaN corners, are still inverted and give a negative
    // size, which is turned into an empty clip here.
    if (box.w < 0) box.w = 0;
    if (box.h < 0) box.h = 0;
    s_draw.scissor[s_draw.scissor_depth++] = box;
    // Keeps the deepest nesting reached during the pass for the statistics.
    if (s_draw.scissor_depth > ctx->stats.scissor_depth) ctx->stats.scissor_depth = s_draw.scissor_depth;
    draw_set_scissor(&box);
    ov_ui_service_scissor_test(1);
}

static void draw_scissor_end(void) {
    // Must come before the decrement, since the depth is unsigned and would wrap around from 0.
    OV_CHECK(s_draw.scissor_depth > 0, "ov_ui_draw: scissor end without a start");
    --s_draw.scissor_depth;
    if (s_draw.scissor_depth == 0)
        ov_ui_service_scissor_test(0);
    else
        draw_set_scissor(&s_draw.scissor[s_draw.scissor_depth - 1]);
}

// Kind 0 draws nothing, kind 2 calls the payload's own callback, and other kinds go to the
// context's hook if one is set. The draw description lives on the stack, so a callback must not
// keep its address.
static void draw_custom(ov_ui_context_t* ctx, const ov_lay_render_command_t* cmd, const ov_ui_element_record_t* rec) {
    const ov_ui_custom_payload_t* pl = (const ov_ui_custom_payload_t*)cmd->data.data;
    OV_CHECK(pl, "ov_ui_draw: custom command without payload");
    if (pl->kind == 0) return;
    ov_ui_custom_draw_t draw;
    draw.ctx = ctx;
    draw.command = cmd;
    memcpy(draw.matrix, rec->matrix, sizeof draw.matrix);
    draw.opacity = rec->opacity;
    if (pl->kind == 2) {
        OV_CHECK(pl->callback, "ov_ui_draw: custom payload of kind 2 without a callback");
        pl->callback(&draw, pl->user);
        return;
    }
    if (ctx->custom_draw) ctx->custom_draw(&draw, ctx->custom_user);
}

void ov_ui_draw_command(ov_ui_context_t* ctx, const ov_lay_render_command_t* cmd,
                        const ov_ui_element_record_t* record) {
    OV_CHECK(ctx && cmd && record, "ov_ui_draw_command: null argument");
    // Works on a copy because the matrix is changed below while the stored record must stay as
    // laid out for scissors and later passes.
    ov_ui_element_record_t rec = *record;
    float* m = rec.matrix;
    if (ctx->world_space) {
        // Moves the element's origin toward lower depth by a fixed amount per depth level. The
        // origin goes through the world matrix, is shifted there and comes back through the
        // inverse; the axes are left alone.
        if (rec.depth != 0 && ctx->z_depth_bias != 0.0f) {
            OV_CHECK(ctx->world_matrix_set, "ov_ui_draw: depth bias without a world matrix");
            const float p[4] = {m[12], m[13], m[14], 1.0f};
            float c[4];
            mat_vec4(ctx->world_matrix, p, c);
            if (c[3] != 0.0f) {
                // Multiplying by w cancels the later perspective divide. With depth 2, bias 0.001
                // and w 5, z drops by 0.01 and z / w by 0.002, whatever the distance.
                c[2] -= (float)rec.depth * ctx->z_depth_bias * c[3];
                float q[4];
                mat_vec4(ctx->world_inverse, c, q);
                if (q[3] != 0.0f)
                    for (int i = 0; i < 3; ++i) m[12 + i] = q[i] / q[3];
            }
        }
    } else {
        // On screen the y row is negated and the origin measured from the bottom: with target y 0
        // and layout height 720, an origin at y 100 moves to 620. The values come from the shared
        // target, so a direct call uses the one set by the latest pass.
        m[1] = -m[1];
        m[5] = -m[5];
        m[9] = -m[9];
        m[13] = s_draw.target.y + s_draw.target.layout_h - m[13];
    }
    switch (cmd->type) {
        case OV_LAY_CMD_RECTANGLE: draw_rectangle(ctx, cmd, &rec); break;
        case OV_LAY_CMD_BORDER: draw_border(ctx, cmd, &rec); break;
        case OV_LAY_CMD_TEXT: draw_text(ctx, cmd, &rec); break;
        case OV_LAY_CMD_IMAGE: draw_image(ctx, cmd, &rec); break;
        // Scissors stay in layout space: they use the record as laid out.
        case OV_LAY_CMD_SCISSOR_START: draw_scissor_start(ctx, cmd, record); break;
        case OV_LAY_CMD_SCISSOR_END: draw_scissor_end(); break;
        case OV_LAY_CMD_CUSTOM: draw_custom(ctx, cmd, &rec); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------
// The pass

static uint8_t draw_batched(uint32_t type) { return type >= OV_LAY_CMD_RECTANGLE && type <= OV_LAY_CMD_IMAGE; }

// Commands that draw an element's shape must name a valid record, so a bad index traps for them.
// Others may name none and get an identity transform at full opacity.
static const ov_ui_element_record_t* draw_record(const ov_ui_context_t* ctx, int32_t index, int32_t count,
                                                 uint8_t required) {
    static const ov_ui_element_record_t identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1.0f, 0, 0};
    if (index >= 0 && index < count) return &ctx->records[index];
    OV_CHECK(!required, "ov_ui_draw: render command names element %d of %d", index, count);
    return &identity;
}

void ov_ui_draw(ov_ui_context_t* ctx, const ov_ui_draw_target_t* target) {
    OV_CHECK(ctx && target, "ov_ui_draw: null context or target");
    OV_CHECK(!ctx->in_frame, "ov_ui_draw: context is inside its frame");
    OV_CHECK(ctx->frame_counter > 0 && ctx->slot_records, "ov_ui_draw: context has never ended a frame");
    OV_CHECK(ui_finite(target->x) && ui_finite(target->y) && ui_finite(target->layout_w) &&
                 ui_finite(target->layout_h) && target->x >= 0 && target->y >= 0 && target->layout_w >= 0 &&
                 target->layout_h >= 0,
             "ov_ui_draw: target %g,%g %gx%g", (double)target->x, (double)target->y, (double)target->layout_w,
             (double)target->layout_h);
    OV_CHECK(ctx->sprite_material && ctx->text_material, "ov_ui_draw: sprite or text material not set");
    // Cleared before the early return, so a pass that is skipped reports zeros rather than the
    // figures of the one before.
    memset(&ctx->stats, 0, sizeof ctx->stats);
    ov_ui_region_info_t white;
    // An empty target has nothing to show, and without the white region no plain fill or border
    // could be drawn, so the pass is skipped in both cases.
    if (target->layout_w == 0 || target->layout_h == 0 || (target->target_w > 0 && target->target_h == 0) ||
        !ctx->white_atlas || !ov_ui_service_region_info(ctx->white_atlas, ctx->white_region, &white))
        return;
    ov_ui_service_scissor_test(0);
    uint32_t before[4];
    // The counters keep running across passes; the draws of this pass are found as the difference
    // at the end.
    ov_ui_service_draw_counters(before);

    s_draw.ctx = ctx;
    s_draw.target = *target;
    s_draw.scissor_depth = 0;
    s_draw.cache_count = 0;

    if (target->target_w > 0) {
        int32_t ox = (int32_t)lroundf(target->offset_x), oy = (int32_t)lroundf(target->offset_y);
        // The rounded margin is taken off both sides: a target 1920 wide with offset 100.4 gives x
        // 100 and width 1720.
        ov_ui_service_viewport(ox, oy, (int32_t)target->target_w - 2 * ox, (int32_t)target->target_h - 2 * oy);
    } else {
        ov_ui_service_viewport((int32_t)target->x, (int32_t)target->y, (int32_t)target->layout_w,
                               (int32_t)target->layout_h);
    }

    const int32_t count = ov_ui_element_count(ctx);
    const int32_t n = ctx->commands.length;
    const ov_lay_render_command_t* cmds = ctx->commands.items;
    for (int32_t i = 0; i < n;) {
        const ov_lay_render_command_t* c = &cmds[i];
        // Scissor and custom commands run at their place in the list and end the current run, so
        // batching never moves a draw across a clip change or a custom draw.
        if (!draw_batched(c->type)) {
            ov_ui_draw_command(ctx, c, draw_record(ctx, c->element_index, count, 0));
            ++i;
            continue;
        }
        const int16_t z = draw_record(ctx, c->element_index, count, 1)->z;
        uint64_t keys[4] = {0, 0, 0, 0};
        int32_t j = i;
        // A run also ends where z changes, which keeps the z order of the list intact.
        while (j < n && draw_batched(cmds[j].type) && draw_record(ctx, cmds[j].element_index, count, 1)->z == z) {
            uint8_t k = draw_key(&cmds[j]);
            // Marks the key in a 256-bit set: key 70 sets bit 6 of word 1.
            keys[k >> 6] |= 1ull << (k & 63);
            ++j;
        }
        // Visits the keys present in ascending order, clearing the lowest set bit each round, and
        // rescans the run for each key. Commands with equal keys keep their list order, while
        // those with different keys may change places inside the run.
        for (uint32_t w = 0; w < 4; ++w)
            for (uint64_t bits = keys[w]; bits; bits &= bits - 1) {
                uint32_t key = w * 64 + (uint32_t)__builtin_ctzll(bits);
                for (int32_t k = i; k < j; ++k)
                    if (draw_key(&cmds[k]) == key)
                        ov_ui_draw_command(ctx, &cmds[k], draw_record(ctx, cmds[k].element_index, count, 1));
            }
        // The first command always passes its own run test, so j is past i and the loop moves on.
        i = j;
    }
    ctx->stats.commands = (uint32_t)(n > 0 ? n : 0);
    // Every scissor start needs its end within the same command list; the stack does not carry
    // over to another pass.
    OV_CHECK(s_draw.scissor_depth == 0, "ov_ui_draw: %u scissor(s) left open", s_draw.scissor_depth);
    ov_ui_service_scissor_test(0);
    uint32_t after[4];
    ov_ui_service_draw_counters(after);
    uint32_t draws = 0;
    for (int i = 0; i < 4; ++i) {
        // Counters wrap; a difference past half the range means one went down.
        uint32_t d = after[i] - before[i];
        OV_CHECK(d < 0x80000000u, "ov_ui_draw: batcher draw counter %d went down", i);
        draws += d;
    }
    ctx->stats.draws = draws;
    s_draw.ctx = nullptr;
}

// ---------------------------------------------------------------------------
// Custom elements and statistics

void ov_ui_custom_element(ov_ui_context_t* ctx, const ov_ui_draw_info_t* info, void* user) {
    // Valid only while the context is inside its frame, as the payload is taken from the frame
    // arena and the element joins the layout being built.
    ui_require_frame(ctx, "ov_ui_custom_element");
    ov_ui_custom_payload_t* pl =
        (ov_ui_custom_payload_t*)ov_arena_alloc(&g_ui_frame_arena, sizeof(ov_ui_custom_payload_t), 8);
    OV_CHECK(pl, "ov_ui_custom_element: frame arena full");
    memset(pl, 0, sizeof *pl);
    // Kind 1 is routed by draw_custom to the context's hook, with no callback in the payload.
    pl->kind = 1;
    pl->user = user;
    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof d);
    d.layout.sizing.width = ov_lay_grow(0, 0);
    d.layout.sizing.height = ov_lay_grow(0, 0);
    d.custom_data = pl;
    // Only the pointer is stored here, so the caller's draw info must remain valid until the frame
    // has been drawn.
    d.user_data = (void*)info;
    // Open, configure and close follow directly on each other, so the element has no children.
    ov_ui_open();
    ov_ui_configure(&d);
    ov_ui_close();
}

// Defines one getter per counter. Each traps on a null context and returns the figure left by the
// latest pass.
#define UI_STAT(name, field)                                   \
    uint32_t name(const ov_ui_context_t* ctx) {                \
        OV_CHECK(ctx, #name ": null context");                 \
        return ctx->stats.field;                               \
    }
UI_STAT(ov_ui_stat_draws, draws)
UI_STAT(ov_ui_stat_commands, commands)
UI_STAT(ov_ui_stat_rects, rects)
UI_STAT(ov_ui_stat_images, images)
UI_STAT(ov_ui_stat_texts, texts)
UI_STAT(ov_ui_stat_borders, borders)
UI_STAT(ov_ui_stat_scissors, scissors)
UI_STAT(ov_ui_stat_scissor_depth, scissor_depth)
#undef UI_STAT

// Kept for callers that read timing figures; the pass measures none.
float ov_ui_stat_float(const ov_ui_context_t* ctx, uint32_t which) {
    // A null context still traps, as in the other getters, although the result does not depend on
    // it.
    OV_CHECK(ctx, "ov_ui_stat_float: null context");
    (void)which;
    return 0.0f;
}
