#pragma once
// The mesh the UV view's benches draw: a file's, or a generated grid whose
// UVs are cut into 16 x 16 islands by small gaps, so that the islands,
// borders and per-island passes do the work they do on a real layout.

#include <string>

#include "core/mesh/shared_mesh.h"

namespace plyra::bench {

class BenchArgs;

// --file F (which must have UVs), or the island grid of about --tris N
// triangles (200 to 40,000,000). False with a message for a bad option or
// an unreadable file.
bool LoadOrMakeUVViewBenchMesh(const BenchArgs& args, SharedMesh& out, std::string* error);

}  // namespace plyra::bench
