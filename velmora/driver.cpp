#include "velmora/driver.hpp"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "platform/units.hpp"
#include "search/ga.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/quickwin.hpp"
#include "toolkit/readers.hpp"
#include "toolkit/toolbox.hpp"

namespace velmora {

namespace {

namespace fmt = platform::fmt;
using platform::Vec;

constexpr const char* kParamFile = "Parameters.txt";
constexpr const char* kShockFile = "eps.bin";
constexpr int kWindow = 10;
constexpr int kLog = 11;
constexpr int kSummary = 15;
constexpr int kShockUnit = 20;
constexpr int kMaxTrial = 10;

// Shows why a setting cannot be used and ends the run before any result file is opened.
[[noreturn]] void reject(platform::Context& ctx, const std::string& what, const std::string& why) {
    platform::stop(ctx, kExitBadSettings,
                   std::string("Invalid setting in file ") + kParamFile + ": " + what + " (" + why +
                       ")");
}

std::string kv(const char* key, std::int64_t v) { return std::string(key) + "=" + std::to_string(v); }

// Settings the model and the accuracy routines assume; anything else would read periods
// that do not exist, divide by zero or ask for absurd sizes.
void check_settings(platform::Context& ctx, const MODELPARS& p, const DriverSettings& d) {
    // A value such as NaN or Infinity in the file reads as a number but can describe no
    // economy; every path built on it fails.
    const std::pair<const char*, double> reals[] = {{"alpha", p.alpha}, {"beta", p.beta},
                                                     {"eta", p.eta},     {"delta", p.delta},
                                                     {"rho", p.rho},     {"sigma", p.sigma}};
    for (const auto& [key, v] : reals)
        if (!std::isfinite(v))
            reject(ctx, std::string(key) + "=" + (std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity"),
                   "the value must be a finite number");
    // Values at which the model divides by zero: the steady state by alpha*beta and by
    // alpha - 1 in its exponent, consumption by eta in psi^(-1/eta).
    auto real_kv = [](const char* key, double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return std::string(key) + "=" + buf;
    };
    if (p.alpha == 0.0) reject(ctx, real_kv("alpha", p.alpha), "the steady state divides by alpha*beta");
    if (p.beta == 0.0) reject(ctx, real_kv("beta", p.beta), "the steady state divides by alpha*beta");
    if (p.alpha == 1.0) reject(ctx, real_kv("alpha", p.alpha), "the steady state divides by alpha - 1");
    if (p.eta == 0.0) reject(ctx, real_kv("eta", p.eta), "consumption divides by eta");
    if (p.mod < 1 || p.mod > 4) reject(ctx, kv("mod", p.mod), "the expectation family must be 1 to 4");
    if (p.search != 1 && p.search != 2)
        reject(ctx, kv("search", p.search), "the genetic search must be 1 or 2");
    if (p.ta < 1) reject(ctx, kv("ta", p.ta), "the fitted sample must start at period 1 or later");
    if (p.nobs < 2)
        reject(ctx, kv("nobs", p.nobs), "the fitted sample needs at least 2 periods");
    if (d.lags < 0) reject(ctx, kv("lags", d.lags), "the number of lags must not be negative");
    if (d.length < 1) reject(ctx, kv("length", d.length), "the DM statistic needs at least 1 row");
    if (d.nofs < 0)
        reject(ctx, kv("nofs", d.nofs), "the number of Monte Carlo paths must not be negative");
    if (d.lags > kMaxLags)
        reject(ctx, kv("lags", d.lags),
               "too large: at most " + std::to_string(kMaxLags) + " lags are supported");
    if (std::int64_t(d.lags) + d.length > p.nobs)
        reject(ctx, kv("lags", d.lags) + " and " + kv("length", d.length),
               "lags + length must not exceed " + kv("nobs", p.nobs));
    if (d.length < 2 * std::int64_t(d.lags) + 1)
        reject(ctx, kv("length", d.length) + " with " + kv("lags", d.lags),
               "the DM statistic needs at least 2*lags+1 = " + std::to_string(2 * d.lags + 1) +
                   " rows");
    const std::int64_t ntot = std::int64_t(p.nobs) + p.ta + 1;
    if (ntot > kMaxPeriods)
        reject(ctx, kv("nobs", p.nobs) + " and " + kv("ta", p.ta),
               "nobs + ta + 1 = " + std::to_string(ntot) + " periods exceed the limit of " +
                   std::to_string(kMaxPeriods));
}

[[noreturn]] void bad_shock_file(platform::Context& ctx, const std::string& why) {
    platform::stop(ctx, kExitBadShockFile,
                   std::string("Shock file ") + kShockFile + ": " + why +
                       "; run once with initialize=T to draw new shocks");
}

// The saved draws, read whole before any result file is opened, so that an unusable
// shock file ends the run without truncating the previous run's log and summary.
std::vector<double> read_shock_file(platform::Context& ctx, int ntot) {
    if (!ctx.units.open_records(kShockUnit, kShockFile, platform::Access::Read))
        bad_shock_file(ctx, "cannot be opened (missing?)");
    std::vector<unsigned char> payload;
    const platform::IoStatus st = ctx.units.read_record(kShockUnit, payload);
    ctx.units.close(kShockUnit);
    if (st == platform::IoStatus::Eof) bad_shock_file(ctx, "is empty");
    std::vector<double> draws;
    if (st != platform::IoStatus::Ok || !platform::unpack_doubles(payload, draws))
        bad_shock_file(ctx, "is not one record of doubles (corrupt or truncated)");
    if (draws.size() < static_cast<std::size_t>(ntot))
        bad_shock_file(ctx, "holds " + std::to_string(draws.size()) + " draws, " +
                                std::to_string(ntot) + " needed (nobs + ta + 1)");
    return draws;
}

void write_shock_file(platform::Context& ctx, const Vec& eps) {
    const auto payload = platform::pack_doubles(eps.data(), static_cast<std::size_t>(eps.size()));
    if (!ctx.units.open_records(kShockUnit, kShockFile, platform::Access::Replace))
        bad_shock_file(ctx, "cannot be written");
    const bool ok = ctx.units.write_record(kShockUnit, payload.data(), payload.size());
    ctx.units.close(kShockUnit);
    if (!ok) bad_shock_file(ctx, "could not be written completely");
}

void at(platform::Context& ctx, int row, int col, const std::string& rec) {
    ctx.console.set_text_position(row, col);
    ctx.units.write(kWindow, rec);
}

// A progress line shown in the window and kept in the log.
void window_and_log(platform::Context& ctx, int row, const std::string& rec) {
    at(ctx, row, 2, rec);
    ctx.units.write(kLog, rec);
}

const std::string& status_text(int status) {
    static const std::string unknown(50, ' ');
    return status >= 0 && status < static_cast<int>(toolkit::MNRMSG.size()) ? toolkit::MNRMSG[status]
                                                                            : unknown;
}

}  // namespace

void main_routine(platform::Context& ctx) {
    Model m;
    main_routine(ctx, m);
}

void main_routine(platform::Context& ctx, Model& m) {
    m = Model{};
    MODELPARS& p = m.p;
    SERIES& s = m.s;
    DriverSettings d;
    // The searches' settings live for the run and change only through GSP1.txt / GSP2.txt.
    search::GASETTINGS ga1 = search::ga1_defaults();
    search::GASETTINGS ga2 = search::ga2_defaults();

    // 1. Settings, in this order; each stays at its start value when the reader leaves it.
    toolkit::GETL(ctx, "initialize", kParamFile, d.initialize);
    toolkit::GETI(ctx, "nobs", kParamFile, p.nobs);
    toolkit::GETI(ctx, "ta", kParamFile, p.ta);
    toolkit::GETI(ctx, "mod", kParamFile, p.mod);
    toolkit::GETI(ctx, "lags", kParamFile, d.lags);
    toolkit::GETI(ctx, "search", kParamFile, p.search);
    toolkit::GETI(ctx, "nofs", kParamFile, d.nofs);
    toolkit::GETI(ctx, "length", kParamFile, d.length);
    toolkit::GETD(ctx, "alpha", kParamFile, p.alpha);
    toolkit::GETD(ctx, "beta", kParamFile, p.beta);
    toolkit::GETD(ctx, "eta", kParamFile, p.eta);
    toolkit::GETD(ctx, "delta", kParamFile, p.delta);
    toolkit::GETD(ctx, "rho", kParamFile, p.rho);
    toolkit::GETD(ctx, "sigma", kParamFile, p.sigma);
    check_settings(ctx, p, d);

    // 2. Derived values and the series.
    p.ncoef = ncoef_of(p.mod);
    p.ntot = p.nobs + p.ta + 1;
    set_guards(p);
    p.nstate = 2;
    try {
        allocate(m, d.lags);
    } catch (const std::bad_alloc&) {
        reject(ctx, kv("nobs", p.nobs) + " and " + kv("ta", p.ta),
               "not enough memory for " + std::to_string(p.ntot) + " periods");
    } catch (const std::length_error&) {
        reject(ctx, kv("nobs", p.nobs) + " and " + kv("ta", p.ta),
               "not enough memory for " + std::to_string(p.ntot) + " periods");
    }

    // 3. Progress window; the run time counts from here.
    toolkit::INITIALSETTINGS(ctx);
    toolkit::MAKESMALLWINDOW(ctx, kWindow, "Program Progress", 2);
    const float t0 = ctx.clock.seconds();

    std::vector<double> saved;
    if (!d.initialize) saved = read_shock_file(ctx, p.ntot);

    // 4. Log and summary, each starting with the date.
    if (!ctx.units.open_text(kLog, "LogFile.txt", platform::Access::Replace))
        platform::stop(ctx, kExitFileError, "Cannot open LogFile.txt for writing");
    if (!ctx.units.open_text(kSummary, "Summary.txt", platform::Access::Replace))
        platform::stop(ctx, kExitFileError, "Cannot open Summary.txt for writing");
    ctx.units.write(kLog, fmt::A(toolkit::MYDATE(ctx), 50));
    ctx.units.write(kSummary, fmt::A(toolkit::MYDATE(ctx), 50));

    // 5. Shocks.
    if (d.initialize) {
        at(ctx, 1, 1, "Initialize Shocks");
        platform::DRNNOR(ctx, p.ntot, s.eps.data());
        write_shock_file(ctx, s.eps);
        at(ctx, 1, 1, std::string(19, ' '));
    } else {
        for (int t = 1; t <= p.ntot; ++t) s.eps(t) = saved[static_cast<std::size_t>(t - 1)];
    }

    // 6. Productivity path of the fitted sample.
    build_productivity(p, s.eps, s.state, p.ntot);

    // 7. Attempts: a genetic search for the start vector, then the modified-Newton solve.
    const FitnessFn fitness = fitness_of(p.mod);
    const ResidualFn residual = residual_of(p.mod);
    const search::FITFCN fitfcn = [&m, fitness](int N, const Vec& X, double& F) {
        fitness(m, N, X, F);
    };
    const toolkit::SYSFCN sysfcn = [&m, residual](int M, int N, const Vec& X, Vec& F) {
        residual(m, M, N, X, F);
    };
    double fit = 0.0;
    int status = 0;
    Vec crit(4);
    int row = 1;
    for (int trial = 1; trial <= kMaxTrial; ++trial) {
        if (p.search == 1)
            search::GSEARCH1(ctx, ga1, fitfcn, p.ncoef, s.coef0, fit, search::Variant::Velmora);
        else
            search::GSEARCH2(ctx, ga2, fitfcn, p.ncoef, s.coef0, fit, search::Variant::Velmora);
        ctx.console.clear_active();
        window_and_log(ctx, 1, "Simulation No. " + fmt::I(trial, 3));
        window_and_log(ctx, 2, "Solution from GSearch with Fit=" + fmt::X(1) + fmt::F(fit, 15, 8));
        window_and_log(ctx, 3, fmt::ld("Found Vector:"));
        row = 4;
        for (int i = 1; i <= p.ncoef; ++i) {
            window_and_log(ctx, row, fmt::F(s.coef0(i), 12, 8));
            ++row;
        }
        toolkit::FIXVMN(ctx, p.ncoef, s.coef0, sysfcn, s.coef, status, crit,
                        toolkit::MnrStyle::F15_10);
        std::string line = "Error Message from FixvMN: " + status_text(status);
        if (status == toolkit::MNR_FAIL_F)
            line += " Psi:" + fmt::I(p.PsiError[0], 12) + fmt::I(p.PsiError[1], 12);
        window_and_log(ctx, row + 1, line);
        for (int i = 1; i <= p.ncoef; ++i) {
            ctx.units.write(kLog, fmt::F(s.coef(i), 10, 4));
            ++row;
        }
        if (status == toolkit::MNR_NORMAL) break;
    }

    // 8. Run time.
    const float elapsed = ctx.clock.elapsed_since(t0);
    ctx.units.write(kSummary, "Run time=" + toolkit::ELAPSEDTIME(elapsed));

    if (status != toolkit::MNR_NORMAL) {
        // 9. Every attempt failed: the window says so, the files do not.
        at(ctx, row + 1, 2,
           "Not able to find solution after" + fmt::I(kMaxTrial, 3) + " Iterations");
    } else {
        // 10. Solution and accuracy block.
        ctx.units.write(kSummary, "Error Message from FixVMN" + status_text(status));
        ctx.units.write(kSummary, "abs(f(i))=" + fmt::E(crit(1), 15, 7));
        ctx.units.write(kSummary, "abs(dx/x)=" + fmt::E(crit(2), 15, 7));
        ctx.units.write(kSummary, "GradTest =" + fmt::E(crit(3), 15, 7));
        ctx.units.write(kSummary, "0.5*f*f  =" + fmt::E(crit(4), 15, 7));
        ctx.units.write(kSummary, "Final Solution");
        for (int i = 1; i <= p.ncoef; ++i) ctx.units.write(kSummary, fmt::F(s.coef(i), 10, 4));
        accuracy_report(ctx, m, d);
    }

    // 11. Settings, always.
    ctx.units.write(kSummary, "Parameters of the model:");
    ctx.units.write(kSummary, "alpha=  " + fmt::F(p.alpha, 7, 3));
    ctx.units.write(kSummary, "beta =  " + fmt::F(p.beta, 7, 3));
    ctx.units.write(kSummary, "eta  =  " + fmt::F(p.eta, 7, 3));
    ctx.units.write(kSummary, "delta=  " + fmt::F(p.delta, 7, 3));
    ctx.units.write(kSummary, "rho  =  " + fmt::F(p.rho, 7, 3));
    ctx.units.write(kSummary, "sigma=  " + fmt::F(p.sigma, 7, 4));
    ctx.units.write(kSummary, "Parameters of the simulations:");
    ctx.units.write(kSummary, "psi =  " + fmt::I(p.mod, 2));
    const std::string nobs_line = "nobs=  " + fmt::I(p.nobs, 6);
    ctx.units.write(kSummary, nobs_line);
    ctx.units.write(kSummary, "lags=  " + fmt::I(d.lags, 6));
    ctx.units.write(kSummary, nobs_line);  // written twice, as the reports always had it
    ctx.units.write(kSummary, "nofs=  " + fmt::I(d.nofs, 8));
    ctx.units.write(kSummary, "length=" + fmt::I(d.length, 8));

    // 12. The window stays open for the exit query.
    ctx.units.close(kLog);
    ctx.units.close(kSummary);
}

}  // namespace velmora
