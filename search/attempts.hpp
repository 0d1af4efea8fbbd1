#pragma once
// The opening of one solution attempt, as Velmora and Tarquen make it: the genetic search
// for a start vector, then its lines in the cleared progress window and in the log.
#include <cstdint>

#include "platform/context.hpp"
#include "platform/vec.hpp"
#include "search/ga.hpp"

namespace search {

inline constexpr int kMaxTrial = 10;  // attempts before a run gives up

// The run's two settings records; each lives for the run.
struct Searches {
    GASETTINGS ga1 = ga1_defaults();
    GASETTINGS ga2 = ga2_defaults();
    // Reads and checks the file of search `which` (1 or 2) ahead of the run's result files.
    void load(platform::Context& ctx, int which, int N) {
        load_settings(ctx, which, which == 1 ? ga1 : ga2, N);
    }
    // Evaluations search `which` runs side by side (its population), 0 for none.
    int tasks(int which) const;
    // Bytes of the tables of search `which` over N genes.
    std::uint64_t work_bytes(int which, int N) const;
};

// Attempt `trial`: search `which` (1 GSEARCH1, 2 GSEARCH2, any other value none, so that
// coef0 and fit keep what they hold) over N genes into coef0 and fit; then the window is
// cleared and rows 1 to 3 + N show, at column 2 and each also written to the log unit,
// "Simulation No." with the attempt, the search's fitness, " Found Vector:" and coef0 one
// value per row. Returns the row after the last value, 4 + N. `make` (may be empty) makes
// the fitness routines of the other worker threads.
int attempt_head(platform::Context& ctx, Searches& searches, int which, const FITFCN& fitness,
                 const FITMAKER& make, int N, platform::Vec& coef0, double& fit, Variant variant,
                 int trial, int window, int log);
inline int attempt_head(platform::Context& ctx, Searches& searches, int which,
                        const FITFCN& fitness, int N, platform::Vec& coef0, double& fit,
                        Variant variant, int trial, int window, int log) {
    return attempt_head(ctx, searches, which, fitness, FITMAKER{}, N, coef0, fit, variant, trial,
                        window, log);
}

}  // namespace search
