#include "toolkit/driver_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "platform/units.hpp"

namespace toolkit {

namespace {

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

std::string setting_text(std::string_view key, std::int64_t value) {
    return std::string(key) + "=" + std::to_string(value);
}

std::string setting_text(std::string_view key, double value) {
    std::string v;
    if (std::isnan(value)) {
        v = "NaN";
    } else if (std::isinf(value)) {
        v = value > 0 ? "Infinity" : "-Infinity";
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", value);
        v = buf;
    }
    return std::string(key) + "=" + v;
}

void refuse_setting(platform::Context& ctx, std::string_view file, std::string_view what,
                    std::string_view why) {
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
    const std::int64_t ntot = std::int64_t(nobs) + ta + 1;
    if (ntot > kMaxPeriods)
        refuse_setting(ctx, file,
                       setting_text("nobs", std::int64_t(nobs)) + " and " +
                           setting_text("ta", std::int64_t(ta)),
                       "nobs + ta + 1 = " + std::to_string(ntot) + " periods exceed the limit of " +
                           std::to_string(kMaxPeriods));
}

void check_dm_sample(platform::Context& ctx, std::string_view file, const SampleSettings& s,
                     std::int32_t min_nobs, std::string_view min_nobs_why, int per_lag) {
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
    const std::int64_t rows = std::int64_t(per_lag) * s.lags + 1;
    if (s.length < rows)
        refuse(kv("length", s.length) + " with " + kv("lags", s.lags),
               "the DM statistic needs at least " + std::to_string(per_lag) + "*lags+1 = " +
                   std::to_string(rows) + " rows");
    check_path_limit(ctx, file, s.nobs, s.ta);
}

std::vector<double> read_shock_file(platform::Context& ctx, int unit, std::string_view name,
                                    std::int64_t n, std::string_view needed,
                                    std::string_view advice) {
    auto bad = [&](const std::string& why) {
        std::string m = "Shock file ";
        m += name;
        m += ": ";
        m += why;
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
    ctx.units.close(unit);
    if (st == platform::IoStatus::Eof) bad("is empty");
    std::vector<double> values;
    if (st != platform::IoStatus::Ok || !platform::unpack_doubles(payload, values))
        bad("is not one record of doubles (corrupt or truncated)");
    if (n < 0) n = 0;
    if (values.size() < static_cast<std::size_t>(n))
        bad("holds " + std::to_string(values.size()) + " values, " + std::to_string(n) +
            " needed (" + std::string(needed) + ")");
    values.resize(static_cast<std::size_t>(n));
    return values;
}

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
    ctx.console.set_text_position(row, col);
    ctx.units.write(window, rec);
}

void window_and_log(platform::Context& ctx, int window, int log, int row, int col,
                    std::string_view rec) {
    write_at(ctx, window, row, col, rec);
    ctx.units.write(log, rec);
}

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

std::string dm_line(double dm, const double quantiles[2]) {
    namespace fmt = platform::fmt;
    return "DM-Stat=" + fmt::F(dm, 10, 3) + " Chi(2.5)=" + fmt::F(quantiles[0], 7, 3) +
           " Chi(97.5)=" + fmt::F(quantiles[1], 7, 3);
}

void check_writable(platform::Context& ctx, std::initializer_list<std::string_view> names) {
    std::vector<std::filesystem::path> created;
    for (std::string_view name : names) {
        const std::filesystem::path p = ctx.units.path_of(name);
        std::error_code ec;
        std::string why;
        if (std::filesystem::is_directory(p, ec)) {
            why = "it is a folder";
        } else {
            const bool existed = std::filesystem::exists(p, ec) || std::filesystem::is_symlink(p, ec);
            errno = 0;
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                why = reason(errno);
            } else {
                ::close(fd);
                if (!existed) created.push_back(p);
            }
        }
        if (!why.empty()) {
            // Leave the folder as it was.
            for (const auto& c : created) std::filesystem::remove(c, ec);
            file_error(ctx, "write", name, why);
        }
    }
    // A file appears when the run writes it, not before: a run that ends early leaves no
    // empty result file behind.
    std::error_code ec;
    for (const auto& c : created) std::filesystem::remove(c, ec);
}

void open_result(platform::Context& ctx, int unit, std::string_view name) {
    errno = 0;
    if (!ctx.units.open_text(unit, name, platform::Access::Replace))
        file_error(ctx, "write", name, reason(errno));
}

}  // namespace toolkit
