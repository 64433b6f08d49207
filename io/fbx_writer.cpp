// FBX export. Not built yet: the request fails with a clear message.
#include "io/export_prep.h"
#include "io/mapped_file.h"

namespace vesk_uv::io {

bool ExportFbx(const std::filesystem::path& path, const SharedMesh&, const MeshAsset&, const ExportPrep&,
               const ExportOptions&, const std::string& exporter_id, std::vector<std::string>& messages,
               std::string* error) {
    const std::string text = "FBX export (" + exporter_id + ") is not available in this build: " + PathToUtf8(path);
    if (error) *error = text;
    messages.push_back("Error: " + text);
    return false;
}

}  // namespace vesk_uv::io
