// Input the driver refuses: settings outside what the model can run on, and shock files it
// cannot use. Each ends the run with a message naming the file, key and value, and leaves
// no result file behind (or the previous run's untouched).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exitcodes.hpp"
#include "platform/units.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "velmora/driver.hpp"

namespace {

using test_support::framed;
using test_support::shock_record;

using velmora_test::Params;
using velmora_test::RunFolder;

// One refused run: the edits go on top of the default Params, so a case names just the settings
// that make it fail.
struct BadSetting {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    // These hold the value as the program prints it after parsing, so "Inf" in the file is
    // expected back as "beta=Infinity". Where a case lists a bare "alpha=", the number's format is
    // left open.
    std::vector<std::string> expect;  // texts the message must contain
    // When set, the run need only end with a nonzero code, because the refusal comes before the
    // driver's own check and its kBadSetting.
    bool reader = false;              // refused by the parameter reader itself
};
using test_support::PrintTo;

class VelmoraRejects : public ::testing::TestWithParam<BadSetting> {};

TEST_P(VelmoraRejects, NamesFileKeyAndValueAndWritesNothing) {
    const BadSetting& c = GetParam();
    RunFolder f;
    Params p;
    for (const auto& [k, v] : c.edits) p.set(k, v);
    const int code = f.run(p);
    if (c.reader)
        EXPECT_NE(code, 0);
    else
        EXPECT_EQ(code, platform::exitcode::kBadSetting);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("Parameters.txt"), std::string::npos) << msg;
    for (const auto& e : c.expect) EXPECT_NE(msg.find(e), std::string::npos) << e << " in " << msg;
    // The folder is new and empty of results, so any of these three files could only come from
    // this run.
    EXPECT_FALSE(f.exists("LogFile.txt"));
    EXPECT_FALSE(f.exists("Summary.txt"));
    EXPECT_FALSE(f.exists("eps.bin"));
}

// The long numbers in the messages are derived ones. Instruments are 2*lags + 1, so lags=5 needs
// 11 rows and length=10 is too short. The path has nobs + ta + 1 periods: 9999999 + 2 + 1 =
// 10000002. For PathOverflows the sum is 4294967295, which a 32-bit int cannot hold, so the check
// has to add in a wider type to print it.
INSTANTIATE_TEST_SUITE_P(
    Settings, VelmoraRejects,
    ::testing::Values(
        BadSetting{"ModZero", {{"mod", "0"}}, {"mod=0"}},
        BadSetting{"ModFive", {{"mod", "5"}}, {"mod=5"}},
        BadSetting{"SearchZero", {{"search", "0"}}, {"search=0"}},
        BadSetting{"SearchThree", {{"search", "3"}}, {"search=3"}},
        BadSetting{"TaZero", {{"ta", "0"}}, {"ta=0"}},
        BadSetting{"NobsOne", {{"nobs", "1"}}, {"nobs=1"}},
        BadSetting{"LagsNegative", {{"lags", "-1"}}, {"lags=-1"}},
        BadSetting{"LengthZero", {{"length", "0"}}, {"length=0"}},
        BadSetting{"LagsPlusLengthAboveNobs", {{"lags", "2"}, {"length", "199"}},
                   {"lags=2", "length=199", "nobs=200"}},
        BadSetting{"NofsNegative", {{"nofs", "-1"}}, {"nofs=-1"}},
        BadSetting{"FewerRowsThanInstruments", {{"lags", "5"}, {"length", "10"}},
                   {"length=10", "lags=5", "11"}},
        BadSetting{"LagsTooLarge", {{"nobs", "10000"}, {"lags", "1001"}, {"length", "5000"}},
                   {"lags=1001"}},
        BadSetting{"PathTooLong", {{"nobs", "9999999"}, {"ta", "2"}},
                   {"nobs=9999999", "ta=2", "10000002"}},
        BadSetting{"PathOverflows", {{"nobs", "2147483647"}, {"ta", "2147483647"}},
                   {"nobs=2147483647", "ta=2147483647", "4294967295"}},
        BadSetting{"SigmaNaN", {{"sigma", "NaN"}}, {"sigma=NaN"}},
        BadSetting{"BetaInfinite", {{"beta", "Inf"}}, {"beta=Infinity"}},
        BadSetting{"DeltaMinusInfinity", {{"delta", "-Infinity"}}, {"delta=-Infinity"}},
        BadSetting{"AlphaZero", {{"alpha", "0"}}, {"alpha=", "alpha*beta"}},
        BadSetting{"BetaZero", {{"beta", "0.0"}}, {"beta=", "alpha*beta"}},
        BadSetting{"AlphaOne", {{"alpha", "1"}}, {"alpha=", "alpha - 1"}},
        BadSetting{"EtaZero", {{"eta", "0"}}, {"eta=", "divides by eta"}},
        BadSetting{"NotANumber", {{"nobs", "abc"}}, {"nobs", "abc"}, true}),
    test_support::by_label);

// Both texts are expected: the missing file is reported, and the run is then refused because mod
// stands at 0. A parameterized suite is registered with its prefix, as Settings/VelmoraRejects, so
// this plain TEST can share the name.
TEST(VelmoraRejects, MissingParameterFileEndsWithARejectedSetting) {
    RunFolder f;
    const int code = f.run_as_is();
    EXPECT_EQ(code, platform::exitcode::kBadSetting);
    EXPECT_NE(f.messages().find("File not found"), std::string::npos);
    EXPECT_NE(f.messages().find("mod=0"), std::string::npos) << f.messages();
    EXPECT_FALSE(f.exists("Summary.txt"));
}

// Shock-file record helpers for the fixtures below.

struct BadShockFile {
    const char* name;
    // Tells a missing file from an empty one, since bytes is "" in both cases.
    bool present;
    std::string bytes;
    std::string expect;
};
using test_support::PrintTo;

class VelmoraShockFile : public ::testing::TestWithParam<BadShockFile> {};

TEST_P(VelmoraShockFile, StopsBeforeTouchingTheResultFiles) {
    const BadShockFile& c = GetParam();
    RunFolder f;
    // Marker texts stand in for earlier results. If the driver opened either file for writing
    // before checking the shocks, the comparisons below would fail.
    f.write("LogFile.txt", "log of an earlier run\n");
    f.write("Summary.txt", "summary of an earlier run\n");
    if (c.present) f.write("eps.bin", c.bytes);
    // With initialize off the shocks come from eps.bin instead of being drawn. The length needed
    // is nobs + ta + 1 = 200 + 50 + 1.
    const int code = f.run(Params().set("initialize", "F"));  // ntot = 251
    EXPECT_EQ(code, platform::exitcode::kBadInputFile);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("eps.bin"), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
    EXPECT_EQ(f.read("LogFile.txt"), "log of an earlier run\n");
    EXPECT_EQ(f.read("Summary.txt"), "summary of an earlier run\n");
    if (c.present) {
        EXPECT_EQ(f.read("eps.bin"), c.bytes);
    }
}

// A good file is one record of 251 doubles: 2008 payload bytes between two 4-byte length markers,
// 2016 in all. Short is well formed but one value under. TruncatedRecord is cut at byte 1000 and
// loses its closing marker. MismatchedLengths has markers that disagree, 2008 against 2000. In
// NotWholeDoubles the markers agree, but 2012 / 8 = 251.5.
INSTANTIATE_TEST_SUITE_P(
    Initialize, VelmoraShockFile,
    ::testing::Values(
        BadShockFile{"Missing", false, "", "cannot be opened"},
        BadShockFile{"Empty", true, "", "is empty"},
        BadShockFile{"Short", true, shock_record(250), "holds 250 values, 251 needed"},
        BadShockFile{"TruncatedRecord", true, shock_record(251).substr(0, 1000), "corrupt"},
        BadShockFile{"MismatchedLengths", true,
                     framed(std::vector<unsigned char>(2008, 0), 2008, 2000), "corrupt"},
        BadShockFile{"NotWholeDoubles", true,
                     framed(std::vector<unsigned char>(2012, 0), 2012, 2012), "corrupt"}),
    test_support::by_label);

}  // namespace
