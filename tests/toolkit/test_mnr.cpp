#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "support/scratch.hpp"
#include "toolkit/mnr.hpp"

using platform::Context;
using platform::Mat;
using platform::Vec;
using test_support::vec;
using toolkit::FError;
using toolkit::SYSFCN;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kWin = 10;

// Collects what would reach the user outside the windows: default output (library
// messages without a unit) and message boxes.
class CaptureBackend : public platform::Backend {
public:
    explicit CaptureBackend(std::vector<std::string>& out) : out_(out) {}
    void start(platform::Console&) override {}
    void write_default(platform::Console&, std::string_view r) override {
        out_.emplace_back(r);
    }
    void message_box(platform::Console&, std::string_view t, std::string_view c) override {
        out_.push_back(std::string(c) + ": " + std::string(t));
    }
    std::optional<std::string> read_line(platform::Console&, int) override {
        return std::nullopt;
    }
    bool exit_query(platform::Console&, std::string_view) override { return true; }
    void finish(platform::Console&, bool) override {}

private:
    std::vector<std::string>& out_;
};

struct Solve {
    Vec x;
    int ierr = -1;
    Vec crit;
};

// A context on a fresh folder with the progress log on unit 11 and the progress window
// on unit 10 as the active window, as the drivers set them up.
class Mnr : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = std::make_unique<Context>(dir_.path());
        ctx_->console.set_backend(std::make_unique<CaptureBackend>(outside_));
        ASSERT_TRUE(ctx_->units.open_text(11, "LogFile.txt", platform::Access::Replace));
        ctx_->units.open_window(kWin, "Program Progress");
        FError = 0;
    }
    void TearDown() override {
        ctx_.reset();
        FError = 0;
    }

    Solve solve(const Vec& x0, const SYSFCN& fcn,
                toolkit::MnrStyle style = toolkit::MnrStyle::E15_8) {
        Solve s;
        s.crit = Vec(4);
        toolkit::FIXVMN(*ctx_, x0.size(), x0, fcn, s.x, s.ierr, s.crit, style);
        return s;
    }
    // The progress log as written so far; closes unit 11.
    std::vector<std::string> log() {
        ctx_->units.close(11);
        return dir_.lines("LogFile.txt");
    }
    std::string row(int r) const { return ctx_->console.line(kWin, r); }
    void expect_default_error_actions() const {
        const platform::LibErrors def;
        for (int s = 0; s < 6; ++s) {
            EXPECT_EQ(ctx_->lib.print[s], def.print[s]) << "severity " << s;
            EXPECT_EQ(ctx_->lib.stop[s], def.stop[s]) << "severity " << s;
        }
    }

    test_support::ScratchDir dir_{"mnr"};
    std::unique_ptr<Context> ctx_;
    std::vector<std::string> outside_;
};

double max_abs(const Vec& f) {
    double m = std::fabs(f(1));
    for (int i = 2; i <= f.size(); ++i) m = std::fmax(m, std::fabs(f(i)));
    return m;
}

// ---------------------------------------------------------------------------------------
// Whole solves

void circle_exp(int, int, const Vec& x, Vec& f) {
    FError = 0;
    f(1) = x(1) * x(1) + x(2) * x(2) - 4.0;
    f(2) = std::exp(x(1)) + x(2) - 1.0;
}

void broyden7(int, int n, const Vec& x, Vec& f) {
    FError = 0;
    for (int i = 1; i <= n; ++i) {
        const double lo = i > 1 ? x(i - 1) : 0.0;
        const double hi = i < n ? x(i + 1) : 0.0;
        f(i) = (3.0 - 2.0 * x(i)) * x(i) - lo - 2.0 * hi + 1.0;
    }
}

TEST_F(Mnr, SolvesNonlinearSystemsToNormalTermination) {
    struct Case {
        const char* name;
        SYSFCN fcn;
        Vec x0;
    };
    const Case cases[] = {
        {"circle and exponential", circle_exp, vec({1.0, -1.7})},
        {"Broyden tridiagonal, 7", broyden7, Vec(7, -1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_->lib.print[4] = 0;  // whatever the caller had, the defaults come back
        const Solve s = solve(c.x0, c.fcn);
        EXPECT_EQ(s.ierr, toolkit::MNR_NORMAL);
        EXPECT_LE(s.crit(1), 1e-8);
        EXPECT_LE(s.crit(2), 1e-5);
        // crit(1) and crit(4) describe the returned X.
        Vec f(s.x.size());
        c.fcn(f.size(), f.size(), s.x, f);
        EXPECT_EQ(s.crit(1), max_abs(f));
        double ss = 0.0;
        for (int i = 1; i <= f.size(); ++i) ss += f(i) * f(i);
        EXPECT_EQ(s.crit(4), 0.5 * ss);
        EXPECT_LT(s.crit(3), 1.0);
        expect_default_error_actions();
    }
    EXPECT_TRUE(outside_.empty());
}

TEST_F(Mnr, StatusTextsAreFiftyCharacters) {
    const char* texts[] = {"Normal Termination",
                           "Not able to evaluate F",
                           "Not able to evaluate Jacobian",
                           "Not able to solve for dx",
                           "Minimal step size in line search",
                           "Convergence to minimum",
                           "Maximum number of iterations exceeded"};
    for (int i = 0; i < 7; ++i) {
        std::string expect = texts[i];
        expect.resize(50, ' ');
        EXPECT_EQ(toolkit::MNRMSG[i], expect);
    }
}

// ---------------------------------------------------------------------------------------
// A system that is linear, f = b + J (x - x0), at x0 and wherever only one coordinate
// differs from x0 (the Jacobian's points), and takes the value `far` everywhere else (the
// step halving's and the line search's points). Off the axes it fails instead when
// x(1) - x0(1) > fail_above.
struct AxisSystem {
    Vec x0, b;
    Mat J;
    Vec far;
    double fail_above = kInf;
    std::vector<Vec>* points = nullptr;  // every point evaluated, when set
    bool clears_flag = true;             // false: sets FError on failure, never clears it

    void operator()(int, int n, const Vec& x, Vec& f) const {
        if (clears_flag) FError = 0;
        if (points) points->push_back(x);
        int moved = 0;
        for (int i = 1; i <= n; ++i) moved += x(i) != x0(i);
        if (moved <= 1) {
            for (int i = 1; i <= n; ++i) {
                double s = b(i);
                for (int j = 1; j <= n; ++j) s += J(i, j) * (x(j) - x0(j));
                f(i) = s;
            }
        } else if (x(1) - x0(1) > fail_above) {
            FError = 1;
        } else {
            for (int i = 1; i <= n; ++i) f(i) = far(i);
        }
    }
};

Mat identity2() {
    Mat m(2, 2);
    m(1, 1) = m(2, 2) = 1.0;
    return m;
}

// b = (-0.5, -0.25), J = I at x0 = 0: d = (0.5, 0.25) exactly, g = b, crit(3) = 0.5,
// lambda_min = 1e-11 / 0.5. X + d fails, X + d/2 evaluates; the line search then finds
// only the far value (phi = 1 > 0.15625) and fails on the minimum step: status 4.
AxisSystem halving_system(double b1 = -0.5) {
    AxisSystem s{vec({0.0, 0.0}), vec({b1, -0.25}), identity2(), vec({1.0, 1.0})};
    s.fail_above = 0.6 * -b1;
    if (std::fabs(b1) > 1.0) s.far = vec({1e5, 1e5});
    return s;
}

TEST_F(Mnr, ProgressLinesInE15_8) {
    const Solve s = solve(vec({0.0, 0.0}), halving_system());
    EXPECT_EQ(s.ierr, toolkit::MNR_MIN_STEP);
    EXPECT_EQ(row(16), " MNR-Iteration #:    1 FError= 0");
    EXPECT_EQ(row(17), " c1=  0.50000000E+00, g(x)= 0.15625000E+00, c2= 0.10000000E+01");
    EXPECT_EQ(row(18), " step1=  0.50000000E+00 Step2= -0.10000000E+01");
    const std::vector<std::string> expect = {
        "MNR-Iteration #:    1 FError= 0",
        "c1=  0.50000000E+00, g(x)= 0.15625000E+00, c2= 0.10000000E+01",
        "Error Code from F after call to CDFJAC  0",
        "GradTest= 0.50000000E+00",
        "MinStep =     0.2000E-10",
        "step1=   0.500000000000000",
        "Step2= -0.10000000E+01",
    };
    EXPECT_EQ(log(), expect);
}

TEST_F(Mnr, ProgressLinesInF15_10) {
    const Solve s = solve(vec({0.0, 0.0}), halving_system(), toolkit::MnrStyle::F15_10);
    EXPECT_EQ(s.ierr, toolkit::MNR_MIN_STEP);
    EXPECT_EQ(row(16), " MNR-Iteration #:    1 FError= 0");
    EXPECT_EQ(row(17), " c1=    0.5000000000, g(x)=   0.1562500000, c2=   1.0000000000");
    EXPECT_EQ(row(18), " step1=    0.5000000000 Step2=   -1.0000000000");
    const std::vector<std::string> expect = {
        "MNR-Iteration #:    1 FError= 0",
        "c1=    0.5000000000, g(x)=   0.1562500000, c2=   1.0000000000",
        "Error Code from F after call to CDFJAC  0",
        "GradTest=   0.5000000000",
        "MinStep =     0.2000E-10",  // E15.4 and F20.15 in both styles
        "step1=   0.500000000000000",
        "Step2=   -1.0000000000",
    };
    EXPECT_EQ(log(), expect);
}

TEST_F(Mnr, F15_10FieldOfTenThousandOrMoreIsAsterisks) {
    // c1 = 20000, g(x) = 2e8 + 0.03125, c2 = 1.
    solve(vec({0.0, 0.0}), halving_system(-20000.0), toolkit::MnrStyle::F15_10);
    EXPECT_EQ(row(17), " c1= ***************, g(x)=***************, c2=   1.0000000000");
}

TEST_F(Mnr, StepHalvingThenLineSearchAlongHalfStep) {
    std::vector<Vec> pts;
    AxisSystem sys = halving_system();
    sys.points = &pts;
    solve(vec({0.0, 0.0}), sys);
    // start, 4 Jacobian points, X + d (fails), X + d/2, then the line search: X afresh,
    // X + 1 * (d/2), X + 0.1 * (d/2) (the quadratic factor raised to its floor).
    ASSERT_GE(pts.size(), 10u);
    EXPECT_EQ(pts[5], vec({0.5, 0.25}));
    EXPECT_EQ(pts[6], vec({0.25, 0.125}));
    EXPECT_EQ(pts[7], vec({0.0, 0.0}));
    EXPECT_EQ(pts[8], vec({0.25, 0.125}));
    EXPECT_EQ(pts[9], vec({double(0.1f) * 0.25, double(0.1f) * 0.125}));
    // The cubic factors stop at lambda_min = 2e-11: the last one evaluated is not below
    // it, and a tenth of it is, so the next one may fall under it.
    const double t_last = pts.back()(1) / 0.25;
    EXPECT_EQ(pts.back(), vec({t_last * 0.25, t_last * 0.125}));
    EXPECT_GE(t_last, 2e-11);
    EXPECT_LT(double(0.1f) * t_last, 2e-11);
}

TEST_F(Mnr, ClearsFlagAtEntryAndBeforeEachHalvingRetry) {
    // A residual routine that sets the flag on failure but never clears it, after an
    // earlier failure left it set: only the solver's own resets let the start vector and
    // X + d/2 count as evaluated.
    AxisSystem sys = halving_system();
    sys.clears_flag = false;
    FError = 1;
    const Solve s = solve(vec({0.0, 0.0}), sys);
    EXPECT_EQ(s.ierr, toolkit::MNR_MIN_STEP);
    EXPECT_EQ(FError, 0);
    EXPECT_EQ(row(16), " MNR-Iteration #:    1 FError= 0");
    EXPECT_EQ(row(18), " step1=  0.50000000E+00 Step2= -0.10000000E+01");
}

TEST_F(Mnr, AcceptedStepThenZeroResidual) {
    // f = x - 4 from 1: J = 1 exactly, d = 3, the full step lands on the root. The second
    // pass has d = 0 and so lambda_min = +inf: status 1, with crit(2) from the accepted
    // step, scaled by the new point (3 / 4), and the gradient test of that pass (0).
    const auto fcn = [](int, int, const Vec& x, Vec& f) {
        FError = 0;
        f(1) = x(1) - 4.0;
    };
    const Solve s = solve(vec({1.0}), fcn);
    EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_F);
    EXPECT_EQ(s.x, vec({4.0}));
    EXPECT_EQ(s.crit, vec({0.0, 0.75, 0.0, 0.0}));
    EXPECT_EQ(row(16), " MNR-Iteration #:    2 FError= 0");
    EXPECT_EQ(row(17), " c1=  0.00000000E+00, g(x)= 0.00000000E+00, c2= 0.75000000E+00");
    const std::vector<std::string> expect = {
        "MNR-Iteration #:    1 FError= 0",
        "c1=  0.30000000E+01, g(x)= 0.45000000E+01, c2= 0.10000000E+01",
        "Error Code from F after call to CDFJAC  0",
        "GradTest= 0.66666667E+00",  // |g| = 3 over max(1/2 f.f, 1) = 4.5
        "MinStep =     0.3333E-11",
        "step1=   1.000000000000000",
        "Step2=  0.10000000E+01",
        "MNR-Iteration #:    2 FError= 0",
        "c1=  0.00000000E+00, g(x)= 0.00000000E+00, c2= 0.75000000E+00",
        "Error Code from F after call to CDFJAC  0",
        "GradTest= 0.00000000E+00",
        "MinStep =       Infinity",
        "step1=   1.000000000000000",
    };
    EXPECT_EQ(log(), expect);
}

// ---------------------------------------------------------------------------------------
// Statuses

TEST_F(Mnr, FailureAtStartVectorIsStatus1WithStartValues) {
    const auto fcn = [](int, int, const Vec&, Vec& f) {
        FError = 0;
        f(1) = 3.0;
        f(2) = -4.0;
        FError = 1;
    };
    const Vec x0 = vec({1.5, -2.5});
    const Solve s = solve(x0, fcn);
    EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_F);
    EXPECT_EQ(s.x, x0);
    EXPECT_EQ(s.crit, vec({4.0, 1.0, 1.0, 12.5}));
    EXPECT_EQ(FError, 1);  // never cleared on return
    EXPECT_EQ(row(16), " MNR-Iteration #:    1 FError= 1");
    const std::vector<std::string> expect = {
        "MNR-Iteration #:    1 FError= 1",
        "c1=  0.40000000E+01, g(x)= 0.12500000E+02, c2= 0.10000000E+01",
    };
    EXPECT_EQ(log(), expect);
    expect_default_error_actions();
}

TEST_F(Mnr, ResidualNotANumberInTheMaximum) {
    // Failure at the start vector, so crit(1) and crit(4) are those of what F holds: a NaN
    // standing first is never replaced, a later one never replaces.
    struct Case {
        Vec f;
        double crit1;
    };
    const Case cases[] = {{vec({kNaN, 3.0}), kNaN}, {vec({3.0, kNaN}), 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crit1);
        const auto fcn = [&](int, int, const Vec&, Vec& f) {
            f = c.f;
            FError = 1;
        };
        const Solve s = solve(vec({0.0, 0.0}), fcn);
        EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_F);
        if (std::isnan(c.crit1)) {
            EXPECT_TRUE(std::isnan(s.crit(1)));
        } else {
            EXPECT_EQ(s.crit(1), c.crit1);
        }
        EXPECT_TRUE(std::isnan(s.crit(4)));
    }
}

TEST_F(Mnr, StepHalvingFailureIsStatus1) {
    // Every point off the axes fails: the halving runs below lambda_min with FError set.
    AxisSystem sys = halving_system();
    sys.fail_above = -kInf;
    Solve s = solve(vec({0.0, 0.0}), sys);
    EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_F);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(s.x, vec({0.0, 0.0}));
    EXPECT_EQ(s.crit(2), 1.0);

    // Success only once lambda * d is tiny: the last evaluation succeeded, but at a lambda
    // not above lambda_min (2e-11), so the pass still fails.
    struct Tiny {
        AxisSystem sys;
        void operator()(int m, int n, const Vec& x, Vec& f) const {
            sys(m, n, x, f);
            if (FError != 0 && std::fabs(x(1)) < 1e-11) {
                FError = 0;
                f(1) = f(2) = 1.0;
            }
        }
    };
    s = solve(vec({0.0, 0.0}), Tiny{sys});
    EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_F);
    EXPECT_EQ(FError, 0);
    const std::vector<std::string> lines = log();
    // The last line of the log: lambda = 2^-36 = 1.4551915228366852e-11.
    EXPECT_EQ(lines.back(), "step1=   0.000000000014552");
}

TEST_F(Mnr, StepHalvingFailsWhenLambdaEqualsMinimum) {
    // f = (-1e-11, 0) at x0 = 0 and f = x at the Jacobian's points: J = I exactly,
    // d = (1e-11, 0), lambda_min = 1e-11 / 1e-11 = 1. X + d evaluates, but lambda = 1 is
    // not above lambda_min.
    int calls = 0;
    const auto fcn = [&](int, int, const Vec& x, Vec& f) {
        FError = 0;
        ++calls;
        if (calls == 1) {
            f(1) = -1e-11;
            f(2) = 0.0;
        } else {
            f(1) = x(1);
            f(2) = x(2);
        }
    };
    const Solve s = solve(vec({0.0, 0.0}), fcn);
    EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_F);
    EXPECT_EQ(FError, 0);
    EXPECT_EQ(calls, 6);  // start, 4 Jacobian, X + d
    EXPECT_EQ(s.x, vec({0.0, 0.0}));
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "MinStep =     0.1000E+01");
    EXPECT_EQ(lines[5], "step1=   1.000000000000000");
}

TEST_F(Mnr, FailureAfterJacobianIsStatus2) {
    // The flag after CDJAC is the last of its 2N evaluations: a failure at the first one
    // goes unseen, a failure at the last one ends the call.
    struct Case {
        int fail_call;
        int status;
    };
    for (const Case c : {Case{2, toolkit::MNR_NORMAL}, Case{5, toolkit::MNR_FAIL_JACOBIAN}}) {
        SCOPED_TRACE(c.fail_call);
        int calls = 0;
        const auto fcn = [&](int m, int n, const Vec& x, Vec& f) {
            circle_exp(m, n, x, f);
            if (++calls == c.fail_call) FError = 1;
        };
        const Vec x0 = vec({1.0, -1.7});
        const Solve s = solve(x0, fcn);
        EXPECT_EQ(s.ierr, c.status);
        if (c.status == toolkit::MNR_FAIL_JACOBIAN) {
            EXPECT_EQ(FError, 1);
            EXPECT_EQ(s.x, x0);
            EXPECT_EQ(log().back(), "Error Code from F after call to CDFJAC  1");
            // After the Jacobian the window's text position is set to (3, 2), nothing
            // written there.
            int r = 0, col = 0;
            ctx_->console.get_text_position(r, col);
            EXPECT_EQ(r, 3);
            EXPECT_EQ(col, 2);
            EXPECT_EQ(row(3), "");
        }
    }
}

TEST_F(Mnr, SingularJacobianIsStatus3WithoutMessageOrStop) {
    // J = [1 1; 2 2], computed exactly by the central differences at x = 0.
    const auto fcn = [](int, int, const Vec& x, Vec& f) {
        FError = 0;
        f(1) = x(1) + x(2) - 1.0;
        f(2) = 2.0 * x(1) + 2.0 * x(2) - 2.0;
    };
    Solve s;
    ASSERT_NO_THROW(s = solve(vec({0.0, 0.0}), fcn));
    EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_SOLVE);
    EXPECT_EQ(s.crit(3), 1.0);  // no pass reached the gradient test
    EXPECT_EQ(s.x, vec({0.0, 0.0}));
    EXPECT_TRUE(outside_.empty());
    EXPECT_TRUE(ctx_->console.messages().empty());
    EXPECT_EQ(log().size(), 3u);  // header, c1 line, CDJAC line: nothing from the library
    expect_default_error_actions();
}

TEST_F(Mnr, FailedLineSearchStatusDependsOnResidual) {
    struct Case {
        const char* name;
        Vec b;
        Mat J;
        int status;
        double crit2;
    };
    Mat nearly_singular(2, 2);  // J'b = (0, 1e-12) with b = (1e-6, 1e-6)
    nearly_singular(1, 1) = nearly_singular(1, 2) = 1.0;
    nearly_singular(2, 1) = -1.0;
    nearly_singular(2, 2) = -1.0 + 1e-6;
    const Case cases[] = {
        {"away from a root", vec({-0.5, -0.25}), identity2(), toolkit::MNR_MIN_STEP, 1.0},
        {"below the tolerance", vec({-5e-9, 2e-9}), identity2(), toolkit::MNR_NORMAL, 0.0},
        {"at the tolerance", vec({-1e-8, 1e-8}), identity2(), toolkit::MNR_MIN_STEP, 1.0},
        {"stationary merit", vec({1e-6, 1e-6}), nearly_singular, toolkit::MNR_MINIMUM, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AxisSystem sys{vec({0.0, 0.0}), c.b, c.J, vec({1.0, 1.0})};
        const Solve s = solve(vec({0.0, 0.0}), sys);
        EXPECT_EQ(s.ierr, c.status);
        EXPECT_EQ(s.crit(2), c.crit2);
        EXPECT_EQ(s.crit(1), max_abs(c.b));
        EXPECT_EQ(s.x, vec({0.0, 0.0}));
        EXPECT_EQ(FError, 0);
        if (c.status == toolkit::MNR_MINIMUM) {
            EXPECT_LT(s.crit(3), toolkit::kMnrMinimumTol);
        } else {
            EXPECT_GT(s.crit(3), toolkit::kMnrMinimumTol);
        }
    }
}

TEST_F(Mnr, LineSearchEvaluationFailureIsStatus1) {
    // The line search's second evaluation, at X + d/2, fails.
    int calls = 0;
    const AxisSystem sys = halving_system();
    const auto fcn = [&](int m, int n, const Vec& x, Vec& f) {
        sys(m, n, x, f);
        if (++calls == 9) FError = 1;  // start, 4 Jacobian, 2 halving, X afresh, X + d/2
    };
    const Solve s = solve(vec({0.0, 0.0}), fcn);
    EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_F);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(calls, 9);
}

TEST_F(Mnr, ZeroResidualAtStartIsStatus1) {
    // d = 0, so lambda_min = +inf and lambda = 1 is not above it.
    const auto fcn = [](int, int, const Vec& x, Vec& f) {
        FError = 0;
        f(1) = x(1) - 2.0;
        f(2) = 3.0 * (x(2) + 1.0);
    };
    const Solve s = solve(vec({2.0, -1.0}), fcn);
    EXPECT_EQ(s.ierr, toolkit::MNR_FAIL_F);
    EXPECT_EQ(s.crit(1), 0.0);
    EXPECT_EQ(FError, 0);
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "MinStep =       Infinity");
    EXPECT_EQ(lines[5], "step1=   1.000000000000000");
}

TEST_F(Mnr, StatusSixAfter4999PassesEvenWhenTolerancesMet) {
    // f = x - r(phase): the root moves on by 2e-5 per pass, by 5e-6 in pass 4999 and not
    // after it, so pass 4999 meets both tolerances. A pass makes 6 evaluations (2
    // Jacobian, 1 halving, 2 line search, 1 at the new point); the evaluation at the new
    // point already belongs to the next phase.
    int calls = 0;
    const auto root = [](int p) {
        if (p <= 4998) return 1.0 + 2e-5 * (p - 1);
        return 1.0 + 2e-5 * 4997 + 5e-6;
    };
    const auto fcn = [&](int, int, const Vec& x, Vec& f) {
        FError = 0;
        ++calls;
        f(1) = x(1) - root((calls + 5) / 6);
    };
    const Solve s = solve(vec({0.0}), fcn);
    EXPECT_EQ(s.ierr, toolkit::MNR_MAX_ITER);
    EXPECT_EQ(calls, 1 + 6 * 4999);
    EXPECT_LE(s.crit(1), 1e-8);
    EXPECT_LE(s.crit(2), 1e-5);
    EXPECT_EQ(row(16), " MNR-Iteration #: 4999 FError= 0");
    expect_default_error_actions();
}

// ---------------------------------------------------------------------------------------
// MNRSTEP: a two-variable residual along D = (1, 0) from X = 0, so the trial point's
// first coordinate is the factor t itself; G = (slope, 0).
struct Script {
    std::function<std::pair<double, double>(double)> f;  // t -> (f1, f2)
    std::vector<double>* ts;
    void operator()(int, int, const Vec& x, Vec& r) const {
        FError = 0;
        ts->push_back(x(1));
        const auto [a, b] = f(x(1));
        r(1) = a;
        r(2) = b;
    }
};

struct Search {
    double lambda;
    std::vector<double> ts;
};

Search line_search(double slope, double minstp,
                   std::function<std::pair<double, double>(double)> f) {
    Search s;
    toolkit::MNRSTEP(2, vec({0.0, 0.0}), vec({1.0, 0.0}), vec({slope, 0.0}), minstp,
                     Script{std::move(f), &s.ts}, s.lambda);
    return s;
}

const double kAlpha = double(1e-4f);
const double kLo = double(0.1f);

TEST(MnrStep, FullStepAtEqualityAndNotAbove) {
    // phi0 = 0.5, phi1 = 0.125: find a slope with 0.5 + alpha * slope == 0.125 exactly.
    double slope = -0.375 / kAlpha;
    for (int i = 0; i < 64 && 0.5 + kAlpha * slope != 0.125; ++i)
        slope = std::nextafter(slope, 0.5 + kAlpha * slope > 0.125 ? -kInf : kInf);
    ASSERT_EQ(0.5 + kAlpha * slope, 0.125);
    const auto f = [](double t) {
        return t == 0.0 ? std::pair{1.0, 0.0} : t == 1.0 ? std::pair{0.5, 0.0} : std::pair{0.0, 0.0};
    };
    Search s = line_search(slope, 1e-10, f);
    EXPECT_EQ(s.lambda, 1.0);
    EXPECT_EQ(s.ts, (std::vector<double>{0.0, 1.0}));

    // A slope one step steeper asks for more decrease than phi1 gives.
    double steeper = slope;
    while (!(0.5 + kAlpha * steeper < 0.125)) steeper = std::nextafter(steeper, -kInf);
    s = line_search(steeper, 1e-10, f);
    EXPECT_LT(s.lambda, 1.0);
    EXPECT_EQ(s.ts.size(), 3u);
}

TEST(MnrStep, AcceptedFactorsAndEvaluationCounts) {
    using P = std::pair<double, double>;
    struct Case {
        const char* name;
        double slope, minstp;
        std::function<P(double)> f;
        double lambda;
        std::vector<double> ts;  // factors evaluated, in order
    };
    // phi(0) = 0.5 in every case; 0 at the factor that should be accepted.
    const auto at = [](double t0, P p1, double accept) {
        return [=](double t) {
            if (t == 0.0) return P{1.0, 0.0};
            if (t == 1.0) return p1;
            if (t == accept) return P{0.0, 0.0};
            return t == t0 ? P{1.0, 1.0} : P{3.0, 3.0};
        };
    };
    const double hi_q = 0.5;                            // quadratic above 0.5, cut
    const double t02 = 1.0 / (2.0 * (2.0 - 0.5 + 1.0));  // quadratic 0.2, inside
    // phi1 = 1, phi(0.1) = 0.5 along a shallow slope: the cubic's minimiser lies near
    // 0.064, above half of 0.1, and is cut to 0.05
    const auto cut_half = [](double t) {
        if (t == 0.0 || t == kLo) return P{1.0, 0.0};
        if (t == 1.0) return P{1.0, 1.0};
        return t == 0.5 * kLo ? P{0.0, 0.0} : P{3.0, 3.0};
    };
    // phi1 = 2, phi(0.2) = 2.5: the cubic's minimiser near 0.005 is raised to 0.02
    const auto raise_tenth = [=](double t) {
        if (t == 0.0) return P{1.0, 0.0};
        if (t == 1.0) return P{2.0, 0.0};
        if (t == t02) return P{2.0, 1.0};
        return t == kLo * t02 ? P{0.0, 0.0} : P{3.0, 3.0};
    };
    const Case cases[] = {
        // phi1 = 0.4999500..., just short of enough decrease: quadratic 0.500025 -> 0.5
        {"quadratic cut to 0.5", -1.0, 1e-10, at(-1, P{0.99995, 0.0}, hi_q), 0.5, {0, 1, 0.5}},
        // phi1 = 50: quadratic 0.0099 -> single precision 0.1
        {"quadratic raised to 0.1", -1.0, 1e-10, at(-1, P{10.0, 0.0}, kLo), kLo, {0, 1, kLo}},
        // the minimum step does not apply to the quadratic factor
        {"quadratic above the minimum step", -1.0, 0.8, at(-1, P{0.99995, 0.0}, hi_q), 0.5,
         {0, 1, 0.5}},
        {"first cubic below the minimum step", -1.0, 0.8, at(-1, P{0.99995, 0.0}, -1), -1.0,
         {0, 1, 0.5}},
        {"cubic cut to half", -1e-3, 1e-10, cut_half, 0.5 * kLo, {0, 1, kLo, 0.5 * kLo}},
        {"cubic raised to a tenth", -1.0, 1e-10, raise_tenth, kLo * t02, {0, 1, t02, kLo * t02}},
        // the cut or raised factor is compared with the minimum step: equal passes
        {"cut factor equal to the minimum step", -1e-3, 0.5 * kLo, cut_half, 0.5 * kLo,
         {0, 1, kLo, 0.5 * kLo}},
        {"raised factor equal to the minimum step", -1.0, kLo * t02, raise_tenth, kLo * t02,
         {0, 1, t02, kLo * t02}},
        {"raised factor below the minimum step", -1.0, std::nextafter(kLo * t02, 1.0),
         raise_tenth, -1.0, {0, 1, t02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FError = 0;
        const Search s = line_search(c.slope, c.minstp, c.f);
        EXPECT_EQ(s.lambda, c.lambda);
        EXPECT_EQ(s.ts, c.ts);
        EXPECT_EQ(FError, 0);
    }
}

TEST(MnrStep, CubicFactorIsTheMinimiserOfAnExactCubic) {
    // phi(t) = 1/2 - t + B t^2 + A t^3 (slope -1) with phi'(u) = 0: the cubic model through
    // any two of its points is phi itself, so a cubic factor inside its bounds is u.
    // Both cases: quadratic 0.500025 cut to 0.5, first cubic factor raised to 0.05, the
    // second (model through 0.05 and 0.5, not through 1) accepted at u.
    struct Case {
        const char* name;
        double A, B, phi1, u;
    };
    const double c = 0.99995;  // B + A: phi(1) = 0.49995, just short of enough decrease
    const double u1 = 0.01, b1 = (1.0 - 3.0 * c * u1 * u1) / (2.0 * u1 - 3.0 * u1 * u1);
    const double u2 = 0.02, b2 = -10.0, a2 = (1.0 - 2.0 * b2 * u2) / (3.0 * u2 * u2);
    const Case cases[] = {
        {"b > 0, phi(1) on the cubic", c - b1, b1, c - 0.5, u1},
        // b <= 0: (-b + sqrt(b^2 + 3a)) / (3a) = (10 + 60) / 3500
        {"b <= 0, phi(1) off the cubic", a2, b2, c - 0.5, u2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FError = 0;
        const Search s = line_search(-1.0, 1e-10, [k](double t) {
            const double phi = t == 1.0 ? k.phi1 : 0.5 - t + k.B * t * t + k.A * t * t * t;
            return std::pair{std::sqrt(2.0 * phi), 0.0};
        });
        ASSERT_EQ(s.ts.size(), 5u);
        EXPECT_EQ(std::vector<double>(s.ts.begin(), s.ts.begin() + 4),
                  (std::vector<double>{0.0, 1.0, 0.5, 0.5 * kLo}));
        EXPECT_NEAR(s.ts[4], k.u, 1e-12);
        EXPECT_EQ(s.lambda, s.ts[4]);
    }
}

TEST(MnrStep, MinimumStepFailureAfterCubicSteps) {
    // No decrease anywhere but at 0: every cubic factor lies within [0.1, 0.5] of the one
    // before, and the search stops at the first one below the minimum step.
    FError = 0;
    const double minstp = 1e-3;
    const Search s = line_search(-1.0, minstp, [](double t) {
        return t == 0.0 ? std::pair{1.0, 0.0} : std::pair{1.0, 1.0};
    });
    EXPECT_EQ(s.lambda, -1.0);
    EXPECT_EQ(FError, 0);
    ASSERT_GE(s.ts.size(), 5u);  // 0, 1, the quadratic factor and at least two cubic ones
    for (std::size_t i = 3; i < s.ts.size(); ++i) {
        EXPECT_GE(s.ts[i], kLo * s.ts[i - 1]);
        EXPECT_LE(s.ts[i], 0.5 * s.ts[i - 1]);
    }
    EXPECT_GE(s.ts.back(), minstp);
    EXPECT_LT(kLo * s.ts.back(), minstp);
}

TEST(MnrStep, EvaluationFailureLeavesFlagSet) {
    for (std::size_t fail_at : {0u, 1u, 2u}) {
        SCOPED_TRACE(fail_at);
        std::vector<double> ts;
        double lambda = 0.0;
        const auto fcn = [&](int, int, const Vec& x, Vec& r) {
            FError = 0;
            ts.push_back(x(1));
            r(1) = x(1) == 0.0 ? 1.0 : 2.0;
            r(2) = 0.0;
            if (ts.size() == fail_at + 1) FError = 1;
        };
        toolkit::MNRSTEP(2, vec({0.0, 0.0}), vec({1.0, 0.0}), vec({-1.0, 0.0}), 1e-10, fcn,
                         lambda);
        EXPECT_EQ(lambda, -1.0);
        EXPECT_EQ(ts.size(), fail_at + 1);
        EXPECT_EQ(FError, 1);
    }
    FError = 0;
}

TEST(MnrStep, CubicFactorKeepsItsDigitsWhereTheRootCancels) {
    // phi(t) = 1 - t + 2e4 t^2 + t^3: the factors fall to a tenth from 0.1 to 1e-4, then the
    // cubic's minimiser 1 / (b + sqrt(b^2 + 3a)) is taken. With b^2 = 4e8 against 3a = 3 the
    // other form, (sqrt(b^2 + 3a) - b) / (3a), keeps only about eight digits.
    const double B = 2e4, A = 1.0;
    const double exact = 1.0 / (B + std::sqrt(B * B + 3.0 * A));
    FError = 0;
    const Search s = line_search(-1.0, 1e-10, [&](double t) {
        return std::pair{std::sqrt(2.0 * (1.0 - t + B * t * t + A * t * t * t)), 0.0};
    });
    ASSERT_EQ(s.ts.size(), 7u);
    EXPECT_EQ(s.ts[5], kLo * kLo * kLo * kLo);
    EXPECT_EQ(s.lambda, s.ts[6]);
    EXPECT_NEAR(s.lambda, exact, 1e-11 * exact);
}

TEST(MnrStep, FactorWithoutANumberHalves) {
    // phi1 not a number: the quadratic model is void and the factor is halved to 0.5.
    Search s = line_search(-1.0, 1e-10, [](double t) {
        if (t == 0.0) return std::pair{1.0, 0.0};
        if (t == 1.0) return std::pair{kNaN, 0.0};
        return t == 0.5 ? std::pair{0.0, 0.0} : std::pair{3.0, 3.0};
    });
    EXPECT_EQ(s.lambda, 0.5);
    // Overflowing merit values at 1 and at 0.1 leave the cubic without a number: halve.
    s = line_search(-1.0, 1e-10, [](double t) {
        if (t == 0.0) return std::pair{1.0, 0.0};
        return t == 0.5 * kLo ? std::pair{0.0, 0.0} : std::pair{1e200, 0.0};
    });
    EXPECT_EQ(s.lambda, 0.5 * kLo);
    EXPECT_EQ(s.ts, (std::vector<double>{0.0, 1.0, kLo, 0.5 * kLo}));
}

// ---------------------------------------------------------------------------------------
// Scale-free tests

TEST(MnrTests, GradTest) {
    const Vec one = vec({1.0});
    EXPECT_EQ(toolkit::GRADTEST(1, vec({2.0}), vec({0.5}), 0.5, one, 1.0), 2.0);
    EXPECT_EQ(toolkit::GRADTEST(1, vec({2.0}), vec({0.5}), 3.0, one, 1.0), 2.0 / 3.0);
    EXPECT_EQ(toolkit::GRADTEST(1, vec({2.0}), vec({-4.0}), -3.0, one, 1.0), 8.0 / 3.0);
    // largest term; a NaN term never counts
    EXPECT_EQ(toolkit::GRADTEST(3, vec({kNaN, -1.0, 0.5}), vec({0.0, 0.0, 0.0}), 0.0,
                                vec({1.0, 1.0, 1.0}), 1.0),
              1.0);
    EXPECT_EQ(toolkit::GRADTEST(1, vec({kNaN}), vec({1.0}), 1.0, one, 1.0), 0.0);
    // zero denominators: 0/0 skipped, x/0 infinite
    EXPECT_EQ(toolkit::GRADTEST(1, vec({0.0}), vec({1.0}), 0.0, one, 0.0), 0.0);
    EXPECT_EQ(toolkit::GRADTEST(1, vec({1.0}), vec({1.0}), 0.0, one, 0.0), kInf);
}

TEST(MnrTests, MinStep) {
    EXPECT_DOUBLE_EQ(toolkit::MINSTEP(2, vec({10.0, 0.0}), vec({1e-3, 0.0}), vec({1.0, 1.0})),
                     1e-7);
    EXPECT_EQ(toolkit::MINSTEP(2, vec({10.0, 0.0}), vec({1e-3, 0.0}), vec({1.0, 1.0})),
              1e-11 / (1e-3 / 10.0));
    EXPECT_EQ(toolkit::MINSTEP(2, vec({0.0, 0.0}), vec({0.0, -0.0}), vec({1.0, 1.0})), kInf);
    EXPECT_EQ(toolkit::MINSTEP(2, vec({0.0, 0.0}), vec({kNaN, 0.5}), vec({1.0, 1.0})),
              1e-11 / 0.5);
    EXPECT_EQ(toolkit::MINSTEP(1, vec({0.0}), vec({0.0}), vec({0.0})), kInf);  // 0/0 skipped
    EXPECT_EQ(toolkit::MINSTEP(1, vec({0.0}), vec({1.0}), vec({0.0})), 0.0);   // 1/0
}

TEST(MnrTests, Contest1) {
    const Vec one = vec({1.0});
    EXPECT_EQ(toolkit::CONTEST1(2, vec({3.0, -1.0}), vec({3.0, -1.0}), vec({1.0, 1.0})), 0.0);
    EXPECT_EQ(toolkit::CONTEST1(1, vec({0.0}), vec({2.0}), one), 1.0);
    EXPECT_EQ(toolkit::CONTEST1(1, vec({2.0}), vec({0.0}), one), 2.0);
    EXPECT_EQ(toolkit::CONTEST1(2, vec({kNaN, 1.0}), vec({1.0, 1.5}), vec({1.0, 1.0})),
              0.5 / 1.5);
    EXPECT_EQ(toolkit::CONTEST1(1, vec({0.0}), vec({0.0}), vec({0.0})), 0.0);  // 0/0
    EXPECT_EQ(toolkit::CONTEST1(1, vec({1.0}), vec({0.0}), vec({0.0})), kInf);  // 1/0
}

// ---------------------------------------------------------------------------------------
// CDJAC

TEST(MnrCdjac, StepRuleAndEvaluationOrder) {
    // 0 and a small coordinate take 2^-26; coordinates of magnitude 1 or more a relative step.
    const Vec x = vec({0.0, 3.0, 10.0 / 3.0, 1e-6, -0.5});
    const int n = 5;
    std::vector<Vec> pts;
    const auto fcn = [&](int, int, const Vec& p, Vec& f) {
        FError = 0;
        pts.push_back(p);
        for (int i = 1; i <= n; ++i) f(i) = p(i);
    };
    Mat jac(n, n);
    toolkit::CDJAC(n, n, x, fcn, jac);
    ASSERT_EQ(pts.size(), 2u * n);
    const double r = 1.4901161193847656e-08;
    const double nominal[] = {r, 3.0 * r, (10.0 / 3.0) * r, r, r};
    for (int j = 1; j <= n; ++j) {
        const double h = nominal[j - 1];
        Vec up = x, down = x;
        up(j) = x(j) + h;
        down(j) = x(j) - h;
        EXPECT_EQ(pts[2 * (j - 1)], up) << "upper point of " << j;
        EXPECT_EQ(pts[2 * (j - 1) + 1], down) << "lower point of " << j;
        // divided by twice the step the upper point actually took
        EXPECT_EQ(jac(j, j), (up(j) - down(j)) / (2.0 * (up(j) - x(j))));
        for (int i = 1; i <= n; ++i) {
            if (i != j) {
                EXPECT_EQ(jac(i, j), 0.0);
            }
        }
    }
    EXPECT_EQ(pts[0](1), r);  // 2^-26 at a zero coordinate
    EXPECT_EQ(pts[6](4), 1e-6 + r);
    // At 10/3 the rounded step differs from the nominal one, and so does the quotient.
    const double h3 = nominal[2];
    EXPECT_NE(jac(3, 3), ((x(3) + h3) - (x(3) - h3)) / (2.0 * h3));
}

TEST(MnrCdjac, ApproximatesDerivativesOfNonSquareSystem) {
    const auto fcn = [](int, int, const Vec& p, Vec& f) {
        FError = 0;
        f(1) = p(1) * p(1) + std::sin(p(2));
        f(2) = std::exp(p(1)) * p(2);
        f(3) = p(1) - 4.0 * p(2);
    };
    const Vec x = vec({0.7, -1.3});
    const Vec keep = x;
    Mat jac;
    toolkit::CDJAC(2, 3, x, fcn, jac);
    ASSERT_EQ(jac.rows(), 3);
    ASSERT_EQ(jac.cols(), 2);
    EXPECT_NEAR(jac(1, 1), 1.4, 1e-7);
    EXPECT_NEAR(jac(1, 2), std::cos(-1.3), 1e-7);
    EXPECT_NEAR(jac(2, 1), std::exp(0.7) * -1.3, 1e-7);
    EXPECT_NEAR(jac(2, 2), std::exp(0.7), 1e-7);
    EXPECT_NEAR(jac(3, 1), 1.0, 1e-7);
    EXPECT_NEAR(jac(3, 2), -4.0, 1e-7);
    EXPECT_EQ(x, keep);
}

TEST(MnrCdjac, FlagAfterwardsIsTheLastEvaluations) {
    for (int fail_call : {1, 3, 4}) {
        SCOPED_TRACE(fail_call);
        int calls = 0;
        const auto fcn = [&](int, int, const Vec& p, Vec& f) {
            FError = 0;
            f(1) = p(1);
            f(2) = p(2);
            if (++calls == fail_call) FError = 1;
        };
        Mat jac(2, 2);
        toolkit::CDJAC(2, 2, vec({1.0, 2.0}), fcn, jac);
        EXPECT_EQ(calls, 4);  // the flag does not stop the differences
        EXPECT_EQ(FError, fail_call == 4 ? 1 : 0);
    }
    FError = 0;
}

}  // namespace
