// The attempt's status line, which only a failed evaluation of the solver's residual
// extends by the expectation function's guard flags (I12 each).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model_fixture.hpp"
#include "platform/context.hpp"
#include "toolkit/mnr.hpp"
#include "velmora/driver.hpp"

namespace {

using velmora::MODELPARS;

const std::string kHead = "Error Message from FixvMN: ";

TEST(StatusLine, FlagsFollowOnlyStatusOne) {
    struct Case {
        int status;
        int overflow, underflow;
        std::string expect;
    };
    const Case cases[] = {
        {1, 1, 0,
         kHead + "Not able to evaluate F                            " + " Psi:" + "           1" +
             "           0"},
        {1, 0, 1,
         kHead + "Not able to evaluate F                            " + " Psi:" + "           0" +
             "           1"},
        {1, 0, 0,
         kHead + "Not able to evaluate F                            " + " Psi:" + "           0" +
             "           0"},
        // flags left by an earlier call do not show with another status
        {0, 1, 1, kHead + "Normal Termination                                "},
        {2, 1, 0, kHead + "Not able to evaluate Jacobian                     "},
        {5, 0, 1, kHead + "Convergence to minimum                            "},
        // outside the table: fifty blanks
        {7, 1, 0, kHead + std::string(50, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        MODELPARS p;
        p.PsiError[0] = c.overflow;
        p.PsiError[1] = c.underflow;
        const std::string line = velmora::fixvmn_status_line(c.status, p);
        EXPECT_EQ(line, c.expect);
        if (c.status == 1) {
            EXPECT_EQ(line.size(), 27u + 50u + 5u + 24u);
        }
    }
}

// A solve whose start vector the model cannot evaluate: the expectation's exponent is
// above its guard (or below it) in the first period, the solver stops with status 1 at
// its first pass and the model keeps the flag of that last call.
TEST(StatusLine, SolveFromAnUnevaluableStartShowsTheGuardFlag) {
    struct Case {
        const char* name;
        double shift;  // added to the constant of the log expectation
        std::string flags;
    };
    const Case cases[] = {
        {"overflow", 1e4, "           1           0"},
        {"underflow", -1e4, "           0           1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::Model m = velmora_fixture::make_model(2, 0.36, 0.99, 2.0, 0.025, 200, 20);
        platform::Vec x0 = velmora_fixture::near_solution(m.p);
        x0(1) += c.shift;
        test_support::ScratchDir dir("statusline");
        platform::Context ctx(dir.path());
        ASSERT_TRUE(ctx.units.open_text(11, "LogFile.txt", platform::Access::Replace));
        ctx.units.open_window(10, "Program Progress");
        const toolkit::SYSFCN fcn = [&m](int M, int N, const platform::Vec& x, platform::Vec& f) {
            velmora::FIT2A(m, M, N, x, f);
        };
        platform::Vec x, crit(4);
        int status = -1;
        toolkit::FIXVMN(ctx, m.p.ncoef, x0, fcn, x, status, crit, toolkit::MnrStyle::F15_10);
        ASSERT_EQ(status, toolkit::MNR_FAIL_F);
        EXPECT_EQ(velmora::fixvmn_status_line(status, m.p),
                  kHead + "Not able to evaluate F                            " + " Psi:" + c.flags);
    }
    toolkit::FError = 0;
}

}  // namespace
