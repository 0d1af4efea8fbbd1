// Values the run cannot use, refused before the previous run's files are replaced:
// productivity levels in "zt.bin" that are not positive and finite, model settings outside
// their domain (the -1 of a missing key among them) and a start-vector line of 200 MB.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/exitcodes.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/spawn.hpp"

namespace {

namespace exitcode = platform::exitcode;
using ostrelin_test::Params;
using ostrelin_test::RunFolder;

// The earlier texts differ from each other, so a file that was rewritten, emptied, removed or
// swapped with another no longer compares equal.
const std::string kEarlierProtocol = "protocol of an earlier run\n";
const std::string kEarlierSummary = "summary of an earlier run\n";
const std::string kEarlierStart = "    0.1000\n";

// Called before the program starts. The levels go to zt.bin, so the bytes planted there are also
// what a run reading its path from that file gets as input.
void plant_earlier_run(const RunFolder& f, const std::string& levels) {
    f.write("Protocoll.txt", kEarlierProtocol);
    f.write("Summary.txt", kEarlierSummary);
    f.write("zt.bin", levels);
}

// Needs the same levels that were planted. The comparison covers the whole content, so an appended
// line fails it just as a truncated file does.
void expect_earlier_run(const RunFolder& f, const std::string& levels) {
    EXPECT_EQ(f.read("Protocoll.txt"), kEarlierProtocol);
    EXPECT_EQ(f.read("Summary.txt"), kEarlierSummary);
    EXPECT_EQ(f.read("zt.bin"), levels);
}

// ---- zt.bin ----

struct BadLevel {
    const char* name;
    int position;  // 1-based value of the 321 the run reads
    double value;
    // The value as the message must spell it, written out by hand because the sign of -0 and the
    // words NaN and Infinity are part of the check.
    std::string shown;
};
using test_support::PrintTo;

class OstrelinBadLevel : public ::testing::TestWithParam<BadLevel> {};

TEST_P(OstrelinBadLevel, EndsWithCodeFiveNamingPositionAndValue) {
    const BadLevel& c = GetParam();
    RunFolder f;
    // Every other level is a valid 1.0, so the planted one is the only reason to refuse the file.
    std::vector<double> levels(321, 1.0);  // ntot = 300 + 20 + 1
    // Positions run from 1 to 321: position 321 lands in index 320, while 0 would wrap to a huge
    // index.
    levels[static_cast<std::size_t>(c.position - 1)] = c.value;
    const std::string bytes = test_support::record_of(levels);
    plant_earlier_run(f, bytes);
    // Three readable numbers, so the start vector gives no cause for a refusal of its own.
    f.write("ParIni.dat", kEarlierStart + kEarlierStart + kEarlierStart);
    EXPECT_EQ(f.run(Params().set("initialize", "F")), exitcode::kBadInputFile);
    const std::string msg = f.messages();
    // The exit code alone would not tell the two input files apart, since a bad ParIni.dat ends
    // with it too. For ZeroLast the text sought is "value 321 of 321 is 0".
    EXPECT_NE(msg.find("Shock file zt.bin: value " + std::to_string(c.position) + " of 321 is " + c.shown +
                       ", not a productivity level (z > 0)"),
              std::string::npos)
        << msg;
    expect_earlier_run(f, bytes);
}

// The first and last positions catch a loop that starts late or stops early. The other values slip
// past simpler checks: -0.0 is not less than 0, NaN compares false with everything, so z <= 0 does
// not catch it, and infinity does satisfy z > 0.
INSTANTIATE_TEST_SUITE_P(
    Values, OstrelinBadLevel,
    ::testing::Values(BadLevel{"ZeroFirst", 1, 0.0, "0"},
                      BadLevel{"ZeroLast", 321, 0.0, "0"},
                      BadLevel{"NegativeZero", 5, -0.0, "-0"},
                      BadLevel{"Negative", 17, -1.5, "-1.5"},
                      BadLevel{"NaN", 2, std::nan(""), "NaN"},
                      BadLevel{"Infinity", 300, std::numeric_limits<double>::infinity(), "Infinity"}),
    test_support::by_label);

// ---- Parameters.txt ----

struct BadModel {
    const char* name;
    // Applied before the removals, so a key named in both lists ends up missing.
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> removed;
    // Each of these must occur somewhere in the messages; their order is not checked.
    std::vector<std::string> expect;
};
using test_support::PrintTo;

class OstrelinBadModel : public ::testing::TestWithParam<BadModel> {};

TEST_P(OstrelinBadModel, EndsWithCodeTwoAndLeavesTheEarlierFiles) {
    const BadModel& c = GetParam();
    RunFolder f;
    // Valid levels, so that the refusal can only come from the settings.
    const std::string levels = test_support::record_of(std::vector<double>(321, 1.0));
    plant_earlier_run(f, levels);
    Params p;
    for (const auto& [k, v] : c.edits) p.set(k, v);
    for (const auto& k : c.removed) p.remove(k);
    EXPECT_EQ(f.run(p), exitcode::kBadSetting);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("Invalid setting in file Parameters.txt: "), std::string::npos) << msg;
    for (const auto& e : c.expect) EXPECT_NE(msg.find(e), std::string::npos) << e << " in " << msg;
    expect_earlier_run(f, levels);
}

// The space after each value keeps "alpha=1.5 " from matching a longer number such as 1.55. A
// missing key must give two messages, the reader's and the domain's, because its -1 goes through
// the same check as a written value; for rho that works only because the interval excludes -1. The
// alpha of SteadyStateUnderflows is read as the largest double below 1, so it passes 0 < alpha < 1
// and is stopped by the steady state instead.
INSTANTIATE_TEST_SUITE_P(
    Domains, OstrelinBadModel,
    ::testing::Values(
        BadModel{"AlphaNegative", {{"alpha", "-0.36"}}, {}, {"alpha=-0.36 ", "0 < alpha < 1"}},
        BadModel{"AlphaAboveOne", {{"alpha", "1.5"}}, {}, {"alpha=1.5 ", "0 < alpha < 1"}},
        BadModel{"BetaAboveOne", {{"beta", "1.5"}}, {}, {"beta=1.5 ", "0 < beta < 1"}},
        BadModel{"Delta0Negative", {{"delta0", "-0.5"}}, {}, {"delta0=-0.5 ", "0 < delta0 <= 1"}},
        BadModel{"Delta1AboveOne", {{"delta1", "1.5"}}, {}, {"delta1=1.5 ", "0 < delta1 <= 1"}},
        BadModel{"Delta1Zero", {{"delta1", "0"}}, {}, {"delta1=0 ", "0 < delta1 <= 1"}},
        BadModel{"Eta0Negative", {{"eta0", "-2"}}, {}, {"eta0=-2 ", "eta0 > 0"}},
        BadModel{"Eta1Negative", {{"eta1", "-2"}, {"steps2", "0"}}, {}, {"eta1=-2 ", "eta1 > 0"}},
        BadModel{"RhoAboveOne", {{"rho", "1.5"}}, {}, {"rho=1.5 ", "-1 < rho < 1"}},
        BadModel{"RhoMinusOne", {{"rho", "-1"}}, {}, {"rho=-1 ", "-1 < rho < 1"}},
        BadModel{"SigmaNegative", {{"sigma", "-0.01"}}, {}, {"sigma=-0.01 ", "sigma >= 0"}},
        BadModel{"TypxZero", {{"typx", "0"}}, {}, {"typx=0 ", "typx > 0"}},
        BadModel{"TypSNegative", {{"typS", "-1"}}, {}, {"typS=-1 ", "typS > 0"}},
        // In their domains, but the steady state of the first delta is 0.
        BadModel{"SteadyStateUnderflows", {{"alpha", "0.9999999999999999"}}, {}, {"steady-state capital 0 "}},
        BadModel{"MissingAlpha", {}, {"alpha"}, {"Variable alpha not found in file Parameters.txt!", "alpha=-1 "}},
        BadModel{"MissingBeta", {}, {"beta"}, {"Variable beta not found", "beta=-1 "}},
        BadModel{"MissingTypx", {}, {"typx"}, {"Variable typx not found", "typx=-1 "}},
        BadModel{"MissingTypS", {}, {"typS"}, {"Variable typS not found", "typS=-1 "}},
        BadModel{"MissingEta0", {}, {"eta0"}, {"Variable eta0 not found", "eta0=-1 "}},
        BadModel{"MissingEta1", {{"steps2", "0"}}, {"eta1"}, {"Variable eta1 not found", "eta1=-1 "}},
        BadModel{"MissingDelta0", {}, {"delta0"}, {"Variable delta0 not found", "delta0=-1 "}},
        BadModel{"MissingDelta1", {}, {"delta1"}, {"Variable delta1 not found", "delta1=-1 "}},
        BadModel{"MissingRho", {}, {"rho"}, {"Variable rho not found", "rho=-1 "}},
        BadModel{"MissingSigma", {}, {"sigma"}, {"Variable sigma not found", "sigma=-1 "}}),
    test_support::by_label);

// ---- ParIni.dat of one line of 200 MB, through the program itself ----

TEST(OstrelinStartFile, HugeLineEndsQuicklyWithAShortMessage) {
    RunFolder f;
    const std::string levels = test_support::record_of(std::vector<double>(321, 1.0));
    plant_earlier_run(f, levels);
    f.write("Parameters.txt", Params().set("initialize", "F").text());
    {
        // The inner block closes the stream, which flushes the tail of the line to disk before the
        // program starts.
        std::ofstream out(f.path("ParIni.dat"), std::ios::binary);
        // Written 200 times, 1,048,576 bytes make a line of 209,715,200 without the test holding
        // it all in memory.
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 200; ++i) out << chunk;
        out << "\n";
    }
    // Taken before the spawn, so the measured time includes starting the program as well as
    // reading the file.
    const auto start = std::chrono::steady_clock::now();
    // Input from /dev/null ends at once, so a run that did reach a question would not wait for an
    // answer. Standard error goes to a file in the run folder, read once the program has ended.
    const pid_t pid = test_support::spawn_program(OSTRELIN_EXE, f.dir().string(),
                                                  {"/dev/null", "/dev/null", f.path("err").string()});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(test_support::wait_program(pid, std::chrono::seconds(30)), exitcode::kBadInputFile);
    // Stricter than the 30 s cap of the wait: a run of 20 s still returns its exit code but fails
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));  // about 3 s on an idle machine
    const std::string err = f.read("err");
    // The closing quote right after ten x shows that the message cuts the record instead of
    // repeating it.
    EXPECT_NE(err.find("ParIni.dat: record 1 \"xxxxxxxxxx\" is not a number"), std::string::npos) << err;
    // Bounds everything written to standard error, not just the quoted record; on failure at most
    // 400 characters are printed, so a huge message does not flood the test log.
    EXPECT_LT(err.size(), 400u) << err.substr(0, 400);
    expect_earlier_run(f, levels);
}

}  // namespace
