/*
 * Keeps the transform, drawable, material and mesh components as parallel arrays, called columns
 * here, indexed by the dense position that a sparse set gives each entity. Each init sets up the
 * set with two callbacks, one that fills a new slot with defaults and one that copies a slot when
 * an entry moves, then allocates the columns and registers the store by name. Getters and setters
 * turn an entity into a position and touch one column. Transform setters also mark the entry
 * dirty, and ov_ecs_transform_update later rebuilds the world matrices of dirty entries. The view
 * functions expose the raw columns to readers.
 */
#include "engine/ecs/ecs_stores.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/trap.h"

// Index p means the same entity in every column. A new column has to be added to transform_on_add,
// transform_on_move, the init and transform_free_columns together, or it drifts out of step with
// the set.
struct transform_store_t {
    ov_ecs_sparse_set_t set;
    // Exactly 1 means the world matrix is out of date; the update pass skips every other value,
    // nonzero ones included.
    uint8_t* dirty;
    ov_ecs_transform_t* local;
    // Derived from local by ov_ecs_transform_update, so it lags behind the setters until that pass
    // runs.
    float (*world)[16];
};

struct drawable_store_t {
    ov_ecs_sparse_set_t set;
    int32_t* value;
    uint8_t* flag;
    uint32_t* color;
};

// Material and mesh stores: one graphics handle each.
struct handle_store_t {
    ov_ecs_sparse_set_t set;
    uint32_t* handle;
};

// Static storage starts zeroed: column pointers are null and set.initialised is 0 until the
// matching init runs.
static transform_store_t s_transform;
static drawable_store_t s_drawable;
static handle_store_t s_material;
static handle_store_t s_mesh;

static const float k_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Shared start of every store's init: the set and the registered type come after the columns.
static uint32_t store_begin(ov_ecs_sparse_set_t* set, const ov_ecs_desc_t* desc, ov_ecs_on_add_fn add,
                            ov_ecs_on_move_fn move, const char* call) {
    // A zero capacity is a caller error that stops the program, whereas running out of memory is
    // reported through the return value.
    OV_CHECK(desc && desc->capacity, "%s: null description or capacity 0", call);
    return ov_ecs_set_init(set, desc->capacity, add, move);
}

// The inits pass a remove_if_present wrapper as remove, so a removal through the registered type
// does nothing for an entity that lacks the component.
static void store_register(const char* name, uint8_t (*has)(ov_ecs_entity_t), void (*remove)(ov_ecs_entity_t)) {
    ov_ecs_component_type_t t = {name, has, remove, nullptr, nullptr};
    ov_ecs_register_type(&t);
}

// ---------------------------------------------------------------- transform

static void transform_on_add(uint16_t p) {
    // Starting dirty makes the first update pass build the matrix even if no setter is ever
    // called.
    s_transform.dirty[p] = 1;
    ov_ecs_transform_t* t = &s_transform.local[p];
    memset(t, 0, sizeof(*t));
    // Identity rotation and unit scale. A scale left at 0 would collapse the matrix built from
    // this entry.
    t->rotation[3] = 1.0f;
    t->scale[0] = t->scale[1] = t->scale[2] = 1.0f;
    // Gives readers a usable matrix before the first update; it matches the default local values
    // written above.
    memcpy(s_transform.world[p], k_identity, sizeof(k_identity));
}

static void transform_on_move(uint16_t dst, uint16_t src) {
    // The dirty mark travels with the entry; otherwise a change made just before a removal would
    // never reach the world matrix.
    s_transform.dirty[dst] = s_transform.dirty[src];
    s_transform.local[dst] = s_transform.local[src];
    memcpy(s_transform.world[dst], s_transform.world[src], sizeof(s_transform.world[0]));
}

static void transform_free_columns(void) {
    free(s_transform.dirty);
    free(s_transform.local);
    free(s_transform.world);
    // Nulling the pointers makes a second call harmless, because free accepts null. That also lets
    // a partly failed init use this function.
    s_transform.dirty = nullptr;
    s_transform.local = nullptr;
    s_transform.world = nullptr;
}

static void transform_remove_if_present(ov_ecs_entity_t e) {
    if (ov_ecs_transform_has(e)) ov_ecs_transform_remove(e);
}

// Returns 0 on success and nonzero on failure. Registration comes last, so a store whose
// allocation failed is never registered.
uint32_t ov_ecs_transform_init(const ov_ecs_desc_t* desc) {
    uint32_t r = store_begin(&s_transform.set, desc, transform_on_add, transform_on_move, "ov_ecs_transform_init");
    if (r) return r;
    const uint16_t n = desc->capacity;
    s_transform.dirty = (uint8_t*)calloc(n, 1);
    s_transform.local = (ov_ecs_transform_t*)calloc(n, sizeof(ov_ecs_transform_t));
    s_transform.world = (float(*)[16])calloc(n, sizeof(float[16]));
    // One test covers all three allocations; whichever succeeded are freed along with the set, so
    // nothing is left half built.
    if (!s_transform.dirty || !s_transform.local || !s_transform.world) {
        transform_free_columns();
        ov_ecs_set_free(&s_transform.set);
        return 1;
    }
    store_register("transform", ov_ecs_transform_has, transform_remove_if_present);
    return 0;
}

// Pointers handed out by the getters and views dangle after this call.
void ov_ecs_transform_shutdown(void) {
    transform_free_columns();
    ov_ecs_set_free(&s_transform.set);
}

uint8_t ov_ecs_transform_has(ov_ecs_entity_t e) { return ov_ecs_set_has(&s_transform.set, e); }

uint8_t ov_ecs_transform_add(ov_ecs_entity_t e) {
    ov_ecs_set_add(&s_transform.set, e);
    return 1;
}

void ov_ecs_transform_remove(ov_ecs_entity_t e) { ov_ecs_set_remove(&s_transform.set, e); }

// Writing through this pointer does not mark the entry dirty. The caller must also store 1 through
// ov_ecs_transform_dirty, or the world matrix keeps its old value; the rotation and scale getters
// below work the same way.
ov_ecs_transform_t* ov_ecs_transform_get(ov_ecs_entity_t e) {
    return &s_transform.local[ov_ecs_store_position(&s_transform.set, e, "ov_ecs_transform_get")];
}

float* ov_ecs_transform_rotation(ov_ecs_entity_t e) {
    return s_transform.local[ov_ecs_store_position(&s_transform.set, e, "ov_ecs_transform_rotation")].rotation;
}

float* ov_ecs_transform_scale(ov_ecs_entity_t e) {
    return s_transform.local[ov_ecs_store_position(&s_transform.set, e, "ov_ecs_transform_scale")].scale;
}

uint8_t* ov_ecs_transform_dirty(ov_ecs_entity_t e) {
    return &s_transform.dirty[ov_ecs_store_position(&s_transform.set, e, "ov_ecs_transform_dirty")];
}

// Holds the result of the last update pass, not of setters called since then.
float* ov_ecs_transform_world(ov_ecs_entity_t e) {
    return s_transform.world[ov_ecs_store_position(&s_transform.set, e, "ov_ecs_transform_world")];
}

void ov_ecs_transform_set_position(ov_ecs_entity_t e, float x, float y, float z) {
    const uint16_t p = ov_ecs_store_position(&s_transform.set, e, "ov_ecs_transform_set_position");
    float* v = s_transform.local[p].position;
    v[0] = x;
    v[1] = y;
    v[2] = z;
    s_transform.dirty[p] = 1;
}

void ov_ecs_transform_set_scale(ov_ecs_entity_t e, float x, float y, float z) {
    const uint16_t p = ov_ecs_store_position(&s_transform.set, e, "ov_ecs_transform_set_scale");
    float* v = s_transform.local[p].scale;
    v[0] = x;
    v[1] = y;
    v[2] = z;
    s_transform.dirty[p] = 1;
}

// Stores a unit quaternion whatever length the caller passes. For example (0, 0, 0, 2) gives n = 4
// and inv = 0.5, so (0, 0, 0, 1) is stored.
void ov_ecs_transform_set_rotation(ov_ecs_entity_t e, const float* q) {
    const uint16_t p = ov_ecs_store_position(&s_transform.set, e, "ov_ecs_transform_set_rotation");
    OV_CHECK(q, "ov_ecs_transform_set_rotation: null quaternion");
    float* r = s_transform.local[p].rotation;
    const float n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // False for a zero quaternion and also for one containing NaN; both fall back to the identity
    // rotation instead of dividing.
    if (n > 0.0f) {
        const float inv = 1.0f / sqrtf(n);
        for (int i = 0; i < 4; i++) r[i] = q[i] * inv;
    } else {
        r[0] = r[1] = r[2] = 0.0f;
        r[3] = 1.0f;
    }
    s_transform.dirty[p] = 1;
}

void ov_ecs_transform_update(void) {
    // Before init the count is taken as 0, which makes the pass a no-op.
    const uint16_t n = s_transform.set.initialised ? s_transform.set.count : 0;
    for (uint16_t i = 0; i < n; i++) {
        if (s_transform.dirty[i] != 1) continue;
        const ov_ecs_transform_t* t = &s_transform.local[i];
        const float x = t->rotation[0], y = t->rotation[1], z = t->rotation[2], w = t->rotation[3];
        // 2 / |q|^2 keeps the matrix a rotation also for a quaternion written unnormalised
        // through ov_ecs_transform_rotation; for the unit ones the setter stores it is 2.
        const float len2 = x * x + y * y + z * z + w * w;
        // An all-zero quaternion gives s = 0, which reduces the three columns below to the
        // identity rotation.
        const float s = len2 > 0.0f ? 2.0f / len2 : 0.0f;
        // c0, c1 and c2 are the rotated x, y and z axes. For q = (0, 0, 1, 1), len2 is 2 and s is
        // 1, so c0 = (0, 1, 0) and c1 = (-1, 0, 0): a quarter turn about z.
        const float c0[3] = {1 - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y)};
        const float c1[3] = {s * (x * y - w * z), 1 - s * (x * x + z * z), s * (y * z + w * x)};
        const float c2[3] = {s * (x * z + w * y), s * (y * z - w * x), 1 - s * (x * x + y * y)};
        float* m = s_transform.world[i];
        for (int k = 0; k < 3; k++) {
            // Scaling whole columns applies scale first, then rotation, then translation. There is
            // no parent involved: the world matrix comes from this entry's local values alone.
            m[k] = t->scale[0] * c0[k];
            m[4 + k] = t->scale[1] * c1[k];
            m[8 + k] = t->scale[2] * c2[k];
            m[12 + k] = t->position[k];
        }
        // Completes the bottom row (0, 0, 0, 1) of an affine matrix in column-major order.
        m[3] = m[7] = m[11] = 0.0f;
        m[15] = 1.0f;
        s_transform.dirty[i] = 0;
    }
}

ov_ecs_transform_view_t* ov_ecs_transform_view(ov_ecs_transform_view_t* view) {
    OV_CHECK(view, "ov_ecs_transform_view: null view");
    // The count is a snapshot, so take a new view after adding or removing entries. Readers find
    // an entity's position through sparse and use it to index the columns.
    view->count = s_transform.set.count;
    view->sparse = s_transform.set.sparse;
    // The check avoids indexing a null array when the store has no columns.
    view->world = s_transform.world ? s_transform.world[0] : nullptr;
    return view;
}

// ---------------------------------------------------------------- drawable

static void drawable_on_add(uint16_t p) {
    // Slots are reused after removals, so every column must be written here or a new entity would
    // inherit a former one's values.
    s_drawable.value[p] = 0;
    s_drawable.flag[p] = 1;
    s_drawable.color[p] = 0xFFFFFFFFu;
}

// Must copy every column, since the destination slot now stands for the moved entity.
static void drawable_on_move(uint16_t dst, uint16_t src) {
    s_drawable.value[dst] = s_drawable.value[src];
    s_drawable.flag[dst] = s_drawable.flag[src];
    s_drawable.color[dst] = s_drawable.color[src];
}

static void drawable_free_columns(void) {
    free(s_drawable.value);
    free(s_drawable.flag);
    free(s_drawable.color);
    s_drawable.value = nullptr;
    s_drawable.flag = nullptr;
    s_drawable.color = nullptr;
}

static void drawable_remove_if_present(ov_ecs_entity_t e) {
    if (ov_ecs_drawable_has(e)) ov_ecs_drawable_remove(e);
}

// Follows the same order as the transform init: set, columns, then registration, with everything
// released if an allocation fails.
uint32_t ov_ecs_drawable_init(const ov_ecs_desc_t* desc) {
    uint32_t r = store_begin(&s_drawable.set, desc, drawable_on_add, drawable_on_move, "ov_ecs_drawable_init");
    if (r) return r;
    const uint16_t n = desc->capacity;
    s_drawable.value = (int32_t*)calloc(n, sizeof(int32_t));
    s_drawable.flag = (uint8_t*)calloc(n, 1);
    s_drawable.color = (uint32_t*)calloc(n, sizeof(uint32_t));
    if (!s_drawable.value || !s_drawable.flag || !s_drawable.color) {
        drawable_free_columns();
        ov_ecs_set_free(&s_drawable.set);
        return 1;
    }
    store_register("drawable", ov_ecs_drawable_has, drawable_remove_if_present);
    return 0;
}

void ov_ecs_drawable_shutdown(void) {
    drawable_free_columns();
    ov_ecs_set_free(&s_drawable.set);
}

uint8_t ov_ecs_drawable_has(ov_ecs_entity_t e) { return ov_ecs_set_has(&s_drawable.set, e); }

uint8_t ov_ecs_drawable_add(ov_ecs_entity_t e) {
    ov_ecs_set_add(&s_drawable.set, e);
    return 1;
}

void ov_ecs_drawable_remove(ov_ecs_entity_t e) { ov_ecs_set_remove(&s_drawable.set, e); }

// The drawable store has no dirty tracking; a write through this pointer is the whole change.
int32_t* ov_ecs_drawable_value(ov_ecs_entity_t e) {
    return &s_drawable.value[ov_ecs_store_position(&s_drawable.set, e, "ov_ecs_drawable_value")];
}

uint8_t* ov_ecs_drawable_flag(ov_ecs_entity_t e) {
    return &s_drawable.flag[ov_ecs_store_position(&s_drawable.set, e, "ov_ecs_drawable_flag")];
}

uint32_t ov_ecs_drawable_color(ov_ecs_entity_t e) {
    return s_drawable.color[ov_ecs_store_position(&s_drawable.set, e, "ov_ecs_drawable_color")];
}

void ov_ecs_drawable_set_color(ov_ecs_entity_t e, uint32_t color) {
    s_drawable.color[ov_ecs_store_position(&s_drawable.set, e, "ov_ecs_drawable_set_color")] = color;
}

void ov_ecs_drawable_set_flag(ov_ecs_entity_t e, uint8_t flag) {
    // Stored as given, without reducing nonzero values to 1.
    s_drawable.flag[ov_ecs_store_position(&s_drawable.set, e, "ov_ecs_drawable_set_flag")] = flag;
}

ov_ecs_drawable_view_t* ov_ecs_drawable_view(ov_ecs_drawable_view_t* view) {
    OV_CHECK(view, "ov_ecs_drawable_view: null view");
    view->count = s_drawable.set.count;
    view->sparse = s_drawable.set.sparse;
    view->color = s_drawable.color;
    view->flag = s_drawable.flag;
    return view;
}

// ---------------------------------------------------------------- material and mesh

static uint32_t handle_init(handle_store_t* s, const ov_ecs_desc_t* desc, ov_ecs_on_add_fn add,
                            ov_ecs_on_move_fn move, const char* name, uint8_t (*has)(ov_ecs_entity_t),
                            void (*remove)(ov_ecs_entity_t), const char* call) {
    // Shared by material and mesh. The callbacks receive only positions and not a store, so each
    // store needs its own pair that names its static instance, and the caller passes them in.
    uint32_t r = store_begin(&s->set, desc, add, move, call);
    if (r) return r;
    s->handle = (uint32_t*)calloc(desc->capacity, sizeof(uint32_t));
    // With a single column, only the set has to be undone on failure.
    if (!s->handle) {
        ov_ecs_set_free(&s->set);
        return 1;
    }
    store_register(name, has, remove);
    return 0;
}

static void handle_shutdown(handle_store_t* s) {
    // Frees the array of handles only; the graphics objects they refer to are not released here.
    free(s->handle);
    s->handle = nullptr;
    ov_ecs_set_free(&s->set);
}

// Clears the slot so that a reused position does not expose the previous entity's handle.
static void material_on_add(uint16_t p) { s_material.handle[p] = 0; }
static void material_on_move(uint16_t dst, uint16_t src) { s_material.handle[dst] = s_material.handle[src]; }
static void material_remove_if_present(ov_ecs_entity_t e) {
    if (ov_ecs_material_has(e)) ov_ecs_material_remove(e);
}

uint32_t ov_ecs_material_init(const ov_ecs_desc_t* desc) {
    return handle_init(&s_material, desc, material_on_add, material_on_move, "material", ov_ecs_material_has,
                       material_remove_if_present, "ov_ecs_material_init");
}
void ov_ecs_material_shutdown(void) { handle_shutdown(&s_material); }
uint8_t ov_ecs_material_has(ov_ecs_entity_t e) { return ov_ecs_set_has(&s_material.set, e); }
uint8_t ov_ecs_material_add(ov_ecs_entity_t e) {
    ov_ecs_set_add(&s_material.set, e);
    return 1;
}
void ov_ecs_material_remove(ov_ecs_entity_t e) { ov_ecs_set_remove(&s_material.set, e); }
// Also the way to assign a material: there is no separate setter, so callers write through the
// returned pointer.
uint32_t* ov_ecs_material_get(ov_ecs_entity_t e) {
    return &s_material.handle[ov_ecs_store_position(&s_material.set, e, "ov_ecs_material_get")];
}

// The mesh store mirrors the material store on its own set, so an entity can have either one
// without the other.
static void mesh_on_add(uint16_t p) { s_mesh.handle[p] = 0; }
static void mesh_on_move(uint16_t dst, uint16_t src) { s_mesh.handle[dst] = s_mesh.handle[src]; }
static void mesh_remove_if_present(ov_ecs_entity_t e) {
    if (ov_ecs_mesh_has(e)) ov_ecs_mesh_remove(e);
}

uint32_t ov_ecs_mesh_init(const ov_ecs_desc_t* desc) {
    return handle_init(&s_mesh, desc, mesh_on_add, mesh_on_move, "mesh", ov_ecs_mesh_has, mesh_remove_if_present,
                       "ov_ecs_mesh_init");
}
void ov_ecs_mesh_shutdown(void) { handle_shutdown(&s_mesh); }
uint8_t ov_ecs_mesh_has(ov_ecs_entity_t e) { return ov_ecs_set_has(&s_mesh.set, e); }
uint8_t ov_ecs_mesh_add(ov_ecs_entity_t e) {
    ov_ecs_set_add(&s_mesh.set, e);
    return 1;
}
void ov_ecs_mesh_remove(ov_ecs_entity_t e) { ov_ecs_set_remove(&s_mesh.set, e); }
// As with materials, the handle is both read and assigned through this pointer.
uint32_t* ov_ecs_mesh_get(ov_ecs_entity_t e) {
    return &s_mesh.handle[ov_ecs_store_position(&s_mesh.set, e, "ov_ecs_mesh_get")];
}
