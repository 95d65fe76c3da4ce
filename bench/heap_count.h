#pragma once
// Counts heap calls (malloc, calloc, realloc) made while counting is on, by standing in front of
// glibc's allocator. Include from exactly one file of a benchmark program.
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

// Other threads (the audio device's) may allocate while a benchmark counts.
inline std::atomic<bool> g_heap_counting{false};
inline std::atomic<uint64_t> g_heap_calls{0};

extern "C" void* malloc(size_t n) {
    if (g_heap_counting.load(std::memory_order_relaxed)) g_heap_calls++;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    if (g_heap_counting.load(std::memory_order_relaxed)) g_heap_calls++;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    if (g_heap_counting.load(std::memory_order_relaxed)) g_heap_calls++;
    return __libc_realloc(p, n);
}

// The heap calls a piece of work makes.
template <typename Work>
uint64_t heap_calls_of(Work work) {
    uint64_t before = g_heap_calls.load();
    g_heap_counting = true;
    work();
    g_heap_counting = false;
    return g_heap_calls.load() - before;
}
