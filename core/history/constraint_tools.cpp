// The constraint commands that read the selection: the pin commands, chain
// alignment, the orientation flip of slide chains, and the test whether every
// selected edge is already held.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>

#include "core/mesh/poly_first_loops.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace {

// Marks a missing corner, vertex, edge or cluster. As the largest 32-bit value it also fails the
// usual index < size tests.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Corners of one vertex closer than this per axis count as one UV point for
// the pin commands.
constexpr float kActiveWeldTolerance = 0.001f;
// Squared UV distance of a welded cluster.
constexpr float kClusterTolerance2 = 1e-6f;
// Weight of the slides and crossing pins that chain alignment writes.
constexpr float kChainWeight = 10000.0f;
// The flip carries over the weight of a slide but limits it to this range.
constexpr float kFlipMinWeight = 10000.0f;
constexpr float kFlipMaxWeight = 1000000.0f;

// A view without ownership. It becomes invalid when the vector behind it reallocates, so that
// vector must not change while a row is walked.
struct Span32 {
    const uint32_t* data = nullptr;
    size_t size = 0;
    const uint32_t* begin() const { return data; }
    const uint32_t* end() const { return data + size; }
    bool empty() const { return size == 0; }
};

// Row r of a compressed-row table; empty when the table is malformed there.
Span32 CsrRow(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& entries,
              uint64_t r) {
    // The row number is 64 bits wide, so adding 1 to the largest 32-bit index does not wrap. A row
    // that reaches past the entries is dropped whole, not clipped.
    if (r + 1 >= offsets.size()) return {};
    const uint64_t b = offsets[r], e = offsets[r + 1];
    if (b > e || e > entries.size()) return {};
    return {entries.data() + b, static_cast<size_t>(e - b)};
}

// CsrRow returns an empty row both for a vertex or edge without corners and for a damaged table;
// this test tells the two apart.
bool CsrRowWellFormed(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& entries,
                      uint64_t r) {
    return r + 1 < offsets.size() && offsets[r] <= offsets[r + 1] &&
           offsets[r + 1] <= entries.size();
}

// A corner outside the polygon table is treated as belonging to polygon 0, as in LoopPoly.
uint32_t LoopIsland(const SelectionState& sel, uint32_t c) {
    return sel.GetPolyIsland(c < sel.loop_poly.size() ? sel.loop_poly[c] : 0u);
}

uint32_t LoopPoly(const SelectionState& sel, uint32_t c) {
    return c < sel.loop_poly.size() ? sel.loop_poly[c] : 0u;
}

// Vertex of a corner, or kNone when the corner has none.
uint32_t LoopVertex(const SharedMesh& mesh, uint32_t c) {
    if (!mesh.loop_verts || c >= mesh.loop_verts->size()) return kNone;
    const int32_t v = (*mesh.loop_verts)[c];
    return (v < 0 || static_cast<uint32_t>(v) >= mesh.V) ? kNone : static_cast<uint32_t>(v);
}

// Two floats are needed per corner. Callers test this first and then index mesh.uvs without
// further checks for corners below L; a mesh without corners fails as well.
bool UVsCoverLoops(const SharedMesh& mesh) {
    return mesh.L != 0 && static_cast<uint64_t>(mesh.uvs.size()) >= 2ull * mesh.L;
}

// The single-precision cluster test: du*du added exactly to the rounded dv*dv.
bool WithinClusterTolerance(float du, float dv) {
    // The limit applies to the distance, not to each axis: offsets of 0.0009 in both directions
    // give 1.62e-6 and fail, although the per-axis test of the pin commands would accept them.
    const float d = std::fmaf(du, du, dv * dv);
    return d <= kClusterTolerance2;  // NaN fails
}

uint32_t NextCorner(const SelectionState& sel, uint32_t c) {
    // The missing-corner value returned here is at or above L, so callers that test against L
    // reject it.
    return c < sel.loop_next.size() ? sel.loop_next[c] : kNone;
}

// Corner range [first, end) of a polygon from the selection's table, clipped.
bool PolyCorners(const SelectionState& sel, uint32_t L, uint32_t p, uint32_t& first,
                 uint32_t& end) {
    if (static_cast<uint64_t>(p) + 1 >= sel.poly_loop_offsets.size()) return false;
    first = sel.poly_loop_offsets[p];
    end = std::min(sel.poly_loop_offsets[p + 1], L);
    // An empty range also returns false, so on success there is at least one corner.
    return first < end;
}

// Walks the polygons of the mesh in order with their consecutive corner
// ranges, in 64-bit arithmetic; stops at the first polygon that would reach
// past L (a damaged size table never yields corners outside the mesh).
template <typename Fn>
void ForEachPolygon(const SharedMesh& mesh, Fn fn) {
    if (!mesh.poly_sizes) return;
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    const uint64_t P = std::min<uint64_t>(mesh.P, sizes.size());
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> firstLoops = vesk_uv::PolyFirstLoops(mesh, scratch);
    for (uint64_t p = 0; p < P; ++p) {
        // A negative size counts as an empty polygon. The callback is still called with n = 0, and
        // its corner loops must cope with that.
        const uint64_t n = sizes[p] > 0 ? static_cast<uint64_t>(sizes[p]) : 0;
        const uint64_t first = firstLoops[p];
        // n is compared first so that L - n cannot wrap. With L = 10, a polygon of 3 corners
        // starting at 8 fails because 8 > 7.
        if (n > mesh.L || first > mesh.L - n) return;
        fn(static_cast<uint32_t>(p), static_cast<uint32_t>(first), static_cast<uint32_t>(n));
    }
}

}  // namespace

// The face corners the pin commands, chain alignment and the flip act on: the
// directly selected corners (by element mode), then every corner that shows
// the same UV point (within 0.001 per axis) at the same vertex in the same
// island. No duplicates; every corner is below L.
static std::vector<uint32_t> CollectActiveSelectionLoops(const SharedMesh& mesh,
                                                         const SelectionState& sel) {
    std::vector<uint32_t> out;
    if (!UVsCoverLoops(mesh)) return out;
    const uint32_t L = mesh.L;
    std::vector<uint8_t> visited(L, 0);
    out.reserve(std::min<uint32_t>(L, 1024));
    // The single way into the result: it drops corners outside the mesh and those already taken,
    // so the paths below may offer a corner repeatedly.
    auto append = [&](uint32_t c) {
        if (c < L && !visited[c]) {
            visited[c] = 1;
            out.push_back(c);
        }
    };

    const auto mode = sel.element_mode;
    if (mode == SelectionElement::Vertex) {
        const uint64_t count = sel.selected_vert_count;
        // A small selection is reached through the vertex table, a larger one by scanning the
        // corners. With L = 1600, 99 selected vertices take the table and 100 take the scan. The
        // two paths can return the corners in a different order.
        if (count != 0 && 16 * count < L) {
            const uint64_t nv = std::min<uint64_t>(mesh.V, sel.vert_selected.size());
            for (uint64_t v = 0; v < nv; ++v) {
                if (!sel.vert_selected[v]) continue;
                for (uint32_t l : CsrRow(sel.vert_loop_offsets, sel.vert_loops, v))
                    if (l < L && sel.IsLoopSelected(l)) append(l);
            }
        } else {
            for (uint32_t l = 0; l < L; ++l)
                if (sel.IsLoopSelected(l)) append(l);
        }
    } else if (mode == SelectionElement::Edge) {
        // A corner's edge runs to the next corner of its polygon, so both ends are added. In a
        // quad starting at corner 4, the edge of corner 7 adds 7 and wraps to 4.
        ForEachPolygon(mesh, [&](uint32_t, uint32_t first, uint32_t n) {
            for (uint32_t j = 0; j < n; ++j) {
                if (!sel.IsLoopEdgeSelected(first + j)) continue;
                append(first + j);
                append(first + (j + 1) % n);
            }
        });
    } else {
        const uint64_t count = sel.selected_poly_count;
        // When fewer than one polygon in sixteen is selected, the mask is read directly; otherwise
        // the selection is asked for each polygon.
        const bool by_mask = count != 0 && 16 * count < mesh.P;
        ForEachPolygon(mesh, [&](uint32_t p, uint32_t first, uint32_t n) {
            const bool selected = by_mask ? (p < sel.poly_selected.size() && sel.poly_selected[p])
                                          : sel.IsPolySelected(p);
            if (!selected) return;
            for (uint32_t j = 0; j < n; ++j) append(first + j);
        });
    }

    // The count is fixed before the list grows, so welding starts only from directly selected
    // corners. Otherwise points at 0, 0.0008 and 0.0016 would join one after another although the
    // ends are farther apart than the tolerance.
    const size_t direct = out.size();
    for (size_t i = 0; i < direct; ++i) {
        // Copied by value because append below can reallocate the list.
        const uint32_t c = out[i];
        const uint32_t vtx = LoopVertex(mesh, c);
        if (vtx == kNone) continue;
        const uint32_t island = LoopIsland(sel, c);
        const float u = mesh.uvs[2 * static_cast<size_t>(c)];
        const float v = mesh.uvs[2 * static_cast<size_t>(c) + 1];
        for (uint32_t f : CsrRow(sel.vert_loop_offsets, sel.vert_loops, vtx)) {
            // The island test keeps corners apart that share a vertex and a UV point but belong to
            // different islands.
            if (f >= L || visited[f] || LoopIsland(sel, f) != island) continue;
            const float fu = mesh.uvs[2 * static_cast<size_t>(f)];
            const float fv = mesh.uvs[2 * static_cast<size_t>(f) + 1];
            if (std::fabs(fu - u) < kActiveWeldTolerance && std::fabs(fv - v) < kActiveWeldTolerance)
                append(f);
        }
    }
    return out;
}

// Pins each active corner where it is now, both as a flag in mesh.pins and as a hard-pin record.
// An earlier record of the corner, such as a slide, is replaced.
void UVConstraintManager::PinSelectedHard(SharedMesh& mesh, const SelectionState& sel) {
    const std::vector<uint32_t> corners = CollectActiveSelectionLoops(mesh, sel);
    // Must come before the loop, which indexes pins by corner. The array only grows, and new
    // entries start unpinned.
    if (mesh.pins.size() < mesh.L) mesh.pins.resize(mesh.L, 0);
    for (uint32_t c : corners) {
        mesh.pins[c] = 1;
        const float u = mesh.uvs[2 * static_cast<size_t>(c)];
        const float v = mesh.uvs[2 * static_cast<size_t>(c) + 1];
        constraints[c] = UVVertexConstraint{c, UVConstraintType::HardPin, u, v, kHardPinWeight};
        Touch();
    }
}

// Records a soft pin at the current UV of each active corner. The mesh is const here, so the flags
// in mesh.pins stay as they are.
void UVConstraintManager::PinSelectedSoft(const SharedMesh& mesh, const SelectionState& sel,
                                          float weight) {
    const float w = ClampSoftPinWeight(weight);
    for (uint32_t c : CollectActiveSelectionLoops(mesh, sel)) {
        const float u = mesh.uvs[2 * static_cast<size_t>(c)];
        const float v = mesh.uvs[2 * static_cast<size_t>(c) + 1];
        constraints[c] = UVVertexConstraint{c, UVConstraintType::SoftPin, u, v, w};
        Touch();
    }
}

// Removes whatever record an active corner has, slides included, not just pins. The active set
// includes welded corners, so the other corners of a selected UV point are released too.
void UVConstraintManager::UnpinSelected(SharedMesh& mesh, const SelectionState& sel) {
    for (uint32_t c : CollectActiveSelectionLoops(mesh, sel)) {
        if (c < mesh.pins.size()) mesh.pins[c] = 0;
        // Touch is called only when a record was removed; clearing a mesh flag alone does not
        // trigger it.
        if (constraints.erase(c) != 0) Touch();
    }
}

uint64_t UVConstraintManager::AlignSelectedVertical(SharedMesh& mesh, const SelectionState& sel) {
    // Axis 2 gives the chain one common U, and axis 1 below one common V; another value lets each
    // chain choose by its extent.
    return AlignSelectedChains(mesh, sel, 2, nullptr);
}

uint64_t UVConstraintManager::AlignSelectedHorizontal(SharedMesh& mesh,
                                                      const SelectionState& sel) {
    return AlignSelectedChains(mesh, sel, 1, nullptr);
}

// --- welded UV clusters --------------------------------------------------------

namespace {

// A group of corners at one vertex and island that are moved together. u and v are those of the
// corner that created it and are not updated when the mesh moves; rep_loop is the lowest corner
// index and loops is never empty once built.
struct ChainWeldedCluster {
    uint32_t island = 0;
    uint32_t rep_loop = 0;
    std::vector<uint32_t> loops;
    float u = 0.0f;
    float v = 0.0f;
};

// Per-corner cluster ids valid only while their stamp equals the generation,
// so a new call invalidates the table without clearing it.
struct StampedIdTable {
    std::vector<uint32_t>* stamps = nullptr;
    std::vector<uint32_t>* cluster_ids = nullptr;
    uint32_t generation = 0;

    bool Has(uint32_t c) const {
        // A corner may carry an id from an earlier call; the stamp comparison is what rejects it.
        return c < stamps->size() && (*stamps)[c] == generation && (*cluster_ids)[c] != kNone;
    }
    // Has no checks of its own, so call it only after Has returned true.
    uint32_t Id(uint32_t c) const { return (*cluster_ids)[c]; }
};

// Starts a new generation of a stamp table that must cover `count` entries.
void NewGeneration(std::vector<uint32_t>& stamps, std::vector<uint32_t>* ids, uint32_t& gen,
                   size_t count) {
    // A table that is too small is restarted: stamps of 0 and generation 1 make each entry
    // invalid, whatever ids remain.
    if (stamps.size() < count) {
        stamps.assign(count, 0);
        if (ids) ids->resize(count, kNone);
        gen = 1;
        return;
    }
    // When the counter wraps to 0, the stamps are cleared and counting resumes at 1. Without this,
    // a stamp left from long ago could match a new generation.
    if (++gen == 0) {
        std::fill(stamps.begin(), stamps.end(), 0u);
        gen = 1;
    }
}

// The welded cluster that holds `loop`, created when the corner has none in
// the current generation. Membership is judged against the creating corner.
uint32_t CanonicalizeUVCluster(const SharedMesh& mesh, const SelectionState& sel, uint32_t loop,
                               StampedIdTable& table, std::vector<ChainWeldedCluster>& clusters) {
    // A known corner returns at once, so the vertex row is walked only when a cluster is created.
    if (table.Has(loop)) return table.Id(loop);
    const uint32_t L = mesh.L;
    const uint32_t island = LoopIsland(sel, loop);
    // Without a vertex entry the corner's own index is used as the vertex. A negative entry
    // becomes kNone, which fails the test against V below.
    uint32_t vertex = loop;
    if (mesh.loop_verts && loop < mesh.loop_verts->size()) {
        const int32_t v = (*mesh.loop_verts)[loop];
        vertex = v < 0 ? kNone : static_cast<uint32_t>(v);
    }
    const bool has_uv = loop < L;
    const float cu = has_uv ? mesh.uvs[2 * static_cast<size_t>(loop)] : 0.0f;
    const float cv = has_uv ? mesh.uvs[2 * static_cast<size_t>(loop) + 1] : 0.0f;

    ChainWeldedCluster cl;
    cl.island = island;
    cl.u = cu;
    cl.v = cv;
    if (vertex < mesh.V && CsrRowWellFormed(sel.vert_loop_offsets, sel.vert_loops, vertex)) {
        for (uint32_t c : CsrRow(sel.vert_loop_offsets, sel.vert_loops, vertex)) {
            if (c >= L || LoopIsland(sel, c) != island) continue;
            const float du = mesh.uvs[2 * static_cast<size_t>(c)] - cu;
            const float dv = mesh.uvs[2 * static_cast<size_t>(c) + 1] - cv;
            if (WithinClusterTolerance(du, dv)) cl.loops.push_back(c);
        }
    }
    // Covers corners without a usable row and NaN coordinates, which fail the tolerance test even
    // against themselves. Each corner thus gets a cluster with at least one member.
    if (cl.loops.empty()) cl.loops.push_back(loop);
    cl.rep_loop = loop;
    for (uint32_t c : cl.loops) cl.rep_loop = std::min(cl.rep_loop, c);

    const uint32_t id = static_cast<uint32_t>(clusters.size());
    // Members are stamped at once, so later calls for them in this generation find this cluster
    // instead of building another.
    for (uint32_t c : cl.loops) {
        if (c >= table.stamps->size()) continue;
        (*table.stamps)[c] = table.generation;
        (*table.cluster_ids)[c] = id;
    }
    clusters.push_back(std::move(cl));
    return id;
}

// One polygon side between two clusters. pair_key identifies the unordered pair, and length weighs
// the link in the chain's average.
struct ChainClusterLink {
    uint32_t cluster_a = 0;
    uint32_t cluster_b = 0;
    uint64_t pair_key = 0;
    float du = 0.0f;
    float dv = 0.0f;
    float length = 0.0f;
};

// Writes a slide (or, for a crossing, a hard pin) without the setters' clamp.
void WriteConstraint(UVConstraintManager& mgr, uint32_t c, UVConstraintType type, float u,
                     float v, float weight) {
    mgr.constraints[c] = UVVertexConstraint{c, type, u, v, weight};
    // Each write takes a new version, so a change is visible even when an existing record is
    // replaced and the number of records stays the same.
    mgr.version = UVConstraintManager::NextVersion();
}

// An edge beyond the end of the seam array counts as no seam.
bool IsSeam(const SharedMesh& mesh, uint32_t e) { return e < mesh.seams.size() && mesh.seams[e]; }

// Usable end vertices of an edge.
bool EdgeVerts(const SharedMesh& mesh, uint32_t e, uint32_t& a, uint32_t& b) {
    // Edges are stored as pairs of vertex indices. The outputs are written only on success, so
    // callers must not use them after false.
    if (!mesh.edges || 2 * static_cast<uint64_t>(e) + 1 >= mesh.edges->size() || e >= mesh.E)
        return false;
    const int32_t ia = (*mesh.edges)[2 * static_cast<size_t>(e)];
    const int32_t ib = (*mesh.edges)[2 * static_cast<size_t>(e) + 1];
    if (ia < 0 || ib < 0 || static_cast<uint32_t>(ia) >= mesh.V ||
        static_cast<uint32_t>(ib) >= mesh.V)
        return false;
    a = static_cast<uint32_t>(ia);
    b = static_cast<uint32_t>(ib);
    return true;
}

bool Position(const SharedMesh& mesh, uint32_t v, float out[3]) {
    if (!mesh.positions || 3 * static_cast<uint64_t>(v) + 2 >= mesh.positions->size())
        return false;
    for (int k = 0; k < 3; ++k) out[k] = (*mesh.positions)[3 * static_cast<size_t>(v) + k];
    return true;
}

// Unit direction from a to b; false when the segment is 1e-6 or shorter.
bool UnitDirection(const SharedMesh& mesh, uint32_t a, uint32_t b, float out[3]) {
    float pa[3], pb[3];
    if (!Position(mesh, a, pa) || !Position(mesh, b, pb)) return false;
    float d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negated comparison so that a NaN length is refused as well. The output is then
    // left untouched.
    if (!(len > 1e-6f)) return false;
    for (int k = 0; k < 3; ++k) out[k] = d[k] / len;
    return true;
}

// Grows the selected edges of `copy` through vertices where exactly one
// further edge carries on within 30 degrees, never into seams.
void ExtendSelectedChains(const SharedMesh& mesh, SelectionState& copy) {
    if (copy.selected_edge_count == 0) return;
    std::vector<uint8_t> marked(mesh.E, 0);
    // The work list is a copy of its own because SelectEdge changes the selection while the list
    // is processed.
    std::vector<uint32_t> work = copy.GetSelectedEdgeIndices();
    for (uint32_t e : work)
        if (e < marked.size()) marked[e] = 1;
    std::vector<uint32_t> others;
    // Newly accepted edges are appended to the same list, so growth goes on from them. Indexing is
    // needed because push_back can reallocate.
    for (size_t w = 0; w < work.size(); ++w) {
        const uint32_t e = work[w];
        uint32_t ea, eb;
        if (!EdgeVerts(mesh, e, ea, eb)) continue;
        for (int end = 0; end < 2; ++end) {
            const uint32_t v = end == 0 ? ea : eb;
            // The direction is measured from the far end through v, so a straight continuation
            // gives a dot product near 1 at either end of the edge.
            const uint32_t from = end == 0 ? eb : ea;
            others.clear();
            for (uint32_t c : CsrRow(copy.vert_loop_offsets, copy.vert_loops, v)) {
                if (c >= copy.loop_edge.size()) continue;
                const uint32_t le = copy.loop_edge[c];
                if (le == kNone || le == e) continue;
                // Two polygons sharing an edge can both report it; without this test it would
                // count twice and look like a branch.
                if (std::find(others.begin(), others.end(), le) == others.end())
                    others.push_back(le);
            }
            // Stops at chain ends and at branches. A vertex where four edges meet can show three
            // others, so growth does not choose among them.
            if (others.size() != 1) continue;
            const uint32_t o = others[0];
            // The marks also end the growth around a closed ring, where the walk would otherwise
            // never finish.
            if (o >= marked.size() || marked[o] || IsSeam(mesh, o)) continue;
            uint32_t oa, ob;
            if (!EdgeVerts(mesh, o, oa, ob)) continue;
            const uint32_t o_far = oa == v ? ob : oa;
            float d1[3] = {0, 0, 0}, d2[3];
            UnitDirection(mesh, from, v, d1);  // zero when e is degenerate
            if (!UnitDirection(mesh, v, o_far, d2)) continue;
            const float dot = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2];
            // The limit is the cosine of 30 degrees. A right-angled turn gives 0, and so does a
            // degenerate starting edge, whose direction stayed zero; neither is followed.
            if (dot >= 0.8660254f) {
                marked[o] = 1;
                copy.SelectEdge(o, true);
                work.push_back(o);
            }
        }
    }
}

enum class ChainAxis { Horizontal, Vertical };

// Picks the direction in which the clusters spread more. With 0.4 in U and 0.1 in V the chain is
// horizontal. Equal extents, including those of a single cluster, also give horizontal.
ChainAxis ChooseAxis(int axis, const std::vector<ChainWeldedCluster>& clusters,
                     const std::vector<uint32_t>& ids) {
    if (axis == 1) return ChainAxis::Horizontal;
    if (axis == 2) return ChainAxis::Vertical;
    float umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    for (uint32_t id : ids) {
        umin = std::min(umin, clusters[id].u);
        umax = std::max(umax, clusters[id].u);
        vmin = std::min(vmin, clusters[id].v);
        vmax = std::max(vmax, clusters[id].v);
    }
    return (umax - umin) >= (vmax - vmin) ? ChainAxis::Horizontal : ChainAxis::Vertical;
}

}  // namespace

uint64_t UVConstraintManager::AlignSelectedChains(SharedMesh& mesh, const SelectionState& sel,
                                                  int axis, uint64_t* out_loops) {
    // These tables keep their memory between calls, separately for each thread. The stamps make
    // old content invalid, so they need no clearing per call.
    thread_local std::vector<uint32_t> tl_loop_stamps;
    thread_local std::vector<uint32_t> tl_loop_cids;
    thread_local uint32_t tl_loop_gen = 0;
    thread_local std::vector<uint32_t> tl_poly_stamp;
    thread_local uint32_t tl_poly_gen = 0;

    // The chain growth changes the selection, so it works on a copy and the caller's selection
    // stays as it was.
    SelectionState copy = sel;
    ExtendSelectedChains(mesh, copy);

    uint64_t corner_count = 0;
    uint64_t chain_count = 0;
    if (out_loops) *out_loops = 0;
    if (!UVsCoverLoops(mesh)) return 0;
    const uint32_t L = mesh.L;

    NewGeneration(tl_loop_stamps, &tl_loop_cids, tl_loop_gen, L);
    // The table stores the generation by value, so it has to be built after NewGeneration advanced
    // it.
    StampedIdTable table{&tl_loop_stamps, &tl_loop_cids, tl_loop_gen};
    std::vector<ChainWeldedCluster> clusters;
    std::vector<ChainClusterLink> links;

    auto uv = [&](uint32_t c, int k) { return mesh.uvs[2 * static_cast<size_t>(c) + k]; };
    // Turns a polygon side into a link between clusters. It keeps cluster indices and not
    // references, because creating the second cluster can reallocate the list.
    auto add_link = [&](uint32_t a, uint32_t b) {
        if (a >= L || b >= L) return;
        const uint32_t ca = CanonicalizeUVCluster(mesh, copy, a, table, clusters);
        const uint32_t cb = CanonicalizeUVCluster(mesh, copy, b, table, clusters);
        // Both ends lie in one welded point, so the side has no direction and would link the
        // cluster to itself.
        if (ca == cb) return;
        const uint64_t ra = clusters[ca].rep_loop, rb = clusters[cb].rep_loop;
        ChainClusterLink link;
        link.cluster_a = ca;
        link.cluster_b = cb;
        // Representatives 7 and 3 give the key (3 << 32) | 7 in either order, so an edge walked
        // from both of its polygons yields the same key.
        link.pair_key = (std::min(ra, rb) << 32) | std::max(ra, rb);
        link.du = uv(b, 0) - uv(a, 0);
        link.dv = uv(b, 1) - uv(a, 1);
        link.length = std::sqrt(link.du * link.du + link.dv * link.dv);
        links.push_back(link);
    };

    bool try_links = true;
    if (copy.selected_edge_count != 0) {
        const std::vector<uint8_t>& les = copy.loop_edge_selected;
        const bool full = les.size() >= L;
        for (uint32_t l = 0; l < L; ++l) {
            // Skips eight unselected corners at a time. The size test keeps the 8-byte read inside
            // the array, and l += 7 together with the loop's own step advances by eight.
            if (full && (l & 7u) == 0 && static_cast<uint64_t>(l) + 8 <= L) {
                uint64_t word;
                std::memcpy(&word, les.data() + l, 8);
                if (word == 0) {
                    l += 7;
                    continue;
                }
            }
            if (copy.IsLoopEdgeSelected(l)) add_link(l, NextCorner(copy, l));
        }
    } else {
        // Without selected edges, sides whose two corners are both selected serve as links.
        const std::vector<uint32_t> corners = CollectActiveSelectionLoops(mesh, copy);
        if (corners.empty()) {
            try_links = false;
        } else {
            NewGeneration(tl_poly_stamp, nullptr, tl_poly_gen, mesh.P);
            std::vector<uint32_t> polys;
            for (uint32_t c : corners) {
                if (c >= L || c >= copy.loop_poly.size()) continue;
                const uint32_t p = copy.loop_poly[c];
                // The stamp lets each polygon through once, however many of its corners are
                // active.
                if (p >= mesh.P || tl_poly_stamp[p] == tl_poly_gen) continue;
                tl_poly_stamp[p] = tl_poly_gen;
                polys.push_back(p);
            }
            // Links are then created in polygon order and not in the order in which the corners
            // were collected.
            std::sort(polys.begin(), polys.end());
            for (uint32_t p : polys) {
                uint32_t first, end;
                if (!PolyCorners(copy, L, p, first, end)) continue;
                for (uint32_t l = first; l < end; ++l) {
                    const uint32_t nl = NextCorner(copy, l);
                    if (copy.IsLoopSelected(l) && nl != kNone && copy.IsLoopSelected(nl))
                        add_link(l, nl);
                }
            }
        }
    }

    // Record which corners this call has aligned in each direction. They are sized only when
    // chains choose their own axis and must not be indexed otherwise.
    std::vector<uint8_t> mark_h, mark_v;
    // Moves one coordinate of a corner to the target and records the matching slide. With
    // crossing_rule, a corner already aligned in the other direction by this call becomes a hard
    // pin that keeps both targets.
    auto write_corner = [&](uint32_t c, ChainAxis ax, float target, bool crossing_rule) {
        ++corner_count;
        if (c >= L) return;
        if (ax == ChainAxis::Horizontal) {
            mesh.uvs[2 * static_cast<size_t>(c) + 1] = target;
            const UVVertexConstraint* old = crossing_rule ? GetLoopConstraint(c) : nullptr;
            // The mark separates a slide written by this call from one left by an earlier command,
            // which is simply replaced. The old coordinate is passed by value, so overwriting the
            // record behind the pointer does no harm.
            if (old && old->type == UVConstraintType::VerticalSlide && mark_v[c])
                WriteConstraint(*this, c, UVConstraintType::HardPin, old->u, target, kChainWeight);
            else
                WriteConstraint(*this, c, UVConstraintType::HorizontalSlide, 0.0f, target,
                                kChainWeight);
            if (crossing_rule) mark_h[c] = 1;
        } else {
            mesh.uvs[2 * static_cast<size_t>(c)] = target;
            const UVVertexConstraint* old = crossing_rule ? GetLoopConstraint(c) : nullptr;
            if (old && old->type == UVConstraintType::HorizontalSlide && mark_h[c])
                WriteConstraint(*this, c, UVConstraintType::HardPin, target, old->v, kChainWeight);
            else
                WriteConstraint(*this, c, UVConstraintType::VerticalSlide, target, 0.0f,
                                kChainWeight);
            if (crossing_rule) mark_v[c] = 1;
        }
    };

    if (try_links && !links.empty()) {
        // One link per unordered cluster pair: the first in link order.
        std::vector<uint32_t> order(links.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        // Equal keys are ordered by link index, so the first link of each pair is the one kept.
        // Keys 9, 4, 9 sort to links 1, 0, 2; links 1 and 0 are kept, and the second sort restores
        // the order 0, 1.
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return links[a].pair_key != links[b].pair_key ? links[a].pair_key < links[b].pair_key
                                                          : a < b;
        });
        std::vector<uint32_t> kept;
        for (size_t i = 0; i < order.size(); ++i)
            if (i == 0 || links[order[i]].pair_key != links[order[i - 1]].pair_key)
                kept.push_back(order[i]);
        std::sort(kept.begin(), kept.end());

        // Lists each link at both of its clusters so that the search can cross it in either
        // direction.
        std::vector<std::vector<uint32_t>> cluster_links(clusters.size());
        for (uint32_t li : kept) {
            cluster_links[links[li].cluster_a].push_back(li);
            cluster_links[links[li].cluster_b].push_back(li);
        }
        std::vector<uint32_t> chain_of(clusters.size(), kNone);
        std::vector<std::vector<uint32_t>> chains;  // clusters in search order
        for (uint32_t li : kept) {
            const uint32_t start = links[li].cluster_a;
            if (chain_of[start] != kNone) continue;
            const uint32_t chain_id = static_cast<uint32_t>(chains.size());
            chains.emplace_back();
            std::vector<uint32_t>& members = chains.back();
            chain_of[start] = chain_id;
            members.push_back(start);
            // The member list doubles as the search queue: clusters appended here are visited
            // later in the same loop. The chain id is set before appending, so a cluster enters
            // once.
            for (size_t q = 0; q < members.size(); ++q) {
                const uint32_t c = members[q];
                for (uint32_t lj : cluster_links[c]) {
                    const uint32_t other =
                        links[lj].cluster_a == c ? links[lj].cluster_b : links[lj].cluster_a;
                    if (chain_of[other] != kNone) continue;
                    chain_of[other] = chain_id;
                    members.push_back(other);
                }
            }
        }
        std::vector<std::vector<uint32_t>> chain_links(chains.size());
        // Both ends of a link lie in the same chain, so looking at cluster_a is enough.
        for (uint32_t li : kept) chain_links[chain_of[links[li].cluster_a]].push_back(li);

        if (axis != 1 && axis != 2) {
            mark_h.assign(L, 0);
            mark_v.assign(L, 0);
        }
        for (size_t ch = 0; ch < chains.size(); ++ch) {
            const ChainAxis ax = ChooseAxis(axis, clusters, chains[ch]);
            double sum = 0.0, wsum = 0.0;
            for (uint32_t li : chain_links[ch]) {
                const ChainClusterLink& k = links[li];
                // The lower bound keeps the weight sum above zero when links have no length, as
                // when different vertices share a UV point.
                const float w = std::max(k.length, 0.00001f);
                const double ca = ax == ChainAxis::Horizontal ? clusters[k.cluster_a].v
                                                              : clusters[k.cluster_a].u;
                const double cb = ax == ChainAxis::Horizontal ? clusters[k.cluster_b].v
                                                              : clusters[k.cluster_b].u;
                // Averages the link midpoints by length. A link of length 3 at 0.2 and one of
                // length 1 at 0.6 give 1.2 / 4 = 0.3. The coordinates come from the clusters and
                // not the mesh, so chains written earlier in this loop do not shift the result.
                sum += 0.5 * (ca + cb) * static_cast<double>(w);
                wsum += static_cast<double>(w);
            }
            const float target = static_cast<float>(sum / wsum);
            for (uint32_t cid : chains[ch])
                for (uint32_t c : clusters[cid].loops)
                    write_corner(c, ax, target, axis != 1 && axis != 2);
            ++chain_count;
        }
        if (out_loops) *out_loops = corner_count;
        return chain_count;
    }

    // No link: one chain per island over the clusters of the active corners.
    const std::vector<uint32_t> corners = CollectActiveSelectionLoops(mesh, copy);
    if (corners.empty()) return 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (island, cluster)
    pairs.reserve(corners.size());
    for (uint32_t c : corners) {
        // All clusters are built before the first write, so their stored coordinates are the ones
        // from before the alignment.
        const uint32_t id = CanonicalizeUVCluster(mesh, copy, c, table, clusters);
        pairs.emplace_back(clusters[id].island, id);
    }
    // Sorting brings the clusters of an island together and makes repeats adjacent, so a cluster
    // reached through several corners counts once in the mean.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<uint32_t> group;
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        group.clear();
        while (j < pairs.size() && pairs[j].first == pairs[i].first) group.push_back(pairs[j++].second);
        const ChainAxis ax = ChooseAxis(axis, clusters, group);
        double sum = 0.0;
        for (uint32_t id : group)
            sum += ax == ChainAxis::Horizontal ? clusters[id].v : clusters[id].u;
        // Without links there are no lengths to weigh by, so each cluster counts equally.
        const float target = static_cast<float>(sum / static_cast<double>(group.size()));
        for (uint32_t id : group)
            for (uint32_t c : clusters[id].loops) write_corner(c, ax, target, false);
        ++chain_count;
        i = j;
    }
    if (out_loops) *out_loops = corner_count;
    return chain_count;
}

bool AllSelectedEdgesConstrainedOrSeams(const SharedMesh& mesh, const SelectionState& sel,
                                        const UVConstraintManager& constraints) {
    // An empty selection or another element mode gives false, not a vacuous true.
    if (sel.element_mode != SelectionElement::Edge || sel.selected_edge_count == 0) return false;
    const std::vector<uint32_t>& edges = sel.GetSelectedEdgeIndices();
    // Seams alone are enough, so this is tested before the constraint map is found empty.
    if (std::all_of(edges.begin(), edges.end(), [&](uint32_t e) { return IsSeam(mesh, e); }))
        return true;
    if (constraints.constraints.empty()) return false;
    for (uint32_t e : edges) {
        if (IsSeam(mesh, e)) continue;
        if (!CsrRowWellFormed(sel.edge_loop_offsets, sel.edge_loops, e)) return false;
        bool held = false;
        for (uint32_t c : CsrRow(sel.edge_loop_offsets, sel.edge_loops, e)) {
            const uint32_t n = NextCorner(sel, c);
            // One side of the edge is enough: a corner and its successor both need a record. The
            // type of the records is not looked at.
            if (constraints.GetLoopConstraint(c) && n != kNone && constraints.GetLoopConstraint(n)) {
                held = true;
                break;
            }
        }
        if (!held) return false;
    }
    return true;
}

// --- orientation flip ------------------------------------------------------------

uint64_t UVConstraintManager::FlipConstraintsOrientation(SharedMesh& mesh,
                                                         const SelectionState& sel) {
    thread_local std::vector<uint32_t> tl_loop_stamps;
    thread_local std::vector<uint32_t> tl_loop_cids;
    thread_local uint32_t tl_loop_gen = 0;

    // Besides covering an empty map, this makes the unchecked UV reads for corners below L valid
    // further on.
    if (!UVsCoverLoops(mesh) || constraints.empty()) return 0;
    const uint32_t L = mesh.L;
    auto is_slide = [&](uint32_t loop, const UVVertexConstraint& k) {
        return loop < L && (k.type == UVConstraintType::HorizontalSlide ||
                            k.type == UVConstraintType::VerticalSlide);
    };
    // Candidates in ascending corner order: a stable order independent of
    // the hash map's layout, so that equal inputs give equal results.
    std::vector<uint32_t> all_slides;
    for (const auto& [loop, k] : constraints)
        if (is_slide(loop, k)) all_slides.push_back(loop);
    std::sort(all_slides.begin(), all_slides.end());

    std::vector<uint32_t> candidates;
    // Narrows the slides in stages: those at the selected UV points, then those in the selected
    // islands, and finally all slides when neither stage finds one.
    if (sel.selected_poly_count || sel.selected_vert_count || sel.selected_edge_count) {
        const std::vector<uint32_t> active = CollectActiveSelectionLoops(mesh, sel);
        if (!active.empty()) {
            const size_t island_count = std::max<size_t>(sel.island_polys.size(), 1);
            std::vector<uint8_t> island_mark(island_count, 0);
            std::vector<uint8_t> corner_mark(L, 0);
            bool any_island = false;
            for (uint32_t c : active) {
                if (c >= L) continue;
                const uint32_t isl = LoopIsland(sel, c);
                if (isl < sel.island_polys.size()) {
                    island_mark[isl] = 1;
                    any_island = true;
                }
                // Marks the selected corner and the corners welded to it, so a slide stored on a
                // neighbouring polygon's corner is found too.
                corner_mark[c] = 1;
                const uint32_t vtx = LoopVertex(mesh, c);
                if (vtx == kNone) continue;
                const float cu = mesh.uvs[2 * static_cast<size_t>(c)];
                const float cv = mesh.uvs[2 * static_cast<size_t>(c) + 1];
                for (uint32_t f : CsrRow(sel.vert_loop_offsets, sel.vert_loops, vtx)) {
                    if (f >= L || LoopIsland(sel, f) != isl) continue;
                    if (WithinClusterTolerance(mesh.uvs[2 * static_cast<size_t>(f)] - cu,
                                               mesh.uvs[2 * static_cast<size_t>(f) + 1] - cv))
                        corner_mark[f] = 1;
                }
            }
            // Filtering the sorted list keeps the candidates in ascending corner order.
            for (uint32_t c : all_slides)
                if (corner_mark[c]) candidates.push_back(c);
            if (candidates.empty() && any_island) {
                for (uint32_t c : all_slides) {
                    const uint32_t isl = LoopIsland(sel, c);
                    if (isl < island_mark.size() && isl < sel.island_polys.size() && island_mark[isl])
                        candidates.push_back(c);
                }
            }
        }
    }
    if (candidates.empty()) candidates = all_slides;
    if (candidates.empty()) return 0;

    NewGeneration(tl_loop_stamps, &tl_loop_cids, tl_loop_gen, L);
    StampedIdTable table{&tl_loop_stamps, &tl_loop_cids, tl_loop_gen};
    std::vector<ChainWeldedCluster> clusters;
    std::vector<UVConstraintType> c_type;
    std::vector<float> c_weight;
    std::vector<uint8_t> c_has_slide;
    for (uint32_t c : candidates) {
        const uint32_t id = CanonicalizeUVCluster(mesh, sel, c, table, clusters);
        // The side arrays are indexed by cluster id and have to grow along with the cluster list
        // before they are written.
        if (c_type.size() < clusters.size()) {
            c_type.resize(clusters.size(), UVConstraintType::None);
            c_weight.resize(clusters.size(), 0.0f);
            c_has_slide.resize(clusters.size(), 0);
        }
        // Candidates are keys of the map and nothing has been written yet, so the lookup finds its
        // record. If a cluster holds several candidates, the last one in corner order sets its
        // type and weight.
        const UVVertexConstraint& k = constraints.at(c);
        c_type[id] = k.type;
        c_weight[id] = k.weight;
        c_has_slide[id] = 1;
    }
    const size_t nc = clusters.size();
    std::vector<std::vector<uint32_t>> neighbours(nc);
    std::vector<uint8_t> visited(nc, 0);
    // Zero means not yet in a chain; numbers start at 1.
    std::vector<uint32_t> chain_no(nc, 0);

    auto polys_of = [&](const std::vector<uint32_t>& ids) {
        std::vector<uint32_t> polys;
        for (uint32_t id : ids)
            for (uint32_t c : clusters[id].loops) polys.push_back(LoopPoly(sel, c));
        std::sort(polys.begin(), polys.end());
        polys.erase(std::unique(polys.begin(), polys.end()), polys.end());
        return polys;
    };
    // Gives kNone for corners that belong to no candidate cluster; the side walk and the area sum
    // then leave them out of the chain.
    auto cluster_of = [&](uint32_t c) -> uint32_t {
        return (table.Has(c) && table.Id(c) < nc) ? table.Id(c) : kNone;
    };

    std::vector<uint32_t> all_ids(nc);
    for (uint32_t i = 0; i < nc; ++i) all_ids[i] = i;
    for (uint32_t p : polys_of(all_ids)) {
        uint32_t first, end;
        if (!PolyCorners(sel, L, p, first, end)) continue;
        for (uint32_t j = first; j < end; ++j) {
            const uint32_t k = j + 1 < end ? j + 1 : first;
            const uint32_t a = cluster_of(j), b = cluster_of(k);
            if (a == kNone || b == kNone || a == b) continue;
            // Only slides of the same type are joined, so a horizontal and a vertical chain that
            // meet are turned separately.
            if (!c_has_slide[a] || !c_has_slide[b] || c_type[a] != c_type[b]) continue;
            // An edge shared by two polygons enters twice; the visited flags in the search below
            // absorb that.
            neighbours[a].push_back(b);
            neighbours[b].push_back(a);
        }
    }

    uint64_t chains = 0;
    uint32_t next_chain = 0;
    std::vector<uint32_t> chain;
    for (uint32_t start = 0; start < nc; ++start) {
        if (!c_has_slide[start] || visited[start]) continue;
        chain.clear();
        chain.push_back(start);
        visited[start] = 1;
        // The chain list is also the search queue and grows while it is walked.
        for (size_t q = 0; q < chain.size(); ++q)
            for (uint32_t o : neighbours[chain[q]])
                if (!visited[o]) {
                    visited[o] = 1;
                    chain.push_back(o);
                }
        const UVConstraintType type = c_type[start];
        const bool horizontal = type == UVConstraintType::HorizontalSlide;
        double su = 0.0, sv = 0.0;
        for (uint32_t id : chain) {
            su += clusters[id].u;
            sv += clusters[id].v;
        }
        // The mean of the cluster positions is the pivot of the turn, so the chain stays centred
        // where it was.
        const float mu = static_cast<float>(su / static_cast<double>(chain.size()));
        const float mv = static_cast<float>(sv / static_cast<double>(chain.size()));
        const uint32_t number = ++next_chain;
        for (uint32_t id : chain) chain_no[id] = number;
        const std::vector<uint32_t> polys = polys_of(chain);

        // Turns a cluster by 90 degrees about the pivot, counterclockwise for x = 1 and clockwise
        // for x = -1, and drops the offset across the chain. With pivot (0.5, 0.2), a horizontal
        // cluster at u = 0.7 lands on (0.5, 0.4) or (0.5, 0.0).
        auto rotated = [&](const ChainWeldedCluster& cl, float x, float& ou, float& ov) {
            if (horizontal) {
                ou = mu;
                ov = mv + x * (cl.u - mu);
            } else {
                ou = mu - x * (cl.v - mv);
                ov = mv;
            }
        };
        // Sums the signed UV area of the polygons touching the chain as if it had been turned by
        // x. Mirrored polygons count negative, so the better turn has the larger sum. Nothing is
        // written here.
        auto area = [&](float x) {
            double total = 0.0;
            std::vector<double> pu, pv;
            for (uint32_t p : polys) {
                uint32_t first, end;
                if (!PolyCorners(sel, L, p, first, end) || end - first < 3) continue;
                pu.clear();
                pv.clear();
                for (uint32_t c = first; c < end; ++c) {
                    const uint32_t id = cluster_of(c);
                    float u = mesh.uvs[2 * static_cast<size_t>(c)];
                    float v = mesh.uvs[2 * static_cast<size_t>(c) + 1];
                    // The chain number limits the trial move to this chain. Other corners keep
                    // their UV from the mesh, which already includes chains flipped earlier in
                    // this call.
                    if (id != kNone && chain_no[id] == number) rotated(clusters[id], x, u, v);
                    pu.push_back(u);
                    pv.push_back(v);
                }
                double a = 0.0;
                // Fans out triangles from the first corner. For a counterclockwise unit square the
                // two cross products are 1 each, and half their sum gives the area 1.
                for (size_t i = 2; i < pu.size(); ++i) {
                    const double x1 = pu[i - 1] - pu[0], y1 = pv[i - 1] - pv[0];
                    const double x2 = pu[i] - pu[0], y2 = pv[i] - pv[0];
                    a += x1 * y2 - y1 * x2;
                }
                total += 0.5 * a;
            }
            return total;
        };
        const double a_pos = area(1.0f), a_neg = area(-1.0f);
        // Takes the turn that leaves the larger signed area; a tie goes to the counterclockwise
        // one.
        const float s = (a_pos >= a_neg) ? 1.0f : -1.0f;  // NaN compares false: -1

        for (uint32_t id : chain) {
            float nu, nv;
            rotated(clusters[id], s, nu, nv);
            float w = c_weight[id];
            // A weight of 500 becomes 10000 and one of 2000000 becomes 1000000. An infinite weight
            // is not finite and so gets the minimum, not the maximum.
            if (!std::isfinite(w) || w < kFlipMinWeight) w = kFlipMinWeight;
            if (w > kFlipMaxWeight) w = kFlipMaxWeight;
            // Writes the same UV and record to each corner of the cluster, including those that
            // had no slide before, so the welded point stays together.
            for (uint32_t c : clusters[id].loops) {
                if (c >= L) continue;
                mesh.uvs[2 * static_cast<size_t>(c)] = nu;
                mesh.uvs[2 * static_cast<size_t>(c) + 1] = nv;
                // The slide type is swapped to match the turn: a horizontal chain now stands at u
                // = mu, so its new vertical slide holds exactly that U.
                if (horizontal)
                    WriteConstraint(*this, c, UVConstraintType::VerticalSlide, mu, 0.0f, w);
                else
                    WriteConstraint(*this, c, UVConstraintType::HorizontalSlide, 0.0f, mv, w);
            }
        }
        ++chains;
    }
    return chains;
}
