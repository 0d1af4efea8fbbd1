#pragma once
// Every heap allocation of the process is counted, so that a benchmark can show those of
// one call. This header replaces the global operator new and delete: include it in one
// source file of a program only.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench_support {

inline std::atomic<long> g_allocs{0};      // every operator new
inline std::atomic<long> g_big_allocs{0};  // those of 1024 bytes or more

inline long allocations() { return g_allocs.load(std::memory_order_relaxed); }
inline long big_allocations() { return g_big_allocs.load(std::memory_order_relaxed); }

}  // namespace bench_support

// The replacements pair malloc with free; g++ cannot see that through inlining and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    bench_support::g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (n >= 1024) bench_support::g_big_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
