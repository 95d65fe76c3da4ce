/*
 * Holds the player's lasting progress in one global record and offers the rules for changing it:
 * buying and equipping outfits, raising upgrades, crediting runs, unlocking floors and remembering
 * seen intros. Purchases check ownership or level and then the premium balance before the first
 * write, so a refusal changes nothing. Each change is followed by game_save_mark_dirty, and calls
 * that find nothing to do return without it. Bad upgrade and floor indexes go to OV_CHECK, while
 * bad outfit indexes get an ordinary refusal or -1.
 */
#include "game/save/progress.h"

#include "engine/core/trap.h"
#include "game/save/game_save.h"

// Filled with the defaults by the "game" fragment's reset before the first save or load.
progress_t g_progress;

// Outfits "office", "gala", "assistant", "lobby", "peony".
static const int32_t k_outfit_prices[PROGRESS_OUTFIT_COUNT] = {0, 5, 15, 25, 50};
// Price of reaching level + 1, by current level.
static const int32_t k_upgrade_prices[PROGRESS_UPGRADE_MAX] = {3, 4, 6, 8, 12, 16, 22, 30, 40, 54};
// Indexed by the current hacking level: going from 0 to 1 costs 3, from 3 to 4 costs 22.
static const int32_t k_hacking_prices[PROGRESS_HACKING_MAX] = {3, 8, 14, 22, 32};

// Upgrade index order skips hacking, which has its own prices and maximum.
static int32_t* upgrade_slot(uint32_t index, const char* call) {
    // The name in call only serves the message, so a report points at the public function that was
    // given the bad index.
    OV_CHECK(index < PROGRESS_UPGRADE_COUNT, "%s: upgrade index %u out of range (0..3)", call, index);
    int32_t* const slots[PROGRESS_UPGRADE_COUNT] = {
        &g_progress.upgrade_strike, &g_progress.upgrade_life, &g_progress.upgrade_capacity,
        &g_progress.upgrade_beauty};
    return slots[index];
}

// Must run before any of the three floor slot helpers below, which index their arrays without a
// check of their own.
static void check_floor(uint32_t floor, const char* call) {
    OV_CHECK(floor < PROGRESS_FLOOR_COUNT, "%s: floor %u out of range (0..2)", call, floor);
}

// Returns a pointer into g_progress, so writing through it changes the saved record directly and
// the caller has to mark it dirty.
static int32_t* floor_runs_slot(uint32_t floor) {
    int32_t* const slots[PROGRESS_FLOOR_COUNT] = {&g_progress.floor1_runs, &g_progress.floor2_runs,
                                                  &g_progress.floor3_runs};
    return slots[floor];
}

static int32_t* floor_cards_slot(uint32_t floor) {
    int32_t* const slots[PROGRESS_FLOOR_COUNT] = {&g_progress.floor1_banked_cards, &g_progress.floor2_banked_cards,
                                                  &g_progress.floor3_banked_cards};
    return slots[floor];
}

static uint8_t* floor_intro_slot(uint32_t floor) {
    uint8_t* const slots[PROGRESS_FLOOR_COUNT] = {&g_progress.floor1_intro_seen, &g_progress.floor2_intro_seen,
                                                  &g_progress.floor3_intro_seen};
    return slots[floor];
}

// Saturating add of a non-negative amount; 64-bit so no sum can overflow.
static int32_t money_add(int32_t current, int64_t amount) {
    // With current 5 below PROGRESS_MONEY_CAP and amount 9, the sum passes the cap and the cap
    // itself is returned; the excess is dropped.
    int64_t sum = (int64_t)current + amount;
    return sum > PROGRESS_MONEY_CAP ? PROGRESS_MONEY_CAP : (int32_t)sum;
}

// Price at a level, or -1 when the table has no entry for it.
static int32_t level_price(const int32_t* prices, int32_t count, int32_t level) {
    // A level at or past count has no next step, so the buy functions read -1 as not for sale. A
    // negative level gets the same answer.
    return level >= 0 && level < count ? prices[level] : -1;
}

uint32_t progress_outfit_count(void) { return PROGRESS_OUTFIT_COUNT; }

bool progress_outfit_valid(uint32_t index) { return index < PROGRESS_OUTFIT_COUNT; }

int32_t progress_outfit_price(uint32_t index) {
    return index < PROGRESS_OUTFIT_COUNT ? k_outfit_prices[index] : -1;
}

bool progress_outfit_owned(uint32_t index) {
    if (index >= PROGRESS_OUTFIT_COUNT) return false;
    // Outfit 0 is owned whatever the mask says. A mask of 4 (binary 100) therefore means outfits 0
    // and 2. The range check above also keeps the shift small.
    return index == 0 || (g_progress.outfits_owned >> index & 1u) != 0;
}

// Treats the stored index as unverified: if it is out of range or names an outfit that is not
// owned, outfit 0 is reported and the stored value is left as it is.
int32_t progress_outfit_equipped(void) {
    int32_t e = g_progress.outfit_equipped;
    if (e >= 0 && e < PROGRESS_OUTFIT_COUNT && progress_outfit_owned((uint32_t)e)) return e;
    return 0;
}

bool progress_buy_outfit(uint32_t index) {
    // Outfit 0 and owned outfits are refused before the price is looked at, so nothing can be paid
    // for twice.
    if (index == 0 || index >= PROGRESS_OUTFIT_COUNT || progress_outfit_owned(index)) return false;
    int32_t price = k_outfit_prices[index];
    if (g_progress.premium < price) return false;
    g_progress.premium -= price;
    game_save_mark_dirty();
    g_progress.outfits_owned |= 1u << index;
    // Buying also puts the outfit on; no separate equip call is needed.
    g_progress.outfit_equipped = (int32_t)index;
    game_save_mark_dirty();
    return true;
}

bool progress_equip_outfit(uint32_t index) {
    if (index >= PROGRESS_OUTFIT_COUNT || !progress_outfit_owned(index)) return false;
    // Compares with the stored index, not the one progress_outfit_equipped reports. If an unowned
    // 3 is stored, equipping 0 still goes through and replaces it.
    if (g_progress.outfit_equipped == (int32_t)index) return false;
    g_progress.outfit_equipped = (int32_t)index;
    game_save_mark_dirty();
    return true;
}

int32_t progress_run_payout(int32_t amount, bool halve) {
    OV_CHECK(amount >= 0, "progress_run_payout: negative amount %d", amount);
    // Halving rounds up, so 7 pays 4 and 1 still pays 1. The 64-bit step keeps the +1 from
    // overflowing at the largest int32.
    return halve ? (int32_t)(((int64_t)amount + 1) / 2) : amount;
}

void progress_credit_run(int32_t amount, bool halve) {
    OV_CHECK(amount >= 0, "progress_credit_run: negative amount %d", amount);
    int32_t payout = progress_run_payout(amount, halve);
    // Balance and lifetime total receive the same payout but saturate separately; spending later
    // lowers only the balance.
    g_progress.premium = money_add(g_progress.premium, payout);
    g_progress.premium_total = money_add(g_progress.premium_total, payout);
    // The run counts even when the payout is 0. The counter stops at PROGRESS_MONEY_CAP instead of
    // wrapping.
    if (g_progress.runs <= PROGRESS_MONEY_CAP - 1) g_progress.runs++;
    game_save_mark_dirty();
}

bool progress_spend_premium(int32_t amount) {
    OV_CHECK(amount >= 0, "progress_spend_premium: negative amount %d", amount);
    // An amount equal to the balance is allowed and leaves 0, so the balance does not go negative
    // here.
    if (g_progress.premium < amount) return false;
    g_progress.premium -= amount;
    game_save_mark_dirty();
    return true;
}

int32_t progress_premium(void) { return g_progress.premium; }
int32_t progress_premium_total(void) { return g_progress.premium_total; }
int32_t progress_runs(void) { return g_progress.runs; }

int32_t progress_upgrade_level(uint32_t index) { return *upgrade_slot(index, "progress_upgrade_level"); }

int32_t progress_beauty_level(void) { return g_progress.upgrade_beauty; }

// Returns the price of the next level, or -1 at the maximum. At level 4 the next step costs 12.
int32_t progress_upgrade_cost(uint32_t index) {
    return level_price(k_upgrade_prices, PROGRESS_UPGRADE_MAX, *upgrade_slot(index, "progress_upgrade_cost"));
}

bool progress_buy_upgrade(uint32_t index) {
    int32_t* level = upgrade_slot(index, "progress_buy_upgrade");
    int32_t price = level_price(k_upgrade_prices, PROGRESS_UPGRADE_MAX, *level);
    if (price < 0 || g_progress.premium < price) return false;
    g_progress.premium -= price;
    game_save_mark_dirty();
    // A price of 0 or more already proves the level is below PROGRESS_UPGRADE_MAX, so a paid
    // purchase does raise it by one.
    if (*level <= PROGRESS_UPGRADE_MAX - 1) (*level)++;
    game_save_mark_dirty();
    return true;
}

// Raises a level without touching premium, unlike progress_buy_upgrade; false means the level was
// already at its maximum.
bool progress_raise_upgrade(uint32_t index) {
    int32_t* level = upgrade_slot(index, "progress_raise_upgrade");
    if (*level >= PROGRESS_UPGRADE_MAX) return false;
    (*level)++;
    game_save_mark_dirty();
    return true;
}

int32_t progress_hacking_level(void) { return g_progress.upgrade_hacking; }

int32_t progress_hacking_cost(void) {
    return level_price(k_hacking_prices, PROGRESS_HACKING_MAX, g_progress.upgrade_hacking);
}

bool progress_buy_hacking(void) {
    int32_t price = progress_hacking_cost();
    // The price test comes first because -1 would otherwise pass as affordable and be subtracted,
    // adding to the balance.
    if (price < 0 || g_progress.premium < price) return false;
    g_progress.premium -= price;
    game_save_mark_dirty();
    g_progress.upgrade_hacking++;
    game_save_mark_dirty();
    return true;
}

int32_t progress_floor_runs(uint32_t floor) {
    check_floor(floor, "progress_floor_runs");
    return *floor_runs_slot(floor);
}

void progress_add_floor_run(uint32_t floor) {
    check_floor(floor, "progress_add_floor_run");
    int32_t* runs = floor_runs_slot(floor);
    // At the cap the call returns early, so an unchanged counter does not mark the save dirty.
    if (*runs > PROGRESS_MONEY_CAP - 1) return;
    (*runs)++;
    game_save_mark_dirty();
}

int32_t progress_floor_banked_cards(uint32_t floor) {
    check_floor(floor, "progress_floor_banked_cards");
    return *floor_cards_slot(floor);
}

void progress_add_banked_cards(uint32_t floor, int32_t count) {
    check_floor(floor, "progress_add_banked_cards");
    // money_add only guards the upper end, so a negative count has to be stopped here.
    OV_CHECK(count >= 0, "progress_add_banked_cards: negative count %d", count);
    int32_t* cards = floor_cards_slot(floor);
    *cards = money_add(*cards, count);
    game_save_mark_dirty();
}

int32_t progress_floor_unlocked(void) { return g_progress.floor_unlocked; }

void progress_unlock_floor(int32_t floor) {
    OV_CHECK(floor >= 0 && floor < PROGRESS_FLOOR_COUNT, "progress_unlock_floor: floor %d out of range (0..2)",
             floor);
    // The value only moves up. Unlocking 2 from 0 covers floor 1 as well, and a later call with 1
    // does nothing.
    if (g_progress.floor_unlocked >= floor) return;
    g_progress.floor_unlocked = floor;
    game_save_mark_dirty();
}

bool progress_intro_seen(void) { return g_progress.intro_seen != 0; }

void progress_mark_intro_seen(void) {
    // Repeated calls are harmless and mark the save dirty only the first time.
    if (g_progress.intro_seen) return;
    g_progress.intro_seen = 1;
    game_save_mark_dirty();
}

bool progress_floor_intro_seen(uint32_t floor) {
    check_floor(floor, "progress_floor_intro_seen");
    return *floor_intro_slot(floor) != 0;
}

void progress_mark_floor_intro_seen(uint32_t floor) {
    check_floor(floor, "progress_mark_floor_intro_seen");
    uint8_t* seen = floor_intro_slot(floor);
    if (*seen) return;
    *seen = 1;
    game_save_mark_dirty();
}

// Despite reading like a getter, the first call stores its result. Later calls return that stored
// base and ignore their fallback, so run seeds derived from it stay repeatable.
uint32_t progress_seed_base(uint32_t fallback) {
    if (g_progress.seed_base != 0) return g_progress.seed_base;
    // Zero means not chosen yet, so a zero fallback is replaced by a fixed non-zero constant;
    // storing 0 would make the next call choose again.
    g_progress.seed_base = fallback != 0 ? fallback : 0x9e3779b9u;
    game_save_mark_dirty();
    return g_progress.seed_base;
}

// Keeps no state: the same seed, floor and run give the same result. Adding 1 lets floor 0 and run
// 0 affect the mix too. Products wrap modulo 2^32, and since the multipliers are odd and each
// later step is reversible, different runs on one floor with one seed cannot collide. Changing any
// constant changes the seed of every run.
uint32_t progress_run_seed(uint32_t seed, uint32_t floor, uint32_t run) {
    uint32_t x = seed ^ ((floor + 1u) * 0x85ebca6bu) ^ ((run + 1u) * 0xc2b2ae35u);
    // lowbias32 finaliser
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}
