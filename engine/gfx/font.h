#pragma once
// Fonts drawn from their glyph outlines: the "FONT" asset (type 5), a pool of font
// instances with fallback chains of up to eight assets, kerning, measuring with a
// per-font cache, and the per-font glyph cache whose rows the curve-text shader reads.
#include <cstddef>
#include <cstdint>

#define OV_FONT_ASSET_TYPE 5
#define OV_FONT_VERSION 5
#define OV_FONT_MAX_SOURCES 8
#define OV_FONT_ROW_TEXELS 2048
#define OV_FONT_MAX_CURVES 511
#define OV_FONT_MAX_CONTOUR_POINTS 1023

struct ov_font_pool_desc_t {
    uint16_t max_fonts;
};

struct ov_font_desc_t {
    uint16_t max_glyphs;          // 2..2048
    uint16_t measure_cache_size;  // 0 or a power of two up to 32768
};

struct ov_font_metrics_t {
    int16_t ascent;
    int16_t descent;
    int16_t line_gap;
    int16_t units_per_em;
    int16_t line_height;
    int16_t underline_pos;
    int16_t underline_thickness;
    int16_t strike_pos;
    int16_t strike_thickness;
};

// One 24-byte glyph record of the asset, read in place.
struct ov_font_glyph_record_t {
    uint32_t code_point;
    uint32_t offset;  // kerning pairs, then the outline
    int16_t advance;
    int16_t x_min;
    int16_t y_min;
    int16_t x_max;
    int16_t y_max;
    uint16_t curve_count;
    uint16_t pair_count;
    uint16_t reserved;
};
static_assert(sizeof(ov_font_glyph_record_t) == 24, "glyph record is 24 bytes");

struct ov_font_glyph_slot_t {
    uint32_t code_point;  // 0xFFFFFFFF for the missing-glyph box
    int16_t band_refs;
    uint16_t row;
    uint8_t bands;
    int16_t advance;
    int16_t x_min;
    int16_t y_min;
    int16_t x_max;
    int16_t y_max;
    uint8_t built;
    uint32_t last_used;
};

// One quadratic curve: p0 start, p1 control, p2 end, in font units.
struct ov_font_curve_t {
    float p[6];
};

struct ov_font_t {
    int16_t ascent;
    int16_t descent;
    int16_t line_gap;
    int16_t units_per_em;
    int16_t line_height;
    int16_t underline_pos;
    int16_t underline_thickness;
    int16_t strike_pos;
    int16_t strike_thickness;
    uint8_t resolved;

    uint32_t sources[OV_FONT_MAX_SOURCES];
    uint32_t source_revision[OV_FONT_MAX_SOURCES];
    uint8_t source_count;

    uint32_t curve_texture;
    ov_font_glyph_slot_t* slots;
    uint16_t max_glyphs;
    uint16_t next_slot;
    uint16_t* slot_hash;
    uint16_t slot_hash_size;

    uint64_t* measure_hash;
    float* measure_size;
    float* measure_result;  // width, height per entry
    uint8_t* measure_used;
    uint32_t measure_cache_size;
    uint32_t measure_mask;

    uint8_t has_kerning;

    uint16_t ascii_glyph[128];
    uint8_t ascii_source[128];
};

struct ov_font_size_t {
    float width;
    float height;
};

struct ov_font_glyph_metrics_t {
    int16_t advance;
    int16_t x_min;
    int16_t y_min;
    int16_t x_max;
    int16_t y_max;
    uint8_t found;
};

struct ov_font_stats_t {
    uint16_t slots_used;
    uint16_t max_glyphs;
    uint32_t texels_used;
    uint32_t texels_total;
};

// Pool, instances and the fallback chain.
void ov_font_init(const ov_font_pool_desc_t* desc);
void ov_font_shutdown(void);
void ov_font_update(void);
uint32_t ov_font_create(const ov_font_desc_t* desc);
void ov_font_destroy(uint32_t font);
uint8_t ov_font_valid(uint32_t font);
ov_font_t* ov_font_get(uint32_t font);
void ov_font_add_source(uint32_t font, uint32_t request);

// Asset handler of type 5: refuses (returns 0) an asset whose tables or outlines do not hold.
uint32_t ov_font_asset_activate(const uint8_t* data, uint32_t size);
void ov_font_asset_bind(const uint8_t* data, uint32_t size, uint32_t handle, void** object);

// Metrics, kerning, measuring.
ov_font_metrics_t* ov_font_metrics(ov_font_metrics_t* out, uint32_t font);
int32_t ov_font_kerning(const ov_font_t* font, uint32_t left, uint32_t right);
ov_font_size_t ov_font_measure(uint32_t font, const char* text, size_t length, float size, float letter_spacing);
ov_font_size_t ov_font_measure_cstr(uint32_t font, const char* text, float size, float letter_spacing);
void ov_font_glyph_metrics(ov_font_glyph_metrics_t* out, uint32_t font, uint32_t code_point);
int32_t ov_font_kerning_by_handle(uint32_t font, uint32_t left, uint32_t right);
void ov_font_stats(ov_font_stats_t* out, uint32_t font);
void ov_font_clear_measure_caches(void);
void ov_font_clear_measure_cache(uint32_t font);
int16_t ov_font_quantize(float value);

// Glyph cache.
ov_font_glyph_slot_t* ov_font_glyph(ov_font_t* font, uint32_t code_point);
ov_font_glyph_slot_t* ov_font_glyph_by_handle(uint32_t font, uint32_t code_point);
uint32_t ov_font_curve_texture(uint32_t font);
void ov_font_upload_glyph(ov_font_t* font, uint16_t slot, const ov_font_glyph_record_t* record,
                          const ov_font_curve_t* curves, uint16_t curve_count);
void ov_font_build_tofu(ov_font_t* font);
