/*
 * Times the animation work of one character frame: four clips are sampled at the same time,
 * blended over the rest pose, turned into model matrices and then into a skinning palette. The
 * character is built before the timed loop. Each stage reads the array written by the stage before
 * it, so their order is fixed.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/gfx/anim_pose.h"

enum { JOINTS = 65, FRAMES = 31, CLIPS = 4 };

// A chain-and-branches skeleton of 65 joints and four clips that drive every joint.
struct bench_character_t {
    // The skeleton, skin and clips below point into these arrays, so a copy of the struct would
    // still refer to the original's data.
    uint16_t parent[JOINTS], end[JOINTS], skin_index[JOINTS];
    uint32_t names[JOINTS];
    ov_anim_trs_t rest[JOINTS];
    ov_anim_mat3x4_t inverse_bind[JOINTS];
    std::vector<float> samples[CLIPS];
    uint16_t t_joints[JOINTS], r_joints[JOINTS];
    ov_anim_skeleton_t skeleton;
    ov_anim_skin_t skin;
    ov_anim_clip_t clips[CLIPS];
};

static void bench_build(bench_character_t* c) {
    for (uint16_t j = 0; j < JOINTS; j++) {
        // Each joint hangs from the one before it and 0xFFFF marks the root, so joint 64 depends
        // on all 64 others.
        c->parent[j] = j == 0 ? 0xFFFF : (uint16_t)(j - 1);
        c->end[j] = JOINTS;
        c->names[j] = j;
        c->rest[j] = {{0, 0.1f, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        c->inverse_bind[j] = {};
        c->inverse_bind[j].m[0][0] = c->inverse_bind[j].m[1][1] = c->inverse_bind[j].m[2][2] = 1.0f;
        c->skin_index[j] = j;
        c->t_joints[j] = j;
        c->r_joints[j] = j;
    }
    c->skeleton = {1, c->parent, c->end, c->names, c->rest, JOINTS};
    c->skin = {1, c->skin_index, c->inverse_bind, 0, JOINTS};
    for (int k = 0; k < CLIPS; k++) {
        std::vector<float>& s = c->samples[k];
        for (int f = 0; f < FRAMES; f++) {
            // A frame holds all translations, then all rotations: 65 * 3 + 65 * 4 = 455 floats.
            for (int j = 0; j < JOINTS; j++) s.insert(s.end(), {0.0f, 0.1f, 0.01f * f});
            for (int j = 0; j < JOINTS; j++) {
                // The sine and cosine of one angle make a unit quaternion about x; k shifts the
                // phase so that the clips differ.
                float a = 0.02f * (float)(f + k + j);
                s.insert(s.end(), {sinf(a), 0.0f, 0.0f, cosf(a)});
            }
        }
        ov_anim_clip_t& clip = c->clips[k];
        clip = {};
        clip.skeleton_id = 1;
        clip.duration = 1.0;
        clip.rest = c->rest;
        // Taken after the last insert, because growing the vector can move its storage.
        clip.samples = s.data();
        clip.translation_joints = c->t_joints;
        clip.rotation_joints = c->r_joints;
        clip.scale_joints = c->r_joints;
        clip.frame_count = FRAMES;
        clip.joint_count = JOINTS;
        clip.translation_count = JOINTS;
        clip.rotation_count = JOINTS;
    }
}

static void BM_anim_character_frame(benchmark::State& state) {
    static bench_character_t c;
    bench_build(&c);
    static ov_anim_trs_t sampled[CLIPS][JOINTS], blended[JOINTS];
    static ov_anim_mat3x4_t model[JOINTS], palette[JOINTS];
    double t = 0.0;
    for (auto _ : state) {
        t += 0.0137;
        // Keeps the time within the clip: the 73rd step reaches 1.0001 and wraps to 0.0001.
        if (t > 1.0) t -= 1.0;
        ov_anim_layer_t layers[CLIPS];
        for (int k = 0; k < CLIPS; k++) {
            ov_anim_sample_clip(&c.clips[k], t, sampled[k]);
            layers[k] = {sampled[k], nullptr, 0.25f + 0.1f * (float)k};
        }
        ov_anim_blend_layers(layers, CLIPS, c.rest, JOINTS, blended);
        ov_anim_local_to_model(&c.skeleton, blended, model, 0, JOINTS);
        ov_anim_skin_matrices(&c.skin, model, JOINTS, palette, JOINTS);
        benchmark::DoNotOptimize(palette);
    }
}
BENCHMARK(BM_anim_character_frame)->Unit(benchmark::kMicrosecond);
