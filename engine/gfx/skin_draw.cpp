// Instanced draws of meshes with materials, plain and skinned.
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/trap.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/gfx/material.h"
#include "engine/gfx/skin.h"

// Shared body of both draw calls: it resolves the handles, obtains a pipeline and a vertex array,
// then binds and draws. Stale handles trap, whereas a program, pipeline or vertex array that is
// not available skips the draw silently.
static void skin_draw(const char* call, uint32_t mesh, uint32_t material, const ov_gfx_texture_binding_t* extra,
                      uint8_t extra_count, uint32_t layout, uint32_t buffer, uint32_t offset, uint32_t instances) {
    OV_CHECK(instances > 0, "%s: instance count 0", call);
    const ov_material_t* m = ov_material_get(material);
    OV_CHECK(m, "%s: stale material 0x%08x", call, material);
    const ov_gfx_mesh_t* rec = ov_gfx_mesh_get(mesh);
    OV_CHECK(rec, "%s: stale mesh 0x%08x", call, mesh);
    // A program still linking draws nothing this frame; the batchers come back next frame.
    if (!ov_gfx_program_ready(m->program)) return;
    // Tested after the readiness return, so a material with such parameters traps only once its
    // program has linked.
    OV_CHECK(m->param_count == 0, "%s: material \"%s\" has per-vertex parameters", call, m->name);
    ov_gfx_pipeline_desc_t pd;
    ov_material_pipeline_desc(material, &pd);
    ov_handle_t pipeline = ov_gfx_create_pipeline(&pd);
    if (!pipeline) return;
    ov_handle_t va = ov_gfx_mesh_vertex_array(mesh, buffer);
    if (!va) return;
    bind_pipeline(pipeline);
    ov_material_apply(material, extra, extra_count);
    // Layout and offset are supplied at bind time, so batches at different offsets of one buffer
    // can use the same mesh vertex array.
    ov_gfx_bind_vertex_array_instanced(va, layout, buffer, offset);
    if (rec->index_buffer) {
        ov_gfx_draw_indexed_instanced(0, rec->index_count, rec->vertex_count, instances);
    } else {
        ov_gfx_draw_instanced(0, rec->vertex_count, instances);
    }
}

void ov_skin_draw_mesh(uint32_t mesh, uint32_t material, uint32_t layout, uint32_t buffer, uint32_t offset,
                       uint32_t instances) {
    if (g_ov_gfx_context_lost) return;
    skin_draw("ov_skin_draw_mesh", mesh, material, nullptr, 0, layout, buffer, offset, instances);
}

void ov_skin_draw_skinned(uint32_t mesh, uint32_t material, uint32_t palette, uint32_t layout, uint32_t buffer,
                          uint32_t offset, uint32_t instances) {
    // Stands before the context test, so forgotten registration traps even while the context is
    // lost.
    OV_CHECK(ov_skin_skinned_layout(), "ov_skin_draw_skinned: instance layouts not registered");
    if (g_ov_gfx_context_lost) return;
    // Must follow the context test, since the palette handle is legitimately 0 during a loss.
    OV_CHECK(palette, "ov_skin_draw_skinned: palette texture 0");
    ov_gfx_texture_binding_t extra = {ov_skin_sampler_hash(), palette, 0};
    skin_draw("ov_skin_draw_skinned", mesh, material, &extra, 1, layout, buffer, offset, instances);
}
