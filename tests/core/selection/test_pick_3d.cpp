// The orbit camera, the 3D pick hierarchy, ray picks and frustum selection,
// against references that test every triangle and corner.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>

#include "core/selection/camera3d.h"
#include "pick_meshes.h"
#include "pick_test_helpers.h"

using namespace plyra::test;
using namespace plyra_selection_detail;
using S = SelectionShapes;

namespace {

// Exactly P triangles at random places, each with its own three vertices.
SharedMesh TriangleSoup(uint32_t P, uint32_t seed, float spread = 10.0f) {
    // The generator is seeded by the caller, so one seed, size and spread give the same soup in
    // every run, and a failing case can be repeated.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto t = std::make_shared<MeshTopology3D>();
    t->positions.reserve(size_t(P) * 9);
    for (uint32_t p = 0; p < P; ++p) {
        const float cx = u(rng) * spread, cy = u(rng) * spread, cz = u(rng) * spread;
        for (int k = 0; k < 3; ++k) {
            // Corners lie within 0.3 of the centre on each axis, so a triangle's box is at most
            // about 0.6 wide and a soup of spread 10 stays within about 10.3 of the origin. A
            // braced list evaluates left to right, which fixes the order of the random draws.
            t->positions.insert(t->positions.end(), {cx + u(rng) * 0.3f, cy + u(rng) * 0.3f, cz + u(rng) * 0.3f});
            // Triangle 2 uses vertices 6, 7 and 8. Nothing is shared, which is why V and L both
            // equal 3 * P below.
            t->loop_verts.push_back(int32_t(p * 3 + k));
        }
        t->poly_sizes.push_back(3);
    }
    SharedMesh m;
    m.V = 3 * P; m.L = 3 * P; m.P = P;
    // Counts up over the whole run, so two soups of equal size still carry different ids and a
    // cache keyed by id and counts can tell them apart.
    static uint32_t id = 5000;
    m.mesh_id = id++;
    m.SetTopology(std::move(t));
    return m;
}

// Puts an id into the shared pick cache that no soup carries, so that EnsureValid misses and
// builds even when m's tree is already there. Tests that build one mesh several times under other
// settings depend on this; otherwise they would compare a tree with itself.
void RebuildFresh(const SharedMesh& m) {
    BVHPickCache().mesh_id = 0xFFFFFFFFu;
    BVHPickCache().EnsureValid(m);
}

// The leaves as sorted polygon lists in a set: two trees compare equal when they group the
// polygons alike, whatever the order of their nodes or of the items in a leaf. The root counts as
// depth 0.
struct LeafSet {
    std::set<std::vector<uint32_t>> sets;
    int maxDepth = 0;
};

// Walks the tree checking its invariants; returns the leaves' polygon sets.
LeafSet CheckTree(const SharedMesh& m, bool allowDegenerateBoxes) {
    // Reads the shared cache and not a tree of its own, so the caller must have built m's tree
    // there, with at least a root node, just before.
    const SpatialCache3D& c = BVHPickCache();
    LeafSet out;
    // seen counts the leaves that hold a polygon and owned the leaves that list a vertex. stamp
    // keeps the index plus one of the last leaf whose polygons touch the vertex, so 0 means none
    // and nothing needs clearing between leaves.
    std::vector<uint32_t> seen(m.P, 0), owned(m.V, 0), stamp(m.V, 0);
    std::vector<std::pair<uint32_t, int>> todo{{0, 0}};
    const std::vector<float>& pos = *m.positions;
    while (!todo.empty()) {
        auto [ni, depth] = todo.back();
        todo.pop_back();
        out.maxDepth = std::max(out.maxDepth, depth);
        const BVHNode3D& n = c.nodes[ni];
        // An inverted box, so the first real coordinate replaces both ends. A leaf without a
        // usable corner keeps it, and the box comparison below would then fail unless
        // allowDegenerateBoxes is set.
        float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
        if (n.count == 0) {
            // Count 0 marks an inner node. Its children sit side by side, so one index names both,
            // and the right one, at first_or_left + 1, must lie within the array too.
            EXPECT_LT(n.first_or_left + 1, c.nodes.size());
            for (uint32_t ch : {n.first_or_left, n.first_or_left + 1}) {
                todo.push_back({ch, depth + 1});
                // A parent's expected box is the union of its children's stored boxes. As every
                // node is checked this way, exact leaf boxes make the boxes exact up to the root.
                for (int k = 0; k < 3; ++k) {
                    mn[k] = std::min(mn[k], c.nodes[ch].box_min[k]);
                    mx[k] = std::max(mx[k], c.nodes[ch].box_max[k]);
                }
            }
        } else {
            // A leaf may hold more polygons than the size limit at depth 64 only, where the tree
            // may go no deeper.
            EXPECT_TRUE(n.count <= BVHLeafSize(m.P) || depth == 64);
            std::vector<uint32_t> leaf(c.item_order.begin() + n.first_or_left,
                                       c.item_order.begin() + n.first_or_left + n.count);
            for (uint32_t p : leaf) {
                ++seen[p];
                const uint32_t f = c.poly_first_loop[p];
                for (int32_t k = 0; k < (*m.poly_sizes)[p]; ++k) {
                    const int32_t v = (*m.loop_verts)[f + k];
                    // The z index is the largest one read, so it decides whether a vertex has a
                    // position: with 9 floats vertex 2 needs index 8 and passes, while vertex 3
                    // needs index 11 and is skipped.
                    if (v < 0 || size_t(v) * 3 + 2 >= pos.size()) continue;
                    for (int a = 0; a < 3; ++a) {
                        mn[a] = std::min(mn[a], pos[size_t(v) * 3 + a]);
                        mx[a] = std::max(mx[a], pos[size_t(v) * 3 + a]);
                    }
                }
            }
            // The vertices this leaf owns are corners of its polygons.
            EXPECT_EQ(c.leaf_vertex_range.size(), c.nodes.size());
            // EXPECT does not stop the walk, so this guard keeps the loops below from indexing a
            // range table of the wrong size. It also skips the box check of this leaf.
            if (c.leaf_vertex_range.size() != c.nodes.size()) continue;
            for (uint32_t p : leaf)
                for (int32_t k = 0; k < (*m.poly_sizes)[p]; ++k) {
                    const int32_t v = (*m.loop_verts)[c.poly_first_loop[p] + k];
                    if (v >= 0 && uint32_t(v) < m.V) stamp[v] = ni + 1;
                }
            // The range is half open. A vertex used by several leaves is listed by one of them,
            // and the stamp proves that this leaf really touches it.
            for (uint32_t k = c.leaf_vertex_range[ni][0]; k < c.leaf_vertex_range[ni][1]; ++k) {
                EXPECT_EQ(stamp[c.leaf_vertex_order[k]], ni + 1);
                ++owned[c.leaf_vertex_order[k]];
            }
            std::sort(leaf.begin(), leaf.end());
            out.sets.insert(leaf);
        }
        // Compared without tolerance: boxes are plain minima and maxima of stored floats, so a
        // correct build reproduces them exactly, with no padding.
        if (!allowDegenerateBoxes) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(n.box_min[k], mn[k]);
                EXPECT_EQ(n.box_max[k], mx[k]);
            }
        }
    }
    for (uint32_t p = 0; p < m.P; ++p) EXPECT_EQ(seen[p], 1u) << p;
    // Every vertex with a position that a polygon uses is owned once.
    std::vector<uint8_t> used(m.V, 0);
    for (int32_t v : *m.loop_verts)
        if (v >= 0 && uint32_t(v) < m.V && size_t(v) * 3 + 2 < pos.size()) used[v] = 1;
    // Owned must be 1 for a used vertex and 0 for the rest. Together with the size check after the
    // loop this leaves no room for stray entries in leaf_vertex_order outside the leaves' ranges.
    for (uint32_t v = 0; v < m.V; ++v) EXPECT_EQ(owned[v], used[v]) << v;
    EXPECT_EQ(c.leaf_vertex_order.size(), size_t(std::count(used.begin(), used.end(), uint8_t{1})));
    EXPECT_LE(out.maxDepth, 64);
    return out;
}

// Double-precision reference: nearest visible triangle hit with
// 1e-5 < t < 1e9; returns t (or -1) and the polygon.
double RefRay(const SharedMesh& m, const SelectionState* st, const Vec3& o, const Vec3& d, int& poly) {
    // Solves o + t * d = P0 + uu * e1 + ww * e2 for every triangle with determinants in double. No
    // tree is involved, so an error in the hierarchy cannot show up in the reference as well.
    BruteUV B(m, st);
    const std::vector<float>& pos = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    // Serves as the far limit and as the nearest hit so far: the single test t < best covers both.
    double best = 1e9;
    poly = -1;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t n = B.Size(p);
        // Skips hidden polygons, those with fewer than three corners and those whose corner range
        // runs past the list. The sum is taken in 64 bits so that a large start cannot wrap round
        // and pass.
        if (B.Hidden(p) || n < 3 || uint64_t(B.first[p]) + n > lv.size()) continue;
        // The callback gets corner numbers within the polygon, so the polygon's first corner is
        // added before the vertex list is read.
        ForEachPolyTriangle(m, p, B.first[p], n, [&](int32_t a, int32_t b, int32_t c) {
            const int32_t v[3] = {lv[B.first[p] + a], lv[B.first[p] + b], lv[B.first[p] + c]};
            double P3[3][3];
            for (int i = 0; i < 3; ++i) {
                // Leaves the callback only: this triangle is dropped, while the polygon's other
                // triangles are still tested.
                if (v[i] < 0 || size_t(v[i]) * 3 + 2 >= pos.size()) return;
                for (int k = 0; k < 3; ++k) P3[i][k] = pos[size_t(v[i]) * 3 + k];
            }
            const double e1[3] = {P3[1][0] - P3[0][0], P3[1][1] - P3[0][1], P3[1][2] - P3[0][2]};
            const double e2[3] = {P3[2][0] - P3[0][0], P3[2][1] - P3[0][1], P3[2][2] - P3[0][2]};
            const double D[3] = {d.x, d.y, d.z};
            const double pv[3] = {D[1] * e2[2] - D[2] * e2[1], D[2] * e2[0] - D[0] * e2[2], D[0] * e2[1] - D[1] * e2[0]};
            const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
            // A determinant near zero means a ray parallel to the triangle or a triangle without
            // area, and the divisions below would be meaningless.
            if (std::fabs(det) < 1e-12) return;
            const double s[3] = {o.x - P3[0][0], o.y - P3[0][1], o.z - P3[0][2]};
            const double uu = (s[0] * pv[0] + s[1] * pv[1] + s[2] * pv[2]) / det;
            const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
            const double ww = (D[0] * q[0] + D[1] * q[1] + D[2] * q[2]) / det;
            const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
            // The negated comparisons also reject a t that is not a number. Because t must be
            // strictly smaller, the lower polygon number wins a tie, which is why callers compare
            // t and not the polygon.
            if (uu < 0 || uu > 1 || ww < 0 || uu + ww > 1 || !(t > 1e-5) || !(t < best)) return;
            best = t;
            poly = int(p);
        });
    }
    return poly < 0 ? -1.0 : best;
}

// Nearest corner vertex and edge of polygon p to point h, by the rules.
void RefNearest(const SharedMesh& m, int p, const Vec3& h, int& vert, int& ea, int& eb) {
    // Works on one polygon with brute-force distances. Both comparisons are strict, so the
    // earliest corner and the earliest side win ties, and the caller expects the pick to choose
    // the same ones.
    BruteUV B(m, nullptr);
    const std::vector<float>& pos = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    const uint32_t f = B.first[p];
    const int32_t n = B.Size(p);
    auto ok = [&](int32_t v) { return v >= 0 && size_t(v) * 3 + 2 < pos.size(); };
    auto P = [&](int32_t v) { return Vec3{pos[size_t(v) * 3], pos[size_t(v) * 3 + 1], pos[size_t(v) * 3 + 2]}; };
    float bv = 1e12f, be = 1e12f;
    // The defaults matter for damaged polygons: without a usable corner vert stays the first
    // listed index, and without a usable side ea and eb stay -1.
    vert = lv[f];
    ea = eb = -1;
    for (int32_t k = 0; k < n; ++k) {
        // The modulo closes the polygon: in a quad the side from corner 3 runs back to corner 0.
        // The pair keeps the winding order, so ea and eb are not interchangeable.
        const int32_t a = lv[f + k], b = lv[f + (k + 1) % n];
        if (ok(a)) {
            const Vec3 dd = P(a) - h;
            if (Dot(dd, dd) < bv) { bv = Dot(dd, dd); vert = a; }
        }
        if (ok(a) && ok(b)) {
            const Vec3 e = P(b) - P(a);
            const float l = Dot(e, e);
            // The share along the side, clamped to its ends. For a side from x = 0 to x = 4 and a
            // point at x = 1 it is 4 / 16 = 0.25. A side with almost no length counts as its start
            // point, which avoids dividing by zero.
            const float s = l > 1e-16f ? std::clamp(Dot(h - P(a), e) / l, 0.0f, 1.0f) : 0.0f;
            const Vec3 dd = P(a) + e * s - h;
            if (Dot(dd, dd) < be) { be = Dot(dd, dd); ea = a; eb = b; }
        }
    }
}

// No scene bounds are set, so the target is taken as given and the distance is held only to the
// default limits, 0.004 to 1000. With bounds the order would matter, since the target's reach then
// depends on the distance.
Camera3D LookingAt(float yaw, float pitch, float dist, Vec3 target) {
    Camera3D cam;
    cam.SetTarget(target);
    cam.SetOrbitAngles(yaw, pitch);
    cam.SetDistance(dist);
    return cam;
}


// The vertex query as a walk over the tree: leaves left subtree first,
// their polygons and corners in order, each vertex taken at its first
// sighting inside (a leaf box wholly inside takes its corners untested).
std::vector<uint32_t> RefFrustumVertices(const std::vector<S::FrustumPlane>& planes, const SharedMesh& m,
                                         const SelectionState* st) {
    BruteUV B(m, st);
    const SpatialCache3D& c = BVHPickCache();
    const std::vector<float>& pos = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    // Zero or more is the inner side, so a point exactly on a plane counts as inside.
    auto side = [](const S::FrustumPlane& pl, float x, float y, float z) { return pl.nx * x + pl.ny * y + pl.nz * z + pl.offset; };
    std::vector<uint8_t> flag(m.V, 0);
    std::vector<uint32_t> out;
    // The flag says that an ancestor's box was wholly inside, so that neither boxes nor corners
    // below it are tested again.
    std::vector<std::pair<uint32_t, bool>> todo{{0u, false}};
    while (!todo.empty()) {
        auto [ni, inside] = todo.back();
        todo.pop_back();
        const BVHNode3D& n = c.nodes[ni];
        if (!inside) {
            bool rejected = false, all = true;
            for (const auto& pl : planes) {
                // The p corner lies farthest along the plane's normal: if it is outside, the whole
                // box is. The q corner lies at the other end: if it is inside, the whole box is.
                // For the plane x + 1 >= 0 and a box from x = -3 to 0, p gives 1 and q gives -2,
                // so the box straddles and its corners need testing.
                const float px = pl.nx >= 0 ? n.box_max[0] : n.box_min[0], py = pl.ny >= 0 ? n.box_max[1] : n.box_min[1],
                            pz = pl.nz >= 0 ? n.box_max[2] : n.box_min[2];
                const float qx = pl.nx >= 0 ? n.box_min[0] : n.box_max[0], qy = pl.ny >= 0 ? n.box_min[1] : n.box_max[1],
                            qz = pl.nz >= 0 ? n.box_min[2] : n.box_max[2];
                rejected = rejected || side(pl, px, py, pz) < 0;
                all = all && side(pl, qx, qy, qz) >= 0;
            }
            if (rejected) continue;
            inside = all;
        }
        if (n.count == 0) {
            // The stack gives back the last entry first, so the right child goes in before the
            // left. Swapping these lines would keep the set of vertices but change their order,
            // which the frustum test compares.
            todo.push_back({n.first_or_left + 1, inside});
            todo.push_back({n.first_or_left, inside});
            continue;
        }
        for (uint32_t i = n.first_or_left; i < n.first_or_left + n.count; ++i) {
            const uint32_t p = c.item_order[i];
            const int32_t sz = B.Size(p);
            if (B.Hidden(p) || sz <= 0 || uint64_t(B.first[p]) + sz > lv.size()) continue;
            for (int32_t k = 0; k < sz; ++k) {
                const int32_t v = lv[B.first[p] + k];
                if (v < 0 || uint32_t(v) >= m.V || size_t(v) * 3 + 2 >= pos.size() || flag[v]) continue;
                bool in = inside;
                if (!inside) {
                    in = true;
                    for (const auto& pl : planes) in = in && side(pl, pos[v * 3], pos[v * 3 + 1], pos[v * 3 + 2]) >= 0;
                }
                if (in) {
                    // Set only on acceptance. A vertex whose plane test fails stays open and may
                    // be met again in a later leaf.
                    flag[v] = 1;
                    out.push_back(uint32_t(v));
                }
            }
        }
    }
    return out;
}

}  // namespace

// --- camera ------------------------------------------------------------------

TEST(Camera3DTest, DefaultsAndAngles) {
    Camera3D cam;
    EXPECT_EQ(cam.yaw, -45.0f);
    EXPECT_EQ(cam.pitch, 28.0f);
    EXPECT_EQ(cam.distance, 3.5f);
    EXPECT_FALSE(cam.hasSceneBounds);
    EXPECT_EQ(cam.sceneRadius, 2.0f);
    const Vec3 eye = cam.GetEyePos();
    // The distance 3.5 splits into 3.5 * sin 28 = 1.643 for z and 3.5 * cos 28 = 3.090 in the
    // ground plane. A yaw of -45 shares that equally: 3.090 * 0.7071 = 2.185 for x and y.
    EXPECT_NEAR(eye.x, -2.185f, 5e-4f);
    EXPECT_NEAR(eye.y, -2.185f, 5e-4f);
    EXPECT_NEAR(eye.z, 1.643f, 5e-4f);
    // The wrapped range is open at -180 and closed at 180, so -180 comes back as 180 and 540 - 360
    // stays 180.
    for (auto [in, out] : {std::pair{190.0f, -170.0f}, {-180.0f, 180.0f}, {540.0f, 180.0f}, {-190.0f, 170.0f}})
        EXPECT_FLOAT_EQ(WrapAngleDegrees(in), out) << in;
    // Pitch may pass 90, which turns the view upside down. A drag of 10 turns the yaw by 4.5
    // degrees, and the checks below want its sign to flip in that state.
    cam.SetOrbitAngles(0, 100);
    EXPECT_EQ(cam.pitch, 100.0f);
    const float yaw = cam.yaw;
    cam.Orbit(10, 0);  // upside down: the drag turns the other way
    EXPECT_FLOAT_EQ(cam.yaw, yaw + 4.5f);
    cam.SetOrbitAngles(0, 10);
    cam.Orbit(10, 0);
    EXPECT_FLOAT_EQ(cam.yaw, -4.5f);
    cam.SetViewPreset(CameraViewPreset::Top);
    EXPECT_EQ(cam.pitch, 90.0f);
    // A value outside the presets must bring the yaw back to -45, the default.
    cam.SetViewPreset(CameraViewPreset(42));
    EXPECT_EQ(cam.yaw, -45.0f);
}

TEST(Camera3DTest, LimitsWithAndWithoutSceneBounds) {
    Camera3D cam;
    // Without bounds the radius is 2 and the lower limit 0.004; with radius 1 below it is 0.002.
    // Both are 0.002 times the radius.
    cam.Zoom(0);
    EXPECT_FLOAT_EQ(cam.distance, 0.004f);
    cam.Zoom(1e9f);
    EXPECT_FLOAT_EQ(cam.distance, 1000.0f);
    cam.SetTarget(1e6f, 0, 0);
    EXPECT_EQ(cam.target.x, 1e6f);
    Camera3D a;
    // Half extents of 1 / sqrt(3) give a half diagonal of sqrt(3 * 1/3) = 1, so the radius is a
    // round number.
    a.SetSceneBounds(-1.0f / std::sqrt(3.0f), 1.0f / std::sqrt(3.0f), -1.0f / std::sqrt(3.0f), 1.0f / std::sqrt(3.0f),
                     -1.0f / std::sqrt(3.0f), 1.0f / std::sqrt(3.0f));
    EXPECT_NEAR(a.sceneRadius, 1.0f, 1e-6f);
    a.SetDistance(1e-6f);
    EXPECT_NEAR(a.distance, 0.002f, 1e-7f);
    a.SetDistance(5000);
    EXPECT_FLOAT_EQ(a.distance, 1000.0f);
    a.SetTarget(100, 0, 0);  // within 12 + 0.75 * 1000 of the centre
    EXPECT_FLOAT_EQ(a.target.x, 100.0f);
    // The target's reach shrinks with the distance, to 12 + 0.75 * 1 = 12.75, so the distance has
    // to be set before the target for the limit to show.
    a.SetDistance(1);
    a.SetTarget(100, 0, 0);
    EXPECT_NEAR(a.target.x, 12.75f, 1e-4f);
    Camera3D b;
    // A box that is flat in two axes still has a radius, here 100, and the upper distance limit
    // rises above the 1000 that radius 1 gets.
    b.SetSceneBounds(-100, 100, 0, 0, 0, 0);
    b.SetDistance(1e5f);
    EXPECT_FLOAT_EQ(b.distance, 8000.0f);
    Camera3D c;
    // All bounds meet in one point, so the radius would be 0. It is held at 0.001, and the
    // distance comes out as 1.8 times that.
    c.FocusOnBounds(1, 1, 2, 2, 3, 3);
    EXPECT_FLOAT_EQ(c.sceneRadius, 0.001f);
    EXPECT_FLOAT_EQ(c.distance, 0.0018f);
    c.FocusOnBounds(0, 10, 0, 10, 0, 10);  // keeps the first bounds
    EXPECT_FLOAT_EQ(c.sceneRadius, 0.001f);
    Camera3D d;
    d.SetOrbitAngles(30, 40);
    d.yaw = 400;  // not yet wrapped: SetDistance(NaN) must not touch it
    d.SetDistance(std::nanf(""));
    d.SetDistance(INFINITY);
    EXPECT_EQ(d.yaw, 400.0f);
    EXPECT_EQ(d.distance, 3.5f);
    Camera3D e, f;
    // A third argument of 0 must pan exactly as 600 does.
    e.Pan(10, 5, 0);
    f.Pan(10, 5, 600);
    EXPECT_EQ(e.target, f.target);
}

TEST(Camera3DTest, ProjectionAndProjectWithDepth) {
    Camera3D cam;
    // The entry 2.4142 is 1 / tan(22.5), a 45 degree view. Zero width gives the same value as a
    // square viewport, while 200 by 100 below has aspect 2 and halves it.
    const Mat4 p0 = cam.GetProjMatrix(0, 100);
    EXPECT_FLOAT_EQ(p0.m[0][0], 2.4142134f);
    EXPECT_FLOAT_EQ(p0.m[2][3], 1.0f);
    // With row vectors the two depth entries are zf / (zf - zn) and -zn * zf / (zf - zn), so their
    // negated quotient is zn, here a thousandth of the distance 3.5.
    const float zn = -p0.m[3][2] / p0.m[2][2];
    EXPECT_NEAR(zn, 0.0035f, 1e-7f);
    // The difference from 1 is only about 1.75e-6, while floats near 1 are about 1.2e-7 apart. An
    // error of a few percent is therefore normal, hence the tolerance of 60.
    const float zf = p0.m[3][2] / (1.0f - p0.m[2][2]);
    EXPECT_NEAR(zf, 2000.0f, 60.0f);  // recovered from float entries: coarse
    const Mat4 p1 = cam.GetProjMatrix(200, 100);
    EXPECT_FLOAT_EQ(p1.m[0][0], 2.4142134f / 2.0f);
    // Points are row vectors, so the view matrix comes first and the projection second.
    const Mat4 vp = Mat4::Multiply(cam.GetViewMatrix(), p1);
    ImVec2 sp;
    float depth = 0;
    // The orbit target projects to the middle of the viewport: 10 + 200 / 2 = 110 and 20 + 100 / 2
    // = 70. The depth is the distance along the view, not a value scaled to 0 to 1.
    ASSERT_TRUE(Mat4::ProjectWithDepth(0, 0, 0, vp, ImVec2(10, 20), 200, 100, sp, depth));
    EXPECT_NEAR(sp.x, 110.0f, 1e-3f);
    EXPECT_NEAR(sp.y, 70.0f, 1e-3f);
    EXPECT_NEAR(depth, 3.5f, 1e-4f);
    const Vec3 eye = cam.GetEyePos();
    const Vec3 behind = eye + (eye - cam.target);
    EXPECT_FALSE(Mat4::ProjectWithDepth(behind.x, behind.y, behind.z, vp, ImVec2(0, 0), 200, 100, sp, depth));
    // This point is 3500 units from the eye. Only points behind the eye are refused; the far plane
    // does not cut.
    const Vec3 far = eye + (cam.target - eye) * 1000.0f;  // beyond the far plane
    EXPECT_TRUE(Mat4::ProjectWithDepth(far.x, far.y, far.z, vp, ImVec2(0, 0), 200, 100, sp, depth));
    // View space: x right, y up, z forward.
    const Mat4 v = cam.GetViewMatrix();
    const float vz = cam.target.x * v.m[0][2] + cam.target.y * v.m[1][2] + cam.target.z * v.m[2][2] + v.m[3][2];
    EXPECT_NEAR(vz, 3.5f, 1e-4f);
}

// --- hierarchy ---------------------------------------------------------------

TEST(BVHPickCacheTest, InvariantsAndLeafSizes) {
    for (uint32_t P : {1000u, 99999u, 100000u, 1000000u}) {
        SCOPED_TRACE(P);
        SharedMesh m = TriangleSoup(P, P, 20.0f);
        RebuildFresh(m);
        ASSERT_FALSE(BVHPickCache().nodes.empty());
        size_t maxLeaf = 0;
        // Inner nodes have count 0, so this maximum is taken over the leaves alone.
        for (const BVHNode3D& n : BVHPickCache().nodes) maxLeaf = std::max<size_t>(maxLeaf, n.count);
        EXPECT_LE(maxLeaf, BVHLeafSize(P));
        // Shows that the limit for this size is really in use: at 1,000,000 polygons the largest
        // leaf must hold 17 to 32, so a build still using 16 would fail.
        EXPECT_GT(maxLeaf, BVHLeafSize(P) / 2);
        CheckTree(m, false);
    }
    EXPECT_EQ(BVHLeafSize(99999), 8u);
    EXPECT_EQ(BVHLeafSize(999999), 16u);
    EXPECT_EQ(BVHLeafSize(1000000), 32u);
}

TEST(BVHPickCacheTest, EqualCentresSplitByCount) {
    // Every triangle has the same box: the midpoint split fails at every node.
    auto t = std::make_shared<MeshTopology3D>();
    t->positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int p = 0; p < 100; ++p) {
        t->loop_verts.insert(t->loop_verts.end(), {0, 1, 2});
        t->poly_sizes.push_back(3);
    }
    SharedMesh m;
    m.V = 3; m.L = 300; m.P = 100; m.mesh_id = 4242;
    m.SetTopology(t);
    RebuildFresh(m);
    const SpatialCache3D& c = BVHPickCache();
    // The next step follows first_or_left as a node index, which holds for an inner node only; in
    // a leaf the same field is an index into the items.
    ASSERT_EQ(c.nodes[0].count, 0u);
    CheckTree(m, false);
    // Left child of the root covers count / 2 = 50 polygons.
    uint32_t left = 0;
    std::vector<uint32_t> todo{c.nodes[0].first_or_left};
    while (!todo.empty()) {
        const BVHNode3D& n = c.nodes[todo.back()];
        todo.pop_back();
        if (n.count) left += n.count;
        else todo.insert(todo.end(), {n.first_or_left, n.first_or_left + 1});
    }
    EXPECT_EQ(left, 50u);
}

TEST(BVHPickCacheTest, SerialAndParallelBuildsAgreeAndThreadCountsGiveOneTree) {
    SharedMesh m = TriangleSoup(65536, 7);
    SpatialCache3D& c = BVHPickCache();
    // Far above the mesh size, so this build is serial. The later 65535 is one less than the 65536
    // polygons here, which takes the same mesh over to the parallel build.
    c.serial_build_max = 1u << 30;
    RebuildFresh(m);
    const LeafSet serial = CheckTree(m, false);
    // Also puts back the normal setting. The cache is shared by all tests in the process, and a
    // later one expects 65535.
    c.serial_build_max = 65535;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    RebuildFresh(m);
    // Copies, since the next rebuild overwrites the cache's arrays.
    const std::vector<BVHNode3D> nodes1 = c.nodes;
    const std::vector<uint32_t> order1 = c.item_order;
    const std::vector<uint32_t> verts1 = c.leaf_vertex_order;
    omp_set_num_threads(8);
    RebuildFresh(m);
    // The thread count is a setting outside this test, so it is restored before the comparisons,
    // where a failed ASSERT would leave the function early.
    omp_set_num_threads(saved);
    const LeafSet parallel = CheckTree(m, false);
    // Serial and parallel builds have to agree only on how polygons are grouped into leaves. Two
    // parallel builds with 1 and 8 threads must agree entry by entry, as the checks below demand.
    EXPECT_EQ(serial.sets, parallel.sets);
    EXPECT_EQ(order1, c.item_order);
    EXPECT_EQ(verts1, c.leaf_vertex_order);
    ASSERT_EQ(nodes1.size(), c.nodes.size());
    for (size_t i = 0; i < nodes1.size(); ++i) {
        EXPECT_EQ(nodes1[i].first_or_left, c.nodes[i].first_or_left);
        EXPECT_EQ(nodes1[i].count, c.nodes[i].count);
        EXPECT_EQ(0, std::memcmp(nodes1[i].box_min, c.nodes[i].box_min, sizeof(float) * 3));
    }
}

TEST(BVHPickCacheTest, KeyAndUnusableMeshes) {
    SharedMesh m = TriangleSoup(2000, 3);
    SpatialCache3D& c = BVHPickCache();
    RebuildFresh(m);
    const uint64_t builds = c.build_count;
    c.EnsureValid(m);
    EXPECT_EQ(c.build_count, builds);
    SharedMesh empty;
    c.EnsureValid(empty);
    EXPECT_TRUE(c.nodes.empty());
    c.EnsureValid(m);  // same id and counts: rebuilds because the nodes are gone
    EXPECT_EQ(c.build_count, builds + 1);
    SharedMesh shortSizes = m;
    // Claims one polygon more than the size list has. The cache must drop its tree and not build
    // from a list that is too short.
    shortSizes.P = m.P + 1;
    c.EnsureValid(shortSizes);
    EXPECT_TRUE(c.nodes.empty());
}

// A tree built ahead on a helper is the one the pick would build; one whose
// geometry changed before the pick is not taken; held or small meshes start
// nothing.
TEST(BVHPickCacheTest, BuiltAheadIsTheTreeThePickWouldBuild) {
    SharedMesh m = TriangleSoup(100000, 11);
    SpatialCache3D& c = BVHPickCache();
    RebuildFresh(m);
    const std::vector<BVHNode3D> nodes = c.nodes;
    const std::vector<uint32_t> order = c.item_order, verts = c.leaf_vertex_order;
    const std::vector<std::array<uint32_t, 2>> ranges = c.leaf_vertex_range;
    BuildBVHPickCacheAhead(m, 3);
    EXPECT_FALSE(BVHBuildAheadRunning());  // the cache holds it
    for (int width : {1, 3}) {
        SCOPED_TRACE(width);
        // Both the key and the nodes go, so the cache no longer holds the mesh; otherwise the call
        // below would start nothing, as the check above has just shown.
        c.mesh_id = 0xFFFFFFFFu;
        c.nodes.clear();
        BuildBVHPickCacheAhead(m, width);
        EXPECT_TRUE(BVHBuildAheadRunning());
        BuildBVHPickCacheAhead(m, width);  // the same geometry: the one build goes on
        // Read while the build ahead is pending. Taking over its result counts as one build, so
        // the count must rise by exactly one and then stay.
        const uint64_t builds = c.build_count;
        c.EnsureValid(m);
        EXPECT_FALSE(BVHBuildAheadRunning());
        EXPECT_EQ(c.build_count, builds + 1);
        EXPECT_EQ(c.serial_build_max, 65535u);
        EXPECT_EQ(c.item_order, order);
        EXPECT_EQ(c.leaf_vertex_order, verts);
        EXPECT_EQ(c.leaf_vertex_range, ranges);
        ASSERT_EQ(c.nodes.size(), nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(c.nodes[i].first_or_left, nodes[i].first_or_left);
            EXPECT_EQ(c.nodes[i].count, nodes[i].count);
            EXPECT_EQ(0, std::memcmp(c.nodes[i].box_min, nodes[i].box_min, sizeof(float) * 3));
            EXPECT_EQ(0, std::memcmp(c.nodes[i].box_max, nodes[i].box_max, sizeof(float) * 3));
        }
        c.EnsureValid(m);
        EXPECT_EQ(c.build_count, builds + 1);
    }
    // Moved after the build started: the pick builds the moved geometry's
    // tree (the old one's boxes would miss the moved triangle).
    c.mesh_id = 0xFFFFFFFFu;
    BuildBVHPickCacheAhead(m, 2);
    SharedMesh moved = m;
    // Moves vertex 0 by 25 on each axis, beyond the soup's extent of about 10.3, so the old boxes
    // cannot contain it.
    for (int k = 0; k < 3; ++k) moved.EditTopology()->positions[size_t(k)] += 25.0f;
    moved.SealTopology();
    c.EnsureValid(moved);
    EXPECT_FALSE(BVHBuildAheadRunning());
    CheckTree(moved, false);
    // Small meshes build at their first pick as before.
    SharedMesh small = TriangleSoup(5000, 12);
    BuildBVHPickCacheAhead(small, 2);
    EXPECT_FALSE(BVHBuildAheadRunning());
}

// --- rays ----------------------------------------------------------------------

TEST(Raycast3DTest, AgainstDoublePrecisionScan) {
    struct Case { uint32_t polys; bool soup; bool damaged; };
    // The sizes 9999 and 10000 stand on both sides of the point from which rays use the hierarchy.
    // The first must leave the build count alone, and the second must raise it by one for all 40
    // rays together.
    for (const Case& cs : {Case{9999, true, false}, Case{10000, true, false}, Case{3000, false, true},
                           Case{60000, false, true}, Case{200000, true, false}}) {
        SCOPED_TRACE(cs.polys);
        PickMeshOptions opt;
        opt.seed = cs.polys;
        opt.damaged = cs.damaged;
        SharedMesh m = cs.soup ? TriangleSoup(cs.polys, cs.polys, 3.0f) : MakePickMesh(cs.polys, opt);
        if (cs.damaged) SplitIntoObjects(m);
        SelectionState st = RandomHidingState(m.P, 5, 0.05);
        // Taken before the cache key is spoiled, so that the one rebuild the first ray may cause
        // is counted.
        const uint64_t builds = BVHPickCache().build_count;
        BVHPickCache().mesh_id = 0xFFFFFFFFu;
        std::mt19937 rng(cs.polys);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        int hits = 0;
        for (int q = 0; q < 40; ++q) {
            const float spread = cs.soup ? 3.0f : 0.8f;
            const Vec3 o{u(rng) * spread, u(rng) * spread, 5.0f + u(rng)};
            // Mostly downward and not of unit length, so t counts multiples of d and is not a
            // distance.
            const Vec3 d{u(rng) * 0.04f, u(rng) * 0.04f, -1.0f - u(rng) * 0.3f};
            int rp = -1;
            const double rt = RefRay(m, &st, o, d, rp);
            // Values that no hit can return. On a miss the outputs must be left untouched, and the
            // checks on poly and t would show a stray write.
            float t = -7;
            int poly = -7, vert = -7, ea = -7, eb = -7;
            const bool hit = S::Raycast3D(o, d, m, t, poly, vert, ea, eb, &st);
            ASSERT_EQ(hit, rp >= 0) << q;
            if (!hit) {
                EXPECT_EQ(poly, -7);
                EXPECT_EQ(t, -7.0f);
                continue;
            }
            ++hits;
            // A different polygon is a tie on a shared edge: same t either way.
            EXPECT_NEAR(t, rt, 1e-4 * rt) << poly << " vs " << rp;
            int rv, ra, rb;
            // The reference starts from the polygon and t that the pick returned, not from its own
            // polygon, so a tie on a shared edge does not upset the vertex and edge checks.
            RefNearest(m, poly, o + d * t, rv, ra, rb);
            EXPECT_EQ(vert, rv);
            EXPECT_EQ(ea, ra);
            EXPECT_EQ(eb, rb);
        }
        // Guards against an empty test: if nearly all rays missed, the checks above would hardly
        // run.
        EXPECT_GT(hits, 5);
        if (cs.polys == 9999) {
            EXPECT_EQ(BVHPickCache().build_count, builds);
        } else if (cs.polys == 10000) {
            EXPECT_EQ(BVHPickCache().build_count, builds + 1);
        }
    }
}

TEST(Raycast3DTest, LimitsAndEdgeCases) {
    // Two stacked unit squares (z = 0 and z = -1), a quad each.
    auto t = std::make_shared<MeshTopology3D>();
    t->positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, -1, 1, 0, -1, 1, 1, -1, 0, 1, -1};
    t->loop_verts = {0, 1, 2, 3, 4, 5, 6, 7};
    t->poly_sizes = {4, 4};
    SharedMesh m;
    m.V = 8; m.L = 8; m.P = 2; m.mesh_id = 8080;
    m.SetTopology(t);
    float tt = 0;
    int p = 0, v = 0, a = 0, b = 0;
    // Starting on the upper surface: the hit closer than 1e-5 is ignored.
    ASSERT_TRUE(S::Raycast3D({0.2f, 0.3f, 0.0f}, {0, 0, -1}, m, tt, p, v, a, b, nullptr));
    EXPECT_EQ(p, 1);
    EXPECT_NEAR(tt, 1.0f, 1e-6f);
    // The hit is at (0.2, 0.3), so the nearest corner of the lower square is the one at (0, 0),
    // vertex 4.
    EXPECT_EQ(v, 4);
    EXPECT_EQ(a, 7);  // nearest edge: 0.2 to the x = 0 side (corner 7 -> 4), 0.3 to y = 0
    EXPECT_EQ(b, 4);
    // Beyond t = 1e9: a direction so short that the surface lies past it.
    p = -5;
    // The surface is 1 below and each unit of t covers 1e-10, so the hit would be at t = 1e10, ten
    // times the limit.
    EXPECT_FALSE(S::Raycast3D({0.5f, 0.5f, 1.0f}, {0, 0, -1e-10f}, m, tt, p, v, a, b, nullptr));
    EXPECT_EQ(p, -5);
    // Hidden polygons are never hit.
    SelectionState st = HidingState(2, {0, 1});
    EXPECT_FALSE(S::Raycast3D({0.5f, 0.5f, 1.0f}, {0, 0, -1}, m, tt, p, v, a, b, &st));
    // A direction of zero length has to be a miss.
    EXPECT_FALSE(S::Raycast3D({0.5f, 0.5f, 1.0f}, {0, 0, 0}, m, tt, p, v, a, b, nullptr));
    SharedMesh empty;
    EXPECT_FALSE(S::Raycast3D({0, 0, 1}, {0, 0, -1}, empty, tt, p, v, a, b, nullptr));
    // Near the diagonal of a non-planar quad, the canonical split decides.
    auto q = std::make_shared<MeshTopology3D>();
    q->positions = {0, 0, 0, 1, 0, 0, 1, 1, 0.5f, 0, 1, 0};
    q->loop_verts = {0, 1, 2, 3};
    q->poly_sizes = {4};
    for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
        q->quad_split = {flag};
        SharedMesh mq;
        // The two meshes have equal counts and differ only in the split, so they get different
        // ids.
        mq.V = 4; mq.L = 4; mq.P = 1; mq.mesh_id = 8081 + flag;
        // A copy of its own for each mesh, so that changing quad_split in the next round cannot
        // reach a mesh already made.
        mq.SetTopology(std::make_shared<MeshTopology3D>(*q));
        // The ray starts at z = 5, so the split 0-2 is met at t = 4.75 and the split 1-3 at t = 5.
        ASSERT_TRUE(S::Raycast3D({0.5f, 0.5f, 5.0f}, {0, 0, -1}, mq, tt, p, v, a, b, nullptr));
        // Split 0-2 puts the centre on the raised diagonal (z 0.25); split 1-3 on the flat one (z 0.25 too,
        // mean of 0 and 0.5 vs mean of 0 and 0): the heights differ.
        EXPECT_NEAR(5.0f - tt, flag ? 0.0f : 0.25f, 1e-5f) << int(flag);
    }
}

TEST(ScreenRayAndFrustum, AgreeAndHandleDegenerateViewports) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 30; ++k) {
        const Camera3D cam = LookingAt(u(rng) * 360 - 180, u(rng) * 160 - 80, 2 + u(rng) * 10,
                                       {u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f});
        const int W = 300 + int(u(rng) * 500), H = 200 + int(u(rng) * 400);
        const ImVec2 origin(u(rng) * 100, u(rng) * 100);
        const ImVec2 c0(origin.x + u(rng) * W, origin.y + u(rng) * H), c1(origin.x + u(rng) * W, origin.y + u(rng) * H);
        std::vector<S::FrustumPlane> planes, swapped;
        S::BuildScreenBoxFrustum(c0, c1, origin, W, H, cam, planes);
        // The same box dragged the other way. A user may start from any corner, so the planes must
        // not depend on which one comes first.
        S::BuildScreenBoxFrustum(c1, c0, origin, W, H, cam, swapped);
        ASSERT_EQ(planes.size(), 6u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(planes[i].offset, swapped[i].offset);
        for (int j = 0; j < 5; ++j) {
            // Points between 5 and 95 percent of the box's width and height, clear of the side
            // planes, where rounding could decide the result.
            const float mx = std::min(c0.x, c1.x) + (0.05f + 0.9f * u(rng)) * std::fabs(c1.x - c0.x);
            const float my = std::min(c0.y, c1.y) + (0.05f + 0.9f * u(rng)) * std::fabs(c1.y - c0.y);
            Vec3 o, d;
            S::ScreenToRay(mx, my, origin, W, H, cam, o, d);
            for (float dist : {0.5f, 2.0f, 20.0f}) {
                const Vec3 p = o + d * dist;
                for (const auto& pl : planes) {
                    const float side = pl.nx * p.x + pl.ny * p.y + pl.nz * p.z + pl.offset;
                    // The slack grows with the distance, as the rounding of a ray's direction
                    // does: 0.0005 at 0.5 and 0.02 at 20.
                    EXPECT_GE(side, -1e-3f * dist) << k << " " << j;
                }
            }
        }
    }
    Camera3D cam;
    Vec3 o, d;
    // Without a width no pixel position can be worked out, so the ray falls back to the eye and
    // the fixed direction +z.
    S::ScreenToRay(5, 5, ImVec2(0, 0), 0, 100, cam, o, d);
    EXPECT_EQ(o, cam.GetEyePos());
    EXPECT_EQ(d, (Vec3{0, 0, 1}));
    // Starts with a plane in the list so that the check can tell a cleared list from one that was
    // never touched.
    std::vector<S::FrustumPlane> planes{{1, 0, 0, 0}};
    S::BuildScreenBoxFrustum(ImVec2(0, 0), ImVec2(10, 10), ImVec2(0, 0), 100, 0, cam, planes);
    EXPECT_TRUE(planes.empty());
    SharedMesh m = TriangleSoup(100, 1);
    // An empty plane list has to select nothing. A plain test against all planes would accept
    // everything, because no plane is there to refuse.
    EXPECT_TRUE(S::FrustumSelectPolys3D(planes, m, nullptr).empty());
    EXPECT_TRUE(S::FrustumSelectVertices3D(planes, m, nullptr).empty());
    // Filled beforehand: the leaf query must clear its output even when it has nothing to add.
    std::vector<uint32_t> leaf{1, 2};
    S::QueryFrustumLeafPolys3D(planes, m, leaf, nullptr);
    EXPECT_TRUE(leaf.empty());
}

TEST(FrustumSelect, AgainstPerCornerTest) {
    struct Case {
        uint32_t polys;
        bool hiding;  // hidden polygons and objects, else nothing hidden
    };
    for (const Case& cs : {Case{2000, true}, Case{70000, true}, Case{70000, false}}) {
        const uint32_t P = cs.polys;
        SCOPED_TRACE(testing::Message() << P << (cs.hiding ? " hiding" : " all shown"));
        PickMeshOptions opt;
        opt.seed = P;
        opt.damaged = true;
        SharedMesh m = MakePickMesh(P, opt);
        if (cs.hiding) SplitIntoObjects(m);
        SelectionState st = cs.hiding ? RandomHidingState(m.P, 2, 0.05) : SelectionState{};
        BruteUV B(m, &st);
        const std::vector<float>& pos = *m.positions;
        const std::vector<int32_t>& lv = *m.loop_verts;
        // The vertices of shown polygons.
        std::vector<uint8_t> shownV(m.V, 0);
        for (uint32_t p = 0; p < m.P; ++p) {
            const int32_t n = B.Size(p);
            if (B.Hidden(p) || n <= 0 || uint64_t(B.first[p]) + n > lv.size()) continue;
            for (int32_t k = 0; k < n; ++k)
                if (lv[B.first[p] + k] >= 0 && uint32_t(lv[B.first[p] + k]) < m.V) shownV[lv[B.first[p] + k]] = 1;
        }
        std::mt19937 rng(P);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int q = 0; q < 8; ++q) {
            const Camera3D cam = LookingAt(u(rng) * 360 - 180, 20 + u(rng) * 60, 1.5f + u(rng) * 3, {0, 0, 0});
            const ImVec2 c0(u(rng) * 400, u(rng) * 300), c1(u(rng) * 400, u(rng) * 300);
            std::vector<S::FrustumPlane> planes;
            S::BuildScreenBoxFrustum(c0, c1, ImVec2(0, 0), 400, 300, cam, planes);
            // wantP and wantV are the exact answers. usable holds the shown polygons with at least
            // one valid vertex index, the only ones for which a result is defined here.
            std::set<uint32_t> wantP, wantV, usable;
            for (uint32_t p = 0; p < m.P; ++p) {
                const int32_t n = B.Size(p);
                if (B.Hidden(p) || n <= 0 || uint64_t(B.first[p]) + n > lv.size()) continue;
                for (int32_t k = 0; k < n; ++k) {
                    const int32_t v = lv[B.first[p] + k];
                    if (v < 0 || uint32_t(v) >= m.V) continue;
                    usable.insert(p);
                    bool in = true;
                    for (const auto& pl : planes)
                        in = in && pl.nx * pos[v * 3] + pl.ny * pos[v * 3 + 1] + pl.nz * pos[v * 3 + 2] + pl.offset >= 0;
                    // One corner inside all planes is enough for the polygon, and that same corner
                    // is a wanted vertex.
                    if (in) {
                        wantP.insert(p);
                        wantV.insert(uint32_t(v));
                    }
                }
            }
            const std::vector<uint32_t> gotP = S::FrustumSelectPolys3D(planes, m, &st);
            std::set<uint32_t> got;
            for (uint32_t p : gotP)
                if (usable.count(p)) got.insert(p);  // polygons without a usable corner: zero boxes
            EXPECT_FALSE(HasDuplicates(gotP));
            EXPECT_EQ(got, wantP);
            const std::vector<uint32_t> gotV = S::FrustumSelectVertices3D(planes, m, &st);
            EXPECT_FALSE(HasDuplicates(gotV));
            EXPECT_EQ(AsSet(gotV), wantV);
            // The walk's own order, too (the leaves' vertex lists stand for
            // it while nothing is hidden).
            EXPECT_EQ(gotV, RefFrustumVertices(planes, m, &st));
            // The leaf queries return candidates and not exact answers. They may bring in
            // neighbours from the same leaf, so the checks ask only that nothing wanted is missing
            // and nothing hidden is present.
            std::vector<uint32_t> leaf;
            S::QueryFrustumLeafPolys3D(planes, m, leaf, &st);
            const std::set<uint32_t> leafSet = AsSet(leaf);
            for (uint32_t p : wantP) EXPECT_TRUE(leafSet.count(p));
            for (uint32_t p : leaf) EXPECT_FALSE(B.Hidden(p));
            // Vertex candidates: each once, every vertex inside among them,
            // none used by hidden polygons alone.
            std::vector<uint32_t> leafV;
            S::QueryFrustumLeafVertices3D(planes, m, leafV, &st);
            EXPECT_FALSE(HasDuplicates(leafV));
            const std::set<uint32_t> leafVSet = AsSet(leafV);
            for (uint32_t v : wantV) EXPECT_TRUE(leafVSet.count(v)) << v;
            for (uint32_t v : leafV) EXPECT_TRUE(v < m.V && shownV[v]) << v;
        }
    }
}

TEST(FrustumSelect, InPlaceEditBetweenHashSamplesIsSeen) {
    // A grid above 10,000 polygons so that rays go through the hierarchy.
    PickMeshOptions opt;
    opt.mixed = false;
    opt.seed = 3;
    SharedMesh m = MakePickMesh(20000, opt);
    // The spacing of the positions that the hash samples. The loops below look for a vertex with
    // none of its three floats on a multiple of it.
    const uint64_t step = m.positions->size() / 64;
    uint32_t v = 0;
    while ((v * 3 + 2) % step == 0 || (v * 3) % step == 0 || (v * 3 + 1) % step == 0) ++v;
    // Moves away from the start of the mesh, after which the vertex may lie on a sample again, so
    // the search has to be repeated.
    v += 300;
    while ((v * 3 + 2) % step == 0 || (v * 3) % step == 0 || (v * 3 + 1) % step == 0) ++v;
    const uint64_t hashBefore = HashPositionSamples(*m.positions);
    float t = 0;
    int p = 0, vert = 0, a = 0, b = 0;
    const Vec3 down{0, 0, -1};
    ASSERT_TRUE(S::Raycast3D({0.1f, 0.1f, 3}, down, m, t, p, vert, a, b, nullptr));
    // Read after the first ray, which may have built the tree, so the second ray must leave the
    // count as it is.
    const uint64_t builds = BVHPickCache().build_count;
    ASSERT_TRUE(S::Raycast3D({0.1f, 0.1f, 3}, down, m, t, p, vert, a, b, nullptr));
    EXPECT_EQ(BVHPickCache().build_count, builds);  // unchanged geometry hits the cache
    // Lift vertex v high up: a ray straight down onto it must meet it there.
    MeshTopology3D* topo = m.EditTopology();
    const float x = topo->positions[v * 3], y = topo->positions[v * 3 + 1];
    topo->positions[v * 3 + 2] = 2.0f;
    m.SealTopology();
    // Proves that the edit is invisible to the sampled hash. The picks below can therefore succeed
    // only if the change is noticed in another way.
    ASSERT_EQ(HashPositionSamples(*m.positions), hashBefore);
    ASSERT_TRUE(S::Raycast3D({x, y, 3}, down, m, t, p, vert, a, b, nullptr));
    // The ray starts at z = 3 and the lifted vertex is at z = 2, so it is met at t = 1. A stale
    // tree would still have the old, low box.
    EXPECT_NEAR(t, 1.0f, 1e-4f);
    EXPECT_EQ(vert, int(v));
    // And a box selection around the lifted vertex from above finds it.
    Camera3D cam = LookingAt(0, 89.9f, 0.5f, {x, y, 2.0f});
    std::vector<S::FrustumPlane> planes;
    // The camera looks at the lifted vertex, which projects to the middle of the 200 by 200 view,
    // (100, 100). The box reaches 10 pixels to each side of it.
    S::BuildScreenBoxFrustum(ImVec2(90, 90), ImVec2(110, 110), ImVec2(0, 0), 200, 200, cam, planes);
    const std::vector<uint32_t> verts = S::FrustumSelectVertices3D(planes, m, nullptr);
    EXPECT_TRUE(AsSet(verts).count(v));
}

TEST(FrustumSelect, PlaneRulesOnASmallMesh) {
    SharedMesh m = TriangleSoup(50, 2);
    std::vector<S::FrustumPlane> all{{0, 0, 1, 1e6f}};  // everything inside
    EXPECT_EQ(S::FrustumSelectPolys3D(all, m, nullptr).size(), 50u);
    // Triangles of a soup share no vertices, so 50 of them give 150.
    EXPECT_EQ(S::FrustumSelectVertices3D(all, m, nullptr).size(), 150u);
    // Two opposite planes through x = 0: only points exactly on it are inside.
    std::vector<S::FrustumPlane> slab{{1, 0, 0, 0}, {-1, 0, 0, 0}};
    EXPECT_TRUE(S::FrustumSelectPolys3D(slab, m, nullptr).empty());
    // A big triangle covering the box without a corner inside it is not selected.
    SharedMesh big = MakeUVMesh({{{-10, -10}, {10, -10}, {0, 10}}});
    std::vector<S::FrustumPlane> box{{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}};
    // The corner (0, 10) fails the last plane with -10 + 1 = -9, and the other two fail as well.
    // Selection goes by corners and not by overlap.
    EXPECT_TRUE(S::FrustumSelectPolys3D(box, big, nullptr).empty());
    std::vector<uint32_t> leaf;
    S::QueryFrustumLeafPolys3D(box, big, leaf, nullptr);
    // The candidate query goes by leaf boxes, and this triangle's box covers the frustum, so it is
    // reported although the exact selection leaves it out.
    EXPECT_EQ(leaf, std::vector<uint32_t>{0});
}

TEST(TopologyRevision, EveryGeometryChangeGivesANewValueAndCopiesKeepIt) {
    SharedMesh m = TriangleSoup(10, 1);
    const uint64_t r0 = m.topology_revision;
    EXPECT_NE(r0, 0u);
    SharedMesh copy = m;
    EXPECT_EQ(copy.topology_revision, r0);
    EXPECT_EQ(m.MakePackSnapshot().topology_revision, r0);
    // Opening the topology for editing already gives a new value, before anything has been
    // written.
    m.EditTopology();
    const uint64_t r1 = m.topology_revision;
    EXPECT_NE(r1, r0);
    // Sealing gives a further value, so whatever was cached between the edit and the seal does not
    // pass for the finished geometry.
    m.SealTopology();
    EXPECT_NE(m.topology_revision, r1);
    const uint64_t r2 = m.topology_revision;
    // The new topology has the same content. The value follows the act of setting and does not
    // compare data.
    m.SetTopology(std::make_shared<MeshTopology3D>(*m.topology));
    EXPECT_NE(m.topology_revision, r2);
    // The copy was made before the edits and keeps its value through all of them.
    EXPECT_EQ(copy.topology_revision, r0);
}
