#pragma once
// Gauss-Newton least squares: minimises the mean square (1/M) sum r_j(x)^2 of M residuals
// in N parameters by steps from the normal equations, each shortened by a backtracking
// line search on the mean square. Progress goes to rows 18 to 20 of the active window;
// an ill-conditioned system is also reported on unit 15, which must be open.
#include <functional>
#include <string>

#include "platform/context.hpp"
#include "platform/vec.hpp"

namespace toolkit {

// Residual routine: (N parameters, M residuals, X read, R written). Every point counts as
// evaluated.
using RESFCN = std::function<void(int N, int M, const platform::Vec& X, platform::Vec& R)>;
// Jacobian routine: J (M x N) receives the derivative of the fitted values, the negative
// of the residuals' derivative: J(i, j) = -dr_i/dx_j.
using JACFCN = std::function<void(int N, int M, const platform::Vec& X, platform::Mat& J)>;

// Result codes of GAUSSNEWTON.
enum GNSTAT : int {
    GN_CONVERGED = 0,     // relative gradient at the new point below 1e-6: X is that point
    GN_NOT_PD = 1,        // normal-equation matrix not positive definite: X the current point
    GN_MIN_STEP = 2,      // no acceptable step factor: X the point before the failed step
    GN_NO_PROGRESS = 3,   // relative change below 1e-10 without convergence: X before that step
    GN_MAX_ITER = 4,      // 500 passes: X the 500th new point
};

inline constexpr int kGnMaxPass = 500;
inline constexpr double kGnGradTol = 1e-6;
inline constexpr double kGnStepTol = 1e-10;
inline constexpr double kGnMinFactor = 1e-10;  // smallest factor of GNSTEP
inline constexpr int kGnProtocolUnit = 15;

// Working storage of one solve, for callers that solve repeatedly and must not allocate
// per call. Sized on first use and whenever N or M change.
struct GnWork {
    void size(int N, int M);
    int n = 0, m = 0;
    platform::Vec r, b, s, xnew, g, xt, rt;
    platform::Mat J, A;
    std::string line;  // a progress line being built
};

// Fits X from X0. TYPX (N) and TYPF: typical magnitudes of the parameters and of the mean
// square, for the convergence tests. RC receives a GNSTAT code. Library error actions are
// switched off during the call and restored at return; library messages go to the active
// window's unit from then on.
void GAUSSNEWTON(platform::Context& ctx, int N, int M, const platform::Vec& X0,
                 const platform::Vec& TYPX, double TYPF, const RESFCN& FCN, const JACFCN& JAC,
                 platform::Vec& X, int& RC, GnWork* work = nullptr);

// Backtracking line search along S from X on the mean square; G the gradient at X. LAMBDA
// the accepted factor; RC = 1 and LAMBDA the rejected factor when it fell below 1e-10.
// TYPX is not used.
void GNSTEP(int N, int M, const platform::Vec& X, const platform::Vec& S, const RESFCN& FCN,
            const platform::Vec& G, const platform::Vec& TYPX, double& LAMBDA, int& RC);

// A = J'J (N x N, both triangles) and b = J'r for J of M x N: the normal equations.
void normal_matrix(int M, int N, const platform::Mat& J, platform::Mat& A);
void normal_rhs(int M, int N, const platform::Mat& J, const platform::Vec& r, platform::Vec& b);

}  // namespace toolkit
