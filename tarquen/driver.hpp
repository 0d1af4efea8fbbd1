#pragma once
// Tarquen's main routine: settings, shocks, the start vector (genetic search or "ParIni.txt"),
// the solve, and the report with the business-cycle moments.
#include <cstdint>
#include <string>

#include "platform/context.hpp"
#include "platform/vec.hpp"
#include "tarquen/model.hpp"

namespace tarquen {

// The settings the driver keeps for itself; the others live in MODELPARS.
struct DriverSettings {
    double hplambda = 0.0;                  // smoothing of the HP filter of the moments
    std::int32_t search = 0;                // 0 "ParIni.txt", 1 GSEARCH1, 2 GSEARCH2
    std::string outfile = std::string(20, ' ');  // report file, a text of 20 characters
    std::int32_t length = 0;                // rows of each DM statistic
    std::int32_t lags = 0;                  // lags per instrument series
    std::int32_t nofs = 0;                  // Monte Carlo paths
    bool initialize = false;                // draw and save new shocks, or read "eps.bin"
};

// Work arrays of the moments, allocated with the series.
struct MomentsWork {
    platform::Vec output, investment, wage;  // nobs each
    platform::Mat cycles;                    // nobs x 5: HP cycles of the five series
    platform::Mat pairs;                     // (nobs - 1) x 2: a cycle and its lead
};

// Rows "Output", "Investment", "Consumption", "Hours", "Real Wage"; columns: 100 x the
// standard deviation of the cycle, its correlation with the output cycle, its first-order
// autocorrelation.
using Moments = platform::Mat;  // 5 x 3

// Everything a run leaves behind, for the tests: the model (series and parameters), the
// driver's settings, the start vector and solution, the solver's status and statistics,
// the attempt counter (0 with search = 0, 11 after ten failures) and the moments table
// (computed after a solve with status 0).
struct Run {
    Model m;
    DriverSettings d;
    MomentsWork work;
    platform::Vec coef0 = platform::Vec(kNcoef, 0.0);
    platform::Vec coef = platform::Vec(kNcoef, 0.0);
    int rc = 0;
    platform::Vec crit = platform::Vec(4, 0.0);
    int attempt = 0;
    double fitness = 0.0;
    Moments moments = Moments(5, 3, 0.0);
};

// Reads "Parameters.txt", solves and writes "LogFile.txt", the report file and "eps.bin".
void main_routine(platform::Context& ctx);
void main_routine(platform::Context& ctx, Run& run);

// The moments table of the solution path the series hold (as GETSSE leaves them): the
// fitted sample's output, investment, consumption, hours and wage in logs, HP-filtered.
// Overwrites the first nobs entries of cons and hours with their logarithms.
void business_cycle_moments(platform::Context& ctx, Model& m, double hplambda, MomentsWork& w,
                            Moments& moments);

// From the run-time line to the end of the report: run time, verdict, statistics,
// solution, accuracy counts, distance to the closed form, moments, legend and settings.
void report(platform::Context& ctx, Run& run, float t0);

}  // namespace tarquen
