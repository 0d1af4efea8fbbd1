#include "ostrelin/driver.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "platform/units.hpp"
#include "toolkit/driver_support.hpp"
#include "toolkit/quickwin.hpp"
#include "toolkit/readers.hpp"

namespace ostrelin {

namespace {

namespace fmt = platform::fmt;
using platform::Vec;
using toolkit::setting_text;

constexpr const char* kParamFile = "Parameters.txt";
constexpr const char* kShockFile = "zt.bin";
constexpr const char* kStartFile = "ParIni.dat";
constexpr const char* kProtocolFile = "Protocoll.txt";
constexpr const char* kSummaryFile = "Summary.txt";
constexpr int kReaderUnit = 10;  // free until the progress window opens
constexpr int kFileUnit = 20;
constexpr const char* kShockAdvice = "run once with initialize=T to draw a new productivity path";
constexpr const char* kStartAdvice = "run once with initialize=T to start from the closed form";

[[noreturn]] void reject(platform::Context& ctx, const std::string& what, const std::string& why) {
    toolkit::refuse_setting(ctx, kParamFile, what, why);
}

std::string kv(const char* key, std::int64_t v) { return setting_text(key, v); }

// The depreciation and curvature values a phase of the homotopy sets, as the driver
// computes them: from - j (from - to) / steps for j = 1 .. steps.
template <class Fn>
void each_step_value(double from, double to, std::int32_t steps, Fn&& fn) {
    if (steps <= 0) return;
    const double d = (from - to) / steps;
    if (d == 0.0) return;
    for (std::int32_t j = 1; j <= steps; ++j) fn(j, from - j * d);
}

// "delta=0.05 of step 3 of steps1=20": a step's value as a refusal names it.
std::string step_text(const char* key, double value, std::int32_t j, const char* steps_key,
                      std::int32_t steps) {
    return setting_text(key, value) + " of step " + std::to_string(j) + " of " + steps_key + "=" +
           std::to_string(steps);
}

// Values at which the model divides by zero: the steady state by alpha*beta, by alpha - 1
// in its exponent and by 1 - beta(1 - delta) raised to a negative power; consumption by
// eta in psi^(-1/eta).
void check_economy(platform::Context& ctx, const MODELPARS& p, const DriverSettings& d) {
    if (p.alpha == 0.0) reject(ctx, setting_text("alpha", p.alpha), "the steady state divides by alpha*beta");
    if (p.beta == 0.0) reject(ctx, setting_text("beta", p.beta), "the steady state divides by alpha*beta");
    if (p.alpha == 1.0) reject(ctx, setting_text("alpha", p.alpha), "the steady state divides by alpha - 1");
    auto delta_ok = [&](const std::string& what, double delta) {
        if (1.0 - p.beta * (1.0 - delta) == 0.0)
            reject(ctx, what + " with " + setting_text("beta", p.beta),
                   "the steady state divides by zero: 1 - beta*(1 - delta) = 0");
    };
    auto eta_ok = [&](const std::string& what, double eta) {
        if (eta == 0.0) reject(ctx, what, "consumption divides by eta");
    };
    delta_ok(setting_text("delta0", d.delta0), d.delta0);
    delta_ok(setting_text("delta1", d.delta1), d.delta1);
    eta_ok(setting_text("eta0", d.eta0), d.eta0);
    eta_ok(setting_text("eta1", d.eta1), d.eta1);
    each_step_value(d.delta0, d.delta1, d.steps1, [&](std::int32_t j, double delta) {
        delta_ok(step_text("delta", delta, j, "steps1", d.steps1), delta);
    });
    each_step_value(d.eta0, d.eta1, d.steps2, [&](std::int32_t j, double eta) {
        eta_ok(step_text("eta", eta, j, "steps2", d.steps2), eta);
    });
    // Where the steady state, the closed-form start, the first period or the productivity
    // process is undefined; a missing key's -1 lies outside every one of these.
    toolkit::require_domains(
        ctx, kParamFile,
        {{"alpha", p.alpha, toolkit::kOpenUnit, "the capital exponent"},
         {"beta", p.beta, toolkit::kOpenUnit, "the discount factor"},
         {"eta0", d.eta0, toolkit::kPositive, "the curvature of utility"},
         {"eta1", d.eta1, toolkit::kPositive, "the curvature of utility"},
         {"delta0", d.delta0, toolkit::kUnitRate, "the depreciation rate"},
         {"delta1", d.delta1, toolkit::kUnitRate, "the depreciation rate"},
         {"rho", p.rho, toolkit::kStationary, "the persistence of productivity (a stationary process)"},
         {"sigma", p.sigma, toolkit::kNotNegative, "the standard deviation of the innovation"},
         {"typx", d.typx, toolkit::kPositive, "the typical magnitude of a coefficient"},
         {"typS", d.typS, toolkit::kPositive, "the typical magnitude of the mean square"}});
    // Every step solves from the steady state of its own delta.
    auto kss_ok = [&](const std::string& what, double delta) {
        MODELPARS q = p;
        q.delta = delta;
        const double k = kss(q);
        if (!(k > 0.0) || !std::isfinite(k) || !std::isfinite(std::pow(k, p.alpha)))
            reject(ctx, what + " with " + setting_text("alpha", p.alpha) + " and " + setting_text("beta", p.beta),
                   "the steady-state capital " + toolkit::real_text(k) + " is not positive and finite");
    };
    kss_ok(setting_text("delta0", d.delta0), d.delta0);
    kss_ok(setting_text("delta1", d.delta1), d.delta1);
    each_step_value(d.delta0, d.delta1, d.steps1, [&](std::int32_t j, double delta) {
        kss_ok(step_text("delta", delta, j, "steps1", d.steps1), delta);
    });
}

// What a run allocates after its checks: the Monte Carlo paths' models, each path beside
// the others on a model of its own.
toolkit::MemoryNeeds memory_needs(const MODELPARS& p, const DriverSettings& d) {
    const std::uint64_t ntot = static_cast<std::uint64_t>(p.ntot);
    const int instruments = 2 * d.lags + 1;
    toolkit::MemoryNeeds needs;
    // eps, cons and state (2 columns) of a path, and its DM sums.
    needs.path = 4 * ntot * sizeof(double) + toolkit::dm_sums_bytes(instruments) + 4096;
    needs.paths = d.nofs;
    needs.thread = toolkit::dm_inverse_bytes(instruments);
    needs.after = ntot * sizeof(double) /* the shock record */ + toolkit::dm_inverse_bytes(instruments);
    return needs;
}

// Settings the model, the fit and the accuracy routines assume; anything else would read
// periods that do not exist, divide by zero, never move or ask for absurd sizes.
void check_settings(platform::Context& ctx, const MODELPARS& p, const DriverSettings& d) {
    toolkit::require_finite(ctx, kParamFile,
                            {{"lambda", d.lambda}, {"stop1", d.stop1}, {"stop2", d.stop2},
                             {"typx", d.typx}, {"typS", d.typS}, {"alpha", p.alpha},
                             {"beta", p.beta}, {"eta0", d.eta0}, {"eta1", d.eta1},
                             {"delta0", d.delta0}, {"delta1", d.delta1}, {"rho", p.rho},
                             {"sigma", p.sigma}});
    if (d.lambda <= 0.0)
        reject(ctx, setting_text("lambda", d.lambda),
               "the damping weight must be positive, or the iterate never moves");
    if (d.stop1 <= 0.0)
        reject(ctx, setting_text("stop1", d.stop1), "a tolerance must be positive to be met");
    if (d.stop2 <= 0.0)
        reject(ctx, setting_text("stop2", d.stop2), "a tolerance must be positive to be met");

    if (p.ta < 1) reject(ctx, kv("ta", p.ta), "the fitted sample must start at period 1 or later");
    if (p.dg < 0) reject(ctx, kv("dg", p.dg), "the degree of the polynomial must not be negative");
    if (d.initialize && p.dg < 1)
        reject(ctx, kv("dg", p.dg) + " with initialize=T",
               "the closed-form start vector needs dg >= 1 (three coefficients)");
    if (p.nobs < 2) reject(ctx, kv("nobs", p.nobs), "the fitted sample needs at least 2 periods");
    const std::int64_t ncoef = ncoef_of(p.dg);
    if (p.nobs < ncoef)
        reject(ctx, kv("nobs", p.nobs) + " with " + kv("dg", p.dg),
               "the fit of " + std::to_string(ncoef) + " coefficients needs at least as many periods");
    if (d.steps1 < 0) reject(ctx, kv("steps1", d.steps1), "the number of steps must not be negative");
    if (d.steps2 < 0) reject(ctx, kv("steps2", d.steps2), "the number of steps must not be negative");
    if (d.steps1 > kMaxSteps)
        reject(ctx, kv("steps1", d.steps1), "too large: at most " + std::to_string(kMaxSteps) + " steps");
    if (d.steps2 > kMaxSteps)
        reject(ctx, kv("steps2", d.steps2), "too large: at most " + std::to_string(kMaxSteps) + " steps");
    if (d.lags < 0) reject(ctx, kv("lags", d.lags), "the number of lags must not be negative");
    if (d.lags >= p.nobs)
        reject(ctx, kv("lags", d.lags) + " with " + kv("nobs", p.nobs),
               "the DM statistic needs fewer lags than periods");
    toolkit::check_lags_limit(ctx, kParamFile, d.lags);
    if (std::int64_t(p.nobs) - d.lags < 2 * std::int64_t(d.lags) + 1)
        reject(ctx, kv("nobs", p.nobs) + " with " + kv("lags", d.lags),
               "the DM statistic needs nobs - lags >= 2*lags+1 = " + std::to_string(2 * d.lags + 1) +
                   " rows, or its weighting matrix is singular");
    if (d.nofs < 0)
        reject(ctx, kv("nofs", d.nofs), "the number of Monte Carlo paths must not be negative");
    toolkit::check_path_limit(ctx, kParamFile, p.nobs, p.ta);
    if (std::int64_t(p.nobs) * ncoef > kMaxFitEntries)
        reject(ctx, kv("nobs", p.nobs) + " with " + kv("dg", p.dg),
               "the fit of " + std::to_string(ncoef) + " coefficients on " + std::to_string(p.nobs) +
                   " periods exceeds the limit of " + std::to_string(kMaxFitEntries) + " matrix entries");
    check_economy(ctx, p, d);
}

// "ParIni.dat": the first ncoef records, each an F10.4 field. Anything else ends the run
// before a result file is touched.
Vec read_start_file(platform::Context& ctx, int ncoef, std::int32_t dg) {
    auto bad = [&](const std::string& why) {
        std::string m = "Start vector file ";
        m += kStartFile;
        m += ": ";
        m += why;
        m += "; ";
        m += kStartAdvice;
        platform::stop(ctx, platform::exitcode::kBadInputFile, m);
    };
    std::error_code ec;
    if (std::filesystem::is_directory(ctx.units.path_of(kStartFile), ec)) bad("is a folder");
    if (!ctx.units.open_text(kFileUnit, kStartFile, platform::Access::Read))
        bad("cannot be opened (missing?)");
    Vec g(ncoef);
    std::string rec;
    for (int i = 1; i <= ncoef; ++i) {
        const platform::IoStatus st = ctx.units.read(kFileUnit, rec, 10);
        if (st == platform::IoStatus::Error) {
            ctx.units.close(kFileUnit);
            bad("cannot be read");
        }
        if (st == platform::IoStatus::Eof) {
            ctx.units.close(kFileUnit);
            bad("holds " + std::to_string(i - 1) + " records, " + std::to_string(ncoef) +
                " needed (one coefficient per record for dg=" + std::to_string(dg) + ")");
        }
        double v = 0.0;
        if (!read_start_value(rec, v) || !std::isfinite(v)) {
            ctx.units.close(kFileUnit);
            bad("record " + std::to_string(i) + " \"" + rec + "\" is not a number");
        }
        g(i) = v;
    }
    ctx.units.close(kFileUnit);
    return g;
}

// The previous run's summary goes once this run starts replacing files, so that a run
// that ends before its report (at the question, or when capital falls below zero) never
// leaves it beside the new protocol. A link keeps its place: its file is emptied.
void discard_previous_summary(platform::Context& ctx) {
    const std::filesystem::path p = ctx.units.path_of(kSummaryFile);
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return;
    if (!std::filesystem::is_symlink(p, ec) && ::unlink(p.c_str()) == 0) return;
    toolkit::open_result(ctx, kFileUnit, kSummaryFile);
    ctx.units.close(kFileUnit);
}

void at(platform::Context& ctx, int row, int col, const std::string& rec) {
    toolkit::write_at(ctx, kProgressUnit, row, col, rec);
}

// One homotopy step or the final solve, from gamma1 at the model's current delta and eta.
void solve(platform::Context& ctx, Run& run, double tol) {
    Solve s;
    s.delta = run.m.p.delta;
    s.eta = run.m.p.eta;
    s.tol = tol;
    s.start = run.gamma1;
    GETGAMMA(ctx, run.m, run.gamma1, run.typxv, run.d.typS, tol, run.d.lambda, run.gamma2, run.status);
    s.result = run.gamma2;
    s.status = run.status;
    run.solves.push_back(std::move(s));
}

// The protocol's old and new vectors after a successful step.
void step_block(platform::Context& ctx, const Run& run) {
    for (const std::string& line : vector_lines(run.gamma1, run.gamma2, run.m.p.ncoef))
        ctx.units.write(kProtocolUnit, line);
}

// Runs one phase; false when a step failed (the homotopy then ends).
bool phase(platform::Context& ctx, Run& run, double from, double to, std::int32_t steps,
           double& value, const char* window_label, const char* protocol_label) {
    bool ok = true;
    each_step_value(from, to, steps, [&](std::int32_t, double v) {
        if (!ok) return;
        value = v;
        at(ctx, 1, 2, window_label + fmt::F(v, 7, 4));
        ctx.units.write(kProtocolUnit, protocol_label + fmt::F(v, 7, 4));
        solve(ctx, run, run.d.stop1);
        if (run.status != GAMMA_CONVERGED) {
            ok = false;
            return;
        }
        step_block(ctx, run);
        run.gamma1 = run.gamma2;
    });
    return ok;
}

}  // namespace

std::vector<std::string> vector_lines(const Vec& old_vector, const Vec& new_vector, int ncoef) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(ncoef) + 1);
    lines.emplace_back("Old parameter vector:   New parameter vector:");
    for (int i = 1; i <= ncoef; ++i)
        lines.push_back(fmt::F(old_vector(i), 8, 4) + fmt::X(14) + fmt::F(new_vector(i), 8, 4));
    return lines;
}

bool read_start_value(std::string_view record, double& v) {
    return fmt::read_F(record.substr(0, 10), 4, v);
}

std::string start_record(double v) { return fmt::F(v, 10, 4); }

void main_routine(platform::Context& ctx) {
    Run run;
    main_routine(ctx, run);
}

void main_routine(platform::Context& ctx, Run& run) {
    run = Run{};
    MODELPARS& p = run.m.p;
    DriverSettings& d = run.d;

    // 1. Settings, in this order, before the progress window takes unit 10.
    toolkit::GETL(ctx, "initialize", kParamFile, d.initialize, kReaderUnit);
    toolkit::GETD(ctx, "lambda", kParamFile, d.lambda, kReaderUnit);
    toolkit::GETD(ctx, "stop1", kParamFile, d.stop1, kReaderUnit);
    toolkit::GETD(ctx, "stop2", kParamFile, d.stop2, kReaderUnit);
    toolkit::GETD(ctx, "typx", kParamFile, d.typx, kReaderUnit);
    toolkit::GETD(ctx, "typS", kParamFile, d.typS, kReaderUnit);
    toolkit::GETI(ctx, "nobs", kParamFile, p.nobs, kReaderUnit);
    toolkit::GETI(ctx, "ta", kParamFile, p.ta, kReaderUnit);
    toolkit::GETI(ctx, "dg", kParamFile, p.dg, kReaderUnit);
    toolkit::GETI(ctx, "steps1", kParamFile, d.steps1, kReaderUnit);
    toolkit::GETI(ctx, "steps2", kParamFile, d.steps2, kReaderUnit);
    toolkit::GETI(ctx, "lags", kParamFile, d.lags, kReaderUnit);
    toolkit::GETI(ctx, "nofs", kParamFile, d.nofs, kReaderUnit);
    toolkit::GETD(ctx, "alpha", kParamFile, p.alpha, kReaderUnit);
    toolkit::GETD(ctx, "beta", kParamFile, p.beta, kReaderUnit);
    toolkit::GETD(ctx, "eta0", kParamFile, d.eta0, kReaderUnit);
    toolkit::GETD(ctx, "eta1", kParamFile, d.eta1, kReaderUnit);
    toolkit::GETD(ctx, "delta0", kParamFile, d.delta0, kReaderUnit);
    toolkit::GETD(ctx, "delta1", kParamFile, d.delta1, kReaderUnit);
    toolkit::GETD(ctx, "rho", kParamFile, p.rho, kReaderUnit);
    toolkit::GETD(ctx, "sigma", kParamFile, p.sigma, kReaderUnit);
    check_settings(ctx, p, d);

    // 2. Sizes and storage.
    set_sizes(p);
    try {
        allocate(run.m);
        run.gamma0.resize(p.ncoef);
        run.gamma1.resize(p.ncoef);
        run.gamma2.resize(p.ncoef);
        run.typxv.resize(p.ncoef, d.typx);
        run.solves.reserve(static_cast<std::size_t>(d.steps1) + d.steps2 + 1);
    } catch (const std::bad_alloc&) {
        reject(ctx, kv("nobs", p.nobs) + ", " + kv("ta", p.ta) + " and " + kv("dg", p.dg),
               "not enough memory for " + std::to_string(p.ntot) + " periods and " +
                   std::to_string(p.ncoef) + " coefficients");
    } catch (const std::length_error&) {
        reject(ctx, kv("nobs", p.nobs) + ", " + kv("ta", p.ta) + " and " + kv("dg", p.dg),
               "not enough memory for " + std::to_string(p.ntot) + " periods and " +
                   std::to_string(p.ncoef) + " coefficients");
    }

    // Everything that can refuse the run is checked before the first result file of the
    // previous run is replaced: the saved path and start vector, and that every result
    // file can be written.
    std::vector<double> saved;
    if (!d.initialize) {
        saved = toolkit::read_shock_file(ctx, kFileUnit, kShockFile, p.ntot, "nobs + ta + 1",
                                         kShockAdvice, toolkit::kProductivityLevels);
        run.gamma0 = read_start_file(ctx, p.ncoef, p.dg);
    }
    const std::string threads_note =
        toolkit::fit_threads(ctx, kParamFile, kv("nobs", p.nobs) + " and " + kv("ta", p.ta),
                             memory_needs(p, d));
    if (!d.initialize)
        toolkit::check_writable(ctx, {kProtocolFile, kSummaryFile});
    else
        toolkit::check_writable(ctx, {kProtocolFile, kSummaryFile, kShockFile});
    discard_previous_summary(ctx);

    // 3. Progress window; the run time counts from here.
    toolkit::INITIALSETTINGS(ctx);
    toolkit::MAKESMALLWINDOW(ctx, kProgressUnit, "Program Progress", 2);
    run.t0 = ctx.clock.seconds();

    // 4. Productivity path and start vector.
    if (d.initialize) {
        at(ctx, 1, 1, "Initialize Shocks");
        platform::DRNNOR(ctx, p.ntot, run.m.s.eps.data());
        build_productivity(run.m);
        toolkit::write_shock_file(ctx, kFileUnit, kShockFile, run.m.s.state.col(2), p.ntot);
        run.gamma0 = closed_form_start(p);
    } else {
        double* z = run.m.s.state.col(2);
        for (int t = 0; t < p.ntot; ++t) z[t] = saved[static_cast<std::size_t>(t)];
    }

    // 5. Homotopy: delta from delta0 to delta1 at eta0, then eta from eta0 towards eta1 at
    // delta1, each step from the solution of the one before; then the final solve.
    run.gamma1 = run.gamma0;
    toolkit::open_result(ctx, kProtocolUnit, kProtocolFile);
    if (!threads_note.empty()) ctx.units.write(kProtocolUnit, threads_note);
    p.eta = d.eta0;
    bool ok = phase(ctx, run, d.delta0, d.delta1, d.steps1, p.delta, "Delta=", "delta=");
    if (ok) {
        p.delta = d.delta1;
        if (d.steps2 == 0) p.eta = d.eta1;
        // After its last step eta keeps eta0 - steps2 * d, which need not be eta1 exactly.
        ok = phase(ctx, run, d.eta0, d.eta1, d.steps2, p.eta, "eta  =", "eta=");
    }
    if (ok) solve(ctx, run, d.stop2);

    // 6. Reports; a run whose last solve failed ends with its own exit code.
    final_report(ctx, run);
}

}  // namespace ostrelin
