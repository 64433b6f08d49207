#pragma once
// Per-island geometry of a Rectify island, and the choice of the four
// rectangle corners on its outer boundary cycle with the four sides between
// them (bottom, right, top, left).

#include <array>
#include <cstdint>
#include <vector>

#include "core/solvers/rectify/rectify_topology.h"

class SharedMesh;

namespace vesk_uv::rectify {

// One fan triangle of an island polygon, with the clamped cotangent of the 3D
// angle at each corner (island-local wedge indices).
struct LocalTri {
    uint32_t corner0 = 0;
    uint32_t corner1 = 0;
    uint32_t corner2 = 0;
    double cot0 = 0.0;
    double cot1 = 0.0;
    double cot2 = 0.0;
};

struct IslandGeometry {
    std::vector<double> angleSum;      // per local wedge
    std::vector<int32_t> valence;      // per local wedge
    std::vector<uint32_t> minPolySize; // per local wedge, kNone when none
    std::vector<LocalTri> localTris;
    std::vector<std::array<uint32_t, 4>> quads;
    bool allQuads = true;
    double uvArea = 0.0;
    double centroidU = 0.0;
    double centroidV = 0.0;
    std::vector<Vec3d> pos;            // per local wedge, 3D position
    std::vector<double> startU;        // per local wedge, its UV as double (non-finite -> 0)
    std::vector<double> startV;
};

// `localOf` maps a wedge index to its island-local index (kNone outside the
// island); it is read only.
IslandGeometry ComputeIslandGeometry(const SharedMesh& mesh, const ValidatedMeshPolys& layout,
                                     const RectifyTopology& topo, const TopoIsland& island,
                                     const std::vector<uint32_t>& localOf);

// 3D perimeter of a cycle of island-local wedges.
double CyclePerimeter(const IslandGeometry& g, const std::vector<uint32_t>& cycle);

// Reverses the cycle when its signed UV area is negative.
void OrientCycleCounterClockwise(const IslandGeometry& g, std::vector<uint32_t>& cycle);

struct RectSide {
    std::vector<uint32_t> wedges;  // island-local, corner to corner, both included
    std::vector<double> params;    // 0 at the first corner, 1 at the last
    double length = 1e-6;          // 3D length
};

struct CornerChoice {
    std::array<uint32_t, 4> corners{};  // cycle positions q0..q3
    std::array<RectSide, 4> sides;      // bottom, right, top, left
    std::vector<double> arc;            // m + 1 entries
    std::vector<double> score;          // m entries
    double perimeter = 1e-6;
};

std::vector<double> ScoreBoundaryCorners(const IslandGeometry& g, const std::vector<uint32_t>& cycle);

// The four corner positions (unlabelled, ascending) chosen jointly.
std::array<uint32_t, 4> ChooseRectangleCorners(const std::vector<double>& score,
                                               const std::vector<double>& arc, double perimeter);

// Full corner detection and side assignment of an oriented outer cycle of at
// least 4 wedges.
CornerChoice ChooseCornersAndSides(const IslandGeometry& g, const std::vector<uint32_t>& cycle);

}  // namespace vesk_uv::rectify
