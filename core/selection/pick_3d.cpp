// Ray picking and screen-box frustum selection in 3D. Small meshes are
// scanned in batches of eight triangles; from 10,000 polygons on the rays
// walk the 3D pick hierarchy, and the frustum queries always do.

#include <algorithm>
#include <array>
#include <cmath>

#include "core/selection/camera3d.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_internal.h"
#include "platform/platform_out_of_memory.h"

using namespace plyra_selection_detail;

namespace {

// Rejects negative indices and those whose z would lie past the data: with 9 floats, vertex 2 ends
// at index 8 and passes, vertex 3 does not. The 64-bit product cannot overflow.
bool HasPos(const std::vector<float>& pos, int32_t v) { return v >= 0 && uint64_t(v) * 3 + 2 < pos.size(); }
// Has no bounds check of its own, so corner walks call HasPos on the index first.
Vec3 PosOf(const std::vector<float>& pos, int32_t v) {
    return {pos[size_t(v) * 3], pos[size_t(v) * 3 + 1], pos[size_t(v) * 3 + 2]};
}

Vec3 NormalizedOr(const Vec3& v, float minLen, const Vec3& fallback) {
    const float len = Length(v);
    return len > minLen ? v / len : fallback;
}

constexpr int kBatch = 8;
// A mesh of 9,999 polygons is scanned in order; one of 10,000 goes through the hierarchy.
constexpr uint32_t kScanLimit = 10000;

struct RayBest {
    // Also the farthest reach of a pick: a hit at 1e9 or beyond does not replace it. A poly of -1
    // after the search means no hit.
    float t = 1e9f;
    int32_t poly = -1;
    // Offset of the hit polygon's first corner in the loop array, kept so that the vertex and edge
    // search need not sum sizes again.
    uint32_t first = 0;
};

// Up to eight triangles in lanes; tested in single precision with the best t
// frozen for the batch, then taken in lane order.
struct TriBatch {
    float ax[kBatch], ay[kBatch], az[kBatch];
    float e1x[kBatch], e1y[kBatch], e1z[kBatch];
    float e2x[kBatch], e2y[kBatch], e2z[kBatch];
    int32_t poly[kBatch];
    uint32_t first[kBatch];
    int n = 0;

    // Does not check for room: the caller has to run Test as soon as n reaches kBatch.
    void Add(const Vec3& a, const Vec3& b, const Vec3& c, int32_t p, uint32_t f) {
        ax[n] = a.x; ay[n] = a.y; az[n] = a.z;
        e1x[n] = b.x - a.x; e1y[n] = b.y - a.y; e1z[n] = b.z - a.z;
        e2x[n] = c.x - a.x; e2y[n] = c.y - a.y; e2z[n] = c.z - a.z;
        poly[n] = p;
        first[n] = f;
        ++n;
    }
    // Intersects each lane with the ray by solving for the two edge weights u and w and the
    // distance t. Both faces of a triangle count, since only the size of det is tested.
    void Test(const Vec3& o, const Vec3& d, RayBest& best) {
        float tl[kBatch];
        bool ok[kBatch];
        // Each lane compares with this one value, so the first loop has no dependency between
        // lanes; the second loop settles which of the passing lanes is nearest.
        const float frozen = best.t;
        for (int i = 0; i < n; ++i) {
            const float px = d.y * e2z[i] - d.z * e2y[i], py = d.z * e2x[i] - d.x * e2z[i],
                        pz = d.x * e2y[i] - d.y * e2x[i];
            const float det = e1x[i] * px + e1y[i] * py + e1z[i] * pz;
            const float sx = o.x - ax[i], sy = o.y - ay[i], sz = o.z - az[i];
            const float u = (sx * px + sy * py + sz * pz) / det;
            const float qx = sy * e1z[i] - sz * e1y[i], qy = sz * e1x[i] - sx * e1z[i],
                        qz = sx * e1y[i] - sy * e1x[i];
            const float w = (d.x * qx + d.y * qy + d.z * qz) / det;
            const float t = (e2x[i] * qx + e2y[i] * qy + e2z[i] * qz) / det;
            tl[i] = t;
            // A zero det has already produced infinities or NaNs by now. They do no harm because
            // the det test is part of the same condition and fails the lane.
            ok[i] = std::fabs(det) > 1e-10f && u >= 0.0f && u <= 1.0f && w >= 0.0f && u + w <= 1.0f && t > 1e-5f &&
                    t < frozen;
        }
        for (int i = 0; i < n; ++i) {
            // The strict comparison lets the earlier triangle win a tie, so equal hits go to the
            // lower polygon in the scan.
            if (ok[i] && tl[i] < best.t) {
                best.t = tl[i];
                best.poly = poly[i];
                best.first = first[i];
            }
        }
        // Empties the batch for reuse; a final call with a partly filled or empty batch works too.
        n = 0;
    }
};

// Double-precision test of one triangle (the hierarchy search).
void TestTriangleScalar(const Vec3& o, const Vec3& d, const Vec3& A, const Vec3& Bv, const Vec3& C, int32_t p,
                        uint32_t f, RayBest& best) {
    const double e1[3] = {double(Bv.x) - A.x, double(Bv.y) - A.y, double(Bv.z) - A.z};
    const double e2[3] = {double(C.x) - A.x, double(C.y) - A.y, double(C.z) - A.z};
    const double dd[3] = {d.x, d.y, d.z};
    const double pv[3] = {dd[1] * e2[2] - dd[2] * e2[1], dd[2] * e2[0] - dd[0] * e2[2], dd[0] * e2[1] - dd[1] * e2[0]};
    const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
    if (std::fabs(det) < 1e-12) return;
    const double s[3] = {double(o.x) - A.x, double(o.y) - A.y, double(o.z) - A.z};
    const double u = (s[0] * pv[0] + s[1] * pv[1] + s[2] * pv[2]) / det;
    if (u < 0.0 || u > 1.0) return;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double w = (dd[0] * q[0] + dd[1] * q[1] + dd[2] * q[2]) / det;
    if (w < 0.0 || u + w > 1.0) return;
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    // The negated form also rejects a NaN t, along with hits at or behind the origin.
    if (!(t > 1e-5)) return;
    // Compared in single precision because best.t is stored that way; an equal distance keeps the
    // triangle found first.
    const float tf = float(t);
    if (!(best.t > tf)) return;
    best.t = tf;
    best.poly = p;
    best.first = f;
}

// A hierarchy leaf the frustum did not reject, and whether its box lies
// wholly inside.
struct FrustumLeaf {
    uint32_t node;
    bool inside;
};

// Leaf counts up to which the per-leaf work of a frustum query stays on the
// calling thread (about 8,000 polygons at the large-mesh leaf sizes).
constexpr uint64_t kSerialFrustumLeaves = 256;

// The common gate of the frustum queries and the hierarchy walk. The walk
// lists the leaves not rejected, in leaf order (left subtree first); the
// queries then visit each leaf's visible polygons.
struct FrustumWalk {
    // Filled by Open. It matters only while useMask is true, which MaskHidden is told as well.
    std::vector<uint8_t> mask;
    bool useMask = false;
    SpatialCache3D* cache = nullptr;

    // Has to succeed before the other methods are used, as they dereference cache. It runs on the
    // calling thread ahead of any parallel work, so the chunks only read the cache and mask. An
    // empty plane list is refused, so a frustum that could not be built selects nothing rather
    // than everything.
    bool Open(const std::vector<SelectionShapes::FrustumPlane>& planes, const SharedMesh& mesh,
              const SelectionState* sel) {
        if (mesh.P == 0 || Positions(mesh).empty() || planes.empty() || PolySizes(mesh).size() < mesh.P) return false;
        useMask = BuildHiddenPolyMask(mesh, sel, mask);
        cache = &BVHPickCache();
        cache->EnsureValid(mesh);
        // The walk starts at node 0 and the visitors index poly_first_loop by polygon, hence both
        // conditions.
        return !cache->nodes.empty() && cache->poly_first_loop.size() == mesh.P;
    }

    void CollectLeaves(const std::vector<SelectionShapes::FrustumPlane>& planes, std::vector<uint64_t>& stack,
                       std::vector<FrustumLeaf>& leaves) const {
        const std::vector<BVHNode3D>& nodes = cache->nodes;
        leaves.clear();
        stack.clear();
        stack.push_back(0);  // node index in the low word, inside flag in bit 32
        while (!stack.empty()) {
            const uint64_t e = stack.back();
            stack.pop_back();
            const uint32_t ni = uint32_t(e);
            bool inside = (e >> 32) != 0;
            const BVHNode3D& n = nodes[ni];
            if (!inside) {
                bool rejected = false, all = true;
                for (const auto& pl : planes) {
                    // Takes the box corner farthest along the plane's normal. If even that one is
                    // behind, the whole box is outside: for x >= 2 (nx 1, offset -2) a box over x
                    // 0..1 gives 1 - 2 = -1 and is dropped.
                    const float px = pl.nx >= 0 ? n.box_max[0] : n.box_min[0];
                    const float py = pl.ny >= 0 ? n.box_max[1] : n.box_min[1];
                    const float pz = pl.nz >= 0 ? n.box_max[2] : n.box_min[2];
                    if (pl.nx * px + pl.ny * py + pl.nz * pz + pl.offset < 0) {
                        rejected = true;
                        break;
                    }
                    // Takes the opposite corner, the one least far along the normal. If it is in
                    // front, the whole box is in front of this plane: a box over x 3..4 gives 3 -
                    // 2 = 1. A box that passes this for each plane is wholly inside.
                    const float qx = pl.nx >= 0 ? n.box_min[0] : n.box_max[0];
                    const float qy = pl.ny >= 0 ? n.box_min[1] : n.box_max[1];
                    const float qz = pl.nz >= 0 ? n.box_min[2] : n.box_max[2];
                    if (pl.nx * qx + pl.ny * qy + pl.nz * qz + pl.offset < 0) all = false;
                }
                if (rejected) continue;
                inside = all;
            }
            // Children lie within their parent's box, so they inherit the inside flag and skip the
            // plane tests.
            const uint64_t flag = inside ? (1ull << 32) : 0;
            if (n.count == 0) {
                if (uint64_t(n.first_or_left) + 1 < nodes.size()) {
                    // The right child is pushed first so that the left one is popped first, which
                    // gives the leaf order the results depend on. Siblings sit next to each other
                    // in the node array.
                    stack.push_back(uint64_t(n.first_or_left + 1) | flag);
                    stack.push_back(uint64_t(n.first_or_left) | flag);
                }
                continue;
            }
            leaves.push_back({ni, inside});
        }
    }

    // The cache's leaf vertex lists stand for the corner walk: nothing is
    // hidden, so every polygon around a vertex counts.
    bool OwnsVertices() const {
        // The ranges are indexed by node, so the table has to match the node array in size before
        // it can be used.
        return !useMask && cache->leaf_vertex_range.size() == cache->nodes.size();
    }

    // visit(p, inside) for every visible polygon of one listed leaf.
    template <typename Visit>
    void VisitLeaf(const FrustumLeaf& leaf, const SharedMesh& mesh, Visit&& visit) const {
        const BVHNode3D& n = cache->nodes[leaf.node];
        const std::vector<uint32_t>& order = cache->item_order;
        // The sum is taken in 64 bits and cut to the order's length, so a leaf range cannot read
        // past it.
        const uint64_t end = std::min<uint64_t>(uint64_t(n.first_or_left) + n.count, order.size());
        for (uint64_t i = n.first_or_left; i < end; ++i) {
            const uint32_t p = order[size_t(i)];
            if (p >= mesh.P || MaskHidden(mask, useMask, p)) continue;
            visit(p, leaf.inside);
        }
    }
};

// A point exactly on a plane counts as inside, matching the box test in CollectLeaves.
bool InsideAll(const std::vector<SelectionShapes::FrustumPlane>& planes, const Vec3& p) {
    for (const auto& pl : planes)
        if (pl.nx * p.x + pl.ny * p.y + pl.nz * p.z + pl.offset < 0) return false;
    return true;
}

// Runs fn(leafIndex, out, scratch) over the leaves in contiguous chunks, one
// per thread above the serial threshold, and joins the chunks' lists in
// chunk order: the result is the serial one at any thread count. scratch is
// the chunk's own state, made by makeScratch.
template <typename Scratch, typename MakeScratch, typename Fn>
std::vector<std::vector<uint32_t>> RunLeafChunks(uint64_t n, MakeScratch&& makeScratch, Fn&& fn) {
    // Up to 256 leaves give one chunk on the calling thread; an empty leaf list still yields one
    // empty part.
    const int T = n <= kSerialFrustumLeaves ? 1 : std::max(1, omp_get_max_threads());
    std::vector<std::vector<uint32_t>> parts(static_cast<size_t>(T));
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel num_threads(T) if (T > 1)
    {
        // The team may be smaller than requested, so the split uses its real size and still covers
        // each leaf; parts without a thread stay empty.
        const uint64_t nt = static_cast<uint64_t>(omp_get_num_threads());
        const uint64_t t = static_cast<uint64_t>(omp_get_thread_num());
        const uint64_t base = n / nt, extra = n % nt;
        // The first chunks take one extra leaf each. Ten leaves on four threads split into 0..3,
        // 3..6, 6..8 and 8..10, with the end excluded.
        const uint64_t begin = t * base + std::min(t, extra);
        const uint64_t end = begin + base + (t < extra ? 1 : 0);
        // An exception must not leave an OpenMP region, so the allocating work runs inside this
        // guard and a failure is raised again only after the region. On several threads fn runs
        // concurrently and may write only to its own list and scratch.
        outOfMemory.Run([&] {
            Scratch scratch = makeScratch();
            std::vector<uint32_t>& mine = parts[static_cast<size_t>(t)];
            for (uint64_t i = begin; i < end; ++i) fn(i, mine, scratch);
        });
    }
    outOfMemory.ThrowIfRanOut();
    return parts;
}

// The chunks' lists one after another.
std::vector<uint32_t> JoinParts(std::vector<std::vector<uint32_t>>& parts) {
    // A single part is moved out, not copied, which leaves the caller's part empty.
    if (parts.size() == 1) return std::move(parts[0]);
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<uint32_t> out;
    out.reserve(total);
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Walk stack shared by the two Query functions on one thread. It keeps its capacity between calls,
// and CollectLeaves clears it before use.
thread_local std::vector<uint64_t> stack;

}  // namespace

// Builds a unit direction from the camera's axes and the projection's scales, so the ray passes
// through the pixel the matrices would map it to, and t along it is a world distance. The centre
// of the viewport gives the forward axis itself.
void SelectionShapes::ScreenToRay(float mouseX, float mouseY, const ImVec2& viewportOrigin, int width, int height,
                                  const Camera3D& camera, Vec3& outOrigin, Vec3& outDir) {
    outOrigin = camera.GetEyePos();
    const Mat4 proj = camera.GetProjMatrix(width, height);
    const float xs = proj.m[0][0], ys = proj.m[1][1];
    if (width < 1 || height < 1 || !(std::fabs(xs) > 1e-8f) || !(std::fabs(ys) > 1e-8f)) {
        outDir = Vec3{0, 0, 1};
        return;
    }
    // Maps the pixel to -1..1 and divides by the scale to get the sideways slope per unit of
    // depth. At the right edge of an 800 x 600 view this is 1 / 1.811, about 0.552.
    const float ndcX = ((mouseX - viewportOrigin.x) * 2.0f / float(width) - 1.0f) / xs;
    const float ndcY = (1.0f - (mouseY - viewportOrigin.y) * 2.0f / float(height)) / ys;
    Vec3 forward = camera.target - outOrigin;
    if (!(Length(forward) > 1e-6f)) {
        forward = Vec3{0, 0, 1};
    } else {
        forward = forward / Length(forward);
        // A length that overflowed to infinity makes the divided vector zero; this second test
        // catches that case.
        if (Length(forward) < 1e-5f) forward = Vec3{0, 0, 1};
    }
    const Vec3 up = NormalizedOr(camera.GetUpVector(), 1e-6f, Vec3{});
    Vec3 right = Cross(forward, up);
    // With forward parallel to up the cross product vanishes, so a world axis takes the place of
    // up, Y first and then X.
    if (Length(right) < 1e-5f) right = Cross(forward, Vec3{0, 1, 0});
    if (Length(right) < 1e-5f) right = Cross(forward, Vec3{1, 0, 0});
    right = NormalizedOr(right, 1e-6f, Vec3{});
    // Recomputed from right and forward so that the three axes are perpendicular even when a
    // fallback chose right.
    const Vec3 up2 = NormalizedOr(Cross(right, forward), 1e-6f, Vec3{});
    outDir = NormalizedOr(forward + right * ndcX + up2 * ndcY, 1e-6f, Vec3{});
}

// Finds the nearest visible triangle, then the corner and edge of its polygon closest to the hit
// point. On false the output arguments are left untouched.
bool SelectionShapes::Raycast3D(const Vec3& origin, const Vec3& dir, const SharedMesh& mesh, float& t, int& poly,
                                int& vertex, int& edgeA, int& edgeB, const SelectionState* sel) {
    const std::vector<float>& pos = Positions(mesh);
    const std::vector<int32_t>& lv = LoopVerts(mesh);
    const std::vector<int32_t>& sizes = PolySizes(mesh);
    const uint32_t P = mesh.P;
    if (P == 0 || pos.empty() || sizes.size() < P) return false;
    std::vector<uint8_t> mask;
    const bool useMask = BuildHiddenPolyMask(mesh, sel, mask);
    RayBest best;
    // Hands fn the corner positions of each triangle of polygon p, whose corners start at f.
    // Triangles with an unusable vertex index are dropped one by one; the rest of the polygon can
    // still be hit.
    auto triangles = [&](uint32_t p, uint32_t f, int32_t n, auto&& fn) {
        ForEachPolyTriangle(mesh, p, f, n, [&](int32_t a, int32_t b, int32_t c) {
            const int32_t va = lv[f + a], vb = lv[f + b], vc = lv[f + c];
            if (!HasPos(pos, va) || !HasPos(pos, vb) || !HasPos(pos, vc)) return;
            fn(PosOf(pos, va), PosOf(pos, vb), PosOf(pos, vc));
        });
    };
    if (P < kScanLimit) {
        TriBatch batch;
        uint64_t f = 0;
        for (uint32_t p = 0; p < P; ++p) {
            const int32_t n = sizes[p];
            const uint64_t first = f;
            // The offset advances before any polygon is skipped: hidden and two-cornered ones
            // still occupy corners, and missing them would shift all that follow. Sizes 4 and 3
            // start at 0 and 4.
            if (n > 0) f += uint64_t(n);
            if (MaskHidden(mask, useMask, p) || n < 3 || first + uint64_t(n) > lv.size()) continue;
            triangles(p, uint32_t(first), n, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
                batch.Add(a, b, c, int32_t(p), uint32_t(first));
                if (batch.n == kBatch) batch.Test(origin, dir, best);
            });
        }
        // Tests the triangles left over when their number is not a multiple of eight.
        batch.Test(origin, dir, best);
    } else {
        SpatialCache3D& c = BVHPickCache();
        c.EnsureValid(mesh);
        if (c.nodes.empty()) return false;
        const std::vector<BVHNode3D>& nodes = c.nodes;
        float inv[3];
        const float d3[3] = {dir.x, dir.y, dir.z}, o3[3] = {origin.x, origin.y, origin.z};
        // A direction component near zero gets a large finite inverse. A true infinity times a
        // zero distance, when the origin lies on a box face, would give NaN.
        for (int k = 0; k < 3; ++k) inv[k] = std::fabs(d3[k]) > 1e-8f ? 1.0f / d3[k] : (d3[k] < 0 ? -1e8f : 1e8f);
        // Distance at which the ray enters a node's box, 0 if it starts inside, and 1e30 if it
        // misses or cannot beat the best hit. That value exceeds the starting best.t of 1e9, so
        // the callers' one comparison covers a miss too. From the origin along x, a box over x
        // 2..5 and y, z -1..1 gives 2.
        auto entry = [&](uint32_t ni) {
            const BVHNode3D& n = nodes[ni];
            float tn = -1e30f, tf = 1e30f;
            for (int k = 0; k < 3; ++k) {
                const float t1 = (n.box_min[k] - o3[k]) * inv[k], t2 = (n.box_max[k] - o3[k]) * inv[k];
                tn = std::max(tn, std::min(t1, t2));
                tf = std::min(tf, std::max(t1, t2));
            }
            if (tf < std::max(tn, 0.0f) || tn >= best.t) return 1e30f;
            return std::max(tn, 0.0f);
        };
        // Tests the leaf's visible polygons one at a time, so best.t shrinks as soon as a hit is
        // found.
        auto leaf = [&](const BVHNode3D& n) {
            const uint64_t end = std::min<uint64_t>(uint64_t(n.first_or_left) + n.count, c.item_order.size());
            for (uint64_t i = n.first_or_left; i < end; ++i) {
                const uint32_t p = c.item_order[size_t(i)];
                if (p >= P || c.poly_first_loop.size() != P || MaskHidden(mask, useMask, p)) continue;
                const int32_t sz = sizes[p];
                const uint32_t f = c.poly_first_loop[p];
                if (sz < 3 || uint64_t(f) + uint64_t(sz) > lv.size()) continue;
                triangles(p, f, sz, [&](const Vec3& a, const Vec3& b, const Vec3& cc) {
                    TestTriangleScalar(origin, dir, a, b, cc, int32_t(p), f, best);
                });
            }
        };
        uint32_t stackBuf[128];
        int sp = 0;
        if (best.t > entry(0)) {
            uint32_t cur = 0;
            while (true) {
                const BVHNode3D& n = nodes[cur];
                bool descend = false;
                if (n.count == 0 && uint64_t(n.first_or_left) + 1 < nodes.size()) {
                    const uint32_t L = n.first_or_left, R = L + 1;
                    const float eL = entry(L), eR = entry(R);
                    const bool wL = best.t > eL, wR = best.t > eR;
                    if (wL && wR) {
                        // The child entered first is searched first: a hit there lowers best.t and
                        // lets entry prune more of what remains. The other child waits on the
                        // stack.
                        const bool leftFirst = eL < eR;
                        const uint32_t later = leftFirst ? R : L;
                        if (sp < 128) stackBuf[sp++] = later;
                        cur = leftFirst ? L : R;
                        descend = true;
                    } else if (wL || wR) {
                        cur = wL ? L : R;
                        descend = true;
                    }
                } else if (n.count != 0) {
                    leaf(n);
                }
                if (descend) continue;
                if (sp == 0) break;
                // A waiting node is not tested again when taken up. If a nearer hit has been found
                // since, its children fail their entry test, or its triangles fail the distance
                // test.
                cur = stackBuf[--sp];
            }
        }
    }
    if (best.poly < 0) return false;
    t = best.t;
    poly = best.poly;
    const Vec3 h = origin + dir * best.t;
    const uint32_t f = best.first;
    const int32_t n = sizes[size_t(best.poly)];
    float bestV = 1e12f;
    // Starts at the polygon's first corner, which is the answer if no corner lies within the
    // starting distance.
    int32_t v = lv[f];
    for (int32_t k = 0; k < n; ++k) {
        const int32_t c = lv[f + k];
        if (!HasPos(pos, c)) continue;
        const Vec3 dd = PosOf(pos, c) - h;
        const float d2 = Dot(dd, dd);
        if (d2 < bestV) {
            bestV = d2;
            v = c;
        }
    }
    vertex = v;
    float bestE = 1e12f;
    int32_t ea = -1, eb = -1;
    for (int32_t k = 0; k < n; ++k) {
        // The modulo joins the last corner to the first, so the closing edge is considered too.
        const int32_t a = lv[f + k], b = lv[f + (k + 1) % n];
        if (!HasPos(pos, a) || !HasPos(pos, b)) continue;
        const Vec3 pa = PosOf(pos, a), e = PosOf(pos, b) - pa;
        const float l = Dot(e, e);
        // For an edge of almost no length s stays 0 and the distance is measured to its first end,
        // avoiding a division by zero.
        float s = 0.0f;
        if (l > 1e-16f) s = std::clamp(Dot(h - pa, e) / l, 0.0f, 1.0f);
        const Vec3 dd = pa + e * s - h;
        const float d2 = Dot(dd, dd);
        if (d2 < bestE) {
            bestE = d2;
            ea = a;
            eb = b;
        }
    }
    // Both ends stay -1 if no edge had two usable positions, or none was near enough, although the
    // call still returns true.
    edgeA = ea;
    edgeB = eb;
    return true;
}

// Gives six planes whose positive side is inside: left, right, bottom, top, near and far. Too
// small a viewport leaves the list empty, which FrustumWalk::Open refuses.
void SelectionShapes::BuildScreenBoxFrustum(const ImVec2& corner0, const ImVec2& corner1, const ImVec2& origin,
                                            int width, int height, const Camera3D& camera,
                                            std::vector<FrustumPlane>& out) {
    out.clear();
    if (width < 1 || height < 1) return;
    const float W = float(width), H = float(height);
    // Pixels become -1..1 coordinates, with the two corners in any order. In a viewport 800 wide,
    // x = 200 gives 200 * 2 / 800 - 1 = -0.5.
    const float xmin = (std::min(corner0.x, corner1.x) - origin.x) * 2.0f / W - 1.0f;
    const float xmax = (std::max(corner0.x, corner1.x) - origin.x) * 2.0f / W - 1.0f;
    // Screen y points down, so the larger pixel y gives the lower bound.
    const float ymin = 1.0f - (std::max(corner0.y, corner1.y) - origin.y) * 2.0f / H;
    const float ymax = 1.0f - (std::min(corner0.y, corner1.y) - origin.y) * 2.0f / H;
    const Mat4 M = Mat4::Multiply(camera.GetViewMatrix(), camera.GetProjMatrix(width, height));
    // With row vectors each clip coordinate is the dot product of the point with one column of the
    // matrix, so planes are sums of columns.
    auto col = [&](int j) { return std::array<float, 4>{M.m[0][j], M.m[1][j], M.m[2][j], M.m[3][j]}; };
    const auto C0 = col(0), C1 = col(1), C2 = col(2), C3 = col(3);
    auto comb = [](const std::array<float, 4>& a, float sa, const std::array<float, 4>& b, float sb) {
        return std::array<float, 4>{a[0] * sa + b[0] * sb, a[1] * sa + b[1] * sb, a[2] * sa + b[2] * sb,
                                    a[3] * sa + b[3] * sb};
    };
    // The left side x / w >= xmin becomes x - xmin * w >= 0, that is C0 - xmin * C3, and the
    // others follow in the same way. The near plane is C2 alone because clip depth starts at 0,
    // the same limit ProjectWithDepth uses.
    const std::array<float, 4> planes[6] = {comb(C0, 1, C3, -xmin), comb(C3, xmax, C0, -1), comb(C1, 1, C3, -ymin),
                                            comb(C3, ymax, C1, -1), C2, comb(C3, 1, C2, -1)};
    if (out.capacity() < 6) out.reserve(6);
    for (const auto& p : planes) {
        const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        FrustumPlane fp{p[0], p[1], p[2], p[3]};
        // Scaling by the normal's length turns the plane value into a signed world distance; the
        // sign, which decides inside or outside, does not change.
        if (len > 1e-7f) fp = FrustumPlane{p[0] / len, p[1] / len, p[2] / len, p[3] / len};
        out.push_back(fp);
    }
}

// A polygon with at least one usable corner inside every plane.
static bool PolyHasCornerInside(const std::vector<SelectionShapes::FrustumPlane>& planes, const SharedMesh& mesh,
                                const SpatialCache3D& cache, uint32_t p) {
    const std::vector<float>& pos = Positions(mesh);
    const std::vector<int32_t>& lv = LoopVerts(mesh);
    const int32_t n = PolySizes(mesh)[p];
    const uint64_t f = cache.poly_first_loop[p];
    // Corners alone decide here: a polygon that crosses the frustum with its corners all outside
    // is not taken when its leaf lies only partly inside.
    if (n <= 0 || f + uint64_t(n) > lv.size()) return false;
    for (uint64_t l = f; l < f + uint64_t(n); ++l)
        if (HasPos(pos, lv[l]) && InsideAll(planes, PosOf(pos, lv[l]))) return true;
    return false;
}

std::vector<uint32_t> SelectionShapes::FrustumSelectPolys3D(const std::vector<FrustumPlane>& planes,
                                                            const SharedMesh& mesh, const SelectionState* sel) {
    FrustumWalk w;
    if (!w.Open(planes, mesh, sel)) return {};
    std::vector<FrustumLeaf> leaves;
    std::vector<uint64_t> localStack;
    localStack.reserve(128);
    // The walk is serial and settles the leaf order; only the work inside the leaves is divided
    // among threads.
    w.CollectLeaves(planes, localStack, leaves);
    struct NoScratch {};
    std::vector<std::vector<uint32_t>> parts = RunLeafChunks<NoScratch>(
        leaves.size(), [] { return NoScratch{}; },
        [&](uint64_t i, std::vector<uint32_t>& out, NoScratch&) {
            w.VisitLeaf(leaves[size_t(i)], mesh, [&](uint32_t p, bool inside) {
                // Polygons of a leaf wholly inside are taken without looking at their corners. The
                // result follows leaf order, not polygon number.
                if (inside || PolyHasCornerInside(planes, mesh, *w.cache, p)) out.push_back(p);
            });
        });
    return JoinParts(parts);
}

std::vector<uint32_t> SelectionShapes::FrustumSelectVertices3D(const std::vector<FrustumPlane>& planes,
                                                               const SharedMesh& mesh, const SelectionState* sel) {
    if (mesh.V == 0) return {};
    FrustumWalk w;
    if (!w.Open(planes, mesh, sel)) return {};
    std::vector<FrustumLeaf> leaves;
    std::vector<uint64_t> localStack;
    localStack.reserve(128);
    w.CollectLeaves(planes, localStack, leaves);
    const std::vector<float>& pos = Positions(mesh);
    const uint32_t V = mesh.V;
    if (w.OwnsVertices()) {
        // Nothing hidden: each kept leaf's own vertices, each tested once (a
        // leaf box wholly inside holds its vertices inside).
        const std::vector<uint32_t>& order = w.cache->leaf_vertex_order;
        struct NoScratch {};
        std::vector<std::vector<uint32_t>> parts = RunLeafChunks<NoScratch>(
            leaves.size(), [] { return NoScratch{}; },
            [&](uint64_t i, std::vector<uint32_t>& out, NoScratch&) {
                const FrustumLeaf& leaf = leaves[size_t(i)];
                // The range is half open and looked up by node index, not by the leaf's place in
                // the list.
                const auto [b, e] = w.cache->leaf_vertex_range[leaf.node];
                if (leaf.inside) {
                    out.insert(out.end(), order.begin() + b, order.begin() + e);
                    return;
                }
                for (uint32_t k = b; k < e; ++k)
                    if (InsideAll(planes, PosOf(pos, int32_t(order[k])))) out.push_back(order[k]);
            });
        return JoinParts(parts);
    }
    const std::vector<int32_t>& lv = LoopVerts(mesh);
    const std::vector<int32_t>& sizes = PolySizes(mesh);
    // Each chunk keeps the first sighting of each vertex inside, in leaf and
    // corner order (its own bit set drops the repeats among the polygons
    // around a vertex); the join below drops those that an earlier chunk saw.
    struct Seen {
        std::vector<uint64_t> bits;
    };
    std::vector<std::vector<uint32_t>> parts = RunLeafChunks<Seen>(
        leaves.size(), [V] { return Seen{std::vector<uint64_t>(size_t(V) / 64 + 1, 0)}; },
        [&](uint64_t i, std::vector<uint32_t>& out, Seen& seen) {
            w.VisitLeaf(leaves[size_t(i)], mesh, [&](uint32_t p, bool inside) {
                const int32_t n = sizes[p];
                const uint64_t f = w.cache->poly_first_loop[p];
                if (n <= 0 || f + uint64_t(n) > lv.size()) return;
                for (uint64_t l = f; l < f + uint64_t(n); ++l) {
                    const int32_t v = lv[l];
                    if (v < 0 || uint32_t(v) >= V || !HasPos(pos, v)) continue;
                    uint64_t& word = seen.bits[size_t(v) >> 6];
                    const uint64_t bit = 1ull << (uint32_t(v) & 63u);
                    // A vertex already taken skips the plane tests; one found outside leaves its
                    // bit clear and is tested again at the next polygon that uses it.
                    if (word & bit) continue;
                    // A leaf box wholly inside holds its corners inside.
                    if (inside || InsideAll(planes, PosOf(pos, v))) {
                        word |= bit;
                        out.push_back(uint32_t(v));
                    }
                }
            });
        });
    // A single chunk has already dropped its repeats, so its list is the result.
    if (parts.size() == 1) return std::move(parts[0]);
    std::vector<uint8_t> seen(V, 0);
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<uint32_t> out;
    out.reserve(total);
    for (const auto& part : parts)
        for (uint32_t v : part)
            if (!seen[v]) {
                // Going through the parts in chunk order keeps the earliest sighting, so the list
                // equals the one a single chunk would give.
                seen[v] = 1;
                out.push_back(v);
            }
    return out;
}

// Gathers candidates at leaf precision: no vertex is tested against the planes, so some may lie
// outside and the caller has to test them if that matters. The caller's vector is refilled, which
// lets its capacity be reused.
void SelectionShapes::QueryFrustumLeafVertices3D(const std::vector<FrustumPlane>& planes, const SharedMesh& mesh,
                                                 std::vector<uint32_t>& out, const SelectionState* sel) {
    out.clear();
    FrustumWalk w;
    if (mesh.V == 0 || !w.Open(planes, mesh, sel)) return;
    // Kept per thread for its capacity; CollectLeaves clears it, so nothing carries over from the
    // last query.
    thread_local std::vector<FrustumLeaf> leaves;
    w.CollectLeaves(planes, stack, leaves);
    if (w.OwnsVertices()) {
        const std::vector<uint32_t>& order = w.cache->leaf_vertex_order;
        for (const FrustumLeaf& leaf : leaves) {
            const auto [b, e] = w.cache->leaf_vertex_range[leaf.node];
            out.insert(out.end(), order.begin() + b, order.begin() + e);
        }
        return;
    }
    // With hidden polygons: the corners of the leaves' visible polygons.
    const std::vector<float>& pos = Positions(mesh);
    const std::vector<int32_t>& lv = LoopVerts(mesh);
    const std::vector<int32_t>& sizes = PolySizes(mesh);
    for (const FrustumLeaf& leaf : leaves)
        w.VisitLeaf(leaf, mesh, [&](uint32_t p, bool) {
            const int32_t n = sizes[p];
            const uint64_t f = w.cache->poly_first_loop[p];
            if (n <= 0 || f + uint64_t(n) > lv.size()) return;
            for (uint64_t l = f; l < f + uint64_t(n); ++l)
                if (HasPos(pos, lv[l]) && uint32_t(lv[l]) < mesh.V) out.push_back(uint32_t(lv[l]));
        });
    // Neighbouring polygons share corners, so repeats are removed here. This path therefore
    // returns ascending indices, while the one above keeps leaf order; callers cannot rely on one
    // order for both.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The polygon counterpart, also at leaf precision: it ignores the inside flag and tests no
// corners, so it can return polygons outside the frustum that FrustumSelectPolys3D would drop.
// Hidden polygons are left out by VisitLeaf.
void SelectionShapes::QueryFrustumLeafPolys3D(const std::vector<FrustumPlane>& planes, const SharedMesh& mesh,
                                              std::vector<uint32_t>& out, const SelectionState* sel) {
    out.clear();
    FrustumWalk w;
    if (!w.Open(planes, mesh, sel)) return;
    thread_local std::vector<FrustumLeaf> leaves;
    w.CollectLeaves(planes, stack, leaves);
    for (const FrustumLeaf& leaf : leaves) w.VisitLeaf(leaf, mesh, [&](uint32_t p, bool) { out.push_back(p); });
}
