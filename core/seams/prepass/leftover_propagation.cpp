// Leftover propagation: hard-shell polygons without a primitive are grouped
// into patches, and each patch goes to the primitive that reaches it most
// cheaply over the patch adjacency. Cost grows with the distance of patch
// centroids from the shared edges, with misalignment to the primitive and
// with hard or creased edges on the way, so a bevel strip between two faces
// is split near its middle. A short majority vote smooths the result.

#include <algorithm>
#include <cmath>
#include <queue>

#include "core/mesh/union_find.h"
#include "core/seams/prepass/prepass_context.h"

namespace vadura_didaru::prepass {

namespace {

// A patch owns the slice of the shared member list that starts at first and holds count polygons.
// best stays -1 until some primitive reaches it.
struct LeftoverPatch {
    Vec3f centroid{0, 0, 0};
    Vec3d normal{0, 0, 1};
    double area = 0;
    int32_t best = -1;
    uint32_t first = 0, count = 0;
};

// Queue entries compare by a total order: cost buckets of the relative
// tolerance, then primitive, then centroid buckets, then patch.
struct Entry {
    // The exact cost is kept for adding further hops and for spotting outdated entries; only the
    // bucket takes part in ordering.
    float cost;
    int64_t costBucket;
    uint32_t patch;
    int32_t prim;
    CentroidKey pos;
};
// priority_queue keeps its greatest element on top, so answering true for the later entry brings
// the cheapest out first. Comparing buckets instead of testing for nearness keeps the order
// transitive, which the heap requires.
struct EntryAfter {
    bool operator()(const Entry& a, const Entry& b) const {
        if (a.costBucket != b.costBucket) return a.costBucket > b.costBucket;
        if (a.prim != b.prim) return a.prim > b.prim;
        const int o = CompareCentroid(a.pos, b.pos);
        if (o != 0) return o > 0;
        return a.patch > b.patch;
    }
};

int64_t CostBucket(float cost) {
    // Costs within 1e-7 x max(cost, 1) count as equal: relative above 1,
    // absolute below.
    const double c = double(cost);
    if (c <= 1.0) return AbsoluteBucket(c, 0.0, 1e-7);
    // There are 1e7 steps of 1e-7 between 0 and 1, so this offset makes the relative buckets carry
    // on where the absolute ones end.
    return int64_t(1e7) + RelativeBucket(c, 1e-7);
}

// Same rule as the buckets, as a margin: 1e-7 for a best cost up to 1, and 1e-6 for a best cost of
// 10.
float Tol(float best) { return best > 1.0f ? 1e-7f * best : 1e-7f; }

}  // namespace

// A shortest-path search with many sources: edges touching an assigned polygon seed the queue, and
// patches then pass their primitive on to neighbouring patches. It needs region labels, shell
// verdicts and primitives in place. Assignments are written only at the end, and a patch that
// nothing reaches keeps -1.
void PropagateLeftovers(const Context& c, Work& w) {
    HardSurfacePrepass& out = c.out;
    const PrecomputedHighMesh& pre = c.pre;
    auto hardShell = [&](uint32_t p) {
        const uint32_t s = c.Shell(p);
        return s < out.shell_is_hard.size() && out.shell_is_hard[s] != 0;
    };
    std::vector<uint32_t> parent = vesk_uv::SingletonSets(c.P);
    for (uint32_t e = 0; e < c.E; ++e) {
        if (!c.Walkable(e)) continue;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a >= c.P || b >= c.P || !c.Usable(a) || !c.Usable(b)) continue;
        if (out.poly_primitive[a] >= 0 || out.poly_primitive[b] >= 0 || !hardShell(a)) continue;
        const bool sameRegion = w.label[a] >= 0 && w.label[a] == w.label[b];
        // A quad diagonal joins its two triangles only while their normals are within about 10
        // degrees, so a strongly folded quad can still be split between primitives.
        const bool quad = c.Quad(e) && Dot3(c.N(a), c.N(b)) >= 0.9848077521688299;
        if (sameRegion || quad) vesk_uv::JoinSets(parent, a, b);
    }
    // Patches are numbered by the first polygon met in index order, so the numbering does not
    // depend on which root the union picked.
    std::vector<int32_t> patchOf(c.P, -1), rootPatch(c.P, -1);
    std::vector<LeftoverPatch> patches;
    std::vector<uint32_t> counts;
    for (uint32_t p = 0; p < c.P; ++p) {
        if (!c.Usable(p) || out.poly_primitive[p] >= 0 || !hardShell(p)) continue;
        const uint32_t r = vesk_uv::FindSetRoot(parent, p);
        if (rootPatch[r] < 0) {
            rootPatch[r] = int32_t(patches.size());
            patches.emplace_back();
        }
        patchOf[p] = rootPatch[r];
        ++patches[size_t(rootPatch[r])].count;
    }
    if (patches.empty()) return;
    std::vector<uint32_t> members;
    {
        // Counts become start offsets, then a second sweep drops each polygon into its patch's
        // slice; members therefore stay in ascending order.
        uint32_t off = 0;
        for (LeftoverPatch& q : patches) {
            q.first = off;
            off += q.count;
        }
        members.resize(off);
        std::vector<uint32_t> cursor(patches.size());
        for (size_t i = 0; i < patches.size(); ++i) cursor[i] = patches[i].first;
        for (uint32_t p = 0; p < c.P; ++p)
            if (patchOf[p] >= 0) members[cursor[size_t(patchOf[p])]++] = p;
    }
    for (LeftoverPatch& q : patches) {
        Vec3d cs{0, 0, 0}, ns{0, 0, 0};
        double area = 0;
        for (uint32_t k = q.first; k < q.first + q.count; ++k) {
            const uint32_t f = members[k];
            const double a = double(pre.poly_area[f]);
            area += a;
            const Vec3d cf = ToD(pre.poly_centroid[f]);
            for (int i = 0; i < 3; ++i) {
                cs[size_t(i)] += a * cf[size_t(i)];
                ns[size_t(i)] += a * c.N(f)[size_t(i)];
            }
        }
        q.area = area;
        // Without usable area the sums are not divided, and a normal sum without length falls back
        // to the z axis, so no division by zero occurs.
        if (area > 1e-24) cs = {cs[0] / area, cs[1] / area, cs[2] / area};
        q.centroid = {float(cs[0]), float(cs[1]), float(cs[2])};
        const double nl = Len3(ns);
        q.normal = nl > 1e-24 ? Vec3d{ns[0] / nl, ns[1] / nl, ns[2] / nl} : Vec3d{0, 0, 1};
    }
    const std::vector<SurfacePrimitive>& prims = out.primitives;
    if (prims.empty()) return;

    const float s = pre.mean_edge_length;
    // Distance from a point to the infinite line through the edge: a cross product of length 6
    // over an edge of length 2 gives 3. The floor keeps every hop from being free, even when the
    // centroid lies on the line or the edge has no valid vertices.
    auto lineDistance = [&](uint32_t e, const Vec3f& cen) {
        uint32_t v0, v1;
        float d = 0.0f;
        if (c.mv.EdgeVerts(e, v0, v1) && v0 < c.mv.VertCount() && v1 < c.mv.VertCount()) {
            const Vec3f p0 = c.mv.Pos(v0), p1 = c.mv.Pos(v1);
            d = Length(Cross(cen - p0, p1 - p0)) / std::max(Length(p1 - p0), s * 1e-6f);
        }
        return std::max(d, s * 1e-5f);
    };
    // Returns 1 for a perfect fit. For a cylinder that means a normal at right angles to the axis,
    // so the sine is used; other kinds compare normals by cosine and can go down to -1.
    auto alignment = [&](const LeftoverPatch& q, int32_t m) {
        const SurfacePrimitive& pm = prims[size_t(m)];
        if (pm.kind == 2) {
            const double t = double(pm.axis[0]) * q.normal[0] + double(pm.axis[1]) * q.normal[1] +
                             double(pm.axis[2]) * q.normal[2];
            return float(std::sqrt(std::max(0.0, 1.0 - t * t)));
        }
        return float(std::min(1.0, std::max(-1.0, Dot3(q.normal, pm.normal))));
    };
    // Material borders block the search entirely, whereas hard edges only make it dearer.
    auto excluded = [&](uint32_t e) { return !c.Interior(e) || c.Material(e); };

    std::vector<float> best(patches.size(), 3.4028235e38f);
    std::priority_queue<Entry, std::vector<Entry>, EntryAfter> heap;
    auto push = [&](float cost, uint32_t q, int32_t m) {
        heap.push({cost, CostBucket(cost), q, m, MakeCentroidKey(c, patches[q].centroid)});
    };
    for (uint32_t e = 0; e < c.E; ++e) {
        if (excluded(e)) continue;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a >= c.P || b >= c.P) continue;
        // Either side may be the leftover one, so both directions are tried.
        for (int side = 0; side < 2; ++side) {
            const uint32_t pq = side == 0 ? a : b, pm = side == 0 ? b : a;
            const int32_t q = patchOf[pq], m = out.poly_primitive[pm];
            if (q < 0 || m < 0 || size_t(m) >= prims.size()) continue;
            const LeftoverPatch& lp = patches[size_t(q)];
            const float d = lineDistance(e, lp.centroid);
            const float al = alignment(lp, m);
            // Misalignment stretches the distance by up to 1.9 times. With weight 1, distance 2,
            // alignment 0.5 and mean edge 1 the cost is 2.45, or 52.45 across a hard edge.
            const float cost = prims[size_t(m)].weight * ((1.0f + 0.45f * (1.0f - al)) * d + (c.Hard(e) ? 50.0f * s : 0.0f));
            if (cost < best[size_t(q)]) {
                best[size_t(q)] = cost;
                patches[size_t(q)].best = m;
                push(cost, uint32_t(q), m);
            }
        }
    }
    while (!heap.empty()) {
        const Entry top = heap.top();
        heap.pop();
        LeftoverPatch& q = patches[top.patch];
        const float bq = best[top.patch];
        // Improved patches are pushed again without removing their older entries, so an entry that
        // is now too dear or names a replaced primitive is dropped here.
        if (top.cost > bq + Tol(bq) || q.best != top.prim || q.count == 0) continue;
        const int32_t m = top.prim;
        const float wm = prims[size_t(m)].weight;
        for (uint32_t k = q.first; k < q.first + q.count; ++k) {
            const uint32_t f = members[k];
            c.ForEachEdge(f, [&](uint32_t, uint32_t e) {
                if (excluded(e)) return;
                const uint32_t g = c.Across(e, f);
                if (g == kNoId) return;
                const int32_t r = patchOf[g];
                if (r < 0 || uint32_t(r) == top.patch) return;
                const LeftoverPatch& lr = patches[size_t(r)];
                // A hop runs from one centroid to the shared edge and on to the other centroid, so
                // wide patches cost more to cross than narrow ones.
                const float D = std::max(lineDistance(e, lr.centroid) + lineDistance(e, q.centroid), s * 1e-5f);
                const float b = alignment(lr, m);
                const float crease = Dot3(c.N(f), c.N(g)) <= double(c.cosCrease) ? 8.0f * s : 0.0f;
                const float cost = top.cost + wm * ((1.0f + 0.55f * (1.0f - b)) * D + (c.Hard(e) ? 50.0f * s : 0.0f) + crease);
                const float br = best[size_t(r)];
                // The gain must exceed the tolerance; otherwise rounding noise could requeue
                // patches and override the tie order of the queue.
                if (br > cost + Tol(br)) {
                    best[size_t(r)] = cost;
                    patches[size_t(r)].best = m;
                    push(cost, uint32_t(r), m);
                }
            });
        }
    }

    // Patches change in place, so later ones in the same pass already see the new choice. The pass
    // limit ends the loop even if two patches keep swapping.
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (LeftoverPatch& q : patches) {
            if (q.best < 0 || q.count == 0) continue;
            const int32_t self = int32_t(&q - patches.data());
            double own = 0;
            int32_t ids[8];
            double sums[8];
            int used = 0, lead = -1;
            for (uint32_t k = q.first; k < q.first + q.count; ++k) {
                const uint32_t f = members[k];
                c.ForEachEdge(f, [&](uint32_t, uint32_t e) {
                    if (!c.Interior(e) || c.Hard(e) || c.Material(e)) return;
                    const uint32_t g = c.Across(e, f);
                    if (g == kNoId || patchOf[g] == self) return;
                    // A neighbouring leftover patch votes with its current choice, any other
                    // polygon with the primitive it already had.
                    const int32_t np = patchOf[g] >= 0 ? patches[size_t(patchOf[g])].best : out.poly_primitive[g];
                    if (np < 0) return;
                    const double L = double(pre.edge_length[e]);
                    if (np == q.best) {
                        own += L;
                        return;
                    }
                    int slot = -1;
                    for (int i = 0; i < used; ++i)
                        if (ids[i] == np) slot = i;
                    if (slot < 0) {
                        // Only eight rival primitives are tracked; border length towards a ninth
                        // is ignored.
                        if (used == 8) return;
                        slot = used++;
                        ids[slot] = np;
                        sums[slot] = 0;
                    }
                    sums[slot] += L;
                    if (lead < 0 || sums[slot] > sums[lead]) lead = slot;
                });
            }
            // A rival needs over 1.22 times the border length shared with the current primitive:
            // against 1.0, a rival at 1.2 fails and one at 1.3 wins. With no own border, any
            // positive length is enough.
            if (lead >= 0 && sums[lead] > 1.22 * own) {
                q.best = ids[lead];
                changed = true;
            }
        }
        if (!changed) break;
    }
    for (const LeftoverPatch& q : patches) {
        if (q.best < 0) continue;
        for (uint32_t k = q.first; k < q.first + q.count; ++k) out.poly_primitive[members[k]] = q.best;
    }
}

}  // namespace vadura_didaru::prepass
