/*
 * Appends world events to the run's fixed-size log and works out which surface a contact struck.
 * heist_push_event hands the run's array and counter to heist_event_append, which does the bounds
 * check. The impact lookup adds no event itself; it returns the material and kind for the caller
 * to use.
 */
#include "game/heist/events.h"

#include "engine/core/trap.h"
#include "game/heist/run.h"

bool heist_event_append(heist_event_t* events, int32_t* count, uint8_t kind, uint8_t sub, int16_t arg,
                        const float pos[3], float value) {
    OV_CHECK(events && count && pos, "heist_event_append: null events, count or pos");
    // A full log refuses the event and leaves the count unchanged, so the earliest events are the
    // ones kept.
    if (*count < 0 || *count >= HEIST_MAX_EVENTS) return false;
    heist_event_t* e = &events[(*count)++];
    e->kind = kind;
    e->sub = sub;
    e->arg = arg;
    e->pos[0] = pos[0];
    e->pos[1] = pos[1];
    e->pos[2] = pos[2];
    e->value = value;
    return true;
}

bool heist_push_event(heist_run_t* run, uint8_t kind, uint8_t sub, int16_t arg, const float pos[3], float value) {
    OV_CHECK(run, "heist_push_event: run is null");
    return heist_event_append(run->events, &run->event_count, kind, sub, arg, pos, value);
}

void heist_events_clear(heist_run_t* run) {
    OV_CHECK(run, "heist_events_clear: run is null");
    run->event_count = 0;
    run->ai_event_cursor = 0;
}

static uint8_t heist_surface_material(const heist_run_t* run, uint32_t kind, uint32_t index) {
    switch (kind) {
    case HEIST_BODY_PROP:
        // The index comes from packed user data, so it is checked before each table is read.
        if (index < (uint32_t)run->prop_count && run->props[index].prop < LEVEL_PROP_COUNT)
            return level_prop_def(run->props[index].prop)->material;
        return 0;
    case HEIST_BODY_CARD:
        return HEIST_SUB_CARD;
    case HEIST_BODY_ITEM:
        return index < HEIST_MAX_ITEMS ? run->items[index].material : 0;
    case HEIST_BODY_NPC:
    case HEIST_BODY_PLAYER:
        return HEIST_SUB_BODY;
    case HEIST_BODY_PANEL: {
        const level_def_t* lv = run->level;
        if (lv && index < (uint32_t)lv->fixture_count) {
            uint8_t type = lv->fixtures[index].type;
            if (type == LEVEL_FIXTURE_DOOR || type == LEVEL_FIXTURE_START_DOOR) return HEIST_SUB_DOOR;
        }
        // Every panel that is not a door sounds like glass, including one whose fixture cannot be
        // looked up.
        return HEIST_SUB_GLASS;
    }
    default:
        return 0;
    }
}

uint8_t heist_impact_material(const heist_run_t* run, uint64_t user_a, uint64_t user_b, uint8_t* out_kind) {
    OV_CHECK(run && out_kind, "heist_impact_material: null run or out_kind");
    // User data 0x80005 unpacks to kind 8 and index 5.
    uint32_t kind_a = (uint32_t)(user_a >> 16) & 0xFF;
    // When neither side is static geometry, the second shape supplies the material.
    bool first = kind_a == HEIST_BODY_STATIC || kind_a == 2 || kind_a == HEIST_BODY_PANEL;
    uint64_t u = first ? user_a : user_b;
    uint32_t kind = (uint32_t)(u >> 16) & 0xFF;
    *out_kind = (uint8_t)kind;
    return heist_surface_material(run, kind, (uint32_t)(u & 0xFFFF));
}
