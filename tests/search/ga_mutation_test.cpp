// The per-gene mutation probability of generations after the first: mu1 + mu2 / gen. A
// uniform draw on (0, 1) mutates its gene when it lies below the probability, so a
// probability of exactly 1 mutates every gene and one of 0 none: settings that put the
// formula on those values pin it whatever the draws are.
#include "search/ga_engine.hpp"
#include "search/ga_test_support.hpp"

namespace {

using search::Algo;

class MutationProbability : public gatest::GaTest {};

TEST_F(MutationProbability, IsMu1PlusMu2OverTheGeneration) {
    struct Case {
        double mu1, mu2;
        int ngen;
        bool all;  // in the last generation: every gene mutated (else none)
    };
    // Alternatives each case rules out: (mu1 + mu2) / gen and mu1 + mu2.
    const Case cases[] = {
        {0.5, 1.0, 2, true},    // 1.0;  (mu1 + mu2) / 2 = 0.75
        {-1.0, 2.0, 2, false},  // 0.0;  0.5 and 1.0
        {1.5, -1.0, 2, true},   // 1.0;  0.25 and 0.5
        {0.75, 1.0, 4, true},   // 1.0;  0.4375 and 1.75
        {-0.25, 0.75, 3, false},  // 0.0; 0.1667 and 0.5
    };
    constexpr int kN = 4;
    const search::FITFCN fitness = [](int, const platform::Vec& x, double& f) {
        f = gatest::sum_squares(x);
    };
    struct Setup {
        Algo algo;
        int selection, crossover;
    };
    const Setup setups[] = {{Algo::GA1, 0, 0}, {Algo::GA2, 1, 6}, {Algo::GA2, 2, 2}};
    for (const Setup& su : setups) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (su.algo == Algo::GA1 ? "GA1" : "GA2") << " selection "
                                            << su.selection << " mu1 " << c.mu1 << " mu2 " << c.mu2
                                            << " gen " << c.ngen);
            auto ctx = fresh_context(4711);
            search::GASETTINGS s = su.algo == Algo::GA1 ? search::ga1_defaults() : search::ga2_defaults();
            s.npop = 20;
            s.ngen = c.ngen;
            s.mu1 = c.mu1;
            s.mu2 = c.mu2;
            s.selection = su.selection;
            s.crossover = su.crossover;
            search::Engine e(*ctx, su.algo, s, fitness, kN, search::Variant::Standard);
            platform::Vec x;
            double f = 0.0;
            e.run(x, f);
            EXPECT_EQ(e.NMUTGENES, c.all ? s.npop * kN : 0);
            const std::string shown = ctx->console.line(gatest::kUnit, 15).substr(0, 32);
            EXPECT_EQ(shown, std::string("Number of mutated elements: ") + (c.all ? "  80" : "   0"));
        }
    }
}

}  // namespace
