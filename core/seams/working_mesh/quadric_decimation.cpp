/*
 * Reduces a triangle mesh towards a target count by merging the two ends of edges, favouring low
 * quadric error. BuildVertexQuadrics has to run first, because both phases read the per-vertex
 * quadrics it leaves in DecimationState. DecimateTriangles then counts triangles per component and
 * passes those counts through both phases. The parallel phase keeps full-mesh vertex ids and
 * repeats passes of edge listing, costing, selection and applying; the serial phase renumbers the
 * survivors as proxy vertices and drains a cost heap. Both check a merge with CollapseIsValid and
 * record it in a parent array, so a full vertex can be followed to its survivor.
 */
#include "core/seams/working_mesh/quadric_decimation.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <omp.h>

#include "core/mesh/union_find.h"
#include "platform/platform_out_of_memory.h"

namespace vadura_didaru {

namespace {

// An edge is refused when either end has more neighbours than the cap, not counting the other end.
// No cap passed to SmallSet::Add may exceed kSerialNeighbourCap, which is also the size of its
// array.
constexpr uint32_t kParallelNeighbourCap = 128;
constexpr uint32_t kSerialNeighbourCap = 256;
// Collapses are refused in a component that is down to this many triangles. The parallel phase
// stops early at 128 and leaves the finer work to the serial phase, which goes on to 4.
constexpr uint32_t kParallelSmallComponent = 128;
constexpr uint32_t kSerialSmallComponent = 4;
constexpr int kMaxParallelPasses = 36;

struct V3d {
    double x, y, z;
};
// The first operand is widened before subtracting, so the difference is taken in double and small
// triangles keep their precision.
V3d Sub(const Vec3f& a, const Vec3f& b) { return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z}; }
V3d CrossD(const V3d& a, const V3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double DotD(const V3d& a, const V3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Small fixed-capacity set searched linearly.
struct SmallSet {
    uint32_t items[kSerialNeighbourCap];
    uint32_t n = 0;
    bool Contains(uint32_t v) const {
        for (uint32_t i = 0; i < n; ++i)
            if (items[i] == v) return true;
        return false;
    }
    // False when the set is full and v is new.
    bool Add(uint32_t v, uint32_t cap) {
        // Membership is tested before capacity, so adding a value already present succeeds even
        // when the set is full.
        if (Contains(v)) return true;
        if (n >= cap) return false;
        items[n++] = v;
        return true;
    }
};

// Link condition and fold-over test of collapsing (a, b) onto `target`.
// `forTris(v, fn)` calls fn(triangle) for the alive triangles of v.
template <typename ForTris>
bool CollapseIsValid(uint32_t a, uint32_t b, const Vec3f& target, const std::vector<uint32_t>& tv,
                     const std::vector<Vec3f>& pos, const std::vector<uint8_t>& boundary, uint32_t cap,
                     ForTris&& forTris) {
    // k counts the triangles holding both ends, and opp keeps the third corner of the first two of
    // them.
    uint32_t k = 0, opp[2] = {kNone, kNone};
    SmallSet na, nb;
    bool overflow = false;
    forTris(a, [&](uint32_t t) {
        const uint32_t* c = &tv[3 * size_t(t)];
        const bool hasB = c[0] == b || c[1] == b || c[2] == b;
        for (int i = 0; i < 3; ++i) {
            const uint32_t x = c[i];
            if (x == a || x == b) continue;
            if (hasB) {
                if (k < 2) opp[k] = x;
            }
            // Opposite corners go into na as well, because the link test below expects to find
            // them among the common neighbours.
            if (!na.Add(x, cap)) overflow = true;
        }
        if (hasB) ++k;
    });
    // One triangle on the edge means a border edge and two an interior one. With none there is
    // nothing to collapse, and with three or more the surface is not a manifold there.
    if (overflow || (k != 1 && k != 2)) return false;
    // Equal opposite corners mean two triangles on the same three vertices. An interior edge
    // between two boundary vertices is refused because merging them would pinch the surface into a
    // single point.
    if (k == 2 && (opp[0] == opp[1] || (boundary[a] && boundary[b]))) return false;
    forTris(b, [&](uint32_t t) {
        const uint32_t* c = &tv[3 * size_t(t)];
        for (int i = 0; i < 3; ++i)
            if (c[i] != a && c[i] != b && !nb.Add(c[i], cap)) overflow = true;
    });
    if (overflow) return false;
    // The neighbours shared by both ends must be exactly the opposite corners. With opposite
    // corners 5 and 9, a further shared neighbour 7 fails, since merging would fold edges a-7 and
    // b-7 into one that has too many triangles.
    uint32_t common = 0;
    for (uint32_t i = 0; i < na.n; ++i) {
        const uint32_t x = na.items[i];
        if (!nb.Contains(x)) continue;
        ++common;
        if (x != opp[0] && !(k == 2 && x == opp[1])) return false;
    }
    if (common != k) return false;

    bool ok = true;
    auto fold = [&](uint32_t t) {
        if (!ok) return;
        const uint32_t* c = &tv[3 * size_t(t)];
        const bool hasA = c[0] == a || c[1] == a || c[2] == a, hasB = c[0] == b || c[1] == b || c[2] == b;
        // Triangles on the edge itself vanish in the collapse, so only the ones that survive are
        // tested.
        if (hasA && hasB) return;
        Vec3f q[3], r[3];
        for (int i = 0; i < 3; ++i) {
            q[i] = pos[c[i]];
            r[i] = c[i] == a || c[i] == b ? target : q[i];
        }
        const V3d nOld = CrossD(Sub(q[1], q[0]), Sub(q[2], q[0]));
        const V3d nNew = CrossD(Sub(r[1], r[0]), Sub(r[2], r[0]));
        const double lo = DotD(nOld, nOld), ln = DotD(nNew, nNew);
        // The values are squared lengths, so 1e-12 refuses a triangle shrunk to about a millionth
        // of its old area. The next test wants the cosine between old and new normal above 0.25, a
        // turn of less than about 75 degrees. A neighbour that already has zero area gives a dot
        // product of 0 and so refuses the collapse.
        if (ln <= 1e-12 * std::max(1e-16, lo)) ok = false;
        else if (DotD(nOld, nNew) <= 0.25 * std::sqrt(lo) * std::sqrt(ln)) ok = false;
    };
    forTris(a, fold);
    forTris(b, fold);
    return ok;
}

double CollapseCost(double featureWeight, float fa, float fb, double error) {
    // The error floor lets the feature term still rank edges on flat ground. With weight 8, a
    // larger feature of 0.5 and error 0, the cost is (1 + 4) * 1e-12 = 5e-12.
    return (1.0 + featureWeight * double(std::max(fa, fb))) * std::max(1e-12, error);
}

// Sorts costs into half-octave buckets, two per power of two. Cost 1.0 is 0.5 * 2^1, giving 2 + 0
// + 112 = 114, and cost 1.5 is 0.75 * 2^1, giving 115. Costs from 64 up share bucket 126, which
// leaves 127 free to mark invalid edges.
uint8_t CostBucket(float cost) {
    int e = 0;
    const double f = std::frexp(std::max(1e-18, double(cost)), &e);
    const int b = 2 * e + (f >= 0.70710677 ? 1 : 0) + 112;
    return uint8_t(std::clamp(b, 0, 126));
}

// Pass and round enter the hash, so edges of one bucket are ranked differently each time. The
// result is cut to 29 bits to fit between the bucket and the edge id in the selection key.
uint32_t SelectionHash(uint32_t pass, uint32_t round, uint32_t edge) {
    uint32_t x = (pass * 0x9E3779B1u) ^ (round * 0x85EBCA77u) ^ edge;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x & 0x1FFFFFFFu;
}

// Vertex-to-triangle adjacency over the alive triangles with three distinct
// corners, in increasing triangle order.
void BuildVertexTriangles(const DecimationState& s, uint32_t V, std::vector<uint32_t>& off, std::vector<uint32_t>& list) {
    const size_t T = s.tri_poly.size();
    off.assign(size_t(V) + 1, 0u);
    // A triangle naming one vertex twice would appear twice in that vertex's list, so it is left
    // out here, just as CompactTriangles drops it.
    auto good = [&](size_t t) {
        const uint32_t* c = &s.tri_verts[3 * t];
        return s.tri_alive[t] && c[0] != c[1] && c[1] != c[2] && c[0] != c[2];
    };
    for (size_t t = 0; t < T; ++t)
        if (good(t))
            for (int i = 0; i < 3; ++i) ++off[s.tri_verts[3 * t + i] + 1];
    // Counts were stored one slot ahead, so the running sum turns them into start offsets. Counts
    // of 2, 0 and 1 become 0, 2, 2, 3.
    for (uint32_t v = 0; v < V; ++v) off[v + 1] += off[v];
    list.resize(off[V]);
    // The write cursors are a copy, which keeps off intact as the finished offsets.
    std::vector<uint32_t> fill(off.begin(), off.end() - 1);
    for (size_t t = 0; t < T; ++t)
        if (good(t))
            for (int i = 0; i < 3; ++i) list[fill[s.tri_verts[3 * t + i]]++] = uint32_t(t);
}

// Packs the kept triangles to the front in their old order. The write index never passes the read
// index, so nothing unread is overwritten. Triangle ids change, so any vertex-to-triangle lists
// must be rebuilt before they are used again.
void CompactTriangles(DecimationState& s) {
    const size_t T = s.tri_poly.size();
    size_t w = 0;
    for (size_t t = 0; t < T; ++t) {
        const uint32_t* c = &s.tri_verts[3 * t];
        if (!s.tri_alive[t] || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
        if (w != t) {
            for (int i = 0; i < 3; ++i) s.tri_verts[3 * w + i] = s.tri_verts[3 * t + i];
            s.tri_poly[w] = s.tri_poly[t];
            s.tri_component[w] = s.tri_component[t];
            s.tri_seam_component[w] = s.tri_seam_component[t];
        }
        s.tri_alive[w] = 1;
        ++w;
    }
    s.tri_verts.resize(3 * w);
    s.tri_poly.resize(w);
    s.tri_component.resize(w);
    s.tri_seam_component.resize(w);
    s.tri_alive.resize(w);
}

// Keeps the component count in step with the alive flag. It does not test whether the triangle is
// still alive, so callers must check that first or the count drops twice. Totals over all
// triangles are kept by the callers.
void KillTriangle(DecimationState& s, std::vector<uint32_t>& compCount, size_t t) {
    s.tri_alive[t] = 0;
    const int32_t c = s.tri_component[t];
    if (c >= 0 && size_t(c) < compCount.size() && compCount[size_t(c)] > 0) --compCount[size_t(c)];
}

// The parallel independent-set passes; stops at the first of the documented
// conditions. Leaves the triangles compacted.
void ParallelPhase(DecimationState& s, const PrecomputedHighMesh& pre, uint64_t tA, uint64_t tB, double W,
                   std::vector<uint32_t>& compCount) {
    (void)pre;
    const uint32_t V = uint32_t(s.position.size());
    std::vector<uint32_t> vtOff, vtList;
    BuildVertexTriangles(s, V, vtOff, vtList);
    std::vector<uint32_t> veOff, veNbr, veEdge, edgeA, edgeB, cnt;
    std::vector<float> cost;
    std::vector<Vec3f> target;
    std::vector<uint8_t> valid, bucket, selected, touched, claimed;
    std::vector<uint64_t> bestKey;

    // The lists are fixed for a whole pass while triangles die during applying, hence the alive
    // test.
    auto forTris = [&](uint32_t v, auto&& fn) {
        for (uint32_t j = vtOff[v]; j < vtOff[v + 1]; ++j)
            if (s.tri_alive[vtList[j]]) fn(vtList[j]);
    };

    for (int pass = 0; pass < kMaxParallelPasses; ++pass) {
        const uint64_t T = s.tri_poly.size();
        // The upper target is tested once per pass, so the last pass may end well below tB; only
        // the cap derived from tA limits it.
        if (T <= tB) break;
        // Edges: per vertex the used higher neighbours, sorted, no repeats.
        cnt.assign(size_t(V) + 1, 0u);
        // Lists just the higher-numbered neighbours, so an edge is found once, from its lower end.
        // It runs twice, first to count and then to fill, and both runs must see the same
        // triangles for the offsets to fit.
        auto gather = [&](uint32_t a, std::vector<uint32_t>& nb) {
            nb.clear();
            if (!s.used[a]) return;
            for (uint32_t j = vtOff[a]; j < vtOff[a + 1]; ++j) {
                const uint32_t* c = &s.tri_verts[3 * size_t(vtList[j])];
                for (int i = 0; i < 3; ++i)
                    if (c[i] > a && s.used[c[i]]) nb.push_back(c[i]);
            }
            std::sort(nb.begin(), nb.end());
            nb.erase(std::unique(nb.begin(), nb.end()), nb.end());
        };
        // Growing nb can throw, and an exception may not leave an OpenMP region. The loop bodies
        // therefore go through outOfMemory, which is checked after the threads have joined.
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel
        {
            std::vector<uint32_t> nb;
#pragma omp for schedule(static)
            for (int64_t a = 0; a < int64_t(V); ++a) outOfMemory.Run([&] {
                gather(uint32_t(a), nb);
                cnt[size_t(a) + 1] = uint32_t(nb.size());
            });
        }
        outOfMemory.ThrowIfRanOut();
        // Makes cnt[a] the id of the first edge whose lower end is a. Counts of 2, 1 and 0 give
        // starts 0, 2, 3, 3, so the edge of vertex 1 gets id 2. Ids thus follow vertex order,
        // whatever the thread count.
        for (uint32_t a = 0; a < V; ++a) cnt[a + 1] += cnt[a];
        const uint32_t nE = cnt[V];
        if (nE == 0 || nE > 0x0FFFFFFFu) break;  // keys carry the edge id in 28 bits
        edgeA.resize(nE);
        edgeB.resize(nE);
#pragma omp parallel
        {
            std::vector<uint32_t> nb;
#pragma omp for schedule(static)
            for (int64_t a = 0; a < int64_t(V); ++a) outOfMemory.Run([&] {
                gather(uint32_t(a), nb);
                for (size_t i = 0; i < nb.size(); ++i) {
                    edgeA[cnt[size_t(a)] + i] = uint32_t(a);
                    edgeB[cnt[size_t(a)] + i] = nb[i];
                }
            });
        }
        outOfMemory.ThrowIfRanOut();
        // Second adjacency, from a vertex to its edges in both directions. Each edge is entered at
        // both ends, so the lists hold 2 * nE entries.
        veOff.assign(size_t(V) + 1, 0u);
        for (uint32_t e = 0; e < nE; ++e) {
            ++veOff[edgeA[e] + 1];
            ++veOff[edgeB[e] + 1];
        }
        for (uint32_t v = 0; v < V; ++v) veOff[v + 1] += veOff[v];
        veNbr.resize(veOff[V]);
        veEdge.resize(veOff[V]);
        {
            std::vector<uint32_t> fill(veOff.begin(), veOff.end() - 1);
            for (uint32_t e = 0; e < nE; ++e) {
                // The cursor moves only on the veEdge write, so neighbour and edge id land in the
                // same slot. Swapping the two lines would pull them apart.
                veNbr[fill[edgeA[e]]] = edgeB[e];
                veEdge[fill[edgeA[e]]++] = e;
                veNbr[fill[edgeB[e]]] = edgeA[e];
                veEdge[fill[edgeB[e]]++] = e;
            }
        }

        // These defaults stand for an edge that may not collapse. The loop below simply continues
        // on refusal and leaves them in place.
        cost.assign(nE, 3.4028235e38f);
        target.assign(nE, Vec3f());
        valid.assign(nE, 0);
        bucket.assign(nE, 127);
        selected.assign(nE, 0);
#pragma omp parallel for schedule(static)
        for (int64_t ei = 0; ei < int64_t(nE); ++ei) {
            const uint32_t e = uint32_t(ei), a = edgeA[e], b = edgeB[e];
            // Locked vertices take no part in a collapse, and two seam vertices are not merged,
            // which keeps the seam's own vertices apart.
            if (s.locked[a] || s.locked[b] || (s.seam[a] && s.seam[b])) continue;
            // The first triangle of a stands for the component of the whole edge. The counts are
            // those at the start of the pass, so several collapses in one pass can still take a
            // component below the limit.
            if (vtOff[a] < vtOff[a + 1]) {
                const int32_t c = s.tri_component[vtList[vtOff[a]]];
                if (c >= 0 && size_t(c) < compCount.size() && compCount[size_t(c)] <= kParallelSmallComponent)
                    continue;
            }
            SymQuadric q = s.quadric[a];
            q += s.quadric[b];
            Vec3f x;
            double err;
            // Just one end can be on a seam here, and the merged vertex stays at that end so the
            // seam line does not move.
            if (s.seam[a] || s.seam[b]) {
                x = s.seam[a] ? s.position[a] : s.position[b];
                err = std::max(0.0, q.Evaluate(x));
            } else {
                err = q.SolveOptimalTarget(s.position[a], s.position[b], x);
            }
            // The test uses the mesh as it is before any collapse of this pass. It still holds
            // when the collapses are applied, because selection never takes two edges whose ends
            // are the same or adjacent.
            if (!CollapseIsValid(a, b, x, s.tri_verts, s.position, s.boundary, kParallelNeighbourCap, forTris))
                continue;
            target[e] = x;
            valid[e] = 1;
            cost[e] = float(CollapseCost(W, s.feature[a], s.feature[b], err));
        }

        uint64_t counts[128] = {};
        uint64_t nValid = 0;
#pragma omp parallel
        {
            uint64_t local[128] = {};
#pragma omp for schedule(static)
            for (int64_t ei = 0; ei < int64_t(nE); ++ei) {
                if (!valid[size_t(ei)]) continue;
                bucket[size_t(ei)] = CostBucket(cost[size_t(ei)]);
                ++local[bucket[size_t(ei)]];
            }
#pragma omp critical(plyra_decimation_buckets)
            for (int i = 0; i < 128; ++i) counts[i] += local[i];
        }
        for (int i = 0; i < 127; ++i) nValid += counts[i];
        if (nValid == 0) break;
        // Finds the lowest bucket by which at least pct percent of the valid edges are covered,
        // rounding the share up. With 10 valid edges, 65 percent gives (650 + 99) / 100 = 7 edges.
        auto quantile = [&](uint64_t pct) {
            const uint64_t need = (pct * nValid + 99) / 100;
            uint64_t run = 0;
            for (int i = 0; i < 127; ++i) {
                run += counts[i];
                if (run >= need) return uint8_t(i);
            }
            return uint8_t(126);
        };
        const uint8_t q65 = quantile(65), q92 = quantile(92);
        // Checked before the unsigned subtraction below, which would wrap if T were under tA.
        if (tA >= T) break;
        // A collapse removes at most two triangles, so half the surplus can be applied without
        // falling below tA. With T = 200000 and tA = 25000 the cap is 87500.
        const uint64_t cap = (T - tA) / 2;
        if (cap == 0) break;

        // touched lasts for the whole pass and shuts out vertices in or beside earlier picks.
        // claimed holds only the picks of the current round, and bestKey is rewritten every round.
        touched.assign(V, 0);
        claimed.assign(V, 0);
        bestKey.assign(V, ~uint64_t(0));
        uint64_t selectedCount = 0;
        auto runRound = [&](uint32_t round, uint8_t h) -> uint64_t {
            std::fill(claimed.begin(), claimed.end(), 0);
            auto key = [&](uint32_t e) {
                // The bucket fills the top 7 bits, the hash the next 29 and the edge id the low
                // 28. Cheaper buckets therefore win first, the hash decides within a bucket, and
                // the id makes every key unique.
                return (uint64_t(bucket[e]) << 57) | (uint64_t(SelectionHash(uint32_t(pass), round, e)) << 28) |
                       uint64_t(e & 0x0FFFFFFFu);
            };
#pragma omp parallel for schedule(static)
            for (int64_t vi = 0; vi < int64_t(V); ++vi) {
                const uint32_t v = uint32_t(vi);
                // A vertex without a usable edge keeps the largest value, so it never stands in a
                // neighbour's way.
                uint64_t best = ~uint64_t(0);
                if (s.used[v] && !touched[v])
                    for (uint32_t j = veOff[v]; j < veOff[v + 1]; ++j) {
                        const uint32_t e = veEdge[j];
                        if (!valid[e] || bucket[e] > h || touched[veNbr[j]]) continue;
                        best = std::min(best, key(e));
                    }
                bestKey[v] = best;
            }
            std::atomic<uint64_t> roundCount{0};
#pragma omp parallel
            {
                uint64_t local = 0;
#pragma omp for schedule(static)
                for (int64_t ei = 0; ei < int64_t(nE); ++ei) {
                    const uint32_t e = uint32_t(ei), a = edgeA[e], b = edgeB[e];
                    if (!valid[e] || bucket[e] > h || touched[a] || touched[b]) continue;
                    const uint64_t k = key(e);
                    // An edge is taken when it is the best choice at both ends and no neighbour of
                    // either end has a smaller best key. Of two edges with adjacent ends, the one
                    // with the larger key always fails this, so picks of one round stay apart.
                    if (bestKey[a] != k || bestKey[b] != k) continue;
                    bool smallest = true;
                    for (uint32_t end : {a, b})
                        for (uint32_t j = veOff[end]; j < veOff[end + 1] && smallest; ++j)
                            if (bestKey[veNbr[j]] < k) smallest = false;
                    if (!smallest) continue;
                    // Keys are unique per edge, so no two selected edges
                    // share an end: these writes never collide.
                    selected[e] = 1;
                    claimed[a] = 1;
                    claimed[b] = 1;
                    ++local;
                }
                roundCount.fetch_add(local, std::memory_order_relaxed);
            }
            const uint64_t n = roundCount.load();
            if (n > 0) {
#pragma omp parallel for schedule(static)
                for (int64_t vi = 0; vi < int64_t(V); ++vi) {
                    const uint32_t v = uint32_t(vi);
                    if (!s.used[v] || touched[v]) continue;
                    // Spreads the claim by one ring. It reads claimed, which this loop does not
                    // change, and writes only its own entry of touched, so the spread cannot run
                    // on to a second ring.
                    bool near = claimed[v] != 0;
                    for (uint32_t j = veOff[v]; j < veOff[v + 1] && !near; ++j) near = claimed[veNbr[j]] != 0;
                    if (near) touched[v] = 1;
                }
            }
            return n;
        };
        uint32_t r = 0;
        // Rounds 0 to 3 admit the cheapest 65 percent of edges, 4 and 5 the cheapest 92 percent,
        // and 6 all valid ones. Round 4 is skipped once a tenth of T is selected, and round 6 runs
        // only below a twentieth. With T = 1000 and 120 selected, round 5 runs next and round 6
        // does not. An empty round jumps ahead to the next wider limit.
        while (r <= 6 && selectedCount < cap) {
            if (r == 4 && !(selectedCount * 10 < T)) {
                r = 5;
                continue;
            }
            if (r == 6 && !(selectedCount * 20 < T)) break;
            const uint8_t h = r <= 3 ? q65 : (r <= 5 ? q92 : uint8_t(126));
            const uint64_t n = runRound(r, h);
            selectedCount += n;
            if (n == 0 && r <= 2) r = 4;
            else if (n == 0 && r == 4) r = 6;
            else ++r;
        }
        if (selectedCount == 0) break;

        uint64_t applied = 0, dead = 0;
        // Rounds check the cap only between themselves and can select too many. Applying in edge
        // id order cuts the surplus the same way on each run.
        for (uint32_t e = 0; e < nE && applied < cap; ++e) {
            if (!selected[e]) continue;
            ++applied;
            const uint32_t a = edgeA[e], b = edgeB[e];
            // The seam end survives. Its position is the target computed above, and its vertex id
            // stays valid.
            const uint32_t keep = s.seam[b] ? b : a, remove = keep == a ? b : a;
            s.position[keep] = target[e];
            s.quadric[keep] += s.quadric[remove];
            const Vec3f n = s.normal[keep] + s.normal[remove];
            // Opposite normals can cancel out, in which case the survivor keeps its own.
            if (Length(n) > 1e-12f) s.normal[keep] = n / Length(n);
            // The stronger curvature wins with its sign. The flags below are joined, so a
            // constraint on either end carries over to the survivor.
            if (std::fabs(s.curvature[remove]) > std::fabs(s.curvature[keep])) s.curvature[keep] = s.curvature[remove];
            s.feature[keep] = std::max(s.feature[keep], s.feature[remove]);
            s.boundary[keep] |= s.boundary[remove];
            s.seam[keep] |= s.seam[remove];
            s.locked[keep] |= s.locked[remove];
            s.used[remove] = 0;
            s.parent[remove] = keep;
            for (uint32_t j = vtOff[remove]; j < vtOff[remove + 1]; ++j) {
                const uint32_t t = vtList[j];
                if (!s.tri_alive[t]) continue;
                uint32_t* c = &s.tri_verts[3 * size_t(t)];
                // A triangle that also holds the survivor lies on the collapsed edge and dies. The
                // others just swap the removed id for the kept one.
                if (c[0] == keep || c[1] == keep || c[2] == keep) {
                    KillTriangle(s, compCount, t);
                    ++dead;
                } else {
                    for (int i = 0; i < 3; ++i)
                        if (c[i] == remove) c[i] = keep;
                }
            }
        }
        if (dead >= T) break;
        CompactTriangles(s);
        // Compaction has renumbered the triangles, so the old lists no longer match.
        BuildVertexTriangles(s, V, vtOff, vtList);
        // Once a pass removes less than one percent of what remains, further passes are not worth
        // their cost and the serial phase takes over.
        if (dead * 100 < std::max<uint64_t>(1, s.tri_poly.size())) break;
    }
    CompactTriangles(s);
}

// A queued merge with its target. The stamps are copies taken at push time; entries are not
// removed when they go stale but recognised by these stamps when popped.
struct CollapseCandidate {
    double cost;
    uint32_t lo, hi, stamp_lo, stamp_hi;
    Vec3f target;
};

// The standard heap functions keep the largest element in front, so reversing the comparison
// brings the cheapest candidate there.
struct CandidateGreater {
    bool operator()(const CollapseCandidate& x, const CollapseCandidate& y) const { return x.cost > y.cost; }
};

// Greedy phase on compact proxy ids: it pops the cheapest candidate, checks that it still applies,
// merges, and queues the survivor's edges again. It expects compacted triangles and the parent
// links left by the parallel phase.
void SerialPhase(DecimationState& s, const std::vector<int32_t>& edgeVerts, const PrecomputedHighMesh& pre,
                 uint64_t tA, double W, std::vector<uint32_t>& compCount) {
    const uint32_t V = uint32_t(s.position.size());
    s.proxy_of.assign(V, kNone);
    uint32_t Vp = 0;
    for (uint32_t v = 0; v < V; ++v)
        if (s.used[v]) s.proxy_of[v] = Vp++;
    std::vector<Vec3f>& pos = s.p_position;
    std::vector<SymQuadric> quad(Vp);
    pos.resize(Vp);
    s.p_normal.resize(Vp);
    s.p_curvature.resize(Vp);
    s.p_feature.resize(Vp);
    s.p_boundary.resize(Vp);
    s.p_seam.assign(Vp, 0);
    s.p_locked.resize(Vp);
    s.p_alive.assign(Vp, 1);
    s.p_parent.resize(Vp);
    std::vector<uint32_t> stamp(Vp, 0);
    for (uint32_t v = 0; v < V; ++v) {
        const uint32_t p = s.proxy_of[v];
        if (p == kNone) continue;
        pos[p] = s.position[v];
        quad[p] = s.quadric[v];
        s.p_normal[p] = s.normal[v];
        s.p_curvature[p] = s.curvature[v];
        s.p_feature[p] = s.feature[v];
        s.p_boundary[p] = s.boundary[v];
        s.p_locked[p] = s.locked[v];
        s.p_parent[p] = p;
    }
    const size_t T0 = s.tri_poly.size();
    for (size_t t = 0; t < T0; ++t)
        for (int i = 0; i < 3; ++i) {
            const uint32_t p = s.proxy_of[s.tri_verts[3 * t + i]];
            // From here on tri_verts holds proxy ids. A dead triangle may hold kNone, so corners
            // may be used as indices only while the triangle is alive.
            s.tri_verts[3 * t + i] = p;
            if (p == kNone) s.tri_alive[t] = 0;  // a corner on no active edge
        }
    // Seam vertices as the parallel phase left them.
    const uint32_t Efull = pre.num_edges;
    // Seam flags are rebuilt from the kept seam edges instead of being copied. An edge marks its
    // ends only if they still lead to two different vertices, so a seam edge that has shrunk to a
    // point no longer constrains anything.
    for (uint32_t e = 0; e < Efull && e < pre.edge_flags.size(); ++e) {
        if (!(pre.edge_flags[e] & edge_flags::kKeptSeam) || 2 * size_t(e) + 1 >= edgeVerts.size()) continue;
        const uint32_t u = uint32_t(edgeVerts[2 * size_t(e)]), w = uint32_t(edgeVerts[2 * size_t(e) + 1]);
        if (u >= V || w >= V) continue;
        const uint32_t ru = vesk_uv::FindSetRoot(s.parent, u), rw = vesk_uv::FindSetRoot(s.parent, w);
        const uint32_t pu = s.used[ru] ? s.proxy_of[ru] : kNone, pw = s.used[rw] ? s.proxy_of[rw] : kNone;
        if (pu != kNone && pw != kNone && pu != pw) s.p_seam[pu] = s.p_seam[pw] = 1;
    }
    // Doubly linked corner lists per vertex, highest corner first.
    const size_t C = 3 * T0;
    // Corner c belongs to triangle c / 3, so corner 7 is the second corner of triangle 2. A value
    // of -1 ends a list.
    std::vector<int64_t> head(Vp, -1), next(C, -1), prev(C, -1);
    auto link = [&](size_t c) {
        const uint32_t v = s.tri_verts[c];
        next[c] = head[v];
        prev[c] = -1;
        if (head[v] >= 0) prev[size_t(head[v])] = int64_t(c);
        head[v] = int64_t(c);
    };
    auto unlink = [&](size_t c) {
        // Both link and unlink find the list through tri_verts[c]. A corner must therefore be
        // unlinked before its vertex id changes and linked after.
        const uint32_t v = s.tri_verts[c];
        if (prev[c] >= 0) next[size_t(prev[c])] = next[c];
        else if (head[v] == int64_t(c)) head[v] = next[c];
        if (next[c] >= 0) prev[size_t(next[c])] = prev[c];
        next[c] = prev[c] = -1;
    };
    for (size_t c = 0; c < C; ++c)
        if (s.tri_alive[c / 3]) link(c);
    // Counted afresh, because compaction and the proxy renumbering above drop triangles without
    // going through KillTriangle.
    std::fill(compCount.begin(), compCount.end(), 0u);
    uint64_t T = 0;
    for (size_t t = 0; t < T0; ++t) {
        if (!s.tri_alive[t]) continue;
        ++T;
        const int32_t c = s.tri_component[t];
        if (c >= 0 && size_t(c) < compCount.size()) ++compCount[size_t(c)];
    }

    auto forTris = [&](uint32_t v, auto&& fn) {
        // The next corner is read after fn returns, so fn must not relink corners.
        for (int64_t c = head[v]; c >= 0; c = next[size_t(c)])
            if (s.tri_alive[size_t(c) / 3]) fn(uint32_t(size_t(c) / 3));
    };
    auto neighbours = [&](uint32_t v, SmallSet& out) {
        out.n = 0;
        forTris(v, [&](uint32_t t) {
            for (int i = 0; i < 3; ++i) {
                const uint32_t x = s.tri_verts[3 * size_t(t) + i];
                if (x != v && s.p_alive[x]) out.Add(x, kSerialNeighbourCap);
            }
        });
    };
    std::vector<CollapseCandidate> heap;
    heap.reserve(2 * T0 + 64);
    // Queues the edge if its flags and the validity test allow it, with the target and stamps of
    // this moment. It reads the current quadrics and lists, so it must follow all updates of a
    // collapse.
    auto push = [&](uint32_t x, uint32_t y) {
        const uint32_t lo = std::min(x, y), hi = std::max(x, y);
        if (!s.p_alive[lo] || !s.p_alive[hi] || s.p_locked[lo] || s.p_locked[hi] || (s.p_seam[lo] && s.p_seam[hi]))
            return;
        SymQuadric q = quad[lo];
        q += quad[hi];
        Vec3f target;
        double err;
        if (s.p_seam[lo] || s.p_seam[hi]) {
            target = s.p_seam[lo] ? pos[lo] : pos[hi];
            err = std::max(0.0, q.Evaluate(target));
        } else {
            err = q.SolveOptimalTarget(pos[lo], pos[hi], target);
        }
        if (!CollapseIsValid(lo, hi, target, s.tri_verts, pos, s.p_boundary, kSerialNeighbourCap, forTris)) return;
        heap.push_back({CollapseCost(W, s.p_feature[lo], s.p_feature[hi], err), lo, hi, stamp[lo], stamp[hi], target});
        std::push_heap(heap.begin(), heap.end(), CandidateGreater{});
    };
    SmallSet nb;
    for (uint32_t a = 0; a < Vp; ++a) {
        neighbours(a, nb);
        for (uint32_t i = 0; i < nb.n; ++i)
            if (nb.items[i] > a) push(a, nb.items[i]);
    }

    // An interior collapse removes two triangles, so the count can end one below the target: 25001
    // becomes 24999 for a target of 25000.
    while (!heap.empty() && T > tA) {
        std::pop_heap(heap.begin(), heap.end(), CandidateGreater{});
        const CollapseCandidate cand = heap.back();
        heap.pop_back();
        const uint32_t lo = cand.lo, hi = cand.hi;
        // The candidate is outdated if an end was removed or has since absorbed another vertex.
        // The newer state of such an edge was offered to push when that happened.
        if (!s.p_alive[lo] || !s.p_alive[hi] || stamp[lo] != cand.stamp_lo || stamp[hi] != cand.stamp_hi) continue;
        {
            int32_t comp = -1;
            for (int64_t c = head[lo]; c >= 0; c = next[size_t(c)])
                if (s.tri_alive[size_t(c) / 3]) {
                    comp = s.tri_component[size_t(c) / 3];
                    break;
                }
            if (comp >= 0 && size_t(comp) < compCount.size() && compCount[size_t(comp)] <= kSerialSmallComponent)
                continue;
        }
        // Checked again because a nearby collapse can change the surrounding triangles without
        // touching the stamps of these two ends.
        if (!CollapseIsValid(lo, hi, cand.target, s.tri_verts, pos, s.p_boundary, kSerialNeighbourCap, forTris))
            continue;
        const uint32_t keep = s.p_seam[hi] ? hi : lo, remove = keep == lo ? hi : lo;
        pos[keep] = cand.target;
        quad[keep] += quad[remove];
        s.p_normal[keep] = Normalize(s.p_normal[keep] + s.p_normal[remove], s.p_normal[keep]);
        if (std::fabs(s.p_curvature[remove]) > std::fabs(s.p_curvature[keep]))
            s.p_curvature[keep] = s.p_curvature[remove];
        s.p_feature[keep] = std::max(s.p_feature[keep], s.p_feature[remove]);
        s.p_boundary[keep] |= s.p_boundary[remove];
        s.p_seam[keep] |= s.p_seam[remove];
        s.p_locked[keep] |= s.p_locked[remove];
        s.p_alive[remove] = 0;
        s.p_parent[remove] = keep;
        // Voids every queued candidate that has the survivor as an end, since its position and
        // quadric have changed.
        ++stamp[keep];
        for (int64_t c = head[remove]; c >= 0;) {
            // Read first, because relinking overwrites next[c]. The other corners of a dying
            // triangle lie in other vertices' lists, so this successor stays linked.
            const int64_t after = next[size_t(c)];
            const size_t t = size_t(c) / 3;
            uint32_t* tv = &s.tri_verts[3 * t];
            if (s.tri_alive[t] && (tv[0] == keep || tv[1] == keep || tv[2] == keep)) {
                for (int i = 0; i < 3; ++i) unlink(3 * t + i);
                KillTriangle(s, compCount, t);
                if (T > 0) --T;
            } else if (s.tri_alive[t]) {
                unlink(size_t(c));
                s.tri_verts[size_t(c)] = keep;
                link(size_t(c));
            }
            c = after;
        }
        // Offers all edges of the survivor again with its new quadric and stamp.
        neighbours(keep, nb);
        for (uint32_t i = 0; i < nb.n; ++i) push(keep, nb.items[i]);
    }
}

}  // namespace

// Each vertex sums its own planes and writes only its own entry, so no locking is needed and the
// order of addition does not depend on threads. The caller must have set positions, used flags and
// triangles.
void BuildVertexQuadrics(DecimationState& s, const PrecomputedHighMesh& pre, const std::vector<int32_t>& edgeVerts) {
    const uint32_t V = uint32_t(s.position.size());
    s.quadric.assign(V, SymQuadric{});
    std::vector<uint32_t> vtOff, vtList;
    BuildVertexTriangles(s, V, vtOff, vtList);
    const uint32_t P = pre.num_polys;
    auto polyFeature = [&](uint32_t p) {
        return p < pre.poly_edge_feature_max.size() ? double(pre.poly_edge_feature_max[p]) : 0.0;
    };
    auto smoothNormal = [&](uint32_t p) {
        return p < pre.poly_normal_smooth.size() ? pre.poly_normal_smooth[p] : Vec3f(0, 0, 1);
    };
#pragma omp parallel for schedule(static)
    for (int64_t vi = 0; vi < int64_t(V); ++vi) {
        const uint32_t v = uint32_t(vi);
        if (!s.used[v]) continue;
        const Vec3f p = s.position[v];
        SymQuadric q;
        for (uint32_t j = vtOff[v]; j < vtOff[v + 1]; ++j) {
            const uint32_t t = vtList[j];
            const uint32_t* c = &s.tri_verts[3 * size_t(t)];
            const V3d n = CrossD(Sub(s.position[c[1]], s.position[c[0]]), Sub(s.position[c[2]], s.position[c[0]]));
            const double L = std::sqrt(DotD(n, n));
            if (L <= 1e-18) continue;
            const Vec3f u(float(n.x / L), float(n.y / L), float(n.z / L));
            const double d = -(double(u.x) * p.x + double(u.y) * p.y + double(u.z) * p.z);
            // L is twice the area, so the plane weighs as much as the triangle's area, raised by
            // up to the feature value. An area of 0.02 with feature 0.5 gives 0.02 * 3 = 0.06.
            q += SymQuadric::Plane(u, d, (1.0 + 4.0 * polyFeature(s.tri_poly[t])) * (L * 0.5));
        }
        if (size_t(v) + 1 < pre.vert_edge_offsets.size())
            for (uint32_t j = pre.vert_edge_offsets[v]; j < pre.vert_edge_offsets[v + 1]; ++j) {
                const uint32_t e = pre.vert_edges[j];
                if (e >= pre.num_edges || pre.edge_poly0[e] == kNoId || (pre.edge_flags[e] & 0x1F) == 0) continue;
                const uint32_t u0 = uint32_t(edgeVerts[2 * size_t(e)]), u1 = uint32_t(edgeVerts[2 * size_t(e) + 1]);
                if (u0 >= V || u1 >= V) continue;
                const Vec3f dv = s.position[u1] - s.position[u0];
                const float L = Length(dv);
                const Vec3f r = L > 1e-12f ? dv / L : Vec3f(0, 0, 1);
                Vec3f N = smoothNormal(pre.edge_poly0[e]);
                const uint32_t p1 = pre.edge_poly1[e];
                if (p1 < P) {
                    const Vec3f sum = N + smoothNormal(p1);
                    // If the two normals cancel out, the first polygon's normal is kept.
                    if (Length(sum) > 1e-12f) N = sum / Length(sum);
                }
                // The plane contains the edge and stands upright on the surface. Moving a vertex
                // sideways off the edge costs error, while sliding along it costs none from this
                // plane.
                const Vec3f rn = Cross(r, N);
                const Vec3f m = Length(rn) > 1e-12f ? rn / Length(rn) : Vec3f(0, 0, 1);
                const double d = -(double(m.x) * p.x + double(m.y) * p.y + double(m.z) * p.z);
                const double L2 = double(L) * L;
                const float crease = e < pre.edge_sharpness.size() ? pre.edge_sharpness[e] : 0.0f;
                // Edges with a bit in 0x0F are held firmly, the remaining flagged ones according
                // to their sharpness. At length 0.1 the first kind weighs 0.5 + 0.0001, and the
                // second with sharpness 0.5 weighs 10 * 0.01 = 0.1. The small constant keeps some
                // weight on very short edges.
                const double w = (pre.edge_flags[e] & 0x0F) ? 50.0 * L2 + 1e-4 : (2.0 + 16.0 * crease) * L2;
                q += SymQuadric::Plane(m, d, w);
            }
        s.quadric[v] = q;
    }
}

void DecimateTriangles(DecimationState& s, const std::vector<int32_t>& edgeVerts, const PrecomputedHighMesh& pre,
                       uint64_t tA, uint64_t tB, double featureWeight) {
    // Triangles with a negative component are not counted, so the small-component limits do not
    // hold them back.
    std::vector<uint32_t> compCount(std::max(1u, s.num_components), 0u);
    for (size_t t = 0; t < s.tri_poly.size(); ++t) {
        const int32_t c = s.tri_component[t];
        if (s.tri_alive[t] && c >= 0 && size_t(c) < compCount.size()) ++compCount[size_t(c)];
    }
    // The order matters: the serial phase starts from the compacted triangles and follows the
    // parent links made here.
    ParallelPhase(s, pre, tA, tB, featureWeight, compCount);
    SerialPhase(s, edgeVerts, pre, tA, featureWeight, compCount);
}

}  // namespace vadura_didaru
