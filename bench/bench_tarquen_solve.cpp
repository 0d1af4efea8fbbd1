// Time of one whole Tarquen run (search, solve, accuracy lines, moments) on the example
// settings, with a fixed seed, in a scratch copy of the example folder.
#include "support/example_run.hpp"
#include "tarquen/driver.hpp"

static void BM_TarquenSolveExample(benchmark::State& state) {
    bench_support::time_example(
        state, {"tarquen", [](platform::Context& c) { tarquen::main_routine(c); }, "tarquen", ""},
        "Report.txt", "Parameter values:", "the example run found no solution");
}
BENCHMARK(BM_TarquenSolveExample)->Apply(bench_support::whole_run);

BENCHMARK_MAIN();
