#pragma once
// Files by descriptor, folder listings, deleting and spawning helpers. The
// descriptor functions are signal-safe (plain system calls, no heap).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace plyra::platform {

constexpr int kInvalidFile = -1;

// Creates (or empties) a file for writing, mode 0644. kInvalidFile on failure.
// Signal-safe.
int CreateFileForWrite(const char* path);

// Creates a file for writing only when no entry of that name exists yet.
// On failure returns kInvalidFile and sets *exists when the name was taken.
// Signal-safe.
int CreateNewFileForWrite(const char* path, bool* exists);

// Opens an existing file for reading. Signal-safe.
int OpenFileForRead(const char* path);

// Opens an existing regular file for reading and writing without following
// a final link (a link planted in its place is refused). Signal-safe.
int OpenExistingFileForUpdate(const char* path);

// Cuts or extends an open file to `size` bytes. Signal-safe.
bool TruncateFile(int fd, int64_t size);

// Writes all bytes in chunks of at most 65536, stopping at the first failed
// or zero-byte write. True when every byte was written. Signal-safe.
bool WriteAll(int fd, const void* data, size_t len);

// Largest piece handed to one write(2) call by WriteFully.
constexpr size_t kMaxWritePiece = size_t(64) << 20;

// Writes all bytes in pieces of at most kMaxWritePiece, continuing short
// writes and interrupted calls; stops at a failed or zero-byte write, with
// the errno value in *err (when given). For large files; not signal-safe
// only in that it may take long.
bool WriteFully(int fd, const void* data, size_t len, int* err = nullptr);

// Tells the kernel that the file is written or read front to back.
void AdviseSequentialWrite(int fd);
void AdviseSequentialRead(int fd);

// Reads a whole regular file into `out` (replaced). A file that changes
// size while it is read is read as far as it goes at the moment of reading;
// nothing is mapped, so another process truncating it cannot fault us.
// A big file is read on the team (see ReadFileStartWithTeam).
// False with *error set (reason and path) on failure; `out` is then empty.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error);

// Opens a regular file for reading front to back, with its size; a folder,
// a FIFO or a device is refused. kInvalidFile with *error set on failure.
int OpenRegularFileForRead(const std::string& path, uint64_t& size, std::string* error);

// Pushes written data toward the disk; nothing more is needed for it to
// survive a crash of the process. Signal-safe.
void FlushFile(int fd);

// Closes a descriptor (ignores kInvalidFile). Signal-safe.
void CloseFile(int fd);

// Size of an open file, or -1. Signal-safe.
int64_t FileSizeOf(int fd);

// Moves the read position to `offset` from the start. Signal-safe.
bool SeekTo(int fd, int64_t offset);

// Reads up to `len` bytes; returns the count, 0 at the end, -1 on error.
// Signal-safe.
int64_t ReadSome(int fd, void* data, size_t len);

// Writes text to the standard error stream. Signal-safe.
void WriteStderr(const char* text);

struct DirEntryInfo {
    std::string name;          // file name, no folder part
    bool is_directory = false;
    int64_t mtime_ns = 0;      // last-write time, ns since 1970 UTC
    uint64_t size = 0;
};

// Lists the entries of `dir` (without "." and ".."). The callback returns
// false to stop. Returns false when the folder cannot be opened.
bool ListDirectory(const std::string& dir, const std::function<bool(const DirEntryInfo&)>& fn);

// Shell-style wildcard match ('*', '?'), optionally ignoring letter case.
bool MatchesPattern(const char* pattern, const char* name, bool ignore_case);

// Deletes a file. True on success.
bool DeleteFile(const std::string& path);

// Starts a program found through PATH with the given argument vector (no
// shell is involved, so the arguments reach it unchanged) and the user's
// environment (platform_thread_policy.h), and does not wait for it. True
// when it was started.
bool SpawnDetached(const std::vector<std::string>& argv);

// Sets (a null value removes) an environment variable of this process.
bool SetEnv(const char* name, const char* value);

}  // namespace plyra::platform
