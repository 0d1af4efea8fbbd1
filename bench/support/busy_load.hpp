#pragma once
// Other work on every core: one spinning thread pinned to each CPU of the process's affinity
// mask, at ordinary priority, as long as the object lives and never longer than its limit.
// The threads are the benchmark's own, so they end with it whatever happens to it.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace bench_support {

class BusyLoad {
public:
    explicit BusyLoad(std::chrono::seconds limit) : end_(std::chrono::steady_clock::now() + limit) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        if (sched_getaffinity(0, sizeof mask, &mask) != 0) return;
        try {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &mask)) threads_.emplace_back([this, cpu] { spin(cpu); });
        } catch (...) {
            stop();
            throw;
        }
        // Every core is taken before the caller starts its clock.
        while (running_.load() < static_cast<int>(threads_.size())) std::this_thread::yield();
    }
    ~BusyLoad() { stop(); }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    int cores() const { return static_cast<int>(threads_.size()); }
    // True when the limit ended the load before the object did.
    bool expired() const { return expired_.load(); }

private:
    void stop() {
        stop_.store(true);
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    void spin(int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        running_.fetch_add(1);
        volatile double x = 1.0;
        while (!stop_.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 100000; ++i) x = x * 1.0000001 + 1e-9;
            if (std::chrono::steady_clock::now() > end_) {
                expired_.store(true);
                return;
            }
        }
    }

    const std::chrono::steady_clock::time_point end_;
    std::vector<std::thread> threads_;
    std::atomic<int> running_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> expired_{false};
};

}  // namespace bench_support
