#pragma once
// Parameter-file readers: each call opens the file, takes the value of the first record
// that starts with the key "name=", closes the file and returns.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context.hpp"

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

}  // namespace toolkit
