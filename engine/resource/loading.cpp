// Pack loading with retries, activation within the frame budget, and release of idle pack bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/bits.h"
#include "engine/core/clock.h"
#include "engine/core/file_slots.h"
#include "engine/core/http_slots.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/resource/resource_state.h"

static const char k_channel[] = "resource";

static uint32_t res_issue(ov_pack_slot_t* slot) {
    slot->crc_from = 0;
    slot->crc_upto = 0;
    slot->crc_running = 0;
    if (slot->source == OV_PACK_SOURCE_FILE) return ov_file_submit(slot->path);
    if (slot->source == OV_PACK_SOURCE_URL) {
        ov_http_request_desc_t desc = {};
        desc.idle_timeout_ms = g_ov_res.http_idle_timeout_ms;
        return ov_http_request(slot->path, &desc);
    }
    return 0;
}

int32_t ov_res_load_pack(uint32_t id, const char* path) {
    return ov_res_load_pack_source(id, path, OV_PACK_SOURCE_FILE);
}

int32_t ov_res_load_pack_file(uint32_t id, const char* path) {
    return ov_res_load_pack_source(id, path, OV_PACK_SOURCE_FILE);
}

int32_t ov_res_load_pack_url(uint32_t id, const char* url) { return ov_res_load_pack_source(id, url, OV_PACK_SOURCE_URL); }

int32_t ov_res_load_pack_source(uint32_t id, const char* path, uint8_t source) {
    ov_res_state_t* r = &g_ov_res;
    OV_CHECK(r->initialised, "ov_res_load_pack_source: resource system not initialised");
    uint16_t s = ov_res_slot_of(id);
    OV_CHECK(s != 0xFFFF, "ov_res_load_pack_source: pack 0x%08X is not mounted", id);
    ov_pack_slot_t* slot = &r->packs[s];
    OV_CHECK(!slot->is_virtual, "ov_res_load_pack_source: pack 0x%08X is virtual", id);
    OV_CHECK(slot->state == OV_PACK_IDLE, "ov_res_load_pack_source: pack 0x%08X is in state %u, not idle", id,
             slot->state);
    OV_CHECK(path, "ov_res_load_pack_source: null path for pack 0x%08X", id);
    snprintf(slot->path, sizeof slot->path, "%s", path);
    slot->source = source;
    uint32_t handle = (source == OV_PACK_SOURCE_FILE || source == OV_PACK_SOURCE_URL) ? res_issue(slot) : 0;
    if (!handle) {
        slot->state = OV_PACK_FAILED;
        ov_log_printf(OV_LOG_ERROR, k_channel, "load failed to issue I/O request");
        return 2;
    }
    slot->io_handle = handle;
    slot->state = OV_PACK_REQUESTED;
    slot->attempts = 1;
    ov_log_printf(OV_LOG_INFO, k_channel, "loading pack 0x%08X from %s", id, slot->path);
    return 0;
}

// A pack file that can never load (a folder, device or FIFO in its place, an empty file, one too
// large to read, or one whose header disowns it) is refused at once with one line; retrying it
// would only print retry lines for ever.
static void res_refuse_file(ov_pack_slot_t* slot, const char* why) {
    slot->state = OV_PACK_FAILED;
    ov_log_printf(OV_LOG_ERROR, k_channel, "pack 0x%08X refused: %s %s", slot->id, slot->path, why);
}

// A file that may still come (missing, or unreadable for now) is retried; its first miss is
// said once, as a warning, so a lost pack never shows only as INFO retry lines.
static void res_warn_file(const ov_pack_slot_t* slot, int32_t error) {
    if (error == ENOENT) {
        ov_log(OV_LOG_WARN, k_channel, "pack 0x%08X missing: %s (retrying while the game runs)", slot->id, slot->path);
    } else {
        ov_log(OV_LOG_WARN, k_channel, "pack 0x%08X cannot be read: %s (%s; retrying while the game runs)", slot->id,
               slot->path, strerror(error));
    }
}

static void res_load_failed(ov_pack_slot_t* slot, uint32_t now) {
    ov_res_state_t* r = &g_ov_res;
    if (r->max_attempts != 0 && slot->attempts >= r->max_attempts) {
        slot->state = OV_PACK_FAILED;
        ov_log_printf(OV_LOG_ERROR, k_channel, "pack 0x%08X FAILED after %d attempts", slot->id, (int)slot->attempts);
        return;
    }
    if (slot->retry_delay_ms == 0) {
        slot->retry_delay_ms = r->first_retry_ms;
    } else {
        uint32_t grown = (uint32_t)((float)slot->retry_delay_ms * 1.5f);
        slot->retry_delay_ms = grown < r->retry_cap_ms ? grown : r->retry_cap_ms;
    }
    slot->next_try_ms = now + slot->retry_delay_ms;
    if (slot->next_try_ms == 0) slot->next_try_ms = 1;  // 0 means "nothing scheduled"
    slot->state = OV_PACK_IDLE;
    ov_log_printf(OV_LOG_INFO, k_channel, "pack 0x%08X attempt %d, retry in %ums", slot->id, (int)slot->attempts,
                  slot->retry_delay_ms);
}

// Header time, before the body of a pack file is read: a file that is no pack, or that holds more
// than its header declares, is refused unread (a 2 GiB file must not be read whole to find that its
// header speaks of 48 MB). The header also says where the data region's CRC starts; one that cannot
// be trusted leaves the check to the parse, which refuses the pack. False when refused.
static bool res_check_header(ov_pack_slot_t* slot) {
    if (slot->crc_from != 0) return true;  // this request's header was looked at
    uint32_t received = 0, total = 0;
    ov_file_progress(slot->io_handle, &received, &total);
    ov_pack_header_t h;
    if (ov_file_peek(slot->io_handle, &h, sizeof h) < sizeof h) {
        slot->crc_from = OV_PACK_CRC_NONE;  // too short for a header: the parse says so
        return true;
    }
    char why[96];
    if (h.magic != OV_PACK_MAGIC) {
        snprintf(why, sizeof why, "is not a pack file (no pack header)");
    } else if (total > h.total_size) {
        snprintf(why, sizeof why, "is %u bytes, more than the %u its header declares", total, h.total_size);
    } else {
        slot->crc_from = h.header_size >= OV_PACK_HEADER_SIZE && h.header_size <= total ? h.header_size
                                                                                          : OV_PACK_CRC_NONE;
        slot->crc_upto = slot->crc_from;
        slot->crc_running = 0;
        return true;
    }
    ov_file_free(slot->io_handle);
    slot->io_handle = 0;
    res_refuse_file(slot, why);
    return false;
}

// Takes the CRC of the bytes that arrived since the last look, so the whole pack is never checked
// in one frame.
static void res_check_arrived(ov_pack_slot_t* slot, const uint8_t* bytes, uint32_t received) {
    if (slot->crc_from == 0 || slot->crc_from == OV_PACK_CRC_NONE || received <= slot->crc_upto) return;
    uint32_t n = received - slot->crc_upto;
    slot->crc_running = ov_crc32_combine(slot->crc_running, ov_crc32(bytes + slot->crc_upto, n), n);
    slot->crc_upto = received;
}

// A reload must bring back the very bytes that were released.
static bool res_reload_matches(const ov_pack_slot_t* slot, const uint8_t* bytes, uint32_t size) {
    if (size != slot->size || size < OV_PACK_HEADER_SIZE) return false;
    ov_pack_header_t h;
    memcpy(&h, bytes, sizeof h);
    if (h.crc32 != slot->crc || h.header_size > size) return false;
    return ov_res_data_crc(slot, bytes, size, h.header_size) == slot->crc;
}

static void res_bytes_arrived(ov_pack_slot_t* slot, uint8_t* bytes, uint32_t size, uint32_t now) {
    ov_res_state_t* r = &g_ov_res;
    ov_log_printf(OV_LOG_INFO, k_channel, "pack 0x%08X loaded (%u bytes)", slot->id, size);
    if (slot->size != 0) {
        if (!res_reload_matches(slot, bytes, size)) {
            free(bytes);
            slot->state = OV_PACK_FAILED;
            ov_log_printf(OV_LOG_ERROR, k_channel,
                          "pack 0x%08X reload refused: %u bytes, expected %u with CRC 0x%08X (file changed)", slot->id,
                          size, slot->size, slot->crc);
            return;
        }
        slot->blob = bytes;
        slot->state = OV_PACK_PARSED;
        slot->last_use_ms = now;
        r->binding_dirty = 1;
        return;
    }
    if (ov_res_parse_pack_checked(slot->id, bytes, size, slot) != 0) {
        free(bytes);
        slot->state = OV_PACK_FAILED;
        ov_log_printf(OV_LOG_ERROR, k_channel, "pack 0x%08X parse failed", slot->id);
        return;
    }
    slot->state = OV_PACK_PARSED;
    slot->last_use_ms = now;
}

static bool res_file_reading(const ov_pack_slot_t* slot) {
    return slot->in_use && !slot->is_virtual && slot->source == OV_PACK_SOURCE_FILE &&
           (slot->state == OV_PACK_REQUESTED || slot->state == OV_PACK_RECEIVING) &&
           ov_file_state(slot->io_handle) == OV_FILE_PENDING;
}

// Starts a due retry, follows a URL request, and looks at a newly opened file's header.
static void res_load_begin(ov_pack_slot_t* slot, uint32_t now) {
    if (slot->state == OV_PACK_IDLE && slot->next_try_ms != 0 && ov_res_time_reached(now, slot->next_try_ms)) {
        slot->next_try_ms = 0;
        slot->attempts++;
        slot->io_handle = res_issue(slot);
        slot->state = slot->io_handle ? OV_PACK_REQUESTED : OV_PACK_FAILED;
    }
    if (slot->state != OV_PACK_REQUESTED && slot->state != OV_PACK_RECEIVING) return;
    if (slot->source == OV_PACK_SOURCE_FILE) {
        if (res_file_reading(slot)) res_check_header(slot);
        return;
    }
    if (slot->source != OV_PACK_SOURCE_URL) return;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    bool arrived = false, failed = false;
    uint8_t st = ov_http_state(slot->io_handle);
    if (st == OV_HTTP_FAILED) {
        failed = true;
    } else if (st == OV_HTTP_DONE) {
        uint16_t status = ov_http_status(slot->io_handle);
        if (status >= 200 && status <= 299) {
            bytes = ov_http_take(slot->io_handle, &size);
            arrived = true;
        } else {
            ov_log_printf(OV_LOG_ERROR, k_channel, "pack 0x%08X http status %u", slot->id, status);
            failed = true;
        }
    } else if (st == OV_HTTP_RECEIVING) {
        slot->state = OV_PACK_RECEIVING;
        ov_http_progress(slot->io_handle, &slot->received, &slot->total);
    }
    if (failed || arrived) {
        ov_http_free(slot->io_handle);
        slot->io_handle = 0;
    }
    if (arrived && (!bytes || size == 0)) {
        free(bytes);
        arrived = false;
        failed = true;
    }
    if (failed) res_load_failed(slot, now);
    if (arrived) res_bytes_arrived(slot, bytes, size, now);
}

// The update's reading time is shared piece by piece: each round gives every file still coming in
// one piece and takes the CRC of what it brought, and rounds go on while the budget lasts. So every
// loading pack moves on in every update (a large pack ahead of a small one no longer holds it back),
// and the checks are paid out of the same budget.
static void res_read_files(void) {
    ov_res_state_t* r = &g_ov_res;
    double t0 = ov_time_seconds();
    float budget = r->read_budget_ms;
    for (;;) {
        bool any = false;
        for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) {
            ov_pack_slot_t* slot = &r->packs[s];
            if (!res_file_reading(slot)) continue;
            any = true;
            if (ov_file_read_piece(slot->io_handle) == 0) continue;
            uint32_t received = 0;
            const uint8_t* partial = ov_file_progress(slot->io_handle, &received, nullptr);
            if (partial) res_check_arrived(slot, partial, received);
        }
        if (!any || (budget > 0.0f && (ov_time_seconds() - t0) * 1000.0 >= (double)budget)) return;
    }
}

// What the read left of a file request: a failure (refused, or retried later), the whole file, or
// progress.
static void res_load_end(ov_pack_slot_t* slot, uint32_t now) {
    if (slot->source != OV_PACK_SOURCE_FILE) return;
    if (slot->state != OV_PACK_REQUESTED && slot->state != OV_PACK_RECEIVING) return;
    uint8_t st = ov_file_state(slot->io_handle);
    if (st == OV_FILE_PENDING) {
        slot->state = OV_PACK_RECEIVING;
        ov_file_progress(slot->io_handle, &slot->received, &slot->total);
        return;
    }
    if (st == OV_FILE_FAILED) {
        int32_t error = ov_file_error(slot->io_handle);
        ov_file_free(slot->io_handle);
        slot->io_handle = 0;
        if (error == OV_FILE_NOT_REGULAR) {
            res_refuse_file(slot, "is not a regular file");
        } else if (error == OV_FILE_TOO_LARGE) {
            res_refuse_file(slot, "is too large to read (2 GiB or more)");
        } else {
            res_warn_file(slot, error);
            res_load_failed(slot, now);
        }
        return;
    }
    if (st != OV_FILE_DONE) return;
    uint32_t received = 0;
    const uint8_t* whole = ov_file_progress(slot->io_handle, &received, nullptr);
    if (whole) res_check_arrived(slot, whole, received);
    uint32_t size = 0;
    uint8_t* bytes = ov_file_take(slot->io_handle, &size);
    ov_file_free(slot->io_handle);
    slot->io_handle = 0;
    if (!bytes || size == 0) {
        free(bytes);
        res_refuse_file(slot, "is empty");
        return;
    }
    res_bytes_arrived(slot, bytes, size, now);
}

void ov_res_loading_step(void) {
    ov_res_state_t* r = &g_ov_res;
    uint32_t now = ov_res_clock_ms();
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) {
        ov_pack_slot_t* slot = &r->packs[s];
        if (slot->in_use && !slot->is_virtual) res_load_begin(slot, now);
    }
    res_read_files();
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) {
        ov_pack_slot_t* slot = &r->packs[s];
        if (slot->in_use && !slot->is_virtual) res_load_end(slot, now);
    }
}

void ov_res_activation_step(void) {
    ov_res_state_t* r = &g_ov_res;
    double t0 = ov_time_seconds();
    float budget = r->activation_budget_ms;
    uint32_t activated = 0;
    bool out_of_time = false;
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS && !out_of_time; s++) {
        ov_pack_slot_t* slot = &r->packs[s];
        if (!slot->in_use || slot->state != OV_PACK_PARSED || !slot->blob) continue;
        uint32_t i = slot->activation_cursor;
        for (; i < r->high_water; i++) {
            ov_asset_record_t* a = &r->assets[i];
            if (!a->name_hash || a->pack != s || a->owner != i || a->state != OV_RES_PENDING) continue;
            if (activated > 0 && budget > 0.0f && (ov_time_seconds() - t0) * 1000.0 >= (double)budget) {
                out_of_time = true;
                break;
            }
            const uint8_t* data = slot->blob + a->data_offset;
            const ov_asset_handler_t* h = &r->handlers[a->type].handler;
            if (!ov_res_check_asset(a->type, data, a->data_size)) {
                // Pack bytes are outside input: a malformed payload fails this asset, not the program.
                a->state = OV_RES_FAILED;
                ov_log_printf(OV_LOG_ERROR, k_channel, "activate: %s 0x%016llX in pack 0x%08X fails its header check",
                              ov_asset_type_name(a->type), (unsigned long long)a->name_hash, slot->id);
            } else if (!h->activate) {
                a->state = OV_RES_FAILED;
                ov_log_printf(OV_LOG_ERROR, k_channel, "activate: no handler for %s 0x%016llX",
                              ov_asset_type_name(a->type), (unsigned long long)a->name_hash);
            } else {
                uint32_t handle = h->activate(data, a->data_size);
                a->handle = handle;
                a->state = handle ? OV_RES_READY : OV_RES_FAILED;
            }
            r->binding_dirty = 1;
            slot->last_use_ms = ov_res_clock_ms();
            activated++;
        }
        slot->activation_cursor = i;
    }
    if (activated) ov_log_printf(OV_LOG_INFO, k_channel, "activated %u assets", activated);
}

void ov_res_release_step(void) {
    ov_res_state_t* r = &g_ov_res;
    uint32_t now = ov_res_clock_ms();
    for (uint16_t s = 0; s < OV_RES_MAX_PACKS; s++) {
        ov_pack_slot_t* slot = &r->packs[s];
        if (!slot->in_use || !slot->blob || slot->blob_policy != OV_BLOB_AUTO || slot->release_delay_ms == 0) continue;
        if (slot->source != OV_PACK_SOURCE_FILE && slot->source != OV_PACK_SOURCE_URL) continue;
        if (slot->pins) {
            slot->last_use_ms = now;
            if (!slot->pin_warned) {
                slot->pin_warned = 1;
                ov_log_printf(OV_LOG_WARN, k_channel,
                              "blob pack %u pinned (pins=%u) \xE2\x80\x94 OV_BLOB_AUTO held as KEEP", s, slot->pins);
            }
            continue;
        }
        slot->pin_warned = 0;
        if ((uint32_t)(now - slot->last_use_ms) >= slot->release_delay_ms && slot->activation_cursor >= r->high_water) {
            free(slot->blob);
            slot->blob = nullptr;
        }
    }
}
