/*
 * Builds level geometry and checks its meshes, slabs, panels and lights without the real mesh
 * activation. Two fakes stand in for activating and deactivating a mesh: they hand out handles,
 * record a hash and a vertex count for each blob and count the live meshes. Tests go from a group
 * id through its render slot to the handle, and from there to the recorded hash. The mesh tables
 * and the live count are shared by the whole program, so tests that build must also release, and
 * leak checks compare with a count taken first. The last tests check fixture depth, panel
 * placement and room style on small hand-made levels.
 */
#include "game/scene/levelgeo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "game/render/levelmesh.h"
#include "game/render/meshtable.h"
#include "game/render/render.h"
#include "game/scene/scene.h"

// The gfx activation, redirected by the linker: every blob gets a handle and leaves its hash behind.
namespace fake {
// Handles only count up and are not reused, so what is recorded for a released mesh is never
// overwritten by a later one.
uint32_t next_mesh = 100;
std::map<uint32_t, uint64_t> hash_of;  // handle -> FNV-1a of the blob
std::map<uint32_t, uint32_t> vertices_of;
// Activations minus deactivations; a leak shows up as a value above the one noted at the start of
// a test.
uint32_t live = 0;
}  // namespace fake

// The linker's wrap option sends calls for a symbol to the same name with __wrap_ in front. The
// rest is the mangled C++ name with its parameter types, so a change to the signature of
// activate_mesh needs a new name here. The extern "C" keeps this name from being mangled again.
extern "C" uint32_t __wrap__Z13activate_meshPKhj(const uint8_t* asset, uint32_t size) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < size; ++i) h = (h ^ asset[i]) * 1099511628211ull;
    uint32_t vc;
    // The vertex count is read from byte 12 of the blob, so a blob needs at least 16 bytes.
    // Copying it avoids a misaligned read, as the pointer is to plain bytes.
    std::memcpy(&vc, asset + 12, 4);
    fake::hash_of[fake::next_mesh] = h;
    fake::vertices_of[fake::next_mesh] = vc;
    ++fake::live;
    return fake::next_mesh++;
}
extern "C" void __wrap__Z15deactivate_meshj(uint32_t) { --fake::live; }

namespace {

std::vector<uint64_t> group_hashes() {
    std::vector<uint64_t> out;
    for (uint32_t g = 0; g < LEVELGEO_GROUP_COUNT; ++g) {
        // Id 0 means that the group has no mesh. It still gets an entry, so that two results
        // compare group by group.
        int16_t id = levelgeo_group_ids()[g];
        out.push_back(id ? fake::hash_of[render_mesh_slot((uint16_t)id)->mesh] : 0);
    }
    return out;
}

TEST(Levelgeo, EveryFloorBuildsAllGroupsTheSameEveryTime) {
    for (int32_t f = 0; f < LEVEL_FLOOR_COUNT; ++f) {
        const level_def_t* level = &k_level_defs[f];
        levelgeo_build(level);
        ASSERT_TRUE(levelgeo_built()) << f;
        EXPECT_EQ(levelgeo_theme(), f);
        // Hashes are kept, not handles, because each activation gives a new handle even for the
        // same bytes.
        std::vector<uint64_t> first = group_hashes();
        printf("%s vertices per group:", level->name);
        for (uint32_t g = 0; g < LEVELGEO_GROUP_COUNT; ++g) {
            int16_t id = levelgeo_group_ids()[g];
            printf(" %u", id ? fake::vertices_of[render_mesh_slot((uint16_t)id)->mesh] : 0u);
        }
        printf("\n");
        // Walls, floors, ceilings, frames, panels, glass and the sky surround are on every floor.
        for (uint32_t g : {2u, 3u, 4u, 5u, 6u, 8u, 10u}) EXPECT_NE(levelgeo_group_ids()[g], 0) << f << " " << g;
        EXPECT_EQ(levelgeo_group_ids()[0], 0);
        // Builds again without a free in between; the same level must give the same bytes in every
        // group.
        levelgeo_build(level);
        EXPECT_EQ(group_hashes(), first) << level->name;

        const levelgeo_scene_t* sc = levelgeo_scene();
        // One ceiling slab per room rectangle up to a cap of 96, and one zone per slab.
        EXPECT_EQ(sc->ceiling_slab_count, (uint32_t)std::min(level->rect_count, 96));
        EXPECT_EQ(levelgeo_zone_count(), sc->ceiling_slab_count);
        EXPECT_GT(sc->wall_count, 0u);
        EXPECT_GT(sc->panel_count, 0u);
        EXPECT_FLOAT_EQ(sc->outer_ground_extent, 60.0f);
        // The three ground quads close the floor slabs, lower on every storey.
        const float base[3] = {-1.24f, -4.49f, -7.74f};
        // The ground quads are the last three floor slabs. On the first floor their heights are
        // -1.32, -1.24 and -1.237.
        const levelgeo_slab_t* g = &sc->floor_slabs[sc->floor_slab_count - 3];
        EXPECT_FLOAT_EQ(g[0].height, base[f] - 0.08f);
        EXPECT_FLOAT_EQ(g[1].height, base[f]);
        EXPECT_FLOAT_EQ(g[2].height, base[f] + 0.003f);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(g[k].ground && g[k].group == 2);

        render_scene_desc_t desc = {};
        levelgeo_scene_desc(&desc);
        EXPECT_EQ(desc.zone_count, levelgeo_zone_count());
        EXPECT_NE(desc.outside_zone, nullptr);
        EXPECT_EQ(desc.light_count, sc->light_count);
        EXPECT_LE(desc.skylight_count, 4u);
        // The renderer adds the outside zone only when every room zone fits beside it: on the
        // first floor only.
        EXPECT_EQ(desc.zone_count < 12u, f == 0) << level->name;
    }
    levelgeo_free();
}

TEST(Levelgeo, BuildAndFreeGiveEverySlotBack) {
    const uint16_t slots = render_mesh_count();
    // The baseline is taken here because the count is shared with the other tests.
    const uint32_t live = fake::live;
    for (int k = 0; k < 20; ++k) {
        // Cycles through three floors, so slots are handed over between levels with different
        // meshes.
        levelgeo_build(&k_level_defs[k % 3]);
        ASSERT_TRUE(levelgeo_built());
        EXPECT_GT(fake::live, live);
        levelgeo_free();
        EXPECT_FALSE(levelgeo_built());
        EXPECT_EQ(fake::live, live);
        for (uint32_t g = 0; g < LEVELGEO_GROUP_COUNT; ++g) EXPECT_EQ(levelgeo_group_ids()[g], 0);
    }
    // Slots are reused: the table never grows past what one floor needs.
    levelgeo_build(&k_level_defs[1]);
    levelgeo_free();
    // A floor needs at most one slot per group, so 21 builds may add no more than that to the
    // table.
    EXPECT_LE(render_mesh_count(), slots + LEVELGEO_GROUP_COUNT);
    levelgeo_free_unit_meshes();
}

TEST(Levelgeo, UnitMeshesBuildOnceAndGoBackAsAWhole) {
    const uint32_t live = fake::live;
    for (int k = 0; k < 4; ++k) {
        levelgeo_build_unit_meshes();
        for (uint16_t id : g_fixture_unit_meshes) EXPECT_NE(id, 0);
        EXPECT_EQ(fake::live, live + LEVELGEO_UNIT_MESHES);
        // The count must stay the same after this second call, which shows that no mesh is
        // activated twice.
        levelgeo_build_unit_meshes();  // cached
        EXPECT_EQ(fake::live, live + LEVELGEO_UNIT_MESHES);
        levelgeo_free_unit_meshes();
        EXPECT_EQ(fake::live, live);
        for (uint16_t id : g_fixture_unit_meshes) EXPECT_EQ(id, 0);
    }
    // A floor and its fixtures rebuilt and released over and over leave the tables as they were.
    uint16_t used = 0;
    for (int k = 0; k < 6; ++k) {
        levelgeo_build(&k_level_defs[k % 3]);
        levelgeo_build_unit_meshes();
        // This one call must release both the floor and the unit meshes.
        scene_release_level();
        EXPECT_EQ(fake::live, live);
        for (uint16_t id : g_fixture_unit_meshes) EXPECT_EQ(id, 0);
        // The first round may still enlarge the table, so its size is noted afterwards and must
        // hold for the other rounds.
        if (k == 0) used = render_mesh_count();
        EXPECT_EQ(render_mesh_count(), used) << "round " << k;
    }
}

// A hand-made wall: a door at [s, e] along a 10 m wall with panes around it.
struct depth_case_t {
    const char* what;
    std::vector<levelgeo_opening_t> panes;
    float door_start, door_end;
    float depth, frame;
};

TEST(Levelgeo, FixtureDepthFollowsTheGlassAroundADoor) {
    const float t = 0.2f;
    auto pane = [](float s, float e, uint8_t flag0) {
        levelgeo_opening_t o = {};
        o.centre = 0.5f * (s + e), o.width = e - s, o.kind = LEVELGEO_OPENING_GLASS, o.fixture_flag0 = flag0;
        return o;
    };
    // With panes on both sides, gaps of 0.2 and 0.3 m count as flanked and give half the wall
    // thickness, 0.1; a gap of 0.4 m falls back to the lone door. The wall end can replace a pane:
    // a door ending at 9.8 is 0.2 m from it and counts, one ending at 9.6 does not. The flag on
    // the panes changes 0.1 to 0.23.
    const depth_case_t cases[] = {
        {"lone door", {}, 4, 5, t + 0.012f, 0.02f},
        {"flanked", {pane(1, 3.8f, 0), pane(5.3f, 8, 0)}, 4, 5, 0.1f, 0},
        {"flanked, unbreakable", {pane(1, 3.8f, 1), pane(5.3f, 8, 1)}, 4, 5, t + 0.03f, 0},
        {"gap too wide on the right", {pane(1, 3.8f, 0), pane(5.4f, 8, 0)}, 4, 5, t + 0.012f, 0.02f},
        {"inside a pane", {pane(3, 6, 0)}, 4, 5, 0.1f, 0},
        {"left pane, wall end on the right", {pane(1, 8.8f, 0)}, 9, 9.8f, 0.1f, 0},
        {"left pane, no right end", {pane(1, 8.8f, 0)}, 9, 9.6f, t + 0.012f, 0.02f},
    };
    for (const depth_case_t& c : cases) {
        std::vector<levelgeo_opening_t> list = c.panes;
        levelgeo_opening_t door = {};
        door.centre = 0.5f * (c.door_start + c.door_end), door.width = c.door_end - c.door_start;
        // The door goes in last, so its index is the size minus one, and before the wall takes the
        // list's pointer, which a later push could invalidate.
        list.push_back(door);
        levelgeo_wall_t wall = {};
        wall.x1 = 10, wall.thickness = t, wall.openings = list.data(), wall.opening_count = (uint32_t)list.size();
        levelgeo_fixture_depth_t d = levelgeo_fixture_depth(&wall, (uint32_t)list.size() - 1);
        EXPECT_FLOAT_EQ(d.depth, c.depth) << c.what;
        EXPECT_FLOAT_EQ(d.frame, c.frame) << c.what;
    }
}

// A small floor of one grid room 12 x 6 m, 3 m high, with a skylight over the second column.
TEST(Levelgeo, PanelGridSkipsSpotsNearSkylights) {
    level_room_t room = {};
    room.kind = 1, room.ceiling_height = 3.0f;
    level_room_rect_t rect = {0, 0, 12.0f, 6.0f, 0, 0, 12.0f, 6.0f, 0};
    // Columns: W = 9.4 gives 4 at x = 1.3, 4.43, 7.57, 10.7; rows: D = 3.4 gives 2 at z = 1.3, 4.7.
    level_zone_t sky = {4.0f, 2.0f, 5.0f, 4.0f, 0};
    level_def_t level = {};
    level.name = "test";
    level.wall_thickness = 0.2f;
    level.rooms = &room, level.room_count = 1;
    level.rects = &rect, level.rect_count = 1;
    level.light_zones = &sky, level.light_zone_count = 1;
    levelgeo_build(&level);
    const levelgeo_scene_t* sc = levelgeo_scene();
    // Of the 4 x 2 = 8 spots, the two at x = 4.43 are dropped: they lie within the skylight's x
    // range and only 0.7 m from it in z. Each remaining panel has a light.
    EXPECT_EQ(sc->panel_count, 6u);
    EXPECT_EQ(sc->light_count, 6u);
    // Panels are stored column by column. Indices 0 and 1 are the first column, and with the
    // second one gone index 2 is the third, at 1.3 + 2 x 3.133 = 7.57.
    EXPECT_NEAR(sc->panels[2].x, 1.3f + 2 * 9.4f / 3.0f, 1e-4f);
    EXPECT_NEAR(sc->panels[1].z, 4.7f, 1e-4f);
    EXPECT_EQ(levelgeo_theme(), 2);
    EXPECT_EQ(sc->skylight_count, 1u);
    levelgeo_free();
}

TEST(Levelgeo, RoomStyleByRoomRecord) {
    level_room_t rooms[6] = {};
    // The kind is still 0 here, which alone would give style 2, so the result 3 also shows that
    // the override comes first.
    rooms[0].style_override = 4;                           // override 4 -> 3
    rooms[1].kind = 0;                                     // closet -> 2
    rooms[2].kind = 2, rooms[2].ceiling_height = 5.0f;     // tall hall -> 5
    rooms[3].kind = 1, rooms[3].staff_only = 1;            // service -> 3
    rooms[4].kind = 3;                                     // corridor -> 1
    rooms[5].kind = 1;                                     // plain -> 0
    level_def_t level = {};
    level.rooms = rooms, level.room_count = 6;
    const int32_t want[6] = {3, 2, 5, 3, 1, 0};
    for (int32_t r = 0; r < 6; ++r) EXPECT_EQ(scene_room_style(&level, r), want[r]) << r;
    // An index equal to the room count or beyond it gives style 0.
    EXPECT_EQ(scene_room_style(&level, 6), 0);
    EXPECT_EQ(scene_room_style(&level, 255), 0);
}

}  // namespace
