#include "tarquen/driver.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "platform/units.hpp"
#include "search/attempts.hpp"
#include "tarquen/texts.hpp"
#include "toolkit/driver_support.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/quickwin.hpp"
#include "toolkit/readers.hpp"
#include "toolkit/toolbox.hpp"

namespace tarquen {

namespace {

namespace fmt = platform::fmt;
using platform::Vec;
using toolkit::setting_text;

constexpr std::size_t kOutfileLength = 20;
constexpr std::size_t kOutfileRead = 256;
constexpr const char* kShockAdvice = "run once with initialize=T to draw new shocks";

[[noreturn]] void reject(platform::Context& ctx, const std::string& what, const std::string& why) {
    toolkit::refuse_setting(ctx, kParamFile, what, why);
}

std::string kv(const char* key, std::int32_t v) { return setting_text(key, std::int64_t(v)); }
std::string kv(const char* key, double v) { return setting_text(key, v); }

std::string trim_trailing(const std::string& s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// True when both names lead to the same file of the run folder.
bool same_file(const platform::Context& ctx, std::string_view a, std::string_view b) {
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    const fs::path pa = fs::weakly_canonical(ctx.units.path_of(a), ea);
    const fs::path pb = fs::weakly_canonical(ctx.units.path_of(b), eb);
    if (ea || eb)
        return ctx.units.path_of(a).lexically_normal() == ctx.units.path_of(b).lexically_normal();
    return pa == pb;
}

// Settings the model, the accuracy routines and the moments assume: anything else would
// read periods that do not exist, leave the steady state undefined, make the DM weighting
// matrix singular or ask for absurd sizes.
void check_settings(platform::Context& ctx, const MODELPARS& p, const DriverSettings& d,
                    const std::string& report_name) {
    toolkit::require_finite(ctx, kParamFile,
                            {{"a", p.a}, {"alpha", p.alpha}, {"eta", p.eta}, {"delta", p.delta},
                             {"nstar", p.nstar}, {"beta", p.beta}, {"rho", p.rho},
                             {"sigma", p.sigma}, {"hplambda", d.hplambda}});
    toolkit::check_dm_sample(ctx, kParamFile, {p.nobs, p.ta, d.lags, d.length, d.nofs}, 4,
                             " for the HP filter", 3);

    // The steady state: hours and the output elasticity strictly between 0 and 1, and
    // positive ratios, so that theta and kstar are positive and finite.
    if (!(p.nstar > 0.0 && p.nstar < 1.0))
        reject(ctx, kv("nstar", p.nstar), "steady-state hours must lie strictly between 0 and 1");
    if (!(p.alpha > 0.0 && p.alpha < 1.0))
        reject(ctx, kv("alpha", p.alpha), "the elasticity of output must lie strictly between 0 and 1");
    if (!(p.eta > 0.0)) reject(ctx, kv("eta", p.eta), "the curvature of utility must be positive");
    if (!(p.a > 0.0)) reject(ctx, kv("a", p.a), "the growth factor must be positive");
    if (!(p.beta > 0.0)) reject(ctx, kv("beta", p.beta), "the discount factor must be positive");
    toolkit::require_domains(ctx, kParamFile,
                             {{"delta", p.delta, toolkit::kUnitRate, "the depreciation rate"},
                              {"rho", p.rho, toolkit::kStationary,
                               "the persistence of productivity (a stationary process)"},
                              {"sigma", p.sigma, toolkit::kNotNegative,
                               "the standard deviation of the innovation"}});
    MODELPARS q = p;
    const SteadyState ss = steady_state(q);
    const std::string model_keys = kv("a", p.a) + ", " + kv("eta", p.eta) + ", " +
                                   kv("beta", p.beta) + ", " + kv("delta", p.delta) + ", " +
                                   kv("alpha", p.alpha);
    if (!(ss.yk > 0.0) || !std::isfinite(ss.yk))
        reject(ctx, model_keys, "the steady-state output-capital ratio y/k = " + std::to_string(ss.yk) +
                                    " is not positive");
    if (!(ss.ck > 0.0) || !std::isfinite(ss.ck))
        reject(ctx, model_keys, "the steady-state consumption-capital ratio c/k = " +
                                    std::to_string(ss.ck) + " is not positive");
    if (!(q.theta > 0.0 && std::isfinite(q.theta)) || !(q.kstar > 0.0 && std::isfinite(q.kstar)))
        reject(ctx, model_keys + ", " + kv("nstar", p.nstar),
               "the leisure weight theta and steady-state capital kstar must be positive and finite");
    if (d.hplambda < 0.0)
        reject(ctx, kv("hplambda", d.hplambda), "the smoothing parameter must not be negative");

    // Opening the report replaces its file: it must be none of the program's own.
    if (report_name.empty())
        reject(ctx, "outfile=" + d.outfile, "the report file needs a name");
    for (const char* own : {kParamFile, kLogFile, kShockFile, kStartFile, "GSP1.txt", "GSP2.txt"})
        if (same_file(ctx, report_name, own))
            reject(ctx, "outfile=" + report_name,
                   std::string("the report would replace the program's own file ") + own);
}

// What a run allocates after its checks: a model copy per worker thread of the searches
// and the solve, the Monte Carlo paths' models, and the moments' filter and correlations.
toolkit::MemoryNeeds memory_needs(const Run& run, const search::Searches& searches) {
    const MODELPARS& p = run.m.p;
    const DriverSettings& d = run.d;
    const std::uint64_t ntot = static_cast<std::uint64_t>(p.ntot);
    const std::uint64_t nobs = static_cast<std::uint64_t>(p.nobs);
    const int instruments = 3 * d.lags + 1;
    toolkit::MemoryNeeds needs;
    // eps, shock, capital, cons, hours and the model routines' workspace.
    needs.copy = 5 * ntot * sizeof(double) + toolkit::dm_sums_bytes(instruments) + 4096;
    needs.copy_tasks = std::max(searches.tasks(d.search), 2 * kNcoef);
    needs.path = needs.copy;
    needs.paths = d.nofs;
    needs.thread = toolkit::dm_inverse_bytes(instruments);
    // The HP filter's band, series and library work (about 13 values a period), then the
    // correlations' centred copy.
    needs.after = 14 * nobs * sizeof(double) + ntot * sizeof(double) /* the shock record */ +
                  toolkit::dm_inverse_bytes(instruments) +
                  searches.work_bytes(d.search, kNcoef);
    return needs;
}

}  // namespace

void main_routine(platform::Context& ctx) {
    Run run;
    main_routine(ctx, run);
}

void main_routine(platform::Context& ctx, Run& run) {
    run = Run{};
    MODELPARS& p = run.m.p;
    SERIES& s = run.m.s;
    DriverSettings& d = run.d;
    search::Searches searches;

    // Settings, in this order; each stays at its start value when the reader leaves it.
    toolkit::GETD(ctx, "a", kParamFile, p.a);
    toolkit::GETD(ctx, "alpha", kParamFile, p.alpha);
    toolkit::GETD(ctx, "eta", kParamFile, p.eta);
    toolkit::GETD(ctx, "delta", kParamFile, p.delta);
    toolkit::GETD(ctx, "nstar", kParamFile, p.nstar);
    toolkit::GETD(ctx, "beta", kParamFile, p.beta);
    toolkit::GETD(ctx, "rho", kParamFile, p.rho);
    toolkit::GETD(ctx, "sigma", kParamFile, p.sigma);
    toolkit::GETD(ctx, "hplambda", kParamFile, d.hplambda);
    toolkit::GETI(ctx, "nobs", kParamFile, p.nobs);
    toolkit::GETI(ctx, "ta", kParamFile, p.ta);
    toolkit::GETI(ctx, "search", kParamFile, d.search);
    // Read wider than the 20 characters the name may have, so that a longer one is refused
    // instead of being cut to another file's name.
    std::string outfile_read(kOutfileRead, ' ');
    toolkit::GETC(ctx, "outfile", kParamFile, outfile_read);
    toolkit::GETI(ctx, "length", kParamFile, d.length);
    toolkit::GETI(ctx, "lags", kParamFile, d.lags);
    toolkit::GETI(ctx, "nofs", kParamFile, d.nofs);
    toolkit::GETL(ctx, "initialize", kParamFile, d.initialize);
    const std::string report_name = trim_trailing(outfile_read);
    d.outfile = outfile_read.substr(0, kOutfileLength);
    if (report_name.size() > kOutfileLength)
        reject(ctx, "outfile=" + report_name,
               "the report file name has more than " + std::to_string(kOutfileLength) + " characters");
    check_settings(ctx, p, d, report_name);

    // Derived values: sizes, guards, steady state.
    p.ntot = p.nobs + p.ta + 1;
    set_guards(p);
    steady_state(p);
    try {
        allocate(run.m, d.lags);
        run.work.output.resize(p.nobs);
        run.work.investment.resize(p.nobs);
        run.work.wage.resize(p.nobs);
        run.work.cycles.resize(p.nobs, 5);
        run.work.pairs.resize(p.nobs - 1, 2);
    } catch (const std::bad_alloc&) {
        reject(ctx, kv("nobs", p.nobs) + " and " + kv("ta", p.ta),
               "not enough memory for " + std::to_string(p.ntot) + " periods");
    } catch (const std::length_error&) {
        reject(ctx, kv("nobs", p.nobs) + " and " + kv("ta", p.ta),
               "not enough memory for " + std::to_string(p.ntot) + " periods");
    }

    // Everything that can refuse the run is checked before the first result file of the
    // previous run is replaced: the search's settings file, the saved shocks, the start
    // vector, and that every result file can be written.
    searches.load(ctx, d.search, kNcoef);
    std::vector<double> saved;
    if (!d.initialize)
        saved = toolkit::read_shock_file(ctx, kShockUnit, kShockFile, p.ntot, "nobs + ta + 1",
                                         kShockAdvice, toolkit::kNormalDraws);
    if (d.search == 0)
        toolkit::read_start_values(ctx, kStartUnit, kStartFile, "Start-vector file", run.coef0);
    const std::string threads_note = toolkit::fit_threads(
        ctx, kParamFile, kv("nobs", p.nobs) + " and " + kv("ta", p.ta), memory_needs(run, searches));
    if (d.initialize)
        toolkit::check_writable(ctx, {kLogFile, report_name, kShockFile});
    else
        toolkit::check_writable(ctx, {kLogFile, report_name});

    // Progress window; the run time counts from here.
    toolkit::INITIALSETTINGS(ctx);
    toolkit::MAKESMALLWINDOW(ctx, kWindow, "Program Progress", 2);
    const float t0 = ctx.clock.seconds();

    // Shock path.
    if (d.initialize) {
        toolkit::write_at(ctx, kWindow, 1, 1, "Initialize Shocks");
        platform::DRNNOR(ctx, p.ntot, s.eps.data());
        toolkit::write_shock_file(ctx, kShockUnit, kShockFile, s.eps.data(), p.ntot);
        toolkit::write_at(ctx, kWindow, 1, 1, std::string(19, ' '));
    } else {
        for (int t = 1; t <= p.ntot; ++t) s.eps(t) = saved[static_cast<std::size_t>(t - 1)];
    }
    build_productivity(p, s.eps, s.shock, p.ntot);

    // Report and log, each starting with the date.
    toolkit::open_result(ctx, kReport, report_name);
    toolkit::open_result(ctx, kLog, kLogFile);
    ctx.units.write(kLog, fmt::A(toolkit::MYDATE(ctx), 50));
    ctx.units.write(kReport, fmt::A(toolkit::MYDATE(ctx), 50));
    if (!threads_note.empty()) ctx.units.write(kLog, threads_note);

    // The other worker threads evaluate on copies of the model made when a search or a
    // solve starts; the productivity path they read is fixed by then. The program thread's
    // own routines evaluate on run.m, whose FErrorType the log reports after a failed solve.
    const toolkit::SYSFCN residual = residual_fcn(run.m);
    const toolkit::SYSMAKER residual_make = residual_maker(run.m);
    if (d.search == 0) {
        // One solve from the start vector; the solver writes its own lines.
        toolkit::FIXVMN(ctx, kNcoef, run.coef0, residual, residual_make, run.coef, run.rc,
                        run.crit, toolkit::MnrStyle::E15_8);
        run.attempt = 0;
    } else {
        const search::FITFCN fitness = fitness_fcn(run.m);
        const search::FITMAKER fitness_make = fitness_maker(run.m);
        for (run.attempt = 1; run.attempt <= search::kMaxTrial; ++run.attempt) {
            int row = search::attempt_head(ctx, searches, d.search, fitness, fitness_make, kNcoef,
                                           run.coef0, run.fitness, search::Variant::Standard,
                                           run.attempt, kWindow, kLog);
            toolkit::FIXVMN(ctx, kNcoef, run.coef0, residual, residual_make, run.coef, run.rc,
                            run.crit, toolkit::MnrStyle::E15_8);
            toolkit::window_and_log(ctx, kWindow, kLog, row, 2,
                                    kStatusLabel + status_text(run.rc));
            if (run.rc == toolkit::MNR_NORMAL) break;
            ++row;
            toolkit::window_and_log(ctx, kWindow, kLog, row, 2,
                                    "FErrorType: " + fmt::I(p.FErrorType, 2));
        }
    }

    report(ctx, run, t0);
    // A run without a solution must not read as a success to a batch job.
    if (run.rc != toolkit::MNR_NORMAL) platform::stop(ctx, platform::exitcode::kNoSolution);
}

}  // namespace tarquen
