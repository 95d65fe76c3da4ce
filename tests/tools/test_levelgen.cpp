// The level compiler: its checks catch broken floors, the shipped content
// passes them, and the compiled-in tables hold what the readers rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/heist/level.h"
#include "levelgen.h"

namespace {

std::string content_dir() {
    const char* src = getenv("OV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/content";
}

// A closet, a hall and a gated vault: the smallest floor that uses every kind of record.
const char* k_base = R"(
floor test
lover lover_guard
bounds 0 -10 10 0
bag 1 -2 0
room closet 0 0 1 3 0 -4 3 0
room hall 2 0 1 3 3 -4 10 0
room vault 1 1 3 3 3 -10 10 -4
startdoor closet_door closet hall -2 1
gate gate_v hall vault 6.5 1.2 sec=3 reader=rd
window win_hall hall n 6 1.6
group crowd 1 1
option day 1
option night 1
place reader_post hall 5.4 -3.6 @rd
place box_closed hall 8 -1
place shelf_metal vault 6 -9.5
loot hall 1 1 opt=crowd/night
patrol p
pt 5 -2 1
pt 8 -3 1
spawn guard guard hall 5 -2 patrol=p
)";

struct Parsed {
    lg::Content c;
    const lg::Floor* floor = nullptr;
};

void parse(const std::string& text, Parsed* out) {
    lg::parse_catalogue(out->c, content_dir() + "/catalogue.txt");
    ASSERT_TRUE(out->c.errors.empty()) << out->c.errors[0];
    lg::parse_floor_text(out->c, text, "test");
    ASSERT_EQ(out->c.floors.size(), 1u);
    out->floor = &out->c.floors[0];
    lg::validate_floor(out->c, *out->floor);
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& e : v) s += e + "\n";
    return s;
}

TEST(LevelGen, SmallFloorIsValidAndDerived) {
    Parsed p;
    parse(k_base, &p);
    ASSERT_TRUE(p.c.errors.empty()) << joined(p.c.errors);
    const lg::Floor& f = *p.floor;
    // Doors open from room to room: the start door and the gate are the openings.
    ASSERT_EQ(f.openings.size(), 2u);
    EXPECT_EQ(f.openings[0].rect_a, 0);
    EXPECT_EQ(f.openings[0].rect_b, 1);
    EXPECT_EQ(f.fixtures[0].nx, 1.0f);  // from the closet east into the hall
    EXPECT_EQ(f.fixtures[1].gate, 0);
    EXPECT_EQ(f.gates[0].reader, 0);
    // Each closable fixture owns its panel box; the held window none.
    EXPECT_EQ(f.fixtures[0].box_count, 1);
    EXPECT_EQ(f.boxes[f.fixtures[0].first_box].kind, 8);
    EXPECT_EQ(f.boxes[f.fixtures[1].first_box].kind, 7);
    EXPECT_EQ(f.fixtures[2].box_count, 0);
    // Shared walls appear once, with the first room on side A.
    int shared = 0;
    for (const lg::Wall& w : f.walls) {
        EXPECT_NE(w.room_a, lg::NONE8);
        if (w.room_a == 0 && w.room_b == 1) {
            shared++;
            EXPECT_LT(w.z1, w.z0);  // runs south so the closet is on side A
        }
    }
    EXPECT_EQ(shared, 1);
    // Every fixture is referenced by exactly one wall.
    EXPECT_EQ(f.wall_refs.size(), f.fixtures.size());
    // Floor points lie on the half-metre grid, inside their rooms.
    for (const lg::Room& r : f.rooms) {
        EXPECT_GT(r.fp_count, 0) << r.id;
        for (int k = 0; k < r.fp_count; k++) {
            const lg::FloorPoint& q = f.floor_points[r.first_fp + k];
            EXPECT_FLOAT_EQ(q.x * 2, std::round(q.x * 2));
            EXPECT_TRUE(q.x > r.x0 && q.x < r.x1 && q.z > r.z0 && q.z < r.z1);
        }
    }
    EXPECT_EQ(f.rooms[1].restricted, lg::NONE8);
    EXPECT_EQ(f.rooms[2].restricted, 0);
    EXPECT_GT(f.rooms[2].walk, f.rooms[1].walk);
}

TEST(LevelGen, ChecksCatchBrokenFloors) {
    struct Case {
        const char* name;
        const char* from;  // replaced line (empty: append)
        const char* to;
        const char* error;
    } cases[] = {
        {"unknown prop", "", "place desk_of_gold hall 4 -1", "unknown prop 'desk_of_gold'"},
        {"no shared wall", "", "door bad closet vault -6 1", "share no wall"},
        {"fixture past its wall", "", "door wide closet hall -2 6", "runs past the shared wall"},
        {"overlapping rooms", "", "room extra 1 0 1 3 8 -3 9 -2", "overlap"},
        {"room without a way in", "", "room island 1 0 1 3 0 -10 3 -4", "cannot be reached"},
        {"spawn in furniture", "spawn guard guard hall 5 -2 patrol=p", "spawn guard guard hall 5.4 -3.4 patrol=p",
         "stands in a fixed reader_post"},
        {"spawn outside its room", "spawn guard guard hall 5 -2 patrol=p", "spawn guard guard vault 5 -2 patrol=p",
         "not inside its room"},
        {"spawn kind and model disagree", "spawn guard guard hall 5 -2 patrol=p", "spawn worker guard hall 5 -2",
         "kind does not match"},
        {"patrol point outside the floor", "pt 8 -3 1", "pt 20 -3 1", "inside no room"},
        {"gate reader of the wrong kind", "place reader_post hall 5.4 -3.6 @rd", "place box_closed hall 5.4 -3.6 @rd",
         "gate reader must be a reader_post"},
        {"gate reader missing", "place reader_post hall 5.4 -3.6 @rd", "place reader_post hall 5.4 -3.6",
         "unknown placement label 'rd'"},
        {"loot with nowhere to go", "", "loot closet 1 1", "without containers"},
        {"unknown option", "place box_closed hall 8 -1", "place box_closed hall 8 -1 opt=crowd/lunch",
         "unknown option 'crowd/lunch'"},
        {"placement outside its room", "place box_closed hall 8 -1", "place box_closed hall 8 -6", "lies outside its room"},
        {"bag outside the start room", "bag 1 -2 0", "bag 5 -2 0", "bag point"},
        {"start door not first", "startdoor closet_door closet hall -2 1", "door closet_door closet hall -2 1",
         "start fixture"},
        {"doorway blocked", "", "place kitchen_counter hall 3.5 -2 yaw=90", "blocks the doorway 'closet_door'"},
        {"bad number", "place box_closed hall 8 -1", "place box_closed hall 8 -1x", "not a number"},
        {"marker lamp away from the prize", "", "marker 8 0 -8 -1 0 0 0 0 1 0.5 0.1", "does not stand over the prize"},
        {"marker lamp off the floor", "", "marker 5.4 0.8 -3.6 -1 0 0 0 0 1 0.5 0.1", "at floor height"},
    };
    for (const Case& c : cases) {
        std::string text = k_base;
        if (*c.from) {
            size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos) << c.name;
            text.replace(at, strlen(c.from), c.to);
        } else {
            text += std::string(c.to) + "\n";
        }
        Parsed p;
        parse(text, &p);
        EXPECT_NE(joined(p.c.errors).find(c.error), std::string::npos) << c.name << ":\n" << joined(p.c.errors);
    }
}

TEST(LevelGen, ShippedContentPassesEveryCheck) {
    lg::Content c;
    lg::load_all(c, content_dir());
    lg::validate(c);
    EXPECT_TRUE(c.errors.empty()) << joined(c.errors);
    EXPECT_EQ(c.props.size(), 240u);
    EXPECT_EQ(c.clips.size(), 143u);
    EXPECT_EQ(c.floors.size(), 3u);
}

// What the game reads: the compiled tables, checked the way their readers use them.
TEST(LevelTables, IndicesAndAnchorsHold) {
    struct Want {
        int rooms, placements, prize_room, prize_placement;
        const char* prize;
    } wants[] = {{9, 203, 8, 202, "big_box"}, {17, 369, 12, 280, "server_rack"}, {15, 169, 12, 147, "card_4090"}};
    for (int fl = 0; fl < 3; fl++) {
        const level_def_t* L = level_def(fl);
        SCOPED_TRACE(L->name);
        EXPECT_EQ(L->room_count, wants[fl].rooms);
        EXPECT_EQ(L->rect_count, wants[fl].rooms);
        EXPECT_EQ(L->placement_count, wants[fl].placements);
        EXPECT_EQ(L->prize_room, wants[fl].prize_room);
        ASSERT_EQ(L->prize_placement, wants[fl].prize_placement);
        const level_placement_t& prize = L->placements[L->prize_placement];
        EXPECT_STREQ(level_prop_def(prize.prop)->name, wants[fl].prize);
        EXPECT_EQ(prize.room, L->prize_room);
        EXPECT_EQ(prize.mode, LEVEL_PLACE_PRIZE);
        EXPECT_EQ(L->fixtures[L->start_fixture].type, LEVEL_FIXTURE_START_DOOR);
        EXPECT_EQ(L->fixtures[L->start_fixture].initial_state, 0);  // she must be able to leave the closet
        EXPECT_EQ(level_in_home_zone(L, L->bag_x, L->bag_z), 1);
        for (int r = 0; r < L->room_count; r++) {
            const level_room_t& rm = L->rooms[r];
            EXPECT_EQ(rm.first_rect, r);
            EXPECT_EQ(rm.rect_count, 1);
            EXPECT_LE(rm.first_placement + rm.placement_count, L->placement_count);
            EXPECT_LE(rm.first_floor_point + rm.floor_point_count, L->floor_point_count);
            for (int k = 0; k < rm.placement_count; k++) EXPECT_EQ(L->placements[rm.first_placement + k].room, r);
            for (int k = 0; k < rm.spawn_count; k++) EXPECT_EQ(L->spawns[rm.first_spawn + k].room, r);
            EXPECT_EQ(level_zone_at(L, rm.centre_x, rm.centre_z, -1), r);
        }
        for (int k = 0; k < L->opening_count; k++) {
            const level_opening_t& o = L->openings[k];
            EXPECT_LT(o.rect_a, L->rect_count);
            EXPECT_LT(o.rect_b, L->rect_count);
            EXPECT_TRUE(o.fixture == LEVEL_NONE16 || o.fixture < L->fixture_count);
        }
        for (int k = 0; k < L->box_count; k++) {
            const level_box_t& b = L->boxes[k];
            EXPECT_EQ(b.fixture != LEVEL_NONE16, b.kind >= 6) << k;
        }
        for (int g = 0; g < L->gate_count; g++) {
            const level_gate_t& gt = L->gates[g];
            EXPECT_EQ(level_fixture_gate(L, gt.fixture), &gt);
            EXPECT_STREQ(level_prop_def(L->placements[gt.reader_placement].prop)->name, "reader_post");
        }
        for (int k = 0; k < L->spawn_count; k++) {
            const level_spawn_t& s = L->spawns[k];
            EXPECT_EQ(level_zone_at(L, s.x, s.z, -1), s.room) << k;
            EXPECT_LE(s.value_a + s.value_b, L->nav_point_count);
        }
        for (int k = 0; k < L->option_group_count; k++)
            EXPECT_EQ(L->option_groups[k].name_hash, level_fnv1a(L->option_groups[k].name));
        ASSERT_NE(L->marker, nullptr);
    }
}

TEST(LevelTables, CatalogueRowsAsTheRulesSay) {
    const prop_def_t* desk = level_prop_def(0);
    EXPECT_FLOAT_EQ(desk->size_z, 0.776f);
    EXPECT_EQ(desk->first_drop, 0);
    EXPECT_EQ(desk->drop_count, 3);
    EXPECT_EQ(level_prop_def(38)->carry_style, 4);
    EXPECT_FLOAT_EQ(level_prop_def(43)->mass, 18.9f);
    EXPECT_EQ(level_prop_glow_variant(28), 211);
    EXPECT_EQ(level_prop_find("metal_detector_frame"), 91);
    // Hiding spots turn into their "_full" rows.
    int cab = level_prop_find("hide_cabinet");
    EXPECT_EQ(level_prop_def((uint16_t)cab)->occupied_variant, level_prop_find("hide_cabinet_full"));
    ASSERT_EQ(k_clip_param_count, 143);
    EXPECT_STREQ(k_clip_params[0].group, "npc");
    EXPECT_STREQ(k_clip_params[142].group, "lin");
    EXPECT_FLOAT_EQ(level_clip_find("lin", "walk")->ref_speed, 1.36f);
}

}  // namespace
