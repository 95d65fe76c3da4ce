#pragma once
// The resource system's one state record, shared by the files of this module only.
#include <cstdint>

#include "engine/resource/resource.h"

struct ov_res_handler_entry_t {
    ov_asset_handler_t handler;
    uint8_t registered;
};

// Rebuilt by every resolution pass.
struct ov_res_scratch_t {
    uint32_t candidate_handle;
    int16_t best_priority;
    int16_t usable_priority;
    uint32_t best_seq;
    uint32_t usable_seq;
    uint16_t best_record;
    uint16_t usable_record;
    uint8_t best_state;
    uint8_t notify;
};

struct ov_res_state_t {
    ov_pack_slot_t packs[OV_RES_MAX_PACKS];
    ov_asset_record_t assets[OV_RES_MAX_ASSETS];
    uint16_t free_stack[OV_RES_MAX_ASSETS];
    uint32_t free_count;
    uint32_t high_water;
    ov_res_request_t requests[OV_RES_MAX_REQUESTS + 1];  // ids 1..2048; entry 0 unused
    uint32_t index[OV_RES_INDEX_SLOTS];
    ov_res_scratch_t scratch[OV_RES_MAX_REQUESTS + 1];
    uint32_t revision;
    uint32_t change_counter;
    ov_res_handler_entry_t handlers[OV_ASSET_TYPE_SLOTS];
    uint32_t request_count;
    uint32_t next_mount_seq;
    uint64_t fallback_hash;
    float activation_budget_ms;
    float read_budget_ms;
    uint32_t max_attempts;
    uint32_t first_retry_ms;
    uint32_t retry_cap_ms;
    uint32_t http_idle_timeout_ms;
    uint8_t binding_dirty;
    uint8_t initialised;
    uint8_t ever_mounted;
};

extern ov_res_state_t g_ov_res;

// Clock in ms since process start, wrapping at 2^32.
uint32_t ov_res_clock_ms(void);
// Wrap-safe "now is at or past t".
static inline bool ov_res_time_reached(uint32_t now, uint32_t t) { return (int32_t)(now - t) >= 0; }
uint16_t ov_res_slot_of(uint32_t id);
uint32_t ov_res_index_lookup(uint64_t name_hash);
void ov_res_bump_change_counter(void);
// Schedules a pack whose bytes were released for a reload on the next update.
void ov_res_schedule_reload(ov_pack_slot_t* slot);

// parse_pack with the data region's CRC already taken (null: the parse takes it).
int32_t ov_res_parse_pack_checked(uint32_t id, uint8_t* bytes, uint32_t size, const ov_pack_slot_t* checked);
// CRC of a pack's data region (header_size up to size): the one the slot took as the bytes
// arrived when it covers exactly that, else computed now. checked may be null.
uint32_t ov_res_data_crc(const ov_pack_slot_t* checked, const uint8_t* bytes, uint32_t size, uint32_t header_size);

void ov_res_resolve_bindings(void);
void ov_res_loading_step(void);
void ov_res_activation_step(void);
void ov_res_release_step(void);
