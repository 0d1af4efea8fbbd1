#include "toolkit/toolbox.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "platform/format.hpp"
#include "platform/numlib.hpp"

namespace toolkit {

namespace {

constexpr std::size_t kElapsedColumns = 256;
constexpr std::size_t kDateColumns = 50;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Whole part of a non-negative floor value for an I field; NaN counts as 0 and a value
// too large for any field is held at a size that still prints as asterisks.
std::int64_t whole(float x) {
    if (!(x >= 0.0f)) return 0;
    if (x >= 1e18f) return 1000000000000000000LL;
    return static_cast<std::int64_t>(x);
}

}  // namespace

std::string ELAPSEDTIME(float t) {
    namespace fmt = platform::fmt;
    std::string text;
    if (t < 0.0f) {
        text = "Negative Time";
        text.resize(kElapsedColumns, ' ');
        return text;
    }
    // Single precision throughout, as the run time itself is.
    const float d = t / 86400.0f;
    const float fdays = std::floor(d);
    const float h = (d - fdays) * 24.0f;
    const float fhours = std::floor(h);
    const float m = (h - fhours) * 60.0f;
    const float fminutes = std::floor(m);
    const float s = (m - fminutes) * 60.0f;
    const std::int64_t days = whole(fdays);
    const std::int64_t hours = whole(fhours);
    const std::int64_t minutes = whole(fminutes);

    if (days > 1)
        text = fmt::I(days, 1) + " Days";
    else if (days == 1)
        text = fmt::I(days, 1) + " Day";
    // Each part starts after the trailing blanks are dropped, so the number fields'
    // leading blanks separate the parts.
    if (hours == 1)
        text = trimmed(text) + fmt::I(hours, 2) + " hour ";
    else if (hours > 1)
        text = trimmed(text) + fmt::I(hours, 3) + " hours ";
    if (minutes == 1)
        text = trimmed(text) + fmt::I(minutes, 2) + " minute ";
    else if (minutes > 1)
        text = trimmed(text) + fmt::I(minutes, 3) + " minutes ";
    text = trimmed(text) + fmt::F(static_cast<double>(s), 6, 2) + " seconds";
    text.resize(kElapsedColumns, ' ');
    return text;
}

std::string MYDATE(platform::Context& ctx) {
    namespace fmt = platform::fmt;
    const platform::LocalTime now = ctx.clock.now();
    std::string text = fmt::I(now.day, 2) + "." + fmt::I(now.month, 2) + "." +
                       fmt::I(now.year, 4) + "  " + fmt::I(now.hour, 2) + ":" +
                       fmt::I(now.minute, 2) + ":" + fmt::I(now.second, 2);
    text.resize(kDateColumns, ' ');
    return text;
}

double STDEV(int n, const double* x) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i];
    const double mean = sum / n;
    double ss = 0.0;
    for (int i = 0; i < n; ++i) ss += (x[i] - mean) * (x[i] - mean);
    return std::sqrt(ss / (n - 1));
}

void MYSTAT(int n, const double* x, double* s) {
    if (n <= 0) {
        // Nothing to take a minimum of: every statistic is undefined.
        const double nan = std::nan("");
        s[0] = s[1] = s[2] = s[3] = nan;
        return;
    }
    double lo = x[0], hi = x[0];
    for (int i = 1; i < n; ++i) {
        if (x[i] < lo) lo = x[i];
        if (x[i] > hi) hi = x[i];
    }
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i];
    const double mean = sum / n;
    double ss = 0.0;
    for (int i = 0; i < n; ++i) ss += (x[i] - mean) * (x[i] - mean);
    s[0] = lo;
    s[1] = hi;
    s[2] = mean;
    s[3] = std::sqrt(ss / (n - 1));
}

platform::Mat hp_band_matrix(int n, double lambda) {
    const int cols = n > 0 ? n : 0;
    platform::Mat a(3, cols);
    for (int j = 1; j <= cols; ++j) {
        a(1, j) = lambda;
        a(2, j) = -4.0 * lambda;
        a(3, j) = 1.0 + 6.0 * lambda;
    }
    // The ends, in this order (for small n later writes win over earlier ones).
    auto put = [&](int i, int j, double v) {
        if (j >= 1 && j <= cols) a(i, j) = v;
    };
    put(1, 1, 0.0);
    put(1, 2, 0.0);
    put(2, 1, 0.0);
    put(2, 2, -2.0 * lambda);
    put(2, n, -2.0 * lambda);
    put(3, 1, 1.0 + lambda);
    put(3, n, 1.0 + lambda);
    put(3, 2, 1.0 + 5.0 * lambda);
    put(3, n - 1, 1.0 + 5.0 * lambda);
    return a;
}

void HPFILTER(platform::Context& ctx, int n, const double* y, double lambda, double* c) {
    const int len = n > 0 ? n : 0;
    const platform::Mat band = hp_band_matrix(n, lambda);
    platform::Vec yv(len);
    for (int t = 1; t <= len; ++t) yv(t) = y[t - 1];
    // A solve the library refuses (n < 3, not positive definite) with its stop action
    // switched off leaves the trend unset: the cycle is then NaN, not a plausible number.
    platform::Vec trend(len, std::nan(""));
    platform::DLSAQS(ctx, n, band, 2, yv, trend);
    if (trend.size() != len) trend.resize(len);
    for (int t = 1; t <= len; ++t) c[t - 1] = yv(t) - trend(t);
}

void CORRX(int nobs, int nvar, const platform::Mat& x, platform::Mat& r) {
    if (nobs < 0 || nvar < 0 || x.rows() < nobs || x.cols() < nvar || r.rows() < nvar ||
        r.cols() < nvar)
        throw std::invalid_argument("CORRX: matrix smaller than NOBS x NVAR or NVAR x NVAR");
    platform::Vec mean(nvar);
    platform::Mat xc(nobs, nvar);
    platform::Mat cov(nvar, nvar);
    platform::Vec sd(nvar);
    for (int j = 1; j <= nvar; ++j) {
        double sum = 0.0;
        for (int t = 1; t <= nobs; ++t) sum += x(t, j);
        mean(j) = sum / nobs;
        for (int t = 1; t <= nobs; ++t) xc(t, j) = x(t, j) - mean(j);
    }
    for (int j = 1; j <= nvar; ++j)
        for (int i = 1; i <= j; ++i) {
            double sum = 0.0;
            for (int t = 1; t <= nobs; ++t) sum += xc(t, i) * xc(t, j);
            cov(i, j) = sum / (nobs - 1);
            cov(j, i) = cov(i, j);
        }
    for (int j = 1; j <= nvar; ++j) {
        sd(j) = std::sqrt(cov(j, j));
        r(j, j) = sd(j);
    }
    for (int i = 1; i <= nvar; ++i)
        for (int j = i + 1; j <= nvar; ++j) r(i, j) = cov(i, j) / (sd(i) * sd(j));
}

}  // namespace toolkit
