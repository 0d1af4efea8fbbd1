#pragma once
// Parameterised cases named by their label, so that a failing case says which one it is, in
// gtest's output and in the names CTest lists, instead of showing the parameter's bytes:
//
//     INSTANTIATE_TEST_SUITE_P(Set, Suite, ::testing::Values(...), test_support::by_label);
//
// and, beside a case struct with a `name` member, `using test_support::PrintTo;`.
#include <gtest/gtest.h>

#include <cctype>
#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

namespace test_support {

// A case that carries its label in `name`.
template <class P>
concept Labelled = requires(const P& p) {
    { p.name } -> std::convertible_to<std::string_view>;
};

inline std::string_view label_of(std::string_view label) { return label; }
template <Labelled P>
std::string_view label_of(const P& c) {
    return c.name;
}

// A test name holds letters, digits and '_' only: "velmora-family3" is named velmora_family3.
inline std::string test_name_of(std::string_view label) {
    std::string n(label);
    for (char& c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) c = '_';
    return n;
}

inline constexpr auto by_label = [](const auto& info) { return test_name_of(label_of(info.param)); };

// Found by argument-dependent lookup once a using-declaration brings it into the case's
// namespace; more constrained than gtest's own printer, so it is the one chosen.
template <Labelled P>
void PrintTo(const P& c, std::ostream* os) {
    *os << label_of(c);
}

}  // namespace test_support
