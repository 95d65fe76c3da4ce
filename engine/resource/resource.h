#pragma once
#include <cstdint>

#include "engine/resource/pack_format.h"

// Asset packs, the asset-type handler registry and resource requests. Modules keep a request id
// per (name hash, type) and read its handle, object and readiness each frame.

enum {
    OV_RES_MAX_PACKS = 16,
    OV_RES_MAX_ASSETS = 2048,
    OV_RES_MAX_REQUESTS = 2048,
    OV_RES_INDEX_SLOTS = 4096,
    OV_RES_PATH_MAX = 256,
    OV_RES_NO_RECORD = 0xFFFF,
    OV_RES_NO_METADATA = 0xFFFFFFFF,
};

// Pack load states.
enum { OV_PACK_IDLE = 0, OV_PACK_REQUESTED = 1, OV_PACK_RECEIVING = 2, OV_PACK_PARSED = 4, OV_PACK_FAILED = 5 };
// Pack sources.
enum { OV_PACK_SOURCE_NONE = 0, OV_PACK_SOURCE_FILE = 1, OV_PACK_SOURCE_URL = 2 };
// Blob policies.
enum { OV_BLOB_KEEP = 0, OV_BLOB_AUTO = 1 };
// Asset record and request states.
enum { OV_RES_PENDING = 0, OV_RES_FAILED = 1, OV_RES_LOADING = 2, OV_RES_READY = 3 };
// Handler mode bits.
enum { OV_HANDLER_PER_REQUEST_OBJECT = 1, OV_HANDLER_KEEP_BYTES = 2 };

struct ov_asset_handler_t {
    // Returns the new object's handle, 0 when it failed.
    uint32_t (*activate)(const uint8_t* data, uint32_t size);
    void (*deactivate)(uint32_t handle);
    // data is null and size 0 when the providing pack holds no bytes.
    void (*bind)(const uint8_t* data, uint32_t size, uint32_t handle, void** object);
    void (*unbind)(void* object);
    void (*notify)(const uint8_t* data, uint32_t size, uint32_t request, uint32_t handle, void* object);
    uint8_t mode;
};

struct ov_asset_record_t {
    uint64_t name_hash;  // 0 marks a free record
    uint32_t data_offset;
    uint32_t data_size;
    uint32_t handle;
    uint16_t owner;  // record holding the bytes; itself for a primary record
    uint16_t pack;   // pack slot index
    uint8_t type;
    uint8_t state;  // OV_RES_PENDING, OV_RES_FAILED, OV_RES_READY
    uint32_t metadata_offset;  // into the metadata region, OV_RES_NO_METADATA for none
};

struct ov_pack_slot_t {
    uint32_t id;
    int16_t priority;
    uint8_t is_virtual;
    uint8_t in_use;
    uint32_t mount_seq;
    uint8_t state;
    uint8_t blob_policy;
    uint8_t* blob;
    uint32_t size;
    uint32_t crc;
    uint8_t* metadata;
    uint32_t metadata_size;
    uint32_t received;
    uint32_t total;
    uint32_t io_handle;
    uint8_t source;
    uint8_t pin_warned;
    uint16_t attempts;
    uint32_t retry_delay_ms;
    uint32_t next_try_ms;
    uint32_t last_use_ms;
    uint32_t release_delay_ms;
    uint32_t pins;
    uint32_t activation_cursor;
    // The data region's CRC, taken as a file's bytes arrive: from the header's end up to
    // crc_upto. crc_from 0 = not started, OV_PACK_CRC_NONE = left to the parse.
    uint32_t crc_from;
    uint32_t crc_upto;
    uint32_t crc_running;
    char path[OV_RES_PATH_MAX];
};
enum : uint32_t { OV_PACK_CRC_NONE = 0xFFFFFFFFu };

struct ov_res_request_t {
    uint64_t name_hash;
    uint32_t handle;
    uint16_t provider;  // OV_RES_NO_RECORD = none
    uint16_t bound;     // record the object was built from, OV_RES_NO_RECORD = none
    uint8_t type;
    uint8_t state;
    uint32_t revision;  // 0 = never bound
    void* object;
};

struct ov_res_desc_t {
    uint8_t unused;
};

struct ov_res_pack_info_t {
    uint32_t id;
    uint16_t slot;
    uint16_t asset_count;
    int16_t priority;
    uint8_t state;
    uint8_t valid;
};

struct ov_res_asset_info_t {
    uint64_t name_hash;
    uint32_t pins;
    uint16_t pack;
    uint8_t type;
    uint8_t state;
};

// Lifecycle and settings. ov_res_init: 0 ok, 1 already initialised.
int32_t ov_res_init(const ov_res_desc_t* desc);
void ov_res_shutdown(void);
void ov_res_update(void);
void ov_res_set_activation_budget(float ms);
// Time each update may spend reading pack files (default 8.0 ms): a large pack comes in over
// several frames, so the first frames need not wait for it. 0 or less reads each file whole.
void ov_res_set_read_budget(float ms);
void ov_res_set_retry_policy(uint32_t max_attempts, uint32_t first_delay_ms, uint32_t cap_ms);
void ov_res_set_http_idle_timeout(uint32_t ms);
void ov_res_set_blob_policy(uint32_t pack_id, uint8_t policy, uint32_t release_delay_ms);

// Packs. Mount calls return 0 ok, 2 refused.
int32_t ov_res_mount(uint32_t id, int16_t priority);
int32_t ov_res_mount_virtual(uint32_t id, int16_t priority);
int32_t ov_res_mount_ex(uint32_t id, int16_t priority, uint8_t is_virtual);
uint16_t ov_res_find_pack(uint32_t id);
int32_t set_priority(uint32_t id, int16_t priority);
void ov_res_unmount(uint32_t id);
uint8_t ov_res_pack_state(uint32_t id);
int32_t ov_res_register(uint32_t pack_id, uint64_t name_hash, uint8_t type, uint32_t handle);
void ov_res_unregister(uint32_t pack_id, uint64_t name_hash);
void ov_res_evict_type(uint8_t type);

// Loading (0 started, 2 not issued).
int32_t ov_res_load_pack(uint32_t id, const char* path);
int32_t ov_res_load_pack_file(uint32_t id, const char* path);
int32_t ov_res_load_pack_url(uint32_t id, const char* url);
int32_t ov_res_load_pack_source(uint32_t id, const char* path, uint8_t source);

// Parser: 0 ok (the pack takes the bytes, which must come from malloc), 2 refused (the caller keeps them).
int32_t parse_pack(uint32_t id, uint8_t* bytes, uint32_t size);
const uint8_t* ov_res_metadata(uint32_t request, uint64_t key, uint32_t* size);
void dump_pack(uint32_t id);
// Payload check of a typed asset before activation: 1 when the bytes pass.
uint8_t ov_res_check_asset(uint8_t type, const uint8_t* data, uint32_t size);

// Handler registry and requests.
void ov_res_register_handler(uint8_t type, const ov_asset_handler_t* handler);
uint32_t ov_res_request(uint64_t name_hash, uint8_t type);
uint32_t ov_res_find(uint64_t name_hash);
uint32_t ov_res_handle(uint32_t request);
uint32_t ov_res_revision(uint32_t request);
void* ov_res_object(uint32_t request);
uint8_t ov_res_is_ready(uint32_t request);
uint8_t ov_res_state(uint32_t request);
uint8_t ov_res_type(uint32_t request);
uint32_t ov_res_change_counter(void);
const uint8_t* ov_res_blob_data(uint32_t request, uint32_t* size);
void ov_res_set_fallback_texture(uint64_t name_hash);

// Inspection.
void ov_res_memory_stats(uint64_t* out);  // [0] pack bytes held, [1] metadata copies
uint16_t ov_res_pack_count(void);
uint8_t ov_res_pack_info(uint16_t ordinal, ov_res_pack_info_t* out);
uint16_t ov_res_asset_count(void);
uint8_t ov_res_asset_info(uint16_t ordinal, ov_res_asset_info_t* out);
void ov_res_pack_progress(uint32_t id, uint32_t* received, uint32_t* total);
// Read-only views for tools and tests.
const ov_pack_slot_t* ov_res_pack_slot(uint16_t slot);
const ov_asset_record_t* ov_res_asset_record(uint16_t index);
uint32_t ov_res_free_record_count(void);
uint32_t ov_res_high_water(void);
