// Procedural motion sampled into clips: a gait whose feet stay planted while the body travels,
// breathing idles, strikes timed on their events, falls, sitting and carried poses.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "tools/chars/chars.h"

namespace chars {

namespace {

const float k_pi = 3.14159265f;
const float k_rate = 30.0f;  // samples per second

float smooth(float t) {
    t = std::fmin(std::fmax(t, 0.0f), 1.0f);
    return t * t * (3 - 2 * t);
}
// 0 -> 1 between a and b, then back to 0 between c and d.
float hump(float t, float a, float b, float c, float d) { return smooth((t - a) / (b - a)) * (1 - smooth((t - c) / (d - c))); }

struct Euler {
    float x = 0, y = 0, z = 0;  // radians: pitch (+ leans back / swings back), yaw, roll
};

struct Pose {
    std::map<std::string, Euler> rot;
    V3 hips;  // added to the rest translation of the hips
    Euler& operator[](const std::string& n) { return rot["mixamorig:" + n]; }
};

// Yaw after pitch after roll.
void quat(const Euler& e, float* q) {
    const float cx = std::cos(e.x / 2), sx = std::sin(e.x / 2), cy = std::cos(e.y / 2), sy = std::sin(e.y / 2),
                cz = std::cos(e.z / 2), sz = std::sin(e.z / 2);
    // q = qy * qx * qz
    const float ax = cy * sx, ay = sy * cx, az = -sy * sx, aw = cy * cx;  // qy * qx
    q[0] = ax * cz + ay * sz;
    q[1] = ay * cz - ax * sz;
    q[2] = aw * sz + az * cz;
    q[3] = aw * cz - az * sz;
}

struct Ctx {
    const Rig* rig;
    const Body* body;
    float speed, event, duration;
    bool loop;
    bool upright = false;  // an NPC's walk: the pelvis rides on the standing leg
};

// Two-bone leg in the sagittal plane: ankle target (forward z, height y) relative to the hip joint.
void leg_ik(Pose* p, const std::string& side, float dz, float dy, float toe, float L1, float L2) {
    float d = std::sqrt(dz * dz + dy * dy);
    d = std::fmin(std::fmax(d, 0.15f), L1 + L2 - 0.002f);
    const float a = std::atan2(dz, -dy);
    const float b = std::acos(std::fmin(1.0f, (L1 * L1 + d * d - L2 * L2) / (2 * L1 * d)));
    const float knee = k_pi - std::acos(std::fmin(1.0f, (L1 * L1 + L2 * L2 - d * d) / (2 * L1 * L2)));
    const float thigh = a + b;
    (*p)[side + "UpLeg"].x = -thigh;
    (*p)[side + "Leg"].x = knee;
    (*p)[side + "Foot"].x = thigh - knee - toe;
    (*p)[side + "ToeBase"].x = toe;
}

// Arms from the A pose down to the sides; swing forward (+) / back (-), elbows bent by bend.
void arms_down(Pose* p, float swing_l, float swing_r, float bend_l, float bend_r) {
    p->operator[]("LeftArm").z = -0.62f;
    p->operator[]("RightArm").z = 0.62f;
    (*p)["LeftArm"].x = -swing_l;
    (*p)["RightArm"].x = -swing_r;
    (*p)["LeftForeArm"].x = -bend_l;
    (*p)["RightForeArm"].x = -bend_r;
}

// Both arms forward at chest height, hands meeting in front (carrying, holding loot).
void arms_hold(Pose* p, float height, float spread) {
    (*p)["LeftArm"].z = -0.3f;
    (*p)["RightArm"].z = 0.3f;
    (*p)["LeftArm"].x = -height;
    (*p)["RightArm"].x = -height;
    (*p)["LeftArm"].y = -spread;
    (*p)["RightArm"].y = spread;
    (*p)["LeftForeArm"].x = -0.9f;
    (*p)["RightForeArm"].x = -0.9f;
}

float gait_period(float speed) {
    // Short strides: the legs are straight at rest, so every step needs the pelvis lowered.
    const float stride = std::fmin(0.55f + 0.45f * speed, 2.6f);
    return stride / speed;
}

// Locomotion at speed; the period is the clip's duration so the loop closes. An upright gait lifts
// the pelvis over the standing leg instead of bobbing it at a fixed depth: that leg stays nearly
// straight (an inverted pendulum), highest at mid-stance and lowest when both feet are down.
void gait(const Ctx& c, float t, Pose* p, float stance, float lift, float bob, float lean) {
    const float T = c.duration;
    // As many strides as fit the clip's length best.
    const int cycles = std::max(1, (int)std::ceil(T / gait_period(c.speed) - 0.3f));
    const float ph = std::fmod(t / T * cycles, 1.0f);
    const float Tc = T / cycles;
    const float s = c.body->height / 1.76f;
    const float L1 = 0.42f * s, L2 = 0.42f * s;
    const float step = c.speed * Tc * stance;  // ground covered while one foot is down
    const float hip_y = 0.92f * s;
    float dz[2], dy[2], toe[2] = {0, 0};
    for (int leg = 0; leg < 2; leg++) {
        const float q = std::fmod(ph + (leg ? 0.5f : 0.0f), 1.0f);
        dy[leg] = 0.08f * s;
        if (q < stance) {
            dz[leg] = step * (0.5f - q / stance);
            toe[leg] = q > stance * 0.7f ? 0.5f * (q / stance - 0.7f) / 0.3f : 0;
        } else {
            const float u = (q - stance) / (1 - stance);
            dz[leg] = step * (-0.5f + smooth(u));
            dy[leg] += lift * std::sin(k_pi * u);
        }
    }
    // The pelvis bobs; the foot targets are taken against the bobbed hip. Upright, it rides as high
    // as both feet can still be reached with the knees a little bent.
    float hb = bob * std::cos(4 * k_pi * ph) - (c.speed > 1.9f ? 0.1f : 0.07f) * s;
    if (c.upright) {
        const float reach = 0.985f * (L1 + L2);
        hb = 0.0f;
        for (int leg = 0; leg < 2; leg++)
            hb = std::fmin(hb, dy[leg] + std::sqrt(std::fmax(reach * reach - dz[leg] * dz[leg], 0.0f)) - hip_y);
    }
    for (int leg = 0; leg < 2; leg++) leg_ik(p, leg ? "Right" : "Left", dz[leg], dy[leg] - (hip_y + hb), toe[leg], L1, L2);
    p->hips.y = hb;
    const float sw = std::sin(2 * k_pi * ph);
    const bool fast = c.speed > 2.5f;
    const float amp = fast ? 0.75f : 0.35f;
    arms_down(p, -amp * sw, amp * sw, fast ? 1.4f : 0.25f, fast ? 1.4f : 0.25f);
    (*p)["Spine"].x = lean;
    (*p)["Spine1"].y = 0.08f * sw;
    (*p)["Hips"].y = -0.06f * sw;
    p->hips.x = 0.015f * sw;
    p->hips.z = c.speed * t;
}

void stand(Pose* p, float t, float breathe_period) {
    const float b = std::sin(2 * k_pi * t / breathe_period);
    (*p)["Spine1"].x = -0.015f * b;
    (*p)["Spine2"].x = -0.02f * b;
    (*p)["Head"].x = 0.01f * b;
    // Relaxed arms: a little forward, elbows softly bent, never locked straight.
    arms_down(p, 0.06f, 0.06f, 0.3f + 0.03f * b, 0.26f + 0.03f * b);
    (*p)["LeftShoulder"].z = 0.02f * b;
    (*p)["RightShoulder"].z = -0.02f * b;
}

// Knees bent so the hips sink by drop (stance width kept).
void crouch(Pose* p, const Body& b, float drop) {
    const float s = b.height / 1.76f;
    const float L = 0.42f * s;
    const float h = 0.84f * s - drop;
    leg_ik(p, "Left", 0.05f, -h, 0, L, L);
    leg_ik(p, "Right", 0.05f, -h, 0, L, L);
    p->hips.y = -drop;
}

// Seated on a lover's sofa, the model origin on the floor under the middle of its seat, facing
// +z: the thighs rest on the cushion a centimetre into the padding and slope to the knees, which
// stand just clear of the sofa's front so the shins drop straight to the floor (the toes pointing
// down to meet it where the seat is a little high for him). The cushion is deeper than his thighs
// are long, so he leans back until his back meets the low backrest.
void sit(Pose* p, const Body& b, float t, bool laugh) {
    const float s = b.height / 1.76f;
    const float L1 = 0.42f * s, L2 = 0.42f * s;
    // The lowest of him under the hip joints: the thighs, or on slim legs the seat of the trousers.
    const float under = std::fmax(k_leg_radii[0] * b.limb, 0.097f * s);
    const float hip_y = k_seat_cushion_y + under - k_seat_sink;
    const float knee_y = k_seat_cushion_y + k_leg_radii[1] * b.limb - k_seat_sink;
    const float reach = std::sqrt(std::fmax(L1 * L1 - (hip_y - knee_y) * (hip_y - knee_y), 0.0f));
    const float ankle_y = std::fmax(knee_y - L2, 0.08f * s);
    const float lift = knee_y - L2 - 0.08f * s;  // how far the ankle hangs above its standing height
    const float point = std::asin(std::fmin(std::fmax(lift, 0.0f) / (0.125f * s), 0.5f));
    p->hips.y = hip_y - 0.92f * s;
    p->hips.z = k_seat_knees_z - reach;
    for (const char* side : {"Left", "Right"}) {
        const std::string n = side;
        leg_ik(p, n, reach, ankle_y - hip_y, 0, L1, L2);
        (*p)[n + "Foot"].x += point;
        (*p)[n + "ToeBase"].x = 0;
    }
    (*p)["Spine"].x = -k_seat_lean * 0.65f;
    (*p)["Spine1"].x = -k_seat_lean * 0.35f;
    (*p)["Neck"].x = k_seat_lean * 0.5f;
    (*p)["Head"].x = k_seat_lean * 0.3f;
    arms_down(p, 0.5f - k_seat_lean, 0.5f - k_seat_lean, 0.9f, 0.9f);  // the lean raises them
    if (laugh) {
        const float k = std::sin(2 * k_pi * t * 3.0f);
        (*p)["Spine1"].x += -0.06f + 0.04f * k;
        (*p)["Head"].x += -0.25f + 0.05f * k;
        (*p)["LeftShoulder"].z = 0.05f * k;
        (*p)["RightShoulder"].z = -0.05f * k;
    } else {
        (*p)["Spine"].x += 0.015f * std::sin(2 * k_pi * t / 4.0f);
    }
}

// On the back, as at the end of a fall.
void lying(Pose* p, const Body& b, float w) {
    const float s = b.height / 1.76f;
    (*p)["Hips"].x = -1.5f * w;
    p->hips.y = (0.12f * s - 0.95f * s) * w;
    arms_down(p, 0, 0, 0.2f, 0.2f);
    (*p)["LeftArm"].z = -0.62f + 0.5f * w;
    (*p)["RightArm"].z = 0.62f - 0.5f * w;
    (*p)["Head"].x = 0.2f * w;
}

// Limp across a carrier's arms: along x, face up, centred on the model origin.
void carried(Pose* p, const Body& b, float t) {
    const float s = b.height / 1.76f;
    (*p)["Hips"].x = -1.5708f;
    (*p)["Hips"].z = 1.5708f;
    p->hips = {0.12f * s, -0.95f * s + 0.02f, 0};
    for (const char* side : {"Left", "Right"}) {
        (*p)[std::string(side) + "UpLeg"].x = -0.5f;
        (*p)[std::string(side) + "Leg"].x = 1.3f;
    }
    (*p)["Spine"].x = 0.25f;
    (*p)["Head"].x = 0.6f + 0.05f * std::sin(2 * k_pi * t);  // t: share of the loop
    (*p)["LeftArm"].z = -1.2f;
    (*p)["RightArm"].z = 1.2f;
}

void evaluate(const Ctx& c, const std::string& m, float t, Pose* p) {
    const Body& b = *c.body;
    const float T = c.duration;
    const float u = T > 0 ? t / T : 0;
    if (m == "idle" || m == "idle_closet" || m == "idle_combat" || m == "wave" || m == "toast") {
        stand(p, t, T / 2);
        if (m == "idle_closet") {
            (*p)["Hips"].z = 0.05f * std::sin(2 * k_pi * u);
            (*p)["Head"].y = 0.25f * std::sin(2 * k_pi * u);
            // Looking round the room, her left hand drifts in front of her thigh and back.
            (*p)["LeftArm"].x = -0.1f - 0.04f * std::sin(2 * k_pi * u);
            (*p)["LeftForeArm"].x = -0.55f - 0.1f * std::sin(2 * k_pi * u);
        }
        if (m == "idle_combat") {
            crouch(p, b, 0.06f);
            arms_hold(p, 1.1f, 0.3f);
            (*p)["LeftForeArm"].x = (*p)["RightForeArm"].x = -1.9f;
            (*p)["Spine"].y = 0.25f;
        }
        if (m == "wave") (*p)["RightArm"].z = 2.2f, (*p)["RightForeArm"].z = 0.5f * std::sin(6 * k_pi * u);
        if (m == "toast") (*p)["RightArm"].x = -1.2f * hump(t, 0, c.event, T - 0.3f, T), (*p)["RightForeArm"].x = -1.2f;
        return;
    }
    if (m == "walk" || m == "run" || m == "flee" || m == "flee_b" || m == "carry" || m == "carry_heavy" ||
        m == "carry_rack" || m == "carry_body" || m == "run_carry" || m == "carry_loot") {
        const bool fast = c.speed > 1.9f;
        gait(c, t, p, fast ? 0.3f : 0.55f, fast ? 0.07f : 0.07f, fast ? 0.035f : 0.018f, fast ? 0.18f : 0.03f);
        if (m == "flee") (*p)["LeftArm"].z = -1.8f, (*p)["RightArm"].z = 1.8f, (*p)["LeftForeArm"].x = -1.2f,
                         (*p)["RightForeArm"].x = -1.2f;
        if (m == "flee_b") (*p)["Spine1"].x = 0.25f, (*p)["Head"].y = 0.5f * std::sin(2 * k_pi * u);
        if (m == "carry" || m == "carry_heavy" || m == "run_carry" || m == "carry_loot") arms_hold(p, 0.9f, 0.3f);
        if (m == "carry_rack") arms_hold(p, 0.6f, 0.2f), (*p)["Spine"].x = -0.1f;
        if (m == "carry_body") arms_hold(p, 1.2f, 0.15f), (*p)["Spine"].x = -0.12f;
        return;
    }
    if (m == "punch" || m == "punch_windup") {
        stand(p, t, 3.0f);
        crouch(p, b, 0.04f);
        // Wind up, strike peaking at the event, recover.
        const float hit = m == "punch" ? c.event : T;
        const float wind = m == "punch" ? smooth(t / (hit * 0.5f)) * (1 - smooth((t - hit * 0.5f) / (hit * 0.5f))) : smooth(u);
        const float strike = m == "punch" ? hump(t, hit * 0.5f, hit, hit + 0.08f, T) : 0;
        (*p)["Spine"].y = 0.35f * wind - 0.4f * strike;
        (*p)["RightArm"].z = 0.3f;
        (*p)["RightArm"].x = 0.4f * wind - 1.5f * strike;
        (*p)["RightForeArm"].x = -1.8f * wind - 0.2f * strike;
        (*p)["LeftForeArm"].x = -1.7f;
        (*p)["LeftArm"].x = -0.8f;
        return;
    }
    if (m == "hit" || m == "surprised" || m == "alert") {
        stand(p, t, 3.0f);
        const float at = m == "hit" ? std::fmax(c.event, 0.06f) : (m == "alert" ? std::fmax(c.event, 0.08f) : 0.15f);
        const float k = hump(t, 0, at, at + 0.1f, T);
        (*p)["Spine1"].x = (m == "hit" ? 0.3f : 0.12f) * k;
        (*p)["Head"].x = (m == "hit" ? 0.4f : -0.1f) * k;
        p->hips.z = m == "hit" ? -0.05f * k : 0;
        if (m != "hit") (*p)["LeftArm"].z = -0.62f + 1.4f * k, (*p)["RightArm"].z = 0.62f - 1.4f * k,
                        (*p)["LeftForeArm"].x = (*p)["RightForeArm"].x = -1.5f * k;
        return;
    }
    if (m == "fall") {
        const float k = smooth(t / std::fmax(c.event, 0.2f));
        lying(p, b, k);
        return;
    }
    if (m == "lying_floor") {
        lying(p, b, 1.0f);
        (*p)["Spine1"].x = -0.02f * std::sin(2 * k_pi * u);
        return;
    }
    if (m == "get_up") {
        const float k = 1 - smooth(u * 1.2f);
        lying(p, b, k);
        if (u < 0.7f) crouch(p, b, 0.3f * hump(u, 0.2f, 0.5f, 0.6f, 0.9f));
        return;
    }
    if (m == "carried") {
        carried(p, b, u);
        return;
    }
    if (m == "cower") {
        crouch(p, b, 0.35f);
        const float k = std::sin(2 * k_pi * u * 4);
        (*p)["Spine"].x = 0.5f;
        (*p)["Spine1"].x = 0.3f + 0.02f * k;
        (*p)["LeftArm"].z = 0.6f, (*p)["RightArm"].z = -0.6f;
        (*p)["LeftArm"].x = (*p)["RightArm"].x = -1.2f;
        (*p)["LeftForeArm"].x = (*p)["RightForeArm"].x = -2.0f;
        (*p)["Head"].x = 0.3f + 0.03f * k;
        return;
    }
    if (m == "sit_relaxed" || m == "sit_laugh") {
        sit(p, b, t, m == "sit_laugh");
        return;
    }
    if (m == "throw") {
        stand(p, t, 3.0f);
        const float r = c.event;  // release
        const float back = hump(t, 0.1f, r - 0.3f, r - 0.15f, r);
        const float fwd = hump(t, r - 0.2f, r, r + 0.15f, T);
        arms_hold(p, 0.9f * (1 - back) + 2.2f * back + 1.2f * fwd, 0.3f);
        (*p)["Spine"].x = 0.25f * back - 0.3f * fwd;
        return;
    }
    if (m == "deposit") {
        stand(p, t, 3.0f);
        const float down = hump(t, 0.2f, c.event, c.event + 0.2f, T);
        arms_hold(p, 0.9f - 0.3f * down, 0.3f);
        crouch(p, b, 0.35f * down);
        (*p)["Spine"].x = 0.6f * down;
        return;
    }
    stand(p, t, 3.0f);
}

}  // namespace

float clip_duration(const std::string& m, float speed, float event) {
    if (speed > 0 && (m == "run_carry")) return 0.7f;
    if (m == "carry_loot") return 56.0f / 30.0f;
    if (m == "carried") return gait_period(1.997f);
    if (speed > 0) return gait_period(speed);
    if (m == "idle" || m == "idle_closet" || m == "idle_combat") return 3.0f;
    if (m == "sit_relaxed" || m == "sit_laugh") return 4.0f;
    if (m == "lying_floor") return 3.0f;
    if (m == "cower") return 1.2f;
    if (m == "throw") return event + 0.6f;
    if (m == "deposit") return event + 0.5f;
    if (m == "fall") return std::fmax(event, 0.3f) + 0.6f;
    if (m == "get_up") return 1.4f;
    if (m == "punch_windup") return 0.45f;
    return std::fmax(0.5f, event + 0.35f);
}

ov_clip_src_t make_clip(const Rig& rig, const Body& b, const ClipPlan& plan) {
    ov_clip_src_t c;
    c.skeleton_id = rig.id;
    c.aux64 = 0;
    c.aux32 = 0;
    c.joint_count = (uint16_t)rig.joints.size();
    c.duration = plan.duration;
    c.frame_count = (uint32_t)std::lround(plan.duration * k_rate) + 1;
    for (size_t j = 0; j < rig.joints.size(); j++) {
        ov_anim_trs_t r = k_ov_anim_identity_trs;
        const Joint& jt = rig.joints[j];
        const V3 local = jt.parent >= 0 ? jt.pos - rig.joints[jt.parent].pos : jt.pos;
        r.translation[0] = local.x, r.translation[1] = local.y, r.translation[2] = local.z;
        c.rest.push_back(r);
    }
    // Rotation tracks on the body joints that have children; the hips alone carry a translation.
    c.translation_joints.push_back((uint16_t)rig.find_or_die("mixamorig:Hips"));
    for (size_t j = 0; j < rig.joints.size(); j++) {
        const std::string& n = rig.joints[j].name;
        if (n.rfind("mixamorig:", 0) != 0 || n.find("_End") != std::string::npos) continue;
        c.rotation_joints.push_back((uint16_t)j);
    }
    Ctx ctx{&rig, &b, plan.speed, plan.event, plan.duration, plan.loop};
    ctx.upright = plan.motion == "walk" && plan.name.find("/clip/") != std::string::npos;
    for (uint32_t f = 0; f < c.frame_count; f++) {
        const float t = (float)((double)f * plan.duration / (c.frame_count - 1));
        Pose p;
        evaluate(ctx, plan.motion, t, &p);
        // The heroine's skirts stand out from her hips: standing, walking and running, her arms hang
        // a little further from her sides so the hands pass outside the cloth.
        const std::string& m = plan.motion;
        if (rig.find("BreastLeft") >= 0 && (m == "idle" || m == "idle_closet" || m == "walk" || m == "run")) {
            p["LeftArm"].z += 0.13f;
            p["RightArm"].z -= 0.13f;
        }
        const float* rest = c.rest[c.translation_joints[0]].translation;
        c.samples.push_back(rest[0] + p.hips.x);
        c.samples.push_back(rest[1] + p.hips.y);
        c.samples.push_back(rest[2] + p.hips.z);
        for (uint16_t j : c.rotation_joints) {
            auto it = p.rot.find(rig.joints[j].name);
            float q[4] = {0, 0, 0, 1};
            if (it != p.rot.end()) quat(it->second, q);
            c.samples.insert(c.samples.end(), q, q + 4);
        }
    }
    return c;
}

bool read_clip_rows(const std::string& path, std::vector<ClipRow>* rows, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        n++;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        ClipRow r;
        int loop = 0;
        if (!(s >> r.group >> r.clip >> r.speed >> r.event >> loop)) {
            *error = path + ":" + std::to_string(n) + ": want: group clip speed event loop";
            return false;
        }
        r.loop = loop != 0;
        rows->push_back(r);
    }
    return true;
}

const ClipRow* find_row(const std::vector<ClipRow>& rows, const std::string& group, const std::string& clip) {
    for (const ClipRow& r : rows)
        if (r.group == group && r.clip == clip) return &r;
    for (const ClipRow& r : rows)
        if (r.group == "npc" && r.clip == clip) return &r;
    return nullptr;
}

}  // namespace chars
