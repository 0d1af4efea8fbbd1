#include "platform/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform::fmt {
namespace {

std::string stars(int w) { return std::string(w > 0 ? static_cast<std::size_t>(w) : 0, '*'); }

std::string right(std::string_view s, int w)
{
    std::string out(static_cast<std::size_t>(w) - s.size(), ' ');
    out.append(s);
    return out;
}

// NaN and infinities as gfortran writes them in a numeric field of width w: "NaN" needs
// three columns, "Infinity" eight (nine with its minus), the short "Inf" three (four).
std::string infnan(double v, int w)
{
    if (w < 3) return stars(w);
    if (std::isnan(v)) return right("NaN", w);
    if (std::signbit(v)) {
        if (w >= 9) return right("-Infinity", w);
        if (w >= 4) return right("-Inf", w);
        return stars(w);
    }
    return right(w >= 8 ? "Infinity" : "Inf", w);
}

// sign + body in w columns; a leading "0" before the point is dropped when only that
// makes the value fit, as gfortran does.
std::string fit(bool neg, std::string_view body, int w, bool zero_optional)
{
    std::size_t need = body.size() + (neg ? 1 : 0);
    if (need > static_cast<std::size_t>(w) && zero_optional && body.size() > 1 && body[0] == '0' &&
        body[1] == '.') {
        body.remove_prefix(1);
        --need;
    }
    if (need > static_cast<std::size_t>(w)) return stars(w);
    std::string out(static_cast<std::size_t>(w) - need, ' ');
    if (neg) out += '-';
    out.append(body);
    return out;
}

// Decimal digits of |v| rounded to `sig` significant digits (correct rounding of the
// exact binary value, ties to even as the C library does) and the exponent x with
// |v| ~ d.ddd * 10^x. Zero gives zeros and x = 0.
int sig_digits(double a, int sig, char* digits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", sig - 1, a);
    int k = 0;
    const char* p = buf;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    digits[k] = '\0';
    return std::atoi(p + 1);
}

bool is_sep(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '/';
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Skips the blanks before an item, recognises the null value and a repeat count r*.
// On Ok, pos is the first character of the value itself.
ReadStatus item_start(std::string_view t, std::size_t& pos)
{
    pos = 0;
    while (pos < t.size() && is_blank(t[pos])) ++pos;
    if (pos == t.size()) return ReadStatus::Eof;
    if (t[pos] == ',' || t[pos] == '/') return ReadStatus::Null;
    std::size_t q = pos;
    while (q < t.size() && is_digit(t[q])) ++q;
    if (q > pos && q < t.size() && t[q] == '*') {
        bool positive = false;
        for (std::size_t i = pos; i < q; ++i) positive = positive || t[i] != '0';
        if (!positive) return ReadStatus::ConvError;
        pos = q + 1;
        // r* alone stands for r null values.
        if (pos == t.size() || is_sep(t[pos])) return ReadStatus::Null;
    }
    return ReadStatus::Ok;
}

std::string_view token_at(std::string_view t, std::size_t pos)
{
    std::size_t e = pos;
    while (e < t.size() && !is_sep(t[e])) ++e;
    return t.substr(pos, e - pos);
}

// Sign, "Inf", "Infinity" or "NaN" in either case.
bool special_real(std::string_view s, double& v)
{
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (iequal(s, "inf") || iequal(s, "infinity")) {
        v = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (iequal(s, "nan")) {
        v = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

// A Fortran real constant: sign, digits with an optional point (at least one digit), then
// an optional exponent: a letter E or D in either case with an optional sign, or a sign
// alone, followed by digits. `implied` decimals are taken off when there is no point.
bool parse_real(std::string_view s, int implied, double& v)
{
    if (special_real(s, v)) return true;
    std::string num;
    num.reserve(s.size() + 8);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') num += '-';
        ++i;
    }
    int ndig = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            num += s[i];
            ++ndig;
        } else if (s[i] == '.' && !point) {
            num += '.';
            point = true;
        } else {
            break;
        }
    }
    if (ndig == 0) return false;
    long exp = 0;
    if (i < s.size()) {
        char c = lower(s[i]);
        if (c == 'e' || c == 'd') ++i;
        else if (c != '+' && c != '-') return false;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            eneg = s[i] == '-';
            ++i;
        }
        if (i == s.size()) return false;
        for (; i < s.size(); ++i) {
            if (!is_digit(s[i])) return false;
            if (exp < 100000) exp = exp * 10 + (s[i] - '0');  // far beyond any double
        }
        if (eneg) exp = -exp;
    }
    if (!point) exp -= implied;
    num += 'e';
    num += std::to_string(exp);
    const char* b = num.data();
    const char* e = b + num.size();
    double r = 0.0;
    auto res = std::from_chars(b, e, r);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow gives an infinity, underflow a zero, as strtod would. Which one it is
        // follows from where the first nonzero digit stands.
        long int_digits = 0, zeros_after_point = 0;
        bool seen_point = false, nonzero = false;
        for (const char* p = b; p != e && *p != 'e'; ++p) {
            if (*p == '-') continue;
            if (*p == '.') seen_point = true;
            else if (nonzero || *p != '0') { nonzero = true; if (!seen_point) ++int_digits; }
            else if (seen_point) ++zeros_after_point;
        }
        const long lead = int_digits > 0 ? int_digits : -zeros_after_point;
        r = exp + lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (num[0] == '-') r = -r;
    } else if (res.ec != std::errc() || res.ptr != e) {
        return false;
    }
    v = r;
    return true;
}

}  // namespace

std::string I(std::int64_t v, int w)
{
    if (w <= 0) return {};
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    if (n > w) return stars(w);
    return right(std::string_view(buf, static_cast<std::size_t>(n)), w);
}

std::string F(double v, int w, int d)
{
    if (w <= 0) return {};
    if (!std::isfinite(v)) return infnan(v, w);
    if (d < 0) d = 0;
    // The point and d decimals alone need d + 1 columns; this also keeps an absurd d
    // away from the C library's precision limit.
    if (d >= w) return stars(w);
    bool neg = std::signbit(v);
    double a = std::fabs(v);
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%.*f", d, a);
    // Digits that overflow the buffer never fit a field narrower than it.
    if (n + 2 > static_cast<int>(sizeof buf)) {
        if (n + (neg ? 1 : 0) > w) return stars(w);
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), "%.*f", d, a);
        big.pop_back();
        if (d == 0) big += '.';
        return fit(neg, big, w, false);
    }
    if (d == 0) buf[n++] = '.';
    return fit(neg, std::string_view(buf, static_cast<std::size_t>(n)), w, d > 0);
}

std::string E(double v, int w, int d, int e)
{
    if (w <= 0) return {};
    if (!std::isfinite(v)) return infnan(v, w);
    if (d < 1 || d > 40 || e < 0) return stars(w);
    bool neg = std::signbit(v);
    double a = std::fabs(v);
    char digits[64];
    int x = 0;
    if (a == 0.0) {
        for (int i = 0; i < d; ++i) digits[i] = '0';
        digits[d] = '\0';
    } else {
        x = sig_digits(a, d, digits) + 1;  // 0.ddd form
    }
    int ax = x < 0 ? -x : x;
    std::string body = "0.";
    body += digits;
    std::string xdigits = std::to_string(ax);
    std::size_t xw;
    if (e == 0) {
        // Without Ee an exponent of three digits takes the place of the letter.
        if (ax <= 99) {
            body += 'E';
            xw = 2;
        } else {
            xw = 3;
        }
    } else {
        body += 'E';
        xw = static_cast<std::size_t>(e);
    }
    if (xdigits.size() > xw) return stars(w);
    body += x < 0 ? '-' : '+';
    // Any exponent width, however large the caller's e, without a fixed buffer.
    body.append(xw - xdigits.size(), '0');
    body += xdigits;
    return fit(neg, body, w, true);
}

std::string A(std::string_view s, int w)
{
    if (w <= 0) return {};
    if (s.size() >= static_cast<std::size_t>(w)) return std::string(s.substr(0, static_cast<std::size_t>(w)));
    return right(s, w);
}

std::string X(int n) { return std::string(n > 0 ? static_cast<std::size_t>(n) : 0, ' '); }

// gfortran's list-directed items: a blank between items except between two texts;
// int32 in 11 columns; logicals as T or F; doubles with 17 significant digits in 25
// columns, fixed form (followed by 5 blanks where the exponent would stand) for
// 0.1 <= |v| < 1e17 and zero, else d.dddE+xxx.
ListOut::ListOut() : rec_(" ") {}

ListOut& ListOut::operator<<(std::string_view s)
{
    if (last_ == Last::Other) rec_ += ' ';
    rec_.append(s);
    last_ = Last::Char;
    return *this;
}

ListOut& ListOut::operator<<(double v)
{
    if (last_ != Last::None) rec_ += ' ';
    last_ = Last::Other;
    if (!std::isfinite(v)) {
        rec_ += infnan(v, 25);
        return *this;
    }
    bool neg = std::signbit(v);
    double a = std::fabs(v);
    char digits[32];
    int x = a == 0.0 ? 0 : sig_digits(a, 17, digits);
    char buf[64];
    if (x >= -1 && x <= 16) {
        int n = std::snprintf(buf, sizeof buf, "%s%.*f", neg ? "-" : "", 16 - x, a);
        if (x == 16) buf[n++] = '.';
        rec_ += right(std::string_view(buf, static_cast<std::size_t>(n)), 20);
        rec_.append(5, ' ');
    } else {
        int ax = x < 0 ? -x : x;
        int n = std::snprintf(buf, sizeof buf, "%s%c.%sE%c%03d", neg ? "-" : "", digits[0], digits + 1,
                              x < 0 ? '-' : '+', ax);
        rec_ += right(std::string_view(buf, static_cast<std::size_t>(n)), 25);
    }
    return *this;
}

ListOut& ListOut::operator<<(std::int32_t v)
{
    if (last_ != Last::None) rec_ += ' ';
    last_ = Last::Other;
    rec_ += I(v, 11);
    return *this;
}

ListOut& ListOut::operator<<(bool v)
{
    if (last_ != Last::None) rec_ += ' ';
    last_ = Last::Other;
    rec_ += v ? 'T' : 'F';
    return *this;
}

std::string ld(std::string_view s)
{
    std::string r(" ");
    r.append(s);
    return r;
}

ReadStatus read_item(std::string_view text, double& v)
{
    std::size_t pos;
    ReadStatus st = item_start(text, pos);
    if (st != ReadStatus::Ok) return st;
    double r;
    if (!parse_real(token_at(text, pos), 0, r)) return ReadStatus::ConvError;
    v = r;
    return ReadStatus::Ok;
}

ReadStatus read_item(std::string_view text, std::int32_t& v)
{
    std::size_t pos;
    ReadStatus st = item_start(text, pos);
    if (st != ReadStatus::Ok) return st;
    std::string_view s = token_at(text, pos);
    bool neg = false;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return ReadStatus::ConvError;
    const std::int64_t limit = neg ? 2147483648LL : 2147483647LL;
    std::int64_t r = 0;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return ReadStatus::ConvError;
        r = r * 10 + (s[i] - '0');
        if (r > limit) return ReadStatus::ConvError;
    }
    v = static_cast<std::int32_t>(neg ? -r : r);
    return ReadStatus::Ok;
}

ReadStatus read_item(std::string_view text, bool& v)
{
    std::size_t pos;
    ReadStatus st = item_start(text, pos);
    if (st != ReadStatus::Ok) return st;
    std::string_view s = token_at(text, pos);
    std::size_t i = (!s.empty() && s[0] == '.') ? 1 : 0;
    if (i >= s.size()) return ReadStatus::ConvError;
    char c = lower(s[i]);
    if (c != 't' && c != 'f') return ReadStatus::ConvError;
    v = c == 't';
    return ReadStatus::Ok;
}

ReadStatus read_item(std::string_view text, std::string& v, std::size_t len)
{
    std::size_t pos;
    ReadStatus st = item_start(text, pos);
    if (st != ReadStatus::Ok) return st;
    std::string r;
    char q = text[pos];
    if (q == '\'' || q == '"') {
        // A doubled delimiter stands for one; the end of the text closes an open string.
        std::size_t i = pos + 1;
        for (; i < text.size(); ++i) {
            if (text[i] == q) {
                if (i + 1 < text.size() && text[i + 1] == q) {
                    r += q;
                    ++i;
                } else {
                    ++i;
                    break;
                }
            } else {
                r += text[i];
            }
        }
        if (i < text.size() && !is_sep(text[i])) return ReadStatus::ConvError;
    } else {
        r = token_at(text, pos);
    }
    r.resize(len, ' ');
    v = std::move(r);
    return ReadStatus::Ok;
}

bool read_F(std::string_view field, int d, double& v)
{
    std::string s;
    s.reserve(field.size());
    for (char c : field)
        if (c != ' ') s += c;
    if (s.empty()) {
        v = 0.0;
        return true;
    }
    return parse_real(s, d, v);
}

}  // namespace platform::fmt
