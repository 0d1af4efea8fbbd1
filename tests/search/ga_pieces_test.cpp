// The engine's pieces driven directly: the family sort, the linear crossover's choice
// and the sampling walk.
#include <algorithm>
#include <cmath>
#include <set>
#include <limits>
#include <string>
#include <vector>

#include "search/ga_engine.hpp"
#include "search/ga_test_support.hpp"

namespace {

using platform::Vec;
using search::Algo;
using search::Engine;

TEST(GaDefaults, BuiltInSettings) {
    const search::GASETTINGS a = search::ga1_defaults();
    EXPECT_EQ(a.npop, 50);
    EXPECT_EQ(a.ngen, 100);
    EXPECT_EQ(a.probco, 0.949999988079071);
    EXPECT_EQ(a.mu1, 0.15000000596046448);
    EXPECT_EQ(a.mu2, 0.33000001311302185);
    EXPECT_EQ(a.mu3, 2.0);
    EXPECT_EQ(a.sigma, 1.0);
    const search::GASETTINGS b = search::ga2_defaults();
    EXPECT_EQ(b.npop, 50);
    EXPECT_EQ(b.ngen, 150);
    EXPECT_EQ(b.probco, 0.949999988079071);
    EXPECT_EQ(b.mu1, 0.25);
    EXPECT_EQ(b.mu2, 0.33000001311302185);
    EXPECT_EQ(b.mu3, 2.0);
    EXPECT_EQ(b.sigma, 1.0);
    EXPECT_EQ(b.selection, 2);
    EXPECT_EQ(b.crossover, 6);
}

// Rows 1, 2 are the parents, 3, 4 the children.
TEST(GaFamilySort, TwoBestThatCouldBeEvaluatedSurvive) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double f[4];
        int first, second;
    } cases[] = {
        {{1.0, 2.0, -1.0, 0.5}, 4, 1},   // a failed child sorts first and never survives
        {{1.0, 2.0, 1.0, 2.0}, 1, 3},    // unchanged copies: first parent and its copy
        {{0.0, 5.0, -1.0, -1.0}, 1, 2},  // both children fail; fitness 0 survives
        {{3.0, 4.0, 0.0, 0.0}, 4, 3},    // equal children in the sort's order
        {{3.0, 4.0, -1.0, 0.0}, 4, 1},
        {{2.0, 2.0, 2.0, 2.0}, 1, 2},    // ties keep the sort's order
        {{1.0, 2.0, nan, -1.0}, 0, 0},   // the second survivor is never the failed child
    };
    for (const Case& c : cases) {
        std::int32_t order[4];
        int a = 0, b = 0;
        search::family_survivors(c.f, order, a, b);
        if (c.first == 0) {
            EXPECT_NE(a, 4);
            EXPECT_NE(b, 4);
            EXPECT_NE(a, b);
            continue;
        }
        EXPECT_EQ(a, c.first) << c.f[0] << " " << c.f[1] << " " << c.f[2] << " " << c.f[3];
        EXPECT_EQ(b, c.second) << c.f[0] << " " << c.f[1] << " " << c.f[2] << " " << c.f[3];
    }
}

class GaPieces : public gatest::GaTest {
protected:
    search::GASETTINGS settings(int npop) {
        search::GASETTINGS s = search::ga2_defaults();
        s.npop = npop;
        return s;
    }
};

TEST_F(GaPieces, LinearCrossoverPicksTheBestTwoAboveZero) {
    // Candidates: m = (P1 + P2) / 2, a = 1.5 P1 - 0.5 P2, b = 1.5 P2 - 0.5 P1.
    const Vec m = [] { Vec v(2); v(1) = 2.0; v(2) = 3.0; return v; }();
    const Vec a = [] { Vec v(2); v(1) = 1.0; v(2) = 2.0; return v; }();
    const Vec b = [] { Vec v(2); v(1) = 3.0; v(2) = 4.0; return v; }();
    struct Case {
        double fm, fa, fb;
        int c1, c2;  // 0 = m, 1 = a, 2 = b
    } cases[] = {
        {-1.0, 0.0, 0.7, 2, 1},   // L = 3: the 0.7 candidate, and a whatever its fitness
        {0.7, -1.0, 0.0, 0, 1},   // L = 3 again: m, then a with its -1
        {3.0, 1.0, 2.0, 1, 2},    // all above 0: the two smallest, smaller first
        {-1.0, 5.0, 2.0, 2, 1},   // L = 2
        {-1.0, -1.0, -1.0, 0, 1}, // none: m and a stay
        {0.0, 0.0, 0.0, 0, 1},    // 0 does not qualify
    };
    const Vec* cand[3] = {&m, &a, &b};
    for (const Case& c : cases) {
        int calls = 0;
        search::FITFCN fcn = [&](int, const Vec& x, double& f) {
            ++calls;
            f = x == m ? c.fm : x == a ? c.fa : c.fb;
        };
        Engine e(ctx(), Algo::GA2, settings(2), fcn, 2, search::Variant::Standard);
        e.P1(1) = 1.5;
        e.P1(2) = 2.5;
        e.P2(1) = 2.5;
        e.P2(2) = 3.5;
        const platform::Rng before = ctx().rng;
        e.cross_linear();
        const double fit[3] = {c.fm, c.fa, c.fb};
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(e.C1, *cand[c.c1]) << c.fm << " " << c.fa << " " << c.fb;
        EXPECT_EQ(e.C2, *cand[c.c2]) << c.fm << " " << c.fa << " " << c.fb;
        EXPECT_EQ(e.C1f, fit[c.c1]);
        EXPECT_EQ(e.C2f, fit[c.c2]);
        EXPECT_TRUE(gatest::same_stream(before, ctx().rng)) << "linear crossover draws nothing";
    }
}

// Fitness values into POP, then one walk.
std::vector<int> walk(Engine& e, int N, const std::vector<double>& fitness) {
    for (std::size_t i = 0; i < fitness.size(); ++i) e.POP(int(i) + 1, N + 1) = fitness[i];
    e.sampling_walk();
    return std::vector<int>(e.SELIDX.begin(), e.SELIDX.end());
}

TEST_F(GaPieces, SamplingWalkWithEqualFitnessPicksEachMemberOnceInOrder) {
    const int N = 2;
    search::FITFCN fcn = [](int, const Vec&, double& f) { f = 0.0; };
    Engine e(ctx(), Algo::GA2, settings(6), fcn, N, search::Variant::Standard);
    for (std::int32_t seed : {1, 77, 4242}) {
        platform::RNSET(ctx(), seed);
        EXPECT_EQ(walk(e, N, {2.0, 2.0, 2.0, 2.0, 2.0, 2.0}), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(e.POP(i, N + 2), 1.0);
        // Weights that only add up to npop up to rounding still give one pick each.
        EXPECT_EQ(walk(e, N, {2.5, 2.5, 2.5, 2.5, 2.5, 2.5}), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(walk(e, N, {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    }
}

TEST_F(GaPieces, SamplingWalkPicksAWeightOf34ThreeOrFourTimesInARow) {
    const int N = 2;
    search::FITFCN fcn = [](int, const Vec&, double& f) { f = 0.0; };
    // Weights 1/F add up to npop = 6: 3.4 for member 3, 0.52 for the other five.
    Engine e(ctx(), Algo::GA2, settings(6), fcn, N, search::Variant::Standard);
    std::set<int> counts;
    for (std::int32_t k = 1; k <= 40; ++k) {
        // Seeds spread over the generator's range: small seeds start with tiny draws.
        platform::RNSET(ctx(), std::int32_t(1 + (std::int64_t(k) * 53712347) % 2147483646));
        const double f = 1.0 / 0.52;
        std::vector<int> picks = walk(e, N, {f, f, 1.0 / 3.4, f, f, f});
        ASSERT_EQ(picks.size(), 6u);
        EXPECT_TRUE(std::is_sorted(picks.begin(), picks.end()));
        const int n3 = int(std::count(picks.begin(), picks.end(), 3));
        EXPECT_TRUE(n3 == 3 || n3 == 4) << n3;
        counts.insert(n3);
        // picked consecutively, so at least one family mates member 3 with itself
        bool self_mated = false;
        for (int k = 0; k < 3; ++k) self_mated |= picks[2 * k] == 3 && picks[2 * k + 1] == 3;
        EXPECT_TRUE(self_mated);
    }
    EXPECT_EQ(counts, (std::set<int>{3, 4}));
}

TEST_F(GaPieces, SamplingWalkWithFitnessZeroStaysInsideItsTable) {
    const int N = 2;
    const double inf = std::numeric_limits<double>::infinity();
    search::FITFCN fcn = [](int, const Vec&, double& f) { f = 0.0; };
    Engine e(ctx(), Algo::GA2, settings(4), fcn, N, search::Variant::Standard);
    // A fitness of 0 weighs as much as the best finite member.
    EXPECT_EQ(walk(e, N, {0.0, 1.0, 1.0, 1.0}), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(walk(e, N, {0.0, 0.0, 0.0, 0.0}), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(walk(e, N, {inf, inf, inf, inf}), (std::vector<int>{1, 2, 3, 4}));
    // Reciprocals near the largest double overflow the sum of the weights.
    std::vector<int> picks = walk(e, N, {1e-308, 1e-308, 1e-308, 1e-308});
    EXPECT_EQ(picks, (std::vector<int>{1, 2, 3, 4}));
    // Only 0 and one member: whatever the rounding, exactly four picks from 1..4.
    for (std::int32_t seed = 1; seed <= 20; ++seed) {
        platform::RNSET(ctx(), seed);
        picks = walk(e, N, {0.0, 3.0, 0.0, 7.0});
        for (int p : picks) EXPECT_TRUE(p >= 1 && p <= 4);
    }
}

}  // namespace
