/*
 * Models the floor as rectangles joined by portals and steers NPCs across it. A level definition
 * is first flattened into a plain description, and nav_build then loads its rectangles, portals
 * and obstacles, in that order because the later kinds look up the earlier ones. Route queries
 * share a small cache of costs to a target, which a revision counter invalidates when a portal
 * changes state. For movement, npc_ai_move_to takes the next waypoint from that route, bends it
 * around obstacles and blends in separation from other NPCs to give a velocity. Doors feed their
 * state back through a sink into the attached model.
 */
#include "game/heist/nav.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/core/trap.h"
#include "game/heist/doors.h"
#include "game/heist/level.h"
#include "game/heist/npc_ai.h"

// The model the doors report to (the run's AI instance).
static struct {
    // Borrowed, not owned: the model must stay alive until another one, or null, is attached.
    npc_nav_t* attached;
} g_nav;

static nav_vec2_t v2(float x, float z) { return nav_vec2_t{x, z}; }
static nav_vec2_t sub(nav_vec2_t a, nav_vec2_t b) { return v2(a.x - b.x, a.z - b.z); }
static nav_vec2_t add(nav_vec2_t a, nav_vec2_t b) { return v2(a.x + b.x, a.z + b.z); }
static nav_vec2_t mul(nav_vec2_t a, float s) { return v2(a.x * s, a.z * s); }
static float dot(nav_vec2_t a, nav_vec2_t b) { return a.x * b.x + a.z * b.z; }
static float len(nav_vec2_t a) { return std::sqrt(a.x * a.x + a.z * a.z); }
static float minf(float a, float b) { return a < b ? a : b; }
static float maxf(float a, float b) { return a > b ? a : b; }
static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

float nav_distance(nav_vec2_t a, nav_vec2_t b) { return len(sub(a, b)); }

// Projects p onto the segment and clamps the fraction, so points past an end measure to that end.
// With s0 (0,0), s1 (4,0) and p (5,1), t is 20/16 = 1.25, clamped to 1, and the distance to (4,0)
// is about 1.41. A segment of nearly zero length is treated as the point s0, which avoids dividing
// by zero.
float nav_segment_distance(nav_vec2_t s0, nav_vec2_t s1, nav_vec2_t p) {
    nav_vec2_t d = sub(s1, s0);
    float l2 = dot(d, d);
    if (l2 < 1e-8f) return nav_distance(s0, p);
    float t = clampf(dot(sub(p, s0), d) / l2, 0.0f, 1.0f);
    return nav_distance(add(s0, mul(d, t)), p);
}

// A node is one direction through a portal: 2p goes from rect_a to rect_b, 2p+1 goes back. Nodes 6
// and 7 both belong to portal 3.
int32_t nav_node_portal(int32_t node) { return node / 2; }

// The rectangle a node starts in and the one it exits into.
static int32_t node_from(const npc_nav_t* nav, int32_t node) {
    const nav_portal_t* p = &nav->portals[node / 2];
    return (node & 1) ? p->rect_b : p->rect_a;
}
static int32_t node_to(const npc_nav_t* nav, int32_t node) {
    const nav_portal_t* p = &nav->portals[node / 2];
    return (node & 1) ? p->rect_a : p->rect_b;
}
static bool node_passable(const npc_nav_t* nav, int32_t node) {
    // Bit 0 of the state lets a to b through and bit 1 lets b to a through, so a one-way door is a
    // state with a single bit set.
    return (nav->portals[node / 2].state >> (node & 1)) & 1;
}
static nav_vec2_t portal_centre(const npc_nav_t* nav, int32_t portal) {
    return v2(nav->portals[portal].cx, nav->portals[portal].cz);
}

// Gives the rectangle the node leads into, or -1 for a node outside the current portals, so a
// stored -1 path node can be passed in directly.
int32_t nav_node_rect(const npc_nav_t* nav, int32_t node) {
    if (node < 0 || node >= nav->portal_count * 2) return -1;
    return node_to(nav, node);
}

bool nav_point_in_rect(const nav_rect_t* r, nav_vec2_t p, float margin) {
    return p.x >= r->x0 + margin && p.x <= r->x1 - margin && p.z >= r->z0 + margin && p.z <= r->z1 - margin;
}

// Must run before anything is added. It also drops all cached costs, so a model can be rebuilt in
// place.
void nav_init(npc_nav_t* nav, float radius, float margin) {
    OV_CHECK(nav, "nav_init: nav is null");
    std::memset(nav, 0, sizeof(*nav));
    nav->radius = radius;
    nav->clearance_radius = radius + margin;
    // The bounds start inside out so that the first rectangle added sets all four sides.
    nav->bx0 = nav->bz0 = 1e9f;
    nav->bx1 = nav->bz1 = -1e9f;
    nav->revision = 1;
    // Zero is a valid rectangle index, so the cleared slots need -1 to keep them from matching a
    // query.
    for (int32_t i = 0; i < NAV_CACHE_SLOTS; ++i) nav->cache[i].target_rect = -1;
}

// Returns the new index, or -1 when the table is full. The outer box decides which rectangle a
// point belongs to; the inner box is where an NPC may stand.
int32_t nav_add_rect(npc_nav_t* nav, nav_box_t outer, nav_box_t inner, int16_t room) {
    if (nav->rect_count >= NAV_MAX_RECTS) return -1;
    nav_rect_t* r = &nav->rects[nav->rect_count];
    *r = nav_rect_t{outer.x0, outer.z0, outer.x1, outer.z1, inner.x0, inner.z0, inner.x1, inner.z1, room};
    nav->bx0 = minf(nav->bx0, outer.x0);
    nav->bz0 = minf(nav->bz0, outer.z0);
    nav->bx1 = maxf(nav->bx1, outer.x1);
    nav->bz1 = maxf(nav->bz1, outer.z1);
    return nav->rect_count++;
}

// The rectangles must already exist, since their indices are checked here and the centre of rect_b
// decides which way the normal points. Later code indexes rects with these values without checking
// them again.
int32_t nav_add_portal(npc_nav_t* nav, int32_t rect_a, int32_t rect_b, nav_vec2_t a, nav_vec2_t b, float clearance,
                       uint8_t state) {
    if (nav->portal_count >= NAV_MAX_PORTALS) return -1;
    if (rect_a < 0 || rect_a >= nav->rect_count || rect_b < 0 || rect_b >= nav->rect_count) return -1;
    nav_portal_t* p = &nav->portals[nav->portal_count];
    p->ax = a.x, p->az = a.z, p->bx = b.x, p->bz = b.z;
    p->cx = (a.x + b.x) * 0.5f, p->cz = (a.z + b.z) * 0.5f;
    const nav_rect_t* rb = &nav->rects[rect_b];
    float bcx = (rb->x0 + rb->x1) * 0.5f, bcz = (rb->z0 + rb->z1) * 0.5f;
    // The normal is axis aligned, across the longer extent of the opening, and points from rect_a
    // towards rect_b. An opening from (2,0) to (3,0) whose rect_b is centred at z = -5 gets the
    // normal (0,-1). Travel from b to a uses the negated normal.
    if (std::fabs(b.x - a.x) > std::fabs(b.z - a.z)) {
        p->nx = 0.0f;
        p->nz = bcz >= p->cz ? 1.0f : -1.0f;
    } else {
        p->nx = bcx >= p->cx ? 1.0f : -1.0f;
        p->nz = 0.0f;
    }
    p->clearance = clearance;
    p->rect_a = (int16_t)rect_a;
    p->rect_b = (int16_t)rect_b;
    p->state = state;
    return nav->portal_count++;
}

// Zero inside or on the edge; outside, the straight distance to the nearest edge or corner. A
// point 3 past x1 and 4 past z1 is 5 away.
static float rect_outer_distance(const nav_rect_t* r, nav_vec2_t p) {
    float dx = maxf(maxf(r->x0 - p.x, 0.0f), p.x - r->x1);
    float dz = maxf(maxf(r->z0 - p.z, 0.0f), p.z - r->z1);
    return std::sqrt(dx * dx + dz * dz);
}

// When the table is full the box is dropped without notice.
void nav_add_obstacle(npc_nav_t* nav, nav_box_t box) {
    if (nav->obstacle_count >= NAV_MAX_OBSTACLES) return;
    // Growing the box by the body radius plus margin lets the later tests treat an NPC as a single
    // point.
    float g = nav->clearance_radius;
    nav_obstacle_t* o = &nav->obstacles[nav->obstacle_count++];
    o->x0 = box.x0 - g, o->z0 = box.z0 - g, o->x1 = box.x1 + g, o->z1 = box.z1 + g;
    nav_vec2_t c = v2((box.x0 + box.x1) * 0.5f, (box.z0 + box.z1) * 0.5f);
    int32_t best = 0;
    float best_d = NAV_FAR;
    for (int32_t i = 0; i < nav->rect_count; ++i) {
        float d = rect_outer_distance(&nav->rects[i], c);
        if (d < best_d) best_d = d, best = i;
        // Distance zero means the centre lies in this rectangle, and no later one can be nearer.
        if (d <= 0.0f) break;
    }
    o->rect = (uint16_t)best;
}

// Finds the rectangle for p, favouring the caller's previous one. The answer is an index even for
// a point outside the level, and 0 when there are no rectangles, so callers that might have an
// empty model must check rect_count first.
int32_t nav_room_at(const npc_nav_t* nav, nav_vec2_t p, int32_t hint) {
    bool hint_ok = hint >= 0 && hint < nav->rect_count;
    if (hint_ok) {
        const nav_rect_t* r = &nav->rects[hint];
        // The 5 cm of slack keeps a point on a shared edge from flipping between two rectangles
        // from one call to the next.
        if (p.x >= r->x0 - 0.05f && p.x <= r->x1 + 0.05f && p.z >= r->z0 - 0.05f && p.z <= r->z1 + 0.05f) return hint;
    }
    for (int32_t i = 0; i < nav->rect_count; ++i)
        if (nav_point_in_rect(&nav->rects[i], p, 0.0f)) return i;
    // Inside no rectangle, for example in the thickness of a wall at a doorway, the previous
    // rectangle holds up to 0.6 away before the nearest one takes over.
    if (hint_ok && rect_outer_distance(&nav->rects[hint], p) < 0.6f) return hint;
    int32_t best = 0;
    float best_d = NAV_FAR;
    for (int32_t i = 0; i < nav->rect_count; ++i) {
        float d = rect_outer_distance(&nav->rects[i], p);
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

void nav_set_portal_state(npc_nav_t* nav, int32_t portal, uint8_t state) {
    if (!nav || portal < 0 || portal >= nav->portal_count) return;
    // An unchanged state must not raise the revision, or repeated door reports would throw away
    // the cached costs for nothing.
    if (nav->portals[portal].state == state) return;
    nav->portals[portal].state = state;
    // Cost slots remember the revision they were computed for, so this one step makes all of them
    // stale.
    nav->revision++;
}

static bool inside_box(const nav_obstacle_t* o, nav_vec2_t p) {
    return p.x > o->x0 && p.x < o->x1 && p.z > o->z0 && p.z < o->z1;
}

// The point must lie within the inner box less margin and outside all grown obstacles. Obstacle
// edges count as free because inside_box compares strictly.
bool nav_walkable(const npc_nav_t* nav, int32_t rect, nav_vec2_t p, float margin) {
    if (rect < 0 || rect >= nav->rect_count) return false;
    const nav_rect_t* r = &nav->rects[rect];
    if (p.x < r->in_x0 + margin || p.x > r->in_x1 - margin || p.z < r->in_z0 + margin || p.z > r->in_z1 - margin)
        return false;
    for (int32_t i = 0; i < nav->obstacle_count; ++i)
        if (inside_box(&nav->obstacles[i], p)) return false;
    return true;
}

// The walkable point nearest to p in the rectangle: p itself when it is walkable, else the first free
// point on rings of growing radius around it (10 cm apart, 16 points each), else p clamped into the
// rectangle. A post chosen by arithmetic (before the exit, beside a portal) can land on furniture; an
// NPC sent there would walk into it and stand inside it.
nav_vec2_t nav_walkable_near(const npc_nav_t* nav, int32_t rect, nav_vec2_t p, float margin) {
    if (nav_walkable(nav, rect, p, margin)) return p;
    for (int32_t ring = 1; ring <= 30; ++ring) {
        const float r = 0.1f * (float)ring;
        for (int32_t k = 0; k < 16; ++k) {
            // The step is a sixteenth of a full turn, 22.5 degrees. With 30 rings the search
            // reaches 3 m from p.
            const float a = 0.39269908f * (float)k;
            const nav_vec2_t q = v2(p.x + r * std::cos(a), p.z + r * std::sin(a));
            if (nav_walkable(nav, rect, q, margin)) return q;
        }
    }
    // An invalid rectangle also ends up here, since it fails every test above; nav_clamp then
    // returns p unchanged.
    return nav_clamp(nav, rect, p, margin);
}

nav_vec2_t nav_clamp(const npc_nav_t* nav, int32_t rect, nav_vec2_t p, float margin) {
    if (rect < 0 || rect >= nav->rect_count) return p;
    const nav_rect_t* r = &nav->rects[rect];
    // The margin is capped at half the width so the lower limit cannot pass the upper one. In a
    // rectangle 0.4 wide, a margin of 0.3 becomes 0.2 and the point lands on the centre line.
    float mx = minf(margin, (r->in_x1 - r->in_x0) * 0.5f);
    float mz = minf(margin, (r->in_z1 - r->in_z0) * 0.5f);
    return v2(clampf(p.x, r->in_x0 + mx, r->in_x1 - mx), clampf(p.z, r->in_z0 + mz, r->in_z1 - mz));
}

// Breadth-first flood from rect over the directions that are passable now, so one-way doors count
// in their open direction alone. The start is flagged too; an invalid start leaves all flags zero.
// The caller's array must hold NAV_MAX_RECTS entries, whatever the real count.
void nav_reachable(const npc_nav_t* nav, int32_t rect, uint8_t out_flags[NAV_MAX_RECTS]) {
    std::memset(out_flags, 0, NAV_MAX_RECTS);
    if (rect < 0 || rect >= nav->rect_count) return;
    int32_t queue[NAV_MAX_RECTS];
    int32_t head = 0, tail = 0;
    queue[tail++] = rect;
    out_flags[rect] = 1;
    while (head < tail) {
        int32_t r = queue[head++];
        for (int32_t n = 0; n < nav->portal_count * 2; ++n) {
            if (node_from(nav, n) != r || !node_passable(nav, n)) continue;
            int32_t t = node_to(nav, n);
            // A rectangle is flagged when queued, not when taken out, so it enters the queue once
            // and the queue cannot outgrow its array.
            if (out_flags[t] || tail >= NAV_MAX_RECTS) continue;
            out_flags[t] = 1;
            queue[tail++] = t;
        }
    }
}

// Cost of every portal node to the target (cached per target and revision).
static const float* nav_costs(npc_nav_t* nav, int32_t t, nav_vec2_t target) {
    // The returned pointer aims into a cache slot, so use it before the next query, which may
    // refill that slot. The counter serves as a clock for finding the least recently used slot.
    uint32_t stamp = ++nav->query_counter;
    for (int32_t i = 0; i < NAV_CACHE_SLOTS; ++i) {
        nav_cache_slot_t* s = &nav->cache[i];
        // A target that moved by at most 1 cm on each axis reuses the old costs, which spares a
        // full search for small jitters.
        if (s->target_rect == t && s->revision == nav->revision && std::fabs(s->tx - target.x) <= 0.01f &&
            std::fabs(s->tz - target.z) <= 0.01f) {
            s->last_use = stamp;
            return s->cost;
        }
    }
    // Slots that were never used have last_use 0 and are therefore taken before any that hold a
    // result.
    nav_cache_slot_t* s = &nav->cache[0];
    for (int32_t i = 1; i < NAV_CACHE_SLOTS; ++i)
        if (nav->cache[i].last_use < s->last_use) s = &nav->cache[i];
    s->target_rect = (int16_t)t;
    s->tx = target.x, s->tz = target.z;
    s->revision = nav->revision;
    s->last_use = stamp;
    int32_t nodes = nav->portal_count * 2;
    bool visited[NAV_MAX_NODES];
    for (int32_t n = 0; n < nodes; ++n) {
        visited[n] = false;
        // The search runs backwards from the target: nodes that lead straight into its rectangle
        // start with the distance from their centre to it, the rest start unreachable. One result
        // therefore serves NPCs in any rectangle.
        s->cost[n] = (node_passable(nav, n) && node_to(nav, n) == t)
                         ? nav_distance(portal_centre(nav, n / 2), target)
                         : NAV_FAR;
    }
    for (;;) {
        // Dijkstra with a plain scan for the cheapest open node. It ends when the nodes left are
        // unreachable, and those keep NAV_FAR.
        int32_t best = -1;
        for (int32_t n = 0; n < nodes; ++n)
            if (!visited[n] && s->cost[n] < NAV_FAR && (best < 0 || s->cost[n] < s->cost[best])) best = n;
        if (best < 0) break;
        visited[best] = true;
        int32_t e = node_from(nav, best);
        nav_vec2_t bc = portal_centre(nav, best / 2);
        for (int32_t n = 0; n < nodes; ++n) {
            // A predecessor has to lead into the rectangle that best leaves from. The other
            // direction of the same portal is left out, as it would only step back through the
            // same opening.
            if (visited[n] || n / 2 == best / 2 || !node_passable(nav, n) || node_to(nav, n) != e) continue;
            float c = nav_distance(portal_centre(nav, n / 2), bc) + s->cost[best];
            if (c < s->cost[n]) s->cost[n] = c;
        }
    }
    return s->cost;
}

// Best first node out of from_rect; -1 when no path. total gets its path length.
static int32_t best_first_node(const npc_nav_t* nav, const float* cost, int32_t from_rect, nav_vec2_t from,
                               float* total) {
    int32_t best = -1;
    float best_total = NAV_FAR;
    for (int32_t n = 0; n < nav->portal_count * 2; ++n) {
        if (node_from(nav, n) != from_rect || !node_passable(nav, n) || cost[n] >= NAV_FAR) continue;
        // The cached cost counts from the portal centre, so the leg from the NPC to that centre is
        // added here. With no usable node, total stays NAV_FAR.
        float t = cost[n] + nav_distance(from, portal_centre(nav, n / 2));
        if (t < best_total) best_total = t, best = n;
    }
    *total = best_total;
    return best;
}

// Length of the route through portal centres, or the straight distance inside one rectangle.
// NAV_FAR stands for both a bad index and no open route. Obstacles are not counted.
float nav_path_cost(npc_nav_t* nav, int32_t from_rect, nav_vec2_t from, int32_t to_rect, nav_vec2_t to) {
    if (from_rect < 0 || from_rect >= nav->rect_count || to_rect < 0 || to_rect >= nav->rect_count) return NAV_FAR;
    if (from_rect == to_rect) return nav_distance(from, to);
    const float* cost = nav_costs(nav, to_rect, to);
    float total;
    best_first_node(nav, cost, from_rect, from, &total);
    return total;
}

// Returns -1 for three cases alike: already in the target's rectangle, a bad index, or no open
// route.
int32_t nav_first_node(npc_nav_t* nav, int32_t from_rect, nav_vec2_t from, int32_t to_rect, nav_vec2_t to) {
    if (from_rect == to_rect || from_rect < 0 || from_rect >= nav->rect_count || to_rect < 0 ||
        to_rect >= nav->rect_count)
        return -1;
    float total;
    return best_first_node(nav, nav_costs(nav, to_rect, to), from_rect, from, &total);
}

// Gives the point to walk to now on the way to the target. path_node is the caller's memory of the
// chosen portal direction: it is read, then rewritten, with -1 when no route exists. Inside the
// target's rectangle it is left untouched. Without a route the result is the target itself, so
// callers must look at found to tell the difference.
nav_vec2_t nav_next_waypoint(npc_nav_t* nav, int32_t from_rect, nav_vec2_t from, int32_t to_rect, nav_vec2_t to,
                             int16_t* path_node, int32_t* found) {
    if (from_rect == to_rect || from_rect < 0 || from_rect >= nav->rect_count || to_rect < 0 ||
        to_rect >= nav->rect_count) {
        if (found) *found = 1;
        return to;
    }
    const float* cost = nav_costs(nav, to_rect, to);
    float best_total;
    int32_t f = best_first_node(nav, cost, from_rect, from, &best_total);
    int32_t prev = path_node ? *path_node : -1;
    // The previous portal is kept while its route is at most 1 m longer than the best, so an NPC
    // between two similar routes does not turn back and forth. The other tests drop it once the
    // NPC has changed rectangle or the door has closed.
    if (f >= 0 && prev >= 0 && prev < nav->portal_count * 2 && node_from(nav, prev) == from_rect &&
        node_passable(nav, prev) && cost[prev] < NAV_FAR &&
        cost[prev] + nav_distance(from, portal_centre(nav, prev / 2)) <= best_total + 1.0f)
        f = prev;
    if (path_node) *path_node = (int16_t)f;
    if (f < 0) {
        if (found) *found = 0;
        return to;
    }
    if (found) *found = 1;
    const nav_portal_t* pf = &nav->portals[f / 2];
    nav_vec2_t fc = v2(pf->cx, pf->cz);

    // Aim point: the portal after this one, or the target itself.
    nav_vec2_t g = to;
    int32_t beyond = node_to(nav, f);
    if (beyond != to_rect) {
        int32_t gn = -1;
        float gbest = NAV_FAR;
        for (int32_t n = 0; n < nav->portal_count * 2; ++n) {
            // Chooses the portal after f by its remaining cost plus the distance from f's centre,
            // skipping a return through f itself.
            if (n / 2 == f / 2 || node_from(nav, n) != beyond || !node_passable(nav, n) || cost[n] >= NAV_FAR)
                continue;
            float c = cost[n] + nav_distance(fc, portal_centre(nav, n / 2));
            if (c < gbest) gbest = c, gn = n;
        }
        if (gn >= 0) g = portal_centre(nav, gn / 2);
    }

    nav_vec2_t a = v2(pf->ax, pf->az);
    nav_vec2_t ab = sub(v2(pf->bx, pf->bz), a);
    float L = len(ab);
    nav_vec2_t u = L > 1e-6f ? mul(ab, 1.0f / L) : v2(1.0f, 0.0f);
    // n points in the direction of travel, so d below is negative while the NPC is still on the
    // near side of the opening.
    nav_vec2_t n = (f & 1) ? v2(-pf->nx, -pf->nz) : v2(pf->nx, pf->nz);
    float d = dot(sub(from, a), n);
    float e = dot(sub(from, a), u);
    float dg = dot(sub(g, a), n);
    if (d < 0.0f && dg > 0.0f) {
        // Finds where the straight line from the NPC to the aim point crosses the opening, so that
        // it cuts the corner instead of heading for the centre. From 2 before to 3 beyond, t is
        // -2/-5 = 0.4 of the way.
        float t = d / (d - dg);
        e = dot(sub(add(from, mul(sub(g, from), t)), a), u);
    }
    // Keeps the crossing a body radius plus 5 cm from the jambs. With radius 0.25 and an opening 1
    // wide, e stays within 0.3 to 0.7; an opening too narrow for that is crossed at its middle.
    float m = minf(nav->radius + 0.05f, L * 0.5f);
    e = clampf(e, m, L - m);
    nav_vec2_t ip = add(a, mul(u, e));
    // The waypoint lies beyond the opening by the portal's clearance, so the NPC walks through
    // instead of stopping on the line.
    nav_vec2_t k = add(ip, mul(n, pf->clearance));
    // On the line or past it, lining up is no longer needed. Below this point d is negative, which
    // keeps the next division away from zero.
    if (d >= -0.05f) return k;
    float dk = dot(sub(k, a), n);
    float t = d / (d - dk);
    float ec = dot(sub(add(from, mul(sub(k, from), t)), a), u);
    // The direct line to k is taken if it passes both jambs with a body radius to spare. From a
    // steep angle it would clip one, so the NPC first goes to the matching point on the near side.
    if (ec >= nav->radius && ec <= L - nav->radius) return k;
    return sub(ip, mul(n, pf->clearance));
}

// Tells whether a straight walk stays within rectangles and open portals. Eight steps are sampled,
// and each change of rectangle needs a portal open in that direction. A step that jumps over a
// whole rectangle counts as blocked unless a portal joins the two directly. Furniture is not
// tested.
bool nav_path_clear(const npc_nav_t* nav, int32_t from_rect, nav_vec2_t from, nav_vec2_t to) {
    if (nav->rect_count == 0) return false;
    int32_t prev_rect = nav_room_at(nav, from, from_rect);
    nav_vec2_t prev = from;
    for (int32_t i = 1; i <= 8; ++i) {
        nav_vec2_t s = add(from, mul(sub(to, from), (float)i / 8.0f));
        int32_t r = nav_room_at(nav, s, prev_rect);
        if (r != prev_rect) {
            bool passed = false;
            for (int32_t p = 0; p < nav->portal_count && !passed; ++p) {
                const nav_portal_t* pt = &nav->portals[p];
                bool fwd = pt->rect_a == prev_rect && pt->rect_b == r && (pt->state & 1);
                bool back = pt->rect_b == prev_rect && pt->rect_a == r && (pt->state & 2);
                if (!fwd && !back) continue;
                nav_vec2_t a = v2(pt->ax, pt->az);
                nav_vec2_t ab = sub(v2(pt->bx, pt->bz), a);
                float L = len(ab);
                nav_vec2_t u = L > 1e-6f ? mul(ab, 1.0f / L) : v2(1.0f, 0.0f);
                nav_vec2_t n = v2(pt->nx, pt->nz);
                float d0 = dot(sub(prev, a), n), d1 = dot(sub(s, a), n);
                // A step running along the opening has no proper crossing, so its midpoint is
                // used.
                float t = std::fabs(d0 - d1) > 1e-6f ? d0 / (d0 - d1) : 0.5f;
                float e = dot(sub(add(prev, mul(sub(s, prev), t)), a), u);
                // Two rectangles may share several portals, so a miss here moves on to the next
                // one. The 6 cm of slack accepts lines that graze a jamb.
                passed = e >= -0.06f && e <= L + 0.06f;
            }
            if (!passed) return false;
        }
        prev_rect = r;
        prev = s;
    }
    return true;
}

// Entry fraction of the segment into the box taken `inset` inside; 2 for no hit.
static float segment_box_entry(nav_vec2_t p0, nav_vec2_t p1, nav_box_t b, float inset) {
    float lo[2] = {b.x0 + inset, b.z0 + inset}, hi[2] = {b.x1 - inset, b.z1 - inset};
    float o[2] = {p0.x, p0.z}, d[2] = {p1.x - p0.x, p1.z - p0.z};
    float t0 = 0.0f, t1 = 1.0f;
    // Narrows the span of t on each axis in turn; an empty span is a miss. From (0,0) to (10,0)
    // against x 4..6, z -1..1 without inset, x gives 0.4 to 0.6 and z adds no limit, so the entry
    // is 0.4. A start inside the box gives 0.
    for (int32_t k = 0; k < 2; ++k) {
        if (std::fabs(d[k]) < 1e-9f) {
            if (o[k] < lo[k] || o[k] > hi[k]) return 2.0f;
            continue;
        }
        float a = (lo[k] - o[k]) / d[k], c = (hi[k] - o[k]) / d[k];
        if (a > c) std::swap(a, c);
        t0 = maxf(t0, a);
        t1 = minf(t1, c);
        if (t0 > t1) return 2.0f;
    }
    return t0;
}

static bool in_box(nav_box_t b, nav_vec2_t p) { return p.x > b.x0 && p.x < b.x1 && p.z > b.z0 && p.z < b.z1; }

// Swaps the waypoint for a corner of the nearest box in the way, then tests the new line again, up
// to three rounds so that a second box can be handled. The waypoint comes back unchanged if
// nothing blocks it, and the last one stands if no corner is usable.
nav_vec2_t nav_avoid_obstacles(const npc_nav_t* nav, int32_t rect, nav_vec2_t from, nav_vec2_t waypoint) {
    if (rect < 0 || rect >= nav->rect_count) return waypoint;
    const nav_rect_t* r = &nav->rects[rect];
    // The margin plus 3 cm: how far an NPC may dip into a grown box before that box stops counting
    // as an obstacle for it.
    float skin = nav->clearance_radius - nav->radius + 0.03f;
    for (int32_t round = 0; round < 3; ++round) {
        int32_t hit = -1;
        nav_box_t hit_box{};
        float hit_t = 2.0f;
        for (int32_t i = 0; i < nav->obstacle_count; ++i) {
            const nav_obstacle_t* o = &nav->obstacles[i];
            nav_box_t b{o->x0, o->z0, o->x1, o->z1};
            // A box holding the waypoint cannot be walked around to reach it, so it is ignored.
            if (in_box(b, waypoint)) continue;
            if (in_box(b, from)) {
                // An NPC slightly inside the margin is tested against a smaller box, so it still
                // goes around. One deeper inside ignores the box and can walk out.
                b = nav_box_t{b.x0 + skin, b.z0 + skin, b.x1 - skin, b.z1 - skin};
                if (in_box(b, from)) continue;
            }
            float t = segment_box_entry(from, waypoint, b, 0.01f);
            if (t < hit_t) hit_t = t, hit = i, hit_box = b;
        }
        if (hit < 0) break;
        // The corners run around the box in order, so index plus or minus 1, modulo 4, is a
        // neighbour. They sit 3 cm outside so that a line along a side does not count as a hit.
        nav_vec2_t corners[4] = {v2(hit_box.x0 - 0.03f, hit_box.z0 - 0.03f), v2(hit_box.x1 + 0.03f, hit_box.z0 - 0.03f),
                                 v2(hit_box.x1 + 0.03f, hit_box.z1 + 0.03f), v2(hit_box.x0 - 0.03f, hit_box.z1 + 0.03f)};
        int32_t best = -1, best_next = -1;
        float best_total = NAV_FAR;
        for (int32_t c = 0; c < 4; ++c) {
            nav_vec2_t cp = corners[c];
            if (cp.x < r->in_x0 - nav->radius || cp.x > r->in_x1 + nav->radius || cp.z < r->in_z0 - nav->radius ||
                cp.z > r->in_z1 + nav->radius)
                continue;
            bool blocked = false;
            for (int32_t i = 0; i < nav->obstacle_count && !blocked; ++i)
                if (i != hit && inside_box(&nav->obstacles[i], cp)) blocked = true;
            // A corner behind the box cannot be reached in a straight line from here, so it is
            // passed over.
            if (blocked || segment_box_entry(from, cp, hit_box, 0.01f) < 2.0f) continue;
            float rest;
            int32_t next = -1;
            // If the box still hides the waypoint from this corner, the route needs a second one:
            // the neighbour with the shorter total is added to the cost and remembered.
            if (segment_box_entry(cp, waypoint, hit_box, 0.01f) < 2.0f) {
                int32_t before = (c + 3) & 3, after = (c + 1) & 3;
                float lb = nav_distance(cp, corners[before]) + nav_distance(corners[before], waypoint);
                float la = nav_distance(cp, corners[after]) + nav_distance(corners[after], waypoint);
                next = la < lb ? after : before;
                rest = minf(la, lb);
            } else {
                rest = nav_distance(cp, waypoint);
            }
            float total = rest + nav_distance(from, cp);
            if (total < best_total) best_total = total, best = c, best_next = next;
        }
        if (best < 0) break;
        // Within 0.2 m of the first corner the NPC heads on to the second, rather than halting at
        // a point it has practically reached.
        if (best_next >= 0 && nav_distance(from, corners[best]) < 0.2f)
            waypoint = corners[best_next];
        else
            waypoint = corners[best];
    }
    return waypoint;
}

// NPCs in these states take up no room in the separation below.
static bool npc_out(const npc_ai_npc_t* n) {
    return n->state == NPC_DOWN || n->state == NPC_CARRIED || n->state == NPC_HIDDEN;
}

// Returns the velocity the agent should take as x and z; it moves nobody itself, but updates the
// agent's path_slot through the waypoint query.
nav_vec2_t npc_ai_move_to(npc_ai_t* ai, int32_t agent, int32_t target_rect, nav_vec2_t target, float speed,
                          bool spread, int32_t* found) {
    OV_CHECK(ai && agent >= 0 && agent < ai->npc_count, "npc_ai_move_to: bad AI or NPC %d", agent);
    npc_nav_t* nav = &ai->nav;
    npc_ai_npc_t* me = &ai->npcs[agent];
    nav_vec2_t p = v2(me->pos[0], me->pos[1]);
    float v = speed;
    nav_vec2_t w = nav_next_waypoint(nav, me->rect, p, target_rect, target, &me->path_slot, found);

    if (spread && me->rect >= 0 && me->rect < nav->rect_count && nav_distance(p, target) > 3.0f) {
        int32_t room = nav->rects[me->rect].room;
        uint8_t kind = (room >= 0 && room < ai->room_count) ? ai->rooms[room].kind : 1;
        nav_vec2_t dv = sub(w, p);
        float dl = len(dv);
        if ((kind == 2 || kind == 3) && dl > 1e-6f) {
            dv = mul(dv, 1.0f / dl);
            // Shifts the waypoint sideways, at right angles to the walking direction, by the NPC's
            // own offset, so NPCs with different offsets do not walk in single file. Avoidance has
            // to follow, because the shifted line may run into furniture.
            w = add(w, mul(v2(-dv.z, dv.x), me->offset));
            w = nav_clamp(nav, me->rect, w, nav->radius + 0.15f);
        }
    }
    w = nav_avoid_obstacles(nav, me->rect, p, w);

    nav_vec2_t o = sub(w, p);
    float ol = len(o);
    o = ol > 1e-6f ? mul(o, 1.0f / ol) : v2(0.0f, 0.0f);
    if (target_rect == me->rect) {
        float dt = nav_distance(p, target);
        if (dt < 0.05f) return v2(0.0f, 0.0f);
        // Slows down over the last metre, but not below a quarter of the speed. At speed 1.5, 0.4
        // m away gives 0.6 and 0.1 m away gives 0.375; under 5 cm the NPC stops.
        if (dt < 1.0f) v *= maxf(dt, 0.25f);
    }

    // Doorway zone of the portal on the current path.
    const nav_portal_t* door = nullptr;
    float half_len = 0.0f;
    nav_vec2_t du{1.0f, 0.0f};
    if (me->path_slot >= 0 && me->path_slot < nav->portal_count * 2) {
        door = &nav->portals[me->path_slot / 2];
        nav_vec2_t ab = v2(door->bx - door->ax, door->bz - door->az);
        float L = len(ab);
        half_len = L * 0.5f;
        if (L > 1e-6f) du = mul(ab, 1.0f / L);
    }
    bool me_in_door = false;
    if (door) {
        nav_vec2_t rel = sub(p, v2(door->cx, door->cz));
        // Measured in the portal's own axes: within 0.35 of its line and between its ends.
        me_in_door = std::fabs(dot(rel, v2(door->nx, door->nz))) < 0.35f && std::fabs(dot(rel, du)) < half_len;
    }

    nav_vec2_t sep{0.0f, 0.0f};
    float sr = ai->params.separation_radius;
    for (int32_t i = 0; i < ai->npc_count; ++i) {
        const npc_ai_npc_t* other = &ai->npcs[i];
        if (i == agent || npc_out(other)) continue;
        nav_vec2_t away = sub(p, v2(other->pos[0], other->pos[1]));
        float d = len(away);
        if (other->carrying) {
            // Its box rides ahead of it without collisions: keep off the box as off the body.
            nav_vec2_t box = v2(other->pos[0] + std::sin(other->heading) * NPC_CARRY_REACH,
                                other->pos[1] + std::cos(other->heading) * NPC_CARRY_REACH);
            nav_vec2_t from_box = sub(p, box);
            float db = len(from_box);
            // The nearer of body and box does the pushing, so a carrier counts once.
            if (db < d) away = from_box, d = db;
        }
        if (d >= sr) continue;
        // Coincident NPCs split along x by index order.
        nav_vec2_t dir = d > 1e-6f ? mul(away, 1.0f / d) : v2(agent < i ? -1.0f : 1.0f, 0.0f);
        // The push falls off linearly from 1 at contact to 0 at the separation radius, so it is
        // 0.5 at half the radius.
        sep = add(sep, mul(dir, 1.0f - d / sr));
        if (door && !me_in_door) {
            nav_vec2_t rel = sub(v2(other->pos[0], other->pos[1]), v2(door->cx, door->cz));
            bool in_door =
                std::fabs(dot(rel, v2(door->nx, door->nz))) < 0.45f && std::fabs(dot(rel, du)) < half_len;
            // Slows for an NPC coming the other way through the doorway. An agent already in the
            // doorway is exempt, so it can clear the opening. The factor applies once per oncoming
            // NPC, so two slow it twice.
            if (in_door && dot(v2(other->vel[0], other->vel[1]), o) < 0.0f) v *= ai->params.portal_yield_factor;
        }
    }
    // The push is scaled by at least 1, so that slow NPCs are still moved apart.
    nav_vec2_t res = add(mul(o, v), mul(sep, maxf(v, 1.0f) * ai->params.separation_weight));
    // While the timer runs, the escape direction dominates and the normal steering keeps 30
    // percent of its weight.
    if (me->unstick_timer > 0.0f)
        res = add(mul(v2(me->unstick_dir[0], me->unstick_dir[1]), 0.9f * v), mul(res, 0.3f));
    // Pushes may add a little speed but not build up: at v = 1.5 the cap is 1.75, and at v = 0 a
    // drift of 0.1 remains.
    float limit = maxf(v, 0.0f) * 1.1f + 0.1f;
    float rl = len(res);
    if (rl > limit) res = mul(res, limit / rl);
    return res;
}

// --- level description ---

static uint8_t opening_state(const level_def_t* lv, const level_opening_t* op) {
    // An opening without a valid fixture has nothing to close it.
    if (op->fixture == LEVEL_NONE16 || op->fixture >= lv->fixture_count) return HEIST_NAV_OPEN;
    const level_fixture_t* fx = &lv->fixtures[op->fixture];
    if (fx->initial_state != 1) return HEIST_NAV_OPEN;
    if (!(fx->flags & LEVEL_FIXTURE_DIRECTIONAL)) return HEIST_NAV_CLOSED;
    // The fixture names its sides by room and the opening by rectangle, and the two orders may
    // differ. This finds which side of the opening is the fixture's room_a, the side from which it
    // may be passed.
    bool first_side = op->rect_a < lv->rect_count && lv->rects[op->rect_a].room == fx->room_a;
    return first_side ? HEIST_NAV_FROM_A : HEIST_NAV_FROM_B;
}

static void add_obstacle_box(npc_ai_level_t* out, float cx, float cz, float hx, float hz) {
    if (out->obstacle_count >= NAV_MAX_OBSTACLES) return;
    out->obstacles[out->obstacle_count++] = nav_box_t{cx - hx, cz - hz, cx + hx, cz + hz};
}

// Flattens the authored level into the description nav_build reads, truncating lists that exceed
// their tables. Openings keep their order, because door reports address portals by opening index.
// Null active_options leaves out all placements tied to an option; otherwise it is read at indices
// up to 127.
void npc_ai_level_from_def(const level_def_t* lv, const uint8_t* active_options, npc_ai_level_t* out) {
    OV_CHECK(lv && out, "npc_ai_level_from_def: null level or output");
    std::memset(out, 0, sizeof(*out));
    for (int32_t i = 0; i < lv->rect_count && out->rect_count < NAV_MAX_RECTS; ++i) {
        const level_room_rect_t* r = &lv->rects[i];
        out->rects[out->rect_count++] =
            npc_ai_level_rect_t{r->x0, r->z0, r->x1, r->z1, r->in_x0, r->in_z0, r->in_x1, r->in_z1, (int16_t)r->room};
    }
    for (int32_t i = 0; i < lv->opening_count && out->portal_count < NAV_MAX_PORTALS; ++i) {
        const level_opening_t* op = &lv->openings[i];
        // How far before and beyond the opening the waypoints lie: 0.75 at ordinary fixtures, 0.3
        // at bare openings and passages.
        float clearance = 0.75f;
        if (op->fixture == LEVEL_NONE16 || op->fixture >= lv->fixture_count) {
            clearance = 0.3f;
        } else {
            uint8_t type = lv->fixtures[op->fixture].type;
            if (type == LEVEL_FIXTURE_PASSAGE || type == LEVEL_FIXTURE_PASSAGE_B) clearance = 0.3f;
        }
        out->portals[out->portal_count++] = npc_ai_level_portal_t{
            op->x0, op->z0, op->x1, op->z1, (int16_t)op->rect_a, (int16_t)op->rect_b, opening_state(lv, op), clearance};
    }
    for (int32_t i = 0; i < lv->room_count && out->room_count < NPC_AI_MAX_ROOMS; ++i) {
        const level_room_t* rm = &lv->rooms[i];
        out->rooms[out->room_count++] = npc_ai_level_room_t{(uint8_t)(rm->kind >= 4 ? 1 : rm->kind),
                                                            (uint8_t)(rm->staff_only == 1), rm->restricted_number};
    }
    out->start_room = lv->start_room;
    for (int32_t i = 0; i < lv->ai_point_count && out->spot_count < NPC_AI_LEVEL_SPOTS; ++i) {
        out->spots[out->spot_count][0] = lv->ai_points[i].x;
        out->spots[out->spot_count++][1] = lv->ai_points[i].z;
    }
    for (int32_t i = 0; i < lv->nav_point_count && out->patrol_count < NPC_AI_LEVEL_PATROL; ++i) {
        const level_nav_point_t* np = &lv->nav_points[i];
        out->patrol[out->patrol_count++] = npc_ai_level_patrol_t{np->x, np->z, np->wait};
    }
    // Without a valid start fixture the exit stays at zero from the memset.
    if (lv->start_fixture < lv->fixture_count) {
        const level_fixture_t* fx = &lv->fixtures[lv->start_fixture];
        out->exit_x = (fx->x0 + fx->x1) * 0.5f;
        out->exit_z = (fx->z0 + fx->z1) * 0.5f;
        // The normal is reversed when the start room is not the fixture's room_a, so the exit
        // direction does not depend on the order in which the sides were authored.
        float sign = fx->room_a == lv->start_room ? 1.0f : -1.0f;
        out->exit_nx = fx->normal_x * sign;
        out->exit_nz = fx->normal_z * sign;
    }
    for (int32_t i = 0; i < lv->placement_count; ++i) {
        const level_placement_t* pl = &lv->placements[i];
        if (pl->option != LEVEL_NONE16 && (!active_options || pl->option > 127 || !active_options[pl->option]))
            continue;
        if (pl->mode != LEVEL_PLACE_FIXED || !pl->has_body || pl->prop >= LEVEL_PROP_COUNT) continue;
        const prop_def_t* pd = level_prop_def(pl->prop);
        // y is the centre of the prop. A base more than 5 cm above the floor does not block
        // walking: a prop 1 high at y 1.6 starts at 1.1 and is skipped.
        if (pl->y - pd->size_y * 0.5f > 0.05f) continue;
        float c = std::cos(pl->yaw), s = std::sin(pl->yaw);
        float hx = pd->size_x * 0.5f, hz = pd->size_z * 0.5f;
        if (std::strcmp(pd->name, "metal_detector_frame") == 0) {
            // Two posts, so the walk-through gap stays free.
            float a = (hx - 0.39f) * 0.5f, o = hx - a;
            float ex = std::fabs(a * c) + std::fabs(hz * s), ez = std::fabs(a * s) + std::fabs(hz * c);
            add_obstacle_box(out, pl->x - o * c, pl->z + o * s, ex, ez);
            add_obstacle_box(out, pl->x + o * c, pl->z - o * s, ex, ez);
            continue;
        }
        // Obstacles are axis aligned, so a turned prop gets the box that encloses it. Half sizes 1
        // by 0.5 become 0.5 by 1 at 90 degrees and about 1.06 by 1.06 at 45.
        add_obstacle_box(out, pl->x, pl->z, std::fabs(hx * c) + std::fabs(hz * s), std::fabs(hx * s) + std::fabs(hz * c));
    }
}

// Starts from an empty model, so it can be called again for a new level. Rectangles go in first,
// because portals check their indices against them and obstacles search them for the nearest.
void nav_build(npc_nav_t* nav, const npc_ai_level_t* d, float radius, float margin) {
    OV_CHECK(nav && d, "nav_build: null model or description");
    nav_init(nav, radius, margin);
    for (int32_t i = 0; i < d->rect_count; ++i) {
        const npc_ai_level_rect_t* r = &d->rects[i];
        nav_add_rect(nav, nav_box_t{r->x0, r->z0, r->x1, r->z1}, nav_box_t{r->in_x0, r->in_z0, r->in_x1, r->in_z1},
                     r->room);
    }
    for (int32_t i = 0; i < d->portal_count; ++i) {
        const npc_ai_level_portal_t* p = &d->portals[i];
        nav_add_portal(nav, p->rect_a, p->rect_b, v2(p->x0, p->z0), v2(p->x1, p->z1), p->clearance, p->state);
    }
    for (int32_t i = 0; i < d->obstacle_count; ++i) nav_add_obstacle(nav, d->obstacles[i]);
}

// --- door link ---

static void nav_door_sink(int32_t opening, uint8_t code, void* context) {
    // The opening index is used directly as the portal index, so both lists must keep the same
    // order.
    nav_set_portal_state(static_cast<npc_nav_t*>(context), opening, code);
}

// Registers the model for door reports, replacing the previous one. Pass null to detach before the
// attached model goes away.
void npc_nav_attach(npc_nav_t* nav) {
    g_nav.attached = nav;
    heist_door_set_nav_sink(nav ? nav_door_sink : nullptr, nav);
}

void npc_set_portal_state(heist_run_t* run, int32_t portal, uint8_t state) {
    (void)run;  // the model belongs to the run's AI; the run has one at a time
    // Does nothing while no model is attached, as nav_set_portal_state accepts null.
    nav_set_portal_state(g_nav.attached, portal, state);
}
