// Cost of HPFILTER per element of the series, from 1000 to 1,000,000 quarters: the band
// solve and its condition estimate are linear in n, so the time per element stays flat.
// Prints the times per element side by side and the largest over the smallest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "toolkit/toolbox.hpp"

namespace {

std::map<long, double> g_ns_per_element;

void BM_Hpfilter(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    platform::Context ctx(std::filesystem::temp_directory_path());
    std::vector<double> y(n), c(n);
    // A log series: trend growth, a business cycle and a fast wiggle.
    for (int t = 0; t < n; ++t) y[t] = 0.005 * t + 0.02 * std::sin(0.2 * t) + 0.01 * std::cos(1.9 * t);
    for (auto _ : state) {
        toolkit::HPFILTER(ctx, n, y.data(), 1600.0, c.data());
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    if (platform::last_error_code(ctx) != 0) state.SkipWithError("the library reported a condition");
    state.counters["per_element"] = benchmark::Counter(
        double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Hpfilter)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per element for the summary line.
class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const long n = std::atol(r.run_name.args.c_str());
            g_ns_per_element[n] = r.GetAdjustedRealTime() * 1e3 / double(n);  // microseconds in
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_ns_per_element.empty()) return 0;
    double lo = g_ns_per_element.begin()->second, hi = lo;
    std::printf("\nns per element:");
    for (const auto& [n, ns] : g_ns_per_element) {
        std::printf("  n=%ld: %.1f", n, ns);
        lo = std::min(lo, ns);
        hi = std::max(hi, ns);
    }
    std::printf("\nlargest / smallest: %.2f\n", hi / lo);
    return 0;
}
