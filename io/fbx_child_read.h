#pragma once
// The FBX parse in a child process of our own helper (plyra_fbx_child), and
// the bounds it runs in. Assimp aborts or crashes on some damaged files and
// sizes arrays from counts in the file before it reads them; in the child,
// a crash ends only the child, an allocation past the memory limit fails
// there, and a parse that takes too long is ended. Each becomes a failed
// import with its reason, and the received record is checked before anyone
// sees it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

struct FbxReaderBounds {
    // The most the child may take, in bytes; 0: DefaultFbxReaderMemoryLimit().
    uint64_t memory_limit_bytes = 0;
    // Its wall-clock time, in seconds; 0: kDefaultFbxReaderTimeLimitS.
    uint32_t time_limit_s = 0;
    // Set from another thread to end the read at once; the import then
    // fails with kFbxReadCancelled.
    const std::atomic<bool>* cancel = nullptr;
    // The helper program; empty: plyra_fbx_child beside the executable.
    std::filesystem::path helper;
};

// Long enough for the largest files a user sends (a million-quad ASCII FBX
// reads in about 12 s on a loaded machine); a parse that runs on past it is
// stuck.
inline constexpr uint32_t kDefaultFbxReaderTimeLimitS = 300;

// Half of the machine's physical memory in whole gigabytes (at least 1):
// the other half stays for this program and the rest of the desktop, so a
// file that makes the parse grow without end fails in the child instead of
// taking the machine's memory.
uint64_t DefaultFbxReaderMemoryLimit();

// The child's exit status when an allocation failed (the number of ENOMEM).
inline constexpr int kFbxChildOutOfMemoryExit = 12;

// The error of a read ended by the cancel flag.
inline constexpr const char* kFbxReadCancelled = "The FBX read was cancelled";

// "4 GB", or "1.5 GB" for a limit that is not a whole number of gigabytes.
std::string FormatGigabytes(uint64_t bytes);

// Reads `path` in the child within `bounds` into `asset` (its source path
// and format kept). Without the helper the file is read in this process,
// unbounded, with a warning in the messages.
bool LoadFbxInChildProcess(const std::filesystem::path& path, const ImportOptions& options, MeshAsset& asset,
                           uint32_t id, const FbxReaderBounds& bounds);

}  // namespace vesk_uv::io
