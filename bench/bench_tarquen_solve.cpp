// Time of one whole Tarquen run (search, solve, accuracy lines, moments) on the example
// settings, with a fixed seed, in a scratch copy of the example folder. Then whole runs from
// a saved start vector ("search" 0 with ParIni.txt) at two sample sizes eight times apart,
// and the ratio of their times: the cost of a run grows with nobs, not with its square.
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "support/example_run.hpp"
#include "tarquen/driver.hpp"

namespace {

const bench_support::Example kExample = {
    "tarquen", [](platform::Context& c) { tarquen::main_routine(c); }, "tarquen", ""};

void BM_TarquenSolveExample(benchmark::State& state) {
    bench_support::time_example(state, kExample, "Report.txt", "Parameter values:",
                                "the example run found no solution");
}
BENCHMARK(BM_TarquenSolveExample)->Apply(bench_support::whole_run);

// The example's solution, the start vector of the runs below.
const char* const kStartVector =
    "8.7818515477\n-6.2403605329\n1.2458506474\n-0.5060158262\n-2.4048029911\n-0.1100602389\n";

constexpr int kSmall = 16000, kLarge = 8 * kSmall;
std::map<int, double> g_seconds;

// The example folder with "nobs" periods, "search" 0 and the start vector in ParIni.txt.
class SavedVectorFolder : public test_support::ScratchDir {
public:
    explicit SavedVectorFolder(int nobs) : ScratchDir("tarquen-bench-settings") {
        std::filesystem::copy(bench_support::examples_dir() / "tarquen", path(),
                              std::filesystem::copy_options::recursive);
        std::string settings = read("Parameters.txt");
        settings = std::regex_replace(settings, std::regex("\nnobs=[0-9]+"), "\nnobs=" + std::to_string(nobs));
        settings = std::regex_replace(settings, std::regex("\nsearch=[0-9]+"), "\nsearch=0");
        write("Parameters.txt", settings);
        write("ParIni.txt", kStartVector);
    }
};

void BM_TarquenFromSavedVector(benchmark::State& state) {
    const int nobs = static_cast<int>(state.range(0));
    const SavedVectorFolder settings(nobs);
    // The folder an example is copied from may be any absolute path.
    bench_support::Example example = kExample;
    example.folder = settings.path().string();
    bench_support::ExampleFolder folder(example);
    for (auto _ : state) {
        double seconds = 0.0;
        const int code = folder.run(state, &seconds);
        const std::string report = folder.read("Report.txt");
        if (code != 0 || report.find("Parameter values:") == std::string::npos) {
            state.SkipWithError("the run from the saved vector found no solution");
            break;
        }
        g_seconds[nobs] = seconds;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TarquenFromSavedVector)->Arg(kSmall)->Arg(kLarge)->Apply(bench_support::whole_run);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_seconds.count(kSmall) && g_seconds.count(kLarge) && g_seconds[kSmall] > 0.0)
        std::printf("\nrun from the saved vector: nobs=%d %.3f s, nobs=%d %.3f s, ratio %.2f (8 times the periods)\n",
                    kSmall, g_seconds[kSmall], kLarge, g_seconds[kLarge], g_seconds[kLarge] / g_seconds[kSmall]);
    return 0;
}
