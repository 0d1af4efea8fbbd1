#pragma once
// Parameter-file readers: each call opens the file, takes the value of the first record
// that starts with the key "name=", closes the file and returns.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "platform/vec.hpp"

namespace toolkit {

// The unit the readers use: 99 in Velmora and Tarquen, 10 in Ostrelin.
inline constexpr int kReaderUnit = 99;

void GETD(platform::Context& ctx, std::string_view name, std::string_view file, double& value,
          int unit = kReaderUnit);
void GETI(platform::Context& ctx, std::string_view name, std::string_view file,
          std::int32_t& value, int unit = kReaderUnit);
// value is a text variable of value.size() characters: the result is blank-padded or cut
// to that length.
void GETC(platform::Context& ctx, std::string_view name, std::string_view file,
          std::string& value, int unit = kReaderUnit);
void GETL(platform::Context& ctx, std::string_view name, std::string_view file, bool& value,
          int unit = kReaderUnit);

// At most about 60 characters of a value text for a message, "..." marking a cut.
std::string quoted_value(std::string_view text);

// A start vector of v.size() values from the text file `file` on `unit`: from each record
// the first list-directed item, the rest of the record passed over; a record without an
// item is passed over and a null value leaves the value as it is. Only the first 256
// columns of a record are taken, however long the line. A missing file, too few values or
// an item that is not a finite number end the run (exit code 5) with "<label> <file>: "
// and what is wrong. The file is closed before the run goes on or ends.
void read_start_values(platform::Context& ctx, int unit, std::string_view file,
                       std::string_view label, platform::Vec& v);

}  // namespace toolkit
