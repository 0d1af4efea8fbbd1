// The whole Velmora run of the example settings (fixed seed and clock) on 1, 2, 4, 8 and the
// default count of threads, on idle cores and again with every core busy with other work,
// each with its speed-up over one thread under the same load; Summary.txt must not change.
#include "support/example_run.hpp"
#include "velmora/driver.hpp"

namespace {

void BM_VelmoraExampleThreads(benchmark::State& state) {
    bench_support::time_on_threads(
        state, {"velmora", [](platform::Context& c) { velmora::main_routine(c); }, "velmora", ""},
        [](const bench_support::ExampleFolder& f) { return f.joined({"Summary.txt"}); },
        "Final Solution");
}

}  // namespace

BENCHMARK(BM_VelmoraExampleThreads)->Apply(bench_support::on_thread_counts_idle_and_busy);

int main(int argc, char** argv) { return bench_support::threads_main(argc, argv); }
