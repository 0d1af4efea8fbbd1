// Accuracy of a solved expectation function: the DM statistic of the path the series hold
// and its Monte Carlo over fresh paths.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ostrelin/driver.hpp"
#include "platform/numlib.hpp"
#include "toolkit/contract.hpp"
#include "toolkit/paths.hpp"

namespace ostrelin {

using platform::Vec;

namespace {

using toolkit::contract;

// The rows read periods ta .. nobs + ta of the path; the driver refuses settings outside.
void check_dm(const char* who, const Model& m, int L) {
    const MODELPARS& p = m.p;
    if (L < 0 || L >= p.nobs || p.ta < 1)
        contract(who, "lags = " + std::to_string(L) + ", nobs = " + std::to_string(p.nobs) +
                          ", ta = " + std::to_string(p.ta) + " (need 0 <= lags < nobs, ta >= 1)");
    const std::int64_t need = std::int64_t(p.nobs) + p.ta + 1;
    if (p.ntot < need || m.s.state.rows() < p.ntot || m.s.state.cols() < 2 ||
        m.s.cons.size() < p.ntot - 1)
        contract(who, "the series are not allocated for ntot = " + std::to_string(need));
}

// Capital from kss and consumption for periods 1 .. ntot - 1 with the productivity the
// series hold; false when capital reaches zero or below. `done` (when given) receives the
// periods simulated: consumption 1..done and capital 1..done + 1 were written.
bool simulate_path(Model& m, const Vec& gamma, int* done = nullptr) {
    const MODELPARS& p = m.p;
    double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    double* C = m.s.cons.data();
    const double omd = 1.0 - p.delta, nie = -1.0 / p.eta;
    K[0] = kss(p);
    for (int t = 1; t <= p.ntot - 1; ++t) {
        const double k = K[t - 1], z = Z[t - 1];
        const double c = std::pow(PSI(p, gamma, k, z), nie);
        const double kn = (omd * k + z * std::pow(k, p.alpha)) - c;
        C[t - 1] = c;
        K[t] = kn;
        if (kn <= 0.0) {
            if (done != nullptr) *done = t;
            return false;
        }
    }
    if (done != nullptr) *done = p.ntot - 1;
    return true;
}

// The sums of the DM statistic over the rows of the path the series hold.
void dm_sums(Model& m, int L) {
    const MODELPARS& mp = m.p;
    toolkit::DmSums& sums = m.w.dm;
    sums.reset(2 * L + 1);
    double* h = sums.h();
    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    const double* C = m.s.cons.data();
    const double beta = mp.beta, alpha = mp.alpha, eta = mp.eta;
    const double omd = 1.0 - mp.delta, am1 = alpha - 1.0;
    for (int i = 1; i <= mp.nobs - L; ++i) {
        const int t = L + mp.ta + i - 1;  // c(t), z(t), k(t) sit at offset t - 1
        const double u = beta * std::pow(C[t], -eta) * (omd + alpha * Z[t] * std::pow(K[t], am1)) -
                         std::pow(C[t - 1], -eta);
        h[0] = 1.0;
        for (int j = 1; j <= L; ++j) {
            h[j] = C[t - j - 1];      // c(t - j)
            h[L + j] = Z[t - j - 1];  // z(t - j)
        }
        sums.add(u);
    }
}

}  // namespace

void DMSTAT(platform::Context& ctx, Model& m, int L, double& dm, double p[2]) {
    check_dm("DMSTAT", m, L);
    dm_sums(m, L);
    dm = m.w.dm.finish(ctx, p);
}

namespace {

// SIMULATE's paths of ntot periods for toolkit::count_dm_paths.
class Paths {
public:
    using Model = ostrelin::Model;
    Paths(const Vec& gamma, int L, int ntot) : gamma_(gamma), L_(L), ntot_(ntot) {}

    int draws() const { return ntot_; }
    int instruments() const { return 2 * L_ + 1; }
    std::size_t bytes_per_path() const {
        const std::size_t len = static_cast<std::size_t>(ntot_);
        const std::size_t dm = static_cast<std::size_t>(2 * L_ + 1) * static_cast<std::size_t>(2 * L_ + 3);
        return (4 * len + dm) * sizeof(double);
    }
    void size(Model& md, const Model& m) const {
        md.p = m.p;
        md.s.eps.resize(ntot_);
        md.s.cons.resize(ntot_ - 1);
        md.s.state.resize(ntot_, 2);
        md.w.dm.reset(2 * L_ + 1);
    }
    bool path(Model& m) const {
        build_productivity(m);
        return simulate_path(m, gamma_);
    }
    void run(Model& md, toolkit::DmPath& out) const {
        build_productivity(md);
        out.valid = simulate_path(md, gamma_, &out.done);
    }
    void sums(Model& md) const { dm_sums(md, L_); }
    void keep(Model& m, const Model& md, const toolkit::DmPath& out) const {
        const std::size_t len = static_cast<std::size_t>(ntot_);
        const std::size_t done = static_cast<std::size_t>(out.done);
        std::copy(md.s.eps.data(), md.s.eps.data() + len, m.s.eps.data());
        std::copy(md.s.state.col(2), md.s.state.col(2) + len, m.s.state.col(2));
        std::copy(md.s.state.col(1), md.s.state.col(1) + done + 1, m.s.state.col(1));
        std::copy(md.s.cons.data(), md.s.cons.data() + done, m.s.cons.data());
    }
    void statistic(platform::Context& ctx, Model& m, double& dm, double p[2]) const { DMSTAT(ctx, m, L_, dm, p); }
    void close() const {}

private:
    const Vec& gamma_;
    int L_, ntot_;
};

}  // namespace

void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, std::int32_t dmcount[3], int ncoef,
              const Vec& gamma) {
    dmcount[0] = dmcount[1] = dmcount[2] = 0;
    if (nofs <= 0) return;
    check_dm("SIMULATE", m, L);
    if (ncoef != m.p.ncoef || gamma.size() < ncoef)
        contract("SIMULATE", "the coefficient vector holds " + std::to_string(gamma.size()) +
                                 " values, ncoef = " + std::to_string(ncoef) + " of " +
                                 std::to_string(m.p.ncoef));
    toolkit::check_draws("SIMULATE", m.s.eps.size(), m.p.ntot);
    Paths paths(gamma, L, m.p.ntot);
    toolkit::count_dm_paths(ctx, m, nofs, dmcount, paths);
}

}  // namespace ostrelin
