/*
 * Builds the world of a run from level data, offers helpers for bodies, rays, score and events,
 * ends the run, fills the HUD block and hashes the state for replays. A build clears the run, then
 * sets the seed, layout options, physics world, fixture states, door panels, props, cards, player
 * and NPCs in that order, because later steps read what earlier ones stored. A prop slot and its
 * placement share one index, which is also stored in the user data of the prop's body.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "game/heist/doors.h"
#include "game/heist/props.h"
#include "game/heist/run.h"
#include "game/save/progress.h"

#define HEIST_BANKED_MAX 1000000000
#define HEIST_MAX_SHELVES 6

// A quaternion takes half the angle: a yaw of pi gives y = 1 and w = 0, up to rounding.
static phys_quat_t yaw_quat(float yaw) { return phys_quat_t{0, std::sin(yaw * 0.5f), 0, std::cos(yaw * 0.5f)}; }

phys_quat_t heist_placement_rotation(const level_placement_t* pl) {
    float n = std::sqrt(pl->qx * pl->qx + pl->qy * pl->qy + pl->qz * pl->qz + pl->qw * pl->qw);
    // A quaternion of length zero cannot be normalised, so such a placement is turned by its yaw
    // alone. Writing the test this way also catches a NaN length.
    if (!(n > 0)) return yaw_quat(pl->yaw);
    return phys_quat_t{pl->qx / n, pl->qy / n, pl->qz / n, pl->qw / n};
}

// v rotated by the inverse of q.
static phys_vec3_t quat_unrotate(phys_quat_t q, phys_vec3_t v) {
    // Negating the vector part inverts a unit quaternion, so q must be normalised. The t values
    // are twice the cross product of that part with v, which gives the rotation without building a
    // matrix.
    float x = -q.x, y = -q.y, z = -q.z, w = q.w;
    float tx = 2 * (y * v.z - z * v.y), ty = 2 * (z * v.x - x * v.z), tz = 2 * (x * v.y - y * v.x);
    return phys_vec3_t{v.x + w * tx + (y * tz - z * ty), v.y + w * ty + (z * tx - x * tz),
                       v.z + w * tz + (x * ty - y * tx)};
}

// The half argument holds half extents. The body gets one box shape, and the same user data goes
// on body and shape, so either one leads back to the owner.
phys_body_id_t heist_create_box_body(heist_run_t* run, phys_body_type_t type, phys_vec3_t position,
                                     phys_vec3_t half, float yaw, uint64_t category, uint64_t mask, uint64_t user_data,
                                     float mass, float friction, float restitution, bool contact_events) {
    OV_CHECK(run && phys_world_is_valid(run->world), "heist_create_box_body: run has no physics world");
    phys_body_def_t bd = phys_default_body_def();
    bd.type = type;
    bd.position = position;
    bd.rotation = yaw_quat(yaw);
    bd.linear_damping = 0.1f;
    bd.angular_damping = 0.3f;
    bd.user_data = user_data;
    // Loose props wait asleep until something touches them.
    bd.is_awake = !(type == PHYS_DYNAMIC && category == HEIST_CAT_PROP);
    phys_body_id_t body = phys_create_body(run->world, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    // Density is chosen so the box weighs the given mass: half extents of 0.5 give a volume of 1,
    // so a mass of 10 gives density 10. Without a positive mass or volume the density is 1.
    float volume = 8.0f * half.x * half.y * half.z;
    sd.density = mass > 0 && volume > 0 ? mass / volume : 1.0f;
    sd.friction = friction;
    sd.restitution = restitution;
    sd.user_data = user_data;
    sd.filter = phys_filter_t{category, mask};
    sd.enable_contact_events = contact_events;
    phys_hull_t hull = phys_make_box(half.x, half.y, half.z);
    phys_create_hull_shape(body, &sd, &hull);
    if (type == PHYS_DYNAMIC) phys_body_update_mass(body);
    return body;
}

// Changes at most two shapes, which covers the one-box bodies made by heist_create_box_body.
void heist_set_body_filter(phys_body_id_t body, uint64_t category, uint64_t mask) {
    phys_shape_id_t shapes[2];
    int32_t n = phys_body_shapes(body, shapes, 2);
    for (int32_t i = 0; i < n; i++) phys_shape_set_filter(shapes[i], phys_filter_t{category, mask});
}

static bool ray_clear(const heist_run_t* run, phys_vec3_t from, phys_vec3_t to, uint64_t mask) {
    OV_CHECK(run, "heist_ray_clear: run is null");
    // Without a world there is nothing to hit, so the line counts as clear.
    if (!phys_world_is_valid(run->world)) return true;
    // The cast takes an offset from the start, not an end point.
    phys_vec3_t d = {to.x - from.x, to.y - from.y, to.z - from.z};
    phys_ray_result_t r = phys_world_cast_ray_closest(run->world, from, d, phys_query_filter_t{HEIST_CAT_PLAYER, mask});
    return !r.hit;
}

bool heist_ray_clear(const heist_run_t* run, phys_vec3_t from, phys_vec3_t to) {
    return ray_clear(run, from, to, HEIST_CAT_STATIC);
}

// Stricter than heist_ray_clear: the glass category blocks this line too.
bool heist_sight_clear(const heist_run_t* run, phys_vec3_t from, phys_vec3_t to) {
    return ray_clear(run, from, to, HEIST_CAT_STATIC | HEIST_CAT_GLASS);
}

phys_vec3_t player_position(const heist_run_t* run) {
    OV_CHECK(run, "player_position: run is null");
    // Without a player body the origin is returned, so callers always get a usable position.
    if (!phys_body_is_valid(run->player_body)) return phys_vec3_t{0, 0, 0};
    return phys_body_position(run->player_body);
}

float heist_prop_mass(const heist_run_t* run, int32_t slot) {
    OV_CHECK(run, "heist_prop_mass: run is null");
    if (slot < 0 || slot >= run->prop_count || run->props[slot].prop >= LEVEL_PROP_COUNT) return 0;
    return level_prop_def(run->props[slot].prop)->mass;
}

int32_t heist_prize_slot(const heist_run_t* run) {
    OV_CHECK(run && run->level, "heist_prize_slot: bad run");
    int32_t k = run->level->prize_placement;
    // build_props may cut the placement list at HEIST_MAX_PROPS, so a prize beyond the kept slots
    // is reported as -1.
    return k < run->prop_count ? k : -1;
}

void heist_add_banked(heist_run_t* run, int32_t n) {
    OV_CHECK(run, "heist_add_banked: run is null");
    // Summed in 64 bits so it cannot overflow before the clamp. A negative n takes cards away,
    // down to 0 at the lowest.
    int64_t v = (int64_t)run->cards_banked + n;
    run->cards_banked = (int32_t)std::clamp<int64_t>(v, 0, HEIST_BANKED_MAX);
}

// Whether prize placement p stands in display case c.
static bool held_by_case(const heist_run_t* run, int32_t c, int32_t p) {
    const level_def_t* lv = run->level;
    const level_placement_t* cp = &lv->placements[c];
    const level_placement_t* pp = &lv->placements[p];
    // The link is the case's index plus one, so 0 means no link and 5 names placement 4. A link
    // decides alone; the distance test below is only for prizes without one.
    if (pp->container_link) return pp->container_link == c + 1;
    const prop_def_t* cd = level_prop_def(run->props[c].prop);
    // The reach is half the longer side plus 0.3 on each ground axis: a case of 1.0 by 0.6 reaches
    // 0.8. Height is not compared.
    float r = std::max(cd->size_x, cd->size_z) * 0.5f + 0.3f;
    return std::fabs(pp->x - cp->x) <= r && std::fabs(pp->z - cp->z) <= r;
}

// Undoes the hold that build_props put on prizes. A prize without a valid body still loses its
// mark, so props_can_open no longer refuses it for that reason.
void heist_release_props(heist_run_t* run, int32_t slot) {
    OV_CHECK(run && run->level, "heist_release_props: bad run");
    if (slot < 0 || slot >= run->prop_count) return;
    for (int32_t k = 0; k < run->prop_count; k++) {
        heist_prop_slot_t* s = &run->props[k];
        if (!s->held_in_case || !held_by_case(run, slot, k)) continue;
        s->held_in_case = 0;
        if (!phys_body_is_valid(s->body)) continue;
        phys_body_set_type(s->body, PHYS_DYNAMIC);
        // Loose props are created asleep, and a sleeping prize could hang in the air where the
        // case stood.
        phys_body_set_awake(s->body, true);
    }
}

int32_t heist_loot_value(const heist_run_t* run) {
    OV_CHECK(run, "heist_loot_value: run is null");
    return upgrades_score(run->cards_by_model, run->prize_boxes, run->server_racks) + run->empty_containers;
}

int32_t heist_run_score(const heist_run_t* run) {
    // Only the reason HEIST_END_LEFT passes false to the payout, so end_reason must be set before
    // this is called.
    return progress_run_payout(heist_loot_value(run), run->end_reason != HEIST_END_LEFT);
}

// The argument is narrowed to 16 bits on the way, so it must fit in -32768 to 32767.
bool heist_push_at(heist_run_t* run, uint8_t kind, uint8_t sub, int32_t arg, phys_vec3_t p, float value) {
    float pos[3] = {p.x, p.y, p.z};
    return heist_push_event(run, kind, sub, (int16_t)arg, pos, value);
}

void heist_end_run(heist_run_t* run, uint8_t reason) {
    OV_CHECK(run, "heist_end_run: run is null");
    // The first reason wins: later calls change neither score nor reason and push no second event.
    if (run->run_over) return;
    run->run_over = 1;
    run->end_reason = reason;
    run->score = heist_run_score(run);
    heist_push_at(run, HEIST_EV_RUN_ENDED, 0, reason, player_position(run), (float)run->score);
}

// NPC bodies are released while their world still exists. Only the world handle is reset here;
// other body ids stay in the run until heist_build_level clears it.
void heist_destroy_world(heist_run_t* run) {
    OV_CHECK(run, "heist_destroy_world: run is null");
    npc_bodies_release();
    if (run->world) phys_destroy_world(run->world);
    run->world = 0;
}

// ---- Build --------------------------------------------------------------------------

static int32_t metal_detector_prop(void) {
    // -2 means not searched yet, so the catalogue is searched by name once and the result kept.
    static int32_t id = -2;
    if (id == -2) id = level_prop_find("metal_detector_frame");
    return id;
}

// The body starts without shapes; build_prop_body adds them as boxes placed relative to its
// centre.
static phys_body_id_t static_prop_body(heist_run_t* run, int32_t k, const level_placement_t* pl) {
    phys_body_def_t bd = phys_default_body_def();
    bd.type = PHYS_STATIC;
    bd.position = phys_vec3_t{pl->x, pl->y, pl->z};
    bd.rotation = heist_placement_rotation(pl);
    bd.linear_damping = 0.1f;
    bd.angular_damping = 0.3f;
    bd.user_data = (uint64_t)HEIST_BODY_PROP << 16 | (uint32_t)k;
    return phys_create_body(run->world, &bd);
}

static void add_box(phys_body_id_t body, const phys_shape_def_t* sd, float hx, float hy, float hz, float cx, float cy,
                    float cz) {
    phys_hull_t hull = phys_make_offset_box(hx, hy, hz, phys_vec3_t{cx, cy, cz});
    phys_create_hull_shape(body, sd, &hull);
}

// Heights (above the fixed prop's base) of the bottoms of loose props resting
// inside its footprint: the prop becomes shelves at those heights, so what
// stands inside is not pushed out by one solid box.
static int32_t shelf_heights(const heist_run_t* run, int32_t k, float hy, float out[HEIST_MAX_SHELVES]) {
    const level_def_t* lv = run->level;
    const level_placement_t* pl = &lv->placements[k];
    const prop_def_t* pd = level_prop_def(run->props[k].prop);
    phys_quat_t q = heist_placement_rotation(pl);
    // The placement's y is the middle of the collider, so the base lies half a height below it.
    float base = pl->y - hy, height = 2 * hy;
    float kept[32];
    int32_t n = 0;
    for (int32_t j = 0; j < run->prop_count; j++) {
        if (j == k) continue;
        const heist_prop_slot_t* o = &run->props[j];
        const level_placement_t* op = &lv->placements[j];
        if (o->state != HEIST_PROP_PRESENT || !op->has_body || o->prop >= LEVEL_PROP_COUNT) continue;
        const prop_def_t* od = level_prop_def(o->prop);
        if (op->mode == LEVEL_PLACE_FIXED || (od->flags & PROP_FLAG_FIXED)) continue;
        // The neighbour's offset is turned into this prop's own axes, so a rotated cupboard is
        // tested against its true footprint.
        phys_vec3_t local = quat_unrotate(q, phys_vec3_t{op->x - pl->x, 0, op->z - pl->z});
        if (std::fabs(local.x) > pd->collider_x * 0.5f || std::fabs(local.z) > pd->collider_z * 0.5f) continue;
        // Bottom of the neighbour above the base: centred at 1.2 with a collider 0.4 high over a
        // base at 0, it rests at 1.0.
        float h = op->y - od->collider_y * 0.5f - base;
        // Bottoms within 0.04 of the base or 0.02 of the top, or outside the prop, make no shelf.
        if (h < 0.04f || h > height - 0.02f) continue;
        bool merged = false;
        for (int32_t i = 0; i < n && !merged; i++) {
            // Bottoms closer than 0.03 share one shelf at the lower height, so 0.50 and 0.52 give
            // 0.50 and the lower prop does not start inside the board.
            if (std::fabs(kept[i] - h) < 0.03f) {
                kept[i] = std::min(kept[i], h);
                merged = true;
            }
        }
        if (!merged && n < 32) kept[n++] = h;
    }
    // The caller builds boards upward from the lowest height and compares neighbours, so the list
    // must be sorted. If there are more than six, the lowest six are kept.
    std::sort(kept, kept + n);
    n = std::min(n, (int32_t)HEIST_MAX_SHELVES);
    std::copy(kept, kept + n, out);
    return n;
}

// Picks one of four collider layouts. The detector frame and kind 3 are tested before the fixed
// flag, so a fixed prop of either sort keeps its opening or hollow inside instead of becoming a
// solid box.
static void build_prop_body(heist_run_t* run, int32_t k) {
    const level_placement_t* pl = &run->level->placements[k];
    heist_prop_slot_t* s = &run->props[k];
    const prop_def_t* pd = level_prop_def(s->prop);
    uint64_t user = (uint64_t)HEIST_BODY_PROP << 16 | (uint32_t)k;
    float hx = pd->collider_x * 0.5f, hy = pd->collider_y * 0.5f, hz = pd->collider_z * 0.5f;
    phys_shape_def_t sd = phys_default_shape_def();
    sd.user_data = user;
    sd.filter = phys_filter_t{HEIST_CAT_FIXED_PROP, PHYS_FILTER_ALL};
    sd.enable_contact_events = 0;
    sd.friction = 0.6f;
    if ((int32_t)s->prop == metal_detector_prop()) {
        phys_body_id_t b = static_prop_body(run, k, pl);
        // Two posts leave a 0.78 m walk-through gap under the top beam.
        float a = (hx - 0.39f) * 0.5f;
        // With hx at 0.5, a is 0.055 and the post centres lie at 0.445 to each side, so the inner
        // faces stand at 0.39.
        add_box(b, &sd, a, hy, hz, -(hx - a), 0, 0);
        add_box(b, &sd, a, hy, hz, hx - a, 0, 0);
        // The beam ends level with the top of the collider: with hy at 1.15 it runs from 0.95 to
        // 1.15 above the centre. The minimum of 0.005 keeps it from losing its thickness on a
        // lower frame.
        add_box(b, &sd, 0.39f, std::max(hy - 1.05f, 0.005f), hz, 0, 1.05f, 0);
        s->body = b;
        return;
    }
    if (pd->kind == 3) {
        phys_body_id_t b = static_prop_body(run, k, pl);
        // Five thin walls and no bottom: what stands inside rests on the floor.
        const float t = 0.003f;
        sd.friction = 0.3f;
        // Each wall is moved inward by its half thickness, so the outer faces match the collider.
        add_box(b, &sd, t, hy, hz, -(hx - t), 0, 0);
        add_box(b, &sd, t, hy, hz, hx - t, 0, 0);
        add_box(b, &sd, hx, hy, t, 0, 0, -(hz - t));
        add_box(b, &sd, hx, hy, t, 0, 0, hz - t);
        add_box(b, &sd, hx, t, hz, 0, hy - t, 0);
        s->body = b;
        return;
    }
    if (pl->mode == LEVEL_PLACE_FIXED || (pd->flags & PROP_FLAG_FIXED)) {
        phys_body_id_t b = static_prop_body(run, k, pl);
        float heights[HEIST_MAX_SHELVES];
        int32_t n = shelf_heights(run, k, hy, heights);
        if (n == 0) {
            add_box(b, &sd, hx, hy, hz, 0, 0, 0);
        } else {
            // The lowest shelf is a solid block from the base up to heights[0]. The ones above are
            // separate boards, which leaves room for the props between them.
            add_box(b, &sd, hx, heights[0] * 0.5f, hz, 0, -hy + heights[0] * 0.5f, 0);
            for (int32_t i = 1; i < n; i++) {
                // The top of each board is the resting height and it is at most 0.03 thick:
                // heights of 0.40 and 0.80 give a board from 0.77 to 0.80. The max keeps it from
                // reaching below the shelf under it.
                float top = heights[i], bottom = std::max(heights[i - 1], top - 0.03f);
                add_box(b, &sd, hx, (top - bottom) * 0.5f, hz, 0, -hy + (top + bottom) * 0.5f, 0);
            }
        }
        s->body = b;
        return;
    }
    s->body = heist_create_box_body(run, PHYS_DYNAMIC, phys_vec3_t{pl->x, pl->y, pl->z}, phys_vec3_t{hx, hy, hz}, 0,
                                    HEIST_CAT_PROP, 383, user, pd->mass, 0.55f, 0.15f, true);
    // The helper above takes only a yaw, so the full rotation, which may include a tilt, is set
    // afterwards.
    phys_body_set_transform(s->body, phys_vec3_t{pl->x, pl->y, pl->z}, heist_placement_rotation(pl));
}

static void build_fixture_states(heist_run_t* run) {
    const level_def_t* lv = run->level;
    int32_t fixtures = std::min(lv->fixture_count, HEIST_MAX_FIXTURES);
    // States are laid down in layers and the last write wins: the level's initial state, then the
    // active options in order, then the gates, which therefore start closed whatever an option
    // says.
    for (int32_t f = 0; f < fixtures; f++) run->fixture_state[f] = lv->fixtures[f].initial_state;
    int32_t options = std::min(lv->option_count, HEIST_MAX_OPTIONS);
    for (int32_t o = 0; o < options; o++) {
        if (!run->option_active[o]) continue;
        const level_option_t* op = &lv->options[o];
        for (int32_t i = 0; i < op->fixture_state_count; i++) {
            int32_t k = op->first_fixture_state + i;
            // An option's list that runs past the shared table is cut off there.
            if (k >= lv->option_fixture_count) break;
            const level_option_fixture_t* of = &lv->option_fixtures[k];
            if (of->fixture < fixtures) run->fixture_state[of->fixture] = of->state;
        }
    }
    for (int32_t g = 0; g < lv->gate_count; g++) {
        uint16_t f = lv->gates[g].fixture;
        if (f < fixtures) run->fixture_state[f] = HEIST_FIXTURE_CLOSED;
    }
}

static void build_props(heist_run_t* run) {
    const level_def_t* lv = run->level;
    // Placements beyond HEIST_MAX_PROPS are dropped, and loops over props use this count, not the
    // level's.
    run->prop_count = std::min(lv->placement_count, HEIST_MAX_PROPS);
    for (int32_t k = 0; k < run->prop_count; k++) {
        const level_placement_t* pl = &lv->placements[k];
        heist_prop_slot_t* s = &run->props[k];
        s->placement = (uint16_t)k;
        s->mode = pl->mode;
        s->room = pl->room;
        // -1 means nobody carries it; the 0 left by the clearing would name the first NPC.
        s->npc = -1;
        // A row id beyond the catalogue keeps the slot but never shows it.
        bool valid = pl->prop < LEVEL_PROP_COUNT;
        s->prop = valid ? pl->prop : 0;
        s->hits_left = valid ? level_prop_def(pl->prop)->hits_to_open : 0;
        // Props of inactive options stay in the array as gone, so slot numbers keep matching
        // placement numbers.
        if (!valid || !heist_option_active(run, pl->option)) s->state = HEIST_PROP_GONE;
    }
    // Bodies after every slot is known: shelves look at their neighbours.
    for (int32_t k = 0; k < run->prop_count; k++)
        if (run->props[k].state == HEIST_PROP_PRESENT && lv->placements[k].has_body) build_prop_body(run, k);
    // Runs once the bodies exist, because it changes their type. Prizes in a standing case become
    // kinematic, so gravity does not move them until heist_release_props frees them. A prize that
    // fits several cases is marked by the first, yet breaking another one that matches also frees
    // it.
    for (int32_t c = 0; c < run->prop_count; c++) {
        if (run->props[c].state != HEIST_PROP_PRESENT || !run->props[c].body) continue;
        if (level_prop_def(run->props[c].prop)->kind != 3) continue;
        for (int32_t p = 0; p < run->prop_count; p++) {
            heist_prop_slot_t* s = &run->props[p];
            if (p == c || s->state != HEIST_PROP_PRESENT || s->mode != LEVEL_PLACE_PRIZE || !s->body) continue;
            if (s->held_in_case || !held_by_case(run, c, p)) continue;
            s->held_in_case = 1;
            phys_body_set_type(s->body, PHYS_KINEMATIC);
        }
    }
}

void heist_build_level(heist_run_t* run, const level_def_t* level, int32_t floor, upgrades_t* upgrades, int32_t seed,
                       int32_t banked_cards, bool first_run) {
    OV_CHECK(run && level && upgrades, "heist_build: null run, level or upgrades");
    // The old world must go before the clearing below wipes its handle. Since run->world is read
    // here, a run must be zeroed before its first build.
    if (run->world && phys_world_is_valid(run->world)) heist_destroy_world(run);
    memset(run, 0, sizeof *run);
    run->level = level;
    run->floor = floor;
    run->upgrades = upgrades_clamp(upgrades);
    run->seed = seed;
    run->cards_banked = std::clamp(banked_cards, 0, HEIST_BANKED_MAX);
    // The clearing leaves 0, which is a valid index, so fields that mean none are set to -1 here
    // and below.
    run->hack_gate = -1;

    // Seeded before the build steps that may draw from it. The layout choice takes the plain seed
    // instead of this state.
    run->rng = heist_run_seed_mix(seed, floor);
    heist_pick_layout(level, seed, first_run, run->option_active);

    camera_rig_state_init(&run->camera_rig);
    // However large the upgrade, the capacity stays at least one below the size of the bag array.
    run->bag_capacity = std::min(upgrades_bag_capacity(&run->upgrades), HEIST_BAG_SLOTS - 1);
    upgrades_stats(&run->meter, &run->upgrades);
    run->interaction_target = -1;
    run->held_index = -1;

    phys_world_def_t wd = phys_default_world_def();
    wd.gravity = phys_vec3_t{0, -12, 0};
    wd.restitution_threshold = 1.0f;
    run->world = phys_create_world(&wd);

    build_fixture_states(run);
    int32_t boxes = std::min(level->box_count, HEIST_MAX_BOXES);
    int32_t fixtures = std::min(level->fixture_count, HEIST_MAX_FIXTURES);
    for (int32_t b = 0; b < boxes; b++) {
        uint16_t f = level->boxes[b].fixture;
        // A box tied to a fixture gets a panel only if that fixture starts closed, which is why
        // the fixture states are built first. A box without a fixture gets one in each layout.
        bool present = f == LEVEL_NONE16 || (f < fixtures && run->fixture_state[f] == HEIST_FIXTURE_CLOSED);
        if (present) heist_door_create_panel(run, b);
    }
    build_props(run);
    props_fill_rooms(run);
    player_create_body(run);
    npc_spawn_all(run);

    // Pushed last, when the player's body exists, so the event carries the real start position.
    heist_push_at(run, HEIST_EV_RUN_STARTED, 0, floor, player_position(run), 0);
}

void heist_build(heist_run_t* run, int32_t floor, upgrades_t* upgrades, int32_t seed, int32_t banked_cards,
                 bool first_run) {
    // An unknown floor number falls back to floor 0, and the run then records 0 as its floor.
    if (floor < 0 || floor >= LEVEL_FLOOR_COUNT) floor = 0;
    heist_build_level(run, level_def(floor), floor, upgrades, seed, banked_cards, first_run);
}

// ---- HUD block ----------------------------------------------------------------------

void heist_update_hud_state(heist_run_t* run, int32_t wallet) {
    OV_CHECK(run, "heist_update_hud_state: run is null");
    heist_hud_t* h = &run->hud;
    h->heart_max = run->meter.heart_max;
    h->heart_capacity = run->meter.heart_capacity;
    h->heart_left = run->meter.heart_left;
    h->heart_low = run->meter.low;
    h->health = run->meter.health;
    h->health_max = run->meter.health_max;
    memcpy(h->bag_cards, run->bag, HEIST_HUD_BAG_SLOTS);
    h->bag_count = run->bag_count;
    h->bag_capacity = run->bag_capacity;
    h->bag_full_message_time = run->bag_full_message_time;
    // The preview is the plain loot value; the payout rule in heist_run_score is applied when the
    // run ends.
    h->score_preview = heist_loot_value(run);
    memcpy(h->cards_by_model, run->cards_by_model, sizeof h->cards_by_model);
    h->prizes_collected = run->prize_boxes + run->server_racks;
    h->wallet = wallet;
    h->prompt = run->interaction_hint;
    memcpy(h->prompt_position, run->interaction_marker, sizeof h->prompt_position);
    // Holding for 0.4 seconds shows 0.5, and from 0.8 seconds on it stays at 1.
    h->exit_progress = std::min(run->exit_hold_time / 0.8f, 1.0f);
    h->at_home = run->in_start_room;
    h->run_over = run->run_over;
    h->end_reason = run->end_reason;
    h->final_score = run->score;
    npc_hud_markers(run);
}

// ---- Replay hash --------------------------------------------------------------------

static uint64_t mix(uint64_t h, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // This is FNV-1a: the byte is mixed in before the multiplication, so the order of the bytes
    // matters as well as their values.
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

static uint64_t mix_body(uint64_t h, phys_body_id_t body) {
    // A missing body still adds one byte, so its absence leaves a mark in the hash.
    if (!phys_body_is_valid(body)) return mix(h, "-", 1);
    phys_vec3_t p = phys_body_position(body), v = phys_body_velocity(body);
    phys_quat_t q = phys_body_rotation(body);
    // The raw float bits are hashed, so the smallest difference shows, even 0 against -0.
    h = mix(h, &p, sizeof p);
    h = mix(h, &v, sizeof v);
    return mix(h, &q, sizeof q);
}

// Two runs can be compared only if both hash the same fields in the same order; adding or moving a
// line here changes the results.
uint64_t heist_world_hash(const heist_run_t* run) {
    OV_CHECK(run, "heist_world_hash: run is null");
    uint64_t h = 0xCBF29CE484222325ull;
    h = mix(h, &run->rng, sizeof run->rng);
    h = mix(h, &run->meter.heart_left, sizeof(float));
    h = mix(h, &run->meter.health, sizeof(float));
    h = mix(h, run->fixture_state, sizeof run->fixture_state);
    h = mix(h, &run->bag_count, sizeof run->bag_count);
    h = mix(h, run->bag, sizeof run->bag);
    h = mix(h, run->cards_by_model, sizeof run->cards_by_model);
    h = mix_body(h, run->player_body);
    for (int32_t k = 0; k < run->prop_count; k++) {
        h = mix(h, &run->props[k].state, 1);
        h = mix(h, &run->props[k].prop, 2);
        h = mix_body(h, run->props[k].body);
    }
    // Inactive cards and items are skipped, so ids left in unused slots do not matter.
    for (const heist_card_t& c : run->cards)
        if (c.active) h = mix_body(h, c.body);
    for (const heist_item_t& it : run->items)
        if (it.active) h = mix_body(h, it.body);
    for (int32_t n = 0; n < run->npc_count; n++) h = mix_body(h, run->npcs[n].body);
    return h;
}
