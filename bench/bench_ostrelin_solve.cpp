// Time of one whole Ostrelin run (homotopy, final solve, accuracy tests, reports) on each
// example's settings, with a fixed seed, in a scratch copy of the example folder; the
// question on "ParIni.dat" is answered No.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ostrelin/driver.hpp"
#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
#include "toolkit/quickwin.hpp"

namespace fs = std::filesystem;

static void BM_OstrelinSolveExample(benchmark::State& state, const char* name) {
    // bench/ sits next to examples/ in the source tree.
    const fs::path example = fs::path(__FILE__).parent_path().parent_path() / "examples" / name;
    const fs::path dir = fs::temp_directory_path() / ("ostrelin-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(example, dir, fs::copy_options::recursive);
        std::istringstream in("F\n");
        std::ostringstream out, err;
        platform::Context ctx(dir);
        ctx.console.set_backend(platform::make_headless_backend(in, out, err, false));
        platform::RNSET(ctx, 1234567);
        state.ResumeTiming();
        const int code = platform::run(
            ctx, {"ostrelin", toolkit::INITIALSETTINGS,
                  [](platform::Context& c) { ostrelin::main_routine(c); }});
        state.PauseTiming();
        std::ifstream sin(dir / "Summary.txt");
        std::stringstream summary;
        summary << sin.rdbuf();
        if (code != 0 || summary.str().find("\nConverged\n") == std::string::npos)
            state.SkipWithError("the example run did not converge");
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
// Real time: the main routine runs on the program thread, not the timing thread.
BENCHMARK_CAPTURE(BM_OstrelinSolveExample, quadratic, "ostrelin")
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OstrelinSolveExample, cubic, "ostrelin-dg3")
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
