/*
 * Turns the sums gathered by DmSums::add into the statistic: reset zeroes them, the inversion
 * replaces S by its inverse, and quadratic_form reads that. After a successful finish or
 * statistic_quiet S no longer holds sums, so reset must come before new rows.
 */
#include "toolkit/dmstat.hpp"

#include "platform/numlib.hpp"

namespace toolkit {

void DmSums::reset(int m) {
    // Storage is kept while m is unchanged. h is not cleared, so each row must fill it before add.
    if (m_ != m || h_.size() != m) {
        m_ = m;
        h_.resize(m);
        b_.resize(m);
        S_.resize(m, m);
    }
    double* b = b_.data();
    double* S = S_.data();
    for (int j = 0; j < m; ++j) b[j] = 0.0;
    for (int j = 0; j < m * m; ++j) S[j] = 0.0;
}

double DmSums::quadratic_form() const {
    // The row vector b' S^-1 first, then its product with b.
    const double* b = b_.data();
    const double* S = S_.data();
    double s = 0.0;
    for (int l = 0; l < m_; ++l) {
        double r = 0.0;
        for (int j = 0; j < m_; ++j) r += b[j] * S[l * m_ + j];
        s += r * b[l];
    }
    return s;
}

// A second call with the same p would take the quantiles for probabilities.
double DmSums::finish(platform::Context& ctx, double p[2]) {
    platform::DLINRG(ctx, m_, S_);
    const double s = quadratic_form();
    p[0] = platform::DCHIIN(ctx, p[0], m_);
    p[1] = platform::DCHIIN(ctx, p[1], m_);
    return s;
}

bool DmSums::statistic_quiet(double& s) {
    if (platform::invert_general(m_, S_) != 0) return false;
    s = quadratic_form();
    return true;
}

}  // namespace toolkit
