// Selection record: clearing, visibility, queries, element modes and the
// primitive select operations.

#include "core/selection/selection_state.h"

#include <algorithm>
#include <atomic>

#include "core/base/chunk_gather.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/mask_fill.h"
#include "core/selection/selection_internal.h"
#include "platform/platform_large_buffer.h"

using namespace plyra_selection_detail;

// The switch has no default case, so a value outside the enum drops to the final return and yields
// an empty string. Callers of the four label functions get a non-null pointer to a string literal,
// which they must not free.
const char* SelectionElementLabel(SelectionElement e) {
    switch (e) {
        case SelectionElement::Vertex: return "Vertex Mode";
        case SelectionElement::Edge: return "Edge Mode";
        case SelectionElement::Face: return "Face Mode";
        case SelectionElement::Island: return "Island Mode";
        case SelectionElement::Element: return "Element Mode";
    }
    return "";
}

const char* SelectionShapeLabel(SelectionShape s) {
    switch (s) {
        case SelectionShape::Wire: return "Live Wire Tool";
        case SelectionShape::Box: return "Box Marquee Tool";
        case SelectionShape::Lasso: return "Lasso Tool";
        case SelectionShape::Paint: return "Paint Brush Tool";
        case SelectionShape::TargetWeld: return "Target Weld Tool";
        case SelectionShape::RelaxBrush: return "Relax Brush Tool";
        case SelectionShape::Angle: return "Interactive Angle Tool";
    }
    return "";
}

const char* WeldModeLabel(WeldMode m) {
    switch (m) {
        case WeldMode::StitchAndMove: return "Stitch & Move Island";
        case WeldMode::OnSpot: return "On Spot";
        case WeldMode::Threshold: return "Threshold Distance";
        case WeldMode::Magnet: return "Magnet / Snapping";
    }
    return "";
}

const char* WeldPriorityLabel(WeldPriority p) {
    switch (p) {
        case WeldPriority::TargetToSource: return "Target -> Source";
        case WeldPriority::SourceToTarget: return "Source -> Target";
        case WeldPriority::Midpoint: return "Midpoint";
    }
    return "";
}

namespace plyra_selection_detail {

// Maps a polygon or edge index to the object whose range holds it. kNone comes back only for a
// mesh without objects. A single object is taken as the owner with no range check, and an index
// that no range holds falls back to object 0, so a result of 0 does not prove membership.
uint32_t FindOwner(const SharedMesh& mesh, RangeKind kind, uint32_t i) {
    const auto& objs = mesh.objects;
    const size_t n = objs.size();
    if (n == 0) return kNone;
    if (n == 1) return 0;
    auto holds = [&](size_t o) {
        uint32_t first, count;
        RangeOf(objs[o], kind, first, count);
        // Testing first <= i before the subtraction keeps i - first from wrapping, and comparing
        // the difference with count avoids forming first + count, which could overflow 32 bits.
        return first <= i && i - first < count;
    };
    // The binary search below needs range starts that do not decrease with the object index.
    // Without that order, or with four objects or fewer, a plain scan takes the first object that
    // holds i.
    if (n <= 4 || !mesh.object_ranges_monotonic) {
        for (size_t o = 0; o < n; ++o)
            if (holds(o)) return static_cast<uint32_t>(o);
        return 0;
    }
    // First object whose range starts after i.
    size_t lo = 0, hi = n;
    // With starts 0, 100, 250, 250, 400 and counts 100, 150, 150, 0, 50, index 260 ends at lo = 4,
    // the first start above 260. The walk back then passes the empty object 3 and accepts object
    // 2, since 260 - 250 = 10 is below 150.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        uint32_t first, count;
        RangeOf(objs[mid], kind, first, count);
        if (first > i) hi = mid; else lo = mid + 1;
    }
    // Even the first range starts after i, so nothing lies before it to walk back through, and the
    // fallback owner is returned.
    if (lo == 0) return 0;
    for (size_t j = lo; j-- > 0;) {
        uint32_t first, count;
        RangeOf(objs[j], kind, first, count);
        // An empty object can share its start with the real owner and sit after it, so it is
        // stepped over. The first non-empty object settles the search: if it does not hold i, the
        // walk stops.
        if (count == 0) continue;
        if (holds(j)) return static_cast<uint32_t>(j);
        break;
    }
    return 0;
}

// The kNone test covers a mesh with no objects, where nothing counts as locked. For an index
// outside the ranges the answer is object 0's lock, through FindOwner's fallback.
bool InLockedObject(const SharedMesh& mesh, RangeKind kind, uint32_t i) {
    const uint32_t o = FindOwner(mesh, kind, i);
    return o != kNone && o < mesh.objects.size() && mesh.objects[o].locked != 0;
}

bool IsEdgeLocked(const SharedMesh& mesh, uint32_t edge) {
    return InLockedObject(mesh, RangeKind::Edge, edge);
}

// One polygon in a locked object is enough to lock the whole island, because an island's polygon
// list is checked entry by entry rather than through one owner. An unknown island or a mesh
// without objects counts as unlocked.
bool IsIslandLocked(const SharedMesh& mesh, const SelectionState& sel, uint32_t island) {
    if (mesh.objects.empty() || island >= sel.island_polys.size()) return false;
    for (uint32_t p : sel.island_polys[island])
        if (InLockedObject(mesh, RangeKind::Poly, p)) return true;
    return false;
}

}  // namespace plyra_selection_detail

namespace {

// Index list rule for one byte of the polygon, vertex or edge mask.
void WriteIndexedByte(std::vector<uint8_t>& mask, uint32_t i, bool select, uint64_t& count,
                      std::vector<uint32_t>& list, uint8_t& dirty) {
    // The caller must have checked i against the mask size. A write that changes nothing leaves
    // count, list and dirty alone, so repeated selects of one entry neither count twice nor force
    // a rebuild.
    const bool cur = mask[i] != 0;
    if (cur == select) return;
    if (select) {
        mask[i] = 1;
        // The first entry of an empty selection gives a list that is exact at once, so it is
        // stored directly. A later one marks the list stale instead of being appended, since lists
        // are kept in ascending order: selecting 7 gives {7}, then selecting 3 raises count to 2
        // and the next query rebuilds {3, 7}.
        if (count == 0) {
            list.clear();
            list.push_back(i);
            dirty = 0;
        } else {
            dirty = 1;
        }
        ++count;
    } else {
        mask[i] = 0;
        // The count is unsigned, so the test stops it from wrapping to a huge value if mask and
        // count ever disagree.
        if (count > 0) --count;
        dirty = 1;
    }
}

// Masks from this size on are listed on the team: a whole selection of a
// million-triangle mesh lists millions of indices, and the list's first
// build (its pages new) took the view's frame tens of milliseconds.
constexpr size_t kTeamListMinBytes = size_t(1) << 18;
// The smallest mask that goes to the team, 262144 bytes, spans four chunks of this size.
constexpr size_t kListChunk = 65536;

// Rebuilds the cached index list from its mask when the dirty byte is set, otherwise returns it as
// it stands. Code that writes a mask without going through WriteIndexedByte must set the dirty
// byte and keep the count exact, because the count decides both the empty case and where the list
// ends.
const std::vector<uint32_t>& LazyIndices(const std::vector<uint8_t>& mask, uint64_t count,
                                         std::vector<uint32_t>& list, uint8_t& dirty) {
    if (count == 0) {
        list.clear();
        dirty = 0;
        return list;
    }
    if (!dirty) return list;
    if (mask.size() < kTeamListMinBytes) {
        list.clear();
        if (list.capacity() < count) list.reserve(count);
        // The walk stops once count entries are found, so a small selection near the start of the
        // mask does not cost a full scan.
        for (size_t i = 0; i < mask.size() && list.size() < count; ++i)
            if (mask[i]) list.push_back(static_cast<uint32_t>(i));
        dirty = 0;
        return list;
    }
    // Fixed chunks count their set bytes, then write them at their places:
    // the first `count` set indices, as the walk above takes them, at any
    // thread count.
    const int64_t chunks = int64_t(vesk_uv::FixedChunks(mask.size(), kListChunk));
    // Holds the number of set bytes per chunk at first. ChunkStarts then turns these into the
    // place where each chunk begins writing: counts 3, 0, 5 become starts 0, 3, 3 with a total of
    // 8.
    std::vector<uint64_t> at(size_t(chunks), 0);
#pragma omp parallel for schedule(static)
    for (int64_t k = 0; k < chunks; ++k) {
        const size_t from = size_t(k) * kListChunk, to = std::min(mask.size(), from + kListChunk);
        uint64_t n = 0;
        for (size_t i = from; i < to; ++i) n += mask[i] != 0 ? 1 : 0;
        at[size_t(k)] = n;
    }
    // Taking the smaller of the two figures keeps the list from growing beyond count when the mask
    // holds more set bytes than were counted.
    const uint64_t total = std::min<uint64_t>(count, vesk_uv::ChunkStarts(at));
    // The list keeps its old length into the resize: every entry is written
    // below, and a list emptied first had the resize clear all of it on
    // this thread (a million edges' list in a selection change's frame).
    plyra::platform::ReserveFreshLarge(list, size_t(total), plyra::platform::FirstTouch::Team);
    list.resize(size_t(total));
#pragma omp parallel for schedule(static)
    for (int64_t k = 0; k < chunks; ++k) {
        uint64_t o = at[size_t(k)];
        // A chunk whose first place lies at or past the end has nothing to write, which happens
        // when count cut the total short or when no set bytes follow.
        if (o >= total) continue;
        const size_t from = size_t(k) * kListChunk, to = std::min(mask.size(), from + kListChunk);
        // Chunks write to separate stretches of the list, so the threads need no locking. The o <
        // total test ends the chunk in which a shortened total falls.
        for (size_t i = from; i < to && o < total; ++i)
            if (mask[i] != 0) list[size_t(o++)] = static_cast<uint32_t>(i);
    }
    dirty = 0;
    return list;
}

bool AnySet(const std::vector<uint8_t>& m) {
    return std::any_of(m.begin(), m.end(), [](uint8_t b) { return b != 0; });
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle and visibility

namespace {

// Revisions are handed out in blocks per thread, so that the many small
// select calls of one gesture cost a counter step each; workers change their
// own copies on other threads and still never repeat a value.
uint64_t NextSelectionRevision() {
    // Starting at 1 means the first block begins at 1048576, so the value 0 is not handed out as a
    // revision.
    static std::atomic<uint64_t> blocks{1};
    constexpr uint64_t kBlock = uint64_t(1) << 20;
    thread_local uint64_t next = 0, end = 0;
    // Both thread-local bounds start at 0, so a thread's first call also lands here and fetches a
    // block. Values are unique but not ordered across threads: one thread may hold 1048576 onward
    // while another already returned 2097152. Compare revisions for equality, not for which is
    // newer.
    if (next == end) {
        next = blocks.fetch_add(1, std::memory_order_relaxed) * kBlock;
        end = next + kBlock;
    }
    return next++;
}

}  // namespace

// Mutators call this before their range checks, so the revision can move even when a call ends up
// changing nothing. A changed revision means the selection may differ, and an equal one means it
// was not touched.
void SelectionState::TouchSelection() { selection_revision = NextSelectionRevision(); }

// Clears the selection by one of two routes: small selections are undone entry by entry through
// their index lists, large ones by filling the masks whole. The work for a few selected items then
// does not grow with the mesh. Remembered islands and hidden polygons are left as they are.
void SelectionState::DeselectAll() {
    TouchSelection();
    path_anchor_edge = kNone;
    path_anchor_poly = kNone;
    // Group flags are tested apart from the counts because they have no counter of their own. A
    // flag left set with zero selected polygons would otherwise slip past the early return.
    const bool flags_set = AnySet(island_selected) || AnySet(element_selected);
    if (selected_poly_count == 0 && selected_vert_count == 0 && selected_edge_count == 0 &&
        selected_loop_count == 0 && !flags_set)
        return;
    // Whole filling is also chosen when the entry walk has no starting point: selected corners
    // with no selected polygon or vertex to reach them from, or group flags without selected
    // polygons in a table too long for the short fills further down.
    const bool whole =
        selected_poly_count > 9999 || selected_vert_count > 9999 || selected_edge_count > 9999 ||
        selected_loop_count > 9999 ||
        (selected_loop_count > 0 && selected_poly_count == 0 && selected_vert_count == 0) ||
        (selected_poly_count == 0 && flags_set &&
         (island_selected.size() > 9999 || element_selected.size() > 9999));
    if (whole) {
        for (std::vector<uint8_t>* m : {&poly_selected, &loop_selected, &vert_selected, &edge_selected,
                                        &loop_edge_selected, &island_selected, &element_selected})
            FillMask(*m, 0);
    } else {
        // Counts the corners really cleared. A corner reached first through its polygon and then
        // through its vertex is counted once, since the second visit finds its byte already zero.
        uint64_t loops_cleared = 0;
        // The index list is brought up to date from the mask before the loop body clears any byte.
        // That is why the counts and dirty flags must stay untouched until the walks are over.
        for (uint32_t p : GetSelectedPolyIndices()) {
            if (p < poly_selected.size()) poly_selected[p] = 0;
            if (p < poly_island.size() && poly_island[p] < island_selected.size())
                island_selected[poly_island[p]] = 0;
            if (p < poly_element.size() && poly_element[p] < element_selected.size())
                element_selected[poly_element[p]] = 0;
            if (size_t(p) + 1 < poly_loop_offsets.size()) {
                for (uint32_t l = poly_loop_offsets[p]; l < poly_loop_offsets[p + 1]; ++l) {
                    if (l < loop_selected.size() && loop_selected[l]) {
                        loop_selected[l] = 0;
                        ++loops_cleared;
                    }
                    if (l < loop_edge_selected.size()) loop_edge_selected[l] = 0;
                }
            }
        }
        // Short flag tables are wiped completely, which also removes flags that no selected
        // polygon led to. Longer tables rely on the walk over the polygons above.
        if (!island_selected.empty() && island_selected.size() <= 9999)
            std::fill(island_selected.begin(), island_selected.end(), 0);
        if (!element_selected.empty() && element_selected.size() <= 9999)
            std::fill(element_selected.begin(), element_selected.end(), 0);
        for (uint32_t e : GetSelectedEdgeIndices()) {
            if (e < edge_selected.size()) edge_selected[e] = 0;
            for (uint32_t l : GetEdgeLoops(e))
                if (l < loop_edge_selected.size()) loop_edge_selected[l] = 0;
        }
        for (uint32_t v : GetSelectedVertIndices()) {
            if (v < vert_selected.size()) vert_selected[v] = 0;
            for (uint32_t l : GetVertLoops(v))
                if (l < loop_selected.size() && loop_selected[l]) {
                    loop_selected[l] = 0;
                    ++loops_cleared;
                }
        }
        // Corners that belong to no polygon range and no vertex (damaged
        // tables) cannot be reached entry by entry; when some selected corner
        // was not reached, clear the corner masks whole so that no stale byte
        // outlives its count.
        if (loops_cleared < selected_loop_count) {
            std::fill(loop_selected.begin(), loop_selected.end(), 0);
            std::fill(loop_edge_selected.begin(), loop_edge_selected.end(), 0);
        }
    }
    // Counts, lists and dirty flags are reset together at the end. Empty lists match the zero
    // counts, so the lists are marked current rather than stale.
    selected_poly_count = selected_vert_count = selected_edge_count = selected_loop_count = 0;
    selected_poly_indices.clear();
    selected_edge_indices.clear();
    selected_vert_indices.clear();
    poly_indices_dirty = edge_indices_dirty = vert_indices_dirty = 0;
}

// After this, entering Island mode restores nothing until leaving that mode with selected polygons
// records a new set.
void SelectionState::ClearRememberedIslandSelection() {
    remembered_island_polys.clear();
    has_remembered_islands = 0;
}

// Reveals polygons hidden one by one. Polygons hidden through their object are tracked in
// poly_object_hidden and stay hidden until SyncObjectVisibility runs against a mesh whose objects
// are visible.
void SelectionState::ShowAllHidden() {
    TouchSelection();
    std::fill(poly_hidden.begin(), poly_hidden.end(), 0);
    hidden_poly_count = 0;
    ++visibility_revision;
}

// Expands the per-object visibility of the mesh into one byte per polygon. When all objects are
// visible the table is emptied instead of zeroed, so readers must check its size before indexing.
void SelectionState::SyncObjectVisibility(const SharedMesh& mesh) {
    TouchSelection();
    any_object_hidden = mesh.all_objects_visible ? 0 : 1;
    const uint32_t P = mesh.P;
    if (any_object_hidden && P > 0) {
        poly_object_hidden.assign(P, 0);
        for (const auto& o : mesh.objects) {
            if (o.visible || o.poly_count == 0) continue;
            // Start and end are clamped to the polygon count, and the sum is taken in 64 bits so
            // that a large start plus count cannot wrap. With P = 100, a range starting at 90 with
            // 20 polygons marks 90 to 99.
            const uint64_t b = std::min<uint64_t>(o.poly_first, P);
            const uint64_t e = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, P);
            for (uint64_t p = b; p < e; ++p) poly_object_hidden[p] = 1;
        }
    } else {
        poly_object_hidden.clear();
    }
    ++visibility_revision;
}

// ---------------------------------------------------------------------------
// Queries

bool SelectionState::IsIslandSelected(uint32_t i) const {
    return i < island_selected.size() && island_selected[i];
}
bool SelectionState::IsElementSelected(uint32_t i) const {
    return i < element_selected.size() && element_selected[i];
}
bool SelectionState::IsObjectSelected(uint32_t element, const SharedMesh&) const {
    return IsElementSelected(element);
}

// An unknown polygon yields 0, which is also a valid element index, so check the polygon first
// where the difference matters.
uint32_t SelectionState::GetPolyElement(uint32_t poly) const {
    return poly < poly_element.size() ? poly_element[poly] : 0;
}

// An unknown island gets a shared static empty list, so the returned reference remains valid. A
// reference to a real list lasts only as long as island_polys is not rebuilt.
const std::vector<uint32_t>& SelectionState::GetIslandPolys(uint32_t island) const {
    static const std::vector<uint32_t> empty;
    return island < island_polys.size() ? island_polys[island] : empty;
}
const std::vector<uint32_t>& SelectionState::GetElementPolys(uint32_t element) const {
    static const std::vector<uint32_t> empty_polys;
    return element < element_polys.size() ? element_polys[element] : empty_polys;
}


// Looks up an edge by its two vertices in either order. Edges are filed under their smaller
// vertex, so FindEdge(9, 4) searches the entries of vertex 4 for other_vertex 9. kNone means that
// no such edge is listed.
uint32_t SelectionState::FindEdge(uint32_t v0, uint32_t v1) const {
    const uint32_t a = std::min(v0, v1), b = std::max(v0, v1);
    // Vertex a needs both its own offset and the next one, hence the test on a + 1. Widening to
    // size_t first keeps the addition from wrapping when a is kNone.
    if (size_t(a) + 1 >= vert_edge_offsets.size()) return kNone;
    const uint32_t beg = vert_edge_offsets[a], end = vert_edge_offsets[a + 1];
    if (end <= beg) return kNone;
    for (uint32_t k = beg; k < end && k < vert_edge_entries.size(); ++k)
        if (vert_edge_entries[k].other_vertex == b) return vert_edge_entries[k].edge;
    return kNone;
}

// The three getters are const yet may rewrite the cached list and its dirty byte, so two threads
// must not call the same one while its list is stale. The returned reference shows later rebuilds,
// so copy the list if it must outlive further selection changes.
const std::vector<uint32_t>& SelectionState::GetSelectedPolyIndices() const {
    return LazyIndices(poly_selected, selected_poly_count, selected_poly_indices, poly_indices_dirty);
}
const std::vector<uint32_t>& SelectionState::GetSelectedEdgeIndices() const {
    return LazyIndices(edge_selected, selected_edge_count, selected_edge_indices, edge_indices_dirty);
}
const std::vector<uint32_t>& SelectionState::GetSelectedVertIndices() const {
    return LazyIndices(vert_selected, selected_vert_count, selected_vert_indices, vert_indices_dirty);
}

// ---------------------------------------------------------------------------
// Primitive selection

void SelectionState::SelectPolyInternal(uint32_t poly, bool select, bool update_flags) {
    TouchSelection();
    if (poly >= poly_selected.size()) return;
    WriteIndexedByte(poly_selected, poly, select, selected_poly_count, selected_poly_indices,
                     poly_indices_dirty);
    if (size_t(poly) + 1 < poly_loop_offsets.size()) {
        for (uint32_t l = poly_loop_offsets[poly]; l < poly_loop_offsets[poly + 1]; ++l) {
            if (l >= loop_selected.size()) continue;
            if (select && loop_selected[l] != 1) {
                loop_selected[l] = 1;
                ++selected_loop_count;
            } else if (!select && loop_selected[l]) {
                loop_selected[l] = 0;
                if (selected_loop_count > 0) --selected_loop_count;
            }
        }
    }
    if (!update_flags) return;
    if (poly < poly_island.size() && poly_island[poly] < island_selected.size()) {
        const uint32_t isl = poly_island[poly];
        if (select) {
            island_selected[isl] = 1;
        } else if (isl < island_polys.size()) {
            bool any = false;
            for (uint32_t q : island_polys[isl])
                if (q < poly_selected.size() && poly_selected[q]) { any = true; break; }
            island_selected[isl] = any ? 1 : 0;
        }
    }
    if (poly < poly_element.size() && poly_element[poly] < element_selected.size()) {
        const uint32_t el = poly_element[poly];
        if (select) {
            element_selected[el] = 1;
        } else if (el < element_polys.size()) {
            bool any = false;
            for (uint32_t q : element_polys[el])
                if (q < poly_selected.size() && poly_selected[q]) { any = true; break; }
            element_selected[el] = any ? 1 : 0;
        }
    }
}

void SelectionState::SelectPoly(uint32_t poly, bool select) { SelectPolyInternal(poly, select, true); }

// Carries the vertex state to all its corners, overriding corners that were set one at a time.
// Polygon bytes and group flags are not updated, even if the change completes or breaks up a
// polygon.
void SelectionState::SelectVert(uint32_t vertex, bool select) {
    TouchSelection();
    if (vertex >= vert_selected.size()) return;
    WriteIndexedByte(vert_selected, vertex, select, selected_vert_count, selected_vert_indices,
                     vert_indices_dirty);
    for (uint32_t l : GetVertLoops(vertex)) {
        if (l >= loop_selected.size()) continue;
        if (select && loop_selected[l] != 1) {
            loop_selected[l] = 1;
            ++selected_loop_count;
        } else if (!select && loop_selected[l]) {
            loop_selected[l] = 0;
            if (selected_loop_count > 0) --selected_loop_count;
        }
    }
}

void SelectionState::SelectEdge(uint32_t edge, bool select) {
    TouchSelection();
    if (edge >= edge_selected.size()) return;
    WriteIndexedByte(edge_selected, edge, select, selected_edge_count, selected_edge_indices,
                     edge_indices_dirty);
    // Corner edge bytes have no running count, so they are written directly without first testing
    // for a change.
    for (uint32_t l : GetEdgeLoops(edge))
        if (l < loop_edge_selected.size()) loop_edge_selected[l] = select ? 1 : 0;
}

// Gives the masks the same values as calling SelectEdge per entry, but a long list is written by
// several threads and takes a single new revision. An empty list leaves the revision alone.
void SelectionState::SelectEdges(std::span<const uint32_t> edges, bool select) {
    constexpr size_t kTeamEdges = 4096;
    if (edges.size() < kTeamEdges) {
        for (uint32_t e : edges) SelectEdge(e, select);
        return;
    }
    TouchSelection();
    const int64_t n = int64_t(edges.size());
    const uint8_t value = select ? 1 : 0;
    // An edge listed twice writes the same bytes alike; its first changer
    // counts it.
    int64_t changed = 0;
#pragma omp parallel for schedule(static) reduction(+ : changed)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t edge = edges[size_t(i)];
        if (edge >= edge_selected.size()) continue;
        std::atomic_ref<uint8_t> flag(edge_selected[edge]);
        // The plain load skips the costlier exchange when the byte already has the value. When two
        // threads race on one edge, the exchange hands the old value to just one of them, so the
        // edge is counted once.
        if (flag.load(std::memory_order_relaxed) != value && flag.exchange(value, std::memory_order_relaxed) != value)
            ++changed;
        for (uint32_t l : GetEdgeLoops(edge))
            if (l < loop_edge_selected.size())
                std::atomic_ref<uint8_t>(loop_edge_selected[l]).store(value, std::memory_order_relaxed);
    }
    if (changed == 0) return;
    // The threads do not maintain the index list, so it is rebuilt from the mask at the next
    // query.
    edge_indices_dirty = 1;
    // Signed arithmetic with a floor of 0 keeps a deselection from wrapping the count if it was
    // lower than the number of bytes cleared.
    const int64_t count = select ? int64_t(selected_edge_count) + changed : int64_t(selected_edge_count) - changed;
    selected_edge_count = decltype(selected_edge_count)(std::max<int64_t>(count, 0));
}

// Sets one corner and then derives its vertex: a vertex is selected while at least one of its
// corners is. For a vertex with corners 4, 9 and 12, deselecting 4 while 9 is still set keeps the
// vertex selected.
void SelectionState::SelectLoop(uint32_t loop, bool select) {
    TouchSelection();
    if (loop >= loop_selected.size()) return;
    if ((loop_selected[loop] != 0) != select) {
        loop_selected[loop] = select ? 1 : 0;
        if (select) ++selected_loop_count;
        else if (selected_loop_count > 0) --selected_loop_count;
    }
    if (loop >= loop_vert.size()) return;
    const uint32_t v = loop_vert[loop];
    if (v >= vert_selected.size()) return;
    auto ensure_selected = [&] {
        if (vert_selected[v] != 1) {
            vert_selected[v] = 1;
            ++selected_vert_count;
            vert_indices_dirty = 1;
        }
    };
    if (select) {
        ensure_selected();
        return;
    }
    for (uint32_t l : GetVertLoops(v)) {
        if (l < loop_selected.size() && loop_selected[l]) {
            // This can also switch a vertex on during a deselect. SelectPolyInternal sets corners
            // without touching vertex bytes, so a remaining corner may be selected while its
            // vertex is not yet.
            ensure_selected();
            return;
        }
    }
    if (vert_selected[v]) {
        vert_selected[v] = 0;
        if (selected_vert_count > 0) --selected_vert_count;
        vert_indices_dirty = 1;
    }
}

// Selects an edge as seen from one corner. Unless the edge is marked as a UV split, corners of it
// in the same island follow, while those in other islands keep their state. The edge itself is
// then selected if one of its corners still is.
void SelectionState::SelectLoopEdge(uint32_t loop, bool select) {
    TouchSelection();
    if (loop >= loop_edge_selected.size()) return;
    loop_edge_selected[loop] = select ? 1 : 0;
    const uint32_t poly = loop < loop_poly.size() ? loop_poly[loop] : 0;
    const uint32_t island = poly < poly_island.size() ? poly_island[poly] : 0;
    if (loop >= loop_edge.size()) return;
    const uint32_t edge = loop_edge[loop];
    // The signed test rejects indices with the top bit set, which includes an all-ones marker for
    // no edge. The corner's own byte has already been written by then and keeps its new value.
    if (static_cast<int32_t>(edge) < 0 || edge >= edge_selected.size()) return;
    const auto corners = GetEdgeLoops(edge);
    const bool split = edge < uv_split_edges.size() && uv_split_edges[edge];
    if (!split) {
        // Take an unsplit edge with corner 10 in island 2 and corner 31 in island 5. Deselecting
        // 10 leaves 31 set and the edge selected. If both were in island 2, 31 would follow and
        // the edge would be deselected.
        for (uint32_t l : corners) {
            if (l == loop || l >= loop_edge_selected.size()) continue;
            if (l >= loop_poly.size()) continue;
            const uint32_t p = loop_poly[l];
            if (p >= poly_island.size()) continue;
            if (poly_island[p] == island) loop_edge_selected[l] = select ? 1 : 0;
        }
    }
    bool any = false;
    for (uint32_t l : corners)
        if (l < loop_edge_selected.size() && loop_edge_selected[l]) { any = true; break; }
    if (any) {
        if (edge_selected[edge] != 1) {
            edge_selected[edge] = 1;
            ++selected_edge_count;
            edge_indices_dirty = 1;
        }
    } else if (edge_selected[edge]) {
        edge_selected[edge] = 0;
        if (selected_edge_count > 0) --selected_edge_count;
        edge_indices_dirty = 1;
    }
}

// Long lists differ from repeated SelectLoopEdge calls in taking one revision and in deriving
// edges after all corner bytes are written, so the outcome does not depend on thread timing.
void SelectionState::SelectLoopEdges(std::span<const uint32_t> loops, bool select) {
    constexpr size_t kTeamLoops = 4096;
    if (loops.size() < kTeamLoops) {
        for (uint32_t l : loops) SelectLoopEdge(l, select);
        return;
    }
    TouchSelection();
    const int64_t n = int64_t(loops.size());
    const uint8_t value = select ? 1 : 0;
    // The edge of a listed corner, kNone when SelectLoopEdge would stop
    // before it.
    auto edgeOf = [&](uint32_t loop) {
        if (loop >= loop_edge_selected.size() || loop >= loop_edge.size()) return kNone;
        const uint32_t edge = loop_edge[loop];
        return (static_cast<int32_t>(edge) < 0 || edge >= edge_selected.size()) ? kNone : edge;
    };
    // Every listed corner and its twins of the same island take the value
    // first (two corners of one edge write the same bytes alike), then each
    // touched edge is set from its corners; its first setter counts it.
    // When selecting, a listed corner among its edge's corners makes the
    // edge selected whatever the others hold, so that edge is set in the
    // first pass; the second pass (a walk over each edge's corners again,
    // half of a big box's time) runs only for a deselection or when some
    // corner is missing from its edge's corners.
    int64_t added = 0, removed = 0;
    std::atomic<bool> walk_again{!select};
#pragma omp parallel reduction(+ : added, removed)
    {
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t loop = loops[size_t(i)];
            if (loop >= loop_edge_selected.size()) continue;
            std::atomic_ref<uint8_t>(loop_edge_selected[loop]).store(value, std::memory_order_relaxed);
            const uint32_t edge = edgeOf(loop);
            if (edge == kNone) continue;
            const std::span<const uint32_t> corners = GetEdgeLoops(edge);
            bool listed = false;
            if (edge < uv_split_edges.size() && uv_split_edges[edge]) {
                // On a split edge the twins keep their state, so the search serves just to confirm
                // that this corner appears in the edge's table.
                listed = std::find(corners.begin(), corners.end(), loop) != corners.end();
            } else {
                const uint32_t poly = loop < loop_poly.size() ? loop_poly[loop] : 0;
                const uint32_t island = poly < poly_island.size() ? poly_island[poly] : 0;
                for (uint32_t l : corners) {
                    if (l == loop) {
                        listed = true;
                        continue;
                    }
                    if (l >= loop_edge_selected.size() || l >= loop_poly.size()) continue;
                    const uint32_t p = loop_poly[l];
                    if (p < poly_island.size() && poly_island[p] == island)
                        std::atomic_ref<uint8_t>(loop_edge_selected[l]).store(value, std::memory_order_relaxed);
                }
            }
            if (!select) continue;
            if (!listed) {
                walk_again.store(true, std::memory_order_relaxed);
                continue;
            }
            std::atomic_ref<uint8_t> flag(edge_selected[edge]);
            if (flag.load(std::memory_order_relaxed) != 1 && flag.exchange(1, std::memory_order_relaxed) != 1) ++added;
        }
        // The first loop ends with a barrier, so all threads read the same final flag here and
        // either all enter the second loop or none do, as OpenMP requires of a shared loop. The
        // barrier also means the corner bytes are complete before edges are derived from them.
        if (walk_again.load(std::memory_order_relaxed)) {
#pragma omp for schedule(static)
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t edge = edgeOf(loops[size_t(i)]);
                if (edge == kNone) continue;
                bool any = false;
                for (uint32_t l : GetEdgeLoops(edge))
                    if (l < loop_edge_selected.size() &&
                        std::atomic_ref<uint8_t>(loop_edge_selected[l]).load(std::memory_order_relaxed)) {
                        any = true;
                        break;
                    }
                // An edge already counted in the first pass has its byte set, so this pass does
                // not add it again, and several corners of one edge still change the count at most
                // once.
                std::atomic_ref<uint8_t> flag(edge_selected[edge]);
                if (any) {
                    if (flag.load(std::memory_order_relaxed) != 1 && flag.exchange(1, std::memory_order_relaxed) != 1)
                        ++added;
                } else if (flag.load(std::memory_order_relaxed) != 0 &&
                           flag.exchange(0, std::memory_order_relaxed) != 0) {
                    ++removed;
                }
            }
        }
    }
    if (added + removed == 0) return;
    edge_indices_dirty = 1;
    const int64_t count = int64_t(selected_edge_count) + added - removed;
    selected_edge_count = decltype(selected_edge_count)(std::max<int64_t>(count, 0));
}

// The argument is a polygon index, not an island index: the island holding that polygon is the one
// selected. Use SelectIslandById when the island is already known.
void SelectionState::SelectIsland(uint32_t poly, bool select) {
    TouchSelection();
    if (poly < poly_island.size()) SelectIslandById(poly_island[poly], select);
}

namespace {
void SortUnique(std::vector<uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}
}  // namespace

namespace {

// Selects or deselects the polygons of one group (an island or a 3D element)
// and keeps the flags of the other grouping in step: a group of the other kind
// is selected when the group selected here reaches it, and deselected once
// none of its polygons is left selected. Hidden polygons are skipped when
// selecting. Returns whether any member of the group ends selected.
bool SelectPolyGroup(SelectionState& s, const std::vector<uint32_t>& polys, bool select,
                     const std::vector<uint32_t>& poly_other, std::vector<uint8_t>& other_selected,
                     const std::vector<std::vector<uint32_t>>& other_polys) {
    // Two sources of hiding matter, polygons hidden singly and those hidden through their object.
    // When neither is in use the per-polygon test is skipped.
    const bool filter = s.hidden_poly_count != 0 || s.any_object_hidden;
    std::vector<uint32_t> touched;
    // Counts polygons that end up selected, including hidden ones that were selected before. While
    // deselecting it stays 0 and hidden polygons are cleared too, so the result is false.
    // Selecting a group of four with one hidden, unselected polygon gives 3 and returns true; if
    // all four are hidden and unselected, it returns false.
    uint64_t members = 0;
    auto corners = [&](uint32_t p, bool sel) {
        if (size_t(p) + 1 >= s.poly_loop_offsets.size()) return;
        for (uint32_t l = s.poly_loop_offsets[p]; l < s.poly_loop_offsets[p + 1]; ++l) {
            if (l >= s.loop_selected.size()) continue;
            if (sel && s.loop_selected[l] != 1) {
                s.loop_selected[l] = 1;
                ++s.selected_loop_count;
            } else if (!sel && s.loop_selected[l]) {
                s.loop_selected[l] = 0;
                if (s.selected_loop_count > 0) --s.selected_loop_count;
            }
        }
    };
    for (uint32_t p : polys) {
        if (select && filter &&
            ((p < s.poly_hidden.size() && s.poly_hidden[p]) ||
             (p < s.poly_object_hidden.size() && s.poly_object_hidden[p]))) {
            if (p < s.poly_selected.size() && s.poly_selected[p]) ++members;
            continue;
        }
        if (p < s.poly_selected.size())
            WriteIndexedByte(s.poly_selected, p, select, s.selected_poly_count, s.selected_poly_indices,
                             s.poly_indices_dirty);
        corners(p, select);
        if (p < poly_other.size()) touched.push_back(poly_other[p]);
        if (select) ++members;
    }
    // Many polygons of a group lead to the same counterpart, so duplicates are dropped to have
    // each one rescanned once at most.
    SortUnique(touched);
    for (uint32_t g : touched) {
        if (g >= other_selected.size()) continue;
        if (select && members) {
            other_selected[g] = 1;
        } else if (g < other_polys.size()) {
            bool any = false;
            for (uint32_t q : other_polys[g])
                if (q < s.poly_selected.size() && s.poly_selected[q]) { any = true; break; }
            other_selected[g] = any ? 1 : 0;
        }
    }
    return members != 0;
}

}  // namespace

// Treats elements as the other grouping, so their flags follow the polygons changed here.
// Selecting an island whose polygons are all hidden and unselected leaves its flag clear.
void SelectionState::SelectIslandById(uint32_t island, bool select) {
    TouchSelection();
    if (island >= island_polys.size() || island_polys[island].empty()) return;
    const bool any = SelectPolyGroup(*this, island_polys[island], select, poly_element, element_selected, element_polys);
    if (island < island_selected.size()) island_selected[island] = any ? 1 : 0;
    poly_indices_dirty = 1;
}

// The mirror of SelectIslandById: the polygons come from the element, and the flags of the islands
// they reach are updated alongside.
void SelectionState::SelectElement(uint32_t element, bool select) {
    TouchSelection();
    if (element >= element_polys.size() || element_polys[element].empty()) return;
    const bool any = SelectPolyGroup(*this, element_polys[element], select, poly_island, island_selected, island_polys);
    if (element < element_selected.size()) element_selected[element] = any ? 1 : 0;
    poly_indices_dirty = edge_indices_dirty = vert_indices_dirty = 1;
}

// Takes an element index and forwards it unchanged; the mesh argument is not used.
void SelectionState::SelectObject(uint32_t element, bool select, const SharedMesh&) {
    TouchSelection();
    SelectElement(element, select);
}

void SelectionState::SelectElementByPoly(uint32_t poly, bool select, const SharedMesh& mesh) {
    TouchSelection();
    // A table whose size differs from the mesh's polygon count is treated as out of date and
    // rebuilt before the polygon is looked up. A table of equal size is trusted as it stands, so a
    // change of connectivity that keeps the count is not noticed here.
    if (poly_element.size() != mesh.P) RebuildMeshElements(mesh);
    if (poly < poly_element.size()) SelectElement(poly_element[poly], select);
}

void SelectionState::SelectObjectByPoly(uint32_t poly, bool select, const SharedMesh& mesh) {
    TouchSelection();
    SelectElementByPoly(poly, select, mesh);
}

// ---------------------------------------------------------------------------
// Modes

void SelectionState::SetElementMode(SelectionElement mode, bool deselect) {
    const SelectionElement old = element_mode;
    if (mode == old) return;
    TouchSelection();
    const bool old_point = old == SelectionElement::Vertex || old == SelectionElement::Edge;
    const bool new_point = mode == SelectionElement::Vertex || mode == SelectionElement::Edge;

    bool handled_leave = false;
    if (old_point && !new_point && shape_tool == SelectionShape::Wire) {
        // Park the Live Wire: its confirmed edges leave the selection, its
        // waypoints stay for when a point mode comes back.
        shape_tool = SelectionShape::Box;
        live_wire_edit_waypoints = 0;
        live_wire_parked = 1;
        // The edges leave the selection but remain in path_solver.confirmed_edges, from which a
        // return to Vertex or Edge mode selects them again.
        for (uint32_t e : path_solver.confirmed_edges) {
            if (e < edge_selected.size() && edge_selected[e]) {
                edge_selected[e] = 0;
                if (selected_edge_count > 0) --selected_edge_count;
                edge_indices_dirty = 1;
            }
            for (uint32_t l : GetEdgeLoops(e))
                if (l < loop_edge_selected.size()) loop_edge_selected[l] = 0;
        }
        handled_leave = true;  // continue with the Island entry step
    }
    if (!handled_leave && old == SelectionElement::Island) {
        if (selected_poly_count > 0) {
            // The list must be copied before DeselectAll, which empties the cached list it comes
            // from.
            remembered_island_polys = GetSelectedPolyIndices();
            has_remembered_islands = remembered_island_polys.empty() ? 0 : 1;
            if (deselect) DeselectAll();
        } else if (deselect) {
            remembered_island_polys.clear();
            has_remembered_islands = 0;
            DeselectAll();
        }
    } else if (mode == SelectionElement::Island && deselect) {
        DeselectAll();
        element_mode = SelectionElement::Island;
        path_anchor_edge = kNone;
        path_anchor_poly = kNone;
        if (shape_tool != SelectionShape::Wire) shape_tool = SelectionShape::Box;
        live_wire_edit_waypoints = 0;
        // Polygons are remembered rather than island numbers, so the islands are looked up in the
        // current table. Remembered polygons 5, 6 and 40 in islands 2, 2 and 7 select islands 2
        // and 7 once each, and a partly selected island returns whole apart from hidden polygons.
        if (has_remembered_islands) {
            const size_t n = island_polys.size();
            // The scratch buffer grows but does not shrink, so just the first n bytes are cleared
            // and used.
            if (island_restore_scratch.size() < n) island_restore_scratch.resize(n);
            std::fill(island_restore_scratch.begin(), island_restore_scratch.begin() + n, 0);
            for (uint32_t p : remembered_island_polys) {
                if (p >= poly_island.size()) continue;
                const uint32_t isl = poly_island[p];
                if (isl >= n || island_restore_scratch[isl]) continue;
                island_restore_scratch[isl] = 1;
                SelectIslandById(isl, true);
            }
        }
        return;
    }

    path_anchor_edge = kNone;
    path_anchor_poly = kNone;
    element_mode = mode;
    if (mode == SelectionElement::Island) {
        if (shape_tool != SelectionShape::Wire) shape_tool = SelectionShape::Box;
        live_wire_edit_waypoints = 0;
    } else if (new_point && !old_point) {
        bool bring_back = false;
        // A parked Live Wire takes over whichever tool was in use in the meantime. Its edges are
        // selected again only if waypoints still exist.
        if (live_wire_parked) {
            shape_tool = SelectionShape::Wire;
            live_wire_parked = 0;
            bring_back = true;
        } else if (shape_tool == SelectionShape::Wire) {
            bring_back = true;
        }
        if (bring_back && !path_solver.waypoints.empty()) {
            const std::vector<uint32_t> edges = path_solver.confirmed_edges;
            for (uint32_t e : edges) SelectEdge(e, true);
        }
    }
}

// An explicit tool choice drops a parked Live Wire, so a later mode change will not bring it back
// over the chosen tool.
void SelectionState::SetShapeTool(SelectionShape shape) {
    live_wire_parked = 0;
    shape_tool = shape;
    // Live Wire needs Vertex or Edge mode, so other modes are switched to Edge. shape_tool has to
    // be set before this call, because SetElementMode reads it to decide whether the confirmed
    // edges are selected again.
    if (shape == SelectionShape::Wire && element_mode != SelectionElement::Vertex &&
        element_mode != SelectionElement::Edge)
        SetElementMode(SelectionElement::Edge, true);
}
