// Empty stand-ins for what the characters module defines, overridden by their own
// definitions when they are linked: no model is ready.
#include "game/render/anim_models.h"

__attribute__((weak)) anim_model_t g_anim_models[ANIM_MODEL_ROWS];

__attribute__((weak)) bool anim_model_ready(uint16_t) { return false; }

__attribute__((weak)) void anim_tables_reset(void) {}

__attribute__((weak)) bool anim_pose_and_palette(uint16_t, const anim_pose_request_t*, ov_skin_palette_slot_t*) {
    return false;
}

__attribute__((weak)) bool anim_upload_palette(uint16_t, const ov_anim_mat3x4_t*, uint32_t, ov_skin_palette_slot_t*) {
    return false;
}

