// The skinned-model table for renderer programs that link no characters: no model is ever ready,
// so skinned draws are skipped.
#include "game/render/anim_models.h"

anim_model_t g_anim_models[ANIM_MODEL_ROWS];
bool anim_model_ready(uint16_t) { return false; }
bool anim_pose_and_palette(uint16_t, const anim_pose_request_t*, ov_skin_palette_slot_t*) { return false; }
bool anim_upload_palette(uint16_t, const ov_anim_mat3x4_t*, uint32_t, ov_skin_palette_slot_t*) { return false; }
