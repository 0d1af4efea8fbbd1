// Ostrelin's model: coefficient order, the expectation function and its derivative, the
// simulation, the residual routines, the closed form and the damped fixed point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrelin/model.hpp"
#include "ostrelin/model_fixture.hpp"
#include "platform/context.hpp"
#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "support/compare.hpp"
#include "support/scratch.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/toolbox.hpp"

using platform::Mat;
using platform::Vec;
using test_support::vec;
using namespace ostrelin;
using namespace ostrelin_fixture;
namespace fmt = platform::fmt;

namespace {

using test_support::same_bits;

const double kNaN = std::numeric_limits<double>::quiet_NaN();


// Powers of the term with coefficient index l, found by walking the documented order
// independently of the library: after the constant, degree by degree, the power of ln z
// rising within a degree.
std::pair<int, int> powers_of(int l) {
    // Degree d takes up d + 1 places: 2 and 3 for d = 1, 4 to 6 for d = 2, 7 to 10 for d = 3. So l
    // = 8 is the second term of degree 3 and gives {2, 1}. The loop over d has no end of its own,
    // so l must be at least 1.
    int idx = 1;
    if (l == 1) return {0, 0};
    for (int d = 1;; ++d)
        for (int j = 0; j <= d; ++j)
            if (++idx == l) return {d - j, j};
}

// Plain repeated multiplication, so that the tests which compare bits know the order of rounding.
// The power 0 gives 1 even for x = 0, which the constant term needs when a logarithm is 0.
double ipow(double x, int n) {
    double p = 1.0;
    for (int i = 0; i < n; ++i) p *= x;
    return p;
}

// A coefficient vector with a single 1 at place l, which leaves one term of the polynomial in the
// exponent.
Vec unit(int n, int l) {
    Vec g(n, 0.0);
    g(l) = 1.0;
    return g;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Coefficients and the expectation function

TEST(OstrelinCoefficients, CountAndOrderForDegreeThree) {
    // The count is (d + 1)(d + 2)/2, so degree 3 has 4 * 5 / 2 = 10 coefficients and degree -1 has
    // none.
    EXPECT_EQ(ncoef_of(0), 1);
    EXPECT_EQ(ncoef_of(1), 3);
    EXPECT_EQ(ncoef_of(2), 6);
    EXPECT_EQ(ncoef_of(3), 10);
    EXPECT_EQ(ncoef_of(4), 15);
    EXPECT_EQ(ncoef_of(-1), 0);
    // index: 1, ln k, ln z, (ln k)^2, ln k ln z, (ln z)^2, (ln k)^3, (ln k)^2 ln z, ...
    const int table[10][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1},
                              {0, 2}, {3, 0}, {2, 1}, {1, 2}, {0, 3}};
    for (int l = 1; l <= 10; ++l) {
        EXPECT_EQ(powers_of(l), std::make_pair(table[l - 1][0], table[l - 1][1])) << l;
        const int a = table[l - 1][0], b = table[l - 1][1];
        // coef_index takes the total degree and the power of ln z, not the two powers: the term
        // {2, 1} is asked for as (3, 1) and lies at 8. The table also vouches for powers_of, on
        // which later tests rely.
        EXPECT_EQ(coef_index(a + b, b), l);
    }
}

TEST(OstrelinPsi, EachCoefficientMultipliesItsTerm) {
    Model m = make_model(3, 0.36, 0.99, 2.0, 0.025, 20, 3);
    // ln k = 1.7 and ln z = -0.3 give the ten terms ten different values, such as 2.89, -0.51 and
    // 0.09 for degree 2, so a coefficient tied to the wrong term shows up.
    const double k = std::exp(1.7), z = std::exp(-0.3);
    const double lk = std::log(k), lz = std::log(z);
    for (int l = 1; l <= 10; ++l) {
        const auto [a, b] = powers_of(l);
        const double expect = 0.99 * std::exp(ipow(lk, a) * ipow(lz, b));
        EXPECT_DOUBLE_EQ(PSI(m.p, unit(10, l), k, z), expect) << l;
        EXPECT_EQ(PSI(m.p, unit(10, l), vec({k, z})), PSI(m.p, unit(10, l), k, z));
    }
}

// A term of both logarithms is gamma (ln k)^a (ln z)^b multiplied from the left, which in
// the last bit differs from gamma times the product of the powers: at a state where the two
// orders round apart, PSI takes the first.
TEST(OstrelinPsi, CrossTermsMultiplyFromTheLeft) {
    Model m = make_model(3, 0.36, 0.99, 2.0, 0.025, 20, 3);
    const double z = 1.13, lz = std::log(z), gl = 3.7;
    // These are the three cross terms up to degree 3: ln k ln z, (ln k)^2 ln z and ln k (ln z)^2.
    for (int l : {5, 8, 9}) {
        const auto [a, b] = powers_of(l);
        SCOPED_TRACE(testing::Message() << "(ln k)^" << a << " (ln z)^" << b);
        double k = 0.0;
        // Searches for a capital stock at which the two orders of multiplication end in different
        // doubles. k = 0 stands for "none yet" and also ends the loop once a value is found.
        for (double c = 1.5; c < 30.0 && k == 0.0; c += 0.0137) {
            const double lk = std::log(c);
            if (std::exp((gl * ipow(lk, a)) * ipow(lz, b)) != std::exp(gl * (ipow(lk, a) * ipow(lz, b)))) k = c;
        }
        ASSERT_NE(k, 0.0) << "no state where the orders differ";
        Vec g(10, 0.0);
        g(l) = gl;
        const double lk = std::log(k);
        EXPECT_EQ(PSI(m.p, g, k, z), 0.99 * std::exp((gl * ipow(lk, a)) * ipow(lz, b)));
        // Shows that the state found does separate the two orders; without it the equality above
        // could hold for either.
        EXPECT_NE(PSI(m.p, g, k, z), 0.99 * std::exp(gl * (ipow(lk, a) * ipow(lz, b))));
    }
}

TEST(OstrelinPsi, LogarithmZeroKeepsOnlyTheZeroPowers) {
    Model m = make_model(3, 0.36, 0.95, 2.0, 0.025, 20, 3);
    Vec g(10);
    // The values run from -0.27 to 0.63 in steps of 0.1 and none is 0, so a term that should drop
    // out but stays would change the result.
    for (int l = 1; l <= 10; ++l) g(l) = 0.1 * l - 0.37;
    const double lk = std::log(2.5), lz = std::log(0.8);
    // z = 1: only the pure powers of ln k remain (indices 1, 2, 4, 7).
    EXPECT_DOUBLE_EQ(PSI(m.p, g, 2.5, 1.0),
                     0.95 * std::exp(g(1) + g(2) * lk + g(4) * lk * lk + g(7) * lk * lk * lk));
    // k = 1: the pure powers of ln z (indices 1, 3, 6, 10).
    EXPECT_DOUBLE_EQ(PSI(m.p, g, 1.0, 0.8),
                     0.95 * std::exp(g(1) + g(3) * lz + g(6) * lz * lz + g(10) * lz * lz * lz));
    // Both: the constant alone, exactly.
    EXPECT_EQ(PSI(m.p, g, 1.0, 1.0), 0.95 * std::exp(g(1)));
}

TEST(OstrelinPsi, DegreeZeroIsOneConstant) {
    Model m = make_model(0, 0.36, 0.99, 2.0, 0.025, 15, 2);
    ASSERT_EQ(m.p.ncoef, 1);
    const Vec g = vec({-0.4});
    int status = 0;
    // JACF reads the simulated states, so the path has to exist before the derivative is asked
    // for.
    GETPHI(m, g, status);
    ASSERT_EQ(status, 0);
    Mat J(15, 1);
    JACF(m, 1, 15, g, J);
    // The derivative with respect to the constant is psi itself, here the same number in every
    // row.
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(J(i, 1), 0.99 * std::exp(-0.4));
    EXPECT_EQ(PSI(m.p, g, 3.0, 0.5), 0.99 * std::exp(-0.4));
}

TEST(OstrelinPsi, RejectsShortVectors) {
    Model m = make_model(2, 0.36, 0.99, 2.0, 0.025, 15, 2);
    // Degree 2 needs six coefficients, so five are refused; next a state without productivity is
    // refused, and then a closed form for degree 0, which has no room for its three coefficients.
    EXPECT_THROW(PSI(m.p, Vec(5), 1.0, 1.0), std::invalid_argument);
    EXPECT_THROW(PSI(m.p, Vec(6), vec({1.0})), std::invalid_argument);
    EXPECT_THROW(closed_form_start(make_model(0, 0.36, 0.99, 1, 1, 5, 1).p), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// Simulation, residuals, Jacobian

TEST(OstrelinGetphi, PathAndEulerTermsFollowTheModel) {
    Model m = make_model(2, 0.33, 0.96, 2.0, 0.1, 30, 4);
    const MODELPARS& p = m.p;
    const Vec g = vec({0.2, -0.4, -0.6, 0.01, 0.02, -0.03});
    // GETPHI writes status only when it fails. The 7 proves that, and it means a caller must set
    // status to 0 before the call to be able to read it afterwards.
    int status = 7;
    GETPHI(m, g, status);
    EXPECT_EQ(status, 7) << "left as it was on success";
    const SERIES& s = m.s;
    // The path starts at the steady state for z = 1: (0.136 / 0.3168)^(1 / -0.67), about 3.53.
    const double ks = std::pow((1 - 0.96 * 0.9) / (0.33 * 0.96), 1 / (0.33 - 1));
    EXPECT_DOUBLE_EQ(s.state(1, 1), ks);
    // ntot is 30 + 4 + 1 = 35, so 34 is the last period with a consumption choice; it sets the
    // capital of period 35.
    for (int t : {1, 2, 17, p.ntot - 1}) {
        const double k = s.state(t, 1), z = s.state(t, 2);
        // Consumption inverts marginal utility: c^-eta = psi, so c = psi^(-1/eta), with eta = 2
        // here.
        const double c = std::pow(PSI(p, g, k, z), -1.0 / 2.0);
        EXPECT_DOUBLE_EQ(s.cons(t), c) << t;
        EXPECT_DOUBLE_EQ(s.state(t + 1, 1), 0.9 * k + z * std::pow(k, 0.33) - c) << t;
    }
    for (int i : {1, 2, 30}) {
        const int t = p.ta + i - 1;
        // Row i belongs to period ta + i - 1 and looks one period ahead. Row 30 is period 33 and
        // needs consumption of period 34, which is why the path is longer than ta + nobs - 1.
        const double e = 0.96 * std::pow(s.cons(t + 1), -2.0) *
                         (0.9 + 0.33 * s.state(t + 1, 2) * std::pow(s.state(t + 1, 1), 0.33 - 1));
        EXPECT_DOUBLE_EQ(s.phi(i), e) << i;
    }
}

TEST(OstrelinGetphi, NonPositiveCapitalStopsThePathAndKeepsPhi) {
    Model m = make_model(1, 0.36, 0.99, 1.0, 1.0, 20, 3);
    // Negative fill values from -2 to -21 cannot come from the Euler terms, which are positive on
    // a valid path, so a single overwritten entry would be noticed.
    for (int i = 1; i <= 20; ++i) m.s.phi(i) = -1.0 - i;
    const Vec phi_before = m.s.phi;
    // A tiny expectation makes consumption exceed output at once.
    int status = 0;
    GETPHI(m, vec({-30.0, 0.0, 0.0}), status);
    EXPECT_EQ(status, 1);
    EXPECT_LE(m.s.state(2, 1), 0.0);
    // The Euler terms are untouched because the failure comes before they are formed. After a
    // failed call phi therefore still belongs to the earlier path.
    EXPECT_TRUE(same_bits(m.s.phi, phi_before));
}

TEST(OstrelinGetphi, CapitalNotANumberPasses) {
    Model m = make_model(1, 0.36, 0.99, 1.0, 1.0, 20, 3);
    // A NaN makes the comparison of capital with 0 false, so the path runs on and status stays 0.
    // Turning that check into a negated "greater than 0" would change this outcome.
    m.s.state(5, 2) = kNaN;  // productivity of period 5: capital of period 6 is not a number
    int status = 0;
    GETPHI(m, closed_form(m.p), status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::isnan(m.s.state(6, 1)));
}

TEST(OstrelinResiduals, FJacfAndSseOnTheSimulatedPath) {
    Model m = make_model(3, 0.36, 0.99, 2.0, 0.025, 40, 5, 0.9, 0.05);
    const MODELPARS& p = m.p;
    Vec g(10);
    const double ks = kss(p);
    // Chosen so that psi at the steady state with z = 1 equals c^-2 for c = ks^0.36 - 0.025 ks,
    // before the terms of higher degree. The 0.5 ln ks cancels g(2) ln ks, which keeps the path
    // near the steady state and capital positive.
    g(1) = std::log(std::pow(std::pow(ks, 0.36) - 0.025 * ks, -2.0) / 0.99) + 0.5 * std::log(ks);
    g(2) = -0.5;
    g(3) = -0.8;
    // The remaining coefficients are only -0.002, 0.001 or 0.004: enough to bring every term into
    // play, too little to drive capital to 0.
    for (int l = 4; l <= 10; ++l) g(l) = 0.003 * (l % 3) - 0.002;
    int status = 0;
    GETPHI(m, g, status);
    ASSERT_EQ(status, 0);

    Vec r(40);
    F(m, 10, 40, g, r);
    double ss = 0.0;
    for (int i = 1; i <= 40; ++i) {
        const int t = p.ta + i - 1;
        EXPECT_EQ(r(i), m.s.phi(i) - PSI(p, g, m.s.state(t, 1), m.s.state(t, 2))) << i;
        ss += r(i) * r(i);
    }
    // SSE returns the mean of the squared residuals, not their sum. Exact equality also requires
    // it to add them in the order of the rows.
    EXPECT_EQ(SSE(m, g), ss / 40);

    Mat J(40, 10);
    JACF(m, 10, 40, g, J);
    for (int i : {1, 13, 40}) {
        const int t = p.ta + i - 1;
        const double k = m.s.state(t, 1), z = m.s.state(t, 2);
        // JACF gives the derivative of psi, not of the residual phi - psi, which would have the
        // opposite sign.
        EXPECT_EQ(J(i, 1), PSI(p, g, k, z));
        for (int l = 1; l <= 10; ++l) {
            // Central difference of psi in coefficient l.
            const double h = 1e-6;
            Vec gp = g, gm = g;
            gp(l) += h;
            gm(l) -= h;
            // Divides by the step actually taken. g(l) + h and g(l) - h are rounded, so their
            // distance need not be exactly 2e-6.
            const double fd = (PSI(p, gp, k, z) - PSI(p, gm, k, z)) / (gp(l) - gm(l));
            EXPECT_NEAR(J(i, l), fd, 1e-7 * std::fabs(J(i, 1))) << i << ", " << l;
        }
    }
    // The row count must match the sample of 40: F refuses a count of 39, and JACF refuses a
    // matrix with only 39 rows.
    EXPECT_THROW(F(m, 10, 39, g, r), std::invalid_argument);
    Mat small(39, 10);
    EXPECT_THROW(JACF(m, 10, 40, g, small), std::invalid_argument);
}

TEST(OstrelinResiduals, FAndJacfAgreeWithPsiRowByRowAcrossBlocksAndDegrees) {
    // Long samples run in blocks of rows and odd lengths end in a single row; degrees above
    // four take the general polynomial.
    for (const auto& [dg, nobs] : {std::pair{3, 601}, std::pair{1, 257}, std::pair{5, 300}, std::pair{0, 9}}) {
        SCOPED_TRACE(testing::Message() << "dg " << dg << ", nobs " << nobs);
        Model m = make_model(dg, 0.36, 0.99, 2.0, 0.025, nobs, 7, 0.9, 0.05);
        const MODELPARS& p = m.p;
        Vec g(p.ncoef, 0.0);
        const double ks = kss(p);
        g(1) = std::log(std::pow(std::pow(ks, 0.36) - 0.025 * ks, -2.0) / 0.99);
        // Degree 0 has only the constant, so psi is c^-2 at the steady state. From degree 1 on,
        // the added 0.5 ln ks makes up for the slope in ln k and leaves that level unchanged.
        if (dg >= 1) {
            g(1) += 0.5 * std::log(ks);
            g(2) = -0.5;
            g(3) = -0.8;
        }
        for (int l = 4; l <= p.ncoef; ++l) g(l) = 1e-3 * ((l * 7) % 5 - 2);
        int status = 0;
        GETPHI(m, g, status);
        ASSERT_EQ(status, 0);
        Vec r(nobs);
        Mat J(nobs, p.ncoef);
        F(m, p.ncoef, nobs, g, r);
        JACF(m, p.ncoef, nobs, g, J);
        for (int i = 1; i <= nobs; ++i) {
            const int t = p.ta + i - 1;
            const double k = m.s.state(t, 1), z = m.s.state(t, 2);
            const double psi = PSI(p, g, k, z);
            // Residuals and first column must match PSI bit for bit. The other columns are held to
            // a few units in the last place, because the powers may be multiplied there in another
            // order.
            ASSERT_EQ(r(i), m.s.phi(i) - psi) << i;
            ASSERT_EQ(J(i, 1), psi) << i;
            for (int l = 2; l <= p.ncoef; ++l) {
                const auto [a, b] = powers_of(l);
                ASSERT_DOUBLE_EQ(J(i, l), ipow(std::log(k), a) * ipow(std::log(z), b) * psi) << i << ", " << l;
            }
        }
    }
}

TEST(OstrelinPsi, GeneralDegreeFollowsTheOrder) {
    Model m = make_model(6, 0.36, 0.99, 2.0, 0.025, 30, 3);
    // 7 * 8 / 2 = 28 coefficients.
    ASSERT_EQ(m.p.ncoef, 28);
    const double k = 1.9, z = 1.07;
    for (int l = 1; l <= 28; ++l) {
        const auto [a, b] = powers_of(l);
        EXPECT_DOUBLE_EQ(PSI(m.p, unit(28, l), k, z), 0.99 * std::exp(ipow(std::log(k), a) * ipow(std::log(z), b)))
            << l;
        EXPECT_EQ(coef_index(a + b, b), l);
    }
}

// ---------------------------------------------------------------------------------------
// Closed form and the fixed point

namespace {

// Swallows the output, reports end of input and agrees to every exit question, so no test waits
// for a user. The console still keeps its window rows, which row() reads back.
class QuietBackend : public platform::Backend {
public:
    void start(platform::Console&) override {}
    void write_default(platform::Console&, std::string_view) override {}
    void message_box(platform::Console&, std::string_view, std::string_view) override {}
    std::optional<std::string> read_line(platform::Console&, int) override { return std::nullopt; }
    bool exit_query(platform::Console&, std::string_view) override { return true; }
    void finish(platform::Console&, bool) override {}
};

// A context with the progress window on unit 10 and the run protocol on unit 15, as the
// driver sets them up.
class FixedPoint : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = std::make_unique<platform::Context>(dir_.path());
        // The backend is replaced before the window opens, so the quiet one is in place from the
        // window's first output on.
        ctx_->console.set_backend(std::make_unique<QuietBackend>());
        ctx_->units.open_window(kProgressUnit, "Program Progress");
        ASSERT_TRUE(ctx_->units.open_text(kProtocolUnit, "Protocoll.txt", platform::Access::Replace));
    }
    struct Result {
        Vec x;
        // -1 is none of the codes the tests expect, so a status that was never set cannot pass for
        // success.
        int status = -1;
    };
    Result solve(Model& m, const Vec& start, double tol, double lambda, double typx = 1.0,
                 double typS = 1.0) {
        Result r;
        GETGAMMA(*ctx_, m, start, Vec(m.p.ncoef, typx), typS, tol, lambda, r.x, r.status);
        return r;
    }
    std::vector<std::string> protocol() {
        // Closing the unit puts the whole protocol on disk before it is read. The unit is not
        // opened again, so this comes after the last solve of a test.
        ctx_->units.close(kProtocolUnit);
        return dir_.lines("Protocoll.txt");
    }
    std::string row(int r) const { return ctx_->console.line(kProgressUnit, r); }

    // Declared before ctx_ and therefore destroyed after it: the context is gone before the folder
    // goes.
    test_support::ScratchDir dir_{"ostrelin_fixed_point"};
    std::unique_ptr<platform::Context> ctx_;
};

}  // namespace

TEST_F(FixedPoint, ClosedFormEndsInTheFirstIterationWithItsLines) {
    // delta = eta = 1: every Euler term equals psi of the closed-form vector. A large sigma
    // gives a consumption deviation whose single-precision value differs in F10.6.
    Model m = make_model(1, 0.36, 0.99, 1.0, 1.0, 200, 5, 0.98, 0.6);
    const Vec start = closed_form(m.p);
    // Here c = (1 - alpha beta) z k^alpha, and psi = 1/c gives the slopes -alpha and -1 and the
    // constant ln(1 / (0.6436 * 0.99)), about 0.4507.
    EXPECT_EQ(start, vec({std::log(1.0 / ((1 - 0.36 * 0.99) * 0.99)), -0.36, -1.0}));
    const Result r = solve(m, start, 1e-10, 0.5);
    EXPECT_EQ(r.status, GAMMA_CONVERGED);
    // GETGAMMA returns the iterate it simulated with, not the fit. On convergence it stops before
    // mixing the two, so not even a rounding difference appears.
    EXPECT_TRUE(same_bits(r.x, start)) << "the iterate that went in";

    const std::string r2 = row(2);
    ASSERT_GE(r2.size(), 69u);
    EXPECT_EQ(r2.substr(0, 24), " Iteration No.    1     ");
    EXPECT_EQ(r2.substr(24, 9), "ConTest1=");
    // The number fills 20 columns after the nine of its label. The six blanks behind it put
    // "Converged!" at column 60.
    const double change = std::stod(r2.substr(33, 20));
    EXPECT_LT(change, 1e-10);
    EXPECT_EQ(r2.substr(53), "      Converged!");
    EXPECT_EQ(row(3), "");

    const auto lines = protocol();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Iterations:    1");
    EXPECT_EQ(lines[1], "Parameter convergence criterim:      0.0000000");
    EXPECT_EQ(lines[2].substr(0, 34), "Sum of squared errors:            ");
    EXPECT_LT(std::stod(lines[2].substr(34)), 1e-25);
    EXPECT_EQ(lines[2].size(), 54u);
    // Offset 4 is period 5, the value of ta, so the deviation covers the 200 periods of the sample
    // and leaves out the run-in.
    const double sd = toolkit::STDEV(200, m.s.cons.data() + 4);
    ASSERT_NE(fmt::F(sd, 10, 6), fmt::F(double(float(sd)), 10, 6)) << "the case must tell them apart";
    // The deviation passes through single precision before it is printed. Near 66 neighbouring
    // floats lie about 7.6e-6 apart, so the six decimals reveal it.
    EXPECT_EQ(lines[3], "Standard deviation of consumption:" + fmt::F(double(float(sd)), 10, 6));
    EXPECT_EQ(lines[3], "Standard deviation of consumption: 66.195930");
}

TEST_F(FixedPoint, HigherDegreesFitTheClosedFormWithZeroExtras) {
    for (int dg : {2, 3}) {
        SCOPED_TRACE(dg);
        Model m = make_model(dg, 0.36, 0.99, 1.0, 1.0, 300, 10, 0.9, 0.05);
        const Vec start = closed_form(m.p);
        int status = 0;
        // F and JACF read the states and Euler terms this call stores. The fit then holds them
        // fixed and moves only the coefficients.
        GETPHI(m, start, status);
        ASSERT_EQ(status, 0);
        Vec fit;
        int rc = -1;
        toolkit::GAUSSNEWTON(
            *ctx_, m.p.ncoef, m.p.nobs, start, Vec(m.p.ncoef, 1.0), 1.0,
            [&m](int n, int k, const Vec& x, Vec& r) { F(m, n, k, x, r); },
            [&m](int n, int k, const Vec& x, Mat& j) { JACF(m, n, k, x, j); }, fit, rc);
        EXPECT_EQ(rc, toolkit::GN_CONVERGED);
        for (int l = 1; l <= 3; ++l) EXPECT_NEAR(fit(l), start(l), 1e-10) << l;
        for (int l = 4; l <= m.p.ncoef; ++l) EXPECT_NEAR(fit(l), 0.0, 1e-10) << l;

        const Result r = solve(m, start, 1e-8, 0.5);
        EXPECT_EQ(r.status, GAMMA_CONVERGED);
        EXPECT_TRUE(same_bits(r.x, start));
    }
}

TEST_F(FixedPoint, DampedIterationFindsTheClosedFormFromAnotherStart) {
    Model m = make_model(1, 0.36, 0.99, 1.0, 1.0, 300, 10, 0.9, 0.05);
    const Vec exact = closed_form(m.p);
    Vec start = exact;
    start(1) += 0.05;
    start(2) -= 0.02;
    start(3) += 0.03;
    const Result r = solve(m, start, 1e-11, 0.7);
    EXPECT_EQ(r.status, GAMMA_CONVERGED);
    // The tolerance of 1e-11 bounds the last change, not the distance to the solution, and the
    // result is the iterate before the last fit. Hence the wider 1e-9.
    for (int l = 1; l <= 3; ++l) EXPECT_NEAR(r.x(l), exact(l), 1e-9) << l;
    EXPECT_EQ(protocol()[0].substr(0, 12), "Iterations: ");
}

TEST_F(FixedPoint, MatchesTheIterationBuiltFromThePublicRoutines) {
    // The fixed point's own residual and Jacobian work on stored terms; the result must be
    // the one F and JACF on the states give, bit for bit.
    Model m = make_model(3, 0.36, 0.99, 2.0, 0.1, 601, 8, 0.9, 0.03);
    // Copied before the solve, so both iterations see the same productivity path.
    Model ref = m;
    m.w = Workspace{};  // unsized: the fixed point sizes it without touching the series
    const Mat state_before = m.s.state;
    Vec start(10, 0.0);
    const double ks = kss(m.p);
    start(1) = std::log(std::pow(std::pow(ks, 0.36) - 0.1 * ks, -2.0) / 0.99) + 0.6 * std::log(ks);
    start(2) = -0.6;
    start(3) = -0.7;
    const double tol = 1e-6, lambda = 0.5;
    const Vec typx(10, 1.0);
    const Result r = solve(m, start, tol, lambda);

    Vec w = start, fit;
    int status = 0, iterations = 0;
    for (int it = 1; it <= kMaxGammaIter; ++it) {
        iterations = it;
        // Reset in each pass, because GETPHI leaves s alone on success.
        int s = 0;
        GETPHI(ref, w, s);
        ASSERT_EQ(s, 0);
        toolkit::GAUSSNEWTON(
            *ctx_, 10, ref.p.nobs, w, typx, 1.0,
            [&ref](int n, int k, const Vec& x, Vec& rr) { F(ref, n, k, x, rr); },
            [&ref](int n, int k, const Vec& x, Mat& j) { JACF(ref, n, k, x, j); }, fit, status);
        if (status != 0) break;
        // Leaving here skips the mixing, so w is still the vector that produced the series in ref,
        // as the comparisons below require.
        if (toolkit::CONTEST1(10, w, fit, typx) < tol) break;
        // The damping step: with lambda = 0.5, an old value of -0.6 and a fitted one of -0.7 give
        // -0.65.
        for (int i = 1; i <= 10; ++i) w(i) = (1.0 - lambda) * w(i) + lambda * fit(i);
    }
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(same_bits(r.x, w));
    EXPECT_TRUE(same_bits(m.s.cons, ref.s.cons));
    EXPECT_TRUE(same_bits(m.s.phi, ref.s.phi));
    EXPECT_EQ(m.s.state.rows(), state_before.rows());
    for (int t = 1; t <= m.p.ntot; ++t) ASSERT_EQ(m.s.state(t, 2), state_before(t, 2)) << t;
    // With a single iteration the damping step would never have been compared.
    EXPECT_GT(iterations, 1);
    EXPECT_EQ(protocol()[0], "Iterations: " + fmt::I(iterations, 4));
}

TEST_F(FixedPoint, SolverFailureReportsItsMessageAndReturnsTheStart) {
    // sigma = 0: z = 1 in every period, ln z = 0, and the normal equations are singular.
    Model m = make_model(1, 0.36, 0.99, 1.0, 1.0, 50, 5, 0.9, 0.0);
    ctx_->console.set_text_position(2, 60);
    ctx_->units.write(kProgressUnit, "Converged!");  // left by an earlier call
    const Vec start = closed_form(m.p);
    const Result r = solve(m, start, 1e-10, 0.5);
    EXPECT_EQ(r.status, toolkit::GN_NOT_PD);
    // The failure comes in the first fit, before any mixing, so the start vector is still the
    // current iterate.
    EXPECT_TRUE(same_bits(r.x, start));
    EXPECT_EQ(row(2), " Iteration No.    1") << "(2, 60) erased, no relative change";
    EXPECT_EQ(row(3), "  GN: failure to solve for Gamma");
    const auto lines = protocol();
    // A failure puts its message in front of the four closing lines that a converged run writes.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "GN: failure to solve for Gamma");
    EXPECT_EQ(lines[1], "Iterations:    1");
    // No relative change was computed in this call.
    EXPECT_EQ(lines[2], "Parameter convergence criterim:            NaN");
    EXPECT_EQ(lines[3].substr(0, 34), "Sum of squared errors:            ");
    EXPECT_EQ(lines[4].substr(0, 34), "Standard deviation of consumption:");
}

TEST(FixedPointMessages, TextsOfTheResultCodes) {
    // Codes 1 to 4 carry the Gauss-Newton texts and 5 the limit of the fixed point itself; success
    // and unknown codes give an empty string. The texts are compared letter for letter, so a
    // change in the library has to be repeated here.
    EXPECT_EQ(gamma_message(0), "");
    EXPECT_EQ(gamma_message(1), "GN: failure to solve for Gamma");
    EXPECT_EQ(gamma_message(2), "GN: minimal step size without convergence");
    EXPECT_EQ(gamma_message(3), "GN: convergence to non-opitmal point");
    EXPECT_EQ(gamma_message(4), "GN: maximum number of iterations exceeded");
    EXPECT_EQ(gamma_message(5), "Fixed point: no convergence in 5000 iterations");
    EXPECT_EQ(gamma_message(6), "");
}

TEST_F(FixedPoint, NonPositiveCapitalEndsTheRunWithTheNoSolutionCode) {
    Model m = make_model(1, 0.36, 0.99, 1.0, 1.0, 30, 3);
    int code = -1;
    Vec result;
    int status = -1;
    try {
        // Called directly and not through solve(), because it leaves by throwing ProgramStop and
        // does not return a status. The code starts at -1 so that a call which returns normally
        // fails the test.
        GETGAMMA(*ctx_, m, vec({-30.0, 0.0, 0.0}), Vec(3, 1.0), 1.0, 1e-8, 0.5, result, status);
    } catch (const platform::ProgramStop& stop) {
        code = stop.code;
    }
    EXPECT_EQ(code, platform::exitcode::kNoSolution);
    EXPECT_NE(code, 0);
    EXPECT_EQ(row(3), "  Capital stock became negajtive, Program terminates");
    EXPECT_TRUE(ctx_->console.messages().empty()) << "no stop message";
    const auto lines = protocol();
    // The throw comes before the closing lines, so the message is all the protocol holds.
    ASSERT_EQ(lines.size(), 1u) << "no closing lines";
    EXPECT_EQ(lines[0], "Capital stock became negative, Program terminates");
}

// Capital of exactly 0 is a failure of the simulation, and it ends the fixed point.
TEST_F(FixedPoint, CapitalOfExactlyZeroFails) {
    ZeroCapital e = zero_capital_economy(30, 3);
    ASSERT_EQ(e.gamma.size(), 3) << "no vector gives capital of exactly 0";
    int status = 0;
    GETPHI(e.m, e.gamma, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(e.m.s.state(2, 1), 0.0);
    // Capital of period 1 is positive, so the 0 arises in the first step of the simulation.
    EXPECT_GT(e.m.s.state(1, 1), 0.0);

    int code = -1;
    Vec result;
    try {
        GETGAMMA(*ctx_, e.m, e.gamma, Vec(3, 1.0), 1.0, 1e-8, 0.5, result, status);
    } catch (const platform::ProgramStop& stop) {
        code = stop.code;
    }
    EXPECT_EQ(code, platform::exitcode::kNoSolution);
    EXPECT_EQ(row(3), "  Capital stock became negajtive, Program terminates");
}

TEST_F(FixedPoint, FiveThousandIterationsWithoutConvergenceIsNoSuccess) {
    // A tolerance of 0 is never met (the test is strict): the call gives up.
    Model m = make_model(1, 0.36, 0.99, 1.0, 1.0, 30, 3);
    Model ref = m;
    const Result r = solve(m, closed_form(m.p), 0.0, 0.5);
    EXPECT_EQ(r.status, GAMMA_NOT_CONVERGED);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(row(2).substr(0, 19), " Iteration No. 5000");
    // 24 columns of iteration text, 9 of label and 20 of number make 53.
    EXPECT_EQ(row(2).size(), 53u) << "no Converged! at (2, 60)";
    EXPECT_EQ(row(3), "  Fixed point: no convergence in 5000 iterations");
    const auto lines = protocol();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Fixed point: no convergence in 5000 iterations");
    // The protocol reports 5001, one more than the 5000 passes made, while the window row above
    // shows the last pass.
    EXPECT_EQ(lines[1], "Iterations: 5001");
    for (int l = 1; l <= 3; ++l) EXPECT_TRUE(std::isfinite(r.x(l)));
    // The result is the iterate after the 5000th mixing step.
    Vec w = closed_form(m.p), fit;
    const Vec typx(3, 1.0);
    for (int it = 1; it <= kMaxGammaIter; ++it) {
        int s = 0, rc = -1;
        GETPHI(ref, w, s);
        toolkit::GAUSSNEWTON(
            *ctx_, 3, 30, w, typx, 1.0, [&ref](int n, int k, const Vec& x, Vec& rr) { F(ref, n, k, x, rr); },
            [&ref](int n, int k, const Vec& x, Mat& j) { JACF(ref, n, k, x, j); }, fit, rc);
        ASSERT_EQ(rc, 0);
        // No convergence test stands before the mixing, since a tolerance of 0 never stops the
        // loop. The last fit is therefore mixed in as well, unlike after convergence.
        for (int i = 1; i <= 3; ++i) w(i) = 0.5 * w(i) + 0.5 * fit(i);
    }
    EXPECT_TRUE(same_bits(r.x, w));
}
