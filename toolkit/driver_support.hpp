#pragma once
// What the programs' main routines do alike: refusing a setting with a message that names
// the file, the key and the value; the shock file written and read whole; a progress line
// shown in the window and kept in the log; and the result files, checked before the first
// of them replaces the previous run's.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.hpp"

namespace toolkit {

// A real for the messages: all its digits, NaN and infinities by name.
std::string real_text(double value);
// "key=value" for the messages.
std::string setting_text(std::string_view key, std::int64_t value);
std::string setting_text(std::string_view key, double value);

// Ends the run (exit code 2): "Invalid setting in file <file>: <what> (<why>)".
[[noreturn]] void refuse_setting(platform::Context& ctx, std::string_view file,
                                 std::string_view what, std::string_view why);
// Refuses the first real setting that is NaN or infinite: such a value reads as a number
// but describes no economy.
void require_finite(platform::Context& ctx, std::string_view file,
                    std::initializer_list<std::pair<std::string_view, double>> reals);

// The interval a real value must lie in; an infinite end is open. NaN lies in none.
struct Domain {
    double lo;
    bool lo_in;  // lo itself belongs to it
    double hi;
    bool hi_in;
};
inline constexpr double kNoBound = std::numeric_limits<double>::infinity();
inline constexpr Domain kOpenUnit{0.0, false, 1.0, false};          // 0 < v < 1
inline constexpr Domain kUnitRate{0.0, false, 1.0, true};           // 0 < v <= 1
inline constexpr Domain kClosedUnit{0.0, true, 1.0, true};          // 0 <= v <= 1
inline constexpr Domain kPositive{0.0, false, kNoBound, false};     // v > 0, finite
inline constexpr Domain kNotNegative{0.0, true, kNoBound, false};   // v >= 0, finite
inline constexpr Domain kStationary{-1.0, false, 1.0, false};       // |v| < 1
bool in_domain(double v, const Domain& d);
// The condition for the messages: "0 < alpha < 1", "eta > 0", "sigma >= 0".
std::string domain_text(std::string_view name, const Domain& d);

// One real setting with its domain; `what` names it in the message ("the discount factor").
struct RealSetting {
    std::string_view key;
    double value;
    Domain domain;
    std::string_view what;
};
// Refuses the first setting outside its domain (exit code 2): "<what> must satisfy
// <domain>"; a missing key's -1 is refused like any other value.
void require_domains(platform::Context& ctx, std::string_view file,
                     std::initializer_list<RealSetting> reals);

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

// What every value of a shock file must be: in `domain`, as `what` with `symbol` for the
// message ("a standard normal draw", "eps").
struct ShockValues {
    Domain domain;
    std::string_view what;
    std::string_view symbol;
};
// A standard normal draw beyond 40 in magnitude is not a draw: its tail probability is
// below what a double can hold.
inline constexpr ShockValues kNormalDraws{{-40.0, true, 40.0, true}, "a standard normal draw", "eps"};
inline constexpr ShockValues kProductivityLevels{kPositive, "a productivity level", "z"};

// The shock file: one record of doubles in period order. Reading takes the first n values
// and ends the run (exit code 5) when the file is missing, empty, corrupt or short, or one
// of those values is outside `values`; the message names the file, says what is wrong
// (the position and the value of a bad one) and, for a short file, `needed` (the settings
// that fix n); `advice` follows (how to make a usable file).
std::vector<double> read_shock_file(platform::Context& ctx, int unit, std::string_view name,
                                    std::int64_t n, std::string_view needed,
                                    std::string_view advice, const ShockValues& values);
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

// Memory the process may still take: what its address-space limit leaves beyond the
// address space in use, and the system's available memory; kUnlimited where unknown.
inline constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
struct MemoryRoom {
    std::uint64_t address_space = kUnlimited;
    std::uint64_t available = kUnlimited;
};
MemoryRoom memory_room();

// What a run allocates after its checks, beyond what it holds already.
struct MemoryNeeds {
    std::uint64_t copy = 0;    // the model copy of each worker thread of a search or solve
    int copy_tasks = 0;        // most evaluations one of those runs side by side
    std::uint64_t path = 0;    // the model of one Monte Carlo path run beside the others
    int paths = 0;             // Monte Carlo paths
    std::uint64_t thread = 0;  // what each worker thread keeps of its own (library work arrays)
    std::uint64_t after = 0;   // the program thread's own later work, on one thread too
};
// Address space a worker thread takes whatever it computes: its stack and its heap arena.
inline constexpr std::uint64_t kThreadAddressSpace = std::uint64_t(96) << 20;
// Small allocations of any run (window, texts, small tables).
inline constexpr std::uint64_t kRunSlack = std::uint64_t(32) << 20;

// Memory a run on n threads needs: physical memory, and address space (with the threads'
// own). Phases that never overlap are added, which errs on the safe side.
std::uint64_t memory_needed(const MemoryNeeds& needs, int n);
std::uint64_t address_space_needed(const MemoryNeeds& needs, int n);
// The most threads, from `want` down to 1, whose needs fit `room`; 0 when one does not.
int threads_that_fit(const MemoryRoom& room, const MemoryNeeds& needs, int want);

// The memory check before the run starts: refuses the run (exit code 2, naming `what`
// of `file`) when one thread does not fit, else lowers the thread count to what fits.
// Returns the line for the log when it did ("" when every thread fits).
std::string fit_threads(platform::Context& ctx, std::string_view file, std::string_view what,
                        const MemoryNeeds& needs);
// Bytes of a DM statistic's sums for m instruments, and of the library's inversion.
std::uint64_t dm_sums_bytes(int m);
std::uint64_t dm_inverse_bytes(int m);

// Tests that each file can be opened for writing without changing it (a missing one is
// created for the test and removed again); the first that cannot ends the run (exit code
// 4) before any of them is replaced, with the name and the system's reason.
void check_writable(platform::Context& ctx, std::initializer_list<std::string_view> names);
// Opens a result file on the unit, replacing its content; exit code 4 when it cannot.
void open_result(platform::Context& ctx, int unit, std::string_view name);

}  // namespace toolkit
