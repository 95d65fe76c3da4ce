// Unit templates of the shape kinds, built on the CPU whenever the renderer creates its GPU
// objects, and the four shader programs that place and widen them.
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/gfx/shape_internal.h"

// The wire builder appends to the record being built.
static ov_shape_templates_t* s_building;

// Segment template: x < 0.5 marks the start point, 1 the end point; y is the join role.
const float k_ov_shape_segment_corners[14] = {0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 1, 0, 1, 1};
// Body quad first (start roles 2 and 3, end roles 0 and 1), then the two join triangles at the start.
const uint16_t k_ov_shape_segment_indices[12] = {2, 3, 6, 2, 6, 5, 4, 0, 2, 4, 1, 3};

// Each angle is computed in double and only the result is narrowed to float. Both arrays need room
// for 17 entries. The loop stops at 15 because sin(16 * step) would come out near -2.4e-16 instead
// of 0, so entry 16 is copied from entry 0 and a ring's last point lands exactly on its first.
void ov_shape_fill_circle(float* sines, float* cosines) {
    const double step = 22.5 * M_PI / 180.0;
    for (int k = 0; k < 16; k++) {
        sines[k] = (float)sin(k * step);
        cosines[k] = (float)cos(k * step);
    }
    // The seam must close exactly.
    sines[16] = sines[0];
    cosines[16] = cosines[0];
}

// ---------------------------------------------------------------- fill templates

static uint32_t fill_vertex(ov_shape_templates_t* t, float x, float y, float z, float tag) {
    // The table size is the exact sum over the kinds in enum order, 4 + 8 + 17 + 153 + 36 + 170 =
    // 388, so one more vertex in a shape trips this check until OV_SHAPE_FILL_VERTICES grows with
    // it.
    OV_CHECK(t->fill_vertex_count < OV_SHAPE_FILL_VERTICES, "ov_shape_build_templates: fill vertex table full");
    float* v = t->fill_vertices[t->fill_vertex_count];
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = tag;
    return t->fill_vertex_count++;
}

// a, b and c count from the shape's own first vertex; adding base makes them absolute in the table
// that all kinds share. The largest is 387, well inside 16 bits. The index total is exact as well:
// 6 + 36 + 48 + 768 + 192 + 864 = 1914.
static void fill_triangle(ov_shape_templates_t* t, uint32_t base, uint32_t a, uint32_t b, uint32_t c) {
    OV_CHECK(t->fill_index_count + 3 <= OV_SHAPE_FILL_INDICES, "ov_shape_build_templates: fill index table full");
    uint16_t* i = t->fill_indices + t->fill_index_count;
    i[0] = (uint16_t)(base + a);
    i[1] = (uint16_t)(base + b);
    i[2] = (uint16_t)(base + c);
    t->fill_index_count += 3;
}

// Latitude rings of 17 points; triangles over consecutive ring pairs.
static void fill_rings(ov_shape_templates_t* t, uint32_t rings, const float* s, const float* c) {
    // Must be read before the first vertex is appended, because the ring arithmetic below counts
    // from 0.
    const uint32_t base = t->fill_vertex_count;
    for (uint32_t r = 0; r < rings; r++) {
        // Capsules repeat the equator: rings 0..4 above it (tag +1), 4..8 below (tag -1).
        uint32_t i = r;
        float tag = 0.0f;
        // A ring count of 10 doubles as the capsule marker. Rings r = 4 and r = 5 both get i = 4,
        // the same equator with opposite tags, so the shader pulls them apart and the band between
        // them becomes the straight side. A sphere keeps i = r and tag 0, running from the top
        // pole at i = 0 to the bottom pole at i = 8, 180 degrees.
        if (rings == 10) {
            i = r < 5 ? r : r - 1;
            tag = r < 5 ? 1.0f : -1.0f;
        }
        // phi = i * 22.5 degrees; the circle table only covers 0..360, which is enough.
        const float sp = s[i], cp = c[i];
        // The 17th point repeats the first, so the last quad of a ring can use p + 1 without
        // wrapping around.
        for (uint32_t j = 0; j <= 16; j++) fill_vertex(t, sp * c[j], cp, sp * s[j], tag);
    }
    // Joins ring i to ring i + 1. For i = 0 and j = 0 the quad has corners 0, 1, 17 and 18 and
    // gives the triangles (0, 17, 1) and (1, 17, 18). At a pole one triangle of each quad has
    // practically no area; it costs indices but keeps the loop uniform.
    for (uint32_t i = 0; i + 1 < rings; i++) {
        for (uint32_t j = 0; j < 16; j++) {
            const uint32_t p = 17 * i + j;
            fill_triangle(t, base, p, p + 17, p + 1);
            fill_triangle(t, base, p + 1, p + 17, p + 18);
        }
    }
}

static void build_fill(ov_shape_templates_t* t, const float* s, const float* c) {
    for (uint32_t kind = 0; kind < OV_SHAPE_KIND_COUNT; kind++) {
        const uint32_t first_index = t->fill_index_count, first_vertex = t->fill_vertex_count;
        const uint32_t base = first_vertex;
        switch (kind) {
            case OV_SHAPE_RECT:
                // The rectangle lies in the plane z = 0, whereas the disc below lies in y = 0; an
                // instance rotation starts from these planes.
                fill_vertex(t, -0.5f, -0.5f, 0, 0);
                fill_vertex(t, 0.5f, -0.5f, 0, 0);
                fill_vertex(t, 0.5f, 0.5f, 0, 0);
                fill_vertex(t, -0.5f, 0.5f, 0, 0);
                fill_triangle(t, base, 0, 1, 2);
                fill_triangle(t, base, 0, 2, 3);
                break;
            case OV_SHAPE_BOX: {
                static const float corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                                    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
                // Every triangle here winds clockwise seen from outside in right-handed axes, as
                // do those of the rings and the cylinder. Keep the order of the three indices when
                // editing, or one face will wind against the rest.
                static const uint8_t tris[12][3] = {{0, 1, 2}, {0, 2, 3}, {5, 4, 7}, {5, 7, 6}, {4, 0, 3}, {4, 3, 7},
                                                    {1, 5, 6}, {1, 6, 2}, {3, 2, 6}, {3, 6, 7}, {4, 5, 1}, {4, 1, 0}};
                for (const auto& k : corners) fill_vertex(t, 0.5f * k[0], 0.5f * k[1], 0.5f * k[2], 0);
                for (const auto& k : tris) fill_triangle(t, base, k[0], k[1], k[2]);
                break;
            }
            case OV_SHAPE_DISC:
                fill_vertex(t, 0, 0, 0, 0);
                for (uint32_t j = 0; j < 16; j++) fill_vertex(t, c[j], 0, s[j], 0);
                // The rim has 16 distinct points and no repeated seam point, so the last triangle
                // has to wrap: j = 15 gives 1 + 16 % 16 = 1, the first rim point.
                for (uint32_t j = 0; j < 16; j++) fill_triangle(t, base, 0, 1 + j, 1 + (j + 1) % 16);
                break;
            // Nine rings make eight bands of 22.5 degrees, which is pole to pole.
            case OV_SHAPE_SPHERE: fill_rings(t, 9, s, c); break;
            case OV_SHAPE_CYLINDER: {
                fill_vertex(t, 0, 0.5f, 0, 0);
                fill_vertex(t, 0, -0.5f, 0, 0);
                for (uint32_t j = 0; j <= 16; j++) fill_vertex(t, c[j], 0.5f, s[j], 0);
                for (uint32_t j = 0; j <= 16; j++) fill_vertex(t, c[j], -0.5f, s[j], 0);
                // These offsets follow from the order of the calls above: the cap centres take 0
                // and 1, the top rim 2..18 and the bottom rim 19..35. Both rims repeat their seam
                // point, so j + 1 needs no modulo.
                const uint32_t top = 2, bottom = 19;
                for (uint32_t j = 0; j < 16; j++) {
                    fill_triangle(t, base, 0, top + j, top + j + 1);
                    // The rim points are taken in reverse here, because the bottom cap faces the
                    // other way and must keep the same winding seen from outside.
                    fill_triangle(t, base, 1, bottom + j + 1, bottom + j);
                    fill_triangle(t, base, top + j, bottom + j, top + j + 1);
                    fill_triangle(t, base, top + j + 1, bottom + j, bottom + j + 1);
                }
                break;
            }
            case OV_SHAPE_CAPSULE: fill_rings(t, 10, s, c); break;
        }
        // The range starts at an index, not at a vertex. Since the stored indices are already
        // absolute, no base vertex has to go with it.
        t->fill_ranges[kind].first = first_index;
        t->fill_ranges[kind].count = t->fill_index_count - first_index;
        t->fill_ranges[kind].vertices = t->fill_vertex_count - first_vertex;
    }
}

// ---------------------------------------------------------------- wire templates

static void set4(float* d, const float* s) { memcpy(d, s, 16); }

// Turns each stretch between two points into 7 vertices and 6 or 12 indices. Output goes to the
// record in s_building, so this works only while ov_shape_build_templates runs its wire pass; the
// counters come from the caller and are advanced per segment, which lets several polylines follow
// one another in one range.
void ov_shape_build_wire_polyline(uint32_t* segment_counter, uint32_t* index_counter, const float* points, uint32_t n,
                                  uint8_t closed) {
    OV_CHECK(s_building && segment_counter && index_counter && (points || n == 0),
             "ov_shape_build_wire_polyline: no template being built or null argument");
    // A single point has no direction to widen, so it adds nothing and leaves the counters alone.
    if (n < 2) return;
    ov_shape_templates_t* t = s_building;
    // A closed polyline has an extra segment from the last point back to the first, so callers
    // must not repeat the first point themselves.
    const uint32_t segments = closed ? n : n - 1;
    for (uint32_t i = 0; i < segments; i++) {
        const uint32_t s = *segment_counter;
        OV_CHECK(s < OV_SHAPE_WIRE_SEGMENTS, "ov_shape_build_wire_polyline: more than %u segments",
                 OV_SHAPE_WIRE_SEGMENTS);
        const float* a = points + 4 * i;
        const float* b = points + 4 * ((i + 1) % n);
        // Neighbours wrap on a closed line: with n = 4 and i = 3, a is point 3, b is point 0, prev
        // is point 2 and next is point 1. At an open end the neighbour is the end point itself;
        // that zero-length edge has no normal, and join_offset in the shader then uses the
        // segment's own normal, giving a square end.
        const float* prev = i > 0 ? points + 4 * (i - 1) : (closed ? points + 4 * (n - 1) : a);
        const float* next = closed ? points + 4 * ((i + 2) % n) : (i + 2 < n ? points + 4 * (i + 2) : b);
        ov_shape_wire_vertex_t* v = t->wire_vertices + 7 * s;
        // Vertices 0..4 sit at the start point and 5 and 6 at the end. Each carries its point and
        // both neighbours, because the shader needs the two edges that meet there. At the start,
        // roles 0 and 1 belong to the previous edge, 2 and 3 to this one, and role 4 stays on the
        // point itself; at the end, roles 0 and 1 belong to this segment. Even and odd roles go to
        // opposite sides.
        for (uint32_t k = 0; k < 7; k++) {
            const uint8_t start = k < 5;
            set4(v[k].before, start ? prev : a);
            set4(v[k].p, start ? a : b);
            set4(v[k].after, start ? b : next);
            v[k].corner[0] = k_ov_shape_segment_corners[2 * k];
            v[k].corner[1] = k_ov_shape_segment_corners[2 * k + 1];
        }
        // An open polyline has no join at its first point.
        const uint32_t count = (!closed && i == 0) ? 6 : 12;
        // Taking just 6 indices drops the join triangles, which works because the body quad comes
        // first in the index template. The table is sized exactly: 168 closed segments of 12 and
        // 16 open ones of 6 make 2112. Vertex indices reach 7 * 183 + 6 = 1287, so 16 bits
        // suffice.
        OV_CHECK(*index_counter + count <= OV_SHAPE_WIRE_INDICES, "ov_shape_build_wire_polyline: index table full");
        for (uint32_t k = 0; k < count; k++)
            t->wire_indices[*index_counter + k] = (uint16_t)(k_ov_shape_segment_indices[k] + 7 * s);
        *index_counter += count;
        *segment_counter = s + 1;
    }
}

static void point(float* p, float x, float y, float z, float tag) {
    p[0] = x;
    p[1] = y;
    p[2] = z;
    p[3] = tag;
}

// A two-point open polyline: one body quad with square ends and no joins, 6 indices in all.
static void wire_line(ov_shape_templates_t* t, float x0, float y0, float z0, float x1, float y1, float z1) {
    float pts[8];
    point(pts, x0, y0, z0, 0);
    point(pts + 4, x1, y1, z1, 0);
    ov_shape_build_wire_polyline(&t->wire_segments, &t->wire_index_count, pts, 2, 0);
}

// A closed ring of 16 points; axis picks the plane: 0 (c, y, s), 1 (c, s, 0), 2 (0, c, s).
static void wire_ring(ov_shape_templates_t* t, const float* s, const float* c, uint32_t axis, float y, float tag) {
    float pts[16 * 4];
    // Stops at 16 points and leaves out the table's repeated entry, since the closed flag already
    // adds the last segment; a 17th point would make a segment of no length.
    for (uint32_t j = 0; j < 16; j++) {
        if (axis == 0) point(pts + 4 * j, c[j], y, s[j], tag);
        else if (axis == 1) point(pts + 4 * j, c[j], s[j], 0, tag);
        else point(pts + 4 * j, 0, c[j], s[j], tag);
    }
    ov_shape_build_wire_polyline(&t->wire_segments, &t->wire_index_count, pts, 16, 1);
}

// Mirrors build_fill for the outlines, with the same unit extents, so one scale fits both the
// filled shape and its wire. The ranges stay contiguous because each kind appends at the current
// end of the tables.
static void build_wire(ov_shape_templates_t* t, const float* s, const float* c) {
    for (uint32_t kind = 0; kind < OV_SHAPE_KIND_COUNT; kind++) {
        const uint32_t first_index = t->wire_index_count, first_segment = t->wire_segments;
        switch (kind) {
            case OV_SHAPE_RECT: {
                float pts[16];
                point(pts, -0.5f, -0.5f, 0, 0);
                point(pts + 4, 0.5f, -0.5f, 0, 0);
                point(pts + 8, 0.5f, 0.5f, 0, 0);
                point(pts + 12, -0.5f, 0.5f, 0, 0);
                ov_shape_build_wire_polyline(&t->wire_segments, &t->wire_index_count, pts, 4, 1);
                break;
            }
            case OV_SHAPE_BOX: {
                // The square's corners in (x, z), walked around; drawn at y = -0.5, then +0.5.
                static const float sq[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
                static const float levels[2] = {-0.5f, 0.5f};
                // The edges are separate lines and not closed squares, so the box corners get no
                // join geometry. Eight edges here and four posts below make 12 segments.
                for (float y : levels)
                    for (uint32_t k = 0; k < 4; k++)
                        wire_line(t, sq[k][0], y, sq[k][1], sq[(k + 1) % 4][0], y, sq[(k + 1) % 4][1]);
                static const float posts[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
                for (const auto& p : posts) wire_line(t, p[0], -0.5f, p[1], p[0], 0.5f, p[1]);
                break;
            }
            case OV_SHAPE_DISC: wire_ring(t, s, c, 0, 0, 0); break;
            case OV_SHAPE_SPHERE:
                // Three great circles, one for each plane that wire_ring offers.
                for (uint32_t axis = 0; axis < 3; axis++) wire_ring(t, s, c, axis, 0, 0);
                break;
            case OV_SHAPE_CYLINDER: {
                wire_ring(t, s, c, 0, 0.5f, 0);
                wire_ring(t, s, c, 0, -0.5f, 0);
                static const float posts[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
                // The posts stand at 0, 90, 180 and 270 degrees, where the two rings have points
                // 0, 4, 8 and 12, so they meet the rings at a vertex and not along a chord.
                for (const auto& p : posts) wire_line(t, p[0], 0.5f, p[1], p[0], -0.5f, p[1]);
                break;
            }
            case OV_SHAPE_CAPSULE: {
                // Both rings have the same coordinates and differ only in their tag; the shader
                // moves them to +scale.y and -scale.y, the two ends of the straight side.
                wire_ring(t, s, c, 0, 0, 1.0f);
                wire_ring(t, s, c, 0, 0, -1.0f);
                // Two profiles: the upper half-circle from the top to the equator (tag +1), the
                // lower half (tag -1), then back up to the top; the equator points repeat so
                // that the stretch between the tags becomes the straight side.
                for (uint32_t plane = 0; plane < 2; plane++) {
                    float pts[18 * 4];
                    uint32_t n = 0;
                    // Entries 4 and 12 appear in two runs each, once per tag. The runs give 5 + 9
                    // + 4 = 18 points, exactly what pts holds, so a change to these bounds must
                    // change that size too.
                    const struct {
                        uint32_t k0, k1;
                        float tag;
                    } runs[3] = {{0, 4, 1.0f}, {4, 12, -1.0f}, {12, 15, 1.0f}};
                    for (const auto& r : runs) {
                        for (uint32_t k = r.k0; k <= r.k1; k++) {
                            // sin/cos of k * 22.5 degrees; k = 16 is never needed.
                            const float sa = s[k], ca = c[k];
                            if (plane == 0) point(pts + 4 * n, sa, ca, 0, r.tag);
                            else point(pts + 4 * n, 0, ca, sa, r.tag);
                            n++;
                        }
                    }
                    // Closing the line joins the last point, k = 15, to the top at k = 0. Each
                    // plane therefore adds 18 segments, and the capsule has 2 * 16 + 2 * 18 = 68.
                    ov_shape_build_wire_polyline(&t->wire_segments, &t->wire_index_count, pts, n, 1);
                }
                break;
            }
        }
        t->wire_ranges[kind].first = first_index;
        t->wire_ranges[kind].count = t->wire_index_count - first_index;
        t->wire_ranges[kind].vertices = 7 * (t->wire_segments - first_segment);
    }
}

// Fills t from scratch; nothing from an earlier build survives. The two passes are independent of
// each other, but s_building is a single static, so two builds must not overlap.
void ov_shape_build_templates(ov_shape_templates_t* t, const float* sines, const float* cosines) {
    OV_CHECK(t && sines && cosines, "ov_shape_build_templates: null argument");
    // The builders append at the counters inside t, so those have to be zero before the first
    // shape is added.
    memset(t, 0, sizeof(*t));
    build_fill(t, sines, cosines);
    s_building = t;
    build_wire(t, sines, cosines);
    // Cleared so that a later stray call to ov_shape_build_wire_polyline fails its check instead
    // of writing into a record whose lifetime belongs to the caller.
    s_building = nullptr;
}

// ---------------------------------------------------------------- shader programs

// The backend puts the version line in front of each source.
const char* const k_ov_shape_fs =
    "precision mediump float;\n"
    "in mediump vec4 v_color;\n"
    "out vec4 frag_color;\n"
    "void main() { frag_color = v_color; }\n";

// The block has to match ov_shape_draw_block_t: a matrix of 64 bytes and two vectors of 16, 96
// bytes that std140 lays out without padding. All four vertex programs begin with this text.
#define OV_SHAPE_GLSL_COMMON                                                        \
    "precision highp float;\n"                                                      \
    "layout(std140) uniform Draw { mat4 u_vp; vec4 u_eye; vec4 u_pixel_scale; };\n" \
    "out mediump vec4 v_color;\n"

// The tag in p.w selects the scaling. With tag 0 each axis uses its own scale. With +1 or -1 all
// axes use scale.x, which keeps capsule caps round, and the point then shifts by the tag times
// scale.y. For scale (2, 3, 2) the top point (0, 1, 0) with tag +1 goes to y = 2 + 3 = 5. The
// rotation is a quaternion with w last and must have unit length.
#define OV_SHAPE_GLSL_POINT                                                              \
    "vec3 shape_point(vec4 p, vec3 center, vec3 scale, vec4 rot) {\n"                    \
    "    vec3 v = p.xyz * mix(scale, vec3(scale.x), abs(p.w));\n"                        \
    "    v.y += p.w * scale.y;\n"                                                        \
    "    vec3 t = 2.0 * cross(rot.xyz, v);\n"                                            \
    "    return center + v + rot.w * t + cross(rot.xyz, t);\n"                           \
    "}\n"

// Points are first nudged 0.0005 towards the eye, so outlines win over a surface at the same
// depth. In join_offset, d is the cosine of half the turn: a 90 degree turn gives d = 0.707 and a
// mitre 1.414 half widths long, while below 0.25, a turn beyond about 151 degrees, corners fall
// back to their edge normals and the join triangles fill the gap. Pixel widths are applied after
// projection, so edges are first cut at the near plane; dividing by w behind the eye would flip
// them. Multiplying the offset by cp.w cancels the later perspective divide.
#define OV_SHAPE_GLSL_STROKE                                                                        \
    "vec3 to_eye(vec3 p) { return u_eye.xyz - p * u_eye.w; }\n"                                     \
    "vec3 biased(vec3 p) {\n"                                                                       \
    "    vec3 view = to_eye(p);\n"                                                                  \
    "    float dist = length(view);\n"                                                              \
    "    return dist > 1e-6 ? p + view * (0.0005 / dist) : p;\n"                                    \
    "}\n"                                                                                           \
    "vec3 side(vec3 edge, vec3 view) {\n"                                                           \
    "    vec3 n = cross(edge, view);\n"                                                             \
    "    if (dot(n, n) < 1e-12) n = cross(edge, vec3(0.0, 1.0, 0.0));\n"                            \
    "    if (dot(n, n) < 1e-12) n = cross(edge, vec3(1.0, 0.0, 0.0));\n"                            \
    "    return n * inversesqrt(max(dot(n, n), 1e-12));\n"                                          \
    "}\n"                                                                                           \
    "vec3 join_offset(vec3 n_in, vec3 n_out, float role) {\n"                                       \
    "    if (dot(n_in, n_in) < 0.5) n_in = n_out;\n"                                                \
    "    if (dot(n_out, n_out) < 0.5) n_out = n_in;\n"                                              \
    "    vec3 sum = n_in + n_out;\n"                                                                \
    "    vec3 m = sum * inversesqrt(max(dot(sum, sum), 1e-12));\n"                                  \
    "    float d = dot(m, n_out);\n"                                                                \
    "    vec3 offset = role < 2.0 ? n_in : n_out;\n"                                                \
    "    if (d >= 0.25) offset = m / d;\n"                                                          \
    "    if (mod(role, 2.0) < 0.5) offset = -offset;\n"                                             \
    "    if (role > 3.5) offset = vec3(0.0);\n"                                                     \
    "    return offset;\n"                                                                          \
    "}\n"                                                                                           \
    "vec4 near_clip(vec4 outside, vec4 inside) {\n"                                                 \
    "    float a = outside.z + outside.w;\n"                                                        \
    "    float b = inside.z + inside.w;\n"                                                          \
    "    return mix(outside, inside, clamp(-a / (b - a), 0.0, 1.0));\n"                             \
    "}\n"                                                                                           \
    "vec3 pixel_side(vec2 e) { return vec3(-e.y, e.x, 0.0) * inversesqrt(max(dot(e, e), 1e-12)); }\n" \
    "vec4 pixel_position(vec2 corner, vec3 before, vec3 p, vec3 after, float width) {\n"            \
    "    vec4 cb = u_vp * vec4(biased(before), 1.0);\n"                                             \
    "    vec4 cp = u_vp * vec4(biased(p), 1.0);\n"                                                  \
    "    vec4 ca = u_vp * vec4(biased(after), 1.0);\n"                                              \
    "    bool start = corner.x < 0.5;\n"                                                            \
    "    vec4 other = start ? ca : cb;\n"                                                           \
    "    vec4 outer = start ? cb : ca;\n"                                                           \
    "    bool hide_p = cp.z + cp.w < 0.0;\n"                                                        \
    "    bool hide_other = other.z + other.w < 0.0;\n"                                              \
    "    if (hide_p && hide_other) return vec4(0.0, 0.0, 2.0, 1.0);\n"                              \
    "    if (hide_p) {\n"                                                                           \
    "        cp = near_clip(cp, other);\n"                                                          \
    "        outer = cp;\n"                                                                         \
    "    } else if (outer.z + outer.w < 0.0) {\n"                                                   \
    "        outer = near_clip(outer, cp);\n"                                                       \
    "    }\n"                                                                                       \
    "    if (hide_other) other = near_clip(other, cp);\n"                                           \
    "    cb = start ? outer : other;\n"                                                             \
    "    ca = start ? other : outer;\n"                                                             \
    "    vec2 pos = cp.xy / max(cp.w, 1e-6);\n"                                                     \
    "    vec2 incoming = (pos - cb.xy / max(cb.w, 1e-6)) / u_pixel_scale.xy;\n"                     \
    "    vec2 outgoing = (ca.xy / max(ca.w, 1e-6) - pos) / u_pixel_scale.xy;\n"                     \
    "    vec3 offset = join_offset(pixel_side(incoming), pixel_side(outgoing), corner.y);\n"        \
    "    cp.xy += offset.xy * (0.5 * width) * u_pixel_scale.xy * cp.w;\n"                           \
    "    return cp;\n"                                                                              \
    "}\n"                                                                                           \
    "vec4 stroke_position(vec2 corner, vec3 before, vec3 p, vec3 after, float width) {\n"           \
    "    if (u_pixel_scale.x > 0.0) return pixel_position(corner, before, p, after, width);\n"      \
    "    vec3 view = to_eye(p);\n"                                                                  \
    "    vec3 offset = join_offset(side(p - before, view), side(after - p, view), corner.y);\n"     \
    "    return u_vp * vec4(biased(p + offset * 0.5 * width), 1.0);\n"                              \
    "}\n"

// Location 0 is the template vertex with its tag; locations 1 to 4 advance per instance and follow
// the field order of ov_shape_fill_instance_t.
const char* const k_ov_shape_fill_vs =
    OV_SHAPE_GLSL_COMMON OV_SHAPE_GLSL_POINT
    "layout(location = 0) in vec4 a_pos_tag;\n"
    "layout(location = 1) in vec3 i_center;\n"
    "layout(location = 2) in vec3 i_scale;\n"
    "layout(location = 3) in vec4 i_rot;\n"
    "layout(location = 4) in vec4 i_color;\n"
    "void main() {\n"
    "    v_color = i_color;\n"
    "    gl_Position = u_vp * vec4(shape_point(a_pos_tag, i_center, i_scale, i_rot), 1.0);\n"
    "}\n";

// Positions are already in world space, so there is no instance transform. Colour sits at location
// 2, not 1; the vertex layout has to agree.
const char* const k_ov_shape_batch_vs =
    OV_SHAPE_GLSL_COMMON
    "layout(location = 0) in vec3 a_position;\n"
    "layout(location = 2) in vec4 a_color;\n"
    "void main() {\n"
    "    v_color = a_color;\n"
    "    gl_Position = u_vp * vec4(a_position, 1.0);\n"
    "}\n";

// The neighbours go through the same transform as the point, so joins are computed from the placed
// shape and stay correct under uneven scale and the capsule's tag shift. The stroke width travels
// in i_scale.w and is not touched by the scaling.
const char* const k_ov_shape_wire_vs =
    OV_SHAPE_GLSL_COMMON OV_SHAPE_GLSL_POINT OV_SHAPE_GLSL_STROKE
    "layout(location = 0) in vec2 a_corner;\n"
    "layout(location = 1) in vec4 a_before;\n"
    "layout(location = 2) in vec4 a_p;\n"
    "layout(location = 3) in vec4 a_after;\n"
    "layout(location = 5) in vec3 i_center;\n"
    "layout(location = 6) in vec4 i_scale;\n"
    "layout(location = 7) in vec4 i_rot;\n"
    "layout(location = 8) in vec4 i_color;\n"
    "vec3 wire_point(vec4 q) { return shape_point(q, i_center, i_scale.xyz, i_rot); }\n"
    "void main() {\n"
    "    v_color = i_color;\n"
    "    gl_Position = stroke_position(a_corner, wire_point(a_before), wire_point(a_p), wire_point(a_after),\n"
    "                                  i_scale.w);\n"
    "}\n";

// Uses the same corner roles as the wire program, but the points come from the instance record and
// are already in world space. i_prev covers prev and the width stored right behind it, so those
// two fields must stay adjacent. Setting prev equal to a, or next equal to b, marks an open end
// and gives it a square cut.
const char* const k_ov_shape_line_vs =
    OV_SHAPE_GLSL_COMMON OV_SHAPE_GLSL_STROKE
    "layout(location = 0) in vec2 a_corner;\n"
    "layout(location = 1) in vec4 i_prev;\n"
    "layout(location = 2) in vec3 i_a;\n"
    "layout(location = 3) in vec3 i_b;\n"
    "layout(location = 4) in vec3 i_next;\n"
    "layout(location = 5) in vec4 i_color;\n"
    "void main() {\n"
    "    bool start = a_corner.x < 0.5;\n"
    "    v_color = i_color;\n"
    "    gl_Position = stroke_position(a_corner, start ? i_prev.xyz : i_a, start ? i_a : i_b,\n"
    "                                  start ? i_b : i_next, i_prev.w);\n"
    "}\n";
