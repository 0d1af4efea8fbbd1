// The terminal back end driven through a real pseudo-terminal: a child process runs a
// small program with platform::run, the test reads what it draws through a tiny screen
// emulation and answers with keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.hpp"
#include "platform/program.hpp"
#include "support/cases.hpp"
#include "support/pty.hpp"
#include "support/scratch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::PtyChild;
using test_support::Screen;

// Runs `main` as a program with the terminal back end in a scratch folder.
int run_in_terminal(const std::function<void(platform::Context&)>& main) {
    test_support::ScratchDir dir{"terminal_test"};
    platform::Context ctx(dir.path());
    ctx.console.set_backend(platform::make_terminal_backend());
    return platform::run(ctx, platform::Program{"pty-demo", nullptr, main});
}

// The progress window as the programs set it up: placed at (5, 5), two cells larger.
void open_progress(platform::Context& ctx) {
    ctx.units.open_window(10, "Program Progress");
    platform::Placement p;
    ctx.console.get_window_placement(10, p);
    p.left = 5;
    p.top = 5;
    p.height += 2;
    p.width += 2;
    ctx.console.set_window_placement(10, p);
}

constexpr const char* kEnter = "\r";
constexpr const char* kLeft = "\x1bOD";  // xterm's cursor-left in keypad mode

}  // namespace

TEST(Terminal, WindowTextMessageBoxReadAndExitQuery) {
    PtyChild child(40, 132, [] {
        return run_in_terminal([](platform::Context& ctx) {
            open_progress(ctx);
            ctx.console.set_text_position(3, 7);
            ctx.units.write(10, "Hello progress");
            ctx.console.message_box("Please confirm this", "Note");
            ctx.units.write(10, "after the box");
            std::string got;
            ctx.units.read(10, got);
            ctx.units.write(10, "got: " + got);
            ctx.units.write(12, "library note");  // no such unit: the default output
            platform::stop(ctx, 3);
        });
    });
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.wait_for("Hello progress")) << child.screen().dump();
    // Frame line on row 0; the window's border at row 1 + top 5, column 5; inside it
    // text row 3 is screen row 9 and text column 7 is screen column 12.
    EXPECT_EQ(child.screen().find("Hello progress"), std::make_pair(9, 12)) << child.screen().dump();
    EXPECT_EQ(child.screen().find("Program Progress").first, 6);
    EXPECT_EQ(child.screen().find("pty-demo").first, 0);

    ASSERT_TRUE(child.wait_for("Please confirm this")) << child.screen().dump();
    EXPECT_TRUE(child.screen().contains("[ OK ]"));
    child.pump(100);
    EXPECT_FALSE(child.screen().contains("after the box"));  // the program waits for the box
    child.send(kEnter);
    ASSERT_TRUE(child.wait_for("after the box")) << child.screen().dump();
    EXPECT_TRUE(child.wait_gone("Please confirm this"));
    EXPECT_EQ(child.screen().find("after the box"), std::make_pair(10, 6));

    ASSERT_TRUE(child.wait_for("Type a line and press Enter")) << child.screen().dump();
    child.send("yes pleasf\x7f");  // backspace edits the line
    child.send("e");
    ASSERT_TRUE(child.wait_for("yes please")) << child.screen().dump();
    child.send(kEnter);
    ASSERT_TRUE(child.wait_for("got: yes please")) << child.screen().dump();
    EXPECT_EQ(child.screen().find("yes please"), std::make_pair(11, 6));

    ASSERT_TRUE(child.wait_for("library note")) << child.screen().dump();
    ASSERT_TRUE(child.wait_for("Program Terminated with exit code 3")) << child.screen().dump();
    EXPECT_TRUE(child.wait_for("Exit Window?"));
    // The line break of the question starts a new line in the box.
    const auto q = child.screen().find("Program Terminated with exit code 3");
    EXPECT_EQ(child.screen().find("Exit Window?"), std::make_pair(q.first + 1, q.second));
    EXPECT_TRUE(child.wait_for("Finished"));
    EXPECT_TRUE(child.screen().contains("[ Yes ]"));
    EXPECT_TRUE(child.screen().contains("[ No ]"));
    child.send(std::string(kLeft) + kEnter);  // from the default No over to Yes
    EXPECT_EQ(child.wait_exit(), 3) << child.screen().dump();
}

// How the exit query is answered, and whether the screen must then stay.
struct ExitCase {
    const char* name;
    std::string keys;
    bool stays;
};
using test_support::PrintTo;

class TerminalExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TerminalExit, AnswerDecidesWhetherTheScreenStays) {
    const ExitCase& c = GetParam();
    PtyChild child(30, 100, [] {
        return run_in_terminal([](platform::Context& ctx) {
            open_progress(ctx);
            ctx.units.write(10, "final text");
        });
    });
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.wait_for("Program Terminated with exit code 0")) << child.screen().dump();
    child.send(c.keys);
    if (!c.stays) {
        EXPECT_EQ(child.wait_exit(), 0) << child.screen().dump();
        return;
    }
    ASSERT_TRUE(child.wait_for("press q to close")) << child.screen().dump();
    EXPECT_TRUE(child.wait_gone("Exit Window?"));
    EXPECT_TRUE(child.screen().contains("final text"));
    child.send("x\r");  // only the named key leaves
    EXPECT_EQ(child.wait_exit(300), -1);
    EXPECT_TRUE(child.screen().contains("final text"));
    child.send("q");
    EXPECT_EQ(child.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalExit,
                         ::testing::Values(ExitCase{"YesKey", "y", false},
                                           ExitCase{"EnterTakesDefaultNo", "\r", true},
                                           ExitCase{"NoKey", "n", true},
                                           ExitCase{"ArrowThenEnter", std::string(kLeft) + "\r", false},
                                           ExitCase{"ArrowTwiceBackToNo", std::string(kLeft) + kLeft + "\r", true}),
                         test_support::by_label);

TEST(Terminal, WindowWritesDoNotWaitForAStalledTerminal) {
    const auto marker = std::filesystem::temp_directory_path() / ("terminal_stall_" + std::to_string(getpid()));
    std::filesystem::remove(marker);
    PtyChild child(50, 140, [marker] {
        return run_in_terminal([marker](platform::Context& ctx) {
            open_progress(ctx);
            // Rewrite the whole window for a while, so every redraw sends a full screen
            // to a terminal that nobody reads.
            long writes = 0;
            const auto end = Clock::now() + std::chrono::milliseconds(800);
            for (int i = 0; Clock::now() < end; ++i) {
                ctx.console.set_text_position(1, 1);
                for (int r = 0; r < 28; ++r, ++writes)
                    ctx.units.write(10, std::string(110, static_cast<char>('a' + (i + r) % 26)));
            }
            std::ofstream(marker) << writes;
        });
    });
    ASSERT_TRUE(child.ok());
    // Do not read the terminal until the writes are done.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(marker) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(marker));
    // The UI thread had filled the terminal's buffer and was waiting on it meanwhile.
    EXPECT_GT(child.pending_output(), 2000);
    long writes = 0;
    std::ifstream(marker) >> writes;
    EXPECT_GT(writes, 10000);
    std::filesystem::remove(marker);
    ASSERT_TRUE(child.wait_for("Exit Window?")) << child.screen().dump();
    child.send("y");
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST(Terminal, SmallTerminalsAndResizesDoNotBreakIt) {
    PtyChild child(6, 20, [] {
        return run_in_terminal([](platform::Context& ctx) {
            open_progress(ctx);
            for (int r = 1; r <= 40; ++r) ctx.units.write(10, "line " + std::to_string(r) + std::string(150, '-'));
            ctx.console.message_box("A rather long message that cannot fit on such a small screen", "Note");
            ctx.units.write(10, "after");
        });
    });
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.wait_for("A rather")) << child.screen().dump();
    for (auto [r, c] : {std::pair{3, 8}, {1, 1}, {2, 200}, {60, 10}, {30, 100}}) {
        child.resize(r, c);
        child.pump(120);
    }
    ASSERT_TRUE(child.wait_for("A rather long message")) << child.screen().dump();
    child.send(kEnter);
    ASSERT_TRUE(child.wait_for("Exit Window?")) << child.screen().dump();
    child.resize(4, 12);
    child.pump(100);
    child.send("y");
    EXPECT_EQ(child.wait_exit(), 0) << child.screen().dump();
}

TEST(Terminal, HangUpAnswersQuestionsAndEndsTheProgram) {
    PtyChild child(24, 80, [] {
        signal(SIGHUP, SIG_IGN);  // as under nohup: the program itself must notice
        return run_in_terminal([](platform::Context& ctx) {
            open_progress(ctx);
            ctx.console.message_box("Nobody will answer", "Note");
            std::string got;
            if (ctx.units.read(10, got) != platform::IoStatus::Eof) platform::stop(ctx, 5);
        });
    });
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.wait_for("Nobody will answer")) << child.screen().dump();
    child.hang_up();
    // Box confirmed, end of input, exit query Yes: a normal end, not a hang.
    EXPECT_EQ(child.wait_exit(), 0);
}

// A signal stops the run at once: the terminal gets its line settings back, the files keep
// what was written, and the exit status is the shell's 128 + signal.
TEST(Terminal, SignalStopRestoresTheTerminalAndKeepsTheFiles) {
    test_support::ScratchDir dir{"terminal_signal"};
    const termios before = [] {
        PtyChild probe(24, 80, [] { return 0; });
        probe.wait_exit();
        return probe.modes();
    }();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        PtyChild child(24, 80, [&] {
            if (chdir(dir.path().c_str()) != 0) return 98;
            return platform::run_main(platform::Program{"pty-demo", nullptr, [](platform::Context& ctx) {
                open_progress(ctx);
                ctx.units.open_text(11, "log.txt", platform::Access::Replace);
                ctx.units.write(11, "written before the signal");
                ctx.units.write(10, "Working");
                for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }});
        });
        ASSERT_TRUE(child.ok());
        ASSERT_TRUE(child.wait_for("Working")) << child.screen().dump();
        EXPECT_EQ(child.modes().c_lflag & ECHO, 0u);  // the screen owns the terminal now
        kill(child.pid(), sig);
        EXPECT_EQ(child.wait_exit(), 128 + sig);
        const termios after = child.modes();
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON)) << sig;
        EXPECT_EQ(dir.read("log.txt"), "written before the signal\n");
    }
}

// A key read answers with the first key that has a character, without Enter; keys without
// one (cursor keys) are passed over, Enter gives an empty answer and Ctrl-D end of input.
TEST(Terminal, KeyReadTakesOneKeyWithoutEnter) {
    PtyChild child(40, 132, [] {
        return run_in_terminal([](platform::Context& ctx) {
            open_progress(ctx);
            auto ask = [&ctx](int row, const char* question) {
                ctx.console.set_text_position(row, 3);
                ctx.units.write(10, question);
                ctx.console.set_text_position(row, 40);
                const auto key = ctx.console.read_key(10);
                ctx.console.set_text_position(row, 50);
                ctx.units.write(10, key ? "key [" + *key + "]" : std::string("end of input"));
            };
            ask(2, "first question");
            ask(3, "second question");
            ask(4, "third question");
        });
    });
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.wait_for("first question")) << child.screen().dump();
    ASSERT_TRUE(child.wait_for("Press a key")) << child.screen().dump();
    child.send(kLeft);  // no character: still waiting
    child.pump(150);
    EXPECT_FALSE(child.screen().contains("key ["));
    child.send("t");
    ASSERT_TRUE(child.wait_for("key [t]")) << child.screen().dump();
    // The key stays where it was typed; nothing else was taken with it.
    const auto q = child.screen().find("first question");
    EXPECT_EQ(child.screen().find("key [t]"), std::make_pair(q.first, q.second + 47));
    EXPECT_EQ(child.screen().row(q.first).substr(static_cast<std::size_t>(q.second + 37), 1), "t");
    ASSERT_TRUE(child.wait_for("second question")) << child.screen().dump();
    child.send(kEnter);
    ASSERT_TRUE(child.wait_for("key []")) << child.screen().dump();
    ASSERT_TRUE(child.wait_for("third question")) << child.screen().dump();
    child.send("\x04");
    ASSERT_TRUE(child.wait_for("end of input")) << child.screen().dump();
    ASSERT_TRUE(child.wait_for("Exit Window?")) << child.screen().dump();
    child.send("y");
    EXPECT_EQ(child.wait_exit(), 0);
}
