#pragma once
// Sprite batcher: atlas region polygons, custom meshes tinted with a region's texture, and
// nine-slice panels, written into the frame arenas. Consecutive draws with the same material
// and page merge into one GPU draw.
#include <cstdint>

// Bytes of one sprite vertex before the material's per-vertex parameters.
#define OV_SPRITE_VERTEX_BASE 20
#define OV_SPRITE_CACHE_SIZE 16

enum { OV_SPRITE_FLIP_X = 1, OV_SPRITE_FLIP_Y = 2 };

// Draws recorded by each batcher since start-up; readers compare them modulo 2^32.
struct ov_sprite_draw_counters_t {
    uint32_t sprite;
    uint32_t mesh;
    uint32_t nine_slice;
    uint32_t text;
};
enum { OV_SPRITE_COUNTER_SPRITE = 0, OV_SPRITE_COUNTER_MESH, OV_SPRITE_COUNTER_NINE_SLICE, OV_SPRITE_COUNTER_TEXT };

// Entity sprite pass item: 8 bytes the sorter uses, the entity and its sort key.
struct ov_sprite_draw_item_t {
    uint8_t reserved[8];
    uint32_t entity;
    uint32_t sort_key;
};

void ov_sprite_begin(uint32_t material);
// transform: 4x4 column-major. params: P x 16 bytes of per-vertex material parameters, or
// param_bytes 0 for the material's defaults. Each draw returns 1 when recorded.
uint8_t ov_sprite_draw(uint32_t atlas, uint32_t region, const float* transform, float pivot_x, float pivot_y,
                       uint32_t color, uint8_t flags, const void* params, uint8_t param_bytes);
uint8_t ov_sprite_draw_mesh(uint32_t atlas, uint32_t region, const float* positions, uint32_t vertex_count,
                            const uint16_t* indices, uint32_t index_count, const float* transform, uint32_t color,
                            const void* params, uint8_t param_bytes);
uint8_t ov_sprite_draw_nine_slice(uint32_t atlas, uint32_t region, const float* transform, float width, float height,
                                  float pivot_x, float pivot_y, const uint16_t* insets, float inset_scale,
                                  uint32_t color, uint8_t flags, const void* params, uint8_t param_bytes);
// Entity sprite pass over the sprite, transform, drawable and material stores (sprite_entities.cpp).
void ov_sprite_draw_entities(const ov_sprite_draw_item_t* items, uint32_t count);
void ov_sprite_shutdown(void);

void ov_sprite_draw_counters(ov_sprite_draw_counters_t* out);
// Called by the batchers (text included) for each draw they record.
void ov_sprite_count_draw(uint32_t counter);
