// Entities, sparse sets, the type registry and the transform, drawable, material and mesh stores.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_stores.h"

namespace {

// Gives each test a fresh pool of 16 entities. TearDown shuts the stores down before the pool and
// does so for stores the test did not start, so a shutdown without an init has to be harmless.
class Ecs : public ::testing::Test {
   protected:
    void SetUp() override {
        ov_ecs_desc_t d = {16};
        ASSERT_EQ(ov_ecs_entity_pool_init(&d), 0u);
    }
    void TearDown() override {
        ov_ecs_transform_shutdown();
        ov_ecs_drawable_shutdown();
        ov_ecs_material_shutdown();
        ov_ecs_mesh_shutdown();
        ov_ecs_entity_pool_shutdown();
    }
};

using EcsDeath = Ecs;

// A plain sparse set whose callbacks log what they were asked to do.
std::vector<std::pair<int, int>> g_moves;
// The callbacks take no user pointer, so their logs are globals, and a test that reads them clears
// them first.
std::vector<int> g_adds;
void log_add(uint16_t p) { g_adds.push_back(p); }
// Logs destination first, then source: {0, 2} means that the data at place 2 goes to place 0.
void log_move(uint16_t d, uint16_t s) { g_moves.push_back({d, s}); }

TEST_F(Ecs, HandlesCountUpAndReuseWithNewGenerations) {
    const ov_ecs_entity_t a = ov_ecs_entity_create(), b = ov_ecs_entity_create(), c = ov_ecs_entity_create();
    EXPECT_EQ(a, 65537u);
    EXPECT_EQ(b, 65538u);
    EXPECT_EQ(c, 65539u);
    ov_ecs_entity_destroy(b);
    EXPECT_EQ(ov_ecs_entity_alive(b), 0);
    // The freed index 2 is handed out before the untouched index 4, and 3 * 65536 + 2 = 196610.
    const ov_ecs_entity_t b2 = ov_ecs_entity_create();
    EXPECT_EQ(b2, 196610u);  // index 2, generation bumped at destroy and at create
    EXPECT_EQ(ov_ecs_entity_alive(b), 0);
    EXPECT_EQ(ov_ecs_entity_handle(2), b2);
    EXPECT_EQ(ov_ecs_entity_handle(0x10002), b2);  // only the low 16 bits count
    // An index above the capacity of 16 gives 0 instead of stopping the process.
    EXPECT_EQ(ov_ecs_entity_handle(17), 0u);
    EXPECT_EQ(ov_ecs_entity_enabled(a), 1);
    // The enabled value is stored as given, not reduced to 0 or 1.
    ov_ecs_entity_set_enabled(a, 7);
    EXPECT_EQ(ov_ecs_entity_enabled(a), 7);
    EXPECT_EQ(ov_ecs_entity_alive(0), 0);
    EXPECT_EQ(ov_ecs_entity_capacity(), 16);
    // Three entities are live at this point, so 13 more fill the pool of 16 and the next call
    // returns 0.
    for (int i = 3; i < 16; i++) EXPECT_NE(ov_ecs_entity_create(), 0u);
    EXPECT_EQ(ov_ecs_entity_create(), 0u);  // exhausted
}

// Does without the fixture because it needs to start with no pool. Result 0 means success and 2 a
// missing description or zero capacity.
TEST(EcsPool, InitResults) {
    EXPECT_EQ(ov_ecs_entity_pool_init(nullptr), 2u);
    ov_ecs_desc_t zero = {0};
    EXPECT_EQ(ov_ecs_entity_pool_init(&zero), 2u);
    EXPECT_EQ(ov_ecs_entity_capacity(), 0);
    ov_ecs_desc_t big = {65535};
    ASSERT_EQ(ov_ecs_entity_pool_init(&big), 0u);
    ov_ecs_sparse_set_t s;
    // A set may be as large as the pool but not larger, so the pool has to exist before the set is
    // created.
    EXPECT_EQ(ov_ecs_set_init(&s, 65535, log_add, log_move), 0u);
    ov_ecs_set_free(&s);
    EXPECT_EQ(ov_ecs_set_init(&s, 0, log_add, log_move), 2u);
    EXPECT_EQ(ov_ecs_transform_init(&big), 0u);
    ov_ecs_transform_shutdown();
    ov_ecs_entity_pool_shutdown();
    EXPECT_EQ(ov_ecs_entity_capacity(), 0);
}

TEST_F(Ecs, RemovalSwapsTheLastEntryIn) {
    g_moves.clear();
    g_adds.clear();
    ov_ecs_sparse_set_t s;
    ASSERT_EQ(ov_ecs_set_init(&s, 8, log_add, log_move), 0u);
    const ov_ecs_entity_t a = ov_ecs_entity_create(), b = ov_ecs_entity_create(), c = ov_ecs_entity_create();
    for (ov_ecs_entity_t e : {a, b, c}) ov_ecs_set_add(&s, e);
    EXPECT_EQ(g_adds, (std::vector<int>{0, 1, 2}));
    // The set holds a, b, c at places 0, 1, 2. Removing a moves the last entry, c, into place 0,
    // so the order becomes c, b. Places are therefore not stable across a removal.
    ov_ecs_set_remove(&s, a);
    EXPECT_EQ(g_moves, (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_EQ(ov_ecs_set_count(&s), 2);
    EXPECT_EQ(ov_ecs_set_dense(&s)[0], c & 0xFFFF);
    EXPECT_EQ(ov_ecs_set_dense(&s)[1], b & 0xFFFF);
    EXPECT_EQ(ov_ecs_set_index(&s, c), 0);
    EXPECT_EQ(ov_ecs_set_index(&s, a), OV_ECS_ABSENT);
    // Removing the last entry moves nothing; removing an absent one changes nothing.
    ov_ecs_set_remove(&s, b);
    ov_ecs_set_remove(&s, a);
    EXPECT_EQ(g_moves.size(), 1u);
    EXPECT_EQ(ov_ecs_set_count(&s), 1);
    ov_ecs_set_remove(&s, c);
    ov_ecs_set_remove(&s, c);  // empty set
    EXPECT_EQ(ov_ecs_set_count(&s), 0);
    ov_ecs_set_free(&s);
    // A freed set answers 0 for a live entity rather than stopping.
    EXPECT_EQ(ov_ecs_set_has(&s, a), 0);  // not initialised
}

TEST_F(Ecs, RegistryListsTypesAndDestroyStripsEveryStore) {
    ov_ecs_desc_t d = {8};
    // Type numbers follow the order of these calls: transform 0, drawable 1, material 2, mesh 3.
    // The numbers used below depend on it.
    ASSERT_EQ(ov_ecs_transform_init(&d), 0u);
    ASSERT_EQ(ov_ecs_drawable_init(&d), 0u);
    ASSERT_EQ(ov_ecs_material_init(&d), 0u);
    ASSERT_EQ(ov_ecs_mesh_init(&d), 0u);
    EXPECT_EQ(ov_ecs_type_count(), 4);
    EXPECT_EQ(ov_ecs_type_find("mesh"), 3);
    // Lookup is case-sensitive, and 255 means not found.
    EXPECT_EQ(ov_ecs_type_find("Mesh"), 255);
    EXPECT_EQ(ov_ecs_type_get(4), nullptr);
    EXPECT_STREQ(ov_ecs_type_get(1)->name, "drawable");
    const ov_ecs_entity_t e = ov_ecs_entity_create(), other = ov_ecs_entity_create();
    ov_ecs_transform_add(e);
    ov_ecs_mesh_add(e);
    ov_ecs_mesh_add(other);
    // 9 is no registered type, so a slot that still holds 9 was not written.
    uint8_t types[4] = {9, 9, 9, 9};
    EXPECT_EQ(ov_ecs_entity_types(e, nullptr, 0), 2);
    // The return value is the full count of 2 even when the buffer has room for one; only types[0]
    // is filled.
    EXPECT_EQ(ov_ecs_entity_types(e, types, 1), 2);
    EXPECT_EQ(types[0], 0);
    EXPECT_EQ(types[1], 9);
    EXPECT_EQ(ov_ecs_type_has(e, 3), 1);
    EXPECT_EQ(ov_ecs_type_has(e, 1), 0);
    *ov_ecs_mesh_get(other) = 42;
    ov_ecs_entity_destroy(e);
    // e sat first in "mesh": other moved into its place with its handle.
    EXPECT_EQ(*ov_ecs_mesh_get(other), 42u);
    EXPECT_EQ(ov_ecs_mesh_has(other), 1);
    // A store shut down before the pool stays registered and reports nothing.
    ov_ecs_mesh_shutdown();
    EXPECT_EQ(ov_ecs_mesh_has(other), 0);
    // Destroying visits the registered stores, and mesh is still registered though shut down, so
    // it has to be skipped without harm.
    ov_ecs_entity_destroy(other);
    EXPECT_EQ(ov_ecs_type_count(), 4);
}

TEST_F(Ecs, TransformDefaultsRotationAndColumns) {
    ov_ecs_desc_t d = {8};
    ASSERT_EQ(ov_ecs_transform_init(&d), 0u);
    const ov_ecs_entity_t e = ov_ecs_entity_create();
    ov_ecs_transform_add(e);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The matrix is already the identity before the first update. 64 bytes are its 16 floats.
    EXPECT_EQ(memcmp(ov_ecs_transform_world(e), identity, 64), 0);
    EXPECT_EQ(*ov_ecs_transform_dirty(e), 1);
    ov_ecs_transform_update();
    EXPECT_EQ(memcmp(ov_ecs_transform_world(e), identity, 64), 0);
    EXPECT_EQ(*ov_ecs_transform_dirty(e), 0);

    struct rot_case_t {
        float in[4], out[4];
    };
    // A zero quaternion becomes the identity rotation, and others are scaled to length 1: (0, 3,
    // 0, 4) has length 5 and gives (0, 0.6, 0, 0.8).
    const rot_case_t rots[] = {{{0, 0, 0, 0}, {0, 0, 0, 1}}, {{0, 0, 0, 2}, {0, 0, 0, 1}}, {{0, 3, 0, 4}, {0, 0.6f, 0, 0.8f}}};
    for (const rot_case_t& r : rots) {
        ov_ecs_transform_set_rotation(e, r.in);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(ov_ecs_transform_rotation(e)[i], r.out[i]);
    }

    const float q[4] = {0, 0, 0, 1};
    ov_ecs_transform_set_position(e, 1, 2, 3);
    ov_ecs_transform_set_scale(e, 2, 2, 2);
    ov_ecs_transform_set_rotation(e, q);
    ov_ecs_transform_update();
    // The matrix is stored by columns: the scale of 2 sits on the diagonal and the position 1, 2,
    // 3 in elements 12 to 14.
    const float expect[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(ov_ecs_transform_world(e)[i], expect[i]) << i;

    // A quarter turn about +Y written unnormalised through the pointer still gives a pure
    // rotation: x goes to -z.
    float* rot = ov_ecs_transform_rotation(e);
    rot[0] = 0;
    rot[1] = 2 * 0.70710678f;
    rot[2] = 0;
    rot[3] = 2 * 0.70710678f;
    // Resets the earlier scale of 2, so that the matrix holds the rotation alone apart from its
    // position.
    ov_ecs_transform_set_scale(e, 1, 1, 1);
    ov_ecs_transform_update();
    const float* m = ov_ecs_transform_world(e);
    // Elements 0 to 2 are where x goes, here (0, 0, -1), and 8 to 10 are where z goes, here (1, 0,
    // 0). The quaternion has length 2, so without normalising the values would not be 0 and 1.
    EXPECT_NEAR(m[0], 0.0f, 1e-6);
    EXPECT_NEAR(m[2], -1.0f, 1e-6);
    EXPECT_NEAR(m[8], 1.0f, 1e-6);
    EXPECT_NEAR(m[10], 0.0f, 1e-6);
    // Entries whose dirty byte is not exactly 1 keep their matrix.
    *ov_ecs_transform_dirty(e) = 2;
    // The dirty byte is written again after this call, so the value the setter leaves there cannot
    // decide the result. Element 12 keeps the old x of 1.
    ov_ecs_transform_set_position(e, 9, 9, 9);
    *ov_ecs_transform_dirty(e) = 2;
    ov_ecs_transform_update();
    EXPECT_FLOAT_EQ(m[12], 1.0f);

    ov_ecs_transform_view_t v;
    ov_ecs_transform_view(&v);
    EXPECT_EQ(v.count, 1);
    // The sparse array is indexed by the low 16 bits of the handle and gives the place in the
    // dense arrays. The view points into the store itself, as the world pointer shows.
    EXPECT_EQ(v.sparse[e & 0xFFFF], 0);
    EXPECT_EQ(v.world, m);
}

TEST_F(Ecs, DrawableAndHandleStoreDefaults) {
    ov_ecs_desc_t d = {8};
    ASSERT_EQ(ov_ecs_drawable_init(&d), 0u);
    ASSERT_EQ(ov_ecs_material_init(&d), 0u);
    const ov_ecs_entity_t e = ov_ecs_entity_create();
    EXPECT_EQ(ov_ecs_drawable_add(e), 1);
    EXPECT_EQ(ov_ecs_material_add(e), 1);
    EXPECT_EQ(ov_ecs_drawable_color(e), 0xFFFFFFFFu);
    EXPECT_EQ(*ov_ecs_drawable_flag(e), 1);
    EXPECT_EQ(*ov_ecs_drawable_value(e), 0);
    EXPECT_EQ(*ov_ecs_material_get(e), 0u);
    ov_ecs_drawable_set_color(e, 0x11223344u);
    ov_ecs_drawable_set_flag(e, 0);
    ov_ecs_drawable_view_t v;
    ov_ecs_drawable_view(&v);
    // The entity is the store's only entry, so its data sits at place 0 of the view's arrays.
    EXPECT_EQ(v.color[0], 0x11223344u);
    EXPECT_EQ(v.flag[0], 0);
}

TEST_F(EcsDeath, MisuseStops) {
    // In this style the child starts the test binary afresh and runs this test up to the death
    // statement, so the fixture and the setup below are repeated for each one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ov_ecs_desc_t d = {4};
    ASSERT_EQ(ov_ecs_transform_init(&d), 0u);
    ASSERT_EQ(ov_ecs_mesh_init(&d), 0u);
    const ov_ecs_entity_t e = ov_ecs_entity_create();
    ov_ecs_transform_add(e);
    ov_ecs_sparse_set_t s;
    // Adding 0x10000 keeps the index and raises the generation by one, which makes a handle that
    // does not match the live entity.
    EXPECT_DEATH(ov_ecs_entity_destroy(e + 0x10000), "not live");
    EXPECT_DEATH(ov_ecs_entity_set_enabled(0, 1), "not live");
    EXPECT_DEATH(ov_ecs_entity_enabled(0x10009), "not live");
    EXPECT_DEATH(ov_ecs_transform_add(e), "already in the set");
    EXPECT_DEATH(ov_ecs_mesh_get(e), "ov_ecs_mesh_get: entity 0x00010001 is not in the store");
    EXPECT_DEATH(ov_ecs_transform_world(e + 0x10000), "ov_ecs_transform_world: .* not live");
    EXPECT_DEATH(ov_ecs_set_init(&s, 8, log_add, nullptr), "null set or callback");
    // 32 exceeds the fixture's pool of 16; the line above uses 8, so that only the null callback
    // can be at fault there.
    EXPECT_DEATH(ov_ecs_set_init(&s, 32, log_add, log_move), "above the entity pool");
    ASSERT_EQ(ov_ecs_set_init(&s, 4, log_add, log_move), 0u);
    EXPECT_DEATH(ov_ecs_set_has(&s, 0), "entity 0");
    ov_ecs_set_free(&s);
    // Transform is already registered, yet the message is about the null description, so that
    // check comes first.
    EXPECT_DEATH(ov_ecs_transform_init(nullptr), "null description");
    EXPECT_DEATH(ov_ecs_transform_init(&d), "already registered");
    EXPECT_DEATH(ov_ecs_type_find(nullptr), "null name");
    // Two types are registered, 0 and 1, so 2 is the first number out of range.
    EXPECT_DEATH(ov_ecs_type_has(e, 2), "not below the count");
    EXPECT_DEATH(ov_ecs_entity_types(e, nullptr, 1), "null out");
    // The mesh store holds 4 and the pool 16, so the fifth add overflows the store while entities
    // are still available.
    EXPECT_DEATH(
        {
            for (int i = 0; i < 5; i++) ov_ecs_mesh_add(ov_ecs_entity_create());
        },
        "set full");
    // The pool is gone before TearDown runs, so the store shutdowns there and a second pool
    // shutdown must cope with that.
    ov_ecs_entity_pool_shutdown();
    EXPECT_DEATH(ov_ecs_entity_create(), "not initialised");
}

}  // namespace
