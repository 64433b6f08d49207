// The 3D pick hierarchy: a bounding-volume hierarchy over the polygons'
// 3D boxes, rebuilt when the mesh id, counts, topology revision or sampled
// position hash change. Serial up to 65,535 polygons; above, six
// breadth-first levels with parallel bounds and a stable parallel partition,
// then independent subtrees. Every step is deterministic, so the tree is the
// same at any thread count.

#include <algorithm>
#include <cstring>

#include "core/base/stream_hash.h"
#include "core/mesh/poly_first_loops.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_internal.h"
#include "platform/platform_out_of_memory.h"

namespace plyra_selection_detail {

namespace {

// BVHPickCache hands out this one instance. EnsureValid compares its own address with it, so a
// cache that the helper thread fills never tries to join that same helper and builds its tree
// itself.
SpatialCache3D s_cache_3d;

// A polygon's box and the middle of that box, not the mean of its corners. A polygon without a
// usable corner keeps all zeros and so stays in the tree as a point at the origin, which keeps
// item_order a permutation of 0 .. P-1.
struct PolyBounds3D {
    float mn[3], mx[3], c[3];
};

struct BuildTask3D {
    uint32_t node, first, count;
};

// A node at this depth becomes a leaf whatever its count, so recursion is bounded and a leaf may
// hold more polygons than the leaf size.
constexpr int kMaxDepth = 64;

// Splits ranges of `order` in place. Several builders may share one `order` and `rec` at once as
// long as their ranges do not overlap, since each reads and permutes only its own range.
struct Builder {
    const std::vector<PolyBounds3D>& rec;
    std::vector<uint32_t>& order;
    uint32_t leaf;
    std::vector<uint32_t> scratch;  // parallel partition only

    // Applies the node rule's bounds, leaf test and partition to one node.
    // Returns false when the node became a leaf; else m polygons go left.
    bool Split(BVHNode3D& node, uint32_t first, uint32_t count, int depth, bool parallel, uint32_t& m) {
        float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
        // The centres get bounds of their own because the partition tests centres: a few large
        // polygons can stretch the node's box without moving the split.
        float cmn[3] = {1e30f, 1e30f, 1e30f}, cmx[3] = {-1e30f, -1e30f, -1e30f};
        auto fold = [&](uint32_t i, float* a, float* b, float* ca, float* cb) {
            const PolyBounds3D& r = rec[order[i]];
            for (int k = 0; k < 3; ++k) {
                a[k] = std::min(a[k], r.mn[k]);
                b[k] = std::max(b[k], r.mx[k]);
                ca[k] = std::min(ca[k], r.c[k]);
                cb[k] = std::max(cb[k], r.c[k]);
            }
        };
        if (parallel && count >= 65536) {
#pragma omp parallel
            {
                float a[3] = {1e30f, 1e30f, 1e30f}, b[3] = {-1e30f, -1e30f, -1e30f};
                float ca[3] = {1e30f, 1e30f, 1e30f}, cb[3] = {-1e30f, -1e30f, -1e30f};
#pragma omp for schedule(static) nowait
                // No wait is needed after the loop: each thread merges its own bounds under the
                // lock, minimum and maximum do not depend on the merge order, and the end of the
                // parallel block holds everyone until all have merged.
                for (int64_t i = first; i < int64_t(first) + count; ++i) fold(uint32_t(i), a, b, ca, cb);
#pragma omp critical(plyra_bvh_bounds)
                for (int k = 0; k < 3; ++k) {
                    mn[k] = std::min(mn[k], a[k]);
                    mx[k] = std::max(mx[k], b[k]);
                    cmn[k] = std::min(cmn[k], ca[k]);
                    cmx[k] = std::max(cmx[k], cb[k]);
                }
            }
        } else {
            for (uint32_t i = first; i < first + count; ++i) fold(i, mn, mx, cmn, cmx);
        }
        std::memcpy(node.box_min, mn, sizeof mn);
        std::memcpy(node.box_max, mx, sizeof mx);
        // A leaf has a count above 0 and points into item_order; an inner node has count 0 and
        // points to its left child, with the right one directly after it.
        if (count <= leaf || depth >= kMaxDepth) {
            node.first_or_left = first;
            node.count = count;
            return false;
        }
        const float ex = cmx[0] - cmn[0], ey = cmx[1] - cmn[1], ez = cmx[2] - cmn[2];
        // The widest axis of the centres wins, and a tie goes to the earlier axis: extents 2, 2, 1
        // give x, and 1, 3, 3 give y.
        const int axis = (ex >= ey && ex >= ez) ? 0 : ((ey > ex && ey >= ez) ? 1 : 2);
        const float split = (cmn[axis] + cmx[axis]) * 0.5f;
        auto left = [&](uint32_t poly) { return rec[poly].c[axis] < split; };
        uint32_t* const o = order.data() + first;
        // The choice between the two partitions rests on the count, not on the number of threads,
        // because they leave the polygons in different orders.
        if (parallel && count > 65535) {
            m = StablePartition(first, count, left);
        } else {
            // The indices are signed so that j can reach -1 when nothing goes left. With sides R L
            // R L the ends swap to L L R R, then i stops at 2 and j at 1, so m is 2.
            int64_t i = 0, j = int64_t(count) - 1;
            while (true) {
                while (i <= j && left(o[i])) ++i;
                while (i <= j && !left(o[j])) --j;
                if (i >= j) break;
                std::swap(o[i], o[j]);
                ++i;
                --j;
            }
            m = uint32_t(i);
        }
        // Four equal centres put the split on their own value, none lies below it and m is 0; the
        // count split then gives 2 and 2, where the plain partition would hand the same range down
        // again.
        if (m == 0 || m == count) {
            // All centres on one side (for example all equal): split by count.
            m = count / 2;
            std::nth_element(o, o + m, o + count,
                             [&](uint32_t a, uint32_t b) { return rec[a].c[axis] < rec[b].c[axis]; });
        }
        return true;
    }

    // Counts the left and right polygons of each block, turns the counts into write positions,
    // scatters into `scratch` and copies back. Both sides keep their former order, so the block
    // count, which follows the thread count, does not show in the result.
    template <typename Left>
    uint32_t StablePartition(uint32_t first, uint32_t count, Left&& left) {
        if (scratch.size() < order.size()) scratch.resize(order.size());
        const int T = std::max(1, omp_get_max_threads());
        // Rounded up so that the blocks cover the range: 10 polygons on 4 threads give blocks of
        // 3, 3, 3 and 1. The clamps below leave late blocks empty when the polygons run out.
        const uint64_t block = (uint64_t(count) + T - 1) / uint64_t(T);
        std::vector<uint64_t> nl(size_t(T) + 1, 0), nr(size_t(T) + 1, 0);
#pragma omp parallel for schedule(static, 1) num_threads(T)
        for (int t = 0; t < T; ++t) {
            const uint64_t b = std::min<uint64_t>(count, uint64_t(t) * block), e = std::min<uint64_t>(count, b + block);
            uint64_t l = 0;
            for (uint64_t i = b; i < e; ++i) l += left(order[first + i]) ? 1 : 0;
            nl[size_t(t) + 1] = l;
            nr[size_t(t) + 1] = (e - b) - l;
        }
        // Each count sits one slot late, so the running sum gives each block's start: left counts
        // 2, 0, 3 become 0, 2, 2, 5, and the last entry is m.
        for (int t = 0; t < T; ++t) {
            nl[size_t(t) + 1] += nl[size_t(t)];
            nr[size_t(t) + 1] += nr[size_t(t)];
        }
        const uint64_t m = nl[size_t(T)];
#pragma omp parallel for schedule(static, 1) num_threads(T)
        for (int t = 0; t < T; ++t) {
            const uint64_t b = std::min<uint64_t>(count, uint64_t(t) * block), e = std::min<uint64_t>(count, b + block);
            // Right-hand polygons start after all m left ones. The blocks' target ranges do not
            // overlap, so the threads write without locks.
            uint64_t wl = first + nl[size_t(t)], wr = first + m + nr[size_t(t)];
            for (uint64_t i = b; i < e; ++i) {
                const uint32_t poly = order[first + i];
                if (left(poly)) scratch[wl++] = poly;
                else scratch[wr++] = poly;
            }
        }
#pragma omp parallel for schedule(static)
        for (int64_t i = first; i < int64_t(first) + count; ++i) order[size_t(i)] = scratch[size_t(i)];
        return uint32_t(m);
    }

    void Recurse(std::vector<BVHNode3D>& nodes, uint32_t ni, uint32_t first, uint32_t count, int depth) {
        uint32_t m = 0;
        if (!Split(nodes[ni], first, count, depth, false, m)) return;
        // Children are reached by index from here on, because growing `nodes` may move it and end
        // any reference into it.
        const uint32_t s = uint32_t(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        nodes[ni].first_or_left = s;
        nodes[ni].count = 0;
        Recurse(nodes, s, first, m, depth + 1);
        Recurse(nodes, s + 1, first + m, count - m, depth + 1);
    }
};

}  // namespace

SpatialCache3D& BVHPickCache() { return s_cache_3d; }

uint64_t HashPositionSamples(const std::vector<float>& positions) {
    const uint64_t n = positions.size();
    // 1000 floats give a step of 15 and 67 samples; below 128 floats the step is 1 and every value
    // is hashed.
    const uint64_t step = std::max<uint64_t>(1, n / 64);
    vesk_uv::StreamHash h;
    for (uint64_t i = 0; i < n; i += step) {
        uint32_t bits;
        std::memcpy(&bits, &positions[i], sizeof bits);
        h.Value(bits);
    }
    return h.Finish();
}

// A cache without nodes holds nothing even if its key still matches, which matters because
// EnsureValid clears only the nodes for a mesh it cannot use.
bool SpatialCache3D::Holds(const SharedMesh& mesh, uint64_t hash) const {
    // The topology revision is part of the key: the sampled hash alone misses
    // an in-place edit of a vertex between the samples.
    return mesh_id == mesh.mesh_id && poly_count == mesh.P && loop_count == mesh.L && vert_count == mesh.V &&
           topology_revision == mesh.topology_revision && position_hash == hash && !nodes.empty() &&
           poly_first_loop.size() == mesh.P;
}

void SpatialCache3D::EnsureValid(const SharedMesh& mesh) {
    static const std::vector<float> kNoPos;
    static const std::vector<int32_t> kNoInts;
    // Missing arrays read as empty ones. Without positions or sizes no tree is made; without loop
    // vertices the tree is still built, from zero boxes.
    const std::vector<float>& pos = mesh.positions ? *mesh.positions : kNoPos;
    const std::vector<int32_t>& sizes = mesh.poly_sizes ? *mesh.poly_sizes : kNoInts;
    const std::vector<int32_t>& lv = mesh.loop_verts ? *mesh.loop_verts : kNoInts;
    const uint32_t P = mesh.P;
    if (P == 0 || pos.empty() || sizes.size() < P) {
        nodes.clear();
        return;
    }
    const uint64_t hash = HashPositionSamples(pos);
    if (Holds(mesh, hash)) return;
    // Counted before the helper's tree is tried, so a tree taken over counts as a build too;
    // TakeBVHBuiltAhead keeps this count across its swap.
    ++build_count;
    // A hierarchy built ahead of this pick on a helper is taken whole.
    if (this == &s_cache_3d && TakeBVHBuiltAhead(mesh, hash, *this)) return;
    // A larger mesh's tree is let go, not kept for the rest of the session.
    plyra_selection_detail::LetGoIfOversized(poly_first_loop, P);
    plyra_selection_detail::LetGoIfOversized(item_order, P);
    plyra_selection_detail::LetGoIfOversized(nodes, P / 4 + 1024);
    plyra_selection_detail::LetGoIfOversized(leaf_vertex_order, mesh.V);
    plyra_selection_detail::LetGoIfOversized(leaf_vertex_range, P / 4 + 1024);
    mesh_id = mesh.mesh_id;
    poly_count = P;
    loop_count = mesh.L;
    vert_count = mesh.V;
    topology_revision = mesh.topology_revision;
    position_hash = hash;
    {
        std::vector<uint32_t> scratch;
        const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(mesh, scratch);
        poly_first_loop.assign(first.begin(), first.begin() + P);
    }
    std::vector<PolyBounds3D> rec(P, PolyBounds3D{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    item_order.resize(P);
#pragma omp parallel for schedule(static) if (P > 8191)
    for (int64_t ii = 0; ii < int64_t(P); ++ii) {
        const uint32_t i = uint32_t(ii);
        item_order[i] = i;
        const int32_t n = sizes[i];
        const uint64_t f = poly_first_loop[i];
        if (n <= 0 || f + uint64_t(n) > lv.size()) continue;
        float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
        bool any = false;
        for (uint64_t l = f; l < f + uint64_t(n); ++l) {
            const int32_t v = lv[l];
            // A corner with a bad vertex index is passed over and the polygon's other corners
            // still make its box. The sign is tested before the cast, which would turn a negative
            // index into a huge one.
            if (v < 0 || uint64_t(v) * 3 + 2 >= pos.size()) continue;
            any = true;
            for (int k = 0; k < 3; ++k) {
                mn[k] = std::min(mn[k], pos[size_t(v) * 3 + k]);
                mx[k] = std::max(mx[k], pos[size_t(v) * 3 + k]);
            }
        }
        if (!any) continue;
        PolyBounds3D& r = rec[i];
        for (int k = 0; k < 3; ++k) {
            r.mn[k] = mn[k];
            r.mx[k] = mx[k];
            r.c[k] = (mn[k] + mx[k]) * 0.5f;
        }
    }
    const uint32_t leaf = BVHLeafSize(P);
    nodes.clear();
    nodes.reserve(P / 4 + 1024);
    nodes.emplace_back();
    Builder b{rec, item_order, leaf, {}};
    if (P <= serial_build_max) {
        b.Recurse(nodes, 0, 0, P, 0);
        BuildLeafVertexLists(mesh, *this);
        return;
    }
    std::vector<BuildTask3D> tasks{{0, 0, P}}, next;
    // Levels 0 to 5 split one node at a time with threads inside each split, leaving at most 64
    // tasks. A node that becomes a leaf here drops out and needs no subtree.
    for (int level = 0; level < 6 && !tasks.empty(); ++level) {
        next.clear();
        for (const BuildTask3D& t : tasks) {
            uint32_t m = 0;
            if (!b.Split(nodes[t.node], t.first, t.count, level, true, m)) continue;
            const uint32_t s = uint32_t(nodes.size());
            nodes.emplace_back();
            nodes.emplace_back();
            nodes[t.node].first_or_left = s;
            nodes[t.node].count = 0;
            next.push_back({s, t.first, m});
            next.push_back({s + 1, t.first + m, t.count - m});
        }
        tasks.swap(next);
    }
    // Each subtree grows in a list of its own with indices local to it, so no thread appends to
    // `nodes` while others run.
    std::vector<std::vector<BVHNode3D>> priv(tasks.size());
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1)
    // An exception must not leave an OpenMP loop, so a failed allocation is held here and raised
    // after the loop.
    for (int64_t k = 0; k < int64_t(tasks.size()); ++k) outOfMemory.Run([&] {
        const BuildTask3D& t = tasks[size_t(k)];
        std::vector<BVHNode3D>& list = priv[size_t(k)];
        list.reserve(std::max<uint64_t>(16, 2ull * t.count / std::max<uint32_t>(1, leaf / 2)));
        list.emplace_back();
        Builder sub{rec, item_order, leaf, {}};
        // Depth goes on from the six levels above, so the depth limit counts from the real root.
        sub.Recurse(list, 0, t.first, t.count, 6);
    });
    outOfMemory.ThrowIfRanOut();
    // Joined in task order, so the layout does not depend on which subtree finished first.
    for (size_t k = 0; k < tasks.size(); ++k) {
        const std::vector<BVHNode3D>& list = priv[k];
        const uint32_t base = uint32_t(nodes.size());
        // The subtree's root takes the slot its parent already points to and the rest go to the
        // end, so local index j lands at base + j - 1: with base 127, child 1 moves to 127 and
        // child 3 to 129. Leaves are not shifted, as they already hold positions in the whole
        // item_order.
        nodes[tasks[k].node] = list[0];
        if (list.size() > 1) nodes.insert(nodes.end(), list.begin() + 1, list.end());
        if (list.size() > 1 && nodes[tasks[k].node].count == 0) nodes[tasks[k].node].first_or_left += base - 1;
        for (uint32_t i = base; i < nodes.size(); ++i)
            if (nodes[i].count == 0) nodes[i].first_or_left += base - 1;
    }
    // Comes last because the lists follow the final item_order and the leaves' final places in
    // `nodes`.
    BuildLeafVertexLists(mesh, *this);
}

}  // namespace plyra_selection_detail
