/*
 * Refuses bad settings, moves shock series between memory and record files, formats result lines
 * and fits the thread count to the memory at hand. A failed check composes one message and ends in
 * platform::stop, which does not return, so the code after a check may rely on what it
 * established. Memory planning runs from memory_room and memory_needed through threads_that_fit to
 * fit_threads, which may lower the process's thread count. check_writable probes the result files
 * ahead of the run, and open_result later opens them for replacement.
 */
#include "toolkit/driver_support.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "platform/parallel.hpp"
#include "platform/units.hpp"
#include "toolkit/paths.hpp"

namespace toolkit {

namespace {

// An errno of 0 means that the failing call left no cause, and strerror would then describe a
// success.
std::string reason(int err) { return err ? std::strerror(err) : "unknown error"; }

[[noreturn]] void file_error(platform::Context& ctx, std::string_view verb, std::string_view name,
                             const std::string& why) {
    std::string m = "Cannot ";
    m += verb;
    m += " file ";
    m += name;
    m += ": ";
    m += why;
    platform::stop(ctx, platform::exitcode::kFileError, m);
}

}  // namespace

std::string real_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // The shortest text that reads back as the same double.
    char buf[32];
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // 32 are enough and r.ec needs no test. No terminator is written; r.ptr marks the end.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// An int32 argument must be cast to int64 by the caller: it converts equally well to int64 and to
// double, so the call would be ambiguous between the two overloads.
std::string setting_text(std::string_view key, std::int64_t value) {
    return std::string(key) + "=" + std::to_string(value);
}

std::string setting_text(std::string_view key, double value) {
    return std::string(key) + "=" + real_text(value);
}

bool in_domain(double v, const Domain& d) {
    const bool above = d.lo_in ? v >= d.lo : v > d.lo;
    const bool below = d.hi_in ? v <= d.hi : v < d.hi;
    // An infinite value can meet a closed infinite bound, so finiteness is tested on its own. NaN
    // already fails the comparisons. With lo = 0 open and hi = 1 closed, 0 is refused and 1
    // accepted.
    return above && below && std::isfinite(v);
}

std::string domain_text(std::string_view name, const Domain& d) {
    const std::string n(name);
    // An infinite bound counts as no bound and is left out of the text. A domain open at 0 and
    // closed at 1 reads "0 < name <= 1", and one open at 0 without an upper bound reads "name >
    // 0".
    const bool has_lo = !std::isinf(d.lo), has_hi = !std::isinf(d.hi);
    if (has_lo && has_hi)
        return real_text(d.lo) + (d.lo_in ? " <= " : " < ") + n + (d.hi_in ? " <= " : " < ") +
               real_text(d.hi);
    if (has_lo) return n + (d.lo_in ? " >= " : " > ") + real_text(d.lo);
    if (has_hi) return n + (d.hi_in ? " <= " : " < ") + real_text(d.hi);
    return n + " finite";
}

void require_domains(platform::Context& ctx, std::string_view file,
                     std::initializer_list<RealSetting> reals) {
    // The settings are tested in list order and the first bad one ends the run, so the order of
    // the list decides which of several faults is reported.
    for (const RealSetting& r : reals)
        if (!in_domain(r.value, r.domain))
            refuse_setting(ctx, file, setting_text(r.key, r.value),
                           std::string(r.what) + " must satisfy " + domain_text(r.key, r.domain));
}

void refuse_setting(platform::Context& ctx, std::string_view file, std::string_view what,
                    std::string_view why) {
    // The parts join as "Invalid setting in file F: lags=5 (why)".
    std::string m = "Invalid setting in file ";
    m += file;
    m += ": ";
    m += what;
    m += " (";
    m += why;
    m += ")";
    platform::stop(ctx, platform::exitcode::kBadSetting, m);
}

void require_finite(platform::Context& ctx, std::string_view file,
                    std::initializer_list<std::pair<std::string_view, double>> reals) {
    // Only finiteness is tested here; a bounded setting goes through require_domains, which
    // includes this test.
    for (const auto& [key, v] : reals)
        if (!std::isfinite(v))
            refuse_setting(ctx, file, setting_text(key, v), "the value must be a finite number");
}

void check_lags_limit(platform::Context& ctx, std::string_view file, std::int32_t lags) {
    if (lags > kMaxLags)
        refuse_setting(ctx, file, setting_text("lags", std::int64_t(lags)),
                       "too large: at most " + std::to_string(kMaxLags) + " lags are supported");
}

void check_path_limit(platform::Context& ctx, std::string_view file, std::int32_t nobs,
                      std::int32_t ta) {
    // The sum is taken in 64 bits, as two large int32 settings would overflow before the
    // comparison. With nobs = 200 and ta = 20 it is 221 periods.
    const std::int64_t ntot = std::int64_t(nobs) + ta + 1;
    if (ntot > kMaxPeriods)
        refuse_setting(ctx, file,
                       setting_text("nobs", std::int64_t(nobs)) + " and " +
                           setting_text("ta", std::int64_t(ta)),
                       "nobs + ta + 1 = " + std::to_string(ntot) + " periods exceed the limit of " +
                           std::to_string(kMaxPeriods));
}

// Tests each setting by itself first and the combinations afterwards. refuse does not return, so
// the later tests can count on lags between 0 and kMaxLags and on length and ta of at least 1.
// Moving a combined test up would report a puzzling relation where a single value is at fault.
void check_dm_sample(platform::Context& ctx, std::string_view file, const SampleSettings& s,
                     std::int32_t min_nobs, std::string_view min_nobs_why, int per_lag) {
    // Taking int64 here widens the int32 settings and picks the integer overload of setting_text.
    auto kv = [](const char* key, std::int64_t v) { return setting_text(key, v); };
    auto refuse = [&](const std::string& what, const std::string& why) {
        refuse_setting(ctx, file, what, why);
    };
    if (s.ta < 1) refuse(kv("ta", s.ta), "the fitted sample must start at period 1 or later");
    if (s.nobs < min_nobs)
        refuse(kv("nobs", s.nobs), "the fitted sample needs at least " + std::to_string(min_nobs) +
                                       " periods" + std::string(min_nobs_why));
    if (s.lags < 0) refuse(kv("lags", s.lags), "the number of lags must not be negative");
    if (s.length < 1) refuse(kv("length", s.length), "the DM statistic needs at least 1 row");
    if (s.nofs < 0) refuse(kv("nofs", s.nofs), "the number of Monte Carlo paths must not be negative");
    check_lags_limit(ctx, file, s.lags);
    if (std::int64_t(s.lags) + s.length > s.nobs)
        refuse(kv("lags", s.lags) + " and " + kv("length", s.length),
               "lags + length must not exceed " + kv("nobs", s.nobs));
    // With per_lag = 3 and lags = 2 at least 7 rows are needed: length = 7 passes and length = 6
    // is refused.
    const std::int64_t rows = std::int64_t(per_lag) * s.lags + 1;
    if (s.length < rows)
        refuse(kv("length", s.length) + " with " + kv("lags", s.lags),
               "the DM statistic needs at least " + std::to_string(per_lag) + "*lags+1 = " +
                   std::to_string(rows) + " rows");
    check_path_limit(ctx, file, s.nobs, s.ta);
}

// Reads one record and returns exactly its first n values, or ends the run with a message naming
// the file. The tests go from the file to the record, then to the count and last to the single
// values, so each one works on data the previous one accepted.
std::vector<double> read_shock_file(platform::Context& ctx, int unit, std::string_view name,
                                    std::int64_t n, std::string_view needed,
                                    std::string_view advice, const ShockValues& rule) {
    auto bad = [&](const std::string& why) {
        std::string m = "Shock file ";
        m += name;
        m += ": ";
        m += why;
        // The advice is optional and follows the reason after a semicolon.
        if (!advice.empty()) {
            m += "; ";
            m += advice;
        }
        platform::stop(ctx, platform::exitcode::kBadInputFile, m);
    };
    if (!ctx.units.open_records(unit, name, platform::Access::Read))
        bad("cannot be opened (missing?)");
    std::vector<unsigned char> payload;
    const platform::IoStatus st = ctx.units.read_record(unit, payload);
    // The unit is closed before the payload is judged, so no refusal below leaves it open.
    ctx.units.close(unit);
    if (st == platform::IoStatus::Eof) bad("is empty");
    std::vector<double> values;
    if (st != platform::IoStatus::Ok || !platform::unpack_doubles(payload, values))
        bad("is not one record of doubles (corrupt or truncated)");
    // A negative n would become a huge count in the cast below. With n = 0 the file must still
    // exist and hold a readable record.
    if (n < 0) n = 0;
    if (values.size() < static_cast<std::size_t>(n))
        bad("holds " + std::to_string(values.size()) + " values, " + std::to_string(n) +
            " needed (" + std::string(needed) + ")");
    // Surplus values are dropped before the domain test, so a bad value beyond the first n does no
    // harm: of 500 stored values with n = 221, only 221 are tested and returned.
    values.resize(static_cast<std::size_t>(n));
    // Values the model cannot use would fail the search or the solve much later, after
    // the previous run's files are gone.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!in_domain(values[i], rule.domain))
            bad("value " + std::to_string(i + 1) + " of " + std::to_string(values.size()) + " is " +
                real_text(values[i]) + ", not " + std::string(rule.what) + " (" +
                domain_text(rule.symbol, rule.domain) + ")");
    return values;
}

// Writes the values as one record of packed doubles, the layout read_shock_file expects. A count
// of 0 or less gives a record without values.
void write_shock_file(platform::Context& ctx, int unit, std::string_view name, const double* v,
                      std::int64_t n) {
    const auto payload = platform::pack_doubles(v, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!ctx.units.open_records(unit, name, platform::Access::Replace))
        file_error(ctx, "write", name, reason(errno));
    if (!ctx.units.write_record(unit, payload.data(), payload.size()))
        file_error(ctx, "write", name, "the record is too long for one record of the file");
    ctx.units.close(unit);
}

void write_at(platform::Context& ctx, int window, int row, int col, std::string_view rec) {
    // The position is set through the console and the text goes through the unit, so the two calls
    // must stay together and in this order.
    ctx.console.set_text_position(row, col);
    ctx.units.write(window, rec);
}

void window_and_log(platform::Context& ctx, int window, int log, int row, int col,
                    std::string_view rec) {
    // Only the window has a position; the log gets the same text without one.
    write_at(ctx, window, row, col, rec);
    ctx.units.write(log, rec);
}

// dmcount holds the lower tail, the upper tail and the valid paths, in that order, while the total
// is printed first. The factor 100.0 makes the division floating: 3 of 120 gives 2.50, and a run
// without valid paths gives NaN instead of an integer division by zero.
std::vector<std::string> monte_carlo_lines(const std::int32_t dmcount[3]) {
    namespace fmt = platform::fmt;
    return {"Total valid Simulations:" + fmt::I(dmcount[2], 5),
            "in the lower tail      :" + fmt::I(dmcount[0], 5),
            "in the upper tail      :" + fmt::I(dmcount[1], 5),
            "Percentage in the lower tail:" + fmt::F(dmcount[0] * 100.0 / dmcount[2], 6, 2),
            "Percentage in the upper tail:" + fmt::F(dmcount[1] * 100.0 / dmcount[2], 6, 2)};
}

std::vector<std::string> spread_lines(double cons, double capital, double shock) {
    namespace fmt = platform::fmt;
    return {"Standard deviation of consumption:" + fmt::F(cons, 10, 6),
            "Standard deviation of capital    :" + fmt::F(capital, 10, 6),
            "Standard deviation of shock      :" + fmt::F(shock, 10, 6)};
}

std::string sse_line(double sse) {
    return "Sum of squared errors:            " + platform::fmt::F(sse, 20, 15);
}

// The labels are fixed, so the quantiles must be those for 0.025 and 0.975 in this order, as
// DmSums::finish leaves them in p when given these probabilities.
std::string dm_line(double dm, const double quantiles[2]) {
    namespace fmt = platform::fmt;
    return "DM-Stat=" + fmt::F(dm, 10, 3) + " Chi(2.5)=" + fmt::F(quantiles[0], 7, 3) +
           " Chi(97.5)=" + fmt::F(quantiles[1], 7, 3);
}

namespace {

// The address space the process uses now (the size RLIMIT_AS limits), 0 when unknown.
std::uint64_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    // The first number of statm is the total program size in pages. On 0 memory_room counts the
    // whole limit as free.
    if (!(statm >> pages)) return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, hence the fallback page size.
    return pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

// MemAvailable of /proc/meminfo in bytes, kUnlimited when it cannot be read.
std::uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    // Each pass takes a key, a number and a unit, so a line without a unit would throw the reading
    // out of step. MemAvailable stands near the top of the file, ahead of the HugePages counts,
    // which have none.
    while (meminfo >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    // An unknown amount does not hold the run back: only the address space limit then counts.
    return kUnlimited;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Comparing with the difference keeps the sum itself from wrapping round to a small, seemingly
    // affordable need.
    return a > kUnlimited - b ? kUnlimited : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    // b = 0 is tested first, as the overflow test divides by it.
    return b != 0 && a > kUnlimited / b ? kUnlimited : a * b;
}

// Rounds up, so 1 byte reads "1 MB" and 1048577 bytes read "2 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace

MemoryRoom memory_room() {
    MemoryRoom room;
    rlimit lim{};
    // Without a limit address_space keeps the default of MemoryRoom.
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t used = address_space_in_use();
        // Use at or above the limit leaves 0; the unsigned difference would wrap to a huge room.
        room.address_space = lim.rlim_cur > used ? lim.rlim_cur - used : 0;
    }
    room.available = available_memory();
    return room;
}

// Estimates the bytes a run on n threads still takes: a fixed part, the model copies, a share for
// each extra thread and the Monte Carlo batch. On one thread only the fixed part, needs.after plus
// kRunSlack, remains.
std::uint64_t memory_needed(const MemoryNeeds& needs, int n) {
    if (n < 1) n = 1;
    const std::uint64_t extra = static_cast<std::uint64_t>(n - 1);
    // The searches and solves copy the model once for each worker beyond the first.
    const int copy_workers = std::min(n, std::max(needs.copy_tasks, 1));
    std::uint64_t total = saturating_add(needs.after, kRunSlack);
    total = saturating_add(total, saturating_mul(needs.copy, static_cast<std::uint64_t>(copy_workers - 1)));
    total = saturating_add(total, saturating_mul(needs.thread, extra));
    // Several threads run the Monte Carlo paths in batches, each path on a model of its own.
    const int path_workers = std::min(n, needs.paths);
    if (path_workers > 1) {
        const int batch = path_batch_size(needs.paths, path_workers, static_cast<std::size_t>(needs.path));
        total = saturating_add(total, saturating_mul(needs.path, static_cast<std::uint64_t>(batch)));
    }
    return total;
}

// Adds kThreadAddressSpace for each extra thread. This part is held only against the address space
// limit, not against the available memory, which is why threads_that_fit makes two comparisons.
std::uint64_t address_space_needed(const MemoryNeeds& needs, int n) {
    const std::uint64_t extra = static_cast<std::uint64_t>(n > 1 ? n - 1 : 0);
    return saturating_add(memory_needed(needs, n), saturating_mul(kThreadAddressSpace, extra));
}

int threads_that_fit(const MemoryRoom& room, const MemoryNeeds& needs, int want) {
    // Counting down from want, the first n that passes is the largest that fits, even if the need
    // did not rise steadily with n. A want below 1 is tried as 1.
    for (int n = std::max(want, 1); n >= 1; --n)
        if (memory_needed(needs, n) <= room.available &&
            address_space_needed(needs, n) <= room.address_space)
            return n;
    return 0;
}

// Lowers the process's thread count to what fits and returns a line saying so, or an empty string
// when the count stays as it was. It has to run before the parallel work it is meant to limit.
std::string fit_threads(platform::Context& ctx, std::string_view file, std::string_view what,
                        const MemoryNeeds& needs) {
    const int want = platform::threads();
    const MemoryRoom room = memory_room();
    const int n = threads_that_fit(room, needs, want);
    // Not even one thread fits, so the message gives the need of one thread, the least this run
    // can do with, against the tighter of the two limits.
    if (n == 0)
        refuse_setting(ctx, file, what,
                       "not enough memory: the run needs about " +
                           megabytes(address_space_needed(needs, 1)) + " more, the process may use " +
                           megabytes(std::min(room.address_space, room.available)) + " more");
    if (n == want) return "";
    platform::set_threads(n);
    return "Threads: " + std::to_string(n) + " of " + std::to_string(want) +
           ", as the memory the process may use holds the model copies of no more";
}

// Matches the storage of DmSums: m * m for S and m each for h and b. For m = 7 that is 63 doubles
// or 504 bytes. Widening before the square keeps a large m from overflowing int.
std::uint64_t dm_sums_bytes(int m) {
    const std::uint64_t k = static_cast<std::uint64_t>(m > 0 ? m : 0);
    return (k * k + 2 * k) * sizeof(double);
}

std::uint64_t dm_inverse_bytes(int m) {
    // LU factors, pivots and the work arrays of the inversion (64 m).
    const std::uint64_t k = static_cast<std::uint64_t>(m > 0 ? m : 0);
    // For m = 7 this is 49 + 490 = 539 doubles, or 4312 bytes.
    return (k * k + 70 * k) * sizeof(double);
}

// Opens each file for writing to find out early whether the run can store its results. Existing
// files keep their contents, as the open does not truncate, and the files it had to create are
// removed again on success and on failure.
void check_writable(platform::Context& ctx, std::initializer_list<std::string_view> names) {
    std::vector<std::filesystem::path> created;
    for (std::string_view name : names) {
        const std::filesystem::path p = ctx.units.path_of(name);
        std::error_code ec;
        std::string why;
        if (std::filesystem::is_directory(p, ec)) {
            why = "it is a folder";
        } else {
            // Must be asked before the open, which creates a missing file. exists follows links,
            // so a link without a target is caught by is_symlink and is not deleted in the
            // cleanup.
            const bool existed = std::filesystem::exists(p, ec) || std::filesystem::is_symlink(p, ec);
            errno = 0;
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                why = reason(errno);
            } else {
                ::close(fd);
                // A name given twice is recorded once, as its first probe has already created the
                // file.
                if (!existed) created.push_back(p);
            }
        }
        if (!why.empty()) {
            // Leave the folder as it was.
            for (const auto& c : created) std::filesystem::remove(c, ec);
            // Does not return, so the cleanup has to stand before it.
            file_error(ctx, "write", name, why);
        }
    }
    // A file appears when the run writes it, not before: a run that ends early leaves no
    // empty result file behind.
    std::error_code ec;
    // The error_code form does not throw on a file that cannot be removed; such a failure is
    // ignored.
    for (const auto& c : created) std::filesystem::remove(c, ec);
}

void open_result(platform::Context& ctx, int unit, std::string_view name) {
    // Cleared so that a failure which sets no errno reads "unknown error" and does not show the
    // cause of some earlier call.
    errno = 0;
    if (!ctx.units.open_text(unit, name, platform::Access::Replace))
        file_error(ctx, "write", name, reason(errno));
}

}  // namespace toolkit
