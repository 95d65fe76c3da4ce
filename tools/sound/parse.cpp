/*
 * Reads the text recipes for effects and music into a sound_sources_t. sound_parse_dir takes the
 * .txt files of a folder in name order and passes each to sound_parse_text, which reads the header
 * lines and hands the same stream to parse_effect or parse_music until that block's end line. A
 * parser_t carries the file name, line count and error target through these calls. The first
 * broken rule stops everything with one message. Whether asset names are unique is checked only in
 * sound_parse_dir, after the last file.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/sound/sound.h"

// Defined beside the music renderer, so the parser accepts the instruments and tokens that the
// renderer itself can read.
bool sound_instrument_known(const std::string& inst);
bool sound_token_valid(const std::string& inst, const std::string& token);

// Takes the text only if all of it is one finite number: "1.5s", "inf" and an overflowing "1e99"
// are refused. The empty test is needed because strtof then leaves end on the terminator, which
// looks like a full parse. On failure *out keeps its value.
static bool number(const std::string& text, float* out) {
    char* end = nullptr;
    float v = strtof(text.c_str(), &end);
    if (text.empty() || *end != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// '#' opens a comment at the start of a word; inside one it is a sharp (C#2).
static std::string strip_comment(const std::string& line) {
    for (size_t i = 0; i < line.size(); i++) {
        // "bass C#2 . # low" keeps its C#2, since that # follows a letter, and is cut at the
        // second #.
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    }
    return line;
}

// Position and error target for the parse of one text. The block parsers advance the same line
// count, so messages give the line within the file. fail always returns false, so a caller can
// report and leave in one statement.
struct parser_t {
    std::string file;
    int line = 0;
    std::string* err;
    bool fail(const std::string& asset, const std::string& rule) {
        *err = file + ":" + std::to_string(line) + ": " + asset + ": " + rule;
        return false;
    }
};

// Sets one field of the layer from a key and its value, or leaves the layer unchanged and puts the
// reason in why.
static bool set_layer_key(sound_layer_t* l, const std::string& key, const std::string& value, std::string* why) {
    if (key == "wave") {
        if (value != "sine" && value != "square" && value != "saw" && value != "tri" && value != "noise") {
            *why = "wave must be sine, square, saw, tri or noise";
            return false;
        }
        l->wave = value;
        return true;
    }
    float v = 0.0f;
    // The result is kept rather than acted on at once, because a bad value for a known key and an
    // unknown key get different messages.
    bool is_number = number(value, &v);
    // Built on each call because the entries point into this layer. Both limits of a range are
    // allowed values.
    struct {
        const char* name;
        float* field;
        float lo, hi;
    } keys[] = {
        {"f", &l->f, 1, 20000},       {"to", &l->to, 1, 20000},     {"sweep", &l->sweep, 0, 10},
        {"amp", &l->amp, 0, 4},       {"at", &l->at, 0, 10},        {"len", &l->len, 0, 10},
        {"attack", &l->attack, 0.0001f, 5}, {"hold", &l->hold, 0, 10}, {"decay", &l->decay, 0.001f, 20},
        {"lp", &l->lp, 20, 20000},    {"lp_to", &l->lp_to, 20, 20000}, {"hp", &l->hp, 10, 20000},
        {"bp", &l->bp, 20, 20000},    {"q", &l->q, 0.1f, 30},       {"drive", &l->drive, 0, 50},
        {"trem", &l->trem, 0, 100},   {"trem_depth", &l->trem_depth, 0, 1}, {"vib", &l->vib, 0, 100},
        {"vib_depth", &l->vib_depth, 0, 0.5f}, {"every", &l->every, 0, 10}, {"spread", &l->spread, 0, 10},
        {"jitter", &l->jitter, 0, 0.5f},
    };
    if (!is_number) {
        *why = "'" + key + "' needs a number";
        // A key from the table, or count below, keeps the message set above; any other key has it
        // replaced by the unknown-key message.
        for (auto& k : keys) {
            if (key == k.name) return false;
        }
        if (key == "count") return false;
        *why = "unknown layer key '" + key + "'";
        return false;
    }
    for (auto& k : keys) {
        if (key != k.name) continue;
        if (v < k.lo || v > k.hi) {
            *why = "'" + key + "' must lie in " + std::to_string(k.lo) + ".." + std::to_string(k.hi);
            return false;
        }
        *k.field = v;
        return true;
    }
    if (key == "count") {
        // The floorf comparison refuses fractions: 2.5 differs from 2, while 3 equals itself and
        // passes.
        if (v < 1 || v > 64 || v != floorf(v)) {
            *why = "'count' must be a whole number 1..64";
            return false;
        }
        l->count = (int32_t)v;
        return true;
    }
    *why = "unknown layer key '" + key + "'";
    return false;
}

// Reads from the line after the header up to the block's end line. The lines come from the
// caller's stream, so the caller resumes right behind the block.
static bool parse_effect(parser_t* p, std::istream& in, const std::string& name, sound_recipe_t* r) {
    r->event = name;
    r->line = p->line;
    std::string text;
    while (std::getline(in, text)) {
        p->line++;
        text = strip_comment(text);
        std::istringstream words(text);
        std::string key;
        if (!(words >> key)) continue;
        // Errors name the first asset once one is known, and the event until then.
        std::string label = r->assets.empty() ? name : r->assets[0];
        // Completeness can be judged only here, since assets and layers may come in any order and
        // on several lines.
        if (key == "end") {
            if (r->assets.empty()) return p->fail(name, "a sound needs at least one asset name");
            if (r->layers.empty()) return p->fail(label, "a sound needs at least one layer");
            return true;
        }
        if (key == "assets") {
            std::string a;
            while (words >> a) r->assets.push_back(a);
        } else if (key == "layer") {
            // Starts from the layer's defaults, so keys left out keep them. The layer joins the
            // recipe only after all its pairs were accepted.
            sound_layer_t l;
            std::string kv;
            while (words >> kv) {
                size_t eq = kv.find('=');
                std::string why;
                if (eq == std::string::npos) return p->fail(label, "layer settings are key=value, not '" + kv + "'");
                if (!set_layer_key(&l, kv.substr(0, eq), kv.substr(eq + 1), &why)) return p->fail(label, why);
            }
            r->layers.push_back(l);
        } else if (key == "length" || key == "vary" || key == "peak") {
            std::string value;
            float v;
            // v has no value until number succeeds, so this must return before the range tests
            // below read it.
            if (!(words >> value) || !number(value, &v)) return p->fail(label, "'" + key + "' needs a number");
            if (key == "length" && (v <= 0.01f || v > 10.0f)) return p->fail(label, "length must lie in 0.01..10 s");
            if (key == "vary" && (v < 0.0f || v > 0.3f)) return p->fail(label, "vary must lie in 0..0.3");
            if (key == "peak" && (v < 0.1f || v > 0.99f))
                return p->fail(label, "peak must lie in 0.1..0.99 (no clipping)");
            (key == "length" ? r->length : key == "vary" ? r->vary : r->peak) = v;
        } else {
            return p->fail(label, "unknown setting '" + key + "'");
        }
    }
    // Reached when the text runs out first, so a block that was never closed is an error.
    return p->fail(name, "missing 'end'");
}

static bool parse_music(parser_t* p, std::istream& in, const std::string& asset, music_recipe_t* m) {
    m->asset = asset;
    m->line = p->line;
    std::string text;
    // Tells the two nesting levels apart. While it is set, lines are lanes and end closes the
    // pattern; while it is null, lines are track settings and end closes the track.
    music_pattern_t* pat = nullptr;
    std::string pat_name;
    while (std::getline(in, text)) {
        p->line++;
        text = strip_comment(text);
        std::istringstream words(text);
        std::string key;
        if (!(words >> key)) continue;
        if (pat) {
            if (key == "end") {
                for (auto& lane : pat->lanes) {
                    // 2 bars of 16 steps need 32 tokens in each lane. The renderer indexes lanes
                    // by step without a check, so a short lane must be stopped here.
                    if ((int32_t)lane.second.size() != pat->bars * m->steps) {
                        return p->fail(asset, "pattern " + pat_name + " lane " + lane.first + " has " +
                                                  std::to_string(lane.second.size()) + " steps, not " +
                                                  std::to_string(pat->bars * m->steps));
                    }
                }
                pat = nullptr;
                continue;
            }
            if (!sound_instrument_known(key)) return p->fail(asset, "unknown instrument '" + key + "'");
            std::string tok;
            while (words >> tok) {
                // Bar lines only help the reader and do not count as steps.
                if (tok == "|") continue;
                if (!sound_token_valid(key, tok)) return p->fail(asset, "'" + tok + "' is not a step of " + key);
                // A second line for the same instrument continues its lane, so long patterns can
                // be split over several lines.
                pat->lanes[key].push_back(tok);
            }
            continue;
        }
        if (key == "end") {
            if (m->song.empty()) return p->fail(asset, "a track needs a song line");
            return true;
        }
        if (key == "pattern") {
            std::string bars_text;
            float bars;
            if (!(words >> pat_name >> bars_text) || !number(bars_text, &bars) || bars < 1 || bars > 64)
                return p->fail(asset, "pattern needs a name and 1..64 bars");
            if (m->patterns.count(pat_name)) return p->fail(asset, "pattern " + pat_name + " is defined twice");
            // Lanes are written straight into the recipe through this pointer. The next pattern
            // can start only after an end line has cleared it.
            pat = &m->patterns[pat_name];
            pat->bars = (int32_t)bars;
        } else if (key == "song") {
            std::string name;
            while (words >> name) {
                // Patterns must be defined above the song line that uses them; the renderer looks
                // them up by these names. A name may repeat, and further song lines append.
                if (!m->patterns.count(name)) return p->fail(asset, "song names undefined pattern " + name);
                m->song.push_back(name);
            }
        } else if (key == "level") {
            std::string inst, value;
            float v;
            if (!(words >> inst >> value) || !number(value, &v) || v < 0 || v > 2 || !sound_instrument_known(inst))
                return p->fail(asset, "level needs a known instrument and a gain 0..2");
            // A later level line for the same instrument replaces the earlier one.
            m->levels[inst] = v;
        } else {
            std::string value;
            float v;
            if (!(words >> value) || !number(value, &v)) return p->fail(asset, "'" + key + "' needs a number");
            if (key == "tempo") {
                if (v < 40 || v > 240) return p->fail(asset, "tempo must lie in 40..240");
                m->tempo = v;
            } else if (key == "steps") {
                if (v != 8 && v != 12 && v != 16) return p->fail(asset, "steps must be 8, 12 or 16");
                // Lanes are measured against steps when their pattern closes, and the renderer
                // uses the final value, so a later change would make checked lanes the wrong
                // length.
                if (!m->patterns.empty()) return p->fail(asset, "steps must come before the patterns");
                m->steps = (int32_t)v;
            } else if (key == "swing") {
                if (v < 0 || v > 0.5f) return p->fail(asset, "swing must lie in 0..0.5");
                m->swing = v;
            } else if (key == "peak") {
                if (v < 0.1f || v > 0.99f) return p->fail(asset, "peak must lie in 0.1..0.99 (no clipping)");
                m->peak = v;
            } else if (key == "seed") {
                m->seed = (uint32_t)v;
            } else {
                return p->fail(asset, "unknown setting '" + key + "'");
            }
        }
    }
    return p->fail(asset, "missing 'end'");
}

// Appends the entries of one text to out. An entry that fails midway stays in out half filled, so
// the result is complete only when this returns true.
bool sound_parse_text(const std::string& text, const std::string& file, sound_sources_t* out, std::string* err) {
    parser_t p;
    p.file = file;
    p.err = err;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        p.line++;
        line = strip_comment(line);
        std::istringstream words(line);
        std::string key, name;
        if (!(words >> key)) continue;
        if (!(words >> name)) return p.fail("?", "'" + key + "' needs a name");
        if (key == "sound") {
            out->effects.emplace_back();
            if (!parse_effect(&p, in, name, &out->effects.back())) return false;
        } else if (key == "music") {
            out->music.emplace_back();
            if (!parse_music(&p, in, name, &out->music.back())) return false;
        } else {
            return p.fail(name, "expected 'sound' or 'music', not '" + key + "'");
        }
    }
    return true;
}

bool sound_parse_dir(const std::string& dir, sound_sources_t* out, std::string* err) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *err = dir + ": cannot open the folder";
        return false;
    }
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Asking for more than 4 characters keeps the compare position in range and skips a file
        // named just ".txt".
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) files.push_back(n);
    }
    closedir(d);
    std::sort(files.begin(), files.end()); // readdir order is not stable across machines
    for (const std::string& n : files) {
        std::ifstream f(dir + "/" + n);
        std::stringstream ss;
        ss << f.rdbuf();
        if (!sound_parse_text(ss.str(), n, out, err)) return false;
    }
    // Effects and tracks share one set, so a clash between a sound and a track, or between two
    // files, is found as well. This needs all files parsed first.
    std::set<std::string> seen;
    for (auto& r : out->effects) {
        for (auto& a : r.assets) {
            if (!seen.insert(a).second) {
                *err = a + ": the asset name is used twice";
                return false;
            }
        }
    }
    for (auto& m : out->music) {
        if (!seen.insert(m.asset).second) {
            *err = m.asset + ": the asset name is used twice";
            return false;
        }
    }
    return true;
}
