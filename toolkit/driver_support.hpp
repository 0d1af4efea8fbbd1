#pragma once
// What the programs' main routines do alike: refusing a setting with a message that names
// the file, the key and the value; the shock file written and read whole; a progress line
// shown in the window and kept in the log; and the result files, checked before the first
// of them replaces the previous run's.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.hpp"

namespace toolkit {

// "key=value" for the messages; reals with all their digits, NaN and infinities by name.
std::string setting_text(std::string_view key, std::int64_t value);
std::string setting_text(std::string_view key, double value);

// Ends the run (exit code 2): "Invalid setting in file <file>: <what> (<why>)".
[[noreturn]] void refuse_setting(platform::Context& ctx, std::string_view file,
                                 std::string_view what, std::string_view why);
// Refuses the first real setting that is NaN or infinite: such a value reads as a number
// but describes no economy.
void require_finite(platform::Context& ctx, std::string_view file,
                    std::initializer_list<std::pair<std::string_view, double>> reals);

// Longest path a program accepts (about 40 bytes of series per period and worker) and most
// lags per instrument series (the DM weighting matrix has (m lags + 1)^2 entries).
inline constexpr std::int64_t kMaxPeriods = 10'000'000;
inline constexpr std::int32_t kMaxLags = 1000;

// Refuses more than kMaxLags lags.
void check_lags_limit(platform::Context& ctx, std::string_view file, std::int32_t lags);
// Refuses a path of nobs + ta + 1 periods above kMaxPeriods.
void check_path_limit(platform::Context& ctx, std::string_view file, std::int32_t nobs,
                      std::int32_t ta);

// The fitted sample and the DM statistic of Velmora and Tarquen, checked in one order:
// ta >= 1, nobs >= min_nobs (min_nobs_why says what needs them), lags >= 0, length >= 1,
// nofs >= 0, the lags limit, lags + length <= nobs, length >= per_lag * lags + 1 (fewer
// rows than instruments make the weighting matrix singular), the path limit.
struct SampleSettings {
    std::int32_t nobs = 0, ta = 0, lags = 0, length = 0, nofs = 0;
};
void check_dm_sample(platform::Context& ctx, std::string_view file, const SampleSettings& s,
                     std::int32_t min_nobs, std::string_view min_nobs_why, int per_lag);

// The shock file: one record of doubles in period order. Reading takes the first n values
// and ends the run (exit code 5) when the file is missing, empty, corrupt or short; the
// message names the file, says what is wrong and, for a short file, `needed` (the
// settings that fix n); `advice` follows (how to make a usable file).
std::vector<double> read_shock_file(platform::Context& ctx, int unit, std::string_view name,
                                    std::int64_t n, std::string_view needed,
                                    std::string_view advice);
// Writes the record; a file that cannot be opened or written ends the run (exit code 4).
void write_shock_file(platform::Context& ctx, int unit, std::string_view name, const double* v,
                      std::int64_t n);

// A record at (row, col) of the window unit.
void write_at(platform::Context& ctx, int window, int row, int col, std::string_view rec);
// The same record at (row, col) of the window, then to the log unit.
void window_and_log(platform::Context& ctx, int window, int log, int row, int col,
                    std::string_view rec);

// The Monte Carlo lines of the reports, from dmcount (below, above, valid): the three
// counts and the two tail percentages. With no valid path the shares are 0/0 and print as
// the field shows NaN, next to a count of 0 that explains it.
std::vector<std::string> monte_carlo_lines(const std::int32_t dmcount[3]);
// The three spread lines of a solution path: standard deviations of consumption, capital
// and the productivity level, each F10.6.
std::vector<std::string> spread_lines(double cons, double capital, double shock);

// "Sum of squared errors:" of a summary, F20.15.
std::string sse_line(double sse);
// The DM line of a summary: the statistic of the solution path and the two quantiles.
std::string dm_line(double dm, const double quantiles[2]);

// Tests that each file can be opened for writing without changing it (a missing one is
// created for the test and removed again); the first that cannot ends the run (exit code
// 4) before any of them is replaced, with the name and the system's reason.
void check_writable(platform::Context& ctx, std::initializer_list<std::string_view> names);
// Opens a result file on the unit, replacing its content; exit code 4 when it cannot.
void open_result(platform::Context& ctx, int unit, std::string_view name);

}  // namespace toolkit
