#pragma once
// A whole Velmora run in-process: a temporary folder, the headless console, a fixed clock
// and a seeded generator.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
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

class RunFolder {
public:
    RunFolder() {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~RunFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path path(const std::string& name) const { return dir_ / name; }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::ifstream in(path(name));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    // Runs the program once; the context stays for inspection until the next run.
    int run(const Params& params, std::int32_t seed = 1234567) {
        write("Parameters.txt", params.text());
        return run_as_is(seed);
    }
    int run_as_is(std::int32_t seed = 1234567) {
        ctx_ = std::make_unique<platform::Context>(dir_);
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
    fs::path dir_;
    std::unique_ptr<platform::Context> ctx_;
    velmora::Model model_;
};

}  // namespace velmora_test
