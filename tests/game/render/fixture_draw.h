#pragma once
// The renderer over the recording backend with a scene open, and the static draws it recorded
// read back in submission order.
#include <cstring>

#include "tests/game/render/scene_stand_in.h"

#include <cmath>
#include <vector>

#include "tests/game/render/render_fixture.h"

// One recorded static draw, read back in submission order.
struct piece_t {
    uint16_t mesh;
    bool casts;
    uint8_t flag;  // 255: queued as an opening
    uint32_t tint;
    uint8_t emission, outline;
    float axis[3][3];  // columns: along, up, across
    float t[3];
    float len(int c) const { return std::sqrt(axis[c][0] * axis[c][0] + axis[c][1] * axis[c][1] + axis[c][2] * axis[c][2]); }
};

// The renderer over the recording backend with a scene open and ground shadows off, so the fx
// list holds only what the draws queue.
class FixtureDraw : public RenderFixture {
   protected:
    void SetUp() override {
        RenderFixture::SetUp();
        std::memset(g_scene_room_visible, 0, sizeof g_scene_room_visible);
        std::memset(g_scene_gate_open, 0, sizeof g_scene_gate_open);
        for (levelgeo_fixture_depth_t& d : g_scene_fixture_depths) d = {0.212f, 0.02f};
        ov_gfx_begin_frame();
        render_camera_t cam = camera();
        render_scene_desc_t d = scene_desc();
        d.ground_shadows_on = 0;
        render_begin_scene(&cam, &d);
    }
    void TearDown() override {
        render_end_scene();
        ov_gfx_end_pass();
        RenderFixture::TearDown();
    }
    static std::vector<piece_t> pieces() {
        std::vector<piece_t> out;
        for (uint32_t i = 0; i < render_static_count(); i++) {
            const render_static_draw_t& d = render_static_list()[i];
            piece_t p;
            p.mesh = (uint16_t)(d.key >> 32);
            p.casts = !(d.key >> 31 & 1);
            p.flag = d.flag;
            p.tint = d.tint;
            p.emission = d.emission;
            p.outline = d.outline;
            for (int c = 0; c < 3; c++)
                for (int r = 0; r < 3; r++) p.axis[c][r] = d.rows[4 * r + c];
            for (int r = 0; r < 3; r++) p.t[r] = d.rows[4 * r + 3];
            out.push_back(p);
        }
        return out;
    }
    static uint16_t unit(uint32_t entry) { return g_fixture_unit_meshes[entry]; }
    static void clear() {
        render_end_scene();
        ov_gfx_end_pass();
        ov_gfx_end_frame();
        ov_gfx_begin_frame();
        render_camera_t cam = camera();
        render_scene_desc_t d = scene_desc();
        d.ground_shadows_on = 0;
        render_begin_scene(&cam, &d);
    }
};

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return fixture_rgb(r, g, b); }
