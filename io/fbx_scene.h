#pragma once
// The scene the FBX writer hands to Assimp: one mesh and node per object
// (one mesh per material when an object's polygons use several), welded
// vertices, named UV channels, normals, materials and axis metadata.

#include <assimp/scene.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/export_prep.h"

namespace vesk_uv::io {

// Null when no object yields a face. Texture references name files in
// `folder` after `stem`.
std::unique_ptr<aiScene> BuildFbxScene(const SharedMesh& mesh, const MeshAsset& asset, const ExportPrep& prep,
                                       const ExportOptions& options, const std::filesystem::path& folder,
                                       const std::string& stem, std::vector<std::string>& messages);

}  // namespace vesk_uv::io
