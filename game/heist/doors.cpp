/*
 * Draws a run's layout options from a seed and keeps each fixture's stored state, panel bodies and
 * navigation codes in step. heist_door_toggle decides whether the player's use of a door goes
 * through, then leaves the change to heist_door_set_state, which writes the state first because
 * the codes are derived from it. The picker only fills the caller's array, while
 * heist_option_active reads the run's own bytes.
 */
#include "game/heist/doors.h"

#include <algorithm>
#include <cstring>

#include "engine/core/trap.h"
#include "game/heist/run.h"

#define HEIST_MAX_OPTION_GROUPS 32

// One sink serves the whole program, not one per run; while it is null, codes are computed but go
// nowhere.
static struct {
    heist_nav_sink_fn nav_sink;
    void* nav_context;
} g_doors;

// Installing a sink replays nothing: it hears only the openings of fixtures whose state changes
// afterwards.
void heist_door_set_nav_sink(heist_nav_sink_fn fn, void* context) {
    g_doors.nav_sink = fn;
    g_doors.nav_context = context;
}

uint8_t heist_option_active(const heist_run_t* run, int32_t option) {
    OV_CHECK(run, "heist_option_active: run is null");
    // Spawn points keep "always" as int16 -1, the other records as 0xFFFF.
    if (option == LEVEL_NONE16 || option == -1) return 1;
    if (option < 0 || option >= HEIST_MAX_OPTIONS) return 0;
    return run->option_active[option];
}

// Scatters nearby inputs. Every step can be undone, so two different inputs never give the same
// result.
static uint32_t lowbias32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

static bool option_ok(const level_def_t* lv, int32_t k) { return k >= 0 && k < lv->option_count && k < HEIST_MAX_OPTIONS; }

// Groups run in index order; each is either forced to its first option or draws up to pick_count
// options without repeats.
void heist_pick_layout(const level_def_t* lv, int32_t seed, bool first_run, uint8_t out[128]) {
    OV_CHECK(lv && out, "heist_pick_layout: null level or out");
    memset(out, 0, HEIST_MAX_OPTIONS);
    uint8_t non_default[HEIST_MAX_OPTION_GROUPS] = {};
    int32_t groups = std::min(lv->option_group_count, HEIST_MAX_OPTION_GROUPS);
    for (int32_t g = 0; g < groups; g++) {
        const level_option_group_t* grp = &lv->option_groups[g];
        bool forced = first_run && (grp->flags & 1);
        if (!forced && grp->dependency_count > 0) {
            for (int32_t d = 0; d < grp->dependency_count && !forced; d++) {
                int32_t k = grp->first_dependency + d;
                if (k >= lv->option_dependency_count) break;
                int32_t dep = lv->option_dependencies[k];
                // Only earlier groups count, as their draws are done; this also keeps dep inside
                // the array. A forced group never sets non_default, so it does not force its own
                // dependents.
                forced = dep < g && non_default[dep];
            }
        }
        if (grp->option_count == 0) continue;
        if (forced) {
            if (option_ok(lv, grp->first_option)) out[grp->first_option] = 1;
            continue;
        }
        if (grp->pick_count == 0) continue;
        // Each group starts its own sequence from its name hash and the seed, so the number of
        // draws in one does not shift another's.
        uint32_t h = lowbias32(grp->name_hash ^ (uint32_t)seed);
        int32_t picks = std::min<int32_t>(grp->pick_count, grp->option_count);
        for (int32_t p = 0; p < picks; p++) {
            uint32_t total = 0;
            for (int32_t i = 0; i < grp->option_count; i++) {
                int32_t k = grp->first_option + i;
                if (option_ok(lv, k) && !out[k]) total += lv->options[k].weight;
            }
            // Nothing with weight is left to pick; going on would divide by zero in the modulo
            // below.
            if (total == 0) break;
            h = lowbias32(h + 0x9E3779B9u);
            // Subtracts weights until r goes negative. With weights 1 and 3 the total is 4: r = 0
            // becomes -1 at the first option, while r = 2 becomes 1 and then -2, taking the
            // second. A weight of 0 can never be drawn.
            int64_t r = (int64_t)(h % total);
            for (int32_t i = 0; i < grp->option_count; i++) {
                int32_t k = grp->first_option + i;
                if (!option_ok(lv, k) || out[k]) continue;
                r -= lv->options[k].weight;
                if (r < 0) {
                    out[k] = 1;
                    if (i != 0) non_default[g] = 1;
                    break;
                }
            }
        }
    }
}

// Gives 0 without a level, so every index check against it fails before the level is read.
static int32_t fixture_limit(const heist_run_t* run) {
    return run->level ? std::min(run->level->fixture_count, HEIST_MAX_FIXTURES) : 0;
}

uint8_t heist_opening_nav_code(const heist_run_t* run, int32_t opening) {
    OV_CHECK(run && run->level && opening >= 0 && opening < run->level->opening_count,
             "heist_opening_nav_code: bad run or opening %d", opening);
    const level_def_t* lv = run->level;
    const level_opening_t* op = &lv->openings[opening];
    if (op->fixture == LEVEL_NONE16 || op->fixture >= fixture_limit(run)) return HEIST_NAV_OPEN;
    // Any state other than closed leaves the opening passable.
    if (run->fixture_state[op->fixture] != HEIST_FIXTURE_CLOSED) return HEIST_NAV_OPEN;
    const level_fixture_t* fx = &lv->fixtures[op->fixture];
    if (!(fx->flags & LEVEL_FIXTURE_DIRECTIONAL)) return HEIST_NAV_CLOSED;
    // The one-way code is relative to the opening, whose rect_a may lie on either side of the
    // fixture, so the sides are matched by room.
    bool first_side = op->rect_a < lv->rect_count && lv->rects[op->rect_a].room == fx->room_a;
    return first_side ? HEIST_NAV_FROM_A : HEIST_NAV_FROM_B;
}

// Overwrites the box_body slot, so call it only while that slot is empty, as heist_door_set_state
// does.
void heist_door_create_panel(heist_run_t* run, int32_t box) {
    OV_CHECK(run && run->level && box >= 0 && box < run->level->box_count && box < HEIST_MAX_BOXES,
             "heist_door_create_panel: bad run or box %d", box);
    OV_CHECK(phys_world_is_valid(run->world), "heist_door_create_panel: run has no physics world");
    const level_def_t* lv = run->level;
    const level_box_t* b = &lv->boxes[box];
    bool linked = b->fixture != LEVEL_NONE16;
    bool see_through = linked && b->fixture < lv->fixture_count &&
                       (lv->fixtures[b->fixture].flags & LEVEL_FIXTURE_SEE_THROUGH);
    // Body kind in bits 16 to 23, fixture index in the low 16: the layout heist_impact_material
    // unpacks.
    uint64_t user = linked ? (uint64_t)HEIST_BODY_PANEL << 16 | b->fixture : (uint64_t)HEIST_BODY_STATIC << 16;

    phys_body_def_t bd = phys_default_body_def();
    bd.type = PHYS_STATIC;
    bd.position = phys_vec3_t{b->cx, b->cy, b->cz};
    bd.linear_damping = 0.1f;
    bd.angular_damping = 0.3f;
    bd.user_data = user;
    bd.is_awake = 1;
    phys_body_id_t body = phys_create_body(run->world, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    sd.friction = 0.5f;
    sd.density = 1.0f;
    sd.user_data = user;
    bool glass = b->kind == 6 || (b->kind == 8 && see_through);
    sd.filter = phys_filter_t{glass ? HEIST_CAT_GLASS : HEIST_CAT_STATIC, PHYS_FILTER_ALL};
    sd.enable_contact_events = linked;
    phys_hull_t hull = phys_make_box(b->hx, b->hy, b->hz);
    phys_create_hull_shape(body, &sd, &hull);
    run->box_body[box] = body;
}

void heist_door_set_state(heist_run_t* run, int32_t fixture, uint8_t state) {
    OV_CHECK(run, "heist_door_set_state: run is null");
    if (fixture < 0 || fixture >= fixture_limit(run)) return;
    if (run->fixture_state[fixture] == state) return;
    // Must precede the opening loop, because heist_opening_nav_code reads this state.
    run->fixture_state[fixture] = state;
    run->fixture_revision++;
    const level_def_t* lv = run->level;
    const level_fixture_t* fx = &lv->fixtures[fixture];
    for (int32_t i = 0; i < fx->box_count; i++) {
        int32_t k = fx->first_box + i;
        if (k >= HEIST_MAX_BOXES || k >= lv->box_count) break;
        if (state == HEIST_FIXTURE_CLOSED) {
            // A body already in the slot is kept, since creating another would lose its handle.
            // Without a physics world the state and navigation codes still change.
            if (!run->box_body[k] && phys_world_is_valid(run->world)) heist_door_create_panel(run, k);
        } else if (run->box_body[k]) {
            phys_destroy_body(run->box_body[k]);
            run->box_body[k] = 0;
        }
    }
    for (int32_t i = 0; i < fx->opening_count; i++) {
        int32_t k = fx->first_opening + i;
        if (k >= lv->opening_count) break;
        uint8_t code = heist_opening_nav_code(run, k);
        if (g_doors.nav_sink) g_doors.nav_sink(k, code, g_doors.nav_context);
    }
}

static bool doorway_blocked(phys_shape_id_t, void* context) {
    *(bool*)context = true;
    return false;
}

// Acts only on non-directional doors that are open or closed; obstacles are checked only when
// closing.
void heist_door_toggle(heist_run_t* run, int32_t fixture) {
    OV_CHECK(run, "heist_door_toggle: run is null");
    if (fixture < 0 || fixture >= fixture_limit(run)) return;
    const level_def_t* lv = run->level;
    const level_fixture_t* fx = &lv->fixtures[fixture];
    if (fx->type != LEVEL_FIXTURE_DOOR) return;
    uint8_t state = run->fixture_state[fixture];
    if (state > HEIST_FIXTURE_CLOSED || (fx->flags & LEVEL_FIXTURE_DIRECTIONAL)) return;
    if (state == HEIST_FIXTURE_OPEN && phys_world_is_valid(run->world)) {
        // Padding by half the wall thickness gives the box depth where the door's span is flat. A
        // door from x 1 to 2 at z 5 in a 0.2 wall tests x 0.9 to 2.1 and z 4.9 to 5.1.
        float t = lv->wall_thickness * 0.5f;
        phys_aabb_t box = {{std::min(fx->x0, fx->x1) - t, 0, std::min(fx->z0, fx->z1) - t},
                           {std::max(fx->x0, fx->x1) + t, fx->height, std::max(fx->z0, fx->z1) + t}};
        bool blocked = false;
        // Player, NPCs, props, cards and carried bodies hold a door open; items do not.
        phys_world_overlap_aabb(run->world, box, phys_query_filter_t{PHYS_FILTER_ALL, 188}, doorway_blocked, &blocked);
        if (blocked) return;
    }
    heist_door_set_state(run, fixture, state == HEIST_FIXTURE_CLOSED ? HEIST_FIXTURE_OPEN : HEIST_FIXTURE_CLOSED);
    float pos[3] = {(fx->x0 + fx->x1) * 0.5f, 1.0f, (fx->z0 + fx->z1) * 0.5f};
    // Sent for closing as well as opening; a refused use has already returned.
    heist_push_event(run, HEIST_EV_OPENED, HEIST_SUB_DOOR, (int16_t)fixture, pos, 0);
}

// Tier 2 needs both a floor above 0 and security level 3 or more, so a level 3 gate is tier 1 on
// floor 0 and tier 2 on floor 1.
int32_t heist_gate_tier(const heist_run_t* run, int32_t gate) {
    OV_CHECK(run && run->level, "heist_gate_tier: bad run");
    if (gate < 0 || gate >= run->level->gate_count) return 1;
    return run->floor > 0 && run->level->gates[gate].security_level >= 3 ? 2 : 1;
}

// Each floor cancels one hacking upgrade, down to 0: hacking 2 gives 2, 1 and 0 on floors 0, 1 and
// 2.
int32_t heist_hack_level(const heist_run_t* run) {
    OV_CHECK(run, "heist_hack_level: run is null");
    return std::max(0, run->upgrades.hacking - run->floor);
}

float heist_gate_hack_time(const heist_run_t* run, int32_t gate) {
    return upgrades_hack_time(heist_hack_level(run), heist_gate_tier(run, gate));
}
