/*
 * Changes placed props when they are knocked, opened or swung, and throws out the cards, items and
 * debris that result. A knock moves a slot from closed to opened or broken and then to gone,
 * rewriting its prop row in place, while the placement keeps the first row for loot lookups. Loot
 * rows from props and from broken fixtures pass through the same chance roll and end as bodies in
 * a fixed ring of items. The random draws here come from run->rng, so their number and order
 * affect a replay.
 */
#include "game/heist/props.h"

#include <algorithm>
#include <cmath>

#include "engine/core/trap.h"
#include "game/heist/run.h"

static const float k_pi = 3.14159265358979f;

static phys_vec3_t v3(float x, float y, float z) { return phys_vec3_t{x, y, z}; }

static bool slot_ok(const heist_run_t* run, int32_t slot) { return slot >= 0 && slot < run->prop_count; }

// The row the placement names (the prop before any open or broken change).
static const prop_def_t* placed_row(const heist_run_t* run, int32_t slot) {
    uint16_t id = run->level->placements[run->props[slot].placement].prop;
    // A placement id beyond the catalogue falls back to the slot's own row, which keeps the lookup
    // in range.
    return level_prop_def(id < LEVEL_PROP_COUNT ? id : run->props[slot].prop);
}

// Cards of a knocked container fly out around it, pushed along with the knock.
static void spill_knocked(heist_run_t* run, heist_prop_slot_t* s, phys_vec3_t at, phys_vec3_t push) {
    // A room number past the level's rooms is replaced by the start room, so the cards get a valid
    // origin.
    int32_t room = s->room < run->level->room_count ? s->room : run->level->start_room;
    int32_t count = s->card_count;
    props_spill_cards(run, s->card_model, count, at, push, room);
    heist_push_at(run, HEIST_EV_CARDS_SPILLED, HEIST_SUB_CARD, count, at, (float)s->card_model);
    // Cleared so that a later knock cannot spill the same cards twice.
    s->card_count = 0;
}

// An empty container is still worth something: heist_loot_value adds this counter to the loot.
static void count_empty(heist_run_t* run, phys_vec3_t at) {
    run->empty_containers++;
    heist_push_at(run, HEIST_EV_EMPTY_CONTAINER, 0, 1, at, 0);
}

// A container opens on its first knock and ignores later ones. Another prop drops its trigger 0
// loot on the first knock and becomes a broken or open row or vanishes; if it survives, the second
// knock drops the trigger 1 loot and removes it.
void props_knock(heist_run_t* run, int32_t slot, phys_vec3_t push) {
    OV_CHECK(run && run->level, "props_knock: bad run");
    if (!slot_ok(run, slot)) return;
    heist_prop_slot_t* s = &run->props[slot];
    if (s->state == HEIST_PROP_GONE || !s->body) return;
    // Let go before the body can be destroyed below, or the hands would keep pointing at a slot
    // with no body.
    if (run->held_kind == HELD_PROP && run->held_index == slot) player_drop_held(run, v3(0, 0, 0));
    // The carrying link is stored on both sides: the carrier forgets the prop here, and the slot
    // forgets the carrier just after.
    if (s->npc >= 0 && s->npc < run->npc_count) {
        run->npcs[s->npc].carried_prop = -1;
        run->npcs[s->npc].carrying = 0;
    }
    s->npc = -1;
    // Loot and kind come from the placed row because s->prop may already be an open or broken row.
    // The current row supplies the material and mass for the event.
    const prop_def_t* row = placed_row(run, slot);
    const prop_def_t* cur = level_prop_def(s->prop);
    phys_vec3_t at = phys_body_position(s->body);
    phys_vec3_t still = v3(0, 0, 0);
    uint16_t row_id = run->level->placements[s->placement].prop;

    if (s->mode == LEVEL_PLACE_CONTAINER && (row->flags & PROP_FLAG_CONTAINER)) {
        if (s->opened) return;
        heist_push_at(run, HEIST_EV_PROP_KNOCKED, cur->material, s->prop, at, cur->mass);
        if (s->card_count > 0) spill_knocked(run, s, at, push);
        else if (row->kind == 0) count_empty(run, at);
        props_drop_loot(run, row_id, 0, at, still);
        if (row->open_variant >= 0) s->prop = (uint16_t)row->open_variant;
        s->opened = 1;
        s->flight_time = 0;
        return;
    }
    heist_push_at(run, HEIST_EV_PROP_KNOCKED, cur->material, s->prop, at, cur->mass);
    // The trigger 1 rows of the placed prop fire, then those of the current row if it differs, so
    // an unchanged prop does not drop them twice.
    if (s->opened) {
        props_drop_loot(run, row_id, 1, at, still);
        if (s->prop != row_id) props_drop_loot(run, s->prop, 1, at, still);
        phys_destroy_body(s->body);
        s->body = 0;
        s->state = HEIST_PROP_GONE;
        return;
    }
    if (s->card_count > 0) spill_knocked(run, s, at, push);
    else if (s->mode == LEVEL_PLACE_CONTAINER && row->kind == 0) count_empty(run, at);
    props_drop_loot(run, row_id, 0, at, still);
    // Prizes held by a kind 3 prop are set loose while the slot still has its placed row, because
    // the distance test in held_by_case reads that row's size.
    if (row->kind == 3) heist_release_props(run, slot);
    s->opened = 1;
    s->flight_time = 0;
    // A broken row wins. Without one, a fixed prop stays and takes its open row if it has one, and
    // a loose prop is removed at once.
    if (row->broken_variant >= 0) {
        s->prop = (uint16_t)row->broken_variant;
    } else if (row->flags & PROP_FLAG_FIXED) {
        if (row->open_variant >= 0) s->prop = (uint16_t)row->open_variant;
    } else {
        phys_destroy_body(s->body);
        s->body = 0;
        s->state = HEIST_PROP_GONE;
        return;
    }
    // The remains take 30 percent of the push, so a push of 5 gives a speed of 1.5. Static bodies
    // are left alone.
    if (phys_body_type(s->body) == PHYS_DYNAMIC) {
        phys_body_set_velocity(s->body, v3(0.3f * push.x, 0.3f * push.y, 0.3f * push.z));
        phys_body_set_angular_velocity(s->body, v3(0, 0, 0));
    }
}

// The interaction flag is read from the current row, not the placed one. A body is required
// because props_open_container takes its position from it.
bool props_can_open(const heist_run_t* run, int32_t slot) {
    OV_CHECK(run && run->level, "props_can_open: bad run");
    if (!slot_ok(run, slot)) return false;
    const heist_prop_slot_t* s = &run->props[slot];
    return s->state == HEIST_PROP_PRESENT && !s->opened && !s->held_in_case && s->body &&
           s->mode == LEVEL_PLACE_CONTAINER && (level_prop_def(s->prop)->flags & PROP_FLAG_OPEN_BY_INTERACTION);
}

void props_open_container(heist_run_t* run, int32_t slot) {
    if (!props_can_open(run, slot)) return;
    heist_prop_slot_t* s = &run->props[slot];
    const prop_def_t* pd = level_prop_def(s->prop);
    phys_vec3_t at = phys_body_position(s->body);
    phys_vec3_t me = player_position(run);
    float dx = me.x - at.x, dz = me.z - at.z, len = std::sqrt(dx * dx + dz * dz);
    // Unit direction on the ground from the container to the player. If both stand on the same
    // spot it becomes zero, which avoids a division by zero, and the cards then rise straight up.
    if (len > 0) {
        dx /= len;
        dz /= len;
    } else {
        dx = dz = 0;
    }
    if (s->card_count > 0) {
        // Half the diagonal of the base plus 0.2 puts the cards outside the box at whatever yaw it
        // stands: a base of 0.6 by 0.8 gives 0.5 + 0.2 = 0.7 from the centre.
        float reach = std::hypot(pd->size_x, pd->size_z) * 0.5f + 0.2f;
        phys_vec3_t base = v3(at.x + dx * reach, at.y + pd->size_y * 0.25f, at.z + dz * reach);
        int32_t room = s->room < run->level->room_count ? s->room : run->level->start_room;
        for (int32_t i = 0; i < s->card_count; i++)
            props_spawn_card(run, s->card_model, v3(base.x, base.y + 0.06f * i, base.z), v3(1.4f * dx, 0.7f, 1.4f * dz),
                             room);
        heist_push_at(run, HEIST_EV_CARDS_SPILLED, HEIST_SUB_CARD, s->card_count, base, (float)s->card_model);
        s->card_count = 0;
    }
    uint8_t material = pd->material;
    if (pd->open_variant >= 0) s->prop = (uint16_t)pd->open_variant;
    s->opened = 1;
    // This event carries the slot, while the knock event carries the prop row.
    heist_push_at(run, HEIST_EV_OPENED, material, slot, at, 0);
}

// One roll from 0 up to but not including 100 decides: a chance of 25 fires on rolls below 25, 0
// never fires and 100 always does. The second draw, an even choice between item and alt, happens
// only for a row that fires and has an alt.
static void fire_row(heist_run_t* run, const prop_drop_row_t* row, phys_vec3_t at, phys_vec3_t velocity) {
    float r = rng_range(&run->rng, 0, 100);
    if (!(r < row->chance)) return;
    uint16_t item = row->item;
    if (row->alt != LEVEL_NONE16 && rng_float(&run->rng) < 0.5f) item = row->alt;
    props_spawn_items(run, item, at, velocity);
}

void props_drop_loot(heist_run_t* run, int32_t prop, uint8_t trigger, phys_vec3_t at, phys_vec3_t velocity) {
    OV_CHECK(run, "props_drop_loot: run is null");
    if (prop < 0 || prop >= LEVEL_PROP_COUNT) return;
    const prop_def_t* pd = level_prop_def((uint16_t)prop);
    for (int32_t i = 0; i < pd->drop_count; i++) {
        int32_t k = pd->first_drop + i;
        // The rows are a block in a shared table, and a block running past its end is cut short.
        if (k >= LEVEL_DROP_ROWS) break;
        if (k_prop_drops[k].trigger == trigger) fire_row(run, &k_prop_drops[k], at, velocity);
    }
}

void props_fixture_debris(heist_run_t* run, int32_t fixture) {
    OV_CHECK(run && run->level, "props_fixture_debris: bad run");
    if (fixture < 0 || fixture >= run->level->fixture_count) return;
    const level_fixture_t* fx = &run->level->fixtures[fixture];
    if (fx->type >= LEVEL_FIXTURE_TYPES) return;
    const fixture_debris_t* fd = &k_fixture_debris[fx->type];
    float sx = fx->x1 - fx->x0, sz = fx->z1 - fx->z0;
    int32_t n = 1;
    // Number of debris groups: a span of 3 with a spacing of 0.8 gives 3.75, rounded to 4. A short
    // span, or a spacing of 0, still gives one.
    if (fd->spacing > 0) n = std::max(1, (int32_t)std::lround(std::sqrt(sx * sx + sz * sz) / fd->spacing));
    float y = std::min(fx->height * 0.5f, 1.0f);
    phys_vec3_t velocity = v3(1.2f * fx->normal_x, 0, 1.2f * fx->normal_z);
    for (int32_t g = 0; g < n; g++) {
        // Groups sit in the middle of equal parts of the span; with four groups t is 0.125, 0.375,
        // 0.625 and 0.875.
        float t = (g + 0.5f) / n;
        phys_vec3_t at = v3(fx->x0 + t * sx, y, fx->z0 + t * sz);
        for (int32_t i = 0; i < fd->drop_count; i++) {
            int32_t k = fd->first_drop + i;
            if (k >= LEVEL_DROP_ROWS) break;
            fire_row(run, &k_prop_drops[k], at, velocity);
        }
    }
    // The centre item skips the chance roll and appears once, however many groups there are.
    if (fd->centre_item != LEVEL_NONE16)
        props_spawn_items(run, fd->centre_item, v3((fx->x0 + fx->x1) * 0.5f, 0.1f, (fx->z0 + fx->z1) * 0.5f),
                          v3(0, 0, 0));
}

void props_spawn_items(heist_run_t* run, int32_t prop, phys_vec3_t at, phys_vec3_t velocity) {
    OV_CHECK(run, "props_spawn_items: run is null");
    if (prop < 0 || prop >= LEVEL_PROP_COUNT || !phys_world_is_valid(run->world)) return;
    // The double modulo also brings a negative cursor into range: in a ring of 192, -1 becomes
    // 191.
    int32_t index = ((run->item_next % HEIST_MAX_ITEMS) + HEIST_MAX_ITEMS) % HEIST_MAX_ITEMS;
    // The item in her hands is never recycled.
    if (run->held_kind == HELD_ITEM && run->held_index == index) index = (index + 1) % HEIST_MAX_ITEMS;
    run->item_next = (index + 1) % HEIST_MAX_ITEMS;
    heist_item_t* it = &run->items[index];
    // The old body must go before the slot is overwritten, or it would stay in the world with no
    // owner.
    if (it->active && it->body) phys_destroy_body(it->body);
    const prop_def_t* pd = level_prop_def((uint16_t)prop);
    float largest = std::max(pd->size_x, std::max(pd->size_y, pd->size_z));
    // Big means not glass, a volume of at least 0.006 and a longest side of at least 0.35. A 0.4
    // by 0.2 by 0.1 box has 0.008 and passes; 0.4 by 0.1 by 0.1 has 0.004 and does not. Big items
    // get the wider collision mask and contact events.
    bool big = pd->material != HEIST_SUB_GLASS && pd->size_x * pd->size_y * pd->size_z >= 0.006f && largest >= 0.35f;
    float jx = rng_range(&run->rng, -0.2f, 0.2f);
    float jy = rng_range(&run->rng, 0.05f, 0.25f);
    float jz = rng_range(&run->rng, -0.2f, 0.2f);
    float yaw = rng_range(&run->rng, 0, 6.28f);
    // Flat or thin rows still get a half extent of 0.01 on each axis, so the box has a volume.
    phys_vec3_t half = v3(std::max(pd->size_x * 0.5f, 0.01f), std::max(pd->size_y * 0.5f, 0.01f),
                          std::max(pd->size_z * 0.5f, 0.01f));
    float mass = pd->mass > 0.2f ? pd->mass : 0.2f;
    uint64_t user = (uint64_t)HEIST_BODY_ITEM << 16 | (uint32_t)index;
    phys_body_id_t body = heist_create_box_body(run, PHYS_DYNAMIC, v3(at.x + jx, at.y + jy, at.z + jz), half, yaw,
                                                HEIST_CAT_ITEM, big ? 383 : 259, user, mass, 0.7f, 0.1f, big);
    phys_body_set_awake(body, true);
    float vy = rng_range(&run->rng, 1.5f, 3.0f);
    // The jitter that moved the start point also sets the sideways speed, so pieces fly away from
    // the drop point: a jx of 0.1 adds 0.9.
    phys_body_set_velocity(body, v3(velocity.x + 9 * jx, velocity.y + vy, velocity.z + 9 * jz));
    // Drawn in separate initialisers because C++ leaves the order of call arguments open, and
    // another order would change the replay.
    float ax = rng_range(&run->rng, -9, 9), ay = rng_range(&run->rng, -9, 9), az = rng_range(&run->rng, -9, 9);
    phys_body_set_angular_velocity(body, v3(ax, ay, az));
    *it = heist_item_t{body, (uint16_t)prop, pd->material, 1, (uint8_t)big, 0};
}

void props_swing(heist_run_t* run, int32_t slot, float strength) {
    OV_CHECK(run, "props_swing: run is null");
    if (!slot_ok(run, slot)) return;
    heist_prop_slot_t* s = &run->props[slot];
    if (s->state != HEIST_PROP_PRESENT) return;
    const prop_def_t* pd = level_prop_def(s->prop);
    if (!(pd->flags & PROP_FLAG_SWINGS)) return;
    // 360 or more means half a turn to either side; smaller limits are degrees, so 90 becomes
    // about 1.57.
    float limit = pd->swing_limit >= 360 ? k_pi : pd->swing_limit * k_pi / 180.0f;
    // At full strength one swing covers 35 to 100 percent of the limit, to a random side. It adds
    // to the present angle, and the clamp keeps the sum within the limit.
    float delta = std::min(strength, 1.0f) * rng_range(&run->rng, 0.35f, 1) * limit;
    if (rng_float(&run->rng) < 0.5f) delta = -delta;
    s->swing_angle = std::clamp(s->swing_angle + delta, -limit, limit);
}
