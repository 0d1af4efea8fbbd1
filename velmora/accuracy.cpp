// Accuracy of a solved expectation function: the mean squared Euler error on the fitted
// path, the DM statistic of the path the series hold, and its Monte Carlo over fresh paths.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/numlib.hpp"
#include "platform/parallel.hpp"
#include "toolkit/paths.hpp"
#include "toolkit/mnr.hpp"
#include "velmora/model.hpp"

namespace velmora {

using platform::Vec;

namespace {

[[noreturn]] void contract(const std::string& who, const std::string& what) {
    throw std::invalid_argument(who + ": " + what);
}

// Capital from kss and the model step for periods 1..n with the productivity the series
// hold; false when the expectation function fails (FError set).
bool simulate_path(Model& m, const Vec& coef, PsiFn psi, int n) {
    MODELPARS& p = m.p;
    double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    double* C = m.s.cons.data();
    double* MU = m.s.mu.data();
    K[0] = kss(p);
    toolkit::FError = 0;
    for (int t = 1; t <= n; ++t) {
        const double ps = psi(p, coef, K[t - 1], Z[t - 1]);
        if (toolkit::FError != 0) return false;
        K[t] = model_step(p, K[t - 1], Z[t - 1], ps, C[t - 1], MU[t - 1]);
    }
    return true;
}

// Periods 1..n + 1 of capital and productivity and 1..n of consumption and multiplier.
void check_room(const char* who, const Model& m, int n) {
    if (n < 0 || m.s.state.rows() < n + 1 || m.s.state.cols() < 2 || m.s.cons.size() < n ||
        m.s.mu.size() < n)
        contract(who, "the series hold " + std::to_string(m.s.state.rows()) + " periods, " +
                          std::to_string(n + 1) + " needed");
}

void check_coef(const char* who, const Model& m, const Vec& coef, PsiFn psi) {
    if (psi == nullptr) contract(who, "no expectation function");
    if (coef.size() < m.p.ncoef)
        contract(who, "the coefficient vector holds " + std::to_string(coef.size()) + " values, ncoef = " +
                          std::to_string(m.p.ncoef));
}

// DM rows read periods ta .. L + ta + T of the series.
void check_dm(const char* who, const Model& m, int L, int T) {
    if (L < 0 || T < 1)
        contract(who, "lags = " + std::to_string(L) + " and length = " + std::to_string(T) +
                          " (need lags >= 0, length >= 1)");
    if (m.p.ta < 1) contract(who, "ta = " + std::to_string(m.p.ta) + " (need ta >= 1)");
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

// One Monte Carlo path's outcome.
struct PathResult {
    bool valid = false;
    bool quiet = false;  // the statistic came without a library condition
    double dm = 0.0;
    int worker = 0;
    int flag = 0;  // FError after the path
};

// SIMULATE on several workers. Worker 0 runs on m, the others on copies of m whose series
// hold one path of P + 1 periods. A path whose DM weighting matrix raises a library
// condition is formed again on m in path order, so that the condition's message and
// action come exactly where one thread has them.
void simulate_batches(platform::Context& ctx, Model& m, int nofs, int L, int T,
                      std::int32_t dmcount[3], const Vec& coef, PsiFn psi, int P, int workers) {
    std::vector<Model> copies(static_cast<std::size_t>(workers - 1));
    for (Model& c : copies) {
        c.p = m.p;
        c.p.ntot = P + 1;
        allocate(c, L);
    }
    auto model = [&](int w) -> Model& { return w == 0 ? m : copies[static_cast<std::size_t>(w - 1)]; };
    const std::size_t len = static_cast<std::size_t>(P) + 1;
    const int batch = toolkit::path_batch_size(nofs, workers, len * sizeof(double));
    std::vector<double> eps(static_cast<std::size_t>(batch) * len);
    std::vector<PathResult> out(static_cast<std::size_t>(batch));
    auto load = [&](Model& md, int slot) {
        const double* e = eps.data() + static_cast<std::size_t>(slot) * len;
        std::copy(e, e + len, md.s.eps.data());
        build_productivity(md.p, md.s.eps, md.s.state, P + 1);
    };
    // The quantiles are the same for every path: the library gives them once.
    bool have_q = false;
    double q[2] = {0.0, 0.0};
    int last_worker = 0, last_slot = 0, last_flag = 0;
    bool last_on_m = false, m_reused = false;

    toolkit::run_path_batches(
        nofs, batch, workers,
        [&](int slot, int) { platform::DRNNOR(ctx, P + 1, eps.data() + static_cast<std::size_t>(slot) * len); },
        [&](int slot, int, int w) {
            Model& md = model(w);
            PathResult& r = out[static_cast<std::size_t>(slot)];
            r.worker = w;
            load(md, slot);
            r.valid = simulate_path(md, coef, psi, P);
            r.flag = toolkit::FError;
            if (!r.valid) return;
            dm_sums(md, L, T);
            r.quiet = md.w.dm.statistic_quiet(r.dm);
        },
        [&](int slot, int path) {
            const PathResult& r = out[static_cast<std::size_t>(slot)];
            if (path == nofs) {
                last_worker = r.worker;
                last_slot = slot;
                last_flag = r.flag;
            }
            if (!r.valid) return;  // abandoned: counts nothing
            dmcount[2] += 1;
            double pr[2] = {double(0.05f), double(0.95f)};
            double dm = r.dm;
            if (r.quiet && have_q) {
                ctx.lib.last_code = 0;
                pr[0] = q[0];
                pr[1] = q[1];
            } else if (r.quiet) {
                const int df = 2 * L + 1;
                pr[0] = platform::DCHIIN(ctx, pr[0], df);
                pr[1] = platform::DCHIIN(ctx, pr[1], df);
                if (ctx.lib.last_code == 0) {
                    have_q = true;
                    q[0] = pr[0];
                    q[1] = pr[1];
                }
            } else {
                load(m, slot);
                simulate_path(m, coef, psi, P);
                DMSTAT(ctx, m, L, T, dm, pr);
                m_reused = true;
                if (path == nofs) last_on_m = true;
            }
            if (dm < pr[0]) dmcount[0] += 1;
            if (dm > pr[1]) dmcount[1] += 1;
        });

    // m keeps the last path, as one thread leaves it.
    if (last_worker == 0 && !last_on_m && m_reused) {
        load(m, last_slot);
        if (simulate_path(m, coef, psi, P)) dm_sums(m, L, T);
    } else if (last_worker != 0 && !last_on_m) {
        const Model& c = copies[static_cast<std::size_t>(last_worker - 1)];
        std::copy(c.s.eps.data(), c.s.eps.data() + len, m.s.eps.data());
        for (int col = 1; col <= 2; ++col)
            std::copy(c.s.state.col(col), c.s.state.col(col) + len, m.s.state.col(col));
        std::copy(c.s.cons.data(), c.s.cons.data() + P, m.s.cons.data());
        std::copy(c.s.mu.data(), c.s.mu.data() + P, m.s.mu.data());
    }
    toolkit::FError = last_flag;
}

}  // namespace

void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, int T, std::int32_t dmcount[3], int ncoef,
              const Vec& coef, PsiFn psi) {
    dmcount[0] = dmcount[1] = dmcount[2] = 0;
    if (nofs <= 0) return;
    check_dm("SIMULATE", m, L, T);
    check_coef("SIMULATE", m, coef, psi);
    if (coef.size() < ncoef)
        contract("SIMULATE", "the coefficient vector holds " + std::to_string(coef.size()) +
                                 " values, ncoef = " + std::to_string(ncoef));
    const int P = L + T + m.p.ta;
    if (m.s.eps.size() < P + 1)
        contract("SIMULATE", "eps holds " + std::to_string(m.s.eps.size()) + " draws, " +
                                 std::to_string(P + 1) + " needed per path");
    const int workers = std::min(platform::threads(), nofs);
    if (workers <= 1) {
        for (int path = 1; path <= nofs; ++path) {
            platform::DRNNOR(ctx, P + 1, m.s.eps.data());
            build_productivity(m.p, m.s.eps, m.s.state, P + 1);
            if (!simulate_path(m, coef, psi, P)) continue;  // abandoned: counts nothing
            dmcount[2] += 1;
            double pr[2] = {double(0.05f), double(0.95f)};
            double dm = 0.0;
            DMSTAT(ctx, m, L, T, dm, pr);
            if (dm < pr[0]) dmcount[0] += 1;
            if (dm > pr[1]) dmcount[1] += 1;
        }
        return;
    }
    simulate_batches(ctx, m, nofs, L, T, dmcount, coef, psi, P, workers);
}

}  // namespace velmora
