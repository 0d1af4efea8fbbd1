// Tarquen's model: guards and steady state, the expectation function and its gradient, the
// residual and fitness routines with every failure kind, and the closed form of
// eta = delta = 1.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "platform/console.hpp"
#include "platform/context.hpp"
#include "support/scratch.hpp"
#include "support/time_cap.hpp"
#include "tarquen/model.hpp"
#include "tarquen/model_fixture.hpp"
#include "toolkit/mnr.hpp"

using platform::Vec;
using toolkit::FError;
using namespace tarquen;
using namespace tarquen_fixture;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Annual calibrations with full depreciation and log utility: the closed form holds.
constexpr Calibration kClosed1{1.0, 0.64, 0.33, 0.99, 1.0, 1.0, 0.9, 0.05};
constexpr Calibration kClosed2{1.02, 0.7, 0.3, 0.96, 1.0, 1.0, 0.9, 0.05};
constexpr Calibration kClosed3{1.01, 0.6, 0.25, 0.95, 1.0, 1.0, 0.8, 0.03};
// Annual, log utility (the leisure term of lam drops out) and eta = 1.5.
constexpr Calibration kAnnualLog{1.02, 0.7, 0.3, 0.96, 0.1, 1.0, 0.9, 0.02};
constexpr Calibration kAnnualEta15{1.0, 0.64, 0.33, 0.96, 0.1, 1.5, 0.9, 0.02};

Model quarterly(int nobs = 300, int ta = 20) { return make_model(kQuarterly, nobs, ta); }

double getn_public(Model& m, double start, double lam, double k, double z) { return GETN(m, start, lam, k, z); }

}  // namespace

TEST(TarquenModel, GuardsSteadyStateAndSizes) {
    MODELPARS p;
    set_guards(p);
    EXPECT_EQ(p.maxexp, 674.2935687874455);
    EXPECT_EQ(p.maxexp10, 146.42098805361914);
    EXPECT_EQ(p.minexp, -672.3180993476385);

    p.a = 1.005;
    p.alpha = 0.64;
    p.nstar = 0.33;
    p.beta = 0.99;
    p.delta = 0.025;
    p.eta = 2.0;
    const SteadyState ss = steady_state(p);
    const double yk = (std::pow(1.005, 2.0) - 0.99 * (1 - 0.025)) / (0.99 * (1 - 0.64));
    EXPECT_EQ(ss.yk, yk);
    EXPECT_EQ(ss.ck, 1 - 0.025 - 1.005 + yk);
    EXPECT_EQ(ss.yc, ss.yk / ss.ck);
    EXPECT_EQ(p.theta, (1 - 0.33) * (ss.yc * 0.64) / 0.33);
    EXPECT_EQ(p.kstar, std::pow(yk, -1 / 0.64) * 0.33);

    // It is the deterministic steady state: with z = 1, the steady state's marginal
    // utility and hours nstar, FOCN vanishes, capital stays at kstar and R = a^eta / beta.
    Model m;
    m.p = p;
    const double cstar = ss.ck * p.kstar;
    const double lam = marginal_utility(p, cstar, p.nstar);
    m.w.focn = FOCNARGS{lam, p.kstar, 1.0};
    EXPECT_NEAR(FOCN(m, p.nstar), 0.0, 1e-14);
    const double kp = std::pow(p.kstar, 1 - p.alpha);
    const double c = consumption(p, p.nstar, 1.0, std::pow(p.nstar, p.alpha - 1), kp);
    EXPECT_NEAR(c, cstar, 1e-14 * cstar);
    EXPECT_NEAR(next_capital(p, p.kstar, 1.0, std::pow(p.nstar, p.alpha), kp, c), p.kstar, 1e-13 * p.kstar);
    EXPECT_NEAR(gross_return(p, 1.0, std::pow(p.nstar, p.alpha), p.kstar), std::pow(1.005, 2.0) / 0.99, 1e-14);

    Model a;
    a.p.ntot = 12;
    allocate(a, 2);
    EXPECT_EQ(a.s.eps.size(), 12);
    EXPECT_EQ(a.s.shock.size(), 12);
    EXPECT_EQ(a.s.capital.size(), 12);
    EXPECT_EQ(a.s.cons.size(), 11);
    EXPECT_EQ(a.s.hours.size(), 11);
    EXPECT_EQ(a.w.grad.size(), 6);
    EXPECT_EQ(a.w.resid.size(), 6);
    EXPECT_EQ(a.w.dm.instruments(), 7);
    a.p.ntot = -3;
    allocate(a, 0);
    EXPECT_EQ(a.s.eps.size(), 0);
    EXPECT_EQ(a.s.cons.size(), 0);
    EXPECT_EQ(a.s.hours.size(), 0);
    EXPECT_EQ(a.w.dm.instruments(), 1);
}

TEST(TarquenModel, ClosedFormCoefficients) {
    MODELPARS p;
    p.a = 1.02;
    p.alpha = 0.7;
    p.nstar = 0.3;
    p.beta = 0.96;
    const Vec x = closed_form_coef(p);
    ASSERT_EQ(x.size(), 6);
    EXPECT_EQ(x(1), std::log(std::pow(0.3, -0.7) * (1.02 / 0.96) / (1 - (1 - 0.7) * 0.96)));
    EXPECT_EQ(x(2), 0.7 - 1);
    EXPECT_EQ(x(3), 0.0);
    EXPECT_EQ(x(4), -1.0);
    EXPECT_EQ(x(5), 0.0);
    EXPECT_EQ(x(6), 0.0);
}

TEST(TarquenModel, ProductivityPathDrawTDrivesPeriodTPlusOne) {
    Model m = make_model(kQuarterly, 6, 2);
    const int n = m.p.ntot;
    const Vec z = m.s.shock;
    EXPECT_EQ(z(1), std::exp(0.0072 * m.s.eps(1)));
    EXPECT_EQ(z(2), std::pow(z(1), 0.95) * std::exp(0.0072 * m.s.eps(1)));
    EXPECT_EQ(z(n), std::pow(z(n - 1), 0.95) * std::exp(0.0072 * m.s.eps(n - 1)));
    m.s.eps(n) += 1.0;  // the last draw enters no period
    build_productivity(m.p, m.s.eps, m.s.shock, n);
    EXPECT_TRUE(same_bits(m.s.shock, z));
    EXPECT_THROW(build_productivity(m.p, m.s.eps, m.s.shock, n + 1), std::invalid_argument);
}

TEST(TarquenPsi, TermsInTheirOrderAndStrictGuards) {
    MODELPARS p = make_params(kQuarterly, 10, 2).p;
    const Vec g = vec({0.3, -0.7, 0.05, -1.1, 0.4, 0.2});
    const double k = 8.1, z = 1.03, lk = std::log(k), lz = std::log(z);
    const double q = 0.3 + -0.7 * lk + 0.05 * (lk * lk) + -1.1 * lz + 0.4 * (lz * lz) + 0.2 * lk * lz;
    FError = 0;
    p.FErrorType = 0;
    EXPECT_EQ(PSI(p, g, k, z), 0.99 * std::pow(1.005, -2.0) * std::exp(q));
    EXPECT_EQ(FError, 0);

    // At (1, 1) the exponent is g(1).
    const double over = std::nextafter(p.maxexp, 1e9), under = std::nextafter(p.minexp, -1e9);
    struct Case {
        double q;
        bool fails;
    };
    for (const Case c : {Case{p.maxexp, false}, Case{p.minexp, false}, Case{over, true}, Case{under, true}}) {
        SCOPED_TRACE(c.q);
        Vec x(6, 0.0);
        x(1) = c.q;
        FError = 0;
        p.FErrorType = 0;
        const double v = PSI(p, x, 1.0, 1.0);
        EXPECT_EQ(FError, c.fails ? 1 : 0);
        EXPECT_EQ(p.FErrorType, c.fails ? 1 : 0);
        EXPECT_EQ(v, c.fails ? c.q : 0.99 * std::pow(1.005, -2.0) * std::exp(c.q));
    }
    // A success leaves flags set by someone else; a NaN exponent passes both guards.
    FError = 1;
    p.FErrorType = 3;
    EXPECT_TRUE(std::isnan(PSI(p, vec({kNaN, 0, 0, 0, 0, 0}), 1.0, 1.0)));
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(p.FErrorType, 3);
}

TEST(TarquenPsi, DpsiMatchesCentralDifferencesOfPsi) {
    MODELPARS p = make_params(kQuarterly, 10, 2).p;
    const Vec g = vec({6.8, -4.4, 0.84, -2.2, -0.38, 0.62});
    for (auto [k, z] : {std::pair{8.4, 1.0}, std::pair{7.0, 0.97}, std::pair{10.5, 1.04}}) {
        Vec d(6, kNaN);
        FError = 0;
        DPSI(p, g, k, z, d);
        EXPECT_EQ(FError, 0);
        EXPECT_EQ(d(1), PSI(p, g, k, z));
        for (int i = 1; i <= 6; ++i) {
            const double h = 1e-6;
            Vec up = g, dn = g;
            up(i) += h;
            dn(i) -= h;
            const double num = (PSI(p, up, k, z) - PSI(p, dn, k, z)) / (2 * h);
            EXPECT_NEAR(d(i), num, 1e-7 * std::max(1.0, std::fabs(num))) << "k " << k << " i " << i;
        }
    }
    // A failed guard stays flagged; d(1) is the exponent PSI returned.
    Vec d(6);
    FError = 0;
    p.FErrorType = 0;
    DPSI(p, vec({700, 0, 0, 0, 0, 0}), 2.0, 1.1, d);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(p.FErrorType, 1);
    EXPECT_EQ(d(1), 700.0);
    EXPECT_EQ(d(2), std::log(2.0) * 700.0);
}

// The residual routine against the two passes written out with the public PSI, DPSI, GETN,
// FOCN and DFOCN (GETN and one more Newton step): the same path and the same sums, bit for
// bit, for ta = 1 (sums over periods 1..nobs) and a later ta, on three calibrations.
TEST(TarquenResidual, MatchesTheTwoPassDefinitionBitForBit) {
    for (const Calibration& cal : {kQuarterly, kAnnualLog, kAnnualEta15}) {
        for (int ta : {1, 7}) {
            SCOPED_TRACE(testing::Message() << "eta " << cal.eta << " ta " << ta);
            Model m = make_model(cal, 150, ta);
            const Vec x = near_solution(m.p);
            Vec F(6, kNaN);
            FError = 1;
            GETFIT1(m, 6, 6, x, F);
            ASSERT_EQ(FError, 0);
            EXPECT_EQ(m.p.FErrorType, 0);
            Model r = m;
            r.s.capital.fill(kNaN);
            r.s.cons.fill(kNaN);
            r.s.hours.fill(kNaN);
            Vec ref(6);
            ASSERT_TRUE(literal_residual(r, x, ref, getn_polished));
            EXPECT_TRUE(same_bits(F, ref));
            EXPECT_TRUE(same_bits(m.s, r.s));
            for (int i = 1; i <= 6; ++i) EXPECT_TRUE(std::isfinite(F(i)) && F(i) != 0.0) << i;
            // Hours move every period: the path is not a degenerate one.
            EXPECT_NE(m.s.hours(2), m.s.hours(3));
        }
    }
}

TEST(TarquenResidual, RepeatedCallsAgreeWhateverTheSeriesHeld) {
    Model m = quarterly();
    const Vec x = near_solution(m.p);
    Vec F1(6), F2(6, -5.0);
    GETFIT1(m, 6, 6, x, F1);
    ASSERT_EQ(FError, 0);
    const SERIES first = m.s;
    m.s.cons.fill(kNaN);
    m.s.capital.fill(1e300);
    m.s.hours.fill(0.9);  // period 1 starts from nstar, not from what the last call left
    m.p.FErrorType = 3;
    GETFIT1(m, 6, 6, x, F2);
    EXPECT_EQ(FError, 0);
    EXPECT_EQ(m.p.FErrorType, 0);
    EXPECT_TRUE(same_bits(F1, F2));
    EXPECT_TRUE(same_bits(first, m.s));
    double f1 = 0, f2 = 0;
    GETFIT2(m, 6, x, f1);
    GETFIT2(m, 6, x, f2);
    EXPECT_TRUE(same_bits(f1, f2));
    EXPECT_EQ(f1, largest(F1));
}

// Code 1: the exponent guard, in period 1 and later; F is not written and the periods
// simulated so far stay.
TEST(TarquenResidual, GuardFailureIsCodeOne) {
    Model m = quarterly(60, 5);
    Vec x = near_solution(m.p);
    Vec F(6, 123.0);
    Vec bad = x;
    bad(1) = 1000.0;
    m.s.hours.fill(-1.0);
    GETFIT1(m, 6, 6, bad, F);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.FErrorType, 1);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(F(i), 123.0);
    EXPECT_EQ(m.s.capital(1), m.p.kstar);
    EXPECT_EQ(m.s.hours(1), -1.0);

    // ln z = 690 in period 5 puts q below minexp (g(4) = -1).
    m.s.shock(5) = std::exp(690.0);
    GETFIT1(m, 6, 6, x, F);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.FErrorType, 1);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(F(i), 123.0);
    for (int t = 1; t <= 4; ++t) EXPECT_NE(m.s.hours(t), -1.0) << t;
    EXPECT_EQ(m.s.hours(5), -1.0);
    double fit = 0;
    GETFIT2(m, 6, x, fit);
    EXPECT_EQ(fit, -1.0);
}

// Code 2: an hours solve that uses up its steps (eta = 0.5, theta = 1.5, lam = 10 at k = z
// = 1: FOCN has no root); hours(1) holds the point GETN reached.
TEST(TarquenResidual, HoursSolverFailureIsCodeTwo) {
    Model m = quarterly(40, 5);
    m.p.eta = 0.5;
    m.p.theta = 1.5;
    m.p.kstar = 1.0;
    m.s.shock(1) = 1.0;
    const double ab = m.p.beta * std::pow(m.p.a, -m.p.eta);
    const Vec x = vec({std::log(10.0 / ab), 0, 0, 0, 0, 0});
    const double lam = PSI(m.p, x, 1.0, 1.0);
    Model probe = m;
    const double n = GETN(probe, m.p.nstar, lam, 1.0, 1.0);
    ASSERT_EQ(probe.p.FErrorType, 2);
    Vec F(6, 123.0);
    m.s.capital(2) = -9.0;
    GETFIT1(m, 6, 6, x, F);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.FErrorType, 2);
    EXPECT_TRUE(same_bits(m.s.hours(1), n));
    EXPECT_EQ(m.s.capital(2), -9.0);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(F(i), 123.0);
    double fit = 0;
    GETFIT2(m, 6, x, fit);
    EXPECT_EQ(fit, -1.0);
}

// Code 3: consumption far above output makes capital negative in period 1.
TEST(TarquenResidual, NegativeCapitalIsCodeThree) {
    Model m = quarterly(40, 5);
    Vec x = near_solution(m.p);
    x(1) -= 10.0;  // lam e^-10 lower: consumption up by e^5
    Vec F(6, 123.0);
    m.s.cons.fill(-1.0);
    GETFIT1(m, 6, 6, x, F);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.FErrorType, 3);
    EXPECT_LT(m.s.capital(2), 0.0);
    EXPECT_GT(m.s.cons(1), 0.0);
    EXPECT_EQ(m.s.cons(2), -1.0);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(F(i), 123.0);
    double fit = 0;
    GETFIT2(m, 6, x, fit);
    EXPECT_EQ(fit, -1.0);
}

// Code 4: the bound is 10^maxexp10 with a strict test, and F keeps the sums. A guard put
// where 10^g equals the largest residual exactly shows both sides.
TEST(TarquenResidual, BoundTestAtExactlyTenToTheMaxexp10) {
    Model m = quarterly(40, 5);
    const Vec base = near_solution(m.p);
    Vec x = base, F(6);
    double big = 0;
    bool found = false;
    for (int j = -400; j <= 400 && !found; ++j) {
        x(1) = base(1) + 0.002 * j;
        GETFIT1(m, 6, 6, x, F);
        if (FError != 0) continue;
        big = largest(F);
        found = big >= 1.0 && big < 2.0;
    }
    ASSERT_TRUE(found) << big;
    double g = std::log10(big);
    for (int step = 0; step < 200 && std::pow(10.0, g) != big; ++step)
        g = std::nextafter(g, std::pow(10.0, g) < big ? 1.0 : 0.0);
    ASSERT_EQ(std::pow(10.0, g), big);
    const Vec F0 = F;

    m.p.maxexp10 = g;
    double fit = 0;
    GETFIT1(m, 6, 6, x, F);
    EXPECT_EQ(FError, 0);
    EXPECT_EQ(m.p.FErrorType, 0);
    GETFIT2(m, 6, x, fit);
    EXPECT_EQ(fit, big);

    while (std::pow(10.0, m.p.maxexp10) >= big) m.p.maxexp10 = std::nextafter(m.p.maxexp10, 0.0);
    F.fill(0.0);
    GETFIT1(m, 6, 6, x, F);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.FErrorType, 4);
    EXPECT_TRUE(same_bits(F, F0));
    GETFIT2(m, 6, x, fit);
    EXPECT_EQ(fit, -1.0);
}

// A residual that is not a number is a point the model cannot evaluate (code 4, F keeps
// the sums), as Velmora treats it; otherwise the solver's tests and the searches'
// comparisons would pass it by.
TEST(TarquenResidual, NotANumberResidualIsCodeFour) {
    Model m = quarterly(40, 5);
    const Vec x = near_solution(m.p);
    m.s.shock(20) = kNaN;
    Vec F(6);
    GETFIT1(m, 6, 6, x, F);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.FErrorType, 4);
    EXPECT_TRUE(std::isnan(F(1)));
    EXPECT_TRUE(std::isnan(m.s.capital(m.p.ntot)));  // the path went on to the end
    double fit = 0;
    GETFIT2(m, 6, x, fit);
    EXPECT_EQ(fit, -1.0);
}

namespace {

// eta = delta = 1, consumption all of output: the coefficients of the policy c = y, and a
// leisure weight theta nudged until c(1) == y(1) exactly, which makes capital(2) exactly 0.
// Whether some theta hits equality depends on the roundings, so productivity of period 1
// is varied until one does.
struct ZeroCapital {
    Model m;
    Vec x;
    bool found = false;
};

ZeroCapital zero_capital_case(int nobs) {
    ZeroCapital r;
    r.m = make_model(kClosed1, nobs, 1);
    MODELPARS& p = r.m.p;
    r.x = vec({std::log(std::pow(p.nstar, -p.alpha) * (p.a / p.beta)), p.alpha - 1, 0, -1, 0, 0});
    const double theta0 = p.alpha * (1 - p.nstar) / p.nstar;  // (alpha / theta)(1 - n) / n = 1
    Vec F(6);
    for (int j = 0; j < 400 && !r.found; ++j) {
        r.m.s.shock(1) = 1.0 + 1e-3 * j;
        for (int i = -10; i <= 10 && !r.found; ++i) {
            p.theta = theta0;
            for (int l = 0; l < std::abs(i); ++l)
                p.theta = std::nextafter(p.theta, i > 0 ? std::numeric_limits<double>::infinity() : 0.0);
            GETFIT1(r.m, 6, 6, r.x, F);
            r.found = r.m.s.capital(2) == 0.0 && r.m.s.hours(1) == p.nstar;
        }
    }
    return r;
}

}  // namespace

// Capital exactly 0 is no failure: the simulation goes on into period 2 (where the logs of
// zero capital make the residual infinite, code 4); capital one rounding below 0 is code 3.
TEST(TarquenResidual, ZeroCapitalGoesOn) {
    ZeroCapital z = zero_capital_case(1);
    ASSERT_TRUE(z.found);
    Model& m = z.m;
    Vec F(6, 123.0);
    m.s.hours(2) = -1.0;
    m.s.capital(3) = -1.0;
    GETFIT1(m, 6, 6, z.x, F);
    EXPECT_EQ(m.s.capital(2), 0.0);
    EXPECT_EQ(m.s.hours(2), m.p.nstar);  // lam is not a number, so GETN keeps its start
    EXPECT_EQ(m.s.capital(3), 0.0);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.FErrorType, 4);

    // One step down in theta raises consumption by a rounding: negative capital.
    bool negative = false;
    for (int i = 0; i < 50 && !negative; ++i) {
        m.p.theta = std::nextafter(m.p.theta, 0.0);
        F.fill(123.0);
        GETFIT1(m, 6, 6, z.x, F);
        negative = m.s.capital(2) < 0.0;
    }
    ASSERT_TRUE(negative);
    EXPECT_GT(m.s.capital(2), -1e-15);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.FErrorType, 3);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(F(i), 123.0);

    // nobs = 0: only period 1 is simulated, zero capital is the last value, F is all
    // zeros and 0.0 is a valid fitness.
    ZeroCapital last = zero_capital_case(0);
    ASSERT_TRUE(last.found);
    F.fill(123.0);
    GETFIT1(last.m, 6, 6, last.x, F);
    EXPECT_EQ(last.m.s.capital(2), 0.0);
    EXPECT_EQ(FError, 0);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(F(i), 0.0);
    double fit = -7.0;
    FError = 1;
    GETFIT2(last.m, 6, last.x, fit);
    EXPECT_EQ(FError, 0);
    EXPECT_EQ(fit, 0.0);
}

TEST(TarquenResidual, WrongSizesAreRejected) {
    Model m = quarterly(30, 5);
    const Vec x = near_solution(m.p);
    Vec F(6), shortF(3);
    EXPECT_THROW(GETFIT1(m, 5, 6, x, F), std::invalid_argument);
    EXPECT_THROW(GETFIT1(m, 6, 7, x, F), std::invalid_argument);
    EXPECT_THROW(GETFIT1(m, 6, 6, x, shortF), std::invalid_argument);
    EXPECT_THROW(GETFIT1(m, 6, 6, vec({1, 2}), F), std::invalid_argument);
    double fit;
    EXPECT_THROW(GETFIT2(m, 7, x, fit), std::invalid_argument);
    Model t = m;
    t.p.ta = 0;
    EXPECT_THROW(GETFIT1(t, 6, 6, x, F), std::invalid_argument);
    m.s.hours.resize(3);
    EXPECT_THROW(GETFIT1(m, 6, 6, x, F), std::invalid_argument);
}

TEST(TarquenResidual, BoundRoutinesCallTheModel) {
    Model m = quarterly(50, 5);
    const Vec x = near_solution(m.p);
    Vec F1(6), F2(6);
    GETFIT1(m, 6, 6, x, F1);
    residual_fcn(m)(6, 6, x, F2);
    EXPECT_TRUE(same_bits(F1, F2));
    double fit = 0;
    fitness_fcn(m)(6, x, fit);
    EXPECT_EQ(fit, largest(F1));
}

// The closed form of eta = delta = 1: the residual at xtrue vanishes to rounding, and the
// hours stay at nstar in every period. FOCN(nstar) is a rounding from 0, so GETN takes no
// step; the residual routine's extra Newton step moves them by a rounding at most.
TEST(TarquenClosedForm, ResidualVanishesAtXtrue) {
    for (const Calibration& cal : {kClosed1, kClosed2, kClosed3}) {
        SCOPED_TRACE(testing::Message() << "a " << cal.a << " alpha " << cal.alpha);
        Model m = make_model(cal, 200, 10);
        const Vec xt = closed_form_coef(m.p);
        Vec F(6, 7.0);
        GETFIT1(m, 6, 6, xt, F);
        ASSERT_EQ(FError, 0);
        EXPECT_EQ(m.w.count.steps, 0);
        const double ulp = std::numeric_limits<double>::epsilon() * m.p.nstar;
        for (int t = 1; t <= m.p.ntot - 1; ++t) ASSERT_NEAR(m.s.hours(t), m.p.nstar, 8 * ulp) << t;
        // Each Euler error is a rounding of PSI's size, so F(i) is within a few roundings of
        // the sum of |PSI d(i)| over the sample.
        Vec scale(6, 0.0), d(6);
        for (int t = m.p.ta; t <= m.p.ntot - 2; ++t) {
            DPSI(m.p, xt, m.s.capital(t), m.s.shock(t), d);
            for (int i = 1; i <= 6; ++i) scale(i) += std::fabs(d(1) * d(i));
        }
        double bound = 0.0;
        for (int i = 1; i <= 6; ++i) {
            const double b = 8 * std::numeric_limits<double>::epsilon() * scale(i);
            EXPECT_NEAR(F(i), 0.0, b) << i;
            bound = std::max(bound, b);
        }
        double fit = -2.0;
        GETFIT2(m, 6, xt, fit);
        EXPECT_GE(fit, 0.0);
        EXPECT_LT(fit, bound);
        // Consumption is the share 1 - beta (1 - alpha) of output, capital the rest over a.
        const double s = 1 - m.p.beta * (1 - m.p.alpha);
        for (int t = 1; t <= m.p.ntot - 1; ++t) {
            const double y = std::pow(m.p.nstar, m.p.alpha) * m.s.shock(t) * std::pow(m.s.capital(t), 1 - m.p.alpha);
            ASSERT_NEAR(m.s.cons(t), s * y, 1e-13 * y) << t;
            ASSERT_NEAR(m.s.capital(t + 1), (1 - s) * y / m.p.a, 1e-13 * y) << t;
        }
    }
}

// Along the closed-form path the hours never move, so GETN starts each period within its
// tolerance of the answer and returns the start. A change of X(1) by 1e-9 keeps every period
// there (hours exactly nstar), while the Jacobian's step of 2^-26 in X(3) moves them: with
// GETN's hours alone the residual switches, within one Jacobian step, between frozen and
// re-solved hours, and its central differences mix two slopes. The residual routine's extra
// Newton step puts the hours on the root in both cases, and the two slopes agree to rounding.
TEST(TarquenClosedForm, ExtraNewtonStepRemovesTheKinkOfTheHoursTolerance) {
    Model m = make_model(kClosed1, 200, 10);
    const Vec xt = closed_form_coef(m.p);
    Vec F(6), x = xt;
    x(1) += 1e-9;
    ASSERT_TRUE(literal_residual(m, x, F, getn_public));
    for (int t = 1; t <= m.p.ntot - 1; ++t) ASSERT_EQ(m.s.hours(t), m.p.nstar) << t;
    x = xt;
    x(3) += 1.4901161193847656e-08;
    ASSERT_TRUE(literal_residual(m, x, F, getn_public));
    int moved = 0;
    for (int t = 1; t <= m.p.ntot - 1; ++t) moved += m.s.hours(t) != m.p.nstar;
    EXPECT_GT(moved, 0);

    const double h = 1.4901161193847656e-08;
    struct Case {
        const char* name;
        std::function<double(const Vec&)> f1;
        bool kinked;
    } cases[] = {
        {"GETN's hours",
         [&](const Vec& y) {
             Vec G(6);
             EXPECT_TRUE(literal_residual(m, y, G, getn_public));
             return G(1);
         },
         true},
        {"GETFIT1",
         [&](const Vec& y) {
             Vec G(6);
             GETFIT1(m, 6, 6, y, G);
             EXPECT_EQ(FError, 0);
             return G(1);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto at = [&](double d) {
            Vec y = xt;
            y(3) += d;
            return c.f1(y);
        };
        // Slopes in X(3) from an eighth of a step and from a full step: the curvature over
        // one step is far below 1e-5 of the slope, the rounding of the short difference too.
        const double s_short = (at(h / 8) - at(-h / 8)) / (h / 4);
        const double s_full = (at(h) - at(-h)) / (2 * h);
        if (c.kinked)
            EXPECT_GT(std::fabs(s_full - s_short), 1e-3 * std::fabs(s_short));
        else
            EXPECT_LT(std::fabs(s_full - s_short), 1e-5 * std::fabs(s_short));
    }
}

namespace {

class TarquenSolve : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = std::make_unique<platform::Context>(dir_.path());
        ctx_->console.set_backend(platform::make_headless_backend(false));
        ASSERT_TRUE(ctx_->units.open_text(11, "LogFile.txt", platform::Access::Replace));
        ctx_->units.open_window(10, "Program Progress");
    }
    int solve(const Vec& x0, const toolkit::SYSFCN& fcn, Vec& x, Vec& crit) {
        int ierr = -1;
        crit = Vec(4);
        toolkit::FIXVMN(*ctx_, 6, x0, fcn, x, ierr, crit);
        return ierr;
    }
    test_support::ScratchDir dir_{"tarquen_solve"};
    std::unique_ptr<platform::Context> ctx_;
    // Each test solves from a few starts, in seconds.
    const test_support::TimeCap cap_{std::chrono::seconds(30), "the solves"};
};

double max_diff(const Vec& a, const Vec& b) {
    double r = 0;
    for (int i = 1; i <= a.size(); ++i) r = std::max(r, std::fabs(a(i) - b(i)));
    return r;
}

}  // namespace

// FIXVMN finds xtrue from a start 1e-3 away in every coefficient when the hours are solved
// to machine precision (bisection): the model equations, the closed form and the solver
// agree. With GETN's own tolerance it does not, see the next test.
TEST_F(TarquenSolve, ClosedFormIsTheRootTheSolverFinds) {
    for (const Calibration& cal : {kClosed1, kClosed2}) {
        SCOPED_TRACE(testing::Message() << "a " << cal.a << " alpha " << cal.alpha);
        Model m = make_model(cal, 100, 10);
        const Vec xt = closed_form_coef(m.p);
        Vec x0 = xt;
        for (int i = 1; i <= 6; ++i) x0(i) += i % 2 ? 1e-3 : -1e-3;
        const toolkit::SYSFCN tight = [&m](int, int, const Vec& X, Vec& F) {
            toolkit::FError = literal_residual(m, X, F,
                                               [](Model& mm, double, double lam, double k, double z) {
                                                   return bisect_hours(mm, lam, k, z);
                                               })
                                  ? 0
                                  : 1;
        };
        Vec x, crit;
        EXPECT_EQ(solve(x0, tight, x, crit), 0);
        EXPECT_LT(max_diff(x, xt), 1e-6);
        EXPECT_LE(crit(1), 1e-8);
    }
}

// Full depreciation and log utility with the productivity of a quarterly calibration and a
// long sample: FIXVMN on GETFIT1 reaches status 0 at xtrue from starts 1e-4 and 1e-5 away in
// every coefficient and from one a few percent away in the non-zero ones, for two parameter
// sets. With GETN's hours alone none of these starts ends with status 0: the hours tolerance
// kinks the residual inside the Jacobian's steps. (From a few percent away the solver does
// not always converge even with exact hours; these two starts are ones where it does.)
TEST_F(TarquenSolve, ClosedFormSolvesToXtrueFromNearbyAndFewPercentStarts) {
    struct Set {
        double a, alpha, nstar, beta;
        double f1, f2, f4;  // factors of the few-percent start on X(1), X(2), X(4)
    };
    for (const Set& q : {Set{1.0, 0.64, 0.33, 0.99, 1.02, 0.98, 0.98}, Set{1.02, 0.7, 0.3, 0.96, 0.99, 1.01, 1.01}}) {
        Model m = make_model(Calibration{q.a, q.alpha, q.nstar, q.beta, 1.0, 1.0, 0.95, 0.0072}, 3000, 100);
        const Vec xt = closed_form_coef(m.p);
        struct Start {
            const char* name;
            Vec x0;
        };
        std::vector<Start> starts;
        for (double off : {1e-4, 1e-5}) {
            Vec x0 = xt;
            for (int i = 1; i <= 6; ++i) x0(i) += i % 2 ? off : -off;
            starts.push_back({off == 1e-4 ? "1e-4" : "1e-5", x0});
        }
        Vec x0 = xt;
        x0(1) *= q.f1;
        x0(2) *= q.f2;
        x0(4) *= q.f4;
        starts.push_back({"few percent", x0});
        for (const Start& st : starts) {
            SCOPED_TRACE(testing::Message() << "a " << q.a << " alpha " << q.alpha << " start " << st.name);
            Vec x, crit;
            EXPECT_EQ(solve(st.x0, residual_fcn(m), x, crit), 0);
            EXPECT_LE(crit(1), 1e-8);
            EXPECT_LT(max_diff(x, xt), 1e-6);
        }
    }
}

// The quarterly calibration, where hours move every period: FIXVMN on GETFIT1 from the
// log-linear guess ends with status 0 at a root of the residual.
TEST_F(TarquenSolve, QuarterlyCalibrationSolves) {
    Model m = quarterly(500, 50);
    const Vec x0 = near_solution(m.p);
    Vec x, crit;
    EXPECT_EQ(solve(x0, residual_fcn(m), x, crit), 0);
    EXPECT_LE(crit(1), 1e-8);
    Vec F(6);
    GETFIT1(m, 6, 6, x, F);
    EXPECT_EQ(FError, 0);
    EXPECT_LE(largest(F), 1e-8);
}
