/*
 * Checks the toolbox routines against hand-worked values, fixed texts and an independent solver.
 * The Hodrick-Prescott tests go in two steps: first the band matrix is compared cell by cell, then
 * the filter that returns the cycle is compared with known answers and with a dense long double
 * solve. Output arrays are often filled beforehand with a marker such as 99, 12345 or -7, so a
 * cell that was skipped or wrongly written shows up. Routines that need a clock, a console or
 * error settings get them from a Context built for the single test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "toolkit/quickwin.hpp"
#include "toolkit/toolbox.hpp"

using platform::Context;
using platform::Mat;

namespace {

// resize would also cut a longer text; the expected texts here are all shorter than the 256
// characters asked for.
std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

TEST(ElapsedTime, TableOfTexts) {
    // Units that are zero are left out, and the day count has one digit, so ten days print as a
    // star. For 100000: one day leaves 13600, three hours leave 2800, 46 minutes leave 40 seconds.
    // Every input is exact in float, so no rounding blurs the seconds.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "  0.00 seconds"},
        {59.5f, " 59.50 seconds"},
        {60.0f, " 1 minute  0.00 seconds"},
        {3600.0f, " 1 hour  0.00 seconds"},
        {3661.0f, " 1 hour 1 minute  1.00 seconds"},
        {7322.0f, "  2 hours  2 minutes  2.00 seconds"},
        {86399.0f, " 23 hours 59 minutes 59.00 seconds"},
        {86400.0f, "1 Day  0.00 seconds"},
        {90061.0f, "1 Day 1 hour 1 minute  1.00 seconds"},
        {100000.0f, "1 Day  3 hours 46 minutes 40.00 seconds"},
        {172800.0f, "2 Days  0.00 seconds"},
        {864000.0f, "* Days  0.00 seconds"},
        {-1.0f, "Negative Time"},
    };
    for (const auto& [t, text] : cases) {
        SCOPED_TRACE(t);
        const std::string got = toolkit::ELAPSEDTIME(t);
        EXPECT_EQ(got, padded(text, 256));
    }
}

// Converting NaN or infinity to an integer is undefined in C++, so these inputs must not reach a
// plain cast. Only the length and the word "seconds" are fixed; the digits are left open.
TEST(ElapsedTime, NotANumberOrInfinityStaysInsideTheText) {
    for (float t : {std::nanf(""), INFINITY}) {
        const std::string got = toolkit::ELAPSEDTIME(t);
        EXPECT_EQ(got.size(), 256u);
        EXPECT_NE(got.find("seconds"), std::string::npos);
    }
}

TEST(MyDate, FieldsAreI2AndI4WithLeadingBlanks) {
    Context ctx(std::filesystem::temp_directory_path());
    platform::LocalTime when;
    // The source captures when by reference, so each later assignment moves the clock without
    // installing a new source.
    ctx.clock.set_source([&] { return when; });
    // The order is year, month, day, hour, minute, second; the last value, 250, does not appear in
    // the text. The 20 characters plus 30 blanks make 50.
    when = {2026, 12, 21, 4, 59, 3, 250};
    EXPECT_EQ(toolkit::MYDATE(ctx), "21.12.2026   4:59: 3" + std::string(30, ' '));
    when = {2027, 3, 1, 9, 5, 7, 0};
    EXPECT_EQ(toolkit::MYDATE(ctx), " 1. 3.2027   9: 5: 7" + std::string(30, ' '));
}

TEST(SampleStatistics, OneToFour) {
    const double x[] = {1, 2, 3, 4};
    // The squared deviations from 2.5 sum to 5; divided by n - 1 = 3 this gives 1.6667, whose root
    // is 1.29099.
    EXPECT_EQ(toolkit::STDEV(4, x), 1.2909944487358056);
    double s[4] = {};
    // The four results come back as minimum, maximum, mean and standard deviation.
    toolkit::MYSTAT(4, x, s);
    EXPECT_EQ(s[0], 1.0);
    EXPECT_EQ(s[1], 4.0);
    EXPECT_EQ(s[2], 2.5);
    EXPECT_EQ(s[3], 1.2909944487358056);
}

TEST(SampleStatistics, RunningExtremesAndSmallSamples) {
    // Only a strictly smaller/greater value replaces the first element: the first zero's
    // sign is kept, and a leading NaN is never replaced.
    const double zeros[] = {0.0, -0.0, 0.0};
    double s[4];
    toolkit::MYSTAT(3, zeros, s);
    EXPECT_FALSE(std::signbit(s[0]));
    const double nz[] = {-0.0, 0.0};
    toolkit::MYSTAT(2, nz, s);
    EXPECT_TRUE(std::signbit(s[1]));
    const double lead_nan[] = {std::nan(""), 1.0, 2.0};
    toolkit::MYSTAT(3, lead_nan, s);
    EXPECT_TRUE(std::isnan(s[0]));
    EXPECT_TRUE(std::isnan(s[1]));

    // One observation: the variance divisor is zero.
    const double one[] = {5.0};
    // The sum of squared deviations is zero as well, and 0/0 gives NaN rather than infinity.
    EXPECT_TRUE(std::isnan(toolkit::STDEV(1, one)));
    toolkit::MYSTAT(1, one, s);
    EXPECT_EQ(s[0], 5.0);
    EXPECT_EQ(s[1], 5.0);
    EXPECT_EQ(s[2], 5.0);
    EXPECT_TRUE(std::isnan(s[3]));
}

TEST(HpFilter, BandOfFourColumns) {
    const double l = 1600.0;
    const Mat a = toolkit::hp_band_matrix(4, l);
    ASSERT_EQ(a.rows(), 3);
    ASSERT_EQ(a.cols(), 4);
    // Upper band storage: row 3 is the diagonal, row 2 the first superdiagonal, row 1 the second,
    // each element kept in its own column. The leading zeros are cells with no matrix element
    // behind them.
    const double expected[3][4] = {
        {0, 0, l, l},
        {0, -2 * l, -4 * l, -2 * l},
        {1 + l, 1 + 5 * l, 1 + 5 * l, 1 + l},
    };
    // Mat counts from 1 and the plain array from 0, hence the shift.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(a(i, j), expected[i - 1][j - 1]) << i << "," << j;
}

TEST(HpFilter, BandInteriorAndSmallSizes) {
    const double l = 2.0;
    const Mat a = toolkit::hp_band_matrix(6, l);
    // Interior columns are touched by three second differences, which add 1 + 4 + 1 = 6 times
    // lambda to the diagonal, here 1 + 12 = 13.
    for (int j = 3; j <= 4; ++j) {
        EXPECT_EQ(a(1, j), l);
        EXPECT_EQ(a(2, j), -4 * l);
        EXPECT_EQ(a(3, j), 1 + 6 * l);
    }
    EXPECT_EQ(a(3, 5), 1 + 5 * l);
    EXPECT_EQ(a(2, 6), -2 * l);
    // n = 3: the last write (row 3 of column n - 1 = 2) wins.
    const Mat b = toolkit::hp_band_matrix(3, l);
    EXPECT_EQ(b(3, 1), 1 + l);
    EXPECT_EQ(b(3, 2), 1 + 5 * l);
    EXPECT_EQ(b(3, 3), 1 + l);
    EXPECT_EQ(b(2, 3), -2 * l);
    // Sizes without a column 2 or n - 1 are built without writing outside the band.
    EXPECT_EQ(toolkit::hp_band_matrix(1, l).cols(), 1);
    EXPECT_EQ(toolkit::hp_band_matrix(0, l).cols(), 0);
    EXPECT_EQ(toolkit::hp_band_matrix(-3, l).cols(), 0);
}

// googletest builds a new fixture for each test, so error settings changed through ctx in one test
// do not carry over to the next.
class HpFilterSolve : public ::testing::Test {
protected:
    Context ctx{std::filesystem::temp_directory_path()};
};

TEST_F(HpFilterSolve, ZeroLambdaGivesZeroCycle) {
    std::vector<double> y(30), c(30, 99.0);
    for (int t = 0; t < 30; ++t) y[t] = std::sin(0.3 * t) + 0.1 * t;
    toolkit::HPFILTER(ctx, 30, y.data(), 0.0, c.data());
    // The identity's factor is the identity: the trend is y itself, to the last bit.
    for (int t = 0; t < 30; ++t) EXPECT_EQ(c[t], 0.0) << t;
}

// A straight line has zero second differences, so the penalty vanishes and the trend equals the
// series for any lambda. Only rounding remains, hence a tolerance instead of equality.
TEST_F(HpFilterSolve, LinearSeriesIsItsOwnTrend) {
    for (double lambda : {1.0, 100.0, 1600.0}) {
        std::vector<double> y(80), c(80, 99.0);
        for (int t = 0; t < 80; ++t) y[t] = 3.0 + 0.25 * (t + 1);
        toolkit::HPFILTER(ctx, 80, y.data(), lambda, c.data());
        for (int t = 0; t < 80; ++t) EXPECT_NEAR(c[t], 0.0, 1e-9) << lambda << " " << t;
    }
}

// I + lambda K'K built densely from the second-difference matrix K and solved by
// Cholesky in long double.
std::vector<double> dense_hp_cycle(const std::vector<double>& y, double lambda) {
    const int n = static_cast<int>(y.size());
    std::vector<long double> a(static_cast<std::size_t>(n) * n, 0.0L);
    auto A = [&](int i, int j) -> long double& { return a[static_cast<std::size_t>(i) * n + j]; };
    for (int i = 0; i < n; ++i) A(i, i) = 1.0L;
    const long double k[3] = {1.0L, -2.0L, 1.0L};
    // Each row r of K adds lambda times the outer product of (1, -2, 1) to the 3 x 3 block
    // starting at r. Below three observations no row fits and the matrix stays the identity.
    for (int r = 0; r + 2 < n; ++r)
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) A(r + p, r + q) += lambda * k[p] * k[q];
    // The factor overwrites the lower triangle column by column, and column j needs the finished
    // columns to its left. The upper triangle keeps stale values, so the solves below must read
    // the lower one only.
    for (int j = 0; j < n; ++j) {
        long double d = A(j, j);
        for (int p = 0; p < j; ++p) d -= A(j, p) * A(j, p);
        // For lambda >= 0 the matrix is the identity plus a semidefinite part, so every pivot is
        // at least 1 up to rounding and no pivoting is needed.
        A(j, j) = std::sqrt(d);
        for (int i = j + 1; i < n; ++i) {
            long double s = A(i, j);
            for (int p = 0; p < j; ++p) s -= A(i, p) * A(j, p);
            A(i, j) = s / A(j, j);
        }
    }
    std::vector<long double> z(n);
    for (int i = 0; i < n; ++i) {
        long double s = y[i];
        for (int p = 0; p < i; ++p) s -= A(i, p) * z[p];
        z[i] = s / A(i, i);
    }
    // Back substitution with the transposed factor, read as A(p, i). It runs from the last row up
    // because z[p] for p > i must already hold the trend.
    for (int i = n - 1; i >= 0; --i) {
        long double s = z[i];
        for (int p = i + 1; p < n; ++p) s -= A(p, i) * z[p];
        z[i] = s / A(i, i);
    }
    std::vector<double> c(n);
    for (int i = 0; i < n; ++i) c[i] = static_cast<double>(y[i] - z[i]);
    return c;
}

TEST_F(HpFilterSolve, AgreesWithDenseSolve) {
    // The shortest series (every row an end row), one with a single interior row, and a
    // quarterly sample of the programs' size.
    const std::pair<int, double> cases[] = {{4, 1600.0}, {5, 7.5}, {200, 1600.0}};
    for (const auto& [n, lambda] : cases) {
        SCOPED_TRACE(n);
        std::vector<double> y(n), c(n + 1, 12345.0);
        for (int t = 0; t < n; ++t)
            y[t] = std::log(1.0 + 0.01 * t) + 0.05 * std::sin(0.7 * t) + 0.02 * std::cos(2.3 * t);
        toolkit::HPFILTER(ctx, n, y.data(), lambda, c.data());
        const std::vector<double> ref = dense_hp_cycle(y, lambda);
        double scale = 0.0;
        for (double v : ref) scale = std::max(scale, std::fabs(v));
        // The tolerance below is relative to the largest reference cycle; a reference near zero
        // would make it meaninglessly tight.
        ASSERT_GT(scale, 0.01);
        for (int t = 0; t < n; ++t) EXPECT_NEAR(c[t], ref[t], 1e-10 * scale) << t;
        EXPECT_EQ(c[n], 12345.0);  // nothing written past the series
    }
}

// The solve and its condition estimate grow with n: a series of 100,000 quarters filters in
// milliseconds, where a cost growing with n^2 takes many seconds.
TEST_F(HpFilterSolve, LongSeriesFiltersInLinearTime) {
    const int n = 100000;
    std::vector<double> y(n), c(n);
    for (int t = 0; t < n; ++t) y[t] = 0.001 * t + 0.05 * std::sin(0.7 * t);
    const auto t0 = std::chrono::steady_clock::now();
    toolkit::HPFILTER(ctx, n, y.data(), 1600.0, c.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(platform::last_error_code(ctx), 0);
    EXPECT_LT(seconds, 2.0);
    // Far from the ends the trend of a line plus a fast wave is the line.
    for (int t = 1000; t < n - 1000; t += 997) EXPECT_NEAR(c[t], 0.05 * std::sin(0.7 * t), 1e-3) << t;
}

TEST_F(HpFilterSolve, LibraryChecksRefuseBadSizesAndLambda) {
    // Default actions: the library's terminal or fatal condition ends the program.
    std::vector<double> y = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, c(7, 12345.0);
    EXPECT_THROW(toolkit::HPFILTER(ctx, 2, y.data(), 1600.0, c.data()), platform::ProgramStop);
    EXPECT_THROW(toolkit::HPFILTER(ctx, 6, y.data(), -1.0, c.data()), platform::ProgramStop);

    // Stops switched off: the call returns with the error code set, the cycle is NaN,
    // and nothing outside the arrays is touched.
    platform::ERSET(ctx, 0, 0, 0);
    for (int n : {2, 1, 0, -1}) {
        SCOPED_TRACE(n);
        c.assign(7, 12345.0);
        toolkit::HPFILTER(ctx, n, y.data(), 1600.0, c.data());
        EXPECT_NE(platform::last_error_code(ctx), 0);
        for (int t = 0; t < n; ++t) EXPECT_TRUE(std::isnan(c[t]));
        // For n = -1 the lower bound is raised to 0, so c is not indexed below its start and all
        // seven markers are checked.
        for (int t = std::max(n, 0); t < 7; ++t) EXPECT_EQ(c[t], 12345.0);
    }
    c.assign(7, 12345.0);
    // With lambda = -1 the first diagonal element 1 + lambda is 0, so the matrix cannot be
    // positive definite.
    toolkit::HPFILTER(ctx, 6, y.data(), -1.0, c.data());
    EXPECT_EQ(platform::last_error_code(ctx), platform::kSingular);
    EXPECT_TRUE(std::isnan(c[0]));
    EXPECT_EQ(c[6], 12345.0);
}

TEST(CorrX, TwoColumnExample) {
    Mat x(3, 2);
    for (int t = 1; t <= 3; ++t) {
        x(t, 1) = t;
        x(t, 2) = 2 * t;
    }
    // The -7 marks the cell below the diagonal, which CORRX must leave alone.
    Mat r(2, 2, -7.0);
    toolkit::CORRX(3, 2, x, r);
    // The diagonal holds standard deviations, not ones: 2, 4, 6 has squared deviations 8, and 8 /
    // 2 has root 2. Correlations sit above it.
    EXPECT_EQ(r(1, 1), 1.0);
    EXPECT_EQ(r(2, 2), 2.0);
    EXPECT_EQ(r(1, 2), 1.0);
    EXPECT_EQ(r(2, 1), -7.0);

    // Rows past NOBS are not part of the data.
    Mat taller(4, 2, 0.0);
    for (int t = 1; t <= 3; ++t) {
        taller(t, 1) = x(t, 1);
        taller(t, 2) = x(t, 2);
    }
    taller(4, 1) = 1e6;
    Mat r2(2, 2, -7.0);
    toolkit::CORRX(3, 2, taller, r2);
    // Whole-matrix equality includes the untouched cell, so both results need the same -7 fill.
    EXPECT_EQ(r2, r);
}

TEST(CorrX, NegatedAndThreeColumns) {
    Mat x(5, 3);
    const double a[] = {0.3, -1.2, 2.5, 0.7, 1.1};
    const double b[] = {1.0, 0.0, 1.0, 0.0, 1.0};
    for (int t = 1; t <= 5; ++t) {
        x(t, 1) = a[t - 1];
        x(t, 2) = -a[t - 1];
        x(t, 3) = b[t - 1];
    }
    Mat r(3, 3, 42.0);
    toolkit::CORRX(5, 3, x, r);
    EXPECT_NEAR(r(1, 2), -1.0, 1e-15);
    // Negating a column leaves its squared deviations unchanged bit for bit, so exact equality
    // holds.
    EXPECT_EQ(r(1, 1), r(2, 2));
    // b has mean 0.6 and sum of squared deviations 1.2: sd sqrt(0.3).
    EXPECT_NEAR(r(3, 3), std::sqrt(0.3), 1e-15);
    EXPECT_NEAR(r(1, 3), -r(2, 3), 1e-15);
    EXPECT_EQ(r(2, 1), 42.0);
    EXPECT_EQ(r(3, 1), 42.0);
    EXPECT_EQ(r(3, 2), 42.0);
}

TEST(CorrX, MatricesSmallerThanTheSizesAreRefused) {
    // The first call asks for a fourth row, the second for a third column; larger matrices are
    // accepted, as the taller example shows.
    Mat x(3, 2), r(2, 2);
    EXPECT_THROW(toolkit::CORRX(4, 2, x, r), std::invalid_argument);
    EXPECT_THROW(toolkit::CORRX(3, 3, x, r), std::invalid_argument);
}

TEST(QuickWin, InitialSettingsPlacesTheFrame) {
    Context ctx(std::filesystem::temp_directory_path());
    EXPECT_TRUE(toolkit::INITIALSETTINGS(ctx));
    const platform::Placement p = ctx.console.frame_placement();
    EXPECT_EQ(p.left, 25);
    EXPECT_EQ(p.top, 25);
    EXPECT_EQ(p.height, 600);
    EXPECT_EQ(p.width, 900);
}

TEST(QuickWin, SmallWindowOnTheUnit) {
    Context ctx(std::filesystem::temp_directory_path());
    toolkit::MAKESMALLWINDOW(ctx, 10, "Program Progress", 2);
    EXPECT_TRUE(ctx.units.is_open(10));
    EXPECT_EQ(ctx.console.active_unit(), 10);
    const auto w = ctx.console.window(10);
    // The window is optional, so the test has to stop here before the arrows below dereference it.
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->title, "Program Progress");
    EXPECT_EQ(w->placement.left, 5);
    EXPECT_EQ(w->placement.top, 5);
    EXPECT_EQ(w->placement.height, platform::Console::kInitialRows + 2);
    EXPECT_EQ(w->placement.width, platform::Console::kInitialCols + 2);
    // The cast cuts the scaled size toward zero, so the expected value must be formed the same
    // way.
    EXPECT_EQ(w->config.font_size,
              static_cast<int>(platform::Console::kFontSize * 1.25f));
    EXPECT_EQ(w->background, 7);
    EXPECT_EQ(w->text_color, 0);
    EXPECT_GE(w->clears, 1);
    EXPECT_EQ(w->row, 1);
    EXPECT_EQ(w->col, 1);
}

}  // namespace
