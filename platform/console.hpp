#pragma once
// The windowed text console the programs run in. A screen model is the truth: the frame,
// its child text windows (grids of cells with a text position), the status bar, and the
// requests made of them. A back end (headless or terminal) shows the model and answers
// message boxes, window reads and the exit query.
//
// The program thread only updates the model under a mutex; the terminal back end draws
// from it on its own thread, so writing to a window costs no terminal I/O.
#include <condition_variable>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Placement {
    int left = 0, top = 0, height = 0, width = 0;
};

// Configuration of a child window. -1 in a numeric field asks the platform to choose.
struct WindowConfig {
    int pixel_width = -1, pixel_height = -1;
    int text_cols = -1, text_rows = -1;
    int colors = -1;
    int font_size = -1;
    std::string title;
};

// One child text window of the frame.
struct Window {
    int unit = 0;
    std::string title;
    Placement placement;  // in character cells
    WindowConfig config;
    int rows = 0, cols = 0;  // the text grid
    std::vector<std::string> lines;  // rows strings of cols characters each
    int row = 1, col = 1;            // text position, from 1
    int background = 0, text_color = 0;
    // Number of times the window was cleared (for tests and the terminal redraw).
    int clears = 0;
};

class Backend;

// A consistent copy of everything a back end draws, taken under one lock.
struct ConsoleSnapshot {
    std::string program_name;
    std::string status;
    std::vector<Window> windows;  // in opening order
    int active = -1;              // unit of the active window, -1 when none
    unsigned long version = 0;
};

class Console {
public:
    // Size of the text grid of a new child window, before the caller's growth.
    static constexpr int kInitialRows = 28;
    static constexpr int kInitialCols = 118;
    static constexpr int kFontSize = 16;
    // Largest text grid a size request can give a window (bounds absurd requests).
    static constexpr int kMaxRows = 1000;
    static constexpr int kMaxCols = 1000;

    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The back end that shows the model; the console owns it. Without one the console
    // behaves as the headless back end with no output.
    void set_backend(std::unique_ptr<Backend> backend);
    Backend* backend() { return backend_.get(); }

    void set_program_name(std::string name);
    std::string program_name() const;

    // Frame window placement, in pixels. Returns true (the request is recorded).
    bool set_frame_placement(const Placement& p);
    Placement frame_placement() const;

    // Opens a text child window on the unit with the title; it becomes the active window.
    // Reopening a unit that has a window replaces that window.
    void open_window(int unit, std::string_view title);
    bool has_window(int unit) const;

    // Placement of a unit's child window, in character cells.
    bool get_window_placement(int unit, Placement& p) const;
    bool set_window_placement(int unit, const Placement& p);
    bool get_window_config(int unit, WindowConfig& c) const;
    bool set_window_config(int unit, const WindowConfig& c);

    // The active window: its unit (-1 when there is none), colours, clearing, text position.
    int active_unit() const;
    void set_background(int color_index);
    void set_text_color(int color_index);
    void clear_active();
    void set_text_position(int row, int col);
    void get_text_position(int& row, int& col) const;

    // Writes one record to the window of the unit at its text position; a record that runs
    // past the last column is cut; afterwards the position is column 1 of the next row
    // (the text scrolls up by one row when that row does not exist).
    void write(int unit, std::string_view record);

    // Output with no window of its own (a write to a unit that is not open, library
    // messages without a message unit): the back end decides where it goes.
    void write_default(std::string_view record);

    // Questions (message boxes, reads, the exit query) end the run with ProgramStop once a
    // stop is requested (platform::request_stop), before or while they wait.

    // Modal message box with one OK button; returns when the user confirmed it.
    void message_box(std::string_view text, std::string_view caption);

    // Reads one line typed into the window of the unit; nullopt at end of input.
    std::optional<std::string> read_line(int unit);
    // Reads one key pressed in the window of the unit, without waiting for Enter: the
    // key's character ("" for Enter); nullopt at end of input. Back ends that cannot read
    // single keys read one line instead. What was typed stays in the window.
    std::optional<std::string> read_key(int unit);

    void set_status(std::string_view text);
    std::string status() const;

    // After the main routine: "Finished" in the status bar, then the Yes/No exit query
    // with No as default. Returns true when the user answered Yes.
    bool exit_query(int exit_code);

    // Snapshots of the model, for back ends and tests.
    std::vector<int> window_units() const;
    std::optional<Window> window(int unit) const;
    // Row `row` of the unit's window, trailing blanks removed ("" when absent).
    std::string line(int unit, int row) const;
    // Messages shown in message boxes so far, each "caption: text".
    std::vector<std::string> messages() const;
    // Incremented on every change of the model; a back end redraws when it moves.
    unsigned long version() const;
    ConsoleSnapshot snapshot() const;

    // The lock that guards the model, for back ends that read several fields at once.
    std::mutex& mutex() const { return mu_; }
    // Waits up to `ms` milliseconds for the model to change from `seen`.
    unsigned long wait_change(unsigned long seen, int ms) const;

private:
    friend class Backend;
    Window* find(int unit);
    const Window* find(int unit) const;
    void changed();  // requires mu_ held

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::string program_name_;
    Placement frame_;
    std::vector<Window> windows_;
    int active_ = -1;
    std::string status_;
    std::vector<std::string> messages_;
    unsigned long version_ = 0;
    std::unique_ptr<Backend> backend_;
};

// How the model is shown and how questions are answered. All methods are called on the
// program thread except where noted; the console does not hold its mutex during them.
class Backend {
public:
    virtual ~Backend() = default;
    // Called once before the main routine runs.
    virtual void start(Console& console) = 0;
    virtual void write_default(Console& console, std::string_view record) = 0;
    virtual void message_box(Console& console, std::string_view text, std::string_view caption) = 0;
    virtual std::optional<std::string> read_line(Console& console, int unit) = 0;
    // One key (see Console::read_key); by default one line.
    virtual std::optional<std::string> read_key(Console& console, int unit) {
        return read_line(console, unit);
    }
    // Returns true for Yes.
    virtual bool exit_query(Console& console, std::string_view question) = 0;
    // Called once at the very end; the terminal back end keeps the screen until the user
    // leaves when the exit query was answered No; the headless one prints the windows.
    virtual void finish(Console& console, bool exit_answer) = 0;
    // The run is being stopped by a signal: give the terminal back to the shell as it was,
    // within about `ms` milliseconds. May be called from any thread, at any time.
    virtual void release_terminal(int /*ms*/) {}
};

// Headless: nothing is drawn during the run; message boxes and default output go to the
// error stream and are not waited for; the exit query is skipped (answered Yes); at the
// end each window's final contents are written to the output stream; a window read takes
// one line of the input stream (end of input gives nullopt), and so does a key read.
std::unique_ptr<Backend> make_headless_backend(bool print_windows_at_end = true);
// The same on the given streams (tests).
std::unique_ptr<Backend> make_headless_backend(std::istream& in, std::ostream& out,
                                               std::ostream& err,
                                               bool print_windows_at_end = true);
// The text the headless back end prints for the windows at the end.
std::string headless_report(const Console& console);

// Terminal back end on ncurses, for a standard input and output that are terminals.
std::unique_ptr<Backend> make_terminal_backend();

}  // namespace platform
