#pragma once
// The numerical-library services the suite calls: linear solvers with their error codes
// and error actions, the chi-square quantile, the uniform and normal generators, the
// indexed sort, and a few vector helpers. Matrices are column-major with indices from 1.
#include <cstdint>
#include <string>

#include "platform/vec.hpp"

namespace platform {

class Context;

// Error state of the library: the last error code, print and stop actions per severity,
// and the unit that messages go to.
struct LibErrors {
    // Severities: 1 note, 2 alert, 3 warning, 4 fatal, 5 terminal (index 0 unused).
    int print[6] = {0, 0, 0, 1, 1, 1};
    int stop[6] = {0, 0, 0, 0, 1, 1};
    int last_code = 0;
    int message_unit = -1;  // -1: the console's default output
};

// ERSET(severity, print action, stop action). severity 0 means every severity; an action
// of 2 restores that severity's default; 0 switches off, 1 switches on; -1 leaves it.
void ERSET(Context& ctx, int severity, int print_action, int stop_action);
// Code of the most recent library error condition, 0 when none.
int last_error_code(Context& ctx);
// UMACH(-3, unit): library messages go to that unit.
void UMACH(Context& ctx, int n, int unit);

// Error codes reported after the solvers.
inline constexpr int kIllConditioned = 1;    // warning (severity 3)
inline constexpr int kSingular = 2;          // fatal (severity 4); DLSADS: not positive definite
inline constexpr int kBadArgument = 3;       // terminal (severity 5): n, sizes or options wrong

// General system A x = b with iterative refinement; ipath 1 solves A x = b, 2 A' x = b.
// A and b are not changed.
void DLSARG(Context& ctx, int n, const Mat& a, const Vec& b, int ipath, Vec& x);
// Symmetric positive definite system with iterative refinement.
void DLSADS(Context& ctx, int n, const Mat& a, const Vec& b, Vec& x);
// Symmetric positive definite band system, band storage with ncoda codiagonals:
// a(ncoda + 1, j) holds (j, j), a(ncoda + 1 - k, j) holds (j - k, j).
void DLSAQS(Context& ctx, int n, const Mat& a, int ncoda, const Vec& b, Vec& x);
// Inverse of a general matrix, in place. A singular matrix is a fatal condition.
void DLINRG(Context& ctx, int n, Mat& a);
// DLINRG's arithmetic without its error state, for worker threads: 0, kIllConditioned (the
// inverse is stored), kSingular (a is left as it was) or kBadArgument.
int invert_general(int n, Mat& a);
// Inverse chi-square distribution function.
double DCHIIN(Context& ctx, double p, double df);

// The uniform generator: option 1 (multiplier 16807) or option 4 (multiplier 397204094
// with a 128-entry shuffle table), modulo 2^31 - 1. Seeds itself from the local time of
// day at its first draw unless a seed was set.
class Rng {
public:
    void set_option(int option);  // RNOPT
    int option() const { return option_; }
    void set_seed(std::int32_t seed);  // explicit seed, for tests and benchmarks
    std::int32_t seed_value() const { return x_; }
    bool seeded() const { return seeded_; }
    // Next uniform number on (0, 1); seeds from `time_seed` first when not yet seeded.
    double next(std::int32_t time_seed);

private:
    void fill_table();
    std::int32_t step(std::int64_t multiplier);
    int option_ = 1;
    bool seeded_ = false;
    std::int32_t x_ = 0;  // state of the congruential sequence, shared by both options
    // Option 4's shuffle (Bays-Durham, as std::shuffle_order_engine): filled from the
    // sequence at the first option-4 draw after a seed or a switch of option.
    bool table_ready_ = false;
    std::int32_t table_[128] = {};
    std::int32_t y_ = 0;  // last output of the shuffle, selects the next slot
};

// The seed the generator takes from the clock: 10000 h + 100 m + s + 1, or 123457.
std::int32_t time_of_day_seed(Context& ctx);

void RNOPT(Context& ctx, int option);
void RNSET(Context& ctx, std::int32_t seed);
// n uniform numbers on (0, 1) into r[0..n-1].
void dRNUN(Context& ctx, int n, double* r);
// n standard normal numbers, each the inverse normal distribution of one uniform: the
// uniforms of dRNUN turned by normal_quantiles.
void DRNNOR(Context& ctx, int n, double* r);
// The inverse normal distribution of each of r[0..n-1], in place: the draws of DRNNOR from
// those of dRNUN, on any thread.
void normal_quantiles(int n, double* r);
// n integers uniform on 1..k.
void RNUND(Context& ctx, int n, int k, std::int32_t* ir);

// Index (from 1) of the first smallest / largest of x[0..n-1]; 0 when n <= 0.
int index_of_min(int n, const double* x, int stride = 1);
int index_of_max(int n, const double* x, int stride = 1);
// Euclidean norm of x[0..n-1].
double DNRM2(int n, const double* x, int stride = 1);
// Diagonal of a matrix, min(rows, cols) elements.
Vec diagonal(const Mat& a);

// DSORTQX(order, n, x, 1, index): index[0..n-1] receives 1..n ordered by x ascending ('A')
// or descending ('D'); x is not changed.
void DSORTQX(char order, int n, const double* x, int stride, std::int32_t* index);

}  // namespace platform
