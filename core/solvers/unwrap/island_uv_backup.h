#pragma once
// An island's UVs saved before a try and put back where the try is not kept:
// the steps that relax or lay out an island again all work this way.

#include <cstddef>
#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// The loops of an island's faces, in face order.
std::vector<uint32_t> IslandLoops(const HalfEdgeMesh& hem, uint32_t island);

// Two floats a loop; a loop past the mesh's UVs reads as zero.
std::vector<float> SaveUVs(const SharedMesh& mesh, const std::vector<uint32_t>& loops);

// Writes `uvs` from its loop `from` on back to `loops` (each listed once, as
// IslandLoops lists them: a long list is written in chunks side by side);
// what lies past either end is left alone.
void LoadUVs(SharedMesh& mesh, const std::vector<uint32_t>& loops, const std::vector<float>& uvs, size_t from = 0);

}  // namespace vesk_uv
