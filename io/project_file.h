#pragma once
// The program's own project file: one whole mesh (geometry, active UVs,
// seams and edges, objects, the mesh-wide UV channels, material ids) in one
// little-endian binary file. Saving always writes version 5 under the magic
// "PLYO"; loading reads versions 1 to 5 under "PLYO" or the older "VKUV".
// The extensions ".plyra", ".vkuv" and ".vxu" all name this format.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace plyra::platform {
class AtomicFileWriter;
}

namespace vesk_uv::io {

constexpr uint32_t kProjectMagic = 0x504C594Fu;        // "PLYO", P in the top byte
constexpr uint32_t kProjectLegacyMagic = 0x564B5556u;  // "VKUV"
constexpr uint32_t kProjectVersion = 5;
constexpr const char* kProjectExtension = ".plyra";

// True for ".plyra", ".vkuv" and ".vxu" in any letter case.
bool IsProjectFileExtension(const std::filesystem::path& path);

// The names of the materials the polygons' material numbers refer to, one
// per number. The objects' records hold only the material of each object,
// so a mesh whose polygons use several materials keeps their names here: a
// table after the material section, which readers of the format that do
// not know it step over (they stop reading there). At most
// kProjectMaxMaterialNames names, each cut to the object names' 63 bytes.
using ProjectMaterialNames = std::vector<std::string>;
inline constexpr uint32_t kProjectMaterialNamesTag = 0x504C4D4Eu;  // "PLMN"
inline constexpr uint32_t kProjectMaxMaterialNames = 1024;

// Writes the file through a temporary file beside it that replaces the old
// one only once complete, so a failed save keeps the previous project.
// True only when every byte reached the file. *error (when given) receives
// the reason of a failure.
bool SaveUVProjectFile(const SharedMesh& mesh, const std::filesystem::path& path, std::string* error = nullptr,
                       const ProjectMaterialNames& material_names = {});

// Reads the file and, only on success, move-assigns the result into `mesh`;
// on failure `mesh` is untouched and *error (when given) says why and, for
// damaged files, at which byte. *material_names (when given) receives the
// file's material names, none for a file without them or whose table is
// damaged (the mesh loads either way).
bool LoadUVProjectFile(SharedMesh& mesh, const std::filesystem::path& path, std::string* error = nullptr,
                       ProjectMaterialNames* material_names = nullptr);

// The same two on memory (the file's bytes).
void WriteUVProjectToMemory(const SharedMesh& mesh, std::string& out, const ProjectMaterialNames& material_names = {});
bool LoadUVProjectFromMemory(SharedMesh& mesh, const uint8_t* data, size_t size, std::string* error = nullptr,
                             ProjectMaterialNames* material_names = nullptr);

// Gathers output in an 8 MiB buffer and hands it on in large pieces; writes
// of 8 MiB or more pass straight through. Output goes to a file or, for
// tests and in-memory use, to a string.
class VkuvBufferedWriter {
public:
    static constexpr uint64_t kCapacity = uint64_t(8) << 20;

    explicit VkuvBufferedWriter(plyra::platform::AtomicFileWriter* file);
    explicit VkuvBufferedWriter(std::string* memory);
    bool Write(const void* data, uint64_t size);
    bool Write(uint32_t value) { return Write(&value, 4); }
    // Hands the buffered bytes on; the buffer is empty afterwards either way.
    bool Flush();
    const std::string& error() const { return error_; }

private:
    bool Send(const void* data, uint64_t size);

    plyra::platform::AtomicFileWriter* file_ = nullptr;
    std::string* memory_ = nullptr;
    std::vector<uint8_t> buffer_;
    std::string error_;
};

}  // namespace vesk_uv::io
