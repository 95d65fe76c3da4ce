#pragma once
// Mesh data helpers used at mesh activation: the compressed index-buffer codec (the format
// meshoptimizer's index encoder writes, version 1) and the stream interleaver. Both are pure
// functions over caller memory so they can be fuzzed and benchmarked on their own.
#include <cstdint>

// Decodes index_count indices of index_size bytes (2 or 4) into out. 1 on success; 0 on a
// malformed or truncated stream or when an index reaches vertex_count (65536 at most for
// 2-byte output). out may hold garbage after a 0.
uint32_t ov_mesh_decode_index_buffer(void* out, uint32_t index_count, uint32_t index_size, const uint8_t* data,
                                     uint32_t data_size, uint32_t vertex_count);

// Interleaves stream_count streams laid out one after another in `streams` (stream i holds
// vertex_count x stream_sizes[i] bytes) into out, vertex by vertex. 1 on success, 0 when refused
// (no streams, a missing pointer, a zero size, a stride of 2^32 or more, overlapping ranges).
uint32_t ov_mesh_interleave_streams(uint8_t* out, const uint8_t* streams, uint32_t vertex_count,
                                    const uint32_t* stream_sizes, uint32_t stream_count);
