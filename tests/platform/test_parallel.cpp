// The thread count in force and the parallel loop: who runs which task as which worker,
// and which exception comes back.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/parallel.hpp"
#include "support/threads.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// OMP_NUM_THREADS set (or unset) for one scope, the test runner's value restored after.
class Env {
public:
    explicit Env(const char* value) {
        if (const char* old = std::getenv("OMP_NUM_THREADS")) old_ = old;
        if (value) setenv("OMP_NUM_THREADS", value, 1);
        else unsetenv("OMP_NUM_THREADS");
    }
    ~Env() {
        if (old_) setenv("OMP_NUM_THREADS", old_->c_str(), 1);
        else unsetenv("OMP_NUM_THREADS");
    }

private:
    std::optional<std::string> old_;
};

// The CPUs this thread may run on.
std::vector<int> own_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// default_threads() on a thread whose affinity mask is the first `cores` CPUs of ours.
int default_threads_on(int cores) {
    const std::vector<int> cpus = own_cpus();
    int result = -1;
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int k = 0; k < cores; ++k) CPU_SET(cpus[static_cast<std::size_t>(k)], &set);
        if (sched_setaffinity(0, sizeof set, &set) == 0) result = platform::default_threads();
    });
    t.join();
    return result;
}

TEST(DefaultThreads, AffinityMaskLessWhatOmpNumThreadsAsks) {
    if (own_cpus().size() < 4) GTEST_SKIP() << "needs four CPUs in the affinity mask";
    struct Case {
        const char* env;  // nullptr: unset
        int expected;     // on a mask of four CPUs
    };
    const Case cases[] = {
        {nullptr, 4}, {"1", 1},  {"3", 3},   {"2,1", 2}, {"4", 4},
        {"9", 4},     {"0", 4},  {"-2", 4},  {"", 4},    {"many", 4},
    };
    for (const Case& c : cases) {
        const Env env(c.env);
        EXPECT_EQ(default_threads_on(4), c.expected) << "OMP_NUM_THREADS=" << (c.env ? c.env : "(unset)");
    }
    const Env env(nullptr);
    EXPECT_EQ(default_threads_on(1), 1);
}

TEST(DefaultThreads, SetCountWinsUntilReset) {
    const Env env("1");
    {
        const test_support::Threads scope(6);
        EXPECT_EQ(platform::threads(), 6);
    }
    EXPECT_EQ(platform::threads(), platform::default_threads());
}

// Every task once, each worker index below the count and never in use by two tasks at once,
// for loops of every shape in a row (so helpers that woke late for one loop meet the next).
TEST(ParallelForThreads, EachTaskOnceOnDistinctWorkers) {
    constexpr int kMaxWorkers = 8;
    std::vector<std::atomic<int>> runs(200);
    std::atomic<bool> in_use[kMaxWorkers] = {};
    std::atomic<int> bad_worker{0}, shared_worker{0};
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + round * 7 % 200, workers = 1 + round % kMaxWorkers;
        for (int i = 0; i < n; ++i) runs[static_cast<std::size_t>(i)] = 0;
        platform::parallel_for(n, workers, [&](int i, int w) {
            if (w < 0 || w >= workers || w >= kMaxWorkers) {
                ++bad_worker;
                return;
            }
            if (in_use[w].exchange(true)) ++shared_worker;
            runs[static_cast<std::size_t>(i)].fetch_add(1);
            if (i % 5 == 0) std::this_thread::yield();
            in_use[w].store(false);
        });
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "task " << i << " of " << n << " on " << workers;
    }
    EXPECT_EQ(bad_worker.load(), 0);
    EXPECT_EQ(shared_worker.load(), 0);
}

// A worker held up in its task leaves the other tasks to the rest: nothing is set aside for
// a thread that has not come to take it.
TEST(ParallelForThreads, HeldUpWorkerLeavesTheRestToOthers) {
    constexpr int n = 32;
    std::atomic<int> done{0};
    bool others_ran = false;
    platform::parallel_for(n, 2, [&](int i, int) {
        if (i == 0) {
            const auto end = Clock::now() + std::chrono::seconds(20);
            while (done.load() < n - 1 && Clock::now() < end) std::this_thread::yield();
            others_ran = done.load() == n - 1;
        }
        ++done;
    });
    EXPECT_TRUE(others_ran);
    EXPECT_EQ(done.load(), n);
}

// The exception of the lowest failing index, whichever failure came first; every task ends.
TEST(ParallelForThreads, LowestFailingIndexIsPassedOn) {
    struct Case {
        const char* name;
        int low, high;      // the failing tasks
        bool low_waits;     // the low one throws only after the high one has
        int workers;
    };
    const Case cases[] = {
        {"low fails last", 3, 7, true, 4},
        {"low fails first", 3, 7, false, 4},
        {"first and last task", 0, 19, true, 8},
        {"one thread", 3, 7, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int n = 20;
        std::atomic<bool> high_thrown{false};
        std::atomic<int> ran{0};
        std::string caught;
        try {
            platform::parallel_for(n, c.workers, [&](int i, int) {
                ++ran;
                if (i == c.high) {
                    high_thrown = true;
                    throw std::runtime_error("task " + std::to_string(i));
                }
                if (i == c.low) {
                    // Bounded: with one thread at work the high task cannot come first.
                    const auto end = Clock::now() + std::chrono::seconds(5);
                    while (c.low_waits && c.workers > 1 && !high_thrown && Clock::now() < end)
                        std::this_thread::yield();
                    throw std::runtime_error("task " + std::to_string(i));
                }
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "task " + std::to_string(c.low));
        // One thread stops at the first failure, as the plain loop does.
        EXPECT_EQ(ran.load(), c.workers > 1 ? n : c.low + 1);
    }
}

// A loop inside a task, and loops from two threads at once, still run every task once.
TEST(ParallelForThreads, NestedAndConcurrentLoops) {
    std::vector<std::atomic<int>> inner(8 * 16);
    platform::parallel_for(8, 4, [&](int i, int) {
        platform::parallel_for(16, 4, [&](int j, int w) {
            EXPECT_LT(w, 4);
            inner[static_cast<std::size_t>(16 * i + j)].fetch_add(1);
        });
    });
    for (std::size_t k = 0; k < inner.size(); ++k) EXPECT_EQ(inner[k].load(), 1) << k;

    std::atomic<long> sum[2] = {0, 0};
    auto loops = [&](int who) {
        for (int r = 0; r < 200; ++r)
            platform::parallel_for(50, 4, [&](int i, int w) {
                EXPECT_LT(w, 4);
                sum[who] += i;
            });
    };
    std::thread a(loops, 0), b(loops, 1);
    a.join();
    b.join();
    EXPECT_EQ(sum[0].load(), 200L * 49 * 50 / 2);
    EXPECT_EQ(sum[1].load(), 200L * 49 * 50 / 2);
}

}  // namespace
