// The floor's lover seat against the sofa it belongs to. The lover's sitting clips put his
// model origin on the floor at the seat with the pelvis on a 0.48 m cushion and his back
// against the backrest, so the seat must lie at the sofa's sitting spot, face the way the sofa
// faces, stand on a sofa nothing can push away, and leave room in front for his legs.
#include <cmath>
#include <cstdio>

#include "levelgen.h"

namespace lg {

// Sofa mesh (content/props): the backrest along the +z side, the cushions from z = -0.405 to
// 0.18 m with their top at 0.48 m, armrests 0.18 m wide at each end.
const SeatProp k_seat_props[] = {{"sofa", 0.48f, 0.0f, 0.82f}};
const int k_seat_prop_count = (int)(sizeof k_seat_props / sizeof k_seat_props[0]);

const SeatProp* seat_prop(const std::string& name) {
    for (const SeatProp& s : k_seat_props)
        if (name == s.prop) return &s;
    return nullptr;
}

namespace {

const float k_pi = 3.14159265f;

// A point in a placed prop's own frame (x across, z front to back).
void to_local(float px, float pz, float yaw, float x, float z, float* lx, float* lz) {
    const float dx = x - px, dz = z - pz, c = std::cos(yaw), s = std::sin(yaw);
    *lx = c * dx - s * dz;
    *lz = s * dx + c * dz;
}

bool in_footprint(const Prop& p, float px, float pz, float yaw, float x, float z) {
    float lx, lz;
    to_local(px, pz, yaw, x, z, &lx, &lz);
    return std::fabs(lx) <= p.sx * 0.5f && std::fabs(lz) <= p.sz * 0.5f;
}

float wrap(float a) { return std::remainder(a, 2 * k_pi); }

std::string cm(float metres) {
    char b[32];
    snprintf(b, sizeof b, "%.0f cm", metres * 100);
    return b;
}

}  // namespace

std::string lover_seat_problem(const Content& c, const Floor& f, int* placement) {
    if (placement) *placement = -1;
    int found = -1;
    const SeatProp* seat = nullptr;
    for (size_t k = 0; k < f.placements.size() && found < 0; k++) {
        const Placement& pl = f.placements[k];
        const Prop& p = c.props[pl.prop];
        const SeatProp* s = seat_prop(p.name);
        if (s && in_footprint(p, pl.x, pl.z, pl.yaw, f.seat_x, f.seat_z)) found = (int)k, seat = s;
    }
    if (found < 0) return "stands on no sofa";
    if (placement) *placement = found;
    const Placement& pl = f.placements[found];
    const Prop& p = c.props[pl.prop];
    char at[64];
    snprintf(at, sizeof at, " at (%.2f, %.2f)", pl.x, pl.z);
    const std::string what = p.name + at;
    // A loose sofa is shoved out from under him by the heroine and the guards; one that comes
    // and goes with a layout option leaves him sitting on air.
    if (!(pl.mode == 0 || (p.flags & 8))) return "is on the loose " + what + " (give it mode=fixed)";
    if (pl.option != NONE16) return "is on " + what + ", which a layout option takes away";
    if (!pl.body) return "is on " + what + ", which has no body";
    // The sofa's front is its -z side; the sitter faces the same way.
    const float off = wrap(f.seat_yaw - (pl.yaw + k_pi));
    if (std::fabs(off) > 3 * k_pi / 180) {
        char b[96];
        snprintf(b, sizeof b, "faces %.0f degrees away from the front of its ", std::fabs(off) * 180 / k_pi);
        return b + what;
    }
    float lx, lz;
    to_local(pl.x, pl.z, pl.yaw, f.seat_x, f.seat_z, &lx, &lz);
    if (std::fabs(lz - seat->spot_z) > 0.02f)
        return "is " + cm(std::fabs(lz - seat->spot_z)) + (lz < seat->spot_z ? " in front of" : " behind") +
               " the sitting spot of " + what;
    if (std::fabs(lx) > seat->half_width - 0.3f) return "leaves no room for his shoulders beside the armrest of " + what;
    // His legs reach 0.3 to 0.75 m ahead of the seat, 0.3 m either side, up to his knees.
    const float fx = std::sin(f.seat_yaw), fz = std::cos(f.seat_yaw);
    for (float a = 0.3f; a <= 0.751f; a += 0.05f)
        for (float b = -0.3f; b <= 0.301f; b += 0.05f) {
            const float x = f.seat_x + fx * a + fz * b, z = f.seat_z + fz * a - fx * b;
            for (size_t k = 0; k < f.placements.size(); k++) {
                const Placement& o = f.placements[k];
                const Prop& op = c.props[o.prop];
                if ((int)k == found || !op.mesh || o.y - op.sy * 0.5f > 0.65f) continue;
                if (in_footprint(op, o.x, o.z, o.yaw, x, z))
                    return "has the " + op.name + " of line " + std::to_string(o.line) + " where his legs go";
            }
            for (const Dressing& d : f.dressing) {
                const Prop& dp = c.props[d.prop];
                if (d.y > 0.65f || !dp.mesh) continue;
                if (in_footprint(dp, d.x, d.z, d.yaw, x, z)) return "has a dressing " + dp.name + " where his legs go";
            }
        }
    return "";
}

void validate_lover_seat(Content& c, const Floor& f) {
    if (f.lover < 0 || f.placements.empty()) return;
    const std::string problem = lover_seat_problem(c, f, nullptr);
    if (problem.empty()) return;
    char at[64];
    snprintf(at, sizeof at, "(%.2f, %.2f)", f.seat_x, f.seat_z);
    c.errors.push_back(f.file + ": " + f.name + ": lover seat " + at + " " + problem);
}

}  // namespace lg
