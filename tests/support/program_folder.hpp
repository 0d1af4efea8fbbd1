#pragma once
// A whole program run in-process: a temporary folder, the headless console (with the
// standard input a test gives), a fixed clock and a seeded generator. Each program's tests
// add their settings and their main routine.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
#include "support/scratch.hpp"
#include "support/time_cap.hpp"
#include "toolkit/quickwin.hpp"

namespace test_support {

inline platform::LocalTime fixed_time() { return {2024, 3, 5, 10, 20, 30, 0}; }

// The records of a settings file, in file order, after a title line.
template <class Self>
struct SettingsFile {
    std::string title;
    std::vector<std::pair<std::string, std::string>> kv;

    Self& set(const std::string& key, const std::string& value) {
        for (auto& [k, v] : kv)
            if (k == key) {
                v = value;
                return self();
            }
        kv.emplace_back(key, value);
        return self();
    }
    Self& remove(const std::string& key) {
        for (auto it = kv.begin(); it != kv.end(); ++it)
            if (it->first == key) {
                kv.erase(it);
                break;
            }
        return self();
    }
    std::string text() const {
        std::string s = title + "\n";
        for (const auto& [k, v] : kv) s += k + "=" + v + "\n";
        return s;
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

class ProgramFolder : public ScratchDir {
public:
    explicit ProgramFolder(const std::string& tag) : ScratchDir(tag) {}

    const std::filesystem::path& dir() const { return path(); }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    platform::Context& ctx() { return *ctx_; }
    std::string window_line(int row) const { return ctx_->console.line(10, row); }
    std::string messages() const {
        std::string all;
        for (const auto& m : ctx_->console.messages()) all += m + "\n";
        return all;
    }
    // The clock of the next runs (the fixed time when empty).
    void set_clock(std::function<platform::LocalTime()> source) { clock_ = std::move(source); }

protected:
    // Runs `main` as the program `name`; the context stays for inspection until the next run.
    // A run that keeps searching or solving past its cap fails the test.
    int run_program(const std::string& name, const std::function<void(platform::Context&)>& main,
                    std::int32_t seed, const std::string& input = "") {
        const TimeCap cap(kRunCap, "the run of " + name);
        ctx_.reset();
        in_ = std::make_unique<std::istringstream>(input);
        out_ = std::make_unique<std::ostringstream>();
        err_ = std::make_unique<std::ostringstream>();
        ctx_ = std::make_unique<platform::Context>(dir());
        ctx_->console.set_backend(platform::make_headless_backend(*in_, *out_, *err_, false));
        ctx_->clock.set_source(clock_ ? clock_ : std::function<platform::LocalTime()>(fixed_time));
        platform::RNSET(*ctx_, seed);
        return platform::run(*ctx_, {name, toolkit::INITIALSETTINGS, main});
    }

private:
    // Several times the longest run of the tests on a busy machine.
    static constexpr std::chrono::seconds kRunCap{180};

    std::unique_ptr<std::istringstream> in_;
    std::unique_ptr<std::ostringstream> out_, err_;
    std::unique_ptr<platform::Context> ctx_;
    std::function<platform::LocalTime()> clock_;
};

}  // namespace test_support
