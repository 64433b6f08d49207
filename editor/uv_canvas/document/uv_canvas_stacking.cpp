// Similar-island stacking and mirrored matching, bake offsets of stacked
// duplicates, and point, edge and shared-edge snapping.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "core/selection/selection_shapes.h"
#include "core/solvers/straighten/island_similarity.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/document/rigid_alignment_2d.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "editor/uv_canvas/document/linked_view_3d.h"

using uv_ops::IslandSimilaritySignature;

// Compares two islands by counts and 3D measures, from cheap to detailed, and stops at the first
// one that differs too much. The limits grow with w. The count limit is zero up to w = 0.015, so
// polygon and vertex counts must then match exactly. At w = 0.1 it is 0.065: 100 against 94
// polygons passes with 0.06, 100 against 93 fails with 0.07.
bool IslandsSimilar(const IslandSimilaritySignature& r, const IslandSimilaritySignature& c, double w) {
    if (r.poly_count == 0 || c.poly_count == 0) return false;
    const double k = w <= 0.015 ? 0.0 : 0.65 * w;
    auto rel = [](double a, double b) { return std::fabs(a - b) / std::max(a, b); };
    if (rel(double(r.poly_count), double(c.poly_count)) > k) return false;
    if (rel(double(r.vertex_count), double(c.vertex_count)) > k) return false;
    const double ar = std::max(r.area_3d, 1e-12), ac = std::max(c.area_3d, 1e-12);
    // The area limit has a floor of 2 percent, so small differences pass even at the smallest w.
    // The measures below have floors for the same reason.
    if (std::fabs(ar - ac) / std::max(ar, ac) > std::max(3.5 * w, 0.02)) return false;
    // Boundary length squared over area describes the outline without its size: any square gives
    // 16, a 1 x 4 rectangle gives 100 / 4 = 25.
    const double kr = r.boundary_length_3d * r.boundary_length_3d / ar;
    const double kc = c.boundary_length_3d * c.boundary_length_3d / ac;
    // The 1e-9 avoids dividing zero by zero when both islands have no boundary length.
    if (std::fabs(kr - kc) / std::max({kc, kr, 1e-9}) > std::max(2.5 * w, 0.03)) return false;
    const auto& lr = r.covariance_eigenvalues;
    const auto& lc = c.covariance_eigenvalues;
    // Dividing by the sum turns the eigenvalues into shares of the total spread, so only the shape
    // counts. They are compared by position, which needs both signatures to list them in the same
    // order.
    const double sr = std::max(lr[0] + lr[1] + lr[2], 1e-12), sc = std::max(lc[0] + lc[1] + lc[2], 1e-12);
    for (int i = 0; i < 3; ++i)
        if (std::fabs(lr[i] / sr - lc[i] / sc) > std::max(1.8 * w, 0.025)) return false;
    return true;
}

// Bounds the user's tolerance before it is used as w. The mirrored floor of 0.05 lies above the
// 0.015 threshold in IslandsSimilar, so mirrored matching never demands exact counts; its count
// limit is at least 0.0325.
double SimilarityWeight(float tolerance, bool mirrored) {
    return double(std::clamp(tolerance, mirrored ? 0.05f : 0.001f, 0.5f));
}

// Finds the rotation, uniform scale and shift that best take the first point of each pair to the
// second. It works on offsets from the two centroids. Only a turn and a positive scale are
// possible, so the result never mirrors. With fewer than two pairs the struct is returned with its
// default values.
RigidAlignment2D ComputeRigidAlignment2D(const std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>>& pairs) {
    RigidAlignment2D out;
    if (pairs.size() < 2) return out;
    Eigen::Vector2d cs(0, 0), ct(0, 0);
    for (const auto& [a, b] : pairs) cs += a, ct += b;
    cs /= double(pairs.size());
    ct /= double(pairs.size());
    out.source_centroid = cs;
    out.target_centroid = ct;
    double su = 0, sv = 0, d = 0, x = 0;
    for (const auto& [a, b] : pairs) {
        const Eigen::Vector2d u = a - cs, v = b - ct;
        su += u.squaredNorm();
        sv += v.squaredNorm();
        d += u.dot(v);
        x += u.x() * v.y() - u.y() * v.x();
    }
    // Points that coincide on either side give no usable size or direction. Scale and rotation
    // then keep their defaults, while the centroids are already set.
    if (su > 1e-12 && sv > 1e-12) {
        // The scale is the ratio of the two spreads. For the points (-1,0) and (1,0) going to
        // (0,-2) and (0,2), su is 2 and sv is 8, so the scale is 2.
        out.scale = std::sqrt(sv / su);
        if (std::hypot(d, x) / 2 > 1e-14) {
            // d sums the dot products and x the cross products, so atan2 gives the common turning
            // angle. In the same example d is 0 and x is 4, which gives 90 degrees.
            const double phi = std::atan2(x, d);
            out.rotation << std::cos(phi), -std::sin(phi), std::sin(phi), std::cos(phi);
        }
    }
    return out;
}

// Element i of the result belongs to island i, and callers index it directly with island ids. The
// selection link is dereferenced without a test, so StackingBlocked has to be checked first.
std::vector<IslandSimilaritySignature> AllIslandSignatures(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    std::vector<IslandSimilaritySignature> sigs;
    const SelectionState& sel = *doc.links.selection;
    sigs.reserve(sel.island_polys.size());
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i)
        sigs.push_back(uv_ops::ComputeIslandSignature(i, canvas.Mesh(), sel));
    return sigs;
}

// Common entry test of the stacking commands. Once it returns false, the selection link is set and
// the mesh has polygons and UVs, which the helpers below rely on.
bool StackingBlocked(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const SharedMesh& mesh = canvas.Mesh();
    return canvas.IsEditBusy() || !doc.links.selection || mesh.P == 0 || mesh.uvs.empty();
}

// Refreshes the UV state and the 3D view after a stacking command. The bridge hears of it only
// when something moved. The undo step is not made here; commands push it before they touch the
// UVs.
void FinishStackEdit(UVCanvas& canvas, bool moved) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    canvas.MarkUVsOnlyDirty(false, false);
    if (doc.links.viewport3d) doc.links.viewport3d->UpdateUVMetrics(true);
    canvas.SyncSelectionTo3D();
    if (moved) canvas.NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
}

// Shifts the corners of all polygons of an island, hidden ones included. Each corner belongs to
// one polygon, so none is shifted twice. The offset array needs an entry after the polygon's own
// to mark its end; a polygon without one is skipped.
void TranslateIsland(UVCanvas& canvas, uint32_t island, float du, float dv) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    const SelectionState& sel = *doc.links.selection;
    for (uint32_t p : sel.GetIslandPolys(island)) {
        if (p + 1 >= sel.poly_loop_offsets.size()) continue;
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l) {
            mesh.uvs[2ull * l] += du;
            mesh.uvs[2ull * l + 1] += dv;
        }
    }
}

void SelectIslandPolys(UVCanvas& canvas, uint32_t island) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    for (uint32_t p : doc.links.selection->GetIslandPolys(island)) doc.links.selection->SelectPoly(p, true);
}

// Records islands as a locked stack group and returns its id. The format must take an int and then
// a size_t, in that order, and a name longer than 63 characters is cut. The order of the list
// matters: OffsetStackedDuplicates leaves the first entry in place and moves the others.
int32_t BundleStack(UVCanvas& canvas, const char* fmt, const std::vector<uint32_t>& islands) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    canvas.RederiveIslandKeyedState();
    UVStackGroup g;
    g.id = doc.islands.next_stack_group_id++;
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, g.id, islands.size());
    g.name = buf;
    g.island_ids = islands;
    g.lock_stack = true;
    doc.islands.stack_groups.push_back(std::move(g));
    // Taken after the group was appended, so the snapshot is made with the new group in place.
    SnapshotIslandKeys(canvas);
    return doc.islands.stack_groups.back().id;
}

// Moves the islands so that the centres of their boxes coincide, without turning or scaling them.
// The target is the unlocked, visible island with the lowest index among those touched by the
// selection; with nothing selected, every such island takes part.
void UVCanvas::StackSelectedIslands() {
    if (StackingBlocked(*this)) return;
    SelectedUVLoops();
    PushUndo(false);
    SelectionState& sel = *doc_.links.selection;
    if (sel.island_polys.size() < 2) return;
    const SharedMesh& mesh = Mesh();
    const bool counts = HasSelection(doc_.links.selection);
    auto visible = [&](uint32_t p) {
        return !(p < sel.poly_hidden.size() && sel.poly_hidden[p]) &&
               !(p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]);
    };
    struct Rec {
        uint32_t island;
        float cu, cv;
    };
    std::vector<Rec> recs;
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        if (IsIslandTransformLocked(i)) continue;
        // Without a selection, touched starts as true. Otherwise one selected polygon, corner or
        // corner edge is enough to bring in the whole island.
        bool anyVisible = false, touched = !counts;
        float minU = 1e9f, maxU = -1e9f, minV = 1e9f, maxV = -1e9f;
        for (uint32_t p : sel.island_polys[i]) {
            if (!visible(p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
            anyVisible = true;
            if (!touched && sel.IsPolySelected(p)) touched = true;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l) {
                if (!touched && (sel.IsLoopSelected(l) || sel.IsLoopEdgeSelected(l))) touched = true;
                minU = std::min(minU, mesh.uvs[2ull * l]), maxU = std::max(maxU, mesh.uvs[2ull * l]);
                minV = std::min(minV, mesh.uvs[2ull * l + 1]), maxV = std::max(maxV, mesh.uvs[2ull * l + 1]);
            }
        }
        // The boxes start inverted, so maxU >= minU holds only after at least one corner was
        // measured.
        if (anyVisible && touched && maxU >= minU) recs.push_back({i, (minU + maxU) * 0.5f, (minV + maxV) * 0.5f});
    }
    if (recs.size() < 2) {
        SetStatus("Stack Islands: Select 2 or more islands to stack");
        return;
    }
    // With centres at U 0.2 for the first island and 0.8 for another, the other is shifted by
    // -0.6. The first island itself never moves.
    for (size_t k = 1; k < recs.size(); ++k)
        TranslateIsland(*this, recs[k].island, recs[0].cu - recs[k].cu, recs[0].cv - recs[k].cv);
    FinishStackEdit(*this, true);
    SetStatus("Stacked %zu Islands directly in one place", recs.size());
}

// Selects the reference islands and each island similar to at least one of them. Only the
// selection changes, so there is no undo step. The references are collected before the element
// mode is switched to Island. The comparison uses the clamped tolerance, while the message shows
// the value passed in.
void UVCanvas::SelectSimilarIslands(float tolerance) {
    if (StackingBlocked(*this)) return;
    SelectionState& sel = *doc_.links.selection;
    if (sel.island_polys.empty()) return;
    const std::vector<uint32_t> refs = CollectSelectedIslandsForStacks();
    if (refs.empty()) {
        SetStatus("Select Similar: Select at least 1 reference island first");
        return;
    }
    const auto sigs = AllIslandSignatures(*this);
    sel.SetElementMode(SelectionElement::Island, false);
    const double w = SimilarityWeight(tolerance, false);
    size_t count = 0;
    for (uint32_t k = 0; k < sigs.size(); ++k) {
        const bool hit = std::any_of(refs.begin(), refs.end(),
                                     [&](uint32_t r) { return r == k || IslandsSimilar(sigs[r], sigs[k], w); });
        if (!hit) continue;
        SelectIslandPolys(*this, k);
        ++count;
    }
    MarkSelectionChanged();
    SyncSelectionTo3D();
    SetStatus("Selected %zu Similar Island(s) (Tolerance: %.3f)", count, tolerance);
}

// Goes through the references in order and lets each take the similar islands that are still free.
// An island joins at most one stack: if B is like both A and C, but A is not like C, then A takes
// B and C is left to start a stack of its own. The signatures are computed once, before anything
// moves.
void UVCanvas::StackSimilarIslands(float tolerance, bool bundle) {
    if (StackingBlocked(*this)) return;
    SelectionState& sel = *doc_.links.selection;
    if (sel.island_polys.size() < 2) return;
    PushUndo(false);
    const auto sigs = AllIslandSignatures(*this);
    std::vector<uint32_t> candidates;
    for (uint32_t i : CollectSelectedIslandsForStacks())
        if (!IsIslandTransformLocked(i)) candidates.push_back(i);
    // With no unlocked island selected, every island serves as a reference in turn. A locked one
    // may be among them, since locks are tested only for the islands that get aligned.
    std::vector<uint32_t> refs = candidates;
    if (refs.empty())
        for (uint32_t i = 0; i < sigs.size(); ++i) refs.push_back(i);
    const double w = SimilarityWeight(tolerance, false);
    std::vector<uint8_t> assigned(sigs.size(), 0);
    size_t moved = 0, groups = 0;
    for (uint32_t r : refs) {
        if (assigned[r]) continue;
        assigned[r] = 1;
        std::vector<uint32_t> stack = {r};
        for (uint32_t m = 0; m < sigs.size(); ++m) {
            if (assigned[m] || IsIslandTransformLocked(m)) continue;
            // With two or more candidates, matches must come from among them; with one, the whole
            // mesh is searched for its likes. The binary search needs the candidate list in
            // ascending order, as delivered by CollectSelectedIslandsForStacks.
            if (candidates.size() >= 2 && !std::binary_search(candidates.begin(), candidates.end(), m)) continue;
            if (!IslandsSimilar(sigs[r], sigs[m], w)) continue;
            uv_ops::AlignAndSnapIslandToReference(Mesh(), sigs[r], sigs[m], true, false, tolerance);
            assigned[m] = 1;
            stack.push_back(m);
            ++moved;
        }
        if (stack.size() < 2) continue;
        // The reference is first in the stack, so it becomes the entry that stays in place when a
        // bundled group is offset later.
        for (uint32_t i : stack) SelectIslandPolys(*this, i);
        if (bundle) {
            BundleStack(*this, "Similar Stack #%d (%zu)", stack);
            ++groups;
        }
    }
    FinishStackEdit(*this, moved > 0);
    SetStatus("Stacked %zu Similar Island(s) (Tol: %.3f)%s", moved, tolerance,
              groups > 0 ? " & Bundled into Stack Group" : "");
}

// Pairs each source with the free, similar island whose 3D centroid lies nearest to the source's
// own mirror image, then aligns the partner to the source. A partner may come from outside the
// selection. Both are marked as assigned, so no island ends up in two pairs.
void UVCanvas::MatchAndFoldMirroredGeometry(float tolerance, bool bundle) {
    if (StackingBlocked(*this)) return;
    SelectionState& sel = *doc_.links.selection;
    if (sel.island_polys.size() < 2) return;
    PushUndo(false);
    const auto sigs = AllIslandSignatures(*this);
    const std::vector<uint32_t> selected = CollectSelectedIslandsForStacks();
    std::vector<uint32_t> sources = selected;
    if (sources.empty())
        for (uint32_t i = 0; i < sigs.size(); ++i) sources.push_back(i);
    const double w = SimilarityWeight(tolerance, true);
    std::vector<uint8_t> assigned(sigs.size(), 0);
    size_t pairs = 0;
    for (uint32_t r : sources) {
        if (assigned[r]) continue;
        double best = 1e30;
        int64_t partner = -1;
        const auto& c = sigs[r].centroid_3d;
        for (uint32_t j = 0; j < sigs.size(); ++j) {
            if (j == r || assigned[j] || IsIslandTransformLocked(j) || !IslandsSimilar(sigs[r], sigs[j], w)) continue;
            const auto& d = sigs[j].centroid_3d;
            // The three distances flip the sign of one axis each, which tests mirroring across the
            // planes through the origin. For centroids (2,1,0) and (-2,1,0) the first distance is
            // 0, a perfect match across X.
            double dist = std::min({std::sqrt((c[0] + d[0]) * (c[0] + d[0]) + (c[1] - d[1]) * (c[1] - d[1]) +
                                              (c[2] - d[2]) * (c[2] - d[2])),
                                    std::sqrt((c[0] - d[0]) * (c[0] - d[0]) + (c[1] + d[1]) * (c[1] + d[1]) +
                                              (c[2] - d[2]) * (c[2] - d[2])),
                                    std::sqrt((c[0] - d[0]) * (c[0] - d[0]) + (c[1] - d[1]) * (c[1] - d[1]) +
                                              (c[2] + d[2]) * (c[2] + d[2]))});
            // Selected partners are strongly preferred: one at distance 1.0 counts as 0.1 and
            // beats an unselected one at 0.2. The search needs the selected list in ascending
            // order.
            if (std::binary_search(selected.begin(), selected.end(), j)) dist *= 0.1;
            // The strict comparison keeps the island with the lower index when two are equally
            // near.
            if (dist < best) {
                best = dist;
                partner = j;
            }
        }
        if (partner < 0) continue;
        const uint32_t p = uint32_t(partner);
        // Tells the aligner whether both islands wind the same way in UV space, taken from the
        // signs of their areas. An area of zero counts as positive.
        const bool sameWinding = (sigs[r].signed_area_uv >= 0) == (sigs[p].signed_area_uv >= 0);
        uv_ops::AlignAndSnapIslandToReference(Mesh(), sigs[r], sigs[p], true, sameWinding, tolerance);
        ++pairs;
        assigned[r] = assigned[p] = 1;
        SelectIslandPolys(*this, r);
        SelectIslandPolys(*this, p);
        if (bundle) BundleStack(*this, "Mirror Stack #%d (%zu)", {r, p});
    }
    FinishStackEdit(*this, pairs > 0);
    SetStatus("Match & Fold Mirrored: Flipped & Stacked %zu symmetrical island pair(s)", pairs);
}

// Moves every stacked island except one per stack by whole UV tiles and remembers the shift for
// RestoreBakedOffsets. Secondary islands come from two sources: the later entries of the stack
// groups, and islands whose centres nearly coincide. An offset of (0, 0) would move nothing, so it
// becomes (1, 0).
void UVCanvas::OffsetStackedDuplicates(int dU, int dV) {
    if (StackingBlocked(*this)) return;
    SelectionState& sel = *doc_.links.selection;
    if (sel.island_polys.size() < 2) return;
    PushUndo(false);
    if (dU == 0 && dV == 0) dU = 1;
    const SharedMesh& mesh = Mesh();
    const size_t K = sel.island_polys.size();
    std::vector<uint8_t> secondary(K, 0);
    for (const UVStackGroup& g : StackGroups())
        if (g.island_ids.size() >= 2)
            for (size_t k = 1; k < g.island_ids.size(); ++k)
                if (g.island_ids[k] < K) secondary[g.island_ids[k]] = 1;
    struct Rec {
        uint32_t island;
        float minU, maxU, minV, maxV, cu, cv;
    };
    std::vector<Rec> recs;
    for (uint32_t i = 0; i < K; ++i) {
        Rec r{i, 1e9f, -1e9f, 1e9f, -1e9f, 0, 0};
        for (uint32_t p : sel.island_polys[i]) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l) {
                r.minU = std::min(r.minU, mesh.uvs[2ull * l]), r.maxU = std::max(r.maxU, mesh.uvs[2ull * l]);
                r.minV = std::min(r.minV, mesh.uvs[2ull * l + 1]), r.maxV = std::max(r.maxV, mesh.uvs[2ull * l + 1]);
            }
        }
        // No corner was measured, so the island has no box and takes no part in the overlap
        // search.
        if (r.maxU < r.minU) continue;
        r.cu = (r.minU + r.maxU) * 0.5f, r.cv = (r.minV + r.maxV) * 0.5f;
        recs.push_back(r);
    }
    for (size_t k = 0; k < recs.size(); ++k) {
        const Rec& a = recs[k];
        // Only an island that stays put and has its centre in the unit square can claim others as
        // duplicates. Without the first test, an island about to move could drag further ones
        // along.
        if (secondary[a.island] || a.cu < 0 || a.cu > 1 || a.cv < 0 || a.cv > 1) continue;
        // The radius follows the size of the box: 0.3 x 0.4 has a diagonal of 0.5 and a radius of
        // 0.075. The floor keeps the radius above zero for islands that shrink to a point.
        const float radius = 0.15f * std::max(std::hypot(a.maxU - a.minU, a.maxV - a.minV), 1e-4f);
        for (size_t j = k + 1; j < recs.size(); ++j) {
            if (secondary[recs[j].island]) continue;
            // Only later records are compared, so the island with the lowest index in a pile stays
            // and the others move.
            if (std::hypot(recs[j].cu - a.cu, recs[j].cv - a.cv) < radius) secondary[recs[j].island] = 1;
        }
    }
    size_t moved = 0;
    for (uint32_t i = 0; i < K; ++i) {
        if (!secondary[i]) continue;
        TranslateIsland(*this, i, float(dU), float(dV));
        // Shifts add up over repeated calls, starting from zero for a new entry. Two calls with
        // (1, 0) store (2, 0), which a single restore takes back in one go.
        auto& off = doc_.islands.baked_offsets[i];
        off[0] += dU;
        off[1] += dV;
        ++moved;
    }
    SnapshotIslandKeys(*this);
    FinishStackEdit(*this, moved > 0);
    SetStatus("Bake Offset: Moved %zu secondary stacked island(s) by (%+d U, %+d V) outside [0, 1]", moved, dU, dV);
}

// UDIM tiles count ten to a row from 1001, so 1023 is k = 22 and gives dU = 2, dV = 2. Input
// outside 1001 to 1099 is clamped. Tile 1001 is the home square and would give no shift, so it is
// replaced by its right neighbour.
void ShelveTileOffset(int tile, int& dU, int& dV) {
    tile = std::clamp(tile, 1001, 1099);
    const int k = tile - 1001;
    dV = k / 10;
    dU = k % 10;
    if (dU == 0 && dV == 0) dU = 1;
}

// The move and its undo step are left to OffsetStackedDuplicates; the status set here replaces the
// one written there. The tile number is worked out again from the offsets, so a request for 1001
// is reported as 1002.
void UVCanvas::ShelveDuplicatesToUDIM(int tile) {
    if (IsEditBusy()) return;
    int dU, dV;
    ShelveTileOffset(tile, dU, dV);
    OffsetStackedDuplicates(dU, dV);
    SetStatus("UDIM Shelving: Dispatched stacked duplicates to Utility Tile UDIM %d (%+d U, %+d V)",
              1001 + 10 * dV + dU, dU, dV);
}

// Takes back the summed shifts stored by OffsetStackedDuplicates. Entries whose island no longer
// exists are skipped, and the whole record is cleared afterwards, so a second call finds nothing
// to restore.
void UVCanvas::RestoreBakedOffsets() {
    if (StackingBlocked(*this)) return;
    if (BakedIslandOffsets().empty()) {
        SetStatus("Restore Bake Offsets: No displaced islands in coordinate memory");
        return;
    }
    PushUndo(false);
    size_t count = 0;
    // Island order, not hash order, so the result never depends on the map.
    std::vector<std::pair<uint32_t, std::array<int32_t, 2>>> entries(doc_.islands.baked_offsets.begin(), doc_.islands.baked_offsets.end());
    std::sort(entries.begin(), entries.end());
    for (const auto& [island, off] : entries) {
        if (island >= doc_.links.selection->island_polys.size()) continue;
        TranslateIsland(*this, island, -float(off[0]), -float(off[1]));
        ++count;
    }
    doc_.islands.baked_offsets.clear();
    // Taken after the record was cleared, so the snapshot does not see the old offsets.
    SnapshotIslandKeys(*this);
    FinishStackEdit(*this, count > 0);
    SetStatus("Reverse Offset Restoration: Snapped %zu island(s) back to exact original coordinates in [0, 1]", count);
}

// Applies a fit to every corner of the island: subtract the source centroid, turn, scale, add the
// target centroid. With no rotation, scale 2, source (0.5, 0.5) and target (0.2, 0.2), the corner
// (0.6, 0.5) goes to (0.4, 0.2).
void ApplyAlignmentToIsland(UVCanvas& canvas, uint32_t island, const RigidAlignment2D& a) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    const SelectionState& sel = *doc.links.selection;
    for (uint32_t p : sel.GetIslandPolys(island)) {
        if (p + 1 >= sel.poly_loop_offsets.size()) continue;
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l) {
            const Eigen::Vector2d uv(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]);
            const Eigen::Vector2d out = a.target_centroid + a.scale * (a.rotation * (uv - a.source_centroid));
            mesh.uvs[2ull * l] = float(out.x());
            mesh.uvs[2ull * l + 1] = float(out.y());
        }
    }
}

// Fits islands onto a reference by their selected corners. The reference is the lowest-index
// island with a selected point or edge, and it never moves. Each other island that is not locked
// is moved as a whole by a fit, then its picked corners are set exactly onto their partners. The
// undo step waits until two islands with picks are found.
void UVCanvas::SnapTopologyPointEdge() {
    if (StackingBlocked(*this)) return;
    SelectionState& sel = *doc_.links.selection;
    SharedMesh& mesh = Mesh();
    if (sel.island_polys.size() < 2) {
        SetStatus("Topology Snap: Requires at least 2 UV islands");
        return;
    }
    struct Point {
        uint32_t loop, vert;
        Eigen::Vector2d uv;
    };
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    std::vector<std::pair<uint32_t, std::vector<Point>>> list;
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        std::vector<Point> pts;
        std::unordered_set<uint32_t> taken;
        auto take = [&](uint32_t l) {
            // Neighbouring edges share a corner, so the set keeps each corner from entering twice
            // and weighing double in the mean and the fit.
            if (l >= mesh.L || !taken.insert(l).second) return;
            pts.push_back({l, l < lv.size() ? uint32_t(lv[l]) : l, {mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]}});
        };
        for (uint32_t p : sel.island_polys[i]) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
            for (uint32_t l = a; l < b; ++l) {
                if (sel.IsLoopEdgeSelected(l)) {
                    take(l);
                    // A corner edge runs to the next corner and wraps at the end: in a polygon
                    // with corners 8 to 11, the edge at 11 takes 11 and 8.
                    take(l + 1 < b ? l + 1 : a);
                } else if (sel.IsLoopSelected(l)) {
                    take(l);
                }
            }
        }
        if (!pts.empty()) list.emplace_back(i, std::move(pts));
    }
    if (list.size() < 2) {
        SetStatus("Point/Edge Topology Snap: Select corresponding vertices or edges across 2 islands");
        return;
    }
    PushUndo(false);
    const auto& ref = list[0].second;
    Eigen::Vector2d refMean(0, 0);
    for (const Point& q : ref) refMean += q.uv;
    refMean /= double(ref.size());
    size_t moved = 0;
    for (size_t t = 1; t < list.size(); ++t) {
        const uint32_t island = list[t].first;
        if (IsIslandTransformLocked(island)) continue;
        const auto& pts = list[t].second;
        Eigen::Vector2d mean(0, 0);
        for (const Point& q : pts) mean += q.uv;
        mean /= double(pts.size());
        const size_t m = std::min(pts.size(), ref.size());
        auto refByVert = [&](uint32_t v) -> const Point* {
            for (const Point& q : ref)
                if (q.vert == v) return &q;
            return nullptr;
        };
        std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> pairs;
        // Corners on the same mesh vertex are the surest partners. Two such pairs are needed to
        // settle rotation and scale; with fewer, the picks are paired by the order in which they
        // were collected.
        for (const Point& q : pts)
            if (const Point* r = refByVert(q.vert)) pairs.emplace_back(q.uv, r->uv);
        RigidAlignment2D fit;
        if (pairs.size() >= 2) {
            fit = ComputeRigidAlignment2D(pairs);
        } else {
            pairs.clear();
            for (size_t i = 0; i < m; ++i) pairs.emplace_back(pts[i].uv, ref[i].uv);
            if (m >= 2) {
                fit = ComputeRigidAlignment2D(pairs);
            } else {
                // With a single pick on one side there is no direction to fit. Only the centroids
                // are set, so the mean of the picks is taken to the mean of the reference picks.
                fit.source_centroid = mean;
                fit.target_centroid = refMean;
            }
        }
        ApplyAlignmentToIsland(*this, island, fit);
        // The fit is a compromise over all pairs and may leave small gaps. Writing the reference
        // coordinates into the paired corners closes them.
        for (size_t i = 0; i < m; ++i) {
            const Point* r = refByVert(pts[i].vert);
            const Eigen::Vector2d& to = r ? r->uv : ref[i].uv;
            mesh.uvs[2ull * pts[i].loop] = float(to.x());
            mesh.uvs[2ull * pts[i].loop + 1] = float(to.y());
        }
        ++moved;
    }
    FinishStackEdit(*this, moved > 0);
    SetStatus("Point/Edge Topology Snapped %zu target shell(s) onto Reference Shell #%u", moved, list[0].first);
}

// Joins islands along the mesh vertices they share with the first selected island, which stays in
// place. With fewer than two selected islands, or when none could be moved, the work passes to
// SnapTopologyPointEdge, which uses the picked points instead.
void UVCanvas::SnapSharedEdgeModularStack() {
    if (StackingBlocked(*this)) return;
    SelectionState& sel = *doc_.links.selection;
    SharedMesh& mesh = Mesh();
    if (sel.island_polys.size() < 2) {
        SetStatus("Shared-Edge Modular Stack: Requires at least 2 islands");
        return;
    }
    const std::vector<uint32_t> islands = CollectSelectedIslandsForStacks();
    if (islands.size() < 2) {
        SnapTopologyPointEdge();
        return;
    }
    PushUndo(false);
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    std::unordered_map<uint32_t, Eigen::Vector2d> refUV;
    auto forCorners = [&](uint32_t island, auto&& f) {
        for (uint32_t p : sel.GetIslandPolys(island)) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l)
                if (l < lv.size() && lv[l] >= 0) f(l, uint32_t(lv[l]));
        }
    };
    forCorners(islands[0], [&](uint32_t l, uint32_t v) {
        // A vertex with several corners in the reference island keeps the UV of the last one
        // visited.
        refUV[v] = Eigen::Vector2d(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]);
    });
    size_t moved = 0;
    for (size_t t = 1; t < islands.size(); ++t) {
        if (IsIslandTransformLocked(islands[t])) continue;
        std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> pairs;
        std::vector<std::pair<uint32_t, Eigen::Vector2d>> snaps;
        forCorners(islands[t], [&](uint32_t l, uint32_t v) {
            auto it = refUV.find(v);
            if (it == refUV.end()) return;
            pairs.emplace_back(Eigen::Vector2d(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]), it->second);
            snaps.emplace_back(l, it->second);
        });
        // Pairs are counted by corner, so a vertex used by several polygons adds several and
        // weighs more in the fit. An island with fewer than two is left where it is.
        if (pairs.size() < 2) continue;
        ApplyAlignmentToIsland(*this, islands[t], ComputeRigidAlignment2D(pairs));
        // As in the point snap, the shared corners are set exactly after the fit, so the common
        // boundary closes without gaps. The targets were stored together with the pairs, before
        // the island moved.
        for (const auto& [l, uv] : snaps) {
            mesh.uvs[2ull * l] = float(uv.x());
            mesh.uvs[2ull * l + 1] = float(uv.y());
        }
        ++moved;
    }
    if (moved == 0) {
        SnapTopologyPointEdge();
        return;
    }
    FinishStackEdit(*this, true);
    SetStatus("Shared-Edge Modular Stacked %zu piece(s) along common boundary interface", moved);
}
