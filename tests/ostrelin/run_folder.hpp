#pragma once
// A whole Ostrelin run in-process: a temporary folder, the headless console with a chosen
// standard input (the answer to the question on "ParIni.dat"), a fixed clock and a seeded
// generator.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ostrelin/driver.hpp"
#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
#include "platform/units.hpp"
#include "support/scratch.hpp"
#include "toolkit/quickwin.hpp"

namespace ostrelin_test {

namespace fs = std::filesystem;

// Settings of Parameters.txt, in file order. The defaults solve in well under a second: a
// short homotopy from the closed form to delta = 0.5 and eta = 1.5.
struct Params {
    std::vector<std::pair<std::string, std::string>> kv = {
        {"initialize", "T"}, {"lambda", "0.5"}, {"stop1", "1e-6"}, {"stop2", "1e-8"},
        {"typx", "1.0"},     {"typS", "1.0"},   {"nobs", "300"},   {"ta", "20"},
        {"dg", "1"},         {"steps1", "2"},   {"steps2", "2"},   {"lags", "1"},
        {"nofs", "20"},      {"alpha", "0.36"}, {"beta", "0.99"},  {"eta0", "1.0"},
        {"eta1", "1.5"},     {"delta0", "1.0"}, {"delta1", "0.5"}, {"rho", "0.95"},
        {"sigma", "0.01"},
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
        std::string s = "Ostrelin settings\n";
        for (const auto& [k, v] : kv) s += k + "=" + v + "\n";
        return s;
    }
};

inline platform::LocalTime fixed_time() { return {2024, 3, 5, 10, 20, 30, 0}; }

// A record file of doubles as "zt.bin" holds them.
inline std::string record_of(const std::vector<double>& v) {
    const auto payload = platform::pack_doubles(v.data(), v.size());
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    s.append(payload.begin(), payload.end());
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    return s;
}

class RunFolder : public test_support::ScratchDir {
public:
    RunFolder() : ScratchDir("ostrelin-test") {}

    const fs::path& dir() const { return path(); }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }

    // Runs the program once with `input` as standard input; the context and the run stay
    // for inspection until the next run.
    int run(const Params& params, const std::string& input = "", std::int32_t seed = 1234567) {
        write("Parameters.txt", params.text());
        return run_as_is(input, seed);
    }
    int run_as_is(const std::string& input = "", std::int32_t seed = 1234567) {
        ctx_.reset();
        in_ = std::make_unique<std::istringstream>(input);
        out_ = std::make_unique<std::ostringstream>();
        err_ = std::make_unique<std::ostringstream>();
        ctx_ = std::make_unique<platform::Context>(dir());
        ctx_->console.set_backend(platform::make_headless_backend(*in_, *out_, *err_, false));
        ctx_->clock.set_source(fixed_time);
        platform::RNSET(*ctx_, seed);
        return platform::run(*ctx_, {"ostrelin", toolkit::INITIALSETTINGS,
                                     [this](platform::Context& c) { ostrelin::main_routine(c, run_); }});
    }
    const ostrelin::Run& state() const { return run_; }
    platform::Context& ctx() { return *ctx_; }
    std::string window_line(int row) const { return ctx_->console.line(10, row); }
    std::string messages() const {
        std::string all;
        for (const auto& m : ctx_->console.messages()) all += m + "\n";
        return all;
    }

private:
    std::unique_ptr<std::istringstream> in_;
    std::unique_ptr<std::ostringstream> out_, err_;
    std::unique_ptr<platform::Context> ctx_;
    ostrelin::Run run_;
};

}  // namespace ostrelin_test
