// Geometry derived from the rooms and fixtures (walls, openings, static boxes,
// floor points, walking distances) and the checks every reader relies on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <queue>

#include "levelgen.h"

namespace lg {

namespace {

// A millimetre of tolerance for coordinates that should coincide. Room edges, walls and fixtures
// are matched by comparing floats, so exact equality would lose shared walls to rounding.
const float k_eps = 0.001f;

// Types 0 to 3 and 6 can be walked through. Openings, walking distances and the doorway clearance
// check all use this one test, so a new walkable type has to be admitted here.
bool is_passable(const Fixture& fx) { return fx.type <= 3 || fx.type == 6; }

// Along-wall coordinate of a point on an axis-aligned wall.
float along(const Wall& w, float x, float z) {
    // Distances count from the wall's start point in its own direction, so on a wall running from
    // x 8 to x 2 the point x 5 lies at 3. A point beyond an end gives a negative value or one
    // above the length, which fixture_on_wall relies on.
    if (std::fabs(w.z0 - w.z1) < k_eps) return w.x1 > w.x0 ? x - w.x0 : w.x0 - x;
    return w.z1 > w.z0 ? z - w.z0 : w.z0 - z;
}

// One of the two differences is zero on an axis-aligned wall, so the sum is the length.
float wall_length(const Wall& w) { return std::fabs(w.x1 - w.x0) + std::fabs(w.z1 - w.z0); }

// Is the fixture's span on this wall (same line, inside its extent)?
bool fixture_on_wall(const Wall& w, const Fixture& fx) {
    // Three tests must pass: the fixture lies on the wall's line, its span stays within the wall's
    // ends, and both name the same two rooms. The rooms may come in either order, because
    // add_edge_walls puts the lower index first while a fixture may name them the other way round.
    // For an outside wall both second rooms are NONE8.
    bool horizontal = std::fabs(w.z0 - w.z1) < k_eps;
    if (horizontal) {
        if (std::fabs(fx.z0 - fx.z1) > k_eps || std::fabs(fx.z0 - w.z0) > k_eps) return false;
    } else {
        if (std::fabs(fx.x0 - fx.x1) > k_eps || std::fabs(fx.x0 - w.x0) > k_eps) return false;
    }
    float a0 = along(w, fx.x0, fx.z0), a1 = along(w, fx.x1, fx.z1);
    float lo = std::min(a0, a1), hi = std::max(a0, a1);
    if (lo < -k_eps || hi > wall_length(w) + k_eps) return false;
    int ra = fx.room_a, rb = fx.room_b;
    return (w.room_a == ra && w.room_b == rb) || (w.room_a == rb && w.room_b == ra);
}

// A point on the wall line at along-wall position a.
void point_at(const Wall& w, float a, float* x, float* z) {
    float L = wall_length(w);
    // A wall of zero length yields its start point instead of dividing by zero.
    float t = L > 0 ? a / L : 0;
    *x = w.x0 + (w.x1 - w.x0) * t;
    *z = w.z0 + (w.z1 - w.z0) * t;
}

// Turns a stretch of wall into a box stored as centre and half sizes. On a wall from (2, 5) to (8,
// 5), the stretch 1 to 3 with heights 0 to 2.1 and half thickness 0.1 gives centre (4, 1.05, 5)
// and half sizes (1, 1.05, 0.1). The absolute values keep the half size positive on walls that run
// backwards.
Box wall_box(const Wall& w, float a0, float a1, float y0, float y1, float half_thick, int kind, int fixture) {
    float xa, za, xb, zb;
    point_at(w, a0, &xa, &za);
    point_at(w, a1, &xb, &zb);
    Box b;
    b.cx = (xa + xb) / 2;
    b.cz = (za + zb) / 2;
    b.cy = (y0 + y1) / 2;
    b.hy = (y1 - y0) / 2;
    bool horizontal = std::fabs(w.z0 - w.z1) < k_eps;
    b.hx = horizontal ? std::fabs(xb - xa) / 2 : half_thick;
    b.hz = horizontal ? half_thick : std::fabs(zb - za) / 2;
    b.kind = kind;
    b.fixture = fixture;
    return b;
}

// Splits one edge of room i into stretches, each bordering one neighbour or the outside, and adds
// a wall for each stretch this room is responsible for. An edge from x 0 to 10 with a neighbour at
// 2 to 5 splits into outside 0 to 2, shared 2 to 5 and outside 5 to 10. Edges 0 to 3 are the z1,
// x1, z0 and x0 sides.
void add_edge_walls(Floor& f, int i, int edge) {
    const Room& R = f.rooms[i];
    // Edge line and the direction that keeps the room on side A (normal (dz, -dx)).
    bool horizontal = edge == 0 || edge == 2;
    float line = edge == 0 ? R.z1 : edge == 1 ? R.x1 : edge == 2 ? R.z0 : R.x0;
    float lo = horizontal ? R.x0 : R.z0, hi = horizontal ? R.x1 : R.z1;
    struct Piece {
        float lo, hi;
        int other;
    };
    std::vector<Piece> shared;
    for (size_t j = 0; j < f.rooms.size(); j++) {
        if ((int)j == i) continue;
        const Room& S = f.rooms[j];
        // A neighbour borders this edge with its opposite side: the z1 side of this room meets the
        // z0 side of the other.
        float sline = edge == 0 ? S.z0 : edge == 1 ? S.x0 : edge == 2 ? S.z1 : S.x1;
        if (std::fabs(sline - line) > k_eps) continue;
        float slo = horizontal ? S.x0 : S.z0, shi = horizontal ? S.x1 : S.z1;
        float a = std::max(lo, slo), b = std::min(hi, shi);
        // Rooms that only touch at a corner overlap by nothing and share no wall.
        if (b - a > k_eps) shared.push_back({a, b, (int)j});
    }
    // The sweep below moves a cursor from lo to hi and fills the gaps between neighbours, so they
    // must come in ascending order. It also counts on rooms not overlapping, which validate_floor
    // checks.
    std::sort(shared.begin(), shared.end(), [](const Piece& a, const Piece& b) { return a.lo < b.lo; });
    std::vector<Piece> pieces;
    float cur = lo;
    for (auto& s : shared) {
        if (s.lo - cur > k_eps) pieces.push_back({cur, s.lo, NONE8});
        pieces.push_back(s);
        cur = s.hi;
    }
    if (hi - cur > k_eps) pieces.push_back({cur, hi, NONE8});
    // Walk the pieces in the wall direction so consecutive walls chain.
    bool forward = edge == 0 || edge == 3;  // north runs +x, west runs +z
    // Edges 1 and 2 run towards falling coordinates. The four edges of a room then form one closed
    // loop, each starting where the previous one ended.
    if (!forward) std::reverse(pieces.begin(), pieces.end());
    for (auto& p : pieces) {
        // Of two adjoining rooms the one with the lower index builds the shared wall, so it
        // appears once and room_a is the lower index. Between rooms 1 and 3 the wall comes from
        // room 1, and room 3 skips it.
        if (p.other != NONE8 && p.other < i) continue;  // built from the other room
        Wall w;
        float a = forward ? p.lo : p.hi, b = forward ? p.hi : p.lo;
        if (horizontal) w.x0 = a, w.x1 = b, w.z0 = w.z1 = line;
        else w.z0 = a, w.z1 = b, w.x0 = w.x1 = line;
        w.room_a = i;
        w.room_b = p.other;
        w.base = 0;
        w.top = R.ceil;
        // A shared wall rises to the higher of the two ceilings, so the taller room has no gap
        // above the lower one.
        if (p.other != NONE8) w.top = std::max(w.top, f.rooms[p.other].ceil);
        f.walls.push_back(w);
    }
}

}  // namespace

// Each stage feeds the next: walls, then end covers and fixture references, then boxes, then
// openings and walking distances, then floor points, which test against the boxes. The derived
// lists are emptied before they are refilled, so the function can run again on the same floor.
// Rooms, fixtures and placements must already be parsed, and validate_floor needs the results.
void derive_floor(Content& c, Floor& f) {
    (void)c;
    const float h = f.wall_thickness / 2;
    // Walls from room edges: shared stretches once, outside stretches per room.
    f.walls.clear();
    for (size_t i = 0; i < f.rooms.size(); i++)
        for (int e = 0; e < 4; e++) add_edge_walls(f, (int)i, e);
    // End covers: an end touching another wall is hidden up to that wall's top.
    for (size_t k = 0; k < f.walls.size(); k++) {
        Wall& w = f.walls[k];
        for (int end = 0; end < 2; end++) {
            float px = end ? w.x1 : w.x0, pz = end ? w.z1 : w.z0;
            float cover = 0;
            // A wall end counts as touched when it lies within another wall's extent, give or take
            // k_eps. The highest touching wall decides: a 3 m wall that ends against one 2.6 m
            // high gets a cover of 2.6, leaving 0.4 m of its end exposed. A cover of 0 means that
            // nothing touches the end.
            for (size_t q = 0; q < f.walls.size(); q++) {
                if (q == k) continue;
                const Wall& o = f.walls[q];
                float minx = std::min(o.x0, o.x1) - k_eps, maxx = std::max(o.x0, o.x1) + k_eps;
                float minz = std::min(o.z0, o.z1) - k_eps, maxz = std::max(o.z0, o.z1) + k_eps;
                if (px < minx || px > maxx || pz < minz || pz > maxz) continue;
                bool same_dir = (std::fabs(o.z0 - o.z1) < k_eps) == (std::fabs(w.z0 - w.z1) < k_eps);
                // A parallel wall merely continues the line and does not hide the end face; only
                // walls that cross the direction count.
                if (same_dir) continue;
                cover = std::max(cover, o.top);
            }
            (end ? w.end_cover : w.start_cover) = cover;
        }
    }
    // Fixture references per wall.
    f.wall_refs.clear();
    // Remembers which wall claimed each fixture, -1 for none. The first matching wall wins, so a
    // fixture is referenced once, and the box stage later uses this to place the fixture's panel.
    std::vector<int> fixture_wall(f.fixtures.size(), -1);
    for (size_t k = 0; k < f.walls.size(); k++) {
        Wall& w = f.walls[k];
        w.first_ref = (int)f.wall_refs.size();
        std::vector<std::pair<float, int>> on;
        for (size_t q = 0; q < f.fixtures.size(); q++) {
            if (fixture_wall[q] >= 0 || !fixture_on_wall(w, f.fixtures[q])) continue;
            const Fixture& fx = f.fixtures[q];
            // The key is the edge nearer to the wall's start, whichever way round the fixture's
            // end points were written.
            on.push_back({std::min(along(w, fx.x0, fx.z0), along(w, fx.x1, fx.z1)), (int)q});
            fixture_wall[q] = (int)k;
        }
        // The box sweep below goes along the wall from its start and needs the fixtures in that
        // order. Equal positions fall back to the fixture index, which keeps the output stable.
        std::sort(on.begin(), on.end());
        for (auto& [a, q] : on) f.wall_refs.push_back((uint16_t)q);
        w.ref_count = (int)on.size();
    }
    // Derivation carries on after this error, so the stage that builds fixture boxes tests for -1
    // again.
    for (size_t q = 0; q < f.fixtures.size(); q++)
        if (fixture_wall[q] < 0)
            c.errors.push_back(f.file + ":" + std::to_string(f.fixtures[q].line) + ": fixture '" +
                               f.fixtures[q].name + "' lies on no wall of its rooms");
    // Static boxes: the solid wall pieces, lintels and sills first, then each
    // fixture's own panel boxes in fixture order (so each fixture owns a range).
    f.boxes.clear();
    // The ground: a slab under each room, reaching under its walls and doorways, so bodies
    // stand on the floor the renderer draws.
    for (const Room& r : f.rooms) {
        // Each slab reaches 0.15 m past its room's edges, so slabs of adjoining rooms overlap by
        // 0.3 m under the wall and no gap opens in a doorway.
        const float margin = 0.15f;
        Box g = {};
        // The slab spans y -0.2 to 0. Its top at exactly 0 matters: the floor point and placement
        // checks leave out boxes that do not rise above 0, and a higher slab would block the whole
        // room.
        g.cx = (r.x0 + r.x1) * 0.5f, g.cy = -0.1f, g.cz = (r.z0 + r.z1) * 0.5f;
        g.hx = std::fabs(r.x1 - r.x0) * 0.5f + margin, g.hy = 0.1f, g.hz = std::fabs(r.z1 - r.z0) * 0.5f + margin;
        g.kind = 4;
        g.fixture = NONE16;
        f.boxes.push_back(g);
    }
    for (auto& w : f.walls) {
        float L = wall_length(w);
        // cur marks how far the wall is already covered. A 6 m wall, 3 m high, with a 2.1 m high
        // door from 2 to 3 becomes a solid box over 0 to 2, a lintel over 2 to 3 between heights
        // 2.1 and 3, and a solid box over 3 to 6.
        float cur = 0;
        for (int r = 0; r < w.ref_count; r++) {
            const Fixture& fx = f.fixtures[f.wall_refs[w.first_ref + r]];
            // Windows never open and never break, so the wall stays one solid
            // piece behind them for collision; the renderer still cuts them.
            if (fx.type == 5 && (fx.flags & 1)) continue;
            float a0 = along(w, fx.x0, fx.z0), a1 = along(w, fx.x1, fx.z1);
            float lo = std::min(a0, a1), hi = std::max(a0, a1);
            // Gaps of a centimetre or less produce no box, which avoids slivers next to fixtures
            // that meet a corner or each other.
            if (lo - cur > 0.01f) f.boxes.push_back(wall_box(w, cur, lo, w.base, w.top, h, 0, NONE16));
            // A fixture that reaches the wall's top within a centimetre needs no lintel.
            if (fx.height < w.top - 0.01f) f.boxes.push_back(wall_box(w, lo, hi, fx.height, w.top, h, 1, NONE16));
            if (fx.type == 5 && fx.sill > 0.01f) f.boxes.push_back(wall_box(w, lo, hi, 0, fx.sill, h, 2, NONE16));
            // Taking the maximum keeps the cursor from moving back when a fixture ends inside the
            // previous one, which would lay solid wall over an opening.
            cur = std::max(cur, hi);
        }
        if (L - cur > 0.01f) f.boxes.push_back(wall_box(w, cur, L, w.base, w.top, h, 0, NONE16));
    }
    for (size_t q = 0; q < f.fixtures.size(); q++) {
        Fixture& fx = f.fixtures[q];
        // The start is set even for a fixture that gets no box, so its range is empty but still
        // within the list and passes the range check in validate_floor.
        fx.first_box = (int)f.boxes.size();
        fx.box_count = 0;
        if (fixture_wall[q] < 0) continue;
        const Wall& w = f.walls[fixture_wall[q]];
        float a0 = along(w, fx.x0, fx.z0), a1 = along(w, fx.x1, fx.z1);
        float lo = std::min(a0, a1), hi = std::max(a0, a1);
        // The type selects the kind of panel: 0 and 1 give kind 8, 6 gives kind 7, 4 gives kind 6,
        // and 5 without flag bit 1 gives kind 6 starting at the sill. Types 2 and 3 keep -1 and
        // get no box, so they stay open. The thickness is a half size: 0.025 makes a panel 5 cm
        // thick.
        int kind = -1;
        float y0 = 0, thick = 0.025f;
        if (fx.type == 0 || fx.type == 1) kind = 8;
        else if (fx.type == 6) kind = 7, thick = 0.04f;
        else if (fx.type == 4) kind = 6, thick = 0.02f;
        else if (fx.type == 5 && !(fx.flags & 1)) kind = 6, thick = 0.02f, y0 = fx.sill;
        if (kind < 0) continue;
        f.boxes.push_back(wall_box(w, lo, hi, y0, fx.height, thick, kind, (int)q));
        fx.box_count = 1;
    }
    // Navigation openings: one per passable fixture, joining its two rooms'
    // rectangles (one rectangle per room, same index).
    f.openings.clear();
    for (size_t q = 0; q < f.fixtures.size(); q++) {
        Fixture& fx = f.fixtures[q];
        fx.first_opening = (int)f.openings.size();
        fx.opening_count = 0;
        // An opening joins two rooms, so a fixture that faces the outside gets none. Room indices
        // serve directly as rectangle indices.
        if (!is_passable(fx) || fx.room_b == NONE8) continue;
        f.openings.push_back({fx.x0, fx.z0, fx.x1, fx.z1, fx.room_a, fx.room_b, (int)q});
        fx.opening_count = 1;
    }
    // Walking distance from the start door through the doorways (Dijkstra over doorway centres).
    if (!f.fixtures.empty()) {
        size_t n = f.fixtures.size();
        // 1e30 stands for not reached. The tests compare against 1e29 rather than for equality, so
        // no exact float match is needed.
        std::vector<float> dist(n, 1e30f);
        std::vector<char> done(n, 0);
        // A start index beyond the list falls back to fixture 0.
        dist[f.start_fixture < (int)n ? f.start_fixture : 0] = 0;
        auto cx = [&](size_t q) { return (f.fixtures[q].x0 + f.fixtures[q].x1) / 2; };
        auto cz = [&](size_t q) { return (f.fixtures[q].z0 + f.fixtures[q].z1) / 2; };
        for (;;) {
            int best = -1;
            // Picks the nearest unfinished doorway by a plain scan. validate_floor limits a floor
            // to 256 fixtures, so the quadratic cost stays small. When no reached doorway is left,
            // best stays -1 and the search ends.
            for (size_t q = 0; q < n; q++)
                if (!done[q] && dist[q] < 1e29f && (best < 0 || dist[q] < dist[best])) best = (int)q;
            if (best < 0) break;
            done[best] = 1;
            const Fixture& a = f.fixtures[best];
            if (!is_passable(a) && best != f.start_fixture) continue;
            for (size_t q = 0; q < n; q++) {
                const Fixture& b = f.fixtures[q];
                if (done[q] || !is_passable(b)) continue;
                // Two doorways are neighbours when they border a common room, and the step between
                // them costs the straight line between their centres, ignoring furniture. The
                // NONE8 test keeps two fixtures that both face the outside from being linked as if
                // the outside were a room.
                bool share = b.room_a == a.room_a || b.room_a == a.room_b || b.room_b == a.room_a ||
                             (b.room_b == a.room_b && b.room_b != NONE8);
                if (!share) continue;
                float d = dist[best] + std::hypot(cx(q) - cx(best), cz(q) - cz(best));
                if (d < dist[q]) dist[q] = d;
            }
        }
        for (size_t i = 0; i < f.rooms.size(); i++) {
            Room& R = f.rooms[i];
            float mx = (R.x0 + R.x1) / 2, mz = (R.z0 + R.z1) / 2;
            float best = 0;
            // The start room keeps 0. Another room takes its cheapest doorway plus the straight
            // line to its centre: a doorway at 4 that lies 3 from the centre gives 7, and one at 6
            // that lies 0.5 away gives 6.5 and wins.
            if ((int)i != f.start_room) {
                best = 1e30f;
                for (size_t q = 0; q < n; q++) {
                    const Fixture& fx = f.fixtures[q];
                    if (!is_passable(fx) || dist[q] > 1e29f) continue;
                    if (fx.room_a != (int)i && fx.room_b != (int)i) continue;
                    best = std::min(best, dist[q] + std::hypot(mx - cx(q), mz - cz(q)));
                }
                // An unreachable room also ends with 0, so the value alone does not tell it from
                // the start room. validate_floor reports rooms that cannot be reached.
                if (best > 1e29f) best = 0;
            }
            R.walk = best;
        }
    }
    // Floor points: a 0.5 m grid inside each room, clear of walls, fixed
    // furniture standing on the floor and other bodied props larger than a chair.
    f.floor_points.clear();
    for (size_t i = 0; i < f.rooms.size(); i++) {
        Room& R = f.rooms[i];
        R.first_fp = (int)f.floor_points.size();
        const float m = 0.5f;  // keeps points a body's width off the walls
        // Points sit on multiples of 0.5 in floor coordinates, not relative to the room. For z0
        // 1.2 and z1 5 the first row is 1.7 rounded up to 2.0 and the last is 4.5. The small
        // addend keeps a last row that rounding would push just past the limit. A step of 0.5 is
        // exact in binary, so repeated adding does not drift.
        for (float z = std::ceil((R.z0 + m) * 2) / 2; z <= R.z1 - m + 1e-4f; z += 0.5f) {
            for (float x = std::ceil((R.x0 + m) * 2) / 2; x <= R.x1 - m + 1e-4f; x += 0.5f) {
                bool blocked = false;
                // Only boxes that occupy heights between 0 and 1 m count, so lintels and the
                // ground slabs do not block. Door panels do, which keeps points out of doorways.
                // The 0.25 m is added on each side of the box.
                for (const Box& b : f.boxes)
                    if (b.cy - b.hy < 1.0f && b.cy + b.hy > 0.0f && std::fabs(x - b.cx) < b.hx + 0.25f &&
                        std::fabs(z - b.cz) < b.hz + 0.25f)
                        blocked = true;
                for (const Placement& p : f.placements) {
                    if (blocked) break;
                    const Prop& pr = c.props[p.prop];
                    // Skips props without a body, those of pivot kind 3, and those whose underside
                    // is above 0.3 m. The height p.y is treated as the prop's middle: at y 1.2 and
                    // 0.4 m tall the underside is at 1.0, so the point below stays free.
                    if (!p.body || pr.pivot == 3 || p.y - pr.sy / 2 > 0.3f) continue;
                    // The rotated prop is replaced by its axis-aligned bounding rectangle plus 0.4
                    // m. A 1.5 by 0.776 prop turned by a quarter has half sizes 0.788 and 1.15
                    // here. At odd angles the rectangle is larger than the prop itself.
                    float cs = std::fabs(std::cos(p.yaw)), sn = std::fabs(std::sin(p.yaw));
                    float hx = (pr.sx * cs + pr.sz * sn) / 2 + 0.4f, hz = (pr.sx * sn + pr.sz * cs) / 2 + 0.4f;
                    if (std::fabs(x - p.x) < hx && std::fabs(z - p.z) < hz) blocked = true;
                }
                if (!blocked) f.floor_points.push_back({x, z});
            }
        }
        R.fp_count = (int)f.floor_points.size() - R.first_fp;
    }
    // Room ranges over the room-ordered lists.
    for (size_t i = 0; i < f.rooms.size(); i++) {
        Room& R = f.rooms[i];
        // Stores where room i's entries begin and how many there are. A range can only describe
        // them if the entries of one room stand next to each other in the list. A room without
        // entries gets the list's size as its start and a count of 0.
        auto range = [&](auto& list, int* first, int* count) {
            *first = (int)list.size();
            *count = 0;
            for (size_t k = 0; k < list.size(); k++) {
                if (list[k].room != (int)i) continue;
                if (*count == 0) *first = (int)k;
                (*count)++;
            }
        };
        range(f.placements, &R.first_place, &R.place_count);
        range(f.loot, &R.first_loot, &R.loot_count);
        range(f.spawns, &R.first_spawn, &R.spawn_count);
        range(f.dressing, &R.first_dress, &R.dress_count);
    }
}

// ---------------------------------------------------------------- checks

namespace {

// The rows of k_design fill these fields by position, so a field that is added or moved here has
// to be added or moved in each row as well.
struct DesignCounts {
    const char* floor;
    int rooms, gates, ai, placements, loot, spawns, overrides, nav, dressing, groups, options, option_fixtures, deps,
        cameras, focus, zones, panels, colour_zones;
    int fixtures, openings, walls, wall_refs, boxes, floor_points;  // derived: compared, not enforced
};

// The last six numbers of a row are the derived counts: floor1 expects 48 fixtures, 24 openings,
// 28 walls, 46 wall references, 109 boxes and 1467 floor points. A change to derive_floor can
// shift these and shows up as a note, not an error.
const DesignCounts k_design[] = {
    {"floor1", 9, 4, 2, 203, 11, 19, 4, 18, 173, 3, 8, 0, 0, 8, 5, 1, 2, 8, 48, 24, 28, 46, 109, 1467},
    {"floor2", 17, 5, 9, 369, 18, 37, 5, 48, 246, 4, 10, 1, 0, 8, 6, 1, 2, 14, 101, 55, 50, 97, 207, 4120},
    {"floor3", 15, 6, 5, 169, 0, 13, 0, 17, 37, 0, 0, 0, 0, 0, 1, 0, 1, 0, 45, 21, 43, 45, 121, 3301},
};

// Ties a floor to the catalogue names of its lover and its prize. validate_floor compares names
// rather than row numbers here.
struct Prize {
    const char* floor;
    const char* lover;
    const char* prop;
};
const Prize k_prize[] = {{"floor1", "lover_guard", "big_box"},
                         {"floor2", "lover_dev", "server_rack"},
                         {"floor3", "lover_director", "card_4090"}};

// The margin m shrinks the room on each side, and the bounds are inclusive. With a margin of 0 a
// point on a shared wall line is inside both rooms; with 0.1 it is inside neither.
bool inside(const Room& R, float x, float z, float m) {
    return x >= R.x0 + m && x <= R.x1 - m && z >= R.z0 + m && z <= R.z1 - m;
}

}  // namespace

// Collects problems instead of stopping at the first one: err adds to the errors, note only to the
// notes. It reads boxes, openings, walls, room ranges and floor points, so derive_floor must have
// run on the floor before.
void validate_floor(Content& c, const Floor& f) {
    auto err = [&](const std::string& s) { c.errors.push_back(f.file + ": " + s); };
    auto note = [&](const std::string& s) { c.notes.push_back(f.name + ": " + s); };
    int nr = (int)f.rooms.size(), nf = (int)f.fixtures.size(), np = (int)f.placements.size();
    int no = (int)f.options.size();
    // NONE16 means that the entry belongs to no option. Spawns use -1 for the same purpose and are
    // tested separately below.
    auto opt_ok = [&](int o) { return o == NONE16 || (o >= 0 && o < no); };
    const DesignCounts* d = nullptr;
    for (auto& k : k_design)
        if (f.name == k.floor) d = &k;
    if (!d) {
        // A name that does not start with "floor" skips the design counts without an error, so
        // small floors under other names can still go through the remaining checks.
        if (f.name.rfind("floor", 0) == 0) err("unknown floor name '" + f.name + "'");
    } else {
        struct Count {
            const char* what;
            int have, want;
        };
        const Count designed[] = {
            {"rooms", nr, d->rooms},
            {"room rectangles", nr, d->rooms},
            {"gates", (int)f.gates.size(), d->gates},
            {"AI points", (int)f.ai_points.size(), d->ai},
            {"placements", np, d->placements},
            {"loot candidates", (int)f.loot.size(), d->loot},
            {"spawn points", (int)f.spawns.size(), d->spawns},
            {"spawn overrides", (int)f.overrides.size(), d->overrides},
            {"navigation points", (int)f.nav.size(), d->nav},
            {"dressing props", (int)f.dressing.size(), d->dressing},
            {"option groups", (int)f.groups.size(), d->groups},
            {"options", no, d->options},
            {"option fixture states", (int)f.option_fixtures.size(), d->option_fixtures},
            {"dependencies", (int)f.dependencies.size(), d->deps},
            {"camera nodes", (int)f.cameras.size(), d->cameras},
            {"focus points", (int)f.focus.size(), d->focus},
            {"light zones", (int)f.zones.size(), d->zones},
            {"wall panels", (int)f.panels.size(), d->panels},
            {"colour zones", (int)f.colour_zones.size(), d->colour_zones},
        };
        // Differences in authored counts are errors on a finished floor, but only notes while its
        // complete flag is false.
        for (auto& k : designed) {
            if (k.have == k.want) continue;
            std::string s = std::string(k.what) + " " + std::to_string(k.have) + ", design " + std::to_string(k.want);
            if (f.complete) err(s);
            else note(s);
        }
        const Count derived[] = {
            {"fixtures", nf, d->fixtures},
            {"openings", (int)f.openings.size(), d->openings},
            {"walls", (int)f.walls.size(), d->walls},
            {"wall fixture references", (int)f.wall_refs.size(), d->wall_refs},
            {"static boxes", (int)f.boxes.size(), d->boxes},
            {"floor points", (int)f.floor_points.size(), d->floor_points},
        };
        for (auto& k : derived)
            if (k.have != k.want)
                note(std::string(k.what) + " " + std::to_string(k.have) + ", design " + std::to_string(k.want));
        if (!f.complete) note("design counts not enforced yet");
    }
    for (auto& p : k_prize) {
        if (f.name != p.floor) continue;
        // The index is tested before the name is read, so a lover outside the catalogue gives the
        // error and no read past the list.
        if (f.lover < 0 || f.lover >= (int)c.props.size() || c.props[f.lover].name != p.lover)
            err(std::string("lover must be ") + p.lover);
        if (f.prize_placement >= np) {
            err("prize placement out of range");
        } else {
            const Placement& pl = f.placements[f.prize_placement];
            if (c.props[pl.prop].name != p.prop) err(std::string("prize placement must be a ") + p.prop);
            if (pl.room != f.prize_room) err("prize placement is not in the prize room");
            if (pl.mode != 3) err("prize placement must have mode prize");
        }
    }
    // The marker lamp lights the floor around the prize: its spot lies on the floor, under the prize.
    if (f.has_marker && f.prize_placement >= 0 && f.prize_placement < np) {
        const Placement& pl = f.placements[f.prize_placement];
        if (std::fabs(f.marker[1]) > k_eps) err("the marker lamp's spot must lie at floor height (y 0)");
        if (std::hypot(pl.x - f.marker[0], pl.z - f.marker[2]) > 0.5f)
            err("the marker lamp does not stand over the prize placement");
    }
    validate_lover_seat(c, f);
    validate_seating(c, f);
    validate_screens(c, f);
    // The checks below index the rooms directly, so a floor without rooms stops here. The counts,
    // prize, seat and screen checks above still apply to it.
    if (nr == 0) return;
    if (nr > 48 || nr > 96) err("more rooms than the navigation holds");
    if (nf > 256) err("more than 256 fixtures");
    if ((int)f.boxes.size() > 1024) err("more than 1024 static boxes");
    if (np > 420) err("more than 420 placements");
    if (f.ai_points.size() > 32) err("more than 32 AI points");
    if (f.spawns.size() > 64) err("more than 64 spawn points");
    if (f.nav.size() > 256) err("more than 256 navigation points");
    if (f.start_room < 0 || f.start_room >= nr) err("start room out of range");
    // The size test comes first, so an index at or above the fixture count never reaches the
    // array.
    if (f.start_fixture >= nf || f.fixtures[f.start_fixture].type != 0) err("start fixture must be the start-room door");
    else if (f.fixtures[f.start_fixture].room_a != f.start_room && f.fixtures[f.start_fixture].room_b != f.start_room)
        err("start door does not open from the start room");
    if (f.rooms[f.start_room].kind != 0) err("start room must have kind 0");
    if (!inside(f.rooms[f.start_room], f.bag_x, f.bag_z, 0.1f)) err("bag point is not inside the start room");
    if (f.prize_room >= nr) err("prize room out of range");
    // Rooms: bounds, overlap, flags.
    for (int i = 0; i < nr; i++) {
        const Room& R = f.rooms[i];
        if (R.x1 - R.x0 < 1 || R.z1 - R.z0 < 1) err("room '" + R.id + "' is smaller than a metre");
        if (R.x0 < f.bx0 - k_eps || R.x1 > f.bx1 + k_eps || R.z0 < f.bz0 - k_eps || R.z1 > f.bz1 + k_eps)
            err("room '" + R.id + "' lies outside the floor bounds");
        if (R.kind < 0 || R.kind > 3) err("room '" + R.id + "' kind out of range");
        if (R.sec < 1 || R.sec > 3) err("room '" + R.id + "' security level out of range");
        // Fails when exactly one side holds: level 1 must carry NONE8 as its restricted number,
        // and levels 2 and 3 must carry a real one.
        if ((R.sec == 1) != (R.restricted == NONE8)) err("room '" + R.id + "' restricted number wrong");
        for (int j = i + 1; j < nr; j++) {
            const Room& S = f.rooms[j];
            // Rooms overlap only if they do so on both axes. Adjoining rooms, such as x 0 to 4 and
            // 4 to 9, have an overlap of 0 there and pass.
            if (std::min(R.x1, S.x1) - std::max(R.x0, S.x0) > k_eps && std::min(R.z1, S.z1) - std::max(R.z0, S.z0) > k_eps)
                err("rooms '" + R.id + "' and '" + S.id + "' overlap");
        }
    }
    // Fixtures and gates.
    for (int q = 0; q < nf; q++) {
        const Fixture& fx = f.fixtures[q];
        if (fx.room_a >= nr || (fx.room_b != NONE8 && fx.room_b >= nr)) err("fixture '" + fx.name + "' room out of range");
        // Each of these two comparisons works in both directions: type 5 must lack a second room
        // and the other types must have one, and likewise type 6 must have a gate and the others
        // must not.
        if ((fx.room_b == NONE8) != (fx.type == 5)) err("fixture '" + fx.name + "': only windows face outside");
        if ((fx.type == 6) != (fx.gate != NONE8)) err("fixture '" + fx.name + "': gate index wrong");
        // Gate and fixture refer to each other, and both links must agree. The range test comes
        // first to protect the lookup.
        if (fx.gate != NONE8 && (fx.gate >= (int)f.gates.size() || f.gates[fx.gate].fixture != q))
            err("fixture '" + fx.name + "': gate does not point back");
        if (std::fabs(std::hypot(fx.nx, fx.nz) - 1) > 1e-3f) err("fixture '" + fx.name + "': normal not unit");
        if (fx.state > 1) err("fixture '" + fx.name + "': initial state must be 0 or 1");
        if (q > 0 && fx.type == 0) err("only fixture 0 may be the start-room door");
        if (fx.first_box + fx.box_count > (int)f.boxes.size()) err("fixture '" + fx.name + "': box range");
        for (int b = 0; b < fx.box_count; b++)
            if (f.boxes[fx.first_box + b].fixture != q) err("fixture '" + fx.name + "': box not linked back");
        if (fx.first_opening + fx.opening_count > (int)f.openings.size()) err("fixture '" + fx.name + "': opening range");
        if (fx.room_b != NONE8 && fx.room_b < nr) {
            // The normal points from the first room into the second.
            float mx = (fx.x0 + fx.x1) / 2 + fx.nx * 0.3f, mz = (fx.z0 + fx.z1) / 2 + fx.nz * 0.3f;
            if (!inside(f.rooms[fx.room_b], mx, mz, 0)) err("fixture '" + fx.name + "': normal does not point into its second room");
        }
    }
    for (size_t g = 0; g < f.gates.size(); g++) {
        const Gate& gt = f.gates[g];
        if (gt.sec != 2 && gt.sec != 3) err("gate security level must be 2 or 3");
        if (gt.reader >= np) {
            err("gate reader placement out of range");
            // The rest of the loop reads the reader's placement, so it has to be skipped when the
            // index is bad.
            continue;
        }
        const Placement& rp = f.placements[gt.reader];
        if (c.props[rp.prop].name != "reader_post") err("gate reader must be a reader_post placement");
        const Fixture& fx = f.fixtures[gt.fixture];
        float mx = (fx.x0 + fx.x1) / 2, mz = (fx.z0 + fx.z1) / 2;
        if (std::hypot(rp.x - mx, rp.z - mz) > 3.0f) err("gate reader stands more than 3 m from its gate");
    }
    // Boxes, openings, walls.
    for (const Box& b : f.boxes) {
        // Kinds 0 to 2 are wall pieces and 4 is the ground, none of them linked to a fixture; 6 to
        // 8 are fixture panels and must be. The two tests after this one enforce that split in
        // both directions.
        if (b.kind < 0 || b.kind > 8) err("box kind out of range");
        if (b.fixture != NONE16 && (b.fixture >= nf || b.kind < 6)) err("only kinds 6-8 are linked to a fixture");
        if (b.fixture == NONE16 && b.kind >= 6) err("a box of kind 6-8 without a fixture");
    }
    for (const Opening& o : f.openings) {
        if (o.rect_a >= nr || o.rect_b >= nr) err("opening rectangle out of range");
        if (o.fixture != NONE16 && o.fixture >= nf) err("opening fixture out of range");
    }
    for (const Wall& w : f.walls) {
        if (w.room_a >= nr || (w.room_b != NONE8 && w.room_b >= nr)) err("wall room out of range");
        if (w.first_ref + w.ref_count > (int)f.wall_refs.size()) err("wall fixture references out of range");
        if (w.ref_count > 16) err("a wall holds more than 16 fixtures");
        if (w.first_panel + w.panel_count > (int)f.panels.size()) err("wall panels out of range");
    }
    // Rooms connected through the openings, from the start room.
    {
        // Breadth-first search from the start room. It follows openings whatever the state of the
        // door or gate in them, so a room behind a closed gate still counts as connected; only
        // rooms with no chain of openings fail.
        std::vector<char> seen(nr, 0);
        std::queue<int> q;
        seen[f.start_room] = 1;
        q.push(f.start_room);
        while (!q.empty()) {
            int r = q.front();
            q.pop();
            for (const Opening& o : f.openings) {
                int other = o.rect_a == r ? o.rect_b : o.rect_b == r ? o.rect_a : -1;
                if (other >= 0 && other < nr && !seen[other]) seen[other] = 1, q.push(other);
            }
        }
        for (int i = 0; i < nr; i++)
            if (!seen[i]) err("room '" + f.rooms[i].id + "' cannot be reached from the start room");
    }
    // Placements.
    auto blocked = [&](float x, float z, float r, std::string* what) {
        // Tells whether a square of half side r around the point touches a static box or a fixed
        // prop standing on the floor. The first hit is named in *what, which stays untouched when
        // the answer is false.
        for (const Box& b : f.boxes) {
            if (b.cy - b.hy > 1.5f || b.cy + b.hy <= 0.0f) continue;  // overhead, or the ground itself
            if (std::fabs(x - b.cx) < b.hx + r && std::fabs(z - b.cz) < b.hz + r) {
                *what = "a static box";
                return true;
            }
        }
        for (const Placement& p : f.placements) {
            const Prop& pr = c.props[p.prop];
            // Only mode 0 counts as fixed. The underside limit is 0.05 m, tighter than the 0.3 m
            // used for floor points, so a prop raised slightly off the floor does not block here
            // although it removes floor points.
            if (!p.body || p.mode != 0 || pr.pivot == 3 || p.y - pr.sy / 2 > 0.05f) continue;
            float cs = std::fabs(std::cos(p.yaw)), sn = std::fabs(std::sin(p.yaw));
            float hx = (pr.sx * cs + pr.sz * sn) / 2, hz = (pr.sx * sn + pr.sz * cs) / 2;
            if (std::fabs(x - p.x) < hx + r && std::fabs(z - p.z) < hz + r) {
                *what = "a fixed " + pr.name;
                return true;
            }
        }
        return false;
    };
    for (int k = 0; k < np; k++) {
        const Placement& p = f.placements[k];
        std::string at = "placement " + std::to_string(k) + " (" + c.props[p.prop].name + ", line " + std::to_string(p.line) + ")";
        if (p.room >= nr) {
            err(at + ": room out of range");
            // The next test uses the room as an index, so a bad one ends the checks for this
            // placement.
            continue;
        }
        if (!inside(f.rooms[p.room], p.x, p.z, 0)) err(at + " lies outside its room");
        if (!opt_ok(p.option)) err(at + ": option out of range");
        if (p.link > np) err(at + ": container link out of range");
        if (p.mode < 0 || p.mode > 3) err(at + ": mode out of range");
        // The same rows as the character range in validate. If those rows move, both places and
        // the kind mapping for spawns must follow.
        if (p.prop >= 229 && p.prop <= 237) err(at + ": characters are spawned, not placed");
        if (p.mode == 3 && k != f.prize_placement) err(at + ": only the prize placement has mode prize");
    }
    // Doorways stay walkable: nothing fixed stands within 0.6 m of a passable
    // span on either side (loose props can be pushed away).
    for (const Fixture& fx : f.fixtures) {
        if (!is_passable(fx)) continue;
        // The span grows only along the normal. A doorway from x 2 to 3 at z 5 with normal (0, 1)
        // becomes the rectangle x 2 to 3, z 4.4 to 5.6, so props beside the door frame are not
        // counted.
        float x0 = std::min(fx.x0, fx.x1) - (fx.nx != 0 ? 0.6f : 0), x1 = std::max(fx.x0, fx.x1) + (fx.nx != 0 ? 0.6f : 0);
        float z0 = std::min(fx.z0, fx.z1) - (fx.nz != 0 ? 0.6f : 0), z1 = std::max(fx.z0, fx.z1) + (fx.nz != 0 ? 0.6f : 0);
        for (const Placement& p : f.placements) {
            const Prop& pr = c.props[p.prop];
            if (!p.body || p.mode != 0 || pr.pivot == 3 || p.y - pr.sy / 2 > 0.05f) continue;
            float cs = std::fabs(std::cos(p.yaw)), sn = std::fabs(std::sin(p.yaw));
            float hx = (pr.sx * cs + pr.sz * sn) / 2, hz = (pr.sx * sn + pr.sz * cs) / 2;
            // The comparisons are strict, so a prop that just touches the rectangle is allowed.
            if (p.x + hx > x0 && p.x - hx < x1 && p.z + hz > z0 && p.z - hz < z1)
                err("a fixed " + pr.name + " (line " + std::to_string(p.line) + ") blocks the doorway '" + fx.name + "'");
        }
    }
    for (const Loot& l : f.loot) {
        if (l.room >= nr || !opt_ok(l.option) || l.model < 1 || l.model > 7) {
            err("loot candidate out of range");
            continue;
        }
        // Containers are the placements of mode 2. The search uses the room's placement range from
        // derive_floor, so it only looks at that room's own entries if the placements are grouped
        // by room.
        bool has_container = false;
        for (int k = 0; k < f.rooms[l.room].place_count; k++)
            has_container |= f.placements[f.rooms[l.room].first_place + k].mode == 2;
        if (!has_container) err("loot candidate in room '" + f.rooms[l.room].id + "' without containers");
    }
    // Spawns, overrides, navigation points.
    auto room_of = [&](float x, float z) {
        // The 0.1 m margin means that a point close to a wall belongs to no room and gives -1.
        // Spawns, overrides, navigation points and AI points therefore have to keep that distance.
        for (int i = 0; i < nr; i++)
            if (inside(f.rooms[i], x, z, 0.1f)) return i;
        return -1;
    };
    for (size_t k = 0; k < f.spawns.size(); k++) {
        const Spawn& s = f.spawns[k];
        std::string at = "spawn " + std::to_string(k) + " (line " + std::to_string(s.line) + ")";
        // Maps a character row to the spawn kind it requires: 229 to 232 give 0, 233 and 235 give
        // 1, 234 gives 2. Anything else gives -1 and is refused, including rows 236 and 237,
        // although they are character rows.
        int want_kind = s.prop == 233 || s.prop == 235 ? 1 : s.prop == 234 ? 2 : (s.prop >= 229 && s.prop <= 232) ? 0 : -1;
        if (want_kind < 0 || want_kind != s.kind) err(at + ": kind does not match its character row");
        if (s.room >= nr || room_of(s.x, s.z) != s.room) err(at + ": not inside its room");
        std::string what;
        if (blocked(s.x, s.z, 0.3f, &what)) err(at + ": stands in " + what);
        if (s.nav_first + s.nav_count > (int)f.nav.size()) err(at + ": patrol range out of range");
        if (s.option != -1 && (s.option < 0 || s.option >= no)) err(at + ": option out of range");
        if (s.tier < 0 || s.tier > 2) err(at + ": tier must be 0-2");
    }
    for (const Override& o : f.overrides) {
        // The position is only compared once the indices are in range, so one bad override does
        // not produce two messages from this pair of tests.
        if (o.spawn >= (int)f.spawns.size() || o.option >= no || o.room >= nr) err("spawn override out of range");
        else if (room_of(o.x, o.z) != o.room) err("spawn override not inside its room");
        std::string what;
        if (blocked(o.x, o.z, 0.3f, &what)) err("spawn override stands in " + what);
        if (o.nav_first + o.nav_count > (int)f.nav.size()) err("override patrol range out of range");
    }
    for (size_t k = 0; k < f.nav.size(); k++) {
        const NavPoint& n = f.nav[k];
        std::string at = "navigation point " + std::to_string(k);
        if (room_of(n.x, n.z) < 0) err(at + " is inside no room");
        std::string what;
        if (blocked(n.x, n.z, 0.3f, &what)) err(at + " stands in " + what);
        if (n.wait < 0) err(at + ": negative wait");
    }
    for (const AiPoint& a : f.ai_points) {
        if (a.target >= np || a.room_a >= nr || a.room_b >= nr) err("AI point out of range");
        else if (room_of(a.x, a.z) != a.room_a) err("AI point lies outside its room");
    }
    // The room test comes first because the last one indexes the rooms with it.
    for (const Dressing& dr : f.dressing)
        if (dr.room >= nr || !opt_ok(dr.option) || !inside(f.rooms[dr.room], dr.x, dr.z, 0)) err("dressing prop out of range or outside its room");
    // Options.
    for (size_t g = 0; g < f.groups.size(); g++) {
        const OptionGroup& gr = f.groups[g];
        if (gr.first_option + gr.option_count > no) err("option group range");
        // Since a dependency may only point to a group with a lower index, cycles cannot occur and
        // groups can be settled in list order.
        for (int k = 0; k < gr.dep_count; k++)
            if (f.dependencies[gr.first_dep + k] >= g) err("a dependency must name an earlier group");
    }
    for (const Option& o : f.options) {
        if (o.group >= (int)f.groups.size() || o.first_fix + o.fix_count > (int)f.option_fixtures.size())
            err("option range");
        if (o.weight <= 0) err("option '" + o.name + "' needs a positive weight");
    }
    for (const OptionFixture& of : f.option_fixtures)
        if (of.fixture >= nf || of.state > 1) err("option fixture state out of range");
    for (const Focus& fo : f.focus)
        if (fo.room >= nr) err("focus point room out of range");
    int prize_focus = 0;
    // Sums the prize flags, so exactly one focus point may carry a 1. A floor without any focus
    // points is accepted.
    for (const Focus& fo : f.focus) prize_focus += fo.prize;
    if (!f.focus.empty() && prize_focus != 1) err("exactly one focus point marks the prize");
    for (const Zone& z : f.zones)
        if (z.room >= nr) err("light zone room out of range");
    for (const ColourZone& z : f.colour_zones)
        if (z.room >= nr || z.kind > 2) err("colour zone out of range");
    for (const Room& R : f.rooms) {
        if (R.first_place + R.place_count > np || R.first_fp + R.fp_count > (int)f.floor_points.size())
            err("room ranges out of range");
        // Narrow or crowded rooms can end up here: a room from x 0.2 to 1.2 has no half-metre grid
        // line that is 0.5 m from both walls.
        if (R.fp_count == 0) err("room '" + R.id + "' has no free floor point");
    }
}

// Checks the catalogue, the drop table and the clip table, then each floor. Much of it addresses
// rows by number, so the order of rows in the content files is part of what is checked. The
// variant indices and the derived floor data must be filled in beforehand.
void validate(Content& c) {
    auto err = [&](const std::string& s) { c.errors.push_back("catalogue: " + s); };
    if (c.props.size() != 240) err("needs 240 rows, has " + std::to_string(c.props.size()));
    struct Anchor {
        int id;
        const char* name;
    };
    // Samples of names at fixed row numbers. Inserting or removing a row moves the anchors after
    // it, which is caught here before the numeric ranges used elsewhere, such as 229 to 237 for
    // characters, point at the wrong props.
    const Anchor anchors[] = {{0, "desk"},        {6, "pc_tower"},      {11, "box_closed"},  {28, "lamp_wall"},
                              {37, "big_box"},    {38, "server_rack"},  {43, "card_4090"},   {91, "metal_detector_frame"},
                              {110, "reader_post_led"}, {211, "lamp_wall_glow"}, {229, "worker_a"}, {233, "guard"},
                              {235, "lover_guard"}, {237, "lover_director"}, {239, "exterior_block_b"}};
    for (auto& a : anchors)
        if (a.id >= (int)c.props.size() || c.props[a.id].name != a.name) err(std::string("row ") + std::to_string(a.id) + " must be " + a.name);
    // The fixed indices below are only valid with the full row count. Floats are compared exactly,
    // which works when the parsed text gives the same float as the literal.
    if (c.props.size() == 240) {
        const Prop& desk = c.props[0];
        if (desk.sx != 1.5f || desk.sy != 0.74f || desk.sz != 0.776f || desk.material != 2 || desk.mass != 35 ||
            desk.broken != "desk_broken" || desk.first_drop != 0 || desk.drop_count != 3)
            err("desk row");
        const Prop& pc = c.props[6];
        if (pc.material != 3 || pc.mass != 7 || pc.cap != 2 || pc.hits != 1 || pc.carry != 2 || pc.open != "pc_tower_open" ||
            !(pc.flags & 4))
            err("pc_tower row");
        const Prop& box = c.props[11];
        // The flags must match exactly here, 4 + 128 = 132, while pc_tower above only needs bit 4
        // set.
        if (box.mass != 3 || box.cap != 5 || box.open != "box_open" || box.flags != (4 | 128)) err("box_closed row");
        const Prop& rack = c.props[38];
        if (rack.mass != 60 || rack.kind != 2 || rack.cap != 8 || rack.hits != 3 || rack.carry != 4 ||
            rack.open != "server_rack_open")
            err("server_rack row");
        const Prop& c4 = c.props[43];
        if (c4.mass != 18.9f || c4.cat != 4 || c4.kind != 2) err("card_4090 row");
        // Row 40 must have category 1, row 41 category 2, and so on up to row 43 with 4, which
        // agrees with the card_4090 test above. The loop over the rows below refuses a category
        // anywhere else.
        for (int m = 0; m < 4; m++)
            if (c.props[40 + m].cat != m + 1) err("card rows carry loot categories 1-4");
    }
    for (size_t i = 0; i < c.props.size(); i++) {
        const Prop& p = c.props[i];
        std::string at = "row " + std::to_string(i) + " (" + p.name + ")";
        if (p.material < 1 || p.material > 8) err(at + ": material must be 1-8");
        if (p.carry < 1 || p.carry > 4) err(at + ": carry style must be 1-4");
        if (p.pivot < 0 || p.pivot > 4) err(at + ": pivot kind must be 0-4");
        if (p.kind < 0 || p.kind > 3) err(at + ": prop kind must be 0-3");
        if (p.sx <= 0 || p.sy <= 0 || p.sz <= 0) err(at + ": sizes must be positive");
        if (p.mass < 0) err(at + ": negative mass");
        // Flag bit 4 marks a container. It and the capacity go together: with the bit the capacity
        // is 2 to 12, without it 0.
        if ((p.flags & 4) && (p.cap < 2 || p.cap > 12)) err(at + ": a container holds 2-12 cards");
        if (!(p.flags & 4) && p.cap != 0) err(at + ": capacity on a row that is no container");
        if (p.cat != 0 && (i < 40 || i > 43)) err(at + ": only card rows have a loot category");
        // Flag bit 2 marks an inert row. With the open variant check below, opening is a single
        // step: a row leads to an inert row, and that one leads nowhere.
        if ((p.flags & 2) && (p.open_id >= 0 || p.broken_id >= 0)) err(at + ": an inert row has no further variant");
        bool npc = i >= 229 && i <= 237;
        // The equality catches both mistakes at once: a character row that has a mesh and an
        // ordinary row that has none.
        if (npc == p.mesh) err(at + ": only the character rows have no mesh");
        if (p.open_id >= 0 && !(c.props[p.open_id].flags & 2)) err(at + ": open variant must be inert");
        if (p.carry == 3 && p.cart <= 0) err(at + ": a cart needs a capacity");
        if (p.full_id >= 0 && c.props[p.full_id].name != p.name + "_full") err(at + ": occupied variant must be the _full row");
    }
    // Drop table: 41 rows; door rows 37-38, glass rows 39-40, the rest by prop.
    if (c.drops.size() != 41) err("drop table needs 41 rows, has " + std::to_string(c.drops.size()));
    // The owner checks read fixed rows, so they only run when the table has its full length.
    if (c.drops.size() == 41) {
        if (c.drops[37].owner != "@door" || c.drops[38].owner != "@door") err("rows 37-38 are the door rows");
        if (c.drops[39].owner != "@glass" || c.drops[40].owner != "@glass") err("rows 39-40 are the glass rows");
    }
    for (const DropRow& d : c.drops)
        if (d.chance < 0 || d.chance > 100) err("drop chance must be 0-100");
    // Clip table: groups in order with their counts.
    struct Group {
        const char* name;
        int count;
    };
    // The counts add up to the 143 rows required below, and the order decides where a group
    // starts: "lin" follows 99 rows and so begins at row 99.
    const Group groups[] = {{"npc", 18},
                            {"npc_hero/guard", 15},
                            {"npc_hero/senior", 13},
                            {"npc_workers/worker_a", 10},
                            {"npc_workers/worker_b", 10},
                            {"npc_workers/worker_c", 10},
                            {"npc_workers/worker_d", 10},
                            {"npc_lovers/dev", 6},
                            {"npc_lovers/director", 7},
                            {"lin", 44}};
    if (c.clips.size() != 143) c.errors.push_back("clips: needs 143 rows, has " + std::to_string(c.clips.size()));
    size_t k = 0;
    for (auto& g : groups) {
        // k runs on across the groups and is not advanced on a mismatch, so each group reports at
        // most once. If the guard group is one row short, row 32 is reported and the senior group
        // is then tested from that same row, which brings the rest back in step. An extra row
        // stalls k instead, and the groups after it report too.
        for (int n = 0; n < g.count; n++, k++)
            if (k >= c.clips.size() || c.clips[k].group != g.name) {
                c.errors.push_back(std::string("clips: row ") + std::to_string(k) + " must belong to " + g.name);
                break;
            }
    }
    // Compares each pair once. A repeated clip within a group would be ambiguous for lookups such
    // as the one below, which takes the first match.
    for (size_t a = 0; a < c.clips.size(); a++)
        for (size_t b = a + 1; b < c.clips.size(); b++)
            if (c.clips[a].group == c.clips[b].group && c.clips[a].clip == c.clips[b].clip)
                c.errors.push_back("clips: " + c.clips[a].group + " " + c.clips[a].clip + " twice");
    struct Want {
        const char* group;
        const char* clip;
        float speed, event;
    };
    // Clips whose speed or event time is fixed to an exact value. Changing one in the clip file
    // means changing it here too, since even a small difference is an error. A 0 is also required
    // exactly, not ignored.
    const Want wants[] = {{"lin", "walk", 1.36f, 0},          {"lin", "run", 3.6f, 0},
                          {"lin", "punch", 0, 0.133f},        {"lin", "carry", 3.6f, 0},
                          {"lin", "carry_heavy", 2.003f, 0},  {"lin", "carry_rack", 2.0f, 0},
                          {"lin", "carry_body", 1.997f, 0},   {"lin", "throw", 0, 1.067f},
                          {"lin", "deposit", 0, 1.533f},      {"lin", "idle", 0, 0},
                          {"lin", "idle_closet", 0, 0},       {"lin", "hit", 0, 0},
                          {"npc_hero/guard", "walk", 0.964f, 0}, {"npc_hero/guard", "run", 4.627f, 0},
                          {"npc_hero/senior", "walk", 0.99f, 0}, {"npc_hero/senior", "run", 4.75f, 0},
                          {"npc_workers/worker_a", "walk", 0.775f, 0}, {"npc_workers/worker_a", "flee", 4.251f, 0},
                          {"npc_workers/worker_b", "walk", 0.685f, 0}, {"npc_workers/worker_b", "flee", 3.66f, 0},
                          {"npc_workers/worker_c", "walk", 1.388f, 0}, {"npc_workers/worker_c", "flee", 3.735f, 0},
                          {"npc_workers/worker_d", "walk", 1.33f, 0},  {"npc_workers/worker_d", "flee", 3.631f, 0},
                          {"npc_lovers/dev", "walk", 0.726f, 0},       {"npc_lovers/director", "walk", 0.945f, 0}};
    for (auto& w : wants) {
        const Clip* found = nullptr;
        for (auto& cl : c.clips)
            if (cl.group == w.group && cl.clip == w.clip && !found) found = &cl;
        if (!found || found->speed != w.speed || found->event != w.event)
            c.errors.push_back(std::string("clips: ") + w.group + " " + w.clip + " must have speed and event time as the characters expect");
    }
    // Floors come last and are checked even if the catalogue had errors, so one run reports on
    // both.
    for (const Floor& f : c.floors) validate_floor(c, f);
}

}  // namespace lg
