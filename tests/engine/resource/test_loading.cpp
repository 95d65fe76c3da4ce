// Pack loading with retries, activation budget, release of idle bytes and reload checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/bits.h"
#include "engine/core/http_backend.h"
#include "fakes.h"
#include "tests/engine/core/fstat_seam.h"

// Seams of this file, linked in with --wrap: the CRC can be given a cost on the fake clock, and the
// look at an opened file (fstat) can be made to fail (fstat_seam.h).
static double s_crc_ms_per_mib;

// With --wrap the linker sends calls of the symbol to __wrap_ and keeps the real function
// reachable as __real_. The names contain the mangled form of ov_crc32(const void*, unsigned), so
// a change of its signature means changing both declarations and the linker option.
extern "C" uint32_t __real__Z8ov_crc32PKvj(const void* data, uint32_t length);
// Moves the fake clock in proportion to the length before the real CRC runs: at 2 ms per MiB, 512
// KiB cost 1 ms. With the rate at 0 time stands still.
extern "C" uint32_t __wrap__Z8ov_crc32PKvj(const void* data, uint32_t length) {
    fake_clock_advance_ms(s_crc_ms_per_mib * length / 1048576.0);
    return __real__Z8ov_crc32PKvj(data, length);
}

namespace {

// Adds a temporary directory for pack files to the shared resource fixture, plus helpers to write
// a file, format an expected log line and look at a pack's slot. Time comes from the fake clock,
// so delays pass only when a test advances it.
struct ResLoad : ResTest {
    std::string dir;
    void SetUp() override {
        ResTest::SetUp();
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/ov_res_load_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // Both seams are globals that outlive the test, so a test that ended early would pass its
        // CRC cost or its pending failures on to the next one.
        s_crc_ms_per_mib = 0.0;
        g_fstat_failures = 0;
        ResTest::TearDown();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Opens with "wb", so writing to an existing name replaces the file; the reload test uses this
    // to swap a pack behind its path. An empty vector gives an empty file.
    std::string write(const char* file, const std::vector<uint8_t>& bytes) {
        std::string path = dir + "/" + file;
        FILE* f = fopen(path.c_str(), "wb");
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }
    // All three numbers are passed whatever the format uses; printf ignores surplus arguments, so
    // formats with one or two fields work too.
    static std::string line(const char* fmt, uint32_t id, uint32_t a = 0, uint32_t b = 0) {
        char text[256];
        snprintf(text, sizeof text, fmt, id, a, b);
        return text;
    }
    // Looks the slot up by id at each use, so a test holds no slot pointer across an unmount.
    static const ov_pack_slot_t* slot(uint32_t id) { return ov_res_pack_slot(ov_res_find_pack(id)); }
};

TEST_F(ResLoad, MissingFileIsRetriedWithGrowingDelays) {
    uint32_t id = pack_id("vess/game");
    ov_res_mount(id, 10);
    std::string path = dir + "/game.ovpack";
    ASSERT_EQ(ov_res_load_pack(id, path.c_str()), 0);
    EXPECT_EQ(g_log.back(), line("0 resource loading pack 0x%08X from ", id) + path);
    // Each delay is the previous one times 1.5 with the fraction dropped: 1125 gives 1687, and
    // 1687 gives 2530. After 8538 the next would be 12807, so the cap of 10000 takes over and
    // stays.
    const uint32_t delays[] = {500, 750, 1125, 1687, 2530, 3795, 5692, 8538, 10000, 10000, 10000};
    for (uint32_t attempt = 1; attempt <= 11; attempt++) {
        SCOPED_TRACE(attempt);
        g_log.clear();
        ov_res_update();
        uint32_t delay = delays[attempt - 1];
        // The first miss is said once as a warning; later attempts are INFO lines only.
        std::vector<std::string> expected;
        if (attempt == 1) expected.push_back("1 resource pack " + line("0x%08X", id) + " missing: " + path +
                                             " (retrying while the game runs)");
        expected.push_back(line("0 resource pack 0x%08X attempt %d, retry in %ums", id, attempt, delay));
        EXPECT_EQ(g_log, expected);
        EXPECT_EQ(ov_res_pack_state(id), OV_PACK_IDLE);
        // Stops one millisecond before the retry is due, where an update must do nothing, then
        // adds the last one. The update at the top of the next round makes the attempt exactly on
        // time.
        fake_clock_advance_ms(delay - 1);
        g_log.clear();
        ov_res_update();
        EXPECT_TRUE(g_log.empty()) << "one millisecond early";
        fake_clock_advance_ms(1);
    }
}

// The limit counts attempts and not retries: with 1 the first miss is already final, with 3 the
// third one is.
TEST_F(ResLoad, AttemptLimits) {
    struct Case {
        uint32_t max_attempts;
    } cases[] = {{1}, {3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_attempts);
        uint32_t id = pack_id("p");
        ov_res_mount(id, 0);
        ov_res_set_retry_policy(c.max_attempts, 500, 10000);
        ASSERT_EQ(ov_res_load_pack(id, (dir + "/none").c_str()), 0);
        for (uint32_t i = 0; i < c.max_attempts; i++) {
            g_log.clear();
            ov_res_update();
            // Longer than the largest delay of 10000 ms, so the update of each round finds its
            // attempt due.
            fake_clock_advance_ms(20000);
        }
        EXPECT_EQ(g_log.back(), line("2 resource pack 0x%08X FAILED after %d attempts", id, c.max_attempts));
        EXPECT_EQ(ov_res_pack_state(id), OV_PACK_FAILED);
        g_log.clear();
        ov_res_update();
        EXPECT_TRUE(g_log.empty()) << "state 5 is final";
        // A failed pack stays failed, so the slot is given up and the next case mounts the same id
        // afresh.
        ov_res_unmount(id);
    }
}

TEST_F(ResLoad, RetryTimesSurviveTheClockWrap) {
    fake_clock_set_ms(0xFFFFFF00ull);  // 256 ms before the 32-bit wrap
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ASSERT_EQ(ov_res_load_pack(id, (dir + "/late.ovpack").c_str()), 0);
    ov_res_update();
    // The sum wraps to 244, which is smaller than the current time of 0xFFFFFF00. Comparing the
    // two as plain numbers would make the retry due at once; the quiet update at 499 ms, when the
    // clock has wrapped to 243, shows that it is not.
    EXPECT_EQ(slot(id)->next_try_ms, 0xFFFFFF00u + 500u);
    fake_clock_advance_ms(499);
    g_log.clear();
    ov_res_update();
    EXPECT_TRUE(g_log.empty());
    // The file appears only now, one millisecond before the second attempt, which must find it.
    write("late.ovpack", make_pack({{"t", OV_ASSET_TEXTURE, 1, false, {}}}));
    fake_clock_advance_ms(1);
    ov_res_update();
    EXPECT_EQ(ov_res_pack_state(id), OV_PACK_PARSED);
    EXPECT_EQ(slot(id)->attempts, 2);
}

// The clock starts 500 ms before the wrap, so the first retry would be due at exactly 0. It is
// stored as 1 instead, which puts the attempt one millisecond later than usual.
TEST_F(ResLoad, RetryLandingOnZeroBecomesOne) {
    fake_clock_set_ms(0x100000000ull - 500);
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ASSERT_EQ(ov_res_load_pack(id, (dir + "/none").c_str()), 0);
    ov_res_update();
    EXPECT_EQ(slot(id)->next_try_ms, 1u);
    fake_clock_advance_ms(500);
    g_log.clear();
    ov_res_update();
    EXPECT_TRUE(g_log.empty()) << "at 0 ms: one early";
    fake_clock_advance_ms(1);
    ov_res_update();
    EXPECT_EQ(slot(id)->attempts, 2);
}

// A small pack is read, parsed and activated within one update. Only "t2" has been requested, yet
// both assets count as activated, so activation does not wait for a request.
TEST_F(ResLoad, LoadedPackIsParsedAndActivated) {
    std::vector<uint8_t> bytes = make_pack({{"t1", OV_ASSET_TEXTURE, 1, false, {}}, {"t2", OV_ASSET_TEXTURE, 2, false, {}}});
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ASSERT_EQ(ov_res_load_pack(id, write("p.ovpack", bytes).c_str()), 0);
    uint32_t t = ov_res_request(name("t2"), OV_ASSET_TEXTURE);
    g_log.clear();
    ov_res_update();
    EXPECT_EQ(g_log, (std::vector<std::string>{line("0 resource pack 0x%08X loaded (%u bytes)", id, (uint32_t)bytes.size()),
                                               "0 resource activated 2 assets"}));
    EXPECT_TRUE(ov_res_is_ready(t));
    uint64_t stats[2];
    ov_res_memory_stats(stats);
    EXPECT_EQ(stats[0], bytes.size());
}

// A pack file that can never load is refused at once with one ERROR line, never retried, and
// never read: a file too large to read, or one that holds more than its header declares, is
// refused on its header alone. Reads go one piece an update here, so a file that is read shows.
TEST_F(ResLoad, FilesThatCanNeverLoadAreRefusedAtOnce) {
    // A plain open of a FIFO for reading waits until somebody opens it for writing. Nobody does
    // here, so a loader that opened it that way would hang the test.
    ASSERT_EQ(mkfifo((dir + "/fifo.ovpack").c_str(), 0644), 0);
    std::vector<uint8_t> small = make_pack({{"t", OV_ASSET_TEXTURE, 1, false, {}}});
    uint32_t declared = (uint32_t)small.size();
    // Sparse files: the sizes are real, the disk holds only the pack's own bytes.
    auto grown = [&](const char* file, off_t size) {
        std::string path = write(file, small);
        // ftruncate extends the file with a hole that reads as zeros, so multi-gigabyte sizes take
        // neither time nor disk space. The valid pack at the front keeps its header, which still
        // declares the small size.
        int fd = open(path.c_str(), O_WRONLY);
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    };
    std::vector<uint8_t> trailing = small;
    trailing.push_back(0);
    // 64 bytes are more than a pack header needs, so the file is refused for its contents and not
    // for being short.
    std::vector<uint8_t> text(64, 'x');
    char more_2g[96], more_1[96];
    snprintf(more_2g, sizeof more_2g, "is 2147483647 bytes, more than the %u its header declares", declared);
    snprintf(more_1, sizeof more_1, "is %u bytes, more than the %u its header declares", declared + 1, declared);
    // 4 GiB would become 0 if its size were cut to 32 bits, so it must be judged at full width.
    // INT32_MAX is the largest size that gets past the limit on reading, and it is then caught by
    // the comparison with the declared size, as is the file with a single byte too many.
    struct {
        std::string path;
        std::string why;
    } cases[] = {{write("empty.ovpack", {}), "is empty"},
                 {dir, "is not a regular file"},
                 {dir + "/fifo.ovpack", "is not a regular file"},
                 {grown("4gib.ovpack", (off_t)4 << 30), "is too large to read (2 GiB or more)"},
                 {grown("2gib.ovpack", (off_t)INT32_MAX), more_2g},
                 {write("trailing.ovpack", trailing), more_1},
                 {write("text.ovpack", text), "is not a pack file (no pack header)"}};
    fake_clock_tick_per_read_ms(1.0);
    // Each look at the clock costs 1 ms, which is more than this budget, so an update stops after
    // one piece.
    ov_res_set_read_budget(0.5f);
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t id = pack_id(c.path.c_str());
        ov_res_mount(id, 0);
        ASSERT_EQ(ov_res_load_pack(id, c.path.c_str()), 0);
        g_log.clear();
        ov_res_update();
        EXPECT_EQ(g_log, std::vector<std::string>{"2 resource pack " + line("0x%08X", id) + " refused: " + c.path + " " +
                                                  c.why});
        EXPECT_EQ(ov_res_pack_state(id), OV_PACK_FAILED);
        EXPECT_EQ(slot(id)->io_handle, 0u) << "the file is let go";
        // Far beyond the longest retry delay, so silence at the next update means that no retry
        // was planned.
        fake_clock_advance_ms(60000);
        g_log.clear();
        ov_res_update();
        EXPECT_TRUE(g_log.empty());
        ov_res_unmount(id);
    }
}

// The damaged byte is the last one of the payload, so the header is still good and the CRC is what
// catches it. Reading the same file again would not help, so the pack goes straight to failed
// without a retry.
TEST_F(ResLoad, BadCrcFailsForGood) {
    std::vector<uint8_t> bytes = make_pack({{"t", OV_ASSET_TEXTURE, 1, false, {}}});
    bytes.back() ^= 0x55;
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ASSERT_EQ(ov_res_load_pack(id, write("bad.ovpack", bytes).c_str()), 0);
    g_log.clear();
    ov_res_update();
    EXPECT_EQ(log_errors(), (std::vector<std::string>{"resource CRC32 mismatch",
                                                      line("resource pack 0x%08X parse failed", id)}));
    EXPECT_EQ(ov_res_pack_state(id), OV_PACK_FAILED);
    fake_clock_advance_ms(60000);
    g_log.clear();
    ov_res_update();
    EXPECT_TRUE(g_log.empty());
}

// A pack file larger than one read piece comes in over several updates, each reading for its
// budget only; the bytes are checked as they arrive, and a flipped byte anywhere is still refused.
TEST_F(ResLoad, LargePackComesInOverSeveralUpdatesAndIsCheckedAsItArrives) {
    struct Case {
        const char* name;
        int64_t flip;  // byte to damage from the end (0: none)
    } cases[] = {{"intact", 0}, {"damaged in the middle", 1500000}, {"damaged last byte", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 3 MiB of payload plus the header and entry make the file slightly longer than three 1
        // MiB pieces, so it needs a fourth, short read.
        std::vector<uint8_t> bytes = make_pack({{"big", OV_ASSET_TEXTURE, 1, false, {}, 3u << 20}});
        // flip counts back from the end: 1 is the last byte, and 1500000 lies in the second of the
        // pieces, well away from both ends. XOR with a non-zero value is sure to change the byte.
        if (c.flip) bytes[bytes.size() - (size_t)c.flip] ^= 0x20;
        uint32_t id = pack_id(c.name);
        ov_res_mount(id, 0);
        uint32_t t = ov_res_request(name("big"), OV_ASSET_TEXTURE);
        fake_clock_tick_per_read_ms(1.0);
        ov_res_set_read_budget(0.5f);  // one piece an update
        ASSERT_EQ(ov_res_load_pack(id, write("big.ovpack", bytes).c_str()), 0);
        std::vector<uint32_t> received;
        g_log.clear();
        // The comparison relies on the state order: idle, requested and receiving come before
        // parsed and failed. The limit of 10 ends the loop should the pack get stuck.
        for (int i = 0; i < 10 && ov_res_pack_state(id) <= OV_PACK_RECEIVING; i++) {
            ov_res_update();
            uint32_t got = 0, total = 0;
            ov_res_pack_progress(id, &got, &total);
            if (ov_res_pack_state(id) == OV_PACK_RECEIVING) {
                EXPECT_EQ(total, (uint32_t)bytes.size());
                received.push_back(got);
            }
        }
        // Three updates leave the pack receiving, with one more MiB each time. The fourth reads
        // the remainder and settles the pack, so it adds no entry.
        EXPECT_EQ(received, (std::vector<uint32_t>{1u << 20, 2u << 20, 3u << 20}));
        if (c.flip) {
            EXPECT_EQ(ov_res_pack_state(id), OV_PACK_FAILED);
            EXPECT_EQ(log_errors(), (std::vector<std::string>{"resource CRC32 mismatch",
                                                              line("resource pack 0x%08X parse failed", id)}));
        } else {
            EXPECT_EQ(ov_res_pack_state(id), OV_PACK_PARSED);
            EXPECT_TRUE(log_errors().empty());
            EXPECT_TRUE(ov_res_is_ready(t));
            EXPECT_TRUE(log_has(line("0 resource pack 0x%08X loaded (%u bytes)", id, (uint32_t)bytes.size())));
        }
        ov_res_unmount(id);
        // The tick would otherwise stay on and move the clock during the setup of the next case.
        fake_clock_tick_per_read_ms(0.0);
    }
}

// The read budget is shared piece by piece: every pack still coming in gets a piece in every
// update whatever its slot, and the CRC of the arriving bytes is paid from the same budget.
TEST_F(ResLoad, EveryLoadingPackMovesOnInEveryUpdateWithinOneBudget) {
    // Time passes either with each look at the clock or with each MiB checked, and the limit for
    // the first update follows from that. In the last case 2 ms per MiB use up 8 ms after 4 MiB,
    // and the limit of 5 leaves one piece to spare. In the middle case a budget of 3 ms is shared
    // by three packs, so none may take more than 4 MiB.
    struct Case {
        const char* name;
        std::vector<uint32_t> mib;  // each pack's payload in slot order, in MiB (0: a few bytes)
        double ms_per_clock_read, crc_ms_per_mib;
        float budget;
        uint32_t most_first_update;  // MiB any one pack may bring in the first update
    } cases[] = {
        {"a small pack behind a large one", {24, 0}, 1.0, 0.0, 4.0f, 6},
        {"three large packs", {8, 8, 8}, 1.0, 0.0, 3.0f, 4},
        {"the checks paid from the budget", {24}, 0.0, 2.0, 8.0f, 5},
    };
    const char* names[] = {"a", "b", "c"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> ids;
        std::vector<uint32_t> sizes;
        for (size_t i = 0; i < c.mib.size(); i++) {
            std::vector<uint8_t> bytes = make_pack({{names[i], OV_ASSET_TEXTURE, (uint8_t)i, false, {}, c.mib[i] << 20}});
            ids.push_back(pack_id(names[i]));
            sizes.push_back((uint32_t)bytes.size());
            ov_res_mount(ids[i], 0);
            ASSERT_EQ(ov_res_load_pack(ids[i], write(names[i], bytes).c_str()), 0);
        }
        // The costs are switched on after the files are written and the loads issued, so the
        // update below is the first thing that spends from the budget.
        fake_clock_tick_per_read_ms(c.ms_per_clock_read);
        s_crc_ms_per_mib = c.crc_ms_per_mib;
        ov_res_set_read_budget(c.budget);
        g_log.clear();
        ov_res_update();
        for (size_t i = 0; i < ids.size(); i++) {
            SCOPED_TRACE(names[i]);
            uint32_t got = 0, total = 0;
            ov_res_pack_progress(ids[i], &got, &total);
            // A pack that has finished counts with its whole file size; one still coming in counts
            // with the bytes it reports as received.
            uint32_t brought = ov_res_pack_state(ids[i]) == OV_PACK_PARSED ? sizes[i] : got;
            EXPECT_GT(brought, 0u) << "every loading pack moves on in every update";
            EXPECT_LE(brought, c.most_first_update << 20) << "the update kept to its budget";
            if (c.mib[i] == 0) {
                // The tiny pack behind the 24 MiB one must finish in the first update, which it
                // would not if the large pack used up the budget first.
                EXPECT_EQ(ov_res_pack_state(ids[i]), OV_PACK_PARSED);
            }
        }
        // Plenty even at one piece an update: the 24 MiB file needs 25 pieces.
        for (int n = 0; n < 100; n++) ov_res_update();
        for (uint32_t id : ids) EXPECT_EQ(ov_res_pack_state(id), OV_PACK_PARSED);
        EXPECT_TRUE(log_errors().empty());
        for (uint32_t id : ids) ov_res_unmount(id);
        fake_clock_tick_per_read_ms(0.0);
        s_crc_ms_per_mib = 0.0;
    }
}

// A look at the opened pack file that fails (fstat) says nothing of what the file is: it is named
// once and retried like a failed open, and the pack loads once a look passes.
TEST_F(ResLoad, FailedLookAtAnOpenedFileIsRetried) {
    // One failure is got over by the first retry, two by the second, so both the first delay and
    // the grown one are used.
    const int failures[] = {1, 2};
    for (int n : failures) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> bytes = make_pack({{"t", OV_ASSET_TEXTURE, 1, false, {}}});
        uint32_t id = pack_id("p");
        ov_res_mount(id, 0);
        // A path of its own: the log says each text once.
        std::string path = write(n == 1 ? "once.ovpack" : "twice.ovpack", bytes);
        // Counts the fstat calls that are still to fail. It must be back at 0 at the end, which
        // shows that each attempt looked at the file once and that no failure is left for the next
        // case.
        g_fstat_failures = n;
        ASSERT_EQ(ov_res_load_pack(id, path.c_str()), 0);
        g_log.clear();
        ov_res_update();
        EXPECT_EQ(g_log, (std::vector<std::string>{
                             "1 resource pack " + line("0x%08X", id) + " cannot be read: " + path +
                                 " (Input/output error; retrying while the game runs)",
                             line("0 resource pack 0x%08X attempt %d, retry in %ums", id, 1, 500)}));
        EXPECT_EQ(ov_res_pack_state(id), OV_PACK_IDLE);
        fake_clock_advance_ms(500);
        ov_res_update();
        if (n == 2) {
            EXPECT_EQ(ov_res_pack_state(id), OV_PACK_IDLE);
            // The second delay is 500 * 1.5 = 750 ms, the same growth as for a missing file.
            fake_clock_advance_ms(750);
            ov_res_update();
        }
        EXPECT_EQ(ov_res_pack_state(id), OV_PACK_PARSED);
        EXPECT_EQ(slot(id)->attempts, n + 1);
        EXPECT_EQ(g_fstat_failures, 0);
        ov_res_unmount(id);
    }
}

// Five assets are activated at a fixed cost each, and per_update gives how many must go in each
// update. The time used is compared with the budget before an asset starts, so the last one may
// run past it. A budget of 0 or less sets no limit: all five go in one update even at 50 ms each.
TEST_F(ResLoad, ActivationKeepsToTheBudget) {
    struct Case {
        float budget;
        double ms_each;
        std::vector<uint32_t> per_update;
    } cases[] = {
        {8.0f, 5.0, {2, 2, 1}},   // the second starts at 5 ms, the third would start at 10
        {8.0f, 9.0, {1, 1, 1, 1, 1}},  // always at least one
        {0.0f, 5.0, {5}},
        {-1.0f, 50.0, {5}},
        {8.0f, 0.0, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        SCOPED_TRACE(c.ms_each);
        uint32_t id = pack_id("p");
        ov_res_mount(id, 0);
        std::vector<asset_def_t> assets;
        const char* names[] = {"a", "b", "c", "d", "e"};
        for (uint8_t i = 0; i < 5; i++) assets.push_back({names[i], OV_ASSET_MESH, i, false, {}});
        ASSERT_EQ(ov_res_load_pack(id, write("p.ovpack", make_pack(assets)).c_str()), 0);
        ov_res_set_activation_budget(c.budget);
        g_fake.ms_per_activation = c.ms_each;
        for (uint32_t n : c.per_update) {
            g_log.clear();
            ov_res_update();
            // The first update also loads the pack, so only its last log line is compared.
            EXPECT_EQ(g_log.back(), "0 resource activated " + std::to_string(n) + " assets");
        }
        g_log.clear();
        ov_res_update();
        EXPECT_TRUE(g_log.empty());
        // The cursor has reached the end of the asset table, so later updates have nothing left to
        // activate and log nothing.
        EXPECT_EQ(slot(id)->activation_cursor, ov_res_high_water());
        ov_res_unmount(id);
    }
}

TEST_F(ResLoad, MalformedPayloadFailsOnlyThatAsset) {
    std::vector<uint8_t> bytes = make_pack({{"good", OV_ASSET_TEXTURE, 1, false, {}}, {"bad", OV_ASSET_TEXTURE, 2, false, {}}});
    // Break the second payload's magic; payloads are under the CRC, so patch it after the writer.
    uint32_t offset;
    // Skips the 32-byte header and the 24-byte entry of "good", then reads the offset at byte 8 of
    // the second entry, 64 bytes into the file.
    memcpy(&offset, bytes.data() + 32 + 24 + 8, 4);
    bytes[offset] = 'X';
    ov_pack_header_t h;
    memcpy(&h, bytes.data(), sizeof h);
    // The CRC covers what follows the header. Without a new one the whole pack would be refused,
    // as in BadCrcFailsForGood, and the check of the single asset would not be reached.
    h.crc32 = ov_crc32(bytes.data() + h.header_size, (uint32_t)bytes.size() - h.header_size);
    memcpy(bytes.data(), &h, sizeof h);
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ASSERT_EQ(ov_res_load_pack(id, write("p.ovpack", bytes).c_str()), 0);
    uint32_t good = ov_res_request(name("good"), OV_ASSET_TEXTURE);
    uint32_t bad = ov_res_request(name("bad"), OV_ASSET_TEXTURE);
    ov_res_update();
    EXPECT_TRUE(ov_res_is_ready(good));
    EXPECT_EQ(ov_res_state(bad), OV_RES_FAILED);
    char text[160];
    snprintf(text, sizeof text, "resource activate: texture 0x%016llX in pack 0x%08X fails its header check",
             (unsigned long long)name("bad"), id);
    EXPECT_EQ(log_errors(), std::vector<std::string>{text});
}

TEST_F(ResLoad, AutoReleaseWaitsForPinsAndReloadsOnDemand) {
    std::vector<uint8_t> bytes = make_pack({{"font/main", OV_ASSET_FONT, 1, false, {}}});
    uint32_t low = pack_id("low");
    ov_res_mount(low, 0);
    std::string path = write("fonts.ovpack", bytes);
    ASSERT_EQ(ov_res_load_pack(low, path.c_str()), 0);
    // Allows the bytes to go once the pack has been idle for 1000 ms and nothing pins them. The
    // active font is such a pin, since it goes on using the pack's bytes.
    ov_res_set_blob_policy(low, OV_BLOB_AUTO, 1000);
    uint32_t f = ov_res_request(name("font/main"), OV_ASSET_FONT);
    ov_res_update();
    ASSERT_TRUE(ov_res_is_ready(f));
    uint16_t low_slot = ov_res_find_pack(low);
    // Five times the release delay, so only the pin can still be holding the bytes. The second
    // update shows that the warning is not repeated.
    fake_clock_advance_ms(5000);
    g_log.clear();
    ov_res_update();
    ov_res_update();
    char text[160];
    // The three escaped bytes are a dash in UTF-8. A hex escape runs on as long as hex digits
    // follow, so the space after it is needed to end it.
    snprintf(text, sizeof text, "1 resource blob pack %u pinned (pins=1) \xE2\x80\x94 OV_BLOB_AUTO held as KEEP",
             low_slot);
    EXPECT_EQ(g_log, std::vector<std::string>{text}) << "warned once";
    EXPECT_NE(slot(low)->blob, nullptr);

    // A higher pack takes the request over; the low pack goes idle and its bytes go after the delay.
    uint32_t high = pack_id("high");
    ov_res_mount(high, 5);
    // This pack is parsed from memory, while the low one has a path and can therefore be read
    // again later.
    ASSERT_EQ(parse_copy(high, make_pack({{"font/main", OV_ASSET_FONT, 2, false, {}}})), 0);
    ov_res_update();
    EXPECT_EQ(slot(low)->pins, 0u);
    // The delay counts from the update that moved the font to the high pack, not from the load, so
    // the bytes are still there at 999 ms and gone at 1000.
    fake_clock_advance_ms(999);
    ov_res_update();
    EXPECT_NE(slot(low)->blob, nullptr);
    fake_clock_advance_ms(1);
    ov_res_update();
    EXPECT_EQ(slot(low)->blob, nullptr);
    EXPECT_EQ(slot(low)->size, bytes.size()) << "kept to verify a reload";
    EXPECT_EQ(ov_res_pack_state(low), OV_PACK_PARSED);

    // Dropping the high pack: the request needs the low pack's bytes again.
    g_log.clear();
    ov_res_unmount(high);
    ov_res_update();
    // This update finds that the font needs bytes which are gone: the request goes back to loading
    // and the low pack from parsed to idle. Reading the file again is left to the next update.
    EXPECT_EQ(ov_res_state(f), OV_RES_LOADING);
    EXPECT_EQ(ov_res_pack_state(low), OV_PACK_IDLE);
    ov_res_update();
    EXPECT_TRUE(ov_res_is_ready(f));
    EXPECT_NE(slot(low)->blob, nullptr);
    EXPECT_TRUE(log_has(line("0 resource pack 0x%08X loaded (%u bytes)", low, (uint32_t)bytes.size())));
    // The count starts again for a reload, so the attempt of the first load is not added to it.
    EXPECT_EQ(slot(low)->attempts, 1);
}

TEST_F(ResLoad, ReloadOfAChangedFileIsRefused) {
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    std::string path = write("p.ovpack", make_pack({{"t", OV_ASSET_TEXTURE, 1, false, {}}}));
    ASSERT_EQ(ov_res_load_pack(id, path.c_str()), 0);
    // Textures do not pin the pack, so 10 ms after activation the bytes are released and later
    // needs go back to the file.
    ov_res_set_blob_policy(id, OV_BLOB_AUTO, 10);
    uint32_t t = ov_res_request(name("t"), OV_ASSET_TEXTURE);
    ov_res_update();
    fake_clock_advance_ms(10);
    ov_res_update();
    ASSERT_EQ(slot(id)->blob, nullptr);
    EXPECT_TRUE(ov_res_is_ready(t)) << "textures do not need the bytes once activated";

    // The first replacement has another size and the second has the same size with other contents,
    // so comparing sizes alone would let the second one through.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"grew", make_pack({{"t", OV_ASSET_TEXTURE, 1, false, {}}, {"u", OV_ASSET_TEXTURE, 2, false, {}}})},
        {"same size, other bytes", make_pack({{"t", OV_ASSET_TEXTURE, 7, false, {}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("p.ovpack", c.bytes);
        // Evicting the activated textures makes the request need its bytes again, which sends the
        // pack back to idle so that the next update reads the changed file.
        ov_res_evict_type(OV_ASSET_TEXTURE);  // a context restore needs the bytes again
        EXPECT_EQ(ov_res_pack_state(id), OV_PACK_IDLE);
        g_log.clear();
        ov_res_update();
        EXPECT_EQ(ov_res_pack_state(id), OV_PACK_FAILED);
        ASSERT_EQ(log_errors().size(), 1u);
        // rfind with position 0 can match only at the start, so this tests a prefix. What follows
        // in the message may differ between the two cases.
        EXPECT_EQ(log_errors()[0].rfind(line("resource pack 0x%08X reload refused", id), 0), 0u) << log_errors()[0];
        EXPECT_FALSE(ov_res_is_ready(t));
        // Back to the released state for the next case.
        ov_res_unmount(id);
        // Failed is final, so the pack is mounted anew. The original file is put back first,
        // loaded and left to be released again, which gives the next case the same start.
        ov_res_mount(id, 0);
        write("p.ovpack", make_pack({{"t", OV_ASSET_TEXTURE, 1, false, {}}}));
        ASSERT_EQ(ov_res_load_pack(id, path.c_str()), 0);
        ov_res_set_blob_policy(id, OV_BLOB_AUTO, 10);
        ov_res_update();
        fake_clock_advance_ms(10);
        ov_res_update();
        ASSERT_EQ(slot(id)->blob, nullptr);
    }
}

TEST_F(ResLoad, UrlLoadsFollowTheHttpSlot) {
    uint32_t id = pack_id("web");
    ov_res_mount(id, 0);
    // Set before the load because the request takes the timeout along when it is issued, as the
    // slot view shows.
    ov_res_set_http_idle_timeout(3000);
    ASSERT_EQ(ov_res_load_pack_url(id, "https://cdn.invalid/web.ovpack"), 0);
    ASSERT_EQ(g_fake_http_started.size(), 1u);
    uint16_t s = g_fake_http_started[0];
    ov_http_slot_view_t view = {};
    ASSERT_TRUE(ov_http_slot_view(s, &view));
    EXPECT_EQ(view.idle_timeout_ms, 3000u);
    EXPECT_STREQ(view.method, "GET");
    ov_res_update();
    EXPECT_EQ(ov_res_pack_state(id), OV_PACK_REQUESTED);
    ov_http_slot_set_progress(s, 10, 100);
    ov_res_update();
    EXPECT_EQ(ov_res_pack_state(id), OV_PACK_RECEIVING);
    uint32_t got = 0, total = 0;
    ov_res_pack_progress(id, &got, &total);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(total, 100u);
    ov_http_slot_complete(s, 404, nullptr, 0);
    g_log.clear();
    ov_res_update();
    // An HTTP error is retried like a missing file, with the same first delay of 500 ms, and it
    // adds an error line with the status.
    EXPECT_EQ(g_log, (std::vector<std::string>{line("2 resource pack 0x%08X http status %u", id, 404),
                                               line("0 resource pack 0x%08X attempt %d, retry in %ums", id, 1, 500)}));
    fake_clock_advance_ms(500);
    ov_res_update();
    // The retry issues a new request and does not revive the old one, so the answer below goes to
    // the second slot started.
    ASSERT_EQ(g_fake_http_started.size(), 2u);
    std::vector<uint8_t> bytes = make_pack({{"t", OV_ASSET_TEXTURE, 1, false, {}}});
    // Allocated with malloc because the completed slot takes the buffer over; the test does not
    // free it.
    uint8_t* response = (uint8_t*)malloc(bytes.size());
    memcpy(response, bytes.data(), bytes.size());
    ov_http_slot_complete(g_fake_http_started[1], 200, response, (uint32_t)bytes.size());
    ov_res_update();
    EXPECT_EQ(ov_res_pack_state(id), OV_PACK_PARSED);
    // The HTTP slot has been released once the bytes were taken, so nothing is left for an unmount
    // to cancel.
    EXPECT_EQ(slot(id)->io_handle, 0u);
}

TEST_F(ResLoad, HttpIdleWatchdog) {
    ov_http_request_desc_t d = {};
    d.idle_timeout_ms = 100;
    uint32_t h = ov_http_request("https://slow.invalid/", &d);
    // The low 16 bits of a request handle are its slot number, which the backend calls below
    // expect.
    uint16_t s = (uint16_t)(h & 0xFFFF);
    ov_http_poll();
    fake_clock_advance_ms(60);
    ov_http_slot_set_progress(s, 5, 50);
    ov_http_poll();  // progress resets the watchdog
    // 159.5 ms after the start but only 99.5 ms after the last progress, so a watchdog measuring
    // total time would already have fired. One more millisecond takes the idle time to 100.5, past
    // the limit of 100.
    fake_clock_advance_ms(99.5);
    ov_http_poll();
    EXPECT_EQ(ov_http_state(h), OV_HTTP_RECEIVING);
    g_log.clear();
    fake_clock_advance_ms(1);
    ov_http_poll();
    EXPECT_EQ(ov_http_state(h), OV_HTTP_FAILED);
    EXPECT_EQ(g_log, std::vector<std::string>{"2 http_stub request idle for 100 ms after 5 bytes: https://slow.invalid/"});
    EXPECT_EQ(g_fake_http_cancelled, std::vector<uint16_t>{s});
    ov_http_free(h);
    EXPECT_EQ(g_fake_http_cancelled.size(), 1u) << "a failed request is not cancelled twice";
}

// No update runs in between, so the request is still open at the unmount. Without the cancel, the
// transfer would go on for a pack that no longer exists.
TEST_F(ResLoad, UnmountCancelsTheRequestInFlight) {
    uint32_t id = pack_id("web");
    ov_res_mount(id, 0);
    ASSERT_EQ(ov_res_load_pack_url(id, "https://cdn.invalid/a"), 0);
    ov_res_unmount(id);
    EXPECT_EQ(g_fake_http_cancelled.size(), 1u);
}

// With the file slots shut down the read cannot even be issued. The call returns 2 and the pack
// fails for good, unlike a missing file, which is found out during an update and retried.
TEST_F(ResLoad, IssueFailureIsFinal) {
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ov_file_shutdown();  // no slot can be had
    g_log.clear();
    EXPECT_EQ(ov_res_load_pack(id, "/nowhere"), 2);
    EXPECT_EQ(log_errors(), std::vector<std::string>{"resource load failed to issue I/O request"});
    EXPECT_EQ(ov_res_pack_state(id), OV_PACK_FAILED);
}

using ResLoadDeathTest = ResLoad;

// State 1 is requested: the first load has been issued and no update has run, so "/x" is not
// looked at and a second load is refused. A virtual pack has no file behind it and cannot be
// loaded at all.
TEST_F(ResLoadDeathTest, LoadingMisuseStops) {
    EXPECT_DEATH(ov_res_load_pack(pack_id("nope"), "/x"), "is not mounted");
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ASSERT_EQ(ov_res_load_pack(id, "/x"), 0);
    EXPECT_DEATH(ov_res_load_pack(id, "/x"), "is in state 1, not idle");
    uint32_t v = pack_id("virtual");
    ov_res_mount_virtual(v, 0);
    EXPECT_DEATH(ov_res_load_pack(v, "/x"), "is virtual");
}

}  // namespace
