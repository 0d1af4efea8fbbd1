// Ostrelin on eight threads gives what it gives on one: the Monte Carlo counts with the
// series and generator place they leave, and whole runs' protocol, summary and files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model_fixture.hpp"
#include "ostrelin/driver.hpp"
#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "run_folder.hpp"
#include "support/compare.hpp"
#include "support/scratch.hpp"
#include "support/threads.hpp"

namespace {

using namespace ostrelin_fixture;
using test_support::same_bits;
using test_support::same_stream;



// Holds all that a simulation leaves behind: the counts, the series and the generator. They are
// copies, so two outcomes can be compared after their contexts and scratch folders are gone.
struct McOutcome {
    std::int32_t count[3] = {0, 0, 0};
    ostrelin::SERIES s;
    platform::Rng rng;
};

// Builds thread setting, context, seed and model afresh on each call, so two calls with the same
// gamma, nofs and lags differ in the thread count alone.
McOutcome monte_carlo(int threads, int nofs, const Vec& gamma, int lags) {
    test_support::Threads t(threads);
    test_support::ScratchDir dir("ostrelin_threads");
    platform::Context ctx(dir.path());
    platform::RNSET(ctx, 424242);
    Model m = make_model(2, 0.36, 0.99, 1.0, 1.0, 300, 20, 0.95, 0.05);
    // The marks -7.0 and -9.0 make stray copying visible: if a threaded run wrote back more or
    // fewer cells than the one-thread run, same_bits would find a mark where the other has a
    // value.
    m.s.cons.fill(-7.0);  // what no path writes stays
    m.s.state.col(1)[m.p.ntot - 1] = -9.0;
    McOutcome o;
    ostrelin::SIMULATE(ctx, m, nofs, lags, o.count, m.p.ncoef, gamma);
    o.s = m.s;
    o.rng = ctx.rng;
    return o;
}

TEST(OstrelinThreads, SimulateOfOneThread) {
    const Model proto = make_model(2, 0.36, 0.99, 1.0, 1.0, 300, 20, 0.95, 0.05);
    const Vec exact = closed_form(proto.p);
    // Consumption that falls with productivity: capital runs out on some paths only.
    Vec greedy = exact;
    greedy(1) -= 0.1;
    greedy(3) += 1.0;
    Vec starving = exact;
    starving(1) = -30.0;  // every path reaches zero capital in period 1
    struct Case {
        const char* name;
        Vec gamma;
        int nofs, lags;
        // Bounds on count[2], the number of valid paths. For "some discarded" the range 1 to 36 of
        // 37 demands at least one kept and one dropped path without fixing the exact number.
        int valid_lo, valid_hi;  // on one thread
    };
    // 37 paths: batches of several sizes, the last one short.
    const Case cases[] = {
        {"valid paths", exact, 37, 2, 37, 37},
        {"one path", exact, 1, 1, 1, 1},
        {"some discarded", greedy, 37, 1, 1, 36},
        {"all discarded", starving, 13, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const McOutcome one = monte_carlo(1, c.nofs, c.gamma, c.lags);
        EXPECT_GE(one.count[2], c.valid_lo);
        EXPECT_LE(one.count[2], c.valid_hi);
        // Eight threads run twice so that a result depending on scheduling has a second chance to
        // show; three threads cannot share 37 paths evenly (3 * 12 + 1).
        for (int threads : {8, 8, 3}) {
            SCOPED_TRACE(threads);
            const McOutcome o = monte_carlo(threads, c.nofs, c.gamma, c.lags);
            EXPECT_EQ(std::vector<int>(o.count, o.count + 3), std::vector<int>(one.count, one.count + 3));
            EXPECT_TRUE(same_bits(o.s.eps, one.s.eps));
            EXPECT_TRUE(same_bits(o.s.cons, one.s.cons));
            EXPECT_TRUE(same_bits(o.s.state, one.s.state));
            EXPECT_TRUE(same_bits(o.s.phi, one.s.phi));
            EXPECT_TRUE(same_stream(o.rng, one.rng));
        }
    }
}

struct RunFiles {
    int code = -1;
    std::string protocol, summary, start, shocks;
    std::vector<std::string> window;
};

// Reads the files and the 24 window rows into strings before returning, because the run folder
// belongs to this call.
RunFiles whole_run(int threads, const ostrelin_test::Params& p) {
    test_support::Threads t(threads);
    ostrelin_test::RunFolder f;
    RunFiles r;
    r.code = f.run(p, "T\n");
    r.protocol = f.read("Protocoll.txt");
    r.summary = f.read("Summary.txt");
    r.start = f.read("ParIni.dat");
    r.shocks = f.read("zt.bin");
    for (int row = 1; row <= 24; ++row) r.window.push_back(f.window_line(row));
    return r;
}

TEST(OstrelinThreads, WholeRunOfOneThread) {
    ostrelin_test::Params p;
    p.set("nofs", "30").set("lags", "2");
    for (const char* dg : {"1", "2"}) {
        SCOPED_TRACE(dg);
        // Only dg changes between the rounds; nofs and lags keep the values set above, since both
        // rounds use the same p.
        p.set("dg", dg);
        const RunFiles one = whole_run(1, p);
        EXPECT_EQ(one.code, 0);
        EXPECT_NE(one.protocol.find("Total valid Simulations:"), std::string::npos);
        EXPECT_FALSE(one.start.empty());
        for (const RunFiles& r : {whole_run(8, p), whole_run(8, p)}) {
            EXPECT_EQ(r.code, one.code);
            EXPECT_EQ(r.protocol, one.protocol);
            EXPECT_EQ(r.summary, one.summary);
            EXPECT_EQ(r.start, one.start);
            EXPECT_EQ(r.shocks, one.shocks);
            EXPECT_EQ(r.window, one.window);
        }
    }
}

}  // namespace
