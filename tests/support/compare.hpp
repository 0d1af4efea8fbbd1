#pragma once
// What the tests of several layers compare and build alike: values bit for bit, places in
// the generator's stream, record files byte for byte, and settings texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/numlib.hpp"
#include "platform/units.hpp"
#include "platform/vec.hpp"

namespace test_support {

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool same_bits(const platform::Vec& a, const platform::Vec& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0;
}
inline bool same_bits(const platform::Mat& a, const platform::Mat& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(),
                       sizeof(double) * static_cast<std::size_t>(a.rows()) *
                           static_cast<std::size_t>(a.cols())) == 0;
}

// True when two generators give the same next numbers (same place in the stream).
inline bool same_stream(platform::Rng a, platform::Rng b) {
    for (int i = 0; i < 4; ++i)
        if (a.next(1) != b.next(1)) return false;
    return true;
}

// A record file's bytes: the head length, the payload, the tail length (little-endian).
inline std::string framed(const std::vector<unsigned char>& payload, std::uint32_t head,
                          std::uint32_t tail) {
    std::string s;
    auto put = [&s](std::uint32_t v) {
        for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>((v >> (8 * b)) & 0xffu));
    };
    put(head);
    s.append(payload.begin(), payload.end());
    put(tail);
    return s;
}
// One record of the doubles, as the shock files hold them.
inline std::string record_of(const std::vector<double>& v) {
    const auto payload = platform::pack_doubles(v.data(), v.size());
    const auto n = static_cast<std::uint32_t>(payload.size());
    return framed(payload, n, n);
}
// One record of n draws of 0.5.
inline std::string shock_record(int n) {
    return record_of(std::vector<double>(static_cast<std::size_t>(n), 0.5));
}

// The whole file, empty when it cannot be read.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The settings text with the value of "key=" replaced, the line's remark kept.
inline std::string with_setting(const std::string& text, const std::string& key,
                                const std::string& value) {
    std::istringstream in(text);
    std::string out, line;
    bool found = false;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            const std::size_t end = line.find_first_of(" \t", key.size() + 1);
            line = key + "=" + value + (end == std::string::npos ? "" : line.substr(end));
            found = true;
        }
        out += line + "\n";
    }
    EXPECT_TRUE(found) << key;
    return out;
}

}  // namespace test_support
