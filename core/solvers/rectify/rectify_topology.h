#pragma once
// The light patch topology that Rectify builds over its target polygons:
// a validated polygon layout, UV vertices (wedges) shared by face corners,
// directed polygon sides, the interior/boundary classification of the sides
// and the UV islands of the target. Everything is sized from the target (hash
// maps) or from the loop count, never from a half-edge build of the mesh, so
// that a small selection on a huge mesh stays cheap.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class SharedMesh;

namespace vesk_uv::rectify {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

using Vec3d = std::array<double, 3>;

// First loop and corner count of every polygon, robust against a size array
// that claims more loops than exist.
struct ValidatedMeshPolys {
    std::vector<int32_t> firstLoop;    // P entries
    std::vector<uint32_t> cornerCount; // P entries, 0 = not laid out
    std::vector<int32_t> loopPoly;     // L entries, -1 = none
    bool valid = false;
};

ValidatedMeshPolys BuildValidatedMeshPolys(const SharedMesh& mesh);

// Position of a vertex in double precision; non-finite components read as 0,
// a vertex beyond the position array as the origin.
Vec3d GetVert3D(const SharedMesh& mesh, uint32_t vertex);

struct TopoWedge {
    uint32_t vertex = kNone;
    float u = 0.0f;             // running mean of the corners' UVs
    float v = 0.0f;
    uint8_t pinned = 0;         // any corner pinned in the mesh
    std::vector<uint32_t> loops;
};

struct TopoDirSide {
    uint32_t poly = 0;
    uint32_t loop = 0;
    uint32_t fromWedge = 0;
    uint32_t toWedge = 0;
};

struct TopoIsland {
    std::vector<uint32_t> polys;   // breadth-first order
    std::vector<uint32_t> wedges;  // island-local index -> wedge
    std::vector<std::pair<uint32_t, uint32_t>> boundaryEdges;  // wedge indices, side order
};

struct RectifyTopology {
    std::unordered_set<uint64_t> seamEdges;  // (min vertex << 32) | max vertex
    std::vector<TopoWedge> wedges;
    std::vector<uint32_t> loopWedge;         // L entries, kNone = no wedge
    std::unordered_map<uint32_t, std::vector<uint32_t>> vertexWedges;
    std::vector<TopoDirSide> sides;
    std::vector<uint8_t> sideBoundary;       // 1 per side
    // Sides per undirected wedge pair: the first two in side order and how
    // many there are (only pairs of exactly two can be interior).
    struct SidesOfPair {
        uint32_t first = kNone;
        uint32_t second = kNone;
        uint32_t count = 0;
    };
    std::unordered_map<uint64_t, SidesOfPair> undirectedSides;
    std::unordered_map<uint32_t, std::vector<uint32_t>> polyAdjacency;
    std::vector<TopoIsland> islands;
    std::unordered_map<uint32_t, uint32_t> polyIsland;
};

enum class TopologyStatus { Ok, TooFewWedges, NoIsland };

// Builds every table of `out` for the target polygons (ascending). Stops after
// the wedge step when the target has 3 wedges or fewer.
TopologyStatus BuildRectifyTopology(const SharedMesh& mesh, const ValidatedMeshPolys& layout,
                                    const std::vector<uint32_t>& targets, RectifyTopology& out);

// Chains an island's directed boundary edges (island-local wedge indices) into
// simple closed cycles. At a wedge with several outgoing edges the walk takes
// the one that turns most clockwise in UV, which splits loops touching at one
// wedge into separate cycles.
void ExtractBoundaryCyclesFromDirEdges(uint32_t n, const std::vector<TopoWedge>& wedges,
                                       const std::vector<uint32_t>& islandWedges,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& edges,
                                       std::vector<std::vector<uint32_t>>& out);

}  // namespace vesk_uv::rectify
