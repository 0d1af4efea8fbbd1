#pragma once
// Tarquen's model: settings and derived constants, the simulated series, the log-quadratic
// expectation function with its gradient, the hours solver, the residual and fitness
// routines and the accuracy statistics. Every routine works on one Model object and touches
// nothing else (apart from the thread-local FError), so independent evaluations can run
// side by side.
#include <cmath>
#include <cstdint>

#include "platform/context.hpp"
#include "platform/vec.hpp"
#include "search/ga.hpp"
#include "toolkit/dmstat.hpp"
#include "toolkit/mnr.hpp"

namespace tarquen {

// Coefficients of the expectation function; M and N of every residual call.
inline constexpr int kNcoef = 6;

// Shared scalars, in the documented order.
struct MODELPARS {
    double maxexp10 = 0, minexp = 0, maxexp = 0;
    double sigma = 0, rho = 0, nstar = 0;
    double kstar = 0, theta = 0;  // steady state
    double eta = 0, delta = 0, beta = 0, alpha = 0, a = 0;
    std::int32_t FErrorType = 0;  // kind of the last evaluation failure, see FErrorCode
    std::int32_t ntot = 0, ta = 0, nobs = 0;
};

// FErrorType codes.
enum FErrorCode : std::int32_t {
    kNoFailure = 0,
    kPsiGuard = 1,        // the exponent of PSI lies outside [minexp, maxexp]
    kHoursSolver = 2,     // GETN used up its step limit, or found no Newton step
    kNegativeCapital = 3, // capital of the next period below zero
    kResidualBound = 4,   // largest |F(i)| above 10^maxexp10, or an F(i) not a number
};

struct SERIES {
    platform::Vec eps;      // ntot standard normal draws
    platform::Vec shock;    // ntot productivity levels z(t)
    platform::Vec capital;  // ntot capital k(t)
    platform::Vec cons;     // ntot - 1 consumption c(t)
    platform::Vec hours;    // ntot - 1 hours n(t)
};

// Hand-over area of GETN to FOCN and DFOCN: the period whose hours are sought.
struct FOCNARGS {
    double lam = 0, k = 0, z = 0;
};

// What the hours solver has done since the counters were last cleared (GETFIT1 clears them
// at entry): calls, Newton steps, evaluations of FOCN and DFOCN by GETN, and the powers
// the hours rule's extra step after GETN computed beyond those. For tests and benchmarks.
struct HoursCount {
    std::int64_t calls = 0, steps = 0, focn = 0, dfocn = 0, extra = 0;
};

// Scratch storage of the model routines, sized once so that no evaluation allocates.
struct Workspace {
    FOCNARGS focn;
    HoursCount count;
    platform::Vec grad;   // gradient of PSI (6)
    platform::Vec resid;  // residuals for the fitness routine (6)
    toolkit::DmSums dm;   // sums of the DM statistic
};

struct Model {
    MODELPARS p;
    SERIES s;
    Workspace w;
};

// Ratios of the deterministic steady state.
struct SteadyState {
    double yk = 0, ck = 0, yc = 0;
};

// maxexp, maxexp10, minexp from the fixed formulas.
void set_guards(MODELPARS& p);
// y/k, c/k, y/c from a, alpha, beta, delta, eta; sets theta and kstar (needs nstar).
SteadyState steady_state(MODELPARS& p);
// The closed-form coefficients for eta = delta = 1 (xtrue of the report), 6 values.
platform::Vec closed_form_coef(const MODELPARS& p);
// Allocates the series for ntot periods (sizes below 0 taken as 0) and the workspace for
// a DM statistic with `lags` lags.
void allocate(Model& m, std::int32_t lags);
// z(1) = exp(sigma eps(1)), z(t+1) = z(t)^rho exp(sigma eps(t)), t = 1..n-1.
void build_productivity(const MODELPARS& p, const platform::Vec& eps, platform::Vec& shock, int n);

// Expectation function at (k, z) for coefficients g(1..6); a failed exponent guard sets
// FError = 1 and FErrorType = 1 and returns the exponent.
double PSI(MODELPARS& p, const platform::Vec& g, double k, double z);
// d(1..6): the gradient of PSI with respect to g; the flags PSI sets stay set.
void DPSI(MODELPARS& p, const platform::Vec& g, double k, double z, platform::Vec& d);
using PsiFn = double (*)(MODELPARS&, const platform::Vec&, double, double);

// Hours of the period (lam, k, z) by Newton's method kept inside [0, 1], from nguess.
// Writes FOCNARGS; FErrorType 0, or 2 when the 5001 steps are used up or a Newton step is
// zero, infinite or not a number (the point reached is returned).
double GETN(Model& m, double nguess, double lam, double k, double z);
// The labour first-order condition and its derivative at hours N, for FOCNARGS.
double FOCN(const Model& m, double N);
double DFOCN(const Model& m, double N);

// The hours of a period (lam, k, z) as every simulated path takes them: GETN from nguess,
// then one more Newton step, kept when it is finite and stays inside (0, 1), so that the
// hours are smooth in the coefficients down to rounding. Writes FOCNARGS; FErrorType as
// GETN leaves it (a failed GETN's hours come back as they are).
double HOURS(Model& m, double nguess, double lam, double k, double z);

// Residual routine (calling form of toolkit::SYSFCN when bound to a Model): M = N = 6.
// Each period's hours follow HOURS.
void GETFIT1(Model& m, int M, int N, const platform::Vec& X, platform::Vec& F);
// Fitness routine (calling form of search::FITFCN when bound): the largest |residual|, or
// -1.0 when the point cannot be evaluated.
void GETFIT2(Model& m, int N, const platform::Vec& X, double& fit);
// The two bound to m, ready for FIXVMN and the genetic searches.
toolkit::SYSFCN residual_fcn(Model& m);
search::FITFCN fitness_fcn(Model& m);
// Makers of the same routines for the other worker threads: each made routine evaluates on
// a copy of m taken when it is made, so that it touches nothing another worker touches.
toolkit::SYSMAKER residual_maker(const Model& m);
search::FITMAKER fitness_maker(const Model& m);

// Period formulas shared by the residual routine and the accuracy statistics.
// c = (alpha / theta) (1 - n) z n^(alpha - 1) k^(1 - alpha), with pn = n^(alpha - 1) and
// kp = k^(1 - alpha).
inline double consumption(const MODELPARS& p, double n, double z, double pn, double kp) {
    return (((p.alpha / p.theta) * (1.0 - n)) * z * pn) * kp;
}
// k' = ((1 - delta) k + y - c) / a, with y = n^alpha z k^(1 - alpha) (pna = n^alpha).
inline double next_capital(const MODELPARS& p, double k, double z, double pna, double kp, double c) {
    const double y = (pna * z) * kp;
    return ((1.0 - p.delta) * k + y - c) / p.a;
}
// lam = c^(-eta) (1 - n)^((1 - eta) theta).
inline double marginal_utility(const MODELPARS& p, double c, double n) {
    return std::pow(c, -p.eta) * std::pow(1.0 - n, (1.0 - p.eta) * p.theta);
}
// R = 1 - delta + (1 - alpha) z n^alpha k^(-alpha), with pna = n^alpha.
inline double gross_return(const MODELPARS& p, double z, double pna, double k) {
    return (1.0 - p.delta) + (((1.0 - p.alpha) * z) * pna) * std::pow(k, -p.alpha);
}
// The forward term a^(-eta) beta lam' R' of both Euler errors.
inline double euler_ahead(const MODELPARS& p, double c1, double n1, double z1, double k1) {
    return ((std::pow(p.a, -p.eta) * p.beta) * marginal_utility(p, c1, n1)) *
           gross_return(p, z1, std::pow(n1, p.alpha), k1);
}

// Accuracy statistics.
// Re-simulates the path on the stored productivity and returns the mean squared Euler
// error over the fitted sample. Tests and clears no flag.
double GETSSE(Model& m, const platform::Vec& g, PsiFn psi);
// DM statistic of the path the series hold, with 3L + 1 instruments; p: probabilities in,
// chi-square quantiles out.
void DMSTAT(platform::Context& ctx, Model& m, int L, int T, double& dm, double p[2]);
// Monte Carlo of the DM statistic over nofs fresh paths; dmcount: below, above, valid.
void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, int T, std::int32_t dmcount[3],
              int ncoef, const platform::Vec& g, PsiFn psi);

}  // namespace tarquen
