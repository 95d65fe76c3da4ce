/*
 * Turns the text drawing language into pixels in two stages. Parsing sorts directives into
 * atlases, sprites and defs and stores drawing lines as plain text, each prefixed with its source
 * line number. Rendering takes one sprite, replays its stored lines on a cairo surface one by one,
 * and converts the result to straight RGBA. Lines share one draw state, so paint, path and
 * transform set by one line carry over to the next. A use line runs a def's lines through the same
 * loop, which makes the line runner and the loop call each other.
 */
#include "tools/uiart/vecdraw.h"

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Splits on whitespace runs and knows no quoting, so a name in the source cannot contain a space.
static std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// Cuts the line at the first '#' that has no hex digit right after it, which includes one at the
// very end. In "color #FF0000 # red" the first '#' is skipped and the second, followed by a space,
// starts the comment.
static std::string strip_comment(const std::string& line) {
    size_t hash = line.find('#');
    // '#' followed by a hex digit is a colour, not a comment.
    while (hash != std::string::npos && hash + 1 < line.size() && isxdigit((unsigned char)line[hash + 1]))
        hash = line.find('#', hash + 1);
    return hash == std::string::npos ? line : line.substr(0, hash);
}

// Accepts a word only if strtod consumes all of it, so "12px", an empty word, "inf" and "nan" all
// fail. *out is left untouched on failure.
static bool parse_float(const std::string& s, float* out) {
    char* end = nullptr;
    double v = strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != 0 || !std::isfinite(v)) return false;
    *out = (float)v;
    return true;
}

// Checks structure only: drawing lines are stored unread, so an unknown op or a bad coordinate is
// reported when vec_render reaches it, and not at all for a def no sprite uses. On failure, out
// keeps whatever was parsed before the bad line.
bool vec_parse(const std::string& text, const std::string& file, vec_source_t* out, std::string* error) {
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;
    vec_atlas_t* atlas = nullptr;
    std::vector<std::string>* body = nullptr;  // where drawing lines go
    bool in_def = false;
    auto bad = [&](const std::string& why) {
        *error = file + ":" + std::to_string(line_no) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        line_no++;
        std::string line = strip_comment(raw);
        std::vector<std::string> w = split_words(line);
        // Blank and comment-only lines stop here, after line_no was counted. This also ensures
        // that each stored drawing line holds at least one word, which run_line relies on.
        if (w.empty()) continue;
        const std::string& op = w[0];
        if (op == "atlas") {
            if (in_def) return bad("atlas inside a def");
            if (w.size() < 5) return bad("atlas NAME PAGE_W PAGE_H rgba|rgb [panels]");
            vec_atlas_t a = {};
            a.name = w[1];
            a.page_width = (uint32_t)atoi(w[2].c_str());
            a.page_height = (uint32_t)atoi(w[3].c_str());
            // atoi gives 0 for text that is not a number, so such a size is rejected here as well.
            if (a.page_width < 4 || a.page_height < 4 || a.page_width > 8192 || a.page_height > 8192)
                return bad("page size out of range");
            if (w[4] != "rgba" && w[4] != "rgb") return bad("page format must be rgba or rgb");
            a.rgb = w[4] == "rgb";
            a.panels = w.size() > 5 && w[5] == "panels";
            out->atlases.push_back(a);
            // These are pointers into vectors, and push_back may move the elements. They are taken
            // again after each push, and body is cleared because it may point into the previous
            // atlas; a drawing line must wait for the next sprite or def.
            atlas = &out->atlases.back();
            body = nullptr;
        } else if (op == "sprite" || op == "white") {
            if (in_def) return bad("sprite inside a def");
            if (!atlas) return bad("sprite before any atlas");
            vec_sprite_t s = {};
            s.line = line_no;
            s.pixel_scale = 1.0f;
            if (op == "white") {
                if (w.size() != 2) return bad("white NAME");
                s.name = w[1];
                s.width = s.height = 3;
                s.is_white = 1;
            } else {
                if (w.size() < 4) return bad("sprite NAME W H [xS] [inset L R T B]");
                s.name = w[1];
                if (!parse_float(w[2], &s.width) || !parse_float(w[3], &s.height) || s.width <= 0 || s.height <= 0)
                    return bad("sprite size must be positive numbers");
                // The two optional parts are read in fixed order, with i on the next unread word.
                // For "sprite btn 40 20 x2 inset 4 4 4 4", word 4 is the scale, i becomes 5, and
                // the ten words match i + 5.
                size_t i = 4;
                if (i < w.size() && w[i][0] == 'x') {
                    if (!parse_float(w[i].substr(1), &s.pixel_scale) || s.pixel_scale <= 0)
                        return bad("bad pixel scale " + w[i]);
                    i++;
                }
                if (i < w.size()) {
                    if (w[i] != "inset" || w.size() != i + 5) return bad("expected inset L R T B");
                    for (int k = 0; k < 4; k++) s.insets[k] = (uint16_t)atoi(w[i + 1 + k].c_str());
                }
            }
            atlas->sprites.push_back(s);
            body = &atlas->sprites.back().body;
        } else if (op == "def") {
            if (w.size() != 2 || in_def) return bad("def NAME (defs do not nest)");
            // Defs live beside the atlases, so one may stand between two sprites without ending
            // the current atlas. After its "end", body is null and further drawing lines need a
            // new sprite or def.
            out->defs.push_back({w[1], {}});
            body = &out->defs.back().second;
            in_def = true;
        } else if (op == "end") {
            if (!in_def) return bad("end without def");
            in_def = false;
            body = nullptr;
        } else {
            if (!body) return bad("drawing line outside a sprite or def: " + op);
            // The number prefix lets run_line name the source line even when the line is replayed
            // from a def used elsewhere.
            body->push_back(std::to_string(line_no) + " " + line);
        }
    }
    // By now line_no is the last line of the text, so that is the position reported for an
    // unclosed def.
    if (in_def) return bad("def without end");
    return true;
}

// ---- rendering

struct draw_state_t {
    const vec_source_t* src;
    cairo_t* cr;
    // The image behind cr, kept here because blur edits its pixels directly.
    cairo_surface_t* surface;
    float unit;  // pixels per design unit
    // Number of use calls now being run, zero while in the sprite's own lines.
    int depth;
    // Set by the line that failed, without the sprite name, which vec_render puts in front.
    std::string error;
};

// Reads three or four hex pairs into the range 0 to 1, with alpha staying 255 when only three are
// given. "#FF8000" gives 1, 128/255 (about 0.502), 0 and alpha 1.
static bool parse_color(const std::string& s, double rgba[4]) {
    if (s.size() != 7 && s.size() != 9) return false;
    if (s[0] != '#') return false;
    unsigned v[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < (s.size() - 1) / 2; i++) {
        char part[3] = {s[1 + 2 * i], s[2 + 2 * i], 0};
        char* end = nullptr;
        v[i] = (unsigned)strtoul(part, &end, 16);
        if (*end) return false;
    }
    for (int i = 0; i < 4; i++) rgba[i] = v[i] / 255.0;
    return true;
}

static void heart_path(cairo_t* cr, double cx, double top, double w, double h) {
    // Two lobes meeting at a notch on top and a point at the bottom; spans exactly top..top+h.
    const double x0 = cx - w / 2, x1 = cx + w / 2, bottom = top + h;
    // With top 0 and h 100 the notch lies at y 24, the widest points at 30 and the tip at 100. The
    // curves run from the tip up the left side, over both lobes and down the right; the right half
    // mirrors the left, so a factor changed on one side needs the same change on the other.
    const double notch = top + h * 0.24;
    cairo_move_to(cr, cx, bottom);
    cairo_curve_to(cr, cx - w * 0.18, bottom - h * 0.2, x0, top + h * 0.62, x0, top + h * 0.30);
    cairo_curve_to(cr, x0, top + h * 0.08, cx - w * 0.36, top, cx - w * 0.25, top);
    cairo_curve_to(cr, cx - w * 0.10, top, cx, top + h * 0.10, cx, notch);
    cairo_curve_to(cr, cx, top + h * 0.10, cx + w * 0.10, top, cx + w * 0.25, top);
    cairo_curve_to(cr, cx + w * 0.36, top, x1, top + h * 0.08, x1, top + h * 0.30);
    cairo_curve_to(cr, x1, top + h * 0.62, cx + w * 0.18, bottom - h * 0.2, cx, bottom);
    cairo_close_path(cr);
}

// Blurs the whole image in place, rows first and then columns in each pass. The radius is in
// pixels, and below 1 nothing happens. Work grows with the radius, since each pixel sums its full
// window anew.
static void box_blur(cairo_surface_t* s, int radius) {
    if (radius < 1) return;
    // Pending cairo drawing must reach the pixel memory before it is edited directly; the
    // mark_dirty call at the end tells cairo that the pixels have changed.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    uint8_t* px = cairo_image_surface_get_data(s);
    std::vector<uint32_t> acc((size_t)std::max(w, h) * 4);
    std::vector<uint8_t> line((size_t)std::max(w, h) * 4);
    // Three passes of a box approximate a Gaussian; premultiplied pixels blur without fringes.
    for (int pass = 0; pass < 3; pass++) {
        for (int y = 0; y < h; y++) {
            uint8_t* row = px + (size_t)y * stride;
            // The row is overwritten as it is averaged, so the window must read from a copy, or
            // already blurred pixels would feed into their neighbours.
            memcpy(line.data(), row, (size_t)w * 4);
            for (int x = 0; x < w; x++) {
                uint32_t sum[4] = {0, 0, 0, 0};
                int n = 0;
                for (int k = -radius; k <= radius; k++) {
                    // Positions past the edge repeat the edge pixel. With radius 2 at x 0 the
                    // window reads 0, 0, 0, 1, 2, so n is always 2 * radius + 1 and borders do not
                    // fade out.
                    int xx = std::min(std::max(x + k, 0), w - 1);
                    for (int c = 0; c < 4; c++) sum[c] += line[(size_t)xx * 4 + c];
                    n++;
                }
                for (int c = 0; c < 4; c++) row[(size_t)x * 4 + c] = (uint8_t)(sum[c] / n);
            }
        }
        for (int x = 0; x < w; x++) {
            // Gathers the column into the same scratch buffer, which is sized for the longer side
            // so that it fits both directions.
            for (int y = 0; y < h; y++) memcpy(&line[(size_t)y * 4], px + (size_t)y * stride + (size_t)x * 4, 4);
            for (int y = 0; y < h; y++) {
                uint32_t sum[4] = {0, 0, 0, 0};
                int n = 0;
                for (int k = -radius; k <= radius; k++) {
                    int yy = std::min(std::max(y + k, 0), h - 1);
                    for (int c = 0; c < 4; c++) sum[c] += line[(size_t)yy * 4 + c];
                    n++;
                }
                for (int c = 0; c < 4; c++) px[(size_t)y * stride + (size_t)x * 4 + c] = (uint8_t)(sum[c] / n);
            }
        }
    }
    (void)acc;
    cairo_surface_mark_dirty(s);
}

// Declared early because run_line calls it for use, while it calls run_line for each line.
static bool run_lines(draw_state_t* st, const std::vector<std::string>& lines);

// Runs one stored line against the shared cairo context. Shape ops only add to the current path;
// nothing is painted until fill, fillkeep or stroke. Returns false with st->error set at the first
// problem.
static bool run_line(draw_state_t* st, const std::string& numbered) {
    cairo_t* cr = st->cr;
    std::vector<std::string> w = split_words(numbered);
    const std::string where = "line " + w[0] + ": ";
    // Drops the line number, so w[0] is the op and w[1] its first argument. The reference to the
    // op must be bound after this, because erase shifts the words.
    w.erase(w.begin());
    const std::string& op = w[0];
    std::vector<float> n;
    bool numbers_ok = true;
    auto nums = [&](size_t first) {
        n.clear();
        for (size_t i = first; i < w.size(); i++) {
            float v;
            if (!parse_float(w[i], &v)) {
                numbers_ok = false;
                return false;
            }
            n.push_back(v);
        }
        return true;
    };
    auto fail = [&](const std::string& why) {
        st->error = where + why;
        return false;
    };
    // Demands exactly this many numbers after the op, so surplus words are an error too. On
    // success they are in n.
    auto need = [&](size_t count) { return nums(1) && n.size() == count; };
    if (op == "color") {
        double c[4];
        if (w.size() != 2 || !parse_color(w[1], c)) return fail("color #RRGGBB[AA]");
        cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    } else if (op == "lin" || op == "rad") {
        double c0[4], c1[4];
        const size_t k = op == "lin" ? 5 : 4;
        if (w.size() != k + 2 || !parse_color(w[k], c0) || !parse_color(w[k + 1], c1)) return fail(op + " needs colours");
        std::vector<std::string> coords(w.begin() + 1, w.begin() + (long)k);
        std::vector<float> v;
        for (auto& s : coords) {
            float f;
            if (!parse_float(s, &f)) return fail("bad number " + s);
            v.push_back(f);
        }
        cairo_pattern_t* p = op == "lin" ? cairo_pattern_create_linear(v[0], v[1], v[2], v[3])
                                         : cairo_pattern_create_radial(v[0], v[1], 0, v[0], v[1], v[2]);
        cairo_pattern_add_color_stop_rgba(p, 0, c0[0], c0[1], c0[2], c0[3]);
        cairo_pattern_add_color_stop_rgba(p, 1, c1[0], c1[1], c1[2], c1[3]);
        cairo_set_source(cr, p);
        // The context holds its own reference to the pattern after cairo_set_source, so only the
        // local one is released here.
        cairo_pattern_destroy(p);
    } else if (op == "rect") {
        if (!need(4)) return fail("rect X Y W H");
        cairo_rectangle(cr, n[0], n[1], n[2], n[3]);
    } else if (op == "rrect") {
        if (!need(5)) return fail("rrect X Y W H R");
        // The radius is capped at half the shorter side so that opposite corners cannot overlap:
        // for W 10, H 4, R 5 it becomes 2. The four arcs run clockwise from the top right, and
        // cairo_arc itself adds the straight edges between them.
        double x = n[0], y = n[1], ww = n[2], hh = n[3], r = std::min<double>(n[4], std::min(ww, hh) / 2);
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + ww - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + ww - r, y + hh - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + hh - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
        cairo_close_path(cr);
    } else if (op == "circle") {
        if (!need(3)) return fail("circle CX CY R");
        // Without a new sub-path, cairo_arc would draw a line from the current point to the start
        // of the circle.
        cairo_new_sub_path(cr);
        cairo_arc(cr, n[0], n[1], n[2], 0, 2 * M_PI);
        cairo_close_path(cr);
    } else if (op == "ellipse") {
        if (!need(4) || n[2] <= 0 || n[3] <= 0) return fail("ellipse CX CY RX RY");
        // A unit circle is stretched into the ellipse. The path is not part of what cairo_save
        // keeps, so it survives the restore, while the stretch does not; a later stroke thus keeps
        // an even width. Zero radii are refused because they would make the matrix singular.
        cairo_save(cr);
        cairo_translate(cr, n[0], n[1]);
        cairo_scale(cr, n[2], n[3]);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_close_path(cr);
        cairo_restore(cr);
    } else if (op == "arc") {
        if (!need(5)) return fail("arc CX CY R A0 A1");
        cairo_new_sub_path(cr);
        // Angles are in degrees, from the positive x axis and clockwise on screen because y points
        // down. The arc is left open.
        cairo_arc(cr, n[0], n[1], n[2], n[3] * M_PI / 180, n[4] * M_PI / 180);
    } else if (op == "poly" || op == "line") {
        if (!nums(1) || n.size() < 4 || n.size() % 2) return fail(op + " needs pairs of numbers");
        cairo_move_to(cr, n[0], n[1]);
        for (size_t i = 2; i < n.size(); i += 2) cairo_line_to(cr, n[i], n[i + 1]);
        if (op == "poly") cairo_close_path(cr);
    } else if (op == "heart") {
        if (!need(4)) return fail("heart CX TOP W H");
        heart_path(cr, n[0], n[1], n[2], n[3]);
    } else if (op == "path") {
        size_t i = 1;
        char cmd = 0;
        auto num = [&](double* v) {
            float f;
            if (i >= w.size() || !parse_float(w[i], &f)) return false;
            *v = f;
            i++;
            return true;
        };
        while (i < w.size()) {
            // A command must be a word of its own, as only its first letter is used. Without a new
            // letter the previous command repeats, and M turns into L, so "M 0 0 5 0 5 5" is one
            // move and two lines. After Z the command is cleared, so numbers that follow directly
            // are an error.
            if (isalpha((unsigned char)w[i][0])) cmd = w[i++][0];
            double a, b, c, d, e, f;
            switch (cmd) {
                case 'M':
                    if (!num(&a) || !num(&b)) return fail("path M X Y");
                    cairo_move_to(cr, a, b);
                    cmd = 'L';
                    break;
                case 'L':
                    if (!num(&a) || !num(&b)) return fail("path L X Y");
                    cairo_line_to(cr, a, b);
                    break;
                case 'C':
                    if (!num(&a) || !num(&b) || !num(&c) || !num(&d) || !num(&e) || !num(&f))
                        return fail("path C X1 Y1 X2 Y2 X Y");
                    cairo_curve_to(cr, a, b, c, d, e, f);
                    break;
                case 'Q': {
                    double x0, y0;
                    if (!num(&a) || !num(&b) || !num(&c) || !num(&d)) return fail("path Q X1 Y1 X Y");
                    // cairo has only cubic curves, so each control point is placed two thirds of
                    // the way from an end point to the quadratic one. From (0, 0), "Q 3 3 6 0"
                    // gives the controls (2, 2) and (4, 2).
                    cairo_get_current_point(cr, &x0, &y0);
                    cairo_curve_to(cr, x0 + 2.0 / 3 * (a - x0), y0 + 2.0 / 3 * (b - y0), c + 2.0 / 3 * (a - c),
                                   d + 2.0 / 3 * (b - d), c, d);
                    break;
                }
                case 'Z':
                    cairo_close_path(cr);
                    cmd = 0;
                    break;
                default:
                    return fail("path: unknown command");
            }
        }
    } else if (op == "fill") {
        cairo_fill(cr);
    } else if (op == "fillkeep") {
        // Keeps the path, so a following stroke can outline the same shape; fill and stroke both
        // clear it.
        cairo_fill_preserve(cr);
    } else if (op == "stroke") {
        if (!need(1)) return fail("stroke W");
        cairo_set_line_width(cr, n[0]);
        cairo_stroke(cr);
    } else if (op == "evenodd" || op == "nonzero") {
        cairo_set_fill_rule(cr, op == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    } else if (op == "cap") {
        if (w.size() != 2) return fail("cap round|butt");
        cairo_set_line_cap(cr, w[1] == "round" ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    } else if (op == "join") {
        if (w.size() != 2) return fail("join round|miter");
        cairo_set_line_join(cr, w[1] == "round" ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    } else if (op == "push") {
        // Saves paint, transform, line settings and fill rule until pop, but not the current path.
        cairo_save(cr);
    } else if (op == "pop") {
        cairo_restore(cr);
    } else if (op == "translate") {
        if (!need(2)) return fail("translate X Y");
        cairo_translate(cr, n[0], n[1]);
    } else if (op == "rotate") {
        if (!need(1)) return fail("rotate DEG");
        cairo_rotate(cr, n[0] * M_PI / 180);
    } else if (op == "scale") {
        if (!nums(1) || n.empty() || n.size() > 2 || n[0] == 0) return fail("scale SX [SY]");
        cairo_scale(cr, n[0], n.size() == 2 ? n[1] : n[0]);
    } else if (op == "blur") {
        if (!need(1)) return fail("blur R");
        // The radius is scaled by the sprite's pixel scale only, not by translate, scale or use.
        // "blur 2" in an x2 sprite is 4 pixels. It affects all that has been painted so far, while
        // later drawing stays sharp.
        box_blur(st->surface, (int)lroundf(n[0] * st->unit));
    } else if (op == "use") {
        if (w.size() < 2 || !nums(2) || (n.size() != 0 && n.size() != 2 && n.size() != 3 && n.size() != 4))
            return fail("use NAME [X Y [S [DEG]]]");
        const std::vector<std::string>* def = nullptr;
        // Looked up at render time, so a def may stand after the sprite that uses it. The search
        // does not stop at a match, so the last def of that name wins.
        for (auto& d : st->src->defs)
            if (d.first == w[1]) def = &d.second;
        if (!def) return fail("unknown def " + w[1]);
        // Ends a def that uses itself, directly or through others, before the recursion can
        // exhaust the stack.
        if (st->depth > 16) return fail("defs nest too deep");
        // The def starts with the caller's paint and settings, and its own changes are undone
        // afterwards. Its points are rotated first, then scaled, then moved, because cairo applies
        // the last transform added first.
        cairo_save(cr);
        if (n.size() >= 2) cairo_translate(cr, n[0], n[1]);
        if (n.size() >= 3) cairo_scale(cr, n[2], n[2]);
        if (n.size() >= 4) cairo_rotate(cr, n[3] * M_PI / 180);
        st->depth++;
        bool ok = run_lines(st, *def);
        st->depth--;
        cairo_restore(cr);
        // The failing inner line has already set the error with its own number, so it is not
        // wrapped in a message for this line.
        if (!ok) return false;
    } else {
        return fail("unknown drawing op " + op);
    }
    if (!numbers_ok) return fail("bad number");
    // cairo errors stick to the context and turn later calls into no-ops. Checking after each line
    // ties the error to the line that caused it, such as "scale 1 0" with its singular matrix.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(cairo_status(cr)));
    return true;
}

static bool run_lines(draw_state_t* st, const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
        if (!run_line(st, l)) return false;
    return true;
}

bool vec_render(const vec_source_t& src, const vec_sprite_t& sprite, uint32_t* width, uint32_t* height,
                std::vector<uint8_t>* rgba, std::string* error) {
    // Design size times scale, rounded to the nearest pixel: 12.3 units at x2 is 24.6 and becomes
    // 25. The outputs are written only once both sides are in range.
    const uint32_t w = (uint32_t)lroundf(sprite.width * sprite.pixel_scale);
    const uint32_t h = (uint32_t)lroundf(sprite.height * sprite.pixel_scale);
    if (w < 1 || h < 1 || w > 8192 || h > 8192) {
        *error = sprite.name + ": pixel size out of range";
        return false;
    }
    *width = w;
    *height = h;
    rgba->assign((size_t)w * h * 4, 0);
    // A white region skips cairo altogether, so its body is not run.
    if (sprite.is_white) {
        std::fill(rgba->begin(), rgba->end(), 255);
        return true;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)w, (int)h);
    cairo_t* cr = cairo_create(surface);
    // From here on coordinates are in design units. The white paint and the round joins and caps
    // set below are the defaults each sprite starts with, in place of cairo's own.
    cairo_scale(cr, sprite.pixel_scale, sprite.pixel_scale);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    draw_state_t st = {&src, cr, surface, sprite.pixel_scale, 0, {}};
    bool ok = run_lines(&st, sprite.body);
    if (!ok) *error = sprite.name + ": " + st.error;
    // Needed before reading the pixels directly. Rows are stepped by cairo's stride, which may be
    // wider than w * 4, while the output is packed tightly.
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* px = cairo_image_surface_get_data(surface);
    // After a failed line the conversion is skipped and rgba stays all zero, but control still
    // reaches the cleanup of context and surface.
    for (uint32_t y = 0; y < h && ok; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint32_t p;
            memcpy(&p, px + (size_t)y * stride + x * 4, 4);
            // cairo keeps premultiplied native-endian ARGB; pages hold straight RGBA.
            const uint32_t a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            uint8_t* o = &(*rgba)[((size_t)y * w + x) * 4];
            if (a == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
            } else {
                // Undoes the alpha multiplication, where a / 2 rounds to nearest. A stored red of
                // 100 at alpha 128 gives (25500 + 64) / 128 = 199. The cap keeps rounding from
                // exceeding a byte, and alpha 0 is handled apart to avoid dividing by zero.
                o[0] = (uint8_t)std::min<uint32_t>(255, (r * 255 + a / 2) / a);
                o[1] = (uint8_t)std::min<uint32_t>(255, (g * 255 + a / 2) / a);
                o[2] = (uint8_t)std::min<uint32_t>(255, (b * 255 + a / 2) / a);
                o[3] = (uint8_t)a;
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}
