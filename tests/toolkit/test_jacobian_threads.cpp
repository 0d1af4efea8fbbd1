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

}  // namespace
