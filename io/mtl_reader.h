#pragma once
// Wavefront MTL material libraries.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Where each material's normal-map slot lies in the slot list (material
// index to slot index). The reader keeps it up to date as it adds slots, so
// a later normal-map statement of the same material finds its slot at once
// however many slots there are.
using NormalMapSlots = std::unordered_map<uint64_t, size_t>;

// Reads one MTL library into the materials and texture slots; a file that
// cannot be read adds nothing. The libraries of one import share the map,
// the slots and `normal_slots`; the form without it builds one from the
// slots first.
void ParseMtlFile(const std::filesystem::path& path, std::vector<MaterialAsset>& materials,
                  std::unordered_map<std::string, uint32_t>& name_to_index,
                  std::vector<TextureLoadSlot>& slots, NormalMapSlots& normal_slots);
void ParseMtlFile(const std::filesystem::path& path, std::vector<MaterialAsset>& materials,
                  std::unordered_map<std::string, uint32_t>& name_to_index,
                  std::vector<TextureLoadSlot>& slots);

}  // namespace vesk_uv::io
