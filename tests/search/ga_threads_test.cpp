// The searches give the same result, window and generator place on any number of
// threads. The fitness routine keeps scratch storage of its own per worker, like a model
// copy, and fails on a part of the space, so that first-generation redraws, failed
// children and every crossover code happen.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "search/ga_engine.hpp"
#include "search/ga_test_support.hpp"
#include "support/threads.hpp"

namespace {

using platform::Vec;
using search::Algo;

constexpr int kN = 4;

struct Outcome {
    Vec x;
    double f = 0.0;
    std::vector<std::string> window;
    platform::Rng rng;
};

// sum (x_j - j/4)^2 with a scratch copy of the point; negative (failed) where x_1 > 0.6.
search::FITFCN scratch_fitness() {
    auto scratch = std::make_shared<Vec>(kN);
    return [scratch](int N, const Vec& x, double& f) {
        Vec& s = *scratch;
        for (int j = 1; j <= N; ++j) s(j) = x(j) - 0.25 * j;
        if (x(1) > 0.6) {
            f = -1.0;
            return;
        }
        f = gatest::sum_squares(s);
    };
}

class SearchThreads : public gatest::GaTest {
protected:
    Outcome run(Algo algo, int selection, int crossover, int threads, double sigma = 1.0) {
        test_support::Threads t(threads);
        auto ctx = fresh_context(20240305);
        search::GASETTINGS s = algo == Algo::GA1 ? search::ga1_defaults() : search::ga2_defaults();
        s.npop = 24;
        s.ngen = 12;
        s.sigma = sigma;
        s.selection = selection;
        s.crossover = crossover;
        const search::FITFCN own = scratch_fitness();
        const search::FITMAKER make = [] { return scratch_fitness(); };
        Outcome o;
        if (algo == Algo::GA1)
            search::GSEARCH1(*ctx, s, own, make, kN, o.x, o.f);
        else
            search::GSEARCH2(*ctx, s, own, make, kN, o.x, o.f);
        for (int r = 1; r <= 20; ++r) o.window.push_back(ctx->console.line(gatest::kUnit, r));
        o.rng = ctx->rng;
        return o;
    }
};

void expect_same(const Outcome& a, const Outcome& b) {
    ASSERT_EQ(a.x.size(), b.x.size());
    EXPECT_EQ(std::memcmp(a.x.data(), b.x.data(), sizeof(double) * a.x.size()), 0);
    EXPECT_EQ(std::memcmp(&a.f, &b.f, sizeof(double)), 0);
    EXPECT_EQ(a.window, b.window);
    EXPECT_TRUE(gatest::same_stream(a.rng, b.rng));
}

TEST_F(SearchThreads, EightThreadsGiveTheResultsOfOne) {
    struct Case {
        Algo algo;
        int selection, crossover;
        double sigma;
    };
    // sigma 1.0 draws a first-generation start and a redraw alike; 0.7 tells them apart, so
    // that a failed start breaks a batch of draws made ahead.
    std::vector<Case> cases = {{Algo::GA1, 0, 0, 1.0}, {Algo::GA1, 0, 0, 0.7}, {Algo::GA2, 1, 1, 0.7}};
    for (int sel = 1; sel <= 2; ++sel)
        for (int cr = 1; cr <= 6; ++cr) cases.push_back({Algo::GA2, sel, cr, 1.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.algo == Algo::GA1 ? "GA1" : "GA2") << " selection "
                                        << c.selection << " crossover " << c.crossover << " sigma "
                                        << c.sigma);
        const Outcome one = run(c.algo, c.selection, c.crossover, 1, c.sigma);
        const Outcome eight = run(c.algo, c.selection, c.crossover, 8, c.sigma);
        const Outcome again = run(c.algo, c.selection, c.crossover, 8, c.sigma);
        const Outcome three = run(c.algo, c.selection, c.crossover, 3, c.sigma);
        expect_same(one, eight);
        expect_same(eight, again);
        expect_same(one, three);
        EXPECT_GE(one.f, 0.0);
    }
}

// The maker's routines are the ones evaluated: a search whose made routines count their
// calls shares the evaluations out; the caller's own routine alone does them on one thread.
TEST_F(SearchThreads, MadeRoutinesTakeTheirShare) {
    auto calls = std::make_shared<std::vector<int>>();
    int own_calls = 0;
    const search::FITFCN own = [&own_calls](int, const Vec& x, double& f) {
        ++own_calls;
        f = gatest::sum_squares(x);
    };
    const search::FITMAKER make = [calls] {
        calls->push_back(0);
        const std::size_t i = calls->size() - 1;
        return search::FITFCN([calls, i](int, const Vec& x, double& f) {
            __atomic_fetch_add(&(*calls)[i], 1, __ATOMIC_RELAXED);
            f = gatest::sum_squares(x);
        });
    };
    search::GASETTINGS s = search::ga1_defaults();
    s.npop = 16;
    s.ngen = 3;
    {
        test_support::Threads t(4);
        Vec x;
        double f;
        search::GSEARCH1(ctx(), s, own, make, kN, x, f);
    }
    ASSERT_EQ(calls->size(), 3u);  // workers 1..3; worker 0 is the caller's routine
    int made = 0;
    for (int c : *calls) made += c;
    EXPECT_EQ(own_calls + made, 16 + 3 * 16);  // first generation and two children per family
}

}  // namespace
