// A fair island with a few triangles laid out far off (squashed to a
// sixtieth of their height beside one corner drawn almost onto its
// neighbour) gets the patch about them relaxed where it lies: the island
// stays right with the check's margin, its mean by area falls, no triangle
// is left far off, the corners away from the spot and every other island
// keep their bits, on any team. An island with no such triangle, with more
// than the bound, or whose far triangles hold too small a share of the
// layout's mean, is left as it is. Where the distorted islands' relax left
// its measures, an island they hold with no triangle past the line is not
// looked at again, and the others come out as a walk of every island gives
// them.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/lone_far_triangles.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

constexpr int kSide = 40;  // quads a side of each grid
constexpr double kDrawn = 0.985;  // share of the way to its neighbour a drawn corner goes

// Two flat grids of triangles side by side, each laid out as itself (the
// second to the right of the first in UV), but for the corners of the
// first grid at `drawn` (grid corners), each moved in UV most of the way
// to its right-hand neighbour: the two triangles between them come out a
// sixtieth as high as in 3D, right and far off.
struct Spot {
    int x, y;
};
SharedMesh GridsWithDrawnCorners(const std::vector<Spot>& drawn) {
    Builder b = Grid(GridPatch{.nx = kSide, .ny = kSide, .triangulate = true});
    const size_t firstLoops = b.uvs.size() / 2;
    AddGrid(b, GridPatch{.nx = kSide, .ny = kSide, .ox = 2.0 * kSide, .triangulate = true});
    size_t l = 0;
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            const double x = b.pos[3 * size_t(v)], y = b.pos[3 * size_t(v) + 1];
            for (const Spot& s : drawn)
                if (l < firstLoops && x == s.x && y == s.y) b.uvs[2 * l] = float(0.1 * (x + kDrawn));
            ++l;
        }
    return Finish(b);
}

double TriangleEnergy(const SharedMesh& m, uint32_t l0) {
    double p[3][3], t[3][2];
    for (int k = 0; k < 3; ++k) {
        const int32_t v = (*m.loop_verts)[l0 + uint32_t(k)];
        for (int d = 0; d < 3; ++d) p[k][d] = (*m.positions)[3 * size_t(v) + d];
        for (int d = 0; d < 2; ++d) t[k][d] = 10.0 * m.uvs[2 * size_t(l0 + uint32_t(k)) + size_t(d)];
    }
    // A flat grid in the plane z = 0, laid out at a tenth of its size: the
    // map's Jacobian from the 3D sides (x, y) to the UV sides times ten.
    const double ax = p[1][0] - p[0][0], ay = p[1][1] - p[0][1], bx = p[2][0] - p[0][0], by = p[2][1] - p[0][1];
    const double au = t[1][0] - t[0][0], av = t[1][1] - t[0][1], bu = t[2][0] - t[0][0], bv = t[2][1] - t[0][1];
    const double det = ax * by - ay * bx;
    const double j00 = (au * by - bu * ay) / det, j01 = (bu * ax - au * bx) / det;
    const double j10 = (av * by - bv * ay) / det, j11 = (bv * ax - av * bx) / det;
    const double f = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11, d = j00 * j11 - j01 * j10;
    return f + f / (d * d);
}

// The first grid's mean energy by area and its worst triangle (every
// triangle of a grid has the same 3D area).
void FirstGridEnergies(const SharedMesh& m, double& mean, double& worst) {
    const uint32_t loops = uint32_t(2 * kSide * kSide * 3);
    double sum = 0.0;
    worst = 0.0;
    for (uint32_t l = 0; l < loops; l += 3) {
        const double e = TriangleEnergy(m, l);
        sum += e;
        worst = std::max(worst, e);
    }
    mean = sum / double(loops / 3);
}

vesk_uv::LoneFarTrianglesReport Mend(SharedMesh& m, HalfEdgeMesh& hem, double leastShare = vesk_uv::kLoneFarLeastShare) {
    EXPECT_TRUE(hem.Build(m, {}, true, 1e-6f));
    EXPECT_EQ(hem.islandCount, 2u);
    return vesk_uv::MendLoneFarOffTriangles(m, hem, vesk_uv::kLoneFarEnergy, vesk_uv::kLoneFarMostFaces, leastShare,
                                            nullptr);
}

}  // namespace

TEST(LoneFarTriangles, AFewFarTrianglesAreDrawnOutWhereTheyLie) {
    struct Case {
        const char* name;
        std::vector<Spot> drawn;
    };
    const Case cases[] = {
        {"inside", {{kSide / 2, kSide / 2}}},
        {"two spots", {{10, 12}, {28, 30}}},
        {"on the border", {{kSide / 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = GridsWithDrawnCorners(c.drawn);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, 2u);
        for (uint32_t i = 0; i < 2; ++i)
            ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, i, false, vesk_uv::kStoredLayoutMargin).Valid());
        double meanBefore = 0.0, worstBefore = 0.0;
        FirstGridEnergies(m, meanBefore, worstBefore);
        ASSERT_GT(worstBefore, vesk_uv::kLoneFarEnergy);
        const std::vector<float> before = m.uvs;
        std::vector<float> first;
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            m.uvs = before;
            const int saved = omp_get_max_threads();
            omp_set_num_threads(threads);
            HalfEdgeMesh built;
            const vesk_uv::LoneFarTrianglesReport r = Mend(m, built);
            omp_set_num_threads(saved);
            EXPECT_EQ(r.islands, 1u);
            EXPECT_EQ(r.mended, 1u);
            for (uint32_t i = 0; i < 2; ++i)
                EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, built, i, false, vesk_uv::kStoredLayoutMargin).Valid());
            double mean = 0.0, worst = 0.0;
            FirstGridEnergies(m, mean, worst);
            EXPECT_LT(mean, meanBefore);
            EXPECT_LT(worst, vesk_uv::kLoneFarEnergy);
            // Corners farther than the widest patch from every spot, and
            // the whole second grid, keep their bits.
            for (uint32_t l = 0; l < m.L; ++l) {
                const int32_t v = (*m.loop_verts)[l];
                const double x = (*m.positions)[3 * size_t(v)], y = (*m.positions)[3 * size_t(v) + 1];
                bool far = true;
                for (const Spot& s : c.drawn) far = far && (std::abs(x - s.x) > 10 || std::abs(y - s.y) > 10);
                if (far) {
                    EXPECT_EQ(std::memcmp(&m.uvs[2 * l], &before[2 * l], 2 * sizeof(float)), 0) << l;
                }
            }
            if (first.empty()) {
                first = m.uvs;
            } else {
                EXPECT_EQ(std::memcmp(first.data(), m.uvs.data(), first.size() * sizeof(float)), 0);
            }
        }
    }
}

TEST(LoneFarTriangles, IslandsWithNoneOrTooManyKeepTheirBits) {
    std::vector<Spot> many;
    for (int y = 2; y < kSide - 2 && many.size() <= vesk_uv::kLoneFarMostFaces / 2; y += 4)
        for (int x = 2; x < kSide - 2 && many.size() <= vesk_uv::kLoneFarMostFaces / 2; x += 4) many.push_back({x, y});
    struct Case {
        const char* name;
        std::vector<Spot> drawn;
        double leastShare;
    };
    // Two far triangles of the 6,400 raise the layout's mean by a few units.
    const Case cases[] = {
        {"none far", {}, vesk_uv::kLoneFarLeastShare},
        {"too many far", many, vesk_uv::kLoneFarLeastShare},
        {"too small a share of the mean", {{kSide / 2, kSide / 2}}, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = GridsWithDrawnCorners(c.drawn);
        const std::vector<float> before = m.uvs;
        HalfEdgeMesh hem;
        const vesk_uv::LoneFarTrianglesReport r = Mend(m, hem, c.leastShare);
        EXPECT_EQ(r.islands, 0u);
        EXPECT_EQ(r.mended, 0u);
        EXPECT_EQ(std::memcmp(before.data(), m.uvs.data(), before.size() * sizeof(float)), 0);
    }
}

TEST(LoneFarTriangles, TheDistortedIslandsMeasuresSpareTheLook) {
    // Each island's measure as the distorted islands' relax keeps it, or
    // with the energies past the line left out (a record the look must be
    // taking: it then finds nothing), or held for another mesh's islands.
    enum class Held { kAsMeasured, kNoneFar, kOtherIslands };
    struct Case {
        const char* name;
        Held held;
        uint32_t islands;
    };
    const Case cases[] = {
        {"as measured", Held::kAsMeasured, 1},
        {"none far in the record", Held::kNoneFar, 0},
        {"of other islands", Held::kOtherIslands, 1},
    };
    const SharedMesh start = GridsWithDrawnCorners({{kSide / 2, kSide / 2}});
    SharedMesh unheld = start;
    HalfEdgeMesh unheldHem;
    const vesk_uv::LoneFarTrianglesReport want = Mend(unheld, unheldHem);
    ASSERT_EQ(want.mended, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = start;
        HalfEdgeMesh hem, other;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        ASSERT_TRUE(other.Build(m, {}, true, 1e-6f));
        vesk_uv::DistortedMeasures measures;
        for (uint32_t i = 0; i < hem.islandCount; ++i) {
            std::vector<double> e;
            const vesk_uv::IslandDistortion d = vesk_uv::MeasureIslandDistortion(m, hem, i, 8.0, &e);
            if (c.held == Held::kNoneFar) std::erase_if(e, [](double x) { return x > vesk_uv::kLoneFarEnergy; });
            measures.Keep(c.held == Held::kOtherIslands ? other : hem, i, d, std::move(e));
        }
        const vesk_uv::LoneFarTrianglesReport r =
            vesk_uv::MendLoneFarOffTriangles(m, hem, vesk_uv::kLoneFarEnergy, vesk_uv::kLoneFarMostFaces,
                                             vesk_uv::kLoneFarLeastShare, nullptr, &measures);
        EXPECT_EQ(r.islands, c.islands);
        EXPECT_EQ(r.mended, c.islands);
        const std::vector<float>& expected = c.islands > 0 ? unheld.uvs : start.uvs;
        EXPECT_EQ(std::memcmp(expected.data(), m.uvs.data(), expected.size() * sizeof(float)), 0);
    }
}
