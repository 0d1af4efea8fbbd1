#pragma once
// Small models for the tests and benchmarks of Tarquen's model routines: calibrations,
// deterministic shocks, a coefficient vector near the solution, and the reference hours
// iteration and residual written out literally as references.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "support/compare.hpp"
#include "support/scratch.hpp"
#include "tarquen/model.hpp"

namespace tarquen_fixture {

using platform::Vec;
using tarquen::MODELPARS;
using tarquen::Model;
using test_support::same_bits;
using test_support::vec;

struct Calibration {
    double a, alpha, nstar, beta, delta, eta, rho, sigma;
};

// The quarterly calibration of the benchmark.
inline constexpr Calibration kQuarterly{1.005, 0.64, 0.33, 0.99, 0.025, 2.0, 0.95, 0.0072};

inline bool same_bits(const tarquen::SERIES& a, const tarquen::SERIES& b) {
    return same_bits(a.eps, b.eps) && same_bits(a.shock, b.shock) && same_bits(a.capital, b.capital) &&
           same_bits(a.cons, b.cons) && same_bits(a.hours, b.hours);
}

// Settings, guards, steady state and allocation, as the driver sets them up; shocks are
// left to the caller.
inline Model make_params(const Calibration& c, int nobs, int ta, int lags = 1) {
    Model m;
    MODELPARS& p = m.p;
    p.a = c.a;
    p.alpha = c.alpha;
    p.nstar = c.nstar;
    p.beta = c.beta;
    p.delta = c.delta;
    p.eta = c.eta;
    p.rho = c.rho;
    p.sigma = c.sigma;
    p.nobs = nobs;
    p.ta = ta;
    p.ntot = nobs + ta + 1;
    tarquen::set_guards(p);
    tarquen::steady_state(p);
    tarquen::allocate(m, lags);
    return m;
}

// The same with deterministic draws (no generator needed) and their productivity path.
inline Model make_model(const Calibration& c, int nobs, int ta, int lags = 1) {
    Model m = make_params(c, nobs, ta, lags);
    for (int t = 1; t <= m.p.ntot; ++t) m.s.eps(t) = 1.3 * std::sin(0.71 * t * t + 1.3 * t);
    tarquen::build_productivity(m.p, m.s.eps, m.s.shock, m.p.ntot);
    return m;
}

// A log-linear guess whose expectation equals the steady state's marginal utility at
// (kstar, 1), with slopes of the right sign; a realistic path from it stays far from every
// guard and every failure.
inline Vec near_solution(const MODELPARS& p) {
    const double ck = 1.0 - p.delta - p.a + (std::pow(p.a, p.eta) - p.beta * (1.0 - p.delta)) / (p.beta * (1.0 - p.alpha));
    const double cstar = ck * p.kstar;
    const double lam = std::pow(cstar, -p.eta) * std::pow(1.0 - p.nstar, (1.0 - p.eta) * p.theta);
    const double ab = p.beta * std::pow(p.a, -p.eta);
    Vec x = vec({0, -0.25 * p.eta, 0, -0.5 * p.eta, 0, 0});
    x(1) = std::log(lam / ab) - x(2) * std::log(p.kstar);
    return x;
}

// Largest |F(i)|.
inline double largest(const Vec& F) {
    double r = 0.0;
    for (int i = 1; i <= F.size(); ++i) r = std::max(r, std::fabs(F(i)));
    return r;
}

// What ended the literal hours iteration, and what happened on the way.
struct HoursTrace {
    double n = 0;
    int code = 0;
    int steps = 0;          // new points formed
    bool cut_up = false;    // a step cut to 0.99 of the distance to 1
    bool cut_down = false;  // a step cut to 0.01 x
    bool landed_on_one = false, landed_on_zero = false;
    enum End { kFocn, kRelative, kLimit, kNoStep } end = kFocn;
    double last_x = 0;  // the point before the last new point
};

// The documented GETN, line by line, on the public FOCN and DFOCN (after writing FOCNARGS);
// a step that yields no new point ends with code 2, the implementer's choice.
inline HoursTrace literal_getn(Model& m, double nguess, double lam, double k, double z) {
    m.w.focn = tarquen::FOCNARGS{lam, k, z};
    const double tolf = double(1e-8f), tolx = double(1e-9f), cut = double(0.99f);
    HoursTrace r;
    int count = 0;
    double x = nguess;
    while (std::fabs(tarquen::FOCN(m, x)) > tolf && count <= 5000) {
        const double dx = -tarquen::FOCN(m, x) / tarquen::DFOCN(m, x);
        double x1;
        if (!(std::isfinite(dx) && dx != 0.0)) {
            r.end = HoursTrace::kNoStep;
            r.code = 2;
            r.n = x;
            return r;
        }
        if (dx > 0) {
            if (x + dx <= 1) {
                x1 = x + dx;
            } else {
                const double s = cut * (1 - x) / dx;
                x1 = s * dx + x;
                r.cut_up = true;
            }
        } else {
            if (x + dx >= 0) {
                x1 = x + dx;
            } else {
                const double s = -(cut * x) / dx;
                x1 = s * dx + x;
                r.cut_down = true;
            }
        }
        r.landed_on_one = r.landed_on_one || x1 == 1.0;
        r.landed_on_zero = r.landed_on_zero || x1 == 0.0;
        ++r.steps;
        r.last_x = x;
        if (std::fabs((x1 - x) / x1) < tolx) {
            r.end = HoursTrace::kRelative;
            r.n = x1;
            return r;
        }
        x = x1;
        count = count + 1;
    }
    if (count > 5000) {
        r.code = 2;
        r.end = HoursTrace::kLimit;
    }
    r.n = x;
    return r;
}

using HoursSolver = std::function<double(Model&, double nstart, double lam, double k, double z)>;

// The hours of the residual routine: GETN, then one Newton step on the public FOCN and DFOCN,
// kept when it is finite and stays inside (0, 1). A failed GETN comes back as it is.
inline double getn_polished(Model& m, double nstart, double lam, double k, double z) {
    const double n = tarquen::GETN(m, nstart, lam, k, z);
    if (m.p.FErrorType == 2) return n;
    const double n1 = n - tarquen::FOCN(m, n) / tarquen::DFOCN(m, n);
    return std::isfinite(n1) && n1 > 0.0 && n1 < 1.0 ? n1 : n;
}

// The documented GETFIT1 in its two passes (simulate, then sum), with the hours from `hours`
// and every term from the public routines. Returns false where the simulation fails.
inline bool literal_residual(Model& m, const Vec& X, Vec& F, const HoursSolver& hours) {
    MODELPARS& p = m.p;
    tarquen::SERIES& s = m.s;
    s.capital(1) = p.kstar;
    double start = p.nstar;
    for (int t = 1; t <= p.ntot - 1; ++t) {
        const double k = s.capital(t), z = s.shock(t);
        p.FErrorType = 0;
        toolkit::FError = 0;
        const double lam = tarquen::PSI(p, X, k, z);
        if (p.FErrorType == 1) return false;
        const double n = hours(m, start, lam, k, z);
        s.hours(t) = n;
        if (p.FErrorType == 2) return false;
        start = n;
        s.cons(t) = (p.alpha / p.theta) * (1 - n) * z * std::pow(n, p.alpha - 1) * std::pow(k, 1 - p.alpha);
        const double y = std::pow(n, p.alpha) * z * std::pow(k, 1 - p.alpha);
        s.capital(t + 1) = ((1 - p.delta) * k + y - s.cons(t)) / p.a;
        if (s.capital(t + 1) < 0) return false;
    }
    for (int i = 1; i <= F.size(); ++i) F(i) = 0;
    Vec d(6);
    for (int t = p.ta; t <= p.ntot - 2; ++t) {
        const double lam1 = std::pow(s.cons(t + 1), -p.eta) * std::pow(1 - s.hours(t + 1), (1 - p.eta) * p.theta);
        const double R1 = 1 - p.delta + (1 - p.alpha) * s.shock(t + 1) * std::pow(s.hours(t + 1), p.alpha) *
                                            std::pow(s.capital(t + 1), -p.alpha);
        const double e = std::pow(p.a, -p.eta) * p.beta * lam1 * R1 - tarquen::PSI(p, X, s.capital(t), s.shock(t));
        tarquen::DPSI(p, X, s.capital(t), s.shock(t), d);
        for (int i = 1; i <= F.size(); ++i) F(i) = F(i) + e * d(i);
    }
    return true;
}

// Hours to machine precision: bisection on FOCN over (0, 1), for FOCN increasing in N.
inline double bisect_hours(Model& m, double lam, double k, double z) {
    m.w.focn = tarquen::FOCNARGS{lam, k, z};
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        if (tarquen::FOCN(m, mid) < 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace tarquen_fixture
