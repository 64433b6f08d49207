// Picking in the 3D view: the per-frame caches (hidden masks, the screen
// projection of every vertex, a coarse software depth grid with a
// front-facing table), the visibility tests built on them, and the vertex,
// edge and seam-snap pickers. Pixel distances are unscaled screen pixels.
#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "editor/viewport3d/poly_facing.h"
#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/app_settings.h"

namespace {

// The grid has a fixed size whatever the frame: in a 1920 x 1080 view one cell covers 4 x 3
// pixels. Both the builder and PassesDepthTolerance must map pixels to cells in the same way.
constexpr int kGridW = 480;
constexpr int kGridH = 360;
// Marks a cell no triangle has reached. PassesDepthTolerance treats everything from 1e8 up as
// empty, so real depths have to stay below that.
constexpr float kEmptyCell = 1e9f;

Vec3 Sub(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dist2(ImVec2 a, ImVec2 b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Candidate lists are small: linear de-duplication keeps their order.
void PushUnique(std::vector<uint32_t>& list, uint32_t v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

}  // namespace

// Gathers the inputs the cached screen data depends on. A new input to the projection or the grid
// has to be added here, or stale caches will be taken as current; a change the key can't show must
// set projectionDirty or occlusionDirty instead. RefreshHiddenMasks has to run first, because the
// key holds the mask version.
Viewport3DCacheKey Viewport3D::CurrentCacheKey() const {
    Viewport3DCacheKey k;
    k.yaw = camera.yaw;
    k.pitch = camera.pitch;
    k.distance = camera.distance;
    k.targetX = camera.target.x;
    k.targetY = camera.target.y;
    k.targetZ = camera.target.z;
    k.originX = frameOrigin.x;
    k.originY = frameOrigin.y;
    k.width = frameWidth;
    k.height = frameHeight;
    k.meshId = mesh->mesh_id;
    k.polyCount = mesh->P;
    k.vertCount = mesh->V;
    k.hiddenVersion = hiddenMaskVersion;
    k.xRay = xRay;
    return k;
}

// Returns false for a missing array, an index past the vertex count or an array that is too short,
// and leaves out unchanged then. The size_t factor keeps 3 * v from wrapping in 32 bits.
bool Viewport3D::VertexPosition(uint32_t v, Vec3& out) const {
    const std::vector<float>* pos = mesh->positions;
    if (!pos || v >= mesh->V || size_t(3) * v + 3 > pos->size()) return false;
    const float* p = pos->data() + size_t(3) * v;
    out = Vec3{p[0], p[1], p[2]};
    return true;
}

// Uses the frame's stored matrix, origin and size, the same ones the projection cache is built
// from, so direct and cached positions agree within a frame.
bool Viewport3D::ProjectPoint(const Vec3& p, ImVec2& screen, float& depth) const {
    return Mat4::ProjectWithDepth(p.x, p.y, p.z, frameViewProj, frameOrigin, frameWidth, frameHeight, screen, depth);
}

// Checks sizes only, not whether the data is current; PreparePickingCaches takes care of that. An
// empty mesh counts as incomplete.
bool Viewport3D::ProjectionCacheComplete() const {
    return projectedVerts.size() == mesh->V && projectedVertValid.size() == mesh->V && mesh->V > 0;
}

// A cached entry marked invalid is final and gives false. Only when the cache has no entry for v,
// as on large meshes where it is cleared, is the vertex projected on the spot.
bool Viewport3D::VertexScreen(uint32_t v, ImVec2& out) const {
    if (v < projectedVerts.size() && v < projectedVertValid.size()) {
        if (!projectedVertValid[v]) return false;
        out = projectedVerts[v];
        return true;
    }
    Vec3 p;
    float d = 0.0f;
    return VertexPosition(v, p) && ProjectPoint(p, out, d);
}

// The length that depth tolerances are scaled by, so a tiny and a huge model are tested alike.
// Without bounds it is 2; the lower limit keeps a scene of zero radius from shrinking the
// tolerance to nothing.
float Viewport3D::DepthToleranceScale() const {
    if (!camera.hasSceneBounds) return 2.0f;
    return std::max(camera.sceneRadius, 0.001f);
}

// Rebuilds the masks when the visibility revision, the mesh or its counts change. Without a
// selection there is no revision to compare, so they are built again on each call.
void Viewport3D::RefreshHiddenMasks() {
    const uint64_t version = selection ? selection->visibility_revision : 0;
    const bool same = hiddenMaskVersion == version && hiddenMaskMeshId == mesh->mesh_id &&
                      hiddenMaskPolyCount == mesh->P && hiddenMaskVertCount == mesh->V;
    if (selection && same) return;
    hiddenMaskActive = BuildVisibilityMasks(hiddenPolyMask, hiddenVertMask);
    // With nothing hidden the masks are emptied, and readers check hiddenMaskActive and the size
    // before they index.
    if (!hiddenMaskActive) {
        hiddenPolyMask.clear();
        hiddenVertMask.clear();
    }
    hiddenMaskVersion = version;
    hiddenMaskMeshId = mesh->mesh_id;
    hiddenMaskPolyCount = mesh->P;
    hiddenMaskVertCount = mesh->V;
    // Hidden polygons are left out of the depth grid, so any change of the masks makes the grid
    // stale.
    occlusionDirty = true;
}

// Must run after the frame's camera, size and matrix are set and before any picker or visibility
// test. The masks come first because the cache key includes their version. With pickingNeeded
// false, caches that are still allowed are left as they are, not refreshed.
void Viewport3D::PreparePickingCaches(bool pickingNeeded, int threads) {
    RefreshHiddenMasks();
    const SharedMesh& m = *mesh;
    const bool hasPositions = m.positions && !m.positions->empty();
    // The ray hierarchy is built here, on the UI thread, before any pick or
    // parallel ray of the frame needs it; unchanged meshes only check it.
    if (pickingNeeded && hasPositions && m.P > 0) plyra_selection_detail::BVHPickCache().EnsureValid(m);

    // Projection cache: up to 60,000 vertices, or 2,000,000 while a lasso runs.
    const bool useProjection = m.V <= kLargeMeshVerts || (lassoSelecting && m.V <= 2000000u);
    // Clearing, rather than just marking dirty, matters: readers judge by size, and an empty cache
    // sends VertexScreen to direct projection.
    if (!useProjection || m.V == 0 || !hasPositions) {
        projectedVerts.clear();
        projectedVertValid.clear();
        projectionDirty = true;
    } else if (pickingNeeded) {
        const Viewport3DCacheKey key = CurrentCacheKey();
        if (!(key == projectionKey)) projectionDirty = true;
        // The size test also catches a cache that was cleared or belongs to a mesh with another
        // vertex count.
        if (projectionDirty || projectedVerts.size() != m.V || projectedVertValid.size() != m.V) {
            projectedVerts.resize(m.V);
            // assign resets every flag to 0, where resize would keep flags from the previous view.
            projectedVertValid.assign(m.V, 0);
            ProjectVerticesToScreen(*m.positions, m.V, frameViewProj, frameOrigin, frameWidth, frameHeight,
                                    projectedVerts, projectedVertValid, threads);
            projectionKey = key;
            projectionDirty = false;
            ++projectionBuilds;
        }
    }

    // Occlusion grid: X-Ray off, up to 60,000 vertices and 80,000 polygons.
    const bool useGrid = !xRay && m.V <= kLargeMeshVerts && m.P <= 80000u;
    // An empty grid switches the tests over: IsPointUnoccluded then lets every point pass, and
    // IsPolyFrontFacing computes the facing per polygon.
    if (!useGrid) {
        occlusionDepth.clear();
        polyFrontFacing.clear();
        occlusionDirty = true;
        return;
    }
    if (!pickingNeeded) return;
    const Viewport3DCacheKey key = CurrentCacheKey();
    // The grid keeps its own key, since it may have been built in another frame than the
    // projection.
    if (!(key == occlusionKey)) occlusionDirty = true;
    if (!occlusionDirty && occlusionDepth.size() == size_t(kGridW) * kGridH && polyFrontFacing.size() == m.P)
        return;
    BuildOcclusionGrid();
    occlusionKey = key;
    occlusionDirty = false;
    ++occlusionBuilds;
}

// Rasterises each visible polygon as a triangle fan from its first corner, keeping the nearest
// depth per cell, and marks polygons that have at least one front-facing triangle. Hidden and
// back-facing surfaces hide nothing. Depth grows away from the eye, so the smaller value wins.
void Viewport3D::BuildOcclusionGrid() {
    const SharedMesh& m = *mesh;
    occlusionDepth.assign(size_t(kGridW) * kGridH, kEmptyCell);
    polyFrontFacing.assign(m.P, 0);
    // Without topology the tables stay allocated: every cell is empty and no polygon counts as
    // front facing.
    if (!m.poly_sizes || !m.loop_verts) return;
    const std::vector<int32_t>& sizes = *m.poly_sizes;
    const std::vector<int32_t>& lv = *m.loop_verts;
    const Vec3 eye = camera.GetEyePos();
    const float w = static_cast<float>(frameWidth), h = static_cast<float>(frameHeight);
    auto cornerOf = [&](size_t loop, Vec3& p) {
        if (loop >= lv.size()) return false;
        const int32_t v = lv[loop];
        return v >= 0 && VertexPosition(static_cast<uint32_t>(v), p);
    };
    size_t first = 0;
    const size_t P = std::min<size_t>(m.P, sizes.size());
    // The loop offset advances in the loop header, so each continue below still moves past the
    // skipped polygon's corners. With sizes 2, 4 the second polygon starts at loop 2 although the
    // first is skipped.
    for (size_t i = 0; i < P; first += size_t(std::max(sizes[i], 0)), ++i) {
        const int32_t n = sizes[i];
        if (n < 3) continue;
        if (hiddenMaskActive && i < hiddenPolyMask.size() && hiddenPolyMask[i]) continue;
        Vec3 a;
        if (!cornerOf(first, a)) continue;
        for (int32_t k = 1; k + 1 < n; ++k) {
            Vec3 b, c;
            if (!cornerOf(first + size_t(k), b) || !cornerOf(first + size_t(k) + 1, c)) continue;
            // Negative means the triangle's normal points towards the eye. The negated form also
            // drops zero-area triangles and NaN positions.
            if (!(Dot(Cross(Sub(b, a), Sub(c, a)), Sub(a, eye)) < 0.0f)) continue;
            // Set before projecting, so a polygon partly behind the camera still counts as front
            // facing even when it adds no depth.
            polyFrontFacing[i] = 1;
            ImVec2 s[3];
            float d[3];
            // A triangle with a corner that can't be projected is left out of the grid whole; it
            // isn't clipped.
            if (!ProjectPoint(a, s[0], d[0]) || !ProjectPoint(b, s[1], d[1]) || !ProjectPoint(c, s[2], d[2]))
                continue;
            float x[3], y[3];
            for (int j = 0; j < 3; ++j) {
                // Frame pixels to grid cells: in a frame 1920 wide, x = 960 becomes 960 / 1920 *
                // 480 = 240.
                x[j] = (s[j].x - frameOrigin.x) / w * kGridW;
                y[j] = (s[j].y - frameOrigin.y) / h * kGridH;
            }
            const float A = (x[0] - x[2]) * (y[1] - y[2]) + (x[2] - x[1]) * (y[0] - y[2]);
            // A is twice the signed area in cells and the divisor of the weights below; near zero
            // it would blow them up. Either sign is fine, because the weights are divided by the
            // signed value.
            if (!(std::fabs(A) > 1e-5f)) continue;
            // Clamping limits the work to the grid. A triangle outside the frame collapses onto
            // border cells, and the weight test below decides whether it covers any of them.
            const int x0 = std::clamp(static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))), 0, kGridW - 1);
            const int x1 = std::clamp(static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))), 0, kGridW - 1);
            const int y0 = std::clamp(static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))), 0, kGridH - 1);
            const int y1 = std::clamp(static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))), 0, kGridH - 1);
            for (int cy = y0; cy <= y1; ++cy) {
                const float py = static_cast<float>(cy) + 0.5f;
                for (int cx = x0; cx <= x1; ++cx) {
                    const float px = static_cast<float>(cx) + 0.5f;
                    const float b0 = ((y[1] - y[2]) * (px - x[2]) + (x[2] - x[1]) * (py - y[2])) / A;
                    const float b1 = ((y[2] - y[0]) * (px - x[2]) + (x[0] - x[2]) * (py - y[2])) / A;
                    const float b2 = 1.0f - b0 - b1;
                    // The margin of 0.05 also takes cells whose centre lies just outside an edge,
                    // which closes small gaps between neighbouring triangles.
                    if (b0 < -0.05f || b1 < -0.05f || b2 < -0.05f) continue;
                    const float depth = b0 * d[0] + b1 * d[1] + b2 * d[2];
                    float& cell = occlusionDepth[size_t(cy) * kGridW + size_t(cx)];
                    if (depth < cell) cell = depth;
                }
            }
        }
    }
}

// True when a point at depth w is not clearly behind the surface stored around its cell. The grid
// must be filled; callers check that first. Points outside the frame are tested against the
// nearest border cell.
bool Viewport3D::PassesDepthTolerance(ImVec2 screen, float w) const {
    const int col = std::clamp(static_cast<int>((screen.x - frameOrigin.x) / static_cast<float>(frameWidth) * kGridW),
                               0, kGridW - 1);
    const int row = std::clamp(
        static_cast<int>((screen.y - frameOrigin.y) / static_cast<float>(frameHeight) * kGridH), 0, kGridH - 1);
    float d = kEmptyCell;
    // The nearest depth of the 3 x 3 neighbourhood is compared, cut off at the grid's border.
    for (int y = std::max(row - 1, 0); y <= std::min(row + 1, kGridH - 1); ++y)
        for (int x = std::max(col - 1, 0); x <= std::min(col + 1, kGridW - 1); ++x)
            d = std::min(d, occlusionDepth[size_t(y) * kGridW + size_t(x)]);
    // Nothing was drawn around this point, so nothing can cover it.
    if (d >= 1e8f) return true;
    const float D = DepthToleranceScale();
    // The slack grows with depth but stays within 0.2 % and 2.5 % of the scene scale. With D = 2
    // and d = 5, 0.015 * 5 = 0.075 is capped to 0.05, so w may reach 5.05. Without slack, points
    // on the surface itself would fail through the grid's coarseness.
    return w <= d + std::min(0.025f * D, std::max(0.002f * D, 0.015f * d));
}

bool Viewport3D::IsPointUnoccluded(const Vec3& p) const {
    // No grid, as in X-ray or on large meshes, means no occlusion test, so the point passes.
    if (occlusionDepth.size() != size_t(kGridW) * kGridH) return true;
    ImVec2 s;
    float w = 0.0f;
    if (!ProjectPoint(p, s, w)) return false;
    return PassesDepthTolerance(s, w);
}

// The facing test for when no table exists. It judges by the first three corners alone, while the
// grid accepts a polygon if any fan triangle faces the eye, so the two may differ on bent or
// concave polygons. Missing topology or a bad index gives false.
bool PolyFacesEye(const Viewport3D& view, uint32_t poly, const Vec3& eye) {
    const SharedMesh& mesh = *view.mesh;
    const SelectionState* selection = view.selection;
    if (!selection || poly >= mesh.P || !mesh.poly_sizes || !mesh.loop_verts) return false;
    if (poly >= mesh.poly_sizes->size() || (*mesh.poly_sizes)[poly] < 3) return false;
    const uint32_t first = poly < selection->poly_loop_offsets.size() ? selection->poly_loop_offsets[poly] : 0;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    if (size_t(first) + 3 > lv.size()) return false;
    Vec3 q[3];
    for (int k = 0; k < 3; ++k) {
        const int32_t v = lv[first + uint32_t(k)];
        if (v < 0 || !view.VertexPosition(static_cast<uint32_t>(v), q[k])) return false;
    }
    return Dot(Cross(Sub(q[1], q[0]), Sub(q[2], q[0])), Sub(q[0], eye)) < 0.0f;
}

// Once filled, the table decides alone, and hidden polygons are 0 in it because the builder skips
// them.
bool Viewport3D::IsPolyFrontFacing(uint32_t poly) const {
    if (!polyFrontFacing.empty()) return poly < polyFrontFacing.size() && polyFrontFacing[poly];
    return PolyFacesEye(*this, poly, camera.GetEyePos());
}

bool Viewport3D::IsPolyHidden(uint32_t poly) const {
    return hiddenMaskActive && poly < hiddenPolyMask.size() && hiddenPolyMask[poly];
}

// Tests run from cheap to costly: hidden mask, X-ray, facing, then depth. The hidden mask comes
// before X-ray, so X-ray never brings back hidden vertices.
bool Viewport3D::IsVertexVisible(uint32_t v, const Vec3& p) const {
    if (hiddenMaskActive && v < hiddenVertMask.size() && hiddenVertMask[v]) return false;
    if (xRay) return true;
    if (selection) {
        const std::span<const uint32_t> loops = selection->GetVertLoops(v);
        // A vertex without polygons has no facing to test and goes straight to the depth test.
        if (!loops.empty()) {
            bool front = false;
            for (uint32_t l : loops) {
                if (l >= selection->loop_poly.size()) continue;
                const uint32_t poly = selection->loop_poly[l];
                if (IsPolyHidden(poly)) continue;
                if (IsPolyFrontFacing(poly)) {
                    front = true;
                    break;
                }
            }
            // All polygons around the vertex are hidden or turned away, so it lies on the far
            // side.
            if (!front) return false;
        }
    }
    return IsPointUnoccluded(p);
}

// Works on the end vertices and looks the edge up itself. A pair the topology doesn't know skips
// the polygon tests and is judged by depth alone.
bool Viewport3D::IsEdgeVisible(uint32_t a, uint32_t b) const {
    if (selection) {
        const uint32_t e = selection->FindEdge(a, b);
        if (e != SelectionState::kNone && e + 1 < selection->edge_loop_offsets.size()) {
            bool anyVisible = false, front = false;
            for (uint32_t l : selection->GetEdgeLoops(e)) {
                if (l >= selection->loop_poly.size()) continue;
                const uint32_t poly = selection->loop_poly[l];
                if (IsPolyHidden(poly)) continue;
                anyVisible = true;
                if (IsPolyFrontFacing(poly)) front = true;
            }
            // Applies in X-ray too: an edge whose polygons are all hidden, or which has none, is
            // not visible.
            if (!anyVisible) return false;
            if (!front && !xRay) return false;
        }
    }
    if (xRay) return true;
    if (occlusionDepth.empty()) return true;
    Vec3 pa, pb;
    if (!VertexPosition(a, pa) || !VertexPosition(b, pb)) return false;
    // The middle is sampled first and the quarter points only if it fails; one uncovered sample is
    // enough. An edge covered in the middle but open near one end thus remains pickable. The ends
    // themselves aren't sampled.
    const Vec3 mid{(pa.x + pb.x) * 0.5f, (pa.y + pb.y) * 0.5f, (pa.z + pb.z) * 0.5f};
    ImVec2 s;
    float w = 0.0f;
    if (ProjectPoint(mid, s, w) && PassesDepthTolerance(s, w)) return true;
    const Vec3 q1{0.75f * pa.x + 0.25f * pb.x, 0.75f * pa.y + 0.25f * pb.y, 0.75f * pa.z + 0.25f * pb.z};
    const Vec3 q2{0.25f * pa.x + 0.75f * pb.x, 0.25f * pa.y + 0.75f * pb.y, 0.25f * pa.z + 0.75f * pb.z};
    return IsPointUnoccluded(q1) || IsPointUnoccluded(q2);
}

bool Viewport3D::CastPickRay(ImVec2 mouse, float& t, int& poly, int& vertex, int& edgeA, int& edgeB) const {
    Vec3 o, d;
    SelectionShapes::ScreenToRay(mouse.x, mouse.y, frameOrigin, frameWidth, frameHeight, camera, o, d);
    // The outputs are reset before the cast, so that a miss doesn't leave values from an earlier
    // ray behind.
    poly = vertex = edgeA = edgeB = -1;
    t = 0.0f;
    return SelectionShapes::Raycast3D(o, d, *mesh, t, poly, vertex, edgeA, edgeB, selection);
}

// Yields the vertex index of each corner, not loop indices. The span points into
// selection->loop_vert, so it must not be kept across a change of the topology. Bad or missing
// offsets give an empty span.
std::span<const uint32_t> Viewport3D::PolyLoops(uint32_t poly) const {
    if (!selection || poly + 1 >= selection->poly_loop_offsets.size()) return {};
    const uint32_t b = selection->poly_loop_offsets[poly], e = selection->poly_loop_offsets[poly + 1];
    if (b > e || e > selection->loop_vert.size()) return {};
    return std::span<const uint32_t>(selection->loop_vert.data() + b, e - b);
}

bool Viewport3D::PolyHasCorner(int poly, uint32_t v) const {
    if (poly < 0) return false;
    for (uint32_t c : PolyLoops(static_cast<uint32_t>(poly)))
        if (c == v) return true;
    return false;
}

// Casts from the eye to the vertex and reports whether something clearly nearer is hit. It is more
// exact than the grid but costs a ray, so PickVertexWithRay calls it last.
bool Viewport3D::EyeRayHidesVertex(uint32_t v, const Vec3& p, const Vec3& eye) const {
    const Vec3 ev = Sub(p, eye);
    const float L = std::sqrt(Dot(ev, ev));
    // With the eye on the vertex there is no direction to normalise, and nothing can lie between
    // them.
    if (L <= 1e-6f) return false;
    const Vec3 dir{ev.x / L, ev.y / L, ev.z / L};
    float t = 0.0f;
    int poly = -1, hv = -1, ha = -1, hb = -1;
    // A hit on a polygon of the vertex itself is the vertex, not a cover.
    return SelectionShapes::Raycast3D(eye, dir, *mesh, t, poly, hv, ha, hb, selection) &&
           t < L - std::max(0.004f * L, 1e-5f) && !PolyHasCorner(poly, v);
}

Viewport3DPickRay Viewport3D::CastPickRay(ImVec2 mouse) const {
    Viewport3DPickRay r;
    r.hit = CastPickRay(mouse, r.t, r.poly, r.vertex, r.edgeA, r.edgeB);
    return r;
}

// hitPoly receives the polygon under the mouse even when no vertex is close enough, and -1 when
// the ray misses or the mesh can't be picked.
int32_t Viewport3D::PickVertexAt(ImVec2 mouse, int32_t* hitPoly) {
    if (hitPoly) *hitPoly = -1;
    const SharedMesh& m = *mesh;
    if (!selection || m.V == 0 || !m.positions || m.positions->empty()) return -1;
    const Viewport3DPickRay ray = CastPickRay(mouse);
    if (hitPoly) *hitPoly = ray.hit ? ray.poly : -1;
    return PickVertexWithRay(mouse, ray);
}

// Takes a ray already cast, so one ray can serve several pickers. Candidates near the hit polygon
// are tried first; they usually shrink the search distance before the wider search begins.
int32_t Viewport3D::PickVertexWithRay(ImVec2 mouse, const Viewport3DPickRay& ray) {
    const SharedMesh& m = *mesh;
    if (!selection || m.V == 0 || !m.positions || m.positions->empty()) return -1;
    const bool hit = ray.hit;
    const int poly = ray.poly, nearest = ray.vertex;
    // S is the best squared distance so far: 225 is 15 pixels squared. Q is the squared eye
    // distance of the current winner.
    float S = 225.0f;
    float Q = 1e30f;
    int32_t result = -1;
    const Vec3 eye = camera.GetEyePos();
    auto candidate = [&](uint32_t v) {
        Vec3 p;
        if (!VertexPosition(v, p)) return;
        if (hiddenMaskActive && v < hiddenVertMask.size() && hiddenVertMask[v]) return;
        ImVec2 s;
        if (!VertexScreen(v, s)) return;
        if (!xRay && !IsVertexVisible(v, p)) return;
        const float d2 = Dist2(s, mouse);
        if (d2 > S) return;
        const Vec3 ev = Sub(p, eye);
        const float e2 = Dot(ev, ev);
        // A candidate wins outright when it is nearer by more than 4 squared pixels; within 4 the
        // one closer to the eye wins. With S = 100, d2 = 90 wins at once, while d2 = 97 wins only
        // if e2 < Q. A vertex tried twice can't replace itself, as its e2 equals Q.
        const bool wins = result < 0 || S > d2 + 4.0f || (std::fabs(d2 - S) <= 4.0f && e2 < Q);
        if (!wins) return;
        // Only a candidate that would win pays for a ray. S, Q and result must stay unchanged
        // until it passes, or a covered vertex would block visible ones.
        if (!xRay && m.P > 0 && EyeRayHidesVertex(v, p, eye)) return;
        S = d2;
        Q = e2;
        result = static_cast<int32_t>(v);
    };

    if (hit && poly >= 0 && static_cast<uint32_t>(poly) < m.P) {
        std::vector<uint32_t> list;
        for (uint32_t c : PolyLoops(static_cast<uint32_t>(poly))) PushUnique(list, c);
        if (nearest >= 0) {
            PushUnique(list, static_cast<uint32_t>(nearest));
            // Adds the corners of all polygons around the vertex the ray reported, since the best
            // vertex may belong to a neighbour of the hit polygon.
            for (uint32_t l : selection->GetVertLoops(static_cast<uint32_t>(nearest))) {
                if (l >= selection->loop_poly.size()) continue;
                const uint32_t q = selection->loop_poly[l];
                if (q >= m.P) continue;
                for (uint32_t c : PolyLoops(q)) PushUnique(list, c);
            }
        }
        for (uint32_t v : list) candidate(v);
    }
    // Where polygons are small or foreshortened on screen (a dense mesh, its
    // rim) the nearest vertex may lie beyond that neighbourhood: every
    // vertex within the best distance so far is a candidate too (all within
    // 15 px when the neighbourhood gave none), nearest first, so that only
    // the few that can still win pay for their visibility rays.
    std::vector<std::pair<float, uint32_t>> near;
    if (m.V <= kLargeMeshVerts && ProjectionCacheComplete()) {
        for (uint32_t v = 0; v < m.V; ++v)
            if (projectedVertValid[v]) {
                const float d2 = Dist2(projectedVerts[v], mouse);
                if (d2 <= S) near.emplace_back(d2, v);
            }
    } else {
        // Without the cache, a box frustum around the mouse collects the candidates. Its half size
        // is the current best distance plus half a pixel, at most 15; the exact distance test
        // below trims the corners of the box.
        const float r = std::min(15.0f, std::sqrt(S) + 0.5f);
        std::vector<SelectionShapes::FrustumPlane> planes;
        SelectionShapes::BuildScreenBoxFrustum(ImVec2(mouse.x - r, mouse.y - r), ImVec2(mouse.x + r, mouse.y + r),
                                               frameOrigin, frameWidth, frameHeight, camera, planes);
        for (uint32_t v : SelectionShapes::FrustumSelectVertices3D(planes, m, selection)) {
            ImVec2 s;
            if (!VertexScreen(v, s)) continue;
            const float d2 = Dist2(s, mouse);
            if (d2 <= S) near.emplace_back(d2, v);
        }
    }
    // Pairs sort by distance, then by vertex index, so equal distances keep a fixed order.
    std::sort(near.begin(), near.end());
    // The best distance only shrinks, and a candidate farther than it loses.
    for (const auto& [d2, v] : near) {
        // S is read afresh in every round and shrinks as candidates win, which ends the loop
        // early. An equal distance is still tried, as it may win by eye distance.
        if (d2 > S) break;
        candidate(v);
    }
    return result;
}

// a and b are written only on success. Both indices are checked against the vertex count, so
// callers may index per-vertex tables with them.
bool Viewport3D::EdgeEnds(uint32_t e, uint32_t& a, uint32_t& b) const {
    const std::vector<int32_t>* edges = mesh->edges;
    if (!edges || e >= mesh->E || size_t(2) * e + 2 > edges->size()) return false;
    const int32_t ia = (*edges)[size_t(2) * e], ib = (*edges)[size_t(2) * e + 1];
    if (ia < 0 || ib < 0 || uint32_t(ia) >= mesh->V || uint32_t(ib) >= mesh->V) return false;
    a = uint32_t(ia);
    b = uint32_t(ib);
    return true;
}

// Without active masks every edge passes, even one with no polygons; with masks, at least one
// polygon must remain shown.
bool Viewport3D::EdgeHasVisiblePoly(uint32_t e) const {
    if (!hiddenMaskActive || !selection) return true;
    for (uint32_t l : selection->GetEdgeLoops(e))
        if (l < selection->loop_poly.size() && !IsPolyHidden(selection->loop_poly[l])) return true;
    return false;
}

int32_t Viewport3D::PickEdgeAt(ImVec2 mouse, int32_t* hitPoly, bool scanAll) {
    if (hitPoly) *hitPoly = -1;
    const SharedMesh& m = *mesh;
    if (!selection || m.E == 0 || !m.edges || !m.positions || m.positions->empty()) return -1;
    const Viewport3DPickRay ray = CastPickRay(mouse);
    if (hitPoly) *hitPoly = ray.hit ? ray.poly : -1;
    return PickEdgeWithRay(mouse, ray, scanAll);
}

// Distances are plain pixels here, not squared as in the vertex picker. Edges around the hit
// polygon are tried first; the scan of the whole mesh runs only if they gave nothing and scanAll
// allows it.
int32_t Viewport3D::PickEdgeWithRay(ImVec2 mouse, const Viewport3DPickRay& ray, bool scanAll) {
    const SharedMesh& m = *mesh;
    if (!selection || m.E == 0 || !m.edges || !m.positions || m.positions->empty()) return -1;
    const bool hit = ray.hit;
    const int poly = ray.poly, ea = ray.edgeA, eb = ray.edgeB;
    float B = 14.0f;
    float M = 1e30f;
    // Edges whose distances differ by no more than this count as tied; the value works out to 0.42
    // pixels.
    const float T = std::max(0.03f * 14.0f, 0.25f);
    int32_t result = -1;
    auto candidate = [&](uint32_t e) {
        uint32_t a = 0, b = 0;
        if (!EdgeEnds(e, a, b)) return;
        if (!EdgeHasVisiblePoly(e)) return;
        ImVec2 sa, sb;
        if (!VertexScreen(a, sa) || !VertexScreen(b, sb)) return;
        const float g = SelectionShapes::DistPointToSegment2D(mouse.x, mouse.y, sa.x, sa.y, sb.x, sb.y);
        if (g > 14.0f) return;
        const ImVec2 mid((sa.x + sb.x) * 0.5f, (sa.y + sb.y) * 0.5f);
        const float m2 = Dist2(mid, mouse);
        // In a tie, the edge whose midpoint is nearer to the mouse wins, which settles the choice
        // near a shared corner. With B = 3, g = 2.5 wins outright because 3 > 2.92, while g = 2.8
        // is a tie.
        if (result < 0 || B > T + g || (std::fabs(g - B) <= T && M > m2 + 1e-4f)) {
            B = std::min(B, g);
            M = m2;
            result = static_cast<int32_t>(e);
        } else if (g < B) {
            // A nearer edge that lost the tie still lowers the bar for the edges after it, though
            // the result stays.
            B = g;
        }
    };
    auto loopEdgesOf = [&](uint32_t q, std::vector<uint32_t>& list) {
        if (q + 1 >= selection->poly_loop_offsets.size()) return;
        for (uint32_t l = selection->poly_loop_offsets[q]; l < selection->poly_loop_offsets[q + 1]; ++l)
            if (l < selection->loop_edge.size()) PushUnique(list, selection->loop_edge[l]);
    };
    if (hit && poly >= 0 && static_cast<uint32_t>(poly) < m.P) {
        std::vector<uint32_t> list;
        loopEdgesOf(static_cast<uint32_t>(poly), list);
        if (ea >= 0 && eb >= 0) {
            const uint32_t e = selection->FindEdge(uint32_t(ea), uint32_t(eb));
            if (e != SelectionState::kNone) PushUnique(list, e);
        }
        // Goes on to every polygon touching a corner of the hit one, because the edge nearest on
        // screen may lie just across the border.
        for (uint32_t c : PolyLoops(static_cast<uint32_t>(poly))) {
            for (uint32_t l : selection->GetVertLoops(c)) {
                if (l >= selection->loop_poly.size()) continue;
                const uint32_t q = selection->loop_poly[l];
                if (q < m.P) loopEdgesOf(q, list);
            }
        }
        for (uint32_t e : list) candidate(e);
    }
    if (result < 0 && scanAll) {
        const bool cached = ProjectionCacheComplete();
        for (uint32_t e = 0; e < m.E; ++e) {
            uint32_t a = 0, b = 0;
            if (!EdgeEnds(e, a, b)) continue;
            if (cached) {
                if (!projectedVertValid[a] || !projectedVertValid[b]) continue;
                const ImVec2 sa = projectedVerts[a], sb = projectedVerts[b];
                // A cheap box test before the costly visibility test. Its margin equals the pick
                // radius, so it drops no edge that candidate would accept.
                if (mouse.x < std::min(sa.x, sb.x) - 14.0f || mouse.x > std::max(sa.x, sb.x) + 14.0f ||
                    mouse.y < std::min(sa.y, sb.y) - 14.0f || mouse.y > std::max(sa.y, sb.y) + 14.0f)
                    continue;
            }
            // The scan covers the far side of the mesh as well, so visibility is tested here; the
            // candidates near the hit polygon come without this test.
            if (!IsEdgeVisible(a, b)) continue;
            candidate(e);
        }
    }
    return result;
}

// Three stages in fixed priority: open ends within 16.25 pixels, seam vertices within 13, then
// seam edges within 11.05. The first stage that finds something wins, even if a later one would be
// nearer. On false the outputs keep the defaults set at the top.
bool Viewport3D::PickSeamSnap(ImVec2 point, bool alongEdges, uint32_t& outVertex, Vec3& outPoint,
                              ImVec2& outScreen, bool& isSeamEnd) {
    outVertex = SelectionState::kNone;
    outPoint = Vec3{0.0f, 0.0f, 0.0f};
    outScreen = point;
    isSeamEnd = false;
    if (!selection || !settings || !settings->snap_to_seams || !mesh->positions) return false;
    const SelectionState& s = *selection;
    // Lists longer than this aren't scanned: ends are then searched around the polygon under the
    // point, while the vertex and edge stages are skipped.
    constexpr size_t kListCap = 32768;
    // The number of seam edges at a vertex as stored in the selection; 1 marks an open end, and a
    // vertex outside the table counts as 0.
    auto degree = [&](uint32_t v) -> uint32_t { return v < s.seam_vertex_degree.size() ? s.seam_vertex_degree[v] : 0; };
    auto screenOf = [&](uint32_t v, ImVec2& sp) {
        if (ProjectionCacheComplete()) {
            if (v >= projectedVertValid.size() || !projectedVertValid[v]) return false;
            sp = projectedVerts[v];
            return true;
        }
        Vec3 p;
        float d = 0.0f;
        return VertexPosition(v, p) && ProjectPoint(p, sp, d);
    };
    // Nearest vertex of a list within the radius; the first of equals stays.
    auto nearestOf = [&](const auto& list, float limit2, uint32_t& best, ImVec2& bestScreen) {
        float bestD = limit2;
        bool found = false;
        for (uint32_t v : list) {
            ImVec2 sp;
            Vec3 p;
            if (!VertexPosition(v, p) || !screenOf(v, sp)) continue;
            const float d2 = Dist2(sp, point);
            // Distance is tested before visibility, so only a vertex that would become the new
            // best pays for the costlier test. The limit itself is excluded.
            if (!(d2 < bestD)) continue;
            if (!IsVertexVisible(v, p)) continue;
            bestD = d2;
            best = v;
            bestScreen = sp;
            found = true;
        }
        return found;
    };
    uint32_t best = 0;
    ImVec2 bestScreen;
    // 1. Open seam ends.
    bool found = false;
    if (s.seam_endpoint_vertices.size() <= kListCap) {
        found = nearestOf(s.seam_endpoint_vertices, 264.0625f, best, bestScreen);
    } else {
        // Collects open ends from the hit polygon and those around its corners. If the ray misses,
        // the list stays empty and the search moves on to the next stage.
        std::vector<uint32_t> near;
        float t = 0.0f;
        int poly = -1, nv = -1, ea = -1, eb = -1;
        if (CastPickRay(point, t, poly, nv, ea, eb) && poly >= 0) {
            for (uint32_t c : PolyLoops(static_cast<uint32_t>(poly))) {
                if (degree(c) == 1) PushUnique(near, c);
                for (uint32_t l : s.GetVertLoops(c)) {
                    if (l >= s.loop_poly.size()) continue;
                    for (uint32_t c2 : PolyLoops(s.loop_poly[l]))
                        if (degree(c2) == 1) PushUnique(near, c2);
                }
            }
        }
        found = nearestOf(near, 264.0625f, best, bestScreen);
    }
    if (found) {
        VertexPosition(best, outPoint);
        outVertex = best;
        outScreen = bestScreen;
        isSeamEnd = true;
        return true;
    }
    // 2. Seam vertices.
    if (s.seam_snap_vertices.size() <= kListCap && nearestOf(s.seam_snap_vertices, 169.0f, best, bestScreen)) {
        VertexPosition(best, outPoint);
        outVertex = best;
        outScreen = bestScreen;
        return true;
    }
    // 3. Seam edges.
    if (s.seam_snap_edges.size() > kListCap) return false;
    // The squared radius, 11.05 * 11.05.
    float bestD = 122.1025f;
    bool edgeFound = false;
    for (uint32_t e : s.seam_snap_edges) {
        uint32_t a = 0, b = 0;
        if (!EdgeEnds(e, a, b)) continue;
        ImVec2 s0, s1;
        if (!screenOf(a, s0) || !screenOf(b, s1)) continue;
        const float dx = s1.x - s0.x, dy = s1.y - s0.y;
        const float len2 = dx * dx + dy * dy;
        // The nearest place on the edge in screen space, 0 at a and 1 at b; an edge of no screen
        // length uses a. For an edge from (100, 100) to (200, 100) and the point (130, 104), t =
        // 0.3, q = (130, 100) and d2 = 16.
        const float t = len2 <= 1e-6f ? 0.0f
                                      : std::clamp(((point.x - s0.x) * dx + (point.y - s0.y) * dy) / len2, 0.0f, 1.0f);
        const ImVec2 q(s0.x + t * dx, s0.y + t * dy);
        const float d2 = Dist2(q, point);
        if (!(d2 < bestD)) continue;
        if (!IsEdgeVisible(a, b)) continue;
        bestD = d2;
        edgeFound = true;
        // The nearer end is reported as the vertex even when the snap point itself lies along the
        // edge.
        const uint32_t win = t < 0.5f ? a : b;
        outVertex = win;
        Vec3 p0, p1;
        VertexPosition(a, p0);
        VertexPosition(b, p1);
        // With alongEdges the snap slides along the edge, otherwise it jumps to the nearer end. In
        // both cases outScreen is set to match, since the snap mark is drawn from a screen
        // position.
        if (alongEdges) {
            outPoint = Vec3{(1 - t) * p0.x + t * p1.x, (1 - t) * p0.y + t * p1.y, (1 - t) * p0.z + t * p1.z};
            outScreen = q;
        } else {
            outPoint = win == a ? p0 : p1;
            outScreen = win == a ? s0 : s1;
        }
        // Assigned on every improvement, so the flag belongs to the final edge and not to an
        // earlier candidate.
        isSeamEnd = degree(win) == 1;
    }
    return edgeFound;
}
