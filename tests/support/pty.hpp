/*
 * Runs a test body in a forked child on a pseudo-terminal and rebuilds in memory the text the
 * child draws, so that a test can wait for what a user would see. Bytes travel from the child
 * through the master descriptor to pump(), which feeds them to the Screen's state machine; the
 * waiting methods call pump() and then look at the cells. The picture changes only while something
 * pumps, so screen() shows the state as of the last read. Keys go the other way through send(),
 * and wait_exit() collects the child's status.
 */
#pragma once
// A child process on a pseudo-terminal and a tiny screen emulation of what it draws, for
// tests of the terminal back end and of the programs in a terminal.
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
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

using Clock = std::chrono::steady_clock;

// Enough of an xterm for what ncurses sends to TERM=xterm: printing with pending wrap,
// cursor motion, erasing, inserting and deleting, scroll regions, repeats. Attributes
// and character sets are ignored.
class Screen {
public:
    Screen(int rows, int cols) { resize(rows, cols); }

    // Keeps the upper left part of the old picture and pads new cells with blanks. The scroll
    // region goes back to the whole screen and the cursor is pulled inside, since the old values
    // could point past the new edge.
    void resize(int rows, int cols) {
        rows_ = rows;
        cols_ = cols;
        cells_.resize(static_cast<std::size_t>(rows));
        for (auto& r : cells_) r.resize(static_cast<std::size_t>(cols), ' ');
        top_ = 0;
        bot_ = rows - 1;
        y_ = std::min(y_, rows - 1);
        x_ = std::min(x_, cols - 1);
    }

    void feed(std::string_view bytes) {
        for (char ch : bytes) step(static_cast<unsigned char>(ch));
    }

    // The row counts from 0 and is not range checked.
    std::string row(int r) const { return cells_[static_cast<std::size_t>(r)]; }
    bool contains(std::string_view s) const { return find(s).first >= 0; }
    // (row, column) of the first occurrence, both from 0; (-1, -1) when absent.
    std::pair<int, int> find(std::string_view s) const {
        // Rows are searched one at a time, so text that wraps onto the next row is not found.
        for (int r = 0; r < rows_; ++r) {
            auto c = cells_[static_cast<std::size_t>(r)].find(s);
            if (c != std::string::npos) return {r, static_cast<int>(c)};
        }
        return {-1, -1};
    }
    std::string dump() const {
        std::string s;
        // The bar at the end of each row makes trailing blanks visible in a failure message.
        for (auto& r : cells_) s += r + "|\n";
        return s;
    }

private:
    // The parser's state outlives a feed() call, so an escape sequence split between two reads is
    // still understood.
    enum class St { Normal, Esc, Csi, Charset, Osc, OscEsc } st_ = St::Normal;

    void step(unsigned char c) {
        switch (st_) {
            // A line feed keeps the column; only a carriage return goes back to column 0. A tab
            // goes to the next multiple of 8, from column 3 to 8, but not past the last column.
            // Bytes from 0x80 up are printed too, one cell per byte, so a UTF-8 character takes
            // several cells.
            case St::Normal:
                if (c == 0x1b) st_ = St::Esc;
                else if (c == '\r') { x_ = 0; wrap_ = false; }
                else if (c == '\n' || c == 0x0b || c == 0x0c) { wrap_ = false; linefeed(); }
                else if (c == '\b') { if (x_ > 0) --x_; wrap_ = false; }
                else if (c == '\t') x_ = std::min(cols_ - 1, (x_ / 8 + 1) * 8);
                else if (c >= 0x20) print(static_cast<char>(c));
                return;
            case St::Esc:
                // Set first, so that an escape with an unhandled letter is swallowed and printing
                // resumes after it.
                st_ = St::Normal;
                if (c == '[') { st_ = St::Csi; params_.clear(); }
                else if (c == '(' || c == ')' || c == '*' || c == '+') st_ = St::Charset;
                else if (c == ']') st_ = St::Osc;
                else if (c == '7') { sy_ = y_; sx_ = x_; }
                else if (c == '8') { y_ = sy_; x_ = sx_; wrap_ = false; }
                else if (c == 'M') { if (y_ == top_) scroll_down(top_, 1); else if (y_ > 0) --y_; }
                else if (c == 'D') linefeed();
                else if (c == 'E') { x_ = 0; linefeed(); }
                else if (c == 'c') { for (auto& r : cells_) std::fill(r.begin(), r.end(), ' '); y_ = x_ = 0; }
                return;
            // The one byte that names the character set is dropped; otherwise it would appear as
            // text.
            case St::Charset:
                st_ = St::Normal;
                return;
            case St::Osc:
                if (c == 0x07) st_ = St::Normal;
                else if (c == 0x1b) st_ = St::OscEsc;
                return;
            // The byte after the escape, normally a backslash, ends the string and is dropped.
            case St::OscEsc:
                st_ = St::Normal;
                return;
            case St::Csi:
                if (c >= 0x20 && c <= 0x3f) params_.push_back(static_cast<char>(c));
                else { st_ = St::Normal; csi(static_cast<char>(c)); }
                return;
        }
    }

    // Value of the i-th parameter, from 0; a missing, empty or zero one gives `def`. With params_
    // "5;" param(0, 1) is 5 and param(1, 1) is 1.
    int param(std::size_t i, int def) const {
        std::vector<int> v;
        std::string cur;
        for (char ch : params_) {
            if (ch == ';') { v.push_back(cur.empty() ? 0 : std::atoi(cur.c_str())); cur.clear(); }
            else if (ch >= '0' && ch <= '9') cur.push_back(ch);
        }
        v.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
        return i < v.size() && v[i] != 0 ? v[i] : def;
    }

    void csi(char f) {
        // Private sequences such as "?25l" reuse the final letters for other purposes, so they
        // must not reach the switch.
        if (!params_.empty() && (params_[0] == '?' || params_[0] == '>' || params_[0] == '=')) return;
        if (params_.find_first_of("!$\"' ") != std::string::npos) return;  // soft reset etc.
        const int n = param(0, 1);
        std::string& line = cells_[static_cast<std::size_t>(y_)];
        switch (f) {
            // Positions arrive counted from 1 and are stored from 0: "5;10H" gives y_ = 4 and x_ =
            // 9.
            case 'H': case 'f': y_ = clampy(param(0, 1) - 1); x_ = clampx(param(1, 1) - 1); break;
            case 'A': y_ = clampy(y_ - n); break;
            case 'B': y_ = clampy(y_ + n); break;
            case 'C': x_ = clampx(x_ + n); break;
            case 'D': x_ = clampx(x_ - n); break;
            case 'G': case '`': x_ = clampx(n - 1); break;
            case 'd': y_ = clampy(n - 1); break;
            case 'K': {
                const int m = param(0, 0);
                // Mode 0 erases from the cursor to the end, mode 1 from the start through the
                // cursor's own cell, others the whole line.
                const int a = m == 0 ? x_ : 0, b = m == 1 ? x_ + 1 : cols_;
                std::fill(line.begin() + a, line.begin() + b, ' ');
                break;
            }
            case 'J': {
                const int m = param(0, 0);
                if (m == 0) {
                    std::fill(line.begin() + x_, line.end(), ' ');
                    for (int r = y_ + 1; r < rows_; ++r) blank(r);
                } else if (m == 1) {
                    std::fill(line.begin(), line.begin() + x_ + 1, ' ');
                    for (int r = 0; r < y_; ++r) blank(r);
                } else {
                    for (int r = 0; r < rows_; ++r) blank(r);
                }
                break;
            }
            case 'X': std::fill(line.begin() + x_, line.begin() + std::min(cols_, x_ + n), ' '); break;
            // The insertion pushes the tail right and the resize cuts what left the screen:
            // "abcde" with x_ = 1 and n = 2 becomes "a  bc". Each row must keep exactly cols_
            // characters, as the other cases index it unchecked.
            case '@': line.insert(static_cast<std::size_t>(x_), static_cast<std::size_t>(std::min(n, cols_ - x_)), ' '); line.resize(static_cast<std::size_t>(cols_)); break;
            case 'P': line.erase(static_cast<std::size_t>(x_), static_cast<std::size_t>(std::min(n, cols_ - x_))); line.resize(static_cast<std::size_t>(cols_), ' '); break;
            // Inserting and deleting lines moves only the rows from the cursor to bot_, and does
            // nothing when the cursor is outside the region.
            case 'L': if (y_ >= top_ && y_ <= bot_) scroll_down_at(y_, n); break;
            case 'M': if (y_ >= top_ && y_ <= bot_) scroll_up_at(y_, n); break;
            case 'S': scroll_up_at(top_, n); break;
            case 'T': scroll_down(top_, n); break;
            case 'b': for (int i = 0; i < n; ++i) print(last_); break;
            // Both margins are inclusive: "2;10r" gives top_ = 1 and bot_ = 9. A missing bottom
            // means the last row.
            case 'r': top_ = clampy(param(0, 1) - 1); bot_ = clampy(param(1, rows_) - 1); y_ = x_ = 0; break;
            default: break;  // attributes, modes, reports
        }
        // Cursor motion and erasing cancel a pending wrap. A colour change must not, or the next
        // character would overwrite the last column.
        if (f != 'b' && f != 'm') wrap_ = false;
    }

    // The limit is the screen, not the scroll region, so the cursor can be placed outside the
    // region.
    int clampy(int v) const { return std::clamp(v, 0, rows_ - 1); }
    int clampx(int v) const { return std::clamp(v, 0, cols_ - 1); }
    void blank(int r) { auto& l = cells_[static_cast<std::size_t>(r)]; std::fill(l.begin(), l.end(), ' '); }

    void print(char c) {
        // A character in the last column leaves the cursor there, and the line breaks only when
        // another one follows. Filling the bottom right cell therefore does not scroll the screen.
        if (wrap_) { x_ = 0; linefeed(); wrap_ = false; }
        cells_[static_cast<std::size_t>(y_)][static_cast<std::size_t>(x_)] = c;
        last_ = c;
        if (x_ == cols_ - 1) wrap_ = true;
        else ++x_;
    }
    void linefeed() {
        // Scrolling happens only on the region's bottom row; below the region the cursor stops at
        // the last row.
        if (y_ == bot_) scroll_up_at(top_, 1);
        else if (y_ < rows_ - 1) ++y_;
    }
    // Lines from `from` to the bottom of the region move up n; blanks come in below.
    void scroll_up_at(int from, int n) {
        for (int i = 0; i < n; ++i) {
            for (int r = from; r < bot_; ++r) cells_[static_cast<std::size_t>(r)] = cells_[static_cast<std::size_t>(r + 1)];
            blank(bot_);
        }
    }
    void scroll_down_at(int from, int n) {
        for (int i = 0; i < n; ++i) {
            // Runs from the bottom up so that each row is copied before it is overwritten.
            for (int r = bot_; r > from; --r) cells_[static_cast<std::size_t>(r)] = cells_[static_cast<std::size_t>(r - 1)];
            blank(from);
        }
    }
    void scroll_down(int from, int n) { scroll_down_at(from, n); }

    int rows_ = 0, cols_ = 0, y_ = 0, x_ = 0, sy_ = 0, sx_ = 0, top_ = 0, bot_ = 0;
    bool wrap_ = false;
    char last_ = ' ';
    std::string params_;
    std::vector<std::string> cells_;
};

// A child process on a pseudo-terminal of a fixed size, running `body` and exiting with
// its result.
class PtyChild {
public:
    PtyChild(int rows, int cols, const std::function<int()>& body) : screen_(rows, cols) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        // Empties the stdio buffers before the fork; otherwise the child would inherit pending
        // text and could write it to the terminal.
        std::fflush(nullptr);
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            // Reported when `body` throws; the exception must not unwind into the child's copy of
            // the test runner.
            int code = 99;
            try {
                code = body();
            } catch (...) {
            }
            // Skips exit handlers and stdio flushing, so `body` must flush what it wants seen.
            _exit(code);
        }
        // With a non-blocking master, a full terminal makes write() in send() return instead of
        // hanging the test.
        if (pid_ > 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyChild() {
        // Once wait_exit() has collected the child, its process id may belong to another process,
        // so it is not signalled again.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return pid_ > 0; }

    // Reads what the child drew for up to `ms` milliseconds.
    void pump(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        // The body runs at least once, so pump(0) still takes what is ready. Output does not end
        // the wait early; the full time is used.
        do {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (poll(&p, 1, static_cast<int>(std::max<long>(0, std::min<long>(left, 20)))) > 0 && (p.revents & POLLIN)) {
                char buf[8192];
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n > 0) screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            }
        } while (Clock::now() < end);
    }

    // Reads until `pred` holds for the screen, for at most `ms` milliseconds.
    bool wait_until(const std::function<bool(const Screen&)>& pred, int ms = 5000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (pred(screen_)) return true;
            pump(20);
        }
        // A last look, for what the final pump brought in. With ms = 0 this is the only test and
        // nothing is read.
        return pred(screen_);
    }
    bool wait_for(std::string_view text, int ms = 5000) {
        return wait_until([&](const Screen& s) { return s.contains(text); }, ms);
    }
    bool wait_gone(std::string_view text, int ms = 5000) {
        return wait_until([&](const Screen& s) { return !s.contains(text); }, ms);
    }

    void send(std::string_view keys) {
        std::size_t done = 0;
        // A short write continues at `done`. When nothing is accepted, the child's output is
        // drained, since a child blocked on drawing would not get round to reading its keys.
        while (done < keys.size()) {
            const ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else pump(10);
        }
    }

    void resize(int rows, int cols) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        // The kernel tells the terminal's foreground processes of a changed size with SIGWINCH;
        // the emulated screen has to change with it.
        ioctl(fd_, TIOCSWINSZ, &ws);
        screen_.resize(rows, cols);
    }

    // Exit code of the child, -1 when it has not ended within `ms` milliseconds.
    int wait_exit(int ms = 5000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
                // The status can be collected only once.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (Clock::now() >= end) return -1;
            // Reading goes on while waiting, because a child stuck on a full terminal would never
            // exit.
            if (fd_ >= 0) pump(20);
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Closes the terminal's master side, as when the terminal goes away.
    void hang_up() {
        close(fd_);
        // Marks the descriptor as gone, so the destructor does not close it twice and wait_exit()
        // sleeps instead of reading.
        fd_ = -1;
    }

    // Bytes the child has written that no pump has read yet; they stay in the queue.
    int pending_output() const {
        int n = 0;
        ioctl(fd_, FIONREAD, &n);
        return n;
    }

    const Screen& screen() const { return screen_; }
    pid_t pid() const { return pid_; }
    // The terminal's line settings as the child left them.
    termios modes() const {
        termios t{};
        tcgetattr(fd_, &t);
        return t;
    }

private:
    Screen screen_;
    pid_t pid_ = -1;
    int fd_ = -1;
    // Set once the child's status has been collected.
    bool exited_ = false;
};

}  // namespace test_support
