// Text formats of the level content: one record per line, '#' starts a comment,
// words split on blanks, "quoted text" is one word, key=value words are options.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "levelgen.h"

namespace lg {

namespace {

// One tokenized source line. A single object is reused for a whole file, so tokenize() clears the
// three containers before filling them.
struct Line {
    std::vector<std::string> words;               // positional words
    std::map<std::string, std::string> options;  // key=value words
    std::vector<std::string> flags_seen;          // bare words starting with '@' (labels)
    int number = 0;
};

// Splits one line into positional words, options and labels. Returns false when a quote is not
// closed; by then the output may be half filled, so callers report the error and skip the line.
bool tokenize(const std::string& text, int number, Line* out) {
    out->words.clear();
    out->options.clear();
    out->flags_seen.clear();
    out->number = number;
    size_t i = 0;
    while (i < text.size()) {
        char ch = text[i];
        // A '#' counts as a comment only where a word would start. Inside a word, as in a#b, or
        // inside quotes it is ordinary text.
        if (ch == '#') break;
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            i++;
            continue;
        }
        std::string word;
        bool quoted = false;
        // Quoted parts are glued to the text around them, so name="Main hall" is a single word
        // with a blank inside.
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
            if (text[i] == '"') {
                size_t end = text.find('"', i + 1);
                if (end == std::string::npos) return false;
                // A word that begins with a quote is always positional. "a=b" in quotes stays a
                // word, while key="a b" becomes an option because key= was already collected when
                // the quote opened. Empty quotes give an empty positional word.
                if (word.empty()) quoted = true;  // a quoted value after key= stays an option
                word += text.substr(i + 1, end - i - 1);
                i = end + 1;
                continue;
            }
            word += text[i++];
        }
        size_t eq = quoted ? std::string::npos : word.find('=');
        // The key must not be empty, so =x stays a positional word. When a key appears twice on a
        // line, the later value replaces the earlier one.
        if (!quoted && eq != std::string::npos && eq > 0) {
            out->options[word.substr(0, eq)] = word.substr(eq + 1);
        } else if (!quoted && word.size() > 1 && word[0] == '@') {
            out->flags_seen.push_back(word.substr(1));
        } else {
            out->words.push_back(word);
        }
    }
    return true;
}

// Converts words to values and collects errors in the Content with file and line. A conversion
// failure does not stop the parse: a substitute value is returned, so one run can report many
// mistakes. The owner must set line before each record.
struct Reader {
    Content* c;
    std::string file;
    int line = 0;
    void error(const std::string& text) {
        c->errors.push_back(file + ":" + std::to_string(line) + ": " + text);
    }
    // Accepts a word only if strtod consumes it to the end and the result is finite, so 3m, inf,
    // nan and an empty string are rejected. On failure *out is left as it was.
    bool number(const std::string& s, float* out) {
        char* end = nullptr;
        double v = strtod(s.c_str(), &end);
        if (s.empty() || *end != 0 || !std::isfinite(v)) {
            error("not a number: '" + s + "'");
            return false;
        }
        *out = (float)v;
        return true;
    }
    // Gives 0 for a bad word, after number() has recorded the error.
    float f(const std::string& s) {
        float v = 0;
        number(s, &v);
        return v;
    }
    // Reads through number(), so 2.0 and 1e2 are accepted as 2 and 100. For 2.5 an error is
    // recorded and the truncated 2 is returned.
    int i(const std::string& s) {
        float v = 0;
        if (number(s, &v) && v != std::floor(v)) error("not a whole number: '" + s + "'");
        return (int)v;
    }
    // The result has exactly n entries whatever the input was, which lets callers index it without
    // checking. An empty part, as in 1,,3, is reported and counts as 0.
    std::vector<float> list(const std::string& s, size_t n) {
        std::vector<float> v;
        std::stringstream ss(s);
        std::string part;
        while (std::getline(ss, part, ',')) v.push_back(f(part));
        if (v.size() != n) {
            error("expected " + std::to_string(n) + " comma-separated numbers: '" + s + "'");
            // Extra values are cut off and missing ones become 0: with n = 3, the text 1,2 gives
            // 1, 2, 0 along with the error.
            v.resize(n, 0);
        }
        return v;
    }
};

// Appends the file's lines to the vector. If the file cannot be opened, one error without a line
// number is recorded and the caller gives up on that file.
bool read_lines(Content& c, const std::string& path, std::vector<std::string>* lines) {
    std::ifstream in(path);
    if (!in) {
        c.errors.push_back(path + ": cannot open");
        return false;
    }
    std::string s;
    while (std::getline(in, s)) lines->push_back(s);
    return true;
}

// The default applies only when the key is absent. A key with an empty value, as in yaw=, returns
// the empty string, so has() is needed where the two cases must be told apart.
std::string opt(const Line& l, const char* key, const std::string& def = "") {
    auto it = l.options.find(key);
    return it == l.options.end() ? def : it->second;
}

bool has(const Line& l, const char* key) { return l.options.count(key) != 0; }

}  // namespace

// A linear search that returns the index of the first prop with this name, or -1. The index is the
// prop's id wherever records refer to props, so the order of c.props must not change once ids have
// been handed out.
int prop_find(const Content& c, const std::string& name) {
    for (size_t i = 0; i < c.props.size(); i++)
        if (c.props[i].name == name) return (int)i;
    return -1;
}

// Appends one Prop per valid row and then links variants by name. Drops and floors look props up
// by name, so this has to run before parse_drops() and the floor parsers.
void parse_catalogue(Content& c, const std::string& path) {
    std::vector<std::string> lines;
    if (!read_lines(c, path, &lines)) return;
    Reader r{&c, path};
    Line l;
    for (size_t n = 0; n < lines.size(); n++) {
        r.line = (int)n + 1;
        if (!tokenize(lines[n], r.line, &l)) {
            r.error("unterminated quote");
            continue;
        }
        if (l.words.empty()) continue;
        // The count covers positional words only; key=value options may be added freely. A row
        // with the wrong count produces no prop, so later lookups of its name fail too.
        if (l.words.size() != 6) {
            r.error("catalogue row needs name, three sizes, material and mass");
            continue;
        }
        Prop p;
        p.line = r.line;
        p.name = l.words[0];
        p.sx = r.f(l.words[1]);
        p.sy = r.f(l.words[2]);
        p.sz = r.f(l.words[3]);
        p.material = r.i(l.words[4]);
        p.mass = r.f(l.words[5]);
        // Options come out of a map, so they are handled in alphabetical order of key and not in
        // the order written. No branch may therefore depend on another option of the same row;
        // such checks belong after the loop.
        for (auto& [k, v] : l.options) {
            if (k == "pivot") p.pivot = r.i(v);
            else if (k == "heavy") p.heavy = r.i(v);
            else if (k == "cat") p.cat = r.i(v);
            else if (k == "cap") p.cap = r.i(v);
            else if (k == "hits") p.hits = r.i(v);
            else if (k == "carry") p.carry = r.i(v);
            else if (k == "cart") p.cart = r.i(v);
            else if (k == "open") p.open = v;
            else if (k == "broken") p.broken = v;
            else if (k == "full") p.full = v;
            else if (k == "pv") {
                auto a = r.list(v, 3);
                p.pvx = a[0], p.pvy = a[1], p.pvz = a[2];
            } else if (k == "col") {
                auto a = r.list(v, 3);
                p.cx = a[0], p.cy = a[1], p.cz = a[2];
            } else if (k == "em") p.emissive = r.f(v);
            else if (k == "hl") p.highlight = r.f(v);
            else if (k == "kind") p.kind = r.i(v);
            else if (k == "flags") {
                // Letters are OR-ed together, so their order does not matter: cf gives 4 | 8 = 12.
                // add_placement() reads bits 4 and 8 to choose the default placement mode.
                for (char ch : v) {
                    switch (ch) {
                        case 's': p.flags |= 1; break;
                        case 'i': p.flags |= 2; break;
                        case 'c': p.flags |= 4; break;
                        case 'f': p.flags |= 8; break;
                        case 'p': p.flags |= 16; break;
                        case 'o': p.flags |= 128; break;
                        default: r.error(std::string("unknown prop flag '") + ch + "'");
                    }
                }
            } else if (k == "nolift") p.player_flags = r.i(v) ? 1 : 0;
            else if (k == "swing") p.swing = r.f(v);
            else if (k == "surface") p.surface = r.i(v);
            else if (k == "nomesh") p.mesh = r.i(v) == 0;
            else r.error("unknown catalogue key '" + k + "'");
        }
        // Without col= the collision-size fields take the row's three sizes. This waits until the
        // options are read, because has() decides between an explicit value and the default.
        if (!has(l, "col")) p.cx = p.sx, p.cy = p.sy, p.cz = p.sz;
        // The prop is still added after this error, so the ids of the rows below do not shift.
        if (p.pivot == 4 && !has(l, "pv")) r.error("pivot 4 needs pv=x,y,z");
        c.props.push_back(p);
    }
    // Variant names resolve once every row is known.
    for (auto& p : c.props) {
        // An empty name means that the variant is not used, and the id keeps its initial value. An
        // unknown name leaves -1 in the id. The message uses the line stored in the prop, since
        // the reader has already moved on to the end of the file.
        auto resolve = [&](const std::string& name, int* id) {
            if (name.empty()) return;
            *id = prop_find(c, name);
            if (*id < 0) c.errors.push_back(path + ":" + std::to_string(p.line) + ": unknown variant '" + name + "'");
        };
        resolve(p.open, &p.open_id);
        resolve(p.broken, &p.broken_id);
        resolve(p.full, &p.full_id);
    }
}

// Reads the drop table and then gives each prop its range of rows. Props must already be loaded,
// because owners and items are matched against the catalogue here.
void parse_drops(Content& c, const std::string& path) {
    std::vector<std::string> lines;
    if (!read_lines(c, path, &lines)) return;
    Reader r{&c, path};
    Line l;
    for (size_t n = 0; n < lines.size(); n++) {
        r.line = (int)n + 1;
        if (!tokenize(lines[n], r.line, &l)) {
            r.error("unterminated quote");
            continue;
        }
        // "@door" and "@glass" name the fixture rows; the tokenizer reads them as labels.
        if (!l.flags_seen.empty()) l.words.insert(l.words.begin(), "@" + l.flags_seen[0]);
        if (l.words.empty()) continue;
        DropRow d;
        d.owner = l.words[0];
        // w walks over the optional parts. For "crate coin gem break chance=50" the owner is
        // crate, the item coin, the alternative gem and the trigger 1; w ends at 4, which equals
        // the word count.
        size_t w = 1;
        if (w < l.words.size()) d.item = l.words[w++];
        // The word break is reserved in this position, so it cannot be the name of an alternative.
        // The alternative has to be written before break.
        if (w < l.words.size() && l.words[w] != "break") d.alt = l.words[w++];
        if (w < l.words.size() && l.words[w] == "break") {
            d.trigger = 1;
            w++;
        }
        // Leftover words mean that the row is out of order or too long, and an empty item means
        // that it is too short. Both are rejected before any lookup.
        if (w != l.words.size() || d.item.empty()) {
            r.error("drop row is: owner item [alternative] [break] [chance=n]");
            continue;
        }
        d.chance = r.i(opt(l, "chance", "100"));
        d.item_id = prop_find(c, d.item);
        if (d.item_id < 0) r.error("unknown drop item '" + d.item + "'");
        if (!d.alt.empty()) {
            d.alt_id = prop_find(c, d.alt);
            if (d.alt_id < 0) r.error("unknown drop item '" + d.alt + "'");
        }
        // Owners with '@' are fixture rows and have no catalogue entry, so the lookup is skipped
        // for them.
        if (d.owner[0] != '@' && prop_find(c, d.owner) < 0) r.error("unknown drop owner '" + d.owner + "'");
        c.drops.push_back(d);
    }
    // A prop's rows are one consecutive run of the table.
    for (auto& p : c.props) {
        // The range is stored as first index and count, which can describe the rows only if there
        // is no gap. With rows at 4, 5 and 7, first is 4 and count is 2 when 7 is reached; 7
        // differs from 4 + 2, so an error is recorded.
        int first = -1, count = 0;
        for (size_t k = 0; k < c.drops.size(); k++) {
            if (c.drops[k].owner != p.name) continue;
            if (first < 0) first = (int)k;
            else if ((int)k != first + count) c.errors.push_back(path + ": rows of '" + p.name + "' are not consecutive");
            count++;
        }
        // A prop without drops gets first 0 and count 0, so the count has to be tested before the
        // first index is used.
        p.first_drop = first < 0 ? 0 : first;
        p.drop_count = count;
    }
}

// Appends animation clip rows in file order. Group and clip names are stored as written and are
// not checked against the catalogue.
void parse_clips(Content& c, const std::string& path) {
    std::vector<std::string> lines;
    if (!read_lines(c, path, &lines)) return;
    Reader r{&c, path};
    Line l;
    for (size_t n = 0; n < lines.size(); n++) {
        r.line = (int)n + 1;
        if (!tokenize(lines[n], r.line, &l)) {
            r.error("unterminated quote");
            continue;
        }
        if (l.words.empty()) continue;
        if (l.words.size() != 5) {
            r.error("clip row is: group clip speed event loop");
            continue;
        }
        Clip k;
        k.group = l.words[0];
        k.clip = l.words[1];
        k.speed = r.f(l.words[2]);
        k.event = r.f(l.words[3]);
        k.loop = r.i(l.words[4]);
        c.clips.push_back(k);
    }
}

namespace {

// Floor parsing state: names resolve to indices after the whole file is read,
// so records may name rooms, options and labels defined later.
struct FloorParser {
    Content& c;
    Floor f;
    Reader r;
    // Rooms and options are looked up as soon as a record names them, so their records must come
    // earlier in the file. Placement labels, override spawn labels and bands are the names that
    // wait for finish().
    std::map<std::string, int> room_index;
    std::map<std::string, int> option_index;  // "group/option"
    // Patrol name to the first index in f.nav and the number of points so far.
    std::map<std::string, std::pair<int, int>> patrols;
    // The override is kept by index and not by pointer, because f.overrides can reallocate while
    // it grows.
    std::vector<std::pair<std::string, int>> pending_overrides;  // spawn label, override index
    struct PendingHide {
        std::string label;
        int line;
    };
    std::vector<PendingHide> hides;
    // A band names two rooms, but a panel needs a wall index. The panel is held here with its
    // source line until the walls exist.
    struct PendingBand {
        int room_a, room_b;
        Panel panel;
        int line;
    };
    std::vector<PendingBand> bands;
    std::string current_patrol;
    int current_group = -1;

    // The reader writes to the same Content as the parser. The file name is also stored in the
    // floor, because finish() builds its messages from it.
    FloorParser(Content& content, const std::string& file) : c(content), r{&content, file} { f.file = file; }

    // An unknown room is reported and replaced by index 0, so the record can still be built. That
    // index is valid only if a room exists, which is why fixture_line() refuses to run before the
    // first room.
    int room(const std::string& id) {
        auto it = room_index.find(id);
        if (it == room_index.end()) {
            r.error("unknown room '" + id + "'");
            return 0;
        }
        return it->second;
    }
    // NONE8 stands for the outside, so "out" never reaches the room lookup.
    int room_or_out(const std::string& id) { return id == "out" ? NONE8 : room(id); }
    // An unknown prop is reported and replaced by id 0. Callers index c.props with the result, so
    // the catalogue must hold at least one prop.
    int prop(const std::string& name) {
        int id = prop_find(c, name);
        if (id < 0) r.error("unknown prop '" + name + "'");
        return id < 0 ? 0 : id;
    }
    // Returns NONE16 both when opt= is absent and when the name is unknown; in the second case an
    // error is recorded as well. Names have the form group/option.
    int option(const Line& l) {
        std::string o = opt(l, "opt");
        if (o.empty()) return NONE16;
        auto it = option_index.find(o);
        if (it == option_index.end()) {
            r.error("unknown option '" + o + "' (options are named group/option and defined before use)");
            return NONE16;
        }
        return it->second;
    }
    // Files give degrees and records hold radians: yaw=90 becomes about 1.571.
    float yaw(const Line& l) { return r.f(opt(l, "yaw", "0")) * 3.14159265f / 180.0f; }

    // Vertical placement: the authored height is where the prop rests (its
    // bottom, or its mount for hanging props); records store the centre.
    float centre_y(int prop_id, const Line& l) {
        const Prop& p = c.props[prop_id];
        float y = r.f(opt(l, "y", "0"));
        // cy= gives the centre directly and wins over y=, with no correction for the prop's size.
        if (has(l, "cy")) return r.f(opt(l, "cy"));
        // For a hanging prop the height is its top, with 2.4 m as the default mount. A lamp 0.4 m
        // tall with no y= gets its centre at 2.4 - 0.2 = 2.2. A standing prop of that size at
        // y=0.74 gets 0.94.
        if (p.pivot == 3) return (has(l, "y") ? y : 2.4f) - p.sy / 2;
        return y + p.sy / 2;
    }

    // The shared edge of two rooms: fills the span of a fixture centred at c
    // with width w and its normal from the first room to the second.
    bool span_between(int a, int b, float cpos, float w, Fixture* fx) {
        const Room& A = f.rooms[a];
        const Room& B = f.rooms[b];
        const float eps = 0.001f;
        // An overlap must be longer than eps, so rooms that touch only at a corner do not count as
        // sharing a wall.
        auto overlap = [&](float lo0, float hi0, float lo1, float hi1, float* lo, float* hi) {
            *lo = std::max(lo0, lo1);
            *hi = std::min(hi0, hi1);
            return *hi - *lo > eps;
        };
        float lo, hi;
        // Walls across x are tried first, then walls across z. Coordinates are compared with a
        // tolerance of 1 mm. Example: A spans x 0..4 and z 0..6, B spans x 4..9 and z 2..8. They
        // meet at x = 4 for z 2..6, and a fixture at centre 3 with width 1 fills z 2.5..3.5 with
        // normal +x.
        if (std::fabs(A.x1 - B.x0) < eps || std::fabs(A.x0 - B.x1) < eps) {
            if (overlap(A.z0, A.z1, B.z0, B.z1, &lo, &hi)) {
                float x = std::fabs(A.x1 - B.x0) < eps ? A.x1 : A.x0;
                // A fixture that is too long is reported, yet its span is filled in as authored
                // and the function still returns true.
                if (cpos - w / 2 < lo - eps || cpos + w / 2 > hi + eps) {
                    r.error("fixture '" + fx->name + "' runs past the shared wall");
                }
                fx->x0 = fx->x1 = x;
                fx->z0 = cpos - w / 2;
                fx->z1 = cpos + w / 2;
                // The exact comparison is fine here because x was copied from A.x1 or A.x0. If the
                // wall is on A's high side, B lies towards +x.
                fx->nx = x == A.x1 ? 1.0f : -1.0f;
                fx->nz = 0;
                return true;
            }
        }
        if (std::fabs(A.z1 - B.z0) < eps || std::fabs(A.z0 - B.z1) < eps) {
            if (overlap(A.x0, A.x1, B.x0, B.x1, &lo, &hi)) {
                float z = std::fabs(A.z1 - B.z0) < eps ? A.z1 : A.z0;
                if (cpos - w / 2 < lo - eps || cpos + w / 2 > hi + eps) {
                    r.error("fixture '" + fx->name + "' runs past the shared wall");
                }
                fx->z0 = fx->z1 = z;
                fx->x0 = cpos - w / 2;
                fx->x1 = cpos + w / 2;
                fx->nz = z == A.z1 ? 1.0f : -1.0f;
                fx->nx = 0;
                return true;
            }
        }
        r.error("rooms '" + A.id + "' and '" + B.id + "' share no wall");
        return false;
    }

    // Builds one fixture in three layers: defaults by kind, then state=, h= and flags=, then the
    // name check. Both single windows and runs from the windows record pass through here.
    void fixture_line(const Line& l, const std::string& what) {
        // Unknown room names fall back to index 0, and the code below reads that room, so there
        // must be at least one.
        if (f.rooms.empty()) {
            r.error("fixtures come after the rooms");
            return;
        }
        Fixture fx;
        fx.line = r.line;
        if (l.words.size() < 6 && what != "window") {
            r.error(what + " is: " + what + " name room_a room_b centre width [options]");
            return;
        }
        fx.name = l.words[1];
        if (what == "window") {
            if (l.words.size() != 6) {
                r.error("window is: window name room n|s|e|w centre width [sill=] [top=]");
                return;
            }
            fx.type = 5;
            fx.room_a = room(l.words[2]);
            fx.room_b = NONE8;
            const Room& R = f.rooms[fx.room_a];
            float cpos = r.f(l.words[4]), w = r.f(l.words[5]);
            const std::string& side = l.words[3];
            // North is the room's larger z and east its larger x, and the normal points out of the
            // room. On side n, centre 3 and width 2 give x 2..4 at z1 with nz = 1.
            if (side == "n" || side == "s") {
                fx.z0 = fx.z1 = side == "n" ? R.z1 : R.z0;
                fx.x0 = cpos - w / 2, fx.x1 = cpos + w / 2;
                fx.nx = 0, fx.nz = side == "n" ? 1.0f : -1.0f;
            } else if (side == "e" || side == "w") {
                fx.x0 = fx.x1 = side == "e" ? R.x1 : R.x0;
                fx.z0 = cpos - w / 2, fx.z1 = cpos + w / 2;
                fx.nz = 0, fx.nx = side == "e" ? 1.0f : -1.0f;
            } else {
                r.error("window side must be n, s, e or w");
            }
            fx.sill = r.f(opt(l, "sill", "0.9"));
            fx.height = r.f(opt(l, "top", "2.4"));
            fx.state = 1;
            fx.flags = 1;  // windows hold: the building has no way out but the start door
        } else {
            fx.room_a = room(l.words[2]);
            fx.room_b = room(l.words[3]);
            // The result is not needed here: a failure has already been recorded, and the fixture
            // is kept so that later records can find its name.
            span_between(fx.room_a, fx.room_b, r.f(l.words[4]), r.f(l.words[5]), &fx);
            if (what == "door") {
                fx.type = 1, fx.height = 2.1f, fx.flags = 8;
            } else if (what == "startdoor") {
                // Open: nothing else opens it, and the closet is where every run begins and ends.
                fx.type = 0, fx.height = 2.1f, fx.flags = 1, fx.state = 0;
            } else if (what == "passage") {
                fx.type = 2, fx.height = 3.0f;
            } else if (what == "arch") {
                fx.type = 3, fx.height = 3.0f;
            } else if (what == "glass") {
                fx.type = 4, fx.height = 3.0f, fx.flags = 8, fx.state = 1;
            } else if (what == "gate") {
                fx.type = 6, fx.height = 2.3f, fx.flags = 1, fx.state = 1;
                Gate g;
                // The gate and its fixture point at each other by index. This fixture is pushed at
                // the end of the function, so its index is the present size of the list; nothing
                // may be added to f.fixtures in between.
                g.fixture = (int)f.fixtures.size();
                g.sec = r.i(opt(l, "sec", "2"));
                g.reader_label = opt(l, "reader");
                // The reader is a placement, and placements are renumbered later, so finish()
                // turns the label into an index.
                g.reader = NONE16;
                fx.gate = (int)f.gates.size();
                if (g.reader_label.empty()) r.error("gate needs reader=placement label");
                f.gates.push_back(g);
            }
        }
        // These overrides must follow the defaults by kind, which would otherwise overwrite them.
        if (has(l, "state")) fx.state = r.i(opt(l, "state"));
        if (has(l, "h")) fx.height = r.f(opt(l, "h"));
        for (char ch : opt(l, "flags")) {
            switch (ch) {
                // Bits 1 and 8 exclude each other, so u and b each set one and clear the other. A
                // door starts with 8; flags=u turns that into 1. When both letters are given, the
                // last one wins.
                case 'u': fx.flags = (fx.flags | 1) & ~8; break;
                case 'd': fx.flags |= 2; break;
                case 's': fx.flags |= 4; break;
                case 'b': fx.flags = (fx.flags | 8) & ~1; break;
                case 'g': fx.flags |= 16; break;
                case 'e': fx.flags |= 32; break;
                default: r.error(std::string("unknown fixture flag '") + ch + "'");
            }
        }
        // Option records find fixtures by name, so a name used twice would be ambiguous. The
        // fixture is still added after the error.
        for (auto& fx2 : f.fixtures)
            if (fx2.name == fx.name) r.error("fixture name '" + fx.name + "' used twice");
        f.fixtures.push_back(fx);
    }

    // Appends one placement for the place, row and ws records. The returned reference points into
    // f.placements and is valid only until the next placement is added, so callers must finish
    // with it at once.
    Placement& add_placement(int prop_id, int room_id, float x, float z, const Line& l) {
        const Prop& p = c.props[prop_id];
        Placement pl;
        pl.line = r.line;
        pl.prop = prop_id;
        pl.room = room_id;
        pl.x = x;
        pl.z = z;
        pl.y = centre_y(prop_id, l);
        pl.yaw = yaw(l);
        // The default mode comes from the catalogue flags. Bit 4 (container) is tested before bit
        // 8 (fixed), so a prop with both becomes a container; with neither it is loose. An
        // explicit mode= replaces this choice.
        pl.mode = (p.flags & 4) ? 2 : ((p.flags & 8) ? 0 : 1);
        std::string mode = opt(l, "mode");
        if (mode == "fixed") pl.mode = 0;
        else if (mode == "loose") pl.mode = 1;
        else if (mode == "container") pl.mode = 2;
        else if (mode == "prize") pl.mode = 3;
        else if (!mode.empty()) r.error("mode is fixed, loose, container or prize");
        pl.body = has(l, "nobody") ? 0 : 1;
        // body= is applied last and so wins over nobody when both are given.
        if (has(l, "body")) pl.body = r.i(opt(l, "body"));
        pl.option = option(l);
        if (has(l, "cards")) {
            auto v = r.list(opt(l, "cards"), 2);
            pl.card_model = (int)v[0];
            pl.card_count = (int)v[1];
        }
        // The container is kept by label for now, since its index is not settled until the
        // placements have been sorted.
        pl.link_label = opt(l, "in");
        f.placements.push_back(pl);
        return f.placements.back();
    }

    // Handles one tokenized record. The first word selects the kind, and most records append to a
    // list of the floor. The line must have at least one positional word; parse_floor_lines()
    // skips the others.
    void line(const Line& l) {
        const std::string& w0 = l.words[0];
        // Checks the exact number of positional words, the record name included. Options and
        // @labels are not counted, so they may stand anywhere on the line.
        auto need = [&](size_t n, const char* form) {
            if (l.words.size() != n) {
                r.error(std::string("expected: ") + form);
                return false;
            }
            return true;
        };
        if (w0 == "floor") {
            if (need(2, "floor name")) f.name = l.words[1];
        } else if (w0 == "incomplete") {
            f.complete = false;
        } else if (w0 == "lover") {
            if (need(2, "lover prop")) f.lover = prop(l.words[1]);
        } else if (w0 == "heights") {
            if (need(4, "heights a b c"))
                for (int k = 0; k < 3; k++) f.ref[k] = r.f(l.words[1 + k]);
        } else if (w0 == "bounds") {
            if (need(5, "bounds x0 z0 x1 z1"))
                f.bx0 = r.f(l.words[1]), f.bz0 = r.f(l.words[2]), f.bx1 = r.f(l.words[3]), f.bz1 = r.f(l.words[4]);
        } else if (w0 == "intro") {
            if (need(4, "intro x z extra"))
                f.intro_x = r.f(l.words[1]), f.intro_z = r.f(l.words[2]), f.intro_extra = r.f(l.words[3]);
        } else if (w0 == "bag") {
            // The bag's yaw is given in radians, unlike yaw= and lover_seat, which are in degrees.
            if (need(4, "bag x z yaw_radians"))
                f.bag_x = r.f(l.words[1]), f.bag_z = r.f(l.words[2]), f.bag_yaw = r.f(l.words[3]);
        } else if (w0 == "prize") {
            if (need(6, "prize room placement_label index model count")) {
                f.prize_room = room(l.words[1]);
                f.prize_label = l.words[2];
                // This index is a check and not a reference: finish() compares it with the place
                // where the labelled placement lands after sorting.
                f.prize_placement = r.i(l.words[3]);
                f.prize_model = r.i(l.words[4]);
                f.prize_count = r.i(l.words[5]);
            }
        } else if (w0 == "marker") {
            if (need(12, "marker x y z dx dz a b c r g b")) {
                f.has_marker = true;
                for (int k = 0; k < 11; k++) f.marker[k] = r.f(l.words[1 + k]);
            }
        } else if (w0 == "lover_seat") {
            if (need(4, "lover_seat x z yaw_degrees"))
                f.seat_x = r.f(l.words[1]), f.seat_z = r.f(l.words[2]), f.seat_yaw = r.f(l.words[3]) * 3.14159265f / 180;
        } else if (w0 == "date_spot") {
            if (need(3, "date_spot x z")) f.date_x = r.f(l.words[1]), f.date_z = r.f(l.words[2]);
        } else if (w0 == "room") {
            if (!need(10, "room id kind staff security ceiling x0 z0 x1 z1 [name=] [style=] [colour=] [band=]")) return;
            Room rm;
            rm.id = l.words[1];
            rm.kind = r.i(l.words[2]);
            rm.staff = r.i(l.words[3]);
            rm.sec = r.i(l.words[4]);
            rm.ceil = r.f(l.words[5]);
            rm.x0 = r.f(l.words[6]), rm.z0 = r.f(l.words[7]), rm.x1 = r.f(l.words[8]), rm.z1 = r.f(l.words[9]);
            rm.display = opt(l, "name");
            rm.style = opt(l, "style");
            if (has(l, "colour")) {
                auto v = r.list(opt(l, "colour"), 3);
                rm.r = v[0], rm.g = v[1], rm.b = v[2];
            }
            // The band defaults come from the heights record as read so far, so heights must stand
            // above the rooms that rely on it. An explicit band= replaces both values.
            rm.band_bottom = f.ref[1], rm.band_top = f.ref[2];
            if (has(l, "band")) {
                auto v = r.list(opt(l, "band"), 2);
                rm.band_bottom = v[0], rm.band_top = v[1];
            }
            rm.style_override = r.i(opt(l, "override", "0"));
            if (room_index.count(rm.id)) r.error("room '" + rm.id + "' defined twice");
            // The index is taken before the push, so it is the position the room is about to get.
            room_index[rm.id] = (int)f.rooms.size();
            f.rooms.push_back(rm);
        } else if (w0 == "startdoor" || w0 == "door" || w0 == "passage" || w0 == "arch" || w0 == "glass" ||
                   w0 == "gate" || w0 == "window") {
            fixture_line(l, w0);
        } else if (w0 == "windows") {
            // A run of equal windows: windows prefix room side first_centre step count width [sill=] [top=]
            if (!need(8, "windows prefix room side first_centre step count width [sill=] [top=]")) return;
            int n = r.i(l.words[6]);
            // Each window is rebuilt as a record of its own, so the same checks apply as for a
            // single one. With prefix w, first centre 2, step 1.5 and count 3, the windows are w_1
            // at 2, w_2 at 3.5 and w_3 at 5.
            for (int k = 0; k < n; k++) {
                // Copying the whole line carries sill=, top= and the other options over to every
                // window of the run.
                Line one = l;
                char centre[32];
                snprintf(centre, sizeof centre, "%g", (double)(r.f(l.words[4]) + r.f(l.words[5]) * k));
                one.words = {"window", l.words[1] + "_" + std::to_string(k + 1), l.words[2], l.words[3], centre, l.words[7]};
                fixture_line(one, "window");
            }
        } else if (w0 == "group") {
            if (!need(4, "group name pick flags")) return;
            OptionGroup g;
            g.name = l.words[1];
            g.pick = r.i(l.words[2]);
            g.flags = r.i(l.words[3]);
            // Options are added to the latest group only, so a group's options form one run from
            // this index. option_count grows as they arrive.
            g.first_option = (int)f.options.size();
            g.first_dep = (int)f.dependencies.size();
            // Labels on a group line name the groups it depends on. They are searched among the
            // groups already stored, so a group can depend only on earlier ones and never on
            // itself.
            for (auto& dep : l.flags_seen) {
                int found = -1;
                for (size_t k = 0; k < f.groups.size(); k++)
                    if (f.groups[k].name == dep) found = (int)k;
                if (found < 0) r.error("unknown dependency group '" + dep + "'");
                else f.dependencies.push_back((uint16_t)found);
            }
            g.dep_count = (int)f.dependencies.size() - g.first_dep;
            current_group = (int)f.groups.size();
            f.groups.push_back(g);
        } else if (w0 == "option") {
            if (l.words.size() < 3 || current_group < 0) {
                r.error("option is: option name weight [fixture:state ...], after a group");
                return;
            }
            Option o;
            o.name = l.words[1];
            o.group = current_group;
            o.weight = r.i(l.words[2]);
            o.first_fix = (int)f.option_fixtures.size();
            // The remaining words set fixture states. In door_a:1, the part before the colon is
            // the fixture's name and the part after it the state. A bad word is reported and
            // skipped, and the option keeps the others.
            for (size_t k = 3; k < l.words.size(); k++) {
                size_t colon = l.words[k].find(':');
                std::string name = l.words[k].substr(0, colon);
                int fixture = -1;
                for (size_t q = 0; q < f.fixtures.size(); q++)
                    if (f.fixtures[q].name == name) fixture = (int)q;
                if (fixture < 0 || colon == std::string::npos) {
                    r.error("option fixture is name:state of a fixture defined above");
                    continue;
                }
                f.option_fixtures.push_back({fixture, r.i(l.words[k].substr(colon + 1))});
            }
            o.fix_count = (int)f.option_fixtures.size() - o.first_fix;
            // The key joins both names, so two groups may have options of the same name. Option
            // "left" of group "stairs" is reached as opt=stairs/left.
            option_index[f.groups[current_group].name + "/" + o.name] = (int)f.options.size();
            f.options.push_back(o);
            f.groups[current_group].option_count++;
        } else if (w0 == "place") {
            if (!need(5, "place prop room x z [y=] [yaw=] [mode=] [opt=] [cards=m,n] [in=label] [@label]")) return;
            Placement& pl = add_placement(prop(l.words[1]), room(l.words[2]), r.f(l.words[3]), r.f(l.words[4]), l);
            // Labels are given to placements from place records only; those from row and ws have
            // none and cannot be targets of in=, reader=, hide or prize.
            if (!l.flags_seen.empty()) pl.label = l.flags_seen[0];
        } else if (w0 == "row") {
            if (!need(8, "row prop room x z dx dz n [options]")) return;
            int id = prop(l.words[1]), rm = room(l.words[2]), n = r.i(l.words[7]);
            float x = r.f(l.words[3]), z = r.f(l.words[4]), dx = r.f(l.words[5]), dz = r.f(l.words[6]);
            // Item k stands at the start plus k steps, so the first is at x, z itself. A count of
            // zero or less adds nothing.
            for (int k = 0; k < n; k++) add_placement(id, rm, x + dx * k, z + dz * k, l);
        } else if (w0 == "ws") {
            workstations(l);
        } else if (w0 == "dress" || w0 == "drow") {
            bool row = w0 == "drow";
            if (!need(row ? 9 : 6, row ? "drow prop room x y z dx dz n [yaw=] [opt=]" : "dress prop room x y z [yaw=] [opt=]"))
                return;
            int id = prop(l.words[1]), rm = room(l.words[2]);
            int n = row ? r.i(l.words[8]) : 1;
            float dx = row ? r.f(l.words[6]) : 0, dz = row ? r.f(l.words[7]) : 0;
            // The positions are worked out as for row, but dressing goes to its own list and takes
            // its height from a positional word.
            for (int k = 0; k < n; k++) {
                Dressing d;
                d.prop = id;
                d.room = rm;
                d.option = option(l);
                d.x = r.f(l.words[3]) + dx * k;
                d.z = r.f(l.words[5]) + dz * k;
                float y = r.f(l.words[4]);
                // The height means the top for pivot 3, the stored height itself for pivot 1 and
                // the bottom for the rest. For a size of 0.2 and a height of 1, these give 0.9, 1
                // and 1.1.
                d.y = c.props[id].pivot == 3 ? y - c.props[id].sy / 2 : (c.props[id].pivot == 1 ? y : y + c.props[id].sy / 2);
                d.yaw = yaw(l);
                f.dressing.push_back(d);
            }
        } else if (w0 == "loot") {
            if (!need(4, "loot room model count [opt=]")) return;
            f.loot.push_back({room(l.words[1]), r.i(l.words[2]), r.i(l.words[3]), option(l)});
        } else if (w0 == "patrol") {
            if (!need(2, "patrol name")) return;
            current_patrol = l.words[1];
            if (patrols.count(current_patrol)) r.error("patrol '" + current_patrol + "' defined twice");
            // The patrol starts as an empty range at the end of f.nav. Points go to the current
            // patrol until the next patrol record, so its range has no gaps.
            patrols[current_patrol] = {(int)f.nav.size(), 0};
            f.patrol_names.push_back(current_patrol);
        } else if (w0 == "pt") {
            if (!need(4, "pt x z wait") || current_patrol.empty()) return;
            f.nav.push_back({r.f(l.words[1]), r.f(l.words[2]), r.f(l.words[3])});
            patrols[current_patrol].second++;
        } else if (w0 == "spawn") {
            if (!need(6, "spawn worker|guard|senior prop room x z [yaw=] [patrol=] [tier=] [takes=] [opt=] [@label]")) return;
            Spawn s;
            s.line = r.line;
            const std::string& k = l.words[1];
            // An unknown kind is stored as -1 with an error, and the rest of the record is still
            // read so that its other mistakes show up.
            s.kind = k == "worker" ? 0 : k == "guard" ? 1 : k == "senior" ? 2 : -1;
            if (s.kind < 0) r.error("spawn kind is worker, guard or senior");
            s.prop = prop(l.words[2]);
            s.room = room(l.words[3]);
            s.x = r.f(l.words[4]);
            s.z = r.f(l.words[5]);
            s.yaw = yaw(l);
            // A worker takes 1 by default, a guard or senior 0.
            s.group = r.i(opt(l, "takes", s.kind == 0 ? "1" : "0"));
            int o = option(l);
            // Spawns mark a missing option with -1, while placements and dressing use NONE16.
            s.option = o == NONE16 ? -1 : o;
            s.tier = r.i(opt(l, "tier", "1"));
            std::string p = opt(l, "patrol");
            if (!p.empty()) {
                // The range is copied at this moment. Points added to the patrol afterwards would
                // not be counted, so a patrol has to be complete before the spawns that walk it.
                if (!patrols.count(p)) r.error("unknown patrol '" + p + "' (patrols come before their spawns)");
                else s.nav_first = patrols[p].first, s.nav_count = patrols[p].second;
            }
            if (!l.flags_seen.empty()) s.label = l.flags_seen[0];
            f.spawns.push_back(s);
        } else if (w0 == "override") {
            if (!need(5, "override spawn_label room x z opt= [yaw=] [patrol=]")) return;
            Override o;
            o.spawn = 0;
            o.option = option(l);
            if (o.option == NONE16) r.error("override needs opt=");
            o.room = room(l.words[2]);
            o.x = r.f(l.words[3]);
            o.z = r.f(l.words[4]);
            o.yaw = yaw(l);
            std::string p = opt(l, "patrol");
            if (!p.empty()) {
                if (!patrols.count(p)) r.error("unknown patrol '" + p + "'");
                else o.nav_first = patrols[p].first, o.nav_count = patrols[p].second;
            }
            // Spawns are sorted in finish(), so the target is remembered by label and the spawn
            // index is filled in then. Overrides keep their file order, which keeps this stored
            // index valid.
            pending_overrides.push_back({l.words[1], (int)f.overrides.size()});
            f.overrides.push_back(o);
        } else if (w0 == "hide") {
            if (!need(2, "hide placement_label")) return;
            hides.push_back({l.words[1], r.line});
        } else if (w0 == "camera") {
            if (!need(8, "camera ex ey ez tx ty tz flag")) return;
            CameraNode k{r.f(l.words[1]), r.f(l.words[2]), r.f(l.words[3]),
                         r.f(l.words[4]), r.f(l.words[5]), r.f(l.words[6]), r.i(l.words[7])};
            f.cameras.push_back(k);
        } else if (w0 == "focus") {
            if (!need(5, "focus x y z room [prize=1]")) return;
            f.focus.push_back({r.f(l.words[1]), r.f(l.words[2]), r.f(l.words[3]), room(l.words[4]),
                               r.i(opt(l, "prize", "0"))});
        } else if (w0 == "lightzone") {
            if (!need(6, "lightzone room x0 z0 x1 z1")) return;
            f.zones.push_back({r.f(l.words[2]), r.f(l.words[3]), r.f(l.words[4]), r.f(l.words[5]), room(l.words[1])});
        } else if (w0 == "band") {
            if (!need(10, "band room_a room_b|out start end bottom top r g b")) return;
            Panel p{r.f(l.words[3]), r.f(l.words[4]), r.f(l.words[5]), r.f(l.words[6]),
                    r.f(l.words[7]), r.f(l.words[8]), r.f(l.words[9]), 1};
            // The second room may be "out", the first may not. The panel gets its wall index in
            // finish().
            bands.push_back({room(l.words[1]), room_or_out(l.words[2]), p, r.line});
        } else if (w0 == "rug") {
            if (!need(10, "rug room x0 z0 x1 z1 kind r g b")) return;
            f.colour_zones.push_back({r.f(l.words[2]), r.f(l.words[3]), r.f(l.words[4]), r.f(l.words[5]),
                                      room(l.words[1]), r.i(l.words[6]), r.f(l.words[7]), r.f(l.words[8]),
                                      r.f(l.words[9])});
        } else {
            r.error("unknown record '" + w0 + "'");
        }
    }

    // One workstation: desk, chair, monitor, keyboard and PC (five placements)
    // plus a few desk things drawn only. Desks face +z at yaw 0.
    void workstations(const Line& l) {
        if (l.words.size() != 9) {
            r.error("ws room x z nx nz dx dz dress_per_desk [yaw=0|180] [opt=] [skip=i,j]");
            return;
        }
        static const char* const k_things[] = {"mug",        "paper_stack", "desk_lamp",      "pen_cup",
                                               "desk_phone", "photo_frame", "desk_plant",     "headphones",
                                               "folder_stack", "takeaway_cup", "desk_organizer", "sticky_board",
                                               "mug_teal",   "binder_row",  "mug_ochre",      "power_strip"};
        int rm = room(l.words[1]);
        float x0 = r.f(l.words[2]), z0 = r.f(l.words[3]);
        int nx = r.i(l.words[4]), nz = r.i(l.words[5]);
        float dx = r.f(l.words[6]), dz = r.f(l.words[7]);
        int dress = r.i(l.words[8]);
        float yw = yaw(l);
        // The angle is in radians, so the limit of 1 lies at about 57 degrees and separates yaw 0
        // from 180. Other angles turn the props, but the offsets below are only mirrored along z.
        bool flip = std::fabs(yw) > 1.0f;  // facing -z
        float s = flip ? -1.0f : 1.0f;
        int opt_index = option(l);
        std::vector<int> skip;
        if (has(l, "skip")) {
            std::stringstream ss(opt(l, "skip"));
            std::string part;
            while (std::getline(ss, part, ',')) skip.push_back(r.i(part));
        }
        // The base line copies yaw= and nothing else, so other options of the ws record do not
        // reach the placements unless they are handled here.
        Line base;
        base.options["yaw"] = opt(l, "yaw", "0");
        // The monitor's screen is its +z face: it turns round to face the one sitting at the desk.
        const float screen_yaw = r.f(base.options["yaw"]) + (flip ? -180.0f : 180.0f);
        int k = 0;
        for (int iz = 0; iz < nz; iz++) {
            // k numbers the desks along x first and then by rows: with nx = 4 the second row
            // starts at 4. It also advances past skipped desks, so skip= indices and the choice of
            // items do not shift.
            for (int ix = 0; ix < nx; ix++, k++) {
                bool skipped = false;
                for (int q : skip) skipped |= q == k;
                if (skipped) continue;
                float x = x0 + dx * ix, z = z0 + dz * iz;
                // Builds a small record for one piece and passes it to add_placement(), which
                // works out the centre height from y= as for any placement.
                auto put = [&](const char* name, float px, float pz, float y) {
                    Line pl = base;
                    pl.options["y"] = std::to_string(y);
                    if (std::string(name) == "monitor") pl.options["yaw"] = std::to_string(screen_yaw);
                    Placement& p = add_placement(prop(name), rm, px, pz, pl);
                    // The base line has no opt=, so the option found once above is stored
                    // directly. This also keeps an unknown option from being reported for each
                    // piece.
                    p.option = opt_index;
                };
                // Desk top at 0.74 m; the person sits on the -z side (for yaw 0).
                put("desk", x, z, 0);
                // The sign s moves the monitor away from the sitter and the keyboard and chair
                // towards them, whichever way the desk faces.
                put("monitor", x, z + s * 0.2f, 0.74f);
                put("keyboard", x, z - s * 0.12f, 0.74f);
                put("pc_tower", x + 0.55f, z + s * 0.1f, 0);
                put("chair_office", x, z - s * 0.75f, 0);
                for (int d = 0; d < dress; d++) {
                    // Starting three items further on for each desk varies neighbouring desks
                    // without any randomness. Desk 5 with three items takes 15, 0 and 1:
                    // power_strip, mug and paper_stack. The 16 must match the length of the table.
                    const char* name = k_things[(k * 3 + d) % 16];
                    int id = prop(name);
                    Dressing dr;
                    dr.prop = id;
                    dr.room = rm;
                    dr.option = opt_index;
                    // Items stand in a line from left to right, 0.35 m apart, starting 0.55 m left
                    // of the desk's centre.
                    dr.x = x - 0.55f + 0.35f * d;
                    dr.z = z - s * 0.05f;
                    dr.y = 0.74f + c.props[id].sy / 2;
                    dr.yaw = yw;
                    f.dressing.push_back(dr);
                }
            }
        }
    }

    // Turns names into indices once every record is read. The order matters: placements and spawns
    // are sorted before their indices are stored, and the walls are derived before bands look for
    // them. Must run once, on a floor with at least one room.
    void finish() {
        // Placement labels: container links, gate readers, hiding spots, the prize.
        std::map<std::string, int> labels;
        for (size_t k = 0; k < f.placements.size(); k++) {
            const std::string& lab = f.placements[k].label;
            if (lab.empty()) continue;
            if (labels.count(lab)) c.errors.push_back(f.file + ": placement label '" + lab + "' used twice");
            labels[lab] = (int)k;
        }
        // Rooms own consecutive ranges, so placements are ordered by room (stable).
        std::vector<int> order(f.placements.size());
        for (size_t k = 0; k < order.size(); k++) order[k] = (int)k;
        // Stability keeps the file order within a room, so adding a placement to one room moves
        // those of later rooms but does not reorder them.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return f.placements[a].room < f.placements[b].room; });
        // order gives the old index for a new position; new_index is the reverse. For placements
        // in rooms 1, 0, 1 the order is 1, 0, 2, so a label on old placement 0 moves to index 1.
        std::vector<int> new_index(order.size());
        std::vector<Placement> sorted;
        for (size_t k = 0; k < order.size(); k++) {
            new_index[order[k]] = (int)k;
            sorted.push_back(f.placements[order[k]]);
        }
        f.placements = sorted;
        // Labels were collected with the old positions. They must be translated before any lookup
        // below, or links would point at other props.
        for (auto& [lab, idx] : labels) idx = new_index[idx];
        auto find = [&](const std::string& lab, const char* what) {
            auto it = labels.find(lab);
            if (it == labels.end()) {
                c.errors.push_back(f.file + ": unknown placement label '" + lab + "' (" + what + ")");
                return -1;
            }
            return it->second;
        };
        for (auto& p : f.placements)
            if (!p.link_label.empty()) {
                int k = find(p.link_label, "in=");
                // Links are stored one higher than the index, so that 0 can mean no container. A
                // link to placement 0 is stored as 1.
                p.link = k < 0 ? 0 : k + 1;
            }
        for (auto& g : f.gates) {
            int k = find(g.reader_label, "gate reader");
            g.reader = k < 0 ? NONE16 : k;
        }
        if (!f.prize_label.empty()) {
            int k = find(f.prize_label, "prize");
            // The expected index counts placements after sorting, so adding or removing one in an
            // earlier room, or ahead of the prize in its own, triggers this message.
            if (k >= 0 && k != f.prize_placement)
                c.errors.push_back(f.file + ": prize '" + f.prize_label + "' lands at placement " + std::to_string(k) +
                                   ", the floor needs it at " + std::to_string(f.prize_placement));
        }
        for (auto& h : hides) {
            int k = find(h.label, "hide");
            if (k < 0) continue;
            const Placement& p = f.placements[k];
            const Prop& pr = c.props[p.prop];
            // The spot stands in front of the prop's face (+z at yaw 0).
            float fx = std::sin(p.yaw), fz = std::cos(p.yaw);
            float d = pr.sz / 2 + 0.45f;
            // The point lies half the prop's depth plus 0.45 m in front, and its direction looks
            // back at the prop. With yaw 0 and a depth of 0.6 it is 0.75 m along +z, facing (0,
            // -1).
            f.ai_points.push_back({k, p.room, p.room, 1, p.x + fx * d, p.z + fz * d, -fx, -fz});
            f.hide_labels.push_back(h.label);
        }
        // Spawns and loot are ordered by room too; overrides name spawns by label.
        std::vector<int> sorder(f.spawns.size());
        for (size_t k = 0; k < sorder.size(); k++) sorder[k] = (int)k;
        std::stable_sort(sorder.begin(), sorder.end(),
                         [&](int a, int b) { return f.spawns[a].room < f.spawns[b].room; });
        std::vector<Spawn> ss;
        for (int k : sorder) ss.push_back(f.spawns[k]);
        f.spawns = ss;
        // The spawns have their final order now, so the index found here can be stored. If a label
        // occurs on several spawns, the last one in sorted order is taken.
        for (auto& [lab, idx] : pending_overrides) {
            int found = -1;
            for (size_t k = 0; k < f.spawns.size(); k++)
                if (f.spawns[k].label == lab) found = (int)k;
            if (found < 0) c.errors.push_back(f.file + ": unknown spawn label '" + lab + "'");
            else f.overrides[idx].spawn = found;
        }
        // Nothing above has stored an index into loot or dressing, so these lists can be sorted in
        // place without a translation table.
        std::stable_sort(f.loot.begin(), f.loot.end(), [](const Loot& a, const Loot& b) { return a.room < b.room; });
        std::stable_sort(f.dressing.begin(), f.dressing.end(),
                         [](const Dressing& a, const Dressing& b) { return a.room < b.room; });
        // Restricted rooms are numbered in floor order.
        int restricted = 0;
        // Rooms with security 0 or 1 get NONE8 and do not use up a number. Security levels 0, 3,
        // 1, 2 give NONE8, 0, NONE8, 1.
        for (auto& rm : f.rooms) rm.restricted = rm.sec <= 1 ? NONE8 : restricted++;
        // This call has to stay between the sorting and the bands: the bands search f.walls, which
        // no earlier step of the parser fills.
        derive_floor(c, f);
        // Bands attach to the first derived wall between their two rooms.
        for (auto& b : bands) {
            int found = -1;
            for (size_t k = 0; k < f.walls.size() && found < 0; k++) {
                const Wall& w = f.walls[k];
                // The two rooms match in either order, so the author need not know which side the
                // wall lists first.
                if ((w.room_a == b.room_a && w.room_b == b.room_b) || (w.room_a == b.room_b && w.room_b == b.room_a))
                    found = (int)k;
            }
            if (found < 0) {
                c.errors.push_back(f.file + ":" + std::to_string(b.line) + ": no wall between the band's rooms");
                continue;
            }
            b.panel.wall = found;
            f.panels.push_back(b.panel);
        }
        // Panels of one wall must lie next to each other, because a wall stores only its first
        // panel and a count. Panels for walls 0, 2, 2 give wall 2 the first index 1 and the count
        // 2.
        std::stable_sort(f.panels.begin(), f.panels.end(), [](const Panel& a, const Panel& b) { return a.wall < b.wall; });
        for (size_t k = 0; k < f.panels.size(); k++) {
            Wall& w = f.walls[f.panels[k].wall];
            // A count of 0 shows that this is the wall's first panel, so the index is set before
            // the count goes up.
            if (w.panel_count == 0) w.first_panel = (int)k;
            w.panel_count++;
        }
    }
};

// Runs one parser over the lines of a floor and appends the result to c.floors. Errors do not stop
// it, so a caller must look at c.errors before using the floor.
void parse_floor_lines(Content& c, const std::vector<std::string>& lines, const std::string& file) {
    FloorParser p(c, file);
    Line l;
    for (size_t n = 0; n < lines.size(); n++) {
        // Set before tokenizing, since both the quote error below and the records take their line
        // number from here.
        p.r.line = (int)n + 1;
        if (!tokenize(lines[n], p.r.line, &l)) {
            p.r.error("unterminated quote");
            continue;
        }
        if (l.words.empty()) continue;
        p.line(l);
    }
    if (p.f.rooms.empty()) {
        c.errors.push_back(file + ": floor has no rooms");
        // The floor is still added, so that the floors after it keep their positions, but finish()
        // is skipped because there is nothing to link.
        c.floors.push_back(p.f);
        return;
    }
    p.finish();
    c.floors.push_back(p.f);
}

}  // namespace

void parse_floor(Content& c, const std::string& path) {
    std::vector<std::string> lines;
    // A file that cannot be opened adds an error and no floor, unlike a file that has no rooms.
    if (!read_lines(c, path, &lines)) return;
    parse_floor_lines(c, lines, path);
}

// Parses a floor held in memory in the same way as one from disk. The name stands in for the path
// in messages and in the floor's file field.
void parse_floor_text(Content& c, const std::string& text, const std::string& name) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string s;
    while (std::getline(ss, s)) lines.push_back(s);
    parse_floor_lines(c, lines, name);
}

// The catalogue has to come first, because drops and floors resolve prop names as they are read.
// The floors are appended in the order listed. The function returns nothing; success shows as an
// empty c.errors.
void load_all(Content& c, const std::string& dir) {
    parse_catalogue(c, dir + "/catalogue.txt");
    parse_drops(c, dir + "/drops.txt");
    parse_clips(c, dir + "/clips.txt");
    for (const char* name : {"floor1", "floor2", "floor3"}) parse_floor(c, dir + "/levels/" + name + ".txt");
}

}  // namespace lg
