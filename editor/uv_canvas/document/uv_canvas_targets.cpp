// Command targets: the corners and the islands an island command acts on,
// derived from the selection in its element mode, and the gizmo box and pivot
// computed with them.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <unordered_set>

#include "core/base/chunk_gather.h"
#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/document/kept_chunk_gather.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

namespace {

// The UV box of the targets, for the gizmo: each chunk of a gathering fills
// its own, merged in order afterwards. Non-finite UVs are left out.
struct UVBox {
    float minU = 1e30f, minV = 1e30f, maxU = -1e30f, maxV = -1e30f;
    void Add(float u, float v) {
        const float fmax = std::numeric_limits<float>::max();
        if (std::fabs(u) <= fmax && std::fabs(v) <= fmax)
            minU = std::min(minU, u), maxU = std::max(maxU, u), minV = std::min(minV, v), maxV = std::max(maxV, v);
    }
    void Merge(const UVBox& b) {
        minU = std::min(minU, b.minU), maxU = std::max(maxU, b.maxU);
        minV = std::min(minV, b.minV), maxV = std::max(maxV, b.maxV);
    }
    bool Valid() const { return minU <= maxU && minV <= maxV; }
};

// The gizmo over a valid box.
template <class Targets>
void SetGizmo(Targets& t, const UVBox& b) {
    if (!b.Valid()) return;
    t.gizmo_valid = true;
    t.gizmo_bounds = {b.minU, b.maxU, b.minV, b.maxV};
    t.gizmo_pivot = {(b.minU + b.maxU) * 0.5f, (b.minV + b.maxV) * 0.5f};
}

// The candidates whose place is their corner's first (firstAt[c] == i), in
// order: fixed chunks on the team, taken in order.
void KeepFirstPlaces(const std::vector<uint32_t>& candidates, const uint32_t* firstAt, uint32_t L,
                     std::vector<uint32_t>& out) {
    GatherChunksInto(out, candidates.size(), 65536, 2ull * L + 65536, [&](size_t from, size_t to, std::vector<uint32_t>& part) {
        for (size_t i = from; i < to; ++i) {
            const uint32_t c = candidates[i];
            if (c < L && firstAt[c] == uint32_t(i)) part.push_back(c);
        }
    });
}

// Every corner in order and their UV box, when the whole shown mesh is the
// selection: the corners the general gathering below finds then (every
// corner, no coincident corner left to add; in polygon order, the face
// modes' own, where edges and vertices would give them in their order),
// without its candidate lists and first-place table. False when a corner's
// polygon is out of range, so that the general path decides.
// The list is written into `loops`, whose storage is kept from call to
// call; a list that must grow takes a block whose pages the team writes
// first (a fresh block cleared on this thread costs more than the gathering).
bool GatherAllCorners(const SharedMesh& mesh, const std::vector<uint32_t>& loopPoly, std::vector<uint32_t>& loops,
                      UVBox& out) {
    const uint32_t L = mesh.L;
    if (loopPoly.size() < L || mesh.uvs.size() < 2ull * L) return false;
    plyra::platform::ReserveFreshLargeFitted(loops, L, plyra::platform::FirstTouch::Team);
    loops.resize(L);
    constexpr int64_t kChunk = 65536;
    const int64_t chunks = (int64_t(L) + kChunk - 1) / kChunk;
    std::vector<UVBox> box(static_cast<size_t>(chunks));
    std::atomic<bool> bad{false};
#pragma omp parallel for schedule(static) if (chunks > 1)
    for (int64_t k = 0; k < chunks; ++k) {
        UVBox& b = box[size_t(k)];
        const uint32_t end = uint32_t(std::min<int64_t>(L, (k + 1) * kChunk));
        for (uint32_t l = uint32_t(k * kChunk); l < end; ++l) {
            loops[l] = l;
            if (loopPoly[l] >= mesh.P) bad.store(true, std::memory_order_relaxed);
            b.Add(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]);
        }
    }
    if (bad.load()) return false;
    for (const UVBox& b : box) out.Merge(b);
    return true;
}

// Whether every byte of a mask over the corners is set.
bool EveryCornerSet(const std::vector<uint8_t>& mask, uint32_t L) {
    if (mask.size() < L) return false;
    std::atomic<bool> unset{false};
    constexpr int64_t kChunk = 262144;
    const int64_t chunks = (int64_t(L) + kChunk - 1) / kChunk;
#pragma omp parallel for schedule(static) if (chunks > 1)
    for (int64_t k = 0; k < chunks; ++k) {
        const uint32_t end = uint32_t(std::min<int64_t>(L, (k + 1) * kChunk));
        for (uint32_t l = uint32_t(k * kChunk); l < end; ++l)
            if (mask[l] == 0) {
                unset.store(true, std::memory_order_relaxed);
                break;
            }
    }
    return !unset.load();
}

// The whole shown mesh is what the selection moves: every polygon shown
// and selected (face and element modes), every island selected (island
// mode), every edge with every corner's side (edge mode) or every vertex
// with every corner (vertex mode), and no island locked.
bool WholeMeshIsTheTarget(const UVCanvas& c, const SharedMesh& mesh, const SelectionState& sel) {
    if (sel.hidden_poly_count != 0 || !mesh.all_objects_visible || mesh.P == 0) return false;
    const SelectionElement mode = sel.element_mode;
    if (mode == SelectionElement::Island) {
        for (uint32_t i = 0; i < sel.island_polys.size(); ++i)
            if (!sel.IsIslandSelected(i)) return false;
    } else if (mode == SelectionElement::Face || mode == SelectionElement::Element) {
        if (sel.selected_poly_count != mesh.P) return false;
    } else if (mode == SelectionElement::Edge) {
        if (sel.selected_edge_count != mesh.E || !EveryCornerSet(sel.loop_edge_selected, mesh.L)) return false;
    } else if (mode == SelectionElement::Vertex) {
        if (sel.selected_vert_count != mesh.V || !EveryCornerSet(sel.loop_selected, mesh.L)) return false;
    } else {
        return false;
    }
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i)
        if (c.IsIslandTransformLocked(i)) return false;
    return true;
}

// The targets of a big edge selection from marks over the corners instead
// of lists: the selected sides' corners (their ends), then the corners of
// the same island at the same vertex with the same UV that come along, then
// the corners that stay, found in passes over the selected edges, the
// vertices and the corners on the team. The same set the list gathering below keeps, in corner order (the
// same at any thread count). False, with nothing written, when a corner's
// island is outside the lock list (asked one by one there).
template <class PolyOk>
bool GatherEdgeTargetsByMarks(const SharedMesh& mesh, const SelectionState& sel, const std::vector<uint8_t>& islandLocked,
                              const PolyOk& polyOk, KeptSlots<uint8_t>& marks, std::vector<uint32_t>& out, UVBox& box) {
    const uint32_t L = mesh.L;
    const std::vector<uint32_t>& lp = sel.loop_poly;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<uint32_t>& edges = sel.GetSelectedEdgeIndices();
    const auto polyOf = [&](uint32_t l) { return l < lp.size() ? lp[l] : UVCanvas::kAllOnes; };
    enum : uint8_t { kNone = 0, kSide = 1, kAlong = 2 };
    // Left as it was: the team writes every mark first.
    uint8_t* const mark = marks.Take(L, L);
    const auto at = [&](uint32_t l) { return std::atomic_ref<uint8_t>(mark[l]); };
    std::atomic<bool> outside{false};
    const int64_t n = int64_t(edges.size());
#pragma omp parallel
    {
#pragma omp for schedule(static)
        for (int64_t l = 0; l < int64_t(L); ++l) mark[size_t(l)] = kNone;
#pragma omp for schedule(static, 4096)
        for (int64_t i = 0; i < n; ++i)
            for (uint32_t l : sel.GetEdgeLoops(edges[size_t(i)])) {
                if (l >= L || !polyOk(polyOf(l)) || !sel.IsLoopEdgeSelected(l)) continue;
                at(l).store(kSide, std::memory_order_relaxed);
                if (l < sel.loop_next.size() && sel.loop_next[l] < L)
                    at(sel.loop_next[l]).store(kSide, std::memory_order_relaxed);
            }
        // A corner that is no side's end is taken along by a side's end
        // beside it, vertex by vertex: a vertex whose corners are all ends,
        // or none, takes nothing (the ends' marks are only read here).
#pragma omp for schedule(static, 1024)
        for (int64_t v = 0; v < int64_t(mesh.V); ++v) {
            const std::span<const uint32_t> ring = sel.GetVertLoops(uint32_t(v));
            bool ends = false, others = false;
            for (uint32_t l : ring)
                if (l < L) (at(l).load(std::memory_order_relaxed) == kSide ? ends : others) = true;
            if (!ends || !others) continue;
            for (uint32_t c : ring) {
                if (c >= L || at(c).load(std::memory_order_relaxed) != kSide || size_t(c) >= lv.size() ||
                    lv[c] != int32_t(v))
                    continue;
                const uint32_t island = sel.GetPolyIsland(polyOf(c));
                if (island >= islandLocked.size()) {
                    outside.store(true, std::memory_order_relaxed);
                    continue;
                }
                if (islandLocked[island] != 0) continue;
                const float uc = mesh.uvs[2ull * c], vc = mesh.uvs[2ull * c + 1];
                for (uint32_t l2 : ring) {
                    if (l2 >= L || at(l2).load(std::memory_order_relaxed) == kSide) continue;
                    const uint32_t p2 = polyOf(l2);
                    if (!polyOk(p2) || sel.GetPolyIsland(p2) != island) continue;
                    if (std::fabs(uc - mesh.uvs[2ull * l2]) < 0.003f && std::fabs(vc - mesh.uvs[2ull * l2 + 1]) < 0.003f)
                        at(l2).store(kAlong, std::memory_order_relaxed);
                }
            }
        }
    }
    if (outside.load()) return false;
    // The corners that stay, and their box, in fixed chunks taken in order.
    constexpr size_t kChunk = 65536;
    const size_t chunks = vesk_uv::FixedChunks(L, kChunk);
    std::vector<UVBox> boxes(chunks);
    GatherChunksInto(out, L, kChunk, L, [&](size_t from, size_t to, std::vector<uint32_t>& part) {
        UVBox& b = boxes[from / kChunk];
        for (size_t l = from; l < to; ++l) {
            if (mark[l] == kNone || 2 * l + 1 >= mesh.uvs.size()) continue;
            const uint32_t p = polyOf(uint32_t(l));
            if (!polyOk(p)) continue;
            const uint32_t island = sel.GetPolyIsland(p);
            if (island >= islandLocked.size()) {
                outside.store(true, std::memory_order_relaxed);
                continue;
            }
            if (islandLocked[island] != 0) continue;
            part.push_back(uint32_t(l));
            b.Add(mesh.uvs[2 * l], mesh.uvs[2 * l + 1]);
        }
    });
    if (outside.load()) {
        out.clear();
        return false;
    }
    for (const UVBox& b : boxes) box.Merge(b);
    return true;
}

// The pools behind the walks' found lists and the kept lists of
// CollectSelectedUVLoops (see LentLists), one of each per calling thread.
std::vector<std::vector<uint32_t>>& FoundListPool() {
    thread_local std::vector<std::vector<uint32_t>> pool;
    return pool;
}
std::vector<std::vector<uint32_t>>& KeptListPool() {
    thread_local std::vector<std::vector<uint32_t>> pool;
    return pool;
}

}  // namespace

uint32_t LoopPoly(const UVCanvas& canvas, uint32_t l) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const auto& lp = doc.links.selection->loop_poly;
    return l < lp.size() ? lp[l] : UVCanvas::kAllOnes;
}

void UVCanvas::CollectSelectedUVLoops() {
    doc_.targets.selected_uv_loops.clear();
    doc_.targets.gizmo_valid = false;
    const SharedMesh& mesh = Mesh();
    // The kept lists let go of a larger mesh's storage (an edge's two
    // corners and their successors bound the candidates).
    if (doc_.targets.candidates.capacity() > 4ull * mesh.L + 65536) std::vector<uint32_t>().swap(doc_.targets.candidates);
    if (doc_.targets.working.capacity() > 2ull * mesh.L + 65536) std::vector<uint32_t>().swap(doc_.targets.working);
    FollowSharedSelection();
    auto finish = [&] {
        doc_.targets.selected_loops_dirty = false;
        doc_.targets.gizmo_pivot_dirty = false;
        doc_.targets.selected_loops_document_revision = doc_.document ? doc_.document->Revision() : 0;
    };
    if (!doc_.links.selection || mesh.uvs.empty() || mesh.L == 0 || !HasSelection(doc_.links.selection)) return finish();
    const SelectionState& sel = *doc_.links.selection;
    const uint32_t L = mesh.L;
    // A corner's polygon, read in place (asked per corner by every pass below).
    const auto& loopPolys = sel.loop_poly;
    const auto loopPoly = [&](uint32_t l) { return l < loopPolys.size() ? loopPolys[l] : kAllOnes; };
    auto islandOf = [&](uint32_t l) { return sel.GetPolyIsland(loopPoly(l)); };
    // Asked per corner: with nothing hidden every polygon in range is shown.
    const bool allShown = sel.hidden_poly_count == 0 && mesh.all_objects_visible;
    auto polyOk = [&](uint32_t p) { return p < mesh.P && (allShown || IsPolyShown(mesh, doc_.links.selection, p)); };
    if (WholeMeshIsTheTarget(*this, mesh, sel)) {
        UVBox all;
        if (GatherAllCorners(mesh, sel.loop_poly, doc_.targets.selected_uv_loops, all)) {
            SetGizmo(doc_.targets, all);
            return finish();
        }
        doc_.targets.selected_uv_loops.clear();
    }

    const SelectionElement mode = sel.element_mode;
    // Whether each island is locked, asked once per island instead of once
    // per corner (the lock lists are derived lazily on the first question).
    std::vector<uint8_t> islandLocked(sel.island_polys.size(), 0);
    for (uint32_t i = 0; i < islandLocked.size(); ++i) islandLocked[i] = IsIslandTransformLocked(i) ? 1 : 0;
    auto locked = [&](uint32_t i) { return i < islandLocked.size() ? islandLocked[i] != 0 : IsIslandTransformLocked(i); };
    // The marks cost a few passes over the corners and vertices whatever the
    // selection; the lists cost per selected edge about forty times what
    // the marks cost per corner (a 3D box of 226,278 edges of 2.87M corners:
    // 31 ms by the marks, 102 ms by the lists, the same corners).
    if (mode == SelectionElement::Edge && sel.GetSelectedEdgeIndices().size() >= std::max<size_t>(65536, L / 32)) {
        UVBox box;
        if (GatherEdgeTargetsByMarks(mesh, sel, islandLocked, polyOk, doc_.targets.corner_marks,
                                     doc_.targets.selected_uv_loops, box)) {
            if (!doc_.targets.selected_uv_loops.empty()) SetGizmo(doc_.targets, box);
            return finish();
        }
    }

    std::vector<uint32_t>& candidates = doc_.targets.candidates;
    candidates.clear();
    if (mode == SelectionElement::Island) {
        std::vector<uint32_t> islands;
        for (uint32_t i = 0; i < sel.island_polys.size(); ++i)
            if (sel.IsIslandSelected(i)) islands.push_back(i);
        for (const UVStackGroup& g : StackGroups()) {
            if (!g.lock_stack || g.island_ids.empty()) continue;
            const bool hit = std::any_of(g.island_ids.begin(), g.island_ids.end(), [&](uint32_t i) {
                return std::find(islands.begin(), islands.end(), i) != islands.end();
            });
            if (!hit) continue;
            for (uint32_t i : g.island_ids)
                if (std::find(islands.begin(), islands.end(), i) == islands.end()) islands.push_back(i);
        }
        if (islands.empty()) return finish();
        for (uint32_t i : islands) {
            if (IsIslandTransformLocked(i)) continue;
            for (uint32_t p : sel.GetIslandPolys(i)) {
                if (!polyOk(p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
                for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l)
                    candidates.push_back(l);
            }
        }
    } else {
        if (mode == SelectionElement::Face || mode == SelectionElement::Element) {
            for (uint32_t p : sel.GetSelectedPolyIndices()) {
                if (!polyOk(p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
                for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l)
                    candidates.push_back(l);
            }
        } else if (mode == SelectionElement::Edge) {
            // Each selected side's two corners, in edge order; a big
            // selection in fixed chunks on several threads taken in order,
            // so the list is the same at any thread count.
            const std::vector<uint32_t>& edges = sel.GetSelectedEdgeIndices();
            auto gather = [&](size_t first, size_t last, std::vector<uint32_t>& out) {
                for (size_t i = first; i < last; ++i)
                    for (uint32_t l : sel.GetEdgeLoops(edges[i])) {
                        if (l >= L || !polyOk(loopPoly(l)) || !sel.IsLoopEdgeSelected(l)) continue;
                        out.push_back(l);
                        if (l < sel.loop_next.size()) out.push_back(sel.loop_next[l]);
                    }
            };
            GatherChunksInto(candidates, edges.size(), 16384, 4ull * L + 65536, gather);
        } else {
            for (uint32_t v : sel.GetSelectedVertIndices())
                for (uint32_t l : sel.GetVertLoops(v))
                    if (l < L && polyOk(loopPoly(l)) && sel.IsLoopSelected(l)) candidates.push_back(l);
        }
    }

    // Working set in first-seen order: a hash set for few candidates, a
    // byte mask over the corners for many, and for a big selection the
    // first place of each corner in the candidates, found on the team and
    // then kept in chunks taken in order (the same list at any thread
    // count), doubling as the mask.
    std::vector<uint32_t>& working = doc_.targets.working;
    working.clear();
    std::unordered_set<uint32_t> seenSet;
    std::vector<uint8_t> seenMask;
    // Left as it was: the team writes every slot first.
    uint32_t* firstAt = nullptr;
    constexpr size_t kTeamCandidates = 65536;
    const bool team = candidates.size() >= kTeamCandidates && candidates.size() < size_t(kAllOnes);
    const bool useMask = !team && candidates.size() >= 4096;
    if (useMask) seenMask.assign(L, 0);
    auto insert = [&](uint32_t l) {
        if (team) {
            if (l >= L || firstAt[l] != kAllOnes) return;
            firstAt[l] = 0;
        } else if (useMask) {
            if (l >= L || seenMask[l]) return;
            seenMask[l] = 1;
        } else if (!seenSet.insert(l).second) {
            return;
        }
        working.push_back(l);
    };
    if (team) {
        firstAt = doc_.targets.first_at.Take(L, L);
        const int64_t n = int64_t(candidates.size());
#pragma omp parallel
        {
#pragma omp for schedule(static)
            for (int64_t l = 0; l < int64_t(L); ++l) firstAt[size_t(l)] = kAllOnes;
#pragma omp for schedule(static)
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t c = candidates[size_t(i)];
                if (c >= L) continue;
                std::atomic_ref<uint32_t> slot(firstAt[c]);
                uint32_t seen = slot.load(std::memory_order_relaxed);
                while (uint32_t(i) < seen && !slot.compare_exchange_weak(seen, uint32_t(i), std::memory_order_relaxed)) {
                }
            }
        }
        KeepFirstPlaces(candidates, firstAt, L, working);
    } else {
        for (uint32_t c : candidates) insert(c);
    }
    // The coincident corners the walks below add, per chunk of the working
    // set, after the working set in the order the corners are kept.
    LentLists found(FoundListPool());
    // Whether some corner lies in an island outside the lock list: it is
    // asked on this thread, in its place, and the lists are joined here.
    std::atomic<bool> outside{false};
    if (mode != SelectionElement::Island) {
        // The corners that share a selected corner's UV come along. Each
        // distinct candidate is walked once, in first-seen order (a repeated
        // candidate would find only corners already taken); the walks run in
        // fixed chunks on several threads and are taken in order, so the
        // list is the same at any thread count.
        const std::vector<int32_t>& lv = *mesh.loop_verts;
        // The walks read the distinct candidates, the working set's first n
        // entries: it grows only after them.
        const int64_t n = int64_t(working.size());
        constexpr int64_t kChunk = 8192;
        const int64_t chunks = (n + kChunk - 1) / kChunk;
        found.Take(size_t(std::max<int64_t>(chunks, 0)));
        // The corners of the same island at the same vertex whose UV lies
        // within 0.003 of corner c's, but for those `skip` names.
        const auto forEachCoincident = [&](uint32_t c, uint32_t island, const auto& skip, const auto& take) {
            const int32_t v = c < lv.size() ? lv[c] : -1;
            if (v < 0 || uint32_t(v) >= mesh.V) return;
            const float uc = mesh.uvs[2ull * c], vc = mesh.uvs[2ull * c + 1];
            for (uint32_t l2 : sel.GetVertLoops(uint32_t(v))) {
                if (l2 >= L || skip(l2)) continue;
                const uint32_t p2 = loopPoly(l2);
                if (!polyOk(p2) || sel.GetPolyIsland(p2) != island) continue;
                if (std::fabs(uc - mesh.uvs[2ull * l2]) < 0.003f && std::fabs(vc - mesh.uvs[2ull * l2 + 1]) < 0.003f)
                    take(l2);
            }
        };
        const auto walk = [&](int64_t chunk) {
            std::vector<uint32_t>& out = found[size_t(chunk)];
            const int64_t end = std::min(n, (chunk + 1) * kChunk);
            for (int64_t k = chunk * kChunk; k < end; ++k) {
                const uint32_t c = working[size_t(k)];
                if (c >= L) continue;
                const uint32_t island = islandOf(c);
                if (island < islandLocked.size() ? islandLocked[island] != 0 : true) {
                    if (island < islandLocked.size()) continue;
                    // An island outside the list: asked on this thread after
                    // the walks (see below).
                    outside.store(true, std::memory_order_relaxed);
                    out.push_back(kAllOnes);
                    out.push_back(c);
                    continue;
                }
                // A corner already in the working set would be passed over
                // when taken (the sets are only read during the walks).
                forEachCoincident(
                    c, island,
                    [&](uint32_t l2) { return team ? firstAt[l2] != kAllOnes : useMask && seenMask[l2] != 0; },
                    [&](uint32_t l2) { out.push_back(l2); });
            }
        };
        // A walk's list is its allocation: one that runs out ends the walks
        // (the UI thread refuses the step) instead of the process.
        plyra::platform::TeamAllocationFailure walksOutOfMemory;
#pragma omp parallel for schedule(static, 1) if (chunks > 1)
        for (int64_t chunk = 0; chunk < chunks; ++chunk) walksOutOfMemory.Run([&] { walk(chunk); });
        walksOutOfMemory.ThrowIfRanOut();
        std::vector<size_t> at(found.size() + 1, 0);
        for (size_t k = 0; k < found.size(); ++k) at[k + 1] = at[k] + found[k].size();
        if (team && !outside.load() && at.back() < size_t(kAllOnes)) {
            // A corner found by several walks is kept at its first place in
            // the chunks' lists taken in order, as the taking one by one
            // below would: the found corners were not in the working set, so
            // their slots of the first-place table are free to hold their
            // first place among the found ones.
            vesk_uv::EachChunk(found.size(), [&](size_t k) {
                for (size_t i = 0; i < found[k].size(); ++i) {
                    std::atomic_ref<uint32_t> slot(firstAt[found[k][i]]);
                    const uint32_t place = uint32_t(at[k] + i);
                    uint32_t seen = slot.load(std::memory_order_relaxed);
                    while (place < seen && !slot.compare_exchange_weak(seen, place, std::memory_order_relaxed)) {
                    }
                }
            });
            vesk_uv::EachChunk(found.size(), [&](size_t k) {
                std::vector<uint32_t>& list = found[k];
                size_t w = 0;
                for (size_t i = 0; i < list.size(); ++i)
                    if (firstAt[list[i]] == uint32_t(at[k] + i)) list[w++] = list[i];
                list.resize(w);
            });
        } else {
            for (const std::vector<uint32_t>& out : found)
                for (size_t i = 0; i < out.size(); ++i) {
                    if (out[i] != kAllOnes) {
                        insert(out[i]);
                        continue;
                    }
                    const uint32_t c = out[++i];
                    const uint32_t island = islandOf(c);
                    if (locked(island)) continue;
                    forEachCoincident(c, island, [](uint32_t) { return false; }, insert);
                }
            found.GiveBack();
        }
    }

    // The corners that stay, in working order then the found lists' order,
    // and their box. A big set is kept in fixed chunks on the team and taken
    // in order; an island outside the lock list is asked on this thread, in
    // its place.
    UVBox all;
    struct Kept {
        std::vector<uint32_t> loops;  // kAllOnes then a corner: asked afterwards
        UVBox box;
    };
    const auto keep = [&](uint32_t l, Kept& out) {
        out.loops.push_back(l);
        out.box.Add(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]);
    };
    constexpr size_t kKeepChunk = 32768;
    const size_t workingChunks = (working.size() + kKeepChunk - 1) / kKeepChunk;
    const size_t keepChunks = workingChunks + found.size();
    std::vector<Kept> kept(keepChunks);
    // The kept lists' storage comes from, and goes back to, the thread's pool.
    LentLists keptRoom(KeptListPool());
    keptRoom.Take(keepChunks);
    for (size_t k = 0; k < keepChunks; ++k) kept[k].loops.swap(keptRoom[k]);
    const auto keepFrom = [&](const uint32_t* list, size_t count, Kept& out) {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t l = list[i];
            if (2ull * l + 1 >= mesh.uvs.size()) continue;
            const uint32_t p = loopPoly(l);
            if (!polyOk(p)) continue;
            const uint32_t island = sel.GetPolyIsland(p);
            if (island >= islandLocked.size()) {
                outside.store(true, std::memory_order_relaxed);
                out.loops.push_back(kAllOnes);
                out.loops.push_back(l);
                continue;
            }
            if (islandLocked[island] == 0) keep(l, out);
        }
    };
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static, 1) if (keepChunks > 1)
    for (int64_t k = 0; k < int64_t(keepChunks); ++k) outOfMemory.Run([&] {
        if (size_t(k) < workingChunks) {
            const size_t from = size_t(k) * kKeepChunk;
            keepFrom(working.data() + from, std::min(working.size(), from + kKeepChunk) - from, kept[size_t(k)]);
        } else {
            const std::vector<uint32_t>& list = found[size_t(k) - workingChunks];
            keepFrom(list.data(), list.size(), kept[size_t(k)]);
        }
    });
    outOfMemory.ThrowIfRanOut();
    std::vector<size_t> keptAt(keepChunks + 1, 0);
    for (size_t k = 0; k < keepChunks; ++k) keptAt[k + 1] = keptAt[k] + kept[k].loops.size();
    std::vector<uint32_t>& targets = doc_.targets.selected_uv_loops;
    if (!outside.load() && keepChunks > 1) {
        // Joined on the team, each list into its place, into a block whose
        // pages the team wrote first when it must grow.
        plyra::platform::ReserveFreshLargeFitted(targets, keptAt.back(), plyra::platform::FirstTouch::Team);
        targets.resize(keptAt.back());
        vesk_uv::EachChunk(keepChunks, [&](size_t k) {
            std::copy(kept[k].loops.begin(), kept[k].loops.end(), targets.begin() + ptrdiff_t(keptAt[k]));
        });
        for (const Kept& out : kept) all.Merge(out.box);
    } else {
        targets.reserve(keptAt.back());
        for (const Kept& out : kept) {
            for (size_t i = 0; i < out.loops.size(); ++i) {
                if (out.loops[i] != kAllOnes) {
                    targets.push_back(out.loops[i]);
                    continue;
                }
                const uint32_t l = out.loops[++i];
                if (locked(sel.GetPolyIsland(loopPoly(l)))) continue;
                targets.push_back(l);
                all.Add(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]);
            }
            all.Merge(out.box);
        }
    }
    if (!targets.empty()) SetGizmo(doc_.targets, all);
    for (size_t k = 0; k < keepChunks; ++k) kept[k].loops.swap(keptRoom[k]);
    finish();
}

const std::vector<uint32_t>& UVCanvas::SelectedUVLoops() {
    if (SelectedLoopsStale()) CollectSelectedUVLoops();
    return doc_.targets.selected_uv_loops;
}

bool UVCanvas::SelectedLoopsStale() {
    FollowSharedSelection();
    // The corners' UVs decide which coincident corners move along and where
    // the gizmo box lies; an edit made through another view moved them.
    if (doc_.targets.selected_loops_document_revision != (doc_.document ? doc_.document->Revision() : 0))
        doc_.targets.selected_loops_dirty = doc_.targets.gizmo_pivot_dirty = true;
    return doc_.targets.selected_loops_dirty;
}

std::vector<uint32_t> CollectVisibleTargetLoops(const SharedMesh& mesh, const SelectionState* selection,
                                                const std::vector<uint32_t>& loops) {
    if (!loops.empty()) return loops;
    std::vector<uint32_t> out;
    std::vector<uint8_t> mask;
    if (!BuildHiddenPolyMask(mesh, selection, mask)) {
        out.resize(mesh.L);
        for (uint32_t l = 0; l < mesh.L; ++l) out[l] = l;
        return out;
    }
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    const size_t n = std::min<size_t>({size_t(mesh.P), sizes.size(), mask.size()});
    uint64_t offset = 0;
    for (size_t p = 0; p < n; ++p) {
        const int32_t s = sizes[p];
        if (s <= 0) continue;
        if (!mask[p])
            for (uint64_t l = offset; l < offset + uint64_t(s) && l < mesh.L; ++l) out.push_back(uint32_t(l));
        offset += uint64_t(s);
    }
    return out;
}

bool PolyHasInvertedFan(const SharedMesh& mesh, const SelectionState& sel, uint32_t p) {
    if (p + 1 >= sel.poly_loop_offsets.size()) return false;
    const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
    if (b < a + 3 || 2ull * b > mesh.uvs.size()) return false;
    const float* uv = mesh.uvs.data();
    for (uint32_t k = a + 1; k + 1 < b; ++k) {
        const double x1 = double(uv[2ull * k]) - uv[2ull * a], y1 = double(uv[2ull * k + 1]) - uv[2ull * a + 1];
        const double x2 = double(uv[2ull * (k + 1)]) - uv[2ull * a],
                     y2 = double(uv[2ull * (k + 1) + 1]) - uv[2ull * a + 1];
        const double cross = x1 * y2 - y1 * x2;
        if (!std::isfinite(cross) || cross <= 1e-10) return true;
    }
    return false;
}

std::vector<uint32_t> UVCanvas::CollectTargetIslands(bool fallbackToAll, bool preferInverted) {
    std::vector<uint32_t> out;
    SharedMesh& mesh = Mesh();
    if (!doc_.links.selection || mesh.uvs.empty() || mesh.L == 0) return out;
    RefreshIslandsIfDirty();
    const SelectionState& sel = *doc_.links.selection;
    std::unordered_set<uint32_t> set;
    auto add = [&](uint32_t island) {
        if (!IsIslandTransformLocked(island)) set.insert(island);
    };
    if (HasSelection(doc_.links.selection)) {
        switch (sel.element_mode) {
            case SelectionElement::Element:
                for (uint32_t e = 0; e < sel.element_polys.size(); ++e)
                    if (sel.IsElementSelected(e))
                        for (uint32_t p : sel.GetElementPolys(e)) add(sel.GetPolyIsland(p));
                break;
            case SelectionElement::Island:
                for (uint32_t i = 0; i < sel.island_polys.size(); ++i)
                    if (sel.IsIslandSelected(i)) add(i);
                break;
            case SelectionElement::Face:
                for (uint32_t p : sel.GetSelectedPolyIndices()) add(sel.GetPolyIsland(p));
                break;
            case SelectionElement::Edge:
                for (uint32_t e : sel.GetSelectedEdgeIndices())
                    for (uint32_t l : sel.GetEdgeLoops(e))
                        if (sel.IsLoopEdgeSelected(l)) add(sel.GetPolyIsland(LoopPoly(*this, l)));
                break;
            default:
                for (uint32_t l = 0; l < mesh.L; ++l)
                    if (sel.IsLoopSelected(l)) add(sel.GetPolyIsland(LoopPoly(*this, l)));
                break;
        }
        if (set.empty() && sel.selected_poly_count != 0)
            for (uint32_t p : sel.GetSelectedPolyIndices()) add(sel.GetPolyIsland(p));
        if (set.empty() && sel.selected_edge_count != 0)
            for (uint32_t e : sel.GetSelectedEdgeIndices())
                for (uint32_t l : sel.GetEdgeLoops(e)) add(sel.GetPolyIsland(LoopPoly(*this, l)));
    }
    if (!set.empty()) {
        out.assign(set.begin(), set.end());
        std::sort(out.begin(), out.end());
        return out;
    }
    if (!fallbackToAll) return out;
    std::vector<uint32_t> inverted;
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        if (IsIslandTransformLocked(i)) continue;
        bool visible = false, inv = false;
        for (uint32_t p : sel.island_polys[i]) {
            if (!IsPolyShown(mesh, doc_.links.selection, p)) continue;
            visible = true;
            if (!preferInverted) break;
            if (PolyHasInvertedFan(mesh, sel, p)) {
                inv = true;
                break;
            }
        }
        if (!visible) continue;
        out.push_back(i);
        if (inv) inverted.push_back(i);
    }
    if (preferInverted && !inverted.empty()) return inverted;
    return out;
}

void UVCanvas::RefreshIslandsIfDirty() {
    if (!doc_.marks.uv_islands_dirty || !doc_.links.selection) return;
    doc_.links.selection->RebuildUVIslands(Mesh(), false);
    doc_.marks.island_caches_dirty = true;
    doc_.marks.uv_islands_dirty = false;
    RederiveIslandKeyedState();
}

void UVCanvas::UpdateGizmoPivot() {
    // The collection leaves the box RefreshGizmoBounds would find again.
    CollectSelectedUVLoops();
    doc_.targets.gizmo_bounds_dirty = false;
    doc_.targets.gizmo_pivot_dirty = false;
}

void UVCanvas::RefreshGizmoBounds() {
    doc_.targets.gizmo_bounds_dirty = false;
    const SharedMesh& mesh = Mesh();
    const std::vector<uint32_t>& loops = doc_.targets.selected_uv_loops;
    // Fixed chunks on the team: a minimum and a maximum do not depend on the
    // order they are taken in, so the box is the same at any thread count.
    struct Box {
        float lu = 1e30f, hu = -1e30f, lv = 1e30f, hv = -1e30f;
    };
    constexpr int64_t kChunk = 65536;
    const int64_t chunks = (int64_t(loops.size()) + kChunk - 1) / kChunk;
    std::vector<Box> parts(size_t(std::max<int64_t>(chunks, 1)));
#pragma omp parallel for schedule(static) if (chunks > 1)
    for (int64_t k = 0; k < chunks; ++k) {
        Box& b = parts[size_t(k)];
        const size_t end = std::min(loops.size(), size_t(k + 1) * size_t(kChunk));
        for (size_t i = size_t(k) * size_t(kChunk); i < end; ++i) {
            const uint32_t l = loops[i];
            if (2ull * l + 1 >= mesh.uvs.size()) continue;
            const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
            if (!std::isfinite(u) || !std::isfinite(v)) continue;
            b.lu = std::min(b.lu, u), b.hu = std::max(b.hu, u), b.lv = std::min(b.lv, v), b.hv = std::max(b.hv, v);
        }
    }
    Box all;
    for (const Box& b : parts)
        all.lu = std::min(all.lu, b.lu), all.hu = std::max(all.hu, b.hu), all.lv = std::min(all.lv, b.lv),
        all.hv = std::max(all.hv, b.hv);
    doc_.targets.gizmo_valid = !loops.empty() && all.hu >= all.lu && all.hv >= all.lv;
    if (doc_.targets.gizmo_valid) {
        doc_.targets.gizmo_bounds = {all.lu, all.hu, all.lv, all.hv};
        doc_.targets.gizmo_pivot = {0.5f * (all.lu + all.hu), 0.5f * (all.lv + all.hv)};
    }
}

void RefreshGizmoIfStale(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (canvas.SelectedLoopsStale()) {
        canvas.CollectSelectedUVLoops();
        return;
    }
    if (!doc.targets.gizmo_pivot_dirty && !doc.targets.gizmo_bounds_dirty) return;
    canvas.RefreshGizmoBounds();
    doc.targets.gizmo_pivot_dirty = false;
}

bool SelectionMovedUnseen(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    return doc.links.selection && doc.links.selection->selection_revision != doc.seen.selection_revision_seen;
}

void KeepMovedCornersAsTargets(UVCanvas& canvas, const std::vector<uint32_t>& loops) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const SelectionState* sel = doc.links.selection;
    // Only a gesture on the targets of the selection as it still stands
    // keeps them; anything else gathers anew.
    const bool same = sel && sel->selection_revision == doc.seen.selection_revision_seen && !loops.empty() &&
                      vesk_uv::SameListOnTeam(loops, doc.targets.selected_uv_loops);
    if (!same) {
        MarkTargetsStale(canvas);
        canvas.UpdateGizmoPivot();
        return;
    }
    canvas.RefreshGizmoBounds();
    doc.targets.selected_loops_dirty = false;
    doc.targets.gizmo_pivot_dirty = false;
    doc.targets.selected_loops_document_revision = doc.document ? doc.document->Revision() : 0;
}

void UVCanvas::GizmoPivotRefreshNeeded() { doc_.targets.gizmo_pivot_dirty = true; }

void RebuildUVIslandsNow(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (!doc.links.selection) return;
    doc.links.selection->RebuildUVIslands(canvas.Mesh(), false);
    doc.marks.island_caches_dirty = true;
    doc.marks.uv_islands_dirty = false;
}

void SetGizmoBox(UVCanvas& canvas, const std::array<float, 4>& bounds, const std::array<float, 2>& pivot) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.targets.gizmo_bounds = bounds;
    doc.targets.gizmo_pivot = pivot;
}
