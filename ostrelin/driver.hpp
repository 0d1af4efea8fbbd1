#pragma once
// Ostrelin's main routine: settings, the productivity path and its file "zt.bin", the start
// vector (closed form or "ParIni.dat"), the homotopy in delta and then eta, the final solve
// and the reports ("Protocoll.txt", "Summary.txt", the question on "ParIni.dat").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelin/model.hpp"
#include "platform/context.hpp"
#include "platform/vec.hpp"

namespace ostrelin {

// The settings the driver keeps for itself; the others live in MODELPARS.
struct DriverSettings {
    bool initialize = false;
    double lambda = 0, stop1 = 0, stop2 = 0, typx = 0, typS = 0;
    std::int32_t steps1 = 0, steps2 = 0;  // homotopy steps in delta, then in eta
    std::int32_t lags = 0;                // lags per instrument series of the DM statistic
    std::int32_t nofs = 0;                // Monte Carlo paths
    double eta0 = 0, eta1 = 0, delta0 = 0, delta1 = 0;
};

// One GETGAMMA call of a run, as the driver made it.
struct Solve {
    double delta = 0, eta = 0, tol = 0;
    platform::Vec start, result;
    int status = 0;
};

// What became of the question on "ParIni.dat".
enum class StartFileOutcome {
    NotAsked,
    Written,      // answer T: the file holds the result vector
    Declined,     // answer F or end of input: the file was not touched
    NotTorF,      // another answer: counts as no
    TooWide,      // a value would not read back from F10.4: the file was left as it was
    WriteFailed,  // the new file could not be written or put in place: the old one stays
};

// Everything a run keeps, for the reports and for tests.
struct Run {
    Model m;
    DriverSettings d;
    platform::Vec gamma0, gamma1, gamma2, typxv;
    int status = 0;  // of the last GETGAMMA call
    float t0 = 0;    // start time, seconds since midnight
    std::vector<Solve> solves;
    StartFileOutcome start_file = StartFileOutcome::NotAsked;
    std::string start_file_note;  // why the file was left as it was, "" otherwise
};

// Largest fitted sample times coefficients: the fit keeps a few matrices of that size.
inline constexpr std::int64_t kMaxFitEntries = 50'000'000;
// Most homotopy steps per phase; each step is a whole fixed-point solve.
inline constexpr std::int32_t kMaxSteps = 100'000;

// Reads the settings, solves and writes the files.
void main_routine(platform::Context& ctx);
// The same on the caller's run, which keeps the run's state afterwards.
void main_routine(platform::Context& ctx, Run& run);

// The value of a "ParIni.dat" record: its first 10 characters read as an F10.4 field
// (blanks ignored, an all-blank field is 0, four implied decimals without a point). False
// when the field is not a number.
bool read_start_value(std::string_view record, double& v);
// The record "ParIni.dat" holds for v: F10.4.
std::string start_record(double v);

// "Old parameter vector:   New parameter vector:" and one line per coefficient, F8.4,
// 14X, F8.4: the block of a homotopy step in the protocol and of the summary.
std::vector<std::string> vector_lines(const platform::Vec& old_vector,
                                      const platform::Vec& new_vector, int ncoef);

// The report after the last solve: window, accuracy tests, the question, "ParIni.dat",
// "Summary.txt" and the protocol's closing block.
void final_report(platform::Context& ctx, Run& run);

// Writes the records to the file `name` of the run folder so that the old file is never
// lost: a new file beside it, every write and the close checked, then renamed over it.
// A symbolic link stays: the file it leads to is the one replaced. Returns "" on success,
// otherwise why the old file was left as it was.
std::string replace_file(platform::Context& ctx, std::string_view name,
                         const std::vector<std::string>& records);

// The DM statistic of the path the series hold, with 2L + 1 instruments: a constant and L
// lags of consumption and of productivity. p: probabilities in, chi-square quantiles out.
void DMSTAT(platform::Context& ctx, Model& m, int L, double& dm, double p[2]);
// nofs fresh paths from kss with gamma, each tested at 5 % and 95 %: dmcount = (below,
// above, valid paths). Overwrites eps, the states and consumption.
void SIMULATE(platform::Context& ctx, Model& m, int nofs, int L, std::int32_t dmcount[3],
              int ncoef, const platform::Vec& gamma);

}  // namespace ostrelin
