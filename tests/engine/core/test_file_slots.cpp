#include "engine/core/file_slots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    EXPECT_EQ(ov_file_state(h), OV_FILE_PENDING) << "the bytes come with a poll";
    ov_file_poll(h, 0.0f);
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

// A large file comes in a piece per poll when the poll's time is short, so no single frame waits
// for all of it; its bytes so far can be looked at (and checked) while it is pending.
TEST_F(FileSlots, LargeFileComesInPiecesAcrossPolls) {
    std::string text(2621440 + 123, 0);  // two and a half pieces and a bit
    for (size_t i = 0; i < text.size(); i++) text[i] = (char)(i * 7 + (i >> 12));
    std::string path = write("big.bin", text);
    uint32_t h = ov_file_submit(path.c_str());
    uint32_t received = 1, total = 1;
    ASSERT_NE(ov_file_progress(h, &received, &total), nullptr);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(total, (uint32_t)text.size());
    std::vector<uint32_t> seen;
    for (int i = 0; i < 10 && ov_file_state(h) == OV_FILE_PENDING; i++) {
        ov_file_poll(h, 1e-6f);
        const uint8_t* so_far = ov_file_progress(h, &received, &total);
        ASSERT_NE(so_far, nullptr);
        EXPECT_EQ(std::string((const char*)so_far, received), text.substr(0, received));
        seen.push_back(received);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1u << 20, 2u << 20, (uint32_t)text.size()}));
    ASSERT_EQ(ov_file_state(h), OV_FILE_DONE);
    uint32_t size = 0;
    uint8_t* data = ov_file_take(h, &size);
    ASSERT_EQ(size, (uint32_t)text.size());
    EXPECT_EQ(std::string((char*)data, size), text);
    EXPECT_EQ(ov_file_progress(h, &received, &total), nullptr) << "taken";
    free(data);
    ov_file_free(h);

    // Freed while pending: the slot is free again and its file closed (the next submit reuses it).
    uint32_t pending = ov_file_submit(path.c_str());
    ov_file_poll(pending, 1e-6f);
    ASSERT_EQ(ov_file_state(pending), OV_FILE_PENDING);
    ov_file_free(pending);
    EXPECT_EQ(ov_file_state(pending), 0);
    uint32_t again = ov_file_submit(path.c_str());
    EXPECT_EQ(again & 0xFFFFu, pending & 0xFFFFu);
    ov_file_poll(pending, 0.0f);  // stale: nothing happens
    EXPECT_EQ(ov_file_state(again), OV_FILE_PENDING);
    ov_file_poll(again, 0.0f);
    EXPECT_EQ(ov_file_state(again), OV_FILE_DONE);
    ov_file_free(again);
}

// A file cut short while it is read (replaced on disk, a full disk) fails with EIO, never hands
// over a buffer whose tail was never written.
TEST_F(FileSlots, FileCutWhileReadingFails) {
    std::string path = write("cut.bin", std::string(3u << 20, 'z'));
    uint32_t h = ov_file_submit(path.c_str());
    ov_file_poll(h, 1e-6f);
    ASSERT_EQ(ov_file_state(h), OV_FILE_PENDING);
    ASSERT_EQ(truncate(path.c_str(), 1500000), 0);
    ov_file_poll(h, 0.0f);
    EXPECT_EQ(ov_file_state(h), OV_FILE_FAILED);
    EXPECT_EQ(ov_file_error(h), EIO);
    uint32_t size = 1;
    EXPECT_EQ(ov_file_take(h, &size), nullptr);
    ov_file_free(h);
}

TEST_F(FileSlots, ZeroLengthFileGetsABufferOfItsOwn) {
    std::string path = write("empty.bin", "");
    uint32_t h = ov_file_submit(path.c_str());
    EXPECT_EQ(ov_file_state(h), OV_FILE_DONE) << "nothing to read";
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

// Each failure says why; an entry that is no regular file is refused at once, never opened for
// reading (a FIFO without a writer would block the caller for good).
TEST_F(FileSlots, FailuresSayWhyAndNonRegularFilesAreRefusedAtOnce) {
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
    struct {
        const char* name;
        std::string path;
        int32_t error;
    } cases[] = {
        {"missing", dir + "/nope", ENOENT},
        {"dangling link", dir + "/dangling", ENOENT},
        {"below a file", write("plain", "x") + "/below", ENOTDIR},
        {"folder", dir, OV_FILE_NOT_REGULAR},
        {"FIFO", dir + "/fifo", OV_FILE_NOT_REGULAR},
        {"link to /dev/zero", dir + "/zero", OV_FILE_NOT_REGULAR},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t h = ov_file_submit(c.path.c_str());
        ASSERT_NE(h, 0u);
        EXPECT_EQ(ov_file_state(h), OV_FILE_FAILED);
        EXPECT_EQ(ov_file_error(h), c.error);
        ov_file_free(h);
        EXPECT_EQ(ov_file_error(h), 0) << "stale handle";
    }
    uint32_t ok = ov_file_submit(write("fine", "y").c_str());
    EXPECT_EQ(ov_file_error(ok), 0);
    ov_file_free(ok);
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
