// The street below the windows: two kinds of neighbouring blocks, planter trees and benches,
// placed every frame from the floor's footprint and a street anchor on the +z side.
#include <cstring>

#include "game/render/render.h"
#include "game/scene/scene.h"

namespace {

// Dresses the surroundings of a floor with scenery whose positions follow from the floor's
// bounding rectangle and one anchor x on its +z side. scene_street_layout derives that footprint,
// writes the props into the caller's array and reports how far below the floor the street lies.
// scene_draw_street asks for this layout on each call and submits a mesh per entry, with a painted
// ground shadow for blocks. Nothing is kept between calls, but the draw relies on the position of
// entries in the list as well as on their kind.
struct street_footprint_t {
    float minx, minz, maxx, maxz, midx, midz, w, anchor;
};

bool named(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// Works in two passes because the rooms on the +z edge can be picked out only once the largest z
// is known. A floor without rectangles yields all zeros.
street_footprint_t footprint(const level_def_t* level) {
    street_footprint_t f = {};
    if (level->rect_count <= 0) return f;
    f.minx = level->rects[0].x0, f.minz = level->rects[0].z0;
    f.maxx = level->rects[0].x1, f.maxz = level->rects[0].z1;
    for (int32_t i = 0; i < level->rect_count; ++i) {
        const level_room_rect_t& r = level->rects[i];
        if (r.x0 < f.minx) f.minx = r.x0;
        if (r.z0 < f.minz) f.minz = r.z0;
        if (r.x1 > f.maxx) f.maxx = r.x1;
        if (r.z1 > f.maxz) f.maxz = r.z1;
    }
    f.w = f.maxx - f.minx;
    f.midx = 0.5f * (f.minx + f.maxx), f.midz = 0.5f * (f.minz + f.maxz);
    // Fallback when no suitable room touches the +z edge: with minx 0 and a width of 40 the anchor
    // is 10.8.
    f.anchor = f.minx + 0.27f * f.w;
    float best = f.maxx;
    for (int32_t i = 0; i < level->rect_count; ++i) {
        const level_room_rect_t& r = level->rects[i];
        // Keeps rectangles whose far edge lies within 0.01 of the outer one, and skips room
        // indices beyond the table before they are used.
        if (r.z1 < f.maxz - 0.01f || r.z1 > f.maxz + 0.01f || r.room >= level->room_count) continue;
        const level_room_t& room = level->rooms[r.room];
        if (room.kind != 1) continue;
        float c = 0.5f * (r.x0 + r.x1);
        // The first match in rectangle order settles the anchor and ends the search, even if
        // another room lies further left.
        if (named(room.id, "coffee") || named(room.id, "bar")) {
            f.anchor = c;
            break;
        }
        // Otherwise the leftmost room wins: spans 12..20 and then 4..10 move the anchor from 16 to
        // 7.
        if (r.x0 < best) f.anchor = c, best = r.x0;
    }
    return f;
}

// Added to the base depth of 1.24, this puts the street at -4.49 for floor2 and -7.74 for floor3.
float street_drop(const level_def_t* level) {
    if (named(level->name, "floor2")) return 3.25f;
    if (named(level->name, "floor3")) return 6.5f;
    return 0.0f;
}

void draw_mesh(uint16_t mesh, const scene_street_prop_t& p, float height, uint8_t no_shadow) {
    if (!mesh) return;
    float m[16];
    scene_yaw_transform(m, p.x, height, p.z, p.yaw, p.scale);
    render_draw_params_t params = {};
    params.no_shadow = no_shadow;
    params.floor_height = height;
    render_submit_static(mesh, m, &params);
}

void draw_block_shadow(const scene_street_prop_t& p, float height, float size) {
    render_fx_t fx = {};
    // Lifted slightly above the street so the shadow does not flicker against a surface at the
    // same height.
    fx.position[0] = p.x, fx.position[1] = height + 0.012f, fx.position[2] = p.z;
    fx.width = fx.height = size;
    fx.rotation = -p.yaw;
    fx.colour = 90u << 24;
    fx.mode = RENDER_FX_CONTACT_SHADOW;
    fx.param_b = 0.85f;
    render_submit_fx(&fx);
}

}  // namespace

// The caller's array must have room for all 18 entries: 14 fixed, two more on floor3 and two
// benches when their prop exists. The height pointer may be null.
uint32_t scene_street_layout(const level_def_t* level, scene_street_prop_t out[18], float* street_height) {
    street_footprint_t f = footprint(level);
    bool first = named(level->name, "floor1");
    float e1 = first ? 5.5f : -5.0f, e2 = first ? 49.0f : 31.0f, e3 = first ? 1.0f : 1.2f, e4 = first ? 10.5f : 7.0f;
    float a = f.anchor;
    // Each row is kind, x, z, yaw, scale. With anchor 10.8 and maxz 20 the first block stands at x
    // 3.8, z 44.
    const scene_street_prop_t layout[14] = {
        {0, a - 7, f.maxz + 24, 3.3f, 1.0f},
        {1, a + 8, f.maxz + 28, 2.95f, 1.1f},
        {1, a + 1, f.maxz + 49, 3.14f, 0.85f},
        {1, f.minx + 0.72f * f.w, f.maxz + 44, 3.1f, 1.1f},
        {0, f.minx - 27, f.midz - 8, 1.3f, 1.0f},
        {1, f.minx - 34, f.midz + 8, 1.8f, 1.1f},
        {0, f.maxx + 28, f.midz - 5, -1.35f, 1.1f},
        {1, f.midx + e1, f.minz - e2, 0.2f, e3},
        {2, a + 3, f.maxz + 8, 0.2f, 1.65f},
        {2, a - 4, f.maxz + 14, 0.9f, 1.55f},
        {2, f.minx - 6, f.midz + 1, 0.4f, 1.65f},
        {2, f.minx - 9, f.midz - 7, 1.1f, 1.55f},
        {2, f.maxx + 7, f.midz + 3, 0.6f, 1.65f},
        {2, f.midx - e4, f.minz - 7, 0.7f, 1.65f},
    };
    uint32_t n = 14;
    std::memcpy(out, layout, sizeof(layout));
    // These must directly follow the 14 fixed rows, because the draw recognises the extra block by
    // its index.
    if (named(level->name, "floor3")) {
        out[n++] = {1, f.midx - 5, f.maxz + 42, 3.14f, 0.9f};
        out[n++] = {2, f.midx - 1.5f, f.maxz + 17, 0.9f, 1.55f};
    }
    int32_t bench = level_prop_find("bench_lobby");
    if (bench >= 0 && bench <= 1023) {
        out[n++] = {3, a - 1, f.maxz + 12, 3.14f, 1.25f};
        out[n++] = {3, f.minx - 12, f.midz + 3, 1.57f, 1.25f};
    }
    if (street_height) *street_height = -1.24f - street_drop(level);
    return n;
}

void scene_draw_street(const level_def_t* level) {
    scene_street_prop_t props[18];
    float height = 0;
    uint32_t n = scene_street_layout(level, props, &height);
    // Looked up again because the layout stores only the kind of a prop, not its mesh.
    int32_t bench = level_prop_find("bench_lobby");
    for (uint32_t i = 0; i < n; ++i) {
        const scene_street_prop_t& p = props[i];
        if (p.kind == 3) {
            draw_mesh(scene_prop_mesh(bench), p, height, 0);
            continue;
        }
        bool block = p.kind != 2;
        // For blocks the flag becomes no_shadow, and the painted shadow below takes over; trees
        // and benches pass 0.
        draw_mesh(scene_street_mesh(p.kind), p, height, block);
        // The extra block of the top floor casts a slightly smaller shadow than the formula gives.
        if (block) draw_block_shadow(p, height, i >= 14 ? 6.2f : (p.kind == 0 ? 8.9f : 6.0f) * p.scale + 0.8f);
    }
}
