#pragma once
// Wall clock of a run: seconds since local midnight and the local date and time.
// Tests replace the source with a fixed or scripted one.
#include <functional>

namespace platform {

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
public:
    Clock();
    // Current local time (from the override when one is set).
    LocalTime now() const;
    // Seconds since local midnight, milliseconds included, in single precision.
    float seconds() const;
    // seconds() - t0, plus 86400 when the difference is negative (one midnight crossed).
    float elapsed_since(float t0) const;
    // Replaces the time source; an empty function restores the system clock.
    void set_source(std::function<LocalTime()> source);

private:
    std::function<LocalTime()> source_;
};

}  // namespace platform
