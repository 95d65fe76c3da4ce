// Lookups over the compiled-in floors, catalogue and clip table.
#include "game/heist/level.h"

#include <cstdio>
#include <cstring>

#include "engine/core/trap.h"

// Cache for level_prop_glow_variant: glow holds a catalogue row or -1, and means nothing until
// glow_built is set.
static struct {
    uint8_t glow_built;
    int16_t glow[LEVEL_PROP_COUNT];
} g_level;

const level_def_t* level_def(int32_t floor) {
    if (floor < 0 || floor >= LEVEL_FLOOR_COUNT) floor = 0;
    return &k_level_defs[floor];
}

// An int16 prop id of -1 arrives here as 65535 and traps, so test for "none" before calling.
const prop_def_t* level_prop_def(uint16_t prop) {
    // Ids come from saved and authored data; a bad one is a content fault.
    OV_CHECK(prop < LEVEL_PROP_COUNT, "level_prop_def: prop id %u out of range (0..%d)", (unsigned)prop,
             LEVEL_PROP_COUNT - 1);
    return &k_prop_defs[prop];
}

int32_t level_prop_find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < LEVEL_PROP_COUNT; i++)
        if (strcmp(k_prop_defs[i].name, name) == 0) return i;
    return -1;
}

int32_t level_prop_glow_variant(int32_t prop) {
    if (prop < 0 || prop >= LEVEL_PROP_COUNT) return -1;
    // The first call resolves every row by name, a search of the catalogue per row; later calls
    // are a single array read.
    if (!g_level.glow_built) {
        char buf[96];
        for (int32_t i = 0; i < LEVEL_PROP_COUNT; i++) {
            snprintf(buf, sizeof buf, "%s_glow", k_prop_defs[i].name);
            g_level.glow[i] = (int16_t)level_prop_find(buf);
        }
        g_level.glow_built = 1;
    }
    return g_level.glow[prop];
}

// Borders are inclusive, so a point on a shared edge lies in both rectangles. A positive m widens
// every side.
bool level_rect_contains(const level_room_rect_t* r, float x, float z, float m) {
    return x >= r->x0 - m && x <= r->x1 + m && z >= r->z0 - m && z <= r->z1 + m;
}

int32_t level_room_at(const level_def_t* level, float x, float z, int32_t hint) {
    if (!level || !level->rects) return -1;
    // The hint is tried first and with a margin, so a point hovering on a border does not flip
    // between rooms. With x1 = 4, a point at x 4.03 stays in the hinted rectangle, but the scan
    // below would not match it there.
    if (hint >= 0 && hint < level->rect_count && level_rect_contains(&level->rects[hint], x, z, 0.05f)) return hint;
    for (int32_t i = 0; i < level->rect_count; i++)
        if (level_rect_contains(&level->rects[i], x, z, 0)) return i;
    return -1;
}

// The hint is a rectangle index while the result is a room index, so do not feed the result back
// as the next hint.
int32_t level_zone_at(const level_def_t* level, float x, float z, int32_t hint) {
    int32_t r = level_room_at(level, x, z, hint);
    return r < 0 ? -1 : level->rects[r].room;
}

// Passes no hint, so the 5 cm margin never applies here. A null level also ends in -256.
int32_t level_in_home_zone(const level_def_t* level, float x, float z) {
    int32_t r = level_room_at(level, x, z, -1);
    if (r < 0) return -256;
    return level->rects[r].room == level->start_room ? 1 : 0;
}

uint8_t level_room_flag(const level_def_t* level, int32_t room) {
    // 1 is the ordinary room kind, so a bad index is never taken for the start room, which is 0.
    if (!level || room < 0 || room >= level->room_count) return 1;
    return level->rooms[room].kind;
}

// Distance from v to the range lo..hi, 0 when inside or on an end.
static float level_out_by(float v, float lo, float hi) {
    if (v < lo) return lo - v;
    if (v > hi) return v - hi;
    return 0;
}

level_room_rect_t level_room_nearest_rect(const level_def_t* level, int32_t room, float x, float z) {
    OV_CHECK(level, "level_room_nearest_rect: level is null");
    level_room_rect_t best;
    memset(&best, 0, sizeof best);
    // The fallback has equal inner and outer bounds and room set to LEVEL_NONE8, which lets a
    // caller tell it from a real rectangle. A room without rectangles gets it too.
    best.x0 = best.in_x0 = level->bounds_x0;
    best.z0 = best.in_z0 = level->bounds_z0;
    best.x1 = best.in_x1 = level->bounds_x1;
    best.z1 = best.in_z1 = level->bounds_z1;
    best.room = LEVEL_NONE8;
    if (room < 0 || room >= level->room_count) return best;
    const level_room_t* rm = &level->rooms[room];
    float best_d = 1e30f;
    for (int32_t i = 0; i < rm->rect_count; i++) {
        int32_t k = rm->first_rect + i;
        if (k >= level->rect_count) break;
        const level_room_rect_t* r = &level->rects[k];
        // Measured to the inner rectangle and left squared, as only the order matters. For inner
        // bounds 0 to 4 on both axes, the point (7, 8) gives 3 and 4, so d is 25; any point inside
        // gives 0.
        float dx = level_out_by(x, r->in_x0, r->in_x1), dz = level_out_by(z, r->in_z0, r->in_z1);
        float d = dx * dx + dz * dz;
        // Strictly less, so the first rectangle wins a tie.
        if (d < best_d) {
            best_d = d;
            best = *r;
        }
    }
    return best;
}

bool level_room_nearest_point(const level_def_t* level, int32_t room, float x, float z, level_floor_point_t* out) {
    OV_CHECK(level && out, "level_room_nearest_point: null level or out");
    if (room < 0 || room >= level->room_count) return false;
    const level_room_t* rm = &level->rooms[room];
    float best_d = 1e30f;
    // Stays -1 when the room has no floor points, which is how the failure return below is
    // reached.
    int32_t best = -1;
    for (int32_t i = 0; i < rm->floor_point_count; i++) {
        int32_t k = rm->first_floor_point + i;
        if (k >= level->floor_point_count) break;
        float dx = level->floor_points[k].x - x, dz = level->floor_points[k].z - z;
        float d = dx * dx + dz * dz;
        if (d < best_d) {
            best_d = d;
            best = k;
        }
    }
    if (best < 0) return false;
    *out = level->floor_points[best];
    return true;
}

// Returns a pointer into the level's own gate table, or null for a bad fixture or one without a
// gate.
const level_gate_t* level_fixture_gate(const level_def_t* level, int32_t fixture) {
    if (!level || fixture < 0 || fixture >= level->fixture_count) return nullptr;
    uint8_t g = level->fixtures[fixture].gate;
    if (g == LEVEL_NONE8 || g >= level->gate_count) return nullptr;
    return &level->gates[g];
}

const clip_param_t* level_clip_find(const char* group, const char* clip) {
    if (!group || !clip) return nullptr;
    for (int32_t i = 0; i < k_clip_param_count; i++)
        if (strcmp(k_clip_params[i].group, group) == 0 && strcmp(k_clip_params[i].clip, clip) == 0)
            return &k_clip_params[i];
    return nullptr;
}

// Null and empty text both return the starting value 2166136261.
uint32_t level_fnv1a(const char* text) {
    uint32_t h = 2166136261u;
    // Read as unsigned char so that bytes above 127 are not sign-extended into the upper bits of
    // the hash.
    for (const unsigned char* p = (const unsigned char*)text; p && *p; p++) {
        // The XOR must come before the multiply; swapped, the results would no longer match the
        // stored name_hash values.
        h ^= *p;
        h *= 16777619u;
    }
    return h;
}
