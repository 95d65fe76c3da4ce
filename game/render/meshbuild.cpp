/*
 * Builds indexed triangle meshes for level geometry, one mesh per group inside a builder, and
 * serialises a mesh into a little-endian binary blob. Wall strips, boxes and glazed strips all
 * reduce to levelgeo_mesh_patch, which reserves room, emits a grid of vertices and winds the
 * triangles to face the given normal. Each vertex also grows its mesh's bounds and may carry
 * ambient occlusion worked out from the scene's walls and ceilings. The builder must be
 * initialised before any geometry is added and freed afterwards; it borrows the scene, which has
 * to stay alive while vertices are emitted.
 */
#include "game/render/meshbuild.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/trap.h"

static float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Gives columns at most half a unit wide up to the cap of 256: a length of 1.2 gives ceil(2.4) =
// 3. The negated comparison also sends NaN and non-positive lengths to one column, so the cast
// never sees them.
static uint32_t column_count(float length) {
    float c = std::ceil(2.0f * length);
    if (!(c >= 1.0f)) return 1;
    return c > 256.0f ? 256u : (uint32_t)c;
}

// The group indexes ctx->groups directly, so this has to run before the mesh pointer is formed.
// The call name puts the public function into the message.
static void check_group(const levelgeo_builder_t* ctx, uint32_t group, const char* call) {
    OV_CHECK(ctx, "%s: null builder", call);
    OV_CHECK(group < LEVELGEO_GROUP_COUNT, "%s: group %u out of range", call, group);
}

// Existing buffers are forgotten, not freed, so a builder that holds geometry needs
// levelgeo_builder_free first. A null scene is accepted: ceilings then come from default_ceiling
// and the occlusion is full brightness.
void levelgeo_builder_init(levelgeo_builder_t* ctx, const levelgeo_scene_t* scene, float default_ceiling) {
    OV_CHECK(ctx, "levelgeo_builder_init: null builder");
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->scene = scene;
    ctx->default_ceiling = default_ceiling;
    // The bounds start inside out so that the first vertex sets both ends. A mesh without vertices
    // keeps min above max.
    for (levelgeo_mesh_t& m : ctx->groups)
        for (int i = 0; i < 3; ++i) {
            m.min[i] = 1e9f;
            m.max[i] = -1e9f;
        }
}

// Calling this twice is harmless since the pointers are nulled. The bounds are left as they were,
// so a builder that is to be filled again has to go through levelgeo_builder_init.
void levelgeo_builder_free(levelgeo_builder_t* ctx) {
    OV_CHECK(ctx, "levelgeo_builder_free: null builder");
    for (levelgeo_mesh_t& m : ctx->groups) {
        std::free(m.vertices);
        std::free(m.indices);
        m.vertices = nullptr;
        m.indices = nullptr;
        m.vertex_count = m.vertex_capacity = 0;
        m.index_count = m.index_capacity = 0;
    }
}

// Derives the wall's unit direction and its two side normals, the direction turned a quarter
// either way. A wall from (0, 0) to (4, 0) gives length 4, direction (1, 0) and normal_a (0, 0,
// -1). The frame points into scene->walls and is valid only while that array stays in place.
void levelgeo_wall_frame(levelgeo_wall_frame_t* out, const levelgeo_scene_t* scene, int32_t index) {
    OV_CHECK(out && scene, "levelgeo_wall_frame: null argument");
    OV_CHECK(index >= 0 && (uint32_t)index < scene->wall_count, "levelgeo_wall_frame: wall %d out of range", index);
    const levelgeo_wall_t* w = &scene->walls[index];
    std::memset(out, 0, sizeof(*out));
    out->wall = w;
    out->wall_index = index;
    float ex = w->x1 - w->x0, ez = w->z1 - w->z0;
    out->length = std::sqrt(ex * ex + ez * ez);
    out->half_thickness = w->thickness * 0.5f;
    // A wall of zero length keeps the zero direction and normals from the clearing above instead
    // of dividing by zero.
    if (out->length > 0.0f) {
        out->dx = ex / out->length;
        out->dz = ez / out->length;
    }
    out->nx = out->dz;
    out->nz = -out->dx;
    out->normal_a[0] = out->dz;
    out->normal_a[2] = -out->dx;
    out->normal_b[0] = -out->dz;
    out->normal_b[2] = out->dx;
}

// Growth keeps amortised doubling: twice what is needed plus some slack.
static void ensure_room(levelgeo_mesh_t* m, uint64_t more_vertices, uint64_t more_indices) {
    // Sums are made in 64 bits so that a large request cannot wrap and pass the capacity test.
    // Four vertices in an empty mesh reserve 2 * 4 + 256 = 264. Growth may move the arrays, so
    // pointers into them must be fetched again afterwards, while vertex indices stay valid.
    uint64_t need_v = (uint64_t)m->vertex_count + more_vertices;
    if (need_v > m->vertex_capacity) {
        uint64_t cap = 2 * need_v + 256;
        // Limits the array to what 32 bits can count in bytes, which also makes the narrowing of
        // the capacity below lossless.
        OV_CHECK(cap <= 0xFFFFFFFFull / sizeof(levelgeo_vertex_t), "levelgeo_mesh_patch: vertex count overflow");
        void* p = std::realloc(m->vertices, cap * sizeof(levelgeo_vertex_t));
        OV_CHECK(p, "levelgeo_mesh_patch: out of memory for %llu vertices", (unsigned long long)cap);
        m->vertices = (levelgeo_vertex_t*)p;
        m->vertex_capacity = (uint32_t)cap;
    }
    uint64_t need_i = (uint64_t)m->index_count + more_indices;
    if (need_i > m->index_capacity) {
        uint64_t cap = 2 * need_i + 512;
        OV_CHECK(cap <= 0xFFFFFFFFull / sizeof(uint32_t), "levelgeo_mesh_patch: index count overflow");
        void* p = std::realloc(m->indices, cap * sizeof(uint32_t));
        OV_CHECK(p, "levelgeo_mesh_patch: out of memory for %llu indices", (unsigned long long)cap);
        m->indices = (uint32_t*)p;
        m->index_capacity = (uint32_t)cap;
    }
}

// The first slab in list order wins where slabs overlap. The 0.001 margin lets a point lying on a
// slab's edge still find it despite rounding.
static const levelgeo_slab_t* ceiling_slab_at(const levelgeo_scene_t* scene, float x, float z) {
    if (!scene) return nullptr;
    for (uint32_t i = 0; i < scene->ceiling_slab_count; ++i) {
        const levelgeo_slab_t& s = scene->ceiling_slabs[i];
        if (x >= s.x0 - 0.001f && x <= s.x1 + 0.001f && z >= s.z0 - 0.001f && z <= s.z1 + 0.001f) return &s;
    }
    return nullptr;
}

static float ceiling_at(const levelgeo_builder_t* ctx, float x, float z) {
    const levelgeo_slab_t* s = ceiling_slab_at(ctx->scene, x, z);
    return s ? s->height : ctx->default_ceiling;
}

// Distance from a point to the nearest wall surface, ignoring one wall and walls whose door the
// point stands in.
static float nearest_wall(const levelgeo_scene_t* scene, const float p[3], int32_t skip_wall) {
    // The starting value doubles as the answer when no wall counts, large enough for the occlusion
    // term built on it to vanish.
    float best = 1e9f;
    if (!scene) return best;
    for (uint32_t i = 0; i < scene->wall_count; ++i) {
        if ((int32_t)i == skip_wall) continue;
        const levelgeo_wall_t& w = scene->walls[i];
        float ex = w.x1 - w.x0, ez = w.z1 - w.z0;
        float len2 = ex * ex + ez * ez;
        float len = std::sqrt(len2);
        float rx = p[0] - w.x0, rz = p[2] - w.z0;
        // This is a distance along the wall in world units, to be compared with an opening's
        // centre, and it may lie outside the wall. The t further down is the same projection as a
        // fraction, clamped to the wall's ends.
        float along = len > 0.0f ? (rx * ex + rz * ez) / len : 0.0f;
        bool in_door = false;
        for (uint32_t k = 0; k < w.opening_count && !in_door; ++k) {
            const levelgeo_opening_t& o = w.openings[k];
            if (o.kind != LEVELGEO_OPENING_DOOR && o.kind != LEVELGEO_OPENING_GATE) continue;
            float top = o.top > 0.0f ? o.top : 2.05f;
            in_door = std::fabs(along - o.centre) < o.width * 0.5f && p[1] < top;
        }
        if (in_door) continue;
        float t = len2 > 0.0f ? (rx * ex + rz * ez) / len2 : 0.0f;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        float cx = w.x0 + t * ex - p[0], cz = w.z0 + t * ez - p[2];
        // The distance is measured to the centre line and reduced by half the thickness, so it
        // turns negative inside the wall; the caller clamps it.
        float d = std::sqrt(cx * cx + cz * cz) - w.thickness * 0.5f;
        // A point below a raised wall is measured to its lower edge. With 0.3 sideways and 0.4
        // below, the distance is 0.5. The sideways part is clamped first, or a negative value
        // would gain distance when squared.
        if (p[1] < w.base) {
            float m = d > 0.0f ? d : 0.0f;
            float below = w.base - p[1];
            d = std::sqrt(m * m + below * below);
        }
        if (d < best) best = d;
    }
    return best;
}

// Multiplies separate darkening factors for floor, ceiling and nearest wall, then scales the
// result by the scene's strength. A vertical face at floor level, far from other walls and the
// ceiling, has factor 0.6; with strength 0.7 that becomes 1 - 0.4 * 0.7 = 0.72 and is stored as
// 184. Upward faces skip the floor term and downward faces the ceiling term. skip_wall keeps a
// wall from darkening its own surface.
static uint8_t baked_ao(const levelgeo_builder_t* ctx, const float p[3], const float n[3], int32_t skip_wall) {
    float b = 1.0f;
    if (n[1] < 0.5f) b = 1.0f - 0.4f * std::exp(-std::fmax(p[1], 0.0f) / 0.16f);
    if (n[1] > -0.5f) {
        float c = ceiling_at(ctx, p[0], p[2]);
        b *= 1.0f - 0.18f * std::exp(-4.0f * std::fmax(c - p[1], 0.0f));
    }
    float h = nearest_wall(ctx->scene, p, skip_wall);
    float ao = b * (1.0f - 0.4f * std::exp(-4.0f * std::fmax(h, 0.0f)));
    float strength = ctx->scene ? ctx->scene->look.ao_strength : 0.0f;
    return (uint8_t)std::lround(clamp01(1.0f - (1.0f - ao) * strength) * 255.0f);
}

// Scaling by 127 keeps both directions symmetric: -1 becomes -127, and -128 is never produced from
// a clamped value.
static int8_t pack_normal(float v) {
    float c = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    return (int8_t)std::lround(c * 127.0f);
}

// Does not test the capacity, so ensure_room must have covered this vertex already. The alpha byte
// carries the occlusion, or 255 when it is switched off.
static void push_vertex(levelgeo_builder_t* ctx, levelgeo_mesh_t* m, const float pos[3], const float normal[3],
                        const float colour[3], int32_t skip_wall, bool ao) {
    levelgeo_vertex_t& v = m->vertices[m->vertex_count++];
    for (int i = 0; i < 3; ++i) {
        v.pos[i] = pos[i];
        v.normal[i] = pack_normal(normal[i]);
        v.rgba[i] = (uint8_t)std::lround(clamp01(colour[i]) * 255.0f);
        m->min[i] = std::fmin(m->min[i], pos[i]);
        m->max[i] = std::fmax(m->max[i], pos[i]);
    }
    v.pad = 0;
    v.rgba[3] = ao ? baked_ao(ctx, pos, normal, skip_wall) : 255;
}

// Adds no index. A mesh made only of such vertices has an index count of zero, for which the blob
// functions report nothing to write.
void levelgeo_mesh_vertex(levelgeo_builder_t* ctx, uint32_t group, const float pos[3], const float normal[3],
                          const float colour[3], int32_t skip_wall, bool ao) {
    check_group(ctx, group, "levelgeo_mesh_vertex");
    levelgeo_mesh_t* m = &ctx->groups[group];
    // Growing here as well keeps a lone vertex from ever writing past the array.
    ensure_room(m, 1, 0);
    push_vertex(ctx, m, pos, normal, colour, skip_wall, ao);
}

// Places vertices at origin + f * u + rows[i] * v, with f running from 0 to 1 over the columns.
// The rows are therefore distances when v has unit length and fractions when v spans the whole
// patch. Three columns and two rows give 8 vertices and 18 indices; a single row gives vertices
// without triangles.
void levelgeo_mesh_patch(levelgeo_builder_t* ctx, uint32_t group, const float origin[3], const float u[3],
                         const float v[3], uint32_t n_cols, const float* rows, uint32_t n_rows, const float normal[3],
                         const float colour[3], int32_t skip_wall, bool ao) {
    check_group(ctx, group, "levelgeo_mesh_patch");
    OV_CHECK(n_cols >= 1 && (rows || n_rows == 0), "levelgeo_mesh_patch: %u columns, %u rows", n_cols, n_rows);
    if (n_rows == 0) return;
    levelgeo_mesh_t* m = &ctx->groups[group];
    // Reserves everything at once, so neither the vertex loop nor the index writes below check
    // again. The early return for zero rows matters here, because n_rows - 1 would wrap.
    ensure_room(m, (uint64_t)n_rows * (n_cols + 1), (uint64_t)n_cols * (n_rows - 1) * 6);
    uint32_t first = m->vertex_count;
    for (uint32_t i = 0; i < n_rows; ++i)
        for (uint32_t j = 0; j <= n_cols; ++j) {
            float f = (float)j / (float)n_cols;
            float p[3];
            for (int k = 0; k < 3; ++k) p[k] = origin[k] + f * u[k] + rows[i] * v[k];
            push_vertex(ctx, m, p, normal, colour, skip_wall, ao);
        }
    // Compares u x v with the wanted normal to choose the winding, so callers may pass u and v in
    // either handedness. This relies on rising rows: a falling pair would turn its band to face
    // the other way.
    float uv[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    bool front = uv[0] * normal[0] + uv[1] * normal[1] + uv[2] * normal[2] > 0.0f;
    for (uint32_t i = 1; i < n_rows; ++i)
        for (uint32_t j = 0; j < n_cols; ++j) {
            // Corners of one cell: b and a on the lower row, d and c above them. With three
            // columns and first = 0, the first cell uses b = 0, a = 1, c = 5 and d = 4.
            uint32_t a = first + (i - 1) * (n_cols + 1) + j + 1;
            uint32_t b = a - 1, c = a + n_cols + 1, d = a + n_cols;
            uint32_t* out = m->indices + m->index_count;
            if (front) {
                out[0] = b, out[1] = a, out[2] = c;
                out[3] = b, out[4] = c, out[5] = d;
            } else {
                out[0] = b, out[1] = c, out[2] = a;
                out[3] = b, out[4] = d, out[5] = c;
            }
            m->index_count += 6;
        }
}

// Lays a horizontal strip across the full thickness of the wall, facing up or down, without
// occlusion. Lengths below 0.001 and NaN are dropped silently.
void levelgeo_mesh_strip(levelgeo_builder_t* ctx, const levelgeo_wall_frame_t* frame, float along0, float along1,
                         float height, bool up, const float colour[3]) {
    OV_CHECK(ctx && frame && frame->wall, "levelgeo_mesh_strip: null argument");
    float len = along1 - along0;
    if (!(len >= 0.001f)) return;
    if (!up && ctx->scene) {
        // A soffit flush with a ceiling would fight it for depth.
        for (uint32_t i = 0; i < ctx->scene->ceiling_slab_count; ++i)
            if (std::fabs(ctx->scene->ceiling_slabs[i].height - height) <= 0.001f) {
                // Only heights are compared, so a slab anywhere in the scene triggers the shift.
                // Leaving the loop limits it to a single step of 0.002.
                height += 0.002f;
                break;
            }
    }
    const levelgeo_wall_t* w = frame->wall;
    float h = frame->half_thickness;
    // Starts on the side opposite the frame normal; the rows 0 and 2h then reach across to the
    // other side.
    float origin[3] = {w->x0 + frame->dx * along0 - frame->nx * h, height, w->z0 + frame->dz * along0 - frame->nz * h};
    float u[3] = {frame->dx * len, 0.0f, frame->dz * len};
    float v[3] = {frame->nx, 0.0f, frame->nz};
    float rows[2] = {0.0f, 2.0f * h};
    float normal[3] = {0.0f, up ? 1.0f : -1.0f, 0.0f};
    levelgeo_mesh_patch(ctx, 3, origin, u, v, column_count(len), rows, 2, normal, colour, frame->wall_index, false);
}

// Raises a vertical face over along0 to along1, offset from the wall's centre line by (ox, oz),
// with occlusion. Faces thinner than 0.001 in either direction are skipped. The axis is passed
// apart from the frame and both the origin and the span follow it.
void levelgeo_mesh_wall_strip(levelgeo_builder_t* ctx, int32_t skip_wall, const levelgeo_wall_frame_t* frame,
                              const float axis[2], float along0, float along1, float ox, float oz, float y0, float y1,
                              const float normal[3], const float colour[3]) {
    OV_CHECK(ctx && frame && frame->wall && axis, "levelgeo_mesh_wall_strip: null argument");
    float len = along1 - along0;
    if (!(y1 - y0 >= 0.001f) || !(len >= 0.001f)) return;
    const levelgeo_wall_t* w = frame->wall;
    float mid = (along0 + along1) * 0.5f;
    // The ceiling is sampled at the middle of the strip and slightly beyond the face, in the space
    // it looks into, so that a slab on the other side of the wall is less likely to be picked.
    // That one height serves the whole strip.
    float ceiling = ceiling_at(ctx, w->x0 + axis[0] * mid + 1.01f * ox, w->z0 + axis[1] * mid + 1.01f * oz);
    float rows[LEVELGEO_MAX_BREAKPOINTS];
    uint32_t n_rows = levelgeo_wall_breakpoints(y0, y1, ceiling, rows);
    float origin[3] = {w->x0 + axis[0] * along0 + ox, y0, w->z0 + axis[1] * along0 + oz};
    float u[3] = {axis[0] * len, 0.0f, axis[1] * len};
    float v[3] = {0.0f, 1.0f, 0.0f};
    levelgeo_mesh_patch(ctx, 3, origin, u, v, column_count(len), rows, n_rows, normal, colour, skip_wall, true);
}

// Returns row heights relative to y0, always starting with 0 and ending with y1 - y0. Marks crowd
// near floor and ceiling, where the baked occlusion changes fastest. For y0 = 0, y1 = 3 and a
// ceiling of 3, eight marks survive and 10 rows come out; the marks at 0 and 3 fall within 0.01 of
// the ends and are dropped. At most 12 values are written.
uint32_t levelgeo_wall_breakpoints(float y0, float y1, float ceiling, float out[LEVELGEO_MAX_BREAKPOINTS]) {
    const float marks[10] = {0.0f,           0.08f,          0.2f,           0.45f,   0.9f, 1.5f,
                             ceiling - 0.7f, ceiling - 0.3f, ceiling - 0.1f, ceiling};
    uint32_t n = 0;
    out[n++] = 0.0f;
    for (float h : marks) {
        if (!(h > y0 + 0.01f && h < y1 - 0.01f)) continue;
        // Under a low ceiling the ceiling marks fall below 1.5; keep the rows rising so no band folds back.
        uint32_t k = n++;
        // With a ceiling at 2.0 the mark 1.3 arrives after 1.5 and is moved in front of it.
        // Stopping at 1 keeps the bottom row first.
        while (k > 1 && out[k - 1] > h - y0) {
            out[k] = out[k - 1];
            --k;
        }
        out[k] = h - y0;
    }
    out[n++] = y1 - y0;
    return n;
}

// Emits four sides and a top but no underside. The axis is expected to have unit length, as the
// half sizes are scaled by it. A coarse box comes to 20 vertices and 30 indices. A fine one splits
// its sides by the wall breakpoints and by width, giving the occlusion more points to vary over.
void levelgeo_mesh_box(levelgeo_builder_t* ctx, uint32_t group, float cx, float cz, const float axis[2],
                       float half_len, float half_wid, float y0, float y1, const float colour[3], bool ao, bool fine) {
    check_group(ctx, group, "levelgeo_mesh_box");
    OV_CHECK(axis, "levelgeo_mesh_box: null axis");
    float rows[LEVELGEO_MAX_BREAKPOINTS];
    uint32_t n_rows;
    if (fine) {
        n_rows = levelgeo_wall_breakpoints(y0, y1, ctx->default_ceiling, rows);
    } else {
        rows[0] = 0.0f;
        rows[1] = y1 - y0;
        n_rows = 2;
    }
    const float ax = axis[0], az = axis[1];
    const float sx = az, sz = -ax;  // side normal (dz, -dx)
    const float up[3] = {0.0f, 1.0f, 0.0f};
    // Fine columns are at most 0.2 wide up to the same cap of 256: a width of 0.5 gives ceil(2.5)
    // = 3. NaN and non-positive widths fall back to one column.
    auto side_cols = [fine](float width) -> uint32_t {
        if (!fine) return 1;
        float c = std::ceil(width / 0.2f);
        if (!(c >= 1.0f)) return 1;
        return c > 256.0f ? 256u : (uint32_t)c;
    };
    // The first two entries are the ends across the axis and the last two the long sides. The loop
    // below depends on this order when it picks the width. Winding needs no care here, since the
    // patch orients itself by the normal.
    struct face_t {
        float ox, oz;  // origin offset from the centre
        float ux, uz;  // across the face
        float nx, nz;
    } faces[4] = {
        {ax * half_len - sx * half_wid, az * half_len - sz * half_wid, sx * 2 * half_wid, sz * 2 * half_wid, ax, az},
        {-ax * half_len - sx * half_wid, -az * half_len - sz * half_wid, sx * 2 * half_wid, sz * 2 * half_wid, -ax, -az},
        {sx * half_wid - ax * half_len, sz * half_wid - az * half_len, ax * 2 * half_len, az * 2 * half_len, sx, sz},
        {-sx * half_wid - ax * half_len, -sz * half_wid - az * half_len, ax * 2 * half_len, az * 2 * half_len, -sx, -sz},
    };
    for (int f = 0; f < 4; ++f) {
        const face_t& fc = faces[f];
        float origin[3] = {cx + fc.ox, y0, cz + fc.oz};
        float u[3] = {fc.ux, 0.0f, fc.uz};
        float n[3] = {fc.nx, 0.0f, fc.nz};
        float width = f < 2 ? 2 * half_wid : 2 * half_len;
        // A skip_wall of -1 matches no wall, so walls near the box darken it too.
        levelgeo_mesh_patch(ctx, group, origin, u, up, side_cols(width), rows, n_rows, n, colour, -1, ao);
    }
    // Here v spans the full width, so the rows are the fractions 0 and 1, unlike the sides where
    // they are heights. The top stays a single quad even for a fine box.
    float origin[3] = {cx - ax * half_len - sx * half_wid, y1, cz - az * half_len - sz * half_wid};
    float u[3] = {ax * 2 * half_len, 0.0f, az * 2 * half_len};
    float v[3] = {sx * 2 * half_wid, 0.0f, sz * 2 * half_wid};
    float top_rows[2] = {0.0f, 1.0f};
    levelgeo_mesh_patch(ctx, group, origin, u, v, 1, top_rows, 2, up, colour, -1, ao);
}

// Finds the solid stretches of a wall between the openings that reach into the band y0 to y1,
// limited to lo to hi and the wall's own length. In a wall of length 10 with a door of width 1
// centred at 4, a band from 0 to 2 gives (0, 3.5) and (4.5, 10). The output may need 17 pairs, one
// more than the 16 openings considered.
uint32_t levelgeo_opening_intervals(const levelgeo_wall_frame_t* frame, float y0, float y1, float lo, float hi,
                                    float* out_pairs) {
    OV_CHECK(frame && frame->wall && out_pairs, "levelgeo_opening_intervals: null argument");
    const levelgeo_wall_t* w = frame->wall;
    float starts[16], ends[16];
    uint32_t n = 0;
    uint32_t count = w->opening_count < 16 ? w->opening_count : 16;
    for (uint32_t i = 0; i < count; ++i) {
        const levelgeo_opening_t& o = w->openings[i];
        float top;
        // Glass and windows start at their own bottom and end no higher than the wall; other kinds
        // count from the floor. A top of zero means the full wall height for the former and 2.05
        // for the latter.
        if (o.kind == LEVELGEO_OPENING_GLASS || o.kind == LEVELGEO_OPENING_WINDOW) {
            if (!(y1 > o.bottom)) continue;
            top = o.top > 0.0f ? std::fmin(o.top, w->top) : w->top;
        } else {
            if (!(y1 > 0.0f)) continue;
            top = o.top > 0.0f ? o.top : 2.05f;
        }
        // An opening that ends at or below the band does not cut it, so the wall above a door
        // comes out solid.
        if (top <= y0) continue;
        float s = o.centre - o.width * 0.5f, e = o.centre + o.width * 0.5f;
        // Insertion by start position, because the sweep below needs the openings from left to
        // right whatever their order in the wall.
        uint32_t k = n++;
        while (k > 0 && starts[k - 1] > s) {
            starts[k] = starts[k - 1];
            ends[k] = ends[k - 1];
            --k;
        }
        starts[k] = s;
        ends[k] = e;
    }
    uint32_t pairs = 0;
    float limit = std::fmin(frame->length, hi);  // fmin drops a NaN hi
    // f marks how far the wall is already dealt with. Taking the larger end copes with overlapping
    // openings: after 2 to 5, an opening from 3 to 4 yields no stretch and leaves f at 5.
    // Stretches of 0.001 or less are dropped.
    float f = std::fmax(lo, 0.0f);
    for (uint32_t i = 0; i < n; ++i) {
        float g = std::fmin(starts[i], limit);
        if (g - f > 0.001f) {
            out_pairs[2 * pairs] = f;
            out_pairs[2 * pairs + 1] = g;
            ++pairs;
        }
        f = std::fmax(f, ends[i]);
    }
    if (limit - f > 0.001f) {
        out_pairs[2 * pairs] = f;
        out_pairs[2 * pairs + 1] = limit;
        ++pairs;
    }
    return pairs;
}

// Splits a glazed stretch with upright posts and, when glass is set, adds one pane on the wall's
// centre line. Posts stand at the inner divisions only, so the ends are left to the caller.
void levelgeo_mesh_segmented_strip(levelgeo_builder_t* ctx, const levelgeo_wall_frame_t* frame,
                                   const levelgeo_pane_style_t* style, float along0, float along1, float y0, float y1,
                                   bool glass) {
    OV_CHECK(ctx && frame && frame->wall && style, "levelgeo_mesh_segmented_strip: null argument");
    float len = along1 - along0;
    if (!(len >= 0.001f) || !(y1 - y0 >= 0.001f)) return;
    const levelgeo_wall_t* w = frame->wall;
    const float axis[2] = {frame->dx, frame->dz};
    // Segments are about 2 units long at most: a length of 5 gives ceil(2.499) = 3 segments and
    // posts at 1.67 and 3.33. The 0.001 keeps rounding at a length of 4 from adding a third
    // segment.
    float seg = std::ceil(0.5f * len - 0.001f);
    uint32_t segments = seg >= 1.0f ? (uint32_t)seg : 0u;
    for (uint32_t i = 1; i < segments; ++i) {
        float a = along0 + (float)i * len / (float)segments;
        levelgeo_mesh_box(ctx, 5, w->x0 + frame->dx * a, w->z0 + frame->dz * a, axis, style->post_width * 0.5f,
                          style->post_depth * 0.5f, y0, y1, style->mullion, true, false);
    }
    if (!glass) return;
    levelgeo_mesh_t* m = &ctx->groups[8];
    // Remembers where the pane begins, as group 8 may already hold other panes whose alpha must
    // not change.
    uint32_t first = m->vertex_count;
    float origin[3] = {w->x0 + frame->dx * along0, y0, w->z0 + frame->dz * along0};
    float u[3] = {frame->dx * len, 0.0f, frame->dz * len};
    float v[3] = {0.0f, 1.0f, 0.0f};
    float rows[2] = {0.0f, y1 - y0};
    levelgeo_mesh_patch(ctx, 8, origin, u, v, 1, rows, 2, frame->normal_a, style->glass, frame->wall_index, false);
    // The patch wrote 255 into alpha because occlusion is off, so the opacity replaces it
    // afterwards. The vertices are reached through m, which holds the current array even if the
    // patch moved it.
    uint8_t alpha = (uint8_t)std::lround(clamp01(style->opacity) * 255.0f);
    for (uint32_t i = first; i < m->vertex_count; ++i) m->vertices[i].rgba[3] = alpha;
}

// Bytes are written one by one, lowest first, so the blob is the same whatever the byte order of
// the host.
static void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// Copies the bit pattern with memcpy, since reading a float through an integer pointer would break
// the aliasing rules.
static void putf(uint8_t* p, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(p, v);
}

// Returns 0 for a mesh without indices, which the two functions below treat as nothing to write.
// Otherwise the header is followed by 20 bytes per vertex and 4 per index: a quad with 4 vertices
// and 6 indices takes 104 bytes after the header. The sum is made in 64 bits before it is checked.
uint32_t levelgeo_mesh_blob_size(const levelgeo_mesh_t* mesh) {
    OV_CHECK(mesh, "levelgeo_mesh_blob_size: null mesh");
    if (mesh->index_count == 0) return 0;
    uint64_t size = LEVELGEO_BLOB_HEADER + 20ull * mesh->vertex_count + 4ull * mesh->index_count;
    OV_CHECK(size <= 0xFFFFFFFFull, "levelgeo_mesh_blob_size: %llu bytes do not fit a blob",
             (unsigned long long)size);
    return (uint32_t)size;
}

// Returns the number of bytes written, 0 for an empty mesh, in which case out is not touched and
// may be null.
uint32_t levelgeo_mesh_write_blob(const levelgeo_mesh_t* mesh, uint8_t* out, uint32_t capacity) {
    uint32_t size = levelgeo_mesh_blob_size(mesh);
    if (size == 0) return 0;
    OV_CHECK(out && capacity >= size, "levelgeo_mesh_write_blob: %u bytes needed, %u given", size, capacity);
    // Clearing the header first gives the bytes that no field below covers a fixed value, so equal
    // meshes produce equal blobs.
    std::memset(out, 0, LEVELGEO_BLOB_HEADER);
    std::memcpy(out, "MESH", 4);
    put16(out + 4, 5);
    out[6] = 3;  // streams
    out[7] = 2;  // 32-bit indices
    out[8] = 0;  // raw interleaved vertices
    out[9] = 0;  // raw indices
    put32(out + 12, mesh->vertex_count);
    put32(out + 16, mesh->index_count);
    // These products cannot wrap, because the size check has already fitted their sum into 32
    // bits.
    put32(out + 20, mesh->vertex_count * 20u);
    put32(out + 24, mesh->index_count * 4u);
    // The minimum takes bytes 28 to 39 and the maximum 40 to 51, which is why the stream table
    // starts at 52.
    for (int i = 0; i < 3; ++i) {
        putf(out + 28 + 4 * i, mesh->min[i]);
        putf(out + 40 + 4 * i, mesh->max[i]);
    }
    // position float x3, normal signed bytes x4 normalised, colour unsigned bytes x4 normalised
    const uint8_t streams[12] = {5, 3, 0, 0, 1, 4, 1, 1, 0, 4, 1, 2};
    std::memcpy(out + 52, streams, sizeof(streams));
    // Vertices are written member by member, not copied as a block, so the layout is fixed at 12
    // bytes of position, 3 of normal, one zero and 4 of colour. It must agree with the stream
    // table and the stride of 20.
    uint8_t* p = out + LEVELGEO_BLOB_HEADER;
    for (uint32_t i = 0; i < mesh->vertex_count; ++i, p += 20) {
        const levelgeo_vertex_t& v = mesh->vertices[i];
        for (int k = 0; k < 3; ++k) putf(p + 4 * k, v.pos[k]);
        for (int k = 0; k < 3; ++k) p[12 + k] = (uint8_t)v.normal[k];
        p[15] = 0;
        std::memcpy(p + 16, v.rgba, 4);
    }
    for (uint32_t i = 0; i < mesh->index_count; ++i, p += 4) put32(p, mesh->indices[i]);
    return size;
}

// The caller owns the returned block and releases it with std::free. The size is zeroed first, so
// an empty mesh returns null together with a size of 0.
uint8_t* levelgeo_mesh_blob(const levelgeo_mesh_t* mesh, uint32_t* out_size) {
    OV_CHECK(out_size, "levelgeo_mesh_blob: null size");
    *out_size = 0;
    uint32_t size = levelgeo_mesh_blob_size(mesh);
    if (size == 0) return nullptr;
    uint8_t* blob = (uint8_t*)std::malloc(size);
    OV_CHECK(blob, "levelgeo_mesh_blob: out of memory for %u bytes", size);
    *out_size = levelgeo_mesh_write_blob(mesh, blob, size);
    return blob;
}
