/*
 * Runs a UI context through whole frames without a window: a test sets the pointer, hands its
 * layout code to the frame call, then looks up results by element id. The frame arena is shared by
 * the whole process, while each test gets its own context memory. Button edges and scroll last one
 * frame, so input must be set before the frame meant to see it.
 */
#pragma once
// A screen context driven frame by frame with synthetic pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/ui/ui.h"
#include "tests/engine/ui/fake_services.h"

inline void ui_fixture_init_module() {
    alignas(8) static uint8_t memory[1 << 20];
    static bool done = false;
    if (done) return;
    ov_ui_init();
    ov_arena_init(&g_ui_frame_arena, memory, sizeof(memory));
    done = true;
}

// A fixed-size element floating on the root at (x, y), left open.
inline void ui_place(const char* id, float x, float y, float w, float h) {
    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof(d));
    if (id) d.id = ov_lay_get_element_id({(int32_t)strlen(id), id});
    d.layout.sizing.width = ov_lay_fixed(w);
    d.layout.sizing.height = ov_lay_fixed(h);
    d.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
    d.floating.offset = {x, y};
    // Still open on return, so elements the caller opens next nest inside until it closes this
    // one.
    ov_ui_open();
    ov_ui_configure(&d);
}

// The layout part of a widget placed on the root at (x, y).
inline ov_lay_element_decl_t ui_at(float x, float y, float w = 0, float h = 0) {
    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof(d));
    // A size of zero or less keeps the zeroed sizing instead of a fixed one.
    if (w > 0) d.layout.sizing.width = ov_lay_fixed(w);
    if (h > 0) d.layout.sizing.height = ov_lay_fixed(h);
    d.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
    d.floating.offset = {x, y};
    return d;
}

struct UiFrames : ::testing::Test {
    std::vector<uint64_t> memory;
    ov_ui_context_t* ctx = nullptr;
    ov_pointer_t ptr[8];
    float dt = 1.0f / 60.0f;

    void SetUp() override {
        ui_fixture_init_module();
        g_fake_escape = 0;
        ov_ui_desc_t d;
        memset(&d, 0, sizeof(d));
        d.max_elements = 256;
        d.popup_z = 1000;
        d.state_slots = 64;
        d.state_probe = 8;
        // Counted in 8-byte words, rounded up: 100 bytes gives 13 words, 104 bytes.
        memory.assign(ov_ui_context_size(&d) / 8 + 1, 0);
        ctx = ov_ui_context_create(memory.data(), memory.size() * 8, &d);
        ov_ui_set_font(ctx, 0, 1);
        memset(ptr, 0, sizeof(ptr));
        ptr[0].active = 1;
    }
    void move(float x, float y) {
        ptr[0].x = x;
        ptr[0].y = y;
    }
    void press() {
        // Already held means no new edge; a second call before the frame also clears the first
        // one's.
        ptr[0].buttons[0].pressed = !ptr[0].buttons[0].down;
        ptr[0].buttons[0].down = 1;
    }
    void release() {
        ptr[0].buttons[0].released = ptr[0].buttons[0].down;
        ptr[0].buttons[0].down = 0;
    }
    void frame(const std::function<void()>& body) {
        ov_arena_reset(&g_ui_frame_arena);
        ov_ui_begin_frame(ctx, 800, 600, dt, ptr, 1, 0);
        body();
        ov_ui_end_frame(ctx);
        // Edges are spent here, but down stays set, so a hold carries into later frames.
        ptr[0].buttons[0].pressed = ptr[0].buttons[0].released = 0;
        ptr[0].scroll_x = ptr[0].scroll_y = 0;
    }
    // The element's layout view after the last frame.
    ov_lay_element_view_t view(uint32_t id) {
        ov_lay_element_view_t v;
        memset(&v, 0, sizeof(v));
        int32_t i = ov_ui_clay_element_index(ctx->layout, id);
        // A missing id fails the test without stopping it, and the view returned is all zeros.
        EXPECT_TRUE(i >= 0 && ov_lay_element_view(ctx->layout, i, &v)) << "element 0x" << std::hex << id;
        return v;
    }
    ov_ui_bounds_t bounds(uint32_t id) {
        ov_ui_bounds_t b;
        ov_ui_element_bounds(&b, ctx, id);
        return b;
    }
};
