/*
 * Checks which log lines come out, on which stream, how long texts are cut and how repeats are
 * held back. The fixture's sink copies what gets through into g_lines, while gtest captures the
 * printed text. ov_log_printf prints a text each time it is called; ov_log prints it once in the
 * life of the process. Sinks and the minimum level are global too, so a test that changes them
 * puts them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/log.h"

// Owns copies of the strings, so a test can read them long after the logging call has returned.
struct captured_t {
    int32_t level;
    std::string channel;
    std::string text;
};
static std::vector<captured_t> g_lines;
static void capture_sink(int32_t level, const char* channel, const char* text, void*) {
    g_lines.push_back({level, channel, text});
}

class Log : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        ov_log_add_sink(capture_sink, nullptr);
    }
    void TearDown() override { ov_log_remove_sink(capture_sink, nullptr); }
};

TEST_F(Log, LevelsAndStreams) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Levels run from 0 to 2. One above and one below are dropped before they reach a stream or a
    // sink.
    ov_log_printf(3, "core", "dropped");
    ov_log_printf(-1, "core", "dropped");
    ov_log_printf(OV_LOG_INFO, "core", "hello %d", 7);
    // A null channel prints without brackets and reaches the sink as an empty string, which
    // capture_sink needs to build a std::string from it.
    ov_log_printf(OV_LOG_ERROR, nullptr, "bare");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "INFO [core] hello 7\n");
    EXPECT_EQ(err, "ERROR bare\n");
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[1].channel, "");
    EXPECT_EQ(g_lines[1].level, 2);
}

TEST_F(Log, MinimumLevelFilters) {
    ov_log_set_min_level(OV_LOG_WARN);
    testing::internal::CaptureStderr();
    ov_log_printf(OV_LOG_INFO, "core", "low");
    ov_log_printf(OV_LOG_WARN, "core", "high");
    testing::internal::GetCapturedStderr();
    // Put back before the assertion, which leaves the test at once when it fails and would keep
    // the higher level for later tests.
    ov_log_set_min_level(OV_LOG_INFO);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].text, "high");
}

TEST_F(Log, LongTextsAreCutAtUtf8Boundaries) {
    struct cut_case_t {
        std::string text;
        size_t expect_kept;  // bytes of the original kept before "..."
    };
    std::string euro = "\xE2\x82\xAC";
    std::string two = "\xD0\x96";
    // A line holds at most 511 bytes. A longer text keeps up to 508 and gets "...", which makes
    // 511 again. A character that would be split at 508 goes as a whole: after 506 letters the
    // euro sign fills bytes 506 to 508, so only 506 are kept.
    cut_case_t cases[] = {
        {std::string(600, 'a'), 508},
        {std::string(511, 'a'), 511},                      // fits: not cut
        {std::string(506, 'a') + euro + std::string(50, 'b'), 506},  // 3-byte char at 506-508
        {std::string(507, 'a') + euro + std::string(50, 'b'), 507},  // char straddles 508
        {std::string(507, 'a') + two + std::string(50, 'b'), 507},   // 2-byte char at 507-508
        {std::string(508, 'a') + two + std::string(50, 'b'), 508},
    };
    testing::internal::CaptureStdout();
    for (const cut_case_t& c : cases) {
        g_lines.clear();
        ov_log_printf(OV_LOG_INFO, "core", "%s", c.text.c_str());
        ASSERT_EQ(g_lines.size(), 1u);
        const std::string& got = g_lines[0].text;
        if (c.text.size() < 512) {
            EXPECT_EQ(got, c.text);
        } else {
            EXPECT_EQ(got, c.text.substr(0, c.expect_kept) + "...") << c.expect_kept;
            EXPECT_LE(got.size(), 511u);
        }
    }
    testing::internal::GetCapturedStdout();
}

// The de-duplication table is process-wide and never cleared, so its whole life is one test.
TEST_F(Log, DedupPrintsEachTextOnceAndSaturates) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ov_log(OV_LOG_INFO, "ui", "missing sprite %s", "x"), 1);
    EXPECT_EQ(ov_log(OV_LOG_INFO, "ui", "missing sprite x"), 0);   // same formatted text
    EXPECT_EQ(ov_log(OV_LOG_WARN, "gfx", "missing sprite x"), 0);  // level and channel are not hashed
    EXPECT_EQ(ov_log(3, "ui", "never"), 0);
    // These 1023 texts and the first one above fill all 1024 entries; the repeats and the bad
    // level took none.
    for (int i = 1; i < 1024; i++) EXPECT_EQ(ov_log(OV_LOG_INFO, "ui", "text %d", i), 1);
    g_lines.clear();
    // The first text that finds the table full is replaced by one warning. The next is dropped
    // silently, so g_lines holds a single line.
    EXPECT_EQ(ov_log(OV_LOG_INFO, "ui", "one too many"), 0);
    EXPECT_EQ(ov_log(OV_LOG_INFO, "ui", "and another"), 0);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].level, OV_LOG_WARN);
    EXPECT_EQ(g_lines[0].text, "ov_log: unique-dedup saturated at 1024 messages, suppressing further");
    EXPECT_EQ(err, "WARN ov_log: unique-dedup saturated at 1024 messages, suppressing further\n");
}

static void other_sink(int32_t, const char*, const char* text, void* user) {
    ((std::vector<std::string>*)user)->push_back(text);
}

// A sink is known by its function and user pointer together. The second add with &a changes
// nothing, while &b makes a new entry, so "one" arrives once in each vector.
TEST_F(Log, SinksKeepOrderAndIgnoreDuplicates) {
    std::vector<std::string> a, b;
    ov_log_add_sink(other_sink, &a);
    ov_log_add_sink(other_sink, &a);
    ov_log_add_sink(other_sink, &b);
    testing::internal::CaptureStdout();
    ov_log_printf(OV_LOG_INFO, "core", "one");
    ov_log_remove_sink(other_sink, &a);
    ov_log_remove_sink(other_sink, &a);  // not registered any more: no change
    ov_log_printf(OV_LOG_INFO, "core", "two");
    testing::internal::GetCapturedStdout();
    // b is a local, so its sink has to go before the test returns; a later log line would write
    // through a dangling pointer.
    ov_log_remove_sink(other_sink, &b);
    EXPECT_EQ(a, std::vector<std::string>({"one"}));
    EXPECT_EQ(b, std::vector<std::string>({"one", "two"}));
}

static void noop_sink(int32_t, const char*, const char*, void*) {}

TEST(LogDeathTest, SinkMisuseStops) {
    EXPECT_DEATH(ov_log_add_sink(nullptr, nullptr), "ov_log_add_sink");
    EXPECT_DEATH(ov_log_remove_sink(nullptr, nullptr), "ov_log_remove_sink");
    // Five different addresses make five different sinks. With one shared pointer the repeats
    // would be ignored and the table would not fill.
    static int users[5];
    // The statement runs in a child process, so the sinks it adds do not stay in this one.
    EXPECT_DEATH(
        {
            for (int i = 0; i < 5; i++) ov_log_add_sink(noop_sink, &users[i]);
        },
        "sink table full");
}
