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

// The closed-form vector padded with zeros to the model's ncoef.
inline Vec closed_form(const MODELPARS& p) { return ostrelin::closed_form_start(p); }

}  // namespace ostrelin_fixture
