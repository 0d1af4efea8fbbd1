// How a Tarquen run ends when a result file cannot be opened or written, and through the
// program itself when its standard output is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/exitcodes.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/spawn.hpp"

namespace {

namespace fs = std::filesystem;
namespace exitcode = platform::exitcode;
using tarquen_test::Params;
using tarquen_test::RunFolder;

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Unopenable {
    const char* name;
    const char* file;  // made a folder, so it cannot be opened for writing
    const char* initialize;
};
using test_support::PrintTo;

class TarquenUnopenable : public ::testing::TestWithParam<Unopenable> {};

// Every result file is tried before the first is replaced, so one that cannot be opened
// leaves all the others of the earlier run as they were.
TEST_P(TarquenUnopenable, LeavesTheEarlierResultFilesIntact) {
    const Unopenable& c = GetParam();
    RunFolder f;
    if (std::string(c.initialize) == "F" && std::string(c.file) != "eps.bin") {
        RunFolder g;  // a usable saved path, so that only the result file stands in the way
        ASSERT_EQ(g.run(Params().set("nofs", "0")), 0) << g.messages();
        f.write("eps.bin", g.read("eps.bin"));
    }
    for (const char* name : {"LogFile.txt", "Report.txt", "eps.bin"})
        if (std::string(name) != c.file && !f.exists(name)) f.write(name, std::string("earlier ") + name);
    fs::create_directory(f.path(c.file));
    const std::string shocks_before = f.read("eps.bin");
    EXPECT_EQ(f.run(Params().set("initialize", c.initialize)), exitcode::kFileError);
    EXPECT_NE(f.messages().find(std::string("Cannot write file ") + c.file), std::string::npos)
        << f.messages();
    for (const char* name : {"LogFile.txt", "Report.txt"}) {
        if (std::string(name) != c.file) {
            EXPECT_EQ(f.read(name), std::string("earlier ") + name);
        }
    }
    if (std::string(c.file) != "eps.bin") {
        EXPECT_EQ(f.read("eps.bin"), shocks_before);
    }
    EXPECT_TRUE(fs::is_directory(f.path(c.file)));
}

INSTANTIATE_TEST_SUITE_P(Tarquen, TarquenUnopenable,
                         ::testing::Values(Unopenable{"Report", "Report.txt", "T"},
                                           Unopenable{"Log", "LogFile.txt", "T"},
                                           Unopenable{"ShockFile", "eps.bin", "T"},
                                           Unopenable{"ReportWithSavedShocks", "Report.txt", "F"}),
                         test_support::by_label);

// The report on the full device: the first write fails for want of space.
TEST(TarquenOutcome, ReportOnAFullDeviceEndsWithCodeFour) {
    RunFolder f;
    fs::create_symlink("/dev/full", f.path("Report.txt"));
    EXPECT_EQ(f.run(Params().set("nofs", "0")), exitcode::kFileError);
    EXPECT_NE(f.messages().find("Cannot write file Report.txt: No space left on device"), std::string::npos)
        << f.messages();
}

TEST(TarquenOutcome, LogOnAFullDeviceEndsWithCodeFour) {
    RunFolder f;
    fs::create_symlink("/dev/full", f.path("LogFile.txt"));
    EXPECT_EQ(f.run(Params().set("nofs", "0")), exitcode::kFileError);
    EXPECT_NE(f.messages().find("Cannot write file LogFile.txt: No space left on device"), std::string::npos)
        << f.messages();
}

// The program as a shell starts it, its standard output a pipe nobody reads: the headless
// window print is lost, the files and the exit code are not.
TEST(TarquenProcess, ClosedStandardOutputLosesOnlyTheWindowPrint) {
    RunFolder f;
    f.write("Parameters.txt", Params().set("nofs", "2").text());
    test_support::ChildStreams s;
    s.out_closed_pipe = true;
    const pid_t pid = test_support::spawn_program(TARQUEN_EXE, f.dir().string(), s);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(test_support::wait_program(pid), 0);
    EXPECT_TRUE(ends_with(f.read("Report.txt"), "search=       1\n")) << f.read("Report.txt");
    EXPECT_NE(f.read("LogFile.txt").find("Error Message from FixvMN: Normal Termination"), std::string::npos);
    EXPECT_TRUE(f.exists("eps.bin"));
}

}  // namespace
