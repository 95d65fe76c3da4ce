/*
 * Serialises a font held in memory into one little-endian byte buffer: a 24-byte header, one
 * 24-byte record per glyph, then each glyph's kerning pairs and packed outline. font_write sorts a
 * copy of the glyphs by code point, because the record order, the kerning indices and the binary
 * search all rest on that order. Records are reserved as zeros up front and patched with set16 and
 * set32 once a glyph's data offset is known, while put16 and put_delta only append.
 */
#include "tools/font/font_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

static void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back((uint8_t)(v & 0xFF));
    b.push_back((uint8_t)((v >> 8) & 0xFF));
}
static void set16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)(v & 0xFF);
    b[at + 1] = (uint8_t)((v >> 8) & 0xFF);
}
static void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}

// The walk starts just after an on-curve point so that no off/on pair straddles its end. A
// straight edge counts as one curve, and so does an off point followed by another off point, which
// ends at the implied midpoint. On, off, on, off gives 2; four on points give 4.
uint32_t font_count_curves(const font_glyph_src_t& g) {
    uint32_t total = 0;
    for (const auto& c : g.contours) {
        size_t n = c.size();
        if (n < 2) continue;
        size_t first = n;
        for (size_t i = 0; i < n; i++)
            if (c[i].on) {
                first = i;
                break;
            }
        size_t i = first < n ? first + 1 : 1, consumed = 0;
        while (consumed < n) {
            bool e_on = c[i % n].on, n_on = c[(i + 1) % n].on;
            total++;
            if (!e_on && n_on) {
                i += 2;
                consumed += 2;
            } else {
                i++;
                consumed++;
            }
        }
    }
    return total;
}

// -128 takes the long form because its byte, 0x80, marks a 16-bit value: 300 becomes 80 2C 01.
static void put_delta(std::vector<uint8_t>& b, int32_t d) {
    if (d >= -127 && d <= 127) {
        b.push_back((uint8_t)(int8_t)d);
    } else {
        b.push_back(0x80);
        put16(b, (uint16_t)(int16_t)d);
    }
}

// On false the buffer may hold part of the output, so use it only after true.
bool font_write(const font_src_t& font, std::vector<uint8_t>* out, std::string* error) {
    std::vector<font_glyph_src_t> glyphs = font.glyphs;
    std::sort(glyphs.begin(), glyphs.end(),
              [](const font_glyph_src_t& a, const font_glyph_src_t& b) { return a.code_point < b.code_point; });
    for (size_t i = 1; i < glyphs.size(); i++)
        if (glyphs[i].code_point == glyphs[i - 1].code_point) {
            *error = "code point " + std::to_string(glyphs[i].code_point) + " appears twice";
            return false;
        }
    if (glyphs.size() > 65535) {
        *error = "more than 65535 glyphs";
        return false;
    }
    std::vector<uint8_t>& b = *out;
    b.clear();
    for (char c : {'F', 'O', 'N', 'T'}) b.push_back((uint8_t)c);
    put16(b, 5);
    put16(b, (uint32_t)glyphs.size());
    put16(b, font.units_per_em);
    put16(b, (uint16_t)font.ascent);
    put16(b, (uint16_t)font.descent);
    put16(b, (uint16_t)font.line_gap);
    put16(b, (uint16_t)font.underline_pos);
    put16(b, (uint16_t)font.underline_thickness);
    put16(b, (uint16_t)font.strike_pos);
    put16(b, (uint16_t)font.strike_thickness);
    b.resize(24 + 24 * glyphs.size(), 0);
    for (size_t gi = 0; gi < glyphs.size(); gi++) {
        const font_glyph_src_t& g = glyphs[gi];
        std::vector<std::pair<uint16_t, int16_t>> pairs;
        // Pairs whose follower is not in the font, or that adjust nothing, are dropped.
        for (const auto& k : g.kerning) {
            auto it = std::lower_bound(glyphs.begin(), glyphs.end(), k.first,
                                       [](const font_glyph_src_t& a, uint32_t c) { return a.code_point < c; });
            if (it == glyphs.end() || it->code_point != k.first || k.second == 0) continue;
            pairs.push_back({(uint16_t)(it - glyphs.begin()), k.second});
        }
        // Sorting by index and then by adjustment makes unique keep the smallest: -40 wins over
        // -10 for one follower.
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end(),
                                [](const auto& a, const auto& c) { return a.first == c.first; }),
                    pairs.end());
        uint32_t curves = font_count_curves(g);
        if (curves > 511) {
            *error = "glyph " + std::to_string(g.code_point) + " has " + std::to_string(curves) + " curves (max 511)";
            return false;
        }
        size_t rec = 24 + 24 * gi;
        set32(b, rec, g.code_point);
        // The data goes at the current end of the buffer: with two glyphs the first starts at byte
        // 72.
        set32(b, rec + 4, (uint32_t)b.size());
        set16(b, rec + 8, (uint16_t)g.advance);
        set16(b, rec + 10, (uint16_t)g.x_min);
        set16(b, rec + 12, (uint16_t)g.y_min);
        set16(b, rec + 14, (uint16_t)g.x_max);
        set16(b, rec + 16, (uint16_t)g.y_max);
        set16(b, rec + 18, curves);
        set16(b, rec + 20, (uint32_t)pairs.size());
        for (const auto& p : pairs) {
            put16(b, p.first);
            put16(b, (uint16_t)p.second);
        }
        // A glyph without curves ends after its kerning, without even a contour count.
        if (!curves) continue;
        put16(b, (uint32_t)g.contours.size());
        for (const auto& c : g.contours) {
            if (c.size() > 1023) {
                *error = "glyph " + std::to_string(g.code_point) + " has a contour of more than 1023 points";
                return false;
            }
            put16(b, (uint32_t)c.size());
            // One on/off bit per point, lowest bit first, rounded up to an even byte count: 17
            // points take 4 bytes.
            size_t fb = (c.size() + 7) / 8;
            fb += fb & 1;
            size_t at = b.size();
            b.resize(at + fb, 0);
            for (size_t i = 0; i < c.size(); i++)
                if (c[i].on) b[at + i / 8] |= (uint8_t)(1u << (i % 8));
            if (c.empty()) continue;
            put16(b, (uint16_t)(int16_t)c[0].x);
            put16(b, (uint16_t)(int16_t)c[0].y);
            for (size_t i = 1; i < c.size(); i++) {
                put_delta(b, c[i].x - c[i - 1].x);
                put_delta(b, c[i].y - c[i - 1].y);
            }
        }
    }
    return true;
}
