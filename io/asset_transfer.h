#pragma once
// A whole imported asset as bytes, and back: how the FBX reader's child
// process hands its result to the importing process. The reader believes
// nothing the bytes claim: the length is checked against what the reader
// may take, every count against the bytes the record still holds and against
// the limits of a mesh, and arrays grow only as their bytes arrive. A child
// that died in the middle of writing, or one that lies, gives a clean
// failure with its reason, never a partial asset and never a large
// allocation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "io/mesh_asset.h"

namespace vesk_uv::io {

// `ok` and the asset (mesh, welded-vertex index, nodes, materials with their
// decoded textures, conventions, messages, error) are appended to `out`.
void SerializeMeshAsset(bool ok, const MeshAsset& asset, std::string& out);

// False when the bytes are not one complete record; `ok` and `asset` are
// then untouched and *why (when given) says what was wrong.
bool DeserializeMeshAsset(const std::string& bytes, bool& ok, MeshAsset& asset, std::string* why = nullptr);

// The same record written straight to a descriptor (a pipe), array by array,
// without building it in memory first. False when a write failed.
bool WriteMeshAsset(bool ok, const MeshAsset& asset, int fd);

// Where ReadMeshAsset takes its bytes: up to `len` of them into `data`; the
// count read, 0 at the end, negative on failure.
using ByteReader = std::function<int64_t(void* data, size_t len)>;

// Reads one record as it is written, each array straight into its place.
// A record longer than `max_bytes` is refused before anything of it is
// allocated. False (with `ok` and `asset` untouched, and *why set) when the
// record is damaged, lies about its sizes or ends early; what follows the
// record is left unread.
bool ReadMeshAsset(const ByteReader& read_some, uint64_t max_bytes, bool& ok, MeshAsset& asset,
                   std::string* why = nullptr);
// The same from a descriptor.
bool ReadMeshAsset(int fd, uint64_t max_bytes, bool& ok, MeshAsset& asset, std::string* why = nullptr);

}  // namespace vesk_uv::io
