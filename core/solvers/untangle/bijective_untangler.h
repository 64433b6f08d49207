#pragma once
// Routines that judge and repair the UV layout of one island: boundary edge
// cleaning, the boundary self-intersection scan, and the untangler entry.
// Layouts are one double 2-vector per island vertex; boundary edges are
// directed (from, to) vertex pairs. Nothing keeps state between calls.
//
// Every routine that returns true has written a layout that passes its own
// test; on false the layout argument is left exactly as it was.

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

// Hairpins and spikes only (also true for an invalid edge or a boundary
// without extent).
bool HasAdjacentBoundaryHairpins(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                 double cosThreshold, bool edgesClean);

// Every defect, with the vertices involved (sorted, unique) and, when asked,
// links that chain the vertices of each defect.
bool FindBoundarySelfIntersectionVertices(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                          std::vector<uint32_t>& vertices, double cosThreshold,
                                          double marginFactor, std::vector<BoundaryEdge>* links,
                                          bool edgesClean);

// Any defect, with edges closer than marginFactor times the span counted;
// `span` receives the larger side of the boundary's bounding box.
bool HasBoundarySelfIntersectionsWithSpan(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                          double cosThreshold, double marginFactor, double& span,
                                          bool edgesClean);
bool HasBoundarySelfIntersectionsWithMargin(const Layout& uv,
                                            const std::vector<BoundaryEdge>& edges,
                                            double cosThreshold, double marginFactor,
                                            bool edgesClean);

// Simple closed loops of a boundary edge list, split where the boundary
// passes a vertex more than once. True when at least one loop was found.
bool ExtractSimpleBoundaryLoops(uint32_t vertexCount, const std::vector<BoundaryEdge>& edges,
                                std::vector<std::vector<uint32_t>>& loops);

// The full scan behind HasBoundarySelfIntersections with its knobs.
bool ScanBoundarySelfIntersectionsImpl(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                       double cosThreshold, double marginFactor,
                                       std::vector<uint32_t>* outVertices,
                                       std::vector<BoundaryEdge>* outLinks, bool edgesClean,
                                       double* outSpan, bool hairpinsOnly);

// Projection of the 3D points onto their best-fit plane, counter-clockwise,
// turned onto the existing UVs, at 3D area (or the existing area) and centred
// at (0.5, 0.5) (or on the existing UVs).
bool ComputeBestFitPlanarProjection(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                                    const std::vector<uint32_t>& i0,
                                    const std::vector<uint32_t>& i1,
                                    const std::vector<uint32_t>& i2, Layout& uv,
                                    bool keepExistingArea, bool keepExistingCenter);

// Least-squares conformal map with two far-apart boundary pins, placed like
// the planar projection.
bool ComputeFreeBoundaryLSCM(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                             const std::vector<uint32_t>& i0, const std::vector<uint32_t>& i1,
                             const std::vector<uint32_t>& i2,
                             const std::vector<BoundaryEdge>& boundaryEdges, Layout& uv,
                             bool keepExistingArea, bool keepExistingCenter);

// The circle a convex Tutte embedding was laid on.
struct TutteBuildInfo {
    std::vector<uint32_t> boundaryLoop;
    std::vector<double> boundaryParams;
    std::vector<std::vector<uint32_t>> holeLoops;
    std::vector<Eigen::Vector2d> holeCenters;
    Eigen::Vector2d center{0.0, 0.0};
    double radius = 1.0;
    double rotation = 0.0;
    double targetArea = 1.0;
    Eigen::Vector2d uvCentroid{0.0, 0.0};
    bool usedInputLayout = false;
};

// Outer boundary loop on a circle, every other vertex a positive average of
// its neighbours; holes closed by a virtual centre vertex each. With
// `solveMovesSpan` an iterative solve's steps move the calling thread's
// work span (a caller that opened one for the embedding alone), so that a
// solve of a few hundred thousand vertices moves the bar and stops on a
// cancel; the layout is the same either way.
bool ComputeConvexTutteEmbedding(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                                 const std::vector<uint32_t>& i0, const std::vector<uint32_t>& i1,
                                 const std::vector<uint32_t>& i2,
                                 const std::vector<BoundaryEdge>& boundaryEdges, Layout& uv,
                                 TutteBuildInfo* info, bool solveMovesSpan = false);

// A UV boundary that is a near-perfect circle on an island whose 3D boundary
// is far from one.
bool IsDegenerateTutteCircle(uint32_t n, const Layout& uv,
                             const std::vector<Eigen::Vector3d>& positions,
                             const std::vector<BoundaryEdge>& boundaryEdges);

// Smooths small pockets of bad triangles (and a few rings around them) with
// the boundary held; keeps the result only when the pockets shrank.
bool PreHealLocalizedPockets(uint32_t n, const std::vector<uint32_t>& i0,
                             const std::vector<uint32_t>& i1, const std::vector<uint32_t>& i2,
                             const std::vector<BoundaryEdge>& boundaryEdges, Layout& uv,
                             int rings, int iterations);

// The flip-free barrier iterations (symmetric Dirichlet against the 3D
// triangles, scaled to the layout's area) on the corners not `held`, the
// border kept from crossing itself. Only from a start whose triangles are
// all counter-clockwise and whose border does not cross; true when the
// result is so too and written.
bool RelaxWithHeldCorners(uint32_t n, const std::vector<Eigen::Vector3d>& points, const std::vector<uint32_t>& i0,
                          const std::vector<uint32_t>& i1, const std::vector<uint32_t>& i2,
                          const std::vector<BoundaryEdge>& boundaryEdges, const std::vector<uint8_t>& held,
                          Layout& uv, int iterations);

// Rebuilds `layout` into one whose triangles are all counter-clockwise and
// whose boundary does not cross itself, in double and after rounding to
// float. Returns false (layout untouched) when it cannot.
// `touching`, when given, is emptied and, when the ladder gives up on a
// scaffolded layout that is right in double and turns no triangle over once
// rounded to float, only its border sides meeting in the floats (the two
// lips of a slit laid against each other), gets that layout, placed and
// scaled as a result would be: a caller that parts such sides by a cut
// keeps it, where the layout it started from was folded.
bool UntangleAndRelaxScaffold(uint32_t n, const std::vector<Eigen::Vector3d>& points,
                              const std::vector<uint32_t>& i0, const std::vector<uint32_t>& i1,
                              const std::vector<uint32_t>& i2, const std::vector<double>* rest00,
                              const std::vector<double>* rest01, const std::vector<double>* rest10,
                              const std::vector<double>* rest11,
                              const std::vector<double>* restArea,
                              const std::vector<BoundaryEdge>& boundaryEdges, Layout& layout,
                              const UntangleConfig& config, Layout* touching = nullptr);

}  // namespace BijectiveUntangler
