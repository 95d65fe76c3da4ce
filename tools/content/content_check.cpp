// The rules every prop mesh passes before it may ship.
#include <cmath>
#include <cstring>

#include "tools/content/content.h"
#include "tools/levelgen/levelgen.h"
#include "tools/pack/asset_writer.h"

namespace ct {

namespace {
// Tolerance for extents against the catalogue: well under a millimetre.
constexpr float k_tolerance = 2e-4f;
}  // namespace

// Finds the box centre relative to the origin, then adds the half sizes. For a height of 2, pivot
// 0 or 2 gives y from 0 to 2, pivot 1 from -1 to 1 and pivot 3 from -2 to 0; pivot 4 takes the
// centre from the row, so pvy = 0.5 gives -0.5 to 1.5.
Frame prop_frame(const lg::Prop& row) {
    float h[3] = {row.sx / 2, row.sy / 2, row.sz / 2};
    float c[3] = {0, h[1], 0};  // 0 and 2: bottom centre
    if (row.pivot == 1) c[1] = 0;
    else if (row.pivot == 3) c[1] = -h[1];
    else if (row.pivot == 4) c[0] = row.pvx, c[1] = row.pvy, c[2] = row.pvz;
    Frame f;
    for (int k = 0; k < 3; k++) f.lo[k] = c[k] - h[k], f.hi[k] = c[k] + h[k];
    return f;
}

// Removes the rounding left by the part arithmetic. Points further than 0.2 mm from a face are
// left alone, so a part of the wrong size still shows up in check_mesh.
void snap_to_frame(Mesh* m, const Frame& f) {
    for (Vertex& v : m->vertices)
        for (int k = 0; k < 3; k++) {
            if (std::fabs(v.pos[k] - f.lo[k]) < k_tolerance) v.pos[k] = f.lo[k];
            if (std::fabs(v.pos[k] - f.hi[k]) < k_tolerance) v.pos[k] = f.hi[k];
        }
}

void mesh_desc(const Mesh& m, ov_mesh_build_desc_t* d) {
    d->streams = {{5, 3, 0, 0}, {1, 4, 1, 1}, {0, 4, 1, 2}};
    d->vertex_count = (uint32_t)m.vertices.size();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m.vertices.data());
    // Copies the structs byte for byte, so Vertex's member order and size have to match the
    // streams above.
    d->vertices.assign(bytes, bytes + m.vertices.size() * sizeof(Vertex));
    d->indices = m.indices;
    // With 65535 vertices the largest index is 65534 and type 1 is kept; one vertex more switches
    // to type 2.
    d->index_type = m.vertices.size() > 65535 ? 2 : 1;
    d->per_stream = 0;
    d->compress_indices = 1;  // the engine decodes the index codec; kept only when smaller
    ov_mesh_compute_bounds(d);
}

bool check_mesh(const std::string& asset, const ov_mesh_build_desc_t& d, const Frame& want, bool extents_only,
                std::string* error) {
    auto refuse = [&](const std::string& rule) {
        *error = asset + ": " + rule;
        return false;
    };
    for (const ov_mesh_stream_desc_t& s : d.streams)
        if (s.location >= 8 && s.location <= 14)
            return refuse("stream on instance location " + std::to_string(s.location) + " (8-14 are the instance's)");
    const uint32_t count = d.index_type ? (uint32_t)d.indices.size() : d.vertex_count;
    // Needs its own test, since zero would pass as a multiple of three.
    if (count == 0) return refuse("no triangle");
    if (count % 3) return refuse("index count " + std::to_string(count) + " is not whole triangles");
    for (uint32_t ix : d.indices)
        if (ix >= d.vertex_count)
            return refuse("index " + std::to_string(ix) + " out of range (" + std::to_string(d.vertex_count) +
                          " vertices)");
    // Recomputes the bounds on a copy and compares them exactly, which catches vertices changed
    // after the description was made.
    ov_mesh_build_desc_t copy = d;
    if (!ov_mesh_compute_bounds(&copy)) return refuse("no float32 x 3 position stream at location 0");
    for (int k = 0; k < 6; k++)
        if (copy.bounds[k] != d.bounds[k]) return refuse("header bounds differ from the vertices' bounds");
    static const char* axis = "xyz";
    for (int k = 0; k < 3; k++) {
        float got_lo = d.bounds[k], got_hi = d.bounds[3 + k];
        float ext = got_hi - got_lo, want_ext = want.hi[k] - want.lo[k];
        char buf[200];
        if (std::fabs(ext - want_ext) > k_tolerance) {
            snprintf(buf, sizeof buf, "extent %c %.4f differs from the catalogue size %.4f", axis[k], ext, want_ext);
            return refuse(buf);
        }
        // Testing the low side is enough: with the extent already within 0.2 mm, the high side can
        // be off by 0.4 mm at most.
        if (!extents_only && (std::fabs(got_lo - want.lo[k]) > k_tolerance)) {
            snprintf(buf, sizeof buf, "bounds %c %.4f..%.4f not where the pivot puts them (%.4f..%.4f)", axis[k],
                     got_lo, got_hi, want.lo[k], want.hi[k]);
            return refuse(buf);
        }
    }
    return true;
}

}  // namespace ct
