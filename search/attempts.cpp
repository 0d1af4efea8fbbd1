/*
 * Runs the chosen genetic search and lists its solution in the window and log, and reports a
 * search's population and estimated memory from the settings in Searches.
 */
#include "search/attempts.hpp"

#include <string>

#include "platform/format.hpp"
#include "toolkit/driver_support.hpp"

namespace search {

int Searches::tasks(int which) const {
    if (which == 1) return ga1.npop;
    if (which == 2) return ga2.npop;
    return 0;
}

std::uint64_t Searches::work_bytes(int which, int N) const {
    const int npop = tasks(which);
    if (npop <= 0 || N <= 0) return 0;
    // Both populations, and per member its parents, children, candidates and mutation
    // draws, each vector with its allocation's overhead.
    const std::uint64_t per_member = (2 * std::uint64_t(N + 2) + 6 * std::uint64_t(N + 8) + 4 * N) * sizeof(double);
    return std::uint64_t(npop) * per_member;
}

int attempt_head(platform::Context& ctx, Searches& searches, int which, const FITFCN& fitness,
                 const FITMAKER& make,
                 int N, platform::Vec& coef0, double& fit, Variant variant, int trial, int window,
                 int log) {
    namespace fmt = platform::fmt;
    if (which == 1)
        GSEARCH1(ctx, searches.ga1, fitness, make, N, coef0, fit, variant);
    else if (which == 2)
        GSEARCH2(ctx, searches.ga2, fitness, make, N, coef0, fit, variant);
    // The search writes its progress to the active window, so clearing must wait until it has
    // returned.
    ctx.console.clear_active();
    auto line = [&](int row, const std::string& rec) {
        toolkit::window_and_log(ctx, window, log, row, 2, rec);
    };
    line(1, "Simulation No. " + fmt::I(trial, 3));
    line(2, "Solution from GSearch with Fit=" + fmt::X(1) + fmt::F(fit, 15, 8));
    line(3, fmt::ld("Found Vector:"));
    int row = 4;
    for (int i = 1; i <= N; ++i) {
        line(row, fmt::F(coef0(i), 12, 8));
        ++row;
    }
    // With N = 3 the values fill rows 4 to 6 and the result is 7.
    return row;
}

}  // namespace search
