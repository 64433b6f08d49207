#pragma once
// How exported material files name their textures, and texture images
// written as PNG files beside the exported mesh.

#include <filesystem>
#include <string>
#include <vector>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// The text a material file uses to name `image` (imported with the path
// text `path_text`), writing folder/base_name.png when the image exists only
// in memory. Empty when there is nothing to name. Line breaks and zero bytes
// in the result are replaced by "_" so that it cannot break a text file.
std::string MakeExportTextureRef(const DecodedTexture& image, const std::string& path_text,
                                 const std::filesystem::path& folder, const std::string& base_name,
                                 bool write_textures, std::vector<std::string>& messages);

// Writes an RGBA8 image as a PNG file (through a temporary file, so a failed
// write keeps an existing file). False for an empty path or image.
bool SaveRGBA8ToPng(const std::filesystem::path& file, const DecodedTexture& image);

// True when the image has a size and all its pixel bytes.
bool IsValidImage(const DecodedTexture& image);

}  // namespace vesk_uv::io
