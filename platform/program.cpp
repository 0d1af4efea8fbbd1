#include "platform/program.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/exitcodes.hpp"

namespace platform {

namespace {

constexpr const char* kStartupFailed = "Program start-up failed";
constexpr const char* kErrorCaption = "Error";
constexpr int kFailureCode = exitcode::kUnexpected;
// How long a signalled stop waits for the terminal to be given back.
constexpr int kReleaseMs = 500;

// Shows a message box without letting anything it throws escape.
void safe_box(Console& console, const std::string& text, const std::string& caption) {
    try {
        console.message_box(text, caption);
    } catch (...) {
    }
}

}  // namespace

int run(Context& ctx, const Program& program) {
    Console& console = ctx.console;
    console.set_program_name(program.name);

    // The start-up hook runs before the frame exists, on this thread.
    bool started = true;
    int code = kFailureCode;
    std::string why = kStartupFailed;
    try {
        if (program.startup) started = program.startup(ctx);
    } catch (const ProgramStop& s) {
        started = false;
        code = s.code;
    } catch (const std::exception& e) {
        started = false;
        why = std::string(kStartupFailed) + ": " + e.what();
    } catch (...) {
        started = false;
    }

    Backend* backend = console.backend();
    if (backend) backend->start(console);

    if (!started) {
        safe_box(console, why, program.name);
        ctx.units.close_all();
        if (backend) backend->finish(console, true);
        return code;
    }

    code = 0;
    std::thread program_thread([&] {
        try {
            if (program.main) program.main(ctx);
            code = 0;
        } catch (const ProgramStop& s) {
            code = s.code;
        } catch (const std::exception& e) {
            code = kFailureCode;
            safe_box(console, e.what(), kErrorCaption);
        } catch (...) {
            code = kFailureCode;
            safe_box(console, "unknown exception", kErrorCaption);
        }
    });
    program_thread.join();

    // Files are closed at every end, before anyone is asked anything; a file whose last
    // bytes could not be kept makes the run a failure.
    const std::string lost = ctx.units.close_all();
    if (!lost.empty()) {
        safe_box(console, lost, kErrorCaption);
        code = exitcode::kFileError;
    }
    bool leave = true;
    try {
        leave = console.exit_query(code);
    } catch (...) {
    }
    if (backend) backend->finish(console, leave);
    return code;
}

namespace {

// The back end of the running program, for the signal watcher.
std::atomic<Backend*> g_backend{nullptr};

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

// Takes SIGINT, SIGTERM and SIGHUP for the whole process. Every record is in its file
// the moment it is written, so a stop keeps everything written so far: the watcher only
// gives the terminal back and ends the process with the usual status.
void watch_stop_signals(sigset_t set, std::string name) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    if (Backend* b = g_backend.load()) b->release_terminal(kReleaseMs);
    std::string m = name + ": stopped by signal " + std::to_string(sig) + " (" +
                    (strsignal(sig) ? strsignal(sig) : "") + "); the files written so far are kept\n";
    if (::write(STDERR_FILENO, m.data(), m.size()) < 0) {
    }
    _exit(128 + sig);
}

}  // namespace

int run_main(const Program& program) {
    // A closed pipe on a standard stream loses only what would have gone there.
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so that every thread inherits the mask and only
    // the watcher takes them.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread(watch_stop_signals, set, program.name).detach();
        Context ctx;
        if (isatty(0) && isatty(1))
            ctx.console.set_backend(make_terminal_backend());
        else
            ctx.console.set_backend(make_headless_backend());
        g_backend.store(ctx.console.backend());
        const int code = run(ctx, program);
        g_backend.store(nullptr);
        return code;
    } catch (const std::exception& e) {
        g_backend.store(nullptr);
        std::fprintf(stderr, "%s: %s: %s\n", program.name.c_str(), kStartupFailed, e.what());
    } catch (...) {
        g_backend.store(nullptr);
        std::fprintf(stderr, "%s: %s\n", program.name.c_str(), kStartupFailed);
    }
    return kFailureCode;
}

}  // namespace platform
