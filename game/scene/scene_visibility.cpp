// Which rooms the camera can see: a flood from the camera's room and the heroine's room through
// every doorway, pane and open door or gate whose opening is inside the view frustum.
#include <cstring>

#include "game/render/shadow.h"
#include "game/scene/scene.h"

// Marks in g_scene_room_visible the rooms that can be seen this frame. scene_update_visibility
// locates the camera's rectangle, collects the open portals that pass the frustum test, and
// spreads outwards from the camera's and the heroine's rooms through them. The rectangle found is
// kept as the hint for the next lookup, so it has to be reset when the floor changes.
int32_t g_scene_camera_rect = -1;

namespace {

struct scene_visibility_t {
    uint8_t portal_a[SCENE_MAX_FIXTURES];  // rooms of the open portals, in fixture order
    uint8_t portal_b[SCENE_MAX_FIXTURES];
    uint8_t queue[SCENE_MAX_ROOMS];
};

scene_visibility_t s_vis;

// Windows and fixtures without a second room never connect rooms. State 1 blocks a door, and also
// a gate unless it is flagged see-through.
bool portal_open(const level_def_t* level, const level_fixture_t& f, uint8_t state) {
    if (f.room_b == LEVEL_NONE8 || f.type == LEVEL_FIXTURE_WINDOW) return false;
    if (f.type == LEVEL_FIXTURE_DOOR && state == 1) return false;
    if (f.type == LEVEL_FIXTURE_GATE && state == 1 && !(f.flags & LEVEL_FIXTURE_SEE_THROUGH)) return false;
    // Gives the flat opening some volume before the frustum test: a 0.2 thick wall adds 0.22 on
    // every side.
    float m = level->wall_thickness * 0.5f + 0.12f;
    float lo[3] = {(f.x0 < f.x1 ? f.x0 : f.x1) - m, -m, (f.z0 < f.z1 ? f.z0 : f.z1) - m};
    float hi[3] = {(f.x0 > f.x1 ? f.x0 : f.x1) + m, f.height + m, (f.z0 > f.z1 ? f.z0 : f.z1) + m};
    return render_aabb_visible(lo, hi);
}

}  // namespace

void scene_visibility_reset(void) { g_scene_camera_rect = -1; }

void scene_update_visibility(const level_def_t* level, const uint8_t* fixture_state, float eye_x, float eye_z,
                             int32_t heroine_room) {
    std::memset(g_scene_room_visible, 0, sizeof g_scene_room_visible);
    int32_t rooms = level->room_count < (int32_t)SCENE_MAX_ROOMS ? level->room_count : (int32_t)SCENE_MAX_ROOMS;
    g_scene_camera_rect = level_room_at(level, eye_x, eye_z, g_scene_camera_rect);
    // An eye outside all rectangles offers no room to start from, so every room is shown rather
    // than none.
    if (g_scene_camera_rect < 0) {
        std::memset(g_scene_room_visible, 1, (size_t)rooms);
        return;
    }
    int32_t fixtures = level->fixture_count < (int32_t)SCENE_MAX_FIXTURES ? level->fixture_count
                                                                          : (int32_t)SCENE_MAX_FIXTURES;
    uint32_t portals = 0;
    for (int32_t i = 0; i < fixtures; ++i) {
        const level_fixture_t& f = level->fixtures[i];
        // Without a state array each fixture counts as state 0, which blocks nothing. Testing here
        // means one frustum test per fixture, however many rooms the flood visits.
        if (!portal_open(level, f, fixture_state ? fixture_state[i] : 0)) continue;
        s_vis.portal_a[portals] = f.room_a;
        s_vis.portal_b[portals++] = f.room_b;
    }
    uint32_t count = 0;
    int32_t seeds[2] = {level->rects[g_scene_camera_rect].room, heroine_room};
    for (int32_t seed : seeds) {
        // Also drops the second seed when camera and heroine share a room.
        if (seed < 0 || seed >= rooms || g_scene_room_visible[seed]) continue;
        g_scene_room_visible[seed] = 1;
        s_vis.queue[count++] = (uint8_t)seed;
    }
    // Rooms are marked before they are queued, so none enters twice and the queue holds at most
    // one entry per room. The search ends early once all rooms are found.
    for (uint32_t q = 0; q < count && count < (uint32_t)rooms; ++q) {
        uint8_t room = s_vis.queue[q];
        for (uint32_t i = 0; i < portals; ++i) {
            uint8_t a = s_vis.portal_a[i], b = s_vis.portal_b[i];
            uint8_t other = a == room ? b : b == room ? a : LEVEL_NONE8;
            if (other >= rooms || g_scene_room_visible[other]) continue;
            g_scene_room_visible[other] = 1;
            s_vis.queue[count++] = other;
        }
    }
}
