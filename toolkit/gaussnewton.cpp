#include "toolkit/gaussnewton.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "toolkit/mnr.hpp"

namespace toolkit {

using platform::Mat;
using platform::Vec;
namespace fmt = platform::fmt;

namespace {

constexpr double kAlpha = double(1e-4f);  // sufficient-decrease fraction
constexpr double kLo = double(0.1f);       // smallest fraction of the last factor
constexpr double kHi = 0.5;                // largest fraction of the last factor

const char* const kIllText = "Warning: ill conditioned matrix";

double mean_square(int m, const Vec& r) {
    double s = 0.0;
    for (int j = 1; j <= m; ++j) s += r(j) * r(j);
    return s / m;
}

// phi(t): the mean square at X + t S; the trial point and residuals are the caller's.
double merit(int n, int m, const Vec& x, const Vec& s, double t, const RESFCN& fcn, Vec& xt,
             Vec& rt) {
    for (int i = 1; i <= n; ++i) xt(i) = x(i) + t * s(i);
    fcn(n, m, xt, rt);
    return mean_square(m, rt);
}

void gnstep(int n, int m, const Vec& x, const Vec& s, const RESFCN& fcn, const Vec& g,
            double& lambda, int& rc, Vec& xt, Vec& rt) {
    rc = 0;
    double t2 = 1.0;
    const double phi0 = merit(n, m, x, s, 0.0, fcn, xt, rt);
    double slope = 0.0;
    for (int i = 1; i <= n; ++i) slope += g(i) * s(i);
    const double phi1 = merit(n, m, x, s, 1.0, fcn, xt, rt);
    // A full-step value that is not a number is taken; the caller's tests judge the point.
    if (!(phi1 > phi0 + kAlpha * slope)) {
        lambda = 1.0;
        return;
    }

    double t = -slope / (2.0 * (phi1 - phi0 - slope));
    if (t < kLo) t = kLo;
    if (t > kHi) t = kHi;
    if (std::isnan(t)) t = kHi;  // a model without a number says nothing: halve
    double phi = merit(n, m, x, s, t, fcn, xt, rt);
    double phi2 = phi1;

    while (phi > phi0 + kAlpha * t * slope) {
        const double r1 = phi - t * slope - phi0;
        const double r2 = phi2 - t2 * slope - phi0;
        const double a = (r1 / (t * t) - r2 / (t2 * t2)) / (t - t2);
        const double b = (-t2 * r1 / (t * t) + t * r2 / (t2 * t2)) / (t - t2);
        double u;
        if (a == 0.0) {
            u = -slope / (2.0 * b);
        } else {
            const double disc = b * b - 3.0 * a * slope;
            if (disc < 0.0)
                u = kHi * t;
            else
                u = (-b + std::sqrt(disc)) / (3.0 * a);
        }
        if (u < kLo * t) u = kLo * t;
        if (u > kHi * t) u = kHi * t;
        if (std::isnan(u)) u = kHi * t;  // overflowing merit values: halve
        if (u < kGnMinFactor) {
            rc = 1;
            lambda = u;
            return;
        }
        t2 = t;
        phi2 = phi;
        t = u;
        phi = merit(n, m, x, s, t, fcn, xt, rt);
    }
    lambda = t;
}

// Upper triangle of A = J'J (N x N) from J (M x N), mirrored into the lower one. Four
// columns at a time with two row phases: eight independent sums keep the pipeline full,
// where one running sum per entry waits on every addition.
void gram(int m, int n, const Mat& J, Mat& A) {
    for (int i = 1; i <= n; ++i) {
        const double* ci = J.col(i);
        int j = i;
        for (; j + 3 <= n; j += 4) {
            const double *c0 = J.col(j), *c1 = J.col(j + 1), *c2 = J.col(j + 2), *c3 = J.col(j + 3);
            double a0 = 0, a1 = 0, a2 = 0, a3 = 0, b0 = 0, b1 = 0, b2 = 0, b3 = 0;
            int l = 0;
            for (; l + 1 < m; l += 2) {
                const double x = ci[l], y = ci[l + 1];
                a0 += x * c0[l];
                a1 += x * c1[l];
                a2 += x * c2[l];
                a3 += x * c3[l];
                b0 += y * c0[l + 1];
                b1 += y * c1[l + 1];
                b2 += y * c2[l + 1];
                b3 += y * c3[l + 1];
            }
            if (l < m) {
                const double x = ci[l];
                a0 += x * c0[l];
                a1 += x * c1[l];
                a2 += x * c2[l];
                a3 += x * c3[l];
            }
            A(i, j) = a0 + b0;
            A(i, j + 1) = a1 + b1;
            A(i, j + 2) = a2 + b2;
            A(i, j + 3) = a3 + b3;
        }
        for (; j <= n; ++j) {
            const double* cj = J.col(j);
            double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
            int l = 0;
            for (; l + 3 < m; l += 4) {
                a0 += ci[l] * cj[l];
                a1 += ci[l + 1] * cj[l + 1];
                a2 += ci[l + 2] * cj[l + 2];
                a3 += ci[l + 3] * cj[l + 3];
            }
            for (; l < m; ++l) a0 += ci[l] * cj[l];
            A(i, j) = (a0 + a1) + (a2 + a3);
        }
    }
    for (int j = 1; j <= n; ++j)
        for (int i = j + 1; i <= n; ++i) A(i, j) = A(j, i);
}

// b = J'r.
void jt_times(int m, int n, const Mat& J, const Vec& r, Vec& b) {
    const double* rv = r.data();
    for (int j = 1; j <= n; ++j) {
        const double* cj = J.col(j);
        double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        int l = 0;
        for (; l + 3 < m; l += 4) {
            a0 += cj[l] * rv[l];
            a1 += cj[l + 1] * rv[l + 1];
            a2 += cj[l + 2] * rv[l + 2];
            a3 += cj[l + 3] * rv[l + 3];
        }
        for (; l < m; ++l) a0 += cj[l] * rv[l];
        b(j) = (a0 + a1) + (a2 + a3);
    }
}

void check_counts(int n, int m, const char* routine) {
    if (n < 1 || m < 1)
        throw std::invalid_argument(std::string(routine) + ": N = " + std::to_string(n) +
                                    ", M = " + std::to_string(m) + ", both must be at least 1");
}

void check_size(int n, int have, const char* what, const char* routine) {
    if (have < n)
        throw std::invalid_argument(std::string(routine) + ": " + what + " holds " +
                                    std::to_string(have) + " values, " + std::to_string(n) +
                                    " needed");
}

}  // namespace

void GnWork::size(int N, int M) {
    if (n == N && m == M) return;
    n = N;
    m = M;
    r.resize(M);
    rt.resize(M);
    b.resize(N);
    s.resize(N);
    xnew.resize(N);
    g.resize(N);
    xt.resize(N);
    J.resize(M, N);
    A.resize(N, N);
}

void GNSTEP(int N, int M, const Vec& X, const Vec& S, const RESFCN& FCN, const Vec& G,
            const Vec&, double& LAMBDA, int& RC) {
    check_counts(N, M, "GNSTEP");
    check_size(N, X.size(), "X", "GNSTEP");
    check_size(N, S.size(), "S", "GNSTEP");
    check_size(N, G.size(), "G", "GNSTEP");
    Vec xt(N), rt(M);
    gnstep(N, M, X, S, FCN, G, LAMBDA, RC, xt, rt);
}

void GAUSSNEWTON(platform::Context& ctx, int N, int M, const Vec& X0, const Vec& TYPX,
                 double TYPF, const RESFCN& FCN, const JACFCN& JAC, Vec& X, int& RC,
                 GnWork* work) {
    check_counts(N, M, "GAUSSNEWTON");
    check_size(N, X0.size(), "X0", "GAUSSNEWTON");
    check_size(N, TYPX.size(), "TYPX", "GAUSSNEWTON");
    GnWork local;
    GnWork& w = work != nullptr ? *work : local;
    w.size(N, M);
    Vec &r = w.r, &b = w.b, &s = w.s, &xnew = w.xnew, &g = w.g;
    Mat &J = w.J, &A = w.A;

    // X may be X0 itself; the copy below is then a no-op.
    Vec x0copy;
    const Vec* start = &X0;
    if (X.size() != N) {
        if (&X == &X0) {
            x0copy = X0;
            start = &x0copy;
        }
        X.resize(N);
    }

    const int win = ctx.console.active_unit();
    RC = GN_CONVERGED;
    for (int i = 1; i <= N; ++i) X(i) = (*start)(i);
    double lambda = 1.0;
    platform::ERSET(ctx, 0, 0, 0);
    platform::UMACH(ctx, -3, win);

    const auto window = [&](int row, int col, const std::string& rec) {
        ctx.console.set_text_position(row, col);
        ctx.units.write(win, rec);
    };
    const double gscale = -(2.0 / M);

    FCN(N, M, X, r);
    JAC(N, M, X, J);
    double f = mean_square(M, r);
    // b holds J'r of the current point, for the next pass's right-hand side and g.
    jt_times(M, N, J, r, b);
    for (int i = 1; i <= N; ++i) g(i) = gscale * b(i);

    bool ended = false;
    for (int k = 1; k <= kGnMaxPass; ++k) {
        gram(M, N, J, A);
        platform::DLSADS(ctx, N, A, b, s);
        const int code = platform::last_error_code(ctx);
        if (code == platform::kIllConditioned) {
            window(20, 2, kIllText);
            ctx.units.write(kGnProtocolUnit, kIllText);
        } else if (code == platform::kSingular) {
            RC = GN_NOT_PD;
            ended = true;
            break;
        }

        gnstep(N, M, X, s, FCN, g, lambda, RC, w.xt, w.rt);

        for (int i = 1; i <= N; ++i) {
            s(i) = lambda * s(i);
            xnew(i) = X(i) + s(i);
        }
        FCN(N, M, xnew, r);
        f = mean_square(M, r);
        JAC(N, M, xnew, J);
        jt_times(M, N, J, r, b);
        for (int i = 1; i <= N; ++i) g(i) = gscale * b(i);

        const double c1 = GRADTEST(N, g, xnew, f, TYPX, TYPF);
        const double c2 = CONTEST1(N, X, xnew, TYPX);
        window(18, 2, "GN-Iteration No =" + fmt::I(k, 6));
        window(19, 2, "s=" + fmt::F(lambda, 15, 10) + fmt::X(2) + "c1=" + fmt::F(c1, 10, 6) +
                          fmt::X(2) + "c2=" + fmt::F(c2, 10, 7));

        // The gradient test skips terms that are not numbers, so a point whose mean square
        // is not a finite number would pass it: such a point is no acceptable step.
        const bool finite = std::isfinite(f);
        if (c1 < kGnGradTol && finite) {
            RC = GN_CONVERGED;
            for (int i = 1; i <= N; ++i) X(i) = xnew(i);
            ended = true;
            break;
        }
        if (RC == 1 || !finite) {
            RC = GN_MIN_STEP;
            ended = true;
            break;
        }
        if (c2 < kGnStepTol) {
            RC = GN_NO_PROGRESS;
            ended = true;
            break;
        }
        for (int i = 1; i <= N; ++i) X(i) = xnew(i);
    }
    if (!ended) RC = GN_MAX_ITER;
    platform::ERSET(ctx, 0, 2, 2);
}

}  // namespace toolkit
