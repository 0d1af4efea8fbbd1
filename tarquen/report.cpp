// The end of a Tarquen run: run time, the solver's verdict, the solution with its accuracy
// statistics and, after a solve with status 0, the distance to the closed form, the table of
// business-cycle moments and the settings.
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "platform/units.hpp"
#include "search/attempts.hpp"
#include "tarquen/driver.hpp"
#include "tarquen/texts.hpp"
#include "toolkit/driver_support.hpp"
#include "toolkit/mnr.hpp"
#include "toolkit/toolbox.hpp"

namespace tarquen {

namespace {

namespace fmt = platform::fmt;
using platform::Vec;

constexpr const char* kRowLabels[5] = {"Output", "Investment", "Consumption", "Hours", "Real Wage"};

// The row after the window's current text position.
int next_row(const platform::Context& ctx) {
    int row = 1, col = 1;
    ctx.console.get_text_position(row, col);
    return row + 1;
}

}  // namespace

void business_cycle_moments(platform::Context& ctx, Model& m, double hplambda, MomentsWork& w,
                            Moments& moments) {
    const MODELPARS& p = m.p;
    SERIES& s = m.s;
    const int nobs = p.nobs;
    for (int t = p.ta; t <= p.ntot - 2; ++t) {
        const int j = t - p.ta + 1;
        w.output(j) = std::pow(s.hours(t), p.alpha) * s.shock(t) * std::pow(s.capital(t), 1.0 - p.alpha);
        w.investment(j) = w.output(j) - s.cons(t);
        w.wage(j) = w.output(j) / s.hours(t) * p.alpha;
    }
    // cons and hours are read ahead of where they are written (ta >= 1).
    for (int j = 1; j <= nobs; ++j) {
        w.output(j) = std::log(w.output(j));
        w.investment(j) = std::log(w.investment(j));
        s.cons(j) = std::log(s.cons(j + p.ta - 1));
        s.hours(j) = std::log(s.hours(j + p.ta - 1));
        w.wage(j) = std::log(w.wage(j));
    }
    const double* series[5] = {w.output.data(), w.investment.data(), s.cons.data(), s.hours.data(),
                               w.wage.data()};
    for (int k = 1; k <= 5; ++k) toolkit::HPFILTER(ctx, nobs, series[k - 1], hplambda, w.cycles.col(k));

    platform::Mat corr(5, 5, 0.0);
    toolkit::CORRX(nobs, 5, w.cycles, corr);
    const Vec sd = platform::diagonal(corr);
    moments.resize(5, 3);
    for (int i = 1; i <= 5; ++i) moments(i, 1) = 100.0 * sd(i);
    for (int i = 2; i <= 5; ++i) moments(i, 2) = corr(1, i);
    // First-order autocorrelation: the pairs (cycle(t), cycle(t + 1)), each column with its
    // own mean and standard deviation.
    for (int i = 1; i <= 5; ++i) {
        for (int t = 1; t <= nobs - 1; ++t) {
            w.pairs(t, 1) = w.cycles(t, i);
            w.pairs(t, 2) = w.cycles(t + 1, i);
        }
        toolkit::CORRX(nobs - 1, 2, w.pairs, corr);
        moments(i, 3) = corr(1, 2);
    }
    moments(1, 2) = 1.0;
}

void report(platform::Context& ctx, Run& run, float t0) {
    Model& m = run.m;
    const MODELPARS& p = m.p;
    const DriverSettings& d = run.d;
    auto out = [&ctx](const std::string& rec) { ctx.units.write(kReport, rec); };
    auto at = [&ctx](int row, const std::string& rec) { toolkit::write_at(ctx, kWindow, row, 2, rec); };

    // Run time, always: window, log and report.
    const std::string run_time = fmt::A(toolkit::ELAPSEDTIME(ctx.clock.elapsed_since(t0)), 100);
    ctx.console.clear_active();
    at(1, run_time);
    ctx.units.write(kLog, run_time);
    out(run_time);

    if (run.attempt > search::kMaxTrial) {
        // Every attempt failed: the window and the log say so, the report does not.
        toolkit::window_and_log(ctx, kWindow, kLog, 2, 2,
                                "Not able to find solution after " + fmt::I(search::kMaxTrial, 2) +
                                    "Iterations");
    } else {
        at(2, kStatusLabel + status_text(run.rc));
        out(kStatusLabel + status_text(run.rc));
        out("abs(f(i))=" + fmt::E(run.crit(1), 15, 7));
        out("abs(dx/x)=" + fmt::E(run.crit(2), 15, 7));
        out("GradTest =" + fmt::E(run.crit(3), 15, 7));
        out("0.5*f*f  =" + fmt::E(run.crit(4), 15, 7));
        out("Final Solution");
        for (int i = 1; i <= kNcoef; ++i) {
            const std::string c = fmt::F(run.coef(i), 15, 10);
            toolkit::window_and_log(ctx, kWindow, kLog, 2 + i, 2, c);
            out(c);
        }

        at(9, "Compute sum of squared errors");
        const double sse = GETSSE(m, run.coef, PSI);
        // The moments describe the solution path GETSSE has just left in the series; the
        // Monte Carlo below overwrites it, so the table is computed here and written later.
        if (run.rc == toolkit::MNR_NORMAL)
            business_cycle_moments(ctx, m, d.hplambda, run.work, run.moments);

        at(10, "Run DM-Test");
        std::int32_t dmcount[3] = {0, 0, 0};
        SIMULATE(ctx, m, d.nofs, d.lags, d.length, dmcount, kNcoef, run.coef, PSI);
        out("Sum of squared errors: " + fmt::F(sse, 15, 10));
        for (const std::string& line : toolkit::monte_carlo_lines(dmcount)) out(line);

        if (run.rc == toolkit::MNR_NORMAL) {
            if (p.eta == 1.0 && p.delta == 1.0) {
                const Vec xtrue = closed_form_coef(p);
                Vec diff(kNcoef), absx(kNcoef);
                for (int i = 1; i <= kNcoef; ++i) {
                    diff(i) = std::fabs(run.coef(i) - xtrue(i));
                    absx(i) = std::fabs(xtrue(i));
                }
                const double distance =
                    platform::DNRM2(kNcoef, diff.data()) / platform::DNRM2(kNcoef, absx.data());
                const std::string line =
                    "Euklidian distance to true parameter vector=" + fmt::F(distance, 20, 15);
                at(next_row(ctx), line);
                out(line);
            }

            at(next_row(ctx), "Compute moments");
            for (int i = 1; i <= 5; ++i) {
                std::string label = kRowLabels[i - 1];
                label.resize(15, ' ');  // a text of 15 characters, so A15 shows it left-aligned
                std::string row = fmt::A(label, 15);
                for (int j = 1; j <= 3; ++j) row += fmt::F(run.moments(i, j), 7, 2) + fmt::X(3);
                out(row);
            }

            out("Column 1: Variable Name");
            out("Column 2: Standard Deviation");
            out("Column 3: Cross Correlation with Output");
            out("Column 4: First Order Autocorrelation");
            out(" ");
            out("Parameter values:");
            out("a=       " + fmt::F(p.a, 8, 4));
            out("alpha=   " + fmt::F(p.alpha, 8, 4));
            out("beta=    " + fmt::F(p.beta, 8, 4));
            out("nstar=   " + fmt::F(p.nstar, 8, 4));
            out("delta=   " + fmt::F(p.delta, 8, 4));
            out("rho=     " + fmt::F(p.rho, 8, 4));
            out("sigma=   " + fmt::F(p.sigma, 8, 4));
            out("nobs=    " + fmt::I(p.nobs, 6));
            out("ta=      " + fmt::I(p.ta, 6));
            out("length=  " + fmt::I(d.length, 6));
            out("lags=    " + fmt::I(d.lags, 6));
            out("nofs=    " + fmt::I(d.nofs, 6));
            out("search=  " + fmt::I(d.search, 6));
        }
    }

    // The window stays open for the exit query.
    ctx.units.close(kLog);
    ctx.units.close(kReport);
}

}  // namespace tarquen
