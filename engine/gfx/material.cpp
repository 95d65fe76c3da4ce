/*
 * Keeps materials in a fixed table of records addressed through pool handles, and turns them into
 * GPU bindings and pipeline descriptions. Creation validates a description and copies it into a
 * record, apart from the name, which stays a pointer. Drawing then reads the record by two routes:
 * ov_material_pipeline_desc gives the fixed-function state, and ov_material_apply binds uniforms
 * and textures. One static struct holds the pool and the table, so ov_material_init must come
 * before creation and use.
 */
#include "engine/gfx/material.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/resource/resource.h"

// The pool decides which handles are live and records holds the data, so a record means something
// only while the pool accepts its handle.
static struct {
    uint8_t initialised;
    ov_pool_t pool;
    ov_material_t* records;  // max_materials + 1, indexed by slot
} s_mat;

// The low 16 bits of a handle are its table index. The result says nothing about liveness, so
// check the handle with the pool first.
static uint32_t mat_slot(ov_handle_t h) { return h & 0xFFFFu; }

// Shared entry for calls that require a live material; call is the name of the public function,
// used in the messages.
static ov_material_t* mat_live(ov_handle_t h, const char* call) {
    OV_CHECK(s_mat.initialised, "%s: materials not initialised", call);
    OV_CHECK(ov_pool_valid(&s_mat.pool, h), "%s: material 0x%08x is not live", call, h);
    return &s_mat.records[mat_slot(h)];
}

void ov_material_init(const ov_material_pool_desc_t* desc) {
    OV_CHECK(desc, "ov_material_init: null description");
    OV_CHECK(desc->max_materials >= 1, "ov_material_init: max_materials is 0");
    OV_CHECK(!s_mat.initialised, "ov_material_init: already initialised");
    // The extra record makes an index equal to max_materials valid. Adding 1u does the sum in
    // unsigned int, so a maximum of 65535 gives 65536 records and does not wrap to 0.
    s_mat.records = (ov_material_t*)calloc(desc->max_materials + 1u, sizeof(ov_material_t));
    OV_CHECK(s_mat.records, "ov_material_init: out of memory for %u materials", desc->max_materials);
    ov_pool_init(&s_mat.pool, desc->max_materials);
    s_mat.initialised = 1;
}

// Does nothing when not initialised, so a repeated call is harmless. Clearing the struct also
// resets the flag, which allows a new init. Pointers obtained from ov_material_get dangle
// afterwards.
void ov_material_shutdown(void) {
    if (!s_mat.initialised) return;
    ov_pool_free(&s_mat.pool);
    free(s_mat.records);
    memset(&s_mat, 0, sizeof(s_mat));
}

ov_handle_t ov_material_create(const ov_material_desc_t* d) {
    OV_CHECK(s_mat.initialised, "ov_material_create: materials not initialised");
    OV_CHECK(d, "ov_material_create: null description");
    OV_CHECK(d->src_rgb <= 14 && d->dst_rgb <= 14 && d->src_alpha <= 14 && d->dst_alpha <= 14,
             "ov_material_create: blend factor above 14 (\"%s\")", d->name ? d->name : "");
    OV_CHECK(d->op_rgb <= 4 && d->op_alpha <= 4, "ov_material_create: blend operation above 4 (\"%s\")",
             d->name ? d->name : "");
    OV_CHECK(d->cull < 3, "ov_material_create: cull %u above 2", d->cull);
    OV_CHECK(d->param_count <= OV_MATERIAL_MAX_PARAMS, "ov_material_create: %u parameters, at most 8", d->param_count);
    for (uint32_t i = 0; i < d->param_count; i++)
        OV_CHECK(d->params[i].location <= 15, "ov_material_create: parameter %u location %u above 15", i,
                 d->params[i].location);
    // Sizes such as 0, 48 and 256 pass, while 40 fails for not being a multiple of 16. The upper
    // bound keeps the later copy inside the record's fixed array.
    OV_CHECK(d->uniform_size <= OV_MATERIAL_MAX_UNIFORMS && d->uniform_size % 16 == 0,
             "ov_material_create: uniform_size %u (0..256, a multiple of 16)", d->uniform_size);
    // Pointer and size must agree: a size without data would copy from null, and data without a
    // size would be silently dropped.
    OV_CHECK((d->uniforms != nullptr) == (d->uniform_size != 0),
             "ov_material_create: uniforms must be given exactly when uniform_size is not 0");
    OV_CHECK(!d->polygon_offset || (__builtin_isfinite(d->offset_factor) && __builtin_isfinite(d->offset_units)),
             "ov_material_create: polygon offset factor or units not finite");

    const ov_handle_t h = ov_pool_alloc(&s_mat.pool);
    if (!h) {
        ov_log_printf(OV_LOG_ERROR, "material", "pool full -- increase max_materials");
        return 0;
    }
    ov_material_t* m = &s_mat.records[mat_slot(h)];
    // A reused slot still holds the previous material, since destroying one does not clear its
    // record. Zeroing also gives unused texture and parameter entries, and an unset polygon
    // offset, defined values.
    memset(m, 0, sizeof(*m));
    m->program = d->program;

    OV_CHECK(d->texture_count <= OV_MATERIAL_MAX_TEXTURES, "ov_material_create: %u textures, at most 4",
             d->texture_count);
    for (uint32_t i = 0; i < d->texture_count; i++) {
        const ov_material_texture_desc_t* t = &d->textures[i];
        OV_CHECK(t->sampler_name, "ov_material_create: texture %u has no sampler name", i);
        const uint32_t hash = ov_hash32(t->sampler_name);
        // Compares with the entries already stored. Only hashes are kept, so two different names
        // with the same hash would be refused as well.
        for (uint32_t k = 0; k < i; k++)
            OV_CHECK(m->textures[k].sampler_hash != hash, "ov_material_create: sampler \"%s\" named twice",
                     t->sampler_name);
        m->textures[i].texture = t->texture;
        m->textures[i].sampler_hash = hash;
        m->textures[i].sampler = t->sampler;
    }
    m->texture_count = d->texture_count;

    for (uint32_t i = 0; i < d->param_count; i++) {
        const ov_material_param_desc_t* p = &d->params[i];
        m->param_hash[i] = p->name ? ov_hash32(p->name) : 0;
        m->param_location[i] = p->location;
        memcpy(m->param_default[i], p->default_value, sizeof(m->param_default[i]));
    }
    m->param_count = d->param_count;
    m->has_param_defaults = d->has_param_defaults;
    memcpy(m->blend_color, d->blend_color, sizeof(m->blend_color));
    m->src_rgb = d->src_rgb;
    m->dst_rgb = d->dst_rgb;
    m->src_alpha = d->src_alpha;
    m->dst_alpha = d->dst_alpha;
    m->op_rgb = d->op_rgb;
    m->op_alpha = d->op_alpha;
    m->blend = d->blend;
    m->depth_test = d->depth_test;
    m->depth_write = d->depth_write;
    OV_CHECK(d->depth_compare <= 7, "ov_material_create: depth_compare %u above 7", d->depth_compare);
    m->depth_compare = d->depth_compare;
    m->cull = d->cull;
    m->name = d->name ? d->name : "";
    m->uniform_size = d->uniform_size;
    // The bytes are copied, so the caller's uniform buffer may go away after creation.
    if (d->uniform_size) memcpy(m->uniforms, d->uniforms, d->uniform_size);
    m->polygon_offset = d->polygon_offset ? 1 : 0;
    // Factor and units are taken only when the offset is on; otherwise they keep the zeros from
    // the memset, and values in the description are ignored.
    if (m->polygon_offset) {
        m->offset_factor = d->offset_factor;
        m->offset_units = d->offset_units;
    }
    return h;
}

// Gives back only the slot. The textures are held as request ids and are not released here.
void ov_material_destroy(ov_handle_t material) {
    OV_CHECK(s_mat.initialised, "ov_material_destroy: materials not initialised");
    ov_pool_release(&s_mat.pool, material);  // a stale handle is ignored by the pool
}

// Can be called before init or after shutdown, because the flag is tested before the pool is
// touched.
uint8_t ov_material_valid(ov_handle_t material) {
    return s_mat.initialised && ov_pool_valid(&s_mat.pool, material);
}

// Returns null for a handle that is not live, unlike the setters, which check for it. The pointer
// leads into the shared table, so do not keep it past the material's destruction, when the slot
// may be reused.
ov_material_t* ov_material_get(ov_handle_t material) {
    OV_CHECK(s_mat.initialised, "ov_material_get: materials not initialised");
    if (!ov_pool_valid(&s_mat.pool, material)) return nullptr;
    return &s_mat.records[mat_slot(material)];
}

// Changes only the record. Pipeline descriptions built earlier keep the old program, so build a
// new one afterwards.
void ov_material_set_program(ov_handle_t material, uint32_t program) {
    mat_live(material, "ov_material_set_program")->program = program;
}

// Replaces the whole block; partial updates are not accepted. A material created without uniforms
// can never pass, since size must be nonzero and also equal 0. The new bytes are handed to the
// graphics layer at the next ov_material_apply.
void ov_material_set_uniforms(ov_handle_t material, const void* data, uint32_t size) {
    ov_material_t* m = mat_live(material, "ov_material_set_uniforms");
    OV_CHECK(data && size, "ov_material_set_uniforms: null data or size 0");
    OV_CHECK(size == m->uniform_size, "ov_material_set_uniforms: %u bytes, the material was created with %u", size,
             m->uniform_size);
    memcpy(m->uniforms, data, size);
}

void ov_material_apply(ov_handle_t material, const ov_gfx_texture_binding_t* extra, uint8_t extra_count) {
    const ov_material_t* m = mat_live(material, "ov_material_apply");
    OV_CHECK(extra || extra_count == 0, "ov_material_apply: null extra bindings with count %u", extra_count);
    // This bound is what keeps the fixed list below from overflowing. The sum is done in 32 bits,
    // so two byte-sized counts cannot wrap.
    OV_CHECK((uint32_t)m->texture_count + extra_count <= OV_GFX_MAX_TEXTURE_SLOTS,
             "ov_material_apply: %u material textures and %u extra bindings, at most %u", m->texture_count,
             extra_count, OV_GFX_MAX_TEXTURE_SLOTS);
    if (m->uniform_size)
        ov_gfx_set_uniform_block(1, m->uniforms, m->uniform_size);
    else
        ov_gfx_unbind_uniform_block(1);
    ov_gfx_texture_binding_t list[OV_GFX_MAX_TEXTURE_SLOTS];
    uint32_t n = 0;
    // Resolved on every apply: the fallback texture stands in while an asset is pending, and a
    // re-activated texture is picked up without re-creating the material.
    for (uint32_t i = 0; i < m->texture_count; i++)
        list[n++] = {m->textures[i].sampler_hash, ov_res_handle(m->textures[i].texture), m->textures[i].sampler};
    // Extra bindings follow the material's own, and their hashes are not compared with those
    // already in the list.
    for (uint32_t i = 0; i < extra_count; i++) list[n++] = extra[i];
    apply_texture_bindings(list, (uint8_t)n);
}

// Copies fixed-function state only; textures, uniforms and vertex parameters are not part of the
// result. The depth compare is the one given at creation.
void ov_material_pipeline_desc(ov_handle_t material, ov_gfx_pipeline_desc_t* out) {
    OV_CHECK(out, "ov_material_pipeline_desc: null output");
    const ov_material_t* m = mat_live(material, "ov_material_pipeline_desc");
    // Fields of the description that are not assigned below are left at zero.
    memset(out, 0, sizeof(*out));
    out->program = m->program;
    out->depth_test = m->depth_test;
    out->depth_write = m->depth_write;
    out->depth_compare = m->depth_compare;
    // Narrowing loses nothing for a created value, which is at most 2.
    out->cull = (uint8_t)m->cull;
    memcpy(out->blend_color, m->blend_color, sizeof(out->blend_color));
    out->src_rgb = m->src_rgb;
    out->dst_rgb = m->dst_rgb;
    out->src_alpha = m->src_alpha;
    out->dst_alpha = m->dst_alpha;
    out->op_rgb = m->op_rgb;
    out->op_alpha = m->op_alpha;
    out->blend = m->blend;
    out->polygon_offset = m->polygon_offset;
    out->offset_factor = m->offset_factor;
    out->offset_units = m->offset_units;
}
