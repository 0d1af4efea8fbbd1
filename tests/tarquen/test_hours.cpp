// Tarquen's hours solver GETN with FOCN and DFOCN: its edge cases, the step rules
// against a literal transcription of the iteration, and the hours against an independent
// bisection root.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tarquen/hours.hpp"
#include "tarquen/model.hpp"
#include "tarquen/model_fixture.hpp"

using platform::Vec;
using namespace tarquen;
using namespace tarquen_fixture;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTolF = double(1e-8f);

// A model with only the members FOCN and DFOCN read.
Model hours_model(double eta, double theta, double alpha = 0.64) {
    Model m;
    m.p.eta = eta;
    m.p.theta = theta;
    m.p.alpha = alpha;
    return m;
}

// eta = 0.5 and theta = 1 make the leisure exponent of FOCN exactly 0: FOCN(N) =
// lam^-2 - alpha z N^(alpha - 1) k^(1 - alpha), increasing and concave, with DFOCN(N) =
// (1 - alpha) alpha z N^(alpha - 2) k^(1 - alpha). With k = z = 1 its root is
// r = (lam^-2 / alpha)^(1 / (alpha - 1)); lam^-2 < alpha puts the root above 1.
Model flat_leisure() { return hours_model(0.5, 1.0); }

struct Call {
    double n;
    std::int32_t code;
    std::int64_t steps;
};

Call getn(Model& m, double nguess, double lam, double k, double z) {
    const std::int64_t before = m.w.count.steps;
    m.p.FErrorType = 3;  // GETN sets it at entry
    const double n = GETN(m, nguess, lam, k, z);
    return {n, m.p.FErrorType, m.w.count.steps - before};
}

// The documented Newton step at x for the period (lam, k, z).
double newton_dx(Model& m, double x, double lam, double k, double z) {
    m.w.focn = FOCNARGS{lam, k, z};
    return -FOCN(m, x) / DFOCN(m, x);
}

// A start x in (lo, hi) whose Newton step lands exactly on `target` (x + dx == target):
// bisection on x + dx - target, then a walk over neighbouring doubles.
double start_landing_on(Model& m, double target, double lo, double hi, double lam) {
    auto g = [&](double x) { return x + newton_dx(m, x, lam, 1.0, 1.0) - target; };
    const bool rising = g(hi) > g(lo);
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        if ((g(mid) < 0.0) == rising)
            lo = mid;
        else
            hi = mid;
    }
    double up = lo, down = lo;
    for (int i = 0; i < 64; ++i) {
        if (g(up) == 0.0) return up;
        if (g(down) == 0.0) return down;
        up = std::nextafter(up, 2.0);
        down = std::nextafter(down, -1.0);
    }
    return kNaN;
}

}  // namespace

TEST(TarquenHours, FocnAndDfocnReadTheHandOverArea) {
    Model m = make_params(kQuarterly, 10, 2);
    const double n = GETN(m, m.p.nstar, 3.1, 9.0, 1.02);
    EXPECT_EQ(m.w.focn.lam, 3.1);
    EXPECT_EQ(m.w.focn.k, 9.0);
    EXPECT_EQ(m.w.focn.z, 1.02);
    const MODELPARS& p = m.p;
    const double x = 0.4;
    EXPECT_EQ(FOCN(m, x), p.theta * std::pow(3.1, -1 / p.eta) * std::pow(1 - x, ((1 - p.eta) / p.eta) * p.theta - 1) -
                              p.alpha * 1.02 * std::pow(x, p.alpha - 1) * std::pow(9.0, 1 - p.alpha));
    EXPECT_EQ(DFOCN(m, x), -p.theta * (((1 - p.eta) * p.theta) / p.eta - 1) * std::pow(3.1, -1 / p.eta) *
                                   std::pow(1 - x, ((1 - p.eta) * p.theta) / p.eta - 2) +
                               (1 - p.alpha) * p.alpha * 1.02 * std::pow(x, p.alpha - 2) * std::pow(9.0, 1 - p.alpha));
    EXPECT_LE(std::fabs(FOCN(m, n)), kTolF);
    // DFOCN is the derivative of FOCN.
    for (double N : {0.1, 0.33, 0.7}) {
        const double h = 1e-6;
        EXPECT_NEAR(DFOCN(m, N), (FOCN(m, N + h) - FOCN(m, N - h)) / (2 * h), 1e-6 * std::fabs(DFOCN(m, N))) << N;
    }
}

// With eta = 1 the leisure term drops out of lam and FOCN is
// theta lam^-1 (1 - N)^-1 - alpha z N^(alpha - 1) k^(1 - alpha).
TEST(TarquenHours, EtaOneFocn) {
    Model m = hours_model(1.0, 1.7);
    m.w.focn = FOCNARGS{2.5, 0.2, 0.97};
    for (double N : {0.05, 0.33, 0.9}) {
        const double want = 1.7 / 2.5 / (1 - N) - 0.64 * 0.97 * std::pow(N, 0.64 - 1) * std::pow(0.2, 1 - 0.64);
        EXPECT_NEAR(FOCN(m, N), want, 1e-15 * (1.7 / 2.5 / (1 - N))) << N;
    }
}

TEST(TarquenHours, StartWithinToleranceIsReturnedWithoutAStep) {
    Model m = make_params(kQuarterly, 10, 2);
    const double lam = 1.6, k = m.p.kstar, z = 1.01;
    const double root = bisect_hours(m, lam, k, z);
    m.w.focn = FOCNARGS{lam, k, z};
    const double slope = DFOCN(m, root);
    // At the root, half the tolerance away, and at the tolerance itself: no step.
    for (double f : {0.0, 0.5 * kTolF, 0.999 * kTolF}) {
        const double start = root + f / slope;
        m.w.focn = FOCNARGS{lam, k, z};
        ASSERT_LE(std::fabs(FOCN(m, start)), kTolF);
        const Call c = getn(m, start, lam, k, z);
        EXPECT_TRUE(same_bits(c.n, start)) << f;
        EXPECT_EQ(c.code, 0);
        EXPECT_EQ(c.steps, 0);
    }
    // Twice the tolerance away: one Newton step at least.
    const double start = root + 2 * kTolF / slope;
    const Call c = getn(m, start, lam, k, z);
    EXPECT_NE(c.n, start);
    EXPECT_GE(c.steps, 1);
    EXPECT_NEAR(c.n, root, 1e-12);
}

// A step past 1 ends at x + 0.99 (1 - x); from 1e-10 below 1 that move is below the
// relative step tolerance, so GETN returns the new point, not x.
TEST(TarquenHours, StepPastOneIsCutAndTheRelativeTestReturnsTheNewPoint) {
    Model m = flat_leisure();
    const double lam = 2.0;  // lam^-2 = 0.25 < alpha: FOCN < 0 on (0, 1], every step goes up
    const double x = 1.0 - 1e-10;
    const double dx = newton_dx(m, x, lam, 1.0, 1.0);
    ASSERT_GT(x + dx, 1.0);
    const double s = double(0.99f) * (1 - x) / dx;
    const double x1 = s * dx + x;
    ASSERT_NE(x1, x);
    ASSERT_LT(x1, 1.0);
    const Call c = getn(m, x, lam, 1.0, 1.0);
    EXPECT_TRUE(same_bits(c.n, x1));
    EXPECT_NEAR(c.n, x + 0.99 * (1 - x), 1e-16);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.steps, 1);
    const HoursTrace r = literal_getn(m, x, lam, 1.0, 1.0);
    EXPECT_EQ(r.end, HoursTrace::kRelative);
    EXPECT_TRUE(r.cut_up);
    EXPECT_TRUE(same_bits(r.n, c.n));

    // From the middle the cut steps approach 1 until the relative test ends them.
    const HoursTrace far = literal_getn(m, 0.5, lam, 1.0, 1.0);
    const Call cf = getn(m, 0.5, lam, 1.0, 1.0);
    EXPECT_TRUE(far.cut_up);
    EXPECT_EQ(far.end, HoursTrace::kRelative);
    EXPECT_TRUE(same_bits(cf.n, far.n));
    EXPECT_EQ(cf.steps, far.steps);
    EXPECT_NE(cf.n, far.last_x);
}

// A step past 0 ends at s dx + x with s = -(0.99 x) / dx, which is 0.01 x (0.99 held in
// single precision: (1 - 0.9900000095) x). The period's lam puts the root of FOCN right
// there, so GETN returns that point after the one step.
TEST(TarquenHours, StepPastZeroIsCutToOnePercentOfX) {
    Model m = flat_leisure();
    const double x = 0.4;
    const double target = (1 - double(0.99f)) * x;
    const double lam = 1 / std::sqrt(0.64 * std::pow(target, 0.64 - 1));  // FOCN(target) = 0
    const double dx = newton_dx(m, x, lam, 1.0, 1.0);
    ASSERT_LT(x + dx, 0.0);
    const double s = -(double(0.99f) * x) / dx;
    const double x1 = s * dx + x;
    EXPECT_NEAR(x1, target, 1e-16);  // s dx + x rounds on the scale of x
    EXPECT_NEAR(x1, 0.01 * x, 1e-8);
    m.w.focn = FOCNARGS{lam, 1.0, 1.0};
    ASSERT_LE(std::fabs(FOCN(m, x1)), kTolF);
    const Call c = getn(m, x, lam, 1.0, 1.0);
    EXPECT_TRUE(same_bits(c.n, x1));
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.steps, 1);
    const HoursTrace r = literal_getn(m, x, lam, 1.0, 1.0);
    EXPECT_TRUE(r.cut_down);
    EXPECT_EQ(r.end, HoursTrace::kFocn);

    // From farther up the cut repeats on the way down; GETN follows the literal iteration.
    const HoursTrace far = literal_getn(m, 0.9, lam / 3, 1.0, 1.0);
    const Call cf = getn(m, 0.9, lam / 3, 1.0, 1.0);
    EXPECT_TRUE(far.cut_down);
    EXPECT_TRUE(same_bits(cf.n, far.n));
    EXPECT_EQ(cf.steps, far.steps);
}

// A step that lands exactly on 1 or on 0 is taken as it is. There FOCN or DFOCN is not
// finite, the next step is not a number, and GETN ends at that point with code 2.
TEST(TarquenHours, StepLandingExactlyOnOneOrZeroIsTakenUnchanged) {
    Model m = flat_leisure();
    {
        const double lam = 2.0;
        const double x = start_landing_on(m, 1.0, 0.2, 0.5, lam);
        ASSERT_TRUE(std::isfinite(x));
        ASSERT_EQ(x + newton_dx(m, x, lam, 1.0, 1.0), 1.0);
        const Call c = getn(m, x, lam, 1.0, 1.0);
        EXPECT_EQ(c.n, 1.0);
        EXPECT_EQ(c.code, 2);
        EXPECT_EQ(c.steps, 1);
        const HoursTrace r = literal_getn(m, x, lam, 1.0, 1.0);
        EXPECT_TRUE(r.landed_on_one);
        EXPECT_FALSE(r.cut_up);
        EXPECT_EQ(r.end, HoursTrace::kNoStep);
        m.w.focn = FOCNARGS{lam, 1.0, 1.0};
        EXPECT_TRUE(std::isnan(DFOCN(m, 1.0)));  // -0 * (1 - 1)^-1
    }
    {
        // From the right the step passes 0 beyond about 2.35 times the root. Whether a
        // start lands on 0 exactly depends on the rounding of dx: try periods until one does.
        double lam = 0.463, x = kNaN;
        for (int j = 0; j < 200 && !std::isfinite(x); ++j) {
            lam = 0.463 * (1 + 1e-3 * j);
            const double root = bisect_hours(m, lam, 1.0, 1.0);
            x = start_landing_on(m, 0.0, 1.5 * root, 4.0 * root, lam);
        }
        ASSERT_TRUE(std::isfinite(x));
        ASSERT_EQ(x + newton_dx(m, x, lam, 1.0, 1.0), 0.0);
        const Call c = getn(m, x, lam, 1.0, 1.0);
        EXPECT_EQ(c.n, 0.0);
        EXPECT_EQ(c.code, 2);
        EXPECT_EQ(c.steps, 1);
        const HoursTrace r = literal_getn(m, x, lam, 1.0, 1.0);
        EXPECT_TRUE(r.landed_on_zero);
        EXPECT_FALSE(r.cut_down);
        m.w.focn = FOCNARGS{lam, 1.0, 1.0};
        EXPECT_EQ(FOCN(m, 0.0), -std::numeric_limits<double>::infinity());
    }
}

// FOCN values too large for the function tolerance: Newton ends on the relative step test
// and returns the point it has just formed.
TEST(TarquenHours, RelativeStepTestReturnsX1) {
    Model m = make_params(kQuarterly, 10, 2);
    const double lam = 1e-30, k = 1e42, z = 1.0;  // both terms of FOCN near 1e15
    const HoursTrace r = literal_getn(m, 0.3, lam, k, z);
    ASSERT_EQ(r.end, HoursTrace::kRelative);
    ASSERT_FALSE(r.cut_up || r.cut_down);
    const Call c = getn(m, 0.3, lam, k, z);
    EXPECT_TRUE(same_bits(c.n, r.n));
    EXPECT_NE(c.n, r.last_x);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.steps, r.steps);
}

// eta = 0.5 and theta = 1.5 give FOCN a positive leisure exponent and, with lam = 10, no
// root: Newton wanders. The 5001st step ends the call with code 2 and its point; the next
// call starts from a step count of 0 again.
TEST(TarquenHours, FiveThousandOneStepsGiveCodeTwoAndTheNextCallAFreshBudget) {
    Model m = hours_model(0.5, 1.5);
    const HoursTrace r = literal_getn(m, 0.3, 10.0, 1.0, 1.0);
    ASSERT_EQ(r.end, HoursTrace::kLimit);
    ASSERT_EQ(r.steps, 5001);
    const Call first = getn(m, 0.3, 10.0, 1.0, 1.0);
    EXPECT_EQ(first.code, 2);
    EXPECT_EQ(first.steps, 5001);
    EXPECT_TRUE(same_bits(first.n, r.n));
    const Call again = getn(m, 0.3, 10.0, 1.0, 1.0);
    EXPECT_EQ(again.code, 2);
    EXPECT_EQ(again.steps, 5001);
    EXPECT_TRUE(same_bits(again.n, first.n));
    // A solvable period right after: code 0 again.
    const Call ok = getn(m, 0.3, 1e4, 1.0, 1.0);
    EXPECT_EQ(ok.code, 0);
    EXPECT_LT(ok.steps, 20);
}

// The implementer's choice: a Newton step that is zero, infinite or not a number yields no
// new point; GETN ends at the point reached with code 2 (never a loop, never NaN hours).
TEST(TarquenHours, NoNewPointEndsWithCodeTwo) {
    {
        // z = 0 and a leisure exponent of 0: DFOCN = +0, FOCN = lam^-2 > 0, dx = -inf.
        Model m = flat_leisure();
        m.w.focn = FOCNARGS{0.5, 1.0, 0.0};
        ASSERT_EQ(DFOCN(m, 0.4), 0.0);
        ASSERT_EQ(newton_dx(m, 0.4, 0.5, 1.0, 0.0), -std::numeric_limits<double>::infinity());
        const Call c = getn(m, 0.4, 0.5, 1.0, 0.0);
        EXPECT_EQ(c.n, 0.4);
        EXPECT_EQ(c.code, 2);
        EXPECT_EQ(c.steps, 0);
    }
    {
        // At N = 1 with exponent 0 exactly: DFOCN = -0 * inf, dx not a number.
        Model m = flat_leisure();
        ASSERT_TRUE(std::isnan(newton_dx(m, 1.0, 2.0, 1.0, 1.0)));
        const Call c = getn(m, 1.0, 2.0, 1.0, 1.0);
        EXPECT_EQ(c.n, 1.0);
        EXPECT_EQ(c.code, 2);
    }
    {
        // eta = 0.6, theta = 1.5: FOCN's leisure exponent rounds to 0 but DFOCN's factor
        // ((1 - eta) theta) / eta - 1 to 2^-52, so DFOCN(1) = -inf and dx = 0.
        Model m = hours_model(0.6, 1.5);
        ASSERT_EQ(((1 - 0.6) / 0.6) * 1.5 - 1, 0.0);
        ASSERT_NE(((1 - 0.6) * 1.5) / 0.6 - 1, 0.0);
        const double dx = newton_dx(m, 1.0, 2.0, 1.0, 1.0);
        ASSERT_EQ(dx, 0.0);
        ASSERT_GT(std::fabs(FOCN(m, 1.0)), kTolF);
        const Call c = getn(m, 1.0, 2.0, 1.0, 1.0);
        EXPECT_EQ(c.n, 1.0);
        EXPECT_EQ(c.code, 2);
        EXPECT_EQ(c.steps, 0);
    }
    {
        // A FOCN that is not a number ends the loop as if converged (the documented rule).
        Model m = make_params(kQuarterly, 10, 2);
        const Call c = getn(m, 0.33, kNaN, 8.0, 1.0);
        EXPECT_EQ(c.n, 0.33);
        EXPECT_EQ(c.code, 0);
        EXPECT_EQ(c.steps, 0);
    }
}

// Hours from GETN against a bisection root of FOCN over a grid around the quarterly
// steady state, each started from nstar as period 1 of a path is; and GETN against the
// literal iteration, bit for bit. GETN stops once |FOCN| <= 1e-8, so the hours can be off
// by up to 1e-8 / DFOCN (about 1e-9 here); most points are far closer, since the last
// Newton step usually overshoots the tolerance by orders of magnitude.
TEST(TarquenHours, AgreesWithBisectionOnAGrid) {
    Model m = make_params(kQuarterly, 10, 2);
    const MODELPARS& p = m.p;
    const double ck = 1 - p.delta - p.a + (std::pow(p.a, p.eta) - p.beta * (1 - p.delta)) / (p.beta * (1 - p.alpha));
    const double lamss = std::pow(ck * p.kstar, -p.eta) * std::pow(1 - p.nstar, (1 - p.eta) * p.theta);
    int cases = 0, within = 0;
    for (double fl : {0.4, 0.7, 1.0, 1.3, 2.5})
        for (double fk : {0.5, 0.9, 1.0, 1.1, 2.0})
            for (double z : {0.9, 0.97, 1.0, 1.03, 1.1}) {
                const double lam = fl * lamss, k = fk * p.kstar;
                SCOPED_TRACE(testing::Message() << "lam " << lam << " k " << k << " z " << z);
                const double root = bisect_hours(m, lam, k, z);
                const Call c = getn(m, p.nstar, lam, k, z);
                EXPECT_EQ(c.code, 0);
                m.w.focn = FOCNARGS{lam, k, z};
                const double f = FOCN(m, c.n), slope = DFOCN(m, root);
                EXPECT_LE(std::fabs(f), kTolF);
                // The error is the one the remaining |FOCN| implies (DFOCN varies little
                // over so short a distance), and nothing more.
                EXPECT_NEAR(c.n, root, 1.01 * std::fabs(f) / slope + 1e-15);
                EXPECT_NEAR(c.n, root, 1.1e-9);
                if (std::fabs(c.n - root) <= 1e-10) ++within;
                const HoursTrace r = literal_getn(m, p.nstar, lam, k, z);
                EXPECT_TRUE(same_bits(c.n, r.n));
                EXPECT_EQ(c.steps, r.steps);
                ++cases;
            }
    EXPECT_EQ(cases, 125);
    EXPECT_EQ(within, 113);  // the other 12 stop with |FOCN| between 1e-9 and 1e-8
}

// The hours rule's extra Newton step forms DFOCN's powers from FOCN's, and may do so only
// where that gives the step with DFOCN's own powers bit for bit: near a rounding boundary of
// n - f / DFOCN(n) it must take DFOCN itself. Tried: FOCN's own value at hours beside the
// root, and values of f that put n - f / DFOCN(n) on and beside the midpoint between n and
// its upper neighbour, where the two steps round apart.
TEST(TarquenHours, ExtraStepFromFocnPowersIsTheStepWithDfocnsOwn) {
    const struct {
        const char* name;
        Calibration cal;
        bool one_sign;  // the two terms of DFOCN have one sign
    } cases[] = {
        {"quarterly", kQuarterly, true},
        {"log utility", {1.02, 0.7, 0.3, 0.96, 0.1, 1.0, 0.9, 0.02}, true},
        {"eta one half", {1.0, 0.3, 0.3, 0.96, 0.1, 0.5, 0.9, 0.02}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model m = make_params(c.cal, 10, 2);
        const double k = m.p.kstar, z = 1.01;
        const double lam = PSI(m.p, near_solution(m.p), k, z);
        const double root = bisect_hours(m, lam, k, z);
        const tarquen::detail::HoursConst hc(m.p);
        const tarquen::detail::HoursPeriod per(hc, lam, std::pow(k, hc.oma), z);
        int taken = 0, refused = 0, up = 0, stay = 0;
        auto check = [&](double n, double f) {
            m.w.focn = FOCNARGS{lam, k, z};
            const double want = n - f / DFOCN(m, n);
            double n1 = kNaN;
            if (tarquen::detail::step_from_focn_powers(hc, per, n, 1.0 - n, std::pow(1.0 - n, hc.e1),
                                                       std::pow(n, hc.am1), f, n1)) {
                taken += f != 0.0;
                ASSERT_TRUE(same_bits(n1, want)) << n << " " << f;
            } else {
                ++refused;
            }
        };
        for (int j = -50; j <= 50; ++j) {
            const double n = root * (1.0 + 1e-10 * j);
            m.w.focn = FOCNARGS{lam, k, z};
            check(n, FOCN(m, n));
        }
        const int grid_taken = taken;
        for (int j = -100; j <= 100; ++j) {
            const double n = root * (1.0 + 1e-3 * j);
            const double ulp = std::nextafter(n, 2.0) - n;
            m.w.focn = FOCNARGS{lam, k, z};
            const double d = DFOCN(m, n);
            // n - q on the midpoint, a few of its doubles beside it, and clearly to either side.
            std::vector<double> qs;
            double q = -0.5 * ulp;
            for (int i = 0; i < 10; ++i) q = std::nextafter(q, 0.0);
            for (int i = 0; i < 21; ++i, q = std::nextafter(q, -1.0)) qs.push_back(q);
            for (double r : {0.9, 0.999, 1.001, 1.1}) qs.push_back(-0.5 * ulp * r);
            for (double q : qs) {
                const double f = q * d;
                const double want = n - f / d;
                up += want == std::nextafter(n, 2.0);
                stay += want == n;
                check(n, f);
            }
        }
        // The midpoint cases round both ways, and the boundary makes the shortcut give way.
        EXPECT_GT(up, 0);
        EXPECT_GT(stay, 0);
        if (c.one_sign) {
            EXPECT_GT(grid_taken, 90);
            EXPECT_GT(taken, grid_taken);
            EXPECT_GT(refused, 0);
        } else {
            EXPECT_EQ(taken, 0);
        }
    }
}
