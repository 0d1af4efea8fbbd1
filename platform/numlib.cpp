#include "platform/numlib.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/policies/policy.hpp>

#include "platform/context.hpp"

namespace platform {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------
// Error conditions

constexpr int kSeverities = 5;
const int kDefaultPrint[6] = {0, 0, 0, 1, 1, 1};
const int kDefaultStop[6] = {0, 0, 0, 0, 1, 1};
const char* const kSeverityName[6] = {"", "NOTE", "ALERT", "WARNING", "FATAL", "TERMINAL"};

constexpr int kWarning = 3;
constexpr int kFatal = 4;
constexpr int kTerminal = 5;

const char* const kTextSingular = "The matrix is singular.";
const char* const kTextNotPD = "The matrix is not positive definite.";
const char* const kTextIllConditioned =
    "The matrix is too ill-conditioned; the solution might not be accurate.";

// Records the condition, then prints and stops as the error actions of its severity say.
void condition(Context& ctx, int severity, int code, const char* routine, const std::string& text) {
    LibErrors& e = ctx.lib;
    e.last_code = code;
    if (e.print[severity] == 1) {
        const std::string msg = std::string("*** ") + kSeverityName[severity] + " ERROR " +
                                std::to_string(code) + " from " + routine + ". " + text;
        if (e.message_unit == -1)
            ctx.console.write_default(msg);
        else
            ctx.units.write(e.message_unit, msg);
    }
    if (e.stop[severity] == 1) stop(ctx, 3);
}

void bad_argument(Context& ctx, const char* routine, const std::string& text) {
    condition(ctx, kTerminal, kBadArgument, routine, text);
}

std::string size_text(int n) {
    return "N = " + std::to_string(n) + ": it must be positive and the arrays must hold N.";
}

// Per-thread work arrays of the solvers, so repeated solves do not allocate.
struct Work {
    std::vector<double> d1, d2, d3, d4;
    std::vector<lapack_int> i1, i2;
};
Work& work() {
    thread_local Work w;
    return w;
}
template <class T>
T* sized(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// The solution goes into x, which grows when the caller gave a shorter one.
void store(Vec& x, int n, const double* s) {
    if (x.size() < n) x.resize(n);
    std::copy(s, s + n, x.data());
}

bool well_conditioned(double rcond) { return rcond >= DBL_EPSILON; }

// 1-norm of the leading n x n block of a column-major matrix.
double norm1(int n, const double* a, int lda) {
    double best = 0.0;
    for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += std::fabs(a[std::size_t(j) * lda + i]);
        if (s > best || std::isnan(s)) best = s;
    }
    return best;
}

// Reciprocal 1-norm condition number of a positive definite band matrix from its Cholesky
// factor: Hager's estimate of the norm of the inverse (dlacn2, as dpbcon takes it), each of
// its products one pair of band solves. dpbcon's own careful triangular solves rescan the
// whole vector at every column, which makes a long band cost the square of its length.
// An overflowing solve gives an infinite or NaN estimate: the matrix counts as ill-conditioned.
double band_rcond(int n, int ncoda, const double* factor, int ldab, double anorm, Work& w) {
    if (!(anorm > 0.0)) return 0.0;
    double* v = sized(w.d4, 2 * std::size_t(n));
    double* est_x = v + n;
    lapack_int* isgn = sized(w.i2, n);
    lapack_int isave[3] = {0, 0, 0};
    lapack_int kase = 0;
    double ainvnm = 0.0;
    for (;;) {
        LAPACKE_dlacn2_work(n, v, est_x, isgn, &ainvnm, &kase, isave);
        if (kase == 0) break;
        // A is symmetric: the transposed product is the same solve.
        LAPACKE_dpbtrs_work(LAPACK_COL_MAJOR, 'U', n, ncoda, 1, factor, ldab, est_x, n);
    }
    if (ainvnm == 0.0) return 0.0;
    return (1.0 / ainvnm) / anorm;
}

}  // namespace

void ERSET(Context& ctx, int severity, int print_action, int stop_action) {
    if (severity < 0 || severity > kSeverities) return;
    auto apply = [](int* action, const int* dflt, int s, int a) {
        if (a == 0 || a == 1)
            action[s] = a;
        else if (a == 2)
            action[s] = dflt[s];
        // -1 (and anything else) leaves it
    };
    const int first = severity == 0 ? 1 : severity;
    const int last = severity == 0 ? kSeverities : severity;
    for (int s = first; s <= last; ++s) {
        apply(ctx.lib.print, kDefaultPrint, s, print_action);
        apply(ctx.lib.stop, kDefaultStop, s, stop_action);
    }
}

int last_error_code(Context& ctx) { return ctx.lib.last_code; }

void UMACH(Context& ctx, int n, int unit) {
    if (n == -3) ctx.lib.message_unit = unit;
}

// ---------------------------------------------------------------------------------------
// Linear systems

void DLSARG(Context& ctx, int n, const Mat& a, const Vec& b, int ipath, Vec& x) {
    ctx.lib.last_code = 0;
    if (n <= 0 || a.rows() < n || a.cols() < n || b.size() < n) {
        bad_argument(ctx, "DLSARG", size_text(n));
        return;
    }
    if (ipath != 1 && ipath != 2) {
        bad_argument(ctx, "DLSARG", "IPATH = " + std::to_string(ipath) + ": it must be 1 or 2.");
        return;
    }
    Work& w = work();
    const std::size_t nn = std::size_t(n) * n;
    double* af = sized(w.d1, nn);
    double* rc = sized(w.d2, 2 * std::size_t(n));  // row and column scale factors
    double* sol = sized(w.d3, n);
    double* wk = sized(w.d4, 4 * std::size_t(n) + 2);  // + ferr, berr
    lapack_int* ipiv = sized(w.i1, n);
    lapack_int* iwork = sized(w.i2, n);
    char equed = 'N';
    double rcond = 0.0;
    double* ferr = wk + 4 * n;
    double* berr = ferr + 1;
    // With FACT = 'N' dgesvx reads A and b only.
    const lapack_int info = LAPACKE_dgesvx_work(
        LAPACK_COL_MAJOR, 'N', ipath == 1 ? 'N' : 'T', n, 1, const_cast<double*>(a.data()),
        a.ld(), af, n, ipiv, &equed, rc, rc + n, const_cast<double*>(b.data()), b.size(), sol, n,
        &rcond, ferr, berr, wk, iwork);
    if (info > 0 && info <= n) {
        condition(ctx, kFatal, kSingular, "DLSARG", kTextSingular);
        return;
    }
    store(x, n, sol);
    if (info != 0 || !well_conditioned(rcond))
        condition(ctx, kWarning, kIllConditioned, "DLSARG", kTextIllConditioned);
}

void DLSADS(Context& ctx, int n, const Mat& a, const Vec& b, Vec& x) {
    ctx.lib.last_code = 0;
    if (n <= 0 || a.rows() < n || a.cols() < n || b.size() < n) {
        bad_argument(ctx, "DLSADS", size_text(n));
        return;
    }
    Work& w = work();
    double* af = sized(w.d1, std::size_t(n) * n);
    double* s = sized(w.d2, n);
    double* sol = sized(w.d3, n);
    double* wk = sized(w.d4, 3 * std::size_t(n) + 2);
    lapack_int* iwork = sized(w.i2, n);
    char equed = 'N';
    double rcond = 0.0;
    double* ferr = wk + 3 * n;
    double* berr = ferr + 1;
    // The upper triangle is used; with FACT = 'N' A and b are only read.
    const lapack_int info = LAPACKE_dposvx_work(
        LAPACK_COL_MAJOR, 'N', 'U', n, 1, const_cast<double*>(a.data()), a.ld(), af, n, &equed, s,
        const_cast<double*>(b.data()), b.size(), sol, n, &rcond, ferr, berr, wk, iwork);
    if (info > 0 && info <= n) {
        condition(ctx, kFatal, kSingular, "DLSADS", kTextNotPD);
        return;
    }
    store(x, n, sol);
    if (info != 0 || !well_conditioned(rcond))
        condition(ctx, kWarning, kIllConditioned, "DLSADS", kTextIllConditioned);
}

void DLSAQS(Context& ctx, int n, const Mat& a, int ncoda, const Vec& b, Vec& x) {
    ctx.lib.last_code = 0;
    if (ncoda < 0 || n <= ncoda || a.rows() < ncoda + 1 || a.cols() < n || b.size() < n) {
        bad_argument(ctx, "DLSAQS",
                     "N = " + std::to_string(n) + ", NCODA = " + std::to_string(ncoda) +
                         ": N must exceed NCODA >= 0 and the arrays must hold the band.");
        return;
    }
    Work& w = work();
    const int ldab = ncoda + 1;
    double* ab = sized(w.d1, std::size_t(ldab) * n);
    for (int j = 1; j <= n; ++j)
        for (int r = 1; r <= ldab; ++r) ab[std::size_t(j - 1) * ldab + (r - 1)] = a(r, j);
    // 1-norm of the symmetric band matrix, for the condition estimate: column j holds
    // (j-k, j) above the diagonal and, by symmetry, (j+k, j) = (j, j+k) below it.
    double anorm = 0.0;
    for (int j = 1; j <= n; ++j) {
        double s = std::fabs(a(ldab, j));
        for (int k = 1; k <= ncoda; ++k) {
            if (j - k >= 1) s += std::fabs(a(ldab - k, j));
            if (j + k <= n) s += std::fabs(a(ldab - k, j + k));
        }
        if (s > anorm || std::isnan(s)) anorm = s;
    }
    double* sol = sized(w.d3, n);
    std::copy(b.data(), b.data() + n, sol);
    lapack_int info = LAPACKE_dpbsv_work(LAPACK_COL_MAJOR, 'U', n, ncoda, 1, ab, ldab, sol, n);
    if (info > 0) {
        condition(ctx, kFatal, kSingular, "DLSAQS", kTextNotPD);
        return;
    }
    const double rcond = band_rcond(n, ncoda, ab, ldab, anorm, w);
    store(x, n, sol);
    if (!well_conditioned(rcond))
        condition(ctx, kWarning, kIllConditioned, "DLSAQS", kTextIllConditioned);
}

int invert_general(int n, Mat& a) {
    if (n <= 0 || a.rows() < n || a.cols() < n) return kBadArgument;
    Work& w = work();
    // Factor a copy, so that a singular matrix leaves the caller's array as it was.
    double* lu = sized(w.d1, std::size_t(n) * n);
    for (int j = 1; j <= n; ++j) std::copy(a.col(j), a.col(j) + n, lu + std::size_t(j - 1) * n);
    const double anorm = norm1(n, lu, n);
    lapack_int* ipiv = sized(w.i1, n);
    lapack_int info = LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, lu, n, ipiv);
    if (info > 0) return kSingular;
    double rcond = 0.0;
    const lapack_int cinfo = LAPACKE_dgecon_work(LAPACK_COL_MAJOR, '1', n, lu, n, anorm, &rcond,
                                                 sized(w.d2, 4 * std::size_t(n)), sized(w.i2, n));
    const lapack_int lwork = 64 * n;
    info = LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, lu, n, ipiv, sized(w.d3, std::size_t(lwork)),
                               lwork);
    if (info > 0) return kSingular;
    for (int j = 1; j <= n; ++j)
        std::copy(lu + std::size_t(j - 1) * n, lu + std::size_t(j) * n, a.col(j));
    if (cinfo != 0 || !well_conditioned(rcond)) return kIllConditioned;
    return 0;
}

void DLINRG(Context& ctx, int n, Mat& a) {
    ctx.lib.last_code = 0;
    switch (invert_general(n, a)) {
        case kBadArgument: bad_argument(ctx, "DLINRG", size_text(n)); break;
        case kSingular: condition(ctx, kFatal, kSingular, "DLINRG", kTextSingular); break;
        case kIllConditioned:
            condition(ctx, kWarning, kIllConditioned, "DLINRG", kTextIllConditioned);
            break;
        default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Chi-square quantile

double DCHIIN(Context& ctx, double p, double df) {
    ctx.lib.last_code = 0;
    if (!(p > 0.0 && p < 1.0) || !(df >= 0.5) || std::isinf(df)) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "P = %.17g, DF = %.17g: P must lie in (0, 1) and DF must be at least 0.5.",
                      p, df);
        bad_argument(ctx, "DCHIIN", buf);
        return kNaN;
    }
    try {
        return boost::math::quantile(boost::math::chi_squared_distribution<double>(df), p);
    } catch (...) {
        bad_argument(ctx, "DCHIIN", "The quantile could not be evaluated.");
        return kNaN;
    }
}

// ---------------------------------------------------------------------------------------
// Generators

namespace {
constexpr std::int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr std::int64_t kMult1 = 16807;
constexpr std::int64_t kMult4 = 397204094;
constexpr double kModulusD = 2147483647.0;
constexpr int kTable = 128;

std::int32_t reduce_seed(std::int32_t seed) {
    std::int64_t r = std::int64_t(seed) % kModulus;
    if (r < 0) r += kModulus;
    return r == 0 ? 123457 : static_cast<std::int32_t>(r);
}

// The normal quantile on double arithmetic without exceptions (u is always in (0, 1)).
using NormalPolicy =
    boost::math::policies::policy<boost::math::policies::promote_double<false>,
                                  boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>>;
}  // namespace

std::int32_t Rng::step(std::int64_t multiplier) {
    x_ = static_cast<std::int32_t>(std::int64_t(x_) * multiplier % kModulus);
    return x_;
}

void Rng::fill_table() {
    for (int i = 0; i < kTable; ++i) table_[i] = step(kMult4);
    y_ = step(kMult4);
    table_ready_ = true;
}

void Rng::set_option(int option) {
    if (option != 1 && option != 4) return;  // RNOPT reports other options
    if (option == option_) return;  // selecting option 4 again keeps the stream
    option_ = option;
    table_ready_ = false;  // the shuffle starts afresh from the current state
}

void Rng::set_seed(std::int32_t seed) {
    table_ready_ = false;
    if (seed == 0) {  // seed from the clock at the next draw
        seeded_ = false;
        x_ = 0;
        return;
    }
    x_ = reduce_seed(seed);
    seeded_ = true;
}

double Rng::next(std::int32_t time_seed) {
    if (!seeded_) {
        x_ = reduce_seed(time_seed);
        seeded_ = true;
    }
    if (option_ == 4) {
        if (!table_ready_) fill_table();
        const int j = static_cast<int>((std::int64_t(y_) - 1) * kTable / (kModulus - 1));
        y_ = table_[j];
        table_[j] = step(kMult4);
        return double(y_) / kModulusD;
    }
    return double(step(kMult1)) / kModulusD;
}

std::int32_t time_of_day_seed(Context& ctx) {
    const LocalTime t = ctx.clock.now();
    const std::int32_t s = 10000 * t.hour + 100 * t.minute + t.second + 1;
    return s > 1 ? s : 123457;
}

namespace {
// The clock is read only when the generator has not been seeded yet.
std::int32_t seed_for_draw(Context& ctx) {
    return ctx.rng.seeded() ? 0 : time_of_day_seed(ctx);
}
}  // namespace

void RNOPT(Context& ctx, int option) {
    if (option != 1 && option != 4) {
        bad_argument(ctx, "RNOPT",
                     "IOPT = " + std::to_string(option) + ": the generator options are 1 and 4.");
        return;
    }
    ctx.rng.set_option(option);
}

void RNSET(Context& ctx, std::int32_t seed) { ctx.rng.set_seed(seed); }

void dRNUN(Context& ctx, int n, double* r) {
    if (n <= 0) return;
    const std::int32_t ts = seed_for_draw(ctx);
    Rng& g = ctx.rng;
    for (int i = 0; i < n; ++i) r[i] = g.next(ts);
}

void DRNNOR(Context& ctx, int n, double* r) {
    dRNUN(ctx, n, r);
    normal_quantiles(n, r);
}

void normal_quantiles(int n, double* r) {
    const boost::math::normal_distribution<double, NormalPolicy> normal;
    for (int i = 0; i < n; ++i) r[i] = boost::math::quantile(normal, r[i]);
}

void RNUND(Context& ctx, int n, int k, std::int32_t* ir) {
    if (n <= 0) return;
    if (k < 1) {  // no integer lies in 1..k: zeros, and the stream is not touched
        std::fill(ir, ir + n, 0);
        return;
    }
    const std::int32_t ts = seed_for_draw(ctx);
    Rng& g = ctx.rng;
    const double kd = k;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::int32_t>(kd * g.next(ts)) + 1;
        ir[i] = v > k ? k : v;
    }
}

// ---------------------------------------------------------------------------------------
// Vector helpers

int index_of_min(int n, const double* x, int stride) {
    if (n <= 0 || stride < 1) return 0;
    int best = 1;
    double v = x[0];
    for (int i = 2; i <= n; ++i) {
        const double xi = x[std::size_t(i - 1) * stride];
        if (xi < v) {
            v = xi;
            best = i;
        }
    }
    return best;
}

int index_of_max(int n, const double* x, int stride) {
    if (n <= 0 || stride < 1) return 0;
    int best = 1;
    double v = x[0];
    for (int i = 2; i <= n; ++i) {
        const double xi = x[std::size_t(i - 1) * stride];
        if (xi > v) {
            v = xi;
            best = i;
        }
    }
    return best;
}

double DNRM2(int n, const double* x, int stride) {
    if (n <= 0 || stride < 1) return 0.0;
    // Scaled sum of squares: no overflow or underflow on the way.
    double scale = 0.0, ssq = 1.0;
    bool inf = false, nan = false;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(x[std::size_t(i) * stride]);
        if (std::isnan(a)) {
            nan = true;
        } else if (std::isinf(a)) {
            inf = true;
        } else if (a > 0.0) {
            if (scale < a) {
                const double r = scale / a;
                ssq = 1.0 + ssq * r * r;
                scale = a;
            } else {
                const double r = a / scale;
                ssq += r * r;
            }
        }
    }
    if (nan) return kNaN;
    if (inf) return std::numeric_limits<double>::infinity();
    return scale * std::sqrt(ssq);
}

Vec diagonal(const Mat& a) {
    const int m = std::min(a.rows(), a.cols());
    Vec d(m);
    for (int i = 1; i <= m; ++i) d(i) = a(i, i);
    return d;
}

// ---------------------------------------------------------------------------------------
// Indexed sort

namespace {
template <bool Ascending>
void sort_index(int n, const double* x, int stride, std::int32_t* index) {
    auto val = [&](std::int32_t i) { return x[std::size_t(i - 1) * stride]; };
    // "before" is "less" for ascending and "greater" for descending order.
    auto before = [](double a, double b) { return Ascending ? a < b : a > b; };
    if (n <= 15) {
        // Double-ended selection: the order of equal values is part of the results.
        int lo = 0, hi = n - 1;
        while (hi > lo) {
            std::int32_t mn = index[lo], mx = index[hi];
            if (before(val(mx), val(mn))) std::swap(mn, mx);
            for (int k = lo + 1; k <= hi - 1; ++k) {
                if (before(val(index[k]), val(mn)))
                    std::swap(index[k], mn);
                else if (before(val(mx), val(index[k])))
                    std::swap(index[k], mx);
            }
            index[lo] = mn;
            index[hi] = mx;
            ++lo;
            --hi;
        }
        return;
    }
    // Partitioning sort; NaNs go last and ties keep their index order, so the comparison
    // is a strict weak order whatever x holds.
    std::sort(index, index + n, [&](std::int32_t a, std::int32_t b) {
        const double va = val(a), vb = val(b);
        const bool na = std::isnan(va), nb = std::isnan(vb);
        if (na || nb) return na && nb ? a < b : nb;
        if (before(va, vb)) return true;
        if (before(vb, va)) return false;
        return a < b;
    });
}
}  // namespace

void DSORTQX(char order, int n, const double* x, int stride, std::int32_t* index) {
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) index[i] = i + 1;
    if (stride < 1) return;  // nothing sensible to compare: the identity order
    if (order == 'A' || order == 'a')
        sort_index<true>(n, x, stride, index);
    else if (order == 'D' || order == 'd')
        sort_index<false>(n, x, stride, index);
}

}  // namespace platform
