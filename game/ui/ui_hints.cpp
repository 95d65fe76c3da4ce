// One-shot hint pills and learned prompts share one saved bit mask. Each hint shows once, for four
// seconds of visible time, one group at a time, with a second's pause between them.
#include "game/ui/ui_runtime.h"

namespace {

struct ui_hints_t {
    uint32_t seen;
    float timer[4];
    int32_t active;
    float cooldown_end;
    uint8_t shake;
};

ui_hints_t s_hints = {0, {0, 0, 0, 0}, -1, 0.0f, 1};

int32_t hint_group(uint32_t b) {
    if (b == 1) return 0;
    if (b == 2 || b == 3) return 1;
    if (b >= 4 && b <= 7) return 2;
    if (b >= 8 && b <= 15) return 3;
    return -1;
}

}  // namespace

void ui_hints_reset(uint32_t seen_mask) {
    s_hints.seen = seen_mask;
    for (float& t : s_hints.timer) t = 0.0f;
    s_hints.cooldown_end = 0.0f;
    s_hints.active = -1;
}

uint32_t ui_hints_seen(void) { return s_hints.seen; }
bool ui_hint_seen(uint32_t bits) { return (s_hints.seen & bits) == bits; }
void ui_hint_mark_seen(uint32_t bits) { s_hints.seen |= bits; }

float ui_hint_alpha(uint32_t b) {
    if (s_hints.seen & b) return 0.0f;
    int32_t g = hint_group(b);
    if (g < 0) return 0.0f;
    if (s_hints.active >= 0 && s_hints.active != g) return 0.0f;
    if (s_hints.active < 0) {
        if (s_hints.cooldown_end > g_ui_frame.time) return 0.0f;
        s_hints.active = g;
    }
    float& t = s_hints.timer[g];
    t += g_ui_frame.dt;
    if (t >= 4.0f) {
        s_hints.seen |= b;
        s_hints.active = -1;
        s_hints.cooldown_end = g_ui_frame.time + 1.0f;
        return 0.0f;
    }
    if (t < 0.2f) return 0.4f + 3.0f * t;
    if (t > 3.5f) return 2.0f * (4.0f - t);
    return 1.0f;
}

void ui_set_screen_shake(uint8_t on) { s_hints.shake = on; }
uint8_t ui_screen_shake(void) { return s_hints.shake; }
