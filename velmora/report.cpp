#include <cstdint>
#include <string>

#include "platform/format.hpp"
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
    out("Sum of squared errors:            " + fmt::F(sse, 20, 15));

    double prob[2] = {double(0.025f), double(0.975f)};
    double dm = 0.0;
    DMSTAT(ctx, m, d.lags, d.length, dm, prob);

    const int first = p.ta - 1;  // offset of period ta
    out("Standard deviation of consumption:" +
        fmt::F(toolkit::STDEV(p.nobs, s.cons.data() + first), 10, 6));
    out("Standard deviation of capital    :" +
        fmt::F(toolkit::STDEV(p.nobs, s.state.col(1) + first), 10, 6));
    out("Standard deviation of shock      :" +
        fmt::F(toolkit::STDEV(p.nobs, s.state.col(2) + first), 10, 6));
    out("DM-Stat=" + fmt::F(dm, 10, 3) + " Chi(2.5)=" + fmt::F(prob[0], 7, 3) +
        " Chi(97.5)=" + fmt::F(prob[1], 7, 3));

    std::int32_t nbind = 0;
    for (int t = 1; t <= p.ntot - 1; ++t)
        if (s.mu(t) > 0.0) ++nbind;

    // The Monte Carlo overwrites the fitted path.
    std::int32_t dmcount[3] = {0, 0, 0};
    SIMULATE(ctx, m, d.nofs, d.lags, d.length, dmcount, p.ncoef, s.coef, psi);
    out("Total valid Simulations:" + fmt::I(dmcount[2], 5));
    out("in the lower tail      :" + fmt::I(dmcount[0], 5));
    out("in the upper tail      :" + fmt::I(dmcount[1], 5));
    // With no valid path the shares are 0/0: the NaN is printed as computed, next to a
    // count of 0 that explains it, rather than a rate that was never measured.
    out("Percentage in the lower tail:" + fmt::F(dmcount[0] * 100.0 / dmcount[2], 6, 2));
    out("Percentage in the upper tail:" + fmt::F(dmcount[1] * 100.0 / dmcount[2], 6, 2));
    out("Number of binding constraints:" + fmt::I(nbind, 5));
}

}  // namespace velmora
