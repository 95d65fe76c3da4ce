// The chain presets on the outfit skeletons the content build writes: every preset binds cleanly
// with its compiled-in body surface, and priming at rest leaves the bind pose as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/hash.h"
#include "engine/gfx/anim.h"
#include "game/chars/lin_chains.h"

namespace {

struct rig_t {
    std::vector<uint32_t> names;
    std::vector<float> bind;  // model space, 12 floats per joint
    int count() const { return (int)names.size(); }
};

int32_t resolve(void* user, const char* name) {
    const rig_t* r = static_cast<const rig_t*>(user);
    const uint32_t h = ov_hash32(name);
    for (size_t i = 0; i < r->names.size(); ++i)
        if (r->names[i] == h) return (int32_t)i;
    return -1;
}

// Loads a built skeleton through the engine's activator and composes its rest pose.
bool load_rig(const std::string& file, rig_t* out) {
    std::ifstream f(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return false;
    const ov_handle_t h = ov_anim_activate_skeleton(bytes.data(), (uint32_t)bytes.size());
    if (!h) return false;
    const ov_anim_skeleton_t* s = ov_anim_skeleton_view(h);
    out->names.assign(s->name_hash, s->name_hash + s->joint_count);
    out->bind.assign((size_t)s->joint_count * 12, 0.0f);
    for (int j = 0; j < s->joint_count; ++j) {
        float* m = &out->bind[12 * j];
        m[0] = m[5] = m[10] = 1;
        const float* t = s->rest[j].translation;
        const float* p = s->parent[j] == OV_ANIM_NO_PARENT ? nullptr : &out->bind[12 * s->parent[j]];
        // Content rigs keep every rest rotation at identity: positions simply add up.
        EXPECT_NEAR(s->rest[j].rotation[3], 1.0f, 1e-6f);
        m[3] = t[0] + (p ? p[3] : 0), m[7] = t[1] + (p ? p[7] : 0), m[11] = t[2] + (p ? p[11] : 0);
    }
    ov_anim_deactivate_skeleton(h);
    return true;
}

TEST(OutfitRigs, EveryPresetBindsOnItsOutfitSkeleton) {
    const char* bin = getenv("OV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    ov_anim_init(8);
    const struct {
        const char* preset;
        const char* file;
    } cases[] = {
        {"lin_office", "lin_skeleton.skeleton"},
        {"lin_gala_a", "outfits_gala_skeleton.skeleton"},
        {"lin_assistant", "outfits_assistant_skeleton.skeleton"},
        {"lin_lobby", "outfits_lobby_skeleton.skeleton"},
        {"lin_peony", "outfits_peony_skeleton.skeleton"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        rig_t rig;
        ASSERT_TRUE(load_rig(std::string(bin) + "/content/chars/" + c.file, &rig));
        EXPECT_LE(rig.count(), 128);
        const lin_chain_preset_t* p = lin_chain_preset(c.preset);
        auto st = std::make_unique<lin_chains_state_t>();
        ASSERT_EQ(lin_chains_bind(st.get(), p, resolve, &rig, rig.bind.data(), rig.count()), 0);
        EXPECT_EQ(st->surface_vertex_count, p->surface ? (int32_t)p->surface->vertex_count : 0);
        float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        lin_chains_step(st.get(), root, rig.bind.data(), rig.count(), 0.0f, nullptr);
        for (int ch = 0; ch < st->chain_count; ++ch)
            for (int j = 0; j < st->joint_count[ch]; ++j)
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(st->displacements[ch][j][k], 0.0f, 1e-4f) << ch << " " << j;
        // A few walking frames keep the solver finite and the surface valid.
        std::vector<float> pose = rig.bind;
        for (int f = 0; f < 60; ++f) {
            root[12] = 0.02f * f;
            lin_chains_step(st.get(), root, pose.data(), rig.count(), 1.0f / 60.0f, nullptr);
        }
        EXPECT_EQ(lin_chains_surface_invalid(st.get()), 0);
        std::vector<float> out = rig.bind;
        lin_chains_pose(st.get(), out.data(), rig.count());
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
    ov_anim_shutdown();
}

}  // namespace
