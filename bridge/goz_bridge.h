#pragma once
// The GoZ bridge: imports the SubTools ZBrush posts as one mesh (one object
// per SubTool) and writes edited UVs back into the very same files, keeping
// every other byte, so that ZBrush keeps the SubTools' subdivision levels.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/goz_format.h"

class SharedMesh;

namespace vesk_uv::io {

// What the bridge keeps of one imported SubTool for the lossless write-back.
struct GoZSubToolRecord {
    std::filesystem::path path;
    std::string name;
    uint32_t vertex_count = 0;
    uint32_t face_count = 0;
    uint32_t corner_count = 0;
    std::vector<uint8_t> face_is_quad;
    std::vector<uint8_t> header_bytes;
    std::vector<GoZRawChunk> chunks;
    std::vector<uint8_t> trailer_bytes;
    bool has_uvs = false;
    // The file as it was last read or written by us: a write-back refuses a
    // file that ZBrush has saved again since, instead of overwriting it with
    // the old geometry. Our own write-back moves it on (hence mutable: the
    // session's content is unchanged by it).
    mutable uint64_t file_size = 0;
    mutable int64_t file_mtime_ns = 0;
};

class GoZBridge {
public:
    // Parses every file (the first failure ends the import with its message
    // and leaves `mesh` and the records as they were) and replaces `mesh`
    // with one object per SubTool.
    bool ImportFromFiles(const std::vector<std::filesystem::path>& paths, SharedMesh& mesh,
                         const GoZImportOptions& options, std::string* error);

    // Writes the mesh's UVs into every SubTool file of the last import.
    bool ExportToFiles(const SharedMesh& mesh, std::string* error) const;

    // The headless check behind --test-goz: 0 when every step passed.
    static int RunSelfTest();

    const std::vector<GoZSubToolRecord>& records() const { return records_; }

private:
    std::vector<GoZSubToolRecord> records_;
};

// The test seam of the self-test: when set, the write-back of the named step
// is broken on purpose so that the self-test's own failure path can be
// checked ("uv-flip" stores v unflipped on write-back).
void SetGoZSelfTestFault(const std::string& fault);

}  // namespace vesk_uv::io
