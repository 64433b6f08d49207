// Box, lasso and brush selection in the 3D view, with the visibility
// filters that keep hidden-surface elements out unless X-Ray is on. Small
// meshes are tested on the cached screen projections; above the large-mesh
// limit the box goes through the 3D frustum queries.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <imgui.h>
#include <omp.h>

#include "core/history/selection_undo_snapshot.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "editor/viewport3d/poly_facing.h"
#include "editor/viewport3d/viewport3d.h"
#include "platform/platform_out_of_memory.h"
#include "ui/settings/app_settings.h"

namespace {

// Resolves box, lasso and brush gestures into element ids and writes them to the selection. During
// a drag, ShapeDragStep fixes the box's start, grows lassoPoints or paints at once through
// BrushStep; FinishShapeGesture hands a finished box or lasso to its release method. Candidates
// come from the cached projections, from frustum queries or from a pick ray, and are tested for
// visibility before they are applied. The release methods capture and record their own undo step,
// while BrushStep only refreshes the visuals because the mouse handler records the whole stroke.
// The visibility tests share polyFrontFacing, occlusionDepth and the hidden masks.
Vec3 Sub(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }

struct Rect {
    float x0, y0, x1, y1;
    // Borders count as inside. The corners must be in order (x0 <= x1, y0 <= y1), which BoxRelease
    // ensures with min and max; a rectangle built from unsorted corners would contain nothing.
    bool Contains(ImVec2 p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// A positive request is taken as given. Zero or less means the OpenMP maximum, held between 1 and
// kViewport3DMaxThreads.
int ViewThreads(int threads) {
    return threads > 0 ? threads : std::min(kViewport3DMaxThreads, std::max(1, omp_get_max_threads()));
}

}  // namespace

// Uses the cached projection when the cache is complete and projects on the spot otherwise, so
// callers work on meshes of any size. False means the vertex has no position or no valid
// projection, and out must then not be read.
bool Viewport3D::VertexToScreen(uint32_t v, ImVec2& out) const {
    Vec3 p;
    if (!VertexPosition(v, p)) return false;
    if (ProjectionCacheComplete()) {
        if (!projectedVertValid[v]) return false;
        out = projectedVerts[v];
        return true;
    }
    float d = 0.0f;
    return ProjectPoint(p, out, d);
}

// Filters the list in place in two stages: a cheap test against this frame's caches, then one eye
// ray per survivor. The cap limits the rays: with a cap of 8000, 8001 survivors are all kept on
// the cheap test alone and lastFilterRays stays 0. The order of the list is preserved either way.
void Viewport3D::FilterVisibleVertices(std::vector<uint32_t>& list, uint64_t cap, int threads) {
    lastFilterRays = 0;
    if (list.empty()) return;
    const SharedMesh& m = *mesh;
    // With X-Ray on, surfaces in front do not matter, so no ray is cast and only the user's hidden
    // elements are dropped.
    if (xRay) {
        if (!hiddenMaskActive) return;
        std::erase_if(list, [&](uint32_t v) { return v >= m.V || (v < hiddenVertMask.size() && hiddenVertMask[v]); });
        return;
    }
    // The coarse test (facing and the occlusion grid) reads only this
    // frame's caches: a big box's candidates are tested on several threads,
    // then kept in list order.
    std::vector<uint32_t> kept;
    {
        const int64_t all = static_cast<int64_t>(list.size());
        // One byte per candidate lets the threads write neighbouring results without a lock; a
        // vector of bool packs them into shared words and would race.
        std::vector<uint8_t> coarse(list.size(), 0);
        RunViewLoop(ViewThreads(threads), all > 16384, [&] {
#pragma omp parallel for schedule(static, 1024) num_threads(ViewThreads(threads)) if (all > 16384)
            for (int64_t i = 0; i < all; ++i) {
                const uint32_t v = list[static_cast<size_t>(i)];
                Vec3 p;
                coarse[static_cast<size_t>(i)] = v < m.V && VertexPosition(v, p) && IsVertexVisible(v, p);
            }
        });
        kept.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            if (coarse[i]) kept.push_back(list[i]);
    }
    const size_t n = kept.size();
    if (n == 0 || n > cap || m.P == 0) {
        list = std::move(kept);
        return;
    }
    const Vec3 eye = camera.GetEyePos();
    // The hierarchy is built lazily without a lock: build it here, on this
    // thread, before several threads read it.
    if (n > 64) plyra_selection_detail::BVHPickCache().EnsureValid(m);
    std::vector<uint8_t> keep(n, 1);
    const int64_t count = static_cast<int64_t>(n);
    // The n > 64 here must stay in step with the test that builds the hierarchy above. If this
    // loop went parallel at a smaller count, several threads could start the lazy build at once.
    RunViewLoop(ViewThreads(threads), n > 64, [&] {
#pragma omp parallel for schedule(dynamic, 32) num_threads(ViewThreads(threads)) if (n > 64)
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t v = kept[static_cast<size_t>(i)];
            Vec3 p;
            // The result needs no check: the first stage kept only vertices for which this same
            // call succeeded.
            VertexPosition(v, p);
            if (EyeRayHidesVertex(v, p, eye)) keep[static_cast<size_t>(i)] = 0;
        }
    });
    lastFilterRays = n;
    list.clear();
    for (size_t i = 0; i < n; ++i)
        if (keep[i]) list.push_back(kept[i]);
}

// Tests run from cheap to costly: hidden flag, facing, then the depth of the point c against the
// occlusion grid. The polygon is judged by that one point, so callers pass its centre. firstCorner
// is read only when there is no front-facing table.
bool Viewport3D::IsPolygonVisible(uint32_t poly, const Vec3& c, uint32_t firstCorner) const {
    if (IsPolyHidden(poly)) return false;
    if (xRay) return true;
    if (!polyFrontFacing.empty()) {
        if (!(poly < polyFrontFacing.size() && polyFrontFacing[poly])) return false;
    } else {
        const SharedMesh& m = *mesh;
        if (poly >= m.P || !m.poly_sizes || !m.loop_verts || poly >= m.poly_sizes->size() ||
            (*m.poly_sizes)[poly] < 3 || size_t(firstCorner) + 3 > m.loop_verts->size())
            return false;
        Vec3 q[3];
        for (int k = 0; k < 3; ++k) {
            const int32_t v = (*m.loop_verts)[firstCorner + uint32_t(k)];
            if (v < 0 || !VertexPosition(uint32_t(v), q[k])) return false;
        }
        // The normal of the first three corners must point towards the eye. For (0,0,0), (1,0,0),
        // (0,1,0) it is (0,0,1); with the eye at (0,0,5) the dot product is -5, so the polygon
        // faces the eye. Written as a negated less-than, the test also rejects a zero-area corner
        // and NaN.
        if (!(Dot(Cross(Sub(q[1], q[0]), Sub(q[2], q[0])), Sub(q[0], camera.GetEyePos())) < 0.0f)) return false;
    }
    // Without an occlusion grid, facing alone decides.
    if (occlusionDepth.empty()) return true;
    ImVec2 s;
    float w = 0.0f;
    if (!ProjectPoint(c, s, w)) return false;
    return PassesDepthTolerance(s, w);
}

// Same facing rule as IsPolygonVisible but without the hidden and depth tests, for lists that come
// from the frustum query. True from the lambda means erase, so a polygon whose corners cannot be
// read leaves the list.
void Viewport3D::RemoveBackFacingPolys(std::vector<uint32_t>& list) const {
    std::erase_if(list, [&](uint32_t p) {
        if (!polyFrontFacing.empty()) return !(p < polyFrontFacing.size() && polyFrontFacing[p]);
        const uint32_t first =
            (selection && p < selection->poly_loop_offsets.size()) ? selection->poly_loop_offsets[p] : 0;
        const SharedMesh& m = *mesh;
        if (p >= m.P || !m.poly_sizes || !m.loop_verts || p >= m.poly_sizes->size() || (*m.poly_sizes)[p] < 3 ||
            size_t(first) + 3 > m.loop_verts->size())
            return true;
        Vec3 q[3];
        for (int k = 0; k < 3; ++k) {
            const int32_t v = (*m.loop_verts)[first + uint32_t(k)];
            if (v < 0 || !VertexPosition(uint32_t(v), q[k])) return true;
        }
        return !(Dot(Cross(Sub(q[1], q[0]), Sub(q[2], q[0])), Sub(q[0], camera.GetEyePos())) < 0.0f);
    });
}

// Polygons in index order with their running first corner, hidden and
// degenerate ones left out; f(poly, firstCorner, cornerCount).
template <typename F>
static void ForEachVisiblePolygon(const SharedMesh& m, const std::vector<uint8_t>& hidden, bool maskActive, F&& f) {
    if (!m.poly_sizes || !m.loop_verts) return;
    const std::vector<int32_t>& sizes = *m.poly_sizes;
    uint64_t first = 0;
    const size_t P = std::min<size_t>(m.P, sizes.size());
    // The running corner advances in the loop header so that a skipped polygon still moves it.
    // With sizes 4, 2, 3 the second polygon is left out and the third is called with first = 6;
    // moving the addition into the body would shift every polygon after a skipped one. A negative
    // size adds nothing.
    for (size_t p = 0; p < P; first += uint64_t(std::max(sizes[p], 0)), ++p) {
        if (maskActive && p < hidden.size() && hidden[p]) continue;
        if (sizes[p] < 3) continue;
        f(uint32_t(p), first, uint32_t(sizes[p]));
    }
}

void Viewport3D::ShapeDragStep(bool hovered) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Held to the image's rectangle, so a lasso dragged outside runs along the border instead of
    // leaving the view.
    const ImVec2 clamped(std::clamp(mouse.x, frameOrigin.x, frameOrigin.x + float(frameWidth)),
                         std::clamp(mouse.y, frameOrigin.y, frameOrigin.y + float(frameHeight)));
    switch (selection->shape_tool) {
    case SelectionShape::Box:
        // The start is set once, on the first step, and from pressPos: the mouse has already moved
        // past the drag threshold by now. With seam snapping on, a seam vertex found near the
        // press replaces it.
        if (!boxSelecting) {
            boxSelecting = true;
            boxStart = pressPos;
            if (settings && settings->snap_to_seams) {
                uint32_t v = 0;
                Vec3 p;
                ImVec2 sp;
                bool end = false;
                if (PickSeamSnap(pressPos, true, v, p, sp, end)) boxStart = sp;
            }
        }
        break;
    case SelectionShape::Lasso: {
        lassoSelecting = true;
        if (lassoPoints.empty()) {
            lassoPoints.push_back(clamped);
        } else {
            const ImVec2 last = lassoPoints.back();
            const float dx = clamped.x - last.x, dy = clamped.y - last.y;
            // Compares squared lengths, so a new point needs more than 6 px: a move of (3, 4)
            // gives 25 and is skipped, (5, 4) gives 41 and is added. This keeps the outline short,
            // and every inside test walks the outline.
            if (dx * dx + dy * dy > 36.0f) lassoPoints.push_back(clamped);
        }
        break;
    }
    case SelectionShape::Paint:
        if (hovered) BrushStep();
        break;
    default:
        break;
    }
}

// Paint has nothing left to do here, since its steps were applied during the drag.
void Viewport3D::FinishShapeGesture() {
    if (selection->shape_tool == SelectionShape::Box && boxSelecting) BoxRelease();
    else if (selection->shape_tool == SelectionShape::Lasso) LassoRelease();
}

// Gathers the ids the box catches in the current element mode, then applies them by the box mode.
// The snapshot is captured before anything is written, and all modes meet again at
// FinishSelectionChange, so one release is one undo step.
void Viewport3D::BoxRelease() {
    boxSelecting = false;
    SelectionState& s = *selection;
    const SharedMesh& m = *mesh;
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(s);
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    // A valid snap position wins over the mouse and is taken as it is; the mouse is held to the
    // image.
    const ImVec2 second =
        snapValid ? snapScreenPos
                  : ImVec2(std::clamp(mouse.x, frameOrigin.x, frameOrigin.x + float(frameWidth)),
                           std::clamp(mouse.y, frameOrigin.y, frameOrigin.y + float(frameHeight)));
    const Rect r{std::min(boxStart.x, second.x), std::min(boxStart.y, second.y), std::max(boxStart.x, second.x),
                 std::max(boxStart.y, second.y)};
    BoxSelectMode mode = s.box_select_mode;
    // Held modifiers override the stored mode for this release. Shift with Ctrl has to be tested
    // first, or Shift alone would claim it as Add.
    if (io.KeyShift && io.KeyCtrl) mode = BoxSelectMode::Intersect;
    else if (io.KeyShift) mode = BoxSelectMode::Add;
    else if (io.KeyCtrl) mode = BoxSelectMode::Subtract;
    // Decides the route for every element mode below. The planes are built only for a large mesh
    // and stay empty otherwise.
    const bool large = m.V > kLargeMeshVerts;
    std::vector<SelectionShapes::FrustumPlane> planes;
    if (large)
        SelectionShapes::BuildScreenBoxFrustum(boxStart, second, frameOrigin, frameWidth, frameHeight, camera, planes);

    std::vector<uint32_t> ids;
    const SelectionElement em = s.element_mode;
    if (em == SelectionElement::Vertex) {
        if (!large) {
            const size_t n = std::min<size_t>(projectedVerts.size(), projectedVertValid.size());
            for (uint32_t v = 0; v < n && v < m.V; ++v) {
                if (!projectedVertValid[v]) continue;
                if (hiddenMaskActive && v < hiddenVertMask.size() && hiddenVertMask[v]) continue;
                if (r.Contains(projectedVerts[v])) ids.push_back(v);
            }
        } else {
            ids = SelectionShapes::FrustumSelectVertices3D(planes, m, selection);
        }
        FilterVisibleVertices(ids, 120000);
    } else if (em == SelectionElement::Edge) {
        if (!large) {
            for (uint32_t e = 0; e < m.E; ++e) {
                uint32_t a = 0, b = 0;
                if (!EdgeEnds(e, a, b)) continue;
                if (a >= projectedVertValid.size() || b >= projectedVertValid.size()) continue;
                if (!projectedVertValid[a] || !projectedVertValid[b]) continue;
                const ImVec2 pa = projectedVerts[a], pb = projectedVerts[b];
                // The segment test also catches an edge that crosses the rectangle with both ends
                // outside it. Both ends need a valid projection, so an edge with one end that
                // could not be projected is left out.
                if (!SelectionShapes::SegmentIntersectsRect2D(pa.x, pa.y, pb.x, pb.y, r.x0, r.y0, r.x1, r.y1)) continue;
                if (IsEdgeVisible(a, b)) ids.push_back(e);
            }
        } else {
            // The box's vertices as bits (a sixty-fourth of a vertex table:
            // a core's cache holds them), read for both ends of every edge.
            std::vector<uint64_t> flagged((size_t(m.V) + 63) / 64, 0);
            for (uint32_t v : SelectionShapes::FrustumSelectVertices3D(planes, m, selection))
                if (v < m.V) flagged[v >> 6] |= uint64_t(1) << (v & 63u);
            // Does no range check of its own; a caller must first know that v < m.V.
            const auto inBox = [&flagged](uint32_t v) { return ((flagged[v >> 6] >> (v & 63u)) & 1u) != 0; };
            // A big mesh keeps no front-facing table (it has no occlusion
            // grid), so each side of each edge would ask its polygon's
            // facing again: the answers are made once per polygon on the
            // team and stand in for the live test while the edges are tested.
            // Only a polygon with a corner at a vertex in the box is asked:
            // an edge is tested only with an end there, and the polygons of
            // its sides have that end as a corner (the others are never read).
            const bool liveFacing = polyFrontFacing.empty();
            if (liveFacing && selection) {
                // Starts at 0, so a polygon that is never asked reads as facing away. The table is
                // filled as a local and moved into the member after the loop, which keeps
                // polyFrontFacing unchanged while the team is calling PolyFacesEye on this object.
                std::vector<uint8_t> facing(m.P, 0);
                const Vec3 eye = camera.GetEyePos();
                // The corner rows read straight, with the bounds PolyLoops
                // keeps: this pass visits every polygon of the mesh.
                const uint32_t* offsets = selection->poly_loop_offsets.data();
                const uint32_t* corners = selection->loop_vert.data();
                const size_t rows = selection->poly_loop_offsets.size(), cornerCount = selection->loop_vert.size();
                // One less than the number of offsets, because each row reads offsets[p + 1]; an
                // empty table gives zero polygons instead of wrapping around.
                const int64_t polys = int64_t(std::min<size_t>(m.P, rows > 0 ? rows - 1 : 0));
                RunViewLoop(ViewThreads(0), m.P > 16384, [&] {
#pragma omp parallel for schedule(static, 4096) num_threads(ViewThreads(0)) if (m.P > 16384)
                    for (int64_t p = 0; p < polys; ++p) {
                        const uint32_t b = offsets[p], e = offsets[p + 1];
                        if (b > e || e > cornerCount) continue;
                        bool any = false;
                        for (uint32_t k = b; k < e && !any; ++k) any = corners[k] < m.V && inBox(corners[k]);
                        facing[size_t(p)] = any && PolyFacesEye(*this, uint32_t(p), eye) ? 1 : 0;
                    }
                });
                polyFrontFacing = std::move(facing);
            } else if (liveFacing) {
                polyFrontFacing.assign(m.P, 0);
            }
            // Fixed chunks of edges tested on the team and taken in order:
            // the same list at any thread count, without a serial pass over
            // every edge of a big mesh in the release's frame. Dealt round
            // the team one by one (the box's edges lie in runs of chunks), so
            // the UI thread takes its share and no more when the others start
            // late. The ends are read straight from the edge table, with the
            // bounds EdgeEnds keeps; only an edge with an end in the box is
            // asked about.
            const int32_t* ends = m.edges ? m.edges->data() : nullptr;
            const uint32_t edgeCount = ends ? uint32_t(std::min<uint64_t>(m.E, m.edges->size() / 2)) : 0;
            constexpr uint32_t kChunk = 16384;
            // Rounded up so that the last, shorter chunk counts: 40000 edges make 3 chunks, the
            // third covering 32768 to 39999.
            const uint32_t chunks = (edgeCount + kChunk - 1) / kChunk;
            std::vector<std::vector<uint32_t>> parts(chunks);
            // A chunk's list is its allocation: one that runs out ends the
            // test (the UI thread refuses the release) instead of the process.
            plyra::platform::TeamAllocationFailure outOfMemory;
            RunViewLoop(ViewThreads(0), chunks > 1, [&] {
#pragma omp parallel for schedule(static, 1) num_threads(ViewThreads(0)) if (chunks > 1)
                // Each chunk appends only to its own part, so the threads need no lock, and
                // joining the parts by index afterwards gives ascending edge ids.
                for (int64_t k = 0; k < int64_t(chunks); ++k) outOfMemory.Run([&] {
                    const uint32_t end = std::min<uint32_t>(edgeCount, uint32_t(k + 1) * kChunk);
                    for (uint32_t e = uint32_t(k) * kChunk; e < end; ++e) {
                        const int32_t ia = ends[size_t(2) * e], ib = ends[size_t(2) * e + 1];
                        if (ia < 0 || ib < 0 || uint32_t(ia) >= m.V || uint32_t(ib) >= m.V) continue;
                        const uint32_t a = uint32_t(ia), b = uint32_t(ib);
                        if ((inBox(a) || inBox(b)) && IsEdgeVisible(a, b)) parts[size_t(k)].push_back(e);
                    }
                });
            });
            // The temporary table has to go before ThrowIfRanOut. If the throw came first, the
            // member would keep answers made for this box alone, and other visibility tests would
            // take them for a full front-facing table. The swap also frees the memory, which clear
            // would keep.
            if (liveFacing) std::vector<uint8_t>().swap(polyFrontFacing);
            outOfMemory.ThrowIfRanOut();
            for (const std::vector<uint32_t>& part : parts) ids.insert(ids.end(), part.begin(), part.end());
        }
    } else {
        std::vector<uint32_t> polys;
        if (!large) {
            const std::vector<int32_t>& lv = *m.loop_verts;
            ForEachVisiblePolygon(m, hiddenPolyMask, hiddenMaskActive, [&](uint32_t p, uint64_t first, uint32_t n) {
                Vec3 c{0.0f, 0.0f, 0.0f};
                uint32_t valid = 0;
                bool hitRect = false;
                // Adds up the corners that can be read for the centre, and notes whether one of
                // them lies in the rectangle. The loop does not stop at the first hit, because the
                // centre is still needed for the visibility test.
                for (uint32_t k = 0; k < n && first + k < lv.size(); ++k) {
                    const int32_t v = lv[first + k];
                    Vec3 q;
                    if (v < 0 || !VertexPosition(uint32_t(v), q)) continue;
                    c = Vec3{c.x + q.x, c.y + q.y, c.z + q.z};
                    ++valid;
                    ImVec2 sp;
                    if (!hitRect && VertexToScreen(uint32_t(v), sp) && r.Contains(sp)) hitRect = true;
                }
                if (valid == 0) return;
                c = Vec3{c.x / float(valid), c.y / float(valid), c.z / float(valid)};
                // The centre gives a polygon a second chance when the box lies inside it and
                // touches no corner.
                if (!hitRect) {
                    ImVec2 sp;
                    float d = 0.0f;
                    hitRect = ProjectPoint(c, sp, d) && r.Contains(sp);
                }
                if (hitRect && (xRay || IsPolygonVisible(p, c, uint32_t(first)))) polys.push_back(p);
            });
        } else {
            polys = SelectionShapes::FrustumSelectPolys3D(planes, m, selection);
            if (!xRay) RemoveBackFacingPolys(polys);
        }
        if (em == SelectionElement::Island || em == SelectionElement::Element) {
            for (uint32_t p : polys) {
                const uint32_t id = em == SelectionElement::Island ? s.GetPolyIsland(p) : s.GetPolyElement(p);
                // Many polygons share one island or element, so each id is kept once, in the order
                // first met. Without this, the same island would be selected again for every
                // polygon of it in the box.
                if (id != SelectionState::kNone && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
        } else {
            ids = std::move(polys);
        }
    }

    auto apply = [&](uint32_t id, bool sel) {
        switch (em) {
        case SelectionElement::Vertex: s.SelectVert(id, sel); break;
        case SelectionElement::Edge: s.SelectEdge(id, sel); break;
        case SelectionElement::Island: s.SelectIslandById(id, sel); break;
        case SelectionElement::Element: s.SelectElement(id, sel); break;
        default: s.SelectPoly(id, sel); break;
        }
    };
    auto isSelected = [&](uint32_t id) {
        switch (em) {
        case SelectionElement::Vertex: return s.IsVertSelected(id);
        case SelectionElement::Edge: return s.IsEdgeSelected(id);
        case SelectionElement::Island: return s.IsIslandSelected(id);
        case SelectionElement::Element: return s.IsElementSelected(id);
        default: return s.IsPolySelected(id);
        }
    };
    // Vertices and edges go in one call: a big box writes them on several threads.
    auto applyAll = [&](bool sel) {
        if (em == SelectionElement::Vertex) {
            s.SelectVerts(ids, sel);
            return;
        }
        if (em == SelectionElement::Edge) {
            s.SelectEdges(ids, sel);
            return;
        }
        for (uint32_t id : ids) apply(id, sel);
    };
    switch (mode) {
    case BoxSelectMode::Replace:
        s.DeselectAll();
        applyAll(true);
        break;
    case BoxSelectMode::Add:
        applyAll(true);
        break;
    case BoxSelectMode::Subtract:
        applyAll(false);
        break;
    // Only ever takes away: what is selected and not in the box is deselected, and nothing new is
    // added. With 2 and 5 selected and 5 and 7 in the box, 5 remains. The byte table over all ids
    // spares a search of the list for each one.
    case BoxSelectMode::Intersect: {
        uint64_t total = 0;
        switch (em) {
        case SelectionElement::Vertex: total = m.V; break;
        case SelectionElement::Edge: total = m.E; break;
        case SelectionElement::Island: total = s.island_polys.size(); break;
        case SelectionElement::Element: total = s.element_polys.size(); break;
        default: total = m.P; break;
        }
        std::vector<uint8_t> inside(total, 0);
        for (uint32_t id : ids)
            if (id < total) inside[id] = 1;
        for (uint64_t id = 0; id < total; ++id)
            if (!inside[id] && isSelected(uint32_t(id))) apply(uint32_t(id), false);
        break;
    }
    }
    FinishSelectionChange(before);
}

void Viewport3D::LassoRelease() {
    // Fewer than three points enclose no area. The gesture then ends before the snapshot and the
    // DeselectAll, so the selection stays as it was and no undo step is made.
    if (!lassoSelecting || lassoPoints.size() < 3) {
        lassoSelecting = false;
        return;
    }
    lassoSelecting = false;
    SelectionState& s = *selection;
    const SharedMesh& m = *mesh;
    const ImGuiIO& io = ImGui::GetIO();
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(s);
    // The lasso goes by the modifiers alone and does not read box_select_mode: Ctrl removes, Shift
    // adds, and neither replaces.
    if (!io.KeyShift && !io.KeyCtrl) s.DeselectAll();
    const bool select = !io.KeyCtrl;
    auto inside = [&](ImVec2 p) { return SelectionShapes::PointInPolygon2D(p.x, p.y, lassoPoints); };
    const SelectionElement em = s.element_mode;
    if (em == SelectionElement::Vertex) {
        std::vector<uint32_t> ids;
        if (ProjectionCacheComplete()) {
            for (uint32_t v = 0; v < m.V; ++v) {
                if (!projectedVertValid[v]) continue;
                if (hiddenMaskActive && v < hiddenVertMask.size() && hiddenVertMask[v]) continue;
                if (inside(projectedVerts[v])) ids.push_back(v);
            }
        } else {
            // The two corners start inside out so that the first point sets both. The box around
            // the lasso only narrows the candidates; each one is then projected and tested against
            // the outline itself.
            ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
            for (const ImVec2& p : lassoPoints) {
                lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
                hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
            }
            std::vector<SelectionShapes::FrustumPlane> planes;
            SelectionShapes::BuildScreenBoxFrustum(lo, hi, frameOrigin, frameWidth, frameHeight, camera, planes);
            for (uint32_t v : SelectionShapes::FrustumSelectVertices3D(planes, m, selection)) {
                Vec3 p;
                ImVec2 sp;
                float d = 0.0f;
                if (VertexPosition(v, p) && ProjectPoint(p, sp, d) && inside(sp)) ids.push_back(v);
            }
        }
        FilterVisibleVertices(ids, 120000);
        s.SelectVerts(ids, select);
    } else if (em == SelectionElement::Edge) {
        for (uint32_t e = 0; e < m.E; ++e) {
            uint32_t a = 0, b = 0;
            ImVec2 sa, sb;
            if (!EdgeEnds(e, a, b) || !VertexToScreen(a, sa) || !VertexToScreen(b, sb)) continue;
            const ImVec2 mid((sa.x + sb.x) * 0.5f, (sa.y + sb.y) * 0.5f);
            // Ends and midpoint are tested first, and the walk along the outline runs only when
            // all three lie outside. It finds an edge that passes through the lasso with none of
            // those points in it.
            const bool caught = inside(sa) || inside(sb) || inside(mid) ||
                                SelectionShapes::SegmentIntersectsPolygon2D(sa.x, sa.y, sb.x, sb.y, lassoPoints);
            if (caught && IsEdgeVisible(a, b)) s.SelectEdge(e, select);
        }
    } else {
        const bool byIsland = em == SelectionElement::Island;
        const bool byElement = em == SelectionElement::Element;
        // Marks are collected first and applied after the polygon pass, so an island or element is
        // written once however many of its polygons were caught. In face mode the table is empty
        // and the loop over it does nothing.
        std::vector<uint8_t> idHit(byIsland ? s.island_polys.size() : byElement ? s.element_polys.size() : 0, 0);
        const std::vector<int32_t>& lv = *m.loop_verts;
        ForEachVisiblePolygon(m, hiddenPolyMask, hiddenMaskActive, [&](uint32_t p, uint64_t first, uint32_t n) {
            Vec3 c{0.0f, 0.0f, 0.0f};
            uint32_t valid = 0;
            bool hit = false;
            for (uint32_t k = 0; k < n && first + k < lv.size(); ++k) {
                const int32_t v = lv[first + k];
                Vec3 q;
                if (v < 0 || !VertexPosition(uint32_t(v), q)) continue;
                c = Vec3{c.x + q.x, c.y + q.y, c.z + q.z};
                ++valid;
                ImVec2 sp;
                if (!hit && VertexToScreen(uint32_t(v), sp) && inside(sp)) hit = true;
            }
            if (valid == 0) return;
            c = Vec3{c.x / float(valid), c.y / float(valid), c.z / float(valid)};
            if (!hit) {
                ImVec2 sp;
                float d = 0.0f;
                hit = ProjectPoint(c, sp, d) && inside(sp);
            }
            if (!hit || !(xRay || IsPolygonVisible(p, c, uint32_t(first)))) return;
            if (byIsland || byElement) {
                const uint32_t id = byIsland ? s.GetPolyIsland(p) : s.GetPolyElement(p);
                if (id < idHit.size()) idHit[id] = 1;
            } else {
                s.SelectPoly(p, select);
            }
        });
        for (uint32_t id = 0; id < idHit.size(); ++id) {
            if (!idHit[id]) continue;
            if (byIsland)
                s.SelectIslandById(id, select);
            else
                s.SelectElement(id, select);
        }
    }
    FinishSelectionChange(before);
    // Cleared last because the inside lambda reads the points by reference throughout the method.
    lassoPoints.clear();
}

// Applies the brush at the current mouse position at once; Ctrl erases instead of selecting. It
// neither captures nor records a snapshot, so it relies on the press having stored one for the
// stroke.
void Viewport3D::BrushStep() {
    SelectionState& s = *selection;
    const SharedMesh& m = *mesh;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mp = io.MousePos;
    const float r = s.brush_radius;
    const bool select = !io.KeyCtrl;
    auto within = [&](ImVec2 p) {
        const float dx = p.x - mp.x, dy = p.y - mp.y;
        // Squares are compared to avoid a root, and the rim counts as inside: with r = 10, an
        // offset of (6, 8) gives 100 <= 100.
        return dx * dx + dy * dy <= r * r;
    };
    const SelectionElement em = s.element_mode;
    auto leafPolys = [&](std::vector<uint32_t>& out) {
        std::vector<SelectionShapes::FrustumPlane> planes;
        // The frustum encloses the square around the brush circle and the query returns whole
        // leaves of the hierarchy, so the result is a superset; the distance to each edge is still
        // tested afterwards.
        SelectionShapes::BuildScreenBoxFrustum(ImVec2(mp.x - r, mp.y - r), ImVec2(mp.x + r, mp.y + r), frameOrigin,
                                               frameWidth, frameHeight, camera, planes);
        SelectionShapes::QueryFrustumLeafPolys3D(planes, m, out, selection);
    };
    if (em == SelectionElement::Vertex) {
        // A member used as scratch space, so that its memory is reused from one drag step to the
        // next. It must be cleared here, as it still holds the ids of the last step.
        std::vector<uint32_t>& ids = brushScratch;
        ids.clear();
        if (ProjectionCacheComplete()) {
            for (uint32_t v = 0; v < m.V; ++v) {
                if (!projectedVertValid[v]) continue;
                if (hiddenMaskActive && v < hiddenVertMask.size() && hiddenVertMask[v]) continue;
                if (within(projectedVerts[v])) ids.push_back(v);
            }
        } else {
            // The leaves' vertices, each once, straight from the hierarchy.
            std::vector<uint32_t>& corners = brushPolyScratch;
            std::vector<SelectionShapes::FrustumPlane> planes;
            SelectionShapes::BuildScreenBoxFrustum(ImVec2(mp.x - r, mp.y - r), ImVec2(mp.x + r, mp.y + r), frameOrigin,
                                                   frameWidth, frameHeight, camera, planes);
            SelectionShapes::QueryFrustumLeafVertices3D(planes, m, corners, selection);
            for (uint32_t v : corners) {
                if (hiddenMaskActive && v < hiddenVertMask.size() && hiddenVertMask[v]) continue;
                Vec3 p;
                ImVec2 sp;
                float d = 0.0f;
                if (VertexPosition(v, p) && ProjectPoint(p, sp, d) && within(sp)) ids.push_back(v);
            }
        }
        // The ray cap is far below the 120000 of the box and lasso, because this runs again on
        // each step of a drag and not once at release.
        FilterVisibleVertices(ids, 8000);
        for (uint32_t v : ids) s.SelectVert(v, select);
    } else if (em == SelectionElement::Edge) {
        auto test = [&](uint32_t e, ImVec2 sa, ImVec2 sb, uint32_t a, uint32_t b) {
            // The distance is tested first, so the visibility test is spent only on edges the
            // brush touches.
            if (SelectionShapes::DistPointToSegment2D(mp.x, mp.y, sa.x, sa.y, sb.x, sb.y) <= r && IsEdgeVisible(a, b))
                s.SelectEdge(e, select);
        };
        if (ProjectionCacheComplete()) {
            for (uint32_t e = 0; e < m.E; ++e) {
                uint32_t a = 0, b = 0;
                if (!EdgeEnds(e, a, b) || !projectedVertValid[a] || !projectedVertValid[b]) continue;
                test(e, projectedVerts[a], projectedVerts[b], a, b);
            }
        } else {
            std::vector<uint32_t>& polys = brushPolyScratch;
            leafPolys(polys);
            std::vector<uint32_t>& edges = brushScratch;
            edges.clear();
            for (uint32_t p : polys) {
                if (p + 1 >= s.poly_loop_offsets.size()) continue;
                for (uint32_t l = s.poly_loop_offsets[p]; l < s.poly_loop_offsets[p + 1]; ++l)
                    if (l < s.loop_edge.size()) edges.push_back(s.loop_edge[l]);
            }
            // An edge shared by two polygons of the leaves was pushed twice. Sorting brings the
            // copies together, and unique needs that to remove them.
            std::sort(edges.begin(), edges.end());
            edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
            for (uint32_t e : edges) {
                uint32_t a = 0, b = 0;
                Vec3 pa, pb;
                ImVec2 sa, sb;
                float d = 0.0f;
                if (!EdgeEnds(e, a, b) || !VertexPosition(a, pa) || !VertexPosition(b, pb)) continue;
                if (!ProjectPoint(pa, sa, d) || !ProjectPoint(pb, sb, d)) continue;
                test(e, sa, sb, a, b);
            }
        }
    } else {
        // In the polygon modes the brush radius plays no part: one ray through the mouse picks the
        // polygon, and its face, island or element is taken.
        float t = 0.0f;
        int poly = -1, v = -1, a = -1, b = -1;
        if (CastPickRay(mp, t, poly, v, a, b) && poly >= 0) {
            if (em == SelectionElement::Island)
                s.SelectIsland(uint32_t(poly), select);
            else if (em == SelectionElement::Element)
                s.SelectElementByPoly(uint32_t(poly), select, m);
            else
                s.SelectPoly(uint32_t(poly), select);
        }
    }
    // Shows the stroke while it is being drawn; the history entry follows at the release.
    UpdateSelectionVisuals();
}
