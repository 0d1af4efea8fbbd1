// The end of a run: the outcome and both vectors in the window, the accuracy tests after a
// solve with status 0, the question on "ParIni.dat", "Summary.txt" and the protocol's
// closing block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ostrelin/driver.hpp"
#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "toolkit/driver_support.hpp"
#include "toolkit/toolbox.hpp"

namespace ostrelin {

namespace {

namespace fmt = platform::fmt;
using platform::Vec;

constexpr const char* kStartFile = "ParIni.dat";
constexpr const char* kSummaryFile = "Summary.txt";
constexpr int kSummaryUnit = 20;
constexpr const char* kQuestion = "Overwrite ParIni.dat: (T/F)?";
constexpr const char* kLeftAsItWas = "ParIni.dat left as it was: ";
// Where the window says why "ParIni.dat" was left as it was: beside the vector table,
// below the question, on a row no other line of the report takes.
constexpr int kNoteRow = 9;
constexpr int kNoteCol = 30;

void at(platform::Context& ctx, int row, int col, const std::string& rec) {
    toolkit::write_at(ctx, kProgressUnit, row, col, rec);
}

std::string reason(int err) { return err ? std::strerror(err) : "unknown error"; }

// The file a name stands for: each symbolic link followed to what it names (a relative
// target from the link's folder), so that replacing the file keeps the link. A link to
// nothing gives the name it leads to, where the new file is then created; a loop gives
// ELOOP, as the system would.
std::filesystem::path final_target(std::filesystem::path p, std::error_code& ec) {
    namespace fs = std::filesystem;
    constexpr int kMaxLinks = 40;  // the system's own limit
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        const fs::file_status st = fs::symlink_status(p, ec);
        if (st.type() == fs::file_type::not_found) ec.clear();
        if (ec || st.type() != fs::file_type::symlink) return p;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return p;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return p;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The question and, after yes, the new "ParIni.dat". The answer is a one-character field:
// its first character decides. Anything but T, t, F or f (Enter, a blank, another key)
// counts as no, and so does the end of input.
void ask_and_save(platform::Context& ctx, Run& run) {
    at(ctx, 7, 30, kQuestion);
    ctx.console.set_text_position(7, 63);
    const std::optional<std::string> answer = ctx.console.read_key(kProgressUnit);
    const char c = answer && !answer->empty() ? (*answer)[0] : '\0';
    run.start_file_note.clear();
    if (!answer || c == 'F' || c == 'f') {
        run.start_file = StartFileOutcome::Declined;
    } else if (c != 'T' && c != 't') {
        run.start_file = StartFileOutcome::NotTorF;
        run.start_file_note = std::string(kLeftAsItWas) + "the answer was not T or F";
    } else {
        // Every record must read back as the number it stands for; a value too wide for
        // the field would be saved as asterisks that no later run can read.
        std::vector<std::string> records;
        const int ncoef = run.m.p.ncoef;
        records.reserve(static_cast<std::size_t>(ncoef));
        for (int i = 1; i <= ncoef && run.start_file_note.empty(); ++i) {
            records.push_back(start_record(run.gamma2(i)));
            double back = 0.0;
            if (!read_start_value(records.back(), back) || !std::isfinite(back)) {
                run.start_file = StartFileOutcome::TooWide;
                run.start_file_note = std::string(kLeftAsItWas) + "coefficient " + std::to_string(i) +
                                      " = " + number(run.gamma2(i)) + " does not fit F10.4";
            }
        }
        if (run.start_file_note.empty()) {
            const std::string why = replace_file(ctx, kStartFile, records);
            if (why.empty()) {
                run.start_file = StartFileOutcome::Written;
            } else {
                run.start_file = StartFileOutcome::WriteFailed;
                run.start_file_note = std::string(kLeftAsItWas) + why;
            }
        }
    }
    if (!run.start_file_note.empty()) {
        at(ctx, kNoteRow, kNoteCol, run.start_file_note);
        ctx.units.write(kProtocolUnit, run.start_file_note);
    }
}

}  // namespace

std::string replace_file(platform::Context& ctx, std::string_view name,
                         const std::vector<std::string>& records) {
    namespace fs = std::filesystem;
    platform::check_stop();
    std::error_code ec;
    const fs::path target = final_target(ctx.units.path_of(name), ec);
    if (ec) return "cannot follow the link " + std::string(name) + ": " + ec.message();
    if (fs::is_directory(target, ec)) return std::string(name) + " is a folder";
    std::string text;
    for (const std::string& r : records) {
        text += r;
        text += '\n';
    }
    // A name of its own beside the file, so that the rename never crosses file systems.
    fs::path tmp;
    int fd = -1;
    for (int k = 0; k < 100 && fd < 0; ++k) {
        tmp = target;
        tmp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(k);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return "cannot create " + tmp.filename().string() + ": " + reason(errno);
    }
    if (fd < 0) return "cannot create a new file beside " + std::string(name);
    const std::string tmp_name = tmp.filename().string();
    auto fail = [&](const char* what, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return std::string("cannot ") + what + " " + tmp_name + ": " + reason(err);
    };
    // The new file keeps the permissions of the one it replaces.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail("set the permissions of", errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write", n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("write", errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("close", errno);
    // A stop asked for meanwhile keeps the old file.
    if (platform::stop_requested()) {
        ::unlink(tmp.c_str());
        platform::check_stop();
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return "cannot replace " + std::string(name) + " by " + tmp_name + ": " + reason(err);
    }
    return "";
}

void final_report(platform::Context& ctx, Run& run) {
    MODELPARS& p = run.m.p;
    SERIES& s = run.m.s;
    const DriverSettings& d = run.d;
    const bool solved = run.status == GAMMA_CONVERGED;
    const int ncoef = p.ncoef;

    // 1. Run time, to the end of the last solve.
    const std::string run_time = toolkit::ELAPSEDTIME(ctx.clock.elapsed_since(run.t0));
    if (solved)
        at(ctx, 3, 3, "Converged" + run_time);
    else
        at(ctx, 4, 3, run_time);  // row 3 keeps the failure message

    // 2. Start and result vectors.
    at(ctx, 5, 2, "Old Vector");
    at(ctx, 5, 17, "New Vector");
    int row = 6;
    for (int i = 1; i <= ncoef; ++i, ++row)
        at(ctx, row, 2, fmt::F(run.gamma0(i), 10, 4) + fmt::X(2) + fmt::F(run.gamma2(i), 10, 4));

    // 3. What the report says about the solution path, before the Monte Carlo replaces it.
    const double sse = SSE(run.m, run.gamma2);
    const int first = p.ta - 1;  // offset of period ta
    const double sd_cons = toolkit::STDEV(p.nobs, s.cons.data() + first);
    const double sd_capital = toolkit::STDEV(p.nobs, s.state.col(1) + first);
    const double sd_shock = toolkit::STDEV(p.nobs, s.state.col(2) + first);
    double prob[2] = {double(0.025f), double(0.975f)};
    double dm = 0.0;
    std::int32_t dmcount[3] = {0, 0, 0};
    if (solved) {
        DMSTAT(ctx, run.m, d.lags, dm, prob);
        SIMULATE(ctx, run.m, d.nofs, d.lags, dmcount, ncoef, run.gamma2);
    }
    at(ctx, row + 1, 2, "Sum of Squared Errors=" + fmt::F(sse, 20, 15));

    // 4. The question on the start vector file.
    ask_and_save(ctx, run);

    // 5. Summary.
    toolkit::open_result(ctx, kSummaryUnit, kSummaryFile);
    auto summary = [&ctx](const std::string& rec) { ctx.units.write(kSummaryUnit, rec); };
    summary(fmt::A(toolkit::MYDATE(ctx), 50));
    summary("Run time: " + run_time);
    if (solved) summary("Converged");
    summary(toolkit::sse_line(sse));
    for (const std::string& line : toolkit::spread_lines(sd_cons, sd_capital, sd_shock)) summary(line);
    for (const std::string& line : vector_lines(run.gamma0, run.gamma2, ncoef)) summary(line);
    if (solved) summary(toolkit::dm_line(dm, prob));
    ctx.units.close(kSummaryUnit);

    // 6. The protocol's closing block.
    auto protocol = [&ctx](const std::string& rec) { ctx.units.write(kProtocolUnit, rec); };
    if (solved)
        for (const std::string& line : toolkit::monte_carlo_lines(dmcount)) protocol(line);
    protocol("Parameters of the model:");
    protocol("alpha =  " + fmt::F(p.alpha, 7, 3));
    protocol("beta  =  " + fmt::F(p.beta, 7, 3));
    protocol("eta   =  " + fmt::F(p.eta, 7, 3));
    protocol("delta =  " + fmt::F(p.delta, 7, 3));
    protocol("rho   =  " + fmt::F(p.rho, 7, 3));
    protocol("sigma =  " + fmt::F(p.sigma, 7, 4));
    protocol("Parameters of the simulations:");
    protocol("degree=  " + fmt::I(p.dg, 2));
    const std::string nobs_line = "nobs  =  " + fmt::I(p.nobs, 6);
    protocol(nobs_line);
    protocol("lags  =  " + fmt::I(d.lags, 6));
    protocol(nobs_line);  // written twice, as the protocol always had it
    protocol("nofs  =  " + fmt::I(d.nofs, 6));
    ctx.units.close(kProtocolUnit);

    // A run without a solution, or one whose start vector could not be saved as asked,
    // must not read as a success to a batch job.
    if (!solved) platform::stop(ctx, platform::exitcode::kNoSolution);
    if (run.start_file == StartFileOutcome::TooWide || run.start_file == StartFileOutcome::WriteFailed)
        platform::stop(ctx, platform::exitcode::kFileError);
}

}  // namespace ostrelin
