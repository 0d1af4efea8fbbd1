// The random draws of the first generation and of one family, in order and number: a
// search with two members runs on a seed, the fitness routine notes every point and the
// generator's place in the stream, and a replay of the same seed draws what the tables
// say a family draws, in that order, and must meet every evaluation at the same place
// and end the generation at the same place.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>
#include <string>

#include "search/ga_engine.hpp"
#include "search/ga_test_support.hpp"
#include "support/cases.hpp"

namespace {

using platform::Vec;
using search::Algo;

struct Recorded {
    Vec x;
    platform::Rng rng;
};

struct DrawCase {
    const char* name;
    Algo algo;
    int selection;
    int crossover;
    double probco;
    std::set<int> codes;  // operator codes the family must show over the seeds (0: none)
};

using test_support::PrintTo;

class DrawOrder : public gatest::GaTest, public ::testing::WithParamInterface<DrawCase> {};

constexpr int kN = 3;

search::GASETTINGS family_settings(const DrawCase& c) {
    search::GASETTINGS s = c.algo == Algo::GA1 ? search::ga1_defaults() : search::ga2_defaults();
    s.npop = 2;
    s.ngen = 2;  // generation 1 of 2: mutation steps are not zero
    s.probco = c.probco;
    s.mu1 = 0.3;
    s.mu2 = 0.2;
    s.mu3 = 2.0;
    s.sigma = 0.7;
    s.selection = c.selection;
    s.crossover = c.crossover;
    return s;
}

// The family of generation 1 as the tables describe it; returns the operator code used
// (0 when the family was not crossed).
int replay_family(platform::Context& R, const DrawCase& c, const search::GASETTINGS& s,
                  const std::vector<Recorded>& calls) {
    std::size_t next = 0;
    auto meet = [&](const Vec& x) {
        ASSERT_LT(next, calls.size());
        EXPECT_EQ(calls[next].x, x) << "evaluation " << next + 1;
        EXPECT_TRUE(gatest::same_stream(calls[next].rng, R.rng)) << "evaluation " << next + 1;
        ++next;
    };
    auto uniform = [&] {
        double u;
        platform::dRNUN(R, 1, &u);
        return u;
    };
    auto integer = [&](int k) {
        std::int32_t v;
        platform::RNUND(R, 1, k, &v);
        return int(v);
    };

    platform::RNOPT(R, 4);
    Vec pop[2] = {Vec(kN), Vec(kN)};
    double fit[2];
    for (int i = 0; i < 2; ++i) {
        platform::DRNNOR(R, kN, pop[i].data());
        for (int j = 1; j <= kN; ++j) pop[i](j) = pop[i](j) * s.sigma;
        meet(pop[i]);
        fit[i] = gatest::sum_squares(pop[i]);
    }

    Vec P1, P2;
    if (c.algo == Algo::GA2 && c.selection == 2) {
        double p = uniform();
        double w[2] = {1.0 / fit[0], 1.0 / fit[1]};
        const double mean = (w[0] + w[1]) / 2;
        int picks[2] = {2, 2}, m = 0;
        double a = 0.0;
        for (int i = 0; i < 2; ++i) {
            a += w[i] / mean;
            while (a > p && m < 2) {
                picks[m++] = i + 1;
                p += 1.0;
            }
        }
        P1 = pop[picks[0] - 1];
        P2 = pop[picks[1] - 1];
    } else {
        std::int32_t ir[4], order[4];
        platform::RNUND(R, 4, 2, ir);
        double f4[4];
        for (int r = 0; r < 4; ++r) f4[r] = fit[ir[r] - 1];
        platform::DSORTQX('A', 4, f4, 1, order);
        P1 = pop[ir[order[0] - 1] - 1];
        P2 = pop[ir[order[1] - 1] - 1];
    }

    Vec C1 = P1, C2 = P2;
    int code = 0;
    if (uniform() <= s.probco) {
        if (c.algo == Algo::GA1) {
            const int kind = integer(3);
            code = kind == 1 ? 3 : kind == 2 ? 5 : 4;
        } else {
            code = c.crossover == 6 ? integer(5) : c.crossover;
        }
        switch (code) {
            case 1:
                for (int j = 1; j <= kN; ++j) {
                    double lo = std::min(P1(j), P2(j)), hi = std::max(P1(j), P2(j));
                    const double d = hi - lo;
                    lo -= 0.5 * d;
                    hi += 0.5 * d;
                    C1(j) = lo + (hi - lo) * uniform();
                    C2(j) = lo + (hi - lo) * uniform();
                }
                break;
            case 2: {
                Vec cand[3] = {Vec(kN), Vec(kN), Vec(kN)};
                double f3[3];
                for (int j = 1; j <= kN; ++j) {
                    cand[0](j) = 0.5 * P1(j) + 0.5 * P2(j);
                    cand[1](j) = 1.5 * P1(j) - 0.5 * P2(j);
                    cand[2](j) = 1.5 * P2(j) - 0.5 * P1(j);
                }
                for (int r = 0; r < 3; ++r) {
                    meet(cand[r]);
                    f3[r] = gatest::sum_squares(cand[r]);
                }
                std::int32_t o3[3];
                platform::DSORTQX('A', 3, f3, 1, o3);
                // sum of squares of a normal draw is positive: the first two rows win
                C1 = cand[o3[0] - 1];
                C2 = cand[o3[1] - 1];
                break;
            }
            case 3: {
                const double w = uniform();
                for (int j = 1; j <= kN; ++j) {
                    C1(j) = w * P1(j) + (1.0 - w) * P2(j);
                    C2(j) = w * P2(j) + (1.0 - w) * P1(j);
                }
                break;
            }
            case 4:
                for (int j = 1; j <= kN; ++j)
                    if (uniform() > 0.5) std::swap(C1(j), C2(j));
                break;
            case 5: {
                const int cut = integer(kN - 1);
                for (int j = cut + 1; j <= kN; ++j) std::swap(C1(j), C2(j));
                break;
            }
        }
    }

    const double prob = s.mu1 + s.mu2 / 1.0;
    const double e = std::pow(1.0 - 1.0 / 2.0, s.mu3);
    for (Vec* child : {&C1, &C2}) {
        for (int j = 1; j <= kN; ++j) {
            if (!(uniform() < prob)) continue;
            double z, r[2];
            platform::DRNNOR(R, 1, &z);
            platform::dRNUN(R, 2, r);
            const double step = (1.0 - std::pow(r[1], e)) * z;
            (*child)(j) = r[0] > 0.5 ? (*child)(j) + step : (*child)(j) - step;
        }
    }
    meet(C1);
    meet(C2);
    return code;
}

TEST_P(DrawOrder, FamilyDrawsComeInTheOrderAndNumberOfTheTables) {
    const DrawCase& c = GetParam();
    const search::GASETTINGS base = family_settings(c);
    std::set<int> seen;
    for (int k = 1; k <= 400 && (k <= 10 || seen != c.codes); ++k) {
        // Seeds spread over the generator's range: small seeds start with tiny draws.
        const std::int32_t seed = std::int32_t(1 + (std::int64_t(k) * 53712347) % 2147483646);
        ctx_ = fresh_context(seed);
        std::vector<Recorded> calls;
        platform::Context& ctx = *ctx_;
        search::FITFCN fcn = [&](int, const Vec& x, double& f) {
            calls.push_back({x, ctx.rng});
            f = gatest::sum_squares(x);
        };
        search::GASETTINGS s = base;
        Vec X;
        double F;
        if (c.algo == Algo::GA1)
            search::GSEARCH1(ctx, s, fcn, kN, X, F);
        else
            search::GSEARCH2(ctx, s, fcn, kN, X, F);

        platform::Context R(dir_.path());
        platform::RNSET(R, seed);
        seen.insert(replay_family(R, c, s, calls));

        // The family's last draw is the last of its generation: survivors, display and
        // elitism draw nothing, so the stream stands where the replay left it.
        auto G = fresh_context(seed);
        const search::FITFCN quiet = [](int, const Vec& x, double& f) {
            f = gatest::sum_squares(x);
        };
        search::Engine e(*G, c.algo, s, quiet, kN, search::Variant::Standard);
        platform::RNOPT(*G, 4);
        e.first_generation(X, F);
        e.generation(1);
        EXPECT_TRUE(gatest::same_stream(G->rng, R.rng)) << "draws after the family";
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed;
            return;
        }
    }
    EXPECT_EQ(seen, c.codes);
}

INSTANTIATE_TEST_SUITE_P(
    Search, DrawOrder,
    ::testing::Values(
        DrawCase{"GA1", Algo::GA1, 0, 0, 2.0, {3, 4, 5}},
        DrawCase{"GA1_never_crossed", Algo::GA1, 0, 0, 0.0, {0}},
        DrawCase{"tournament_blend", Algo::GA2, 1, 1, 2.0, {1}},
        DrawCase{"tournament_linear", Algo::GA2, 1, 2, 2.0, {2}},
        DrawCase{"tournament_arith", Algo::GA2, 1, 3, 2.0, {3}},
        DrawCase{"tournament_uniform", Algo::GA2, 1, 4, 2.0, {4}},
        DrawCase{"tournament_onepoint", Algo::GA2, 1, 5, 2.0, {5}},
        DrawCase{"tournament_random", Algo::GA2, 1, 6, 2.0, {1, 2, 3, 4, 5}},
        DrawCase{"sus_blend", Algo::GA2, 2, 1, 2.0, {1}},
        DrawCase{"sus_linear", Algo::GA2, 2, 2, 2.0, {2}},
        DrawCase{"sus_arith", Algo::GA2, 2, 3, 2.0, {3}},
        DrawCase{"sus_uniform", Algo::GA2, 2, 4, 2.0, {4}},
        DrawCase{"sus_onepoint", Algo::GA2, 2, 5, 2.0, {5}},
        DrawCase{"sus_random", Algo::GA2, 2, 6, 2.0, {1, 2, 3, 4, 5}},
        // No family crossed: no operator code is drawn either.
        DrawCase{"sus_random_never_crossed", Algo::GA2, 2, 6, -1.0, {0}},
        // The default probco mixes crossed and uncrossed families.
        DrawCase{"tournament_random_default_probco", Algo::GA2, 1, 6, double(0.95f),
                 {0, 1, 2, 3, 4, 5}}),
    test_support::by_label);

}  // namespace
