#include "toolkit/gaussnewton.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "toolkit/backtrack.hpp"
#include "toolkit/mnr.hpp"

namespace toolkit {

using platform::Mat;
using platform::Vec;
namespace fmt = platform::fmt;

namespace {

constexpr double kAlpha = double(1e-4f);  // sufficient-decrease fraction
constexpr double kLo = double(0.1f);       // smallest fraction of the last factor
constexpr double kHi = 0.5;                // largest fraction of the last factor
// The cubic's root always in the one form, also where it cancels.
constexpr BacktrackShape kShape = {kLo, kHi, false};

const char* const kIllText = "Warning: ill conditioned matrix";

// The mean square (1/M) sum r_j^2, summed in lane pairs.
double mean_square(int m, const Vec& r);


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

    double t = quadratic_factor(slope, phi0, phi1, kShape);
    double phi = merit(n, m, x, s, t, fcn, xt, rt);
    double phi2 = phi1;

    while (phi > phi0 + kAlpha * t * slope) {
        const double u = cubic_factor(slope, phi0, t, phi, t2, phi2, kShape);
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

// Two lanes of doubles (SSE2, the x86-64 baseline); loads need no alignment.
typedef double v2d __attribute__((vector_size(16), aligned(8)));

inline v2d load2(const double* p) {
    v2d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline double lanes(v2d a, v2d b) { return (a[0] + a[1]) + (b[0] + b[1]); }

// Dot product of x and y over m rows: four rows per step in two lane pairs, the rest singly.
inline double dot(int m, const double* x, const double* y) {
    v2d a = {0, 0}, b = {0, 0};
    int l = 0;
    for (; l + 3 < m; l += 4) {
        a += load2(x + l) * load2(y + l);
        b += load2(x + l + 2) * load2(y + l + 2);
    }
    double t = 0.0;
    for (; l < m; ++l) t += x[l] * y[l];
    return lanes(a, b) + t;
}

double mean_square(int m, const Vec& r) { return dot(m, r.data(), r.data()) / m; }

// A = J'J (N x N) from J (M x N): the upper triangle four columns at a time, eight
// independent lane pairs that keep the pipeline full where one running sum per entry
// would wait on every addition; then mirrored into the lower triangle.
void gram(int m, int n, const Mat& J, Mat& A) {
    for (int i = 1; i <= n; ++i) {
        const double* ci = J.col(i);
        int j = i;
        for (; j + 3 <= n; j += 4) {
            const double* c[4] = {J.col(j), J.col(j + 1), J.col(j + 2), J.col(j + 3)};
            v2d a0 = {0, 0}, a1 = {0, 0}, a2 = {0, 0}, a3 = {0, 0};
            v2d b0 = {0, 0}, b1 = {0, 0}, b2 = {0, 0}, b3 = {0, 0};
            int l = 0;
            for (; l + 3 < m; l += 4) {
                const v2d x = load2(ci + l), y = load2(ci + l + 2);
                a0 += x * load2(c[0] + l);
                a1 += x * load2(c[1] + l);
                a2 += x * load2(c[2] + l);
                a3 += x * load2(c[3] + l);
                b0 += y * load2(c[0] + l + 2);
                b1 += y * load2(c[1] + l + 2);
                b2 += y * load2(c[2] + l + 2);
                b3 += y * load2(c[3] + l + 2);
            }
            double t[4] = {0, 0, 0, 0};
            for (; l < m; ++l)
                for (int q = 0; q < 4; ++q) t[q] += ci[l] * c[q][l];
            A(i, j) = lanes(a0, b0) + t[0];
            A(i, j + 1) = lanes(a1, b1) + t[1];
            A(i, j + 2) = lanes(a2, b2) + t[2];
            A(i, j + 3) = lanes(a3, b3) + t[3];
        }
        for (; j <= n; ++j) A(i, j) = dot(m, ci, J.col(j));
    }
    for (int j = 1; j <= n; ++j)
        for (int i = j + 1; i <= n; ++i) A(i, j) = A(j, i);
}

// b = J'r.
void jt_times(int m, int n, const Mat& J, const Vec& r, Vec& b) {
    for (int j = 1; j <= n; ++j) b(j) = dot(m, J.col(j), r.data());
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

void normal_matrix(int M, int N, const Mat& J, Mat& A) {
    check_counts(N, M, "normal_matrix");
    if (J.rows() < M || J.cols() < N || A.rows() < N || A.cols() < N)
        throw std::invalid_argument("normal_matrix: J or A too small");
    gram(M, N, J, A);
}

void normal_rhs(int M, int N, const Mat& J, const Vec& r, Vec& b) {
    check_counts(N, M, "normal_rhs");
    if (J.rows() < M || J.cols() < N || r.size() < M || b.size() < N)
        throw std::invalid_argument("normal_rhs: J, r or b too small");
    jt_times(M, N, J, r, b);
}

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
    line.reserve(64);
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
    // The defaults come back at every return, also when a residual routine throws.
    struct Restore {
        platform::Context& ctx;
        ~Restore() { platform::ERSET(ctx, 0, 2, 2); }
    } restore{ctx};

    const auto window = [&](int row, int col, std::string_view rec) {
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
        // The lines are built in a buffer kept by the work storage: its fields fit in a
        // short string each, so a pass allocates nothing.
        std::string& line = w.line;
        line.assign("GN-Iteration No =");
        line += fmt::I(k, 6);
        window(18, 2, line);
        line.assign("s=");
        line += fmt::F(lambda, 15, 10);
        line += "  c1=";
        line += fmt::F(c1, 10, 6);
        line += "  c2=";
        line += fmt::F(c2, 10, 7);
        window(19, 2, line);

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
}

}  // namespace toolkit
