#include "platform/parallel.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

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

using Body = FunctionRef<void(int, int)>;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How long a thread that has nothing to do spins before it sleeps in the kernel: long
// enough that on idle cores the next loop of a search or a solve mostly finds the helpers
// awake, short enough that on busy cores it takes next to nothing from the other work.
constexpr auto kSpin = std::chrono::microseconds(100);

// A counter that threads can sleep on. The futex is used directly: the library's wait
// yields the core a few times before it sleeps, and a thread that has given its core to
// other work waits for that work's time slice when it is wanted, while a sleeping one is
// woken at once.
struct Signal {
    std::atomic<std::uint32_t> value{0};
    std::atomic<int> sleepers{0};

    // Waits until the value differs from `old`; returns the new value.
    std::uint32_t wait_change(std::uint32_t old) {
        std::uint32_t v = value.load();
        if (v != old) return v;
        const auto end = std::chrono::steady_clock::now() + kSpin;
        do {
            for (int p = 0; p < 32; ++p) {
                cpu_relax();
                if ((v = value.load()) != old) return v;
            }
        } while (std::chrono::steady_clock::now() < end);
        sleepers.fetch_add(1);
        while ((v = value.load()) == old)
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value), FUTEX_WAIT_PRIVATE, old, nullptr,
                    nullptr, 0);
        sleepers.fetch_sub(1);
        return v;
    }
    // After every change of the value: wakes whoever sleeps on it.
    void wake() {
        if (sleepers.load() > 0)
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                    nullptr, 0);
    }
};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Helper threads that sleep between loops, and a shared task counter from which the
// calling thread takes tasks too. The caller waits only for tasks somebody has claimed:
// a helper that is descheduled before it claims one holds nobody up, its share is done
// by whoever is running. Helper k always works as worker k, so it keeps its model copy.
//
// One loop is open at a time. `word_` holds the loop's number in its upper half and the
// next unclaimed task in its lower half; a claim is a compare-exchange that also checks
// the number, so a helper that woke for an earlier loop can claim nothing of a later one.
// The loop's size, body and worker count are read before the claim and are trusted only
// when the claim succeeds: the caller closes a loop (its next task beyond any size)
// before it writes the next loop's, and all of these are sequentially consistent.
class Pool {
public:
    // False when a loop is already open (a loop inside a task, or a second thread):
    // the caller then runs its loop alone.
    bool run(int n, int workers, const Body& body) {
        if (busy_.exchange(true)) return false;
        struct Release {
            std::atomic<bool>& b;
            ~Release() { b.store(false); }
        } release{busy_};

        const std::uint32_t loop = ++loop_;
        start_helpers(workers - 1, loop - 1);
        n_.store(n);
        workers_.store(workers);
        body_.store(&body);
        done_.value.store(0);
        error_ = nullptr;
        error_index_ = n;
        word_.store(pack(loop, 0));
        announce_.value.store(loop);
        announce_.wake();

        work(loop, n, body, 0);
        const auto all = static_cast<std::uint32_t>(n);
        for (std::uint32_t d = done_.value.load(); d != all;) d = done_.wait_change(d);
        word_.store(pack(loop, kClosed));
        if (error_) std::rethrow_exception(error_);
        return true;
    }

private:
    static constexpr std::uint32_t kClosed = 0xffffffffu;
    static std::uint64_t pack(std::uint32_t loop, std::uint32_t next) {
        return static_cast<std::uint64_t>(loop) << 32 | next;
    }

    // Threads are made when a loop first asks for them and live as long as the process.
    // A thread that cannot be made leaves its share to the others.
    void start_helpers(int helpers, std::uint32_t seen) {
        while (started_ < helpers && !cannot_start_) {
            try {
                std::thread(&Pool::helper, this, started_ + 1, seen).detach();
                ++started_;
            } catch (const std::system_error&) {
                cannot_start_ = true;
            }
        }
    }

    void helper(int slot, std::uint32_t seen) {
        for (;;) {
            seen = announce_.wait_change(seen);
            if (slot >= workers_.load()) continue;
            const int n = n_.load();
            const Body* body = body_.load();
            work(seen, n, *body, slot);
        }
    }

    // Claims and runs tasks of loop `loop` until none is left.
    void work(std::uint32_t loop, int n, const Body& body, int slot) {
        std::uint64_t w = word_.load();
        for (;;) {
            if (static_cast<std::uint32_t>(w >> 32) != loop) return;
            const std::uint32_t next = static_cast<std::uint32_t>(w);
            if (next >= static_cast<std::uint32_t>(n)) return;
            if (!word_.compare_exchange_weak(w, w + 1)) continue;
            const int i = static_cast<int>(next);
            try {
                body(i, slot);
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_guard_);
                if (i < error_index_) {
                    error_index_ = i;
                    error_ = std::current_exception();
                }
            }
            if (done_.value.fetch_add(1) + 1 == static_cast<std::uint32_t>(n)) done_.wake();
            w = word_.load();
        }
    }

    std::atomic<bool> busy_{false};
    Signal announce_;  // the number of the loop last opened
    std::atomic<std::uint64_t> word_{pack(0, kClosed)};
    std::atomic<int> n_{0};
    std::atomic<int> workers_{0};
    std::atomic<const Body*> body_{nullptr};
    Signal done_;  // tasks of the open loop that have ended
    std::mutex error_guard_;
    std::exception_ptr error_;
    int error_index_ = 0;
    // The caller's alone (under busy_).
    std::uint32_t loop_ = 0;
    int started_ = 0;
    bool cannot_start_ = false;
};

// Never destroyed: detached helpers may still be looking at it while the process ends.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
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
    if (workers > 1 && pool().run(n, workers, body)) return;
    for (int i = 0; i < n; ++i) body(i, 0);
}

}  // namespace platform
