/*
 * Throws std::invalid_argument for calls outside the accuracy routines' contract: each check
 * returns silently when its condition holds and otherwise formats the message and ends in
 * contract.
 */
#include "toolkit/contract.hpp"

#include <cstdint>
#include <stdexcept>

namespace toolkit {

void contract(const std::string& who, const std::string& what) {
    throw std::invalid_argument(who + ": " + what);
}

void check_room(const char* who, bool fits, int held, int n) {
    // A negative n is refused even when fits is true. The message adds 1 in 64 bits, so the
    // largest int does not overflow.
    if (n < 0 || !fits)
        contract(who, "the series hold " + std::to_string(held) + " periods, " + std::to_string(std::int64_t(n) + 1) +
                          " needed");
}

void check_dm_rows(const char* who, int lags, int length, int ta) {
    if (lags < 0 || length < 1)
        contract(who, "lags = " + std::to_string(lags) + " and length = " + std::to_string(length) +
                          " (need lags >= 0, length >= 1)");
    if (ta < 1) contract(who, "ta = " + std::to_string(ta) + " (need ta >= 1)");
}

void check_expectation(const char* who, bool given) {
    if (!given) contract(who, "no expectation function");
}

void check_draws(const char* who, int held, int needed) {
    // A series of exactly `needed` draws passes.
    if (held < needed)
        contract(who, "eps holds " + std::to_string(held) + " draws, " + std::to_string(needed) +
                          " needed per path");
}

}  // namespace toolkit
