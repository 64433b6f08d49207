// The whole-selection (tier-3) SLIM solver on the CPU: set-up state,
// measures, iteration and its recovery paths.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "tests/core/solvers/mg_fixtures.h"
#include "core/compute/compute_progress.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// An optimiser that prepares every selection in tier 3 on the CPU.
SlimOptimizer Tier3Optimizer() {
    SlimOptimizer o;
    o.params.cpuTier3MinTriangles = 0;
    o.params.gpuTier3Enabled = false;
    return o;
}

uint32_t StoredFlips(const SlimOptimizer& o, const SharedMesh& m) {
    const auto& s = o.tier3;
    uint32_t n = 0;
    for (uint32_t f = 0; f < s.faceCount; ++f) {
        auto uv = [&](uint32_t w) {
            const uint32_t l = o.wedgeLoops[o.wedgeLoopOffsets[w]];
            return Eigen::Vector2d(m.uvs[2 * l], m.uvs[2 * l + 1]);
        };
        const Eigen::Vector2d a = uv(s.faceWedge0[f]), b = uv(s.faceWedge1[f]), c = uv(s.faceWedge2[f]);
        double cr = (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
        if (s.islandMirrored[s.wedgeIsland[s.faceWedge0[f]]]) cr = -cr;
        if (!(cr > 0.0)) ++n;
    }
    return n;
}

// Sum of the islands' energies E / (4 A) from the working state.
double EnergyRatio(const SlimOptimizer& o) {
    const auto& s = o.tier3;
    uint32_t flips = 0;
    double area = 0.0;
    const double E = slim_tier3::EvalTier3SubsetEnergy(s, nullptr, s.faceCount, s.wedgeUd.data(), s.wedgeVd.data(),
                                                       1e-10, flips, area);
    return E / (4.0 * area);
}

// A bent grid whose UVs are its planar positions stretched along u.
Builder StretchedGrid(int nx, int ny, double ox) {
    return Grid(GridPatch{.nx = nx, .ny = ny, .ox = ox, .cell = 1.0, .bend = 0.3, .uvScale = 0.05});
}

// The whole-selection set-up of m prepared on a team of the given size
// (the team size is put back afterwards).
SlimOptimizer PreparedOnThreads(const SharedMesh& m, int threads) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    omp_set_num_threads(saved);
    return o;
}

}  // namespace

TEST(SlimTier3State, DefaultClearAndMove) {
    SlimOptimizer::Tier3FineState s;
    EXPECT_FALSE(s.active);
    EXPECT_TRUE(s.workingUVsCurrent);
    EXPECT_FALSE(s.csrPatternBuilt);
    EXPECT_TRUE(s.rebuildMultigrid);
    EXPECT_EQ(s.mgU, nullptr);
    s.active = true;
    s.wedgeUf.assign(10, 1.0f);
    s.mgU = std::make_unique<SlimGalerkinMG>();
    s.csrPatternBuilt = true;
    s.converged = true;
    s.iterationCount = 4;
    SlimOptimizer::Tier3FineState t(std::move(s));
    EXPECT_EQ(t.wedgeUf.size(), 10u);
    EXPECT_NE(t.mgU, nullptr);
    EXPECT_TRUE(s.wedgeUf.empty());
    EXPECT_EQ(s.mgU, nullptr);
    const size_t cap = t.wedgeUf.capacity();
    t.clear();
    EXPECT_FALSE(t.active);
    EXPECT_TRUE(t.wedgeUf.empty());
    EXPECT_EQ(t.wedgeUf.capacity(), cap);
    EXPECT_EQ(t.mgU, nullptr);
    EXPECT_FALSE(t.csrPatternBuilt);
    EXPECT_TRUE(t.rebuildMultigrid);
    EXPECT_FALSE(t.converged);
    EXPECT_EQ(t.iterationCount, 0);
}

TEST(SlimTier3Setup, QuadGridState) {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 3, .ny = 3, .uvScale = 0.1}));
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    const auto& s = o.tier3;
    ASSERT_TRUE(s.active);
    EXPECT_EQ(s.wedgeCount, 16u);
    EXPECT_EQ(s.faceCount, 18u);
    EXPECT_EQ(s.islandCount, 1u);
    EXPECT_TRUE(s.csrPatternBuilt);
    // Square quads split along corners 0-2.
    EXPECT_EQ(s.facePolygon[0], 0u);
    EXPECT_EQ(s.facePolygon[1], 0u);
    EXPECT_EQ(s.faceWedge0[0], s.faceWedge0[1]);
    EXPECT_EQ(s.faceWedge2[0], s.faceWedge1[1]);
    // Rest areas rescaled to the UV area: the grid is laid out at 0.1 scale.
    double rest = 0.0, unscaled = 0.0;
    for (uint32_t f = 0; f < s.faceCount; ++f) {
        rest += s.faceRestArea[f];
        unscaled += s.faceRestAreaUnscaled[f];
    }
    EXPECT_NEAR(unscaled, 9.0, 1e-5);
    EXPECT_NEAR(rest, 0.09, 1e-6);
    // Pattern: sorted rows holding their diagonal; 12 boundary edges.
    for (uint32_t w = 0; w < s.wedgeCount; ++w) {
        EXPECT_EQ(uint32_t(s.csrCols[s.csrDiag[w]]), w);
        for (int32_t k = s.csrRowPtr[w] + 1; k < s.csrRowPtr[w + 1]; ++k) EXPECT_LT(s.csrCols[k - 1], s.csrCols[k]);
    }
    EXPECT_EQ(s.islandBoundaryEdges[0].size(), 12u);
    // The anchor is one of the four interior wedges around the centroid.
    const uint32_t a = s.islandAnchor[0];
    EXPECT_GT(s.wedgeUd[a], 0.05);
    EXPECT_LT(s.wedgeUd[a], 0.25);
    EXPECT_GT(s.wedgeVd[a], 0.05);
    EXPECT_LT(s.wedgeVd[a], 0.25);
    // An isometric layout (at any scale) measures 0 %.
    const auto dm = o.ComputeDistortionMetricsTier3();
    EXPECT_NEAR(dm.distortion, 0.0f, 1e-4f);
    EXPECT_EQ(dm.flipped, 0u);
}

TEST(SlimTier3Setup, IsometricLayoutMeasuresZeroAtAnyScale) {
    for (double scale : {1e-3, 1.0, 250.0}) {
        SharedMesh m = Finish(Grid(GridPatch{.nx = 4, .ny = 2, .bend = 0.0, .uvScale = scale}));
        SlimOptimizer o = Tier3Optimizer();
        o.Initialize(m, {});
        ASSERT_TRUE(o.tier3.active);
        const auto dm = o.ComputeDistortionMetricsTier3();
        EXPECT_LT(dm.distortion, 1e-3f) << scale;
        EXPECT_EQ(dm.flipped, 0u);
        EXPECT_NEAR(EnergyRatio(o), 1.0, 1e-6) << scale;
    }
}

TEST(SlimTier3Setup, IslandsNumberedBySmallestWedgeAndClockwiseIslandReflected) {
    Builder b = Grid(GridPatch{.nx = 2, .ny = 2, .uvScale = 0.1});
    b.Append(Grid(GridPatch{.nx = 2, .ny = 2, .ox = 5.0, .uvScale = 0.1, .uvOffU = 0.5}));
    // A third island laid out clockwise: u mirrored.
    Builder c = Grid(GridPatch{.nx = 2, .ny = 2, .ox = 10.0, .uvScale = 0.1});
    for (size_t k = 0; k < c.uvs.size(); k += 2) c.uvs[k] = 2.0f - c.uvs[k];
    b.Append(c);
    SharedMesh m = Finish(b);
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    const auto& s = o.tier3;
    ASSERT_EQ(s.islandCount, 3u);
    EXPECT_EQ(s.wedgeIsland[0], 0u);
    EXPECT_EQ(s.islandMirrored[0], 0);
    EXPECT_EQ(s.islandMirrored[2], 1);
    EXPECT_TRUE(s.anyIslandMirrored);
    // Solved counter-clockwise: the energy is isometric, no flips there.
    uint32_t flips = 0;
    double area = 0.0;
    const uint32_t fb = s.islandFaceOffsets[2];
    slim_tier3::EvalTier3SubsetEnergy(s, s.islandFaces.data() + fb, s.islandFaceOffsets[3] - fb, s.wedgeUd.data(),
                                      s.wedgeVd.data(), 1e-10, flips, area);
    EXPECT_EQ(flips, 0u);
    // Written back mirrored, as it came.
    const std::vector<float> before = m.uvs;
    o.Iterate(m, 0, nullptr, SlimAxisMode::Both, false);
    for (size_t k = 0; k < before.size(); ++k) EXPECT_NEAR(m.uvs[k], before[k], 1e-5f);
}

TEST(SlimTier3Setup, UnmirrorReflectsFreeClockwiseIslandWithoutRecording) {
    Builder c = Grid(GridPatch{.nx = 2, .ny = 2, .uvScale = 0.1});
    for (size_t k = 0; k < c.uvs.size(); k += 2) c.uvs[k] = 1.0f - c.uvs[k];
    SharedMesh m = Finish(c);
    SlimOptimizer o = Tier3Optimizer();
    o.params.unmirror = true;
    o.Initialize(m, {});
    ASSERT_TRUE(o.tier3.active);
    EXPECT_EQ(o.tier3.islandMirrored[0], 0);
    // Reflected though nothing else was recorded: the solver starts flip-free.
    EXPECT_EQ(o.ComputeDistortionMetricsTier3().flipped, 0u);
}

TEST(SlimTier3Setup, PinsSlidesHeldCornersAndConstraintOrder) {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 3, .ny = 3, .uvScale = 0.1}));
    // Grid vertex 5 (interior, x=1 y=1) has four corners; find them.
    std::vector<uint32_t> corners;
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == 5) corners.push_back(l);
    ASSERT_EQ(corners.size(), 4u);
    UVConstraintManager cm;
    cm.SetHardPin(corners[0], 0.12f, 0.11f);  // an earlier corner than the other three
    // Vertex 6: horizontal slide on one corner, vertical on another.
    std::vector<uint32_t> c6;
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == 6) c6.push_back(l);
    cm.SetHorizontalSlide(c6[0], 0.25f, 100.0f);
    cm.SetVerticalSlide(c6[1], 0.15f, 100.0f);
    // Vertex 9: soft pins at and below the hold weight.
    std::vector<uint32_t> c9;
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == 9) c9.push_back(l);
    cm.SetSoftPin(c9[0], 0.5f, 0.5f, 49.99f);
    // Vertex 0 (corner): mesh pin. Vertex 3 held.
    for (uint32_t l = 0; l < m.L; ++l) {
        if ((*m.loop_verts)[l] == 0) m.pins[l] = 1;
    }
    cm.held_loop_mask.assign(m.L, 0);
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == 3) cm.held_loop_mask[l] = 1;
    cm.has_held_loops = 1;
    SlimOptimizer o = Tier3Optimizer();
    o.SetConstraintManager(&cm);
    o.Initialize(m, {});
    const auto& s = o.tier3;
    auto wedgeOf = [&](int v) {
        for (uint32_t w = 0; w < s.wedgeCount; ++w)
            if (s.wedgeVertex[w] == uint32_t(v)) return w;
        return 0xFFFFFFFFu;
    };
    const uint32_t w5 = wedgeOf(5), w6 = wedgeOf(6), w9 = wedgeOf(9), w0 = wedgeOf(0), w3 = wedgeOf(3);
    EXPECT_EQ(s.wedgePinKind[w5], 2);
    EXPECT_EQ(s.wedgeFixedAxes[w5], 3);
    EXPECT_FLOAT_EQ(s.wedgeTargetU[w5], 0.12f);
    // The constraint's start position survives the later, free corners.
    EXPECT_FLOAT_EQ(s.wedgeUf[w5], 0.12f);
    EXPECT_FLOAT_EQ(s.wedgeVf[w5], 0.11f);
    EXPECT_EQ(s.wedgeFixedAxes[w6], 3);
    EXPECT_EQ(s.wedgePinKind[w6], 2);
    EXPECT_FLOAT_EQ(s.wedgeTargetV[w6], 0.25f);
    EXPECT_FLOAT_EQ(s.wedgeTargetU[w6], 0.15f);
    EXPECT_EQ(s.wedgeFixedAxes[w9], 0);
    EXPECT_EQ(s.wedgePinKind[w0], 1);
    EXPECT_EQ(s.wedgeFixedAxes[w0], 7);
    EXPECT_EQ(s.wedgePinKind[w3], 2);
    EXPECT_EQ(s.wedgeFixedAxes[w3], 7);
    // A relax keeps the fixed axes at their targets.
    SlimOptimizer& r = o;
    r.Iterate(m, 5, nullptr, SlimAxisMode::Both, false);
    const uint32_t l5 = o.wedgeLoops[o.wedgeLoopOffsets[w5]];
    EXPECT_NEAR(m.uvs[2 * l5], 0.12f, 1e-4f);
    EXPECT_NEAR(m.uvs[2 * l5 + 1], 0.11f, 1e-4f);
}

TEST(SlimTier3Setup, NonFiniteUVsAndOutOfRangePolygons) {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 2, .ny = 2, .uvScale = 0.1}));
    m.uvs[0] = std::numeric_limits<float>::quiet_NaN();
    m.uvs[1] = std::numeric_limits<float>::infinity();
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {0, 1, 2, 3, 99, 1000000});
    ASSERT_TRUE(o.tier3.active);
    EXPECT_EQ(o.tier3.faceCount, 8u);
    for (float x : o.tier3.wedgeUf) EXPECT_TRUE(std::isfinite(x));
    o.Iterate(m, 3, nullptr, SlimAxisMode::Both, false);
    for (float x : m.uvs) EXPECT_TRUE(std::isfinite(x));
    // Only out-of-range entries: nothing to prepare.
    SlimOptimizer e = Tier3Optimizer();
    e.Initialize(m, {99, 100});
    EXPECT_FALSE(e.tier3.active);
}

TEST(SlimTier3Setup, ArraysDoNotDependOnThreadCount) {
    // 130 x 130 quads: 67,600 loops, above the parallel set-up threshold.
    SharedMesh m = Finish(Grid(GridPatch{.nx = 130, .ny = 130, .bend = 0.2, .uvScale = 0.01}));
    const SlimOptimizer a = PreparedOnThreads(m, 1), b = PreparedOnThreads(m, 8);
    const auto& x = a.tier3;
    const auto& y = b.tier3;
    ASSERT_TRUE(x.active);
    EXPECT_EQ(x.wedgeUf, y.wedgeUf);
    EXPECT_EQ(x.wedgeFixedAxes, y.wedgeFixedAxes);
    EXPECT_EQ(x.faceWedge0, y.faceWedge0);
    EXPECT_EQ(x.faceRestInv1, y.faceRestInv1);
    EXPECT_EQ(x.faceRestArea, y.faceRestArea);
    EXPECT_EQ(x.wedgeIsland, y.wedgeIsland);
    EXPECT_EQ(x.csrCols, y.csrCols);
    EXPECT_EQ(x.entryColLo, y.entryColLo);
    EXPECT_EQ(x.islandBoundaryEdges, y.islandBoundaryEdges);
    EXPECT_EQ(x.islandAnchor, y.islandAnchor);
    EXPECT_EQ(a.wedgeLoops, b.wedgeLoops);
}

TEST(SlimTier3Setup, MultiIslandArraysDoNotDependOnThreadCount) {
    // Three 75 x 75 islands (33,750 triangles, 67,500 loops): the chunked
    // island sums, the lock-free island numbering and the parallel wedge
    // rows are all taken. The third island is clockwise, the first holds a
    // fold for the patch repair, the second a pin.
    Builder b = Grid(GridPatch{.nx = 75, .ny = 75, .bend = 0.2, .uvScale = 0.01});
    b.Append(Grid(GridPatch{.nx = 75, .ny = 75, .ox = 80.0, .bend = 0.2, .uvScale = 0.01, .uvOffU = 0.1}));
    Builder c = Grid(GridPatch{.nx = 75, .ny = 75, .ox = 160.0, .bend = 0.2, .uvScale = 0.01});
    for (size_t k = 0; k < c.uvs.size(); k += 2) c.uvs[k] = 4.0f - c.uvs[k];
    b.Append(c);
    SharedMesh m = Finish(b);
    const int32_t folded = 30 * 76 + 30, pinned = 76 * 76 + 40 * 76 + 40;
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        if (v == folded) m.uvs[2 * l] += 0.014f;
        if (v == pinned) m.pins[l] = 1;
    }
    SlimOptimizer a = PreparedOnThreads(m, 1);
    const SlimOptimizer b8 = PreparedOnThreads(m, 8);
    const auto& x = a.tier3;
    const auto& y = b8.tier3;
    ASSERT_TRUE(x.active);
    ASSERT_EQ(x.islandCount, 3u);
    EXPECT_EQ(x.islandMirrored, (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_GE(a.repairedStartCount, 1u);
    // The measure counts the mirrored island's triangles as flipped, and
    // only those: the fold is gone.
    EXPECT_EQ(a.ComputeDistortionMetricsTier3().flipped, 75u * 75u * 2u);
    EXPECT_EQ(a.repairedStartCount, b8.repairedStartCount);
    EXPECT_EQ(x.wedgeUf, y.wedgeUf);
    EXPECT_EQ(x.wedgeVf, y.wedgeVf);
    EXPECT_EQ(x.wedgeTargetU, y.wedgeTargetU);
    EXPECT_EQ(x.islandMirrorAxisU, y.islandMirrorAxisU);
    EXPECT_EQ(x.wedgeIsland, y.wedgeIsland);
    EXPECT_EQ(x.faceRestInv0d, y.faceRestInv0d);
    EXPECT_EQ(x.faceRestAreaD, y.faceRestAreaD);
    EXPECT_EQ(x.faceRestAreaUnscaled, y.faceRestAreaUnscaled);
    EXPECT_EQ(x.csrCols, y.csrCols);
    EXPECT_EQ(x.wedgeTriEntries.size(), y.wedgeTriEntries.size());
    EXPECT_EQ(x.islandAnchor, y.islandAnchor);
    EXPECT_EQ(a.wedgeLoopOffsets, b8.wedgeLoopOffsets);
    EXPECT_EQ(a.wedgeLoops, b8.wedgeLoops);
    for (uint32_t w = 0; w < x.wedgeCount; ++w)
        ASSERT_TRUE(std::is_sorted(a.wedgeLoops.begin() + a.wedgeLoopOffsets[w],
                                   a.wedgeLoops.begin() + a.wedgeLoopOffsets[w + 1]));
}

namespace {
// Three bent grids whose UVs are their flat positions: three islands with
// distorted starts.
SharedMesh ThreeBentGrids() {
    Builder b = StretchedGrid(6, 4, 0.0);
    b.Append(Grid(GridPatch{.nx = 5, .ny = 5, .ox = 10.0, .bend = 0.4, .uvScale = 0.05, .uvOffU = 0.5}));
    b.Append(Grid(GridPatch{.nx = 4, .ny = 7, .ox = 20.0, .bend = 0.5, .uvScale = 0.05, .uvOffV = 0.5}));
    SharedMesh m = Finish(b);
    return m;
}
}  // namespace

TEST(SlimTier3Iterate, RelaxesMultiIslandSelectionWithoutFlips) {
    // Three bent grids whose UVs are their flat positions: distorted starts.
    SharedMesh m = ThreeBentGrids();
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    ASSERT_EQ(o.tier3.islandCount, 3u);
    const double e0 = EnergyRatio(o);
    const float d0 = o.ComputeDistortionMetricsTier3().distortion;
    const float d1 = o.Iterate(m, 15, nullptr, SlimAxisMode::Both, false);
    const double e1 = EnergyRatio(o);
    EXPECT_LT(e1, e0);
    EXPECT_LT(d1, d0);
    EXPECT_EQ(StoredFlips(o, m), 0u);
    EXPECT_EQ(o.lastFlippedCount, 0u);
    std::vector<Eigen::Vector2d> pts;
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(slim_tier3::CheckTier3IslandBoundaryCross(o.tier3, i, o.tier3.wedgeUd.data(),
                                                                o.tier3.wedgeVd.data(), pts));
    EXPECT_STREQ(o.stallReason, "none");
    EXPECT_GT(o.lastAcceptedSteps, 0);
    // Unpinned islands keep their centroid.
    const auto& s = o.tier3;
    for (uint32_t i = 0; i < 3; ++i) {
        double su = 0.0;
        for (uint32_t q = s.islandWedgeOffsets[i]; q < s.islandWedgeOffsets[i + 1]; ++q) su += s.wedgeUd[s.islandWedges[q]];
        EXPECT_NEAR(su / (s.islandWedgeOffsets[i + 1] - s.islandWedgeOffsets[i]), s.islandCentroid[i].first, 1e-9);
    }
}

TEST(SlimTier3Setup, SmallIslandKeepsItsOwnSizeOnAFreshStart) {
    // A fresh start rebuilds the layout by projection; an island of extent
    // 0.003 keeps its size as one of extent 0.3 does, not the 3D one.
    std::vector<double> growth;
    for (double uvScale : {0.0005, 0.05}) {
        SharedMesh m = Finish(Grid(GridPatch{.nx = 6, .ny = 6, .cell = 1.0, .bend = 0.3, .uvScale = uvScale}));
        auto extent = [&] {
            float lo = 1e30f, hi = -1e30f;
            for (size_t l = 0; l < m.L; ++l) {
                lo = std::min(lo, m.uvs[2 * l]);
                hi = std::max(hi, m.uvs[2 * l]);
            }
            return double(hi - lo);
        };
        const double before = extent();
        SlimOptimizer o = Tier3Optimizer();
        o.params.freshStart = true;
        o.Initialize(m, {});
        ASSERT_TRUE(o.tier3.active);
        o.Iterate(m, 0, nullptr, SlimAxisMode::Both, false);
        growth.push_back(extent() / before);
    }
    EXPECT_NEAR(growth[0], growth[1], 0.05 * growth[1]);
}

TEST(SlimTier3Iterate, ZeroIterationsWritesAndMeasures) {
    SharedMesh m = Finish(StretchedGrid(3, 3, 0.0));
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    std::fill(m.uvs.begin(), m.uvs.end(), 7.0f);
    const float d = o.Iterate(m, 0, nullptr, SlimAxisMode::Both, false);
    EXPECT_GT(d, 0.0f);
    EXPECT_NE(m.uvs[0], 7.0f);
    EXPECT_EQ(o.lastAcceptedSteps, 0);
}

TEST(SlimTier3Iterate, UOnlyKeepsV) {
    SharedMesh m = Finish(StretchedGrid(4, 4, 0.0));
    const std::vector<float> before = m.uvs;
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    o.Iterate(m, 5, nullptr, SlimAxisMode::UOnly, false);
    for (size_t k = 1; k < m.uvs.size(); k += 2) EXPECT_FLOAT_EQ(m.uvs[k], before[k]);
    for (double d : o.tier3.dirV) EXPECT_EQ(d, 0.0);
}

TEST(SlimTier3Iterate, ConvergedLatchAndLiveMode) {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 3, .ny = 3, .uvScale = 0.1}));  // isometric: settles at once
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    o.Iterate(m, 5, nullptr, SlimAxisMode::Both, false);
    EXPECT_TRUE(o.tier3.converged);
    EXPECT_TRUE(o.lastConverged);
    o.Iterate(m, 5, nullptr, SlimAxisMode::Both, false);
    EXPECT_EQ(o.lastAcceptedSteps, 0);
    EXPECT_TRUE(o.lastConverged);
    o.Iterate(m, 2, nullptr, SlimAxisMode::Both, true);
    EXPECT_FALSE(o.lastConverged);
    EXPECT_GT(o.lastAcceptedSteps, 0);
}

TEST(SlimTier3Iterate, ProgressStops) {
    SharedMesh m = Finish(StretchedGrid(5, 5, 0.0));
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    int calls = 0;
    o.Iterate(m, 10, [&](int, int, float) { return ++calls < 2; }, SlimAxisMode::Both, false);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(o.lastAcceptedSteps, 2);
}

TEST(SlimTier3Iterate, ACancelDropsTheIterationInFlight) {
    // Raised at any point of the second iteration before its line search,
    // a cancel ends the call on the UVs of the first, bit for bit, and the
    // solver goes on from there as if the call had asked for one.
    for (const char* point : {"slim iteration", "slim local step", "slim assembly", "slim solves"}) {
        SCOPED_TRACE(point);
        const SharedMesh start = Finish(StretchedGrid(12, 12, 0.0));
        SharedMesh m = start, straight = start;
        SlimOptimizer o = Tier3Optimizer(), r = Tier3Optimizer();
        o.Initialize(m, {});
        r.Initialize(straight, {});
        struct Raise {
            const char* point;
            int passes = 0;
            std::atomic<bool> flag{false};
        } raise{point};
        const auto observe = [](void* context, const char* where) {
            auto& x = *static_cast<Raise*>(context);
            if (std::string_view(where) == x.point && ++x.passes == 2) x.flag.store(true);
        };
        {
            const vesk_uv::compute::ScopedComputeCancel scope(&raise.flag, observe, &raise);
            o.Iterate(m, 3, nullptr, SlimAxisMode::Both, true);
        }
        ASSERT_TRUE(raise.flag.load());
        EXPECT_EQ(o.lastAcceptedSteps, 1);
        r.Iterate(straight, 1, nullptr, SlimAxisMode::Both, true);
        EXPECT_EQ(m.uvs, straight.uvs);
        EXPECT_NE(m.uvs, start.uvs);
        o.Iterate(m, 2, nullptr, SlimAxisMode::Both, true);
        r.Iterate(straight, 2, nullptr, SlimAxisMode::Both, true);
        EXPECT_EQ(m.uvs, straight.uvs);
    }
}

TEST(SlimTier3Iterate, PartialSelectionKeepsWelds) {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 6, .ny = 6, .bend = 0.5, .uvScale = 0.05}));
    std::vector<uint32_t> sel;
    for (uint32_t p = 0; p < 24; ++p) sel.push_back(p);  // two thirds of the grid
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, sel);
    ASSERT_TRUE(o.tier3.active);
    o.Iterate(m, 10, nullptr, SlimAxisMode::Both, false);
    // Every vertex keeps one UV across all its corners.
    for (uint32_t v = 0; v < m.V; ++v) {
        float u0 = NAN, v0 = NAN;
        for (uint32_t l = 0; l < m.L; ++l) {
            if ((*m.loop_verts)[l] != int32_t(v)) continue;
            if (std::isnan(u0)) {
                u0 = m.uvs[2 * l];
                v0 = m.uvs[2 * l + 1];
            }
            EXPECT_FLOAT_EQ(m.uvs[2 * l], u0) << v;
            EXPECT_FLOAT_EQ(m.uvs[2 * l + 1], v0) << v;
        }
    }
}

// A 4 x 4 square with its whole border pinned and interior vertex 6 pushed
// across its neighbours: a folded start only the pinned recovery can undo.
namespace {
SharedMesh PinnedSquareFoldedInside() {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 4, .ny = 4, .uvScale = 0.1}));
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        const int x = v % 5, y = v / 5;
        if (x == 0 || y == 0 || x == 4 || y == 4) m.pins[l] = 1;
        if (v == 6) {
            m.uvs[2 * l] = 0.35f;
            m.uvs[2 * l + 1] = 0.35f;
        }
    }
    return m;
}
}  // namespace

TEST(SlimTier3Iterate, PinnedTutteRecoveryUnfoldsPinnedSquare) {
    SharedMesh m = PinnedSquareFoldedInside();
    SlimOptimizer o = Tier3Optimizer();
    o.params.autoUntangle = false;  // keep the folded start for the iteration
    o.Initialize(m, {});
    ASSERT_GT(o.ComputeDistortionMetricsTier3().flipped, 0u);
    o.Iterate(m, 3, nullptr, SlimAxisMode::Both, false);
    EXPECT_EQ(o.ComputeDistortionMetricsTier3().flipped, 0u);
    EXPECT_EQ(StoredFlips(o, m), 0u);
}

TEST(SlimTier3Setup, CollapsedIslandGetsFlipFreeStart) {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 4, .ny = 3, .bend = 0.3, .uvScale = 0.1}));
    std::fill(m.uvs.begin(), m.uvs.end(), 0.25f);
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    ASSERT_TRUE(o.tier3.active);
    EXPECT_GE(o.repairedStartCount, 1u);
    EXPECT_EQ(o.ComputeDistortionMetricsTier3().flipped, 0u);
    o.Iterate(m, 5, nullptr, SlimAxisMode::Both, false);
    EXPECT_EQ(StoredFlips(o, m), 0u);
}

TEST(SlimTier3Iterate, WedgeWithOver32768NeighboursSolves) {
    // One convex polygon of 33,000 corners: the fan apex's row is very long.
    const int n = 32800;
    Builder b;
    std::vector<int32_t> poly;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n;
        poly.push_back(b.AddVertex(std::cos(a), std::sin(a), 0.1 * std::cos(3 * a)));
        b.uvs.push_back(float(0.5 + 0.3 * std::cos(a)));
        b.uvs.push_back(float(0.5 + 0.2 * std::sin(a)));
    }
    b.polys.push_back(poly);
    SharedMesh m = Finish(b);
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    ASSERT_TRUE(o.tier3.active);
    const auto& s = o.tier3;
    EXPECT_GT(s.csrRowPtr[1] - s.csrRowPtr[0], 32768);
    for (size_t q = 0; q < s.entryColLo.size(); ++q) EXPECT_GE(s.entryColLo[q], 0);
    const double e0 = EnergyRatio(o);
    const uint32_t f0 = o.ComputeDistortionMetricsTier3().flipped;
    o.Iterate(m, 2, nullptr, SlimAxisMode::Both, false);
    for (float x : m.uvs) ASSERT_TRUE(std::isfinite(x));
    EXPECT_LE(EnergyRatio(o), e0);
    EXPECT_LE(o.ComputeDistortionMetricsTier3().flipped, f0);
}

TEST(SlimTier3Kernels, EnergyOfScaledAndFlippedFaces) {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 1, .ny = 1, .uvScale = 1.0}));
    SlimOptimizer o = Tier3Optimizer();
    o.params.autoUntangle = false;
    o.Initialize(m, {});
    const auto& s = o.tier3;
    std::vector<double> u = s.wedgeUd, v = s.wedgeVd;
    uint32_t flips = 0;
    double area = 0.0;
    EXPECT_NEAR(slim_tier3::EvalTier3SubsetEnergy(s, nullptr, 2, u.data(), v.data(), 1e-10, flips, area), 4.0, 1e-9);
    EXPECT_EQ(flips, 0u);
    for (auto& x : u) x *= 2.0;
    for (auto& x : v) x *= 2.0;
    EXPECT_NEAR(slim_tier3::EvalTier3SubsetEnergy(s, nullptr, 2, u.data(), v.data(), 1e-10, flips, area),
                2.0 * (4.0 + 0.25), 1e-9);
    u[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isinf(slim_tier3::EvalTier3SubsetEnergy(s, nullptr, 2, u.data(), v.data(), 1e-10, flips, area)));
    EXPECT_GE(flips, 1u);
    EXPECT_TRUE(std::isinf(slim_tier3::EvalTier3SubsetFoldRecovery(s, nullptr, 2, u.data(), v.data())));
}

TEST(SlimTier3Reuse, ReuseRefreshAndPolygonSyncRestartConvergence) {
    SharedMesh m = Finish(Grid(GridPatch{.nx = 3, .ny = 3, .uvScale = 0.1}));
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    o.Iterate(m, 5, nullptr, SlimAxisMode::Both, false);
    ASSERT_TRUE(o.tier3.converged);
    // Same mesh, nothing changed: the preparation and its latch stay.
    o.Initialize(m, {});
    EXPECT_TRUE(o.tier3.converged);
    // A new pin on the same mesh: the preparation is reused, the latch reset
    // and the pin honoured.
    m.pins[5] = 1;
    o.Initialize(m, {});
    EXPECT_TRUE(o.tier3.active);
    EXPECT_FALSE(o.tier3.converged);
    EXPECT_EQ(o.tier3.iterationCount, 0);
    uint32_t pinned = 0;
    for (uint8_t k : o.tier3.wedgePinKind) pinned += k & 1;
    EXPECT_EQ(pinned, 1u);
    // A refresh reloads the working UVs and restarts convergence.
    o.Iterate(m, 5, nullptr, SlimAxisMode::Both, false);
    ASSERT_TRUE(o.tier3.converged);
    EXPECT_TRUE(o.RefreshUVsFromMeshIfCompatible(m));
    EXPECT_FALSE(o.tier3.converged);
    EXPECT_FALSE(o.tier3.workingUVsCurrent);
    // Polygon sync: an edited polygon whose corners agree is taken in; one
    // whose shared corners disagree is refused.
    o.Iterate(m, 5, nullptr, SlimAxisMode::Both, false);
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == 6) m.uvs[2 * l] += 0.01f;
    EXPECT_TRUE(o.SyncModifiedPolysFromMesh(m, {0, 1}));
    EXPECT_FALSE(o.tier3.converged);
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == 5) {
            m.uvs[2 * l] += 0.05f;  // one corner alone: its wedge's corners disagree
            break;
        }
    EXPECT_FALSE(o.SyncModifiedPolysFromMesh(m, {0}));
}

TEST(SlimTier3Iterate, IterationBitsDoNotDependOnThreadCount) {
    // Three islands of 33,600 triangles and over 17,000 wedges: the local
    // step, the right-hand sides, the multigrid solves (fixed sum blocks and
    // fixed smoother blocks) and the line search all run on the team. Then
    // 40 islands of 800 triangles: the start measure and the line search
    // spread the islands over the team.
    Builder large = Grid(GridPatch{.nx = 70, .ny = 80, .bend = 0.3, .uvScale = 0.01});
    large.Append(Grid(GridPatch{.nx = 70, .ny = 80, .ox = 80.0, .bend = 0.5, .uvScale = 0.012, .uvOffU = 0.9}));
    large.Append(Grid(GridPatch{.nx = 70, .ny = 80, .ox = 160.0, .bend = 0.1, .uvScale = 0.008, .uvOffV = 1.0}));
    Builder many;
    for (int k = 0; k < 40; ++k)
        many.Append(Grid(GridPatch{.nx = 20, .ny = 20, .ox = 25.0 * (k % 8), .oy = 25.0 * (k / 8),
                                   .bend = 0.2 + 0.01 * k, .uvScale = 0.004 + 0.0001 * k, .uvOffU = 0.1 * (k % 8),
                                   .uvOffV = 0.1 * (k / 8)}));
    for (const Builder* b : {&large, &many}) {
        const SharedMesh m0 = Finish(*b);
        auto run = [&](int threads) {
            omp_set_num_threads(threads);
            SharedMesh m = m0;
            SlimOptimizer o = Tier3Optimizer();
            o.Initialize(m, {});
            EXPECT_GE(o.tier3.wedgeCount, o.params.parallelMinVertices);
            EXPECT_GE(o.tier3.faceCount, o.params.parallelMinTriangles);
            const float d = o.Iterate(m, 3, nullptr, SlimAxisMode::Both, false);
            return std::make_pair(d, o.tier3.wedgeUd);
        };
        const int saved = omp_get_max_threads();
        const auto one = run(1), eight = run(8);
        omp_set_num_threads(saved);
        EXPECT_EQ(one.first, eight.first);
        ASSERT_EQ(one.second.size(), eight.second.size());
        for (size_t k = 0; k < one.second.size(); ++k) ASSERT_EQ(one.second[k], eight.second[k]) << k;
    }
}

TEST(SlimTier3Kernels, MultigridRefreshAndRebuildFollowTheDirichletRows) {
    mgtest::Csr A = mgtest::Grid(64, 64);
    const int32_t n = A.n;
    std::vector<double> b(size_t(n), 1.0), x(size_t(n), 0.0);
    std::unique_ptr<SlimGalerkinMG> slot;
    double res = 1.0;
    auto solve = [&](bool force) {
        std::fill(x.begin(), x.end(), 0.0);
        return slim_tier3::SolveTier3MGSystem(slot, force, n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(),
                                              A.vals.data(), b.data(), nullptr, x.data(), nullptr, true, false, 200,
                                              1e-10, false, res);
    };
    ASSERT_GT(solve(false), 0);
    ASSERT_TRUE(slot && slot->built);
    ASSERT_GE(slot->levels.size(), 2u);
    const uint64_t h0 = slot->dirichletHash;
    const std::vector<int32_t> agg0 = slot->levels[0].aggregate_of;
    // New values, same Dirichlet rows: a value refresh keeps the hierarchy.
    for (double& v : A.vals) v *= 2.0;
    ASSERT_GT(solve(false), 0);
    EXPECT_LE(res, 1e-10);
    EXPECT_EQ(slot->dirichletHash, h0);
    EXPECT_EQ(slot->levels[0].aggregate_of, agg0);
    // A row turned Dirichlet: rebuilt, the row out of every aggregate.
    const int32_t r = 2000;
    A.vals[size_t(A.diagPos[size_t(r)])] = 1e12;
    ASSERT_GT(solve(false), 0);
    EXPECT_LE(res, 1e-10);
    EXPECT_NE(slot->dirichletHash, h0);
    EXPECT_EQ(slot->levels[0].aggregate_of[size_t(r)], -1);
    EXPECT_NE(agg0[size_t(r)], -1);
}

namespace {

// What the calling thread's span heard, in order.
struct HeardSpan {
    std::vector<double> values;
    vesk_uv::compute::WorkSpan Span() {
        vesk_uv::compute::WorkSpan w;
        w.sink = [](void* context, double value) { static_cast<HeardSpan*>(context)->values.push_back(value); };
        w.context = this;
        w.lo = 0.0;
        w.span = 1.0;
        return w;
    }
    // Distinct values strictly inside (lo, hi).
    size_t Inside(double lo, double hi) const {
        std::vector<double> in;
        for (double v : values)
            if (v > lo + 1e-12 && v < hi - 1e-12) in.push_back(v);
        std::sort(in.begin(), in.end());
        return size_t(std::unique(in.begin(), in.end()) - in.begin());
    }
};

}  // namespace

// Each iteration moves its part of the span as it goes: its local step and
// assembly, each step of its solves and each island's line search. On four
// million faces an iteration took 6-8 s between its two old reports.
// Forward only; the recovery of a folded start, before the iterations,
// reports nothing.
TEST(SlimTier3Iterate, EachIterationMovesItsPartOfTheSpanAsItGoes) {
    SharedMesh m = ThreeBentGrids();
    SlimOptimizer o = Tier3Optimizer();
    o.Initialize(m, {});
    ASSERT_EQ(o.tier3.islandCount, 3u);
    HeardSpan heard;
    constexpr int kIterations = 3;
    {
        const vesk_uv::compute::ScopedWorkSpan span(heard.Span());
        o.Iterate(m, kIterations, nullptr, SlimAxisMode::Both, false);
    }
    ASSERT_EQ(o.lastAcceptedSteps, kIterations);
    for (size_t i = 1; i < heard.values.size(); ++i) EXPECT_GE(heard.values[i], heard.values[i - 1]) << i;
    // The start's measure takes the first hundredth, each iteration its part of the rest.
    EXPECT_GE(heard.Inside(0.0, 0.01 + 1e-9), 1u);
    for (int k = 0; k < kIterations; ++k)
        EXPECT_GE(heard.Inside(0.01 + 0.99 * k / kIterations, 0.01 + 0.99 * (k + 1) / kIterations), 6u)
            << "iteration " << k;

    SharedMesh folded = PinnedSquareFoldedInside();
    SlimOptimizer r = Tier3Optimizer();
    r.params.autoUntangle = false;
    r.Initialize(folded, {});
    ASSERT_GT(r.ComputeDistortionMetricsTier3().flipped, 0u);
    HeardSpan recovered;
    {
        const vesk_uv::compute::ScopedWorkSpan span(recovered.Span());
        r.Iterate(folded, kIterations, nullptr, SlimAxisMode::Both, false);
    }
    ASSERT_FALSE(recovered.values.empty());
    EXPECT_LE(recovered.values.front(), 0.005 + 1e-12) << "the first report is the start's measure";
}

// The set-up's last part, the system's pattern (seconds on four million
// triangles, with neither a report nor a cancel poll inside), moves its
// twentieth of the span, and a cancel raised there ends the set-up
// unprepared; raised nowhere, the same set-up is prepared as without the
// reports.
TEST(SlimTier3Setup, ThePatternsBuildMovesTheSpanAndStopsOnTheJobsCancel) {
    SharedMesh m = ThreeBentGrids();
    struct Heard {
        std::vector<double> values;
        double cancelFrom = 2.0;
        std::atomic<bool> flag{false};
    };
    const auto prepare = [&](Heard& heard, SlimOptimizer& o) {
        vesk_uv::compute::WorkSpan w;
        w.sink = [](void* context, double value) {
            auto& h = *static_cast<Heard*>(context);
            h.values.push_back(value);
            if (value >= h.cancelFrom) h.flag.store(true);
        };
        w.context = &heard;
        w.span = 1.0;
        const vesk_uv::compute::ScopedComputeCancel scope(&heard.flag);
        const vesk_uv::compute::ScopedWorkSpan span(w);
        o.Initialize(m, {});
    };
    Heard whole;
    SlimOptimizer o = Tier3Optimizer();
    prepare(whole, o);
    ASSERT_TRUE(o.initialized);
    ASSERT_TRUE(o.tier3.csrPatternBuilt);
    std::set<double> inside;
    for (double v : whole.values)
        if (v > 0.95 + 1e-12 && v < 1.0 - 1e-12) inside.insert(v);
    EXPECT_GE(inside.size(), 5u);
    // The wedges, first, move the set-up's first twenty-fifth.
    std::set<double> wedges;
    for (double v : whole.values)
        if (v > 0.0 && v < 0.04 - 1e-12) wedges.insert(v);
    EXPECT_GE(wedges.size(), 3u);
    SlimOptimizer plain = Tier3Optimizer();
    plain.Initialize(m, {});
    EXPECT_EQ(o.tier3.csrRowPtr, plain.tier3.csrRowPtr);
    EXPECT_EQ(o.tier3.csrCols, plain.tier3.csrCols);
    EXPECT_EQ(o.tier3.csrDiag, plain.tier3.csrDiag);

    Heard stopped;
    stopped.cancelFrom = 0.951;
    SlimOptimizer c = Tier3Optimizer();
    prepare(stopped, c);
    ASSERT_TRUE(stopped.flag.load());
    EXPECT_FALSE(c.initialized);
    EXPECT_FALSE(c.tier3.csrPatternBuilt);
    EXPECT_LT(stopped.values.back(), 0.99);
    // No island-by-island set-up after it.
    EXPECT_EQ(c.tier, 3);
    EXPECT_TRUE(c.islands.empty());

    // Raised while the wedges are built, it ends the set-up there.
    Heard early;
    early.cancelFrom = 1e-9;
    SlimOptimizer w = Tier3Optimizer();
    prepare(early, w);
    ASSERT_TRUE(early.flag.load());
    EXPECT_FALSE(w.initialized);
    EXPECT_TRUE(w.islands.empty());
    ASSERT_FALSE(early.values.empty());
    EXPECT_LT(early.values.back(), 0.04);
}
