// Edit descriptors and list-directed items against the characters gfortran writes and
// the values gfortran reads.
//
// The expected texts and values in the tables below were produced by gfortran 12.2 from
// the same descriptor and the same binary value: write(*,'(A,Fw.d,A)') '[', x, ']' for the
// edit descriptors, write(*,*) for list-directed records, read(text,*,iostat=ios) for the
// list-directed items and read(field,'(F10.4)') for the F field. GfortranLive repeats the
// comparison against the gfortran on PATH at test time.
#include "platform/format.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "support/spawn.hpp"

namespace fmt = platform::fmt;

namespace {

// NaN compares unequal even to itself, so rows that expect it can't be checked with a plain ==.
// The read tests go through same_double and the gfortran comparison through bits; the output
// tables avoid the question by comparing text.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// These have the enum's own type, so a table row can name its status in one word and a test can
// compare it directly with what read_item returns. Err is the short name for ConvError.
constexpr fmt::ReadStatus Ok = fmt::ReadStatus::Ok;
constexpr fmt::ReadStatus Null = fmt::ReadStatus::Null;
constexpr fmt::ReadStatus Err = fmt::ReadStatus::ConvError;
constexpr fmt::ReadStatus Eof = fmt::ReadStatus::Eof;

// ---- output

struct NumCase {
    // num_out only tests for 'F'; any other letter is formatted as E. The letter also goes into
    // the Fortran source through desc, so it has to be a real descriptor letter.
    char kind;  // 'F' or 'E'
    // Width, decimals and exponent digits. An e of 0 means the descriptor has no Ee part, and F
    // rows ignore it. Without Ee a three-digit exponent drops the letter to stay in its four
    // characters: 1.2345678e+100 under E15.4 ends in +101, while under E20.4E3 it ends in E+101.
    int w, d, e;
    double v;
    // The whole field, blanks included, so its length equals w. A value that does not fit gives w
    // asterisks: 1000.0 under F6.2 would need the seven characters 1000.00.
    const char* want;
};

// Besides the suite's descriptors: ties (round half to even on the exact binary value),
// the optional leading zero (F4.3, E10.4) and exponents that do not fit Ee.
const NumCase kNum[] = {
    {'F', 6, 2, 0, 0.0, "  0.00"},
    {'F', 6, 2, 0, -0.0, " -0.00"},
    {'F', 6, 2, 0, 3.14159265358979, "  3.14"},
    {'F', 6, 2, 0, -2.718281828459045, " -2.72"},
    {'F', 6, 2, 0, -0.0004, " -0.00"},
    {'F', 6, 2, 0, 9.9951, " 10.00"},
    {'F', 6, 2, 0, -9.9951, "-10.00"},
    {'F', 6, 2, 0, 1000.0, "******"},
    {'F', 6, 2, 0, -100.0, "******"},
    {'F', 6, 2, 0, kNaN, "   NaN"},
    {'F', 6, 2, 0, kInf, "   Inf"},
    {'F', 6, 2, 0, -kInf, "  -Inf"},
    {'F', 6, 3, 0, 0.0, " 0.000"},
    {'F', 6, 3, 0, -0.0, "-0.000"},
    {'F', 6, 3, 0, 3.14159265358979, " 3.142"},
    {'F', 6, 3, 0, -2.718281828459045, "-2.718"},
    {'F', 6, 3, 0, -0.0004, "-0.000"},
    {'F', 6, 3, 0, 9.99951, "10.000"},
    {'F', 6, 3, 0, -9.99951, "******"},
    {'F', 6, 3, 0, 100.0, "******"},
    {'F', 6, 3, 0, -10.0, "******"},
    {'F', 6, 3, 0, kNaN, "   NaN"},
    {'F', 6, 3, 0, kInf, "   Inf"},
    {'F', 6, 3, 0, -kInf, "  -Inf"},
    {'F', 7, 2, 0, 0.0, "   0.00"},
    {'F', 7, 2, 0, -0.0, "  -0.00"},
    {'F', 7, 2, 0, 3.14159265358979, "   3.14"},
    {'F', 7, 2, 0, -2.718281828459045, "  -2.72"},
    {'F', 7, 2, 0, -0.0004, "  -0.00"},
    {'F', 7, 2, 0, 99.996, " 100.00"},
    {'F', 7, 2, 0, -99.996, "-100.00"},
    {'F', 7, 2, 0, 10000.0, "*******"},
    {'F', 7, 2, 0, -1000.0, "*******"},
    {'F', 7, 2, 0, kNaN, "    NaN"},
    {'F', 7, 2, 0, kInf, "    Inf"},
    {'F', 7, 2, 0, -kInf, "   -Inf"},
    {'F', 7, 3, 0, 0.0, "  0.000"},
    {'F', 7, 3, 0, -0.0, " -0.000"},
    {'F', 7, 3, 0, 3.14159265358979, "  3.142"},
    {'F', 7, 3, 0, -2.718281828459045, " -2.718"},
    {'F', 7, 3, 0, -0.0004, " -0.000"},
    {'F', 7, 3, 0, 99.9996, "100.000"},
    {'F', 7, 3, 0, -99.9996, "*******"},
    {'F', 7, 3, 0, 1000.0, "*******"},
    {'F', 7, 3, 0, -100.0, "*******"},
    {'F', 7, 3, 0, kNaN, "    NaN"},
    {'F', 7, 3, 0, kInf, "    Inf"},
    {'F', 7, 3, 0, -kInf, "   -Inf"},
    {'F', 7, 4, 0, 0.0, " 0.0000"},
    {'F', 7, 4, 0, -0.0, "-0.0000"},
    {'F', 7, 4, 0, 3.14159265358979, " 3.1416"},
    {'F', 7, 4, 0, -2.718281828459045, "-2.7183"},
    {'F', 7, 4, 0, -0.0004, "-0.0004"},
    {'F', 7, 4, 0, 9.99996, "10.0000"},
    {'F', 7, 4, 0, -9.99996, "*******"},
    {'F', 7, 4, 0, 100.0, "*******"},
    {'F', 7, 4, 0, -10.0, "*******"},
    {'F', 7, 4, 0, kNaN, "    NaN"},
    {'F', 7, 4, 0, kInf, "    Inf"},
    {'F', 7, 4, 0, -kInf, "   -Inf"},
    {'F', 8, 4, 0, 0.0, "  0.0000"},
    {'F', 8, 4, 0, -0.0, " -0.0000"},
    {'F', 8, 4, 0, 3.14159265358979, "  3.1416"},
    {'F', 8, 4, 0, -2.718281828459045, " -2.7183"},
    {'F', 8, 4, 0, -0.0004, " -0.0004"},
    {'F', 8, 4, 0, 99.99996, "100.0000"},
    {'F', 8, 4, 0, -99.99996, "********"},
    {'F', 8, 4, 0, 1000.0, "********"},
    {'F', 8, 4, 0, -100.0, "********"},
    {'F', 8, 4, 0, kNaN, "     NaN"},
    {'F', 8, 4, 0, kInf, "Infinity"},
    {'F', 8, 4, 0, -kInf, "    -Inf"},
    {'F', 10, 3, 0, 0.0, "     0.000"},
    {'F', 10, 3, 0, -0.0, "    -0.000"},
    {'F', 10, 3, 0, 3.14159265358979, "     3.142"},
    {'F', 10, 3, 0, -2.718281828459045, "    -2.718"},
    {'F', 10, 3, 0, -0.0004, "    -0.000"},
    {'F', 10, 3, 0, 999.9996, "  1000.000"},
    {'F', 10, 3, 0, -999.9996, " -1000.000"},
    {'F', 10, 3, 0, 1000000.0, "**********"},
    {'F', 10, 3, 0, -100000.0, "**********"},
    {'F', 10, 3, 0, kNaN, "       NaN"},
    {'F', 10, 3, 0, kInf, "  Infinity"},
    {'F', 10, 3, 0, -kInf, " -Infinity"},
    {'F', 10, 4, 0, 0.0, "    0.0000"},
    {'F', 10, 4, 0, -0.0, "   -0.0000"},
    {'F', 10, 4, 0, 3.14159265358979, "    3.1416"},
    {'F', 10, 4, 0, -2.718281828459045, "   -2.7183"},
    {'F', 10, 4, 0, -0.0004, "   -0.0004"},
    {'F', 10, 4, 0, 0.99996, "    1.0000"},
    {'F', 10, 4, 0, -0.99996, "   -1.0000"},
    {'F', 10, 4, 0, 100000.0, "**********"},
    {'F', 10, 4, 0, -10000.0, "**********"},
    {'F', 10, 4, 0, kNaN, "       NaN"},
    {'F', 10, 4, 0, kInf, "  Infinity"},
    {'F', 10, 4, 0, -kInf, " -Infinity"},
    {'F', 10, 5, 0, 0.0, "   0.00000"},
    {'F', 10, 5, 0, -0.0, "  -0.00000"},
    {'F', 10, 5, 0, 3.14159265358979, "   3.14159"},
    {'F', 10, 5, 0, -2.718281828459045, "  -2.71828"},
    {'F', 10, 5, 0, -0.0004, "  -0.00040"},
    {'F', 10, 5, 0, 9.999996, "  10.00000"},
    {'F', 10, 5, 0, -9.999996, " -10.00000"},
    {'F', 10, 5, 0, 10000.0, "**********"},
    {'F', 10, 5, 0, -1000.0, "**********"},
    {'F', 10, 5, 0, kNaN, "       NaN"},
    {'F', 10, 5, 0, kInf, "  Infinity"},
    {'F', 10, 5, 0, -kInf, " -Infinity"},
    {'F', 10, 6, 0, 0.0, "  0.000000"},
    {'F', 10, 6, 0, -0.0, " -0.000000"},
    {'F', 10, 6, 0, 3.14159265358979, "  3.141593"},
    {'F', 10, 6, 0, -2.718281828459045, " -2.718282"},
    {'F', 10, 6, 0, -0.0004, " -0.000400"},
    {'F', 10, 6, 0, 0.9999996, "  1.000000"},
    {'F', 10, 6, 0, -0.9999996, " -1.000000"},
    {'F', 10, 6, 0, 1000.0, "**********"},
    {'F', 10, 6, 0, -100.0, "**********"},
    {'F', 10, 6, 0, kNaN, "       NaN"},
    {'F', 10, 6, 0, kInf, "  Infinity"},
    {'F', 10, 6, 0, -kInf, " -Infinity"},
    {'F', 12, 7, 0, 0.0, "   0.0000000"},
    {'F', 12, 7, 0, -0.0, "  -0.0000000"},
    {'F', 12, 7, 0, 3.14159265358979, "   3.1415927"},
    {'F', 12, 7, 0, -2.718281828459045, "  -2.7182818"},
    {'F', 12, 7, 0, -0.0004, "  -0.0004000"},
    {'F', 12, 7, 0, 99.99999996, " 100.0000000"},
    {'F', 12, 7, 0, -99.99999996, "-100.0000000"},
    {'F', 12, 7, 0, 10000.0, "************"},
    {'F', 12, 7, 0, -1000.0, "************"},
    {'F', 12, 7, 0, kNaN, "         NaN"},
    {'F', 12, 7, 0, kInf, "    Infinity"},
    {'F', 12, 7, 0, -kInf, "   -Infinity"},
    {'F', 12, 8, 0, 0.0, "  0.00000000"},
    {'F', 12, 8, 0, -0.0, " -0.00000000"},
    {'F', 12, 8, 0, 3.14159265358979, "  3.14159265"},
    {'F', 12, 8, 0, -2.718281828459045, " -2.71828183"},
    {'F', 12, 8, 0, -0.0004, " -0.00040000"},
    {'F', 12, 8, 0, 9.999999996, " 10.00000000"},
    {'F', 12, 8, 0, -9.999999996, "-10.00000000"},
    {'F', 12, 8, 0, 1000.0, "************"},
    {'F', 12, 8, 0, -100.0, "************"},
    {'F', 12, 8, 0, kNaN, "         NaN"},
    {'F', 12, 8, 0, kInf, "    Infinity"},
    {'F', 12, 8, 0, -kInf, "   -Infinity"},
    {'F', 15, 8, 0, 0.0, "     0.00000000"},
    {'F', 15, 8, 0, -0.0, "    -0.00000000"},
    {'F', 15, 8, 0, 3.14159265358979, "     3.14159265"},
    {'F', 15, 8, 0, -2.718281828459045, "    -2.71828183"},
    {'F', 15, 8, 0, -0.0004, "    -0.00040000"},
    {'F', 15, 8, 0, 999.999999996, "  1000.00000000"},
    {'F', 15, 8, 0, -999.999999996, " -1000.00000000"},
    {'F', 15, 8, 0, 1000000.0, "***************"},
    {'F', 15, 8, 0, -100000.0, "***************"},
    {'F', 15, 8, 0, kNaN, "            NaN"},
    {'F', 15, 8, 0, kInf, "       Infinity"},
    {'F', 15, 8, 0, -kInf, "      -Infinity"},
    {'F', 15, 10, 0, 0.0, "   0.0000000000"},
    {'F', 15, 10, 0, -0.0, "  -0.0000000000"},
    {'F', 15, 10, 0, 3.14159265358979, "   3.1415926536"},
    {'F', 15, 10, 0, -2.718281828459045, "  -2.7182818285"},
    {'F', 15, 10, 0, -0.0004, "  -0.0004000000"},
    {'F', 15, 10, 0, 0.99999999996, "   1.0000000000"},
    {'F', 15, 10, 0, -0.99999999996, "  -1.0000000000"},
    {'F', 15, 10, 0, 10000.0, "***************"},
    {'F', 15, 10, 0, -1000.0, "***************"},
    {'F', 15, 10, 0, kNaN, "            NaN"},
    {'F', 15, 10, 0, kInf, "       Infinity"},
    {'F', 15, 10, 0, -kInf, "      -Infinity"},
    {'F', 20, 15, 0, 0.0, "   0.000000000000000"},
    {'F', 20, 15, 0, -0.0, "  -0.000000000000000"},
    {'F', 20, 15, 0, 3.14159265358979, "   3.141592653589790"},
    {'F', 20, 15, 0, -2.718281828459045, "  -2.718281828459045"},
    {'F', 20, 15, 0, -0.0004, "  -0.000400000000000"},
    {'F', 20, 15, 0, 0.9999999999999996, "   1.000000000000000"},
    {'F', 20, 15, 0, -0.9999999999999996, "  -1.000000000000000"},
    {'F', 20, 15, 0, 10000.0, "********************"},
    {'F', 20, 15, 0, -1000.0, "********************"},
    {'F', 20, 15, 0, kNaN, "                 NaN"},
    {'F', 20, 15, 0, kInf, "            Infinity"},
    {'F', 20, 15, 0, -kInf, "           -Infinity"},
    {'F', 4, 2, 0, 0.125, "0.12"},
    {'F', 4, 2, 0, 0.375, "0.38"},
    {'F', 4, 2, 0, 2.675, "2.67"},
    {'F', 4, 3, 0, 0.5, ".500"},
    {'F', 4, 3, 0, -0.5, "****"},
    {'F', 4, 2, 0, -0.001, "-.00"},
    {'F', 3, 2, 0, -0.001, "***"},
    {'F', 3, 2, 0, 0.001, ".00"},
    {'F', 3, 2, 0, -kInf, "***"},
    {'F', 2, 1, 0, kNaN, "**"},
    {'F', 1, 0, 0, 0.4, "*"},
    {'E', 15, 4, 0, 0.0, "     0.0000E+00"},
    {'E', 15, 4, 0, -0.0, "    -0.0000E+00"},
    {'E', 15, 4, 0, 1234.5678, "     0.1235E+04"},
    {'E', 15, 4, 0, -0.000123456789, "    -0.1235E-03"},
    {'E', 15, 4, 0, 0.99999999, "     0.1000E+01"},
    {'E', 15, 4, 0, 0.999999999, "     0.1000E+01"},
    {'E', 15, 4, 0, 9.99996, "     0.1000E+02"},
    {'E', 15, 4, 0, 1.2345678e+100, "     0.1235+101"},
    {'E', 15, 4, 0, -1.2345678e-100, "    -0.1235E-99"},
    {'E', 15, 4, 0, 1e-99, "     0.1000E-98"},
    {'E', 15, 4, 0, 1.5e-101, "     0.1500-100"},
    {'E', 15, 4, 0, 1.7976931348623157e+308, "     0.1798+309"},
    {'E', 15, 4, 0, 5e-324, "     0.4941-323"},
    {'E', 15, 4, 0, kNaN, "            NaN"},
    {'E', 15, 4, 0, kInf, "       Infinity"},
    {'E', 15, 4, 0, -kInf, "      -Infinity"},
    {'E', 15, 7, 0, 0.0, "  0.0000000E+00"},
    {'E', 15, 7, 0, -0.0, " -0.0000000E+00"},
    {'E', 15, 7, 0, 1234.5678, "  0.1234568E+04"},
    {'E', 15, 7, 0, -0.000123456789, " -0.1234568E-03"},
    {'E', 15, 7, 0, 0.99999999, "  0.1000000E+01"},
    {'E', 15, 7, 0, 0.999999999, "  0.1000000E+01"},
    {'E', 15, 7, 0, 9.99996, "  0.9999960E+01"},
    {'E', 15, 7, 0, 1.2345678e+100, "  0.1234568+101"},
    {'E', 15, 7, 0, -1.2345678e-100, " -0.1234568E-99"},
    {'E', 15, 7, 0, 1e-99, "  0.1000000E-98"},
    {'E', 15, 7, 0, 1.5e-101, "  0.1500000-100"},
    {'E', 15, 7, 0, 1.7976931348623157e+308, "  0.1797693+309"},
    {'E', 15, 7, 0, 5e-324, "  0.4940656-323"},
    {'E', 15, 7, 0, kNaN, "            NaN"},
    {'E', 15, 7, 0, kInf, "       Infinity"},
    {'E', 15, 7, 0, -kInf, "      -Infinity"},
    {'E', 15, 8, 0, 0.0, " 0.00000000E+00"},
    {'E', 15, 8, 0, -0.0, "-0.00000000E+00"},
    {'E', 15, 8, 0, 1234.5678, " 0.12345678E+04"},
    {'E', 15, 8, 0, -0.000123456789, "-0.12345679E-03"},
    {'E', 15, 8, 0, 0.99999999, " 0.99999999E+00"},
    {'E', 15, 8, 0, 0.999999999, " 0.10000000E+01"},
    {'E', 15, 8, 0, 9.99996, " 0.99999600E+01"},
    {'E', 15, 8, 0, 1.2345678e+100, " 0.12345678+101"},
    {'E', 15, 8, 0, -1.2345678e-100, "-0.12345678E-99"},
    {'E', 15, 8, 0, 1e-99, " 0.10000000E-98"},
    {'E', 15, 8, 0, 1.5e-101, " 0.15000000-100"},
    {'E', 15, 8, 0, 1.7976931348623157e+308, " 0.17976931+309"},
    {'E', 15, 8, 0, 5e-324, " 0.49406565-323"},
    {'E', 15, 8, 0, kNaN, "            NaN"},
    {'E', 15, 8, 0, kInf, "       Infinity"},
    {'E', 15, 8, 0, -kInf, "      -Infinity"},
    {'E', 20, 4, 3, 0.0, "         0.0000E+000"},
    {'E', 20, 4, 3, -0.0, "        -0.0000E+000"},
    {'E', 20, 4, 3, 1234.5678, "         0.1235E+004"},
    {'E', 20, 4, 3, -0.000123456789, "        -0.1235E-003"},
    {'E', 20, 4, 3, 0.99999999, "         0.1000E+001"},
    {'E', 20, 4, 3, 0.999999999, "         0.1000E+001"},
    {'E', 20, 4, 3, 9.99996, "         0.1000E+002"},
    {'E', 20, 4, 3, 1.2345678e+100, "         0.1235E+101"},
    {'E', 20, 4, 3, -1.2345678e-100, "        -0.1235E-099"},
    {'E', 20, 4, 3, 1e-99, "         0.1000E-098"},
    {'E', 20, 4, 3, 1.5e-101, "         0.1500E-100"},
    {'E', 20, 4, 3, 1.7976931348623157e+308, "         0.1798E+309"},
    {'E', 20, 4, 3, 5e-324, "         0.4941E-323"},
    {'E', 20, 4, 3, kNaN, "                 NaN"},
    {'E', 20, 4, 3, kInf, "            Infinity"},
    {'E', 20, 4, 3, -kInf, "           -Infinity"},
    {'E', 25, 6, 3, 0.0, "            0.000000E+000"},
    {'E', 25, 6, 3, -0.0, "           -0.000000E+000"},
    {'E', 25, 6, 3, 1234.5678, "            0.123457E+004"},
    {'E', 25, 6, 3, -0.000123456789, "           -0.123457E-003"},
    {'E', 25, 6, 3, 0.99999999, "            0.100000E+001"},
    {'E', 25, 6, 3, 0.999999999, "            0.100000E+001"},
    {'E', 25, 6, 3, 9.99996, "            0.999996E+001"},
    {'E', 25, 6, 3, 1.2345678e+100, "            0.123457E+101"},
    {'E', 25, 6, 3, -1.2345678e-100, "           -0.123457E-099"},
    {'E', 25, 6, 3, 1e-99, "            0.100000E-098"},
    {'E', 25, 6, 3, 1.5e-101, "            0.150000E-100"},
    {'E', 25, 6, 3, 1.7976931348623157e+308, "            0.179769E+309"},
    {'E', 25, 6, 3, 5e-324, "            0.494066E-323"},
    {'E', 25, 6, 3, kNaN, "                      NaN"},
    {'E', 25, 6, 3, kInf, "                 Infinity"},
    {'E', 25, 6, 3, -kInf, "                -Infinity"},
    {'E', 10, 4, 0, 12345678000.0, "0.1235E+11"},
    {'E', 10, 4, 0, -12345678000.0, "-.1235E+11"},
    {'E', 11, 4, 0, -12345678000.0, "-0.1235E+11"},
    {'E', 20, 4, 1, 12345678000.0, "********************"},
    {'E', 20, 4, 2, 1.2345678e+100, "********************"},
    {'E', 10, 4, 2, -1e-05, "-.1000E-04"},
    {'E', 3, 1, 0, kNaN, "NaN"},
    {'E', 8, 1, 0, -kInf, "    -Inf"},
    {'E', 9, 1, 0, -kInf, "-Infinity"},
    // Field sizes far from the suite's own: wide exponents, decimals that leave no room.
    {'E', 40, 4, 20, 1.5e+200, "            0.1500E+00000000000000000201"},
    {'E', 12, 4, 9, 1.5e+200, "************"},
    {'F', 3, 3, 0, 0.0, "***"},
    {'F', 4, 4, 0, 0.5, "****"},
    {'F', 5, 4, 0, 0.5, ".5000"},
    {'F', 60, 50, 0, 1.0 / 3.0, "        0.33333333333333331482961625624739099293947219848633"},
};

// The value is 64 bits wide so that a row can hold 2147483648, one more than a 32-bit integer can
// take.
struct IntCase {
    std::int64_t v;
    int w;
    const char* want;
};
// The same nine values at each width from 1 to 8, right-justified. The sign takes a column of its
// own, so 42 fits I2 but -42 needs I3. 12345678 and -1234567 both take eight characters and first
// appear at width 8, while 2147483648 needs ten and is asterisks throughout.
const IntCase kInt[] = {
    {0, 1, "0"},
    {7, 1, "7"},
    {-7, 1, "*"},
    {42, 1, "*"},
    {-42, 1, "*"},
    {12345678, 1, "*"},
    {-1234567, 1, "*"},
    {-12345678, 1, "*"},
    {2147483648, 1, "*"},
    {0, 2, " 0"},
    {7, 2, " 7"},
    {-7, 2, "-7"},
    {42, 2, "42"},
    {-42, 2, "**"},
    {12345678, 2, "**"},
    {-1234567, 2, "**"},
    {-12345678, 2, "**"},
    {2147483648, 2, "**"},
    {0, 3, "  0"},
    {7, 3, "  7"},
    {-7, 3, " -7"},
    {42, 3, " 42"},
    {-42, 3, "-42"},
    {12345678, 3, "***"},
    {-1234567, 3, "***"},
    {-12345678, 3, "***"},
    {2147483648, 3, "***"},
    {0, 4, "   0"},
    {7, 4, "   7"},
    {-7, 4, "  -7"},
    {42, 4, "  42"},
    {-42, 4, " -42"},
    {12345678, 4, "****"},
    {-1234567, 4, "****"},
    {-12345678, 4, "****"},
    {2147483648, 4, "****"},
    {0, 5, "    0"},
    {7, 5, "    7"},
    {-7, 5, "   -7"},
    {42, 5, "   42"},
    {-42, 5, "  -42"},
    {12345678, 5, "*****"},
    {-1234567, 5, "*****"},
    {-12345678, 5, "*****"},
    {2147483648, 5, "*****"},
    {0, 6, "     0"},
    {7, 6, "     7"},
    {-7, 6, "    -7"},
    {42, 6, "    42"},
    {-42, 6, "   -42"},
    {12345678, 6, "******"},
    {-1234567, 6, "******"},
    {-12345678, 6, "******"},
    {2147483648, 6, "******"},
    {0, 7, "      0"},
    {7, 7, "      7"},
    {-7, 7, "     -7"},
    {42, 7, "     42"},
    {-42, 7, "    -42"},
    {12345678, 7, "*******"},
    {-1234567, 7, "*******"},
    {-12345678, 7, "*******"},
    {2147483648, 7, "*******"},
    {0, 8, "       0"},
    {7, 8, "       7"},
    {-7, 8, "      -7"},
    {42, 8, "      42"},
    {-42, 8, "     -42"},
    {12345678, 8, "12345678"},
    {-1234567, 8, "-1234567"},
    {-12345678, 8, "********"},
    {2147483648, 8, "********"},
};

// A row with w of 0 never reaches fmt::A: TextAndBlanks compares the text with itself and the
// gfortran run skips the row.
struct TextCase {
    const char* s;
    int w;  // 0: A at the text's own length
    const char* want;
};
// A field wider than the text pads on the left, so "abc" under A5 is "  abc". A narrower one keeps
// the leftmost characters, so A2 gives "ab". Trailing blanks in the text are part of it and must
// survive.
const TextCase kText[] = {
    {"abc", 0, "abc"},
    {"ab  ", 0, "ab  "},
    {"", 0, ""},
    {"abc", 5, "  abc"},
    {"abc", 2, "ab"},
    {"abc", 3, "abc"},
};

struct BlankCase {
    int n;
    const char* want;
};
const BlankCase kBlank[] = {
    {1, " "},
    {3, "   "},
    {8, "        "},
};

// A bare const char* converts to bool, so the wrapper makes a row say outright that an item is
// text. It only points at the characters and does not own them; the rows use string literals,
// which live as long as the program.
struct S {
    const char* s;
};
using Item = std::variant<S, double, std::int32_t, bool>;
// The items of one row form a single record, in order. Their neighbours matter, since the blank
// between two items depends on the types on both sides.
struct ListCase {
    std::vector<Item> items;
    const char* want;
};
// The table is built on the first call and then shared, so the returned reference stays valid for
// later callers. Both the fixed-text test and the gfortran comparison walk it.
const std::vector<ListCase>& list_cases()
{
    // Two texts in a row are joined without a blank, but text beside a number or a logical gets
    // one. A real in fixed form keeps five blanks where an exponent such as E+017 would stand, and
    // these count in the comparison. The rows sit on both sides of the switch to exponent form:
    // 0.1 and 99999999999999984 stay fixed, 0.09999999999999999 and 1e17 do not. double(0.95f)
    // shows the rounding error of a float widened to double.
    static const std::vector<ListCase> cases = {
        {{S{"abc"}, S{"def"}}, " abcdef"},
        {{S{"x="}, 1.5}, " x=   1.5000000000000000     "},
        {{1.5, S{"x"}}, "   1.5000000000000000      x"},
        {{std::int32_t{3}, S{"abc"}}, "           3 abc"},
        {{std::int32_t{1}, std::int32_t{INT32_MIN}, std::int32_t{2147483647}}, "           1 -2147483648  2147483647"},
        {{true, false}, " T F"},
        {{S{"a"}, true, S{"b"}, std::int32_t{-3}, S{"c"}, 2.5, S{"d"}}, " a T b          -3 c   2.5000000000000000      d"},
        {{0.0, -0.0, 0.1, -0.1, 0.09999999999999999}, "   0.0000000000000000       -0.0000000000000000       0.10000000000000001      -0.10000000000000001        9.9999999999999992E-002"},
        {{1e+16, 99999999999999984.0, 1e+17, 123.456, 0.95, double(0.95f)}, "   10000000000000000.        99999999999999984.        1.0000000000000000E+017   123.45600000000000       0.94999999999999996       0.94999998807907104     "},
        {{1e+100, -1e-300, 5e-324, 1.7976931348623157e+308, 0.9999999999999999, 1e-05}, "   1.0000000000000000E+100  -1.0000000000000000E-300   4.9406564584124654E-324   1.7976931348623157E+308  0.99999999999999989        1.0000000000000001E-005"},
        {{kNaN, kInf, -kInf, std::int32_t{0}}, "                       NaN                  Infinity                 -Infinity           0"},
        {{S{""}}, " "},
        {{S{"Run time="}, 12.25, S{" s"}}, " Run time=   12.250000000000000       s"},
    };
    return cases;
}

// Both the fixed table test and the gfortran comparison format through this function, so the two
// check the same call for a given row.
std::string num_out(const NumCase& c)
{
    return c.kind == 'F' ? fmt::F(c.v, c.w, c.d) : fmt::E(c.v, c.w, c.d, c.e);
}

// Spells the row as a Fortran descriptor: {'F', 6, 2, 0} becomes F6.2 and {'E', 20, 4, 3} becomes
// E20.4E3. Besides labelling failures, the text is pasted into the generated program's format
// strings, so it must stay valid Fortran.
std::string desc(const NumCase& c)
{
    // The char is added to a std::string, which appends it as a character. Adding it to c.w or
    // another integer first would do arithmetic on the character code instead.
    std::string s = c.kind + std::to_string(c.w) + "." + std::to_string(c.d);
    // Leaving out the part for 0 matters because E15.4 and E15.4E2 are different requests: with an
    // explicit two-digit exponent a value like 1.2345678e+100 becomes asterisks rather than losing
    // the E.
    if (c.e > 0) s += "E" + std::to_string(c.e);
    return s;
}

// Uses a fresh ListOut for each record, because the leading blank and the separators depend on
// what was already written to it.
std::string list_out(const std::vector<Item>& items)
{
    fmt::ListOut out;
    for (const Item& it : items) std::visit([&](auto v) {
            // The choice has to be made at compile time: the lambda is instantiated for each
            // alternative, and v.s does not exist for double, int32_t or bool. Those three keep
            // their own type on the way into operator<<, so a logical is not written as an
            // integer.
            if constexpr (std::is_same_v<decltype(v), S>) out << v.s;
            else out << v;
        }, it);
    return out.str();
}

// ---- input

struct RealRead {
    const char* text;
    fmt::ReadStatus st;
    double v;  // after the read, starting from -7; unchanged on Null and errors
};
// A blank, tab, comma or slash ends an item. A comma or slash before any value gives Null, while a
// text with nothing but blanks gives Eof. The exponent letter may be missing, so 1.5+3 is 1500. A
// repeat count hands over its value once (3*1.5 is 1.5), 3* is a null value and 0* is an error.
// Overflow is not an error but reads as infinity. The last row holds a real tab character inside
// the literal; turning it into blanks would lose that case.
const RealRead kReal[] = {
    {"0.95", Ok, 0.95},
    {"-1", Ok, -1.0},
    {"1e-8", Ok, 1e-08},
    {"1d-8", Ok, 1e-08},
    {"1D-8", Ok, 1e-08},
    {"1E+3", Ok, 1000.0},
    {"  2000 observations", Ok, 2000.0},
    {"5,6", Ok, 5.0},
    {",5", Null, -7.0},
    {"/", Null, -7.0},
    {"   ", Eof, -7.0},
    {"", Eof, -7.0},
    {"1.5", Ok, 1.5},
    {"abc", Err, -7.0},
    {"1.e5", Ok, 100000.0},
    {".5", Ok, 0.5},
    {"-.5", Ok, -0.5},
    {"+5", Ok, 5.0},
    {"1.5+3", Ok, 1500.0},
    {"1.5-3", Ok, 0.0015},
    {"1e400", Ok, kInf},
    {"-1e400", Ok, -kInf},
    {"1e-400", Ok, 0.0},
    {"4.9e-324", Ok, 5e-324},
    {"inf", Ok, kInf},
    {"-Infinity", Ok, -kInf},
    {"nan", Ok, kNaN},
    {"3*1.5", Ok, 1.5},
    {"3*", Null, -7.0},
    {"0*5", Err, -7.0},
    {"1e", Err, -7.0},
    {"1e+", Err, -7.0},
    {"1.5.3", Err, -7.0},
    {"1.5e3x", Err, -7.0},
    {"0x10", Err, -7.0},
    {".", Err, -7.0},
    {"+", Err, -7.0},
    {"d5", Err, -7.0},
    {"1..", Err, -7.0},
    {"+.e3", Err, -7.0},
    {" 2.5/", Ok, 2.5},
    {"007", Ok, 7.0},
    {"1.5	x", Ok, 1.5},
};

// The target starts from -7 here as well, and only an Ok row's v is compared as a converted value.
struct IntRead {
    const char* text;
    fmt::ReadStatus st;
    std::int32_t v;
};
// The limits are tested from both sides: 2147483647 and -2147483648 are read, and one step further
// is a conversion error rather than a wrapped value. A decimal point or exponent is an error too,
// even for 1e5, whose value is a whole number.
const IntRead kIntRead[] = {
    {"100", Ok, 100},
    {"  2000 observations", Ok, 2000},
    {"5,6", Ok, 5},
    {",5", Null, -7},
    {"/", Null, -7},
    {"1.5", Err, -7},
    {"1e5", Err, -7},
    {"2147483647", Ok, 2147483647},
    {"2147483648", Err, -7},
    {"-2147483648", Ok, INT32_MIN},
    {"-2147483649", Err, -7},
    {"+5", Ok, 5},
    {"-", Err, -7},
    {"5x", Err, -7},
    {"5/", Ok, 5},
    {"007", Ok, 7},
    {"3*7", Ok, 7},
    {"", Eof, -7},
    {"   ", Eof, -7},
    {"99999999999999999999", Err, -7},
    {"0", Ok, 0},
};

struct LogRead {
    const char* text;
    fmt::ReadStatus st;
    bool v;  // starting from false
};
// One optional period followed by T or F in either case decides the value, and whatever follows up
// to a separator is ignored, so "Tabc," and ".true.x" both read as true. A second period, as in
// "..t", or any other letter is an error.
const LogRead kLog[] = {
    {".TRUE.", Ok, true},
    {"T", Ok, true},
    {"false", Ok, false},
    {".f.", Ok, false},
    {"t", Ok, true},
    {"Tabc,", Ok, true},
    {".t/", Ok, true},
    {"fa lse", Ok, false},
    {".true.x", Ok, true},
    {"x", Err, false},
    {".", Err, false},
    {"..t", Err, false},
    {"yes", Err, false},
    {",T", Null, false},
    {"", Eof, false},
    {"F", Ok, false},
};

struct ChrRead {
    const char* text;
    fmt::ReadStatus st;
    const char* v;  // into 8 characters, starting from "zzzzzzzz"
};
// Inside quotes a doubled delimiter stands for one, so 'it''s' reads as it's, and the other kind
// of quote is an ordinary character. A quote in the middle of an unquoted word is ordinary too. A
// quoted text that runs to the end of the input is accepted, but characters straight after the
// closing quote are an error. '' is a real value of eight blanks, unlike the null value in ",x",
// which leaves the variable alone.
const ChrRead kChr[] = {
    {"Report.txt x", Ok, "Report.t"},
    {"Report x", Ok, "Report  "},
    {"'a b' c", Ok, "a b     "},
    {"\"a b\"", Ok, "a b     "},
    {"'it''s'", Ok, "it's    "},
    {"\"a\"\"b\"", Ok, "a\"b     "},
    {"'a\"b'", Ok, "a\"b     "},
    {"'abc", Ok, "abc     "},
    {"abc'd", Ok, "abc'd   "},
    {"abcdefghijk", Ok, "abcdefgh"},
    {"a,b", Ok, "a       "},
    {"a/b", Ok, "a       "},
    {"'ab'cd", Err, "zzzzzzzz"},
    {"''", Ok, "        "},
    {",x", Null, "zzzzzzzz"},
    {"", Eof, "zzzzzzzz"},
    {"2*abc", Ok, "abc     "},
    {"  'x y' ", Ok, "x y     "},
};

struct FRead {
    const char* field;
    fmt::ReadStatus st;  // Ok or Err
    double v;
};
// Each field is ten characters, read as F10.4. Without a decimal point the last four digits are
// decimals, so 12345 reads as 1.2345, and an exponent applies on top: 12345e2 is 1.2345 times 100,
// or 123.45. A written point overrides the implied one. Blanks are skipped even between digits, so
// "  1 2 3 4 " is 0.1234, and an all-blank field is zero.
const FRead kF10[] = {
    {"    1.5000", Ok, 1.5},
    {"     12345", Ok, 1.2345},
    {"  1 2 3 4 ", Ok, 0.1234},
    {"          ", Ok, 0.0},
    {"  -12.5e2 ", Ok, -1250.0},
    {"12345e2   ", Ok, 123.45},
    {"1.5+2     ", Ok, 150.0},
    {"1.5d-1    ", Ok, 0.15},
    {" 1.5 E 1  ", Ok, 15.0},
    {"       NaN", Ok, kNaN},
    {"  Infinity", Ok, kInf},
    {"      -Inf", Ok, -kInf},
    {"**********", Err, -7.0},
    {"1.5e      ", Err, -7.0},
    {"+.5       ", Ok, 0.5},
    {"1,5       ", Err, -7.0},
    {"1.5x      ", Err, -7.0},
    {"-0        ", Ok, -0.0},
    {" 123456789", Ok, 12345.6789},
};

bool same_double(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Turns a status into a word so that a failed expectation prints ConvError or Eof instead of a
// number.
const char* name(fmt::ReadStatus s)
{
    switch (s) {
    case fmt::ReadStatus::Ok: return "Ok";
    case fmt::ReadStatus::Null: return "Null";
    case fmt::ReadStatus::ConvError: return "ConvError";
    case fmt::ReadStatus::Eof: return "Eof";
    }
    // Reached only if the value matches none of the enumerators above.
    return "?";
}

}  // namespace

// The rows also fix how infinity is spelled: the full word is used as soon as it fits with its
// sign. Width 8 holds Infinity but gives -Inf for the negative value, and E9.1 is just wide enough
// for -Infinity. Rounding comes before the width check, so 9.99951 under F6.3 becomes 10.000 and
// fits, while -9.99951 needs one more column and turns into asterisks.
TEST(FormatOut, FixedAndExponentFields)
{
    // EXPECT does not stop the loop, so one run reports each row that differs.
    for (const NumCase& c : kNum)
        EXPECT_EQ(num_out(c), c.want) << desc(c) << " of " << c.v;
}

// Sizes no gfortran format would be written with must still give a field, not a crash.
TEST(FormatOut, AbsurdSizesStayInsideTheField)
{
    const std::string wide = fmt::E(1.5e200, 200, 4, 150);
    // The 200 columns are 42 blanks, the eight characters 0.1500E+ and 150 exponent digits, of
    // which 147 are leading zeros before 201.
    EXPECT_EQ(wide, std::string(42, ' ') + "0.1500E+" + std::string(147, '0') + "201");
    // A negative exponent width and, on the next line, an E field without decimals both fill the
    // field with asterisks.
    EXPECT_EQ(fmt::E(1.5e200, 12, 4, -1), "************");
    EXPECT_EQ(fmt::E(1.5, 12, 0, 0), "************");
    // Adding room for the point or a sign to INT_MAX decimals would overflow an int, so this row
    // fails if the width is worked out with such a sum.
    EXPECT_EQ(fmt::F(0.5, 4, INT_MAX), "****");
    EXPECT_EQ(fmt::F(0.5, 0, 2), "");
    EXPECT_EQ(fmt::I(5, -3), "");
    EXPECT_EQ(fmt::A("abc", -1), "");
}

TEST(FormatOut, IntegerFields)
{
    for (const IntCase& c : kInt) EXPECT_EQ(fmt::I(c.v, c.w), c.want) << "I" << c.w << " of " << c.v;
}

TEST(FormatOut, TextAndBlanks)
{
    for (const TextCase& c : kText) {
        // A row of width 0 stands for A without a width, where the text passes through unchanged,
        // so no call is made for it.
        std::string got = c.w == 0 ? std::string(c.s) : fmt::A(c.s, c.w);
        EXPECT_EQ(got, c.want) << "A" << c.w << " of '" << c.s << "'";
    }
    for (const BlankCase& c : kBlank) EXPECT_EQ(fmt::X(c.n), c.want);
    EXPECT_EQ(fmt::X(0), "");
    // ld gives the text as the start of a list-directed record, with the one leading blank that
    // ListOut also writes.
    EXPECT_EQ(fmt::ld("Run time="), " Run time=");
}

TEST(FormatOut, ListDirectedRecords)
{
    for (const ListCase& c : list_cases()) EXPECT_EQ(list_out(c.items), c.want);
    // An empty record is the one leading blank.
    EXPECT_EQ(fmt::ListOut().str(), " ");
}

// The variable is set to -7 before each read, so the check on v covers both halves of the
// contract: a successful read stores the value, and a null value, an error or the end of the text
// leaves the variable as it was.
TEST(FormatIn, ListDirectedReal)
{
    for (const RealRead& c : kReal) {
        double v = -7.0;
        fmt::ReadStatus st = fmt::read_item(c.text, v);
        // One side has to be a std::string. With two const char* operands EXPECT_EQ would compare
        // addresses and not the words.
        EXPECT_EQ(name(st), std::string(name(c.st))) << "'" << c.text << "'";
        double want = c.st == Ok ? c.v : -7.0;
        EXPECT_TRUE(same_double(v, want)) << "'" << c.text << "' gave " << v;
    }
    double v = 0.0;
    // ASSERT rather than EXPECT from here on, because v is reused and would still hold the
    // previous result if a read failed.
    ASSERT_EQ(fmt::read_item("0.95", v), Ok);
    EXPECT_EQ(v, 0.95);
    ASSERT_EQ(fmt::read_item("1e-320", v), Ok);  // subnormal, not flushed
    EXPECT_EQ(v, 1e-320);
    // The twenty exponent digits do not fit a 64-bit integer either, so a reader that simply
    // accumulates them would wrap and could end up with any exponent. The sign of the exponent
    // still has to decide between infinity and zero.
    ASSERT_EQ(fmt::read_item("1e99999999999999999999", v), Ok);  // exponent beyond any int
    EXPECT_EQ(v, kInf);
    // Underflow keeps the sign of the number. The sign bit is tested separately because -0.0 ==
    // 0.0 holds.
    ASSERT_EQ(fmt::read_item("-0.000001e-99999999999999999999", v), Ok);
    EXPECT_TRUE(v == 0.0 && std::signbit(v));
}

TEST(FormatIn, ListDirectedInteger)
{
    for (const IntRead& c : kIntRead) {
        std::int32_t v = -7;
        fmt::ReadStatus st = fmt::read_item(c.text, v);
        EXPECT_EQ(name(st), std::string(name(c.st))) << "'" << c.text << "'";
        EXPECT_EQ(v, c.st == Ok ? c.v : -7) << "'" << c.text << "'";
    }
}

TEST(FormatIn, ListDirectedLogical)
{
    for (const LogRead& c : kLog) {
        bool v = false;
        fmt::ReadStatus st = fmt::read_item(c.text, v);
        EXPECT_EQ(name(st), std::string(name(c.st))) << "'" << c.text << "'";
        // Starting from false, a variable left alone looks the same as one that was read as false.
        // Only the status tells them apart in this loop, which is why a true is tried below.
        EXPECT_EQ(v, c.st == Ok ? c.v : false) << "'" << c.text << "'";
    }
    bool v = true;  // a null value leaves a true alone as well
    // The blank before the comma is skipped, so the first item is empty and the F behind the comma
    // belongs to the next one.
    EXPECT_EQ(fmt::read_item(" , F", v), Null);
    EXPECT_TRUE(v);
}

TEST(FormatIn, ListDirectedText)
{
    for (const ChrRead& c : kChr) {
        std::string v = "zzzzzzzz";
        // The 8 plays the part of the Fortran variable's declared length: an Ok read must return
        // exactly that many characters, cut or padded with blanks on the right.
        fmt::ReadStatus st = fmt::read_item(c.text, v, 8);
        EXPECT_EQ(name(st), std::string(name(c.st))) << "'" << c.text << "'";
        EXPECT_EQ(v, c.st == Ok ? std::string(c.v) : std::string("zzzzzzzz")) << "'" << c.text << "'";
    }
    // The length is the caller's: padded or cut, whatever the text was.
    std::string v;
    // v is empty at this point, which shows that the result's length comes from the argument and
    // not from the string passed in.
    ASSERT_EQ(fmt::read_item("'a b'", v, 1), Ok);
    EXPECT_EQ(v, "a");
    ASSERT_EQ(fmt::read_item("Report.txt", v, 12), Ok);
    EXPECT_EQ(v, "Report.txt  ");
}

TEST(FormatIn, FixedField)
{
    for (const FRead& c : kF10) {
        double v = -7.0;
        // The 4 is the number of implied decimals. The field width is not passed; it is the length
        // of the text itself. The result is a plain bool, so the rows use only Ok and Err.
        bool ok = fmt::read_F(c.field, 4, v);
        EXPECT_EQ(ok, c.st == Ok) << "'" << c.field << "'";
        EXPECT_TRUE(same_double(v, c.st == Ok ? c.v : -7.0)) << "'" << c.field << "' gave " << v;
    }
    double v = 0.0;
    // With no implied decimals the digits are read as a whole number; with two, below, 1234
    // becomes 12.34.
    ASSERT_TRUE(fmt::read_F("  1234", 0, v));
    EXPECT_EQ(v, 1234.0);
    ASSERT_TRUE(fmt::read_F("1234", 2, v));
    EXPECT_EQ(v, 12.34);
}

// Where this reader keeps to the documented item rules and gfortran 12 does not.
TEST(FormatIn, StricterThanGfortran12)
{
    double v = -7.0;
    // gfortran 12 also ends an item at ';' (only right with decimal=comma) and takes Q as
    // an exponent letter.
    EXPECT_EQ(fmt::read_item("5;6", v), Err);
    // Inputs on which the two readers differ have to stay in this test. In the shared tables they
    // would make SameCharactersAndValues fail wherever gfortran 12 is installed.
    EXPECT_EQ(fmt::read_item("1.5q3", v), Err);
    std::int32_t i = -7;
    EXPECT_EQ(fmt::read_item("5;6", i), Err);
    std::string s;
    // In a text item the semicolon is an ordinary character, so it neither ends the item nor
    // causes an error.
    ASSERT_EQ(fmt::read_item("a;b", s, 3), Ok);
    EXPECT_EQ(s, "a;b");
    // gfortran 12 turns a field without any digit into zero.
    for (const char* f : {".         ", "-         ", "e5        ", "+e        "}) {
        EXPECT_FALSE(fmt::read_F(f, 4, v)) << "'" << f << "'";
        // v still holds its first value because the failed reads above must not have touched it
        // either.
        EXPECT_EQ(v, -7.0);
    }
}

// ---- the same tables through the gfortran on PATH

std::string f_double(double v)
{
    // The value travels to Fortran as its 64 bits written as an integer, so no decimal conversion
    // can change it and NaN, infinities and -0.0 need no special spelling. For example, 1.0
    // becomes transfer(4607182418800017408_8, 0d0).
    std::int64_t b;
    std::memcpy(&b, &v, sizeof b);
    // This is the bit pattern of -0.0. Fortran applies the minus sign to an already parsed
    // constant, and 9223372036854775808 is too large for an 8-byte integer, so the number is built
    // as -huge-1.
    if (b == INT64_MIN) return "transfer(-huge(0_8)-1_8, 0d0)";
    return "transfer(" + std::to_string(b) + "_8, 0d0)";
}

// Builds a Fortran character expression for the text. Tabs are moved out of the quotes as char(9)
// and the pieces joined with //, so the real-number row with a tab becomes '1.5' // char(9) //
// 'x'.
std::string f_text(std::string_view s)
{
    std::string out;
    // True while a quoted piece has been started and not yet closed. A piece is opened only when a
    // character needs it, so a tab at either end leaves no empty quotes behind.
    bool open = false;
    for (char c : s) {
        if (c == '\t') {
            if (open) out += "'";
            open = false;
            if (!out.empty()) out += " // ";
            out += "char(9)";
            continue;
        }
        if (!open) {
            if (!out.empty()) out += " // ";
            out += "'";
            open = true;
        }
        out += c;
        // A single quote inside a Fortran literal is written twice. Without this, rows such as 'a
        // b' would end the literal early and the whole program would not compile.
        if (c == '\'') out += '\'';
    }
    if (open) out += "'";
    // An empty text opens no piece at all, and an empty expression would be a syntax error after
    // "t =".
    return out.empty() ? "''" : out;
}

std::string f_item(const Item& it)
{
    if (auto p = std::get_if<S>(&it)) return f_text(p->s);
    if (auto p = std::get_if<double>(&it)) return f_double(*p);
    if (auto p = std::get_if<bool>(&it)) return *p ? ".true." : ".false.";
    // The other three alternatives are ruled out above, so this get can't throw. A new alternative
    // in Item would need its own branch before this line.
    std::int32_t i = std::get<std::int32_t>(it);
    // The smallest 32-bit integer has the same literal problem as in f_double, so it is also
    // written as an expression.
    return i == INT32_MIN ? "(-huge(0)-1)" : std::to_string(i);
}

// Has to give the same numbers as the merge expression in the generated program: 1 for a positive
// iostat, -1 for a negative one and 0 for success.
int klass(fmt::ReadStatus s) { return s == Err ? 1 : s == Eof ? -1 : 0; }

// Gives the bit pattern as a decimal number, which is what the generated program prints for
// transfer(x, 0_8), so values match only if they are identical to the last bit. All NaNs become
// one word.
std::string bits(double v)
{
    std::int64_t b;
    std::memcpy(&b, &v, sizeof b);
    return std::isnan(v) ? "NaN" : std::to_string(b);
}

// Turns the tables into one Fortran program, compiles and runs it, and compares its output line by
// line with our own results. The expected strings in the tables are not used here; num_out,
// list_out and the read functions are called again. A mismatch therefore means that our code and
// the installed gfortran disagree.
TEST(FormatGfortran, SameCharactersAndValues)
{
    if (test_support::run_command("command -v gfortran >/dev/null 2>&1") != 0) GTEST_SKIP() << "gfortran not on PATH";
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // dir may only be set after the call.
    char tmpl[] = "/tmp/fmtref.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;

    std::ostringstream f;
    // Each generated statement that prints a line must be paired with exactly one push_back, in
    // the same order. One missing or extra entry would shift all later comparisons.
    std::vector<std::string> want;  // our line for each line gfortran writes
    // Fortran wants the declarations before the first statement. t has a deferred length and takes
    // on the length of each text assigned to it, so no padding blanks are added to the input; c
    // and f10 have the fixed lengths that their tests assume.
    f << "program ref\nimplicit none\ndouble precision :: x\ninteger :: i, ios\nlogical :: l\n"
         "character(len=8) :: c\ncharacter(len=:), allocatable :: t\ncharacter(len=10) :: f10\n";
    const std::string st = "merge(1, merge(-1, 0, ios < 0), ios > 0)";
    for (const NumCase& c : kNum) {
        // The brackets mark both ends of the field. The first F6.2 row becomes
        // write(*,'(A,F6.2,A)') '[', transfer(0_8, 0d0), ']'.
        f << "write(*,'(A," << desc(c) << ",A)') '[', " << f_double(c.v) << ", ']'\n";
        want.push_back("[" + num_out(c) + "]");
    }
    for (const IntCase& c : kInt) {
        // The _8 suffix makes the constant 64 bits wide; without it 2147483648 would not fit a
        // default integer.
        f << "write(*,'(A,I" << c.w << ",A)') '[', " << c.v << "_8, ']'\n";
        want.push_back("[" + fmt::I(c.v, c.w) + "]");
    }
    for (const TextCase& c : kText) {
        if (c.w == 0) continue;
        f << "write(*,'(A,A" << c.w << ",A)') '[', " << f_text(c.s) << ", ']'\n";
        want.push_back("[" + fmt::A(c.s, c.w) + "]");
    }
    for (const BlankCase& c : kBlank) {
        f << "write(*,'(A," << c.n << "X,A)') '[', ']'\n";
        want.push_back("[" + fmt::X(c.n) + "]");
    }
    for (const ListCase& c : list_cases()) {
        f << "write(*,*) ";
        for (std::size_t k = 0; k < c.items.size(); ++k) f << (k ? ", " : "") << f_item(c.items[k]);
        f << "\n";
        // No brackets here, because a list-directed write would add its own blanks around them.
        // getline keeps trailing blanks, so they are compared all the same.
        want.push_back(list_out(c.items));
    }
    // Statuses as classes (a null value is a successful read that leaves the variable);
    // the value is compared only when the read succeeded.
    for (const RealRead& c : kReal) {
        // x is set again before each read so that a null value shows as -7 and not as the previous
        // row's result. Fortran leaves the variable undefined after a failed read, so it is put
        // back to -7, which is what our side keeps.
        f << "t = " << f_text(c.text) << "\nx = -7d0\nread(t, *, iostat=ios) x\n"
          << "if (ios /= 0) x = -7d0\nwrite(*,'(I0,1X,I0)') " << st << ", transfer(x, 0_8)\n";
        double v = -7.0;
        // The read is a statement of its own because the operands of + may be evaluated in either
        // order, and bits(v) must see the value after the read.
        int k = klass(fmt::read_item(c.text, v));
        want.push_back(std::to_string(k) + " " + bits(v));
    }
    for (const IntRead& c : kIntRead) {
        f << "t = " << f_text(c.text) << "\ni = -7\nread(t, *, iostat=ios) i\n"
          << "if (ios /= 0) i = -7\nwrite(*,'(I0,1X,I0)') " << st << ", i\n";
        std::int32_t v = -7;
        int k = klass(fmt::read_item(c.text, v));
        want.push_back(std::to_string(k) + " " + std::to_string(v));
    }
    for (const LogRead& c : kLog) {
        f << "t = " << f_text(c.text) << "\nl = .false.\nread(t, *, iostat=ios) l\n"
          << "if (ios /= 0) l = .false.\nwrite(*,'(I0,1X,L1)') " << st << ", l\n";
        bool v = false;
        int k = klass(fmt::read_item(c.text, v));
        // The T or F matches what the L1 descriptor prints after the status and one blank.
        want.push_back(std::to_string(k) + (v ? " T" : " F"));
    }
    for (const ChrRead& c : kChr) {
        f << "t = " << f_text(c.text) << "\nc = 'zzzzzzzz'\nread(t, *, iostat=ios) c\n"
          << "if (ios /= 0) c = 'zzzzzzzz'\nwrite(*,'(I0,1X,A,A,A)') " << st << ", '[', c, ']'\n";
        std::string v = "zzzzzzzz";
        int k = klass(fmt::read_item(c.text, v, 8));
        want.push_back(std::to_string(k) + " [" + v + "]");
    }
    for (const FRead& c : kF10) {
        f << "f10 = " << f_text(c.field) << "\nx = -7d0\nread(f10, '(F10.4)', iostat=ios) x\n"
          << "if (ios /= 0) x = -7d0\nwrite(*,'(I0,1X,I0)') " << st << ", transfer(x, 0_8)\n";
        double v = -7.0;
        // read_F only tells success from failure, so a failure counts as class 1, the same as a
        // positive iostat.
        int k = fmt::read_F(c.field, 4, v) ? 0 : 1;
        want.push_back(std::to_string(k) + " " + bits(v));
    }
    f << "end program\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before gfortran opens it.
    std::ofstream(dir / "ref.f90") << f.str();

    const std::string d = dir.string();
    // Some generated statements, above all the list-directed rows, are longer than the 132 columns
    // gfortran accepts by default, hence the option. Messages go to build.log, which the assertion
    // below points to.
    std::string build = "cd '" + d + "' && gfortran -ffree-line-length-none ref.f90 -o ref >build.log 2>&1";
    ASSERT_EQ(test_support::run_command(build, std::chrono::seconds(30)), 0) << "see " << d << "/build.log";
    std::string runcmd = "cd '" + d + "' && ./ref >out.txt";
    ASSERT_EQ(test_support::run_command(runcmd, std::chrono::seconds(30)), 0);

    std::ifstream in(dir / "out.txt");
    std::string line;
    // Declared outside the loop because the count is checked again after it.
    std::size_t n = 0;
    for (; std::getline(in, line); ++n) {
        // Must come before want[n] is used, since extra output would index past the end of the
        // vector.
        ASSERT_LT(n, want.size()) << "gfortran wrote more lines than expected";
        const std::size_t sp = line.find(' ');
        // Only lines made by bits end this way; the lines for output fields end in a bracket. The
        // number after the first blank is gfortran's bit pattern.
        if (want[n].ends_with(" NaN") && sp != std::string::npos) {
            // NaN payloads may differ: only being NaN counts.
            std::int64_t b = std::strtoll(line.c_str() + sp + 1, nullptr, 10);
            double g;
            std::memcpy(&g, &b, sizeof g);
            // The line is rewritten only if those bits really are a NaN, so an ordinary number
            // still fails. For example, "0 9221120237041090560" becomes "0 NaN", and the status in
            // front is still compared.
            if (std::isnan(g)) line = line.substr(0, sp) + " NaN";
        }
        EXPECT_EQ(want[n], line) << "line " << n + 1 << " of " << d << "/ref.f90's output";
    }
    // Catches a program that stopped early, in which case the loop ends without having looked at
    // the remaining entries.
    EXPECT_EQ(n, want.size());
    // After a failure the directory stays, because the messages refer to ref.f90 and its output
    // there.
    if (!HasFailure()) std::filesystem::remove_all(dir);
}
