#pragma once
// The exit codes of every program of the suite, so that a batch job can tell how a run
// ended. A run stopped by a signal exits with 128 + the signal number.
namespace platform::exitcode {

inline constexpr int kSolved = 0;          // the run found its solution
inline constexpr int kUnexpected = 1;      // start-up failure or an unexpected error
inline constexpr int kBadSetting = 2;      // a setting or value that cannot be used
inline constexpr int kLibraryFatal = 3;    // a fatal condition of the numerical library
inline constexpr int kFileError = 4;       // a result file cannot be opened or written
inline constexpr int kBadInputFile = 5;    // a missing or unusable shock or start-vector file
inline constexpr int kNoSolution = 6;      // the run ended without a solution

}  // namespace platform::exitcode
