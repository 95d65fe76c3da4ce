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

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "game/save/game_storage.h"

// Quarantine names: the base, then "-1", "-2", ... A free name is always taken first; only
// when every name is used does the oldest quarantined file give way, so moving a file
// aside can never lock saving for good.
enum {
    STORAGE_CHUNK = 8192,
    STORAGE_RETRIES = 7,
    STORAGE_QUARANTINE_NAMES = 64,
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

static int io_sync_dir(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = fsync(fd);
    int code = errno;
    close(fd);
    errno = code;
    return result;
}

static const game_storage_io_t k_posix_io = {io_open,  io_read,     io_write,  io_flush,   io_sync,
                                             io_close, io_rename, io_sync_dir, io_remove, io_make_dir};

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
    STORAGE_READ_UNOPENABLE,  // open failed: says nothing about the bytes
    STORAGE_READ_IO,          // opened, but a seek or read failed: says nothing about the bytes either
    STORAGE_READ_BROKEN,      // read whole, but its bytes cannot be used
    STORAGE_READ_NO_FOLDER,   // a part of the path above the file is no folder
} storage_read_result_t;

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
        return STORAGE_READ_UNOPENABLE;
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

// Joined by hand: a name that would not fit is refused, never cut.
static bool storage_quarantine_candidate(const char* base, int32_t i, char* name) {
    char suffix[16] = "";
    int sl = i == 0 ? 0 : snprintf(suffix, sizeof suffix, "-%d", (int)i);
    size_t bl = strnlen(base, GAME_STORAGE_PATH_CAP);
    if (sl < 0 || bl + (size_t)sl >= GAME_STORAGE_PATH_CAP) return false;
    memcpy(name, base, bl);
    memcpy(name + bl, suffix, (size_t)sl);
    name[bl + (size_t)sl] = '\0';
    return true;
}

bool game_storage_native_quarantine_name(const game_storage_paths_t* paths, char* out_name, char* err, int32_t cap) {
    const char* base = paths->quarantine;
    if (strnlen(base, GAME_STORAGE_PATH_CAP) >= GAME_STORAGE_PATH_CAP) {
        storage_reason(err, cap, "resolved quarantine path is too long");
        return false;
    }
    // The first free name; else the plain file written longest ago (the earlier name on a tie).
    int32_t oldest = -1;
    struct timespec oldest_time = {};
    for (int32_t i = 0; i < STORAGE_QUARANTINE_NAMES; i++) {
        char name[GAME_STORAGE_PATH_CAP];
        if (!storage_quarantine_candidate(base, i, name)) break;
        struct stat st;
        if (lstat(name, &st) != 0) {
            if (errno != ENOENT) continue;
            strcpy(out_name, name);
            return true;
        }
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) continue;
        bool older = oldest < 0 || st.st_mtim.tv_sec < oldest_time.tv_sec ||
                     (st.st_mtim.tv_sec == oldest_time.tv_sec && st.st_mtim.tv_nsec < oldest_time.tv_nsec);
        if (older) {
            oldest = i;
            oldest_time = st.st_mtim;
        }
    }
    if (oldest < 0) {
        storage_reason(err, cap, "no quarantine name for this slot can be reused");
        return false;
    }
    storage_quarantine_candidate(base, oldest, out_name);
    ov_log_printf(OV_LOG_WARN, nullptr, "game_storage: every quarantine name is taken; the oldest, '%s', gives way",
                  out_name);
    return true;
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
// FIFO, link) to a free quarantine name. Moving never copies, so a huge or sparse file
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
    bool plain = S_ISREG(st.st_mode);
    bool drop = plain && st.st_size == 0;
    for (int32_t i = 0; plain && !drop && i < STORAGE_QUARANTINE_NAMES; i++) {
        char name[GAME_STORAGE_PATH_CAP];
        int n = i == 0 ? snprintf(name, sizeof name, "%s", paths->quarantine)
                       : snprintf(name, sizeof name, "%s-%d", paths->quarantine, (int)i);
        if (n < 0 || n >= GAME_STORAGE_PATH_CAP) break;
        drop = storage_same_bytes(source, &st, name);
    }
    if (drop) {
        errno = 0;
        if (io->remove(source) == 0) return true;
        storage_reason_errno(err, cap, "failed to quarantine storage file", storage_errno());
        return false;
    }
    char name[GAME_STORAGE_PATH_CAP];
    if (!game_storage_native_quarantine_name(paths, name, err, cap)) return false;
    if (!game_storage_native_replace(source, name, retry)) {
        storage_reason_errno(err, cap, "failed to quarantine storage file", storage_errno());
        return false;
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
            *out_status = result == STORAGE_READ_NOT_FILE ? GAME_STORAGE_READ_NOT_FILE : GAME_STORAGE_READ_FAILED;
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
    if (result == STORAGE_READ_ABSENT || result == STORAGE_READ_UNOPENABLE || result == STORAGE_READ_NOT_FILE)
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

// Temporary files are only ever left by a save that was killed before its rename. Every
// temporary name of the slot begins with "<slot>." and ends in ".tmp"; no other file does.
void game_storage_native_remove_temporaries(const char* slot) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, nullptr, 0)) return;
    DIR* dir = opendir(paths.root);
    if (!dir) return;
    size_t slot_len = strlen(slot);
    while (const struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        size_t n = strlen(name);
        if (n < slot_len + 5 || strncmp(name, slot, slot_len) != 0 || name[slot_len] != '.' ||
            strcmp(name + n - 4, ".tmp") != 0)
            continue;
        char path[GAME_STORAGE_PATH_CAP];
        int written = snprintf(path, sizeof path, "%s/%s", paths.root, name);
        struct stat st;
        if (written > 0 && written < GAME_STORAGE_PATH_CAP && lstat(path, &st) == 0 && S_ISREG(st.st_mode))
            s_storage.io->remove(path);
    }
    closedir(dir);
}

bool game_storage_native_lock(const char* slot, char* err, int32_t cap) {
    game_storage_paths_t paths;
    if (!game_storage_native_paths(slot, &paths, err, cap)) return false;
    if (s_storage.lock_fd >= 0 && strcmp(s_storage.lock_root, paths.root) == 0) return true;
    game_storage_native_unlock();
    if (!storage_make_folders(paths.primary, err, cap)) return false;
    int fd = open(paths.root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        storage_reason_errno(err, cap, "failed to open the save folder", storage_errno());
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = storage_errno();
        close(fd);
        if (code == EWOULDBLOCK) {
            storage_reason(err, cap, "another instance of the game is using the save folder");
        } else {
            storage_reason_errno(err, cap, "failed to lock the save folder", code);
        }
        return false;
    }
    s_storage.lock_fd = fd;
    strcpy(s_storage.lock_root, paths.root);
    return true;
}
