// Pins, the slide-orientation flip, the polygons a relax works on and the
// constraint set a SLIM relax runs against.

#include <algorithm>
#include <atomic>
#include <set>

#include "core/base/chunk_gather.h"
#include "core/history/uv_constraint_manager.h"
#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "platform/platform_large_buffer.h"

namespace {

// Tests the index of the V float, so a true result covers both floats of the corner: with 10
// floats, corner 4 reads 8 and 9 and passes, corner 5 fails. The product is taken in size_t, since
// in 32 bits a huge corner index would wrap to a small offset and pass.
bool HasUV(const SharedMesh& mesh, uint32_t loop) { return size_t{2} * loop + 1 < mesh.uvs.size(); }

// Two corners of one mesh vertex are one UV vertex when they lie in the same
// island at (nearly) the same UV.
bool WeldedTwins(const SharedMesh& mesh, const SelectionState& sel, uint32_t a, uint32_t b) {
    // Callers pass two corners of the same mesh vertex; that is not checked here. A corner without
    // a polygon entry or without UVs is nobody's twin.
    if (a >= sel.loop_poly.size() || b >= sel.loop_poly.size() || !HasUV(mesh, a) || !HasUV(mesh, b)) return false;
    if (sel.GetPolyIsland(sel.loop_poly[a]) != sel.GetPolyIsland(sel.loop_poly[b])) return false;
    const float du = mesh.uvs[2 * a] - mesh.uvs[2 * b];
    const float dv = mesh.uvs[2 * a + 1] - mesh.uvs[2 * b + 1];
    // The limit is on the squared distance, so corners weld up to 1e-5 UV units apart: offsets of
    // 6e-6 on both axes give 7.2e-11 and weld, 1e-5 on both give 2e-10 and do not.
    return du * du + dv * dv <= 1e-10f;
}

// The islands a lock holds (the locked set and every transform-locked
// stack's members), sorted: asked from the team without the lazy
// derivation behind IsIslandTransformLocked.
std::vector<uint32_t> TransformLockedIslands(const UVCanvas& canvas) {
    std::vector<uint32_t> out(canvas.LockedIslands().begin(), canvas.LockedIslands().end());
    for (const UVStackGroup& g : canvas.StackGroups())
        if (g.lock_transform_td) out.insert(out.end(), g.island_ids.begin(), g.island_ids.end());
    std::sort(out.begin(), out.end());
    // An island can be locked itself and also sit in a locked stack. unique drops only
    // neighbouring duplicates, so the sort has to come first; the caller's binary search needs
    // that order too.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The polygons p < P with keep(p), ascending: fixed chunks on the team,
// counted, then each written at its place, so the list is the same at any
// thread count. The list (megabytes for a big selection) is one block whose
// pages the team writes first: chunk lists grown on each thread and a joined
// copy on the calling thread made the press of a hold-Space relax grow the
// heap there, and the kernel compact memory for its new large pages.
template <class Keep>
std::vector<uint32_t> PolysWhere(uint32_t P, const Keep& keep) {
    constexpr uint64_t kChunk = 65536;
    const int64_t chunks = int64_t(vesk_uv::FixedChunks(P, kChunk));
    std::vector<uint64_t> at(size_t(chunks), 0);
    const bool team = chunks > 1;
    // The last chunk is cut at P: for P = 150000, chunk 2 covers 131072 up to 150000. Both passes
    // use this same split, which is what makes the counts of the first valid for the second.
    const auto range = [&](int64_t k, uint32_t& from, uint32_t& to) {
        from = uint32_t(uint64_t(k) * kChunk);
        to = uint32_t(std::min<uint64_t>(P, uint64_t(k + 1) * kChunk));
    };
#pragma omp parallel for schedule(static) if (team)
    for (int64_t k = 0; k < chunks; ++k) {
        uint32_t from, to;
        range(k, from, to);
        uint64_t n = 0;
        for (uint32_t p = from; p < to; ++p) n += keep(p) ? 1 : 0;
        at[size_t(k)] = n;
    }
    std::vector<uint32_t> out;
    // Turns the per-chunk counts into start positions and returns their sum: counts 5, 0, 7 become
    // starts 0, 5, 5 with a total of 12.
    const uint64_t total = vesk_uv::ChunkStarts(at);
    // Has to come before the resize: that one fills the list on the calling thread, and would then
    // be the first to allocate and touch its pages.
    plyra::platform::ReserveFreshLarge(out, size_t(total), plyra::platform::TouchByTeamIf(team),
                                       plyra::platform::kLargeBufferBytes / 4);
    out.resize(size_t(total));
#pragma omp parallel for schedule(static) if (team)
    for (int64_t k = 0; k < chunks; ++k) {
        uint32_t from, to;
        range(k, from, to);
        // Each chunk writes only its own stretch, so the threads need no lock. This holds only if
        // keep gives the same answer as in the counting pass; one extra hit would run into the
        // next chunk's stretch. keep is also called from several threads at once, so it must not
        // change shared state.
        uint32_t* o = out.data() + at[size_t(k)];
        for (uint32_t p = from; p < to; ++p)
            if (keep(p)) *o++ = p;
    }
    return out;
}

}  // namespace

// Tries the selection of the current mode first, then selected polygons, then the islands along
// selected edges; a later source is used only while the list is still empty. Hidden polygons and
// those of transform-locked islands are left out whichever source is used. An empty result means
// there is nothing to relax. The order is ascending only within some sources: by element or
// island, it follows their member lists.
std::vector<uint32_t> UVCanvas::GetPolysToOptimize() const {
    std::vector<uint32_t> out;
    if (!doc_.links.selection) return out;
    const SelectionState& sel = *doc_.links.selection;
    const SharedMesh& mesh = Mesh();
    if (mesh.P == 0 || !HasSelection(&sel)) return out;
    const auto eligible = [&](uint32_t p) {
        return IsPolyShown(mesh, &sel, p) && !IsIslandTransformLocked(sel.GetPolyIsland(p));
    };
    const SelectionElement mode = sel.element_mode;

    if (mode == SelectionElement::Element && !sel.element_polys.empty()) {
        for (uint32_t e = 0; e < sel.element_polys.size(); ++e) {
            if (!sel.IsElementSelected(e)) continue;
            for (uint32_t p : sel.GetElementPolys(e))
                if (p < mesh.P && eligible(p)) out.push_back(p);
        }
    } else if (mode == SelectionElement::Island && !sel.island_polys.empty()) {
        for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
            // The lock holds for a whole island, so it is asked once here and the inner loop
            // checks only visibility.
            if (!sel.IsIslandSelected(i) || IsIslandTransformLocked(i)) continue;
            for (uint32_t p : sel.GetIslandPolys(i))
                if (p < mesh.P && IsPolyShown(mesh, &sel, p)) out.push_back(p);
        }
    } else if ((mode == SelectionElement::Vertex || mode == SelectionElement::Edge) &&
               !AllSelectedEdgesConstrainedOrSeams(mesh, sel, doc_.constraints)) {
        // Both passes on the team: every corner marks its polygon (the
        // same byte, so a relaxed store), then the marked polygons in order.
        std::vector<uint8_t> flagged(mesh.P, 0);
        const int64_t corners = int64_t(std::min<size_t>(mesh.L, sel.loop_poly.size()));
#pragma omp parallel for schedule(static) if (corners >= 65536)
        for (int64_t l = 0; l < corners; ++l) {
            const bool picked = mode == SelectionElement::Vertex ? sel.IsLoopSelected(uint32_t(l)) : sel.IsLoopEdgeSelected(uint32_t(l));
            const uint32_t p = sel.loop_poly[size_t(l)];
            if (picked && p < mesh.P) std::atomic_ref<uint8_t>(flagged[p]).store(1, std::memory_order_relaxed);
        }
        // Collected once before the threads start, because the predicate below runs on the team
        // and may only read.
        const std::vector<uint32_t> locks = TransformLockedIslands(*this);
        out = PolysWhere(mesh.P, [&](uint32_t p) {
            return flagged[p] && IsPolyShown(mesh, &sel, p) &&
                   !std::binary_search(locks.begin(), locks.end(), sel.GetPolyIsland(p));
        });
    }
    // In Face mode this is the regular source, as no branch above handles that mode. The other
    // modes come here when their own selection gave no polygon.
    if (out.empty() && sel.selected_poly_count > 0) {
        for (uint32_t p = 0; p < mesh.P && p < sel.poly_selected.size(); ++p)
            if (sel.poly_selected[p] && eligible(p)) out.push_back(p);
        if (!out.empty()) return out;
    }
    if (out.empty() && sel.selected_edge_count > 0) {
        // Seams or constrained edges alone: the islands along them relax
        // whole. Ascending island order keeps the result reproducible.
        std::set<uint32_t> islands;
        for (uint32_t e : sel.GetSelectedEdgeIndices()) {
            // A seam edge has corners in two islands, and both are taken: an edge between islands
            // 7 and 2 relaxes 2 and then 7. The set also keeps an island touched by many selected
            // edges from being listed more than once.
            for (uint32_t l : sel.GetEdgeLoops(e)) {
                if (l >= sel.loop_poly.size()) continue;
                const uint32_t island = sel.GetPolyIsland(sel.loop_poly[l]);
                if (island < sel.island_polys.size() && !IsIslandTransformLocked(island)) islands.insert(island);
            }
        }
        for (uint32_t i : islands)
            for (uint32_t p : sel.GetIslandPolys(i))
                if (p < mesh.P && IsPolyShown(mesh, &sel, p)) out.push_back(p);
    }
    return out;
}

// Works on a copy of the canvas' constraints, so the held borders and extra pins exist only for
// this relax and never reach the user's own pins. Borders are handled first, then corners that the
// selection leaves still are pinned where they are. Modes without a case below, such as Island and
// Element, get no extra pins.
UVConstraintManager UVCanvas::BuildRelaxConstraints(bool holdBorders, const std::vector<uint32_t>& polys) const {
    UVConstraintManager result = doc_.constraints;
    const SharedMesh& mesh = Mesh();
    const SelectionState* selPtr = doc_.links.selection;
    if (holdBorders) {
        if (doc_.marks.island_caches_dirty) {
            // The border list is display state of this canvas, rebuilt on
            // demand like any other cache.
            UVCanvas* self = const_cast<UVCanvas*>(this);
            self->UpdateIslandBorderCache();
            // Cleared only after the rebuild has returned, so an exception in it leaves the cache
            // marked stale.
            self->doc_.marks.island_caches_dirty = false;
        }
        std::vector<uint8_t> mask;
        // Without a true subset no mask is built and every border is held; an empty polygon list
        // therefore means the whole mesh here, not nothing.
        const bool subset = !polys.empty() && polys.size() < mesh.P && selPtr;
        if (subset) {
            mask.assign(mesh.P, 0);
            for (uint32_t p : polys)
                if (p < mesh.P) mask[p] = 1;
        }
        result.held_loop_mask.assign(mesh.L, 0);
        result.has_held_loops = 0;
        const auto polyOf = [&](uint32_t l) -> uint32_t {
            return selPtr && l < selPtr->loop_poly.size() ? selPtr->loop_poly[l] : 0u;
        };
        for (const vesk_uv::render::BorderLoopEdge& e : doc_.caches.border_edges) {
            if (subset) {
                const uint32_t a = polyOf(e.loopStart), b = polyOf(e.loopEnd);
                // One end in a relaxed polygon is enough for the edge to count, and then both its
                // ends are held.
                if (!((a < mask.size() && mask[a]) || (b < mask.size() && mask[b]))) continue;
            }
            for (uint32_t l : {e.loopStart, e.loopEnd}) {
                if (l >= mesh.L || !HasUV(mesh, l) || l >= result.held_loop_mask.size()) continue;
                result.held_loop_mask[l] = 1;
                result.has_held_loops = 1;
            }
        }
        // The mask was written directly into the copy, which would otherwise still carry the
        // version of the canvas' set while its content differs.
        result.version = UVConstraintManager::NextVersion();
    }
    if (!selPtr) return result;
    const SelectionState& sel = *selPtr;
    // Pins a corner at its present UV, so the relax has to work around it; a corner without UVs is
    // skipped.
    const auto pin = [&](uint32_t c) {
        if (HasUV(mesh, c)) result.SetHardPin(c, mesh.uvs[2 * c], mesh.uvs[2 * c + 1]);
    };
    const auto cornersOf = [&](uint32_t p, auto&& f) {
        if (p + 1 >= sel.poly_loop_offsets.size()) return;
        for (uint32_t c = sel.poly_loop_offsets[p]; c < sel.poly_loop_offsets[p + 1] && c < mesh.L; ++c) f(c);
    };
    const auto vertexOf = [&](uint32_t c) -> uint32_t {
        return c < sel.loop_vert.size() ? sel.loop_vert[c] : SelectionState::kNone;
    };
    switch (sel.element_mode) {
    case SelectionElement::Face:
        if (sel.selected_poly_count == 0) break;
        // A corner is pinned if an unselected polygon shares its UV vertex. Say corner 4 is
        // selected and corner 9 of the same mesh vertex is not: if they are welded, 4 is pinned
        // and the surroundings stay attached; if 9 lies in another island, 4 stays free. The test
        // d == c covers a corner whose own polygon is unselected.
        for (uint32_t p : polys) {
            cornersOf(p, [&](uint32_t c) {
                const uint32_t v = vertexOf(c);
                if (v >= mesh.V) return;
                for (uint32_t d : sel.GetVertLoops(v)) {
                    if (d >= sel.loop_poly.size() || sel.IsPolySelected(sel.loop_poly[d])) continue;
                    if (d == c || WeldedTwins(mesh, sel, c, d)) {
                        pin(c);
                        break;
                    }
                }
            });
        }
        break;
    case SelectionElement::Vertex:
        if (sel.selected_vert_count == 0) break;
        for (uint32_t p : polys) {
            cornersOf(p, [&](uint32_t c) {
                // An unselected corner still moves when a welded twin is selected, since both are
                // one UV vertex and pinning one would hold the other back. All remaining
                // unselected corners are pinned.
                if (sel.IsLoopSelected(c)) return;
                const uint32_t v = vertexOf(c);
                bool moves = false;
                if (v < mesh.V)
                    for (uint32_t d : sel.GetVertLoops(v))
                        if (d != c && sel.IsLoopSelected(d) && WeldedTwins(mesh, sel, c, d)) {
                            moves = true;
                            break;
                        }
                if (!moves) pin(c);
            });
        }
        break;
    case SelectionElement::Edge: {
        // With only seams or constrained edges selected, the polygon list can be whole islands;
        // pinning everything off those edges would leave the relax little to move.
        if (sel.selected_edge_count == 0 || AllSelectedEdgesConstrainedOrSeams(mesh, sel, doc_.constraints)) break;
        // Every corner of the polygons moves (everything selected: each
        // corner ends a selected side, its own or the one before it): none
        // is pinned. Asked on the team first, since at a million polygons
        // the walk below is the press's longest step.
        {
            std::atomic<bool> still{false};
            const int64_t n = int64_t(polys.size());
#pragma omp parallel for schedule(static) if (n >= 16384)
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t p = polys[size_t(i)];
                if (p + 1 >= sel.poly_loop_offsets.size()) continue;
                const uint32_t first = sel.poly_loop_offsets[p], end = std::min(sel.poly_loop_offsets[p + 1], mesh.L);
                for (uint32_t k = first; k < end; ++k) {
                    // Side k runs from corner k to the next one, so a corner moves if its own side
                    // or the previous one is selected. The previous side wraps within the polygon:
                    // for corners 8 to 11, the one before 8 is 11.
                    const uint32_t before = k > first ? k - 1 : sel.poly_loop_offsets[p + 1] - 1;
                    if (!sel.IsLoopEdgeSelected(k) && !(before < mesh.L && sel.IsLoopEdgeSelected(before))) {
                        still.store(true, std::memory_order_relaxed);
                        break;
                    }
                }
            }
            // The flag only ever goes from false to true, and the loop's closing barrier makes a
            // relaxed store visible here.
            if (!still.load()) break;
        }
        std::vector<uint8_t> moving(mesh.L, 0);
        std::vector<uint32_t> members;
        for (uint32_t p : polys) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t first = sel.poly_loop_offsets[p], end = sel.poly_loop_offsets[p + 1];
            for (uint32_t k = first; k < end && k < mesh.L; ++k) {
                if (!sel.IsLoopEdgeSelected(k)) continue;
                // The last side closes the polygon: with corners 8 to 11, side 11 marks 11 and 8.
                const uint32_t next = k + 1 < end ? k + 1 : first;
                for (uint32_t c : {k, next})
                    if (c < mesh.L && !moving[c]) {
                        moving[c] = 1;
                        members.push_back(c);
                    }
            }
        }
        // One pass over the members found so far: twins of twins stay put.
        for (uint32_t c : members) {
            const uint32_t v = vertexOf(c);
            if (v >= mesh.V) continue;
            // Twins are marked but not added to members, so the list being walked does not grow.
            // They matter because a twin may be a corner of another listed polygon, which would
            // otherwise be pinned below.
            for (uint32_t d : sel.GetVertLoops(v))
                if (d < mesh.L && !moving[d] && WeldedTwins(mesh, sel, c, d)) moving[d] = 1;
        }
        for (uint32_t p : polys)
            cornersOf(p, [&](uint32_t c) {
                if (!moving[c]) pin(c);
            });
        break;
    }
    default:
        break;
    }
    return result;
}

// --- pin commands ----------------------------------------------------------------

void UVCanvas::ApplyHardPin() {
    if (IsEditBusy() || !doc_.links.selection) return;
    // The step is captured before the constraints change, since it has to hold the state that undo
    // returns to. A running live relax is started again afterwards so that it works with the new
    // pins. The total shown counts every constraint in the set, slides included.
    PushUndo(false);
    doc_.constraints.PinSelectedHard(Mesh(), *doc_.links.selection);
    MarkConstraintsChanged();
    if (LiveSlimActive()) ReinitLiveSlim();
    SetStatus("Hard-Pinned Selected UV vertices (Total: %zu)", doc_.constraints.constraints.size());
}

void UVCanvas::ApplySoftPin() {
    if (IsEditBusy() || !doc_.links.selection) return;
    PushUndo(false);
    // Same order as the hard pin, with the canvas' current weight. The message rounds it to a
    // whole number: 12.7 is shown as 13.
    doc_.constraints.PinSelectedSoft(Mesh(), *doc_.links.selection, doc_.soft_pin_weight);
    MarkConstraintsChanged();
    if (LiveSlimActive()) ReinitLiveSlim();
    SetStatus("Soft-Pinned Selected UV vertices (W=%.0f, Total: %zu)", static_cast<double>(doc_.soft_pin_weight),
              doc_.constraints.constraints.size());
}

void UVCanvas::ApplyUnpinSelected() {
    if (IsEditBusy() || !doc_.links.selection) return;
    PushUndo(false);
    doc_.constraints.UnpinSelected(Mesh(), *doc_.links.selection);
    MarkConstraintsChanged();
    if (LiveSlimActive()) ReinitLiveSlim();
    SetStatus("Unpinned Selected UV vertices (Remaining: %zu)", doc_.constraints.constraints.size());
}

void UVCanvas::ApplyClearAllPins() {
    // Needs no selection, unlike the other pin commands, because the whole set goes, slides as
    // well as pins.
    if (IsEditBusy()) return;
    PushUndo(false);
    doc_.constraints.Clear();
    MarkConstraintsChanged();
    if (LiveSlimActive()) ReinitLiveSlim();
    SetStatus("Cleared all UV constraints");
}

void UVCanvas::FlipConstraintOrientation() {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || !doc_.links.selection || mesh.P == 0 || mesh.uvs.empty()) return;
    PushUndo(false);
    const uint64_t n = doc_.constraints.FlipConstraintsOrientation(mesh, *doc_.links.selection);
    if (n == 0) {
        SetStatus("No H/V edge constraints found to flip");
        return;
    }
    std::vector<uint32_t> targets = GetPolysToOptimize();
    // With no usable selection, the relax falls back to the unlocked islands that carry a slide
    // constraint.
    if (targets.empty()) {
        const SelectionState& sel = *doc_.links.selection;
        std::set<uint32_t> islands;
        for (const auto& [loop, c] : doc_.constraints.constraints) {
            if (c.type != UVConstraintType::HorizontalSlide && c.type != UVConstraintType::VerticalSlide) continue;
            // The constraint set is keyed by corner and may hold entries past the mesh's corner
            // count; they are passed over.
            if (loop >= mesh.L) continue;
            const uint32_t poly = loop < sel.loop_poly.size() ? sel.loop_poly[loop] : 0u;
            const uint32_t island = sel.GetPolyIsland(poly);
            if (!IsIslandTransformLocked(island)) islands.insert(island);
        }
        for (uint32_t i : islands) {
            if (i >= sel.island_polys.size()) continue;
            for (uint32_t p : sel.GetIslandPolys(i)) {
                // Polygons hidden one by one and those of invisible objects both stay out; the
                // second check is needed only while some object is hidden.
                if (p >= mesh.P || (p < sel.poly_hidden.size() && sel.poly_hidden[p])) continue;
                if (!mesh.all_objects_visible && !mesh.IsPolyVisible(p)) continue;
                targets.push_back(p);
            }
        }
    }
    MarkIslandsReshaped(false);
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateUVMetrics(true);
    SyncSelectionTo3D();
    SetStatus("Flipped H <-> V on %zu constraint chain(s)", static_cast<size_t>(n));
    // A live relax picks up the flipped slides by starting again. Otherwise the targets get one
    // relax of their own, so that the UVs follow the new directions.
    if (LiveSlimActive())
        ReinitLiveSlim();
    else if (!targets.empty())
        OptimizeSLIMPolys(14, false, targets, false, true);
}
