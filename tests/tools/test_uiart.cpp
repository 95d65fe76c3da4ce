// The UI art tool: its source language, the credits rules, and the shipped atlases read back
// region by region into a review sheet (artifacts/uiart_sheet.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <sys/stat.h>

#include "engine/core/hash.h"
#include "tools/uiart/credits_check.h"
#include "tools/uiart/vecdraw.h"

namespace {

std::string env_dir(const char* name) {
    const char* d = getenv(name);
    return d ? d : ".";
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    std::vector<uint8_t> b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

// Copies the value out with memcpy because the fields need not be aligned in the buffer. Bytes are
// taken in the host's order and the range is not checked, so callers test the buffer's size first.
template <typename T>
T rd(const std::vector<uint8_t>& b, size_t at) {
    T v;
    memcpy(&v, b.data() + at, sizeof v);
    return v;
}

TEST(UiArtCredits, RulesOfTheCreditsText) {
    // A row passes when the checker's verdict equals ok. The last row ends in a lone UTF-8 lead
    // byte followed by a space, which is not a valid sequence.
    struct row {
        const char* text;
        bool ok;
    } rows[] = {
        {"H\t@credits.creators\t\nC\tName\tRole/Other\nL\tLabel\tValue\nT\tPlain\n", true},
        {"", true},
        {"X\tunknown kind\n", false},
        {"H\t@credits.nobody\n", false},
        {"T\ta\tb\tc\n", false},
        {"T\tbad \xC3 utf8\n", false},
    };
    for (const row& r : rows) {
        std::string err;
        EXPECT_EQ(credits_check(r.text, &err), r.ok) << r.text << " " << err;
    }
    // Finds the limit on entries from both sides: 48 lines pass and the same text with a 49th is
    // refused.
    std::string many;
    for (int i = 0; i < 48; i++) many += "H\tHeading\n";
    std::string err;
    EXPECT_TRUE(credits_check(many, &err)) << err;
    EXPECT_FALSE(credits_check(many + "T\tone more\n", &err));
    EXPECT_FALSE(credits_check(std::string("T\t") + std::string(600, 'a') + "\n", &err));
    // The explicit length keeps the bytes after the embedded null; building the string from the
    // bare literal would stop there and hide the case.
    EXPECT_FALSE(credits_check(std::string("T\tnul\0inside\n", 14), &err));
    EXPECT_TRUE(credits_check(read_text(env_dir("OV_SOURCE_DIR") + "/content/uiart/credits.txt"), &err)) << err;
}

TEST(UiArtSource, RefusesMalformedDirectives) {
    const char* bad[] = {
        "sprite a 4 4\n",                                 // before any atlas
        "atlas a 1 1 rgba\n",                             // page too small
        "atlas a 64 64 bgr\n",                            // format
        "atlas a 64 64 rgba\nsprite s 0 4\n",             // size
        "atlas a 64 64 rgba\nsprite s 4 4 inset 1 2\n",   // insets
        "color #FFFFFF\n",                                // drawing outside a sprite
        "def d\nrect 0 0 1 1\n",                          // def without end
        "end\n",
    };
    for (const char* text : bad) {
        vec_source_t src;
        std::string err;
        EXPECT_FALSE(vec_parse(text, "t", &src, &err)) << text;
        // The source name given to the parser, "t", has to lead the position in the message.
        EXPECT_NE(err.find("t:"), std::string::npos) << err;
    }
    // Drawing errors surface at render time, naming the sprite.
    const char* draw_bad[] = {"rect 0 0 1\n", "frobnicate\n", "use nothing\n", "color red\n", "path M 0 0 X 1\n"};
    for (const char* line : draw_bad) {
        vec_source_t src;
        std::string err, text = std::string("atlas a 64 64 rgba\nsprite s 4 4\n") + line;
        // Parsing has to succeed here: a sprite's drawing lines are only interpreted when it is
        // rendered.
        ASSERT_TRUE(vec_parse(text, "t", &src, &err)) << err;
        uint32_t w, h;
        std::vector<uint8_t> px;
        EXPECT_FALSE(vec_render(src, src.atlases[0].sprites[0], &w, &h, &px, &err)) << line;
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(err.rfind("s: line 3", 0), 0u) << err;
    }
}

TEST(UiArtSource, StraightAlphaAndTheHeartSpan) {
    vec_source_t src;
    std::string err;
    ASSERT_TRUE(vec_parse(read_text(env_dir("OV_SOURCE_DIR") + "/content/uiart/vess_ui.vec"), "vess_ui.vec", &src, &err))
        << err;
    // Points into src, which must outlive it and keep its sprite list unchanged until the render.
    const vec_sprite_t* heart = nullptr;
    for (auto& s : src.atlases[0].sprites)
        if (s.name == "heart_body") heart = &s;
    ASSERT_NE(heart, nullptr);
    uint32_t w, h;
    std::vector<uint8_t> px;
    ASSERT_TRUE(vec_render(src, *heart, &w, &h, &px, &err)) << err;
    // The meter clips its fill between 0.192 and 0.808 of the height: the heart must span exactly that.
    int first = -1, last = -1;
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            // A row counts as covered once one of its pixels is at least half opaque, so faint
            // antialiased edges do not widen the span.
            if (px[(y * w + x) * 4 + 3] >= 128) {
                if (first < 0) first = (int)y;
                last = (int)y;
            }
        }
    }
    EXPECT_NEAR(first, 0.192 * h, 1.5);
    // last is the index of a row, so its lower edge is one further down. For a height of 100 the
    // edge must lie within 1.5 of 80.8, which allows last to be 79 to 81.
    EXPECT_NEAR(last + 1, 0.808 * h, 1.5);
    // Straight alpha: a half-covered edge pixel of a white sprite is still white.
    for (size_t i = 0; i < px.size(); i += 4) {
        // Premultiplied colour would leave about 128 in a half-covered white pixel, far below the
        // 250 asked here. Nearly transparent pixels are left out.
        if (px[i + 3] > 8) {
            ASSERT_GE(px[i], 250) << "premultiplied edge at pixel " << i / 4;
        }
    }
}

// One decoded texture page: rows follow each other without padding, with channels bytes per pixel.
struct page_img_t {
    uint32_t w, h, channels;
    std::vector<uint8_t> px;
};

// Every shipped atlas: its regions sample pixels of a real page inside the page, nine-slice
// insets only where the UI draws nine-slices, "_white" samples white; and a sheet of every
// region at 1x and 2x for review.
TEST(UiArtShipped, AtlasesReadBackIntoASheet) {
    const std::string dir = env_dir("OV_BINARY_DIR") + "/content/uiart";
    std::map<uint64_t, page_img_t> pages;
    std::map<uint64_t, std::string> atlases;
    // Both manifests are read as one stream. One that cannot be opened adds no text, and its
    // atlases are then missed by the count below.
    std::istringstream manifests(read_text(dir + "/uiart_game.manifest") + read_text(dir + "/uiart_ui_screens.manifest"));
    std::string line;
    while (std::getline(manifests, line)) {
        std::istringstream w(line);
        std::string type, name, file;
        if (!(w >> type >> name >> file) || type[0] == '#') continue;
        if (type == "texture") {
            std::vector<uint8_t> b = read_bytes(dir + "/" + file);
            // The pixels start after a 28-byte header, so a shorter file must not reach the reads
            // below.
            ASSERT_GT(b.size(), 28u) << file;
            page_img_t p;
            const uint16_t format = rd<uint16_t>(b, 6);
            p.w = rd<uint32_t>(b, 8);
            p.h = rd<uint32_t>(b, 12);
            p.channels = format == 1 ? 4 : 3;
            // The size must match exactly, which leaves no room for mip levels or row padding. A
            // 64 x 64 page with four channels takes 28 + 16384 = 16412 bytes.
            ASSERT_EQ(b.size(), 28u + (size_t)p.w * p.h * p.channels) << file;
            p.px.assign(b.begin() + 28, b.end());
            // Stored by name hash because the atlas files refer to their pages by that hash.
            pages[ov_hash64(name.c_str())] = p;
        } else if (type == "atlas") {
            atlases[ov_hash64(name.c_str())] = file;
        }
    }
    ASSERT_EQ(atlases.size(), 3u);

    const uint32_t SW = 2048;
    std::vector<uint8_t> sheet;
    uint32_t pen_x = 0, pen_y = 0, row_h = 0;
    // Packs the sheet in shelves: pictures go left to right with a 4 pixel gap, and one that would
    // pass the right edge opens a new shelf below the tallest of the current one. At pen_x 2000 a
    // picture 64 wide would end at 2064, so it wraps.
    auto place = [&](uint32_t w, uint32_t h, uint32_t* x, uint32_t* y) {
        if (pen_x + w > SW) {
            pen_x = 0;
            pen_y += row_h + 4;
            row_h = 0;
        }
        *x = pen_x;
        *y = pen_y;
        pen_x += w + 4;
        row_h = std::max(row_h, h);
        // The sheet grows by whole rows of fixed width, so pixels already drawn keep their place.
        // Growing may move the buffer, so pointers into it are taken only after this call.
        if (sheet.size() < (size_t)SW * (pen_y + row_h) * 4) sheet.resize((size_t)SW * (pen_y + row_h) * 4, 60);
    };
    int regions_seen = 0;
    for (auto& [hash, file] : atlases) {
        std::vector<uint8_t> b = read_bytes(dir + "/" + file);
        ASSERT_GE(b.size(), 32u);
        ASSERT_EQ(memcmp(b.data(), "ATLS", 4), 0);
        const uint32_t R = rd<uint16_t>(b, 6), P = rd<uint16_t>(b, 8), voff = rd<uint32_t>(b, 12), V = rd<uint32_t>(b, 16);
        // The vertices follow a 32-byte header, 8 bytes for each page and 48 for each region. One
        // page and five regions put them at 32 + 8 + 240 = 280.
        ASSERT_EQ(voff, 32 + 8 * P + 48 * R);
        const bool intro = hash == ov_hash64("vess_intro");
        for (uint32_t r = 0; r < R; r++) {
            const size_t at = 32 + 8 * P + 48 * r;
            const uint64_t name = rd<uint64_t>(b, at);
            const uint16_t pw = rd<uint16_t>(b, at + 8), ph = rd<uint16_t>(b, at + 10);
            const uint32_t fv = rd<uint32_t>(b, at + 24);
            const uint8_t vc = b[at + 32], page = b[at + 33];
            uint16_t insets[4];
            memcpy(insets, b.data() + at + 38, 8);
            // These two checks guard the page lookup and the vertex reads that follow.
            ASSERT_LT(page, P);
            ASSERT_LE(fv + vc, V);
            const bool nine = name == ov_hash64("panel") || name == ov_hash64("slot_fill") || name == ov_hash64("slot_ring");
            // Works both ways: a nine-slice without insets fails, and so does another region that
            // has some.
            EXPECT_EQ(nine, (insets[0] | insets[1] | insets[2] | insets[3]) != 0);
            // Throws, and so fails the test, when the atlas names a page that no manifest line
            // supplied.
            const page_img_t& pg = pages.at(rd<uint64_t>(b, 32 + 8 * page));
            // The quad's texture corners: smallest and largest u and v.
            uint32_t u0 = 65535, v0 = 65535, u1 = 0, v1 = 0;
            for (uint32_t k = 0; k < vc; k++) {
                // Texture coordinates form their own array behind the V vertices of 8 bytes, two
                // 16-bit values for each vertex.
                const size_t uv = voff + 8 * V + 4 * (fv + k);
                u0 = std::min<uint32_t>(u0, rd<uint16_t>(b, uv));
                u1 = std::max<uint32_t>(u1, rd<uint16_t>(b, uv));
                v0 = std::min<uint32_t>(v0, rd<uint16_t>(b, uv + 2));
                v1 = std::max<uint32_t>(v1, rd<uint16_t>(b, uv + 2));
            }
            // 65535 stands for the full page width or height. On a page 1024 wide, pixel 100 is
            // stored as 6400, which comes back as 100.0015 and rounds to 100.
            const uint32_t x0 = (uint32_t)lround(u0 / 65535.0 * pg.w), y0 = (uint32_t)lround(v0 / 65535.0 * pg.h);
            if (name == ov_hash64("_white")) {
                ASSERT_EQ(pw, 1);
                // Cut off rather than rounded, to get the texel that contains the point. The
                // region then leaves the loop, so it is neither counted nor drawn.
                const uint32_t x = (uint32_t)(u0 / 65535.0 * pg.w), y = (uint32_t)(v0 / 65535.0 * pg.h);
                for (uint32_t c = 0; c < pg.channels; c++) EXPECT_EQ(pg.px[(y * pg.w + x) * pg.channels + c], 255);
                continue;
            }
            EXPECT_NEAR((double)(u1 - u0) / 65535.0 * pg.w, pw, 1.0);
            EXPECT_NEAR((double)(v1 - v0) / 65535.0 * pg.h, ph, 1.0);
            // Keeps the copy into the sheet inside the page's pixels.
            ASSERT_LE(x0 + pw, pg.w);
            ASSERT_LE(y0 + ph, pg.h);
            regions_seen++;
            // Sheet: panels at a quarter, large pictures at 1x, icons at 1x and 2x, over a grey ground.
            const bool small = pw <= 256 && ph <= 256;
            // A positive scale enlarges, a negative one divides and 0 means no second picture.
            const int scales[2] = {intro ? -4 : 1, small ? 2 : 0};
            for (int s : scales) {
                if (s == 0) continue;
                const uint32_t dw = s > 0 ? pw * s : pw / -s, dh = s > 0 ? ph * s : ph / -s;
                uint32_t sx, sy;
                place(dw, dh, &sx, &sy);
                for (uint32_t y = 0; y < dh; y++)
                    for (uint32_t x = 0; x < dw; x++) {
                        // Takes the nearest source pixel. At scale 2, column 5 reads source column
                        // 2; at -4 it reads column 20. A width of 300 at -4 gives 75 columns, the
                        // last reading 296.
                        const uint32_t px = x0 + (s > 0 ? x / s : x * -s), py = y0 + (s > 0 ? y / s : y * -s);
                        const uint8_t* src = &pg.px[((size_t)py * pg.w + px) * pg.channels];
                        const uint32_t a = pg.channels == 4 ? src[3] : 255;
                        uint8_t* dst = &sheet[((size_t)(sy + y) * SW + sx + x) * 4];
                        // Blends straight alpha over what is there: white at alpha 128 over the
                        // ground value 60 gives (32640 + 7620) / 255 = 157.
                        for (int c = 0; c < 3; c++) dst[c] = (uint8_t)((src[c] * a + dst[c] * (255 - a)) / 255);
                        dst[3] = 255;
                    }
            }
        }
    }
    EXPECT_EQ(regions_seen, 47 + 24 + 5);
    const uint32_t sheet_h = (uint32_t)(sheet.size() / (SW * 4));
    const std::string out = env_dir("OV_BINARY_DIR") + "/artifacts";
    // The result is not looked at because the directory may already exist; if it cannot be made,
    // writing the picture fails instead.
    mkdir(out.c_str(), 0755);
    EXPECT_TRUE(stbi_write_png((out + "/uiart_sheet.png").c_str(), (int)SW, (int)sheet_h, 4, sheet.data(), (int)SW * 4));
}

}  // namespace
