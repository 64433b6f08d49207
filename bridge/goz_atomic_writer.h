#pragma once
// Writes a GoZ (or GoZ text) file under a temporary name of its own beside
// the target ("<target>.tmp-<process>-<n>") and moves it over the target in
// one step, so that ZBrush never reads a half-written SubTool and
// a crash never leaves an empty one: the temp is created exclusive and not
// through a link, synced before the rename, and the folder is synced after
// it; the target's mode is kept. Small writes are collected in a 4 MiB
// buffer; a piece larger than the buffer goes straight to the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_atomic_file.h"

namespace vesk_uv::io {

class GoZAtomicWriter {
public:
    static constexpr size_t kBufferBytes = 0x400000;

    GoZAtomicWriter() = default;
    ~GoZAtomicWriter() = default;  // the platform writer removes an uncommitted temp
    GoZAtomicWriter(const GoZAtomicWriter&) = delete;
    GoZAtomicWriter& operator=(const GoZAtomicWriter&) = delete;

    // Creates the temporary file beside the target. False when it cannot be
    // created.
    bool Open(const std::filesystem::path& target);
    // Appends bytes; false when they could not be written (the pending
    // buffer is dropped then).
    bool Write(const void* data, size_t length);
    // Writes what is pending and replaces the target. On failure the temp
    // file is gone and the target is as it was.
    bool Commit(std::string* error);

    bool is_open() const { return file_.is_open(); }
    const std::filesystem::path& temp_path() const { return temp_path_; }
    const std::filesystem::path& target_path() const { return target_path_; }
    size_t pending_bytes() const { return buffer_.size(); }
    uint64_t bytes_in_file() const { return file_.bytes_written(); }
    bool committed() const { return committed_; }

private:
    bool Flush();

    plyra::platform::AtomicFileWriter file_;
    std::filesystem::path target_path_;
    std::filesystem::path temp_path_;
    std::vector<uint8_t> buffer_;
    bool committed_ = false;
};

// Replaces `path` with `text` (bytes as given) through a GoZAtomicWriter.
bool WriteTextFileUtf8(const std::filesystem::path& path, const std::string& text, std::string* error);

}  // namespace vesk_uv::io
