// Velmora's accuracy statistics: mean squared Euler error, the DM statistic and its
// Monte Carlo.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "support/scratch.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/toolbox.hpp"
#include "velmora/driver.hpp"
#include "velmora/model.hpp"
#include "velmora/model_fixture.hpp"

using platform::Vec;
using toolkit::FError;
using namespace velmora;
using namespace velmora_fixture;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Model realistic(int mod, int nobs = 200, int ta = 20, int lags = 1) {
    return make_model(mod, 0.36, 0.99, 2.0, 0.025, nobs, ta, 0.95, 0.01, lags);
}

class VelmoraAccuracy : public testing::Test {
protected:
    test_support::ScratchDir dir{"velmora_accuracy"};
    platform::Context ctx{dir.path()};
};

// u(t) of the DM rows, from the series as they stand.
double dm_error(const Model& m, int t) {
    const SERIES& s = m.s;
    return euler_ahead(m.p, s.cons(t + 1), s.state(t + 1, 2), s.state(t + 1, 1), s.mu(t + 1)) -
           std::pow(s.cons(t), -m.p.eta);
}

double chi2(double df, float p) {
    return boost::math::quantile(boost::math::chi_squared(df), double(p));
}

}  // namespace

TEST_F(VelmoraAccuracy, GetsseIsZeroAtTheClosedFormAndRepeatable) {
    for (auto [alpha, beta] : {std::pair{0.36, 0.99}, std::pair{0.25, 0.95}}) {
        Model m = make_model(1, alpha, beta, 1.0, 1.0, 150, 5, 0.9, 0.05, 1);
        const Vec x = vec({std::log(1.0 / ((1.0 - alpha * beta) * beta)), -alpha, -1.0});
        const double a = GETSSE(m, x, PSI1);
        EXPECT_EQ(FError, 0);
        EXPECT_GE(a, 0.0);
        EXPECT_LT(a, 1e-25);
        m.s.cons.fill(kNaN);
        const double b = GETSSE(m, x, PSI1);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
}

// GETSSE walks the same path as the residual routine and averages e(t)^2 over the sample.
TEST_F(VelmoraAccuracy, GetsseFollowsTheResidualPath) {
    for (int fam = 1; fam <= 4; ++fam) {
        SCOPED_TRACE(testing::Message() << "family " << fam);
        Model m = realistic(fam);
        const Vec x = near_solution(m.p);
        Vec F(x.size());
        residual_of(fam)(m, x.size(), x.size(), x, F);
        ASSERT_EQ(FError, 0);
        const SERIES fitted = m.s;
        m.s.cons.fill(-1.0);
        m.s.mu.fill(kNaN);
        for (int t = 1; t <= m.p.ntot; ++t) m.s.state(t, 1) = 0.5;
        const double sse = GETSSE(m, x, psi_of(fam));
        EXPECT_EQ(FError, 0);
        EXPECT_TRUE(same_bits(m.s, fitted));
        double sum = 0.0;
        MODELPARS q = m.p;
        for (int t = m.p.ta; t <= m.p.ntot - 2; ++t) {
            const double e = euler_ahead(q, m.s.cons(t + 1), m.s.state(t + 1, 2), m.s.state(t + 1, 1),
                                         m.s.mu(t + 1)) -
                             psi_of(fam)(q, x, m.s.state(t, 1), m.s.state(t, 2));
            sum += e * e;
        }
        EXPECT_EQ(sse, sum / m.p.nobs);
        EXPECT_GT(sse, 0.0);
    }
}

TEST_F(VelmoraAccuracy, GetsseFailureReturnsMinusOne) {
    Model m = realistic(2);
    Vec x = near_solution(m.p);
    x(1) = 900.0;
    m.s.cons.fill(3.0);
    EXPECT_EQ(GETSSE(m, x, PSI2), -1.0);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(m.p.PsiError[0], 1);
    EXPECT_EQ(m.s.state(1, 1), kss(m.p));
    EXPECT_EQ(m.s.cons(1), 3.0);
}

// One instrument, the constant: dm = (sum u)^2 / sum u^2, one degree of freedom.
TEST_F(VelmoraAccuracy, DmstatWithoutLags) {
    Model m = realistic(1, 200, 20, 0);
    const Vec x = near_solution(m.p);
    ASSERT_GT(GETSSE(m, x, PSI1), 0.0);
    const int T = 60;
    double su = 0.0, su2 = 0.0;
    for (int i = 1; i <= T; ++i) {
        const double u = dm_error(m, m.p.ta + i - 1);
        su += u;
        su2 += u * u;
    }
    double dm = 0.0;
    double p[2] = {double(0.025f), double(0.975f)};
    DMSTAT(ctx, m, 0, T, dm, p);
    EXPECT_NEAR(dm, su * su / su2, 1e-12 * (su * su / su2));
    // Chi-square(1) at the probabilities as passed (held in single precision).
    EXPECT_NEAR(p[0], chi2(1, 0.025f), 1e-15);
    EXPECT_NEAR(p[1], chi2(1, 0.975f), 1e-12);
    EXPECT_NEAR(p[0], 0.000982069, 1e-8);
    EXPECT_NEAR(p[1], 5.023886, 1e-5);
}

// Two lags of consumption and productivity: the statistic from an independent 5 x 5 solve.
TEST_F(VelmoraAccuracy, DmstatWithLagsReadsTheRightPeriods) {
    const int L = 2, T = 80, nm = 2 * L + 1;
    // Volatile productivity keeps the instruments far from collinear.
    Model m = make_model(3, 0.36, 0.99, 2.0, 0.025, 200, 10, 0.5, 0.1, L);
    const Vec x = near_solution(m.p);
    ASSERT_GT(GETSSE(m, x, PSI3), 0.0);
    double A[nm][nm + 1] = {};
    for (int i = 1; i <= T; ++i) {
        const int t = L + m.p.ta + i - 1;
        const double u = dm_error(m, t);
        const double h[nm] = {1.0, m.s.cons(t - 1), m.s.cons(t - 2), m.s.state(t - 1, 2), m.s.state(t - 2, 2)};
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
    EXPECT_NEAR(dm, ref, 1e-6 * std::fabs(ref));  // S is poorly conditioned: c lags are close
    EXPECT_NEAR(p[0], chi2(5, 0.05f), 1e-12);
    EXPECT_NEAR(p[1], chi2(5, 0.95f), 1e-12);
    EXPECT_NEAR(p[0], 1.145476, 1e-5);
    EXPECT_NEAR(p[1], 11.070498, 1e-5);
}

// Every path takes P + 1 normals, abandoned ones too; the series end on the last path.
TEST_F(VelmoraAccuracy, SimulateConsumesPPlusOneDrawsPerPath) {
    const int L = 1, T = 40, nofs = 7;
    Model m = realistic(1, 200, 20, L);
    const int P = L + T + m.p.ta;
    const Vec good = near_solution(m.p);
    Vec bad = good;
    bad(1) = 1000.0;
    for (const Vec* x : {static_cast<const Vec*>(&good), static_cast<const Vec*>(&bad)}) {
        SCOPED_TRACE(x == &good ? "valid paths" : "abandoned paths");
        m.s.cons.fill(-7.0);
        platform::RNSET(ctx, 987654);
        std::int32_t count[3] = {9, 9, 9};
        SIMULATE(ctx, m, nofs, L, T, count, 3, *x, PSI1);
        double next = 0.0;
        platform::DRNNOR(ctx, 1, &next);

        platform::RNSET(ctx, 987654);
        std::vector<double> draws(static_cast<size_t>(nofs * (P + 1)));
        platform::DRNNOR(ctx, static_cast<int>(draws.size()), draws.data());
        double replay = 0.0;
        platform::DRNNOR(ctx, 1, &replay);
        EXPECT_EQ(next, replay);
        for (int t = 1; t <= P + 1; ++t) ASSERT_EQ(m.s.eps(t), draws[draws.size() - (P + 1) + (t - 1)]) << t;
        EXPECT_EQ(m.s.eps(P + 2), realistic(1, 200, 20, L).s.eps(P + 2));  // beyond the path: untouched

        if (x == &good) {
            EXPECT_EQ(count[2], nofs);
            EXPECT_LE(count[0] + count[1], nofs);
            EXPECT_NE(m.s.cons(P), -7.0);  // the last DM row reads period P of this path
            EXPECT_EQ(m.s.cons(P + 1), -7.0);
            EXPECT_EQ(m.s.state(1, 2), std::exp(0.01 * m.s.eps(1)));
        } else {
            EXPECT_EQ(count[0], 0);
            EXPECT_EQ(count[1], 0);
            EXPECT_EQ(count[2], 0);
            EXPECT_EQ(FError, 1);
        }
    }
}

TEST_F(VelmoraAccuracy, SimulateWithoutPathsTouchesNothing) {
    Model m = realistic(4);
    const Vec x = near_solution(m.p);
    const SERIES before = m.s;
    for (int nofs : {0, -3}) {
        platform::RNSET(ctx, 4242);
        std::int32_t count[3] = {5, 6, 7};
        SIMULATE(ctx, m, nofs, 1, 30, count, 7, x, PSI4);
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

// A statistic that is not a number is a valid path in neither tail.
TEST_F(VelmoraAccuracy, SimulateCountsANaNStatisticInNeitherTail) {
    Model m = realistic(4, 100, 10, 0);
    Vec x = near_solution(m.p);
    x(1) = kNaN;  // PSI4's value is NaN: no guard and no negative value
    platform::RNSET(ctx, 31337);
    std::int32_t count[3] = {};
    SIMULATE(ctx, m, 3, 0, 20, count, 7, x, PSI4);
    EXPECT_EQ(count[2], 3);
    EXPECT_EQ(count[0], 0);
    EXPECT_EQ(count[1], 0);
}

TEST_F(VelmoraAccuracy, SettingsBeyondThePathAreRejectedBeforeDrawing) {
    Model m = realistic(1, 50, 5, 1);
    const Vec x = near_solution(m.p);
    std::int32_t count[3];
    double dm = 0.0, p[2] = {0.05, 0.95};
    EXPECT_THROW(SIMULATE(ctx, m, 2, 1, 50, count, 3, x, PSI1), std::invalid_argument);  // lags + length > nobs
    EXPECT_THROW(SIMULATE(ctx, m, 2, -1, 10, count, 3, x, PSI1), std::invalid_argument);
    EXPECT_THROW(DMSTAT(ctx, m, 1, 50, dm, p), std::invalid_argument);
    EXPECT_THROW(GETSSE(m, vec({1.0}), PSI1), std::invalid_argument);
    EXPECT_EQ(p[0], 0.05);
}

namespace {

struct TailCase {
    const char* name;
    int L, T;
};

}  // namespace

// Each Monte Carlo path is judged by the 5 % and 95 % quantiles, set afresh for every path;
// the paths are replayed one by one and their statistics compared with the quantiles here.
TEST_F(VelmoraAccuracy, SimulateJudgesEveryPathAtFiveAndNinetyFivePercent) {
    // L = 0 puts a statistic between the 2.5 % and 5 % quantiles, L = 1 one between 95 % and 97.5 %.
    for (const TailCase c : {TailCase{"no lags", 0, 10}, TailCase{"one lag", 1, 40}}) {
        SCOPED_TRACE(c.name);
        const int nofs = 40, df = 2 * c.L + 1;
        Model m = realistic(1, 200, 20, c.L);
        const Vec x = near_solution(m.p);
        platform::RNSET(ctx, 777);
        std::int32_t count[3] = {};
        SIMULATE(ctx, m, nofs, c.L, c.T, count, 3, x, PSI1);

        const double lo = chi2(df, 0.05f), hi = chi2(df, 0.95f);
        const double lo25 = chi2(df, 0.025f), hi975 = chi2(df, 0.975f);
        int below = 0, above = 0, below25 = 0, above975 = 0;
        Model r = realistic(1, 200, 20, c.L);
        platform::RNSET(ctx, 777);
        for (int path = 1; path <= nofs; ++path) {
            std::int32_t one[3];
            SIMULATE(ctx, r, 1, c.L, c.T, one, 3, x, PSI1);
            ASSERT_EQ(one[2], 1);
            double dm = 0.0, p[2] = {0.5, 0.5};
            DMSTAT(ctx, r, c.L, c.T, dm, p);
            below += dm < lo;
            above += dm > hi;
            below25 += dm < lo25;
            above975 += dm > hi975;
        }
        ASSERT_NE(below + above, below25 + above975) << "the case does not tell the two pairs apart";
        EXPECT_EQ(count[2], nofs);
        EXPECT_EQ(count[0], below);
        EXPECT_EQ(count[1], above);
    }
}

namespace {

// A coefficient vector of family 1 under which consumption is the steady-state share of
// output scaled by z^-9: the constraint binds whenever productivity is about 3 % below 1.
Vec binding_family1(const MODELPARS& p) {
    const double ks = kss(p);
    const double saving = p.delta * ks / std::pow(ks, p.alpha);
    return vec({-p.eta * std::log(1.0 - saving) - std::log(p.beta), -p.eta * p.alpha, p.eta * 9.0});
}

int binding_periods(const Model& m) {
    int n = 0;
    for (int t = 1; t <= m.p.ntot - 1; ++t) n += m.s.mu(t) > 0.0;
    return n;
}

struct ReportCase {
    const char* name;
    int mod;
    bool binds;  // the fitted path has binding periods, and the Monte Carlo's last path others
};

}  // namespace

// The accuracy block line by line: every statistic of the fitted path is taken before the
// Monte Carlo replaces it, the DM line carries the 2.5 % / 97.5 % quantiles, and the family
// chosen by "mod" is used throughout.
TEST_F(VelmoraAccuracy, ReportBlockLineByLine) {
    namespace fmt = platform::fmt;
    for (const ReportCase c : {ReportCase{"family 1, binding", 1, true}, ReportCase{"family 3", 3, false}}) {
        SCOPED_TRACE(c.name);
        const DriverSettings d{true, 1, 6, 100};
        Model m = realistic(c.mod, 200, 20, d.lags);
        m.s.coef = c.binds ? binding_family1(m.p) : near_solution(m.p);
        Model ref = m;
        const int df = 2 * d.lags + 1;

        platform::RNSET(ctx, 2468);
        ASSERT_TRUE(ctx.units.open_text(15, "Summary.txt", platform::Access::Replace));
        accuracy_report(ctx, m, d);
        ctx.units.close(15);
        const auto got = dir.lines("Summary.txt");

        const PsiFn psi = c.mod == 1 ? PSI1 : PSI3;
        const double sse = GETSSE(ref, ref.s.coef, psi);
        ASSERT_GT(sse, 0.0);
        const int first = ref.p.ta - 1, n = ref.p.nobs;
        double dm = 0.0, p[2] = {0.5, 0.5};
        DMSTAT(ctx, ref, d.lags, d.length, dm, p);
        const int nbind = binding_periods(ref);
        std::vector<std::string> want = {
            "Sum of squared errors:            " + fmt::F(sse, 20, 15),
            "Standard deviation of consumption:" + fmt::F(toolkit::STDEV(n, ref.s.cons.data() + first), 10, 6),
            "Standard deviation of capital    :" + fmt::F(toolkit::STDEV(n, ref.s.state.col(1) + first), 10, 6),
            "Standard deviation of shock      :" + fmt::F(toolkit::STDEV(n, ref.s.state.col(2) + first), 10, 6),
            "DM-Stat=" + fmt::F(dm, 10, 3) + " Chi(2.5)=" + fmt::F(chi2(df, 0.025f), 7, 3) +
                " Chi(97.5)=" + fmt::F(chi2(df, 0.975f), 7, 3)};
        platform::RNSET(ctx, 2468);
        std::int32_t count[3];
        SIMULATE(ctx, ref, d.nofs, d.lags, d.length, count, ref.p.ncoef, ref.s.coef, psi);
        ASSERT_EQ(count[2], d.nofs);
        if (c.binds) {
            ASSERT_GT(nbind, 0);
            ASSERT_NE(nbind, binding_periods(ref)) << "the Monte Carlo path would give the same count";
        }
        want.push_back("Total valid Simulations:" + fmt::I(count[2], 5));
        want.push_back("in the lower tail      :" + fmt::I(count[0], 5));
        want.push_back("in the upper tail      :" + fmt::I(count[1], 5));
        want.push_back("Percentage in the lower tail:" + fmt::F(count[0] * 100.0 / count[2], 6, 2));
        want.push_back("Percentage in the upper tail:" + fmt::F(count[1] * 100.0 / count[2], 6, 2));
        want.push_back("Number of binding constraints:" + fmt::I(nbind, 5));

        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
        // The report ends on the Monte Carlo's last path.
        EXPECT_TRUE(same_bits(m.s, ref.s));
    }
}
