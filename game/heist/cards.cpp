// Graphics cards: the build-time fill of containers, loose cards, the bag and
// the delivery of loot at the bag point.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "game/heist/doors.h"
#include "game/heist/props.h"
#include "game/heist/run.h"

// Containers past this limit in one room are left out of the random draw.
#define CARDS_MAX_RANDOM_SLOTS 128
#define CARDS_MAX_CANDIDATES 32
// Timers compare against their limits with a little slack so that a whole
// number of 1/60 s steps reaches them despite float sums.
#define CARDS_TIME_SLACK 1e-4f

static phys_vec3_t v3(float x, float y, float z) { return phys_vec3_t{x, y, z}; }

// Decides what each container holds. Slot k in run->props corresponds to placement k of the level,
// which is why one index serves both arrays. Fixed contents are set first, the remaining
// containers of a room share a random draw, then the prize is filled and the best hidden model
// recorded.
void props_fill_rooms(heist_run_t* run) {
    OV_CHECK(run && run->level, "props_fill_rooms: bad run");
    const level_def_t* lv = run->level;
    for (int32_t r = 0; r < lv->room_count; r++) {
        const level_room_t* room = &lv->rooms[r];
        int32_t random[CARDS_MAX_RANDOM_SLOTS];
        int32_t n = 0;
        for (int32_t i = 0; i < room->placement_count; i++) {
            int32_t k = room->first_placement + i;
            if (k >= run->prop_count) break;
            heist_prop_slot_t* s = &run->props[k];
            if (s->mode != LEVEL_PLACE_CONTAINER || s->state != HEIST_PROP_PRESENT || !s->body) continue;
            const level_placement_t* pl = &lv->placements[k];
            // A placement with its own card count bypasses the draw, so such a container neither
            // uses up a candidate nor ends up empty by chance.
            if (pl->card_count) {
                s->card_model = pl->card_model;
                s->card_count = pl->card_count;
            } else if (n < CARDS_MAX_RANDOM_SLOTS) {
                random[n++] = k;
            }
        }
        // Four bytes per candidate: model, count and two zeros. The array is sized for the
        // candidate limit, which the loop below checks before writing.
        uint8_t entries[CARDS_MAX_CANDIDATES * 4];
        int32_t m = 0;
        for (int32_t i = 0; i < room->loot_candidate_count && m < CARDS_MAX_CANDIDATES; i++) {
            int32_t k = room->first_loot_candidate + i;
            if (k >= lv->loot_candidate_count) break;
            const level_loot_candidate_t* c = &lv->loot_candidates[k];
            if (!heist_option_active(run, c->option)) continue;
            uint8_t* e = &entries[4 * m++];
            e[0] = c->card_model;
            e[1] = c->count;
            e[2] = e[3] = 0;
        }
        uint8_t out[CARDS_MAX_RANDOM_SLOTS];
        // Gives one byte per collected container, holding a card model or zero. The draw uses the
        // run's own generator, so changing the order of rooms or slots changes what a given seed
        // produces.
        rng_shuffle_fill(&run->rng, n, entries, m, out);
        for (int32_t i = 0; i < n; i++) {
            // Zero leaves the container as it was; any other value means exactly one card of that
            // model.
            if (!out[i]) continue;
            run->props[random[i]].card_model = out[i];
            run->props[random[i]].card_count = 1;
        }
    }
    int32_t prize = heist_prize_slot(run);
    // A negative slot means there is no prize to fill, so the index is tested before use.
    if (prize >= 0 && run->props[prize].state == HEIST_PROP_PRESENT) {
        run->props[prize].card_model = lv->prize_card_model;
        run->props[prize].card_count = lv->prize_card_count;
    }
    run->best_card_model = 0;
    for (int32_t k = 0; k < run->prop_count; k++) {
        const heist_prop_slot_t* s = &run->props[k];
        // The prize is no hidden card: the best model is looked for in the containers only.
        if (!s->card_count || s->mode != LEVEL_PLACE_CONTAINER) continue;
        // The strict comparison keeps the earlier model when two have equal value. Starting from
        // model 0 leaves 0 as the answer when no container beats its value.
        if (upgrades_gpu_value(s->card_model) > upgrades_gpu_value(run->best_card_model))
            run->best_card_model = s->card_model;
    }
}

// The catalogue row drawn and simulated for a card of a loot category.
static int32_t card_row(int32_t category) {
    // Cache by category: -2 is not looked up yet, -1 is looked up without a match, so the
    // catalogue is scanned once per category. Entry 0 stays unused because valid categories run
    // from 1 to 4, and the first matching row wins.
    static int32_t rows[5] = {-2, -2, -2, -2, -2};
    if (category < 1 || category > 4) return -1;
    if (rows[category] == -2) {
        rows[category] = -1;
        for (int32_t p = 0; p < LEVEL_PROP_COUNT; p++) {
            if (k_prop_defs[p].loot_category == category) {
                rows[category] = p;
                break;
            }
        }
    }
    return rows[category];
}

// Puts a loose card into the first free slot and returns its index, or -1 if the model has no
// catalogue row, the world is invalid or the table is full. Random numbers are drawn after these
// checks, so a refused spawn leaves the run's random sequence untouched.
int32_t props_spawn_card(heist_run_t* run, int32_t model, phys_vec3_t at, phys_vec3_t velocity, int32_t origin_room) {
    OV_CHECK(run, "props_spawn_card: run is null");
    int32_t row = card_row(props_gpu_category(model));
    if (row < 0 || !phys_world_is_valid(run->world)) return -1;
    int32_t index = -1;
    for (int32_t i = 0; i < HEIST_MAX_CARDS && index < 0; i++)
        if (!run->cards[i].active) index = i;
    if (index < 0) return -1;
    const prop_def_t* pd = level_prop_def((uint16_t)row);
    float yaw = rng_range(&run->rng, 0, 6.28f);
    // Half extents at 1.35 times the catalogue size: a side of 0.2 gives 0.135, a box 0.27 wide.
    phys_vec3_t half = v3(0.675f * pd->size_x, 0.675f * pd->size_y, 0.675f * pd->size_z);
    // The body kind sits above the low 16 bits and the card index within them, so a physics hit
    // can be traced back to its slot.
    uint64_t user = (uint64_t)HEIST_BODY_CARD << 16 | (uint32_t)index;
    phys_body_id_t body =
        heist_create_box_body(run, PHYS_DYNAMIC, at, half, yaw, HEIST_CAT_CARD, 307, user, pd->mass, 0.5f, 0.45f, true);
    phys_body_set_awake(body, true);
    phys_body_set_motion_flag(body, true);
    phys_body_set_velocity(body, velocity);
    // Separate initialisers fix the draw order as x, y, z. Written as call arguments the order
    // would be up to the compiler, and the same seed could spin cards differently.
    float ax = rng_range(&run->rng, -8, 8), ay = rng_range(&run->rng, -6, 6), az = rng_range(&run->rng, -8, 8);
    phys_body_set_angular_velocity(body, v3(ax, ay, az));
    run->cards[index] = heist_card_t{body, (uint8_t)model, 1, (int8_t)origin_room, 0};
    return index;
}

// Throws count cards outward from one point. The velocity of base is added on x and z; its y is
// ignored, as the upward speed comes from the draw alone, between 2.88 and 4.14.
void props_spill_cards(heist_run_t* run, int32_t model, int32_t count, phys_vec3_t at, phys_vec3_t base,
                       int32_t origin_room) {
    OV_CHECK(run, "props_spill_cards: run is null");
    const float two_pi = 6.28318530718f;
    for (int32_t i = 0; i < count; i++) {
        float c = rng_range(&run->rng, 0, two_pi);
        float m = rng_range(&run->rng, 0.5f, 1);
        float u = rng_range(&run->rng, 0.8f, 1.15f);
        // Each card starts 0.06 above the one before so that they do not spawn inside each other:
        // the third begins 0.22 above the given point. The angle c serves both offset and
        // velocity, so cards fly away from the centre.
        phys_vec3_t p = v3(at.x + 0.1f * std::cos(c), at.y + 0.1f + 0.06f * i, at.z + 0.1f * std::sin(c));
        phys_vec3_t v = v3(2.2f * m * std::cos(c) + base.x, 3.6f * u, 2.2f * m * std::sin(c) + base.z);
        props_spawn_card(run, model, p, v, origin_room);
    }
}

// Moves a loose card into the bag, or reports a full bag. An index out of range or an inactive
// card is ignored, so calling it twice for one card is harmless.
void props_bag_card(heist_run_t* run, int32_t card) {
    OV_CHECK(run, "props_bag_card: run is null");
    if (card < 0 || card >= HEIST_MAX_CARDS || !run->cards[card].active) return;
    heist_card_t* c = &run->cards[card];
    // Read before the body is destroyed, because the event below still needs the place.
    phys_vec3_t at = phys_body_is_valid(c->body) ? phys_body_position(c->body) : player_position(run);
    // Two limits apply: the run's current capacity and the fixed size of the array.
    if (run->bag_count < run->bag_capacity && run->bag_count < HEIST_BAG_SLOTS) {
        uint8_t model = c->model;
        run->bag[run->bag_count++] = model;
        if (c->body) phys_destroy_body(c->body);
        *c = heist_card_t{};
        heist_push_at(run, HEIST_EV_CARD_BAGGED, HEIST_SUB_CARD, model, at, (float)run->bag_count);
        return;
    }
    // The card stays in the world when the bag is full. The cooldown limits message and event to
    // one per second, even if she keeps touching it.
    if (run->bag_full_cooldown > 0) return;
    run->bag_full_message_time = 0.8f;
    run->bag_full_cooldown = 1.0f;
    heist_push_at(run, HEIST_EV_BAG_FULL, HEIST_SUB_CARD, c->model, at, (float)run->bag_capacity);
}

// Drops up to n cards, last one in first, and stops early when the bag is empty. The cards get her
// current room as origin, or the start room when the room index is invalid.
void props_bag_spill(heist_run_t* run, int32_t n, phys_vec3_t at) {
    OV_CHECK(run && run->level, "props_bag_spill: bad run");
    int32_t room = run->room >= 0 && run->room < run->level->room_count ? run->room : run->level->start_room;
    int32_t spilled = 0;
    while (n-- > 0 && run->bag_count > 0) {
        uint8_t model = run->bag[--run->bag_count];
        run->bag[run->bag_count] = 0;
        props_spill_cards(run, model, 1, at, v3(0, 0, 0), room);
        spilled++;
    }
    // One event covers the whole spill and carries the number of cards; an empty bag raises none.
    if (spilled) heist_push_at(run, HEIST_EV_CARDS_SPILLED, HEIST_SUB_CARD, spilled, at, 0);
}

// A lost card goes to the nearest free floor spot of its origin room, of the
// room it is over, or of the start room; the bag point as the last resort.
static void rehome_card(heist_run_t* run, heist_card_t* c, int32_t over_room, phys_vec3_t at) {
    const level_def_t* lv = run->level;
    level_floor_point_t fp = {lv->bag_x, lv->bag_z};
    // In order of preference; negative entries are skipped and the first room that yields a spot
    // ends the search.
    int32_t tries[3] = {c->origin_room, over_room, lv->start_room};
    for (int32_t room : tries)
        if (room >= 0 && level_room_nearest_point(lv, room, at.x, at.z, &fp)) break;
    // Set down level and slightly above the floor with its old motion cleared, so it settles there
    // instead of flying off again. The body is woken because a sleeping one would hang in the air.
    phys_body_set_transform(c->body, v3(fp.x, 0.25f, fp.z), phys_quat_t{0, 0, 0, 1});
    phys_body_set_velocity(c->body, v3(0, -0.5f, 0));
    phys_body_set_angular_velocity(c->body, v3(0, 0, 0));
    phys_body_set_awake(c->body, true);
    c->rest_time = 0;
    heist_push_at(run, HEIST_EV_CARD_RETURNED, HEIST_SUB_CARD, c->model, v3(fp.x, 0.1f, fp.z), 0);
}

// Finds cards that she can no longer reach and sends them back: outside every room, below the
// floor, above the ceiling, or at rest too high up.
static void upkeep_cards(heist_run_t* run, float dt) {
    const level_def_t* lv = run->level;
    for (heist_card_t& c : run->cards) {
        if (!c.active || !phys_body_is_valid(c.body)) continue;
        phys_vec3_t p = phys_body_position(c.body);
        int32_t rect = level_room_at(lv, p.x, p.z, -1);
        int32_t room = rect >= 0 ? lv->rects[rect].room : -1;
        // The room index is checked first, so the ceiling height is not read with a bad index.
        bool lost = room < 0 || room >= lv->room_count || p.y < -0.5f || p.y > lv->rooms[room].ceiling_height + 0.5f;
        if (!lost) {
            phys_vec3_t v = phys_body_velocity(c.body);
            bool still = v.x * v.x + v.y * v.y + v.z * v.z < 0.05f * 0.05f;
            // Resting high up (a shelf top, a cupboard) is out of her reach.
            if (still && p.y > 1.6f) {
                // The time must be unbroken: any movement or a drop to 1.6 or lower sets it back
                // to zero, and the card is moved after more than 3 s.
                c.rest_time += dt;
                lost = c.rest_time > 3.0f;
            } else {
                c.rest_time = 0;
            }
        }
        if (lost) rehome_card(run, &c, room < lv->room_count ? room : -1, p);
    }
}

// Delivery has two stages. Near the bag point, one card at a time leaves the bag for a free
// deposit slot; a deposit is then banked 0.3 s later, even if she has walked away meanwhile.
static void deliver_bag(heist_run_t* run, float dt) {
    const level_def_t* lv = run->level;
    phys_vec3_t me = player_position(run);
    float dx = me.x - lv->bag_x, dz = me.z - lv->bag_z;
    bool at_bag = run->in_start_room && dx * dx + dz * dz <= 1.2f * 1.2f;
    if (!at_bag) {
        // Preset to the full interval, so the first card leaves in the first step she stands there
        // and later ones follow every 0.15 s, nine steps of 1/60 s.
        run->bag_deposit_timer = 0.15f;
    } else if (run->bag_count > 0) {
        run->bag_deposit_timer += dt;
        if (run->bag_deposit_timer + CARDS_TIME_SLACK >= 0.15f) {
            heist_deposit_t* d = nullptr;
            for (heist_deposit_t& r : run->deposits)
                if (!r.active && !d) d = &r;
            // With every deposit slot busy the card stays in the bag and the timer is not reset,
            // so the next step tries again.
            if (d) {
                *d = heist_deposit_t{run->bag[0], 1, 0, {me.x, me.y + 0.2f, me.z}};
                // The oldest card goes first, so the rest move down one place and the freed end is
                // cleared; props_bag_spill takes from the other end.
                memmove(run->bag, run->bag + 1, (size_t)(HEIST_BAG_SLOTS - 1));
                run->bag[HEIST_BAG_SLOTS - 1] = 0;
                run->bag_count--;
                run->bag_deposit_timer = 0;
            }
        }
    }
    for (heist_deposit_t& d : run->deposits) {
        if (!d.active) continue;
        d.time += dt;
        if (d.time + CARDS_TIME_SLACK < 0.3f) continue;
        d.active = 0;
        // The model is used as an array index here, so values outside the counter table are left
        // uncounted; they are still banked.
        if (d.model >= 1 && d.model <= UPGRADES_CARD_MODELS) run->cards_by_model[d.model]++;
        if (d.model == 4) run->top_card = 1;
        heist_add_banked(run, 1);
        heist_push_at(run, HEIST_EV_CARD_DELIVERED, HEIST_SUB_CARD, d.model, v3(lv->bag_x, 0.3f, lv->bag_z),
                (float)upgrades_gpu_value(d.model));
    }
}

static bool is_server_rack(uint16_t prop) {
    static int32_t rack = -2;
    // Looked up on the first call and kept. A negative result can equal no uint16_t, so nothing
    // would then pass as a rack.
    if (rack == -2) rack = level_prop_find("server_rack");
    return prop == rack;
}

// Takes in each prize that lies within 0.9 of the bag point, measured on the floor plane so that
// height does not matter. What it is decides the counter and the points: 100 for loot category 4,
// 40 for a server rack, 15 otherwise.
static void deliver_prizes(heist_run_t* run) {
    const level_def_t* lv = run->level;
    int32_t prize = heist_prize_slot(run);
    for (int32_t k = 0; k < run->prop_count; k++) {
        heist_prop_slot_t* s = &run->props[k];
        if (s->mode != LEVEL_PLACE_PRIZE || s->state != HEIST_PROP_PRESENT || !s->body) continue;
        phys_vec3_t p = phys_body_position(s->body);
        float dx = p.x - lv->bag_x, dz = p.z - lv->bag_z;
        if (dx * dx + dz * dz > 0.9f * 0.9f) continue;
        const prop_def_t* pd = level_prop_def(s->prop);
        float points;
        if (pd->loot_category == 4) {
            run->cards_by_model[4]++;
            run->top_card = 1;
            points = 100;
        } else if (is_server_rack(s->prop)) {
            run->server_racks++;
            points = 40;
        } else {
            run->prize_boxes++;
            points = 15;
        }
        // Only the level's designated prize sets this flag; other prizes count through their own
        // totals.
        if (k == prize) run->prize_taken = 1;
        phys_destroy_body(s->body);
        s->body = 0;
        // Body and state are cleared together, so the next step skips this slot and the prize
        // cannot be counted twice.
        s->state = HEIST_PROP_GONE;
        heist_push_at(run, HEIST_EV_PRIZE_DELIVERED, pd->material, s->prop, v3(lv->bag_x, 0.3f, lv->bag_z), points);
        heist_add_banked(run, s->card_count);
    }
}

// A flight ends once the thing has slowed down after 0.2 s, or at 3 s.
static float advance_flight(float t, float dt, float speed) {
    // Returns the new flight time, where 0 stands for no flight and makes upkeep_flights pass over
    // the thing. At 0.1 s a slow thing keeps flying; at 0.25 s a speed of 1.0 ends it.
    t += dt;
    if ((t > 0.2f && speed < 1.2f) || t >= 3.0f) return 0;
    return t;
}

static float speed_of(phys_body_id_t body) {
    phys_vec3_t v = phys_body_velocity(body);
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Ages the flights of items and props. A prop that is still fast also sets swinging props near its
// path in motion, which items do not.
static void upkeep_flights(heist_run_t* run, float dt) {
    for (heist_item_t& it : run->items)
        if (it.active && it.flight_time > 0 && phys_body_is_valid(it.body))
            it.flight_time = advance_flight(it.flight_time, dt, speed_of(it.body));
    const level_def_t* lv = run->level;
    for (int32_t k = 0; k < run->prop_count; k++) {
        heist_prop_slot_t* s = &run->props[k];
        if (s->state != HEIST_PROP_PRESENT || !(s->flight_time > 0) || !phys_body_is_valid(s->body)) continue;
        float speed = speed_of(s->body);
        if (speed > 2.0f) {
            phys_vec3_t p = phys_body_position(s->body);
            for (int32_t j = 0; j < run->prop_count; j++) {
                if (j == k || !(level_prop_def(run->props[j].prop)->flags & PROP_FLAG_SWINGS)) continue;
                // Distance is taken to where the swinging prop was placed, in all three axes, not
                // to its body.
                const level_placement_t* pl = &lv->placements[j];
                float dx = pl->x - p.x, dy = pl->y - p.y, dz = pl->z - p.z;
                // The strength grows with speed: 3.8 gives 1, and the test above keeps it over
                // about 0.53.
                if (dx * dx + dy * dy + dz * dz <= 0.45f * 0.45f) props_swing(run, j, speed / 3.8f);
            }
        }
        s->flight_time = advance_flight(s->flight_time, dt, speed);
    }
}

// Ends on exactly 0, so a plain test against zero sees the timer finish. At 1/60 s, 0.8 s runs out
// in 48 steps even when rounding leaves a tiny remainder.
static float count_down(float t, float dt) {
    t -= dt;
    return t > CARDS_TIME_SLACK ? t : 0.0f;
}

// Advances everything about loot by one step. Prizes are delivered before flights are aged, so one
// that has just been taken in is already gone and swings nothing more.
void props_step(heist_run_t* run, float dt) {
    OV_CHECK(run && run->level, "props_step: bad run");
    run->bag_full_message_time = count_down(run->bag_full_message_time, dt);
    run->bag_full_cooldown = count_down(run->bag_full_cooldown, dt);
    upkeep_cards(run, dt);
    deliver_bag(run, dt);
    deliver_prizes(run);
    upkeep_flights(run, dt);
}

// Puts movable prizes, and props of kind 1 or 2, back at their placement unless they are in home
// zone 1 or within 0.5 of their place. The distance ignores height.
void props_return_prizes(heist_run_t* run) {
    OV_CHECK(run && run->level, "props_return_prizes: bad run");
    const level_def_t* lv = run->level;
    for (int32_t k = 0; k < run->prop_count; k++) {
        heist_prop_slot_t* s = &run->props[k];
        if (s->state != HEIST_PROP_PRESENT || !s->body || phys_body_type(s->body) == PHYS_STATIC) continue;
        uint8_t kind = level_prop_def(s->prop)->kind;
        if (s->mode != LEVEL_PLACE_PRIZE && kind != 1 && kind != 2) continue;
        phys_vec3_t p = phys_body_position(s->body);
        if (level_in_home_zone(lv, p.x, p.z) == 1) continue;
        const level_placement_t* pl = &lv->placements[k];
        float dx = p.x - pl->x, dz = p.z - pl->z;
        if (dx * dx + dz * dz <= 0.5f * 0.5f) continue;
        // The link between carrier and prop is cut on both sides, otherwise the NPC would still
        // count as carrying a prop that has moved away.
        if (s->npc >= 0 && s->npc < run->npc_count) {
            run->npcs[s->npc].carried_prop = -1;
            run->npcs[s->npc].carrying = 0;
        }
        s->npc = -1;
        phys_body_set_transform(s->body, v3(pl->x, pl->y, pl->z), heist_placement_rotation(pl));
        phys_body_set_velocity(s->body, v3(0, 0, 0));
        phys_body_set_angular_velocity(s->body, v3(0, 0, 0));
        // Ends a throw still under way, so upkeep_flights does not treat the returned prop as
        // flying.
        s->flight_time = 0;
        heist_push_at(run, HEIST_EV_PROP_RETURNED, 0, k, v3(pl->x, pl->y, pl->z), 0);
    }
}
