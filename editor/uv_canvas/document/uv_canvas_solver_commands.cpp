// Solver commands quick enough to run on the UI thread inside the edit
// frame: rectify, the planar reset of the whole mesh, and seam-loop
// completion.

#include <algorithm>
#include <cmath>
#include <vector>

#include <Eigen/Core>

#include "core/seams/auto_seamer.h"
#include "core/solvers/rectify/rectify.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "diag/crash_logger.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/document/polygon_triangles.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "ui/settings/app_settings.h"

using vesk_uv::diag::CrashLogger;

namespace {

// One island of the planar reset with its box before the shelf layout.
struct ResetIslandBox {
    uint32_t island = 0;
    float min_u = 0.0f, min_v = 0.0f, width = 0.0f, height = 0.0f;
    // Loop indices of the island's polygons, kept so that the layout can shift the same corners it
    // measured.
    std::vector<uint32_t> corners;
};

}  // namespace

// Hands the selected patch to the rectifier, which writes into the mesh, so the undo step comes
// first. Without settings it runs 18 iterations and does not keep constraints. On success the new
// UVs are saved to the active sets before the 3D metrics and a running live solver are brought up
// to date.
void UVCanvas::Rectify() {
    if (IsEditBusy() || !doc_.links.selection) return;
    SharedMesh& mesh = Mesh();
    if (mesh.P == 0) return;
    const SelectionState& sel = *doc_.links.selection;
    if (sel.selected_poly_count == 0 && sel.selected_vert_count == 0 && sel.selected_edge_count == 0) {
        SetStatus("Rectify: Select an island or polygon patch first");
        return;
    }
    CommitProfileScope profile("Rectify");
    PushUndo(false);
    const int iterations = doc_.links.settings ? doc_.links.settings->rectify_slim_iterations : 18;
    const bool keep = doc_.links.settings ? doc_.links.settings->rectify_keep_constraints : false;
    const uint32_t n = UVRectifier::Rectify(mesh, sel, doc_.constraints, iterations, keep);
    if (n == 0) {
        // The step stays: the rectifier may have looked and found nothing.
        SetStatus("Rectify: Select an island or open patch with >= 4 boundary corners");
        return;
    }
    mesh.SaveActiveUVsToActiveSets(false);
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateUVMetrics(true);
    if (LiveSlimActive()) ReinitLiveSlim();
    MarkIslandsReshaped(false);
    SyncSelectionTo3D();
    NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED);
    SetStatus("Rectified %u island(s) to axis-aligned rectangle", n);
}

// Drops seams and constraints, projects each island onto a plane of its own, packs the results in
// rows and scales the whole layout into the unit square. The undo step comes before the first
// change. The islands are rebuilt twice: once after the seams are gone, to know what to project,
// and once more when the final UVs are in place.
void UVCanvas::ResetUV() {
    if (IsEditBusy() || !doc_.links.selection) return;
    SharedMesh& mesh = Mesh();
    if (mesh.V == 0 || mesh.P == 0) return;
    CommitProfileScope profile("ResetUV");
    PushUndo(false);
    SelectionState& sel = *doc_.links.selection;
    std::fill(mesh.seams.begin(), mesh.seams.end(), uint8_t{0});
    doc_.constraints.Clear();
    ForgetSlimWarmStart(*this);
    sel.DeselectAll();
    sel.RebuildUVIslands(mesh, true);
    const uint32_t L = mesh.L;
    if (mesh.uvs.size() < 2ull * L) mesh.uvs.assign(2ull * L, 0.0f);

    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& loopVerts = *mesh.loop_verts;
    // Maps a mesh vertex to its point index in the current island, with -1 for not yet seen.
    // Corners that share a vertex therefore share one point and get the same UV.
    std::vector<int32_t> local(mesh.V, -1);
    std::vector<uint32_t> touched;
    std::vector<ResetIslandBox> boxes;
    for (uint32_t island = 0; island < sel.island_polys.size(); ++island) {
        const std::vector<uint32_t>& polys = sel.GetIslandPolys(island);
        if (polys.empty()) continue;
        // Only the entries used by the previous island are reset. Refilling the whole array would
        // cost a pass over all vertices for each island.
        for (uint32_t v : touched) local[v] = -1;
        touched.clear();
        std::vector<Eigen::Vector3d> points;
        std::vector<uint32_t> corners, t0, t1, t2;
        auto localOf = [&](uint32_t loop) -> int32_t {
            const int32_t v = loop < loopVerts.size() ? loopVerts[loop] : -1;
            return v >= 0 && uint32_t(v) < mesh.V ? local[uint32_t(v)] : -1;
        };
        // Gather, then triangulate in the same polygon order.
        for (uint32_t p : polys) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t b = sel.poly_loop_offsets[p], e = std::min(sel.poly_loop_offsets[p + 1], L);
            // Skips polygons with fewer than three corners, including those cut short because
            // their end was clipped to L.
            if (e < b + 3) continue;
            for (uint32_t l = b; l < e; ++l) {
                corners.push_back(l);
                const int32_t v = l < loopVerts.size() ? loopVerts[l] : -1;
                // The corner is already recorded, but its vertex gets no point when the index or
                // its position is out of range. localOf then returns -1, and both the triangles
                // and the UV write pass over it.
                if (v < 0 || uint32_t(v) >= mesh.V || 3ull * uint32_t(v) + 2 >= pos.size()) continue;
                if (local[uint32_t(v)] >= 0) continue;
                local[uint32_t(v)] = int32_t(points.size());
                touched.push_back(uint32_t(v));
                const float* x = &pos[3ull * uint32_t(v)];
                points.emplace_back(x[0], x[1], x[2]);
            }
        }
        if (points.empty()) continue;
        auto addTri = [&](uint32_t a, uint32_t b, uint32_t c) {
            const int32_t la = localOf(a), lb = localOf(b), lc = localOf(c);
            if (la < 0 || lb < 0 || lc < 0) return;
            t0.push_back(uint32_t(la));
            t1.push_back(uint32_t(lb));
            t2.push_back(uint32_t(lc));
        };
        for (uint32_t p : polys) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t b = sel.poly_loop_offsets[p], e = std::min(sel.poly_loop_offsets[p + 1], L);
            if (e < b + 3) continue;
            ForEachPolygonTriangle(mesh, p, b, e - b, addTri);
        }
        const uint32_t n = uint32_t(points.size());
        BijectiveUntangler::Layout uv;
        bool projected = false;
        // Without a single usable triangle there is nothing to fit a plane to, so the projection
        // is not tried and the fallback below is used.
        if (!t0.empty()) projected = BijectiveUntangler::ComputeBestFitPlanarProjection(n, points, t0, t1, t2, uv, false, false);
        if (!projected || uv.size() < n) {
            // A failed projection falls back to x-y for this island alone.
            uv.resize(n);
            for (uint32_t i = 0; i < n; ++i) uv[i] = Eigen::Vector2d(points[i].x(), points[i].y());
        }
        float minU = 1e30f, minV = 1e30f, maxU = -1e30f, maxV = -1e30f;
        for (uint32_t i = 0; i < n; ++i) {
            const float u = float(uv[i].x()), v = float(uv[i].y());
            minU = std::min(minU, u);
            minV = std::min(minV, v);
            maxU = std::max(maxU, u);
            maxV = std::max(maxV, v);
        }
        for (uint32_t l : corners) {
            const int32_t li = localOf(l);
            if (li < 0) continue;
            mesh.uvs[2ull * l] = float(uv[uint32_t(li)].x());
            mesh.uvs[2ull * l + 1] = float(uv[uint32_t(li)].y());
        }
        // A minimum side of 1e-5 keeps islands that project to a line or a point from having zero
        // area in the sort and in the row width.
        boxes.push_back({island, minU, minV, std::max(maxU - minU, 1e-5f), std::max(maxV - minV, 1e-5f),
                         std::move(corners)});
    }

    // Shelf layout: largest first, rows of roughly square total extent.
    std::stable_sort(boxes.begin(), boxes.end(), [](const ResetIslandBox& a, const ResetIslandBox& b) {
        return double(a.width) * a.height > double(b.width) * b.height;
    });
    double area = 0.0;
    for (const ResetIslandBox& b : boxes) area += double(b.width) * double(b.height);
    // The row is the side of a square with 15 percent more area than the boxes. Four 1 x 1 boxes
    // give sqrt(4.6), about 2.14, and a gap of about 0.043. Two boxes end at 2.043 and fit, the
    // third would end near 3.09 and opens a second row, so the result is two by two.
    const float rowWidth = float(std::sqrt(std::max(1.15 * area, 1e-8)));
    const float gap = 0.02f * rowWidth;
    float x = 0.0f, y = 0.0f, rowHeight = 0.0f, maxX = 0.0f, maxY = 0.0f;
    for (const ResetIslandBox& b : boxes) {
        // The test for x > 0 lets a box wider than the row stand alone in it; otherwise such a box
        // would leave an empty row behind when it comes first.
        if (x > 0.0f && x + b.width > rowWidth) {
            y += rowHeight + gap;
            x = 0.0f;
            rowHeight = 0.0f;
        }
        // The box keeps its projected coordinates until now, so the shift takes its old minimum
        // corner to the row position.
        const float du = x - b.min_u, dv = y - b.min_v;
        for (uint32_t l : b.corners) {
            mesh.uvs[2ull * l] += du;
            mesh.uvs[2ull * l + 1] += dv;
        }
        maxX = std::max(maxX, x + b.width);
        maxY = std::max(maxY, y + b.height);
        x += b.width + gap;
        rowHeight = std::max(rowHeight, b.height);
    }
    // The larger of the two extents sets one scale for both axes, which keeps the proportions. The
    // layout starts at zero, so packed coordinates run from 0.02 to 0.98 at most.
    const float extent = std::max(maxY, std::max(maxX, 1e-5f));
    const float scale = 0.96f / extent;
    for (size_t i = 0; i < 2ull * L; ++i) mesh.uvs[i] = mesh.uvs[i] * scale + 0.02f;

    sel.RebuildUVIslands(mesh, true);
    MarkSlimDirty();
    doc_.marks.island_area_dirty = doc_.marks.island_caches_dirty = true;
    // The islands were rebuilt just above from the final UVs, so no further rebuild is requested.
    doc_.marks.uv_islands_dirty = false;
    if (LiveSlimActive()) ReinitLiveSlim();
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->SyncUVsAndSeamsOnly(mesh, true);
    SyncSelectionTo3D();
    FrameAll();
    NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED);
    SetStatus("Reset UV: Planar projection without Relax");
}

// Lets the seamer bridge open seam ends across at most maxGap edges, then selects the added edges
// so that the user sees them. The gap limit comes from the settings, held between 1 and 32, or is
// 12 without settings. The undo step is pushed only after the result is known, so a run that adds
// nothing leaves no step.
void UVCanvas::CompleteSeamLoops() {
    if (IsEditBusy() || !doc_.links.selection) return;
    SharedMesh& mesh = Mesh();
    if (mesh.P == 0 || mesh.E == 0) return;
    SelectionState& sel = *doc_.links.selection;
    const int maxGap = doc_.links.settings ? std::clamp(doc_.links.settings->complete_seam_max_gap, 1, 32) : 12;
    // A full copy, because CompleteSeamLoops writes straight into mesh.seams. It restores the
    // array when no edge was added and supplies the old state for the undo step otherwise.
    std::vector<uint8_t> before = mesh.seams;
    const SeamLoopCompletion r = AutoSeamer::CompleteSeamLoops(mesh, sel, maxGap);
    if (r.edgesAdded == 0) {
        mesh.seams = std::move(before);
        if (r.openEndsFound > 0)
            SetStatus("Complete Seam Loops: Found %u open seam end(s), none bridged within %d edges", r.openEndsFound,
                      maxGap);
        else
            SetStatus("Complete Seam Loops: No open seam gaps found (all loops closed!)");
        return;
    }
    CommitProfileScope profile("CompleteSeamLoops");
    // The step must hold the seams from before the bridges.
    std::swap(mesh.seams, before);
    PushUndo(false);
    std::swap(mesh.seams, before);
    // Swapping with an empty temporary frees the memory of the old copy at once; clear() would
    // keep the capacity.
    std::vector<uint8_t>().swap(before);
    sel.SetElementMode(SelectionElement::Edge, true);
    sel.DeselectAll();
    for (uint32_t e : r.addedEdges) sel.SelectEdge(e, true);
    ForgetSlimWarmStart(*this);
    // No island rebuild is called here, so uv_islands_dirty is set, where the weld and reset
    // commands clear it.
    doc_.marks.island_caches_dirty = doc_.marks.uv_islands_dirty = true;
    MarkDirty();
    if (doc_.links.viewport3d) {
        doc_.links.viewport3d->SyncUVsAndSeamsOnly(mesh, false);
        doc_.links.viewport3d->UpdateSelectionVisuals();
    }
    NotifyBridgeActionCommitted(PLYRA_ACTION_CUT_SEAMS);
    CrashLogger::RecordBreadcrumb("TOOL", "SeamCut committed (islands=%zu)", sel.island_polys.size());
    CrashLogger::SetLastOperation("CutSeams");
    SetStatus("Completed %u seam gap(s) (+%u edges) | Remaining open ends: %u", r.gapsCompleted, r.edgesAdded,
              r.openEndsRemaining);
}
