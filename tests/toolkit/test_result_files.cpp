// Result files that cannot be written: the message names the file and the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "support/scratch.hpp"
#include "toolkit/driver_support.hpp"

namespace {

TEST(ShockFileWrite, FolderInItsPlaceIsNamedAsTheReason) {
    test_support::ScratchDir dir("shock-write");
    // A folder under the output name makes the open fail even for root, which a read-only file
    // would not.
    std::filesystem::create_directory(dir.path("eps.bin"));
    platform::Context ctx(dir.path());
    const double v[2] = {0.5, -0.5};
    // The -1 survives when no ProgramStop is thrown, so a silent return fails the check for 4.
    int code = -1;
    try {
        toolkit::write_shock_file(ctx, 20, "eps.bin", v, 2);
    } catch (const platform::ProgramStop& s) {
        code = s.code;
    }
    EXPECT_EQ(code, 4);
    EXPECT_EQ(ctx.console.messages(), std::vector<std::string>{"Error: Cannot write file eps.bin: Is a directory"});
    // The folder must still exist and be empty, so the failed write neither replaced it nor left
    // anything inside.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("eps.bin")));
}

}  // namespace
