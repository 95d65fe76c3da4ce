#pragma once
// Test doubles shared by the resource tests: a settable clock, a network backend driven by the
// test, recording asset handlers, a log capture and pack fixtures built with the pack writer.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/resource/resource.h"

// Clock (replaces engine/core/clock.cpp at link time).
void fake_clock_set_ms(uint64_t ms);
void fake_clock_advance_ms(double ms);
// Every reading of the clock moves it on by this much (0 after fake_clock_set_ms), so work that
// watches its time runs out of it.
void fake_clock_tick_per_read_ms(double ms);

// HTTP backend (replaces the stub at link time): requests stay pending until the test reports.
extern std::vector<uint16_t> g_fake_http_started;
extern std::vector<uint16_t> g_fake_http_cancelled;

// Log capture: "LEVEL channel text" per line, LEVEL being 0, 1 or 2.
extern std::vector<std::string> g_log;
void log_capture_start(void);
void log_capture_stop(void);
std::vector<std::string> log_errors(void);
bool log_has(const std::string& line);

// Recording handlers. A payload whose byte 6 is 'F' fails activation.
struct fake_object_t {
    uint32_t handle;
    const uint8_t* data;
    uint32_t size;
};
struct fake_handlers_t {
    std::vector<std::string> calls;
    uint32_t next_handle;
    double ms_per_activation;
    // Notify of a request may ask for another name (chained requests).
    std::vector<std::pair<uint64_t, uint64_t>> chain;  // (notified name, name to request)
    uint8_t chain_type;
};
extern fake_handlers_t g_fake;
void fake_handlers_reset(void);
// Registers handlers for the types in the list with the given mode (0, 1 or 2).
void fake_register(uint8_t type, uint8_t mode);
// The usual set: mesh 0 with notify, texture 0, shader 0, font 2, atlas 1. Skeleton, skin and clip
// stay without handler.
void fake_register_defaults(void);
uint32_t fake_handle_of_tag(uint8_t tag);  // handle returned when the payload with this tag was activated

// Payload of a typed asset that passes its header check; tag is stored in byte 7.
std::vector<uint8_t> payload(uint8_t type, uint8_t tag, bool fail = false, uint32_t extra = 0);

struct asset_def_t {
    const char* name;
    uint8_t type;
    uint8_t tag;
    bool fail;
    std::vector<const char*> aliases;
    uint32_t extra = 0;  // payload bytes beyond the minimum
};
std::vector<uint8_t> make_pack(const std::vector<asset_def_t>& assets, uint32_t alignment = 16);
// parse_pack on a malloc'd copy; the copy is freed when refused.
int32_t parse_copy(uint32_t id, const std::vector<uint8_t>& bytes);
uint32_t pack_id(const char* name);
uint64_t name(const char* text);

#include <gtest/gtest.h>

#include "engine/core/file_slots.h"
#include "engine/core/http_slots.h"

// Initialised resource system, file and HTTP slots, clean fakes, log captured; no handlers.
struct ResBare : ::testing::Test {
    void SetUp() override {
        fake_clock_set_ms(1000);
        fake_handlers_reset();
        g_fake_http_started.clear();
        g_fake_http_cancelled.clear();
        log_capture_start();
        ASSERT_EQ(ov_file_init(), 0);
        ASSERT_EQ(ov_http_init(), 0);
        ASSERT_EQ(ov_res_init(nullptr), 0);
    }
    void TearDown() override {
        ov_res_shutdown();
        ov_http_shutdown();
        ov_file_shutdown();
        log_capture_stop();
    }
};

// The same with the default handlers registered.
struct ResTest : ResBare {
    void SetUp() override {
        ResBare::SetUp();
        fake_register_defaults();
    }
};
