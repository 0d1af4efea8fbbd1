/*
 * Ends a run by throwing ProgramStop, with the caller's code or, once a signal number is stored
 * process-wide, from the next check_stop.
 */
#include "platform/context.hpp"

#include <atomic>

namespace platform {

Context::Context(std::filesystem::path dir) : units(console, std::move(dir)) {}

void stop(Context& ctx, int code, std::string_view message, std::string_view caption) {
    if (!message.empty()) ctx.console.message_box(message, caption);
    throw ProgramStop{code};
}

namespace {
std::atomic<int> g_stop_signal{0};
}

void request_stop(int sig) { g_stop_signal.store(sig); }

int stop_requested() { return g_stop_signal.load(); }

void check_stop() {
    // Signal 2, for example, gives code 130.
    if (const int sig = stop_requested()) throw ProgramStop{128 + sig};
}

}  // namespace platform
