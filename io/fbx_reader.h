#pragma once
// FBX files read through Assimp into an imported asset.

#include <cstdint>
#include <filesystem>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Reads an FBX file (binary or ASCII, version 7.1 and later) through Assimp.
bool LoadFbxWithAssimp(const std::filesystem::path& path, const ImportOptions& options,
                       MeshAsset& asset, uint32_t mesh_id);

}  // namespace vesk_uv::io
