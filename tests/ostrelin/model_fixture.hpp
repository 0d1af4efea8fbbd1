#pragma once
// Small Ostrelin models for the tests and benchmarks: settings and sizes, deterministic or
// seeded shocks and their productivity path.
#include <cmath>
#include <filesystem>

#include "ostrelin/model.hpp"
#include "platform/context.hpp"
#include "platform/numlib.hpp"

namespace ostrelin_fixture {

using ostrelin::MODELPARS;
using ostrelin::Model;
using platform::Vec;

// A model with its settings, sizes and series; the shocks are left to the caller.
inline Model make_params(int dg, double alpha, double beta, double eta, double delta, int nobs, int ta,
                         double rho, double sigma) {
    Model m;
    MODELPARS& p = m.p;
    p.dg = dg;
    p.nobs = nobs;
    p.ta = ta;
    p.alpha = alpha;
    p.beta = beta;
    p.eta = eta;
    p.delta = delta;
    p.rho = rho;
    p.sigma = sigma;
    ostrelin::set_sizes(p);
    ostrelin::allocate(m);
    return m;
}

// The same with deterministic draws (no generator needed) and their productivity path.
inline Model make_model(int dg, double alpha, double beta, double eta, double delta, int nobs, int ta,
                        double rho = 0.9, double sigma = 0.02) {
    Model m = make_params(dg, alpha, beta, eta, delta, nobs, ta, rho, sigma);
    for (int t = 1; t <= m.p.ntot; ++t) m.s.eps(t) = 1.3 * std::sin(0.71 * t * t + 1.3 * t);
    ostrelin::build_productivity(m);
    return m;
}

// The same on standard normal draws from a fixed seed.
inline Model make_seeded(int dg, double alpha, double beta, double eta, double delta, int nobs, int ta,
                         double rho, double sigma, int seed) {
    Model m = make_params(dg, alpha, beta, eta, delta, nobs, ta, rho, sigma);
    platform::Context ctx(std::filesystem::temp_directory_path());
    platform::RNSET(ctx, seed);
    platform::DRNNOR(ctx, m.p.ntot, m.s.eps.data());
    ostrelin::build_productivity(m);
    return m;
}

// An economy whose productivity is 1 in every period (sigma = 0, on every Monte Carlo path
// too), and a degree-one vector under which capital falls from kss to exactly 0 in period
// 2: consumption of period 1 equals (1 - delta) kss + kss^alpha to the last bit. Its
// coefficient of ln k is negative, so that at zero capital psi is infinite and consumption 0:
// a path that went on past the zero would stay at exactly 0 to its end. gamma(1) stays
// empty when no coefficient near the target gives the exact zero.
struct ZeroCapital {
    Model m;
    Vec gamma;
};
inline ZeroCapital zero_capital_economy(int nobs, int ta) {
    // Capital and output near 1 keep ln(psi) small, so that psi takes every double near its
    // target as the constant moves.
    ZeroCapital r{make_model(1, 0.36, 0.99, 2.0, 0.7, nobs, ta, 0.9, 0.0), Vec(3, 0.0)};
    const MODELPARS& p = r.m.p;
    const double k = ostrelin::kss(p);
    const double output = (1.0 - p.delta) * k + 1.0 * std::pow(k, p.alpha);
    Vec g(3, 0.0);
    g(2) = -1.0;  // g(3) multiplies ln z = 0
    const double g1 = std::log(std::pow(output, -p.eta) / p.beta) + std::log(k);  // psi = output^-eta
    Vec up = g, down = g;
    up(1) = g1;
    down(1) = g1;
    for (int i = 0; i <= 20000; ++i) {
        for (Vec* v : {&up, &down}) {
            const double c = std::pow(ostrelin::PSI(p, *v, k, 1.0), -1.0 / p.eta);
            if (output - c == 0.0) {
                r.gamma = *v;
                return r;
            }
        }
        up(1) = std::nextafter(up(1), 10.0);
        down(1) = std::nextafter(down(1), -10.0);
    }
    r.gamma = Vec();
    return r;
}

// The closed-form vector padded with zeros to the model's ncoef.
inline Vec closed_form(const MODELPARS& p) { return ostrelin::closed_form_start(p); }

}  // namespace ostrelin_fixture
