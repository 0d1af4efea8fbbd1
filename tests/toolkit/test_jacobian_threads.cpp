// The Jacobian's evaluations side by side give the columns, the flag and the solve of one
// thread, also when an evaluation fails and the residual it leaves is whatever the
// previous one wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/context.hpp"
#include "support/scratch.hpp"
#include "support/threads.hpp"
#include "toolkit/mnr.hpp"

using platform::Mat;
using platform::Vec;
using test_support::vec;
using toolkit::FError;

namespace {

// A residual with scratch storage per routine; it fails where x_1 exceeds `fail_above`
// and then, like the model's residual, leaves F as it was.
toolkit::SYSFCN residual(double fail_above) {
    auto scratch = std::make_shared<Vec>(4);
    return [scratch, fail_above](int, int, const Vec& x, Vec& f) {
        const int N = x.size(), M = f.size();
        FError = 0;
        if (x(1) > fail_above) {
            FError = 1;
            return;
        }
        Vec& s = *scratch;
        for (int j = 1; j <= N; ++j) s(j) = std::sin(1.3 * x(j)) + x(j) * x(j);
        for (int i = 1; i <= M; ++i) {
            double v = 0.0;
            for (int j = 1; j <= N; ++j) v += s(j) * std::cos(0.4 * i * j) + 0.1 * i * x(j) * x(j) * x(j);
            f(i) = v - i;
        }
    };
}

bool same(const Mat& a, const Mat& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * a.rows() * a.cols()) == 0;
}

TEST(JacobianThreads, ColumnsAndFlagOfOneThread) {
    const Vec x = vec({0.3, -1.7, 2.5, 1e-3});
    struct Case {
        const char* name;
        double fail_above;
        int flag;
    };
    const Case cases[] = {
        {"all evaluated", 10.0, 0},
        // x_1 + h fails (the first evaluation), x_1 - h does not
        {"one failure", 0.3, 0},
        {"all fail", -10.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mat j1, j8, j8b;
        int f1, f8, f8b;
        const toolkit::SYSFCN own = residual(c.fail_above);
        const toolkit::SYSMAKER make = [&] { return residual(c.fail_above); };
        {
            test_support::Threads t(1);
            toolkit::CDJAC(4, 3, x, own, make, j1);
            f1 = FError;
        }
        Mat seq;
        toolkit::CDJAC(4, 3, x, own, seq);
        const int fseq = FError;
        {
            test_support::Threads t(8);
            toolkit::CDJAC(4, 3, x, own, make, j8);
            f8 = FError;
            toolkit::CDJAC(4, 3, x, own, make, j8b);
            f8b = FError;
        }
        EXPECT_TRUE(same(j1, seq));
        EXPECT_TRUE(same(j1, j8));
        EXPECT_TRUE(same(j8, j8b));
        EXPECT_EQ(f1, c.flag);
        EXPECT_EQ(fseq, c.flag);
        EXPECT_EQ(f8, c.flag);
        EXPECT_EQ(f8b, c.flag);
    }
    FError = 0;
}

// Whole solves: the log, the window and the result on one and on eight threads.
TEST(JacobianThreads, SolveOfOneThread) {
    struct Run {
        Vec x, crit;
        int ierr = -1;
        std::vector<std::string> log;
        std::vector<std::string> window;
    };
    const auto solve = [](int threads) {
        test_support::Threads t(threads);
        test_support::ScratchDir dir("jacthreads");
        platform::Context ctx(dir.path());
        EXPECT_TRUE(ctx.units.open_text(11, "LogFile.txt", platform::Access::Replace));
        ctx.units.open_window(10, "Program Progress");
        // Square system of three; fails beyond x_1 = 2.5, which the first step crosses.
        const toolkit::SYSFCN own = residual(2.5);
        const toolkit::SYSMAKER make = [] { return residual(2.5); };
        Run r;
        r.crit = Vec(4);
        toolkit::FIXVMN(ctx, 3, vec({0.5, 0.2, -0.3}), own, make, r.x, r.ierr, r.crit);
        ctx.units.close(11);
        r.log = dir.lines("LogFile.txt");
        for (int row = 1; row <= 20; ++row) r.window.push_back(ctx.console.line(10, row));
        return r;
    };
    const Run one = solve(1), eight = solve(8), again = solve(8);
    for (const Run* r : {&eight, &again}) {
        EXPECT_EQ(r->ierr, one.ierr);
        EXPECT_EQ(r->x, one.x);
        EXPECT_EQ(r->crit, one.crit);
        EXPECT_EQ(r->log, one.log);
        EXPECT_EQ(r->window, one.window);
    }
    EXPECT_GT(one.log.size(), 6u);
    FError = 0;
}

// What the program thread's own routine evaluated last: the point, the flag before the
// call and the one after.
struct Last {
    Vec x = Vec(2);
    int in = -1, out = -1;
};

struct Steep {
    double steepness;
    double lo1, hi1;  // the routine cannot evaluate x_1 inside [lo1, hi1] ...
    double lo2, hi2;  // ... nor x_2 inside [lo2, hi2]
};

// f = (x_1 - 1 + steepness (x_1 - 0.9)^2 beyond 0.9, x_2 - 1 + x_2^2 / 10): from 0 a steep
// system's full Newton step overshoots, and the line search backtracks. `last` records the
// own routine's calls.
toolkit::SYSFCN steep(const Steep& c, Last* last) {
    return [=](int, int, const Vec& x, Vec& f) {
        if (last != nullptr) {
            last->x = x;
            last->in = FError;
        }
        FError = 0;
        if ((x(1) >= c.lo1 && x(1) <= c.hi1) || (x(2) >= c.lo2 && x(2) <= c.hi2)) {
            FError = 1;
        } else {
            const double over = x(1) > 0.9 ? x(1) - 0.9 : 0.0;
            f(1) = x(1) - 1.0 + c.steepness * over * over;
            f(2) = x(2) - 1.0 + 0.1 * x(2) * x(2);
        }
        if (last != nullptr) last->out = FError;
    };
}

// Every way out of the solver, on one and on eight threads: the status, the result, the
// log, the flag, and the point the program thread's own routine (its model) evaluated last.
TEST(JacobianThreads, EveryOutcomeOfOneThread) {
    struct Case {
        const char* name;
        Steep sys;
        int status;
    };
    constexpr double h = 1.4901161193847656e-08;  // the Jacobian's step at 0
    constexpr double no = 5.0;                     // outside every point visited
    const Case cases[] = {
        {"full steps", {0.0, no, no, no, no}, toolkit::MNR_NORMAL},
        {"backtracking", {5000.0, no, no, no, no}, toolkit::MNR_NORMAL},
        {"backtracking into a failure", {5000.0, 0.05, 0.2, no, no}, toolkit::MNR_FAIL_F},
        {"halving", {5000.0, 0.95, 1.5, no, no}, toolkit::MNR_NORMAL},
        {"start point fails", {0.0, -0.5, 0.5, no, no}, toolkit::MNR_FAIL_F},
        {"last Jacobian point fails", {0.0, no, no, -2.0 * h, -0.5 * h}, toolkit::MNR_FAIL_JACOBIAN},
        // Column 1 from what the routine left behind: no descent along the step.
        {"first Jacobian point fails", {0.0, 0.5 * h, 2.0 * h, no, no}, toolkit::MNR_MIN_STEP},
        {"singular Jacobian", {0.0, no, no, no, no}, toolkit::MNR_FAIL_SOLVE},
    };
    struct Run {
        Vec x, crit;
        int ierr = -1, flag = -1;
        std::vector<std::string> log;
        Last last;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto solve = [&c](int threads) {
            test_support::Threads t(threads);
            test_support::ScratchDir dir("jacthreads");
            platform::Context ctx(dir.path());
            EXPECT_TRUE(ctx.units.open_text(11, "LogFile.txt", platform::Access::Replace));
            ctx.units.open_window(10, "Program Progress");
            Run r;
            r.crit = Vec(4);
            toolkit::SYSFCN own = steep(c.sys, &r.last);
            if (c.status == toolkit::MNR_FAIL_SOLVE) {
                // x_1 and x_2 enter alike: the differences give two equal columns.
                own = [&r](int, int, const Vec& x, Vec& f) {
                    r.last.x = x;
                    r.last.in = FError;
                    FError = 0;
                    f(1) = f(2) = x(1) + x(2) - 1.0;
                    r.last.out = 0;
                };
            }
            const toolkit::SYSMAKER make = [&] {
                if (c.status != toolkit::MNR_FAIL_SOLVE) return steep(c.sys, nullptr);
                return toolkit::SYSFCN([](int, int, const Vec& x, Vec& f) {
                    FError = 0;
                    f(1) = f(2) = x(1) + x(2) - 1.0;
                });
            };
            toolkit::FIXVMN(ctx, 2, vec({0.0, 0.0}), own, make, r.x, r.ierr, r.crit);
            r.flag = FError;
            ctx.units.close(11);
            r.log = dir.lines("LogFile.txt");
            FError = 0;
            return r;
        };
        const Run one = solve(1), eight = solve(8);
        EXPECT_EQ(one.ierr, c.status);
        EXPECT_EQ(eight.ierr, one.ierr);
        EXPECT_EQ(eight.x, one.x);
        EXPECT_EQ(eight.crit, one.crit);
        EXPECT_EQ(eight.log, one.log);
        EXPECT_EQ(eight.flag, one.flag);
        EXPECT_EQ(eight.last.x, one.last.x);
        EXPECT_EQ(eight.last.in, one.last.in);
        EXPECT_EQ(eight.last.out, one.last.out);
    }
}

}  // namespace
