#pragma once
// A whole Tarquen run in-process: a temporary folder, the headless console, a fixed clock
// and a seeded generator.
#include <string>

#include "support/program_folder.hpp"
#include "tarquen/driver.hpp"

namespace tarquen_test {

// Settings of Parameters.txt, in file order: the quarterly calibration with labour on a
// short sample.
struct Params : test_support::SettingsFile<Params> {
    Params() {
        title = "Tarquen settings";
        kv = {
        {"a", "1.005"},       {"alpha", "0.64"}, {"eta", "2.0"},     {"delta", "0.025"},
        {"nstar", "0.33"},    {"beta", "0.99"},  {"rho", "0.95"},    {"sigma", "0.0072"},
        {"hplambda", "1600"}, {"nobs", "300"},   {"ta", "50"},       {"search", "1"},
        {"outfile", "Report.txt"}, {"length", "100"}, {"lags", "1"}, {"nofs", "10"},
        {"initialize", "T"},
        };
    }
};

class RunFolder : public test_support::ProgramFolder {
public:
    RunFolder() : ProgramFolder("tarquen-test") {}

    int run(const Params& params, std::int32_t seed = 1234567) {
        write("Parameters.txt", params.text());
        return run_as_is(seed);
    }
    int run_as_is(std::int32_t seed = 1234567) {
        return run_program("tarquen", [this](platform::Context& c) { tarquen::main_routine(c, run_); },
                           seed);
    }
    // What the run left: solution, status, attempt counter, moments, series.
    const tarquen::Run& result() const { return run_; }

private:
    tarquen::Run run_;
};

}  // namespace tarquen_test
