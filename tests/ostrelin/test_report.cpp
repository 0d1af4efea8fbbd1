// Ostrelin's reports: "Summary.txt", "Protocoll.txt" and the window line for line on a
// seeded run, the question on "ParIni.dat" and every answer, failed solves, result files
// that cannot be written, the example folders and the program itself.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ostrelin/driver.hpp"
#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/spawn.hpp"
#include "toolkit/driver_support.hpp"
#include "toolkit/toolbox.hpp"

namespace {

namespace exitcode = platform::exitcode;
namespace fmt = platform::fmt;
namespace fs = std::filesystem;
using ostrelin::Model;
using ostrelin::StartFileOutcome;
using ostrelin_test::Params;
using ostrelin_test::record_of;
using ostrelin_test::RunFolder;
using platform::Vec;

const std::string kBlock = "Old parameter vector:   New parameter vector:";

std::vector<double> read_levels(const std::string& bytes) {
    std::vector<double> z((bytes.size() - 8) / 8);
    std::memcpy(z.data(), bytes.data() + 4, z.size() * 8);
    return z;
}

// The solution path rebuilt from the run's settings, "zt.bin" and the result vector.
Model solution_path(const RunFolder& f, const ostrelin::Run& r) {
    Model m;
    m.p = r.m.p;
    ostrelin::allocate(m);
    const auto z = read_levels(f.read("zt.bin"));
    for (int t = 1; t <= m.p.ntot; ++t) m.s.state(t, 2) = z[static_cast<std::size_t>(t - 1)];
    int status = 0;
    ostrelin::GETPHI(m, r.gamma2, status);
    EXPECT_EQ(status, 0);
    return m;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string pad(std::string s, std::size_t col) {  // s blank-padded so the next text starts at col
    s.resize(col - 1, ' ');
    return s;
}

std::string rtrim(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

TEST(OstrelinReport, SummaryProtocolAndWindowLineForLine) {
    RunFolder f;
    ASSERT_EQ(f.run(Params(), "T\n"), 0) << f.messages();
    const ostrelin::Run& r = f.state();
    ASSERT_EQ(r.status, 0);
    Model m = solution_path(f, r);
    const int ta = m.p.ta, nobs = m.p.nobs;
    const double sse = ostrelin::SSE(m, r.gamma2);
    const double sdc = toolkit::STDEV(nobs, m.s.cons.data() + ta - 1);
    const double sdk = toolkit::STDEV(nobs, m.s.state.col(1) + ta - 1);
    const double sdz = toolkit::STDEV(nobs, m.s.state.col(2) + ta - 1);
    double p[2] = {double(0.025f), double(0.975f)};
    double dm = 0.0;
    ostrelin::DMSTAT(f.ctx(), m, 1, dm, p);
    const std::string run_time = toolkit::ELAPSEDTIME(0.0f);  // the clock stands still

    std::vector<std::string> summary = {
        pad(" 5. 3.2024  10:20:30", 51),
        rtrim("Run time: " + run_time),
        "Converged",
        "Sum of squared errors:            " + fmt::F(sse, 20, 15),
        "Standard deviation of consumption:" + fmt::F(sdc, 10, 6),
        "Standard deviation of capital    :" + fmt::F(sdk, 10, 6),
        "Standard deviation of shock      :" + fmt::F(sdz, 10, 6),
        kBlock,
    };
    for (int i = 1; i <= 3; ++i)
        summary.push_back(fmt::F(r.gamma0(i), 8, 4) + std::string(14, ' ') + fmt::F(r.gamma2(i), 8, 4));
    // Three instruments: the chi-square quantiles of 3 degrees of freedom at 2.5 % and 97.5 %.
    summary.push_back("DM-Stat=" + fmt::F(dm, 10, 3) + " Chi(2.5)=  0.216 Chi(97.5)=  9.348");
    auto got = f.lines("Summary.txt");
    ASSERT_EQ(got.size(), summary.size()) << f.read("Summary.txt");
    got[1] = rtrim(got[1]);
    EXPECT_EQ(f.lines("Summary.txt")[1].size(), 10u + 256u);  // the run-time text in full
    for (std::size_t i = 0; i < summary.size(); ++i) EXPECT_EQ(got[i], summary[i]) << i;

    // The Monte Carlo draws follow the path's ntot draws from the same seed.
    platform::Context ctx(f.dir());
    platform::RNSET(ctx, 1234567);
    Vec skip(m.p.ntot);
    platform::DRNNOR(ctx, m.p.ntot, skip.data());
    std::int32_t counts[3];
    ostrelin::SIMULATE(ctx, m, 20, 1, counts, 3, r.gamma2);
    ASSERT_EQ(counts[2], 20);

    const auto proto = f.lines("Protocoll.txt");
    const std::vector<std::string> tail = {
        "Total valid Simulations:   20",
        "in the lower tail      :" + fmt::I(counts[0], 5),
        "in the upper tail      :" + fmt::I(counts[1], 5),
        "Percentage in the lower tail:" + fmt::F(counts[0] * 5.0, 6, 2),
        "Percentage in the upper tail:" + fmt::F(counts[1] * 5.0, 6, 2),
        "Parameters of the model:",
        "alpha =    0.360",
        "beta  =    0.990",
        "eta   =    1.500",
        "delta =    0.500",
        "rho   =    0.950",
        "sigma =   0.0100",
        "Parameters of the simulations:",
        "degree=   1",
        "nobs  =     300",
        "lags  =       1",
        "nobs  =     300",
        "nofs  =      20",
    };
    ASSERT_GE(proto.size(), tail.size() + 4);
    const std::size_t t0 = proto.size() - tail.size();
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(proto[t0 + i], tail[i]) << i;
    // The final solve's four lines: the mean square of the result, the single-precision
    // standard deviation of consumption.
    EXPECT_EQ(proto[t0 - 4].substr(0, 12), "Iterations: ");
    EXPECT_EQ(proto[t0 - 3].substr(0, 34), "Parameter convergence criterim:   ");
    EXPECT_EQ(proto[t0 - 3].size(), 34u + 12u);
    EXPECT_EQ(proto[t0 - 2], summary[3]);
    EXPECT_EQ(proto[t0 - 1], "Standard deviation of consumption:" + fmt::F(double(float(sdc)), 10, 6));
    // The homotopy's steps come first: two in delta, two in eta.
    EXPECT_EQ(proto[0], "delta= 0.7500");
    const std::string all = f.read("Protocoll.txt");
    for (const char* s : {"\ndelta= 0.5000\n", "\neta= 1.2500\n", "\neta= 1.5000\n"})
        EXPECT_NE(all.find(s), std::string::npos) << s;

    // The window.
    EXPECT_EQ(f.window_line(3), rtrim("  Converged" + run_time));
    EXPECT_EQ(f.window_line(5), " Old Vector     New Vector");
    for (int i = 1; i <= 3; ++i) {
        std::string row = " " + fmt::F(r.gamma0(i), 10, 4) + "  " + fmt::F(r.gamma2(i), 10, 4);
        if (i == 2) row = pad(pad(row, 30) + "Overwrite ParIni.dat: (T/F)?", 63) + "T";
        EXPECT_EQ(f.window_line(5 + i), row) << i;
    }
    EXPECT_EQ(f.window_line(10), " Sum of Squared Errors=" + fmt::F(sse, 20, 15));
    EXPECT_EQ(f.window_line(9), "");  // no note: the file was written as asked

    // "ParIni.dat": exactly the result vector in F10.4.
    EXPECT_EQ(f.read("ParIni.dat"), fmt::F(r.gamma2(1), 10, 4) + "\n" + fmt::F(r.gamma2(2), 10, 4) + "\n" +
                                        fmt::F(r.gamma2(3), 10, 4) + "\n");
    EXPECT_EQ(r.start_file, StartFileOutcome::Written);
}

// ---- the question ----

struct Answer {
    const char* name;
    const char* input;
    StartFileOutcome outcome;
};
using test_support::PrintTo;

class OstrelinQuestion : public ::testing::TestWithParam<Answer> {};

TEST_P(OstrelinQuestion, OnlyYesReplacesTheFile) {
    const Answer& c = GetParam();
    RunFolder f;
    const std::string earlier = "    9.0000\n    8.0000\n    7.0000\n    6.0000\nremark\n";
    f.write("ParIni.dat", earlier);
    ASSERT_EQ(f.run(Params().set("nofs", "0"), c.input), 0) << f.messages();
    const ostrelin::Run& r = f.state();
    EXPECT_EQ(r.start_file, c.outcome);
    const bool written = c.outcome == StartFileOutcome::Written;
    if (written) {
        const auto lines = f.lines("ParIni.dat");
        ASSERT_EQ(lines.size(), 3u);  // exactly ncoef records, whatever the file held
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i - 1)], fmt::F(r.gamma2(i), 10, 4));
    } else {
        EXPECT_EQ(f.read("ParIni.dat"), earlier);
    }
    const std::string note = "ParIni.dat left as it was: the answer was not T or F";
    const bool other = c.outcome == StartFileOutcome::NotTorF;
    EXPECT_EQ(f.window_line(9), other ? pad(" ", 30) + note : "");
    EXPECT_EQ(f.read("Protocoll.txt").find(note) != std::string::npos, other);
    // The rest of the report is there either way, and nothing was left beside the file.
    EXPECT_EQ(f.lines("Summary.txt").size(), 12u);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(f.dir())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Parameters.txt", "ParIni.dat", "Protocoll.txt", "Summary.txt", "zt.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OstrelinQuestion,
    ::testing::Values(Answer{"CapitalT", "T\n", StartFileOutcome::Written},
                      Answer{"SmallT", "t\n", StartFileOutcome::Written},
                      Answer{"WordStartingWithT", "True\n", StartFileOutcome::Written},
                      Answer{"CapitalF", "F\n", StartFileOutcome::Declined},
                      Answer{"SmallF", "f", StartFileOutcome::Declined},
                      Answer{"EndOfInput", "", StartFileOutcome::Declined},
                      Answer{"OtherLetter", "x\n", StartFileOutcome::NotTorF},
                      Answer{"EmptyLine", "\n", StartFileOutcome::NotTorF},
                      Answer{"LeadingBlank", " T\n", StartFileOutcome::NotTorF}),
    test_support::by_label);

// A start vector whose third coefficient cannot be written in F10.4 (nor fitted: psi
// overflows on the path, productivity never below 1): the solver fails in the first
// iteration and returns that vector.
TEST(OstrelinQuestion, ValueTooWideLeavesTheFileAndSaysWhy) {
    RunFolder f;
    std::vector<double> z(321);
    for (std::size_t t = 0; t < z.size(); ++t) z[t] = std::exp(0.01 * (1.0 + std::sin(1.7 * double(t))));
    f.write("zt.bin", record_of(z));
    const std::string start = "    0.4507\n   -0.3600\n  123456.0\n";
    f.write("ParIni.dat", start);
    const Params p = Params().set("initialize", "F").set("steps1", "0").set("steps2", "0");
    EXPECT_EQ(f.run(p, "T\n"), exitcode::kNoSolution);  // the failed solve decides the code
    const ostrelin::Run& r = f.state();
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.gamma2(3), 123456.0);
    EXPECT_EQ(r.start_file, StartFileOutcome::TooWide);
    EXPECT_EQ(f.read("ParIni.dat"), start);
    const std::string note = "ParIni.dat left as it was: coefficient 3 = 123456 does not fit F10.4";
    EXPECT_EQ(f.window_line(9), pad(" ", 30) + note);
    EXPECT_NE(f.read("Protocoll.txt").find("\n" + note + "\n"), std::string::npos);
    // The summary's vector shows what F8.4 makes of it.
    EXPECT_NE(f.read("Summary.txt").find("\n********              ********\n"), std::string::npos) << f.read("Summary.txt");
}

TEST(OstrelinQuestion, StartFileThatCannotBeReplacedEndsWithCodeFour) {
    RunFolder f;
    fs::create_directory(f.path("ParIni.dat"));
    EXPECT_EQ(f.run(Params().set("nofs", "0"), "T\n"), exitcode::kFileError);
    EXPECT_EQ(f.state().start_file, StartFileOutcome::WriteFailed);
    EXPECT_TRUE(fs::is_directory(f.path("ParIni.dat")));
    EXPECT_NE(f.read("Protocoll.txt").find("ParIni.dat left as it was: ParIni.dat is a folder"), std::string::npos);
    EXPECT_EQ(f.lines("Summary.txt").size(), 12u);  // written in full before the code is set
}

// A write that fails half way (here: the file size limit) leaves the old file and no other.
TEST(OstrelinQuestion, FailedWriteKeepsTheOldFile) {
    test_support::ScratchDir dir("ostrelin-fsize");
    std::ofstream(dir.path("ParIni.dat")) << "old content\n";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{5, 5};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
        platform::Context ctx(dir.path());
        const std::string why = ostrelin::replace_file(ctx, "ParIni.dat", {"    1.0000", "    2.0000", "    3.0000"});
        if (why.find("cannot write") == std::string::npos || why.find("File too large") == std::string::npos) _exit(11);
        _exit(0);
    }
    EXPECT_EQ(test_support::wait_program(pid, std::chrono::seconds(30)), 0);
    EXPECT_EQ(dir.read("ParIni.dat"), "old content\n");
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++n;
    EXPECT_EQ(n, 1);
}

// A symbolic link "ParIni.dat" stays a link: the file it leads to gets the new vector,
// written beside that file. A link to nothing creates the file it names; a loop of links
// leaves everything as it was, with the reason.
struct StartLink {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // (link, what it names), in the folder
    const char* file;   // the file that gets the records, "" when none
    bool file_existed;  // the file held an earlier vector
};

using test_support::PrintTo;

class OstrelinStartLink : public ::testing::TestWithParam<StartLink> {};

TEST_P(OstrelinStartLink, LinkIsKeptAndItsFileReplaced) {
    const StartLink& c = GetParam();
    RunFolder f;
    fs::create_directory(f.path("saved"));
    const std::string earlier = "    9.0000\n    8.0000\n    7.0000\n";
    if (c.file_existed) f.write(c.file, earlier);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, f.path(link));
    const bool saves = *c.file != '\0';
    ASSERT_EQ(f.run(Params().set("nofs", "0"), "T\n"), saves ? 0 : exitcode::kFileError) << f.messages();
    for (const auto& [link, to] : c.links) {
        ASSERT_TRUE(fs::is_symlink(f.path(link))) << link;
        EXPECT_EQ(fs::read_symlink(f.path(link)), fs::path(to)) << link;
    }
    // Nothing is left beside the file: only it and the links that were there.
    std::set<std::string> saved, expected;
    for (const auto& e : fs::directory_iterator(f.path("saved"))) saved.insert("saved/" + e.path().filename().string());
    for (const auto& [link, to] : c.links)
        if (std::string(link).rfind("saved/", 0) == 0) expected.insert(link);
    if (saves) expected.insert(c.file);
    EXPECT_EQ(saved, expected);
    if (saves) {
        EXPECT_EQ(f.state().start_file, StartFileOutcome::Written);
        const ostrelin::Run& r = f.state();
        EXPECT_EQ(f.read(c.file), fmt::F(r.gamma2(1), 10, 4) + "\n" + fmt::F(r.gamma2(2), 10, 4) + "\n" +
                                      fmt::F(r.gamma2(3), 10, 4) + "\n");
    } else {
        EXPECT_EQ(f.state().start_file, StartFileOutcome::WriteFailed);
        EXPECT_NE(f.read("Protocoll.txt")
                      .find("ParIni.dat left as it was: cannot follow the link ParIni.dat: Too many levels of symbolic links"),
                  std::string::npos)
            << f.read("Protocoll.txt");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, OstrelinStartLink,
    ::testing::Values(StartLink{"IntoAFolder", {{"ParIni.dat", "saved/start.dat"}}, "saved/start.dat", true},
                      // the second link names its file from its own folder
                      StartLink{"ChainOfLinks", {{"ParIni.dat", "saved/hop.dat"}, {"saved/hop.dat", "start.dat"}},
                                "saved/start.dat", true},
                      StartLink{"ToNothing", {{"ParIni.dat", "saved/start.dat"}}, "saved/start.dat", false},
                      StartLink{"Loop", {{"ParIni.dat", "loop.dat"}, {"loop.dat", "ParIni.dat"}}, "", false}),
    test_support::by_label);

// ---- failed solves ----

TEST(OstrelinFailure, FirstStepWithoutConvergenceSkipsTheRestAndEndsWithCodeSix) {
    RunFolder f;
    // A damping weight this small keeps the iterate where it is: 5000 iterations, no fixed point.
    const Params p = Params().set("lambda", "1e-12").set("nobs", "40").set("ta", "5");
    f.write("ParIni.dat", "kept\n");
    EXPECT_EQ(f.run(p, "F\n"), exitcode::kNoSolution);
    const ostrelin::Run& r = f.state();
    ASSERT_EQ(r.solves.size(), 1u);  // no further step, no final solve
    EXPECT_EQ(r.status, ostrelin::GAMMA_NOT_CONVERGED);
    EXPECT_EQ(r.m.p.delta, 0.75);  // the failing step's delta, with eta0
    EXPECT_EQ(r.m.p.eta, 1.0);
    EXPECT_EQ(r.gamma2, r.solves[0].result);
    EXPECT_EQ(f.window_line(3), "  Fixed point: no convergence in 5000 iterations");
    EXPECT_EQ(f.window_line(4), rtrim("  " + toolkit::ELAPSEDTIME(0.0f)));
    const std::string proto = f.read("Protocoll.txt");
    EXPECT_EQ(proto.find(kBlock), std::string::npos);  // no old and new vectors for it
    EXPECT_EQ(proto.find("Total valid"), std::string::npos);
    EXPECT_NE(proto.find("delta= 0.7500\nFixed point: no convergence in 5000 iterations\nIterations: 5001\n"),
              std::string::npos) << proto;
    EXPECT_NE(proto.find("\neta   =    1.000\ndelta =    0.750\n"), std::string::npos);
    const auto summary = f.lines("Summary.txt");
    ASSERT_EQ(summary.size(), 10u);  // no "Converged", no DM line
    EXPECT_EQ(summary[2].substr(0, 22), "Sum of squared errors:");
    EXPECT_EQ(summary[6], kBlock);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(summary[6 + static_cast<std::size_t>(i)],
                  fmt::F(r.gamma0(i), 8, 4) + std::string(14, ' ') + fmt::F(r.gamma2(i), 8, 4));
    EXPECT_EQ(f.read("Summary.txt").find("Converged"), std::string::npos);
    // The question was still asked; F left the file alone.
    EXPECT_EQ(f.window_line(7).substr(29, 28), "Overwrite ParIni.dat: (T/F)?");
    EXPECT_EQ(f.read("ParIni.dat"), "kept\n");
}

TEST(OstrelinFailure, NonPositiveCapitalStopsAtOnceWithCodeSix) {
    RunFolder f;
    f.write("zt.bin", record_of(std::vector<double>(321, 1.01)));
    const std::string start = "  -30.0000\n    0.0000\n    0.0000\n";
    f.write("ParIni.dat", start);
    f.write("Summary.txt", "earlier summary\n");
    EXPECT_EQ(f.run(Params().set("initialize", "F"), "T\n"), exitcode::kNoSolution);
    EXPECT_EQ(f.window_line(3), "  Capital stock became negajtive, Program terminates");
    const std::string proto = f.read("Protocoll.txt");
    EXPECT_EQ(proto, "delta= 0.7500\nCapital stock became negative, Program terminates\n");
    EXPECT_FALSE(fs::exists(f.path("Summary.txt")));        // no report, and not the earlier one
    EXPECT_EQ(f.read("ParIni.dat"), start);                 // no question
    EXPECT_TRUE(f.messages().empty()) << f.messages();

    // In a fresh folder the stop leaves no empty summary behind.
    RunFolder g;
    g.write("zt.bin", record_of(std::vector<double>(321, 1.01)));
    g.write("ParIni.dat", start);
    EXPECT_EQ(g.run(Params().set("initialize", "F"), "T\n"), exitcode::kNoSolution);
    EXPECT_FALSE(std::filesystem::exists(g.path("Summary.txt")));
    EXPECT_TRUE(std::filesystem::exists(g.path("Protocoll.txt")));
}

// ---- result files ----

struct ResultFault {
    const char* name;
    const char* file;
    bool full_device;  // a symbolic link to /dev/full; otherwise a folder in its place
    const char* expect;
};
using test_support::PrintTo;

class OstrelinResultFile : public ::testing::TestWithParam<ResultFault> {};

TEST_P(OstrelinResultFile, EndsWithCodeFourAndNamesTheFile) {
    const ResultFault& c = GetParam();
    RunFolder f;
    for (const char* name : {"Protocoll.txt", "Summary.txt", "zt.bin"})
        if (std::string(name) != c.file) f.write(name, std::string("earlier ") + name);
    if (c.full_device)
        fs::create_symlink("/dev/full", f.path(c.file));
    else
        fs::create_directory(f.path(c.file));
    EXPECT_EQ(f.run(Params().set("nofs", "0")), exitcode::kFileError);
    EXPECT_NE(f.messages().find(c.expect), std::string::npos) << f.messages();
    if (!c.full_device)  // refused before anything was replaced
        for (const char* name : {"Protocoll.txt", "Summary.txt", "zt.bin"})
            if (std::string(name) != c.file) {
            EXPECT_EQ(f.read(name), std::string("earlier ") + name);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OstrelinResultFile,
    ::testing::Values(
        ResultFault{"ProtocolFolder", "Protocoll.txt", false, "Cannot write file Protocoll.txt: it is a folder"},
        ResultFault{"SummaryFolder", "Summary.txt", false, "Cannot write file Summary.txt: it is a folder"},
        ResultFault{"ShockFileFolder", "zt.bin", false, "Cannot write file zt.bin: it is a folder"},
        ResultFault{"ProtocolFull", "Protocoll.txt", true, "Cannot write file Protocoll.txt: No space left on device"},
        ResultFault{"SummaryFull", "Summary.txt", true, "Cannot write file Summary.txt: No space left on device"}),
    test_support::by_label);

// ---- the example folders ----

class OstrelinExample : public ::testing::TestWithParam<const char*> {};

TEST_P(OstrelinExample, SolvesToConverged) {
    RunFolder f;
    f.write("Parameters.txt", file_text(std::string(PROJECT_SOURCE_DIR) + "/examples/" +
                                                                  GetParam() + "/Parameters.txt"));
    ASSERT_EQ(f.run_as_is("T\n"), 0) << f.messages();
    EXPECT_EQ(f.window_line(3).substr(0, 11), "  Converged");
    EXPECT_EQ(f.lines("Summary.txt")[2], "Converged");
    const int ncoef = f.state().m.p.ncoef;
    EXPECT_EQ(f.lines("ParIni.dat").size(), static_cast<std::size_t>(ncoef));
    EXPECT_TRUE(f.messages().empty()) << f.messages();
}

INSTANTIATE_TEST_SUITE_P(Shipped, OstrelinExample, ::testing::Values("ostrelin", "ostrelin-dg3"),
                         test_support::by_label);

// ---- the program itself ----

class OstrelinProcess : public ::testing::Test {
protected:
    RunFolder f;
};

TEST_F(OstrelinProcess, HeadlessAnswerComesFromStandardInput) {
    f.write("Parameters.txt", Params().set("nofs", "5").text());
    f.write("answer", "T\n");
    test_support::ChildStreams s;
    s.in = f.path("answer").string();
    s.out = f.path("out").string();
    const pid_t pid = test_support::spawn_program(OSTRELIN_EXE, f.dir().string(), s);
    EXPECT_EQ(test_support::wait_program(pid), 0);
    EXPECT_EQ(f.lines("ParIni.dat").size(), 3u);
    const std::string out = f.read("out");
    EXPECT_NE(out.find("=== Program Progress ==="), std::string::npos) << out;
    EXPECT_NE(out.find("Overwrite ParIni.dat: (T/F)?     T"), std::string::npos) << out;
    EXPECT_EQ(f.lines("Summary.txt")[2], "Converged");
}

TEST_F(OstrelinProcess, EndOfInputAnswersNo) {
    f.write("Parameters.txt", Params().set("nofs", "5").text());
    const pid_t pid = test_support::spawn_program(OSTRELIN_EXE, f.dir().string());  // /dev/null
    EXPECT_EQ(test_support::wait_program(pid), 0);
    EXPECT_FALSE(f.exists("ParIni.dat"));
    EXPECT_TRUE(f.exists("Summary.txt"));
    EXPECT_TRUE(f.exists("zt.bin"));
}

}  // namespace
