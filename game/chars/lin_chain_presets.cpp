// The six compiled-in chain presets and their registry. Each preset is built
// at compile time from three kinds of tables: the chain and collider rows
// (simulation values shared by a row of chains), the joint names, and a
// geometry table (bind tips, rest axes, sides and collider offsets) that
// follows the heroine's skeleton of that outfit and is refitted with it.
#include "game/chars/lin_chains.h"
#include "game/chars/lin_chains_internal.h"

// Body-surface tables sampled from the outfit meshes by the character content builder; the
// build compiles its generated source into this library.
extern const lin_chain_surface_vertex_t lin_surface_gala_vertices[3241];
// Three indices per triangle, so this holds 8172 entries. The 2724 here and the 3241 above are
// repeated by hand in k_gala_surface and must change together with it.
extern const uint16_t lin_surface_gala_triangles[3 * 2724];
extern const lin_chain_surface_vertex_t lin_surface_assistant_vertices[661];
extern const uint16_t lin_surface_assistant_triangles[3 * 632];
extern const lin_chain_surface_vertex_t lin_surface_lobby_vertices[2186];
extern const uint16_t lin_surface_lobby_triangles[3 * 1168];
extern const lin_chain_surface_vertex_t lin_surface_peony_vertices[1973];
extern const uint16_t lin_surface_peony_triangles[3 * 2374];

namespace {

// ---- compile-time builders -------------------------------------------------

struct chain_row_t {
    // The rows below use 0 for breasts, 1 for skirts, 2 for peplums and the bow, and 3 for
    // tassels.
    uint32_t group;
    float frequency[2];
    float damping[2];
    float inertia[5];  // asymmetry, root, animation, gravity, drag
    float limits[3];   // toward, away, sideways
    float radius;
    // One value per joint, root first, as are the two arrays below. A row that passes {} leaves
    // all six at zero, and make_chain copies those zeros without putting a default in their place.
    float frequency_scale[6];
    float limit_scale[6];
    float hang_weight[6];
    // Bit i stands for entry i of the preset's collider table, so 0x38 means entries 3, 4 and 5. A
    // row shared by several presets needs those entries at the same positions in each of them, and
    // reordering a collider table means rewriting the masks.
    uint32_t collider_mask;
    // With 1 the chain is held back from inward pushes. The assistant's side panels set 0 to allow
    // them.
    uint32_t one_sided;
    float blend;
};

// The part of a chain that names things. It points at its row rather than holding it, so a left
// and right pair, or a whole ring of panels, is tuned in one place.
struct chain_names_t {
    const chain_row_t* row;
    const char* name;
    const char* parent;
    // Filled from the root down; the places after the last joint stay null. Chains here have one,
    // two, three, four or six joints.
    const char* joints[6];
    // Null for a chain tied to no leg. The lobby panels and the front peony panels name a leg but
    // keep leg_follow at zero.
    const char* leg;
    float leg_follow;
};

struct chain_geometry_t {
    // 1 on her left, -1 on her right, 0 for a chain on the centre line.
    float side;
    float tip[3];
    float axis[3];
};

// A collider spans two bones, with a radius at either end. A null bone_b is used for a sphere, and
// naming the same bone twice makes a capsule whose length comes only from the two offsets in
// collider_geometry_t.
struct collider_row_t {
    const char* bone_a;
    const char* bone_b;
    float radius_a;
    float radius_b;
    uint32_t surface_priority;
    float surface_radius_a;
    float surface_radius_b;
};

// Paired with collider_row_t by position in the table. When both ends sit on one bone, equal
// offsets describe a sphere and different ones a capsule.
struct collider_geometry_t {
    float offset_a[3];
    float offset_b[3];
};

// Built-in arrays cannot be assigned whole, so the vectors are copied by element in a form that
// also runs at compile time.
constexpr void copy3(float* dst, const float* src) {
    for (int i = 0; i < 3; ++i) dst[i] = src[i];
}

// Joins one names entry, the row it points to and one geometry entry into the flat definition.
// Strings are carried over as pointers, so they must have static storage: literals or the
// generated name tables.
constexpr lin_chain_def_t make_chain(const chain_names_t& n, const chain_geometry_t& g) {
    const chain_row_t& r = *n.row;
    // Starting from zero gives any field not assigned below a defined value, and lets the function
    // run in a constant expression.
    lin_chain_def_t c{};
    c.name = n.name;
    c.parent = n.parent;
    // Null places are copied too. No joint count is written, so the nulls are what marks a short
    // chain.
    for (int j = 0; j < 6; ++j) c.joints[j] = n.joints[j];
    copy3(c.bind_tip, g.tip);
    copy3(c.rest_axis, g.axis);
    c.group = r.group;
    c.side = g.side;
    for (int i = 0; i < 2; ++i) {
        c.frequency[i] = r.frequency[i];
        c.damping[i] = r.damping[i];
    }
    // The order of the inertia array is fixed here. For the gala sectors {0.025, 0.25, 0.4, 0.8,
    // 1.0} becomes asymmetry 0.025, root 0.25, animation 0.4, gravity 0.8 and drag 1.0. Swapping
    // two values in a row still compiles.
    c.frequency_asymmetry = r.inertia[0];
    c.root_inertia = r.inertia[1];
    c.anim_inertia = r.inertia[2];
    c.gravity_scale = r.inertia[3];
    c.air_drag = r.inertia[4];
    // Limits are positional as well: the lobby front's {0.48869, 0.06981, 0.13963} gives toward,
    // away and side in that order.
    c.limit_toward = r.limits[0];
    c.limit_away = r.limits[1];
    c.limit_side = r.limits[2];
    c.radius = r.radius;
    for (int j = 0; j < 6; ++j) {
        c.frequency_scale[j] = r.frequency_scale[j];
        c.limit_scale[j] = r.limit_scale[j];
        c.hang_weight[j] = r.hang_weight[j];
    }
    c.collider_mask = r.collider_mask;
    c.one_sided = r.one_sided;
    c.leg = n.leg;
    c.leg_follow = n.leg_follow;
    c.blend = r.blend;
    return c;
}

// Counterpart of make_chain for colliders: radii and surface values come from the row, offsets
// from the geometry. A null bone_b passes through unchanged.
constexpr lin_chain_collider_t make_collider(const collider_row_t& r, const collider_geometry_t& g) {
    lin_chain_collider_t c{};
    c.bone_a = r.bone_a;
    c.bone_b = r.bone_b;
    c.radius_a = r.radius_a;
    c.radius_b = r.radius_b;
    copy3(c.offset_a, g.offset_a);
    copy3(c.offset_b, g.offset_b);
    c.surface_priority = r.surface_priority;
    c.surface_radius_a = r.surface_radius_a;
    c.surface_radius_b = r.surface_radius_b;
    return c;
}

// C and K are each deduced from two arrays, so a names table and a geometry table of different
// length do not compile; the same holds for the two collider tables. Only the length is checked:
// entries in the wrong order pair up silently.
template <size_t C, size_t K, size_t L>
constexpr lin_chain_preset_t make_preset(const char* name, const chain_names_t (&names)[C],
                                         const chain_geometry_t (&geometry)[C],
                                         const collider_row_t (&colliders)[K],
                                         const collider_geometry_t (&collider_geometry)[K],
                                         const lin_chain_link_t (&links)[L], uint32_t ground,
                                         float push_rate, const lin_chain_surface_t* surface) {
    // Ceilings for the three tables. The gala preset already has 16 colliders, so it cannot take
    // another without raising K here. The most chains in use are 16 and the most links 13.
    static_assert(C <= 48 && K <= 16 && L <= 64);
    // Entries past the counts stay zero, so readers must stop at the counts.
    lin_chain_preset_t p{};
    p.name = name;
    p.chain_count = C;
    p.collider_count = K;
    p.link_count = L;
    // Positions are kept as they are in the tables. Links refer to chains by these positions and
    // masks refer to colliders by theirs, so inserting an entry in the middle shifts what they
    // mean.
    for (size_t i = 0; i < C; ++i) p.chains[i] = make_chain(names[i], geometry[i]);
    for (size_t i = 0; i < K; ++i) p.colliders[i] = make_collider(colliders[i], collider_geometry[i]);
    for (size_t i = 0; i < L; ++i) p.links[i] = links[i];
    // The first six values are common to the six presets, and changing one retunes them all. Only
    // ground and push_rate differ: ground is 1 for gala and peony, push_rate is 3 for office, v2
    // and lobby and 8 for the others.
    p.params = {240.0f, 16, 4.0f, 2.0f, 1.0472f, 0.1f, ground, push_rate};
    // Null for the office and v2 presets, which have no body surface.
    p.surface = surface;
    return p;
}

// Copies text and a terminator, then returns the address of that terminator, so a following append
// overwrites it and calls can be nested. There is no bounds check: the buffer must be large
// enough. In the constexpr tables below, an overrun stops the build.
constexpr char* append(char* out, const char* text) {
    while (*text) *out++ = *text++;
    *out = 0;
    return out;
}

// Writes exactly the given number of digits, zero padded, so 7 in two digits becomes 07. Higher
// digits are dropped: 123 in two digits would give 23. The value must not be negative.
constexpr char* append_number(char* out, int value, int digits) {
    // Goes from the highest place down. For 13 in two digits, d = 1 gives place 10 and the digit
    // 1, then d = 0 gives place 1 and the digit 3.
    for (int d = digits - 1; d >= 0; --d) {
        int place = 1;
        for (int k = 0; k < d; ++k) place *= 10;
        *out++ = char('0' + (value / place) % 10);
    }
    *out = 0;
    // Points at the terminator, as append does, so more text can follow a number.
    return out;
}

// ---- bone names --------------------------------------------------------------

constexpr const char* k_hips = "mixamorig:Hips";
// Parent of the breast and bow chains, and the bone that carries the chest spheres.
constexpr const char* k_spine2 = "mixamorig:Spine2";
// Parent of the peony tassels, the only chains that do not hang from the hips or the chest.
constexpr const char* k_head = "mixamorig:Head";
constexpr const char* k_left_up_leg = "mixamorig:LeftUpLeg";
constexpr const char* k_right_up_leg = "mixamorig:RightUpLeg";
constexpr const char* k_left_leg = "mixamorig:LeftLeg";
constexpr const char* k_right_leg = "mixamorig:RightLeg";
constexpr const char* k_left_foot = "mixamorig:LeftFoot";
constexpr const char* k_right_foot = "mixamorig:RightFoot";
constexpr const char* k_left_toe = "mixamorig:LeftToeBase";
constexpr const char* k_right_toe = "mixamorig:RightToeBase";
constexpr const char* k_left_arm = "mixamorig:LeftArm";
constexpr const char* k_right_arm = "mixamorig:RightArm";
constexpr const char* k_left_fore_arm = "mixamorig:LeftForeArm";
constexpr const char* k_right_fore_arm = "mixamorig:RightForeArm";
constexpr const char* k_left_hand = "mixamorig:LeftHand";
constexpr const char* k_right_hand = "mixamorig:RightHand";
// Far end of the gala hand capsules. The peony preset builds its hand capsules from the hand bone
// alone, with offsets.
constexpr const char* k_left_middle4 = "mixamorig:LeftHandMiddle4";
constexpr const char* k_right_middle4 = "mixamorig:RightHandMiddle4";

// ---- body surfaces --------------------------------------------------------------------

// Solver values of the four outfits that carry a body surface, over the sampled tables.
constexpr lin_chain_surface_t k_gala_surface = {lin_surface_gala_vertices, 3241, 16, 0.009f, 0.26f, 0.75f, 12.0f,
                                                lin_surface_gala_triangles, 2724, 1.0f};
// The counts 661 and 632 restate the array extents declared above. A larger count here would let a
// reader run past the end of the table.
constexpr lin_chain_surface_t k_assistant_surface = {lin_surface_assistant_vertices, 661, 40, 0.004f, 0.25f, 2.0f,
                                                     12.0f, lin_surface_assistant_triangles, 632, 1.0f};
// Differs from the other three in its last value, which is 0 here and 1 for them.
constexpr lin_chain_surface_t k_lobby_surface = {lin_surface_lobby_vertices, 2186, 32, 0.008f, 0.12f, 0.75f, 12.0f,
                                                 lin_surface_lobby_triangles, 1168, 0.0f};
constexpr lin_chain_surface_t k_peony_surface = {lin_surface_peony_vertices, 1973, 40, 0.006f, 0.08f, 0.3f, 12.0f,
                                                 lin_surface_peony_triangles, 2374, 1.0f};

// Ties a preset name to its surface values, so that they can be looked up without going through
// the preset.
struct surface_values_entry_t {
    const char* preset;
    const lin_chain_surface_t* values;
};

// Must agree with the surface argument given to make_preset for the same name. Office and v2 have
// no entry, so a lookup for them gives null, just as their preset's surface pointer is null.
constexpr surface_values_entry_t k_surface_values[] = {
    {"lin_gala_a", &k_gala_surface},
    {"lin_assistant", &k_assistant_surface},
    {"lin_lobby", &k_lobby_surface},
    {"lin_peony", &k_peony_surface},
};

// ---- chain rows --------------------------------------------------------------

constexpr chain_row_t k_office_breast = {0, {3.7f, 4.1f}, {0.72f, 0.72f}, {0.06f, 0.65f, 1.7f, 0.0f, 0.0f},
                                         {0.29671f, 0.09599f, 0.13963f}, 0.04f, {}, {}, {}, 0x38, 0, 1.0f};
// Mask 0x3 selects the two thigh capsules, entries 0 and 1 of the office colliders.
constexpr chain_row_t k_office_skirt_front = {1, {2.6f, 2.4f}, {0.45f, 0.5f}, {0.03f, 0.5f, 0.9f, 0.6f, 0.0f},
                                              {0.68068f, 0.12217f, 0.2618f}, 0.005f, {}, {}, {}, 0x3, 1, 1.0f};
// Softer than the front: frequency 1.8 against 2.6 and 2.4, with more root inertia and with air
// drag.
constexpr chain_row_t k_office_skirt_back = {1, {1.8f, 1.8f}, {0.4f, 0.45f}, {0.03f, 0.7f, 1.0f, 0.6f, 2.0f},
                                             {0.61086f, 0.12217f, 0.2618f}, 0.005f, {}, {}, {}, 0x3, 1, 1.0f};
// Mask 0x4 selects only the hips capsule, entry 2.
constexpr chain_row_t k_office_peplum_front = {2, {2.8f, 2.6f}, {0.4f, 0.5f}, {0.04f, 0.6f, 0.9f, 0.4f, 0.5f},
                                               {0.45379f, 0.10472f, 0.31416f}, 0.01f, {}, {}, {}, 0x4, 1, 1.0f};
constexpr chain_row_t k_office_peplum_back = {2, {1.8f, 1.8f}, {0.32f, 0.4f}, {0.04f, 1.0f, 1.0f, 0.4f, 0.7f},
                                              {0.5236f, 0.13963f, 0.31416f}, 0.01f, {}, {}, {}, 0x4, 1, 1.0f};
// The v2 preset differs from the office one only in this row and in the two breast tips. Toward
// and away limits are equal here, while the office row allows about three times more toward than
// away.
constexpr chain_row_t k_v2_breast = {0, {2.9f, 3.2f}, {0.45f, 0.6f}, {0.06f, 0.35f, 0.69f, 0.15f, 0.0f},
                                     {0.5585f, 0.5585f, 0.20944f}, 0.03f, {}, {}, {}, 0x38, 0, 1.0f};
// Mask 0x3c4 is bits 2 and 6 to 9: hips, lower legs and feet, without the thigh capsules. Down the
// six joints the frequency scale falls from 2.0 to 0.8 while the hang weight rises from 0 to 1.
constexpr chain_row_t k_gala_sector = {1, {2.1f, 2.1f}, {0.75f, 0.8f}, {0.025f, 0.25f, 0.4f, 0.8f, 1.0f},
                                       {1.13446f, 0.20944f, 0.5236f}, 0.018f,
                                       {2.0f, 1.5f, 1.2f, 1.0f, 0.85f, 0.8f}, {0.65f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f},
                                       {0.0f, 0.1f, 0.3f, 0.5f, 0.75f, 1.0f}, 0x3c4, 0, 1.0f};
// Mask 0x1d8 is bits 3, 4, 6, 7 and 8 of the assistant colliders: both upper arms, both forearms
// and the small sphere in front of the chest. It is the only row with a blend below 1.
constexpr chain_row_t k_assistant_bow = {2, {8.0f, 8.0f}, {0.95f, 0.95f}, {0.02f, 0.08f, 0.12f, 0.3f, 0.2f},
                                         {0.2618f, 0.13963f, 0.13963f}, 0.012f, {}, {}, {}, 0x1d8, 0, 0.15f};
// Must stay equal to the side panel row below except for one_sided, or the side panels will move
// differently from their neighbours.
constexpr chain_row_t k_assistant_panel = {1, {7.0f, 8.0f}, {0.95f, 0.95f}, {0.01f, 0.05f, 0.1f, 0.0f, 0.2f},
                                           {1.39626f, 0.2618f, 0.17453f}, 0.012f,
                                           {1.4f, 1.2f, 1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
                                           {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}, 0x3, 1, 1.0f};
// The two side panels (03 and 09) may also be pushed inward.
constexpr chain_row_t k_assistant_side_panel = {1, {7.0f, 8.0f}, {0.95f, 0.95f}, {0.01f, 0.05f, 0.1f, 0.0f, 0.2f},
                                                {1.39626f, 0.2618f, 0.17453f}, 0.012f,
                                                {1.4f, 1.2f, 1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
                                                {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}, 0x3, 0, 1.0f};
// Four hang weights for four joints; the last two places are zero and have no joint. Mask 0x3c7 is
// bits 0 to 2 and 6 to 9: thighs, hips, lower legs and feet.
constexpr chain_row_t k_lobby_front = {1, {4.2f, 4.5f}, {0.88f, 0.9f}, {0.02f, 0.2f, 0.3f, 2.0f, 0.5f},
                                       {0.48869f, 0.06981f, 0.13963f}, 0.005f, {}, {},
                                       {1.0f, 1.0f, 1.0f, 1.0f}, 0x3c7, 1, 1.0f};
// Compared with the front row, gravity rises from 2 to 3, both inertias are halved and the toward
// limit is tighter.
constexpr chain_row_t k_lobby_back = {1, {4.2f, 4.5f}, {0.88f, 0.9f}, {0.02f, 0.1f, 0.15f, 3.0f, 0.5f},
                                      {0.31416f, 0.06981f, 0.13963f}, 0.005f, {}, {},
                                      {1.0f, 1.0f, 1.0f, 1.0f}, 0x3c7, 1, 1.0f};
// Same numbers as k_office_breast except for the mask. The peony colliders have no hips capsule,
// so arms and chest sit at 2, 3 and 4 instead of 3, 4 and 5, and the mask becomes 0x1c instead of
// 0x38.
constexpr chain_row_t k_peony_breast = {0, {3.7f, 4.1f}, {0.72f, 0.72f}, {0.06f, 0.65f, 1.7f, 0.0f, 0.0f},
                                        {0.29671f, 0.09599f, 0.13963f}, 0.04f, {}, {}, {}, 0x1c, 0, 1.0f};
// Mask 0x19e3 is bits 0, 1, 5 to 8, 11 and 12: both pairs of thigh capsules, lower legs and feet.
// Arms and hands are left out. The limit scale starts at 0.35 at the root and reaches 1 at the
// third joint.
constexpr chain_row_t k_peony_skirt = {1, {2.8f, 2.8f}, {0.9f, 0.9f}, {0.0f, 0.1f, 0.15f, 1.0f, 0.15f},
                                       {0.13963f, 0.13963f, 0.08727f}, 0.002f,
                                       {1.4f, 1.1f, 1.0f, 1.0f, 1.0f, 1.0f}, {0.35f, 0.7f, 1.0f, 1.0f, 1.0f, 1.0f},
                                       {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 0x19e3, 1, 1.0f};
// An empty mask: tassels are tested against none of the preset's colliders.
constexpr chain_row_t k_peony_tassel = {3, {3.2f, 3.2f}, {0.7f, 0.7f}, {0.0f, 0.3f, 0.4f, 0.8f, 0.15f},
                                        {0.43633f, 0.17453f, 0.2618f}, 0.004f, {}, {}, {}, 0x0, 0, 1.0f};

// ---- generated joint names -----------------------------------------------------

struct gala_names_t {
    // The longest text, gala_13, takes 8 bytes with its terminator.
    char chain[14][12];
    // GalaSector13Link6 takes 18 bytes with its terminator.
    char joint[14][6][24];
};

// Builds the names of the 14 sectors, counted from 00, and of their six joints, counted from 1.
// They have to match the skeleton's spelling exactly.
constexpr gala_names_t make_gala_names() {
    gala_names_t n{};
    for (int s = 0; s < 14; ++s) {
        // The inner append returns the end of the prefix and the number goes there: s = 3 gives
        // gala_03.
        append_number(append(n.chain[s], "gala_"), s, 2);
        for (int j = 0; j < 6; ++j)
            append_number(append(append_number(append(n.joint[s][j], "GalaSector"), s, 2), "Link"), j + 1, 1);
    }
    return n;
}
// Kept as a namespace constant because the chain tables store pointers into it, which a
// compile-time table may do only for static storage.
constexpr gala_names_t k_gala_names = make_gala_names();

struct assistant_names_t {
    char chain[12][28];
    // AssistantSkirtPanel116 needs 23 of these 24 bytes, so a longer prefix or a third digit needs
    // a larger array.
    char joint[12][6][24];
};

// Panel and joint digits run together with no separator: panel 11, joint 6 ends in 116. Two fixed
// digits for the panel keep this unambiguous.
constexpr assistant_names_t make_assistant_names() {
    assistant_names_t n{};
    for (int p = 0; p < 12; ++p) {
        append_number(append(n.chain[p], "assistant_skirt_panel"), p, 2);
        for (int j = 0; j < 6; ++j)
            append_number(append_number(append(n.joint[p][j], "AssistantSkirtPanel"), p, 2), j + 1, 1);
    }
    return n;
}
constexpr assistant_names_t k_assistant_names = make_assistant_names();

// The order matters to peony_chain, which picks leg, row, parent and joint count from the index: 0
// to 2 front right, 3 to 6 front centre and left, 7 to 11 back, 12 and 13 tassels.
constexpr const char* k_peony_chains[14] = {
    "PeonyFrontOuterRight", "PeonyFrontRight", "PeonyFrontInnerRight", "PeonyFrontCenter",
    "PeonyFrontInnerLeft",  "PeonyFrontLeft",  "PeonyFrontOuterLeft",  "PeonyBackOuterRight",
    "PeonyBackRight",       "PeonyBackCenter", "PeonyBackLeft",        "PeonyBackOuterLeft",
    "PeonyTasselLeft",      "PeonyTasselRight",
};

struct peony_names_t {
    // The longest, PeonyFrontOuterRight with its digit, takes 22 bytes with the terminator.
    char joint[14][6][24];
};

// Six names are made even for the tassels; peony_chain takes only the first two of those.
constexpr peony_names_t make_peony_names() {
    peony_names_t n{};
    for (int c = 0; c < 14; ++c)
        for (int j = 0; j < 6; ++j) append_number(append(n.joint[c][j], k_peony_chains[c]), j + 1, 1);
    return n;
}
constexpr peony_names_t k_peony_names = make_peony_names();

// ---- shared chain and collider rows -------------------------------------------------

constexpr chain_names_t breast_names(const chain_row_t* row, bool left) {
    // Only the row varies between outfits. The chain has one joint, and the other five places are
    // null.
    return left ? chain_names_t{row, "breast_l", k_spine2, {"BreastLeft"}, nullptr, 0.0f}
                : chain_names_t{row, "breast_r", k_spine2, {"BreastRight"}, nullptr, 0.0f};
}

// The arm colliders and the chest sphere keep this relative order in each preset, which is what
// lets one three-bit mask cover them.
constexpr collider_row_t k_upper_arm_l = {k_left_arm, k_left_fore_arm, 0.05f, 0.045f, 0, 0.0f, 0.0f};
constexpr collider_row_t k_upper_arm_r = {k_right_arm, k_right_fore_arm, 0.05f, 0.045f, 0, 0.0f, 0.0f};
// One bone, so its geometry entries give the same offset twice.
constexpr collider_row_t k_chest_sphere = {k_spine2, nullptr, 0.1f, 0.1f, 0, 0.0f, 0.0f};
// Both ends are on the hips bone. The geometry tables move them apart, to x -0.07 and 0.07;
// without that the capsule would shrink to a sphere.
constexpr collider_row_t k_hips_capsule = {k_hips, k_hips, 0.095f, 0.095f, 0, 0.0f, 0.0f};

// ---- "lin_office" and "lin_v2" -------------------------------------------------------

constexpr chain_names_t k_office_names[10] = {
    breast_names(&k_office_breast, true),
    breast_names(&k_office_breast, false),
    {&k_office_skirt_front, "skirt_fl", k_hips, {"SkirtFrontLeft"}, k_left_up_leg, 0.45f},
    {&k_office_skirt_front, "skirt_fr", k_hips, {"SkirtFrontRight"}, k_right_up_leg, 0.45f},
    {&k_office_skirt_back, "skirt_bl", k_hips, {"SkirtBackLeft"}, k_left_up_leg, 0.4f},
    {&k_office_skirt_back, "skirt_br", k_hips, {"SkirtBackRight"}, k_right_up_leg, 0.4f},
    {&k_office_peplum_front, "peplum_fl", k_hips, {"JacketLeft"}, nullptr, 0.0f},
    {&k_office_peplum_front, "peplum_fr", k_hips, {"JacketRight"}, nullptr, 0.0f},
    {&k_office_peplum_back, "peplum_bl", k_hips, {"JacketBackLeft"}, nullptr, 0.0f},
    {&k_office_peplum_back, "peplum_br", k_hips, {"JacketBackRight"}, nullptr, 0.0f},
};

// Only the breast chains are new. The rest is copied from the office table by position, so
// reordering that one changes this one too.
constexpr chain_names_t k_v2_names[10] = {
    breast_names(&k_v2_breast, true),
    breast_names(&k_v2_breast, false),
    k_office_names[2], k_office_names[3], k_office_names[4], k_office_names[5],
    k_office_names[6], k_office_names[7], k_office_names[8], k_office_names[9],
};

// Same order as k_office_names. The skirt and peplum axes have unit length and point outward, 30
// degrees from straight ahead or straight back.
constexpr chain_geometry_t k_office_geometry[10] = {
    {1, {0.0850f, 1.2550f, 0.1500f}, {0.0f, 1.0f, 0.0f}},
    {-1, {-0.0850f, 1.2550f, 0.1500f}, {0.0f, 1.0f, 0.0f}},
    {1, {0.1500f, 0.6000f, 0.1600f}, {0.5f, 0.0f, 0.8660f}},
    {-1, {-0.1500f, 0.6000f, 0.1600f}, {-0.5f, 0.0f, 0.8660f}},
    {1, {0.1500f, 0.6000f, -0.1700f}, {0.5f, 0.0f, -0.8660f}},
    {-1, {-0.1500f, 0.6000f, -0.1700f}, {-0.5f, 0.0f, -0.8660f}},
    {1, {0.1400f, 0.8800f, 0.1300f}, {0.5f, 0.0f, 0.8660f}},
    {-1, {-0.1400f, 0.8800f, 0.1300f}, {-0.5f, 0.0f, 0.8660f}},
    {1, {0.1400f, 0.8800f, -0.1400f}, {0.5f, 0.0f, -0.8660f}},
    {-1, {-0.1400f, 0.8800f, -0.1400f}, {-0.5f, 0.0f, -0.8660f}},
};

constexpr chain_geometry_t k_v2_geometry[10] = {
    {1, {0.0800f, 1.2500f, 0.1400f}, {0.0f, 1.0f, 0.0f}},
    {-1, {-0.0800f, 1.2500f, 0.1400f}, {0.0f, 1.0f, 0.0f}},
    k_office_geometry[2], k_office_geometry[3], k_office_geometry[4], k_office_geometry[5],
    k_office_geometry[6], k_office_geometry[7], k_office_geometry[8], k_office_geometry[9],
};

// Positions are what the masks refer to: 0 and 1 thighs, 2 hips, 3 and 4 upper arms, 5 chest.
constexpr collider_row_t k_office_colliders[6] = {
    {k_left_up_leg, k_left_leg, 0.112f, 0.079f, 0, 0.0f, 0.0f},
    {k_right_up_leg, k_right_leg, 0.112f, 0.079f, 0, 0.0f, 0.0f},
    k_hips_capsule,
    k_upper_arm_l,
    k_upper_arm_r,
    k_chest_sphere,
};

constexpr collider_geometry_t k_office_collider_geometry[6] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{-0.07f, -0.02f, 0.0f}, {0.07f, -0.02f, 0.0f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0.0f, -0.03f, -0.01f}, {0.0f, -0.03f, -0.01f}},
};

// Two chain positions and a strength. The skirt closes into a ring through 2-3, 3-5, 5-4 and 4-2,
// weaker along the sides (0.1) than across (0.3). The peplum has no link 6-7, so its front stays
// open.
constexpr lin_chain_link_t k_office_links[7] = {
    {2, 3, 0.3f}, {2, 4, 0.1f}, {3, 5, 0.1f}, {4, 5, 0.3f}, {6, 8, 0.3f}, {7, 9, 0.3f}, {8, 9, 0.3f},
};

constexpr lin_chain_preset_t k_office = make_preset("lin_office", k_office_names, k_office_geometry,
                                                    k_office_colliders, k_office_collider_geometry,
                                                    k_office_links, 0, 3.0f, nullptr);
// Shares colliders, links and surface settings with the office preset, so a change to those tables
// moves both.
constexpr lin_chain_preset_t k_v2 = make_preset("lin_v2", k_v2_names, k_v2_geometry, k_office_colliders,
                                                k_office_collider_geometry, k_office_links, 0, 3.0f, nullptr);

// ---- "lin_gala_a" ------------------------------------------------------------------

constexpr chain_names_t gala_sector(int s) {
    // Sector s must lie in 0 to 13. No leg is named for gala sectors.
    chain_names_t n{&k_gala_sector, k_gala_names.chain[s], k_hips, {}, nullptr, 0.0f};
    // Stores addresses inside k_gala_names, not copies of the text.
    for (int j = 0; j < 6; ++j) n.joints[j] = k_gala_names.joint[s][j];
    return n;
}

// The two breast chains come first, so sector s is chain s + 2. The geometry and link tables count
// the same way.
constexpr chain_names_t k_gala_names_table[16] = {
    breast_names(&k_office_breast, true), breast_names(&k_office_breast, false),
    gala_sector(0),  gala_sector(1),  gala_sector(2),  gala_sector(3),  gala_sector(4),
    gala_sector(5),  gala_sector(6),  gala_sector(7),  gala_sector(8),  gala_sector(9),
    gala_sector(10), gala_sector(11), gala_sector(12), gala_sector(13),
};

// Sectors run round the floor-length skirt from the front, over her left side.
constexpr chain_geometry_t k_gala_geometry[16] = {
    k_office_geometry[0],
    k_office_geometry[1],
    {0, {0.0000f, 0.0600f, 0.4200f}, {0.0000f, 0.0f, 1.0000f}},
    {1, {0.1822f, 0.0600f, 0.3784f}, {0.4339f, 0.0f, 0.9010f}},
    {1, {0.3284f, 0.0600f, 0.2619f}, {0.7818f, 0.0f, 0.6235f}},
    {1, {0.4095f, 0.0600f, 0.0935f}, {0.9749f, 0.0f, 0.2225f}},
    {1, {0.4095f, 0.0600f, -0.0935f}, {0.9749f, 0.0f, -0.2225f}},
    {1, {0.3284f, 0.0600f, -0.2619f}, {0.7818f, 0.0f, -0.6235f}},
    {1, {0.1822f, 0.0600f, -0.3784f}, {0.4339f, 0.0f, -0.9010f}},
    {0, {0.0000f, 0.0600f, -0.4200f}, {0.0000f, 0.0f, -1.0000f}},
    {-1, {-0.1822f, 0.0600f, -0.3784f}, {-0.4339f, 0.0f, -0.9010f}},
    {-1, {-0.3284f, 0.0600f, -0.2619f}, {-0.7818f, 0.0f, -0.6235f}},
    {-1, {-0.4095f, 0.0600f, -0.0935f}, {-0.9749f, 0.0f, -0.2225f}},
    {-1, {-0.4095f, 0.0600f, 0.0935f}, {-0.9749f, 0.0f, 0.2225f}},
    {-1, {-0.3284f, 0.0600f, 0.2619f}, {-0.7818f, 0.0f, 0.6235f}},
    {-1, {-0.1822f, 0.0600f, 0.3784f}, {-0.4339f, 0.0f, 0.9010f}},
};

// The first six keep the office order, so k_office_breast works here unchanged. The thighs appear
// twice, at 0 and 1 and again, thinner and set back, at 10 and 11. Skirt mask 0x3c4 leaves out
// both pairs.
constexpr collider_row_t k_gala_colliders[16] = {
    {k_left_up_leg, k_left_leg, 0.125f, 0.118f, 1, 0.0f, 0.0f},
    {k_right_up_leg, k_right_leg, 0.125f, 0.118f, 1, 0.0f, 0.0f},
    k_hips_capsule,
    k_upper_arm_l,
    k_upper_arm_r,
    k_chest_sphere,
    {k_left_leg, k_left_foot, 0.101f, 0.09f, 1, 0.0f, 0.0f},
    {k_right_leg, k_right_foot, 0.101f, 0.09f, 1, 0.0f, 0.0f},
    {k_left_foot, k_left_toe, 0.075f, 0.065f, 1, 0.1122f, 0.1122f},
    {k_right_foot, k_right_toe, 0.075f, 0.065f, 1, 0.12144f, 0.12144f},
    {k_left_up_leg, k_left_leg, 0.118f, 0.095f, 1, 0.0f, 0.0f},
    {k_right_up_leg, k_right_leg, 0.118f, 0.095f, 1, 0.0f, 0.0f},
    {k_left_fore_arm, k_left_hand, 0.047f, 0.035f, 0, 0.0f, 0.0f},
    {k_left_hand, k_left_middle4, 0.061f, 0.061f, 0, 0.0f, 0.0f},
    {k_right_fore_arm, k_right_hand, 0.047f, 0.035f, 0, 0.0f, 0.0f},
    {k_right_hand, k_right_middle4, 0.061f, 0.061f, 0, 0.0f, 0.0f},
};

// Entries 0 and 1 shift only the far end of the thigh capsule. Entries 10 and 11 shift both ends
// by -0.02 in z, which moves the whole capsule sideways without changing its length.
constexpr collider_geometry_t k_gala_collider_geometry[16] = {
    {{0, 0, 0}, {-0.02063f, 0.14923f, -0.0018f}},
    {{0, 0, 0}, {0.01941f, 0.14795f, -0.0018f}},
    {{-0.07f, -0.02f, 0.0f}, {0.07f, -0.02f, 0.0f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0.0f, -0.03f, -0.01f}, {0.0f, -0.03f, -0.01f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0.0f, 0.0f, -0.02f}, {0.0f, 0.0f, -0.02f}},
    {{0.0f, 0.0f, -0.02f}, {0.0f, 0.0f, -0.02f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
};

// An open ring: gala_13 and gala_00 meet at the front slit.
constexpr lin_chain_link_t k_gala_links[13] = {
    {2, 3, 0.06f},   {3, 4, 0.06f},   {4, 5, 0.06f},   {5, 6, 0.06f},   {6, 7, 0.06f},
    {7, 8, 0.06f},   {8, 9, 0.06f},   {9, 10, 0.06f},  {10, 11, 0.06f}, {11, 12, 0.06f},
    {12, 13, 0.06f}, {13, 14, 0.06f}, {14, 15, 0.06f},
};

// Ground is on for this floor-length skirt, whose sector tips rest at height 0.06.
constexpr lin_chain_preset_t k_gala_a = make_preset("lin_gala_a", k_gala_names_table, k_gala_geometry,
                                                    k_gala_colliders, k_gala_collider_geometry, k_gala_links,
                                                    1, 8.0f, &k_gala_surface);

// ---- "lin_assistant" ---------------------------------------------------------------

constexpr chain_names_t assistant_panel(int p) {
    // Panels 3 and 9 lie opposite each other on the ring, at her left and right. Their row differs
    // from the other panels only in one_sided.
    const chain_row_t* row = (p == 3 || p == 9) ? &k_assistant_side_panel : &k_assistant_panel;
    chain_names_t n{row, k_assistant_names.chain[p], k_hips, {}, nullptr, 0.0f};
    for (int j = 0; j < 6; ++j) n.joints[j] = k_assistant_names.joint[p][j];
    return n;
}

// Two breast chains and two bow chains come first, so panel p is chain p + 4. The bow chains have
// three joints, leaving the last three places null.
constexpr chain_names_t k_assistant_names_table[16] = {
    breast_names(&k_office_breast, true),
    breast_names(&k_office_breast, false),
    {&k_assistant_bow, "assistant_bow_left", k_spine2,
     {"AssistantBowLeft1", "AssistantBowLeft2", "AssistantBowLeft3"}, nullptr, 0.0f},
    {&k_assistant_bow, "assistant_bow_right", k_spine2,
     {"AssistantBowRight1", "AssistantBowRight2", "AssistantBowRight3"}, nullptr, 0.0f},
    assistant_panel(0), assistant_panel(1), assistant_panel(2),  assistant_panel(3),
    assistant_panel(4), assistant_panel(5), assistant_panel(6),  assistant_panel(7),
    assistant_panel(8), assistant_panel(9), assistant_panel(10), assistant_panel(11),
};

// Panels run round the short skirt from the front, over her left side.
constexpr chain_geometry_t k_assistant_geometry[16] = {
    k_office_geometry[0],
    k_office_geometry[1],
    {1, {0.0600f, 1.4000f, 0.1100f}, {0.0f, 0.0f, 1.0f}},
    {-1, {-0.0600f, 1.4000f, 0.1100f}, {0.0f, 0.0f, 1.0f}},
    {1, {0.0699f, 0.6200f, 0.2608f}, {0.2588f, 0.0f, 0.9659f}},
    {1, {0.1909f, 0.6200f, 0.1909f}, {0.7071f, 0.0f, 0.7071f}},
    {1, {0.2608f, 0.6200f, 0.0699f}, {0.9659f, 0.0f, 0.2588f}},
    {1, {0.2608f, 0.6200f, -0.0699f}, {0.9659f, 0.0f, -0.2588f}},
    {1, {0.1909f, 0.6200f, -0.1909f}, {0.7071f, 0.0f, -0.7071f}},
    {1, {0.0699f, 0.6200f, -0.2608f}, {0.2588f, 0.0f, -0.9659f}},
    {-1, {-0.0699f, 0.6200f, -0.2608f}, {-0.2588f, 0.0f, -0.9659f}},
    {-1, {-0.1909f, 0.6200f, -0.1909f}, {-0.7071f, 0.0f, -0.7071f}},
    {-1, {-0.2608f, 0.6200f, -0.0699f}, {-0.9659f, 0.0f, -0.2588f}},
    {-1, {-0.2608f, 0.6200f, 0.0699f}, {-0.9659f, 0.0f, 0.2588f}},
    {-1, {-0.1909f, 0.6200f, 0.1909f}, {-0.7071f, 0.0f, 0.7071f}},
    {-1, {-0.0699f, 0.6200f, 0.2608f}, {-0.2588f, 0.0f, 0.9659f}},
};

// Entry 8 is a second, smaller chest sphere for the bow, set forward by its offset. Entry 9
// repeats the left thigh, this time with surface radii of its own, and is in neither the panel
// mask 0x3 nor the bow mask 0x1d8.
constexpr collider_row_t k_assistant_colliders[10] = {
    {k_left_up_leg, k_left_leg, 0.112f, 0.079f, 1, 0.0f, 0.0f},
    {k_right_up_leg, k_right_leg, 0.112f, 0.079f, 1, 0.0f, 0.0f},
    k_hips_capsule,
    k_upper_arm_l,
    k_upper_arm_r,
    k_chest_sphere,
    {k_left_fore_arm, k_left_hand, 0.047f, 0.035f, 0, 0.0f, 0.0f},
    {k_right_fore_arm, k_right_hand, 0.047f, 0.035f, 0, 0.0f, 0.0f},
    {k_spine2, nullptr, 0.095f, 0.095f, 1, 0.0f, 0.0f},
    {k_left_up_leg, k_left_leg, 0.112f, 0.079f, 1, 0.112f, 0.079f},
};

// Entry 8 sits about 0.11 forward in z, where the bow tips rest, while entry 5 on the same bone
// sits slightly back.
constexpr collider_geometry_t k_assistant_collider_geometry[10] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{-0.07f, -0.02f, 0.0f}, {0.07f, -0.02f, 0.0f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0.0f, -0.03f, -0.01f}, {0.0f, -0.03f, -0.01f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{-0.00003f, -0.03939f, 0.11015f}, {-0.00003f, -0.03939f, 0.11015f}},
    {{0.0f, 0.0f, -0.006f}, {0.0f, 0.0f, -0.006f}},
};

// A closed ring over chains 4 to 15: the last link joins panel 11 back to panel 0. The bow chains
// are not linked.
constexpr lin_chain_link_t k_assistant_links[12] = {
    {4, 5, 0.5f},   {5, 6, 0.5f},   {6, 7, 0.5f},   {7, 8, 0.5f},   {8, 9, 0.5f},   {9, 10, 0.5f},
    {10, 11, 0.5f}, {11, 12, 0.5f}, {12, 13, 0.5f}, {13, 14, 0.5f}, {14, 15, 0.5f}, {15, 4, 0.5f},
};

constexpr lin_chain_preset_t k_assistant = make_preset("lin_assistant", k_assistant_names_table,
                                                       k_assistant_geometry, k_assistant_colliders,
                                                       k_assistant_collider_geometry, k_assistant_links, 0, 8.0f,
                                                       &k_assistant_surface);

// ---- "lin_lobby" ---------------------------------------------------------------------

constexpr chain_names_t k_lobby_names[10] = {
    breast_names(&k_office_breast, true),
    breast_names(&k_office_breast, false),
    {&k_lobby_front, "lobby_skirt_0", k_hips, {"SkirtFrontLeft", "LobbyPanel6_1", "LobbyPanel6_2", "LobbyPanel6_3"},
     k_left_up_leg, 0.0f},
    {&k_lobby_front, "lobby_skirt_1", k_hips, {"JacketLeft", "LobbyPanel2_1", "LobbyPanel2_2", "LobbyPanel2_3"},
     k_left_up_leg, 0.0f},
    {&k_lobby_back, "lobby_skirt_2", k_hips, {"JacketBackLeft", "LobbyPanel0_1", "LobbyPanel0_2", "LobbyPanel0_3"},
     k_left_up_leg, 0.0f},
    {&k_lobby_back, "lobby_skirt_3", k_hips, {"SkirtBackLeft", "LobbyPanel4_1", "LobbyPanel4_2", "LobbyPanel4_3"},
     k_left_up_leg, 0.0f},
    {&k_lobby_back, "lobby_skirt_4", k_hips, {"SkirtBackRight", "LobbyPanel5_1", "LobbyPanel5_2", "LobbyPanel5_3"},
     k_right_up_leg, 0.0f},
    {&k_lobby_back, "lobby_skirt_5", k_hips,
     {"JacketBackRight", "LobbyPanel1_1", "LobbyPanel1_2", "LobbyPanel1_3"}, k_right_up_leg, 0.0f},
    {&k_lobby_front, "lobby_skirt_6", k_hips, {"JacketRight", "LobbyPanel3_1", "LobbyPanel3_2", "LobbyPanel3_3"},
     k_right_up_leg, 0.0f},
    {&k_lobby_front, "lobby_skirt_7", k_hips,
     {"SkirtFrontRight", "LobbyPanel7_1", "LobbyPanel7_2", "LobbyPanel7_3"}, k_right_up_leg, 0.0f},
};

// Eight panels 45 degrees apart, starting 22.5 degrees to the left of straight ahead and going
// round over her left side to the back and the right.
constexpr chain_geometry_t k_lobby_geometry[10] = {
    k_office_geometry[0],
    k_office_geometry[1],
    {1, {0.0918f, 0.5500f, 0.2217f}, {0.3827f, 0.0f, 0.9239f}},
    {1, {0.2217f, 0.5500f, 0.0918f}, {0.9239f, 0.0f, 0.3827f}},
    {1, {0.2217f, 0.5500f, -0.0918f}, {0.9239f, 0.0f, -0.3827f}},
    {1, {0.0918f, 0.5500f, -0.2217f}, {0.3827f, 0.0f, -0.9239f}},
    {-1, {-0.0918f, 0.5500f, -0.2217f}, {-0.3827f, 0.0f, -0.9239f}},
    {-1, {-0.2217f, 0.5500f, -0.0918f}, {-0.9239f, 0.0f, -0.3827f}},
    {-1, {-0.2217f, 0.5500f, 0.0918f}, {-0.9239f, 0.0f, 0.3827f}},
    {-1, {-0.0918f, 0.5500f, 0.2217f}, {-0.3827f, 0.0f, 0.9239f}},
};

// The hips are written out instead of using k_hips_capsule because this outfit gives them a
// surface priority and a surface radius of 0.115. Legs and feet follow from entry 6, left side
// first, unlike the gala table, which alternates sides.
constexpr collider_row_t k_lobby_colliders[10] = {
    {k_left_up_leg, k_left_leg, 0.112f, 0.079f, 1, 0.0f, 0.0f},
    {k_right_up_leg, k_right_leg, 0.112f, 0.079f, 1, 0.0f, 0.0f},
    {k_hips, k_hips, 0.095f, 0.095f, 1, 0.115f, 0.115f},
    k_upper_arm_l,
    k_upper_arm_r,
    k_chest_sphere,
    {k_left_leg, k_left_foot, 0.065f, 0.035f, 1, 0.1f, 0.045f},
    {k_left_foot, k_left_toe, 0.04f, 0.035f, 1, 0.065f, 0.055f},
    {k_right_leg, k_right_foot, 0.065f, 0.035f, 1, 0.1f, 0.045f},
    {k_right_foot, k_right_toe, 0.04f, 0.035f, 1, 0.065f, 0.055f},
};

// The hips capsule ends at x 0.055 instead of 0.07. With radius 0.095 it reaches 0.15 to either
// side, against 0.165 for the office outfit.
constexpr collider_geometry_t k_lobby_collider_geometry[10] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{-0.055f, -0.02f, 0.0f}, {0.055f, -0.02f, 0.0f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0.0f, -0.03f, -0.01f}, {0.0f, -0.03f, -0.01f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
};

// The link 9-2 closes the ring at the front, where the gala skirt stays open.
constexpr lin_chain_link_t k_lobby_links[8] = {
    {2, 3, 0.12f}, {3, 4, 0.12f}, {4, 5, 0.12f}, {5, 6, 0.12f},
    {6, 7, 0.12f}, {7, 8, 0.12f}, {8, 9, 0.12f}, {9, 2, 0.12f},
};

constexpr lin_chain_preset_t k_lobby = make_preset("lin_lobby", k_lobby_names, k_lobby_geometry,
                                                   k_lobby_colliders, k_lobby_collider_geometry, k_lobby_links,
                                                   0, 3.0f, &k_lobby_surface);

// ---- "lin_peony" ---------------------------------------------------------------------

constexpr chain_names_t peony_chain(int c) {
    // Front panels follow the thigh on their side; the centre one takes the left.
    const char* leg = nullptr;
    // Indices from 7 up match neither test, so back panels and tassels keep a null leg.
    if (c < 3) leg = k_right_up_leg;
    else if (c < 7) leg = k_left_up_leg;
    // Below 12 are skirt panels, above are the two tassels. The same limit decides the parent and
    // the joint count, so the three must change together.
    const chain_row_t* row = c < 12 ? &k_peony_skirt : &k_peony_tassel;
    const char* parent = c < 12 ? k_hips : k_head;
    chain_names_t n{row, k_peony_chains[c], parent, {}, leg, 0.0f};
    const int joints = c < 12 ? 6 : 2;
    // Tassels stop after two joints, and their other four places keep the null from the
    // initializer.
    for (int j = 0; j < joints; ++j) n.joints[j] = k_peony_names.joint[c][j];
    return n;
}

// Chain position is the peony index plus 2, which puts the tassels at 14 and 15.
constexpr chain_names_t k_peony_names_table[16] = {
    breast_names(&k_peony_breast, true), breast_names(&k_peony_breast, false),
    peony_chain(0),  peony_chain(1),  peony_chain(2),  peony_chain(3),  peony_chain(4),
    peony_chain(5),  peony_chain(6),  peony_chain(7),  peony_chain(8),  peony_chain(9),
    peony_chain(10), peony_chain(11), peony_chain(12), peony_chain(13),
};

// Follows k_peony_chains: the front from right to left, then the back from right to left, so the
// order is not one continuous walk round the ring. The tassels' rest axes point straight out to
// the sides.
constexpr chain_geometry_t k_peony_geometry[16] = {
    k_office_geometry[0],
    k_office_geometry[1],
    {-1, {-0.3477f, 0.3200f, 0.0932f}, {-0.9659f, 0.0f, 0.2588f}},
    {-1, {-0.2758f, 0.3200f, 0.2314f}, {-0.7660f, 0.0f, 0.6428f}},
    {-1, {-0.1521f, 0.3200f, 0.3263f}, {-0.4226f, 0.0f, 0.9063f}},
    {0, {0.0000f, 0.3200f, 0.3600f}, {0.0000f, 0.0f, 1.0000f}},
    {1, {0.1521f, 0.3200f, 0.3263f}, {0.4226f, 0.0f, 0.9063f}},
    {1, {0.2758f, 0.3200f, 0.2314f}, {0.7660f, 0.0f, 0.6428f}},
    {1, {0.3477f, 0.3200f, 0.0932f}, {0.9659f, 0.0f, 0.2588f}},
    {-1, {-0.3118f, 0.3200f, -0.1800f}, {-0.8660f, 0.0f, -0.5000f}},
    {-1, {-0.1800f, 0.3200f, -0.3118f}, {-0.5000f, 0.0f, -0.8660f}},
    {0, {0.0000f, 0.3200f, -0.3600f}, {0.0000f, 0.0f, -1.0000f}},
    {1, {0.1800f, 0.3200f, -0.3118f}, {0.5000f, 0.0f, -0.8660f}},
    {1, {0.3118f, 0.3200f, -0.1800f}, {0.8660f, 0.0f, -0.5000f}},
    {1, {0.1000f, 1.4200f, -0.0300f}, {1.0f, 0.0f, 0.0f}},
    {-1, {-0.1000f, 1.4200f, -0.0300f}, {-1.0f, 0.0f, 0.0f}},
};

// There is no hips capsule, which moves the arms and chest down by one. Entries 0 and 1 have
// surface radii 1.25 times the plain ones: 0.08955 becomes 0.1119375. Entries 5 and 6 repeat the
// thighs with the same plain radii. The left leg, foot and arm come first, then the right ones.
constexpr collider_row_t k_peony_colliders[15] = {
    {k_left_up_leg, k_left_leg, 0.08955f, 0.04238f, 1, 0.1119375f, 0.052975f},
    {k_right_up_leg, k_right_leg, 0.08854f, 0.04251f, 1, 0.110675f, 0.0531375f},
    k_upper_arm_l,
    k_upper_arm_r,
    k_chest_sphere,
    {k_left_up_leg, k_left_leg, 0.08955f, 0.04238f, 1, 0.0f, 0.0f},
    {k_right_up_leg, k_right_leg, 0.08854f, 0.04251f, 1, 0.0f, 0.0f},
    {k_left_leg, k_left_foot, 0.065f, 0.045f, 1, 0.0f, 0.0f},
    {k_left_foot, k_left_toe, 0.04f, 0.04f, 1, 0.09182f, 0.09182f},
    {k_left_fore_arm, k_left_hand, 0.041f, 0.032f, 0, 0.0f, 0.0f},
    {k_left_hand, k_left_hand, 0.0505f, 0.0505f, 0, 0.0f, 0.0f},
    {k_right_leg, k_right_foot, 0.065f, 0.045f, 1, 0.0f, 0.0f},
    {k_right_foot, k_right_toe, 0.04f, 0.04f, 1, 0.09182f, 0.09182f},
    {k_right_fore_arm, k_right_hand, 0.041f, 0.032f, 0, 0.0f, 0.0f},
    {k_right_hand, k_right_hand, 0.0505f, 0.0505f, 0, 0.0f, 0.0f},
};

// The first thigh pair is moved by 0.03 in z and the second by -0.03, so together they cover a
// deeper thigh than one capsule. The hand capsules run along x, with the sign mirrored between
// left and right.
constexpr collider_geometry_t k_peony_collider_geometry[15] = {
    {{0.0f, 0.0f, 0.03f}, {0.0f, 0.0f, 0.03f}},
    {{0.0f, 0.0f, 0.03f}, {0.0f, 0.0f, 0.03f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0.0f, -0.03f, -0.01f}, {0.0f, -0.03f, -0.01f}},
    {{0.0f, 0.0f, -0.03f}, {0.0f, 0.0f, -0.03f}},
    {{0.0f, 0.0f, -0.03f}, {0.0f, 0.0f, -0.03f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0.02f, 0.0f, 0.0f}, {0.08f, 0.0f, 0.0f}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
    {{-0.02f, 0.0f, 0.0f}, {-0.08f, 0.0f, 0.0f}},
};

// Two separate strips: chains 2 to 8 in front and 9 to 13 behind. Nothing joins them at the sides,
// and the tassels are not linked.
constexpr lin_chain_link_t k_peony_links[10] = {
    {2, 3, 0.25f}, {3, 4, 0.25f}, {4, 5, 0.25f},   {5, 6, 0.25f},   {6, 7, 0.25f},
    {7, 8, 0.25f}, {9, 10, 0.25f}, {10, 11, 0.25f}, {11, 12, 0.25f}, {12, 13, 0.25f},
};

constexpr lin_chain_preset_t k_peony = make_preset("lin_peony", k_peony_names_table, k_peony_geometry,
                                                   k_peony_colliders, k_peony_collider_geometry, k_peony_links,
                                                   1, 8.0f, &k_peony_surface);

// ---- registry ------------------------------------------------------------------------

constexpr lin_chain_registry_entry_t k_registry[LIN_CHAIN_PRESET_COUNT] = {
    {"lin_v2", &k_v2},       {"lin_office", &k_office}, {"lin_gala_a", &k_gala_a},
    {"lin_assistant", &k_assistant}, {"lin_lobby", &k_lobby},   {"lin_peony", &k_peony},
};

// Compares at most up to the first difference. Neither pointer may be null, so the public lookups
// test their argument first.
bool same_name(const char* a, const char* b) {
    // Testing only a for the end is enough: if b ends first, its zero differs from the character
    // in a and the loop stops.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // Equal only when both strings ended together. For lin_v and lin_v2 it compares the terminator
    // with 2 and returns false.
    return *a == *b;
}

}  // namespace

extern "C" {

uint32_t lin_chain_preset_count(void) { return LIN_CHAIN_PRESET_COUNT; }

// Index order is that of k_registry, starting with lin_v2 at 0. An index at or past the count
// gives null, so a caller can also loop until null.
const char* lin_chain_preset_id(uint32_t index) {
    return index < LIN_CHAIN_PRESET_COUNT ? k_registry[index].name : nullptr;
}

// Linear search with an exact, case-sensitive match. The result points to a compile-time constant
// that lives as long as the program; callers must not free it. An unknown name gives null.
const lin_chain_preset_t* lin_chain_preset(const char* name) {
    if (!name) return nullptr;
    // The table's size is LIN_CHAIN_PRESET_COUNT. If that count is raised without adding an entry,
    // the extra entry has a null name and same_name would read through it.
    for (const lin_chain_registry_entry_t& entry : k_registry)
        if (same_name(entry.name, name)) return entry.preset;
    return nullptr;
}

// Goes through the registry, so it depends on the name lin_v2 staying there; the functions below
// return their preset directly.
const lin_chain_preset_t* lin_chain_preset_v2(void) { return lin_chain_preset("lin_v2"); }
const lin_chain_preset_t* lin_chain_preset_office(void) { return &k_office; }
const lin_chain_preset_t* lin_chain_preset_gala_a(void) { return &k_gala_a; }
const lin_chain_preset_t* lin_chain_preset_assistant(void) { return &k_assistant; }
const lin_chain_preset_t* lin_chain_preset_lobby(void) { return &k_lobby; }
const lin_chain_preset_t* lin_chain_preset_peony(void) { return &k_peony; }

}  // extern "C"

// Returns the same surface object that the named preset points to, found by name in its own table.
const lin_chain_surface_t* lin_chain_surface_values(const char* preset_name) {
    if (!preset_name) return nullptr;
    for (const surface_values_entry_t& entry : k_surface_values)
        if (same_name(entry.preset, preset_name)) return entry.values;
    // Null covers two cases: a name that is not known, and a preset without a surface, such as
    // lin_office.
    return nullptr;
}
