#pragma once
// A whole program run of an example folder, in-process, for the benchmarks: a fresh scratch
// copy of the folder for every run, the headless console with a given standard input, the
// fixed clock of the tests and a fixed seed. Only the main routine's run is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "busy_load.hpp"
#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/parallel.hpp"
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
        // The timer is paused here; a failed run must leave the loop, not resume it.
        if (code != 0 || folder.read(file).find(marker) == std::string::npos) {
            state.SkipWithError(failure);
            break;
        }
        state.ResumeTiming();
    }
}

// Real time: the main routine runs on the program thread, not the timing thread.
inline void whole_run(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The main routine's seconds by load (0 idle, 1 busy) and thread count, and the result
// text of the first run.
inline std::map<int, double> g_thread_seconds[2];
inline std::string g_first_results;

// Longer than any busy run of an example takes; a load cut short fails the run.
constexpr std::chrono::seconds kBusyLimit{120};

// One whole run on state.range(0) threads, the cores idle (state.range(1) = 0) or each busy
// with other work (1), with its speed-up over one thread under the same load. The result
// text `results` takes from the folder must hold `marker` and equal the first run's.
inline void time_on_threads(benchmark::State& state, const Example& example,
                            const std::function<std::string(const ExampleFolder&)>& results,
                            const std::string& marker) {
    const int threads = static_cast<int>(state.range(0));
    const int busy = state.range(1) != 0 ? 1 : 0;
    ExampleFolder folder(example);
    const test_support::Threads scope(threads);
    for (auto _ : state) {
        double s = 0.0;
        int code = 0;
        bool cut = false;
        if (busy) {
            state.PauseTiming();
            BusyLoad load(kBusyLimit);
            state.ResumeTiming();
            code = folder.run(state, &s);
            cut = load.expired();
        } else {
            code = folder.run(state, &s);
        }
        const std::string text = results(folder);
        if (g_first_results.empty()) g_first_results = text;
        const char* failure = code != 0 || text.find(marker) == std::string::npos ? "the example run found no solution"
                              : text != g_first_results ? "the result files differ from the one-thread run"
                              : cut                     ? "the background load ended before the run"
                                                        : nullptr;
        if (failure != nullptr) {
            state.SkipWithError(failure);
            break;
        }
        g_thread_seconds[busy][threads] = s;
        state.ResumeTiming();
    }
    auto& seconds = g_thread_seconds[busy];
    if (seconds.count(1) && seconds[threads] > 0.0) state.counters["speedup"] = seconds[1] / seconds[threads];
}

// 1, 2, 4, 8 and every thread of the default count, first on idle cores, then on busy ones.
inline void on_thread_counts_idle_and_busy(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "busy"});
    std::vector<int> counts{1, 2, 4, 8};
    const int all = platform::default_threads();
    if (std::find(counts.begin(), counts.end(), all) == counts.end()) counts.push_back(all);
    for (int busy : {0, 1})
        for (int n : counts) b->Args({n, busy});
    whole_run(b);
}

// main() of a threads benchmark: the runs, then every speed-up, with the machine's load.
inline int threads_main(int argc, char** argv) {
    double load[3] = {0.0, 0.0, 0.0};
    const bool have_load = getloadavg(load, 3) == 3;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const int all = platform::default_threads();
    std::printf("\ndefault thread count %d; load average before the runs: ", all);
    if (have_load)
        std::printf("%.2f %.2f %.2f\n", load[0], load[1], load[2]);
    else
        std::printf("unknown\n");
    const char* label[2] = {"idle cores", "busy cores"};
    for (int busy : {0, 1}) {
        const auto& seconds = g_thread_seconds[busy];
        if (seconds.empty()) continue;
        std::printf("speed-up over 1 thread, %s:", label[busy]);
        const auto one = seconds.find(1);
        for (const auto& [n, s] : seconds) {
            if (one != seconds.end() && s > 0.0)
                std::printf("  %d%s: %.2f", n, n == all ? " (default)" : "", one->second / s);
            else
                std::printf("  %d%s: %.3f s", n, n == all ? " (default)" : "", s);
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace bench_support
