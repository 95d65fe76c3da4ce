#pragma once
// Placed and dressing props, loose items, loot cards, cards flying into the bag and the bag with
// the cards in it, queued as static draws each play frame. Nothing here changes the run.
#include <cstdint>

#include "game/render/render.h"
#include "game/render/scene_inputs.h"

struct heist_run_t;
struct prop_def_t;

enum : uint32_t { SCENE_LOOT_MODELS = 8, SCENE_BAG_SLOTS = 4, SCENE_BAG_SHOWN = 12 };

struct scene_loot_style_t {
    uint32_t decal_colour;
    uint32_t tint;
    float decal_size;
    float decal_strength;
    float decal_extra;
};

struct scene_bag_slot_t {
    float x, y, z;
    float yaw;
};

extern const scene_loot_style_t k_scene_loot_styles[SCENE_LOOT_MODELS];
extern const scene_bag_slot_t k_scene_bag_slots[SCENE_BAG_SLOTS];

// One loot card of GPU model 1 to 7; any other model is refused with one logged line.
void scene_draw_loot(int32_t model, const float position[3], const float rotation[4], float scale, uint8_t on_floor,
                     uint8_t targeted);
// The prop a character carries, at the hand's position and rotation, with its glow twin.
void scene_draw_carried_prop(const heist_run_t* run, int32_t placed, const float position[3],
                             const float rotation[4]);
// Every placed prop, dressing prop, loose item, loot card, flying card and the bag with its cards.
// eye: the frame's (shaken) camera eye, for the glint of the container holding the best card.
void scene_draw_props(const heist_run_t* run, const float eye[3]);
