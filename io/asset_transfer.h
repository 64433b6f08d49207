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

// The same record written straight to a descriptor (a pipe), array by array,
// without building it in memory first. False when a write failed.
bool WriteMeshAsset(bool ok, const MeshAsset& asset, int fd);

// Reads one record from a descriptor as it is written, each array straight
// into its place. False (with `ok` and `asset` untouched) when the record is
// damaged or ends early; what follows the record is left unread.
bool ReadMeshAsset(int fd, bool& ok, MeshAsset& asset);

}  // namespace vesk_uv::io
