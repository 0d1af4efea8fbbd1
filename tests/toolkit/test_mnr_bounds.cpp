// Boundaries of the solver's stopping tests and the line search's cubic without a real
// minimiser, pinned exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "support/scratch.hpp"
#include "toolkit/mnr.hpp"

using platform::Vec;
using test_support::vec;
using toolkit::FError;

namespace {

const double kLo = double(0.1f);
const double kStepTol = double(1e-5f);

// The line search along (1, 0) from 0 with gradient (slope, 0); phi(t) = 1/2 (r1^2 + r2^2).
struct Trace {
    double lambda = 0.0;
    std::vector<double> ts;
};
Trace line_search(double slope, double minstp, const std::function<std::pair<double, double>(double)>& f) {
    Trace tr;
    const auto fcn = [&](int, int, const Vec& x, Vec& r) {
        FError = 0;
        tr.ts.push_back(x(1));
        const auto [a, b] = f(x(1));
        r(1) = a;
        r(2) = b;
    };
    toolkit::MNRSTEP(2, vec({0.0, 0.0}), vec({1.0, 0.0}), vec({slope, 0.0}), minstp, fcn, tr.lambda);
    return tr;
}

TEST(MnrStepCubic, NegativeDiscriminantHalvesTheFactor) {
    // An ascent direction (slope +1): phi0 = 0.5, phi(1) = 4 gives the quadratic factor
    // -1 / (2 (4 - 0.5 - 1)) < 0, raised to 0.1; phi(0.1) = 0.605 still fails. The cubic
    // through these points has a > 0 and b^2 - 3 a slope < 0: no real minimiser, and
    // the next factor is half of 0.1.
    const double slope = 1.0;
    const double phi1 = 4.0;
    const double r = 1.1;  // phi(0.1) = 0.605
    const double phi = 0.5 * r * r;
    const double t = kLo, t2 = 1.0;
    const double r1 = phi - t * slope - 0.5, r2 = phi1 - t2 * slope - 0.5;
    const double a = (r1 / (t * t) - r2 / (t2 * t2)) / (t - t2);
    const double b = (-t2 * r1 / (t * t) + t * r2 / (t2 * t2)) / (t - t2);
    ASSERT_NE(a, 0.0);
    ASSERT_LT(b * b - 3.0 * a * slope, 0.0);

    struct Case {
        const char* name;
        double minstp;
        double lambda;
        std::vector<double> ts;
    };
    const Case cases[] = {
        {"accepted at half", 1e-10, 0.5 * kLo, {0.0, 1.0, kLo, 0.5 * kLo}},
        {"half equal to the minimum step", 0.5 * kLo, 0.5 * kLo, {0.0, 1.0, kLo, 0.5 * kLo}},
        {"half below the minimum step", std::nextafter(0.5 * kLo, 1.0), -1.0, {0.0, 1.0, kLo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Trace tr = line_search(slope, c.minstp, [&](double x) {
            if (x == 0.0) return std::pair{1.0, 0.0};
            if (x == 1.0) return std::pair{2.0, 2.0};  // phi = 4
            if (x == kLo) return std::pair{r, 0.0};
            return x == 0.5 * kLo ? std::pair{0.0, 0.0} : std::pair{3.0, 3.0};
        });
        EXPECT_EQ(tr.lambda, c.lambda);
        EXPECT_EQ(tr.ts, c.ts);
    }
    FError = 0;
}

// The loop head: a pass runs while crit(1) > 1e-8 or crit(2) > 1e-5 held in single
// precision. f(x) = x - 1 is linear, so one Newton pass from 1 - delta lands exactly on 1
// with relative step delta; f(1) is scripted to the residual of the case, and the point a
// second pass reaches from 1 is scripted to a root.
TEST(MnrLoopHead, StopsAtTheToleranceValuesThemselves) {
    struct Case {
        const char* name;
        double f1;     // residual at 1 after the first pass
        double delta;  // relative step of the first pass
        int passes;
    };
    const double above_step = kStepTol + std::ldexp(1.0, -50);
    ASSERT_LT(above_step, 1e-5);  // between the single and the double precision value
    const Case cases[] = {
        {"both exactly at their tolerance", 1e-8, kStepTol, 1},
        {"residual one ulp above", std::nextafter(1e-8, 1.0), kStepTol, 2},
        {"step above the single-precision tolerance", 1e-8, above_step, 2},
        {"both below", 0.5e-8, 0.5 * kStepTol, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScratchDir dir("mnrhead");
        platform::Context ctx(dir.path());
        ASSERT_TRUE(ctx.units.open_text(11, "LogFile.txt", platform::Access::Replace));
        ctx.units.open_window(10, "Program Progress");
        const double x0 = 1.0 - c.delta;
        ASSERT_EQ(1.0 - x0, c.delta);  // exactly representable start
        const double x2 = 1.0 + (-c.f1);
        const toolkit::SYSFCN fcn = [&](int, int, const Vec& x, Vec& f) {
            FError = 0;
            f(1) = x(1) == 1.0 ? c.f1 : x(1) == x2 ? 0.0 : x(1) - 1.0;
        };
        Vec x, crit(4);
        int ierr = -1;
        toolkit::FIXVMN(ctx, 1, vec({x0}), fcn, x, ierr, crit);
        EXPECT_EQ(ierr, toolkit::MNR_NORMAL);
        ctx.units.close(11);
        int heads = 0;
        for (const std::string& line : dir.lines("LogFile.txt"))
            if (line.rfind("MNR-Iteration #:", 0) == 0) ++heads;
        EXPECT_EQ(heads, c.passes);
        if (c.passes == 1) {
            EXPECT_EQ(x(1), 1.0);
            EXPECT_EQ(crit(1), c.f1);
            EXPECT_EQ(crit(2), c.delta);
        } else {
            EXPECT_EQ(x(1), x2);
            EXPECT_EQ(crit(1), 0.0);
        }
    }
    FError = 0;
}

}  // namespace
