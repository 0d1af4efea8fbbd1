// Cost per model period of Tarquen's residual routine GETFIT1, next to the transcendental
// calls that the rules of that period require for the Newton steps GETN actually took (the
// floor), on the quarterly calibration at its solution. ratio = GETFIT1 ns/period over
// floor ns/period, both measured in the same run; the target is a ratio within 1.3, with no
// allocation inside an evaluation (allocs_per_eval).
//
// The floor of period t: log k, log z and exp(q) of PSI; lam^(-1/eta) and k^(1-alpha) once;
// two powers per evaluation of FOCN by GETN ((1-N)^e1, N^(alpha-1)) and two per evaluation
// of DFOCN ((1-N)^e2, N^(alpha-2)); n^(alpha-1) for consumption when GETN returned a point
// its FOCN did not evaluate; n^alpha; and, for a residual period, c^(-eta),
// (1-n)^((1-eta) theta) and k^(-alpha). The extra Newton step of the hours rule is not in
// the floor: what it costs shows in the ratio (and its powers in extra_pows_per_period).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "support/alloc_count.hpp"
#include "support/period_cost.hpp"
#include "tarquen/model.hpp"
#include "tarquen/model_fixture.hpp"
#include "toolkit/mnr.hpp"

using platform::Vec;
using namespace tarquen;
using namespace tarquen_fixture;
using bench_support::ns_per_call;
using bench_support::per_period;

namespace {

constexpr int kNobs = 2000, kTa = 50;

// What GETN did in one period, replayed with the period's own inputs.
struct PeriodCalls {
    int focn = 0, dfocn = 0;
    bool unevaluated = false;  // GETN returned a point at which it did not evaluate FOCN
};

struct Setup {
    Model m = make_params(kQuarterly, kNobs, kTa);
    Vec x, F = Vec(6);
    std::vector<PeriodCalls> calls;
    bool solved = false;

    Setup() {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("bench_tarquen_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        {
            platform::Context ctx(dir);
            platform::RNSET(ctx, 20240611);
            platform::DRNNOR(ctx, m.p.ntot, m.s.eps.data());
            build_productivity(m.p, m.s.eps, m.s.shock, m.p.ntot);
            // The solution, so that the hours solves are those of a converged run.
            ctx.console.set_backend(platform::make_headless_backend(false));
            ctx.units.open_text(11, "LogFile.txt", platform::Access::Replace);
            ctx.units.open_window(10, "Program Progress");
            const Vec x0 = near_solution(m.p);
            Vec crit(4);
            int ierr = -1;
            x = Vec(6);
            toolkit::FIXVMN(ctx, 6, x0, residual_fcn(m), x, ierr, crit);
            solved = ierr == 0;
            if (!solved) x = x0;
        }
        std::filesystem::remove_all(dir);
        GETFIT1(m, 6, 6, x, F);
        if (toolkit::FError != 0) throw std::runtime_error("benchmark point fails");
        replay_hours();
    }

    int periods() const { return m.p.ntot - 1; }

    // GETN once more per period on the path GETFIT1 left, from the hours the period started
    // from; the totals must be GETFIT1's.
    void replay_hours() {
        Model r = m;
        r.w.count = HoursCount{};
        calls.assign(static_cast<size_t>(periods()), {});
        for (int t = 1; t <= periods(); ++t) {
            const HoursCount before = r.w.count;
            const double start = t == 1 ? r.p.nstar : m.s.hours(t - 1);
            const double lam = PSI(r.p, x, m.s.capital(t), m.s.shock(t));
            GETN(r, start, lam, m.s.capital(t), m.s.shock(t));
            PeriodCalls& c = calls[static_cast<size_t>(t - 1)];
            c.focn = static_cast<int>(r.w.count.focn - before.focn);
            c.dfocn = static_cast<int>(r.w.count.dfocn - before.dfocn);
            c.unevaluated = c.focn == c.dfocn;  // every FOCN was followed by a step
        }
        if (r.w.count.focn != m.w.count.focn || r.w.count.dfocn != m.w.count.dfocn ||
            r.w.count.steps != m.w.count.steps)
            throw std::runtime_error("replayed hours solves differ from GETFIT1's");
    }
};

// The floor's calls on the path GETFIT1 left, each with arguments of its own period; the
// powers of the Newton evaluations at points spread around the period's hours, as the
// iterates are.
double floor_pass(const Setup& s) {
    const MODELPARS& p = s.m.p;
    const double* K = s.m.s.capital.data();
    const double* Z = s.m.s.shock.data();
    const double* C = s.m.s.cons.data();
    const double* H = s.m.s.hours.data();
    const double e1 = ((1 - p.eta) / p.eta) * p.theta - 1, e2 = ((1 - p.eta) * p.theta) / p.eta - 2;
    const double nie = -1 / p.eta, oma = 1 - p.alpha, am1 = p.alpha - 1, am2 = p.alpha - 2;
    const double ulam = (1 - p.eta) * p.theta;
    const double* x = s.x.data();
    double acc = 0.0;
    for (int t = 1; t <= s.periods(); ++t) {
        const double k = K[t - 1], z = Z[t - 1], n = H[t - 1];
        const double lk = std::log(k), lz = std::log(z);
        const double lam = std::exp(x[0] + x[1] * lk + x[2] * (lk * lk) + x[3] * lz + x[4] * (lz * lz) + x[5] * lk * lz);
        acc += std::pow(lam, nie) + std::pow(k, oma) + std::pow(n, p.alpha);
        const PeriodCalls& c = s.calls[static_cast<size_t>(t - 1)];
        for (int j = 0; j < c.focn; ++j) {
            const double N = n * (1.0 + 1e-3 * j);
            acc += std::pow(1 - N, e1) + std::pow(N, am1);
        }
        for (int j = 0; j < c.dfocn; ++j) {
            const double N = n * (1.0 + 1e-3 * j);
            acc += std::pow(1 - N, e2) + std::pow(N, am2);
        }
        if (c.unevaluated) acc += std::pow(n, am1);
        if (t - 1 >= p.ta) acc += std::pow(C[t - 1], -p.eta) + std::pow(1 - n, ulam) + std::pow(k, -p.alpha);
    }
    return acc;
}

long floor_calls(const Setup& s) {
    long n = 0;
    for (int t = 1; t <= s.periods(); ++t) {
        const PeriodCalls& c = s.calls[static_cast<size_t>(t - 1)];
        n += 6 + 2 * c.focn + 2 * c.dfocn + (c.unevaluated ? 1 : 0) + (t - 1 >= s.m.p.ta ? 3 : 0);
    }
    return n;
}

void BM_GETFIT1(benchmark::State& state) {
    Setup s;
    const int n = s.periods();
    // Both costs side by side, one call of each in turn, for the ratio in this same run: the
    // best of each comes from the same stretch of a shared machine.
    double floor_ns = 1e300, fit_ns = 1e300;
    for (int round = 0; round < 600; ++round) {
        floor_ns = std::min(floor_ns, ns_per_call([&] { benchmark::DoNotOptimize(floor_pass(s)); }, 1));
        fit_ns = std::min(fit_ns, ns_per_call([&] { GETFIT1(s.m, 6, 6, s.x, s.F); }, 1));
    }
    long allocs = 0, evals = 0;
    for (auto _ : state) {
        const long a0 = bench_support::allocations();
        GETFIT1(s.m, 6, 6, s.x, s.F);
        allocs += bench_support::allocations() - a0;
        ++evals;
        benchmark::DoNotOptimize(s.F.data());
    }
    per_period(state, n);
    state.counters["newton_steps_per_period"] = static_cast<double>(s.m.w.count.steps) / n;
    state.counters["focn_per_period"] = static_cast<double>(s.m.w.count.focn) / n;
    state.counters["extra_pows_per_period"] = static_cast<double>(s.m.w.count.extra) / n;
    state.counters["floor_calls_per_period"] = static_cast<double>(floor_calls(s)) / n;
    state.counters["floor_ns_per_period"] = floor_ns / n;
    state.counters["ratio"] = fit_ns / floor_ns;
    state.counters["allocs_per_eval"] = static_cast<double>(allocs) / static_cast<double>(evals);
    state.counters["solved"] = s.solved ? 1 : 0;
}

void BM_Floor(benchmark::State& state) {
    Setup s;
    for (auto _ : state) benchmark::DoNotOptimize(floor_pass(s));
    per_period(state, s.periods());
}

void BM_GETFIT2(benchmark::State& state) {
    Setup s;
    double f = 0.0;
    for (auto _ : state) {
        GETFIT2(s.m, 6, s.x, f);
        benchmark::DoNotOptimize(f);
    }
    per_period(state, s.periods());
}

// One hours solve of a typical period, from the previous period's hours.
void BM_GETN(benchmark::State& state) {
    Setup s;
    const int t = s.periods() / 2;
    const double lam = PSI(s.m.p, s.x, s.m.s.capital(t), s.m.s.shock(t));
    const double start = s.m.s.hours(t - 1);
    for (auto _ : state) benchmark::DoNotOptimize(GETN(s.m, start, lam, s.m.s.capital(t), s.m.s.shock(t)));
}

}  // namespace

BENCHMARK(BM_GETFIT1)->Name("GETFIT1");
BENCHMARK(BM_Floor)->Name("floor/GETFIT1");
BENCHMARK(BM_GETFIT2)->Name("GETFIT2");
BENCHMARK(BM_GETN)->Name("GETN");

BENCHMARK_MAIN();
