// Accuracy of a solved expectation function: the mean squared Euler error on the fitted
// path, the DM statistic of the path the series hold, and its Monte Carlo over fresh paths.
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/numlib.hpp"
#include "toolkit/mnr.hpp"
#include "velmora/model.hpp"

namespace velmora {

using platform::Vec;

namespace {

[[noreturn]] void contract(const std::string& who, const std::string& what) {
    throw std::invalid_argument(who + ": " + what);
}

// Capital from kss and the model step for periods 1..n with the productivity the series
// hold; false when the expectation function fails (FError set).
bool simulate_path(Model& m, const Vec& coef, PsiFn psi, int n) {
    MODELPARS& p = m.p;
    double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    double* C = m.s.cons.data();
    double* MU = m.s.mu.data();
    K[0] = kss(p);
    toolkit::FError = 0;
    for (int t = 1; t <= n; ++t) {
        const double ps = psi(p, coef, K[t - 1], Z[t - 1]);
        if (toolkit::FError != 0) return false;
        K[t] = model_step(p, K[t - 1], Z[t - 1], ps, C[t - 1], MU[t - 1]);
    }
    return true;
}

// Periods 1..n + 1 of capital and productivity and 1..n of consumption and multiplier.
void check_room(const char* who, const Model& m, int n) {
    if (n < 0 || m.s.state.rows() < n + 1 || m.s.state.cols() < 2 || m.s.cons.size() < n ||
        m.s.mu.size() < n)
        contract(who, "the series hold " + std::to_string(m.s.state.rows()) + " periods, " +
                          std::to_string(n + 1) + " needed");
}

void check_coef(const char* who, const Model& m, const Vec& coef, PsiFn psi) {
    if (psi == nullptr) contract(who, "no expectation function");
    if (coef.size() < m.p.ncoef)
        contract(who, "the coefficient vector holds " + std::to_string(coef.size()) + " values, ncoef = " +
                          std::to_string(m.p.ncoef));
}

// DM rows read periods ta .. L + ta + T of the series.
void check_dm(const char* who, const Model& m, int L, int T) {
    if (L < 0 || T < 1)
        contract(who, "lags = " + std::to_string(L) + " and length = " + std::to_string(T) +
                          " (need lags >= 0, length >= 1)");
    if (m.p.ta < 1) contract(who, "ta = " + std::to_string(m.p.ta) + " (need ta >= 1)");
    check_room(who, m, L + m.p.ta + T);
}

}  // namespace

double GETSSE(Model& m, const Vec& coef, PsiFn psi) {
    check_coef("GETSSE", m, coef, psi);
    MODELPARS& p = m.p;
    const int ntot = p.ntot;
    if (ntot < 1) contract("GETSSE", "ntot = " + std::to_string(ntot));
    check_room("GETSSE", m, ntot - 1);
    if (!simulate_path(m, coef, psi, ntot - 1)) return -1.0;

    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    const double* C = m.s.cons.data();
    const double* MU = m.s.mu.data();
    double sum = 0.0;
    for (int t = p.ta > 1 ? p.ta : 1; t <= ntot - 2; ++t) {
        const double ps = psi(p, coef, K[t - 1], Z[t - 1]);
        const double e = euler_ahead(p, C[t], Z[t], K[t], MU[t]) - ps;
        sum += e * e;
    }
    return sum / p.nobs;
}

void DMSTAT(platform::Context& ctx, Model& m, int L, int T, double& dm, double p[2]) {
    check_dm("DMSTAT", m, L, T);
    const MODELPARS& mp = m.p;
    toolkit::DmSums& sums = m.w.dm;
    sums.reset(2 * L + 1);
    double* h = sums.h();
    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    const double* C = m.s.cons.data();
    const double* MU = m.s.mu.data();
    for (int i = 1; i <= T; ++i) {
        const int t = L + mp.ta + i - 1;
        const double u = euler_ahead(mp, C[t], Z[t], K[t], MU[t]) - std::pow(C[t - 1], -mp.eta);
        h[0] = 1.0;
        for (int j = 1; j <= L; ++j) {
            h[j] = C[t - j - 1];      // c(t - j)
            h[L + j] = Z[t - j - 1];  // z(t - j)
        }
        sums.add(u);
    }
    dm = sums.finish(ctx, p);
}

void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, int T, std::int32_t dmcount[3], int ncoef,
              const Vec& coef, PsiFn psi) {
    dmcount[0] = dmcount[1] = dmcount[2] = 0;
    if (nofs <= 0) return;
    check_dm("SIMULATE", m, L, T);
    check_coef("SIMULATE", m, coef, psi);
    if (coef.size() < ncoef)
        contract("SIMULATE", "the coefficient vector holds " + std::to_string(coef.size()) +
                                 " values, ncoef = " + std::to_string(ncoef));
    const int P = L + T + m.p.ta;
    if (m.s.eps.size() < P + 1)
        contract("SIMULATE", "eps holds " + std::to_string(m.s.eps.size()) + " draws, " +
                                 std::to_string(P + 1) + " needed per path");
    for (int path = 1; path <= nofs; ++path) {
        platform::DRNNOR(ctx, P + 1, m.s.eps.data());
        build_productivity(m.p, m.s.eps, m.s.state, P + 1);
        if (!simulate_path(m, coef, psi, P)) continue;  // abandoned: counts nothing
        dmcount[2] += 1;
        double pr[2] = {double(0.05f), double(0.95f)};
        double dm = 0.0;
        DMSTAT(ctx, m, L, T, dm, pr);
        if (dm < pr[0]) dmcount[0] += 1;
        if (dm > pr[1]) dmcount[1] += 1;
    }
}

}  // namespace velmora
