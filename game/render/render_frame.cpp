// End scene: the frame's passes in their fixed order: shadow atlases, bloom, then the main pass
// with depth prepass, opaque, skinned, outlines, glass, fx quads and the bloom composite.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/gfx/material.h"
#include "engine/gfx/postfx.h"
#include "engine/gfx/skin.h"
#include "engine/resource/resource.h"
#include "game/render/anim_models.h"
#include "game/render/meshtable.h"
#include "game/render/render_internal.h"
#include "game/render/switches.h"

namespace {

// Scratch for one merge pass of sort_fx, so an fx list longer than RENDER_MAX_FX must not reach
// it. Like s_keys below it is shared file state, so the sorts cannot run on two threads at once.
render_fx_quad_t s_fx_scratch[RENDER_MAX_FX];
// Used for the skinned list as well as the static one, so the skinned list must not grow past
// RENDER_MAX_STATIC either.
uint64_t s_keys[RENDER_MAX_STATIC];

// Sorts a list by key without the C library's sort (which may take heap memory): the keys
// sort in place, then the records are gathered into the spare list and the two swap. The
// low key bits are each draw's index in the list, so a key finds its record.
template <typename T>
void sort_by_key(T*& list, T*& spare, uint32_t n, uint64_t index_mask) {
    // A list of fewer than two draws stays where it is and the pointers do not swap. Callers must
    // therefore read the list pointer again after the call and not keep one taken before it.
    if (n < 2) return;
    for (uint32_t i = 0; i < n; i++) s_keys[i] = list[i].key;
    // The index bits make the keys distinct, so draws that agree in the upper bits come out in
    // submission order even though std::sort is not stable.
    std::sort(s_keys, s_keys + n);
    // If the sorted keys carry indices 2, 0, 1, old records 2, 0 and 1 land in slots 0, 1 and 2.
    // The moved records keep their old index bits, so sorting the same list again in the frame
    // would gather the wrong ones.
    for (uint32_t i = 0; i < n; i++) spare[i] = list[s_keys[i] & index_mask];
    T* t = list;
    list = spare;
    spare = t;
}

// Far quads first; equal depths keep submission order (a merge sort over a fixed scratch).
void sort_fx(render_fx_quad_t* q, uint32_t n) {
    // Runs double in length until one covers the list. With n = 5, width 1 merges 0-1 and 2-3,
    // width 2 merges 0-3, and width 4 merges in the lone record 4.
    for (uint32_t width = 1; width < n; width *= 2) {
        for (uint32_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are clamped to n, so a run without a partner gets an empty right half and
            // is copied through unchanged.
            const uint32_t mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint32_t a = lo, b = mid, o = lo;
            while (a < mid && b < hi) s_fx_scratch[o++] = render_compare_depth(&q[b], &q[a]) < 0 ? q[b++] : q[a++];
            while (a < mid) s_fx_scratch[o++] = q[a++];
            while (b < hi) s_fx_scratch[o++] = q[b++];
        }
        // Copied back after each width, because the next pass reads its runs from q again.
        std::memcpy(q, s_fx_scratch, n * sizeof *q);
    }
}

void draw_static_batch(const render_batch_list_t* list, const render_batch_t& b, uint32_t material) {
    const uint32_t mesh = render_mesh_handle(b.mesh);
    // A mesh handle of 0 or a material of 0 drops the batch and leaves the draw count alone, so
    // callers can pass materials that were not created.
    if (!mesh || !material) return;
    ov_skin_draw_mesh(mesh, material, g_render.layout_static, list->buffer, b.offset, b.count);
    g_render.stats.draw_calls++;
}

bool box_visible(const float mn[3], const float mx[3]) {
    return render_aabb_in_frustum(&g_render.camera_planes, mn, mx, 0.0f);
}

void timer_begin(const char* name) {
    // Begin and end test the same flag, so timers must not be switched between the two calls or
    // the pair comes apart.
    if (g_render.timers) ov_gfx_begin_timer(name);
}
void timer_end() {
    if (g_render.timers) ov_gfx_end_timer();
}

float timer_ms(const char* name) {
    uint64_t ns = 0;
    // Nanoseconds to milliseconds: 2,500,000 ns gives 2.5. A timer with no result yet reads as 0.
    return ov_gfx_timer_result(name, &ns) ? (float)ns * 1e-6f : 0.0f;
}

void depth_pass(uint32_t rt) {
    // Begins a pass that clears depth to the far value 1; the caller has to end it.
    ov_gfx_pass_desc_t p = {};
    p.render_target = rt;
    p.clear_depth = 1.0f;
    ov_gfx_begin_pass(&p);
}

void actor_shadow_region() {
    render_state_t& s = g_render;
    // The bounds start inverted, so the first corner replaces both ends and an untouched pair
    // shows that no actor was counted.
    float mn[2] = {1e30f, 1e30f}, mx[2] = {-1e30f, -1e30f};
    const float* rot = s.cascades.light_rotation;
    for (uint32_t i = 0; i < s.skinned_count_frame; i++) {
        const render_skinned_draw_t& d = s.skinneds[i];
        // Draws with bit 31 of the key set are left out of the region. That bit lies just above
        // the 31 index bits that render_end_scene masks when it sorts this list.
        if (d.key >> 31 & 1) continue;
        for (int c = 0; c < 8; c++) {
            // The three bits of c choose min or max per axis: c = 5 is max x, min y, max z. All
            // eight corners are needed because the box is turned into light space, where another
            // corner may become the extreme.
            const float p[3] = {(c & 1) ? d.max[0] : d.min[0], (c & 2) ? d.max[1] : d.min[1], (c & 4) ? d.max[2] : d.min[2]};
            for (int a = 0; a < 2; a++) {
                // The rotation is stored by columns, so elements a, 4 + a and 8 + a form row a.
                // Rows 0 and 1 give the position across the light's direction; depth along it is
                // not needed.
                const float v = rot[a] * p[0] + rot[4 + a] * p[1] + rot[8 + a] * p[2];
                mn[a] = std::fmin(mn[a], v);
                mx[a] = std::fmax(mx[a], v);
            }
        }
    }
    const bool any = mn[0] <= mx[0];
    // A margin of 0.15 widens the region on each side. Without actors the region stays inverted,
    // minimum 1e30 and maximum -1e30, so no point can lie inside it.
    const float region[4] = {any ? mn[0] - 0.15f : 1e30f, any ? mn[1] - 0.15f : 1e30f, any ? mx[0] + 0.15f : -1e30f,
                             any ? mx[1] + 0.15f : -1e30f};
    // 1872 is SB_ACTOR_REGION in render_scene.cpp; the two must change together.
    std::memcpy(s.scene_block + 1872, region, sizeof region);
}

void shadow_passes() {
    render_state_t& s = g_render;
    const uint32_t n = s.cascades.cascade_count < RENDER_CASCADES_MAX ? s.cascades.cascade_count : RENDER_CASCADES_MAX;
    // The caster lists of every cascade are built before the first pass opens, and both atlas
    // passes below then walk them.
    for (uint32_t c = 0; c < n; c++) {
        render_planes_t planes;
        render_caster_planes(&planes, s.cascades.view_proj[c]);
        render_batch_static(&s.caster_static[c], &planes, 1);
        // Cascades past the first take actors only when the switch is on. Otherwise their counts
        // are zeroed, or the lists would still hold an earlier frame's batches and draw them
        // again.
        if (c == 0 || render_switch(RENDER_SWITCH_FAR_ACTORS))
            render_batch_skinned(&s.caster_skinned[c], &planes, 1, -1);
        else
            s.caster_skinned[c].batch_count = s.caster_skinned[c].instance_count = 0;
        s.stats.shadow_instances += s.caster_static[c].instance_count + s.caster_skinned[c].instance_count;
    }
    timer_begin("render_shadow");
    depth_pass(s.shadow_rt);
    for (uint32_t c = 0; c < n; c++) {
        // Slot 0 holds the cascade's matrix during these passes, in place of the frame block. The
        // viewport keeps the cascade inside its own part of the shared atlas.
        ov_gfx_set_uniform_block(0, s.cascade_block[c], RENDER_CASCADE_BLOCK_BYTES);
        const uint32_t* vp = s.cascades.viewport[c];
        ov_gfx_set_viewport((int32_t)vp[0], (int32_t)vp[1], (int32_t)vp[2], (int32_t)vp[3]);
        const render_batch_list_t& l = s.caster_static[c];
        for (uint32_t b = 0; b < l.batch_count; b++)
            if (l.batches[b].kind != RENDER_SURFACE_GLASS) draw_static_batch(&l, l.batches[b], s.shadow_static);
    }
    ov_gfx_end_pass();
    ov_gfx_mark(RENDER_MARK_SHADOW_STATIC);
    // Actors go to an atlas of their own, drawn with the same cascade blocks and viewports as the
    // static one.
    depth_pass(s.actor_shadow_rt);
    for (uint32_t c = 0; c < n; c++) {
        ov_gfx_set_uniform_block(0, s.cascade_block[c], RENDER_CASCADE_BLOCK_BYTES);
        const uint32_t* vp = s.cascades.viewport[c];
        ov_gfx_set_viewport((int32_t)vp[0], (int32_t)vp[1], (int32_t)vp[2], (int32_t)vp[3]);
        render_draw_skinned_list(&s.caster_skinned[c], 2);
    }
    ov_gfx_end_pass();
    ov_gfx_mark(RENDER_MARK_SHADOW_ACTOR);
    timer_end();
}

// Returns 1 when the composite may be drawn this frame.
uint8_t bloom_pass() {
    render_state_t& s = g_render;
    // Written as a negated comparison so that a NaN strength also turns bloom off. The targets are
    // asked for last, so they are not requested while bloom is disabled.
    if (!s.bloom_enabled || !(s.bloom_strength > 0) || !render_ensure_bloom_targets()) return 0;
    timer_begin("render_bloom");
    ov_gfx_pass_desc_t p = {};
    p.render_target = s.bloom_scene_rt;
    p.clear_color[3] = 1.0f;
    p.clear_depth = 1.0f;
    ov_gfx_begin_pass(&p);
    ov_gfx_set_viewport(0, 0, (int32_t)s.bloom_w, (int32_t)s.bloom_h);
    ov_gfx_set_uniform_block(0, s.frame_block, RENDER_FRAME_BLOCK_BYTES);
    // The characters' vertex stage blends the zone light from the "Scene" block in both passes.
    ov_gfx_set_uniform_block(3, s.scene_block, RENDER_SCENE_BLOCK_BYTES);
    // Turning this switch on leaves the actors out of the bloom scene; the static batches below
    // are drawn either way.
    if (!render_switch(RENDER_SWITCH_BLOOM)) {
        if (render_switch(RENDER_SWITCH_NPC_BLOOM)) {
            render_draw_skinned_list(&s.main_skinned, 3);
        } else {
            // Without the NPC switch a single actor blooms: the one whose box centre is nearest
            // the eye on the ground plane, height ignored. The index refers to the list as sorted,
            // so this must follow the sort in render_end_scene.
            int32_t best = -1;
            float best_d = 0;
            for (uint32_t i = 0; i < s.skinned_count_frame; i++) {
                const render_skinned_draw_t& d = s.skinneds[i];
                const float cx = 0.5f * (d.min[0] + d.max[0]) - s.eye[0], cz = 0.5f * (d.min[2] + d.max[2]) - s.eye[2];
                const float dd = cx * cx + cz * cz;
                if (best < 0 || dd < best_d) {
                    best = (int32_t)i;
                    best_d = dd;
                }
            }
            if (best >= 0) {
                render_batch_skinned(&s.actor_bloom_list, &s.camera_planes, 0, best);
                render_draw_skinned_list(&s.actor_bloom_list, 3);
            }
        }
    }
    const render_batch_list_t& l = s.main_static;
    for (uint32_t b = 0; b < l.batch_count; b++) {
        const render_batch_t& bt = l.batches[b];
        // Surfaces of kind 0 take part only when they glow; the other kinds do so regardless,
        // except glass.
        if (bt.kind != RENDER_SURFACE_GLASS && (bt.kind != 0 || bt.glow))
            draw_static_batch(&l, bt, s.bloom[bt.kind < RENDER_SURFACE_KINDS ? bt.kind : 0]);
    }
    ov_gfx_end_pass();
    ov_gfx_mark(RENDER_MARK_BLOOM_DRAW);
    ov_postfx_blur_desc_t bd = {s.bloom_tex[0], s.bloom_temp_rt, s.bloom_blur_rt, 9.0f, 0.0f};
    const uint8_t ok = ov_postfx_blur(&bd) & 1;
    ov_gfx_mark(RENDER_MARK_BLOOM_BLUR);
    timer_end();
    // The first successful blur raises the count to 1 and returns 0; the second raises it to 2 and
    // allows the composite. A failed blur blocks its own frame but does not reset the count.
    if (ok && s.bloom_good_frames < 2) s.bloom_good_frames++;
    return ok && s.bloom_good_frames > 1;
}

void static_outlines() {
    render_state_t& s = g_render;
    for (uint32_t i = 0; i < s.static_count; i++) {
        const render_static_draw_t& d = s.statics[i];
        // A draw without bounds cannot be culled, so it is outlined wherever it stands.
        if (!d.outline || (d.has_bounds && !box_visible(d.min, d.max))) continue;
        const uint32_t mesh = render_mesh_handle(render_key_mesh(d.key));
        if (!mesh) continue;
        uint32_t offset = 0;
        uint8_t* dst = (uint8_t*)ov_gfx_frame_alloc(2, RENDER_STATIC_STRIDE, 4, &offset);
        render_write_static_instance(dst, &d);
        const uint32_t buffer = g_ov_gfx_frame_arenas[2].buffer;
        // Both outline materials draw from the one instance written above, in index order.
        for (uint32_t k = 0; k < 2; k++) {
            ov_skin_draw_mesh(mesh, s.outline[k], s.layout_static, buffer, offset, 1);
            s.stats.draw_calls++;
        }
    }
}

void skinned_outlines() {
    render_state_t& s = g_render;
    // Without a palette texture there are no bone matrices to skin with, so nothing is drawn.
    if (!s.palette_texture) return;
    for (uint32_t i = 0; i < s.skinned_count_frame; i++) {
        const render_skinned_draw_t& d = s.skinneds[i];
        const uint16_t model = render_key_mesh(d.key);
        if (!d.outline || !box_visible(d.min, d.max) || !anim_model_ready(model)) continue;
        uint32_t offset = 0;
        uint8_t* dst = (uint8_t*)ov_gfx_frame_alloc(2, RENDER_SKINNED_STRIDE, 4, &offset);
        render_write_skinned_instance(dst, &d);
        const uint32_t buffer = g_ov_gfx_frame_arenas[2].buffer;
        const anim_model_t& m = g_anim_models[model];
        const uint32_t parts = m.part_count < ANIM_MODEL_PARTS ? m.part_count : ANIM_MODEL_PARTS;
        // Outlines 2 and 3 belong to skinned models. The material is the outer loop, so every part
        // is drawn with the first before any part is drawn with the second.
        for (uint32_t k = 2; k < 4; k++)
            for (uint32_t p = 0; p < parts; p++) {
                const uint32_t mesh = ov_res_handle(m.parts[p].mesh);
                if (!mesh) continue;
                ov_skin_draw_skinned(mesh, s.outline[k], s.palette_texture, s.layout_skinned, buffer, offset, 1);
                s.stats.draw_calls++;
            }
    }
}

void fx_and_composite(uint8_t composite) {
    render_state_t& s = g_render;
    const uint32_t quad = s.quad_mesh ? render_mesh_handle(s.quad_mesh) : 0;
    // Without the quad mesh neither the fx nor the composite can be drawn, and the two marks below
    // are skipped as well.
    if (!quad) return;
    if (s.fx_count) {
        sort_fx(s.fxs, s.fx_count);
        uint32_t offset = 0;
        uint8_t* dst = (uint8_t*)ov_gfx_frame_alloc(2, s.fx_count * RENDER_FX_STRIDE, 4, &offset);
        for (uint32_t i = 0; i < s.fx_count; i++) {
            const render_fx_quad_t& q = s.fxs[i];
            // An instance is eight floats, then the colour at byte 32 and param_b at byte 36, 40
            // bytes in all. This order has to match layout_fx.
            const float v[8] = {q.position[0], q.position[1], q.position[2], q.rotation,
                                q.width,       q.height,      q.mode,        q.param_a};
            uint8_t* p = dst + i * RENDER_FX_STRIDE;
            std::memcpy(p, v, 32);
            std::memcpy(p + 32, &q.colour, 4);
            std::memcpy(p + 36, &q.param_b, 4);
        }
        ov_skin_draw_mesh(quad, s.fx, s.layout_fx, g_ov_gfx_frame_arenas[2].buffer, offset, s.fx_count);
        s.stats.draw_calls++;
    }
    ov_gfx_mark(RENDER_MARK_FX);
    if (composite) {
        uint32_t offset = 0;
        uint8_t* dst = (uint8_t*)ov_gfx_frame_alloc(2, RENDER_FX_STRIDE, 4, &offset);
        // The composite reuses the fx quad and its layout, so it needs one instance too; a zeroed
        // one is enough, and the strength travels as a uniform.
        std::memset(dst, 0, RENDER_FX_STRIDE);
        const float u[4] = {s.bloom_strength, 0, 0, 0};
        ov_material_set_uniforms(s.composite, u, sizeof u);
        ov_skin_draw_mesh(quad, s.composite, s.layout_fx, g_ov_gfx_frame_arenas[2].buffer, offset, 1);
        s.stats.draw_calls++;
    }
    ov_gfx_mark(RENDER_MARK_COMPOSITE);
}

}  // namespace

void render_draw_skinned_list(const render_batch_list_t* list, int32_t purpose) {
    OV_CHECK(list, "render_draw_skinned_list: null list");
    render_state_t& s = g_render;
    // purpose picks the material: 2 is the shadow material, 3 the actor bloom material, and other
    // values use the part's own. A value of 0 also reverses the part order.
    if (!s.palette_texture) return;
    for (uint32_t b = 0; b < list->batch_count; b++) {
        const render_batch_t& bt = list->batches[b];
        if (!anim_model_ready(bt.mesh)) continue;
        const anim_model_t& m = g_anim_models[bt.mesh];
        const uint32_t parts = m.part_count < ANIM_MODEL_PARTS ? m.part_count : ANIM_MODEL_PARTS;
        // The lit pass draws the outer parts (clothes, hair) first, so the depth test rejects the
        // body beneath them before it is shaded.
        for (uint32_t k = 0; k < parts; k++) {
            // With three parts the lit pass draws 2, 1, 0 and the others draw 0, 1, 2.
            const uint32_t p = purpose == 0 ? parts - 1 - k : k;
            const uint32_t mesh = ov_res_handle(m.parts[p].mesh);
            const uint32_t material =
                purpose == 2 ? s.shadow_skinned : (purpose == 3 ? s.actor_bloom : m.parts[p].material);
            if (!mesh || !material) continue;
            ov_skin_draw_skinned(mesh, material, s.palette_texture, s.layout_skinned, list->buffer, bt.offset, bt.count);
            s.stats.draw_calls++;
        }
    }
}

void render_end_scene(void) {
    render_state_t& s = g_render;
    OV_CHECK(s.scene_open, "render_end_scene: no scene is open");
    // Closed at once, so the early return further down also leaves the renderer ready for the next
    // render_begin_scene.
    s.scene_open = 0;

    // 1-2.
    ov_gfx_mark(RENDER_MARK_SCENE_BEGIN);
    ov_skin_upload();
    render_link_programs();
    s.stats.static_draws = s.static_count;
    s.stats.skinned_draws = s.skinned_count_frame;
    s.stats.fx_quads = s.fx_count;
    // Reset before any pass, since the draw helpers add to it as they go.
    s.stats.draw_calls = 0;
    // The masks differ because a static key keeps its index in 24 bits and a skinned key in 31.
    // Sorting comes before batching, which reads these lists.
    sort_by_key(s.statics, s.statics_sorted, s.static_count, 0xFFFFFFull);
    sort_by_key(s.skinneds, s.skinneds_sorted, s.skinned_count_frame, 0x7FFFFFFFull);

    // 3. Main lists.
    render_frustum_planes(&s.camera_planes, s.view_proj);
    render_batch_static(&s.main_static, &s.camera_planes, 0);
    render_batch_skinned(&s.main_skinned, &s.camera_planes, 0, -1);
    s.stats.static_instances = s.main_static.instance_count;
    s.stats.skinned_instances = s.main_skinned.instance_count;
    // Zeroed here and not in shadow_passes, which does not run in a frame without shadows.
    s.stats.shadow_instances = 0;

    // 4. Timers of an earlier frame.
    if (s.timers) {
        s.stats.shadow_ms = timer_ms("render_shadow");
        s.stats.world_ms = timer_ms("render_world");
        s.stats.bloom_ms = timer_ms("render_bloom");
        s.stats.glass_ms = timer_ms("render_glass");
    }

    // 5. A scene without shadows still samples the atlases: clear them once.
    const bool usable = s.shadow_rt && s.actor_shadow_rt && ov_gfx_render_target_valid(s.shadow_rt) &&
                        ov_gfx_render_target_valid(s.actor_shadow_rt);
    if (!s.shadows_on && usable && !s.atlases_cleared) {
        depth_pass(s.shadow_rt);
        ov_gfx_end_pass();
        depth_pass(s.actor_shadow_rt);
        ov_gfx_end_pass();
    }
    s.atlases_cleared = 1;

    // 6-7.
    actor_shadow_region();
    if (usable && s.shadows_on) shadow_passes();

    // 8.
    const uint8_t composite = bloom_pass();

    // 9-10. The main pass.
    timer_begin("render_world");
    // Until the first three programs are ready the pass still begins and clears to black, but no
    // geometry is drawn.
    const bool ready = ov_gfx_program_ready(s.programs[0].program) && ov_gfx_program_ready(s.programs[1].program) &&
                       ov_gfx_program_ready(s.programs[2].program);
    ov_gfx_pass_desc_t p = {};
    p.clear_color[3] = 1.0f;
    if (ready) {
        float c4[3];
        // 1104 is SB_ZONE_C4, so this is the c4 colour of the first packed zone, or black when
        // there is none. The square root brightens it for display: 0.25 becomes 0.5.
        std::memcpy(c4, s.scene_block + 1104, sizeof c4);
        for (int i = 0; i < 3; i++) p.clear_color[i] = std::sqrt(std::fmax(c4[i], 0.0f));
    }
    p.clear_depth = 1.0f;
    // This pass is still open when the function returns, on the early return as well.
    ov_gfx_begin_pass(&p);
    ov_gfx_set_viewport(0, 0, (int32_t)s.viewport[0], (int32_t)s.viewport[1]);
    ov_gfx_mark(RENDER_MARK_MAIN_CLEAR);
    if (!ready) {
        timer_end();
        return;
    }

    // 11.
    ov_gfx_set_uniform_block(0, s.frame_block, RENDER_FRAME_BLOCK_BYTES);
    ov_gfx_set_uniform_block(3, s.scene_block, RENDER_SCENE_BLOCK_BYTES);

    // 12-13. Depth prepass, then opaque static geometry.
    // Each of the two is flushed once submitted, so a software rasterizer shades it while the
    // next is still being submitted (the characters' skinning above all) instead of waiting for
    // the whole main pass: a tenth to a fifth off its frame time for no measurable extra work.
    const render_batch_list_t& l = s.main_static;
    if (s.depth_prepass_available && s.want_prepass) {
        for (uint32_t b = 0; b < l.batch_count; b++)
            if (l.batches[b].kind != RENDER_SURFACE_GLASS) draw_static_batch(&l, l.batches[b], s.depth_static);
        ov_gfx_flush();
    }
    ov_gfx_mark(RENDER_MARK_PREPASS);
    for (uint32_t b = 0; b < l.batch_count; b++)
        if (l.batches[b].kind != RENDER_SURFACE_GLASS)
            draw_static_batch(&l, l.batches[b], s.surface[l.batches[b].kind < RENDER_SURFACE_KINDS ? l.batches[b].kind : 0]);
    ov_gfx_flush();

    ov_gfx_mark(RENDER_MARK_OPAQUE);

    // 14-16.
    render_draw_skinned_list(&s.main_skinned, 0);
    ov_gfx_mark(RENDER_MARK_SKINNED);
    static_outlines();
    skinned_outlines();
    ov_gfx_mark(RENDER_MARK_OUTLINES);
    timer_end();

    // 17-21. Glass after every outline, then far-to-near fx and the composite.
    timer_begin("render_glass");
    for (uint32_t b = 0; b < l.batch_count; b++)
        if (l.batches[b].kind == RENDER_SURFACE_GLASS) draw_static_batch(&l, l.batches[b], s.surface[RENDER_SURFACE_GLASS]);
    ov_gfx_mark(RENDER_MARK_GLASS);
    fx_and_composite(composite);
    timer_end();
}

render_stats_t* render_stats(render_stats_t* out) {
    // The pass times come from an earlier frame and are refreshed only while timers are on; the
    // counts belong to the last scene ended.
    OV_CHECK(out, "render_stats: null output");
    *out = g_render.stats;
    return out;
}
