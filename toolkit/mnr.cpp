#include "toolkit/mnr.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "platform/parallel.hpp"
#include "toolkit/backtrack.hpp"

namespace toolkit {

using platform::Mat;
using platform::Vec;
namespace fmt = platform::fmt;

const std::array<std::string, 7> MNRMSG = {
    "Normal Termination                                ",
    "Not able to evaluate F                            ",
    "Not able to evaluate Jacobian                     ",
    "Not able to solve for dx                          ",
    "Minimal step size in line search                  ",
    "Convergence to minimum                            ",
    "Maximum number of iterations exceeded             ",
};

namespace {

constexpr double kSqrtEps = 1.4901161193847656e-08;  // 2^-26
constexpr double kAlpha = double(1e-4f);              // sufficient-decrease fraction
constexpr double kLo = double(0.1f);                   // smallest fraction of the last factor
constexpr double kHi = 0.5;                            // largest fraction of the last factor
constexpr BacktrackShape kShape = {kLo, kHi, true};
constexpr double kFTol = 1e-8;
constexpr double kStepTol = double(1e-5f);
constexpr int kMaxPass = 5000;
constexpr int kLogUnit = 11;

using Evals = platform::PerWorker<SYSFCN>;

// Single evaluations FIXVMN makes ahead of need: the step halving's first point, the line
// search's first two and the points of the quadratic factor's two bounds (5), or the new
// point of a pass (1).
constexpr int kSingles = 5;

// Trial storage of CDJAC, MNRSTEP and FIXVMN, sized once so that passes do not allocate.
struct Work {
    Work(int n, int m, int workers) : xp(n), xm(n), fp(m), fm(m), xt(n), ft(n) {
        if (workers <= 1) return;
        // The evaluations side by side: the Jacobian's at 0 .. 2 N - 1 (column j at
        // 2 (j - 1) and 2 (j - 1) + 1), then the single ones.
        const std::size_t slots = 2 * static_cast<std::size_t>(n) + kSingles;
        xs.assign(slots, Vec(n));
        fs.assign(slots, Vec(m));
        in.assign(slots, 0);
        out.assign(slots, 0);
        taken.assign(slots, 1);
        jac_at = Vec(n);
        last_x = Vec(n);
        spare = Vec(m);
    }
    Vec xp, xm, fp, fm;  // CDJAC's two points and their residuals
    Vec xt, ft;          // MNRSTEP's trial point and residuals
    std::vector<Vec> xs, fs;
    std::vector<int> in, out;  // the flag before and after each evaluation
    std::vector<char> taken;
    int singles = 0;         // single evaluations waiting in the slots after the Jacobian's
    bool jac_ahead = false;  // the Jacobian's slots hold an evaluated Jacobian ...
    int jac_in = 0;          // ... made with this flag before its evaluations ...
    Vec jac_at;              // ... at this point
    // The last evaluation in the order of one thread, and whether the program thread's own
    // routine made it; and a residual vector for making it again.
    Vec last_x;
    int last_in = 0;
    bool last_own = true;
    Vec spare;
};

bool same_point(int n, const Vec& a, const Vec& b) {
    return std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(n)) == 0;
}

double half_sum_sq(int n, const Vec& f) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += f(i) * f(i);
    return 0.5 * s;
}

double max_abs(int n, const Vec& f) {
    double m = std::fabs(f(1));
    for (int i = 2; i <= n; ++i)
        if (std::fabs(f(i)) > m) m = std::fabs(f(i));
    return m;
}

// The step of column j: relative for |x_j| >= 1 and 2^-26 below (see cdjac).
double jac_step(double xj) { return (std::fabs(xj) > 1.0 ? std::fabs(xj) : 1.0) * kSqrtEps; }

void cdjac(int n, int m, const Vec& x, const SYSFCN& fcn, Mat& jac, Work& w);

// The Jacobian's 2 N points at x, each starting with the flag the sequential loop would
// meet when no evaluation fails.
void set_jacobian_points(int n, const Vec& x, int flag0, Work& w) {
    for (int t = 0; t < 2 * n; ++t) {
        const int j = t / 2 + 1;
        Vec& xt = w.xs[static_cast<std::size_t>(t)];
        for (int i = 1; i <= n; ++i) xt(i) = x(i);
        const double xj = x(j), h = jac_step(xj);
        xt(j) = t % 2 == 0 ? xj + h : xj - h;
        w.in[static_cast<std::size_t>(t)] = flag0;
    }
    for (int i = 1; i <= n; ++i) w.jac_at(i) = x(i);
    w.jac_in = flag0;
    w.jac_ahead = true;
}

// A single evaluation at x with the flag `in` before it, to be made ahead of need.
void add_single(int n, const Vec& x, int in, Work& w) {
    const std::size_t slot = 2 * static_cast<std::size_t>(n) + static_cast<std::size_t>(w.singles++);
    for (int i = 1; i <= n; ++i) w.xs[slot](i) = x(i);
    w.in[slot] = in;
    w.taken[slot] = 0;
}

void drop_ahead(Work& w) {
    w.singles = 0;
    w.jac_ahead = false;
}

// Makes the waiting single evaluations and, with `jacobian`, the Jacobian's, side by side.
// Each runs on its worker's routine from its own flag; the caller's flag is kept.
void evaluate_ahead(int n, int m, const Evals& ev, bool jacobian, Work& w) {
    const int first = jacobian ? 0 : 2 * n;
    const int tasks = 2 * n + w.singles - first;
    const int flag = FError;
    platform::parallel_for(tasks, ev.size(), [&](int t, int worker) {
        const std::size_t slot = static_cast<std::size_t>(first + t);
        FError = w.in[slot];
        ev[worker](n, m, w.xs[slot], w.fs[slot]);
        w.out[slot] = FError;
    });
    FError = flag;
    if (tasks > 0) w.last_own = false;
}

// The Jacobian from its evaluations in the slots. If one failed, its residual may hold what
// the previous evaluation left, so the Jacobian is formed again by the sequential loop,
// from the same storage it would have had.
void assemble_jacobian(int n, int m, const Vec& x, const Evals& ev, Mat& jac, Work& w) {
    w.jac_ahead = false;
    bool failed = false;
    for (int t = 0; t < 2 * n; ++t) failed = failed || w.out[static_cast<std::size_t>(t)] != 0;
    if (failed) {
        FError = w.jac_in;
        cdjac(n, m, x, ev[0], jac, w);
        w.last_own = true;
        return;
    }
    for (int j = 1; j <= n; ++j) {
        const double xj = x(j);
        const double h2 = 2.0 * ((xj + jac_step(xj)) - xj);
        const Vec& fp = w.fs[2 * static_cast<std::size_t>(j - 1)];
        const Vec& fm = w.fs[2 * static_cast<std::size_t>(j - 1) + 1];
        for (int i = 1; i <= m; ++i) jac(i, j) = (fp(i) - fm(i)) / h2;
    }
    // What the sequential loop leaves behind for the next call.
    for (int i = 1; i <= n; ++i) {
        w.xp(i) = x(i);
        w.xm(i) = x(i);
    }
    w.fp = w.fs[2 * static_cast<std::size_t>(n - 1)];
    w.fm = w.fs[2 * static_cast<std::size_t>(n - 1) + 1];
    w.last_x = w.xs[2 * static_cast<std::size_t>(n - 1) + 1];
    w.last_in = 0;
    FError = 0;
}

// The 2 N evaluations side by side, each on its own point and residual, or taken from
// those made ahead at the same point with the same flag.
void jacobian(int n, int m, const Vec& x, const Evals& ev, Mat& jac, Work& w) {
    if (ev.size() <= 1) {
        cdjac(n, m, x, ev[0], jac, w);
        return;
    }
    if (!(w.jac_ahead && w.jac_in == FError && same_point(n, x, w.jac_at))) {
        set_jacobian_points(n, x, FError, w);
        const int singles = w.singles;
        w.singles = 0;  // waiting single evaluations stay where they are, unmade
        evaluate_ahead(n, m, ev, true, w);
        w.singles = singles;
    }
    assemble_jacobian(n, m, x, ev, jac, w);
}

// FIXVMN's residual evaluations on the program thread's routine. With evaluations made
// ahead, one at the same point with the same flag before it stands for this one: its
// residuals and flag are those the routine gives, since it depends on the point alone.
struct Evaluate {
    const SYSFCN& own;
    Work& w;
    bool ahead;

    void operator()(int n, int m, const Vec& x, Vec& f) const {
        if (ahead) {
            for (int s = 0; s < w.singles; ++s) {
                const std::size_t slot = 2 * static_cast<std::size_t>(n) + static_cast<std::size_t>(s);
                if (w.taken[slot] || w.in[slot] != FError || !same_point(n, x, w.xs[slot])) continue;
                w.taken[slot] = 1;
                note(n, x);
                for (int i = 1; i <= m; ++i) f(i) = w.fs[slot](i);
                FError = w.out[slot];
                return;
            }
            note(n, x);
            w.last_own = true;
        }
        own(n, m, x, f);
    }

    void note(int n, const Vec& x) const {
        for (int i = 1; i <= n; ++i) w.last_x(i) = x(i);
        w.last_in = FError;
    }

    // On return the program thread's routine has made the last evaluation of one thread.
    void settle(int n, int m) const {
        if (!ahead || w.last_own) return;
        const int flag = FError;
        FError = w.last_in;
        own(n, m, w.last_x, w.spare);
        FError = flag;
        w.last_own = true;
    }
};

void cdjac(int n, int m, const Vec& x, const SYSFCN& fcn, Mat& jac, Work& w) {
    for (int i = 1; i <= n; ++i) {
        w.xp(i) = x(i);
        w.xm(i) = x(i);
    }
    for (int j = 1; j <= n; ++j) {
        const double xj = x(j);
        // The step is relative for |x_j| >= 1 and 2^-26 below, the solver's typical size of
        // 1: a purely relative step at a small non-zero coordinate (a coefficient that is
        // near 0 at the root) would be so short that the difference of the two residuals
        // is rounding noise, and the Newton steps built on that column stall.
        const double h0 = std::fabs(xj) > 1.0 ? std::fabs(xj) : 1.0;
        double h = h0 * kSqrtEps;
        w.xp(j) = xj + h;
        w.xm(j) = xj - h;
        h = w.xp(j) - xj;  // the step the stored point actually takes
        fcn(n, m, w.xp, w.fp);
        fcn(n, m, w.xm, w.fm);
        const double h2 = 2.0 * h;
        for (int i = 1; i <= m; ++i) jac(i, j) = (w.fp(i) - w.fm(i)) / h2;
        w.xp(j) = xj;
        w.xm(j) = xj;
    }
}

// phi(t) = 1/2 f.f at X + t D; false when the evaluation failed.
template <class Fcn>
bool merit(int n, const Vec& x, const Vec& d, double t, const Fcn& fcn, Work& w, double& phi) {
    for (int i = 1; i <= n; ++i) w.xt(i) = x(i) + t * d(i);
    fcn(n, n, w.xt, w.ft);
    if (FError != 0) return false;
    phi = half_sum_sq(n, w.ft);
    return true;
}

template <class Fcn>
void mnrstep(int n, const Vec& x, const Vec& d, const Vec& g, double minstp, const Fcn& fcn,
             double& lambda, Work& w) {
    double slope = 0.0;
    for (int i = 1; i <= n; ++i) slope += g(i) * d(i);
    lambda = 1.0;
    double t2 = 1.0;

    double phi0, phi1;
    if (!merit(n, x, d, 0.0, fcn, w, phi0) || !merit(n, x, d, 1.0, fcn, w, phi1)) {
        lambda = -1.0;
        return;
    }
    if (phi1 <= phi0 + kAlpha * slope) {
        lambda = 1.0;
        return;
    }

    double t = quadratic_factor(slope, phi0, phi1, kShape);
    double phi;
    if (!merit(n, x, d, t, fcn, w, phi)) {
        lambda = -1.0;
        return;
    }
    double phi2 = phi1;

    while (phi > phi0 + kAlpha * t * slope) {
        const double u = cubic_factor(slope, phi0, t, phi, t2, phi2, kShape);
        if (u < minstp) {
            lambda = -1.0;
            return;
        }
        t2 = t;
        phi2 = phi;
        t = u;
        if (!merit(n, x, d, t, fcn, w, phi)) {
            lambda = -1.0;
            return;
        }
    }
    lambda = t;
}

void check_size(int n, int have, const char* what, const char* routine) {
    if (have < n)
        throw std::invalid_argument(std::string(routine) + ": " + what + " holds " +
                                    std::to_string(have) + " values, " +
                                    std::to_string(n) + " needed");
}

void check_n(int n, const char* routine) {
    if (n < 1)
        throw std::invalid_argument(std::string(routine) + ": N = " + std::to_string(n) +
                                    ", at least 1 needed");
}

}  // namespace

void CDJAC(int N, int M, const Vec& X, const SYSFCN& FCN, Mat& JAC) {
    check_n(N, "CDJAC");
    check_n(M, "CDJAC");
    check_size(N, X.size(), "X", "CDJAC");
    if (JAC.rows() != M || JAC.cols() != N) JAC.resize(M, N);
    Work w(N, M, 1);
    cdjac(N, M, X, FCN, JAC, w);
}

void CDJAC(int N, int M, const Vec& X, const SYSFCN& FCN, const SYSMAKER& make, Mat& JAC) {
    check_n(N, "CDJAC");
    check_n(M, "CDJAC");
    check_size(N, X.size(), "X", "CDJAC");
    if (JAC.rows() != M || JAC.cols() != N) JAC.resize(M, N);
    const Evals ev(FCN, make, std::min(platform::threads(), 2 * N));
    Work w(N, M, ev.size());
    jacobian(N, M, X, ev, JAC, w);
}

void MNRSTEP(int N, const Vec& X, const Vec& D, const Vec& G, double MINSTP,
             const SYSFCN& FCN, double& LAMBDA) {
    check_n(N, "MNRSTEP");
    check_size(N, X.size(), "X", "MNRSTEP");
    check_size(N, D.size(), "D", "MNRSTEP");
    check_size(N, G.size(), "G", "MNRSTEP");
    Work w(N, N, 1);
    mnrstep(N, X, D, G, MINSTP, FCN, LAMBDA, w);
}

double GRADTEST(int N, const Vec& G, const Vec& X, double F, const Vec& TYPX, double TYPF) {
    const double den = std::fmax(std::fabs(F), std::fabs(TYPF));
    double m = 0.0;
    for (int i = 1; i <= N; ++i) {
        const double term = std::fabs(G(i) * std::fmax(std::fabs(X(i)), std::fabs(TYPX(i))) / den);
        if (term > m) m = term;
    }
    return m;
}

double MINSTEP(int N, const Vec& X, const Vec& DX, const Vec& TYPX) {
    double m = 0.0;
    for (int i = 1; i <= N; ++i) {
        const double term =
            std::fabs(DX(i)) / std::fmax(std::fabs(X(i)), std::fabs(TYPX(i)));
        if (term > m) m = term;
    }
    return 1e-11 / m;
}

double CONTEST1(int N, const Vec& X, const Vec& XNEW, const Vec& TYPX) {
    double m = 0.0;
    for (int i = 1; i <= N; ++i) {
        const double term = std::fabs(XNEW(i) - X(i)) /
                            std::fmax(std::fabs(XNEW(i)), std::fabs(TYPX(i)));
        if (term > m) m = term;
    }
    return m;
}

void FIXVMN(platform::Context& ctx, int N, const Vec& X0, const SYSFCN& FCN, Vec& X,
            int& IERR, Vec& crit, MnrStyle style) {
    FIXVMN(ctx, N, X0, FCN, SYSMAKER{}, X, IERR, crit, style);
}

void FIXVMN(platform::Context& ctx, int N, const Vec& X0, const SYSFCN& FCN,
            const SYSMAKER& make, Vec& X, int& IERR, Vec& crit, MnrStyle style) {
    check_n(N, "FIXVMN");
    check_size(N, X0.size(), "X0", "FIXVMN");
    if (X.size() != N) X.resize(N);
    if (crit.size() < 4) crit.resize(4);

    // The ten real fields that the two programs show differently.
    const auto real = [style](double v) {
        return style == MnrStyle::F15_10 ? fmt::F(v, 15, 10) : fmt::E(v, 15, 8);
    };

    // Working storage of the whole call.
    Vec f(N), negf(N), d(N), g(N), typx(N, 1.0), xnew(N);
    Mat J(N, N);
    const Evals ev(FCN, make, N >= 1 ? std::min(platform::threads(), 2 * N) : 1);
    Work w(N, N, ev.size());
    const double typf = 1.0;
    // On several threads the evaluations that do not wait for each other's results are
    // made side by side, ahead of the step that takes them: a point's residual with its
    // Jacobian, and the step halving's first point with the line search's first two.
    const bool ahead = ev.size() > 1;
    const Evaluate fcn{FCN, w, ahead};
    Vec step(ahead ? N : 0), trial(ahead ? N : 0);
    // A point's residual and, when another pass may follow, its Jacobian.
    const auto point_ahead = [&](const Vec& x, int pass) {
        drop_ahead(w);
        add_single(N, x, FError, w);
        const bool jac = pass < kMaxPass;
        if (jac) set_jacobian_points(N, x, 0, w);
        evaluate_ahead(N, N, ev, jac, w);
    };

    for (int i = 1; i <= N; ++i) X(i) = X0(i);
    int k = 1;
    FError = 0;
    IERR = MNR_NORMAL;
    for (int i = 1; i <= 4; ++i) crit(i) = 1.0;
    const int win = ctx.console.active_unit();
    platform::ERSET(ctx, 0, 0, 0);

    const auto window = [&](int row, int col, const std::string& rec) {
        ctx.console.set_text_position(row, col);
        ctx.units.write(win, rec);
    };

    FError = 0;
    if (ahead) point_ahead(X, k);
    fcn(N, N, X, f);
    crit(1) = max_abs(N, f);
    crit(4) = half_sum_sq(N, f);

    while (k < kMaxPass && (crit(1) > kFTol || crit(2) > kStepTol)) {
        const std::string head = "MNR-Iteration #: " + fmt::I(k, 4) + " FError=" + fmt::I(FError, 2);
        window(16, 2, head);
        ctx.units.write(kLogUnit, head);
        const std::string c = "c1= " + real(crit(1)) + ", g(x)=" + real(crit(4)) +
                              ", c2=" + real(crit(2));
        window(17, 2, c);
        ctx.units.write(kLogUnit, c);
        if (FError != 0) {
            IERR = MNR_FAIL_F;
            break;
        }

        jacobian(N, N, X, ev, J, w);
        ctx.console.set_text_position(3, 2);
        ctx.units.write(kLogUnit, "Error Code from F after call to CDFJAC " + fmt::I(FError, 2));
        if (FError != 0) {
            IERR = MNR_FAIL_JACOBIAN;
            break;
        }

        for (int i = 1; i <= N; ++i) negf(i) = -f(i);
        platform::DLSARG(ctx, N, J, negf, 1, d);
        if (platform::last_error_code(ctx) == platform::kSingular) {
            IERR = MNR_FAIL_SOLVE;
            break;
        }

        for (int j = 1; j <= N; ++j) {
            double s = 0.0;
            for (int i = 1; i <= N; ++i) s += J(i, j) * f(i);
            g(j) = s;
        }
        crit(3) = GRADTEST(N, g, X, crit(4), typx, typf);
        const double lmin = MINSTEP(N, X, d, typx);
        ctx.units.write(kLogUnit, "GradTest=" + real(crit(3)));
        ctx.units.write(kLogUnit, "MinStep =" + fmt::E(lmin, 15, 4));

        // Halve until the residual routine can evaluate the point; f of X is kept in crit.
        double lambda = 1.0;
        for (int i = 1; i <= N; ++i) xnew(i) = X(i) + lambda * d(i);
        if (ahead) {
            // The full step, and the line search's current point and full step along
            // d = 1 * d, all three as the sequential order makes them; with workers to spare
            // also the line search's next point where the quadratic factor is cut to one of
            // its bounds, as it often is.
            drop_ahead(w);
            add_single(N, xnew, FError, w);
            for (int i = 1; i <= N; ++i) step(i) = lambda * d(i);
            const double factors[] = {0.0, 1.0, kShape.lo, kShape.hi};
            const int along = ev.size() >= kSingles ? 4 : 2;
            for (int q = 0; q < along; ++q) {
                const double t = factors[q];
                for (int i = 1; i <= N; ++i) trial(i) = X(i) + t * step(i);
                add_single(N, trial, 0, w);
            }
            evaluate_ahead(N, N, ev, false, w);
        }
        fcn(N, N, xnew, f);
        while (FError != 0 && lambda > lmin) {
            FError = 0;
            lambda = 0.5 * lambda;
            for (int i = 1; i <= N; ++i) xnew(i) = X(i) + lambda * d(i);
            fcn(N, N, xnew, f);
        }
        ctx.units.write(kLogUnit, "step1=" + fmt::F(lambda, 20, 15));
        window(18, 2, "step1= " + real(lambda));
        if (FError != 0 || !(lambda > lmin)) {
            IERR = MNR_FAIL_F;
            break;
        }

        for (int i = 1; i <= N; ++i) d(i) = lambda * d(i);
        double s = 0.0;
        mnrstep(N, X, d, g, lmin, fcn, s, w);
        const std::string step2 = "Step2= " + real(s);
        window(18, 25, step2);
        ctx.units.write(kLogUnit, step2);

        if (s < 0.0) {
            if (FError != 0) {
                IERR = MNR_FAIL_F;
            } else if (crit(1) < kFTol) {
                IERR = MNR_NORMAL;
                crit(2) = 0.0;
            } else if (crit(3) < kMnrMinimumTol) {
                IERR = MNR_MINIMUM;
            } else {
                IERR = MNR_MIN_STEP;
            }
            break;
        }
        for (int i = 1; i <= N; ++i) xnew(i) = X(i) + s * d(i);
        crit(2) = CONTEST1(N, X, xnew, typx);
        for (int i = 1; i <= N; ++i) X(i) = xnew(i);
        if (ahead) point_ahead(X, k + 1);
        fcn(N, N, X, f);
        crit(1) = max_abs(N, f);
        crit(4) = half_sum_sq(N, f);
        ++k;
    }

    fcn.settle(N, N);
    if (k >= kMaxPass) IERR = MNR_MAX_ITER;
    platform::ERSET(ctx, 0, 2, 2);
}

}  // namespace toolkit
