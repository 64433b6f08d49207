#pragma once
// What a file looks like right now (without following a final link), and
// private scratch folders that no other user can plant entries in.

#include <cstdint>
#include <string>

namespace plyra::platform {

struct FileStamp {
    bool is_regular = false;
    bool is_symlink = false;
    uint64_t size = 0;
    int64_t mtime_ns = 0;  // last modification, ns since 1970 UTC
    uint32_t owner_uid = 0;
    uint32_t mode = 0;     // permission bits
};

// Fills *out for the entry at `path` (a link is described, not followed).
// False when there is no such entry.
bool QueryFileStamp(const std::string& path, FileStamp* out);

// Creates a new folder "<temp dir>/<prefix>XXXXXX" with mode 0700 and a
// unique name. Empty on failure.
std::string MakePrivateTempFolder(const std::string& prefix);

}  // namespace plyra::platform
