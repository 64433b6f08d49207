#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "core/packing/bit_canvas.h"
#include "core/packing/bit_grid_broadphase.h"
#include "core/packing/clipper_adapter.h"
#include "core/packing/cluster_reach.h"
#include "core/packing/cluster_builder.h"
#include "core/packing/contour_geometry.h"
#include "core/packing/dense_clusters.h"
#include "core/packing/enlarge_caps.h"
#include "core/packing/cover_reach.h"
#include "core/packing/island_boundary.h"
#include "core/packing/layout_grid.h"
#include "core/packing/min_area_box.h"
#include "core/packing/pack_gpu_variants.h"
#include "core/packing/placed_corners.h"
#include "core/packing/polygon_extractor.h"
#include "core/packing/scale_solver.h"
#include "core/packing/scale_walk.h"
#include "core/packing/bisection_ahead.h"
#include "core/packing/shelf_mask_layout.h"
#include "tests/core/packing/pack_test_scenes.h"

using namespace vesk_uv::packing;

namespace {

Path64 Square64(int64_t x, int64_t y, int64_t s, bool ccw = true) {
    Path64 p = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
    if (!ccw) std::reverse(p.begin(), p.end());
    return p;
}

PathsD SquareD(double x, double y, double w, double h) { return {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}}; }

int CountBits(const BitCanvas2D& c) {
    int n = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) n += c.Get(x, y);
    return n;
}

// A variant whose mask is a full w x h block.
IslandRasterVariant FilledVariant(int w, int h) {
    IslandRasterVariant v;
    v.mask = BitCanvas2D::Zero(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v.mask.Set(x, y);
    v.mask.ComputeRowSpans();
    return v;
}

}  // namespace

TEST(ClipperAdapter, UnionOrientationOffsetAndBrokenInput) {
    Paths64 out;
    // A ring: outer square with a clockwise hole.
    ASSERT_TRUE(UnionNonZero({Square64(0, 0, 100), Square64(25, 25, 50, false)}, out));
    ASSERT_EQ(out.size(), 2u);
    int pos = 0, neg = 0;
    for (const Path64& p : out) (SignedArea(p) > 0 ? pos : neg)++;
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(neg, 1);
    // Two overlapping squares unite into one positive outline.
    ASSERT_TRUE(UnionNonZero({Square64(0, 0, 100), Square64(50, 50, 100)}, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GT(SignedArea(out[0]), 0.0);
    EXPECT_DOUBLE_EQ(SignedArea(Square64(0, 0, 10)), 100.0);
    ASSERT_TRUE(OffsetMiter({Square64(0, 0, 100)}, 10.0, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(SignedArea(out[0]), 120.0 * 120.0, 1.0);
    ASSERT_TRUE(IntersectNonZero({Square64(0, 0, 100)}, {Square64(50, 50, 100)}, out));
    EXPECT_NEAR(SignedArea(out[0]), 2500.0, 1e-9);
    // Coordinates beyond the library's range fail the call instead of throwing.
    const int64_t huge = int64_t(0x7FFFFFFFFFFFFFF0LL);
    EXPECT_FALSE(UnionNonZero({Square64(huge - 10, 0, 5)}, out));
    EXPECT_TRUE(out.empty());
}

TEST(BitCanvas, StampUnstampCollisionAtEdges) {
    BitCanvas2D canvas = BitCanvas2D::Zero(128, 16);
    EXPECT_EQ(canvas.strideWords, 4);
    BitCanvas2D mask = BitCanvas2D::Zero(70, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 70; ++x) mask.Set(x, y);
    mask.ComputeRowSpans();
    // Entirely outside: nothing happens.
    for (auto [x, y] : {std::pair{-70, 0}, std::pair{128, 0}, std::pair{0, -3}, std::pair{0, 16}}) {
        canvas.Stamp(mask, x, y);
        EXPECT_EQ(CountBits(canvas), 0);
        EXPECT_FALSE(canvas.TestCollision(mask, x, y));
    }
    // x = -1: mask pixel 0 falls outside.
    canvas.Stamp(mask, -1, 0);
    EXPECT_EQ(CountBits(canvas), 69 * 3);
    EXPECT_TRUE(canvas.Get(0, 0));
    EXPECT_TRUE(canvas.Get(68, 2));
    EXPECT_FALSE(canvas.Get(69, 0));
    EXPECT_TRUE(canvas.TestCollision(mask, 60, 2));
    EXPECT_FALSE(canvas.TestCollision(mask, 69, 0));
    canvas.Unstamp(mask, -1, 0);
    EXPECT_EQ(CountBits(canvas), 0);
    // A multiple of 64 copies words unshifted; a mask without spans works too.
    BitCanvas2D plain = mask;
    plain.hasRowSpans = false;
    canvas.Stamp(plain, 64, 5);
    EXPECT_EQ(CountBits(canvas), 64 * 3);
    EXPECT_TRUE(canvas.TestCollision(plain, 100, 7));
    // All rows empty: no effect.
    BitCanvas2D empty = BitCanvas2D::Zero(10, 10);
    empty.ComputeRowSpans();
    EXPECT_FALSE(canvas.TestCollision(empty, 64, 5));
}

TEST(Broadphase, RasterDilationAndVariants) {
    int ox, oy, w, h;
    const BitCanvas2D r = BitGridBroadphase::RasterizePaths(SquareD(0, 0, 1, 1), 10.0, ox, oy, w, h, 0, nullptr);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 11);
    for (int x = 0; x <= 10; ++x) {
        EXPECT_TRUE(r.Get(x, 0));
        EXPECT_TRUE(r.Get(x, 9));
        EXPECT_FALSE(r.Get(x, 10));
    }
    // Far past the int range (an island scaled up by a huge factor): an
    // empty raster, never a conversion out of range.
    for (double far : {1e10, -1e10, 3e9}) {
        int fx = 7, fy = 7, fw = 7, fh = 7;
        const BitCanvas2D none = BitGridBroadphase::RasterizePaths(SquareD(far, far, 1, 1), 10.0, fx, fy, fw, fh, 0,
                                                                   nullptr);
        EXPECT_EQ(none.width, 0) << far;
        EXPECT_EQ(fw, 0) << far;
        EXPECT_EQ(fh, 0) << far;
    }
    // Too large for maxSide: empty, out-values kept.
    const BitCanvas2D big = BitGridBroadphase::RasterizePaths(SquareD(0, 0, 1, 1), 10.0, ox, oy, w, h, 5, nullptr);
    EXPECT_EQ(big.width, 0);
    EXPECT_EQ(w, 11);
    BitCanvas2D dot = BitCanvas2D::Zero(1, 1);
    dot.Set(0, 0);
    const BitCanvas2D d1 = BitGridBroadphase::DilateBitmask(dot, 1, nullptr);
    EXPECT_EQ(d1.width, 3);
    EXPECT_EQ(CountBits(d1), 5);
    EXPECT_FALSE(d1.Get(0, 0));
    const BitCanvas2D d2 = BitGridBroadphase::DilateBitmask(dot, 2, nullptr);
    EXPECT_EQ(d2.width, 5);
    EXPECT_EQ(CountBits(d2), 13);
    for (auto [pad, radius] : {std::pair{2, 1}, std::pair{3, 1}, std::pair{4, 2}, std::pair{9, 4}})
        EXPECT_EQ(DilationRadius(pad), radius);
    // Exact disk: compare with brute force on an irregular mask.
    BitCanvas2D m = BitCanvas2D::Zero(20, 9);
    for (auto [x, y] : {std::pair{0, 0}, {5, 3}, {6, 3}, {19, 8}, {10, 1}}) m.Set(x, y);
    m.ComputeRowSpans();
    const BitCanvas2D g = BitGridBroadphase::DilateBitmask(m, 3, nullptr);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            bool want = false;
            for (int qy = 0; qy < m.height; ++qy)
                for (int qx = 0; qx < m.width; ++qx)
                    if (m.Get(qx, qy) && (x - qx - 3) * (x - qx - 3) + (y - qy - 3) * (y - qy - 3) <= 9) want = true;
            ASSERT_EQ(g.Get(x, y), want) << x << "," << y;
        }
    // A cluster too large for the canvas has no variant at all.
    EXPECT_TRUE(BitGridBroadphase::BuildRotationVariants(SquareD(0, 0, 1.2, 0.1), {0.0f}, 1.0, 1024, 2, nullptr).empty());
    const auto vs = BitGridBroadphase::BuildRotationVariants(SquareD(0, 0, 0.5, 0.1), {0.0f, 1.5707963f}, 1.0, 1024, 2,
                                                             nullptr);
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(vs[0].mask.width, vs[0].rasterWidth + 2);
}

// The scanline fill against its definition: every row of pixel centres
// crosses every edge, the crossings sorted and filled pairwise. Outlines
// with holes, runs of corners on the centre lines, level edges, spikes and a
// reused scratch (rows of the previous raster must not leak in).
TEST(Broadphase, RasterMatchesEveryRowAgainstEveryEdge) {
    auto reference = [](const PathsD& paths, double scale, int ox, int oy, int w, int h) {
        BitCanvas2D c = BitCanvas2D::Zero(w, h);
        for (int i = 0; i < h; ++i) {
            const double y = oy + i + 0.5;
            std::vector<double> xs;
            for (const PathD& p : paths) {
                if (p.size() <= 2) continue;
                for (size_t k = 0; k < p.size(); ++k) {
                    const PointD& a = p[k];
                    const PointD& b = p[(k + 1) % p.size()];
                    const double ya = a.y * scale, yb = b.y * scale;
                    if ((ya < y && y <= yb) || (yb < y && y <= ya))
                        xs.push_back(a.x * scale + (b.x * scale - a.x * scale) * ((y - ya) / (yb - ya)));
                }
            }
            std::sort(xs.begin(), xs.end());
            for (size_t k = 0; k + 1 < xs.size(); k += 2)
                for (int x = std::max(0, int(std::lround(xs[k] - ox))); x <= std::min(w - 1, int(std::lround(xs[k + 1] - ox)));
                     ++x)
                    c.Set(x, i);
        }
        return c;
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    BitGridScratch scratch;
    int compared = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const double scale = trial % 3 == 0 ? 64.0 : 40.0 + 200.0 * unit(rng);
        PathsD paths;
        const int rings = 1 + trial % 3;
        for (int r = 0; r < rings; ++r) {
            PathD ring;
            const double cx = 0.5 + 0.3 * unit(rng), cy = 0.5 + 0.3 * unit(rng), rad = 0.05 + 0.3 * unit(rng);
            const int n = 3 + int(rng() % 40);
            for (int k = 0; k < n; ++k) {
                const double t = 6.283185307179586 * k / n, rr = rad * (0.3 + 0.7 * unit(rng));
                double x = cx + rr * std::cos(t), y = cy + rr * std::sin(t);
                // Every few corners on a centre line, or level with the last.
                if (k % 5 == 1) y = (std::floor(y * scale) + 0.5) / scale;
                if (k % 7 == 3 && !ring.empty()) y = ring.back().y;
                ring.push_back({x, y});
            }
            paths.push_back(std::move(ring));
        }
        paths.push_back({{0.2, 0.2}, {0.21, 0.2}});  // too short to count
        int ox, oy, w, h;
        const BitCanvas2D got = BitGridBroadphase::RasterizePaths(paths, scale, ox, oy, w, h, 0, &scratch);
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        const BitCanvas2D want = reference(paths, scale, ox, oy, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(got.Get(x, y), want.Get(x, y)) << trial << ": " << x << "," << y;
        compared += CountBits(want) > 0;
    }
    EXPECT_GT(compared, 50);
}

TEST(Broadphase, OutlinePixelsCoverSliversAndPoints) {
    // A sliver between two rows of pixel centres, a point-sized square and a
    // plain square: the pixel-centre raster misses the first two entirely.
    struct Case {
        const char* what;
        PathsD paths;
        bool centreRasterEmpty;
    };
    const Case cases[] = {
        {"sliver", SquareD(0.1, 0.1005, 0.3, 1e-6), true},
        {"point", SquareD(0.2, 0.2003, 1e-6, 1e-6), true},
        {"square", SquareD(0.1, 0.1, 0.1, 0.1), false},
    };
    for (const Case& c : cases) {
        for (float angle : {0.0f, 0.7f}) {
            auto vs = BitGridBroadphase::BuildRotationVariants(c.paths, {angle}, 1.0, 1024, 6, nullptr);
            ASSERT_EQ(vs.size(), 1u) << c.what;
            if (angle == 0.0f) {
                EXPECT_EQ(CountBits(vs[0].mask) == 0, c.centreRasterEmpty) << c.what;
            }
            const BitCanvas2D before = vs[0].mask;
            BitGridBroadphase::AddOutlinePixels(vs, c.paths, 1.0, 1024);
            const BitCanvas2D& m = vs[0].mask;
            // Never less than before, and every outline point's pixel holds
            // its full disk (radius 3 for padding 6).
            for (size_t k = 0; k < before.bits.size(); ++k) EXPECT_EQ(before.bits[k] & ~m.bits[k], 0u) << c.what;
            double cs, sn;
            RotationCosSin(angle, false, &cs, &sn);
            for (const PointD& q : c.paths[0]) {
                const int X = int(std::floor((q.x * cs - q.y * sn) * 1024 - vs[0].originX));
                const int Y = int(std::floor((q.x * sn + q.y * cs) * 1024 - vs[0].originY));
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx)
                        if (dx * dx + dy * dy <= 9) {
                            EXPECT_TRUE(m.Get(X + 3 + dx, Y + 3 + dy)) << c.what << " " << angle;
                        }
            }
            EXPECT_EQ(m.hasRowSpans, true);
        }
    }
}

TEST(GpuMasks, MetaRoundTripEqualsTheCpuVariants) {
    const std::vector<float> angles = PolygonExtractor::GetAllowedAnglesRad(2);
    std::vector<MacroCluster> clusters(2);
    clusters[0].contours = SquareD(-0.1, -0.05, 0.3, 0.1);
    clusters[1].contours = {{{0, 0}, {0.2, 0.05}, {0.05, 0.3}}};
    const FlattenedContoursCSR csr = UVScaleSolver::FlattenClusterContours(clusters, angles);
    vesk_uv::compute::ComputePackContoursDesc d{};
    d.cluster_count = 2;
    d.ring_count = uint32_t(csr.pathStarts.size() - 1);
    d.point_count = csr.pointCount;
    d.angle_count = uint32_t(angles.size());
    d.contour_points_xy = csr.pointsXY.data();
    d.contour_ring_offsets = csr.pathStarts.data();
    d.cluster_ring_offsets = csr.clusterPathStarts.data();
    d.allowed_angles_rad = angles.data();
    std::vector<vesk_uv::compute::ComputePackVariantMeta> metas;
    std::vector<uint32_t> words;
    ASSERT_TRUE(CpuPackRasterizeAndDilate(d, 1.3, 1024, 6, metas, words));
    std::vector<std::vector<IslandRasterVariant>> back;
    ASSERT_TRUE(VariantsFromPackMetas(metas, words, angles, 2, back));
    for (size_t c = 0; c < 2; ++c) {
        const auto cpu = BitGridBroadphase::BuildRotationVariants(clusters[c].contours, angles, 1.3, 1024, 6, nullptr);
        ASSERT_EQ(cpu.size(), back[c].size());
        for (size_t k = 0; k < cpu.size(); ++k) {
            EXPECT_EQ(cpu[k].originX, back[c][k].originX);
            EXPECT_EQ(cpu[k].rasterHeight, back[c][k].rasterHeight);
            EXPECT_EQ(cpu[k].mask.bits, back[c][k].mask.bits);
        }
    }
    metas.pop_back();
    EXPECT_FALSE(VariantsFromPackMetas(metas, words, angles, 2, back));
}

TEST(ContourGeometry, SimplifyHullAndPreAlignment) {
    Path64 p512, p513;
    for (int i = 0; i < 512; ++i) p512.push_back({int64_t(1e7 * std::cos(i * 2 * M_PI / 512)), int64_t(1e7 * std::sin(i * 2 * M_PI / 512))});
    EXPECT_EQ(SimplifyClosedContourRdp(p512).size(), 512u);
    for (int i = 0; i < 513; ++i) p513.push_back({int64_t(1e7 * std::cos(i * 2 * M_PI / 513)), int64_t(1e7 * std::sin(i * 2 * M_PI / 513))});
    EXPECT_LT(SimplifyClosedContourRdp(p513).size(), 513u);
    Path64 circle;
    for (int i = 0; i < 2000; ++i)
        circle.push_back({std::llround(5e6 * std::cos(i * 2 * M_PI / 2000)), std::llround(5e6 * std::sin(i * 2 * M_PI / 2000))});
    double tol = -1.0;
    const Path64 fewer = SimplifyClosedContourRdp(circle, &tol);
    EXPECT_LT(fewer.size(), 200u);
    // Every dropped point lies within the reported tolerance of the result.
    EXPECT_GT(tol, 0.0);
    for (const Point64& q : circle) {
        double best = 1e300;
        for (size_t k = 0; k < fewer.size(); ++k) {
            const Point64& a = fewer[k];
            const Point64& b = fewer[(k + 1) % fewer.size()];
            const double dx = double(b.X - a.X), dy = double(b.Y - a.Y);
            const double t = std::clamp(((q.X - a.X) * dx + (q.Y - a.Y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            best = std::min(best, std::hypot(q.X - a.X - t * dx, q.Y - a.Y - t * dy));
        }
        EXPECT_LE(best, tol);
    }
    SimplifyClosedContourRdp(p512, &tol);
    EXPECT_EQ(tol, 0.0);
    // A zig-zag too fine to keep 3 points is returned unchanged.
    Path64 line;
    for (int i = 0; i < 600; ++i) line.push_back({i, i % 2});
    EXPECT_EQ(SimplifyClosedContourRdp(line).size(), 600u);
    EXPECT_EQ(EvalHullAabbArea({}, 1, 0), 4.0000000000000005e60);
    // Hull of a ring uses its outer path only.
    PathsD ring = SquareD(0, 0, 1, 1);
    PathD hole = SquareD(0.4, 0.4, 0.2, 0.2)[0];
    std::reverse(hole.begin(), hole.end());
    ring.push_back(hole);
    EXPECT_EQ(ComputeConvexHull2D(ring).size(), 4u);
    EXPECT_TRUE(ComputeConvexHull2D({{{0, 0}, {1, 1}, {2, 2}}}).empty());
    // A square turned by 30 degrees: mode 2 turns it back onto the axes.
    PathD sq;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) {
        const double a = M_PI / 6;
        sq.push_back({x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a)});
    }
    const double th = PreAlignmentAngle(ComputeConvexHull2D({sq}), 2);
    EXPECT_NEAR(EvalHullAabbArea(ComputeConvexHull2D({sq}), std::cos(th), std::sin(th)), 1.0, 1e-9);
    EXPECT_EQ(PreAlignmentAngle(ComputeConvexHull2D({sq}), 0), 0.0);
    EXPECT_NEAR(PreAlignmentAngle(ComputeConvexHull2D({sq}), 1), M_PI / 4, 1e-12);
}

TEST(CsrAndAngles, FlattenedLayoutAndAngleTables) {
    FlattenedContoursCSR csr;
    PolygonExtractor::AppendPathsToCSR({{{0, 0}, {1, 0}}}, csr);  // nothing valid
    EXPECT_EQ(csr.clusterPathStarts, (std::vector<uint32_t>{0, 0}));
    FlattenedContoursCSR c2;
    auto pts = [](int n) {
        PathD p;
        for (int i = 0; i < n; ++i) p.push_back({std::cos(i * 1.0), std::sin(i * 1.0)});
        return p;
    };
    PathD nanPath = pts(3);
    nanPath[1].x = NAN;
    PolygonExtractor::AppendPathsToCSR({pts(4), nanPath, pts(5)}, c2);
    PolygonExtractor::AppendPathsToCSR({pts(3)}, c2);
    EXPECT_EQ(c2.pathStarts, (std::vector<uint32_t>{0, 4, 9, 12}));
    EXPECT_EQ(c2.clusterPathStarts, (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(c2.clusterCount, 2u);
    EXPECT_EQ(c2.pathCount, 3u);
    EXPECT_EQ(c2.pointCount, 12u);
    EXPECT_EQ(PolygonExtractor::GetAllowedAnglesRad(3), (std::vector<float>{0.0f}));
    EXPECT_EQ(PolygonExtractor::GetAllowedAnglesRad(-1), (std::vector<float>{0.0f}));
    const auto a2 = PolygonExtractor::GetAllowedAnglesRad(2);
    ASSERT_EQ(a2.size(), 24u);
    EXPECT_EQ(a2.back(), 23.0f * 0.26179937f);
    EXPECT_EQ(PolygonExtractor::GetAllowedAnglesRad(0).size(), 4u);
}

TEST(Tracing, QuadsSeamsAndForeignIslands) {
    using namespace pack_test;
    Scene one = Build({Rect(1, 1, 0.1, 0, 0)});
    Paths64 out;
    ExtractIslandBoundaryPaths64(one.mesh, one.sel, one.sel.island_polys[0], 0, 0, 0, 1, {}, false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 4u);
    Scene two = Build({Rect(2, 1, 0.1, 0, 0)});
    out.clear();
    ExtractIslandBoundaryPaths64(two.mesh, two.sel, two.sel.island_polys[0], 0, 0, 0, 1, {}, false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 6u);
    // Hidden second quad: its shared edge becomes a boundary of the first.
    out.clear();
    ExtractIslandBoundaryPaths64(two.mesh, two.sel, two.sel.island_polys[0], 0, 0, 0, 1, {0, 1}, true, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 4u);
    // A ring gives two paths of opposite orientation.
    IslandShape ring;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (i != 1 || j != 1) ring.cells.push_back({i, j});
    Scene r = Build({ring});
    out.clear();
    ExtractIslandBoundaryPaths64(r.mesh, r.sel, r.sel.island_polys[0], 0, 0, 0, 1, {}, false, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_LT(SignedArea(out[0]) * SignedArea(out[1]), 0.0);
}

TEST(Clustering, PairsOfSlenderIslands) {
    auto island = [](double w, double h) {
        IslandPolygon p;
        p.contours = SquareD(-w / 2, -h / 2, w, h);
        p.width = w;
        p.height = h;
        p.contourArea = w * h;
        return p;
    };
    {
        std::vector<IslandPolygon> is;
        is.push_back(island(0.30, 0.05));
        is.push_back(island(0.29, 0.04));
        const auto c = UVClusterBuilder::BuildClusters(is, 0.01, true, 0);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_TRUE(c[0].isMerged);
        EXPECT_NEAR(c[0].height, 0.05 + 0.01 + 0.04, 1e-12);
        // The box is centred on the origin.
        double mn = 1e9, mx = -1e9;
        for (const PathD& p : c[0].contours)
            for (const PointD& q : p) { mn = std::min(mn, q.y); mx = std::max(mx, q.y); }
        EXPECT_NEAR(mn + mx, 0.0, 1e-12);
        // Below scale 1 the gap widens so that it stays the padding in the tile.
        PathsD tmp;
        std::vector<ClusterMember> m;
        ClusterContoursAtScale(c[0], 0.5, tmp, &m);
        EXPECT_NEAR(m[1].offsetY - m[0].offsetY, (0.05 + 0.04) / 2 + 0.02, 1e-12);
    }
    {
        std::vector<IslandPolygon> is;
        is.push_back(island(0.30, 0.05));
        is.push_back(island(0.28, 0.05));
        EXPECT_EQ(UVClusterBuilder::BuildClusters(is, 0.01, true, 0).size(), 2u);
    }
    {
        std::vector<IslandPolygon> is;
        for (int k = 0; k < 3; ++k) is.push_back(island(0.3, 0.05));
        is.push_back(island(0.5, 0.1));
        is.push_back(island(0.3, 0.2));
        const auto c = UVClusterBuilder::BuildClusters(is, 0.01, true, 0);
        ASSERT_EQ(c.size(), 4u);
        EXPECT_TRUE(c[0].isMerged);
        size_t members = 0;
        for (const auto& x : c) members += x.members.size();
        EXPECT_EQ(members, 5u);
    }
    {
        std::vector<IslandPolygon> is;
        is.push_back(island(0.05, 0.30));
        is.push_back(island(0.05, 0.30));
        const auto c3 = UVClusterBuilder::BuildClusters(is, 0.01, true, 3);
        EXPECT_EQ(c3[0].members[0].rotationRad, 0.0);
        const auto c0 = UVClusterBuilder::BuildClusters(is, 0.01, true, 0);
        EXPECT_EQ(c0[0].members[0].rotationRad, 1.5707963267948966);
    }
}

TEST(LayoutGrid, PlacementScoresAndLimits) {
    const auto variant = FilledVariant;
    std::vector<PlacedGridCluster> pl;
    BitCanvas2D canvas;
    uint32_t failed = 99;
    ASSERT_TRUE(TryPlaceLayoutGrid({{variant(100, 50)}}, {0}, 2, pl, canvas, failed, {}, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(pl[0].x, 0);
    EXPECT_EQ(pl[0].y, 0);
    ASSERT_TRUE(TryPlaceLayoutGrid({{variant(1024, 1024)}}, {0}, 2, pl, canvas, failed, {}, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(TryPlaceLayoutGrid({{variant(1025, 10)}}, {0}, 2, pl, canvas, failed, {}, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(failed, 0u);
    // A top band: (400, 0) scores 400 and beats (0, 352) at 404.
    ASSERT_TRUE(TryPlaceLayoutGrid({{variant(400, 352)}, {variant(100, 100)}}, {0, 1}, 2, pl, canvas, failed, {},
                                   nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(pl[1].x, 400);
    EXPECT_EQ(pl[1].y, 0);
    EXPECT_TRUE(TryPlaceLayoutGrid({}, {}, 2, pl, canvas, failed, {}, nullptr, nullptr, nullptr, nullptr));
    std::atomic<bool> stop{true};
    EXPECT_FALSE(TryPlaceLayoutGrid({{variant(10, 10)}}, {0}, 2, pl, canvas, failed, {}, nullptr, nullptr, &stop, nullptr));
}

TEST(ScaleSolver, LadderOrdersAndPadding) {
    PackSettings st;
    st.resolutionX = 4096;
    st.paddingPx = 8;
    EXPECT_EQ(CanvasPaddingPx(st), 2);
    st.paddingPx = 1;
    EXPECT_EQ(CanvasPaddingPx(st), 2);
    st.resolutionX = 1024;
    st.paddingPx = 16;
    EXPECT_EQ(CanvasPaddingPx(st), 16);
    // One square of side 0.5 without rotation: the ladder's first density fits.
    std::vector<MacroCluster> one(1);
    one[0].contours = SquareD(-0.25, -0.25, 0.5, 0.5);
    one[0].width = one[0].height = 0.5;
    one[0].area = 0.25;
    one[0].members = {{0, 0, 0, 0}};
    PackSettings s;
    s.rotationMode = kRotationNone;
    s.paddingPx = 2;
    s.timeLimitSec = 0.0f;
    s.individualScaling = false;
    s.maximizeFill = false;  // no fit to the tile either: the bare bisection result
    s.maximizeFill = true;
    s.enableSqueeze = false;
    const ScaleSolveResult r = UVScaleSolver::Solve(one, s, nullptr, {});
    ASSERT_TRUE(r.ok);
    EXPECT_GE(r.scale, std::sqrt(0.76 / 0.25) * 0.999);
    EXPECT_LE(r.scale, 2.0 * 1.0);
    // Stop before Solve: no layout.
    std::atomic<bool> stop{true};
    PackTelemetry t;
    t.stop = &stop;
    EXPECT_FALSE(UVScaleSolver::Solve(one, s, &t, {}).ok);
    EXPECT_FALSE(UVScaleSolver::Solve({}, s, nullptr, {}).ok);
    const auto orders = BuildPackOrderings(one);
    EXPECT_EQ(orders.size(), 12u);
}

TEST(Broadphase, FootprintGapAndMaskPadding) {
    // Lattice disks of radius r: masks that do not overlap keep the squares
    // of their footprint pixels this far apart.
    EXPECT_DOUBLE_EQ(FootprintGapPx(1), 1.0);
    EXPECT_NEAR(FootprintGapPx(2), std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(FootprintGapPx(4), std::sqrt(40.0), 1e-12);
    for (int r = 1; r < 40; ++r) EXPECT_GE(FootprintGapPx(r), 2.0 * r - 2.0 * std::sqrt(2.0)) << r;
    // The block alone leaves one pixel between touched squares; on a disk it
    // adds about one pixel to the disk's gap.
    EXPECT_DOUBLE_EQ(FootprintGapPx(0, true), 1.0);
    EXPECT_NEAR(FootprintGapPx(1, true), std::sqrt(5.0), 1e-12);
    for (int r = 1; r < 32; ++r) EXPECT_GT(FootprintGapPx(r, true), FootprintGapPx(r)) << r;
    struct Case {
        uint32_t res, pad;
        int radius;
        bool block;
    };
    // 2 px at 2048 is one canvas pixel: the block alone holds it, one pixel
    // of growth instead of the disk's two. 16 px at 1024 asks for 16 canvas
    // pixels, which radius 8 (14.3, 15.5 with the block) misses and 9
    // (16.3) holds.
    for (const Case& c : {Case{2048, 2, 0, true}, Case{4096, 1, 0, true}, Case{1024, 2, 1, true},
                          Case{1024, 16, 9, false}, Case{2048, 16, 5, false}, Case{2048, 8, 3, false}}) {
        PackSettings st;
        st.resolutionX = c.res;
        st.paddingPx = c.pad;
        const MaskFootprint fp = MaskFootprintFor(st);
        EXPECT_EQ(fp.radius, c.radius) << c.res << " " << c.pad;
        EXPECT_EQ(fp.block, c.block) << c.res << " " << c.pad;
        EXPECT_GE(FootprintGapPx(fp.radius, fp.block), double(c.pad) / c.res * 1024 - 1e-9);
    }
}

TEST(Broadphase, SweptFootprintsKeepAPixelBetweenTouchedPixels) {
    // One set pixel swept right and down is a 2 by 2 block.
    BitCanvas2D one = BitCanvas2D::Zero(70, 1);
    one.Set(63, 0);
    one.ComputeRowSpans();
    const BitCanvas2D swept = BitGridBroadphase::SweepRightAndDown(one);
    ASSERT_EQ(swept.width, 71);
    ASSERT_EQ(swept.height, 2);
    int set = 0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 71; ++x) set += swept.Get(x, y) ? 1 : 0;
    EXPECT_EQ(set, 4);
    EXPECT_TRUE(swept.Get(63, 0) && swept.Get(64, 0) && swept.Get(63, 1) && swept.Get(64, 1));
    // Two swept single pixels collide exactly when the pixels are within
    // one pixel of each other in both directions.
    BitCanvas2D canvas = BitCanvas2D::Zero(kPackCanvasSize, kPackCanvasSize);
    BitCanvas2D dot = BitCanvas2D::Zero(1, 1);
    dot.Set(0, 0);
    dot.ComputeRowSpans();
    const BitCanvas2D block = BitGridBroadphase::SweepRightAndDown(dot);
    canvas.Stamp(block, 10, 10);
    for (int dx = -3; dx <= 3; ++dx)
        for (int dy = -3; dy <= 3; ++dy)
            EXPECT_EQ(canvas.TestCollision(block, 10 + dx, 10 + dy), std::abs(dx) <= 1 && std::abs(dy) <= 1)
                << dx << " " << dy;
    // A square's footprint at radius 0 with the block: its touched pixels
    // and one more column and row.
    const PathsD sq = SquareD(0.2, 0.2, 0.05, 0.05);
    const auto vs = BitGridBroadphase::BuildFootprintVariants(sq, {0.0f}, 1.0, 1024, MaskFootprint{0, true}, nullptr);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0].mask.width, vs[0].rasterWidth + 1);
    EXPECT_EQ(vs[0].mask.height, vs[0].rasterHeight + 1);
    // A raster 1024 pixels wide fits the canvas, but no longer once swept.
    EXPECT_EQ(BitGridBroadphase::BuildRotationVariantsAtRadius(SquareD(0, 0, 1022.5 / 1024, 0.1), {0.0f}, 1.0, 1024, 0,
                                                               nullptr)
                  .size(),
              1u);
    EXPECT_TRUE(BitGridBroadphase::BuildFootprintVariants(SquareD(0, 0, 1022.5 / 1024, 0.1), {0.0f}, 1.0, 1024,
                                                          MaskFootprint{0, true}, nullptr)
                    .empty());
}

TEST(Broadphase, OutlinePixelsReachAcrossAPixelBorderTheOutlineLiesOn) {
    // A square whose right side lies exactly on a pixel border (x = 0.25 of
    // the tile, 256 pixels): the pixels right of that border count too.
    const PathsD sq = SquareD(0.2, 0.2, 0.05, 0.05);
    auto vs = BitGridBroadphase::BuildRotationVariants(sq, {0.0f}, 1.0, 1024, 2, nullptr);
    ASSERT_EQ(vs.size(), 1u);
    BitGridBroadphase::AddOutlinePixels(vs, sq, 1.0, 1024);
    const IslandRasterVariant& v = vs[0];
    const int r = 1, row = 230 - v.originY + r;  // a row through the middle
    EXPECT_TRUE(v.mask.Get(256 - v.originX + r, row));      // the pixel right of the border
    EXPECT_TRUE(v.mask.Get(256 - v.originX + r + 1, row));  // and its disk
    EXPECT_FALSE(v.mask.Get(256 - v.originX + r + 2, row));
}

TEST(LayoutGrid, OffGridPositionsAndNoRoom) {
    const auto block = FilledVariant;
    std::vector<PlacedGridCluster> pl;
    BitCanvas2D canvas;
    uint32_t failed = 99;
    // 1018 columns taken: the free coarse point x = 1020 is refined to the
    // off-grid x = 1018. With 1021 taken, the 3-wide gap has no free coarse
    // point within reach, so it is never found.
    ASSERT_TRUE(TryPlaceLayoutGrid({{block(1018, 1024)}, {block(3, 3)}}, {0, 1}, 2, pl, canvas, failed, {}, nullptr,
                                   nullptr, nullptr, nullptr));
    EXPECT_EQ(pl[1].x, 1018);
    EXPECT_EQ(pl[1].y, 0);
    EXPECT_FALSE(TryPlaceLayoutGrid({{block(1021, 1024)}, {block(3, 3)}}, {0, 1}, 2, pl, canvas, failed, {}, nullptr,
                                    nullptr, nullptr, nullptr));
    EXPECT_EQ(failed, 1u);
    // No room for the third: it is named, and the others stay placed.
    EXPECT_FALSE(TryPlaceLayoutGrid({{block(1024, 600)}, {block(100, 100)}, {block(1000, 500)}}, {0, 1, 2}, 2, pl,
                                    canvas, failed, {}, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(failed, 2u);
    ASSERT_EQ(pl.size(), 2u);
    EXPECT_TRUE(canvas.Get(0, 0));
    EXPECT_TRUE(canvas.Get(50, 650));
}

namespace {

// The placement rule in its plain form: coarse rows and columns, each
// position by the full collision test, then the 7 by 7 refinement.
bool PlainLowestPosition(const BitCanvas2D& canvas, const std::vector<IslandRasterVariant>& vs, int& bk, int& bx,
                         int& by) {
    constexpr int S = kPackCanvasSize;
    int best = 1000000000;
    bk = -1;
    for (size_t k = 0; k < vs.size(); ++k) {
        const BitCanvas2D& m = vs[k].mask;
        const int W = m.width, H = m.height;
        if (W < 1 || W > S || H < 1 || H > S) continue;
        const int maxX = S - W, maxY = S - H;
        for (int y = 0; y <= maxY / 4 * 4; y += 4) {
            const int base = 115 * y / 100;
            if (base >= best) break;
            for (int x = 0; x <= maxX / 4 * 4; x += 4) {
                if (x + base >= best) break;
                if (canvas.TestCollision(m, x, y)) continue;
                int v = x + base, cx = x, cy = y;
                for (int y2 = std::max(0, y - 3); y2 <= std::min(maxY, y + 3); ++y2) {
                    const int b2 = 115 * y2 / 100;
                    if (b2 >= v) break;
                    for (int x2 = std::max(0, x - 3); x2 <= std::min(maxX, x + 3); ++x2) {
                        if (x2 + b2 >= std::min(v, best)) break;
                        if ((x2 == x && y2 == y) || canvas.TestCollision(m, x2, y2)) continue;
                        v = x2 + b2;
                        cx = x2;
                        cy = y2;
                        break;
                    }
                }
                if (v < best) {
                    best = v;
                    bk = int(k);
                    bx = cx;
                    by = cy;
                }
                break;
            }
        }
    }
    return true;
}

// An outline that is mostly rim: a ring with a notch cut into its side, or
// an L, so that its inner pixels say little about where it collides.
PathsD NotchedShape(std::mt19937& rng) {
    std::uniform_real_distribution<double> size(0.01, 0.25), frac(0.2, 0.8);
    const double w = size(rng), h = size(rng);
    if (rng() % 2 == 0) {
        const double a = frac(rng) * w, b = frac(rng) * h;
        return {{{0, 0}, {w, 0}, {w, b}, {a, b}, {a, h}, {0, h}}};
    }
    const double t = std::min(w, h) * 0.25;
    PathsD ring = SquareD(0, 0, w, h);
    PathD hole = {{t, t}, {t, h - t}, {w - t, h - t}, {w - t, t}};
    ring.push_back(hole);
    ring.push_back({{w * 0.4, -0.01}, {w * 0.6, -0.01}, {w * 0.6, t * 1.5}, {w * 0.4, t * 1.5}});
    return ring;
}

}  // namespace

TEST(LayoutGrid, TheLowestPositionIsThePlainRulesOnCrowdedCanvases) {
    std::mt19937 rng(20270101);
    const std::vector<float> angles = PolygonExtractor::GetAllowedAnglesRad(RotationMode(0));
    BitGridScratch scratch;
    int placed = 0, offGrid = 0, noRoom = 0;
    for (int scene = 0; scene < 12; ++scene) {
        // A few shapes strewn about, then shapes laid one after another by
        // the rule, each compared with the plain rule on the canvas the
        // earlier ones leave.
        BitCanvas2D canvas = BitCanvas2D::Zero(kPackCanvasSize, kPackCanvasSize);
        const int strewn = int(rng() % 12);
        for (int i = 0; i < strewn; ++i) {
            const auto vs = BitGridBroadphase::BuildFootprintVariants(NotchedShape(rng), angles, 1.0, kPackCanvasSize,
                                                                      MaskFootprint{1 + int(rng() % 3), false}, &scratch);
            if (vs.empty()) continue;
            const IslandRasterVariant& v = vs[rng() % vs.size()];
            canvas.Stamp(v.mask, int(rng() % kPackCanvasSize) - v.mask.width / 2,
                         int(rng() % kPackCanvasSize) - v.mask.height / 2);
        }
        std::uniform_real_distribution<double> scale(0.4, 3.0);
        for (int step = 0; step < 40; ++step) {
            const auto vs = BitGridBroadphase::BuildFootprintVariants(NotchedShape(rng), angles, scale(rng),
                                                                      kPackCanvasSize, MaskFootprint{1, rng() % 2 == 0},
                                                                      &scratch);
            int bk = -2, bx = -1, by = -1, pk = -2, px = -1, py = -1;
            ASSERT_TRUE(FindLowestPosition(canvas, vs, bk, bx, by, nullptr, nullptr));
            PlainLowestPosition(canvas, vs, pk, px, py);
            ASSERT_EQ(bk, pk) << "scene " << scene << " step " << step;
            if (pk < 0) {
                ++noRoom;
                continue;
            }
            ASSERT_EQ(bx, px) << "scene " << scene << " step " << step;
            ASSERT_EQ(by, py) << "scene " << scene << " step " << step;
            ASSERT_FALSE(canvas.TestCollision(vs[size_t(bk)].mask, bx, by));
            canvas.Stamp(vs[size_t(bk)].mask, bx, by);
            ++placed;
            if (bx % 4 != 0 || by % 4 != 0) ++offGrid;
        }
    }
    // Every outcome was met: on the coarse grid, refined off it, no room.
    EXPECT_GT(placed - offGrid, 20);
    EXPECT_GT(offGrid, 20);
    EXPECT_GT(noRoom, 20);
}

TEST(LayoutGrid, ALayoutIsThePlainRulesClusterAfterCluster) {
    // Clusters laid one after another by the placement, on an empty canvas
    // and on one with shapes already in it, then the same order replayed
    // with the plain rule on a canvas of its own: every cluster lands on the
    // same variant and pixel (the placement keeps its canvas's cover windows
    // up to date as it stamps; some masks come with their runs listed).
    std::mt19937 rng(20270102);
    const std::vector<float> angles = PolygonExtractor::GetAllowedAnglesRad(RotationMode(0));
    BitGridScratch scratch;
    std::uniform_real_distribution<double> scale(0.3, 2.5);
    for (int scene = 0; scene < 6; ++scene) {
        SCOPED_TRACE(scene);
        std::vector<std::vector<IslandRasterVariant>> variants;
        for (int c = 0; c < 30; ++c) {
            auto vs = BitGridBroadphase::BuildFootprintVariants(NotchedShape(rng), angles, scale(rng), kPackCanvasSize,
                                                                MaskFootprint{1 + int(rng() % 2), rng() % 2 == 0},
                                                                &scratch);
            if (vs.empty()) continue;
            if (c % 2 == 0)
                for (IslandRasterVariant& v : vs) MaskRunsOf(v.mask, v.runs);
            variants.push_back(std::move(vs));
        }
        BitCanvas2D fixedCanvas = BitCanvas2D::Zero(kPackCanvasSize, kPackCanvasSize);
        const bool withFixed = scene % 2 == 1;
        if (withFixed)
            for (int i = 0; i < 6; ++i) {
                const auto& v = variants[rng() % variants.size()][0];
                fixedCanvas.Stamp(v.mask, int(rng() % 900), int(rng() % 900));
            }
        const std::vector<PlacedGridCluster> noFixed;
        std::vector<uint32_t> order(variants.size());
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<PlacedGridCluster> pl;
        BitCanvas2D canvas;
        uint32_t failed = 0;
        const bool all = TryPlaceLayoutGrid(variants, order, 2, pl, canvas, failed, {},
                                            withFixed ? &fixedCanvas : nullptr, withFixed ? &noFixed : nullptr,
                                            nullptr, nullptr);
        BitCanvas2D plain = withFixed ? fixedCanvas : BitCanvas2D::Zero(kPackCanvasSize, kPackCanvasSize);
        size_t i = 0;
        for (; i < order.size(); ++i) {
            int pk = -2, px = -1, py = -1;
            PlainLowestPosition(plain, variants[order[i]], pk, px, py);
            if (pk < 0) break;
            ASSERT_LT(i, pl.size());
            EXPECT_EQ(pl[i].clusterIndex, order[i]);
            EXPECT_EQ(pl[i].variantIndex, pk) << i;
            EXPECT_EQ(pl[i].x, px) << i;
            EXPECT_EQ(pl[i].y, py) << i;
            plain.Stamp(variants[order[i]][size_t(pk)].mask, px, py);
        }
        EXPECT_EQ(all, i == order.size());
        if (!all) {
            EXPECT_EQ(failed, order[i]);
        } else {
            EXPECT_EQ(canvas.bits, plain.bits);
        }
    }
}

TEST(CoverReach, WindowsFollowStampsAndUnstampsAsAFreshBuildHasThem) {
    std::mt19937 rng(7);
    BitCanvas2D canvas = BitCanvas2D::Zero(kPackCanvasSize, kPackCanvasSize);
    for (int i = 0; i < 40; ++i) canvas.Set(int(rng() % 1024), int(rng() % 1024));
    CoverReach kept;
    kept.Build(canvas);
    for (int step = 0; step < 60; ++step) {
        // Blocks of every size up to the canvas's width, some at its edges.
        const int w = 1 + int(rng() % (step % 10 == 0 ? 1024 : 200)), h = 1 + int(rng() % 60);
        const BitCanvas2D block = FilledVariant(w, h).mask;
        const int x = step % 7 == 0 ? 1024 - w : int(rng() % uint32_t(1025 - w)), y = int(rng() % uint32_t(1025 - h));
        canvas.Stamp(block, x, y);
        kept.Update(y, y + h, x, x + w);
        // Now and then a part taken out again, as a cluster lifted to grow.
        if (step % 3 == 2) {
            const BitCanvas2D part = FilledVariant(std::max(1, w / 2), std::max(1, h / 2)).mask;
            canvas.Unstamp(part, x + w / 4, y + h / 4);
            kept.Update(y + h / 4, y + h / 4 + part.height, x + w / 4, x + w / 4 + part.width);
        }
    }
    CoverReach fresh;
    fresh.Build(canvas);
    const int words = kept.QuarterWords() + 1;
    for (int k = 0; k < CoverReach::kLevels; ++k)
        for (int p = 0; p < 4; ++p)
            for (int y = 0; y < canvas.height; ++y)
                ASSERT_TRUE(std::equal(kept.Quarter(k, p, y), kept.Quarter(k, p, y) + words, fresh.Quarter(k, p, y)))
                    << k << " " << p << " " << y;
    // A window of 2^k pixels from x holds a covered pixel exactly when the
    // canvas has one among them.
    for (int t = 0; t < 2000; ++t) {
        const int k = int(rng() % CoverReach::kLevels), y = int(rng() % 1024), x = int(rng() % 1024);
        bool any = false;
        for (int i = x; i < std::min(1024, x + (1 << k)) && !any; ++i) any = canvas.Get(i, y);
        EXPECT_EQ(kept.Covered(k, y, x), any) << k << " " << x << " " << y;
    }
    // Every window of a few whole rows, up to the canvas's right edge.
    for (int y : {0, 17, 255, 511, 700, 1023})
        for (int k = 0; k < CoverReach::kLevels; ++k)
            for (int x = 0; x < 1024; ++x) {
                bool any = false;
                for (int i = x; i < std::min(1024, x + (1 << k)) && !any; ++i) any = canvas.Get(i, y);
                ASSERT_EQ(kept.Covered(k, y, x), any) << k << " " << x << " " << y;
            }
}

TEST(ScaleSolver, SearchEdgeCases) {
    PackSettings s;
    s.rotationMode = kRotationNone;
    s.paddingPx = 2;
    s.timeLimitSec = 0.0f;
    s.individualScaling = false;
    s.enableSqueeze = false;
    // A needle of no area: A is taken as 1e-4 and nothing fits, so the result
    // is the bisection's lower bound 0.05 * sqrt(1 / A) = 5.
    std::vector<MacroCluster> needle(1);
    needle[0].contours = {{{0, 0}, {1, 0}, {1, 1e-9}, {0, 1e-9}}};
    needle[0].width = 1;
    needle[0].height = 1e-9;
    needle[0].area = 0.0;
    needle[0].members = {{0, 0, 0, 0}};
    const ScaleSolveResult none = UVScaleSolver::Solve(needle, s, nullptr, {});
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(none.placements.empty());
    EXPECT_DOUBLE_EQ(none.scale, 0.05 * std::sqrt(1.0 / 1e-4));
    // Room beside a fixed cluster at the islands' own size: scale 1 holds,
    // the ladder is skipped, and the fit to the tile never runs.
    std::vector<MacroCluster> small(1);
    small[0].contours = SquareD(-0.05, -0.05, 0.1, 0.1);
    small[0].width = small[0].height = 0.1;
    small[0].area = 0.01;
    small[0].members = {{0, 0, 0, 0}};
    PlacedCluster f;
    f.isFixed = true;
    f.contours = SquareD(0.5, 0.5, 0.3, 0.3);
    const ScaleSolveResult withFixed = UVScaleSolver::Solve(small, s, nullptr, {f});
    ASSERT_TRUE(withFixed.ok);
    EXPECT_EQ(withFixed.iterations, 12);
    EXPECT_GE(withFixed.scale, 1.0);
    ASSERT_EQ(withFixed.placements.size(), 2u);
    EXPECT_TRUE(withFixed.placements[0].isFixed);
    EXPECT_LE(withFixed.placements[1].maxX, 0.5);  // bottom-left of the fixed square
}

TEST(ScaleGrowth, PerturbationMovesTailEntriesForward) {
    // The perturbation written out: each move takes the entry b places from
    // the end (b from the first draw, within the last third) and puts it in
    // the first half (the place from the second draw).
    auto reference = [](std::vector<uint32_t> o, std::mt19937 rng) {
        const size_t n = o.size();
        if (n <= 4) return o;
        const size_t moves = n <= 19 ? 2 : std::min<size_t>(n / 10, 8);
        for (size_t k = 0; k < moves; ++k) {
            const uint32_t d1 = rng(), d2 = rng();
            const size_t b = n == 5 ? 0 : d1 % (n / 3);
            const uint32_t v = o[n - 1 - b];
            o.erase(o.begin() + ptrdiff_t(n - 1 - b));
            o.insert(o.begin() + ptrdiff_t(d2 % ((n - 1) / 2)), v);
        }
        return o;
    };
    for (size_t n : {1u, 4u, 5u, 20u, 80u, 200u}) {
        std::vector<uint32_t> base(n);
        std::iota(base.begin(), base.end(), 0u);
        for (uint32_t tid = 0; tid < 3; ++tid) {
            std::mt19937 rng(1337 + 7919 * tid);
            std::vector<uint32_t> o = base;
            PerturbPackOrdering(o, rng);
            EXPECT_EQ(o, reference(base, std::mt19937(1337 + 7919 * tid))) << n;
            if (n <= 4) {
                EXPECT_EQ(o, base);
            }
            if (n == 5) {
                EXPECT_TRUE(o[0] == 3 || o[1] == 3) << "the last entry moves to the front";
            }
        }
    }
}

TEST(LayoutRefinement, SqueezeAndFitToTheTile) {
    // Squeeze: a lone cluster slides to the origin; a fixed one stays.
    CachedVariantSet set;
    IslandRasterVariant v;
    v.mask = BitCanvas2D::Zero(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) v.mask.Set(x, y);
    v.mask.ComputeRowSpans();
    set.variants = {{v}};
    std::vector<PlacedGridCluster> pl(2);
    pl[0].isFixed = true;
    pl[0].x = 500;
    pl[0].y = 500;
    pl[1].clusterIndex = 0;
    pl[1].x = 100;
    pl[1].y = 50;
    pl[1].maskWidth = 40;
    pl[1].maskHeight = 30;
    BitCanvas2D canvas = BitCanvas2D::Zero(1024, 1024);
    canvas.Stamp(v.mask, 100, 50);
    SqueezeLayout(pl, canvas, set);
    EXPECT_EQ(pl[1].x, 0);
    EXPECT_EQ(pl[1].y, 0);
    EXPECT_EQ(pl[0].x, 500);
    EXPECT_TRUE(canvas.Get(0, 0));
    EXPECT_FALSE(canvas.Get(100, 50));
    // Fit: a 960 by 600 layout grows by 1024 / 960 and is centred in y.
    auto layout = [](int w, int h) {
        std::vector<PlacedGridCluster> p(1);
        p[0].x = 10;
        p[0].y = 20;
        p[0].maskWidth = w;
        p[0].maskHeight = h;
        return p;
    };
    const TileFit f = FitLayoutToTile(layout(960, 600));
    EXPECT_NEAR(f.k, 1024.0 / 960.0, 1e-12);
    EXPECT_NEAR(f.offsetY, (1 - 1024.0 / 960.0 * 600 / 1024) / 2, 1e-12);
    EXPECT_NEAR(f.offsetY, 0.1875, 1e-12);
    EXPECT_EQ(f.offsetX, 0.0);
    EXPECT_EQ(f.minX, 10.0 / 1024);
    EXPECT_EQ(f.minY, 20.0 / 1024);
    EXPECT_EQ(FitLayoutToTile(layout(1024, 100)).k, 1.0);
    EXPECT_EQ(FitLayoutToTile(layout(890, 100)).k, 1.0);   // k above 1.15
    EXPECT_NEAR(FitLayoutToTile(layout(1023, 100)).k, 1024.0 / 1023.0, 1e-12);
}

TEST(LayoutRefinement, IndividualEnlargementLimits) {
    // A large square and a small one with room to spare beside it: the small
    // one grows to the largest allowed factor (3 counts as 2), or not at all
    // when that is 1.001 or less.
    std::vector<MacroCluster> cl(2);
    cl[0].contours = SquareD(-0.25, -0.25, 0.5, 0.5);
    cl[0].width = cl[0].height = 0.5;
    cl[0].area = 0.25;
    cl[0].members = {{0, 0, 0, 0}};
    cl[1].contours = SquareD(-0.005, -0.005, 0.01, 0.01);
    cl[1].width = cl[1].height = 0.01;
    cl[1].area = 1e-4;
    cl[1].members = {{1, 0, 0, 0}};
    struct Case {
        float maxScale;
        double want;
    };
    for (const Case& c : {Case{1.001f, 1.0}, Case{1.3f, 1.3f}, Case{3.0f, 2.0}}) {
        PackSettings s;
        s.rotationMode = kRotationNone;
        s.paddingPx = 2;
        s.timeLimitSec = 0.0f;
        s.enableSqueeze = false;
        s.maxIndividualScale = c.maxScale;
        s.maximizeFill = false;  // one placement at scale 1, then the enlargement
        const ScaleSolveResult r = UVScaleSolver::Solve(cl, s, nullptr, {});
        ASSERT_TRUE(r.ok);
        // The smaller cluster goes first, so it finds the room it wants.
        for (const PlacedCluster& p : r.placements)
            if (p.clusterIndex == 1) {
                EXPECT_DOUBLE_EQ(p.scale, c.want) << c.maxScale;
            }
    }
}

TEST(LayoutRefinement, OnlyAClusterDenseInTrianglesAndStretchedIsHeldAtTheCommonScale) {
    // A large cluster at the layout's density beside a small one: held only
    // when its share of the triangles is 8 times its share of the surface
    // or more, at least 0.2 % of all, and that ratio times the log of its
    // typical triangle's stretch (the geometric mean over its triangles of
    // UV area per surface area, against the layout's) is 2 or more.
    struct Case {
        const char* name;
        uint64_t triangles;  // of the small cluster; the large one has 9,900
        double surface;      // its share of the surface
        double typical;      // its triangles' geometric mean UV area per surface area
        uint8_t held;
    };
    const double e = std::exp(1.0);
    for (const Case& c : {Case{"dense and stretched", 10000, 0.01, 1.5, 1},
                          Case{"dense at the density", 10000, 0.01, 1.0, 0},
                          Case{"dense, slightly stretched", 10000, 0.01, 1.03, 0},
                          Case{"dense and compressed", 10000, 0.01, 0.5, 0},
                          Case{"sparse and very stretched", 100, 0.01, 20.0, 0},
                          Case{"stretched just enough", 1900, 0.01, 1.14, 1},
                          Case{"stretched not enough", 1900, 0.01, 1.12, 0},
                          Case{"just dense", 900, 0.01, e, 1},
                          Case{"just not dense", 800, 0.01, e, 0},
                          Case{"dense but a few", 19, 1e-5, 1.5, 0},
                          Case{"dense and just enough", 21, 1e-5, 1.5, 1}}) {
        std::vector<MacroCluster> cl(2);
        cl[0].surfaceArea = cl[0].uvArea = 1.0 - c.surface;
        cl[0].triangles = cl[0].ratioTriangles = 9900;
        cl[1].surfaceArea = cl[1].uvArea = c.surface;
        cl[1].triangles = cl[1].ratioTriangles = c.triangles;
        cl[1].logAreaRatioSum = double(c.triangles) * std::log(c.typical);
        const std::vector<uint8_t> held = ClustersHeldAtCommonScale(cl);
        ASSERT_EQ(held.size(), 2u) << c.name;
        EXPECT_EQ(held[0], 0) << c.name;
        EXPECT_EQ(held[1], c.held) << c.name;
    }
    // No triangles or no surface to go by: nothing is held.
    std::vector<MacroCluster> bare(2);
    EXPECT_EQ(ClustersHeldAtCommonScale(bare), std::vector<uint8_t>(2, 0));
    EXPECT_TRUE(ClustersHeldAtCommonScale({}).empty());
}

TEST(LayoutRefinement, EnlargementCapsKeepTheFullFactorToAFewTrianglesOfTheSmallest) {
    // Clusters by area (smallest first, ties by index) take the full factor
    // while their share of all triangles stays within the budget; the rest
    // take the shared factor. A cluster past a refused one may still fit.
    struct Case {
        const char* name;
        std::vector<double> area;
        std::vector<uint64_t> triangles;
        double fmax;
        std::vector<double> caps;
    };
    const double f = kSharedEnlargeFactor;
    for (const Case& c :
         {Case{"no triangles to go by", {1.0, 2.0}, {0, 0}, 1.3, {1.3, 1.3}},
          Case{"smallest within the budget", {0.01, 1.0}, {4, 996}, 1.3, {1.3, f}},
          Case{"smallest too many", {0.01, 1.0}, {6, 994}, 1.3, {f, f}},
          Case{"order by area, not by index", {1.0, 0.01}, {996, 4}, 1.3, {f, 1.3}},
          Case{"a later one still fits", {0.01, 0.02, 1.0, 0.5}, {3, 10, 985, 2}, 1.3, {1.3, f, f, 1.3}},
          Case{"equal areas by index", {0.01, 0.01, 1.0}, {3, 3, 994}, 1.3, {1.3, f, f}},
          Case{"full factor below the shared one", {0.01, 1.0}, {1, 999}, 1.05, {1.05, 1.05}},
          Case{"no clusters", {}, {}, 1.3, {}}}) {
        std::vector<MacroCluster> cl(c.area.size());
        for (size_t i = 0; i < cl.size(); ++i) {
            cl[i].area = c.area[i];
            cl[i].triangles = c.triangles[i];
        }
        EXPECT_EQ(ClusterEnlargeCaps(cl, c.fmax), c.caps) << c.name;
    }
}

TEST(LayoutRefinement, AClusterOfManyTrianglesGrowsLessThanASmallOne) {
    // Two squares with room all around: the one of few triangles takes the
    // largest factor, the one that holds nearly all of them only the shared
    // factor, so that its triangles do not all lie off the common density.
    std::vector<MacroCluster> cl(2);
    for (size_t i = 0; i < 2; ++i) {
        cl[i].contours = SquareD(-0.025, -0.025, 0.05, 0.05);
        cl[i].width = cl[i].height = 0.05;
        cl[i].area = 0.0025 * (1.0 + double(i));
        cl[i].members = {{uint32_t(i), 0, 0, 0}};
    }
    cl[0].triangles = 2;
    cl[1].triangles = 998;
    PackSettings s;
    s.rotationMode = kRotationNone;
    s.paddingPx = 2;
    s.timeLimitSec = 0.0f;
    s.enableSqueeze = false;
    s.maxIndividualScale = 1.3f;
    s.maximizeFill = false;
    const ScaleSolveResult r = UVScaleSolver::Solve(cl, s, nullptr, {});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.placements.size(), 2u);
    for (const PlacedCluster& p : r.placements) {
        const double expected = p.clusterIndex == 0 ? double(1.3f) : kSharedEnlargeFactor;
        EXPECT_DOUBLE_EQ(p.scale, expected) << p.clusterIndex;
        EXPECT_NEAR(p.maxX - p.minX, 0.05 * expected, 1e-9) << p.clusterIndex;
    }
}

TEST(LayoutRefinement, AClusterBoxedInGrowsWhereThereIsRoom) {
    // A small square laid in a pocket between two fixed blocks has little
    // room to grow where it lies: the second pass moves it to the open
    // canvas, where it takes the largest factor. The fixed blocks stay.
    std::vector<MacroCluster> cl(1);
    cl[0].contours = SquareD(-0.025, -0.025, 0.05, 0.05);
    cl[0].width = cl[0].height = 0.05;
    cl[0].area = 0.0025;
    cl[0].members = {{0, 0, 0, 0}};
    PlacedCluster right, below;
    right.isFixed = below.isFixed = true;
    right.contours = SquareD(0.06, 0.0, 0.1, 0.16);
    below.contours = SquareD(0.0, 0.06, 0.06, 0.1);
    PackSettings s;
    s.rotationMode = kRotationNone;
    s.paddingPx = 2;
    s.timeLimitSec = 0.0f;
    s.enableSqueeze = false;
    s.maxIndividualScale = 1.3f;
    s.maximizeFill = false;  // one placement at scale 1: into the pocket
    const ScaleSolveResult r = UVScaleSolver::Solve(cl, s, nullptr, {right, below});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.placements.size(), 3u);
    int moved = 0;
    for (const PlacedCluster& p : r.placements) {
        if (p.isFixed) continue;
        ++moved;
        EXPECT_DOUBLE_EQ(p.scale, double(1.3f));
        EXPECT_TRUE(p.minX >= 0.16 || p.minY >= 0.16) << p.minX << ", " << p.minY;
        EXPECT_NEAR(p.maxX - p.minX, 0.05 * double(1.3f), 1e-9);
    }
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(r.placements[0].contours[0][0].x, 0.06);
    EXPECT_EQ(r.placements[1].contours[0][0].y, 0.06);
}

TEST(LayoutRefinement, AClusterMovedToASmallHoleGrowsAsMuchOnEightThreadsAsOnOne) {
    // The square sits in a tight pocket; the only free room elsewhere is a
    // hole too small for the largest factor, so the second pass moves it at
    // the least gain and bisects up to what the hole holds. The masks of
    // that least gain are built before the pass on many threads.
    std::vector<MacroCluster> cl(1);
    cl[0].contours = SquareD(-0.025, -0.025, 0.05, 0.05);
    cl[0].width = cl[0].height = 0.05;
    cl[0].area = 0.0025;
    cl[0].members = {{0, 0, 0, 0}};
    const double h = 0.07;
    std::vector<PlacedCluster> fixed;
    for (const PathsD& box : {SquareD(0.055, 0.0, 0.945, 0.16), SquareD(0.0, 0.055, 0.055, 0.105),
                              SquareD(0.0, 0.16, 0.5, 0.84), SquareD(0.5 + h, 0.16, 0.5 - h, 0.84),
                              SquareD(0.5, 0.16, h, 0.34), SquareD(0.5, 0.5 + h, h, 0.5 - h)}) {
        PlacedCluster f;
        f.isFixed = true;
        f.contours = box;
        fixed.push_back(f);
    }
    PackSettings s;
    s.rotationMode = kRotationNone;
    s.paddingPx = 2;
    s.timeLimitSec = 0.0f;
    s.enableSqueeze = false;
    s.maxIndividualScale = 1.3f;
    s.maximizeFill = false;
    const int before = omp_get_max_threads();
    double factor[2] = {0.0, 0.0}, cornerX[2] = {0.0, 0.0}, cornerY[2] = {0.0, 0.0};
    for (const int threads : {1, 8}) {
        omp_set_num_threads(threads);
        const ScaleSolveResult r = UVScaleSolver::Solve(cl, s, nullptr, fixed);
        ASSERT_TRUE(r.ok);
        for (const PlacedCluster& p : r.placements) {
            if (p.isFixed) continue;
            factor[threads == 8] = p.scale;
            cornerX[threads == 8] = p.minX;
            cornerY[threads == 8] = p.minY;
            EXPECT_GE(p.minX, 0.5) << threads;
            EXPECT_GE(p.minY, 0.5) << threads;
            EXPECT_LE(p.maxX, 0.5 + h) << threads;
            EXPECT_LE(p.maxY, 0.5 + h) << threads;
        }
    }
    omp_set_num_threads(before);
    EXPECT_GT(factor[0], 1.1);
    EXPECT_LT(factor[0], 1.29);
    EXPECT_EQ(factor[0], factor[1]);
    EXPECT_EQ(cornerX[0], cornerX[1]);
    EXPECT_EQ(cornerY[0], cornerY[1]);
}

TEST(Extraction, OutlinesCappedInPointsStillHoldTheirIslands) {
    // A comb of 150 one-cell teeth: its border has more than 512 points and
    // the point cap drops the teeth. The outline is grown by what the cap
    // may cut, so every corner of the island still lies inside it.
    using namespace pack_test;
    IslandShape comb;
    for (int i = 0; i < 300; ++i) {
        comb.cells.push_back({i, 0});
        if (i % 2 == 0) comb.cells.push_back({i, 1});
    }
    comb.uvScale = 0.002;
    Scene s = Build({comb});
    PackSettings st;
    st.rotationMode = kRotationNone;
    int tu = 0, tv = 0;
    const auto islands = PolygonExtractor::ExtractIslands(s.mesh, s.sel, {}, {}, st, tu, tv, nullptr);
    ASSERT_EQ(islands.size(), 1u);
    const IslandPolygon& r = islands[0];
    size_t points = 0;
    for (const PathD& p : r.contours) points += p.size();
    EXPECT_LE(points, 512u);
    auto inside = [&](double x, double y) {
        bool in = false;
        for (const PathD& p : r.contours)
            for (size_t k = 0, j = p.size() - 1; k < p.size(); j = k++) {
                const PointD& a = p[k];
                const PointD& b = p[j];
                if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
            }
        return in;
    };
    for (size_t k = 0; k < r.localX.size(); ++k)
        ASSERT_TRUE(inside(r.localX[k], r.localY[k])) << k << ": " << r.localX[k] << ", " << r.localY[k];
}

TEST(ShelfRows, MasksOnRowsAroundWhatTheCanvasHolds) {
    // Each case: block sizes, an optional fixed block already on the canvas,
    // whether all fit, and whether the placement is cancelled first.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> blocks;
        bool fixedBlock;  // 600 x 300 at (200, 0)
        bool fits;
        bool cancelled;
    };
    const std::vector<Case> cases = {
        {"empty canvas, tallest first", {{100, 50}, {300, 200}, {80, 120}, {1024, 10}}, false, true, false},
        {"around a fixed block", {{300, 200}, {300, 200}, {300, 200}, {100, 400}}, true, true, false},
        {"more than the canvas holds", std::vector<std::pair<int, int>>(5, {500, 500}), false, false, false},
        {"wider than the canvas", {{1025, 4}}, false, false, false},
        {"cancelled", {{10, 10}}, false, false, true},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<IslandRasterVariant>> vs;
        for (auto [w, h] : c.blocks) vs.push_back({FilledVariant(w, h)});
        BitCanvas2D canvas = BitCanvas2D::Zero(kPackCanvasSize, kPackCanvasSize);
        std::vector<PlacedGridCluster> out;
        if (c.fixedBlock) {
            canvas.Stamp(FilledVariant(600, 300).mask, 200, 0);
            out.push_back({});
            out.back().isFixed = true;
        }
        const BitCanvas2D before = canvas;
        const std::atomic<bool> cancel{c.cancelled};
        const bool ok = PlaceMasksOnShelves(vs, canvas, out, &cancel);
        ASSERT_EQ(ok, c.fits) << c.name;
        if (!ok) {
            EXPECT_EQ(out.size(), c.fixedBlock ? 1u : 0u) << c.name;
            EXPECT_EQ(canvas.bits, before.bits) << c.name;
            continue;
        }
        ASSERT_EQ(out.size(), c.blocks.size() + (c.fixedBlock ? 1u : 0u)) << c.name;
        // Every block on the canvas, none over another or over the fixed one:
        // the set pixels add up.
        int sum = c.fixedBlock ? 600 * 300 : 0;
        std::vector<int> seen(c.blocks.size(), 0);
        for (const PlacedGridCluster& p : out) {
            if (p.isFixed) continue;
            const auto [w, h] = c.blocks[p.clusterIndex];
            EXPECT_EQ(p.maskWidth, w);
            EXPECT_EQ(p.maskHeight, h);
            EXPECT_GE(p.x, 0);
            EXPECT_GE(p.y, 0);
            EXPECT_LE(p.x + w, kPackCanvasSize) << c.name;
            EXPECT_LE(p.y + h, kPackCanvasSize) << c.name;
            EXPECT_EQ(p.variantIndex, 0);
            sum += w * h;
            ++seen[p.clusterIndex];
        }
        EXPECT_EQ(CountBits(canvas), sum) << c.name;
        for (int k : seen) EXPECT_EQ(k, 1) << c.name;
    }
}

TEST(ShelfRows, ScaleFromTheBoxesAndLyingDown) {
    std::vector<MacroCluster> cl(2);
    cl[0].width = 0.5;
    cl[0].height = 0.25;
    cl[1].width = 0.1;
    cl[1].height = 0.4;
    // Border 2 * 1 + 3 = 5 pixels: at the estimate the grown boxes cover the
    // share asked for, unless a box would leave the canvas first.
    const double s = ShelfScaleEstimate(cl, 1, 0.5, 1e300);
    auto covered = [&](double k) {
        double a = 0;
        for (const MacroCluster& c : cl) a += (k * c.width * 1024 + 5) * (k * c.height * 1024 + 5);
        return a;
    };
    EXPECT_NEAR(covered(s), 0.5 * 1024 * 1024, 1.0);
    EXPECT_DOUBLE_EQ(ShelfScaleEstimate(cl, 1, 0.5, 0.25), 0.25);
    EXPECT_NEAR(ShelfScaleEstimate(cl, 1, 10.0, 1e300), (1024.0 - 5) / (0.5 * 1024), 1e-9);
    EXPECT_EQ(ShelfScaleEstimate({}, 1, 0.5, 1e300), 1e300);
    const auto none = PolygonExtractor::GetAllowedAnglesRad(kRotationNone);
    const auto quarter = PolygonExtractor::GetAllowedAnglesRad(kRotation90);
    EXPECT_EQ(ShelfAngle(0.1, 0.4, none), 0.0f);
    EXPECT_FLOAT_EQ(ShelfAngle(0.1, 0.4, quarter), 1.5707963f);
    EXPECT_EQ(ShelfAngle(0.4, 0.1, quarter), 0.0f);
}

TEST(ScaleSolver, TimeLimitBeforeTheFirstLayout) {
    // A clock that is past the limit from the start: the ladder's first
    // attempt ends at once. A timed pack still returns a layout, the rows of
    // masks laid before the search; an untimed one knows no limit; a stop
    // before the rows are laid leaves nothing; with no room at all there is
    // no layout either, and the search does not run on.
    std::vector<MacroCluster> cl;
    for (int k = 0; k < 6; ++k) {
        MacroCluster c;
        const double w = 0.1 + 0.05 * k, h = 0.3 - 0.03 * k;
        c.contours = SquareD(-w / 2, -h / 2, w, h);
        c.width = w;
        c.height = h;
        c.area = w * h;
        c.members = {{uint32_t(k), 0, 0, 0}};
        cl.push_back(c);
    }
    PlacedCluster everything;
    everything.isFixed = true;
    everything.contours = SquareD(0, 0, 1, 1);
    struct Case {
        const char* name;
        float limit;
        bool stop;
        bool fixedEverywhere;
        bool ok;
        bool rows;
        bool reached;
    };
    for (const Case& c : {Case{"timed", 2.0f, false, false, true, true, true},
                          Case{"untimed", 0.0f, false, false, true, false, false},
                          Case{"stopped", 2.0f, true, false, false, false, false},
                          Case{"no room", 2.0f, false, true, false, false, true}}) {
        PackSettings s;
        s.rotationMode = kRotation90;
        s.paddingPx = 4;
        s.resolutionX = 1024;
        s.timeLimitSec = c.limit;
        std::atomic<int> reads{0};
        const SolveClock late = [&] {
            ++reads;
            return 1e6;
        };
        std::atomic<bool> stop{c.stop};
        PackTelemetry t;
        t.stop = &stop;
        std::vector<PlacedCluster> fixed;
        if (c.fixedEverywhere) fixed.push_back(everything);
        const ScaleSolveResult r = UVScaleSolver::Solve(cl, s, &t, fixed, late);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.fromShelfRows, c.rows) << c.name;
        // Only the clock says the limit was reached, never the user's stop.
        EXPECT_EQ(r.reachedTimeLimit, c.reached) << c.name;
        if (c.limit > 0.0f && !c.stop) {
            EXPECT_GT(reads.load(), 0) << c.name;
        }
        if (!r.ok) {
            EXPECT_TRUE(r.placements.empty()) << c.name;
            // At most the attempts at the islands' own size and the first
            // ladder step were started.
            EXPECT_LE(r.iterations, 24) << c.name;
            continue;
        }
        ASSERT_EQ(r.placements.size(), cl.size()) << c.name;
        // The placed outlines lie in the tile and at least the padding apart
        // (they are rectangles, so their boxes are their outlines).
        for (size_t i = 0; i < r.placements.size(); ++i) {
            const PlacedCluster& a = r.placements[i];
            EXPECT_GE(a.minX, -1e-9);
            EXPECT_GE(a.minY, -1e-9);
            EXPECT_LE(a.maxX, 1 + 1e-9);
            EXPECT_LE(a.maxY, 1 + 1e-9);
            for (size_t j = 0; j < i; ++j) {
                const PlacedCluster& b = r.placements[j];
                const double dx = std::max({0.0, b.minX - a.maxX, a.minX - b.maxX});
                const double dy = std::max({0.0, b.minY - a.maxY, a.minY - b.maxY});
                EXPECT_GE(std::hypot(dx, dy), 4.0 / 1024 - 1e-7) << c.name << " " << i << " " << j;
            }
        }
        EXPECT_GT(r.coverage, 0.1) << c.name;
    }
}

TEST(ScaleSolver, ASearchThatEndsOnItsOwnHasNotReachedItsLimit) {
    // A clock that never moves: the growth ends by its own rule (a run of
    // failures or its round count), the enlargement has every cluster, and
    // the result does not say the time ran out, whatever the clock of the
    // pack around it (the outlines' time before the search is not the
    // search's).
    std::vector<MacroCluster> cl;
    for (int k = 0; k < 9; ++k) {
        MacroCluster c;
        const double w = 0.05 + 0.02 * k, h = 0.2 - 0.015 * k;
        c.contours = SquareD(-w / 2, -h / 2, w, h);
        c.width = w;
        c.height = h;
        c.area = w * h;
        c.members = {{uint32_t(k), 0, 0, 0}};
        cl.push_back(c);
    }
    PackSettings s;
    s.rotationMode = kRotation90;
    s.paddingPx = 4;
    s.resolutionX = 1024;
    s.timeLimitSec = 2.0f;
    const SolveClock still = [] { return 0.0; };
    const ScaleSolveResult r = UVScaleSolver::Solve(cl, s, nullptr, {}, still);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.fromShelfRows);
    EXPECT_FALSE(r.reachedTimeLimit);
    EXPECT_EQ(r.placements.size(), cl.size());
}

TEST(FinalPack, TheOutlinesOfALargeMeshGetTimeOfTheirOwn) {
    // The limit is the search's; the outlines get it and a share that grows
    // with the corners, so that twelve million triangles are traced before
    // a five-second limit runs out.
    EXPECT_DOUBLE_EQ(OutlineSeconds(5.0f, 0), 5.0);
    EXPECT_DOUBLE_EQ(OutlineSeconds(0.0f, 0), 0.0);
    EXPECT_GE(OutlineSeconds(5.0f, 36'000'000) - 5.0, 15.0);
    EXPECT_LT(OutlineSeconds(5.0f, 3'000) - 5.0, 0.01);
    EXPECT_LT(OutlineSeconds(5.0f, 3'000'000), OutlineSeconds(5.0f, 12'000'000));
}

namespace {

// The minimum-area box angle by a full scan of the hull for every edge: the
// plain form the calipers must agree with.
double MinAreaAngleByFullScans(std::vector<UvPoint> pts) {
    std::sort(pts.begin(), pts.end(), [](const UvPoint& a, const UvPoint& b) {
        return a.u != b.u ? a.u < b.u : a.v < b.v;
    });
    std::vector<UvPoint> uniq;
    for (const UvPoint& p : pts)
        if (uniq.empty() || std::fabs(p.u - uniq.back().u) > 1e-6f || std::fabs(p.v - uniq.back().v) > 1e-6f)
            uniq.push_back(p);
    if (uniq.size() < 3) return 0.0;
    auto cross = [](const UvPoint& o, const UvPoint& a, const UvPoint& b) {
        return (double(a.u) - o.u) * (double(b.v) - o.v) - (double(a.v) - o.v) * (double(b.u) - o.u);
    };
    std::vector<UvPoint> hull(2 * uniq.size());
    size_t k = 0;
    for (const UvPoint& p : uniq) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    for (size_t i = uniq.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], uniq[i]) <= 0) --k;
        hull[k++] = uniq[i];
    }
    hull.resize(k - 1);
    const size_t m = hull.size();
    if (m < 3) return 0.0;
    double bestArea = 1e300, bestAngle = 0.0;
    for (size_t e = 0; e < m; ++e) {
        const UvPoint& a = hull[(e + m - 1) % m];
        const UvPoint& b = hull[e];
        double dx = double(b.u) - a.u, dy = double(b.v) - a.v;
        const double len = std::hypot(dx, dy);
        if (len < 1e-12) continue;
        dx /= len;
        dy /= len;
        double mnE = 1e300, mxE = -1e300, mxN = -1e300;
        for (const UvPoint& p : hull) {
            mnE = std::min(mnE, dx * p.u + dy * p.v);
            mxE = std::max(mxE, dx * p.u + dy * p.v);
            mxN = std::max(mxN, -dy * p.u + dx * p.v);
        }
        const double extE = mxE - mnE, extN = mxN - (-dy * a.u + dx * a.v);
        if (extE * extN < bestArea) {
            bestArea = extE * extN;
            bestAngle = extN > extE ? M_PI / 2 - std::atan2(dy, dx) : -std::atan2(dy, dx);
        }
    }
    return bestAngle;
}

// The area of the box of the points turned by `angle`.
double TurnedBoxArea(const std::vector<UvPoint>& pts, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
    for (const UvPoint& p : pts) {
        const double u = c * p.u - s * p.v, v = s * p.u + c * p.v;
        u0 = std::min(u0, u);
        u1 = std::max(u1, u);
        v0 = std::min(v0, v);
        v1 = std::max(v1, v);
    }
    return (u1 - u0) * (v1 - v0);
}

}  // namespace

TEST(MinAreaBox, CalipersAgreeWithAFullScanPerEdge) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    struct Row {
        const char* name;
        std::vector<UvPoint> pts;
    };
    std::vector<Row> rows;
    auto ring = [](size_t n, double rx, double ry, double turn) {
        std::vector<UvPoint> p;
        for (size_t i = 0; i < n; ++i) {
            const double t = 2.0 * M_PI * double(i) / double(n);
            const double x = rx * std::cos(t), y = ry * std::sin(t);
            p.push_back({float(x * std::cos(turn) - y * std::sin(turn)), float(x * std::sin(turn) + y * std::cos(turn))});
        }
        return p;
    };
    rows.push_back({"turned rectangle", {{0, 0}, {4, 1}, {3.5f, 3}, {-0.5f, 2}}});
    rows.push_back({"thin turned ellipse", ring(400, 3.0, 0.4, 0.3)});
    rows.push_back({"20,000-point ring", ring(20000, 1.0, 0.8, -0.7)});
    for (int k = 0; k < 6; ++k) {
        std::vector<UvPoint> p(size_t(20 + 300 * k));
        for (UvPoint& q : p) q = {d(rng) * (1.0f + float(k)), d(rng)};
        rows.push_back({"random cloud", p});
    }
    rows.push_back({"two points", {{0, 0}, {1, 1}}});
    rows.push_back({"collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}});
    for (const Row& r : rows) {
        const double fast = ComputeMinAreaOBBAngle(r.pts);
        const double full = MinAreaAngleByFullScans(r.pts);
        // Equal boxes may be reached from different edges by a rounding
        // difference; the areas must agree and the long side lie along u.
        const double fa = TurnedBoxArea(r.pts, fast), ra = TurnedBoxArea(r.pts, full);
        EXPECT_NEAR(fa, ra, 1e-9 * std::max(1.0, ra)) << r.name;
        EXPECT_NEAR(fast, full, 1e-9) << r.name;
    }
}

// The placed islands' corners against the tile's edges, read in stretches:
// a large island whose only corner past an edge lies deep in a later
// stretch, a stacked copy past the other edge that moves with its owner, an
// island past both edges of one direction and one not placed at all.
TEST(PlacedCorners, ShiftIntoTileAndOutsideCountOverStretches) {
    constexpr uint32_t kBig = 200000;
    std::vector<float> uvs;
    auto addLoops = [&](std::vector<uint32_t>& loops, uint32_t n, float u0, float v0) {
        for (uint32_t k = 0; k < n; ++k) {
            loops.push_back(uint32_t(uvs.size() / 2));
            uvs.push_back(u0 + 0.5f * float(k % 97) / 97.0f);
            uvs.push_back(v0 + 0.5f * float(k % 89) / 89.0f);
        }
    };
    std::vector<IslandPolygon> islands(4);
    addLoops(islands[0].loops, kBig, 0.2f, 0.2f);
    const uint32_t deep = islands[0].loops[150001];
    uvs[2 * deep] = -3e-7f;  // past the left edge, in the third stretch
    addLoops(islands[1].loops, 10, 0.1f, 0.3f);
    islands[1].stackMembers.resize(1);
    addLoops(islands[1].stackMembers[0].loops, 70000, 0.1f, 0.3f);
    const uint32_t high = islands[1].stackMembers[0].loops[69000];
    uvs[2 * high + 1] = 1.0f + 2.5e-7f;  // the copy past the top edge
    addLoops(islands[2].loops, 10, 0.3f, 0.3f);
    uvs[2 * islands[2].loops[3]] = -1e-6f;
    uvs[2 * islands[2].loops[4]] = 1.0f + 1e-6f;  // past both edges in u
    addLoops(islands[3].loops, 10, 0.3f, 0.3f);
    uvs[2 * islands[3].loops[0]] = -0.5f;  // not placed: never read or moved
    const std::vector<uint32_t> placed = {0, 1, 2};

    EXPECT_EQ(IslandsOutsideTile(islands, placed, uvs, 0, 0), 0u);
    std::vector<float> far = uvs;
    far[2 * islands[0].loops[kBig - 1]] = -2e-4f;
    EXPECT_EQ(IslandsOutsideTile(islands, placed, far, 0, 0), 1u);
    far[2 * islands[1].stackMembers[0].loops[5] + 1] = 1.0f + 3e-4f;
    EXPECT_EQ(IslandsOutsideTile(islands, placed, far, 0, 0), 2u);
    EXPECT_EQ(IslandsOutsideTile(islands, {3}, uvs, 0, 0), 1u);

    const std::vector<float> before = uvs;
    ShiftIntoTile(islands, placed, uvs, 0, 0);
    const float du = -3e-7f - 0.0f, dv = (1.0f + 2.5e-7f) - 1.0f;
    for (uint32_t l : islands[0].loops) {
        ASSERT_EQ(uvs[2 * l], before[2 * l] - du) << l;
        ASSERT_EQ(uvs[2 * l + 1], before[2 * l + 1]) << l;
    }
    EXPECT_EQ(uvs[2 * deep], 0.0f);
    for (const std::vector<uint32_t>* loops : {&islands[1].loops, &islands[1].stackMembers[0].loops})
        for (uint32_t l : *loops) {
            ASSERT_EQ(uvs[2 * l], before[2 * l]) << l;
            ASSERT_EQ(uvs[2 * l + 1], before[2 * l + 1] - dv) << l;
        }
    EXPECT_EQ(uvs[2 * high + 1], 1.0f);
    for (uint32_t i : {2u, 3u})
        for (uint32_t l : islands[i].loops) {
            ASSERT_EQ(uvs[2 * l], before[2 * l]) << i;
            ASSERT_EQ(uvs[2 * l + 1], before[2 * l + 1]) << i;
        }
    // At another tile the edges move with it.
    std::vector<float> moved = before;
    for (size_t k = 0; k < moved.size(); k += 2) moved[k] += 2.0f;
    ShiftIntoTile(islands, {0}, moved, 2, 0);
    EXPECT_EQ(moved[2 * deep], 2.0f);
}

TEST(ClusterReach, TheLargestFittingScaleIsWhereTheMasksStopFitting) {
    // Shapes and footprints: at the reach every cluster has a mask, just
    // above it some cluster has none, as the mask builder itself says.
    struct Case {
        const char* name;
        std::vector<PathsD> outlines;
        std::vector<float> angles;
        MaskFootprint fp;
    };
    const float q = 1.5707964f;
    const std::vector<Case> cases = {
        {"strip", {SquareD(0, 0, 1.0, 0.05), SquareD(0, 0, 0.1, 0.1)}, {0.0f}, {1, false}},
        {"strip turned", {SquareD(0, 0, 0.05, 2.0)}, {0.0f, q}, {2, false}},
        {"block footprint", {SquareD(-0.3, -0.1, 1.3, 0.2), SquareD(0, 0, 0.5, 0.5)}, {0.0f, q}, {1, true}},
        {"diagonal", {{{{0, 0}, {1, 0.9}, {0.95, 1.0}, {-0.05, 0.1}}}}, {0.0f, 0.7853982f}, {4, false}},
    };
    for (const Case& c : cases) {
        std::vector<MacroCluster> cl;
        for (const PathsD& p : c.outlines) {
            MacroCluster m;
            m.contours = p;
            cl.push_back(m);
        }
        const ClusterReach reach = LargestFittingScale(cl, c.angles, kPackCanvasSize, c.fp, 1e3);
        ASSERT_GT(reach.fits, 0.0) << c.name;
        EXPECT_GT(reach.failsAt, reach.fits) << c.name;
        EXPECT_LE(reach.failsAt, reach.fits * (1.0 + 2e-6)) << c.name;
        bool someFails = false;
        for (const MacroCluster& m : cl) {
            EXPECT_FALSE(
                BitGridBroadphase::BuildFootprintVariants(m.contours, c.angles, reach.fits, kPackCanvasSize, c.fp, nullptr)
                    .empty())
                << c.name;
            someFails = someFails || BitGridBroadphase::BuildFootprintVariants(m.contours, c.angles, reach.failsAt,
                                                                                 kPackCanvasSize, c.fp, nullptr)
                                         .empty();
        }
        EXPECT_TRUE(someFails) << c.name;
        // Below the cap everything fits: the cap itself comes back.
        const ClusterReach capped = LargestFittingScale(cl, c.angles, kPackCanvasSize, c.fp, 0.5 * reach.fits);
        EXPECT_EQ(capped.fits, 0.5 * reach.fits) << c.name;
        EXPECT_GT(capped.failsAt, capped.fits) << c.name;
    }
    EXPECT_EQ(LargestFittingScale({}, {0.0f}, kPackCanvasSize, {1, false}, 1.0).fits, 0.0);
}

TEST(ScaleSolver, AClusterThatSpansTheCanvasHoldsTheScale) {
    // One strip as wide as the tile and small squares: every density of the
    // ladder asks for a scale at which the strip has no mask. The layout is
    // a search's, at the strip's reach, timed or not, and says it is held
    // there.
    std::vector<MacroCluster> cl;
    auto add = [&](double w, double h) {
        MacroCluster c;
        c.contours = SquareD(-w / 2, -h / 2, w, h);
        c.width = w;
        c.height = h;
        c.area = w * h;
        c.members = {{uint32_t(cl.size()), 0, 0, 0}};
        cl.push_back(c);
    };
    add(1.0, 0.05);
    for (int k = 0; k < 12; ++k) add(0.03 + 0.004 * k, 0.02 + 0.003 * k);
    for (const float limit : {0.0f, 2.0f}) {
        PackSettings s;
        s.rotationMode = kRotation90;
        s.paddingPx = 4;
        s.resolutionX = 1024;
        s.timeLimitSec = limit;
        const SolveClock still = [] { return 0.0; };
        const ScaleSolveResult r = UVScaleSolver::Solve(cl, s, nullptr, {}, still);
        ASSERT_TRUE(r.ok) << limit;
        EXPECT_FALSE(r.fromShelfRows) << limit;
        EXPECT_TRUE(r.heldBySpan) << limit;
        ASSERT_EQ(r.placements.size(), cl.size()) << limit;
        const ClusterReach reach =
            LargestFittingScale(cl, PolygonExtractor::GetAllowedAnglesRad(s.rotationMode), kPackCanvasSize,
                                MaskFootprintFor(s), 1e3);
        // The fit to the tile may still widen the layout a little.
        EXPECT_GE(r.scale, reach.fits * (1.0 - 1e-9)) << limit;
        EXPECT_LE(r.scale, reach.fits * 1.002) << limit;
        for (const PlacedCluster& p : r.placements) {
            EXPECT_GE(p.minX, -1e-9) << limit;
            EXPECT_LE(p.maxX, 1 + 1e-9) << limit;
            EXPECT_GE(p.minY, -1e-9) << limit;
            EXPECT_LE(p.maxY, 1 + 1e-9) << limit;
        }
    }
    // Where the ladder finds a layout, no such note.
    std::vector<MacroCluster> roomy(cl.begin() + 1, cl.end());
    PackSettings s;
    s.rotationMode = kRotation90;
    s.paddingPx = 4;
    s.resolutionX = 1024;
    s.timeLimitSec = 0.0f;
    const ScaleSolveResult r = UVScaleSolver::Solve(roomy, s, nullptr, {});
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.heldBySpan);
}

TEST(ScaleWalk, LadderReachAndBisectionInTheirOrder) {
    // Outcomes from an oracle that fits every scale up to X: the ladder
    // steps down from its fifth rung to the first that fits (or up from it
    // while it fits), then the bisection closes in on X. Asking again
    // without an outcome names the same scale.
    const double A = 0.25;
    auto rung = [&](double d) { return std::sqrt(d / A); };
    struct Case {
        const char* name;
        double X;
        std::vector<double> first;  // the first scales named
        double close;               // how near X the bisection ends
    };
    const std::vector<Case> cases = {
        {"down to the eighth rung", 0.5 * (rung(0.6) + rung(0.65)), {rung(0.7), rung(0.68), rung(0.65), rung(0.6)}, 2e-3},
        {"up to the second rung", 0.5 * (rung(0.745) + rung(0.76)), {rung(0.7), rung(0.715), rung(0.73), rung(0.745), rung(0.76)}, 2e-3},
        {"no rung fits", 0.5 * rung(0.15), {rung(0.7), rung(0.68), rung(0.65), rung(0.6), rung(0.55), rung(0.5), rung(0.4), rung(0.3), rung(0.15)}, 1e-2},
    };
    for (const Case& c : cases) {
        ScaleWalk w(A, 1e300, false, 0.0, nullptr);
        std::vector<double> named;
        double s = 0.0;
        while (w.Next(false, &s)) {
            double again = 0.0;
            ASSERT_TRUE(w.Next(false, &again)) << c.name;
            EXPECT_EQ(again, s) << c.name;
            named.push_back(s);
            w.Feed(s <= c.X);
            ASSERT_LT(named.size(), 40u) << c.name;
        }
        ASSERT_GE(named.size(), c.first.size()) << c.name;
        for (size_t i = 0; i < c.first.size(); ++i) EXPECT_DOUBLE_EQ(named[i], c.first[i]) << c.name << " " << i;
        EXPECT_LE(w.Lo(), c.X) << c.name;
        EXPECT_GT(w.Lo(), c.X * (1.0 - c.close)) << c.name;
        EXPECT_EQ(w.SpanFails(), 1e300) << c.name;
    }
    // A reach inside the bisection's range is named first after the ladder
    // and bounds the bisection; a halt ends the walk where it stands.
    const double reach = 0.5 * rung(0.15);
    ScaleWalk w(A, 1e300, false, 0.0, [&](double hi) {
        ClusterReach r;
        r.fits = std::min(hi, reach);
        r.failsAt = r.fits * (1.0 + 1e-6);
        return r;
    });
    double s = 0.0;
    std::vector<double> named;
    while (w.Next(false, &s)) {
        named.push_back(s);
        w.Feed(s <= reach);
    }
    ASSERT_EQ(named.size(), 10u);        // it fits: nothing left to bisect
    EXPECT_DOUBLE_EQ(named[9], reach);   // after the nine rungs of the walk down
    EXPECT_EQ(w.Lo(), reach);
    EXPECT_EQ(w.SpanFails(), reach * (1.0 + 1e-6));
    ScaleWalk halted(A, 1e300, false, 0.0, nullptr);
    ASSERT_TRUE(halted.Next(false, &s));
    halted.Feed(false);
    EXPECT_FALSE(halted.Next(true, &s));
}

TEST(BisectionAhead, EveryWayTheStepsGoFindsItsMidpointsBitForBit) {
    // A bisection that takes masks built ahead must find the midpoint of
    // each of its steps among them exactly, whichever way the steps go
    // (they are matched by equality), and none is built twice.
    struct Case {
        double lo, hi;
        int levels;
    };
    const std::vector<Case> cases = {{1.0, 1.3, 3}, {1.0101 * 1.0473, 2.0, 3}, {1.1, 1.1 + 1e-9, 3}, {0.3, 1.7, 1}, {1.0, 2.0, 4}};
    for (const Case& c : cases) {
        const std::vector<double> mids = BisectionMidpointsAhead(c.lo, c.hi, c.levels);
        ASSERT_EQ(mids.size(), size_t((1 << c.levels) - 1)) << c.lo << " " << c.hi;
        for (uint32_t ways = 0; ways < (1u << c.levels); ++ways) {
            double lo = c.lo, hi = c.hi;
            for (int step = 0; step < c.levels; ++step) {
                const double mid = 0.5 * (lo + hi);
                EXPECT_EQ(std::count(mids.begin(), mids.end(), mid), 1) << c.lo << " " << ways << " " << step;
                ((ways >> step) & 1u ? lo : hi) = mid;
            }
        }
    }
}

TEST(ScaleSolver, TheSearchAndItsGrowthLayOutTheSameOnOneAndEightThreads) {
    // The search's scales and the growth's rounds, with the enlargement
    // after: the layout one thread finds trying them in turn, placement for
    // placement, on eight.
    std::vector<MacroCluster> cl;
    std::mt19937 rng(7);
    for (int k = 0; k < 24; ++k) {
        MacroCluster c;
        const double w = 0.02 + 0.001 * double(rng() % 80), h = 0.02 + 0.001 * double(rng() % 60);
        c.contours = {{{0, 0}, {w, 0}, {w, h * 0.4}, {w * 0.5, h * 0.4}, {w * 0.5, h}, {0, h}}};
        c.width = w;
        c.height = h;
        c.area = w * h * 0.7;
        c.members = {{uint32_t(k), 0, 0, 0}};
        cl.push_back(c);
    }
    for (const float limit : {0.0f, 1.0f}) {
        PackSettings s;
        s.rotationMode = kRotation90;
        s.paddingPx = 4;
        s.resolutionX = 1024;
        s.timeLimitSec = limit;
        const SolveClock still = [] { return 0.0; };
        const int before = omp_get_max_threads();
        omp_set_num_threads(1);
        const ScaleSolveResult one = UVScaleSolver::Solve(cl, s, nullptr, {}, still);
        omp_set_num_threads(8);
        const ScaleSolveResult eight = UVScaleSolver::Solve(cl, s, nullptr, {}, still);
        omp_set_num_threads(before);
        ASSERT_TRUE(one.ok);
        ASSERT_TRUE(eight.ok);
        EXPECT_EQ(one.scale, eight.scale) << limit;
        EXPECT_EQ(one.iterations, eight.iterations) << limit;
        EXPECT_EQ(one.coverage, eight.coverage) << limit;
        ASSERT_EQ(one.placements.size(), eight.placements.size());
        for (size_t i = 0; i < one.placements.size(); ++i) {
            EXPECT_EQ(one.placements[i].clusterIndex, eight.placements[i].clusterIndex) << i;
            EXPECT_EQ(one.placements[i].tx, eight.placements[i].tx) << i;
            EXPECT_EQ(one.placements[i].ty, eight.placements[i].ty) << i;
            EXPECT_EQ(one.placements[i].rotationRad, eight.placements[i].rotationRad) << i;
            EXPECT_EQ(one.placements[i].scale, eight.placements[i].scale) << i;
        }
    }
}
