// Reads prop description files:
//   palette NAME #rrggbb
//   template NAME ... end        parts reused by "use"
//   prop NAME [frame=BASE] ... end
// Part lines inside a block:
//   KIND x0 y0 z0 x1 y1 z1 COLOUR [bevel=m ao=f glass=f axis=x|y|z seg=n cap=0|1 prof=a:b,.. pts=u:v,..
//                                  rep=n step=dx,dy,dz]
//   use NAME [x0 y0 z0 x1 y1 z1] [swap=from:to,..] [rep=n step=..]
// A coordinate is a sum of terms: a plain number is a fraction of the enclosing box, a number with
// an "m" suffix is metres ("1-0.03m" is 3 cm short of the far side).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/content/content.h"

namespace ct {

namespace {

// The empty check is needed because strtof leaves end at the terminator for an empty string, which
// would otherwise pass as a number. Text left over, as in "2x", also fails. The output is written
// even when the result is false, so callers must test the result first.
bool number(const std::string& text, float* out) {
    char* end = nullptr;
    *out = strtof(text.c_str(), &end);
    return !text.empty() && *end == 0;
}

// Goes through float, so "3.0" passes as 3, while "2.5" fails because it truncates to 2 and no
// longer compares equal. Values below least are refused, and out keeps its old value on failure.
bool integer(const std::string& text, int* out, int least) {
    float v;
    if (!number(text, &v) || v != (float)(int)v || (int)v < least) return false;
    *out = (int)v;
    return true;
}

// Sums signed terms from left to right into two separate totals, fractions and metres, because the
// box size is not known here. "1-0.03m" ends as frac 1 and metres -0.03.
bool parse_coord(const std::string& text, Coord* c) {
    *c = {};
    size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        float sign = 1;
        if (text[i] == '+' || text[i] == '-') {
            sign = text[i] == '-' ? -1.0f : 1.0f;
            i++;
        } else if (any) {
            // Each term after the first needs its own sign, so "1m0.5" is refused.
            return false;
        }
        size_t j = i;
        while (j < text.size() && (isdigit((unsigned char)text[j]) || text[j] == '.')) j++;
        if (j == i) return false;
        float v;
        // The scan accepts every run of digits and dots, so this is what rejects "1.2.3" or a lone
        // dot.
        if (!number(text.substr(i, j - i), &v)) return false;
        v *= sign;
        if (j < text.size() && text[j] == 'm') {
            c->metres += v;
            j++;
        } else {
            c->frac += v;
        }
        i = j;
        any = true;
    }
    // Still false for empty text, which holds no term.
    return any;
}

// Commas and colons both become spaces, so "0:1,2:3" appends 0, 1, 2, 3 and the pairing is not
// checked. Existing values stay in out, which means prof= and pts= on the same part add to one
// list.
bool parse_floats(const std::string& text, std::vector<float>* out) {
    std::string t = text;
    for (char& ch : t)
        if (ch == ',' || ch == ':') ch = ' ';
    std::istringstream in(t);
    float v;
    while (in >> v) out->push_back(v);
    // Reading also stops at text that is not a number; reaching the end of the stream is what
    // marks success.
    return in.eof();
}

}  // namespace

// Works line by line, with block pointing at the part list that is currently open. Palette lines
// are handled first and may appear anywhere; prop and template open a block, end closes it, and
// other lines become parts appended to it. Mistakes go to s->errors and reading continues, so one
// run reports many of them. False means only that the file could not be opened: after true, the
// caller must still look at the errors.
bool parse_file(Sources* s, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        s->errors.push_back(path + ": cannot open");
        return false;
    }
    // With no slash, find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole path
    // as the name.
    std::string line, name = path.substr(path.find_last_of('/') + 1);
    int n = 0;
    std::vector<Part>* block = nullptr;
    std::string block_name;
    // Captures n by reference, so each message carries the number of the line being read at that
    // moment.
    auto err = [&](const std::string& why) { s->errors.push_back(path + ":" + std::to_string(n) + ": " + why); };
    while (std::getline(in, line)) {
        n++;
        // In "swap=red:#ff0000" the '#' follows a colon and precedes a hex digit, so it is kept
        // and the search moves on. In "# note" a space follows, so the line is cut there.
        size_t hash = line.find('#');
        // A '#' starts a comment unless it is a colour.
        while (hash != std::string::npos && hash + 1 < line.size() && isxdigit((unsigned char)line[hash + 1]) &&
               (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == ':' || line[hash - 1] == ','))
            hash = line.find('#', hash + 1);
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) w.push_back(word);
        if (w.empty()) continue;
        if (w[0] == "palette") {
            if (w.size() != 3 || w[2].size() != 7 || w[2][0] != '#') {
                err("palette needs NAME #rrggbb");
                continue;
            }
            // Skips the '#' and reads the six digits as one hex value, so "#ff8000" becomes
            // 0xff8000.
            s->palette[w[1]] = (uint32_t)strtoul(w[2].c_str() + 1, nullptr, 16);
            continue;
        }
        if (w[0] == "template" || w[0] == "prop") {
            // Reported but not fatal: the new block replaces the open one, and later parts go to
            // the new name.
            if (block) err("'" + w[0] + "' inside the block of " + block_name);
            if (w.size() < 2) {
                err(w[0] + " needs a name");
                continue;
            }
            block_name = w[1];
            if (s->templates.count(block_name)) err("'" + block_name + "' described twice");
            // Props and templates share this table, so a prop and a template with the same name
            // count as described twice. Parts are written straight into the table through this
            // pointer.
            block = &s->templates[block_name];
            if (w[0] == "prop") {
                PropDesc d;
                d.name = w[1];
                d.file = path;
                d.line = n;
                for (size_t k = 2; k < w.size(); k++) {
                    if (w[k].rfind("frame=", 0) == 0) d.frame = w[k].substr(6);
                    else err("unknown prop option '" + w[k] + "'");
                }
                s->props.push_back(d);
            }
            continue;
        }
        if (w[0] == "end") {
            if (!block) err("'end' outside a block");
            block = nullptr;
            continue;
        }
        if (!block) {
            err("part outside a prop or template block");
            continue;
        }
        Part p;
        p.file = name;
        p.line = n;
        size_t k = 1;
        if (w[0] == "use") {
            if (w.size() < 2) {
                err("use needs a template name");
                continue;
            }
            p.use = w[1];
            k = 2;
            Coord c;
            // The third word decides the form: if it reads as a coordinate, six are expected and
            // options start at word 8. With "rep=2" there, the parse fails at the letter and
            // options start at word 2.
            if (w.size() >= 8 && parse_coord(w[2], &c)) {
                bool ok = true;
                for (int a = 0; a < 3; a++)
                    ok = ok && parse_coord(w[2 + a], &p.lo[a]) && parse_coord(w[5 + a], &p.hi[a]);
                if (!ok) {
                    err("use box needs six coordinates");
                    continue;
                }
                k = 8;
            } else {
                // Without a box, the far corner is set to the full extent of the enclosing box.
                for (int a = 0; a < 3; a++) p.hi[a].frac = 1;
            }
        } else {
            // Kind and colour are stored as plain text; neither is checked against known names
            // here.
            p.kind = w[0];
            if (w.size() < 8) {
                err(p.kind + " needs x0 y0 z0 x1 y1 z1 COLOUR");
                continue;
            }
            bool ok = true;
            for (int a = 0; a < 3; a++) ok = ok && parse_coord(w[1 + a], &p.lo[a]) && parse_coord(w[4 + a], &p.hi[a]);
            if (!ok) {
                err("bad coordinate in " + p.kind);
                continue;
            }
            p.colour = w[7];
            k = 8;
        }
        bool ok = true;
        for (; k < w.size() && ok; k++) {
            size_t eq = w[k].find('=');
            if (eq == std::string::npos) {
                err("option '" + w[k] + "' needs key=value");
                ok = false;
                break;
            }
            // Splits at the first '=', so the value may itself contain more of them.
            std::string key = w[k].substr(0, eq), v = w[k].substr(eq + 1);
            {
                if (key == "bevel") ok = number(v, &p.bevel);
                else if (key == "ao") ok = number(v, &p.ao);
                else if (key == "glass") ok = number(v, &p.glass);
                else if (key == "seg") ok = integer(v, &p.segments, 3);
                else if (key == "cap") ok = integer(v, &p.caps, 0);
                else if (key == "rep") ok = integer(v, &p.repeat, 1);
                else if (key == "axis") p.axis = v == "x" ? 0 : (v == "z" ? 2 : 1);
                else if (key == "prof" || key == "pts") ok = parse_floats(v, &p.profile);
                else if (key == "step") {
                    std::vector<std::string> parts;
                    std::string cur;
                    for (char ch : v) {
                        if (ch == ',') parts.push_back(cur), cur.clear();
                        else cur += ch;
                    }
                    // The last piece has no comma after it, so it is added here. "0.5,0,0.1m"
                    // gives three pieces, and an empty piece, as in "1,,0", fails in parse_coord.
                    parts.push_back(cur);
                    ok = parts.size() == 3;
                    for (int a = 0; a < 3 && ok; a++) ok = parse_coord(parts[a], &p.step[a]);
                } else if (key == "swap") {
                    std::string t = v;
                    for (char& ch : t)
                        if (ch == ',') ch = ' ';
                    std::istringstream pairs(t);
                    std::string pair;
                    while (pairs >> pair) {
                        size_t c = pair.find(':');
                        if (c == std::string::npos) ok = false;
                        else p.swap[pair.substr(0, c)] = pair.substr(c + 1);
                    }
                } else {
                    err("unknown option '" + key + "'");
                    ok = false;
                }
            }
            if (!ok) err("bad value in '" + w[k] + "'");
        }
        // A part with a bad option is dropped whole, while the block stays open for the following
        // lines.
        if (ok) block->push_back(p);
    }
    if (block) err("block of " + block_name + " never ends");
    return true;
}

}  // namespace ct
