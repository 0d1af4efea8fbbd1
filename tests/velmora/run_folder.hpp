#pragma once
// A whole Velmora run in-process: a temporary folder, the headless console, a fixed clock
// and a seeded generator.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
#include "support/scratch.hpp"
#include "toolkit/quickwin.hpp"
#include "velmora/driver.hpp"

namespace velmora_test {

namespace fs = std::filesystem;

// Settings of Parameters.txt, in file order; the defaults solve in closed form
// (delta = eta = 1) with family 1.
struct Params {
    std::vector<std::pair<std::string, std::string>> kv = {
        {"initialize", "T"}, {"nobs", "200"},   {"ta", "50"},     {"mod", "1"},
        {"lags", "1"},       {"search", "1"},   {"nofs", "20"},   {"length", "100"},
        {"alpha", "0.36"},   {"beta", "0.99"},  {"eta", "1.0"},   {"delta", "1.0"},
        {"rho", "0.95"},     {"sigma", "0.01"},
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
    std::string text() const {
        std::string s = "Velmora settings\n";
        for (const auto& [k, v] : kv) s += k + "=" + v + "\n";
        return s;
    }
};

inline platform::LocalTime fixed_time() { return {2024, 3, 5, 10, 20, 30, 0}; }

// The folder's files are reached through ScratchDir: path(name), write, read, lines.
class RunFolder : public test_support::ScratchDir {
public:
    RunFolder() : ScratchDir("velmora-test") {}

    const fs::path& dir() const { return path(); }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }

    // Runs the program once; the context stays for inspection until the next run.
    int run(const Params& params, std::int32_t seed = 1234567) {
        write("Parameters.txt", params.text());
        return run_as_is(seed);
    }
    int run_as_is(std::int32_t seed = 1234567) {
        ctx_ = std::make_unique<platform::Context>(dir());
        ctx_->console.set_backend(platform::make_headless_backend(false));
        ctx_->clock.set_source(fixed_time);
        platform::RNSET(*ctx_, seed);
        return platform::run(*ctx_, {"velmora", toolkit::INITIALSETTINGS,
                                     [this](platform::Context& c) { velmora::main_routine(c, model_); }});
    }
    // The run's model: the solution stays in model().s.coef.
    const velmora::Model& model() const { return model_; }
    platform::Context& ctx() { return *ctx_; }
    std::string window_line(int row) const { return ctx_->console.line(10, row); }
    std::string messages() const {
        std::string all;
        for (const auto& m : ctx_->console.messages()) all += m + "\n";
        return all;
    }

private:
    std::unique_ptr<platform::Context> ctx_;
    velmora::Model model_;
};

}  // namespace velmora_test
