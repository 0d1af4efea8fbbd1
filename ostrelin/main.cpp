/*
 * Hands the solver's main routine to platform::run_main, whose return value becomes the exit code.
 */
#include "ostrelin/driver.hpp"
#include "platform/program.hpp"
#include "toolkit/quickwin.hpp"

int main() {
    return platform::run_main({"ostrelin", toolkit::INITIALSETTINGS,
                               [](platform::Context& ctx) { ostrelin::main_routine(ctx); }});
}
