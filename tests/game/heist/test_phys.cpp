#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <LinearMath/btAlignedAllocator.h>

#include "game/heist/phys.h"
#include "tests/game/heist/run_fixture.h"

namespace {

const float kStep = 1.0f / 60.0f;

struct World {
    phys_world_id_t id;
    World() {
        phys_world_def_t d = phys_default_world_def();
        d.gravity = phys_vec3_t{0, -12, 0};
        d.restitution_threshold = 1.0f;
        id = phys_create_world(&d);
    }
    ~World() { phys_destroy_world(id); }
    void step(int n = 1) {
        for (int i = 0; i < n; i++) phys_world_step(id, kStep, 4);
    }
};

phys_body_id_t add_box(phys_world_id_t w, phys_body_type_t type, phys_vec3_t pos, phys_vec3_t half,
                       phys_filter_t filter = {1, PHYS_FILTER_ALL}, uint64_t user = 0, phys_shape_id_t* shape = nullptr) {
    phys_body_def_t bd = phys_default_body_def();
    bd.type = type;
    bd.position = pos;
    bd.user_data = user;
    phys_body_id_t b = phys_create_body(w, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    sd.filter = filter;
    sd.user_data = user;
    sd.restitution = 0;
    phys_hull_t h = phys_make_box(half.x, half.y, half.z);
    phys_shape_id_t s = phys_create_hull_shape(b, &sd, &h);
    if (shape) *shape = s;
    return b;
}

phys_body_id_t add_floor(phys_world_id_t w, phys_shape_id_t* shape = nullptr) {
    // Top face at y = 0.
    return add_box(w, PHYS_STATIC, {0, -0.5f, 0}, {20, 0.5f, 20}, {1, PHYS_FILTER_ALL}, 1u << 16, shape);
}

// A begin event of a body landing on the floor: the pair is the floor and the body, the normal
// points from shape a to shape b, the point lies on the floor's top face.
void expect_floor_landing(const phys_contact_begin_t& e, phys_shape_id_t floor, phys_shape_id_t body,
                          float point_tolerance) {
    EXPECT_TRUE((e.shape_a == floor && e.shape_b == body) || (e.shape_b == floor && e.shape_a == body));
    EXPECT_NEAR(e.normal.y, e.shape_a == floor ? 1.0f : -1.0f, 1e-3f);
    EXPECT_NEAR(e.point.y, 0.0f, point_tolerance);
}

TEST(Phys, DropApproachSpeedAndRestingContactsStayQuiet) {
    const float heights[] = {0.5f, 1.0f, 2.0f, 3.5f};
    for (float h : heights) {
        SCOPED_TRACE(h);
        World w;
        phys_shape_id_t floor_shape, box_shape;
        add_floor(w.id, &floor_shape);
        add_box(w.id, PHYS_DYNAMIC, {0, h + 0.25f, 0}, {0.25f, 0.25f, 0.25f}, {16, 383}, 3u << 16, &box_shape);
        int begins = 0;
        float speed = 0;
        for (int i = 0; i < 300; i++) {
            w.step();
            int32_t n = 0;
            const phys_contact_begin_t* ev = phys_world_contact_events(w.id, &n);
            for (int k = 0; k < n; k++) {
                expect_floor_landing(ev[k], floor_shape, box_shape, 0.05f);
                begins++;
                if (begins == 1) speed = ev[k].approach_speed;
            }
        }
        EXPECT_EQ(begins, 1);
        float expected = std::sqrt(2.0f * 12.0f * h);
        EXPECT_NEAR(speed, expected, expected * 0.02f);
    }
}

// Many boxes pressed onto the floor at once, in a pair table barely larger than its pairs: each
// pair begins once, so every pair finds itself from one tick to the next among its neighbours in
// the table (a pair lost there would begin again on the next step, still approaching).
TEST(Phys, CrowdedPairTableKeepsPressedPairsQuiet) {
    phys_world_def_t d = phys_default_world_def();
    d.gravity = phys_vec3_t{0, -12, 0};
    d.max_contact_pairs = 128;
    phys_world_id_t w = phys_create_world(&d);
    add_floor(w);
    const int side = 10;
    std::vector<phys_body_id_t> boxes;
    for (int i = 0; i < side * side; i++)
        boxes.push_back(add_box(w, PHYS_DYNAMIC, {(float)(i % side) - 4.5f, 0.25f, (float)(i / side) - 4.5f},
                                {0.2f, 0.2f, 0.2f}));
    int begins = 0;
    for (int i = 0; i < 120; i++) {
        for (phys_body_id_t b : boxes) phys_body_set_velocity(b, {0, -1, 0});
        phys_world_step(w, kStep, 4);
        int32_t n = 0;
        phys_world_contact_events(w, &n);
        begins += n;
    }
    EXPECT_EQ(begins, side * side);
    phys_destroy_world(w);
}

TEST(Phys, BodyPairsFilterBothWays) {
    struct Case {
        phys_filter_t falling, ground;
        bool collides;
    } cases[] = {
        {{16, 383}, {1, PHYS_FILTER_ALL}, true},
        {{128, 0}, {1, PHYS_FILTER_ALL}, false},  // carried objects collide with nothing
        {{16, 383}, {1, ~16ull}, false},          // the ground refuses the category
        {{16, 2}, {1, PHYS_FILTER_ALL}, false},   // the falling body refuses the ground
        {{32, 307}, {256, PHYS_FILTER_ALL}, true},
    };
    for (const Case& c : cases) {
        World w;
        add_box(w.id, PHYS_STATIC, {0, -0.5f, 0}, {5, 0.5f, 5}, c.ground);
        phys_body_id_t b = add_box(w.id, PHYS_DYNAMIC, {0, 0.5f, 0}, {0.2f, 0.2f, 0.2f}, c.falling);
        w.step(60);
        float y = phys_body_position(b).y;
        if (c.collides) {
            EXPECT_NEAR(y, 0.2f, 0.05f);
        } else {
            EXPECT_LT(y, -1.0f);
        }
    }
}

bool collect(phys_shape_id_t s, void* ctx) {
    static_cast<std::vector<phys_shape_id_t>*>(ctx)->push_back(s);
    return true;
}

bool stop_at_first(phys_shape_id_t s, void* ctx) {
    static_cast<std::vector<phys_shape_id_t>*>(ctx)->push_back(s);
    return false;
}

TEST(Phys, QueriesFilterOneWay) {
    World w;
    phys_shape_id_t carried, glass, item;
    add_box(w.id, PHYS_KINEMATIC, {0, 1, 0}, {0.3f, 0.3f, 0.3f}, {128, 0}, 6u << 16, &carried);
    add_box(w.id, PHYS_STATIC, {3, 1, 0}, {0.05f, 1, 1}, {256, PHYS_FILTER_ALL}, 1u << 16, &glass);
    add_box(w.id, PHYS_DYNAMIC, {-3, 1, 0}, {0.1f, 0.1f, 0.1f}, {64, 383}, 5u << 16, &item);

    struct Case {
        phys_aabb_t box;
        uint64_t mask;
        phys_shape_id_t want;  // 0: nothing
    } cases[] = {
        {{{-0.5f, 0, -0.5f}, {0.5f, 2, 0.5f}}, 188, carried},  // its own mask of 0 does not matter
        {{{-0.5f, 0, -0.5f}, {0.5f, 2, 0.5f}}, 64, 0},
        {{{-3.5f, 0, -0.5f}, {-2.5f, 2, 0.5f}}, 188, 0},  // items do not block a doorway
        {{{-3.5f, 0, -0.5f}, {-2.5f, 2, 0.5f}}, 64, item},
    };
    for (const Case& c : cases) {
        std::vector<phys_shape_id_t> hits;
        phys_world_overlap_aabb(w.id, c.box, {PHYS_FILTER_ALL, c.mask}, collect, &hits);
        if (c.want) {
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0], c.want);
        } else {
            EXPECT_TRUE(hits.empty());
        }
    }

    // Lines of sight: {4, 1} looks through glass, {4, 257} does not.
    phys_ray_result_t r = phys_world_cast_ray_closest(w.id, {0, 1, 0.2f}, {6, 0, 0}, {4, 1});
    EXPECT_FALSE(r.hit);
    r = phys_world_cast_ray_closest(w.id, {0, 1, 0.2f}, {6, 0, 0}, {4, 257});
    ASSERT_TRUE(r.hit);
    EXPECT_EQ(r.shape, glass);
    EXPECT_NEAR(r.fraction, 2.95f / 6.0f, 1e-3f);
    EXPECT_NEAR(r.normal.x, -1.0f, 1e-3f);

    // Shape overlap with a stopping callback.
    phys_proxy_t probe = phys_make_box_proxy({0, 1, 0}, {4, 1, 1}, {0, 0, 0, 1});
    std::vector<phys_shape_id_t> all, first;
    phys_world_overlap_shape(w.id, &probe, {PHYS_FILTER_ALL, PHYS_FILTER_ALL}, collect, &all);
    phys_world_overlap_shape(w.id, &probe, {PHYS_FILTER_ALL, PHYS_FILTER_ALL}, stop_at_first, &first);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(first.size(), 1u);
}

// A card thrown at a thin slab stays on its near side at any speed: above the speed that starts a
// sweep (half its thinnest extent per tick) the sweep stops it, below it the discrete pass pushes it
// back before its centre crosses. Edge on at a wall (flagged as fast) and flat onto a shelf.
TEST(Phys, ThinSlabsStopCards) {
    struct Case {
        phys_vec3_t slab, slab_half, card, dir;
        float speed;
        bool flagged;
    };
    const phys_vec3_t wall = {1.0f, 1.0f, 0}, wall_half = {0.003f, 1.0f, 1.0f};
    const phys_vec3_t shelf = {0, 0.5f, 0}, shelf_half = {1.0f, 0.003f, 1.0f};
    const Case cases[] = {
        {wall, wall_half, {0, 1.0f, 0}, {1, 0, 0}, 8.0f, true},
        {wall, wall_half, {0, 1.0f, 0}, {1, 0, 0}, 14.0f, true},
        {wall, wall_half, {0, 1.0f, 0}, {1, 0, 0}, 20.0f, true},
        {shelf, shelf_half, {0, 0.53f, 0}, {0, -1, 0}, 2.0f, false},
        {shelf, shelf_half, {0, 0.53f, 0}, {0, -1, 0}, 4.0f, false},
        {shelf, shelf_half, {0, 0.53f, 0}, {0, -1, 0}, 4.7f, false},
        {shelf, shelf_half, {0, 0.53f, 0}, {0, -1, 0}, 6.0f, false},
        {shelf, shelf_half, {0, 0.53f, 0}, {0, -1, 0}, 12.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dir " << c.dir.x << "," << c.dir.y << " speed " << c.speed);
        World w;
        add_floor(w.id);
        add_box(w.id, PHYS_STATIC, c.slab, c.slab_half, {256, PHYS_FILTER_ALL});
        phys_body_id_t card = add_box(w.id, PHYS_DYNAMIC, c.card, {0.12f, 0.02f, 0.06f}, {32, 307});
        phys_body_set_motion_flag(card, c.flagged);
        phys_body_set_velocity(card, {c.dir.x * c.speed, c.dir.y * c.speed, c.dir.z * c.speed});
        w.step(60);
        phys_vec3_t p = phys_body_position(card);
        EXPECT_LT((p.x - c.slab.x) * c.dir.x + (p.y - c.slab.y) * c.dir.y + (p.z - c.slab.z) * c.dir.z, 0.0f);
    }
}

struct CastHit {
    phys_shape_id_t shape = 0;
    float fraction = 2;
};

bool closest_cast(phys_shape_id_t s, phys_vec3_t, phys_vec3_t, float fraction, void* ctx) {
    CastHit* h = static_cast<CastHit*>(ctx);
    if (fraction < h->fraction) {
        h->fraction = fraction;
        h->shape = s;
    }
    return true;
}

TEST(Phys, ShapeCastStopsAtTheRightFraction) {
    World w;
    phys_shape_id_t floor_shape;
    add_floor(w.id, &floor_shape);
    struct Case {
        float start_y, half, drop;
    } cases[] = {{5, 0.5f, 10}, {2, 0.25f, 4}, {1, 0.1f, 1}, {3, 0.5f, 2}};
    for (const Case& c : cases) {
        phys_proxy_t p = phys_make_box_proxy({0, c.start_y, 0}, {c.half, c.half, c.half}, {0, 0, 0, 1});
        CastHit hit;
        phys_world_cast_shape(w.id, &p, {0, -c.drop, 0}, {PHYS_FILTER_ALL, PHYS_FILTER_ALL}, closest_cast, &hit);
        float want = (c.start_y - c.half) / c.drop;
        if (want > 1) {
            EXPECT_EQ(hit.shape, 0u);
        } else {
            EXPECT_EQ(hit.shape, floor_shape);
            EXPECT_NEAR(hit.fraction, want, 0.01f / c.drop + 1e-3f);
        }
    }

    // The same between two proxies, and their distance.
    phys_proxy_t a = phys_make_box_proxy({0, 0, 0}, {1, 1, 1}, {0, 0, 0, 1});
    phys_proxy_t b = phys_make_box_proxy({5, 0, 0}, {1, 1, 1}, {0, 0, 0, 1});
    phys_distance_output_t d = phys_shape_distance(&a, &b);
    EXPECT_NEAR(d.distance, 3.0f, 1e-3f);
    EXPECT_NEAR(d.normal.x, 1.0f, 1e-3f);
    phys_cast_output_t c = phys_shape_cast_pair(&a, &b, {-6, 0, 0}, 1.0f);
    ASSERT_TRUE(c.hit);
    EXPECT_NEAR(c.fraction, 0.5f, 0.01f);
    EXPECT_NEAR(c.normal.x, 1.0f, 1e-3f);
}

struct CastRecord {
    int calls = 0;
    phys_shape_id_t shape = 0;
    float fraction = 2;
    phys_vec3_t normal{};
};

bool record_cast(phys_shape_id_t s, phys_vec3_t, phys_vec3_t normal, float fraction, void* ctx) {
    CastRecord* r = static_cast<CastRecord*>(ctx);
    r->calls++;
    if (fraction < r->fraction) {
        r->fraction = fraction;
        r->shape = s;
        r->normal = normal;
    }
    return true;
}

TEST(Phys, CastsStartingInsideAShapeHitAtZero) {
    // A 0.2 m sphere against a 2 m box whose +z face is at z = 1.
    World w;
    phys_shape_id_t wall;
    add_box(w.id, PHYS_STATIC, {0, 0, 0}, {1, 1, 1}, {1, PHYS_FILTER_ALL}, 1u << 16, &wall);
    phys_proxy_t box = phys_make_box_proxy({0, 0, 0}, {1, 1, 1}, {0, 0, 0, 1});
    struct Case {
        float start_z;
        phys_vec3_t move;
        float want;  // fraction, or -1 for no hit
    } cases[] = {
        {1.15f, {2, 0, 0}, 0.0f},     // 5 cm inside, sliding along the face
        {1.15f, {0, 0, 2}, 0.0f},     // 5 cm inside, leaving
        {1.15f, {0, 0, -1}, 0.0f},    // 5 cm inside, going deeper
        {1.5f, {2, 0, 0}, -1.0f},     // clear, sliding past
        {1.5f, {0, 0, -1}, 0.3f},     // clear, moving in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_z);
        SCOPED_TRACE(c.move.x);
        phys_vec3_t centre{0, 0, c.start_z};
        phys_proxy_t sphere = phys_make_proxy(&centre, 1, 0.2f);
        CastRecord r;
        phys_world_cast_shape(w.id, &sphere, c.move, {PHYS_FILTER_ALL, PHYS_FILTER_ALL}, record_cast, &r);
        phys_cast_output_t pair = phys_shape_cast_pair(&box, &sphere, c.move, 1.0f);
        if (c.want < 0) {
            EXPECT_EQ(r.calls, 0);
            EXPECT_FALSE(pair.hit);
            continue;
        }
        EXPECT_EQ(r.calls, 1);  // each shape once
        EXPECT_EQ(r.shape, wall);
        EXPECT_NEAR(r.fraction, c.want, 0.01f);
        EXPECT_NEAR(r.normal.z, 1.0f, 1e-3f);
        ASSERT_TRUE(pair.hit);
        EXPECT_NEAR(pair.fraction, c.want, 0.01f);
        EXPECT_NEAR(pair.normal.z, 1.0f, 1e-3f);
    }
}

// Requests the physics library made of its allocator while work ran.
template <typename Work>
uint64_t phys_requests_of(Work work) {
    uint64_t before = phys_heap_stats().requests;
    work();
    return phys_heap_stats().requests - before;
}

// Shape queries run several times a frame (the camera's casts): building their proxy shapes takes
// nothing from the physics library's allocator.
TEST(Phys, ShapeQueriesAllocateNothing) {
    World w;
    add_floor(w.id);
    phys_vec3_t points[2] = {{0, 1, 0}, {0, 2, 0}};
    phys_proxy_t capsule = phys_make_proxy(points, 2, 0.3f);
    phys_proxy_t box = phys_make_box_proxy({3, 1, 0}, {0.5f, 0.5f, 0.5f}, {0, 0, 0, 1});
    auto queries = [&] {
        CastRecord r;
        phys_world_cast_shape(w.id, &capsule, {0, -3, 0}, {PHYS_FILTER_ALL, PHYS_FILTER_ALL}, record_cast, &r);
        phys_shape_distance(&capsule, &box);
    };
    queries();  // the library sets up its contact algorithms once
    EXPECT_EQ(phys_requests_of([&] {
                  for (int i = 0; i < 20; i++) queries();
              }),
              0u);
    // The count sees what the library asks for: one request of its own among the queries shows.
    EXPECT_EQ(phys_requests_of([&] {
                  queries();
                  btAlignedFree(btAlignedAlloc(1000, 16));
              }),
              1u);
}

// The step finds capsule-box contacts directly instead of through the general convex path; both
// must agree on the closest points, and where they overlap the contact's push must part them.
TEST(Phys, CapsuleBoxContactMatchesTheGeneralConvexPath) {
    uint32_t seed = 12345;
    auto rnd = [&](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float)(seed >> 8) / 16777216.0f;
    };
    int separated = 0, overlapping = 0;
    for (int i = 0; i < 400; i++) {
        SCOPED_TRACE(i);
        phys_quat_t q = {rnd(-1, 1), rnd(-1, 1), rnd(-1, 1), rnd(-1, 1)};
        float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = {q.x / len, q.y / len, q.z / len, q.w / len};
        if (i % 4 == 0) q = {0, 0, 0, 1};  // level floors and walls
        phys_vec3_t centre = {rnd(-1, 1), rnd(-1, 1), rnd(-1, 1)};
        phys_vec3_t half = {rnd(0.02f, 1.0f), rnd(0.02f, 1.0f), rnd(0.02f, 1.0f)};
        phys_vec3_t a = {centre.x + rnd(-1.5f, 1.5f), centre.y + rnd(-1.5f, 1.5f), centre.z + rnd(-1.5f, 1.5f)};
        phys_vec3_t b = a;
        if (i % 3) b = {a.x + rnd(-1, 1), a.y + rnd(-1, 1), a.z + rnd(-1, 1)};  // every third a sphere
        float radius = rnd(0.05f, 0.4f);
        phys_capsule_box_contact_t c = phys_capsule_box_contact(a, b, radius, centre, half, q);
        phys_vec3_t seg[2] = {a, b};
        phys_proxy_t box = phys_make_box_proxy(centre, half, q);
        phys_proxy_t cap = phys_make_proxy(seg, 2, radius);
        phys_distance_output_t g = phys_shape_distance(&box, &cap);
        if (g.distance > 1e-3f) {
            separated++;
            EXPECT_NEAR(c.distance, g.distance, 1e-4f);
            EXPECT_NEAR(c.normal.x * g.normal.x + c.normal.y * g.normal.y + c.normal.z * g.normal.z, 1.0f, 1e-3f);
            EXPECT_NEAR(c.on_box.x, g.point_a.x, 1e-3f);
            EXPECT_NEAR(c.on_box.y, g.point_a.y, 1e-3f);
            EXPECT_NEAR(c.on_box.z, g.point_a.z, 1e-3f);
        } else if (g.distance == 0) {
            overlapping++;
            ASSERT_LT(c.distance, 1e-4f);
            // Moved along the normal by the depth and a millimetre, the capsule stands clear.
            float push = -c.distance + 1e-3f;
            phys_vec3_t moved[2];
            for (int k = 0; k < 2; k++)
                moved[k] = {seg[k].x + c.normal.x * push, seg[k].y + c.normal.y * push, seg[k].z + c.normal.z * push};
            phys_proxy_t out = phys_make_proxy(moved, 2, radius);
            EXPECT_GT(phys_shape_distance(&box, &out).distance, 0.0f);
        }
    }
    EXPECT_GT(separated, 100);
    EXPECT_GT(overlapping, 50);
}

// A capsule at rest on a box, standing and lying, whichever of the two the world met first: it
// settles on the top face and its landing begins one contact pointing the right way.
TEST(Phys, CapsulesRestOnBoxes) {
    for (bool capsule_first : {true, false}) {
        for (bool lying : {false, true}) {
            SCOPED_TRACE(testing::Message() << "capsule_first " << capsule_first << " lying " << lying);
            World w;
            phys_shape_id_t floor_shape = 0, cap_shape = 0;
            phys_body_def_t bd = phys_default_body_def();
            bd.type = PHYS_DYNAMIC;
            bd.position = {0.3f, 1.5f, -0.2f};
            bd.motion_locks = lying ? 0 : PHYS_LOCK_ANGULAR_X | PHYS_LOCK_ANGULAR_Y | PHYS_LOCK_ANGULAR_Z;
            phys_shape_def_t sd = phys_default_shape_def();
            sd.enable_contact_events = 1;
            phys_capsule_t cap = {{0, -0.5f, 0}, {0, 0.5f, 0}, 0.3f};
            if (lying) cap = {{-0.5f, 0, 0}, {0.5f, 0, 0}, 0.3f};
            phys_body_id_t body = 0;
            auto make_capsule = [&] {
                body = phys_create_body(w.id, &bd);
                cap_shape = phys_create_capsule_shape(body, &sd, &cap);
                phys_body_update_mass(body);
            };
            if (capsule_first) make_capsule();
            add_floor(w.id, &floor_shape);
            if (!capsule_first) make_capsule();
            int begins = 0;
            for (int i = 0; i < 120; i++) {
                w.step();
                int32_t n = 0;
                const phys_contact_begin_t* ev = phys_world_contact_events(w.id, &n);
                for (int k = 0; k < n; k++) {
                    expect_floor_landing(ev[k], floor_shape, cap_shape, 0.02f);
                    begins++;
                }
            }
            EXPECT_EQ(begins, 1);
            phys_vec3_t p = phys_body_position(body);
            EXPECT_NEAR(p.y, lying ? 0.3f : 0.8f, 0.01f);
            EXPECT_NEAR(p.x, 0.3f, 0.01f);
            EXPECT_NEAR(p.z, -0.2f, 0.01f);
        }
    }
}

// The pool's spare is what it can hand out without the system heap, however its blocks were
// left: pieces too large for the block being carved open blocks of their own and strand the
// ends of the earlier ones, and those ends are never carved again.
TEST(Phys, PoolSpareIsWhatCanBeCarved) {
    World w;
    const size_t big = ((size_t)16 << 20) - 64, small = ((size_t)64 << 10) - 64;
    std::vector<void*> pieces;
    uint64_t calls = phys_heap_stats().system_calls;
    while (phys_heap_stats().system_calls == calls) pieces.push_back(btAlignedAlloc(big, 16));
    // A small piece opens a fresh block when no freed piece of its size waits; the next big one
    // strands that block's end too.
    pieces.push_back(btAlignedAlloc(small, 16));
    pieces.push_back(btAlignedAlloc(big, 16));
    const phys_heap_stats_t before = phys_heap_stats();
    ASSERT_GT(before.system_calls, calls);
    EXPECT_LT(before.spare_bytes, big);
    for (uint64_t n = before.spare_bytes / (64 << 10); n > 0; n--) pieces.push_back(btAlignedAlloc(small, 16));
    EXPECT_EQ(phys_heap_stats().system_calls, before.system_calls);

    // A new world finds the pool short and reserves again, so its steps carve what it reserved.
    World next;
    const phys_heap_stats_t after = phys_heap_stats();
    EXPECT_GT(after.system_calls, before.system_calls);
    EXPECT_GE(after.spare_bytes, (uint64_t)8 << 20);
    for (void* p : pieces) btAlignedFree(p);
}

TEST(Phys, OnlyPairsWithADynamicBodyTouch) {
    struct Case {
        phys_body_type_t mover, target;
        bool touches;
    } cases[] = {
        {PHYS_KINEMATIC, PHYS_STATIC, false},
        {PHYS_KINEMATIC, PHYS_KINEMATIC, false},
        {PHYS_KINEMATIC, PHYS_DYNAMIC, true},
        {PHYS_DYNAMIC, PHYS_STATIC, true},
        {PHYS_DYNAMIC, PHYS_KINEMATIC, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mover) * 10 + int(c.target));
        phys_world_def_t d = phys_default_world_def();
        d.gravity = {0, 0, 0};
        phys_world_id_t w = phys_create_world(&d);
        phys_shape_id_t ms, ts;
        phys_body_id_t mover = add_box(w, c.mover, {-1, 0, 0}, {0.25f, 0.25f, 0.25f}, {1, PHYS_FILTER_ALL}, 0, &ms);
        add_box(w, c.target, {0, 0, 0}, {0.25f, 0.25f, 0.25f}, {1, PHYS_FILTER_ALL}, 0, &ts);
        phys_body_set_velocity(mover, {3, 0, 0});
        int begins = 0;
        for (int i = 0; i < 30; i++) {
            phys_world_step(w, kStep, 4);
            int32_t n = 0;
            const phys_contact_begin_t* ev = phys_world_contact_events(w, &n);
            for (int k = 0; k < n; k++)
                begins += (ev[k].shape_a == ms && ev[k].shape_b == ts) || (ev[k].shape_a == ts && ev[k].shape_b == ms);
        }
        EXPECT_EQ(begins, c.touches ? 1 : 0);
        // A kinematic mover keeps its course through whatever it does not touch.
        if (c.mover == PHYS_KINEMATIC && !c.touches) {
            EXPECT_NEAR(phys_body_position(mover).x, 0.5f, 0.01f);
        }
        phys_destroy_world(w);
    }
}

TEST(Phys, KinematicBodyPushesDynamic) {
    World w;
    add_floor(w.id);
    phys_body_id_t pusher = add_box(w.id, PHYS_KINEMATIC, {-2, 0.5f, 0}, {0.5f, 0.5f, 0.5f});
    phys_body_id_t box = add_box(w.id, PHYS_DYNAMIC, {0, 0.25f, 0}, {0.25f, 0.25f, 0.25f});
    phys_body_set_velocity(pusher, {2, 0, 0});
    w.step(90);  // 1.5 s: the pusher travels 3 m
    EXPECT_NEAR(phys_body_position(pusher).x, 1.0f, 0.01f);
    EXPECT_GT(phys_body_position(box).x, 1.2f);
}

TEST(Phys, TypesSwitchInPlaceAndSleepingBodiesStay) {
    World w;
    add_floor(w.id);
    phys_body_id_t b = add_box(w.id, PHYS_DYNAMIC, {0, 3, 0}, {0.2f, 0.2f, 0.2f});
    phys_body_set_type(b, PHYS_STATIC);
    w.step(30);
    EXPECT_FLOAT_EQ(phys_body_position(b).y, 3.0f);
    phys_body_set_type(b, PHYS_DYNAMIC);
    EXPECT_EQ(phys_body_type(b), PHYS_DYNAMIC);
    w.step(60);
    EXPECT_NEAR(phys_body_position(b).y, 0.2f, 0.05f);

    phys_body_def_t bd = phys_default_body_def();
    bd.type = PHYS_DYNAMIC;
    bd.position = {3, 2, 0};
    bd.is_awake = 0;
    phys_body_id_t asleep = phys_create_body(w.id, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    phys_hull_t h = phys_make_box(0.2f, 0.2f, 0.2f);
    phys_create_hull_shape(asleep, &sd, &h);
    w.step(30);
    EXPECT_FALSE(phys_body_is_awake(asleep));
    EXPECT_FLOAT_EQ(phys_body_position(asleep).y, 2.0f);
    phys_body_apply_impulse(asleep, {0, 0, 0.1f}, true);
    w.step(30);
    EXPECT_LT(phys_body_position(asleep).y, 2.0f);

    // Motion locks keep a body upright and in its lane.
    phys_body_id_t locked = add_box(w.id, PHYS_DYNAMIC, {-3, 1, 0}, {0.2f, 0.5f, 0.2f});
    phys_body_set_motion_locks(locked, PHYS_LOCK_ANGULAR_X | PHYS_LOCK_ANGULAR_Z | PHYS_LOCK_LINEAR_Z);
    phys_body_set_angular_velocity(locked, {5, 0, 5});
    phys_body_set_velocity(locked, {0, 0, 3});
    w.step(30);
    EXPECT_NEAR(phys_body_position(locked).z, 0.0f, 1e-4f);
    phys_quat_t q = phys_body_rotation(locked);
    EXPECT_NEAR(q.x, 0.0f, 1e-4f);
    EXPECT_NEAR(q.z, 0.0f, 1e-4f);
}

TEST(Phys, IdsAreGenerational) {
    phys_shape_id_t s1, s2;
    phys_body_id_t b;
    phys_world_id_t old_world;
    {
        World w;
        old_world = w.id;
        b = add_box(w.id, PHYS_DYNAMIC, {0, 0, 0}, {1, 1, 1}, {1, PHYS_FILTER_ALL}, 42, &s1);
        phys_shape_def_t sd = phys_default_shape_def();
        sd.user_data = 43;
        phys_capsule_t cap = {{0, -0.5f, 0}, {0, 0.5f, 0}, 0.3f};
        s2 = phys_create_capsule_shape(b, &sd, &cap);
        phys_shape_id_t list[4];
        ASSERT_EQ(phys_body_shapes(b, list, 4), 2);
        EXPECT_EQ(list[0], s1);
        EXPECT_EQ(list[1], s2);
        EXPECT_EQ(phys_shape_user_data(s2), 43u);
        EXPECT_EQ(phys_shape_body(s2), b);

        phys_destroy_shape(s1, true);
        EXPECT_FALSE(phys_shape_is_valid(s1));
        EXPECT_TRUE(phys_shape_is_valid(s2));
        phys_shape_id_t again;
        add_box(w.id, PHYS_STATIC, {5, 0, 0}, {1, 1, 1}, {1, PHYS_FILTER_ALL}, 0, &again);
        EXPECT_NE(again, s1);  // the slot is reused under a new generation
        EXPECT_FALSE(phys_shape_is_valid(s1));
        phys_destroy_shape(s1, true);  // stale: ignored

        phys_destroy_body(b);
        EXPECT_FALSE(phys_body_is_valid(b));
        EXPECT_FALSE(phys_shape_is_valid(s2));
        b = add_box(w.id, PHYS_DYNAMIC, {0, 0, 0}, {1, 1, 1}, {1, PHYS_FILTER_ALL}, 0, &s1);
    }
    EXPECT_FALSE(phys_world_is_valid(old_world));
    EXPECT_FALSE(phys_body_is_valid(b));
    World next;
    EXPECT_NE(next.id, old_world);
    add_box(next.id, PHYS_DYNAMIC, {0, 0, 0}, {1, 1, 1});
    EXPECT_FALSE(phys_body_is_valid(b));
    EXPECT_FALSE(phys_shape_is_valid(s1));
}

TEST(Phys, EventsFlagDisableMassAndShapeQueries) {
    World w;
    phys_shape_id_t floor_shape;
    add_floor(w.id, &floor_shape);
    // Mass follows density and volume.
    phys_body_def_t bd = phys_default_body_def();
    bd.type = PHYS_DYNAMIC;
    bd.position = {0, 2, 0};
    phys_body_id_t quiet = phys_create_body(w.id, &bd);
    phys_shape_def_t sd = phys_default_shape_def();
    sd.enable_contact_events = 0;
    sd.density = 10.0f;
    phys_hull_t h = phys_make_box(0.5f, 0.5f, 0.5f);
    phys_create_hull_shape(quiet, &sd, &h);
    EXPECT_FLOAT_EQ(phys_body_mass(quiet), 10.0f);
    // A second world where neither the floor nor the box asks for events.
    phys_world_def_t d2 = phys_default_world_def();
    phys_world_id_t w2 = phys_create_world(&d2);
    phys_body_def_t fd = phys_default_body_def();
    fd.position = {0, -0.5f, 0};
    phys_body_id_t floor2 = phys_create_body(w2, &fd);
    phys_create_hull_shape(floor2, &sd, &h);
    phys_body_id_t drop2 = phys_create_body(w2, &bd);
    phys_create_hull_shape(drop2, &sd, &h);
    int total = 0;
    for (int i = 0; i < 90; i++) {
        phys_world_step(w2, kStep, 4);
        int32_t n = 0;
        phys_world_contact_events(w2, &n);
        total += n;
    }
    EXPECT_EQ(total, 0);
    EXPECT_NEAR(phys_body_position(drop2).y, 0.5f, 0.05f);
    phys_destroy_world(w2);

    // A disabled body neither falls nor shows up in queries; enabled again it does both.
    phys_body_id_t b = add_box(w.id, PHYS_DYNAMIC, {5, 3, 0}, {0.2f, 0.2f, 0.2f}, {16, 383});
    phys_body_disable(b);
    w.step(30);
    EXPECT_FLOAT_EQ(phys_body_position(b).y, 3.0f);
    phys_ray_result_t r = phys_world_cast_ray_closest(w.id, {5, 5, 0}, {0, -10, 0}, {PHYS_FILTER_ALL, 16});
    EXPECT_FALSE(r.hit);
    phys_body_enable(b);
    r = phys_world_cast_ray_closest(w.id, {5, 5, 0}, {0, -10, 0}, {PHYS_FILTER_ALL, 16});
    EXPECT_TRUE(r.hit);
    EXPECT_NEAR(r.point.y, 3.2f, 1e-3f);

    // Shape bounds and closest points.
    phys_shape_id_t s;
    phys_body_id_t probe = add_box(w.id, PHYS_STATIC, {-5, 1, 0}, {1, 0.5f, 0.25f}, {1, PHYS_FILTER_ALL}, 0, &s);
    phys_aabb_t box = phys_shape_aabb(s);
    EXPECT_NEAR(box.lower.x, -6.0f, 1e-3f);
    EXPECT_NEAR(box.upper.y, 1.5f, 1e-3f);
    EXPECT_NEAR(box.upper.z, 0.25f, 1e-3f);
    phys_vec3_t c = phys_shape_closest_point(s, {-5, 4, 0});
    EXPECT_NEAR(c.y, 1.5f, 1e-2f);
    EXPECT_NEAR(c.x, -5.0f, 1e-2f);
    c = phys_shape_closest_point(s, {-5, 1, 0});  // inside
    EXPECT_FLOAT_EQ(c.y, 1.0f);
    EXPECT_EQ(phys_body_user_data(probe), 0u);
}

TEST(PhysDeathTest, MisuseStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    World w;
    phys_body_id_t b = add_box(w.id, PHYS_DYNAMIC, {0, 0, 0}, {1, 1, 1});
    phys_destroy_body(b);
    EXPECT_DEATH(phys_body_position(b), "phys_body_position: invalid body id");
    EXPECT_DEATH(phys_world_step(w.id, -1.0f, 4), "phys_world_step: bad dt");
    EXPECT_DEATH(phys_make_box(0, 1, 1), "phys_make_box: bad half extents");
    phys_body_def_t bd = phys_default_body_def();
    bd.position.x = NAN;
    EXPECT_DEATH(phys_create_body(w.id, &bd), "phys_create_body: non-finite");
}

// Floor 1 played for ten seconds: every loose prop thrown at a neighbour again and again (so pairs
// meet for the first time all along), the heroine walking, turning and punching, the NPCs on their
// rounds. After the first step the physics library takes nothing from the system heap, although it
// does ask for memory as new pairs meet.
TEST(Phys, FloorStepsTakeNothingFromTheSystemHeap) {
    HeistRun run(0);
    heist_run_t* r = run.get();
    std::vector<phys_body_id_t> loose;
    for (int32_t k = 0; k < r->prop_count; k++) {
        phys_body_id_t b = r->props[k].body;
        if (b && phys_body_is_valid(b) && phys_body_type(b) == PHYS_DYNAMIC) loose.push_back(b);
    }
    ASSERT_GT(loose.size(), 10u);
    ASSERT_GT(r->npc_count, 0);
    auto knock = [&](int32_t round) {
        for (size_t i = 0; i < loose.size(); i++) {
            phys_vec3_t a = phys_body_position(loose[i]);
            phys_vec3_t b = phys_body_position(loose[(i + 1 + (size_t)round) % loose.size()]);
            phys_vec3_t d = {b.x - a.x, 0, b.z - a.z};
            float len = std::sqrt(d.x * d.x + d.z * d.z);
            if (len < 1e-3f || len > 4.0f) d = {1, 0, 0}, len = 1;
            float m = phys_body_mass(loose[i]);
            phys_body_apply_impulse(loose[i], {m * 4 * d.x / len, m * 2, m * 4 * d.z / len}, true);
        }
    };
    player_intent_t in = {};
    in.move_forward = 1;
    heist_step(r, &in, 1.0f / 60);
    heist_events_clear(r);
    const phys_heap_stats_t before = phys_heap_stats();
    int begins = 0;
    for (int32_t i = 1; i < 600; i++) {
        if (i % 40 == 1) knock(i / 40);
        in.turn = i % 240 < 60 ? 1.0f : 0.0f;
        in.punch = i % 50 == 0;
        heist_step(r, &in, 1.0f / 60);
        int32_t n = 0;
        phys_world_contact_events(r->world, &n);
        begins += n;
        heist_events_clear(r);
    }
    const phys_heap_stats_t after = phys_heap_stats();
    EXPECT_GT(begins, 0);
    EXPECT_GT(after.requests, before.requests);
    EXPECT_EQ(after.system_calls, before.system_calls);
}

}  // namespace
