/*
 * Checks the console's text windows, the headless back end that serves them through streams, and
 * the runner that carries a program from start-up to exit code. Windows are driven directly
 * through Console, first without a back end and then with one that reads and prints streams. The
 * runner tests put a recording back end into a Context and compare its log, which fixes the order
 * of start, message box, exit query and finish. Stop requests are shared by the whole process, so
 * tests that raise one must withdraw it before the next test runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/console.hpp"
#include "platform/context.hpp"
#include "platform/program.hpp"
#include "support/scratch.hpp"

using platform::Console;
using platform::Placement;

namespace {

constexpr int R = Console::kInitialRows;
constexpr int C = Console::kInitialCols;

// Each test starts with window 10 open and active and with no back end set, so only the window
// model itself is at work.
struct ConsoleModel : ::testing::Test {
    Console con;
    void SetUp() override { con.open_window(10, "Program Progress"); }
    std::pair<int, int> pos() const {
        int r = 0, c = 0;
        con.get_text_position(r, c);
        return {r, c};
    }
};

}  // namespace

TEST_F(ConsoleModel, NewWindowIsActiveBlankAndInitialSize) {
    auto w = con.window(10);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "Program Progress");
    EXPECT_EQ(w->rows, R);
    EXPECT_EQ(w->cols, C);
    ASSERT_EQ(w->lines.size(), static_cast<std::size_t>(R));
    // The window copy holds rows padded with blanks to the full width, while con.line gives a row
    // without its trailing blanks; that is why the same blank row is compared with C blanks here
    // and with "" elsewhere.
    for (const auto& l : w->lines) EXPECT_EQ(l, std::string(C, ' '));
    EXPECT_EQ(con.active_unit(), 10);
    EXPECT_EQ(pos(), std::make_pair(1, 1));
    Placement p;
    ASSERT_TRUE(con.get_window_placement(10, p));
    EXPECT_EQ(p.height, R);
    EXPECT_EQ(p.width, C);
    platform::WindowConfig cfg;
    ASSERT_TRUE(con.get_window_config(10, cfg));
    EXPECT_EQ(cfg.font_size, Console::kFontSize);
    EXPECT_EQ(cfg.text_rows, R);
    EXPECT_EQ(cfg.text_cols, C);
    // Asking about a unit that was never opened is reported by the return value.
    EXPECT_FALSE(con.get_window_placement(11, p));
}

TEST_F(ConsoleModel, PositionedWritesOverwriteCellsAndMoveToNextRow) {
    // Positions count from 1, so column 5 leaves four blanks before "abc", which fills columns 5
    // to 7.
    con.set_text_position(3, 5);
    con.write(10, "abc");
    EXPECT_EQ(con.line(10, 3), "    abc");
    EXPECT_EQ(pos(), std::make_pair(4, 1));
    // A later record covers only its own cells.
    con.set_text_position(3, 6);
    // Column 6 holds the "b"; the "a" before it and the "c" after it must survive.
    con.write(10, "X");
    EXPECT_EQ(con.line(10, 3), "    aXc");
    // Records follow one another from column 1.
    con.write(10, "next");
    // An empty record still uses up a row: "next" lands on row 4, this one on row 5 and the
    // following one on row 6, which leaves the position at row 7.
    con.write(10, "");
    con.write(10, "after empty");
    EXPECT_EQ(con.line(10, 4), "next");
    EXPECT_EQ(con.line(10, 5), "");
    EXPECT_EQ(con.line(10, 6), "after empty");
    EXPECT_EQ(pos(), std::make_pair(7, 1));
    // A line end inside a record starts a new row.
    con.write(10, "one\ntwo");
    EXPECT_EQ(con.line(10, 7), "one");
    EXPECT_EQ(con.line(10, 8), "two");
}

TEST_F(ConsoleModel, RecordIsCutAtTheLastColumn) {
    // Three cells remain from here, columns C - 2, C - 1 and C, so "abc" fits and "def" is
    // dropped.
    con.set_text_position(2, C - 2);
    con.write(10, "abcdef");
    auto w = con.window(10);
    EXPECT_EQ(w->lines[1].size(), static_cast<std::size_t>(C));
    // substr counts from 0, so index C - 3 is column C - 2, where the record began.
    EXPECT_EQ(w->lines[1].substr(C - 3), "abc");
    EXPECT_EQ(con.line(10, 3), "");  // nothing wrapped
    EXPECT_EQ(pos(), std::make_pair(3, 1));
    con.set_text_position(4, 1);
    con.write(10, std::string(C + 50, 'z'));
    EXPECT_EQ(con.line(10, 4), std::string(C, 'z'));
}

TEST_F(ConsoleModel, WritingOnTheLastRowScrollsUpOneRow) {
    // Records on rows 1 to R - 1 just move the position down. The one on row R has no row below
    // it, so the grid moves up by one and "rowR" ends on row R - 1.
    for (int r = 1; r <= R; ++r) {
        con.set_text_position(r, 1);
        con.write(10, "row" + std::to_string(r));
    }
    // The last record scrolled once: row 1 is gone, the last row is blank.
    EXPECT_EQ(con.line(10, 1), "row2");
    EXPECT_EQ(con.line(10, R - 1), "row" + std::to_string(R));
    EXPECT_EQ(con.line(10, R), "");
    EXPECT_EQ(pos(), std::make_pair(R, 1));
    // The position is on the blank last row, so this record scrolls the grid again: "more" ends on
    // row R - 1 and "row3" reaches the top.
    con.write(10, "more");
    EXPECT_EQ(con.line(10, 1), "row3");
    EXPECT_EQ(con.line(10, R - 1), "more");
    EXPECT_EQ(con.window(10)->lines.size(), static_cast<std::size_t>(R));
}

TEST_F(ConsoleModel, ClearBlanksTheActiveWindowAndHomesThePosition) {
    con.set_text_position(5, 9);
    con.write(10, "text");
    // The colours are set before the clear to show that clearing wipes the text but keeps both
    // attributes.
    con.set_background(7);
    con.set_text_color(0);
    con.clear_active();
    auto w = con.window(10);
    for (const auto& l : w->lines) EXPECT_EQ(l, std::string(C, ' '));
    EXPECT_EQ(pos(), std::make_pair(1, 1));
    // Opening the window in SetUp does not count as a clear; only the call above does.
    EXPECT_EQ(w->clears, 1);
    EXPECT_EQ(w->background, 7);
    EXPECT_EQ(w->text_color, 0);
}

TEST_F(ConsoleModel, PositionsOutsideTheGridAreClamped) {
    struct Case {
        int row, col, want_row, want_col;
    } cases[] = {{0, 0, 1, 1}, {-5, 3, 1, 3}, {3, -1, 3, 1}, {R + 1, C + 1, R, C}, {1000000, 2, R, 2}};
    // Row and column are clamped independently: (-5, 3) becomes (1, 3), so a valid column is kept
    // when the row is out of range.
    for (const auto& c : cases) {
        con.set_text_position(c.row, c.col);
        EXPECT_EQ(pos(), std::make_pair(c.want_row, c.want_col)) << c.row << "," << c.col;
    }
    con.set_text_position(R, C);
    con.write(10, "xy");  // one cell left: cut to "x"
    // The write on row R scrolled the grid, so the "x" now stands on row R - 1, which is index R -
    // 2.
    EXPECT_EQ(con.window(10)->lines[R - 2].back(), 'x');
}

TEST_F(ConsoleModel, ActiveWindowFollowsTheLastOpenedAndReopenReplaces) {
    con.write(10, "progress");
    con.open_window(11, "Other");
    EXPECT_EQ(con.active_unit(), 11);
    // This goes to window 11, the active one. Window 10 keeps the row 2 it reached after its
    // single record, as checked below.
    con.set_text_position(4, 4);
    con.clear_active();
    EXPECT_EQ(con.line(10, 1), "progress");  // only the active window was cleared
    EXPECT_EQ(con.window(10)->row, 2);
    EXPECT_EQ(con.window_units(), (std::vector<int>{10, 11}));
    // Reopening a unit in use gives it a new title and blank text and makes it active, but the
    // list of units still holds 10 only once.
    con.open_window(10, "Again");
    EXPECT_EQ(con.active_unit(), 10);
    EXPECT_EQ(con.window(10)->title, "Again");
    EXPECT_EQ(con.line(10, 1), "");
    EXPECT_EQ(con.window_units(), (std::vector<int>{10, 11}));
}

TEST_F(ConsoleModel, PlacementGrowsTheGridAndKeepsText) {
    con.set_text_position(2, 1);
    con.write(10, "kept");
    // The progress window's set-up: the initial size plus two in each direction.
    Placement p;
    // The height and width read here are text rows and columns, so adding 2 to each asks for a
    // grid of R + 2 by C + 2.
    ASSERT_TRUE(con.get_window_placement(10, p));
    p.left = 5;
    p.top = 5;
    p.height += 2;
    p.width += 2;
    ASSERT_TRUE(con.set_window_placement(10, p));
    auto w = con.window(10);
    EXPECT_EQ(w->rows, R + 2);
    EXPECT_EQ(w->cols, C + 2);
    // Existing rows must be widened along with the new ones, or later writes by column would run
    // past the end of a short row.
    for (const auto& l : w->lines) EXPECT_EQ(l.size(), static_cast<std::size_t>(C + 2));
    EXPECT_EQ(con.line(10, 2), "kept");
    Placement back;
    con.get_window_placement(10, back);
    EXPECT_EQ(back.left, 5);
    EXPECT_EQ(back.top, 5);
    EXPECT_EQ(back.height, R + 2);

    // Smaller or absurd requests never shrink the grid nor allocate without bound.
    ASSERT_TRUE(con.set_window_placement(10, Placement{0, 0, 3, -7}));
    EXPECT_EQ(con.window(10)->rows, R + 2);
    ASSERT_TRUE(con.set_window_placement(10, Placement{0, 0, 2000000000, 2000000000}));
    EXPECT_EQ(con.window(10)->rows, Console::kMaxRows);
    EXPECT_EQ(con.window(10)->cols, Console::kMaxCols);
    EXPECT_FALSE(con.set_window_placement(99, p));
}

TEST_F(ConsoleModel, ConfigLetsThePlatformChooseAndKeepsTheFont) {
    platform::WindowConfig c;
    ASSERT_TRUE(con.get_window_config(10, c));
    // With -1 in these fields the console answers with its own values: the rows and columns read
    // back below are still R and C, and the colour count is positive.
    c.pixel_width = c.pixel_height = c.text_cols = c.text_rows = c.colors = -1;
    // The cast cuts off any fraction. The result 20 checked below follows from a font size of 16:
    // 16 * 1.25 = 20.
    c.font_size = static_cast<int>(c.font_size * 1.25f);
    ASSERT_TRUE(con.set_window_config(10, c));
    platform::WindowConfig got;
    con.get_window_config(10, got);
    EXPECT_EQ(got.font_size, 20);
    EXPECT_EQ(got.text_rows, R);
    EXPECT_EQ(got.text_cols, C);
    EXPECT_GT(got.colors, 0);
    EXPECT_EQ(got.title, "Program Progress");
}

TEST_F(ConsoleModel, EveryChangeMovesTheVersionAndWakesAWaiter) {
    // The version must rise for text, for a mere move of the position and for the status, because
    // a waiter sees a change only through this number.
    unsigned long v = con.version();
    con.write(10, "a");
    EXPECT_GT(con.version(), v);
    v = con.version();
    con.set_text_position(2, 2);
    EXPECT_GT(con.version(), v);
    v = con.version();
    con.set_status("busy");
    EXPECT_GT(con.version(), v);
    EXPECT_EQ(con.status(), "busy");

    v = con.version();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(con.wait_change(v, 50), v);  // nothing changed: times out
    // The limit of 40 ms lies under the 50 ms asked for, which leaves room for coarse timers while
    // still showing that the call waited.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));
    std::thread writer([&] {
        // The pause gives the main thread time to enter its wait, so that the write has someone to
        // wake.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        con.write(10, "b");
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_NE(con.wait_change(v, 5000), v);
    // The bound is below the 5000 ms timeout, so passing it shows that the write ended the wait
    // and not the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4000));
    // The writer captures con by reference and must have ended before con goes out of scope.
    writer.join();
}

TEST(Console, WithoutBackendQuestionsAnswerAtOnce) {
    Console con;
    // With no back end to show the box, its text is still kept, as "Caption: text".
    con.message_box("text", "Caption");
    EXPECT_EQ(con.messages(), (std::vector<std::string>{"Caption: text"}));
    con.open_window(10, "w");
    EXPECT_FALSE(con.read_line(10));
    // Without anyone to ask, the exit question counts as answered yes, and the call sets the
    // status to "Finished" on the way.
    EXPECT_TRUE(con.exit_query(0));
    EXPECT_EQ(con.status(), "Finished");
    int r = 0, c = 0;
    Console none;
    none.get_text_position(r, c);  // no active window: no crash
    none.set_text_position(3, 3);
    none.clear_active();
    EXPECT_EQ(none.active_unit(), -1);
    EXPECT_EQ(none.line(10, 1), "");
}

// ---- headless back end ----

TEST(Headless, QuestionsDoNotWaitAndWindowsArePrintedAtTheEnd) {
    // The first line ends in a carriage return and a line feed, and the answer checked below is a
    // bare "T".
    std::istringstream in("T\r\nsecond\n");
    std::ostringstream out, err;
    Console con;
    con.set_backend(platform::make_headless_backend(in, out, err));
    // These tests have no runner, so they call start and finish on the back end themselves.
    con.backend()->start(con);
    con.open_window(10, "Program Progress");
    con.set_text_position(2, 3);
    con.write(10, "two   ");
    con.set_text_position(4, 1);
    con.write(10, "Overwrite ParIni.dat: (T/F)?");
    // A line that was read is also written into the window at the current position: the question
    // stands on row 4, "T" goes to row 5 and "second" to row 6.
    EXPECT_EQ(con.read_line(10), std::optional<std::string>("T"));
    EXPECT_EQ(con.read_line(10), std::optional<std::string>("second"));
    EXPECT_EQ(con.read_line(10), std::nullopt);  // end of input
    con.message_box("Something happened", "Caption");
    con.write_default("default line");
    // Unit 12 has no window, so its record joins the message and the default line on the error
    // stream, in the order of the calls.
    con.write(12, "no such window");
    EXPECT_TRUE(con.exit_query(4));
    EXPECT_EQ(out.str(), "");  // nothing drawn during the run
    // A window without text prints as its title line alone. Blank rows after the last text are
    // left out, whereas blank rows between texts are kept, as the expected output shows.
    con.open_window(11, "Empty");
    con.backend()->finish(con, true);
    EXPECT_EQ(err.str(), "Caption: Something happened\ndefault line\nno such window\n");
    // Typed lines stay in the window below the question.
    EXPECT_EQ(out.str(),
              "=== Program Progress ===\n"
              "\n"
              "  two\n"
              "\n"
              "Overwrite ParIni.dat: (T/F)?\n"
              "T\n"
              "second\n"
              "=== Empty ===\n");
}

// Headless, a key read takes a whole line: a batch job answers with `echo T`.
TEST(Headless, KeyReadTakesOneLine) {
    std::istringstream in("True answer\n\n");
    std::ostringstream out, err;
    Console con;
    con.set_backend(platform::make_headless_backend(in, out, err, false));
    con.backend()->start(con);
    con.open_window(10, "Program Progress");
    EXPECT_EQ(con.read_key(10), std::optional<std::string>("True answer"));
    EXPECT_EQ(con.line(10, 1), "True answer");
    // The empty second line is an answer, namely an empty string; only the end of input, at the
    // next read, gives no value.
    EXPECT_EQ(con.read_key(10), std::optional<std::string>(""));
    EXPECT_EQ(con.read_key(10), std::nullopt);
    Console none;
    EXPECT_EQ(none.read_key(10), std::nullopt);
}

// ---- a requested stop ----

namespace {

// The destructor withdraws the request even when a failed assertion leaves the test early.
// Otherwise the request would still stand in the following tests and end them too.
struct WithdrawStop {
    ~WithdrawStop() { platform::request_stop(0); }
};

// The code a call ends the run with, -1 when it returns.
template <class Call>
int stop_code(Call&& call) {
    // Only ProgramStop is turned into a code; another exception passes through and fails the test.
    try {
        call();
    } catch (const platform::ProgramStop& s) {
        return s.code;
    }
    return -1;
}

// As the terminal back end when a signal takes the terminal back: the wait for a key ends
// with end of input.
class ReleasedTerminal : public platform::Backend {
public:
    void start(Console&) override {}
    void write_default(Console&, std::string_view) override {}
    void message_box(Console&, std::string_view, std::string_view) override {}
    std::optional<std::string> read_line(Console&, int) override {
        // The request arrives while the console is already inside the read, so a check made only
        // before the read would miss it and take the missing value for end of input.
        platform::request_stop(SIGINT);
        return std::nullopt;
    }
    bool exit_query(Console&, std::string_view) override { return true; }
    void finish(Console&, bool) override {}
};

}  // namespace

// No question is answered once a stop is requested: not from input already waiting, and
// not with the end of input that a released terminal gives.
TEST(ConsoleStop, NoQuestionIsAnsweredOnceAStopIsRequested) {
    const WithdrawStop withdraw;
    Console con;
    std::istringstream in("F\nT\n");
    std::ostringstream out, err;
    con.set_backend(platform::make_headless_backend(in, out, err, false));
    con.open_window(10, "Program Progress");
    platform::request_stop(SIGTERM);
    // The code is 128 plus the signal number, as shells report a program ended by a signal: 128 +
    // 15 = 143 for SIGTERM.
    EXPECT_EQ(stop_code([&] { con.read_key(10); }), 128 + SIGTERM);
    EXPECT_EQ(stop_code([&] { con.read_line(10); }), 128 + SIGTERM);
    EXPECT_EQ(stop_code([&] { con.message_box("late", "Error"); }), 128 + SIGTERM);
    EXPECT_EQ(stop_code([&] { con.exit_query(0); }), 128 + SIGTERM);
    // Neither waiting line was consumed: the stream still stands at its beginning.
    EXPECT_EQ(in.tellg(), 0);
    // The late box was neither recorded by the console nor printed by the back end.
    EXPECT_TRUE(con.messages().empty());
    EXPECT_EQ(err.str(), "");

    // The first request is withdrawn so that the second part begins without one and the stop can
    // only come from inside the read.
    platform::request_stop(0);
    Console released;
    released.set_backend(std::make_unique<ReleasedTerminal>());
    released.open_window(10, "Program Progress");
    // ReleasedTerminal overrides read_line but not read_key, so the SIGINT code also shows that a
    // key read reaches the back end through read_line.
    EXPECT_EQ(stop_code([&] { released.read_key(10); }), 128 + SIGINT);
}

// ---- the runner ----

namespace {

// Records what the runner asks of a back end, in order.
class RecordingBackend : public platform::Backend {
public:
    // The log is held by reference because the console takes ownership of the back end, while the
    // test needs to read the entries itself.
    explicit RecordingBackend(std::vector<std::string>& log, bool answer = true)
        : log_(log), answer_(answer) {}
    void start(Console&) override { log_.push_back("start"); }
    void write_default(Console&, std::string_view r) override { log_.push_back("out " + std::string(r)); }
    void message_box(Console&, std::string_view t, std::string_view c) override {
        log_.push_back("box " + std::string(c) + ": " + std::string(t));
    }
    std::optional<std::string> read_line(Console&, int) override { return std::nullopt; }
    bool exit_query(Console& con, std::string_view q) override {
        // The status is logged with the question, so a test can tell that "Finished" was set
        // before the user was asked.
        log_.push_back("query " + std::string(q) + " [" + con.status() + "]");
        return answer_;
    }
    void finish(Console&, bool a) override { log_.push_back(a ? "finish yes" : "finish no"); }

private:
    std::vector<std::string>& log_;
    bool answer_;
};

// The folder is declared before the context since the context is built on its path. Tests add
// their own entries to the same log, which puts program steps and back end calls in one order.
struct Runner : ::testing::Test {
    test_support::ScratchDir dir{"console_test_runner"};
    platform::Context ctx{dir.path()};
    std::vector<std::string> log;
    void SetUp() override { ctx.console.set_backend(std::make_unique<RecordingBackend>(log)); }
};

}  // namespace

TEST_F(Runner, NormalReturnGivesZeroAfterStartupOnTheCallingThread) {
    // Start-up has to run on the thread that called run, and the main routine on a different one;
    // the two ids are compared with this one afterwards.
    const auto caller = std::this_thread::get_id();
    std::thread::id startup_thread, main_thread;
    platform::Program program{"demo",
                               [&](platform::Context& c) {
                                   startup_thread = std::this_thread::get_id();
                                   log.push_back("startup name=" + c.console.program_name());
                                   return true;
                               },
                               [&](platform::Context& c) {
                                   main_thread = std::this_thread::get_id();
                                   log.push_back("main");
                                   c.units.open_text(20, "out.txt", platform::Access::Replace);
                                   c.units.write(20, "kept line");  // never closed by main
                               }};
    EXPECT_EQ(platform::run(ctx, program), 0);
    EXPECT_EQ(startup_thread, caller);
    EXPECT_NE(main_thread, caller);
    // The start-up hook comes before the back end's start, and the exit query comes after the main
    // routine with the status already at "Finished".
    EXPECT_EQ(log, (std::vector<std::string>{
                       "startup name=demo", "start", "main",
                       "query Program Terminated with exit code 0\nExit Window? [Finished]",
                       "finish yes"}));
    // The main routine left unit 20 open, so the runner closed it, and the record is complete in
    // the file.
    EXPECT_FALSE(ctx.units.is_open(20));
    EXPECT_EQ(dir.read("out.txt"), "kept line\n");
    EXPECT_EQ(ctx.console.status(), "Finished");
}

TEST_F(Runner, StopEndsThroughTheNormalPathWithItsCode) {
    platform::Program program{"demo", [](platform::Context&) { return true; },
                               [&](platform::Context& c) {
                                   c.units.open_text(20, "out.txt", platform::Access::Replace);
                                   c.units.write(20, "before stop");
                                   // stop leaves the main routine by throwing, so the write after
                                   // it is not reached, while the record before it is still saved
                                   // when the runner closes the units.
                                   platform::stop(c, 7, "Capital stock not positive", "Ostrelin");
                                   c.units.write(20, "never written");
                               }};
    EXPECT_EQ(platform::run(ctx, program), 7);
    EXPECT_EQ(dir.read("out.txt"), "before stop\n");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "start", "box Ostrelin: Capital stock not positive",
                       "query Program Terminated with exit code 7\nExit Window? [Finished]",
                       "finish yes"}));
}

TEST_F(Runner, StartupFailureShowsABoxAndReturnsOneWithoutMain) {
    bool main_ran = false;
    platform::Program program{"demo", [](platform::Context&) { return false; },
                               [&](platform::Context&) { main_ran = true; }};
    EXPECT_EQ(platform::run(ctx, program), 1);
    EXPECT_FALSE(main_ran);
    // Three entries mean that no exit question was asked. The back end is started even though
    // start-up failed, because the box needs it.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "start");
    // rfind with start 0 matches only at the beginning, so this checks the caption, which is the
    // program's name, and leaves the wording open.
    EXPECT_EQ(log[1].rfind("box demo: ", 0), 0u) << log[1];
    EXPECT_EQ(log[2], "finish yes");
}

TEST_F(Runner, OtherExceptionsBecomeAMessageAndCodeOne) {
    // A program may have no start-up hook; the run then goes on to the main routine.
    platform::Program program{"demo", nullptr, [&](platform::Context& c) {
                                   c.units.open_text(20, "out.txt", platform::Access::Replace);
                                   c.units.write(20, "partial");
                                   throw std::runtime_error("bad value in Parameters.txt");
                               }};
    EXPECT_EQ(platform::run(ctx, program), 1);
    // The exception does not cost the records already written: the units are closed on this path
    // as well.
    EXPECT_EQ(dir.read("out.txt"), "partial\n");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "box Error: bad value in Parameters.txt");
    EXPECT_EQ(log[2], "query Program Terminated with exit code 1\nExit Window? [Finished]");
}

TEST_F(Runner, AnswerNoIsPassedToTheBackEnd) {
    // Replaces the back end installed by SetUp with one that answers no to the exit question.
    ctx.console.set_backend(std::make_unique<RecordingBackend>(log, false));
    platform::Program program{"demo", nullptr, [](platform::Context&) {}};
    // The answer affects only what finish is told, not the exit code.
    EXPECT_EQ(platform::run(ctx, program), 0);
    EXPECT_EQ(log.back(), "finish no");
}

// After a stop request the main routine's next record ends it, and the runner asks
// nothing more: no exit query, nothing shown at the end.
TEST_F(Runner, StopRequestEndsTheRunWithoutAnotherRecordOrQuestion) {
    const WithdrawStop withdraw;
    platform::Program program{"demo", nullptr, [&](platform::Context& c) {
                                   c.units.open_text(20, "out.txt", platform::Access::Replace);
                                   c.units.write(20, "before the signal");
                                   platform::request_stop(SIGINT);
                                   // This write throws instead of adding its record, so neither
                                   // the record nor the "went on" entry appears.
                                   c.units.write(20, "after the signal");
                                   log.push_back("went on");
                               }};
    EXPECT_EQ(platform::run(ctx, program), 128 + SIGINT);
    EXPECT_EQ(dir.read("out.txt"), "before the signal\n");
    // Not even finish is logged, yet the file is closed and holds the first record.
    EXPECT_EQ(log, std::vector<std::string>{"start"});
    EXPECT_FALSE(ctx.units.is_open(20));
}

// A written file whose close fails at the end of the run loses data: exit code 4.
TEST_F(Runner, FileLostAtTheFinalCloseEndsWithCodeFour) {
    // The replacement really closes the file, so no handle is left open, and then reports failure.
    // errno is set after fclose because that call may change it, and the message text is made from
    // it.
    ctx.units.set_close_file([](std::FILE* f) {
        std::fclose(f);
        errno = EIO;
        return EOF;
    });
    platform::Program program{"demo", nullptr, [](platform::Context& c) {
                                   c.units.open_text(20, "out.txt", platform::Access::Replace);
                                   c.units.write(20, "left for the final close");
                               }};
    // The main routine itself returned normally; the failed close alone turns the result into 4,
    // and the box names the file before the exit question.
    EXPECT_EQ(platform::run(ctx, program), 4);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "start", "box Error: Cannot close file out.txt: Input/output error",
                       "query Program Terminated with exit code 4\nExit Window? [Finished]",
                       "finish yes"}));
}

namespace {

// Whether another open of the folder could take its lock now.
bool folder_free(const std::filesystem::path& dir) {
    // A flock lock belongs to the open that took it, so a second open of the folder conflicts with
    // it even within one process. This lets a test play the part of another run.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes the probe return at once when the lock is taken. A lock it does get is given
    // up again by the close that follows.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

// One run per folder: the folder is the run's from before its start-up hook to its end; a
// run started meanwhile is refused at once, with code 1, and touches nothing.
TEST_F(Runner, FolderHeldByAnotherRunIsRefusedAtOnce) {
    bool held = false;
    platform::Program program{"demo",
                               [&](platform::Context&) {
                                   log.push_back("startup");
                                   return true;
                               },
                               [&](platform::Context& c) {
                                   // Has to be probed from inside the main routine, since the lock
                                   // is gone once run returns.
                                   held = !folder_free(dir.path());
                                   c.units.open_text(20, "out.txt", platform::Access::Replace);
                               }};
    const int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // The test now holds the folder as another run would, until it closes this descriptor.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(platform::run(ctx, program), 1);
    ::close(other);
    // There is no "startup" entry: the refusal comes before the hook, and no exit question follows
    // it.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "start",
                       "box demo: Another run is using the folder " + dir.path().string() +
                           "; start this run when it has ended, or in another folder",
                       "finish yes"}));
    // Shows that the refused run did not create out.txt or leave a lock file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    log.clear();
    // The same context and program run normally once the folder is free, so a refusal leaves
    // nothing in them that blocks a later run.
    EXPECT_EQ(platform::run(ctx, program), 0);
    EXPECT_EQ(log.front(), "startup");
    EXPECT_TRUE(held);
    EXPECT_TRUE(folder_free(dir.path()));  // given back at the end
}

TEST(RunnerHeadless, WindowContentsAppearOnTheOutputAtTheEnd) {
    test_support::ScratchDir dir{"console_test_headless"};
    std::istringstream in;
    std::ostringstream out, err;
    {
        platform::Context ctx(dir.path());
        ctx.console.set_backend(platform::make_headless_backend(in, out, err));
        platform::Program program{"demo", nullptr, [&](platform::Context& c) {
                                       c.units.open_window(10, "Program Progress");
                                       c.console.set_text_position(2, 4);
                                       c.units.write(10, "Generation 1");
                                       // Checked inside the main routine, after its record was
                                       // written, because the window must not be printed before
                                       // the run ends.
                                       EXPECT_EQ(out.str(), "");
                                       // A stop with code 0 still shows its message, which is why
                                       // "Info: note" is expected on the error stream.
                                       platform::stop(c, 0, "note", "Info");
                                   }};
        EXPECT_EQ(platform::run(ctx, program), 0);
    }
    // Row 1 is blank, and column 4 on row 2 puts three blanks before the text.
    EXPECT_EQ(out.str(), "=== Program Progress ===\n\n   Generation 1\n");
    EXPECT_EQ(err.str(), "Info: note\n");
}
