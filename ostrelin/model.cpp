#include "ostrelin/model.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/toolbox.hpp"

namespace ostrelin {

using platform::Mat;
using platform::Vec;
namespace fmt = platform::fmt;

namespace {

// Texts of the fixed point, each kept once.
const char* const kCapitalWindow = "Capital stock became negajtive, Program terminates";
const char* const kCapitalProtocol = "Capital stock became negative, Program terminates";
const char* const kConverged = "Converged!";
const char* const kIterationsLabel = "Iterations: ";
const char* const kCriterionLabel = "Parameter convergence criterim:   ";
const char* const kSseLabel = "Sum of squared errors:            ";
const char* const kStdevLabel = "Standard deviation of consumption:";

const std::array<std::string, 6> kGammaMessages = {
    "",
    "GN: failure to solve for Gamma",
    "GN: minimal step size without convergence",
    "GN: convergence to non-opitmal point",
    "GN: maximum number of iterations exceeded",
    "Fixed point: no convergence in 5000 iterations",
};

// Degrees up to this keep their powers in a table on the stack; higher ones (far beyond
// any sample that could fit them) multiply each power out, to the same values.
constexpr int kPowTable = 64;

inline double powi(double x, int n) {
    double p = 1.0;
    for (int i = 0; i < n; ++i) p *= x;
    return p;
}

// The polynomial's value: s = g[0] + sum of g[q] (ln k)^(d-j) (ln z)^j over the terms in
// coefficient order (q = 1, 2, ...), each product formed from the left. Powers are
// repeated products from 1, so a power 0 is 1 whatever the logarithm. When out is given,
// term q, (ln k)^(d-j) (ln z)^j, goes to out[q * ld]. Without Sum only the terms are stored
// (g is not read). DG >= 0 fixes the degree at compile time (the same operations,
// unrolled); DG < 0 takes dg as it comes.
template <int DG, bool Sum = true>
inline double poly(const double* g, int dg, double lnk, double lnz, double* out, std::size_t ld) {
    if constexpr (DG >= 0) dg = DG;
    double s = Sum ? g[0] : 0.0;
    if (dg <= 0) return s;
    int q = 1;
    if (DG >= 0 || dg < kPowTable) {
        constexpr int kSize = DG >= 0 ? DG + 1 : kPowTable;
        double pk[kSize], pz[kSize];
        pk[0] = 1.0;
        pz[0] = 1.0;
#pragma GCC unroll 8
        for (int n = 1; n <= dg; ++n) {
            pk[n] = pk[n - 1] * lnk;
            pz[n] = pz[n - 1] * lnz;
        }
#pragma GCC unroll 8
        for (int d = 1; d <= dg; ++d)
#pragma GCC unroll 8
            for (int j = 0; j <= d; ++j, ++q) {
                const double term = pk[d - j] * pz[j];
                if constexpr (Sum) s = s + (g[q] * pk[d - j]) * pz[j];
                if (out) out[q * ld] = term;
            }
    } else {
        for (int d = 1; d <= dg; ++d)
            for (int j = 0; j <= d; ++j, ++q) {
                const double a = powi(lnk, d - j), b = powi(lnz, j);
                const double term = a * b;
                if constexpr (Sum) s = s + (g[q] * a) * b;
                if (out) out[q * ld] = term;
            }
    }
    return s;
}

// Calls fn with the degree as a compile-time constant for the usual degrees, -1 otherwise.
template <class Fn>
inline decltype(auto) with_degree(int dg, Fn&& fn) {
    switch (dg) {
        case 0: return fn(std::integral_constant<int, 0>{});
        case 1: return fn(std::integral_constant<int, 1>{});
        case 2: return fn(std::integral_constant<int, 2>{});
        case 3: return fn(std::integral_constant<int, 3>{});
        case 4: return fn(std::integral_constant<int, 4>{});
        default: return fn(std::integral_constant<int, -1>{});
    }
}

// Two lanes of doubles (SSE2, the x86-64 baseline) for the elementwise loops: each lane
// does what the scalar loop does, so the results are the same.
typedef double v2d __attribute__((vector_size(16), aligned(8)));
inline v2d load2(const double* p) {
    v2d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store2(double* p, v2d v) { __builtin_memcpy(p, &v, sizeof v); }

// Rows of the fitted sample are handled in blocks that stay in the first-level cache. The
// block's columns are a few rows longer than the block, so that they do not all fall on
// the same cache sets.
constexpr int kBlock = 256;
constexpr int kBlockLd = kBlock + 8;

// psi of n rows from their terms (term q of row i at T[q * ld + i]): the partial sums of
// all rows take one term after the other, which for each row is the order of poly. A term
// of both logarithms takes its powers from the terms of the pure powers, (ln k)^a at
// q = a(a + 1)/2 and (ln z)^b at q = b(b + 1)/2 + b, so that its coefficient multiplies
// them from the left as in poly.
void psi_block(const double* __restrict g, int dg, double beta, const double* T, std::size_t ld, int n,
               double* __restrict S) {
    for (int i = 0; i < n; ++i) S[i] = g[0];
    int q = 1;
    for (int d = 1; d <= dg; ++d) {
        for (int j = 0; j <= d; ++j, ++q) {
            const double gq = g[q];
            const v2d g2 = {gq, gq};
            int i = 0;
            if (j == 0 || j == d) {  // a pure power: the term itself
                const double* __restrict Tq = T + q * ld;
                for (; i + 1 < n; i += 2) store2(S + i, load2(S + i) + g2 * load2(Tq + i));
                for (; i < n; ++i) S[i] = S[i] + gq * Tq[i];
            } else {
                const int a = d - j;
                const double* __restrict Ta = T + static_cast<std::size_t>(a * (a + 1) / 2) * ld;
                const double* __restrict Tb = T + static_cast<std::size_t>(j * (j + 1) / 2 + j) * ld;
                for (; i + 1 < n; i += 2) store2(S + i, load2(S + i) + (g2 * load2(Ta + i)) * load2(Tb + i));
                for (; i < n; ++i) S[i] = S[i] + (gq * Ta[i]) * Tb[i];
            }
        }
    }
    for (int i = 0; i < n; ++i) S[i] = beta * std::exp(S[i]);
}

// Terms of fitted rows i0 .. i0 + n - 1 (from 0) from the states, into T as psi_block reads them.
void terms_from_states(const Model& m, int i0, int n, double* T, std::size_t ld) {
    const double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    const int first = m.p.ta + i0;  // period of row i0
    with_degree(m.p.dg, [&](auto DG) {
        for (int i = 0; i < n; ++i) {
            const int t = first + i;
            poly<DG, false>(nullptr, m.p.dg, std::log(K[t - 1]), std::log(Z[t - 1]), T + i, ld);
        }
    });
}

[[noreturn]] void contract(const char* who, const std::string& what) {
    throw std::invalid_argument(std::string(who) + ": " + what);
}

void check_gamma(const char* who, const MODELPARS& p, const Vec& gamma) {
    if (p.dg < 0 || p.ncoef != ncoef_of(p.dg))
        contract(who, "ncoef = " + std::to_string(p.ncoef) + " does not belong to dg = " +
                          std::to_string(p.dg));
    if (gamma.size() < p.ncoef)
        contract(who, "the coefficient vector holds " + std::to_string(gamma.size()) +
                          " values, ncoef = " + std::to_string(p.ncoef));
}

// The fitted sample reads capital and productivity of periods ta .. ta + nobs - 1 and phi.
void check_sample(const char* who, const Model& m) {
    const MODELPARS& p = m.p;
    if (p.ta < 1 || p.nobs < 1)
        contract(who, "ta = " + std::to_string(p.ta) + ", nobs = " + std::to_string(p.nobs) +
                          " (both must be at least 1)");
    if (m.s.state.rows() < p.ta + p.nobs - 1 || m.s.state.cols() < 2 || m.s.phi.size() < p.nobs)
        contract(who, "the series are not allocated for nobs = " + std::to_string(p.nobs) +
                          " and ta = " + std::to_string(p.ta));
}

// A path reads periods 1 .. nobs + ta + 1.
void check_path(const char* who, const Model& m) {
    check_sample(who, m);
    const MODELPARS& p = m.p;
    const std::int64_t need = std::int64_t(p.nobs) + p.ta + 1;
    if (p.ntot < need || m.s.state.rows() < p.ntot || m.s.cons.size() < p.ntot - 1)
        contract(who, "the series are not allocated for ntot = " + std::to_string(p.ntot) +
                          " periods (nobs + ta + 1 = " + std::to_string(need) + ")");
}

// The simulation of GETPHI. With Terms, the polynomial terms of the fitted periods go to
// the workspace for the fixed point's residual and Jacobian routines. False when capital
// became zero or negative.
template <bool Terms, int DG>
bool simulate_degree(Model& m, const double* g) {
    const MODELPARS& p = m.p;
    double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    double* C = m.s.cons.data();
    const int dg = p.dg, ta = p.ta, nobs = p.nobs, ntot = p.ntot;
    const double beta = p.beta, alpha = p.alpha;
    const double omd = 1.0 - p.delta;
    const double nie = -1.0 / p.eta;
    double* T = Terms ? m.w.terms.data() : nullptr;
    const std::size_t ld = static_cast<std::size_t>(nobs);
    if constexpr (Terms) m.w.psi_valid = false;

    K[0] = kss(p);
    const auto period = [&](int t, double* out) {
        const double k = K[t - 1], z = Z[t - 1];
        const double s = poly<DG>(g, dg, std::log(k), std::log(z), out, ld);
        const double psi = beta * std::exp(s);
        const double c = std::pow(psi, nie);
        const double kn = (omd * k + z * std::pow(k, alpha)) - c;
        C[t - 1] = c;
        K[t] = kn;
        return kn <= 0.0;  // a capital that is not a number passes
    };
    const int t1 = ta + nobs - 1;  // last fitted period
    for (int t = 1; t < ta; ++t)
        if (period(t, nullptr)) return false;
    for (int t = ta; t <= t1; ++t)
        if (period(t, Terms ? T + (t - ta) : nullptr)) return false;
    for (int t = t1 + 1; t <= ntot - 1; ++t)
        if (period(t, nullptr)) return false;

    double* PHI = m.s.phi.data();
    const double eta = p.eta, am1 = alpha - 1.0;
    for (int i = 1; i <= nobs; ++i) {
        const int t = ta + i - 1;  // c(t+1), z(t+1), k(t+1) sit at offset t
        PHI[i - 1] = beta * std::pow(C[t], -eta) * (omd + alpha * Z[t] * std::pow(K[t], am1));
    }
    return true;
}

template <bool Terms>
bool simulate(Model& m, const double* g) {
    return with_degree(m.p.dg, [&](auto DG) { return simulate_degree<Terms, DG>(m, g); });
}

// psi of the fitted periods at g from the stored terms, into the workspace.
void psi_from_terms(Model& m, const double* g) {
    const int nobs = m.p.nobs, nc = m.p.ncoef;
    const std::size_t ld = static_cast<std::size_t>(nobs);
    for (int i0 = 0; i0 < nobs; i0 += kBlock) {
        const int n = nobs - i0 < kBlock ? nobs - i0 : kBlock;
        psi_block(g, m.p.dg, m.p.beta, m.w.terms.data() + i0, ld, n, m.w.psi.data() + i0);
    }
    std::memcpy(m.w.psi_gamma.data(), g, sizeof(double) * static_cast<std::size_t>(nc));
    m.w.psi_valid = true;
    ++m.w.fit_evals;
}

// psi at g, computed unless the last computation was at the same coefficients, bit for
// bit: the solver asks for the Jacobian at the point of its last residuals, starts each
// line search at the point it holds and, after a full step, evaluates that point again.
const double* psi_at(Model& m, const Vec& g) {
    if (!m.w.psi_valid ||
        std::memcmp(m.w.psi_gamma.data(), g.data(), sizeof(double) * static_cast<std::size_t>(m.p.ncoef)) != 0)
        psi_from_terms(m, g.data());
    return m.w.psi.data();
}

// The fixed point's residual and Jacobian routines: F and JACF on the stored terms of the
// path its last simulation left.
void fit_residual(Model& m, const Vec& g, Vec& r) {
    const double* __restrict S = psi_at(m, g);
    const double* __restrict PHI = m.s.phi.data();
    double* __restrict R = r.data();
    const int n = m.p.nobs;
    int i = 0;
    for (; i + 1 < n; i += 2) store2(R + i, load2(PHI + i) - load2(S + i));
    for (; i < n; ++i) R[i] = PHI[i] - S[i];
}

void fit_jacobian(Model& m, const Vec& g, Mat& J) {
    const int nobs = m.p.nobs, nc = m.p.ncoef;
    const double* __restrict S = psi_at(m, g);
    std::memcpy(J.col(1), S, sizeof(double) * static_cast<std::size_t>(nobs));
    for (int q = 2; q <= nc; ++q) {
        const double* __restrict T = m.w.terms.col(q);
        double* __restrict Jq = J.col(q);
        int i = 0;
        for (; i + 1 < nobs; i += 2) store2(Jq + i, load2(T + i) * load2(S + i));
        for (; i < nobs; ++i) Jq[i] = T[i] * S[i];
    }
}

// SSE on the stored terms: the same sums as SSE on the states.
double fit_sse(Model& m, const Vec& g) {
    const double* S = psi_at(m, g);
    const double* PHI = m.s.phi.data();
    double s = 0.0;
    for (int i = 0; i < m.p.nobs; ++i) {
        const double r = PHI[i] - S[i];
        s += r * r;
    }
    return s / m.p.nobs;
}

void window(platform::Context& ctx, int row, int col, std::string_view rec) {
    ctx.console.set_text_position(row, col);
    ctx.units.write(kProgressUnit, rec);
}

}  // namespace

std::int32_t ncoef_of(std::int32_t dg) {
    if (dg < 0) return 0;
    const std::int64_t n = (std::int64_t(dg) + 1) * (std::int64_t(dg) + 2) / 2;
    return n > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                        : static_cast<std::int32_t>(n);
}

void set_sizes(MODELPARS& p) {
    p.nstate = 2;
    p.ncoef = ncoef_of(p.dg);
    const std::int64_t ntot = std::int64_t(p.nobs) + p.ta + 1;
    p.ntot = ntot > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                             : static_cast<std::int32_t>(ntot);
}

void allocate(Model& m) {
    const MODELPARS& p = m.p;
    const int ntot = p.ntot > 0 ? p.ntot : 0;
    const int nobs = p.nobs > 0 ? p.nobs : 0;
    m.s.eps.resize(ntot);
    m.s.cons.resize(ntot - 1);
    m.s.state.resize(ntot, 2);
    m.s.phi.resize(nobs);
    size_workspace(m);
}

void size_workspace(Model& m) {
    const MODELPARS& p = m.p;
    const int nobs = p.nobs > 0 ? p.nobs : 0;
    const int nc = p.ncoef > 0 ? p.ncoef : 0;
    Workspace& w = m.w;
    w.terms.resize(nobs, nc);
    w.psi.resize(nobs);
    w.psi_gamma.resize(nc);
    w.psi_valid = false;
    w.r.resize(nobs);
    w.block.resize(kBlockLd, nc);
    w.bpsi.resize(kBlock);
    w.line.reserve(64);
    w.w.resize(nc);
    w.fit.resize(nc);
    if (nc > 0 && nobs > 0) w.gn.size(nc, nobs);
}

double kss(const MODELPARS& p) {
    return std::pow((1.0 - p.beta * (1.0 - p.delta)) / (p.alpha * p.beta), 1.0 / (p.alpha - 1.0));
}

void build_productivity(Model& m) {
    const int n = m.p.ntot;
    if (n <= 0) return;
    if (m.s.eps.size() < n || m.s.state.rows() < n || m.s.state.cols() < 2)
        contract("build_productivity", "the series are not allocated for ntot = " + std::to_string(n));
    const double* e = m.s.eps.data();
    double* z = m.s.state.col(2);
    const double sigma = m.p.sigma, rho = m.p.rho;
    z[0] = std::exp(sigma * e[0]);
    // Draw t drives period t + 1: eps(1) enters z(1) and z(2), eps(ntot) nothing.
    for (int t = 1; t <= n - 1; ++t) z[t] = std::pow(z[t - 1], rho) * std::exp(sigma * e[t - 1]);
}

Vec closed_form_start(const MODELPARS& p) {
    if (p.dg < 1)
        contract("closed_form_start", "dg = " + std::to_string(p.dg) +
                                          ": the closed-form vector needs dg >= 1 (three coefficients)");
    Vec g(ncoef_of(p.dg), 0.0);
    g(1) = std::log(1.0 / ((1.0 - p.alpha * p.beta) * p.beta));
    g(2) = -p.alpha;
    g(3) = -1.0;
    return g;
}

double PSI(const MODELPARS& p, const Vec& gamma, double k, double z) {
    check_gamma("PSI", p, gamma);
    return p.beta * std::exp(poly<-1>(gamma.data(), p.dg, std::log(k), std::log(z), nullptr, 0));
}

double PSI(const MODELPARS& p, const Vec& gamma, const Vec& x) {
    if (x.size() < 2) contract("PSI", "the state holds " + std::to_string(x.size()) + " values, 2 needed");
    return PSI(p, gamma, x(1), x(2));
}

void GETPHI(Model& m, const Vec& gamma, int& status) {
    check_path("GETPHI", m);
    check_gamma("GETPHI", m.p, gamma);
    if (!simulate<false>(m, gamma.data())) status = 1;
}

void F(Model& m, int n, int mres, const Vec& gamma, Vec& r) {
    const MODELPARS& p = m.p;
    check_sample("F", m);
    check_gamma("F", p, gamma);
    if (n < p.ncoef || mres < p.nobs || r.size() < p.nobs)
        contract("F", "n = " + std::to_string(n) + ", m = " + std::to_string(mres) + " and r of " +
                          std::to_string(r.size()) + " cannot hold ncoef = " + std::to_string(p.ncoef) +
                          ", nobs = " + std::to_string(p.nobs));
    Workspace& w = m.w;
    if (w.block.rows() != kBlockLd || w.block.cols() != p.ncoef) w.block.resize(kBlockLd, p.ncoef);
    if (w.bpsi.size() != kBlock) w.bpsi.resize(kBlock);
    const double* PHI = m.s.phi.data();
    double* R = r.data();
    for (int i0 = 0; i0 < p.nobs; i0 += kBlock) {
        const int nb = p.nobs - i0 < kBlock ? p.nobs - i0 : kBlock;
        terms_from_states(m, i0, nb, w.block.data(), kBlockLd);
        psi_block(gamma.data(), p.dg, p.beta, w.block.data(), kBlockLd, nb, w.bpsi.data());
        for (int i = 0; i < nb; ++i) R[i0 + i] = PHI[i0 + i] - w.bpsi(i + 1);
    }
}

void JACF(Model& m, int n, int mres, const Vec& gamma, Mat& j) {
    const MODELPARS& p = m.p;
    check_sample("JACF", m);
    check_gamma("JACF", p, gamma);
    if (n < p.ncoef || mres < p.nobs || j.rows() < p.nobs || j.cols() < p.ncoef)
        contract("JACF", "n = " + std::to_string(n) + ", m = " + std::to_string(mres) + " and j of " +
                             std::to_string(j.rows()) + " x " + std::to_string(j.cols()) +
                             " cannot hold nobs = " + std::to_string(p.nobs) +
                             " rows of ncoef = " + std::to_string(p.ncoef));
    Workspace& w = m.w;
    if (w.bpsi.size() != kBlock) w.bpsi.resize(kBlock);
    double* __restrict S = w.bpsi.data();
    const std::size_t ld = static_cast<std::size_t>(j.ld());
    // The terms go straight into their columns of j, which then take the factor psi.
    for (int i0 = 0; i0 < p.nobs; i0 += kBlock) {
        const int nb = p.nobs - i0 < kBlock ? p.nobs - i0 : kBlock;
        double* T = j.data() + i0;
        terms_from_states(m, i0, nb, T, ld);
        psi_block(gamma.data(), p.dg, p.beta, T, ld, nb, S);
        for (int i = 0; i < nb; ++i) T[i] = S[i];
        for (int q = 1; q < p.ncoef; ++q) {
            double* __restrict Tq = T + q * ld;
            int i = 0;
            for (; i + 1 < nb; i += 2) store2(Tq + i, load2(Tq + i) * load2(S + i));
            for (; i < nb; ++i) Tq[i] = Tq[i] * S[i];
        }
    }
}

double SSE(Model& m, const Vec& gamma) {
    const int nobs = m.p.nobs;
    if (m.w.r.size() < nobs) m.w.r.resize(nobs);
    Vec& r = m.w.r;
    F(m, m.p.ncoef, nobs, gamma, r);
    double s = 0.0;
    for (int i = 1; i <= nobs; ++i) s += r(i) * r(i);
    return s / nobs;
}

const std::string& gamma_message(int status) {
    if (status < 1 || status >= static_cast<int>(kGammaMessages.size())) return kGammaMessages[0];
    return kGammaMessages[static_cast<std::size_t>(status)];
}

void GETGAMMA(platform::Context& ctx, Model& m, const Vec& start, const Vec& typxv, double typS,
              double tol, double lambda, Vec& result, int& status) {
    const MODELPARS& p = m.p;
    check_path("GETGAMMA", m);
    check_gamma("GETGAMMA", p, start);
    const int nc = p.ncoef, nobs = p.nobs;
    if (typxv.size() < nc)
        contract("GETGAMMA", "the typical magnitudes hold " + std::to_string(typxv.size()) +
                                 " values, ncoef = " + std::to_string(nc));
    Workspace& ws = m.w;
    if (ws.terms.rows() != nobs || ws.terms.cols() != nc || ws.psi.size() != nobs ||
        ws.psi_gamma.size() != nc || ws.w.size() != nc || ws.fit.size() != nc)
        size_workspace(m);
    if (result.size() != nc) result.resize(nc);

    Vec& w = ws.w;
    Vec& fit = ws.fit;
    for (int i = 1; i <= nc; ++i) w(i) = start(i);
    const toolkit::RESFCN fcn = [&m](int, int, const Vec& x, Vec& r) { fit_residual(m, x, r); };
    const toolkit::JACFCN jac = [&m](int, int, const Vec& x, Mat& J) { fit_jacobian(m, x, J); };

    window(ctx, 2, 60, fmt::X(10));
    // No relative change computed in this call (a solver failure in its first iteration)
    // shows as NaN rather than a value of another call.
    double change = std::numeric_limits<double>::quiet_NaN();
    int left = kMaxGammaIter + 1;
    status = GAMMA_CONVERGED;
    for (int it = 1; it <= kMaxGammaIter; ++it) {
        std::string& line = ws.line;
        line.assign("Iteration No. ");
        line += fmt::I(it, 4);
        window(ctx, 2, 2, line);
        status = 0;
        if (!simulate<true>(m, w.data())) {
            window(ctx, 3, 3, kCapitalWindow);
            ctx.units.write(kProtocolUnit, kCapitalProtocol);
            platform::stop(ctx, platform::exitcode::kNoSolution);
        }
        toolkit::GAUSSNEWTON(ctx, nc, nobs, w, typxv, typS, fcn, jac, fit, status, &ws.gn);
        if (status != 0) {
            window(ctx, 3, 3, gamma_message(status));
            ctx.units.write(kProtocolUnit, gamma_message(status));
            left = it;
            break;
        }
        change = toolkit::CONTEST1(nc, w, fit, typxv);
        line.assign("ConTest1=");
        line += fmt::F(change, 20, 15);
        window(ctx, 2, 25, line);
        if (change < tol) {
            window(ctx, 2, 60, kConverged);
            left = it;
            break;
        }
        for (int i = 1; i <= nc; ++i) w(i) = (1.0 - lambda) * w(i) + lambda * fit(i);
    }
    // A fixed point that never met the tolerance is no solution.
    if (left > kMaxGammaIter) {
        status = GAMMA_NOT_CONVERGED;
        window(ctx, 3, 3, gamma_message(status));
        ctx.units.write(kProtocolUnit, gamma_message(status));
    }

    for (int i = 1; i <= nc; ++i) result(i) = w(i);
    std::string& line = ws.line;
    line.assign(kIterationsLabel);
    line += fmt::I(left, 4);
    ctx.units.write(kProtocolUnit, line);
    line.assign(kCriterionLabel);
    line += fmt::F(change, 12, 7);
    ctx.units.write(kProtocolUnit, line);
    line.assign(kSseLabel);
    line += fmt::F(fit_sse(m, result), 20, 15);
    ctx.units.write(kProtocolUnit, line);
    const float sd = static_cast<float>(toolkit::STDEV(nobs, m.s.cons.data() + (p.ta - 1)));
    line.assign(kStdevLabel);
    line += fmt::F(double(sd), 10, 6);
    ctx.units.write(kProtocolUnit, line);
}

}  // namespace ostrelin
