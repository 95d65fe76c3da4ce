// The whole character build: reads content/chars and content/clips.txt, makes every rig, part,
// albedo and clip, checks them against the rules the engine and the game rely on, and writes the
// payloads with their manifest fragment.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/core/hash.h"
#include "game/chars/lin_chains.h"
#include "tools/chars/chars.h"
#include "tools/pack/anim_writer.h"
#include "tools/pack/asset_writer.h"

namespace chars {

namespace {

// One content line split up: bare words in their order, key=value pairs by key, and "path:line"
// for error messages.
struct Line {
    std::vector<std::string> words;
    std::map<std::string, std::string> keys;
    std::string where;
};

bool read_lines(const std::string& path, std::vector<Line>* out, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        *error = "cannot read " + path;
        return false;
    }
    std::string text;
    int n = 0;
    while (std::getline(f, text)) {
        n++;
        // A '#' starts a comment only in the first column, so colour values such as skin=#c0a090
        // further along are kept.
        if (text.empty() || text[0] == '#') continue;
        std::istringstream s(text);
        Line l;
        l.where = path + ":" + std::to_string(n);
        std::string w;
        while (s >> w) {
            // Splits at the first '=', so a value may contain more of them. A key given twice
            // keeps its last value.
            const size_t eq = w.find('=');
            if (eq == std::string::npos) l.words.push_back(w);
            else l.keys[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out->push_back(l);
    }
    return true;
}

// Typed access to the keys of one line. Problems are added to the shared error list and a usable
// value is returned, so one run can report many of them. It holds a reference to the line, which
// must outlive it.
struct Reader {
    const Line& l;
    std::vector<std::string>* errors;
    std::string key(const std::string& k) {
        auto it = l.keys.find(k);
        if (it == l.keys.end()) {
            errors->push_back(l.where + ": missing " + k + "=");
            return "";
        }
        return it->second;
    }
    // "#ff8000" gives 255, 128, 0. A missing key is reported twice, once as missing and once for
    // its form, and the colour comes back black.
    Rgb colour(const std::string& k) {
        const std::string v = key(k);
        Rgb c;
        unsigned r = 0, g = 0, b = 0;
        if (v.size() != 7 || v[0] != '#' || sscanf(v.c_str() + 1, "%2x%2x%2x", &r, &g, &b) != 3)
            errors->push_back(l.where + ": " + k + " wants #rrggbb");
        c.r = (uint8_t)r, c.g = (uint8_t)g, c.b = (uint8_t)b;
        return c;
    }
    bool has(const std::string& k) const { return l.keys.count(k) != 0; }
    // An absent key gives the default without an error; text that does not start with a number
    // reads as 0.
    float number(const std::string& k, float def) {
        auto it = l.keys.find(k);
        return it == l.keys.end() ? def : strtof(it->second.c_str(), nullptr);
    }
    // An absent key leaves out untouched, which is how the body's default widths survive.
    void pair(const std::string& k, float* out) {
        auto it = l.keys.find(k);
        if (it == l.keys.end()) return;
        if (sscanf(it->second.c_str(), "%f,%f", &out[0], &out[1]) != 2) errors->push_back(l.where + ": " + k + " wants a,b");
    }
};

// Each field is offered its own default, so a line names only what differs. hip_y has no key and
// keeps the default of Body.
Body read_body(Reader& r) {
    Body b;
    b.height = r.number("height", b.height);
    b.shoulder_x = r.number("shoulder", b.shoulder_x);
    b.hip_x = r.number("hip", b.hip_x);
    r.pair("chest", b.chest);
    r.pair("waist", b.waist);
    r.pair("pelvis", b.pelvis);
    b.bust = r.number("bust", b.bust);
    b.limb = r.number("limb", b.limb);
    b.head = r.number("head", b.head);
    return b;
}

// With uniform set, the clothes are part of the painted texture and their colours are required.
// Otherwise those cells take the skin colour, as an outfit's cloth colours come from its garment.
Look read_look(Reader& r, bool uniform) {
    Look l;
    l.skin = r.colour("skin");
    l.hair = r.colour("hair");
    l.lips = r.colour("lips");
    l.eyes = r.colour("eyes");
    l.hair_style = (int)r.number("hair_style", 0);
    if (uniform) {
        l.top = r.colour("top");
        l.jacket = r.colour("jacket");
        l.legs = r.colour("legs");
        l.shoes = r.colour("shoes");
        l.belt = r.colour("belt");
        if (r.has("front")) {
            const std::string f = r.key("front");
            // A sweater has no tie, so its ribbing colour is kept in that field.
            if (f == "sweater") l.front = FRONT_SWEATER, l.tie = r.colour("rib");
            else if (f == "suit") l.front = FRONT_SUIT, l.shirt = r.colour("shirt"), l.tie = r.colour("tie");
            else if (f != "placket") r.errors->push_back(r.l.where + ": front wants placket, sweater or suit");
        }
        // Here one key is both switch and colour: glasses=#202020 turns the glasses on and colours
        // their frames. The cap and its badge work the same way.
        if (r.has("glasses")) l.glasses = true, l.frames = r.colour("glasses");
        if (r.has("cap")) l.cap = true, l.badge = r.colour("cap");
    } else {
        l.top = l.jacket = l.legs = l.shoes = l.belt = l.skin;
    }
    return l;
}

// Writes payload files and gathers the manifest text in memory. errors and names point at the
// lists of the build's result, which must outlive the writer.
struct Writer {
    std::string dir;
    std::ostringstream manifest;
    std::vector<std::string>* errors;
    std::vector<std::string>* names;
    bool write(const std::string& type, const std::string& name, const std::vector<uint8_t>& bytes,
               const std::string& aliases = "") {
        // Slashes become underscores so that the files lie flat in one directory: the mesh
        // "guard/body" goes to guard_body.mesh. The aliases are appended as they stand, so they
        // must bring their own leading space.
        std::string file = name;
        for (char& c : file)
            if (c == '/') c = '_';
        file += "." + type;
        FILE* f = fopen((dir + "/" + file).c_str(), "wb");
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            errors->push_back("cannot write " + dir + "/" + file);
            if (f) fclose(f);
            return false;
        }
        fclose(f);
        // Reached only after the whole payload was accepted, so a failed file gets no manifest
        // line.
        manifest << type << " " << name << " " << file << aliases << "\n";
        names->push_back(name);
        return true;
    }
};

// Twelve floats for each joint, a 3 x 4 matrix row by row with the position in the last column.
// The rotation part is the identity because bind frames are unrotated.
std::vector<float> bind_matrices(const Rig& rig) {
    std::vector<float> m(rig.joints.size() * 12, 0.0f);
    for (size_t j = 0; j < rig.joints.size(); j++) {
        float* r = &m[j * 12];
        r[0] = r[5] = r[10] = 1;
        r[3] = rig.joints[j].pos.x, r[7] = rig.joints[j].pos.y, r[11] = rig.joints[j].pos.z;
    }
    return m;
}

// Writes two assets for one rig: the skeleton with its hierarchy and rest pose, and the binding
// with the inverse bind matrices. Both carry the rig's id.
bool write_rig(Writer* w, const Rig& rig, const std::string& aliases_of) {
    ov_skeleton_src_t s;
    s.skeleton_id = rig.id;
    ov_skin_src_t k;
    k.skeleton_id = rig.id;
    k.aux64 = 0;
    for (size_t j = 0; j < rig.joints.size(); j++) {
        const Joint& jt = rig.joints[j];
        s.parent.push_back(jt.parent < 0 ? (uint16_t)OV_ANIM_NO_PARENT : (uint16_t)jt.parent);
        s.name_hash.push_back(ov_hash32(jt.name.c_str()));
        ov_anim_trs_t r = k_ov_anim_identity_trs;
        // With unrotated frames the local offset is a plain difference: a joint at height 1.05
        // under a parent at 0.95 gets 0.10.
        const V3 local = jt.parent >= 0 ? jt.pos - rig.joints[jt.parent].pos : jt.pos;
        r.translation[0] = local.x, r.translation[1] = local.y, r.translation[2] = local.z;
        s.rest.push_back(r);
        // The binding lists the rig's joints in their own order, so a joint number in a mesh
        // vertex is the rig's joint number.
        k.joint_index.push_back((uint16_t)j);
        ov_anim_mat3x4_t ib = {};
        ib.m[0][0] = ib.m[1][1] = ib.m[2][2] = 1;
        // The inverse of a pure translation is its negative; it takes a bind-pose vertex into the
        // joint's own space.
        ib.m[0][3] = -jt.pos.x, ib.m[1][3] = -jt.pos.y, ib.m[2][3] = -jt.pos.z;
        k.inverse_bind.push_back(ib);
    }
    std::string error;
    std::vector<uint8_t> bytes;
    if (rig.joints.size() > 128) {
        w->errors->push_back(rig.folder + "/skeleton: " + std::to_string(rig.joints.size()) + " joints (at most 128)");
        return false;
    }
    if (!ov_anim_build_skeleton(s, &bytes, &error)) {
        w->errors->push_back(rig.folder + "/skeleton: " + error);
        return false;
    }
    const std::string alias_s = aliases_of.empty() ? "" : " " + aliases_of + "/skeleton";
    const std::string alias_b = aliases_of.empty() ? "" : " " + aliases_of + "/binding";
    // The skeleton is written before the binding is built, so a failure in the binding still
    // leaves the skeleton in the manifest.
    w->write("skeleton", rig.folder + "/skeleton", bytes, alias_s);
    if (!ov_anim_build_skin(k, &bytes, &error)) {
        w->errors->push_back(rig.folder + "/binding: " + error);
        return false;
    }
    return w->write("skin", rig.folder + "/binding", bytes, alias_b);
}

// A packed part must fit its rig and the culling box; its weights must sum to one.
bool write_mesh(Writer* w, const std::string& name, const Mesh& m, const Rig& rig) {
    ov_mesh_build_desc_t d;
    // The rows follow the fields of Vertex in order, and the second number is the component count:
    // 3, 4, 4, 2, 4, 4. A change to Vertex has to be made here too.
    d.streams = {{5, 3, 0, 0}, {1, 4, 1, 1}, {0, 4, 1, 2}, {5, 2, 0, 3}, {0, 4, 0, 4}, {0, 4, 1, 5}};
    std::string error;
    if (!pack_mesh(m, rig, &d.vertices, &error)) {
        w->errors->push_back(name + ": " + error);
        return false;
    }
    d.vertex_count = (uint32_t)m.vertex_count();
    d.indices = m.indices;
    // At 65535 vertices the highest index is 65534, which still fits in 16 bits.
    d.index_type = d.vertex_count > 65535 ? 2 : 1;
    d.per_stream = 0;
    d.compress_indices = 1;
    // Needs the packed vertices, their count and the streams set above. The bounds come back as
    // the three minima followed by the three maxima.
    ov_mesh_compute_bounds(&d);
    const float* b = d.bounds;
    if (b[0] < -1.2f || b[3] > 1.2f || b[2] < -1.2f || b[5] > 1.2f || b[1] < -0.3f || b[4] > 2.3f) {
        w->errors->push_back(name + ": outside the culling box (x, z within 1.2 m, y -0.3..2.3 m)");
        return false;
    }
    // The packer fills the bytes in the layout of Vertex, so they can be read back as such.
    const Vertex* v = reinterpret_cast<const Vertex*>(d.vertices.data());
    for (uint32_t i = 0; i < d.vertex_count; i++) {
        int sum = 0;
        for (int k = 0; k < 4; k++) {
            sum += v[i].weights[k];
            // A slot with zero weight has no effect, so its joint number is not checked.
            if (v[i].weights[k] && v[i].joints[k] >= rig.joints.size()) {
                w->errors->push_back(name + ": vertex " + std::to_string(i) + " uses a joint outside its binding");
                return false;
            }
        }
        // Weights are bytes in which 255 stands for one: 128 + 127 + 0 + 0 passes, 128 + 128 does
        // not.
        if (sum != 255) {
            w->errors->push_back(name + ": vertex " + std::to_string(i) + " weights do not sum to 1");
            return false;
        }
    }
    std::vector<uint8_t> bytes;
    if (!ov_mesh_build(d, &bytes, &error)) {
        w->errors->push_back(name + ": " + error);
        return false;
    }
    return w->write("mesh", name, bytes);
}

bool write_albedo(Writer* w, const std::string& name, const Look& look, std::vector<uint8_t>* keep = nullptr) {
    const std::vector<uint8_t> px = paint_albedo(look);
    // Kept before the texture is built, so previews have the pixels even if building or writing
    // fails.
    if (keep) *keep = px;
    ov_ttex_desc_t d = {};
    d.format = 19;  // sRGB: the renderer works in linear colour
    d.width = d.height = ALBEDO_SIZE;
    d.mip_count = 1;
    d.gen_mips = 1;
    d.min_filter = 5;
    d.mag_filter = 1;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ov_ttex_build(d, px.data(), px.size(), &bytes, &error)) {
        w->errors->push_back(name + ": " + error);
        return false;
    }
    return w->write("texture", name, bytes);
}

// A clip must carry its rig's id and joint count, track only joints of the rig, keep its event
// inside its length and, when it travels, travel at its row's speed.
bool write_clip(Writer* w, const Rig& rig, const Body& body, const ClipPlan& plan) {
    // Loops are exempt, and an event of 0 is not checked. An event exactly at the end is refused:
    // 0.8 s in a clip of 0.8 s fails.
    if (!plan.loop && plan.event > 0 && !(plan.event < plan.duration)) {
        w->errors->push_back(plan.name + ": event at " + std::to_string(plan.event) + " s is not inside its " +
                             std::to_string(plan.duration) + " s");
        return false;
    }
    ov_clip_src_t c = make_clip(rig, body, plan);
    for (const std::vector<uint16_t>* tracks : {&c.translation_joints, &c.rotation_joints, &c.scale_joints})
        for (uint16_t j : *tracks)
            if (j >= rig.joints.size()) {
                w->errors->push_back(plan.name + ": track on joint " + std::to_string(j) + " outside its skeleton");
                return false;
            }
    // Offset 2 is z in the first translation track, read at the first and the last frame. At 1.5
    // m/s for 2 s the difference must be 3 m to within a millimetre; at speed 0 the clip must end
    // at the z where it began.
    const float z0 = c.samples[ov_anim_clip_sample_index(c, 0, 't', 0) + 2];
    const float z1 = c.samples[ov_anim_clip_sample_index(c, c.frame_count - 1, 't', 0) + 2];
    if (std::fabs((z1 - z0) - plan.speed * plan.duration) > 1e-3f) {
        w->errors->push_back(plan.name + ": travels " + std::to_string(z1 - z0) + " m, its row asks " +
                             std::to_string(plan.speed * plan.duration));
        return false;
    }
    if (c.joint_count != rig.joints.size() || c.skeleton_id != rig.id) {
        w->errors->push_back(plan.name + ": not made for its skeleton");
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ov_anim_build_clip(c, &bytes, &error)) {
        w->errors->push_back(plan.name + ": " + error);
        return false;
    }
    return w->write("clip", plan.name, bytes);
}

// Lookup callback for binding the chains; user must be the Rig whose joints are searched.
int32_t resolve(void* user, const char* name) { return static_cast<const Rig*>(user)->find(name); }

}  // namespace

// Outfits are handled before NPC lines, because the heroine's clips need the outfit folders and
// rigs. Unreadable input returns before anything is written. Later problems are only collected,
// and the manifest is written even then, so a caller has to look at errors before using the
// output.
Result build_all(const std::string& content_dir, const std::string& out_dir, const std::string& surfaces_out,
                 const std::string& sockets_out) {
    Result res;
    Writer w;
    w.dir = out_dir;
    w.errors = &res.errors;
    w.names = &res.asset_names;
    w.manifest << "# Character rigs, parts, albedos and clips, made by the character content builder.\n";
    std::vector<Line> outfits, npcs;
    std::vector<ClipRow> rows;
    std::string error;
    // Reading stops at the first file that fails, so error describes that one.
    if (!read_lines(content_dir + "/chars/outfits.txt", &outfits, &error) ||
        !read_lines(content_dir + "/chars/npcs.txt", &npcs, &error) ||
        !read_clip_rows(content_dir + "/clips.txt", &rows, &error)) {
        res.errors.push_back(error);
        return res;
    }
    std::map<std::string, Body> bodies;
    std::map<std::string, Look> looks;
    std::map<std::string, std::vector<Part>> outfit_parts;
    std::vector<std::string> heroine_folders;

    for (const Line& l : outfits) {
        Reader r{l, &res.errors};
        // Lines take effect in file order: an outfit uses the body and look named "lin" as read so
        // far, and a lookup before them would create defaults.
        if (l.words[0] == "body" && l.words.size() == 2) bodies[l.words[1]] = read_body(r);
        else if (l.words[0] == "look" && l.words.size() == 2) looks[l.words[1]] = read_look(r, false);
        else if (l.words[0] == "outfit" && l.words.size() == 4) {
            const std::string folder = l.words[1];
            const lin_chain_preset_t* preset = lin_chain_preset(l.words[2].c_str());
            if (!preset) {
                res.errors.push_back(l.where + ": no chain preset " + l.words[2]);
                continue;
            }
            Garment g;
            g.kind = l.words[3];
            g.cloth = r.colour("cloth");
            g.legwear = r.colour("legwear");
            g.accent = r.colour("accent");
            g.top = r.has("top") ? r.colour("top") : g.cloth;
            g.belt = r.has("belt") ? r.colour("belt") : g.accent;
            if (r.has("shirt")) g.has_shirt = true, g.shirt = r.colour("shirt");
            if (r.has("trim")) g.has_trim = true, g.trim = r.colour("trim");
            if (r.has("print")) g.has_print = true, g.print = r.colour("print"), g.print_centre = r.colour("print_centre");
            // The brooch needs a positive number, so brooch=0 turns it off although the key is
            // present.
            g.has_brooch = r.has("brooch") && r.number("brooch", 0) > 0;
            if (r.has("neckband")) g.has_neckband = true, g.neckband = r.colour("neckband");
            const Body& b = bodies["lin"];
            // Only the gala kind gets the middle finger joints.
            Rig rig = make_body_rig(b, g.kind == "gala");
            rig.folder = folder;
            // The id is the hash of the skeleton's asset name. Skeleton, binding and clips carry
            // it, so renaming the folder changes all of them.
            rig.id = ov_hash64((folder + "/skeleton").c_str());
            // This adds joints and may shift the numbers of others, so it comes before the bind
            // matrices, the meshes and the written rig.
            add_preset_chains(&rig, *preset, b);
            // Every chain, collider and leg of the preset must resolve on this rig (the surface is
            // checked once it is sampled).
            std::vector<float> bind = bind_matrices(rig);
            // A copy, so that clearing the surface leaves the shared preset as it was.
            std::unique_ptr<lin_chain_preset_t> joints_only(new lin_chain_preset_t(*preset));
            joints_only->surface = nullptr;
            std::unique_ptr<lin_chains_state_t> st(new lin_chains_state_t);
            const int32_t problems =
                lin_chains_bind(st.get(), joints_only.get(), resolve, &rig, bind.data(), (int32_t)rig.joints.size());
            // The outfit is still built after a failed binding, so that errors in its meshes show
            // in the same run.
            if (problems != 0)
                res.errors.push_back(folder + "/skeleton: chain preset " + l.words[2] + " binds with " +
                                     std::to_string(problems) + " problems");
            write_rig(&w, rig, "");
            Look look = looks["lin"];
            std::vector<Part> parts = make_outfit_parts(rig, b, look, g, preset, folder);
            for (const Part& p : parts) write_mesh(&w, p.name, p.mesh, rig);
            write_albedo(&w, folder + "/albedo", look, &res.albedos[folder]);
            res.parts[folder] = parts;
            res.bodies[folder] = b;
            res.rig_of[folder] = folder;
            // Filed under the preset's name rather than the folder, as the surface tables are made
            // for each preset. If two outfits use one preset, the later one supplies the surface.
            outfit_parts[l.words[2]] = parts;
            res.rigs[folder] = rig;
            heroine_folders.push_back(folder);
        } else {
            res.errors.push_back(l.where + ": not a body, look or outfit line");
        }
    }

    std::map<std::string, std::string>& rig_of = res.rig_of;
    for (const Line& l : npcs) {
        Reader r{l, &res.errors};
        if (l.words[0] == "npc" && l.words.size() == 3) {
            const std::string folder = l.words[1];
            Body b = read_body(r);
            Look look = read_look(r, true);
            bodies[folder] = b;
            looks[folder] = look;
            // "-" gives the kind a rig of its own: "npc guard -" makes one, and "npc lover_guard
            // guard" borrows it.
            const std::string shared = l.words[2] == "-" ? folder : l.words[2];
            rig_of[folder] = shared;
            if (shared == folder) {
                Rig rig = make_body_rig(b, false);
                rig.folder = folder;
                rig.id = ov_hash64((folder + "/skeleton").c_str());
                res.rigs[folder] = rig;
            } else if (!res.rigs.count(shared)) {
                res.errors.push_back(l.where + ": " + shared + " comes later or does not exist");
                continue;
            }
            const Rig& rig = res.rigs[shared];
            // A kind on another kind's rig is its skeleton and binding under its own name too.
            if (shared == folder) write_rig(&w, rig, "");
            // On a borrowed rig the flesh takes the owner's proportions, since it has to fit
            // joints placed for that body. The look still comes from this line.
            Part body{folder + "/body", make_npc_body(rig, shared == folder ? b : bodies[shared], r.number("skirt", 0) > 0, look.cap), {}};
            write_mesh(&w, body.name, body.mesh, rig);
            write_albedo(&w, folder + "/albedo", look, &res.albedos[folder]);
            res.parts[folder] = {body};
            res.bodies[folder] = shared == folder ? b : bodies[shared];
            res.rig_of[folder] = shared;
        } else if (l.words[0] == "twin" && l.words.size() == 3) {
            // A twin is only a second albedo with another face; it gets no mesh or rig. Its first
            // word after "twin" is the full asset name, and the look must come from an earlier
            // line.
            Look look = looks[l.words[2]];
            look.face = (int)r.number("face", 0);
            write_albedo(&w, l.words[1], look);
        } else if (l.words[0] == "clips" && l.words.size() >= 3) {
            const std::string group = l.words[1], folder = l.words[2];
            if (!res.rigs.count(folder)) {
                res.errors.push_back(l.where + ": no rig " + folder);
                continue;
            }
            for (size_t i = 3; i < l.words.size(); i++) {
                std::string clip = l.words[i], motion = clip;
                const size_t colon = clip.find(':');
                // "idle:stand" makes a clip called idle that plays the motion stand; without a
                // colon both are the same. The motion is cut out first because the second
                // assignment shortens clip.
                if (colon != std::string::npos) motion = clip.substr(colon + 1), clip = clip.substr(0, colon);
                const ClipRow* row = find_row(rows, group, clip);
                if (!row) {
                    res.errors.push_back(l.where + ": no clip row for " + group + " " + clip);
                    continue;
                }
                ClipPlan s{group + "/clip/" + clip, motion, row->speed, row->event, 0, row->loop};
                // The length is worked out from the motion, speed and event of the row, and must
                // be set before the clip is checked and sampled.
                s.duration = clip_duration(motion, s.speed, s.event);
                write_clip(&w, res.rigs[folder], bodies[folder], s);
                // Recorded whether or not the write succeeded; a failure is found in the error
                // list.
                res.clips.push_back({folder, s});
            }
        } else if (l.words[0] == "heroine_clips" && l.words.size() >= 3) {
            // Each outfit has its own joints and skeleton id, so the clips are made again for each
            // of them.
            for (const std::string& folder : heroine_folders)
                for (size_t i = 2; i < l.words.size(); i++) {
                    const ClipRow* row = find_row(rows, l.words[1], l.words[i]);
                    if (!row) {
                        res.errors.push_back(l.where + ": no clip row for " + l.words[1] + " " + l.words[i]);
                        continue;
                    }
                    ClipPlan s{folder + "/" + l.words[i], l.words[i], row->speed, row->event, 0, row->loop};
                    s.duration = clip_duration(s.motion, s.speed, s.event);
                    write_clip(&w, res.rigs[folder], bodies["lin"], s);
                    res.clips.push_back({folder, s});
                }
        } else {
            res.errors.push_back(l.where + ": not an npc, twin, clips or heroine_clips line");
        }
    }
    // lover_guard's skeleton and binding are the guard's bytes under its own names.
    for (const auto& [folder, shared] : rig_of)
        if (folder != shared && res.rigs.count(folder) == 0) {
            // The names are added to the finished text as aliases at the end of the owner's line,
            // so no second file is written.
            std::string m = w.manifest.str();
            for (const char* kind : {"/skeleton ", "/binding "}) {
                // The spaces on both sides make it match a whole name: " guard/skeleton " is not
                // found inside " lover_guard/skeleton ".
                const std::string key = std::string(" ") + shared + kind;
                const size_t at = m.find(key);
                // The owner's line is absent if its asset could not be written, which has been
                // reported by then.
                if (at == std::string::npos) continue;
                const size_t end = m.find('\n', at);
                m.insert(end, " " + folder + (kind[1] == 's' ? "/skeleton" : "/binding"));
                res.asset_names.push_back(folder + (kind[1] == 's' ? "/skeleton" : "/binding"));
            }
            w.manifest.str(m);
            // Replacing the text puts the write position back at its start, where later output
            // would overwrite it.
            w.manifest.seekp(0, std::ios::end);
        }

    if (!surfaces_out.empty()) {
        const std::string src = surface_source(outfit_parts, res.rigs, &error);
        // Empty source text is the sign of failure, with the reason in error.
        if (src.empty()) res.errors.push_back(error);
        else {
            std::ofstream f(surfaces_out, std::ios::binary);
            f << src;
            if (!f) res.errors.push_back("cannot write " + surfaces_out);
        }
    }
    // Sockets are sampled from the clips recorded above, so they are made only if nothing has
    // failed so far, the surfaces included.
    if (!sockets_out.empty() && res.errors.empty()) {
        const std::string src = socket_source(res, &error);
        if (src.empty()) res.errors.push_back(error);
        else {
            std::ofstream f(sockets_out, std::ios::binary);
            f << src;
            if (!f) res.errors.push_back("cannot write " + sockets_out);
        }
    }
    // Written last, so that it holds the aliases added above.
    std::ofstream f(out_dir + "/chars.manifest", std::ios::binary);
    f << w.manifest.str();
    if (!f) res.errors.push_back("cannot write " + out_dir + "/chars.manifest");
    return res;
}

}  // namespace chars
