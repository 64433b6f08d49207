#pragma once
// Wavefront OBJ (with MTL) and FBX readers into an imported asset, and the
// small text helpers they share.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Reads an OBJ file. Fails with asset.error set; bad statements inside the
// file never fail the load but are reported in asset.messages.
bool LoadObjNative(const std::filesystem::path& path, const ImportOptions& options, MeshAsset& asset,
                   uint32_t mesh_id);

// Reads an FBX file (binary or ASCII, version 7.1 and later) through Assimp.
bool LoadFbxWithAssimp(const std::filesystem::path& path, const ImportOptions& options,
                       MeshAsset& asset, uint32_t mesh_id);

// Reads one MTL library into the materials and texture slots; a file that
// cannot be read adds nothing.
void ParseMtlFile(const std::filesystem::path& path, std::vector<MaterialAsset>& materials,
                  std::unordered_map<std::string, uint32_t>& name_to_index,
                  std::vector<TextureLoadSlot>& slots);

// Locale-independent float: skips blanks and tabs, then reads the longest
// number (optional minus, digits, fraction, exponent, inf/infinity/nan).
// Returns the position after it, or null (value untouched) when none reads
// or it lies outside the float range.
const char* ParseFloatFast(const char* begin, const char* end, float& value);

// The view without leading and trailing blanks, tabs, CR and LF.
std::string_view TrimSv(std::string_view s);

}  // namespace vesk_uv::io
