#include "engine/core/file_slots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct FileSlots : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/ov_file_slots_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(ov_file_init(), 0);
    }
    void TearDown() override {
        ov_file_shutdown();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string write(const char* name, const std::string& text) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return path;
    }
};

TEST_F(FileSlots, ReadsWholeFileAndHandsOverTheBytes) {
    EXPECT_EQ(ov_file_init(), 1);
    std::string path = write("a.bin", "hello");
    uint32_t h = ov_file_submit(path.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(h & 0xFFFFu, 1u) << "slot 1 is taken first";
    EXPECT_EQ(ov_file_state(h), OV_FILE_DONE);
    uint32_t size = 99;
    uint8_t* data = ov_file_take(h, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string((char*)data, size), "hello");
    free(data);
    EXPECT_EQ(ov_file_take(h, &size), nullptr) << "second take gets nothing";
    EXPECT_EQ(size, 0u);
    ov_file_free(h);
    EXPECT_EQ(ov_file_state(h), 0) << "stale handle";
}

TEST_F(FileSlots, ZeroLengthFileGetsABufferOfItsOwn) {
    std::string path = write("empty.bin", "");
    uint32_t h = ov_file_submit(path.c_str());
    EXPECT_EQ(ov_file_state(h), OV_FILE_DONE);
    uint32_t size = 7;
    uint8_t* data = ov_file_take(h, &size);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    free(data);
    ov_file_free(h);
}

TEST_F(FileSlots, MissingFileFailsAndFolderFails) {
    uint32_t h = ov_file_submit((dir + "/nope").c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ov_file_state(h), OV_FILE_FAILED);
    uint32_t size = 1;
    EXPECT_EQ(ov_file_take(h, &size), nullptr);
    EXPECT_EQ(size, 0u);
    ov_file_free(h);
    uint32_t d = ov_file_submit(dir.c_str());
    EXPECT_EQ(ov_file_state(d), OV_FILE_FAILED);
    ov_file_free(d);
    EXPECT_EQ(ov_file_submit(nullptr), 0u);
}

TEST_F(FileSlots, NinthSubmitFailsAndFreedSlotIsReusedWithNewGeneration) {
    std::string path = write("a.bin", "x");
    uint32_t h[OV_FILE_SLOTS];
    for (uint32_t i = 0; i < OV_FILE_SLOTS; i++) {
        h[i] = ov_file_submit(path.c_str());
        ASSERT_NE(h[i], 0u);
        EXPECT_EQ(h[i] & 0xFFFFu, i + 1);
    }
    EXPECT_EQ(ov_file_submit(path.c_str()), 0u);
    ov_file_free(h[4]);
    ov_file_free(h[4]);  // stale: ignored, must not push slot 5 twice
    uint32_t again = ov_file_submit(path.c_str());
    EXPECT_EQ(again & 0xFFFFu, 5u);
    EXPECT_NE(again, h[4]);
    EXPECT_EQ(ov_file_submit(path.c_str()), 0u) << "only one slot was freed";
    EXPECT_EQ(ov_file_state(h[4]), 0);
}

TEST_F(FileSlots, NothingWorksBeforeInit) {
    ov_file_shutdown();
    EXPECT_EQ(ov_file_submit("/etc/hostname"), 0u);
    EXPECT_EQ(ov_file_state(0x10001), 0);
}

TEST_F(FileSlots, PathNextToExecutable) {
    char out[4096];
    ASSERT_EQ(ov_file_path_next_to_exe("assets/game.ovpack", out, sizeof out), 0);
    std::string s = out;
    EXPECT_EQ(s.substr(s.size() - 19), "/assets/game.ovpack");
    EXPECT_EQ(s[0], '/');
    std::string exe_dir = s.substr(0, s.size() - 18);
    EXPECT_EQ(access((exe_dir + "test_file_slots").c_str(), X_OK), 0) << exe_dir;
    char tiny[8];
    EXPECT_EQ(ov_file_path_next_to_exe("assets/game.ovpack", tiny, sizeof tiny), 2);
    EXPECT_EQ(tiny[0], 0);
}

}  // namespace
