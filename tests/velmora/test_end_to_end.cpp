// Whole Velmora runs: the closed-form solution, the three files line by line, the window,
// ten failed attempts, reuse of the shock file, and the shock file as gfortran reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "platform/units.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "support/spawn.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/toolbox.hpp"
#include "velmora/driver.hpp"
#include "velmora/model.hpp"

namespace {

namespace fmt = platform::fmt;
using velmora_test::Params;
using velmora_test::RunFolder;

const std::string kStatusPrefix = "Error Message from FixvMN: ";

// Closed form for delta = eta = 1: consumption is (1 - alpha beta) of output, so
// psi = beta exp(c1) k^c2 z^c3 with these coefficients.
std::vector<double> closed_form(double alpha, double beta) {
    return {std::log(1.0 / ((1.0 - alpha * beta) * beta)), -alpha, -1.0};
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

double value_after(const std::string& line, std::size_t label_len) {
    return std::strtod(line.c_str() + label_len, nullptr);
}

const std::string* find_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (starts_with(l, prefix)) return &l;
    return nullptr;
}

std::vector<double> read_shocks(const RunFolder& f) {
    platform::Context ctx(f.dir());
    EXPECT_TRUE(ctx.units.open_records(20, "eps.bin", platform::Access::Read));
    std::vector<unsigned char> payload;
    EXPECT_EQ(ctx.units.read_record(20, payload), platform::IoStatus::Ok);
    std::vector<double> v;
    EXPECT_TRUE(platform::unpack_doubles(payload, v));
    return v;
}

// The run's settings on the fitted shock path read back from "eps.bin": what the summary
// describes, rebuilt outside the run (the run's own series end on a Monte Carlo path).
velmora::Model fitted_model(const RunFolder& f, int lags) {
    velmora::Model r;
    r.p = f.model().p;
    velmora::allocate(r, lags);
    const std::vector<double> draws = read_shocks(f);
    for (int t = 1; t <= r.p.ntot; ++t) r.s.eps(t) = draws.at(static_cast<std::size_t>(t - 1));
    velmora::build_productivity(r.p, r.s.eps, r.s.state, r.p.ntot);
    return r;
}

bool matches(const std::string& s, const char* re) { return std::regex_match(s, std::regex(re)); }

struct ClosedFormCase {
    const char* name;
    double alpha, beta;
};
using test_support::PrintTo;

class VelmoraClosedForm : public ::testing::TestWithParam<ClosedFormCase> {};

TEST_P(VelmoraClosedForm, Family1FindsTheClosedForm) {
    const auto c = GetParam();
    RunFolder f;
    ASSERT_EQ(f.run(Params().set("alpha", std::to_string(c.alpha)).set("beta", std::to_string(c.beta))), 0)
        << f.messages();
    const auto expected = closed_form(c.alpha, c.beta);
    const auto& coef = f.model().s.coef;
    ASSERT_EQ(coef.size(), 3);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(coef(i), expected[i - 1], 1e-6) << "coef " << i;

    const auto summary = f.lines("Summary.txt");
    const std::string* sse = find_line(summary, "Sum of squared errors:");
    ASSERT_NE(sse, nullptr);
    EXPECT_GE(value_after(*sse, 34), 0.0);
    EXPECT_LT(value_after(*sse, 34), 1e-12);
    EXPECT_NE(find_line(summary, "Number of binding constraints:    0"), nullptr);
}

// Family 2 nests family 1: the same closed form with quadratic coefficients near 0.
TEST_P(VelmoraClosedForm, Family2FindsTheClosedForm) {
    const auto c = GetParam();
    RunFolder f;
    ASSERT_EQ(f.run(Params().set("mod", "2").set("alpha", std::to_string(c.alpha)).set("beta", std::to_string(c.beta))),
              0)
        << f.messages();
    const auto expected = closed_form(c.alpha, c.beta);
    const auto& coef = f.model().s.coef;
    ASSERT_EQ(coef.size(), 6);
    EXPECT_EQ(f.window_line(11), " " + kStatusPrefix + "Normal Termination");
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(coef(i), expected[i - 1], 1e-6) << "coef " << i;
    for (int i = 4; i <= 6; ++i) EXPECT_NEAR(coef(i), 0.0, 1e-6) << "coef " << i;
    const auto summary = f.lines("Summary.txt");
    const std::string* sse = find_line(summary, "Sum of squared errors:");
    ASSERT_NE(sse, nullptr);
    EXPECT_LT(value_after(*sse, 34), 1e-12);
    EXPECT_NE(find_line(summary, "Number of binding constraints:    0"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Pairs, VelmoraClosedForm,
                         ::testing::Values(ClosedFormCase{"Alpha036Beta099", 0.36, 0.99},
                                           ClosedFormCase{"Alpha030Beta095", 0.3, 0.95}),
                         test_support::by_label);

// Family 2 on the standard calibration: six coefficients, the status line at row 11.
TEST(VelmoraEndToEnd, Family2Solves) {
    RunFolder f;
    ASSERT_EQ(f.run(Params().set("mod", "2").set("delta", "0.025").set("eta", "2.0")), 0)
        << f.messages();
    ASSERT_EQ(f.model().s.coef.size(), 6);
    EXPECT_EQ(f.window_line(11), " " + kStatusPrefix + "Normal Termination");
    // Row 17 would hold the failure line; after a success it keeps the solver's progress.
    EXPECT_TRUE(starts_with(f.window_line(17), " c1= ")) << f.window_line(17);
    const auto s = f.lines("Summary.txt");
    ASSERT_GE(s.size(), 14u);
    EXPECT_EQ(s[2], "Error Message from FixVMN" + toolkit::MNRMSG[0]);
    EXPECT_EQ(s[7], "Final Solution");
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(s[7 + i], fmt::F(f.model().s.coef(i), 10, 4));
    const std::string* sse = find_line(s, "Sum of squared errors:");
    ASSERT_NE(sse, nullptr);
    EXPECT_GE(value_after(*sse, 34), 0.0);
    EXPECT_LT(value_after(*sse, 34), 1e-3);
    EXPECT_EQ(s.back(), "length=     100");
    EXPECT_EQ(s[s.size() - 6], "psi =   2");
}

TEST(VelmoraEndToEnd, FilesAndWindowLineByLine) {
    RunFolder f;
    ASSERT_EQ(f.run(Params()), 0) << f.messages();
    const std::string date = fmt::A(toolkit::MYDATE(f.ctx()), 50);
    const auto expected = closed_form(0.36, 0.99);
    const auto& coef = f.model().s.coef;

    // Summary.txt
    const auto s = f.lines("Summary.txt");
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[0], date);
    EXPECT_EQ(s[1], "Run time=" + toolkit::ELAPSEDTIME(0.0f));  // the clock stands still
    EXPECT_EQ(s[1].size(), 9u + 256u);
    EXPECT_EQ(s[2], "Error Message from FixVMN" + toolkit::MNRMSG[0]);
    const char* labels[4] = {"abs(f(i))=", "abs(dx/x)=", "GradTest =", "0.5*f*f  ="};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(starts_with(s[3 + i], labels[i])) << s[3 + i];
        EXPECT_EQ(s[3 + i].size(), 25u);
        EXPECT_NE(s[3 + i].find('E'), std::string::npos) << s[3 + i];
    }
    EXPECT_LE(value_after(s[3], 10), 1e-8);
    // crit(1) and crit(4) belong to the residuals at the solution on the fitted path.
    velmora::Model ref = fitted_model(f, 1);
    platform::Vec F(3);
    velmora::FIT1A(ref, 3, 3, coef, F);
    ASSERT_EQ(toolkit::FError, 0);
    double fmax = std::fabs(F(1)), ff = 0.0;
    for (int i = 1; i <= 3; ++i) {
        fmax = std::max(fmax, std::fabs(F(i)));
        ff += F(i) * F(i);
    }
    EXPECT_EQ(s[3], "abs(f(i))=" + fmt::E(fmax, 15, 7));
    EXPECT_EQ(s[6], "0.5*f*f  =" + fmt::E(0.5 * ff, 15, 7));
    const char* e15_7 = " *-?0\\.[0-9]{7}E[-+][0-9]{2}";  // E15.7 without the label
    for (int i = 4; i <= 5; ++i) EXPECT_TRUE(matches(s[i].substr(10), e15_7)) << s[i];
    EXPECT_EQ(s[7], "Final Solution");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s[8 + i], fmt::F(expected[i], 10, 4));
        EXPECT_EQ(s[8 + i], fmt::F(coef(i + 1), 10, 4));
    }
    // The accuracy block describes the fitted path of ta = 50 to 249.
    const double sse = velmora::GETSSE(ref, coef, velmora::PSI1);
    EXPECT_EQ(s[11], "Sum of squared errors:            " + fmt::F(sse, 20, 15));
    EXPECT_EQ(s[12], "Standard deviation of consumption:" + fmt::F(toolkit::STDEV(200, ref.s.cons.data() + 49), 10, 6));
    EXPECT_EQ(s[13], "Standard deviation of capital    :" + fmt::F(toolkit::STDEV(200, ref.s.state.col(1) + 49), 10, 6));
    EXPECT_EQ(s[14], "Standard deviation of shock      :" + fmt::F(toolkit::STDEV(200, ref.s.state.col(2) + 49), 10, 6));
    double dm = 0.0, prob[2] = {0.5, 0.5};
    velmora::DMSTAT(f.ctx(), ref, 1, 100, dm, prob);
    // lags = 1: three instruments, chi-square quantiles of 3 degrees of freedom at 2.5 and 97.5 %.
    EXPECT_EQ(s[15], "DM-Stat=" + fmt::F(dm, 10, 3) + " Chi(2.5)=  0.216 Chi(97.5)=  9.348");
    const int total = std::atoi(s[16].c_str() + 24);
    const int lower = std::atoi(s[17].c_str() + 24);
    const int upper = std::atoi(s[18].c_str() + 24);
    EXPECT_EQ(s[16], "Total valid Simulations:" + fmt::I(total, 5));
    EXPECT_EQ(s[17], "in the lower tail      :" + fmt::I(lower, 5));
    EXPECT_EQ(s[18], "in the upper tail      :" + fmt::I(upper, 5));
    EXPECT_EQ(total, 20);  // no path of the exact solution fails
    EXPECT_EQ(s[19], "Percentage in the lower tail:" + fmt::F(lower * 100.0 / total, 6, 2));
    EXPECT_EQ(s[20], "Percentage in the upper tail:" + fmt::F(upper * 100.0 / total, 6, 2));
    EXPECT_EQ(s[21], "Number of binding constraints:    0");
    const std::vector<std::string> settings = {
        "Parameters of the model:", "alpha=    0.360", "beta =    0.990",
        "eta  =    1.000",          "delta=    1.000", "rho  =    0.950",
        "sigma=   0.0100",          "Parameters of the simulations:",
        "psi =   1",                "nobs=     200",  "lags=       1",
        "nobs=     200",            "nofs=        20", "length=     100"};
    for (std::size_t i = 0; i < settings.size(); ++i) EXPECT_EQ(s[22 + i], settings[i]);

    // LogFile.txt: the date, then each attempt's lines; the last attempt succeeded.
    const auto l = f.lines("LogFile.txt");
    ASSERT_GT(l.size(), 1u);
    EXPECT_EQ(l[0], date);
    std::size_t i = 1;
    int attempt = 0;
    std::string last_status;
    while (i < l.size()) {
        ++attempt;
        ASSERT_EQ(l[i], "Simulation No. " + fmt::I(attempt, 3));
        ASSERT_LT(i + 4 + 3, l.size());
        EXPECT_TRUE(starts_with(l[i + 1], "Solution from GSearch with Fit= ")) << l[i + 1];
        EXPECT_EQ(l[i + 1].size(), 31u + 1u + 15u);
        EXPECT_EQ(l[i + 2], " Found Vector:");
        for (int k = 0; k < 3; ++k) EXPECT_EQ(l[i + 3 + k].size(), 12u);
        EXPECT_TRUE(starts_with(l[i + 6], "MNR-Iteration #: ")) << l[i + 6];
        i += 6;
        while (i < l.size() && !starts_with(l[i], kStatusPrefix)) ++i;
        ASSERT_LT(i + 3, l.size());
        last_status = l[i];
        for (int k = 0; k < 3; ++k) EXPECT_EQ(l[i + 1 + k].size(), 10u);
        i += 4;
    }
    EXPECT_EQ(last_status, kStatusPrefix + toolkit::MNRMSG[0]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(l[l.size() - 3 + k], s[8 + k]);

    // The window shows only the successful attempt, from row 1, column 2.
    EXPECT_EQ(f.window_line(1), " Simulation No. " + fmt::I(attempt, 3));
    EXPECT_TRUE(starts_with(f.window_line(2), " Solution from GSearch with Fit= "));
    EXPECT_EQ(f.window_line(3), "  Found Vector:");
    std::size_t vec = 1;
    while (l[vec] != "Simulation No. " + fmt::I(attempt, 3)) ++vec;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.window_line(4 + k), " " + l[vec + 3 + k]);
    // The last attempt's search result is the solver's start vector, with its own fitness.
    const platform::Vec& start = f.model().s.coef0;
    double fit = 0.0;
    velmora::FIT1B(ref, 3, start, fit);
    EXPECT_EQ(l[vec + 1], "Solution from GSearch with Fit= " + fmt::F(fit, 15, 8));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(l[vec + 3 + k], fmt::F(start(k + 1), 12, 8));
    EXPECT_EQ(f.window_line(7), "");
    EXPECT_EQ(f.window_line(8), " " + kStatusPrefix + "Normal Termination");
    EXPECT_EQ(f.window_line(11), "");
    EXPECT_TRUE(starts_with(f.window_line(16), " MNR-Iteration #: ")) << f.window_line(16);
}

TEST(VelmoraEndToEnd, TenFailedAttempts) {
    RunFolder f;
    // A tiny search and constant productivity: ln z = 0 leaves the third coefficient without
    // effect, so every Jacobian is singular and every solve fails.
    f.write("GSP1.txt", "npop=4\nngen=1\nprobco=0.95\nmu1=0.15\nmu2=0.33\nmu3=2.0\nsigma=1.0\n");
    // A run without a solution says so in its exit code, after writing its files.
    ASSERT_EQ(f.run(Params().set("sigma", "0")), platform::exitcode::kNoSolution) << f.messages();
    EXPECT_EQ(f.messages(), "");

    EXPECT_EQ(f.window_line(11), " Not able to find solution after 10 Iterations");
    EXPECT_TRUE(starts_with(f.window_line(1), " Simulation No.  10"));

    const auto s = f.lines("Summary.txt");
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s[0], fmt::A(toolkit::MYDATE(f.ctx()), 50));
    EXPECT_EQ(s[1], "Run time=" + toolkit::ELAPSEDTIME(0.0f));
    EXPECT_EQ(s[2], "Parameters of the model:");
    EXPECT_EQ(s[8], "sigma=   0.0000");
    EXPECT_EQ(s[11], "nobs=     200");
    EXPECT_EQ(s[13], "nobs=     200");
    EXPECT_EQ(s[15], "length=     100");

    const auto l = f.lines("LogFile.txt");
    int attempts = 0, statuses = 0;
    for (const auto& line : l) {
        if (starts_with(line, "Simulation No. ")) {
            EXPECT_EQ(line, "Simulation No. " + fmt::I(++attempts, 3));
        }
        if (!starts_with(line, kStatusPrefix)) continue;
        ++statuses;
        EXPECT_EQ(line, kStatusPrefix + toolkit::MNRMSG[3]);
        if (starts_with(line, kStatusPrefix + toolkit::MNRMSG[1])) {
            // status 1 adds the two expectation-function flags
            const std::string tail = line.substr(kStatusPrefix.size() + 50);
            ASSERT_EQ(tail.size(), 5u + 24u) << line;
            EXPECT_EQ(tail.substr(0, 5), " Psi:");
        }
    }
    EXPECT_EQ(attempts, 10);
    EXPECT_EQ(statuses, 10);
    for (const auto& line : l) EXPECT_EQ(line.find("Not able to find"), std::string::npos);
}

// With no Monte Carlo paths the series keep the fitted path's productivity and draws.
TEST(VelmoraEndToEnd, SavedShocksAreReusedExactly) {
    RunFolder f;
    const Params base = Params().set("nofs", "0");
    ASSERT_EQ(f.run(base), 0) << f.messages();
    const std::string saved = f.read("eps.bin");
    ASSERT_EQ(saved.size(), 8u * 251u + 8u);
    const std::vector<double> draws = read_shocks(f);
    const platform::Vec eps1 = f.model().s.eps;
    const platform::Mat state1 = f.model().s.state;
    for (int t = 1; t <= 251; ++t) ASSERT_EQ(eps1(t), draws[t - 1]) << t;
    const auto s1 = f.lines("Summary.txt");
    EXPECT_EQ(s1[16], "Total valid Simulations:    0");
    // 0 of 0 paths: the shares are undefined and shown as such.
    EXPECT_EQ(s1[19], "Percentage in the lower tail:   NaN");
    EXPECT_EQ(s1[20], "Percentage in the upper tail:   NaN");

    // Same sizes, initialize false: the same productivity path, bit for bit.
    ASSERT_EQ(f.run(Params(base).set("initialize", "F"), 99), 0) << f.messages();
    EXPECT_EQ(f.read("eps.bin"), saved);
    for (int t = 1; t <= 251; ++t) ASSERT_EQ(f.model().s.state(t, 2), state1(t, 2)) << t;
    const auto s2 = f.lines("Summary.txt");
    EXPECT_EQ(s2[14], s1[14]);  // standard deviation of the shock

    // A shorter run on the same file takes its first ntot draws.
    ASSERT_EQ(f.run(Params(base).set("initialize", "F").set("nobs", "150"), 7), 0) << f.messages();
    EXPECT_EQ(f.read("eps.bin"), saved);
    ASSERT_EQ(f.model().s.eps.size(), 201);
    for (int t = 1; t <= 201; ++t) {
        ASSERT_EQ(f.model().s.eps(t), draws[t - 1]) << t;
        ASSERT_EQ(f.model().s.state(t, 2), state1(t, 2)) << t;
    }
}

TEST(VelmoraEndToEnd, ShockFileReadsInGfortran) {
    if (test_support::run_command("command -v gfortran >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gfortran";
    RunFolder f;
    ASSERT_EQ(f.run(Params().set("nofs", "0")), 0) << f.messages();
    f.write("rd.f90",
            "program rd\n"
            "  implicit none\n"
            "  real(8) :: x(251)\n"
            "  integer :: ios\n"
            "  open(20, file='eps.bin', form='unformatted', access='sequential', status='old')\n"
            "  read(20, iostat=ios) x\n"
            "  if (ios /= 0) stop 1\n"
            "  read(20, iostat=ios)\n"
            "  if (ios >= 0) stop 2\n"
            "  close(20)\n"
            "  open(21, file='copy.bin', form='unformatted', access='sequential', status='replace')\n"
            "  write(21) x\n"
            "  close(21)\n"
            "end program rd\n");
    const std::string cmd = "cd '" + f.dir().string() +
                            "' && gfortran -o rd rd.f90 >/dev/null 2>&1 && ./rd >/dev/null 2>&1";
    ASSERT_EQ(test_support::run_command(cmd, std::chrono::seconds(30)), 0);
    // gfortran read one record of 251 doubles, found no second one, and wrote the same bytes.
    EXPECT_EQ(f.read("copy.bin"), f.read("eps.bin"));
    const platform::Vec& eps = f.model().s.eps;
    const std::vector<double> back = read_shocks(f);
    ASSERT_EQ(back.size(), 251u);
    for (int t = 1; t <= 251; ++t) ASSERT_EQ(back[t - 1], eps(t));
}

}  // namespace

namespace {

// The shipped settings folders reach status 0 with a fixed seed.
TEST(VelmoraEndToEnd, ExampleSolves) {
    RunFolder f;
    std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/examples/velmora/Parameters.txt");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    f.write("Parameters.txt", text.str());
    ASSERT_EQ(f.run_as_is(), 0) << f.messages();
    const auto s = f.lines("Summary.txt");
    ASSERT_GT(s.size(), 2u);
    EXPECT_EQ(s[2], "Error Message from FixVMN" + toolkit::MNRMSG[0]);
    EXPECT_EQ(f.model().s.coef.size(), 6);
    EXPECT_NE(find_line(s, "nobs=    2000"), nullptr);
}


using test_support::read_text;
using test_support::with_setting;

int setting_of(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (starts_with(line, key + "=")) return std::atoi(line.c_str() + key.size() + 1);
    ADD_FAILURE() << "no " << key;
    return 0;
}

// Every shipped example folder, run as shipped (its settings files included) apart from a
// smaller Monte Carlo, which comes after the solve and leaves the solution unchanged.
class VelmoraExampleFolder : public ::testing::TestWithParam<const char*> {};

TEST_P(VelmoraExampleFolder, SolvesWithMovingConsumption) {
    const std::string dir = std::string(PROJECT_SOURCE_DIR) + "/examples/" + GetParam() + "/";
    const std::string text = read_text(dir + "Parameters.txt");
    ASSERT_FALSE(text.empty()) << dir;
    const int mod = setting_of(text, "mod");
    const int lags = setting_of(text, "lags");
    const int nofs = 4;
    RunFolder f;
    f.write("Parameters.txt", with_setting(text, "nofs", std::to_string(nofs)));
    for (const char* gsp : {"GSP1.txt", "GSP2.txt"}) {
        const std::string g = read_text(dir + gsp);
        if (!g.empty()) f.write(gsp, g);
    }
    ASSERT_EQ(f.run_as_is(), 0) << f.messages();

    const auto s = f.lines("Summary.txt");
    ASSERT_GT(s.size(), 2u);
    ASSERT_EQ(s[2], "Error Message from FixVMN" + toolkit::MNRMSG[0]);
    const platform::Vec& coef = f.model().s.coef;
    ASSERT_EQ(coef.size(), mod == 1 ? 3 : mod == 2 ? 6 : 7);
    EXPECT_EQ(f.model().p.nobs, setting_of(text, "nobs"));

    // The solution re-simulated on the fitted path outside the run: a root of the residuals,
    // with consumption that follows the shocks and an investment constraint that never binds.
    velmora::Model ref = fitted_model(f, lags);
    platform::Vec F(coef.size());
    velmora::residual_of(mod)(ref, coef.size(), coef.size(), coef, F);
    ASSERT_EQ(toolkit::FError, 0);
    for (int i = 1; i <= coef.size(); ++i) EXPECT_LT(std::fabs(F(i)), 1e-6) << "residual " << i;
    const double sse = velmora::GETSSE(ref, coef, velmora::psi_of(mod));
    ASSERT_EQ(toolkit::FError, 0);
    EXPECT_GT(sse, 0.0);
    EXPECT_LT(sse, 1e-2);
    const int n = ref.p.nobs, first = ref.p.ta - 1;
    const double sdc = toolkit::STDEV(n, ref.s.cons.data() + first);
    double mean = 0.0;
    for (int t = 0; t < n; ++t) mean += ref.s.cons.data()[first + t] / n;
    ASSERT_GT(mean, 0.0);
    // The productivity level moves by 3 % or more in every example; consumption that moves
    // by less than a tenth of a percent is a saturated, nearly constant expectation.
    EXPECT_GT(sdc / mean, 1e-3) << "sd " << sdc << " mean " << mean;
    const std::string* line = find_line(s, "Standard deviation of consumption:");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(*line, "Standard deviation of consumption:" + fmt::F(sdc, 10, 6));
    EXPECT_GT(value_after(*line, 34), 0.0);
    for (int t = 1; t <= ref.p.ntot - 1; ++t) ASSERT_EQ(ref.s.mu(t), 0.0) << "period " << t;
    EXPECT_NE(find_line(s, "Number of binding constraints:    0"), nullptr);
    // Every Monte Carlo path of the solution can be simulated.
    EXPECT_NE(find_line(s, "Total valid Simulations:" + fmt::I(nofs, 5)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Shipped, VelmoraExampleFolder,
                         ::testing::Values("velmora", "velmora-family3", "velmora-family4"),
                         [](const auto& info) {
                             const std::string name = info.param;
                             return name == "velmora" ? std::string("Family2")
                                                      : "Family" + name.substr(name.size() - 1);
                         });

}  // namespace
