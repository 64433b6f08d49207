#pragma once
// Finding and decoding the textures that imported materials reference.
// References written on another machine (absolute paths, backslashes,
// quotes, other letter case, texture sub-folders) are searched below the
// model's folder; each distinct image is decoded once, in parallel.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

void ResolveAndDecodeMaterialTextures(const std::filesystem::path& model_folder, bool decode,
                                      const std::vector<TextureLoadSlot>& slots,
                                      std::vector<MaterialAsset>& materials,
                                      std::vector<std::string>& messages);

// Path of an existing file for the reference, or an empty path.
std::filesystem::path ResolveExternalTexturePath(const std::filesystem::path& model_folder,
                                                 const std::string& reference,
                                                 std::vector<std::string>* messages);

std::string NormalizeSlashes(std::string s);
std::string ToLowerAscii(std::string_view s);
bool IsExistingRegularFile(const std::filesystem::path& p);
std::filesystem::path FindCaseInsensitiveFilenameInDir(const std::filesystem::path& folder,
                                                       const std::string& file_name);

}  // namespace vesk_uv::io
