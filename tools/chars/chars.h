#pragma once
// The character content builder: rigs, skinned part meshes, painted albedos and procedural clips
// of the heroine's outfits and the NPC kinds, and the body-surface tables of the chain presets.
// Everything is made from parametric shapes and fixed numbers, so two runs give the same bytes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/gfx/anim.h"
#include "game/chars/lin_chains.h"
#include "tools/pack/anim_writer.h"

namespace chars {

struct V3 {
    float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b);
V3 cross(V3 a, V3 b);
float length(V3 a);
V3 normalize(V3 a);
// A float as a C++ literal for generated sources ("0.25f", "1.0f"), to the given significant digits.
std::string float_literal(float v, int digits);

struct Rgb {
    uint8_t r = 255, g = 255, b = 255;
};

// Body shape of one character: the skeleton's joint positions and the flesh around them.
struct Body {
    float height = 1.76f;   // top of the head
    float hip_y = 0.95f;    // Hips joint
    float shoulder_x = 0.15f;
    float hip_x = 0.09f;    // thigh joints
    float chest[2] = {0.15f, 0.11f};  // half width, half depth at the chest
    float waist[2] = {0.12f, 0.09f};
    float pelvis[2] = {0.17f, 0.12f};
    float limb = 1.0f;      // limb thickness factor
    float bust = 1.0f;      // 0: flat
    float head = 0.105f;    // head half width
};

struct Joint {
    std::string name;
    int parent = -1;
    V3 pos;  // model space at bind; every bind frame is unrotated
};

struct Rig {
    std::string folder;
    uint64_t id = 0;
    std::vector<Joint> joints;  // depth-first pre-order
    int find(const std::string& name) const;
    int find_or_die(const std::string& name) const;
};

// Body joints (with the "mixamorig:" names) in pre-order; cloth joints are then hung under them.
Rig make_body_rig(const Body& b, bool middle_fingers);
// Adds a chain's joints under parent, spaced evenly from start to the tip, keeping pre-order.
void add_chain(Rig* rig, const std::string& parent, const std::vector<std::string>& names, V3 start, V3 tip);
// Cloth joints of every chain of a preset, placed from its bind tips.
void add_preset_chains(Rig* rig, const lin_chain_preset_t& preset, const Body& b);

struct Vertex {
    float pos[3];
    int8_t normal[4];
    uint8_t colour[4];
    float uv[2];
    uint8_t joints[4];
    uint8_t weights[4];
};
static_assert(sizeof(Vertex) == 36, "vertex layout");

// A mesh part under construction: float weights per vertex until it is packed.
struct Mesh {
    std::vector<V3> pos, normal;
    std::vector<Rgb> colour;
    std::vector<float> u, v;
    std::vector<std::vector<std::pair<int, float>>> weights;  // rig joint, weight
    std::vector<uint32_t> indices;
    size_t vertex_count() const { return pos.size(); }
};

// Texture atlas cells of the 256 x 256 albedo: head (2 x 2 cells at the top left) and plain cells.
enum Cell { CELL_HEAD = 0, CELL_SKIN, CELL_HAIR, CELL_TOP, CELL_JACKET, CELL_LEGS, CELL_SHOES, CELL_BELT, CELL_COUNT };

// How the front of the top is painted: a buttoned placket, a sweater's ribbed collar and hem, or a
// suit's open collar over a shirt and tie.
enum Front { FRONT_PLACKET = 0, FRONT_SWEATER, FRONT_SUIT };

struct Look {
    Rgb skin, hair, top, jacket, legs, shoes, belt, lips, eyes;
    int hair_style = 0;  // 0 short, 1 long, 2 bun
    int face = 0;        // 0 calm, 1 shouting, 2 knocked out
    int front = FRONT_PLACKET;
    Rgb shirt, tie;        // a suit's shirt and tie; a sweater's ribbing is the tie colour
    bool glasses = false;  // dark-rimmed glasses painted over the eyes
    Rgb frames;
    bool cap = false;  // the hair is a uniform cap: a brim in the belt colour, a badge on its front
    Rgb badge;
};

struct Garment {
    std::string kind;  // skirt, gala, panels, lobby, peony, trousers
    Rgb cloth, legwear, accent;
    Rgb top;   // the bodice, blouse or jacket over the torso (the cloth's colour unless given)
    Rgb belt;  // the band at the waist (the accent's colour unless given)
    bool has_shirt = false, has_trim = false, has_print = false, has_brooch = false, has_neckband = false;
    Rgb shirt;                // a shirt's V at the neck under a jacket
    Rgb trim;                 // two lines down a jacket's front
    Rgb print, print_centre;  // flowers printed on a dress
    Rgb neckband;             // a band round the neckline
};

// The skirt's grid (rows x columns, closed ring, row 0 at the waist) inside a part: the body
// surface's source.
struct SurfaceSource {
    size_t first_vertex = 0;
    int rows = 0, columns = 0;
};

struct Part {
    std::string name;  // asset name
    Mesh mesh;
    SurfaceSource grid;
};

// Skinned meshes of an outfit (skin, cloth, legwear, accent) on its rig.
std::vector<Part> make_outfit_parts(const Rig& rig, const Body& b, const Look& look, const Garment& g,
                                    const lin_chain_preset_t* preset, const std::string& folder);
// A tapered capsule round part of the body's flesh (legwear included): the end points at bind,
// each carried by its joint, and the radii there. Tests measure how close cloth comes to them.
struct BodyCapsule {
    std::string what;  // thigh, shin, heel, shoe, shoulder, upper arm, hand, head
    int joint_a, joint_b;
    V3 a, b;
    float ra, rb;
};
std::vector<BodyCapsule> body_capsules(const Rig& rig, const Body& b);

// Flesh radii of the legs before the limb factor: at the hip, the knee and the ankle.
extern const float k_leg_radii[3];

// One-part NPC body, every colour from the texture; a cap look adds the cap's brim.
Mesh make_npc_body(const Rig& rig, const Body& b, bool skirt, bool cap = false);
// RGBA8 sRGB albedo, 256 x 256.
std::vector<uint8_t> paint_albedo(const Look& look);
constexpr int ALBEDO_SIZE = 256;

// Packs a mesh part into the engine's vertex layout: false with a reason when it breaks a rule.
bool pack_mesh(const Mesh& m, const Rig& rig, std::vector<uint8_t>* bytes, std::string* error);

// ---- clips ----------------------------------------------------------------------------------------------
struct ClipRow {
    std::string group, clip;
    float speed = 0, event = 0;
    bool loop = false;
};
// Reads content/clips.txt; a missing row of a group falls back on the "npc" row.
bool read_clip_rows(const std::string& path, std::vector<ClipRow>* rows, std::string* error);
const ClipRow* find_row(const std::vector<ClipRow>& rows, const std::string& group, const std::string& clip);

struct ClipPlan {
    std::string name;  // asset name
    std::string motion;  // what to play
    float speed = 0, event = 0, duration = 0;
    bool loop = false;
};
// The lovers' sofa (content/props, the "sofa" row): its cushion top, on which the sitting clips
// rest the thighs this far into the padding.
constexpr float k_seat_cushion_y = 0.48f;
constexpr float k_seat_sink = 0.01f;
// Where his knees come, ahead of the middle of the seat (just clear of the sofa's front at 0.45 m),
// and how far back (radians) he leans to reach its backrest.
constexpr float k_seat_knees_z = 0.51f;
constexpr float k_seat_lean = 0.75f;
// Samples the motion on a rig into a clip description.
ov_clip_src_t make_clip(const Rig& rig, const Body& b, const ClipPlan& plan);
float clip_duration(const std::string& motion, float speed, float event);

// ---- the whole build -----------------------------------------------------------------------------------
struct Result {
    std::vector<std::string> errors;
    std::vector<std::string> asset_names;
    std::map<std::string, Rig> rigs;  // by skeleton asset folder
    // What was built, for previews and tests: parts, albedo pixels and body by asset folder, and
    // every clip with the folder of the rig it plays on.
    std::map<std::string, std::vector<Part>> parts;
    std::map<std::string, std::vector<uint8_t>> albedos;
    std::map<std::string, Body> bodies;
    std::map<std::string, std::string> rig_of;
    std::vector<std::pair<std::string, ClipPlan>> clips;
};
// surfaces_out and sockets_out: where to write the generated tables' C++ ("" for none).
Result build_all(const std::string& content_dir, const std::string& out_dir, const std::string& surfaces_out,
                 const std::string& sockets_out = "");

// ---- posing a built clip (sockets, tests and previews) ---------------------------------------------------
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};
Quat mul(Quat a, Quat b);
V3 rotate(Quat q, V3 v);
// Model-space positions and rotations of every joint at one clip frame, the clip's travel kept.
void pose_frame(const Rig& rig, const ov_clip_src_t& c, uint32_t f, std::vector<V3>* pos, std::vector<Quat>* rot);
// A part's vertex moved by its joints in that pose (every bind frame is unrotated).
V3 skin_vertex(const Rig& rig, const std::vector<V3>& pos, const std::vector<Quat>& rot, const Mesh& m, size_t i);

// The C++ source of the workers' carry-socket tables sampled from their carrying clips.
std::string socket_source(const Result& res, std::string* error);

// One preset's body surface sampled from its outfit's meshes, with a copy of the preset that
// carries it (the tables the game compiles in, held in memory).
struct SampledSurface {
    SampledSurface() = default;
    SampledSurface(const SampledSurface&) = delete;  // the values point into the vectors
    std::string key;
    std::vector<lin_chain_surface_vertex_t> vertices;  // bone names point into the rig's joints
    std::vector<uint16_t> triangles;
    lin_chain_surface_t values;
    lin_chain_preset_t preset;
};
// False with a reason when the preset has no surface or the sample does not bind on the rig.
bool sample_surface(const std::string& preset, const std::map<std::string, std::vector<Part>>& outfit_parts,
                    const std::map<std::string, Rig>& rigs, SampledSurface* out, std::string* error);

// The C++ source of the four body-surface tables sampled from the outfit meshes.
std::string surface_source(const std::map<std::string, std::vector<Part>>& outfit_parts,
                           const std::map<std::string, Rig>& rigs, std::string* error);

}  // namespace chars
