// The SDL2 output device: audio subsystem only, 48000 Hz stereo float (SDL
// converts when the hardware wants another format).
#include <cstring>
#include <type_traits>

#include <SDL.h>

#include "engine/audio/mixer.h"
#include "engine/core/log.h"

// SDL's desired/obtained format record, taken from SDL_OpenAudioDevice's own signature.
template <class F>
struct sdl_format_of;
// C is the third parameter, a pointer to const. The pointer has to come off first, because the
// const belongs to what it points at.
template <class R, class A, class B, class C, class D, class E>
struct sdl_format_of<R (*)(A, B, C, D, E)> {
    using type = std::remove_const_t<std::remove_pointer_t<C>>;
};
using sdl_format_t = sdl_format_of<decltype(&SDL_OpenAudioDevice)>::type;

static struct {
    SDL_AudioDeviceID device;
    ov_audio_render_fn render;
} s_sdl;

// len counts bytes, 8 per stereo frame: 4096 bytes ask for 512 frames.
static void sdl_callback(void*, Uint8* stream, int len) {
    // SDL holds the device lock around this call.
    s_sdl.render((float*)stream, (uint32_t)len / (2 * sizeof(float)));
}

static uint8_t sdl_open(ov_audio_render_fn render) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        ov_log_printf(OV_LOG_WARN, "audio", "audio_init: no audio device (%s) -- running silent", SDL_GetError());
        return 0;
    }
    // These drivers accept audio and throw it away (or into a file): no device.
    const char* driver = SDL_GetCurrentAudioDriver();
    // Can only be asked after the subsystem is up, since that is when SDL picks a driver.
    if (!driver || strcmp(driver, "dummy") == 0 || strcmp(driver, "disk") == 0) {
        ov_log_printf(OV_LOG_WARN, "audio", "audio_init: device down (SDL driver \"%s\") -- running silent",
                      driver ? driver : "none");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    sdl_format_t want;
    sdl_format_t have;
    SDL_zero(want);
    SDL_zero(have);
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    // About 10.7 ms of sound per callback at 48 kHz.
    want.samples = 512;
    want.callback = sdl_callback;
    // Stored before the device exists, so the callback cannot find it unset.
    s_sdl.render = render;
    // The final 0 allows no deviation from want, so the callback can rely on stereo float at 48000
    // Hz. The device opens paused and stays silent until sdl_start. On failure the subsystem is
    // released here, as the mixer closes only a backend that opened.
    s_sdl.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s_sdl.device == 0) {
        ov_log_printf(OV_LOG_WARN, "audio", "audio_init: cannot open the audio device (%s) -- running silent",
                      SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    ov_log_printf(OV_LOG_INFO, "audio", "audio_init: SDL driver \"%s\", 48000 Hz stereo, %u-frame buffer", driver,
                  (unsigned)have.samples);
    return 1;
}

static void sdl_close(void) {
    if (s_sdl.device) SDL_CloseAudioDevice(s_sdl.device);
    s_sdl.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static uint8_t sdl_start(void) {
    SDL_PauseAudioDevice(s_sdl.device, 0);
    // The mixer keeps this result as its running flag, so after a failed start it tries again at
    // the next run-state change.
    return SDL_GetAudioDeviceStatus(s_sdl.device) == SDL_AUDIO_PLAYING;
}

static void sdl_stop(void) {
    // While paused SDL does not call the callback, so voices hold their positions.
    SDL_PauseAudioDevice(s_sdl.device, 1);
}

static void sdl_lock(void) {
    // Keeps the callback from running until sdl_unlock; hold it briefly, or the sound drops out.
    SDL_LockAudioDevice(s_sdl.device);
}

static void sdl_unlock(void) {
    SDL_UnlockAudioDevice(s_sdl.device);
}

// Filled by position, so the order must match the fields of ov_audio_backend_t.
static const ov_audio_backend_t s_sdl_backend = {sdl_open, sdl_close, sdl_start, sdl_stop, sdl_lock, sdl_unlock};

const ov_audio_backend_t* ov_audio_backend_sdl(void) {
    return &s_sdl_backend;
}
