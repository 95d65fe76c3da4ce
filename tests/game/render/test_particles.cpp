// Particle pool: reproducible bursts, the pool cap, floor contact, removal and compaction,
// the bursts of world events, heart pairs and the fx quads handed to the renderer.
#include <cmath>
#include <cstring>
#include <memory>

#include "game/render/particles.h"
#include "tests/game/render/render_fixture.h"

namespace {

uint32_t lcg(uint32_t s, int n) {
    for (int i = 0; i < n; i++) s = s * 1664525u + 1013904223u;
    return s;
}

std::unique_ptr<particle_pool_t> pool_with(uint32_t seed) {
    auto p = std::make_unique<particle_pool_t>();
    particles_reset(p.get(), seed);
    return p;
}

const float k_origin[3] = {0, 1, 0};

TEST(Particles, KindsDrawInOrderAndReproduce) {
    struct row_t {
        int32_t kind;
        int draws;
        uint8_t look, falls;
        uint32_t colour;  // 0: shaded chips
    };
    const row_t rows[] = {
        {PARTICLE_CHIPS, 7, 1, 1, 0},
        {PARTICLE_DUST, 6, 0, 0, 0xAAC0CED6u},
        {PARTICLE_SPARKS, 4, 2, 1, 0xFF78D6FFu},
        {PARTICLE_HEART, 7, 3, 0, 0xFF9669FFu},
        {9, 1, 0, 0, 0},
    };
    for (const row_t& r : rows) {
        auto a = pool_with(7), b = pool_with(7);
        particles_spawn(a.get(), r.kind, k_origin, 1);
        particles_spawn(b.get(), r.kind, k_origin, 1);
        EXPECT_EQ(a->rng, lcg(7, r.draws)) << r.kind;
        EXPECT_EQ(0, std::memcmp(&a->items[0], &b->items[0], sizeof(particle_t))) << r.kind;
        EXPECT_EQ(a->items[0].look, r.look) << r.kind;
        EXPECT_EQ(a->items[0].falls, r.falls) << r.kind;
        if (r.colour) {
            EXPECT_EQ(a->items[0].colour, r.colour) << r.kind;
        }
    }
    // The first angle comes from the state after one step from 7.
    auto p = pool_with(7);
    particles_spawn(p.get(), PARTICLE_SPARKS, k_origin, 1);
    EXPECT_FLOAT_EQ(p->items[0].angle, (float)(lcg(7, 1) >> 8) / 16777216.0f * 6.2831855f);
    // An unknown kind lives for no time at all; a zero state is replaced before drawing.
    auto z = pool_with(0);
    particles_spawn(z.get(), 9, k_origin, 1);
    EXPECT_EQ(z->items[0].life, 0.0f);
    EXPECT_EQ(z->rng, lcg(2654435769u, 1));
    particles_update(z.get(), 0, 0);
    EXPECT_EQ(z->count, 0u);
}

TEST(Particles, ChipColourIsAShadeOfCardboard) {
    auto p = pool_with(12345);
    particles_spawn(p.get(), PARTICLE_CHIPS, k_origin, 40);
    for (uint32_t i = 0; i < p->count; i++) {
        const uint32_t c = p->items[i].colour, s = c & 0xFF;
        EXPECT_GE(s, 170u);
        EXPECT_LT(s, 220u);
        EXPECT_EQ((c >> 8) & 0xFF, (uint32_t)((float)s * 0.74f));
        EXPECT_EQ((c >> 16) & 0xFF, (uint32_t)((float)s * 0.47f));
        EXPECT_EQ(c >> 24, 255u);
    }
}

TEST(Particles, FullPoolDropsTheRestOfABurst) {
    auto p = pool_with(7);
    particles_spawn(p.get(), PARTICLE_DUST, k_origin, 500);
    particles_spawn(p.get(), PARTICLE_CHIPS, k_origin, 24);
    EXPECT_EQ(p->count, 512u);
    const uint32_t rng = p->rng;
    particles_spawn(p.get(), PARTICLE_DUST, k_origin, 9);
    EXPECT_EQ(p->count, 512u);
    EXPECT_EQ(p->rng, rng);
    EXPECT_EQ(p->items[511].look, 1);
}

TEST(Particles, FloorContact) {
    struct row_t {
        uint8_t look;
        float vy, expect_vy;
    };
    const row_t rows[] = {{1, -2.0f, 0.5f}, {1, -1.0f, 0.0f}, {2, -2.0f, 0.0f}};
    const float dt = 0.001f;
    for (const row_t& r : rows) {
        auto p = pool_with(7);
        particles_spawn(p.get(), PARTICLE_CHIPS, k_origin, 1);
        particle_t& q = p->items[0];
        q.look = r.look;
        q.position[1] = 0.0105f;
        q.velocity[0] = 1.0f;
        q.velocity[1] = r.vy + 9.0f * dt;  // after gravity: exactly r.vy
        q.spin = 1.0f;
        particles_update(p.get(), dt, 0);
        EXPECT_FLOAT_EQ(q.position[1], 0.01f);
        EXPECT_NEAR(q.velocity[1], r.expect_vy, 1e-5f) << (int)r.look;
        EXPECT_FLOAT_EQ(q.velocity[0], 0.3f);
        EXPECT_FLOAT_EQ(q.spin, 0.4f);
    }
}

TEST(Particles, UpdateRemovesAtLifeAndKeepsOrder) {
    auto p = pool_with(7);
    particles_spawn(p.get(), PARTICLE_DUST, k_origin, 3);
    particle_t before[3];
    std::memcpy(before, p->items, sizeof before);
    particles_update(p.get(), 0, 0);  // paused: nothing moves or dies
    EXPECT_EQ(0, std::memcmp(before, p->items, sizeof before));
    p->items[1].age = p->items[1].life - 0.25f;
    particles_update(p.get(), 0.25f, 0);
    ASSERT_EQ(p->count, 2u);
    EXPECT_EQ(p->items[0].life, before[0].life);
    EXPECT_EQ(p->items[1].life, before[2].life);
    EXPECT_FLOAT_EQ(p->items[1].size, before[2].size + 0.6f * 0.25f);
    EXPECT_FLOAT_EQ(p->items[1].position[1], before[2].position[1] + before[2].velocity[1] * 0.25f);
}

TEST(Particles, BurstsOfWorldEvents) {
    struct row_t {
        uint8_t kind, sub;
        float value;
        uint32_t count;
        uint32_t first_looks;  // look of the first particle
    };
    const row_t rows[] = {
        {HEIST_EV_PUNCH_HIT, 0, 0, 2, 0}, {HEIST_EV_IMPACT, 0, 3.9f, 0, 0}, {HEIST_EV_IMPACT, 0, 4.0f, 3, 0},
        {HEIST_EV_PROP_KNOCKED, 5, 0, 33, 1}, {HEIST_EV_PROP_KNOCKED, 8, 0, 33, 1},
        {HEIST_EV_PROP_KNOCKED, 3, 0, 21, 2}, {HEIST_EV_PROP_KNOCKED, 1, 0, 9, 0}, {HEIST_EV_NPC_DOWN, 0, 0, 7, 0}, {HEIST_EV_FIXTURE_BROKEN, 0, 0, 30, 2},
        {HEIST_EV_FOOTSTEP, 0, 0, 0, 0},
    };
    for (const row_t& r : rows) {
        auto p = pool_with(7);
        const heist_event_t e = {r.kind, r.sub, 0, {1, 2, 3}, r.value};
        scene_particle_bursts(p.get(), &e, 1, 0.016f);
        ASSERT_EQ(p->count, r.count) << (int)r.kind;
        if (r.count) {
            EXPECT_EQ(p->items[0].look, r.first_looks) << (int)r.kind;
            EXPECT_EQ(p->items[r.count - 1].look, 0) << (int)r.kind;  // every burst ends in dust
        }
        if (r.kind == HEIST_EV_NPC_DOWN) {
            EXPECT_EQ(p->items[0].position[1], 0.1f);
        }
        // A paused frame spawns nothing: the queue it sees was already drawn.
        auto q = pool_with(7);
        scene_particle_bursts(q.get(), &e, 1, 0);
        EXPECT_EQ(q->count, 0u);
    }
}

TEST(Particles, HeartPairs) {
    auto p = pool_with(7);
    float timer = 0;
    scene_heart_cue_t cue = {};
    scene_heart_pairs(p.get(), &timer, 1.0f, &cue);  // nothing due: the countdown keeps falling
    EXPECT_EQ(p->count, 0u);
    EXPECT_FLOAT_EQ(timer, -1.0f);
    cue.refilling_home = 1;
    cue.spot_x = 4;
    cue.spot_z = 5;
    scene_heart_pairs(p.get(), &timer, 0.1f, &cue);  // the first pair comes at once
    EXPECT_EQ(p->count, 2u);
    EXPECT_FLOAT_EQ(timer, 0.35f);
    EXPECT_NEAR(p->items[0].position[0], 4.0f, 0.25f);
    EXPECT_FLOAT_EQ(p->items[0].position[1], 1.35f);
    scene_heart_pairs(p.get(), &timer, 0.3f, &cue);
    EXPECT_EQ(p->count, 2u);
    cue.intro_date = 1;  // the intro's date moment wins over the refill
    cue.partner[0] = -3;
    scene_heart_pairs(p.get(), &timer, 0.06f, &cue);
    ASSERT_EQ(p->count, 4u);
    EXPECT_FLOAT_EQ(p->items[2].position[1], 1.7f);
    EXPECT_NEAR(p->items[2].position[0], -3.0f, 0.25f);
}

class ParticleDraw : public RenderFixture {};

TEST_F(ParticleDraw, QuadsFadeInTheirLastQuarter) {
    auto p = pool_with(7);
    for (int32_t kind = 0; kind < 4; kind++) particles_spawn(p.get(), kind, k_origin, 1);
    p->items[0].age = p->items[0].life * 0.875f;  // chip: half faded
    p->items[2].age = p->items[2].life * 0.5f;    // spark: still bright
    ov_gfx_begin_frame();
    render_camera_t cam = camera();
    render_scene_desc_t d = scene_desc();
    d.ground_shadows_on = 0;
    render_begin_scene(&cam, &d);
    particles_draw(p.get());
    ASSERT_EQ(render_fx_count(), 4u);
    const render_fx_quad_t* q = render_fx_list();
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(q[i].mode, (float)p->items[i].look);
    EXPECT_EQ(q[0].colour >> 24, 127u);
    EXPECT_NEAR(q[0].height, p->items[0].size * 0.7f, 1e-6f);
    EXPECT_EQ(q[1].colour >> 24, 170u);
    EXPECT_FLOAT_EQ(q[2].width, 0.22f);
    EXPECT_FLOAT_EQ(q[2].rotation, p->items[2].angle);
    EXPECT_FLOAT_EQ(q[3].width, p->items[3].size);
    render_end_scene();
    ov_gfx_end_pass();
}

}  // namespace
