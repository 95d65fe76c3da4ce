/*
 * Builds WAV and MP3 bytes, stores them under a hash, and catches the engine's output in a plain
 * vector. A test puts bytes into sounds(), where the table from fake_source() finds them by hash
 * and then by id. The engine hands its render function to offline_backend() when it opens the
 * device, and pull() calls that function for interleaved stereo frames. Both tables work on static
 * objects, so what a test leaves in sounds() or offline() is still there for the next one.
 */
#pragma once
// Shared by the audio tests and benchmarks: clips made in memory, a device that
// is pulled by hand, and a fake resource system handing out sound bytes.
#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/mixer.h"

namespace audio_test {

inline void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
inline void put_u16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void put_tag(std::vector<uint8_t>& b, const char* t) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)t[i]);
}

// A RIFF/WAVE file: 32-bit float (format 3) or 16-bit PCM (format 1).
inline std::vector<uint8_t> wav(const std::vector<float>& interleaved, int channels, int rate, bool pcm16 = false) {
    uint32_t bytes_per_sample = pcm16 ? 2 : 4;
    uint32_t data_bytes = (uint32_t)interleaved.size() * bytes_per_sample;
    std::vector<uint8_t> b;
    put_tag(b, "RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and length, so it is the 44-byte header less
    // 8, plus the data. Ten stereo float frames are 20 samples, 80 data bytes and a size of 116.
    put_u32(b, 36 + data_bytes);
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put_u32(b, 16);
    put_u16(b, pcm16 ? 1 : 3);
    put_u16(b, (uint16_t)channels);
    put_u32(b, (uint32_t)rate);
    put_u32(b, (uint32_t)rate * channels * bytes_per_sample);
    put_u16(b, (uint16_t)(channels * bytes_per_sample));
    put_u16(b, (uint16_t)(bytes_per_sample * 8));
    put_tag(b, "data");
    put_u32(b, data_bytes);
    for (float s : interleaved) {
        if (pcm16) {
            // Samples must lie from -1.0 up to but not including 1.0: 0.5 becomes 16384 and -1.0
            // becomes -32768, but 1.0 would be 32768, one past the int16_t range.
            put_u16(b, (uint16_t)(int16_t)(s * 32768.0f));
        } else {
            uint32_t u;
            memcpy(&u, &s, 4);
            put_u32(b, u);
        }
    }
    return b;
}

// Stereo frames whose left channel is f(i) and right channel -f(i).
template <class F>
std::vector<float> stereo(uint32_t frames, F f) {
    std::vector<float> s(frames * 2);
    for (uint32_t i = 0; i < frames; i++) {
        s[2 * i] = f(i);
        s[2 * i + 1] = -f(i);
    }
    return s;
}

struct mem_out_t {
    std::vector<uint8_t> d;
    sf_count_t pos = 0;
};
inline sf_count_t mo_len(void* u) {
    return (sf_count_t)((mem_out_t*)u)->d.size();
}
inline sf_count_t mo_seek(sf_count_t off, int whence, void* u) {
    mem_out_t* m = (mem_out_t*)u;
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : (sf_count_t)m->d.size();
    // A seek before the start fails and leaves pos alone; one past the end is accepted, and the
    // next write fills the gap with zeros.
    if (base + off < 0) return -1;
    m->pos = base + off;
    return m->pos;
}
inline sf_count_t mo_read(void* p, sf_count_t n, void* u) {
    mem_out_t* m = (mem_out_t*)u;
    sf_count_t left = (sf_count_t)m->d.size() - m->pos;
    if (n > left) n = left < 0 ? 0 : left;
    memcpy(p, m->d.data() + m->pos, (size_t)n);
    m->pos += n;
    return n;
}
inline sf_count_t mo_write(const void* p, sf_count_t n, void* u) {
    mem_out_t* m = (mem_out_t*)u;
    if ((size_t)(m->pos + n) > m->d.size()) m->d.resize((size_t)(m->pos + n));
    memcpy(m->d.data() + m->pos, p, (size_t)n);
    m->pos += n;
    return n;
}
inline sf_count_t mo_tell(void* u) {
    return ((mem_out_t*)u)->pos;
}

// An MP3 encoded by libsndfile (through LAME) into memory; empty when unsupported.
inline std::vector<uint8_t> mp3(const std::vector<float>& interleaved, int channels, int rate) {
    SF_VIRTUAL_IO io = {mo_len, mo_seek, mo_read, mo_write, mo_tell};
    mem_out_t m;
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &m);
    if (!f) return {};
    // libsndfile wants frames here, not samples: 960 stereo floats are 480 frames.
    sf_writef_float(f, interleaved.data(), (sf_count_t)(interleaved.size() / channels));
    // Closing flushes the encoder's last output through mo_write, so m must outlive f and m.d is
    // complete only after this.
    sf_close(f);
    return m.d;
}

// ---- a device pulled by the test instead of a sound card ----

struct offline_device_t {
    std::mutex lock;
    ov_audio_render_fn render = nullptr;
    bool open_ok = true;
    bool is_open = false;
    bool started = false;
    int starts = 0;
};

inline offline_device_t& offline() {
    static offline_device_t d;
    return d;
}

inline const ov_audio_backend_t* offline_backend() {
    // The lambdas capture nothing, so they convert to plain function pointers and reach the device
    // through offline(). Their order must match the fields of ov_audio_backend_t.
    static const ov_audio_backend_t b = {
        [](ov_audio_render_fn render) -> uint8_t {
            if (!offline().open_ok) return 0;
            offline().render = render;
            offline().is_open = true;
            return 1;
        },
        [] {
            // render stays set after a close; pull() relies on started being cleared to keep from
            // calling it.
            offline().is_open = false;
            offline().started = false;
        },
        []() -> uint8_t {
            offline().started = true;
            offline().starts++;
            return 1;
        },
        [] { offline().started = false; },
        [] { offline().lock.lock(); },
        [] { offline().lock.unlock(); },
    };
    return &b;
}

// Frames the device would play next; silence without mixing while it is stopped,
// as a real device does not call back then.
inline std::vector<float> pull(uint32_t frames) {
    std::vector<float> out(frames * 2, 0.0f);
    // This is the mutex the backend's lock entry takes, held for the whole render call. It is not
    // recursive, so the render function must not lock the device itself.
    std::lock_guard<std::mutex> g(offline().lock);
    if (offline().started && offline().render) offline().render(out.data(), frames);
    return out;
}

// ---- a resource system holding sound blobs ----

struct fake_sound_t {
    std::vector<uint8_t> bytes;
    bool ready = true;
    uint8_t type = 4;
};

inline std::map<uint64_t, fake_sound_t>& sounds() {
    static std::map<uint64_t, fake_sound_t> s;
    return s;
}

inline const ov_audio_sound_source_t* fake_source() {
    static const ov_audio_sound_source_t src = {
        [](uint64_t hash) -> uint32_t {
            // An id is the 1-based place of the hash in the sorted map, and 0 means not found.
            // With hashes 1 and 7, hash 7 has id 2; adding hash 3 makes it 3, so an id holds only
            // until a smaller hash comes or goes.
            uint32_t id = 1;
            for (auto& kv : sounds()) {
                if (kv.first == hash) return id;
                id++;
            }
            return 0;
        },
        [](uint32_t id) -> uint8_t {
            auto it = sounds().begin();
            // Needs an id from the lookup above: 0 would step back from begin().
            std::advance(it, id - 1);
            return it->second.ready ? 1 : 0;
        },
        [](uint32_t id) -> uint8_t {
            auto it = sounds().begin();
            std::advance(it, id - 1);
            return it->second.type;
        },
        [](uint32_t id, uint32_t* size) -> const uint8_t* {
            auto it = sounds().begin();
            std::advance(it, id - 1);
            *size = (uint32_t)it->second.bytes.size();
            return it->second.bytes.empty() ? nullptr : it->second.bytes.data();
        },
    };
    return &src;
}

}  // namespace audio_test
