// Body-surface tables of the chain presets, sampled from the outfit meshes: the skirt's outer grid
// (its triangles from the hem up) and then the vertices of the legs under it, up to the counts the
// presets declare. Written as C++ the game compiles in, after a bind check on the outfit's rig.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "game/chars/lin_chains.h"
#include "tools/chars/chars.h"

namespace chars {

// Turns outfit meshes into fixed-size collision surfaces and prints them as C++ arrays.
// surface_source walks the table list and calls sample_surface for each entry, which gathers
// source vertices, converts them, builds the skirt's triangles and test-binds the result before
// any text is made from it. Floats pass through float_literal, which adds ".0" where the digits
// would read as an integer, so 1 becomes 1.0f while 1e-07 only gains the f.
std::string float_literal(float v, int digits) {
    char b[32];
    snprintf(b, sizeof b, "%.*g", digits, v);
    std::string s = b;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s + "f";
}

namespace {

// The preset name finds both the outfit's parts and the compiled-in preset, the folder finds the
// rig, and the key ends up in the emitted array names. The counts have to agree with the array
// sizes declared elsewhere.
struct Table {
    const char* preset;
    const char* key;
    const char* folder;
    uint32_t vertices, triangles;
};

// Counts the compiled-in presets declare for each outfit's surface.
const Table k_tables[] = {
    {"lin_gala_a", "gala", "outfits/gala", 3241, 2724},
    {"lin_assistant", "assistant", "outfits/assistant", 661, 632},
    {"lin_lobby", "lobby", "outfits/lobby", 2186, 1168},
    {"lin_peony", "peony", "outfits/peony", 1973, 2374},
};

// Nine significant digits are enough for any float to read back as the same value.
std::string num(float v) { return float_literal(v, 9); }

// Name lookup handed to lin_chains_bind; user has to be the Rig whose joint order the bind
// matrices follow.
int32_t resolve(void* user, const char* name) { return static_cast<const Rig*>(user)->find(name); }

}  // namespace

bool sample_surface(const std::string& preset_name, const std::map<std::string, std::vector<Part>>& outfit_parts,
                    const std::map<std::string, Rig>& rigs, SampledSurface* out, std::string* error) {
    const Table* found = nullptr;
    for (const Table& t : k_tables)
        if (preset_name == t.preset) found = &t;
    if (!found) {
        *error = preset_name + ": carries no body surface";
        return false;
    }
    const Table& t = *found;
    auto pit = outfit_parts.find(t.preset);
    auto rit = rigs.find(t.folder);
    const lin_chain_preset_t* preset = lin_chain_preset(t.preset);
    if (pit == outfit_parts.end() || rit == rigs.end() || !preset) {
        *error = std::string(t.preset) + ": no outfit built for its surface";
        return false;
    }
    const Rig& rig = rit->second;
    const std::vector<Part>& parts = pit->second;
    // Parts are taken by position: 1 is the skirt, 2 the legwear and 0 the body, so an outfit
    // needs at least these three in this order.
    const Part& cloth = parts[1];
    const SurfaceSource& g = cloth.grid;
    // The whole grid has to fit in the vertex count and yield at least the declared triangles. A
    // grid of 30 rows by 50 columns gives 1500 vertices and 2 * 50 * 29 = 2900 triangles, which
    // suits gala's 3241 and 2724.
    if ((uint32_t)(g.rows * g.columns) > t.vertices || (uint32_t)(2 * g.columns * (g.rows - 1)) < t.triangles) {
        *error = std::string(t.preset) + ": skirt grid " + std::to_string(g.rows) + " x " +
                 std::to_string(g.columns) + " does not fit " + std::to_string(t.vertices) + " vertices and " +
                 std::to_string(t.triangles) + " triangles";
        return false;
    }
    uint32_t skirt_mask = 0;
    for (uint32_t c = 0; c < preset->chain_count; c++)
        if (std::string(preset->chains[c].parent) == "mixamorig:Hips") skirt_mask |= preset->chains[c].collider_mask;

    struct Src {
        const Mesh* m;
        size_t i;
        uint32_t mask;
    };
    std::vector<Src> src;
    // Only cloth the solver can move collides: it moves a point through the chain joints below
    // each chain's first, so a point held mostly by the hips or a chain's first joint (the
    // waistband) could never be pushed out and would only count as stuck.
    std::vector<bool> movable(rig.joints.size(), false);
    for (uint32_t c = 0; c < preset->chain_count; c++)
        for (int k = 1; k < 6 && preset->chains[c].joints[k]; k++) movable[rig.find(preset->chains[c].joints[k])] = true;
    // Grid vertices go in first and row by row, because the triangles below index them as row *
    // columns + column. Anything inserted ahead of them would shift every triangle.
    for (int k = 0; k < g.rows * g.columns; k++) {
        float moving = 0.0f;
        for (const auto& w : cloth.mesh.weights[g.first_vertex + k])
            if (movable[w.first]) moving += w.second;
        src.push_back({&cloth.mesh, g.first_vertex + k, moving >= 0.5f ? skirt_mask : 0u});
    }
    // Under the skirt: the legwear first, then bare leg.
    for (const Part* p : {&parts[2], &parts[0]})
        for (size_t i = 0; i < p->mesh.vertex_count() && src.size() < t.vertices; i++)
            // Above the shoes: the soles stand on the ground, where the ground plane would
            // count them as inside it.
            if (p->mesh.pos[i].y < 0.95f && p->mesh.pos[i].y > 0.12f) src.push_back({&p->mesh, i, 0});
    // Fills the remaining slots by repeating the leg vertices from the first one on. Since src
    // grows as k advances, the copies are copied in turn: 400 leg vertices cycle as often as
    // needed.
    for (size_t k = 0; src.size() < t.vertices; k++) src.push_back(src[g.rows * g.columns + k]);

    out->key = t.key;
    out->vertices.assign(t.vertices, lin_chain_surface_vertex_t{});
    for (uint32_t v = 0; v < t.vertices; v++) {
        const Mesh& m = *src[v].m;
        lin_chain_surface_vertex_t& sv = out->vertices[v];
        const V3 p = m.pos[src[v].i], n = normalize(m.normal[src[v].i]);
        sv.position[0] = p.x, sv.position[1] = p.y, sv.position[2] = p.z;
        sv.normal[0] = n.x, sv.normal[1] = n.y, sv.normal[2] = n.z;
        std::vector<std::pair<int, float>> w = m.weights[src[v].i];
        // Keeps the four strongest influences, with ties broken by joint index so the output is
        // repeatable. Weights 0.5, 0.3, 0.1, 0.06 and 0.04 lose the last, are divided by 0.96, and
        // become 0.5208, 0.3125, 0.1042 and a remainder of 0.0625; giving the last slot the
        // remainder absorbs the rounding.
        std::sort(w.begin(), w.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        if (w.size() > 4) w.resize(4);
        float sum = 0;
        for (const auto& e : w) sum += e.second;
        float left = 1.0f;
        for (size_t k = 0; k < w.size(); k++) {
            // Borrows the rig's string, so the rig has to outlive the sampled surface.
            sv.bones[k] = rig.joints[w[k].first].name.c_str();
            sv.weights[k] = k + 1 == w.size() ? left : w[k].second / sum;
            left -= sv.weights[k];
        }
        sv.collider_mask = src[v].mask;
    }
    out->triangles.clear();
    const int C = g.columns;
    // Starts at the last row and stops exactly at the declared count, so any triangles left out
    // are at the top. With 50 columns a band holds 100 triangles, and 2724 means 27 full bands and
    // 24 triangles of the next. The column wraps round, closing the skirt into a tube.
    for (int r = g.rows - 2; r >= 0 && out->triangles.size() < 3 * t.triangles; r--)
        for (int c = 0; c < C && out->triangles.size() < 3 * t.triangles; c++) {
            const uint16_t a0 = (uint16_t)(r * C + c), a1 = (uint16_t)(r * C + (c + 1) % C);
            const uint16_t b0 = (uint16_t)(a0 + C), b1 = (uint16_t)(a1 + C);
            out->triangles.insert(out->triangles.end(), {a0, b0, a1});
            if (out->triangles.size() < 3 * t.triangles) out->triangles.insert(out->triangles.end(), {a1, b0, b1});
        }
    // Keeps the preset's other surface settings and swaps in the sampled arrays. The pointers lead
    // into *out itself, so a copy of it would still refer to the original's vectors and values.
    out->values = *preset->surface;
    out->values.vertices = out->vertices.data();
    out->values.vertex_count = t.vertices;
    out->values.triangles = out->triangles.data();
    out->values.triangle_count = t.triangles;
    out->preset = *preset;
    out->preset.surface = &out->values;

    // The preset with this surface must bind cleanly on the outfit's rig.
    std::vector<float> bind(rig.joints.size() * 12, 0.0f);
    for (size_t j = 0; j < rig.joints.size(); j++) {
        float* r = &bind[j * 12];
        // Row-major 3 x 4 matrices: no rotation, with the joint's position in the fourth column.
        r[0] = r[5] = r[10] = 1;
        r[3] = rig.joints[j].pos.x, r[7] = rig.joints[j].pos.y, r[11] = rig.joints[j].pos.z;
    }
    std::unique_ptr<lin_chains_state_t> st(new lin_chains_state_t);
    const int32_t problems =
        lin_chains_bind(st.get(), &out->preset, resolve, const_cast<Rig*>(&rig), bind.data(), (int32_t)rig.joints.size());
    if (problems != 0) {
        *error = std::string(t.preset) + ": the sampled surface binds with " + std::to_string(problems) + " problems";
        return false;
    }
    return true;
}

std::string surface_source(const std::map<std::string, std::vector<Part>>& outfit_parts,
                           const std::map<std::string, Rig>& rigs, std::string* error) {
    std::string out =
        "// Body-surface tables of the chain presets, sampled from the outfit meshes by the character\n"
        "// content builder. Generated: edit the builder, not this file.\n"
        "#include \"game/chars/lin_chains.h\"\n\n";
    for (const Table& t : k_tables) {
        SampledSurface sampled;
        // One failing outfit drops the whole text; the error is already set by sample_surface.
        if (!sample_surface(t.preset, outfit_parts, rigs, &sampled, error)) return "";
        std::vector<std::string> lines;
        for (const lin_chain_surface_vertex_t& sv : sampled.vertices) {
            std::string line = "    {{" + num(sv.position[0]) + ", " + num(sv.position[1]) + ", " + num(sv.position[2]) +
                               "}, {" + num(sv.normal[0]) + ", " + num(sv.normal[1]) + ", " + num(sv.normal[2]) + "}, {";
            std::string weights;
            for (size_t k = 0; k < 4; k++) {
                if (sv.bones[k]) {
                    line += '"';
                    line += sv.bones[k];
                    line += '"';
                } else {
                    line += "nullptr";
                }
                weights += num(sv.weights[k]);
                if (k < 3) line += ", ", weights += ", ";
            }
            line += "}, {" + weights + "}, " + std::to_string(sv.collider_mask) + "u, 0u, {}},\n";
            lines.push_back(line);
        }
        const std::vector<uint16_t>& tris = sampled.triangles;
        out += "extern const lin_chain_surface_vertex_t lin_surface_" + std::string(t.key) + "_vertices[" +
               std::to_string(t.vertices) + "] = {\n";
        for (const std::string& l : lines) out += l;
        out += "};\n\nextern const uint16_t lin_surface_" + std::string(t.key) + "_triangles[" +
               std::to_string(3 * t.triangles) + "] = {\n";
        for (size_t i = 0; i < tris.size(); i++) {
            // Twelve indices, that is four triangles, to a line; the last line is closed even when
            // it is short.
            out += (i % 12 == 0 ? "    " : " ") + std::to_string(tris[i]) + ",";
            if (i % 12 == 11 || i + 1 == tris.size()) out += "\n";
        }
        out += "};\n\n";
    }
    return out;
}

}  // namespace chars
