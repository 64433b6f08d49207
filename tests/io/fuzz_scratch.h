#pragma once
// A private folder for fuzz targets whose reader takes a path: made once per
// process, removed when the process ends normally. The input is written to a file in it before each run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace plyra_fuzz {

class Scratch {
public:
    using Prepare = void (*)(const std::filesystem::path& root);
    // The folder; `prepare` fills it the first time (only the first call's
    // counts).
    static const std::filesystem::path& Root(Prepare prepare = nullptr) {
        static Scratch scratch(prepare);
        return scratch.root_;
    }

    static void Write(const std::filesystem::path& file, std::string_view bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) std::abort();
    }
    static void Write(const std::filesystem::path& file, const uint8_t* data, size_t size) {
        Write(file, std::string_view(reinterpret_cast<const char*>(data), size));
    }

private:
    // In memory where the system offers a folder there: the readers and
    // writers under test sync what they write, which on a disk costs far
    // more than the run itself.
    static std::filesystem::path Base() {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }
    explicit Scratch(Prepare prepare) : root_(Base() / ("plyra_fuzz_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        if (prepare) prepare(root_);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root_;
};

}  // namespace plyra_fuzz
