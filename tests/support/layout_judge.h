#pragma once
// An independent judge of a finished UV layout: it reads only positions,
// polygons and per-corner UVs (what a written OBJ holds) and shares no code
// with the solvers and checks it judges. Orientation and segment tests are
// exact on the stored floats; boundary crossings are found through a grid,
// so layouts of millions of triangles are judged in seconds.
//
// Triangles: quads are cut the way the program cuts them when `quadSplit`
// is given (1: along corners 1-3), else along corners 0-2, and a quad whose
// four corner triangles all face its way in 3D must also be convex in UV:
// a host may cut it along the other diagonal, and a turned triangle there
// is a flip in the host. Larger polygons take the program's triangles when
// `polygonTriangles` holds a cut the judge finds valid in 3D (triangles of
// the polygon's own corners, all facing its way, covering its projected
// area once), else the judge's own ear clipping in the polygon's plane.
// Islands are the triangles joined
// across edges whose two ends carry the same vertex and the same UV bits
// on both sides. A layout is valid when no triangle is flipped or
// collapsed, no UV is non-finite, no island border crosses itself or
// another island's border, no island has a hole turned over (two border
// loops running counter-clockwise), no pixel of the overlap raster is
// covered twice and no corner lies outside the unit tile.

#include <cstdint>
#include <vector>

namespace plyra::judge {

struct LayoutInput {
    const std::vector<float>* positions = nullptr;   // 3 per vertex
    const std::vector<int32_t>* loopVerts = nullptr;  // vertex per corner
    const std::vector<int32_t>* polySizes = nullptr;  // corners per polygon
    const std::vector<float>* uvs = nullptr;          // 2 per corner
    const std::vector<uint8_t>* quadSplit = nullptr;  // optional, one per polygon
    // Optional: three corners per triangle, the triangles of every polygon of
    // five or more corners in polygon order (n - 2 each).
    const std::vector<uint32_t>* polygonTriangles = nullptr;
};

struct JudgeOptions {
    // Side of the overlap raster over the unit tile (pixel centres); 0 skips it.
    uint32_t raster = 4096;
};

struct LayoutVerdict {
    uint64_t triangles = 0;
    uint64_t islands = 0;
    uint64_t degenerate3d = 0;       // triangles with no 3D area: not judged for orientation
    uint64_t flipped = 0;            // clockwise in UV
    uint64_t collapsed = 0;          // zero UV area, non-zero 3D area
    uint64_t nonFinite = 0;          // corners with a non-finite UV
    uint64_t nonManifoldUvEdges = 0; // UV edges used by three or more triangles
    uint64_t selfCrossings = 0;      // border pairs of one island that meet
    uint64_t crossIslandCrossings = 0;
    uint64_t turnedHoles = 0;        // islands with holes whose border loops cover a point twice
    uint64_t overlapPixels = 0;      // raster pixel centres covered more than once
    uint64_t cornersOutside = 0;     // corners outside [0, 1]^2
    // Quads sound in 3D under both diagonals whose triangles under the
    // diagonal the layout was not judged by turn over or collapse in UV.
    uint64_t otherDiagonalFlips = 0;
    uint64_t refusedPolygonCuts = 0;  // given polygon cuts not valid in 3D (the judge cut them)
    uint64_t invalidIslands = 0;     // islands with a flip, collapse, non-finite UV, self-crossing, turned hole or other-diagonal flip
    // Share of the 3D area (0..1) of triangles whose share of the UV area is
    // more than ten times above or below their share of the 3D area: parts
    // of the surface at a texel density far off the rest (crushed or blown
    // up), which no validity test sees.
    double crushedAreaShare = 0.0;
    double symDirichletMean = 0.0;   // area-weighted, after a global rescale to the 3D area
    double symDirichletP99 = 0.0;    // over triangles
    double symDirichletMax = 0.0;
    double seamLength = 0.0;         // 3D length of cut interior edges over sqrt(3D area)
    double fill = 0.0;               // UV area of the triangles, in tiles
    bool valid = false;
};

// Per-triangle and per-island detail, for tests that compare a program's own
// verdict with the judge's.
struct LayoutDetail {
    std::vector<uint32_t> triangleCorners;  // 3 per triangle
    std::vector<uint32_t> trianglePolygon;
    std::vector<uint32_t> triangleIsland;
    std::vector<uint8_t> islandInvalid;
    // Symmetric Dirichlet energy of each triangle after the global rescale;
    // -1 where the triangle is not judged (degenerate in 3D, non-finite).
    std::vector<double> triangleEnergy;
    std::vector<double> triangleArea3d;
};

LayoutVerdict JudgeLayout(const LayoutInput& in, const JudgeOptions& options = {}, LayoutDetail* detail = nullptr);

// Exact sign of the orientation of three points given in single precision
// (+1 counter-clockwise, -1 clockwise, 0 collinear).
int Orient2DExact(float ax, float ay, float bx, float by, float cx, float cy);

// Whether the closed segments p0p1 and q0q1 share a point (touching and
// collinear overlap included), decided exactly on single-precision ends.
bool SegmentsMeet(float p0x, float p0y, float p1x, float p1y, float q0x, float q0y, float q1x, float q1y);

}  // namespace plyra::judge
