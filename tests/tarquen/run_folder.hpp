#pragma once
// A whole Tarquen run in-process: a temporary folder, the headless console, a fixed clock
// and a seeded generator.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
#include "support/scratch.hpp"
#include "tarquen/driver.hpp"
#include "toolkit/quickwin.hpp"

namespace tarquen_test {

namespace fs = std::filesystem;

// Settings of Parameters.txt, in file order: the quarterly calibration with labour on a
// short sample.
struct Params {
    std::vector<std::pair<std::string, std::string>> kv = {
        {"a", "1.005"},       {"alpha", "0.64"}, {"eta", "2.0"},     {"delta", "0.025"},
        {"nstar", "0.33"},    {"beta", "0.99"},  {"rho", "0.95"},    {"sigma", "0.0072"},
        {"hplambda", "1600"}, {"nobs", "300"},   {"ta", "50"},       {"search", "1"},
        {"outfile", "Report.txt"}, {"length", "100"}, {"lags", "1"}, {"nofs", "10"},
        {"initialize", "T"},
    };
    Params& set(const std::string& key, const std::string& value) {
        for (auto& [k, v] : kv)
            if (k == key) {
                v = value;
                return *this;
            }
        kv.emplace_back(key, value);
        return *this;
    }
    Params& remove(const std::string& key) {
        for (auto it = kv.begin(); it != kv.end(); ++it)
            if (it->first == key) {
                kv.erase(it);
                break;
            }
        return *this;
    }
    std::string text() const {
        std::string s = "Tarquen settings\n";
        for (const auto& [k, v] : kv) s += k + "=" + v + "\n";
        return s;
    }
};

inline platform::LocalTime fixed_time() { return {2024, 3, 5, 10, 20, 30, 0}; }

class RunFolder : public test_support::ScratchDir {
public:
    RunFolder() : ScratchDir("tarquen-test") {}

    const fs::path& dir() const { return path(); }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }

    int run(const Params& params, std::int32_t seed = 1234567) {
        write("Parameters.txt", params.text());
        return run_as_is(seed);
    }
    int run_as_is(std::int32_t seed = 1234567) {
        ctx_ = std::make_unique<platform::Context>(dir());
        ctx_->console.set_backend(platform::make_headless_backend(false));
        ctx_->clock.set_source(clock_ ? clock_ : std::function<platform::LocalTime()>(fixed_time));
        platform::RNSET(*ctx_, seed);
        return platform::run(*ctx_, {"tarquen", toolkit::INITIALSETTINGS,
                                     [this](platform::Context& c) { tarquen::main_routine(c, run_); }});
    }
    // The clock of the next runs (the fixed time when empty).
    void set_clock(std::function<platform::LocalTime()> source) { clock_ = std::move(source); }
    // What the run left: solution, status, attempt counter, moments, series.
    const tarquen::Run& result() const { return run_; }
    platform::Context& ctx() { return *ctx_; }
    std::string window_line(int row) const { return ctx_->console.line(10, row); }
    std::string messages() const {
        std::string all;
        for (const auto& m : ctx_->console.messages()) all += m + "\n";
        return all;
    }

private:
    std::unique_ptr<platform::Context> ctx_;
    std::function<platform::LocalTime()> clock_;
    tarquen::Run run_;
};

}  // namespace tarquen_test
