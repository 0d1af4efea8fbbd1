// Full default searches with a fitness routine that costs next to nothing, so the time
// per evaluation is the engine's own work (selection, crossover, mutation, display).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "search/ga.hpp"

namespace {

// Sum of squared distances from the point x(j) = 0.1 * j, so f is 0 there (0.1, 0.2, ..., 0.7 for
// seven genes) and positive elsewhere; x is indexed from 1.
void bowl(int N, const platform::Vec& x, double& f) {
    f = 0.0;
    for (int j = 1; j <= N; ++j) f += (x(j) - 0.1 * j) * (x(j) - 0.1 * j);
}

template <bool GA2>
void BM_DefaultSearch(benchmark::State& state) {
    // The process id in the name keeps benchmark processes running at the same time out of each
    // other's folder.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("bench_search_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    platform::Context ctx(dir);
    ctx.units.open_window(10, "Program Progress");
    const int N = 7;
    long evals = 0;
    // Captures evals by reference, so the count runs on over all iterations and is not reset
    // between searches.
    search::FITFCN fcn = [&evals](int n, const platform::Vec& x, double& f) {
        ++evals;
        bowl(n, x, f);
    };
    platform::Vec X(N);
    double F = 0.0;
    for (auto _ : state) {
        // Reseeding before each search starts every iteration from the same random stream.
        platform::RNSET(ctx, 20240601);
        search::GASETTINGS s = GA2 ? search::ga2_defaults() : search::ga1_defaults();
        if (GA2)
            search::GSEARCH2(ctx, s, fcn, N, X, F);
        else
            search::GSEARCH1(ctx, s, fcn, N, X, F);
        benchmark::DoNotOptimize(F);
    }
    state.counters["evaluations"] =
        benchmark::Counter(double(evals) / double(state.iterations()));
    // The inverted rate is elapsed time over the total evals, hence no division by iterations
    // here, unlike the counter above.
    state.counters["time_per_eval"] =
        benchmark::Counter(double(evals), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_DefaultSearch<false>)->Name("GSEARCH1_defaults_7_genes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultSearch<true>)->Name("GSEARCH2_defaults_7_genes")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
