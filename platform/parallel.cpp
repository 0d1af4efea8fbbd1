#include "platform/parallel.hpp"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <omp.h>

namespace platform {

namespace {
std::atomic<int> g_threads{0};  // 0: the default

int affinity_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return 1;
}

// The first number of OMP_NUM_THREADS ("4" or "4,2"), 0 when unset or not a number.
int omp_env() {
    const char* s = std::getenv("OMP_NUM_THREADS");
    if (s == nullptr) return 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || v < 1) return 0;
    return v > 4096 ? 4096 : static_cast<int>(v);
}
}  // namespace

void set_threads(int n) { g_threads.store(n > 0 ? n : 0); }

int default_threads() {
    const int cores = affinity_cores();
    const int env = omp_env();
    return env > 0 && env < cores ? env : cores;
}

int threads() {
    const int n = g_threads.load();
    return n > 0 ? n : default_threads();
}

void parallel_for(int n, int workers, FunctionRef<void(int, int)> body) {
    if (n <= 0) return;
    if (workers > n) workers = n;
    if (workers <= 1) {
        for (int i = 0; i < n; ++i) body(i, 0);
        return;
    }
    std::exception_ptr first;
    int first_index = n;
    std::mutex guard;
#pragma omp parallel for num_threads(workers) schedule(dynamic, 1)
    for (int i = 0; i < n; ++i) {
        try {
            body(i, omp_get_thread_num());
        } catch (...) {
            std::lock_guard<std::mutex> lock(guard);
            if (i < first_index) {
                first_index = i;
                first = std::current_exception();
            }
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace platform
