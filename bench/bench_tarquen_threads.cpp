// The whole Tarquen run of the example settings (fixed seed and clock) on 1, 2, 4 and 8 threads
// in one program, each with its speed-up over one thread; the result files must not change.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/parallel.hpp"
#include "platform/program.hpp"
#include "toolkit/quickwin.hpp"
#include "tarquen/driver.hpp"

namespace fs = std::filesystem;

namespace {

std::map<int, double> g_seconds;
std::string g_results;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The result files a run leaves, one after the other; the fixed clock makes their date and
// run-time lines equal.
std::string results(const fs::path& dir) {
    std::string all;
    for (const char* name : {"LogFile.txt", "Report.txt", "eps.bin"})
        all += slurp(dir / name) + "\f";
    return all;
}

void BM_TarquenExampleThreads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const fs::path example = fs::path(__FILE__).parent_path().parent_path() / "examples" / "tarquen";
    const fs::path dir = fs::temp_directory_path() / ("tarquen-threads-" + std::to_string(::getpid()));
    platform::set_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(example, dir, fs::copy_options::recursive);
        platform::Context ctx(dir);
        ctx.console.set_backend(platform::make_headless_backend(false));
        ctx.clock.set_source([] { return platform::LocalTime{2024, 3, 5, 10, 20, 30, 0}; });
        platform::RNSET(ctx, 1234567);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const int code = platform::run(
            ctx, {"tarquen", toolkit::INITIALSETTINGS,
                  [](platform::Context& c) { tarquen::main_routine(c); }});
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        const std::string files = results(dir);
        if (code != 0 || files.find("Final Solution") == std::string::npos)
            state.SkipWithError("the example run found no solution");
        if (g_results.empty()) g_results = files;
        if (files != g_results) state.SkipWithError("the result files differ from the one-thread run");
        g_seconds[threads] = s;
        state.ResumeTiming();
    }
    platform::set_threads(0);
    fs::remove_all(dir);
    if (g_seconds.count(1) && g_seconds[threads] > 0.0)
        state.counters["speedup"] = g_seconds[1] / g_seconds[threads];
}

}  // namespace

BENCHMARK(BM_TarquenExampleThreads)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nspeed-up over 1 thread:");
    for (const auto& [n, s] : g_seconds) std::printf("  %d: %.2f", n, g_seconds[1] / s);
    std::printf("\n");
    return 0;
}
