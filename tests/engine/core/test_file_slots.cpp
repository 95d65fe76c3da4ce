#include "engine/core/file_slots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/core/fstat_seam.h"

// Seams, linked in with --wrap: every open with its flags, and looks at an open file (fstat) made
// to fail (fstat_seam.h).
static std::vector<std::pair<std::string, int>> s_opened;

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    s_opened.push_back({path, flags});
    return __real_open(path, flags, mode);
}


namespace {

struct FileSlots : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/ov_file_slots_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(ov_file_init(), 0);
        s_opened.clear();
        g_fstat_failures = 0;
    }
    void TearDown() override {
        g_fstat_failures = 0;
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

// Each failure says why. A path that is no regular file, or a file too large to read, is refused
// at once and never opened (a FIFO without a writer would block the caller for good, and opening a
// device can act on it); a look at an opened file that fails is an error like a failed open, not a
// verdict on the file. What is opened is opened without blocking and never as a terminal.
TEST_F(FileSlots, FailuresSayWhyAndNonRegularFilesAreNeverOpened) {
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/null").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
    std::string huge = write("huge", "x");
    ASSERT_EQ(truncate(huge.c_str(), (off_t)4 << 30), 0);  // sparse: nothing of it is on the disk
    std::string big = write("big", "x");
    ASSERT_EQ(truncate(big.c_str(), (off_t)INT32_MAX + 1), 0);
    struct {
        const char* name;
        std::string path;
        int fstat_failures;
        int32_t error;
        bool opened;
    } cases[] = {
        {"missing", dir + "/nope", 0, ENOENT, false},
        {"dangling link", dir + "/dangling", 0, ENOENT, false},
        {"below a file", write("plain", "x") + "/below", 0, ENOTDIR, false},
        {"folder", dir, 0, OV_FILE_NOT_REGULAR, false},
        {"FIFO", dir + "/fifo", 0, OV_FILE_NOT_REGULAR, false},
        {"link to /dev/zero", dir + "/zero", 0, OV_FILE_NOT_REGULAR, false},
        {"link to /dev/null", dir + "/null", 0, OV_FILE_NOT_REGULAR, false},
        {"4 GiB", huge, 0, OV_FILE_TOO_LARGE, false},
        {"2 GiB", big, 0, OV_FILE_TOO_LARGE, false},
        {"failed look after the open", write("looked", "z"), 1, EIO, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_opened.clear();
        g_fstat_failures = c.fstat_failures;
        uint32_t h = ov_file_submit(c.path.c_str());
        ASSERT_NE(h, 0u);
        EXPECT_EQ(ov_file_state(h), OV_FILE_FAILED);
        EXPECT_EQ(ov_file_error(h), c.error);
        EXPECT_EQ(s_opened.size(), c.opened ? 1u : 0u);
        ov_file_free(h);
        EXPECT_EQ(ov_file_error(h), 0) << "stale handle";
    }
    // The file whose look failed passes on the next try.
    s_opened.clear();
    uint32_t ok = ov_file_submit((dir + "/looked").c_str());
    EXPECT_EQ(ov_file_state(ok), OV_FILE_PENDING);
    EXPECT_EQ(ov_file_error(ok), 0);
    ASSERT_EQ(s_opened.size(), 1u);
    int flags = s_opened[0].second;
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_TRUE(flags & O_NOCTTY);
    EXPECT_TRUE(flags & O_CLOEXEC);
    ov_file_free(ok);
}

// A caller can look at the start of a pending file (a header) before its body is read: the look
// does not move the read on, and stops at the file's end.
TEST_F(FileSlots, PeekLooksAtTheStartWithoutReading) {
    std::string text(3u << 20, 0);
    for (size_t i = 0; i < text.size(); i++) text[i] = (char)(i * 13 + (i >> 10));
    uint32_t h = ov_file_submit(write("big.bin", text).c_str());
    char head[32] = {};
    EXPECT_EQ(ov_file_peek(h, head, sizeof head), 32u);
    EXPECT_EQ(std::string(head, 32), text.substr(0, 32));
    uint32_t received = 1, total = 0;
    ov_file_progress(h, &received, &total);
    EXPECT_EQ(received, 0u) << "nothing read yet";
    EXPECT_EQ(ov_file_read_piece(h), 1u << 20);
    EXPECT_EQ(ov_file_peek(h, head, sizeof head), 32u) << "still pending";
    ov_file_free(h);
    EXPECT_EQ(ov_file_peek(h, head, sizeof head), 0u) << "stale handle";

    uint32_t tiny = ov_file_submit(write("tiny.bin", "abc").c_str());
    EXPECT_EQ(ov_file_peek(tiny, head, sizeof head), 3u);
    EXPECT_EQ(std::string(head, 3), "abc");
    ov_file_free(tiny);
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
