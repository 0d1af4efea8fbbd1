// Time of one whole Velmora run (search, solve, accuracy block) on the example settings,
// with a fixed seed, in a scratch copy of the example folder.
#include "support/example_run.hpp"
#include "velmora/driver.hpp"

static void BM_VelmoraSolveExample(benchmark::State& state) {
    bench_support::time_example(
        state, {"velmora", [](platform::Context& c) { velmora::main_routine(c); }, "velmora", ""},
        "Summary.txt", "Final Solution", "the example run found no solution");
}
BENCHMARK(BM_VelmoraSolveExample)->Apply(bench_support::whole_run);

BENCHMARK_MAIN();
