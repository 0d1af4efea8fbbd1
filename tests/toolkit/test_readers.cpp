/*
 * Drives the keyword readers GETI, GETD, GETL and GETC over small text files and pins the value
 * stored, the message text and the state of the unit used. The fixture gives a test its own folder
 * and context; a test writes a file, a reader opens it through the context, and messages pile up
 * in the console model until the test ends. A missing key is survivable: the reader reports it and
 * stores -1, true or blanks. A value that cannot be read ends the program through ProgramStop,
 * which is caught directly or turned into an exit code by platform::run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/program.hpp"
#include "support/scratch.hpp"
#include "toolkit/readers.hpp"

namespace fs = std::filesystem;
using platform::Context;
using platform::ProgramStop;
using toolkit::GETC;
using toolkit::GETD;
using toolkit::GETI;
using toolkit::GETL;

namespace {

const std::string kParams = "Parameters.txt";

// A context on a fresh folder of its own, with no back end: message boxes are only
// recorded in the console model.
class Readers : public ::testing::Test {
protected:
    // Replaces the file's whole content, so a test can put one case after another in the same
    // file.
    void write(const std::string& name, const std::string& content) { dir_.write(name, content); }
    // Returns a copy, so a stored result is a snapshot that later reader calls do not change.
    std::vector<std::string> messages() const { return ctx_.console.messages(); }
    Context& ctx() { return ctx_; }

    // Must stay declared before ctx_: members are built in declaration order and ctx_ takes its
    // path from here. Destruction runs in reverse, so the context goes before its folder.
    test_support::ScratchDir dir_{"readers"};
    Context ctx_{dir_.path()};
};

// GETI and GETL write "File" and a blank before the exclamation mark; GETD and GETC write "file"
// and no blank. The tests compare whole strings, so the two forms must not be merged.
const std::string kMissingNobs = "Error: Variable nobs not found in File Parameters.txt !";

struct IntCase {
    const char* content;
    std::int32_t expected;  // from an initial value of 7
    // True when the key must count as not found, which also demands exactly one new message;
    // otherwise none may appear.
    bool missing;
};

TEST_F(Readers, IntegerKeyMatchingAndValueText) {
    // A key matches from column 1, case included, with "=" directly after it, and the first match
    // wins: 100, not 200. The value follows the rules of a Fortran list-directed read: it ends at
    // a blank or comma, and a null value (",5" or "/") leaves the variable at its initial 7
    // without a message.
    const IntCase cases[] = {
        {"nobs=100\n", 100, false},
        {"nobs=100", 100, false},  // last record without a line end
        {" nobs=100\n", -1, true},
        {"nobs =100\n", -1, true},
        {"NOBS=100\n", -1, true},
        {"nobs:100\n", -1, true},
        {"nobs=100\nnobs=200\n", 100, false},
        {"Heading\n\nxnobs=3\nnobs=4\n", 4, false},
        {"nobs=2000 observations\n", 2000, false},
        {"nobs=   -12\n", -12, false},
        {"nobs=,5\n", 7, false},
        {"nobs=/\n", 7, false},
        {"nobs=5,6\n", 5, false},
        {"nobs=100\r\n", 100, false},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.content);
        write(kParams, c.content);
        // Messages of earlier cases are still in the list, so the check is on growth, not on the
        // total.
        const std::size_t before = messages().size();
        std::int32_t v = 7;
        GETI(ctx(), "nobs", kParams, v);
        EXPECT_EQ(v, c.expected);
        const auto m = messages();
        if (c.missing) {
            ASSERT_EQ(m.size(), before + 1);
            EXPECT_EQ(m.back(), kMissingNobs);
        } else {
            EXPECT_EQ(m.size(), before);
        }
        // Holds on the missing-key path too; a unit left open would get in the way of the next
        // call.
        EXPECT_FALSE(ctx().units.is_open(toolkit::kReaderUnit));
    }
}

TEST_F(Readers, EqualsSignBelongsToTheKey) {
    // The search text is "eta=", and this record has "0" in the fourth column, so it is no match
    // for eta.
    write(kParams, "eta0=2\n");
    double eta = 5.0;
    GETD(ctx(), "eta", kParams, eta);
    EXPECT_EQ(eta, -1.0);
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Error: Variable eta not found in file Parameters.txt!"});
    write(kParams, "eta0=2\neta=0.5\n");
    double eta0 = 0.0;
    GETD(ctx(), "eta", kParams, eta);
    GETD(ctx(), "eta0", kParams, eta0);
    EXPECT_EQ(eta, 0.5);
    EXPECT_EQ(eta0, 2.0);
    // Still the one message from the first lookup; the two successful reads added nothing.
    EXPECT_EQ(messages().size(), 1u);
}

// Exponents may be written with e, E, d or D, and a number needs no decimal point. The comparison
// is exact, so the reader must arrive at the same double as the compiler does for the literal.
TEST_F(Readers, DoubleForms) {
    const std::pair<const char*, double> cases[] = {
        {"0.95", 0.95}, {"-1", -1.0}, {"1e-8", 1e-8},  {"1d-8", 1e-8},
        {"1D-8", 1e-8}, {"+2.5E3", 2500.0}, {"2", 2.0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        write(kParams, std::string("beta=") + text + "\n");
        double v = 0.0;
        GETD(ctx(), "beta", kParams, v);
        EXPECT_EQ(v, expected);
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(Readers, PaddedNameMatchesTrimmedKeyAndShowsBlanksInMessage) {
    write("GSP1.txt", "mu1=0.2\n");
    double mu1 = 0.0;
    GETD(ctx(), "mu1   ", "GSP1.txt", mu1);
    EXPECT_EQ(mu1, 0.2);
    EXPECT_TRUE(messages().empty());

    write("GSP1.txt", "mu2=0.2\n");
    // Trailing blanks are dropped for matching but kept in the message: three from the name and
    // one separator make four blanks before "not".
    GETD(ctx(), "mu1   ", "GSP1.txt", mu1);
    EXPECT_EQ(mu1, -1.0);
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Error: Variable mu1    not found in file GSP1.txt!"});
}

TEST_F(Readers, LogicalForms) {
    const std::pair<const char*, bool> cases[] = {
        {".false.", false}, {"F", false}, {"false", false}, {".f.", false},
        {"T", true},        {".TRUE.", true}, {"t", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        write(kParams, std::string("initialize=") + text + "\n");
        // Starting from the opposite value makes a reader that stores nothing fail the case.
        bool v = !expected;
        GETL(ctx(), "initialize", kParams, v);
        EXPECT_EQ(v, expected);
    }
    EXPECT_TRUE(messages().empty());

    write(kParams, "other=F\n");
    // Starts false because the fallback for a missing logical is true.
    bool v = false;
    GETL(ctx(), "initialize", kParams, v);
    EXPECT_TRUE(v);
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Error: Variable initialize not found in File Parameters.txt !"});
}

TEST_F(Readers, TextValues) {
    struct TextCase {
        const char* line;
        // Length of the caller's string, which acts as a fixed field: the reader pads or cuts to
        // it and does not resize it. "Report.txt" has 10 characters, so a length of 12 gives two
        // trailing blanks.
        std::size_t len;
        std::string expected;
    };
    const TextCase cases[] = {
        {"outfile=Report.txt\n", 12, "Report.txt  "},
        {"outfile='My Report.txt'\n", 15, "My Report.txt  "},
        {"outfile=\"a b\" remark\n", 4, "a b "},
        {"outfile=Report.txt\n", 6, "Report"},  // cut to the caller's length
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.line);
        write(kParams, c.line);
        // The x filling shows up in the result if the reader fails to blank the rest of the field.
        std::string v(c.len, 'x');
        GETC(ctx(), "outfile", kParams, v);
        EXPECT_EQ(v, c.expected);
    }
    EXPECT_TRUE(messages().empty());

    write(kParams, "\n");
    std::string v(8, 'x');
    GETC(ctx(), "outfile", kParams, v);
    EXPECT_EQ(v, std::string(8, ' '));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Error: Variable outfile not found in file Parameters.txt!"});
}

TEST_F(Readers, RecordIsCutAtColumn256) {
    // "nobs=" takes columns 1-5, so the value text is columns 6..256.
    write(kParams, "nobs=" + std::string(250, ' ') + "5\n");
    std::int32_t v = 0;
    GETI(ctx(), "nobs", kParams, v);
    EXPECT_EQ(v, 5);
    // A value running across column 256 loses what lies beyond it (the quote below opens
    // in column 254).
    write(kParams, "nobs=" + std::string(249, ' ') + "5678\n");
    // Five key columns and 249 blanks put "5678" in columns 255 to 258, so just "56" lies inside
    // the record.
    GETI(ctx(), "nobs", kParams, v);
    EXPECT_EQ(v, 56);
    // Eight key columns and 245 blanks put the quote in column 254, and a and b in 255 and 256.
    // The closing quote is lost, and the text up to the cut is taken as the value.
    write(kParams, "outfile=" + std::string(245, ' ') + "'ab cd'\n");
    std::string name(6, 'x');
    GETC(ctx(), "outfile", kParams, name);
    EXPECT_EQ(name, "ab    ");
    EXPECT_TRUE(messages().empty());

    // Now the digit sits in column 257, so the key matches but its value text is entirely blank.
    write(kParams, "nobs=" + std::string(251, ' ') + "5\n");
    try {
        GETI(ctx(), "nobs", kParams, v);
        FAIL() << "an empty value text must end the program";
    } catch (const ProgramStop& stop) {
        EXPECT_NE(stop.code, 0);
    }
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("\"nobs\""), std::string::npos);
    EXPECT_NE(messages()[0].find("\"Parameters.txt\""), std::string::npos);
    EXPECT_NE(messages()[0].find("no value"), std::string::npos);
    // The unit must be released even though the call was left by an exception.
    EXPECT_FALSE(ctx().units.is_open(toolkit::kReaderUnit));
}

TEST_F(Readers, EmptyFileReportsEveryKeyMissing) {
    write(kParams, "");
    // The starting values all differ from the fallbacks, so an untouched variable would be
    // noticed.
    double d = 1.0;
    std::int32_t i = 1;
    std::string c(3, 'x');
    bool l = false;
    GETD(ctx(), "alpha", kParams, d);
    GETI(ctx(), "nobs", kParams, i);
    GETC(ctx(), "name", kParams, c);
    GETL(ctx(), "flag", kParams, l);
    EXPECT_EQ(d, -1.0);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(c, "   ");
    EXPECT_TRUE(l);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Error: Variable alpha not found in file Parameters.txt!",
                              "Error: Variable nobs not found in File Parameters.txt !",
                              "Error: Variable name not found in file Parameters.txt!",
                              "Error: Variable flag not found in File Parameters.txt !"}));
}

TEST_F(Readers, MissingFileSequence) {
    std::int32_t i = 7;
    bool l = false;
    // With no file, GETI and GETL report that and leave the variable alone, and they do not create
    // the file.
    GETI(ctx(), "nobs", kParams, i);
    GETL(ctx(), "flag", kParams, l);
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(l);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Error: File not found",
                                                     "Error: File not found"}));
    EXPECT_FALSE(fs::exists(dir_.path(kParams)));

    double d = 3.0;
    // GETD behaves differently: it leaves an empty file behind, finds no key in it and stores -1.
    GETD(ctx(), "alpha", kParams, d);
    EXPECT_EQ(d, -1.0);
    EXPECT_TRUE(fs::exists(dir_.path(kParams)));
    EXPECT_EQ(fs::file_size(dir_.path(kParams)), 0u);

    // The same two calls as at the start now find the empty file, so they report missing keys and
    // store their fallbacks.
    GETI(ctx(), "nobs", kParams, i);
    GETL(ctx(), "flag", kParams, l);
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(l);
    const auto m = messages();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[2], "Error: Variable alpha not found in file Parameters.txt!");
    EXPECT_EQ(m[3], kMissingNobs);
    EXPECT_EQ(m[4], "Error: Variable flag not found in File Parameters.txt !");

    // Nothing is cached: a later change of the file is seen by the next call.
    write(kParams, "nobs=12\n");
    GETI(ctx(), "nobs", kParams, i);
    EXPECT_EQ(i, 12);
}

TEST_F(Readers, MalformedValueEndsTheProgram) {
    struct BadCase {
        const char* line;
        const char* key;
        const char* value;  // shown in the message; empty: an empty value text
        // Selects the reader: i for GETI, d for GETD, l for GETL.
        char type;
    };
    const BadCase cases[] = {
        {"nobs=abc\n", "nobs", "abc", 'i'},
        {"nobs=2.5\n", "nobs", "2.5", 'i'},
        {"alpha=x1\n", "alpha", "x1", 'd'},
        {"flag=maybe\n", "flag", "maybe", 'l'},
        {"mod=2.5     expectation family\n", "mod", "2.5", 'i'},  // the remark is not shown
        {"nobs=\n", "nobs", "", 'i'},
        {"alpha=   \n", "alpha", "", 'd'},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.line);
        write(kParams, c.line);
        const std::size_t before = messages().size();
        // Stays 0 if no ProgramStop arrives, so the later check for a non-zero code also proves
        // that the reader threw.
        int code = 0;
        try {
            double d = 0.0;
            std::int32_t i = 0;
            bool l = false;
            // The last argument replaces the default unit, which is why unit 10 is the one checked
            // for closure below.
            if (c.type == 'i') GETI(ctx(), c.key, kParams, i, 10);
            if (c.type == 'd') GETD(ctx(), c.key, kParams, d, 10);
            if (c.type == 'l') GETL(ctx(), c.key, kParams, l, 10);
        } catch (const ProgramStop& stop) {
            code = stop.code;
        }
        EXPECT_NE(code, 0);
        const auto m = messages();
        ASSERT_EQ(m.size(), before + 1);
        const std::string& text = m.back();
        EXPECT_EQ(text.rfind("Error: ", 0), 0u) << text;
        EXPECT_NE(text.find("\"Parameters.txt\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"") + c.key + "\""), std::string::npos) << text;
        if (*c.value)
            EXPECT_NE(text.find(std::string("\"") + c.value + "\""), std::string::npos) << text;
        else
            EXPECT_NE(text.find("no value"), std::string::npos) << text;
        EXPECT_FALSE(ctx().units.is_open(10));
    }
}

// The same end inside a running program: the runner returns a non-zero code, the box
// names the file, the key and the value, and a report the main routine was writing on
// another unit is complete on disk, its buffered tail included.
TEST_F(Readers, MalformedValueEndsARunningProgramWithItsFilesComplete) {
    // The first key is valid and the second is not, so the run gets past one read before it stops.
    // "12x5" is rejected as a whole rather than read as 12.
    write(kParams, "alpha=0.36\nnobs=12x5\n");
    std::istringstream in;
    std::ostringstream out, err;
    ctx().console.set_backend(platform::make_headless_backend(in, out, err, false));
    // Collects the same text that goes to unit 20, up to the stop; the routine fills it by
    // reference.
    std::string expected;
    bool went_on = false;
    const platform::Program program{"readers", nullptr, [&](Context& c) {
        if (!c.units.open_text(20, "Summary.txt", platform::Access::Replace)) return;
        // Far more than one stdio buffer, so only a flush at the end can complete it.
        for (int k = 1; k <= 3000; ++k) {
            // The lines come to 28,893 bytes, and "alpha read" with its line end adds 11 more.
            const std::string line = "line " + std::to_string(k);
            c.units.write(20, line);
            expected += line + "\n";
        }
        double alpha = 0.0;
        GETD(c, "alpha", kParams, alpha);
        c.units.write(20, "alpha read");
        expected += "alpha read\n";
        std::int32_t nobs = 0;
        // ProgramStop leaves the routine here, so the two statements below must not run.
        GETI(c, "nobs", kParams, nobs);
        went_on = true;
        c.units.write(20, "never written");
    }};
    const int code = platform::run(ctx(), program);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(went_on);

    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    for (const char* part : {"Error: ", "\"Parameters.txt\"", "\"nobs\"", "\"12x5\""})
        EXPECT_NE(m[0].find(part), std::string::npos) << part << " in " << m[0];
    EXPECT_EQ(err.str(), m[0] + "\n");  // the box the headless back end shows

    // The routine never closes unit 20 itself, so both the closing and the flush have to come from
    // the way the run ends.
    EXPECT_FALSE(ctx().units.is_open(20));
    const std::string on_disk = dir_.read("Summary.txt");
    // Compared inside EXPECT_TRUE so that a failure prints the sizes and the last 20 bytes instead
    // of both full texts.
    EXPECT_TRUE(on_disk == expected)
        << on_disk.size() << " of " << expected.size() << " bytes on disk, ending \""
        << on_disk.substr(on_disk.size() - std::min<std::size_t>(on_disk.size(), 20)) << "\"";
}

TEST_F(Readers, OwnUnitIsClosedAfterEachCall) {
    write(kParams, "alpha=0.36\n");
    double a = 0.0;
    // Passes a unit of its own; that unit and the default one must both be closed afterwards.
    GETD(ctx(), "alpha", kParams, a, 10);
    EXPECT_EQ(a, 0.36);
    EXPECT_FALSE(ctx().units.is_open(10));
    EXPECT_FALSE(ctx().units.is_open(toolkit::kReaderUnit));
}

TEST_F(Readers, LongMessageIsCutAt256) {
    write(kParams, "");
    const std::string name(300, 'k');
    double d = 0.0;
    GETD(ctx(), name, kParams, d);
    ASSERT_EQ(messages().size(), 1u);
    // The cut applies before "Error: " is added. "Variable " takes 9 characters, so 247 of the 300
    // k's remain, "not found" is lost, and the box text has 263 characters.
    const std::string expected = ("Variable " + name).substr(0, 256);
    EXPECT_EQ(messages()[0], "Error: " + expected);
}

}  // namespace

namespace {

// A byte-order mark belongs to the file, not to its first record; a mark anywhere else is
// text like any other and keeps that record from matching.
TEST_F(Readers, ByteOrderMarkBeforeTheFirstRecordIsSkipped) {
    // The three bytes of the UTF-8 byte-order mark.
    const std::string bom = "\xEF\xBB\xBF";
    write(kParams, bom + "nobs=7\nta=3\n");
    std::int32_t nobs = 0, ta = 0;
    GETI(ctx(), "nobs", kParams, nobs);
    GETI(ctx(), "ta", kParams, ta);
    EXPECT_EQ(nobs, 7);
    EXPECT_EQ(ta, 3);
    // The 256 columns count after the mark.
    write(kParams, bom + "nobs=" + std::string(250, ' ') + "5\n");
    GETI(ctx(), "nobs", kParams, nobs);
    EXPECT_EQ(nobs, 5);
    EXPECT_TRUE(messages().empty());

    // Here the mark opens the second record, which therefore does not begin with "nobs=".
    write(kParams, "ta=1\n" + bom + "nobs=7\n");
    GETI(ctx(), "nobs", kParams, nobs);
    EXPECT_EQ(nobs, -1);
    ASSERT_EQ(messages().size(), 1u);
}

// A huge record is passed over, not kept: the key after it is still found.
TEST_F(Readers, HugeRecordIsReadOnlyAsFarAsItsColumns) {
    // The search must resume after this record's line end, 20,000,007 characters on, because
    // "nobs=" matches just at the start of a record.
    write(kParams, "remark=" + std::string(20'000'000, 'x') + "\nnobs=12\n");
    std::int32_t nobs = 0;
    GETI(ctx(), "nobs", kParams, nobs);
    EXPECT_EQ(nobs, 12);
}

}  // namespace
