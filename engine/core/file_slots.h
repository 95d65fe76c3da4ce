#pragma once
#include <cstdint>

// Whole-file reads through 8 request slots. Handles are generation << 16 | slot (1-8); 0 is none.
// ov_file_submit opens the file and sizes its buffer; ov_file_poll and ov_file_read_piece read a
// pending request a piece at a time, so a large file can come in over several frames; callers poll
// ov_file_state.

enum { OV_FILE_SLOTS = 8 };
enum { OV_FILE_FREE = 0, OV_FILE_PENDING = 1, OV_FILE_DONE = 2, OV_FILE_FAILED = 3 };
// Causes of a failed request that are no errno, both final: the path names a folder, device, FIFO
// or other non-regular file; or the file is too large to read (2 GiB or more). Either is found by
// looking at the path before it is opened, so such a file is never opened (opening a device can
// have effects of its own); should the path change between the look and the open, the open file
// is checked again and closed unread.
enum { OV_FILE_NOT_REGULAR = -1, OV_FILE_TOO_LARGE = -2 };

// 0 ok, 1 already initialised.
int32_t ov_file_init(void);
void ov_file_shutdown(void);
// 0 when not initialised, the path is null or every slot is busy.
uint32_t ov_file_submit(const char* path);
// Reads a pending request until budget_ms have passed (at least one piece per call); a budget
// of 0 or less reads it to its end. Anything else is ignored.
void ov_file_poll(uint32_t handle, float budget_ms);
// Reads one piece of a pending request; the count of bytes it brought, 0 for anything else.
uint32_t ov_file_read_piece(uint32_t handle);
// Copies up to count bytes from the start of a pending request's file into out without moving the
// read on (a caller can look at a header before the body comes in); the count copied.
uint32_t ov_file_peek(uint32_t handle, void* out, uint32_t count);
uint8_t ov_file_state(uint32_t handle);
// The bytes read so far of a pending or done request (still owned by the slot), with their count
// and the file's size; null and zeros for anything else.
const uint8_t* ov_file_progress(uint32_t handle, uint32_t* received, uint32_t* total);
// Why a failed request failed: an errno (ENOENT for a missing file; a failed look at an opened
// file is one too, and may pass), OV_FILE_NOT_REGULAR or OV_FILE_TOO_LARGE; 0 for a request that
// has not failed or a stale handle.
int32_t ov_file_error(uint32_t handle);
// Hands the bytes of a done request to the caller, who releases them with free().
uint8_t* ov_file_take(uint32_t handle, uint32_t* size);
void ov_file_free(uint32_t handle);

// Writes the folder of the running executable joined with relative into out.
// 0 ok, 2 when the executable path cannot be read or the result does not fit.
int32_t ov_file_path_next_to_exe(const char* relative, char* out, uint32_t capacity);
