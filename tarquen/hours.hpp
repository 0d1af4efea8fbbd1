#pragma once
// Inner pieces of Tarquen's model routines, shared by the public PSI, DPSI, GETN and the
// fused residual loop so that both give the same bits: the expectation function on
// precomputed logs, and the Newton iteration for hours with the powers that do not change
// within a period computed once.
#include <cmath>

#include "tarquen/model.hpp"

namespace tarquen::detail {

inline constexpr double kTolF = double(1e-8f);  // 9.99999993922529e-09
inline constexpr double kTolX = double(1e-9f);  // 9.999999717180685e-10
inline constexpr double kCut = double(0.99f);   // 0.9900000095367432
inline constexpr int kMaxSteps = 5000;

struct Psi {
    double v;     // beta a^(-eta) exp(q), or q when a guard failed
    bool failed;
};

// q summed in the documented order; an exponent that is not a number passes both guards.
inline Psi psi(const double* g, double lnk, double lnz, double maxexp, double minexp, double ab) {
    const double q = g[0] + g[1] * lnk + g[2] * (lnk * lnk) + g[3] * lnz + g[4] * (lnz * lnz) + g[5] * lnk * lnz;
    if (q > maxexp || q < minexp) return {q, true};
    return {ab * std::exp(q), false};
}

// Gradient of PSI from its value d1 and the logs.
inline void dpsi(double d1, double lnk, double lnz, double* d) {
    d[0] = d1;
    d[1] = lnk * d1;
    d[2] = lnk * (lnk * d1);
    d[3] = lnz * d1;
    d[4] = lnz * (lnz * d1);
    d[5] = lnz * (lnk * d1);
}

// Exponents and factors of FOCN and DFOCN that depend on the settings only, each formed as
// FOCN and DFOCN form them.
struct HoursConst {
    double theta, alpha, nie, e1, e2, cd, am1, am2, oma, aa;
    explicit HoursConst(const MODELPARS& p)
        : theta(p.theta),
          alpha(p.alpha),
          nie(-1.0 / p.eta),
          e1(((1.0 - p.eta) / p.eta) * p.theta - 1.0),
          e2(((1.0 - p.eta) * p.theta) / p.eta - 2.0),
          cd(-p.theta * (((1.0 - p.eta) * p.theta) / p.eta - 1.0)),
          am1(p.alpha - 1.0),
          am2(p.alpha - 2.0),
          oma(1.0 - p.alpha),
          aa((1.0 - p.alpha) * p.alpha) {}
};

// The loop invariants of one period: lam^(-1/eta) and k^(1 - alpha) and the leading
// products of both terms, which FOCN and DFOCN multiply from the left.
struct HoursPeriod {
    double A, Ad, Bz, Bdz, kp;
    HoursPeriod(const HoursConst& c, double lam, double k, double z) {
        const double lamp = std::pow(lam, c.nie);
        kp = std::pow(k, c.oma);
        A = c.theta * lamp;
        Ad = c.cd * lamp;
        Bz = c.alpha * z;
        Bdz = c.aa * z;
    }
};

struct Hours {
    double n;      // hours, the last point reached
    double pn;     // n^(alpha - 1) when have_pn (FOCN's own power at n)
    bool have_pn;
    int code;      // FErrorType: 0, or 2
};

// GETN's iteration. The step count starts from 0 at every call; after 5001 steps the point
// reached comes back with code 2. A step dx that is zero, infinite or not a number has no
// new point under the documented rules (an infinite one would give 0 * inf): the call ends
// there with code 2 as well, so the period counts as one the model cannot evaluate.
inline Hours solve_hours(const HoursConst& c, const HoursPeriod& q, double x, HoursCount& cnt) {
    ++cnt.calls;
    for (int steps = 0;; ++steps) {
        if (steps > kMaxSteps) return {x, 0.0, false, kHoursSolver};
        const double omx = 1.0 - x;
        const double pn = std::pow(x, c.am1);
        const double f = q.A * std::pow(omx, c.e1) - (q.Bz * pn) * q.kp;
        ++cnt.focn;
        if (!(std::fabs(f) > kTolF)) return {x, pn, true, kNoFailure};  // NaN: as if converged
        const double d = q.Ad * std::pow(omx, c.e2) + (q.Bdz * std::pow(x, c.am2)) * q.kp;
        ++cnt.dfocn;
        const double dx = -f / d;
        if (!(std::isfinite(dx) && dx != 0.0)) [[unlikely]]
            return {x, pn, true, kHoursSolver};
        double x1;
        if (dx > 0.0) {
            x1 = x + dx;
            if (!(x1 <= 1.0)) x1 = (kCut * (1.0 - x)) / dx * dx + x;  // 0.99 of the way to 1
        } else {
            x1 = x + dx;
            if (!(x1 >= 0.0)) x1 = -(kCut * x) / dx * dx + x;  // lands on 0.01 x
        }
        ++cnt.steps;
        if (std::fabs((x1 - x) / x1) < kTolX) return {x1, 0.0, false, kNoFailure};
        x = x1;
    }
}

// One more Newton step from hours n that GETN accepted, kept only when it is finite and stays
// inside (0, 1); pn is n^(alpha - 1) when have_pn. Returns the hours and sets pn to their
// power.
inline double polish_hours(const HoursConst& c, const HoursPeriod& q, double n, bool have_pn, double& pn,
                           HoursCount& cnt) {
    const double omn = 1.0 - n;
    const double p0 = have_pn ? pn : std::pow(n, c.am1);
    const double f = q.A * std::pow(omn, c.e1) - (q.Bz * p0) * q.kp;
    const double d = q.Ad * std::pow(omn, c.e2) + (q.Bdz * std::pow(n, c.am2)) * q.kp;
    cnt.focn += 1;
    cnt.dfocn += 1;
    const double n1 = n - f / d;
    if (std::isfinite(n1) && n1 > 0.0 && n1 < 1.0 && n1 != n) {
        pn = std::pow(n1, c.am1);
        return n1;
    }
    pn = p0;
    return n;
}

}  // namespace tarquen::detail
