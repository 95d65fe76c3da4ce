/*
 * Stores sprite components as parallel columns over a sparse set and binds each one to a region of
 * an atlas resource. Callers name a region by atlas and hash, and the resolve pass later looks it
 * up once the atlas is ready, caching pointers to its geometry together with the atlas generation.
 * Later passes use that generation to spot stale rows and are skipped while nothing has changed. A
 * region can also be bound at once by index. Flags record which rows are resolved and which sizes
 * or borders the caller set, so that resolving does not overwrite a chosen size.
 */
#include "engine/ecs/ecs_sprite.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/trap.h"
#include "engine/resource/resource.h"

// Each column has one entry per dense position. A new column must be added to the allocation and
// its null check, and to the add, move and free functions, or rows will mix data from different
// entities.
struct sprite_store_t {
    ov_ecs_sparse_set_t set;
    uint32_t* atlas;
    uint64_t* region_hash;
    uint16_t* region_index;
    // The atlas generation for which region was filled; it only counts while the resolved flag is
    // set.
    uint32_t* generation;
    ov_atlas_region_view_t* region;
    float (*size)[2];
    int16_t (*borders)[4];
    float* border_scale;
    uint8_t* flags;
    // The resource change counter as read by the last full resolve pass.
    uint32_t last_change_counter;
    // Set by ov_ecs_sprite_set_region so that the next resolve runs even when no resource has
    // changed.
    uint8_t changed;
    uint8_t initialised;
};

static sprite_store_t s_sprite;

// Resets every column, because the position may still hold values from a component removed
// earlier.
static void sprite_on_add(uint16_t p) {
    s_sprite.atlas[p] = 0;
    s_sprite.region_hash[p] = 0;
    s_sprite.region_index[p] = 0;
    s_sprite.generation[p] = 0;
    memset(&s_sprite.region[p], 0, sizeof(s_sprite.region[p]));
    s_sprite.size[p][0] = s_sprite.size[p][1] = 0.0f;
    memset(s_sprite.borders[p], 0, sizeof(s_sprite.borders[p]));
    // Starts at 1 and not 0, in keeping with the setter, which accepts only positive scales.
    s_sprite.border_scale[p] = 1.0f;
    s_sprite.flags[p] = 0;
}

static void sprite_on_move(uint16_t dst, uint16_t src) {
    s_sprite.atlas[dst] = s_sprite.atlas[src];
    s_sprite.region_hash[dst] = s_sprite.region_hash[src];
    s_sprite.region_index[dst] = s_sprite.region_index[src];
    s_sprite.generation[dst] = s_sprite.generation[src];
    s_sprite.region[dst] = s_sprite.region[src];
    memcpy(s_sprite.size[dst], s_sprite.size[src], sizeof(s_sprite.size[0]));
    memcpy(s_sprite.borders[dst], s_sprite.borders[src], sizeof(s_sprite.borders[0]));
    s_sprite.border_scale[dst] = s_sprite.border_scale[src];
    s_sprite.flags[dst] = s_sprite.flags[src];
}

static void sprite_free_columns(void) {
    free(s_sprite.atlas);
    free(s_sprite.region_hash);
    free(s_sprite.region_index);
    free(s_sprite.generation);
    free(s_sprite.region);
    free(s_sprite.size);
    free(s_sprite.borders);
    free(s_sprite.border_scale);
    free(s_sprite.flags);
}

// Called for each destroyed entity, whether or not it has a sprite.
static void sprite_remove_if_present(ov_ecs_entity_t e) {
    if (ov_ecs_sprite_has(e)) ov_ecs_sprite_remove(e);
}

uint32_t ov_ecs_sprite_init(const ov_ecs_desc_t* desc) {
    OV_CHECK(desc && desc->capacity, "ov_ecs_sprite_init: null description or capacity 0");
    // The memset below would lose the columns of a running store, so it has to be shut down before
    // another init.
    OV_CHECK(!s_sprite.initialised, "ov_ecs_sprite_init: already initialised");
    memset(&s_sprite, 0, sizeof(s_sprite));
    uint32_t r = ov_ecs_set_init(&s_sprite.set, desc->capacity, sprite_on_add, sprite_on_move);
    if (r) return r;
    const uint16_t n = desc->capacity;
    s_sprite.atlas = (uint32_t*)calloc(n, sizeof(uint32_t));
    s_sprite.region_hash = (uint64_t*)calloc(n, sizeof(uint64_t));
    s_sprite.region_index = (uint16_t*)calloc(n, sizeof(uint16_t));
    s_sprite.generation = (uint32_t*)calloc(n, sizeof(uint32_t));
    s_sprite.region = (ov_atlas_region_view_t*)calloc(n, sizeof(ov_atlas_region_view_t));
    s_sprite.size = (float(*)[2])calloc(n, sizeof(float[2]));
    s_sprite.borders = (int16_t(*)[4])calloc(n, sizeof(int16_t[4]));
    s_sprite.border_scale = (float*)calloc(n, sizeof(float));
    s_sprite.flags = (uint8_t*)calloc(n, 1);
    if (!s_sprite.atlas || !s_sprite.region_hash || !s_sprite.region_index || !s_sprite.generation ||
        !s_sprite.region || !s_sprite.size || !s_sprite.borders || !s_sprite.border_scale || !s_sprite.flags) {
        // Some columns may have been allocated and others not; free accepts the null ones.
        sprite_free_columns();
        ov_ecs_set_free(&s_sprite.set);
        memset(&s_sprite, 0, sizeof(s_sprite));
        return 1;
    }
    ov_ecs_component_type_t t = {"sprite", ov_ecs_sprite_has, sprite_remove_if_present, nullptr, nullptr};
    ov_ecs_register_type(&t);
    s_sprite.initialised = 1;
    return 0;
}

void ov_ecs_sprite_shutdown(void) {
    sprite_free_columns();
    ov_ecs_set_free(&s_sprite.set);
    // Also clears initialised, which turns ov_ecs_sprite_resolve into a no-op and lets the store
    // be initialised again.
    memset(&s_sprite, 0, sizeof(s_sprite));
}

uint8_t ov_ecs_sprite_has(ov_ecs_entity_t e) { return ov_ecs_set_has(&s_sprite.set, e); }

uint8_t ov_ecs_sprite_add(ov_ecs_entity_t e) {
    ov_ecs_set_add(&s_sprite.set, e);
    return 1;
}

void ov_ecs_sprite_remove(ov_ecs_entity_t e) { ov_ecs_set_remove(&s_sprite.set, e); }

// Turns an entity into its column position, with checks that report the name of the calling
// function.
static uint16_t pos(ov_ecs_entity_t e, const char* call) { return ov_ecs_store_position(&s_sprite.set, e, call); }

// ---------------------------------------------------------------- regions

static void ov_ecs_sprite_fill_region(uint16_t i, uint32_t atlas, uint32_t index) {
    const ov_atlas_region_t* region = ov_atlas_region(atlas, index);
    OV_CHECK(region, "ov_ecs_sprite_fill_region: atlas %u has no region %u", atlas, index);
    ov_atlas_region_view_t* v = &s_sprite.region[i];
    v->region = region;
    v->positions = ov_atlas_region_positions(atlas, index);
    v->uvs = ov_atlas_region_uvs(atlas, index);
    v->indices = ov_atlas_region_indices(atlas, index);
    // A region without vertices, or an atlas without pages, gets texture 0 and its page is never
    // looked up.
    v->page_texture =
        (region->vertex_count != 0 && ov_atlas_page_count(atlas) != 0) ? ov_atlas_page_texture(atlas, region->page) : 0;
    v->scale = ov_atlas_scale(atlas);
}

// Needs the row's region view to be filled first, since it reads the layout size through it. A
// size set by the caller stays.
static void sprite_size_from_region(uint16_t i) {
    if (s_sprite.flags[i] & OV_ECS_SPRITE_EXPLICIT_SIZE) return;
    const ov_atlas_region_t* r = s_sprite.region[i].region;
    s_sprite.size[i][0] = r->layout_size[0];
    s_sprite.size[i][1] = r->layout_size[1];
}

// Drops the cached region but keeps the atlas and hash, so a later pass can try again. The size
// falls to 0 unless the caller set it. Index 0 is also a real region, so only the flag tells
// whether a row is resolved.
static void sprite_unresolve(uint16_t i) {
    s_sprite.region_index[i] = 0;
    s_sprite.generation[i] = 0;
    memset(&s_sprite.region[i], 0, sizeof(s_sprite.region[i]));
    s_sprite.flags[i] &= (uint8_t)~OV_ECS_SPRITE_RESOLVED;
    if (!(s_sprite.flags[i] & OV_ECS_SPRITE_EXPLICIT_SIZE)) s_sprite.size[i][0] = s_sprite.size[i][1] = 0.0f;
}

// Only records the request, so the atlas need not be ready yet. The old region is dropped at once,
// and the row stays unresolved until ov_ecs_sprite_resolve finds the new one.
void ov_ecs_sprite_set_region(ov_ecs_entity_t e, uint32_t atlas, uint64_t region_hash) {
    const uint16_t i = pos(e, "ov_ecs_sprite_set_region");
    OV_CHECK(atlas, "ov_ecs_sprite_set_region: atlas 0");
    s_sprite.atlas[i] = atlas;
    s_sprite.region_hash[i] = region_hash;
    sprite_unresolve(i);
    s_sprite.changed = 1;
}

// Binds immediately, so the atlas must be ready and the region must have vertices. No resolve pass
// has to be requested, as the row already carries the current generation.
void ov_ecs_sprite_set_region_index(ov_ecs_entity_t e, uint32_t atlas, uint16_t region_index) {
    const uint16_t i = pos(e, "ov_ecs_sprite_set_region_index");
    OV_CHECK(atlas && ov_res_is_ready(atlas), "ov_ecs_sprite_set_region_index: atlas %u is not ready", atlas);
    OV_CHECK(region_index < ov_atlas_region_count(atlas), "ov_ecs_sprite_set_region_index: region %u of %u", region_index,
             ov_atlas_region_count(atlas));
    const ov_atlas_region_t* region = ov_atlas_region(atlas, region_index);
    OV_CHECK(region && region->vertex_count, "ov_ecs_sprite_set_region_index: region %u has no vertices", region_index);
    s_sprite.atlas[i] = atlas;
    // Keeps the name hash as well, because after an atlas generation change the resolve pass
    // searches by hash, and the region may then have another index.
    s_sprite.region_hash[i] = region->name_hash;
    s_sprite.region_index[i] = region_index;
    s_sprite.generation[i] = ov_atlas_generation(atlas);
    ov_ecs_sprite_fill_region(i, atlas, region_index);
    s_sprite.flags[i] |= OV_ECS_SPRITE_RESOLVED;
    sprite_size_from_region(i);
}

// Brings each row in line with its atlas. Run it after setting regions and before reading the
// region views.
void ov_ecs_sprite_resolve(void) {
    if (!s_sprite.initialised) return;
    const uint32_t c = ov_res_change_counter();
    // If the last pass stored counter 7, a call that still reads 7 returns here, while 8 or a
    // newly set region rechecks all rows. A newly added sprite needs no pass, since it has no
    // atlas yet.
    if (s_sprite.set.count && !s_sprite.changed && c == s_sprite.last_change_counter) return;
    for (uint16_t i = 0; i < s_sprite.set.count; i++) {
        const uint32_t atlas = s_sprite.atlas[i];
        // Also catches an atlas that was ready before and no longer is, so the row does not keep
        // pointers into it.
        if (!atlas || !ov_res_is_ready(atlas)) {
            sprite_unresolve(i);
            continue;
        }
        const uint32_t g = ov_atlas_generation(atlas);
        // Same generation means that the cached pointers and index still hold, so the hash search
        // is skipped.
        if ((s_sprite.flags[i] & OV_ECS_SPRITE_RESOLVED) && g == s_sprite.generation[i]) continue;
        const int32_t r = ov_atlas_find_region(atlas, s_sprite.region_hash[i]);
        // A negative result means the hash was not found, and region_index has only 16 bits, so
        // 65535 is the largest index that fits. The row is tried again on the next full pass.
        if (r < 0 || r >= 65536) {
            sprite_unresolve(i);
            continue;
        }
        s_sprite.region_index[i] = (uint16_t)r;
        s_sprite.generation[i] = g;
        ov_ecs_sprite_fill_region(i, atlas, (uint32_t)r);
        s_sprite.flags[i] |= OV_ECS_SPRITE_RESOLVED;
        sprite_size_from_region(i);
    }
    // Stores the value read before the loop, so if the counter moves during the pass, the next
    // call runs again.
    s_sprite.last_change_counter = c;
    s_sprite.changed = 0;
}

uint8_t ov_ecs_sprite_resolved(ov_ecs_entity_t e) {
    return (s_sprite.flags[pos(e, "ov_ecs_sprite_resolved")] & OV_ECS_SPRITE_RESOLVED) ? 1 : 0;
}

// ---------------------------------------------------------------- size, borders, flips

void ov_ecs_sprite_set_size(ov_ecs_entity_t e, float width, float height) {
    const uint16_t i = pos(e, "ov_ecs_sprite_set_size");
    OV_CHECK(std::isfinite(width) && std::isfinite(height), "ov_ecs_sprite_set_size: size %g x %g not finite",
             (double)width, (double)height);
    s_sprite.size[i][0] = width;
    s_sprite.size[i][1] = height;
    s_sprite.flags[i] |= OV_ECS_SPRITE_EXPLICIT_SIZE;
}

// Returns to the layout size straight away when the sprite is resolved; otherwise the size is 0
// until a resolve succeeds.
void ov_ecs_sprite_clear_size(ov_ecs_entity_t e) {
    const uint16_t i = pos(e, "ov_ecs_sprite_clear_size");
    s_sprite.flags[i] &= (uint8_t)~OV_ECS_SPRITE_EXPLICIT_SIZE;
    if (s_sprite.flags[i] & OV_ECS_SPRITE_RESOLVED) {
        const ov_atlas_region_t* r = ov_atlas_region(s_sprite.atlas[i], s_sprite.region_index[i]);
        s_sprite.size[i][0] = r->layout_size[0];
        s_sprite.size[i][1] = r->layout_size[1];
    } else {
        s_sprite.size[i][0] = s_sprite.size[i][1] = 0.0f;
    }
}

void ov_ecs_sprite_set_borders(ov_ecs_entity_t e, int16_t a, int16_t b, int16_t c, int16_t d) {
    const uint16_t i = pos(e, "ov_ecs_sprite_set_borders");
    s_sprite.borders[i][0] = a;
    s_sprite.borders[i][1] = b;
    s_sprite.borders[i][2] = c;
    s_sprite.borders[i][3] = d;
    s_sprite.flags[i] |= OV_ECS_SPRITE_EXPLICIT_BORDERS;
}

// Zeroes the values as well as the flag, so readers of the column that ignore the flag see no
// borders.
void ov_ecs_sprite_clear_borders(ov_ecs_entity_t e) {
    const uint16_t i = pos(e, "ov_ecs_sprite_clear_borders");
    memset(s_sprite.borders[i], 0, sizeof(s_sprite.borders[i]));
    s_sprite.flags[i] &= (uint8_t)~OV_ECS_SPRITE_EXPLICIT_BORDERS;
}

// Gives direct access to the four values. Writing through it does not set the explicit borders
// flag; ov_ecs_sprite_set_borders does both.
int16_t* ov_ecs_sprite_borders(ov_ecs_entity_t e) { return s_sprite.borders[pos(e, "ov_ecs_sprite_borders")]; }

uint8_t ov_ecs_sprite_has_borders(ov_ecs_entity_t e) {
    return (s_sprite.flags[pos(e, "ov_ecs_sprite_has_borders")] & OV_ECS_SPRITE_EXPLICIT_BORDERS) ? 1 : 0;
}

void ov_ecs_sprite_set_border_scale(ov_ecs_entity_t e, float scale) {
    const uint16_t i = pos(e, "ov_ecs_sprite_set_border_scale");
    // The comparison also rejects NaN, and isfinite rejects infinity.
    OV_CHECK(scale > 0.0f && std::isfinite(scale), "ov_ecs_sprite_set_border_scale: %g is not positive and finite",
             (double)scale);
    s_sprite.border_scale[i] = scale;
}

float ov_ecs_sprite_border_scale(ov_ecs_entity_t e) {
    return s_sprite.border_scale[pos(e, "ov_ecs_sprite_border_scale")];
}

void ov_ecs_sprite_set_flip(ov_ecs_entity_t e, uint8_t flip_x, uint8_t flip_y) {
    const uint16_t i = pos(e, "ov_ecs_sprite_set_flip");
    // Normalised so that a stray value cannot reach the size or resolved bits.
    const uint8_t bits = (uint8_t)((flip_x ? OV_ECS_SPRITE_FLIP_X : 0) | (flip_y ? OV_ECS_SPRITE_FLIP_Y : 0));
    s_sprite.flags[i] = (uint8_t)((s_sprite.flags[i] & ~(OV_ECS_SPRITE_FLIP_X | OV_ECS_SPRITE_FLIP_Y)) | bits);
}

// This and the accessors below point into the columns, so a removal can put another entity's data
// behind the pointer. Writing a new atlas or hash here neither unresolves the row nor requests a
// pass, as ov_ecs_sprite_set_region does.
uint32_t* ov_ecs_sprite_atlas(ov_ecs_entity_t e) { return &s_sprite.atlas[pos(e, "ov_ecs_sprite_atlas")]; }
uint64_t* ov_ecs_sprite_region_hash(ov_ecs_entity_t e) {
    return &s_sprite.region_hash[pos(e, "ov_ecs_sprite_region_hash")];
}
uint16_t* ov_ecs_sprite_region_index(ov_ecs_entity_t e) {
    return &s_sprite.region_index[pos(e, "ov_ecs_sprite_region_index")];
}
float* ov_ecs_sprite_size(ov_ecs_entity_t e) { return s_sprite.size[pos(e, "ov_ecs_sprite_size")]; }
uint8_t* ov_ecs_sprite_flags(ov_ecs_entity_t e) { return &s_sprite.flags[pos(e, "ov_ecs_sprite_flags")]; }
const ov_atlas_region_view_t* ov_ecs_sprite_region(ov_ecs_entity_t e) {
    return &s_sprite.region[pos(e, "ov_ecs_sprite_region")];
}

// Fills the caller's struct with borrowed column pointers for bulk reading. Rows 0 to count - 1
// are in use, and dense gives the entity index of each. The count is a snapshot, so take a new
// view after adding or removing sprites; the columns themselves stay in place until shutdown.
ov_ecs_sprite_view_t* ov_ecs_sprite_view(ov_ecs_sprite_view_t* view) {
    OV_CHECK(view, "ov_ecs_sprite_view: null view");
    view->count = s_sprite.set.count;
    view->dense = s_sprite.set.dense;
    view->sparse = s_sprite.set.sparse;
    view->atlas = s_sprite.atlas;
    view->region_hash = s_sprite.region_hash;
    view->region_index = s_sprite.region_index;
    view->region = s_sprite.region;
    view->size = s_sprite.size;
    view->borders = s_sprite.borders;
    view->border_scale = s_sprite.border_scale;
    view->flags = s_sprite.flags;
    return view;
}
