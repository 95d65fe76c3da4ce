// Seats against what they are for. The floor's lover seat against the sofa it belongs to: the
// lover's sitting clips put his model origin on the floor at the seat with the pelvis on a 0.48 m
// cushion and his back against the backrest, so the seat must lie at the sofa's sitting spot, face
// the way the sofa faces, stand on a sofa nothing can push away, and leave room in front for his
// legs. And every chair, armchair and sofa against the table or desk it stands at.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "levelgen.h"

namespace lg {

// Sofa mesh (content/props): the backrest along the -z side, the cushions from z = -0.18 to
// 0.405 m with their top at 0.48 m, armrests 0.18 m wide at each end.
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
    // The sitter faces the way the sofa does.
    const float off = wrap(f.seat_yaw - pl.yaw);
    if (std::fabs(off) > 3 * k_pi / 180) {
        char b[96];
        snprintf(b, sizeof b, "faces %.0f degrees away from the front of its ", std::fabs(off) * 180 / k_pi);
        return b + what;
    }
    float lx, lz;
    to_local(pl.x, pl.z, pl.yaw, f.seat_x, f.seat_z, &lx, &lz);
    if (std::fabs(lz - seat->spot_z) > 0.02f)
        return "is " + cm(std::fabs(lz - seat->spot_z)) + (lz > seat->spot_z ? " in front of" : " behind") +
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

const char* const k_seating[] = {"chair_office", "chair_meeting", "chair_executive", "sofa", "armchair"};
const int k_seating_count = (int)(sizeof k_seating / sizeof k_seating[0]);
const char* const k_seat_tables[] = {"desk",          "desk_corner",    "desk_executive", "table_meeting",
                                     "side_table",    "reception_desk", "security_desk",  "lab_bench",
                                     "high_table",    "bar_counter"};
const int k_seat_table_count = (int)(sizeof k_seat_tables / sizeof k_seat_tables[0]);

namespace {

bool named_in(const std::string& name, const char* const* names, int count) {
    for (int k = 0; k < count; k++)
        if (name == names[k]) return true;
    return false;
}

}  // namespace

bool is_seating(const std::string& prop) { return named_in(prop, k_seating, k_seating_count); }

void validate_seating(Content& c, const Floor& f) {
    for (const Placement& s : f.placements) {
        const Prop& sp = c.props[s.prop];
        if (!is_seating(sp.name)) continue;
        // The nearest point of the nearest table's footprint; its centre when the seat stands
        // over it (a chair pushed in under a desk).
        const Placement* table = nullptr;
        float best = 1.5f, tx = 0, tz = 0;
        for (const Placement& t : f.placements) {
            const Prop& tp = c.props[t.prop];
            if (!named_in(tp.name, k_seat_tables, k_seat_table_count)) continue;
            float lx, lz;
            to_local(t.x, t.z, t.yaw, s.x, s.z, &lx, &lz);
            const float cx = std::clamp(lx, -tp.sx * 0.5f, tp.sx * 0.5f), cz = std::clamp(lz, -tp.sz * 0.5f, tp.sz * 0.5f);
            const float cs = std::cos(t.yaw), sn = std::sin(t.yaw);
            float px = t.x + cs * cx + sn * cz, pz = t.z - sn * cx + cs * cz;
            const float d = std::hypot(px - s.x, pz - s.z);
            if (d >= best) continue;
            if (d < 0.01f) px = t.x, pz = t.z;
            best = d, table = &t, tx = px, tz = pz;
        }
        if (!table) continue;
        // In front or beside is fine (an armchair next to a side table); behind is not.
        if (std::sin(s.yaw) * (tx - s.x) + std::cos(s.yaw) * (tz - s.z) >= -0.05f) continue;
        char at[64];
        snprintf(at, sizeof at, " at (%.2f, %.2f)", s.x, s.z);
        c.errors.push_back(f.file + ": line " + std::to_string(s.line) + ": the " + sp.name + at +
                           " turns its back on the " + c.props[table->prop].name + " of line " +
                           std::to_string(table->line));
    }
}

// Props whose +z face is the side the one seated works from: a monitor's screen, the security
// desk's screens, the reception desk's low work top behind its high counter.
const char* const k_screens[] = {"monitor", "security_desk", "reception_desk"};
const int k_screen_count = (int)(sizeof k_screens / sizeof k_screens[0]);

void validate_screens(Content& c, const Floor& f) {
    for (const Placement& m : f.placements) {
        const Prop& mp = c.props[m.prop];
        if (!named_in(mp.name, k_screens, k_screen_count)) continue;
        const Placement* seat = nullptr;
        float best = 1.5f;
        for (const Placement& s : f.placements) {
            if (!is_seating(c.props[s.prop].name)) continue;
            const float d = std::hypot(s.x - m.x, s.z - m.z);
            if (d < best) best = d, seat = &s;
        }
        if (!seat) continue;
        if (std::sin(m.yaw) * (seat->x - m.x) + std::cos(m.yaw) * (seat->z - m.z) > 0) continue;
        char at[64];
        snprintf(at, sizeof at, " at (%.2f, %.2f)", m.x, m.z);
        c.errors.push_back(f.file + ": line " + std::to_string(m.line) + ": the " + mp.name + at +
                           " turns its working side away from the " + c.props[seat->prop].name + " of line " +
                           std::to_string(seat->line));
    }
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
