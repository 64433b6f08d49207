/*
 * Ties a folder on disk to an object's lifetime: tests join names onto it, write raw bytes below
 * it and read files back whole, all in binary mode.
 */
#pragma once
// Small helpers for the import tests: a private temporary folder and file
// writing.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/mesh_io_manager.h"

namespace io_test {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        // The process id keeps parallel test programs apart and the counter keeps folders within
        // one apart: the first ends in _0, the next in _1.
        path_ = std::filesystem::temp_directory_path() /
                ("plyra_io_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // A killed process may have left this name behind, so the folder starts empty.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error code overload does not report failures by throwing, which would end the
        // program from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline vesk_uv::io::ImportOptions ShellOptions() {
    vesk_uv::io::ImportOptions o;
    o.convert_to_z_up = 0;  // tests state the conversion they want
    return o;
}

}  // namespace io_test
