// Headless back end: for runs whose standard input or output is not a terminal (tests,
// batch jobs, pipes). Questions never wait for a person.
#include <iostream>
#include <mutex>
#include <string>

#include "platform/console.hpp"

namespace platform {

// Builds the report from a snapshot, so the window contents cannot change while the rows are
// walked.
std::string headless_report(const Console& console) {
    const ConsoleSnapshot s = console.snapshot();
    std::string out;
    for (const Window& w : s.windows) {
        out += "=== ";
        out += w.title;
        out += " ===\n";
        // Stays 0 for a blank window, which then prints only its title; with text in rows 0 and 2
        // of 28 it ends at 3, so the blank row between is kept and the tail dropped.
        std::size_t last = 0;  // rows up to the last one with text
        for (std::size_t r = 0; r < w.lines.size(); ++r)
            if (w.lines[r].find_first_not_of(' ') != std::string::npos) last = r + 1;
        for (std::size_t r = 0; r < last; ++r) {
            const std::string& l = w.lines[r];
            const std::size_t end = l.find_last_not_of(' ');
            // A row of blanks has no last character and adds just its newline.
            if (end != std::string::npos) out.append(l, 0, end + 1);
            out += '\n';
        }
    }
    return out;
}

namespace {

class HeadlessBackend final : public Backend {
public:
    HeadlessBackend(std::istream& in, std::ostream& out, std::ostream& err, bool print)
        : in_(in), out_(out), err_(err), print_(print) {}

    void start(Console&) override {}

    void write_default(Console&, std::string_view record) override {
        std::lock_guard lk(mu_);
        err_ << record << '\n';
        err_.flush();
    }

    void message_box(Console&, std::string_view text, std::string_view caption) override {
        std::lock_guard lk(mu_);
        err_ << caption << ": " << text << '\n';
        err_.flush();
    }

    // The unit is ignored, so reads for all windows take successive lines of one stream. A last
    // line without a newline is still returned; nullopt comes only when nothing could be read.
    std::optional<std::string> read_line(Console&, int) override {
        std::lock_guard lk(mu_);
        std::string line;
        if (!std::getline(in_, line)) return std::nullopt;
        // Lines ending in CR LF keep the CR after getline.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    bool exit_query(Console&, std::string_view) override { return true; }

    void finish(Console& console, bool) override {
        if (!print_) return;
        // Built before mu_ is taken, so this lock is not held while the console is being read.
        const std::string report = headless_report(console);
        std::lock_guard lk(mu_);
        out_ << report;
        out_.flush();
    }

private:
    std::mutex mu_;
    // The streams are held by reference and must outlive the back end.
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    bool print_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(bool print_windows_at_end) {
    return std::make_unique<HeadlessBackend>(std::cin, std::cout, std::cerr, print_windows_at_end);
}

std::unique_ptr<Backend> make_headless_backend(std::istream& in, std::ostream& out,
                                               std::ostream& err, bool print_windows_at_end) {
    return std::make_unique<HeadlessBackend>(in, out, err, print_windows_at_end);
}

}  // namespace platform
