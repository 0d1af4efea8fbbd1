// Tarquen's accuracy statistics: mean squared Euler error, the DM statistic with its
// 3 L + 1 instruments, and the Monte Carlo of the statistic.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "support/scratch.hpp"
#include "tarquen/model.hpp"
#include "tarquen/model_fixture.hpp"
#include "toolkit/mnr.hpp"

using platform::Vec;
using toolkit::FError;
using namespace tarquen;
using namespace tarquen_fixture;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Calibration kClosed{1.0, 0.64, 0.33, 0.99, 1.0, 1.0, 0.9, 0.05};
// Volatile productivity keeps the lagged instruments far from collinear.
constexpr Calibration kVolatile{1.005, 0.64, 0.33, 0.99, 0.025, 2.0, 0.5, 0.05};

Model quarterly(int nobs = 200, int ta = 20, int lags = 1) { return make_model(kQuarterly, nobs, ta, lags); }

class TarquenAccuracy : public testing::Test {
protected:
    test_support::ScratchDir dir{"tarquen_accuracy"};
    platform::Context ctx{dir.path()};
};

// u(t) of the DM rows, from the series as they stand, as the model defines it.
double dm_error(const Model& m, int t) {
    const MODELPARS& p = m.p;
    const SERIES& s = m.s;
    auto lam = [&](int q) { return std::pow(s.cons(q), -p.eta) * std::pow(1 - s.hours(q), p.theta * (1 - p.eta)); };
    const double R1 = (1 - p.delta) + (1 - p.alpha) * s.shock(t + 1) * std::pow(s.hours(t + 1), p.alpha) *
                                          std::pow(s.capital(t + 1), -p.alpha);
    return std::pow(p.a, -p.eta) * p.beta * lam(t + 1) * R1 - lam(t);
}

double chi2(double df, float p) { return boost::math::quantile(boost::math::chi_squared(df), double(p)); }

// Periods 1..P of a path from kstar and hours `start` on the productivity the series hold,
// with the public routines: the model step as defined, with the hours rule of HOURS.
void replay_path(Model& m, const Vec& g, int P, double start) {
    MODELPARS& p = m.p;
    SERIES& s = m.s;
    s.capital(1) = p.kstar;
    for (int t = 1; t <= P; ++t) {
        const double k = s.capital(t), z = s.shock(t);
        const double lam = PSI(p, g, k, z);
        const double n = HOURS(m, start, lam, k, z);
        s.hours(t) = n;
        start = n;
        s.cons(t) = (p.alpha / p.theta) * (1 - n) * z * std::pow(n, p.alpha - 1) * std::pow(k, 1 - p.alpha);
        s.capital(t + 1) = ((1 - p.delta) * k + std::pow(n, p.alpha) * z * std::pow(k, 1 - p.alpha) - s.cons(t)) / p.a;
    }
}

}  // namespace

// GETSSE walks the residual routine's path and averages e(t)^2 over the fitted sample.
TEST_F(TarquenAccuracy, GetsseFollowsTheResidualPath) {
    for (int ta : {1, 20}) {
        SCOPED_TRACE(ta);
        Model m = quarterly(200, ta);
        const Vec x = near_solution(m.p);
        Vec F(6);
        GETFIT1(m, 6, 6, x, F);
        ASSERT_EQ(FError, 0);
        const SERIES fitted = m.s;
        m.s.cons.fill(-1.0);
        m.s.hours.fill(kNaN);
        m.s.capital.fill(0.5);
        const double sse = GETSSE(m, x, PSI);
        EXPECT_TRUE(same_bits(m.s, fitted));
        double sum = 0.0;
        for (int t = m.p.ta; t <= m.p.ntot - 2; ++t) {
            const double e = euler_ahead(m.p, m.s.cons(t + 1), m.s.hours(t + 1), m.s.shock(t + 1), m.s.capital(t + 1)) -
                             PSI(m.p, x, m.s.capital(t), m.s.shock(t));
            sum += e * e;
        }
        EXPECT_EQ(sse, sum / m.p.nobs);
        EXPECT_GT(sse, 0.0);
    }
}

TEST_F(TarquenAccuracy, GetsseIsZeroAtTheClosedFormAndRepeatable) {
    Model m = make_model(kClosed, 150, 5);
    const Vec xt = closed_form_coef(m.p);
    const double a = GETSSE(m, xt, PSI);
    EXPECT_GE(a, 0.0);
    // Each Euler error is a difference of two roundings of numbers of the size of PSI.
    double lam = 0.0;
    for (int t = m.p.ta; t <= m.p.ntot - 2; ++t) lam = std::max(lam, PSI(m.p, xt, m.s.capital(t), m.s.shock(t)));
    const double r = 8 * std::numeric_limits<double>::epsilon() * lam;
    EXPECT_LT(a, r * r);
    m.s.cons.fill(kNaN);
    const double b = GETSSE(m, xt, PSI);
    EXPECT_TRUE(same_bits(a, b));
}

// GETSSE neither tests nor clears the flags: a failed guard's exponent is used as lam, a
// negative capital does not stop the re-simulation.
TEST_F(TarquenAccuracy, GetsseTestsNothing) {
    Model m = quarterly(60, 5);
    Vec x = near_solution(m.p);
    x(1) = 1000.0;
    FError = 0;
    m.s.capital(m.p.ntot) = -7.0;
    const double sse = GETSSE(m, x, PSI);
    EXPECT_EQ(FError, 1);
    EXPECT_NE(m.s.capital(m.p.ntot), -7.0);
    EXPECT_FALSE(std::isnan(sse));

    Model n = quarterly(60, 5);
    Vec y = near_solution(n.p);
    y(1) -= 10.0;  // negative capital from period 1 on
    n.s.hours(n.p.ntot - 1) = -7.0;
    GETSSE(n, y, PSI);
    EXPECT_LT(n.s.capital(2), 0.0);
    EXPECT_NE(n.s.hours(n.p.ntot - 1), -7.0);
}

// One instrument, the constant: dm = (sum u)^2 / (sum u^2), one degree of freedom.
TEST_F(TarquenAccuracy, DmstatWithoutLags) {
    Model m = quarterly(200, 20, 0);
    const Vec x = near_solution(m.p);
    ASSERT_GT(GETSSE(m, x, PSI), 0.0);
    const int T = 60;
    double su = 0.0, su2 = 0.0;
    for (int i = 1; i <= T; ++i) {
        const double u = dm_error(m, m.p.ta + i - 1);
        su += u;
        su2 += u * u;
    }
    double dm = 0.0;
    double p[2] = {double(0.05f), double(0.95f)};
    DMSTAT(ctx, m, 0, T, dm, p);
    EXPECT_NEAR(dm, su * su / su2, 1e-12 * (su * su / su2));
    EXPECT_NEAR(p[0], chi2(1, 0.05f), 1e-14);
    EXPECT_NEAR(p[1], chi2(1, 0.95f), 1e-12);
    EXPECT_NEAR(p[1], 3.841459, 1e-5);
}

// Two lags of consumption, productivity and hours: 7 instruments in the documented order, the
// statistic from an independent 7 x 7 solve, quantiles with 7 degrees of freedom.
TEST_F(TarquenAccuracy, DmstatWithLagsReadsTheRightPeriods) {
    const int L = 2, T = 120, nm = 3 * L + 1;
    Model m = make_model(kVolatile, 200, 10, L);
    const Vec x = near_solution(m.p);
    ASSERT_GT(GETSSE(m, x, PSI), 0.0);
    double A[nm][nm + 1] = {};
    for (int i = 1; i <= T; ++i) {
        const int t = L + m.p.ta + i - 1;
        const double u = dm_error(m, t);
        const double h[nm] = {1.0,           m.s.cons(t - 1),  m.s.cons(t - 2),  m.s.shock(t - 1),
                              m.s.shock(t - 2), m.s.hours(t - 1), m.s.hours(t - 2)};
        for (int j = 0; j < nm; ++j) {
            A[j][nm] += u * h[j];
            for (int l = 0; l < nm; ++l) A[j][l] += u * u * h[j] * h[l];
        }
    }
    double b[nm];
    for (int j = 0; j < nm; ++j) b[j] = A[j][nm];
    for (int c = 0; c < nm; ++c) {  // Gauss-Jordan with partial pivoting on [S | b]
        int piv = c;
        for (int r = c + 1; r < nm; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
        for (int l = 0; l <= nm; ++l) std::swap(A[c][l], A[piv][l]);
        for (int r = 0; r < nm; ++r) {
            if (r == c) continue;
            const double f = A[r][c] / A[c][c];
            for (int l = 0; l <= nm; ++l) A[r][l] -= f * A[c][l];
        }
    }
    double ref = 0.0;
    for (int j = 0; j < nm; ++j) ref += b[j] * (A[j][nm] / A[j][j]);
    double dm = 0.0;
    double p[2] = {double(0.05f), double(0.95f)};
    DMSTAT(ctx, m, L, T, dm, p);
    EXPECT_NEAR(dm, ref, 1e-5 * std::fabs(ref));  // S is poorly conditioned: lags are close
    EXPECT_GT(dm, 0.0);
    EXPECT_NEAR(p[0], chi2(7, 0.05f), 1e-12);
    EXPECT_NEAR(p[1], chi2(7, 0.95f), 1e-12);
    EXPECT_NEAR(p[0], 2.167350, 1e-5);
    EXPECT_NEAR(p[1], 14.067140, 1e-5);

}

// Every path takes P + 1 normals, abandoned ones too; the series end on the last path.
TEST_F(TarquenAccuracy, SimulateConsumesPPlusOneDrawsPerPath) {
    const int L = 1, T = 40, nofs = 7;
    Model m = quarterly(200, 20, L);
    const int P = L + T + m.p.ta;
    const Vec good = near_solution(m.p);
    Vec bad = good;
    bad(1) -= 10.0;  // negative capital in period 1 of every path
    for (const Vec* x : {static_cast<const Vec*>(&good), static_cast<const Vec*>(&bad)}) {
        SCOPED_TRACE(x == &good ? "valid paths" : "abandoned paths");
        m.s.cons.fill(-7.0);
        platform::RNSET(ctx, 987654);
        std::int32_t count[3] = {9, 9, 9};
        SIMULATE(ctx, m, nofs, L, T, count, 6, *x, PSI);
        double next = 0.0;
        platform::DRNNOR(ctx, 1, &next);

        platform::RNSET(ctx, 987654);
        std::vector<double> draws(static_cast<size_t>(nofs * (P + 1)));
        platform::DRNNOR(ctx, static_cast<int>(draws.size()), draws.data());
        double replay = 0.0;
        platform::DRNNOR(ctx, 1, &replay);
        EXPECT_EQ(next, replay);
        for (int t = 1; t <= P + 1; ++t) ASSERT_EQ(m.s.eps(t), draws[draws.size() - (P + 1) + (t - 1)]) << t;
        EXPECT_EQ(m.s.eps(P + 2), quarterly(200, 20, L).s.eps(P + 2));  // beyond the path: untouched
        EXPECT_EQ(m.s.shock(1), std::exp(0.0072 * m.s.eps(1)));
        if (x == &good) {
            EXPECT_EQ(count[2], nofs);
            EXPECT_LE(count[0] + count[1], nofs);
            EXPECT_NE(m.s.cons(P), -7.0);
            EXPECT_EQ(m.s.cons(P + 1), -7.0);
        } else {
            EXPECT_EQ(count[0], 0);
            EXPECT_EQ(count[1], 0);
            EXPECT_EQ(count[2], 0);
            EXPECT_LT(m.s.capital(2), 0.0);
            EXPECT_EQ(m.s.cons(2), -7.0);  // the path stopped at period 1
        }
    }
}

// A failed guard along a path does not abandon it: only negative capital does.
TEST_F(TarquenAccuracy, SimulateUsesAFailedPsiAsItComes) {
    Model m = quarterly(100, 10, 1);
    Vec x = near_solution(m.p);
    x(1) = 1000.0;  // lam is the exponent itself, about 1000: little consumption, no failure
    platform::RNSET(ctx, 5150);
    std::int32_t count[3] = {};
    FError = 0;
    SIMULATE(ctx, m, 3, 1, 30, count, 6, x, PSI);
    EXPECT_EQ(count[2], 3);
    EXPECT_EQ(FError, 1);
}

// The hours solve of period 1 of every path starts from nstar, not from the last hours of
// the previous path: the last path replayed from its draws with the public routines.
TEST_F(TarquenAccuracy, EveryPathStartsItsHoursFromNstar) {
    const int L = 1, T = 30;
    Model m = quarterly(100, 10, L);
    const int P = L + T + m.p.ta;
    const Vec x = near_solution(m.p);
    platform::RNSET(ctx, 24680);
    std::int32_t count[3];
    SIMULATE(ctx, m, 2, L, T, count, 6, x, PSI);
    ASSERT_EQ(count[2], 2);

    Model r = quarterly(100, 10, L);
    platform::RNSET(ctx, 24680);
    platform::DRNNOR(ctx, P + 1, r.s.eps.data());
    build_productivity(r.p, r.s.eps, r.s.shock, P + 1);
    replay_path(r, x, P, r.p.nstar);
    const double last_hours_of_path1 = r.s.hours(P);
    platform::DRNNOR(ctx, P + 1, r.s.eps.data());
    build_productivity(r.p, r.s.eps, r.s.shock, P + 1);
    Model from_last = r;
    replay_path(r, x, P, r.p.nstar);
    replay_path(from_last, x, P, last_hours_of_path1);
    for (int t = 1; t <= P; ++t) {
        ASSERT_TRUE(same_bits(m.s.hours(t), r.s.hours(t))) << t;
        ASSERT_TRUE(same_bits(m.s.cons(t), r.s.cons(t))) << t;
        ASSERT_TRUE(same_bits(m.s.capital(t + 1), r.s.capital(t + 1))) << t;
    }
    EXPECT_NE(from_last.s.hours(1), r.s.hours(1));  // the start value shows in the result
}

TEST_F(TarquenAccuracy, SimulateWithoutPathsTouchesNothing) {
    Model m = quarterly(100, 10);
    const Vec x = near_solution(m.p);
    const SERIES before = m.s;
    for (int nofs : {0, -3}) {
        platform::RNSET(ctx, 4242);
        std::int32_t count[3] = {5, 6, 7};
        SIMULATE(ctx, m, nofs, 1, 30, count, 6, x, PSI);
        EXPECT_EQ(count[0], 0);
        EXPECT_EQ(count[1], 0);
        EXPECT_EQ(count[2], 0);
        EXPECT_TRUE(same_bits(m.s, before));
        double a = 0.0, b = 0.0;
        platform::DRNNOR(ctx, 1, &a);
        platform::RNSET(ctx, 4242);
        platform::DRNNOR(ctx, 1, &b);
        EXPECT_EQ(a, b);
    }
}

TEST_F(TarquenAccuracy, SettingsBeyondThePathAreRejectedBeforeDrawing) {
    Model m = quarterly(50, 5, 1);
    const Vec x = near_solution(m.p);
    std::int32_t count[3];
    double dm = 0.0, p[2] = {0.05, 0.95};
    EXPECT_THROW(SIMULATE(ctx, m, 2, 1, 50, count, 6, x, PSI), std::invalid_argument);  // lags + length > nobs
    EXPECT_THROW(SIMULATE(ctx, m, 2, -1, 10, count, 6, x, PSI), std::invalid_argument);
    EXPECT_THROW(SIMULATE(ctx, m, 2, 1, 10, count, 7, x, PSI), std::invalid_argument);
    EXPECT_THROW(DMSTAT(ctx, m, 1, 50, dm, p), std::invalid_argument);
    EXPECT_THROW(GETSSE(m, vec({1.0}), PSI), std::invalid_argument);
    EXPECT_THROW(GETSSE(m, x, nullptr), std::invalid_argument);
    EXPECT_EQ(p[0], 0.05);
}

// Each Monte Carlo path is judged by the 5 % and 95 % quantiles of 3 L + 1 degrees of
// freedom, set afresh for every path; the paths replayed one by one give the same counts.
TEST_F(TarquenAccuracy, SimulateJudgesEveryPathAtFiveAndNinetyFivePercent) {
    for (int L : {0, 1}) {
        SCOPED_TRACE(L);
        const int nofs = 40, T = 40, df = 3 * L + 1;
        Model m = make_model(kVolatile, 200, 20, L);
        const Vec x = near_solution(m.p);
        platform::RNSET(ctx, 777);
        std::int32_t count[3] = {};
        SIMULATE(ctx, m, nofs, L, T, count, 6, x, PSI);

        const double lo = chi2(df, 0.05f), hi = chi2(df, 0.95f);
        int below = 0, above = 0;
        Model r = make_model(kVolatile, 200, 20, L);
        platform::RNSET(ctx, 777);
        for (int path = 1; path <= nofs; ++path) {
            std::int32_t one[3];
            SIMULATE(ctx, r, 1, L, T, one, 6, x, PSI);
            ASSERT_EQ(one[2], 1);
            double dm = 0.0, p[2] = {0.5, 0.5};
            DMSTAT(ctx, r, L, T, dm, p);
            below += dm < lo;
            above += dm > hi;
        }
        EXPECT_EQ(count[2], nofs);
        EXPECT_EQ(count[0], below);
        EXPECT_EQ(count[1], above);
        EXPECT_GT(below + above, 0);  // the case reaches the tails
    }
}

// The Monte Carlo paths follow the hours rule of the solution path: a path that SIMULATE
// draws is, bit for bit, the path the residual routine and GETSSE simulate on the same
// draws.
TEST_F(TarquenAccuracy, AMonteCarloPathOnTheSolutionsShocksIsTheSolutionPath) {
    const int L = 1, T = 60, ta = 10;
    const struct {
        const char* name;
        Calibration cal;
    } cases[] = {{"quarterly", kQuarterly}, {"volatile", kVolatile}};
    for (const auto& [name, cal] : cases) {
        SCOPED_TRACE(name);
        Model m = make_params(cal, L + T, ta, L);  // ntot = P + 1 with P = L + T + ta
        platform::RNSET(ctx, 13579);
        platform::DRNNOR(ctx, m.p.ntot, m.s.eps.data());
        build_productivity(m.p, m.s.eps, m.s.shock, m.p.ntot);
        const Vec x = near_solution(m.p);
        Vec F(6);
        GETFIT1(m, 6, 6, x, F);
        ASSERT_EQ(FError, 0);
        const SERIES solution = m.s;
        GETSSE(m, x, PSI);
        ASSERT_TRUE(same_bits(m.s, solution));

        // GETN's hours alone differ from the rule's: the comparison below can tell them apart.
        Model bare = m;
        int differ = 0;
        double start = bare.p.nstar;
        for (int t = 1; t <= bare.p.ntot - 1; ++t) {
            const double lam = PSI(bare.p, x, solution.capital(t), solution.shock(t));
            differ += GETN(bare, start, lam, solution.capital(t), solution.shock(t)) != solution.hours(t);
            start = solution.hours(t);
        }
        ASSERT_GT(differ, 0);

        Model mc = make_params(cal, L + T, ta, L);
        mc.s.capital.fill(kNaN);
        mc.s.hours.fill(kNaN);
        mc.s.cons.fill(kNaN);
        platform::RNSET(ctx, 13579);
        std::int32_t count[3];
        SIMULATE(ctx, mc, 1, L, T, count, 6, x, PSI);
        ASSERT_EQ(count[2], 1);
        EXPECT_TRUE(same_bits(mc.s, solution));
    }
}

// An expectation function that is the constant g(1), whatever the state.
double constant_psi(MODELPARS&, const Vec& g, double, double) { return g(1); }

// Capital exactly 0 on a Monte Carlo path is no reason to abandon it. With full depreciation
// and productivity 1 in every period, a lam whose hours make consumption equal output to the
// last bit takes capital from kstar to exactly 0 in period 2; the path goes on (through
// values that are not numbers) and counts.
TEST_F(TarquenAccuracy, CapitalOfExactlyZeroKeepsAMonteCarloPath) {
    const int L = 1, T = 30, nofs = 3;
    Model m = make_model({1.005, 0.64, 0.33, 0.99, 1.0, 2.0, 0.95, 0.0}, 100, 10, L);
    const MODELPARS& p = m.p;
    const double k = p.kstar, kp = std::pow(k, 1 - p.alpha);
    // lam of the first-order condition at hours alpha / (alpha + theta), where c = y.
    const double n0 = p.alpha / (p.alpha + p.theta);
    const double lam0 = std::pow(p.alpha * std::pow(n0, p.alpha - 1) * kp /
                                     (p.theta * std::pow(1 - n0, ((1 - p.eta) / p.eta) * p.theta - 1)),
                                 -p.eta);
    Vec g(6, 0.0);
    double up = lam0, down = lam0;
    for (int i = 0; i <= 4000 && g(1) == 0.0; ++i) {
        for (double lam : {up, down}) {
            Model r = m;
            const double n = HOURS(r, p.nstar, lam, k, 1.0);
            const double c = (((p.alpha / p.theta) * (1.0 - n)) * 1.0 * std::pow(n, p.alpha - 1)) * kp;
            if (((1 - p.delta) * k + (std::pow(n, p.alpha) * 1.0) * kp - c) / p.a == 0.0) g(1) = lam;
        }
        up = std::nextafter(up, 2 * lam0);
        down = std::nextafter(down, 0.0);
    }
    ASSERT_NE(g(1), 0.0) << "no lam gives capital of exactly 0";
    platform::RNSET(ctx, 8642);
    std::int32_t count[3] = {9, 9, 9};
    SIMULATE(ctx, m, nofs, L, T, count, 6, g, constant_psi);
    EXPECT_GT(m.s.capital(1), 0.0);
    EXPECT_EQ(m.s.capital(2), 0.0);
    EXPECT_EQ(count[2], nofs);
    EXPECT_EQ(count[0] + count[1], 0);  // the statistic of such a path is not a number
}
