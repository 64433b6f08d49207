#pragma once
// Whole-file reads of big files on the OpenMP team, into a block that can be
// kept for the next read. One thread reading a hundred megabytes into new
// memory spends most of its time having the kernel clear the new pages (and
// on a virtual machine far longer when the host is busy), then copies the
// bytes from the page cache alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace plyra::platform {

// Bytes whose pages stay with the block from one read to the next; a block
// moved from is left empty.
struct ByteBlock {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;

    ByteBlock() = default;
    ByteBlock(ByteBlock&& other) noexcept
        : data(std::move(other.data)), capacity(std::exchange(other.capacity, size_t(0))) {}
    ByteBlock& operator=(ByteBlock&& other) noexcept {
        data = std::move(other.data);
        capacity = std::exchange(other.capacity, size_t(0));
        return *this;
    }
};

// Files from this size on are read in pieces on the team, and a new block
// for them has its pages first written by the team (in small pages, see
// TouchPagesWithTeam).
inline constexpr size_t kTeamReadMinBytes = size_t(8) << 20;

// Reads [0, size) of an open file into `into`: in pieces on the team from
// kTeamReadMinBytes on, else on this thread. The count read (short only
// when the file was cut meanwhile), or -1 with *err set to the errno value.
int64_t ReadFileStartWithTeam(int fd, uint8_t* into, size_t size, int* err);

// Reads a whole regular file into `block`, which is replaced by a new one
// only when the file does not fit (its old bytes are not kept); `size` gets
// the count read. A file shortened while it is read is read as far as it
// goes; nothing is mapped, so another process cutting it cannot fault us.
// False with *error set (reason and path) on failure.
bool ReadWholeFileWithTeam(const std::string& path, ByteBlock& block, size_t& size, std::string* error);

}  // namespace plyra::platform
