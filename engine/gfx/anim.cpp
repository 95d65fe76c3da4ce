/*
 * Checks skeleton, skin and clip blobs, copies them into slots of one shared handle pool and hands
 * out typed views that point into those copies. Activation validates the bytes, takes a slot and
 * fills its view; deactivation frees the copy and releases the handle. Once registered as asset
 * handlers, these functions serve the resource system, and the request-based getters go from a
 * request to its handle and then to the view. ov_anim_init must run before any activation.
 * Malformed data is logged and yields handle 0, while misuse by the caller stops the program.
 * Separately, a skeleton can be written as a canonical rig blob and hashed.
 */
#include "engine/gfx/anim.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/resource/resource.h"

// ANIM_NONE is 0 so that a zeroed slot, fresh from calloc or cleared on deactivation, matches no
// real asset kind.
enum anim_kind_t : uint8_t { ANIM_NONE = 0, ANIM_SKELETON = 1, ANIM_SKIN = 2, ANIM_CLIP = 3 };

struct anim_slot_t {
    // Owned by the slot. The array pointers in the view below point into this block and die with
    // it.
    uint8_t* bytes;
    // Tells which union member is valid; anim_live_slot tests it before a member is handed out.
    anim_kind_t kind;
    union {
        ov_anim_skeleton_t skeleton;
        ov_anim_skin_t skin;
        ov_anim_clip_t clip;
    };
};

// A null slots pointer doubles as the "not initialised" state that the entry points test.
static struct {
    ov_pool_t pool;
    anim_slot_t* slots;  // capacity + 1, indexed by handle slot
} s_anim;

// Header fields are read with memcpy because the blob may sit at any address, where a direct load
// could be misaligned. Values are taken in the machine's own byte order.
static uint16_t rd16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
static uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
static uint64_t rd64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
static float rdf(const uint8_t* p) {
    float v;
    memcpy(&v, p, 4);
    return v;
}

void ov_anim_init(uint16_t capacity) {
    OV_CHECK(!s_anim.slots, "ov_anim_init: already initialised");
    ov_pool_init(&s_anim.pool, capacity);
    // One extra entry makes every index from 0 to capacity usable. Zeroed slots let shutdown free
    // each bytes pointer without asking which are in use.
    s_anim.slots = (anim_slot_t*)calloc((size_t)capacity + 1, sizeof(anim_slot_t));
    OV_CHECK(s_anim.slots, "ov_anim_init: out of memory");
}

void ov_anim_shutdown(void) {
    if (!s_anim.slots) return;
    // The 32-bit counter matters at capacity 65535: a 16-bit one would wrap to 0 and never exceed
    // the limit.
    for (uint32_t i = 0; i <= s_anim.pool.capacity; i++) free(s_anim.slots[i].bytes);
    free(s_anim.slots);
    s_anim.slots = nullptr;
    ov_pool_free(&s_anim.pool);
}

uint8_t ov_anim_initialized(void) { return s_anim.slots != nullptr; }

// Takes a slot and a copy of the bytes; the caller points the view into the copy.
static anim_slot_t* anim_take_slot(const char* call, const void* bytes, uint32_t size, anim_kind_t kind,
                                   ov_handle_t* out) {
    ov_handle_t h = ov_pool_alloc(&s_anim.pool);
    // A full pool stops the program instead of returning 0, which is kept for refused data.
    OV_CHECK(h, "%s: pool full -- increase the animation pool capacity", call);
    anim_slot_t* slot = &s_anim.slots[ov_handle_index(h)];
    // 8-aligned heap copy so the float and uint64 views inside stay aligned.
    slot->bytes = (uint8_t*)malloc(size ? size : 1);
    // A size of 0 still requests one byte, so null here can only mean that memory ran out.
    OV_CHECK(slot->bytes, "%s: out of memory (%u bytes)", call, size);
    memcpy(slot->bytes, bytes, size);
    slot->kind = kind;
    *out = h;
    return slot;
}

// Always returns false, so a checker can log and fail in one statement.
static bool anim_refuse(const char* call, const char* why) {
    ov_log_printf(OV_LOG_ERROR, "gfx", "%s: %s; asset refused", call, why);
    return false;
}

// Layout for n joints: a 16-byte header, then 2n bytes of parents, 2n of subtree ends, 4n of name
// hashes and 40n of rest transforms. That is 16 + 48n, or 112 bytes for two joints.
static bool anim_check_skeleton(const uint8_t* b, uint32_t size) {
    const char* call = "activate_skeleton";
    if (size < 16) return anim_refuse(call, "too small");
    uint32_t n = rd16(b + 6);
    if (n == 0) return anim_refuse(call, "joint count 0");
    if ((uint64_t)size != 16ull + 48ull * n) return anim_refuse(call, "size does not match the joint count");
    const uint8_t* parent = b + 16;
    const uint8_t* end = b + 16 + 2 * n;
    // prev is the joint visited last; climbing from it gives the parent that joint i must have.
    uint32_t prev = OV_ANIM_NO_PARENT;
    // With ends {3, 2, 3}, joint 1 follows joint 0 and lies inside its end 3, so its parent must
    // be 0. Joint 2 has reached joint 1's end 2, so the climb goes back to joint 0, which is again
    // the required parent. If the climb runs out, the joint must be a root, so several roots are
    // allowed.
    for (uint32_t i = 0; i < n; i++) {
        uint32_t e = rd16(end + 2 * i);
        // The end is exclusive and the subtree includes the joint itself, so e is at least i + 1.
        if (!(i < e && e <= n)) return anim_refuse(call, "subtree end out of range");
        while (prev != OV_ANIM_NO_PARENT && i >= rd16(end + 2 * prev)) prev = rd16(parent + 2 * prev);
        uint32_t p = rd16(parent + 2 * i);
        // Passing this test means the parent is an earlier joint or none, which keeps the index
        // reads of later climbs in range.
        if (p != prev) return anim_refuse(call, "joints are not in depth-first pre-order");
        if (p != OV_ANIM_NO_PARENT && e > rd16(end + 2 * p)) return anim_refuse(call, "subtree leaves its parent's");
        prev = i;
    }
    return true;
}

ov_handle_t ov_anim_activate_skeleton(const uint8_t* bytes, uint32_t size) {
    OV_CHECK(s_anim.slots, "activate_skeleton: animation pool not initialised");
    OV_CHECK(bytes || size == 0, "activate_skeleton: null bytes");
    // Null bytes with size 0 get this far and are refused as too small before anything is read.
    if (!anim_check_skeleton(bytes, size)) return 0;
    ov_handle_t h;
    anim_slot_t* slot = anim_take_slot("activate_skeleton", bytes, size, ANIM_SKELETON, &h);
    const uint8_t* c = slot->bytes;
    uint16_t n = rd16(c + 6);
    // The view points into the slot's own copy, so the caller may discard its bytes afterwards.
    slot->skeleton = {rd64(c + 8),
                      (const uint16_t*)(c + 16),
                      (const uint16_t*)(c + 16 + 2 * n),
                      (const uint32_t*)(c + 16 + 4 * n),
                      (const ov_anim_trs_t*)(c + 16 + 8 * n),
                      n};
    return h;
}

ov_handle_t ov_anim_activate_skin(const uint8_t* bytes, uint32_t size) {
    OV_CHECK(s_anim.slots, "activate_skin: animation pool not initialised");
    OV_CHECK(bytes || size == 0, "activate_skin: null bytes");
    const uint8_t* b = bytes;
    if (size < 24) return anim_refuse("activate_skin", "too small"), 0;
    uint32_t n = rd16(b + 6);
    if (n == 0) return anim_refuse("activate_skin", "joint count 0"), 0;
    // A 24-byte header, 48 bytes of matrix and 2 bytes of joint index per joint: three joints make
    // 174 bytes. Whether the indexes fit a skeleton cannot be decided here;
    // ov_anim_skin_fits_skeleton does that once both are known.
    if ((uint64_t)size != 24ull + 50ull * n) return anim_refuse("activate_skin", "size does not match the joint count"), 0;
    ov_handle_t h;
    anim_slot_t* slot = anim_take_slot("activate_skin", bytes, size, ANIM_SKIN, &h);
    const uint8_t* c = slot->bytes;
    // The matrices come before the 16-bit indexes, which keeps their floats 4-byte aligned for any
    // joint count.
    slot->skin = {rd64(c + 8), (const uint16_t*)(c + 24 + 48 * n), (const ov_anim_mat3x4_t*)(c + 24), rd64(c + 16),
                  (uint16_t)n};
    return h;
}

// Two joints, 10 frames, one translation and two rotation tracks give 11 floats per frame, so 44 +
// 80 + 6 + 440 = 570 bytes. The 64-bit arithmetic keeps large counts from wrapping into a small
// size that would pass the check.
uint64_t ov_anim_clip_size(uint32_t joints, uint32_t frames, uint32_t t, uint32_t r, uint32_t s) {
    uint64_t floats_per_frame = 3ull * t + 4ull * r + 3ull * s;
    return 44ull + 40ull * joints + 2ull * ((uint64_t)t + r + s) + 4ull * frames * floats_per_frame;
}

// Neither copies nor checks the length: the view points into bytes, which must outlive it and must
// already hold a complete clip.
void ov_anim_parse_clip(const void* bytes, ov_anim_clip_t* out) {
    OV_CHECK(bytes && out, "ov_anim_parse_clip: null argument");
    // The view exposes floats in place, hence the alignment rule. The 64-bit fields are read by
    // memcpy and need no more than this.
    OV_CHECK(((uintptr_t)bytes & 3u) == 0, "ov_anim_parse_clip: clip bytes not 4-byte aligned");
    const uint8_t* b = (const uint8_t*)bytes;
    out->joint_count = rd16(b + 6);
    out->frame_count = rd32(b + 8);
    out->duration = (double)rdf(b + 12);
    out->skeleton_id = rd64(b + 16);
    out->aux64 = rd64(b + 24);
    out->aux32 = rd32(b + 32);
    out->translation_count = rd16(b + 36);
    out->rotation_count = rd16(b + 38);
    out->scale_count = rd16(b + 40);
    out->rest = (const ov_anim_trs_t*)(b + 44);
    uint64_t floats = (uint64_t)out->frame_count *
                      (3ull * out->translation_count + 4ull * out->rotation_count + 3ull * out->scale_count);
    const uint8_t* samples = b + 44 + 40ull * out->joint_count;
    // Without tracks or frames there is nothing to sample, so the pointer is null instead of
    // pointing at the next section.
    out->samples = floats ? (const float*)samples : nullptr;
    const uint8_t* joints = samples + 4 * floats;
    // The three joint lists lie back to back in the order translation, rotation, scale;
    // anim_check_clip relies on this.
    out->translation_joints = (const uint16_t*)joints;
    out->rotation_joints = out->translation_joints + out->translation_count;
    out->scale_joints = out->rotation_joints + out->rotation_count;
}

static bool anim_check_clip(const uint8_t* b, uint32_t size) {
    const char* call = "activate_clip";
    if (size < 44) return anim_refuse(call, "too small");
    // The stored copy would be aligned anyway, but the check below parses the caller's bytes in
    // place.
    if ((uintptr_t)b & 3u) return anim_refuse(call, "bytes not 4-byte aligned");
    uint32_t j = rd16(b + 6), f = rd32(b + 8);
    float duration = rdf(b + 12);
    uint32_t t = rd16(b + 36), r = rd16(b + 38), s = rd16(b + 40);
    if (j == 0 || f == 0) return anim_refuse(call, "joint or frame count 0");
    if (!std::isfinite(duration) || duration < 0.0f) return anim_refuse(call, "duration negative or not finite");
    if (ov_anim_clip_size(j, f, t, r, s) != size) return anim_refuse(call, "size does not match the counts");
    // A clip without tracks may have a single frame and a duration of 0; any track rules that out.
    if (t + r + s > 0 && (f < 2 || !(duration > 0.0f))) return anim_refuse(call, "tracks need 2 frames and a duration");
    ov_anim_clip_t view;
    // Parsing waits until the size has matched the counts, so the track lists are known to lie
    // inside the buffer.
    ov_anim_parse_clip(b, &view);
    // Runs over all three joint lists as one array. A clip for 20 joints accepts indexes 0 to 19.
    for (uint32_t k = 0; k < t + r + s; k++) {
        if (rd16((const uint8_t*)view.translation_joints + 2 * k) >= j) return anim_refuse(call, "track joint out of range");
    }
    return true;
}

ov_handle_t ov_anim_activate_clip(const uint8_t* bytes, uint32_t size) {
    OV_CHECK(s_anim.slots, "activate_clip: animation pool not initialised");
    OV_CHECK(bytes || size == 0, "activate_clip: null bytes");
    if (!anim_check_clip(bytes, size)) return 0;
    ov_handle_t h;
    anim_slot_t* slot = anim_take_slot("activate_clip", bytes, size, ANIM_CLIP, &h);
    // Parsed again from the copy, because the view built during the check points into the caller's
    // bytes.
    ov_anim_parse_clip(slot->bytes, &slot->clip);
    return h;
}

static anim_slot_t* anim_live_slot(const char* call, ov_handle_t h, anim_kind_t kind) {
    OV_CHECK(s_anim.slots, "%s: animation pool not initialised", call);
    OV_CHECK(ov_pool_valid(&s_anim.pool, h), "%s: stale handle 0x%08x", call, h);
    anim_slot_t* slot = &s_anim.slots[ov_handle_index(h)];
    // All asset kinds share one pool, so a live handle can still be of the wrong kind; reading the
    // wrong union member would misinterpret its pointers.
    OV_CHECK(slot->kind == kind, "%s: handle 0x%08x holds another asset type", call, h);
    return slot;
}

static void anim_deactivate(const char* call, ov_handle_t h, anim_kind_t kind) {
    anim_slot_t* slot = anim_live_slot(call, h, kind);
    free(slot->bytes);
    // Clearing the slot keeps shutdown from freeing the same block again. The handle is released
    // last, once the slot is empty and ready for reuse.
    memset(slot, 0, sizeof *slot);
    ov_pool_release(&s_anim.pool, h);
}

// The handler table needs functions that take only a handle, so each wrapper fixes the kind.
void ov_anim_deactivate_skeleton(ov_handle_t h) { anim_deactivate("deactivate_skeleton", h, ANIM_SKELETON); }
void ov_anim_deactivate_skin(ov_handle_t h) { anim_deactivate("deactivate_skin", h, ANIM_SKIN); }
void ov_anim_deactivate_clip(ov_handle_t h) { anim_deactivate("deactivate_clip", h, ANIM_CLIP); }

// The returned view stays valid until the handle is deactivated or the pool is shut down.
const ov_anim_skeleton_t* ov_anim_skeleton_view(ov_handle_t h) {
    return &anim_live_slot("ov_anim_skeleton", h, ANIM_SKELETON)->skeleton;
}
const ov_anim_skin_t* ov_anim_skin_view(ov_handle_t h) { return &anim_live_slot("ov_anim_skin", h, ANIM_SKIN)->skin; }
const ov_anim_clip_t* ov_anim_clip_view(ov_handle_t h) { return &anim_live_slot("ov_anim_clip", h, ANIM_CLIP)->clip; }

void ov_anim_register_handlers(void) {
    // Static, so the entries whose addresses are registered below outlive this call.
    static const ov_asset_handler_t k_handlers[3] = {
        {ov_anim_activate_skeleton, ov_anim_deactivate_skeleton, nullptr, nullptr, nullptr, 0},
        {ov_anim_activate_skin, ov_anim_deactivate_skin, nullptr, nullptr, nullptr, 0},
        {ov_anim_activate_clip, ov_anim_deactivate_clip, nullptr, nullptr, nullptr, 0},
    };
    ov_res_register_handler(OV_ASSET_SKELETON, &k_handlers[0]);
    ov_res_register_handler(OV_ASSET_SKIN, &k_handlers[1]);
    ov_res_register_handler(OV_ASSET_CLIP, &k_handlers[2]);
}

// The live pool slot behind a ready request of the given asset type.
static anim_slot_t* anim_request_slot(const char* call, uint32_t request, uint8_t type, anim_kind_t kind) {
    uint8_t actual = ov_res_type(request);
    OV_CHECK(actual == type, "%s: request %u is of asset type %u, not %u", call, request, actual, type);
    ov_handle_t h = ov_res_handle(request);
    // A handle of 0 is rejected as well as an unready request, so no lookup is made with a null
    // handle.
    OV_CHECK(ov_res_is_ready(request) && h, "%s: request %u is not ready -- test ov_res_is_ready first", call,
             request);
    return anim_live_slot(call, h, kind);
}

const ov_anim_skeleton_t* ov_anim_skeleton(uint32_t request) {
    return &anim_request_slot("ov_anim_skeleton", request, OV_ASSET_SKELETON, ANIM_SKELETON)->skeleton;
}
const ov_anim_skin_t* ov_anim_skin(uint32_t request) {
    return &anim_request_slot("ov_anim_skin", request, OV_ASSET_SKIN, ANIM_SKIN)->skin;
}
const ov_anim_clip_t* ov_anim_clip(uint32_t request) {
    return &anim_request_slot("ov_anim_clip", request, OV_ASSET_CLIP, ANIM_CLIP)->clip;
}

uint8_t ov_anim_skin_fits_skeleton(const ov_anim_skin_t* skin, const ov_anim_skeleton_t* skeleton) {
    // A skin with no joints may have a null index array; it then fits any skeleton.
    OV_CHECK(skin && skeleton && (skin->joint_index || !skin->joint_count),
             "ov_anim_skin_fits_skeleton: null argument");
    for (uint32_t i = 0; i < skin->joint_count; i++) {
        uint32_t j = skin->joint_index[i];
        // Stops at the first index outside the skeleton: with 20 joints, index 19 fits and 20 is
        // refused.
        if (j >= skeleton->joint_count) {
            ov_log_printf(OV_LOG_ERROR, "gfx",
                          "skin_pairing: skin joint %u uses joint %u of a %u-joint skeleton; skin refused", i, j,
                          (unsigned)skeleton->joint_count);
            return 0;
        }
    }
    return 1;
}

static uint8_t* rig_put_float(uint8_t* p, float v) {
    OV_CHECK(std::isfinite(v), "ov_anim_write_rig_blob: non-finite value");
    if (v == 0.0f) v = 0.0f;  // one zero: -0 and +0 write the same bytes
    memcpy(p, &v, 4);
    return p + 4;
}

// Writes 8 header bytes plus 46 per joint: a 4-byte name hash, a 2-byte parent and ten floats. Two
// joints take 100 bytes. Returns the hash of exactly those bytes, so spare capacity does not
// affect it.
uint64_t ov_anim_write_rig_blob(const ov_anim_skeleton_t* sk, void* out, uint32_t capacity) {
    OV_CHECK(sk && sk->parent && sk->name_hash && sk->rest && out, "ov_anim_write_rig_blob: null argument");
    uint64_t size = 8ull + 46ull * sk->joint_count;
    OV_CHECK(capacity >= size, "ov_anim_write_rig_blob: capacity %u below %llu", capacity, (unsigned long long)size);
    uint8_t* p = (uint8_t*)out;
    memcpy(p, "ORIG", 4);
    uint16_t version = 0x0101, n = sk->joint_count;
    memcpy(p + 4, &version, 2);
    memcpy(p + 6, &n, 2);
    p += 8;
    for (uint32_t i = 0; i < n; i++) {
        const ov_anim_trs_t* t = &sk->rest[i];
        // Joints are packed without padding, so fields often fall on unaligned addresses and are
        // copied with memcpy.
        memcpy(p, &sk->name_hash[i], 4);
        memcpy(p + 4, &sk->parent[i], 2);
        p += 6;
        for (int k = 0; k < 3; k++) p = rig_put_float(p, t->translation[k]);
        // q and -q describe the same rotation, so the sign is chosen to make the component of
        // largest magnitude positive. (0, 0, -0.8, 0.6) is written as (0, 0, 0.8, -0.6), the same
        // bytes its negation gives. On a tie the first such component decides.
        int big = 0;
        for (int k = 1; k < 4; k++) {
            if (fabsf(t->rotation[k]) > fabsf(t->rotation[big])) big = k;
        }
        float sign = t->rotation[big] < 0.0f ? -1.0f : 1.0f;
        for (int k = 0; k < 4; k++) p = rig_put_float(p, sign * t->rotation[k]);
        for (int k = 0; k < 3; k++) p = rig_put_float(p, t->scale[k]);
    }
    // Catches a size formula that no longer matches the fields written, for instance after one is
    // added to the loop.
    OV_CHECK((uint64_t)(p - (uint8_t*)out) == size, "ov_anim_write_rig_blob: wrote a wrong length");
    return XXH64(out, size, 0);
}
