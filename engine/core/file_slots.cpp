#include "engine/core/file_slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct ov_file_slot_t {
    uint8_t* data;
    uint32_t size;
    int32_t error;  // why a failed request failed: an errno, or OV_FILE_NOT_REGULAR
    uint16_t generation;
    uint8_t state;
};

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
    for (uint32_t i = 0; i < OV_FILE_SLOTS; i++) free(s_file.slots[i].data);
    memset(&s_file, 0, sizeof s_file);
}

// Reads the whole file into a fresh allocation; false on any failure, with its cause. Only a
// regular file is read: the open never blocks (a FIFO without a writer would hang the game for
// good), and a folder or device is refused at once.
static bool file_read_all(const char* path, uint8_t** out, uint32_t* out_size, int32_t* out_error) {
    *out_error = 0;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *out_error = errno ? errno : EIO;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *out_error = OV_FILE_NOT_REGULAR;
        close(fd);
        return false;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        *out_error = errno ? errno : EIO;
        close(fd);
        return false;
    }
    bool ok = false;
    uint8_t* data = nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size >= 0 && size <= (long)INT32_MAX && fseek(f, 0, SEEK_SET) == 0) {
        // One byte at least, so an empty file still gets a buffer of its own.
        data = (uint8_t*)malloc(size > 0 ? (size_t)size : 1);
        if (data && fread(data, 1, (size_t)size, f) == (size_t)size) ok = true;
    }
    if (!ok) *out_error = errno ? errno : EIO;
    fclose(f);
    if (!ok) {
        free(data);
        return false;
    }
    *out = data;
    *out_size = (uint32_t)size;
    return true;
}

uint32_t ov_file_submit(const char* path) {
    if (!s_file.initialised || !path || s_file.free_count == 0) return 0;
    uint16_t n = s_file.free_stack[--s_file.free_count];
    ov_file_slot_t* slot = &s_file.slots[n - 1];
    slot->generation = file_next_generation(slot->generation);
    slot->data = nullptr;
    slot->size = 0;
    slot->error = 0;
    slot->state = OV_FILE_PENDING;
    errno = 0;
    if (file_read_all(path, &slot->data, &slot->size, &slot->error)) {
        slot->state = OV_FILE_DONE;
    } else {
        slot->state = OV_FILE_FAILED;
    }
    return (uint32_t)slot->generation << 16 | n;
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
    return data;
}

void ov_file_free(uint32_t handle) {
    ov_file_slot_t* slot = file_slot(handle);
    if (!slot || slot->state == OV_FILE_FREE) return;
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
