/*
 * Makes requests through the public calls and reads back what the slot stored through
 * ov_http_slot_view. A handle holds its slot number in the low 16 bits, and the view is asked for
 * by that number. A request here has failed by the time the call returns, yet its slot stays taken
 * and readable until ov_http_free. The fixture starts and stops the slots around each test and
 * keeps the log lines in g_lines.
 */
#include "engine/core/http_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"

namespace {

std::vector<std::string> g_lines;
// Joins the parts with spaces, so a warning (level 1) on http_stub starts with "1 http_stub ".
void capture(int32_t level, const char* channel, const char* text, void*) {
    g_lines.push_back(std::to_string(level) + " " + channel + " " + text);
}

struct HttpSlots : ::testing::Test {
    void SetUp() override {
        g_lines.clear();
        ov_log_add_sink(capture, nullptr);
        // 0 means a fresh start. An init on top of a running one returns 1, so slots left up by an
        // earlier test would show here.
        ASSERT_EQ(ov_http_init(), 0);
    }
    void TearDown() override {
        ov_http_shutdown();
        ov_log_remove_sink(capture, nullptr);
    }
    // The bits above the slot number are dropped, so this cannot tell a stale handle from a live
    // one; pass a handle that has not been freed.
    static ov_http_slot_view_t view(uint32_t h) {
        ov_http_slot_view_t v = {};
        EXPECT_TRUE(ov_http_slot_view((uint16_t)(h & 0xFFFF), &v));
        return v;
    }
    static std::vector<std::string> headers(const ov_http_slot_view_t& v) {
        std::vector<std::string> out;
        for (uint32_t at = 0; at < v.header_block_size;) {
            out.push_back(v.header_block + at);
            at += (uint32_t)out.back().size() + 1;
        }
        return out;
    }
};

TEST_F(HttpSlots, StubFailsEveryRequestAtOnce) {
    EXPECT_EQ(ov_http_init(), 1);
    uint32_t h = ov_http_get("http://example.invalid/a.ovpack");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ov_http_state(h), OV_HTTP_FAILED);
    EXPECT_EQ(ov_http_status(h), 0);
    uint32_t size = 5;
    EXPECT_EQ(ov_http_take(h, &size), nullptr);
    EXPECT_EQ(size, 0u);
    uint32_t got = 1, total = 1;
    ov_http_progress(h, &got, &total);
    // Both start at 1, so a sum of 0 shows that both outputs were written.
    EXPECT_EQ(got + total, 0u);
    ov_http_poll();
    ov_http_free(h);
    EXPECT_EQ(ov_http_state(h), 0);
    ov_http_free(h);  // stale: ignored
    EXPECT_EQ(ov_http_request(nullptr, nullptr), 0u);
}

// Some names match in any case and are stored in capitals; others, such as "Patch", keep the
// caller's spelling.
TEST_F(HttpSlots, MethodsAreNormalised) {
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {{nullptr, "GET"}, {"post", "POST"}, {"Patch", "Patch"}, {"dElEtE", "DELETE"},
                 {"options", "OPTIONS"}, {"X-CUSTOM_1", "X-CUSTOM_1"}};
    for (const Case& c : cases) {
        ov_http_request_desc_t d = {};
        d.method = c.given;
        uint32_t h = ov_http_request("http://x/", &d);
        ASSERT_NE(h, 0u) << (c.given ? c.given : "null");
        EXPECT_STREQ(view(h).method, c.stored);
        ov_http_free(h);
    }
}

TEST_F(HttpSlots, BodyGetsOneContentTypeHeader) {
    const char body[] = "abc";
    ov_http_request_desc_t d = {};
    d.method = "POST";
    d.body = body;
    d.body_size = 3;
    uint32_t h = ov_http_request("http://x/", &d);
    ov_http_slot_view_t v = view(h);
    EXPECT_EQ(v.header_count, 1u);
    EXPECT_EQ(headers(v), (std::vector<std::string>{"Content-Type", "application/octet-stream"}));
    ASSERT_EQ(v.body_size, 3u);
    EXPECT_EQ(memcmp(v.body, "abc", 3), 0);
    ov_http_free(h);

    const char* given[] = {"Accept", "*/*", "content-type", "text/plain"};
    d.headers = given;
    // Counts name and value pairs, not strings: 2 covers all four. The caller's own content-type
    // is found whatever its case and wins over d.content_type.
    d.header_count = 2;
    d.content_type = "application/json";
    h = ov_http_request("http://x/", &d);
    v = view(h);
    EXPECT_EQ(v.header_count, 2u);
    EXPECT_EQ(headers(v), (std::vector<std::string>{"Accept", "*/*", "content-type", "text/plain"}));
    ov_http_free(h);

    d.headers = given;
    // Now only the Accept pair is read, so the content-type behind it does not count and
    // d.content_type is added.
    d.header_count = 1;
    h = ov_http_request("http://x/", &d);
    v = view(h);
    EXPECT_EQ(headers(v), (std::vector<std::string>{"Accept", "*/*", "Content-Type", "application/json"}));
    ov_http_free(h);
}

TEST_F(HttpSlots, NoHeadersNoBlockAndLimitClamped) {
    ov_http_request_desc_t d = {};
    d.limit = 0xFFFFFFFFu;
    d.idle_timeout_ms = 250;
    uint32_t h = ov_http_request("http://x/", &d);
    ov_http_slot_view_t v = view(h);
    EXPECT_EQ(v.limit, 0x7FFFFFFFu);
    EXPECT_EQ(v.idle_timeout_ms, 250u);
    EXPECT_EQ(v.header_block, nullptr);
    EXPECT_EQ(v.header_count, 0u);
    EXPECT_STREQ(v.url, "http://x/");
    ov_http_free(h);
}

TEST_F(HttpSlots, NinthConcurrentRequestIsDroppedWithAWarning) {
    uint32_t h[OV_HTTP_SLOTS];
    for (uint32_t i = 0; i < OV_HTTP_SLOTS; i++) ASSERT_NE(h[i] = ov_http_get("http://x/"), 0u);
    EXPECT_EQ(ov_http_get("http://x/ninth"), 0u);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "1 http_stub all 8 request slots busy, dropping http://x/ninth");
    ov_http_free(h[2]);
    uint32_t again = ov_http_get("http://x/");
    // h[2] was slot 3, the only free one. The rest of the handle differs, which keeps the old
    // handle stale.
    EXPECT_EQ(again & 0xFFFFu, 3u);
    EXPECT_NE(again, h[2]);
}

TEST_F(HttpSlots, ShutdownInvalidatesHandles) {
    uint32_t h = ov_http_get("http://x/");
    ov_http_shutdown();
    EXPECT_EQ(ov_http_state(h), 0);
    EXPECT_EQ(ov_http_get("http://x/"), 0u);
    ASSERT_EQ(ov_http_init(), 0);
    EXPECT_EQ(ov_http_state(h), 0);
}

using HttpSlotsDeathTest = HttpSlots;

TEST_F(HttpSlotsDeathTest, BadDescriptionsStop) {
    ov_http_request_desc_t d = {};
    d.method = "GET ";
    EXPECT_DEATH(ov_http_request("http://x/", &d), "invalid method");
    d.method = "";
    EXPECT_DEATH(ov_http_request("http://x/", &d), "invalid method");
    d.method = "trace";
    EXPECT_DEATH(ov_http_request("http://x/", &d), "forbidden method");
    d.method = "Connect";
    EXPECT_DEATH(ov_http_request("http://x/", &d), "forbidden method");
    d.method = "head";
    d.body = "x";
    EXPECT_DEATH(ov_http_request("http://x/", &d), "cannot carry a body");
    // Clears the method and body of the case before, so only the header count can stop this call.
    d = {};
    d.header_count = 1;
    EXPECT_DEATH(ov_http_request("http://x/", &d), "headers given without an array");
}

}  // namespace
