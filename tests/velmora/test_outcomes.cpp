// How a run ends under faults: result files that cannot be opened or written, a refused
// search settings file, signals, closed standard streams, a deleted run folder, a
// byte-order mark, and the exit codes a batch job reads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/exitcodes.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/spawn.hpp"

namespace {

namespace fs = std::filesystem;
namespace exitcode = platform::exitcode;
using velmora_test::Params;
using velmora_test::RunFolder;

const std::string kEarlierLog = "log of an earlier run\n";
const std::string kEarlierSummary = "summary of an earlier run\n";
const std::string kEarlierShocks = "shocks of an earlier run";

void plant_earlier_run(const RunFolder& f) {
    f.write("LogFile.txt", kEarlierLog);
    f.write("Summary.txt", kEarlierSummary);
    f.write("eps.bin", kEarlierShocks);
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int count(const std::string& s, const std::string& what) {
    int n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// A file that is the full device: every write to it fails for want of space.
TEST(VelmoraOutcome, ResultFileOnAFullDeviceEndsWithCodeFour) {
    RunFolder f;
    fs::create_symlink("/dev/full", f.path("Summary.txt"));
    const int code = f.run(Params().set("nofs", "0"));
    EXPECT_EQ(code, exitcode::kFileError);
    EXPECT_NE(f.messages().find("Cannot write file Summary.txt: No space left on device"),
              std::string::npos)
        << f.messages();
    // The log, written through another unit, keeps what it was given: date and first lines.
    const auto log = f.lines("LogFile.txt");
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(ends_with(f.read("LogFile.txt"), "\n"));
}

struct Unopenable {
    const char* name;
    const char* file;       // made a folder, so it cannot be opened for writing
    const char* initialize;
};
using test_support::PrintTo;

class VelmoraUnopenable : public ::testing::TestWithParam<Unopenable> {};

// Every result file is tested before the first is replaced, so one that cannot be opened
// leaves all the others of the earlier run as they were.
TEST_P(VelmoraUnopenable, LeavesTheEarlierResultFilesIntact) {
    const Unopenable& c = GetParam();
    RunFolder f;
    for (const char* name : {"LogFile.txt", "Summary.txt", "eps.bin"})
        if (std::string(name) != c.file) f.write(name, std::string("earlier ") + name);
    fs::create_directory(f.path(c.file));
    if (std::string(c.initialize) == "F" && std::string(c.file) != "eps.bin") {
        // A usable saved path, so that only the result file stands in the way.
        RunFolder g;
        ASSERT_EQ(g.run(Params().set("nofs", "0")), 0);
        f.write("eps.bin", g.read("eps.bin"));
    }
    const std::string shocks_before = f.read("eps.bin");
    const int code = f.run(Params().set("initialize", c.initialize));
    EXPECT_EQ(code, exitcode::kFileError) << f.messages();
    EXPECT_NE(f.messages().find(std::string("Cannot write file ") + c.file), std::string::npos)
        << f.messages();
    // Not the advice for a bad saved path.
    EXPECT_EQ(f.messages().find("initialize=T"), std::string::npos) << f.messages();
    for (const char* name : {"LogFile.txt", "Summary.txt"})
        if (std::string(name) != c.file) {
            EXPECT_EQ(f.read(name), std::string("earlier ") + name);
        }
    if (std::string(c.file) != "eps.bin") {
        EXPECT_EQ(f.read("eps.bin"), shocks_before);
    }
    EXPECT_TRUE(fs::is_directory(f.path(c.file)));
}

INSTANTIATE_TEST_SUITE_P(
    Velmora, VelmoraUnopenable,
    ::testing::Values(Unopenable{"Summary", "Summary.txt", "T"},
                      Unopenable{"Log", "LogFile.txt", "T"},
                      Unopenable{"ShockFile", "eps.bin", "T"},
                      Unopenable{"SummaryWithSavedShocks", "Summary.txt", "F"}),
    test_support::by_label);

TEST(VelmoraOutcome, NewResultFilesAreRemovedWhenALaterOneCannotBeOpened) {
    RunFolder f;
    fs::create_directory(f.path("eps.bin"));
    EXPECT_EQ(f.run(Params()), exitcode::kFileError);
    EXPECT_FALSE(fs::exists(f.path("LogFile.txt")));
    EXPECT_FALSE(fs::exists(f.path("Summary.txt")));
}

// A value the search refuses is found before the previous run's files are replaced.
TEST(VelmoraOutcome, RefusedSearchSettingLeavesEarlierFilesByteForByte) {
    RunFolder f;
    plant_earlier_run(f);
    f.write("GSP1.txt", "npop=3\nngen=1\nprobco=0.95\nmu1=0.15\nmu2=0.33\nmu3=2.0\nsigma=1.0\n");
    EXPECT_EQ(f.run(Params()), exitcode::kBadSetting);
    EXPECT_NE(f.messages().find("GSP1.txt: npop = 3 is not allowed"), std::string::npos)
        << f.messages();
    EXPECT_EQ(f.read("LogFile.txt"), kEarlierLog);
    EXPECT_EQ(f.read("Summary.txt"), kEarlierSummary);
    EXPECT_EQ(f.read("eps.bin"), kEarlierShocks);
}

// The file is read once ahead of the run: a missing key is reported once, and its -1 is
// refused before the previous run's files are replaced.
TEST(VelmoraOutcome, MissingSearchKeyIsReportedOnce) {
    RunFolder f;
    plant_earlier_run(f);
    f.write("GSP1.txt", "npop=10\nngen=2\nprobco=0.95\nmu1=0.15\nmu2=0.33\nsigma=1.0\n");
    ASSERT_EQ(f.run(Params().set("nofs", "0")), exitcode::kBadSetting) << f.messages();
    EXPECT_EQ(count(f.messages(), "Variable mu3    not found in file GSP1.txt!"), 1)
        << f.messages();
    EXPECT_EQ(count(f.messages(), "GSP1.txt: mu3 = -1 is not allowed"), 1) << f.messages();
    EXPECT_EQ(f.read("LogFile.txt"), kEarlierLog);
    EXPECT_EQ(f.read("Summary.txt"), kEarlierSummary);
}

// An editor's UTF-8 byte-order mark must not hide the first key: here initialize=F, which
// would otherwise default to true and replace the saved shocks.
TEST(VelmoraOutcome, ByteOrderMarkDoesNotHideTheFirstKey) {
    RunFolder f;
    ASSERT_EQ(f.run(Params().set("nofs", "0")), 0);
    const std::string saved = f.read("eps.bin");
    std::string text = Params().set("initialize", "F").set("nofs", "0").text();
    text = "initialize=F\n" + text;  // first record of the file
    f.write("Parameters.txt", "\xEF\xBB\xBF" + text);
    ASSERT_EQ(f.run_as_is(777), 0) << f.messages();
    EXPECT_EQ(f.messages(), "");
    EXPECT_EQ(f.read("eps.bin"), saved);
}

// ---- the program itself, as a shell starts it ----

class VelmoraProcess : public ::testing::Test {
protected:
    int run(const test_support::ChildStreams& s = {}) {
        const pid_t pid = test_support::spawn_program(VELMORA_EXE, f.dir().string(), s);
        return test_support::wait_program(pid);
    }
    RunFolder f;
};

TEST_F(VelmoraProcess, ClosedStandardStreamsLoseOnlyWhatWentThere) {
    // A missing key (initialize, true then) makes the run write a message to standard
    // error too.
    f.write("Parameters.txt", Params().remove("initialize").set("nofs", "5").text());
    test_support::ChildStreams s;
    s.out_closed_pipe = true;
    EXPECT_EQ(run(s), 0);
    EXPECT_TRUE(ends_with(f.read("Summary.txt"), "length=     100\n"));
    const std::string summary = f.read("Summary.txt");

    s.err_closed_pipe = true;
    EXPECT_EQ(run(s), 0);
    EXPECT_TRUE(ends_with(f.read("Summary.txt"), "length=     100\n"));
    EXPECT_NE(f.read("LogFile.txt").find("Error Message from FixvMN: Normal Termination"),
              std::string::npos);
}

TEST_F(VelmoraProcess, SigtermKeepsEveryLineWrittenBeforeIt) {
    // Every solve fails (constant productivity), so the run goes through ten long searches.
    f.write("Parameters.txt", Params().set("sigma", "0").set("nobs", "2000").text());
    f.write("GSP1.txt", "npop=40\nngen=400\nprobco=0.95\nmu1=0.15\nmu2=0.33\nmu3=2.0\nsigma=1.0\n");
    const pid_t pid = test_support::spawn_program(VELMORA_EXE, f.dir().string(),
                                                  {"/dev/null", "/dev/null", f.path("err").string()});
    ASSERT_GT(pid, 0);
    // Wait until the first attempt's solve has written its lines.
    std::string seen;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.find("Error Message from FixvMN") == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = f.read("LogFile.txt");
    }
    ASSERT_NE(seen.find("Error Message from FixvMN"), std::string::npos);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(test_support::wait_program(pid), 128 + SIGTERM);
    const std::string log = f.read("LogFile.txt");
    EXPECT_EQ(log.compare(0, seen.size(), seen), 0);
    EXPECT_TRUE(ends_with(log, "\n"));
    EXPECT_NE(f.read("err").find("stopped by signal 15"), std::string::npos) << f.read("err");
    // The summary holds its date line, written before the attempts.
    EXPECT_EQ(f.lines("Summary.txt").size(), 1u);
}

TEST_F(VelmoraProcess, DeletedRunFolderIsAStartUpFailure) {
    f.write("Parameters.txt", Params().text());
    test_support::ScratchDir doomed("velmora-doomed");
    test_support::ChildStreams s;
    s.err = f.path("err").string();
    s.remove_folder = true;
    const pid_t pid = test_support::spawn_program(VELMORA_EXE, doomed.path().string(), s);
    EXPECT_EQ(test_support::wait_program(pid), exitcode::kUnexpected);
    EXPECT_NE(f.read("err").find("start-up failed"), std::string::npos) << f.read("err");
}

// The README's table of exit codes is the one the programs use: each code with its words.
TEST(VelmoraOutcome, ReadmeExitCodeTableMatchesTheCodes) {
    std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/README.md");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string readme = ss.str();
    std::map<int, std::string> listed;
    const std::regex row(R"(\n\| (\d+) +\| ([^|\n]+)\|)");
    for (std::sregex_iterator it(readme.begin(), readme.end(), row), end; it != end; ++it)
        listed[std::stoi((*it)[1])] = (*it)[2];
    const std::map<int, std::string> words = {
        {exitcode::kSolved, "found its solution"},
        {exitcode::kUnexpected, "start-up failure"},
        {exitcode::kBadSetting, "setting"},
        {exitcode::kLibraryFatal, "numerical library"},
        {exitcode::kFileError, "result file"},
        {exitcode::kBadInputFile, "shock file"},
        {exitcode::kNoSolution, "without a solution"}};
    ASSERT_EQ(listed.size(), words.size()) << readme;
    for (const auto& [code, text] : words) {
        ASSERT_EQ(listed.count(code), 1u) << "code " << code;
        EXPECT_NE(listed[code].find(text), std::string::npos) << code << ": " << listed[code];
    }
    EXPECT_NE(readme.find("| 128 + n |"), std::string::npos);
}

}  // namespace
