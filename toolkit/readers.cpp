#include "toolkit/readers.hpp"

#include <cmath>
#include <string>

#include "platform/exitcodes.hpp"
#include "platform/format.hpp"
#include "platform/units.hpp"

namespace toolkit {

namespace {

// A record is seen as 256 columns; anything beyond is never read.
constexpr std::size_t kRecordColumns = 256;
// Longest message a reader shows.
constexpr std::size_t kMessageColumns = 256;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCaption = "Error";
constexpr std::string_view kFileNotFound = "File not found";

// The two families of readers differ in how they open the file and how their
// missing-key message reads.
struct ReaderKind {
    platform::Access access;
    std::string_view before_file;  // between the name and the file name
    std::string_view after_file;
    std::string_view type_word;    // for the conversion error
};

constexpr std::string_view kDoubleType = "a number";
constexpr std::string_view kIntegerType = "an integer";
constexpr std::string_view kTextType = "a text";
constexpr std::string_view kLogicalType = "a logical";

// GETD and GETC: created empty when absent.
constexpr std::string_view kLowerBefore = " not found in file ";
constexpr std::string_view kLowerAfter = "!";
// GETI and GETL: must exist.
constexpr std::string_view kUpperBefore = " not found in File ";
constexpr std::string_view kUpperAfter = " !";

std::string_view trim_trailing_blanks(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

std::string_view trim_blanks(std::string_view s) {
    s = trim_trailing_blanks(s);
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

std::string missing_message(std::string_view name, std::string_view file, const ReaderKind& kind) {
    std::string m = "Variable ";
    m += name;
    m += kind.before_file;
    m += file;
    m += kind.after_file;
    if (m.size() > kMessageColumns) m.resize(kMessageColumns);
    return m;
}

// Ends the program on a value the list-directed read cannot take: the unit is closed
// first, then the message names the file, the key and the value text.
[[noreturn]] void bad_value(platform::Context& ctx, int unit, std::string_view key_name,
                            std::string_view file, std::string_view value_text,
                            platform::fmt::ReadStatus status, const ReaderKind& kind) {
    ctx.units.close(unit);
    std::string m;
    if (status == platform::fmt::ReadStatus::Eof) {
        m = "Key \"";
        m += key_name;
        m += "\" in file \"";
        m += file;
        m += "\" has no value.";
    } else {
        // Show the item that failed, not a remark that follows it on the line.
        std::string_view item = trim_blanks(value_text);
        if (!item.empty() && item.front() != '\'' && item.front() != '"') {
            const std::size_t end = item.find_first_of(" \t,/");
            if (end != std::string_view::npos) item = item.substr(0, end);
        }
        m = "Cannot read the value \"";
        m += quoted_value(item);
        m += "\" of key \"";
        m += key_name;
        m += "\" in file \"";
        m += file;
        m += "\" as ";
        m += kind.type_word;
        m += ".";
    }
    platform::stop(ctx, 2, m, kCaption);
}

// The reading rule shared by the four readers. `convert` reads the value text into the
// caller's value and returns the read status; `set_missing` stores the missing-key value.
template <class Convert, class SetMissing>
void read_setting(platform::Context& ctx, std::string_view name, std::string_view file, int unit,
                  const ReaderKind& kind, Convert&& convert, SetMissing&& set_missing) {
    const std::string_view key_name = trim_trailing_blanks(name);
    std::string key(key_name);
    key += '=';
    bool found = false;

    if (!ctx.units.open_text(unit, file, kind.access)) {
        ctx.console.message_box(kFileNotFound, kCaption);
        return;
    }

    std::string record;
    bool first = true;
    while (!found) {
        // Only the columns a record can use are taken from the file, however long its
        // lines; the first may also carry the byte-order mark of an editor that saved
        // the file as UTF-8, which is not part of the record.
        const std::size_t columns = first ? kRecordColumns + kBom.size() : kRecordColumns;
        if (ctx.units.read(unit, record, columns) != platform::IoStatus::Ok) break;
        if (first && record.compare(0, kBom.size(), kBom) == 0) record.erase(0, kBom.size());
        first = false;
        if (record.size() > kRecordColumns) record.resize(kRecordColumns);
        // The key ends with "=", so padding blanks never take part in a match; a key
        // longer than a record never matches.
        if (record.size() < key.size() || record.compare(0, key.size(), key) != 0) continue;
        found = true;
        record.resize(kRecordColumns, ' ');
        const std::string_view value_text = std::string_view(record).substr(key.size());
        const platform::fmt::ReadStatus st = convert(value_text);
        if (st == platform::fmt::ReadStatus::ConvError || st == platform::fmt::ReadStatus::Eof)
            bad_value(ctx, unit, key_name, file, value_text, st, kind);
    }

    if (!found) {
        set_missing();
        ctx.console.message_box(missing_message(name, file, kind), kCaption);
    }
    ctx.units.close(unit);
}

const ReaderKind kGetD{platform::Access::ReadWrite, kLowerBefore, kLowerAfter, kDoubleType};
const ReaderKind kGetC{platform::Access::ReadWrite, kLowerBefore, kLowerAfter, kTextType};
const ReaderKind kGetI{platform::Access::Read, kUpperBefore, kUpperAfter, kIntegerType};
const ReaderKind kGetL{platform::Access::Read, kUpperBefore, kUpperAfter, kLogicalType};

// The first item of a record: from its first non-blank to the next separator.
std::string_view first_item(std::string_view record) {
    const std::size_t b = record.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    std::string_view item = record.substr(b);
    const std::size_t e = item.find_first_of(" \t,/");
    return e == std::string_view::npos ? item : item.substr(0, e);
}

}  // namespace

std::string quoted_value(std::string_view text) {
    constexpr std::size_t kShown = 60;
    if (text.size() <= kShown) return std::string(text);
    return std::string(text.substr(0, kShown)) + "...";
}

void read_start_values(platform::Context& ctx, int unit, std::string_view file,
                       std::string_view label, platform::Vec& v) {
    auto bad = [&](const std::string& why) {
        ctx.units.close(unit);
        std::string m(label);
        m += " ";
        m += file;
        m += ": ";
        m += why;
        platform::stop(ctx, platform::exitcode::kBadInputFile, m);
    };
    if (!ctx.units.open_text(unit, file, platform::Access::Read)) bad("cannot be opened (missing?)");
    const int n = v.size();
    std::string record;
    int got = 0, line = 0;
    while (got < n) {
        // One column more than is used tells a record cut at the limit.
        if (ctx.units.read(unit, record, kRecordColumns + 1) != platform::IoStatus::Ok)
            bad("holds " + std::to_string(got) + " values, " + std::to_string(n) +
                " needed (one per line)");
        ++line;
        const bool cut = record.size() > kRecordColumns;
        if (cut) record.resize(kRecordColumns);
        double x = v(got + 1);
        const platform::fmt::ReadStatus rs = platform::fmt::read_item(record, x);
        if (rs == platform::fmt::ReadStatus::Eof) continue;
        const std::string_view item = first_item(record);
        // An item that runs into the cut goes on beyond the columns taken.
        const bool runs_on = cut && item.data() + item.size() == record.data() + record.size();
        if (rs == platform::fmt::ReadStatus::ConvError || runs_on ||
            (rs == platform::fmt::ReadStatus::Ok && !std::isfinite(x))) {
            std::string shown = quoted_value(item);
            if (runs_on && shown.size() == item.size()) shown += "...";
            bad("line " + std::to_string(line) + ": \"" + shown + "\" is not a finite number");
        }
        v(++got) = x;
    }
    ctx.units.close(unit);
}

void GETD(platform::Context& ctx, std::string_view name, std::string_view file, double& value,
          int unit) {
    read_setting(
        ctx, name, file, unit, kGetD,
        [&](std::string_view text) { return platform::fmt::read_item(text, value); },
        [&] { value = -1.0; });
}

void GETI(platform::Context& ctx, std::string_view name, std::string_view file,
          std::int32_t& value, int unit) {
    read_setting(
        ctx, name, file, unit, kGetI,
        [&](std::string_view text) { return platform::fmt::read_item(text, value); },
        [&] { value = -1; });
}

void GETC(platform::Context& ctx, std::string_view name, std::string_view file,
          std::string& value, int unit) {
    const std::size_t len = value.size();
    read_setting(
        ctx, name, file, unit, kGetC,
        [&](std::string_view text) { return platform::fmt::read_item(text, value, len); },
        [&] { value.assign(len, ' '); });
}

void GETL(platform::Context& ctx, std::string_view name, std::string_view file, bool& value,
          int unit) {
    read_setting(
        ctx, name, file, unit, kGetL,
        [&](std::string_view text) { return platform::fmt::read_item(text, value); },
        [&] { value = true; });
}

}  // namespace toolkit
