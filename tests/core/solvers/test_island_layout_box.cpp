// An island's layout box and the move of its layout: the box of the
// corners that count (a corner past finite values does not), the move of
// every corner of the island and of no other, the same on one thread and on
// a team, for an island of one face run and one of several.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_layout_box.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/omp_team.h"

using namespace plyra::test;

namespace {

struct BoxCase {
    const char* name;
    uint32_t nx, ny;
    // A corner of the last quad set far right (u = 1000) or to +inf.
    bool farCorner, infiniteCorner;
};

// The grid's inner island (inside its seam loop) and the outer one, which
// holds several face runs on the larger grids.
struct Grid {
    SharedMesh mesh;
    HalfEdgeMesh hem;
    uint32_t inner = 0, outer = 0;
};

Grid MakeCase(const BoxCase& c) {
    Grid g;
    g.mesh = MakeGrid(c.nx, c.ny, {.uvs = true, .uvScale = 0.5f, .seamLoop = true});
    const uint64_t last = uint64_t(c.nx) * c.ny - 1;  // the outer island's upper right quad
    if (c.farCorner) g.mesh.uvs[8 * last + 2 * 2] = 1000.0f;
    if (c.infiniteCorner) g.mesh.uvs[8 * last + 2 * 2] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(g.hem.Build(g.mesh, {}, false, 0.001f));
    EXPECT_EQ(g.hem.islandCount, 2u);
    const uint32_t cornerIsland = g.hem.faces[0].island;
    g.outer = cornerIsland;
    g.inner = 1 - cornerIsland;
    return g;
}

const BoxCase kCases[] = {
    {"one run", 12, 10, false, false},
    {"several runs", 400, 300, false, false},
    {"several runs, a corner far right", 400, 300, true, false},
    {"several runs, a corner not finite", 400, 300, false, true},
};

TEST(IslandLayoutBox, BoxOfTheCornersThatCountOnAnyTeam) {
    for (const BoxCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Grid g = MakeCase(c);
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            const TeamOf team(threads);
            const vesk_uv::LayoutBox box = vesk_uv::IslandLayoutBox(g.mesh, g.hem, g.outer);
            const double right = c.farCorner ? 1000.0 : 0.5 * c.nx;
            EXPECT_EQ(box.width, right);
            EXPECT_EQ(box.cu, 0.5 * right);
            EXPECT_EQ(box.cv, 0.25 * c.ny);
            const GridSeamLoop s = GridSeamLoopOf(c.nx, c.ny);
            const vesk_uv::LayoutBox in = vesk_uv::IslandLayoutBox(g.mesh, g.hem, g.inner);
            EXPECT_EQ(in.width, 0.5 * (s.hiX - s.lo));
            EXPECT_EQ(in.cu, 0.25 * (s.hiX + s.lo));
            EXPECT_EQ(in.cv, 0.25 * (s.hiY + s.lo));
        }
    }
}

TEST(IslandLayoutBox, MoveTakesEveryCornerOfTheIslandAndNoOther) {
    for (const BoxCase& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            Grid g = MakeCase(c);
            const std::vector<float> before = g.mesh.uvs;
            const TeamOf team(threads);
            const double du = 3.25, dv = -1.5;
            vesk_uv::MoveIslandLayout(g.mesh, g.hem, g.outer, du, dv);
            size_t moved = 0;
            for (uint32_t p = 0; p < g.mesh.P; ++p) {
                const bool in = g.hem.faces[p].island == g.outer;
                for (uint32_t k = 0; k < 4; ++k) {
                    const size_t l = 4 * size_t(p) + k;
                    // Not finite stays not finite.
                    const float u = in ? float(double(before[2 * l]) + du) : before[2 * l];
                    const float v = in ? float(double(before[2 * l + 1]) + dv) : before[2 * l + 1];
                    if (std::isfinite(u)) EXPECT_EQ(g.mesh.uvs[2 * l], u);
                    else EXPECT_FALSE(std::isfinite(g.mesh.uvs[2 * l]));
                    EXPECT_EQ(g.mesh.uvs[2 * l + 1], v);
                    moved += in;
                }
            }
            EXPECT_EQ(moved, 4 * g.hem.GetIslandFaces(g.outer).size());
        }
    }
}

}  // namespace
