/*
 * Serialises skeletons, skins and clips into byte vectors: an eight-byte header, then fixed-size
 * fields, then whole arrays with no lengths of their own, so a reader must derive every array's
 * size from the counts. Each builder fills in defaults for empty optional arrays and checks the
 * lengths before it clears the output, so a refused description leaves the caller's vector
 * untouched. Values are copied as they lie in memory, which ties the bytes to the host's byte
 * order and to the struct layouts.
 */
#include "tools/pack/anim_writer.h"

#include <cstring>

const ov_anim_trs_t k_ov_anim_identity_trs = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};

namespace {
struct out_t {
    std::vector<uint8_t>* v;
    // Growing the vector may move its storage, so p must not point into that same vector.
    void put(const void* p, size_t n) {
        size_t at = v->size();
        v->resize(at + n);
        // An empty array may hand over a null pointer, which memcpy must not get even for zero
        // bytes.
        if (n) memcpy(v->data() + at, p, n);
    }
    // The argument's type sets the width written: retyping a source field shifts everything after
    // it.
    template <class T> void val(T x) { put(&x, sizeof x); }
    template <class T> void arr(const std::vector<T>& a) { put(a.data(), a.size() * sizeof(T)); }
};

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

void header(out_t* o, const char* magic, uint16_t count) {
    o->put(magic, 4);
    o->val<uint16_t>(5);
    o->val<uint16_t>(count);
}
}  // namespace

// Ends are exclusive: parents {none, 0, 1, 0} give {4, 3, 3, 4}. On failure out is already partly
// filled.
bool ov_anim_subtree_ends(const std::vector<uint16_t>& parent, std::vector<uint16_t>* out, std::string* error) {
    size_t n = parent.size();
    out->assign(n, 0);
    for (size_t i = 0; i < n; i++) (*out)[i] = (uint16_t)(i + 1);
    // Walking backwards, every finished subtree extends its parent's.
    for (size_t i = n; i-- > 0;) {
        uint16_t p = parent[i];
        if (p == OV_ANIM_NO_PARENT) continue;
        // Also keeps p inside the array, and refuses a joint that is its own parent.
        if (p >= i) return fail(error, "joint " + std::to_string(i) + " comes before its parent " + std::to_string(p));
        if ((*out)[i] > (*out)[p]) (*out)[p] = (*out)[i];
    }
    return true;
}

bool ov_anim_build_skeleton(const ov_skeleton_src_t& src, std::vector<uint8_t>* out, std::string* error) {
    size_t n = src.parent.size();
    // The limit also lets the largest end, n itself, fit in 16 bits.
    if (n > 0xFFFF) return fail(error, "skeleton: more than 65535 joints");
    std::vector<uint16_t> ends = src.subtree_end;
    if (ends.empty() && !ov_anim_subtree_ends(src.parent, &ends, error)) return false;
    std::vector<uint32_t> names = src.name_hash.empty() ? std::vector<uint32_t>(n, 0) : src.name_hash;
    std::vector<ov_anim_trs_t> rest = src.rest.empty() ? std::vector<ov_anim_trs_t>(n, k_ov_anim_identity_trs) : src.rest;
    if (ends.size() != n || names.size() != n || rest.size() != n) {
        return fail(error, "skeleton: joint arrays of different lengths");
    }
    out->clear();
    out_t o{out};
    header(&o, "OSKL", (uint16_t)n);
    o.val(src.skeleton_id);
    // The two 16-bit arrays take 4n bytes together, so what follows starts on a multiple of 4 even
    // for odd n.
    o.arr(src.parent);
    o.arr(ends);
    o.arr(names);
    o.arr(rest);
    return true;
}

bool ov_anim_build_skin(const ov_skin_src_t& src, std::vector<uint8_t>* out, std::string* error) {
    size_t n = src.joint_index.size();
    if (n > 0xFFFF) return fail(error, "skin: more than 65535 joints");
    std::vector<ov_anim_mat3x4_t> inv = src.inverse_bind;
    if (inv.empty()) {
        ov_anim_mat3x4_t id = {};
        id.m[0][0] = id.m[1][1] = id.m[2][2] = 1.0f;
        inv.assign(n, id);
    }
    if (inv.size() != n) return fail(error, "skin: joint arrays of different lengths");
    out->clear();
    out_t o{out};
    header(&o, "OSKN", (uint16_t)n);
    o.val(src.skeleton_id);
    o.val(src.aux64);
    o.arr(inv);
    o.arr(src.joint_index);
    return true;
}

bool ov_anim_build_clip(const ov_clip_src_t& src, std::vector<uint8_t>* out, std::string* error) {
    size_t t = src.translation_joints.size(), r = src.rotation_joints.size(), s = src.scale_joints.size();
    if (t > 0xFFFF || r > 0xFFFF || s > 0xFFFF) return fail(error, "clip: more than 65535 tracks of a kind");
    std::vector<ov_anim_trs_t> rest =
        src.rest.empty() ? std::vector<ov_anim_trs_t>(src.joint_count, k_ov_anim_identity_trs) : src.rest;
    if (rest.size() != src.joint_count) return fail(error, "clip: rest pose length differs from the joint count");
    // With 2 translation, 5 rotation and no scale tracks a frame holds 6 + 20 = 26 floats, so 100
    // frames need 2600.
    uint64_t floats = (uint64_t)src.frame_count * (3 * t + 4 * r + 3 * s);
    if (src.samples.size() != floats) return fail(error, "clip: sample count differs from frames x tracks");
    uint64_t size = ov_anim_clip_size(src.joint_count, src.frame_count, (uint32_t)t, (uint32_t)r, (uint32_t)s);
    if (size > 0xFFFFFFFFull) return fail(error, "clip: beyond 4 GiB");
    out->clear();
    out->reserve((size_t)size);
    out_t o{out};
    header(&o, "OANM", src.joint_count);
    o.val(src.frame_count);
    o.val(src.duration);
    o.val(src.skeleton_id);
    o.val(src.aux64);
    o.val(src.aux32);
    o.val((uint16_t)t);
    o.val((uint16_t)r);
    o.val((uint16_t)s);
    // Fills bytes 42 and 43, so the rest pose starts at offset 44, a multiple of 4.
    o.val<uint16_t>(0);
    o.arr(rest);
    o.arr(src.samples);
    // The 16-bit lists come last, where an odd count cannot misalign the floats.
    o.arr(src.translation_joints);
    o.arr(src.rotation_joints);
    o.arr(src.scale_joints);
    return true;
}

// With 2 translation, 5 rotation and 1 scale tracks a frame is 29 floats; frame 2, rotation track
// 1 starts at 58 + 6 + 4 = 68. Nothing is range-checked, and a kind other than 't' or 'r' counts
// as scale.
size_t ov_anim_clip_sample_index(const ov_clip_src_t& src, uint32_t frame, char kind, uint32_t track) {
    size_t t = src.translation_joints.size(), r = src.rotation_joints.size(), s = src.scale_joints.size();
    size_t at = (size_t)frame * (3 * t + 4 * r + 3 * s);
    if (kind == 't') return at + 3 * track;
    if (kind == 'r') return at + 3 * t + 4 * track;
    return at + 3 * t + 4 * r + 3 * track;
}
