#pragma once
// Timing helpers of the model benchmarks: the cost of a call measured next to its floor in
// the same run, and a counter shown as time per model period.
#include <benchmark/benchmark.h>

#include <chrono>
#include <limits>

namespace bench_support {

// Nanoseconds per call over `reps` calls.
template <class Fn>
double ns_per_call(Fn&& fn, int reps) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) fn();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / reps;
}

// The best of `rounds` such measurements, so that a cost and its floor are compared without
// the noise of one round.
template <class Fn>
double best_ns_per_call(Fn&& fn, int reps, int rounds) {
    double best = std::numeric_limits<double>::infinity();
    for (int round = 0; round < rounds; ++round) {
        const double ns = bench_support::ns_per_call(fn, reps);
        if (ns < best) best = ns;
    }
    return best;
}

// Shown as time per period (e.g. "95ns").
inline void per_period(benchmark::State& state, int periods) {
    state.counters["per_period"] = benchmark::Counter(periods * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace bench_support
