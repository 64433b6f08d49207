#pragma once
// The hashes behind hold-Space relax's warm-start test, the orientation
// counts its log falls back on, and where Live SLIM leaves the UI thread.

#include <cstdint>
#include <unordered_set>

class SharedMesh;
namespace vesk_uv {
struct FoldoverRepairResult;
}

// FNV-style hash over 8-byte little-endian words, then the tail bytes, with a
// final fold; a null or empty block gives the seed (offset basis XOR n).
uint64_t HashBytesFast64(const void* data, uint64_t n);
// The objects' visible flags (one step when the mesh says all are visible).
uint64_t ObjectVisibilityHash(const SharedMesh& mesh);
// Order-free hash of a set of island ids.
uint64_t LockedIslandHash(const std::unordered_set<uint32_t>& locked);

// Iterations per solver call of a hold-Space relax on a mesh of `polys`
// polygons (one call per frame before the worker; the worker keeps the size,
// so the same calls give the same UVs).
int SpacebarRelaxIterationsPerCall(uint32_t polys);

// Meshes above this many polygons run Live SLIM's iterations on a worker
// (tests lower it to take the worker's road on a small mesh).
uint32_t& LiveSlimWorkerPolys();

// Orientation counts of the last whole-mesh evaluation (a Live SLIM pause, a
// hold-Space end with iterations, a newly taken mesh), so that a hold-Space
// release without iterations can still log them.
struct MeshOrientationSnapshot {
    uint32_t mesh_id = 0;
    uint64_t pos_tris = 0, neg_tris = 0, island_count = 0, inverted_islands = 0;
    bool valid = false;
};
void RememberMeshOrientation(uint32_t meshId, const vesk_uv::FoldoverRepairResult& r);
MeshOrientationSnapshot LastMeshOrientation();
