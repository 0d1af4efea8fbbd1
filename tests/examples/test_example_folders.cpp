// Every example folder of the repository, run as the program runs it (its main routine in a
// copy of the folder, headless, on a fixed seed and clock), leaves the same result files byte
// for byte on one thread and on eight, and again on eight.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ostrelin/driver.hpp"
#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "platform/program.hpp"
#include "support/cases.hpp"
#include "support/scratch.hpp"
#include "support/threads.hpp"
#include "support/time_cap.hpp"
#include "tarquen/driver.hpp"
#include "toolkit/quickwin.hpp"
#include "velmora/driver.hpp"

namespace {

namespace fs = std::filesystem;

// Every file a program leaves; those a run does not write are absent in every run alike.
const char* const kResultFiles[] = {"LogFile.txt", "Summary.txt", "Report.txt", "Protocoll.txt",
                                    "eps.bin",     "zt.bin",      "ParIni.dat"};

struct Example {
    const char* folder;
    const char* program;
};

std::ostream& operator<<(std::ostream& os, const Example& e) { return os << e.folder; }

using Files = std::map<std::string, std::string>;

struct Outcome {
    int code = -1;
    Files files;
};

Outcome run_example(const Example& e, int threads) {
    // velmora-family3 takes about 80 s on one thread at this seed; a loaded machine may
    // double that.
    const test_support::TimeCap cap(std::chrono::seconds(300), std::string("the run of ") + e.folder);
    test_support::Threads t(threads);
    test_support::ScratchDir dir(std::string("example-") + e.folder);
    fs::copy(fs::path(PROJECT_SOURCE_DIR) / "examples" / e.folder, dir.path(), fs::copy_options::recursive);
    std::istringstream in("T\n");  // Ostrelin's question: save the start vector
    std::ostringstream out, err;
    platform::Context ctx(dir.path());
    ctx.console.set_backend(platform::make_headless_backend(in, out, err, false));
    ctx.clock.set_source([] { return platform::LocalTime{2024, 3, 5, 10, 20, 30, 0}; });
    platform::RNSET(ctx, 1234567);
    const std::string program = e.program;
    Outcome o;
    o.code = platform::run(ctx, {e.program, toolkit::INITIALSETTINGS, [&program](platform::Context& c) {
                                     if (program == "velmora")
                                         velmora::main_routine(c);
                                     else if (program == "tarquen")
                                         tarquen::main_routine(c);
                                     else
                                         ostrelin::main_routine(c);
                                 }});
    for (const char* name : kResultFiles)
        if (fs::exists(dir.path(name))) o.files[name] = dir.read(name);
    return o;
}

class ExampleFolders : public testing::TestWithParam<Example> {};

TEST_P(ExampleFolders, SameFilesOnOneAndEightThreads) {
    const Example& e = GetParam();
    const Outcome one = run_example(e, 1);
    EXPECT_EQ(one.code, 0) << "the example found no solution";
    EXPECT_EQ(one.files.count("LogFile.txt") + one.files.count("Protocoll.txt"), 1u);
    const Outcome eight = run_example(e, 8);
    const Outcome again = run_example(e, 8);
    for (const Outcome* o : {&eight, &again}) {
        EXPECT_EQ(o->code, one.code);
        ASSERT_EQ(o->files.size(), one.files.size());
        for (const auto& [name, content] : one.files) {
            SCOPED_TRACE(name);
            ASSERT_EQ(o->files.count(name), 1u);
            EXPECT_TRUE(o->files.at(name) == content) << "differs from the one-thread run";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleFolders,
                         testing::Values(Example{"velmora", "velmora"}, Example{"velmora-family3", "velmora"},
                                         Example{"velmora-family4", "velmora"}, Example{"tarquen", "tarquen"},
                                         Example{"ostrelin", "ostrelin"}, Example{"ostrelin-dg3", "ostrelin"}),
                         [](const auto& i) { return test_support::test_name_of(i.param.folder); });

}  // namespace
