#pragma once
// Ostrelin's model: settings and sizes, the simulated series, the polynomial expectation
// function psi(k, z) = beta exp(P(ln k, ln z)), the simulation that turns coefficients into
// a path and its Euler terms, the residual and Jacobian routines of the least-squares fit,
// and the damped fixed-point iteration GETGAMMA. Every routine works on one Model object
// and touches nothing else, so independent models can be evaluated side by side.
#include <cstdint>
#include <string>

#include "platform/context.hpp"
#include "platform/vec.hpp"
#include "toolkit/dmstat.hpp"
#include "toolkit/gaussnewton.hpp"

namespace ostrelin {

// Units the fixed point writes to: the progress window and the run protocol.
inline constexpr int kProgressUnit = 10;
inline constexpr int kProtocolUnit = 15;

// Iterations of the fixed point before it gives up.
inline constexpr int kMaxGammaIter = 5000;

// GETGAMMA's result: 0 converged, 1 to 4 the solver's GNSTAT code, or 5 when 5000
// iterations ran without meeting the tolerance.
enum GAMMASTAT : int {
    GAMMA_CONVERGED = 0,
    GAMMA_NOT_CONVERGED = 5,
};

struct MODELPARS {
    std::int32_t nstate = 2;  // capital, productivity level
    std::int32_t ntot = 0;    // periods of a path: nobs + ta + 1
    std::int32_t ncoef = 0;   // (dg + 1)(dg + 2)/2
    std::int32_t dg = 0;      // degree of the polynomial
    std::int32_t ta = 0;      // first period of the fitted sample
    std::int32_t nobs = 0;    // periods of the fitted sample
    double sigma = 0, rho = 0;
    double delta = 0, eta = 0;  // of the current homotopy step
    double beta = 0, alpha = 0;
};

struct SERIES {
    platform::Vec eps;    // ntot standard normal draws
    platform::Vec cons;   // ntot - 1: consumption c(t)
    platform::Mat state;  // ntot x 2: capital k(t), productivity level z(t)
    platform::Vec phi;    // nobs: Euler term of fitted period i (t = ta + i - 1)
};

// Scratch storage of the model routines and the fixed point, sized once per run.
struct Workspace {
    // The polynomial terms of the fitted sample's states (nobs x ncoef, column 1 unused):
    // fixed while the solver varies the coefficients, so the fixed point computes them
    // once per simulated path instead of once per residual evaluation.
    platform::Mat terms;
    platform::Vec psi;        // nobs: psi of the fitted periods at psi_gamma
    platform::Vec psi_gamma;  // ncoef
    bool psi_valid = false;
    platform::Vec r;          // nobs residuals (SSE)
    platform::Mat block;      // terms of one block of rows (F)
    platform::Vec bpsi;       // psi of one block of rows (F, JACF)
    platform::Vec w, fit;     // ncoef: the fixed point's iterate and the solver's fit
    toolkit::GnWork gn;
    std::string line;         // a progress line being built
    std::int64_t fit_evals = 0;  // psi evaluations of the fixed point's solver (distinct points)
    toolkit::DmSums dm;       // sums of the DM statistic
};

struct Model {
    MODELPARS p;
    SERIES s;
    Workspace w;
};

// Number of coefficients of a complete polynomial of degree dg in two variables.
std::int32_t ncoef_of(std::int32_t dg);
// Index of the coefficient of (ln k)^(d-j) (ln z)^j: d(d+1)/2 + j + 1 (the constant is 1).
inline int coef_index(int d, int j) { return d * (d + 1) / 2 + j + 1; }
// ncoef from dg, ntot from nobs and ta, nstate = 2.
void set_sizes(MODELPARS& p);
// Allocates the series and the workspace from p's sizes (a negative extent gives an empty
// array); the series' contents are not kept.
void allocate(Model& m);
// Sizes the workspace alone from p's sizes (GETGAMMA does this itself when they changed).
void size_workspace(Model& m);
// Steady-state capital at the current delta.
double kss(const MODELPARS& p);
// z(1) = exp(sigma eps(1)), z(t+1) = z(t)^rho exp(sigma eps(t)) for t = 1..ntot-1, into
// column 2 of state.
void build_productivity(Model& m);
// The closed-form vector, exact for delta = 1 and eta = 1: (ln(1/((1 - alpha beta) beta)),
// -alpha, -1, 0, ...), ncoef long. Needs dg >= 1 (throws std::invalid_argument otherwise).
platform::Vec closed_form_start(const MODELPARS& p);

// psi(x(1), x(2); gamma): x = (capital, productivity level).
double PSI(const MODELPARS& p, const platform::Vec& gamma, const platform::Vec& x);
double PSI(const MODELPARS& p, const platform::Vec& gamma, double k, double z);

// Simulates with gamma from kss: writes capital (state column 1), cons and phi. status = 1
// when capital becomes zero or negative (the rest of the path and phi keep their earlier
// contents); otherwise status is left as it was.
void GETPHI(Model& m, const platform::Vec& gamma, int& status);
// Residuals r(i) = phi(i) - psi of period ta + i - 1 on the last simulated path; n and m
// bound gamma and r (nobs residuals are written).
void F(Model& m, int n, int mres, const platform::Vec& gamma, platform::Vec& r);
// j(i, l): derivative of psi of period ta + i - 1 with respect to coefficient l.
void JACF(Model& m, int n, int mres, const platform::Vec& gamma, platform::Mat& j);
// Mean of the squared residuals of F.
double SSE(Model& m, const platform::Vec& gamma);

// Damped fixed point: from start, simulate, fit by least squares, move lambda of the way
// to the fit, until the relative change is below tol. result: the iterate that went into
// the last iteration. status: a GAMMASTAT / GNSTAT code. Writes rows 2 and 3 of the
// progress window and four closing lines to unit 15. Non-positive capital ends the program
// (platform::stop with platform::exitcode::kNoSolution).
void GETGAMMA(platform::Context& ctx, Model& m, const platform::Vec& start,
              const platform::Vec& typxv, double typS, double tol, double lambda,
              platform::Vec& result, int& status);

// The message GETGAMMA writes for a non-zero status ("" for 0 and unknown codes).
const std::string& gamma_message(int status);

}  // namespace ostrelin
