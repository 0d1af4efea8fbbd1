/*
 * Reads local time from an installed source or the system clock and reduces it to seconds of the
 * day, from which run times are taken.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <ctime>

namespace platform {

namespace {
LocalTime system_now() {
    using namespace std::chrono;
    const auto tp = system_clock::now();
    const std::time_t tt = system_clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&tt, &tm);
    const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000;
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    // Before the epoch the remainder is negative, so -1 becomes 999.
    t.millisecond = static_cast<int>(ms < 0 ? ms + 1000 : ms);
    return t;
}
}  // namespace

Clock::Clock() = default;

LocalTime Clock::now() const { return source_ ? source_() : system_now(); }

float Clock::seconds() const {
    const LocalTime t = now();
    const double s = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.millisecond / 1000.0;
    return static_cast<float>(s);
}

float Clock::elapsed_since(float t0) const {
    float d = seconds() - t0;
    // From 86390 to 5 the difference is -86385, which becomes 15; whole days in a longer span are
    // lost.
    if (d < 0.0f) d = d + 86400.0f;
    return d;
}

void Clock::set_source(std::function<LocalTime()> source) { source_ = std::move(source); }

}  // namespace platform
