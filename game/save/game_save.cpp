#include "game/save/game_save.h"

#include <cstring>

static struct {
    const game_save_fragment_t* registry[GAME_SAVE_MAX_FRAGMENTS];
    int32_t fragment_count;
    game_save_clock_fn monotonic_clock;
    game_save_clock_fn wall_clock;
    bool dirty;
    int64_t dirty_since;  // monotonic milliseconds of the first unsaved change
    int64_t playtime_ms;
} s_save;

void game_save_register_fragment(const game_save_fragment_t* fragment) {
    if (!fragment || s_save.fragment_count >= GAME_SAVE_MAX_FRAGMENTS) return;
    s_save.registry[s_save.fragment_count++] = fragment;
}

int32_t game_save_fragment_count(void) { return s_save.fragment_count; }

const game_save_fragment_t* game_save_fragment_at(int32_t index) {
    if (index < 0 || index >= s_save.fragment_count) return nullptr;
    return s_save.registry[index];
}

const game_save_fragment_t* game_save_find_fragment(const char* name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < s_save.fragment_count; i++) {
        const char* n = s_save.registry[i]->name;
        if (n && strcmp(n, name) == 0) return s_save.registry[i];
    }
    return nullptr;
}

void game_save_set_clocks(game_save_clock_fn monotonic, game_save_clock_fn wall) {
    s_save.monotonic_clock = monotonic;
    s_save.wall_clock = wall;
}

static int64_t save_now_ms(void) { return s_save.monotonic_clock ? s_save.monotonic_clock() : 0; }

void game_save_mark_dirty(void) {
    if (s_save.dirty) return;
    s_save.dirty = true;
    s_save.dirty_since = save_now_ms();
}

bool game_save_is_dirty(void) { return s_save.dirty; }
int64_t game_save_dirty_since(void) { return s_save.dirty_since; }
int64_t game_save_playtime_ms(void) { return s_save.playtime_ms; }
