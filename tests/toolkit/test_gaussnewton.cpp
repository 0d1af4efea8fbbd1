// Gauss-Newton least squares: every result code, the progress and warning lines, the
// library's error actions, agreement with linear least squares, and the line search.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/format.hpp"
#include "support/scratch.hpp"
#include "toolkit/gaussnewton.hpp"

using platform::Context;
using platform::Mat;
using platform::Vec;
using test_support::vec;
using toolkit::JACFCN;
using toolkit::RESFCN;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kWin = 10;
const double kLo = double(0.1f);

class QuietBackend : public platform::Backend {
public:
    explicit QuietBackend(std::vector<std::string>& out) : out_(out) {}
    void start(platform::Console&) override {}
    void write_default(platform::Console&, std::string_view r) override { out_.emplace_back(r); }
    void message_box(platform::Console&, std::string_view t, std::string_view c) override {
        out_.push_back(std::string(c) + ": " + std::string(t));
    }
    std::optional<std::string> read_line(platform::Console&, int) override { return std::nullopt; }
    bool exit_query(platform::Console&, std::string_view) override { return true; }
    void finish(platform::Console&, bool) override {}

private:
    std::vector<std::string>& out_;
};

// A least-squares problem: residuals r = y - fitted(x), with the Jacobian of the fitted values.
struct Problem {
    RESFCN fcn;
    JACFCN jac;
};

// Linear model y = A x: r = y - A x, J = A (possibly scaled to make the solver misjudge).
Problem linear(const Mat& A, const Vec& y, double jscale = 1.0) {
    Problem p;
    p.fcn = [A, y](int n, int m, const Vec& x, Vec& r) {
        for (int i = 1; i <= m; ++i) {
            double s = 0.0;
            for (int j = 1; j <= n; ++j) s += A(i, j) * x(j);
            r(i) = y(i) - s;
        }
    };
    p.jac = [A, jscale](int n, int m, const Vec&, Mat& J) {
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= m; ++i) J(i, j) = jscale * A(i, j);
    };
    return p;
}

// y_i = a exp(b t_i): r = y - a exp(b t), J = (exp(b t), a t exp(b t)).
Problem exponential(const Vec& t, const Vec& y) {
    Problem p;
    p.fcn = [t, y](int, int m, const Vec& x, Vec& r) {
        for (int i = 1; i <= m; ++i) r(i) = y(i) - x(1) * std::exp(x(2) * t(i));
    };
    p.jac = [t](int, int m, const Vec& x, Mat& J) {
        for (int i = 1; i <= m; ++i) {
            const double e = std::exp(x(2) * t(i));
            J(i, 1) = e;
            J(i, 2) = x(1) * t(i) * e;
        }
    };
    return p;
}

// Least squares min |A x - y| by QR, independently of the solver.
Vec lapack_lstsq(const Mat& A, const Vec& y) {
    Mat a = A;
    std::vector<double> b(y.data(), y.data() + y.size());
    const int m = A.rows(), n = A.cols();
    EXPECT_EQ(LAPACKE_dgels(LAPACK_COL_MAJOR, 'N', m, n, 1, a.data(), m, b.data(), m), 0);
    Vec x(n);
    for (int j = 1; j <= n; ++j) x(j) = b[j - 1];
    return x;
}

struct Fit {
    Vec x;
    int rc = -1;
};

class GaussNewton : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = std::make_unique<Context>(dir_.path());
        ctx_->console.set_backend(std::make_unique<QuietBackend>(outside_));
        ASSERT_TRUE(ctx_->units.open_text(15, "Protocoll.txt", platform::Access::Replace));
        ctx_->units.open_window(kWin, "Program Progress");
    }

    Fit fit(const Problem& p, int m, const Vec& x0, const Vec& typx, double typf = 1.0) {
        Fit f;
        toolkit::GAUSSNEWTON(*ctx_, x0.size(), m, x0, typx, typf, p.fcn, p.jac, f.x, f.rc);
        return f;
    }
    Fit fit(const Problem& p, int m, const Vec& x0) { return fit(p, m, x0, Vec(x0.size(), 1.0)); }

    std::vector<std::string> protocol() {
        ctx_->units.close(15);
        return dir_.lines("Protocoll.txt");
    }
    std::string row(int r) const { return ctx_->console.line(kWin, r); }
    void expect_default_error_actions() const {
        const platform::LibErrors def;
        for (int s = 0; s < 6; ++s) {
            EXPECT_EQ(ctx_->lib.print[s], def.print[s]) << "severity " << s;
            EXPECT_EQ(ctx_->lib.stop[s], def.stop[s]) << "severity " << s;
        }
    }

    test_support::ScratchDir dir_{"gaussnewton"};
    std::unique_ptr<Context> ctx_;
    std::vector<std::string> outside_;
};

std::string pass_line(int k) { return " GN-Iteration No =" + platform::fmt::I(k, 6); }

Mat matrix(int m, int n, const std::function<double(int, int)>& f) {
    Mat a(m, n);
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j) a(i, j) = f(i, j);
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Fits

TEST_F(GaussNewton, LinearFitAgreesWithQrLeastSquares) {
    const Mat A = matrix(40, 3, [](int i, int j) { return std::pow(0.1 * i, j - 1); });
    Vec y(40);
    for (int i = 1; i <= 40; ++i) y(i) = 1.0 - 0.5 * (0.1 * i) + 0.2 * std::sin(3.0 * i);
    const Fit f = fit(linear(A, y), 40, vec({5.0, 5.0, 5.0}));
    EXPECT_EQ(f.rc, toolkit::GN_CONVERGED);
    const Vec ref = lapack_lstsq(A, y);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(f.x(j), ref(j), 1e-10) << j;
    expect_default_error_actions();
}

TEST_F(GaussNewton, ExponentialFitAgreesWithLogLinearSolution) {
    // Data on the curve: the log-linear regression of ln y on (1, t) is exact.
    const int m = 25;
    Vec t(m), y(m), lny(m);
    for (int i = 1; i <= m; ++i) {
        t(i) = 0.08 * i;
        y(i) = 2.5 * std::exp(-0.7 * t(i));
        lny(i) = std::log(y(i));
    }
    const Vec ab = lapack_lstsq(matrix(m, 2, [&](int i, int j) { return j == 1 ? 1.0 : t(i); }), lny);
    const Fit f = fit(exponential(t, y), m, vec({1.0, 0.0}));
    EXPECT_EQ(f.rc, toolkit::GN_CONVERGED);
    EXPECT_NEAR(f.x(1), std::exp(ab(1)), 1e-10);
    EXPECT_NEAR(f.x(2), ab(2), 1e-10);
}

// ---------------------------------------------------------------------------------------
// Result codes and X on return

TEST_F(GaussNewton, StatusZeroAfterOnePassTakesTheNewPoint) {
    // y = (1, 3) on one parameter: the least-squares value 2 in one full step from 0.
    const Mat A = matrix(2, 1, [](int, int) { return 1.0; });
    const Fit f = fit(linear(A, vec({1.0, 3.0})), 2, vec({0.0}));
    EXPECT_EQ(f.rc, toolkit::GN_CONVERGED);
    EXPECT_NEAR(f.x(1), 2.0, 1e-15);
    EXPECT_EQ(row(18), pass_line(1));
    // lambda 1, gradient 0 at the fit, relative change |2 - 0| / max(2, 1) = 1.
    EXPECT_EQ(row(19), " s=   1.0000000000  c1=  0.000000  c2= 1.0000000");
    EXPECT_EQ(row(20), "");
    EXPECT_TRUE(protocol().empty());
}

TEST_F(GaussNewton, NotPositiveDefiniteIsStatusOneWithoutPassLines) {
    // A zero column: J'J is singular from the first pass.
    const Mat A = matrix(5, 2, [](int i, int j) { return j == 1 ? double(i) : 0.0; });
    const Vec x0 = vec({0.3, -0.4});
    const Fit f = fit(linear(A, Vec(5, 1.0)), 5, x0);
    EXPECT_EQ(f.rc, toolkit::GN_NOT_PD);
    EXPECT_EQ(f.x, x0);
    EXPECT_EQ(row(18), "");
    EXPECT_EQ(row(19), "");
    EXPECT_TRUE(outside_.empty()) << "no library message while the actions are off";
    expect_default_error_actions();
}

TEST_F(GaussNewton, NotPositiveDefiniteInALaterPassKeepsTheCurrentPoint) {
    // The Jacobian loses its second column from its second evaluation on (at the first
    // pass's point), so the second pass finds J'J singular.
    int calls = 0;
    const Mat A = matrix(6, 2, [](int i, int j) { return j == 1 ? 1.0 : 0.1 * i; });
    Problem p = linear(A, vec({1, 2, 2, 3, 5, 4}), 2.0);  // half steps: pass 1 does not converge
    const JACFCN good = p.jac;
    p.jac = [&, good](int n, int m, const Vec& x, Mat& J) {
        good(n, m, x, J);
        if (++calls >= 2)
            for (int i = 1; i <= m; ++i) J(i, 2) = 0.0;
    };
    const Fit f = fit(p, 6, vec({0.0, 0.0}));
    EXPECT_EQ(f.rc, toolkit::GN_NOT_PD);
    EXPECT_EQ(row(18), pass_line(1)) << "the failing second pass writes nothing";
    // X is the first pass's point: half the least-squares solution from 0.
    const Vec ls = lapack_lstsq(A, vec({1, 2, 2, 3, 5, 4}));
    EXPECT_NEAR(f.x(1), 0.5 * ls(1), 1e-12);
    EXPECT_NEAR(f.x(2), 0.5 * ls(2), 1e-12);
}

TEST_F(GaussNewton, FailedLineSearchIsStatusTwoBeforeTheStepTest) {
    // A Jacobian of the wrong sign: the step goes uphill and no factor down to 1e-10 helps.
    // The rejected factor makes the relative change tiny too, yet status 2 comes first.
    Problem p;
    p.fcn = [](int, int, const Vec& x, Vec& r) { r(1) = x(1) - 1.0; };
    p.jac = [](int, int, const Vec&, Mat& J) { J(1, 1) = 1.0; };
    const Fit f = fit(p, 1, vec({2.0}));
    EXPECT_EQ(f.rc, toolkit::GN_MIN_STEP);
    EXPECT_NEAR(f.x(1), 2.0, 1e-15);
    EXPECT_EQ(row(18), pass_line(1));
    // factor below 1e-10, c1 = |g| max(|x|, 1) / max(f, 1) = 2 * 2 / 1, c2 below 1e-7.
    EXPECT_LE(std::stod(row(19).substr(3, 15)), 1e-10);
    EXPECT_EQ(row(19).substr(18), "  c1=  4.000000  c2= 0.0000000");
}

TEST_F(GaussNewton, TinyRelativeChangeIsStatusThreeAndKeepsThePreviousPoint) {
    // Typical magnitudes of 1e12 make every change relative to them tiny, while the
    // gradient test scales up with them.
    const int m = 12;
    Vec t(m), y(m);
    for (int i = 1; i <= m; ++i) {
        t(i) = 0.1 * i;
        y(i) = 3.0 * std::exp(0.4 * t(i)) + 0.05 * std::cos(2.0 * i);
    }
    const Vec x0 = vec({1.0, 0.0});
    const Fit f = fit(exponential(t, y), m, x0, Vec(2, 1e12));
    EXPECT_EQ(f.rc, toolkit::GN_NO_PROGRESS);
    EXPECT_EQ(f.x, x0);
    EXPECT_EQ(row(18), pass_line(1));
}

TEST_F(GaussNewton, FiveHundredPassesIsStatusFourAtThe500thPoint) {
    // A Jacobian 1000 times too large: each pass moves 1/1000 of the way to y = 1.
    const Mat A = matrix(1, 1, [](int, int) { return 1.0; });
    const Fit f = fit(linear(A, vec({1.0}), 1000.0), 1, vec({0.0}));
    EXPECT_EQ(f.rc, toolkit::GN_MAX_ITER);
    EXPECT_NEAR(f.x(1), 1.0 - std::pow(1.0 - 1e-3, 500), 1e-12);
    EXPECT_EQ(row(18), pass_line(500));
    // The gradient test of about 1200 does not fit F10.6.
    EXPECT_EQ(row(19).substr(0, 33), " s=   1.0000000000  c1=**********");
}

TEST_F(GaussNewton, RelativeChangeOfHundredOrMoreIsAsterisks) {
    const Mat A = matrix(1, 1, [](int, int) { return 1.0; });
    const Fit f = fit(linear(A, vec({0.0}), 1.0), 1, vec({1000.0}));
    EXPECT_EQ(f.rc, toolkit::GN_CONVERGED);
    EXPECT_EQ(f.x(1), 0.0);
    EXPECT_EQ(row(19), " s=   1.0000000000  c1=  0.000000  c2=**********");
}

TEST_F(GaussNewton, GradientTestWinsOverAFailedLineSearch) {
    // The wrong-sign Jacobian again, one nanometre from the minimum: the search fails, but
    // the gradient test at the new point passes, so the pass ends with status 0 there.
    Problem p;
    p.fcn = [](int, int, const Vec& x, Vec& r) { r(1) = x(1) - 1.0; };
    p.jac = [](int, int, const Vec&, Mat& J) { J(1, 1) = 1.0; };
    const Vec x0 = vec({1.0 + 1e-9});
    const Fit f = fit(p, 1, x0);
    EXPECT_EQ(f.rc, toolkit::GN_CONVERGED);
    // The factor shown is the rejected one, below 1e-10.
    EXPECT_LE(std::stod(row(19).substr(3, 15)), 1e-10);
    // The new point: x0 moved by a factor below 1e-10 of a step of 1e-9.
    EXPECT_NEAR(f.x(1), x0(1), 1e-18);
}

TEST_F(GaussNewton, NonFiniteMeanSquareIsNoConvergence) {
    // A residual that is not a number beyond x = 0.5: the full step lands there, the line
    // search takes it (a NaN merit counts as acceptable), and the gradient test would skip
    // the NaN gradient. Such a point must not count as a solution.
    Problem p;
    p.fcn = [](int, int m, const Vec& x, Vec& r) {
        for (int i = 1; i <= m; ++i) r(i) = x(1) > 0.5 ? kNaN : 1.0 - x(1);
    };
    p.jac = [](int, int m, const Vec&, Mat& J) {
        for (int i = 1; i <= m; ++i) J(i, 1) = 1.0;
    };
    const Fit f = fit(p, 3, vec({0.0}));
    EXPECT_EQ(f.rc, toolkit::GN_MIN_STEP);
    EXPECT_EQ(f.x(1), 0.0);
}

// ---------------------------------------------------------------------------------------
// Warning, error actions and message unit

TEST_F(GaussNewton, IllConditionedSystemWarnsAtRow20AndOnUnit15) {
    // Two orthogonal columns of scales 1 and 1e-9: J'J has condition 1e18 but factors.
    const int m = 8;
    const Mat A = matrix(m, 2, [](int i, int j) {
        const double v = (i % 2 == 0) ? 1.0 : -1.0;
        return j == 1 ? 1.0 : 1e-9 * v;
    });
    Vec y(m);
    for (int i = 1; i <= m; ++i) y(i) = 2.0 + 3e-9 * ((i % 2 == 0) ? 1.0 : -1.0);
    const Fit f = fit(linear(A, y), m, vec({0.0, 0.0}));
    EXPECT_EQ(f.rc, toolkit::GN_CONVERGED);
    EXPECT_NEAR(f.x(1), 2.0, 1e-12);
    EXPECT_NEAR(f.x(2), 3.0, 1e-6);
    EXPECT_EQ(row(20), " Warning: ill conditioned matrix");
    const auto lines = protocol();
    ASSERT_EQ(lines.size(), 1u) << "one pass, one warning";
    EXPECT_EQ(lines[0], "Warning: ill conditioned matrix");
    EXPECT_TRUE(outside_.empty());
}

TEST_F(GaussNewton, ErrorActionsOffDuringTheCallRestoredAfterAndMessagesToTheWindow) {
    ctx_->lib.print[4] = 0;  // whatever the caller had, the defaults come back
    ctx_->lib.stop[5] = 0;
    const Mat A = matrix(3, 1, [](int i, int) { return double(i); });
    Problem p = linear(A, vec({1.0, 2.0, 3.5}));
    const RESFCN inner = p.fcn;
    int seen = 0;
    p.fcn = [&, inner](int n, int m, const Vec& x, Vec& r) {
        for (int s = 1; s <= 5; ++s) {
            EXPECT_EQ(ctx_->lib.print[s], 0) << s;
            EXPECT_EQ(ctx_->lib.stop[s], 0) << s;
        }
        EXPECT_EQ(ctx_->lib.message_unit, kWin);
        ++seen;
        inner(n, m, x, r);
    };
    const Fit f = fit(p, 3, vec({0.0}));
    EXPECT_EQ(f.rc, toolkit::GN_CONVERGED);
    EXPECT_GT(seen, 0);
    expect_default_error_actions();
    EXPECT_EQ(ctx_->lib.message_unit, kWin) << "the message unit is not set back";
}

TEST_F(GaussNewton, ErrorActionsRestoredWhenTheResidualRoutineThrows) {
    Problem p = linear(matrix(2, 1, [](int, int) { return 1.0; }), vec({1.0, 2.0}));
    p.fcn = [](int, int, const Vec&, Vec&) { throw std::runtime_error("cannot evaluate"); };
    Vec x;
    int rc = -1;
    EXPECT_THROW(toolkit::GAUSSNEWTON(*ctx_, 1, 2, vec({0.0}), vec({1.0}), 1.0, p.fcn, p.jac, x, rc),
                 std::runtime_error);
    expect_default_error_actions();
}

TEST_F(GaussNewton, RejectsCountsAndVectorsThatDoNotFit) {
    const Problem p = linear(matrix(2, 1, [](int, int) { return 1.0; }), vec({1.0, 2.0}));
    Vec x;
    int rc = -1;
    EXPECT_THROW(toolkit::GAUSSNEWTON(*ctx_, 0, 2, Vec(), Vec(), 1.0, p.fcn, p.jac, x, rc),
                 std::invalid_argument);
    EXPECT_THROW(toolkit::GAUSSNEWTON(*ctx_, 2, 2, vec({1.0}), Vec(2, 1.0), 1.0, p.fcn, p.jac, x, rc),
                 std::invalid_argument);
    EXPECT_THROW(toolkit::GAUSSNEWTON(*ctx_, 1, 2, vec({1.0}), Vec(), 1.0, p.fcn, p.jac, x, rc),
                 std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// GNSTEP

namespace {

// One parameter from X = 0 along S = 1 with M = 1: the trial point is the factor itself
// and the mean square is the square of the residual, phi(t) = h(t) up to rounding.
struct Search {
    std::function<double(double)> h;
    std::vector<double> at = {};  // factors evaluated, in order
    double lambda = 0.0;
    int rc = -1;
    void run(double slope) {
        const RESFCN fcn = [this](int, int, const Vec& x, Vec& r) {
            at.push_back(x(1));
            r(1) = std::sqrt(h(x(1)));
        };
        toolkit::GNSTEP(1, 1, vec({0.0}), vec({1.0}), fcn, vec({slope}), vec({1.0}), lambda, rc);
    }
};

}  // namespace

TEST(GnStep, FullStepTakenWhenNotAboveTheSufficientDecrease) {
    struct Case {
        const char* name;
        std::function<double(double)> h;
        double slope;
    };
    const Case cases[] = {
        {"decrease", [](double t) { return (1.0 - t) * (1.0 - t); }, -2.0},
        {"equal to the bound (slope 0, flat)", [](double) { return 1.0; }, 0.0},
        {"not a number", [](double t) { return t > 0.5 ? kNaN : 1.0; }, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search s{c.h};
        s.run(c.slope);
        EXPECT_EQ(s.lambda, 1.0);
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.at, (std::vector<double>{0.0, 1.0}));
    }
}

TEST(GnStep, QuadraticModelOfAnExactQuadratic) {
    // phi = (1 - 3t)^2: phi0 = 1, slope -6, phi1 = 4; the model's minimiser 1/3 is exact.
    Search s{[](double t) { return (1.0 - 3.0 * t) * (1.0 - 3.0 * t); }};
    s.run(-6.0);
    EXPECT_EQ(s.rc, 0);
    EXPECT_DOUBLE_EQ(s.lambda, 1.0 / 3.0);
    EXPECT_EQ(s.at.size(), 3u);
}

TEST(GnStep, QuadraticFactorClampedToLoAndHi) {
    {
        // phi1 far above: the model's factor 1/60 is raised to 0.1 (single precision).
        Search s{[](double t) { return (1.0 - 30.0 * t) * (1.0 - 30.0 * t); }};
        s.run(-60.0);
        ASSERT_GE(s.at.size(), 3u);
        EXPECT_EQ(s.at[2], kLo);
    }
    {
        // phi1 just short of the sufficient decrease: the factor just above 0.5 is cut to 0.5.
        Search s{[](double t) { return t == 0.0 ? 1.0 : t == 1.0 ? 1.0 - 0.5e-4 : 0.25; }};
        s.run(-1.0);
        ASSERT_EQ(s.at.size(), 3u);
        EXPECT_EQ(s.at[2], 0.5);
        EXPECT_EQ(s.lambda, 0.5);
        EXPECT_EQ(s.rc, 0);
    }
}

TEST(GnStep, CubicModelOfAnExactCubic) {
    // phi = 1 - t + 1000 t^3: the quadratic factor is raised to 0.1, which fails; the cubic
    // through the exact values has its minimiser at 1/sqrt(3000).
    Search s{[](double t) { return 1.0 - t + 1000.0 * t * t * t; }};
    s.run(-1.0);
    EXPECT_EQ(s.rc, 0);
    EXPECT_NEAR(s.lambda, 1.0 / std::sqrt(3000.0), 1e-9);
    EXPECT_EQ(s.at.size(), 4u);
}

TEST(GnStep, CubicFactorsClampedToATenthAndAHalfOfThePrevious) {
    // phi = 1 - t + 1e6 t^3, minimiser 5.77e-4: from 0.1 the cubic factors are raised to a
    // tenth twice (0.01, 0.001), then cut to half (0.0005), where the decrease suffices.
    Search s{[](double t) { return 1.0 - t + 1e6 * t * t * t; }};
    s.run(-1.0);
    EXPECT_EQ(s.rc, 0);
    const double t1 = kLo, t2 = kLo * t1, t3 = kLo * t2, t4 = 0.5 * t3;
    EXPECT_EQ(s.at, (std::vector<double>{0.0, 1.0, t1, t2, t3, t4}));
    EXPECT_EQ(s.lambda, t4);
}

TEST(GnStep, NegativeDiscriminantGivesHalfTheFactor) {
    // Along an ascent direction (slope +1) with phi(1) = 35 and phi(0.1) = 1.06 the cubic
    // has no turning point (b^2 - 3 a slope < 0): the next factor is half of 0.1.
    Search s{[](double t) {
        if (t == 0.0) return 1.0;
        if (t > 0.75) return 35.0;
        if (t > 0.07) return 1.06;
        return 1.0;
    }};
    s.run(1.0);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.at, (std::vector<double>{0.0, 1.0, kLo, 0.5 * kLo}));
    EXPECT_EQ(s.lambda, 0.5 * kLo);
}

TEST(GnStep, CubicRootAlwaysInItsOneForm) {
    // phi(t) = 1 - t + 2e4 t^2 + t^3: the factors fall to a tenth from 0.1 to 1e-4, then the
    // cubic's minimiser is taken as (-b + sqrt(b^2 - 3 a slope)) / (3a), also here, where
    // b^2 = 4e8 against 3a = 3 leaves it about eight digits of 1 / (b + sqrt(b^2 + 3a)).
    const double B = 2e4, A = 1.0;
    const double exact = 1.0 / (B + std::sqrt(B * B + 3.0 * A));
    Search s{[&](double t) { return 1.0 - t + B * t * t + A * t * t * t; }};
    s.run(-1.0);
    EXPECT_EQ(s.rc, 0);
    ASSERT_EQ(s.at.size(), 7u);
    EXPECT_EQ(s.at[5], kLo * kLo * kLo * kLo);
    EXPECT_EQ(s.lambda, s.at[6]);
    EXPECT_NEAR(s.lambda, exact, 1e-6 * exact);
    EXPECT_GT(std::fabs(s.lambda - exact), 1e-10 * exact);
}

TEST(GnStep, FailureBelowMinimumFactorReturnsTheRejectedFactor) {
    // No decrease anywhere: the factors shrink until one falls below 1e-10.
    Search s{[](double t) { return t == 0.0 ? 1.0 : 2.0; }};
    s.run(-1.0);
    EXPECT_EQ(s.rc, 1);
    EXPECT_LT(s.lambda, 1e-10);
    EXPECT_GT(s.lambda, 0.0);
    ASSERT_FALSE(s.at.empty());
    EXPECT_GE(s.at.back(), 1e-10) << "the rejected factor is not evaluated";
    EXPECT_GE(s.lambda, kLo * s.at.back() * (1 - 1e-15));
    EXPECT_LE(s.lambda, 0.5 * s.at.back());
}
