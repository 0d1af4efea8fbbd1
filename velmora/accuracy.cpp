// Accuracy of a solved expectation function: the mean squared Euler error on the fitted
// path, the DM statistic of the path the series hold, and its Monte Carlo over fresh paths.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/numlib.hpp"
#include "toolkit/contract.hpp"
#include "toolkit/paths.hpp"
#include "toolkit/mnr.hpp"
#include "velmora/model.hpp"

namespace velmora {

using platform::Vec;

namespace {

using toolkit::contract;

// Capital from kss and the model step for periods 1..n with the productivity the series
// hold; false when the expectation function fails (FError set). `done` (when given)
// receives the periods simulated: consumption and multiplier 1..done, capital 1..done + 1
// were written.
bool simulate_path(Model& m, const Vec& coef, PsiFn psi, int n, int* done = nullptr) {
    MODELPARS& p = m.p;
    double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    double* C = m.s.cons.data();
    double* MU = m.s.mu.data();
    K[0] = kss(p);
    toolkit::FError = 0;
    for (int t = 1; t <= n; ++t) {
        const double ps = psi(p, coef, K[t - 1], Z[t - 1]);
        if (toolkit::FError != 0) {
            if (done != nullptr) *done = t - 1;
            return false;
        }
        K[t] = model_step(p, K[t - 1], Z[t - 1], ps, C[t - 1], MU[t - 1]);
    }
    if (done != nullptr) *done = n;
    return true;
}

// Periods 1..n + 1 of capital and productivity and 1..n of consumption and multiplier.
void check_room(const char* who, const Model& m, int n) {
    toolkit::check_room(who, m.s.state.rows() >= n + 1 && m.s.state.cols() >= 2 && m.s.cons.size() >= n &&
                                 m.s.mu.size() >= n,
                        m.s.state.rows(), n);
}

void check_count(const char* who, const Vec& coef, int ncoef) {
    if (coef.size() < ncoef)
        contract(who, "the coefficient vector holds " + std::to_string(coef.size()) + " values, ncoef = " +
                          std::to_string(ncoef));
}

void check_coef(const char* who, const Model& m, const Vec& coef, PsiFn psi) {
    toolkit::check_expectation(who, psi != nullptr);
    check_count(who, coef, m.p.ncoef);
}

// DM rows read periods ta .. L + ta + T of the series.
void check_dm(const char* who, const Model& m, int L, int T) {
    toolkit::check_dm_rows(who, L, T, m.p.ta);
    check_room(who, m, L + m.p.ta + T);
}

}  // namespace

double GETSSE(Model& m, const Vec& coef, PsiFn psi) {
    check_coef("GETSSE", m, coef, psi);
    MODELPARS& p = m.p;
    const int ntot = p.ntot;
    if (ntot < 1) contract("GETSSE", "ntot = " + std::to_string(ntot));
    check_room("GETSSE", m, ntot - 1);
    if (!simulate_path(m, coef, psi, ntot - 1)) return -1.0;

    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    const double* C = m.s.cons.data();
    const double* MU = m.s.mu.data();
    double sum = 0.0;
    for (int t = p.ta > 1 ? p.ta : 1; t <= ntot - 2; ++t) {
        const double ps = psi(p, coef, K[t - 1], Z[t - 1]);
        const double e = euler_ahead(p, C[t], Z[t], K[t], MU[t]) - ps;
        sum += e * e;
    }
    return sum / p.nobs;
}

namespace {

// The sums of the DM statistic over the rows of the path the series hold.
void dm_sums(Model& m, int L, int T) {
    const MODELPARS& mp = m.p;
    toolkit::DmSums& sums = m.w.dm;
    sums.reset(2 * L + 1);
    double* h = sums.h();
    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    const double* C = m.s.cons.data();
    const double* MU = m.s.mu.data();
    for (int i = 1; i <= T; ++i) {
        const int t = L + mp.ta + i - 1;
        const double u = euler_ahead(mp, C[t], Z[t], K[t], MU[t]) - std::pow(C[t - 1], -mp.eta);
        h[0] = 1.0;
        for (int j = 1; j <= L; ++j) {
            h[j] = C[t - j - 1];      // c(t - j)
            h[L + j] = Z[t - j - 1];  // z(t - j)
        }
        sums.add(u);
    }
}

}  // namespace

void DMSTAT(platform::Context& ctx, Model& m, int L, int T, double& dm, double p[2]) {
    check_dm("DMSTAT", m, L, T);
    dm_sums(m, L, T);
    dm = m.w.dm.finish(ctx, p);
}

namespace {

// SIMULATE's paths of P + 1 periods for toolkit::count_dm_paths.
class Paths {
public:
    using Model = velmora::Model;
    Paths(const Vec& coef, PsiFn psi, int L, int T, int P) : coef_(coef), psi_(psi), L_(L), T_(T), P_(P) {}

    int draws() const { return P_ + 1; }
    int instruments() const { return 2 * L_ + 1; }
    std::size_t bytes_per_path() const {
        const std::size_t len = static_cast<std::size_t>(P_) + 1;
        const std::size_t dm = static_cast<std::size_t>(2 * L_ + 1) * static_cast<std::size_t>(2 * L_ + 3);
        return (5 * len + dm) * sizeof(double);
    }
    void size(Model& md, const Model& m) const {
        md.p = m.p;
        md.p.ntot = P_ + 1;
        allocate(md, L_);
    }
    bool path(Model& m) const {
        build_productivity(m.p, m.s.eps, m.s.state, P_ + 1);
        return simulate_path(m, coef_, psi_, P_);
    }
    void run(Model& md, toolkit::DmPath& out) const {
        build_productivity(md.p, md.s.eps, md.s.state, P_ + 1);
        out.valid = simulate_path(md, coef_, psi_, P_, &out.done);
        out.flag = toolkit::FError;
    }
    void sums(Model& md) const { dm_sums(md, L_, T_); }
    void keep(Model& m, const Model& md, const toolkit::DmPath& out) {
        const std::size_t len = static_cast<std::size_t>(P_) + 1;
        const std::size_t done = static_cast<std::size_t>(out.done);
        std::copy(md.s.eps.data(), md.s.eps.data() + len, m.s.eps.data());
        std::copy(md.s.state.col(2), md.s.state.col(2) + len, m.s.state.col(2));
        std::copy(md.s.state.col(1), md.s.state.col(1) + done + 1, m.s.state.col(1));
        std::copy(md.s.cons.data(), md.s.cons.data() + done, m.s.cons.data());
        std::copy(md.s.mu.data(), md.s.mu.data() + done, m.s.mu.data());
        m.p.PsiError[0] = md.p.PsiError[0];
        m.p.PsiError[1] = md.p.PsiError[1];
        last_flag_ = out.flag;
    }
    void statistic(platform::Context& ctx, Model& m, double& dm, double p[2]) const { DMSTAT(ctx, m, L_, T_, dm, p); }
    // One thread leaves FError as the last path's simulation left it.
    void close() const { toolkit::FError = last_flag_; }

private:
    const Vec& coef_;
    PsiFn psi_;
    int L_, T_, P_;
    int last_flag_ = 0;
};

}  // namespace

void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, int T, std::int32_t dmcount[3], int ncoef,
              const Vec& coef, PsiFn psi) {
    dmcount[0] = dmcount[1] = dmcount[2] = 0;
    if (nofs <= 0) return;
    check_dm("SIMULATE", m, L, T);
    check_coef("SIMULATE", m, coef, psi);
    check_count("SIMULATE", coef, ncoef);
    const int P = L + T + m.p.ta;
    toolkit::check_draws("SIMULATE", m.s.eps.size(), P + 1);
    Paths paths(coef, psi, L, T, P);
    toolkit::count_dm_paths(ctx, m, nofs, dmcount, paths);
}

}  // namespace velmora
