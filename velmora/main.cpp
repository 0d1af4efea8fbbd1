/*
 * Passes velmora::main_routine to platform::run_main, whose return value becomes the exit status.
 */
#include "platform/program.hpp"
#include "toolkit/quickwin.hpp"
#include "velmora/driver.hpp"

int main() {
    return platform::run_main({"velmora", toolkit::INITIALSETTINGS,
                               [](platform::Context& ctx) { velmora::main_routine(ctx); }});
}
