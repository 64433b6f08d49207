// A large island whose placed layout has a few triangles turned over beside
// a cone gets a slit to that cone and a new layout before the relax: one
// piece still, at the density and the place it had, turned over nowhere.
// Any other island keeps its seams and UVs bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "core/solvers/unwrap/turned_cone_slits.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// A triangulated grid of `side` quads a side laid out as itself, its middle
// vertex raised into a sharp cone; with `turned`, that vertex's UV is moved
// past its right neighbour, turning the triangles on that side over.
SharedMesh ConeGrid(int side, bool turned) {
    Builder b = Grid(GridPatch{.nx = side, .ny = side, .triangulate = true});
    const int middle = side / 2;
    const int32_t apex = middle * (side + 1) + middle;
    b.pos[3 * size_t(apex) + 2] = float(side / 4);
    size_t l = 0;
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            if (turned && v == apex) b.uvs[2 * l] += float(0.15);
            ++l;
        }
    return Finish(b);
}

uint32_t SeamCount(const SharedMesh& m) {
    uint32_t n = 0;
    for (uint8_t s : m.seams) n += s != 0;
    return n;
}

struct Extent {
    double density = 0.0, cu = 0.0, cv = 0.0;
};

Extent Measure(const SharedMesh& m) {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300}, uvArea = 0.0, area = 0.0;
    const std::vector<float>& P = *m.positions;
    size_t first = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t n = (*m.poly_sizes)[p];
        for (int k = 1; k + 1 < n; ++k) {
            const size_t a = first, b = first + k, c = first + k + 1;
            const float* ua = &m.uvs[2 * a];
            const float* ub = &m.uvs[2 * b];
            const float* uc = &m.uvs[2 * c];
            uvArea += 0.5 * std::abs((double(ub[0]) - ua[0]) * (double(uc[1]) - ua[1]) -
                                     (double(ub[1]) - ua[1]) * (double(uc[0]) - ua[0]));
            const float* pa = &P[3 * size_t((*m.loop_verts)[a])];
            const float* pb = &P[3 * size_t((*m.loop_verts)[b])];
            const float* pc = &P[3 * size_t((*m.loop_verts)[c])];
            const double e1[3] = {double(pb[0]) - pa[0], double(pb[1]) - pa[1], double(pb[2]) - pa[2]};
            const double e2[3] = {double(pc[0]) - pa[0], double(pc[1]) - pa[1], double(pc[2]) - pa[2]};
            const double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2],
                         z = e1[0] * e2[1] - e1[1] * e2[0];
            area += 0.5 * std::sqrt(x * x + y * y + z * z);
        }
        first += size_t(n);
    }
    for (uint32_t l = 0; l < m.L; ++l)
        for (int d = 0; d < 2; ++d) {
            lo[d] = std::min(lo[d], double(m.uvs[2 * l + d]));
            hi[d] = std::max(hi[d], double(m.uvs[2 * l + d]));
        }
    return {uvArea / area, 0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1])};
}

}  // namespace

TEST(TurnedConeSlits, OnlyALargeIslandTurnedOverBesideAConeIsSlitAndLaidOutAnew) {
    struct Case {
        int side;
        bool turned;
        bool slit;
    };
    // 182 quads a side: 66,248 triangles, above the size looked at; 40: far below.
    const Case cases[] = {{182, true, true}, {182, false, false}, {40, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " turned " << c.turned);
        SharedMesh m = ConeGrid(c.side, c.turned);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_EQ(vesk_uv::CheckStoredIsland(m, hem, 0).flipped > 0, c.turned);
        const std::vector<float> uvsBefore = m.uvs;
        const Extent before = Measure(m);
        IslandWedgeScratch scratch;
        const vesk_uv::CrushedCutReport slits = vesk_uv::SlitTurnedCones(m, hem, scratch, kUntangleMaxWedges);
        if (!c.slit) {
            EXPECT_EQ(slits.islands, 0u);
            EXPECT_EQ(SeamCount(m), 0u);
            EXPECT_EQ(std::memcmp(m.uvs.data(), uvsBefore.data(), m.uvs.size() * sizeof(float)), 0);
            continue;
        }
        EXPECT_EQ(slits.islands, 1u);
        EXPECT_GT(slits.edges, 0u);
        EXPECT_EQ(SeamCount(m), slits.edges);
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        EXPECT_EQ(cut.islandCount, 1u);
        const vesk_uv::StoredIslandVerdict after = vesk_uv::CheckStoredIsland(m, cut, 0);
        EXPECT_FALSE(after.nonFinite);
        EXPECT_EQ(after.flipped, 0u);
        const Extent now = Measure(m);
        EXPECT_NEAR(now.density, before.density, 1e-3 * before.density);
        EXPECT_NEAR(now.cu, before.cu, 1e-4);
        EXPECT_NEAR(now.cv, before.cv, 1e-4);
    }
}
