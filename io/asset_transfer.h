#pragma once
// A whole imported asset as bytes, and back: how the FBX reader's child
// process hands its result to the importing process. The reader of the
// bytes checks every count against what is left, so a child that died in
// the middle of writing gives a clean failure, never a partial asset.

#include <cstdint>
#include <string>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// `ok` and the asset (mesh, welded-vertex index, nodes, materials with their
// decoded textures, conventions, messages, error) are appended to `out`.
void SerializeMeshAsset(bool ok, const MeshAsset& asset, std::string& out);

// False when the bytes are not a complete record; `ok` and `asset` are then
// untouched.
bool DeserializeMeshAsset(const std::string& bytes, bool& ok, MeshAsset& asset);

}  // namespace vesk_uv::io
