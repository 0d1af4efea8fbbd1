#pragma once
// The unit table: small integers naming an open formatted text file, an unformatted
// sequential record file, or a console window. Writes are whole records, each flushed to
// the system at once, so that what a line says is in the file when the next one starts.
// A write, flush or close that fails ends the run (exit code 4) with a message naming the
// file and the system's reason. close_all() closes every file; the program runner calls
// it at every end of a run. Once a stop is requested (platform::request_stop) every open
// and every write ends the run at once, before it touches a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Console;

enum class Access {
    Read,        // must exist; reading only
    ReadWrite,   // reading and writing, created empty when absent; falls back to reading
                 // only when writing is refused; the content is kept
    Replace,     // status unknown for writing: created when absent, written from the start
                 // (earlier content is replaced)
};

enum class IoStatus { Ok, Eof, Error };

class Units {
public:
    Units(Console& console, std::filesystem::path dir);
    ~Units();
    Units(const Units&) = delete;
    Units& operator=(const Units&) = delete;

    // Folder that relative file names refer to (the run's working folder).
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path_of(std::string_view name) const;
    bool file_exists(std::string_view name) const;

    // Opens a formatted sequential text file; false when it cannot be opened, with errno
    // saying why (EISDIR for a folder).
    bool open_text(int unit, std::string_view name, Access access);
    // Opens an unformatted sequential file of length-framed records.
    bool open_records(int unit, std::string_view name, Access access);
    // Connects the unit to a new text child window of the console ("User" file).
    void open_window(int unit, std::string_view title);
    bool is_open(int unit) const;
    // Closes the unit; a file written through it that cannot be closed cleanly ends the run.
    void close(int unit);
    // Closes every file and never throws; the text of the first failure, empty when none.
    std::string close_all();

    // Formatted output of one record. To a unit that is not open the record goes to the
    // console's default output.
    void write(int unit, std::string_view record);
    // Formatted input of one record (without its line end), of at most max_columns
    // characters: the rest of a longer line is passed over without being kept. A window
    // unit waits for a typed line.
    IoStatus read(int unit, std::string& record, std::size_t max_columns = std::string::npos);

    // Unformatted output of one record: 4-byte little-endian length, payload, length.
    // False for a unit that is not a record file or a payload too long to frame; a write
    // that fails ends the run.
    bool write_record(int unit, const void* payload, std::size_t bytes);
    // Unformatted input of the next record's payload.
    IoStatus read_record(int unit, std::vector<unsigned char>& payload);

    // The call that closes a file (std::fclose); tests put a failing one in its place.
    using CloseFile = int (*)(std::FILE*);
    void set_close_file(CloseFile close_file) { close_file_ = close_file; }

private:
    struct Entry {
        enum class Kind { Text, Records, Window } kind = Kind::Text;
        std::FILE* file = nullptr;
        std::string name;
        bool written = false;  // a failed close then loses data
    };
    bool open_file_unit(int unit, std::string_view name, Access access, bool records);
    // Puts bytes to the unit's file; a failure ends the run.
    void put(Entry& e, const void* data, std::size_t bytes);
    void flush(Entry& e);
    [[noreturn]] void fail(std::string name, const char* what, int err);
    Console& console_;
    std::filesystem::path dir_;
    std::map<int, Entry> table_;
    CloseFile close_file_ = [](std::FILE* f) { return std::fclose(f); };
};

// Helpers for a record of doubles, as the shock and start-vector files hold them.
std::vector<unsigned char> pack_doubles(const double* v, std::size_t n);
// Reads the doubles of a payload; false when its length is not a multiple of 8.
bool unpack_doubles(const std::vector<unsigned char>& payload, std::vector<double>& v);

}  // namespace platform
