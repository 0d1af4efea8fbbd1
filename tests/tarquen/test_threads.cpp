// Tarquen on eight threads gives what it gives on one: both searches through the model's
// fitness (every selection and crossover code), the Jacobian and the solve through its
// residual, the Monte Carlo with the model state it leaves, and whole runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model_fixture.hpp"
#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/units.hpp"
#include "run_folder.hpp"
#include "search/ga.hpp"
#include "support/compare.hpp"
#include "support/threads.hpp"
#include "support/time_cap.hpp"
#include "tarquen/model.hpp"
#include "toolkit/mnr.hpp"

namespace {

using namespace tarquen_fixture;
using test_support::same_stream;

constexpr int kWindow = 10;



// A context on a scratch folder with the progress window open and a fixed seed.
struct Bench {
    test_support::ScratchDir dir{"tarquen_threads"};
    platform::Context ctx{dir.path()};
    explicit Bench(std::int32_t seed) {
        ctx.units.open_window(kWindow, "Program Progress");
        platform::RNSET(ctx, seed);
    }
    std::vector<std::string> window() const {
        std::vector<std::string> rows;
        for (int r = 1; r <= 24; ++r) rows.push_back(ctx.console.line(kWindow, r));
        return rows;
    }
};

struct SearchOutcome {
    Vec x;
    double f = 0.0;
    std::vector<std::string> window;
    platform::Rng rng;
};

// Random start vectors mostly fail in the model (guards, hours, negative capital), so the
// first generation redraws and children fail.
SearchOutcome search(int which, int selection, int crossover, int threads) {
    test_support::Threads t(threads);
    Bench b(20240305);
    Model m = make_model(kQuarterly, 120, 20);
    search::GASETTINGS s = which == 1 ? search::ga1_defaults() : search::ga2_defaults();
    s.npop = 20;
    s.ngen = 6;
    s.selection = selection;
    s.crossover = crossover;
    SearchOutcome o;
    const search::FITFCN own = tarquen::fitness_fcn(m);
    const search::FITMAKER make = tarquen::fitness_maker(m);
    if (which == 1)
        search::GSEARCH1(b.ctx, s, own, make, tarquen::kNcoef, o.x, o.f);
    else
        search::GSEARCH2(b.ctx, s, own, make, tarquen::kNcoef, o.x, o.f);
    o.window = b.window();
    o.rng = b.ctx.rng;
    return o;
}

TEST(TarquenThreads, SearchesOfOneThread) {
    struct Case {
        int which, selection, crossover;
    };
    std::vector<Case> cases = {{1, 0, 0}};
    for (int sel = 1; sel <= 2; ++sel)
        for (int cr = 1; cr <= 6; ++cr) cases.push_back({2, sel, cr});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "GA" << c.which << " selection " << c.selection << " crossover "
                                        << c.crossover);
        const SearchOutcome one = search(c.which, c.selection, c.crossover, 1);
        EXPECT_GE(one.f, 0.0);  // a point the model evaluates
        for (const SearchOutcome& o : {search(c.which, c.selection, c.crossover, 8),
                                       search(c.which, c.selection, c.crossover, 8)}) {
            EXPECT_TRUE(same_bits(o.x, one.x));
            EXPECT_TRUE(same_bits(o.f, one.f));
            EXPECT_EQ(o.window, one.window);
            EXPECT_TRUE(same_stream(o.rng, one.rng));
        }
    }
}

struct JacOutcome {
    platform::Mat jac;
    int flag = 0;
};

JacOutcome jacobian(const Vec& x, int threads) {
    test_support::Threads t(threads);
    Model m = make_model(kQuarterly, 120, 20);
    JacOutcome o;
    toolkit::FError = 0;
    toolkit::CDJAC(tarquen::kNcoef, tarquen::kNcoef, x, tarquen::residual_fcn(m), tarquen::residual_maker(m), o.jac);
    o.flag = toolkit::FError;
    toolkit::FError = 0;
    return o;
}

TEST(TarquenThreads, JacobianOfOneThread) {
    Model proto = make_model(kQuarterly, 120, 20);
    const Vec near = near_solution(proto.p);
    Vec tilted = near;
    tilted(2) += 0.3;
    tilted(4) -= 0.4;
    // The constant just below the guard of PSI's exponent: the forward difference of
    // column 1 fails, and the Jacobian comes from the sequential loop.
    Vec guard(6, 0.0);
    guard(1) = proto.p.maxexp - 1e-7;
    struct Case {
        const char* name;
        Vec x;
        bool fails;
    };
    const Case cases[] = {{"near the solution", near, false}, {"tilted", tilted, false}, {"at the guard", guard, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JacOutcome one = jacobian(c.x, 1);
        for (const JacOutcome& o : {jacobian(c.x, 8), jacobian(c.x, 8), jacobian(c.x, 3)}) {
            EXPECT_TRUE(same_bits(o.jac, one.jac));
            EXPECT_EQ(o.flag, one.flag);
        }
        EXPECT_EQ(one.flag != 0, c.fails);
    }
}

struct SolveOutcome {
    Vec x;
    int ierr = -1;
    Vec crit;
    std::string log;
    std::vector<std::string> window;
    int error_type = -1;
};

SolveOutcome solve(const Vec& x0, int threads) {
    test_support::Threads t(threads);
    Bench b(1);
    Model m = make_model(kQuarterly, 120, 20);
    SolveOutcome o;
    if (!b.ctx.units.open_text(11, "LogFile.txt", platform::Access::Replace)) ADD_FAILURE() << "no log";
    toolkit::FIXVMN(b.ctx, tarquen::kNcoef, x0, tarquen::residual_fcn(m), tarquen::residual_maker(m), o.x,
                    o.ierr, o.crit, toolkit::MnrStyle::E15_8);
    b.ctx.units.close(11);
    o.log = b.dir.read("LogFile.txt");
    o.window = b.window();
    o.error_type = m.p.FErrorType;
    toolkit::FError = 0;
    return o;
}

TEST(TarquenThreads, SolveOfOneThread) {
    const test_support::TimeCap cap(std::chrono::seconds(500), "twelve solves");
    Model proto = make_model(kQuarterly, 120, 20);
    const Vec near = near_solution(proto.p);
    Vec far = near;
    far(2) += 0.3;
    far(4) -= 0.4;
    // Past the guard of PSI's exponent: fails at once, with the status line and FErrorType
    // of a failed solve.
    Vec wild(6, 0.0);
    wild(1) = proto.p.maxexp + 1.0;
    Vec shifted = near;
    shifted(1) += 8.0;
    bool converged = false;
    for (const Vec* x0 : {&near, static_cast<const Vec*>(&far), static_cast<const Vec*>(&shifted),
                          static_cast<const Vec*>(&wild)}) {
        SCOPED_TRACE(x0 == &near ? "near" : x0 == &far ? "far" : x0 == &shifted ? "shifted" : "wild");
        const SolveOutcome one = solve(*x0, 1);
        ASSERT_FALSE(one.log.empty());
        for (const SolveOutcome& o : {solve(*x0, 8), solve(*x0, 8)}) {
            EXPECT_TRUE(same_bits(o.x, one.x));
            EXPECT_EQ(o.ierr, one.ierr);
            EXPECT_TRUE(same_bits(o.crit, one.crit));
            EXPECT_EQ(o.log, one.log);
            EXPECT_EQ(o.window, one.window);
            EXPECT_EQ(o.error_type, one.error_type);
        }
        if (x0 != &wild && one.ierr == toolkit::MNR_NORMAL) converged = true;
        if (x0 == &wild) {
            EXPECT_NE(one.ierr, toolkit::MNR_NORMAL);
        }
    }
    EXPECT_TRUE(converged) << "no start reached the solution: the converged case is not covered";
}

struct McOutcome {
    std::int32_t count[3] = {0, 0, 0};
    tarquen::SERIES s;
    platform::Rng rng;
    int flag = 0;
    int error_type = 0;
    tarquen::FOCNARGS focn;
    tarquen::HoursCount hours;
};

McOutcome monte_carlo(int threads, int nofs, const Vec& x, int lags, int flag_in) {
    test_support::Threads t(threads);
    Bench b(424242);
    Model m = make_model(kQuarterly, 200, 20, lags);
    m.s.cons.fill(-7.0);  // what no path writes stays
    m.s.hours.fill(-8.0);
    m.w.count = tarquen::HoursCount{3, 4, 5, 6};
    McOutcome o;
    toolkit::FError = flag_in;
    tarquen::SIMULATE(b.ctx, m, nofs, lags, 100, o.count, tarquen::kNcoef, x, tarquen::PSI);
    o.s = m.s;
    o.rng = b.ctx.rng;
    o.flag = toolkit::FError;
    o.error_type = m.p.FErrorType;
    o.focn = m.w.focn;
    o.hours = m.w.count;
    toolkit::FError = 0;
    return o;
}

void expect_same(const McOutcome& o, const McOutcome& one) {
    EXPECT_EQ(std::vector<int>(o.count, o.count + 3), std::vector<int>(one.count, one.count + 3));
    EXPECT_TRUE(same_bits(o.s, one.s));
    EXPECT_TRUE(same_stream(o.rng, one.rng));
    EXPECT_EQ(o.flag, one.flag);
    EXPECT_EQ(o.error_type, one.error_type);
    EXPECT_TRUE(same_bits(o.focn.lam, one.focn.lam) && same_bits(o.focn.k, one.focn.k) &&
                same_bits(o.focn.z, one.focn.z));
    EXPECT_EQ(o.hours.calls, one.hours.calls);
    EXPECT_EQ(o.hours.steps, one.hours.steps);
    EXPECT_EQ(o.hours.focn, one.hours.focn);
    EXPECT_EQ(o.hours.dfocn, one.hours.dfocn);
}

TEST(TarquenThreads, SimulateOfOneThread) {
    Model proto = make_model(kQuarterly, 200, 20);
    const Vec good = near_solution(proto.p);
    // Consumption above the solution's: some paths, or most, reach negative capital.
    Vec shaky = good;
    shaky(1) -= 0.1;
    shaky(4) = 1.0;
    Vec shakier = shaky;
    shakier(1) -= 0.1;
    Vec guarded = good;
    guarded(1) = 1000.0;  // PSI's guard fails on every period; the paths go on
    struct Case {
        const char* name;
        Vec x;
        int nofs, lags, flag_in;
    };
    // 37 paths: batches of several sizes, the last one short.
    const Case cases[] = {
        {"valid paths", good, 37, 2, 0},
        {"one path", good, 1, 1, 0},
        {"some abandoned", shaky, 37, 1, 0},
        {"most abandoned", shakier, 37, 2, 0},
        {"failed guards", guarded, 12, 1, 0},
        {"a flag left raised", good, 9, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const McOutcome one = monte_carlo(1, c.nofs, c.x, c.lags, c.flag_in);
        for (int threads : {8, 8, 3}) {
            SCOPED_TRACE(threads);
            expect_same(monte_carlo(threads, c.nofs, c.x, c.lags, c.flag_in), one);
        }
        if (c.x.data() == good.data()) {
            EXPECT_EQ(one.count[2], c.nofs);
        }
    }
    // The cases reach what they are named for on one thread.
    EXPECT_EQ(monte_carlo(1, 12, guarded, 1, 0).flag, 1);
    EXPECT_EQ(monte_carlo(1, 9, good, 1, 5).flag, 5);
    for (const Vec* x : {&shaky, &shakier}) {
        const McOutcome shaken = monte_carlo(1, 37, *x, 1, 0);
        EXPECT_GT(shaken.count[2], 0);
        EXPECT_LT(shaken.count[2], 37);
    }
}

struct RunFiles {
    int code = -1;
    std::string log, report, shocks;
    std::vector<std::string> window;
};

RunFiles whole_run(int threads, const tarquen_test::Params& p) {
    test_support::Threads t(threads);
    tarquen_test::RunFolder f;
    RunFiles r;
    r.code = f.run(p);
    r.log = f.read("LogFile.txt");
    r.report = f.read("Report.txt");
    r.shocks = f.read("eps.bin");
    for (int row = 1; row <= 24; ++row) r.window.push_back(f.window_line(row));
    return r;
}

TEST(TarquenThreads, WholeRunOfOneThread) {
    tarquen_test::Params p;
    p.set("nofs", "20");
    for (const char* search : {"1", "2"}) {
        SCOPED_TRACE(search);
        p.set("search", search);
        const RunFiles one = whole_run(1, p);
        EXPECT_EQ(one.code, 0);
        EXPECT_NE(one.report.find("Total valid Simulations:"), std::string::npos);
        for (const RunFiles& r : {whole_run(8, p), whole_run(8, p)}) {
            EXPECT_EQ(r.code, one.code);
            EXPECT_EQ(r.log, one.log);
            EXPECT_EQ(r.report, one.report);
            EXPECT_EQ(r.shocks, one.shocks);
            EXPECT_EQ(r.window, one.window);
        }
    }
}

}  // namespace
