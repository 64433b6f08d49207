#pragma once
// Read-only mapping of whole files and a hint for large working buffers.

#include <cstddef>
#include <cstdint>

#include "platform/platform_cpu.h"

namespace plyra::platform {

enum class MapFileStatus { Ok, OpenFailed, NotRegularFile, SizeFailed, MapFailed };

struct MappedFileView {
    int fd = -1;
    void* base = nullptr;  // null for an empty file
    uint64_t size = 0;
};

// Opens `path` for reading without blocking (a FIFO or device is refused as
// not regular) and maps it whole, read-only, for sequential reading. An empty
// file gives Ok with no mapping.
MapFileStatus MapFileReadOnly(const char* path, MappedFileView* out);
// Unmaps and closes; the view is left empty.
void UnmapFile(MappedFileView* view);

// AdviseLargePages (platform_cpu.h) stands with the processor figures, so
// that the bridge core library can use it without the rest of this layer.

}  // namespace plyra::platform
