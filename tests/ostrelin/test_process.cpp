// Ostrelin as a shell starts it, under what a batch job or a user can do to a run: closed
// standard streams, a second run in the same folder, a Ctrl-C at the question.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/exitcodes.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/pty.hpp"
#include "support/scratch.hpp"
#include "support/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using ostrelin_test::Params;
using ostrelin_test::RunFolder;
constexpr auto kCap = std::chrono::seconds(60);

// A named pipe for standard input that the test keeps open: the run's read waits until
// the test answers, so the run stays at its question as long as the test wants.
class HeldInput {
public:
    HeldInput() : path_(dir_.path("input")) {
        if (::mkfifo(path_.c_str(), 0600) == 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~HeldInput() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::string path() const { return path_.string(); }
    bool answer(const std::string& line) {
        return ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

private:
    test_support::ScratchDir dir_{"ostrelin-input"};
    fs::path path_;
    int fd_ = -1;
};

// Waits until the file holds the text, at most kCap.
bool wait_for_text(const RunFolder& f, const std::string& name, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + kCap;
    while (f.read(name).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// ---- closed standard streams ----

struct ClosedStreams {
    const char* name;
    bool out_closed;
};

using test_support::PrintTo;

class OstrelinClosedStreams : public ::testing::TestWithParam<ClosedStreams> {};

// With standard error (and output) closed, as `ostrelin 2>&-` starts it, no result file
// takes the place of a standard stream: neither the message of a missing key nor that of
// a signal during the run lands in one.
TEST_P(OstrelinClosedStreams, NoMessageLandsInAResultFile) {
    RunFolder f;
    // Without "initialize" the reader says so and the run draws a new path.
    const std::string settings = Params().remove("initialize").set("nofs", "5").text();
    f.write("Parameters.txt", settings);
    HeldInput in;
    ASSERT_TRUE(in.ok());
    test_support::ChildStreams s;
    s.in = in.path();
    s.out_closed = GetParam().out_closed;
    s.err_closed = true;
    const pid_t pid = test_support::spawn_program(OSTRELIN_EXE, f.dir().string(), s);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(f, "Protocoll.txt", "delta="));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(test_support::wait_program(pid, kCap), 128 + SIGTERM);
    EXPECT_EQ(f.read("Parameters.txt"), settings);
    EXPECT_EQ(f.read("Protocoll.txt").rfind("delta=", 0), 0u) << f.read("Protocoll.txt");
    for (const std::string& name : names_in(f.dir())) {
        const std::string text = f.read(name);
        for (const char* message : {"not found in File", "stopped by signal", "=== Program Progress"})
            EXPECT_EQ(text.find(message), std::string::npos) << name << " holds \"" << message << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, OstrelinClosedStreams,
                         ::testing::Values(ClosedStreams{"Error", false}, ClosedStreams{"OutputAndError", true}),
                         test_support::by_label);

// ---- one run per folder ----

// A second run started in the folder while the first waits at its question is refused at
// once and touches nothing; the first then ends with all its files.
TEST(OstrelinRunFolder, SecondRunIsRefusedAndTheFirstKeepsItsFiles) {
    RunFolder f;
    f.write("Parameters.txt", Params().set("nofs", "5").text());
    HeldInput in;
    ASSERT_TRUE(in.ok());
    test_support::ChildStreams first_streams;
    first_streams.in = in.path();
    const pid_t first = test_support::spawn_program(OSTRELIN_EXE, f.dir().string(), first_streams);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(wait_for_text(f, "Protocoll.txt", "delta="));
    const std::string shocks = f.read("zt.bin");
    const std::string protocol = f.read("Protocoll.txt");
    const std::set<std::string> names = names_in(f.dir());

    test_support::ScratchDir elsewhere("ostrelin-second");
    test_support::ChildStreams second_streams;
    second_streams.err = elsewhere.path("err").string();
    const pid_t second = test_support::spawn_program(OSTRELIN_EXE, f.dir().string(), second_streams);
    EXPECT_EQ(test_support::wait_program(second, kCap), platform::exitcode::kUnexpected);
    EXPECT_EQ(elsewhere.read("err"), "ostrelin: Another run is using the folder " + f.dir().string() +
                                         "; start this run when it has ended, or in another folder\n");
    EXPECT_EQ(names_in(f.dir()), names);
    EXPECT_EQ(f.read("zt.bin"), shocks);

    ASSERT_TRUE(in.answer("F\n"));
    EXPECT_EQ(test_support::wait_program(first, kCap), 0);
    const std::string whole = f.read("Protocoll.txt");
    EXPECT_EQ(whole.compare(0, protocol.size(), protocol), 0);
    EXPECT_NE(whole.find("\nParameters of the model:\n"), std::string::npos) << whole;
    EXPECT_EQ(f.lines("Summary.txt").size(), 12u);
    EXPECT_EQ(f.read("zt.bin"), shocks);
}

// ---- a signal at the question ----

// Ctrl-C while the window asks "Overwrite ParIni.dat: (T/F)?" is no answer: the run ends
// with 130 and writes nothing more, and the previous run's summary is not left beside the
// new protocol.
TEST(OstrelinQuestionStop, CtrlCIsNoAnswerAndLeavesNoSummary) {
    RunFolder f;
    f.write("Parameters.txt", Params().set("nofs", "5").text());
    f.write("Summary.txt", "summary of an earlier run\n");
    const std::string start = "    9.0000\n    8.0000\n    7.0000\n";
    f.write("ParIni.dat", start);
    const std::string dir = f.dir().string();
    test_support::PtyChild child(40, 132, [&dir] {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) return 127;
        execl(OSTRELIN_EXE, OSTRELIN_EXE, static_cast<char*>(nullptr));
        return 127;
    });
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.wait_for("Overwrite ParIni.dat: (T/F)?", 60000)) << child.screen().dump();
    ASSERT_TRUE(child.wait_for("Press a key")) << child.screen().dump();
    child.send("\x03");
    EXPECT_EQ(child.wait_exit(10000), 128 + SIGINT) << child.screen().dump();
    EXPECT_FALSE(f.exists("Summary.txt"));
    EXPECT_EQ(f.read("ParIni.dat"), start);
    const std::string protocol = f.read("Protocoll.txt");
    EXPECT_EQ(protocol.rfind("delta=", 0), 0u) << protocol;
    EXPECT_EQ(protocol.find("Parameters of the model:"), std::string::npos) << protocol;
}

}  // namespace
