#pragma once
// A small heroine-like rig (hips, spine and both arms under their real joint names) with a few
// clips, written into a pack and mounted, so the characters code runs on real resources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/hash.h"
#include "engine/gfx/anim.h"
#include "engine/resource/resource.h"
#include "game/heist/level.h"
#include "tools/pack/anim_writer.h"
#include "tools/pack/pack_writer.h"

namespace chars_rig {

inline const char* const k_joints[] = {
    "mixamorig:Hips",          "mixamorig:Spine2",      "mixamorig:LeftShoulder",  "mixamorig:LeftArm",
    "mixamorig:LeftForeArm",   "mixamorig:LeftHand",    "mixamorig:RightShoulder", "mixamorig:RightArm",
    "mixamorig:RightForeArm",  "mixamorig:RightHand",
};
inline const uint16_t k_parent[] = {0xFFFF, 0, 1, 2, 3, 4, 1, 6, 7, 8};
inline const float k_offset[][3] = {{0, 1.0f, 0},   {0, 0.33f, 0},   {0.07f, 0, 0},  {0.073f, 0, -0.02f},
                                    {0, -0.27f, 0}, {0, -0.25f, 0},  {-0.07f, 0, 0}, {-0.073f, 0, -0.02f},
                                    {0, -0.27f, 0}, {0, -0.25f, 0}};
enum { JOINTS = 10 };

// Joints past the first ten hang in chains of five under the hips (a stand-in for a full rig).
inline uint16_t parent_of(int j) { return j < JOINTS ? k_parent[j] : ((j - JOINTS) % 5 == 0 ? 0 : (uint16_t)(j - 1)); }
inline uint32_t name_hash(int j) {
    return j < JOINTS ? ov_hash32(k_joints[j]) : ov_hash32(("extra" + std::to_string(j)).c_str());
}

inline ov_anim_trs_t rest(int j) {
    if (j >= JOINTS) return {{0.01f, 0.05f, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    ov_anim_trs_t t = {{k_offset[j][0], k_offset[j][1], k_offset[j][2]}, {0, 0, 0, 1}, {1, 1, 1}};
    return t;
}

inline std::vector<uint8_t> skeleton(uint64_t id, int joints = JOINTS) {
    ov_skeleton_src_t s = {};
    s.skeleton_id = id;
    for (int j = 0; j < joints; j++) {
        s.parent.push_back(parent_of(j));
        s.name_hash.push_back(name_hash(j));
        s.rest.push_back(rest(j));
    }
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(ov_anim_build_skeleton(s, &out, &error)) << error;
    return out;
}

inline std::vector<uint8_t> skin(uint64_t id, std::vector<uint16_t> joints) {
    ov_skin_src_t s = {};
    s.skeleton_id = id;
    s.joint_index = joints;
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(ov_anim_build_skin(s, &out, &error)) << error;
    return out;
}

// travel: the hips move this far along +z from the first to the last frame (with a bob in y).
inline std::vector<uint8_t> clip(uint64_t id, float duration, float travel, int joints = JOINTS) {
    ov_clip_src_t c = {};
    c.skeleton_id = id;
    c.joint_count = (uint16_t)joints;
    c.frame_count = 5;
    c.duration = duration;
    for (int j = 0; j < joints; j++) c.rest.push_back(rest(j));
    if (travel != 0.0f) c.translation_joints.push_back(0);
    for (int j = 1; j < joints; j++) c.rotation_joints.push_back((uint16_t)j);
    for (uint32_t f = 0; f < c.frame_count; f++) {
        float u = (float)f / (float)(c.frame_count - 1);
        if (travel != 0.0f)
            for (float v : {0.0f, 1.0f + 0.02f * (float)(f % 2), travel * u}) c.samples.push_back(v);
        for (int j = 1; j < joints; j++) {
            float a = j == 4 ? 0.3f * u : 0.0f;
            for (float v : {sinf(a), 0.0f, 0.0f, cosf(a)}) c.samples.push_back(v);
        }
    }
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(ov_anim_build_clip(c, &out, &error)) << error;
    return out;
}

struct entry_t {
    std::string name;
    uint8_t type;
    std::vector<uint8_t> bytes;
};

// Mounts a pack of the given assets and activates them.
inline void mount(uint32_t id, const std::vector<entry_t>& entries) {
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    for (const entry_t& e : entries) ov_pack_writer_add(&w, e.name.c_str(), e.type, e.bytes.data(), (uint32_t)e.bytes.size());
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(ov_pack_writer_build(&w, &bytes, &error)) << error;
    ASSERT_EQ(ov_res_mount(id, 0), 0);
    uint8_t* copy = (uint8_t*)malloc(bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    ASSERT_EQ(parse_pack(id, copy, (uint32_t)bytes.size()), 0);
    ov_res_update();
}

inline std::vector<uint16_t> all_joints(int n = JOINTS) {
    std::vector<uint16_t> v;
    for (int j = 0; j < n; j++) v.push_back((uint16_t)j);
    return v;
}

}  // namespace chars_rig
