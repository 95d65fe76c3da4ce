// No prop, box, bag or window of a play picture may be burnt out to white: views of the three floors
// where the review saw it happen (the closet and its boxes, the open plans, the bag at the start of
// each floor, the lounge window beside the sofa). Each placed prop near the camera is found by
// drawing the frozen frame with and without it: the pixels that change inside its projected box
// are its own. A window's pixels are those inside its projected opening. The pictures are written
// under artifacts/.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "game/render/scene_inputs.h"
#include "game/scene/scene.h"
#include "tests/game/app/gpu_views.h"

namespace {

// A pixel is burnt out when its brightest channel is at the top and it is near white overall (a box
// washed to (255, 236, 146) counts; a saturated red or blue does not). An object may have at most
// this share of such pixels.
constexpr int k_top = 250;
constexpr float k_min_luma = 200.0f;
constexpr double k_max_clipped_share = 0.01;
// Fewer own pixels than this and the object is not really in the picture.
constexpr int k_min_pixels = 150;

struct view_t {
    const char* name;
    int32_t floor;
    bool at_start;  // the floor's own start, where the bag stands
    float x, z, yaw;
};

// Headings: yaw 0 faces -z (south), pi/2 faces +x (east), pi faces +z (north, the street side).
const view_t k_views[] = {
    {"f1_start", 0, true, 0, 0, 0},
    {"f1_closet", 0, false, 2.5f, -14.0f, -1.5707963f},
    {"f1_open_plan", 0, false, 12.0f, -3.0f, 2.4f},
    {"f1_lounge_window", 0, false, 3.2f, -4.2f, -1.9f},
    {"f2_start", 1, true, 0, 0, 0},
    {"f2_open_plan_east", 1, false, 24.0f, -6.0f, 1.5707963f},
    {"f3_start", 2, true, 0, 0, 0},
};

struct screen_t {
    float x, y;
    bool in_front;
};

screen_t project(float x, float y, float z, int w, int h) {
    const float* m = scene_view_projection();
    const float cx = m[0] * x + m[4] * y + m[8] * z + m[12];
    const float cy = m[1] * x + m[5] * y + m[9] * z + m[13];
    const float cw = m[3] * x + m[7] * y + m[11] * z + m[15];
    if (cw < 0.05f) return {0, 0, false};
    return {(cx / cw * 0.5f + 0.5f) * (float)w, (1.0f - (cy / cw * 0.5f + 0.5f)) * (float)h, true};
}

struct rect_t {
    int x0, y0, x1, y1;
};

// The screen box of a world box given by its centre, half extents and yaw; false when behind the eye or off screen.
bool screen_box(float cx, float cy, float cz, float hx, float hy, float hz, float yaw, int w, int h, rect_t* out) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    const float c = std::cos(yaw), s = std::sin(yaw);
    for (int k = 0; k < 8; ++k) {
        const float ax = (k & 1) ? hx : -hx, ay = (k & 2) ? hy : -hy, az = (k & 4) ? hz : -hz;
        const screen_t p = project(cx + c * ax + s * az, cy + ay, cz - s * ax + c * az, w, h);
        if (!p.in_front) return false;
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    *out = {std::max(0, (int)x0 - 2), std::max(0, (int)y0 - 2), std::min(w, (int)x1 + 3), std::min(h, (int)y1 + 3)};
    return out->x1 > out->x0 && out->y1 > out->y0;
}

bool clipped(const uint8_t* p) {
    return std::max(p[0], std::max(p[1], p[2])) >= k_top && 0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2] >= k_min_luma;
}

// Through a window a bright sky-blue is fine; white is not.
constexpr int k_white = 240;
bool white(const uint8_t* p) { return p[0] >= k_white && p[1] >= k_white && p[2] >= k_white; }

struct share_t {
    int pixels = 0, clipped = 0;
    double share() const { return pixels ? (double)clipped / pixels : 0.0; }
};

int most_change(const uint8_t* a, const uint8_t* b) {
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs((int)a[c] - (int)b[c]));
    return most;
}

// The object's own pixels: inside its screen box, changed by more than a little when it is hidden,
// and the same when it is drawn again (the characters' chains may move between frames).
share_t own_pixels(const gl_image_t& with, const gl_image_t& without, const gl_image_t& again, const rect_t& r) {
    share_t s;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const uint8_t* a = with.at(x, y);
            if (most_change(a, without.at(x, y)) <= 10 || most_change(a, again.at(x, y)) > 4) continue;
            s.pixels++;
            s.clipped += clipped(a);
        }
    return s;
}

// Whether point p lies inside the convex quad q (four corners in order).
bool in_quad(const screen_t q[4], float px, float py) {
    int sign = 0;
    for (int k = 0; k < 4; ++k) {
        const screen_t &a = q[k], &b = q[(k + 1) % 4];
        const float cross = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        const int sg = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        if (sg == 0) continue;
        if (sign == 0) sign = sg;
        else if (sg != sign) return false;
    }
    return true;
}

void enter(const view_t& v) {
    gpu_views::enter_floor(v.floor);
    if (!v.at_start) gpu_views::settle_at(v.x, v.z, v.yaw);
}

struct finding_t {
    std::string what;
    share_t s;
};

TEST(PropExposureGL, NoPropBagOrWindowBurnsOutToWhite) {
    std::string error;
    ASSERT_TRUE(gpu_views::reach(0, &error)) << error;  // the game running, the film skipped
    int measured = 0;
    for (const view_t& v : k_views) {
        SCOPED_TRACE(v.name);
        enter(v);
        ASSERT_TRUE(g_game.phase == GAME_PHASE_RUN || g_game.phase == GAME_PHASE_INTRO);
        heist_run_t* run = &g_game.run;
        // No interaction target: its gold outline is a cue, not a burnt-out surface.
        run->interaction_kind = 0;
        gl_image_t with;
        gpu_views::draw_frozen();
        gpu_views::draw_frozen(&with);
        gl_save_png(with, std::string("exposure_") + v.name + ".png");
        const int w = with.w, h = with.h;
        const phys_vec3_t me = player_position(run);
        std::vector<finding_t> found;

        // Placed props near the heroine, one at a time.
        for (int32_t k = 0; k < run->prop_count; ++k) {
            heist_prop_slot_t* slot = &run->props[k];
            if (slot->state >= 2 || slot->prop >= LEVEL_PROP_COUNT || !phys_body_is_valid(slot->body)) continue;
            const prop_def_t* pd = level_prop_def(slot->prop);
            const phys_vec3_t p = phys_body_position(slot->body);
            if (std::hypot(p.x - me.x, p.z - me.z) > 9.0f || pd->emissive > 0) continue;  // lamps may glow
            const phys_quat_t q = phys_body_rotation(slot->body);
            rect_t r;
            if (!screen_box(p.x, p.y, p.z, pd->size_x * 0.5f, pd->size_y * 0.5f, pd->size_z * 0.5f,
                            2.0f * std::atan2(q.y, q.w), w, h, &r))
                continue;
            const uint8_t state = slot->state;
            slot->state = 2;
            gl_image_t without, again;
            gpu_views::draw_frozen(&without);
            slot->state = state;
            gpu_views::draw_frozen(&again);
            const share_t s = own_pixels(with, without, again, r);
            if (s.pixels >= k_min_pixels) found.push_back({std::string("prop ") + pd->name + " #" + std::to_string(k), s});
        }

        // The bag.
        {
            const level_def_t* lv = run->level;
            const prop_def_t* bag = level_prop_def((uint16_t)scene_bag_prop());
            rect_t r;
            if (screen_box(lv->bag_x, bag->size_y * 0.5f, lv->bag_z, bag->size_x * 0.5f, bag->size_y * 0.5f,
                           bag->size_z * 0.5f, lv->bag_yaw, w, h, &r)) {
                const int32_t prop = g_scene_bag_prop;
                g_scene_bag_prop = -1;
                gl_image_t without, again;
                gpu_views::draw_frozen(&without);
                g_scene_bag_prop = prop;
                gpu_views::draw_frozen(&again);
                const share_t s = own_pixels(with, without, again, r);
                if (s.pixels >= k_min_pixels) found.push_back({"bag", s});
            }
        }

        // Windows in the outer walls near the heroine.
        const level_def_t* lv = run->level;
        for (int32_t f = 0; f < lv->fixture_count; ++f) {
            const level_fixture_t* fx = &lv->fixtures[f];
            if (fx->type != 5) continue;
            const float mx = (fx->x0 + fx->x1) * 0.5f, mz = (fx->z0 + fx->z1) * 0.5f;
            if (std::hypot(mx - me.x, mz - me.z) > 7.0f) continue;
            // The glazing only: 10 cm in from the opening's edges, past the painted frame.
            const float bottom = (fx->sill_height > 0 ? fx->sill_height : 0.9f) + 0.1f;
            const float top = (fx->height > 0 ? fx->height : 2.3f) - 0.1f;
            const float len = std::hypot(fx->x1 - fx->x0, fx->z1 - fx->z0), in = len > 0.3f ? 0.1f / len : 0.0f;
            const float ax = fx->x0 + (fx->x1 - fx->x0) * in, az = fx->z0 + (fx->z1 - fx->z0) * in;
            const float bx = fx->x1 - (fx->x1 - fx->x0) * in, bz = fx->z1 - (fx->z1 - fx->z0) * in;
            const screen_t q[4] = {project(ax, bottom, az, w, h), project(bx, bottom, bz, w, h), project(bx, top, bz, w, h),
                                   project(ax, top, az, w, h)};
            // Whole windows only: one cut by the picture's edge is mostly what stands in front of it.
            bool whole = true;
            for (const screen_t& c : q) whole = whole && c.in_front && c.x >= 0 && c.x < w && c.y >= 0 && c.y < h;
            if (!whole) continue;
            share_t s;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!in_quad(q, (float)x + 0.5f, (float)y + 0.5f)) continue;
                    s.pixels++;
                    s.clipped += white(with.at(x, y));
                }
            if (s.pixels >= k_min_pixels) found.push_back({std::string("window ") + fx->name, s});
        }

        for (const finding_t& f : found) {
            std::printf("%s: %s, %d pixels, %.2f%% clipped\n", v.name, f.what.c_str(), f.s.pixels, 100.0 * f.s.share());
            EXPECT_LE(f.s.share(), k_max_clipped_share) << f.what << " (" << f.s.pixels << " pixels)";
        }
        measured += (int)found.size();
    }
    EXPECT_GT(measured, 20);
    gpu_views::stop();
}

}  // namespace
