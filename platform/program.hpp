#pragma once
// Start-up and end of a program: the start-up hook before the frame exists, the main
// routine on a program thread, "Finished" and the exit query at the end.
#include <functional>
#include <string>

#include "platform/context.hpp"

namespace platform {

struct Program {
    std::string name;                          // the frame's title
    std::function<bool(Context&)> startup;     // false: start-up failure
    std::function<void(Context&)> main;        // the main routine
};

// Runs the program in ctx with the back end already set on ctx.console: start-up hook,
// the main routine on its own thread, then the exit query. The run holds its folder
// (ctx.units.dir()) throughout: while another run holds it, nothing runs and the code is
// 1 with a message saying so. Returns the exit code: 0 when the main routine returned, the
// code of stop() otherwise, 1 for a start-up failure, 128 + the signal after a stop was
// requested (then without the exit query).
int run(Context& ctx, const Program& program);

// For main(): closed standard streams opened on /dev/null, a context in the current
// folder, the terminal back end when standard input and output are terminals and the
// headless one otherwise, then run(). SIGINT, SIGTERM and SIGHUP request a stop and end
// the process with 128 + the signal.
int run_main(const Program& program);

}  // namespace platform
