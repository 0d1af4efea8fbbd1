// Accuracy of a solved expectation function: the DM statistic of the path the series hold
// and its Monte Carlo over fresh paths.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrelin/driver.hpp"
#include "platform/numlib.hpp"
#include "platform/parallel.hpp"
#include "toolkit/paths.hpp"

namespace ostrelin {

using platform::Vec;

namespace {

[[noreturn]] void contract(const std::string& who, const std::string& what) {
    throw std::invalid_argument(who + ": " + what);
}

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

// One Monte Carlo path's outcome.
struct PathResult {
    bool valid = false;
    bool quiet = false;  // the statistic came without a library condition
    int done = 0;        // periods simulated
    double dm = 0.0;
};

// SIMULATE on several workers. Each path of a batch runs on the series and DM sums of its
// slot. Then, in path order, the program thread copies what the path wrote into m's series
// over what the earlier paths left, and counts; a path whose DM weighting matrix raises a
// library condition has its statistic formed again on m, so that the condition's message
// and action come where one thread has them.
void simulate_batches(platform::Context& ctx, Model& m, int nofs, int L, std::int32_t dmcount[3],
                      const Vec& gamma, int workers) {
    const int ntot = m.p.ntot;
    const std::size_t len = static_cast<std::size_t>(ntot);
    const std::size_t dm_size = static_cast<std::size_t>(2 * L + 1) * static_cast<std::size_t>(2 * L + 3);
    const int batch = toolkit::path_batch_size(nofs, workers, (4 * len + dm_size) * sizeof(double));
    std::vector<Model> slots(static_cast<std::size_t>(batch));
    for (Model& c : slots) {
        c.p = m.p;
        c.s.eps.resize(ntot);
        c.s.cons.resize(ntot - 1);
        c.s.state.resize(ntot, 2);
        c.w.dm.reset(2 * L + 1);
    }
    std::vector<PathResult> out(static_cast<std::size_t>(batch));
    toolkit::DmQuantiles quantiles;

    toolkit::run_path_batches(
        nofs, batch, workers,
        [&](int slot, int) { platform::DRNNOR(ctx, ntot, slots[static_cast<std::size_t>(slot)].s.eps.data()); },
        [&](int slot, int, int) {
            Model& md = slots[static_cast<std::size_t>(slot)];
            PathResult& r = out[static_cast<std::size_t>(slot)];
            build_productivity(md);
            r.valid = simulate_path(md, gamma, &r.done);
            r.quiet = false;
            if (!r.valid) return;
            dm_sums(md, L);
            r.quiet = md.w.dm.statistic_quiet(r.dm);
        },
        [&](int slot, int) {
            const Model& md = slots[static_cast<std::size_t>(slot)];
            const PathResult& r = out[static_cast<std::size_t>(slot)];
            const std::size_t done = static_cast<std::size_t>(r.done);
            std::copy(md.s.eps.data(), md.s.eps.data() + len, m.s.eps.data());
            std::copy(md.s.state.col(2), md.s.state.col(2) + len, m.s.state.col(2));
            std::copy(md.s.state.col(1), md.s.state.col(1) + done + 1, m.s.state.col(1));
            std::copy(md.s.cons.data(), md.s.cons.data() + done, m.s.cons.data());
            if (!r.valid) return;  // discarded: counts nothing
            dmcount[2] += 1;
            double pr[2] = {double(0.05f), double(0.95f)};
            double dm = r.dm;
            if (r.quiet)
                quantiles.get(ctx, 2 * L + 1, pr);
            else
                DMSTAT(ctx, m, L, dm, pr);
            if (dm < pr[0]) dmcount[0] += 1;
            if (dm > pr[1]) dmcount[1] += 1;
        });
}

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
    if (m.s.eps.size() < m.p.ntot)
        contract("SIMULATE", "eps holds " + std::to_string(m.s.eps.size()) + " draws, " +
                                 std::to_string(m.p.ntot) + " needed per path");
    const int workers = std::min(platform::threads(), nofs);
    if (workers > 1) {
        simulate_batches(ctx, m, nofs, L, dmcount, gamma, workers);
        return;
    }
    for (int path = 1; path <= nofs; ++path) {
        platform::DRNNOR(ctx, m.p.ntot, m.s.eps.data());
        build_productivity(m);
        if (!simulate_path(m, gamma)) continue;  // discarded: counts nothing
        dmcount[2] += 1;
        double pr[2] = {double(0.05f), double(0.95f)};
        double dm = 0.0;
        DMSTAT(ctx, m, L, dm, pr);
        if (dm < pr[0]) dmcount[0] += 1;
        if (dm > pr[1]) dmcount[1] += 1;
    }
}

}  // namespace ostrelin
