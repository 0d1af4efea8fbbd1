// Cost per model period of Velmora's residual routines, next to the transcendental calls
// one period cannot avoid (the floor). ratio = residual ns/period over floor ns/period,
// both measured in the same run; the target is a ratio within 1.5.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "support/period_cost.hpp"
#include "toolkit/mnr.hpp"
#include "velmora/model.hpp"
#include "velmora/model_fixture.hpp"

using platform::Vec;
using namespace velmora;
using namespace velmora_fixture;
using bench_support::ns_per_call;
using bench_support::per_period;

namespace {

// A realistic calibration on normal draws from a fixed seed.
Model make_model(int mod) {
    Model m = make_params(mod, 0.36, 0.99, 2.0, 0.025, 2000, 50, 0.95, 0.01, 1);
    platform::Context ctx(std::filesystem::temp_directory_path());
    platform::RNSET(ctx, 20240611);
    platform::DRNNOR(ctx, m.p.ntot, m.s.eps.data());
    build_productivity(m.p, m.s.eps, m.s.state, m.p.ntot);
    return m;
}

// The calls of one period on the path the residual routine left: the family's logs or unit
// exponentials, exp(s), psi^(-1/eta), k^alpha, c'^(-eta), k'^(alpha-1).
template <int Fam>
double floor_pass(const Model& m, const Vec& x) {
    const MODELPARS& p = m.p;
    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    const double* C = m.s.cons.data();
    const double nie = -1.0 / p.eta, am1 = p.alpha - 1.0;
    double acc = 0.0;
    for (int t = 1; t <= p.ntot - 1; ++t) {
        const double k = K[t - 1], z = Z[t - 1];
        double v;
        if constexpr (Fam <= 2) {
            v = std::exp(x(1) + std::log(k) * x(2) + std::log(z) * x(3));
        } else {
            const double e1 = std::exp(-(x(3) * k + x(4) * z)), e2 = std::exp(-(x(5) * k + x(6) * z));
            v = Fam == 3 ? std::exp(x(1) + x(2) / (1 + e1) + x(7) / (1 + e2)) : x(1) + e1 + e2;
        }
        acc += std::pow(v, nie) + std::pow(k, p.alpha) + std::pow(C[t - 1], -p.eta) + std::pow(k, am1);
    }
    return acc;
}

template <int Fam>
struct Setup {
    Model m = make_model(Fam);
    Vec x = near_solution(m.p);
    Vec F = Vec(ncoef_of(Fam));
    Setup() {
        residual_of(Fam)(m, x.size(), x.size(), x, F);
        if (toolkit::FError != 0) throw std::runtime_error("benchmark point fails");
    }
    int periods() const { return m.p.ntot - 1; }
};

template <int Fam>
void BM_Residual(benchmark::State& state) {
    Setup<Fam> s;
    const ResidualFn fit = residual_of(Fam);
    const int n = s.x.size();
    // Both costs once more side by side, for the ratio in this same run.
    const double floor_ns = ns_per_call([&] { benchmark::DoNotOptimize(floor_pass<Fam>(s.m, s.x)); }, 200);
    const double fit_ns = ns_per_call([&] { fit(s.m, n, n, s.x, s.F); }, 200);
    for (auto _ : state) {
        fit(s.m, n, n, s.x, s.F);
        benchmark::DoNotOptimize(s.F.data());
    }
    per_period(state, s.periods());
    state.counters["floor_ns_per_period"] = floor_ns / s.periods();
    state.counters["ratio"] = fit_ns / floor_ns;
}

template <int Fam>
void BM_Floor(benchmark::State& state) {
    Setup<Fam> s;
    for (auto _ : state) benchmark::DoNotOptimize(floor_pass<Fam>(s.m, s.x));
    per_period(state, s.periods());
}

template <int Fam>
void BM_Fitness(benchmark::State& state) {
    Setup<Fam> s;
    const FitnessFn fit = fitness_of(Fam);
    double f = 0.0;
    for (auto _ : state) {
        fit(s.m, s.x.size(), s.x, f);
        benchmark::DoNotOptimize(f);
    }
    per_period(state, s.periods());
}

}  // namespace

BENCHMARK(BM_Residual<1>)->Name("FIT1A");
BENCHMARK(BM_Floor<1>)->Name("floor/family1");
BENCHMARK(BM_Residual<2>)->Name("FIT2A");
BENCHMARK(BM_Floor<2>)->Name("floor/family2");
BENCHMARK(BM_Residual<3>)->Name("FIT3A");
BENCHMARK(BM_Floor<3>)->Name("floor/family3");
BENCHMARK(BM_Residual<4>)->Name("FIT4A");
BENCHMARK(BM_Floor<4>)->Name("floor/family4");
BENCHMARK(BM_Fitness<3>)->Name("FIT3B");

BENCHMARK_MAIN();
