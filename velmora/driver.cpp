#include "velmora/driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "platform/units.hpp"
#include "platform/exitcodes.hpp"
#include "search/attempts.hpp"
#include "toolkit/driver_support.hpp"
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

constexpr const char* kLogFile = "LogFile.txt";
constexpr const char* kSummaryFile = "Summary.txt";
constexpr const char* kShockAdvice = "run once with initialize=T to draw new shocks";

[[noreturn]] void reject(platform::Context& ctx, const std::string& what, const std::string& why) {
    toolkit::refuse_setting(ctx, kParamFile, what, why);
}

using toolkit::setting_text;

// Settings the model and the accuracy routines assume; anything else would read periods
// that do not exist, divide by zero or ask for absurd sizes.
void check_settings(platform::Context& ctx, const MODELPARS& p, const DriverSettings& d) {
    toolkit::require_finite(ctx, kParamFile,
                            {{"alpha", p.alpha}, {"beta", p.beta}, {"eta", p.eta},
                             {"delta", p.delta}, {"rho", p.rho}, {"sigma", p.sigma}});
    // Values at which the model divides by zero: the steady state by alpha*beta and by
    // alpha - 1 in its exponent, consumption by eta in psi^(-1/eta).
    if (p.alpha == 0.0) reject(ctx, setting_text("alpha", p.alpha), "the steady state divides by alpha*beta");
    if (p.beta == 0.0) reject(ctx, setting_text("beta", p.beta), "the steady state divides by alpha*beta");
    if (p.alpha == 1.0) reject(ctx, setting_text("alpha", p.alpha), "the steady state divides by alpha - 1");
    if (p.eta == 0.0) reject(ctx, setting_text("eta", p.eta), "consumption divides by eta");
    auto kv = [](const char* key, std::int64_t v) { return setting_text(key, v); };
    if (p.mod < 1 || p.mod > 4) reject(ctx, kv("mod", p.mod), "the expectation family must be 1 to 4");
    if (p.search != 1 && p.search != 2)
        reject(ctx, kv("search", p.search), "the genetic search must be 1 or 2");
    toolkit::check_dm_sample(ctx, kParamFile, {p.nobs, p.ta, d.lags, d.length, d.nofs}, 2, "",
                             2);
    // Where the steady state, the first period or the productivity process is undefined;
    // a missing key's -1 lies outside every one of these.
    toolkit::require_domains(ctx, kParamFile,
                             {{"alpha", p.alpha, toolkit::kOpenUnit, "the capital exponent"},
                              {"beta", p.beta, toolkit::kOpenUnit, "the discount factor"},
                              {"eta", p.eta, toolkit::kPositive, "the curvature of utility"},
                              {"delta", p.delta, toolkit::kUnitRate, "the depreciation rate"},
                              {"rho", p.rho, toolkit::kStationary,
                               "the persistence of productivity (a stationary process)"},
                              {"sigma", p.sigma, toolkit::kNotNegative,
                               "the standard deviation of the innovation"}});
    const double k = kss(p);
    if (!(k > 0.0) || !std::isfinite(k) || !std::isfinite(std::pow(k, p.alpha)))
        reject(ctx,
               setting_text("alpha", p.alpha) + ", " + setting_text("beta", p.beta) + ", " +
                   setting_text("delta", p.delta),
               "the steady-state capital " + toolkit::real_text(k) + " is not positive and finite");
}

// What a run allocates after its checks: a model copy per worker thread of the search and
// the solve, and the Monte Carlo paths' models.
toolkit::MemoryNeeds memory_needs(const MODELPARS& p, const DriverSettings& d,
                                  const search::Searches& searches) {
    const std::uint64_t ntot = static_cast<std::uint64_t>(p.ntot);
    const int instruments = 2 * d.lags + 1;
    toolkit::MemoryNeeds needs;
    // eps, state (2 columns), cons, mu and the model routines' workspace.
    needs.copy = 5 * ntot * sizeof(double) + toolkit::dm_sums_bytes(instruments) + 4096;
    needs.copy_tasks = std::max(searches.tasks(p.search), 2 * p.ncoef);
    needs.path = needs.copy;
    needs.paths = d.nofs;
    needs.thread = toolkit::dm_inverse_bytes(instruments);
    needs.after = ntot * sizeof(double) /* the shock record */ + toolkit::dm_inverse_bytes(instruments) +
                  searches.work_bytes(p.search, p.ncoef);
    return needs;
}

void at(platform::Context& ctx, int row, int col, const std::string& rec) {
    toolkit::write_at(ctx, kWindow, row, col, rec);
}

void window_and_log(platform::Context& ctx, int row, const std::string& rec) {
    toolkit::window_and_log(ctx, kWindow, kLog, row, 2, rec);
}

const std::string& status_text(int status) {
    static const std::string unknown(50, ' ');
    return status >= 0 && status < static_cast<int>(toolkit::MNRMSG.size()) ? toolkit::MNRMSG[status]
                                                                            : unknown;
}

}  // namespace

std::string fixvmn_status_line(int status, const MODELPARS& p) {
    std::string line = "Error Message from FixvMN: " + status_text(status);
    if (status == toolkit::MNR_FAIL_F)
        line += " Psi:" + fmt::I(p.PsiError[0], 12) + fmt::I(p.PsiError[1], 12);
    return line;
}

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
    search::Searches searches;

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
        reject(ctx, setting_text("nobs", std::int64_t(p.nobs)) + " and " + setting_text("ta", std::int64_t(p.ta)),
               "not enough memory for " + std::to_string(p.ntot) + " periods");
    } catch (const std::length_error&) {
        reject(ctx, setting_text("nobs", std::int64_t(p.nobs)) + " and " + setting_text("ta", std::int64_t(p.ta)),
               "not enough memory for " + std::to_string(p.ntot) + " periods");
    }

    // Everything that can refuse the run is checked before the first result file of the
    // previous run is replaced: the search's settings file, the saved shocks, and that
    // every result file can be written.
    searches.load(ctx, p.search, p.ncoef);
    std::vector<double> saved;
    if (!d.initialize)
        saved = toolkit::read_shock_file(ctx, kShockUnit, kShockFile, p.ntot, "nobs + ta + 1",
                                         kShockAdvice, toolkit::kNormalDraws);
    const std::string threads_note =
        toolkit::fit_threads(ctx, kParamFile,
                             setting_text("nobs", std::int64_t(p.nobs)) + " and " +
                                 setting_text("ta", std::int64_t(p.ta)),
                             memory_needs(p, d, searches));
    if (d.initialize)
        toolkit::check_writable(ctx, {kLogFile, kSummaryFile, kShockFile});
    else
        toolkit::check_writable(ctx, {kLogFile, kSummaryFile});

    // 3. Progress window; the run time counts from here.
    toolkit::INITIALSETTINGS(ctx);
    toolkit::MAKESMALLWINDOW(ctx, kWindow, "Program Progress", 2);
    const float t0 = ctx.clock.seconds();

    // 4. Log and summary, each starting with the date.
    toolkit::open_result(ctx, kLog, kLogFile);
    toolkit::open_result(ctx, kSummary, kSummaryFile);
    ctx.units.write(kLog, fmt::A(toolkit::MYDATE(ctx), 50));
    ctx.units.write(kSummary, fmt::A(toolkit::MYDATE(ctx), 50));
    if (!threads_note.empty()) ctx.units.write(kLog, threads_note);

    // 5. Shocks.
    if (d.initialize) {
        at(ctx, 1, 1, "Initialize Shocks");
        platform::DRNNOR(ctx, p.ntot, s.eps.data());
        toolkit::write_shock_file(ctx, kShockUnit, kShockFile, s.eps.data(), p.ntot);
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
    // The other worker threads evaluate on copies of the model made when a search or a
    // solve starts; the productivity path they read is fixed by then.
    const search::FITMAKER fitmaker = [&m, fitness]() {
        auto copy = std::make_shared<Model>(m);
        return search::FITFCN([copy, fitness](int N, const Vec& X, double& F) { fitness(*copy, N, X, F); });
    };
    const toolkit::SYSMAKER sysmaker = [&m, residual]() {
        auto copy = std::make_shared<Model>(m);
        return toolkit::SYSFCN(
            [copy, residual](int M, int N, const Vec& X, Vec& F) { residual(*copy, M, N, X, F); });
    };
    double fit = 0.0;
    int status = 0;
    Vec crit(4);
    int row = 1;
    for (int trial = 1; trial <= search::kMaxTrial; ++trial) {
        row = search::attempt_head(ctx, searches, p.search, fitfcn, fitmaker, p.ncoef, s.coef0, fit,
                                   search::Variant::Velmora, trial, kWindow, kLog);
        toolkit::FIXVMN(ctx, p.ncoef, s.coef0, sysfcn, sysmaker, s.coef, status, crit,
                        toolkit::MnrStyle::F15_10);
        window_and_log(ctx, row + 1, fixvmn_status_line(status, p));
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
           "Not able to find solution after" + fmt::I(search::kMaxTrial, 3) + " Iterations");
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
    // A run without a solution must not read as a success to a batch job.
    if (status != toolkit::MNR_NORMAL) platform::stop(ctx, platform::exitcode::kNoSolution);
}

}  // namespace velmora
