// Velmora's model: guards, expectation families and their gradients, the residual and
// fitness routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "toolkit/mnr.hpp"
#include "velmora/model.hpp"
#include "velmora/model_fixture.hpp"

using platform::Vec;
using toolkit::FError;
using namespace velmora;
using namespace velmora_fixture;

namespace {

// Filler for cells a routine must write: one left unwritten stays NaN and fails every numeric
// comparison.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// With eta = 2 and delta = 0.025 the closed form for delta = eta = 1 does not apply, so tests on
// this model compare against recomputed values instead. The arguments run alpha, beta, eta, delta,
// nobs, ta, rho, sigma.
Model realistic(int mod, int nobs = 300, int ta = 20) {
    return make_model(mod, 0.36, 0.99, 2.0, 0.025, nobs, ta, 0.95, 0.01);
}

using DPsiFn = void (*)(MODELPARS&, const Vec&, double, double, Vec&);
DPsiFn dpsi_of(int mod) {
    switch (mod) {
        case 1: return DPSI1;
        case 2: return DPSI2;
        case 3: return DPSI3;
        // Any number outside 1 to 3 gives family 4 here, whereas psi_of returns nullptr outside 1
        // to 4.
        default: return DPSI4;
    }
}

}  // namespace

// The guards are compared with ==, so they must come out the same to the last bit. The lookups by
// family give 0 or nullptr outside 1 to 4, which a caller has to test before calling through the
// pointer.
TEST(VelmoraModel, GuardsAndSizes) {
    MODELPARS p;
    set_guards(p);
    EXPECT_EQ(p.maxexp, 674.2935687874455);
    EXPECT_EQ(p.minexp, -672.3180993476385);
    // A power of ten, unlike the two natural exponents above, and half of maxexp in that base:
    // 674.29 / 2.302585 / 2 = 146.42.
    EXPECT_EQ(p.maxexp10, 146.42098805361914);
    EXPECT_EQ(ncoef_of(1), 3);
    EXPECT_EQ(ncoef_of(2), 6);
    EXPECT_EQ(ncoef_of(3), 7);
    EXPECT_EQ(ncoef_of(4), 7);
    EXPECT_EQ(ncoef_of(0), 0);
    EXPECT_EQ(ncoef_of(5), 0);
    EXPECT_EQ(psi_of(5), nullptr);
    EXPECT_EQ(residual_of(0), nullptr);
    EXPECT_EQ(fitness_of(5), nullptr);
    EXPECT_EQ(psi_of(3), &PSI3);
    EXPECT_EQ(residual_of(2), &FIT2A);
    EXPECT_EQ(fitness_of(4), &FIT4B);

    // With full depreciation kss = (alpha beta)^(1 / (1 - alpha)).
    p.alpha = 0.3;
    p.beta = 0.96;
    p.delta = 1.0;
    EXPECT_NEAR(kss(p), std::pow(0.3 * 0.96, 1.0 / 0.7), 1e-15);

    Model m;
    m.p.ntot = 12;
    m.p.ncoef = 6;
    allocate(m, 2);
    EXPECT_EQ(m.s.eps.size(), 12);
    EXPECT_EQ(m.s.state.rows(), 12);
    EXPECT_EQ(m.s.state.cols(), 2);
    // One shorter than the state: the simulation computes consumption and mu for periods 1 to
    // ntot-1, and the last period receives only its state.
    EXPECT_EQ(m.s.cons.size(), 11);
    EXPECT_EQ(m.s.mu.size(), 11);
    EXPECT_EQ(m.s.coef.size(), 6);
    EXPECT_EQ(m.w.grad.size(), 6);
    EXPECT_EQ(m.w.resid.size(), 6);
    // Two lags give 2*2 + 1 = 5 instruments.
    EXPECT_EQ(m.w.dm.instruments(), 5);
    // Negative sizes must end as empty arrays, not as a throw or a huge allocation, even on a
    // model that already holds data.
    m.p.ntot = -4;
    m.p.ncoef = -1;
    allocate(m, -3);
    EXPECT_EQ(m.s.eps.size(), 0);
    EXPECT_EQ(m.s.cons.size(), 0);
    EXPECT_EQ(m.s.state.rows(), 0);
    EXPECT_EQ(m.s.coef.size(), 0);
}

// The first draw is used twice, for z(1) and again for z(2), and from then on draw t moves period
// t+1. The expressions repeat the model's arithmetic step by step because the comparison is exact.
TEST(VelmoraModel, ProductivityPathDrawTDrivesPeriodTPlusOne) {
    Model m = make_model(1, 0.36, 0.99, 1.0, 1.0, 6, 2, 0.9, 0.05);
    const int n = m.p.ntot;
    // A reference that follows the edits to the draws below, while z is a copy that keeps the path
    // as first built.
    const Vec& e = m.s.eps;
    const platform::Mat z = m.s.state;
    EXPECT_EQ(z(1, 2), std::exp(0.05 * e(1)));
    EXPECT_EQ(z(2, 2), std::pow(z(1, 2), 0.9) * std::exp(0.05 * e(1)));
    EXPECT_EQ(z(n, 2), std::pow(z(n - 1, 2), 0.9) * std::exp(0.05 * e(n - 1)));

    m.s.eps(n) += 1.0;  // the last draw enters no period
    build_productivity(m.p, m.s.eps, m.s.state, n);
    // Compares the capital column too, so rebuilding productivity must leave column 1 alone.
    EXPECT_TRUE(same_bits(m.s.state, z));
    m.s.eps(1) += 1.0;  // the first enters two
    build_productivity(m.p, m.s.eps, m.s.state, n);
    EXPECT_NE(m.s.state(1, 2), z(1, 2));
    EXPECT_NE(m.s.state(2, 2), z(2, 2));
}

// Each family's guards at (k, z) = (1, 1), where the tested exponent equals one coefficient.
TEST(VelmoraPsi, ExponentGuardsAreStrictAndFlagTheLastCall) {
    MODELPARS p;
    p.beta = 0.99;
    set_guards(p);
    // The nearest doubles beyond each guard. An exponent equal to the guard must pass and the very
    // next one must fail, which separates > from >=.
    const double over = std::nextafter(p.maxexp, 1e9), under = std::nextafter(p.minexp, -1e9);
    struct Case {
        int fam;
        int slot;      // coefficient that carries the exponent
        // A unit exponent carries a minus sign, so to reach +maxexp its coefficient has to be
        // -maxexp, hence sign -1 for slots 3 and 5.
        double sign;   // unit exponents are -(c k + c' z)
        double value;  // exponent
        // Expected FError, PsiError[0] (exponent too large) and PsiError[1] (exponent too small).
        int fe, f1, f2;
    };
    const Case cases[] = {
        {1, 1, 1, p.maxexp, 0, 0, 0}, {1, 1, 1, over, 1, 1, 0},  {1, 1, 1, p.minexp, 0, 0, 0},
        {1, 1, 1, under, 1, 0, 1},    {2, 1, 1, p.maxexp, 0, 0, 0}, {2, 1, 1, over, 1, 1, 0},
        {2, 1, 1, p.minexp, 0, 0, 0}, {2, 1, 1, under, 1, 0, 1},    {3, 1, 1, p.maxexp, 0, 0, 0},
        {3, 1, 1, over, 1, 1, 0},     {3, 1, 1, under, 1, 0, 1},    {3, 3, -1, p.maxexp, 0, 0, 0},
        {3, 3, -1, over, 1, 1, 0},    {3, 3, -1, p.minexp, 0, 0, 0}, {3, 3, -1, under, 1, 0, 1},
        {3, 5, -1, over, 1, 1, 0},    {3, 5, -1, under, 1, 0, 1},   {4, 3, -1, p.maxexp, 0, 0, 0},
        {4, 3, -1, over, 1, 1, 0},    {4, 5, -1, p.minexp, 0, 0, 0}, {4, 5, -1, under, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.fam << " slot " << c.slot << " value " << c.value);
        Vec x(ncoef_of(c.fam), 0.0);
        x(c.slot) = c.sign * c.value;
        if (c.fam == 4) x(1) = 1.0;  // keep the linear output positive
        // Both flags start raised, so the zeros expected on success show that the call clears them
        // instead of leaving them.
        p.PsiError[0] = p.PsiError[1] = 1;
        FError = 0;
        const double v = psi_of(c.fam)(p, x, 1.0, 1.0);
        EXPECT_EQ(FError, c.fe);
        EXPECT_EQ(p.PsiError[0], c.f1);
        EXPECT_EQ(p.PsiError[1], c.f2);
        if (c.fe) {
            // The value returned on failure is the bare exponent, without beta or exp. It is an
            // ordinary finite number, so a caller must look at FError before using it.
            EXPECT_EQ(v, c.value);  // the failed exponent comes back
        } else if (c.slot == 1) {
            // With the other coefficients 0, slot 1 is the whole exponent and the result is beta *
            // exp(value).
            EXPECT_EQ(v, 0.99 * std::exp(c.value));
        }
    }
}

TEST(VelmoraPsi, Psi3TestsUnitsInOrderAndFailsOnATinyUnitExponent) {
    MODELPARS p;
    p.beta = 0.99;
    set_guards(p);
    // a1 = -1000 (the unit would simply be 1) and a2 = +1000: the first test ends the call.
    const Vec x = vec({0, 1, 1000, 0, -1000, 0, 1});
    // At k = z = 1 the first unit exponent is -(1000*1 + 0*1) = -1000, below minexp. The too-small
    // flag alone is raised, so the second unit's +1000 was never tested.
    FError = 0;
    EXPECT_EQ(PSI3(p, x, 1.0, 1.0), -1000.0);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(p.PsiError[0], 0);
    EXPECT_EQ(p.PsiError[1], 1);
    // Same units, s out of range: fails last.
    const Vec y = vec({700, 0, 1, 0, 1, 0, 0});
    // Here both unit exponents are -1 and pass. The outer exponent s is then 700, since the other
    // terms have zero weight, and that exceeds maxexp of about 674.3.
    FError = 0;
    EXPECT_EQ(PSI3(p, y, 1.0, 1.0), 700.0);
    EXPECT_EQ(p.PsiError[0], 1);
    EXPECT_EQ(p.PsiError[1], 0);
}

// An output of zero is a valid result and a negative one is a failure. PSI4 resets the two
// PsiError flags but never lowers FError, so a caller must set FError to 0 before a run of calls,
// or an old failure will look like a new one.
TEST(VelmoraPsi, Psi4ZeroNegativeAndNoClearing) {
    MODELPARS p;
    p.beta = 0.99;
    set_guards(p);
    Vec x(7, 0.0);
    FError = 0;
    EXPECT_EQ(PSI4(p, x, 2.0, 1.1), 0.0);
    EXPECT_EQ(FError, 0);
    FError = 1;  // left by someone else: a success does not clear it
    EXPECT_EQ(PSI4(p, x, 2.0, 1.1), 0.0);
    EXPECT_EQ(FError, 1);
    x(1) = -1.0;
    FError = 0;
    p.PsiError[0] = p.PsiError[1] = 1;
    // A negative output comes back as beta times the output, -0.99 here. FError = 1 with both
    // PsiError flags at 0 is how this failure differs from an exponent out of range.
    EXPECT_EQ(PSI4(p, x, 2.0, 1.1), 0.99 * -1.0);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(p.PsiError[0], 0);
    EXPECT_EQ(p.PsiError[1], 0);
}

// The first gradient entry equals PSI3 itself, because x(1) is the constant inside the
// exponential. On failure that entry receives the failed exponent and the others keep their old
// contents, so the vector then mixes new and stale values.
TEST(VelmoraPsi, Dpsi3ClearsFErrorAndKeepsTheRestOnFailure) {
    MODELPARS p;
    p.beta = 0.99;
    set_guards(p);
    const Vec x = vec({-1, 0.3, 0.02, 0.4, -0.01, 0.2, -0.1});
    // 42 marks entries that were not written.
    Vec d(7, 42.0);
    FError = 1;
    DPSI3(p, x, 30.0, 1.02, d);
    EXPECT_EQ(FError, 0);
    EXPECT_EQ(d(1), PSI3(p, x, 30.0, 1.02));
    for (int i = 2; i <= 7; ++i) EXPECT_NE(d(i), 42.0) << i;

    Vec bad = x;
    // Pushes the outer exponent past maxexp while both unit exponents stay in range.
    bad(1) = 800.0;
    d.fill(42.0);
    DPSI3(p, bad, 30.0, 1.02, d);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(d(1), PSI3(p, bad, 30.0, 1.02));
    for (int i = 2; i <= 7; ++i) EXPECT_EQ(d(i), 42.0) << i;
}

// A finite gradient from DPSI4 does not mean the point can be evaluated: both vectors here make
// PSI4 fail. Callers need the value's FError first.
TEST(VelmoraPsi, Dpsi4HasNoGuardsAndTouchesNoFlags) {
    MODELPARS p;
    p.beta = 0.99;
    set_guards(p);
    // Negative value, and a first unit exponent far below minexp: PSI4 fails at both.
    const Vec neg = vec({-2, 0.3, 0.02, 0.4, -0.01, 0.2, -0.1});
    const Vec tiny = vec({1, 0.3, 800, 0, -0.01, 0.2, -0.1});
    for (const Vec* x : {&neg, &tiny}) {
        for (int fe : {0, 1}) {
            FError = fe;
            // The two flags are set opposite to each other and swapped on the second pass, so a
            // write of either 0 or 1 to any flag would show.
            p.PsiError[0] = fe;
            p.PsiError[1] = 1 - fe;
            Vec d(7, 42.0);
            DPSI4(p, *x, 30.0, 1.02, d);
            EXPECT_EQ(FError, fe);
            EXPECT_EQ(p.PsiError[0], fe);
            EXPECT_EQ(p.PsiError[1], 1 - fe);
            // The output is linear in x(1), so this entry is beta at every point.
            EXPECT_EQ(d(1), 0.99);
            for (int i = 1; i <= 7; ++i) EXPECT_TRUE(std::isfinite(d(i))) << i;
        }
    }
    Vec d(7);
    // The first unit exponent is -(800*30 + 0*1.02) = -24000, far below minexp.
    DPSI4(p, tiny, 30.0, 1.02, d);
    EXPECT_EQ(d(2), 0.99);  // exp(a1) underflows to 0: the unit is 1
    // The slope of the unit contains exp(a1) as a factor, so it vanishes together with it.
    EXPECT_EQ(d(3), 0.0);
    FError = 0;
    PSI4(p, tiny, 30.0, 1.02);
    EXPECT_EQ(FError, 1);
}

TEST(VelmoraPsi, GradientsMatchCentralDifferences) {
    MODELPARS p;
    p.beta = 0.97;
    set_guards(p);
    const double k = 23.0, z = 1.07;
    const Vec coefs[] = {vec({0.2, -0.5, -0.8}), vec({0.2, -0.5, -0.8, 0.03, -0.02, 0.05}),
                         vec({-1, 0.3, 0.02, 0.4, -0.01, 0.2, -0.1}),
                         vec({0.5, 0.3, 0.02, 0.4, -0.01, 0.2, -0.1})};
    for (int fam = 1; fam <= 4; ++fam) {
        const Vec& c = coefs[fam - 1];
        const int n = c.size();
        Vec d(n, kNaN);
        p.PsiError[0] = p.PsiError[1] = 1;
        dpsi_of(fam)(p, c, k, z, d);
        // Checked before the difference loop, whose psi_of calls write the same flags. Family 4 is
        // left out because DPSI4 does not touch them.
        if (fam <= 3) {  // through their PSI call
            EXPECT_EQ(p.PsiError[0], 0);
            EXPECT_EQ(p.PsiError[1], 0);
        }
        for (int i = 1; i <= n; ++i) {
            const double h = 1e-6;
            Vec up = c, dn = c;
            up(i) += h;
            dn(i) -= h;
            const double num = (psi_of(fam)(p, up, k, z) - psi_of(fam)(p, dn, k, z)) / (2 * h);
            // The tolerance is absolute, 1e-7, for slopes up to 1 and relative above that, as some
            // families have large derivatives at k = 23.
            EXPECT_NEAR(d(i), num, 1e-7 * std::max(1.0, std::fabs(num))) << "family " << fam << " i " << i;
        }
    }
}

// With delta = eta = 1 the policy c = (1 - alpha beta) z k^alpha is exact and family 1 holds it.
TEST(VelmoraResidual, ClosedFormGivesZeroResiduals) {
    for (auto [alpha, beta] : {std::pair{0.36, 0.99}, std::pair{0.25, 0.95}}) {
        for (int fam : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "alpha " << alpha << " family " << fam);
            Model m = make_model(fam, alpha, beta, 1.0, 1.0, 200, 10, 0.9, 0.05);
            // Family 2's slots 4 to 6 stay 0, which reduces it to family 1.
            Vec x(ncoef_of(fam), 0.0);
            // With eta = 1 the expectation must equal 1/c, so beta * exp(c1) = 1 / (1 -
            // alpha*beta). For 0.36 and 0.99 that is 1 / 0.6436, and c1 = ln(1 / (0.6436 * 0.99)),
            // about 0.451.
            x(1) = std::log(1.0 / ((1.0 - alpha * beta) * beta));
            x(2) = -alpha;
            x(3) = -1.0;
            Vec F(ncoef_of(fam), 7.0);
            residual_of(fam)(m, x.size(), x.size(), x, F);
            EXPECT_EQ(FError, 0);
            for (int i = 1; i <= F.size(); ++i) EXPECT_NEAR(F(i), 0.0, 1e-10) << i;
            for (int t = 1; t <= m.p.ntot - 1; ++t) {
                ASSERT_EQ(m.s.mu(t), 0.0) << t;
                const double y = m.s.state(t, 2) * std::pow(m.s.state(t, 1), alpha);
                ASSERT_NEAR(m.s.cons(t), (1.0 - alpha * beta) * y, 1e-12 * y) << t;
                ASSERT_NEAR(m.s.state(t + 1, 1), alpha * beta * y, 1e-12 * y) << t;
            }
            // Neither a valid fitness (0 or more) nor the failure value -1, so an untouched fit
            // fails the next check.
            double fit = -2.0;
            fitness_of(fam)(m, x.size(), x, fit);
            EXPECT_GE(fit, 0.0);
            EXPECT_LT(fit, 1e-10);
        }
    }
}

// The residuals follow the literal sequence: simulate, then for t = ta .. ntot-2 add
// e(t) times the gradient from the family's own DPSI.
TEST(VelmoraResidual, MatchesTheTwoPassDefinitionBitForBit) {
    for (int fam = 1; fam <= 4; ++fam) {
        // With ta = 1 the sum includes the very first period; with 7 the periods before it are
        // simulated but not summed.
        for (int ta : {1, 7}) {
            SCOPED_TRACE(testing::Message() << "family " << fam << " ta " << ta);
            Model m = realistic(fam, 120, ta);
            const Vec x = near_solution(m.p);
            const int n = x.size();
            Vec F(n, 0.0);
            m.p.PsiError[0] = m.p.PsiError[1] = 1;
            residual_of(fam)(m, n, n, x, F);
            ASSERT_EQ(FError, 0);
            EXPECT_EQ(m.p.PsiError[0], 0);
            EXPECT_EQ(m.p.PsiError[1], 0);
            EXPECT_EQ(m.s.state(1, 1), kss(m.p));

            // The recomputation works on a copy, so its flag writes do not reach the model.
            MODELPARS q = m.p;
            Vec ref(n, 0.0), g(n);
            const auto& S = m.s;
            // Stops at ntot-2 because the error of period t reads cons(t+1) and mu(t+1), whose
            // last index is ntot-1.
            for (int t = ta; t <= m.p.ntot - 2; ++t) {
                const double psi = psi_of(fam)(q, x, S.state(t, 1), S.state(t, 2));
                const double e = euler_ahead(q, S.cons(t + 1), S.state(t + 1, 2), S.state(t + 1, 1), S.mu(t + 1)) - psi;
                dpsi_of(fam)(q, x, S.state(t, 1), S.state(t, 2), g);
                // Adding period by period in this order is part of the contract: another summation
                // order would round differently and break the bitwise match.
                for (int i = 1; i <= n; ++i) ref(i) = ref(i) + e * g(i);
            }
            EXPECT_TRUE(same_bits(F, ref));
            // Guards against an empty match, where both sides were zero or NaN.
            for (int i = 1; i <= n; ++i) EXPECT_TRUE(std::isfinite(F(i)) && F(i) != 0.0) << i;
            // And the path is the model step's.
            for (int t = 1; t <= m.p.ntot - 1; ++t) {
                const double psi = psi_of(fam)(q, x, S.state(t, 1), S.state(t, 2));
                double c, mu;
                const double kn = model_step(q, S.state(t, 1), S.state(t, 2), psi, c, mu);
                ASSERT_EQ(kn, S.state(t + 1, 1)) << t;
                ASSERT_EQ(c, S.cons(t)) << t;
                ASSERT_EQ(mu, S.mu(t)) << t;
            }
        }
    }
}

// A solver calls the residual routine many times on one model, so nothing may carry over from one
// call to the next.
TEST(VelmoraResidual, RepeatedCallsAgreeWhateverTheSeriesHeld) {
    for (int fam = 1; fam <= 4; ++fam) {
        Model m = realistic(fam);
        const Vec x = near_solution(m.p);
        const int n = x.size();
        Vec F1(n), F2(n, -5.0);
        residual_of(fam)(m, n, n, x, F1);
        const SERIES first = m.s;
        // Every cell the simulation computes is spoiled, including k(1), which must be reset to
        // kss. Productivity and the draws are inputs and stay as they are.
        m.s.cons.fill(kNaN);
        m.s.mu.fill(-3.0);
        for (int t = 1; t <= m.p.ntot; ++t) m.s.state(t, 1) = 1e300;
        residual_of(fam)(m, n, n, x, F2);
        EXPECT_EQ(FError, 0);
        EXPECT_TRUE(same_bits(F1, F2)) << fam;
        EXPECT_TRUE(same_bits(first.state, m.s.state)) << fam;
        EXPECT_TRUE(same_bits(first.cons, m.s.cons)) << fam;
        EXPECT_TRUE(same_bits(first.mu, m.s.mu)) << fam;
        EXPECT_TRUE(same_bits(first.eps, m.s.eps)) << fam;
    }
}

// Failing in period 1: families 1, 2 leave F as passed, 3, 4 leave zeros; only k(1) is new.
TEST(VelmoraResidual, FailureLeavesFAsSpecified) {
    for (int fam = 1; fam <= 4; ++fam) {
        SCOPED_TRACE(testing::Message() << "family " << fam);
        Model m = realistic(fam);
        Vec x = near_solution(m.p);
        // Families 1 to 3 fail on an exponent of about 1000. Family 4 is linear in x(1), so it
        // needs a negative output, and zeroing the other coefficients makes that exactly -1.
        x(1) = fam == 4 ? -1.0 : 1000.0;
        if (fam == 4)
            for (int i = 2; i <= 7; ++i) x(i) = 0.0;
        const int n = x.size();
        // Markers for period 1's consumption and period 2's capital: since the expectation fails
        // first, neither may be overwritten.
        m.s.cons.fill(11.0);
        m.s.state(2, 1) = 12.0;
        Vec F(n, 123.0);
        residual_of(fam)(m, n, n, x, F);
        EXPECT_EQ(FError, 1);
        for (int i = 1; i <= n; ++i) EXPECT_EQ(F(i), fam <= 2 ? 123.0 : 0.0) << i;
        // Family 4's negative output raises no exponent flag, so both stay 0 there.
        EXPECT_EQ(m.p.PsiError[0], fam == 4 ? 0 : 1);
        EXPECT_EQ(m.p.PsiError[1], 0);
        EXPECT_EQ(m.s.state(1, 1), kss(m.p));
        EXPECT_EQ(m.s.state(2, 1), 12.0);
        EXPECT_EQ(m.s.cons(1), 11.0);
        double fit = 0.0;
        fitness_of(fam)(m, n, x, fit);
        EXPECT_EQ(fit, -1.0);
    }
}

// The bound is 10^maxexp10 with a strict test; a guard placed so that 10^g equals the
// largest residual exactly shows both sides.
TEST(VelmoraResidual, BoundTestIsStrict) {
    Model m = realistic(1, 200, 10);
    const Vec base = near_solution(m.p);
    Vec x = base, F(3);
    double big = 0.0;
    bool found = false;
    // Raises the constant by 0.005 a step, up to 2.0 in all, until the largest residual lies in
    // [1, 2). Its log10 is then between 0 and 0.302, inside the 0 to 1 that the search below steps
    // within.
    for (int j = 1; j <= 400 && !found; ++j) {
        x(1) = base(1) + 0.005 * j;
        FIT1A(m, 3, 3, x, F);
        ASSERT_EQ(FError, 0);
        big = std::max({std::fabs(F(1)), std::fabs(F(2)), std::fabs(F(3))});
        found = big >= 1.0 && big < 2.0;
    }
    ASSERT_TRUE(found) << "largest residual " << big;
    double g = std::log10(big);
    // log10 followed by pow rarely returns the same double, so g moves one representable number at
    // a time until 10^g is exactly big.
    for (int step = 0; step < 200 && std::pow(10.0, g) != big; ++step)
        g = std::nextafter(g, std::pow(10.0, g) < big ? 1.0 : 0.0);
    ASSERT_EQ(std::pow(10.0, g), big);
    const Vec F0 = F;

    m.p.maxexp10 = g;
    double fit = 0.0;
    FIT1A(m, 3, 3, x, F);
    EXPECT_EQ(FError, 0);
    FIT1B(m, 3, x, fit);
    // The fitness is the largest absolute residual, which is why it can be compared with big
    // directly.
    EXPECT_EQ(fit, big);

    while (std::pow(10.0, m.p.maxexp10) >= big) m.p.maxexp10 = std::nextafter(m.p.maxexp10, 0.0);
    // Cleared so that the match with F0 proves the residuals were written again, although the call
    // now reports failure.
    F.fill(0.0);
    FIT1A(m, 3, 3, x, F);
    EXPECT_EQ(FError, 1);
    EXPECT_TRUE(same_bits(F, F0));  // the residuals stay
    FIT1B(m, 3, x, fit);
    EXPECT_EQ(fit, -1.0);
}

// Gross investment exactly zero does not bind; a little more consumption does.
TEST(VelmoraResidual, ConstraintAtEqualityDoesNotBind) {
    Model m = make_model(4, 0.36, 0.99, 1.0, 0.1, 20, 2);
    const double k = kss(m.p), z = m.s.state(1, 2);
    // Output y and the capital left after depreciation, kd. The constraint binds when next capital
    // (y + kd) - c would fall below kd, which means consumption above output.
    const double y = z * std::pow(k, 0.36), kd = (1.0 - 0.1) * k;
    const double cstar = (y + kd) - kd;
    ASSERT_EQ((y + kd) - cstar, kd);
    Vec x(7, 0.0);
    // Family 4 with just x(1) set gives psi = 0.99 * x(1), and with eta = 1 consumption is 1/psi,
    // so this inverts cstar up to rounding.
    x(1) = 1.0 / (cstar * 0.99);
    bool hit = false;
    for (int step = 0; step < 400 && !hit; ++step) {
        const double c = std::pow(PSI4(m.p, x, k, z), -1.0);
        hit = (y + kd) - c == kd;
        // A larger x(1) lowers consumption and raises next capital, so x(1) goes up when
        // investment is negative and down when it is positive, one double at a time until the
        // equality is exact.
        if (!hit) x(1) = std::nextafter(x(1), (y + kd) - c < kd ? 1e9 : 0.0);
    }
    ASSERT_TRUE(hit);
    const double cunc = std::pow(PSI4(m.p, x, k, z), -1.0);
    Vec F(7);
    FIT4A(m, 7, 7, x, F);
    EXPECT_EQ(m.s.mu(1), 0.0);
    EXPECT_EQ(m.s.cons(1), cunc);
    EXPECT_EQ(m.s.state(2, 1), kd);

    // Unconstrained consumption would be about y / 0.9 = 1.11y. It is capped at y, next capital
    // stays at kd, and mu takes up the gap between marginal utility 1/y and psi.
    x(1) *= 0.9;  // lower expectation, more consumption than output
    FIT4A(m, 7, 7, x, F);
    const double psi = PSI4(m.p, x, k, z);
    EXPECT_EQ(m.s.cons(1), y);
    EXPECT_EQ(m.s.state(2, 1), kd);
    EXPECT_EQ(m.s.mu(1), std::pow(y, -1.0) - psi);
    EXPECT_GT(m.s.mu(1), 0.0);
}

// A NaN residual marks the point as not evaluable: the residual routine sets FError with
// F holding the residuals, and the fitness is -1.
TEST(VelmoraResidual, NotANumberResidualCannotBeEvaluated) {
    Model m = realistic(1, 50, 5);
    const Vec x = near_solution(m.p);
    // Productivity is an input that FIT1A does not rebuild, so the NaN survives. Period 8 is past
    // ta = 5 and therefore enters the sum.
    m.s.state(8, 2) = kNaN;
    Vec F(3);
    FIT1A(m, 3, 3, x, F);
    // Every ordered comparison with NaN is false, so a plain "greater than the bound" test would
    // let this point through.
    EXPECT_EQ(FError, 1);
    EXPECT_TRUE(std::isnan(F(1)));
    double fit = 0.0;
    FIT1B(m, 3, x, fit);
    EXPECT_EQ(FError, 1);
    EXPECT_EQ(fit, -1.0);
}

// Sizes are checked up front and reported by an exception, not through FError: a wrong size is a
// calling mistake, not a point the solver can step away from.
TEST(VelmoraResidual, WrongSizesAreRejected) {
    Model m = realistic(3, 30, 5);
    const Vec x = near_solution(m.p);
    Vec F(7), shortF(3);
    EXPECT_THROW(FIT3A(m, 6, 6, x, F), std::invalid_argument);
    EXPECT_THROW(FIT3A(m, 7, 7, x, shortF), std::invalid_argument);
    EXPECT_THROW(FIT1A(m, 3, 3, vec({1, 2}), shortF), std::invalid_argument);
    // Here the coefficients and F have the right sizes, and it is the series that is wrong: 3
    // cells where ntot - 1 = 35 are needed.
    m.s.cons.resize(3);
    EXPECT_THROW(FIT3A(m, 7, 7, x, F), std::invalid_argument);
}
