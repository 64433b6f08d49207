#pragma once
// Wavefront OBJ files (with their MTL libraries) read into an imported asset.

#include <cstdint>
#include <filesystem>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Reads an OBJ file. Fails with asset.error set; bad statements inside the
// file never fail the load but are reported in asset.messages.
bool LoadObjNative(const std::filesystem::path& path, const ImportOptions& options, MeshAsset& asset,
                   uint32_t mesh_id);

}  // namespace vesk_uv::io
