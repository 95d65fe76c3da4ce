// The workers' carry-socket tables, sampled from their built "run_carry" and "carry_loot" clips:
// per clip frame, the midpoint of the hands and the chest's turn, relative to the root once the
// clip's travel is taken out in proportion to playback (as the pose compositor does at run time).
#include <cmath>
#include <cstdio>

#include "tools/chars/chars.h"

namespace chars {

// Poses the workers' carrying clips frame by frame and prints hand and chest placements as C++
// tables. A clip's local joint tracks go through pose_frame, which chains them down the skeleton
// with mul and rotate, and then to socket_source, which takes out the travel and formats the rows.
// Quaternions are stored x, y, z, w; mul(a, b) applies b first and then a, so a parent's rotation
// goes on the left.
Quat mul(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Holds for unit quaternions only, since the length is not divided out. A quarter turn about z,
// (0, 0, 0.7071, 0.7071), on (1, 0, 0) gives t = (0, 1.4142, 0) and so (1, 0, 0) + (0, 1, 0) +
// (-1, 0, 0) = (0, 1, 0).
V3 rotate(Quat q, V3 v) {
    const V3 u = {q.x, q.y, q.z};
    const V3 t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}

// Starts each joint at its rest translation, overwrites the joints that have a track with frame
// f's samples, then chains parents to children. Both outputs are reset to the joint count, so
// callers can reuse them between frames.
void pose_frame(const Rig& rig, const ov_clip_src_t& c, uint32_t f, std::vector<V3>* pos, std::vector<Quat>* rot) {
    const size_t n = rig.joints.size();
    std::vector<V3> lt(n);
    std::vector<Quat> lr(n);
    for (size_t j = 0; j < n; j++) lt[j] = {c.rest[j].translation[0], c.rest[j].translation[1], c.rest[j].translation[2]};
    for (size_t k = 0; k < c.translation_joints.size(); k++) {
        const float* s = &c.samples[ov_anim_clip_sample_index(c, f, 't', (uint32_t)k)];
        lt[c.translation_joints[k]] = {s[0], s[1], s[2]};
    }
    for (size_t k = 0; k < c.rotation_joints.size(); k++) {
        const float* s = &c.samples[ov_anim_clip_sample_index(c, f, 'r', (uint32_t)k)];
        lr[c.rotation_joints[k]] = {s[0], s[1], s[2], s[3]};
    }
    pos->assign(n, {});
    rot->assign(n, {});
    for (size_t j = 0; j < n; j++) {  // parents come first
        const int p = rig.joints[j].parent;
        if (p < 0) {
            (*pos)[j] = lt[j], (*rot)[j] = lr[j];
        } else {
            (*pos)[j] = (*pos)[p] + rotate((*rot)[p], lt[j]);
            (*rot)[j] = mul((*rot)[p], lr[j]);
        }
    }
}

// Moves the vertex's offset from each joint's bind position along with that joint and averages by
// weight. Dividing by the sum allows weights that do not add up to 1; a vertex without weight
// keeps its mesh position.
V3 skin_vertex(const Rig& rig, const std::vector<V3>& pos, const std::vector<Quat>& rot, const Mesh& m, size_t i) {
    V3 s;
    float sum = 0;
    for (const auto& [j, w] : m.weights[i]) {
        s = s + (pos[j] + rotate(rot[j], m.pos[i] - rig.joints[j].pos)) * w;
        sum += w;
    }
    return sum > 0 ? s * (1.0f / sum) : m.pos[i];
}

namespace {

std::string num(float v) { return float_literal(v, 6); }

}  // namespace

std::string socket_source(const Result& res, std::string* error) {
    std::string out =
        "// The workers' carry-socket tables, sampled from their clips by the character content builder.\n"
        "// Generated: edit the builder, not this file.\n"
        "#include \"game/chars/chars_sockets.h\"\n\n";
    const char* const kinds[4] = {"worker_a", "worker_b", "worker_c", "worker_d"};
    const struct {
        const char* clip;
        const char* table;
        uint32_t samples;
    } clips[2] = {{"run_carry", "k_worker_run_carry", 22}, {"carry_loot", "k_worker_carry_loot", 57}};
    for (const auto& cl : clips) {
        out += "extern const chars_carry_sample_t " + std::string(cl.table) + "[4][" + std::to_string(cl.samples) +
               "] = {\n";
        for (const char* kind : kinds) {
            const std::string name = std::string("npc_workers/") + kind + "/clip/" + cl.clip;
            const std::pair<std::string, ClipPlan>* found = nullptr;
            for (const auto& c : res.clips)
                if (c.second.name == name) found = &c;
            if (!found || !res.rigs.count(found->first) || !res.bodies.count(found->first)) {
                *error = name + ": no clip to sample the carry socket from";
                return "";
            }
            const Rig& rig = res.rigs.at(found->first);
            const ov_clip_src_t c = make_clip(rig, res.bodies.at(found->first), found->second);
            // The size is part of the emitted array type, so a retimed clip has to fail here.
            // Sizes of 22 and 57 also keep the division by frame_count - 1 away from zero.
            if (c.frame_count != cl.samples) {
                *error = name + ": " + std::to_string(c.frame_count) + " frames, its socket table holds " +
                         std::to_string(cl.samples);
                return "";
            }
            const int hips = rig.find_or_die("mixamorig:Hips"), chest = rig.find_or_die("mixamorig:Spine2");
            const int hands[2] = {rig.find_or_die("mixamorig:LeftHand"), rig.find_or_die("mixamorig:RightHand")};
            std::vector<V3> pos;
            std::vector<Quat> rot;
            pose_frame(rig, c, 0, &pos, &rot);
            const V3 start = pos[hips];
            pose_frame(rig, c, c.frame_count - 1, &pos, &rot);
            const V3 travel = pos[hips] - start;
            out += "    {\n";
            for (uint32_t f = 0; f < c.frame_count; f++) {
                pose_frame(rig, c, f, &pos, &rot);
                // Runs from 0 on the first frame to 1 on the last: in the 22-frame clip, frame 7
                // gives 7 / 21, so a third of the travel comes off. Only x and z are corrected;
                // vertical movement stays in the sample.
                const float share = (float)f / (float)(c.frame_count - 1);
                V3 p = (pos[hands[0]] + pos[hands[1]]) * 0.5f;
                p.x -= travel.x * share, p.z -= travel.z * share;
                Quat q = rot[chest];
                const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
                q = {q.x / l, q.y / l, q.z / l, q.w / l};
                out += "        {{" + num(p.x) + ", " + num(p.y) + ", " + num(p.z) + "}, {" + num(q.x) + ", " + num(q.y) +
                       ", " + num(q.z) + ", " + num(q.w) + "}},\n";
            }
            out += "    },\n";
        }
        out += "};\n\n";
    }
    return out;
}

}  // namespace chars
