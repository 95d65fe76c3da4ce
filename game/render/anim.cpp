/*
 * Keeps the tables of animated models and clips and turns playback state into joint matrices ready
 * for skinning. Registration requests the assets and returns an id starting at 1; the other calls
 * cope with assets that are still loading by returning null, zero or false. A player advances clip
 * times and fade weights, its layers go into a pose request, and the composer samples, blends,
 * adjusts and outputs matrices that are then uploaded as a palette. Composition works in static
 * scratch arrays shared by all models, so calls must not overlap.
 */
#include "game/render/anim.h"

#include <cmath>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/anim_pose.h"
#include "engine/gfx/skin.h"
#include "engine/resource/resource.h"
#include "game/render/render.h"

// Row 0 is never handed out, so an id of 0 can mean none. The highest id equals the maximum count,
// which is why the tables need one row more than that.
anim_model_t g_anim_models[ANIM_MODEL_ROWS];
uint32_t g_anim_clips[ANIM_CLIP_ROWS];
anim_root_motion_t g_anim_root_motion[ANIM_CLIP_ROWS];

// The next free id, and also the bound that the lookups compare against to reject ids not yet
// registered.
static uint16_t s_model_next = 1;
static uint16_t s_clip_next = 1;

// Whether a model's binding fits its skeleton, checked once per pair of live assets so a
// refused pair logs one line, not one per frame.
struct model_fit_t {
    // The handles the verdict was reached with; a different handle for either asset means the
    // verdict must be worked out again.
    uint32_t skeleton_handle, binding_handle;
    uint8_t fits;
};
static model_fit_t s_fit[ANIM_MODEL_ROWS];

// One pose per layer, because the blend reads them together. s_pose and s_model hold the blended
// local and model-space pose while anim_compose_pose refines it.
static ov_anim_trs_t s_layer_pose[ANIM_MAX_LAYERS][ANIM_MAX_JOINTS];
static ov_anim_trs_t s_pose[ANIM_MAX_JOINTS];
static ov_anim_mat3x4_t s_model[ANIM_MAX_JOINTS];
static ov_anim_trs_t s_root_a[ANIM_MAX_JOINTS], s_root_b[ANIM_MAX_JOINTS];

static uint32_t request_of(const char* name, uint8_t type) { return ov_res_request(ov_hash64(name), type); }

// Requests the skeleton, binding, meshes and textures by name hash without waiting for them;
// anim_model_ready tells when the skeleton and binding can be used.
uint16_t anim_model_register(const anim_model_desc_t* desc) {
    OV_CHECK(desc && desc->skeleton && desc->binding, "anim_model_register: null description");
    OV_CHECK(s_model_next <= ANIM_MAX_MODELS, "anim_model_register: all %u models are registered", ANIM_MAX_MODELS);
    OV_CHECK(desc->part_count >= 1 && desc->part_count <= ANIM_MODEL_PARTS, "anim_model_register: %u parts",
             desc->part_count);
    anim_model_t* m = &g_anim_models[s_model_next];
    memset(m, 0, sizeof *m);
    m->skeleton = request_of(desc->skeleton, ANIM_ASSET_SKELETON);
    m->binding = request_of(desc->binding, ANIM_ASSET_SKIN);
    for (uint32_t i = 0; i < desc->part_count; i++) {
        const anim_model_part_desc_t* pd = &desc->parts[i];
        OV_CHECK(pd->mesh, "anim_model_register: part %u has no mesh", i);
        anim_model_part_t* p = &m->parts[i];
        p->mesh = request_of(pd->mesh, ANIM_ASSET_MESH);
        p->albedo = pd->albedo ? request_of(pd->albedo, ANIM_ASSET_TEXTURE) : 0;
        memcpy(p->tint, pd->tint, sizeof p->tint);
        // Cleared first so that surface settings the description doesn't carry stay at zero.
        render_surface_params_t sp = {};
        memcpy(sp.tint, pd->tint, sizeof sp.tint);
        sp.kind = pd->surface_kind;
        sp.value = pd->surface_value;
        p->material = render_skinned_material(p->albedo, &sp);
    }
    m->part_count = desc->part_count;
    // Drops any verdict left in this row, so the new model is judged on its own assets.
    s_fit[s_model_next] = {};
    return s_model_next++;
}

uint16_t anim_clip_register(const char* name) {
    OV_CHECK(name, "anim_clip_register: null name");
    OV_CHECK(s_clip_next <= ANIM_MAX_CLIPS, "anim_clip_register: all %u clips are registered", ANIM_MAX_CLIPS);
    g_anim_clips[s_clip_next] = request_of(name, ANIM_ASSET_CLIP);
    // Marks the travel as not yet computed; it is worked out on first use, as the clip is merely
    // requested here.
    g_anim_root_motion[s_clip_next] = {};
    return s_clip_next++;
}

// Invalidates earlier ids: registration starts again at 1, so an old id would soon name a
// different model or clip.
void anim_tables_reset(void) {
    memset(g_anim_models, 0, sizeof g_anim_models);
    memset(g_anim_clips, 0, sizeof g_anim_clips);
    memset(g_anim_root_motion, 0, sizeof g_anim_root_motion);
    memset(s_fit, 0, sizeof s_fit);
    s_model_next = s_clip_next = 1;
}

uint16_t anim_model_count(void) { return (uint16_t)(s_model_next - 1); }
uint16_t anim_clip_count(void) { return (uint16_t)(s_clip_next - 1); }

// Returns null for id 0, an unregistered id or a clip that is still loading, and callers here
// treat all three as nothing to play.
const ov_anim_clip_t* anim_clip_view(uint16_t clip) {
    if (clip == 0 || clip >= s_clip_next || !ov_res_is_ready(g_anim_clips[clip])) return nullptr;
    return ov_anim_clip(g_anim_clips[clip]);
}

float anim_clip_length(uint16_t clip) {
    const ov_anim_clip_t* c = anim_clip_view(clip);
    return c ? (float)c->duration : 0.0f;
}

// Both assets must be ready before this is called, as they are looked up and compared here. The
// result is kept until either handle changes.
static bool model_assets_fit(uint16_t model) {
    const anim_model_t* m = &g_anim_models[model];
    uint32_t hs = ov_res_handle(m->skeleton), hb = ov_res_handle(m->binding);
    model_fit_t* f = &s_fit[model];
    if (f->skeleton_handle != hs || f->binding_handle != hb) {
        f->skeleton_handle = hs;
        f->binding_handle = hb;
        f->fits = ov_anim_skin_fits_skeleton(ov_anim_skin(m->binding), ov_anim_skeleton(m->skeleton));
    }
    return f->fits != 0;
}

bool anim_model_ready(uint16_t model) {
    if (model == 0 || model >= s_model_next) return false;
    const anim_model_t* m = &g_anim_models[model];
    if (!ov_res_is_ready(m->skeleton) || !ov_res_is_ready(m->binding)) return false;
    return model_assets_fit(model);
}

const ov_anim_skeleton_t* anim_model_skeleton(uint16_t model) {
    return anim_model_ready(model) ? ov_anim_skeleton(g_anim_models[model].skeleton) : nullptr;
}

// anim_compose_pose depends on this: it copies as many rest joints from the clip as the skeleton
// has and samples into an array of that length.
bool anim_clip_fits(const ov_anim_clip_t* clip, const ov_anim_skeleton_t* skeleton) {
    return clip && skeleton && clip->skeleton_id == skeleton->skeleton_id && clip->joint_count == skeleton->joint_count &&
           clip->frame_count > 0;
}

static double clamp_time(double t, double duration) {
    // Written as a negated test so that a NaN time also becomes 0.
    if (!(t > 0.0)) return 0.0;
    return t > duration ? duration : t;
}

// Measures how far a clip carries its root joint from first to last moment, in the space of that
// joint's parent. The root is taken to be the lowest-numbered joint with a translation track.
// Clips without one get root joint 0xFFFF, which callers read as no travel.
void anim_compute_root_motion(const ov_anim_clip_t* clip, anim_root_motion_t* out) {
    *out = {};
    // Set before the early returns, so a clip without travel is not examined again at each call.
    out->computed = 1;
    out->root_joint = 0xFFFF;
    if (!clip || clip->translation_count == 0 || clip->joint_count > ANIM_MAX_JOINTS || clip->frame_count == 0) return;
    uint16_t root = 0xFFFF;
    for (uint32_t k = 0; k < clip->translation_count; k++)
        if (clip->translation_joints[k] < root) root = clip->translation_joints[k];
    if (root >= clip->joint_count) return;
    out->root_joint = root;
    // Both poses start from the clip's rest values, which fill in for anything the sampler leaves
    // untouched.
    memcpy(s_root_a, clip->rest, 40ull * clip->joint_count);
    memcpy(s_root_b, clip->rest, 40ull * clip->joint_count);
    ov_anim_sample_clip(clip, 0.0, s_root_a);
    ov_anim_sample_clip(clip, clip->duration, s_root_b);
    for (int a = 0; a < 3; a++) out->delta[a] = s_root_b[root].translation[a] - s_root_a[root].translation[a];
}

// Ask only for a valid id whose clip has loaded: the first answer is kept, even an empty one.
// anim_root_drift checks this through anim_clip_view beforehand.
const anim_root_motion_t* anim_clip_root_motion(uint16_t clip) {
    anim_root_motion_t* r = &g_anim_root_motion[clip];
    if (!r->computed) anim_compute_root_motion(anim_clip_view(clip), r);
    return r;
}

// A joint's descendants follow it directly up to subtree_end, so recomputing that one run of
// matrices updates whatever hangs from it and nothing else.
static void recompose_subtree(const ov_anim_skeleton_t* sk, const ov_anim_trs_t* pose, ov_anim_mat3x4_t* model,
                              uint16_t joint) {
    uint16_t end = sk->subtree_end[joint];
    if (end > sk->joint_count) end = sk->joint_count;
    if (end > joint) ov_anim_local_to_model(sk, pose, model, joint, (uint16_t)(end - joint));
}

// Moves a joint by an offset given in model space. Local translations are in the parent's space,
// so the offset goes through the inverse of the parent's 3x3 part. The model matrices must already
// match the pose.
void anim_offset_joint(const ov_anim_skeleton_t* sk, ov_anim_trs_t* pose, ov_anim_mat3x4_t* model, uint16_t joint,
                       const float offset[3]) {
    if (joint >= sk->joint_count) return;
    float local[3] = {offset[0], offset[1], offset[2]};
    uint16_t parent = sk->parent[joint];
    if (parent != OV_ANIM_NO_PARENT && parent < sk->joint_count) {
        const float(*m)[4] = model[parent].m;
        float a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
              h = m[2][1], i = m[2][2];
        double det = (double)a * (e * i - f * h) - (double)b * (d * i - f * g) + (double)c * (d * h - e * g);
        // A parent with a collapsed axis has no inverse, so the joint is left where it is.
        if (fabs(det) < 1e-12) return;
        float inv[3][3] = {{e * i - f * h, c * h - b * i, b * f - c * e},
                           {f * g - d * i, a * i - c * g, c * d - a * f},
                           {d * h - e * g, b * g - a * h, a * e - b * d}};
        float s = (float)(1.0 / det);
        // With a parent scaled by 0.01 the determinant is 1e-6 and the inverse scales by 100, so
        // an offset of 0.05 becomes 5 local units and still moves the joint 0.05 in model space.
        for (int r = 0; r < 3; r++)
            local[r] = (inv[r][0] * offset[0] + inv[r][1] * offset[1] + inv[r][2] * offset[2]) * s;
    }
    for (int a = 0; a < 3; a++) pose[joint].translation[a] += local[a];
    recompose_subtree(sk, pose, model, joint);
}

// Works on the composer's scratch pose, so it takes effect within anim_compose_pose before the
// matrices are copied out; a later call doesn't reach the caller's copy.
void anim_offset_bone(const ov_anim_skeleton_t* skeleton, uint16_t joint, const float offset[3]) {
    anim_offset_joint(skeleton, s_pose, s_model, joint, offset);
}

static int32_t find_joint(const ov_anim_skeleton_t* sk, uint32_t hash) {
    for (uint32_t j = 0; j < sk->joint_count; j++)
        if (sk->name_hash[j] == hash) return (int32_t)j;
    return -1;
}

// Works out the offset that cancels the travel of the playing clips, assuming they move evenly
// over their length. accept, when given, picks which clips count. On false, out_root and off are
// left unwritten.
bool anim_root_drift(const ov_anim_skeleton_t* sk, const anim_pose_request_t* req, const ov_anim_mat3x4_t* model,
                     bool (*accept)(uint16_t clip), uint16_t* out_root, float off[3]) {
    uint16_t root = 0xFFFF;
    float sum[3] = {0, 0, 0};
    uint32_t n = req->layer_count < ANIM_MAX_LAYERS ? req->layer_count : ANIM_MAX_LAYERS;
    for (uint32_t l = 0; l < n; l++) {
        const anim_pose_layer_t* L = &req->layers[l];
        if (accept && !accept(L->clip)) continue;
        const ov_anim_clip_t* c = anim_clip_view(L->clip);
        if (!c || !(c->duration > 0.0) || !(L->weight > 0.0f)) continue;
        // Records are kept per clip, so another outfit's clip of the same slot never lends its travel.
        const anim_root_motion_t* rm = anim_clip_root_motion(L->clip);
        // The first clip that counts decides the root joint; a clip that moves another joint is
        // left out, since its travel can't be added to this one.
        if (rm->root_joint == 0xFFFF || (root != 0xFFFF && rm->root_joint != root)) continue;
        root = rm->root_joint;
        float frac = (float)((double)L->time / c->duration);
        // A clip travelling 1.6 along an axis, 0.5 s into its 2 s at full weight, adds 0.4 here
        // and so ends as an offset of -0.4.
        for (int a = 0; a < 3; a++) sum[a] += L->weight * frac * rm->delta[a];
    }
    if (root == 0xFFFF || root >= sk->joint_count) return false;
    off[0] = -sum[0];
    off[1] = -sum[1];
    off[2] = -sum[2];
    uint16_t parent = sk->parent[root];
    if (parent != OV_ANIM_NO_PARENT && parent < sk->joint_count) {
        const float(*m)[4] = model[parent].m;
        float r[3];
        // Travel was measured in the parent's space, so it is turned into model space. This has to
        // precede clearing y below, because the parent's y axis need not be the vertical one.
        for (int a = 0; a < 3; a++) r[a] = m[a][0] * off[0] + m[a][1] * off[1] + m[a][2] * off[2];
        memcpy(off, r, sizeof r);
    }
    // Vertical movement is kept, so a clip that rises or crouches still does.
    off[1] = 0.0f;
    *out_root = root;
    return true;
}

// Cancels the clips' horizontal travel on the compositor scratch.
static void cancel_root_drift(const ov_anim_skeleton_t* sk, const anim_pose_request_t* req) {
    uint16_t root;
    float off[3];
    if (anim_root_drift(sk, req, s_model, nullptr, &root, off)) anim_offset_bone(sk, root, off);
}

// Writes one model-space matrix per joint and returns their number, or 0 when the model isn't
// ready or doesn't fit the output. The steps run in a fixed order: blend, joint rotations, model
// matrices, drift cancelling, then offsets, which need finished matrices.
uint16_t anim_compose_pose(uint16_t model, const anim_pose_request_t* req, ov_anim_mat3x4_t* out, uint32_t capacity) {
    const ov_anim_skeleton_t* sk = anim_model_skeleton(model);
    if (!sk || !out || sk->joint_count > ANIM_MAX_JOINTS || sk->joint_count > capacity || sk->joint_count == 0)
        return 0;
    uint16_t n = sk->joint_count;
    if (!req) {
        // Without a request the model stands in its rest pose. The factors 40 and 48 are the byte
        // sizes of one local joint and one 3x4 matrix, and must follow any change to those types.
        memcpy(s_pose, sk->rest, 40ull * n);
        ov_anim_local_to_model(sk, s_pose, s_model, 0, n);
        memcpy(out, s_model, 48ull * n);
        return n;
    }
    ov_anim_layer_t used[ANIM_MAX_LAYERS];
    uint32_t used_count = 0;
    uint32_t lc = req->layer_count < ANIM_MAX_LAYERS ? req->layer_count : ANIM_MAX_LAYERS;
    for (uint32_t l = 0; l < lc; l++) {
        const anim_pose_layer_t* L = &req->layers[l];
        // Drops layers with next to no weight, and also those whose weight is NaN.
        if (!(L->weight >= 0.0001f)) continue;
        const ov_anim_clip_t* c = anim_clip_view(L->clip);
        if (!anim_clip_fits(c, sk)) continue;
        // Indexed by the layers kept so far, so skipped ones leave no gaps. Each kept layer needs
        // its own slot because the blend below still points at it.
        ov_anim_trs_t* dst = s_layer_pose[used_count];
        memcpy(dst, c->rest, 40ull * n);
        ov_anim_sample_clip(c, clamp_time(L->time, c->duration), dst);
        used[used_count++] = {dst, nullptr, L->weight};
    }
    if (used_count) ov_anim_blend_layers(used, used_count, sk->rest, n, s_pose);
    else memcpy(s_pose, sk->rest, 40ull * n);
    // These replace the blended rotation outright and come before the matrices are built, so child
    // joints follow. A joint the skeleton lacks is ignored.
    for (uint32_t k = 0; k < req->rotation_count; k++) {
        int32_t j = find_joint(sk, req->rotations[k].joint_hash);
        if (j >= 0) memcpy(s_pose[j].rotation, req->rotations[k].rotation, 16);
    }
    ov_anim_local_to_model(sk, s_pose, s_model, 0, n);
    // Runs after the matrices are built because it needs the parent's, and before the offsets so
    // that those are applied to the settled root.
    if (!req->keep_root_motion && req->layer_count > 0) cancel_root_drift(sk, req);
    // Each offset updates the matrices below its joint, so a later one on a child joint builds on
    // the earlier result.
    for (uint32_t k = 0; k < req->offset_count; k++) {
        int32_t j = find_joint(sk, req->offsets[k].joint_hash);
        if (j >= 0) anim_offset_bone(sk, (uint16_t)j, req->offsets[k].offset);
    }
    memcpy(out, s_model, 48ull * n);
    return n;
}

// The matrix count must equal the skeleton's, while the palette is sized by the skin, which may
// use a different number of joints. On false nothing has been allocated.
bool anim_upload_palette(uint16_t model, const ov_anim_mat3x4_t* matrices, uint32_t count,
                         ov_skin_palette_slot_t* out) {
    const ov_anim_skeleton_t* sk = anim_model_skeleton(model);
    if (!sk || !matrices || count > ANIM_MAX_JOINTS || count != sk->joint_count) return false;
    const ov_anim_skin_t* skin = ov_anim_skin(g_anim_models[model].binding);
    ov_anim_mat3x4_t* palette = ov_skin_alloc_palette(skin->joint_count, out);
    ov_anim_skin_matrices(skin, matrices, (uint16_t)count, palette, skin->joint_count);
    return true;
}

bool anim_pose_and_palette(uint16_t model, const anim_pose_request_t* request, ov_skin_palette_slot_t* out) {
    static ov_anim_mat3x4_t s_out[ANIM_MAX_JOINTS];
    uint16_t n = anim_compose_pose(model, request, s_out, ANIM_MAX_JOINTS);
    if (n == 0) return false;
    return anim_upload_palette(model, s_out, n, out);
}

// Starts a clip on top of those playing. Repeating the call with the newest clip just updates loop
// and speed and keeps its time, so it can be made every frame.
void anim_player_play(anim_player_t* p, uint16_t clip, float fade, bool loop, float speed) {
    if (p->layer_count > 0 && p->layers[p->layer_count - 1].clip == clip) {
        anim_player_layer_t* L = &p->layers[p->layer_count - 1];
        L->loop = loop;
        L->speed = speed;
        return;
    }
    // With no fade time, or nothing to fade from, the clip takes over at once at full weight.
    if (!(fade > 0.0f) || p->layer_count == 0) {
        memset(p->layers, 0, sizeof p->layers);
        p->layers[0] = {clip, 0.0, speed, 1.0f, (uint8_t)loop};
        p->layer_count = 1;
        p->fade_remaining = 0.0f;
        return;
    }
    // With the layers full, the oldest is dropped to make room. Its weight isn't lost, as
    // anim_player_advance rescales the remaining ones.
    if (p->layer_count >= ANIM_MAX_LAYERS) {
        memmove(&p->layers[0], &p->layers[1], sizeof(anim_player_layer_t) * (ANIM_MAX_LAYERS - 1));
        p->layer_count = ANIM_MAX_LAYERS - 1;
    }
    // The new layer starts at weight 0 and becomes visible with the next advance.
    p->layers[p->layer_count++] = {clip, 0.0, speed, 0.0f, (uint8_t)loop};
    p->fade_duration = fade;
    p->fade_remaining = fade;
}

// Moves the clip times on and then the fade. Only the newest layer fades in; the older ones share
// what is left in their existing proportions.
void anim_player_advance(anim_player_t* p, float dt) {
    if (p->layer_count == 0) return;
    for (uint32_t l = 0; l < p->layer_count; l++) {
        anim_player_layer_t* L = &p->layers[l];
        float d = anim_clip_length(L->clip);
        // A clip that hasn't loaded has length 0 and keeps its time, but the fade below goes on
        // regardless.
        if (!(d > 0.0f)) continue;
        double t = L->time + (double)L->speed * dt;
        if (L->loop) {
            t = fmod(t, (double)d);
            // fmod keeps the sign, so playing backwards needs a full length added: -0.3 in a 2 s
            // clip becomes 1.7.
            if (t < 0.0) t += d;
        } else {
            t = t < 0.0 ? 0.0 : (t > d ? (double)d : t);
        }
        L->time = t;
    }
    if (p->layer_count < 2) return;
    p->fade_remaining -= dt;
    // Steps that add up to the fade in float arithmetic leave a few ulps behind: count them as done.
    float w = (p->fade_remaining > 1e-6f && p->fade_duration > 0.0f) ? 1.0f - p->fade_remaining / p->fade_duration
                                                                      : 1.0f;
    uint32_t newest = p->layer_count - 1;
    float s = 0.0f;
    for (uint32_t l = 0; l < newest; l++) s += p->layers[l].weight;
    // Older weights of 0.3 and 0.7 with w at 0.25 become 0.225 and 0.525, so the total stays 1.
    for (uint32_t l = 0; l < newest; l++) p->layers[l].weight = s > 0.0f ? p->layers[l].weight / s * (1.0f - w) : 0.0f;
    p->layers[newest].weight = w;
    // Once the fade is over the newest layer moves to slot 0 and the rest are cleared, leaving the
    // player as after a plain start.
    if (w >= 1.0f) {
        p->layers[0] = p->layers[newest];
        p->layers[0].weight = 1.0f;
        memset(&p->layers[1], 0, sizeof(anim_player_layer_t) * (ANIM_MAX_LAYERS - 1));
        p->layer_count = 1;
    }
}

// Follows the newest layer alone, from 0 to 1 through its clip, even while older ones are still
// fading out.
float anim_player_phase(const anim_player_t* p) {
    if (p->layer_count == 0) return 0.0f;
    const anim_player_layer_t* L = &p->layers[p->layer_count - 1];
    float d = anim_clip_length(L->clip);
    return d > 0.0f ? (float)(L->time / d) : 0.0f;
}

// Fills in just the layers; rotations, offsets and the root motion flag of the request remain for
// the caller to set.
void anim_player_layers(const anim_player_t* p, anim_pose_request_t* r) {
    uint32_t n = p->layer_count < ANIM_MAX_LAYERS ? p->layer_count : ANIM_MAX_LAYERS;
    r->layer_count = n;
    for (uint32_t l = 0; l < n; l++) r->layers[l] = {p->layers[l].clip, (float)p->layers[l].time, p->layers[l].weight};
}

// The product applies b first and then a. The parts are computed before o is written, so o may be
// a or b.
void anim_quat_mul(const float a[4], const float b[4], float o[4]) {
    float x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    float y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    float z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    o[0] = x, o[1] = y, o[2] = z, o[3] = w;
}

void anim_quat_rotate(const float q[4], const float v[3], float o[3]) {
    // v + 2w(u x v) + 2u x (u x v)
    float u[3] = {q[0], q[1], q[2]}, w = q[3];
    // This is 2(u x v), used in both remaining terms. For a quarter turn about y, v = (0, 0, 1)
    // gives t = (1.414, 0, 0) and the result (1, 0, 0). q must have unit length.
    float t[3] = {2 * (u[1] * v[2] - u[2] * v[1]), 2 * (u[2] * v[0] - u[0] * v[2]), 2 * (u[0] * v[1] - u[1] * v[0])};
    float r[3] = {v[0] + w * t[0] + (u[1] * t[2] - u[2] * t[1]), v[1] + w * t[1] + (u[2] * t[0] - u[0] * t[2]),
                  v[2] + w * t[2] + (u[0] * t[1] - u[1] * t[0])};
    o[0] = r[0], o[1] = r[1], o[2] = r[2];
}
