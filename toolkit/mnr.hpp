#pragma once
// Modified-Newton solver for square nonlinear systems, its line search and the
// scale-free convergence tests.
#include <array>
#include <functional>
#include <string>

#include "platform/context.hpp"
#include "platform/vec.hpp"

namespace toolkit {

// Failure flag of the last residual evaluation (0 = evaluated). One per thread, so that
// independent evaluations may later run side by side.
inline thread_local int FError = 0;

// Residual routine: (M equations, N unknowns, X read, F written); failure only via FError.
using SYSFCN = std::function<void(int M, int N, const platform::Vec& X, platform::Vec& F)>;
// Makes a residual routine of its own for one more worker thread, one that touches nothing
// the others touch (its own copy of the model); with it independent evaluations run side
// by side, with the results of one thread.
using SYSMAKER = std::function<SYSFCN()>;

// Status codes of FIXVMN.
enum MNRSTAT : int {
    MNR_NORMAL = 0,
    MNR_FAIL_F = 1,
    MNR_FAIL_JACOBIAN = 2,
    MNR_FAIL_SOLVE = 3,
    MNR_MIN_STEP = 4,
    MNR_MINIMUM = 5,
    MNR_MAX_ITER = 6,
};

// The seven status texts, each 50 characters, blank-padded.
extern const std::array<std::string, 7> MNRMSG;

// A failed line search away from a root ends with MNR_MINIMUM instead of MNR_MIN_STEP when
// the relative gradient crit(3) lies below this: macheps^(2/3), the usual bound under which
// the gradient of 1/2 f.f no longer tells a descent direction from rounding.
inline constexpr double kMnrMinimumTol = 3.666852862501036e-11;

// How the progress lines show their real fields: E15.8 (Tarquen) or F15.10 (Velmora).
enum class MnrStyle { E15_8, F15_10 };

// Solves FCN(x) = 0 from X0. crit(1..4): largest |f_i|, relative step, relative gradient,
// half the sum of squares. Unit 11 must be open; progress goes to the active window.
void FIXVMN(platform::Context& ctx, int N, const platform::Vec& X0, const SYSFCN& FCN,
            platform::Vec& X, int& IERR, platform::Vec& crit, MnrStyle style = MnrStyle::E15_8);
// The same on platform::threads() workers, FCN being the calling thread's. The evaluations
// that do not wait for each other's results run side by side: a point's residual with its
// Jacobian, the step halving's first point with the line search's first two. This needs a
// residual routine whose residuals, flag and whatever it leaves in its model depend on the
// point alone; the results, the log, the flag and the last point FCN evaluated are then
// those of one thread.
void FIXVMN(platform::Context& ctx, int N, const platform::Vec& X0, const SYSFCN& FCN,
            const SYSMAKER& make, platform::Vec& X, int& IERR, platform::Vec& crit,
            MnrStyle style = MnrStyle::E15_8);

// Central-difference Jacobian JAC (M x N) of FCN at X.
void CDJAC(int N, int M, const platform::Vec& X, const SYSFCN& FCN, platform::Mat& JAC);
void CDJAC(int N, int M, const platform::Vec& X, const SYSFCN& FCN, const SYSMAKER& make,
           platform::Mat& JAC);

// Backtracking line search along D from X; LAMBDA the accepted factor or -1.0.
void MNRSTEP(int N, const platform::Vec& X, const platform::Vec& D, const platform::Vec& G,
             double MINSTP, const SYSFCN& FCN, double& LAMBDA);

double GRADTEST(int N, const platform::Vec& G, const platform::Vec& X, double F,
                const platform::Vec& TYPX, double TYPF);
double MINSTEP(int N, const platform::Vec& X, const platform::Vec& DX, const platform::Vec& TYPX);
double CONTEST1(int N, const platform::Vec& X, const platform::Vec& XNEW,
                const platform::Vec& TYPX);

}  // namespace toolkit
