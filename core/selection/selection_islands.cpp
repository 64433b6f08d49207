// UV islands, 3D elements, island border flags and the seam snap cache.

#include <omp.h>

#include <algorithm>
#include <atomic>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"
#include "diag/commit_profiler.h"
#include "platform/platform_out_of_memory.h"

using namespace plyra_selection_detail;

namespace {

// Serial find with path halving: each step hooks x to its grandparent, so later finds get shorter.
// With parents {0,0,1,2} and x = 3, slot 3 becomes 1, slot 1 stays 0, and 0 is returned. Slots are
// written here, so it may not run while other threads use the same forest.
uint32_t FindSerial(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Links the larger root under the smaller, so a root is the smallest item of its set.
// FinalizeUnionFindComponents relies on this when it relabels in one ascending pass, and it makes
// the component numbering independent of the order of the unions.
void UniteSerial(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    uint32_t ra = FindSerial(parent, a), rb = FindSerial(parent, b);
    if (ra == rb) return;
    if (ra > rb) std::swap(ra, rb);
    parent[rb] = ra;
}

// Lock-free find with path halving. Parents only ever point to smaller
// indices, so the forest stays acyclic under concurrent updates.
uint32_t FindAtomic(uint32_t* parent, uint32_t x) {
    for (;;) {
        std::atomic_ref<uint32_t> px(parent[x]);
        uint32_t p = px.load(std::memory_order_relaxed);
        if (p == x) return x;
        // Relaxed order is enough throughout: the parent indices are the only data the threads
        // exchange here, and the end of the parallel loop makes them visible to the code after it.
        uint32_t gp = std::atomic_ref<uint32_t>(parent[p]).load(std::memory_order_relaxed);
        // The halving is only a shortcut, so a failed exchange is ignored: another thread has
        // changed the link meanwhile, and gp is still an ancestor of x to go on from.
        if (gp != p) px.compare_exchange_weak(p, gp, std::memory_order_relaxed);
        x = gp;
    }
}

// Lock-free version of UniteSerial with the same rule that the smaller root wins.
void UniteAtomic(uint32_t* parent, uint32_t a, uint32_t b) {
    for (;;) {
        uint32_t ra = FindAtomic(parent, a), rb = FindAtomic(parent, b);
        if (ra == rb) return;
        if (ra > rb) std::swap(ra, rb);
        uint32_t expected = rb;
        // The exchange succeeds only while rb is still its own parent. If another thread has
        // linked rb first, a plain store would cut that link and lose a union, so the loop looks
        // up both roots again and retries.
        if (std::atomic_ref<uint32_t>(parent[rb])
                .compare_exchange_strong(expected, ra, std::memory_order_relaxed))
            return;
        a = ra;
        b = rb;
    }
}

// Runs join(i, unite) for every i below n, each unite joining two sets of
// `parent`: one by one on small inputs, else on the team with the lock-free
// union (same sets either way).
template <class Join>
void UniteOverRange(uint32_t n, std::vector<uint32_t>& parent, Join&& join) {
    // The join callback takes the unite function as a parameter, so one callback serves both
    // branches. It must be ready to run on several threads at once, since from 16384 items on the
    // calls are spread over the team.
    if (n <= 16383) {
        auto unite = [&](uint32_t a, uint32_t b) { UniteSerial(parent, a, b); };
        for (uint32_t i = 0; i < n; ++i) join(i, unite);
    } else {
        uint32_t* p = parent.data();
        auto unite = [p](uint32_t a, uint32_t b) { UniteAtomic(p, a, b); };
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < int64_t(n); ++i) join(static_cast<uint32_t>(i), unite);
    }
}

// Joins, at every vertex, the sets of the keys its corners map to; a corner
// whose key is kNone takes no part.
template <class KeyOfLoop>
void UniteAtSharedVertices(const SelectionState& s, uint32_t V, std::vector<uint32_t>& parent,
                           KeyOfLoop key_of_loop) {
    UniteOverRange(V, parent, [&](uint32_t v, auto&& unite) {
        // The first corner with a valid key becomes the anchor and the others are joined to it,
        // which is enough to connect them all. Keys 7, none, 7, 9 give the single call unite(7,
        // 9).
        const auto ls = s.GetVertLoops(v);
        if (ls.size() < 2) return;
        uint32_t anchor = kNone;
        for (uint32_t l : ls) {
            const uint32_t k = key_of_loop(l);
            if (k == kNone) continue;
            if (anchor == kNone) anchor = k;
            else if (k != anchor) unite(anchor, k);
        }
    });
}

}  // namespace

namespace plyra_selection_detail {

// Turns a finished forest into numbered components. On entry parent holds at least n links and
// each root is the smallest item of its set; on return parent[i] is the component number of i and
// components[k] lists the items of k in ascending order. Components are numbered by their smallest
// item. The serial path and both parallel paths give the same result, so callers may compare or
// copy numberings.
void FinalizeUnionFindComponents(uint32_t n, std::vector<uint32_t>& parent,
                                 std::vector<std::vector<uint32_t>>& components) {
    // The lists are emptied but keep their storage: island rebuilds follow
    // every edit, and reallocating millions of entries each time would cost
    // more than the rebuild itself. Storage sized for a mesh more than twice
    // as large goes.
    for (auto& c : components) {
        c.clear();
        LetGoIfOversized(c, n);
    }
    // Bound once here: inside the parallel regions the names must refer to
    // this thread's buffers, not to each worker's own.
    static thread_local IndexScratch tl_ids, tl_ids_many;
    // Both buffers are checked on every call, whichever path runs, so the one a smaller mesh does
    // not use is let go as well.
    tl_ids.LetGoIfOversized(n);
    tl_ids_many.LetGoIfOversized(n);
    if (n == 0) {
        components.clear();
        return;
    }
    // The parallel paths use the top bit of a parent slot as a marker, so they can't take item
    // counts of 0x80000000 or more; these go the serial way like the small ones.
    if (n < 16384 || n >= 0x80000000u) {
        for (uint32_t i = 0; i < n; ++i) parent[i] = FindSerial(parent, i);
        std::vector<uint32_t> counts;
        for (uint32_t i = 0; i < n; ++i) {
            // Flattened parents {0,0,2,0,2} become {0,0,1,0,1} with counts 3 and 2: items 0 and 2
            // are roots and take the next free number, and the others read the number from their
            // root's slot. This needs the full flattening above, since a member must point
            // directly at its root.
            if (parent[i] == i) {
                parent[i] = static_cast<uint32_t>(counts.size());
                counts.push_back(1);
            } else {
                // Roots are the smallest items of their sets, so a root was
                // relabelled before any of its members is reached.
                parent[i] = parent[parent[i]];
                ++counts[parent[i]];
            }
        }
        components.resize(counts.size());
        for (size_t k = 0; k < counts.size(); ++k) components[k].reserve(counts[k]);
        for (uint32_t i = 0; i < n; ++i) components[parent[i]].push_back(i);
        return;
    }

    const int T = std::max(1, omp_get_max_threads());
    std::vector<std::vector<uint32_t>> roots(T);
    uint32_t* par = parent.data();
    // An exception must not leave an OpenMP parallel region, so work that allocates in the workers
    // goes through this object, and a failure is raised after the loop by the calling thread.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static, 1) num_threads(T)
    for (int t = 0; t < T; ++t) outOfMemory.Run([&] {
        // The product is formed in 64 bits because n * t can exceed 32. The slices are contiguous
        // and cover all items: 20000 items on 3 threads give 0 to 6666, 6666 to 13333 and 13333 to
        // 20000, each end excluded.
        const uint32_t b = static_cast<uint32_t>(uint64_t(n) * t / T);
        const uint32_t e = static_cast<uint32_t>(uint64_t(n) * (t + 1) / T);
        roots[t].reserve(64);
        for (uint32_t i = b; i < e; ++i) {
            uint32_t r = i;
            for (;;) {
                // Other workers may be shortening links on this path at the same moment, hence the
                // atomic access. Either the old or the new link leads to the same root.
                const uint32_t p = std::atomic_ref<uint32_t>(par[r]).load(std::memory_order_relaxed);
                if (p == r) break;
                r = p;
            }
            if (r == i) roots[t].push_back(i);
            else std::atomic_ref<uint32_t>(par[i]).store(r, std::memory_order_relaxed);
        }
    });
    outOfMemory.ThrowIfRanOut();
    // Every item now points at its root (roots keep pointing at themselves:
    // a root is never written above, and non-roots were only written with
    // values on their own root path, so the roots are final).
    std::vector<uint32_t> root_list;
    // Slices are joined in thread order, so the roots come out ascending and get the numbers the
    // serial path would give them.
    for (int t = 0; t < T; ++t) root_list.insert(root_list.end(), roots[t].begin(), roots[t].end());
    const uint32_t K = static_cast<uint32_t>(root_list.size());
    // A root's slot now holds its component number with the top bit set, root number 5 becoming
    // 0x80000005. The bit tells it apart from a member's slot, which holds the index of its root
    // and is below 0x80000000.
    for (uint32_t k = 0; k < K; ++k) parent[root_list[k]] = k | 0x80000000u;

    components.resize(K);
    // With few components each thread can afford a counter row of its own: 16 threads and 4096
    // components take 65536 counters. No atomics are needed then, and the lists come out sorted by
    // themselves.
    if (K <= 4096) {
        std::vector<uint32_t> counts(size_t(T) * K, 0);
        plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(static, 1) num_threads(T)
        for (int t = 0; t < T; ++t) outOfMemory2.Run([&] {
            const uint32_t b = static_cast<uint32_t>(uint64_t(n) * t / T);
            const uint32_t e = static_cast<uint32_t>(uint64_t(n) * (t + 1) / T);
            uint32_t* row = &counts[size_t(t) * K];
            for (uint32_t i = b; i < e; ++i) {
                const uint32_t p = par[i];
                uint32_t id;
                if (p & 0x80000000u) id = p & 0x7FFFFFFFu;
                else {
                    id = par[p] & 0x7FFFFFFFu;
                }
                ++row[id];
            }
        });
        outOfMemory2.ThrowIfRanOut();
        // Second pass writes ids (roots were read as markers above).
        uint32_t* const ids = tl_ids.Reserve(n);
#pragma omp parallel for schedule(static) num_threads(T)
        for (int64_t i = 0; i < int64_t(n); ++i) {
            const uint32_t p = par[i];
            ids[i] = (p & 0x80000000u) ? (p & 0x7FFFFFFFu) : (par[p] & 0x7FFFFFFFu);
        }
        std::vector<uint32_t> start(size_t(T) * K, 0);
        for (uint32_t k = 0; k < K; ++k) {
            uint32_t run = 0;
            for (int t = 0; t < T; ++t) {
                // Each thread gets its own stretch of every list, placed after those of the lower
                // threads. If three threads counted 3, 0 and 2 items of a component, they start at
                // 0, 3 and 3 and the list has 5 entries.
                start[size_t(t) * K + k] = run;
                run += counts[size_t(t) * K + k];
            }
            components[k].resize(run);
        }
        plyra::platform::TeamAllocationFailure outOfMemory3;
#pragma omp parallel for schedule(static, 1) num_threads(T)
        for (int t = 0; t < T; ++t) outOfMemory3.Run([&] {
            // The slices must be the same as in the counting pass, or a thread would write outside
            // the stretch reserved for it. As slices and items both ascend, the filled lists are
            // ascending without a sort.
            const uint32_t b = static_cast<uint32_t>(uint64_t(n) * t / T);
            const uint32_t e = static_cast<uint32_t>(uint64_t(n) * (t + 1) / T);
            uint32_t* pos = &start[size_t(t) * K];
            for (uint32_t i = b; i < e; ++i) {
                const uint32_t id = ids[i];
                components[id][pos[id]++] = i;
            }
        });
        outOfMemory3.ThrowIfRanOut();
#pragma omp parallel for schedule(static) num_threads(T)
        for (int64_t i = 0; i < int64_t(n); ++i) par[i] = ids[i];
        return;
    }

    // Many components: shared atomic counters and cursors, then every list is
    // sorted so that the result does not depend on the thread count.
    uint32_t* const ids = tl_ids_many.Reserve(n);
#pragma omp parallel for schedule(static) num_threads(T)
    for (int64_t i = 0; i < int64_t(n); ++i) {
        const uint32_t p = par[i];
        ids[i] = (p & 0x80000000u) ? (p & 0x7FFFFFFFu) : (par[p] & 0x7FFFFFFFu);
    }
    std::vector<uint32_t> counts(K, 0);
#pragma omp parallel for schedule(static) num_threads(T)
    for (int64_t i = 0; i < int64_t(n); ++i)
        std::atomic_ref<uint32_t>(counts[ids[i]]).fetch_add(1, std::memory_order_relaxed);
    for (uint32_t k = 0; k < K; ++k) components[k].resize(counts[k]);
    std::vector<uint32_t> cursor(K, 0);
#pragma omp parallel for schedule(static) num_threads(T)
    for (int64_t i = 0; i < int64_t(n); ++i) {
        const uint32_t id = ids[i];
        // Each fetch_add hands out a different slot, so no two workers write the same entry, but
        // which item gets which slot depends on timing. The sort below removes that.
        const uint32_t slot =
            std::atomic_ref<uint32_t>(cursor[id]).fetch_add(1, std::memory_order_relaxed);
        components[id][slot] = static_cast<uint32_t>(i);
    }
#pragma omp parallel for schedule(dynamic, 256) num_threads(T)
    // List lengths can differ widely, so blocks of 256 lists are handed out as threads become
    // free.
    for (int64_t k = 0; k < int64_t(K); ++k)
        std::sort(components[k].begin(), components[k].end());
#pragma omp parallel for schedule(static) num_threads(T)
    for (int64_t i = 0; i < int64_t(n); ++i) par[i] = ids[i];
}

}  // namespace plyra_selection_detail

namespace {
// The 3D elements from islands joined across edges (see islands_join_edges).
void JoinIslandsIntoElements(SelectionState& s, const SharedMesh& mesh) {
    const uint32_t P = mesh.P, V = mesh.V;
    const uint32_t K = static_cast<uint32_t>(s.island_polys.size());
    // Two polygons of one island share an edge, so its vertices: the elements
    // are the islands joined at shared vertices. Groups of islands, each led
    // by its smallest island (the one with the smallest polygon).
    std::vector<uint32_t> group(K);
    uint32_t* g = group.data();
#pragma omp parallel for schedule(static) if (K > 16383)
    for (int64_t k = 0; k < int64_t(K); ++k) g[k] = static_cast<uint32_t>(k);
    const uint32_t* island = s.poly_island.data();
    // Corners whose polygon or island number is out of range are left out, so the group array is
    // never indexed past K.
    UniteAtSharedVertices(s, V, group, [&](uint32_t l) {
        if (l >= s.loop_poly.size()) return kNone;
        const uint32_t p = s.loop_poly[l];
        return p < P && island[p] < K ? island[p] : kNone;
    });
    // Leaders only point down, so one ascending pass leaves every island
    // pointing at its leader.
    uint32_t leaders = 0;
    for (uint32_t k = 0; k < K; ++k) {
        // The leader's slot is already final when k is reached, because it is smaller. With g =
        // {0,0,1}, island 2 reads g[1] = 0 and ends at leader 0.
        g[k] = g[g[k]];
        leaders += g[k] == k ? 1u : 0u;
    }
    if (leaders == K) {
        // Each island is an element of its own: the same numbering (by
        // smallest polygon) and the same ascending lists.
        s.poly_element = s.poly_island;
        s.element_polys = s.island_polys;
        return;
    }
    // Each polygon points at the smallest polygon of its element, which
    // points at itself: the forest the polygon build leaves, numbered alike.
    s.poly_element.resize(P);
    uint32_t* parent = s.poly_element.data();
#pragma omp parallel for schedule(static) if (P > 16383)
    for (int64_t p = 0; p < int64_t(P); ++p) {
        const uint32_t k = island[p];
        // The island lists ascend and a leader is the smallest island of its group, so the first
        // polygon of the leader's list is the smallest of the whole element. A polygon without a
        // valid island becomes an element of its own.
        parent[p] = k < K ? s.island_polys[g[k]][0] : static_cast<uint32_t>(p);
    }
    FinalizeUnionFindComponents(P, s.poly_element, s.element_polys);
}

}  // namespace

// Builds the islands by joining polygons across edges that are not seams and, where UVs are used,
// whose two sides have matching UVs. It then refreshes the selection, border and seam snap data
// that depend on the new numbering.
void SelectionState::RebuildUVIslands(const SharedMesh& mesh, bool ignore_uv) {
    TouchSelection();
    const uint32_t P = mesh.P, L = mesh.L, E = mesh.E;
    if (P == 0 || L == 0 || PolySizes(mesh).empty()) return;
    // Timed as the "islands" stage of the commit profiler, a fallback build included.
    vesk_uv::CommitProfiler::ScopedStage stage(vesk_uv::CommitProfiler::kStageIslands);
    // The corner and edge tables must fit this mesh's counts before they are indexed below. If
    // they do not, the work is left to BuildTopology and nothing further is done here.
    if (poly_loop_offsets.size() != size_t(P) + 1 || loop_edge.size() != L ||
        edge_loop_offsets.size() != size_t(E) + 1) {
        BuildTopology(mesh, ignore_uv);
        return;
    }
    poly_island.assign(P, 0);
    island_polys.clear();
    // Stays 0 until the joining is complete, so that RebuildMeshElements does not build on
    // half-finished islands.
    islands_join_edges = 0;

    // Every corner needs two floats; with a shorter UV array the islands follow connectivity and
    // seams alone.
    bool use_uv = !ignore_uv && mesh.uvs.size() >= uint64_t(L) * 2;
    if (use_uv && E > 0) {
        // About 4096 edges are sampled at an even stride, so the test costs little on a large
        // mesh: 1,000,000 edges give a stride of 244 and 4099 samples. Smaller meshes have each
        // edge looked at.
        const uint32_t step = E >= 4096 ? E / 4096 : 1;
        uint32_t counted = 0, mismatches = 0;
        for (uint64_t e = 0; e < E; e += step) {
            if (e < mesh.seams.size() && mesh.seams[e]) continue;
            const auto ls = GetEdgeLoops(static_cast<uint32_t>(e));
            if (ls.size() != 2) continue;
            const uint32_t a = ls[0], b = ls[1];
            if (a >= L || b >= L) continue;
            const uint32_t na = loop_next[a], nb = loop_next[b];
            if (na >= L || nb >= L) continue;
            ++counted;
            if (!EdgeUVsMatch(mesh, *this, a, b, na, nb)) ++mismatches;
        }
        // When nearly all sampled edges disagree, the UVs would cut the mesh into almost one
        // island per polygon, so they are ignored for the whole build. This takes more than 100000
        // polygons and at least 64 usable samples; of 1000 samples, 980 mismatches switch UVs off
        // and 979 do not.
        if (counted > 63 && P > 100000 && mismatches * 100u >= counted * 98u) use_uv = false;
    }
    islands_use_uvs = use_uv ? 1 : 0;

    // Until it is finalized, poly_island serves as the union-find forest, with each polygon
    // starting as its own root.
    uint32_t* parent = poly_island.data();
#pragma omp parallel for schedule(static) if (P > 16383)
    for (int64_t p = 0; p < int64_t(P); ++p) parent[p] = static_cast<uint32_t>(p);

    auto try_join = [&](uint32_t a, uint32_t b, auto&& unite) {
        if (a >= L || b >= L) return;
        const uint32_t pa = loop_poly[a], pb = loop_poly[b];
        // Two corners of one polygon can share an edge; there is nothing to join then.
        if (pa >= P || pb >= P || pa == pb) return;
        if (use_uv) {
            const uint32_t na = loop_next[a], nb = loop_next[b];
            if (na >= L || nb >= L) return;
            if (!EdgeUVsMatch(mesh, *this, a, b, na, nb)) return;
        }
        unite(pa, pb);
    };
    auto join_edge = [&](uint32_t e, auto&& unite) {
        if (e < mesh.seams.size() && mesh.seams[e]) return;
        const auto ls = GetEdgeLoops(e);
        if (ls.size() < 2) return;
        if (ls.size() == 2) {
            try_join(ls[0], ls[1], unite);
            return;
        }
        // An edge with more than two corners has every pair tested, since UVs may match between
        // some of its polygons only. Three corners give three pairs, four give six.
        for (size_t i = 0; i < ls.size(); ++i)
            for (size_t j = i + 1; j < ls.size(); ++j) try_join(ls[i], ls[j], unite);
    };
    UniteOverRange(E, poly_island, join_edge);
    FinalizeUnionFindComponents(P, poly_island, island_polys);
    islands_join_edges = 1;
    FinalizeIslandMetadata(mesh, use_uv);
}

// Needs poly_island and island_polys in their final form. The border flags are computed before the
// seam snap cache, which reads them.
void SelectionState::FinalizeIslandMetadata(const SharedMesh& mesh, bool use_uv) {
    TouchSelection();
    const uint32_t E = mesh.E, L = mesh.L;
    const size_t K = island_polys.size();
    island_selected.assign(K, 0);
    // One selected polygon is enough to mark its island.
    for (uint32_t p : GetSelectedPolyIndices())
        if (p < poly_island.size() && poly_island[p] < K) island_selected[poly_island[p]] = 1;

    island_border_edges.assign(E, 0);
    uv_split_edges.assign(E, 0);
    // use_uv must be the choice the islands were built with; otherwise edges joined by
    // connectivity alone would be reported as split.
    const bool compare_uv = use_uv && mesh.uvs.size() >= uint64_t(L) * 2;
    auto poly_of = [&](uint32_t l) { return l < loop_poly.size() ? loop_poly[l] : kNone; };
#pragma omp parallel for schedule(static) if (E >= 8192)
    for (int64_t ei = 0; ei < int64_t(E); ++ei) {
        const uint32_t e = static_cast<uint32_t>(ei);
        // A seam is a border even if both sides lie in one island with matching UVs, but that
        // alone does not make it a split edge.
        if (e < mesh.seams.size() && mesh.seams[e]) island_border_edges[e] = 1;
        const auto ls = GetEdgeLoops(e);
        if (ls.size() < 2) {
            // An edge with fewer than two corners is an open boundary: a border, but not a split,
            // as there is no second side to differ from.
            island_border_edges[e] = 1;
            continue;
        }
        bool split = false;
        bool done = false;
        for (size_t i = 0; i < ls.size() && !done; ++i) {
            for (size_t j = i + 1; j < ls.size(); ++j) {
                const uint32_t a = ls[i], b = ls[j];
                if (a >= L || b >= L) continue;
                const uint32_t pa = poly_of(a), pb = poly_of(b);
                // A missing polygon is kNone, which fails the size tests, so it never indexes
                // poly_island.
                if (pa < poly_island.size() && pb < poly_island.size() &&
                    poly_island[pa] != poly_island[pb]) {
                    island_border_edges[e] = 1;
                    uv_split_edges[e] = 1;
                    done = true;
                    break;
                }
                if (compare_uv) {
                    const uint32_t na = loop_next[a], nb = loop_next[b];
                    // UVs can differ across an edge inside one island, when its two polygons are
                    // connected by another route around it. Such an edge is still a border and a
                    // split.
                    if (na < L && nb < L && !EdgeUVsMatch(mesh, *this, a, b, na, nb)) split = true;
                }
            }
        }
        if (!done && split) {
            island_border_edges[e] = 1;
            uv_split_edges[e] = 1;
        }
    }
    RebuildSeamSnapCache(mesh);
}

// Collects the edges and vertices that seam snapping can use, and counts the seam edges at each
// vertex. All three lists come out in ascending order. It reads uv_split_edges and
// island_border_edges, so it has to run after they are updated.
void SelectionState::RebuildSeamSnapCache(const SharedMesh& mesh) {
    seam_snap_edges.clear();
    seam_snap_vertices.clear();
    seam_endpoint_vertices.clear();
    const uint32_t V = mesh.V, E = mesh.E;
    seam_vertex_degree.assign(V, 0);
    if (E == 0 || V == 0) return;
    const auto& edges = Edges(mesh);
    // The edge array may hold fewer pairs than the mesh's edge count; only complete pairs are
    // read.
    const uint32_t Ne = static_cast<uint32_t>(std::min<uint64_t>(E, edges.size() / 2));
    static thread_local std::vector<uint8_t> tl_touched;
    std::vector<uint8_t>& touched = tl_touched;  // bound here for the workers
    LetGoIfOversized(touched, V);
    touched.assign(V, 0);
    // Seams and split edges raise a vertex's degree. Open boundaries are also put in the snap
    // lists, through the border flag below, but do not count towards the degree.
    auto counted = [&](uint32_t e) {
        return (e < mesh.seams.size() && mesh.seams[e]) ||
               (e < uv_split_edges.size() && uv_split_edges[e]);
    };
    auto snap = [&](uint32_t e, bool c) {
        return c || (e < island_border_edges.size() && island_border_edges[e]);
    };
    const bool parallel = V > 16383 || Ne > 16383;
    const int T = parallel ? std::max(1, omp_get_max_threads()) : 1;
    std::vector<std::vector<uint32_t>> t_edges(T), t_verts(T), t_ends(T);
    uint16_t* deg = seam_vertex_degree.data();
    plyra::platform::TeamAllocationFailure outOfMemory4;
#pragma omp parallel for schedule(static, 1) num_threads(T) if (parallel)
    for (int t = 0; t < T; ++t) outOfMemory4.Run([&] {
        const uint32_t b = static_cast<uint32_t>(uint64_t(Ne) * t / T);
        const uint32_t en = static_cast<uint32_t>(uint64_t(Ne) * (t + 1) / T);
        for (uint32_t e = b; e < en; ++e) {
            const bool c = counted(e);
            if (!snap(e, c)) continue;
            t_edges[t].push_back(e);
            for (int s = 0; s < 2; ++s) {
                const int32_t v = edges[size_t(e) * 2 + s];
                if (v < 0 || uint32_t(v) >= V) continue;
                // Edges handled by different workers can share a vertex, so both the flag and the
                // degree are updated atomically.
                std::atomic_ref<uint8_t>(touched[v]).store(1, std::memory_order_relaxed);
                if (!c) continue;
                std::atomic_ref<uint16_t> d(deg[v]);
                uint16_t cur = d.load(std::memory_order_relaxed);
                // The 16-bit degree stops at 0xFFFF instead of wrapping, which could otherwise
                // bring a busy vertex back to 1 and make it look like an endpoint.
                while (cur != 0xFFFF &&
                       !d.compare_exchange_weak(cur, uint16_t(cur + 1), std::memory_order_relaxed)) {
                }
            }
        }
    });
    outOfMemory4.ThrowIfRanOut();
    plyra::platform::TeamAllocationFailure outOfMemory5;
#pragma omp parallel for schedule(static, 1) num_threads(T) if (parallel)
    for (int t = 0; t < T; ++t) outOfMemory5.Run([&] {
        const uint32_t vb = static_cast<uint32_t>(uint64_t(V) * t / T);
        const uint32_t ve = static_cast<uint32_t>(uint64_t(V) * (t + 1) / T);
        for (uint32_t v = vb; v < ve; ++v) {
            // Vertices are gathered in a second pass over the flags, so each appears once however
            // many snap edges meet there.
            if (touched[v]) t_verts[t].push_back(v);
            // Exactly one counted edge means a seam line ends here. For seams 0-1 and 1-2 the
            // degrees are 1, 2 and 1, so vertices 0 and 2 are endpoints.
            if (deg[v] == 1) t_ends[t].push_back(v);
        }
    });
    outOfMemory5.ThrowIfRanOut();
    // Thread slices are appended in order, which keeps the lists ascending and independent of the
    // thread count.
    for (int t = 0; t < T; ++t) {
        seam_snap_edges.insert(seam_snap_edges.end(), t_edges[t].begin(), t_edges[t].end());
        seam_snap_vertices.insert(seam_snap_vertices.end(), t_verts[t].begin(), t_verts[t].end());
        seam_endpoint_vertices.insert(seam_endpoint_vertices.end(), t_ends[t].begin(),
                                      t_ends[t].end());
    }
}

// Takes over the islands already held by the half-edge mesh instead of joining edges again. That
// is done only when UVs are ignored and the half-edge data fits this mesh; otherwise
// RebuildUVIslands does the work.
void SelectionState::RebuildUVIslandsFromHalfEdge(const SharedMesh& mesh, const HalfEdgeMesh& he,
                                                  bool ignore_uv) {
    TouchSelection();
    const uint32_t P = mesh.P, L = mesh.L, E = mesh.E;
    if (P == 0 || L == 0 || PolySizes(mesh).empty()) return;
    if (poly_loop_offsets.size() != size_t(P) + 1 || loop_edge.size() != L ||
        edge_loop_offsets.size() != size_t(E) + 1) {
        BuildTopology(mesh, ignore_uv);
        return;
    }
    if (!ignore_uv) {
        RebuildUVIslands(mesh, false);
        return;
    }
    // The face count must equal P with no inactive faces, because faces are matched to polygons by
    // index alone.
    bool ok = !he.hasInactiveFaces && he.islandCount != 0 &&
              he.islandCount == he.islandFaces.size() && he.faces.size() == P;
    if (ok) {
        int all_ok = 1;
        const uint32_t n = he.islandCount;
#pragma omp parallel for schedule(static) reduction(&& : all_ok) if (P >= 16384)
        // Each face's island number is checked before anything is copied, so a bad one leads to a
        // full rebuild rather than to an index outside the island lists.
        for (int64_t p = 0; p < int64_t(P); ++p)
            all_ok = all_ok && (he.faces[p].island < n);
        ok = all_ok != 0;
    }
    if (!ok) {
        RebuildUVIslands(mesh, true);
        return;
    }
    islands_use_uvs = 0;
    // These islands were not joined here across edges, so RebuildMeshElements must not derive the
    // elements from them and starts from the polygons instead.
    islands_join_edges = 0;
    poly_island.resize(P);
#pragma omp parallel for schedule(static) if (P >= 16384)
    for (int64_t p = 0; p < int64_t(P); ++p) poly_island[p] = he.faces[p].island;
    island_polys = he.islandFaces;
    FinalizeIslandMetadata(mesh, false);
}

// Builds the elements, the groups of polygons connected through shared vertices, and clears their
// selection flags. Seams and UVs do not separate elements.
void SelectionState::RebuildMeshElements(const SharedMesh& mesh) {
    TouchSelection();
    const uint32_t P = mesh.P, V = mesh.V;
    if (P == 0 || poly_loop_offsets.size() != size_t(P) + 1) {
        poly_element.clear();
        element_polys.clear();
        element_selected.clear();
        return;
    }
    // Starting from islands joined across edges gives the same elements with fewer sets to unite.
    // Call this after the island rebuild, since it reads that result.
    if (islands_join_edges && poly_island.size() == P && !island_polys.empty()) {
        JoinIslandsIntoElements(*this, mesh);
        element_selected.assign(element_polys.size(), 0);
        return;
    }
    poly_element.resize(P);
    element_polys.clear();
    uint32_t* parent = poly_element.data();
#pragma omp parallel for schedule(static) if (P > 16383)
    for (int64_t p = 0; p < int64_t(P); ++p) parent[p] = static_cast<uint32_t>(p);
    // Touching at a single vertex is enough to join two polygons. Corners without a valid polygon
    // take no part, and a polygon that shares no vertex stays an element of its own.
    UniteAtSharedVertices(*this, V, poly_element, [&](uint32_t l) {
        if (l >= loop_poly.size()) return kNone;
        const uint32_t p = loop_poly[l];
        return p < P ? p : kNone;
    });
    FinalizeUnionFindComponents(P, poly_element, element_polys);
    element_selected.assign(element_polys.size(), 0);
}
