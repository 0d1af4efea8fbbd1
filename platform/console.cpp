/*
 * Keeps text windows as character grids in memory, addressed by unit number, and hands questions,
 * message boxes and records without a window to an optional back end. Changes to the windows and
 * texts are made under one mutex and raise a version number. A display can copy the state with
 * snapshot and sleep in wait_change until that number moves. Back-end calls are made with the
 * mutex released, because the back end receives the console itself and may call its methods.
 */
#include "platform/console.hpp"

#include <algorithm>
#include <string>

#include "platform/context.hpp"

namespace platform {

namespace {

// Character cell of the platform's font, for the pixel sizes it reports.
constexpr int kCellWidth = 8;
constexpr int kPaletteColors = 16;
constexpr const char* kExitQuestion = "Program Terminated with exit code ";
constexpr const char* kExitWindow = "Exit Window?";
constexpr const char* kFinished = "Finished";

// The present size is the lower bound of both clamps, so a grid never shrinks: for a window of 25
// rows a request of -1 or 10 leaves 25. Existing lines are widened before rows are added, which
// keeps every line w.cols long, as put_record needs.
void grow_grid(Window& w, int rows, int cols) {
    rows = std::clamp(rows, w.rows, Console::kMaxRows);
    cols = std::clamp(cols, w.cols, Console::kMaxCols);
    if (cols > w.cols)
        for (auto& l : w.lines) l.resize(static_cast<std::size_t>(cols), ' ');
    w.lines.resize(static_cast<std::size_t>(rows), std::string(static_cast<std::size_t>(cols), ' '));
    w.rows = rows;
    w.cols = cols;
}

// Fills the fields left to the platform (-1) from the window's grid and font.
void choose_config(Window& w) {
    WindowConfig& c = w.config;
    if (c.font_size <= 0) c.font_size = Console::kFontSize;
    // Sizes and title are overwritten whatever the caller put there, so the config reports the
    // grid as it came out of the limits; 80 columns give a pixel width of 640.
    c.text_rows = w.rows;
    c.text_cols = w.cols;
    c.pixel_height = w.rows * c.font_size;
    c.pixel_width = w.cols * kCellWidth;
    if (c.colors <= 0) c.colors = kPaletteColors;
    c.title = w.title;
}

void clamp_position(Window& w) {
    w.row = std::clamp(w.row, 1, w.rows);
    w.col = std::clamp(w.col, 1, w.cols);
}

// One record at the text position: cut at the last column, then column 1 of the next
// row, scrolling the text up one row below the last one.
void put_record(Window& w, std::string_view rec) {
    clamp_position(w);
    std::string& line = w.lines[static_cast<std::size_t>(w.row - 1)];
    // With 80 columns and the position at column 78, room is 3 and "abcde" shows as "abc"; the
    // rest is dropped, not wrapped.
    const std::size_t room = static_cast<std::size_t>(w.cols - w.col + 1);
    const std::size_t n = std::min(rec.size(), room);
    // Replaces n cells by n characters, so the line keeps its length and older text to the right
    // of a short record stays.
    line.replace(static_cast<std::size_t>(w.col - 1), n, rec.data(), n);
    w.col = 1;
    if (w.row < w.rows) {
        ++w.row;
    } else {
        // The top line moves to the end and is blanked there; w.row stays on the last row, so the
        // next record lands on the blank line.
        std::rotate(w.lines.begin(), w.lines.begin() + 1, w.lines.end());
        std::fill(w.lines.back().begin(), w.lines.back().end(), ' ');
    }
}

}  // namespace

Console::Console() = default;
Console::~Console() = default;

// Takes ownership. With a null back end, questions return no answer, records without a window are
// dropped and exit_query returns true.
void Console::set_backend(std::unique_ptr<Backend> backend) { backend_ = std::move(backend); }

void Console::set_program_name(std::string name) {
    std::lock_guard lk(mu_);
    program_name_ = std::move(name);
    changed();
}

std::string Console::program_name() const {
    std::lock_guard lk(mu_);
    return program_name_;
}

bool Console::set_frame_placement(const Placement& p) {
    std::lock_guard lk(mu_);
    frame_ = p;
    changed();
    return true;
}

Placement Console::frame_placement() const {
    std::lock_guard lk(mu_);
    return frame_;
}

// The pointer leads into windows_, so callers hold the mutex for as long as they use it.
Window* Console::find(int unit) {
    for (auto& w : windows_)
        if (w.unit == unit) return &w;
    return nullptr;
}

const Window* Console::find(int unit) const {
    for (auto& w : windows_)
        if (w.unit == unit) return &w;
    return nullptr;
}

// Called with the mutex held and after the change, so a waiter that wakes sees the new state
// together with its number.
void Console::changed() {
    ++version_;
    cv_.notify_all();
}

void Console::open_window(int unit, std::string_view title) {
    std::lock_guard lk(mu_);
    Window w;
    w.unit = unit;
    w.title = std::string(title);
    w.rows = kInitialRows;
    w.cols = kInitialCols;
    w.lines.assign(kInitialRows, std::string(kInitialCols, ' '));
    w.placement = Placement{0, 0, kInitialRows, kInitialCols};
    choose_config(w);
    // Reopening a unit replaces its window in place: text, colors and position start afresh, but
    // its place in the order of window_units stays.
    if (Window* old = find(unit))
        *old = std::move(w);
    else
        windows_.push_back(std::move(w));
    active_ = unit;
    changed();
}

bool Console::has_window(int unit) const {
    std::lock_guard lk(mu_);
    return find(unit) != nullptr;
}

bool Console::get_window_placement(int unit, Placement& p) const {
    std::lock_guard lk(mu_);
    const Window* w = find(unit);
    if (!w) return false;
    p = w->placement;
    return true;
}

bool Console::set_window_placement(int unit, const Placement& p) {
    std::lock_guard lk(mu_);
    Window* w = find(unit);
    if (!w) return false;
    w->placement = p;
    // Height and width count as rows and columns here. The placement is stored as asked, so a
    // smaller height is reported back although the grid loses no row.
    grow_grid(*w, p.height, p.width);
    choose_config(*w);
    changed();
    return true;
}

bool Console::get_window_config(int unit, WindowConfig& c) const {
    std::lock_guard lk(mu_);
    const Window* w = find(unit);
    if (!w) return false;
    c = w->config;
    return true;
}

bool Console::set_window_config(int unit, const WindowConfig& c) {
    std::lock_guard lk(mu_);
    Window* w = find(unit);
    if (!w) return false;
    // Explicit text sizes are size requests like a placement; -1 keeps what is there.
    grow_grid(*w, c.text_rows, c.text_cols);
    if (!c.title.empty()) w->title = c.title;
    const int keep_font = w->config.font_size;
    w->config = c;
    // The assignment above replaced the whole config; without this line choose_config would turn a
    // font size of -1 into the default instead of keeping the current one.
    if (c.font_size <= 0) w->config.font_size = keep_font;
    choose_config(*w);
    changed();
    return true;
}

int Console::active_unit() const {
    std::lock_guard lk(mu_);
    return active_;
}

void Console::set_background(int color_index) {
    std::lock_guard lk(mu_);
    if (Window* w = find(active_)) {
        w->background = color_index;
        changed();
    }
}

void Console::set_text_color(int color_index) {
    std::lock_guard lk(mu_);
    if (Window* w = find(active_)) {
        w->text_color = color_index;
        changed();
    }
}

void Console::clear_active() {
    std::lock_guard lk(mu_);
    if (Window* w = find(active_)) {
        for (auto& l : w->lines) std::fill(l.begin(), l.end(), ' ');
        w->row = 1;
        w->col = 1;
        ++w->clears;
        changed();
    }
}

void Console::set_text_position(int row, int col) {
    std::lock_guard lk(mu_);
    if (Window* w = find(active_)) {
        w->row = row;
        w->col = col;
        clamp_position(*w);
        changed();
    }
}

void Console::get_text_position(int& row, int& col) const {
    std::lock_guard lk(mu_);
    if (const Window* w = find(active_)) {
        row = w->row;
        col = w->col;
    } else {
        row = 1;
        col = 1;
    }
}

void Console::write(int unit, std::string_view record) {
    {
        // The lock ends with this block, before write_default calls the back end.
        std::lock_guard lk(mu_);
        if (Window* w = find(unit)) {
            // A line end inside a record starts a new record.
            std::size_t start = 0;
            for (;;) {
                const std::size_t nl = record.find('\n', start);
                if (nl == std::string_view::npos) break;
                put_record(*w, record.substr(start, nl - start));
                start = nl + 1;
            }
            // The remainder is written even when empty: "a\n" puts "a" on one row and then moves
            // down past an empty record.
            put_record(*w, record.substr(start));
            changed();
            return;
        }
    }
    write_default(record);
}

void Console::write_default(std::string_view record) {
    if (backend_) backend_->write_default(*this, record);
}

void Console::message_box(std::string_view text, std::string_view caption) {
    check_stop();
    {
        // The message is logged before the back end shows it, and also when there is none.
        std::lock_guard lk(mu_);
        std::string m(caption);
        m += ": ";
        m += text;
        messages_.push_back(std::move(m));
        changed();
    }
    if (backend_) backend_->message_box(*this, text, caption);
}

// A question is never answered once a stop was asked for, also when the stop is what
// ended the wait (the terminal back end answers end of input when the terminal goes).
std::optional<std::string> Console::read_line(int unit) {
    check_stop();
    if (!backend_) return std::nullopt;
    std::optional<std::string> line = backend_->read_line(*this, unit);
    check_stop();
    // What was typed stays in the window, and the next record starts below it.
    if (line && has_window(unit)) write(unit, *line);
    return line;
}

std::optional<std::string> Console::read_key(int unit) {
    check_stop();
    if (!backend_) return std::nullopt;
    std::optional<std::string> key = backend_->read_key(*this, unit);
    check_stop();
    // The has_window test keeps the echo of a unit without a window from going to write_default. A
    // key read at row 7, column 63 appears there, and the next record starts at row 8, column 1,
    // if the window has that row.
    if (key && has_window(unit)) write(unit, *key);
    return key;
}

void Console::set_status(std::string_view text) {
    std::lock_guard lk(mu_);
    status_ = std::string(text);
    changed();
}

std::string Console::status() const {
    std::lock_guard lk(mu_);
    return status_;
}

bool Console::exit_query(int exit_code) {
    check_stop();
    // set_status takes the mutex itself, so exit_query must not hold it.
    set_status(kFinished);
    std::string question = kExitQuestion;
    question += std::to_string(exit_code);
    question += '\n';
    question += kExitWindow;
    if (!backend_) return true;
    return backend_->exit_query(*this, question);
}

std::vector<int> Console::window_units() const {
    std::lock_guard lk(mu_);
    std::vector<int> u;
    for (auto& w : windows_) u.push_back(w.unit);
    return u;
}

std::optional<Window> Console::window(int unit) const {
    std::lock_guard lk(mu_);
    if (const Window* w = find(unit)) return *w;
    return std::nullopt;
}

std::string Console::line(int unit, int row) const {
    std::lock_guard lk(mu_);
    const Window* w = find(unit);
    // An unknown unit, a row outside the grid and a blank row all give an empty string; otherwise
    // only trailing blanks are cut.
    if (!w || row < 1 || row > w->rows) return {};
    const std::string& l = w->lines[static_cast<std::size_t>(row - 1)];
    const std::size_t end = l.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : l.substr(0, end + 1);
}

std::vector<std::string> Console::messages() const {
    std::lock_guard lk(mu_);
    return messages_;
}

unsigned long Console::version() const {
    std::lock_guard lk(mu_);
    return version_;
}

ConsoleSnapshot Console::snapshot() const {
    std::lock_guard lk(mu_);
    // Everything is copied under one lock, so the version belongs to exactly these contents and
    // can be passed to wait_change without missing a later change.
    return ConsoleSnapshot{program_name_, status_, windows_, active_, version_};
}

unsigned long Console::wait_change(unsigned long seen, int ms) const {
    std::unique_lock lk(mu_);
    // Returns at once if the version already differs from seen, and releases the mutex while it
    // sleeps. After a timeout the result equals seen, which tells the caller that nothing changed.
    cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return version_ != seen; });
    return version_;
}

}  // namespace platform
