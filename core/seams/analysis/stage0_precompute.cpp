// Stage 0 of every automatic seam strategy: one linear pass set over the
// full-resolution mesh that every later analysis reads.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/compute/compute_progress.h"
#include "core/mesh/indexed_csr.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/union_find.h"
#include "core/seams/active_poly_mask.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/seam_mesh_access.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace {

// Bounds and triangle count of one block. The box starts inside out, so the first point sets both
// corners, merging an empty part changes nothing, and hi < lo afterwards means that no point was
// added.
struct BoxPart {
    Vec3f lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3f hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
             -std::numeric_limits<float>::max()};
    uint64_t tris = 0;
    void Add(const Vec3f& p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    void Merge(const BoxPart& o) {
        lo = {std::min(lo.x, o.lo.x), std::min(lo.y, o.lo.y), std::min(lo.z, o.lo.z)};
        hi = {std::max(hi.x, o.hi.x), std::max(hi.y, o.hi.y), std::max(hi.z, o.hi.z)};
        tris += o.tris;
    }
};

// The polygon across corner l of polygon p (kNoId when none): across the
// corner's edge, when its flags share no bit with `mask`, the edge's other
// polygon if that is active.
inline uint32_t GroupNeighbour(const SelectionState& sel, const PrecomputedHighMesh& pre, uint8_t mask, uint32_t p,
                               uint32_t l) {
    // The caller must have checked l against the size of loop_edge; the edge id read from it is
    // checked here.
    const uint32_t e = sel.loop_edge[l];
    if (e >= pre.num_edges || (pre.edge_flags[e] & mask) != 0) return kNoId;
    // Only two polygons are recorded per edge. If polygons 4, 7 and 9 share an edge that the mask
    // lets through, 9 is led to 4 while 4 is led to 7, so the relation need not be mutual.
    const uint32_t q = pre.edge_poly0[e] == p ? pre.edge_poly1[e] : pre.edge_poly0[e];
    if (q >= pre.num_polys || !pre.active_poly[q]) return kNoId;
    return q;
}

// Breadth-first flood of active polygons across edges whose flags share no
// bit with `mask`; ids in order of the lowest polygon of each group.
template <typename Id>
uint32_t FloodGroupsInTurn(const SelectionState& sel, const PrecomputedHighMesh& pre, uint8_t mask,
                           std::vector<Id>& out, Id none, std::vector<uint32_t>& queue) {
    const uint32_t P = pre.num_polys;
    AssignFresh(out, P, none);
    uint32_t count = 0;
    const SeamPolyRanges ranges(sel, P);
    for (uint32_t s = 0; s < P; ++s) {
        // The output doubles as the visited mark, so it must be filled with `none` before the
        // loop. Starting from ascending polygons is what gives the ids their order.
        if (!pre.active_poly[s] || out[s] != none) continue;
        const Id id = Id(count++);
        out[s] = id;
        queue.clear();
        queue.push_back(s);
        // The loop runs by index because push_back may move the queue's storage. A polygon gets
        // its id when it is queued, so it enters the queue only once.
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            const uint32_t p = queue[qi];
            uint32_t first = 0, end = 0;
            if (!ranges.Get(p, first, end)) continue;
            for (uint32_t l = first; l < end; ++l) {
                if (l >= sel.loop_edge.size()) break;
                const uint32_t q = GroupNeighbour(sel, pre, mask, p, l);
                if (q == kNoId || out[q] != none) continue;
                out[q] = id;
                queue.push_back(q);
            }
        }
    }
    return count;
}

// The same groups, joined side by side as disjoint sets (each set's root is
// its lowest polygon) and numbered in the order of their roots. Where some
// polygon reaches a neighbour that does not reach it back (a third polygon
// on a non-manifold edge, a polygon whose corners are missing), the groups
// are what the flood from the lowest polygon makes of that, and the flood
// runs.
template <typename Id>
uint32_t FloodGroups(const SelectionState& sel, const PrecomputedHighMesh& pre, uint8_t mask, std::vector<Id>& out,
                     Id none, std::vector<uint32_t>& queue) {
    const uint32_t P = pre.num_polys;
    const SeamPolyRanges ranges(sel, P);
    // Tells whether p has a corner that leads to q, by walking the corners of p. The joining loop
    // asks it in the reverse direction for each neighbour it finds.
    auto reaches = [&](uint32_t p, uint32_t q) {
        uint32_t first = 0, end = 0;
        if (!ranges.Get(p, first, end)) return false;
        for (uint32_t l = first; l < end && l < sel.loop_edge.size(); ++l)
            if (GroupNeighbour(sel, pre, mask, p, l) == q) return true;
        return false;
    };
    std::vector<uint32_t> parent;
    ResizeFresh(parent, P);
    // Every polygon starts as the root of its own set, inactive ones included, which is why the
    // later root tests also ask for the active flag.
    ForEachSeamItem(P, [&](int64_t p) { parent[size_t(p)] = uint32_t(p); });
    std::atomic<bool> oneWay{false};
    ForEachSeamItem(P, [&](int64_t pi) {
        const uint32_t p = uint32_t(pi);
        uint32_t first = 0, end = 0;
        if (!pre.active_poly[p] || !ranges.Get(p, first, end)) return;
        for (uint32_t l = first; l < end; ++l) {
            if (l >= sel.loop_edge.size()) break;
            const uint32_t q = GroupNeighbour(sel, pre, mask, p, l);
            if (q == kNoId) continue;
            // A joined set cannot express a link that holds in one direction only, so the way back
            // is checked before joining.
            if (!reaches(q, p)) {
                oneWay.store(true, std::memory_order_relaxed);
                // This ends the work on one polygon only; other iterations go on joining, and the
                // sets are then thrown away by the fallback below.
                return;
            }
            vesk_uv::JoinSetsConcurrent(parent.data(), p, q);
        }
    });
    // The parallel loop has finished here, so the flag holds whatever any thread stored.
    if (oneWay.load()) return FloodGroupsInTurn(sel, pre, mask, out, none, queue);
    std::vector<uint32_t> blockStart(size_t(SeamBlockCount(P)) + 1, 0u);
    ForEachSeamBlock(P, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t c = 0;
        for (int64_t p = begin; p < end; ++p) c += pre.active_poly[size_t(p)] && parent[size_t(p)] == uint32_t(p) ? 1u : 0u;
        // Each block writes its count one slot to the right, which leaves slot 0 at zero for the
        // running sum.
        blockStart[size_t(b) + 1] = c;
    });
    // Block counts 3, 0, 2 become starts 0, 3, 3, 5: the third block numbers its roots from 3, and
    // the last entry is the total number of groups.
    for (size_t b = 0; b + 1 < blockStart.size(); ++b) blockStart[b + 1] += blockStart[b];
    AssignFresh(out, P, none);
    // Same blocks as in the counting pass, so each one fills exactly the id range reserved for it
    // and the numbering does not depend on the thread count.
    ForEachSeamBlock(P, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t c = blockStart[size_t(b)];
        for (int64_t p = begin; p < end; ++p)
            if (pre.active_poly[size_t(p)] && parent[size_t(p)] == uint32_t(p)) out[size_t(p)] = Id(c++);
    });
    // The roots hold their ids from the pass above; every other polygon
    // takes its root's.
    ForEachSeamItem(P, [&](int64_t p) {
        if (!pre.active_poly[size_t(p)]) return;
        const uint32_t r = vesk_uv::FindSetRootConcurrent(parent.data(), uint32_t(p));
        // Roots are skipped so that no thread writes an entry which others are reading at the same
        // time.
        if (r != uint32_t(p)) out[size_t(p)] = out[r];
    });
    return blockStart.back();
}

}  // namespace

// The order of passes matters: the box sets the epsilons, the epsilons decide which polygons are
// degenerate, the edge flags need the active mask, and the floods need the flags and edge
// polygons. An early return on cancel leaves the later fields unwritten.
void RunStage0_Precompute(const SharedMesh& mesh, const SelectionState& selection, const AutoSeamConfig& config,
                          PrecomputedHighMesh& pre, const std::vector<uint8_t>* savedSelection, bool* anyProtected,
                          const std::atomic<bool>* cancel) {
    // The bar moves between the passes, and a cancel is seen there.
    auto passDone = [cancel](double share) {
        vesk_uv::compute::ReportWorkDone(share);
        // False means that the run was cancelled, and every call below returns at once on it.
        return !(cancel && cancel->load(std::memory_order_relaxed));
    };
    const SeamMeshView mv(mesh);
    const uint32_t V = mesh.V, P = mesh.P, L = mesh.L, E = mesh.E;
    pre.num_verts = V;
    pre.num_polys = P;
    pre.num_loops = L;
    pre.num_edges = E;

    bool protectedAny = false;
    BuildActiveAndProtectedPolyMask(mesh, selection, config.selectedOnly, savedSelection, pre.active_poly,
                                    pre.active_poly_count, protectedAny);
    if (anyProtected) *anyProtected = protectedAny;

    AssignFresh(pre.degenerate_poly, P, uint8_t(0));
    // The default normal is a unit vector, so a polygon that never gets one of its own still has a
    // usable direction.
    AssignFresh(pre.poly_normal, P, Vec3f{0, 0, 1});
    AssignFresh(pre.poly_normal_smooth, P, Vec3f{0, 0, 1});
    AssignFresh(pre.poly_centroid, P, Vec3f{0, 0, 0});
    AssignFresh(pre.poly_area, P, 0.0f);
    AssignFresh(pre.poly_edge_feature_max, P, 0.0f);
    AssignFresh(pre.poly_edge_weight_mean, P, 1.0f);
    AssignFresh(pre.poly_shell, P, uint32_t(kNoId));
    AssignFresh(pre.poly_seam_region, P, int32_t(-1));
    // Carries the length of the summed cross products from pass A to pass B. The area limit
    // depends on the whole box, so areas cannot be judged while the box is still growing.
    std::vector<float> twiceArea;
    AssignFresh(twiceArea, P, 0.0f);

    const SeamPolyRanges ranges(selection, P);

    // Pass A: centroids, fan normals, the box and the triangle count.
    std::vector<BoxPart> boxParts(size_t(SeamBlockCount(P)));
    ForEachSeamBlock(P, [&](int64_t b, int64_t begin, int64_t end) {
        BoxPart part;
        for (int64_t pi = begin; pi < end; ++pi) {
            const uint32_t p = uint32_t(pi);
            uint32_t first = 0, last = 0;
            if (!ranges.Get(p, first, last) || last - first < 3 || !mv.CornersValid(first, last)) {
                // The corner check must come before any CornerPos call, which reads without
                // testing. A polygon rejected here keeps its default normal, centroid and zero
                // area.
                pre.degenerate_poly[p] = 1;
                continue;
            }
            const uint32_t n = last - first;
            // Every polygon gets a centroid and a normal, but only active ones widen the box and
            // add triangles.
            const bool act = pre.active_poly[p] != 0;
            Vec3f sum{0, 0, 0};
            for (uint32_t l = first; l < last; ++l) {
                const Vec3f q = mv.CornerPos(l);
                sum += q;
                if (act) part.Add(q);
            }
            if (act) part.tris += n - 2;
            // This is the plain mean of the corners, not the centre of area, so closely spaced
            // corners pull it towards them.
            pre.poly_centroid[p] = sum * (1.0f / float(n));
            const Vec3f p0 = mv.CornerPos(first);
            Vec3f N{0, 0, 0};
            // Each cross product is twice the signed area of one fan triangle, so a flat concave
            // polygon adds up correctly too. A unit square in the xy plane sums to (0, 0, 2),
            // giving length 2 and area 1.
            for (uint32_t j = 1; j + 1 < n; ++j) N += Cross(mv.CornerPos(first + j) - p0, mv.CornerPos(first + j + 1) - p0);
            const float len = Length(N);
            twiceArea[p] = len;
            // Below this length a division would give no reliable direction, so the default normal
            // stays.
            if (len > 1e-20f) pre.poly_normal[p] = N / len;
        }
        boxParts[size_t(b)] = part;
    });
    // Parts are merged only after the parallel loop, so the blocks share no box while they run.
    BoxPart box;
    for (const BoxPart& part : boxParts) box.Merge(part);
    // Coordinates so far out that the box's diagonal (or an edge length)
    // overflows leave no scale to work with: the input is degenerate and
    // nothing is active, so every strategy ends at once with no seams.
    if (box.hi.x >= box.lo.x && !std::isfinite(Length(box.hi - box.lo))) {
        // The mask is cleared along with the count so that the two agree. This return comes before
        // the edge and vertex tables are built.
        pre.active_poly.assign(P, 0);
        pre.active_poly_count = 0;
        pre.degenerate_input = 1;
        return;
    }

    if (box.hi.x < box.lo.x) {
        // No active polygon supplied a corner, so a unit cube about the origin stands in. Its
        // diagonal is the square root of 3, which keeps every length derived from it nonzero.
        pre.bbox_min = {-0.5f, -0.5f, -0.5f};
        pre.bbox_max = {0.5f, 0.5f, 0.5f};
        pre.bbox_center = {0, 0, 0};
        pre.bbox_diagonal = 1.7320508f;
    } else {
        pre.bbox_min = box.lo;
        pre.bbox_max = box.hi;
        pre.bbox_center = {(box.lo.x + box.hi.x) * 0.5f, (box.lo.y + box.hi.y) * 0.5f, (box.lo.z + box.hi.z) * 0.5f};
        float d = Length(box.hi - box.lo);
        // The floor keeps both epsilons above zero when all points coincide; the negated test
        // would catch NaN as well.
        if (!(d > 1e-6f)) d = 1e-6f;
        pre.bbox_diagonal = d;
    }
    const float diag = pre.bbox_diagonal;
    // The limits follow the model's size, area with the square of the diagonal and length
    // linearly. A diagonal of 10 gives 1e-10 and 1e-6.
    pre.params.area_epsilon = diag * 1e-12f * diag;
    pre.params.length_epsilon = diag * 1e-7f;

    // Each pass takes a good part of a second on millions of polygons: the
    // job's bar moves between them (compute_progress.h).
    if (!passDone(0.2)) return;
    // Pass B: areas and the non-degenerate triangle count.
    struct AreaPart {
        double area = 0;
        uint64_t tris = 0;
    };
    std::vector<AreaPart> areaParts(size_t(SeamBlockCount(P)));
    ForEachSeamBlock(P, [&](int64_t b, int64_t begin, int64_t end) {
        AreaPart part;
        for (int64_t pi = begin; pi < end; ++pi) {
            const uint32_t p = uint32_t(pi);
            const float area = 0.5f * twiceArea[p];
            // Joins the polygons rejected in pass A with those too small for this model. The limit
            // itself counts as degenerate.
            if (pre.degenerate_poly[p] || area <= pre.params.area_epsilon) {
                pre.degenerate_poly[p] = 1;
                pre.poly_area[p] = 0.0f;
                continue;
            }
            pre.poly_area[p] = area;
            if (pre.active_poly[p]) {
                uint32_t first = 0, last = 0;
                // The result needs no check: a polygon without a proper range was marked
                // degenerate in pass A and has left the loop already.
                ranges.Get(p, first, last);
                part.area += double(area);
                part.tris += last - first - 2;
            }
        }
        areaParts[size_t(b)] = part;
    });
    double areaSum = 0;
    uint64_t trisB = 0;
    // Adding the parts in block order keeps the rounding of the double sum the same for any number
    // of threads.
    for (const AreaPart& part : areaParts) {
        areaSum += part.area;
        trisB += part.tris;
    }
    // A surface without measurable area reports 1, so that a division by the active area stays
    // defined.
    pre.active_area = areaSum > 1e-20 ? areaSum : 1.0;
    pre.params.active_area = float(pre.active_area);
    // If every active polygon turned out degenerate, the count from pass A is used, which includes
    // them.
    pre.active_tri_count = trisB != 0 ? trisB : box.tris;

    if (!passDone(0.35)) return;
    // Vertex -> edge table, each row in ascending edge order: item 2e + k is
    // end k of edge e, and the counting sort keeps item order within a row.
    auto validEdge = [&](uint32_t e, uint32_t& a, uint32_t& b) {
        if (!mv.EdgeVerts(e, a, b)) return false;
        // A negative vertex index arrives as all ones and fails the range test. An edge with equal
        // ends is refused because it would enter the same row twice.
        return std::max(a, b) < V && a != b;
    };
    vesk_uv::BuildIndexedCSRBuckets(
        2 * uint64_t(E), V,
        [&](uint64_t i) {
            uint32_t a, b;
            // Item 7 is end 1 of edge 3. Both ends of an invalid edge get the key V, which belongs
            // to no vertex.
            if (!validEdge(uint32_t(i >> 1), a, b)) return V;
            return (i & 1) ? b : a;
        },
        [](uint64_t i) { return uint32_t(i >> 1); }, pre.vert_edge_offsets, pre.vert_edges);

    if (!passDone(0.43)) return;
    // The edge pass below skips some edges early, so these defaults are the final values for them:
    // no polygons, no flags and neutral weights.
    AssignFresh(pre.edge_flags, E, uint8_t(0));
    AssignFresh(pre.edge_poly0, E, uint32_t(kNoId));
    AssignFresh(pre.edge_poly1, E, uint32_t(kNoId));
    AssignFresh(pre.edge_length, E, 0.0f);
    AssignFresh(pre.edge_signed_curvature, E, 0.0f);
    AssignFresh(pre.edge_sharpness, E, 0.0f);
    AssignFresh(pre.edge_cut_cost, E, 1.0f);
    AssignFresh(pre.edge_feature_weight, E, 1.0f);
    AssignFresh(pre.edge_cost_scale, E, 1.0f);
    AssignFresh(pre.feature_vert, V, uint8_t(0));

    if (!passDone(0.5)) return;
    // Edge pass: lengths, adjacency and flags.
    struct LengthPart {
        double sum = 0;
        uint64_t count = 0;
    };
    std::vector<LengthPart> lengthParts(size_t(SeamBlockCount(E)));
    const std::vector<uint32_t>& rowOff = selection.edge_loop_offsets;
    const std::vector<uint32_t>& rows = selection.edge_loops;
    const std::vector<uint32_t>& loopPoly = selection.loop_poly;
    const std::vector<uint32_t>& loopVert = selection.loop_vert;
    ForEachSeamBlock(E, [&](int64_t b, int64_t begin, int64_t end) {
        LengthPart part;
        for (int64_t ei = begin; ei < end; ++ei) {
            const uint32_t e = uint32_t(ei);
            uint32_t v = kNoId, w = kNoId;
            float raw = 0.0f;
            if (mv.EdgeVerts(e, v, w) && v < V && w < V) raw = Length(mv.Pos(w) - mv.Pos(v));
            // The stored length is floored so that it is never zero, while the raw length, zero
            // for missing ends, goes into the mean.
            pre.edge_length[e] = std::max(pre.params.length_epsilon, raw);
            const uint8_t seam =
                (config.preserveSeams && e < mesh.seams.size() && mesh.seams[e] != 0) ? edge_flags::kKeptSeam : 0;
            if (size_t(e) + 1 >= rowOff.size() || rowOff[e + 1] <= rowOff[e] || rowOff[e + 1] > rows.size()) {
                // An edge without corners, or with a broken row, belongs to no polygon and carries
                // at most the kept-seam bit.
                pre.edge_flags[e] = seam;
                continue;
            }
            // k counts corners of active polygons and outside counts the rest, so k + outside
            // equals n.
            uint32_t k = 0, outside = 0;
            uint32_t corners[4] = {kNoId, kNoId, kNoId, kNoId};
            const uint32_t n = rowOff[e + 1] - rowOff[e];
            for (uint32_t i = rowOff[e]; i < rowOff[e + 1]; ++i) {
                const uint32_t l = rows[i];
                const uint32_t p = l < loopPoly.size() ? loopPoly[l] : 0;
                if (p < P && pre.active_poly[p]) {
                    // k goes on counting past the four stored corners, so the cases below see the
                    // true number.
                    if (k < 4) corners[k] = l;
                    ++k;
                } else {
                    ++outside;
                }
            }
            auto polyOf = [&](uint32_t l) { return l < loopPoly.size() ? loopPoly[l] : 0u; };
            auto startOf = [&](uint32_t l) { return l < loopVert.size() ? loopVert[l] : kNoId; };
            uint8_t flags = seam;
            if (k == 1) {
                pre.edge_poly0[e] = polyOf(corners[0]);
                // With one active corner the edge is open if nothing else touches it, and a border
                // if an inactive polygon does. Two or more inactive corners make n > 2 and add the
                // irregular bit.
                flags |= outside == 0 ? edge_flags::kOpenBoundary : edge_flags::kBorder;
                if (n > 2) flags |= edge_flags::kIrregular;
            } else if (k == 2) {
                const uint32_t p0 = polyOf(corners[0]), p1 = polyOf(corners[1]);
                pre.edge_poly0[e] = p0;
                pre.edge_poly1[e] = p1;
                // Polygons with matching winding run along a shared edge in opposite directions,
                // so their corners start at different vertices: 5 and 8 is regular, 5 and 5 means
                // one is flipped. A polygon meeting itself is irregular too.
                if (v == w || startOf(corners[0]) == startOf(corners[1]) || n > 2 || p0 == p1)
                    flags |= edge_flags::kIrregular;
                if (outside > 0) flags |= edge_flags::kBorder;
            } else if (k >= 3) {
                // With three or more active corners only the first two polygons are recorded, in
                // row order. The irregular bit tells readers that the pair is incomplete.
                pre.edge_poly0[e] = polyOf(corners[0]);
                pre.edge_poly1[e] = polyOf(corners[1]);
                flags |= edge_flags::kIrregular;
                if (outside > 0) flags |= edge_flags::kBorder;
            }
            pre.edge_flags[e] = flags;
            // Only edges that touch the active surface count, so hidden or unselected parts do not
            // shift the mean.
            if (k >= 1) {
                part.sum += double(raw);
                ++part.count;
            }
        }
        lengthParts[size_t(b)] = part;
    });
    if (!passDone(0.7)) return;
    double lenSum = 0;
    uint64_t lenCount = 0;
    for (const LengthPart& part : lengthParts) {
        lenSum += part.sum;
        lenCount += part.count;
    }
    // Without any counted edge, the mean falls back to 1 % of the diagonal, and to no less than
    // 1e-5.
    pre.mean_edge_length = lenCount > 0 ? std::max(pre.params.length_epsilon, float(lenSum / double(lenCount)))
                                        : std::max(1e-5f, 0.01f * pre.bbox_diagonal);

    for (uint32_t e = 0; e < E; ++e) {
        // The mask 0x0E covers bits 1 to 3, so an edge with only bit 0 set does not mark its
        // vertices. The loop is serial because edges that share a vertex write the same entry.
        if ((pre.edge_flags[e] & 0x0E) == 0) continue;
        uint32_t a, b;
        if (!mv.EdgeVerts(e, a, b)) continue;
        if (a < V) pre.feature_vert[a] = 1;
        if (b < V) pre.feature_vert[b] = 1;
    }

    if (!passDone(0.75)) return;
    // A degenerate active polygon borrows the normal of its first sound neighbour.
    for (uint32_t p = 0; p < P; ++p) {
        if (!pre.active_poly[p] || !pre.degenerate_poly[p]) continue;
        uint32_t first = 0, last = 0;
        if (!ranges.Get(p, first, last)) continue;
        for (uint32_t l = first; l < last; ++l) {
            if (l >= selection.loop_edge.size()) break;
            const uint32_t e = selection.loop_edge[l];
            if (e >= E) continue;
            const uint32_t q = pre.edge_poly0[e] == p ? pre.edge_poly1[e] : pre.edge_poly0[e];
            // Only sound neighbours lend a normal, so a borrowed one is never passed on and the
            // order of the polygons does not matter. Without such a neighbour, the polygon keeps
            // the normal it has.
            if (q < P && pre.active_poly[q] && !pre.degenerate_poly[q]) {
                pre.poly_normal[p] = pre.poly_normal[q];
                break;
            }
        }
    }

    if (!passDone(0.8)) return;
    std::vector<uint32_t> queue;
    // Both floods share this buffer. It is used only when the groups must be flooded in turn, and
    // a group cannot hold more than the active polygons.
    queue.reserve(pre.active_poly_count);
    pre.shell_count = FloodGroups<uint32_t>(selection, pre, edge_flags::kShellMask, pre.poly_shell, kNoId, queue);
    if (!passDone(0.9)) return;
    // The region mask also stops at kept seams, so regions subdivide shells: a shell that one kept
    // seam cuts in two counts as one shell and two regions.
    pre.seam_region_count =
        FloodGroups<int32_t>(selection, pre, edge_flags::kRegionMask, pre.poly_seam_region, -1, queue);
}

}  // namespace vadura_didaru
