#pragma once
// Velmora's model: settings and derived constants, the simulated series, the four
// expectation families with their gradients, the residual and fitness routines, and the
// accuracy statistics. Every routine works on one Model object and touches nothing else
// (apart from the thread-local FError), so independent evaluations can run side by side.
#include <cmath>
#include <cstdint>

#include "platform/context.hpp"
#include "platform/vec.hpp"
#include "toolkit/dmstat.hpp"

namespace velmora {

struct MODELPARS {
    double alpha = 0, beta = 0, eta = 0, delta = 0, rho = 0, sigma = 0;
    std::int32_t nobs = 0, ta = 0, mod = 0, ncoef = 0, ntot = 0, nstate = 2;
    double maxexp = 0, maxexp10 = 0, minexp = 0;
    std::int32_t search = 0;
    std::int32_t PsiError[2] = {0, 0};  // [0] overflow, [1] underflow of the last call
};

struct SERIES {
    platform::Vec eps;    // ntot standard normal draws
    platform::Mat state;  // ntot x 2: capital k(t), productivity level z(t)
    platform::Vec cons;   // ntot - 1
    platform::Vec mu;     // ntot - 1, multiplier of the investment constraint
    platform::Vec coef0;  // ncoef, the search's best vector
    platform::Vec coef;   // ncoef, the solution
};

// Scratch storage of the model routines, sized once so that no evaluation allocates.
struct Workspace {
    platform::Vec grad;  // gradient of the expectation function (ncoef)
    platform::Vec resid; // residuals for the fitness routines (ncoef)
    toolkit::DmSums dm;  // sums of the DM statistic
};

struct Model {
    MODELPARS p;
    SERIES s;
    Workspace w;
};

// Number of coefficients of family 1..4 (0 outside).
std::int32_t ncoef_of(std::int32_t mod);
// maxexp, maxexp10, minexp from the fixed formulas.
void set_guards(MODELPARS& p);
// Deterministic steady-state capital.
double kss(const MODELPARS& p);
// Allocates the series (sizes below 0 taken as 0) and the workspace for `lags`.
void allocate(Model& m, std::int32_t lags);
// z(1) = exp(sigma eps(1)), z(t+1) = z(t)^rho exp(sigma eps(t)), t = 1..n-1, into state col 2.
void build_productivity(const MODELPARS& p, const platform::Vec& eps, platform::Mat& state, int n);

// Expectation families: value at state (k, z) for coefficients c; a failure sets FError
// (and a PsiError flag for a failed exponent guard).
double PSI1(MODELPARS& p, const platform::Vec& c, double k, double z);
double PSI2(MODELPARS& p, const platform::Vec& c, double k, double z);
double PSI3(MODELPARS& p, const platform::Vec& c, double k, double z);
double PSI4(MODELPARS& p, const platform::Vec& c, double k, double z);
void DPSI1(MODELPARS& p, const platform::Vec& c, double k, double z, platform::Vec& d);
void DPSI2(MODELPARS& p, const platform::Vec& c, double k, double z, platform::Vec& d);
void DPSI3(MODELPARS& p, const platform::Vec& c, double k, double z, platform::Vec& d);
void DPSI4(MODELPARS& p, const platform::Vec& c, double k, double z, platform::Vec& d);

using PsiFn = double (*)(MODELPARS&, const platform::Vec&, double, double);
// The family's expectation function for "mod" 1..4 (nullptr outside).
PsiFn psi_of(std::int32_t mod);

// Residual routines (calling form of the solver's residual routine, bound to a Model).
void FIT1A(Model& m, int M, int N, const platform::Vec& X, platform::Vec& F);
void FIT2A(Model& m, int M, int N, const platform::Vec& X, platform::Vec& F);
void FIT3A(Model& m, int M, int N, const platform::Vec& X, platform::Vec& F);
void FIT4A(Model& m, int M, int N, const platform::Vec& X, platform::Vec& F);
// Fitness routines: the largest |residual|, or -1.0 when the point cannot be evaluated.
void FIT1B(Model& m, int N, const platform::Vec& X, double& F);
void FIT2B(Model& m, int N, const platform::Vec& X, double& F);
void FIT3B(Model& m, int N, const platform::Vec& X, double& F);
void FIT4B(Model& m, int N, const platform::Vec& X, double& F);

using ResidualFn = void (*)(Model&, int, int, const platform::Vec&, platform::Vec&);
using FitnessFn = void (*)(Model&, int, const platform::Vec&, double&);
ResidualFn residual_of(std::int32_t mod);
FitnessFn fitness_of(std::int32_t mod);

// One period of the model at (k, z) given the expectation psi: unconstrained consumption
// psi^(-1/eta); when gross investment would be negative, consumption is all of output and
// the multiplier takes up the excess of marginal utility. Returns k(t+1).
inline double model_step(const MODELPARS& p, double k, double z, double psi, double& c, double& mu) {
    c = std::pow(psi, -1.0 / p.eta);
    const double y = z * std::pow(k, p.alpha);
    const double kd = (1.0 - p.delta) * k;
    const double kn = y + kd - c;
    if (kd > kn) {  // strict: equality does not bind
        c = y;
        mu = std::pow(c, -p.eta) - psi;
        return kd;
    }
    mu = 0.0;
    return kn;
}

// The forward part of both Euler errors, from next period's c, z, k and multiplier:
// beta c'^(-eta) ((1 - delta) + alpha z' k'^(alpha - 1)) - (1 - delta) beta mu'.
inline double euler_ahead(const MODELPARS& p, double c1, double z1, double k1, double mu1) {
    return p.beta * std::pow(c1, -p.eta) *
               ((1.0 - p.delta) + p.alpha * z1 * std::pow(k1, p.alpha - 1.0)) -
           (1.0 - p.delta) * p.beta * mu1;
}

// Accuracy statistics.
// Mean squared Euler error over the fitted sample after re-simulating the path; -1.0 on failure.
double GETSSE(Model& m, const platform::Vec& coef, PsiFn psi);
// DM statistic of the path the series hold; p: probabilities in, chi-square quantiles out.
void DMSTAT(platform::Context& ctx, Model& m, int L, int T, double& dm, double p[2]);
// Monte Carlo of the DM statistic over nofs fresh paths; dmcount: below, above, valid.
void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, int T, std::int32_t dmcount[3],
              int ncoef, const platform::Vec& coef, PsiFn psi);

}  // namespace velmora
