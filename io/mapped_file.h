#pragma once
// Read-only whole-file mapping and path-to-text conversions shared by the
// readers and the exporter.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk_uv::io {

class ScopedMappedFile {
public:
    int file = -1;                   // open descriptor, -1 when closed
    void* mapping = nullptr;         // start of the mapping, null when none
    const uint8_t* data = nullptr;   // start of the mapped bytes
    uint64_t size = 0;               // file size in bytes

    ScopedMappedFile() = default;
    ~ScopedMappedFile() { Close(); }
    ScopedMappedFile(const ScopedMappedFile&) = delete;
    ScopedMappedFile& operator=(const ScopedMappedFile&) = delete;

    // Maps the whole file read-only. An empty file succeeds with size 0 and no
    // data. Only regular files are opened (a folder or a FIFO is refused).
    // On failure *error (when given) receives the reason.
    bool Open(const std::filesystem::path& path, std::string* error);
    void Close();
};

// UTF-8 text of a path for messages. Paths are byte strings here; the bytes
// are passed on unchanged and nothing throws, whatever the file system holds.
std::string PathToUtf8(const std::filesystem::path& path);
// Wide text of a path (UTF-8 decoded; bytes outside valid sequences kept).
std::wstring PathToWide(const std::filesystem::path& path);
// Path from UTF-8 text taken from a file; never throws.
std::filesystem::path Utf8TextToPath(const std::string& text);

}  // namespace vesk_uv::io
