// The frame update of a heist run: fixed 1/60 s steps of the heroine, the
// NPCs, the physics world and the props, impacts from the contact events, the
// heart meter, and screen shake and hit-stop from the frame's events.
#include <algorithm>
#include <cmath>

#include "engine/core/trap.h"
#include "game/heist/doors.h"
#include "game/heist/props.h"
#include "game/heist/run.h"

// Counted per fixed step, not per frame: heist_step can run six steps in a 0.1 s frame, each with
// a fresh count.
#define STEP_MAX_IMPACTS 8
#define STEP_MAX_BREAKS 32
#define STEP_MAX_KNOCKS 32
#define STEP_IMPACT_SPEED 2.0f
#define STEP_BREAK_SPEED 3.8f
// Mass given to a thrown body when it strikes another NPC.
#define STEP_BODY_MASS 75.0f

// Filled while the contacts are read and acted on only afterwards, so no prop is knocked and no
// fixture broken while the event list is still being walked. Only the three counts are zeroed
// before use; array entries at or past their count hold garbage. An entry in pushes belongs to the
// knock at the same position.
struct step_hits_t {
    int32_t impacts;
    int32_t fixtures[STEP_MAX_BREAKS];
    int32_t fixture_count;
    int32_t knocks[STEP_MAX_KNOCKS];
    phys_vec3_t pushes[STEP_MAX_KNOCKS];
    int32_t knock_count;
};

struct contact_side_t {
    uint32_t kind;
    uint32_t index;
};

// Undoes the packing of kind and index: user data 0x30005 gives kind 3 (a prop) and index 5. The
// index is not checked here, so each user must test it against its own array.
static contact_side_t side_of(uint64_t user) { return contact_side_t{(uint32_t)(user >> 16) & 0xFF, (uint32_t)(user & 0xFFFF)}; }

static bool prop_ok(const heist_run_t* run, uint32_t i) { return i < (uint32_t)run->prop_count; }

// Tells a thrown object from one that merely touches. Cards, panels, the player and static bodies
// fall to the default and never count as flying, which is why strike_npc has to name cards
// separately.
static bool in_flight(const heist_run_t* run, contact_side_t s) {
    switch (s.kind) {
    case HEIST_BODY_PROP:
        return prop_ok(run, s.index) && run->props[s.index].flight_time > 0;
    case HEIST_BODY_ITEM:
        return s.index < HEIST_MAX_ITEMS && run->items[s.index].active && run->items[s.index].flight_time > 0;
    case HEIST_BODY_NPC:
        return s.index < (uint32_t)run->npc_count && run->npcs[s.index].thrown > 0;
    default:
        return false;
    }
}

// Catalogue mass of what hit; 0 when it has none.
static float mass_of(const heist_run_t* run, contact_side_t s) {
    switch (s.kind) {
    case HEIST_BODY_PROP:
        return heist_prop_mass(run, (int32_t)s.index);
    case HEIST_BODY_ITEM:
        return s.index < HEIST_MAX_ITEMS && run->items[s.index].prop < LEVEL_PROP_COUNT
                   ? level_prop_def(run->items[s.index].prop)->mass
                   : 0;
    case HEIST_BODY_CARD: {
        // Cards take their mass from the live physics body, not from a prop row, so a card whose
        // body is no longer valid weighs 0.
        if (s.index >= HEIST_MAX_CARDS) return 0;
        phys_body_id_t b = run->cards[s.index].body;
        return phys_body_is_valid(b) ? phys_body_mass(b) : 0;
    }
    case HEIST_BODY_NPC:
        return STEP_BODY_MASS;
    default:
        return 0;
    }
}

static void strike_npc(heist_run_t* run, contact_side_t npc, contact_side_t other, float speed) {
    if (npc.index >= (uint32_t)run->npc_count) return;
    // A card counts as a hit even when it was not thrown; everything else must be in flight, so
    // walking into an NPC does nothing here. No minimum speed is applied: the speed is passed on
    // to npc_body_impact.
    bool hits = other.kind == HEIST_BODY_CARD || in_flight(run, other);
    if (!hits) return;
    npc_body_impact(run, (int32_t)npc.index, mass_of(run, other), speed, other.kind == HEIST_BODY_NPC);
}

static void collect_fixture(heist_run_t* run, step_hits_t* hits, contact_side_t panel, contact_side_t other,
                            float speed) {
    const level_def_t* lv = run->level;
    // A full list drops further panels for this step. The speed test comes first as well, so slow
    // contacts cost no lookups.
    if (hits->fixture_count >= STEP_MAX_BREAKS || speed < STEP_BREAK_SPEED) return;
    if (panel.index >= (uint32_t)std::min(lv->fixture_count, HEIST_MAX_FIXTURES)) return;
    const level_fixture_t* fx = &lv->fixtures[panel.index];
    bool breakable = (fx->flags & LEVEL_FIXTURE_BREAKABLE) && !(fx->flags & LEVEL_FIXTURE_UNBREAKABLE);
    if (run->fixture_state[panel.index] != HEIST_FIXTURE_CLOSED || !breakable || fx->type == LEVEL_FIXTURE_GATE) return;
    // A thrown NPC counts as heavy without a mass lookup. Anything else must weigh strictly more
    // than 2: a flying item of exactly 2.0 leaves the panel whole.
    bool heavy_enough = other.kind == HEIST_BODY_NPC || mass_of(run, other) > 2.0f;
    if (!in_flight(run, other) || !heavy_enough) return;
    // One panel can appear in several contacts of the same step; listing it once keeps it to a
    // single break.
    for (int32_t i = 0; i < hits->fixture_count; i++)
        if (hits->fixtures[i] == (int32_t)panel.index) return;
    hits->fixtures[hits->fixture_count++] = (int32_t)panel.index;
}

static void collect_prop(heist_run_t* run, step_hits_t* hits, contact_side_t prop, contact_side_t other,
                         phys_vec3_t normal, float speed) {
    if (!prop_ok(run, prop.index) || speed < STEP_BREAK_SPEED) return;
    const heist_prop_slot_t* s = &run->props[prop.index];
    if (s->state != HEIST_PROP_PRESENT) return;
    const prop_def_t* cur = level_prop_def(s->prop);
    if (cur->kind == 2) return;
    // The slot's current row may already be an open or broken variant, so the placement's own row
    // decides what the prop was built as. An id outside the catalogue falls back to the current
    // row.
    uint16_t row_id = run->level->placements[s->placement].prop;
    const prop_def_t* row = row_id < LEVEL_PROP_COUNT ? level_prop_def(row_id) : cur;
    bool container = row->flags & PROP_FLAG_CONTAINER;
    bool breakable;
    if (container) {
        // A container reacts only until it has been opened.
        breakable = s->mode == LEVEL_PLACE_CONTAINER && !s->opened;
    } else {
        // For other props, any one sign is enough: a kind of 3, a container or prize placement, or
        // a broken variant or drops on either the current or the original row.
        breakable = row->kind == 3 || s->mode == LEVEL_PLACE_CONTAINER || s->mode == LEVEL_PLACE_PRIZE ||
                    cur->broken_variant >= 0 || cur->drop_count > 0 || row->broken_variant >= 0 || row->drop_count > 0;
    }
    if (!breakable) return;
    bool other_flies = in_flight(run, other);
    bool self_flies = s->flight_time > 0;
    // Just launched and touching something at rest: the throw itself, not a hit.
    if (!other_flies && s->flight_time > 0 && s->flight_time < 0.1f) return;
    // A container reacts to any hit that is fast enough, even from something not in flight. Other
    // props need one of the two sides to be flying.
    bool take = (row->kind == 3 && other_flies) || container || self_flies || other_flies;
    if (!take || hits->knock_count >= STEP_MAX_KNOCKS) return;
    for (int32_t i = 0; i < hits->knock_count; i++)
        if (hits->knocks[i] == (int32_t)prop.index) return;
    hits->knocks[hits->knock_count] = (int32_t)prop.index;
    // The push is half a unit against the normal. As read_contacts flips the normal for the second
    // side, two props that meet are pushed in opposite directions: normal (0, 0, 1) gives one -0.5
    // and the other +0.5 along z.
    hits->pushes[hits->knock_count] = phys_vec3_t{-0.5f * normal.x, -0.5f * normal.y, -0.5f * normal.z};
    hits->knock_count++;
}

static void contact_pass(heist_run_t* run, step_hits_t* hits, contact_side_t subject, contact_side_t other,
                         phys_vec3_t normal, float speed) {
    switch (subject.kind) {
    case HEIST_BODY_NPC:
        strike_npc(run, subject, other, speed);
        break;
    case HEIST_BODY_PANEL:
        collect_fixture(run, hits, subject, other, speed);
        break;
    case HEIST_BODY_PROP:
        collect_prop(run, hits, subject, other, normal, speed);
        break;
    default:
        break;
    }
}

static void read_contacts(heist_run_t* run, step_hits_t* hits) {
    int32_t count = 0;
    const phys_contact_begin_t* events = phys_world_contact_events(run->world, &count);
    for (int32_t e = 0; e < count; e++) {
        const phys_contact_begin_t* ev = &events[e];
        // User data is read from both shapes below, so a contact whose shape no longer exists must
        // be skipped first.
        if (!phys_shape_is_valid(ev->shape_a) || !phys_shape_is_valid(ev->shape_b)) continue;
        uint64_t ua = phys_shape_user_data(ev->shape_a), ub = phys_shape_user_data(ev->shape_b);
        float speed = ev->approach_speed;
        // The cap limits only the impact events. Contacts after the eighth still reach
        // contact_pass and can still break things. The bar is also lower than for breaking: an
        // approach at 3.0 is reported as an impact but breaks nothing.
        if (hits->impacts < STEP_MAX_IMPACTS && speed >= STEP_IMPACT_SPEED) {
            uint8_t kind = 0;
            uint8_t material = heist_impact_material(run, ua, ub, &kind);
            float pos[3] = {ev->point.x, ev->point.y, ev->point.z};
            heist_push_event(run, HEIST_EV_IMPACT, material, kind, pos, speed);
            hits->impacts++;
        }
        contact_side_t a = side_of(ua), b = side_of(ub);
        phys_vec3_t n = ev->normal, m = {-n.x, -n.y, -n.z};
        // A pair can come in either order, so each side takes a turn as the subject. When two
        // props collide, both may be knocked.
        contact_pass(run, hits, a, b, n, speed);
        contact_pass(run, hits, b, a, m, speed);
    }
}

static void break_fixtures(heist_run_t* run, const step_hits_t* hits) {
    const level_def_t* lv = run->level;
    for (int32_t i = 0; i < hits->fixture_count; i++) {
        int32_t f = hits->fixtures[i];
        // The state is tested again because the knocks have run since this panel was collected.
        if (run->fixture_state[f] != HEIST_FIXTURE_CLOSED) continue;
        heist_door_set_state(run, f, HEIST_FIXTURE_BROKEN);
        const level_fixture_t* fx = &lv->fixtures[f];
        bool door = fx->type == LEVEL_FIXTURE_DOOR || fx->type == LEVEL_FIXTURE_START_DOOR;
        // The event sits at the middle of the fixture's floor span, raised to 1.2: x0 = 2 and x1 =
        // 4 give x = 3.
        float pos[3] = {(fx->x0 + fx->x1) * 0.5f, 1.2f, (fx->z0 + fx->z1) * 0.5f};
        heist_push_event(run, HEIST_EV_FIXTURE_BROKEN, door ? HEIST_SUB_DOOR : HEIST_SUB_GLASS, (int16_t)f, pos, 8);
        props_fixture_debris(run, f);
    }
}

static void run_meter(heist_run_t* run) {
    uint32_t flags = heist_meter_step(&run->meter, run->in_start_room != 0, HEIST_STEP);
    // Copied after the meter has stepped, so it follows the refill flag within the same step.
    run->lover_cheer = run->meter.refilling;
    phys_vec3_t p = player_position(run);
    const float pos[3] = {p.x, p.y, p.z};
    if (flags & HEIST_METER_REFILL_STARTED)
        heist_push_event(run, HEIST_EV_REFILL_STARTED, 0, 0, pos, run->meter.heart_left);
    if (flags & HEIST_METER_REFILL_DONE) heist_push_event(run, HEIST_EV_REFILL_DONE, 0, 0, pos, run->meter.heart_max);
    if (flags & HEIST_METER_LOW) heist_push_event(run, HEIST_EV_HEART_LOW, 0, 0, pos, run->meter.heart_left);
    if (flags & HEIST_METER_EMPTY) {
        // Pushed before the run is ended, so this event comes ahead of whatever heist_end_run
        // adds.
        heist_push_event(run, HEIST_EV_HEART_EMPTY, 0, 0, pos, 0);
        heist_end_run(run, HEIST_END_HEART);
    }
}

// Advances everything by one step in a fixed order: player, NPCs, physics, contact results, late
// NPC work, props, meter. Contacts must be read after the physics step that produces them and
// before the later passes that rely on their results.
static void fixed_step(heist_run_t* run, const player_intent_t* frame_intent) {
    player_intent_t intent = *frame_intent;
    intent.interact = run->latch_interact;
    intent.punch = run->latch_punch;
    intent.jump = run->latch_jump;
    // Cleared once copied, so a press acts in one step only, even when the frame runs six. The
    // other intent fields are applied again in every step.
    run->latch_interact = run->latch_punch = run->latch_jump = 0;
    run->run_time += HEIST_STEP;

    player_step(run, &intent, HEIST_STEP);
    // Compares with the previous step, so prizes are returned once on entering the start room and
    // not on every step spent there. The old value may be updated only after this test.
    if (run->in_start_room && !run->prev_in_start_room) props_return_prizes(run);
    run->prev_in_start_room = run->in_start_room;
    npc_step(run, HEIST_STEP);

    phys_world_step(run->world, HEIST_STEP, 4);
    step_hits_t hits;
    hits.impacts = hits.fixture_count = hits.knock_count = 0;
    read_contacts(run, &hits);
    for (int32_t i = 0; i < hits.knock_count; i++) props_knock(run, hits.knocks[i], hits.pushes[i]);
    break_fixtures(run, &hits);

    npc_late_step(run, HEIST_STEP);
    props_step(run, HEIST_STEP);
    // The player, NPCs or props may have ended the run earlier in this step; the meter then stands
    // still.
    if (!run->run_over) run_meter(run);
    if (run->run_over) {
        // Scored at the end of the step, so loot changes made after the run ended still count. The
        // end event may already be in the list, so its value is overwritten with the final score.
        run->score = heist_run_score(run);
        for (int32_t i = 0; i < run->event_count; i++)
            if (run->events[i].kind == HEIST_EV_RUN_ENDED) run->events[i].value = (float)run->score;
    }
}

static void shake_from_events(heist_run_t* run) {
    phys_vec3_t me = player_position(run);
    float best = 0;
    for (int32_t i = 0; i < run->event_count; i++) {
        const heist_event_t* e = &run->events[i];
        bool strong;
        float intensity;
        float dx = e->pos[0] - me.x, dy = e->pos[1] - me.y, dz = e->pos[2] - me.z;
        // Falls with the square of the distance and reaches zero at 5 units: 3 units away gives 1
        // - 9/25 = 0.64, 4 units gives 0.36.
        float falloff = std::max(0.0f, 1.0f - (dx * dx + dy * dy + dz * dz) / 25.0f);
        switch (e->kind) {
        case HEIST_EV_PROP_KNOCKED:
            strong = e->value >= 5;
            intensity = falloff;
            break;
        case HEIST_EV_NPC_DOWN:
        case HEIST_EV_FIXTURE_BROKEN:
            strong = true;
            intensity = falloff;
            break;
        case HEIST_EV_PLAYER_HIT:
            strong = true;
            intensity = 1;
            break;
        default:
            continue;
        }
        // Only strong events close by stop the action. A broken door 3 units away (0.64) freezes
        // it and adds 0.55 * 0.64 = 0.352 of shake; at 4 units it only shakes.
        if (strong && intensity >= 0.5f) run->freeze_timer = 0.065f;
        // The strongest event wins instead of the sum, so a shower of debris shakes no harder than
        // its biggest hit.
        best = std::max(best, (strong ? 0.55f : 0.25f) * intensity);
    }
    run->screen_shake = std::min(1.0f, run->screen_shake + best);
}

void heist_step(heist_run_t* run, const player_intent_t* intent, float dt) {
    OV_CHECK(run && intent, "heist_step: null run or intent");
    // Written as a negated comparison so that a NaN dt is turned away too, along with zero and
    // negative values.
    if (!(dt > 0) || run->run_over || !run->level) return;
    dt = std::min(dt, 0.1f);
    player_look(run, intent, dt);
    // Fades in real time, even during a freeze: a full shake of 1.0 is gone after 0.625 s.
    run->screen_shake = std::max(0.0f, run->screen_shake - 1.6f * dt);
    // Presses are collected before any early return. One made during a freeze, or in a frame too
    // short to run a step, waits for the next fixed step.
    run->latch_interact |= intent->interact;
    run->latch_punch |= intent->punch;
    run->latch_jump |= intent->jump;
    // Frozen time never reaches the accumulator, so the run resumes without catching up. At 60
    // frames per second, 0.065 s holds for four frames, while looking around still works.
    if (run->freeze_timer > 0) {
        run->freeze_timer -= dt;
        return;
    }
    run->step_accumulator += dt;
    // A little slack so that six frames of 1/60 s run six steps despite float sums.
    while (run->step_accumulator + 1e-6f >= HEIST_STEP) {
        // The run can end in any step; the rest of the frame's steps are then dropped.
        if (run->run_over) break;
        fixed_step(run, intent);
        run->step_accumulator -= HEIST_STEP;
    }
    // The slack can let a step start slightly short of its time and leave a tiny negative
    // remainder.
    run->step_accumulator = std::max(0.0f, run->step_accumulator);
    shake_from_events(run);
}
