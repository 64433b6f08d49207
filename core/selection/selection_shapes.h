#pragma once
// Picking and shape selection of the 2D UV view and the 3D view.
//
// Every query answers with plain indices over the shared mesh and never
// changes the selection: the callers apply the results themselves. Hidden
// polygons (BuildHiddenPolyMask) never answer. Two process-wide caches sit
// behind the queries: a 128 x 128 grid of polygon UV boxes, which callers
// keep current through Invalidate2D / RefreshLocalUVEdit after every UV,
// topology, visibility or UV-set change, and a bounding-volume hierarchy of
// polygon 3D boxes keyed by the mesh id, counts, topology revision and a
// sampled position hash. Both caches are unlocked: UI thread only. Solver
// and packer workers never call these functions; they work on copies.
//
// 2D results: 0xFFFFFFFF for "none". 3D results: -1 for "none". Shape
// selections return each index once; callers treat them as sets (the lists
// come out the same at any thread count).
//
// In UV space a vertex is a face corner (loop) and an edge is a loop edge:
// the side of a polygon from one corner to the next, named by its first
// corner.

#include <cstdint>
#include <span>
#include <vector>

#include <imgui.h>

#include "core/mesh/vec_math.h"

class SharedMesh;
class SelectionState;
class Camera3D;

// One polygon's UV box. Usable when min <= max on both axes and all four
// values are finite; the default is the empty box.
struct AABB2D {
    float min_x = 1e30f;
    float max_x = -1e30f;
    float min_y = 1e30f;
    float max_y = -1e30f;
};

// The one definition of a hidden polygon: flagged in the state's hidden mask
// while its hidden count is non-zero, or inside an invisible object. Returns
// false (out empty) when nothing can be hidden; else out has P bytes.
// Callers treat an index at or past the mask's end as visible.
bool BuildHiddenPolyMask(const SharedMesh& mesh, const SelectionState* state, std::vector<uint8_t>& out);
// The same rule for one polygon, without building the mask: hidden in the
// state while its count says so, or owned by an invisible object. The one
// test of the commands that act on shown polygons only.
bool IsPolyShown(const SharedMesh& mesh, const SelectionState* state, uint32_t poly);
// Something is selected: polygons, vertices or edges (corner bytes alone do
// not count). False without a state.
bool HasSelection(const SelectionState* state);

class SelectionShapes {
public:
    SelectionShapes() = delete;

    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // A point p is inside when normal . p + offset >= 0.
    struct FrustumPlane {
        float nx = 0.0f;
        float ny = 0.0f;
        float nz = 0.0f;
        float offset = 0.0f;
    };

    // --- UV pick cache ------------------------------------------------------
    static void Invalidate2D();
    // Patches the cache after the UVs of `polys` changed, without a rebuild;
    // turns into Invalidate2D when it cannot.
    static void RefreshLocalUVEdit(std::span<const uint32_t> polys, const SharedMesh& mesh);
    // Visible polygons whose UV boxes meet the rectangle, and a view of the
    // cache's first loop per polygon (valid until the cache next changes).
    static void QueryRectUV(float x0, float x1, float y0, float y1, const SharedMesh& mesh,
                            std::vector<uint32_t>& out, std::span<const uint32_t>& polyFirstLoop,
                            const SelectionState* state);

    // --- nearest element in UV space -----------------------------------------
    static uint32_t PickVertex2D(float x, float y, float radius, const SharedMesh& mesh,
                                 const SelectionState* state);
    static uint32_t PickEdge2D(float x, float y, float radius, const SharedMesh& mesh, uint32_t& loopA,
                               uint32_t& loopB, int preferredPoly, const SelectionState* state);
    static uint32_t PickPoly2D(float x, float y, const SharedMesh& mesh, const SelectionState* state);

    // --- shape selection in UV space ----------------------------------------
    static std::vector<uint32_t> BoxSelect2D(float uA, float uB, float vA, float vB, const SharedMesh& mesh,
                                             const SelectionState* selection);
    static std::vector<uint32_t> LassoSelect2D(const std::vector<ImVec2>& lasso, const SharedMesh& mesh,
                                               const SelectionState* selection);
    static std::vector<uint32_t> CircleSelect2D(float cu, float cv, float radius, const SharedMesh& mesh,
                                                const SelectionState* selection);
    static std::vector<uint32_t> BoxSelectEdges2D(float uA, float uB, float vA, float vB,
                                                  const SharedMesh& mesh, const SelectionState* selection);
    static std::vector<uint32_t> LassoSelectEdges2D(const std::vector<ImVec2>& lasso, const SharedMesh& mesh,
                                                    const SelectionState* selection);
    static std::vector<uint32_t> CircleSelectEdges2D(float cu, float cv, float radius, const SharedMesh& mesh,
                                                     const SelectionState* selection);
    static std::vector<uint32_t> BoxSelectVertices2D(float uA, float uB, float vA, float vB,
                                                     const SharedMesh& mesh, const SelectionState* selection);
    static std::vector<uint32_t> LassoSelectVertices2D(const std::vector<ImVec2>& lasso,
                                                       const SharedMesh& mesh, const SelectionState* selection);
    static std::vector<uint32_t> CircleSelectVertices2D(float cu, float cv, float radius,
                                                        const SharedMesh& mesh, const SelectionState* selection);

    // --- plain 2D tests (pure; any thread) -----------------------------------
    static bool PointInPolygon2D(float x, float y, const std::vector<ImVec2>& polygon);
    static bool PointInTriangle2D(float px, float py, float ax, float ay, float bx, float by, float cx, float cy);
    static float DistPointToSegment2D(float px, float py, float ax, float ay, float bx, float by);
    static bool SegmentIntersectsRect2D(float ax, float ay, float bx, float by, float x0, float y0, float x1,
                                        float y1);
    static bool SegmentIntersectsPolygon2D(float ax, float ay, float bx, float by,
                                           const std::vector<ImVec2>& polygon);

    // --- 3D ------------------------------------------------------------------
    static void ScreenToRay(float mouseX, float mouseY, const ImVec2& viewportOrigin, int width, int height,
                            const Camera3D& camera, Vec3& outOrigin, Vec3& outDir);
    // Nearest visible polygon hit by the ray; on it the nearest corner vertex
    // and the nearest edge's two vertices. Out-parameters written on a hit only.
    static bool Raycast3D(const Vec3& origin, const Vec3& dir, const SharedMesh& mesh, float& t, int& poly,
                          int& vertex, int& edgeA, int& edgeB, const SelectionState* sel);
    // Six planes (left, right, bottom, top, near, far) of the view volume under
    // a screen rectangle; none for an empty viewport.
    static void BuildScreenBoxFrustum(const ImVec2& corner0, const ImVec2& corner1, const ImVec2& viewportOrigin,
                                      int width, int height, const Camera3D& camera,
                                      std::vector<FrustumPlane>& out);
    static std::vector<uint32_t> FrustumSelectPolys3D(const std::vector<FrustumPlane>& planes,
                                                      const SharedMesh& mesh, const SelectionState* sel);
    static std::vector<uint32_t> FrustumSelectVertices3D(const std::vector<FrustumPlane>& planes,
                                                         const SharedMesh& mesh, const SelectionState* sel);
    // Coarse candidates: the visible polygons of every hierarchy leaf whose box
    // the planes do not reject.
    static void QueryFrustumLeafPolys3D(const std::vector<FrustumPlane>& planes, const SharedMesh& mesh,
                                        std::vector<uint32_t>& out, const SelectionState* sel);
    // Coarse vertex candidates of the same leaves, each once: every vertex of
    // a visible polygon that lies inside the planes is among them.
    static void QueryFrustumLeafVertices3D(const std::vector<FrustumPlane>& planes, const SharedMesh& mesh,
                                           std::vector<uint32_t>& out, const SelectionState* sel);
};
