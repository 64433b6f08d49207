#pragma once
// Local patch scaffold repair of whole-selection starts: defective triangles
// and crossing boundaries are cut out as small patches, each patch is closed
// by hole fans and wrapped in two rings of scaffold triangles, relaxed on its
// own by a small SLIM solve, and written back only when it comes out clean
// with its rim exactly where it was.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/solvers/slim/slim_internal.h"

namespace slim_tier3 {

// Inverse [[inv00, inv01], [0, inv11]] of a triangle's upper-triangular
// reference edge matrix, and its weight.
struct PatchRestT {
    double inv00 = 1.0, inv01 = 0.0, inv11 = 1.0, weight = 1e-12;
};

struct PatchScaffold {
    std::vector<uint32_t> localWedges;
    uint32_t localCount = 0;
    std::vector<std::pair<double, double>> uv, uvInitial;
    std::vector<std::array<double, 3>> restPos;
    std::vector<std::array<uint32_t, 3>> tris;  // patch, hole fans, scaffold
    uint32_t patchTriCount = 0;
    std::vector<PatchRestT> frames;
    std::vector<uint8_t> rim;  // per local vertex: must end at its initial UV
    uint32_t ring1Start = 0, ring2Start = 0, allCount = 0;
    double meanArea = 0.0, eqSide = 1.0, farSide = 1.0;
    std::pair<double, double> centre{0.0, 0.0};
    double radius = 1e-4;
    PatchRestT isoFrame;
    uint64_t topologyVersion = 0;
    std::vector<int32_t> freeIndexOf;
};

enum class PatchOutcome : uint8_t { Skipped, TooLarge, StartNotClean, Built, Accepted, Rejected };

// Every numeric factorisation counts against both budgets.
struct PatchBudget {
    int patchSolves = 0;
    int totalSolves = 0;
    bool CanSolve() const { return patchSolves <= 95 && totalSolves <= 319; }
};

// Read-only topology and geometry the patches are cut from.
struct PatchSource {
    const uint32_t* faceWedge0 = nullptr;
    const uint32_t* faceWedge1 = nullptr;
    const uint32_t* faceWedge2 = nullptr;
    const uint32_t* wedgeVertex = nullptr;
    const float* positions = nullptr;
    uint32_t vertexCount = 0;
    uint32_t wedgeCount = 0;
    // Non-zero: the wedge is pinned and must keep its UV (may be null).
    const uint8_t* wedgePinned = nullptr;
};

// Builds the scaffold of one patch (sorted triangle list of one island).
// directedBoundaryKeys: sorted (from << 32) | to of the island boundaries.
PatchOutcome BuildPatchScaffold(const std::vector<uint32_t>& patchTris, const PatchSource& src,
                                const std::vector<double>& u, const std::vector<double>& v, double islandScale,
                                const std::vector<uint64_t>& directedBoundaryKeys, PatchBudget& budget,
                                PatchScaffold& out);
// Equilateral reference frames for the hole-fan and scaffold triangles.
void SetScaffoldFrames(PatchScaffold& sc, double weightFactor);
// Quality-driven Lawson flips among the scaffold triangles.
void FlipScaffoldEdges(PatchScaffold& sc, int maxSweeps);
// Relaxes a built scaffold; Accepted or Rejected.
PatchOutcome RelaxPatchScaffold(PatchScaffold& sc, PatchBudget& budget);

// Per island, the directed boundary edges (edges used by one active
// triangle), in undirected-key order. Triangles with a corner at or past
// wedgeCount or an island at or past islandCount are left out, and so are
// the islands whose request byte is zero when a request list is given.
std::vector<std::vector<BndEdge2D>> Tier3IslandBoundaryLists(uint32_t wedgeCount, uint32_t faceCount,
                                                             uint32_t islandCount, const uint32_t* faceWedge0,
                                                             const uint32_t* faceWedge1, const uint32_t* faceWedge2,
                                                             const uint32_t* wedgeIsland,
                                                             const std::vector<uint8_t>* request);

// Repairs the requested islands of the layout u, v in place. Returns true
// when at least one patch was written back. islandFallback (resized and
// cleared first) flags the islands it gave up on; islandChanged, when given,
// flags the islands that got at least one patch. Pinned wedges never move.
bool LocalPatchScaffoldRepair(uint32_t wedgeCount, uint32_t faceCount, uint32_t islandCount,
                              const uint32_t* faceWedge0, const uint32_t* faceWedge1, const uint32_t* faceWedge2,
                              const uint32_t* wedgeVertex, const float* positions, uint32_t vertexCount,
                              const uint32_t* wedgeIsland, const std::vector<uint8_t>& islandRequest,
                              std::vector<double>& u, std::vector<double>& v, bool verbose,
                              std::vector<uint8_t>* islandFallback, const uint8_t* wedgePinned = nullptr,
                              std::vector<uint8_t>* islandChanged = nullptr);

}  // namespace slim_tier3
