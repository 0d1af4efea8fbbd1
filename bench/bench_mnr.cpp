// Cost of FIXVMN around its residual evaluations: a 7-variable system whose residual
// routine walks a path of 2000 periods with a pow and an exp per period, as a model
// residual does. Reports the solver's own time per evaluation (total time minus the
// evaluations' time, divided by their count).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/context.hpp"
#include "toolkit/mnr.hpp"

namespace {

using platform::Vec;
using Clock = std::chrono::steady_clock;

constexpr int kN = 7;
constexpr int kPeriods = 2000;

struct Timing {
    long evals = 0;
    double seconds = 0.0;
};

// Broyden's tridiagonal system plus a small smooth term from a simulated path, so the
// root depends on every period.
struct PathResidual {
    Timing* timing;
    void operator()(int, int n, const Vec& x, Vec& f) const {
        const auto t0 = Clock::now();
        toolkit::FError = 0;
        double k = 1.0, acc = 0.0;
        const double a = 0.3 + 0.01 * x(1) * x(1);
        const double s = 0.05 * std::tanh(x(n));
        for (int t = 1; t <= kPeriods; ++t) {
            k = 0.2 * std::pow(k, a) * std::exp(s * std::sin(0.01 * t)) + 0.8;
            acc += k;
        }
        const double path = 1e-3 * (acc / kPeriods - 1.0);
        for (int i = 1; i <= n; ++i) {
            const double lo = i > 1 ? x(i - 1) : 0.0;
            const double hi = i < n ? x(i + 1) : 0.0;
            f(i) = (3.0 - 2.0 * x(i)) * x(i) - lo - 2.0 * hi + 1.0 + path;
        }
        timing->seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        ++timing->evals;
    }
};

void BM_FixvmnPathSystem(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("bench_mnr_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        platform::Context ctx(dir);
        ctx.console.set_backend(platform::make_headless_backend(false));
        ctx.units.open_text(11, "LogFile.txt", platform::Access::Replace);
        ctx.units.open_window(10, "Program Progress");

        Timing timing;
        const toolkit::SYSFCN fcn = PathResidual{&timing};
        const Vec x0(kN, -1.0);
        Vec x(kN), crit(4);
        int ierr = 0;
        double total = 0.0;
        long solves = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            toolkit::FIXVMN(ctx, kN, x0, fcn, x, ierr, crit);
            total += std::chrono::duration<double>(Clock::now() - t0).count();
            ++solves;
            benchmark::DoNotOptimize(x.data());
        }
        if (ierr != toolkit::MNR_NORMAL) state.SkipWithError("solve did not converge");
        const double evals = static_cast<double>(timing.evals);
        state.counters["evals_per_solve"] = evals / static_cast<double>(solves);
        state.counters["eval_us"] = 1e6 * timing.seconds / evals;
        state.counters["overhead_per_eval_ns"] = 1e9 * (total - timing.seconds) / evals;
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FixvmnPathSystem)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
