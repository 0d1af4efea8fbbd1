// Input Tarquen's driver refuses (settings it cannot run on, unusable shock and start-vector
// files) and the start vector from "ParIni.txt". A refused run names the file, the key or
// line and the value, exits non-zero and leaves the folder as it found it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "platform/units.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/toolbox.hpp"

namespace {

using test_support::framed;
using test_support::shock_record;

namespace fs = std::filesystem;
namespace fmt = platform::fmt;
using tarquen_test::Params;
using tarquen_test::RunFolder;

// Passing 0 as the start position lets rfind match only at index 0, so a text found later in the
// line does not count. An empty p matches every string.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Lists only the top level of the folder, by bare file name. The set makes a comparison
// independent of the order in which the directory iterator delivers entries, which is unspecified.
std::set<std::string> folder_entries(const RunFolder& f) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(f.dir())) names.insert(e.path().filename().string());
    return names;
}

// One refused run: the edits are applied in order to the default Params, so a case lists only the
// keys that differ. Since reader defaults to false, only cases refused while the settings are
// being read have to give a fourth value.
struct BadSetting {
    std::string name;
    std::vector<std::pair<std::string, std::string>> edits;  // value "<none>": key removed
    std::vector<std::string> expect;                         // texts the message must contain
    bool reader = false;                                     // refused by the reader itself
};
using test_support::PrintTo;

class TarquenRejects : public ::testing::TestWithParam<BadSetting> {};

TEST_P(TarquenRejects, NamesFileKeyAndValueAndTouchesNothing) {
    const BadSetting& c = GetParam();
    RunFolder f;
    Params p;
    for (const auto& [k, v] : c.edits) {
        // Removing a key is not the same as giving it an empty value. OutfileMissing takes this
        // branch and expects "needs a name", while OutfileEmptyValue keeps the key with "" and
        // expects "has no value".
        if (v == "<none>")
            p.remove(k);
        else
            p.set(k, v);
    }
    // Taken before the run, so that the last check can compare the file's contents with what was
    // handed in.
    const std::string text = p.text();
    const int code = f.run(p);
    // For a refusal by the reader only a non-zero code is required. The driver's own checks must
    // give kBadSetting exactly.
    if (c.reader)
        EXPECT_NE(code, 0);
    else
        EXPECT_EQ(code, platform::exitcode::kBadSetting);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("Parameters.txt"), std::string::npos) << msg;
    // All the texts must appear. When a limit joins several settings, the message therefore has to
    // name each listed one: 2 lags and length 299 make 301 against nobs=300, and the user must see
    // all three.
    for (const auto& e : c.expect) EXPECT_NE(msg.find(e), std::string::npos) << e << " in " << msg;
    // No result file, no search settings file, and the settings as they were.
    EXPECT_EQ(folder_entries(f), std::set<std::string>{"Parameters.txt"});
    // The folder check above compares names only, so a rewritten settings file would pass it. This
    // compares the contents.
    EXPECT_EQ(f.read("Parameters.txt"), text);
}

// Other keys are adjusted where needed so that only the intended limit can refuse the run.
// LagsTooLarge has 3 * 1001 + 1 = 3004 instruments for 5000 rows, and 1001 + 5000 stays below
// nobs=10000, which leaves just the limit on lags. NobsThree likewise sets lags=0 and length=1, so
// that one instrument has one row.
std::vector<BadSetting> bad_settings() {
    // Worked numbers behind the expected texts: lags=5 needs 3 * 5 + 1 = 16 rows, one more than
    // length=15. The path has nobs + ta + 1 periods, so 9999999 + 2 + 1 = 10000002. With both at
    // 2147483647 it is 4294967295, which does not fit a signed 32-bit integer, so the message is
    // right only if the sum is formed in a wider type.
    std::vector<BadSetting> v = {
        {"TaZero", {{"ta", "0"}}, {"ta=0"}},
        {"NobsThree", {{"nobs", "3"}, {"lags", "0"}, {"length", "1"}}, {"nobs=3", "HP filter"}},
        {"LagsNegative", {{"lags", "-1"}}, {"lags=-1"}},
        {"LengthZero", {{"length", "0"}}, {"length=0"}},
        {"LagsPlusLengthAboveNobs", {{"lags", "2"}, {"length", "299"}}, {"lags=2", "length=299", "nobs=300"}},
        {"NofsNegative", {{"nofs", "-1"}}, {"nofs=-1"}},
        {"FewerRowsThanInstruments", {{"lags", "5"}, {"length", "15"}}, {"length=15", "lags=5", "16"}},
        {"LagsTooLarge", {{"nobs", "10000"}, {"lags", "1001"}, {"length", "5000"}}, {"lags=1001"}},
        {"PathTooLong", {{"nobs", "9999999"}, {"ta", "2"}}, {"nobs=9999999", "ta=2", "10000002"}},
        {"PathOverflows", {{"nobs", "2147483647"}, {"ta", "2147483647"}}, {"nobs=2147483647", "4294967295"}},
        {"HplambdaNegative", {{"hplambda", "-1"}}, {"hplambda=-1"}},
        {"NstarZero", {{"nstar", "0"}}, {"nstar=0"}},
        {"NstarOne", {{"nstar", "1"}}, {"nstar=1"}},
        {"NstarAboveOne", {{"nstar", "1.5"}}, {"nstar=1.5"}},
        {"AlphaZero", {{"alpha", "0"}}, {"alpha=0"}},
        {"AlphaOne", {{"alpha", "1.0"}}, {"alpha=1"}},
        {"EtaZero", {{"eta", "0"}}, {"eta=0"}},
        {"EtaNegative", {{"eta", "-2"}}, {"eta=-2"}},
        {"AZero", {{"a", "0"}}, {"a=0"}},
        {"ANegative", {{"a", "-1.005"}}, {"a=-1.00"}},
        {"BetaZero", {{"beta", "0"}}, {"beta=0"}},
        {"BetaNegative", {{"beta", "-0.5"}}, {"beta=-0.5"}},
        // a^eta below beta (1 - delta): no positive output-capital ratio.
        {"OutputCapitalRatioNegative", {{"a", "0.9"}}, {"a=0.9", "y/k"}},
        // A growth factor that eats the whole output: consumption-capital ratio below 0.
        {"ConsumptionCapitalRatioNegative", {{"a", "1.5"}, {"eta", "0.01"}}, {"a=1.5", "c/k"}},
        // y/k^(-1/alpha) overflows: no finite steady-state capital.
        {"SteadyCapitalInfinite", {{"alpha", "0.001"}}, {"alpha=0.001", "kstar"}},
        {"OutfileMissing", {{"outfile", "<none>"}}, {"outfile=", "needs a name"}},
        {"OutfileQuotedBlank", {{"outfile", "'   '"}}, {"outfile=", "needs a name"}},
        {"OutfileEmptyValue", {{"outfile", ""}}, {"outfile", "has no value"}, true},
        // Quoted, since a slash ends a list-directed item.
        {"OutfileDotSlashLog", {{"outfile", "'./LogFile.txt'"}}, {"outfile=./LogFile.txt", "own file LogFile.txt"}},
        {"OutfileLongerThanTwenty", {{"outfile", "Report_of_this_run.txt"}},
         {"outfile=Report_of_this_run.txt", "more than 20 characters"}},
        {"NotANumber", {{"nobs", "abc"}}, {"nobs", "abc"}, true},
    };
    // Files the driver reads or writes under fixed names. A report with one of these names would
    // collide with that file, so each is refused as outfile.
    for (const char* own : {"Parameters.txt", "LogFile.txt", "eps.bin", "ParIni.txt", "GSP1.txt", "GSP2.txt"}) {
        std::string name = std::string("OutfileIs") + own;
        // Test names in googletest may hold only letters, digits and underscores, so the dot goes:
        // "eps.bin" gives OutfileIsepsbin. A name without a dot would make erase throw, as find
        // then returns npos.
        name.erase(name.find('.'), 1);
        v.push_back({name, {{"outfile", own}}, {std::string("outfile=") + own, "own file"}});
    }
    // The real-valued settings. NaN makes every ordered comparison false, so a range test such as
    // x <= 0 does not catch it. Minus infinity would fail many sign tests anyway, but the expected
    // word "finite" demands that it is refused for not being finite.
    for (const char* key : {"a", "alpha", "eta", "delta", "nstar", "beta", "rho", "sigma", "hplambda"}) {
        v.push_back({std::string(key) + "NaN", {{key, "NaN"}}, {std::string(key) + "=NaN"}});
        v.push_back({std::string(key) + "Infinite", {{key, "-Inf"}},
                     {std::string(key) + "=-Infinity", "finite"}});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Settings, TarquenRejects, ::testing::ValuesIn(bad_settings()),
                         test_support::by_label);

// ---- the shock file ----


const std::string kEarlierLog = "log of an earlier run\n";
const std::string kEarlierReport = "report of an earlier run\n";

// The flag present separates a missing file from an empty one, since bytes is "" in both cases but
// the expected messages differ.
struct BadShockFile {
    const char* name;
    bool present;
    std::string bytes;
    std::string expect;
};
using test_support::PrintTo;

class TarquenShockFile : public ::testing::TestWithParam<BadShockFile> {};

// The log and report of an earlier run are put in place first. They survive only if the driver has
// read and checked the shock file before it opens either of them for writing.
TEST_P(TarquenShockFile, StopsBeforeTouchingTheResultFiles) {
    const BadShockFile& c = GetParam();
    RunFolder f;
    f.write("LogFile.txt", kEarlierLog);
    f.write("Report.txt", kEarlierReport);
    if (c.present) f.write("eps.bin", c.bytes);
    // initialize=F makes the run read its shocks from eps.bin instead of drawing them. The 351
    // values needed are nobs=300 plus ta=50 plus 1.
    const int code = f.run(Params().set("initialize", "F"));  // ntot = 351
    EXPECT_EQ(code, platform::exitcode::kBadInputFile);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("eps.bin"), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
    EXPECT_EQ(f.read("LogFile.txt"), kEarlierLog);
    EXPECT_EQ(f.read("Report.txt"), kEarlierReport);
    // A refused run must neither repair a bad shock file nor create a missing one.
    if (c.present) {
        EXPECT_EQ(f.read("eps.bin"), c.bytes);
    } else {
        EXPECT_FALSE(f.exists("eps.bin"));
    }
}

// A full record of 351 doubles has 2808 bytes. "Short" is a well-formed record with one value too
// few, so it gets a count rather than "corrupt". The mismatched case has lengths 2808 and 2800
// around the same data. In the last case both lengths agree on 2812, but that is 351.5 doubles.
INSTANTIATE_TEST_SUITE_P(
    Initialize, TarquenShockFile,
    ::testing::Values(BadShockFile{"Missing", false, "", "cannot be opened"},
                      BadShockFile{"Empty", true, "", "is empty"},
                      BadShockFile{"Short", true, shock_record(350), "holds 350 values, 351 needed"},
                      BadShockFile{"TruncatedRecord", true, shock_record(351).substr(0, 1000), "corrupt"},
                      BadShockFile{"MismatchedLengths", true, framed(std::vector<unsigned char>(2808, 0), 2808, 2800),
                                   "corrupt"},
                      BadShockFile{"NotWholeDoubles", true, framed(std::vector<unsigned char>(2812, 0), 2812, 2812),
                                   "corrupt"}),
    test_support::by_label);

// ---- the start vector ----

struct BadStartFile {
    const char* name;
    bool present;
    std::string text;
    // Several texts, because a bad value must be reported with both its line and the value itself.
    std::vector<std::string> expect;
};
using test_support::PrintTo;

class TarquenStartFile : public ::testing::TestWithParam<BadStartFile> {};

TEST_P(TarquenStartFile, StopsBeforeTouchingTheResultFiles) {
    const BadStartFile& c = GetParam();
    RunFolder f;
    // A usable shock file of the right length, there only to show whether the run overwrites it.
    // With initialize=T its contents are not what the run asks for.
    const std::string shocks = shock_record(351);
    f.write("LogFile.txt", kEarlierLog);
    f.write("Report.txt", kEarlierReport);
    f.write("eps.bin", shocks);
    if (c.present) f.write("ParIni.txt", c.text);
    // initialize=T: not even the shock file may be replaced.
    const int code = f.run(Params().set("search", "0"));
    // search=0 takes the start vector from ParIni.txt, so a bad one counts as a bad input file,
    // not as a bad setting.
    EXPECT_EQ(code, platform::exitcode::kBadInputFile);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("ParIni.txt"), std::string::npos) << msg;
    for (const auto& e : c.expect) EXPECT_NE(msg.find(e), std::string::npos) << e << " in " << msg;
    EXPECT_EQ(f.read("LogFile.txt"), kEarlierLog);
    EXPECT_EQ(f.read("Report.txt"), kEarlierReport);
    EXPECT_EQ(f.read("eps.bin"), shocks);
    if (c.present) {
        EXPECT_EQ(f.read("ParIni.txt"), c.text);
    } else {
        EXPECT_FALSE(f.exists("ParIni.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    SearchZero, TarquenStartFile,
    ::testing::Values(BadStartFile{"Missing", false, "", {"cannot be opened"}},
                      BadStartFile{"Empty", true, "", {"holds 0 values, 6 needed"}},
                      BadStartFile{"FiveValues", true, "1\n2\n\n3\n4\n5\n", {"holds 5 values, 6 needed"}},
                      BadStartFile{"NotANumber", true, "1\n2\nabc 3\n4\n5\n6\n", {"line 3", "\"abc\""}},
                      BadStartFile{"NaN", true, "1\n2\n3\nNaN\n5\n6\n", {"line 4", "NaN"}},
                      BadStartFile{"Infinite", true, "1\n2\n3\n4\n5\n-Inf\n", {"line 6", "-Inf"}}),
    test_support::by_label);

// A solved run's vector written back in the forms list-directed input takes: the solve
// from it starts there exactly, and the driver adds no lines of its own to the log.
TEST(TarquenStartVector, ReadsEveryFormAndSolvesWithoutAttempts) {
    RunFolder f;
    // This run supplies both inputs of the second one: the solution, and the eps.bin that
    // initialize=F reads back. Without the same shocks the second solve would have a different
    // solution.
    ASSERT_EQ(f.run(Params().set("nofs", "0")), 0) << f.messages();
    const platform::Vec solved = f.result().coef;
    // Writing with 14 decimals rounds the solution. That is why the start vector is later compared
    // with these texts, and the new solution with the old one only to a tolerance.
    const std::string texts[6] = {fmt::F(solved(1), 20, 14), fmt::E(solved(2), 22, 14, 3),
                                  fmt::F(solved(3), 20, 14), fmt::E(solved(4), 22, 14),
                                  fmt::F(solved(5), 20, 14), fmt::E(solved(6), 22, 14)};
    // Remarks after a value, a second value on a record (passed over), blank records, a D
    // exponent, and a value that starts after blanks.
    std::string d_exponent = texts[3];
    d_exponent[d_exponent.find('E')] = 'D';
    // The 99.0 behind the second value would show up as the third coefficient if the reader took
    // more than one value from a record.
    const std::string parini = texts[0] + "   first coefficient\n" + "\n" + texts[1] + ", 99.0\n" + "   \n" +
                               texts[2] + "\n" + d_exponent + " remark\n" + "\t" + texts[4] + "\n" + texts[5] + "\n";
    f.write("ParIni.txt", parini);
    ASSERT_EQ(f.run(Params().set("search", "0").set("initialize", "F").set("nofs", "0"), 5), 0) << f.messages();
    const tarquen::Run& r = f.result();
    for (int i = 1; i <= 6; ++i) {
        std::string t = texts[i - 1];
        for (char& ch : t)
            if (ch == 'D') ch = 'E';
        // Exact equality: the reader must convert the decimal text to the same double as strtod.
        EXPECT_EQ(r.coef0(i), std::strtod(t.c_str(), nullptr)) << i;
        EXPECT_NEAR(r.coef(i), solved(i), 1e-8) << i;
    }
    EXPECT_EQ(r.attempt, 0);
    EXPECT_EQ(f.read("ParIni.txt"), parini);  // read, never written

    const auto l = f.lines("LogFile.txt");
    ASSERT_GE(l.size(), 9u);
    EXPECT_EQ(l[0], fmt::A(toolkit::MYDATE(f.ctx()), 50));
    EXPECT_TRUE(starts_with(l[1], "MNR-Iteration #: ")) << l[1];
    // Covers the lines between the date and the closing seven, which are the status line and six
    // coefficients. Writing i + 7 < size avoids an unsigned difference. With the minimum of 9
    // lines only l[1] is looked at.
    for (std::size_t i = 1; i + 7 < l.size(); ++i) {
        EXPECT_FALSE(starts_with(l[i], "Simulation No.")) << l[i];
        EXPECT_FALSE(starts_with(l[i], "Error Message from FixvMN")) << l[i];
        EXPECT_FALSE(starts_with(l[i], "FErrorType")) << l[i];
    }
    const auto s = f.lines("Report.txt");
    EXPECT_EQ(l[l.size() - 7], s[1]);
    ASSERT_EQ(s.size(), 44u);
    EXPECT_EQ(s[2], "Error Message from FixvMN: " + toolkit::MNRMSG[0]);
    EXPECT_EQ(s.back(), "search=       0");
}

// A failed solve from the start vector: the report stops after the Monte Carlo lines.
TEST(TarquenStartVector, FailedSolveReportsUpToTheMonteCarloCounts) {
    RunFolder f;
    // Constant productivity makes the Jacobian singular.
    f.write("ParIni.txt", "0\n0\n0\n0\n0\n0\n");
    // nofs=3 keeps the Monte Carlo switched on, so the report must show its counts even though no
    // solution was found.
    EXPECT_EQ(f.run(Params().set("search", "0").set("sigma", "0").set("nofs", "3")),
              platform::exitcode::kNoSolution)
        << f.messages();
    const tarquen::Run& r = f.result();
    // rc picks the expected message from MNRMSG below, and entry 0 is the one a successful solve
    // reports.
    ASSERT_NE(r.rc, 0);
    EXPECT_EQ(r.attempt, 0);
    const auto s = f.lines("Report.txt");
    // Stops here on a shorter report, because the checks below index up to s[19].
    ASSERT_EQ(s.size(), 20u);
    EXPECT_EQ(s[2], "Error Message from FixvMN: " + toolkit::MNRMSG[r.rc]);
    EXPECT_TRUE(starts_with(s[3], "abs(f(i))="));
    EXPECT_TRUE(starts_with(s[6], "0.5*f*f  ="));
    EXPECT_EQ(s[7], "Final Solution");
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(s[7 + i], fmt::F(r.coef(i), 15, 10));
    EXPECT_TRUE(starts_with(s[14], "Sum of squared errors: "));
    EXPECT_TRUE(starts_with(s[15], "Total valid Simulations:"));
    EXPECT_TRUE(starts_with(s[19], "Percentage in the upper tail:"));
    const auto l = f.lines("LogFile.txt");
    ASSERT_GE(l.size(), 8u);
    EXPECT_EQ(l[l.size() - 7], s[1]);
    // The log closes with the same six coefficient lines that stand at s[8] to s[13] of the
    // report.
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(l[l.size() - 7 + i], s[7 + i]);
    for (const auto& line : l) EXPECT_EQ(line.find("Not able to find"), std::string::npos) << line;
    // The window shows the message behind one leading blank. Trailing blanks are cut before the
    // comparison, and the loop ends at the latest at the fixed text in front.
    std::string status = " Error Message from FixvMN: " + toolkit::MNRMSG[r.rc];
    while (status.back() == ' ') status.pop_back();
    EXPECT_EQ(f.window_line(2), status);
}

}  // namespace

namespace {

// A report name of exactly 20 characters is used whole.
TEST(TarquenReportName, TwentyCharactersAreUsedWhole) {
    RunFolder f;
    const std::string name = "Report_of_run_01.txt";
    ASSERT_EQ(name.size(), 20u);
    // sigma=0 makes the solve fail, which is enough here: the report is still opened under its
    // name and gets two lines.
    EXPECT_EQ(f.run(Params().set("outfile", name).set("search", "3").set("sigma", "0").set("nofs", "0")),
              platform::exitcode::kNoSolution)
        << f.messages();
    EXPECT_EQ(f.lines(name).size(), 2u);
    // The stored name must equal the given one, neither cut nor padded. The 22 characters of
    // Report_of_this_run.txt are refused among the settings cases above.
    EXPECT_EQ(f.result().d.outfile, name);
}

}  // namespace
