// Prop, loot and bag draws. Prop ids come from the run and the floor definition, so every id is
// checked against the mesh table before it is drawn.
#include "game/render/scene_props.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "game/heist/run.h"
#include "game/heist/upgrades.h"

namespace {

// Packs red into the lowest byte and fixes alpha at 255, so rgba(255, 40, 40) gives 0xFF2828FF.
// Components are not masked, so a value above 255 would spill into the next channel.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16) | 0xFF000000u; }

// What interaction_target indexes depends on interaction_kind: a prop slot for 1 and 7, an AI
// point for 3, a gate for 5, a card for 6 and an item for 9. Compare the kind before using the
// target.
constexpr uint8_t k_target_prop = 1, k_target_hiding = 3, k_target_exit = 4, k_target_reader = 5,
                  k_target_card = 6, k_target_loose_prop = 7, k_target_item = 9;
constexpr uint8_t k_holder_container = 2;

// Categories outside 1 to 4 give -1, which mesh_of turns into mesh 0, so callers need only the
// mesh test. Entry 0 of the table is not read here.
int32_t loot_prop(int32_t model) {
    const int32_t category = props_gpu_category(model);
    return category >= 1 && category <= 4 ? g_scene_loot_props[category] : -1;
}

// Mesh 0 means there is nothing to draw. Callers test for it before they cast the id to uint16_t
// for level_prop_def, because the cast would turn -1 into 65535.
uint16_t mesh_of(int32_t prop) {
    if (prop < 0 || prop >= (int32_t)SCENE_MAX_PROP_MESHES) return 0;
    return g_scene_prop_meshes[prop];
}

// Uses half angles about the y axis. A yaw of pi/2 gives (0, 0.707, 0, 0.707), which turns local x
// onto world -z, the same sense as the matrix built in bag.
void yaw_quat(float yaw, float q[4]) {
    q[0] = 0;
    q[1] = std::sin(yaw / 2);
    q[2] = 0;
    q[3] = std::cos(yaw / 2);
}

void body_pose(uint64_t body, float pos[3], float q[4]) {
    const phys_vec3_t p = phys_body_position(body);
    const phys_quat_t r = phys_body_rotation(body);
    pos[0] = p.x, pos[1] = p.y, pos[2] = p.z;
    q[0] = r.x, q[1] = r.y, q[2] = r.z, q[3] = r.w;
}

// The emissive twin of a prop, drawn over it with the twin row's emission.
void glow_twin(int32_t prop, const float m[16]) {
    // The twin goes through mesh_of like any other id, so one outside the table or without a mesh
    // ends here, before its row is read.
    const int32_t twin = level_prop_glow_variant(prop);
    const uint16_t mesh = mesh_of(twin);
    if (!mesh) return;
    render_draw_params_t p = {};
    p.emission = level_prop_def((uint16_t)twin)->emissive;
    // The twin lies on the base prop with the same matrix, so it adds light only and leaves
    // shadows to the base draw.
    p.no_shadow = 1;
    render_submit_static(mesh, m, &p);
}

// Overwrites only these four fields, so callers zero the record first and make their own changes
// afterwards.
void row_params(render_draw_params_t* p, const prop_def_t* row) {
    p->emission = row->emissive;
    // A row with any emission of its own casts no shadow.
    p->no_shadow = row->emissive > 0;
    p->glass = row->surface == 3;
    p->glow = row->highlight;
}

// Column-major product a * b, so b acts on a point first. The result is written while the inputs
// are still being read, so out must not overlap a or b.
void mat_mul(const float a[16], const float b[16], float out[16]) {
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) {
            float s = 0;
            for (int k = 0; k < 4; k++) s += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = s;
        }
}

// Returns a pulse from 0 to 1 for a container in state 0 that holds cards of the run's best model,
// and 0 for every other slot. placed_prop uses it for both the extra emission and the star.
float glint(const heist_run_t* run, int32_t j, const heist_prop_slot_t& s, const float pos[3], const float eye[3]) {
    if (run->best_card_model <= 0 || s.mode != k_holder_container || s.card_count == 0 ||
        s.card_model != run->best_card_model || s.state != 0)
        return 0;
    // 144 is 12 m squared, which saves the square root.
    const float dx = pos[0] - eye[0], dy = pos[1] - eye[1], dz = pos[2] - eye[2];
    if (dx * dx + dy * dy + dz * dz > 144.0f) return 0;
    // Each slot runs a 3 s cycle and shines during its first 0.35 s, and the 0.37 s per index
    // keeps neighbours from flashing together. Slot 10 at clock 2.4 has 6.1 mod 3 = 0.1, so it
    // returns sin(0.1 / 0.35 * pi), about 0.78.
    const float phase = std::fmod((float)j * 0.37f + g_scene_clock, 3.0f);
    return phase < 0.35f ? std::sin(phase / 0.35f * 3.14159265f) : 0.0f;
}

bool highlighted(const heist_run_t* run, int32_t j) {
    const uint8_t kind = run->interaction_kind;
    const int32_t target = run->interaction_target;
    if ((kind == k_target_prop || kind == k_target_loose_prop) && target == j) return true;
    const level_def_t* level = run->level;
    // The target is an AI point here, so it is range checked before it is followed to the prop
    // that the point names.
    if (kind == k_target_hiding && target >= 0 && target < level->ai_point_count &&
        level->ai_points[target].target == j)
        return true;
    // The test for a gate of 0 or more comes first, because a target of -1 would otherwise match a
    // prop that belongs to no gate.
    return kind == k_target_reader && g_scene_gate_of_placement[j] >= 0 && target == g_scene_gate_of_placement[j];
}

void placed_prop(const heist_run_t* run, int32_t j, const float eye[3]) {
    const heist_prop_slot_t& s = run->props[j];
    const level_def_t* level = run->level;
    if (s.state == 2 || s.state == 3) return;
    const uint16_t mesh = mesh_of(s.prop);
    if (!mesh) return;
    const bool lit = highlighted(run, j);
    const bool moving = s.body != 0 && phys_body_type(s.body) != PHYS_STATIC;
    // A targeted prop and one with a non-static body are drawn whatever their room's visibility.
    // Rooms above 47 have no entry in the table and also pass.
    if (!lit && !moving && s.room <= 47 && !scene_room_visible(s.room)) return;

    if (s.placement >= level->placement_count) return;
    const level_placement_t& place = level->placements[s.placement];
    float pos[3], q[4];
    // A body's pose wins over the placement, since physics may have moved the prop from where the
    // floor put it.
    if (s.body) {
        body_pose(s.body, pos, q);
    } else {
        pos[0] = place.x, pos[1] = place.y, pos[2] = place.z;
        yaw_quat(place.yaw, q);
    }
    float m[16];
    // The pivot comes from the placement's row while mesh and material come from the slot's
    // current prop. A slot whose prop differs from its placement therefore still turns about the
    // original pivot.
    scene_prop_transform(m, level_prop_def(place.prop), pos, q, s.swing_angle);

    const prop_def_t* row = level_prop_def(s.prop);
    const float b = glint(run, j, s, pos, eye);
    render_draw_params_t p = {};
    row_params(&p, row);
    // Set after row_params, so the glint brightens the prop without changing no_shadow, which
    // depends on the row's emission alone.
    p.emission = row->emissive + 0.8f * b;
    p.outline = lit ? 1.0f : 0.0f;
    render_submit_static(mesh, m, &p);
    glow_twin(s.prop, m);

    if (b > 0) {
        const float spin = g_scene_clock * 0.8f;
        // Two effects a quarter turn apart (1.5707963 is pi/2) form a turning cross. The two
        // figures after the position scale with b, so the cross grows and shrinks with the glint.
        for (float rot : {spin, spin + 1.5707963f}) {
            render_fx_t fx = {{pos[0], pos[1] + 0.5f * row->size_y + 0.08f, pos[2]}, 0.55f * b, 0.55f * b * 0.18f,
                              rot, rgba(255, 246, 214), 2, 0, 0};
            render_submit_fx(&fx);
        }
    }

    const int32_t gate = g_scene_gate_of_placement[j];
    // 0xFFFF marks a level without a reader light. The light reuses the reader's matrix, so it
    // follows the reader's pose and swing.
    if (gate >= 0 && gate < level->gate_count && level->gate_reader_light_prop != 0xFFFF) {
        const uint16_t light = mesh_of(level->gate_reader_light_prop);
        if (!light) return;
        const uint16_t fixture = level->gates[gate].fixture;
        // A gate whose fixture index is out of range counts as not closed and shows green.
        const bool closed = fixture < HEIST_MAX_FIXTURES && run->fixture_state[fixture] == HEIST_FIXTURE_CLOSED;
        render_draw_params_t lp = {};
        lp.tint = closed ? rgba(255, 40, 40) : rgba(60, 255, 110);
        lp.emission = 3.0f;
        lp.glow = 3.0f;
        lp.no_shadow = 1;
        render_submit_static(light, m, &lp);
    }
}

void dressing_prop(const heist_run_t* run, const level_dressing_t& d) {
    if (d.room <= 47 && !scene_room_visible(d.room)) return;
    // Option 0xFFFF means the dressing is unconditional. Any other value above 127 hides it, and
    // this test must stay ahead of the option_active lookup.
    if (d.option != 0xFFFF && (d.option > 127 || !run->option_active[d.option])) return;
    const uint16_t mesh = mesh_of(d.prop);
    if (!mesh) return;
    const prop_def_t* row = level_prop_def(d.prop);
    float q[4], m[16];
    yaw_quat(d.yaw, q);
    const float pos[3] = {d.x, d.y, d.z};
    scene_prop_transform(m, row, pos, q, 0);
    render_draw_params_t p = {};
    row_params(&p, row);
    // Dressings are submitted without the glass flag even when their row has surface 3, unlike
    // placed props.
    p.glass = 0;
    render_submit_static(mesh, m, &p);
    glow_twin(d.prop, m);
}

// When mesh comes back as 0, out has not been written, so the caller must test mesh before using
// the matrix.
void card_prop_transform(int32_t model, const float local[16], float out[16], uint16_t* mesh) {
    const int32_t prop = loot_prop(model);
    *mesh = mesh_of(prop);
    if (!*mesh) return;
    // The pivot offset of the card row, applied in the card's own frame.
    static const float k_identity_q[4] = {0, 0, 0, 1};
    static const float k_zero[3] = {0, 0, 0};
    float pivot[16];
    scene_prop_transform(pivot, level_prop_def((uint16_t)prop), k_zero, k_identity_q, 0);
    // The pivot is the right-hand factor, so it shifts the card before local turns and places it.
    mat_mul(local, pivot, out);
}

void bag(const heist_run_t* run) {
    const uint16_t mesh = mesh_of(g_scene_bag_prop);
    if (!mesh) return;
    const level_def_t* level = run->level;
    const float c = std::cos(level->bag_yaw), s = std::sin(level->bag_yaw);
    // Column-major yaw about y with the translation in the last four values. The bag stands at
    // height 0.
    const float m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, level->bag_x, 0, level->bag_z, 1};
    render_draw_params_t p = {};
    p.outline = run->interaction_kind == k_target_exit ? 1.0f : 0.0f;
    render_submit_static(mesh, m, &p);

    // Counting per model first makes the bag's layout depend on its contents and not on the order
    // in which cards were collected.
    int32_t per_model[SCENE_LOOT_MODELS] = {};
    const int32_t n = run->bag_count < HEIST_BAG_SLOTS ? run->bag_count : HEIST_BAG_SLOTS;
    // Entries of 8 or more are skipped here to stay inside per_model. Entries of 0 are counted but
    // not drawn, as the loop below starts at 1.
    for (int32_t i = 0; i < n; i++)
        if (run->bag[i] < SCENE_LOOT_MODELS) per_model[run->bag[i]]++;
    uint32_t shown = 0;
    for (int32_t k = 1; k < (int32_t)SCENE_LOOT_MODELS; k++) {
        for (int32_t i = 0; i < per_model[k] && shown < SCENE_BAG_SHOWN; i++, shown++) {
            const scene_bag_slot_t& slot = k_scene_bag_slots[shown % SCENE_BAG_SLOTS];
            const float lc = std::cos(slot.yaw), ls = std::sin(slot.yaw);
            // The integer division lifts each further round of four cards by 5 cm. Card 6 takes
            // slot 2 in layer 1, at height 0.286 + 0.05 = 0.336.
            const float layer = 0.05f * (float)(shown / SCENE_BAG_SLOTS);
            const float local[16] = {lc, 0, -ls, 0, 0, 1, 0, 0, ls, 0, lc, 0, slot.x, slot.y + layer, slot.z, 1};
            float world[16], card[16];
            // Bag times slot gives the card's world frame, so the cards turn and move with the
            // bag.
            mat_mul(m, local, world);
            uint16_t card_mesh = 0;
            card_prop_transform(k, world, card, &card_mesh);
            if (!card_mesh) continue;  // still counts toward the twelve
            const scene_loot_style_t& st = k_scene_loot_styles[k];
            // decal_colour stays 0 here, as it does in scene_draw_loot for a card that is not on
            // the floor.
            render_draw_params_t cp = {};
            cp.tint = st.tint;
            cp.glow = 1.2f;
            cp.decal_size = st.decal_size;
            cp.decal_strength = st.decal_strength;
            cp.decal_extra = st.decal_extra;
            render_submit_static(card_mesh, card, &cp);
        }
    }
}

}  // namespace

// Indexed directly by card model. Row 0 only fills the place of the unused model 0, and a tint
// appears from model 5 on.
const scene_loot_style_t k_scene_loot_styles[SCENE_LOOT_MODELS] = {
    {0, 0, 0, 0, 0},
    {rgba(69, 250, 112), 0, 0.32f, 0.36f, 0},
    {rgba(39, 124, 255), 0, 0.38f, 0.42f, 0},
    {rgba(206, 89, 255), 0, 0.44f, 0.48f, 0},
    {rgba(255, 170, 56), 0, 0.5f, 0.6f, 0.6f},
    {rgba(75, 238, 255), rgba(170, 255, 255), 0.42f, 0.58f, 0},
    {rgba(255, 166, 238), rgba(255, 211, 250), 0.48f, 0.66f, 0},
    {rgba(255, 239, 207), rgba(255, 247, 217), 0.52f, 0.75f, 0.24f},
};

// Positions are in the bag's own frame, two slots at 0.224 and two at 0.286. The 0.05 layer step
// in bag is added to these heights.
const scene_bag_slot_t k_scene_bag_slots[SCENE_BAG_SLOTS] = {
    {-0.18f, 0.224f, -0.05f, 0.0873f},
    {0.18f, 0.224f, -0.02f, -0.1222f},
    {-0.06f, 0.286f, -0.07f, 0.3142f},
    {0.10f, 0.286f, 0.03f, -0.1745f},
};

void scene_draw_loot(int32_t model, const float position[3], const float rotation[4], float scale, uint8_t on_floor,
                     uint8_t targeted) {
    // This check also guards the style table lookup below, so it must precede it.
    if (model < 1 || model >= (int32_t)SCENE_LOOT_MODELS) {
        ov_log(OV_LOG_ERROR, "scene", "scene_draw_loot: card model %d outside 1..7, not drawn", model);
        return;
    }
    const int32_t prop = loot_prop(model);
    const uint16_t mesh = mesh_of(prop);
    if (!mesh) return;
    float m[16];
    scene_prop_transform(m, level_prop_def((uint16_t)prop), position, rotation, 0);
    // Scales the three axis columns (indices 0 to 2, 4 to 6 and 8 to 10) and skips each fourth
    // value. The translation at 12 to 14 is left alone.
    for (int i = 0; i < 12; i++)
        if (i % 4 != 3) m[i] *= scale;
    const scene_loot_style_t& st = k_scene_loot_styles[model];
    render_draw_params_t p = {};
    p.tint = st.tint;
    p.outline = targeted ? 1.0f : 0.0f;
    p.glow = 1.2f;
    p.decal_colour = on_floor ? st.decal_colour : 0;
    p.decal_size = st.decal_size;
    p.decal_strength = st.decal_strength;
    p.decal_extra = st.decal_extra;
    render_submit_static(mesh, m, &p);
}

// The caller's pose replaces both the body's and the placement's, and no room or state test
// applies. Bad slots, placements and meshes are skipped silently.
void scene_draw_carried_prop(const heist_run_t* run, int32_t placed, const float position[3],
                             const float rotation[4]) {
    if (placed < 0 || placed >= run->prop_count) return;
    const heist_prop_slot_t& s = run->props[placed];
    const uint16_t mesh = mesh_of(s.prop);
    if (!mesh || s.placement >= run->level->placement_count) return;
    float m[16];
    scene_prop_transform(m, level_prop_def(run->level->placements[s.placement].prop), position, rotation,
                         s.swing_angle);
    const prop_def_t* row = level_prop_def(s.prop);
    render_draw_params_t p = {};
    // row_params is not used, so a carried prop keeps glass and no_shadow at 0 even when its row
    // is glass or emissive.
    p.emission = row->emissive;
    p.glow = row->highlight;
    render_submit_static(mesh, m, &p);
    glow_twin(s.prop, m);
}

void scene_draw_props(const heist_run_t* run, const float eye[3]) {
    OV_CHECK(run && run->level && eye, "scene_draw_props: the run holds no floor");
    const level_def_t* level = run->level;
    const int32_t props = run->prop_count < HEIST_MAX_PROPS ? run->prop_count : HEIST_MAX_PROPS;
    for (int32_t j = 0; j < props; j++) placed_prop(run, j, eye);
    for (int32_t i = 0; i < level->dressing_count; i++) dressing_prop(run, level->dressings[i]);

    for (int32_t i = 0; i < HEIST_MAX_ITEMS; i++) {
        const heist_item_t& it = run->items[i];
        // The pose comes from the body alone, so an active item without one cannot be placed and
        // is skipped.
        if (it.active != 1 || !it.body) continue;
        const uint16_t mesh = mesh_of(it.prop);
        if (!mesh) continue;
        float pos[3], q[4], m[16];
        body_pose(it.body, pos, q);
        scene_prop_transform(m, level_prop_def(it.prop), pos, q, 0);
        render_draw_params_t p = {};
        p.outline = run->interaction_kind == k_target_item && run->interaction_target == i ? 1.0f : 0.0f;
        render_submit_static(mesh, m, &p);
    }

    for (int32_t i = 0; i < HEIST_MAX_CARDS; i++) {
        const heist_card_t& c = run->cards[i];
        if (c.active != 1 || !c.body) continue;
        float pos[3], q[4];
        body_pose(c.body, pos, q);
        // The outline is dropped once the run is over, even if the target still names this card.
        const bool targeted = run->interaction_kind == k_target_card && run->interaction_target == i && !run->run_over;
        // Loose cards are drawn at 1.35 times their size, and a height below 0.15 m counts as
        // lying on the floor, which enables the decal colour.
        scene_draw_loot(c.model, pos, q, 1.35f, pos[1] < 0.15f, targeted);
    }

    for (const heist_deposit_t& f : run->deposits) {
        if (!f.active) continue;
        // The flight takes 0.3 s. The clamp holds the card at its end point for as long as the
        // deposit stays active.
        const float s = std::fmin(f.time / 0.3f, 1.0f);
        // A straight blend towards the bag at height 0.35, plus a sine arc of 0.5 m. From height
        // 1.0 at half time the card is at 1.0 - 0.325 + 0.5 = 1.175.
        const float pos[3] = {f.pos[0] + (level->bag_x - f.pos[0]) * s,
                              f.pos[1] + (0.35f - f.pos[1]) * s + 0.5f * std::sin(3.14159265f * s),
                              f.pos[2] + (level->bag_z - f.pos[2]) * s};
        // The half angle is 3s, so the card turns 6 radians over the flight, a little short of a
        // full turn.
        const float q[4] = {0, std::sin(3.0f * s), 0, std::cos(3.0f * s)};
        scene_draw_loot(f.model, pos, q, 1.0f, 0, 0);
    }
    bag(run);
}
