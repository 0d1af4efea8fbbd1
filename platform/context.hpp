#pragma once
// Everything a program touches from outside: the console, the unit table, the clock, the
// library's generator and error state. One per run; tests make their own with a headless
// console, a temporary folder, a fixed clock and a seed.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/numlib.hpp"
#include "platform/units.hpp"

namespace platform {

class Context {
public:
    explicit Context(std::filesystem::path dir = std::filesystem::current_path());
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Console console;
    Units units;
    Clock clock;
    Rng rng;
    LibErrors lib;
};

// Thrown by stop() to end the program's main routine through the normal end path (files
// closed, exit query with the code). Only the platform throws it; the runner catches it.
struct ProgramStop {
    int code;
};

// Ends the main routine with the exit code. The message, when not empty, is shown first
// in a message box with the caption.
[[noreturn]] void stop(Context& ctx, int code, std::string_view message = {},
                       std::string_view caption = "Error");

// A stop asked for by a signal, for the whole process: from then on no file is opened or
// written and no question is answered, while the signal watcher ends the process. The
// signal number; 0 withdraws the request (tests).
void request_stop(int sig);
// The signal of the stop asked for, 0 while none.
int stop_requested();
// Throws ProgramStop with 128 + the signal once a stop was asked for.
void check_stop();

}  // namespace platform
