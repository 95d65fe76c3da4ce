// The screens' input records, built every frame from the profile, the run and the last results.
#include "game/app/flow_records.h"

#include <cstring>

#include "game/app/game_context.h"
#include "game/scene/scene.h"
#include "game/heist/doors.h"
#include "game/heist/level.h"
#include "game/heist/upgrades.h"
#include "game/save/progress.h"

// Gathers profile progress, the run's results and level data into the plain records the screens
// take as input. Each record belongs to the caller. The results record starts from one clamped set
// of upgrade levels, and its row builders compare every stat now with the same stat one level up.
// The lovers record draws on the floor state and the card estimate defined further down. The
// summary record turns the run's counts into a bounded list of rows, leaving out those with
// nothing to show.
static upgrades_t screen_levels(void) {
    // The values are positional and must follow the field order of upgrades_t. Hacking has its own
    // getter and sits fourth, so profile upgrade 3 goes into the fifth slot.
    upgrades_t u = {progress_upgrade_level(0), progress_upgrade_level(1), progress_upgrade_level(2),
                    progress_hacking_level(), progress_upgrade_level(3)};
    upgrades_clamp(&u);
    return u;
}

// The value of one stat kind with a set of levels.
static float screen_stat_value(int32_t kind, upgrades_t u) {
    // The levels arrive by value, so clamping changes only this copy. It matters because
    // screen_upgrade_row passes levels raised by one without checking the maximum first.
    upgrades_clamp(&u);
    switch (kind) {
        case SCREEN_STAT_HEART_SECONDS: return upgrades_heart_capacity(upgrades_beauty_level(&u));
        case SCREEN_STAT_STRIKE: return upgrades_strike_power(&u);
        case SCREEN_STAT_CARRY_SPEED: return upgrades_carry_speed(&u);
        case SCREEN_STAT_THROW_SPEED: return upgrades_throw_speed(&u, 1);
        case SCREEN_STAT_HEALTH: return upgrades_max_health(&u);
        case SCREEN_STAT_BAG: return (float)upgrades_bag_capacity(&u);
        default: return 0.0f;
    }
}

static void screen_upgrade_row(screen_upgrade_row_t* row, uint32_t index, const upgrades_t* levels) {
    // Rows follow the profile's upgrade index. Unused entries are zero-filled, and stat_count
    // keeps the loop below from reading them as kinds.
    static const int32_t k_kinds[4][3] = {{SCREEN_STAT_STRIKE, SCREEN_STAT_CARRY_SPEED, SCREEN_STAT_THROW_SPEED},
                                          {SCREEN_STAT_HEALTH},
                                          {SCREEN_STAT_BAG},
                                          {SCREEN_STAT_HEART_SECONDS}};
    row->level = progress_upgrade_level(index);
    row->max_level = PROGRESS_UPGRADE_MAX;
    row->cost = progress_upgrade_cost(index);
    row->stat_count = index == 0 ? 3 : 1;
    // The preview raises one field of a copy, leaving the caller's levels as they are for the next
    // row. The pointer order must match the profile index: 0 strike, 1 life, 2 capacity, 3 beauty.
    // An index above 3 would read past both tables.
    upgrades_t after = *levels;
    int32_t* raised[4] = {&after.strike, &after.life, &after.capacity, &after.beauty};
    (*raised[index])++;
    for (int32_t i = 0; i < row->stat_count; i++) {
        screen_stat_t* s = &row->stats[i];
        s->kind = k_kinds[index][i];
        s->now = screen_stat_value(s->kind, *levels);
        s->after = screen_stat_value(s->kind, after);
        s->shown = s->available = 1;
    }
}

static void screen_hacking_row(screen_upgrade_row_t* row, int32_t floor) {
    int32_t level = progress_hacking_level();
    row->level = level;
    row->max_level = PROGRESS_HACKING_MAX;
    row->cost = progress_hacking_cost();
    row->stat_count = floor > 0 ? 2 : 1;
    // Each floor up takes one off the hacking level. With level 3 on floor 1, now is 2 and after
    // is 3, provided 3 is below the maximum; at the maximum both are equal. A level lower than the
    // floor gives a negative value, which is passed on as it is.
    int32_t now = level - floor, after = now + (level < PROGRESS_HACKING_MAX ? 1 : 0);
    for (int32_t i = 0; i < row->stat_count; i++) {
        screen_stat_t* s = &row->stats[i];
        // Relies on the second tier's stat kind directly following the first. Tiers themselves
        // count from 1, hence i + 1 below.
        s->kind = SCREEN_STAT_HACK_TIER1 + i;
        s->now = upgrades_hack_time(now, i + 1);
        s->after = upgrades_hack_time(after, i + 1);
        // A tier that cannot be hacked yet but could be after the purchase has shown 0 and
        // available 1.
        s->shown = upgrades_can_hack(now, i + 1);
        s->available = upgrades_can_hack(after, i + 1);
    }
}

void flow_results_input(const game_context_t* ctx, screen_results_input_t* out) {
    memset(out, 0, sizeof(*out));
    out->wallet = progress_premium();
    uint32_t outfits = progress_outfit_count();
    // The record has a fixed number of outfit rows, so extra outfits are dropped before the loop
    // can write past the array.
    if (outfits > SCREEN_OUTFIT_ROWS) outfits = SCREEN_OUTFIT_ROWS;
    for (uint32_t i = 0; i < outfits; i++) {
        out->outfits[i].price = progress_outfit_price(i);
        out->outfits[i].owned = progress_outfit_owned(i);
        out->outfits[i].valid = progress_outfit_valid(i);
    }
    out->outfit_count = (int32_t)outfits;
    out->outfit_equipped = progress_outfit_equipped();
    upgrades_t levels = screen_levels();
    for (uint32_t u = 0; u < 4; u++) screen_upgrade_row(&out->upgrades[u], u, &levels);
    screen_hacking_row(&out->hacking, ctx->floor);
    // Read once, so that the two preview flags are opposites within a record.
    uint8_t ready = scene_dressing_room_ready() ? 1 : 0;
    out->preview_shown = ready;
    out->preview_hidden = !ready;
}

int32_t flow_floor_state(int32_t floor) {
    // The range test comes first, so a floor that does not exist is unavailable rather than
    // locked. The unlocked floor itself counts as open: with 1 unlocked, floors 0 and 1 are open
    // and 2 is locked.
    if (floor < 0 || floor >= LEVEL_FLOOR_COUNT) return SCREEN_FLOOR_UNAVAILABLE;
    return floor > progress_floor_unlocked() ? SCREEN_FLOOR_LOCKED : SCREEN_FLOOR_OPEN;
}

static bool screen_option_present(const uint8_t active[HEIST_MAX_OPTIONS], uint16_t option) {
    // Items without an option are present in every layout. The bound is tested before the index,
    // so an option past the table counts as absent.
    return option == LEVEL_NONE16 || (option < HEIST_MAX_OPTIONS && active[option]);
}

int32_t flow_floor_card_estimate(const level_def_t* level) {
    uint8_t active[HEIST_MAX_OPTIONS] = {};
    heist_pick_layout(level, 0, true, active);
    int32_t total = 0;
    for (int32_t r = 0; r < level->room_count; r++) {
        const level_room_t* room = &level->rooms[r];
        int32_t open = 0;
        for (int32_t k = 0; k < room->placement_count; k++) {
            int32_t p = room->first_placement + k;
            // Indices only rise within a room, so the first one out of range ends the loop.
            if (p >= HEIST_MAX_PROPS || p >= level->placement_count) break;
            const level_placement_t* pl = &level->placements[p];
            if (!screen_option_present(active, pl->option) || pl->mode != LEVEL_PLACE_CONTAINER || !pl->has_body)
                continue;
            // A container with its own card count adds all of it. The others are only counted as
            // open and are matched with loose loot below.
            if (pl->card_count > 0)
                total += pl->card_count;
            else if (open < 128)
                open++;
        }
        int32_t candidates = 0;
        for (int32_t k = 0; k < room->loot_candidate_count && k < 32; k++) {
            int32_t c = room->first_loot_candidate + k;
            if (c >= level->loot_candidate_count) break;
            const level_loot_candidate_t* lc = &level->loot_candidates[c];
            if (screen_option_present(active, lc->option)) candidates += lc->count;
        }
        // An open container takes at most one loose card. With 3 open containers and 5 candidate
        // cards the room adds 3; with 2 cards it adds 2.
        total += open < candidates ? open : candidates;
    }
    uint16_t prize = level->prize_placement;
    if (prize != LEVEL_NONE16 && prize < level->placement_count &&
        screen_option_present(active, level->placements[prize].option))
        total += level->prize_card_count;
    return total;
}

void flow_lovers_input(const game_context_t* ctx, screen_lovers_input_t* out) {
    // The estimate depends only on the compiled-in floors: work it out once.
    static int32_t s_cards[3] = {-1, -1, -1};
    // The areas are summed in place below, so they must start at zero.
    memset(out, 0, sizeof(*out));
    for (int32_t j = 0; j < 3; j++) {
        out->state[j] = flow_floor_state(j);
        // The state is already set to unavailable by now; area and cards stay zero, and level_def
        // is not asked for a missing floor.
        if (j >= LEVEL_FLOOR_COUNT) continue;
        const level_def_t* level = level_def(j);
        for (int32_t i = 0; i < level->rect_count; i++) {
            const level_room_rect_t* rect = &level->rects[i];
            out->area[j] += (rect->x1 - rect->x0) * (rect->z1 - rect->z0);
        }
        // Minus one marks a floor not yet worked out, so an estimate of 0 is also kept.
        if (s_cards[j] < 0) s_cards[j] = flow_floor_card_estimate(level);
        out->cards[j] = s_cards[j];
    }
    out->beauty_level = progress_beauty_level();
    out->settings_open = ctx->settings_open;
    out->floor = ctx->floor;
}

static int32_t screen_outcome(int32_t end_reason) {
    switch (end_reason) {
        case HEIST_END_HEALTH: return SCREEN_CAUGHT;
        case HEIST_END_HEART: return SCREEN_TIME_UP;
        case HEIST_END_ABORTED: return SCREEN_ABORTED;
        // Any reason not listed above counts as a completed run.
        default: return SCREEN_COMPLETE;
    }
}

static void screen_add_row(screen_summary_input_t* out, int32_t kind, const char* name, int32_t count, int32_t value,
                           uint8_t trophy) {
    // Empty rows are skipped, and once the list is full later rows are dropped without notice, so
    // the order of the calls decides which ones stay.
    if (count <= 0 || out->row_count >= SCREEN_SUMMARY_ROWS) return;
    out->rows[out->row_count++] = {kind, name, count, value, trophy};
}

void flow_summary_input(const game_context_t* ctx, screen_summary_input_t* out) {
    const run_results_t* r = &ctx->results;
    memset(out, 0, sizeof(*out));
    out->outcome = screen_outcome(r->end_reason);
    out->credited = r->credited;
    out->wallet = progress_premium();
    out->loot_value = r->loot_value;
    out->lost = r->lost;
    // Cards in ascending value.
    static const int32_t k_models[UPGRADES_CARD_MODELS] = {1, 2, 5, 3, 6, 7, 4};
    for (int32_t model : k_models) {
        int32_t count = r->cards_by_model[model];
        screen_add_row(out, SCREEN_LOOT_CARD, upgrades_gpu_name(model), count, upgrades_gpu_value(model) * count,
                       model == 4 ? r->top_card : 0);
    }
    screen_add_row(out, SCREEN_LOOT_BOX, nullptr, r->prize_boxes, 15 * r->prize_boxes, 1);
    screen_add_row(out, SCREEN_LOOT_RACK, nullptr, r->server_racks, 40 * r->server_racks, 1);
    // The row has a count of 1 and carries the number of empty containers as its value: five of
    // them give one cash row worth 5.
    if (r->empty_containers > 0) screen_add_row(out, SCREEN_LOOT_CASH, nullptr, 1, r->empty_containers, 0);
    out->run_time = r->run_time;
    out->top_card = r->top_card;
    out->unlocked_floor = r->unlocked_floor;
    out->draw_backdrop = 1;
    out->settings_open = ctx->settings_open;
    out->capped = r->capped;
}

void flow_ending_input(const game_context_t* ctx, screen_ending_input_t* out) {
    out->runs = progress_runs();
    out->money_total = progress_premium_total();
    out->ending_time = ctx->ending_time;
}
