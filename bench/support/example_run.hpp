#pragma once
// A whole program run of an example folder, in-process, for the benchmarks: a fresh scratch
// copy of the folder for every run, the headless console with a given standard input, the
// fixed clock of the tests and a fixed seed. Only the main routine's run is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
#include "support/program_folder.hpp"
#include "support/scratch.hpp"
#include "support/threads.hpp"
#include "toolkit/quickwin.hpp"

namespace bench_support {

namespace fs = std::filesystem;

struct Example {
    std::string program;                          // the program's name
    std::function<void(platform::Context&)> main; // its main routine
    std::string folder;                           // the example's folder under examples/
    std::string input;                            // standard input: answers to its questions
};

// bench/ sits next to examples/ in the source tree.
inline fs::path examples_dir() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples";
}

class ExampleFolder : public test_support::ScratchDir {
public:
    explicit ExampleFolder(Example example)
        : ScratchDir(example.program + "-bench"), example_(std::move(example)) {}

    // One run from a fresh copy of the example. Called with the timing running; returns with
    // it paused, so that the caller's checks are not timed. `seconds`: the main routine's
    // wall time. Returns the exit code.
    int run(benchmark::State& state, double* seconds = nullptr) {
        state.PauseTiming();
        fs::remove_all(path());
        fs::create_directories(path());
        fs::copy(examples_dir() / example_.folder, path(), fs::copy_options::recursive);
        int code = 0;
        {
            std::istringstream in(example_.input);
            std::ostringstream out, err;
            platform::Context ctx(path());
            ctx.console.set_backend(platform::make_headless_backend(in, out, err, false));
            ctx.clock.set_source(test_support::fixed_time);
            platform::RNSET(ctx, 1234567);
            const platform::Program program{example_.program, toolkit::INITIALSETTINGS, example_.main};
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            code = platform::run(ctx, program);
            const auto t1 = std::chrono::steady_clock::now();
            state.PauseTiming();
            if (seconds) *seconds = std::chrono::duration<double>(t1 - t0).count();
        }
        return code;
    }

    // The named result files one after the other; the fixed clock makes their date and
    // run-time lines equal from run to run.
    std::string joined(std::initializer_list<const char*> names) const {
        std::string all;
        for (const char* name : names) all += read(name) + "\f";
        return all;
    }

private:
    Example example_;
};

// One whole run per iteration; the benchmark fails with `failure` when the run ends with an
// error or `file` lacks `marker`.
inline void time_example(benchmark::State& state, const Example& example, const char* file,
                         const std::string& marker, const char* failure) {
    ExampleFolder folder(example);
    for (auto _ : state) {
        const int code = folder.run(state);
        if (code != 0 || folder.read(file).find(marker) == std::string::npos)
            state.SkipWithError(failure);
        state.ResumeTiming();
    }
}

// Real time: the main routine runs on the program thread, not the timing thread.
inline void whole_run(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The main routine's seconds by thread count, and the result text of the first run.
inline std::map<int, double> g_thread_seconds;
inline std::string g_first_results;

// One whole run on state.range(0) threads, with its speed-up over the one-thread run. The
// result text `results` takes from the folder must hold `marker` and equal the first run's.
inline void time_on_threads(benchmark::State& state, const Example& example,
                            const std::function<std::string(const ExampleFolder&)>& results,
                            const std::string& marker) {
    const int threads = static_cast<int>(state.range(0));
    ExampleFolder folder(example);
    const test_support::Threads scope(threads);
    for (auto _ : state) {
        double s = 0.0;
        const int code = folder.run(state, &s);
        const std::string text = results(folder);
        if (code != 0 || text.find(marker) == std::string::npos)
            state.SkipWithError("the example run found no solution");
        if (g_first_results.empty()) g_first_results = text;
        if (text != g_first_results) state.SkipWithError("the result files differ from the one-thread run");
        g_thread_seconds[threads] = s;
        state.ResumeTiming();
    }
    if (g_thread_seconds.count(1) && g_thread_seconds[threads] > 0.0)
        state.counters["speedup"] = g_thread_seconds[1] / g_thread_seconds[threads];
}

inline void on_1_2_4_8_threads(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Arg(4)->Arg(8);
    whole_run(b);
}

// main() of a threads benchmark: the runs, then every speed-up on one line.
inline int threads_main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nspeed-up over 1 thread:");
    for (const auto& [n, s] : g_thread_seconds) std::printf("  %d: %.2f", n, g_thread_seconds[1] / s);
    std::printf("\n");
    return 0;
}

}  // namespace bench_support
