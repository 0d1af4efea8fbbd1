// The whole Ostrelin run of the example settings (fixed seed and clock) on 1, 2, 4, 8 and the
// default count of threads, on idle cores and again with every core busy with other work,
// each with its speed-up over one thread under the same load; the result files must not change.
#include "ostrelin/driver.hpp"
#include "support/example_run.hpp"

namespace {

void BM_OstrelinExampleThreads(benchmark::State& state) {
    // "T": the closing question is answered Yes, the start vector is saved.
    bench_support::time_on_threads(
        state, {"ostrelin", [](platform::Context& c) { ostrelin::main_routine(c); }, "ostrelin", "T\n"},
        [](const bench_support::ExampleFolder& f) {
            return f.joined({"Protocoll.txt", "Summary.txt", "zt.bin", "ParIni.dat"});
        },
        "Converged");
}

}  // namespace

BENCHMARK(BM_OstrelinExampleThreads)->Apply(bench_support::on_thread_counts_idle_and_busy);

int main(int argc, char** argv) { return bench_support::threads_main(argc, argv); }
