#pragma once
// The calling contract of the programs' accuracy routines: a routine called outside it
// throws std::invalid_argument "<routine>: <what>", a fault of the caller rather than of
// the settings, which the drivers have checked before.
#include <string>

namespace toolkit {

[[noreturn]] void contract(const std::string& who, const std::string& what);

// The series must hold periods 1..n + 1 (`fits` says whether they do); `held` is the
// periods they hold. n < 0 is refused as well.
void check_room(const char* who, bool fits, int held, int n);

// The DM rows: lags >= 0, length >= 1 and ta >= 1.
void check_dm_rows(const char* who, int lags, int length, int ta);

// The expectation function must be given.
void check_expectation(const char* who, bool given);

// Each Monte Carlo path draws `needed` shocks into a series of `held`.
void check_draws(const char* who, int held, int needed);

}  // namespace toolkit
