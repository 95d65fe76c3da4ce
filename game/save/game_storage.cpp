// Public layer of slot storage: checks the slot name and the text, then hands
// the call to the file backend.
#include "game/save/game_storage.h"

#include <cstring>

#include "engine/core/log.h"

// Stands between callers and the game_storage_native_ functions, so the backend is reached only
// with a simple slot name, a text within the size limit and a copy kind from 0 to 3. The checks
// are chained with && and ||, so the first failure stops the call and its reason is the one
// reported. Read functions set their outputs to failure values before checking, which keeps stale
// values from a refused call. Only game_storage_write does more: when storage is full it gives up
// pre-migration copies and tries again. The suffixes here are indexed by copy kind and serve the
// log messages.
static const char* const k_copy_suffix[4] = {".premigration", ".premigration-kept", ".premigration-latest",
                                             ".premigration-hold"};
// A storage-full fallback gives up pre-migration copies in this order: the
// oldest text first, then the newest extra copy, the kept one last.
static const int32_t k_full_removal_order[3] = {GAME_STORAGE_COPY_PREMIGRATION, GAME_STORAGE_COPY_LATEST,
                                                GAME_STORAGE_COPY_KEPT};

static void storage_copy_reason(char* err, int32_t cap, const char* reason) {
    if (!err || cap <= 0) return;
    // Cuts the reason to cap - 1 bytes to leave room for the zero: with cap 5, "storage" arrives
    // as "stor".
    size_t n = strnlen(reason, (size_t)cap - 1);
    memcpy(err, reason, n);
    err[n] = 0;
}

static bool storage_check_slot(const char* slot, char* err, int32_t cap) {
    if (game_storage_is_simple_name(slot)) return true;
    storage_copy_reason(err, cap, "storage slot must be a simple name");
    return false;
}

static bool storage_check_text(const char* text, char* err, int32_t cap) {
    if (!text) {
        storage_copy_reason(err, cap, "storage text is required");
        return false;
    }
    // Scanning stops one byte past the limit, so a huge text is not walked to its end. A text of
    // exactly 1048576 bytes passes and one of 1048577 is refused.
    if (strnlen(text, (size_t)GAME_STORAGE_MAX_TEXT + 1) > GAME_STORAGE_MAX_TEXT) {
        storage_copy_reason(err, cap, "storage text is too large");
        return false;
    }
    return true;
}

static bool storage_check_out(char** out_text, char* err, int32_t cap) {
    if (out_text) return true;
    storage_copy_reason(err, cap, "storage output pointer is required");
    return false;
}

// Folds an unknown kind to 0, so the backend never gets an index outside the four kinds. Note that
// removing kind 7 therefore removes the ".premigration" copy.
static int32_t storage_kind(int32_t kind) { return kind >= 0 && kind <= GAME_STORAGE_COPY_HOLD ? kind : 0; }

bool game_storage_write_raw(const char* slot, const char* text, bool retry, char* err, int32_t cap) {
    // The reason is collected locally and copied out only on failure, so err stays untouched when
    // the write succeeds.
    char reason[GAME_STORAGE_REASON_CAP] = "";
    if (!storage_check_slot(slot, reason, sizeof(reason)) || !storage_check_text(text, reason, sizeof(reason)) ||
        !game_storage_native_write(slot, text, retry, reason, sizeof(reason))) {
        storage_copy_reason(err, cap, reason);
        return false;
    }
    return true;
}

bool game_storage_write_quick(const char* slot, const char* text, char* err, int32_t cap) {
    return game_storage_write_raw(slot, text, false, err, cap);
}

bool game_storage_write_retry(const char* slot, const char* text, char* err, int32_t cap) {
    return game_storage_write_raw(slot, text, true, err, cap);
}

bool game_storage_write(const char* slot, const char* text, bool retry, char* err, int32_t cap) {
    char reason[GAME_STORAGE_REASON_CAP] = "";
    // A bad slot or text returns here, before the fallback, so a call that could never succeed
    // costs no copies.
    if (!storage_check_slot(slot, reason, sizeof(reason)) || !storage_check_text(text, reason, sizeof(reason))) {
        storage_copy_reason(err, cap, reason);
        return false;
    }
    if (game_storage_native_write(slot, text, retry, reason, sizeof(reason))) return true;
    // Only a backend that reports a full quota gives up copies to make room;
    // the file backend never does.
    for (int32_t i = 0; i < 3; i++) {
        // Tested again in each round, since a repeated write puts its own reason here; once the
        // failure is no longer about space, deleting more copies would not help. It reads the
        // local buffer because a short caller buffer could cut the word off.
        if (!strstr(reason, "QuotaExceededError")) break;
        // The order is kind 0, then 2, then 1. The hold copy, kind 3, is not listed and is never
        // given up.
        int32_t kind = k_full_removal_order[i];
        // An absent copy frees nothing, so the write is not repeated and the unchanged reason lets
        // the next round go on.
        if (!game_storage_native_copy_exists(slot, kind)) continue;
        char why[GAME_STORAGE_REASON_CAP] = "";
        if (!game_storage_native_remove_copy(slot, kind, why, sizeof(why))) {
            ov_log_printf(OV_LOG_WARN, nullptr, "game_storage: storage is full and copy '%s%s' could not be removed (%s)",
                          slot, k_copy_suffix[kind], why);
            // A failed removal ends the fallback. The cause in why goes only to the log, and the
            // caller still gets the reason of the failed write.
            break;
        }
        ov_log_printf(OV_LOG_WARN, nullptr, "game_storage: storage is full; removed copy '%s%s' to save progress", slot,
                      k_copy_suffix[kind]);
        // Tries after each removal, so no more copies go than needed. Those already removed are
        // not brought back if the last try fails too.
        if (game_storage_native_write(slot, text, retry, reason, sizeof(reason))) return true;
    }
    storage_copy_reason(err, cap, reason);
    return false;
}

bool game_storage_read(const char* slot, char** out_text, int32_t* out_status, char* err, int32_t cap) {
    if (out_text) *out_text = nullptr;
    // A refused slot or a missing out_text reports this status, since the backend is not reached
    // to set another. out_status may be null, but out_text is required.
    if (out_status) *out_status = GAME_STORAGE_READ_FAILED;
    if (!storage_check_slot(slot, err, cap) || !storage_check_out(out_text, err, cap)) return false;
    return game_storage_native_read(slot, out_text, out_status, err, cap);
}

bool game_storage_exists(const char* slot) {
    // With no err parameter, a bad name simply looks like a slot without a save.
    return game_storage_is_simple_name(slot) && game_storage_native_exists(slot);
}

bool game_storage_backup(const char* slot, char* err, int32_t cap) {
    return storage_check_slot(slot, err, cap) && game_storage_native_backup(slot, err, cap);
}

bool game_storage_read_backup(const char* slot, char** out_text, char* err, int32_t cap) {
    if (out_text) *out_text = nullptr;
    if (!storage_check_slot(slot, err, cap) || !storage_check_out(out_text, err, cap)) return false;
    return game_storage_native_read_backup(slot, out_text, err, cap);
}

bool game_storage_write_copy(const char* slot, int32_t kind, const char* text, char* err, int32_t cap) {
    if (!storage_check_slot(slot, err, cap) || !storage_check_text(text, err, cap)) return false;
    // The kind is folded only after the slot and text have passed, and the same folding in the
    // read, exists and remove calls makes an odd kind reach the same copy everywhere.
    return game_storage_native_write_copy(slot, storage_kind(kind), text, err, cap);
}

bool game_storage_read_copy(const char* slot, int32_t kind, char** out_text, char* err, int32_t cap) {
    if (out_text) *out_text = nullptr;
    if (!storage_check_slot(slot, err, cap) || !storage_check_out(out_text, err, cap)) return false;
    return game_storage_native_read_copy(slot, storage_kind(kind), out_text, err, cap);
}

bool game_storage_copy_exists(const char* slot, int32_t kind) {
    return game_storage_is_simple_name(slot) && game_storage_native_copy_exists(slot, storage_kind(kind));
}

bool game_storage_remove_copy(const char* slot, int32_t kind, char* err, int32_t cap) {
    return storage_check_slot(slot, err, cap) && game_storage_native_remove_copy(slot, storage_kind(kind), err, cap);
}

bool game_storage_quarantine(const char* slot, char* err, int32_t cap) {
    return storage_check_slot(slot, err, cap) && game_storage_native_quarantine(slot, err, cap);
}

bool game_storage_read_backup_status(const char* slot, char** out_text, int32_t* out_status, char* err, int32_t cap) {
    if (out_text) *out_text = nullptr;
    // Starts from a different status than game_storage_read: for a backup,
    // GAME_STORAGE_READ_FAILED means damaged bytes, which a refused call knows nothing about.
    if (out_status) *out_status = GAME_STORAGE_READ_NO_STORAGE;
    if (!storage_check_slot(slot, err, cap) || !storage_check_out(out_text, err, cap)) return false;
    return game_storage_native_read_backup_status(slot, out_text, out_status, err, cap);
}

bool game_storage_quarantine_quick(const char* slot, char* err, int32_t cap) {
    return storage_check_slot(slot, err, cap) && game_storage_native_quarantine_quick(slot, err, cap);
}

game_storage_lock_t game_storage_lock(const char* slot, char* err, int32_t cap) {
    // A bad name gives the failed status, not the busy one, which would claim that another process
    // holds the lock.
    return storage_check_slot(slot, err, cap) ? game_storage_native_lock(slot, err, cap) : GAME_STORAGE_LOCK_FAILED;
}

bool game_storage_names_fit(const char* slot, char* err, int32_t cap) {
    return storage_check_slot(slot, err, cap) && game_storage_native_names_fit(slot, err, cap);
}

bool game_storage_write_aside(const char* slot, const char* tag, const char* text, bool retry, char* out_path,
                              char* err, int32_t cap) {
    // Emptied before the checks, so a refused call leaves no old path behind. The tag is passed on
    // unchecked here, and null is a valid tag.
    if (out_path) out_path[0] = 0;
    if (!storage_check_slot(slot, err, cap) || !storage_check_text(text, err, cap)) return false;
    return game_storage_native_write_aside(slot, tag, text, retry, out_path, err, cap);
}

int32_t game_storage_aside_copies(const char* slot, char (*out)[GAME_STORAGE_PATH_CAP], int32_t max) {
    // The result counts all copies, not the names filled in: with 5 copies and max 3, out holds 3
    // names and 5 is returned, so loops over out must stop at max.
    return game_storage_is_simple_name(slot) ? game_storage_native_aside_copies(slot, out, max) : 0;
}

bool game_storage_write_copy_keeping(const char* slot, int32_t kind, const char* text, char* err, int32_t cap) {
    if (!storage_check_slot(slot, err, cap) || !storage_check_text(text, err, cap)) return false;
    return game_storage_native_write_copy_keeping(slot, storage_kind(kind), text, err, cap);
}

bool game_storage_quarantine_backup(const char* slot, char* err, int32_t cap) {
    return storage_check_slot(slot, err, cap) && game_storage_native_quarantine_backup(slot, err, cap);
}

void game_storage_remove_temporaries(const char* slot, bool only_own) {
    // A bad name is ignored silently, as there is no way to report it.
    if (game_storage_is_simple_name(slot)) game_storage_native_remove_temporaries(slot, only_own);
}

// Does not probe the folder, so a later read can still end with GAME_STORAGE_READ_NO_STORAGE.
bool game_storage_available(void) { return true; }
