#pragma once
// Shared set-up of the search tests: a context on a fresh temporary folder with no
// printing back end, the progress window on unit 10 as active window, a fixed seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/vec.hpp"
#include "search/ga.hpp"
#include "support/compare.hpp"
#include "support/scratch.hpp"

namespace gatest {

inline constexpr int kUnit = 10;

class GaTest : public ::testing::Test {
protected:
    void SetUp() override { ctx_ = fresh_context(12345); }
    void TearDown() override { ctx_.reset(); }

    std::unique_ptr<platform::Context> fresh_context(std::int32_t seed) {
        auto ctx = std::make_unique<platform::Context>(dir_.path());
        ctx->units.open_window(kUnit, "Program Progress");
        platform::RNSET(*ctx, seed);
        return ctx;
    }

    void write_file(const std::string& name, const std::string& text) { dir_.write(name, text); }
    void remove_file(const std::string& name) { std::filesystem::remove(dir_.path(name)); }

    std::string row(int r) const { return ctx_->console.line(kUnit, r); }
    platform::Context& ctx() { return *ctx_; }

    test_support::ScratchDir dir_{"ga"};
    std::unique_ptr<platform::Context> ctx_;
};

// A row built from texts at columns, trailing blanks removed, as Console::line gives it.
inline std::string compose(const std::vector<std::pair<int, std::string>>& parts) {
    std::string line;
    for (const auto& [col, text] : parts) {
        const std::size_t at = static_cast<std::size_t>(col - 1);
        if (line.size() < at + text.size()) line.resize(at + text.size(), ' ');
        line.replace(at, text.size(), text);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

using test_support::same_stream;

inline double sum_squares(const platform::Vec& x) {
    double s = 0.0;
    for (int j = 1; j <= x.size(); ++j) s += x(j) * x(j);
    return s;
}

}  // namespace gatest
