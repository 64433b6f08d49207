#pragma once
// Whole-file reads for the readers, and path-to-text conversions shared by
// the readers and the exporter.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_read_with_team.h"

namespace vesk_uv::io {

// The bytes of a whole file, read into memory owned by this object. They
// are read, not mapped: another program cutting the file while it is read
// would turn a mapping into a bus error; here the read comes up short and
// the open fails with a message. A big file's block is kept for the next
// big file when this object closes (see KeptReadBlock).
class ScopedMappedFile {
public:
    int file = -1;                   // kept for the callers: always -1, nothing stays open
    void* mapping = nullptr;         // always null
    const uint8_t* data = nullptr;   // start of the bytes, null when none
    uint64_t size = 0;               // file size in bytes

    ScopedMappedFile() = default;
    ~ScopedMappedFile() { Close(); }
    ScopedMappedFile(const ScopedMappedFile&) = delete;
    ScopedMappedFile& operator=(const ScopedMappedFile&) = delete;

    // Reads the whole file. An empty file succeeds with size 0 and no data.
    // Only regular files are opened (a folder or a FIFO is refused). A file
    // whose size changes while it is read fails. On failure *error (when
    // given) receives the reason.
    bool Open(const std::filesystem::path& path, std::string* error);
    void Close();

private:
    plyra::platform::ByteBlock block_;
};

// The import of a file of `bytes` is done: a kept block more than twice its
// size (an earlier, bigger file's) is let go, as that file is not the one
// read now; memory kept for it would stay with the program for nothing.
void FitKeptReadBlock(uint64_t bytes);

// UTF-8 text of a path for messages. Paths are byte strings here; the bytes
// are passed on unchanged and nothing throws, whatever the file system holds.
std::string PathToUtf8(const std::filesystem::path& path);
// Wide text of a path (UTF-8 decoded; bytes outside valid sequences kept).
std::wstring PathToWide(const std::filesystem::path& path);
// Path from UTF-8 text taken from a file; never throws.
std::filesystem::path Utf8TextToPath(const std::string& text);

}  // namespace vesk_uv::io
