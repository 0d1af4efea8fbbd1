// Refusals before anything is replaced, through the program itself: a draw in "eps.bin" that
// is no draw, a start-vector line of 200 MB, and the largest sample on many threads under an
// address-space limit.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exitcodes.hpp"
#include "run_folder.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "support/spawn.hpp"

namespace {

namespace exitcode = platform::exitcode;
using tarquen_test::Params;
using tarquen_test::RunFolder;

const std::string kEarlierLog = "log of an earlier run\n";
const std::string kEarlierReport = "report of an earlier run\n";

void plant_earlier_run(const RunFolder& f, const std::string& shocks) {
    f.write("LogFile.txt", kEarlierLog);
    f.write("Report.txt", kEarlierReport);
    f.write("eps.bin", shocks);
}

void expect_earlier_run(const RunFolder& f, const std::string& shocks) {
    EXPECT_EQ(f.read("LogFile.txt"), kEarlierLog);
    EXPECT_EQ(f.read("Report.txt"), kEarlierReport);
    // Compared without printing: a replaced eps.bin of the largest sample is 80 MB.
    EXPECT_TRUE(f.read("eps.bin") == shocks) << "eps.bin was replaced";
}

TEST(TarquenShockFile, NaNDrawEndsWithCodeFive) {
    RunFolder f;
    std::vector<double> draws(351, 0.5);  // ntot = 300 + 50 + 1
    draws[41] = std::nan("");
    const std::string shocks = test_support::record_of(draws);
    plant_earlier_run(f, shocks);
    EXPECT_EQ(f.run(Params().set("initialize", "F")), exitcode::kBadInputFile);
    EXPECT_NE(f.messages().find("Shock file eps.bin: value 42 of 351 is NaN, not a standard normal draw"),
              std::string::npos)
        << f.messages();
    expect_earlier_run(f, shocks);
}

// Settings the model cannot use (a nonstationary productivity process, a negative spread
// of the innovation, no depreciation or more than all of it, a missing key's -1), refused
// before anything is replaced.
struct BadModel {
    const char* name;
    const char* key;
    const char* value;  // nullptr: the key is left out of the file
    const char* expect;
};
using test_support::PrintTo;

class TarquenBadModel : public ::testing::TestWithParam<BadModel> {};

TEST_P(TarquenBadModel, EndsWithCodeTwoAndLeavesTheEarlierFiles) {
    const BadModel& c = GetParam();
    RunFolder f;
    const std::string shocks = test_support::record_of(std::vector<double>(351, 0.5));
    plant_earlier_run(f, shocks);
    Params p;
    if (c.value != nullptr)
        p.set(c.key, c.value);
    else
        p.remove(c.key);
    EXPECT_EQ(f.run(p.set("initialize", "F")), exitcode::kBadSetting);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("Invalid setting in file Parameters.txt: "), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.expect), std::string::npos) << c.expect << " in " << msg;
    expect_earlier_run(f, shocks);
}

INSTANTIATE_TEST_SUITE_P(
    Domains, TarquenBadModel,
    ::testing::Values(BadModel{"RhoAboveOne", "rho", "1.5", "-1 < rho < 1"},
                      BadModel{"RhoMinusOne", "rho", "-1", "-1 < rho < 1"},
                      BadModel{"SigmaNegative", "sigma", "-0.01", "sigma >= 0"},
                      BadModel{"DeltaZero", "delta", "0", "0 < delta <= 1"},
                      BadModel{"DeltaAboveOne", "delta", "1.01", "0 < delta <= 1"},
                      BadModel{"MissingRho", "rho", nullptr, "rho=-1 "}),
    test_support::by_label);

// ---- the program as a shell starts it ----

// Starts the program in f's folder through a shell that sets `limits` first; waits at
// most `cap`.
int run_limited(const RunFolder& f, const std::string& limits, std::chrono::seconds cap,
                const std::string& wait_for = "") {
    const std::string script = f.path("limited.sh").string();
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n" << limits << "\nexec " << TARQUEN_EXE << "\n";
    }
    ::chmod(script.c_str(), 0755);
    const pid_t pid = test_support::spawn_program(script, f.dir().string(),
                                                  {"/dev/null", "/dev/null", f.path("err").string()});
    if (pid <= 0) return -1;
    if (!wait_for.empty()) {
        // Stop the run with a signal once the log shows the line.
        const auto end = std::chrono::steady_clock::now() + cap;
        while (f.read("LogFile.txt").find(wait_for) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            if (f.read("err").find("Error") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGTERM);
    }
    return test_support::wait_program(pid, cap);
}

TEST(TarquenStartFile, HugeLineEndsQuicklyWithAShortMessage) {
    RunFolder f;
    const std::string shocks = test_support::record_of(std::vector<double>(351, 0.5));
    plant_earlier_run(f, shocks);
    f.write("Parameters.txt", Params().set("initialize", "F").set("search", "0").text());
    {
        std::ofstream out(f.path("ParIni.txt"), std::ios::binary);
        out << "0.5\n";
        const std::string chunk(1 << 20, '7');
        for (int i = 0; i < 200; ++i) out << chunk;
        out << "\n0.5\n0.5\n0.5\n0.5\n";
    }
    const auto start = std::chrono::steady_clock::now();
    // Far less memory than the line: the reader must not keep it.
    EXPECT_EQ(run_limited(f, "ulimit -v 150000", std::chrono::seconds(30)), exitcode::kBadInputFile);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));  // about 3 s on an idle machine
    const std::string err = f.read("err");
    EXPECT_NE(err.find("Start-vector file ParIni.txt: line 2: \"777777"), std::string::npos) << err.substr(0, 400);
    EXPECT_NE(err.find("...\" is not a finite number"), std::string::npos) << err.substr(0, 400);
    EXPECT_LT(err.size(), 300u) << err.substr(0, 400);
    expect_earlier_run(f, shocks);
}

// The largest sample on many threads in an address space that holds the model copies of
// only a few: the run goes on with fewer threads and says so, or, where one does not fit,
// is refused with code 2 before any file is replaced; never an allocation failure.
TEST(TarquenMemory, LargestSampleOnManyThreadsUnderAnAddressSpaceLimit) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (cores < 3) GTEST_SKIP() << "needs several cores";
    const int want = std::min(cores, 12);
    const std::string big = Params().set("nobs", "9999899").set("ta", "100").set("nofs", "10").text();

    RunFolder tight;
    plant_earlier_run(tight, "shocks of an earlier run");
    tight.write("Parameters.txt", big);
    EXPECT_EQ(run_limited(tight, "ulimit -v 2000000\nexport OMP_NUM_THREADS=12", std::chrono::seconds(60)),
              exitcode::kBadSetting);
    EXPECT_NE(tight.read("err").find("nobs=9999899 and ta=100 (not enough memory"), std::string::npos)
        << tight.read("err");
    expect_earlier_run(tight, "shocks of an earlier run");

    RunFolder room;
    room.write("Parameters.txt", big);
    const int code = run_limited(room, "ulimit -v 3500000\nexport OMP_NUM_THREADS=12", std::chrono::seconds(60),
                                 "Threads: ");
    EXPECT_EQ(code, 128 + SIGTERM) << room.read("err");
    const std::string log = room.read("LogFile.txt");
    const std::size_t at = log.find("Threads: ");
    ASSERT_NE(at, std::string::npos) << log << room.read("err");
    const int used = std::stoi(log.substr(at + 9));
    EXPECT_GE(used, 1);
    EXPECT_LT(used, want);
    EXPECT_NE(log.find(" of " + std::to_string(want) + ", as the memory the process may use holds the model copies of no more"),
              std::string::npos)
        << log;
}

}  // namespace
