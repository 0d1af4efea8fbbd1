#pragma once
// The algebra of the DM statistic, shared by the three programs: each program forms the
// Euler error u and the instrument vector h of its rows; the sums b = sum u h and
// S = sum u^2 h h', the inversion of S, b' S^-1 b and the chi-square quantiles are here.
#include "platform/context.hpp"
#include "platform/vec.hpp"

namespace toolkit {

class DmSums {
public:
    // Sized for m instruments; reset() and the rows allocate nothing once sized.
    void reset(int m);
    int instruments() const { return m_; }
    // The instrument vector of the next row, m values; fill it, then add(u).
    double* h() { return h_.data(); }
    // Adds the row with error u and the instruments now in h(), in row order.
    void add(double u) {
        const double u2 = u * u;
        const double* h = h_.data();
        double* b = b_.data();
        double* S = S_.data();
        for (int j = 0; j < m_; ++j) b[j] = b[j] + u * h[j];
        for (int l = 0; l < m_; ++l)
            for (int j = 0; j < m_; ++j) S[l * m_ + j] = S[l * m_ + j] + u2 * h[j] * h[l];
    }
    // b' S^-1 b, S inverted by the library (a singular S is its fatal condition); then
    // p[0] and p[1] are replaced by the chi-square quantiles with m degrees of freedom.
    double finish(platform::Context& ctx, double p[2]);
    // b' S^-1 b into s without the library's error state, for worker threads. Returns
    // false where finish would raise a condition (singular or ill-conditioned S), which
    // the caller then leaves to finish on the program thread.
    bool statistic_quiet(double& s);

private:
    double quadratic_form() const;
    int m_ = 0;
    platform::Vec h_, b_;
    platform::Mat S_;
};

}  // namespace toolkit
