// The accuracy routines' contract checks: each refusal names the routine and says what is
// wrong with the call; a call inside the contract passes.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "toolkit/contract.hpp"

namespace {

std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(Contract, Refusals) {
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;  // "" where the call is inside the contract
    };
    const Case cases[] = {
        {"contract", [] { toolkit::contract("GETSSE", "ntot = 0"); }, "GETSSE: ntot = 0"},
        {"room fits", [] { toolkit::check_room("DMSTAT", true, 10, 9); }, ""},
        {"room short", [] { toolkit::check_room("DMSTAT", false, 10, 10); },
         "DMSTAT: the series hold 10 periods, 11 needed"},
        {"room for a negative count", [] { toolkit::check_room("GETSSE", true, 10, -1); },
         "GETSSE: the series hold 10 periods, 0 needed"},
        {"room at the largest count", [] { toolkit::check_room("X", false, 5, kMax); },
         "X: the series hold 5 periods, 2147483648 needed"},
        {"rows fit", [] { toolkit::check_dm_rows("SIMULATE", 0, 1, 1); }, ""},
        {"negative lags", [] { toolkit::check_dm_rows("SIMULATE", -1, 5, 1); },
         "SIMULATE: lags = -1 and length = 5 (need lags >= 0, length >= 1)"},
        {"no rows", [] { toolkit::check_dm_rows("DMSTAT", 2, 0, 1); },
         "DMSTAT: lags = 2 and length = 0 (need lags >= 0, length >= 1)"},
        {"ta zero", [] { toolkit::check_dm_rows("DMSTAT", 2, 3, 0); }, "DMSTAT: ta = 0 (need ta >= 1)"},
        {"function given", [] { toolkit::check_expectation("GETSSE", true); }, ""},
        {"no function", [] { toolkit::check_expectation("GETSSE", false); }, "GETSSE: no expectation function"},
        {"draws fit", [] { toolkit::check_draws("SIMULATE", 8, 8); }, ""},
        {"draws short", [] { toolkit::check_draws("SIMULATE", 7, 8); },
         "SIMULATE: eps holds 7 draws, 8 needed per path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.call), c.message);
    }
}

}  // namespace
