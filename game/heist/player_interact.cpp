// The heroine's interaction target: each step the one best thing in front of
// her that E would use, its prompt and marker; the E actions, the gate hack
// and the held E that leaves the floor.
#include <algorithm>
#include <cmath>

#include "engine/core/trap.h"
#include "game/heist/doors.h"
#include "game/heist/player_internal.h"
#include "game/heist/props.h"
#include "game/heist/run.h"

// A search picks one target and leaves it in the run's interaction fields, where the action code
// reads it. player_find_target tries the gate reader, the way out and cards in that order,
// stopping at the first that yields a target. Otherwise props, items, doors and guards compete
// through one shared scan_t, where the lowest score wins. player_interact_step then spends the
// target on a hack, a press or the held exit, and searches again after an action. The target
// number is an index whose table depends on interaction_kind, so the two must be read together.
#define SCAN_CONE 1.0471976f
#define SCAN_NEAR_REACH 1.65f
#define SCAN_FAR_REACH 2.4f
#define EXIT_HOLD_TIME 0.8f

// One condition is enough, and a mass of exactly 5.0 already counts. take_item uses only the mass
// test, so a row heavy here by flag or carry style can still be light as an item.
bool player_row_heavy(const prop_def_t* row) {
    return row->heavy || row->mass >= 5.0f || row->carry_style == 2 || row->carry_style == 4;
}

// Used by the scan and again by take_prop, so it accepts any index and answers false outside the
// slots. The body handle is tested before the physics calls that read it.
bool player_slot_liftable(const heist_run_t* run, int32_t k) {
    if (k < 0 || k >= run->prop_count) return false;
    const heist_prop_slot_t* s = &run->props[k];
    if (s->state != HEIST_PROP_PRESENT || s->mode == LEVEL_PLACE_FIXED || s->held_in_case || !s->body) return false;
    // A worker carrying it keeps placing it every step: it is not hers to take.
    if (s->npc >= 0) return false;
    if (!phys_body_is_valid(s->body) || phys_body_type(s->body) == PHYS_STATIC) return false;
    const prop_def_t* pd = level_prop_def(s->prop);
    // Rows of kind 3 are never lifted; player_refine_prompt gives those a hint of their own.
    return pd->kind != 3 && !(pd->player_flags & 1);
}

// The best candidate so far of one scan.
struct scan_t {
    heist_run_t* run;
    phys_vec3_t p;
    phys_vec3_t eye;  // sight lines start here
    // Taken from the camera yaw, not from the way her body faces. Forward on the floor is (sin,
    // -cos), so yaw 0 looks along -z.
    float sin_yaw, cos_yaw;
    // scan_score only reads this; the caller must lower it after accepting a candidate, or a worse
    // one could replace it.
    float best;
};

// Score of a candidate at q (lower is better), or a negative value when it is
// out of reach, too high or low, outside the cone or out of sight.
static float scan_score(const scan_t* sc, phys_vec3_t q, float reach, bool height_rule, phys_vec3_t sight) {
    // Distance is measured on the floor plane; height enters only through the separate rule below.
    float dx = q.x - sc->p.x, dz = q.z - sc->p.z, d = std::sqrt(dx * dx + dz * dz);
    if (d > reach) return -1;
    if (height_rule && std::fabs(q.y - sc->p.y) > 1.6f) return -1;
    float a = 0;
    // Within 5 cm the direction means little and the division could be by zero, so the angle stays
    // 0. The clamp keeps rounding from pushing the cosine past 1, where acos gives NaN.
    if (d > 0.05f) a = std::acos(std::clamp((dx * sc->sin_yaw - dz * sc->cos_yaw) / d, -1.0f, 1.0f));
    // The cone reaches 60 degrees to either side of the view.
    if (a > SCAN_CONE) return -1;
    // Turning away costs as much as distance: a thing 1.0 m dead ahead scores 1.0 and beats one
    // 0.6 m away at 30 degrees, which scores 1.2 * 0.52 + 0.6, about 1.23.
    float score = 1.2f * a + d;
    // A tie is refused, so the earlier candidate keeps its place. Written as a negation, the test
    // refuses NaN as well.
    if (!(score < sc->best)) return -1;
    // The sight query comes last, so it runs only for candidates that would otherwise win.
    if (!heist_sight_clear(sc->run, sc->eye, sight)) return -1;
    return score;
}

// Writes all the target fields together so that kind, index, hint and marker cannot come from
// different candidates. The index is narrowed to 16 bits.
static void set_target(heist_run_t* run, uint8_t kind, int32_t target, uint8_t hint, phys_vec3_t marker) {
    run->interaction_kind = kind;
    run->interaction_target = (int16_t)target;
    run->interaction_hint = hint;
    run->interaction_marker[0] = marker.x;
    run->interaction_marker[1] = marker.y;
    run->interaction_marker[2] = marker.z;
}

// Takes the first usable spot in level order, not the nearest, and asks for neither view cone nor
// line of sight. The index it stores is the one press_interact hands to npc_hide.
static bool find_hiding_spot(heist_run_t* run, phys_vec3_t p) {
    const level_def_t* lv = run->level;
    for (int32_t i = 0; i < lv->ai_point_count; i++) {
        const level_ai_point_t* ap = &lv->ai_points[i];
        // One index serves both the run's prop slots and the level's placements, so a spot goes
        // away with its furniture.
        if (ap->target >= run->prop_count || run->props[ap->target].state == HEIST_PROP_GONE) continue;
        if (ap->room_a != run->room) continue;
        // Spots past the counter array have no count and are treated as full.
        int32_t hidden = i < HEIST_MAX_HIDING_SPOTS ? run->hidden_per_spot[i] : 0x7FFFFFFF;
        // Here kind acts as the capacity: with kind 2, a spot holding one body is still offered
        // and one holding two is not.
        if (hidden >= (int64_t)ap->kind) continue;
        const level_placement_t* pl = &lv->placements[ap->target];
        // The dot product is positive only on the side the spot faces, so she cannot use it from
        // behind or from exactly alongside.
        if ((p.x - pl->x) * ap->facing_x + (p.z - pl->z) * ap->facing_z <= 0) continue;
        // Reach is measured from the spot's own point, while the side test above uses the
        // furniture's position.
        float dx = p.x - ap->x, dz = p.z - ap->z;
        if (dx * dx + dz * dz > 1.2f * 1.2f) continue;
        float top = pl->prop < LEVEL_PROP_COUNT ? level_prop_def(pl->prop)->size_y * 0.5f : 0;
        set_target(run, INTERACT_HIDE_BODY, i, HINT_HIDE, phys_vec3_t{pl->x, pl->y + top + 0.4f, pl->z});
        return true;
    }
    return false;
}

static bool find_gate_reader(heist_run_t* run, scan_t* sc) {
    const level_def_t* lv = run->level;
    bool found = false;
    for (int32_t g = 0; g < lv->gate_count; g++) {
        const level_gate_t* gt = &lv->gates[g];
        // The fixture index is used on both the run's state array and the level's list, so it must
        // fit both before the state is read.
        if (gt->fixture >= HEIST_MAX_FIXTURES || gt->fixture >= lv->fixture_count) continue;
        // Only a closed gate qualifies, which is what removes a gate from the search once its hack
        // has opened it.
        if (run->fixture_state[gt->fixture] != HEIST_FIXTURE_CLOSED || gt->reader_placement >= run->prop_count) continue;
        const level_placement_t* pl = &lv->placements[gt->reader_placement];
        phys_vec3_t q = {pl->x, 1.1f, pl->z};
        float score = scan_score(sc, q, SCAN_NEAR_REACH, true, q);
        if (score < 0) continue;
        sc->best = score;
        found = true;
        set_target(run, INTERACT_HACK_GATE, g, HINT_NONE, phys_vec3_t{pl->x, 1.34f, pl->z});
    }
    return found;
}

// Leaving is offered only with empty hands, an empty bag and no active deposit, within 1.2 m of
// the bag point in the start room. View direction and sight play no part.
static bool find_way_out(heist_run_t* run, phys_vec3_t p) {
    const level_def_t* lv = run->level;
    if (!run->in_start_room || run->held_kind != HELD_NONE || run->bag_count >= 1) return false;
    for (const heist_deposit_t& d : run->deposits)
        if (d.active) return false;
    float dx = p.x - lv->bag_x, dz = p.z - lv->bag_z;
    if (dx * dx + dz * dz > 1.2f * 1.2f) return false;
    set_target(run, INTERACT_LEAVE, 0, HINT_LEAVE, phys_vec3_t{lv->bag_x, 1.75f, lv->bag_z});
    return true;
}

static bool find_card(heist_run_t* run, scan_t* sc) {
    bool found = false;
    for (int32_t i = 0; i < HEIST_MAX_CARDS; i++) {
        const heist_card_t* c = &run->cards[i];
        if (!c->active || !phys_body_is_valid(c->body)) continue;
        phys_vec3_t q = phys_body_position(c->body);
        // A limit on world height, on top of the height difference that scan_score allows.
        if (q.y > 1.6f) continue;
        float score = scan_score(sc, q, SCAN_NEAR_REACH, true, q);
        if (score < 0) continue;
        sc->best = score;
        found = true;
        set_target(run, INTERACT_BAG_CARD, i, HINT_NONE, q);
    }
    return found;
}

static void scan_props(heist_run_t* run, scan_t* sc) {
    for (int32_t k = 0; k < run->prop_count; k++) {
        // Opening is asked first, so a container that could also be lifted is offered for opening,
        // and one that cannot be lifted is still found.
        bool open = props_can_open(run, k);
        if (!open && !player_slot_liftable(run, k)) continue;
        const heist_prop_slot_t* s = &run->props[k];
        const prop_def_t* pd = level_prop_def(s->prop);
        phys_vec3_t q = phys_body_position(s->body);
        float score = scan_score(sc, q, SCAN_FAR_REACH, true, q);
        if (score < 0) continue;
        sc->best = score;
        // Half the row's height plus 0.3 m: with size_y 0.4 the marker sits 0.5 m above the body's
        // position.
        phys_vec3_t marker = {q.x, q.y + pd->size_y * 0.5f + 0.3f, q.z};
        if (open)
            set_target(run, INTERACT_OPEN_CONTAINER, k, HINT_NONE, marker);
        else
            set_target(run, INTERACT_TAKE_PROP, k, player_row_heavy(pd) ? HINT_CARRY : HINT_TAKE, marker);
    }
}

static void scan_items(heist_run_t* run, scan_t* sc) {
    for (int32_t i = 0; i < HEIST_MAX_ITEMS; i++) {
        const heist_item_t* it = &run->items[i];
        // The prop range test here is what makes the row lookup below valid.
        if (!it->active || !it->big || !phys_body_is_valid(it->body) || it->prop >= LEVEL_PROP_COUNT) continue;
        phys_vec3_t q = phys_body_position(it->body);
        float score = scan_score(sc, q, SCAN_FAR_REACH, true, q);
        if (score < 0) continue;
        sc->best = score;
        const prop_def_t* pd = level_prop_def(it->prop);
        set_target(run, INTERACT_TAKE_ITEM, i, HINT_TAKE, phys_vec3_t{q.x, q.y + pd->size_y * 0.5f + 0.3f, q.z});
    }
}

static void scan_doors(heist_run_t* run, scan_t* sc) {
    const level_def_t* lv = run->level;
    int32_t n = std::min(lv->fixture_count, HEIST_MAX_FIXTURES);
    for (int32_t f = 0; f < n; f++) {
        const level_fixture_t* fx = &lv->fixtures[f];
        // Directional doors cannot be toggled by her; player_refine_prompt explains them instead.
        if (fx->type != LEVEL_FIXTURE_DOOR || (fx->flags & LEVEL_FIXTURE_DIRECTIONAL)) continue;
        if (run->fixture_state[f] >= HEIST_FIXTURE_BROKEN) continue;
        // A door is a candidate only from one of the two rooms it joins, however near it is.
        if (run->room != fx->room_a && run->room != fx->room_b) continue;
        // The point just off the doorway on her side.
        float o = lv->wall_thickness * 0.5f + 0.07f;
        // The normal points from room_a to room_b, so the offset is reversed in room_a. With a
        // wall 0.2 m thick the point lies 0.17 m from the wall's middle, clear of the wall that
        // would block the sight line.
        if (run->room == fx->room_a) o = -o;
        phys_vec3_t q = {(fx->x0 + fx->x1) * 0.5f + fx->normal_x * o, sc->p.y, (fx->z0 + fx->z1) * 0.5f + fx->normal_z * o};
        // The point takes her own height, so the height rule is off, and the sight line runs level
        // at eye height.
        float score = scan_score(sc, q, SCAN_NEAR_REACH, false, phys_vec3_t{q.x, sc->p.y + 0.25f, q.z});
        if (score < 0) continue;
        sc->best = score;
        set_target(run, INTERACT_DOOR, f, HINT_NONE, phys_vec3_t{q.x, 1.55f, q.z});
    }
}

static void scan_guards(heist_run_t* run, scan_t* sc) {
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        // The same conditions npc_grab tests, so a guard offered here is one it would accept.
        if (b->state != 2 || b->kind == 0 || !phys_body_is_valid(b->body)) continue;
        phys_vec3_t q = phys_body_position(b->body);
        float score = scan_score(sc, q, SCAN_FAR_REACH, true, q);
        if (score < 0) continue;
        sc->best = score;
        set_target(run, INTERACT_GRAB_GUARD, n, HINT_CARRY, phys_vec3_t{q.x, q.y + 0.7f, q.z});
    }
}

// Starts from no target, so nothing from the previous step survives a search that finds nothing.
// While she holds something, the only possible target is a hiding spot, and only for an NPC.
void player_find_target(heist_run_t* run) {
    OV_CHECK(run && run->level, "player_find_target: bad run");
    phys_vec3_t p = player_position(run);
    set_target(run, INTERACT_NONE, -1, HINT_NONE, p);
    if (run->held_kind == HELD_NPC && find_hiding_spot(run, p)) return;
    if (run->held_kind != HELD_NONE) {
        set_target(run, INTERACT_NONE, -1, HINT_HOLDING, phys_vec3_t{p.x, p.y + 1.3f, p.z});
        return;
    }
    // The huge starting score lets the first valid candidate through.
    scan_t sc = {run, p, phys_vec3_t{p.x, p.y + 0.25f, p.z}, std::sin(run->camera_yaw), std::cos(run->camera_yaw), 1e9f};
    if (find_gate_reader(run, &sc)) return;
    if (find_way_out(run, p)) return;
    if (find_card(run, &sc)) return;
    // These four scans share the best score, so a later one replaces the target only by beating
    // it; their order settles ties alone.
    scan_props(run, &sc);
    scan_items(run, &sc);
    scan_doors(run, &sc);
    scan_guards(run, &sc);
}

static void take_prop(heist_run_t* run, int32_t k) {
    // Tested again because the target was chosen by an earlier search and the slot may have
    // changed since.
    if (!player_slot_liftable(run, k)) return;
    heist_prop_slot_t* s = &run->props[k];
    const prop_def_t* pd = level_prop_def(s->prop);
    bool heavy = player_row_heavy(pd);
    // A refused fit returns before anything is changed, leaving the prop where it was.
    if (!player_fit_carry(run, pd, s->body, heavy)) return;
    s->state = HEIST_PROP_HELD;
    s->flight_time = 0;
    // Kinematic, so gravity and pushes no longer move it while she carries it.
    phys_body_set_type(s->body, PHYS_KINEMATIC);
    heist_set_body_filter(s->body, HEIST_CAT_CARRIED, 0);
    run->held_kind = HELD_PROP;
    run->held_index = (int16_t)k;
    run->held_heavy = heavy;
    player_capture_held_pose(run);
    phys_vec3_t at = phys_body_position(s->body);
    heist_push_at(run, HEIST_EV_PICK_UP, pd->material, s->prop, at, 0);
    // The flag stays set, so dropping the prize and lifting it again raises no second alert.
    if (k == heist_prize_slot(run) && !run->prize_taken) {
        run->prize_taken = 1;
        heist_push_at(run, HEIST_EV_PRIZE_TAKEN, 0, k, at, 0);
        npc_alert_all(run);
    }
}

// Repeats the tests of scan_items before touching the body. The item has no held state of its own;
// the run's held fields alone record that she has it.
static void take_item(heist_run_t* run, int32_t i) {
    if (i < 0 || i >= HEIST_MAX_ITEMS) return;
    heist_item_t* it = &run->items[i];
    if (!it->active || !it->big || !phys_body_is_valid(it->body) || it->prop >= LEVEL_PROP_COUNT) return;
    const prop_def_t* pd = level_prop_def(it->prop);
    bool heavy = pd->mass >= 5.0f;
    if (!player_fit_carry(run, pd, it->body, heavy)) return;
    it->flight_time = 0;
    phys_body_set_type(it->body, PHYS_KINEMATIC);
    heist_set_body_filter(it->body, HEIST_CAT_CARRIED, 0);
    run->held_kind = HELD_ITEM;
    run->held_index = (int16_t)i;
    run->held_heavy = heavy;
    player_capture_held_pose(run);
    heist_push_at(run, HEIST_EV_PICK_UP, it->material, it->prop, phys_body_position(it->body), 0);
}

// The range test must come first, because npc_grab traps on a bad index. A guard is always a heavy
// load.
static void grab_guard(heist_run_t* run, int32_t n) {
    if (n < 0 || n >= run->npc_count || !npc_grab(run, n)) return;
    run->held_kind = HELD_NPC;
    run->held_index = (int16_t)n;
    run->held_heavy = 1;
    heist_push_at(run, HEIST_EV_PICK_UP, HEIST_SUB_BODY, n, npc_body_position(run, n), 0);
}

static void press_interact(heist_run_t* run) {
    uint8_t kind = run->interaction_kind;
    int32_t target = run->interaction_target;
    // These two work by holding E, so a press alone does nothing, not even a new search.
    if (kind == INTERACT_HACK_GATE || kind == INTERACT_LEAVE) return;
    if (run->held_kind != HELD_NONE) {
        if (kind == INTERACT_HIDE_BODY && run->held_kind == HELD_NPC) {
            // The index is saved before the hands are cleared, since npc_hide still needs it.
            int32_t n = run->held_index;
            run->held_kind = HELD_NONE;
            run->held_index = -1;
            run->held_heavy = 0;
            npc_hide(run, n, target);
        } else {
            // Pushed before the drop, which resets held_kind.
            heist_push_at(run, HEIST_EV_DROP, 0, run->held_kind, player_held_target(run), 0);
            // A gentle toss along her body's facing, not the camera's: facing 0 gives 0.8 along
            // -z.
            float f = run->facing;
            player_drop_held(run, phys_vec3_t{0.8f * std::sin(f), 0, -0.8f * std::cos(f)});
        }
    } else {
        switch (kind) {
        case INTERACT_TAKE_PROP:
            take_prop(run, target);
            break;
        case INTERACT_GRAB_GUARD:
            grab_guard(run, target);
            break;
        case INTERACT_BAG_CARD:
            props_bag_card(run, target);
            break;
        case INTERACT_OPEN_CONTAINER:
            props_open_container(run, target);
            break;
        case INTERACT_DOOR:
            heist_door_toggle(run, target);
            break;
        case INTERACT_TAKE_ITEM:
            take_item(run, target);
            break;
        default:
            break;
        }
    }
    // The old target may now be held, hidden or open, and the exit check that follows in the same
    // step reads the new one.
    player_find_target(run);
}

// The held E on a gate reader, standing still with nothing else pressed.
static void hack_step(heist_run_t* run, const player_intent_t* in, float dt) {
    bool on_gate = run->interaction_kind == INTERACT_HACK_GATE;
    int32_t gate = run->interaction_target;
    float t = on_gate ? heist_gate_hack_time(run, gate) : 0;
    bool counts = on_gate && t > 0 && in->interact_held && !in->jump && !in->punch && in->move_forward == 0 &&
                  in->move_right == 0 && run->action_state == ACTION_IDLE;
    // Any break, even for one step, loses all progress; a hack cannot be paused.
    if (!counts) {
        run->hack_gate = -1;
        run->hack_time = 0;
        return;
    }
    // Moving straight from one reader to another starts over, with this step's dt as the first
    // share.
    run->hack_time = run->hack_gate == gate ? run->hack_time + dt : dt;
    run->hack_gate = gate;
    // The small slack absorbs rounding in the summed steps, which could otherwise cost one step
    // more.
    if (run->hack_time + 0.0001f < t) return;
    const level_gate_t* g = &run->level->gates[gate];
    heist_door_set_state(run, g->fixture, HEIST_FIXTURE_OPEN);
    // Sent before the new search, which overwrites the marker used as its position.
    heist_push_event(run, HEIST_EV_GATE_UNLOCKED, 0, (int16_t)gate, run->interaction_marker, (float)g->security_level);
    run->hack_gate = -1;
    run->hack_time = 0;
    player_find_target(run);
}

// The hack runs first, so a press in the step that opens a gate already acts on the next target. A
// stun drops both held timers and ignores the press.
void player_interact_step(heist_run_t* run, const player_intent_t* in, float dt) {
    if (run->stun_timer > 0) {
        run->hack_gate = -1;
        run->hack_time = 0;
        run->exit_hold_time = 0;
        return;
    }
    hack_step(run, in, dt);
    if (in->interact) press_interact(run);
    if (in->interact_held && run->interaction_kind == INTERACT_LEAVE) {
        run->exit_hold_time += dt;
        if (run->exit_hold_time + 0.0001f >= EXIT_HOLD_TIME) heist_end_run(run, HEIST_END_LEFT);
    } else {
        // Releasing E or losing the exit target restarts the full 0.8 s.
        run->exit_hold_time = 0;
    }
}

void player_refine_prompt(heist_run_t* run) {
    const level_def_t* lv = run->level;
    // A recent refusal overrides the take or carry hint, but only while she still targets
    // something to pick up.
    if (run->pickup_refusal_timer > 0 &&
        (run->interaction_kind == INTERACT_TAKE_PROP || run->interaction_kind == INTERACT_TAKE_ITEM))
        run->interaction_hint = HINT_REFUSED;
    // Below here only an empty hint is filled in. The target stays as it is, so E still does what
    // the search chose.
    if (run->interaction_hint != HINT_NONE) return;
    phys_vec3_t p = player_position(run);
    int32_t n = std::min(lv->fixture_count, HEIST_MAX_FIXTURES);
    for (int32_t f = 0; f < n; f++) {
        const level_fixture_t* fx = &lv->fixtures[f];
        if (fx->type != LEVEL_FIXTURE_DOOR || !(fx->flags & LEVEL_FIXTURE_DIRECTIONAL)) continue;
        // The hint shows only from the room_b side of a closed one-way door.
        if (run->fixture_state[f] != HEIST_FIXTURE_CLOSED || fx->room_b != run->room) continue;
        float dx = (fx->x0 + fx->x1) * 0.5f - p.x, dz = (fx->z0 + fx->z1) * 0.5f - p.z;
        if (dx * dx + dz * dz > 1.8f * 1.8f) continue;
        run->interaction_hint = HINT_ONE_WAY_DOOR;
        return;
    }
    // Reached only when no such door is near, so the door hint wins. The first case within 2.5 m
    // is enough, as the hint names none in particular.
    for (int32_t k = 0; k < run->prop_count; k++) {
        const heist_prop_slot_t* s = &run->props[k];
        if (s->state != HEIST_PROP_PRESENT || !phys_body_is_valid(s->body) || level_prop_def(s->prop)->kind != 3)
            continue;
        phys_vec3_t q = phys_body_position(s->body);
        float dx = q.x - p.x, dz = q.z - p.z;
        if (dx * dx + dz * dz > 2.5f * 2.5f) continue;
        run->interaction_hint = HINT_DISPLAY_CASE;
        return;
    }
}
