#pragma once
// The prop content builder: prop descriptions under content/props/ (parametric parts placed in
// the catalogue row's box) become "MESH" assets with linear vertex colours and baked ambient
// occlusion, plus the manifest fragment that brings them into the game pack. A tool: it uses
// the standard library freely.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ct {

// A coordinate along one axis: a fraction of the box plus metres from its low side.
struct Coord {
    float frac = 0, metres = 0;
};

struct Part {
    std::string kind;       // box, cyl, lathe, extrude, sphere
    Coord lo[3], hi[3];     // the part's box inside the prop (or template) box
    std::string colour;     // palette name or #rrggbb
    float bevel = 0;        // metres (box)
    float ao = 1;           // extra occlusion factor
    float glass = -1;       // opacity, -1 for opaque
    int axis = 1;           // cylinder / lathe / extrusion axis: 0 x, 1 y, 2 z
    int segments = 16;
    int caps = 1;           // lathe: close the ends that have a radius
    std::vector<float> profile;  // lathe (radius, height) pairs; extrude (u, v) pairs
    // Template use: the template's parts land in this part's box, colours swapped.
    std::string use;
    std::map<std::string, std::string> swap;
    int repeat = 1;
    Coord step[3];
    int line = 0;
    std::string file;
};

struct PropDesc {
    std::string name;
    std::string frame;  // base prop whose box and pivot the parts live in (glow twins)
    std::vector<Part> parts;
    std::string file;
    int line = 0;
};

struct Sources {
    std::map<std::string, uint32_t> palette;  // name -> 0xRRGGBB (sRGB)
    std::map<std::string, std::vector<Part>> templates;
    std::vector<PropDesc> props;
    std::vector<std::string> errors;
};

bool parse_file(Sources* s, const std::string& path);

struct Vertex {
    float pos[3];
    int8_t normal[4];
    uint8_t rgba[4];
};
static_assert(sizeof(Vertex) == 20, "vertex layout");

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<uint8_t> glass;  // per vertex: alpha holds opacity, not occlusion
};

// The box a prop's parts are placed in, in metres.
struct Frame {
    float lo[3], hi[3];
};

// Expands the parts (templates, repeats) into triangles in metres; false with errors on
// unknown colours, templates or bad profiles.
bool build_parts(const Sources& s, const std::vector<Part>& parts, const Frame& box, Mesh* out,
                 std::vector<std::string>* errors, int depth = 0);
// Settles the colour alpha. Rows drawn as glass keep opacity (solid parts 255); other rows get
// baked occlusion, darker towards the base and under downward faces.
void bake_occlusion(Mesh* m, bool glass_row);
// sRGB byte to linear byte.
uint8_t linear_byte(uint8_t srgb);

}  // namespace ct

struct ov_mesh_build_desc_t;
namespace lg {
struct Prop;
}

namespace ct {

// The box a catalogue row's mesh must fill exactly, its origin placed by the pivot kind.
Frame prop_frame(const ::lg::Prop& row);
// Moves coordinates lying within tolerance of the box faces onto them, so header bounds come out
// exactly as the catalogue gives them.
void snap_to_frame(Mesh* m, const Frame& f);
// The engine's mesh rules plus ours: streams clear of the instance locations, indices inside the
// vertices, whole triangles, and bounds equal to want (only the extents when extents_only). The
// error names the asset and the rule.
bool check_mesh(const std::string& asset, const ::ov_mesh_build_desc_t& d, const Frame& want, bool extents_only,
                std::string* error);
// Our prop vertex: float32 x 3 position at 0, int8 x 4 normal at 1, uint8 x 4 colour at 2.
void mesh_desc(const Mesh& m, ::ov_mesh_build_desc_t* d);

struct BuildResult {
    std::vector<std::string> errors;
    std::vector<std::string> asset_names;  // in manifest order
};
// Builds every described prop of content_dir into out_dir (meshes and content.manifest).
BuildResult build_content(const std::string& content_dir, const std::string& out_dir);

}  // namespace ct
