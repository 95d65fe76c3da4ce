// The level compiler: its checks catch broken floors, the shipped content
// passes them, the compiled-in tables hold what the readers rely on, and each
// floor's lover sits on his sofa the way its mesh is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "game/heist/level.h"
#include "levelgen.h"
#include "tools/chars/chars.h"
#include "tools/content/content.h"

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
place sofa hall 6.5 -0.6 yaw=180 mode=fixed
lover_seat 6.5 -0.6 180
loot hall 1 1 opt=crowd/night
patrol p
pt 5 -2 1
pt 8 -3 1
spawn guard guard hall 5 -2 patrol=p
)";

// The floor pointer leads into c.floors of the same object, so a Parsed is filled in place and not
// copied: the copy's pointer would still lead to the first one's floor.
struct Parsed {
    lg::Content c;
    const lg::Floor* floor = nullptr;
};

// The catalogue has to be loaded first, as floor text refers to props by name. It is checked for
// errors of its own before the floor is parsed, so what callers find in c.errors afterwards comes
// from the floor. Messages of parsing and validation are both read from that list.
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
    // Rooms are numbered in file order: closet 0, hall 1, vault 2. So are the fixtures: start door
    // 0, gate 1, window 2.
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
            // Doubling turns the half-metre grid into whole numbers: 2.5 gives 5, while 2.3 gives
            // 4.6 and fails.
            EXPECT_FLOAT_EQ(q.x * 2, std::round(q.x * 2));
            EXPECT_TRUE(q.x > r.x0 && q.x < r.x1 && q.z > r.z0 && q.z < r.z1);
        }
    }
    EXPECT_EQ(f.rooms[1].restricted, lg::NONE8);
    EXPECT_EQ(f.rooms[2].restricted, 0);
    // The vault is reached from the closet only through the hall, so its walk value must be the
    // larger one.
    EXPECT_GT(f.rooms[2].walk, f.rooms[1].walk);
}

TEST(LevelGen, ChecksCatchBrokenFloors) {
    // Each case makes one edit to the small floor and names text that the errors must then
    // contain. The numbers follow from the base floor: the sofa at z -0.6 is turned by 180 degrees
    // and faces -z, so moving the seat to z -0.45 puts it 15 cm behind the sitting spot; the bag
    // at x 5 lands in the hall, as the closet ends at x 3.
    struct Case {
        const char* name;
        // Part of a line may be replaced too: the case that turns the sofa to the wall matches
        // only up to yaw=180 and leaves its mode=fixed in place.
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
        {"lover seat on no sofa", "lover_seat 6.5 -0.6 180", "lover_seat 5 -2 180",
         "test: lover seat (5.00, -2.00) stands on no sofa"},
        {"lover seat turned round", "lover_seat 6.5 -0.6 180", "lover_seat 6.5 -0.6 0",
         "test: lover seat (6.50, -0.60) faces 180 degrees away from the front of its sofa"},
        {"lover seat off the cushion", "lover_seat 6.5 -0.6 180", "lover_seat 6.5 -0.45 180",
         "test: lover seat (6.50, -0.45) is 15 cm behind the sitting spot"},
        {"lover seat at the armrest", "lover_seat 6.5 -0.6 180", "lover_seat 7.3 -0.6 180",
         "room for his shoulders"},
        {"lover seat on a loose sofa", "place sofa hall 6.5 -0.6 yaw=180 mode=fixed", "place sofa hall 6.5 -0.6 yaw=180",
         "is on the loose sofa"},
        {"lover seat on a sofa that comes and goes", "place sofa hall 6.5 -0.6 yaw=180 mode=fixed",
         "place sofa hall 6.5 -0.6 yaw=180 mode=fixed opt=crowd/night", "which a layout option takes away"},
        {"a table where his legs go", "", "place side_table hall 6.6 -1.2", "side_table of line"},
        {"lover's sofa turned to the wall", "place sofa hall 6.5 -0.6 yaw=180", "place sofa hall 6.5 -0.6 yaw=0",
         "faces 180 degrees away from the front of its sofa"},
        {"chair with its back to the desk", "",
         "place desk hall 8 -2.5\nplace chair_office hall 8 -3.2 yaw=180", "the chair_office at (8.00, -3.20) turns its back on the desk of line"},
        {"meeting chair at the table's end looking out", "",
         "place table_meeting hall 6.5 -2.2\nplace chair_meeting hall 8.1 -2.2 yaw=90", "the chair_meeting at (8.10, -2.20) turns its back on the table_meeting"},
        {"armchair with its back to the side table", "",
         "place side_table hall 4 -2\nplace armchair hall 4 -2.9 yaw=180", "the armchair at (4.00, -2.90) turns its back on the side_table"},
        {"monitor with its screen away from the chair", "",
         "place desk vault 5 -6.5\nplace chair_office vault 5 -7.25\nplace monitor vault 5 -6.3 y=0.74",
         "the monitor at (5.00, -6.30) turns its working side away from the chair_office"},
        {"security desk with its screens away from the chair", "",
         "place security_desk vault 6.5 -6.5\nplace chair_office vault 6.5 -7.35",
         "the security_desk at (6.50, -6.50) turns its working side away from the chair_office"},
        {"reception desk with its high counter to the receptionist", "",
         "place reception_desk vault 6.5 -6.5\nplace chair_office vault 6.5 -7.6",
         "the reception_desk at (6.50, -6.50) turns its working side away from the chair_office"},
    };
    for (const Case& c : cases) {
        std::string text = k_base;
        if (*c.from) {
            size_t at = text.find(c.from);
            // Fails the case when an edit to the base floor has removed or reworded the text it
            // replaces; the case must then be updated with it.
            ASSERT_NE(at, std::string::npos) << c.name;
            text.replace(at, strlen(c.from), c.to);
        } else {
            text += std::string(c.to) + "\n";
        }
        Parsed p;
        parse(text, &p);
        // The text may stand anywhere among the errors, since one fault can trip several checks.
        EXPECT_NE(joined(p.c.errors).find(c.error), std::string::npos) << c.name << ":\n" << joined(p.c.errors);
    }
}

// A workstation's chair faces its desk and the monitor's screen (its +z face) faces the chair,
// whichever way the row of desks is turned.
TEST(LevelGen, WorkstationScreensFaceTheirChairs) {
    for (const char* yaw : {"0", "180"}) {
        SCOPED_TRACE(std::string("yaw ") + yaw);
        Parsed p;
        parse(std::string(k_base) + "ws hall 6 -2.2 1 1 0 0 0 yaw=" + yaw + "\n", &p);
        // The base floor has no desk, chair or monitor, so the three found here come from the ws
        // line.
        const lg::Placement *chair = nullptr, *monitor = nullptr, *desk = nullptr;
        for (const lg::Placement& pl : p.floor->placements) {
            const std::string& name = p.c.props[pl.prop].name;
            if (name == "chair_office") chair = &pl;
            if (name == "monitor") monitor = &pl;
            if (name == "desk") desk = &pl;
        }
        ASSERT_TRUE(chair && monitor && desk);
        // Gives how many metres one thing lies ahead of the other: the offset projected on the
        // facing direction (sin yaw, cos yaw). At yaw 0 that direction is +z, so a chair 0.7 m
        // further along +z gives 0.7; one behind gives a negative value.
        const auto facing = [](const lg::Placement& from, const lg::Placement& to) {
            return std::sin(from.yaw) * (to.x - from.x) + std::cos(from.yaw) * (to.z - from.z);
        };
        EXPECT_GT(facing(*monitor, *chair), 0.5f) << "the screen faces away from the chair";
        EXPECT_GT(facing(*chair, *desk), 0.5f) << "the chair faces away from the desk";
    }
}

TEST(LevelGen, ShippedContentPassesEveryCheck) {
    lg::Content c;
    lg::load_all(c, content_dir());
    lg::validate(c);
    EXPECT_TRUE(c.errors.empty()) << joined(c.errors);
    // Pinned totals of the shipped content. The 143 clips must agree with the compiled
    // k_clip_param_count checked in CatalogueRowsAsTheRulesSay.
    EXPECT_EQ(c.props.size(), 240u);
    EXPECT_EQ(c.clips.size(), 143u);
    EXPECT_EQ(c.floors.size(), 3u);
}

// What the game reads: the compiled tables, checked the way their readers use them.
TEST(LevelTables, IndicesAndAnchorsHold) {
    // One row for each floor number: room and placement counts, then where the prize is. Placement
    // numbers are positions in the compiled table, so adding or removing a placement can shift
    // prize_placement as well as the count.
    struct Want {
        int rooms, placements, prize_room, prize_placement;
        const char* prize;
    } wants[] = {{9, 203, 8, 202, "big_box"}, {17, 369, 12, 280, "server_rack"}, {15, 169, 12, 147, "card_4090"}};
    for (int fl = 0; fl < 3; fl++) {
        const level_def_t* L = level_def(fl);
        SCOPED_TRACE(L->name);
        EXPECT_EQ(L->room_count, wants[fl].rooms);
        // Each room has one rectangle with the same index, checked again in the room loop, so a
        // rect index can stand for a room index.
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
            // A room's run may end at the table's end but not beyond it. The loops below check
            // that its entries name this room, which holds only while placements and spawns are
            // grouped by room.
            EXPECT_LE(rm.first_placement + rm.placement_count, L->placement_count);
            EXPECT_LE(rm.first_floor_point + rm.floor_point_count, L->floor_point_count);
            for (int k = 0; k < rm.placement_count; k++) EXPECT_EQ(L->placements[rm.first_placement + k].room, r);
            for (int k = 0; k < rm.spawn_count; k++) EXPECT_EQ(L->spawns[rm.first_spawn + k].room, r);
            // The lookup from a point back to a room must agree with the room's own centre, so the
            // centre has to lie in the room.
            EXPECT_EQ(level_zone_at(L, rm.centre_x, rm.centre_z, -1), r);
        }
        for (int k = 0; k < L->opening_count; k++) {
            const level_opening_t& o = L->openings[k];
            EXPECT_LT(o.rect_a, L->rect_count);
            EXPECT_LT(o.rect_b, L->rect_count);
            // An opening may have no fixture, marked by LEVEL_NONE16; any other value must be a
            // valid index.
            EXPECT_TRUE(o.fixture == LEVEL_NONE16 || o.fixture < L->fixture_count);
        }
        for (int k = 0; k < L->box_count; k++) {
            const level_box_t& b = L->boxes[k];
            // Compares two truth values, so it holds both ways: a box of kind 6 or more names a
            // fixture, and one below 6 names none.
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
            // The two values are bounded as the start and length of a run of nav points, so a sum
            // equal to the count is still allowed.
            EXPECT_LE(s.value_a + s.value_b, L->nav_point_count);
        }
        // The stored hashes must equal what level_fnv1a gives at run time, or a lookup by hashed
        // name would miss its group.
        for (int k = 0; k < L->option_group_count; k++)
            EXPECT_EQ(L->option_groups[k].name_hash, level_fnv1a(L->option_groups[k].name));
        ASSERT_NE(L->marker, nullptr);
    }
}

TEST(LevelTables, CatalogueRowsAsTheRulesSay) {
    // Rows are fetched here by number, so inserting or moving a catalogue row breaks these lines
    // even when the data is right.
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

// ---- the lover on his sofa --------------------------------------------------------------------

struct Box3 {
    // Axis-aligned in the prop's own frame, not in the world; in_prop turns points into that frame
    // before they are tested.
    float lo[3], hi[3];
};

// How far a point lies inside a box (0 outside).
float depth_in(const Box3& b, const chars::V3& p) {
    const float v[3] = {p.x, p.y, p.z};
    // The smallest distance to the six faces is the depth. In a unit box the point (0.5, 0.9, 0.5)
    // is 0.1 deep, under the top face. Outside, one of the distances is negative, and so the
    // result is 0.
    float d = 1e9f;
    for (int k = 0; k < 3; k++) d = std::min({d, v[k] - b.lo[k], b.hi[k] - v[k]});
    return std::max(d, 0.0f);
}

// The solid parts of a prop's mesh in its own frame: boxes as built, other shapes (and template
// uses) by their bounds.
std::vector<Box3> prop_parts(const ct::Sources& src, const lg::Prop& row) {
    std::vector<Box3> out;
    const ct::Frame f = ct::prop_frame(row);
    const auto found = src.templates.find(row.name);  // a prop's parts are kept as its own template
    if (found != src.templates.end()) {
        for (const ct::Part& part : found->second)
            for (int r = 0; r < part.repeat; r++) {
                Box3 b;
                for (int k = 0; k < 3; k++) {
                    const float size = f.hi[k] - f.lo[k];
                    // Each repeat moves by one more step, the first by none. Corners mix a
                    // fraction of the frame's size with metres: in a frame from -1 to 1, fraction
                    // 0.5 and -0.1 m give -1 + 1 - 0.1 = -0.1.
                    const float step = r * (part.step[k].frac * size + part.step[k].metres);
                    b.lo[k] = f.lo[k] + part.lo[k].frac * size + part.lo[k].metres + step;
                    b.hi[k] = f.lo[k] + part.hi[k].frac * size + part.hi[k].metres + step;
                }
                out.push_back(b);
            }
    }
    // A prop without parts of its own counts as one solid box, so the result is never empty.
    if (out.empty()) out.push_back({{f.lo[0], f.lo[1], f.lo[2]}, {f.hi[0], f.hi[1], f.hi[2]}});
    return out;
}

// A world point in a placed prop's frame (its box centred where the collider is).
chars::V3 in_prop(const lg::Prop& row, float x, float y, float z, float yaw, chars::V3 p) {
    const ct::Frame f = ct::prop_frame(row);
    // Undoes the placement: subtract the position, then turn back by yaw. For a sofa at yaw 180, a
    // point 0.6 m towards -z has dz -0.6 and comes out at z +0.6, in front of it. The y term
    // shifts from the box centre, where the placement's height is measured, to the frame's origin.
    const float dx = p.x - x, dz = p.z - z, c = std::cos(yaw), s = std::sin(yaw);
    return {c * dx - s * dz, p.y - y + (f.lo[1] + f.hi[1]) * 0.5f, s * dx + c * dz};
}

struct SeatedLover {
    const char* folder;  // the lover's model
    const char* group;   // his clips
};
const SeatedLover k_seated[] = {{"npc_hero/lover_guard", "npc_hero/guard"},
                                {"npc_lovers/lover_dev", "npc_lovers/dev"},
                                {"npc_lovers/lover_director", "npc_lovers/director"}};

// Every lover, sitting relaxed and laughing at each floor's seat: the pelvis rests on the cushion,
// the back against the backrest, the feet on the floor, and nothing of him is more than 2 cm
// inside the sofa or any prop around it. The seat table the level compiler checks seats with and
// the cushion the clips are made for are the sofa mesh's own.
TEST(LoverSeats, EveryLoverSitsOnEachFloorsSofa) {
    lg::Content c;
    lg::load_all(c, content_dir());
    ASSERT_TRUE(c.errors.empty()) << joined(c.errors);
    ct::Sources src;
    for (const auto& e : std::filesystem::directory_iterator(content_dir() + "/props"))
        if (e.path().extension() == ".txt") {
            ASSERT_TRUE(ct::parse_file(&src, e.path().string()));
        }
    const lg::SeatProp* seat = lg::seat_prop("sofa");
    ASSERT_NE(seat, nullptr);
    const lg::Prop& sofa_row = c.props[lg::prop_find(c, "sofa")];
    const std::vector<Box3> sofa = prop_parts(src, sofa_row);
    // The sofa faces +z: cushions towards the front, the backrest along the -z side.
    float cushion = 0, back = -1e9f;
    for (const Box3& b : sofa) {
        // Takes the highest top among parts that reach into the front half, begin above 0.3 m and
        // end below 0.55 m; the lower limit leaves out parts that start at the floor.
        if (b.hi[2] > 0 && b.hi[1] < 0.55f && b.lo[1] > 0.3f) cushion = std::max(cushion, b.hi[1]);  // the cushions
        // Keeps the frontmost surface of the parts that lie wholly behind the middle and rise
        // above 0.7 m, because that is what his back touches.
        if (b.hi[2] < 0 && b.hi[1] > 0.7f) back = std::max(back, b.hi[2]);                         // the backrest
    }
    ASSERT_GT(back, -1e9f) << "no backrest along the sofa's -z side";
    EXPECT_NEAR(cushion, seat->cushion_y, 1e-3f);
    // The level compiler's table and the clips' constant are each tied to the mesh within 1 mm, so
    // a change to the cushion's height has to reach all three.
    EXPECT_NEAR(cushion, chars::k_seat_cushion_y, 1e-3f);

    const std::string out = std::string(getenv("OV_BINARY_DIR") ? getenv("OV_BINARY_DIR") : ".") + "/tests/tools/scratch/seats";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const chars::Result built = chars::build_all(content_dir(), out, "");
    ASSERT_TRUE(built.errors.empty()) << built.errors[0];
    for (const lg::Floor& f : c.floors) {
        // k receives the index of the sofa the seat stands on. It starts at -1, so a floor for
        // which none was found stops at the assertion before the value is used as an index.
        int k = -1;
        EXPECT_EQ(lg::lover_seat_problem(c, f, &k), "") << f.name;
        ASSERT_GE(k, 0) << f.name;
        const lg::Placement& pl = f.placements[k];
        // The parts are worked out once per floor, as they are tested against every skinned vertex
        // of each sampled frame. The pointers lead into c, which has to stay unchanged meanwhile.
        struct Near {
            const lg::Prop* row;
            const lg::Placement* at;
            std::vector<Box3> parts;
        };
        std::vector<Near> around;  // whatever stands around him on the floor
        for (size_t q = 0; q < f.placements.size(); q++) {
            const lg::Placement& o = f.placements[q];
            if ((int)q != k && std::hypot(o.x - f.seat_x, o.z - f.seat_z) < 2.5f)
                around.push_back({&c.props[o.prop], &o, prop_parts(src, c.props[o.prop])});
        }
        for (const SeatedLover& lover : k_seated)
            for (const char* clip : {"sit_relaxed", "sit_laugh"}) {
                SCOPED_TRACE(f.name + " " + lover.folder + " " + clip);
                const std::string name = std::string(lover.group) + "/clip/" + clip;
                const std::pair<std::string, chars::ClipPlan>* plan = nullptr;
                for (const auto& cp : built.clips)
                    if (cp.second.name == name) plan = &cp;
                ASSERT_NE(plan, nullptr);
                const chars::Rig& rig = built.rigs.at(plan->first);
                const chars::Mesh& body = built.parts.at(lover.folder)[0].mesh;
                const ov_clip_src_t clip_src = chars::make_clip(rig, built.bodies.at(plan->first), plan->second);
                // A vertex belongs to the foot when more than half of its weight is on one joint
                // whose name holds Foot or Toe; one shared evenly with the leg stays out.
                std::vector<bool> foot(body.vertex_count());
                for (size_t i = 0; i < foot.size(); i++)
                    for (const auto& [j, w] : body.weights[i])
                        foot[i] = foot[i] || (w > 0.5f && (rig.joints[j].name.find("Foot") != std::string::npos ||
                                                           rig.joints[j].name.find("Toe") != std::string::npos));
                // Extremes over all sampled frames of the clip. The lows start at 1e9, so a region
                // in which no vertex ever falls fails its check rather than passing by default.
                float worst = 0, lowest_seat = 1e9f, lowest_foot = 1e9f, nearest_back = 1e9f;
                std::string worst_where;
                for (uint32_t fr = 0; fr < clip_src.frame_count; fr += 5) {
                    std::vector<chars::V3> pos;
                    std::vector<chars::Quat> rot;
                    chars::pose_frame(rig, clip_src, fr, &pos, &rot);
                    const float cy = std::cos(f.seat_yaw), sy = std::sin(f.seat_yaw);
                    for (size_t i = 0; i < body.vertex_count(); i++) {
                        const chars::V3 m = chars::skin_vertex(rig, pos, rot, body, i);
                        // Turns the model by the seat's yaw and moves it to the seat; height is
                        // taken as it is, so the model's y 0 is the floor. The rotation is the
                        // inverse of the one in in_prop.
                        const chars::V3 w = {f.seat_x + cy * m.x + sy * m.z, m.y, f.seat_z - sy * m.x + cy * m.z};
                        const chars::V3 l = in_prop(sofa_row, pl.x, pl.y, pl.z, pl.yaw, w);
                        for (const Box3& b : sofa)
                            if (depth_in(b, l) > worst)
                                worst = depth_in(b, l), worst_where = "sofa, at " + std::to_string(l.x) + " " +
                                                                      std::to_string(l.y) + " " + std::to_string(l.z);
                        // Over the cushion, clear of his heels under its front.
                        if (std::fabs(l.x) < seat->half_width && l.z < 0.3f && l.z > back)
                            lowest_seat = std::min(lowest_seat, l.y);
                        // Finds the rearmost point of the body between 0.45 and 0.8 m, the height
                        // at which he leans back; a smaller z is closer to the backrest.
                        if (l.y > 0.45f && l.y < 0.8f) nearest_back = std::min(nearest_back, l.z);
                        if (foot[i]) lowest_foot = std::min(lowest_foot, w.y);
                        for (const Near& n : around) {
                            // The same test against the props around him, each in its own frame.
                            // The worst depth is shared with the sofa, so one limit covers all and
                            // worst_where names the deepest.
                            const chars::V3 ol = in_prop(*n.row, n.at->x, n.at->y, n.at->z, n.at->yaw, w);
                            for (const Box3& b : n.parts)
                                if (depth_in(b, ol) > worst) worst = depth_in(b, ol), worst_where = n.row->name;
                        }
                    }
                }
                EXPECT_LE(worst, 0.02f) << "he is inside the " << worst_where;
                // He sinks k_seat_sink into the cushion, so his lowest point is expected that far
                // under its top; 12 mm either way is allowed.
                EXPECT_NEAR(lowest_seat, cushion - chars::k_seat_sink, 0.012f) << "the pelvis does not rest on the cushion";
                // Bounds the gap on one side only: going into the backrest is caught by the depth
                // limit above.
                EXPECT_LE(nearest_back, back + 0.03f) << "his back is away from the backrest";
                EXPECT_NEAR(lowest_foot, 0.0f, 0.015f) << "his feet are off the floor";
            }
    }
}

}  // namespace
