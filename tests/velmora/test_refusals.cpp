// Values the run cannot use, refused before the previous run's files are replaced: draws in
// "eps.bin" that are no standard normal draws, model settings outside their domain (the
// -1 of a missing key among them) and search settings outside theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/exitcodes.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"

namespace {

namespace exitcode = platform::exitcode;
using velmora_test::Params;
using velmora_test::RunFolder;

// The text of these two differs from each other and from anything a run writes, so a file that was
// replaced, emptied or swapped shows up in the comparison afterwards.
const std::string kEarlierLog = "log of an earlier run\n";
const std::string kEarlierSummary = "summary of an earlier run\n";

// The earlier run's files; its eps.bin is `shocks`.
void plant_earlier_run(const RunFolder& f, const std::string& shocks) {
    // These files have to be in place before the run starts; the check afterwards is that a
    // refused run left them alone.
    f.write("LogFile.txt", kEarlierLog);
    f.write("Summary.txt", kEarlierSummary);
    f.write("eps.bin", shocks);
}

// Counterpart of plant_earlier_run: call it after the run, with the same shocks string. The checks
// are EXPECT, so one changed file does not hide the state of the other two.
void expect_earlier_run(const RunFolder& f, const std::string& shocks) {
    EXPECT_EQ(f.read("LogFile.txt"), kEarlierLog);
    EXPECT_EQ(f.read("Summary.txt"), kEarlierSummary);
    EXPECT_EQ(f.read("eps.bin"), shocks);
}

// ---- eps.bin ----

struct BadDraw {
    const char* name;
    // Position 1 is index 0 of the vector and position 251 is index 250; a value outside 1 to 251
    // would write outside the vector in the test below.
    int position;  // 1-based value of the 251 the run reads
    double value;
    // Kept as text because the message has its own spelling: infinity is "Infinity" and 1e300 is
    // "1e+300".
    std::string shown;  // the value as the message gives it
};
using test_support::PrintTo;

class VelmoraBadDraw : public ::testing::TestWithParam<BadDraw> {};

// One draw among 251 is spoiled and the rest stay at 0.5, so the position and value in the message
// can only be those of the spoiled one.
TEST_P(VelmoraBadDraw, EndsWithCodeFiveNamingPositionAndValue) {
    const BadDraw& c = GetParam();
    RunFolder f;
    std::vector<double> draws(251, 0.5);
    draws[static_cast<std::size_t>(c.position - 1)] = c.value;
    // The record is held as a string of bytes, so the later comparison also works for the NaN
    // case; compared as doubles, a NaN would differ from itself.
    const std::string shocks = test_support::record_of(draws);
    plant_earlier_run(f, shocks);
    // With initialize=F the run takes its draws from the saved eps.bin, which is what brings the
    // planted value to the check.
    EXPECT_EQ(f.run(Params().set("initialize", "F")), exitcode::kBadInputFile);  // ntot = 251
    const std::string msg = f.messages();
    // For MinusInfinity the text looked for is "Shock file eps.bin: value 100 of 251 is
    // -Infinity".
    EXPECT_NE(msg.find("Shock file eps.bin: value " + std::to_string(c.position) + " of 251 is " + c.shown),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find("-40 <= eps <= 40"), std::string::npos) << msg;
    expect_earlier_run(f, shocks);
}

// Positions 1 and 251 are the two ends of what is read, so a check that starts late or stops early
// fails here. NaN compares false with both bounds, so it needs a case of its own. The last value
// is the first double below -40: doubles of that size are about 7e-15 apart.
INSTANTIATE_TEST_SUITE_P(
    Values, VelmoraBadDraw,
    ::testing::Values(BadDraw{"NaNFirst", 1, std::nan(""), "NaN"},
                      BadDraw{"InfinityLast", 251, std::numeric_limits<double>::infinity(), "Infinity"},
                      BadDraw{"MinusInfinity", 100, -std::numeric_limits<double>::infinity(), "-Infinity"},
                      BadDraw{"Huge", 7, 1e300, "1e+300"},
                      BadDraw{"JustBeyondForty", 2, -40.000000000000007, "-40.00000000000001"}),
    test_support::by_label);

// Draws of 40 in magnitude are still draws, and values beyond the ones the run reads are
// not read at all.
TEST(VelmoraDraws, FortyAndUnreadValuesPass) {
    RunFolder f;
    std::vector<double> draws(260);
    // The sine keeps every filler value within 1.5 of zero, so only the three values set next are
    // out of the ordinary.
    for (std::size_t i = 0; i < draws.size(); ++i) draws[i] = 1.5 * std::sin(1.7 * double(i));
    // Both bounds are inclusive, and both signs are tried.
    draws[0] = 40.0;
    draws[1] = -40.0;
    // Index 255 is value 256, past the 251 the run reads; a check over the whole file would refuse
    // it.
    draws[255] = std::nan("");
    f.write("eps.bin", test_support::record_of(draws));
    EXPECT_EQ(f.run(Params().set("initialize", "F").set("nofs", "0")), 0) << f.messages();
}

// ---- Parameters.txt ----

struct BadModel {
    const char* name;
    // Key and value pairs set over the defaults of Params, as text, so the file holds exactly
    // these digits.
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> removed;  // keys left out of the file
    std::vector<std::string> expect;   // texts the messages must hold
};
using test_support::PrintTo;

class VelmoraBadModel : public ::testing::TestWithParam<BadModel> {};

// The shocks planted here are a usable record, so the model setting is the only thing left to
// refuse. Edits are applied before removals, so a key named in both would end up absent.
TEST_P(VelmoraBadModel, EndsWithCodeTwoAndLeavesTheEarlierFiles) {
    const BadModel& c = GetParam();
    RunFolder f;
    const std::string shocks = test_support::shock_record(251);
    plant_earlier_run(f, shocks);
    Params p;
    for (const auto& [k, v] : c.edits) p.set(k, v);
    for (const auto& k : c.removed) p.remove(k);
    EXPECT_EQ(f.run(p), exitcode::kBadSetting);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("Invalid setting in file Parameters.txt: "), std::string::npos) << msg;
    // Each text is looked for on its own, so their order in the message is not fixed.
    for (const auto& e : c.expect) EXPECT_NE(msg.find(e), std::string::npos) << e << " in " << msg;
    expect_earlier_run(f, shocks);
}

// Some expected texts end in a space to pin the whole number: "beta=1 " does not match "beta=1.5".
// A missing key reads as -1, which lies outside every domain listed; for rho that holds only
// because its lower bound is exclusive.
INSTANTIATE_TEST_SUITE_P(
    Domains, VelmoraBadModel,
    ::testing::Values(
        BadModel{"AlphaNegative", {{"alpha", "-0.36"}}, {}, {"alpha=-0.36", "0 < alpha < 1"}},
        BadModel{"AlphaAboveOne", {{"alpha", "1.2"}}, {}, {"alpha=1.2", "0 < alpha < 1"}},
        BadModel{"BetaAboveOne", {{"beta", "1.5"}}, {}, {"beta=1.5", "0 < beta < 1"}},
        BadModel{"BetaOne", {{"beta", "1"}}, {}, {"beta=1 ", "0 < beta < 1"}},
        BadModel{"DeltaNegative", {{"delta", "-0.5"}}, {}, {"delta=-0.5", "0 < delta <= 1"}},
        BadModel{"DeltaZero", {{"delta", "0"}}, {}, {"delta=0 ", "0 < delta <= 1"}},
        BadModel{"DeltaAboveOne", {{"delta", "1.01"}}, {}, {"delta=1.01", "0 < delta <= 1"}},
        BadModel{"EtaNegative", {{"eta", "-2"}}, {}, {"eta=-2", "eta > 0"}},
        BadModel{"RhoAboveOne", {{"rho", "1.5"}}, {}, {"rho=1.5", "-1 < rho < 1"}},
        BadModel{"RhoOne", {{"rho", "1"}}, {}, {"rho=1 ", "-1 < rho < 1"}},
        BadModel{"RhoMinusOne", {{"rho", "-1"}}, {}, {"rho=-1 ", "-1 < rho < 1"}},
        BadModel{"SigmaNegative", {{"sigma", "-0.01"}}, {}, {"sigma=-0.01", "sigma >= 0"}},
        // Each in its domain, but the steady state is 0 (the exponent 1/(alpha - 1) is
        // about -1e16).
        BadModel{"SteadyStateUnderflows", {{"alpha", "0.9999999999999999"}}, {}, {"steady-state capital 0 "}},
        BadModel{"MissingAlpha", {}, {"alpha"}, {"Variable alpha not found in file Parameters.txt!", "alpha=-1 "}},
        BadModel{"MissingBeta", {}, {"beta"}, {"Variable beta not found in file Parameters.txt!", "beta=-1 "}},
        BadModel{"MissingEta", {}, {"eta"}, {"Variable eta not found in file Parameters.txt!", "eta=-1 "}},
        BadModel{"MissingDelta", {}, {"delta"}, {"Variable delta not found in file Parameters.txt!", "delta=-1 "}},
        BadModel{"MissingRho", {}, {"rho"}, {"Variable rho not found in file Parameters.txt!", "rho=-1 "}},
        BadModel{"MissingSigma", {}, {"sigma"}, {"Variable sigma not found in file Parameters.txt!", "sigma=-1 "}}),
    test_support::by_label);

// The ends of the domains that a model can use, the closed form (eta = delta = 1) among
// them, run.
TEST(VelmoraDomains, UsableEndsRun) {
    // Both runs share one folder, so the second also has to cope with the result files of the
    // first.
    RunFolder f;
    EXPECT_EQ(f.run(Params().set("nofs", "0")), 0) << f.messages();  // delta = eta = 1
    EXPECT_EQ(f.run(Params().set("nofs", "0").set("rho", "-0.5")), 0) << f.messages();
}

// ---- GSP1.txt and GSP2.txt ----

struct BadSearch {
    const char* name;
    int search;       // 1 or 2
    std::string key;  // as the file names it
    // An empty value means an absent line, not a line "key=" with nothing after it.
    std::string value;  // "" leaves the key out
    std::string expect;
};
using test_support::PrintTo;

// Builds a complete settings file in which only the key under test departs from the base values.
// For Ga1ProbcoTwo the third setting becomes "probco=2" and the other six stay as listed.
std::string search_file(const BadSearch& c) {
    // npop is 4 because 3 is refused (see test_outcomes.cpp), and that refusal would stand in for
    // the one wanted here.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"npop", "4"}, {"ngen", "1"}, {"probco", "0.95"}, {"mu1", "0.15"},
        {"mu2", "0.33"}, {"mu3", "2.0"}, {"sigma", "1.0"}};
    std::string text = "search settings\n";
    for (const auto& [k, v] : keys) {
        if (k == c.key) {
            if (!c.value.empty()) text += k + "=" + c.value + "\n";
        } else {
            text += k + "=" + v + "\n";
        }
    }
    // Only the second search's file is given these two keys.
    if (c.search == 2) text += "selection=2\ncrossover=6\n";
    return text;
}

class VelmoraBadSearch : public ::testing::TestWithParam<BadSearch> {};

// The search setting and the file name must agree: search=2 goes with GSP2.txt, and the message
// has to name that same file.
TEST_P(VelmoraBadSearch, EndsWithCodeTwoAndLeavesTheEarlierFiles) {
    const BadSearch& c = GetParam();
    RunFolder f;
    const std::string shocks = test_support::shock_record(251);
    plant_earlier_run(f, shocks);
    const std::string file = c.search == 1 ? "GSP1.txt" : "GSP2.txt";
    f.write(file, search_file(c));
    EXPECT_EQ(f.run(Params().set("search", std::to_string(c.search))), exitcode::kBadSetting);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("Error: " + file + ": " + c.expect), std::string::npos) << msg;
    if (c.value.empty()) {
        // A missing key gives two messages, this one and the refusal of its -1. Only the start is
        // matched, since the name may be padded with blanks before "not found".
        EXPECT_NE(msg.find("Variable " + c.key), std::string::npos) << msg;
    }
    expect_earlier_run(f, shocks);
}

// Zero is refused for sigma, whose lower bound is exclusive, while probco may be 0 or 1. Infinity
// is refused for mu1 although the stated condition is only mu1 >= 0. Where the expected text stops
// at "not allowed", the condition after it is left unchecked.
INSTANTIATE_TEST_SUITE_P(
    Reals, VelmoraBadSearch,
    ::testing::Values(
        BadSearch{"Ga1ProbcoNaN", 1, "probco", "NaN", "probco = NaN is not allowed: 0 <= probco <= 1 is needed"},
        BadSearch{"Ga1ProbcoTwo", 1, "probco", "2", "probco = 2 is not allowed"},
        BadSearch{"Ga1ProbcoNegative", 1, "probco", "-1", "probco = -1 is not allowed"},
        BadSearch{"Ga1Mu1Negative", 1, "mu1", "-1", "mu1 = -1 is not allowed: mu1 >= 0 is needed"},
        BadSearch{"Ga1Mu1Infinite", 1, "mu1", "inf", "mu1 = Infinity is not allowed"},
        BadSearch{"Ga1Mu2Negative", 1, "mu2", "-0.1", "mu2 = -0.1 is not allowed"},
        BadSearch{"Ga1Mu3Negative", 1, "mu3", "-2", "mu3 = -2 is not allowed"},
        BadSearch{"Ga1SigmaZero", 1, "sigma", "0", "sigma = 0 is not allowed: 0 < sigma <= 1e+150 is needed"},
        BadSearch{"Ga1SigmaNegative", 1, "sigma", "-1", "sigma = -1 is not allowed"},
        BadSearch{"Ga1SigmaInfinite", 1, "sigma", "inf", "sigma = Infinity is not allowed"},
        BadSearch{"Ga1SigmaHuge", 1, "sigma", "1e300",
                  "sigma = 1e+300 is not allowed: 0 < sigma <= 1e+150 is needed"},
        BadSearch{"Ga1MissingProbco", 1, "probco", "", "probco = -1 is not allowed"},
        BadSearch{"Ga1MissingSigma", 1, "sigma", "", "sigma = -1 is not allowed"},
        BadSearch{"Ga2ProbcoAboveOne", 2, "probco", "1.5", "probco = 1.5 is not allowed"},
        BadSearch{"Ga2Mu3Infinite", 2, "mu3", "-inf", "mu3 = -Infinity is not allowed"},
        BadSearch{"Ga2SigmaZero", 2, "sigma", "0", "sigma = 0 is not allowed"},
        BadSearch{"Ga2MissingMu1", 2, "mu1", "", "mu1 = -1 is not allowed"},
        BadSearch{"Ga2MissingSigma", 2, "sigma", "", "sigma = -1 is not allowed"}),
    test_support::by_label);

}  // namespace
