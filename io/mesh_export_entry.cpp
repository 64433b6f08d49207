// Export entry of the import manager. The exporter proper replaces this
// file; until then every export fails with a clear message.
#include "io/mapped_file.h"
#include "io/mesh_io_manager.h"

namespace vesk_uv::io {

bool MeshIOManager::ExportMesh(const std::filesystem::path& path, const SharedMesh&, const MeshAsset&,
                               const ExportOptions&, std::vector<std::string>*, std::string* error) {
    if (error) *error = "Mesh export is not available in this build: " + PathToUtf8(path);
    return false;
}

}  // namespace vesk_uv::io
