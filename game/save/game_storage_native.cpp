// File backend of slot storage: root resolution, file names, atomic replace,
// whole-file reads and quarantine. Every call that touches slot data goes
// through the I/O table so each step can be made to fail in tests.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "game/save/game_storage.h"

enum {
    STORAGE_CHUNK = 8192,
    STORAGE_RETRIES = 7,
    STORAGE_COPY_KINDS = 4,
    STORAGE_TEMP_TRIES = 16,  // unique temporary names tried before a write gives up
};

// Sleeps before the 2nd..8th rename attempt; absorbs short holds on the target.
static const int32_t k_replace_sleep_ms[STORAGE_RETRIES] = {0, 0, 15, 30, 60, 120, 240};
static const char* const k_copy_suffix[STORAGE_COPY_KINDS] = {".premigration", ".premigration-kept",
                                                               ".premigration-latest", ".premigration-hold"};

static FILE* io_open(const char* path, const char* mode) { return fopen(path, mode); }
static size_t io_read(void* buffer, size_t size, FILE* file) { return fread(buffer, 1, size, file); }
static size_t io_write(const void* buffer, size_t size, FILE* file) { return fwrite(buffer, 1, size, file); }
static int io_flush(FILE* file) { return fflush(file); }
static int io_sync(FILE* file) { return fsync(fileno(file)); }
static int io_close(FILE* file) { return fclose(file); }
static int io_rename(const char* from, const char* to) { return rename(from, to); }
static int io_remove(const char* path) { return unlink(path); }
static int io_make_dir(const char* path) { return mkdir(path, 0755); }
static int io_lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB); }

static int io_sync_dir(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = fsync(fd);
    int code = errno;
    close(fd);
    errno = code;
    return result;
}

static const game_storage_io_t k_posix_io = {io_open,  io_read,     io_write,  io_flush,   io_sync,    io_close,
                                             io_rename, io_sync_dir, io_remove, io_make_dir, io_lock};

static struct {
    char root_override[GAME_STORAGE_PATH_CAP];
    const game_storage_io_t* io;
    uint32_t temp_serial;                    // makes each write's temporary name unique in the process
    int lock_fd;                             // the locked save folder, or -1
    char lock_root[GAME_STORAGE_PATH_CAP];   // which folder lock_fd holds
} s_storage = {{0}, &k_posix_io, 0, -1, {0}};

const game_storage_io_t* game_storage_native_default_io(void) { return &k_posix_io; }

void game_storage_native_set_io(const game_storage_io_t* io) { s_storage.io = io ? io : &k_posix_io; }

// ---- reasons ----

static void storage_reason(char* err, int32_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static void storage_reason(char* err, int32_t cap, const char* fmt, ...) {
    if (!err || cap <= 0) return;
    va_list args;
    va_start(args, fmt);
    vsnprintf(err, (size_t)cap, fmt, args);
    va_end(args);
}

static void storage_reason_errno(char* err, int32_t cap, const char* what, int code) {
    storage_reason(err, cap, "%s (%s %ld)", what, "errno", (long)code);
}

// errno after a failed call, never 0 (a short fwrite need not set it).
static int storage_errno(void) { return errno ? errno : EIO; }

// ---- names and root ----

bool game_storage_is_simple_name(const char* name) {
    if (!name || !name[0]) return false;
    for (const char* c = name; *c; c++) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_' || *c == '-';
        if (!ok) return false;
    }
    return true;
}

static bool storage_absolute(const char* path) { return path && path[0] == '/'; }

// The variable's value when it is set and not empty.
static const char* storage_env(const char* name) {
    const char* value = getenv(name);
    return value && value[0] ? value : nullptr;
}

static bool storage_resolve_root(char* out, char* err, int32_t cap) {
    if (s_storage.root_override[0]) {
        memcpy(out, s_storage.root_override, sizeof(s_storage.root_override));
        return true;
    }
    const char* direct = storage_env("GAME_STORAGE_ROOT");
    if (storage_absolute(direct)) {
        if (strlen(direct) >= GAME_STORAGE_PATH_CAP) {
            storage_reason(err, cap, "native storage root is too long");
            return false;
        }
        strcpy(out, direct);
        return true;
    }
    // The folder the application folder goes under: local app data, the user's
    // data folder, and only then the temporary folder.
    char base[GAME_STORAGE_PATH_CAP * 2];
    const char* local = storage_env("LOCALAPPDATA");
    const char* xdg = storage_env("XDG_DATA_HOME");
    const char* home = storage_env("HOME");
    int n = 0;
    if (storage_absolute(local)) {
        n = snprintf(base, sizeof(base), "%s", local);
    } else if (storage_absolute(xdg)) {
        n = snprintf(base, sizeof(base), "%s", xdg);
    } else if (storage_absolute(home)) {
        n = snprintf(base, sizeof(base), "%s/.local/share", home);
    } else {
        const char* tmp = storage_env("TMPDIR");
        if (!storage_absolute(tmp)) tmp = "/tmp";
        if (strlen(tmp) >= GAME_STORAGE_PATH_CAP) {
            storage_reason(err, cap, "failed to resolve native storage root");
            return false;
        }
        n = snprintf(base, sizeof(base), "%s", tmp);
    }
    if (n < 0 || n >= (int)sizeof(base) ||
        snprintf(out, GAME_STORAGE_PATH_CAP, "%s/orvane/%s/saves", base, GAME_STORAGE_APP_ID) >= GAME_STORAGE_PATH_CAP) {
        storage_reason(err, cap, "native storage root is too long");
        return false;
    }
    return true;
}

bool game_storage_native_set_root(const char* path) {
    if (!path || !path[0]) {
        s_storage.root_override[0] = 0;
        return true;
    }
    if (!storage_absolute(path) || strlen(path) >= GAME_STORAGE_PATH_CAP) return false;
    strcpy(s_storage.root_override, path);
    return true;
}

void game_storage_native_unlock(void) {
    if (s_storage.lock_fd >= 0) close(s_storage.lock_fd);
    s_storage.lock_fd = -1;
    s_storage.lock_root[0] = 0;
}

static bool storage_fits(char* out, const char* fmt, const char* a, const char* b) __attribute__((format(printf, 2, 0)));
static bool storage_fits(char* out, const char* fmt, const char* a, const char* b) {
    int n = snprintf(out, GAME_STORAGE_PATH_CAP, fmt, a, b);
    return n >= 0 && n < GAME_STORAGE_PATH_CAP;
}

bool game_storage_native_paths(const char* slot, game_storage_paths_t* out, char* err, int32_t cap) {
    if (!game_storage_is_simple_name(GAME_STORAGE_APP_ID)) {
        storage_reason(err, cap, "GAME_STORAGE_APP_ID must be a simple name");
        return false;
    }
    // The slot becomes part of a path: never let a name climb out of the root.
    if (!game_storage_is_simple_name(slot)) {
        storage_reason(err, cap, "storage slot must be a simple name");
        return false;
    }
    if (!storage_resolve_root(out->root, err, cap)) return false;
    bool ok = storage_fits(out->primary, "%s/%s.json", out->root, slot) &&
              storage_fits(out->primary_tmp, "%s%s", out->primary, ".tmp") &&
              storage_fits(out->backup, "%s/%s.bak", out->root, slot) &&
              storage_fits(out->backup_tmp, "%s%s", out->backup, ".tmp") &&
              storage_fits(out->quarantine, "%s/%s.corrupt", out->root, slot);
    if (!ok) storage_reason(err, cap, "resolved storage path is too long");
    return ok;
}

static int32_t storage_kind(int32_t kind) { return kind >= 0 && kind < STORAGE_COPY_KINDS ? kind : 0; }

static bool storage_copy_paths(const char* slot, int32_t kind, char* path, char* tmp, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    int n = snprintf(path, GAME_STORAGE_PATH_CAP, "%s/%s%s", paths.root, slot, k_copy_suffix[storage_kind(kind)]);
    bool ok = n >= 0 && n < GAME_STORAGE_PATH_CAP && storage_fits(tmp, "%s%s", path, ".tmp");
    if (!ok) storage_reason(err, cap, "resolved storage path is too long");
    return ok;
}

// The folder part of path ("/" for a top-level entry, "." for a bare name).
static void storage_parent(const char* path, char* out) {
    const char* slash = strrchr(path, '/');
    if (!slash) {
        strcpy(out, ".");
    } else if (slash == path) {
        strcpy(out, "/");
    } else {
        size_t n = (size_t)(slash - path);
        memcpy(out, path, n);
        out[n] = 0;
    }
}

// ---- whole-file read ----

typedef enum storage_read_result_t {
    STORAGE_READ_DONE,
    STORAGE_READ_ABSENT,      // no such file
    STORAGE_READ_NOT_FILE,    // a folder, device, FIFO or other non-file
    STORAGE_READ_UNOPENABLE,  // open failed for a passing reason: says nothing about the bytes
    STORAGE_READ_DENIED,      // open failed for a reason that will not pass (a link loop, no permission)
    STORAGE_READ_IO,          // opened, but a seek or read failed: says nothing about the bytes either
    STORAGE_READ_BROKEN,      // read whole, but its bytes cannot be used
    STORAGE_READ_NO_FOLDER,   // a part of the path above the file is no folder
} storage_read_result_t;

// Whether a failed open will fail the same way at every later try: the entry under that name
// is no file this game can ever read. Anything else (EIO, EMFILE, ENFILE, ENOMEM, EINTR, EAGAIN,
// and errors not named here) may pass, so it never decides the fate of a save.
static bool storage_open_fails_for_good(int code) {
    return code == ELOOP || code == EACCES || code == EPERM || code == EISDIR || code == ENXIO || code == ENOTDIR;
}

static storage_read_result_t storage_read_whole(const char* path, char** out_text, char* err, int32_t cap) {
    const game_storage_io_t* io = s_storage.io;
    *out_text = nullptr;
    struct stat st;
    if (stat(path, &st) == 0) {
        // Opening a FIFO would block the game; a folder has no text.
        if (!S_ISREG(st.st_mode)) {
            storage_reason(err, cap, "failed to open storage file for read");
            return STORAGE_READ_NOT_FILE;
        }
    } else if (errno == ENOENT) {
        storage_reason(err, cap, "no storage file for slot");
        return STORAGE_READ_ABSENT;
    } else if (errno == ENOTDIR) {
        storage_reason_errno(err, cap, "storage root is not a folder", ENOTDIR);
        return STORAGE_READ_NO_FOLDER;
    }
    errno = 0;
    FILE* file = io->open(path, "rb");
    if (!file) {
        int code = storage_errno();
        if (code == ENOENT) {
            storage_reason(err, cap, "no storage file for slot");
            return STORAGE_READ_ABSENT;
        }
        storage_reason_errno(err, cap, "failed to open storage file for read", code);
        return storage_open_fails_for_good(code) ? STORAGE_READ_DENIED : STORAGE_READ_UNOPENABLE;
    }
    // A failed call (seek, allocation, a short read) is no fault of the bytes: the caller
    // may try again and must not take the file for damaged.
    const char* failure = nullptr;
    int code = 0;
    storage_read_result_t result = STORAGE_READ_IO;
    char* buffer = nullptr;
    off_t size = 0;
    errno = 0;
    if (fseeko(file, 0, SEEK_END) != 0) {
        failure = "failed to seek storage file";
        code = storage_errno();
    } else if ((size = ftello(file)) < 0) {
        failure = "failed to seek storage file";
        code = storage_errno();
    } else if (size > GAME_STORAGE_MAX_TEXT) {
        failure = "storage file is too large";
        result = STORAGE_READ_BROKEN;
    } else if (fseeko(file, 0, SEEK_SET) != 0) {
        failure = "failed to rewind storage file";
        code = storage_errno();
    } else if (!(buffer = (char*)malloc((size_t)size + 1))) {
        failure = "failed to allocate storage buffer";
        code = ENOMEM;
    } else if (errno = 0, size > 0 && io->read(buffer, (size_t)size, file) != (size_t)size) {
        failure = "failed to read storage file";
        code = storage_errno();
    } else if (memchr(buffer, 0, (size_t)size)) {
        failure = "stored document contains an embedded NUL";
        result = STORAGE_READ_BROKEN;
    }
    io->close(file);
    if (failure) {
        free(buffer);
        if (code) {
            storage_reason_errno(err, cap, failure, code);
        } else {
            storage_reason(err, cap, "%s", failure);
        }
        return result;
    }
    buffer[size] = 0;
    *out_text = buffer;
    return STORAGE_READ_DONE;
}

// The status a caller sees for a read that moved nothing.
static int32_t storage_read_status(storage_read_result_t result) {
    switch (result) {
        case STORAGE_READ_DONE: return GAME_STORAGE_READ_OK;
        case STORAGE_READ_ABSENT: return GAME_STORAGE_READ_MISSING;
        case STORAGE_READ_UNOPENABLE:
        case STORAGE_READ_IO: return GAME_STORAGE_READ_IO_ERROR;
        case STORAGE_READ_NO_FOLDER: return GAME_STORAGE_READ_NO_STORAGE;
        case STORAGE_READ_DENIED: return GAME_STORAGE_READ_DENIED;
        default: return GAME_STORAGE_READ_FAILED;
    }
}

bool game_storage_native_read_file(const char* path, char** out_text, int32_t* out_status, char* err, int32_t cap) {
    if (out_status) *out_status = GAME_STORAGE_READ_FAILED;
    char* text = nullptr;
    storage_read_result_t result = storage_read_whole(path, &text, err, cap);
    if (out_status) *out_status = storage_read_status(result);
    if (result != STORAGE_READ_DONE) return false;
    if (out_status) *out_status = GAME_STORAGE_READ_OK;
    if (out_text) {
        *out_text = text;
    } else {
        free(text);
    }
    return true;
}

// ---- atomic write ----

bool game_storage_native_replace(const char* source, const char* target, bool retry) {
    const game_storage_io_t* io = s_storage.io;
    for (int32_t attempt = 0;; attempt++) {
        errno = 0;
        if (io->rename(source, target) == 0) {
            // The rename is durable only once the folder holding the new name is synced. When
            // that fails the target is replaced all the same: saying the write failed would
            // reuse its sequence number for a text that is already on the disk.
            char folder[GAME_STORAGE_PATH_CAP];
            storage_parent(target, folder);
            errno = 0;
            if (io->sync_dir(folder) != 0)
                ov_log(OV_LOG_WARN, nullptr, "game_storage: '%s' was replaced, but its folder could not be synced (errno %d)",
                       target, storage_errno());
            return true;
        }
        int code = storage_errno();
        bool transient = code == EACCES || code == EBUSY || code == ETXTBSY;
        struct stat st;
        bool target_ok = stat(target, &st) != 0 || (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR));
        if (!retry || !transient || !target_ok || attempt >= STORAGE_RETRIES) {
            errno = code;
            return false;
        }
        ov_time_sleep(k_replace_sleep_ms[attempt] / 1000.0);
    }
}

// Creates the folders above target one level at a time. A new folder's own
// name is made durable by syncing its parent.
static bool storage_make_folders(const char* target, char* err, int32_t cap) {
    const game_storage_io_t* io = s_storage.io;
    char path[GAME_STORAGE_PATH_CAP];
    strcpy(path, target);
    for (size_t i = 1; path[i]; i++) {
        if (path[i] != '/') continue;
        path[i] = 0;
        errno = 0;
        if (io->make_dir(path) == 0) {
            char parent[GAME_STORAGE_PATH_CAP];
            storage_parent(path, parent);
            errno = 0;
            if (io->sync_dir(parent) != 0) {
                storage_reason(err, cap, "failed to create storage directory: %s", path);
                return false;
            }
        } else if (errno != EEXIST) {
            // Some file systems refuse mkdir of an existing folder with another error.
            struct stat st;
            if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
                storage_reason(err, cap, "failed to create storage directory: %s", path);
                return false;
            }
        }
        path[i] = '/';
    }
    return true;
}

// A temporary name of its own for every write: "<target's temporary>" with ".tmp" replaced by
// ".<pid>-<serial>.tmp". Two processes (or a stale entry of any kind) never share one.
static bool storage_temp_name(const char* tmp_path, char* out) {
    size_t n = strlen(tmp_path);
    size_t stem = n >= 4 && strcmp(tmp_path + n - 4, ".tmp") == 0 ? n - 4 : n;
    int written = snprintf(out, GAME_STORAGE_PATH_CAP, "%.*s.%ld-%u.tmp", (int)stem, tmp_path, (long)getpid(),
                           (unsigned)++s_storage.temp_serial);
    return written > 0 && written < GAME_STORAGE_PATH_CAP;
}

bool game_storage_native_write_atomic(const char* tmp_path, const char* target, const char* text, char* err,
                                      int32_t cap, bool retry) {
    const game_storage_io_t* io = s_storage.io;
    if (!tmp_path || !target || !text) {
        storage_reason(err, cap, "storage text is required");
        return false;
    }
    if (strlen(target) >= GAME_STORAGE_PATH_CAP || strlen(tmp_path) >= GAME_STORAGE_PATH_CAP) {
        storage_reason(err, cap, "storage path is too long");
        return false;
    }
    if (!storage_make_folders(target, err, cap)) return false;
    // Created exclusively: whatever already sits under a name (a folder, a FIFO, another
    // process's half-written file) is left alone and the next name is tried.
    char temp[GAME_STORAGE_PATH_CAP];
    FILE* file = nullptr;
    int code = 0;
    for (int32_t i = 0; i < STORAGE_TEMP_TRIES && !file; i++) {
        if (!storage_temp_name(tmp_path, temp)) {
            storage_reason(err, cap, "storage path is too long");
            return false;
        }
        errno = 0;
        file = io->open(temp, "wbx");
        code = file ? 0 : storage_errno();
        if (code != EEXIST) break;
    }
    if (!file) {
        storage_reason_errno(err, cap, "failed to open storage temp file for write", code);
        return false;
    }
    // Every byte must be on the disk before the rename makes it the target.
    size_t length = strlen(text);
    errno = 0;
    if (length > 0 && io->write(text, length, file) != length) code = storage_errno();
    errno = 0;
    if (!code && io->flush(file) != 0) code = storage_errno();
    errno = 0;
    if (!code && io->sync(file) != 0) code = storage_errno();
    errno = 0;
    if (io->close(file) != 0 && !code) code = storage_errno();
    if (code) {
        io->remove(temp);
        storage_reason_errno(err, cap, "failed to write storage temp file", code);
        return false;
    }
    if (!game_storage_native_replace(temp, target, retry)) {
        code = storage_errno();
        io->remove(temp);
        storage_reason_errno(err, cap, "failed to replace storage file", code);
        return false;
    }
    return true;
}

// ---- quarantine ----

// Quarantine names are the base ("<slot>.corrupt", number 0) and the base with "-<n>". Each
// file set aside takes the number above the highest in use, so the numbers say in which order
// files were set aside; the names of earlier builds (the base and "-1".."-63") fit the scheme.
// Joined by hand: a name that would not fit is refused, never cut.
static bool storage_quarantine_candidate(const char* base, int64_t number, char* name) {
    char suffix[32] = "";
    int sl = number == 0 ? 0 : snprintf(suffix, sizeof suffix, "-%lld", (long long)number);
    size_t bl = strnlen(base, GAME_STORAGE_PATH_CAP);
    if (sl < 0 || bl + (size_t)sl >= GAME_STORAGE_PATH_CAP) return false;
    memcpy(name, base, bl);
    memcpy(name + bl, suffix, (size_t)sl);
    name[bl + (size_t)sl] = '\0';
    return true;
}

// The number of a quarantine entry's name, or -1 when the name is no quarantine name.
static int64_t storage_quarantine_number(const char* entry, const char* base_name) {
    size_t n = strlen(base_name);
    if (strncmp(entry, base_name, n) != 0) return -1;
    const char* tail = entry + n;
    if (!tail[0]) return 0;
    if (tail[0] != '-' || !tail[1] || tail[1] == '0') return -1;
    int64_t number = 0;
    for (const char* c = tail + 1; *c; c++) {
        if (*c < '0' || *c > '9' || number > (INT64_MAX - (*c - '0')) / 10) return -1;
        number = number * 10 + (*c - '0');
    }
    return number;
}

enum { STORAGE_QUARANTINE_SCAN = 256 };  // entries looked at; a slot keeps 64

// The slot's quarantine entries, in the order they were set aside.
struct storage_quarantine_scan_t {
    int32_t count;    // entries found (all of them, also past the listed ones)
    int64_t highest;  // the highest number in use, -1 for none
    int32_t listed;
    int64_t numbers[STORAGE_QUARANTINE_SCAN];
};

static int storage_compare_numbers(const void* a, const void* b) {
    int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
    return x < y ? -1 : x > y;
}

static void storage_quarantine_scan(const game_storage_paths_t* paths, storage_quarantine_scan_t* out) {
    out->count = 0;
    out->highest = -1;
    out->listed = 0;
    const char* base_name = strrchr(paths->quarantine, '/');
    base_name = base_name ? base_name + 1 : paths->quarantine;
    DIR* dir = opendir(paths->root);
    if (!dir) return;
    while (const struct dirent* entry = readdir(dir)) {
        int64_t number = storage_quarantine_number(entry->d_name, base_name);
        if (number < 0) continue;
        out->count++;
        if (number > out->highest) out->highest = number;
        if (out->listed < STORAGE_QUARANTINE_SCAN) out->numbers[out->listed++] = number;
    }
    closedir(dir);
    qsort(out->numbers, (size_t)out->listed, sizeof(int64_t), storage_compare_numbers);
}

static game_storage_keep_fn s_quarantine_keeper;

void game_storage_set_quarantine_keeper(game_storage_keep_fn keep) { s_quarantine_keeper = keep; }

// Whether a quarantined plain file may give way: the keeper says no for a file it must keep
// (the only copy of a later build's save).
static bool storage_may_give_way(const char* name) {
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return false;
    if (!s_quarantine_keeper) return true;
    char* text = nullptr;
    storage_read_whole(name, &text, nullptr, 0);
    bool keep = s_quarantine_keeper(text);
    free(text);
    return !keep;
}

static bool storage_quarantine_pick(const game_storage_paths_t* paths, const storage_quarantine_scan_t* scan,
                                    char* out_name, char* out_give_way, char* err, int32_t cap) {
    if (out_give_way) out_give_way[0] = 0;
    int64_t next = scan->highest + 1;
    if (scan->highest == INT64_MAX || !storage_quarantine_candidate(paths->quarantine, next, out_name)) {
        storage_reason(err, cap, "resolved quarantine path is too long");
        return false;
    }
    if (scan->count < GAME_STORAGE_QUARANTINE_KEPT) return true;
    // Full: the file set aside first that may go makes room once the new one is in place.
    for (int32_t i = 0; i < scan->listed; i++) {
        char name[GAME_STORAGE_PATH_CAP];
        if (!storage_quarantine_candidate(paths->quarantine, scan->numbers[i], name) || !storage_may_give_way(name))
            continue;
        if (out_give_way) strcpy(out_give_way, name);
        return true;
    }
    storage_reason(err, cap, "no quarantine name for this slot can be reused");
    return false;
}

bool game_storage_native_quarantine_name(const game_storage_paths_t* paths, char* out_name, char* out_give_way,
                                         char* err, int32_t cap) {
    if (strnlen(paths->quarantine, GAME_STORAGE_PATH_CAP) >= GAME_STORAGE_PATH_CAP) {
        storage_reason(err, cap, "resolved quarantine path is too long");
        return false;
    }
    storage_quarantine_scan_t scan;
    storage_quarantine_scan(paths, &scan);
    return storage_quarantine_pick(paths, &scan, out_name, out_give_way, err, cap);
}

// Whether two plain files of at most the text limit hold the same bytes.
static bool storage_same_bytes(const char* a, const struct stat* a_st, const char* b) {
    struct stat b_st;
    if (lstat(b, &b_st) != 0 || !S_ISREG(b_st.st_mode) || b_st.st_size != a_st->st_size ||
        a_st->st_size > GAME_STORAGE_MAX_TEXT) {
        return false;
    }
    FILE* fa = fopen(a, "rb");
    FILE* fb = fa ? fopen(b, "rb") : nullptr;
    bool same = fa && fb;
    char ca[STORAGE_CHUNK];
    char cb[STORAGE_CHUNK];
    while (same) {
        size_t na = fread(ca, 1, sizeof ca, fa);
        size_t nb = fread(cb, 1, sizeof cb, fb);
        same = na == nb && memcmp(ca, cb, na) == 0;
        if (na == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

// Moves an entry of the slot (the primary or the backup, of any kind: file, folder,
// FIFO, link) to the next quarantine name. Moving never copies, so a huge or sparse file
// costs nothing. An empty file, or one whose exact bytes are already quarantined, is
// deleted instead: one incident keeps one quarantine file.
static bool storage_move_aside(const game_storage_paths_t* paths, const char* source, bool retry, char* err,
                               int32_t cap) {
    const game_storage_io_t* io = s_storage.io;
    struct stat st;
    if (lstat(source, &st) != 0) {
        storage_reason(err, cap, "no primary to quarantine");
        return false;
    }
    storage_quarantine_scan_t scan;
    storage_quarantine_scan(paths, &scan);
    bool plain = S_ISREG(st.st_mode);
    bool drop = plain && st.st_size == 0;
    for (int32_t i = 0; plain && !drop && i < scan.listed; i++) {
        char name[GAME_STORAGE_PATH_CAP];
        if (storage_quarantine_candidate(paths->quarantine, scan.numbers[i], name))
            drop = storage_same_bytes(source, &st, name);
    }
    if (drop) {
        errno = 0;
        if (io->remove(source) == 0) return true;
        storage_reason_errno(err, cap, "failed to quarantine storage file", storage_errno());
        return false;
    }
    char name[GAME_STORAGE_PATH_CAP];
    char give_way[GAME_STORAGE_PATH_CAP];
    if (strnlen(paths->quarantine, GAME_STORAGE_PATH_CAP) >= GAME_STORAGE_PATH_CAP ||
        !storage_quarantine_pick(paths, &scan, name, give_way, err, cap))
        return false;
    if (!game_storage_native_replace(source, name, retry)) {
        storage_reason_errno(err, cap, "failed to quarantine storage file", storage_errno());
        return false;
    }
    // Only now that the new file is safe does the one set aside first make room.
    if (give_way[0]) {
        errno = 0;
        if (io->remove(give_way) == 0) {
            ov_log_printf(OV_LOG_WARN, nullptr,
                          "game_storage: every quarantine name is taken; the one set aside first, '%s', gives way",
                          give_way);
        } else {
            ov_log_printf(OV_LOG_WARN, nullptr, "game_storage: the quarantine file '%s' could not make room (errno %d)",
                          give_way, storage_errno());
        }
    }
    return true;
}

// ---- slot operations ----

bool game_storage_native_read(const char* slot, char** out_text, int32_t* out_status, char* err, int32_t cap) {
    if (out_status) *out_status = GAME_STORAGE_READ_FAILED;
    if (out_text) *out_text = nullptr;
    char reason[GAME_STORAGE_REASON_CAP] = "";
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, reason, sizeof(reason))) {
        if (out_status) *out_status = GAME_STORAGE_READ_NO_STORAGE;
        storage_reason(err, cap, "%s", reason);
        return false;
    }
    char* text = nullptr;
    storage_read_result_t result = storage_read_whole(paths.primary, &text, reason, sizeof(reason));
    if (result == STORAGE_READ_DONE) {
        if (out_status) *out_status = GAME_STORAGE_READ_OK;
        if (out_text) {
            *out_text = text;
        } else {
            free(text);
        }
        return true;
    }
    storage_reason(err, cap, "%s", reason);
    // A missing file, or one that could not be opened or read, is left exactly where it is:
    // a failed call says nothing about the bytes.
    if (result == STORAGE_READ_ABSENT || result == STORAGE_READ_UNOPENABLE || result == STORAGE_READ_IO ||
        result == STORAGE_READ_NO_FOLDER) {
        if (out_status) *out_status = storage_read_status(result);
        return false;
    }
    // The unusable entry goes aside whole, so nothing writes over it and the next boot
    // does not meet it again.
    if (storage_move_aside(&paths, paths.primary, true, nullptr, 0)) {
        if (out_status)
            *out_status = result == STORAGE_READ_NOT_FILE ? GAME_STORAGE_READ_NOT_FILE
                          : result == STORAGE_READ_DENIED ? GAME_STORAGE_READ_DENIED
                                                          : GAME_STORAGE_READ_FAILED;
        ov_log_printf(OV_LOG_WARN, nullptr, "game_storage: read slot '%s' failed (%s); moved to quarantine", slot,
                      reason);
    } else {
        if (out_status) *out_status = GAME_STORAGE_READ_UNSAFE;
        ov_log_printf(OV_LOG_WARN, nullptr,
                      "game_storage: read slot '%s' failed (%s); primary preserved, quarantine unavailable", slot,
                      reason);
    }
    return false;
}

bool game_storage_native_write(const char* slot, const char* text, bool retry, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    return game_storage_native_write_atomic(paths.primary_tmp, paths.primary, text, err, cap, retry);
}

bool game_storage_native_exists(const char* slot) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, nullptr, 0)) return false;
    struct stat st;
    if (stat(paths.primary, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FILE* file = s_storage.io->open(paths.primary, "rb");
    if (!file) return false;
    s_storage.io->close(file);
    return true;
}

bool game_storage_native_backup(const char* slot, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    char* text = nullptr;
    storage_read_result_t result = storage_read_whole(paths.primary, &text, err, cap);
    if (result == STORAGE_READ_ABSENT || result == STORAGE_READ_UNOPENABLE || result == STORAGE_READ_NOT_FILE ||
        result == STORAGE_READ_DENIED)
        return true;
    if (result != STORAGE_READ_DONE) return false;
    bool ok = game_storage_native_write_atomic(paths.backup_tmp, paths.backup, text, err, cap, true);
    free(text);
    return ok;
}

static bool storage_read_into(const char* path, char** out_text, int32_t* out_status, char* err, int32_t cap) {
    storage_read_result_t result = storage_read_whole(path, out_text, err, cap);
    if (out_status) *out_status = storage_read_status(result);
    return result == STORAGE_READ_DONE;
}

static bool storage_require_out(char** out_text, char* err, int32_t cap) {
    if (out_text) {
        *out_text = nullptr;
        return true;
    }
    storage_reason(err, cap, "storage output pointer is required");
    return false;
}

bool game_storage_native_read_backup(const char* slot, char** out_text, char* err, int32_t cap) {
    return game_storage_native_read_backup_status(slot, out_text, nullptr, err, cap);
}

bool game_storage_native_read_backup_status(const char* slot, char** out_text, int32_t* out_status, char* err,
                                            int32_t cap) {
    if (out_status) *out_status = GAME_STORAGE_READ_NO_STORAGE;
    if (!storage_require_out(out_text, err, cap)) return false;
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    return storage_read_into(paths.backup, out_text, out_status, err, cap);
}

bool game_storage_native_write_copy(const char* slot, int32_t kind, const char* text, char* err, int32_t cap) {
    char path[GAME_STORAGE_PATH_CAP];
    char tmp[GAME_STORAGE_PATH_CAP];
    if (!storage_copy_paths(slot, kind, path, tmp, err, cap)) return false;
    return game_storage_native_write_atomic(tmp, path, text, err, cap, true);
}

bool game_storage_native_read_copy(const char* slot, int32_t kind, char** out_text, char* err, int32_t cap) {
    if (!storage_require_out(out_text, err, cap)) return false;
    char path[GAME_STORAGE_PATH_CAP];
    char tmp[GAME_STORAGE_PATH_CAP];
    if (!storage_copy_paths(slot, kind, path, tmp, err, cap)) return false;
    return storage_read_into(path, out_text, nullptr, err, cap);
}

bool game_storage_native_copy_exists(const char* slot, int32_t kind) {
    char path[GAME_STORAGE_PATH_CAP];
    char tmp[GAME_STORAGE_PATH_CAP];
    if (!storage_copy_paths(slot, kind, path, tmp, nullptr, 0)) return false;
    struct stat st;
    return lstat(path, &st) == 0;
}

bool game_storage_native_remove_copy(const char* slot, int32_t kind, char* err, int32_t cap) {
    char path[GAME_STORAGE_PATH_CAP];
    char tmp[GAME_STORAGE_PATH_CAP];
    if (!storage_copy_paths(slot, kind, path, tmp, err, cap)) return false;
    struct stat st;
    if (lstat(path, &st) != 0 && errno == ENOENT) return true;
    errno = 0;
    if (s_storage.io->remove(path) == 0 || errno == ENOENT) return true;
    storage_reason_errno(err, cap, "failed to remove pre-migration copy", storage_errno());
    return false;
}

bool game_storage_native_quarantine(const char* slot, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    return storage_move_aside(&paths, paths.primary, true, err, cap);
}

bool game_storage_native_quarantine_quick(const char* slot, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    return storage_move_aside(&paths, paths.primary, false, err, cap);
}

bool game_storage_native_quarantine_backup(const char* slot, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    struct stat st;
    if (lstat(paths.backup, &st) != 0 && errno == ENOENT) return true;
    return storage_move_aside(&paths, paths.backup, true, err, cap);
}

// Whether a file name ends in ".<pid>-<serial>.tmp" with this process's id.
static bool storage_temp_is_own(const char* name) {
    char own[32];
    int n = snprintf(own, sizeof own, ".%ld-", (long)getpid());
    const char* mark = strstr(name, own);
    if (n <= 0 || !mark) return false;
    const char* c = mark + n;
    if (*c < '0' || *c > '9') return false;
    while (*c >= '0' && *c <= '9') c++;
    return strcmp(c, ".tmp") == 0;
}

// Temporary files are only ever left by a save that was killed before its rename. Every
// temporary name of the slot begins with "<slot>." and ends in ".tmp"; no other file does.
// Without the folder's lock another process may be writing one of them right now, so only
// this process's own go then.
void game_storage_native_remove_temporaries(const char* slot, bool only_own) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, nullptr, 0)) return;
    DIR* dir = opendir(paths.root);
    if (!dir) return;
    size_t slot_len = strlen(slot);
    while (const struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        size_t n = strlen(name);
        if (n < slot_len + 5 || strncmp(name, slot, slot_len) != 0 || name[slot_len] != '.' ||
            strcmp(name + n - 4, ".tmp") != 0 || (only_own && !storage_temp_is_own(name)))
            continue;
        char path[GAME_STORAGE_PATH_CAP];
        int written = snprintf(path, sizeof path, "%s/%s", paths.root, name);
        struct stat st;
        if (written > 0 && written < GAME_STORAGE_PATH_CAP && lstat(path, &st) == 0 && S_ISREG(st.st_mode))
            s_storage.io->remove(path);
    }
    closedir(dir);
}

game_storage_lock_t game_storage_native_lock(const char* slot, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return GAME_STORAGE_LOCK_FAILED;
    if (s_storage.lock_fd >= 0 && strcmp(s_storage.lock_root, paths.root) == 0) return GAME_STORAGE_LOCK_HELD;
    game_storage_native_unlock();
    if (!storage_make_folders(paths.primary, err, cap)) return GAME_STORAGE_LOCK_FAILED;
    int fd = open(paths.root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        storage_reason_errno(err, cap, "failed to open the save folder", storage_errno());
        return GAME_STORAGE_LOCK_FAILED;
    }
    errno = 0;
    if (s_storage.io->lock(fd) != 0) {
        int code = storage_errno();
        close(fd);
        // Only a lock that another process holds says "busy"; a folder that cannot be locked
        // at all (no lock support, no permission) says nothing about other processes.
        if (code == EWOULDBLOCK || code == EAGAIN) {
            storage_reason(err, cap, "another instance of the game is using the save folder");
            return GAME_STORAGE_LOCK_BUSY;
        }
        storage_reason_errno(err, cap, "failed to lock the save folder", code);
        return GAME_STORAGE_LOCK_FAILED;
    }
    s_storage.lock_fd = fd;
    strcpy(s_storage.lock_root, paths.root);
    return GAME_STORAGE_LOCK_HELD;
}

// ---- aside copies, kept copies and the names' length ----

// This run's aside copies go under one tag: the time of the first and the process id.
static const char* storage_aside_tag(void) {
    static char tag[48];
    static long tag_pid = 0;
    long pid = (long)getpid();
    if (tag_pid != pid) {
        snprintf(tag, sizeof tag, "%lld-%ld", (long long)time(nullptr), pid);
        tag_pid = pid;
    }
    return tag;
}

static const char k_aside_prefix[] = ".aside-";
static const char k_aside_suffix[] = ".json";

static bool storage_aside_path(const game_storage_paths_t* paths, const char* slot, const char* tag, char* out) {
    int n = snprintf(out, GAME_STORAGE_PATH_CAP, "%s/%s%s%s%s", paths->root, slot, k_aside_prefix, tag, k_aside_suffix);
    return n > 0 && n < GAME_STORAGE_PATH_CAP;
}

bool game_storage_native_names_fit(const char* slot, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    // The longest of each: a temporary name with the largest serial, an aside copy with the
    // widest tag, the oldest kept "-latest" copy, a quarantine name with the largest number.
    char temp_tail[48];
    char tag[48];
    char quarantine_tail[32];
    snprintf(temp_tail, sizeof temp_tail, ".%ld-%u.tmp", (long)getpid(), UINT32_MAX);
    snprintf(tag, sizeof tag, "%lld-%ld", (long long)INT64_MAX, (long)getpid());
    snprintf(quarantine_tail, sizeof quarantine_tail, "-%lld", (long long)INT64_MAX);
    size_t slot_part = strlen(paths.root) + 1 + strlen(slot);
    size_t written_tails[] = {strlen(".json"), strlen(".bak"), strlen(".premigration-latest"),
                              strlen(k_aside_prefix) + strlen(tag) + strlen(k_aside_suffix)};
    size_t longest = slot_part + strlen(".premigration-latest-9");
    for (size_t tail : written_tails) {
        if (slot_part + tail + strlen(temp_tail) > longest) longest = slot_part + tail + strlen(temp_tail);
    }
    if (strlen(paths.quarantine) + strlen(quarantine_tail) > longest)
        longest = strlen(paths.quarantine) + strlen(quarantine_tail);
    if (longest >= GAME_STORAGE_PATH_CAP) {
        storage_reason(err, cap, "storage path is too long");
        return false;
    }
    return true;
}

bool game_storage_native_write_aside(const char* slot, const char* tag, const char* text, bool retry,
                                     char* out_path, char* err, int32_t cap) {
    if (out_path) out_path[0] = 0;
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    if (!tag) tag = storage_aside_tag();
    char path[GAME_STORAGE_PATH_CAP];
    char tmp[GAME_STORAGE_PATH_CAP];
    if (!game_storage_is_simple_name(tag) || !storage_aside_path(&paths, slot, tag, path) ||
        !storage_fits(tmp, "%s%s", path, ".tmp")) {
        storage_reason(err, cap, "resolved storage path is too long");
        return false;
    }
    if (!game_storage_native_write_atomic(tmp, path, text, err, cap, retry)) return false;
    if (out_path) strcpy(out_path, path);
    return true;
}

static int storage_compare_paths(const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); }

int32_t game_storage_native_aside_copies(const char* slot, char (*out)[GAME_STORAGE_PATH_CAP], int32_t max) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, nullptr, 0)) return 0;
    DIR* dir = opendir(paths.root);
    if (!dir) return 0;
    size_t slot_len = strlen(slot), prefix_len = strlen(k_aside_prefix), suffix_len = strlen(k_aside_suffix);
    int32_t count = 0, filled = 0;
    while (const struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        size_t n = strlen(name);
        if (n <= slot_len + prefix_len + suffix_len || strncmp(name, slot, slot_len) != 0 ||
            strncmp(name + slot_len, k_aside_prefix, prefix_len) != 0 || strcmp(name + n - suffix_len, k_aside_suffix) != 0)
            continue;
        count++;
        if (out && filled < max && snprintf(out[filled], GAME_STORAGE_PATH_CAP, "%s/%s", paths.root, name) < GAME_STORAGE_PATH_CAP)
            filled++;
    }
    closedir(dir);
    if (out && filled > 1) qsort(out, (size_t)filled, GAME_STORAGE_PATH_CAP, storage_compare_paths);
    return count;
}

// The copy's older names: the copy itself for 0, else the copy's name with "-<i>".
static bool storage_kept_name(const char* path, int32_t i, char* out) {
    int n = i == 0 ? snprintf(out, GAME_STORAGE_PATH_CAP, "%s", path)
                   : snprintf(out, GAME_STORAGE_PATH_CAP, "%s-%d", path, (int)i);
    return n > 0 && n < GAME_STORAGE_PATH_CAP;
}

bool game_storage_native_write_copy_keeping(const char* slot, int32_t kind, const char* text, char* err, int32_t cap) {
    char path[GAME_STORAGE_PATH_CAP];
    char tmp[GAME_STORAGE_PATH_CAP];
    if (!storage_copy_paths(slot, kind, path, tmp, err, cap)) return false;
    char* current = nullptr;
    storage_read_result_t result = storage_read_whole(path, &current, nullptr, 0);
    bool same = result == STORAGE_READ_DONE && text && strcmp(current, text) == 0;
    free(current);
    if (same) return true;
    if (result != STORAGE_READ_ABSENT) {
        // The copy it replaces moves one name down; the oldest kept one gives way.
        for (int32_t i = GAME_STORAGE_LATEST_KEPT - 1; i >= 1; i--) {
            char from[GAME_STORAGE_PATH_CAP];
            char to[GAME_STORAGE_PATH_CAP];
            struct stat st;
            if (!storage_kept_name(path, i - 1, from) || !storage_kept_name(path, i, to)) {
                storage_reason(err, cap, "resolved storage path is too long");
                return false;
            }
            if (lstat(from, &st) != 0) continue;
            if (!game_storage_native_replace(from, to, true)) {
                storage_reason_errno(err, cap, "failed to keep the previous copy", storage_errno());
                return false;
            }
        }
    }
    return game_storage_native_write_atomic(tmp, path, text, err, cap, true);
}
