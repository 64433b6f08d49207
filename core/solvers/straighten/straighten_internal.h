#pragma once
// Records and stage functions of the straighten pipeline, private to
// core/solvers/straighten. Geometry inside is double precision; stages report
// failure by their result and count skipped work in TrimAlignStats.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/solvers/straighten/straighten.h"

class SharedMesh;

namespace uv_ops {

using Vec2d = std::array<double, 2>;
using Vec3d = std::array<double, 3>;

inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;

// Work-mesh edge key: (smaller << 32) | larger.
inline uint64_t EdgeKey(uint32_t a, uint32_t b) {
    const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
    return (uint64_t(lo) << 32) | hi;
}
inline double Finite0(double x) { return std::isfinite(x) ? x : 0.0; }
inline Vec2d Sub(const Vec2d& a, const Vec2d& b) { return {a[0] - b[0], a[1] - b[1]}; }
inline Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double Dot(const Vec2d& a, const Vec2d& b) { return a[0] * b[0] + a[1] * b[1]; }
inline double Dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double Cross(const Vec2d& a, const Vec2d& b) { return a[0] * b[1] - a[1] * b[0]; }
inline Vec3d Cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Len(const Vec2d& a) { return std::sqrt(Dot(a, a)); }
inline double Len(const Vec3d& a) { return std::sqrt(Dot(a, a)); }
inline double AngleBetween(const Vec2d& a, const Vec2d& b) {
    double d = Dot(a, b);
    d = d < -1.0 ? -1.0 : (d > 1.0 ? 1.0 : d);
    return std::acos(d);
}
inline double SignedTurn(const Vec2d& t, const Vec2d& u) { return std::atan2(Cross(t, u), Dot(t, u)); }
// Signed area of a UV triangle.
inline double TriArea(const Vec2d& p0, const Vec2d& p1, const Vec2d& p2) {
    return 0.5 * Cross(Sub(p1, p0), Sub(p2, p0));
}
// Point-to-segment distance in 2D with the clamped parameter; a segment of
// squared length below 1e-20 is measured from its first point.
inline double SegmentDistance(const Vec2d& p, const Vec2d& a, const Vec2d& b, double* tOut, Vec2d* nearest) {
    const Vec2d d = Sub(b, a);
    const double l2 = Dot(d, d);
    double t = 0.0;
    if (l2 >= 1e-20) {
        t = Dot(Sub(p, a), d) / l2;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    }
    const Vec2d q = {a[0] + t * d[0], a[1] + t * d[1]};
    if (tOut) *tOut = t;
    if (nearest) *nearest = q;
    return Len(Sub(p, q));
}

// ---------------------------------------------------------------------------
// Polygon layout and topology graph.

struct ValidatedPolyLayout {
    std::vector<uint32_t> polyFirstCorner;
    std::vector<uint32_t> polySize;
    std::vector<int32_t> cornerPoly;
    bool valid = false;
};

struct DirectTopoNode {
    uint32_t vertex = 0;
    float u = 0.0f, v = 0.0f;
    uint8_t pinned = 0;
    std::vector<uint32_t> corners;
};

struct DirectTopoHalfEdge {
    uint32_t poly = 0;
    uint32_t corner = 0;
    uint32_t fromNode = 0;
    uint32_t toNode = 0;
    int32_t meshEdge = -1;
    int32_t neighbourPoly = -1;
    uint8_t seam = 0;
};

struct DirectTopoIsland {
    std::vector<uint32_t> polys;
    std::vector<uint32_t> nodes;
};

struct DirectTopoGraph {
    std::vector<DirectTopoNode> nodes;
    std::vector<uint32_t> cornerNode;
    std::vector<DirectTopoHalfEdge> halfEdges;
    std::vector<DirectTopoIsland> islands;
    uint32_t rejectedPolys = 0;
};

ValidatedPolyLayout BuildValidatedPolyLayout(const SharedMesh& mesh);
// Locked polygons are left out of straightening (objects' locked flags).
bool IsPolyLocked(const SharedMesh& mesh, const ValidatedPolyLayout& layout, uint32_t poly);
bool BuildDirectTopoGraph(const SharedMesh& mesh, const ValidatedPolyLayout& layout, std::span<const uint32_t> polys,
                          DirectTopoGraph& graph);

// ---------------------------------------------------------------------------
// Island work mesh.

struct WorkTri {
    std::array<uint32_t, 3> v{};
    std::array<uint8_t, 3> polyEdge{};
    int32_t poly = -1;
    std::array<Vec2d, 3> rest{};
    std::array<double, 3> weight{0.25, 0.25, 0.25};
    double restArea = 0.0;
    uint8_t degenerate = 0;
    uint8_t inCutRegion = 0;
    uint8_t backboneEndFan = 0;
};

struct WorkEdge {
    uint32_t a = 0, b = 0;
    double length3D = 0.0;
    double lengthUV = 0.0;
    double weight = 0.0;
    uint8_t polygonEdge = 0;
    uint8_t boundary = 0;
    uint8_t holeBoundary = 0;
    uint8_t notch = 0;
    uint8_t cutChord = 0;
    uint8_t crease = 0;
    uint8_t guide = 0;
    uint8_t inCutRegion = 0;
    std::vector<uint32_t> triangles;
};

struct FillEdge {
    uint32_t a = 0, b = 0;
    double weight = 0.0;
};

struct BoundaryLoop {
    std::vector<uint32_t> vertices;
    std::vector<uint32_t> edges;
    double signedAreaUV = 0.0;
    double areaUV = 0.0;
    double length3D = 0.0;
    uint8_t isOuter = 0;
};

struct IslandWorkMesh {
    uint32_t vertexCount = 0;
    std::vector<uint32_t> vertexNode;
    std::vector<Vec3d> positions;
    std::vector<Vec2d> layoutUV;
    std::vector<Vec2d> previousUV;
    std::vector<Vec2d> outputUV;
    std::vector<uint8_t> anchored;
    std::vector<uint8_t> onOuterLoop;
    std::vector<uint8_t> onHoleLoop;
    std::vector<uint8_t> inNotch;
    std::vector<uint8_t> inCutRegion;
    uint32_t anchorCount = 0;
    std::vector<WorkTri> triangles;
    std::vector<WorkEdge> edges;
    std::vector<WorkTri> fillTriangles;
    std::vector<FillEdge> fillEdges;
    std::unordered_map<uint64_t, uint32_t> edgeIndex;
    std::vector<std::vector<uint32_t>> vertexEdges;
    std::vector<std::vector<uint32_t>> vertexTriangles;
    std::vector<BoundaryLoop> boundaryLoops;
    int32_t outerLoop = -1;
    double area3D = 0.0;
    double areaUV = 0.0;
    double principalLength = 1.0;
    double principalWidth = 1.0;
    double stripWidth = 1.0;
    double uvExtent = 1.0;
    uint8_t uvMirrored = 0;
    uint8_t uvUsable = 1;

    int32_t FindEdge(uint32_t a, uint32_t b) const {
        auto it = edgeIndex.find(EdgeKey(a, b));
        return it == edgeIndex.end() ? -1 : int32_t(it->second);
    }
};

bool BuildIslandWorkMesh(const SharedMesh& mesh, const ValidatedPolyLayout& layout, const DirectTopoGraph& graph,
                         uint32_t island, const std::unordered_set<uint32_t>& edgeGuides,
                         const std::unordered_set<uint32_t>& cornerGuides, bool guidesAreCorners,
                         const TrimAlignConfig& config, std::vector<int32_t>& nodeToVertex, IslandWorkMesh& work,
                         TrimAlignStats& stats);
void TriangulatePolygon(std::span<const uint32_t> verts, const std::vector<Vec2d>& uv,
                        const std::vector<Vec3d>& positions, int32_t poly, std::vector<WorkTri>& out);
// Polygons with more corners than this clip their ears by testing only the
// corners that are not strictly convex.
inline constexpr size_t kExhaustiveEarClipCorners = 512;
// Clips ears of the polygon `pts` (orientation sign g), best quality first,
// into `ears` (corner indices); `rest` receives the corners left when no ear
// remains (at least three). Returns the number of point-in-ear tests made.
uint64_t ClipPolygonEars(std::span<const Vec2d> pts, double g, bool reflexOnly,
                         std::vector<std::array<size_t, 3>>& ears, std::vector<size_t>& rest);
// Rest frame and clamped half-cotangent weights of a triangle from three 2D
// points, with the doubled area floored at `doubledAreaFloor`.
void SetRestFromPoints(WorkTri& t, const Vec2d& r0, const Vec2d& r1, const Vec2d& r2, double restArea);

// Boundary notches and cut-off regions (run at the end of the work-mesh build).
void DetectBoundaryNotches(IslandWorkMesh& work, const TrimAlignConfig& config, TrimAlignStats& stats);
void DetectCutRegions(IslandWorkMesh& work);

// ---------------------------------------------------------------------------
// Smooth chains, fan caps and the backbone.

struct RailLink {
    uint32_t other = 0;
    double meanDistance = 0.0;
    double distanceSpread = 0.0;
    double spreadRatio = 0.0;
    double coverage = 0.0;
    double side = 0.0;
    double orientation = 1.0;
    bool isRail = false;
};

struct EdgeChain {
    std::vector<uint32_t> vertices;
    std::vector<uint32_t> edges;
    double length3d = 0.0;
    double length2d = 0.0;
    double turnSum = 0.0;
    double turnMax = 0.0;
    double creaseFraction = 0.0;
    double boundaryFraction = 0.0;
    bool hasCutChord = false;
    bool hasGuideEdge = false;
    double score = 0.0;
    std::vector<RailLink> links;
};

void ExtractSmoothChains(const IslandWorkMesh& mesh, double maxTurnDegrees, bool guideOnly,
                         std::vector<EdgeChain>& chains);
void DetectBoundaryFanCaps(const IslandWorkMesh& mesh, std::vector<uint8_t>& apex, std::vector<uint8_t>& rim);

struct BackbonePlan {
    std::vector<uint32_t> backbone;
    std::vector<std::vector<uint32_t>> rails;
    std::vector<double> railOffsets;
    bool valid = false;
};

bool RelateChains(const IslandWorkMesh& mesh, const EdgeChain& a, const EdgeChain& b, double& meanDistance,
                  double& distanceSpread, double& coverage, double& side, double& orientation);
BackbonePlan ExtractFlowBackbone(const IslandWorkMesh& mesh, const TrimAlignConfig& config, TrimAlignStats& stats);

// ---------------------------------------------------------------------------
// Unrolling and the grid solve.

struct PinState {
    std::vector<uint8_t> pinned;
    std::vector<uint8_t> hardPinned;
    std::vector<Vec2d> pinUV;
    std::vector<double> backboneHeading;
    std::vector<Vec2d> backboneLayout;
};

PinState UnrollBackboneAndRails(const IslandWorkMesh& mesh, BackbonePlan& plan, const TrimAlignConfig& config);

// Grid solve of one island. Returns false when the island must be abandoned
// (neither factorisation of the axis systems succeeded); its UVs are then
// not to be written.
bool SolveStage4And5(IslandWorkMesh& mesh, const BackbonePlan& plan, const PinState& pins,
                     const TrimAlignConfig& config, TrimAlignStats& stats);

// Scales the island's solved layout to its input UV area and places it on the
// input's bounding-box centre (or on its single anchor).
void ScaleAndPlaceSolvedIsland(IslandWorkMesh& mesh);

// An island whose polygons are all quads of one structured grid is laid on
// an exact lattice: each row on one v, each column on one u, spaced by the
// mean 3D length of its edges, in the directions and senses of the solved
// layout, then scaled and placed as the solve is. False, with the solved
// layout kept, for any other island or when the lattice would fold.
bool LayQuadGridIsland(IslandWorkMesh& mesh, const DirectTopoGraph& graph, const ValidatedPolyLayout& layout,
                       uint32_t island, const std::vector<int32_t>& nodeToVertex);
// Whether the island's polygons are all quads of one structured grid.
bool IsQuadGridIsland(const IslandWorkMesh& mesh, const DirectTopoGraph& graph, const ValidatedPolyLayout& layout,
                      uint32_t island, const std::vector<int32_t>& nodeToVertex);

// Inverted-triangle test of the whole subsystem: signed area not finite, or at
// most 1e-12 times the rest area.
inline bool IsInverted(double signedArea, double restArea) {
    return !std::isfinite(signedArea) || signedArea <= 1e-12 * restArea;
}
uint32_t CountInvertedTriangles(const IslandWorkMesh& mesh, const std::vector<Vec2d>& uv);

// Flip repair of the grid solve, on mesh.outputUV (pinned vertices stay).
void RunFlipRepairSchedule(IslandWorkMesh& mesh, const PinState& pins);
void RepairInvertedTriangles(IslandWorkMesh& mesh, int iterations, const std::vector<uint8_t>& mask, bool smoothing);

}  // namespace uv_ops
