// Edge-chain H/V constraints, border auto-alignment, edge-based island
// alignment and straightening.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/selection/selection_shapes.h"
#include "core/solvers/straighten/straighten.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "editor/uv_canvas/document/linked_view_3d.h"

namespace {

constexpr float kSlideWeight = 10000.0f;

}  // namespace

void MarkChainsChanged(UVCanvas& canvas) { canvas.MarkIslandsReshaped(true); }

// Shared body of the two fixed-axis commands. The mode given to AlignSelectedChains is 2 for
// vertical and 1 for horizontal, while ApplyAlignAutoHV gives 0. The undo step is pushed before
// constraints and UVs change; the 3D view and the live solver are refreshed after, because they
// must see the aligned UVs.
void ApplyAlignAxis(UVCanvas& canvas, bool vertical) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (canvas.IsEditBusy() || !doc.links.selection) return;
    canvas.PushUndo(false);
    SharedMesh& mesh = canvas.Mesh();
    uint64_t corners = 0;
    const uint64_t chains = doc.constraints.AlignSelectedChains(mesh, *doc.links.selection, vertical ? 2 : 1, &corners);
    mesh.SaveActiveUVsToActiveSets(false);
    MarkChainsChanged(canvas);
    if (doc.links.viewport3d) doc.links.viewport3d->UpdateUVMetrics(true);
    if (canvas.LiveSlimActive()) canvas.ReinitLiveSlim();
    const size_t total = doc.constraints.constraints.size();
    if (vertical)
        canvas.SetStatus("Aligned %zu Vertical chain(s) (U=const, %zu loops, Total: %zu)", size_t(chains), size_t(corners),
                  total);
    else
        canvas.SetStatus("Aligned %zu Horizontal chain(s) (V=const, %zu loops, Total: %zu)", size_t(chains),
                  size_t(corners), total);
}

void UVCanvas::ApplyAlignVertical() { ApplyAlignAxis(*this, true); }
void UVCanvas::ApplyAlignHorizontal() { ApplyAlignAxis(*this, false); }

// Constrains the selected chains without naming an axis, and with markSeams first turns the
// selected edges into seams. The seams go in before the alignment, so that it runs on the rebuilt
// islands. With markSeams the 3D view takes seams and UVs, otherwise a metrics update is enough.
void UVCanvas::ApplyAlignAutoHV(bool markSeams) {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || !doc_.links.selection || mesh.P == 0 || mesh.uvs.empty()) return;
    SelectionState& sel = *doc_.links.selection;
    if (!HasSelection(doc_.links.selection)) {
        SetStatus("Select edges or seam chain first to constrain H/V");
        return;
    }
    PushUndo(false);
    if (markSeams && sel.selected_edge_count != 0) {
        if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
        for (uint32_t e : sel.GetSelectedEdgeIndices())
            if (e < mesh.E) mesh.seams[e] = 1;
        // The rebuild numbers the islands anew, so the state kept by island number must be derived
        // again before anything reads it. The border caches are only marked dirty here;
        // AutoAlignIslandBordersHV, for one, rebuilds them before use.
        sel.RebuildUVIslands(mesh, false);
        RederiveIslandKeyedState();
        doc_.marks.island_caches_dirty = true;
    }
    uint64_t corners = 0;
    const uint64_t chains = doc_.constraints.AlignSelectedChains(mesh, sel, 0, &corners);
    mesh.SaveActiveUVsToActiveSets(false);
    MarkChainsChanged(*this);
    if (doc_.links.viewport3d) {
        if (markSeams)
            doc_.links.viewport3d->SyncUVsAndSeamsOnly(mesh, true);
        else
            doc_.links.viewport3d->UpdateUVMetrics(true);
    }
    if (LiveSlimActive()) ReinitLiveSlim();
    if (markSeams)
        SetStatus("Marked Seam & Constrained %zu H/V chain(s) (%zu loops)", size_t(chains), size_t(corners));
    else
        SetStatus("Constrained %zu H/V edge chain(s) (%zu loops)", size_t(chains), size_t(corners));
}

// Lists the polygons a relax may move: those of the marked islands, less transform-locked islands
// and hidden polygons. targetIslands is indexed by current island number, and the caller must have
// checked that a selection is linked. The list can be empty, in which case
// AutoAlignIslandBordersHV skips the solver.
std::vector<uint32_t> RelaxTargetsOf(const UVCanvas& canvas, const std::vector<uint8_t>& targetIslands) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const SharedMesh& mesh = canvas.Mesh();
    const SelectionState& sel = *doc.links.selection;
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < targetIslands.size(); ++i) {
        if (!targetIslands[i] || canvas.IsIslandTransformLocked(i)) continue;
        for (uint32_t p : sel.GetIslandPolys(i)) {
            if (p >= mesh.P) continue;
            if (p < sel.poly_hidden.size() && sel.poly_hidden[p]) continue;
            if (!mesh.all_objects_visible && !mesh.IsPolyVisible(p)) continue;
            out.push_back(p);
        }
    }
    return out;
}

// Splits one island's near-axis edges into connected chains and flattens each chain onto one line:
// a horizontal chain gets a common V, a vertical one a common U. Treated corners also get a slide
// constraint and an entry in auto_align_constraints, by which a later run finds them to switch the
// alignment off. counted is added to, not reset, so the caller can total several calls.
void ConstrainHVEdges(UVCanvas& canvas, const std::vector<HVEdge>& list, bool horizontal, uint32_t island, size_t& counted) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    const SelectionState& sel = *doc.links.selection;
    std::vector<uint8_t> used(list.size(), 0);
    const int axis = horizontal ? 1 : 0;
    for (size_t start = 0; start < list.size(); ++start) {
        if (used[start]) continue;
        std::vector<size_t> chain = {start};
        used[start] = 1;
        // Passes repeat until one adds nothing, because an edge may touch the chain only after a
        // later list entry has joined. With edges 1-2, 3-4 and 2-3, the first pass skips 3-4 and
        // takes 2-3, and the second takes 3-4.
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t j = 0; j < list.size(); ++j) {
                if (used[j]) continue;
                const bool shares = std::any_of(chain.begin(), chain.end(), [&](size_t c) {
                    return list[c].va == list[j].va || list[c].va == list[j].vb || list[c].vb == list[j].va ||
                           list[c].vb == list[j].vb;
                });
                if (!shares) continue;
                used[j] = 1;
                chain.push_back(j);
                grew = true;
            }
        }
        double sum = 0.0, weight = 0.0;
        for (size_t c : chain) {
            const HVEdge& e = list[c];
            // Each edge's midpoint counts by its length, so short edges hardly shift the line. An
            // edge of length 3 at 0.20 and one of length 1 at 0.40 give (0.6 + 0.4) / 4 = 0.25.
            sum += (double(mesh.uvs[2ull * e.a + axis]) + mesh.uvs[2ull * e.b + axis]) * e.length / 2.0;
            weight += e.length;
        }
        const float f = weight <= 1e-9 ? 0.0f : float(sum / weight);
        std::vector<uint32_t> doneVerts;
        auto treat = [&](uint32_t c) {
            mesh.uvs[2ull * c + axis] = f;
            if (horizontal)
                doc.constraints.SetHorizontalSlide(c, f, kSlideWeight);
            else
                doc.constraints.SetVerticalSlide(c, f, kSlideWeight);
            doc.auto_align_constraints.push_back(c);
            ++counted;
        };
        for (size_t c : chain) {
            for (int side = 0; side < 2; ++side) {
                const uint32_t corner = side == 0 ? list[c].a : list[c].b;
                const uint32_t vert = side == 0 ? list[c].va : list[c].vb;
                if (corner >= mesh.L) continue;
                if (std::find(doneVerts.begin(), doneVerts.end(), vert) != doneVerts.end()) continue;
                doneVerts.push_back(vert);
                const bool resolved = corner < mesh.loop_verts->size() && vert < mesh.V;
                if (!resolved) {
                    treat(corner);
                    continue;
                }
                // The place is copied before treat runs, since treat may overwrite this very
                // corner and the later comparisons need the old position. Only the vertex's
                // corners in this island and within 0.001 in UV move along; those on other
                // islands, or at another place across a seam, stay put.
                const float cu = mesh.uvs[2ull * corner], cv = mesh.uvs[2ull * corner + 1];
                for (uint32_t l2 : sel.GetVertLoops(vert)) {
                    if (l2 >= mesh.L || sel.GetPolyIsland(LoopPoly(canvas, l2)) != island) continue;
                    if (std::hypot(mesh.uvs[2ull * l2] - cu, mesh.uvs[2ull * l2 + 1] - cv) < 0.001f) treat(l2);
                }
            }
        }
    }
}

// Works as a toggle on the selected islands, or on all of them when nothing is selected. If a
// target island still carries a constraint from an earlier run, those constraints are removed and
// the islands relaxed. Otherwise slightly tilted islands are turned onto the axes, near-axis
// border edges are flattened by ConstrainHVEdges, and the target islands are relaxed.
void UVCanvas::AutoAlignIslandBordersHV(float thresholdDegrees) {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || !doc_.links.selection || mesh.P == 0 || mesh.uvs.empty()) return;
    SelectionState& sel = *doc_.links.selection;
    PushUndo(false);
    // The border edges sorted by island further down come from this cache, so a stale one must be
    // rebuilt first.
    if (doc_.marks.island_caches_dirty) {
        UpdateIslandBorderCache();
        doc_.marks.island_caches_dirty = false;
    }
    const size_t K = sel.island_polys.size();
    std::vector<uint8_t> target(K, 0);
    if (HasSelection(doc_.links.selection)) {
        for (uint32_t i : CollectSelectedIslandsForStacks()) target[i] = 1;
    } else {
        std::fill(target.begin(), target.end(), 1);
    }
    auto islandOfLoop = [&](uint32_t l) { return sel.GetPolyIsland(LoopPoly(*this, l)); };
    bool switchOff = false;
    // A recorded corner counts only while it still has a constraint, so entries whose constraint
    // was removed elsewhere do not turn the command off.
    for (uint32_t c : doc_.auto_align_constraints)
        if (c < mesh.L && islandOfLoop(c) < K && target[islandOfLoop(c)] && doc_.constraints.GetLoopConstraint(c)) {
            switchOff = true;
            break;
        }
    if (switchOff) {
        std::vector<uint32_t> kept;
        size_t removed = 0;
        for (uint32_t c : doc_.auto_align_constraints) {
            if (c >= mesh.L) continue;
            const uint32_t i = islandOfLoop(c);
            if (i < K && target[i]) {
                doc_.constraints.RemoveConstraint(c);
                ++removed;
            } else {
                kept.push_back(c);
            }
        }
        doc_.auto_align_constraints = std::move(kept);
        MarkConstraintsChanged();
        const std::vector<uint32_t> relax = RelaxTargetsOf(*this, target);
        SetStatus("Auto-Align Borders OFF: Removed %zu H/V constraints", removed);
        if (!relax.empty()) OptimizeSLIMPolys(15, false, relax, false, true);
        return;
    }
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    std::vector<std::vector<vesk_uv::render::BorderLoopEdge>> byIsland(K);
    for (const vesk_uv::render::BorderLoopEdge& e : doc_.caches.border_edges) {
        if (e.loopStart >= mesh.L || e.loopEnd >= mesh.L) continue;
        const uint32_t i = islandOfLoop(e.loopStart);
        if (i < K && target[i]) byIsland[i].push_back(e);
    }
    const double t = double(std::max(thresholdDegrees, 1.0f) * 0.017453292f);
    const double halfPi = std::numbers::pi / 2;
    size_t counted = 0;
    auto vertOf = [&](uint32_t l) { return l < lv.size() && lv[l] >= 0 ? uint32_t(lv[l]) : l; };
    for (uint32_t i = 0; i < K; ++i) {
        if (byIsland[i].empty()) continue;
        double X = 0, Y = 0;
        for (const vesk_uv::render::BorderLoopEdge& e : byIsland[i]) {
            const double du = double(mesh.uvs[2ull * e.loopEnd]) - mesh.uvs[2ull * e.loopStart];
            const double dv = double(mesh.uvs[2ull * e.loopEnd + 1]) - mesh.uvs[2ull * e.loopStart + 1];
            const double len = std::hypot(du, dv);
            if (len < 1e-6) continue;
            const double theta = std::atan2(dv, du);
            // Multiplying the angle by four makes directions 90 degrees apart coincide, so the
            // sides of a tilted rectangle add up instead of cancelling. Edges at 5 and 95 degrees
            // become 20 and 380, the same direction; the sum points at 20, and a quarter of it,
            // negated, is a turn of -5 degrees.
            X += len * std::cos(4 * theta);
            Y += len * std::sin(4 * theta);
        }
        if (std::hypot(X, Y) > 1e-6) {
            const double r = -std::atan2(Y, X) / 4;
            // The turn lies within 45 degrees either way and is made only up to one and a half
            // thresholds: at 10 degrees, a tilt of 12 is straightened and one of 20 is left alone.
            if (std::fabs(r) <= 1.5 * t) {
                double mu = 0, mv = 0;
                uint64_t n = 0;
                ForIslandCorners(*this, i, [&](uint32_t l) { mu += mesh.uvs[2ull * l], mv += mesh.uvs[2ull * l + 1], ++n; });
                if (n > 0) {
                    mu /= double(n), mv /= double(n);
                    const double c = std::cos(r), s = std::sin(r);
                    ForIslandCorners(*this, i, [&](uint32_t l) {
                        const double du = mesh.uvs[2ull * l] - mu, dv = mesh.uvs[2ull * l + 1] - mv;
                        mesh.uvs[2ull * l] = float(mu + du * c - dv * s);
                        mesh.uvs[2ull * l + 1] = float(mv + du * s + dv * c);
                    });
                }
            }
        }
        std::vector<HVEdge> horizontal, vertical;
        // Edges are measured again because the turn above may have changed them. The absolute
        // values fold opposite directions together: du = -0.5 and dv = 0.05 give about 5.7
        // degrees, horizontal at a threshold of 10. Edges near neither axis get no constraint.
        for (const vesk_uv::render::BorderLoopEdge& e : byIsland[i]) {
            const float du = mesh.uvs[2ull * e.loopEnd] - mesh.uvs[2ull * e.loopStart];
            const float dv = mesh.uvs[2ull * e.loopEnd + 1] - mesh.uvs[2ull * e.loopStart + 1];
            const float len = std::hypot(du, dv);
            if (len < 1e-6f) continue;
            const double angle = std::atan2(std::fabs(dv), std::fabs(du));
            const HVEdge h{e.loopStart, e.loopEnd, vertOf(e.loopStart), vertOf(e.loopEnd), len};
            if (angle <= t)
                horizontal.push_back(h);
            else if (halfPi - angle <= t)
                vertical.push_back(h);
        }
        // The first call writes V only and the second U only, so a corner where a horizontal and a
        // vertical chain meet can be moved in both, and is then counted twice.
        ConstrainHVEdges(*this, horizontal, true, i, counted);
        ConstrainHVEdges(*this, vertical, false, i, counted);
    }
    mesh.SaveActiveUVsToActiveSets(false);
    MarkConstraintsChanged();
    MarkUVsOnlyDirty(true, false);
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateUVMetrics(true);
    const std::vector<uint32_t> relax = RelaxTargetsOf(*this, target);
    SetStatus("Auto-Aligned Borders (Threshold %.0f deg): %zu H/V constraints", thresholdDegrees, counted);
    if (!relax.empty()) OptimizeSLIMPolys(18, false, relax, false, true);
}

// Returns, in radians, the smaller of the two turns that lay an undirected line at theta onto the
// axis. The two differ by half a turn and give the same line. For 170 degrees and horizontal the
// candidates are -170 and 10, and 10 is returned.
float EdgeAlignmentAngle(float theta, bool horizontal) {
    const float pi = std::numbers::pi_v<float>;
    float a = horizontal ? -theta : pi / 2 - theta;
    float b = horizontal ? pi - theta : -pi / 2 - theta;
    auto wrap = [&](float x) {
        if (x > pi) x -= 2 * pi;
        if (x < -pi) x += 2 * pi;
        return x;
    };
    a = wrap(a);
    b = wrap(b);
    return std::fabs(b) < std::fabs(a) ? b : a;
}

// Turns each island as a whole so that the line through its selected edges becomes horizontal or
// vertical; its shape is kept and no constraint is set. An island without a selected edge falls
// back to its selected corners, and with fewer than two of those it is left alone.
void UVCanvas::AlignShellBySelectedEdges(bool horizontal) {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || !doc_.links.selection || mesh.P == 0 || mesh.uvs.empty()) return;
    SelectedUVLoops();
    PushUndo(false);
    const SelectionState& sel = *doc_.links.selection;
    size_t count = 0;
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        std::vector<std::array<double, 2>> pts;
        for (uint32_t p : sel.island_polys[i]) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
            for (uint32_t l = a; l < b; ++l) {
                if (!sel.IsLoopEdgeSelected(l)) continue;
                const uint32_t n = l + 1 < b ? l + 1 : a;
                if (2ull * std::max(l, n) + 1 >= mesh.uvs.size()) continue;
                pts.push_back({mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]});
                pts.push_back({mesh.uvs[2ull * n], mesh.uvs[2ull * n + 1]});
            }
        }
        if (pts.empty()) {
            std::vector<std::array<double, 2>> corners;
            for (uint32_t p : sel.island_polys[i]) {
                if (p + 1 >= sel.poly_loop_offsets.size()) continue;
                for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l)
                    if (sel.IsLoopSelected(l) && 2ull * l + 1 < mesh.uvs.size())
                        corners.push_back({mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]});
            }
            if (corners.size() < 2) continue;
            // The first and last selected corners in polygon order set the line; those between
            // them have no say.
            pts = {corners.front(), corners.back()};
        }
        double mu = 0, mv = 0;
        for (const auto& q : pts) mu += q[0], mv += q[1];
        mu /= double(pts.size()), mv /= double(pts.size());
        double suu = 0, svv = 0, suv = 0;
        for (const auto& q : pts) {
            suu += (q[0] - mu) * (q[0] - mu);
            svv += (q[1] - mv) * (q[1] - mv);
            suv += (q[0] - mu) * (q[1] - mv);
        }
        // The direction in which the points spread most, so several edges give one line whatever
        // way each of them runs. Points (0,0) and (1,1) give three sums of 0.5, hence atan2(1, 0)
        // / 2, which is 45 degrees.
        const float theta = float(std::atan2(2 * suv, suu - svv) / 2);
        const float angle = EdgeAlignmentAngle(theta, horizontal);
        float minU = 1e9f, maxU = -1e9f, minV = 1e9f, maxV = -1e9f;
        ForIslandCorners(*this, i, [&](uint32_t l) {
            minU = std::min(minU, mesh.uvs[2ull * l]), maxU = std::max(maxU, mesh.uvs[2ull * l]);
            minV = std::min(minV, mesh.uvs[2ull * l + 1]), maxV = std::max(maxV, mesh.uvs[2ull * l + 1]);
        });
        // The pivot is the centre of the island's bounding box, found before any corner moves.
        // Unlike the corner mean used for borders, it does not shift towards densely cut regions.
        const float cu = (minU + maxU) * 0.5f, cv = (minV + maxV) * 0.5f, c = std::cos(angle), s = std::sin(angle);
        ForIslandCorners(*this, i, [&](uint32_t l) {
            const float du = mesh.uvs[2ull * l] - cu, dv = mesh.uvs[2ull * l + 1] - cv;
            mesh.uvs[2ull * l] = cu + du * c - dv * s;
            mesh.uvs[2ull * l + 1] = cv + du * s + dv * c;
        });
        ++count;
    }
    if (count == 0) return;
    MarkUVsOnlyDirty(true, false);
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateUVMetrics(true);
    SyncSelectionTo3D();
    NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
    SetStatus("Aligned %zu Island(s) %s by selected Edge(s)", count, horizontal ? "Horizontal" : "Vertical");
}

// Hands the visible, unlocked polygons of the target islands to the trim-sheet straightener, with
// the selected edges as guides. Islands are refreshed first because the targets are collected by
// island number.
void UVCanvas::StraightenSelectedShell() {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || !doc_.links.selection || mesh.P == 0 || mesh.L == 0) return;
    SelectionState& sel = *doc_.links.selection;
    RefreshIslandsIfDirty();
    const std::vector<uint32_t> islands = CollectTargetIslands(false, false);
    if (islands.empty()) {
        SetStatus("Straighten: Select an island, face patch, or guide edge chain first");
        return;
    }
    std::vector<uint32_t> polys;
    for (uint32_t i : islands)
        for (uint32_t p : sel.GetIslandPolys(i)) {
            if (p >= mesh.P) continue;
            if (p < sel.poly_hidden.size() && sel.poly_hidden[p]) continue;
            if (p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]) continue;
            if (!mesh.all_objects_visible && !mesh.IsPolyVisible(p)) continue;
            if (p + 1 < sel.poly_loop_offsets.size() && LoopObjectLocked(*this, sel.poly_loop_offsets[p])) continue;
            polys.push_back(p);
        }
    std::sort(polys.begin(), polys.end());
    polys.erase(std::unique(polys.begin(), polys.end()), polys.end());
    if (polys.empty()) {
        SetStatus("Straighten: Selected island has no visible editable polygons");
        return;
    }
    uv_ops::TrimAlignConfig config;
    if (sel.selected_edge_count != 0) {
        // Guides picked in the UV view are passed as corner indices, which name one side of an
        // edge. If no corner's edge is selected, mesh edge indices are passed instead, and
        // guidesAreCorners tells the solver which of the two it gets.
        for (uint32_t l = 0; l < mesh.L; ++l)
            if (sel.IsLoopEdgeSelected(l)) config.guides.push_back(l);
        config.guidesAreCorners = config.guides.empty() ? 0 : 1;
        if (config.guides.empty()) config.guides = sel.GetSelectedEdgeIndices();
    }
    PushUndo(false);
    uv_ops::TrimAlignStats stats;
    const uint32_t n = uv_ops::StraightenPolysTrimSheet(mesh, polys, config, &stats);
    // Zero means that no island was straightened, so the refreshes and the commit notice below are
    // skipped.
    if (n == 0) {
        SetStatus("Straighten: Could not extract a valid flow backbone on selected island(s)");
        return;
    }
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateUVMetrics(true);
    if (LiveSlimActive()) ReinitLiveSlim();
    MarkChainsChanged(*this);
    SyncSelectionTo3D();
    NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED);
    SetStatus("Straightened %u island(s) (rails: %u, flips: %u -> %u)", n, stats.rails + 1, stats.flipsBefore,
              stats.flipsAfter);
}
