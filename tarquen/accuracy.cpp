// Accuracy of a solved expectation function: the mean squared Euler error on the fitted
// path, the DM statistic of the path the series hold, and its Monte Carlo over fresh paths.
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/numlib.hpp"
#include "tarquen/hours.hpp"
#include "tarquen/model.hpp"

namespace tarquen {

using platform::Vec;

namespace {

[[noreturn]] void contract(const std::string& who, const std::string& what) {
    throw std::invalid_argument(who + ": " + what);
}

// Periods 1..n of the model step from kstar and hours nstar on the productivity the series
// hold. The flags PSI and GETN set are neither tested nor cleared: a failed call's value is
// used as it comes. With `abandon`, the path stops at the first negative capital and the
// result is false (the periods simulated so far stay). With `polish`, each period's hours
// take the residual routine's extra Newton step after GETN.
bool simulate_path(Model& m, const Vec& g, PsiFn psi, int n, bool abandon, bool polish) {
    MODELPARS& p = m.p;
    const double* Z = m.s.shock.data();
    double* K = m.s.capital.data();
    double* C = m.s.cons.data();
    double* H = m.s.hours.data();
    const detail::HoursConst hc(p);
    K[0] = p.kstar;
    double nstart = p.nstar;
    for (int t = 1; t <= n; ++t) {
        const double k = K[t - 1], z = Z[t - 1];
        const double lam = psi(p, g, k, z);
        double hrs = GETN(m, nstart, lam, k, z);
        if (polish && p.FErrorType != kHoursSolver) {
            double pn = 0.0;
            hrs = detail::polish_hours(hc, detail::HoursPeriod(hc, lam, k, z), hrs, false, pn, m.w.count);
        }
        H[t - 1] = hrs;
        nstart = hrs;
        const double kp = std::pow(k, 1.0 - p.alpha);
        const double c = consumption(p, hrs, z, std::pow(hrs, p.alpha - 1.0), kp);
        C[t - 1] = c;
        K[t] = next_capital(p, k, z, std::pow(hrs, p.alpha), kp, c);
        if (abandon && K[t] < 0.0) return false;  // strict: zero capital goes on
    }
    return true;
}

// Periods 1..n + 1 of productivity and capital and 1..n of consumption and hours.
void check_room(const char* who, const Model& m, int n) {
    const SERIES& s = m.s;
    if (n < 0 || s.shock.size() < n + 1 || s.capital.size() < n + 1 || s.cons.size() < n || s.hours.size() < n)
        contract(who, "the series hold " + std::to_string(s.capital.size()) + " periods, " +
                          std::to_string(n + 1) + " needed");
}

void check_coef(const char* who, const Vec& g, int ncoef, PsiFn psi) {
    if (psi == nullptr) contract(who, "no expectation function");
    if (ncoef != kNcoef) contract(who, "ncoef = " + std::to_string(ncoef) + ", the model has 6 coefficients");
    if (g.size() < kNcoef)
        contract(who, "the coefficient vector holds " + std::to_string(g.size()) + " values, 6 needed");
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

double GETSSE(Model& m, const Vec& g, PsiFn psi) {
    check_coef("GETSSE", g, kNcoef, psi);
    MODELPARS& p = m.p;
    const int ntot = p.ntot;
    if (ntot < 1) contract("GETSSE", "ntot = " + std::to_string(ntot));
    if (p.ta < 1) contract("GETSSE", "ta = " + std::to_string(p.ta) + " (need ta >= 1)");
    check_room("GETSSE", m, ntot - 1);
    // Every period, whatever the capital; with the residual routine's hours, so that the
    // solution path re-simulated here is the one the residual saw.
    simulate_path(m, g, psi, ntot - 1, false, true);
    const double* Z = m.s.shock.data();
    const double* K = m.s.capital.data();
    const double* C = m.s.cons.data();
    const double* H = m.s.hours.data();
    double sum = 0.0;
    for (int t = p.ta; t <= ntot - 2; ++t) {
        const double ps = psi(p, g, K[t - 1], Z[t - 1]);
        const double e = euler_ahead(p, C[t], H[t], Z[t], K[t]) - ps;
        sum += e * e;
    }
    return sum / p.nobs;
}

void DMSTAT(platform::Context& ctx, Model& m, int L, int T, double& dm, double p[2]) {
    check_dm("DMSTAT", m, L, T);
    const MODELPARS& mp = m.p;
    toolkit::DmSums& sums = m.w.dm;
    sums.reset(3 * L + 1);
    double* h = sums.h();
    const double* K = m.s.capital.data();
    const double* Z = m.s.shock.data();
    const double* C = m.s.cons.data();
    const double* H = m.s.hours.data();
    for (int i = 1; i <= T; ++i) {
        const int t = L + mp.ta + i - 1;  // C[t] is c(t + 1)
        const double u = euler_ahead(mp, C[t], H[t], Z[t], K[t]) - marginal_utility(mp, C[t - 1], H[t - 1]);
        h[0] = 1.0;
        for (int j = 1; j <= L; ++j) {
            h[j] = C[t - j - 1];          // c(t - j)
            h[L + j] = Z[t - j - 1];      // z(t - j)
            h[2 * L + j] = H[t - j - 1];  // n(t - j)
        }
        sums.add(u);
    }
    dm = sums.finish(ctx, p);
}

void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, int T, std::int32_t dmcount[3], int ncoef,
              const Vec& g, PsiFn psi) {
    dmcount[0] = dmcount[1] = dmcount[2] = 0;
    if (nofs <= 0) return;
    check_dm("SIMULATE", m, L, T);
    check_coef("SIMULATE", g, ncoef, psi);
    const int P = L + T + m.p.ta;
    if (m.s.eps.size() < P + 1)
        contract("SIMULATE", "eps holds " + std::to_string(m.s.eps.size()) + " draws, " + std::to_string(P + 1) +
                                 " needed per path");
    for (int path = 1; path <= nofs; ++path) {
        platform::DRNNOR(ctx, P + 1, m.s.eps.data());
        build_productivity(m.p, m.s.eps, m.s.shock, P + 1);
        if (!simulate_path(m, g, psi, P, true, false)) continue;  // abandoned: counts nothing
        dmcount[2] += 1;
        double pr[2] = {double(0.05f), double(0.95f)};
        double dm = 0.0;
        DMSTAT(ctx, m, L, T, dm, pr);
        if (dm < pr[0]) dmcount[0] += 1;
        if (dm > pr[1]) dmcount[1] += 1;
    }
}

}  // namespace tarquen
