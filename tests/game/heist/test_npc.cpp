#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/heist/doors.h"
#include "run_fixture.h"

namespace {

// One frame of the program: the frame end empties the world event queue before the next step.
void frame_step(heist_run_t* run, const player_intent_t* intent) {
    heist_events_clear(run);
    heist_step(run, intent, HEIST_STEP);
}

const float kPi = 3.14159265f;

int32_t count_kind(const heist_run_t* run, uint8_t kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < run->event_count; i++) n += run->events[i].kind == kind;
    return n;
}

phys_filter_t body_filter(phys_body_id_t body) {
    phys_shape_id_t s[2];
    EXPECT_EQ(phys_body_shapes(body, s, 2), 1);
    return phys_shape_filter(s[0]);
}

void put_player(heist_run_t* run, float x, float z) {
    phys_body_set_transform(run->player_body, phys_vec3_t{x, 0.87f, z}, phys_quat_t{0, 0, 0, 1});
    phys_body_set_velocity(run->player_body, phys_vec3_t{0, 0, 0});
}

int32_t find_npc(const heist_run_t* run, uint8_t kind, float x, float z) {
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        if (b->kind == kind && std::fabs(b->spawn_pos[0] - x) < 0.01f && std::fabs(b->spawn_pos[1] - z) < 0.01f)
            return n;
    }
    return -1;
}

// The tiny two-room floor with NPC spawn points and overrides of its own.
struct SpawnRun : TinyRun {
    std::vector<level_spawn_t> spawns;
    std::vector<level_spawn_override_t> overrides;
    int32_t worker_row = level_prop_find("worker_a"), guard_row = level_prop_find("guard");
    void spawn(uint8_t kind, float x, float z, int16_t option = -1, uint8_t tier = 1) {
        level_spawn_t s = {};
        s.kind = kind;
        s.prop = (int16_t)(kind == 0 ? worker_row : guard_row);
        s.room = 1;
        s.group = kind == 0;
        s.option = option;
        s.x = x, s.z = z;
        s.yaw = 0.5f;
        s.tier = tier;
        spawns.push_back(s);
    }
    void finish_spawns() {
        lv.def.spawns = spawns.data();
        lv.def.spawn_count = (int32_t)spawns.size();
        lv.def.spawn_overrides = overrides.empty() ? nullptr : overrides.data();
        lv.def.spawn_override_count = (int32_t)overrides.size();
    }
    // Spawns again under the given active options (the old bodies stay behind, harmless).
    void respawn(std::initializer_list<int> active) {
        std::memset(run->option_active, 0, sizeof run->option_active);
        for (int o : active) run->option_active[o] = 1;
        npc_spawn_all(run.get());
    }
};

TEST(Npc, SpawnOptionsTiersAndOverrides) {
    SpawnRun t;
    t.spawn(1, 8, -2);            // always
    t.spawn(0, 9, -3, 0);         // option 0
    t.spawn(1, 10, -4, 1);        // option 1 (inactive below), overridden by option 0
    t.spawn(1, 11, -5, -1, 2);    // needs hacking 1
    t.spawn(0, 12, -2);           // moved twice: the later active override wins
    t.overrides.push_back({2, 0, 1, 7, -1, 0.1f, 0, 0});
    t.overrides.push_back({4, 0, 1, 7, -2, 0.2f, 0, 0});
    t.overrides.push_back({4, 2, 1, 7, -3, 0.3f, 0, 0});
    t.overrides.push_back({4, 3, 1, 7, -4, 0.4f, 0, 0});
    t.finish_spawns();
    t.build();
    t.respawn({0, 2});
    ASSERT_EQ(t->npc_count, 3);
    EXPECT_EQ(t->npcs[0].spawn, 0);
    EXPECT_EQ(t->npcs[1].spawn, 1);
    const npc_body_t* moved = &t->npcs[2];
    EXPECT_EQ(moved->spawn, 4);
    EXPECT_FLOAT_EQ(moved->spawn_pos[1], -3.0f);
    EXPECT_NEAR(moved->spawn_yaw, kPi - 0.3f, 1e-5f);
    EXPECT_NEAR(npc_heading_yaw(moved->yaw), 0.3f, 1e-5f);
    phys_vec3_t p = npc_body_position(t.get(), 2);
    EXPECT_NEAR(p.x, 7.0f, 1e-4f);
    npc_spawn_record_t r;
    npc_spawn_point(&r, t.get(), 4);
    EXPECT_EQ(r.option, 2);
    npc_spawn_point(&r, t.get(), 0);
    EXPECT_EQ(r.option, -1);

    upgrades_t up = {};
    up.hacking = 1;
    t.build(1234, up);
    t.respawn({0, 2});
    EXPECT_EQ(t->npc_count, 4);
    EXPECT_EQ(g_npc_ai.npc_count, 4);
}

TEST(Npc, CapsuleGrabDropAndHide) {
    HeistRun h(0);
    heist_run_t* run = h.get();
    ASSERT_GT(run->npc_count, 5);
    int32_t g = find_npc(run, 1, 13.5f, -21);
    int32_t w = find_npc(run, 0, 16.5f, -21.5f);
    ASSERT_GE(g, 0);
    ASSERT_GE(w, 0);
    phys_filter_t f = body_filter(run->npcs[g].body);
    EXPECT_EQ(f.category, HEIST_CAT_NPC);
    EXPECT_EQ(f.mask, 351u);
    EXPECT_GT(phys_body_mass(run->npcs[g].body), 50.0f);

    EXPECT_FALSE(npc_grab(run, g));  // standing
    npc_knock_over(run, w);
    EXPECT_FALSE(npc_grab(run, w));  // workers are never carried
    npc_knock_over(run, g);
    npc_step(run, HEIST_STEP);
    EXPECT_EQ(run->npcs[g].state, NPC_BODY_DOWN);
    EXPECT_EQ(run->npcs[g].lying, 1);
    EXPECT_FLOAT_EQ(body_filter(run->npcs[g].body).mask, 351u);
    ASSERT_TRUE(npc_grab(run, g));
    EXPECT_EQ(run->npcs[g].state, NPC_BODY_CARRIED);
    EXPECT_EQ(phys_body_type(run->npcs[g].body), PHYS_KINEMATIC);
    EXPECT_EQ(body_filter(run->npcs[g].body).category, HEIST_CAT_CARRIED);
    npc_step(run, HEIST_STEP);
    EXPECT_EQ(run->npcs[g].state, NPC_BODY_CARRIED);  // never laid down or stood up while carried
    npc_drop(run, g, phys_vec3_t{0, 0, 1});
    EXPECT_EQ(run->npcs[g].state, NPC_BODY_DOWN);
    EXPECT_EQ(phys_body_type(run->npcs[g].body), PHYS_DYNAMIC);
    EXPECT_EQ(body_filter(run->npcs[g].body).category, HEIST_CAT_NPC);

    // Hiding: the spot's prop shows its full twin, the body leaves the world.
    ASSERT_GT(run->level->ai_point_count, 0);
    int32_t k = run->level->ai_points[0].target;
    uint16_t before = run->props[k].prop;
    ASSERT_TRUE(npc_grab(run, g));
    npc_hide(run, g, 0);
    EXPECT_EQ(run->npcs[g].state, NPC_BODY_HIDDEN);
    EXPECT_EQ(run->npcs[g].hide_spot, 0);
    EXPECT_EQ(run->hidden_per_spot[0], 1);
    EXPECT_FALSE(phys_body_is_enabled(run->npcs[g].body));
    EXPECT_EQ(run->props[k].prop, level_prop_def(before)->occupied_variant);
    EXPECT_EQ(count_kind(run, HEIST_EV_NPC_HIDDEN), 1);
    heist_update_hud_state(run, 0);
    EXPECT_FLOAT_EQ(run->hud.npc_markers.markers[g].y, 2.0f);
    npc_step(run, HEIST_STEP);
    EXPECT_EQ(run->npcs[g].marker, 3);

    // A refused hide (a worker, or a spot out of range) drops the body where it is.
    npc_hide(run, w, 0);
    EXPECT_EQ(run->npcs[w].state, NPC_BODY_DOWN);
    EXPECT_EQ(run->hidden_per_spot[0], 1);
}

TEST(Npc, ImpactsAndTheirEvents) {
    struct {
        float mass, speed;
        uint8_t want_state;
        int staggered_events;
    } cases[] = {{2.0f, 5.0f, NPC_BODY_STAGGERED, 1}, {2.5f, 5.0f, NPC_BODY_DOWN, 0}, {0.5f, 1.0f, NPC_BODY_UP, 0}};
    for (auto& c : cases) {
        HeistRun h(0);
        int32_t g = find_npc(h.get(), 1, 13.5f, -21);
        npc_body_impact(h.get(), g, c.mass, c.speed, false);
        EXPECT_EQ(count_kind(h.get(), HEIST_EV_NPC_STAGGERED), c.staggered_events) << c.mass;
        npc_step(h.get(), HEIST_STEP);
        EXPECT_EQ(h->npcs[g].state, c.want_state) << c.mass;
    }
}

TEST(Npc, NoisesCappedAndNeverReadTwice) {
    HeistRun h(0);
    heist_run_t* run = h.get();
    heist_events_clear(run);
    float at[3] = {16, 1, -20};
    for (int i = 0; i < 40; i++) heist_push_event(run, HEIST_EV_IMPACT, 0, 0, at, 3);
    heist_push_event(run, HEIST_EV_CARD_BAGGED, 0, 0, at, 0);
    npc_tick_out_t* out = new npc_tick_out_t();
    npc_ai_tick(run, HEIST_STEP, out);
    EXPECT_EQ(run->ai_event_cursor, run->event_count);  // past all 41 and the AI's own
    int32_t alarms = count_kind(run, HEIST_EV_ALARM);
    EXPECT_GE(alarms, 1);  // the storage worker heard it
    npc_ai_tick(run, HEIST_STEP, out);
    EXPECT_EQ(count_kind(run, HEIST_EV_ALARM), alarms);
    heist_events_clear(run);
    EXPECT_EQ(run->ai_event_cursor, 0);
    run->ai_event_cursor = 90;  // beyond the queue: restarts
    npc_ai_tick(run, HEIST_STEP, out);
    EXPECT_LE(run->ai_event_cursor, run->event_count);
    delete out;

    // The line test: walls block both modes; in the open both are clear.
    EXPECT_EQ(npc_sight_callback(run, 14, -20, 14, -10, 0), 1);
    EXPECT_EQ(npc_sight_callback(run, 14, -20, 14, -10, 1), 1);
    EXPECT_EQ(npc_sight_callback(run, 14, -20, 18, -20, 0), 0);
}

// Floor 1, headless: the storage guard spots her, chases and strikes; three
// punches put it down; it is carried, escapes on its timer, is downed again
// and hidden; the storage worker raises the alarm and flees or cowers; a
// closed door reroutes the paths.
TEST(Npc, FloorOneScenario) {
    HeistRun h(0);
    heist_run_t* run = h.get();
    player_intent_t idle = {};
    int32_t g = find_npc(run, 1, 13.5f, -21);
    int32_t w = find_npc(run, 0, 16.5f, -21.5f);
    ASSERT_GE(g, 0);
    ASSERT_GE(w, 0);
    EXPECT_EQ(g_npc_ai.npc_count, run->npc_count);

    // Patrol: the guard walks its route while she is away.
    phys_vec3_t start = npc_body_position(run, g);
    heist_run_steps(run, idle, 120);
    phys_vec3_t later = npc_body_position(run, g);
    EXPECT_GT(std::hypot(later.x - start.x, later.z - start.z), 0.5f);
    EXPECT_EQ(run->npcs[g].alert, 0);

    // She appears in the storage room: spotted, chased and struck.
    put_player(run, 19.5f, -16.5f);
    bool spotted = false, chased = false;
    float health = run->meter.health;
    for (int i = 0; i < 600 && run->meter.health == health; i++) {
        frame_step(run, &idle);
        spotted |= count_kind(run, HEIST_EV_SPOTTED) > 0;
        chased |= run->npcs[g].alert == 2;
        put_player(run, 19.5f, -16.5f);
    }
    EXPECT_TRUE(spotted);
    EXPECT_TRUE(chased);
    EXPECT_LT(run->meter.health, health);

    // Three punches put it down.
    int32_t outcome = -1;
    for (int punch = 1; punch <= 3; punch++) {
        phys_vec3_t me = player_position(run), it = npc_body_position(run, g);
        phys_vec3_t facing = {it.x - me.x, 0, it.z - me.z};
        ASSERT_EQ(npc_punch(run, facing, 1.0f, &outcome), g) << punch;
        EXPECT_EQ(outcome, punch < 3 ? 1 : 3);
    }
    for (int i = 0; i < 10; i++) frame_step(run, &idle);  // past the hit-stop
    EXPECT_EQ(run->npcs[g].state, NPC_BODY_DOWN);
    EXPECT_EQ(run->npcs[g].lying, 1);
    EXPECT_NEAR(run->npcs[g].down_time, 20.0f, 0.3f);

    // The fall alarms the worker in the same room; it flees or cowers.
    for (int i = 0; i < 30; i++) frame_step(run, &idle);
    EXPECT_TRUE(run->npcs[w].alert == 8 || run->npcs[w].alert == 9 || run->npcs[w].alert == 10) << int(run->npcs[w].alert);

    // Carried: it wriggles free when its time runs out and leaves her hands.
    ASSERT_TRUE(npc_grab(run, g));
    run->held_kind = HELD_NPC;
    run->held_index = (int16_t)g;
    g_npc_ai.npcs[g].timer = 0.05f;
    int32_t getting_up = 0;
    for (int i = 0; i < 10; i++) {
        frame_step(run, &idle);
        getting_up += count_kind(run, HEIST_EV_NPC_GETTING_UP);
    }
    EXPECT_EQ(run->held_kind, HELD_NONE);
    EXPECT_EQ(getting_up, 1);
    EXPECT_EQ(phys_body_type(run->npcs[g].body), PHYS_DYNAMIC);
    for (int i = 0; i < 90; i++) frame_step(run, &idle);
    EXPECT_EQ(run->npcs[g].lying, 0);
    EXPECT_NE(run->npcs[g].state, NPC_BODY_DOWN);

    // Downed again and hidden for good.
    npc_knock_over(run, g);
    for (int i = 0; i < 10; i++) frame_step(run, &idle);
    ASSERT_TRUE(npc_grab(run, g));
    npc_hide(run, g, 1);
    for (int i = 0; i < 60 * 5; i++) frame_step(run, &idle);
    EXPECT_EQ(run->npcs[g].state, NPC_BODY_HIDDEN);
    EXPECT_EQ(g_npc_ai.npcs[g].state, NPC_HIDDEN);

    // A door closing reroutes: the lounge reaches the corridor the long way round.
    npc_nav_t* nav = npc_ai_nav(&g_npc_ai);
    nav_vec2_t lounge = {6, -9}, corridor = {6, -14.2f};
    int32_t lr = nav_room_at(nav, lounge, -1), cr = nav_room_at(nav, corridor, -1);
    float open = nav_path_cost(nav, lr, lounge, cr, corridor);
    int32_t door = -1;
    for (int32_t f = 0; f < run->level->fixture_count; f++)
        if (std::strcmp(run->level->fixtures[f].name, "lounge_door") == 0) door = f;
    ASSERT_GE(door, 0);
    uint32_t revision = nav->revision;
    heist_door_toggle(run, door);
    ASSERT_EQ(run->fixture_state[door], HEIST_FIXTURE_CLOSED);
    EXPECT_GT(nav->revision, revision);
    float closed = nav_path_cost(nav, lr, lounge, cr, corridor);
    EXPECT_LT(closed, NAV_FAR);
    EXPECT_GT(closed, open + 3.0f);
}

// A punch heard in floor 1's open-plan office: its workers are alarmed and take boxes.
void alarm_open_plan(heist_run_t* run) {
    heist_events_clear(run);
    float at[3] = {16, 1, -6};
    heist_push_event(run, HEIST_EV_PUNCH, 0, 0, at, 0);
}

// Alarmed workers grab the nearest small box (one each, once a run); a knock-down drops it.
TEST(Npc, AlarmedWorkersTakeAPropOnce) {
    HeistRun h(0);
    heist_run_t* run = h.get();
    alarm_open_plan(run);
    npc_step(run, HEIST_STEP);
    int32_t carriers = 0, carrier = -1;
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        if (b->carried_prop < 0) continue;
        carriers++;
        carrier = n;
        EXPECT_EQ(run->props[b->carried_prop].npc, n);
        EXPECT_EQ(phys_body_type(run->props[b->carried_prop].body), PHYS_KINEMATIC);
        for (int32_t m = 0; m < n; m++) EXPECT_NE(run->npcs[m].carried_prop, b->carried_prop);
    }
    ASSERT_GT(carriers, 0);
    for (int i = 0; i < 30; i++) npc_step(run, HEIST_STEP);
    EXPECT_EQ(run->npcs[carrier].alert, 10);  // fleeing with loot
    int32_t slot = run->npcs[carrier].carried_prop;
    phys_vec3_t body = npc_body_position(run, carrier), prop = phys_body_position(run->props[slot].body);
    EXPECT_NEAR(std::hypot(prop.x - body.x, prop.z - body.z), npc_carry_reach(run->props[slot].prop), 0.05f);
    npc_knock_over(run, carrier);
    npc_step(run, HEIST_STEP);
    EXPECT_EQ(run->npcs[carrier].carried_prop, -1);
    EXPECT_EQ(run->props[slot].npc, -1);
    EXPECT_EQ(phys_body_type(run->props[slot].body), PHYS_DYNAMIC);
}

// A worker's box rides clear of the worker: its footprint stays outside the 0.3 m capsule, for every
// box a worker may take (the reach grows with the box).
TEST(Npc, ACarriedBoxRidesClearOfItsCarrier) {
    HeistRun h(0);
    heist_run_t* run = h.get();
    alarm_open_plan(run);
    int32_t carriers = 0;
    for (int i = 0; i < 40; i++) npc_step(run, HEIST_STEP);
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        if (b->carried_prop < 0) continue;
        carriers++;
        const heist_prop_slot_t* s = &run->props[b->carried_prop];
        const prop_def_t* pd = level_prop_def(s->prop);
        phys_vec3_t body = npc_body_position(run, n), box = phys_body_position(s->body);
        // The box's footprint, turned with the carrier, measured from the carrier's axis.
        const float fx = std::sin(b->yaw), fz = -std::cos(b->yaw);
        const float ahead = (box.x - body.x) * fx + (box.z - body.z) * fz;
        const phys_quat_t q = phys_body_rotation(s->body);
        const float th = 2.0f * std::atan2(q.y, q.w);
        const float half = 0.5f * pd->collider_x * std::fabs(std::cos(th) * fx - std::sin(th) * fz) +
                           0.5f * pd->collider_z * std::fabs(std::sin(th) * fx + std::cos(th) * fz);
        EXPECT_GE(ahead - half, 0.3f) << pd->name;
        EXPECT_LE(ahead, NPC_CARRY_REACH + 1e-4f) << pd->name;
    }
    EXPECT_GT(carriers, 0);
    for (uint16_t row = 0; row < LEVEL_PROP_COUNT; row++) {
        const prop_def_t* pd = level_prop_def(row);
        if (pd->carry_style != 2 || pd->size_x > 0.65f || pd->size_y > 0.65f || pd->size_z > 0.65f) continue;
        EXPECT_LE(npc_carry_reach(row), NPC_CARRY_REACH + 1e-4f) << pd->name;
    }
}

// The guards' posts before the exit, while the heroine hides in the start room, are walkable: on the
// research floor the post before the closet door fell inside a lobby turnstile.
TEST(Npc, ExitPostsStandClearOfFurniture) {
    upgrades_t up = {};
    up.hacking = 2;  // every tier of guard
    for (int32_t floor = 0; floor < LEVEL_FLOOR_COUNT; floor++) {
        HeistRun h(floor, 1234, up);
        int32_t guards = 0;
        for (int32_t i = 0; i < g_npc_ai.npc_count; i++) {
            if (g_npc_ai.npcs[i].kind == 0) continue;
            guards++;
            nav_vec2_t t = npc_ai_exit_post(&g_npc_ai, i);
            int32_t rect = nav_room_at(&g_npc_ai.nav, t, -1);
            EXPECT_TRUE(nav_walkable(&g_npc_ai.nav, rect, t, 0.0f))
                << h->level->name << " guard " << i << " post " << t.x << ", " << t.z;
        }
        EXPECT_GT(guards, 0);
    }
}

TEST(Npc, SweepAgainstTheHeldBox) {
    npc_sweep_query_t q;
    q.held = phys_make_box_proxy(phys_vec3_t{0, 1, 0}, phys_vec3_t{0.5f, 0.5f, 0.5f}, phys_quat_t{0, 0, 0, 1});
    phys_vec3_t pts[2] = {{1.5f, 0.6f, 0}, {1.5f, 1.5f, 0}};
    q.npc = phys_make_proxy(pts, 2, 0.35f);
    EXPECT_NEAR(npc_sweep_test(&q, phys_vec3_t{-1, 0, 0}), 0.64f, 0.02f);  // stops 1 cm short
    EXPECT_FLOAT_EQ(npc_sweep_test(&q, phys_vec3_t{1, 0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(npc_sweep_test(&q, phys_vec3_t{0, 0, 0.3f}), 1.0f);
    phys_vec3_t touching[2] = {{0.85f, 0.6f, 0}, {0.85f, 1.5f, 0}};
    q.npc = phys_make_proxy(touching, 2, 0.35f);
    EXPECT_FLOAT_EQ(npc_sweep_test(&q, phys_vec3_t{-0.2f, 0, 0}), 0.0f);
    float closest = 1.0f;
    EXPECT_TRUE(npc_cast_clip_callback(0, phys_vec3_t{}, phys_vec3_t{}, 0.4f, &closest));
    npc_cast_clip_callback(0, phys_vec3_t{}, phys_vec3_t{}, 0.7f, &closest);
    EXPECT_FLOAT_EQ(closest, 0.4f);
}

// A guard chasing her while she holds a box between them slides around the box.
TEST(Npc, ChaserSidestepsTheHeldProp) {
    HeistRun h(0);
    heist_run_t* run = h.get();
    player_intent_t idle = {};
    int32_t g = find_npc(run, 1, 13.5f, -21);
    int32_t box = -1;
    for (int32_t k = 0; k < run->prop_count && box < 0; k++) {
        const heist_prop_slot_t* s = &run->props[k];
        if (s->state == HEIST_PROP_PRESENT && s->body && phys_body_type(s->body) == PHYS_DYNAMIC &&
            level_prop_def(s->prop)->collider_x > 0.3f && level_prop_def(s->prop)->collider_x < 0.7f)
            box = k;
    }
    ASSERT_GE(box, 0);
    g_npc_ai.npcs[g].state = NPC_CHASE;
    phys_vec3_t it = npc_body_position(run, g);
    float px = it.x + 3.0f, pz = it.z;
    phys_body_id_t body = run->props[box].body;
    phys_body_set_type(body, PHYS_KINEMATIC);
    heist_set_body_filter(body, HEIST_CAT_CARRIED, 0);
    run->held_kind = HELD_PROP;
    run->held_index = (int16_t)box;
    bool sided = false;
    for (int i = 0; i < 90; i++) {
        put_player(run, px, pz);
        phys_body_set_transform(body, phys_vec3_t{px - 0.9f, 1.0f, pz}, phys_quat_t{0, 0, 0, 1});
        frame_step(run, &idle);
        sided |= run->npcs[g].avoid_side != 0;
    }
    EXPECT_TRUE(sided);
    phys_vec3_t now = npc_body_position(run, g);
    EXPECT_GT(std::fabs(now.z - pz), 0.3f);  // off the straight line through the box
}

TEST(NpcDeath, Misuse) {
    HeistRun h(0);
    EXPECT_DEATH(npc_grab(h.get(), 64), "npc_grab");
    EXPECT_DEATH(npc_body_impact(h.get(), -1, 1, 1, false), "npc_body_impact");
    EXPECT_DEATH(npc_step(nullptr, HEIST_STEP), "npc_step");
}

}  // namespace
