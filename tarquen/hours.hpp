#pragma once
// Inner pieces of Tarquen's model routines, shared by the public PSI, DPSI, GETN and the
// fused residual loop so that both give the same bits: the expectation function on
// precomputed logs, the Newton iteration for hours with the powers that do not change
// within a period computed once, and the hours rule of every simulated period.
#include <bit>
#include <cmath>
#include <cstdint>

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
    // Relative bound on the change of f / DFOCN when DFOCN's powers are formed from FOCN's
    // (see step_from_focn_powers): roundings, and the gaps |e1 - 1 - e2|, |am1 - 1 - am2|
    // times |ln| of a base at least 2^-8.
    double rel;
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
          aa((1.0 - p.alpha) * p.alpha),
          rel(2.0 * (0x1p-46 + 6.3 * std::fmax(exponent_gap(e1, e2), exponent_gap(am1, am2)))) {}

private:
    // A bound on |lo - 1 - hi|: lo - 1 is rounded once.
    static double exponent_gap(double lo, double hi) {
        const double g = std::fabs((lo - 1.0) - hi) * 1.01 + 0x1p-52 * (std::fabs(lo) + 1.0);
        return std::isfinite(g) ? g : 1.0;
    }
};

// The loop invariants of one period: lam^(-1/eta) and, given, kp = k^(1 - alpha) (ready
// before lam is), and the leading products of both terms, which FOCN and DFOCN multiply
// from the left.
struct HoursPeriod {
    double A, Ad, Bz, Bdz, kp;
    HoursPeriod(const HoursConst& c, double lam, double kpow, double z) {
        const double lamp = std::pow(lam, c.nie);
        kp = kpow;
        A = c.theta * lamp;
        Ad = c.cd * lamp;
        Bz = c.alpha * z;
        Bdz = c.aa * z;
    }
};

struct Hours {
    double n;    // hours, the last point reached
    double pn;   // n^(alpha - 1), (1 - n)^e1 and FOCN(n), when at_n
    double p1;
    double f;
    bool at_n;   // FOCN was evaluated at n
    int code;    // FErrorType: 0, or 2
};

// GETN's iteration. The step count starts from 0 at every call; after 5001 steps the point
// reached comes back with code 2. A step dx that is zero, infinite or not a number has no
// new point under the documented rules (an infinite one would give 0 * inf): the call ends
// there with code 2 as well, so the period counts as one the model cannot evaluate.
[[gnu::always_inline]] inline Hours solve_hours(const HoursConst& c, const HoursPeriod& q, double x,
                                                HoursCount& cnt) {
    ++cnt.calls;
    for (int steps = 0;; ++steps) {
        if (steps > kMaxSteps) return {x, 0.0, 0.0, 0.0, false, kHoursSolver};
        const double omx = 1.0 - x;
        const double pn = std::pow(x, c.am1);
        const double p1 = std::pow(omx, c.e1);
        const double f = q.A * p1 - (q.Bz * pn) * q.kp;
        ++cnt.focn;
        if (!(std::fabs(f) > kTolF)) return {x, pn, p1, f, true, kNoFailure};  // NaN: as if converged
        const double pv = std::pow(x, c.am2);  // first: the order of the calls shows in the time
        const double d = q.Ad * std::pow(omx, c.e2) + (q.Bdz * pv) * q.kp;
        ++cnt.dfocn;
        const double dx = -f / d;
        if (!(std::isfinite(dx) && dx != 0.0)) [[unlikely]]
            return {x, pn, p1, f, true, kHoursSolver};
        double x1;
        if (dx > 0.0) {
            x1 = x + dx;
            if (!(x1 <= 1.0)) x1 = (kCut * (1.0 - x)) / dx * dx + x;  // 0.99 of the way to 1
        } else {
            x1 = x + dx;
            if (!(x1 >= 0.0)) x1 = -(kCut * x) / dx * dx + x;  // lands on 0.01 x
        }
        ++cnt.steps;
        if (std::fabs((x1 - x) / x1) < kTolX) return {x1, 0.0, 0.0, 0.0, false, kNoFailure};
        x = x1;
    }
}

// Half the distance from s to its nearer neighbouring double; 0 where s is zero, not a
// normal number, or too small for the bound to matter.
inline double half_gap(double s) {
    const std::uint64_t b = std::bit_cast<std::uint64_t>(s) & 0x7fffffffffffffffULL;
    const std::uint64_t e = b >> 52;
    if (e <= 54 || e == 0x7ff) return 0.0;
    const double ulp = std::bit_cast<double>((e - 52) << 52);
    // Below a power of two the neighbour is half an ulp away.
    return (b & 0xfffffffffffffULL) == 0 ? 0.25 * ulp : 0.5 * ulp;
}

// The Newton step n - f / DFOCN(n) with DFOCN's powers (1 - n)^e2 and n^(alpha - 2) taken
// as (1 - n)^e1 / (1 - n) and n^(alpha - 1) / n from FOCN's, p1 = (1 - n)^e1 and
// pn = n^(alpha - 1), the divisions folded into one. That DFOCN differs from DFOCN's own by
// a few roundings (libm's pow within 2 ulp) and by the gap of the exponents, at most
// c.rel relative while n and 1 - n are at least 2^-8 and the two terms have one sign, so
// f / DFOCN changes in its last bits only, far below the last bit of n. The result is given
// only when that change cannot move the rounding of n - f / DFOCN(n): then n1 is, bit for
// bit, the step with DFOCN's own powers. False otherwise (a point near a rounding boundary,
// hours near 0 or 1, terms of both signs, values that are not finite): the step must then
// be taken with DFOCN itself.
[[gnu::always_inline]] inline bool step_from_focn_powers(const HoursConst& c, const HoursPeriod& q, double n,
                                                        double omn, double p1, double pn, double f, double& n1) {
    if (!(std::fabs(f) > 0.0)) {  // a zero or NaN step leaves the hours where they are
        n1 = n;
        return true;
    }
    if (!(n >= 0x1p-8 && omn >= 0x1p-8)) return false;
    // DFOCN (1 - n) n in its two terms, and f over DFOCN, with the factors that do not wait
    // for the powers formed first.
    const double t1 = p1 * (q.Ad * n), t2 = pn * ((q.Bdz * q.kp) * omn);
    if (!((t1 > 0.0 && t2 > 0.0) || (t1 < 0.0 && t2 < 0.0))) return false;
    const double qd = f * ((omn * n) / (t1 + t2));
    if (!(std::fabs(qd) < 0x1p-20)) return false;  // also when not finite
    const double eq = std::fabs(qd) * c.rel + 0x1p-1070;
    const double s = n - qd;
    const double bb = s - n;
    const double r = (n - (s - bb)) + (-qd - bb);  // s + r = n - qd exactly
    if (!(std::fabs(r) + eq < half_gap(s))) return false;
    n1 = s;
    return true;
}

// What the hours rule gives a period: hours, their n^(alpha - 1), and FErrorType 0 or 2.
struct PeriodHours {
    double n, pn;
    int code;
};

// The hours rule of every simulated period, in the residual routine, its re-simulation and
// the Monte Carlo paths alike: GETN from nstart, then one more Newton step, kept when it is
// finite and stays inside (0, 1). GETN stops anywhere within its tolerance of the root, and
// returns its start untouched when that is already close enough, so its hours jump where
// a small change of the coefficients moves FOCN across the tolerance; the extra step puts
// them on the root to rounding, a smooth function of the coefficients. A failed GETN's
// hours come back as they are.
[[gnu::always_inline]] inline PeriodHours hours_rule(const HoursConst& c, const HoursPeriod& q, double nstart,
                                                     HoursCount& cnt) {
    const Hours h = solve_hours(c, q, nstart, cnt);
    if (h.code == kHoursSolver) [[unlikely]]
        return {h.n, h.at_n ? h.pn : std::pow(h.n, c.am1), h.code};
    const double n = h.n, omn = 1.0 - n;
    double pn = h.pn, p1 = h.p1, f = h.f;
    if (!h.at_n) {  // GETN's relative step test returned a point it did not evaluate
        pn = std::pow(n, c.am1);
        p1 = std::pow(omn, c.e1);
        f = q.A * p1 - (q.Bz * pn) * q.kp;
        cnt.extra += 2;
    }
    double n1;
    if (!step_from_focn_powers(c, q, n, omn, p1, pn, f, n1)) [[unlikely]] {
        const double d = q.Ad * std::pow(omn, c.e2) + (q.Bdz * std::pow(n, c.am2)) * q.kp;
        cnt.extra += 2;
        n1 = n - f / d;
    }
    if (std::isfinite(n1) && n1 > 0.0 && n1 < 1.0 && n1 != n) {
        ++cnt.extra;
        return {n1, std::pow(n1, c.am1), kNoFailure};
    }
    return {n, pn, kNoFailure};
}

}  // namespace tarquen::detail
