#pragma once
// Slot storage: texts kept in named slots on the local disk. Every write goes
// to a temporary file that is flushed and synced before it replaces the target
// in one rename, so a crash leaves the old or the new file, never a torn one.
//
// Failures return false (or a status) and write one English reason into the
// caller's buffer (nothing is written for a null buffer or a capacity <= 0).
// Texts handed out by reads are malloc'ed and freed by the caller with free().
#include <cstdint>
#include <cstdio>

#define GAME_STORAGE_APP_ID "corvessa-app"

enum {
    GAME_STORAGE_MAX_TEXT = 1048576,  // bytes, without the terminating zero
    GAME_STORAGE_PATH_CAP = 512,      // every path fits 511 characters
    GAME_STORAGE_REASON_CAP = 192,
};

typedef enum game_storage_copy_kind_t {
    GAME_STORAGE_COPY_PREMIGRATION = 0,  // ".premigration"
    GAME_STORAGE_COPY_KEPT = 1,          // ".premigration-kept"
    GAME_STORAGE_COPY_LATEST = 2,        // ".premigration-latest"
    GAME_STORAGE_COPY_HOLD = 3,          // ".premigration-hold"
} game_storage_copy_kind_t;

typedef enum game_storage_read_status_t {
    GAME_STORAGE_READ_OK = 0,
    GAME_STORAGE_READ_MISSING = 1,
    // The primary's bytes cannot be used (too large, a NUL inside); it was moved to a
    // quarantine name.
    GAME_STORAGE_READ_FAILED = 2,
    // The primary could not be read, stays in place, and could not be moved aside.
    GAME_STORAGE_READ_UNSAFE = 3,
    // The primary is no regular file (a folder, FIFO, device); it was moved aside.
    GAME_STORAGE_READ_NOT_FILE = 4,
    // The file exists but opening or reading it failed for a passing reason (EIO, EMFILE, EINTR ...); it says
    // nothing about its bytes, so it stays where it is, untouched.
    GAME_STORAGE_READ_IO_ERROR = 5,
    // The storage folder cannot be used (its root resolves to no folder, or too long a path).
    GAME_STORAGE_READ_NO_STORAGE = 6,
    // The primary can never be opened (a link loop, no permission, a folder in the way of its
    // path); it was moved aside, whole, by a rename. (A backup read moves nothing.)
    GAME_STORAGE_READ_DENIED = 7,
} game_storage_read_status_t;

typedef enum game_storage_lock_t {
    GAME_STORAGE_LOCK_HELD = 0,    // this process holds the folder's lock
    GAME_STORAGE_LOCK_BUSY = 1,    // another process holds it
    GAME_STORAGE_LOCK_FAILED = 2,  // the folder cannot be locked (no lock support, no permission, no folder)
} game_storage_lock_t;

enum {
    // Copies of kind GAME_STORAGE_COPY_LATEST kept by game_storage_write_copy_keeping: the
    // newest under the kind's name, the older ones under that name with "-1".."-3".
    GAME_STORAGE_LATEST_KEPT = 4,
    // Quarantine entries a slot keeps; past that the one set aside first gives way.
    GAME_STORAGE_QUARANTINE_KEPT = 64,
};

// Asked before a quarantined file gives way to a newer one: true keeps it (the text is the
// file's whole content, or null when it could not be read).
typedef bool (*game_storage_keep_fn)(const char* text);

// The names of one slot, each formatted into its own buffer.
typedef struct game_storage_paths_t {
    char root[GAME_STORAGE_PATH_CAP];
    char primary[GAME_STORAGE_PATH_CAP];
    char primary_tmp[GAME_STORAGE_PATH_CAP];
    char backup[GAME_STORAGE_PATH_CAP];
    char backup_tmp[GAME_STORAGE_PATH_CAP];
    char quarantine[GAME_STORAGE_PATH_CAP];  // base name; "-1".."-4" are appended when it is taken
} game_storage_paths_t;

// ---- Public layer: slot name and size checks over the file backend ----

// One or more of a-z, 0-9, '_' and '-'.
bool game_storage_is_simple_name(const char* name);

// Replaces the slot's primary atomically. retry enables the replace retries.
bool game_storage_write(const char* slot, const char* text, bool retry, char* err, int32_t cap);
// The same write without the storage-full fallback; quick = no retries, retry = with retries.
bool game_storage_write_raw(const char* slot, const char* text, bool retry, char* err, int32_t cap);
bool game_storage_write_quick(const char* slot, const char* text, char* err, int32_t cap);
bool game_storage_write_retry(const char* slot, const char* text, char* err, int32_t cap);
// Reads the primary; an unreadable primary is moved to a quarantine name.
// status (optional) receives a game_storage_read_status_t.
bool game_storage_read(const char* slot, char** out_text, int32_t* out_status, char* err, int32_t cap);
// The primary exists, is no folder and can be opened for reading.
bool game_storage_exists(const char* slot);
// Copies the primary's text to the backup file; true without doing anything when there is no readable primary.
bool game_storage_backup(const char* slot, char* err, int32_t cap);
bool game_storage_read_backup(const char* slot, char** out_text, char* err, int32_t cap);
// The same with the read's game_storage_read_status_t (nothing is moved: a damaged backup
// reads as GAME_STORAGE_READ_FAILED and stays in place).
bool game_storage_read_backup_status(const char* slot, char** out_text, int32_t* out_status, char* err, int32_t cap);
// Copy operations treat a kind outside 0..3 as kind 0.
bool game_storage_write_copy(const char* slot, int32_t kind, const char* text, char* err, int32_t cap);
bool game_storage_read_copy(const char* slot, int32_t kind, char** out_text, char* err, int32_t cap);
bool game_storage_copy_exists(const char* slot, int32_t kind);
// True when the copy is absent or was deleted.
bool game_storage_remove_copy(const char* slot, int32_t kind, char* err, int32_t cap);
// Moves the primary (any kind of entry) to a free quarantine name. An empty primary, or
// one whose bytes a quarantine file already holds, is deleted instead.
bool game_storage_quarantine(const char* slot, char* err, int32_t cap);
// The same in one attempt, without the replace retries' sleeps (for retries inside a frame).
bool game_storage_quarantine_quick(const char* slot, char* err, int32_t cap);
// The same for the backup; true when there is no backup.
bool game_storage_quarantine_backup(const char* slot, char* err, int32_t cap);
// Deletes the temporary files a killed save may have left in the slot's folder; with only_own,
// only this process's own (another live process may be writing the others).
void game_storage_remove_temporaries(const char* slot, bool only_own);
// Takes an advisory lock on the slot's folder for the rest of the process (creating the
// folder when needed). Taking it again is a no-op.
game_storage_lock_t game_storage_lock(const char* slot, char* err, int32_t cap);
// Whether every name a write of the slot uses (temporary names included) fits the path limit.
bool game_storage_names_fit(const char* slot, char* err, int32_t cap);
// Writes text as a copy of its own beside the slot, "<slot>.aside-<tag>.json", never over the
// primary, the backup or another copy kind; tag is a simple name (null: this run's own, the
// time of its first aside copy and the process id). retry as for writes. out_path (optional, 512
// characters) receives the file's name.
bool game_storage_write_aside(const char* slot, const char* tag, const char* text, bool retry, char* out_path,
                              char* err, int32_t cap);
// The slot's aside copies: fills up to max names (each 512 characters) in name order and
// returns how many there are.
int32_t game_storage_aside_copies(const char* slot, char (*out)[GAME_STORAGE_PATH_CAP], int32_t max);
// Writes the copy of that kind, first keeping the copy it replaces under the kind's older
// names (GAME_STORAGE_LATEST_KEPT in all; the oldest gives way). A copy that already holds
// text is left as it is.
bool game_storage_write_copy_keeping(const char* slot, int32_t kind, const char* text, char* err, int32_t cap);
// Sets the question asked before a quarantined file gives way (null: every file may).
void game_storage_set_quarantine_keeper(game_storage_keep_fn keep);
// Whether storage can be used at all; always true for the file backend.
bool game_storage_available(void);

// ---- File backend ----

// null or "" clears the override; a path without a leading '/' or of 512 characters or more
// is refused and the previous override stays.
bool game_storage_native_set_root(const char* path);
// Releases the folder lock (tests that move between roots).
void game_storage_native_unlock(void);
game_storage_lock_t game_storage_native_lock(const char* slot, char* err, int32_t cap);
bool game_storage_native_paths(const char* slot, game_storage_paths_t* out, char* err, int32_t cap);
bool game_storage_native_write(const char* slot, const char* text, bool retry, char* err, int32_t cap);
bool game_storage_native_read(const char* slot, char** out_text, int32_t* out_status, char* err, int32_t cap);
bool game_storage_native_exists(const char* slot);
bool game_storage_native_backup(const char* slot, char* err, int32_t cap);
bool game_storage_native_read_backup(const char* slot, char** out_text, char* err, int32_t cap);
bool game_storage_native_read_backup_status(const char* slot, char** out_text, int32_t* out_status, char* err,
                                            int32_t cap);
bool game_storage_native_write_copy(const char* slot, int32_t kind, const char* text, char* err, int32_t cap);
bool game_storage_native_read_copy(const char* slot, int32_t kind, char** out_text, char* err, int32_t cap);
bool game_storage_native_copy_exists(const char* slot, int32_t kind);
bool game_storage_native_remove_copy(const char* slot, int32_t kind, char* err, int32_t cap);
bool game_storage_native_quarantine(const char* slot, char* err, int32_t cap);
bool game_storage_native_quarantine_quick(const char* slot, char* err, int32_t cap);
bool game_storage_native_quarantine_backup(const char* slot, char* err, int32_t cap);
void game_storage_native_remove_temporaries(const char* slot, bool only_own);
bool game_storage_native_names_fit(const char* slot, char* err, int32_t cap);
bool game_storage_native_write_aside(const char* slot, const char* tag, const char* text, bool retry,
                                     char* out_path, char* err, int32_t cap);
int32_t game_storage_native_aside_copies(const char* slot, char (*out)[GAME_STORAGE_PATH_CAP], int32_t max);
bool game_storage_native_write_copy_keeping(const char* slot, int32_t kind, const char* text, char* err, int32_t cap);
// Reads a whole file (at most GAME_STORAGE_MAX_TEXT bytes, no zero byte inside).
bool game_storage_native_read_file(const char* path, char** out_text, int32_t* out_status, char* err, int32_t cap);
// Writes text to a temporary name of its own derived from tmp_path (flush, fsync, close), then
// renames it over target and syncs the folder (a failed folder sync after the rename is logged,
// not reported: the target was replaced).
bool game_storage_native_write_atomic(const char* tmp_path, const char* target, const char* text, char* err,
                                      int32_t cap, bool retry);
// Renames source over target and syncs the target's folder; true once renamed. On failure errno
// holds the last error.
bool game_storage_native_replace(const char* source, const char* target, bool retry);
// Picks the next quarantine name: the base when no entry uses one, else the base with "-<n>" one
// above the highest number in use, so the numbers record the order files were set aside in.
// When GAME_STORAGE_QUARANTINE_KEPT entries exist, out_give_way (optional, 512 characters)
// receives the plain file set aside first that the keeper lets go ("" when none may); the
// caller removes it once the new file is in place. Fails when entries are full and none may go.
bool game_storage_native_quarantine_name(const game_storage_paths_t* paths, char* out_name, char* out_give_way,
                                         char* err, int32_t cap);

// ---- I/O seam ----
// Every file operation that writes or reads slot data goes through this table.
// Each call follows its POSIX/stdio namesake: on failure it returns the failure
// value and leaves errno set.
typedef struct game_storage_io_t {
    FILE* (*open)(const char* path, const char* mode);          // fopen
    size_t (*read)(void* buffer, size_t size, FILE* file);      // fread of size bytes
    size_t (*write)(const void* buffer, size_t size, FILE* file);  // fwrite of size bytes
    int (*flush)(FILE* file);                                   // fflush
    int (*sync)(FILE* file);                                    // fsync of the stream's descriptor
    int (*close)(FILE* file);                                   // fclose (releases the stream even on failure)
    int (*rename)(const char* from, const char* to);
    int (*sync_dir)(const char* path);                          // fsync of a folder
    int (*remove)(const char* path);                            // unlink
    int (*make_dir)(const char* path);                          // mkdir 0755
    int (*lock)(int fd);                                        // flock(fd, LOCK_EX | LOCK_NB)
} game_storage_io_t;

// The production table (the POSIX calls).
const game_storage_io_t* game_storage_native_default_io(void);
// Test-only: installs another table; null restores the production one.
void game_storage_native_set_io(const game_storage_io_t* io);
