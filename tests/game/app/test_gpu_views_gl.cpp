// The cheap default shading against the reference shading (full shadow filter, one lit program for
// every surface kind) on the fixed views of the three floors: each view is
// drawn with both, and the pictures may differ only a little on average and in few pixels. The
// pictures and their difference are written under artifacts/.
#include <cstdlib>

#include "game/render/render.h"
#include "tests/game/app/gpu_views.h"

namespace {

// How far the defaults may stray from the reference: the mean absolute difference per channel
// (0-255) and the share of pixels where some channel moved by more than k_changed. The characters'
// hair and skirt chains swing on between the two pictures (about 1.5 % of the corridor's pixels,
// mean 1.5); the level itself moves by well under 1 %.
constexpr double k_max_mean = 2.0;
constexpr int k_changed = 24;
constexpr double k_max_changed_share = 0.025;

struct picture_difference_t {
    double mean[3];
    double changed_share;
};

picture_difference_t compare(const gl_image_t& a, const gl_image_t& b, gl_image_t* diff) {
    picture_difference_t d = {};
    diff->w = a.w;
    diff->h = a.h;
    diff->px.assign(a.px.size(), 255);
    size_t changed = 0;
    const size_t n = (size_t)a.w * a.h;
    for (size_t i = 0; i < n; ++i) {
        int most = 0;
        for (int c = 0; c < 3; ++c) {
            const int delta = std::abs((int)a.px[i * 4 + c] - (int)b.px[i * 4 + c]);
            d.mean[c] += delta;
            most = delta > most ? delta : most;
            diff->px[i * 4 + c] = (uint8_t)(255 - (delta * 8 > 255 ? 255 : delta * 8));
        }
        changed += most > k_changed;
    }
    for (double& m : d.mean) m /= (double)n;
    d.changed_share = (double)changed / (double)n;
    return d;
}

// Frozen frames until the lit programs have linked again after a switch.
bool relinked() {
    for (int i = 0; i < 600; ++i) {
        gpu_views::draw_frozen();
        bool ready = true;
        for (uint32_t r = 0; r < RENDER_PROGRAM_COUNT; ++r)
            ready = ready && ov_gfx_program_ready(render_program_row(r)->program);
        if (ready) return true;
    }
    return false;
}

TEST(GpuViewsGL, DefaultShadingStaysCloseToTheReference) {
    for (int v = 0; v < gpu_views::k_view_count; ++v) {
        const gpu_views::view_t& view = gpu_views::k_views[v];
        SCOPED_TRACE(view.name);
        std::string error;
        ASSERT_TRUE(gpu_views::reach(view.stage, &error)) << error;
        gl_image_t fast, reference, diff;
        gpu_views::draw_frozen();
        gpu_views::draw_frozen(&fast);
        render_set_reference_lighting(1);
        ASSERT_TRUE(relinked());
        gpu_views::draw_frozen(&reference);
        render_set_reference_lighting(0);
        ASSERT_TRUE(relinked());
        const picture_difference_t d = compare(fast, reference, &diff);
        gl_save_png(fast, std::string("gpu_view_") + view.name + ".png");
        gl_save_png(reference, std::string("gpu_view_") + view.name + "_reference.png");
        gl_save_png(diff, std::string("gpu_view_") + view.name + "_difference.png");
        std::printf("%s: mean difference %.3f %.3f %.3f, %.3f%% of pixels changed by more than %d\n", view.name,
                    d.mean[0], d.mean[1], d.mean[2], 100.0 * d.changed_share, k_changed);
        for (double m : d.mean) EXPECT_LE(m, k_max_mean);
        EXPECT_LE(d.changed_share, k_max_changed_share);
        // The view really shows a floor: not one flat colour.
        float mean, spread;
        gl_luma_stats(fast, &mean, &spread);
        EXPECT_GT(spread, 8.0f);
    }
    gpu_views::stop();
}

}  // namespace
