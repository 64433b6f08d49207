#pragma once
// The geometry block every project file begins with, read on its own: the
// headless harnesses take a user's project (or a probe's cache) without the
// objects, UV sets and materials that follow it.

#include <string>

class SharedMesh;

namespace vesk_uv {

// Fills `mesh` (mesh id 900, one default object) from the block. False, with
// a reason, for a missing file, an unknown magic, counts the file cannot
// hold, indices out of range or non-finite values; the mesh is then left
// alone.
bool LoadVkuvFileForBench(const std::string& path, SharedMesh& mesh, std::string* error = nullptr);

// Writes the mesh's geometry block alone (magic PLYO, version 1), the cache
// the block reader takes back. `path` is used byte for byte (UTF-8 here).
bool SaveGeometryBlockForBench(const std::string& path, const SharedMesh& mesh);

}  // namespace vesk_uv
