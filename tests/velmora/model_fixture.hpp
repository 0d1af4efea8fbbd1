#pragma once
// Small models for the tests and benchmarks of Velmora's model routines: deterministic
// shocks, a realistic calibration, and coefficients near a solution that keep every path
// away from the exponent guards.
#include <cmath>
#include <cstring>

#include "support/compare.hpp"
#include "support/scratch.hpp"
#include "velmora/model.hpp"

namespace velmora_fixture {

using platform::Vec;
using velmora::MODELPARS;
using velmora::Model;

using test_support::same_bits;
using test_support::vec;

inline bool same_bits(const velmora::SERIES& a, const velmora::SERIES& b) {
    return same_bits(a.eps, b.eps) && same_bits(a.state, b.state) && same_bits(a.cons, b.cons) &&
           same_bits(a.mu, b.mu);
}

// A model with its settings and sizes; the shocks are left to the caller.
inline Model make_params(int mod, double alpha, double beta, double eta, double delta, int nobs, int ta,
                         double rho, double sigma, int lags) {
    Model m;
    MODELPARS& p = m.p;
    p.alpha = alpha;
    p.beta = beta;
    p.eta = eta;
    p.delta = delta;
    p.rho = rho;
    p.sigma = sigma;
    p.mod = mod;
    p.ncoef = velmora::ncoef_of(mod);
    p.nobs = nobs;
    p.ta = ta;
    p.ntot = nobs + ta + 1;
    velmora::set_guards(p);
    velmora::allocate(m, lags);
    return m;
}

// The same with deterministic shocks (no generator needed) and their productivity path.
inline Model make_model(int mod, double alpha, double beta, double eta, double delta, int nobs, int ta,
                        double rho = 0.9, double sigma = 0.02, int lags = 1) {
    Model m = make_params(mod, alpha, beta, eta, delta, nobs, ta, rho, sigma, lags);
    for (int t = 1; t <= m.p.ntot; ++t) m.s.eps(t) = 1.3 * std::sin(0.71 * t * t + 1.3 * t);
    velmora::build_productivity(m.p, m.s.eps, m.s.state, m.p.ntot);
    return m;
}

// Coefficients whose expectation equals the steady state's at (kss, 1), with slopes that
// keep a realistic path away from every guard.
inline Vec near_solution(const MODELPARS& p) {
    const double ks = velmora::kss(p);
    const double css = std::pow(ks, p.alpha) - p.delta * ks;
    const double psi = std::pow(css, -p.eta);
    const double s = std::log(psi / p.beta);
    const double lk = std::log(ks);
    auto h = [](double a) { return 1.0 / (1.0 + std::exp(a)); };
    const double h1 = h(-(0.01 * ks + 0.5)), h2 = h(-(-0.02 * ks + 0.3));
    switch (p.mod) {
        case 1: return vec({s + 0.5 * lk, -0.5, -0.8});
        case 2: return vec({s + 0.5 * lk - 0.01 * lk * lk, -0.5, -0.8, 0.01, -0.02, 0.03});
        case 3: return vec({s + 0.4 * h1 - 0.2 * h2, -0.4, 0.01, 0.5, -0.02, 0.3, 0.2});
        default: return vec({psi / p.beta + 0.05 * h1 - 0.02 * h2, -0.05, 0.01, 0.5, -0.02, 0.3, 0.02});
    }
}

}  // namespace velmora_fixture
