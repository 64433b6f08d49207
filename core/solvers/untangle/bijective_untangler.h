#pragma once
// Routines that judge and repair the UV layout of one island: boundary edge
// cleaning, the boundary self-intersection scan, and the untangler entry.
// Layouts are one double 2-vector per island vertex; boundary edges are
// directed (from, to) vertex pairs. Nothing keeps state between calls.
//
// The untangler entry does not untangle yet: it reports failure, and every
// caller takes its documented fallback.

#include <Eigen/Core>
#include <cstdint>
#include <utility>
#include <vector>

namespace BijectiveUntangler {

using BoundaryEdge = std::pair<uint32_t, uint32_t>;
using Layout = std::vector<Eigen::Vector2d>;

struct TriangleAnalysis {
    double signedArea = 0.0;
    double absArea = 0.0;
    int32_t positiveCount = 0;
    int32_t negativeCount = 0;
    int32_t degenerateCount = 0;
    bool mixedOrientation = false;
};

struct UntangleConfig {
    int32_t relaxIterations = 0;
    int32_t barrierRoundIterations = 1;
    double barrierWeight = 0.0;
    double scaffoldRadiusScale = 0.0;
    bool countMirroredAsValid = false;
    bool matchExistingLayout = false;
    bool keepExistingPlacement = false;
    bool startFromPlanarProjection = false;
    bool acceptBestCandidate = false;
    bool fastMode = false;
};

// Classifies the triangles (i0[t], i1[t], i2[t]) of a layout by orientation.
TriangleAnalysis AnalyzeTriangles(const Layout& uv, const std::vector<uint32_t>& i0,
                                  const std::vector<uint32_t>& i1,
                                  const std::vector<uint32_t>& i2);

// Drops self-loops and edges whose two directions occur equally often; keeps
// one edge per remaining vertex pair, in its prevailing direction, ordered by
// (smaller index, larger index).
void SanitizeBoundaryEdges(std::vector<BoundaryEdge>& edges);

// True when two boundary edges sharing no vertex cross or overlap
// collinearly, when a boundary vertex folds straight back (hairpin or
// spike), when an edge names a missing or non-finite point, or when the
// boundary has no extent. False for fewer than three edges.
bool HasBoundarySelfIntersections(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                  bool edgesClean);

// The full scan behind HasBoundarySelfIntersections with its knobs.
bool ScanBoundarySelfIntersectionsImpl(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                       double cosThreshold, double marginFactor,
                                       std::vector<uint32_t>* outVertices,
                                       std::vector<BoundaryEdge>* outLinks, bool edgesClean,
                                       double* outSpan, bool hairpinsOnly);

// Rebuilds `layout` into a flip-free layout with a simple boundary. Returns
// false (layout untouched) when it cannot; see the note at the top.
bool UntangleAndRelaxScaffold(uint32_t n, const std::vector<Eigen::Vector3d>& points,
                              const std::vector<uint32_t>& i0, const std::vector<uint32_t>& i1,
                              const std::vector<uint32_t>& i2, const std::vector<double>* rest00,
                              const std::vector<double>* rest01, const std::vector<double>* rest10,
                              const std::vector<double>* rest11,
                              const std::vector<double>* restArea,
                              const std::vector<BoundaryEdge>& boundaryEdges, Layout& layout,
                              const UntangleConfig& config);

}  // namespace BijectiveUntangler
