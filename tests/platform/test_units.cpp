// The unit table's files: the byte layout of unformatted records, reading them back,
// damaged record files, the access modes of text files, records exchanged with gfortran,
// failed closes and a requested stop.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/units.hpp"
#include "support/scratch.hpp"
#include "support/spawn.hpp"

using platform::Access;
using platform::IoStatus;

namespace {

using Bytes = std::vector<unsigned char>;

// Each test runs the unit table against a scratch folder of its own and checks the result past it,
// on the raw bytes through file_bytes, put_bytes and dir. dir must stay declared before ctx: ctx
// is built from its path, and members are destroyed in reverse order, so ctx is gone before dir
// is.
struct UnitFiles : ::testing::Test {
    test_support::ScratchDir dir{"units_test"};
    platform::Context ctx{dir.path()};
    platform::Units& units() { return ctx.units; }
    // A file that cannot be opened gives an empty vector, the same as an empty file, so an empty
    // result alone does not prove that the file exists.
    Bytes file_bytes(const std::string& name) const {
        std::ifstream f(dir.path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    // The stream truncates on opening and closes on return, so one name can be reused case after
    // case and the bytes are in place before a unit opens the file.
    void put_bytes(const std::string& name, const Bytes& b) const {
        std::ofstream f(dir.path(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
};

TEST_F(UnitFiles, RecordLayoutIsLengthPayloadLength) {
    ASSERT_TRUE(units().open_records(20, "r.bin", Access::Replace));
    const double v[] = {1.5, -2.0};
    const Bytes payload = platform::pack_doubles(v, 2);
    ASSERT_TRUE(units().write_record(20, payload.data(), payload.size()));
    ASSERT_TRUE(units().write_record(20, "abc", 3));
    units().close(20);
    // Records follow one another without padding: 4 + 16 + 4 bytes for the two doubles, then 4 + 3
    // + 4 for the text, 35 in all.
    const Bytes expect = {
        16, 0, 0, 0,                                      // length, little-endian
        0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                     // 1.5 = 0x3FF8000000000000
        0, 0, 0, 0, 0, 0, 0x00, 0xC0,                     // -2.0 = 0xC000000000000000
        16, 0, 0, 0,                                      // length again
        3, 0, 0, 0, 'a', 'b', 'c', 3, 0, 0, 0,
    };
    EXPECT_EQ(file_bytes("r.bin"), expect);
}

TEST_F(UnitFiles, RecordsReadBackInOrderThenEndOfFile) {
    ASSERT_TRUE(units().open_records(20, "r.bin", Access::Replace));
    // Values that a detour through text or float would spoil: 0.1 has no exact binary form, -0.0
    // differs from 0.0 in the sign bit alone, 1e300 is beyond float, and 5e-324 is the smallest
    // subnormal double.
    std::vector<double> a = {0.1, -0.0, 1e300, 5e-324};
    const Bytes pa = platform::pack_doubles(a.data(), a.size());
    ASSERT_TRUE(units().write_record(20, pa.data(), pa.size()));
    // Zero length with a null pointer is a valid record, and it must come back below as Ok with no
    // bytes, not as the end of the file.
    ASSERT_TRUE(units().write_record(20, nullptr, 0));  // an empty record
    const double b = 42.0;
    const Bytes pb = platform::pack_doubles(&b, 1);
    ASSERT_TRUE(units().write_record(20, pb.data(), pb.size()));
    units().close(20);

    ASSERT_TRUE(units().open_records(21, "r.bin", Access::Read));
    Bytes rec;
    std::vector<double> got;
    ASSERT_EQ(units().read_record(21, rec), IoStatus::Ok);
    ASSERT_TRUE(platform::unpack_doubles(rec, got));
    ASSERT_EQ(got.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(got[i], a[i]);
        // -0.0 == 0.0 holds, so the comparison above would miss a lost sign.
        EXPECT_EQ(std::signbit(got[i]), std::signbit(a[i]));
    }
    ASSERT_EQ(units().read_record(21, rec), IoStatus::Ok);
    EXPECT_TRUE(rec.empty());
    ASSERT_EQ(units().read_record(21, rec), IoStatus::Ok);
    ASSERT_TRUE(platform::unpack_doubles(rec, got));
    EXPECT_EQ(got, std::vector<double>{42.0});
    EXPECT_EQ(units().read_record(21, rec), IoStatus::Eof);
}

TEST_F(UnitFiles, DamagedRecordFilesGiveErrorNotACrash) {
    const Bytes good_head = {16, 0, 0, 0};
    // Eof is due only where no byte is left at the start of a record; a record begun but not
    // completed is an Error. "payload cut" announces 16 bytes and has 8, "lengths differ" has 8 in
    // front and 9 behind. "absurd length" is 4294967280 unsigned or -16 signed, and only 4 bytes
    // follow, so the length cannot be taken at its word.
    struct Case {
        const char* name;
        Bytes bytes;
        IoStatus status;
    } cases[] = {
        {"empty file", {}, IoStatus::Eof},
        {"stray bytes", {16, 0}, IoStatus::Error},
        {"payload cut", {16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, IoStatus::Error},
        {"no trailing length", {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, IoStatus::Error},
        {"trailing length cut", {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 0}, IoStatus::Error},
        {"lengths differ", {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, IoStatus::Error},
        {"absurd length", {0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, IoStatus::Error},
    };
    for (const auto& c : cases) {
        put_bytes("bad.bin", c.bytes);
        // Opening succeeds even on a damaged or empty file; the damage shows at the first read.
        ASSERT_TRUE(units().open_records(22, "bad.bin", Access::Read)) << c.name;
        Bytes rec;
        EXPECT_EQ(units().read_record(22, rec), c.status) << c.name;
        units().close(22);
    }
    // A payload that is not whole doubles.
    std::vector<double> v;
    // Three bytes are no multiple of the 8 a double takes.
    EXPECT_FALSE(platform::unpack_doubles(Bytes{1, 2, 3}, v));
}

TEST_F(UnitFiles, RecordCallsOnTheWrongUnitFail) {
    Bytes rec;
    EXPECT_EQ(units().read_record(30, rec), IoStatus::Error);  // not open
    EXPECT_FALSE(units().write_record(30, "x", 1));
    ASSERT_TRUE(units().open_text(31, "t.txt", Access::Replace));
    // An open unit is not enough: unit 31 was opened as text, so both record calls must refuse it.
    EXPECT_FALSE(units().write_record(31, "x", 1));
    EXPECT_EQ(units().read_record(31, rec), IoStatus::Error);
    EXPECT_FALSE(units().open_records(32, "missing.bin", Access::Read));
}

TEST_F(UnitFiles, TextAccessModes) {
    // ReadWrite creates an absent file empty.
    ASSERT_FALSE(units().file_exists("p.txt"));
    ASSERT_TRUE(units().open_text(40, "p.txt", Access::ReadWrite));
    std::string line;
    EXPECT_EQ(units().read(40, line), IoStatus::Eof);
    units().close(40);
    EXPECT_TRUE(units().file_exists("p.txt"));
    EXPECT_EQ(dir.read("p.txt"), "");

    // ReadWrite keeps what is there.
    dir.write("p.txt", "first\r\nsecond\nlast without end");
    // Both "\r\n" and "\n" end a line and neither is part of the text. The last line has no end
    // yet still counts as Ok; Eof comes one read later.
    ASSERT_TRUE(units().open_text(40, "p.txt", Access::ReadWrite));
    ASSERT_EQ(units().read(40, line), IoStatus::Ok);
    EXPECT_EQ(line, "first");
    ASSERT_EQ(units().read(40, line), IoStatus::Ok);
    EXPECT_EQ(line, "second");
    ASSERT_EQ(units().read(40, line), IoStatus::Ok);
    EXPECT_EQ(line, "last without end");
    EXPECT_EQ(units().read(40, line), IoStatus::Eof);
    units().close(40);
    // Reading through a ReadWrite unit rewrites nothing: the mixed line ends stay and no final
    // newline is added.
    EXPECT_EQ(dir.read("p.txt"), "first\r\nsecond\nlast without end");

    // Replace starts the file afresh.
    ASSERT_TRUE(units().open_text(41, "p.txt", Access::Replace));
    units().write(41, "new");
    // Each write adds its own newline, so an empty text still leaves an empty line.
    units().write(41, "");
    units().close(41);
    EXPECT_EQ(dir.read("p.txt"), "new\n\n");

    // Read needs the file; a folder is not a file.
    EXPECT_FALSE(units().open_text(42, "absent.txt", Access::Read));
    std::filesystem::create_directories(dir.path("sub"));
    EXPECT_FALSE(units().open_text(42, "sub", Access::ReadWrite));
    EXPECT_FALSE(units().is_open(42));
}

TEST_F(UnitFiles, CloseAllFlushesEveryFile) {
    ASSERT_TRUE(units().open_text(50, "a.txt", Access::Replace));
    ASSERT_TRUE(units().open_records(51, "b.bin", Access::Replace));
    units().write(50, "kept");
    ASSERT_TRUE(units().write_record(51, "xy", 2));
    // Neither unit is closed by hand, so the contents checked below rest on close_all alone.
    units().close_all();
    EXPECT_FALSE(units().is_open(50));
    EXPECT_EQ(dir.read("a.txt"), "kept\n");
    EXPECT_EQ(file_bytes("b.bin"), (Bytes{2, 0, 0, 0, 'x', 'y', 2, 0, 0, 0}));
}

// gfortran reads our record of doubles and writes one that we read.
TEST_F(UnitFiles, RecordsInterchangeWithGfortran) {
    if (test_support::run_command("command -v gfortran >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gfortran";
    const std::vector<double> ours = {1.5, -0.1, 1e300, -2.5e-310, 3.0};
    ASSERT_TRUE(units().open_records(20, "ours.bin", Access::Replace));
    const Bytes p = platform::pack_doubles(ours.data(), ours.size());
    ASSERT_TRUE(units().write_record(20, p.data(), p.size()));
    units().close(20);

    // The temporary stream is closed at the end of this statement, so the source is complete
    // before the compiler reads it. The Fortran program compares for equality and leaves with
    // status 2 on a mismatch, which fails the check on the command.
    std::ofstream(dir.path("x.f90")) << R"(program x
  implicit none
  double precision :: v(5), w(3)
  open(10, file='ours.bin', form='unformatted', access='sequential', status='old')
  read(10) v
  close(10)
  if (v(1) /= 1.5d0 .or. v(2) /= -0.1d0 .or. v(3) /= 1d300 .or. v(4) /= -2.5d-310 &
      .or. v(5) /= 3d0) stop 2
  w = (/ 0.1d0, -7.25d0, 6.02214076d23 /)
  open(11, file='theirs.bin', form='unformatted', access='sequential', status='replace')
  write(11) w
  write(11) w(2:3)
  close(11)
end program x
)";
    // The Fortran program names its files without a folder, so the command first changes to the
    // scratch folder, where the units put theirs.
    const std::string cmd = "cd '" + dir.path().string() +
                            "' && gfortran -o x x.f90 >build.log 2>&1 && ./x >run.log 2>&1";
    ASSERT_EQ(test_support::run_command(cmd, std::chrono::seconds(30)), 0) << dir.read("build.log") << dir.read("run.log");

    ASSERT_TRUE(units().open_records(21, "theirs.bin", Access::Read));
    Bytes rec;
    std::vector<double> v;
    ASSERT_EQ(units().read_record(21, rec), IoStatus::Ok);
    ASSERT_TRUE(platform::unpack_doubles(rec, v));
    EXPECT_EQ(v, (std::vector<double>{0.1, -7.25, 6.02214076e23}));
    ASSERT_EQ(units().read_record(21, rec), IoStatus::Ok);
    ASSERT_TRUE(platform::unpack_doubles(rec, v));
    // The second record holds elements 2 and 3 only, 16 bytes after the first one's 24, so v must
    // shrink to the new record.
    EXPECT_EQ(v, (std::vector<double>{-7.25, 6.02214076e23}));
    EXPECT_EQ(units().read_record(21, rec), IoStatus::Eof);
}

}  // namespace

namespace {

TEST_F(UnitFiles, TextReadKeepsAtMostTheColumnsAsked) {
    std::ofstream(dir.path("t.txt")) << std::string(1000, 'a') << "\r\nabc\r\n" << std::string(10, 'b');
    ASSERT_TRUE(units().open_text(30, "t.txt", Access::Read));
    std::string rec;
    // The limit cuts the text, not the line: the other 744 letters are dropped, and the next read
    // starts at "abc".
    EXPECT_EQ(units().read(30, rec, 256), IoStatus::Ok);
    EXPECT_EQ(rec, std::string(256, 'a'));
    // The limit equals the text length here, so a carriage return counted as a column would show
    // up as a wrong result.
    EXPECT_EQ(units().read(30, rec, 3), IoStatus::Ok);
    EXPECT_EQ(rec, "abc");  // the carriage return of the line end is not text
    EXPECT_EQ(units().read(30, rec, 256), IoStatus::Ok);
    EXPECT_EQ(rec, std::string(10, 'b'));
    EXPECT_EQ(units().read(30, rec, 256), IoStatus::Eof);
}

// Every record reaches the file when it is written; a device that takes nothing ends the
// run with the file error code and a message naming the file.
TEST_F(UnitFiles, WriteToAFullDeviceEndsTheRunWithCodeFour) {
    // On Linux this device opens normally and fails every write with ENOSPC, so the error can only
    // appear at the write.
    ASSERT_TRUE(units().open_text(11, "/dev/full", Access::Replace));
    try {
        units().write(11, "one line");
        FAIL() << "the write was taken";
    } catch (const platform::ProgramStop& s) {
        EXPECT_EQ(s.code, 4);
    }
    const auto m = ctx.console.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "Error: Cannot write file /dev/full: No space left on device");
    EXPECT_FALSE(units().is_open(11));

    ASSERT_TRUE(units().open_records(20, "/dev/full", Access::Replace));
    const double v = 1.0;
    EXPECT_THROW(units().write_record(20, &v, 8), platform::ProgramStop);
}

// A folder in place of a file: the open fails with the system's reason for it, which the
// callers' messages name.
TEST_F(UnitFiles, FolderInPlaceOfAFileFailsWithIsADirectory) {
    std::filesystem::create_directories(dir.path("eps.bin"));
    // Cleared first, so that the value checked afterwards comes from this open and not from an
    // earlier call.
    errno = 0;
    EXPECT_FALSE(units().open_records(20, "eps.bin", Access::Replace));
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    // Linux lets a folder be opened for reading and reports EISDIR only when it is read, so a
    // successful system open is not enough to accept the name.
    EXPECT_FALSE(units().open_text(11, "eps.bin", Access::Read));
    EXPECT_EQ(errno, EISDIR);
}

// A close that fails loses what the system still held of a written file: that ends the
// run; a file only read loses nothing.
int failing_close(std::FILE* f) {
    // The file is really closed, so no handle leaks; errno is set afterwards because fclose may
    // change it.
    std::fclose(f);
    errno = EIO;
    return EOF;
}

TEST_F(UnitFiles, FailedCloseOfAWrittenFileEndsTheRunWithCodeFour) {
    units().set_close_file(failing_close);
    dir.write("in.txt", "read only\n");
    ASSERT_TRUE(units().open_text(12, "in.txt", Access::Read));
    std::string rec;
    ASSERT_EQ(units().read(12, rec), IoStatus::Ok);
    // This close fails too, but the unit was only read, so the failure is passed over.
    EXPECT_NO_THROW(units().close(12));

    ASSERT_TRUE(units().open_text(11, "out.txt", Access::Replace));
    units().write(11, "line");
    try {
        units().close(11);
        FAIL() << "the failed close was passed over";
    } catch (const platform::ProgramStop& s) {
        EXPECT_EQ(s.code, 4);
    }
    EXPECT_EQ(ctx.console.messages(), std::vector<std::string>{"Error: Cannot close file out.txt: Input/output error"});
    EXPECT_FALSE(units().is_open(11));

    ASSERT_TRUE(units().open_records(20, "r.bin", Access::Replace));
    ASSERT_TRUE(units().open_text(21, "in.txt", Access::Read));
    ASSERT_TRUE(units().write_record(20, "xy", 2));
    // close_all hands the failure back as text instead of throwing, without the "Error: " that
    // close puts on the console. Unit 21 fails to close as well but was only read, so r.bin alone
    // is named.
    EXPECT_EQ(units().close_all(), "Cannot close file r.bin: Input/output error");
}

// Once a stop is requested (a signal) nothing is opened or written, so no file changes,
// and the run ends with 128 + the signal.
TEST_F(UnitFiles, NothingIsOpenedOrWrittenOnceAStopIsRequested) {
    // The stop request is not tied to ctx and would carry over into later tests. The destructor
    // withdraws it on every way out, including the early return of a failed ASSERT.
    struct Withdraw {
        ~Withdraw() { platform::request_stop(0); }
    } withdraw;
    ASSERT_TRUE(units().open_text(11, "log.txt", Access::Replace));
    ASSERT_TRUE(units().open_records(20, "r.bin", Access::Replace));
    units().write(11, "before");
    platform::request_stop(SIGTERM);
    // Gives the code of the stop that the call throws, or -1 if it returns normally, so a call
    // that goes through cannot match 128 + 15 = 143.
    auto code_of = [](auto&& call) {
        try {
            call();
        } catch (const platform::ProgramStop& s) {
            return s.code;
        }
        return -1;
    };
    EXPECT_EQ(code_of([&] { units().write(11, "after"); }), 128 + SIGTERM);
    EXPECT_EQ(code_of([&] { units().write_record(20, "xy", 2); }), 128 + SIGTERM);
    EXPECT_EQ(code_of([&] { units().open_text(12, "new.txt", Access::Replace); }), 128 + SIGTERM);
    // Replace would empty log.txt, so the stop has to be noticed before the file is touched; the
    // "before" line checked below proves that it was.
    EXPECT_EQ(code_of([&] { units().open_text(11, "log.txt", Access::Replace); }), 128 + SIGTERM);
    EXPECT_FALSE(std::filesystem::exists(dir.path("new.txt")));
    EXPECT_EQ(dir.read("log.txt"), "before\n");
    EXPECT_TRUE(file_bytes("r.bin").empty());
}

TEST_F(UnitFiles, RecordIsInTheFileWhenTheWriteReturns) {
    ASSERT_TRUE(units().open_text(11, "log.txt", Access::Replace));
    units().write(11, "first");
    // Read while unit 11 is still open, so the line cannot owe its place in the file to the flush
    // of a close.
    EXPECT_EQ(file_bytes("log.txt"), (Bytes{'f', 'i', 'r', 's', 't', '\n'}));
    units().close(11);
}

}  // namespace
