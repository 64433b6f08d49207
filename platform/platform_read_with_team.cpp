#include "platform/platform_read_with_team.h"

#include "platform/platform_io.h"
#include "platform/platform_large_buffer.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace plyra::platform {
namespace {

// What each thread reads at a time: small enough to share a file of some
// tens of megabytes among the team, big enough that the calls cost nothing.
constexpr size_t kReadPiece = size_t(4) << 20;

// Reads up to `len` bytes at `offset`, continuing short and interrupted
// reads; the count read (short only at the end of the file), or -1 with
// errno set.
int64_t ReadAt(int fd, uint8_t* into, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = pread(fd, into + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Reads [0, size) in pieces on the team; the count read up to the first
// piece that came up short (the file was cut meanwhile), or -1 with *err.
int64_t ReadPiecesWithTeam(int fd, uint8_t* into, size_t size, int* err) {
    const int64_t pieces = static_cast<int64_t>((size + kReadPiece - 1) / kReadPiece);
    std::vector<int64_t> got(static_cast<size_t>(pieces), 0);
    std::vector<int> errors(static_cast<size_t>(pieces), 0);
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < pieces; ++i) {
        const size_t at = static_cast<size_t>(i) * kReadPiece;
        got[static_cast<size_t>(i)] = ReadAt(fd, into + at, std::min(kReadPiece, size - at), at);
        if (got[static_cast<size_t>(i)] < 0) errors[static_cast<size_t>(i)] = errno;
    }
    int64_t total = 0;
    for (int64_t i = 0; i < pieces; ++i) {
        const int64_t n = got[static_cast<size_t>(i)];
        if (n < 0) {
            *err = errors[static_cast<size_t>(i)];
            return -1;
        }
        total += n;
        if (static_cast<size_t>(n) < std::min(kReadPiece, size - static_cast<size_t>(i) * kReadPiece)) break;
    }
    return total;
}

}  // namespace

int64_t ReadFileStartWithTeam(int fd, uint8_t* into, size_t size, int* err) {
    if (size >= kTeamReadMinBytes) return ReadPiecesWithTeam(fd, into, size, err);
    const int64_t n = ReadAt(fd, into, size, 0);
    if (n < 0) *err = errno;
    return n;
}

bool ReadWholeFileWithTeam(const std::string& path, ByteBlock& block, size_t& size, std::string* error) {
    size = 0;
    uint64_t file_size = 0;
    const int fd = OpenRegularFileForRead(path, file_size, error);
    if (fd < 0) return false;
    const size_t want = static_cast<size_t>(file_size);
    const bool team = want >= kTeamReadMinBytes;
    if (!block.data || block.capacity < want) {
        block = ByteBlock{};
        // Not value-initialised: the read writes every byte it keeps.
        block.data.reset(new (std::nothrow) uint8_t[want]);
        if (!block.data) {
            if (error) *error = "Not enough memory to read " + path;
            close(fd);
            return false;
        }
        block.capacity = want;
        if (team) TouchPagesWithTeam(block.data.get(), want);
    }
    int err = 0;
    const int64_t n = ReadFileStartWithTeam(fd, block.data.get(), want, &err);
    close(fd);
    if (n < 0) {
        if (error) *error = "Cannot read " + path + ": " + std::strerror(err);
        return false;
    }
    size = static_cast<size_t>(n);
    return true;
}

}  // namespace plyra::platform
