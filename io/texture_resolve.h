#pragma once
// Finding and decoding the textures that imported materials reference.
// References written on another machine (absolute paths, backslashes,
// quotes, other letter case, texture sub-folders) are searched below the
// model's folder; each distinct image is decoded once, in parallel.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Limits of one import's texture decoding, over all its textures: the
// pixels they yield and the decoders' estimated peak memory (encoded bytes
// included). A texture that would pass either is refused with a warning.
struct TextureDecodeBudget {
    uint64_t pixels = 512ull << 20;      // 512 Mi pixels, 2 GiB of RGBA
    uint64_t peak_bytes = 6ull << 30;    // 6 GiB
};

void ResolveAndDecodeMaterialTextures(const std::filesystem::path& model_folder, bool decode,
                                      const std::vector<TextureLoadSlot>& slots,
                                      std::vector<MaterialAsset>& materials,
                                      std::vector<std::string>& messages);
void ResolveAndDecodeMaterialTextures(const std::filesystem::path& model_folder, bool decode,
                                      const std::vector<TextureLoadSlot>& slots,
                                      std::vector<MaterialAsset>& materials,
                                      std::vector<std::string>& messages,
                                      const TextureDecodeBudget& budget);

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
