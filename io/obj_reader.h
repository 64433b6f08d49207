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

// The same read with the file cut into `ranges` line-aligned pieces (at most
// 64) whatever its size; 0 chooses as LoadObjNative does, from the size and
// the thread count. Every split gives the asset of a serial read.
bool LoadObjNativeInRanges(const std::filesystem::path& path, const ImportOptions& options, MeshAsset& asset,
                           uint32_t mesh_id, int ranges);

}  // namespace vesk_uv::io
