// Body surface of the chain simulation: a sampled copy of the outfit's cloth
// skinned to the skeleton and the chain joints. Each step it is skinned with
// the simulated joints and pushed out of the body's colliders by displacing
// the chain joints that carry it, without letting its triangles fold over.
// Like the rest of the module it allocates nothing and logs nothing.
#include <math.h>
#include <string.h>

#include "game/chars/lin_chains_internal.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define LIN_CHAINS_SSE 1
#endif

using namespace lin_chains_math;

namespace {

constexpr float k_contact_depth = 0.0005f;  // pushes below this are left alone
constexpr float k_deep_depth = 0.002f;      // reported as still inside
constexpr int k_settle_passes = 8;
constexpr int k_max_halvings = 8;
constexpr int k_triangle_joints = 12;
constexpr int k_joint_keys = LIN_CHAINS_MAX_CHAINS * LIN_CHAINS_MAX_JOINTS;

bool g_batched = true;
int32_t g_lanes = 0;  // 0: the widest the processor has

}  // namespace

#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
#define LIN_CHAINS_AVX2 1
#endif

namespace {

// The wide instruction sets the processor has, asked once.
struct cpu_sets_t {
    bool avx2, avx512;
};

inline const cpu_sets_t& cpu_sets() {
#ifdef LIN_CHAINS_AVX2
    static const cpu_sets_t sets = {__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0};
#else
    static const cpu_sets_t sets = {false, false};
#endif
    return sets;
}

inline bool cpu_has_avx2() { return cpu_sets().avx2; }
inline bool cpu_has_avx512() { return cpu_sets().avx512; }

// The joint matrix applied to a point, and to a direction.
inline v3 map_point(const float* m, v3 p) {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}
inline v3 map_direction(const float* m, v3 d) {
    return {m[0] * d.x + m[1] * d.y + m[2] * d.z, m[4] * d.x + m[5] * d.y + m[6] * d.z,
            m[8] * d.x + m[9] * d.y + m[10] * d.z};
}

inline v3 vmin(v3 a, v3 b) { return {fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)}; }
inline v3 vmax(v3 a, v3 b) { return {fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)}; }

float chain_weight(const lin_chain_def_t& def, const lin_chains_group_weights* weights) {
    float group = (weights && def.group <= 3) ? weights->weight[def.group] : 1.0f;
    float w = group * def.blend;
    return isfinite(w) ? clampf(w, 0.0f, 1.0f) : 0.0f;
}

int32_t iteration_count(const lin_chain_surface_t* s) {
    return (s->iterations >= 1 && s->iterations <= 64) ? (int32_t)s->iterations : 12;
}

// The displacement limits of one chain: none at the root, each joint at most
// the maximum displacement and at most the maximum stretch away from the joint
// before it. Returns whether anything was cut.
bool limit_chain(lin_chains_surface_ctx_t* ctx, int c) {
    const lin_chains_state_t* st = ctx->state;
    const int n = st->joint_count[c];
    v3* D = ctx->D[c];
    const float wc = ctx->weight[c];
    bool changed = false;
    if (!(wc > 0.0f)) {
        for (int j = 0; j < n; ++j) {
            if (D[j].x != 0.0f || D[j].y != 0.0f || D[j].z != 0.0f) changed = true;
            D[j] = {0.0f, 0.0f, 0.0f};
        }
        return changed;
    }
    D[0] = {0.0f, 0.0f, 0.0f};
    const float max_length = ctx->surface->max_displacement * wc;
    for (int j = 1; j < n; ++j) {
        if (!finite3(D[j])) {
            D[j] = {0.0f, 0.0f, 0.0f};
            changed = true;
        }
        float l = length(D[j]);
        if (l > max_length) {
            D[j] = D[j] * (max_length / l);
            if (l - max_length > 1e-7f) changed = true;
        }
        float max_step = ctx->surface->max_stretch * st->rest_lengths[c][j - 1] * wc;
        v3 step = D[j] - D[j - 1];
        float sl = length(step);
        if (sl > max_step) {
            D[j] = D[j - 1] + step * (max_step / sl);
            if (sl - max_step > 1e-7f) changed = true;
        }
    }
    return changed;
}

// Whether a vertex outside a flagged collider passed through it since the
// previous stage: its offset from the segment, taken from the previous stage
// (only when it lay on the side its normal pointed to) and moved linearly to
// the current one together with the radius, reaches the surface.
bool swept_through(const lin_chains_surface_ctx_t* ctx, const lin_chains_surface_collider_t& col, int32_t vertex,
                   v3 l1, float r1) {
    const lin_chains_state_t* st = ctx->state;
    v3 pp = load3(st->displaced_surface[vertex]);
    v3 pn = load3(st->surface_normals[vertex]);
    float t0 = col.prev_inv_length2 > 0.0f ? clampf(dot(pp - col.prev_a, col.prev_ab) * col.prev_inv_length2, 0.0f, 1.0f)
                                           : 0.0f;
    if (!isfinite(t0)) t0 = 0.0f;
    v3 l0 = pp - (col.prev_a + col.prev_ab * t0);
    if (!(dot(pn, l0) >= 0.0f)) return false;
    float r0 = col.radius + t0 * col.slope;
    v3 dl = l1 - l0;
    float dr = r1 - r0;
    float qa = dot(dl, dl) - dr * dr;
    float qb = 2.0f * (dot(l0, dl) - r0 * dr);
    float qc = dot(l0, l0) - r0 * r0;
    float lowest = fminf(qc, qa + qb + qc);
    if (qa > 0.0f) {
        float s = -qb / (2.0f * qa);
        if (s > 0.0f && s < 1.0f) lowest = fminf(lowest, (qa * s + qb) * s + qc);
    }
    return lowest <= 0.0f;
}

// Bind-time checks of the surface record before any vertex is read.
bool surface_values_valid(const lin_chain_preset_t* preset, const lin_chain_surface_t* s) {
    if (!s->vertices || s->vertex_count > LIN_CHAINS_MAX_SURFACE_VERTICES) return false;
    if (!isfinite(s->feedback) || s->feedback < 0.0f || s->feedback > 1.0f) return false;
    uint32_t colliders = preset->collider_count < 16 ? preset->collider_count : 16;
    for (uint32_t i = 0; i < colliders; ++i) {
        const lin_chain_collider_t& col = preset->colliders[i];
        if (!isfinite(col.surface_radius_a) || col.surface_radius_a < 0.0f) return false;
        if (!isfinite(col.surface_radius_b) || col.surface_radius_b < 0.0f) return false;
    }
    if (s->triangle_count > LIN_CHAINS_MAX_SURFACE_TRIANGLES) return false;
    if (s->triangle_count > 0) {
        if (!s->triangles) return false;
        for (uint32_t i = 0; i < 3 * s->triangle_count; ++i)
            if (s->triangles[i] >= s->vertex_count) return false;
    }
    if (!isfinite(s->max_displacement) || !(s->max_displacement > 0.0f)) return false;
    if (!isfinite(s->max_stretch) || !(s->max_stretch > 0.0f)) return false;
    if (!isfinite(s->thickness) || s->thickness < 0.0f) return false;
    if (!isfinite(s->decay_rate) || s->decay_rate < 0.0f) return false;
    return true;
}

// Binds one vertex: its influence frames and chain slots, and its rest position.
bool bind_vertex(lin_chains_state_t* st, const lin_chain_surface_vertex_t& vtx, int32_t v,
                 lin_chains_resolve_fn resolve, void* user, const float* bind, int32_t joint_count, v3* rest) {
    v3 position = load3(vtx.position);
    v3 normal = load3(vtx.normal);
    if (!finite3(position) || !finite3(normal)) return false;
    float nl = length(normal);
    if (!(nl > 1e-9f)) return false;
    v3 n = normal * (1.0f / nl);
    v3 r = fabsf(n.x) < 0.8f ? v3{1.0f, 0.0f, 0.0f} : v3{0.0f, 1.0f, 0.0f};
    v3 t = cross(n, r);
    t = t * (1.0f / length(t));
    v3 b = cross(n, t);

    float sum = 0.0f;
    v3 rest_position = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < LIN_CHAINS_MAX_INFLUENCES; ++i) {
        st->influence_joint[v][i] = -1;
        st->influence_chain[v][i] = -1;
        st->influence_slot[v][i] = -1;
        float w = vtx.weights[i];
        if (w == 0.0f) continue;
        if (!isfinite(w) || w < 0.0f) return false;
        if (!vtx.bones[i]) return false;
        int32_t joint = resolve(user, vtx.bones[i]);
        if ((uint32_t)joint >= (uint32_t)joint_count) return false;
        v3 point = vtx.has_bind_points ? load3(vtx.bind_points[i]) : position;
        if (!finite3(point)) return false;
        const float* m = bind + 12 * joint;
        const float relative[3] = {point.x - m[3], point.y - m[7], point.z - m[11]};
        const float tangent[3] = {t.x, t.y, t.z};
        const float bitangent[3] = {b.x, b.y, b.z};
        if (!lin_chains_to_local(m, relative, st->influence_point[v][i])) return false;
        if (!lin_chains_to_local(m, tangent, st->influence_tangent[v][i])) return false;
        if (!lin_chains_to_local(m, bitangent, st->influence_bitangent[v][i])) return false;
        st->influence_joint[v][i] = joint;
        // Inactive chains never get output matrices, so only active ones count.
        for (int c = 0; c < st->chain_count; ++c)
            for (int s = 0; s < st->joint_count[c]; ++s)
                if (st->chain_joints[c][s] == joint) {
                    st->influence_chain[v][i] = c;
                    st->influence_slot[v][i] = s;
                }
        sum += w;
        rest_position = rest_position + map_point(m, load3(st->influence_point[v][i])) * w;
    }
    if (!(fabsf(sum - 1.0f) <= 0.0001f)) return false;
    *rest = rest_position;
    return true;
}

}  // namespace

// ---- binding -------------------------------------------------------------------

int32_t lin_chains_surface_bind(lin_chains_state_t* st, lin_chains_resolve_fn resolve, void* user,
                                const float* bind, int32_t joint_count) {
    st->surface_invalid = 0;
    memset(st->triangle_rest, 0, sizeof(st->triangle_rest));
    st->surface_vertex_count = 0;
    const lin_chain_surface_t* s = st->preset->surface;
    if (!s) return 0;
    if (!surface_values_valid(st->preset, s)) return 1;

    v3 rest[LIN_CHAINS_MAX_SURFACE_VERTICES];
    for (uint32_t v = 0; v < s->vertex_count; ++v)
        if (!bind_vertex(st, s->vertices[v], (int32_t)v, resolve, user, bind, joint_count, &rest[v])) return 1;

    for (uint32_t tri = 0; tri < s->triangle_count; ++tri) {
        const uint16_t* idx = s->triangles + 3 * tri;
        v3 c = cross(rest[idx[1]] - rest[idx[0]], rest[idx[2]] - rest[idx[0]]);
        if (!finite3(c) || !(length(c) > 1e-8f)) return 1;
        v3 normals = load3(s->vertices[idx[0]].normal) + load3(s->vertices[idx[1]].normal) +
                     load3(s->vertices[idx[2]].normal);
        float nl = length(normals);
        if (!(nl > 1e-9f)) return 1;
        // A triangle wound against its normals has a negative rest value.
        float value = dot(c, normals * (1.0f / nl));
        if (!isfinite(value) || !(value > 1e-8f)) return 1;
        st->triangle_rest[tri] = value;
    }
    st->surface_vertex_count = (int32_t)s->vertex_count;
    return 0;
}

// ---- solver pieces ---------------------------------------------------------------

void lin_chains_surface_context(lin_chains_surface_ctx_t* ctx, lin_chains_state_t* st, const float* root_frame,
                                const float* root_translation, const float* collider_ends,
                                const lin_chains_group_weights* weights) {
    const lin_chain_preset_t* preset = st->preset;
    const lin_chain_surface_t* s = preset->surface;
    ctx->state = st;
    ctx->surface = s;
    memcpy(ctx->root.m, root_frame, sizeof(ctx->root.m));
    ctx->up = {root_frame[3], root_frame[4], root_frame[5]};
    float ground = st->ground_on ? st->ground_height : root_translation[1];
    ctx->ground_offset = ground + s->thickness - root_translation[1];
    ctx->ground = preset->params.ground != 0;
    ctx->collider_count = (int32_t)(preset->collider_count < 16 ? preset->collider_count : 16);
    ctx->present_mask = 0;
    for (int i = 0; i < LIN_CHAINS_MAX_COLLIDERS; ++i) {
        lin_chains_surface_collider_t& sc = ctx->colliders[i];
        memset(&sc, 0, sizeof(sc));
        if (i >= ctx->collider_count || st->collider_joints[i][0] < 0) continue;
        const lin_chain_collider_t& col = preset->colliders[i];
        v3 a = load3(collider_ends + 6 * i);
        v3 b = load3(collider_ends + 6 * i + 3);
        sc.present = 1;
        ctx->present_mask |= 1u << i;
        sc.a = a;
        sc.ab = b - a;
        float l2 = dot(sc.ab, sc.ab);
        sc.inv_length2 = l2 > 1e-9f ? 1.0f / l2 : 0.0f;
        float ra = col.surface_radius_a > 0.0f ? col.surface_radius_a : col.radius_a;
        float rb = col.surface_radius_b > 0.0f ? col.surface_radius_b : col.radius_b;
        sc.radius = ra + s->thickness;
        sc.slope = rb - ra;
        // Flagged colliders are tested with a margin of the largest displacement.
        float grow = fmaxf(ra, rb) + s->thickness + (col.surface_priority != 0 ? s->max_displacement : 0.0f);
        sc.box_min = vmin(a, b) - v3{grow, grow, grow};
        sc.box_max = vmax(a, b) + v3{grow, grow, grow};
        sc.flagged = col.surface_priority != 0;
        sc.prev_a = load3(st->prev_surface_collider_ends[i][0]);
        sc.prev_ab = load3(st->prev_surface_collider_ends[i][1]) - sc.prev_a;
        float pl2 = dot(sc.prev_ab, sc.prev_ab);
        sc.prev_inv_length2 = pl2 > 1e-9f ? 1.0f / pl2 : 0.0f;
    }
    for (int c = 0; c < LIN_CHAINS_MAX_CHAINS; ++c)
        ctx->weight[c] = c < st->chain_count ? chain_weight(preset->chains[c], weights) : 0.0f;
    memset(ctx->D, 0, sizeof(ctx->D));
    ctx->triangles_prepared = 0;
    ctx->displaced_ready = 0;
    ctx->groups_ready = 0;
    ctx->displace_passes = 0;
    ctx->group_run = 0;
    memset(ctx->key_slot, -1, sizeof(ctx->key_slot));
    ctx->candidates_ready = 0;
    ctx->mover_weight = 0.0f;
    for (int32_t v = 0; v < st->surface_vertex_count; ++v) {
        const lin_chain_surface_vertex_t& vtx = s->vertices[v];
        lin_chains_surface_mover_t& m = ctx->movers[v];
        m.count = 0;
        for (int i = 0; i < LIN_CHAINS_MAX_INFLUENCES; ++i) {
            int32_t c = st->influence_chain[v][i];
            int32_t slot = st->influence_slot[v][i];
            float w = vtx.weights[i];
            if (c < 0 || slot < 1 || !(w > 0.0f)) continue;
            m.joint[m.count] = (uint16_t)(c * LIN_CHAINS_MAX_JOINTS + slot);
            m.weight[m.count++] = w;
        }
        float sum = 0.0f;
        for (int i = 0; i < m.count; ++i) sum += m.weight[i];
        if (sum > ctx->mover_weight) ctx->mover_weight = sum;
    }
    ctx->carried_ready = 0;
}

namespace {

// The vertices each joint carries, listed the first time a joint moves under
// the cache (seldom: only where a triangle folds).
void list_carried(lin_chains_surface_ctx_t* ctx) {
    const int32_t count = ctx->state->surface_vertex_count;
    uint16_t* first = ctx->carried_first;
    memset(first, 0, sizeof(ctx->carried_first));
    for (int32_t v = 0; v < count; ++v)
        for (int i = 0; i < ctx->movers[v].count; ++i) ++first[ctx->movers[v].joint[i] + 1];
    for (int k = 0; k < k_joint_keys; ++k) first[k + 1] = (uint16_t)(first[k + 1] + first[k]);
    uint16_t cursor[k_joint_keys];
    memcpy(cursor, first, sizeof(cursor));
    for (int32_t v = 0; v < count; ++v)
        for (int i = 0; i < ctx->movers[v].count; ++i) ctx->carried[cursor[ctx->movers[v].joint[i]]++] = (uint16_t)v;
    ctx->carried_ready = 1;
}

}  // namespace

void lin_chains_surface_set_batched(bool on) { g_batched = on; }

void lin_chains_surface_set_lanes(int32_t lanes) { g_lanes = lanes; }

bool lin_chains_surface_has_lanes(int32_t lanes) {
    switch (lanes) {
        case 16: return cpu_has_avx512();
        case 8: return cpu_has_avx2();
#ifdef LIN_CHAINS_SSE
        case 4: return true;
#endif
        case 1: return true;
        default: return false;
    }
}

lin_chains_surface_pass_counts_t g_lin_chains_surface_passes;

namespace {

// The displaced vertex, from the pass's cache when batching; recomputing it
// is exact, so the cache changes nothing but the time.
inline v3 displaced_at(lin_chains_surface_ctx_t* ctx, int32_t v) {
    if (!g_batched) return lin_chains_surface_displace(ctx, v, load3(ctx->state->skinned_surface[v]));
    if (ctx->stale[v]) {
        ctx->displaced[v] = lin_chains_surface_displace(ctx, v, load3(ctx->state->skinned_surface[v]));
        ctx->stale[v] = 0;
    }
    return ctx->displaced[v];
}

// Lists, for each group of four vertices, the joints that move any of them in the order they first
// appear, with each vertex's weight on them (0 where it has none) and where each mover went, so
// the group is displaced four at a time with the very sums each vertex takes alone; and copies
// the skinned positions into columns. A group where some vertex's movers would come out of order,
// or with too many joints, or the last one when it is not whole, gets a count of -1.
void list_groups(lin_chains_surface_ctx_t* ctx) {
    const lin_chains_state_t* st = ctx->state;
    const int32_t count = st->surface_vertex_count;
    for (int32_t v = 0; v < count; ++v) {
        ctx->sx[v] = st->skinned_surface[v][0];
        ctx->sy[v] = st->skinned_surface[v][1];
        ctx->sz[v] = st->skinned_surface[v][2];
    }
    int8_t* slot_of = ctx->key_slot;  // scratch, -1 outside a group
    for (int32_t g = 0; g < LIN_CHAINS_DISPLACE_GROUPS && 4 * g < count; ++g) {
        int32_t n = 0;
        uint16_t* keys = ctx->group_keys[g];
        float(*weights)[4] = ctx->group_weights[g];
        bool ok = 4 * g + 4 <= count;
        for (int lane = 0; ok && lane < 4; ++lane) {
            const lin_chains_surface_mover_t& m = ctx->movers[4 * g + lane];
            int32_t last = -1;
            for (int i = 0; i < m.count; ++i) {
                int32_t j = slot_of[m.joint[i]];
                if (j < 0) {
                    if (n == k_group_keys) {
                        ok = false;
                        break;
                    }
                    j = n++;
                    slot_of[m.joint[i]] = (int8_t)j;
                    keys[j] = m.joint[i];
                    weights[j][0] = weights[j][1] = weights[j][2] = weights[j][3] = 0.0f;
                }
                if (j <= last) {
                    ok = false;  // out of order, or twice in one vertex
                    break;
                }
                last = j;
                weights[j][lane] = m.weight[i];
                ctx->group_slots[g][lane][i] = (int8_t)j;
            }
        }
        for (int32_t j = 0; j < n; ++j) slot_of[keys[j]] = -1;
        ctx->group_key_count[g] = ok ? (int8_t)n : (int8_t)-1;
    }
    ctx->groups_ready = 1;
}

#ifdef LIN_CHAINS_SSE
// Four vertices at a time where their group allows, with the positions in columns, and a vertex
// at a time elsewhere with its position in one register (the fourth float unused): either way
// each mover's displacement is added in mover order, as lin_chains_surface_displace adds them
// (adding a zero weight's nothing changes no sum). Returns how far it got: the last vertex is
// left to the plain code, as its register would read past the skinned positions.
int32_t displace_registers(lin_chains_surface_ctx_t* ctx, int32_t count) {
    alignas(16) float D[k_joint_keys][4];
    __m128 spread[k_joint_keys][3];  // each coordinate in every lane
    bool finite = true;
    for (int key = 0; key < k_joint_keys; ++key) {
        const v3 d = (&ctx->D[0][0])[key];
        D[key][0] = d.x;
        D[key][1] = d.y;
        D[key][2] = d.z;
        D[key][3] = 0.0f;
        spread[key][0] = _mm_set1_ps(d.x);
        spread[key][1] = _mm_set1_ps(d.y);
        spread[key][2] = _mm_set1_ps(d.z);
        finite = finite && finite3(d);  // a zero weight times infinity would not be nothing
    }
    // Listing the groups pays back over many passes: short stages go a vertex at a time.
    if (!ctx->groups_ready && iteration_count(ctx->surface) > k_fold_short_stage &&
        ++ctx->displace_passes >= k_grouping_pass)
        list_groups(ctx);
    finite = finite && ctx->groups_ready;  // from here: whether to go four at a time
    const float* skinned = &ctx->state->skinned_surface[0][0];
    float* out = &ctx->displaced[0].x;  // the spare entry takes the last store's fourth float
    int32_t v = 0;
    while (v + 1 < count) {
        const int32_t g = v / 4;
        const int32_t keys = finite ? ctx->group_key_count[g] : -1;
        if (v % 4 == 0 && keys >= 0) {
            __m128 x = _mm_loadu_ps(ctx->sx + v), y = _mm_loadu_ps(ctx->sy + v), z = _mm_loadu_ps(ctx->sz + v);
            const uint16_t* key = ctx->group_keys[g];
            const float* weights = ctx->group_weights[g][0];
            for (int32_t j = 0; j < keys; ++j) {
                const __m128* d = spread[key[j]];
                const __m128 w = _mm_loadu_ps(weights + 4 * j);
                x = _mm_add_ps(x, _mm_mul_ps(d[0], w));
                y = _mm_add_ps(y, _mm_mul_ps(d[1], w));
                z = _mm_add_ps(z, _mm_mul_ps(d[2], w));
            }
            _mm_storeu_ps(ctx->px + v, x);
            _mm_storeu_ps(ctx->py + v, y);
            _mm_storeu_ps(ctx->pz + v, z);
            // The four positions one after another: x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3.
            const __m128 xy_lo = _mm_unpacklo_ps(x, y), xy_hi = _mm_unpackhi_ps(x, y);
            const __m128 zx1 = _mm_shuffle_ps(z, xy_lo, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 yz1 = _mm_shuffle_ps(xy_lo, z, _MM_SHUFFLE(1, 1, 3, 3));
            const __m128 zx3 = _mm_shuffle_ps(z, xy_hi, _MM_SHUFFLE(2, 2, 2, 2));
            const __m128 yz3 = _mm_shuffle_ps(xy_hi, z, _MM_SHUFFLE(3, 3, 3, 3));
            _mm_storeu_ps(out + 3 * v, _mm_shuffle_ps(xy_lo, zx1, _MM_SHUFFLE(2, 0, 1, 0)));
            _mm_storeu_ps(out + 3 * v + 4, _mm_shuffle_ps(yz1, xy_hi, _MM_SHUFFLE(1, 0, 2, 0)));
            _mm_storeu_ps(out + 3 * v + 8, _mm_shuffle_ps(zx3, yz3, _MM_SHUFFLE(2, 0, 2, 0)));
            v += 4;
            continue;
        }
        const lin_chains_surface_mover_t& m = ctx->movers[v];
        __m128 p = _mm_loadu_ps(skinned + 3 * v);
        for (int i = 0; i < m.count; ++i)
            p = _mm_add_ps(p, _mm_mul_ps(_mm_load_ps(D[m.joint[i]]), _mm_set1_ps(m.weight[i])));
        _mm_storeu_ps(out + 3 * v, p);
        _mm_store_ss(ctx->px + v, p);
        _mm_store_ss(ctx->py + v, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(ctx->pz + v, _mm_movehl_ps(p, p));
        ++v;
    }
    return v;
}
#endif

// Every vertex displaced afresh for a pass; without batching each is
// recomputed where it is used instead. The register passes read the same
// positions in columns, so both are written here.
inline void displaced_reset(lin_chains_surface_ctx_t* ctx) {
    if (!g_batched) return;
    // Nothing to do while the displacements are bit for bit those of the cache.
    if (ctx->displaced_ready && memcmp(ctx->D, ctx->D_displaced, sizeof(ctx->D)) == 0) return;
    const int32_t count = ctx->state->surface_vertex_count;
    int32_t v = 0;
#ifdef LIN_CHAINS_SSE
    if (g_lanes != 1) v = displace_registers(ctx, count);
#endif
    for (; v < count; ++v) {
        const v3 p = lin_chains_surface_displace(ctx, v, load3(ctx->state->skinned_surface[v]));
        ctx->displaced[v] = p;
        ctx->px[v] = p.x;
        ctx->py[v] = p.y;
        ctx->pz[v] = p.z;
    }
    memset(ctx->stale, 0, (size_t)count);
    memcpy(ctx->D_displaced, ctx->D, sizeof(ctx->D));
    ctx->displaced_ready = 1;
}

// The joint moved: every vertex it carries must be displaced afresh.
inline void displaced_moved(lin_chains_surface_ctx_t* ctx, int32_t key) {
    if (!g_batched) return;
    if (!ctx->carried_ready) list_carried(ctx);
    for (uint32_t i = ctx->carried_first[key]; i < ctx->carried_first[key + 1]; ++i) ctx->stale[ctx->carried[i]] = 1;
    ctx->displaced_ready = 0;
}

}  // namespace

v3 lin_chains_surface_displace(const lin_chains_surface_ctx_t* ctx, int32_t vertex, v3 base) {
    const lin_chains_surface_mover_t& m = ctx->movers[vertex];
    const v3* D = &ctx->D[0][0];
    for (int i = 0; i < m.count; ++i) base = base + D[m.joint[i]] * m.weight[i];
    return base;
}

namespace {

// One collider against a vertex inside its box (the caller skips unflagged
// colliders once a flagged one was hit).
inline void collide_one(const lin_chains_surface_ctx_t* ctx, const lin_chains_surface_collider_t& col,
                        int32_t vertex, v3 p, v3 n, lin_chains_surface_contact_t* c) {
    const lin_chains_state_t* st = ctx->state;
    float t = col.inv_length2 > 0.0f ? clampf(dot(p - col.a, col.ab) * col.inv_length2, 0.0f, 1.0f) : 0.0f;
    if (!isfinite(t)) t = 0.0f;
    v3 l = p - (col.a + col.ab * t);
    float R = col.radius + t * col.slope;
    float R2 = R * R;
    float l2 = dot(l, l);
    float nl = dot(n, l);
    float depth = 0.0f;
    v3 dir = n;
    bool hit = false;
    if (col.flagged && nl < 0.0f) {
        // Behind the collider's axis as seen along the vertex's own normal:
        // the way out is forward along that normal, through to the far side.
        float E = fmaxf(l2 - nl * nl, 0.0f);
        bool inside = R2 > l2 || (R2 > E && st->surface_counter == 1 && swept_through(ctx, col, vertex, l, R));
        if (inside && R2 > E) {
            depth = sqrtf(R2 - E) - nl;
            hit = true;
        }
    } else if (R2 > l2) {
        float ll = sqrtf(l2);
        depth = R - ll;
        dir = ll > 1e-6f ? l * (1.0f / ll) : n;
        hit = true;
    }
    if (!hit) return;
    if (col.flagged && !c->flagged_hit) {
        c->flagged_hit = 1;
        c->best = 0.0f;
        c->push = {0.0f, 0.0f, 0.0f};
    }
    if (depth > c->best) {
        c->best = depth;
        c->push = dir * depth;
    }
}

// Outside its box a vertex cannot touch the collider.
inline bool in_box(const lin_chains_surface_collider_t& col, v3 p) {
    return !(p.x < col.box_min.x || p.y < col.box_min.y || p.z < col.box_min.z || p.x > col.box_max.x ||
             p.y > col.box_max.y || p.z > col.box_max.z);
}

// The ground, deeper than the colliders' best: true with the new depth and push.
inline bool ground_contact(const lin_chains_surface_ctx_t* ctx, v3 p, float best, float* depth, v3* push) {
    *depth = ctx->ground_offset - dot(ctx->up, p);
    if (!(*depth > best)) return false;
    *push = ctx->up * *depth;
    return true;
}

// The ground comes after every collider.
inline float finish_contact(const lin_chains_surface_ctx_t* ctx, v3 p, lin_chains_surface_contact_t* c, v3* push) {
    float depth;
    if (ctx->ground && ground_contact(ctx, p, c->best, &depth, &c->push)) c->best = depth;
    *push = c->push;
    return c->best;
}

}  // namespace

float lin_chains_collide_surface_vertex(const lin_chains_surface_ctx_t* ctx, int32_t vertex, v3 p, v3 n, v3* push) {
    const uint32_t mask = ctx->surface->vertices[vertex].collider_mask;
    lin_chains_surface_contact_t c = {0.0f, {0.0f, 0.0f, 0.0f}, 0};
    for (uint32_t left = mask & ctx->present_mask; left != 0; left &= left - 1) {
        const lin_chains_surface_collider_t& col = ctx->colliders[__builtin_ctz(left)];
        if (!col.flagged && c.flagged_hit) continue;
        if (!in_box(col, p)) continue;
        collide_one(ctx, col, vertex, p, n, &c);
    }
    return finish_contact(ctx, p, &c, push);
}

namespace {

// A rough test of whether a vertex may reach a collider: inside its box and,
// by a distance worked out without branches, close enough. Its margin covers
// any rounding apart from the exact test's, so it never drops a contact.
struct near_test_t {
    v3 lo, hi, a, ab;
    float inv_length2, radius, slope;
    int32_t flagged;
};

inline near_test_t near_test(const lin_chains_surface_collider_t& col) {
    return {col.box_min, col.box_max, col.a, col.ab, col.inv_length2, col.radius, col.slope, col.flagged};
}

constexpr float k_near_scale = 1.0001f;
constexpr float k_near_margin = 1e-7f;

inline bool near_one(const near_test_t& q, const lin_chains_surface_ctx_t* ctx, int32_t v) {
    const float x = ctx->displaced[v].x, y = ctx->displaced[v].y, z = ctx->displaced[v].z;
    if (x < q.lo.x || y < q.lo.y || z < q.lo.z || x > q.hi.x || y > q.hi.y || z > q.hi.z) return false;
    float dx = x - q.a.x, dy = y - q.a.y, dz = z - q.a.z;
    float t = fminf(fmaxf((dx * q.ab.x + dy * q.ab.y + dz * q.ab.z) * q.inv_length2, 0.0f), 1.0f);
    float lx = dx - q.ab.x * t, ly = dy - q.ab.y * t, lz = dz - q.ab.z * t;
    float l2 = lx * lx + ly * ly + lz * lz;
    float nl = ctx->nx[v] * lx + ctx->ny[v] * ly + ctx->nz[v] * lz;
    float reach = (q.flagged && nl < 0.0f) ? fmaxf(l2 - nl * nl, 0.0f) : l2;
    float R = q.radius + t * q.slope;
    return !(R * R * k_near_scale + k_near_margin <= reach);
}


inline lin_chains_surface_contact_t contact_at(const lin_chains_surface_ctx_t* ctx, int32_t v) {
    return {ctx->contact_best[v], v3{ctx->contact_x[v], ctx->contact_y[v], ctx->contact_z[v]},
            ctx->contact_flagged[v] != 0};
}

inline void contact_store(lin_chains_surface_ctx_t* ctx, int32_t v, const lin_chains_surface_contact_t& c) {
    ctx->contact_best[v] = c.best;
    ctx->contact_x[v] = c.push.x;
    ctx->contact_y[v] = c.push.y;
    ctx->contact_z[v] = c.push.z;
    ctx->contact_flagged[v] = c.flagged_hit ? ~0u : 0u;
}

// The exact test for a vertex the rough one let through.
inline void collide_candidate(lin_chains_surface_ctx_t* ctx, const lin_chains_surface_collider_t& col, int32_t v) {
    if (!col.flagged && ctx->contact_flagged[v]) return;
    lin_chains_surface_contact_t c = contact_at(ctx, v);
    collide_one(ctx, col, v, ctx->displaced[v], v3{ctx->nx[v], ctx->ny[v], ctx->nz[v]}, &c);
    contact_store(ctx, v, c);
}

// A vertex behind a flagged collider, for the register pass: collide_one on
// the lane's depth and flag. Whatever it changes leaves a push along the
// normal (or none), which a zero offset length stands for.
inline void collide_behind(const lin_chains_surface_ctx_t* ctx, const lin_chains_surface_collider_t& col, int32_t v,
                           float* best, float* offset_length, uint32_t* flagged) {
    lin_chains_surface_contact_t c = {*best, {0.0f, 0.0f, 0.0f}, *flagged != 0};
    collide_one(ctx, col, v, ctx->displaced[v], v3{ctx->nx[v], ctx->ny[v], ctx->nz[v]}, &c);
    if (!(c.best == *best) || (c.flagged_hit != 0) != (*flagged != 0)) *offset_length = 0.0f;
    *best = c.best;
    *flagged = c.flagged_hit ? ~0u : 0u;
}

// Every collider of one vertex in slot order, one at a time.
inline void collide_each(lin_chains_surface_ctx_t* ctx, int32_t v) {
    const v3 p = ctx->displaced[v];
    for (uint32_t left = ctx->test_mask[v]; left != 0; left &= left - 1) {
        const lin_chains_surface_collider_t& col = ctx->colliders[__builtin_ctz(left)];
        if (in_box(col, p)) collide_candidate(ctx, col, v);
    }
}

}  // namespace

// The collider pass over a whole register of vertices at once: SSE2 lanes of
// four, lanes of eight where the processor has AVX2 and of sixteen where it has
// AVX-512 (without fused multiply-add, so every lane rounds as the scalar code
// does).
#ifdef LIN_CHAINS_SSE
namespace {
namespace wide4 {
using vf = __m128;
using vi = __m128i;
constexpr int k_lanes = 4;
constexpr int k_width = 2;  // the pass counters' index
inline vf vset(float f) { return _mm_set1_ps(f); }
inline vi viset(uint32_t b) { return _mm_set1_epi32((int)b); }
inline vf vload(const float* p) { return _mm_loadu_ps(p); }
inline void vstore(float* p, vf a) { _mm_storeu_ps(p, a); }
inline vf vload_bits(const uint32_t* p) { return _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)p)); }
inline void vstore_bits(uint32_t* p, vf a) { _mm_storeu_si128((__m128i*)p, _mm_castps_si128(a)); }
inline vi viload(const uint32_t* p) { return _mm_loadu_si128((const __m128i*)p); }
// All bits set in the lanes whose mask has one of bits.
inline vf vhas(vi masks, vi bits) {
    __m128i none = _mm_cmpeq_epi32(_mm_and_si128(masks, bits), _mm_setzero_si128());
    return _mm_castsi128_ps(_mm_xor_si128(none, _mm_set1_epi32(-1)));
}
inline vf vadd(vf a, vf b) { return _mm_add_ps(a, b); }
inline vf vsub(vf a, vf b) { return _mm_sub_ps(a, b); }
inline vf vmul(vf a, vf b) { return _mm_mul_ps(a, b); }
inline vf vdiv(vf a, vf b) { return _mm_div_ps(a, b); }
inline vf vsqrt(vf a) { return _mm_sqrt_ps(a); }
inline vf vand(vf a, vf b) { return _mm_and_ps(a, b); }
inline vf vandnot(vf a, vf b) { return _mm_andnot_ps(a, b); }  // b without a
inline vf vor(vf a, vf b) { return _mm_or_ps(a, b); }
inline vf vsel(vf m, vf a, vf b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
inline vf vlt(vf a, vf b) { return _mm_cmplt_ps(a, b); }
inline vf vgt(vf a, vf b) { return _mm_cmpgt_ps(a, b); }
inline vf vnlt(vf a, vf b) { return _mm_cmpnlt_ps(a, b); }
inline vf vngt(vf a, vf b) { return _mm_cmpngt_ps(a, b); }
inline vf vord(vf a, vf b) { return _mm_cmpord_ps(a, b); }
// max(a, 0) that gives 0 for NaN (the second operand wins unless a is greater)
inline vf vmax_zero(vf a, vf zero) { return _mm_max_ps(a, zero); }
inline vf vmin(vf a, vf b) { return _mm_min_ps(a, b); }
inline int vmask(vf a) { return _mm_movemask_ps(a); }
#include "game/chars/lin_chains_surface_wide.inc"
}  // namespace wide4
}  // namespace

#if defined(__GNUC__) && defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace {
namespace wide8 {
using vf = __m256;
using vi = __m256i;
constexpr int k_lanes = 8;
constexpr int k_width = 1;
inline vf vset(float f) { return _mm256_set1_ps(f); }
inline vi viset(uint32_t b) { return _mm256_set1_epi32((int)b); }
inline vf vload(const float* p) { return _mm256_loadu_ps(p); }
inline void vstore(float* p, vf a) { _mm256_storeu_ps(p, a); }
inline vf vload_bits(const uint32_t* p) { return _mm256_castsi256_ps(_mm256_loadu_si256((const __m256i*)p)); }
inline void vstore_bits(uint32_t* p, vf a) { _mm256_storeu_si256((__m256i*)p, _mm256_castps_si256(a)); }
inline vi viload(const uint32_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
inline vf vhas(vi masks, vi bits) {
    __m256i none = _mm256_cmpeq_epi32(_mm256_and_si256(masks, bits), _mm256_setzero_si256());
    return _mm256_castsi256_ps(_mm256_xor_si256(none, _mm256_set1_epi32(-1)));
}
inline vf vadd(vf a, vf b) { return _mm256_add_ps(a, b); }
inline vf vsub(vf a, vf b) { return _mm256_sub_ps(a, b); }
inline vf vmul(vf a, vf b) { return _mm256_mul_ps(a, b); }
inline vf vdiv(vf a, vf b) { return _mm256_div_ps(a, b); }
inline vf vsqrt(vf a) { return _mm256_sqrt_ps(a); }
inline vf vand(vf a, vf b) { return _mm256_and_ps(a, b); }
inline vf vandnot(vf a, vf b) { return _mm256_andnot_ps(a, b); }
inline vf vor(vf a, vf b) { return _mm256_or_ps(a, b); }
inline vf vsel(vf m, vf a, vf b) { return _mm256_blendv_ps(b, a, m); }
inline vf vlt(vf a, vf b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline vf vgt(vf a, vf b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline vf vnlt(vf a, vf b) { return _mm256_cmp_ps(a, b, _CMP_NLT_UQ); }
inline vf vngt(vf a, vf b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }
inline vf vord(vf a, vf b) { return _mm256_cmp_ps(a, b, _CMP_ORD_Q); }
inline vf vmax_zero(vf a, vf zero) { return _mm256_max_ps(a, zero); }
inline vf vmin(vf a, vf b) { return _mm256_min_ps(a, b); }
inline int vmask(vf a) { return _mm256_movemask_ps(a); }
#include "game/chars/lin_chains_surface_wide.inc"
}  // namespace wide8
}  // namespace
#pragma GCC pop_options

// Sixteen lanes where the processor has AVX-512 (its foundation alone). Its compares give bit
// masks, turned into all-bits-set lanes so the shared pass reads as the narrower ones do; the
// file is built without contracting products and sums into fused multiply-adds.
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace {
namespace wide16 {
using vf = __m512;
using vi = __m512i;
constexpr int k_lanes = 16;
constexpr int k_width = 0;
inline vf lanes_of(__mmask16 k) { return _mm512_castsi512_ps(_mm512_maskz_set1_epi32(k, -1)); }
inline __mmask16 mask_of(vf a) { return _mm512_test_epi32_mask(_mm512_castps_si512(a), _mm512_castps_si512(a)); }
inline vf vset(float f) { return _mm512_set1_ps(f); }
inline vi viset(uint32_t b) { return _mm512_set1_epi32((int)b); }
inline vf vload(const float* p) { return _mm512_loadu_ps(p); }
inline void vstore(float* p, vf a) { _mm512_storeu_ps(p, a); }
inline vf vload_bits(const uint32_t* p) { return _mm512_castsi512_ps(_mm512_loadu_si512(p)); }
inline void vstore_bits(uint32_t* p, vf a) { _mm512_storeu_si512(p, _mm512_castps_si512(a)); }
inline vi viload(const uint32_t* p) { return _mm512_loadu_si512(p); }
inline vf vhas(vi masks, vi bits) { return lanes_of(_mm512_test_epi32_mask(masks, bits)); }
inline vf vadd(vf a, vf b) { return _mm512_add_ps(a, b); }
inline vf vsub(vf a, vf b) { return _mm512_sub_ps(a, b); }
inline vf vmul(vf a, vf b) { return _mm512_mul_ps(a, b); }
inline vf vdiv(vf a, vf b) { return _mm512_div_ps(a, b); }
// The full-mask forms, which unlike the plain ones start from no undefined register.
constexpr __mmask16 k_all = 0xFFFF;
inline vf vsqrt(vf a) { return _mm512_maskz_sqrt_ps(k_all, a); }
inline vf vand(vf a, vf b) {
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
inline vf vandnot(vf a, vf b) {  // b without a: (a and b) xor b
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(vand(a, b)), _mm512_castps_si512(b)));
}
inline vf vor(vf a, vf b) {
    return _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
inline vf vsel(vf m, vf a, vf b) { return _mm512_mask_blend_ps(mask_of(m), b, a); }
inline vf vlt(vf a, vf b) { return lanes_of(_mm512_cmp_ps_mask(a, b, _CMP_LT_OQ)); }
inline vf vgt(vf a, vf b) { return lanes_of(_mm512_cmp_ps_mask(a, b, _CMP_GT_OQ)); }
inline vf vnlt(vf a, vf b) { return lanes_of(_mm512_cmp_ps_mask(a, b, _CMP_NLT_UQ)); }
inline vf vngt(vf a, vf b) { return lanes_of(_mm512_cmp_ps_mask(a, b, _CMP_NGT_UQ)); }
inline vf vord(vf a, vf b) { return lanes_of(_mm512_cmp_ps_mask(a, b, _CMP_ORD_Q)); }
inline vf vmax_zero(vf a, vf zero) { return _mm512_maskz_max_ps(k_all, a, zero); }
inline vf vmin(vf a, vf b) { return _mm512_maskz_min_ps(k_all, a, b); }
inline int vmask(vf a) { return (int)mask_of(a); }
#include "game/chars/lin_chains_surface_wide.inc"
}  // namespace wide16
}  // namespace
#pragma GCC pop_options
#endif
#endif

namespace {

#ifdef LIN_CHAINS_AVX2
// Sixteen lanes when asked for, or by default in long stages: the widest registers slow the
// processor's other work for a while, which only a stage of many passes wins back.
inline bool use_sixteen_lanes(const lin_chains_surface_ctx_t* ctx) {
    return cpu_has_avx512() &&
           (g_lanes == 16 || (g_lanes == 0 && iteration_count(ctx->surface) > k_fold_short_stage));
}
#endif

// No contact yet for any vertex.
void clear_contacts(lin_chains_surface_ctx_t* ctx, int32_t vertex_count) {
    const size_t column = sizeof(float) * (size_t)vertex_count;
    memset(ctx->contact_best, 0, column);
    memset(ctx->contact_x, 0, column);
    memset(ctx->contact_y, 0, column);
    memset(ctx->contact_z, 0, column);
    memset(ctx->contact_flagged, 0, column);
}

// Every collider against every vertex, a register at a time; every contact is written afresh.
void collide_all_registers(lin_chains_surface_ctx_t* ctx, int32_t vertex_count) {
#ifdef LIN_CHAINS_AVX2
    if (use_sixteen_lanes(ctx)) return wide16::collide_registers(ctx, vertex_count);
    if (cpu_has_avx2() && (g_lanes == 0 || g_lanes == 8 || g_lanes == 16))
        return wide8::collide_registers(ctx, vertex_count);
#endif
#ifdef LIN_CHAINS_SSE
    if (g_lanes != 1) return wide4::collide_registers(ctx, vertex_count);
#endif
    ++g_lin_chains_surface_passes.all_colliders[3];
    clear_contacts(ctx, vertex_count);
    for (int32_t v = 0; v < vertex_count; ++v) collide_each(ctx, v);
}

// One collider against all vertices, in the widest lanes the processor has.
void collide_all(lin_chains_surface_ctx_t* ctx, const lin_chains_surface_collider_t& col, uint32_t bit,
                 int32_t vertex_count) {
#ifdef LIN_CHAINS_AVX2
    if (use_sixteen_lanes(ctx)) return wide16::collide_wide(ctx, col, bit, vertex_count);
    if (cpu_has_avx2() && (g_lanes == 0 || g_lanes == 8 || g_lanes == 16))
        return wide8::collide_wide(ctx, col, bit, vertex_count);
#endif
#ifdef LIN_CHAINS_SSE
    if (g_lanes != 1) return wide4::collide_wide(ctx, col, bit, vertex_count);
#endif
    ++g_lin_chains_surface_passes.one_collider[3];
    for (int32_t v = 0; v < vertex_count; ++v)
        if ((ctx->test_mask[v] & bit) && in_box(col, ctx->displaced[v])) collide_candidate(ctx, col, v);
}

}  // namespace

void lin_chains_surface_prepare_batch(lin_chains_surface_ctx_t* ctx, int32_t vertex_count, bool all) {
    const lin_chains_state_t* st = ctx->state;
    ctx->candidates_ready = 0;
    ctx->tested_mask = 0;
    ctx->lowest = INFINITY;
    for (int32_t v = 0; v < vertex_count; ++v) {
        bool moving = all || st->mobility[v] >= 1e-6f;
        ctx->moving[v] = moving;
        ctx->test_mask[v] = moving ? ctx->surface->vertices[v].collider_mask & ctx->present_mask : 0u;
        ctx->tested_mask |= ctx->test_mask[v];
        ctx->nx[v] = st->skinned_normals[v][0];
        ctx->ny[v] = st->skinned_normals[v][1];
        ctx->nz[v] = st->skinned_normals[v][2];
        const float height = dot(ctx->up, load3(st->skinned_surface[v]));
        if (height < ctx->lowest) ctx->lowest = height;
    }
}

void lin_chains_surface_list_candidates(lin_chains_surface_ctx_t* ctx, int32_t vertex_count) {
    const lin_chains_state_t* st = ctx->state;
    // Twice the displacement limit: the area pass may push a joint past it until the next limit.
    ctx->candidate_reach = 2.0f * ctx->surface->max_displacement * ctx->mover_weight + 1e-4f;
    const float r = ctx->candidate_reach;
    v3 lo[LIN_CHAINS_MAX_COLLIDERS], hi[LIN_CHAINS_MAX_COLLIDERS];
    for (int slot = 0; slot < LIN_CHAINS_MAX_COLLIDERS; ++slot) {
        ctx->candidate_count[slot] = 0;
        lo[slot] = ctx->colliders[slot].box_min - v3{r, r, r};
        hi[slot] = ctx->colliders[slot].box_max + v3{r, r, r};
    }
    // Vertex by vertex, so every list comes out in vertex order.
    for (int32_t v = 0; v < vertex_count; ++v) {
        const uint32_t mask = ctx->test_mask[v] & ctx->present_mask;
        if (mask == 0) continue;
        const v3 p = load3(st->skinned_surface[v]);
        for (uint32_t left = mask; left != 0; left &= left - 1) {
            const int slot = __builtin_ctz(left);
            if (p.x < lo[slot].x || p.y < lo[slot].y || p.z < lo[slot].z || p.x > hi[slot].x || p.y > hi[slot].y ||
                p.z > hi[slot].z)
                continue;
            ctx->candidates[slot][ctx->candidate_count[slot]++] = (uint16_t)v;
        }
    }
    ctx->candidates_ready = 1;
}

void lin_chains_collide_surface_batch(lin_chains_surface_ctx_t* ctx, int32_t vertex_count) {
    const uint32_t tested = ctx->tested_mask;
    // How far any vertex is displaced at most (NaN when some displacement is not finite).
    float longest = 0.0f;
    const v3* D = &ctx->D[0][0];
    for (int key = 0; key < k_joint_keys; ++key) {
        float l = length(D[key]);
        if (!(l <= longest)) longest = l;
    }
    const float reach = longest * ctx->mover_weight;
    // The candidate lists hold while no vertex is displaced further than they allow.
    const bool listed = ctx->candidates_ready && reach + 4e-6f <= ctx->candidate_reach;
    displaced_reset(ctx);
    // Without a short list to follow, the colliders are best taken together, vertex by vertex.
    bool any_list = false;
    for (uint32_t left = tested; left != 0; left &= left - 1)
        if (listed && ctx->candidate_count[__builtin_ctz(left)] * 2 < vertex_count) any_list = true;
    if (any_list) clear_contacts(ctx, vertex_count);
    else collide_all_registers(ctx, vertex_count);
    // Slot order per vertex is kept: the colliders go in ascending slots.
    for (uint32_t left = any_list ? tested : 0; left != 0; left &= left - 1) {
        const uint32_t slot = (uint32_t)__builtin_ctz(left);
        const uint32_t bit = 1u << slot;
        const lin_chains_surface_collider_t& col = ctx->colliders[slot];
        const near_test_t near = near_test(col);
        // Vertices in slot order, each collider in turn: the same order as one
        // vertex at a time, so the contacts come out the same.
        // A list as long as the vertices is better left to the wide scan below.
        if (listed && ctx->candidate_count[slot] * 2 < vertex_count) {
            const uint16_t* list = ctx->candidates[slot];
            for (int32_t i = 0; i < ctx->candidate_count[slot]; ++i)
                if (near_one(near, ctx, list[i])) collide_candidate(ctx, col, list[i]);
            continue;
        }
        collide_all(ctx, col, bit, vertex_count);
    }
    // No vertex can be displaced below the ground when the lowest skinned one stands clear of it.
    if (!ctx->ground || ctx->lowest - reach - 1e-4f > ctx->ground_offset) return;
    for (int32_t v = 0; v < vertex_count; ++v) {
        float depth;
        v3 push;
        if (!ctx->moving[v] || !ground_contact(ctx, ctx->displaced[v], ctx->contact_best[v],
                                               &depth, &push))
            continue;
        ctx->contact_best[v] = depth;
        ctx->contact_x[v] = push.x;
        ctx->contact_y[v] = push.y;
        ctx->contact_z[v] = push.z;
    }
}

bool lin_chains_solve_links(lin_chains_surface_ctx_t* ctx) {
    const lin_chains_state_t* st = ctx->state;
    const lin_chain_preset_t* preset = st->preset;
    const uint32_t links = preset->link_count < 64 ? preset->link_count : 64;
    const float allowed = fminf(ctx->surface->max_stretch, 0.5f);
    bool changed = false;
    for (int iteration = 0; iteration < 4; ++iteration) {
        for (uint32_t l = 0; l < links; ++l) {
            const lin_chain_link_t& link = preset->links[l];
            int32_t ia = link.chain_a;
            int32_t ib = link.chain_b;
            if (ia < 0 || ib < 0 || ia >= st->chain_count || ib >= st->chain_count) continue;
            float wa = ctx->weight[ia];
            float wb = ctx->weight[ib];
            if (!(wa + wb > 0.0f) || st->joint_count[ia] <= 1) continue;
            int count = st->joint_count[ia] < st->joint_count[ib] ? st->joint_count[ia] : st->joint_count[ib];
            for (int m = 1; m < count; ++m) {
                v3 d = ctx->D[ia][m] - ctx->D[ib][m];
                float dl = length(d);
                float u = allowed * length(joint_position(st->output[ia][m]) - joint_position(st->output[ib][m]));
                if (dl >= 1e-6f && dl > u) {
                    float k = (dl - u) / ((wa + wb) * dl);
                    ctx->D[ia][m] = ctx->D[ia][m] - d * (k * wa);
                    ctx->D[ib][m] = ctx->D[ib][m] + d * (k * wb);
                    changed = true;
                }
            }
        }
    }
    for (int c = 0; c < st->chain_count; ++c)
        if (st->joint_count[c] > 0 && limit_chain(ctx, c)) changed = true;
    return changed;
}

namespace {

// The triangle's unit normal (the mean of its corners' skinned normals); false when they cancel.
inline bool triangle_normal(const lin_chains_state_t* st, const uint16_t* idx, v3* N) {
    v3 ns = load3(st->skinned_normals[idx[0]]) + load3(st->skinned_normals[idx[1]]) +
            load3(st->skinned_normals[idx[2]]);
    float nl = length(ns);
    if (!(nl > 1e-9f)) return false;
    *N = ns * (1.0f / nl);
    return true;
}

// Adds a moving triangle's joints to its block's, each with the largest difference of its weights
// at corner 1 or 2 and at corner 0 (how much a change of that joint can stretch an edge). The
// scratch ctx->key_slot holds the slots of the block's joints, ctx->tri_key_slot those of the
// triangle's, and -1 for the others.
void add_block_spread(lin_chains_surface_ctx_t* ctx, int32_t block, const uint16_t* idx) {
    int32_t& count = ctx->block_key_count[block];
    if (count < 0) return;
    int32_t keys[k_triangle_joints];
    float w[k_triangle_joints][3];
    int n = 0;
    int8_t* local = ctx->tri_key_slot;
    for (int k = 0; k < 3; ++k) {
        const lin_chains_surface_mover_t& m = ctx->movers[idx[k]];
        for (int i = 0; i < m.count; ++i) {
            int slot = local[m.joint[i]];
            if (slot < 0) {
                slot = n++;
                local[m.joint[i]] = (int8_t)slot;
                keys[slot] = m.joint[i];
                w[slot][0] = w[slot][1] = w[slot][2] = 0.0f;
            }
            w[slot][k] += m.weight[i];
        }
    }
    for (int j = 0; j < n; ++j) local[keys[j]] = -1;
    for (int j = 0; j < n; ++j) {
        const float a = fabsf(w[j][1] - w[j][0]), b = fabsf(w[j][2] - w[j][0]);
        const float spread = a > b ? a : b;
        if (!(spread > 0.0f)) continue;  // moves every corner alike
        int32_t slot = ctx->key_slot[keys[j]];
        if (slot < 0) {
            if (count == k_fold_block_keys) {
                for (int32_t i = 0; i < count; ++i) ctx->key_slot[ctx->block_keys[block][i]] = -1;
                count = -1;  // too many joints: the block is measured every scan
                return;
            }
            slot = count++;
            ctx->key_slot[keys[j]] = (int8_t)slot;
            ctx->block_keys[block][slot] = (uint16_t)keys[j];
            ctx->block_spread[block][slot] = 0.0f;
        }
        if (spread > ctx->block_spread[block][slot]) ctx->block_spread[block][slot] = spread;
    }
}

// Lists a block's joints and their spreads from its triangles, leaving the scratch slots clear.
void list_block(lin_chains_surface_ctx_t* ctx, int32_t block) {
    ctx->block_key_count[block] = 0;
    const int32_t end = (block + 1) * k_fold_block < ctx->moving_tri_count ? (block + 1) * k_fold_block
                                                                           : ctx->moving_tri_count;
    for (int32_t i = block * k_fold_block; i < end; ++i)
        add_block_spread(ctx, block, ctx->surface->triangles + 3 * ctx->moving_tris[i]);
    for (int32_t i = 0; i < ctx->block_key_count[block]; ++i) ctx->key_slot[ctx->block_keys[block][i]] = -1;
    ctx->block_listed[block] = 1;
}

// The normals and floors of every triangle for the stage.
void prepare_triangles(lin_chains_surface_ctx_t* ctx) {
    const lin_chains_state_t* st = ctx->state;
    const lin_chain_surface_t* s = ctx->surface;
    ctx->moving_tri_count = 0;
    ctx->degenerate_tris = ctx->fixed_folded_tris = 0;
    // Every block of moving triangles is measured at the next scan; the chains that move its corners.
    memset(ctx->block_measured, 0, sizeof(ctx->block_measured));
    memset(ctx->block_listed, 0, sizeof(ctx->block_listed));
    memset(ctx->tri_key_slot, -1, sizeof(ctx->tri_key_slot));
    for (uint32_t tri = 0; tri < s->triangle_count; ++tri) {
        const uint16_t* idx = s->triangles + 3 * tri;
        const bool valid = triangle_normal(st, idx, &ctx->tri_normal[tri]);
        ctx->tri_floor[tri] = 0.01f * st->triangle_rest[tri];
        bool degenerate = !valid;
        float skinned = 0.0f;
        if (valid) {
            v3 q[3];
            for (int k = 0; k < 3; ++k) q[k] = load3(st->skinned_surface[idx[k]]);
            skinned = dot(cross(q[1] - q[0], q[2] - q[0]), ctx->tri_normal[tri]);
            degenerate = !isfinite(skinned) || skinned <= 1e-9f;
        }
        ctx->tri_degenerate[tri] = degenerate;
        ctx->degenerate_tris += degenerate;
        // Without movers a corner stays where it was skinned, and a triangle of such corners gives
        // the area pass no joint to move.
        const bool moves = ctx->movers[idx[0]].count + ctx->movers[idx[1]].count + ctx->movers[idx[2]].count > 0;
        if (valid && moves)
            ctx->moving_tris[ctx->moving_tri_count++] = (uint16_t)tri;
        else if (!degenerate && skinned < ctx->tri_floor[tri])
            ++ctx->fixed_folded_tris;
    }
    ctx->fold_scans = 0;
    ctx->triangles_prepared = 1;
}

// The area value of a moving triangle at the cached corners, as the careful loop takes it, and,
// where asked for, the squared lengths of its edges from corner 0.
template <bool k_lengths>
inline float cached_area(const lin_chains_surface_ctx_t* ctx, uint32_t tri, float* l1, float* l2) {
    const uint16_t* idx = ctx->surface->triangles + 3 * tri;
#ifdef LIN_CHAINS_SSE
    // A corner in one register (its fourth float is the next one's, unused); the cross and dot
    // products lane by lane in the scalar order.
    const float* P = &ctx->displaced[0].x;
    const __m128 p0 = _mm_loadu_ps(P + 3 * idx[0]);
    const __m128 e1 = _mm_sub_ps(_mm_loadu_ps(P + 3 * idx[1]), p0);
    const __m128 e2 = _mm_sub_ps(_mm_loadu_ps(P + 3 * idx[2]), p0);
    const __m128 c = _mm_sub_ps(
        _mm_mul_ps(_mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 1, 0, 2))),
        _mm_mul_ps(_mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 1, 0, 2)), _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 0, 2, 1))));
    const auto sum3 = [](__m128 m) {
        return (_mm_cvtss_f32(m) + _mm_cvtss_f32(_mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1)))) +
               _mm_cvtss_f32(_mm_movehl_ps(m, m));
    };
    if (k_lengths) {
        *l1 = sum3(_mm_mul_ps(e1, e1));
        *l2 = sum3(_mm_mul_ps(e2, e2));
    }
    return sum3(_mm_mul_ps(c, _mm_loadu_ps(&ctx->tri_normal[tri].x)));
#else
    const v3* P = ctx->displaced;
    const v3 e1 = P[idx[1]] - P[idx[0]], e2 = P[idx[2]] - P[idx[0]];
    if (k_lengths) {
        *l1 = dot(e1, e1);
        *l2 = dot(e2, e2);
    }
    return dot(cross(e1, e2), ctx->tri_normal[tri]);
#endif
}

// How far the edges of a triangle from corner 0 may each change before its area value can reach
// the floor, squared and over 0.79^2: changes no longer than d move the value by at most
// d (|e1| + |e2|) + d^2, and with L^2 = 2 (|e1|^2 + |e2|^2), which is at least (|e1| + |e2|)^2,
// d = 0.79 m / L moves it by less than m (the value is at most L^2 / 4). The margins cover the
// rounding of the value now and then. 0 when it is at its floor already.
inline float fold_reach2(float value, float floor, float l1, float l2) {
    const float L2 = 2.0f * (l1 + l2);
    const float m = value - floor - 1e-5f * L2;
    if (!(m > 0.0f)) return 0.0f;
#ifdef LIN_CHAINS_SSE
    // The quick reciprocal is within 1.5 * 2^-12 of 1 / L^2: scaled down, it stays below it.
    const float q = m * m * (0.999f * _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(L2))));
#else
    const float q = m * m / L2;
#endif
    return q < INFINITY ? q : 0.0f;
}

// How far the edges of a block's triangles from their corner 0 can have changed since the block was
// measured: each joint's change times the largest difference of its weights at two corners of one
// triangle, and the rounding of the positions then and now. A rigid shift of every corner changes
// no edge, so a block whose joints move together stays measured.
float block_drift(const lin_chains_surface_ctx_t* ctx, int32_t block, float size) {
    if (!ctx->block_measured[block] || ctx->block_key_count[block] < 0) return INFINITY;
    const v3* D = &ctx->D[0][0];
    const v3* B = ctx->block_base[block];
    float drift = 0.0f;
    for (int32_t i = 0; i < ctx->block_key_count[block]; ++i) {
        const v3 d = D[ctx->block_keys[block][i]] - B[i];
        drift += ctx->block_spread[block][i] * sqrtf(dot(d, d));
    }
    drift = 1.001f * drift + 8e-6f * (size + ctx->block_base_size[block]);
    return drift < INFINITY ? drift : INFINITY;
}

// The position, in the moving triangles, of the first whose area value is under its floor, or their
// count. Triangles seldom fold, so a pass measures only the blocks of triangles whose joints have
// moved far enough since the block was last measured that one of them might reach its floor.
int32_t first_fold(lin_chains_surface_ctx_t* ctx) {
    const int32_t count = ctx->moving_tri_count;
    // Listing a block's joints costs as much as measuring it many times: stages of few iterations
    // scan straight through, and long ones list and measure the blocks from a later scan on.
    if (iteration_count(ctx->surface) <= k_fold_short_stage || ++ctx->fold_scans < k_fold_listing_scan) {
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t tri = ctx->moving_tris[i];
            if (ctx->tri_floor[tri] - cached_area<false>(ctx, tri, nullptr, nullptr) > 0.0f) return i;
        }
        return count;
    }
    if (ctx->fold_scans == k_fold_listing_scan) {
        const lin_chains_state_t* st = ctx->state;
        float extent = 0.0f;
        for (int32_t v = 0; v < st->surface_vertex_count; ++v)
            for (int k = 0; k < 3; ++k) {
                const float c = fabsf(st->skinned_surface[v][k]);
                if (c > extent) extent = c;
            }
        ctx->skinned_extent = extent;
    }
    float longest = 0.0f;
    for (int key = 0; key < k_joint_keys; ++key) {
        const v3 d = (&ctx->D[0][0])[key];
        const float l = dot(d, d);
        if (!(l <= longest)) longest = l;
    }
    float size = ctx->skinned_extent + sqrtf(longest) * ctx->mover_weight;
    if (!(size < INFINITY)) size = INFINITY;
    int32_t first = count;
    for (int32_t block = 0; block * k_fold_block < count; ++block) {
        if (block_drift(ctx, block, size) < ctx->block_reach[block]) continue;
        // The whole block is measured afresh, so its reach holds from these displacements on.
        const int32_t end = (block + 1) * k_fold_block < count ? (block + 1) * k_fold_block : count;
        float reach = INFINITY;
        for (int32_t i = block * k_fold_block; i < end; ++i) {
            const uint32_t tri = ctx->moving_tris[i];
            float l1, l2;
            const float value = cached_area<true>(ctx, tri, &l1, &l2);
            const float r = fold_reach2(value, ctx->tri_floor[tri], l1, l2);
            if (r < reach) reach = r;
            if (first == count && ctx->tri_floor[tri] - value > 0.0f) first = i;
        }
        if (!ctx->block_listed[block]) list_block(ctx, block);
        for (int32_t i = 0; i < ctx->block_key_count[block]; ++i)
            ctx->block_base[block][i] = (&ctx->D[0][0])[ctx->block_keys[block][i]];
        ctx->block_base_size[block] = size;
        ctx->block_reach[block] = 0.79f * sqrtf(reach);
        ctx->block_measured[block] = 1;
        if (first < count) break;
    }
    return first;
}

// The area value of a triangle under its floor (positive when it folds too
// far), with its corners where the displacements put them now.
inline float area_deficit(lin_chains_surface_ctx_t* ctx, uint32_t tri, const uint16_t* idx, v3* p) {
    for (int k = 0; k < 3; ++k) p[k] = displaced_at(ctx, idx[k]);
    return ctx->tri_floor[tri] - dot(cross(p[1] - p[0], p[2] - p[0]), ctx->tri_normal[tri]);
}

}  // namespace

bool lin_chains_solve_surface(lin_chains_surface_ctx_t* ctx) {
    const lin_chain_surface_t* s = ctx->surface;
    bool changed = false;
    displaced_reset(ctx);
    if (!ctx->triangles_prepared) prepare_triangles(ctx);
    for (int32_t i = g_batched ? first_fold(ctx) : 0; i < ctx->moving_tri_count; ++i) {
        const uint32_t tri = ctx->moving_tris[i];
        const uint16_t* idx = s->triangles + 3 * tri;
        v3 p[3];
        const float deficit = area_deficit(ctx, tri, idx, p);
        const v3 N = ctx->tri_normal[tri];
        if (!(deficit > 0.0f)) continue;
        // Gradient of the area value at each corner: N crossed with the opposite edge.
        v3 g[3] = {cross(N, p[2] - p[1]), cross(N, p[0] - p[2]), cross(N, p[1] - p[0])};
        int32_t joints[k_triangle_joints];
        v3 G[k_triangle_joints];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const lin_chains_surface_mover_t& m = ctx->movers[idx[k]];
            for (int i = 0; i < m.count; ++i) {
                int32_t key = m.joint[i];
                if (!(ctx->weight[key / LIN_CHAINS_MAX_JOINTS] > 0.0f)) continue;
                int slot = 0;
                while (slot < count && joints[slot] != key) ++slot;
                if (slot == count) {
                    joints[count] = key;
                    G[count++] = {0.0f, 0.0f, 0.0f};
                }
                G[slot] = G[slot] + g[k] * m.weight[i];
            }
        }
        float S = 0.0f;
        for (int i = 0; i < count; ++i) S += dot(G[i], G[i]) * ctx->weight[joints[i] / LIN_CHAINS_MAX_JOINTS];
        if (!(S >= 1e-12f)) continue;
        v3* D = &ctx->D[0][0];
        for (int i = 0; i < count; ++i) {
            D[joints[i]] = D[joints[i]] + G[i] * (ctx->weight[joints[i] / LIN_CHAINS_MAX_JOINTS] * deficit / S);
            displaced_moved(ctx, joints[i]);
        }
        changed = true;
    }
    return changed;
}

int32_t lin_chains_count_inverted(lin_chains_surface_ctx_t* ctx, bool* degenerate) {
    const lin_chain_surface_t* s = ctx->surface;
    displaced_reset(ctx);
    if (!ctx->triangles_prepared) prepare_triangles(ctx);
    int32_t count = ctx->degenerate_tris + ctx->fixed_folded_tris;
    for (int32_t i = 0; i < ctx->moving_tri_count; ++i) {
        const uint32_t tri = ctx->moving_tris[i];
        if (ctx->tri_degenerate[tri]) continue;  // counted above
        const uint16_t* idx = s->triangles + 3 * tri;
        v3 q[3];
        for (int k = 0; k < 3; ++k) q[k] = displaced_at(ctx, idx[k]);
        float displaced = dot(cross(q[1] - q[0], q[2] - q[0]), ctx->tri_normal[tri]);
        if (!isfinite(displaced) || displaced < ctx->tri_floor[tri]) ++count;
    }
    *degenerate = ctx->degenerate_tris > 0;
    return count;
}

int32_t lin_chains_surface_unfold(lin_chains_surface_ctx_t* ctx, int32_t* halvings) {
    const lin_chains_state_t* st = ctx->state;
    bool degenerate = false;
    int32_t count = lin_chains_count_inverted(ctx, &degenerate);
    int32_t halved = 0;
    // Degenerate triangles do not improve by halving, so they stop it.
    while (!degenerate && count > 0 && halved < k_max_halvings) {
        for (int c = 0; c < st->chain_count; ++c)
            for (int j = 0; j < st->joint_count[c]; ++j) ctx->D[c][j] = ctx->D[c][j] * 0.5f;
        ++halved;
        count = lin_chains_count_inverted(ctx, &degenerate);
    }
    if (halvings) *halvings = halved;
    return count;
}

namespace {

// Each group's mover shares by the group's joints (0 where a vertex has none or does not move), and
// how many groups from the first can take their pushes four at a time (returned).
int32_t list_group_shares(lin_chains_surface_ctx_t* ctx) {
    const lin_chains_state_t* st = ctx->state;
    int32_t run = 0;
    while (4 * run + 4 <= st->surface_vertex_count && ctx->group_key_count[run] >= 0) ++run;
    ctx->group_run = run;
    for (int32_t g = 0; g < run; ++g) {
        const int32_t n = ctx->group_key_count[g];
        for (int32_t j = 0; j < n; ++j)
            for (int lane = 0; lane < 4; ++lane) ctx->group_shares[g][j][lane] = 0.0f;
        for (int lane = 0; lane < 4; ++lane) {
            const int32_t v = 4 * g + lane;
            if (!(st->mobility[v] >= 1e-6f)) continue;
            for (int i = 0; i < ctx->movers[v].count; ++i)
                ctx->group_shares[g][ctx->group_slots[g][lane][i]][lane] = ctx->mover_share[v][i];
        }
    }
    return run;
}

#ifdef LIN_CHAINS_SSE
// The pushes of the leading groups of four vertices added to their joints' sums and counts (the
// vertices in contact with a positive share), each sum taking its vertices in order as one vertex
// at a time would; and the deepest contact of those vertices.
void push_groups(const lin_chains_surface_ctx_t* ctx, v3* sums, int32_t* counts, float* deepest) {
    const __m128 contact = _mm_set1_ps(k_contact_depth), zero = _mm_setzero_ps();
    __m128 deep = _mm_set1_ps(*deepest);
    for (int32_t g = 0; g < ctx->group_run; ++g) {
        const int32_t v = 4 * g;
        const __m128 depth = _mm_loadu_ps(ctx->contact_best + v);
        deep = _mm_max_ps(depth, deep);  // a NaN depth keeps the deepest so far
        const __m128 hit = _mm_cmpge_ps(depth, contact);
        if (_mm_movemask_ps(hit) == 0) continue;
        const __m128 x = _mm_loadu_ps(ctx->contact_x + v), y = _mm_loadu_ps(ctx->contact_y + v),
                     z = _mm_loadu_ps(ctx->contact_z + v);
        for (int32_t j = 0; j < ctx->group_key_count[g]; ++j) {
            const __m128 share = _mm_loadu_ps(ctx->group_shares[g][j]);
            const int take = _mm_movemask_ps(_mm_and_ps(hit, _mm_cmpgt_ps(share, zero)));
            if (take == 0) continue;
            alignas(16) float px[4], py[4], pz[4];
            _mm_store_ps(px, _mm_mul_ps(x, share));
            _mm_store_ps(py, _mm_mul_ps(y, share));
            _mm_store_ps(pz, _mm_mul_ps(z, share));
            const int32_t key = ctx->group_keys[g][j];
            v3 sum = sums[key];
            int32_t count = counts[key];
            for (int lane = 0; lane < 4; ++lane) {
                if (!(take & (1 << lane))) continue;
                sum = sum + v3{px[lane], py[lane], pz[lane]};
                ++count;
            }
            sums[key] = sum;
            counts[key] = count;
        }
    }
    alignas(16) float d[4];
    _mm_store_ps(d, deep);
    for (float f : d)
        if (f > *deepest) *deepest = f;
}
#endif

}  // namespace

// ---- the per-step stage ------------------------------------------------------------

void lin_chains_surface_stage(lin_chains_state_t* st, const float* matrices, int32_t joint_count, float dt,
                              const float* root_frame, const float* root_translation, const float* collider_ends,
                              const lin_chains_group_weights* weights) {
    (void)joint_count;  // the step has checked every joint the surface reads
    st->surface_invalid = 0;
    st->surface_vertices = 0;
    st->surface_deep_vertices = 0;
    st->surface_limited_joints = 0;
    st->surface_deepest = 0.0f;
    st->surface_longest = 0.0f;
    st->surface_stretch = 0.0f;
    const lin_chain_surface_t* s = st->preset->surface;
    if (st->surface_vertex_count <= 0 || !s) return;
    const int32_t vertex_count = st->surface_vertex_count;

    lin_chains_surface_ctx_t ctx;
    lin_chains_surface_context(&ctx, st, root_frame, root_translation, collider_ends, weights);
    const float decay = expf(-fmaxf(dt, 0.0f) * s->decay_rate);

    // Kept displacements, carried by each chain's parent since the last step.
    m3 parent[LIN_CHAINS_MAX_CHAINS];
    for (int c = 0; c < st->chain_count; ++c) {
        int n = st->joint_count[c];
        if (n <= 0) continue;
        parent[c] = joint_frame(matrices + 12 * st->parent_joint[c]);
        if (ctx.weight[c] > 0.0f)
            for (int j = 1; j < n; ++j) ctx.D[c][j] = mul(parent[c], load3(st->joint_accumulators[c][j])) * decay;
        limit_chain(&ctx, c);
    }

    // Skinning with the simulated joints.
    for (int32_t v = 0; v < vertex_count; ++v) {
        const lin_chain_surface_vertex_t& vtx = s->vertices[v];
        v3 P = {0.0f, 0.0f, 0.0f}, T = {0.0f, 0.0f, 0.0f}, B = {0.0f, 0.0f, 0.0f};
        float mobility = 0.0f;
        for (int i = 0; i < LIN_CHAINS_MAX_INFLUENCES; ++i) {
            float w = vtx.weights[i];
            int32_t joint = st->influence_joint[v][i];
            if (joint < 0 || w == 0.0f) continue;
            int32_t c = st->influence_chain[v][i];
            int32_t slot = st->influence_slot[v][i];
            const float* m = c >= 0 ? st->output[c][slot] : matrices + 12 * joint;
            P = P + map_point(m, load3(st->influence_point[v][i])) * w;
            T = T + map_direction(m, load3(st->influence_tangent[v][i])) * w;
            B = B + map_direction(m, load3(st->influence_bitangent[v][i])) * w;
            if (c >= 0 && slot >= 1) mobility += w * w * ctx.weight[c];
        }
        v3 normal = cross(T, B);
        float nl = length(normal);
        if (nl > 1e-9f) normal = normal * (1.0f / nl);
        store3(st->skinned_surface[v], P);
        store3(st->skinned_normals[v], normal);
        st->mobility[v] = mobility;
    }

    // The vertices the joints can move, in order: the only ones the solve pushes with.
    uint16_t movable[LIN_CHAINS_MAX_SURFACE_VERTICES];
    int32_t movable_count = 0;
    for (int32_t v = 0; v < vertex_count; ++v) {
        if (!(st->mobility[v] >= 1e-6f)) continue;
        movable[movable_count++] = (uint16_t)v;
        const lin_chains_surface_mover_t& m = ctx.movers[v];
        for (int i = 0; i < m.count; ++i)
            ctx.mover_share[v][i] = m.weight[i] * ctx.weight[m.joint[i] / LIN_CHAINS_MAX_JOINTS] / st->mobility[v];
    }
    lin_chains_surface_prepare_batch(&ctx, vertex_count, false);
    lin_chains_surface_list_candidates(&ctx, vertex_count);
    ctx.triangles_prepared = 0;  // the surface was skinned afresh
    ctx.displaced_ready = 0;
    ctx.groups_ready = 0;
    ctx.displace_passes = 0;
    ctx.group_run = 0;
    int32_t movable_after_groups = 0;  // the first movable vertex past the groups, once listed

    // Solve: push the carrying joints by the average push of their vertices.
    const int32_t iterations = iteration_count(s);
    for (int32_t iteration = 0; iteration < iterations; ++iteration) {
        v3 sums[LIN_CHAINS_MAX_CHAINS * LIN_CHAINS_MAX_JOINTS];
        int32_t counts[LIN_CHAINS_MAX_CHAINS * LIN_CHAINS_MAX_JOINTS];
        memset(sums, 0, sizeof(sums));
        memset(counts, 0, sizeof(counts));
        float deepest = 0.0f;
        int32_t k = 0;
        if (g_batched) {
            lin_chains_collide_surface_batch(&ctx, vertex_count);
#ifdef LIN_CHAINS_SSE
            // Four vertices at a time once the displacement has listed the groups, then the rest
            // one at a time as below.
            if (ctx.groups_ready && ctx.group_run == 0 && list_group_shares(&ctx) > 0)
                while (movable_after_groups < movable_count && movable[movable_after_groups] < 4 * ctx.group_run)
                    ++movable_after_groups;
            if (ctx.group_run > 0) push_groups(&ctx, sums, counts, &deepest);
            k = movable_after_groups;
#endif
        }
        for (; k < movable_count; ++k) {
            const int32_t v = movable[k];
            v3 push;
            float depth;
            if (g_batched) {
                depth = ctx.contact_best[v];
                push = {ctx.contact_x[v], ctx.contact_y[v], ctx.contact_z[v]};
            } else {
                v3 p = lin_chains_surface_displace(&ctx, v, load3(st->skinned_surface[v]));
                depth = lin_chains_collide_surface_vertex(&ctx, v, p, load3(st->skinned_normals[v]), &push);
            }
            if (depth > deepest) deepest = depth;
            if (!(depth >= k_contact_depth)) continue;
            const lin_chains_surface_mover_t& m = ctx.movers[v];
            for (int i = 0; i < m.count; ++i) {
                int32_t joint = m.joint[i];
                float share = ctx.mover_share[v][i];
                if (!(share > 0.0f)) continue;
                sums[joint] = sums[joint] + push * share;
                counts[joint] += 1;
            }
        }
        for (int c = 0; c < st->chain_count; ++c) {
            int n = st->joint_count[c];
            if (n <= 0) continue;
            if (n > 1 && ctx.weight[c] > 0.0f)
                for (int j = 1; j < n; ++j)
                    if (counts[c * LIN_CHAINS_MAX_JOINTS + j] > 0)
                        ctx.D[c][j] = ctx.D[c][j] + sums[c * LIN_CHAINS_MAX_JOINTS + j] *
                                                        (1.0f / (float)counts[c * LIN_CHAINS_MAX_JOINTS + j]);
            limit_chain(&ctx, c);
        }
        lin_chains_solve_links(&ctx);
        lin_chains_solve_surface(&ctx);
        if (deepest < k_contact_depth) break;
    }

    // Settle: let the area and link constraints agree.
    for (int pass = 0; pass < k_settle_passes; ++pass) {
        bool surface_changed = lin_chains_solve_surface(&ctx);
        bool links_changed = lin_chains_solve_links(&ctx);
        if (!surface_changed && !links_changed) break;
    }

    st->surface_invalid = lin_chains_surface_unfold(&ctx, nullptr);
    st->surface_vertices = vertex_count;

    // Statistics, and the displacements go into the output joints.
    if (g_batched) {
        lin_chains_surface_prepare_batch(&ctx, vertex_count, true);
        lin_chains_collide_surface_batch(&ctx, vertex_count);
    }
    for (int32_t v = 0; v < vertex_count; ++v) {
        float depth;
        if (g_batched) {
            depth = ctx.contact_best[v];
        } else {
            v3 p = lin_chains_surface_displace(&ctx, v, load3(st->skinned_surface[v]));
            v3 push;
            depth = lin_chains_collide_surface_vertex(&ctx, v, p, load3(st->skinned_normals[v]), &push);
        }
        if (depth > st->surface_deepest) st->surface_deepest = depth;
        if (depth > k_deep_depth) ++st->surface_deep_vertices;
    }
    for (int c = 0; c < st->chain_count; ++c) {
        int n = st->joint_count[c];
        if (n <= 0) continue;
        for (int j = 0; j < n; ++j) {
            v3 d = ctx.D[c][j];
            float l = length(d);
            if (l > st->surface_longest) st->surface_longest = l;
            if (l >= 0.999f * s->max_displacement) ++st->surface_limited_joints;
            if (j >= 1) {
                float stretch = length(d - ctx.D[c][j - 1]) / st->rest_lengths[c][j - 1];
                if (stretch > st->surface_stretch) st->surface_stretch = stretch;
            }
            float* out = st->output[c][j];
            out[3] += d.x;
            out[7] += d.y;
            out[11] += d.z;
            store3(st->joint_accumulators[c][j], mul_transposed(parent[c], d));
        }
    }

    // Feedback: hand a share of the displacement to the chain dynamics, where
    // the springs and colliders carry it from now on.
    const float feedback = s->feedback;
    if (feedback > 0.0f) {
        for (int c = 0; c < st->chain_count; ++c) {
            int n = st->joint_count[c];
            float wc = ctx.weight[c];
            if (n <= 0 || !(wc >= 0.0001f)) continue;
            for (int j = 0; j < n; ++j) {
                // Dynamics entry j is the end of segment j: joint j+1, or the tip.
                v3 G = mul(ctx.root, j + 1 < n ? ctx.D[c][j + 1] : ctx.D[c][j]) * (feedback / wc);
                store3(st->offset[c][j], load3(st->offset[c][j]) + G);
                store3(st->prev_offset[c][j], load3(st->prev_offset[c][j]) + G);
                float g2 = dot(G, G);
                v3 vel = load3(st->velocity[c][j]);
                float vg = dot(vel, G);
                if (g2 > 1e-12f && vg < 0.0f) store3(st->velocity[c][j], vel + G * (-vg / g2));
                store3(st->joint_accumulators[c][j], load3(st->joint_accumulators[c][j]) * (1.0f - feedback));
            }
        }
    }

    for (int32_t v = 0; v < vertex_count; ++v) {
        store3(st->displaced_surface[v], lin_chains_surface_displace(&ctx, v, load3(st->skinned_surface[v])));
        memcpy(st->surface_normals[v], st->skinned_normals[v], sizeof(st->surface_normals[v]));
    }
    for (int i = 0; i < ctx.collider_count; ++i) {
        if (!ctx.colliders[i].present) continue;
        memcpy(st->prev_surface_collider_ends[i], collider_ends + 6 * i, sizeof(st->prev_surface_collider_ends[i]));
    }
    st->surface_counter = 1;
}
