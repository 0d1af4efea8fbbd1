// Velmora on eight threads gives what it gives on one: the Monte Carlo counts, the last
// path and the generator's place, and a whole run's log and summary.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model_fixture.hpp"
#include "platform/context.hpp"
#include "run_folder.hpp"
#include "support/threads.hpp"
#include "toolkit/mnr.hpp"

namespace {

using namespace velmora_fixture;

struct McOutcome {
    std::int32_t count[3] = {0, 0, 0};
    velmora::SERIES s;
    platform::Rng rng;
    int flag = 0;
    std::int32_t psi_error[2] = {0, 0};
};

McOutcome monte_carlo(int threads, int nofs, const Vec& coef, int lags) {
    test_support::Threads t(threads);
    test_support::ScratchDir dir("velmora_threads");
    platform::Context ctx(dir.path());
    platform::RNSET(ctx, 424242);
    Model m = make_model(2, 0.36, 0.99, 2.0, 0.025, 300, 20, 0.95, 0.01, lags);
    McOutcome o;
    velmora::SIMULATE(ctx, m, nofs, lags, 120, o.count, m.p.ncoef, coef, velmora::PSI2);
    o.s = m.s;
    o.rng = ctx.rng;
    o.flag = toolkit::FError;
    o.psi_error[0] = m.p.PsiError[0];
    o.psi_error[1] = m.p.PsiError[1];
    return o;
}

// The smallest number of paths n >= from whose path n is abandoned and path n - 1 valid,
// on one thread (fewer paths are a prefix of the same draws): 0 when there is none up to 60.
int paths_ending_abandoned(const Vec& coef, int lags, int from) {
    int valid[61] = {0};
    for (int n = 1; n <= 60; ++n) {
        valid[n] = monte_carlo(1, n, coef, lags).count[2];
        if (n >= from && n >= 2 && valid[n] == valid[n - 1] && valid[n - 1] == valid[n - 2] + 1) return n;
    }
    return 0;
}

TEST(VelmoraThreads, SimulateOfOneThread) {
    Model proto = make_model(2, 0.36, 0.99, 2.0, 0.025, 300, 20, 0.95, 0.01, 2);
    const Vec good = near_solution(proto.p);
    Vec wild = good;
    wild(2) = -2.5;  // some paths run into the guards and are abandoned
    // The last path abandoned after a valid one: the tail of the series past its failure is
    // the valid path's, and PsiError the failed call's.
    Vec edgy = good;
    edgy(3) = 1.0e4;  // the exponent passes a guard where productivity strays far enough
    // Past the first batch's paths per worker, so that a worker's earlier path is not the
    // path before.
    const int ending_abandoned = paths_ending_abandoned(edgy, 2, 17);
    ASSERT_GT(ending_abandoned, 0);
    struct Case {
        const char* name;
        Vec coef;
        int nofs, lags;
    };
    // 37 paths: batches of several sizes, the last one short.
    const Case cases[] = {
        {"valid paths", good, 37, 2},
        {"one path", good, 1, 1},
        {"abandoned paths", wild, 37, 2},
        {"last path abandoned", edgy, ending_abandoned, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const McOutcome one = monte_carlo(1, c.nofs, c.coef, c.lags);
        for (int threads : {8, 8, 3}) {
            const McOutcome o = monte_carlo(threads, c.nofs, c.coef, c.lags);
            SCOPED_TRACE(threads);
            EXPECT_EQ(std::vector<int>(o.count, o.count + 3), std::vector<int>(one.count, one.count + 3));
            EXPECT_TRUE(same_bits(o.s, one.s));
            platform::Rng a = o.rng, b = one.rng;
            EXPECT_EQ(a.next(1), b.next(1));
            EXPECT_EQ(o.flag, one.flag);
            EXPECT_EQ(std::vector<int>(o.psi_error, o.psi_error + 2),
                      std::vector<int>(one.psi_error, one.psi_error + 2));
        }
        EXPECT_GT(one.count[2], 0);
    }
    EXPECT_EQ(monte_carlo(1, ending_abandoned, edgy, 2).flag, 1);
    toolkit::FError = 0;
}

struct RunFiles {
    int code = -1;
    std::string log, summary;
    std::vector<std::string> window;
};

RunFiles whole_run(int threads, const velmora_test::Params& p) {
    test_support::Threads t(threads);
    velmora_test::RunFolder f;
    RunFiles r;
    r.code = f.run(p);
    r.log = f.read("LogFile.txt");
    r.summary = f.read("Summary.txt");
    for (int row = 1; row <= 24; ++row) r.window.push_back(f.window_line(row));
    return r;
}

TEST(VelmoraThreads, WholeRunOfOneThread) {
    velmora_test::Params p;
    p.set("eta", "2.0").set("delta", "0.025").set("mod", "2").set("nofs", "30").set("lags", "2");
    for (const char* search : {"1", "2"}) {
        SCOPED_TRACE(search);
        p.set("search", search);
        const RunFiles one = whole_run(1, p);
        const RunFiles eight = whole_run(8, p);
        const RunFiles again = whole_run(8, p);
        EXPECT_EQ(one.code, 0);
        EXPECT_NE(one.summary.find("Total valid Simulations:"), std::string::npos);
        for (const RunFiles* r : {&eight, &again}) {
            EXPECT_EQ(r->code, one.code);
            EXPECT_EQ(r->log, one.log);
            EXPECT_EQ(r->summary, one.summary);
            EXPECT_EQ(r->window, one.window);
        }
    }
}

}  // namespace
