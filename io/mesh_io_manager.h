#pragma once
// The one entry through which mesh files enter the program, and the export
// entry that the mesh exporter serves.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/fbx_child_read.h"
#include "io/mesh_asset.h"

namespace vesk_uv::io {

class MeshIOManager {
public:
    MeshIOManager() = default;
    virtual ~MeshIOManager();

    // Checks the file, draws a new mesh id (from 1000 upward) and reads the
    // file by its extension (".obj" or ".fbx", any letter case) into `asset`,
    // which is reset first. False with asset.error set on failure.
    virtual bool LoadMesh(const std::filesystem::path& path, const ImportOptions& options, MeshAsset& asset);
    // The same with the bounds of the FBX reader's child process (the
    // three-argument form uses the defaults).
    bool LoadMesh(const std::filesystem::path& path, const ImportOptions& options, MeshAsset& asset,
                  const FbxReaderBounds& fbx_bounds);

    // Exports the asset's own mesh.
    virtual bool ExportMesh(const std::filesystem::path& path, const MeshAsset& asset, const ExportOptions& options,
                            std::vector<std::string>* warnings, std::string* error);

    virtual std::vector<std::string> GetSupportedImportExtensions() const;
    virtual std::vector<std::string> GetSupportedExportFormats() const;

    // Exports `mesh` with the materials and node records of `asset`.
    bool ExportMesh(const std::filesystem::path& path, const SharedMesh& mesh, const MeshAsset& asset,
                    const ExportOptions& options, std::vector<std::string>* warnings, std::string* error);

    // Fills the mesh's own tangent array (4 floats per loop: tangent and
    // bitangent sign), or that of the asset's mesh.
    static void RecomputeTangents(SharedMesh& mesh);
    static void RecomputeTangents(MeshAsset& asset);

    static std::atomic<uint32_t> s_next_mesh_id;
};

}  // namespace vesk_uv::io
