#include "tarquen/model.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "tarquen/hours.hpp"

namespace tarquen {

using platform::Vec;

void set_guards(MODELPARS& p) {
    const double ln2 = std::log(2.0);
    const double ln10 = std::log(10.0);
    const double f95 = double(0.95f);
    p.maxexp = (1024.0 * ln2) * f95;
    p.maxexp10 = ((1024.0 * (ln2 / ln10)) * f95) * 0.5;
    p.minexp = (-1021.0 * ln2) * f95;
}

SteadyState steady_state(MODELPARS& p) {
    SteadyState r;
    r.yk = (std::pow(p.a, p.eta) - p.beta * (1.0 - p.delta)) / (p.beta * (1.0 - p.alpha));
    r.ck = 1.0 - p.delta - p.a + r.yk;
    r.yc = r.yk / r.ck;
    p.theta = (1.0 - p.nstar) * (r.yc * p.alpha) / p.nstar;
    p.kstar = std::pow(r.yk, -1.0 / p.alpha) * p.nstar;
    return r;
}

Vec closed_form_coef(const MODELPARS& p) {
    Vec x(kNcoef, 0.0);
    x(1) = std::log(std::pow(p.nstar, -p.alpha) * (p.a / p.beta) / (1.0 - (1.0 - p.alpha) * p.beta));
    x(2) = p.alpha - 1.0;
    x(4) = -1.0;
    return x;
}

void allocate(Model& m, std::int32_t lags) {
    const int ntot = m.p.ntot > 0 ? m.p.ntot : 0;
    m.s.eps.resize(ntot);
    m.s.shock.resize(ntot);
    m.s.capital.resize(ntot);
    m.s.cons.resize(ntot - 1);
    m.s.hours.resize(ntot - 1);
    m.w.grad.resize(kNcoef);
    m.w.resid.resize(kNcoef);
    m.w.dm.reset(lags > 0 ? 3 * lags + 1 : 1);
}

void build_productivity(const MODELPARS& p, const Vec& eps, Vec& shock, int n) {
    if (n <= 0) return;
    if (eps.size() < n || shock.size() < n)
        throw std::invalid_argument("productivity path of " + std::to_string(n) +
                                    " periods does not fit the series (eps " + std::to_string(eps.size()) +
                                    ", shock " + std::to_string(shock.size()) + ")");
    const double* e = eps.data();
    double* z = shock.data();
    z[0] = std::exp(p.sigma * e[0]);
    // Draw t drives period t + 1: eps(1) enters z(1) and z(2), eps(n) enters nothing.
    for (int t = 1; t <= n - 1; ++t) z[t] = std::pow(z[t - 1], p.rho) * std::exp(p.sigma * e[t - 1]);
}

namespace {

void check_len(const char* who, const char* what, int have, int need) {
    if (have < need)
        throw std::invalid_argument(std::string(who) + ": " + what + " holds " + std::to_string(have) +
                                    " values, " + std::to_string(need) + " needed");
}

void check_series(const char* who, const Model& m) {
    const int ntot = m.p.ntot;
    if (ntot < 1 || m.s.shock.size() < ntot || m.s.capital.size() < ntot || m.s.cons.size() < ntot - 1 ||
        m.s.hours.size() < ntot - 1)
        throw std::invalid_argument(std::string(who) + ": the series are not allocated for ntot = " +
                                    std::to_string(ntot) + " periods");
    if (m.p.ta < 1) throw std::invalid_argument(std::string(who) + ": ta = " + std::to_string(m.p.ta) + " (need ta >= 1)");
}

// Largest |x(i)|, i = 1..n: starts at the first and takes only a strictly greater value.
inline double largest_abs(const double* x, int n) {
    double r = std::fabs(x[0]);
    for (int i = 1; i < n; ++i)
        if (std::fabs(x[i]) > r) r = std::fabs(x[i]);
    return r;
}

}  // namespace

double PSI(MODELPARS& p, const Vec& g, double k, double z) {
    check_len("PSI", "the coefficient vector", g.size(), kNcoef);
    const detail::Psi q = detail::psi(g.data(), std::log(k), std::log(z), p.maxexp, p.minexp,
                                      p.beta * std::pow(p.a, -p.eta));
    if (q.failed) {
        toolkit::FError = 1;
        p.FErrorType = kPsiGuard;
    }
    return q.v;
}

void DPSI(MODELPARS& p, const Vec& g, double k, double z, Vec& d) {
    check_len("DPSI", "the gradient", d.size(), kNcoef);
    const double d1 = PSI(p, g, k, z);
    detail::dpsi(d1, std::log(k), std::log(z), d.data());
}

double FOCN(const Model& m, double N) {
    const MODELPARS& p = m.p;
    const FOCNARGS& f = m.w.focn;
    return p.theta * std::pow(f.lam, -1.0 / p.eta) * std::pow(1.0 - N, ((1.0 - p.eta) / p.eta) * p.theta - 1.0) -
           p.alpha * f.z * std::pow(N, p.alpha - 1.0) * std::pow(f.k, 1.0 - p.alpha);
}

double DFOCN(const Model& m, double N) {
    const MODELPARS& p = m.p;
    const FOCNARGS& f = m.w.focn;
    const double c1 = ((1.0 - p.eta) * p.theta) / p.eta;
    return -p.theta * (c1 - 1.0) * std::pow(f.lam, -1.0 / p.eta) * std::pow(1.0 - N, c1 - 2.0) +
           (1.0 - p.alpha) * p.alpha * f.z * std::pow(N, p.alpha - 2.0) * std::pow(f.k, 1.0 - p.alpha);
}

namespace {

// The hours of one period by `solve` (GETN's iteration or the hours rule), writing FOCNARGS
// and leaving FErrorType as the solve ends.
template <class Solve>
double period_hours(Model& m, double nguess, double lam, double k, double z, Solve solve) {
    m.w.focn = FOCNARGS{lam, k, z};
    const detail::HoursConst c(m.p);
    const detail::HoursPeriod per(c, lam, std::pow(k, c.oma), z);
    const auto h = solve(c, per, nguess, m.w.count);
    m.p.FErrorType = h.code;
    return h.n;
}

}  // namespace

double GETN(Model& m, double nguess, double lam, double k, double z) {
    return period_hours(m, nguess, lam, k, z, [](auto&&... a) { return detail::solve_hours(a...); });
}

double HOURS(Model& m, double nguess, double lam, double k, double z) {
    return period_hours(m, nguess, lam, k, z, [](auto&&... a) { return detail::hours_rule(a...); });
}

void GETFIT1(Model& m, int M, int N, const Vec& X, Vec& F) {
    if (M != kNcoef || N != kNcoef)
        throw std::invalid_argument("GETFIT1: M = " + std::to_string(M) + " and N = " + std::to_string(N) +
                                    ", the model has 6 coefficients");
    check_len("GETFIT1", "X", X.size(), N);
    check_len("GETFIT1", "F", F.size(), M);
    check_series("GETFIT1", m);

    MODELPARS& p = m.p;
    const int ntot = p.ntot;
    const double* Z = m.s.shock.data();
    double* K = m.s.capital.data();
    double* C = m.s.cons.data();
    double* H = m.s.hours.data();
    const double* x = X.data();

    const detail::HoursConst hc(p);
    const MODELPARS pc = p;  // settings no store to the series can alias: hoisted
    const double ab = p.beta * std::pow(p.a, -p.eta);  // a^(-eta) beta, also PSI's factor
    const double omd = 1.0 - p.delta;
    const double oma = 1.0 - p.alpha;
    const double ulam = (1.0 - p.eta) * p.theta;  // exponent of the leisure term of lam
    const double negalpha = -p.alpha;
    const int t0 = p.ta;  // first residual period
    m.w.count = HoursCount{};

    K[0] = p.kstar;
    double nstart = p.nstar;
    toolkit::FError = 0;

    // Simulation and residual sum run in one pass: the residual of period t - 1 needs only
    // what period t has just produced, and PSI, DPSI and n^alpha of those periods are the
    // numbers the separate loops of the definition would compute again. The sums go into a local
    // accumulator, so a failed simulation leaves F untouched.
    double acc[kNcoef] = {};
    double psi_prev = 0.0, lnk_prev = 0.0, lnz_prev = 0.0;
    for (int t = 1; t <= ntot - 1; ++t) {
        const double k = K[t - 1], z = Z[t - 1];
        const double lnk = std::log(k), lnz = std::log(z);
        const double kp = std::pow(k, hc.oma);  // wanted by the hours, ready before lam
        p.FErrorType = kNoFailure;
        const detail::Psi q = detail::psi(x, lnk, lnz, p.maxexp, p.minexp, ab);
        if (q.failed) [[unlikely]] {
            toolkit::FError = 1;
            p.FErrorType = kPsiGuard;
            return;
        }
        const double lam = q.v;

        m.w.focn = FOCNARGS{lam, k, z};
        const detail::HoursPeriod per(hc, lam, kp, z);
        const detail::PeriodHours h = detail::hours_rule(hc, per, nstart, m.w.count);
        p.FErrorType = h.code;
        if (h.code == kHoursSolver) [[unlikely]] {
            H[t - 1] = h.n;
            toolkit::FError = 1;
            return;
        }
        const double n = h.n, pn = h.pn;
        H[t - 1] = n;
        nstart = n;  // the next period starts from this period's hours

        const double c = consumption(pc, n, z, pn, per.kp);
        C[t - 1] = c;
        const double pna = std::pow(n, pc.alpha);
        const double k1 = next_capital(pc, k, z, pna, per.kp, c);
        K[t] = k1;
        if (k1 < 0.0) [[unlikely]] {  // strict: zero capital goes on
            toolkit::FError = 1;
            p.FErrorType = kNegativeCapital;
            return;
        }

        // Residual of period t - 1: lam' and R' of this period against PSI of the last, in
        // the arithmetic of marginal_utility and gross_return with the constants hoisted.
        if (t - 1 >= t0) {
            const double lam1 = std::pow(c, -p.eta) * std::pow(1.0 - n, ulam);
            const double R1 = omd + ((oma * z) * pna) * std::pow(k, negalpha);
            const double e = (ab * lam1) * R1 - psi_prev;
            double d[kNcoef];
            detail::dpsi(psi_prev, lnk_prev, lnz_prev, d);
            for (int i = 0; i < kNcoef; ++i) acc[i] = acc[i] + e * d[i];
        }
        psi_prev = lam;
        lnk_prev = lnk;
        lnz_prev = lnz;
    }

    double* f = F.data();
    bool nan = false;
    for (int i = 0; i < M; ++i) {
        f[i] = acc[i];
        nan = nan || std::isnan(acc[i]);
    }
    // A residual that is not a number (a path through zero capital, where the logs give
    // inf - inf) is a point the model cannot evaluate, as in Velmora: passed on, every test
    // of the solver and every comparison of the searches would ignore it.
    if (largest_abs(f, M) > std::pow(10.0, p.maxexp10) || nan) {
        toolkit::FError = 1;
        p.FErrorType = kResidualBound;
    }
}

void GETFIT2(Model& m, int N, const Vec& X, double& fit) {
    Vec& r = m.w.resid;
    check_len("GETFIT2", "the residual workspace", r.size(), N);
    toolkit::FError = 0;
    GETFIT1(m, N, N, X, r);
    if (toolkit::FError != 0)
        fit = -1.0;
    else
        fit = largest_abs(r.data(), N);
}

toolkit::SYSFCN residual_fcn(Model& m) {
    return [&m](int M, int N, const Vec& X, Vec& F) { GETFIT1(m, M, N, X, F); };
}

search::FITFCN fitness_fcn(Model& m) {
    return [&m](int N, const Vec& X, double& fit) { GETFIT2(m, N, X, fit); };
}

}  // namespace tarquen
