#pragma once
// Texts and statistics shared by the programs: run time and date texts, sample
// statistics, the Hodrick-Prescott filter and the correlation table.
#include <string>

#include "platform/context.hpp"
#include "platform/vec.hpp"

namespace toolkit {

// Run time in seconds as a 256-character text of days, hours, minutes and seconds.
std::string ELAPSEDTIME(float t);
// Local date and time as a 50-character text "dd.mm.yyyy  hh:mm:ss" (I2 fields).
std::string MYDATE(platform::Context& ctx);

// Sample standard deviation of x[0..n-1] (divisor n - 1).
double STDEV(int n, const double* x);
// s[0..3]: minimum, maximum, mean, sample standard deviation of x[0..n-1].
void MYSTAT(int n, const double* x, double* s);

// Band storage (3 x n, two codiagonals) of I + lambda K'K, K the second-difference matrix:
// row 3 the diagonal, row 2 of column j the element (j-1, j), row 1 the element (j-2, j).
// Columns outside 1..n are never touched, so any n is safe.
platform::Mat hp_band_matrix(int n, double lambda);
// Cyclical component c = y - trend of the Hodrick-Prescott filter with smoothing lambda.
void HPFILTER(platform::Context& ctx, int n, const double* y, double lambda, double* c);
// R(j, j) the standard deviation of column j of X, R(i, j) for i < j the correlation of
// columns i and j; the strict lower triangle of R is not touched.
void CORRX(int nobs, int nvar, const platform::Mat& x, platform::Mat& r);

}  // namespace toolkit
