#pragma once
// Texture ("TTEX"), mesh ("MESH") and shader ("SHDC") assets becoming graphics-layer objects.
// The activators take the asset's bytes as the resource system hands them over (or as the
// game builds them in memory) and return a handle, 0 when the asset is refused: pack bytes are
// outside input, so a malformed asset logs one ERROR line and never stops the program.
#include <cstdint>

#include "engine/gfx/gfx.h"

uint32_t activate_texture(const uint8_t* asset, uint32_t size);
void ov_gfx_deactivate_texture(uint32_t texture);

uint32_t activate_mesh(const uint8_t* asset, uint32_t size);
// 0 is ignored; a handle that is not live logs "deactivate_mesh: invalid or stale handle".
void deactivate_mesh(uint32_t mesh);
// The live mesh's record, null otherwise.
const ov_gfx_mesh_t* ov_gfx_mesh_get(ov_handle_t mesh);
// A vertex array drawing the mesh with per-instance data from instance_buffer; one is cached
// per frame arena of the instance buffer (arenas 2..9) plus one for every other buffer.
ov_handle_t ov_gfx_mesh_vertex_array(ov_handle_t mesh, ov_handle_t instance_buffer);

uint32_t ov_gfx_activate_shader(const uint8_t* asset, uint32_t size);
void ov_gfx_deactivate_shader(uint32_t shader);
