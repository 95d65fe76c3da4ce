/*
 * Answers two questions for the film gate and the film frame: can the intro be shown yet, and what
 * does it show at time t. The readiness half asks for the atlas on its first call, keeps the
 * request in s_film, and then follows pack, atlas and page textures until each is usable. The
 * timeline half only reads the constant panel table and its arguments, so the same time gives the
 * same plan. The image references are filled in together with the request, so film_resources_state
 * has to run before they are drawn with.
 */
#include "game/app/film.h"

#include <cmath>

#include "engine/core/hash.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"

static struct {
    uint32_t atlas;     // resource request of "vess_intro"
    uint8_t checked;    // the parsed pack was searched for the atlas
    uint8_t in_pack;
    ov_atlas_ref_t images[FILM_PANELS];  // created with the request
} s_film;

// A zero atlas means nothing has been asked for, so the next film_resources_state makes a new
// request and searches the pack again.
void film_reset(void) { s_film = {}; }

// Equals the last panel's end_time. Change both together: film_plan takes the fade-out from this
// length but the panel's progress from the table.
float film_length(void) { return 11.4f; }

// A parsed pack that never got the atlas leaves its request pending for ever; look once.
static uint8_t film_pack_holds_atlas(uint32_t pack_id, uint64_t name) {
    uint16_t slot = ov_res_find_pack(pack_id);
    uint16_t count = ov_res_asset_count();
    for (uint16_t i = 0; i < count; i++) {
        ov_res_asset_info_t info;
        // The pack slot is compared too, so an atlas of the same name in another pack does not
        // count.
        if (ov_res_asset_info(i, &info) && info.name_hash == name && info.type == OV_ASSET_ATLAS && info.pack == slot)
            return 1;
    }
    return 0;
}

// Called every film frame, so a failure has to come out as FILM_FAILED: the gate leaves the film
// on that, while FILM_LOADING keeps it waiting.
uint8_t film_resources_state(void) {
    uint32_t pack = ov_hash32("vess/game");
    uint8_t pack_state = ov_res_pack_state(pack);
    if (pack_state == OV_PACK_FAILED) return FILM_FAILED;
    uint64_t name = ov_hash64("vess_intro");
    if (!s_film.atlas) {
        s_film.atlas = ov_res_request(name, OV_ASSET_ATLAS);
        for (int32_t i = 0; i < FILM_PANELS; i++)
            s_film.images[i] = {ov_hash64(k_film_panels[i].image), s_film.atlas, -1};
    }
    if (!s_film.atlas) return FILM_FAILED;  // no resource system: nothing will ever load
    uint8_t state = ov_res_state(s_film.atlas);
    if (state == OV_RES_FAILED) return FILM_FAILED;
    if (state != OV_RES_READY) {
        // Before the pack is parsed, not finding the atlas proves nothing. After that one search
        // settles it, and its answer is kept for later frames.
        if (pack_state != OV_PACK_PARSED) return FILM_LOADING;
        if (!s_film.checked) {
            s_film.checked = 1;
            s_film.in_pack = film_pack_holds_atlas(pack, name);
        }
        return s_film.in_pack ? FILM_LOADING : FILM_FAILED;
    }
    uint8_t pages = ov_atlas_page_count(s_film.atlas);
    if (pages == 0) return FILM_FAILED;
    // Pages are judged in order: a page still loading returns at once, so a failed page behind it
    // is reported only when the earlier ones are ready.
    for (uint8_t p = 0; p < pages; p++) {
        uint32_t texture = ov_atlas_page_texture(s_film.atlas, p);
        if (!texture) return FILM_LOADING;
        if (ov_res_state(texture) == OV_RES_FAILED) return FILM_FAILED;
        if (!ov_res_is_ready(texture)) return FILM_LOADING;
    }
    return FILM_READY;
}

uint32_t film_atlas(void) { return s_film.atlas; }

ov_atlas_ref_t* film_image(int32_t panel) { return &s_film.images[panel]; }

// ---- Timeline ----------------------------------------------------------------------------------

const film_panel_def_t k_film_panels[FILM_PANELS] = {
    {"handoff", FILM_WIPE, 0.95f, 0.26f, 2, {{0, 1.0f, 0, 0}, {1, 1.06f, -0.025f, -0.036f}}},
    {"targets", FILM_CROSSFADE, 3.5f, 0.36f, 4,
     {{0, 1.0f, 0, 0}, {0.54f, 1.0f, 0, 0}, {0.82f, 1.06f, -0.026f, -0.042f}, {1, 1.06f, -0.026f, -0.042f}}},
    {"route", FILM_THROUGH_BLACK, 7.15f, 0.64f, 5,
     {{0, 2.27f, -0.58f, -0.015f},
      {0.31f, 1.0f, 0, 0},
      {0.57f, 1.0f, 0, 0},
      {0.79f, 1.12f, -0.09f, -0.09f},
      {1, 1.12f, -0.09f, -0.09f}}},
    {"meeting", FILM_THROUGH_BLACK_B, 9.8f, 0.56f, 4,
     {{0, 1.045f, -0.021f, -0.008f},
      {0.44f, 1.045f, -0.021f, -0.008f},
      {0.78f, 1.98f, -0.923f, -0.003f},
      {1, 1.98f, -0.923f, -0.003f}}},
    {"reaction", FILM_LAST, 11.4f, 0.0f, 2, {{0, 1.045f, 0, -0.008f}, {1, 1.082f, -0.015f, -0.03f}}},
};

static float film_clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

float film_smoothstep(float x) {
    x = film_clamp01(x);
    return x * x * (3.0f - 2.0f * x);
}

// Finds the segment that holds progress and eases between its two keyframes, which needs at least
// two of them. For "route" at 0.155, halfway from 0 to 0.31, f is 0.5, zoom 1.635 and pan_x -0.29.
void film_panel_pose(int32_t panel, float progress, float* zoom, float* pan_x, float* pan_y) {
    const film_panel_def_t* def = &k_film_panels[panel];
    int32_t i = 1;
    while (i < def->keyframe_count - 1 && def->keyframes[i].time < progress) i++;
    const film_keyframe_t* a = &def->keyframes[i - 1];
    const film_keyframe_t* b = &def->keyframes[i];
    float span = b->time - a->time;
    // Two keyframes at the same time jump to the later one instead of dividing by zero.
    float f = span > 0.0f ? film_smoothstep((progress - a->time) / span) : 1.0f;
    *zoom = a->zoom + (b->zoom - a->zoom) * f;
    *pan_x = a->pan_x + (b->pan_x - a->pan_x) * f;
    *pan_y = a->pan_y + (b->pan_y - a->pan_y) * f;
}

film_panel_draw_t film_panel_at(int32_t panel, float progress, float alpha, const float rect[4], int32_t layer) {
    film_panel_draw_t d = {};
    d.panel = panel;
    d.progress = film_clamp01(progress);
    d.alpha = alpha;
    for (int32_t i = 0; i < 4; i++) d.rect[i] = rect[i];
    d.layer = layer;
    film_panel_pose(panel, d.progress, &d.zoom, &d.pan_x, &d.pan_y);
    // The heart appears at 0.19, reaches its full size of 74 at 0.40, and rises until the panel
    // ends, since 0.19 + 0.81 = 1.
    if (k_film_panels[panel].transition == FILM_LAST && d.progress > 0.19f) {
        float p = d.progress - 0.19f;
        float rise = film_smoothstep(p / 0.81f);
        // The centre is placed on the zoomed and panned image, so the heart stays attached to the
        // picture while it moves.
        float image_w = FILM_CANVAS_W * d.zoom, image_h = FILM_CANVAS_H * d.zoom;
        d.heart = 1;
        d.heart_size = 74.0f * film_smoothstep(p / 0.21f);
        d.heart_x = d.pan_x * FILM_CANVAS_W + 0.537f * image_w;
        d.heart_y = d.pan_y * FILM_CANVAS_H + (0.135f - 0.058f * rise) * image_h;
    }
    return d;
}

// At t = 3.4 panel 1 is current, with progress 2.45 / 2.55 = 0.96. 0.1 s of its 0.36 s hand-over
// is left, so m is 0.72 and "targets" is covered by "route" at alpha 0.81. Past the end the last
// panel stays, its progress clamped to 1.
film_plan_t film_plan(float t, float hold_fraction) {
    film_plan_t plan = {};
    int32_t g = 0;
    while (g < FILM_PANELS - 1 && t >= k_film_panels[g].end_time) g++;
    const film_panel_def_t* def = &k_film_panels[g];
    float start = g > 0 ? k_film_panels[g - 1].end_time : 0.0f;
    static const float k_full[4] = {0, 0, 1, 1};
    plan.panels[plan.panel_count++] = film_panel_at(g, (t - start) / (def->end_time - start), 1.0f, k_full, -10);

    // The hand-over uses the end of the outgoing panel's own time. The incoming one is held at
    // progress 0, where it starts once it becomes current, so nothing jumps.
    float left = def->end_time - t;
    if (g < FILM_PANELS - 1 && left < def->transition_time) {
        float m = 1.0f - left / def->transition_time;
        int32_t next = g + 1;
        switch (def->transition) {
            case FILM_THROUGH_BLACK:
            case FILM_THROUGH_BLACK_B:
                if (m >= 0.5f) plan.panels[plan.panel_count++] = film_panel_at(next, 0, 1.0f, k_full, -9);
                // Both halves give 1 at m = 0.5, so the panels are swapped under full black.
                plan.transition_black = m < 0.5f ? film_smoothstep(2.0f * m) : 1.0f - film_smoothstep(2.0f * m - 1.0f);
                break;
            case FILM_WIPE: {
                float s = film_smoothstep(m);
                float right[4] = {1.0f - s, 0, s, 1};
                plan.panels[plan.panel_count++] = film_panel_at(next, 0, 1.0f, right, -9);
                plan.wipe = 1;
                plan.wipe_progress = s;
                break;
            }
            case FILM_CROSSFADE:
                plan.panels[plan.panel_count++] = film_panel_at(next, 0, film_smoothstep(m), k_full, -9);
                break;
            default:
                break;
        }
    }
    float length = film_length();
    // Black clears over the first 0.16 s and returns over the last 0.25 s. The smaller of the two
    // ramps decides: t = 0.08 gives 0.5.
    float k = 1.0f - fminf(film_smoothstep(t / 0.16f), film_smoothstep((length - t) * 4.0f));
    plan.fade = k > 0.0f ? k : 0.0f;
    plan.hold_fraction = film_clamp01(hold_fraction);
    return plan;
}
