/*
 * Turns the solved coefficients into the summary's accuracy lines. GETSSE, DMSTAT and SIMULATE
 * work in turn on the model's one set of series, so their order is fixed.
 */
#include <cstdint>
#include <string>

#include "platform/format.hpp"
#include "toolkit/driver_support.hpp"
#include "toolkit/toolbox.hpp"
#include "velmora/driver.hpp"

namespace velmora {

void accuracy_report(platform::Context& ctx, Model& m, const DriverSettings& d) {
    namespace fmt = platform::fmt;
    constexpr int kSummary = 15;
    MODELPARS& p = m.p;
    SERIES& s = m.s;
    const PsiFn psi = psi_of(p.mod);
    auto out = [&ctx](const std::string& rec) { ctx.units.write(kSummary, rec); };

    // Everything up to the binding count reads the fitted path GETSSE leaves in the series.
    const double sse = GETSSE(m, s.coef, psi);
    out(toolkit::sse_line(sse));

    // DMSTAT replaces these probabilities with chi-square quantiles, which dm_line then receives.
    double prob[2] = {double(0.025f), double(0.975f)};
    double dm = 0.0;
    DMSTAT(ctx, m, d.lags, d.length, dm, prob);

    // Raw pointers count from 0: with ta = 101 the offset is 100, which is period 101.
    const int first = p.ta - 1;  // offset of period ta
    for (const std::string& line :
         toolkit::spread_lines(toolkit::STDEV(p.nobs, s.cons.data() + first),
                               toolkit::STDEV(p.nobs, s.state.col(1) + first),
                               toolkit::STDEV(p.nobs, s.state.col(2) + first)))
        out(line);
    out(toolkit::dm_line(dm, prob));

    std::int32_t nbind = 0;
    // Covers the periods before ta too, and stops at ntot - 1 because mu has no value for the last
    // period.
    for (int t = 1; t <= p.ntot - 1; ++t)
        if (s.mu(t) > 0.0) ++nbind;

    // The Monte Carlo overwrites the fitted path.
    std::int32_t dmcount[3] = {0, 0, 0};
    SIMULATE(ctx, m, d.nofs, d.lags, d.length, dmcount, p.ncoef, s.coef, psi);
    for (const std::string& line : toolkit::monte_carlo_lines(dmcount)) out(line);
    out("Number of binding constraints:" + fmt::I(nbind, 5));
}

}  // namespace velmora
