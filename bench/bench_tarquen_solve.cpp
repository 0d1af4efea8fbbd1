// Time of one whole Tarquen run (search, solve, accuracy lines, moments) on the example
// settings, with a fixed seed, in a scratch copy of the example folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
#include "tarquen/driver.hpp"
#include "toolkit/quickwin.hpp"

namespace fs = std::filesystem;

static void BM_TarquenSolveExample(benchmark::State& state) {
    // bench/ sits next to examples/ in the source tree.
    const fs::path example = fs::path(__FILE__).parent_path().parent_path() / "examples" / "tarquen";
    const fs::path dir = fs::temp_directory_path() / ("tarquen-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(example, dir, fs::copy_options::recursive);
        platform::Context ctx(dir);
        ctx.console.set_backend(platform::make_headless_backend(false));
        platform::RNSET(ctx, 1234567);
        state.ResumeTiming();
        const int code = platform::run(
            ctx, {"tarquen", toolkit::INITIALSETTINGS,
                  [](platform::Context& c) { tarquen::main_routine(c); }});
        state.PauseTiming();
        std::ifstream in(dir / "Report.txt");
        std::stringstream report;
        report << in.rdbuf();
        if (code != 0 || report.str().find("Parameter values:") == std::string::npos)
            state.SkipWithError("the example run found no solution");
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
// Real time: the main routine runs on the program thread, not the timing thread.
BENCHMARK(BM_TarquenSolveExample)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
