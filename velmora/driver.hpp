#pragma once
// Velmora's main routine: settings, shocks, the search-and-solve attempts and the summary.
#include <cstdint>
#include <string>

#include "platform/context.hpp"
#include "velmora/model.hpp"

namespace velmora {

// The settings the driver keeps for itself; the others live in MODELPARS.
struct DriverSettings {
    bool initialize = false;
    std::int32_t lags = 0;    // lags per instrument series of the DM statistic
    std::int32_t nofs = 0;    // Monte Carlo paths
    std::int32_t length = 0;  // rows of each DM statistic
};


// Reads the settings, runs the attempts and writes "LogFile.txt" and "Summary.txt".
void main_routine(platform::Context& ctx);
// The same on the caller's model, which keeps the run's last state (the solution in
// m.s.coef, the last Monte Carlo path in the series).
void main_routine(platform::Context& ctx, Model& m);

// The attempt's status line of the window and the log: "Error Message from FixvMN: " and
// the solver's status text; status 1 adds the overflow and underflow flags that the
// expectation function's last call left in p.
std::string fixvmn_status_line(int status, const MODELPARS& p);

// The accuracy block of the summary (unit 15), after a solve with status 0.
void accuracy_report(platform::Context& ctx, Model& m, const DriverSettings& d);

}  // namespace velmora
