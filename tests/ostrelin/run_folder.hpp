#pragma once
// A whole Ostrelin run in-process: a temporary folder, the headless console with the
// standard input the test gives, a fixed clock and a seeded generator.
#include <cstdint>
#include <string>
#include <vector>

#include "ostrelin/driver.hpp"
#include "platform/units.hpp"
#include "support/compare.hpp"
#include "support/program_folder.hpp"

namespace ostrelin_test {

// Settings of Parameters.txt, in file order. The defaults solve in well under a second: a
// short homotopy from the closed form to delta = 0.5 and eta = 1.5.
struct Params : test_support::SettingsFile<Params> {
    Params() {
        title = "Ostrelin settings";
        kv = {
        {"initialize", "T"}, {"lambda", "0.5"}, {"stop1", "1e-6"}, {"stop2", "1e-8"},
        {"typx", "1.0"},     {"typS", "1.0"},   {"nobs", "300"},   {"ta", "20"},
        {"dg", "1"},         {"steps1", "2"},   {"steps2", "2"},   {"lags", "1"},
        {"nofs", "20"},      {"alpha", "0.36"}, {"beta", "0.99"},  {"eta0", "1.0"},
        {"eta1", "1.5"},     {"delta0", "1.0"}, {"delta1", "0.5"}, {"rho", "0.95"},
        {"sigma", "0.01"},
        };
    }
};

using test_support::record_of;

class RunFolder : public test_support::ProgramFolder {
public:
    RunFolder() : ProgramFolder("ostrelin-test") {}

    // Runs the program once with `input` as standard input; the context and the run stay
    // for inspection until the next run.
    int run(const Params& params, const std::string& input = "", std::int32_t seed = 1234567) {
        write("Parameters.txt", params.text());
        return run_as_is(input, seed);
    }
    int run_as_is(const std::string& input = "", std::int32_t seed = 1234567) {
        return run_program("ostrelin", [this](platform::Context& c) { ostrelin::main_routine(c, run_); },
                           seed, input);
    }
    const ostrelin::Run& state() const { return run_; }

private:
    ostrelin::Run run_;
};

}  // namespace ostrelin_test
