// The character content builder: identical bytes from identical sources, the joint budgets the game
// relies on, clips that close their loops and travel at their rows' speed, refusals of bad content,
// skirts and tassels that keep off her legs, hands, head and shoulders through the chain simulation,
// lovers dressed like their job-card portraits, outfits dressed like their shop cards, and
// software-drawn sheets to look at (artifacts/chars_turntable.png, chars_keyframes.png,
// chars_faces.png, chars_lovers.png, chars_outfits_cards.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tools/chars/chars.h"
#include "tools/uiart/vecdraw.h"

namespace fs = std::filesystem;
using namespace chars;

namespace {

std::string env_or(const char* name, const char* def) {
    const char* v = getenv(name);
    return v ? v : def;
}
const std::string k_src = env_or("OV_SOURCE_DIR", ".");
const std::string k_bin = env_or("OV_BINARY_DIR", ".");

std::string scratch(const std::string& name) {
    fs::path p = fs::path(k_bin) / "tests/tools/scratch" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const Result& built() {
    static Result r = build_all(k_src + "/content", scratch("chars_a"), "");
    return r;
}

TEST(Chars, TwoBuildsGiveIdenticalBytes) {
    const Result& a = built();
    ASSERT_TRUE(a.errors.empty()) << a.errors[0];
    const std::string dir_b = scratch("chars_b");
    Result b = build_all(k_src + "/content", dir_b, dir_b + "/surfaces.cpp");
    ASSERT_TRUE(b.errors.empty()) << b.errors[0];
    // 5 outfits x (skeleton, binding, 4 parts, albedo, 12 clips), 8 NPC rigs, 9 bodies and
    // albedos, 3 face twins, 78 NPC clips, and lover_guard's two aliases.
    EXPECT_EQ(a.asset_names.size(), 212u);
    EXPECT_EQ(a.clips.size(), 138u);
    for (const auto& e : fs::directory_iterator(k_bin + "/tests/tools/scratch/chars_a"))
        EXPECT_EQ(slurp(e.path().string()), slurp(dir_b + "/" + e.path().filename().string())) << e.path();
    EXPECT_GT(fs::file_size(dir_b + "/surfaces.cpp"), 100000u);
}

TEST(Chars, RigsKeepTheJointBudgetsAndArmChains) {
    const Result& r = built();
    for (const auto& [folder, rig] : r.rigs) {
        SCOPED_TRACE(folder);
        EXPECT_LE(rig.joints.size(), folder.rfind("npc_", 0) == 0 ? 65u : 128u);
        int body = 0;
        for (const Joint& j : rig.joints) body += j.name.rfind("mixamorig:", 0) == 0;
        EXPECT_LE(body, 42);
        for (const char* side : {"Left", "Right"}) {
            const std::string m = std::string("mixamorig:") + side;
            const int sh = rig.find(m + "Shoulder"), arm = rig.find(m + "Arm"), fore = rig.find(m + "ForeArm"),
                      hand = rig.find(m + "Hand");
            ASSERT_GE(sh, 0);
            EXPECT_EQ(rig.joints[sh].parent, rig.find("mixamorig:Spine2"));
            EXPECT_EQ(rig.joints[arm].parent, sh);
            EXPECT_EQ(rig.joints[fore].parent, arm);
            EXPECT_EQ(rig.joints[hand].parent, fore);
        }
        // Depth-first pre-order: every parent comes first.
        for (size_t j = 0; j < rig.joints.size(); j++) EXPECT_LT(rig.joints[j].parent, (int)j);
    }
}

TEST(Chars, ClipsCloseTheirLoopsAndTravelAtTheirSpeed) {
    const Result& r = built();
    for (const auto& [folder, plan] : r.clips) {
        SCOPED_TRACE(plan.name);
        const Rig& rig = r.rigs.at(folder);
        ov_clip_src_t c = make_clip(rig, r.bodies.at(folder), plan);
        EXPECT_EQ(c.joint_count, rig.joints.size());
        const uint32_t last = c.frame_count - 1;
        const size_t t0 = ov_anim_clip_sample_index(c, 0, 't', 0), t1 = ov_anim_clip_sample_index(c, last, 't', 0);
        EXPECT_NEAR(c.samples[t1 + 2] - c.samples[t0 + 2], plan.speed * plan.duration, 1e-3f);
        if (plan.loop) {
            EXPECT_NEAR(c.samples[t1 + 1], c.samples[t0 + 1], 1e-4f);
            for (uint32_t k = 0; k < c.rotation_joints.size(); k++) {
                const size_t a = ov_anim_clip_sample_index(c, 0, 'r', k), b = ov_anim_clip_sample_index(c, last, 'r', k);
                float d = 0;
                for (int i = 0; i < 4; i++) d += c.samples[a + i] * c.samples[b + i];
                ASSERT_GT(std::fabs(d), 0.9999f) << rig.joints[c.rotation_joints[k]].name;
            }
        } else if (plan.event > 0) {
            EXPECT_LT(plan.event, plan.duration);
        }
    }
}

TEST(Chars, RefusesBadContentNamingTheRule) {
    struct Case {
        const char* file;
        std::string from, to, error;
    } cases[] = {
        {"chars/outfits.txt", "lin lin_office", "lin lin_nowhere", "no chain preset lin_nowhere"},
        {"chars/outfits.txt", "cloth=#4a4e5a", "cloth=blue", "cloth wants #rrggbb"},
        {"chars/npcs.txt", "cower flee_b", "cower dance", "no clip row for npc_workers/worker_a dance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string dir = scratch("chars_bad");
        fs::create_directories(dir + "/content/chars");
        for (const char* f : {"chars/outfits.txt", "chars/npcs.txt", "clips.txt"})
            fs::copy_file(k_src + "/content/" + f, dir + "/content/" + f);
        std::string text;
        {
            std::ifstream in(dir + "/content/" + c.file);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        std::ofstream(dir + "/content/" + c.file) << text;
        fs::create_directories(dir + "/out");
        Result r = build_all(dir + "/content", dir + "/out", "");
        bool found = false;
        for (const std::string& e : r.errors) found = found || e.find(c.error) != std::string::npos;
        EXPECT_TRUE(found) << (r.errors.empty() ? "no error" : r.errors[0]);
    }
}

// ---- a small software renderer for the preview sheets ---------------------------------------------------

struct Mat {
    float r[9];
    V3 t;
};

Mat mul(const Mat& a, const Mat& b) {
    Mat o;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) o.r[i * 3 + j] = a.r[i * 3] * b.r[j] + a.r[i * 3 + 1] * b.r[3 + j] + a.r[i * 3 + 2] * b.r[6 + j];
    o.t = {a.r[0] * b.t.x + a.r[1] * b.t.y + a.r[2] * b.t.z + a.t.x, a.r[3] * b.t.x + a.r[4] * b.t.y + a.r[5] * b.t.z + a.t.y,
           a.r[6] * b.t.x + a.r[7] * b.t.y + a.r[8] * b.t.z + a.t.z};
    return o;
}
V3 apply(const Mat& m, V3 p) {
    return {m.r[0] * p.x + m.r[1] * p.y + m.r[2] * p.z + m.t.x, m.r[3] * p.x + m.r[4] * p.y + m.r[5] * p.z + m.t.y,
            m.r[6] * p.x + m.r[7] * p.y + m.r[8] * p.z + m.t.z};
}

// Joint matrices (model space) of a clip's frame; the clip's horizontal travel is taken out.
std::vector<Mat> pose(const Rig& rig, const ov_clip_src_t* c, uint32_t frame) {
    std::vector<Mat> m(rig.joints.size());
    for (size_t j = 0; j < rig.joints.size(); j++) {
        const Joint& jt = rig.joints[j];
        Mat l = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, jt.parent >= 0 ? jt.pos - rig.joints[jt.parent].pos : jt.pos};
        if (c) {
            for (size_t k = 0; k < c->translation_joints.size(); k++)
                if (c->translation_joints[k] == j) {
                    const float* t = &c->samples[ov_anim_clip_sample_index(*c, frame, 't', (uint32_t)k)];
                    const float* t0 = &c->samples[ov_anim_clip_sample_index(*c, 0, 't', (uint32_t)k)];
                    l.t = {t[0], t[1], t0[2] + (t[2] - t0[2]) - c->duration * frame / (c->frame_count - 1) *
                                                                   (c->samples[ov_anim_clip_sample_index(*c, c->frame_count - 1, 't', (uint32_t)k) + 2] - t0[2]) / c->duration};
                }
            for (size_t k = 0; k < c->rotation_joints.size(); k++)
                if (c->rotation_joints[k] == j) {
                    const float* q = &c->samples[ov_anim_clip_sample_index(*c, frame, 'r', (uint32_t)k)];
                    const float x = q[0], y = q[1], z = q[2], w = q[3];
                    const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                                        2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                                        2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
                    std::copy(r, r + 9, l.r);
                }
        }
        m[j] = jt.parent >= 0 ? mul(m[jt.parent], l) : l;
    }
    return m;
}

// A vertex moved by its joints' posed matrices (every bind frame is unrotated).
V3 skinned(const Rig& rig, const std::vector<Mat>& joints, const Mesh& m, size_t i) {
    V3 s;
    float sum = 0;
    for (const auto& [j, w] : m.weights[i]) {
        s = s + apply(joints[j], m.pos[i] - rig.joints[j].pos) * w;
        sum += w;
    }
    return s * (1.0f / sum);
}

struct Image {
    int w, h;
    std::vector<uint8_t> px;
    std::vector<float> depth;
    Image(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_ * 4), depth((size_t)w_ * h_, -1e9f) {
        for (size_t i = 0; i < px.size(); i += 4) px[i] = 38, px[i + 1] = 40, px[i + 2] = 46, px[i + 3] = 255;
    }
};

// Draws a posed part seen from yaw, orthographic, into the cell at (x0, y0); back faces are culled.
// Unlit, a pixel is the surface's own colour (for comparing colours with flat art). A positive
// pitch looks down on the figure (a quarter turn: from straight above, her back at the top).
void draw(Image* img, const Rig& rig, const std::vector<Mat>& joints, const Part& part, const std::vector<uint8_t>* albedo,
          float yaw, int x0, int y0, int cw, int ch, float scale, float lift, bool unlit = false, float pitch = 0.0f) {
    const Mesh& m = part.mesh;
    std::vector<V3> p(m.vertex_count());
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    for (size_t i = 0; i < p.size(); i++) {
        const V3 s = skinned(rig, joints, m, i);
        const V3 t = {s.x * cy + s.z * sy, s.y, -s.x * sy + s.z * cy};
        p[i] = {t.x, t.y * cp - t.z * sp, t.z * cp + t.y * sp};
    }
    const V3 light = normalize({-0.4f, 0.7f, 0.6f});
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const uint32_t ia = m.indices[t], ib = m.indices[t + 1], ic = m.indices[t + 2];
        const V3 n = cross(p[ib] - p[ia], p[ic] - p[ia]);
        if (n.z <= 0) continue;
        const float lit = unlit ? 1.0f : 0.35f + 0.65f * std::max(0.0f, dot(normalize(n), light));
        auto sx = [&](V3 v) { return x0 + cw * 0.5f + v.x * scale; };
        auto syy = [&](V3 v) { return y0 + ch - 8 - (v.y - lift) * scale; };
        const float ax = sx(p[ia]), ay = syy(p[ia]), bx = sx(p[ib]), by = syy(p[ib]), cx = sx(p[ic]), cyy = syy(p[ic]);
        const float area = (bx - ax) * (cyy - ay) - (by - ay) * (cx - ax);
        if (std::fabs(area) < 1e-6f) continue;
        const int minx = std::max(x0, (int)std::floor(std::min({ax, bx, cx}))), maxx = std::min(x0 + cw - 1, (int)std::ceil(std::max({ax, bx, cx})));
        const int miny = std::max(y0, (int)std::floor(std::min({ay, by, cyy}))), maxy = std::min(y0 + ch - 1, (int)std::ceil(std::max({ay, by, cyy})));
        for (int y = miny; y <= maxy; y++)
            for (int x = minx; x <= maxx; x++) {
                const float px_ = x + 0.5f, py = y + 0.5f;
                const float w0 = ((bx - px_) * (cyy - py) - (by - py) * (cx - px_)) / area;
                const float w1 = ((cx - px_) * (ay - py) - (cyy - py) * (ax - px_)) / area;
                const float w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                const float z = w0 * p[ia].z + w1 * p[ib].z + w2 * p[ic].z;
                float& d = img->depth[(size_t)y * img->w + x];
                if (z <= d) continue;
                d = z;
                float rgb[3];
                if (albedo) {
                    const float u = w0 * m.u[ia] + w1 * m.u[ib] + w2 * m.u[ic], v = w0 * m.v[ia] + w1 * m.v[ib] + w2 * m.v[ic];
                    const int tx = std::clamp((int)(u * ALBEDO_SIZE), 0, ALBEDO_SIZE - 1), ty = std::clamp((int)(v * ALBEDO_SIZE), 0, ALBEDO_SIZE - 1);
                    const uint8_t* a = &(*albedo)[((size_t)ty * ALBEDO_SIZE + tx) * 4];
                    rgb[0] = a[0], rgb[1] = a[1], rgb[2] = a[2];
                } else {
                    const Rgb& c0 = m.colour[ia];
                    rgb[0] = c0.r, rgb[1] = c0.g, rgb[2] = c0.b;
                }
                uint8_t* o = &img->px[((size_t)y * img->w + x) * 4];
                for (int k = 0; k < 3; k++) o[k] = (uint8_t)std::min(255.0f, rgb[k] * lit);
            }
    }
}

void to_rows(const Mat& m, float* r) {
    const float v[12] = {m.r[0], m.r[1], m.r[2], m.t.x, m.r[3], m.r[4], m.r[5], m.t.y, m.r[6], m.r[7], m.r[8], m.t.z};
    std::copy(v, v + 12, r);
}
Mat from_rows(const float* r) { return {{r[0], r[1], r[2], r[4], r[5], r[6], r[8], r[9], r[10]}, {r[3], r[7], r[11]}}; }

int32_t resolve_joint(void* user, const char* name) { return static_cast<const Rig*>(user)->find(name); }

// The five outfits: asset folder, chain preset and the shop card's sprite.
struct OutfitPreset {
    const char* folder;
    const char* preset;
    const char* card;
};
const OutfitPreset k_outfit_presets[] = {{"lin", "lin_office", "outfit_office"},
                                         {"outfits/gala", "lin_gala_a", "outfit_gala"},
                                         {"outfits/assistant", "lin_assistant", "outfit_assistant"},
                                         {"outfits/lobby", "lin_lobby", "outfit_lobby"},
                                         {"outfits/peony", "lin_peony", "outfit_peony"}};

// Her outfit's cloth as the game moves it: its chains (with the body surface sampled as the game
// compiles it in) bound to her rest pose, then stepped through a clip frame by frame.
struct Cloth {
    std::unique_ptr<SampledSurface> sampled{new SampledSurface};
    const lin_chain_preset_t* preset = nullptr;
    std::unique_ptr<lin_chains_state_t> state{new lin_chains_state_t};
    std::vector<float> rows;
};

void dress(const Result& r, const OutfitPreset& o, Cloth* cloth) {
    std::map<std::string, std::vector<Part>> by_preset;
    for (const OutfitPreset& p : k_outfit_presets) by_preset[p.preset] = r.parts.at(p.folder);
    cloth->preset = lin_chain_preset(o.preset);
    ASSERT_NE(cloth->preset, nullptr);
    if (cloth->preset->surface) {
        std::string error;
        ASSERT_TRUE(sample_surface(o.preset, by_preset, r.rigs, cloth->sampled.get(), &error)) << error;
        cloth->preset = &cloth->sampled->preset;
    }
}

// Binds the chains to her rest pose and sets the floor: the start of a clip's first loop.
void bind_cloth(const Rig& rig, Cloth* cloth) {
    std::vector<float> bind(rig.joints.size() * 12);
    for (size_t j = 0; j < rig.joints.size(); j++)
        to_rows({{1, 0, 0, 0, 1, 0, 0, 0, 1}, rig.joints[j].pos}, &bind[j * 12]);
    ASSERT_EQ(lin_chains_bind(cloth->state.get(), cloth->preset, resolve_joint, const_cast<Rig*>(&rig), bind.data(),
                              (int32_t)rig.joints.size()),
              0);
    lin_chains_set_ground(cloth->state.get(), 0.0f);
    cloth->rows.assign(rig.joints.size() * 12, 0.0f);
}

// One frame of the clip in a given loop, travelling at the clip's speed: the posed joints, chains included.
std::vector<Mat> step_cloth(const Rig& rig, const ov_clip_src_t& clip, float speed, uint32_t f, int loop, Cloth* cloth) {
    const std::vector<Mat> joints = pose(rig, &clip, f);
    for (size_t j = 0; j < joints.size(); j++) to_rows(joints[j], &cloth->rows[j * 12]);
    const float dt = clip.duration / (float)(clip.frame_count - 1);
    const float time = dt * (float)(loop * (clip.frame_count - 1) + f);
    const float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, speed * time, 1};
    lin_chains_step(cloth->state.get(), root, cloth->rows.data(), (int32_t)joints.size(), time > 0 ? dt : 0.0f, nullptr);
    lin_chains_pose(cloth->state.get(), cloth->rows.data(), (int32_t)joints.size());
    std::vector<Mat> posed(joints.size());
    for (size_t j = 0; j < joints.size(); j++) posed[j] = from_rows(&cloth->rows[j * 12]);
    return posed;
}

// Drawn in the given posed joints (chains included), or in the clip's frame with the cloth at rest.
void draw_character(Image* img, const Result& r, const std::string& folder, const ov_clip_src_t* clip, uint32_t frame,
                    float yaw, int x0, int y0, int cw, int ch, float scale, float lift = 0.0f, bool unlit = false,
                    float pitch = 0.0f, const std::vector<Mat>* posed = nullptr) {
    const Rig& rig = r.rigs.at(r.rig_of.at(folder));
    const std::vector<Mat> joints = posed ? *posed : pose(rig, clip, frame);
    const std::vector<Part>& parts = r.parts.at(folder);
    for (size_t i = 0; i < parts.size(); i++) {
        const bool textured = parts.size() == 1 || i == 0;  // NPC body or the heroine's skin
        draw(img, rig, joints, parts[i], textured ? &r.albedos.at(folder) : nullptr, yaw, x0, y0, cw, ch, scale, lift,
             unlit, pitch);
    }
}

int covered(const Image& img, int x0, int y0, int cw, int ch) {
    int n = 0;
    for (int y = y0; y < y0 + ch; y++)
        for (int x = x0; x < x0 + cw; x++) n += img.depth[(size_t)y * img.w + x] > -1e8f;
    return n;
}

TEST(Chars, TurntableSheetAndKeyFrames) {
    const Result& r = built();
    ASSERT_TRUE(r.errors.empty());
    fs::create_directories(k_bin + "/artifacts");
    // Columns: the five outfits and the nine NPC kinds; rows: front, three-quarter, side, back.
    std::vector<std::string> who;
    for (const auto& [folder, parts] : r.parts) who.push_back(folder);
    const int cw = 120, ch = 200;
    const float yaws[4] = {0.0f, 0.785f, 1.571f, 3.1416f};
    Image sheet(cw * (int)who.size(), ch * 4);
    for (size_t c = 0; c < who.size(); c++)
        for (int v = 0; v < 4; v++) {
            draw_character(&sheet, r, who[c], nullptr, 0, yaws[v], (int)c * cw, v * ch, cw, ch, 80.0f);
            EXPECT_GT(covered(sheet, (int)c * cw, v * ch, cw, ch), 1500) << who[c] << " view " << v;
        }
    ASSERT_TRUE(stbi_write_png((k_bin + "/artifacts/chars_turntable.png").c_str(), sheet.w, sheet.h, 4, sheet.px.data(),
                               sheet.w * 4));

    // Key frames of the main clips, six evenly spaced frames each, seen from three-quarters.
    const char* strip[] = {"lin/idle", "lin/walk", "lin/run", "lin/punch", "lin/carry", "lin/hit", "lin/throw",
                           "outfits/gala/carry_body", "npc_hero/guard/clip/fall", "npc_hero/guard/clip/carried",
                           "npc_workers/worker_b/clip/cower", "npc_lovers/dev/clip/sit_laugh"};
    const int fw = 130, fh = 200, frames = 6;
    Image keys(fw * frames, fh * (int)(sizeof strip / sizeof strip[0]));
    int row = 0;
    for (const char* name : strip) {
        const std::pair<std::string, ClipPlan>* found = nullptr;
        for (const auto& c : r.clips)
            if (c.second.name == name) found = &c;
        ASSERT_NE(found, nullptr) << name;
        std::string folder = found->first;
        const ov_clip_src_t clip = make_clip(r.rigs.at(folder), r.bodies.at(folder), found->second);
        // Her skirts are drawn as the game moves them: the chains run a looping clip's first loop,
        // then the frames are drawn as they come.
        const OutfitPreset* outfit = nullptr;
        for (const OutfitPreset& o : k_outfit_presets)
            if (folder == o.folder) outfit = &o;
        Cloth cloth;
        if (outfit) {
            ASSERT_NO_FATAL_FAILURE(dress(r, *outfit, &cloth));
            ASSERT_NO_FATAL_FAILURE(bind_cloth(r.rigs.at(folder), &cloth));
            for (uint32_t f = 0; found->second.loop && f + 1 < clip.frame_count; f++)
                step_cloth(r.rigs.at(folder), clip, found->second.speed, f, 0, &cloth);
        }
        const int loop = found->second.loop ? 1 : 0;
        for (int f = 0, next = 0; outfit && f < (int)clip.frame_count; f++) {
            const std::vector<Mat> posed = step_cloth(r.rigs.at(folder), clip, found->second.speed, (uint32_t)f, loop, &cloth);
            if (f != (int)std::lround((double)next * (clip.frame_count - 1) / (frames - 1))) continue;
            draw_character(&keys, r, folder, &clip, (uint32_t)f, 0.6f, next * fw, row * fh, fw, fh, 78.0f, 0.0f, false,
                           0.0f, &posed);
            next++;
        }
        for (int f = 0; !outfit && f < frames; f++) {
            const uint32_t k = (uint32_t)std::lround((double)f * (clip.frame_count - 1) / (frames - 1));
            draw_character(&keys, r, folder, &clip, k, 0.6f, f * fw, row * fh, fw, fh, 78.0f);
        }
        EXPECT_GT(covered(keys, 0, row * fh, fw * frames, fh), 6000) << name;
        // The gown reaches the floor and both hands are raised: below her hips nothing of her pale
        // legs may show through its red.
        if (folder == "outfits/gala") {
            int pale = 0;
            for (int y = row * fh + fh * 3 / 5; y < (row + 1) * fh; y++)
                for (int x = 0; x < fw * frames; x++) {
                    const uint8_t* o = &keys.px[((size_t)y * keys.w + x) * 4];
                    pale += o[0] > 120 && o[1] > 90 && o[1] > o[2];
                }
            EXPECT_LT(pale, 10) << name << ": her legs show through the gown";
        }
        row++;
    }
    ASSERT_TRUE(stbi_write_png((k_bin + "/artifacts/chars_keyframes.png").c_str(), keys.w, keys.h, 4, keys.px.data(),
                               keys.w * 4));
    // Faces close up, front and three-quarter, and the heads seen from above (the back at the top).
    Image faces(160 * (int)who.size(), 480);
    for (size_t c = 0; c < who.size(); c++) {
        for (int v = 0; v < 2; v++)
            draw_character(&faces, r, who[c], nullptr, 0, v * 0.6f, (int)c * 160, v * 160, 160, 160, 600.0f,
                           r.bodies.at(who[c]).height - 0.25f);
        draw_character(&faces, r, who[c], nullptr, 0, 0.0f, (int)c * 160, 320, 160, 160, 600.0f, -0.12f, false, 1.5708f);
    }
    ASSERT_TRUE(stbi_write_png((k_bin + "/artifacts/chars_faces.png").c_str(), faces.w, faces.h, 4, faces.px.data(),
                               faces.w * 4));
    // The heroine's and the guard's albedos, faces included.
    for (const char* folder : {"lin", "npc_hero/guard"}) {
        std::string file = std::string("chars_albedo_") + folder + ".png";
        std::replace(file.begin(), file.end(), '/', '_');
        ASSERT_TRUE(stbi_write_png((k_bin + "/artifacts/" + file).c_str(), ALBEDO_SIZE, ALBEDO_SIZE, 4,
                                   r.albedos.at(folder).data(), ALBEDO_SIZE * 4));
    }
}


// ---- cloth clearance ------------------------------------------------------------------------------

// Signed distance from p to a tapered capsule's surface: negative inside.
float capsule_distance(V3 p, V3 a, V3 b, float ra, float rb) {
    const V3 ab = b - a;
    const float l2 = dot(ab, ab);
    const float u = l2 > 1e-12f ? std::clamp(dot(p - a, ab) / l2, 0.0f, 1.0f) : 0.0f;
    return length(p - (a + ab * u)) - (ra + (rb - ra) * u);
}

// Every walk, run, idle and carry clip of every outfit, played three times through the chain simulation
// (with the outfit's body surface, sampled as the game compiles it in) at the clip's own speed: the
// surface never stays folded, and over the last two loops no skirt vertex comes inside her legs,
// shoes or hands and no tassel vertex inside her head or shoulders, as the meshes' own radii place
// their surfaces (the nearest approach per clip is printed).
TEST(Chars, SkirtsAndTasselsKeepOffHerLegsHeadAndShoulders) {
    const Result& r = built();
    ASSERT_TRUE(r.errors.empty());
    for (const OutfitPreset& o : k_outfit_presets) {
        SCOPED_TRACE(o.folder);
        const Rig& rig = r.rigs.at(o.folder);
        const Body& body = r.bodies.at(o.folder);
        Cloth cloth;
        ASSERT_NO_FATAL_FAILURE(dress(r, o, &cloth));
        const lin_chain_preset_t* preset = cloth.preset;
        // Which cloth hangs where: 'l' for chains on the hips (against the legs), 'h' for chains on
        // the head (against the head and shoulders).
        std::vector<char> side(rig.joints.size(), 0);
        for (uint32_t c = 0; c < preset->chain_count; c++) {
            const std::string parent = preset->chains[c].parent;
            const char k = parent == "mixamorig:Hips" ? 'l' : parent == "mixamorig:Head" ? 'h' : 0;
            for (int j = 0; j < 6 && preset->chains[c].joints[j]; j++) side[rig.find(preset->chains[c].joints[j])] = k;
        }
        struct Probe {
            const Mesh* m;
            size_t i;
            char kind;
        };
        std::vector<Probe> probes;
        const std::vector<Part>& parts = r.parts.at(o.folder);
        for (size_t p : {1, 3})
            for (size_t i = 0; i < parts[p].mesh.vertex_count(); i++) {
                char kind = 0;
                for (const auto& [j, w] : parts[p].mesh.weights[i])
                    if (w > 0 && side[j]) kind = side[j];
                if (kind) probes.push_back({&parts[p].mesh, i, kind});
            }
        ASSERT_FALSE(probes.empty());
        const std::vector<BodyCapsule> caps = body_capsules(rig, body);
        for (const auto& [folder, plan] : r.clips) {
            const std::string n = plan.name.substr(plan.name.rfind('/') + 1);
            if (folder != o.folder || (n != "walk" && n != "run" && n != "idle" && n != "idle_closet" && n.rfind("carry", 0) != 0))
                continue;
            SCOPED_TRACE(plan.name);
            const ov_clip_src_t clip = make_clip(rig, body, plan);
            ASSERT_NO_FATAL_FAILURE(bind_cloth(rig, &cloth));
            // Nearest approach per body group: legs, feet, head and shoulders, hands.
            float nearest[4] = {1e9f, 1e9f, 1e9f, 1e9f};
            std::string where[4];
            for (int loop = 0; loop < 3; loop++)
                for (uint32_t f = 0; f + 1 < clip.frame_count; f++) {
                    const std::vector<Mat> posed = step_cloth(rig, clip, plan.speed, f, loop, &cloth);
                    ASSERT_EQ(lin_chains_surface_invalid(cloth.state.get()), 0) << "folded cloth at frame " << f;
                    if (loop == 0) continue;
                    std::vector<std::pair<V3, V3>> ends;
                    for (const BodyCapsule& c : caps)
                        ends.push_back({apply(posed[c.joint_a], c.a - rig.joints[c.joint_a].pos),
                                        apply(posed[c.joint_b], c.b - rig.joints[c.joint_b].pos)});
                    for (const Probe& pr : probes) {
                        const V3 p = skinned(rig, posed, *pr.m, pr.i);
                        for (size_t c = 0; c < caps.size(); c++) {
                            const std::string& w = caps[c].what;
                            const int group =
                                w == "thigh" || w == "shin" ? 0 : w == "heel" || w == "shoe" ? 1 : w == "hand" ? 3 : 2;
                            if ((group != 2) != (pr.kind == 'l')) continue;
                            const float d = capsule_distance(p, ends[c].first, ends[c].second, caps[c].ra, caps[c].rb);
                            if (d < nearest[group]) {
                                nearest[group] = d;
                                where[group] = caps[c].what + " at frame " + std::to_string(f) + " of loop " +
                                        std::to_string(loop + 1) + ", vertex at rest (" +
                                        std::to_string(pr.m->pos[pr.i].x) + ", " + std::to_string(pr.m->pos[pr.i].y) +
                                        ", " + std::to_string(pr.m->pos[pr.i].z) + ")" + (pr.kind == 'h' ? " tassel" : "");
                            }
                        }
                    }
                }
            const char* groups[4] = {"legs", "feet", "head and shoulders", "hands"};
            for (int g = 0; g < 4; g++) {
                if (nearest[g] > 1e8f) continue;
                printf("    %-28s %-18s nearest cloth %+.4f m (%s)\n", plan.name.c_str(), groups[g], nearest[g],
                       where[g].c_str());
                EXPECT_GE(nearest[g], 0.0f) << "cloth inside her " << where[g];
            }
        }
    }
}

// ---- lovers and their portraits -------------------------------------------------------------------

struct Picture {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
};

Picture portrait(const std::string& sprite) {
    vec_source_t src;
    std::string error;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(k_src + "/content/uiart"))
        if (e.path().extension() == ".vec") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        const std::vector<uint8_t> b = slurp(f);
        EXPECT_TRUE(vec_parse(std::string(b.begin(), b.end()), f, &src, &error)) << error;
    }
    Picture pic;
    for (const vec_atlas_t& a : src.atlases)
        for (const vec_sprite_t& s : a.sprites)
            if (s.name == sprite) {
                EXPECT_TRUE(vec_render(src, s, &pic.w, &pic.h, &pic.px, &error)) << error;
            }
    return pic;
}

float rgb_distance(const uint8_t* a, Rgb b) {
    const float dr = (float)a[0] - b.r, dg = (float)a[1] - b.g, db = (float)a[2] - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// Colours counted by 0xRRGGBB, most common first, with their shares of the total.
std::vector<std::pair<Rgb, float>> ranked(const std::map<uint32_t, int>& count, int total) {
    std::vector<std::pair<Rgb, float>> out;
    for (const auto& [c, n] : count)
        out.push_back({Rgb{(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c}, (float)n / (float)std::max(total, 1)});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

// The colours of a portrait region in design units (the bust is drawn at (125, 40), scale 1.05, two
// pixels a unit), leaving out the background gradient, most common first, with their shares.
std::vector<std::pair<Rgb, float>> portrait_colours(const Picture& pic, float x0, float x1, float y0, float y1) {
    std::map<uint32_t, int> count;
    int total = 0;
    const Rgb top = {0xFF, 0x96, 0xBE}, bottom = {0x93, 0x5B, 0x74};
    for (int y = (int)((40 + 1.05f * y0) * 2); y < (int)((40 + 1.05f * y1) * 2) && y < (int)pic.h; y++)
        for (int x = (int)((125 + 1.05f * x0) * 2); x < (int)((125 + 1.05f * x1) * 2); x++) {
            const uint8_t* p = &pic.px[((size_t)y * pic.w + x) * 4];
            const float t = (y + 0.5f) / (float)pic.h;
            const Rgb bg = {(uint8_t)(top.r + (bottom.r - top.r) * t), (uint8_t)(top.g + (bottom.g - top.g) * t),
                            (uint8_t)(top.b + (bottom.b - top.b) * t)};
            if (rgb_distance(p, bg) < 40) continue;
            count[(uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]]++;
            total++;
        }
    return ranked(count, total);
}

struct Lover {
    const char* folder;  // the 3D model's albedo
    const char* sprite;  // the job-card portrait
};
const Lover k_lovers[] = {{"npc_hero/lover_guard", "portrait_guard"},
                          {"npc_lovers/lover_dev", "portrait_dev"},
                          {"npc_lovers/lover_director", "portrait_director"}};

// Every clothing colour that covers at least 4% of the portrait's chest (below the collar) shows on
// at least 2% of the model's torso front, and the portrait's main colour on at least half of it; the
// model's hair is the portrait's hair (a cap for the guard). Tolerance: 30 in RGB (0-255 a channel).
TEST(Chars, LoversWearWhatTheirPortraitsShow) {
    const Result& r = built();
    ASSERT_TRUE(r.errors.empty());
    const float tolerance = 30.0f;
    for (const Lover& lv : k_lovers) {
        SCOPED_TRACE(lv.folder);
        const Picture pic = portrait(lv.sprite);
        ASSERT_EQ(pic.w, 500u);
        const std::vector<uint8_t>& albedo = r.albedos.at(lv.folder);
        // The top cell's front half, from the waist to the neck.
        std::vector<const uint8_t*> front;
        for (int j = 22; j < 64; j++)
            for (int i = 0; i < 64; i++) {
                const float turn = std::clamp((i - 0.5f) / 62, 0.0f, 1.0f);
                if (std::min(turn, 1 - turn) < 0.25f) front.push_back(&albedo[((size_t)(64 + j) * ALBEDO_SIZE + 128 + i) * 4]);
            }
        auto share = [&](Rgb c) {
            int n = 0;
            for (const uint8_t* p : front) n += rgb_distance(p, c) <= tolerance;
            return (float)n / (float)front.size();
        };
        const auto clothes = portrait_colours(pic, -80, 80, 125, 260);
        ASSERT_FALSE(clothes.empty());
        EXPECT_GE(share(clothes[0].first), 0.5f) << "main colour " << (int)clothes[0].first.r << "," << (int)clothes[0].first.g
                                                 << "," << (int)clothes[0].first.b;
        for (const auto& [c, s] : clothes)
            if (s >= 0.04f) {
                EXPECT_GE(share(c), 0.02f) << "colour " << (int)c.r << "," << (int)c.g << "," << (int)c.b << " covers "
                                           << s * 100 << "% of the portrait's chest";
            }
        const auto hair = portrait_colours(pic, -20, 20, 4, 24);
        ASSERT_FALSE(hair.empty());
        const uint8_t* h = &albedo[((size_t)32 * ALBEDO_SIZE + 224) * 4];  // the hair cell's middle
        EXPECT_LE(rgb_distance(h, hair[0].first), tolerance)
            << "hair " << (int)hair[0].first.r << "," << (int)hair[0].first.g << "," << (int)hair[0].first.b;
    }
    // And the picture: each portrait beside the model's front, head and shoulders at the same size.
    fs::create_directories(k_bin + "/artifacts");
    const int cw = 250, ch = 300;
    Image sheet(cw * 2 * (int)(sizeof k_lovers / sizeof k_lovers[0]), ch);
    for (size_t k = 0; k < sizeof k_lovers / sizeof k_lovers[0]; k++) {
        const Picture pic = portrait(k_lovers[k].sprite);
        for (int y = 0; y < ch; y++)
            for (int x = 0; x < cw; x++) {
                const uint8_t* p = &pic.px[((size_t)y * 2 * pic.w + x * 2) * 4];
                uint8_t* o = &sheet.px[((size_t)y * sheet.w + (int)k * 2 * cw + x) * 4];
                std::copy(p, p + 3, o);
            }
        const std::string folder = k_lovers[k].folder;
        const float height = r.bodies.at(folder).height;
        draw_character(&sheet, r, folder, nullptr, 0, 0.0f, (int)(k * 2 + 1) * cw, 0, cw, ch, 400.0f, height - 0.68f);
    }
    ASSERT_TRUE(stbi_write_png((k_bin + "/artifacts/chars_lovers.png").c_str(), sheet.w, sheet.h, 4, sheet.px.data(),
                               sheet.w * 4));
}

float luma(Rgb c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }
Rgb texel(const std::vector<uint8_t>& albedo, int x, int y) {
    const uint8_t* p = &albedo[((size_t)y * ALBEDO_SIZE + x) * 4];
    return {p[0], p[1], p[2]};
}

// The guard lover's cap has the portrait's dark peak over the brow and its gold badge on the front;
// every lover's shoes are no lighter than the darkest thing his portrait dresses him in.
TEST(Chars, LoversCapsAndShoesAsTheirPortraits) {
    const Result& r = built();
    ASSERT_TRUE(r.errors.empty());
    const Picture guard = portrait("portrait_guard");
    // The cap's peak and band, and the badge on its crown.
    const auto peak = portrait_colours(guard, -44, 44, 33, 40);
    const auto badge = portrait_colours(guard, -4, 4, 12, 20);
    ASSERT_FALSE(peak.empty());
    ASSERT_FALSE(badge.empty());
    const std::vector<uint8_t>& albedo = r.albedos.at("npc_hero/lover_guard");
    const Mesh& body = r.parts.at("npc_hero/lover_guard")[0].mesh;
    const Body& b = r.bodies.at("npc_hero/lover_guard");
    // The peak: belt-cell vertices in front of the face, at the cap's edge.
    float face = -1, reach = -1;
    for (size_t i = 0; i < body.vertex_count(); i++) {
        const int tx = (int)(body.u[i] * ALBEDO_SIZE), ty = (int)(body.v[i] * ALBEDO_SIZE);
        if (body.pos[i].y < b.height - 0.2f) continue;
        if (tx >= 128 && tx < 192 && ty >= 128 && ty < 192) reach = std::max(reach, body.pos[i].z);
        else if (tx < 128 && ty < 128) face = std::max(face, body.pos[i].z);
    }
    EXPECT_GT(reach, face + 0.04f) << "no peak over the brow";
    EXPECT_LE(rgb_distance(&albedo[((size_t)160 * ALBEDO_SIZE + 160) * 4], peak[0].first), 30.0f) << "peak colour";
    // The badge straddles the hair cell's front seam, above the cap's edge.
    const Rgb front = texel(albedo, 192, 51), back = texel(albedo, 224, 51);
    const uint8_t f[3] = {front.r, front.g, front.b};
    EXPECT_LE(rgb_distance(f, badge[0].first), 30.0f) << "badge " << (int)front.r << "," << (int)front.g << "," << (int)front.b;
    const uint8_t k[3] = {back.r, back.g, back.b};
    EXPECT_GT(rgb_distance(k, badge[0].first), 60.0f) << "the badge runs round the cap";
    for (const Lover& lv : k_lovers) {
        SCOPED_TRACE(lv.folder);
        const auto clothes = portrait_colours(portrait(lv.sprite), -80, 80, 125, 260);
        float darkest = 255;
        for (const auto& [c, share] : clothes)
            if (share >= 0.04f) darkest = std::min(darkest, luma(c));
        EXPECT_LE(luma(texel(r.albedos.at(lv.folder), 96, 160)), darkest + 30.0f) << "shoes lighter than his clothes";
    }
}

// The office staff's trousers run up to the belt: nothing of the torso below it shows the top.
TEST(Chars, NpcTopsEndAtTheBelt) {
    const Result& r = built();
    ASSERT_TRUE(r.errors.empty());
    for (const auto& [folder, parts] : r.parts) {
        if (parts.size() != 1) continue;  // the heroine's outfits
        SCOPED_TRACE(folder);
        const std::vector<uint8_t>& albedo = r.albedos.at(folder);
        const Rgb legs = texel(albedo, 32, 160);
        const float s = r.bodies.at(folder).height / 1.76f;
        int below = 0;
        for (size_t i = 0; i < parts[0].mesh.vertex_count(); i++) {
            const Mesh& m = parts[0].mesh;
            const int tx = (int)(m.u[i] * ALBEDO_SIZE), ty = (int)(m.v[i] * ALBEDO_SIZE);
            if (!(tx >= 128 && tx < 192 && ty >= 64 && ty < 128) || m.pos[i].y > 0.94f * s) continue;
            below++;
            const Rgb c = texel(albedo, tx, ty);
            const uint8_t px[3] = {c.r, c.g, c.b};
            EXPECT_LE(rgb_distance(px, legs), 12.0f) << "torso at " << m.pos[i].y << " m shows " << (int)c.r << ","
                                                     << (int)c.g << "," << (int)c.b;
        }
        EXPECT_GT(below, 20);
    }
}

// Every NPC walks on a nearly straight standing leg: at each frame of a walk clip one knee at
// least is bent by no more than 25 degrees (the pelvis rides over it, it does not squat).
TEST(Chars, NpcWalksStandUpright) {
    const Result& r = built();
    ASSERT_TRUE(r.errors.empty());
    int walks = 0;
    for (const auto& [folder, plan] : r.clips) {
        if (plan.motion != "walk" || plan.name.find("/clip/") == std::string::npos) continue;
        SCOPED_TRACE(plan.name);
        walks++;
        const Rig& rig = r.rigs.at(folder);
        const ov_clip_src_t c = make_clip(rig, r.bodies.at(folder), plan);
        float worst = 0;
        for (uint32_t f = 0; f < c.frame_count; f++) {
            std::vector<V3> pos;
            std::vector<Quat> rot;
            pose_frame(rig, c, f, &pos, &rot);
            float straightest = 180;
            for (const char* side : {"Left", "Right"}) {
                const V3 hip = pos[rig.find_or_die(std::string("mixamorig:") + side + "UpLeg")];
                const V3 knee = pos[rig.find_or_die(std::string("mixamorig:") + side + "Leg")];
                const V3 ankle = pos[rig.find_or_die(std::string("mixamorig:") + side + "Foot")];
                const float bend = std::acos(std::clamp(dot(normalize(knee - hip), normalize(ankle - knee)), -1.0f, 1.0f));
                straightest = std::min(straightest, bend * 57.29578f);
            }
            worst = std::max(worst, straightest);
        }
        EXPECT_LE(worst, 25.0f) << "knee bent " << worst << " degrees on the standing leg";
    }
    EXPECT_EQ(walks, 8);  // guard, senior, four workers, two lovers
}

// ---- outfits and their shop cards ----------------------------------------------------------------

// The cards draw her 660 units tall from the crown (translate 100 16, scale 0.52, two pixels a unit);
// the model is drawn from the front, unlit, at the same pixels per metre, and both are read in card
// units.
struct Flat {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // RGBA; alpha 0 where nothing is drawn
    const uint8_t* at(float u, float v) const {
        const int x = (int)std::floor((100 + 0.52f * u) * 2), y = (int)std::floor((16 + 0.52f * v) * 2);
        if (x < 0 || y < 0 || x >= w || y >= h) return nullptr;
        const uint8_t* p = &px[((size_t)y * w + x) * 4];
        return p[3] ? p : nullptr;
    }
};

Flat card_flat(const std::string& sprite) {
    const Picture pic = portrait(sprite);
    Flat f;
    f.w = (int)pic.w, f.h = (int)pic.h, f.px = pic.px;
    // The card's backdrop gradient counts as empty.
    const Rgb top = {0x4A, 0x1E, 0x30}, bottom = {0x2A, 0x12, 0x20};
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++) {
            uint8_t* p = &f.px[((size_t)y * f.w + x) * 4];
            const float t = (y + 0.5f) / (float)f.h;
            const Rgb bg = {(uint8_t)(top.r + (bottom.r - top.r) * t), (uint8_t)(top.g + (bottom.g - top.g) * t),
                            (uint8_t)(top.b + (bottom.b - top.b) * t)};
            if (p[3] < 128 || rgb_distance(p, bg) < 24) p[3] = 0;
        }
    return f;
}

Flat model_flat(const Result& r, const std::string& folder) {
    const float ppm = 1.04f * 660.0f / r.bodies.at(folder).height;  // pixels per metre
    Image img(400, 736);
    // The crown at the card's v = 0 (pixel 32); the feet on the card's v = 660.
    const float lift = r.bodies.at(folder).height - (736 - 8 - 32) / ppm;
    draw_character(&img, r, folder, nullptr, 0, 0.0f, 0, 0, 400, 736, ppm, lift, true);
    Flat f;
    f.w = img.w, f.h = img.h, f.px = img.px;
    for (size_t i = 0; i < img.depth.size(); i++)
        if (img.depth[i] < -1e8f) f.px[i * 4 + 3] = 0;
    return f;
}

// The colours of a region in card units, most common first, with their shares of what is drawn;
// a pixel counts only when its neighbours a unit either side share its colour (edges blend two).
std::vector<std::pair<Rgb, float>> flat_colours(const Flat& f, float u0, float u1, float v0, float v1) {
    std::map<uint32_t, int> count;
    int total = 0;
    auto same = [](const uint8_t* a, const uint8_t* b) { return b && a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    for (float v = v0; v < v1; v += 1.0f / 1.04f)
        for (float u = u0; u < u1; u += 1.0f / 1.04f)
            if (const uint8_t* p = f.at(u, v)) {
                if (!same(p, f.at(u - 1, v)) || !same(p, f.at(u + 1, v)) || !same(p, f.at(u, v - 1)) ||
                    !same(p, f.at(u, v + 1)))
                    continue;
                count[(uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]]++;
                total++;
            }
    return ranked(count, total);
}

float flat_share(const Flat& f, Rgb c, float tolerance, float u0, float u1, float v0, float v1) {
    int n = 0, total = 0;
    for (float v = v0; v < v1; v += 1.0f / 1.04f)
        for (float u = u0; u < u1; u += 1.0f / 1.04f)
            if (const uint8_t* p = f.at(u, v)) total++, n += rgb_distance(p, c) <= tolerance;
    return total ? (float)n / (float)total : 0.0f;
}

// Garment, not skin: drawn and away from every skin tone of the card and the model.
bool garment(const uint8_t* p) {
    return p && rgb_distance(p, Rgb{0xF2, 0xC1, 0xA0}) > 36 && rgb_distance(p, Rgb{0xF2, 0xC9, 0xA8}) > 36;
}

// The lowest row (card units) of the skirt's colour in the middle band, down from the skirt's
// middle (v 350) while every row has some; and the garment's width
// across a row, counted outward from the middle while it stays garment.
float hem_row(const Flat& f, Rgb skirt, float tolerance) {
    float lowest = -1;
    for (float v = 350; v < 700; v += 0.5f) {
        int n = 0;  // a row of the skirt, not a blend at the edge of something else
        for (float u = -30; u <= 30; u += 0.5f)
            if (const uint8_t* p = f.at(u, v)) n += rgb_distance(p, skirt) <= tolerance;
        if (n < 12) break;
        lowest = v;
    }
    return lowest;
}
float garment_width(const Flat& f, float v) {
    float left = 0, right = 0;
    while (left > -200 && garment(f.at(left - 0.5f, v))) left -= 0.5f;
    while (right < 200 && garment(f.at(right + 0.5f, v))) right += 0.5f;
    return right - left;
}

// Each outfit looks like its shop card, seen from the front at rest: the top's main colour (under
// the chest, u -26..26, v 180..262) covers at least half of the model's same region, and every other
// colour covering at least 2% of the card's top (shirt, trim, bows, brooch, print) shows on at least
// 1% of the model's; the skirt's main colour (v 320..380) covers at least half of the model's; the
// hem is within 7 cm of the card's, and the skirt's width at the hem over its width at the hips is
// within 0.3 of the card's (a straight skirt stays straight, a gown flares). Tolerance 30 in RGB.
TEST(Chars, OutfitsLookLikeTheirShopCards) {
    const Result& r = built();
    ASSERT_TRUE(r.errors.empty());
    const float tolerance = 30.0f;
    const float k = r.bodies.at("lin").height / 660.0f;  // metres a card unit
    for (const OutfitPreset& oc : k_outfit_presets) {
        SCOPED_TRACE(oc.folder);
        const Flat card = card_flat(oc.card), model = model_flat(r, oc.folder);
        ASSERT_EQ(card.w, 400);
        const auto top = flat_colours(card, -26, 26, 180, 262);
        ASSERT_FALSE(top.empty());
        EXPECT_GE(flat_share(model, top[0].first, tolerance, -26, 26, 180, 262), 0.5f)
            << "top colour " << (int)top[0].first.r << "," << (int)top[0].first.g << "," << (int)top[0].first.b;
        for (const auto& [c, s] : flat_colours(card, -26, 26, 124, 262)) {
            const uint8_t cc[3] = {c.r, c.g, c.b};
            if (s >= 0.02f && rgb_distance(cc, top[0].first) > tolerance) {
                EXPECT_GE(flat_share(model, c, tolerance, -26, 26, 124, 262), 0.01f)
                    << "colour " << (int)c.r << "," << (int)c.g << "," << (int)c.b << " covers " << s * 100
                    << "% of the card's top";
            }
        }
        const auto skirt = flat_colours(card, -26, 26, 320, 380);
        ASSERT_FALSE(skirt.empty());
        const Rgb sc = skirt[0].first;
        EXPECT_GE(flat_share(model, sc, tolerance, -26, 26, 320, 380), 0.5f)
            << "skirt colour " << (int)sc.r << "," << (int)sc.g << "," << (int)sc.b;
        const float card_hem = hem_row(card, sc, tolerance), model_hem = hem_row(model, sc, tolerance);
        ASSERT_GT(card_hem, 0);
        EXPECT_NEAR(model_hem * k, card_hem * k, 0.07f) << "hem height, metres below the crown";
        const float card_flare = garment_width(card, card_hem - 8) / garment_width(card, 310);
        const float model_flare = garment_width(model, model_hem - 8) / garment_width(model, 310);
        printf("    %-18s hem %.2f m (card %.2f m), flare %.2f (card %.2f)\n", oc.folder,
               r.bodies.at("lin").height - model_hem * k, r.bodies.at("lin").height - card_hem * k, model_flare,
               card_flare);
        EXPECT_NEAR(model_flare, card_flare, 0.3f) << "hem width over hip width";
    }
    // The picture: each card beside the model's front, lit, at the same size.
    fs::create_directories(k_bin + "/artifacts");
    const int cw = 200, ch = 368;
    const size_t n = sizeof k_outfit_presets / sizeof k_outfit_presets[0];
    Image sheet(cw * 2 * (int)n, ch);
    for (size_t i = 0; i < n; i++) {
        const Picture pic = portrait(k_outfit_presets[i].card);
        for (int y = 0; y < ch; y++)
            for (int x = 0; x < cw; x++) {
                const uint8_t* p = &pic.px[((size_t)y * 2 * pic.w + x * 2) * 4];
                std::copy(p, p + 3, &sheet.px[((size_t)y * sheet.w + (int)i * 2 * cw + x) * 4]);
            }
        const std::string folder = k_outfit_presets[i].folder;
        const float height = r.bodies.at(folder).height, ppm = 0.52f * 660.0f / height;
        draw_character(&sheet, r, folder, nullptr, 0, 0.0f, (int)(i * 2 + 1) * cw, 0, cw, ch, ppm,
                       height - (ch - 8 - 16) / ppm);
    }
    ASSERT_TRUE(stbi_write_png((k_bin + "/artifacts/chars_outfits_cards.png").c_str(), sheet.w, sheet.h, 4,
                               sheet.px.data(), sheet.w * 4));
}

}  // namespace
