/*
 * Runs the guard and worker AI on a small hand-built level, with the answer to every sight query
 * chosen by the test. A test adds its NPCs first, then calls init, then feeds ticks holding the
 * heroine's position, and reads back NPC states, the tick's results and the events gathered in the
 * run. Punches, hits and carrying are called between ticks, and several of their effects only show
 * in the results of the next tick. All tests share one global AI instance, so each depends on a
 * fresh init; some write its fields directly to reach a situation quickly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/log.h"
#include "game/heist/npc_ai.h"
#include "game/heist/run.h"

namespace {

// Three rooms in a row, 4 m deep: the start room (x 0..4), a guarded office in
// zone 0 (x 4..12) and a public hall (x 12..20), joined by doorways at z 1.5..2.5.
struct AiFixture {
    std::unique_ptr<npc_ai_level_t> lv{new npc_ai_level_t()};
    std::unique_ptr<heist_run_t> run{new heist_run_t()};
    // Has to be the global instance: npc_ai_strike, npc_ai_pick_up and others take only the run,
    // and the tests look for their effect here.
    npc_ai_t* ai = &g_npc_ai;
    npc_ai_results_t res{};
    npc_ai_events_t ev{};
    // 0 leaves the line clear, 1 blocks it. The callback gets its address, so a change counts from
    // the next tick.
    int32_t blocked = 0;  // what the sight callback answers

    AiFixture() {
        lv->rect_count = 3;
        for (int r = 0; r < 3; r++) {
            // The last four rect values are the same bounds drawn in by 0.1 m: the office, x
            // 4..12, becomes 4.1..11.9.
            float x0 = r == 0 ? 0 : (r == 1 ? 4 : 12), x1 = r == 0 ? 4 : (r == 1 ? 12 : 20);
            lv->rects[r] = {x0, 0, x1, 4, x0 + 0.1f, 0.1f, x1 - 0.1f, 3.9f, (int16_t)r};
        }
        lv->portal_count = 2;
        lv->portals[0] = {4, 1.5f, 4, 2.5f, 0, 1, 3, 0.75f};
        lv->portals[1] = {12, 1.5f, 12, 2.5f, 1, 2, 3, 0.3f};
        lv->room_count = 3;
        // The last value is the zone: 0 for the office, 255 for a room without one.
        lv->rooms[0] = {0, 0, 255};
        lv->rooms[1] = {1, 1, 0};
        lv->rooms[2] = {2, 0, 255};
        lv->start_room = 0;
        lv->exit_x = 4, lv->exit_z = 2, lv->exit_nx = 1, lv->exit_nz = 0;
        lv->spot_count = 1;
        lv->spots[0][0] = 11, lv->spots[0][1] = 3.5f;
        lv->patrol_count = 2;
        lv->patrol[0] = {6, 1, 0.5f};
        lv->patrol[1] = {10, 3, 0.5f};
        // Events go straight into the run and nothing here clears them, so events_of counts from
        // the start of the test.
        ev = npc_ai_events_t{run->events, &run->event_count};
    }
    // Kind 1 is a guard, 0 a worker, and workers start out willing to take props. The returned
    // index also addresses the NPC in ai->npcs and res.out after init, so call this before init.
    int add(uint8_t kind, float x, float z, int16_t room, bool patrol = false) {
        lv->npcs[lv->npc_count] = {kind, (uint8_t)(kind == 0), room, x, z, 0, 0, (uint16_t)(patrol ? 2 : 0)};
        return lv->npc_count++;
    }
    void init() {
        npc_ai_params_t p = npc_ai_default_params();
        ASSERT_EQ(npc_ai_init(ai, lv.get(), &p, 7), 1);
    }
    static int32_t sight(void* user, nav_vec2_t, nav_vec2_t, int32_t) { return *static_cast<int32_t*>(user); }
    // One tick with the heroine at (x, z).
    void tick(float x, float z, float dt = 1.0f / 60, const npc_noise_t* noises = nullptr, int noise_count = 0) {
        npc_ai_input_t in = {};
        in.dt = dt;
        in.player_x = x, in.player_z = z;
        // Matches the edge of the start room at x 4; a NaN position counts as outside.
        in.player_in_start = x < 4;
        in.sight = sight;
        in.sight_user = &blocked;
        in.noises = noises;
        in.noise_count = noise_count;
        npc_ai_update(ai, &in, &res, &ev);
    }
    int events_of(uint8_t kind) const {
        int n = 0;
        for (int i = 0; i < run->event_count; i++) n += run->events[i].kind == kind;
        return n;
    }
    bool has_command(uint8_t kind) const {
        for (int i = 0; i < res.command_count; i++)
            if (res.commands[i].kind == kind) return true;
        return false;
    }
};

TEST(NpcAi, InitRefusesOverCapacity) {
    struct {
        // A pointer to member lets one loop spoil a different count each time. Only the count
        // changes and no entries are added, so init has to refuse before it reads that far.
        int32_t npc_ai_level_t::*field;
        int32_t value;
    } cases[] = {{&npc_ai_level_t::rect_count, 97},     {&npc_ai_level_t::portal_count, 257},
                 {&npc_ai_level_t::room_count, 49},     {&npc_ai_level_t::npc_count, 65},
                 {&npc_ai_level_t::spot_count, 33},     {&npc_ai_level_t::obstacle_count, 513},
                 {&npc_ai_level_t::patrol_count, 257}};
    for (auto& c : cases) {
        AiFixture f;
        f.add(1, 6, 2, 1);
        (*f.lv).*c.field = c.value;
        EXPECT_EQ(npc_ai_init(f.ai, f.lv.get(), nullptr, 0), 0) << c.value;
        // The instance may still hold NPCs from an earlier test, so a refusal must also empty it.
        EXPECT_EQ(f.ai->npc_count, 0);
        f.tick(6, 2);  // a refused instance ticks harmlessly
        EXPECT_EQ(f.res.count, 0);
    }
    AiFixture f;
    f.add(1, 6, 2, 1, true);
    f.add(0, 7, 2, 1);
    f.init();
    EXPECT_FLOAT_EQ(f.ai->npcs[0].toughness, 2.0f);
    EXPECT_EQ(f.ai->npcs[0].state, NPC_PATROL);
    EXPECT_EQ(f.ai->npcs[0].patrol_count, 2);
    EXPECT_FLOAT_EQ(f.ai->npcs[0].offset, -0.6f);  // first guard of its zone
    EXPECT_EQ(f.ai->npcs[1].state, NPC_IDLE);
    EXPECT_EQ(f.ai->npcs[1].rect, 1);
    EXPECT_EQ(f.ai->player_room, 0);
}

// The first two ticks each fail one condition, zone then line of sight, so the third shows that
// both together are what makes the guard react.
TEST(NpcAi, GuardSpotsOnlyInItsZoneThenChasesAndStrikes) {
    AiFixture f;
    int g = f.add(1, 6, 2, 1);
    f.init();
    f.tick(18, 2);  // in the hall (no zone): never seen, however close the line
    EXPECT_EQ(f.ai->npcs[g].state, NPC_PATROL);
    f.blocked = 1;
    f.tick(11, 2);  // in its zone but behind something
    EXPECT_EQ(f.ai->npcs[g].state, NPC_PATROL);
    f.blocked = 0;
    f.tick(11, 2);
    EXPECT_EQ(f.ai->npcs[g].state, NPC_SPOTTED);
    EXPECT_EQ(f.events_of(HEIST_EV_SPOTTED), 1);
    EXPECT_EQ(f.res.out[g].marker, 1);
    // 30 ticks are half a second, enough for the guard to go from spotting to chasing.
    for (int i = 0; i < 30; i++) f.tick(11, 2);
    EXPECT_EQ(f.ai->npcs[g].state, NPC_CHASE);
    bool struck = false;
    // Stops on the very tick of the strike, because the checks below read that tick's commands.
    // The limit is about 6.7 s.
    for (int i = 0; i < 400 && !struck; i++) {
        f.tick(11, 2);
        struck = f.has_command(NPC_CMD_STRIKE);
    }
    ASSERT_TRUE(struck);
    EXPECT_EQ(f.events_of(HEIST_EV_WIND_UP), 1);
    EXPECT_EQ(f.ai->npcs[g].state, NPC_STRIKE);
    EXPECT_FLOAT_EQ(f.res.commands[0].value, 0.5f);
    // She runs home: the chaser guards the exit instead.
    for (int i = 0; i < 120; i++) f.tick(2, 2);
    EXPECT_EQ(f.ai->npcs[g].state, NPC_GUARD_POINT);
}

TEST(NpcAi, PunchesStaggerThenKnockDownAndGuardGetsUp) {
    AiFixture f;
    int g = f.add(1, 6, 2, 1);
    int w = f.add(0, 9, 2, 1);
    f.init();
    // Both values are needed: init has already copied the default into the guard, while the
    // parameter is what it gets back when it stands up again.
    f.ai->params.guard_toughness = 3;
    f.ai->npcs[g].toughness = 3;
    int32_t out = -1;
    for (int punch = 1; punch <= 3; punch++) {
        // She is 1 m from the guard, inside the 1.4 m reach, and 4 m from the worker. Each punch
        // takes 1 off a toughness of 3, so the results are 1, 1 (stagger) and 3 (down).
        EXPECT_EQ(npc_ai_strike(f.run.get(), {5, 2}, {1, 0}, 1.4f, 50, 1.0f, &out), g);
        EXPECT_EQ(out, punch < 3 ? 1 : 3) << punch;
    }
    EXPECT_EQ(f.ai->npcs[g].state, NPC_DOWN);
    EXPECT_EQ(f.events_of(HEIST_EV_NPC_DOWN), 1);
    f.tick(11, 2);
    ASSERT_TRUE(f.ai->noise_count == 0);  // its own noise was heard this tick
    // Compares by enum order, so a worker already in a later state passes too.
    EXPECT_GE(f.ai->npcs[w].state, NPC_ALARMED);  // the fall alarms the worker in the room
    EXPECT_EQ(f.res.out[g].marker, 2);
    EXPECT_EQ(f.res.out[g].upright, 0);
    // Behind her, out of the cone, and out of reach: nothing.
    EXPECT_EQ(npc_ai_strike(f.run.get(), {5, 2}, {-1, 0}, 1.4f, 50, 1.0f, &out), -1);
    // A miss still writes the result, so the 3 of the last punch does not linger.
    EXPECT_EQ(out, 0);
    // A worker goes down at the first punch and stays down.
    EXPECT_EQ(npc_ai_strike(f.run.get(), {8, 2}, {1, 0}, 1.4f, 50, 1.0f, &out), w);
    EXPECT_EQ(out, 3);
    // Shorter than one tick of about 0.017 s, so the guard starts to rise on the next one. The 90
    // ticks give it 1.5 s to finish.
    f.ai->npcs[g].timer = 0.01f;
    for (int i = 0; i < 90; i++) f.tick(18, 2);
    EXPECT_EQ(f.events_of(HEIST_EV_NPC_GETTING_UP), 1);
    EXPECT_NE(f.ai->npcs[g].state, NPC_DOWN);
    EXPECT_FLOAT_EQ(f.ai->npcs[g].toughness, 3.0f);
    EXPECT_EQ(f.ai->npcs[w].state, NPC_DOWN);
}

// Results are 0 for no effect, 2 for a stagger and 3 for a knock-down. For a heavy object the
// guard's limit includes 4.0 itself: 3.9 staggers, 4.0 fells. At 2.0 a worker falls, and so does a
// guard hit by something from an NPC.
TEST(NpcAi, ImpactsStaggerOrKnockDown) {
    struct {
        uint8_t kind;
        float speed;
        bool heavy, from_npc;
        int want;
    } cases[] = {
        {1, 1.0f, true, false, 0},  {1, 3.0f, false, false, 2}, {1, 3.9f, true, false, 2},
        {1, 4.0f, true, false, 3},  {1, 2.0f, false, true, 3},  {0, 2.0f, false, false, 3},
    };
    for (auto& c : cases) {
        AiFixture f;
        int n = f.add(c.kind, 6, 2, 1);
        f.init();
        EXPECT_EQ(npc_ai_hit_by_object(f.run.get(), n, c.speed, c.heavy, {1, 0}, c.from_npc), c.want) << c.speed;
    }
    AiFixture f;
    f.add(1, 6, 2, 1);
    f.init();
    // Index 5 does not exist with one NPC; the call reports no effect.
    EXPECT_EQ(npc_ai_hit_by_object(f.run.get(), 5, 9, true, {1, 0}, false), 0);
    EXPECT_EQ(npc_ai_hit_by_object(f.run.get(), 0, 9, true, {1, 0}, false), 3);
    // The hit has no results to write to, so its command appears only with the next tick.
    f.tick(18, 2);
    ASSERT_TRUE(f.has_command(NPC_CMD_KNOCKED_DOWN));
    EXPECT_NEAR(f.res.commands[0].vx, 4.0f, 1e-4f);  // capped knock-back
    EXPECT_EQ(npc_ai_hit_by_object(f.run.get(), 0, 9, true, {1, 0}, false), 0);  // already down
}

TEST(NpcAi, CarriedGuardEscapesAndDroppedLiesAtOnce) {
    AiFixture f;
    int g = f.add(1, 6, 2, 1);
    int w = f.add(0, 9, 2, 1);
    f.init();
    npc_ai_knock_down(f.ai, g, {1, 0}, 4, &f.ev);
    npc_ai_knock_down(f.ai, w, {1, 0}, 4, &f.ev);
    // Being down is not enough: workers can be neither carried nor hidden.
    EXPECT_FALSE(npc_ai_pick_up(f.run.get(), w));
    EXPECT_FALSE(npc_ai_hide(f.run.get(), w, 0));
    ASSERT_TRUE(npc_ai_pick_up(f.run.get(), g));
    f.tick(18, 2, 0.25f);
    EXPECT_NEAR(f.ai->npcs[g].state_time, 0.1f, 1e-5f);  // a long step counts as 0.1 s
    // The time on the floor runs on while carried: 9 s less the 0.1 s that counted.
    EXPECT_NEAR(npc_ai_down_time(f.run.get(), g), 8.9f, 1e-4f);
    npc_ai_drop(f.run.get(), g, {7, 3});
    EXPECT_EQ(f.ai->npcs[g].state, NPC_DOWN);
    f.tick(18, 2);
    EXPECT_EQ(f.res.out[g].anim, NPC_ANIM_LYING);
    ASSERT_TRUE(npc_ai_pick_up(f.run.get(), g));
    f.ai->npcs[g].timer = 0.01f;
    f.tick(18, 2);
    EXPECT_TRUE(f.has_command(NPC_CMD_ESCAPE));
    EXPECT_EQ(f.ai->npcs[g].state, NPC_GETTING_UP);
}

TEST(NpcAi, HiddenGuardKnocksFromItsSpot) {
    AiFixture f;
    int g = f.add(1, 6, 2, 1);
    f.init();
    npc_ai_knock_down(f.ai, g, {1, 0}, 4, &f.ev);
    EXPECT_FALSE(npc_ai_hide(f.run.get(), g, 1));  // no such spot
    ASSERT_TRUE(npc_ai_hide(f.run.get(), g, 0));
    EXPECT_EQ(f.events_of(HEIST_EV_NPC_HIDDEN), 1);
    // Three seconds of ticks; the check below asks for at least one knock, not an exact number.
    for (int i = 0; i < 60 * 3; i++) f.tick(18, 2);
    EXPECT_GE(f.events_of(HEIST_EV_HIDING_KNOCK), 1);
    EXPECT_EQ(f.res.out[g].marker, 3);
    EXPECT_FLOAT_EQ(f.res.out[g].x, 11.0f);
    EXPECT_EQ(f.ai->npcs[g].state, NPC_HIDDEN);
}

TEST(NpcAi, WorkerAlarmTakesOnePropAndFleesOrCowers) {
    AiFixture f;
    int a = f.add(0, 8, 2, 1);
    int b = f.add(0, 9, 3, 1);
    // Must be changed in the level before init, which sets up the NPCs from it.
    f.lv->npcs[b].takes_props = 0;
    f.init();
    npc_noise_t far = {18, 2, NPC_NOISE_PUNCH};
    f.blocked = 1;
    f.tick(18, 2, 1.0f / 60, &far, 1);  // another room, no line
    EXPECT_EQ(f.ai->npcs[a].state, NPC_IDLE);
    // The line is still blocked, so both workers hear this one only because it is in their own
    // room.
    npc_noise_t near = {10, 2, NPC_NOISE_IMPACT};
    f.tick(18, 2, 1.0f / 60, &near, 1);
    EXPECT_EQ(f.ai->npcs[a].state, NPC_ALARMED);
    EXPECT_EQ(f.ai->npcs[b].state, NPC_ALARMED);
    EXPECT_EQ(f.events_of(HEIST_EV_ALARM), 2);
    int takes = 0;
    for (int i = 0; i < f.res.command_count; i++) takes += f.res.commands[i].kind == NPC_CMD_TAKE_PROP;
    EXPECT_EQ(takes, 1);
    // The bridge found nothing to carry.
    npc_ai_set_carrying(f.ai, a, 0);
    for (int i = 0; i < 30; i++) f.tick(18, 2);
    EXPECT_EQ(f.ai->npcs[a].target_set, 1);
    EXPECT_EQ(f.res.out[a].anim == NPC_ANIM_FLEEING || f.res.out[a].anim == NPC_ANIM_ALERT, true);
    // Cornered with her 1.5 m away, its best refuge is where it stands: it
    // cowers until she is more than 5 m away.
    f.blocked = 0;
    npc_ai_npc_t* n = &f.ai->npcs[a];
    // At (4.7, 0.7) with her at (5.8, 1.8) the distance is about 1.56 m. The zeroed replan timer
    // makes the worker choose a refuge on the next update instead of keeping its old target.
    n->pos[0] = 4.7f, n->pos[1] = 0.7f, n->vel[0] = n->vel[1] = 0, n->rect = 1, n->replan_timer = 0;
    npc_ai_input_t in = {};
    in.dt = 1.0f / 60;
    in.player_x = 5.8f, in.player_z = 1.8f;
    npc_ai_update(f.ai, &in, &f.res, &f.ev);
    EXPECT_EQ(f.ai->npcs[a].state, NPC_COWERING);
    npc_ai_update(f.ai, &in, &f.res, &f.ev);
    EXPECT_EQ(f.res.out[a].anim, NPC_ANIM_COWERING);
    f.tick(18, 2);
    EXPECT_EQ(f.ai->npcs[a].state, NPC_ALARMED);
}

TEST(NpcAi, RefugeSamplingAndScore) {
    AiFixture f;
    int w = f.add(0, 8, 2, 1);
    f.init();
    // Puts the heroine at (5, 2); the scores below are measured against that position.
    f.tick(5, 2);
    // One column or row samples the middle; never a division by zero.
    npc_ai_refuge_t c = npc_ai_refuge_none();
    // With one column and one row the only sample is the centre of rect 2: x halfway between 12.1
    // and 19.9, z between 0.1 and 3.9.
    npc_ai_sample_refuge(f.ai, w, 2, 1, 1, 0, &c);
    ASSERT_EQ(c.rect, 2);
    EXPECT_FLOAT_EQ(c.x, 16.0f);
    EXPECT_FLOAT_EQ(c.z, 2.0f);
    // A spot across the heroine's way is exposed; one behind the worker is not.
    bool exposed;
    npc_ai_refuge_score(f.ai, w, 1, {4.8f, 2}, &exposed);
    EXPECT_TRUE(exposed);
    float away = npc_ai_refuge_score(f.ai, w, 1, {11, 2}, &exposed);
    EXPECT_FALSE(exposed);
    // The spot is 3 m from the worker at x 8, costing 0.15 a metre, and 6 m from the heroine at x
    // 5: -0.45 + 6 = 5.55.
    EXPECT_NEAR(away, -0.15f * 3 + 6, 1e-4f);
    // A closed door makes the hall unreachable.
    nav_set_portal_state(&f.ai->nav, 1, 0);
    EXPECT_FLOAT_EQ(npc_ai_refuge_score(f.ai, w, 2, {16, 2}, &exposed), -1e9f);
    EXPECT_TRUE(exposed);
}

TEST(NpcAi, AlertAllSendsGuardsAfterHerOnce) {
    AiFixture f;
    int g = f.add(1, 6, 2, 1);
    int h = f.add(1, 8, 2, 1);
    f.init();
    // Knocked down before the alert, to show that the alert does not raise a guard from the floor.
    npc_ai_knock_down(f.ai, h, {1, 0}, 4, &f.ev);
    npc_ai_alert_all(f.ai);
    EXPECT_EQ(f.ai->npcs[g].state, NPC_CHASE);
    EXPECT_EQ(f.ai->npcs[h].state, NPC_DOWN);
    // She sits at home: the chaser holds the exit; she leaves: it chases at once.
    for (int i = 0; i < 120; i++) f.tick(2, 2);
    EXPECT_EQ(f.ai->npcs[g].state, NPC_GUARD_POINT);
    // The hall has no zone, yet one tick is enough: an alerted guard is not held to its own zone.
    f.tick(18, 2);
    EXPECT_EQ(f.ai->npcs[g].state, NPC_CHASE);
}

TEST(NpcAi, NonFiniteInputsIgnored) {
    AiFixture f;
    int g = f.add(1, 6, 2, 1);
    f.init();
    f.tick(NAN, 2);
    // No finite position has been fed yet, so the 4 was there before this tick; it equals the
    // level's exit x.
    EXPECT_FLOAT_EQ(f.ai->player_x, 4.0f);
    // One x, z pair for the only NPC; a second NPC would need two more floats.
    float bad[2] = {INFINITY, 1};
    npc_ai_input_t in = {};
    in.dt = 1.0f / 60;
    in.player_x = 18, in.player_z = 2;
    in.player_vx = NAN;
    in.positions = bad;
    npc_ai_update(f.ai, &in, &f.res, &f.ev);
    EXPECT_TRUE(std::isfinite(f.ai->npcs[g].pos[0]));
    npc_ai_apply_move(f.ai, g, {NAN, 0}, 0.1f);
    EXPECT_TRUE(std::isfinite(f.ai->npcs[g].vel[0]));
    npc_ai_apply_move(f.ai, g, {1, 0}, 0.1f);
    // The vector is taken as a velocity, not a distance: 1 over 0.1 s stays 1 rather than becoming
    // 10. It also shows that the refused NaN left nothing behind.
    EXPECT_FLOAT_EQ(f.ai->npcs[g].vel[0], 1.0f);
}

}  // namespace
