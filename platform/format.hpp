#pragma once
// Edit descriptors as the suite's reports use them, character for character as gfortran
// writes them, and the list-directed read of one item.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::fmt {

// Iw: integer right-aligned in w columns; asterisks when it does not fit.
std::string I(std::int64_t v, int w);
// Fw.d
std::string F(double v, int w, int d);
// Ew.d (e == 0) and Ew.dEe (e > 0)
std::string E(double v, int w, int d, int e = 0);
// Aw: a text longer than w keeps its leftmost w characters; a shorter one is preceded by
// blanks, as gfortran writes it. The suite's callers pass texts of exactly w characters.
std::string A(std::string_view s, int w);
// nX
std::string X(int n);

// List-directed output items. A list-directed record is the concatenation of the items
// produced by ListOut, and begins with one blank.
class ListOut {
public:
    ListOut();
    ListOut& operator<<(std::string_view s);
    ListOut& operator<<(const char* s) { return *this << std::string_view(s); }
    ListOut& operator<<(const std::string& s) { return *this << std::string_view(s); }
    ListOut& operator<<(double v);
    ListOut& operator<<(std::int32_t v);
    ListOut& operator<<(bool v);
    const std::string& str() const { return rec_; }
    operator const std::string&() const { return rec_; }

private:
    enum class Last { None, Char, Other };
    std::string rec_;
    Last last_ = Last::None;
};

// Shorthand for a record made of one list-directed text item: " " + s.
std::string ld(std::string_view s);

// Result of reading one list-directed item from a value text.
enum class ReadStatus {
    Ok,         // value converted and stored
    Null,       // null value (comma) or slash: value left unchanged
    ConvError,  // the item cannot be converted to the requested type
    Eof,        // no item at all (blank text)
};

ReadStatus read_item(std::string_view text, double& v);
ReadStatus read_item(std::string_view text, std::int32_t& v);
ReadStatus read_item(std::string_view text, bool& v);
// Text item; the result is blank-padded or cut to `len` characters.
ReadStatus read_item(std::string_view text, std::string& v, std::size_t len);

// Fw.d input field: blanks ignored, d implied decimals when the field has no point.
// Returns false when the field cannot be converted.
bool read_F(std::string_view field, int d, double& v);

}  // namespace platform::fmt
