// Ostrelin's driver: the settings it refuses, the saved files it cannot use, the start
// vector file's field, the homotopy's steps and the closed form through a whole run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ostrelin/driver.hpp"
#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"

namespace {

namespace exitcode = platform::exitcode;
namespace fs = std::filesystem;
namespace fmt = platform::fmt;
using RunState = ostrelin::Run;
using ostrelin_test::Params;
using ostrelin_test::record_of;
using ostrelin_test::RunFolder;
using platform::Vec;

// Files of an earlier run, each with a text of its own.
const std::vector<std::string> kResultFiles = {"Protocoll.txt", "Summary.txt", "zt.bin", "ParIni.dat"};

void plant_earlier_run(const RunFolder& f) {
    for (const auto& name : kResultFiles) f.write(name, "earlier " + name + "\n");
}

void expect_earlier_run(const RunFolder& f) {
    for (const auto& name : kResultFiles) EXPECT_EQ(f.read(name), "earlier " + name + "\n") << name;
}

// ---- settings ----

struct BadSetting {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> expect;  // texts the message must contain
    bool reader = false;              // refused by the parameter reader itself
};
using test_support::PrintTo;

class OstrelinRejects : public ::testing::TestWithParam<BadSetting> {};

TEST_P(OstrelinRejects, NamesFileKeyAndValueAndTouchesNoEarlierFile) {
    const BadSetting& c = GetParam();
    RunFolder f;
    plant_earlier_run(f);
    Params p;
    for (const auto& [k, v] : c.edits) p.set(k, v);
    const int code = f.run(p, "T\n");
    if (c.reader)
        EXPECT_NE(code, 0);
    else
        EXPECT_EQ(code, exitcode::kBadSetting);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("Parameters.txt"), std::string::npos) << msg;
    for (const auto& e : c.expect) EXPECT_NE(msg.find(e), std::string::npos) << e << " in " << msg;
    expect_earlier_run(f);
    // Nothing was computed: no window was opened.
    EXPECT_FALSE(f.ctx().console.has_window(10));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OstrelinRejects,
    ::testing::Values(
        BadSetting{"TaZero", {{"ta", "0"}}, {"ta=0"}},
        BadSetting{"DgNegative", {{"dg", "-1"}}, {"dg=-1"}},
        BadSetting{"DgBeyondAnySample", {{"dg", "100000"}}, {"dg=100000", "nobs=300"}},
        BadSetting{"DgTooLargeForTheFit", {{"nobs", "1000000"}, {"dg", "20"}},
                   {"nobs=1000000", "dg=20", "231 coefficients", "limit"}},
        BadSetting{"NobsBelowNcoef", {{"nobs", "5"}, {"dg", "2"}, {"lags", "0"}},
                   {"nobs=5", "dg=2", "6 coefficients"}},
        BadSetting{"NobsOne", {{"nobs", "1"}, {"lags", "0"}}, {"nobs=1"}},
        BadSetting{"LagsNegative", {{"lags", "-1"}}, {"lags=-1"}},
        BadSetting{"LagsAtNobs", {{"lags", "300"}}, {"lags=300", "nobs=300"}},
        BadSetting{"WeightingMatrixSingular", {{"lags", "100"}}, {"nobs=300", "lags=100", "201", "singular"}},
        BadSetting{"LagsTooLarge", {{"nobs", "10000"}, {"lags", "1001"}}, {"lags=1001", "at most 1000"}},
        BadSetting{"NofsNegative", {{"nofs", "-1"}}, {"nofs=-1"}},
        BadSetting{"Steps1Negative", {{"steps1", "-1"}}, {"steps1=-1"}},
        BadSetting{"Steps2Negative", {{"steps2", "-3"}}, {"steps2=-3"}},
        BadSetting{"Steps1TooMany", {{"steps1", "100001"}}, {"steps1=100001"}},
        BadSetting{"ClosedFormNeedsDegreeOne", {{"dg", "0"}}, {"dg=0 with initialize=T", "three coefficients"}},
        BadSetting{"PathTooLong", {{"nobs", "9999999"}, {"ta", "2"}}, {"nobs=9999999", "ta=2", "10000002"}},
        BadSetting{"PathOverflows", {{"nobs", "2147483647"}, {"ta", "2147483647"}},
                   {"nobs=2147483647", "ta=2147483647"}},
        BadSetting{"SigmaNaN", {{"sigma", "NaN"}}, {"sigma=NaN", "finite"}},
        BadSetting{"LambdaInfinite", {{"lambda", "Inf"}}, {"lambda=Infinity"}},
        BadSetting{"Stop2NaN", {{"stop2", "nan"}}, {"stop2=NaN"}},
        BadSetting{"TypSMinusInfinity", {{"typS", "-Infinity"}}, {"typS=-Infinity"}},
        BadSetting{"TypxNaN", {{"typx", "NaN"}}, {"typx=NaN"}},
        BadSetting{"Eta1NaN", {{"eta1", "NaN"}}, {"eta1=NaN"}},
        BadSetting{"Delta0Infinite", {{"delta0", "Inf"}}, {"delta0=Infinity"}},
        BadSetting{"LambdaZero", {{"lambda", "0"}}, {"lambda=0", "never moves"}},
        BadSetting{"LambdaNegative", {{"lambda", "-0.5"}}, {"lambda=-0.5"}},
        BadSetting{"Stop1Zero", {{"stop1", "0"}}, {"stop1=0", "tolerance"}},
        BadSetting{"Stop2Negative", {{"stop2", "-1e-8"}}, {"stop2=-1e-08"}},
        BadSetting{"AlphaZero", {{"alpha", "0"}}, {"alpha=0", "alpha*beta"}},
        BadSetting{"BetaZero", {{"beta", "0.0"}}, {"beta=0", "alpha*beta"}},
        BadSetting{"AlphaOne", {{"alpha", "1"}}, {"alpha=1", "alpha - 1"}},
        BadSetting{"Eta0Zero", {{"eta0", "0"}}, {"eta0=0", "divides by eta"}},
        BadSetting{"Eta1Zero", {{"eta1", "0"}, {"steps2", "0"}}, {"eta1=0", "divides by eta"}},
        BadSetting{"EtaZeroInAStep", {{"eta1", "-1"}, {"steps2", "2"}}, {"eta=0 of step 1 of steps2=2"}},
        BadSetting{"SteadyStateAtDelta1", {{"beta", "0.5"}, {"delta1", "-1"}},
                   {"delta1=-1", "beta=0.5", "1 - beta*(1 - delta)"}},
        BadSetting{"SteadyStateInADeltaStep", {{"beta", "0.5"}, {"delta1", "-3"}, {"steps1", "2"}},
                   {"delta=-1 of step 1 of steps1=2", "beta=0.5"}},
        BadSetting{"NotANumber", {{"nobs", "abc"}}, {"nobs", "abc"}, true}),
    test_support::by_label);

// ---- saved files with initialize=F ----

// The closed-form vector for alpha = 0.36, beta = 0.99 in F10.4: ln(1/((1 - 0.3564) 0.99)).
const char* const kClosedFormFile = "    0.4507\n   -0.3600\n   -1.0000\n";
constexpr int kNtot = 300 + 20 + 1;  // nobs + ta + 1 of the default settings

std::vector<double> levels(int n) {
    std::vector<double> z(static_cast<std::size_t>(n));
    for (int t = 1; t <= n; ++t) z[static_cast<std::size_t>(t - 1)] = std::exp(0.01 * std::sin(1.7 * t));
    return z;
}

struct BadFile {
    const char* name;
    const char* file;         // the file that is bad
    const char* content;      // its content (nullptr: missing; "/" : a folder)
    std::vector<std::string> expect;
};
using test_support::PrintTo;

class OstrelinBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(OstrelinBadFile, EndsWithItsMessageBeforeAnyResultFileIsTouched) {
    const BadFile& c = GetParam();
    RunFolder f;
    const std::string zt = record_of(levels(kNtot));
    f.write("zt.bin", zt);
    f.write("ParIni.dat", kClosedFormFile);
    f.write("Protocoll.txt", "earlier protocol\n");
    f.write("Summary.txt", "earlier summary\n");
    if (c.content == nullptr)
        fs::remove(f.path(c.file));
    else if (std::string(c.content) == "/") {
        fs::remove(f.path(c.file));
        fs::create_directory(f.path(c.file));
    } else
        f.write(c.file, c.content);
    const std::string zt_before = f.read("zt.bin"), parini_before = f.read("ParIni.dat");
    EXPECT_EQ(f.run(Params().set("initialize", "F"), "T\n"), exitcode::kBadInputFile);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find(c.file), std::string::npos) << msg;
    for (const auto& e : c.expect) EXPECT_NE(msg.find(e), std::string::npos) << e << " in " << msg;
    EXPECT_NE(msg.find("initialize=T"), std::string::npos) << msg;
    EXPECT_EQ(f.read("Protocoll.txt"), "earlier protocol\n");
    EXPECT_EQ(f.read("Summary.txt"), "earlier summary\n");
    EXPECT_EQ(f.read("zt.bin"), zt_before);
    EXPECT_EQ(f.read("ParIni.dat"), parini_before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OstrelinBadFile,
    ::testing::Values(
        BadFile{"ShockFileMissing", "zt.bin", nullptr, {"missing"}},
        BadFile{"ShockFileEmpty", "zt.bin", "", {"empty"}},
        BadFile{"ShockFileCorrupt", "zt.bin", "garbage", {"corrupt"}},
        BadFile{"StartFileMissing", "ParIni.dat", nullptr, {"missing"}},
        BadFile{"StartFileFolder", "ParIni.dat", "/", {"folder"}},
        BadFile{"StartFileEmpty", "ParIni.dat", "", {"holds 0 records, 3 needed", "dg=1"}},
        BadFile{"StartFileShort", "ParIni.dat", "    0.4507\n   -0.3600\n", {"holds 2 records, 3 needed"}},
        BadFile{"StartFileLetters", "ParIni.dat", "    0.4507\n       abc\n   -1.0000\n",
                {"record 2", "abc", "not a number"}},
        BadFile{"StartFileAsterisks", "ParIni.dat", "**********\n   -0.3600\n   -1.0000\n",
                {"record 1", "**********"}},
        BadFile{"StartFileNaN", "ParIni.dat", "       NaN\n   -0.3600\n   -1.0000\n", {"record 1"}}),
    test_support::by_label);

TEST(OstrelinBadFile, ShortShockFileSaysHowManyValuesAreNeeded) {
    RunFolder f;
    f.write("zt.bin", record_of(levels(kNtot - 1)));
    f.write("ParIni.dat", kClosedFormFile);
    EXPECT_EQ(f.run(Params().set("initialize", "F")), exitcode::kBadInputFile);
    EXPECT_NE(f.messages().find("holds 320 values, 321 needed (nobs + ta + 1)"), std::string::npos)
        << f.messages();
    EXPECT_FALSE(f.exists("Protocoll.txt"));
    EXPECT_FALSE(f.exists("Summary.txt"));
}

// ---- the F10.4 field of "ParIni.dat" ----

struct Field {
    const char* record;
    bool ok;
    double value;
};

TEST(StartVectorField, ReadsAsTheFieldSays) {
    const Field cases[] = {
        {"    1.2345", true, 1.2345},   // as written
        {"     12345", true, 1.2345},   // four implied decimals
        {"12345", true, 1.2345},        // a short record is padded with blanks
        {"1 2 3 4 5", true, 1.2345},    // blanks are ignored
        {"  -0.5", true, -0.5},
        {"   -.3600", true, -0.36},
        {"        -1", true, -0.0001},
        {"          ", true, 0.0},      // all blank
        {"", true, 0.0},                // empty record
        {"    1.2345999", true, 1.2345},  // cut at 10 characters
        {"    0.4507   trailing remark", true, 0.4507},
        {"**********", false, 0.0},     // what a value too wide for the field became
        {"       abc", false, 0.0},
        {"  1.2.3   ", false, 0.0},
    };
    for (const Field& c : cases) {
        double v = -99.0;
        EXPECT_EQ(ostrelin::read_start_value(c.record, v), c.ok) << '"' << c.record << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.record << '"';
        }
    }
}

TEST(StartVectorField, WrittenInF10Point4AndReadBack) {
    EXPECT_EQ(ostrelin::start_record(0.45071234), "    0.4507");
    EXPECT_EQ(ostrelin::start_record(-11.30185), "  -11.3018");
    EXPECT_EQ(ostrelin::start_record(-11.30175), "  -11.3018");
    EXPECT_EQ(ostrelin::start_record(99999.99994), "99999.9999");
    EXPECT_EQ(ostrelin::start_record(123456.0), "**********");
    for (double v : {0.4507, -0.36, -1.0, 12.3456, -9999.9999}) {
        double back = 0.0;
        ASSERT_TRUE(ostrelin::read_start_value(ostrelin::start_record(v), back));
        EXPECT_EQ(back, v);
    }
}

TEST(StartVectorField, DriverReadsTheFirstNcoefRecords) {
    RunFolder f;
    f.write("zt.bin", record_of(levels(kNtot + 50)));  // longer than needed: its start is read
    f.write("ParIni.dat", "4507\n -.36     trailing text\n-1 . 0 0 0 0\n    7.0000\n");
    const Params p = Params()
                         .set("initialize", "F")
                         .set("steps1", "0")
                         .set("steps2", "0")
                         .set("delta1", "1")
                         .set("eta1", "1")
                         .set("nofs", "0");
    ASSERT_EQ(f.run(p), 0) << f.messages();
    const RunState& r = f.state();
    ASSERT_EQ(r.gamma0.size(), 3);
    EXPECT_EQ(r.gamma0(1), 0.4507);
    EXPECT_EQ(r.gamma0(2), -0.36);
    EXPECT_EQ(r.gamma0(3), -1.0);
    ASSERT_EQ(r.solves.size(), 1u);
    EXPECT_EQ(r.solves[0].start, r.gamma0);
    const auto z = levels(kNtot);
    for (int t = 1; t <= kNtot; ++t) ASSERT_EQ(r.m.s.state(t, 2), z[static_cast<std::size_t>(t - 1)]) << t;
    // The saved path is read, not drawn again.
    EXPECT_EQ(f.read("zt.bin"), record_of(levels(kNtot + 50)));
}

// ---- the homotopy ----

TEST(Homotopy, StepValuesOfBothPhasesEachFromTheStepBefore) {
    RunFolder f;
    const Params p = Params()
                         .set("steps1", "4")
                         .set("delta1", "0.2")
                         .set("steps2", "2")
                         .set("eta1", "0.3");
    ASSERT_EQ(f.run(p), 0) << f.messages();
    const RunState& r = f.state();
    ASSERT_EQ(r.solves.size(), 7u);
    const double dd = (1.0 - 0.2) / 4, de = (1.0 - 0.3) / 2;
    for (int j = 1; j <= 4; ++j) {
        EXPECT_EQ(r.solves[j - 1].delta, 1.0 - j * dd) << j;
        EXPECT_EQ(r.solves[j - 1].eta, 1.0);  // the delta phase runs at eta0
        EXPECT_EQ(r.solves[j - 1].tol, 1e-6);
    }
    for (int j = 1; j <= 2; ++j) {
        EXPECT_EQ(r.solves[3 + j].delta, 0.2) << j;  // delta1, not 1 - 4 dd
        EXPECT_EQ(r.solves[3 + j].eta, 1.0 - j * de) << j;
        EXPECT_EQ(r.solves[3 + j].tol, 1e-6);
    }
    EXPECT_NE(1.0 - 4 * dd, 0.2);  // the phase's last value is not delta1 itself
    // The final solve: at delta1 and at eta0 - steps2 d, which here is not eta1.
    const ostrelin::Solve& last = r.solves.back();
    EXPECT_EQ(last.delta, 0.2);
    EXPECT_EQ(last.eta, 1.0 - 2 * de);
    EXPECT_NE(last.eta, 0.3);
    EXPECT_EQ(last.tol, 1e-8);
    EXPECT_EQ(r.m.p.eta, 1.0 - 2 * de);
    EXPECT_EQ(r.m.p.delta, 0.2);
    // Each step starts from the solution of the one before, the first from the start vector.
    EXPECT_EQ(r.solves[0].start, r.gamma0);
    for (std::size_t i = 1; i < r.solves.size(); ++i) EXPECT_EQ(r.solves[i].start, r.solves[i - 1].result) << i;
    for (const auto& s : r.solves) EXPECT_EQ(s.status, 0);

    // The protocol: each step's value line, the fixed point's four lines, the old and new
    // vectors; then the final solve's four lines.
    const auto lines = f.lines("Protocoll.txt");
    std::vector<std::string> heads;
    for (const auto& l : lines)
        if (l.rfind("delta=", 0) == 0 || l.rfind("eta=", 0) == 0 || l.rfind("Iterations: ", 0) == 0 ||
            l.rfind("Old parameter", 0) == 0)
            heads.push_back(l.substr(0, l.rfind("Iterations: ", 0) == 0 ? 12 : std::string::npos));
    const std::string block = "Old parameter vector:   New parameter vector:";
    const std::vector<std::string> want = {
        "delta= 0.8000", "Iterations: ", block, "delta= 0.6000", "Iterations: ", block,
        "delta= 0.4000", "Iterations: ", block, "delta= 0.2000", "Iterations: ", block,
        "eta= 0.6500",   "Iterations: ", block, "eta= 0.3000",   "Iterations: ", block,
        "Iterations: "};
    EXPECT_EQ(heads, want);
    // A block holds the step's start and result in F8.4, 14X, F8.4.
    std::size_t at = 0;
    for (std::size_t k = 0; k < 6; ++k) {
        while (lines[at] != block) ++at;
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(lines[at + static_cast<std::size_t>(i)],
                      fmt::F(r.solves[k].start(i), 8, 4) + std::string(14, ' ') + fmt::F(r.solves[k].result(i), 8, 4));
        ++at;
    }
    // The window's first row shows the last step's value over "Initialize Shocks", which
    // nothing erases.
    EXPECT_EQ(f.window_line(1), "Ieta  = 0.3000cks");
}

struct PhaseCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::pair<double, double>> solves;  // (delta, eta) of each solve
};
using test_support::PrintTo;

class HomotopyPhases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(HomotopyPhases, SolvesAtTheseValues) {
    const PhaseCase& c = GetParam();
    RunFolder f;
    Params p;
    p.set("nofs", "0").set("delta1", "0.9").set("eta1", "1.1");  // a short way from the closed form
    for (const auto& [k, v] : c.edits) p.set(k, v);
    ASSERT_EQ(f.run(p), 0) << f.messages();
    const RunState& r = f.state();
    ASSERT_EQ(r.solves.size(), c.solves.size());
    for (std::size_t i = 0; i < c.solves.size(); ++i) {
        EXPECT_EQ(r.solves[i].delta, c.solves[i].first) << i;
        EXPECT_EQ(r.solves[i].eta, c.solves[i].second) << i;
    }
    EXPECT_EQ(r.solves[0].start, r.gamma0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomotopyPhases,
    ::testing::Values(
        // Only the final solve, at delta1 and eta1, from the start vector.
        PhaseCase{"NoSteps", {{"steps1", "0"}, {"steps2", "0"}}, {{0.9, 1.1}}},
        // One delta step lands on delta0 - (delta0 - delta1).
        PhaseCase{"OneDeltaStep", {{"steps1", "1"}, {"steps2", "0"}}, {{1.0 - (1.0 - 0.9), 1.0}, {0.9, 1.1}}},
        // Equal end points take no step; eta stays eta0 when the eta phase has steps.
        PhaseCase{"DeltaEndsEqual", {{"delta0", "0.9"}, {"steps1", "3"}, {"steps2", "0"}}, {{0.9, 1.1}}},
        PhaseCase{"EtaEndsEqual", {{"eta0", "1.1"}, {"steps1", "0"}, {"steps2", "4"}}, {{0.9, 1.1}}},
        PhaseCase{"EtaStepsAtDelta1",
                  {{"steps1", "0"}, {"steps2", "2"}},
                  {{0.9, 1.0 - (1.0 - 1.1) / 2}, {0.9, 1.0 - 2 * ((1.0 - 1.1) / 2)}, {0.9, 1.0 - 2 * ((1.0 - 1.1) / 2)}}}),
    test_support::by_label);

// ---- the closed form ----

class ClosedForm : public ::testing::TestWithParam<int> {};

// With full depreciation and log utility every Euler term equals psi of the closed-form
// vector, so the first fit gives that vector back: the fixed point stops in its first
// iteration, and the extra coefficients of a higher degree come back as 0.
TEST_P(ClosedForm, FinalSolveEndsInItsFirstIteration) {
    const int dg = GetParam();
    RunFolder f;
    const Params p = Params()
                         .set("dg", std::to_string(dg))
                         .set("delta1", "1")
                         .set("eta1", "1")
                         .set("steps1", "0")
                         .set("steps2", "0")
                         .set("stop2", "1e-10")
                         .set("nofs", "0");
    ASSERT_EQ(f.run(p), 0) << f.messages();
    const RunState& r = f.state();
    const int ncoef = (dg + 1) * (dg + 2) / 2;
    ASSERT_EQ(r.gamma0.size(), ncoef);
    EXPECT_EQ(r.gamma0(1), std::log(1.0 / ((1.0 - 0.36 * 0.99) * 0.99)));
    EXPECT_EQ(r.gamma0(2), -0.36);
    EXPECT_EQ(r.gamma0(3), -1.0);
    for (int i = 4; i <= ncoef; ++i) EXPECT_EQ(r.gamma0(i), 0.0);
    const auto lines = f.lines("Protocoll.txt");
    ASSERT_GE(lines.size(), 2u);
    // Stopping in iteration 1 at stop2 = 1e-10 means the fit is within 1e-10 (relative to
    // max(|coefficient|, typx = 1)) of the closed-form vector.
    EXPECT_EQ(lines[0], "Iterations:    1");
    for (int i = 1; i <= ncoef; ++i) EXPECT_NEAR(r.gamma2(i), r.gamma0(i), 1e-10) << i;
    EXPECT_EQ(f.window_line(2).substr(59, 10), "Converged!");
}

INSTANTIATE_TEST_SUITE_P(Degrees, ClosedForm, ::testing::Values(1, 2, 3),
                         [](const auto& i) { return "Degree" + std::to_string(i.param); });

// ---- a second run from the first one's files ----

TEST(SecondRun, StartsFromTheSavedVectorAndPath) {
    RunFolder f;
    ASSERT_EQ(f.run(Params().set("nofs", "0"), "T\n"), 0) << f.messages();
    const Vec first = f.state().gamma2;
    std::vector<double> z1(f.state().m.s.state.col(2), f.state().m.s.state.col(2) + f.state().m.p.ntot);
    const std::string zt = f.read("zt.bin");
    ASSERT_EQ(f.lines("ParIni.dat").size(), 3u);

    const Params again = Params()
                             .set("initialize", "F")
                             .set("steps1", "0")
                             .set("steps2", "0")
                             .set("nofs", "0");
    ASSERT_EQ(f.run(again, "F\n", 999), 0) << f.messages();
    const RunState& r = f.state();
    for (int i = 1; i <= 3; ++i) {
        double saved = 0.0;
        ASSERT_TRUE(ostrelin::read_start_value(fmt::F(first(i), 10, 4), saved));
        EXPECT_EQ(r.gamma0(i), saved) << i;
        EXPECT_NEAR(r.gamma0(i), first(i), 0.5e-4) << i;
    }
    for (int t = 1; t <= r.m.p.ntot; ++t) ASSERT_EQ(r.m.s.state(t, 2), z1[static_cast<std::size_t>(t - 1)]) << t;
    EXPECT_EQ(f.read("zt.bin"), zt);
    // The vector of the first run solves the same economy again: the second solve agrees.
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(r.gamma2(i), first(i), 1e-4) << i;
}

}  // namespace
