// plyra_bench pick (--shape sphere|grid --polys N | --file F) [--threads T] [--queries Q]
// Picking and shape selection against a brute-force full scan (no cache):
//   polys, build2d_ms / build3d_ms   first build of the UV grid and the 3D hierarchy
//   <q>_us, <q>_brute_us, <q>_speedup   mean time per query, cached and brute force,
//     for hover_poly / hover_edge / hover_vertex (UV points), ray (ScreenToRay +
//     Raycast3D at random pixels), box / lasso / circle (polygons in UV) and frustum
//     (screen boxes in 3D)
//   mismatches   results that differ from the brute force (must be 0)
// The brute force runs on the first min(Q, 25) queries of each kind.

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "core/mesh/poly_first_loops.h"
#include "core/selection/camera3d.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"

namespace {

using namespace plyra::bench;
using S = SelectionShapes;

// Full scans of every polygon, written apart from the cached code paths.
struct Brute {
    // These are references into the mesh, not copies: the mesh must outlive this object, and its
    // UV, position and topology vectors must not be replaced or resized meanwhile.
    const SharedMesh& m;
    std::vector<uint32_t> first;
    const std::vector<float>& uv;
    const std::vector<float>& pos;
    const std::vector<int32_t>& lv;
    const std::vector<int32_t>& sz;

    // Dereferences positions, loop_verts and poly_sizes at once, so the mesh needs all three set
    // before a Brute is built on it.
    explicit Brute(const SharedMesh& mesh)
        : m(mesh), uv(mesh.uvs), pos(*mesh.positions), lv(*mesh.loop_verts), sz(*mesh.poly_sizes) {
        std::vector<uint32_t> scratch;
        auto f = vesk_uv::PolyFirstLoops(mesh, scratch);
        // Copied, because the range may point into `scratch`, which ends with the constructor.
        first.assign(f.begin(), f.end());
    }
    // The guard before corner UVs are read: the polygon has enough corners, and its loops lie
    // inside both m.L and the UV array. The sum is 64-bit so that a large first loop cannot wrap
    // past the check. A triangle starting at loop 9 needs m.L of at least 12 and 24 UV floats.
    bool Fits(uint32_t p, int minCorners) const {
        return sz[p] >= minCorners && sz[p] > 0 && uint64_t(first[p]) + sz[p] <= m.L &&
               uv.size() >= 2 * (uint64_t(first[p]) + sz[p]);
    }
    // Returns the squared distance to the nearest corner. The search starts at r * r, so getting
    // exactly r * r back means that no corner lies strictly inside the radius.
    float VertexD2(float x, float y, float r) const {
        float best = r * r;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!Fits(p, 1)) continue;
            for (uint32_t l = first[p]; l < first[p] + uint32_t(sz[p]); ++l) {
                const float du = uv[l * 2] - x, dv = uv[l * 2 + 1] - y;
                best = std::min(best, du * du + dv * dv);
            }
        }
        return best;
    }
    // Returns a plain distance, unlike VertexD2, and 1e30 when no edge lies within r; an edge at
    // exactly r still counts.
    float EdgeDist(float x, float y, float r) const {
        float best = 1e30f;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!Fits(p, 3)) continue;
            const uint32_t f = first[p];
            const int32_t n = sz[p];
            for (int32_t k = 0; k < n; ++k) {
                // The modulo closes the polygon: a quad at loop 8 gives the edges 8-9, 9-10, 10-11
                // and 11-8.
                const uint32_t a = f + k, b = f + (k + 1) % n;
                const float d = S::DistPointToSegment2D(x, y, uv[a * 2], uv[a * 2 + 1], uv[b * 2], uv[b * 2 + 1]);
                if (d <= r) best = std::min(best, d);
            }
        }
        return best;
    }
    // Tests the UV bounding box first, then the polygon's triangles. It reads the corners
    // unchecked, so call it only for a polygon that passes Fits.
    bool Holds(uint32_t p, float x, float y) const {
        const uint32_t f = first[p];
        float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
        for (uint32_t l = f; l < f + uint32_t(sz[p]); ++l) {
            // NaN corners are left out of the box. If all are NaN the box stays inverted (1e30 to
            // -1e30), and the test below rejects the point.
            if (std::isnan(uv[l * 2]) || std::isnan(uv[l * 2 + 1])) continue;
            x0 = std::min(x0, uv[l * 2]); x1 = std::max(x1, uv[l * 2]);
            y0 = std::min(y0, uv[l * 2 + 1]); y1 = std::max(y1, uv[l * 2 + 1]);
        }
        if (!(x >= x0 && x <= x1 && y >= y0 && y <= y1)) return false;
        bool in = false;
        // The callback receives corner numbers within the polygon, so f is added to reach the UVs.
        plyra_selection_detail::ForEachPolyTriangle(m, p, f, sz[p], [&](int32_t a, int32_t b, int32_t c) {
            const float* A = &uv[(f + a) * 2];
            const float* B = &uv[(f + b) * 2];
            const float* C = &uv[(f + c) * 2];
            in = in || S::PointInTriangle2D(x, y, A[0], A[1], B[0], B[1], C[0], C[1]);
        });
        return in;
    }
    // Where polygons overlap in UV this gives the lowest index, which need not be the one the
    // cached pick returns. RunPick therefore compares only hit against miss and tests the picked
    // polygon itself with Holds.
    int FirstHolder(float x, float y) const {
        for (uint32_t p = 0; p < m.P; ++p)
            if (Fits(p, 3) && Holds(p, x, y)) return int(p);
        return -1;
    }
    // A polygon is selected when at least one corner lies in the box, borders included. One that
    // covers the whole box with its corners outside is not selected. The break keeps each polygon
    // to one entry.
    std::vector<uint32_t> Box(float x0, float x1, float y0, float y1) const {
        std::vector<uint32_t> out;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!Fits(p, 3)) continue;
            for (uint32_t l = first[p]; l < first[p] + uint32_t(sz[p]); ++l) {
                if (uv[l * 2] >= x0 && uv[l * 2] <= x1 && uv[l * 2 + 1] >= y0 && uv[l * 2 + 1] <= y1) {
                    out.push_back(p);
                    break;
                }
            }
        }
        return out;
    }
    // Same corner rule as Box, with squared distances; a corner exactly on the circle counts.
    std::vector<uint32_t> Circle(float cx, float cy, float r) const {
        std::vector<uint32_t> out;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!Fits(p, 3)) continue;
            for (uint32_t l = first[p]; l < first[p] + uint32_t(sz[p]); ++l) {
                const float du = uv[l * 2] - cx, dv = uv[l * 2 + 1] - cy;
                if (du * du + dv * dv <= r * r) {
                    out.push_back(p);
                    break;
                }
            }
        }
        return out;
    }
    // Goes by the mean of the corners, not by single corners: a quad from (0, 0) to (1, 1) is
    // selected when (0.5, 0.5) is inside the lasso. The lasso's bounding box rejects most far
    // polygons before the costlier polygon test.
    std::vector<uint32_t> Lasso(const std::vector<ImVec2>& poly) const {
        float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
        for (const ImVec2& q : poly) {
            x0 = std::min(x0, q.x); x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y); y1 = std::max(y1, q.y);
        }
        std::vector<uint32_t> out;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!Fits(p, 3)) continue;
            float su = 0, sv = 0;
            for (uint32_t l = first[p]; l < first[p] + uint32_t(sz[p]); ++l) {
                su += uv[l * 2];
                sv += uv[l * 2 + 1];
            }
            const float mu = su / float(sz[p]), mv = sv / float(sz[p]);
            if (mu >= x0 && mu <= x1 && mv >= y0 && mv <= y1 && S::PointInPolygon2D(mu, mv, poly)) out.push_back(p);
        }
        return out;
    }
    bool V3(int32_t v, double* o) const {
        // An index outside the position array returns false and leaves `o` unset, so callers must
        // skip that corner or triangle.
        if (v < 0 || size_t(v) * 3 + 2 >= pos.size()) return false;
        for (int k = 0; k < 3; ++k) o[k] = pos[size_t(v) * 3 + k];
        return true;
    }
    // Nearest hit over every triangle, double precision; -1 for a miss.
    double Ray(const Vec3& o, const Vec3& d, int& hitPoly) const {
        // Hits at a distance of 1e9 or more count as misses. Distances are in units of the length
        // of d.
        double best = 1e9;
        hitPoly = -1;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (sz[p] < 3 || uint64_t(first[p]) + sz[p] > lv.size()) continue;
            plyra_selection_detail::ForEachPolyTriangle(m, p, first[p], sz[p], [&](int32_t a, int32_t b, int32_t c) {
                double A[3], B[3], C[3];
                if (!V3(lv[first[p] + a], A) || !V3(lv[first[p] + b], B) || !V3(lv[first[p] + c], C)) return;
                const double e1[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, e2[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
                const double D[3] = {d.x, d.y, d.z};
                const double pv[3] = {D[1] * e2[2] - D[2] * e2[1], D[2] * e2[0] - D[0] * e2[2], D[0] * e2[1] - D[1] * e2[0]};
                const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
                // A determinant near zero means the ray runs parallel to the triangle or the
                // triangle has no area; dividing by it would give meaningless values. Only the
                // magnitude is tested, so triangles are hit from both sides.
                if (std::fabs(det) < 1e-12) return;
                const double s[3] = {o.x - A[0], o.y - A[1], o.z - A[2]};
                const double u = (s[0] * pv[0] + s[1] * pv[1] + s[2] * pv[2]) / det;
                const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
                const double w = (D[0] * q[0] + D[1] * q[1] + D[2] * q[2]) / det;
                const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
                // u and w are the barycentric weights, and t must lie in front of the origin. The
                // negated comparisons also reject a NaN t. On an exact tie the earlier polygon
                // stays.
                if (u < 0 || u > 1 || w < 0 || u + w > 1 || !(t > 1e-5) || !(t < best)) return;
                best = t;
                hitPoly = int(p);
            });
        }
        return hitPoly < 0 ? -1.0 : best;
    }
    // Selects a polygon when one of its corners is on the inner side (>= 0) of every plane. Unlike
    // the UV scans it takes polygons of one or two corners too, and it skips corners without a
    // valid position.
    std::vector<uint32_t> Frustum(const std::vector<S::FrustumPlane>& planes) const {
        std::vector<uint32_t> out;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (sz[p] <= 0 || uint64_t(first[p]) + sz[p] > lv.size()) continue;
            for (uint32_t l = first[p]; l < first[p] + uint32_t(sz[p]); ++l) {
                double P3[3];
                if (!V3(lv[l], P3)) continue;
                bool in = true;
                for (const auto& pl : planes) in = in && pl.nx * float(P3[0]) + pl.ny * float(P3[1]) + pl.nz * float(P3[2]) + pl.offset >= 0;
                if (in) {
                    out.push_back(p);
                    break;
                }
            }
        }
        return out;
    }
};

// Takes copies, since it sorts them: order does not matter, but duplicates do, so {3, 3} differs
// from {3}.
bool SameSet(std::vector<uint32_t> a, std::vector<uint32_t> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// Sums of milliseconds with separate counts, because the brute force runs on fewer queries than
// the cached code.
struct Timing {
    double fast = 0, brute = 0;
    int nFast = 0, nBrute = 0;
};

int RunPick(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t Q = args.GetInt("queries", 200, &ok);
    if (!ok || Q < 1 || Q > 100000) return Fail("--queries takes a whole number from 1 to 100000");
    SharedMesh mesh;
    std::string mesh_error;
    if (!LoadOrMakePickBenchMesh(args, true, mesh, &mesh_error)) return Fail(mesh_error);
    Out("polys", mesh.P);

    double t0 = NowMs();
    // Dropping the UV cache first makes the next pick pay for the build, so build2d_ms includes
    // that one pick.
    S::Invalidate2D();
    S::PickPoly2D(0.5f, 0.5f, mesh, nullptr);
    Out("build2d_ms", NowMs() - t0);
    t0 = NowMs();
    plyra_selection_detail::BVHPickCache().EnsureValid(mesh);
    Out("build3d_ms", NowMs() - t0);

    float bmin[3] = {1e30f, 1e30f, 1e30f}, bmax[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i + 2 < mesh.positions->size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            bmin[k] = std::min(bmin[k], (*mesh.positions)[i + k]);
            bmax[k] = std::max(bmax[k], (*mesh.positions)[i + k]);
        }
    Camera3D cam;
    cam.FocusOnBounds(bmin[0], bmax[0], bmin[1], bmax[1], bmin[2], bmax[2]);
    const int W = 1280, H = 800;

    Brute brute(mesh);
    const int nBrute = int(std::min<int64_t>(Q, 25));
    // The fixed seed repeats the same queries on each run of a build. Adding, removing or
    // reordering a draw below changes all later queries.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    uint64_t mismatches = 0;
    // The order is the index k passed to timeFast and timeBrute; keep the two in step.
    const char* names[] = {"hover_poly", "hover_edge", "hover_vertex", "ray", "box", "lasso", "circle", "frustum"};
    Timing tm[8];
    auto timeFast = [&](int k, auto&& fn) {
        const double a = NowMs();
        auto r = fn();
        tm[k].fast += NowMs() - a;
        ++tm[k].nFast;
        return r;
    };
    auto timeBrute = [&](int k, auto&& fn) {
        const double a = NowMs();
        auto r = fn();
        tm[k].brute += NowMs() - a;
        ++tm[k].nBrute;
        return r;
    };
    for (int64_t q = 0; q < Q; ++q) {
        const bool check = q < nBrute;
        const float x = unit(rng), y = unit(rng), r = 0.002f + unit(rng) * 0.004f;
        // 2D hover.
        const uint32_t pp = timeFast(0, [&] { return S::PickPoly2D(x, y, mesh, nullptr); });
        uint32_t la = 0, lb = 0;
        // The edge pick is handed the polygon found just before, or -1 for none, and returns the
        // edge's two loops in la and lb.
        const uint32_t pe = timeFast(1, [&] { return S::PickEdge2D(x, y, r, mesh, la, lb, int(pp == S::kNone ? -1 : pp), nullptr); });
        const uint32_t pv = timeFast(2, [&] { return S::PickVertex2D(x, y, r, mesh, nullptr); });
        if (check) {
            const int bp = timeBrute(0, [&] { return brute.FirstHolder(x, y); });
            if ((bp < 0) != (pp == S::kNone) || (pp != S::kNone && !brute.Holds(pp, x, y))) ++mismatches;
            const float bd = timeBrute(1, [&] { return brute.EdgeDist(x, y, r); });
            // The picked edge may be slightly farther than the nearest one: for r = 0.004 the
            // slack is 0.00012.
            const float tau = std::max(0.03f * r, 1e-7f);
            if ((bd > 1e29f) != (pe == S::kNone)) ++mismatches;
            else if (pe != S::kNone) {
                const float* uv = mesh.uvs.data();
                const float d = S::DistPointToSegment2D(x, y, uv[la * 2], uv[la * 2 + 1], uv[lb * 2], uv[lb * 2 + 1]);
                if (d > bd + tau) ++mismatches;
            }
            const float bv = timeBrute(2, [&] { return brute.VertexD2(x, y, r); });
            if ((bv < r * r) != (pv != S::kNone)) ++mismatches;
            else if (pv != S::kNone) {
                // pv indexes a loop. Distances are compared exactly, so another corner equally
                // near still passes.
                const float du = mesh.uvs[pv * 2] - x, dv = mesh.uvs[pv * 2 + 1] - y;
                if (du * du + dv * dv != bv) ++mismatches;
            }
        }
        // 3D ray at a random pixel.
        const float mx = unit(rng) * W, my = unit(rng) * H;
        float t = 0;
        int hp = -1, hv, ha, hb;
        const bool hit = timeFast(3, [&] {
            Vec3 o, d;
            S::ScreenToRay(mx, my, ImVec2(0, 0), W, H, cam, o, d);
            return S::Raycast3D(o, d, mesh, t, hp, hv, ha, hb, nullptr);
        });
        if (check) {
            int bp = -1;
            const double bt = timeBrute(3, [&] {
                Vec3 o, d;
                // The ray is built again inside the timed part, so that both timings cover the
                // same work.
                S::ScreenToRay(mx, my, ImVec2(0, 0), W, H, cam, o, d);
                return brute.Ray(o, d, bp);
            });
            // Different polygons are accepted when their distances nearly agree, as on a shared
            // edge: at bt = 5 they may differ by 0.0005.
            if (hit != (bp >= 0) || (hit && hp != bp && std::fabs(t - bt) > 1e-4 * bt)) ++mismatches;
        }
        // UV shapes.
        const float bw = 0.01f + unit(rng) * 0.05f, bh = 0.01f + unit(rng) * 0.05f;
        std::vector<ImVec2> lasso;
        // Twelve corners 30 degrees apart, each at its own radius from 0.02 to 0.05, give an
        // uneven outline that does not cross itself.
        for (int i = 0; i < 12; ++i) {
            const float a = 6.2831853f * float(i) / 12.0f, rad = 0.02f + unit(rng) * 0.03f;
            lasso.push_back(ImVec2(x + rad * std::cos(a), y + rad * std::sin(a)));
        }
        const float cr = 0.01f + unit(rng) * 0.03f;
        auto fb = timeFast(4, [&] { return S::BoxSelect2D(x, x + bw, y, y + bh, mesh, nullptr); });
        auto fl = timeFast(5, [&] { return S::LassoSelect2D(lasso, mesh, nullptr); });
        auto fc = timeFast(6, [&] { return S::CircleSelect2D(x, y, cr, mesh, nullptr); });
        if (check) {
            if (!SameSet(fb, timeBrute(4, [&] { return brute.Box(x, x + bw, y, y + bh); }))) ++mismatches;
            if (!SameSet(fl, timeBrute(5, [&] { return brute.Lasso(lasso); }))) ++mismatches;
            if (!SameSet(fc, timeBrute(6, [&] { return brute.Circle(x, y, cr); }))) ++mismatches;
        }
        // Frustum of a screen box.
        const ImVec2 c0(mx, my), c1(mx + 20 + unit(rng) * 200, my + 20 + unit(rng) * 150);
        std::vector<S::FrustumPlane> planes;
        // Built outside the timing, so the frustum figures cover the selection alone.
        S::BuildScreenBoxFrustum(c0, c1, ImVec2(0, 0), W, H, cam, planes);
        auto ff = timeFast(7, [&] { return S::FrustumSelectPolys3D(planes, mesh, nullptr); });
        if (check) {
            auto bf = timeBrute(7, [&] { return brute.Frustum(planes); });
            // Polygons without a usable corner sit in the tree as zero boxes and
            // may come with a fully inside leaf; the generated meshes have none.
            if (!SameSet(ff, bf)) ++mismatches;
        }
    }
    for (int k = 0; k < 8; ++k) {
        // Total milliseconds to mean microseconds: 200 queries in 4 ms give 20.
        const double f = tm[k].fast * 1000.0 / std::max(1, tm[k].nFast);
        const double b = tm[k].brute * 1000.0 / std::max(1, tm[k].nBrute);
        Out(std::string(names[k]) + "_us", f);
        Out(std::string(names[k]) + "_brute_us", b);
        Out(std::string(names[k]) + "_speedup", f > 0 ? b / f : 0.0);
    }
    Out("mismatches", mismatches);
    // Any mismatch makes the command's result 1, so a script can detect it without reading the
    // output.
    return mismatches == 0 ? 0 : 1;
}

}  // namespace

PLYRA_BENCH_COMMAND("pick", "(--shape sphere|grid --polys N | --file F) [--threads T] [--queries Q]", RunPick);
