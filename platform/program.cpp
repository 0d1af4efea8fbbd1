#include "platform/program.hpp"

#include <unistd.h>

#include <exception>
#include <thread>

namespace platform {

namespace {

constexpr const char* kStartupFailed = "Program start-up failed";
constexpr const char* kErrorCaption = "Error";
constexpr int kFailureCode = 1;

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

    // Files are flushed and closed at every end, before anyone is asked anything.
    ctx.units.close_all();
    bool leave = true;
    try {
        leave = console.exit_query(code);
    } catch (...) {
    }
    if (backend) backend->finish(console, leave);
    return code;
}

int run_main(const Program& program) {
    Context ctx;
    if (isatty(0) && isatty(1))
        ctx.console.set_backend(make_terminal_backend());
    else
        ctx.console.set_backend(make_headless_backend());
    return run(ctx, program);
}

}  // namespace platform
