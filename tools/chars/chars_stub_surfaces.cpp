// Empty body-surface tables for the builder's own copy of the chain presets: the builder samples
// the real tables, so it cannot link the ones it is about to write.
#include "game/chars/lin_chains.h"

extern const lin_chain_surface_vertex_t lin_surface_gala_vertices[3241] = {};
extern const uint16_t lin_surface_gala_triangles[3 * 2724] = {};
extern const lin_chain_surface_vertex_t lin_surface_assistant_vertices[661] = {};
extern const uint16_t lin_surface_assistant_triangles[3 * 632] = {};
extern const lin_chain_surface_vertex_t lin_surface_lobby_vertices[2186] = {};
extern const uint16_t lin_surface_lobby_triangles[3 * 1168] = {};
extern const lin_chain_surface_vertex_t lin_surface_peony_vertices[1973] = {};
extern const uint16_t lin_surface_peony_triangles[3 * 2374] = {};
