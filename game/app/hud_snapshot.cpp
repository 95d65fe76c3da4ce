// The HUD snapshot: copies of the run's HUD block, the anchors of the exit and the bag, the NPC
// markers with their spotted timers, and the pop-ups fed from this frame's world events.
#include "game/app/flow_records.h"

#include <cmath>
#include <cstring>

#include "game/app/game_context.h"
#include "game/scene/scene.h"
#include "game/ui/hud.h"
#include "game/heist/upgrades.h"

// HUD state that outlives a frame but belongs to one run; a change of the run's seed clears it.
static struct {
    uint8_t seen;
    int32_t seed;
    // Seconds each marker index has been spotted without a break. This relies on an index meaning
    // the same NPC from frame to frame.
    float spotted[HEIST_MAX_NPCS];
    int32_t gate_state;
    float gate_timer;
} s_hud;

// Clearing seen makes the next snapshot start afresh, pop-ups included, even if the seed is
// unchanged.
void hud_snapshot_reset(void) { s_hud = {}; }

// Renumbers the run's prompt codes for the HUD: 2 becomes 4, 3 becomes 2 and 4 becomes 5, for
// example. Codes from 9 up give 0, no prompt.
int32_t hud_prompt_kind(uint8_t code) {
    static const int32_t k_kinds[9] = {0, 1, 4, 2, 5, 6, 7, 8, 9};
    return code < 9 ? k_kinds[code] : 0;
}

static void hud_feed_events(const heist_run_t* run) {
    for (int32_t i = 0; i < run->event_count && i < HEIST_MAX_EVENTS; i++) {
        const heist_event_t* e = &run->events[i];
        switch (e->kind) {
            case HEIST_EV_CARD_DELIVERED:
            case HEIST_EV_PRIZE_DELIVERED: {
                float at[3] = {e->pos[0], e->pos[1] + 0.6f, e->pos[2]};
                hud_popup_pickup((int32_t)e->value, at);
                break;
            }
            case HEIST_EV_GATE_UNLOCKED:
                // The threshold lies between whole numbers, so 2 gives state 1 and 3 gives state
                // 2.
                s_hud.gate_state = e->value >= 2.5f ? 2 : 1;
                s_hud.gate_timer = 1.0f;
                break;
            case HEIST_EV_EMPTY_CONTAINER:
                hud_popup_reward(e->arg, e->pos);
                break;
            default:
                break;
        }
    }
}

// A finished run outranks the bag, and the bag outranks the heart warning. The last case computes
// the style as a number: heart_low 1 gives style 2, so the style values must keep that spacing.
static int32_t hud_exit_style(const heist_hud_t* h, uint8_t bag_full) {
    if (h->run_over) {
        if (h->end_reason == HEIST_END_HEART) return HUD_EXIT_HEART_OUT;
        if (h->end_reason == HEIST_END_HEALTH) return HUD_EXIT_CAUGHT;
        return HUD_EXIT_PLAIN;
    }
    return bag_full ? HUD_EXIT_BAG_FULL : 2 * h->heart_low;
}

static void hud_markers(const heist_hud_t* h, float dt, hud_snapshot_t* out) {
    int32_t count = h->npc_markers.count < HEIST_MAX_NPCS ? h->npc_markers.count : HEIST_MAX_NPCS;
    for (int32_t i = 0; i < count; i++) {
        // The timer is updated before the skip below, so it stays right even for a marker that no
        // longer fits in the output.
        const npc_hud_marker_t* m = &h->npc_markers.markers[i];
        if (m->marker == 1)
            s_hud.spotted[i] += dt;
        else
            s_hud.spotted[i] = 0.0f;
        if (m->marker == 0 || out->marker_count >= HUD_MAX_MARKERS) continue;
        hud_marker_t* w = &out->markers[out->marker_count++];
        w->position[0] = m->x;
        w->position[1] = m->y;
        w->position[2] = m->z;
        if (m->marker == 1) {
            w->kind = HUD_MARKER_SPOTTED;
            w->spotted_time = s_hud.spotted[i];
        } else if (m->marker == 2) {
            w->kind = HUD_MARKER_DOWN;
            w->down_time = m->down_time;
            // Full after 20 seconds: 5 seconds down gives 0.25.
            w->down_fraction = fminf(fmaxf(m->down_time / 20.0f, 0.0f), 1.0f);
        } else {
            w->kind = HUD_MARKER_HIDDEN;
        }
    }
}

void flow_hud_snapshot(game_context_t* ctx, float dt, hud_snapshot_t* out) {
    heist_run_t* run = &ctx->run;
    // The reset has to come before the events are fed, or the first pop-ups of a new run would be
    // wiped. Each restart has its own seed, so replaying a floor counts as a new run.
    if (!s_hud.seen || s_hud.seed != run->seed) {
        s_hud = {};
        s_hud.seen = 1;
        s_hud.seed = run->seed;
        hud_popups_reset();
    }
    hud_feed_events(run);

    const heist_hud_t* h = &run->hud;
    memset(out, 0, sizeof(*out));
    out->view_projection = scene_view_projection();
    out->heart = h->heart_left;
    out->heart_max = h->heart_max;
    out->heart_start_max = h->heart_capacity;
    out->heart_state = h->heart_low;
    out->refilling = h->heart_left < h->heart_max && h->at_home;
    // Health goes out in half units: 2.5 becomes 5.
    out->health_halves = (int32_t)lroundf(h->health * 2.0f);
    out->health_max = (int32_t)lroundf(h->health_max);
    out->score = h->score_preview;
    // Limits the slots to what the HUD can hold, and a negative capacity to 0.
    int32_t capacity = h->bag_capacity < HUD_BAG_SLOTS ? h->bag_capacity : HUD_BAG_SLOTS;
    out->bag_slots = capacity > 0 ? capacity : 0;
    for (int32_t i = 0; i < h->bag_count && i < HUD_BAG_SLOTS; i++)
        out->bag_categories[i] = (uint8_t)props_gpu_category(h->bag_cards[i]);
    // Follows the message timer, not the bag's contents, so it drops when the message runs out.
    out->bag_full = h->bag_full_message_time > 0.0f;
    out->prompt_kind = h->run_over ? 0 : hud_prompt_kind(h->prompt);
    memcpy(out->prompt_position, h->prompt_position, sizeof out->prompt_position);
    out->exit_progress = h->exit_progress;
    hud_markers(h, dt, out);

    const level_def_t* level = run->level;
    out->exit_anchor.visible = 1;
    out->exit_anchor.style = hud_exit_style(h, out->bag_full);
    out->bag_anchor.visible = 1;
    // Without a level, or with a start fixture out of range, the anchor stays visible at x and z
    // 0.
    if (level) {
        if (level->start_fixture < level->fixture_count) {
            const level_fixture_t* door = &level->fixtures[level->start_fixture];
            out->exit_anchor.position[0] = (door->x0 + door->x1) / 2;
            out->exit_anchor.position[2] = (door->z0 + door->z1) / 2;
        }
        out->bag_anchor.position[0] = level->bag_x;
        out->bag_anchor.position[2] = level->bag_z;
    }
    out->exit_anchor.position[1] = 1.0f;
    out->bag_anchor.position[1] = 0.95f;

    // Runs after the events, so a gate unlocked this frame shows for one second less this frame's
    // dt.
    s_hud.gate_timer -= dt;
    out->gate_popup = s_hud.gate_timer > 0.0f ? s_hud.gate_state : 0;
}
