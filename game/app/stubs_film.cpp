// Stand-in until the intro film's drawing lands: the film frame only clears the screen and ends
// the GPU frame. Weak, so that the real definition wins wherever both are linked.
#include "engine/gfx/gfx.h"
#include "game/app/film.h"

__attribute__((weak)) uint8_t film_frame(float t, float hold_fraction) {
    (void)t, (void)hold_fraction;
    ov_gfx_pass_desc_t pass = {};
    pass.clear_color[3] = 1.0f;
    pass.clear_depth = 1.0f;
    ov_gfx_begin_pass(&pass);
    ov_gfx_end_pass();
    ov_gfx_end_frame();
    return 0;
}
