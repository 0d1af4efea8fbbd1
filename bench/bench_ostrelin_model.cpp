// Cost per model period of Ostrelin's simulation GETPHI and of its residual and Jacobian
// routines, next to the transcendental calls one period cannot avoid (the floor), and one
// iteration of the fixed point GETGAMMA at nobs = 10,000, dg = 3 next to its floor.
// ratio = cost over floor, both measured in the same run; the target is a ratio within 1.5.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "ostrelin/model.hpp"
#include "ostrelin/model_fixture.hpp"
#include "platform/context.hpp"
#include "support/alloc_count.hpp"
#include "support/period_cost.hpp"
#include "toolkit/gaussnewton.hpp"
#include "toolkit/mnr.hpp"

extern "C" void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* beta,
                       double* c, const int* ldc);

using platform::Mat;
using platform::Vec;
using namespace ostrelin;
using namespace ostrelin_fixture;
using bench_support::per_period;

namespace {

constexpr int kNobs = 10000;
constexpr int kDg = 3;

class Quiet : public platform::Backend {
public:
    void start(platform::Console&) override {}
    void write_default(platform::Console&, std::string_view) override {}
    void message_box(platform::Console&, std::string_view, std::string_view) override {}
    std::optional<std::string> read_line(platform::Console&, int) override { return std::nullopt; }
    bool exit_query(platform::Console&, std::string_view) override { return true; }
    void finish(platform::Console&, bool) override {}
};

// A context as the driver leaves it: progress window on unit 10, the protocol on unit 15
// (here the null device, so that repeated calls do not grow a file).
std::unique_ptr<platform::Context> make_context() {
    auto ctx = std::make_unique<platform::Context>(std::filesystem::temp_directory_path());
    ctx->console.set_backend(std::make_unique<Quiet>());
    ctx->units.open_window(kProgressUnit, "Program Progress");
    if (!ctx->units.open_text(kProtocolUnit, "/dev/null", platform::Access::Replace))
        throw std::runtime_error("cannot open /dev/null");
    return ctx;
}

// A quarterly calibration on seeded draws, and its fixed point found once.
struct Setup {
    Model m = make_seeded(kDg, 0.36, 0.99, 2.0, 0.025, kNobs, 50, 0.95, 0.01, 20240611);
    std::unique_ptr<platform::Context> ctx = make_context();
    Vec typx = Vec(m.p.ncoef, 1.0);
    Vec solution;
    Setup() {
        const MODELPARS& p = m.p;
        const double ks = kss(p);
        const double css = std::pow(ks, p.alpha) - p.delta * ks;
        Vec g(p.ncoef, 0.0);
        g(1) = std::log(std::pow(css, -p.eta) / p.beta) + 0.5 * std::log(ks);
        g(2) = -0.5;
        g(3) = -0.8;
        int status = -1;
        GETGAMMA(*ctx, m, g, typx, 1.0, 1e-7, 1.0, solution, status);
        if (status != 0) throw std::runtime_error("benchmark model has no fixed point");
    }
    int periods() const { return m.p.ntot - 1; }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Nanoseconds per call, the best of seven rounds.
template <class Fn>
double ns_per_call(Fn&& fn, int reps) {
    return bench_support::best_ns_per_call(fn, reps, 7);
}

// The calls a simulated period cannot avoid, on the path the last simulation left: ln k,
// ln z, exp of the polynomial, psi^(-1/eta), k^alpha; and per fitted period c'^(-eta),
// k'^(alpha-1).
double floor_getphi(const Model& m, double s) {
    const MODELPARS& p = m.p;
    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    const double* C = m.s.cons.data();
    const double nie = -1.0 / p.eta, am1 = p.alpha - 1.0;
    double acc = 0.0;
    for (int t = 1; t <= p.ntot - 1; ++t) {
        const double k = K[t - 1];
        acc += std::pow(std::exp(s + std::log(k) + std::log(Z[t - 1])), nie) + std::pow(k, p.alpha);
    }
    for (int t = p.ta; t <= p.ta + p.nobs - 1; ++t) acc += std::pow(C[t], -p.eta) + std::pow(K[t], am1);
    return acc;
}

// Per fitted period: exp of the polynomial only (the logs of the states are fixed while the
// solver varies the coefficients).
double floor_exp(const Model& m, double s) {
    const double* K = m.s.state.col(1);
    double acc = 0.0;
    for (int t = m.p.ta; t <= m.p.ta + m.p.nobs - 1; ++t) acc += std::exp(s + 1e-3 * K[t - 1]);
    return acc;
}

// Per fitted period of a stand-alone residual or Jacobian routine: ln k, ln z and exp.
double floor_state_psi(const Model& m, double s) {
    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    double acc = 0.0;
    for (int t = m.p.ta; t <= m.p.ta + m.p.nobs - 1; ++t)
        acc += std::exp(s + std::log(K[t - 1]) * std::log(Z[t - 1]));
    return acc;
}

void BM_GETPHI(benchmark::State& state) {
    Setup& s = setup();
    int status = 0;
    GETPHI(s.m, s.solution, status);
    const double floor_ns = ns_per_call([&] { benchmark::DoNotOptimize(floor_getphi(s.m, -0.1)); }, 10);
    const double cost_ns = ns_per_call([&] { GETPHI(s.m, s.solution, status); }, 10);
    for (auto _ : state) {
        GETPHI(s.m, s.solution, status);
        benchmark::DoNotOptimize(s.m.s.phi.data());
    }
    per_period(state, s.periods());
    state.counters["floor_ns_per_period"] = floor_ns / s.periods();
    state.counters["ratio"] = cost_ns / floor_ns;
}

void BM_F_JACF(benchmark::State& state) {
    Setup& s = setup();
    const int n = s.m.p.ncoef, nobs = s.m.p.nobs;
    int status = 0;
    GETPHI(s.m, s.solution, status);
    Vec r(nobs);
    Mat J(nobs, n);
    const auto both = [&] {
        F(s.m, n, nobs, s.solution, r);
        JACF(s.m, n, nobs, s.solution, J);
    };
    const double floor_ns = ns_per_call([&] { benchmark::DoNotOptimize(2.0 * floor_state_psi(s.m, -0.1)); }, 10);
    const double cost_ns = ns_per_call(both, 10);
    for (auto _ : state) {
        both();
        benchmark::DoNotOptimize(J.data());
    }
    per_period(state, nobs);
    state.counters["floor_ns_per_period"] = 2.0 * floor_ns / nobs;
    state.counters["ratio"] = cost_ns / (2.0 * floor_ns);
}

// One fixed-point iteration: simulation, a full Gauss-Newton fit from a point off the fixed
// point, the relative change; the call ends there (tolerance +inf) with its closing lines.
// The floor: the simulation's calls and one exp per fitted period for every distinct point
// at which psi was evaluated (the solver's residuals and the closing mean square).
void BM_GETGAMMA_iteration(benchmark::State& state) {
    Setup& s = setup();
    Vec start = s.solution;
    for (int l = 1; l <= start.size(); ++l) start(l) *= 1.01;
    Vec result;
    int status = -1;
    const double inf = std::numeric_limits<double>::infinity();
    const auto once = [&] { GETGAMMA(*s.ctx, s.m, start, s.typx, 1.0, inf, 1.0, result, status); };
    once();
    if (status != 0) throw std::runtime_error("iteration failed");
    const std::int64_t e0 = s.m.w.fit_evals;
    once();
    const double evals = double(s.m.w.fit_evals - e0);
    const long a0 = bench_support::allocations(), b0 = bench_support::big_allocations();
    once();
    const double allocs = double(bench_support::allocations() - a0);
    const double big = double(bench_support::big_allocations() - b0);

    const double f_phi = ns_per_call([&] { benchmark::DoNotOptimize(floor_getphi(s.m, -0.1)); }, 10);
    const double f_exp = ns_per_call([&] { benchmark::DoNotOptimize(floor_exp(s.m, -0.1)); }, 10);
    const double floor_ns = f_phi + evals * f_exp;
    const double cost_ns = ns_per_call(once, 10);
    for (auto _ : state) once();
    state.counters["psi_evals"] = evals;
    state.counters["floor_ms"] = floor_ns * 1e-6;
    state.counters["ratio"] = cost_ns / floor_ns;
    // Heap allocations of the whole call; within the iteration only the platform's
    // formatter allocates, for the one field wider than a short string (F20.15).
    state.counters["allocs_per_call"] = allocs;
    state.counters["allocs_1k_plus"] = big;
}

// The normal-equation matrix J'J at nobs x ncoef: the solver's kernel against BLAS dsyrk.
void BM_NormalMatrix(benchmark::State& state) {
    const int m = kNobs, n = ncoef_of(kDg);
    Mat J(m, n), A(n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= m; ++i) J(i, j) = std::sin(0.37 * i + j) + 0.1 * j;
    if (state.range(0) == 0) {
        for (auto _ : state) {
            toolkit::normal_matrix(m, n, J, A);
            benchmark::DoNotOptimize(A.data());
        }
    } else {
        const double one = 1.0, zero = 0.0;
        for (auto _ : state) {
            dsyrk_("U", "T", &n, &m, &one, J.data(), &m, &zero, A.data(), &n);
            benchmark::DoNotOptimize(A.data());
        }
    }
    per_period(state, m);
}

}  // namespace

BENCHMARK(BM_GETPHI)->Name("GETPHI")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_F_JACF)->Name("F+JACF")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GETGAMMA_iteration)->Name("GETGAMMA/one_iteration")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalMatrix)->Name("normal_matrix/by_hand")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalMatrix)->Name("normal_matrix/dsyrk")->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
