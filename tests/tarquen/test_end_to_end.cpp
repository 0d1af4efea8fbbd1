// Whole Tarquen runs: the report, the log and the window line by line, the moments table
// against a computation of its own, ten failed attempts, attempts without a search, reuse
// of the shock file, the closed form, and the shipped example.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
#include "tarquen/driver.hpp"
#include "tarquen/model.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/toolbox.hpp"

namespace {

namespace fmt = platform::fmt;
using platform::Vec;
using tarquen_test::Params;
using tarquen_test::RunFolder;

const std::string kStatusPrefix = "Error Message from FixvMN: ";
const std::string kDistance = "Euklidian distance to true parameter vector=";

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool matches(const std::string& s, const char* re) { return std::regex_match(s, std::regex(re)); }

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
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

// The run's model on the fitted shock path read back from "eps.bin", rebuilt outside the
// run (the run's own series end on a Monte Carlo path).
tarquen::Model fitted_model(const RunFolder& f) {
    tarquen::Model r;
    r.p = f.result().m.p;
    tarquen::allocate(r, f.result().d.lags);
    const std::vector<double> draws = read_shocks(f);
    for (int t = 1; t <= r.p.ntot; ++t) r.s.eps(t) = draws.at(static_cast<std::size_t>(t - 1));
    tarquen::build_productivity(r.p, r.s.eps, r.s.shock, r.p.ntot);
    return r;
}

// ---- an independent computation of the moments ----

// Trend of the HP filter: (I + lambda K'K) tau = y with K the (n - 2) x n second-difference
// matrix, solved densely by Gaussian elimination with partial pivoting.
std::vector<double> hp_cycle(const std::vector<double>& y, double lambda) {
    const std::size_t n = y.size();
    std::vector<std::vector<double>> A(n, std::vector<double>(n + 1, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        A[i][i] = 1.0;
        A[i][n] = y[i];
    }
    const double k[3] = {1.0, -2.0, 1.0};
    for (std::size_t r = 0; r + 2 < n; ++r)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) A[r + a][r + b] += lambda * k[a] * k[b];
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
        std::swap(A[c], A[piv]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double m = A[r][c] / A[c][c];
            if (m == 0.0) continue;
            for (std::size_t j = c; j <= n; ++j) A[r][j] -= m * A[c][j];
        }
    }
    std::vector<double> tau(n);
    for (std::size_t i = n; i-- > 0;) {
        double s = A[i][n];
        for (std::size_t j = i + 1; j < n; ++j) s -= A[i][j] * tau[j];
        tau[i] = s / A[i][i];
    }
    std::vector<double> c(n);
    for (std::size_t i = 0; i < n; ++i) c[i] = y[i] - tau[i];
    return c;
}

double mean_of(const std::vector<double>& x) {
    double s = 0.0;
    for (double v : x) s += v;
    return s / static_cast<double>(x.size());
}
double sd_of(const std::vector<double>& x) {
    const double m = mean_of(x);
    double s = 0.0;
    for (double v : x) s += (v - m) * (v - m);
    return std::sqrt(s / static_cast<double>(x.size() - 1));
}
double corr_of(const std::vector<double>& x, const std::vector<double>& y) {
    const double mx = mean_of(x), my = mean_of(y);
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) s += (x[i] - mx) * (y[i] - my);
    return s / static_cast<double>(x.size() - 1) / (sd_of(x) * sd_of(y));
}

// Rows output, investment, consumption, hours, wage; columns 100 sd, correlation with
// output, first-order autocorrelation; from the solution path the model holds.
std::vector<std::vector<double>> moments_of(const tarquen::Model& m, double lambda) {
    const auto& p = m.p;
    std::vector<std::vector<double>> series(5);
    for (int t = p.ta; t <= p.ta + p.nobs - 1; ++t) {
        const double n = m.s.hours(t), c = m.s.cons(t), k = m.s.capital(t), z = m.s.shock(t);
        const double y = std::pow(n, p.alpha) * z * std::pow(k, 1.0 - p.alpha);
        series[0].push_back(std::log(y));
        series[1].push_back(std::log(y - c));
        series[2].push_back(std::log(c));
        series[3].push_back(std::log(n));
        series[4].push_back(std::log(p.alpha * y / n));
    }
    std::vector<std::vector<double>> cyc, table;
    for (const auto& s : series) cyc.push_back(hp_cycle(s, lambda));
    for (const auto& c : cyc) {
        const std::vector<double> now(c.begin(), c.end() - 1), next(c.begin() + 1, c.end());
        table.push_back({100.0 * sd_of(c), corr_of(cyc[0], c), corr_of(now, next)});
    }
    return table;
}

std::string moments_row(const char* label, const std::vector<double>& v) {
    std::string r = label;
    r.resize(15, ' ');
    for (double x : v) r += fmt::F(x, 7, 2) + "   ";
    return r;
}

const char* const kLabels[5] = {"Output", "Investment", "Consumption", "Hours", "Real Wage"};

// ---- the files line by line ----

class TarquenSolvedRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new RunFolder;
        code = folder->run(Params());
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static RunFolder* folder;
    static int code;
};
RunFolder* TarquenSolvedRun::folder = nullptr;
int TarquenSolvedRun::code = -1;

TEST_F(TarquenSolvedRun, ReportLineByLine) {
    RunFolder& f = *folder;
    ASSERT_EQ(code, 0) << f.messages();
    EXPECT_EQ(f.messages(), "");
    const tarquen::Run& r = f.result();
    ASSERT_EQ(r.rc, 0);
    const auto s = f.lines("Report.txt");
    ASSERT_EQ(s.size(), 44u);
    EXPECT_EQ(s[0], fmt::A(toolkit::MYDATE(f.ctx()), 50));
    EXPECT_EQ(s[0].size(), 50u);
    // The run time in A100: the first 100 characters of the 256 of the text.
    const std::string run_time = toolkit::ELAPSEDTIME(0.0f).substr(0, 100);  // the clock stands still
    EXPECT_EQ(s[1], run_time);
    EXPECT_EQ(s[1].size(), 100u);
    EXPECT_EQ(s[2], kStatusPrefix + toolkit::MNRMSG[0]);
    EXPECT_EQ(s[2].size(), kStatusPrefix.size() + 50u);

    // crit(1) and crit(4) belong to the residuals at the solution on the fitted path.
    tarquen::Model ref = fitted_model(f);
    Vec F(6);
    tarquen::GETFIT1(ref, 6, 6, r.coef, F);
    ASSERT_EQ(toolkit::FError, 0);
    double fmax = std::fabs(F(1)), ff = 0.0;
    for (int i = 1; i <= 6; ++i) {
        fmax = std::max(fmax, std::fabs(F(i)));
        ff += F(i) * F(i);
    }
    const char* labels[4] = {"abs(f(i))=", "abs(dx/x)=", "GradTest =", "0.5*f*f  ="};
    const char* e15_7 = " *-?0\\.[0-9]{7}E[-+][0-9]{2}";
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(starts_with(s[3 + i], labels[i])) << s[3 + i];
        EXPECT_EQ(s[3 + i], labels[i] + fmt::E(r.crit(i + 1), 15, 7));
        EXPECT_TRUE(matches(s[3 + i].substr(10), e15_7)) << s[3 + i];
    }
    EXPECT_EQ(s[3], "abs(f(i))=" + fmt::E(fmax, 15, 7));
    EXPECT_EQ(s[6], "0.5*f*f  =" + fmt::E(0.5 * ff, 15, 7));
    EXPECT_EQ(s[7], "Final Solution");
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(s[7 + i], fmt::F(r.coef(i), 15, 10));
        EXPECT_EQ(s[7 + i].size(), 15u);
    }

    // The accuracy lines describe the fitted path.
    const double sse = tarquen::GETSSE(ref, r.coef, tarquen::PSI);
    EXPECT_EQ(s[14], "Sum of squared errors: " + fmt::F(sse, 15, 10));
    const int total = std::atoi(s[15].c_str() + 24);
    const int lower = std::atoi(s[16].c_str() + 24);
    const int upper = std::atoi(s[17].c_str() + 24);
    EXPECT_EQ(total, 10);  // every path of the solution can be simulated
    EXPECT_EQ(s[15], "Total valid Simulations:" + fmt::I(total, 5));
    EXPECT_EQ(s[16], "in the lower tail      :" + fmt::I(lower, 5));
    EXPECT_EQ(s[17], "in the upper tail      :" + fmt::I(upper, 5));
    EXPECT_EQ(s[18], "Percentage in the lower tail:" + fmt::F(lower * 100.0 / total, 6, 2));
    EXPECT_EQ(s[19], "Percentage in the upper tail:" + fmt::F(upper * 100.0 / total, 6, 2));

    // eta = 2: no distance line; the moments follow at once, 45 characters a row.
    EXPECT_EQ(find_line(s, kDistance), nullptr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s[20 + i].size(), 45u) << s[20 + i];
        EXPECT_TRUE(starts_with(s[20 + i], kLabels[i])) << s[20 + i];
    }
    EXPECT_EQ(s[20].substr(25, 10), "   1.00   ");

    const std::vector<std::string> tail = {
        "Column 1: Variable Name", "Column 2: Standard Deviation",
        "Column 3: Cross Correlation with Output", "Column 4: First Order Autocorrelation",
        " ", "Parameter values:",
        "a=         1.0050", "alpha=     0.6400", "beta=      0.9900", "nstar=     0.3300",
        "delta=     0.0250", "rho=       0.9500", "sigma=     0.0072",
        "nobs=       300", "ta=          50", "length=     100", "lags=         1",
        "nofs=        10", "search=       1"};
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(s[25 + i], tail[i]) << i;
    // Neither eta nor hplambda is echoed.
    for (const auto& l : s) {
        EXPECT_FALSE(starts_with(l, "eta")) << l;
        EXPECT_EQ(l.find("hplambda"), std::string::npos) << l;
    }
}

TEST_F(TarquenSolvedRun, MomentsAgreeWithAnIndependentComputation) {
    RunFolder& f = *folder;
    ASSERT_EQ(code, 0) << f.messages();
    tarquen::Model ref = fitted_model(f);
    tarquen::GETSSE(ref, f.result().coef, tarquen::PSI);  // the solution path
    const auto table = moments_of(ref, 1600.0);
    const auto s = f.lines("Report.txt");
    ASSERT_EQ(s.size(), 44u);
    for (int i = 0; i < 5; ++i) {
        std::vector<double> row = table[i];
        if (i == 0) {
            EXPECT_NEAR(row[1], 1.0, 1e-12);
            row[1] = 1.0;
        }
        EXPECT_EQ(s[20 + i], moments_row(kLabels[i], row));
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(f.result().moments(i + 1, j + 1), row[j], 1e-8) << i << j;
    }
    // A standard business cycle: investment moves most, hours and consumption less than
    // output, all of them procyclical and persistent.
    EXPECT_GT(table[1][0], table[0][0]);
    EXPECT_LT(table[2][0], table[0][0]);
    EXPECT_LT(table[3][0], table[0][0]);
    for (int i = 1; i < 5; ++i) EXPECT_GT(table[i][1], 0.5) << kLabels[i];
    for (int i = 0; i < 5; ++i) EXPECT_GT(table[i][2], 0.3) << kLabels[i];
}

// The table filters with the smoothing "hplambda" gives: the solved run's shocks and solution
// again, as saved shocks and a start vector, with a smoothing far below and far above 1600.
TEST_F(TarquenSolvedRun, MomentsFilterWithTheSmoothingOfTheSettings) {
    ASSERT_EQ(code, 0) << folder->messages();
    std::string start;
    for (int i = 1; i <= 6; ++i) {
        char v[40];
        std::snprintf(v, sizeof v, "%.17g\n", folder->result().coef(i));
        start += v;
    }
    for (const char* lambda : {"6.25", "129600"}) {
        SCOPED_TRACE(lambda);
        RunFolder f;
        f.write("eps.bin", folder->read("eps.bin"));
        f.write("ParIni.txt", start);
        const int rc =
            f.run(Params().set("hplambda", lambda).set("search", "0").set("initialize", "F"));
        ASSERT_EQ(rc, 0) << f.messages();
        tarquen::Model ref = fitted_model(f);
        tarquen::GETSSE(ref, f.result().coef, tarquen::PSI);
        const auto table = moments_of(ref, std::stod(lambda));
        const auto quarterly = moments_of(ref, 1600.0);
        const auto s = f.lines("Report.txt");
        std::size_t first = 0;
        while (first < s.size() && !starts_with(s[first], kLabels[0])) ++first;
        ASSERT_LE(first + 5, s.size());
        for (int i = 0; i < 5; ++i) {
            std::vector<double> row = table[i], row1600 = quarterly[i];
            if (i == 0) row[1] = row1600[1] = 1.0;
            EXPECT_EQ(s[first + i], moments_row(kLabels[i], row));
            // The smoothing shows in the printed table, not only in the last digits.
            EXPECT_NE(s[first + i], moments_row(kLabels[i], row1600));
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(f.result().moments(i + 1, j + 1), table[i][j], 1e-8) << i << j;
        }
    }
}

TEST_F(TarquenSolvedRun, LogLineByLine) {
    RunFolder& f = *folder;
    ASSERT_EQ(code, 0) << f.messages();
    const tarquen::Run& r = f.result();
    const auto l = f.lines("LogFile.txt");
    const auto s = f.lines("Report.txt");
    ASSERT_GT(l.size(), 8u);
    EXPECT_EQ(l[0], fmt::A(toolkit::MYDATE(f.ctx()), 50));
    std::size_t i = 1;
    int attempt = 0;
    std::size_t last_head = 0;
    while (starts_with(l[i], "Simulation No. ")) {
        ++attempt;
        last_head = i;
        ASSERT_EQ(l[i], "Simulation No. " + fmt::I(attempt, 3));
        EXPECT_TRUE(starts_with(l[i + 1], "Solution from GSearch with Fit= ")) << l[i + 1];
        EXPECT_EQ(l[i + 1].size(), 31u + 1u + 15u);
        EXPECT_EQ(l[i + 2], " Found Vector:");
        for (int k = 0; k < 6; ++k) EXPECT_EQ(l[i + 3 + k].size(), 12u);
        // The solver's own lines in the E15.8 form.
        EXPECT_TRUE(starts_with(l[i + 9], "MNR-Iteration #: ")) << l[i + 9];
        i += 9;
        while (i < l.size() && !starts_with(l[i], kStatusPrefix)) ++i;
        ASSERT_LT(i, l.size());
        if (l[i] == kStatusPrefix + toolkit::MNRMSG[0]) {
            ++i;
            break;
        }
        ASSERT_TRUE(starts_with(l[i + 1], "FErrorType: ")) << l[i + 1];
        EXPECT_EQ(l[i + 1].size(), 14u);
        i += 2;
    }
    EXPECT_EQ(attempt, r.attempt);
    // The search's vector is the solver's start, shown with its fitness.
    tarquen::Model ref = fitted_model(f);
    double fit = 0.0;
    tarquen::GETFIT2(ref, 6, r.coef0, fit);
    EXPECT_EQ(l[last_head + 1], "Solution from GSearch with Fit= " + fmt::F(fit, 15, 8));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(l[last_head + 3 + k], fmt::F(r.coef0(k + 1), 12, 8));
    // Then the run time and the solution, as in the report; nothing else.
    ASSERT_EQ(l.size(), i + 7);
    EXPECT_EQ(l[i], s[1]);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(l[i + k], s[7 + k]);
}

TEST_F(TarquenSolvedRun, WindowAfterTheRun) {
    RunFolder& f = *folder;
    ASSERT_EQ(code, 0) << f.messages();
    const auto s = f.lines("Report.txt");
    const std::string first = rtrim(" " + s[1]);
    EXPECT_TRUE(starts_with(first, rtrim(f.window_line(1))) && !rtrim(f.window_line(1)).empty())
        << f.window_line(1);
    EXPECT_EQ(rtrim(f.window_line(2)), rtrim(" " + s[2]));
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(f.window_line(2 + i), " " + s[7 + i]);
    EXPECT_EQ(f.window_line(9), " Compute sum of squared errors");
    EXPECT_EQ(f.window_line(10), " Run DM-Test");
    EXPECT_EQ(f.window_line(11), "");
    EXPECT_EQ(f.window_line(12), " Compute moments");
}

// ---- runs that find no solution ----

TEST(TarquenEndToEnd, TenFailedAttempts) {
    RunFolder f;
    // A tiny search and constant productivity: ln z = 0 leaves three coefficients without
    // effect, so every Jacobian is singular and every solve fails.
    f.write("GSP1.txt", "npop=4\nngen=1\nprobco=0.95\nmu1=0.15\nmu2=0.33\nmu3=2.0\nsigma=1.0\n");
    ASSERT_EQ(f.run(Params().set("sigma", "0")), platform::exitcode::kNoSolution) << f.messages();
    EXPECT_EQ(f.result().attempt, 11);

    const std::string run_time = toolkit::ELAPSEDTIME(0.0f).substr(0, 100);
    const auto s = f.lines("Report.txt");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], fmt::A(toolkit::MYDATE(f.ctx()), 50));
    EXPECT_EQ(s[1], run_time);

    const std::string failed = "Not able to find solution after 10Iterations";
    const auto l = f.lines("LogFile.txt");
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 2], run_time);
    EXPECT_EQ(l.back(), failed);
    int attempts = 0, statuses = 0, kinds = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (starts_with(l[i], "Simulation No. ")) {
            ++attempts;
            EXPECT_EQ(l[i], "Simulation No. " + fmt::I(attempts, 3));
        }
        if (!starts_with(l[i], kStatusPrefix)) continue;
        ++statuses;
        EXPECT_NE(l[i], kStatusPrefix + toolkit::MNRMSG[0]);
        ASSERT_LT(i + 1, l.size());
        EXPECT_TRUE(matches(l[i + 1], "FErrorType: [ 0-9][0-9]")) << l[i + 1];
        ++kinds;
    }
    EXPECT_EQ(attempts, 10);
    EXPECT_EQ(statuses, 10);
    EXPECT_EQ(kinds, 10);
    EXPECT_EQ(f.window_line(2), " " + failed);
    EXPECT_TRUE(starts_with(" " + run_time, rtrim(f.window_line(1))));
}

// The run time counts from the opening of the window; a run across midnight still gets
// its duration, in all three places.
TEST(TarquenEndToEnd, RunTimeAcrossMidnight) {
    RunFolder f;
    int calls = 0;
    f.set_clock([&calls]() -> platform::LocalTime {
        return calls++ == 0 ? platform::LocalTime{2024, 3, 5, 23, 59, 58, 0}
                            : platform::LocalTime{2024, 3, 6, 0, 0, 3, 500};
    });
    ASSERT_EQ(f.run(Params().set("search", "3").set("sigma", "0").set("nofs", "0")), platform::exitcode::kNoSolution)
        << f.messages();
    ASSERT_EQ(calls, 4);  // start, two dates, end
    const std::string run_time = toolkit::ELAPSEDTIME(5.5f).substr(0, 100);
    ASSERT_NE(run_time, toolkit::ELAPSEDTIME(0.0f).substr(0, 100));
    const auto s = f.lines("Report.txt");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1], run_time);
    const auto l = f.lines("LogFile.txt");
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], run_time);
    EXPECT_TRUE(starts_with(" " + run_time, rtrim(f.window_line(1))));
    EXPECT_FALSE(rtrim(f.window_line(1)).empty());
}

// Without a search every attempt starts from zeros and shows the fitness 0.
TEST(TarquenEndToEnd, OtherSearchValuesStartEveryAttemptFromZeros) {
    RunFolder f;
    ASSERT_EQ(f.run(Params().set("search", "3").set("sigma", "0")), platform::exitcode::kNoSolution)
        << f.messages();
    const auto l = f.lines("LogFile.txt");
    int heads = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (!starts_with(l[i], "Simulation No. ")) continue;
        ++heads;
        EXPECT_EQ(l[i + 1], "Solution from GSearch with Fit=      0.00000000");
        for (int k = 0; k < 6; ++k) EXPECT_EQ(l[i + 3 + k], "  0.00000000");
    }
    EXPECT_EQ(heads, 10);
    EXPECT_EQ(f.result().attempt, 11);
}

// ---- the saved shocks ----

TEST(TarquenEndToEnd, SavedShocksAreReusedExactly) {
    RunFolder f;
    const Params base = Params().set("nofs", "0");
    ASSERT_EQ(f.run(base), 0) << f.messages();
    const std::string saved = f.read("eps.bin");
    ASSERT_EQ(saved.size(), 8u * 351u + 8u);
    const auto first = f.lines("Report.txt");
    // 0 of 0 paths: the shares have no value and say so.
    EXPECT_EQ(first[15], "Total valid Simulations:    0");
    EXPECT_EQ(first[18], "Percentage in the lower tail:   NaN");
    EXPECT_EQ(first[19], "Percentage in the upper tail:   NaN");
    const Vec shock = f.result().m.s.shock;

    ASSERT_EQ(f.run(Params(base).set("initialize", "F"), 99), 0) << f.messages();
    EXPECT_EQ(f.read("eps.bin"), saved);
    for (int t = 1; t <= 351; ++t) ASSERT_EQ(f.result().m.s.shock(t), shock(t)) << t;

    // A shorter run on the same file takes its first ntot draws.
    ASSERT_EQ(f.run(Params(base).set("initialize", "F").set("nobs", "250"), 7), 0) << f.messages();
    EXPECT_EQ(f.read("eps.bin"), saved);
    ASSERT_EQ(f.result().m.s.eps.size(), 301);
    for (int t = 1; t <= 301; ++t) ASSERT_EQ(f.result().m.s.shock(t), shock(t)) << t;
}

// ---- the closed form: eta = delta = 1 ----

struct ClosedFormCase {
    const char* name;
    const char *a, *alpha, *nstar, *beta;
};
using test_support::PrintTo;

class TarquenClosedForm : public ::testing::TestWithParam<ClosedFormCase> {};

Params closed_form_params(const ClosedFormCase& c) {
    return Params()
        .set("a", c.a)
        .set("alpha", c.alpha)
        .set("nstar", c.nstar)
        .set("beta", c.beta)
        .set("eta", "1")
        .set("delta", "1")
        // In the closed form hours are constant, so lagged hours would repeat the constant
        // among the DM instruments and make its weighting matrix singular, which is the
        // library's fatal condition; with no lags the constant is the only instrument.
        .set("lags", "0")
        .set("nofs", "2");
}

// The run finds the closed form; the report measures its distance to it.
TEST_P(TarquenClosedForm, SolutionIsTheClosedForm) {
    const ClosedFormCase& c = GetParam();
    RunFolder f;
    ASSERT_EQ(f.run(closed_form_params(c)), 0) << f.messages();
    const Vec xtrue = tarquen::closed_form_coef(f.result().m.p);
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(f.result().coef(i), xtrue(i), 1e-6) << i;
    const auto s = f.lines("Report.txt");
    const std::string* line = find_line(s, kDistance);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->size(), kDistance.size() + 20u);
    EXPECT_LT(std::strtod(line->c_str() + kDistance.size(), nullptr), 1e-6);
    // The moments follow the distance line.
    ASSERT_NE(find_line(s, "Output"), nullptr);
    EXPECT_EQ(f.window_line(12), " " + *line);
    EXPECT_EQ(f.window_line(14), " Compute moments");
}

// Just beside the closed form the report has no distance line.
TEST_P(TarquenClosedForm, NoDistanceLineJustBesideIt) {
    const ClosedFormCase& c = GetParam();
    RunFolder f;
    ASSERT_EQ(f.run(closed_form_params(c).set("eta", "0.9999")), 0) << f.messages();
    const auto s = f.lines("Report.txt");
    EXPECT_EQ(find_line(s, kDistance), nullptr);
    EXPECT_NE(find_line(s, "Output"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sets, TarquenClosedForm,
                         ::testing::Values(ClosedFormCase{"Quarterly", "1.005", "0.64", "0.33", "0.99"},
                                           ClosedFormCase{"FasterGrowth", "1.015", "0.65", "0.35", "0.97"}),
                         test_support::by_label);

// The distance line needs eta and delta both exactly 1; with either one alone the moments
// follow the Monte Carlo lines at once, in the report and in the window.
struct OneOfTwo {
    const char* name;
    const char *eta, *delta;
};
using test_support::PrintTo;

class TarquenNoDistance : public ::testing::TestWithParam<OneOfTwo> {};

TEST_P(TarquenNoDistance, MomentsFollowTheMonteCarloLines) {
    const OneOfTwo& c = GetParam();
    RunFolder f;
    ASSERT_EQ(f.run(Params().set("eta", c.eta).set("delta", c.delta).set("nofs", "2")), 0) << f.messages();
    const auto s = f.lines("Report.txt");
    ASSERT_EQ(s.size(), 44u);
    EXPECT_EQ(find_line(s, kDistance), nullptr);
    EXPECT_TRUE(starts_with(s[19], "Percentage in the upper tail:")) << s[19];
    EXPECT_TRUE(starts_with(s[20], "Output         ")) << s[20];
    EXPECT_EQ(f.window_line(12), " Compute moments");
}

INSTANTIATE_TEST_SUITE_P(Either, TarquenNoDistance,
                         ::testing::Values(OneOfTwo{"EtaOne", "1", "0.025"}, OneOfTwo{"DeltaOne", "2", "1"}),
                         test_support::by_label);

// ---- the shipped example ----


using test_support::read_text;
using test_support::with_setting;

// The example as shipped, apart from a smaller Monte Carlo, which comes after the solve and
// the moments and leaves both unchanged.
TEST(TarquenEndToEnd, ExampleFolderSolves) {
    const std::string dir = std::string(PROJECT_SOURCE_DIR) + "/examples/tarquen/";
    const std::string text = read_text(dir + "Parameters.txt");
    ASSERT_FALSE(text.empty());
    RunFolder f;
    f.write("Parameters.txt", with_setting(text, "nofs", "4"));
    for (const char* gsp : {"GSP1.txt", "GSP2.txt"}) {
        const std::string g = read_text(dir + gsp);
        if (!g.empty()) f.write(gsp, g);
    }
    ASSERT_EQ(f.run_as_is(), 0) << f.messages();
    EXPECT_EQ(f.messages(), "");
    const auto s = f.lines("Report.txt");
    ASSERT_GT(s.size(), 2u);
    EXPECT_EQ(s[2], kStatusPrefix + toolkit::MNRMSG[0]);
    EXPECT_TRUE(f.exists("LogFile.txt"));
    EXPECT_TRUE(f.exists("eps.bin"));
    // A root of the residuals on the fitted path, with hours inside (0, 1) throughout.
    tarquen::Model ref = fitted_model(f);
    Vec F(6);
    tarquen::GETFIT1(ref, 6, 6, f.result().coef, F);
    ASSERT_EQ(toolkit::FError, 0);
    for (int i = 1; i <= 6; ++i) EXPECT_LT(std::fabs(F(i)), 1e-6) << i;
    for (int t = 1; t <= ref.p.ntot - 1; ++t) {
        ASSERT_GT(ref.s.hours(t), 0.0) << t;
        ASSERT_LT(ref.s.hours(t), 1.0) << t;
    }
    EXPECT_NE(find_line(s, "Total valid Simulations:    4"), nullptr);
    EXPECT_NE(find_line(s, "nstar=     0.3300"), nullptr);
}

}  // namespace
