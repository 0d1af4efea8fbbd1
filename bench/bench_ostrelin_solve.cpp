// Time of one whole Ostrelin run (homotopy, final solve, accuracy tests, reports) on each
// example's settings, with a fixed seed, in a scratch copy of the example folder; the
// question on "ParIni.dat" is answered No.
#include "ostrelin/driver.hpp"
#include "support/example_run.hpp"

static void BM_OstrelinSolveExample(benchmark::State& state, const char* folder) {
    bench_support::time_example(
        state, {"ostrelin", [](platform::Context& c) { ostrelin::main_routine(c); }, folder, "F\n"},
        "Summary.txt", "\nConverged\n", "the example run did not converge");
}
BENCHMARK_CAPTURE(BM_OstrelinSolveExample, quadratic, "ostrelin")->Apply(bench_support::whole_run);
BENCHMARK_CAPTURE(BM_OstrelinSolveExample, cubic, "ostrelin-dg3")->Apply(bench_support::whole_run);

BENCHMARK_MAIN();
