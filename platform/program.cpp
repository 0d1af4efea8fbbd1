#include "platform/program.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "platform/exitcodes.hpp"

namespace platform {

namespace {

constexpr const char* kStartupFailed = "Program start-up failed";
constexpr const char* kErrorCaption = "Error";
constexpr int kFailureCode = exitcode::kUnexpected;
// How long a signalled stop waits for the terminal to be given back.
constexpr int kReleaseMs = 500;

constexpr const char* kFolderInUse = "Another run is using the folder ";
constexpr const char* kFolderInUseAdvice = "; start this run when it has ended, or in another folder";

// One run per folder: an exclusive lock on the folder itself, which leaves no file behind
// and goes with the process however it ends. A folder that cannot be locked at all (not
// readable, a file system without locks) runs unguarded, as before there was a lock.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
        busy_ = errno == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Another run holds the folder.
    bool busy() const { return busy_; }

private:
    int fd_;
    bool busy_ = false;
};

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

    // The start-up hook runs before the frame exists, on this thread, once the folder is
    // this run's.
    bool started = true;
    int code = kFailureCode;
    std::string why = kStartupFailed;
    const FolderLock lock(ctx.units.dir());
    try {
        if (lock.busy()) {
            started = false;
            why = kFolderInUse + ctx.units.dir().string() + kFolderInUseAdvice;
        } else if (program.startup) {
            started = program.startup(ctx);
        }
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
    // After a signal nothing more is written or asked; the signal watcher ends the process.
    if (const int sig = stop_requested()) {
        ctx.units.close_all();
        return 128 + sig;
    }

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
// the moment it is written, so a stop keeps everything written so far: the watcher asks
// the units and the console to refuse everything from now on, gives the terminal back and
// ends the process with the usual status.
void watch_stop_signals(sigset_t set, std::string name) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    request_stop(sig);
    if (Backend* b = g_backend.load()) b->release_terminal(kReleaseMs);
    std::string m = name + ": stopped by signal " + std::to_string(sig) + " (" +
                    (strsignal(sig) ? strsignal(sig) : "") + "); the files written so far are kept\n";
    if (::write(STDERR_FILENO, m.data(), m.size()) < 0) {
    }
    _exit(128 + sig);
}

// Descriptors 0, 1 and 2 valid: a closed one would be taken by the next file opened, and
// console output would then land in a result file.
bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got < 0) return false;
        if (got != fd) {
            const bool moved = ::dup2(got, fd) == fd;
            ::close(got);
            if (!moved) return false;
        }
    }
    return true;
}

}  // namespace

int run_main(const Program& program) {
    if (!open_standard_descriptors()) {
        std::fprintf(stderr, "%s: %s: no /dev/null for a closed standard stream\n",
                     program.name.c_str(), kStartupFailed);
        return kFailureCode;
    }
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
        // A stopped run ends by the watcher's hand, with its status and message.
        while (stop_requested()) std::this_thread::sleep_for(std::chrono::seconds(1));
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
