// Ostrelin's accuracy statistics: the DM statistic against sums formed here, and the Monte
// Carlo's counting.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "ostrelin/driver.hpp"
#include "ostrelin/model_fixture.hpp"
#include "platform/numlib.hpp"
#include "support/scratch.hpp"

namespace {

using ostrelin::Model;
using platform::Vec;

// A solved-looking path: the closed-form vector on an economy near it.
Model path_model() {
    // With eta = 1.2 and delta = 0.8 the closed-form vector is close to a solution without being
    // one, so the Euler errors are not 0. At eta = delta = 1 they would vanish up to rounding and
    // leave the statistic a ratio of noise.
    Model m = ostrelin_fixture::make_seeded(1, 0.36, 0.99, 1.2, 0.8, 200, 10, 0.95, 0.01, 4711);
    int status = 0;
    ostrelin::GETPHI(m, ostrelin_fixture::closed_form(m.p), status);
    EXPECT_EQ(status, 0);
    return m;
}

// Reads consumption and state of period t + 1. With nobs = 200 and ta = 10 the last t used is 209,
// and period 210 is the last one with consumption, since ntot is 211.
double euler_error(const Model& m, int t) {
    const auto& p = m.p;
    const double c = m.s.cons(t), c1 = m.s.cons(t + 1);
    const double k1 = m.s.state(t + 1, 1), z1 = m.s.state(t + 1, 2);
    return p.beta * std::pow(c1, -p.eta) * ((1 - p.delta) + p.alpha * z1 * std::pow(k1, p.alpha - 1)) -
           std::pow(c, -p.eta);
}

// b' S^-1 b by Gaussian elimination with partial pivoting.
double quadratic_form(std::vector<std::vector<double>> S, std::vector<double> b) {
    // S is a copy that the elimination overwrites. x starts as b and becomes the solution, while b
    // stays intact for the product at the end.
    const std::size_t n = b.size();
    std::vector<double> x = b;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t piv = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::fabs(S[i][k]) > std::fabs(S[piv][k])) piv = i;
        std::swap(S[k], S[piv]);
        std::swap(x[k], x[piv]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = S[i][k] / S[k][k];
            for (std::size_t j = k; j < n; ++j) S[i][j] -= f * S[k][j];
            x[i] -= f * x[k];
        }
    }
    // k is unsigned, so it is tested before it is decremented: the body sees n - 1 down to 0, and
    // an empty system gives 0.
    for (std::size_t k = n; k-- > 0;) {
        for (std::size_t j = k + 1; j < n; ++j) x[k] -= S[k][j] * x[j];
        x[k] /= S[k][k];
    }
    double q = 0.0;
    for (std::size_t i = 0; i < n; ++i) q += b[i] * x[i];
    return q;
}

class Accuracy : public ::testing::Test {
protected:
    // Members are built in order of declaration and ctx_ needs the folder's path, so dir_ has to
    // come first.
    test_support::ScratchDir dir_{"ostrelin-accuracy"};
    platform::Context ctx_{dir_.path()};
};

TEST_F(Accuracy, NoLagsIsTheSquaredMeanOverTheMeanSquare) {
    Model m = path_model();
    double su = 0.0, su2 = 0.0;
    for (int t = m.p.ta; t <= m.p.ta + m.p.nobs - 1; ++t) {
        const double u = euler_error(m, t);
        su += u;
        su2 += u * u;
    }
    // p takes the two probabilities in and brings the chi-square critical values back, so it must
    // be filled again before each call.
    double p[2] = {double(0.025f), double(0.975f)};
    double dm = 0.0;
    ostrelin::DMSTAT(ctx_, m, 0, dm, p);
    // With the constant as sole instrument, b is su and S is su2, so b' S^-1 b reduces to this
    // ratio.
    EXPECT_NEAR(dm, su * su / su2, 1e-12 * (su * su / su2));
    // One degree of freedom.
    EXPECT_NEAR(p[0], 0.000982069, 1e-8);
    EXPECT_NEAR(p[1], 5.023886, 1e-5);  // at 0.975 held in single precision: 1.8e-6 higher
}

TEST_F(Accuracy, LagsAddConsumptionAndProductivityInstruments) {
    Model m = path_model();
    for (int L : {1, 3}) {
        const int k = 2 * L + 1;
        std::vector<double> b(static_cast<std::size_t>(k), 0.0);
        std::vector<std::vector<double>> S(static_cast<std::size_t>(k), std::vector<double>(static_cast<std::size_t>(k), 0.0));
        // The instruments reach back to t - L, so the sum starts L periods late: for L = 3 it runs
        // from 13 to 209, 197 terms.
        for (int t = L + m.p.ta; t <= m.p.nobs + m.p.ta - 1; ++t) {
            std::vector<double> h = {1.0};
            for (int j = 1; j <= L; ++j) h.push_back(m.s.cons(t - j));
            for (int j = 1; j <= L; ++j) h.push_back(m.s.state(t - j, 2));
            const double u = euler_error(m, t);
            for (std::size_t i = 0; i < h.size(); ++i) {
                b[i] += u * h[i];
                for (std::size_t j = 0; j < h.size(); ++j) S[i][j] += u * u * h[i] * h[j];
            }
        }
        const double want = quadratic_form(S, b);
        double p[2] = {0.05, 0.95};
        double dm = 0.0;
        ostrelin::DMSTAT(ctx_, m, L, dm, p);
        EXPECT_NEAR(dm, want, 1e-6 * std::fabs(want)) << L;
        if (L == 1) {  // 3 degrees of freedom
            EXPECT_NEAR(p[0], 0.3518463, 1e-6);
            EXPECT_NEAR(p[1], 7.814728, 1e-6);
        }
    }
}

TEST_F(Accuracy, NoPathsTouchNothing) {
    Model m = path_model();
    const Model before = m;
    // The 7s show that SIMULATE clears the counters itself, even when it has no path to run.
    std::int32_t counts[3] = {7, 7, 7};
    ostrelin::SIMULATE(ctx_, m, 0, 1, counts, m.p.ncoef, ostrelin_fixture::closed_form(m.p));
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 0);
    EXPECT_EQ(m.s.eps, before.s.eps);
    EXPECT_EQ(m.s.state, before.s.state);
    EXPECT_EQ(m.s.cons, before.s.cons);
}

TEST_F(Accuracy, PathsWithCapitalAtZeroOrBelowAreNotCounted) {
    Model m = path_model();
    const Vec eps = m.s.eps;
    std::int32_t counts[3] = {7, 7, 7};
    Vec g = ostrelin_fixture::closed_form(m.p);
    g(1) = -30.0;  // consumption far above output
    ostrelin::SIMULATE(ctx_, m, 5, 1, counts, m.p.ncoef, g);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 0);
    EXPECT_NE(m.s.eps, eps);  // the draws were made all the same
}

// A Monte Carlo path whose capital falls to exactly 0 is discarded like one that falls
// below.
TEST_F(Accuracy, APathWithCapitalOfExactlyZeroIsNotCounted) {
    ostrelin_fixture::ZeroCapital e = ostrelin_fixture::zero_capital_economy(60, 5);
    ASSERT_EQ(e.gamma.size(), 3) << "no vector gives capital of exactly 0";
    std::int32_t counts[3] = {7, 7, 7};
    ostrelin::SIMULATE(ctx_, e.m, 4, 1, counts, e.m.p.ncoef, e.gamma);
    // The series still hold the last path, so this proves that capital really was 0 and not merely
    // below it.
    EXPECT_EQ(e.m.s.state(2, 1), 0.0);
    EXPECT_EQ(e.m.s.state(2, 2), 1.0);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 0);
}

TEST_F(Accuracy, EveryValidPathIsCountedOnceAndEachPathTakesNtotDraws) {
    Model m = path_model();
    platform::RNSET(ctx_, 99);
    std::int32_t counts[3];
    ostrelin::SIMULATE(ctx_, m, 30, 1, counts, m.p.ncoef, ostrelin_fixture::closed_form(m.p));
    EXPECT_EQ(counts[2], 30);
    EXPECT_LE(counts[0] + counts[1], 30);
    // The series hold the last path: its draws are the 30th ntot draws from the seed.
    platform::Context other(dir_.path());
    // A second context has its own generator. Replaying 30 blocks of 211 draws leaves the last
    // block in e; a path that drew one number more or fewer would shift it.
    platform::RNSET(other, 99);
    Vec e(m.p.ntot);
    for (int i = 0; i < 30; ++i) platform::DRNNOR(other, m.p.ntot, e.data());
    EXPECT_EQ(m.s.eps, e);
}

}  // namespace
