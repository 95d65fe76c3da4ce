// uiart: draws the UI atlases and film panels from their vector sources and writes them, the
// credits text and the font line as pack-manifest fragments.
//   uiart OUT_DIR CREDITS.txt FONT_FILE SOURCE.vec...
// Writes OUT_DIR/uiart_game.manifest and OUT_DIR/uiart_ui_screens.manifest with the atlas, page,
// credits and font assets (FONT_FILE is named relative to OUT_DIR), plus a PNG of every page for
// review. Refuses a source that misses or repeats a region the game draws.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/hash.h"
#include "tools/pack/asset_writer.h"
#include "tools/pack/atlas_writer.h"
#include "tools/uiart/credits_check.h"
#include "tools/uiart/vecdraw.h"

// One row per atlas that must exist. main looks for every row in the sources and refuses atlases
// without a row; build_atlas compares the drawn regions with names.
struct atlas_rule_t {
    const char* atlas;
    const char* pack;
    const char* names;  // every region, space separated, in sprite-id order
};

static const atlas_rule_t k_atlas_rules[] = {
    {"vess_ui", "game",
     "_white panel slot_fill slot_ring dot dot_ring heart_body heart_fill heart_ring heart_dash heart_icon lock "
     "unlock hand strong_arm fist door_open xmark exclaim snowflake check play question sound settings_gear mouse "
     "eye arrows_move loop guard_cap handcuffs crate gate shake alert star chevrons arrow lipstick lipstick_spent "
     "handbag duffel coins banknotes health_cross card card_gold vignette"},
    {"vess_ui_screens", "ui_screens",
     "outfit_office outfit_gala outfit_assistant outfit_lobby outfit_peony diamond diamond_ring heels corset "
     "bag_item lips tape lin_pose portrait_guard portrait_dev portrait_director portrait_guard_locked "
     "portrait_dev_locked portrait_director_locked tower closet_blur chair fist_lp wallet"},
    {"vess_intro", "game", "handoff targets route meeting reaction"},
};

// Regions drawn as nine-slices; every other region must have no insets.
static const char* const k_nine_slices[] = {"panel", "slot_fill", "slot_ring"};

// Success needs both a full write and a clean close, since buffered bytes may fail only when
// flushed. fclose is evaluated first, so the file is closed even after a short write.
static bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

static bool read_text(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

// Pixels are rows of four bytes per texel, top row first. build_atlas leaves rgba empty until all
// page sizes are known.
struct page_t {
    uint32_t width, height;
    std::vector<uint8_t> rgba;
};

// Transparent texels take the colour of their opaque neighbours, so filtering at sprite edges
// blends towards the sprite's own colour rather than black.
static void bleed_edges(page_t* p) {
    const uint32_t w = p->width, h = p->height;
    std::vector<uint8_t> done(w * h);
    // Any non-zero alpha counts as having a colour, so soft sprite edges act as sources and keep
    // their own colour.
    for (uint32_t i = 0; i < w * h; i++) done[i] = p->rgba[i * 4 + 3] != 0;
    // Each pass grows the colour by one texel, so it reaches three texels out from a sprite.
    for (int pass = 0; pass < 3; pass++) {
        // Texels filled in this pass are marked done only after the scan. Marking them at once
        // would let a colour run along the scan direction and spread much further than one texel.
        std::vector<uint32_t> fill;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                if (done[y * w + x]) continue;
                uint32_t sum[3] = {0, 0, 0}, n = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        int xx = (int)x + dx, yy = (int)y + dy;
                        // The texel itself is never counted, because it is not done yet.
                        if (xx < 0 || yy < 0 || xx >= (int)w || yy >= (int)h || !done[(uint32_t)yy * w + (uint32_t)xx])
                            continue;
                        const uint8_t* q = &p->rgba[((uint32_t)yy * w + (uint32_t)xx) * 4];
                        for (int c = 0; c < 3; c++) sum[c] += q[c];
                        n++;
                    }
                if (!n) continue;
                uint8_t* o = &p->rgba[(y * w + x) * 4];
                // Plain average of the finished neighbours: red values 200 and 100 give 150. Alpha
                // stays 0, so the texel remains invisible.
                for (int c = 0; c < 3; c++) o[c] = (uint8_t)(sum[c] / n);
                fill.push_back(y * w + x);
            }
        for (uint32_t i : fill) done[i] = 1;
    }
}

// The sprite's own rectangle in page pixels, without the padding around it.
struct placed_t {
    uint32_t page, x, y, w, h;
};

// Returns the exit code so that main can report and leave in one statement; wrong usage exits with
// 2 instead.
static int fail(const std::string& why) {
    fprintf(stderr, "uiart: %s\n", why.c_str());
    return 1;
}

// Runs in stages: check names, draw, place, copy, compute regions, then write pages and the atlas.
// sw, sh, pixels and place all share the index of a.sprites, so none of them may be reordered
// alone. Manifest lines are added only after their file is written, and a false return makes main
// stop before writing any manifest.
static bool build_atlas(const vec_source_t& src, const vec_atlas_t& a, const std::string& out_dir,
                        std::string* manifest, std::string* error) {
    const atlas_rule_t* rule = nullptr;
    for (const atlas_rule_t& r : k_atlas_rules)
        if (a.name == r.atlas) rule = &r;
    if (!rule) {
        *error = "atlas " + a.name + " is not one the game reads";
        return false;
    }
    // Names: every expected one present once, nothing else.
    std::vector<std::string> expected;
    {
        std::istringstream in(rule->names);
        std::string n;
        while (in >> n) expected.push_back(n);
    }
    // The three checks together demand exactly the expected set: this set catches repeats, the
    // inner loop catches strangers, and the loop after it catches gaps.
    std::set<std::string> seen;
    for (const vec_sprite_t& s : a.sprites) {
        if (!seen.insert(s.name).second) {
            *error = a.name + "/" + s.name + ": region drawn twice";
            return false;
        }
        bool known = false;
        for (auto& e : expected) known |= e == s.name;
        if (!known) {
            *error = a.name + "/" + s.name + ": not a region of this atlas";
            return false;
        }
    }
    for (auto& e : expected)
        if (!seen.count(e)) {
            *error = a.name + "/" + e + ": region missing";
            return false;
        }

    // Draw every sprite.
    std::vector<std::vector<uint8_t>> pixels(a.sprites.size());
    std::vector<uint32_t> sw(a.sprites.size()), sh(a.sprites.size());
    for (size_t i = 0; i < a.sprites.size(); i++) {
        const vec_sprite_t& s = a.sprites[i];
        if (!vec_render(src, s, &sw[i], &sh[i], &pixels[i], error)) {
            *error = a.name + "/" + *error;
            return false;
        }
        bool nine = false;
        for (const char* n : k_nine_slices) nine |= s.name == n;
        const uint16_t* in = s.insets;
        // The first two insets share the width and the last two the height. A sprite 20 wide with
        // insets 10 and 10 is refused because no middle column is left. Single zero insets are
        // fine, but not all four.
        if (nine && (in[0] + in[1] >= sw[i] || in[2] + in[3] >= sh[i] || (in[0] | in[1] | in[2] | in[3]) == 0)) {
            *error = a.name + "/" + s.name + ": nine-slice insets must be set and leave a middle";
            return false;
        }
        if (!nine && (in[0] | in[1] | in[2] | in[3])) {
            *error = a.name + "/" + s.name + ": only nine-slice regions may have insets";
            return false;
        }
    }

    // Pack: panels get a page each; other atlases fill pages of the given size in order.
    const uint32_t pad = 2;
    // Padding goes on every side, so packed neighbours are at least 4 texels apart and filtering
    // at an edge does not reach the next sprite.
    std::vector<placed_t> place(a.sprites.size());
    std::vector<page_t> pages;
    // A panel fills its page with no padding, and its page index equals its sprite index. The page
    // naming further down depends on that.
    if (a.panels) {
        for (size_t i = 0; i < a.sprites.size(); i++) {
            place[i] = {(uint32_t)pages.size(), 0, 0, sw[i], sh[i]};
            pages.push_back({sw[i], sh[i], {}});
        }
    } else {
        std::vector<size_t> left;
        for (size_t i = 0; i < a.sprites.size(); i++) left.push_back(i);
        // Each round opens one page, packs what fits and carries the rest over. The size check
        // inside ensures that every sprite fits an empty page, so each round places something and
        // the loop ends.
        while (!left.empty()) {
            if (pages.size() == 8) {
                *error = a.name + ": more than 8 pages";
                return false;
            }
            // One node per pixel of page width lets stb_rect_pack place at full precision. The
            // context points into this array, so it must live until packing is done.
            std::vector<stbrp_node> nodes(a.page_width);
            stbrp_context ctx;
            stbrp_init_target(&ctx, (int)a.page_width, (int)a.page_height, nodes.data(), (int)nodes.size());
            std::vector<stbrp_rect> rects(left.size());
            for (size_t k = 0; k < left.size(); k++) {
                rects[k] = {};
                // The id carries the sprite index, which differs from k once earlier pages have
                // taken some sprites.
                rects[k].id = (int)left[k];
                rects[k].w = (stbrp_coord)(sw[left[k]] + pad * 2);
                rects[k].h = (stbrp_coord)(sh[left[k]] + pad * 2);
                // The padding counts: on a page 1024 wide the widest sprite is 1020.
                if (rects[k].w > (int)a.page_width || rects[k].h > (int)a.page_height) {
                    *error = a.name + "/" + a.sprites[left[k]].name + ": larger than a page";
                    return false;
                }
            }
            stbrp_pack_rects(&ctx, rects.data(), (int)rects.size());
            std::vector<size_t> next;
            // The packer's position is the corner of the padded box, so the padding is added to
            // get the sprite's corner: a box at 0 puts the sprite at 2.
            for (auto& r : rects) {
                if (r.was_packed)
                    place[(size_t)r.id] = {(uint32_t)pages.size(), (uint32_t)r.x + pad, (uint32_t)r.y + pad,
                                           sw[(size_t)r.id], sh[(size_t)r.id]};
                else
                    next.push_back((size_t)r.id);
            }
            // Keeps the leftovers in source order for the next page, whatever order the rectangles
            // came back in.
            std::sort(next.begin(), next.end());
            pages.push_back({a.page_width, a.page_height, {}});
            left = next;
        }
    }
    // Zero means fully transparent, which is how bleed_edges later tells empty texels from drawn
    // ones.
    for (page_t& p : pages) p.rgba.assign((size_t)p.width * p.height * 4, 0);

    // Blit, and check placement: inside the page and overlapping nothing.
    for (size_t i = 0; i < a.sprites.size(); i++) {
        const placed_t& pl = place[i];
        page_t& p = pages[pl.page];
        if (pl.x + pl.w > p.width || pl.y + pl.h > p.height) {
            *error = a.name + "/" + a.sprites[i].name + ": region outside its page";
            return false;
        }
        // Each pair is compared once. The comparisons are strict, so sprites that only touch pass:
        // one covering 0 to 10 and one starting at 10 do not overlap.
        for (size_t j = 0; j < i; j++) {
            const placed_t& o = place[j];
            if (o.page == pl.page && pl.x < o.x + o.w && o.x < pl.x + pl.w && pl.y < o.y + o.h && o.y < pl.y + pl.h) {
                *error = a.name + "/" + a.sprites[i].name + ": overlaps " + a.sprites[j].name;
                return false;
            }
        }
        // Copied row by row because the sprite's rows are packed tightly while the page's rows are
        // p.width apart.
        for (uint32_t y = 0; y < pl.h; y++)
            memcpy(&p.rgba[((size_t)(pl.y + y) * p.width + pl.x) * 4], &pixels[i][(size_t)y * pl.w * 4], pl.w * 4);
    }

    // Regions.
    ov_atlas_src_t at;
    at.scale = 1.0f;
    for (size_t i = 0; i < a.sprites.size(); i++) {
        const vec_sprite_t& s = a.sprites[i];
        const placed_t& pl = place[i];
        const page_t& p = pages[pl.page];
        // Texture coordinates are stored as 16-bit fractions of the page: x = 512 on a page 1024
        // wide gives 32768, and the right edge gives 65535. The division by the page's own size
        // matters because panel pages differ in size.
        auto u = [&](double x) { return (uint16_t)lround(x / p.width * 65535.0); };
        auto v = [&](double y) { return (uint16_t)lround(y / p.height * 65535.0); };
        ov_atlas_src_region_t r;
        // Both corners get the same coordinate, so a quad of any size reads one spot inside the
        // white block and filtering cannot pull in its edge.
        if (s.is_white) {
            // One pixel wide, sampled at the centre of the 3 x 3 white block.
            const double cx = pl.x + 1.5, cy = pl.y + 1.5;
            r = ov_atlas_src_quad(s.name, (uint8_t)pl.page, 1, 1, u(cx), v(cy), u(cx), v(cy));
        } else {
            r = ov_atlas_src_quad(s.name, (uint8_t)pl.page, (uint16_t)pl.w, (uint16_t)pl.h, u(pl.x), v(pl.y),
                                  u(pl.x + pl.w), v(pl.y + pl.h));
        }
        memcpy(r.insets, s.insets, sizeof(r.insets));
        at.regions.push_back(r);
    }

    // Pages.
    for (size_t pi = 0; pi < pages.size(); pi++) {
        page_t& p = pages[pi];
        // Must come before the pixels are copied into chain. In an rgb atlas the alpha is then
        // dropped, so the colours given to transparent texels become visible.
        bleed_edges(&p);
        const std::string page_name =
            a.panels ? a.name + "/" + a.sprites[pi].name : a.name + "/page" + std::to_string(pi);
        // The atlas refers to its pages by the hash of this name, and the same string goes into
        // the manifest's texture line. Changing only one of them would break the link. The order
        // of pushes must also match the page numbers stored in the regions.
        at.pages.push_back(ov_hash64(page_name.c_str()));
        ov_ttex_desc_t d = {};
        d.width = p.width;
        d.height = p.height;
        d.mip_count = 1;
        d.gen_mips = 1;
        d.min_filter = 5;  // trilinear: sprites are drawn smaller than authored
        d.mag_filter = 1;
        d.wrap_s = d.wrap_t = 0;
        std::vector<uint8_t> chain;
        // The format value and the byte layout have to agree: three bytes per texel here, four in
        // the other branch.
        if (a.rgb) {
            d.format = 2;
            chain.resize((size_t)p.width * p.height * 3);
            for (size_t k = 0; k < (size_t)p.width * p.height; k++) memcpy(&chain[k * 3], &p.rgba[k * 4], 3);
        } else {
            d.format = 1;
            chain = p.rgba;
        }
        std::vector<uint8_t> bytes;
        if (!ov_ttex_build(d, chain.data(), chain.size(), &bytes, error)) {
            *error = page_name + ": " + *error;
            return false;
        }
        std::string file = a.name + "_p" + std::to_string(pi) + ".ttex";
        if (!write_file(out_dir + "/" + file, bytes.data(), bytes.size())) {
            *error = "cannot write " + file;
            return false;
        }
        *manifest += "texture " + page_name + " " + file + "\n";
        // The PNG is for people only and gets no manifest line.
        std::string png = out_dir + "/" + a.name + "_p" + std::to_string(pi) + ".png";
        stbi_write_png(png.c_str(), (int)p.width, (int)p.height, 4, p.rgba.data(), (int)p.width * 4);
    }
    std::vector<uint8_t> bytes;
    // Written after the pages because the list of page hashes is filled in that loop.
    if (!ov_atlas_write(&at, &bytes, error)) {
        *error = a.name + ": " + *error;
        return false;
    }
    std::string file = a.name + ".atls";
    if (!write_file(out_dir + "/" + file, bytes.data(), bytes.size())) {
        *error = "cannot write " + file;
        return false;
    }
    *manifest += "atlas " + a.name + " " + file + "\n";
    return true;
}

int main(int argc, char** argv) {
    // The program name, three fixed arguments and at least one source make five.
    if (argc < 5) {
        fprintf(stderr, "usage: uiart OUT_DIR CREDITS.txt FONT_FILE SOURCE.vec...\n");
        return 2;
    }
    const std::string out_dir = argv[1];
    vec_source_t src;
    std::string error;
    // All sources are parsed into one vec_source_t before anything is built, so the atlases may be
    // spread over several files.
    for (int i = 4; i < argc; i++) {
        std::string text;
        if (!read_text(argv[i], &text)) return fail(std::string("cannot read ") + argv[i]);
        if (!vec_parse(text, argv[i], &src, &error)) return fail(error);
    }
    std::string game = "# UI art, film panels, font and credits (written by uiart)\n";
    std::string screens = "# UI screen art (written by uiart)\n";
    // Goes through the rules rather than the sources, so a missing atlas is noticed and the
    // manifest order does not depend on the order of the source files.
    for (const atlas_rule_t& rule : k_atlas_rules) {
        const vec_atlas_t* a = nullptr;
        for (const vec_atlas_t& x : src.atlases)
            if (x.name == rule.atlas) a = &x;
        if (!a) return fail(std::string("atlas ") + rule.atlas + " missing from the sources");
        // Any pack name other than game goes to the screens manifest, so a third pack would need a
        // change here.
        std::string* m = strcmp(rule.pack, "game") == 0 ? &game : &screens;
        if (!build_atlas(src, *a, out_dir, m, &error)) return fail(error);
    }
    // The opposite check: an atlas in the sources without a rule would otherwise be skipped
    // without a word.
    for (const vec_atlas_t& x : src.atlases) {
        bool known = false;
        for (const atlas_rule_t& rule : k_atlas_rules) known |= x.name == rule.atlas;
        if (!known) return fail("atlas " + x.name + " is not one the game reads");
    }

    std::string credits;
    if (!read_text(argv[2], &credits)) return fail(std::string("cannot read ") + argv[2]);
    if (!credits_check(credits, &error)) return fail(std::string(argv[2]) + ": " + error);
    // Has to follow credits_check, which refuses text containing a NUL. The added byte is part of
    // credits.size(), so it is written too.
    credits.push_back('\0');  // the reader wants the text NUL-terminated inside the blob
    if (!write_file(out_dir + "/credits.bin", credits.data(), credits.size())) return fail("cannot write credits.bin");
    game += "blob vess_ui/credits credits.bin\n";
    // The font path is copied as given; the font file itself is not opened here.
    game += std::string("font vess_ui/font ") + argv[3] + "\n";

    // The manifests come last, so a run that fails earlier does not write new ones that name
    // missing files.
    if (!write_file(out_dir + "/uiart_game.manifest", game.data(), game.size()) ||
        !write_file(out_dir + "/uiart_ui_screens.manifest", screens.data(), screens.size()))
        return fail("cannot write the manifests");
    return 0;
}
