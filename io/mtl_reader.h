#pragma once
// Wavefront MTL material libraries.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Reads one MTL library into the materials and texture slots; a file that
// cannot be read adds nothing.
void ParseMtlFile(const std::filesystem::path& path, std::vector<MaterialAsset>& materials,
                  std::unordered_map<std::string, uint32_t>& name_to_index,
                  std::vector<TextureLoadSlot>& slots);

}  // namespace vesk_uv::io
