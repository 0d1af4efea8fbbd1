/*
 * Keeps a map from unit numbers to entries, each holding a stdio stream or, for a console window,
 * a null stream. The opening calls drop whatever the unit held and then store a new entry; reading
 * and writing look the entry up and go by its kind. File output runs through put and flush, which
 * hand a failure to fail; that closes the remaining files, shows a message and throws ProgramStop.
 * Record files frame a payload with its length on both sides, and the pack and unpack helpers turn
 * doubles into such payloads and back.
 */
#include "platform/units.hpp"

#include <cerrno>
#include <cstring>

#include "platform/console.hpp"
#include "platform/context.hpp"
#include "platform/exitcodes.hpp"

namespace platform {

namespace {
void u32_bytes(std::uint32_t v, unsigned char b[4]) {
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}
// Number of bytes of the length read: 4 when complete, 0 at a clean end of the file.
std::size_t get_u32(std::FILE* f, std::uint32_t& v) {
    unsigned char b[4];
    const std::size_t got = std::fread(b, 1, 4, f);
    // A short read leaves v unchanged, and a count of 1 to 3 tells a cut-off length from a clean
    // end.
    if (got != 4) return got;
    // The bytes are widened before shifting, because a byte of 128 or more moved up 24 bits would
    // not fit a signed int.
    v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
        std::uint32_t(b[3]) << 24;
    return 4;
}
}  // namespace

Units::Units(Console& console, std::filesystem::path dir) : console_(console), dir_(std::move(dir)) {}

Units::~Units() { close_all(); }

std::filesystem::path Units::path_of(std::string_view name) const {
    std::filesystem::path p{std::string(name)};
    return p.is_absolute() ? p : dir_ / p;
}

bool Units::file_exists(std::string_view name) const {
    std::error_code ec;
    return std::filesystem::is_regular_file(path_of(name), ec);
}

static std::FILE* open_file(const std::filesystem::path& p, Access access, bool binary) {
    const std::string s = p.string();
    switch (access) {
        case Access::Read:
            return std::fopen(s.c_str(), binary ? "rb" : "r");
        case Access::ReadWrite: {
            // Opening for update comes first because it keeps the content. The w+ mode below
            // empties a file, so it is tried just for a path reported as absent.
            std::FILE* f = std::fopen(s.c_str(), binary ? "r+b" : "r+");
            if (f) return f;
            std::error_code ec;
            if (!std::filesystem::exists(p, ec)) {
                // Create it empty, then use it for reading and writing.
                f = std::fopen(s.c_str(), binary ? "w+b" : "w+");
                if (f) return f;
            }
            return std::fopen(s.c_str(), binary ? "rb" : "r");
        }
        case Access::Replace:
            return std::fopen(s.c_str(), binary ? "w+b" : "w+");
    }
    return nullptr;
}

bool Units::open_file_unit(int unit, std::string_view name, Access access, bool records) {
    check_stop();
    // The old connection goes before the new file is opened, so a failed open leaves the unit
    // unconnected.
    close(unit);
    std::error_code ec;
    if (std::filesystem::is_directory(path_of(name), ec)) {
        errno = EISDIR;  // the caller's message names the reason
        return false;
    }
    std::FILE* f = open_file(path_of(name), access, records);
    if (!f) return false;
    table_[unit] = Entry{records ? Entry::Kind::Records : Entry::Kind::Text, f, std::string(name)};
    return true;
}

bool Units::open_text(int unit, std::string_view name, Access access) {
    return open_file_unit(unit, name, access, false);
}

bool Units::open_records(int unit, std::string_view name, Access access) {
    return open_file_unit(unit, name, access, true);
}

void Units::open_window(int unit, std::string_view title) {
    close(unit);
    console_.open_window(unit, title);
    table_[unit] = Entry{Entry::Kind::Window, nullptr, std::string(title)};
}

bool Units::is_open(int unit) const { return table_.count(unit) != 0; }

// The name is taken by value because close_all clears the table, which would leave a reference
// into an entry dangling. The error number is passed in for a like reason: close_all resets errno.
void Units::fail(std::string name, const char* what, int err) {
    // Keep what the other files hold before the run ends.
    close_all();
    std::string m = "Cannot ";
    m += what;
    m += " file ";
    m += name;
    m += ": ";
    m += err ? std::strerror(err) : "unknown error";
    console_.message_box(m, "Error");
    throw ProgramStop{exitcode::kFileError};
}

void Units::put(Entry& e, const void* data, std::size_t bytes) {
    e.written = true;
    // Clearing errno keeps a reason left by an earlier call out of the message; if the failing
    // call sets none, the text is "unknown error".
    errno = 0;
    if (bytes && std::fwrite(data, 1, bytes, e.file) != bytes) fail(e.name, "write", errno);
}

void Units::flush(Entry& e) {
    errno = 0;
    if (std::fflush(e.file) != 0) fail(e.name, "write", errno);
}

void Units::close(int unit) {
    auto it = table_.find(unit);
    if (it == table_.end()) return;
    // A window stays on screen after its unit is closed.
    Entry e = std::move(it->second);
    // The entry leaves the table before its stream is closed: a failure runs close_all, which
    // would otherwise close the same stream a second time.
    table_.erase(it);
    if (!e.file) return;
    errno = 0;
    if (close_file_(e.file) != 0 && e.written) fail(e.name, "close", errno);
}

std::string Units::close_all() {
    std::string first;
    for (auto& [u, e] : table_) {
        if (!e.file) continue;
        errno = 0;
        // A failure does not end the loop: the remaining files are still closed, and the first
        // reason is the one kept.
        if (close_file_(e.file) != 0 && e.written && first.empty())
            first = "Cannot close file " + e.name + ": " +
                    (errno ? std::strerror(errno) : "unknown error");
    }
    table_.clear();
    return first;
}

void Units::write(int unit, std::string_view record) {
    check_stop();
    auto it = table_.find(unit);
    if (it == table_.end()) {
        console_.write_default(record);
        return;
    }
    Entry& e = it->second;
    switch (e.kind) {
        case Entry::Kind::Window:
            console_.write(unit, record);
            break;
        case Entry::Kind::Text:
            put(e, record.data(), record.size());
            put(e, "\n", 1);
            flush(e);
            break;
        case Entry::Kind::Records:
            write_record(unit, record.data(), record.size());
            break;
    }
}

IoStatus Units::read(int unit, std::string& record, std::size_t max_columns) {
    record.clear();
    auto it = table_.find(unit);
    if (it == table_.end()) return IoStatus::Error;
    Entry& e = it->second;
    if (e.kind == Entry::Kind::Window) {
        auto line = console_.read_line(unit);
        if (!line) return IoStatus::Eof;
        record = *line;
        return IoStatus::Ok;
    }
    if (e.kind != Entry::Kind::Text) return IoStatus::Error;
    // The table belongs to one thread, so the stream need not lock per character; the
    // rest of an overlong line is passed over at the same speed without being stored.
    int ch;
    // Separates an empty line, which is Ok with an empty record, from the end of the file. A last
    // line without a newline also counts as a line.
    bool any = false;
    while ((ch = getc_unlocked(e.file)) != EOF) {
        any = true;
        if (ch == '\n') break;
        // One column beyond the limit is kept, to tell a carriage return that ends the
        // line from text that is cut.
        if (record.size() <= max_columns) {
            record.push_back(static_cast<char>(ch));
            continue;
        }
        while ((ch = getc_unlocked(e.file)) != EOF && ch != '\n') {
        }
        break;
    }
    if (!any) return IoStatus::Eof;
    // With max_columns 3, a line "abc" ending in CR LF is held as four characters and loses the CR
    // here, while "abcdef" is held as "abcd" and cut to "abc" by the next step.
    if (!record.empty() && record.back() == '\r') record.pop_back();
    if (record.size() > max_columns) record.resize(max_columns);
    return IoStatus::Ok;
}

bool Units::write_record(int unit, const void* payload, std::size_t bytes) {
    check_stop();
    auto it = table_.find(unit);
    if (it == table_.end() || it->second.kind != Entry::Kind::Records) return false;
    if (bytes > 0x7fffffffu) return false;
    Entry& e = it->second;
    unsigned char len[4];
    u32_bytes(static_cast<std::uint32_t>(bytes), len);
    // A payload of 16 bytes takes 24 in the file. An empty payload still writes both lengths, 8
    // bytes in all, so it reads back as a record and not as the end.
    put(e, len, 4);
    put(e, payload, bytes);
    put(e, len, 4);
    flush(e);
    return true;
}

IoStatus Units::read_record(int unit, std::vector<unsigned char>& payload) {
    payload.clear();
    auto it = table_.find(unit);
    if (it == table_.end() || it->second.kind != Entry::Kind::Records) return IoStatus::Error;
    std::FILE* f = it->second.file;
    std::uint32_t n = 0, tail = 0;
    const std::size_t head = get_u32(f, n);
    if (head == 0) return IoStatus::Eof;
    if (head != 4) return IoStatus::Error;  // a few stray bytes are not a clean end
    // Refuse lengths that the rest of the file cannot hold before allocating for them.
    const long here = std::ftell(f);
    // A length of 16 needs 20 more bytes, the payload and its closing length. The position is put
    // back before the payload is read. If the position cannot be told, this test is skipped and
    // the reads below still detect a short file.
    if (here >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        std::fseek(f, here, SEEK_SET);
        if (end >= 0 && static_cast<unsigned long>(end - here) < static_cast<unsigned long>(n) + 4u)
            return IoStatus::Error;
    }
    payload.resize(n);
    if (n && std::fread(payload.data(), 1, n, f) != n) return IoStatus::Error;
    if (get_u32(f, tail) != 4 || tail != n) return IoStatus::Error;
    return IoStatus::Ok;
}

std::vector<unsigned char> pack_doubles(const double* v, std::size_t n) {
    std::vector<unsigned char> out(n * 8);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, v + i, 8);
        // Shifting the integer puts the low byte first whatever the byte order of the machine: 1.0
        // becomes six zero bytes, then F0 and 3F in hexadecimal.
        for (int b = 0; b < 8; ++b) out[i * 8 + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return out;
}

bool unpack_doubles(const std::vector<unsigned char>& payload, std::vector<double>& v) {
    // A payload of 20 bytes is refused with v untouched; 24 bytes give three doubles, and an empty
    // payload gives an empty v.
    if (payload.size() % 8) return false;
    v.resize(payload.size() / 8);
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits |= std::uint64_t(payload[i * 8 + b]) << (8 * b);
        std::memcpy(&v[i], &bits, 8);
    }
    return true;
}

}  // namespace platform
