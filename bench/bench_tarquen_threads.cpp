// The whole Tarquen run of the example settings (fixed seed and clock) on 1, 2, 4 and 8 threads
// in one program, each with its speed-up over one thread; the result files must not change.
#include "support/example_run.hpp"
#include "tarquen/driver.hpp"

namespace {

void BM_TarquenExampleThreads(benchmark::State& state) {
    bench_support::time_on_threads(
        state, {"tarquen", [](platform::Context& c) { tarquen::main_routine(c); }, "tarquen", ""},
        [](const bench_support::ExampleFolder& f) {
            return f.joined({"LogFile.txt", "Report.txt", "eps.bin"});
        },
        "Final Solution");
}

}  // namespace

BENCHMARK(BM_TarquenExampleThreads)->Apply(bench_support::on_1_2_4_8_threads);

int main(int argc, char** argv) { return bench_support::threads_main(argc, argv); }
