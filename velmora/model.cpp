#include "velmora/model.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "toolkit/mnr.hpp"

namespace velmora {

using platform::Mat;
using platform::Vec;

std::int32_t ncoef_of(std::int32_t mod) {
    switch (mod) {
        case 1: return 3;
        case 2: return 6;
        case 3:
        case 4: return 7;
        default: return 0;
    }
}

void set_guards(MODELPARS& p) {
    const double ln2 = std::log(2.0);
    const double ln10 = std::log(10.0);
    const double f95 = double(0.95f);
    p.maxexp = (1024.0 * ln2) * f95;
    p.minexp = (-1021.0 * ln2) * f95;
    p.maxexp10 = ((1024.0 * (ln2 / ln10)) * f95) * 0.5;
}

double kss(const MODELPARS& p) {
    return std::pow((1.0 - (1.0 - p.delta) * p.beta) / (p.alpha * p.beta), 1.0 / (p.alpha - 1.0));
}

void allocate(Model& m, std::int32_t lags) {
    const int ntot = m.p.ntot > 0 ? m.p.ntot : 0;
    const int ncoef = m.p.ncoef > 0 ? m.p.ncoef : 0;
    const int nm = lags > 0 ? 2 * lags + 1 : 1;
    m.s.eps.resize(ntot);
    m.s.state.resize(ntot, 2);
    m.s.cons.resize(ntot - 1);
    m.s.mu.resize(ntot - 1);
    m.s.coef0.resize(ncoef);
    m.s.coef.resize(ncoef);
    m.w.grad.resize(ncoef);
    m.w.resid.resize(ncoef);
    m.w.dm.reset(nm);
}

void build_productivity(const MODELPARS& p, const Vec& eps, Mat& state, int n) {
    if (n <= 0) return;
    if (eps.size() < n || state.rows() < n || state.cols() < 2)
        throw std::invalid_argument("productivity path of " + std::to_string(n) +
                                    " periods does not fit the series (eps " +
                                    std::to_string(eps.size()) + ", state " +
                                    std::to_string(state.rows()) + " rows)");
    const double* e = eps.data();
    double* z = state.col(2);
    z[0] = std::exp(p.sigma * e[0]);
    // Draw t drives period t + 1: eps(1) enters z(1) and z(2), eps(n) enters nothing.
    for (int t = 1; t <= n - 1; ++t) z[t] = std::pow(z[t - 1], p.rho) * std::exp(p.sigma * e[t - 1]);
}

namespace {

// What one evaluation of an expectation function leaves: its value (or the exponent or
// value that failed) and the pieces the gradient reuses.
struct PsiParts {
    double v = 0;
    double lnk = 0, lnz = 0;                  // families 1, 2
    double ea1 = 0, E1 = 0, ea2 = 0, E2 = 0;  // families 3, 4: exp(a) and 1 + exp(a) of the units
};

enum PsiFail : int { kOk = 0, kOverflow = 1, kUnderflow = 2, kNegative = 3 };

inline int guard(double t, double maxexp, double minexp) {
    if (t > maxexp) return kOverflow;
    if (t < minexp) return kUnderflow;
    return kOk;
}

template <int Fam>
constexpr int kNcoef = Fam == 1 ? 3 : Fam == 2 ? 6 : 7;

// The family's value at (k, z) for coefficients c[0..]; returns the failure kind. A failed
// unit guard of families 3 and 4 leaves the failing exponent in q.v, as the last guard of
// family 3 and the guards of families 1 and 2 do.
template <int Fam>
inline int psi_core(double beta, double maxexp, double minexp, const double* c, double k, double z,
                    PsiParts& q) {
    if constexpr (Fam == 1 || Fam == 2) {
        q.lnk = std::log(k);
        q.lnz = std::log(z);
        double s;
        if constexpr (Fam == 1) {
            s = c[0] + c[1] * q.lnk + c[2] * q.lnz;
        } else {
            s = c[0] + c[1] * q.lnk + c[2] * q.lnz + c[3] * (q.lnk * q.lnk) + c[4] * q.lnk * q.lnz +
                c[5] * (q.lnz * q.lnz);
        }
        if (const int g = guard(s, maxexp, minexp)) {
            q.v = s;
            return g;
        }
        q.v = beta * std::exp(s);
        return kOk;
    } else {
        // A unit 1 / (1 + exp(a)) with a = -(w_k k + w_z z); the guard comes first.
        auto unit = [&](double wk, double wz, double& ea, double& E, double& h) {
            const double a = -(wk * k + wz * z);
            if (const int g = guard(a, maxexp, minexp)) {
                q.v = a;
                return g;
            }
            ea = std::exp(a);
            E = 1.0 + ea;
            h = 1.0 / E;
            return int(kOk);
        };
        double h1, h2;
        if (const int g = unit(c[2], c[3], q.ea1, q.E1, h1)) return g;
        if (const int g = unit(c[4], c[5], q.ea2, q.E2, h2)) return g;
        if constexpr (Fam == 3) {
            const double s = c[0] + c[1] * h1 + c[6] * h2;
            if (const int g = guard(s, maxexp, minexp)) {
                q.v = s;
                return g;
            }
            q.v = beta * std::exp(s);
            return kOk;
        } else {
            q.v = beta * (c[0] + c[1] * h1 + c[6] * h2);
            return q.v < 0.0 ? kNegative : kOk;
        }
    }
}

// Gradient from the pieces of a successful evaluation at (k, z); the same arithmetic as
// DPSI1..DPSI4 (d(1) of families 1-3 is the value itself).
template <int Fam>
inline void grad_core(double beta, const double* c, double k, double z, const PsiParts& q, double* d) {
    if constexpr (Fam == 1 || Fam == 2) {
        d[0] = q.v;
        d[1] = d[0] * q.lnk;
        d[2] = d[0] * q.lnz;
        if constexpr (Fam == 2) {
            d[3] = d[0] * (q.lnk * q.lnk);
            d[4] = d[0] * q.lnk * q.lnz;
            d[5] = d[0] * (q.lnz * q.lnz);
        }
    } else {
        const double w = Fam == 3 ? q.v : beta;  // d(1)
        const double E1s = q.E1 * q.E1, E2s = q.E2 * q.E2;
        d[0] = w;
        if constexpr (Fam == 3) {
            d[1] = w / q.E1;
            d[2] = c[1] * w * q.ea1 * k / E1s;
            d[3] = c[1] * w * q.ea1 * z / E1s;
            d[4] = c[6] * w * q.ea2 * k / E2s;
            d[5] = c[6] * w * q.ea2 * z / E2s;
            d[6] = w / q.E2;
        } else {
            d[1] = beta / q.E1;
            d[2] = beta * c[1] * q.ea1 * k / E1s;
            d[3] = beta * c[1] * q.ea1 * z / E1s;
            d[4] = beta * c[6] * q.ea2 * k / E2s;
            d[5] = beta * c[6] * q.ea2 * z / E2s;
            d[6] = beta / q.E2;
        }
    }
}

inline void note_failure(MODELPARS& p, int r) {
    toolkit::FError = 1;
    if (r == kOverflow) p.PsiError[0] = 1;
    if (r == kUnderflow) p.PsiError[1] = 1;
}

void check_len(const char* who, const char* what, int have, int need);

template <int Fam>
double psi_checked(MODELPARS& p, const Vec& c, double k, double z) {
    if (c.size() < kNcoef<Fam>) check_len("PSI", "the coefficient vector", c.size(), kNcoef<Fam>);
    p.PsiError[0] = p.PsiError[1] = 0;
    PsiParts q;
    const int r = psi_core<Fam>(p.beta, p.maxexp, p.minexp, c.data(), k, z, q);
    if (r != kOk) note_failure(p, r);
    return q.v;
}

void check_len(const char* who, const char* what, int have, int need) {
    if (have < need)
        throw std::invalid_argument(std::string(who) + ": " + what + " holds " + std::to_string(have) +
                                    " values, " + std::to_string(need) + " needed");
}

template <int Fam>
void dpsi_12(MODELPARS& p, const Vec& c, double k, double z, Vec& d) {
    check_len("DPSI", "the gradient", d.size(), kNcoef<Fam>);
    check_len("DPSI", "the coefficient vector", c.size(), kNcoef<Fam>);
    double* g = d.data();
    g[0] = psi_checked<Fam>(p, c, k, z);
    const double lnk = std::log(k), lnz = std::log(z);
    g[1] = g[0] * lnk;
    g[2] = g[0] * lnz;
    if constexpr (Fam == 2) {
        g[3] = g[0] * (lnk * lnk);
        g[4] = g[0] * lnk * lnz;
        g[5] = g[0] * (lnz * lnz);
    }
}

// Largest |x(i)|, i = 1..n: starts at the first and takes only a strictly greater value,
// so a leading NaN stays and a later one is passed over.
inline double largest_abs(const double* x, int n) {
    double m = std::fabs(x[0]);
    for (int i = 1; i < n; ++i)
        if (std::fabs(x[i]) > m) m = std::fabs(x[i]);
    return m;
}

void check_series(const char* who, const Model& m) {
    const int ntot = m.p.ntot;
    if (ntot < 1 || m.s.state.rows() < ntot || m.s.state.cols() < 2 || m.s.cons.size() < ntot - 1 ||
        m.s.mu.size() < ntot - 1)
        throw std::invalid_argument(std::string(who) + ": the series are not allocated for ntot = " +
                                    std::to_string(ntot) + " periods");
}

// The residual routine of one family. The simulation and the residual sum run in one pass:
// the residual of period t - 1 needs only what period t has just produced, and the value
// and gradient pieces of period t - 1 are the same numbers the separate re-evaluation of
// the residual loop would give. The sum goes into a local accumulator, so a failure leaves
// F as the routine's contract says (untouched for families 1, 2; zero for 3, 4).
template <int Fam>
void fit_residual(Model& m, int M, const Vec& X, Vec& F) {
    constexpr int nc = kNcoef<Fam>;
    static const char* const who[] = {"", "FIT1A", "FIT2A", "FIT3A", "FIT4A"};
    if (M != nc)
        throw std::invalid_argument(std::string(who[Fam]) + ": M = " + std::to_string(M) + ", the family has " +
                                    std::to_string(nc) + " coefficients");
    check_len(who[Fam], "X", X.size(), nc);
    check_len(who[Fam], "F", F.size(), M);
    check_series(who[Fam], m);

    MODELPARS& p = m.p;
    const int ntot = p.ntot;
    double* K = m.s.state.col(1);
    const double* Z = m.s.state.col(2);
    double* C = m.s.cons.data();
    double* MU = m.s.mu.data();
    const double* x = X.data();
    double* f = F.data();

    K[0] = kss(p);
    toolkit::FError = 0;
    if constexpr (Fam == 3 || Fam == 4)
        for (int i = 0; i < M; ++i) f[i] = 0.0;
    // Every expectation call resets the flags; only the last one's survive.
    if (ntot >= 2) p.PsiError[0] = p.PsiError[1] = 0;

    const double alpha = p.alpha, beta = p.beta, eta = p.eta;
    const double maxexp = p.maxexp, minexp = p.minexp;
    const double omd = 1.0 - p.delta;
    const double omdb = omd * beta;
    const double negInvEta = -1.0 / eta;
    const double alm1 = alpha - 1.0;
    const int t0 = p.ta > 1 ? p.ta : 1;  // first residual period

    double acc[nc] = {};
    PsiParts prev{};
    double kprev = 0.0, zprev = 0.0;
    for (int t = 1; t <= ntot - 1; ++t) {
        const double k = K[t - 1], z = Z[t - 1];
        PsiParts q;
        const int r = psi_core<Fam>(beta, maxexp, minexp, x, k, z, q);
        if (r != kOk) [[unlikely]] {
            note_failure(p, r);
            return;
        }
        const double psi = q.v;
        double c = std::pow(psi, negInvEta);
        const double y = z * std::pow(k, alpha);
        const double kd = omd * k;
        double kn = y + kd - c;
        double mu = 0.0;
        double cme = 0.0;
        bool have_cme = false;
        if (kd > kn) {
            c = y;
            cme = std::pow(c, -eta);
            have_cme = true;
            mu = cme - psi;
            kn = kd;
        }
        K[t] = kn;
        C[t - 1] = c;
        MU[t - 1] = mu;
        if (t - 1 >= t0) {
            if (!have_cme) cme = std::pow(c, -eta);
            const double e = beta * cme * (omd + alpha * z * std::pow(k, alm1)) - omdb * mu - prev.v;
            double g[nc];
            grad_core<Fam>(beta, x, kprev, zprev, prev, g);
            for (int i = 0; i < nc; ++i) acc[i] = acc[i] + e * g[i];
        }
        prev = q;
        kprev = k;
        zprev = z;
    }
    bool nan = false;
    for (int i = 0; i < M; ++i) {
        f[i] = acc[i];
        nan = nan || std::isnan(acc[i]);
    }
    // A residual that is not a number (a path that ran into zero capital, where the logs
    // of the quadratic family give inf - inf) marks a point the model cannot evaluate.
    // Passed on, it would become a fitness that every comparison ignores and that the
    // search keeps as its best member.
    if (largest_abs(f, M) > std::pow(10.0, p.maxexp10) || nan) toolkit::FError = 1;
}

template <int Fam>
void fit_fitness(Model& m, int N, const Vec& X, double& F) {
    Vec& r = m.w.resid;
    check_len(Fam == 1 ? "FIT1B" : Fam == 2 ? "FIT2B" : Fam == 3 ? "FIT3B" : "FIT4B",
              "the residual workspace", r.size(), N);
    fit_residual<Fam>(m, N, X, r);
    if (toolkit::FError != 0)
        F = -1.0;
    else
        F = largest_abs(r.data(), N);
}

}  // namespace

double PSI1(MODELPARS& p, const Vec& c, double k, double z) { return psi_checked<1>(p, c, k, z); }
double PSI2(MODELPARS& p, const Vec& c, double k, double z) { return psi_checked<2>(p, c, k, z); }
double PSI3(MODELPARS& p, const Vec& c, double k, double z) { return psi_checked<3>(p, c, k, z); }
double PSI4(MODELPARS& p, const Vec& c, double k, double z) { return psi_checked<4>(p, c, k, z); }

void DPSI1(MODELPARS& p, const Vec& c, double k, double z, Vec& d) { dpsi_12<1>(p, c, k, z, d); }
void DPSI2(MODELPARS& p, const Vec& c, double k, double z, Vec& d) { dpsi_12<2>(p, c, k, z, d); }

void DPSI3(MODELPARS& p, const Vec& c, double k, double z, Vec& d) {
    check_len("DPSI3", "the gradient", d.size(), 7);
    check_len("DPSI3", "the coefficient vector", c.size(), 7);
    toolkit::FError = 0;
    p.PsiError[0] = p.PsiError[1] = 0;
    PsiParts q;
    const int r = psi_core<3>(p.beta, p.maxexp, p.minexp, c.data(), k, z, q);
    if (r != kOk) note_failure(p, r);
    d(1) = q.v;
    if (toolkit::FError != 0) return;  // d(2..7) stay as they were
    double g[7];
    grad_core<3>(p.beta, c.data(), k, z, q, g);
    for (int i = 1; i < 7; ++i) d(i + 1) = g[i];
}

void DPSI4(MODELPARS& p, const Vec& c, double k, double z, Vec& d) {
    check_len("DPSI4", "the gradient", d.size(), 7);
    check_len("DPSI4", "the coefficient vector", c.size(), 7);
    // No guards and no flags: the units are taken as they come.
    PsiParts q;
    q.ea1 = std::exp(-(c(3) * k + c(4) * z));
    q.E1 = 1.0 + q.ea1;
    q.ea2 = std::exp(-(c(5) * k + c(6) * z));
    q.E2 = 1.0 + q.ea2;
    grad_core<4>(p.beta, c.data(), k, z, q, d.data());
}

PsiFn psi_of(std::int32_t mod) {
    switch (mod) {
        case 1: return PSI1;
        case 2: return PSI2;
        case 3: return PSI3;
        case 4: return PSI4;
        default: return nullptr;
    }
}

void FIT1A(Model& m, int M, int, const Vec& X, Vec& F) { fit_residual<1>(m, M, X, F); }
void FIT2A(Model& m, int M, int, const Vec& X, Vec& F) { fit_residual<2>(m, M, X, F); }
void FIT3A(Model& m, int M, int, const Vec& X, Vec& F) { fit_residual<3>(m, M, X, F); }
void FIT4A(Model& m, int M, int, const Vec& X, Vec& F) { fit_residual<4>(m, M, X, F); }

void FIT1B(Model& m, int N, const Vec& X, double& F) { fit_fitness<1>(m, N, X, F); }
void FIT2B(Model& m, int N, const Vec& X, double& F) { fit_fitness<2>(m, N, X, F); }
void FIT3B(Model& m, int N, const Vec& X, double& F) { fit_fitness<3>(m, N, X, F); }
void FIT4B(Model& m, int N, const Vec& X, double& F) { fit_fitness<4>(m, N, X, F); }

ResidualFn residual_of(std::int32_t mod) {
    switch (mod) {
        case 1: return FIT1A;
        case 2: return FIT2A;
        case 3: return FIT3A;
        case 4: return FIT4A;
        default: return nullptr;
    }
}

FitnessFn fitness_of(std::int32_t mod) {
    switch (mod) {
        case 1: return FIT1B;
        case 2: return FIT2B;
        case 3: return FIT3B;
        case 4: return FIT4B;
        default: return nullptr;
    }
}

}  // namespace velmora
