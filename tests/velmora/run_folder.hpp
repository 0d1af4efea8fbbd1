#pragma once
// A whole Velmora run in-process: a temporary folder, the headless console, a fixed clock
// and a seeded generator.
#include <string>

#include "support/program_folder.hpp"
#include "velmora/driver.hpp"

namespace velmora_test {

// Settings of Parameters.txt, in file order; the defaults solve in closed form
// (delta = eta = 1) with family 1.
struct Params : test_support::SettingsFile<Params> {
    Params() {
        title = "Velmora settings";
        kv = {
        {"initialize", "T"}, {"nobs", "200"},   {"ta", "50"},     {"mod", "1"},
        {"lags", "1"},       {"search", "1"},   {"nofs", "20"},   {"length", "100"},
        {"alpha", "0.36"},   {"beta", "0.99"},  {"eta", "1.0"},   {"delta", "1.0"},
        {"rho", "0.95"},     {"sigma", "0.01"},
        };
    }
};

class RunFolder : public test_support::ProgramFolder {
public:
    RunFolder() : ProgramFolder("velmora-test") {}

    // Runs the program once; the context stays for inspection until the next run.
    int run(const Params& params, std::int32_t seed = 1234567) {
        write("Parameters.txt", params.text());
        return run_as_is(seed);
    }
    int run_as_is(std::int32_t seed = 1234567) {
        return run_program("velmora", [this](platform::Context& c) { velmora::main_routine(c, model_); },
                           seed);
    }
    // The run's model: the solution stays in model().s.coef.
    const velmora::Model& model() const { return model_; }

private:
    velmora::Model model_;
};

}  // namespace velmora_test
