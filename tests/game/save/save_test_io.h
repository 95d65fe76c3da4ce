#pragma once
// Shared by the save tests: an I/O table for the storage seam that fails one chosen
// call or every call of one kind, a log capture, and small file helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "game/save/game_storage.h"

namespace fs = std::filesystem;

// ---- fake I/O: fails one chosen call, or every call of one kind ----

enum fake_op_t { OP_OPEN, OP_READ, OP_WRITE, OP_FLUSH, OP_SYNC, OP_CLOSE, OP_RENAME, OP_SYNC_DIR, OP_REMOVE, OP_MAKE_DIR,
                 OP_LOCK, OP_COUNT };
inline const char* const k_op_names[OP_COUNT] = {"open",   "read",     "write",  "flush",    "sync",  "close",
                                                 "rename", "sync_dir", "remove", "make_dir", "lock"};

struct fake_state_t {
    int64_t calls;
    int64_t fail_at;  // index of the one call to fail, -1 for none
    int fired_op;
    int err;
    int always_op;  // every call of this kind fails (up to always_left times), -1 for none
    int always_left;
    std::string always_path;  // when not empty, only calls naming this path
    std::string always_mode;  // when not empty, only opens with this mode
    int op_calls[OP_COUNT];
};
inline fake_state_t g_fake;

inline void fake_reset() {
    g_fake.calls = 0;
    g_fake.fail_at = -1;
    g_fake.fired_op = -1;
    g_fake.err = EIO;
    g_fake.always_op = -1;
    g_fake.always_left = INT_MAX;
    g_fake.always_path.clear();
    g_fake.always_mode.clear();
    memset(g_fake.op_calls, 0, sizeof(g_fake.op_calls));
}

inline bool fake_hit(fake_op_t op, const char* path = nullptr, const char* mode = nullptr) {
    g_fake.op_calls[op]++;
    int64_t index = g_fake.calls++;
    bool hit = false;
    if (index == g_fake.fail_at) {
        g_fake.fired_op = op;
        hit = true;
    } else if (op == g_fake.always_op && g_fake.always_left > 0 &&
               (g_fake.always_path.empty() || (path && g_fake.always_path == path)) &&
               (g_fake.always_mode.empty() || (mode && g_fake.always_mode == mode))) {
        g_fake.always_left--;
        hit = true;
    }
    if (hit) errno = g_fake.err;
    return hit;
}

inline FILE* fake_open(const char* path, const char* mode) {
    return fake_hit(OP_OPEN, path, mode) ? nullptr : fopen(path, mode);
}
// A failing read or write moves half the bytes, as a real short transfer would.
inline size_t fake_read(void* buffer, size_t size, FILE* file) {
    if (fake_hit(OP_READ)) {
        size_t n = fread(buffer, 1, size / 2, file);
        errno = g_fake.err;
        return n;
    }
    return fread(buffer, 1, size, file);
}
inline size_t fake_write(const void* buffer, size_t size, FILE* file) {
    if (fake_hit(OP_WRITE)) {
        size_t n = fwrite(buffer, 1, size / 2, file);
        fflush(file);
        errno = g_fake.err;
        return n;
    }
    return fwrite(buffer, 1, size, file);
}
inline int fake_flush(FILE* file) { return fake_hit(OP_FLUSH) ? EOF : fflush(file); }
inline int fake_sync(FILE* file) { return fake_hit(OP_SYNC) ? -1 : fsync(fileno(file)); }
inline int fake_close(FILE* file) {
    if (fake_hit(OP_CLOSE)) {
        fclose(file);
        errno = g_fake.err;
        return EOF;
    }
    return fclose(file);
}
inline int fake_rename(const char* from, const char* to) {
    return fake_hit(OP_RENAME, to) ? -1 : game_storage_native_default_io()->rename(from, to);
}
inline int fake_sync_dir(const char* path) {
    return fake_hit(OP_SYNC_DIR, path) ? -1 : game_storage_native_default_io()->sync_dir(path);
}
inline int fake_remove(const char* path) { return fake_hit(OP_REMOVE, path) ? -1 : unlink(path); }
inline int fake_make_dir(const char* path) { return fake_hit(OP_MAKE_DIR, path) ? -1 : mkdir(path, 0755); }
inline int fake_lock(int fd) { return fake_hit(OP_LOCK) ? -1 : game_storage_native_default_io()->lock(fd); }

inline const game_storage_io_t k_fake_io = {fake_open,   fake_read,     fake_write,  fake_flush,    fake_sync, fake_close,
                                            fake_rename, fake_sync_dir, fake_remove, fake_make_dir, fake_lock};

// ---- log capture ----

inline std::vector<std::string> g_warnings;
inline void capture_sink(int32_t level, const char*, const char* text, void*) {
    if (level == OV_LOG_WARN) g_warnings.push_back(text);
}

// ---- file helpers ----

inline void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

inline std::string get_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool entry_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names of every entry under dir ending in suffix.
inline std::vector<std::string> entries_ending(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
        std::string name = e.path().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    return names;
}

inline std::string big_text(size_t size, char seed) {
    std::string text(size, 'x');
    for (size_t i = 0; i < size; i++) text[i] = (char)('a' + (i * 7 + (size_t)seed) % 26);
    return text;
}

inline void set_mtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}
