/*
 * Runs the character pass one frame at a time against faked bodies, rooms and draws, and checks
 * the state, clip time, facing and model it gives the NPCs and the lover. A test edits the shared
 * run, level and body arrays, calls frame(), then reads g_chars and the recorded draws. SetUp must
 * come first, as it links the run to the level and spends the new-run reset. After that, clip
 * times and hit facings carry over from frame to frame, so the order of frame() calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/game/chars/chars_fakes.h"

static heist_run_t g_run;
// Two rooms that meet at x = 10. The last number of each is its index in g_room_visible, so
// clearing entry 4 hides whoever stands at x = 15.
static level_room_rect_t g_rects[2] = {{0, 0, 10, 10, 0, 0, 10, 10, 3}, {10, 0, 20, 10, 10, 0, 20, 10, 4}};
static level_def_t g_level;

class CharsNpcs : public ::testing::Test {
  protected:
    chars_frame_input_t in = {};
    void SetUp() override {
        chars_fake_start();
        memset(&g_run, 0, sizeof g_run);
        g_level = {};
        g_level.rects = g_rects;
        g_level.rect_count = 2;
        g_level.lover_prop = -1;
        // The run keeps a pointer, so a test can change g_level after SetUp and the next frame
        // sees it.
        g_run.level = &g_level;
        static int32_t s_seed = 7;
        g_run.seed = s_seed++;  // a new run each test: every player starts empty
        g_run.player_body = 1;
        g_run.held_index = -1;
        g_run.facing = 3.14159265f;
        g_body_pos[1] = {5.0f, 0.85f, 5.0f};
        in = {};
        in.run = &g_run;
        for (uint8_t& v : g_room_visible) v = 1;
        chars_update_and_draw(&in, 0.0f);  // new run: reset
    }
    // Fills slot i and ties it to body 10 + i, which is why tests set its speed through
    // g_body_vel[10 + i]. The returned pointer leads into g_run, so later edits through it reach
    // the next frame.
    npc_body_t* npc(int i, const char* name, float x, float z) {
        npc_body_t* b = &g_run.npcs[i];
        memset(b, 0, sizeof *b);
        b->body = 10 + i;
        b->prop_id = (uint16_t)level_prop_find(name);
        b->kind = strncmp(name, "worker", 6) == 0 ? 0 : 1;
        b->height = 1.8f;
        b->carried_prop = -1;
        g_body_pos[10 + i] = {x, 0.9f, z};
        g_body_vel[10 + i] = {0, 0, 0};
        // The count grows to cover the highest slot used. Slots skipped below it stay zeroed but
        // are still counted, as when a test starts at slot 2.
        if (g_run.npc_count <= i) g_run.npc_count = i + 1;
        return b;
    }
    // The 0.2 m tolerance still matches a guard shifted 0.1 m while getting up, but NPCs must
    // stand well apart. The pointer leads into g_draws and is stale after the next frame(); null
    // means the NPC was not drawn.
    const fake_draw_t* draw_of(int i) {
        // NPC draws follow the heroine's in body order; find by position.
        for (const fake_draw_t& d : g_draws)
            if (d.kind == 's' && fabsf(d.transform[12] - g_body_pos[10 + i].x) < 0.2f &&
                fabsf(d.transform[14] - g_body_pos[10 + i].z) < 0.2f)
                return &d;
        return nullptr;
    }
    void frame(float dt = 1.0f / 60.0f) {
        g_draws.clear();
        g_carried_props.clear();
        chars_update_and_draw(&in, dt);
    }
};

TEST_F(CharsNpcs, StateTable) {
    // The state depends on more than the code: code 2 gives 3 for a guard but 2 for a worker, and
    // code 10 gives 16 in slot 7 but 5 in slot 8.
    struct {
        const char* name;
        uint8_t code;
        int index;
        int32_t state;
        bool loop;
    } cases[] = {
        {"guard", 0, 0, 0, true},       {"guard", 1, 1, 1, true},      {"guard", 2, 2, 3, true},
        {"worker_a", 2, 3, 2, true},    {"guard", 3, 4, 6, false},     {"guard", 8, 5, 11, false},
        {"guard", 9, 6, 12, true},      {"worker_b", 10, 7, 16, true}, {"worker_b", 10, 8, 5, true},
        {"worker_b", 11, 9, 5, true},   {"guard", 12, 10, 14, true},   {"guard", 13, 11, 15, false},
        {"guard", 14, 12, 0, true},
    };
    int n = 0;
    for (const auto& c : cases) npc(c.index, c.name, 1.0f + n++ * 0.5f, 1.0f)->anim = c.code;
    frame();
    for (const auto& c : cases) {
        EXPECT_EQ(g_chars.npc_state[c.index], c.state) << c.name << " code " << (int)c.code;
        EXPECT_EQ(g_chars.npc[c.index].layers[0].loop, c.loop) << c.name << " code " << (int)c.code;
    }
}

TEST_F(CharsNpcs, HiddenRoomFreezesTheClip) {
    npc(0, "worker_a", 15.0f, 5.0f)->anim = 10;
    g_body_vel[10] = {3.0f, 0, 0};
    frame(0.1f);
    ASSERT_NE(draw_of(0), nullptr);
    double t = g_chars.npc[0].layers[0].time;
    g_room_visible[4] = 0;
    frame(0.1f);
    EXPECT_EQ(draw_of(0), nullptr);
    EXPECT_EQ(g_chars.npc[0].layers[0].time, t);
    g_room_visible[4] = 1;
    // A zero-length frame adds no time itself, so any difference here would have built up while
    // the room was hidden.
    frame(0.0f);
    EXPECT_EQ(g_chars.npc[0].layers[0].time, t) << "continues from the same time";
    g_run.npcs[0].state = 5;
    frame(0.1f);
    EXPECT_EQ(draw_of(0), nullptr) << "hidden bodies are not drawn";
}

TEST_F(CharsNpcs, FleeingWorkersDesynchronise) {
    npc(2, "worker_a", 3.0f, 3.0f)->anim = 10;
    npc(3, "worker_a", 6.0f, 6.0f)->anim = 10;
    chars_npc_clip(NPC_KIND_WORKER_C, 5);  // keep-kind clear: workers by index
    chars_npc_clip(NPC_KIND_WORKER_D, 16);
    ov_res_update();  // the clips arrive
    // With no time step, the clip times checked below are the starting offsets alone.
    frame(0.0f);
    EXPECT_EQ(g_chars.npc_state[2], 5);
    EXPECT_EQ(g_chars.npc_state[3], 16);
    // Both were placed as worker_a, yet slot 3 plays worker_d's clip.
    EXPECT_EQ(g_anim_clips[g_chars.npc[3].layers[0].clip],
              ov_res_request(ov_hash64("npc_workers/worker_d/clip/flee_b"), 9));
    // The offset is 0.29 s per slot, wrapped at 0.7: slot 2 starts at 0.58 and slot 3 at 0.87 -
    // 0.7 = 0.17.
    EXPECT_NEAR(g_chars.npc[2].layers[0].time, fmod(2 * 0.29, 0.7), 1e-5);
    EXPECT_NEAR(g_chars.npc[3].layers[0].time, fmod(3 * 0.29, 0.7), 1e-5);
}

TEST_F(CharsNpcs, HitFacesThePlayerOnce) {
    npc(0, "guard", 5.0f, 8.0f)->anim = 5;
    frame();
    float first = g_chars.npc_hit_yaw[0];
    // She stands at (5, 5) and the guard at (5, 8), so the direction to her is (0, -3), a yaw of
    // pi.
    EXPECT_NEAR(first, atan2f(0.0f, -3.0f), 1e-5f);
    g_body_pos[1] = {9.0f, 0.85f, 8.0f};
    frame();
    EXPECT_EQ(g_chars.npc_hit_yaw[0], first) << "kept while it stays hit";
    // One frame out of the hit code ends the hold, so the next hit takes a new yaw: from (5, 8) to
    // (9, 8) is (4, 0), or pi / 2.
    g_run.npcs[0].anim = 0;
    frame();
    g_run.npcs[0].anim = 5;
    frame();
    EXPECT_NEAR(g_chars.npc_hit_yaw[0], atan2f(4.0f, 0.0f), 1e-5f);
}

TEST_F(CharsNpcs, KnockedDownAndCarried) {
    npc_body_t* a = npc(0, "guard", 5.0f, 8.0f);
    a->lying = 1;
    a->anim = 8;
    a->yaw = 0.0f;
    npc_body_t* b = npc(1, "guard", 2.0f, 2.0f);
    b->lying = 1;
    b->anim = 0;
    frame();
    EXPECT_EQ(g_chars.npc_state[0], 11) << "getting up";
    EXPECT_EQ(g_chars.npc_state[1], 10) << "lying";
    const fake_draw_t* d = draw_of(0);
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(d->transform[14], 8.1f, 1e-5f) << "shifted 0.1 m along its facing";

    b->lying = 0;
    b->state = 4;
    g_run.held_kind = HELD_NPC;
    g_run.held_index = 1;
    frame(0.1f);
    frame(0.1f);
    EXPECT_EQ(g_chars.npc_state[1], 14);
    EXPECT_EQ(g_chars.slot, SLOT_CARRY_BODY);
    const anim_player_t &np = g_chars.npc[1], &hp = g_chars.player;
    EXPECT_EQ(np.layers[np.layer_count - 1].time, hp.layers[hp.layer_count - 1].time) << "follows her clip";
    bool on_arms = false;
    // Searched by the ko model because draw_of() looks near the body, which is still at (2, 2)
    // while the guard is drawn at her hands.
    for (const fake_draw_t& dd : g_draws)
        if (dd.kind == 's' && dd.model == g_npc_models[2][NPC_KIND_GUARD]) {
            on_arms = true;
            EXPECT_NEAR(dd.transform[12], 5.0f + g_chars.hands.centre[0] * -1.0f, 0.02f);
            EXPECT_NEAR(dd.transform[13], g_chars.hands.centre[1], 1e-4f);
        }
    EXPECT_TRUE(on_arms) << "drawn with the ko face on her arms";
}

TEST_F(CharsNpcs, LootCarryingWorkers) {
    npc_body_t* w = npc(0, "worker_a", 4.0f, 4.0f);
    w->anim = 1;
    w->carried_prop = 12;
    g_body_vel[10] = {0.03f, 0, 0};
    frame();
    EXPECT_EQ(g_chars.npc_state[0], 18);
    ASSERT_EQ(g_carried_props.size(), 1u);
    EXPECT_EQ(g_carried_props[0], 12);
    g_body_vel[10] = {2.0f, 0, 0};
    frame();
    EXPECT_EQ(g_chars.npc_state[0], 4);
    const anim_player_t& p = g_chars.npc[0];
    // The playback rate follows the body's speed: 2.0 / 4.251 is about 0.47. The last layer is the
    // one for the current state.
    EXPECT_NEAR(p.layers[p.layer_count - 1].speed, 2.0f / 4.251f, 1e-5f) << "below the usual minimum";
    EXPECT_EQ(g_carried_props.size(), 1u);
}

TEST_F(CharsNpcs, OutlineAndFaces) {
    npc(0, "guard", 2.0f, 2.0f)->anim = 1;
    npc(1, "guard", 4.0f, 4.0f)->anim = 1;
    npc(2, "guard", 6.0f, 6.0f)->anim = 13;
    g_run.interaction_kind = 2;
    g_run.interaction_target = 1;
    frame();
    ASSERT_NE(draw_of(0), nullptr);
    EXPECT_EQ(draw_of(0)->outline, 0.0f);
    EXPECT_EQ(draw_of(1)->outline, 1.0f);
    EXPECT_EQ(draw_of(2)->model, g_npc_models[0][NPC_KIND_GUARD]) << "alert: not shouting yet";
    EXPECT_EQ(draw_of(0)->model, g_npc_models[0][NPC_KIND_GUARD]);
}

// A guard's "alert" clip turns to the shout face once it passes 0.08 s.
TEST_F(CharsNpcs, AlertShoutsAfterItsEventTime) {
    struct Case {
        const char* kind;
        // Four frames make 0.067 s, short of 0.08, and five make 0.083 s, just past it.
        int32_t frames;  // of 1/60 s
        int32_t face;    // 0 normal, 1 shout
    } cases[] = {
        {"guard", 1, 0}, {"guard", 4, 0}, {"guard", 5, 1}, {"guard", 30, 1},
        {"guard_senior", 4, 0}, {"guard_senior", 5, 1},
    };
    for (const Case& c : cases) {
        // Starts a new run for each case; otherwise the alert clip's time would carry over from
        // the case before.
        SetUp();
        npc(0, c.kind, 2.0f, 2.0f)->anim = 13;
        for (int32_t f = 0; f < c.frames; f++) frame();
        ASSERT_NE(draw_of(0), nullptr) << c.kind << " " << c.frames;
        int32_t kind = chars_npc_kind_from_name((uint16_t)level_prop_find(c.kind));
        EXPECT_EQ(draw_of(0)->model, g_npc_models[c.face][kind]) << c.kind << " " << c.frames;
    }
}

TEST_F(CharsNpcs, LoverSitsAtTheSeat) {
    g_level.lover_prop = level_prop_find("lover_dev");
    g_level.lover_seat_x = 7.0f;
    g_level.lover_seat_z = 1.0f;
    frame();
    EXPECT_EQ(g_chars.lover_state, 13);
    // The lover is the last draw and has kind 'p', so draw_of(), which accepts only 's', would not
    // find him.
    const fake_draw_t& d = g_draws.back();
    EXPECT_EQ(d.kind, 'p');
    EXPECT_EQ(d.model, g_npc_models[0][NPC_KIND_LOVER_DEV]);
    EXPECT_FLOAT_EQ(d.transform[12], 7.0f);
    in.lover_cheer = 1;
    g_run.in_start_room = 1;
    frame();
    EXPECT_EQ(g_chars.lover_state, 17);
}

// The lover counts as ready only once his model's every part and his clips are in: a floor
// without a lover, or one whose lover's assets are not in the pack, never is.
TEST_F(CharsNpcs, LoverReadyOnlyWithHisAssets) {
    EXPECT_FALSE(chars_lover_ready(nullptr));
    EXPECT_FALSE(chars_lover_ready(&g_level));
    g_level.lover_prop = level_prop_find("lover_dev");
    for (int f = 0; f < 3; f++) frame();
    // The model is registered, so its handle is not zero, but that alone must not count as ready.
    EXPECT_NE(g_npc_models[0][NPC_KIND_LOVER_DEV], 0);
    EXPECT_FALSE(chars_lover_ready(&g_level));
}
