/*
 * Hands the model run to the platform's runner.
 */
#include "platform/program.hpp"
#include "tarquen/driver.hpp"
#include "toolkit/quickwin.hpp"

// The runner's result becomes the process exit status.
int main() {
    return platform::run_main({"tarquen", toolkit::INITIALSETTINGS,
                               [](platform::Context& ctx) { tarquen::main_routine(ctx); }});
}
