// Terminal back end on ncurses. ncurses is not thread-safe, so one UI thread owns it: it
// redraws from the console's model when the model changes and answers the program
// thread's questions (message boxes, window reads, the exit query), which wait on a
// condition variable. The program thread never calls ncurses.
#include <curses.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/console.hpp"

namespace platform {

namespace {

// A change to the model does not wake the UI thread. It looks again when its key wait runs out, so
// this also bounds how late a change reaches the screen.
constexpr int kTickMs = 25;              // longest wait for a key before looking at the model
constexpr std::size_t kMaxTyped = 4096;  // longest line a window read accepts
constexpr std::size_t kShownOutput = 4;  // default-output lines kept on screen
// Records held for finish() to print once the screen is gone. Beyond this count the oldest is
// dropped.
constexpr std::size_t kKeptOutput = 10000;
constexpr const char* kLingerStatus = "Finished - press q to close";
constexpr const char* kOutputTitle = "Output";
constexpr const char* kReadHint = "Type a line and press Enter";
constexpr const char* kKeyHint = "Press a key";
constexpr const char* kOkButton = "[ OK ]";
constexpr const char* kYesButton = "[ Yes ]";
constexpr const char* kNoButton = "[ No ]";

// The question now on screen, which decides what a key means. Read gathers a whole line, Key ends
// on one key, and Linger waits for q after the run. None also lets a requested quit go ahead.
enum class Ask { None, Message, Read, Key, Query, Linger };

// What the UI thread needs of the current question to draw it.
struct AskView {
    // A copy taken under mu_, so that drawing can run without the lock while the program thread
    // goes on.
    Ask kind = Ask::None;
    std::string text, caption;
    int unit = 0;
    std::string typed;
    bool yes = false;  // highlighted button of the exit query
    std::vector<std::string> output;
};

bool is_enter(int ch) { return ch == '\n' || ch == '\r' || ch == KEY_ENTER; }

// The screen shows plain ASCII only: control and other bytes become a stand-in.
std::string printable(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = ' ';
        else if (u >= 0x80) c = '?';
    }
    return out;
}

// Breaks text at newlines and then every width bytes, without regard to words. "abcdef\n" at width
// 4 gives "abcd", "ef" and an empty last line. Even empty text yields one line.
std::vector<std::string> split_lines(std::string_view text, std::size_t width) {
    std::vector<std::string> out;
    // A width of 0 would never shorten part, and the inner loop would not end.
    width = std::max<std::size_t>(width, 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        std::string_view part = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        // The body runs before the test, so an empty part still adds a line and blank lines in a
        // message survive.
        do {
            out.emplace_back(part.substr(0, width));
            part.remove_prefix(std::min(width, part.size()));
        } while (!part.empty());
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// QuickWin's 16-colour palette on the eight curses colours.
short curses_color(int index) {
    static constexpr short map[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                     COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    // The double modulo brings negative indexes into range: -1 becomes 15, then 7, white. The last
    // % 8 folds the bright half onto the dark one, so 9 and 1 are both blue.
    return map[((index % 16) + 16) % 16 % 8];
}

// Calls that show or ask something go through start() first and then, if no screen could be
// opened, to fallback_. Otherwise they change the shared fields under mu_ and raise seq_, and the
// UI thread picks the change up on its next pass. start() takes mu_ itself, so it must not be
// called with mu_ held.
class TerminalBackend final : public Backend {
public:
    // A std::thread destroyed while still joinable terminates the process. After finish() there is
    // nothing left to join and this does nothing.
    ~TerminalBackend() override { stop_ui(); }

    // Only the first call does the work, so every entry point can call it. It returns once the UI
    // thread has reported whether the terminal opened.
    void start(Console& console) override {
        std::unique_lock lk(mu_);
        if (started_) return;
        started_ = true;
        console_ = &console;
        ui_ = std::thread([this] { ui_main(); });
        // ncurses' handlers for these signals touch the screen: only the UI thread may
        // take them, so this thread (and the program thread it starts) blocks them.
        sigset_t set = screen_signals();
        masked_ = pthread_sigmask(SIG_BLOCK, &set, &saved_mask_) == 0;
        // The wait gives up mu_, which the UI thread needs in order to set ready_ and failed_.
        cv_.wait(lk, [&] { return ready_; });
        if (failed_) {
            lk.unlock();
            ui_.join();
            restore_signals();
            std::fprintf(stderr, "The terminal cannot be used (TERM=%s); running without a screen.\n",
                         std::getenv("TERM") ? std::getenv("TERM") : "");
            // started_ stays true, so later calls find fallback_ and the terminal is not tried a
            // second time.
            fallback_ = make_headless_backend();
            fallback_->start(console);
        }
    }

    void write_default(Console& console, std::string_view record) override {
        start(console);
        if (fallback_) return fallback_->write_default(console, record);
        std::lock_guard lk(mu_);
        // Records arrive one at a time, so testing for equality is enough to keep the queue within
        // its limit.
        if (output_.size() == kKeptOutput) output_.pop_front();
        output_.emplace_back(record);
        ++seq_;
    }

    void message_box(Console& console, std::string_view text, std::string_view caption) override {
        start(console);
        if (fallback_) return fallback_->message_box(console, text, caption);
        ask(Ask::Message, text, caption, 0);
    }

    std::optional<std::string> read_line(Console& console, int unit) override {
        start(console);
        if (fallback_) return fallback_->read_line(console, unit);
        return ask(Ask::Read, {}, {}, unit).line;
    }

    std::optional<std::string> read_key(Console& console, int unit) override {
        start(console);
        if (fallback_) return fallback_->read_key(console, unit);
        return ask(Ask::Key, {}, {}, unit).line;
    }

    bool exit_query(Console& console, std::string_view question) override {
        start(console);
        if (fallback_) return fallback_->exit_query(console, question);
        return ask(Ask::Query, question, console.program_name(), 0).yes;
    }

    // Called from a thread other than the one that may be waiting in ask(). It does not join: it
    // waits at most ms for ui_done_, so a stuck UI thread cannot hold up the end of the process.
    void release_terminal(int ms) override {
        std::unique_lock lk(mu_);
        if (!started_ || !ui_.joinable() || ui_done_) return;
        gone_ = true;  // answers every pending question and ends the UI loop
        cv_.notify_all();
        cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return ui_done_; });
    }

    // With exit_answer false the screen stays up until q is pressed or the terminal is lost.
    void finish(Console& console, bool exit_answer) override {
        start(console);
        if (fallback_) return fallback_->finish(console, exit_answer);
        if (!exit_answer) {
            console.set_status(kLingerStatus);
            ask(Ask::Linger, {}, {}, 0);
        }
        // The UI thread must have left curses before the kept output goes to stderr, or the lines
        // would be written into the screen. Once it has ended, this thread can take the screen
        // signals again.
        stop_ui();
        restore_signals();
        // Default output is not lost when the screen goes.
        std::lock_guard lk(mu_);
        for (const auto& l : output_) std::fprintf(stderr, "%s\n", l.c_str());
        std::fflush(stderr);
        output_.clear();
    }

private:
    struct Answer {
        // An empty string is a bare Enter, while nullopt is end of input, so callers must tell the
        // two apart.
        std::optional<std::string> line;
        bool yes = true;
    };

    // Posts one question to the UI thread and waits for its answer. Without a terminal
    // (hung up) the answers are: confirmed, end of input, Yes.
    Answer ask(Ask kind, std::string_view text, std::string_view caption, int unit) {
        // Held until the answer is in. The wait below releases mu_, and without this lock a second
        // caller could overwrite the question still on screen. The order is ask_mu_ first, then
        // mu_.
        std::lock_guard one(ask_mu_);
        std::unique_lock lk(mu_);
        if (gone_ || !ui_.joinable()) return {};
        kind_ = kind;
        text_ = std::string(text);
        caption_ = std::string(caption);
        unit_ = unit;
        typed_.clear();
        choice_yes_ = false;  // No is the default
        done_ = false;
        answer_ = {};
        ++seq_;
        // Ends either through complete(), called for a key, or through gone_, set on a hang-up or
        // by release_terminal().
        cv_.wait(lk, [&] { return done_ || gone_; });
        // complete() has cleared this already, but the gone_ path has not.
        kind_ = Ask::None;
        ++seq_;
        if (!done_) return {};
        return answer_;
    }

    static sigset_t screen_signals() {
        sigset_t set;
        sigemptyset(&set);
        // SIGINT, SIGTERM and SIGHUP are not among them: the runner takes those itself.
        for (int sig : {SIGWINCH, SIGTSTP, SIGQUIT}) sigaddset(&set, sig);
        return set;
    }

    void restore_signals() {
        // The mask is put back only if start() managed to save one, and only once, since masked_
        // is then cleared.
        if (masked_) pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        masked_ = false;
    }

    void stop_ui() {
        {
            // The lock ends with this block, before the join: the UI thread needs mu_ to see quit_
            // and to leave its loop.
            std::lock_guard lk(mu_);
            quit_ = true;
        }
        if (ui_.joinable()) ui_.join();
    }

    // Requires mu_ held.
    void complete(Answer a) {
        answer_ = std::move(a);
        done_ = true;
        // Cleared here and not left to the waiting thread, so that keys arriving before it wakes
        // find no question and cannot answer twice.
        kind_ = Ask::None;
        ++seq_;
        cv_.notify_all();
    }

    // Requires mu_ held.
    void handle_key(int ch) {
        switch (kind_) {
            case Ask::None:
                return;
            case Ask::Message:
                if (is_enter(ch) || ch == ' ') complete({});
                return;
            case Ask::Query:
                if (ch == 'y' || ch == 'Y') complete({std::nullopt, true});
                else if (ch == 'n' || ch == 'N') complete({std::nullopt, false});
                else if (is_enter(ch)) complete({std::nullopt, choice_yes_});
                else if (ch == KEY_LEFT || ch == KEY_RIGHT || ch == KEY_UP || ch == KEY_DOWN ||
                         ch == '\t' || ch == KEY_BTAB) {
                    // With two buttons, an arrow or Tab in either direction means the other one.
                    choice_yes_ = !choice_yes_;
                    ++seq_;
                }
                return;
            case Ask::Read:
                if (is_enter(ch)) {
                    complete({typed_, true});
                } else if (ch == KEY_BACKSPACE || ch == 127 || ch == 8) {
                    // Only plain ASCII is accepted below, so one byte is one character.
                    if (!typed_.empty()) typed_.pop_back();
                    ++seq_;
                } else if (ch == 4 && typed_.empty()) {  // Ctrl-D: end of input
                    complete({std::nullopt, true});
                } else if (ch >= 32 && ch < 127 && typed_.size() < kMaxTyped) {
                    typed_.push_back(static_cast<char>(ch));
                    ++seq_;
                }
                return;
            case Ask::Key:
                // One key answers; keys without a character (arrows, function keys) do not.
                if (is_enter(ch)) complete({std::string(), true});
                else if (ch == 4) complete({std::nullopt, true});  // Ctrl-D: end of input
                else if (ch >= 32 && ch < 127) complete({std::string(1, static_cast<char>(ch)), true});
                return;
            case Ask::Linger:
                if (ch == 'q' || ch == 'Q') complete({});
                return;
        }
    }

    static bool terminal_gone() {
        // The zero timeout makes this a check that does not wait. Waiting input alone does not
        // count as gone.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        return poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void ui_main() {
        sigset_t set = screen_signals();
        // Lets curses' handlers for resize, suspend and quit run on this thread, whatever mask it
        // inherited.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        // newterm reports failure with a null pointer, where initscr would end the process, so
        // start() gets the chance to fall back.
        SCREEN* screen = newterm(nullptr, stdout, stdin);
        {
            std::lock_guard lk(mu_);
            ready_ = true;
            failed_ = screen == nullptr;
            cv_.notify_all();
        }
        if (!screen) return;
        set_term(screen);
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        // Milliseconds curses waits after an Escape byte to see whether it begins an arrow or
        // function key.
        set_escdelay(25);
        timeout(kTickMs);
        curs_set(0);
        if (has_colors()) {
            start_color();
            use_default_colors();
        }

        unsigned long drawn_version = 0, drawn_seq = 0;
        bool dirty = true;
        for (;;) {
            // Called without mu_, so the program thread can post questions and output while this
            // waits for a key.
            const int ch = getch();
            AskView view;
            {
                std::lock_guard lk(mu_);
                // The hang-up test runs only when no key came, so input already typed is handled
                // first.
                if (ch == ERR && terminal_gone()) {
                    gone_ = true;
                    cv_.notify_all();
                }
                // A quit waits until no question is pending, but a lost terminal ends the loop at
                // once.
                if (gone_ || (quit_ && kind_ == Ask::None)) break;
                if (ch == KEY_RESIZE) dirty = true;
                else if (ch != ERR) handle_key(ch);
                if (seq_ != drawn_seq) dirty = true;
                drawn_seq = seq_;
                view.kind = kind_;
                view.text = text_;
                view.caption = caption_;
                view.unit = unit_;
                view.typed = typed_;
                view.yes = choice_yes_;
                const std::size_t n = std::min(output_.size(), kShownOutput);
                view.output.assign(output_.end() - static_cast<long>(n), output_.end());
            }
            // Skips the redraw when neither the question, the output, the size nor the console
            // model has changed.
            if (!dirty && console_->version() == drawn_version) continue;
            const ConsoleSnapshot snap = console_->snapshot();
            draw(snap, view);
            // The version comes from the snapshot that was drawn. Asking the console again could
            // return a newer one and hide a change made during the drawing.
            drawn_version = snap.version;
            dirty = false;
        }
        endwin();
        delscreen(screen);
        std::lock_guard lk(mu_);
        // Set after endwin(), because release_terminal() takes it to mean that the terminal is
        // back in its normal state.
        ui_done_ = true;
        cv_.notify_all();
    }

    // ---- drawing (UI thread only) ----

    void put(int y, int x, std::string_view s, attr_t attr = A_NORMAL) {
        if (y < 0 || y >= LINES || x >= COLS) return;
        if (x < 0) {
            if (static_cast<std::size_t>(-x) >= s.size()) return;
            s.remove_prefix(static_cast<std::size_t>(-x));
            x = 0;
        }
        const std::size_t n = std::min(s.size(), static_cast<std::size_t>(COLS - x));
        if (n == 0) return;
        const std::string p = printable(s.substr(0, n));
        attron(attr);
        mvaddnstr(y, x, p.c_str(), static_cast<int>(n));
        attroff(attr);
    }

    void put_ch(int y, int x, chtype c) {
        if (y < 0 || y >= LINES || x < 0 || x >= COLS) return;
        mvaddch(y, x, c);
    }

    void fill_row(int y, int x, int w, attr_t attr) {
        if (w > 0) put(y, x, std::string(static_cast<std::size_t>(w), ' '), attr);
    }

    // Box with its top-left corner at (y, x), h rows and w columns including the border.
    void frame_box(int y, int x, int h, int w, std::string_view title, attr_t inside) {
        if (h < 2 || w < 2) return;
        for (int r = 1; r < h - 1; ++r) fill_row(y + r, x + 1, w - 2, inside);
        for (int c = 1; c < w - 1; ++c) {
            put_ch(y, x + c, ACS_HLINE);
            put_ch(y + h - 1, x + c, ACS_HLINE);
        }
        for (int r = 1; r < h - 1; ++r) {
            put_ch(y + r, x, ACS_VLINE);
            put_ch(y + r, x + w - 1, ACS_VLINE);
        }
        put_ch(y, x, ACS_ULCORNER);
        put_ch(y, x + w - 1, ACS_URCORNER);
        put_ch(y + h - 1, x, ACS_LLCORNER);
        put_ch(y + h - 1, x + w - 1, ACS_LRCORNER);
        if (!title.empty() && w > 4) {
            std::string t = " " + std::string(title) + " ";
            // Cut to w - 4 so that a long title leaves the corners and one cell of border beside
            // each.
            t.resize(std::min(t.size(), static_cast<std::size_t>(w - 4)));
            put(y, x + 2, t, A_BOLD);
        }
    }

    attr_t color_attr(int text, int background) {
        if (!has_colors()) return A_NORMAL;
        const int fg = curses_color(text), bg = curses_color(background);
        // Pair 0 is the terminal's default, so numbering starts at 1. White (7) on blue (4) is 1 +
        // 56 + 4 = 61. The highest number is 64, which a terminal with 64 pairs does not have,
        // hence the test below.
        const int pair = 1 + fg * 8 + bg;
        if (pair >= COLOR_PAIRS) return A_NORMAL;
        if (pairs_.insert(pair).second) init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
        return static_cast<attr_t>(COLOR_PAIR(pair));
    }

    // Screen origin of a window's box: its placement, moved in as far as needed so that
    // as much of it as possible is on screen.
    void window_origin(const Window& w, int& y, int& x) const {
        // The first row belongs to the program name and the last to the status. On 24 rows that
        // leaves 22, so a window of 10 rows (12 with border) placed at 15 moves up to 10. A window
        // too large for the area starts at its top-left corner.
        const int area_h = std::max(0, LINES - 2);
        const int top = std::clamp(w.placement.top, 0, std::max(0, area_h - (w.rows + 2)));
        const int left = std::clamp(w.placement.left, 0, std::max(0, COLS - (w.cols + 2)));
        y = 1 + top;
        x = left;
    }

    void draw_window(const Window& w) {
        int y0, x0;
        window_origin(w, y0, x0);
        // Whatever does not fit is clipped; the status bar is drawn over the last row.
        const attr_t inside = color_attr(w.text_color, w.background);
        frame_box(y0, x0, w.rows + 2, w.cols + 2, w.title, inside);
        for (int r = 1; r <= w.rows && y0 + r < LINES; ++r)
            put(y0 + r, x0 + 1, w.lines[static_cast<std::size_t>(r - 1)], inside);
    }

    void dialog(std::string_view caption, std::string_view text,
                const std::vector<std::pair<std::string, bool>>& buttons) {
        const int maxw = std::max(1, std::min(COLS - 6, 76));
        auto lines = split_lines(text, static_cast<std::size_t>(maxw));
        for (auto& l : lines) l = printable(l);
        // The two extra cells are the blanks frame_box() puts around the title.
        std::size_t inner = caption.size() + 2;
        for (const auto& l : lines) inner = std::max(inner, l.size());
        std::size_t bw = 0;
        for (const auto& b : buttons) bw += b.first.size() + 2;
        inner = std::max(inner, bw);
        const int w = static_cast<int>(inner) + 4;
        // Besides the text lines: two border rows, a blank row and the button row.
        const int h = static_cast<int>(lines.size()) + 4;
        const int y = std::max(0, (LINES - h) / 2);
        const int x = std::max(0, (COLS - w) / 2);
        frame_box(y, x, h, w, caption, A_NORMAL);
        for (std::size_t i = 0; i < lines.size(); ++i) put(y + 1 + static_cast<int>(i), x + 2, lines[i]);
        int bx = x + (w - static_cast<int>(bw)) / 2 + 1;
        for (const auto& [label, on] : buttons) {
            put(y + h - 2, bx, label, on ? A_REVERSE : A_NORMAL);
            bx += static_cast<int>(label.size()) + 2;
        }
    }

    void draw(const ConsoleSnapshot& s, const AskView& v) {
        erase();
        curs_set(0);
        if (LINES <= 0 || COLS <= 0) {
            refresh();
            return;
        }
        // Windows, the active one on top.
        for (const Window& w : s.windows)
            if (w.unit != s.active) draw_window(w);
        const Window* active = nullptr;
        for (const Window& w : s.windows)
            if (w.unit == s.active) active = &w;
        if (active) draw_window(*active);

        if (!v.output.empty() && LINES > 4) {
            const int h = static_cast<int>(v.output.size()) + 2;
            // Sits directly above the status bar. With four records on 24 rows, h is 6 and the box
            // covers rows 17 to 22.
            const int y = std::max(1, LINES - 1 - h);
            frame_box(y, 0, h, COLS, kOutputTitle, A_NORMAL);
            for (std::size_t i = 0; i < v.output.size(); ++i)
                put(y + 1 + static_cast<int>(i), 1, std::string_view(v.output[i]).substr(0, static_cast<std::size_t>(std::max(0, COLS - 2))));
        }

        fill_row(0, 0, COLS, A_REVERSE);
        put(0, 1, s.program_name, A_REVERSE | A_BOLD);
        if (LINES >= 2) {
            fill_row(LINES - 1, 0, COLS, A_REVERSE);
            put(LINES - 1, 1, s.status, A_REVERSE);
            if (v.kind == Ask::Read || v.kind == Ask::Key) {
                const std::string_view h = v.kind == Ask::Read ? kReadHint : kKeyHint;
                const int hint = static_cast<int>(h.size());
                put(LINES - 1, std::max(1, COLS - hint - 1), h, A_REVERSE | A_BOLD);
            }
        }

        int cy = -1, cx = -1;
        switch (v.kind) {
            case Ask::Message:
                dialog(v.caption, v.text, {{kOkButton, true}});
                break;
            case Ask::Query:
                dialog(v.caption, v.text, {{kYesButton, v.yes}, {kNoButton, !v.yes}});
                break;
            case Ask::Read:
            case Ask::Key:
                for (const Window& w : s.windows) {
                    if (w.unit != v.unit) continue;
                    int y0, x0;
                    window_origin(w, y0, x0);
                    // w.col counts from 1, so this is the number of cells from the cursor to the
                    // last column. At column 71 of 80 it is 10.
                    const int room = std::max(0, w.cols - w.col + 1);
                    // Show the end of a line longer than the room left in the row.
                    std::string_view t = v.typed;
                    // Keeps room - 1 characters so that the cursor has a cell too: with room 10, a
                    // line of 12 shows its last 9.
                    if (static_cast<int>(t.size()) >= room) t.remove_prefix(t.size() - static_cast<std::size_t>(std::max(0, room - 1)));
                    cy = y0 + w.row;
                    cx = x0 + w.col;
                    put(cy, cx, t, color_attr(w.text_color, w.background));
                    cx += static_cast<int>(t.size());
                }
                break;
            case Ask::None:
            case Ask::Linger:
                break;
        }
        // The cursor was hidden at the start of the frame and comes back only for a read whose
        // position is on screen and above the status bar.
        if (cy >= 0 && cy < LINES - 1 && cx >= 0 && cx < COLS) {
            move(cy, cx);
            curs_set(1);
        }
        refresh();
    }

    std::mutex ask_mu_;  // one question at a time
    std::mutex mu_;      // everything below, shared by the program and UI threads
    std::condition_variable cv_;
    // Set before the UI thread is created and not changed afterwards, so that thread reads it
    // without mu_.
    Console* console_ = nullptr;
    std::thread ui_;
    // gone_ and quit_ are not reset, so a backend that has ended its screen does not open it
    // again.
    bool started_ = false, ready_ = false, failed_ = false, gone_ = false, quit_ = false;
    bool ui_done_ = false;  // the UI thread has given the terminal back
    std::unique_ptr<Backend> fallback_;
    Ask kind_ = Ask::None;
    std::string text_, caption_, typed_;
    int unit_ = 0;
    bool choice_yes_ = false;
    // Tells a real answer from a wait that ended because the terminal went away.
    bool done_ = false;
    Answer answer_;
    unsigned long seq_ = 0;  // moves whenever the question or the output changes
    std::deque<std::string> output_;
    std::set<int> pairs_;  // colour pairs set up so far (UI thread)
    sigset_t saved_mask_{};
    bool masked_ = false;
};

}  // namespace

// Creating the backend does not touch the terminal; the first call that goes through start() does.
std::unique_ptr<Backend> make_terminal_backend() { return std::make_unique<TerminalBackend>(); }

}  // namespace platform
