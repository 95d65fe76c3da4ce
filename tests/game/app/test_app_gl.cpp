// The real game binary under a virtual X server: it starts, draws frames, and exits 0 when its
// window is asked to close (the window manager's delete message), with the save written. Each case
// runs a hard link of the binary in its own folder, so the packs it finds beside it are the case's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

// After GoogleTest: the X headers define short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

static std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Other tests' windows come and go on the same server while the tree is walked.
static int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The process that owns a window, from the _NET_WM_PID property GLFW sets; 0 when absent.
static long window_pid(Display* display, Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = 0;
    Atom property = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1)
        pid = *(long*)data;
    if (data) XFree(data);
    return pid;
}

// Other test programs open windows with the same title on this server: match the process too.
static Window find_window(Display* display, Window parent, pid_t pid) {
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; i++) {
        if (window_pid(display, children[i]) == pid) found = children[i];
        if (!found) found = find_window(display, children[i], pid);
    }
    if (children) XFree(children);
    return found;
}

static void send_close(Display* display, Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

struct run_result_t {
    bool window_seen = false;
    bool exited = false;
    int status = -1;
    std::string out, err;
    fs::path save_dir;
    struct timespec close_time = {};
};

static bool child_exited(pid_t pid, run_result_t* r) {
    if (!r->exited && waitpid(pid, &r->status, WNOHANG) == pid) r->exited = true;
    return r->exited;
}

static std::string log_of(const fs::path& folder) {
    return read_text(folder / "stdout.txt") + read_text(folder / "stderr.txt");
}

// The game has booted (its save is loaded) and its frames run.
static bool booted(const std::string& log) { return log.find("boot load:") != std::string::npos; }

// Starts the binary in `folder`, waits for its window and then until its log satisfies `ready`
// (the game writes its log a line at a time), and asks it to close. Nothing here counts wall time:
// a game that never gets there is stopped by the test runner's own time limit.
static run_result_t run_game(const fs::path& folder,
                             const std::function<bool(const std::string& log)>& ready = booted) {
    run_result_t r;
    const char* bin = getenv("OV_BINARY_DIR");
    fs::path exe = folder / "corvessa";
    std::error_code ec;
    fs::create_hard_link(fs::path(bin) / "bin" / "corvessa", exe, ec);
    if (ec) fs::copy_file(fs::path(bin) / "bin" / "corvessa", exe, fs::copy_options::overwrite_existing);
    r.save_dir = folder / "save";
    fs::create_directories(r.save_dir);

    pid_t pid = fork();
    if (pid == 0) {
        int out = open((folder / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        setenv("GAME_STORAGE_ROOT", r.save_dir.c_str(), 1);
        // The sanitized game checks its leaks at exit: system libraries' blocks are suppressed by
        // the list built into it, so any report is ours and fails the run's exit status.
        setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
        execl(exe.c_str(), exe.c_str(), (char*)nullptr);
        _exit(127);
    }
    Display* display = XOpenDisplay(nullptr);
    XSetErrorHandler(ignore_x_errors);
    Window window = 0;
    if (display) {
        while (!window && !child_exited(pid, &r)) {
            window = find_window(display, DefaultRootWindow(display), pid);
            if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        r.window_seen = window != 0;
        while (window && !child_exited(pid, &r) && !ready(log_of(folder)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock_gettime(CLOCK_REALTIME, &r.close_time);
    }
    // On a loaded machine the first request may land before the game polls; ask again until it goes.
    for (int i = 0; !child_exited(pid, &r); i++) {
        if (window && i % 50 == 0) send_close(display, window);
        if (!window) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (display) XCloseDisplay(display);
    r.out = read_text(folder / "stdout.txt");
    r.err = read_text(folder / "stderr.txt");
    return r;
}

static fs::path case_folder(const char* name) {
    fs::path folder = fs::path(getenv("OV_BINARY_DIR")) / "artifacts" / "app_run" / name;
    fs::remove_all(folder);
    fs::create_directories(folder / "assets");
    return folder;
}

static size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

static void expect_clean_exit_with_save(const run_result_t& r) {
    ASSERT_TRUE(r.window_seen) << r.err;
    ASSERT_TRUE(r.exited) << "no exit after the close request\n" << r.err;
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_NE(r.out.find("boot load: new save"), std::string::npos) << r.out;
    fs::path save = r.save_dir / "autosave.json";
    ASSERT_TRUE(fs::exists(save));
    // Written again at exit, after the close request.
    struct stat st = {};
    ASSERT_EQ(stat(save.c_str(), &st), 0);
    double written = (double)st.st_mtim.tv_sec + 1e-9 * (double)st.st_mtim.tv_nsec;
    double closed = (double)r.close_time.tv_sec + 1e-9 * (double)r.close_time.tv_nsec;
    EXPECT_GE(written + 0.02, closed);
}

TEST(AppRun, WithoutGamePackStartsAndClosesCleanly) {
    run_result_t r = run_game(case_folder("no_pack"));
    expect_clean_exit_with_save(r);
    EXPECT_EQ(count_of(r.err, "game.ovpack (retrying"), 1u) << r.err;
}

TEST(AppRun, DamagedGamePackStartsAndClosesCleanly) {
    fs::path folder = case_folder("damaged_pack");
    std::ofstream(folder / "assets" / "game.ovpack") << "not a pack at all";
    run_result_t r = run_game(folder);
    expect_clean_exit_with_save(r);
    EXPECT_EQ(count_of(r.err, "game.ovpack (retrying"), 0u) << r.err;
}

// Everything the player's disk can get wrong at once: a truncated game pack, no music pack and an
// unreadable save. The game still runs on what is left, names each fault once, keeps the damaged
// save aside rather than deleting it, and closes normally.
TEST(AppRun, DamagedPackMissingMusicAndDamagedSave) {
    fs::path folder = case_folder("damaged_all");
    fs::path assets = fs::path(getenv("OV_BINARY_DIR")) / "bin" / "assets";
    fs::copy_file(assets / "ui_screens.ovpack", folder / "assets" / "ui_screens.ovpack");
    {
        std::ifstream in(assets / "game.ovpack", std::ios::binary);
        std::string head(65536, '\0');
        in.read(head.data(), (std::streamsize)head.size());
        head.resize((size_t)in.gcount());
        std::ofstream(folder / "assets" / "game.ovpack", std::ios::binary) << head;
    }
    const std::string damaged = "{\"version\": 3, \"progress\": {\"money\": 12";
    fs::create_directories(folder / "save");
    std::ofstream(folder / "save" / "autosave.json") << damaged;

    // The music pack is asked for after the screens pack: run until its one warning line.
    run_result_t r = run_game(folder, [](const std::string& log) {
        return booted(log) && log.find("music.ovpack (retrying") != std::string::npos;
    });
    ASSERT_TRUE(r.window_seen) << r.err;
    ASSERT_TRUE(r.exited) << "no exit after the close request\n" << r.err;
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    std::string log = r.out + r.err;
    EXPECT_EQ(count_of(log, "parse failed"), 1u) << log;         // the game pack
    // A missing pack is retried with a growing delay while the game runs; its first miss is said once.
    size_t music = log.find("music.ovpack");
    ASSERT_NE(music, std::string::npos) << log;
    size_t id_at = log.rfind("pack 0x", music);
    ASSERT_NE(id_at, std::string::npos) << log;
    std::string id = log.substr(id_at, 15);
    EXPECT_EQ(count_of(log, id + " attempt 1, retry in 500ms"), 1u) << log;
    EXPECT_LE(count_of(log, id + " attempt 2, retry in 750ms"), 1u) << log;
    EXPECT_EQ(count_of(log, "boot load: read-only -- primary and backup corrupt; quarantined"), 1u) << log;
    // The damaged bytes are kept aside; nothing is written over them before a new game starts.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(r.save_dir))
        if (entry.path().filename() != "autosave.json" && read_text(entry.path()) == damaged) kept = true;
    EXPECT_TRUE(kept) << "damaged save not kept in quarantine";
}

// Pack files the player's disk can get wrong: each is named by exactly one warning or error
// line (no endless retries said only as INFO), none can hang the game, and it closes normally.
TEST(AppRun, OddPackFilesAreNamedOnceAndNeverHang) {
    fs::path assets = fs::path(getenv("OV_BINARY_DIR")) / "bin" / "assets";
    struct {
        const char* name;
        const char* file;  // the pack file made odd; the other two are the real ones
        int kind;  // 0 FIFO, 1 folder, 2 link to /dev/zero, 3 empty, 4 deleted, 5 4 GiB, 6 the real pack grown to 2 GiB
        const char* line;
    } cases[] = {
        {"game_fifo", "game.ovpack", 0, "game.ovpack is not a regular file"},
        {"game_folder", "game.ovpack", 1, "game.ovpack is not a regular file"},
        {"game_dev_zero", "game.ovpack", 2, "game.ovpack is not a regular file"},
        {"game_empty", "game.ovpack", 3, "game.ovpack is empty"},
        {"screens_empty", "ui_screens.ovpack", 3, "ui_screens.ovpack is empty"},
        {"music_deleted", "music.ovpack", 4, "music.ovpack (retrying while the game runs)"},
        {"game_4gib", "game.ovpack", 5, "game.ovpack is too large to read (2 GiB or more)"},
        {"game_2gib", "game.ovpack", 6, "game.ovpack is 2147483647 bytes, more than the"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = case_folder(c.name);
        for (const char* pack : {"game.ovpack", "ui_screens.ovpack", "music.ovpack"}) {
            fs::path target = folder / "assets" / pack;
            if (std::string(pack) != c.file) {
                fs::copy_file(assets / pack, target);
            } else if (c.kind == 0) {
                ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
            } else if (c.kind == 1) {
                fs::create_directories(target / "inside");
            } else if (c.kind == 2) {
                fs::create_symlink("/dev/zero", target);
            } else if (c.kind == 3) {
                std::ofstream(target).close();
            } else if (c.kind == 5 || c.kind == 6) {
                // Sparse: the size is real, the disk holds at most the pack's own bytes.
                if (c.kind == 6) fs::copy_file(assets / pack, target);
                int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(ftruncate(fd, c.kind == 5 ? (off_t)4 << 30 : (off_t)INT32_MAX), 0);
                close(fd);
            }
        }
        run_result_t r =
            run_game(folder, [&](const std::string& log) { return booted(log) && log.find(c.line) != std::string::npos; });
        expect_clean_exit_with_save(r);
        EXPECT_EQ(count_of(r.err, c.line), 1u) << r.err;
        EXPECT_EQ(count_of(r.err, c.file), 1u) << r.err;
        fs::remove_all(folder / "assets");  // no gigabyte-sized files left among the artifacts
    }
}

// The first frame shows the black the film fades in from; the first picture (the film's first
// panel) follows. Each is said once, the picture not before the frame.
TEST(AppRun, FirstPictureIsSaidOnceAfterTheFirstFrame) {
    fs::path folder = case_folder("first_picture");
    fs::path assets = fs::path(getenv("OV_BINARY_DIR")) / "bin" / "assets";
    for (const char* pack : {"game.ovpack", "ui_screens.ovpack", "music.ovpack"}) {
        std::error_code ec;
        fs::create_hard_link(assets / pack, folder / "assets" / pack, ec);
        if (ec) fs::copy_file(assets / pack, folder / "assets" / pack);
    }
    run_result_t r = run_game(folder, [](const std::string& log) {
        return booted(log) && log.find("first picture drawn") != std::string::npos;
    });
    expect_clean_exit_with_save(r);
    EXPECT_EQ(count_of(r.out, "first frame presented "), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "first picture drawn "), 1u) << r.out;
    size_t frame_at = r.out.find("first frame presented "), picture_at = r.out.find("first picture drawn ");
    ASSERT_NE(frame_at, std::string::npos);
    ASSERT_NE(picture_at, std::string::npos);
    EXPECT_LE(atol(r.out.c_str() + frame_at + 22), atol(r.out.c_str() + picture_at + 20)) << r.out;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
}

// No display at all: one line that says so, and exit status 1 -- not a trap and a core dump.
TEST(AppRun, WithoutADisplayExitsWithStatusOne) {
    fs::path folder = case_folder("no_display");
    fs::path exe = folder / "corvessa";
    fs::copy_file(fs::path(getenv("OV_BINARY_DIR")) / "bin" / "corvessa", exe);
    pid_t pid = fork();
    if (pid == 0) {
        int err = open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("GAME_STORAGE_ROOT", (folder / "save").c_str(), 1);
        execl(exe.c_str(), exe.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string err = read_text(folder / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_EQ(count_of(err, "cannot start: no display to open the window on"), 1u) << err;
    EXPECT_EQ(count_of(err, "[trap]"), 0u) << err;
}
