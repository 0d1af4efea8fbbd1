// Numerical library services: error actions, solvers and their codes, the chi-square
// quantile, the generators, vector helpers and the indexed sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "support/scratch.hpp"

using platform::Context;
using platform::Mat;
using platform::Vec;
using test_support::vec;

namespace {

// NaN compares false with every value, itself included, so tests that expect NaN as a result use
// std::isnan and not EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^31 - 1, the modulus of the multiplicative sequence. It is held in 64 bits so that a state
// times 16807, up to about 3.6e13, can be formed before the remainder is taken.
constexpr std::int64_t kM = 2147483647;

// A context whose default output (library messages without a unit) lands in `err`.
struct Lib : ::testing::Test {
    std::istringstream in;
    std::ostringstream out, err;
    // Members are built in this order and destroyed in reverse, so the directory exists before ctx
    // takes its path, and the streams and the directory outlive ctx. Moving ctx above them would
    // break that.
    test_support::ScratchDir dir{"numlib_test"};
    Context ctx{dir.path()};
    void SetUp() override {
        // The backend writes into the fixture's own streams, which lets a test read a printed
        // message with err.str() and empty it with err.str("").
        ctx.console.set_backend(platform::make_headless_backend(in, out, err, false));
    }
    // Severity 0 addresses all five severities at once. Tests that only want the error code call
    // this first, because under the default actions a fatal condition throws ProgramStop before
    // the code can be checked.
    void quiet() { platform::ERSET(ctx, 0, 0, 0); }
};

// Fills an n by n matrix row by row from a flat list, with indices from 1: mat(2, {1, 2, 3, 4})
// puts 2 at (1, 2) and 3 at (2, 1). The list has to hold at least n * n numbers, since the
// iterator is advanced without a check.
Mat mat(int n, std::initializer_list<double> rows) {
    Mat m(n, n);
    auto it = rows.begin();
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) m(i, j) = *it++;
    return m;
}

// ---------------------------------------------------------------------------------------
// Error actions

TEST_F(Lib, ErsetChangesActionsPerSeverityAndRestoresDefaults) {
    // A freshly built LibErrors carries the defaults, so the restored actions are compared with
    // the library's own initial state. The literal checks further down pin that state for
    // severities 3 and 4.
    const platform::LibErrors dflt;
    platform::ERSET(ctx, 0, 0, 0);
    for (int s = 1; s <= 5; ++s) {
        EXPECT_EQ(ctx.lib.print[s], 0) << s;
        EXPECT_EQ(ctx.lib.stop[s], 0) << s;
    }
    platform::ERSET(ctx, 3, 1, -1);  // one severity, stop unchanged
    EXPECT_EQ(ctx.lib.print[3], 1);
    EXPECT_EQ(ctx.lib.stop[3], 0);
    EXPECT_EQ(ctx.lib.print[4], 0);
    // The mirror of the call above: here -1 stands in the print place, so severity 4 keeps the 0
    // that was set for all, and only its stop action becomes 1.
    platform::ERSET(ctx, 4, -1, 1);
    EXPECT_EQ(ctx.lib.print[4], 0);
    EXPECT_EQ(ctx.lib.stop[4], 1);
    platform::ERSET(ctx, 0, 2, 2);
    for (int s = 1; s <= 5; ++s) {
        EXPECT_EQ(ctx.lib.print[s], dflt.print[s]) << s;
        EXPECT_EQ(ctx.lib.stop[s], dflt.stop[s]) << s;
    }
    // Fatal conditions print and stop by default, warnings only print.
    EXPECT_EQ(dflt.print[4], 1);
    EXPECT_EQ(dflt.stop[4], 1);
    EXPECT_EQ(dflt.print[3], 1);
    EXPECT_EQ(dflt.stop[3], 0);
    platform::ERSET(ctx, 9, 0, 0);  // no such severity: nothing changes
    for (int s = 1; s <= 5; ++s) EXPECT_EQ(ctx.lib.print[s], dflt.print[s]);
}


// The library's defaults, severity by severity: notes and alerts neither print nor stop,
// warnings print, fatal and terminal conditions print and stop.
TEST_F(Lib, ErsetOffThenDefaultsRestoresEveryAction) {
    // Entry 0 is filler, so that a severity from 1 to 5 indexes both tables directly.
    const int print_default[6] = {0, 0, 0, 1, 1, 1};
    const int stop_default[6] = {0, 0, 0, 0, 1, 1};
    for (int s = 1; s <= 5; ++s) {
        EXPECT_EQ(ctx.lib.print[s], print_default[s]) << "fresh " << s;
        EXPECT_EQ(ctx.lib.stop[s], stop_default[s]) << "fresh " << s;
    }
    // Scramble every action first, then the two calls the solvers make.
    for (int s = 1; s <= 5; ++s) platform::ERSET(ctx, s, 1 - print_default[s], 1 - stop_default[s]);
    // The flip above left severities 1 and 2 at print 1, stop 1, and severities 4 and 5 at 0, 0.
    // Switching off therefore has something to clear in the low severities, and restoring has
    // something to raise in the high ones.
    platform::ERSET(ctx, 0, 0, 0);
    for (int s = 1; s <= 5; ++s) {
        EXPECT_EQ(ctx.lib.print[s], 0) << s;
        EXPECT_EQ(ctx.lib.stop[s], 0) << s;
    }
    platform::ERSET(ctx, 0, 2, 2);
    for (int s = 1; s <= 5; ++s) {
        EXPECT_EQ(ctx.lib.print[s], print_default[s]) << "restored " << s;
        EXPECT_EQ(ctx.lib.stop[s], stop_default[s]) << "restored " << s;
    }
}

// ---------------------------------------------------------------------------------------
// Solvers

struct CodeCase {
    const char* name;
    int n;
    // Row by row, in the order mat() reads. An initializer_list only points at its numbers; they
    // live as long as the braced cases array that holds this member, so a copy of a CodeCase must
    // not outlive that array.
    std::initializer_list<double> a;
    // The value last_error_code must give after the call, 0 for a plain success.
    int code;
};

const Vec kB2 = vec({1.0, 2.0});
// The gap between 1 and the next double. The matrix {1, 1, 1, 1 + kTiny} has determinant kTiny, so
// it is not singular, but its 1-norm is about 2 and that of its inverse about 2 / kTiny. The
// condition number is then near 2^54, beyond what double precision can resolve.
const double kTiny = std::ldexp(1.0, -52);

TEST_F(Lib, DlsargReportsSingularAndIllConditioned) {
    quiet();
    const CodeCase cases[] = {
        {"regular", 2, {2.0, 1.0, 1.0, 3.0}, 0},
        {"singular", 2, {1.0, 2.0, 2.0, 4.0}, platform::kSingular},
        {"zero", 2, {0.0, 0.0, 0.0, 0.0}, platform::kSingular},
        {"ill-conditioned", 2, {1.0, 1.0, 1.0, 1.0 + kTiny}, platform::kIllConditioned},
    };
    for (const auto& c : cases) {
        // The solution vector starts with marker values, so an untouched output can be told from a
        // written one.
        Vec x = vec({-7.0, -7.0});
        platform::DLSARG(ctx, c.n, mat(c.n, c.a), kB2, 1, x);
        EXPECT_EQ(platform::last_error_code(ctx), c.code) << c.name;
        // Only the singular cases must leave x alone. An ill-conditioned system is still solved
        // and its result stored, so x is not compared there.
        if (c.code == platform::kSingular) {
            EXPECT_EQ(x, vec({-7.0, -7.0})) << c.name;
        }
    }
}

TEST_F(Lib, DlsargSolvesBothPathsAndLeavesInputs) {
    const Mat a = mat(3, {4.0, 1.0, 2.0, 0.5, 3.0, -1.0, 1.0, 1.0, 5.0});
    // The right-hand side is built from this known solution, so the solver has to give back these
    // numbers. The matrix is not symmetric, which makes a mix-up of the two paths show.
    const Vec xs = vec({1.0, -2.0, 0.25});
    for (int ipath : {1, 2}) {
        Vec b(3);
        // Path 1 multiplies by the matrix and path 2 by its transpose. For i = 1, path 1 gives 4 *
        // 1 + 1 * (-2) + 2 * 0.25 = 2.5, while path 2 runs down column 1 and gives 4 * 1 + 0.5 *
        // (-2) + 1 * 0.25 = 3.25.
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) b(i) += (ipath == 1 ? a(i, j) : a(j, i)) * xs(j);
        const Mat a0 = a;
        const Vec b0 = b;
        // Passed in empty: the solver must size the solution itself, and the size assertion ends
        // the test before a wrong size could be indexed.
        Vec x;
        platform::DLSARG(ctx, 3, a, b, ipath, x);
        EXPECT_EQ(platform::last_error_code(ctx), 0);
        ASSERT_EQ(x.size(), 3);
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(x(i), xs(i), 1e-14) << ipath;
        EXPECT_EQ(a, a0);
        EXPECT_EQ(b, b0);
        // The solution may overwrite the right-hand side.
        platform::DLSARG(ctx, 3, a, b, ipath, b);
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(b(i), xs(i), 1e-14) << ipath;
    }
}

TEST_F(Lib, DlsargUsesTheLeadingBlockOfALargerArray) {
    // Everything outside the 2 by 2 block is 99, as is the third entry of b, so a solver that took
    // the array's own size for n, or stepped through it wrongly, would give something far from the
    // solution (1, 1).
    Mat a(4, 4, 99.0);
    a(1, 1) = 2.0;
    a(1, 2) = 1.0;
    a(2, 1) = 1.0;
    a(2, 2) = 3.0;
    Vec b = vec({3.0, 4.0, 99.0});
    Vec x;
    platform::DLSARG(ctx, 2, a, b, 1, x);
    EXPECT_EQ(platform::last_error_code(ctx), 0);
    EXPECT_NEAR(x(1), 1.0, 1e-15);
    EXPECT_NEAR(x(2), 1.0, 1e-15);
}

TEST_F(Lib, DladsReportsNotPositiveDefiniteAndIllConditioned) {
    quiet();
    // The positive definite solver shares kSingular for matrices that are invertible but not
    // positive definite. {1, 2, 2, 1} has eigenvalues 3 and -1, and the negative case is minus the
    // identity; neither is singular in the strict sense.
    const CodeCase cases[] = {
        {"positive definite", 2, {4.0, 1.0, 1.0, 3.0}, 0},
        {"indefinite", 2, {1.0, 2.0, 2.0, 1.0}, platform::kSingular},
        {"negative", 2, {-1.0, 0.0, 0.0, -1.0}, platform::kSingular},
        {"ill-conditioned", 2, {1.0, 1.0, 1.0, 1.0 + kTiny}, platform::kIllConditioned},
    };
    for (const auto& c : cases) {
        Vec x = vec({-7.0, -7.0});
        platform::DLSADS(ctx, c.n, mat(c.n, c.a), kB2, x);
        EXPECT_EQ(platform::last_error_code(ctx), c.code) << c.name;
        if (c.code == platform::kSingular) {
            EXPECT_EQ(x, vec({-7.0, -7.0})) << c.name;
        }
    }
    Vec x;
    platform::DLSADS(ctx, 2, mat(2, {4.0, 1.0, 1.0, 3.0}), kB2, x);
    // By Cramer's rule the determinant is 4 * 3 - 1 * 1 = 11, which gives x1 = (3 * 1 - 1 * 2) /
    // 11 and x2 = (4 * 2 - 1 * 1) / 11.
    EXPECT_NEAR(x(1), 1.0 / 11.0, 1e-15);
    EXPECT_NEAR(x(2), 7.0 / 11.0, 1e-15);
}

TEST_F(Lib, DlinrgInvertsAndReportsSingularAndIllConditioned) {
    quiet();
    Mat a = mat(3, {4.0, 1.0, 2.0, 0.5, 3.0, -1.0, 1.0, 1.0, 5.0});
    // DLINRG writes the inverse over its argument, so the original is kept for the product check
    // below.
    const Mat a0 = a;
    platform::DLINRG(ctx, 3, a);
    EXPECT_EQ(platform::last_error_code(ctx), 0);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            double s = 0.0;
            for (int k = 1; k <= 3; ++k) s += a0(i, k) * a(k, j);
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15) << i << "," << j;
        }

    Mat s = mat(2, {1.0, 2.0, 2.0, 4.0});
    const Mat s0 = s;
    platform::DLINRG(ctx, 2, s);
    EXPECT_EQ(platform::last_error_code(ctx), platform::kSingular);
    EXPECT_EQ(s, s0);  // left as it was

    Mat ill = mat(2, {1.0, 1.0, 1.0, 1.0 + kTiny});
    platform::DLINRG(ctx, 2, ill);
    EXPECT_EQ(platform::last_error_code(ctx), platform::kIllConditioned);
    // The inverse of this matrix has exactly 1 / kTiny = 2^52 at (2, 2). The check shows that the
    // inverse is stored despite the warning code; the tolerance is relative, because the value is
    // about 4.5e15.
    EXPECT_NEAR(ill(2, 2), 1.0 / kTiny, 1.0 / kTiny * 1e-10);
}

TEST_F(Lib, EveryCallStartsWithCodeZero) {
    quiet();
    Vec x;
    platform::DLSARG(ctx, 2, mat(2, {1.0, 2.0, 2.0, 4.0}), kB2, 1, x);
    // An assertion and not an expectation: the zero checked after the next call proves nothing
    // unless a nonzero code was there before it.
    ASSERT_EQ(platform::last_error_code(ctx), platform::kSingular);
    platform::DLSARG(ctx, 2, mat(2, {2.0, 1.0, 1.0, 3.0}), kB2, 1, x);
    EXPECT_EQ(platform::last_error_code(ctx), 0);
    platform::DLSADS(ctx, 2, mat(2, {1.0, 2.0, 2.0, 1.0}), kB2, x);
    ASSERT_EQ(platform::last_error_code(ctx), platform::kSingular);
    // With two degrees of freedom the quantile is -2 ln(1 - p), so the median is 2 ln 2. This also
    // shows that a successful DCHIIN clears a code left by a solver.
    EXPECT_NEAR(platform::DCHIIN(ctx, 0.5, 2.0), 2.0 * std::log(2.0), 1e-14);
    EXPECT_EQ(platform::last_error_code(ctx), 0);
}

TEST_F(Lib, BadSizesLeaveOutputsAndSetACode) {
    quiet();
    const Mat a = mat(2, {2.0, 1.0, 1.0, 3.0});
    // x and inv are shared by all the calls through reference captures and are not reset between
    // them, so a call that writes to either fails its own case and those that follow.
    Vec x = vec({5.0, 6.0});
    Mat inv = a;
    struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"DLSARG n=0", [&] { platform::DLSARG(ctx, 0, a, kB2, 1, x); }},
        {"DLSARG n>rows", [&] { platform::DLSARG(ctx, 3, a, kB2, 1, x); }},
        {"DLSARG b short", [&] { platform::DLSARG(ctx, 2, a, vec({1.0}), 1, x); }},
        {"DLSARG ipath", [&] { platform::DLSARG(ctx, 2, a, kB2, 3, x); }},
        {"DLSADS n<0", [&] { platform::DLSADS(ctx, -1, a, kB2, x); }},
        {"DLSADS b short", [&] { platform::DLSADS(ctx, 2, a, Vec(), x); }},
        {"DLSAQS n<=ncoda", [&] { platform::DLSAQS(ctx, 2, a, 2, kB2, x); }},
        {"DLSAQS band short", [&] { platform::DLSAQS(ctx, 2, Mat(1, 2, 1.0), 1, kB2, x); }},
        {"DLINRG n>cols", [&] { platform::DLINRG(ctx, 3, inv); }},
        {"DLINRG n=0", [&] { platform::DLINRG(ctx, 0, inv); }},
    };
    // Each entry breaks one precondition. DLSAQS, for instance, needs n above ncoda, so n = 2 with
    // 2 codiagonals is refused, and it needs ncoda + 1 rows of band storage, so a single row is
    // too few for ncoda = 1.
    for (auto& c : calls) {
        c.call();
        EXPECT_EQ(platform::last_error_code(ctx), platform::kBadArgument) << c.name;
        EXPECT_EQ(x, vec({5.0, 6.0})) << c.name;
        EXPECT_EQ(inv, a) << c.name;
    }
}

// Band storage with ncoda codiagonals from a dense symmetric matrix.
Mat band_of(const Mat& d, int ncoda) {
    const int n = d.rows();
    // The diagonal goes in the last row and codiagonal k lies k rows above it, each element
    // staying in its own column. With ncoda = 2, column 3 holds d(1, 3), d(2, 3), d(3, 3) from top
    // to bottom. The test k < j keeps the row index j - k at 1 or more, so the upper left corner
    // of the band stays unfilled.
    Mat b(ncoda + 1, n);
    for (int j = 1; j <= n; ++j)
        for (int k = 0; k <= ncoda && k < j; ++k) b(ncoda + 1 - k, j) = d(j - k, j);
    return b;
}

TEST_F(Lib, DlsaqsAgreesWithADenseSolve) {
    for (int ncoda : {1, 2, 3}) {
        const int n = 9;
        Mat d(n, n);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                const int k = std::abs(i - j);
                // The value depends on the distance from the diagonal and on i + j, so the matrix
                // is symmetric. The off-diagonal elements of a row sum to less than 2 * (0.67 +
                // 0.4 + 0.29), about 2.7, against a diagonal of at least 7. That makes the matrix
                // positive definite for each bandwidth tried.
                if (k <= ncoda) d(i, j) = k == 0 ? 6.0 + i : 1.0 / (k + 0.5) - 0.1 * (i + j) / n;
            }
        Vec b(n);
        for (int i = 1; i <= n; ++i) b(i) = std::sin(double(i));
        Vec dense, band;
        platform::DLSADS(ctx, n, d, b, dense);
        // The dense solution is the reference for the band solver, so the test ends here if it was
        // not obtained.
        ASSERT_EQ(platform::last_error_code(ctx), 0);
        const Mat bm = band_of(d, ncoda);
        const Mat bm0 = bm;
        platform::DLSAQS(ctx, n, bm, ncoda, b, band);
        EXPECT_EQ(platform::last_error_code(ctx), 0) << ncoda;
        EXPECT_EQ(bm, bm0);
        ASSERT_EQ(band.size(), n);
        for (int i = 1; i <= n; ++i) EXPECT_NEAR(band(i), dense(i), 1e-14) << ncoda << " " << i;
    }
}

TEST_F(Lib, DlsaqsReportsNotPositiveDefinite) {
    quiet();
    Mat d(4, 4);
    for (int i = 1; i <= 4; ++i) d(i, i) = 1.0;
    // The leading 2 by 2 minor is 1 - 4 = -3, so the matrix is not positive definite. It has one
    // codiagonal but is passed with two, the outer one being zero.
    for (int i = 1; i < 4; ++i) d(i, i + 1) = d(i + 1, i) = 2.0;
    Vec x = vec({1.0, 2.0, 3.0, 4.0});
    platform::DLSAQS(ctx, 4, band_of(d, 2), 2, vec({1.0, 1.0, 1.0, 1.0}), x);
    EXPECT_EQ(platform::last_error_code(ctx), platform::kSingular);
    EXPECT_EQ(x, vec({1.0, 2.0, 3.0, 4.0}));
}

// I + lambda K'K, K the (n - 2) x n second-difference matrix: its 1-norm is 1 + 16 lambda
// and its smallest eigenvalue 1, so lambda moves the condition over the warning's threshold.
Mat second_difference_penalty(int n, double lambda) {
    Mat d(n, n);
    for (int i = 1; i <= n; ++i) d(i, i) = 1.0;
    const double k[3] = {1.0, -2.0, 1.0};
    // Each row r of K adds lambda times the outer product of (1, -2, 1) at positions r to r + 2.
    // With n = 4 and lambda = 1, d(2, 2) becomes 1 + 4 + 1 = 6 and d(2, 3) becomes -2 - 2 = -4.
    // The result has two codiagonals, and for n below 3 it is the identity.
    for (int r = 1; r + 2 <= n; ++r)
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) d(r + p, r + q) += lambda * k[p] * k[q];
    return d;
}

Mat diagonal_of(std::initializer_list<double> v) {
    Mat d(static_cast<int>(v.size()), static_cast<int>(v.size()));
    int i = 0;
    // The comma operator raises i before it is used, so the first value lands at (1, 1).
    for (double x : v) ++i, d(i, i) = x;
    return d;
}

// The band solver warns when the reciprocal 1-norm condition number falls below machine
// epsilon, as the dense solver does for the same matrix; the solution is stored either way.
TEST_F(Lib, DlsaqsWarnsWhereTheDenseSolverDoes) {
    quiet();
    constexpr double eps = std::numeric_limits<double>::epsilon();
    // For the diagonal cases the reciprocal condition is smallest over largest element, 1.001 or
    // 0.999 times epsilon. The factor 4 matters: an estimate that left out the matrix norm would
    // see about 4 epsilon in both and never warn. For lambda = 5e14 the reciprocal is at most 1 /
    // (16 * 5e14) = 1.25e-16, below epsilon at about 2.2e-16.
    struct Case {
        const char* name;
        Mat dense;
        int code;
    } cases[] = {
        // A diagonal's condition is exact: the threshold itself, and the norm in it.
        {"diagonal just above eps", diagonal_of({4.0, 4.0, 4.0, 4.0, 4.0 * 1.001 * eps}), 0},
        {"diagonal just below eps", diagonal_of({4.0, 4.0, 4.0, 4.0, 4.0 * 0.999 * eps}), platform::kIllConditioned},
        {"quarterly penalty", second_difference_penalty(60, 1600.0), 0},
        {"penalty 1e14", second_difference_penalty(60, 1e14), 0},
        {"penalty 5e14", second_difference_penalty(60, 5e14), platform::kIllConditioned},
    };
    for (const auto& c : cases) {
        const int n = c.dense.rows();
        Vec b(n);
        for (int i = 1; i <= n; ++i) b(i) = 1.0 + 0.5 * std::sin(double(i));
        // The band result starts with the wrong length, so the size check at the end of the loop
        // shows that a solution was stored even when the solver warned.
        Vec dense, band = vec({7.0});
        platform::DLSADS(ctx, n, c.dense, b, dense);
        EXPECT_EQ(platform::last_error_code(ctx), c.code) << c.name << " (dense)";
        err.str("");
        // The default actions hold for the band call alone. The dense solve before it ran silently
        // and err has just been emptied, so whatever err holds afterwards comes from DLSAQS.
        platform::ERSET(ctx, 0, 2, 2);
        EXPECT_NO_THROW(platform::DLSAQS(ctx, n, band_of(c.dense, 2), 2, b, band)) << c.name;
        // Switched off again before the next case's dense solve. The code is read after this call,
        // so ERSET must leave the last error code as it is.
        platform::ERSET(ctx, 0, 0, 0);
        EXPECT_EQ(platform::last_error_code(ctx), c.code) << c.name;
        EXPECT_EQ(err.str(), c.code == 0 ? ""
                                         : "*** WARNING ERROR 1 from DLSAQS. The matrix is too "
                                           "ill-conditioned; the solution might not be accurate.\n")
            << c.name;
        EXPECT_EQ(band.size(), n) << c.name;
    }
}

// What the error actions do with a condition: print to the message unit, and stop.
TEST_F(Lib, ActionsOffGiveNoMessageAndNoStop) {
    quiet();
    Vec x;
    Mat s = mat(2, {1.0, 2.0, 2.0, 4.0});
    EXPECT_NO_THROW(platform::DLSARG(ctx, 2, s, kB2, 1, x));
    EXPECT_NO_THROW(platform::DLINRG(ctx, 2, s));
    EXPECT_NO_THROW(platform::DLSADS(ctx, 2, mat(2, {1.0, 2.0, 2.0, 1.0}), kB2, x));
    EXPECT_NO_THROW(platform::DCHIIN(ctx, 2.0, 1.0));
    EXPECT_EQ(err.str(), "");
}

TEST_F(Lib, DefaultActionsPrintAndStopOnFatal) {
    Mat s = mat(2, {1.0, 2.0, 2.0, 4.0});
    try {
        platform::DLINRG(ctx, 2, s);
        FAIL() << "no stop";
    } catch (const platform::ProgramStop& st) {
        // The exit code carried by the stop is separate from the library's error code, which is
        // the 2 printed in the message.
        EXPECT_EQ(st.code, 3);
    }
    EXPECT_EQ(err.str(), "*** FATAL ERROR 2 from DLINRG. The matrix is singular.\n");
    // The code has to be stored before the stop is thrown, so that a caller who catches
    // ProgramStop can still ask what went wrong.
    EXPECT_EQ(platform::last_error_code(ctx), platform::kSingular);

    // The stream keeps adding to its text; without this the next search would also run over the
    // DLINRG message.
    err.str("");
    Vec x;
    EXPECT_THROW(platform::DLSADS(ctx, 2, mat(2, {1.0, 2.0, 2.0, 1.0}), kB2, x),
                 platform::ProgramStop);
    EXPECT_NE(err.str().find("from DLSADS"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("not positive definite"), std::string::npos) << err.str();

    // A bad argument is a terminal condition: it stops too.
    EXPECT_THROW(platform::DCHIIN(ctx, 1.5, 3.0), platform::ProgramStop);
}

TEST_F(Lib, WarningPrintsWithoutStopping) {
    Vec x;
    EXPECT_NO_THROW(platform::DLSARG(ctx, 2, mat(2, {1.0, 1.0, 1.0, 1.0 + kTiny}), kB2, 1, x));
    EXPECT_EQ(platform::last_error_code(ctx), platform::kIllConditioned);
    // x was passed in empty, so a length of 2 shows that the solution was stored along with the
    // warning.
    EXPECT_EQ(x.size(), 2);
    EXPECT_NE(err.str().find("*** WARNING ERROR 1 from DLSARG."), std::string::npos) << err.str();
}

TEST_F(Lib, MessagesGoToTheMessageUnit) {
    ctx.units.open_window(7, "Progress");
    // Directs the library's messages to unit 7, the window just opened. The checks below want the
    // text on that window's first line and nothing in err.
    platform::UMACH(ctx, -3, 7);
    platform::ERSET(ctx, 0, -1, 0);  // print, but do not stop
    Mat s = mat(2, {1.0, 2.0, 2.0, 4.0});
    platform::DLINRG(ctx, 2, s);
    EXPECT_EQ(ctx.console.line(7, 1), "*** FATAL ERROR 2 from DLINRG. The matrix is singular.");
    EXPECT_EQ(err.str(), "");
}


// Each solver's conditions under both settings of the solvers: switched off, then back to
// the defaults after ERSET(0, 0, 0) and ERSET(0, 2, 2).
TEST_F(Lib, EachSolverConditionPrintsAndStopsAsErsetSays) {
    struct Case {
        const char* routine;
        std::initializer_list<double> a;
        int code;
        // True where the condition should stop the program under the default actions. It also
        // selects the word FATAL or WARNING expected in the message.
        bool fatal;
        const char* text;
    } cases[] = {
        {"DLSARG", {1.0, 2.0, 2.0, 4.0}, platform::kSingular, true, "singular"},
        {"DLSARG", {1.0, 1.0, 1.0, 1.0 + kTiny}, platform::kIllConditioned, false, "ill-conditioned"},
        {"DLSADS", {1.0, 2.0, 2.0, 1.0}, platform::kSingular, true, "not positive definite"},
        {"DLSADS", {0.0, 0.0, 0.0, 0.0}, platform::kSingular, true, "not positive definite"},
        {"DLSADS", {1.0, 1.0, 1.0, 1.0 + kTiny}, platform::kIllConditioned, false, "ill-conditioned"},
        {"DLINRG", {1.0, 2.0, 2.0, 4.0}, platform::kSingular, true, "singular"},
        {"DLINRG", {1.0, 1.0, 1.0, 1.0 + kTiny}, platform::kIllConditioned, false, "ill-conditioned"},
    };
    // Builds a new matrix and solution for each run. Each case is run twice and DLINRG overwrites
    // its matrix, so a shared one would hand the second run the inverse from the first.
    auto call = [&](const Case& c) {
        Vec x;
        Mat a = mat(2, c.a);
        const std::string r = c.routine;
        if (r == "DLSARG") platform::DLSARG(ctx, 2, a, kB2, 1, x);
        if (r == "DLSADS") platform::DLSADS(ctx, 2, a, kB2, x);
        if (r == "DLINRG") platform::DLINRG(ctx, 2, a);
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.routine) + " " + c.text;
        err.str("");
        platform::ERSET(ctx, 0, 0, 0);
        EXPECT_NO_THROW(call(c)) << name;
        EXPECT_EQ(platform::last_error_code(ctx), c.code) << name;
        EXPECT_EQ(err.str(), "") << name;

        platform::ERSET(ctx, 0, 2, 2);
        bool stopped = false;
        try {
            call(c);
        } catch (const platform::ProgramStop&) {
            stopped = true;
        }
        EXPECT_EQ(stopped, c.fatal) << name;
        EXPECT_EQ(platform::last_error_code(ctx), c.code) << name;
        const std::string head = std::string("*** ") + (c.fatal ? "FATAL" : "WARNING") +
                                 " ERROR " + std::to_string(c.code) + " from " + c.routine + ".";
        const std::string printed = err.str();
        // Searching backwards from position 0 can only match at the very start, so this requires
        // the message to begin with the heading.
        EXPECT_EQ(printed.rfind(head, 0), 0u) << name << ": " << printed;
        EXPECT_NE(printed.find(c.text), std::string::npos) << name << ": " << printed;
        // One line break means one message: a condition must not be reported twice on its way out
        // of the solver.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << name << ": " << printed;
    }
}

// Only the upper triangle of the positive definite matrix is read.
TEST_F(Lib, DlsadsReadsTheUpperTriangleOnly) {
    // The lower triangle is NaN. Had the solver used any of it in its arithmetic, the NaN would
    // spread into the solution, and a NaN fails every EXPECT_NEAR.
    Mat a = mat(3, {4.0, 1.0, 0.5, kNaN, 3.0, -1.0, kNaN, kNaN, 5.0});
    const Vec xs = vec({1.0, -2.0, 0.25});
    Vec b(3);
    // The symmetric matrix that the upper triangle stands for, needed to form the right-hand side.
    // It is a plain array with indices from 0, hence the i - 1 and j - 1 below.
    const double full[3][3] = {{4.0, 1.0, 0.5}, {1.0, 3.0, -1.0}, {0.5, -1.0, 5.0}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) b(i) += full[i - 1][j - 1] * xs(j);
    Vec x;
    platform::DLSADS(ctx, 3, a, b, x);
    EXPECT_EQ(platform::last_error_code(ctx), 0);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(x(i), xs(i), 1e-14) << i;
}

// Larger systems against a residual check, so that every work array is used at full size.
TEST_F(Lib, LargerSystemsSolveAndInvert) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> unif(-1.0, 1.0);
    for (int n : {1, 5, 17, 40}) {
        // g gets a diagonal of at least 2n - 1 while its other elements stay within 1 in size, so
        // every row is dominated by its diagonal and g is invertible for each n.
        Mat g(n, n), spd(n, n);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) g(i, j) = unif(gen) + (i == j ? 2.0 * n : 0.0);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                // spd is the transpose of g times g, which is symmetric and, as g is invertible,
                // positive definite.
                double s = 0.0;
                for (int k = 1; k <= n; ++k) s += g(k, i) * g(k, j);
                spd(i, j) = s;
            }
        Vec b(n);
        for (int i = 1; i <= n; ++i) b(i) = unif(gen);
        auto residual = [&](const Mat& a, const Vec& x) {
            double r = 0.0;
            for (int i = 1; i <= n; ++i) {
                // Starting from -b(i) makes the finished sum the residual of row i; the largest
                // absolute value over the rows is returned.
                double s = -b(i);
                for (int j = 1; j <= n; ++j) s += a(i, j) * x(j);
                r = std::max(r, std::fabs(s));
            }
            return r;
        };
        Vec x, y;
        platform::DLSARG(ctx, n, g, b, 1, x);
        EXPECT_EQ(platform::last_error_code(ctx), 0) << n;
        EXPECT_LT(residual(g, x), 1e-13) << n;
        platform::DLSADS(ctx, n, spd, b, y);
        EXPECT_EQ(platform::last_error_code(ctx), 0) << n;
        // The elements of spd grow with n squared, the diagonal being about 4n^2, and so does the
        // rounding error in the residual. For n = 40 the limit is 1.6e-10.
        EXPECT_LT(residual(spd, y), 1e-13 * n * n) << n;
        Mat inv = g;
        platform::DLINRG(ctx, n, inv);
        EXPECT_EQ(platform::last_error_code(ctx), 0) << n;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                double s = 0.0;
                for (int k = 1; k <= n; ++k) s += g(i, k) * inv(k, j);
                ASSERT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13) << n << " " << i << "," << j;
            }
    }
}

// ---------------------------------------------------------------------------------------
// Chi-square quantile against an independent long-double evaluation

// Regularized lower incomplete gamma P(a, x): series below a + 1, continued fraction above.
long double gamma_p(long double a, long double x) {
    if (x <= 0) return 0;
    // The common factor x^a e^(-x) / Gamma(a), formed through logarithms so that the power and the
    // gamma function cannot overflow on their own.
    const long double lead = std::exp(a * std::log(x) - x - std::lgamma(a));
    if (x < a + 1) {
        // Each term is the one before times x / (a + k). For a = 1 and x = 1 the terms are 1, 1/2,
        // 1/6 and so on, with sum e - 1; times the factor 1/e this gives 1 - 1/e, about 0.632. The
        // loop ends once a term is too small to change the sum.
        long double term = 1 / a, sum = term;
        for (int k = 1; k < 10000 && std::fabs(term) > std::fabs(sum) * 1e-21L; ++k) {
            term *= x / (a + k);
            sum += term;
        }
        return lead * sum;
    }
    // Lentz's method for Q(a, x).
    const long double tiny = 1e-4000L;
    // c and d carry the ratios of successive numerators and denominators, and h is the fraction so
    // far. The constant tiny replaces a zero that would otherwise be divided by; 1e-4000 relies on
    // a long double with a wider exponent range than double.
    long double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
    for (int i = 1; i < 10000; ++i) {
        const long double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        const long double del = d * c;
        h *= del;
        // del is the factor by which this step changed h, so a value of 1 means the fraction has
        // settled.
        if (std::fabs(del - 1) < 1e-21L) break;
    }
    // The fraction gives the upper tail, so the lower one is its complement. With a = 1 the first
    // step has an = 0, h stays 1 / x, and the result is 1 - e^(-x), as it should be for the
    // exponential distribution.
    return 1 - lead * h;
}

// Inverts the chi-square distribution function, P(df / 2, x / 2), by bisection. The upper end
// doubles until it passes the quantile: for p = 0.95 and df = 2 it goes 1, 2, 4, 8 and the answer
// 5.99 lies in 0 to 8. Two hundred halvings then exceed the precision of a long double. p has to
// be below 1.
long double chi2_quantile_ref(double p, double df) {
    long double lo = 0, hi = 1;
    while (gamma_p(df / 2.0L, hi / 2) < p) hi *= 2;
    for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2;
        (gamma_p(df / 2.0L, mid / 2) < p ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

TEST_F(Lib, DchiinMatchesReferenceQuantiles) {
    for (int df = 1; df <= 31; ++df)
        for (double p : {0.025, 0.05, 0.95, 0.975}) {
            const double q = platform::DCHIIN(ctx, p, df);
            const double ref = double(chi2_quantile_ref(p, df));
            // The tolerance is relative because the quantiles run from about 0.001 at df = 1, p =
            // 0.025 to about 48 at df = 31, p = 0.975.
            EXPECT_NEAR(q, ref, 1e-10 * ref) << "df " << df << " p " << p;
            EXPECT_EQ(platform::last_error_code(ctx), 0);
        }
    // Closed form for two degrees of freedom and table values.
    for (double p : {0.025, 0.05, 0.95, 0.975})
        EXPECT_NEAR(platform::DCHIIN(ctx, p, 2.0), -2.0 * std::log1p(-p), 1e-13);
    // This value is the square of 1.959964, the 0.975 point of the normal distribution, since
    // chi-square with one degree of freedom is a squared normal.
    EXPECT_NEAR(platform::DCHIIN(ctx, 0.95, 1.0), 3.841458820694124, 1e-12);
    EXPECT_NEAR(platform::DCHIIN(ctx, 0.95, 10.0), 18.307038053275146, 1e-11);
    EXPECT_NEAR(platform::DCHIIN(ctx, 0.975, 1.0), 5.023886187314888, 1e-12);
}

TEST_F(Lib, DchiinRefusesArgumentsOutsideItsDomain) {
    quiet();
    // p must lie strictly between 0 and 1, and the degrees of freedom must be finite and at least
    // 0.5: 0.4 is refused here, while the call after the loop shows that 0.5 is accepted. A
    // refusal gives NaN as well as the error code.
    const double cases[][2] = {{0.0, 3.0}, {1.0, 3.0}, {-0.1, 3.0}, {kNaN, 3.0},
                               {0.5, 0.4}, {0.5, kNaN}, {0.5, -1.0}, {0.5, kInf}};
    for (const auto& c : cases) {
        EXPECT_TRUE(std::isnan(platform::DCHIIN(ctx, c[0], c[1]))) << c[0] << " " << c[1];
        EXPECT_EQ(platform::last_error_code(ctx), platform::kBadArgument);
    }
    EXPECT_FALSE(std::isnan(platform::DCHIIN(ctx, 0.5, 0.5)));
}

// ---------------------------------------------------------------------------------------
// Generators

TEST_F(Lib, OptionOneIsTheMinimalStandardSequence) {
    platform::RNSET(ctx, 1);
    // Each state is the one before times 16807 modulo 2^31 - 1. From seed 1 that gives 16807, then
    // 16807^2 = 282475249, and only the third product passes the modulus.
    const std::int32_t expect[] = {16807, 282475249, 1622650073, 984943658, 1144108930};
    for (std::int32_t e : expect) {
        double u;
        platform::dRNUN(ctx, 1, &u);
        EXPECT_EQ(ctx.rng.seed_value(), e);
        // Exact equality is meant: the uniform is the new state divided by the modulus, a single
        // rounded division that is repeated here.
        EXPECT_EQ(u, double(e) / 2147483647.0);
    }
    // The 10000th value of the sequence from seed 1 is 1043618065.
    platform::RNSET(ctx, 1);
    std::vector<double> r(10000);
    platform::dRNUN(ctx, 10000, r.data());
    EXPECT_EQ(ctx.rng.seed_value(), 1043618065);
}

TEST_F(Lib, ASeedGivesTheSameStreamEveryTime) {
    for (int option : {1, 4}) {
        std::vector<double> a(500), b(500), c(500);
        platform::RNOPT(ctx, option);
        platform::RNSET(ctx, 987654);
        platform::dRNUN(ctx, 500, a.data());
        // Under option 4 the seed call must also discard the shuffle table left by the first run,
        // otherwise b would begin with old values and differ from a.
        platform::RNSET(ctx, 987654);
        platform::dRNUN(ctx, 500, b.data());
        platform::RNSET(ctx, 987655);
        platform::dRNUN(ctx, 500, c.data());
        EXPECT_EQ(a, b) << option;
        EXPECT_NE(a, c) << option;
        for (double u : a) {
            EXPECT_GT(u, 0.0);
            EXPECT_LT(u, 1.0);
        }
    }
}

TEST_F(Lib, OptionFourShufflesTheSequenceFromTheCurrentState) {
    platform::RNSET(ctx, 4242);
    std::vector<double> head(37);
    platform::dRNUN(ctx, 37, head.data());  // option 1 first
    // After 37 draws the state is no longer the seed, so the comparison below tells a shuffle
    // started from the current state from one restarted at 4242.
    const std::int32_t state = ctx.rng.seed_value();
    platform::RNOPT(ctx, 4);
    // The standard library's shuffling engine with a table of 128 entries serves as the reference.
    // Its multiplier is 397204094, not the 16807 of option 1, over the same modulus.
    std::shuffle_order_engine<
        std::linear_congruential_engine<std::uint_fast32_t, 397204094, 0, 2147483647>, 128>
        ref(static_cast<std::uint_fast32_t>(state));
    for (int i = 0; i < 1000; ++i) {
        double u;
        platform::dRNUN(ctx, 1, &u);
        ASSERT_EQ(u, double(ref()) / 2147483647.0) << i;
        if (i % 100 == 0) platform::RNOPT(ctx, 4);  // selecting it again keeps the stream
    }
    // Back to option 1: the multiplicative sequence continues where the shuffle left it.
    const std::int64_t x = ctx.rng.seed_value();
    platform::RNOPT(ctx, 1);
    double u;
    platform::dRNUN(ctx, 1, &u);
    EXPECT_EQ(ctx.rng.seed_value(), x * 16807 % kM);
}

TEST_F(Lib, SelfSeedingTakesTheTimeOfDay) {
    platform::LocalTime t;
    t.hour = 13;
    t.minute = 45;
    t.second = 7;
    // The lambda captures t by reference, so later assignments to t move the context's clock.
    ctx.clock.set_source([&] { return t; });
    // The seed is 10000 * hour + 100 * minute + second + 1, here 130000 + 4500 + 7 + 1. Asking for
    // it does not seed the generator, as the next check shows.
    EXPECT_EQ(platform::time_of_day_seed(ctx), 134508);
    EXPECT_FALSE(ctx.rng.seeded());
    double u;
    platform::dRNUN(ctx, 1, &u);
    EXPECT_TRUE(ctx.rng.seeded());
    EXPECT_EQ(ctx.rng.seed_value(), std::int64_t(134508) * 16807 % kM);

    // Later draws do not reseed, whatever the clock says.
    t.second = 30;
    const std::int64_t x = ctx.rng.seed_value();
    platform::dRNUN(ctx, 1, &u);
    EXPECT_EQ(ctx.rng.seed_value(), x * 16807 % kM);

    t = platform::LocalTime{};  // midnight gives 1, which is not above 1
    // A time that gives no seed above 1 is replaced by the fixed seed 123457.
    EXPECT_EQ(platform::time_of_day_seed(ctx), 123457);
    platform::RNSET(ctx, 0);  // seed 0: from the clock again at the next draw
    std::int32_t k;
    platform::RNUND(ctx, 1, 10, &k);
    // A single integer costs one step of the sequence, so the state is the clock's seed advanced
    // once.
    EXPECT_EQ(ctx.rng.seed_value(), std::int64_t(123457) * 16807 % kM);
}

TEST_F(Lib, NormalDrawsAreInverseNormalOfOneUniformEach) {
    platform::RNSET(ctx, 20240601);
    platform::RNOPT(ctx, 4);
    const int n = 1000000;
    // Copied after seeding and choosing the option but before the draw, so that it yields the same
    // uniforms DRNNOR is about to use.
    platform::Rng replay = ctx.rng;
    std::vector<double> z(n);
    platform::DRNNOR(ctx, n, z.data());
    double sum = 0.0;
    for (double v : z) sum += v;
    const double mean = sum / n;
    double ss = 0.0;
    for (double v : z) ss += (v - mean) * (v - mean);
    const double var = ss / (n - 1);
    // Five standard errors for a million draws: 0.005 for the mean, and about 0.007 for the
    // variance below, whose standard error is sqrt(2 / n).
    EXPECT_LT(std::fabs(mean), 5.0 / std::sqrt(double(n)));
    EXPECT_LT(std::fabs(var - 1.0), 5.0 * std::sqrt(2.0 / n));

    // Normal i is matched with uniform i, so a routine that used two uniforms for one normal, or
    // skipped one, would fall out of step and fail at once.
    for (int i = 0; i < 20000; ++i) {
        const long double u = replay.next(1);
        const long double zi = z[i];
        // Compare in the tail that is small, where the uniform is accurate.
        if (u < 0.5L) {
            const long double phi = 0.5L * std::erfc(-zi / std::sqrt(2.0L));
            ASSERT_NEAR(double(phi / u), 1.0, 1e-14) << i << " u " << double(u);
        } else {
            const long double q = 0.5L * std::erfc(zi / std::sqrt(2.0L));
            ASSERT_NEAR(double(q / (1 - u)), 1.0, 1e-14) << i << " u " << double(u);
        }
    }
}

TEST_F(Lib, IntegersCoverOneToKEvenly) {
    platform::RNSET(ctx, 777);
    const int k = 7, n = 70000;
    std::vector<std::int32_t> ir(n);
    platform::RNUND(ctx, n, k, ir.data());
    // One slot more than k, so that a value counts itself at its own index; slot 0 stays empty.
    std::vector<int> count(k + 1, 0);
    for (std::int32_t v : ir) {
        ASSERT_GE(v, 1);
        ASSERT_LE(v, k);
        ++count[v];
    }
    double chi2 = 0.0;
    for (int v = 1; v <= k; ++v) chi2 += std::pow(count[v] - n / double(k), 2) / (n / double(k));
    EXPECT_LT(chi2, 24.3);  // 6 degrees of freedom, upper 0.05% point

    // One uniform each: 1 + floor(k u).
    platform::RNSET(ctx, 31337);
    // The copy replays the uniforms behind the integers. For k = 1000 a uniform of 0.4567 gives 1
    // + 456 = 457.
    platform::Rng replay = ctx.rng;
    std::int32_t got[50];
    platform::RNUND(ctx, 50, 1000, got);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], 1 + int(1000 * replay.next(1)));

    std::int32_t one[5];
    platform::RNUND(ctx, 5, 1, one);
    for (std::int32_t v : one) EXPECT_EQ(v, 1);

    // No integer lies in 1..0: zeros, and the stream does not move.
    const std::int32_t before = ctx.rng.seed_value();
    // Filled with 9 so that zeros written by the call can be told from an array it left alone.
    std::int32_t none[3] = {9, 9, 9};
    platform::RNUND(ctx, 3, 0, none);
    EXPECT_EQ(none[0], 0);
    EXPECT_EQ(none[2], 0);
    EXPECT_EQ(ctx.rng.seed_value(), before);
}

// The state from which the next option-1 step gives `target`: target / 16807 modulo 2^31 - 1.
std::int32_t state_before(std::int64_t target) {
    // The modulus is prime, so by Fermat's little theorem this power is the inverse. It is built
    // by repeated squaring: base runs through 16807, its square, its fourth power and so on, and
    // inv takes those whose bit is set in e. Both factors stay below 2^31, so each product fits in
    // 64 bits.
    std::int64_t inv = 1, base = 16807, e = kM - 2;  // 16807^(M-2) is its inverse
    for (; e > 0; e >>= 1, base = base * base % kM)
        if (e & 1) inv = inv * base % kM;
    return static_cast<std::int32_t>(target * inv % kM);
}

// The two ends of the sequence: the states 1 and 2^31 - 2 give the smallest and the
// largest uniform, which still lie inside (0, 1).
TEST_F(Lib, TheExtremeStatesStayInsideTheOpenInterval) {
    struct Case {
        std::int64_t target;
        const char* name;
    } cases[] = {{1, "smallest"}, {kM - 1, "largest"}};
    for (const auto& c : cases) {
        // Checks the helper first: one step from the computed state must reach the target, or the
        // cases below would not test the extremes.
        ASSERT_EQ(std::int64_t(state_before(c.target)) * 16807 % kM, c.target);
        platform::RNSET(ctx, state_before(c.target));
        double u;
        platform::dRNUN(ctx, 1, &u);
        EXPECT_EQ(u, double(c.target) / 2147483647.0) << c.name;
        EXPECT_GT(u, 0.0) << c.name;
        EXPECT_LT(u, 1.0) << c.name;

        platform::RNSET(ctx, state_before(c.target));
        double z;
        platform::DRNNOR(ctx, 1, &z);
        ASSERT_TRUE(std::isfinite(z)) << c.name;
        // The tail is taken on the side where z lies, so that a probability of about 4.7e-10 is
        // compared in relative terms and not lost beside 1.
        const long double tail = c.target == 1 ? 0.5L * std::erfc(-(long double)z / std::sqrt(2.0L))
                                               : 0.5L * std::erfc((long double)z / std::sqrt(2.0L));
        const long double want = c.target == 1 ? (long double)u : 1.0L - (long double)u;
        EXPECT_NEAR(double(tail / want), 1.0, 1e-13) << c.name << " z " << z;
        // A tail probability of 1 / (2^31 - 1) corresponds to a normal value of about 6.1 in size.
        EXPECT_GT(std::fabs(z), 6.0) << c.name;

        // 1 + floor(k / M) is 1 for k below M; 1 + floor(k (M - 1) / M) is k, never k + 1.
        for (std::int32_t k : {1, 2, 7, 1000, 2147483646, 2147483647}) {
            if (c.target == 1 && k == 2147483647) continue;  // k / M = 1 exactly: no margin
            platform::RNSET(ctx, state_before(c.target));
            std::int32_t v;
            platform::RNUND(ctx, 1, k, &v);
            // For the largest uniform and k = 1000 the product is 1000 less about 4.7e-7, so its
            // floor is 999 and the result 1000. A product rounded up to 1000 would give 1001,
            // outside the range.
            EXPECT_EQ(v, c.target == 1 ? 1 : k) << c.name << " " << k;
        }
    }
}

using Shuffled = std::shuffle_order_engine<
    std::linear_congruential_engine<std::uint_fast32_t, 397204094, 0, 2147483647>, 128>;

// Whichever routine draws first seeds the generator from the clock as it is at that draw,
// under either option; selecting the option does not seed it.
TEST_F(Lib, SelfSeedingHappensAtTheFirstDrawOfAnyRoutine) {
    const char* const routines[] = {"dRNUN", "DRNNOR", "RNUND"};
    for (int option : {1, 4})
        for (const std::string r : routines) {
            // A new context for each pair of option and routine, since the generator must be
            // unseeded at the start and the first draw ends that state for good.
            Context c{dir.path()};
            platform::LocalTime t;
            t.hour = 1;
            c.clock.set_source([&] { return t; });
            platform::RNOPT(c, option);
            EXPECT_FALSE(c.rng.seeded()) << r << " " << option;
            // The clock moves on after the option is chosen. The expected seed is that of
            // 09:05:03, which is 90504; a seed taken at the RNOPT call would come from 01:00:00
            // and be 10001.
            t.hour = 9;
            t.minute = 5;
            t.second = 3;
            const std::uint_fast32_t seed = 10000 * 9 + 100 * 5 + 3 + 1;
            double u;
            std::int32_t k;
            if (r == "dRNUN") platform::dRNUN(c, 1, &u);
            if (r == "DRNNOR") platform::DRNNOR(c, 1, &u);
            if (r == "RNUND") platform::RNUND(c, 1, 5, &k);
            EXPECT_TRUE(c.rng.seeded()) << r << " " << option;
            t.hour = 17;  // later draws ignore the clock
            // The standard engine with multiplier 16807 and modulus 2^31 - 1, the same sequence as
            // option 1.
            std::minstd_rand0 ref1(seed);
            Shuffled ref4(seed);
            for (int i = 0; i < 6; ++i) {
                const double want = double(option == 1 ? ref1() : ref4()) / 2147483647.0;
                // The reference value for this round has already been drawn above, so skipping the
                // comparison still keeps both sequences in step. This relies on each of the three
                // routines using one uniform for one result.
                if (i == 0) continue;  // the first routine's own draw
                platform::dRNUN(c, 1, &u);
                EXPECT_EQ(u, want) << r << " " << option << " " << i;
            }
        }
}

// The default generator's normals too: mean, variance, fourth moment and lower tail.
TEST_F(Lib, DefaultGeneratorNormalsMatchTheNormalMoments) {
    platform::RNSET(ctx, 1234567);
    ASSERT_EQ(ctx.rng.option(), 1);
    const int n = 1000000;
    std::vector<double> z(n);
    platform::DRNNOR(ctx, n, z.data());
    double m1 = 0.0;
    for (double v : z) m1 += v;
    m1 /= n;
    // The second and fourth moments are taken about the sample mean, which is why the mean needs
    // its own pass first.
    double m2 = 0.0, m4 = 0.0;
    int below = 0;
    for (double v : z) {
        const double d = (v - m1) * (v - m1);
        m2 += d;
        m4 += d * d;
        // A comparison adds 1 or 0. The limit is the 2.5% point of the normal distribution, so
        // about 25000 of the million values should fall below it.
        below += v < -1.959963984540054;
    }
    m2 /= n;
    m4 /= n;
    EXPECT_LT(std::fabs(m1), 5.0 / std::sqrt(double(n)));
    EXPECT_LT(std::fabs(m2 - 1.0), 5.0 * std::sqrt(2.0 / n));
    // The ratio of the fourth moment to the squared second is 3 for a normal distribution, with a
    // standard error near sqrt(24 / n), about 0.005 here.
    EXPECT_LT(std::fabs(m4 / (m2 * m2) - 3.0), 5.0 * std::sqrt(24.0 / n));
    EXPECT_LT(std::fabs(below / double(n) - 0.025), 5.0 * std::sqrt(0.025 * 0.975 / n));
}

// Every 1..K equally often under both options, judged by the chi-square statistic's upper
// 0.01% point.
TEST_F(Lib, IntegersCoverOneToKEvenlyForSeveralK) {
    for (int option : {1, 4})
        for (int k : {2, 3, 4, 10, 31}) {
            platform::RNOPT(ctx, option);
            platform::RNSET(ctx, 9001 + k);
            // The sample grows with k so that each value is expected 5000 times, whatever k is.
            const int n = 5000 * k;
            std::vector<std::int32_t> ir(n);
            platform::RNUND(ctx, n, k, ir.data());
            std::vector<int> count(k + 2, 0);
            for (std::int32_t v : ir) {
                ASSERT_GE(v, 1) << k;
                ASSERT_LE(v, k) << k;
                ++count[v];
            }
            double chi2 = 0.0;
            for (int v = 1; v <= k; ++v) chi2 += std::pow(count[v] - 5000.0, 2) / 5000.0;
            // k counts with a fixed total leave k - 1 degrees of freedom. The limit comes from the
            // reference quantile in this test file, so it does not depend on DCHIIN.
            EXPECT_LT(chi2, double(chi2_quantile_ref(0.9999, k - 1))) << option << " " << k;
        }
}

TEST_F(Lib, RnoptRefusesUnknownOptions) {
    quiet();
    platform::RNOPT(ctx, 2);
    EXPECT_EQ(platform::last_error_code(ctx), platform::kBadArgument);
    EXPECT_EQ(ctx.rng.option(), 1);
}

// ---------------------------------------------------------------------------------------
// Vector helpers

TEST(NumlibVectors, IndexOfMinAndMax) {
    struct Case {
        std::vector<double> x;
        // The results count the elements visited, from 1, and are not array positions: with stride
        // 2 the minimum of 1, 0, -1 is element 3, though it stands at offset 4 in the array. A
        // length of zero or less gives 0. A NaN that is not first is passed over, because
        // comparisons with it are false.
        int n, stride, imin, imax;
    } cases[] = {
        {{3, 1, 4, 1, 5, 9, 2, 6}, 8, 1, 2, 6},
        {{2, 2, 2}, 3, 1, 1, 1},                  // ties: the first
        {{5, 0, 5, 0}, 4, 1, 2, 1},
        {{1, 9, 0, 9, -1, 9}, 3, 2, 3, 1},        // every second element: 1, 0, -1
        {{kNaN, 1, -1}, 3, 1, 1, 1},              // nothing compares below/above a NaN start
        {{1, kNaN, -1, 3}, 4, 1, 3, 4},
        {{-0.0, 0.0}, 2, 1, 1, 1},
        {{1, 2}, 0, 1, 0, 0},
        {{1, 2}, -3, 1, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::index_of_min(c.n, c.x.data(), c.stride), c.imin) << c.x[0];
        EXPECT_EQ(platform::index_of_max(c.n, c.x.data(), c.stride), c.imax) << c.x[0];
    }
}

TEST(NumlibVectors, Dnrm2IsSafeFromOverflowAndUnderflow) {
    const double v1[] = {3.0, 4.0};
    EXPECT_EQ(platform::DNRM2(2, v1), 5.0);
    // Squaring these directly would give 9e600, far past the largest double at about 1.8e308, and
    // the small values below would square to zero. The norm therefore has to be scaled.
    const double big[] = {3e300, 4e300};
    EXPECT_NEAR(platform::DNRM2(2, big), 5e300, 5e285);
    const double small[] = {3e-300, 4e-300, 0.0};
    EXPECT_NEAR(platform::DNRM2(3, small), 5e-300, 5e-315);
    const double strided[] = {3.0, 100.0, 4.0};
    EXPECT_EQ(platform::DNRM2(2, strided, 2), 5.0);
    EXPECT_EQ(platform::DNRM2(0, v1), 0.0);
    // Two infinities are given because scaling one by the other would yield NaN where infinity is
    // wanted. A NaN among the elements does win over an infinity, as the next case shows.
    const double inf[] = {1.0, kInf, kInf};
    EXPECT_EQ(platform::DNRM2(3, inf), kInf);
    const double nan[] = {kInf, kNaN};
    EXPECT_TRUE(std::isnan(platform::DNRM2(2, nan)));
}

TEST(NumlibVectors, DiagonalHasMinOfRowsAndColumns) {
    Mat a(2, 3);
    a(1, 1) = 1.5;
    a(2, 2) = -2.5;
    // An element off the diagonal in the extra column, which must not turn up in the result.
    a(1, 3) = 9.0;
    EXPECT_EQ(platform::diagonal(a), vec({1.5, -2.5}));
    EXPECT_EQ(platform::diagonal(Mat()).size(), 0);
}

// ---------------------------------------------------------------------------------------
// Indexed sort

TEST(NumlibSort, SmallVectorsFollowTheDoubleEndedSelection) {
    struct Case {
        char order;
        std::vector<double> x;
        int stride;
        // The expected positions in sorted order, counted from 1 over the elements visited. The
        // length of this list is also the n passed to the sort, so with stride 2 three of the five
        // values take part.
        std::vector<std::int32_t> index;
    } cases[] = {
        {'A', {3, 3, 1, 1}, 1, {4, 3, 2, 1}},
        {'a', {3, 3, 1, 1}, 1, {4, 3, 2, 1}},
        {'D', {3, 3, 1, 1}, 1, {1, 2, 3, 4}},
        {'A', {1, 1, 0}, 1, {3, 2, 1}},       // not a stable order
        {'A', {0, 1, 1}, 1, {1, 2, 3}},
        {'A', {2, 1, 2}, 1, {2, 1, 3}},
        {'A', {2, 1, 1, 0}, 1, {4, 2, 3, 1}},
        {'A', {2, 2, 2, 2}, 1, {1, 2, 3, 4}},
        {'A', {5, 1, 4, 2, 3}, 1, {2, 4, 5, 3, 1}},
        {'A', {3, 2, 1}, 1, {3, 2, 1}},
        {'d', {1, 3, 2}, 1, {2, 3, 1}},
        {'A', {3, 9, 1, 9, 2}, 2, {2, 3, 1}},  // values 3, 1, 2
        {'A', {7}, 1, {1}},
    };
    for (const auto& c : cases) {
        const int n = int(c.index.size());
        std::vector<double> x0 = c.x;
        // Filled with -1, which is no valid position, so an entry the sort failed to write would
        // show.
        std::vector<std::int32_t> idx(n, -1);
        platform::DSORTQX(c.order, n, c.x.data(), c.stride, idx.data());
        EXPECT_EQ(idx, c.index) << c.order << " " << c.x[0] << " n " << n;
        EXPECT_EQ(c.x, x0);
    }
}

// The double-ended selection as its description reads, with positions from 1.
std::vector<std::int32_t> selection_as_described(const std::vector<double>& x) {
    const int n = int(x.size());
    // One entry more than needed so that positions can start at 1; the return statement drops
    // entry 0.
    std::vector<std::int32_t> index(n + 1);
    for (int i = 1; i <= n; ++i) index[i] = i;
    auto v = [&](std::int32_t i) { return x[i - 1]; };
    int lo = 1, hi = n;
    // Each pass places the smallest remaining value at lo and the largest at hi, then moves both
    // ends inward. With an odd count the last element is left alone in the middle, already in its
    // place.
    while (hi > lo) {
        std::int32_t mn = index[lo], mx = index[hi];
        // Orders the two end candidates. For {3, 3, 1, 1} the first pass swaps them to mn = 4, mx
        // = 1, and the values between displace neither; the second pass does the same with
        // positions 2 and 3, so the result is 4, 3, 2, 1.
        if (v(index[lo]) > v(index[hi])) std::swap(mn, mx);
        for (int k = lo + 1; k <= hi - 1; ++k) {
            if (v(index[k]) < v(mn)) {
                // The candidate that loses its place goes into slot k, so no position is lost or
                // doubled. The comparisons are strict, so an equal value does not displace the
                // candidate, and that fixes the order of ties.
                const std::int32_t old = mn;
                mn = index[k];
                index[k] = old;
            } else if (v(index[k]) > v(mx)) {
                const std::int32_t old = mx;
                mx = index[k];
                index[k] = old;
            }
        }
        index[lo] = mn;
        index[hi] = mx;
        ++lo;
        --hi;
    }
    return {index.begin() + 1, index.end()};
}

// Every vector of up to 8 values from {0, 1, 2}, and random vectors with ties of 9 to 15
// values: the order, ties included, is the selection's; descending order is sorted.
TEST(NumlibSort, UpToFifteenValuesTheOrderIsTheSelections) {
    std::vector<std::vector<double>> inputs;
    for (int n = 1; n <= 8; ++n) {
        // There are 3^n vectors of length n over three values, 9840 in all for lengths 1 to 8.
        int total = 1;
        for (int i = 0; i < n; ++i) total *= 3;
        for (int code = 0; code < total; ++code) {
            std::vector<double> x(n);
            // The base 3 digits of code become the values, lowest digit first: code 5 with n = 3
            // gives 2, 1, 0.
            for (int i = 0, c = code; i < n; ++i, c /= 3) x[i] = c % 3;
            inputs.push_back(x);
        }
    }
    std::mt19937 gen(29);
    for (int n = 9; n <= 15; ++n)
        for (int rep = 0; rep < 300; ++rep) {
            std::vector<double> x(n);
            // Four possible values, -1.5 to 1.5 in steps of 1, so a vector of nine or more is
            // certain to contain ties.
            for (double& v : x) v = double(gen() % 4) - 1.5;
            inputs.push_back(x);
        }
    for (const auto& x : inputs) {
        const int n = int(x.size());
        const std::vector<std::int32_t> want = selection_as_described(x);
        for (char order : {'A', 'a'}) {
            std::vector<std::int32_t> idx(n, -1);
            platform::DSORTQX(order, n, x.data(), 1, idx.data());
            ASSERT_EQ(idx, want) << order << " n " << n << " x[0] " << x[0];
        }
        for (char order : {'D', 'd'}) {
            std::vector<std::int32_t> idx(n, -1);
            platform::DSORTQX(order, n, x.data(), 1, idx.data());
            // In descending order the placing of ties is left open: the result must hold each
            // position once and give values that do not increase.
            std::vector<std::int32_t> perm = idx;
            std::sort(perm.begin(), perm.end());
            for (int i = 0; i < n; ++i) ASSERT_EQ(perm[i], i + 1) << order;
            for (int i = 1; i < n; ++i) ASSERT_GE(x[idx[i - 1] - 1], x[idx[i] - 1]) << order;
        }
    }
}

TEST(NumlibSort, LongVectorsAreSortedAndSurviveNaN) {
    std::mt19937 gen(5);
    // 16 is the first length above those whose order of ties is pinned, so from here on only
    // sortedness is required.
    for (int n : {16, 1000}) {
        std::vector<double> x(n);
        for (double& v : x) v = double(gen() % 50);  // many ties
        // Placed in the middle so that the sort has to move it to the end, in descending order as
        // well as ascending.
        x[n / 2] = kNaN;
        for (char order : {'A', 'D'}) {
            std::vector<std::int32_t> idx(n);
            platform::DSORTQX(order, n, x.data(), 1, idx.data());
            std::vector<std::int32_t> perm = idx;
            std::sort(perm.begin(), perm.end());
            for (int i = 0; i < n; ++i) ASSERT_EQ(perm[i], i + 1);
            EXPECT_TRUE(std::isnan(x[idx[n - 1] - 1]));  // the NaN last
            // Stops before the last entry, which is the NaN; a comparison with it is false and
            // would fail either assertion.
            for (int i = 1; i < n - 1; ++i) {
                const double a = x[idx[i - 1] - 1], b = x[idx[i] - 1];
                if (order == 'A')
                    ASSERT_LE(a, b) << n << " " << i;
                else
                    ASSERT_GE(a, b) << n << " " << i;
            }
        }
    }
}

}  // namespace
