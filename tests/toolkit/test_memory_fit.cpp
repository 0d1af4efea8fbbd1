// The thread count a run's memory allows: each thread beyond the first costs its model copy,
// its own work arrays and its address space; one thread that does not fit is no run.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/cases.hpp"
#include "toolkit/driver_support.hpp"

namespace {

using toolkit::MemoryNeeds;
using toolkit::MemoryRoom;

constexpr std::uint64_t kMB = std::uint64_t(1) << 20;

struct FitCase {
    const char* name;
    MemoryRoom room;
    MemoryNeeds needs;
    int want;
    int expect;
};
using test_support::PrintTo;

class ThreadsThatFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ThreadsThatFit, TakesTheMostThatFit) {
    const FitCase& c = GetParam();
    EXPECT_EQ(toolkit::threads_that_fit(c.room, c.needs, c.want), c.expect);
}

// One thread: after + slack (32 MB). Each further one: copy + thread, and 96 MB of address
// space; copies stop at copy_tasks workers.
const MemoryNeeds kCopies{400 * kMB, 50, 0, 0, 0, 1000 * kMB};
const std::uint64_t kOne = 1032 * kMB;

INSTANTIATE_TEST_SUITE_P(
    Decisions, ThreadsThatFit,
    ::testing::Values(
        FitCase{"Unlimited", {}, kCopies, 12, 12},
        FitCase{"AddressSpaceForThree", {kOne + 2 * 496 * kMB, toolkit::kUnlimited}, kCopies, 12, 3},
        FitCase{"OneByteShortOfThree", {kOne + 2 * 496 * kMB - 1, toolkit::kUnlimited}, kCopies, 12, 2},
        // Available memory counts no thread's address space, only the copies.
        FitCase{"AvailableForThree", {toolkit::kUnlimited, kOne + 2 * 400 * kMB}, kCopies, 12, 3},
        FitCase{"JustOne", {kOne, kOne}, kCopies, 12, 1},
        FitCase{"NotEvenOne", {kOne - 1, toolkit::kUnlimited}, kCopies, 12, 0},
        FitCase{"NoneWanted", {kOne, kOne}, kCopies, 0, 1},
        // Two evaluations side by side need one copy however many threads there are;
        // the third and later threads cost only their address space.
        FitCase{"CopiesStopAtTheTasks", {kOne + 400 * kMB + 3 * 96 * kMB, toolkit::kUnlimited},
                MemoryNeeds{400 * kMB, 2, 0, 0, 0, 1000 * kMB}, 12, 4},
        // Monte Carlo paths of 100 MB: one at a time beyond 64 MB per batch, and only with
        // more than one thread.
        FitCase{"OnePathAtATime", {kOne + 100 * kMB + 96 * kMB, toolkit::kUnlimited},
                MemoryNeeds{0, 0, 100 * kMB, 10, 0, 1000 * kMB}, 12, 2},
        FitCase{"NoRoomForAPath", {kOne + 100 * kMB + 96 * kMB - 1, toolkit::kUnlimited},
                MemoryNeeds{0, 0, 100 * kMB, 10, 0, 1000 * kMB}, 12, 1}),
    test_support::by_label);

TEST(MemoryRoom, LeavesRoomUnderNoLimitAndCountsTheAddressSpaceInUse) {
    const MemoryRoom room = toolkit::memory_room();
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &lim), 0);
    if (lim.rlim_cur == RLIM_INFINITY)
        EXPECT_EQ(room.address_space, toolkit::kUnlimited);
    else
        EXPECT_LT(room.address_space, lim.rlim_cur);  // less what the process uses already
    EXPECT_GT(room.available, 0u);
    EXPECT_LT(room.available, toolkit::kUnlimited);
}

}  // namespace
