#pragma once
// What every mesh reader begins and ends with. It ends in this order: the
// raw mesh is checked, then finalised, then its textures are resolved and
// decoded. A refused mesh so costs no finalising and no decoding, and no
// later stage sees a mesh that failed the check.

#include <filesystem>
#include <vector>

#include "io/mapped_file.h"
#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Maps the model file; a file that cannot be read or is empty fails with
// asset.error set ("<kind> file is empty: <path>" for the latter).
bool OpenModelFile(const std::filesystem::path& path, const char* kind, ScopedMappedFile& file, MeshAsset& asset);

// The folder a model's relative references start from.
std::filesystem::path ModelFolder(const std::filesystem::path& model_path);

// Sets the mesh's counts from its arrays and runs the shared topology check;
// a mesh that fails it is dropped and the error (naming the source file) is
// kept in asset.error. Then finalises the asset and resolves the texture
// slots below the model's folder. The slots' embedded data must still be
// alive.
bool CompleteImport(const std::filesystem::path& model_path, const ImportOptions& options,
                    const std::vector<TextureLoadSlot>& slots, MeshAsset& asset);

}  // namespace vesk_uv::io
