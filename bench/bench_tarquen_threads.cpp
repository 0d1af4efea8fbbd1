// The whole Tarquen run of the example settings (fixed seed and clock) on 1, 2, 4, 8 and the
// default count of threads, on idle cores and again with every core busy with other work,
// each with its speed-up over one thread under the same load; the result files must not change.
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

BENCHMARK(BM_TarquenExampleThreads)->Apply(bench_support::on_thread_counts_idle_and_busy);

int main(int argc, char** argv) { return bench_support::threads_main(argc, argv); }
