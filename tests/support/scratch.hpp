#pragma once
// Support shared by the test programs: a scratch folder of their own and a vector builder.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/vec.hpp"

namespace test_support {

// A fresh, empty folder under the system's temporary folder, named from `tag`, the process
// id and a counter; it is removed with everything in it when the object goes away.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag = "test") {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // The whole file, byte for byte; empty when it does not exist.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The file's lines without their line ends.
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::ifstream in(path(name));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

private:
    std::filesystem::path dir_;
};

// vec({a, b, c}) is the one-based vector (a, b, c).
inline platform::Vec vec(std::initializer_list<double> v) {
    platform::Vec r(static_cast<int>(v.size()));
    int i = 1;
    for (double x : v) r(i++) = x;
    return r;
}

}  // namespace test_support
