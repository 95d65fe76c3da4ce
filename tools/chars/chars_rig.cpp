// Skeletons: the body joints of a character and the cloth joints its chain presets hang from them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "game/chars/lin_chains.h"
#include "tools/chars/chars.h"

namespace chars {

float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
V3 normalize(V3 a) {
    const float l = length(a);
    return l > 1e-12f ? a * (1.0f / l) : V3{0, 1, 0};
}

int Rig::find(const std::string& name) const {
    for (size_t i = 0; i < joints.size(); i++)
        if (joints[i].name == name) return (int)i;
    return -1;
}

int Rig::find_or_die(const std::string& name) const {
    const int j = find(name);
    if (j < 0) {
        // Our own tables name the joints: a miss is a fault of this program.
        fprintf(stderr, "chars: rig %s has no joint %s\n", folder.c_str(), name.c_str());
        abort();
    }
    return j;
}

namespace {

// Rebuilds the joint order as a depth-first pre-order, children in the order they were added.
void reorder(Rig* rig) {
    std::vector<std::vector<int>> children(rig->joints.size());
    std::vector<int> roots;
    for (size_t i = 0; i < rig->joints.size(); i++) {
        if (rig->joints[i].parent < 0) roots.push_back((int)i);
        else children[rig->joints[i].parent].push_back((int)i);
    }
    std::vector<int> order, new_index(rig->joints.size(), -1);
    std::function<void(int)> visit = [&](int j) {
        new_index[j] = (int)order.size();
        order.push_back(j);
        for (int c : children[j]) visit(c);
    };
    for (int r : roots) visit(r);
    std::vector<Joint> out;
    for (int j : order) {
        Joint copy = rig->joints[j];
        if (copy.parent >= 0) copy.parent = new_index[copy.parent];
        out.push_back(copy);
    }
    rig->joints = out;
}

void add(Rig* rig, const std::string& name, const std::string& parent, V3 pos) {
    Joint j;
    j.name = name;
    j.parent = parent.empty() ? -1 : rig->find_or_die(parent);
    j.pos = pos;
    rig->joints.push_back(j);
}

}  // namespace

Rig make_body_rig(const Body& b, bool middle_fingers) {
    const float s = b.height / 1.76f;
    const std::string m = "mixamorig:";
    Rig rig;
    add(&rig, m + "Hips", "", {0, 0.95f * s, 0});
    add(&rig, m + "Spine", m + "Hips", {0, 1.04f * s, -0.005f});
    add(&rig, m + "Spine1", m + "Spine", {0, 1.13f * s, -0.01f});
    add(&rig, m + "Spine2", m + "Spine1", {0, 1.23f * s, -0.01f});
    add(&rig, m + "Neck", m + "Spine2", {0, 1.44f * s, -0.02f});
    add(&rig, m + "Head", m + "Neck", {0, 1.53f * s, 0.0f});
    add(&rig, m + "HeadTop_End", m + "Head", {0, b.height, 0.0f});
    // Arms in a relaxed A pose, 50 degrees below the horizontal.
    for (int side = 0; side < 2; side++) {
        const std::string n = side == 0 ? "Left" : "Right";
        const float sx = side == 0 ? 1.0f : -1.0f;
        const V3 dir = {sx * 0.6428f, -0.7660f, 0};
        const V3 arm = {sx * b.shoulder_x, 1.40f * s, -0.02f};
        add(&rig, m + n + "Shoulder", m + "Spine2", {sx * 0.045f * s, 1.41f * s, -0.02f});
        add(&rig, m + n + "Arm", m + n + "Shoulder", arm);
        const V3 elbow = arm + dir * (0.25f * s);
        const V3 wrist = elbow + dir * (0.23f * s);
        add(&rig, m + n + "ForeArm", m + n + "Arm", elbow);
        add(&rig, m + n + "Hand", m + n + "ForeArm", wrist);
        if (middle_fingers) {
            const float len[4] = {0.09f, 0.04f, 0.03f, 0.025f};
            V3 p = wrist;
            std::string parent = m + n + "Hand";
            for (int k = 0; k < 4; k++) {
                p = p + dir * (len[k] * s);
                const std::string name = m + n + "HandMiddle" + std::to_string(k + 1);
                add(&rig, name, parent, p);
                parent = name;
            }
        }
    }
    // Straight legs: every leg joint sits on one vertical line, so the gait solver works in a plane.
    for (int side = 0; side < 2; side++) {
        const std::string n = side == 0 ? "Left" : "Right";
        const float x = side == 0 ? b.hip_x : -b.hip_x;
        add(&rig, m + n + "UpLeg", m + "Hips", {x, 0.92f * s, 0});
        add(&rig, m + n + "Leg", m + n + "UpLeg", {x, 0.50f * s, 0});
        add(&rig, m + n + "Foot", m + n + "Leg", {x, 0.08f * s, 0});
        add(&rig, m + n + "ToeBase", m + n + "Foot", {x, 0.02f, 0.12f * s});
        add(&rig, m + n + "Toe_End", m + n + "ToeBase", {x, 0.02f, 0.19f * s});
    }
    reorder(&rig);
    return rig;
}

void add_chain(Rig* rig, const std::string& parent, const std::vector<std::string>& names, V3 start, V3 tip) {
    std::string up = parent;
    const float n = (float)names.size();
    for (size_t k = 0; k < names.size(); k++) {
        // Shared first joints (lobby reuses office names) are added once.
        if (rig->find(names[k]) < 0) add(rig, names[k], up, start + (tip - start) * ((float)k / n));
        up = names[k];
    }
    reorder(rig);
}

void add_preset_chains(Rig* rig, const lin_chain_preset_t& preset, const Body& b) {
    const float s = b.height / 1.76f;
    for (uint32_t c = 0; c < preset.chain_count; c++) {
        const lin_chain_def_t& def = preset.chains[c];
        std::vector<std::string> names;
        for (int j = 0; j < 6 && def.joints[j]; j++) names.push_back(def.joints[j]);
        const V3 tip = {def.bind_tip[0], def.bind_tip[1], def.bind_tip[2]};
        const std::string parent = def.parent;
        V3 start;
        if (names[0].rfind("Breast", 0) == 0) {
            start = tip + V3{0, 0.01f, -0.075f};
        } else if (parent == "mixamorig:Head") {
            // Tassels hang from a flower pinned above each ear, clear of the cheek.
            start = {tip.x * 1.35f, tip.y + 0.215f * s, tip.z - 0.01f};
        } else if (parent == "mixamorig:Hips") {
            // Skirt and peplum chains start on the waist, straight above-inside their tips.
            V3 d = normalize({tip.x / b.pelvis[0], 0, tip.z / b.pelvis[1]});
            start = {d.x * b.pelvis[0] * 1.05f, 0.97f * s, d.z * b.pelvis[1] * 1.05f};
        } else {
            start = tip + V3{0, 0.03f, -0.05f};  // bows on the chest
        }
        add_chain(rig, parent, names, start, tip);
    }
}

}  // namespace chars
