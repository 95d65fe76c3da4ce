/*
 * Validates the credits text in one pass and stops at the first fault, leaving the reason in
 * error, which stays untouched on success. The encoding is checked over the whole text first; then
 * each line is split at its tabs, its kind, field sizes and catalog key are checked, and its
 * height is added to a running total that is compared with the screen's limit at the end.
 */
#include "tools/uiart/credits_check.h"

#include <cstdint>
#include <sstream>
#include <vector>

static bool utf8_valid(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = (uint8_t)s[i];
        // The lead byte's high bits give the sequence length: 0xC3 shifted right by 5 is 6, so two
        // bytes. A continuation byte in the lead position gives 0 and is refused.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++)
            if (((uint8_t)s[i + k] >> 6) != 2) return false;
        i += n;
    }
    return true;
}

static const char* const k_keys[] = {"creators", "development", "art",  "rubik",      "inter",
                                     "sound",    "music",       "thanks", "cc0_assets", "cc0_models"};

bool credits_check(const std::string& text, std::string* error) {
    if (text.find('\0') != std::string::npos || !utf8_valid(text)) {
        *error = "not clean UTF-8 text";
        return false;
    }
    std::istringstream in(text);
    std::string line;
    int line_no = 0, shown = 0;
    while (std::getline(in, line)) {
        line_no++;
        // Blank lines take no room on the screen but still count for the line numbers in messages.
        if (line.empty()) continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            // A trailing tab yields an empty last field, and fields[0] always exists.
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        const std::string where = "line " + std::to_string(line_no) + ": ";
        if (fields.size() > 3 || fields[0].size() != 1 || std::string("CHLT").find(fields[0][0]) == std::string::npos) {
            *error = where + "expected KIND<TAB>TEXT[<TAB>EXTRA] with kind C, H, L or T";
            return false;
        }
        for (const std::string& f : fields)
            if (f.size() > 599) {
                *error = where + "field longer than 599 bytes";
                return false;
            }
        // rfind from position 0 is a starts-with test. Other text in the second field is taken
        // literally.
        if (fields.size() > 1 && fields[1].rfind("@credits.", 0) == 0) {
            bool known = false;
            for (const char* k : k_keys) known |= fields[1] == std::string("@credits.") + k;
            if (!known) {
                *error = where + "unknown catalog reference " + fields[1];
                return false;
            }
        }
        // A heading takes the room of two lines: 10 headings and 76 other lines make exactly 96
        // and pass.
        shown += fields[0][0] == 'H' ? 2 : 1;
    }
    if (shown > 96) {
        *error = "more lines than the ending screen shows (96)";
        return false;
    }
    return true;
}
