// The three floors and the clip table. The header values are final; the
// arrays (rooms, fixtures, placements, ...) are empty until the authored
// floors replace this file, and every lookup copes with empty arrays.
#include "game/heist/level.h"

// Fields left out below are zero on purpose: empty arrays and unset points.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

static const level_marker_t k_marker_floor1 = {27.5f, 0, -12.0f, -1.0f, 0, 0, 0, 0, 1.0f, 0.4508f, 0.063f, 0};
static const level_marker_t k_marker_floor2 = {35.0f, 0, -15.0f, -1.0f, 0, 0, 0, 0, 1.0f, 0.4508f, 0.063f, 0};
static const level_marker_t k_marker_floor3 = {39.0f, 0, -10.5f, -0.9903f, -0.1393f, 0, 0, 0, 0.6867f, 0.3763f, 0.117f, 0};

// "reader_post_led" stands on every gate reader.
#define READER_LIGHT_PROP 110

const level_def_t k_level_defs[LEVEL_FLOOR_COUNT] = {
    {
        .name = "floor1",
        .lover_prop = 235,
        .wall_thickness = 0.2f,
        .ref_height = {2.1f, 2.45f, 2.75f},
        .value_110 = 110,
        .bounds_x0 = 0, .bounds_z0 = -25, .bounds_x1 = 31, .bounds_z1 = 0,
        .start_room = 0,
        .start_fixture = 0,
        .intro_look_x = 1.0f, .intro_look_z = -13.9f,
        .intro_extra = 1.0472f,
        .bag_yaw = 1.5708f,
        .prize_room = 8, .prize_placement = 202, .prize_card_model = 2, .prize_card_count = 5,
        .reserved16 = LEVEL_NONE16,
        .marker = &k_marker_floor1,
        .gate_reader_light_prop = READER_LIGHT_PROP,
    },
    {
        .name = "floor2",
        .lover_prop = 236,
        .wall_thickness = 0.2f,
        .ref_height = {2.1f, 2.45f, 2.75f},
        .value_110 = 110,
        .bounds_x0 = 0, .bounds_z0 = -30, .bounds_x1 = 55, .bounds_z1 = 0,
        .start_room = 0,
        .start_fixture = 0,
        .intro_look_x = 2.0f, .intro_look_z = -16.8f,
        .intro_extra = 1.1519f,
        .bag_yaw = 1.5708f,
        .prize_room = 12, .prize_placement = 280, .prize_card_model = 0, .prize_card_count = 0,
        .reserved16 = LEVEL_NONE16,
        .marker = &k_marker_floor2,
        .gate_reader_light_prop = READER_LIGHT_PROP,
    },
    {
        .name = "floor3",
        .lover_prop = 237,
        .wall_thickness = 0.2f,
        .ref_height = {2.2f, 2.6f, 2.9f},
        .value_110 = 110,
        .bounds_x0 = 0, .bounds_z0 = -30, .bounds_x1 = 43, .bounds_z1 = 0,
        .start_room = 0,
        .start_fixture = 0,
        .intro_look_x = 2.2f, .intro_look_z = -16.6f,
        .intro_extra = 1.1345f,
        .bag_yaw = 0,
        .prize_room = 12, .prize_placement = 147, .prize_card_model = 4, .prize_card_count = 1,
        .reserved16 = LEVEL_NONE16,
        .marker = &k_marker_floor3,
        .gate_reader_light_prop = READER_LIGHT_PROP,
    },
};

// The heroine's punch lands 0.133 s into its clip; the other rows come with
// the authored clip table.
const clip_param_t k_clip_params[] = {
    {"lin", "punch", 0, 0.133f, 0, 0},
};
const int32_t k_clip_param_count = (int32_t)(sizeof k_clip_params / sizeof k_clip_params[0]);
