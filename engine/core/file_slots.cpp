#include "engine/core/file_slots.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/clock.h"

struct ov_file_slot_t {
    uint8_t* data;
    uint32_t size;      // the whole file's
    uint32_t received;  // bytes read so far
    int fd;             // open while the read is pending
    int32_t error;  // why a failed request failed: an errno, OV_FILE_NOT_REGULAR or OV_FILE_TOO_LARGE
    uint16_t generation;
    uint8_t state;
};

// A read goes a piece at a time, so a poll can stop when its time is up.
static const uint32_t k_file_piece = 1u << 20;
// Buffers from this size on are laid out in 2 MiB pages.
static const size_t k_file_huge_page = 2u << 20;

static struct {
    ov_file_slot_t slots[OV_FILE_SLOTS];
    uint16_t free_stack[OV_FILE_SLOTS];
    uint32_t free_count;
    uint8_t initialised;
} s_file;

static uint16_t file_next_generation(uint16_t g) {
    g = (uint16_t)(g + 1);
    return g ? g : 1;
}

// The slot of a handle whose generation still matches, else null.
static ov_file_slot_t* file_slot(uint32_t handle) {
    uint32_t n = handle & 0xFFFFu;
    if (n < 1 || n > OV_FILE_SLOTS) return nullptr;
    ov_file_slot_t* slot = &s_file.slots[n - 1];
    if (slot->generation != (uint16_t)(handle >> 16)) return nullptr;
    return slot;
}

static void file_close(ov_file_slot_t* slot) {
    if (slot->fd >= 0) close(slot->fd);
    slot->fd = -1;
}

int32_t ov_file_init(void) {
    if (s_file.initialised) return 1;
    memset(&s_file, 0, sizeof s_file);
    // Popped from the top, so slot 1 goes first.
    for (uint32_t i = 0; i < OV_FILE_SLOTS; i++) s_file.free_stack[i] = (uint16_t)(OV_FILE_SLOTS - i);
    s_file.free_count = OV_FILE_SLOTS;
    s_file.initialised = 1;
    return 0;
}

void ov_file_shutdown(void) {
    for (uint32_t i = 0; i < OV_FILE_SLOTS; i++) {
        if (s_file.slots[i].state == OV_FILE_PENDING) file_close(&s_file.slots[i]);
        free(s_file.slots[i].data);
    }
    memset(&s_file, 0, sizeof s_file);
}

// The buffer of a whole file, released with free(). A pack is tens of megabytes: asked for in 2 MiB
// pages, its memory faults in a few dozen times instead of thousands, which on a virtual machine
// was most of the cost of reading it. Where the system does not follow the advice, it is a plain
// buffer. One byte at least, so an empty file still gets a buffer of its own.
static uint8_t* file_alloc(size_t size) {
    if (size < k_file_huge_page) return (uint8_t*)malloc(size > 0 ? size : 1);
    size_t rounded = (size + k_file_huge_page - 1) & ~(k_file_huge_page - 1);
    void* data = nullptr;
    if (posix_memalign(&data, k_file_huge_page, rounded) != 0) return nullptr;
    madvise(data, rounded, MADV_HUGEPAGE);
    return (uint8_t*)data;
}

// What a path's metadata says of it: 0 when it is a regular file small enough to read, else the
// cause of the refusal.
static int32_t file_check_kind(const struct stat* st) {
    if (!S_ISREG(st->st_mode)) return OV_FILE_NOT_REGULAR;
    if (st->st_size < 0 || st->st_size > (off_t)INT32_MAX) return OV_FILE_TOO_LARGE;
    return 0;
}

// Opens the file and sizes its buffer; the bytes come in later, a piece per poll. Only a regular
// file is opened: the path is looked at first, so a folder, device or FIFO is refused without an
// open (a device's open can act on it). The open itself never blocks (a FIFO swapped in without a
// writer would hang the game for good) and never takes a terminal; what it opened is looked at
// again. A look that fails is an error like a failed open, and the caller may try again.
static bool file_open(ov_file_slot_t* slot, const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        slot->error = errno ? errno : EIO;
        return false;
    }
    int32_t refused = file_check_kind(&st);
    if (refused) {
        slot->error = refused;
        return false;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        slot->error = errno ? errno : EIO;
        return false;
    }
    if (fstat(fd, &st) != 0) {
        slot->error = errno ? errno : EIO;
        close(fd);
        return false;
    }
    refused = file_check_kind(&st);
    if (refused) {
        slot->error = refused;
        close(fd);
        return false;
    }
    slot->data = file_alloc((size_t)st.st_size);
    if (!slot->data) {
        slot->error = ENOMEM;
        close(fd);
        return false;
    }
    slot->size = (uint32_t)st.st_size;
    slot->received = 0;
    slot->fd = fd;
    return true;
}

static void file_fail(ov_file_slot_t* slot, int32_t error) {
    file_close(slot);
    free(slot->data);
    slot->data = nullptr;
    slot->size = 0;
    slot->received = 0;
    slot->error = error;
    slot->state = OV_FILE_FAILED;
}

// One piece of a pending read; a file that ends early (cut while it was read) fails. The count of
// bytes it brought.
static uint32_t file_read_piece(ov_file_slot_t* slot) {
    uint32_t want = slot->size - slot->received;
    if (want > k_file_piece) want = k_file_piece;
    ssize_t n = pread(slot->fd, slot->data + slot->received, want, (off_t)slot->received);
    if (n < 0 && errno == EINTR) return 0;
    if (n <= 0) {
        file_fail(slot, n < 0 ? errno : EIO);
        return 0;
    }
    slot->received += (uint32_t)n;
    if (slot->received == slot->size) {
        file_close(slot);
        slot->state = OV_FILE_DONE;
    }
    return (uint32_t)n;
}

uint32_t ov_file_submit(const char* path) {
    if (!s_file.initialised || !path || s_file.free_count == 0) return 0;
    uint16_t n = s_file.free_stack[--s_file.free_count];
    ov_file_slot_t* slot = &s_file.slots[n - 1];
    slot->generation = file_next_generation(slot->generation);
    slot->data = nullptr;
    slot->size = 0;
    slot->received = 0;
    slot->error = 0;
    slot->fd = -1;
    slot->state = OV_FILE_PENDING;
    errno = 0;
    if (!file_open(slot, path)) {
        slot->state = OV_FILE_FAILED;
    } else if (slot->size == 0) {
        file_close(slot);
        slot->state = OV_FILE_DONE;
    }
    return (uint32_t)slot->generation << 16 | n;
}

void ov_file_poll(uint32_t handle, float budget_ms) {
    ov_file_slot_t* slot = file_slot(handle);
    if (!slot || slot->state != OV_FILE_PENDING) return;
    double t0 = ov_time_seconds();
    do {
        file_read_piece(slot);
    } while (slot->state == OV_FILE_PENDING &&
             !(budget_ms > 0.0f && (ov_time_seconds() - t0) * 1000.0 >= (double)budget_ms));
}

uint32_t ov_file_read_piece(uint32_t handle) {
    ov_file_slot_t* slot = file_slot(handle);
    if (!slot || slot->state != OV_FILE_PENDING) return 0;
    return file_read_piece(slot);
}

uint32_t ov_file_peek(uint32_t handle, void* out, uint32_t count) {
    ov_file_slot_t* slot = file_slot(handle);
    if (!slot || slot->state != OV_FILE_PENDING || !out) return 0;
    if (count > slot->size) count = slot->size;
    uint32_t got = 0;
    while (got < count) {
        ssize_t n = pread(slot->fd, (uint8_t*)out + got, count - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the read proper says what went wrong
        got += (uint32_t)n;
    }
    return got;
}

const uint8_t* ov_file_progress(uint32_t handle, uint32_t* received, uint32_t* total) {
    ov_file_slot_t* slot = file_slot(handle);
    bool live = slot && (slot->state == OV_FILE_PENDING || slot->state == OV_FILE_DONE) && slot->data;
    if (received) *received = live ? slot->received : 0;
    if (total) *total = live ? slot->size : 0;
    return live ? slot->data : nullptr;
}

uint8_t ov_file_state(uint32_t handle) {
    ov_file_slot_t* slot = file_slot(handle);
    return slot ? slot->state : 0;
}

int32_t ov_file_error(uint32_t handle) {
    ov_file_slot_t* slot = file_slot(handle);
    return slot && slot->state == OV_FILE_FAILED ? slot->error : 0;
}

uint8_t* ov_file_take(uint32_t handle, uint32_t* size) {
    if (size) *size = 0;
    ov_file_slot_t* slot = file_slot(handle);
    if (!slot || slot->state != OV_FILE_DONE || !slot->data) return nullptr;
    uint8_t* data = slot->data;
    if (size) *size = slot->size;
    slot->data = nullptr;
    slot->size = 0;
    slot->received = 0;
    return data;
}

void ov_file_free(uint32_t handle) {
    ov_file_slot_t* slot = file_slot(handle);
    if (!slot || slot->state == OV_FILE_FREE) return;
    if (slot->state == OV_FILE_PENDING) file_close(slot);
    free(slot->data);
    slot->data = nullptr;
    slot->size = 0;
    slot->state = OV_FILE_FREE;
    slot->generation = file_next_generation(slot->generation);
    s_file.free_stack[s_file.free_count++] = (uint16_t)(handle & 0xFFFFu);
}

int32_t ov_file_path_next_to_exe(const char* relative, char* out, uint32_t capacity) {
    if (!relative || !out || capacity == 0) return 2;
    out[0] = 0;
    char exe[4096];
    // readlink does not terminate the text it writes.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || n >= (ssize_t)sizeof exe - 1) return 2;
    exe[n] = 0;
    char* slash = strrchr(exe, '/');
    if (!slash) return 2;
    slash[1] = 0;
    int written = snprintf(out, capacity, "%s%s", exe, relative);
    if (written < 0 || (uint32_t)written >= capacity) {
        out[0] = 0;
        return 2;
    }
    return 0;
}
