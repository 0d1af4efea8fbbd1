// Accuracy of a solved expectation function: the mean squared Euler error on the fitted
// path, the DM statistic of the path the series hold, and its Monte Carlo over fresh paths.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/numlib.hpp"
#include "tarquen/hours.hpp"
#include "tarquen/model.hpp"
#include "toolkit/contract.hpp"
#include "toolkit/paths.hpp"

namespace tarquen {

using platform::Vec;

namespace {

using toolkit::contract;

// Periods 1..n of the model step from kstar and hours nstar on the productivity the series
// hold, with the residual routine's hours rule. The flags PSI and GETN set are neither
// tested nor cleared: a failed call's value is used as it comes. With `abandon`, the path
// stops at the first negative capital and the result is false (the periods simulated so
// far stay). `done` (when given) receives the periods simulated: hours and consumption
// 1..done, capital 1..done + 1 were written.
bool simulate_path(Model& m, const Vec& g, PsiFn psi, int n, bool abandon, int* done = nullptr) {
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
        const double kp = std::pow(k, hc.oma);
        const double lam = psi(p, g, k, z);
        m.w.focn = FOCNARGS{lam, k, z};
        const detail::HoursPeriod per(hc, lam, kp, z);
        const detail::PeriodHours h = detail::hours_rule(hc, per, nstart, m.w.count);
        p.FErrorType = h.code;
        H[t - 1] = h.n;
        nstart = h.n;
        const double c = consumption(p, h.n, z, h.pn, per.kp);
        C[t - 1] = c;
        K[t] = next_capital(p, k, z, std::pow(h.n, p.alpha), per.kp, c);
        if (abandon && K[t] < 0.0) {  // strict: zero capital goes on
            if (done != nullptr) *done = t;
            return false;
        }
    }
    if (done != nullptr) *done = n;
    return true;
}

// Periods 1..n + 1 of productivity and capital and 1..n of consumption and hours.
void check_room(const char* who, const Model& m, int n) {
    const SERIES& s = m.s;
    toolkit::check_room(who,
                        s.shock.size() >= n + 1 && s.capital.size() >= n + 1 && s.cons.size() >= n &&
                            s.hours.size() >= n,
                        s.capital.size(), n);
}

void check_coef(const char* who, const Vec& g, int ncoef, PsiFn psi) {
    toolkit::check_expectation(who, psi != nullptr);
    if (ncoef != kNcoef) contract(who, "ncoef = " + std::to_string(ncoef) + ", the model has 6 coefficients");
    if (g.size() < kNcoef)
        contract(who, "the coefficient vector holds " + std::to_string(g.size()) + " values, 6 needed");
}

// DM rows read periods ta .. L + ta + T of the series.
void check_dm(const char* who, const Model& m, int L, int T) {
    toolkit::check_dm_rows(who, L, T, m.p.ta);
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
    // Every period, whatever the capital: the solution path the residual saw.
    simulate_path(m, g, psi, ntot - 1, false);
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

namespace {

// The sums of the DM statistic over the rows of the path the series hold.
void dm_sums(Model& m, int L, int T) {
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
}

}  // namespace

void DMSTAT(platform::Context& ctx, Model& m, int L, int T, double& dm, double p[2]) {
    check_dm("DMSTAT", m, L, T);
    dm_sums(m, L, T);
    dm = m.w.dm.finish(ctx, p);
}

namespace {

// to += a, counter by counter.
void add_count(HoursCount& to, const HoursCount& a) {
    to.calls += a.calls;
    to.steps += a.steps;
    to.focn += a.focn;
    to.dfocn += a.dfocn;
    to.extra += a.extra;
}

// SIMULATE's paths of P + 1 periods for toolkit::count_dm_paths. m ends as one thread
// leaves it: series, FErrorType, FOCNARGS, the hours counters of every path added, and
// FError raised when PSI raised it on any path.
class Paths {
public:
    using Model = tarquen::Model;
    Paths(const Vec& g, PsiFn psi, int L, int T, int P)
        : g_(g), psi_(psi), L_(L), T_(T), P_(P), flag_in_(toolkit::FError) {}

    int draws() const { return P_ + 1; }
    int instruments() const { return 3 * L_ + 1; }
    std::size_t bytes_per_path() const {
        const std::size_t len = static_cast<std::size_t>(P_) + 1;
        const std::size_t dm = static_cast<std::size_t>(3 * L_ + 1) * static_cast<std::size_t>(3 * L_ + 3);
        return (5 * len + dm) * sizeof(double);
    }
    void size(Model& md, const Model& m) const {
        md.p = m.p;
        md.p.ntot = P_ + 1;
        allocate(md, L_);
    }
    bool path(Model& m) const {
        build_productivity(m.p, m.s.eps, m.s.shock, P_ + 1);
        return simulate_path(m, g_, psi_, P_, true);
    }
    void run(Model& md, toolkit::DmPath& out) const {
        build_productivity(md.p, md.s.eps, md.s.shock, P_ + 1);
        md.w.count = HoursCount{};
        toolkit::FError = 0;
        out.valid = simulate_path(md, g_, psi_, P_, true, &out.done);
        out.flag = toolkit::FError != 0 ? 1 : 0;
    }
    void sums(Model& md) const { dm_sums(md, L_, T_); }
    void keep(Model& m, const Model& md, const toolkit::DmPath& out) {
        const std::size_t len = static_cast<std::size_t>(P_) + 1;
        const std::size_t done = static_cast<std::size_t>(out.done);
        std::copy(md.s.eps.data(), md.s.eps.data() + len, m.s.eps.data());
        std::copy(md.s.shock.data(), md.s.shock.data() + len, m.s.shock.data());
        std::copy(md.s.capital.data(), md.s.capital.data() + done + 1, m.s.capital.data());
        std::copy(md.s.cons.data(), md.s.cons.data() + done, m.s.cons.data());
        std::copy(md.s.hours.data(), md.s.hours.data() + done, m.s.hours.data());
        m.p.FErrorType = md.p.FErrorType;
        m.w.focn = md.w.focn;
        add_count(m.w.count, md.w.count);
        any_failed_ = any_failed_ || out.flag != 0;
    }
    void statistic(platform::Context& ctx, Model& m, double& dm, double p[2]) const { DMSTAT(ctx, m, L_, T_, dm, p); }
    void close() const { toolkit::FError = any_failed_ ? 1 : flag_in_; }

private:
    const Vec& g_;
    PsiFn psi_;
    int L_, T_, P_;
    int flag_in_;
    bool any_failed_ = false;
};

}  // namespace

void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, int T, std::int32_t dmcount[3], int ncoef,
              const Vec& g, PsiFn psi) {
    dmcount[0] = dmcount[1] = dmcount[2] = 0;
    if (nofs <= 0) return;
    check_dm("SIMULATE", m, L, T);
    check_coef("SIMULATE", g, ncoef, psi);
    const int P = L + T + m.p.ta;
    toolkit::check_draws("SIMULATE", m.s.eps.size(), P + 1);
    Paths paths(g, psi, L, T, P);
    toolkit::count_dm_paths(ctx, m, nofs, dmcount, paths);
}

}  // namespace tarquen
