// Island layout commands: align, flip and mirror, rotate, fit and the
// corner-pivot scale for non-square textures.

#include <algorithm>
#include <cmath>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "editor/uv_canvas/document/linked_view_3d.h"

namespace {

// AlignShells looks this up by its mode, so the order must match the cases of its switch: 0 to 2
// move along U, 3 to 5 along V.
const char* const kShellLabels[6] = {"Left (Min U)", "Right (Max U)", "Center U",
                                     "Bottom (Min V)", "Top (Max V)", "Center V"};
// Same order as the switch in AlignElements. The modes along U give the loops one common U, which
// is why mode 2 is called a vertical line.
const char* const kElementLabels[6] = {"Min U (Left)", "Max U (Right)", "Avg U (Vertical Line)",
                                       "Min V (Bottom)", "Max V (Top)", "Avg V (Horizontal Line)"};

// Keeps the label lookup inside the six entries: -1 reads entry 0 and 9 reads entry 5.
int ClampMode(int mode) { return mode < 0 ? 0 : (mode > 5 ? 5 : mode); }

}  // namespace

// Shared gate of the layout commands; on true they return before touching the undo stack or the
// UVs. Passing it also means the selection pointer is set, which the helpers below rely on when
// they dereference it.
bool LayoutCommandBlocked(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const SharedMesh& mesh = canvas.Mesh();
    return canvas.IsEditBusy() || !doc.links.selection || mesh.uvs.empty() || mesh.L == 0;
}

// Common tail of the layout commands, to be called once the new UVs are in the mesh: the marks,
// the 3D metrics and the selection sync all describe the UVs as they stand at this point. With
// storeSets the working UVs are saved to the active sets before that.
void FinishLayoutEdit(UVCanvas& canvas, bool storeSets) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (storeSets) canvas.Mesh().SaveActiveUVsToActiveSets(false);
    // The UVs were written on the CPU, so the pick cache is dropped and the renderer is told that
    // it does not hold them yet.
    canvas.MarkUVsOnlyDirty(false, false);
    if (doc.links.viewport3d) doc.links.viewport3d->UpdateUVMetrics(true);
    canvas.SyncSelectionTo3D();
    canvas.NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
}

// Walks the object slices until one contains the loop. A slice with first 100 and count 50 covers
// loops 100 to 149; the first comparison keeps the unsigned subtraction from wrapping for loop 99.
// A loop that lies in no slice counts as unlocked.
bool LoopObjectLocked(const UVCanvas& canvas, uint32_t l) {
    const SharedMesh& mesh = canvas.Mesh();
    for (const MeshObjectSlice& o : mesh.objects)
        if (l >= o.loop_first && l - o.loop_first < o.loop_count) return o.locked != 0;
    return false;
}

// Works in two passes: the first measures a box for each island that takes part, the second shifts
// each of those islands by a single offset, so its shape and size stay as they were. Without a
// selection, every visible island that is not locked takes part.
void UVCanvas::AlignShells(int mode) {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || !doc_.links.selection || mesh.P == 0 || mesh.uvs.empty()) return;
    PushUndo(false);
    SelectionState& sel = *doc_.links.selection;
    if (sel.island_polys.empty()) return;
    // The hidden tables may be shorter than the polygon list; a polygon beyond their end counts as
    // visible.
    auto visible = [&](uint32_t p) {
        return !(p < sel.poly_hidden.size() && sel.poly_hidden[p]) &&
               !(p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]);
    };
    const bool any = HasSelection(doc_.links.selection);
    struct Box {
        uint32_t island;
        float minU, maxU, minV, maxV;
    };
    std::vector<Box> boxes;
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        // A locked island neither moves nor widens the common box, so the others do not align to
        // it.
        if (IsIslandTransformLocked(i)) continue;
        // With nothing selected each island starts as touched; otherwise one selected polygon,
        // loop or edge in a visible polygon is enough to bring in the whole island.
        bool hasVisible = false, touched = !any;
        // The box starts inverted so that the first loop sets all four sides. If no loop is
        // measured it stays inverted, and the maxU >= minU test below leaves the island out.
        Box b{i, 1e9f, -1e9f, 1e9f, -1e9f};
        for (uint32_t p : sel.island_polys[i]) {
            if (!visible(p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
            hasVisible = true;
            if (!touched && sel.IsPolySelected(p)) touched = true;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l) {
                if (!touched && (sel.IsLoopSelected(l) || sel.IsLoopEdgeSelected(l))) touched = true;
                const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
                b.minU = std::min(b.minU, u);
                b.maxU = std::max(b.maxU, u);
                b.minV = std::min(b.minV, v);
                b.maxV = std::max(b.maxV, v);
            }
        }
        if (hasVisible && touched && b.maxU >= b.minU) boxes.push_back(b);
    }
    if (boxes.empty()) return;
    float gMinU = 1e9f, gMaxU = -1e9f, gMinV = 1e9f, gMaxV = -1e9f;
    for (const Box& b : boxes) {
        gMinU = std::min(gMinU, b.minU);
        gMaxU = std::max(gMaxU, b.maxU);
        gMinV = std::min(gMinV, b.minV);
        gMaxV = std::max(gMaxV, b.maxV);
    }
    // Targets for the two centre modes. With boxes 0 to 0.2 and 0.6 to 1.0 the common centre is
    // 0.5, so mode 2 shifts the first by 0.4 and the second by -0.3.
    const float cU = (gMinU + gMaxU) * 0.5f, cV = (gMinV + gMaxV) * 0.5f;
    for (const Box& b : boxes) {
        float dU = 0.0f, dV = 0.0f;
        switch (mode) {
            case 0: dU = gMinU - b.minU; break;
            case 1: dU = gMaxU - b.maxU; break;
            case 2: dU = cU - (b.minU + b.maxU) * 0.5f; break;
            case 3: dV = gMinV - b.minV; break;
            case 4: dV = gMaxV - b.maxV; break;
            case 5: dV = cV - (b.minV + b.maxV) * 0.5f; break;
            default: break;
        }
        // Hidden polygons were left out of the box but do move here, so an island stays in one
        // piece when part of it is hidden.
        for (uint32_t p : sel.island_polys[b.island]) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l) {
                mesh.uvs[2ull * l] += dU;
                mesh.uvs[2ull * l + 1] += dV;
            }
        }
    }
    FinishLayoutEdit(*this, false);
    SetStatus("Aligned %zu Shell(s) to %s", boxes.size(), kShellLabels[ClampMode(mode)]);
}

// Writes one common coordinate into each selected loop and leaves the other axis alone, so the
// selection collapses onto a line. Unlike AlignShells, distances along the aligned axis are lost.
void UVCanvas::AlignElements(int mode) {
    if (LayoutCommandBlocked(*this)) return;
    const std::vector<uint32_t>& loops = SelectedUVLoops();
    if (loops.empty()) return;
    PushUndo(false);
    SharedMesh& mesh = Mesh();
    float minU = 1e9f, maxU = -1e9f, minV = 1e9f, maxV = -1e9f, sumU = 0.0f, sumV = 0.0f;
    for (uint32_t l : loops) {
        const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
        // The average is taken over loops, not over distinct points: loops at U 0.2, 0.2 and 0.8
        // give 0.4, not 0.5.
        sumU += u;
        sumV += v;
    }
    const float n = float(loops.size());
    for (uint32_t l : loops) {
        float& u = mesh.uvs[2ull * l];
        float& v = mesh.uvs[2ull * l + 1];
        switch (mode) {
            case 0: u = minU; break;
            case 1: u = maxU; break;
            case 2: u = sumU / n; break;
            case 3: v = minV; break;
            case 4: v = maxV; break;
            case 5: v = sumV / n; break;
            default: break;
        }
    }
    // The list is held by reference and FinishLayoutEdit marks the selected loops stale, so the
    // count for the status line is taken first.
    const size_t count = loops.size();
    FinishLayoutEdit(*this, false);
    SetStatus("Aligned %zu Vertices/Edges to %s", count, kElementLabels[ClampMode(mode)]);
}

// Reflects the island on the far side of a seam edge over that edge as it lies in the near island,
// then welds the two. Each return of false comes before the first write, so FlipSelectedUV can
// fall back to a plain flip on unchanged UVs.
bool MirrorAndWeldAcrossSeam(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    SelectionState& sel = *doc.links.selection;
    // A hovered edge wins over the selection; without one, the selected edge with the lowest index
    // is used.
    int64_t edge = HoverEdge(canvas) >= 0 ? HoverEdge(canvas) : -1;
    if (edge < 0) {
        if (sel.selected_edge_count == 0) return false;
        for (uint32_t e = 0; e < mesh.E && e < sel.edge_selected.size(); ++e)
            if (sel.edge_selected[e]) {
                edge = e;
                break;
            }
        if (edge < 0) return false;
    }
    const auto loops = sel.GetEdgeLoops(uint32_t(edge));
    if (loops.size() < 2) return false;
    const uint32_t a = loops[0], b = loops[1];
    const uint32_t islandA = sel.GetPolyIsland(LoopPoly(canvas, a)), islandB = sel.GetPolyIsland(LoopPoly(canvas, b));
    // Both sides in one island leaves no separate island to reflect. Only islandB is range-checked
    // because only its polygon list is read.
    if (islandA == islandB || islandB >= sel.island_polys.size() || a >= sel.loop_next.size()) return false;
    const uint32_t an = sel.loop_next[a];
    const double ax = mesh.uvs[2ull * a], ay = mesh.uvs[2ull * a + 1];
    const double dx = mesh.uvs[2ull * an] - ax, dy = mesh.uvs[2ull * an + 1] - ay;
    const double len = std::hypot(dx, dy);
    // An edge with almost no length in UV space has no usable direction, and the division below
    // would blow up.
    if (len <= 1e-6) return false;
    const double ex = dx / len, ey = dy / len;
    for (uint32_t p : sel.island_polys[islandB]) {
        if (p + 1 >= sel.poly_loop_offsets.size()) continue;
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l) {
            const double wx = mesh.uvs[2ull * l] - ax, wy = mesh.uvs[2ull * l + 1] - ay;
            // s is the distance along the edge direction; doubling that part and subtracting the
            // offset flips the part across the edge. With a at the origin and direction (1, 0),
            // the offset (0.3, 0.2) gives s = 0.3 and lands on (0.3, -0.2).
            const double s = wx * ex + wy * ey;
            mesh.uvs[2ull * l] = float(ax + 2 * s * ex - wx);
            mesh.uvs[2ull * l + 1] = float(ay + 2 * s * ey - wy);
        }
    }
    // The weld comes after the reflection, when the moved island already lies on the other side of
    // the edge.
    sel.TargetWeldEdge(mesh, uint32_t(edge), true);
    canvas.RederiveIslandKeyedState();
    // The weld changes islands and seams as well as UVs, so the full mark is used; it also bumps
    // the structure revision, which makes other views rebuild.
    canvas.MarkDirty();
    if (doc.links.viewport3d) doc.links.viewport3d->SyncUVsAndSeamsOnly(mesh, true);
    canvas.SyncSelectionTo3D();
    canvas.NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
    canvas.SetStatus("Mirrored & Welded Island across Seam Edge #%d", int(edge));
    return true;
}

// Reflects around a pivot p with u' = 2p - u. For a box from 0.2 to 0.6 a plain flip uses 0.4 and
// stays in place, while mirror uses the border 0.6 and lands on 0.6 to 1.0.
void UVCanvas::FlipSelectedUV(bool flipU, bool flipV, bool mirror) {
    if (LayoutCommandBlocked(*this)) return;
    PushUndo(false);
    const std::vector<uint32_t>& cached = SelectedUVLoops();
    // On success the helper has done its own marks and status. Its direction comes from the seam
    // edge; flipU and flipV play no part in it.
    if (mirror && MirrorAndWeldAcrossSeam(*this)) return;
    SharedMesh& mesh = Mesh();
    const std::vector<uint32_t> targets = CollectVisibleTargetLoops(mesh, doc_.links.selection, cached);
    if (targets.empty()) return;
    float minU = 1e9f, maxU = -1e9f, minV = 1e9f, maxV = -1e9f;
    for (uint32_t l : targets) {
        minU = std::min(minU, mesh.uvs[2ull * l]);
        maxU = std::max(maxU, mesh.uvs[2ull * l]);
        minV = std::min(minV, mesh.uvs[2ull * l + 1]);
        maxV = std::max(maxV, mesh.uvs[2ull * l + 1]);
    }
    // std::min and std::max keep their first argument when the second is NaN, so a box fed only
    // NaN values stays inverted and ends the command here.
    if (minU > maxU) return;
    const float pu = mirror ? maxU : (minU + maxU) * 0.5f, pv = mirror ? maxV : (minV + maxV) * 0.5f;
    for (uint32_t l : targets) {
        if (flipU) mesh.uvs[2ull * l] = 2.0f * pu - mesh.uvs[2ull * l];
        if (flipV) mesh.uvs[2ull * l + 1] = 2.0f * pv - mesh.uvs[2ull * l + 1];
    }
    FinishLayoutEdit(*this, false);
    SetStatus("Flipped UV %s%s", flipU ? "Horizontal (U)" : "Vertical (V)",
              mirror ? " (Mirrored across Border)" : "");
}

// Gathers the loops that rotate and fit may move: the selected ones, or all shown ones when
// nothing is selected, less those in locked objects or locked islands. The result is a list of its
// own, not a reference to the cached selection.
std::vector<uint32_t> CollectUnlockedTargets(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    const SelectionState& sel = *doc.links.selection;
    // Tested once up front, so a mesh without locked objects skips the slice walk for each loop.
    const bool anyObjectLocked =
        std::any_of(mesh.objects.begin(), mesh.objects.end(), [](const MeshObjectSlice& o) { return o.locked; });
    std::vector<uint32_t> targets;
    if (HasSelection(doc.links.selection)) {
        for (uint32_t c : canvas.SelectedUVLoops()) {
            if (c >= mesh.L || 2ull * c + 1 >= mesh.uvs.size()) continue;
            if (anyObjectLocked && LoopObjectLocked(canvas, c)) continue;
            const uint32_t p = LoopPoly(canvas, c);
            if (p >= mesh.P || !IsPolyShown(mesh, doc.links.selection, p) || canvas.IsIslandTransformLocked(sel.GetPolyIsland(p)))
                continue;
            targets.push_back(c);
        }
        // A selection that is entirely locked or hidden returns an empty list here rather than
        // falling through to the whole mesh.
        return targets;
    }
    // The island lock is asked for each polygon only when some island or stack group is locked at
    // all.
    const bool anyLocked = !canvas.LockedIslands().empty() || std::any_of(canvas.StackGroups().begin(), canvas.StackGroups().end(),
                                                                     [](const UVStackGroup& g) {
                                                                         return g.lock_transform_td;
                                                                     });
    targets.reserve(mesh.L);
    for (uint32_t p = 0; p < mesh.P && p + 1 < sel.poly_loop_offsets.size(); ++p) {
        if (!IsPolyShown(mesh, doc.links.selection, p)) continue;
        if (anyLocked && canvas.IsIslandTransformLocked(sel.GetPolyIsland(p))) continue;
        const uint32_t end = std::min(sel.poly_loop_offsets[p + 1], mesh.L);
        for (uint32_t l = sel.poly_loop_offsets[p]; l < end; ++l) {
            if (anyObjectLocked && LoopObjectLocked(canvas, l)) continue;
            if (2ull * l + 1 < mesh.uvs.size()) targets.push_back(l);
        }
    }
    return targets;
}

void UVCanvas::RotateSelectedUV(float degrees) {
    if (LayoutCommandBlocked(*this)) return;
    // Runs before anything reads mesh.uvs, so the box and the rotation work from the same values.
    SyncSlimUVsToMeshIfClean();
    const std::vector<uint32_t> targets = CollectUnlockedTargets(*this);
    if (targets.empty()) return;
    SharedMesh& mesh = Mesh();
    float minU = 1e30f, maxU = -1e30f, minV = 1e30f, maxV = -1e30f;
    for (uint32_t l : targets) {
        minU = std::min(minU, mesh.uvs[2ull * l]);
        maxU = std::max(maxU, mesh.uvs[2ull * l]);
        minV = std::min(minV, mesh.uvs[2ull * l + 1]);
        maxV = std::max(maxV, mesh.uvs[2ull * l + 1]);
    }
    if (minU > maxU) return;
    // Pushed once there is something to rotate, and before the first write.
    PushUndo(false);
    // The factor turns degrees into radians. At 90 degrees c is 0 and s is 1, so an offset of
    // (0.1, 0) from the centre becomes (0, 0.1).
    const float a = degrees * 0.017453292f, c = std::cos(a), s = std::sin(a);
    const float cu = (minU + maxU) * 0.5f, cv = (minV + maxV) * 0.5f;
    float* uv = mesh.uvs.data();
    const int64_t n = int64_t(targets.size());
#pragma omp parallel for schedule(static) if (n > 65536)
    // Each pass writes only its own UV pair, which needs the targets to be distinct: a loop listed
    // twice would be turned twice, perhaps by two threads at once.
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t l = targets[size_t(i)];
        const float du = uv[2 * l] - cu, dv = uv[2 * l + 1] - cv;
        uv[2 * l] = cu + du * c - dv * s;
        uv[2 * l + 1] = cv + du * s + dv * c;
    }
    // Read before FinishLayoutEdit, because its selection sync runs the stack propagation first.
    const bool any = HasSelection(doc_.links.selection);
    FinishLayoutEdit(*this, true);
    SetStatus("Rotated %s UVs %.0f deg", any ? "selected" : "visible", degrees);
}

void UVCanvas::FitSelectedUVTo01() {
    if (LayoutCommandBlocked(*this)) return;
    SyncSlimUVsToMeshIfClean();
    const std::vector<uint32_t> targets = CollectUnlockedTargets(*this);
    if (targets.empty()) return;
    SharedMesh& mesh = Mesh();
    float minU = 1e30f, maxU = -1e30f, minV = 1e30f, maxV = -1e30f;
    for (uint32_t l : targets) {
        minU = std::min(minU, mesh.uvs[2ull * l]);
        maxU = std::max(maxU, mesh.uvs[2ull * l]);
        minV = std::min(minV, mesh.uvs[2ull * l + 1]);
        maxV = std::max(maxV, mesh.uvs[2ull * l + 1]);
    }
    const float m = std::max(maxV - minV, maxU - minU);
    // A single point has no extent to scale by, and m is a divisor below. The negated comparison
    // also turns away a NaN.
    if (!(m > 1e-6f)) return;
    PushUndo(false);
    const float cu = (minU + maxU) * 0.5f, cv = (minV + maxV) * 0.5f;
    for (uint32_t l : targets) {
        // Both axes use the longer side m, so proportions are kept, and 0.96 leaves a margin of
        // 0.02 at each end. A box 2 wide and 1 high ends up at 0.02 to 0.98 in U and 0.26 to 0.74
        // in V.
        mesh.uvs[2ull * l] = (mesh.uvs[2ull * l] - cu) * 0.96f / m + 0.5f;
        mesh.uvs[2ull * l + 1] = (mesh.uvs[2ull * l + 1] - cv) * 0.96f / m + 0.5f;
    }
    const bool any = HasSelection(doc_.links.selection);
    FinishLayoutEdit(*this, true);
    SetStatus("Fitted %s UVs to [0, 1]", any ? "selected" : "visible");
}

void UVCanvas::ScaleNonSquareAspect(float scaleU, float scaleV, int corner) {
    if (LayoutCommandBlocked(*this)) return;
    const std::vector<uint32_t>& cached = SelectedUVLoops();
    PushUndo(false);
    SharedMesh& mesh = Mesh();
    const std::vector<uint32_t> targets = CollectVisibleTargetLoops(mesh, doc_.links.selection, cached);
    if (targets.empty()) return;
    // There is no maxU because no pivot below uses the right side of the box.
    float minU = 1e9f, minV = 1e9f, maxV = -1e9f;
    for (uint32_t l : targets) {
        minU = std::min(minU, mesh.uvs[2ull * l]);
        minV = std::min(minV, mesh.uvs[2ull * l + 1]);
        maxV = std::max(maxV, mesh.uvs[2ull * l + 1]);
    }
    float pu, pv;
    // Corners 0 to 3 are those of the unit tile; 4 is the lower left of the targets' own box, and
    // other values take its upper left.
    switch (corner) {
        case 0: pu = 0.0f, pv = 0.0f; break;
        case 1: pu = 1.0f, pv = 0.0f; break;
        case 2: pu = 0.0f, pv = 1.0f; break;
        case 3: pu = 1.0f, pv = 1.0f; break;
        case 4: pu = minU, pv = minV; break;
        default: pu = minU, pv = maxV; break;
    }
    for (uint32_t l : targets) {
        // The pivot stays put and distances from it are scaled: with pu 1 and scaleU 0.5, a U of
        // 0.6 moves to 0.8.
        mesh.uvs[2ull * l] = pu + (mesh.uvs[2ull * l] - pu) * scaleU;
        mesh.uvs[2ull * l + 1] = pv + (mesh.uvs[2ull * l + 1] - pv) * scaleV;
    }
    FinishLayoutEdit(*this, false);
    SetStatus("Scaled Shells for Non-Square Aspect (U: %.2fx, V: %.2fx) from Corner Pivot", scaleU, scaleV);
}
