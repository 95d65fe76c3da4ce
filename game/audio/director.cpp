/*
 * Turns the heist's events into sounds in two stages, so that bursts stay bounded. Each update
 * first maps events to requests with volume, pitch and pan, then sorts them per sound event into a
 * delayed queue that respects spacing and voice limits, and finally starts those that are due.
 * Clips load in the background, and a start whose clip is not ready is counted and skipped. All
 * state sits in g_audio, and engine calls go through g_audio_api. Init must come before update,
 * which is meant to run once per frame because it advances the clock used for every time limit
 * here.
 */
#include <cmath>
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/resource/resource.h"
#include "game/audio/director.h"
#include "game/audio/director_state.h"
#include "game/heist/rng.h"

enum { BLOB_TYPE = 4 };

static const float k_late_limit = 0.2f;     // a start later than this after its request is dropped
// Time constant of the exponential decay in flush(): after 0.25 seconds about 37 percent of the
// loudness is left.
static const float k_loudness_decay = 0.25f; // seconds
static const float k_duck_hold = 0.25f;
static const float k_master_scale = 0.85f;

// clang-format off
const sound_event_def_t k_sound_events[AUDIO_EVENT_COUNT] = {
    {"punch_hit",        0,  3, 3, 0, 1, 0.9f,  0.06f,  0.06f,  0.12f, 2.5f, 28.0f, 0.3f},
    {"punch_whoosh",     3,  3, 2, 0, 1, 0.6f,  0.08f,  0.08f,  0.12f, 2.5f, 28.0f, 0.0f},
    {"throw_whoosh",     6,  3, 2, 0, 1, 0.65f, 0.1f,   0.06f,  0.12f, 2.5f, 28.0f, 0.0f},
    {"impact_wood",      9,  3, 5, 0, 1, 0.8f,  0.035f, 0.1f,   0.12f, 2.5f, 28.0f, 0.0f},
    {"impact_metal",     12, 3, 4, 0, 1, 0.8f,  0.04f,  0.08f,  0.12f, 2.5f, 28.0f, 0.0f},
    {"cardboard_break",  15, 3, 4, 0, 1, 0.8f,  0.05f,  0.08f,  0.12f, 2.5f, 28.0f, 0.25f},
    {"pc_break",         18, 3, 3, 0, 1, 0.9f,  0.07f,  0.06f,  0.12f, 2.5f, 28.0f, 0.3f},
    {"card_spill",       21, 3, 3, 0, 1, 0.7f,  0.06f,  0.08f,  0.12f, 2.5f, 28.0f, 0.0f},
    {"card_pickup",      24, 3, 4, 0, 0, 0.6f,  0.04f,  0.015f, 0.08f, 2.5f, 28.0f, 0.0f},
    {"bag_deposit",      27, 3, 2, 0, 1, 0.7f,  0.3f,   0.05f,  0.12f, 3.0f, 28.0f, 0.0f},
    {"heart_refill",     30, 1, 2, 0, 0, 0.6f,  0.25f,  0.0f,   0.0f,  2.5f, 28.0f, 0.0f},
    {"heart_low",        31, 1, 1, 1, 0, 0.5f,  0.0f,   0.0f,   0.0f,  2.5f, 28.0f, 0.0f},
    {"heart_out",        32, 1, 1, 0, 0, 0.8f,  1.0f,   0.0f,   0.0f,  2.5f, 28.0f, 0.5f},
    {"guard_alert",      33, 3, 1, 0, 0, 0.7f,  0.8f,   0.03f,  0.08f, 2.5f, 28.0f, 0.0f},
    {"guard_fall",       36, 3, 3, 0, 1, 0.8f,  0.08f,  0.06f,  0.12f, 2.5f, 28.0f, 0.2f},
    {"locker_slam",      39, 1, 1, 0, 1, 0.9f,  0.3f,   0.04f,  0.12f, 2.5f, 28.0f, 0.25f},
    {"locker_knock",     40, 2, 2, 0, 1, 0.7f,  0.15f,  0.06f,  0.12f, 2.0f, 20.0f, 0.0f},
    {"footstep_carpet",  42, 4, 2, 0, 0, 0.5f,  0.12f,  0.08f,  0.2f,  2.5f, 28.0f, 0.0f},
    {"ui_click",         46, 2, 2, 0, 0, 0.5f,  0.04f,  0.02f,  0.0f,  2.5f, 28.0f, 0.0f},
    {"ui_buy",           48, 1, 2, 0, 0, 0.6f,  0.08f,  0.0f,   0.0f,  2.5f, 28.0f, 0.0f},
    {"ui_win",           49, 1, 1, 0, 0, 0.7f,  0.5f,   0.0f,   0.0f,  2.5f, 28.0f, 0.6f},
    {"ui_fail",          50, 1, 1, 0, 0, 0.7f,  0.5f,   0.0f,   0.0f,  2.5f, 28.0f, 0.6f},
    {"whoosh_camera",    51, 1, 1, 0, 0, 0.7f,  0.5f,   0.0f,   0.0f,  2.5f, 28.0f, 0.0f},
    {"impact_cardboard", 52, 3, 4, 0, 1, 0.8f,  0.04f,  0.1f,   0.12f, 2.5f, 28.0f, 0.0f},
    {"bag_zip",          55, 2, 1, 0, 1, 0.7f,  0.6f,   0.04f,  0.05f, 3.0f, 28.0f, 0.0f},
    {"worker_panic",     57, 3, 3, 0, 1, 0.55f, 0.12f,  0.08f,  0.15f, 3.0f, 24.0f, 0.0f},
};

// Builds the file path and the asset name from one string; requests are made by the hash of the
// asset name. Sound events address this table as first_clip plus variant, so inserting or removing
// a clip in the middle means renumbering first_clip in the rows that point past it.
#define CLIP(name) {"assets/" name ".mp3", name, 0}
const sound_clip_def_t k_sound_clips[AUDIO_CLIP_COUNT] = {
    CLIP("restricted/audio/sfx/punch_hit_v2_1"), // 0
    CLIP("restricted/audio/sfx/punch_hit_v2_2"), // 1
    CLIP("restricted/audio/sfx/punch_hit_v2_3"), // 2
    CLIP("restricted/audio/sfx/punch_whoosh_v2_1"), // 3
    CLIP("restricted/audio/sfx/punch_whoosh_v2_2"), // 4
    CLIP("restricted/audio/sfx/punch_whoosh_v3_1"), // 5
    CLIP("restricted/audio/sfx/throw_whoosh_v2_1"), // 6
    CLIP("restricted/audio/sfx/throw_whoosh_v2_2"), // 7
    CLIP("restricted/audio/sfx/throw_whoosh_v3_1"), // 8
    CLIP("audio/sfx/impact_wood_1"), // 9
    CLIP("audio/sfx/impact_wood_2"), // 10
    CLIP("audio/sfx/impact_wood_3"), // 11
    CLIP("audio/sfx/impact_metal_1"), // 12
    CLIP("audio/sfx/impact_metal_2"), // 13
    CLIP("audio/sfx/impact_metal_v3_1"), // 14
    CLIP("restricted/audio/sfx/cardboard_break_v3_1"), // 15
    CLIP("restricted/audio/sfx/cardboard_break_v3_2"), // 16
    CLIP("restricted/audio/sfx/cardboard_break_v3_3"), // 17
    CLIP("restricted/audio/sfx/pc_break_v2_1"), // 18
    CLIP("restricted/audio/sfx/pc_break_v2_2"), // 19
    CLIP("restricted/audio/sfx/pc_break_v3_1"), // 20
    CLIP("restricted/audio/sfx/card_spill_v2_1"), // 21
    CLIP("restricted/audio/sfx/card_spill_v2_2"), // 22
    CLIP("audio/sfx/card_spill_v3_1"), // 23
    CLIP("audio/sfx/card_pickup_1"), // 24
    CLIP("audio/sfx/card_pickup_2"), // 25
    CLIP("audio/sfx/card_pickup_v3_1"), // 26
    CLIP("restricted/audio/sfx/bag_deposit_v2_1"), // 27
    CLIP("audio/sfx/bag_deposit_v2_2"), // 28
    CLIP("restricted/audio/sfx/bag_deposit_v3_1"), // 29
    CLIP("audio/sfx/heart_refill_1"), // 30
    CLIP("restricted/audio/sfx/heart_low_v2_1"), // 31
    CLIP("audio/sfx/heart_out_spy_1"), // 32
    CLIP("restricted/audio/sfx/guard_alert_v2_1"), // 33
    CLIP("restricted/audio/sfx/guard_alert_v3_1"), // 34
    CLIP("restricted/audio/sfx/guard_alert_v3_2"), // 35
    CLIP("restricted/audio/sfx/guard_fall_v2_1"), // 36
    CLIP("restricted/audio/sfx/guard_fall_v2_2"), // 37
    CLIP("restricted/audio/sfx/guard_fall_v3_1"), // 38
    CLIP("audio/sfx/locker_slam_v2_1"), // 39
    CLIP("restricted/audio/sfx/locker_knock_v2_1"), // 40
    CLIP("restricted/audio/sfx/locker_knock_v2_2"), // 41
    CLIP("restricted/audio/sfx/footstep_carpet_v3_1"), // 42
    CLIP("restricted/audio/sfx/footstep_carpet_v3_2"), // 43
    CLIP("restricted/audio/sfx/footstep_carpet_v3_3"), // 44
    CLIP("restricted/audio/sfx/footstep_carpet_v3_4"), // 45
    CLIP("audio/sfx/ui_click_1"), // 46
    CLIP("audio/sfx/ui_click_2"), // 47
    CLIP("audio/sfx/ui_buy_spy_1"), // 48
    CLIP("audio/sfx/ui_win_spy_1"), // 49
    CLIP("audio/sfx/ui_fail_spy_1"), // 50
    CLIP("restricted/audio/sfx/whoosh_camera_v2_1"), // 51
    CLIP("restricted/audio/sfx/impact_cardboard_v3_1"), // 52
    CLIP("restricted/audio/sfx/impact_cardboard_v3_2"), // 53
    CLIP("restricted/audio/sfx/impact_cardboard_v3_3"), // 54
    CLIP("restricted/audio/sfx/bag_zip_v3_1"), // 55
    CLIP("restricted/audio/sfx/bag_zip_v3_2"), // 56
    CLIP("audio/sfx/worker_panic_v3_1"), // 57
    CLIP("audio/sfx/worker_panic_v3_2"), // 58
    CLIP("audio/sfx/worker_panic_v3_3"), // 59
};
#undef CLIP
// clang-format on

audio_director_t g_audio;
static float s_saved_volumes[3] = {1.0f, 1.0f, 1.0f}; // master, music, sound: kept across init

static uint8_t res_is_ready_engine(uint32_t request) { return ov_res_is_ready(request); }

// The engine audio reads clip bytes straight from the resource system's blobs.
static uint8_t audio_init_engine(void) {
    // Static because its address is given to the audio engine and must stay valid after this
    // function returns. It is set before ov_audio_init so that the source is in place when the
    // engine starts.
    static const ov_audio_sound_source_t k_source = {ov_res_find, ov_res_is_ready, ov_res_type, ov_res_blob_data};
    ov_audio_set_sound_source(&k_source);
    return ov_audio_init();
}

// Filled by position, so the entries must keep the member order of audio_director_api_t.
static const audio_director_api_t k_engine_api = {
    audio_init_engine,   ov_audio_shutdown,       ov_audio_update,           ov_audio_load_clip,
    ov_audio_load_clip_stream, ov_audio_clip_state, ov_audio_play,          ov_audio_stop,
    ov_audio_is_playing, ov_audio_set_voice_volume, ov_audio_set_voice_pitch, ov_audio_set_volumes,
    ov_audio_set_paused, ov_audio_unlock,         ov_audio_status,           ov_res_request,
    res_is_ready_engine, ov_res_mount,            ov_res_unmount,            ov_res_load_pack,
    ov_res_pack_state,
};
const audio_director_api_t* g_audio_api = &k_engine_api;

// Null brings back the engine's table. Swap tables while the director is shut down: the clip,
// voice and request ids in g_audio belong to the table that issued them, and shutdown must reach
// that same table.
void audio_director_set_api(const audio_director_api_t* api) { g_audio_api = api ? api : &k_engine_api; }

static void apply_volumes(void) {
    g_audio_api->set_volumes(g_audio.master * k_master_scale, g_audio.music, g_audio.sound);
}

// Unpacks four flags, one per byte from the lowest: up, running, focused, paused. 0x00010101 gives
// 1; 0x01010101 gives 0 because it is paused, and 0x00000101 gives 0 because focus is missing.
uint8_t audio_status_running(uint32_t status) {
    uint8_t up = status & 0xFF, running = (status >> 8) & 0xFF, focused = (status >> 16) & 0xFF;
    uint8_t paused = (status >> 24) & 0xFF;
    return up && running && focused && !paused;
}

// ---- lifecycle ----

int32_t audio_director_init(const audio_director_config_t* config) {
    // A second init releases the old engine state and music pack first, since the memset below
    // would wipe the record that a pack is mounted.
    if (g_audio.initialised) audio_director_shutdown();
    // The debug callback and the pause flag may have been set before init, so they are carried
    // over the memset.
    audio_debug_fn debug_fn = g_audio.debug_fn;
    void* debug_user = g_audio.debug_user;
    uint8_t paused = g_audio.paused;
    memset(&g_audio, 0, sizeof(g_audio));
    g_audio.debug_fn = debug_fn;
    g_audio.debug_user = debug_user;
    g_audio.paused = paused;
    g_audio.master = s_saved_volumes[0];
    g_audio.music = s_saved_volumes[1];
    g_audio.sound = s_saved_volumes[2];
    // A fixed seed, so the random draws follow the same sequence after each init.
    g_audio.rng = 0x9E3779B9u;
    g_audio.heart_reference = 1.0f;
    // Far in the past, so that the first event of each kind passes its minimum-gap test while the
    // clock is still near 0.
    g_audio.last_bag_full = -1e9f;
    g_audio.last_fail = -1e9f;
    g_audio.last_delivery = -1e9f;
    // Zero would read as "variant 0 was just played" and steer the first pick away from it.
    for (int32_t e = 0; e < AUDIO_EVENT_COUNT; e++) g_audio.events[e].last_variant = -1;
    g_audio.pack_id = ov_hash32("vess/music");
    const char* path = config && config->music_pack_path ? config->music_pack_path : "";
    // The memset left the last byte zero and the copy stops before it, so an overlong path is cut
    // but still terminated.
    strncpy(g_audio.music_path, path, sizeof(g_audio.music_path) - 1);
    // A failed start does not end init. Clips are still requested, and audio_clip_step waits for
    // the device before opening them; the caller learns of the failure from the return value.
    uint8_t up = g_audio_api->init();
    for (int32_t i = 0; i < AUDIO_CLIP_COUNT; i++) {
        audio_clip_rec_t* c = &g_audio.clips[i];
        c->name_hash = ov_hash64(k_sound_clips[i].asset_name);
        c->request = g_audio_api->res_request(c->name_hash, BLOB_TYPE);
        c->requested = 1;
    }
    g_audio.initialised = 1;
    apply_volumes();
    g_audio_api->set_paused(g_audio.paused);
    return up;
}

void audio_director_shutdown(void) {
    // Makes a repeated shutdown harmless. Volumes, pause flag, debug callback and statistics are
    // left as they are.
    if (!g_audio.initialised) return;
    // The engine stops before the pack is unmounted, because its clips may still be reading the
    // resource system's bytes.
    g_audio_api->shutdown();
    if (g_audio.mounted) g_audio_api->res_unmount(g_audio.pack_id);
    g_audio.mounted = 0;
    g_audio.pack_state = 0;
    memset(g_audio.clips, 0, sizeof(g_audio.clips));
    memset(g_audio.tracks, 0, sizeof(g_audio.tracks));
    memset(g_audio.events, 0, sizeof(g_audio.events));
    memset(g_audio.track_voices, 0, sizeof(g_audio.track_voices));
    g_audio.heart_voice = 0;
    g_audio.request_count = 0;
    g_audio.delayed_count = 0;
    g_audio.initialised = 0;
}

// ---- settings ----

void audio_set_master_volume(float volume) {
    // Kept in both places: g_audio for the running director, s_saved_volumes for the next init. A
    // volume set before init therefore takes effect once init runs.
    g_audio.master = s_saved_volumes[0] = audio_clampf(volume, 0.0f, 1.0f);
    if (g_audio.initialised) apply_volumes();
}

void audio_set_music_volume(float volume) {
    g_audio.music = s_saved_volumes[1] = audio_clampf(volume, 0.0f, 1.0f);
    if (g_audio.initialised) apply_volumes();
}

void audio_set_sound_volume(float volume) {
    g_audio.sound = s_saved_volumes[2] = audio_clampf(volume, 0.0f, 1.0f);
    if (g_audio.initialised) apply_volumes();
}

void audio_set_paused(uint8_t paused) {
    // Stored even before init, which passes the flag on to the engine at its end.
    g_audio.paused = paused ? 1 : 0;
    if (g_audio.initialised) g_audio_api->set_paused(g_audio.paused);
}

void audio_unlock(void) {
    if (g_audio.initialised) g_audio_api->unlock();
}

// Call it after init: the flag is not among the values init carries over, so an earlier call is
// wiped.
void audio_enable_music(void) { g_audio.music_wanted = 1; }

// ---- clips ----

void audio_clip_step(audio_clip_rec_t* rec, uint8_t device_up, const char* name) {
    if (rec->requested && rec->state == 0 && device_up && g_audio_api->res_is_ready(rec->request)) {
        rec->clip = rec->streamed ? g_audio_api->load_clip_stream(rec->name_hash)
                                  : g_audio_api->load_clip(rec->name_hash);
        if (rec->clip == 0) {
            rec->state = 3;
            ov_log_printf(OV_LOG_ERROR, "audio", "cannot open %s", name);
        } else {
            rec->state = 1;
        }
    }
    if (rec->state == 1) {
        uint32_t s = g_audio_api->clip_state(rec->clip);
        // Still decoding: the state stays 1 and the next update asks again.
        if (s == OV_AUDIO_CLIP_LOADING) return;
        if (s == OV_AUDIO_CLIP_READY) {
            rec->state = 2;
        } else {
            rec->state = 3;
            ov_log_printf(OV_LOG_ERROR, "audio", "decode failed: %s", name);
        }
    }
}

// Counting also tidies up: slots whose voice has ended are set to 0, which frees them for
// start_variant.
uint32_t audio_live_event_voices(int32_t event) {
    uint32_t live = 0;
    uint32_t* v = g_audio.events[event].voices;
    for (int32_t i = 0; i < AUDIO_EVENT_VOICES; i++) {
        if (v[i] == 0) continue;
        if (g_audio_api->is_playing(v[i])) {
            live++;
        } else {
            v[i] = 0;
        }
    }
    return live;
}

// ---- requests ----

void audio_push_request(int32_t event, float volume, float pitch, float pan, float duck) {
    if (g_audio.request_count >= AUDIO_REQUEST_QUEUE || k_sound_events[event].clip_count == 0 || volume < 0.01f) {
        g_audio.stats.requests_dropped++;
        return;
    }
    audio_request_t* r = &g_audio.requests[g_audio.request_count++];
    r->event = (uint8_t)event;
    r->volume = volume;
    r->pitch = pitch;
    r->pan = pan;
    r->duck = duck;
}

// Queues a sound without starting it; schedule() and flush() decide whether and when it plays. A
// negative duck means the row's own music_duck, while 0 or more overrides it. Distance and
// direction apply only when the row is positional and both position and listener are given.
void audio_play_event(const audio_listener_t* listener, int32_t event, float gain, float pitch, const float* position,
                      float duck) {
    OV_CHECK(event >= 0 && event < AUDIO_EVENT_COUNT, "audio_play_event: no sound event %d", event);
    const sound_event_def_t* row = &k_sound_events[event];
    if (g_audio.request_count >= AUDIO_REQUEST_QUEUE || row->clip_count == 0) {
        g_audio.stats.requests_dropped++;
        return;
    }
    // The spread only lowers the volume: with a spread of 0.12, a draw of 0.5 gives 0.94 of the
    // row's volume.
    float volume = (1.0f - rng_float(&g_audio.rng) * row->volume_spread) * row->volume * gain;
    float pan = 0.0f;
    if (row->positional && position && listener) {
        float dx = position[0] - listener->position[0];
        float dy = position[1] - listener->position[1];
        float dz = position[2] - listener->position[2];
        float d = sqrtf(dx * dx + dy * dy + dz * dz);
        // Volume is full up to ref_distance, then falls as ref_distance / d, with a linear fade
        // over the last fifth of the range so it reaches 0 without a jump. With 2.5 and 28,
        // distance 5 gives half. At 25.2 the falloff is about 0.099 and the fade, which began at
        // 22.4, halves it to about 0.05.
        if (d >= row->max_distance) {
            volume = 0.0f;
        } else {
            if (d > row->ref_distance) volume *= row->ref_distance / d;
            float fade_from = 0.8f * row->max_distance;
            if (d > fade_from) volume *= 1.0f - (d - fade_from) / (0.2f * row->max_distance);
        }
        float h = sqrtf(dx * dx + dz * dz);
        // Almost straight above, below or at the listener there is no usable horizontal direction,
        // so pan stays 0 and the division is avoided.
        if (h > 0.25f) {
            float ux = dx / h, uz = dz / h;
            float fx = listener->forward[0], fz = listener->forward[1];
            float front = ux * fx + uz * fz;
            // Facing -z, a source towards +x gives a pan of 1 and one towards -x gives -1.
            // Straight ahead and straight behind both give 0, so the volume drop below, down to
            // 0.8 directly behind, is what tells them apart.
            pan = uz * fx - ux * fz;
            if (front < 0.0f) volume *= 1.0f + 0.2f * front;
        }
    }
    // Pitch varies both ways around the request: with a spread of 0.06, a draw of 0 gives 0.94 and
    // a draw of 0.5 leaves it unchanged.
    float p = ((2.0f * rng_float(&g_audio.rng) - 1.0f) * row->pitch_spread + 1.0f) * pitch;
    audio_push_request(event, volume, p, pan, duck < 0.0f ? row->music_duck : duck);
}

// Skips audio_play_event and its random draws, so this sound keeps a fixed volume and pitch. The
// queue's spacing and voice limits still apply.
void audio_play_ui_buy(void) {
    audio_push_request(AUDIO_UI_BUY, 0.6f, 1.0f, 0.0f, k_sound_events[AUDIO_UI_BUY].music_duck);
}

// ---- starts ----

static void report_start(int32_t event, int32_t clip, float volume, float pitch, float pan, float delay,
                         uint8_t played) {
    if (!g_audio.debug_fn) return;
    const char* name = clip >= 0 ? k_sound_clips[clip].asset_name : "";
    // Only the last path part is reported: "audio/sfx/ui_click_1" becomes "ui_click_1".
    const char* slash = strrchr(name, '/');
    audio_debug_start_t s = {k_sound_events[event].name, slash ? slash + 1 : name, volume, pitch, pan, delay, played};
    g_audio.debug_fn(&s, g_audio.debug_user);
}

static uint32_t start_variant(int32_t event, int32_t v, float volume, float pitch, uint8_t loop) {
    const sound_event_def_t* row = &k_sound_events[event];
    audio_clip_rec_t* c = &g_audio.clips[row->first_clip + v];
    // The sound is skipped, not postponed: a late start would no longer match the action that
    // caused it.
    if (c->state != 2) {
        g_audio.stats.clips_missing++;
        return 0;
    }
    uint32_t voice = g_audio_api->play(c->clip, 1, audio_clampf(volume, 0.0f, 1.0f), loop);
    if (voice == 0) return 0;
    if (pitch != 1.0f) g_audio_api->set_voice_pitch(voice, pitch);
    uint32_t* slots = g_audio.events[event].voices;
    // The slot is how audio_live_event_voices finds this voice later. A row's max_voices must stay
    // within AUDIO_EVENT_VOICES, or voices without a slot would escape the count.
    for (int32_t i = 0; i < AUDIO_EVENT_VOICES; i++) {
        if (slots[i] == 0 || !g_audio_api->is_playing(slots[i])) {
            slots[i] = voice;
            break;
        }
    }
    g_audio.stats.plays++;
    return voice;
}

// Starts a random variant at once and returns its voice, or 0 when nothing started. The delay has
// already passed by now and goes only into the debug report.
uint32_t audio_play_event_at(int32_t event, float volume, float pitch, float pan, float delay, uint8_t loop) {
    OV_CHECK(event >= 0 && event < AUDIO_EVENT_COUNT, "audio_play_event_at: no sound event %d", event);
    int32_t n = k_sound_events[event].clip_count;
    if (n == 0) return 0;
    int32_t v = (int32_t)((float)n * rng_float(&g_audio.rng));
    // Guards the index in case the float product comes out as n itself.
    if (v > n - 1) v = n - 1;
    audio_event_voices_t* ev = &g_audio.events[event];
    if (n > 1 && v == ev->last_variant) {
        // Avoids playing the same variant twice running by stepping 1 to n - 1 places on. With n =
        // 3, a repeated v of 1 and a draw of 0.6, the offset is 1 + 1 and (1 + 2) % 3 picks
        // variant 0.
        v = (v + (int32_t)((float)(n - 1) * rng_float(&g_audio.rng)) + 1) % n;
    }
    ev->last_variant = v;
    uint32_t voice = start_variant(event, v, volume, pitch, loop);
    report_start(event, k_sound_events[event].first_clip + v, volume, pitch, pan, delay, voice != 0);
    return voice;
}

// Plays one chosen variant at the row's plain volume, past the queue and the random draws. Returns
// 0 for a bad index, a device that is not running or a clip that is not ready.
uint8_t audio_preview_event(int32_t event, int32_t variant) {
    if (event < 0 || event >= AUDIO_EVENT_COUNT || variant < 0 || variant >= k_sound_events[event].clip_count) return 0;
    if (!g_audio.initialised || !audio_status_running(g_audio_api->status())) return 0;
    const sound_event_def_t* row = &k_sound_events[event];
    return start_variant(event, variant, row->volume, 1.0f, 0) != 0 ? 1 : 0;
}

// ---- world events ----

static int32_t material_sound(uint8_t sub) {
    switch (sub) {
    case 1: return AUDIO_IMPACT_CARDBOARD;
    case 3: return AUDIO_IMPACT_METAL;
    case 5: return AUDIO_GUARD_FALL;
    case 6: return AUDIO_CARD_SPILL;
    default: return AUDIO_IMPACT_WOOD;
    }
}

static float material_gain(uint8_t sub) { return sub == 6 ? 0.4f : sub == 5 ? 0.7f : 1.0f; }

// An impact at speed v with extra gain; duck follows the impact rule unless no_duck.
static void impact_sound(const audio_listener_t* l, const heist_event_t* e, float v, float extra, uint8_t no_duck) {
    // Maps speeds from 1.5 to 9 onto 0 to 1; harder hits are louder and slightly lower. At v = 6,
    // t is 0.6, the gain before material and extra is 0.7, the pitch is 0.99, and the music duck
    // of 0.25 sets in.
    float t = audio_clampf((v - 1.5f) / 7.5f, 0.0f, 1.0f);
    float gain = material_gain(e->sub) * (0.25f + 0.75f * t) * extra;
    float duck = !no_duck && v >= 6.0f ? 0.25f : 0.0f;
    audio_play_event(l, material_sound(e->sub), gain, 1.05f - 0.1f * t, e->pos, duck);
}

// Shared by the empty heart and the failed run, so when both come within a second only the first
// is heard. A granted call restarts the second, so ask only when about to play.
static uint8_t fail_allowed(void) {
    if (g_audio.clock - g_audio.last_fail < 1.0f) return 0;
    g_audio.last_fail = g_audio.clock;
    return 1;
}

static void world_event(const audio_listener_t* l, const heist_event_t* e) {
    const float* p = e->pos;
    const float row = -1.0f; // the event's own duck
    switch (e->kind) {
    case HEIST_EV_PUNCH: audio_play_event(l, AUDIO_PUNCH_WHOOSH, 1, 1, p, row); break;
    case HEIST_EV_PUNCH_HIT: {
        float k = 0.85f + 0.15f * audio_clampf(e->value, 0.0f, 1.0f);
        // Hard and cardboard targets layer the material's sound over a quieter punch.
        if (e->sub == 3 || e->sub == 4) {
            audio_play_event(l, AUDIO_IMPACT_METAL, 0.9f * k, 1.1f, p, row);
            audio_play_event(l, AUDIO_PUNCH_HIT, 0.5f * k, 1, p, row);
        } else if (e->sub == 1) {
            audio_play_event(l, AUDIO_IMPACT_CARDBOARD, k, 1, p, row);
            audio_play_event(l, AUDIO_PUNCH_HIT, 0.5f * k, 1.1f, p, row);
        } else {
            audio_play_event(l, AUDIO_PUNCH_HIT, k, 1, p, row);
        }
        break;
    }
    case HEIST_EV_THROW: {
        // A value of 11.5 or more counts as a full-strength throw. Half of that gives gain 0.75
        // and pitch 0.975.
        float w = audio_clampf(e->value / 11.5f, 0.0f, 1.0f);
        audio_play_event(l, AUDIO_THROW_WHOOSH, 0.5f + 0.5f * w, 0.9f + 0.15f * w, p, row);
        break;
    }
    case HEIST_EV_IMPACT:
        // Slower contacts stay silent, so resting or sliding props do not chatter.
        if (e->value >= 1.5f) impact_sound(l, e, e->value, 1.0f, 0);
        break;
    case HEIST_EV_PROP_KNOCKED:
        audio_play_event(l, e->sub == 3 || e->sub == 4 ? AUDIO_PC_BREAK : AUDIO_CARDBOARD_BREAK, 1, 1, p, row);
        break;
    case HEIST_EV_CARDS_SPILLED: {
        // Clamped to 1 to 4 cards, giving gains from 0.7 to 1.0; three cards give 0.9.
        float n = e->arg <= 0 ? 1.0f : (float)(e->arg < 4 ? e->arg : 4);
        audio_play_event(l, AUDIO_CARD_SPILL, 0.6f + 0.1f * n, 1, p, row);
        break;
    }
    case HEIST_EV_CARD_BAGGED: {
        // Several cards at once raise the pitch by 0.08 for each one after the first, so three
        // give 1.16. The null position leaves out distance and pan.
        float pitch = e->arg >= 2 ? 1.0f + 0.08f * (float)(e->arg - 1) : 1.0f;
        audio_play_event(l, AUDIO_CARD_PICKUP, 0.8f, pitch, nullptr, row);
        break;
    }
    case HEIST_EV_BAG_FULL:
        if (g_audio.clock - g_audio.last_bag_full >= 0.8f) {
            g_audio.last_bag_full = g_audio.clock;
            audio_play_event(l, AUDIO_UI_CLICK, 0.9f, 0.7f, nullptr, row);
        }
        break;
    case HEIST_EV_CARD_DELIVERED: {
        // Deliveries no more than 0.6 seconds apart climb one semitone each, and a longer pause
        // starts again at the base pitch. The seventh in a row has c = 6 and pitch 1.41; from the
        // thirteenth on it stays at 2, one octave up.
        if (g_audio.clock - g_audio.last_delivery > 0.6f) g_audio.delivery_run = 0;
        g_audio.last_delivery = g_audio.clock;
        int32_t c = g_audio.delivery_run < 12 ? g_audio.delivery_run : 12;
        audio_play_event(l, AUDIO_CARD_PICKUP, 0.9f, exp2f((float)c / 12.0f), nullptr, row);
        g_audio.delivery_run++;
        audio_play_event(l, AUDIO_BAG_DEPOSIT, 0.7f, 1, p, row);
        break;
    }
    case HEIST_EV_PRIZE_DELIVERED:
        // The explicit 0.4 ducks the music for a prize; the row's own duck is 0, as ordinary
        // deliveries come too often for that.
        audio_play_event(l, AUDIO_BAG_DEPOSIT, 1, 0.75f, p, 0.4f);
        audio_play_event(l, AUDIO_UI_BUY, 1, 0.9f, nullptr, row);
        audio_play_event(l, AUDIO_BAG_ZIP, 0.8f, 1, p, row);
        break;
    case HEIST_EV_REFILL_STARTED:
        audio_play_event(l, AUDIO_HEART_REFILL, 0.45f, 1, nullptr, row);
        g_audio.refill_timer = 1.1f;
        break;
    case HEIST_EV_REFILL_DONE: audio_play_event(l, AUDIO_HEART_REFILL, 1, 1.5f, nullptr, row); break;
    case HEIST_EV_HEART_EMPTY:
        // Set even when fail_allowed() refuses the sound, since the state has changed either way.
        g_audio.heart_out = 1;
        if (fail_allowed()) audio_play_event(l, AUDIO_HEART_OUT, 1, 1, nullptr, row);
        break;
    // The explicit 0 overrides the row's duck of 0.3, so being hit does not dip the music.
    case HEIST_EV_PLAYER_HIT: audio_play_event(l, AUDIO_PUNCH_HIT, 1, 0.85f, nullptr, 0.0f); break;
    case HEIST_EV_SPOTTED: audio_play_event(l, AUDIO_GUARD_ALERT, 1, 1, nullptr, row); break;
    case HEIST_EV_WIND_UP: audio_play_event(l, AUDIO_PUNCH_WHOOSH, 0.7f, 0.8f, p, row); break;
    case HEIST_EV_NPC_DOWN:
        audio_play_event(l, AUDIO_GUARD_FALL, 0.6f + 0.4f * audio_clampf(e->value / 8.0f, 0.0f, 1.0f), 1, p, row);
        break;
    case HEIST_EV_NPC_HIDDEN: audio_play_event(l, AUDIO_LOCKER_SLAM, 1, 1, p, row); break;
    case HEIST_EV_HIDING_KNOCK: audio_play_event(l, AUDIO_LOCKER_KNOCK, 1, 1, p, row); break;
    case HEIST_EV_ALARM: audio_play_event(l, AUDIO_WORKER_PANIC, 1, 1, p, row); break;
    case HEIST_EV_FOOTSTEP:
        if (e->sub == 8) {
            audio_play_event(l, AUDIO_FOOTSTEP_CARPET, 0.9f, 1.12f, nullptr, row);
        } else {
            audio_play_event(l, AUDIO_FOOTSTEP_CARPET, 1, 1, nullptr, row);
        }
        break;
    case HEIST_EV_PICK_UP:
    // These events use a fixed speed of 4, where the speed gain is 0.5: 0.225 here and 0.4 for a
    // drop, before the material's own gain.
    case HEIST_EV_OPENED: impact_sound(l, e, 4.0f, 0.45f, 1); break;
    case HEIST_EV_DROP: impact_sound(l, e, 4.0f, 0.8f, 1); break;
    case HEIST_EV_RUN_STARTED: audio_play_event(l, AUDIO_WHOOSH_CAMERA, 1, 1, nullptr, row); break;
    case HEIST_EV_RUN_ENDED:
        // An arg of 0 takes the winning sounds; other values count as a failure and share the
        // one-second gap.
        if (e->arg == 0) {
            audio_play_event(l, AUDIO_BAG_ZIP, 1, 1, nullptr, row);
            audio_play_event(l, AUDIO_UI_WIN, 1, 1, nullptr, row);
        } else if (fail_allowed()) {
            audio_play_event(l, AUDIO_UI_FAIL, 1, 1, nullptr, row);
        }
        break;
    case 28:
    case HEIST_EV_GATE_UNLOCKED: audio_play_event(l, AUDIO_UI_BUY, 1, 1, nullptr, row); break;
    case 29: audio_play_event(l, AUDIO_UI_CLICK, 1, 1, nullptr, row); break;
    case HEIST_EV_EMPTY_CONTAINER: audio_play_event(l, AUDIO_CARD_PICKUP, 0.6f, 1.25f, nullptr, row); break;
    case HEIST_EV_PRIZE_TAKEN: audio_play_event(l, AUDIO_GUARD_ALERT, 1, 0.8f, nullptr, row); break;
    default: break;
    }
}

// ---- scheduling ----

static void drop_requests(uint32_t n) { g_audio.stats.requests_dropped += n; }

// Moves this frame's requests into the delayed queue, one sound event at a time and loudest first,
// so that limits cost the quietest ones. Whatever does not fit is dropped and counted, and nothing
// waits in the request queue for the next frame.
static void schedule(void) {
    const float now = g_audio.clock;
    int32_t order[AUDIO_REQUEST_QUEUE];
    for (int32_t e = 0; e < AUDIO_EVENT_COUNT; e++) {
        int32_t n = 0;
        for (int32_t i = 0; i < g_audio.request_count; i++) {
            if (g_audio.requests[i].event != e) continue;
            // Insertion by volume, loudest first; equal volumes keep their order.
            int32_t j = n++;
            // The strict comparison is what keeps equal volumes in order.
            while (j > 0 && g_audio.requests[order[j - 1]].volume < g_audio.requests[i].volume) {
                order[j] = order[j - 1];
                j--;
            }
            order[j] = i;
        }
        if (n == 0) continue;
        const sound_event_def_t* row = &k_sound_events[e];
        audio_event_voices_t* ev = &g_audio.events[e];
        // Pending starts count as voices already taken; otherwise several frames could each fill
        // the same free voice. The result may be negative, which schedules nothing.
        int32_t free = (int32_t)row->max_voices - ((int32_t)audio_live_event_voices(e) + ev->pending);
        int32_t k = 0;
        for (; k < n && free > 0 && g_audio.delayed_count < AUDIO_DELAYED_QUEUE; k++) {
            float base = ev->next_start > now ? ev->next_start : now;
            // The first start gets the earliest allowed time. Later ones add up to half a spacing
            // at random so a burst does not sound mechanical.
            float t = k == 0 ? base : base + rng_float(&g_audio.rng) * row->spacing * 0.5f;
            // Later requests would start no sooner, so the loop ends here. Two bag_deposit
            // requests in one frame show it: with a spacing of 0.3 the second would be at least
            // 0.3 late, over the 0.2 limit, and is dropped although a voice is free.
            if (t - now > k_late_limit) break;
            // Every start moves the next allowed one, so two starts are never closer than the spacing.
            ev->next_start = t + row->spacing;
            audio_delayed_t* d = &g_audio.delayed[g_audio.delayed_count++];
            d->req = g_audio.requests[order[k]];
            d->start_time = t;
            d->request_time = now;
            ev->pending++;
            free--;
        }
        drop_requests((uint32_t)(n - k));
    }
    g_audio.request_count = 0;
}

// Music tracks count too, so they use up part of the AUDIO_MAX_VOICES budget that flush() checks.
uint32_t audio_live_voice_total(void) {
    uint32_t live = 0;
    for (int32_t e = 0; e < AUDIO_EVENT_COUNT; e++) live += audio_live_event_voices(e);
    for (int32_t t = 0; t < AUDIO_MUSIC_TRACKS; t++) {
        if (g_audio.track_voices[t] && g_audio_api->is_playing(g_audio.track_voices[t])) live++;
    }
    return live;
}

// Starts the delayed sounds that are due and packs the rest to the front of the same array. Since
// it runs after schedule(), a request with no wait starts in the update that made it.
static void flush(float dt) {
    g_audio.loudness *= expf(-dt / k_loudness_decay);
    const float now = g_audio.clock;
    uint32_t live = audio_live_voice_total();
    int32_t kept = 0;
    for (int32_t i = 0; i < g_audio.delayed_count; i++) {
        // Taken by value because the packing below writes into this array.
        audio_delayed_t d = g_audio.delayed[i];
        if (d.start_time > now + 0.0001f) {
            g_audio.delayed[kept++] = d;
            continue;
        }
        int32_t e = d.req.event;
        // Released before the outcome is known: from here the start is either a live voice or
        // given up, and keeping it pending would block a voice for good.
        g_audio.events[e].pending--;
        if (live >= AUDIO_MAX_VOICES) {
            g_audio.stats.requests_dropped++;
            continue;
        }
        // Recent loudness turns new sounds down so that a pile-up does not swamp the mix. Three
        // sounds of volume 1 in one frame, from silence, play at 1, 0.75 and 0.6.
        float volume = d.req.volume / (1.0f + g_audio.loudness / 3.0f);
        g_audio.loudness += d.req.volume;
        uint32_t voice = audio_play_event_at(e, volume, d.req.pitch, d.req.pan, d.start_time - d.request_time,
                                             k_sound_events[e].loop);
        if (voice == 0) continue;
        live++;
        // Only a sound that really started may dip the music.
        if (d.req.duck > 0.0f) audio_duck_raise(d.req.duck);
    }
    g_audio.delayed_count = kept;
}

static void clear_queues(void) {
    drop_requests((uint32_t)g_audio.request_count);
    g_audio.request_count = 0;
    g_audio.delayed_count = 0;
    // The delayed starts are gone, so their reservations must go too; flush() would no longer
    // release them.
    for (int32_t e = 0; e < AUDIO_EVENT_COUNT; e++) g_audio.events[e].pending = 0;
}

void audio_duck_raise(float duck) {
    // The strongest duck wins, but even a weaker one restarts the hold time.
    if (duck > g_audio.duck_level) g_audio.duck_level = duck;
    g_audio.duck_hold = k_duck_hold;
}

// ---- the frame ----

void audio_director_update(const audio_event_queue_t* queue, const audio_frame_t* frame) {
    if (!g_audio.initialised || !frame) return;
    // A long stall moves the clock on by at most 0.25 seconds and a negative step by none, so the
    // clock does not run backwards.
    float dt = audio_clampf(frame->dt, 0.0f, 0.25f);
    g_audio.clock += dt;
    g_audio_api->update();
    apply_volumes();
    uint32_t status = g_audio_api->status();
    uint8_t device_up = status & 0xFF;
    uint8_t running = audio_status_running(status);

    // Runs even while paused or out of focus, so loading can finish before sound resumes.
    for (int32_t i = 0; i < AUDIO_CLIP_COUNT; i++) {
        audio_clip_step(&g_audio.clips[i], device_up, k_sound_clips[i].asset_name);
    }
    audio_music_pack_step(device_up);

    audio_listener_t listener;
    memcpy(listener.position, frame->listener_position, sizeof(listener.position));
    float fx = frame->listener_forward[0], fz = frame->listener_forward[2];
    float len = sqrtf(fx * fx + fz * fz);
    // The listener's direction is flattened to the ground plane and scaled to length 1, which the
    // pan formula relies on. Looking straight up or down leaves no length to divide by, so it
    // falls back to facing -z.
    listener.forward[0] = len < 0.0001f ? 0.0f : fx / len;
    listener.forward[1] = len < 0.0001f ? -1.0f : fz / len;

    // Events that arrive while sound cannot play are discarded; saving them up would release a
    // burst on resume.
    if (!running) {
        clear_queues();
    } else {
        int32_t n = queue && queue->events ? queue->count : 0;
        // The order matters: events must become requests before schedule() sorts them, and flush()
        // must follow to start those due now.
        for (int32_t i = 0; i < n; i++) world_event(&listener, &queue->events[i]);
        audio_refill_step(frame, dt);
        schedule();
        flush(dt);
    }
    // Called in both cases and told whether sound is running, unlike the event steps above.
    audio_music_step(frame, dt, running);
}

// ---- diagnostics ----

void audio_stats(audio_stats_t* out) { *out = g_audio.stats; }

// Null turns the reports off. The callback runs inside the call that starts a sound, and user is
// handed back to it unchanged.
void audio_set_debug_callback(audio_debug_fn fn, void* user) {
    g_audio.debug_fn = fn;
    g_audio.debug_user = user;
}

int32_t audio_event_count(void) { return AUDIO_EVENT_COUNT; }

// A bad index gives an empty string, not null, so the result can be printed directly.
const char* audio_event_name(int32_t event) {
    return event >= 0 && event < AUDIO_EVENT_COUNT ? k_sound_events[event].name : "";
}

int32_t audio_event_clip_count(int32_t event) {
    return event >= 0 && event < AUDIO_EVENT_COUNT ? k_sound_events[event].clip_count : 0;
}

// Uses the states of audio_clip_step. A bad index reports 3, the failed state, so a caller polling
// for the end of loading does not wait forever.
uint8_t audio_event_clip_state(int32_t event, int32_t variant) {
    if (event < 0 || event >= AUDIO_EVENT_COUNT || variant < 0 || variant >= k_sound_events[event].clip_count) return 3;
    return g_audio.clips[k_sound_events[event].first_clip + variant].state;
}
