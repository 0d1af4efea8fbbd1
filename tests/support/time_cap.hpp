#pragma once
// A time cap of a test's own for work that can run away in the test's process (a solve that
// never converges, a search that keeps starting over): past the cap the test program ends
// with a line naming the test, so the test fails there and then instead of running until
// CTest's timeout, or for ever outside CTest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

// Sanitised and unoptimised builds run many times slower; their caps grow alike.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TEST_SUPPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TEST_SUPPORT_SANITIZED 1
#endif
#endif
#ifdef TEST_SUPPORT_SANITIZED
inline constexpr int kSanitizedFactor = 20;
#else
inline constexpr int kSanitizedFactor = 1;
#endif
#ifdef __OPTIMIZE__
inline constexpr int kUnoptimisedFactor = 1;
#else
inline constexpr int kUnoptimisedFactor = 10;
#endif

// `cap` as it holds in this build.
inline constexpr std::chrono::seconds scaled(std::chrono::seconds cap) {
    return cap * (kSanitizedFactor * kUnoptimisedFactor);
}

class TimeCap {
public:
    TimeCap(std::chrono::seconds cap, std::string what) : cap_(scaled(cap)) {
        std::string test = "a test";
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
            test = std::string(info->test_suite_name()) + "." + info->name();
        message_ = "[  FAILED  ] " + test + ": " + what + " ran past the time cap of " +
                   std::to_string(cap_.count()) + " s\n";
        watcher_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_cv_.wait_for(lock, cap_, [this] { return done_; })) return;
            // The test's own thread is busy and may hold any lock: write and end at once.
            if (::write(STDERR_FILENO, message_.data(), message_.size()) < 0) {
            }
            std::_Exit(1);
        });
    }
    ~TimeCap() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watcher_.join();
    }
    TimeCap(const TimeCap&) = delete;
    TimeCap& operator=(const TimeCap&) = delete;

private:
    std::chrono::seconds cap_;
    std::string message_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace test_support
