// The yardstick and the inputs of the headless modes: layout invariants on
// small hand-made layouts, the generated meshes' counts, seams, islands and
// flips, and the reader of a project's geometry block on good and hostile
// files.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bench/headless/geometry_block.h"
#include "bench/headless/mesh_invariants.h"
#include "bench/headless/probe_island_choice.h"
#include "bench/headless/synthetic_meshes.h"
#include "core/selection/selection_state.h"
#include "io/project_file.h"
#include "tests/diag/test_support.h"
#include "tests/support/mesh_builders.h"

using vesk_uv::EvaluateMeshInvariants;
using vesk_uv::MeshInvariants;
using PolyList = plyra::test::PolyList;

namespace {

// `pos` holds x, y, z per vertex, `polys` the vertex indices of each polygon's corners, and `uvs`
// one u, v pair per corner.
SharedMesh Polygon(const std::vector<float>& pos, const PolyList& polys, const std::vector<float>& uvs) {
    return plyra::test::MakeMesh(pos, polys, uvs);
}

}  // namespace

// A triangle counts as flipped when its UV area is not positive, so flat, mirrored and NaN
// triangles all land in the flip counts. The double and single precision counts are kept apart
// because rounding can make them disagree.
TEST(MeshInvariants, HandMadeLayouts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> pos;
        PolyList polys;
        std::vector<float> uvs;
        uint32_t tris, f64, f32, nans;
        double sd;  // < 0: not checked
    };
    const std::vector<float> unit = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // Paired below with a UV square of side 0.5. Without the global scale the stretch would be 0.5
    // / 37 and the energy far from 4; with it the map is an isometry, and 1 + 1 + 1/1 + 1/1 = 4.
    const std::vector<float> big = {0, 0, 0, 37, 0, 0, 37, 37, 0, 0, 37, 0};
    // A polygon is cut into a fan from its first corner. In the NaN row the bad corner is the
    // third, which both triangles (0, 1, 2) and (0, 2, 3) use, so one bad coordinate gives two
    // flips but a non-finite count of 1.
    const Case cases[] = {
        {"square quad, CCW square UVs", unit, {{0, 1, 2, 3}}, {0, 0, 1, 0, 1, 1, 0, 1}, 2, 0, 0, 0, 4.0},
        {"the global scale removes the size", big, {{0, 1, 2, 3}}, {0, 0, 0.5f, 0, 0.5f, 0.5f, 0, 0.5f}, 2, 0, 0, 0, 4.0},
        {"mirrored UVs", unit, {{0, 1, 2, 3}}, {0, 0, 0, 1, 1, 1, 1, 0}, 2, 2, 2, 0, 0.0},
        // 4098 * 4098 - 4097 * 4099 = 1, but 4097 * 4099 rounds up to
        // 4098 * 4098 in single precision.
        {"flat only in single precision", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}, {0, 0, 4098, 4097, 4099, 4098}, 1, 0, 1, 0, -1},
        {"a NaN UV", unit, {{0, 1, 2, 3}}, {0, 0, 1, 0, nan, 1, 0, 1}, 2, 2, 2, 1, -1},
        {"a pentagon is three fan triangles", {0, 0, 0, 2, 0, 0, 2, 2, 0, 1, 3, 0, 0, 2, 0}, {{0, 1, 2, 3, 4}},
         {0, 0, 2, 0, 2, 2, 1, 3, 0, 2}, 3, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        const MeshInvariants r = EvaluateMeshInvariants(Polygon(c.pos, c.polys, c.uvs));
        EXPECT_EQ(r.tris, c.tris) << c.name;
        EXPECT_EQ(r.flips_fp64, c.f64) << c.name;
        EXPECT_EQ(r.flips_fp32, c.f32) << c.name;
        EXPECT_EQ(r.nan_inf_count, c.nans) << c.name;
        // The mirrored row expects exactly 0.0 and is still checked; only the negative marker
        // skips the energy.
        if (c.sd >= 0) {
            EXPECT_NEAR(r.sym_dirichlet, c.sd, 1e-9) << c.name;
        }
        // Flipped triangles must add nothing to the UV area. This covers the mirrored and the NaN
        // rows, and a NaN leaking into the sum would fail too, since NaN equals nothing.
        if (c.f64 == c.tris && c.tris > 0) {
            EXPECT_EQ(r.area_uv, 0.0) << c.name;
        }
    }
    // A mesh without any arrays must give zeros, not a crash or the NaN of a division by zero
    // area.
    const MeshInvariants empty = EvaluateMeshInvariants(SharedMesh{});
    EXPECT_EQ(empty.tris + empty.flips_fp64 + empty.flips_fp32 + empty.nan_inf_count, 0u);
    EXPECT_EQ(empty.sym_dirichlet, 0.0);
}

TEST(SyntheticMeshes, CountsSeamsIslandsAndFlips) {
    struct Case {
        const char* name;
        // A plain function pointer: the sliver generator takes an argument, so its row wraps it in
        // a lambda without captures, which converts to this type.
        SharedMesh (*make)();
        uint32_t id, V, L, P, E, seams, islands;
    };
    // The counts agree with each other: a 160 x 160 grid of split cells has 161 * 161 = 25921
    // vertices, 2 * 25600 = 51200 triangles and 3 * 25600 + 2 * 160 = 77120 edges. L is three
    // corners per triangle.
    const Case cases[] = {
        {"hemisphere", vesk_uv::SynthesizeHemisphere500Islands, 101, 10206, 60000, 20000, 30205, 4705, 500},
        {"sliver grid", [] { return vesk_uv::SynthesizeSliverInvertedStress(false); }, 103, 25921, 153600, 51200,
         77120, 0, 1},
    };
    for (const Case& c : cases) {
        const SharedMesh m = c.make();
        EXPECT_EQ(m.mesh_id, c.id) << c.name;
        EXPECT_EQ(m.V, c.V) << c.name;
        EXPECT_EQ(m.L, c.L) << c.name;
        EXPECT_EQ(m.P, c.P) << c.name;
        EXPECT_EQ(m.E, c.E) << c.name;
        ASSERT_EQ(m.seams.size(), m.E) << c.name;
        uint32_t seams = 0;
        // The sum is the number of seams only while each flag is 0 or 1.
        for (const uint8_t s : m.seams) seams += s;
        EXPECT_EQ(seams, c.seams) << c.name;
        // The islands are counted from the topology SelectionState builds, not from a figure the
        // generator reports.
        SelectionState sel;
        sel.BuildTopology(m, false);
        EXPECT_EQ(sel.island_polys.size(), c.islands) << c.name;
        const MeshInvariants inv = EvaluateMeshInvariants(m);
        EXPECT_EQ(inv.flips_fp64, 0u) << c.name;
        EXPECT_EQ(inv.nan_inf_count, 0u) << c.name;
        // Deterministic: a second call gives the same mesh.
        const SharedMesh again = c.make();
        // Positions and edges sit behind pointers, so they are dereferenced to compare contents,
        // not addresses.
        EXPECT_EQ(*again.positions, *m.positions) << c.name;
        EXPECT_EQ(again.uvs, m.uvs) << c.name;
        EXPECT_EQ(*again.edges, *m.edges) << c.name;
    }
    const MeshInvariants folded = EvaluateMeshInvariants(vesk_uv::SynthesizeSliverInvertedStress(true));
    EXPECT_GT(folded.flips_fp64, 0u);
    EXPECT_GT(folded.flips_fp32, 0u);
    // The large grid only by its counts and its UV extent.
    const SharedMesh aniso = vesk_uv::SynthesizeAnisotropicGrid();
    // The counts of a 500 x 500 grid of split cells: 501 * 501 vertices, 2 * 250000 triangles, 3 *
    // 250000 + 2 * 500 edges.
    EXPECT_EQ(aniso.V, 251001u);
    EXPECT_EQ(aniso.P, 500000u);
    EXPECT_EQ(aniso.E, 751000u);
    float umax = 0, vmax = 0;
    for (size_t l = 0; l < aniso.uvs.size() / 2; ++l) {
        umax = std::max(umax, aniso.uvs[2 * l]);
        vmax = std::max(vmax, aniso.uvs[2 * l + 1]);
    }
    EXPECT_EQ(umax, 1.0f);
    EXPECT_NEAR(vmax, 0.25f, 1e-6f);
    // The sliver grid's UVs run from 0 to 1 in v.
    const SharedMesh sl = vesk_uv::SynthesizeSliverInvertedStress(false);
    // Each bound starts at the opposite end, so that the values read from the mesh have to move
    // it.
    float lo = 1, hi = 0;
    for (size_t l = 0; l < sl.uvs.size() / 2; ++l) {
        lo = std::min(lo, sl.uvs[2 * l + 1]);
        hi = std::max(hi, sl.uvs[2 * l + 1]);
    }
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 1.0f);
}

TEST(GeometryBlock, ReadsAProjectAndRefusesHostileFiles) {
    plyra_test::TempDir dir;
    plyra::test::GridOptions o;
    o.uvs = true;
    SharedMesh grid = plyra::test::MakeGrid(5, 3, o);
    grid.EnsureDefaultObjectInitialized();
    const std::string good = dir / "grid.plyra";
    ASSERT_TRUE(vesk_uv::io::SaveUVProjectFile(grid, good));
    SharedMesh m;
    std::string why;
    ASSERT_TRUE(vesk_uv::LoadVkuvFileForBench(good, m, &why)) << why;
    EXPECT_EQ(m.mesh_id, 900u);
    EXPECT_EQ(m.V, grid.V);
    EXPECT_EQ(m.P, grid.P);
    EXPECT_EQ(m.E, grid.E);
    EXPECT_EQ(m.uvs, grid.uvs);
    EXPECT_EQ(*m.loop_verts, *grid.loop_verts);
    EXPECT_EQ(m.objects.size(), 1u);
    ASSERT_NE(m.quad_split, nullptr);
    EXPECT_EQ(m.quad_split->size(), m.P);

    const std::string bytes = plyra_test::ReadFile(good);
    // Returns a copy of the good file with four bytes at `at` replaced, in the machine's byte
    // order; `bytes` stays intact for the next row. `at` + 4 must lie within the file, as nothing
    // checks it here.
    auto with = [&](size_t at, uint32_t value) {
        std::string b = bytes;
        std::memcpy(&b[at], &value, 4);
        return b;
    };
    // The header takes 24 bytes and each position three 4-byte floats. With the 6 x 4 = 24
    // vertices of this grid that is 24 + 288 = 312.
    const uint32_t first_corner = 24 + 12 * grid.V;  // offset of the first corner's vertex
    struct Bad {
        const char* name;
        std::string data;
        const char* reason;
    };
    // Offset 8 is the vertex count and offset 24 the first vertex's x, where 0x7FC00000 is the bit
    // pattern of a float NaN. The cut file ends two corner indices after the positions. Valid
    // corners run from 0 to V - 1.
    const Bad bad[] = {
        {"unknown magic", with(0, 0x12345678), "unknown magic"},
        {"shorter than the header", bytes.substr(0, 20), "header"},
        {"a vertex count the file cannot hold", with(8, 0xFFFFFFF0u), "larger than the file"},
        {"cut inside the arrays", bytes.substr(0, 24 + 12 * grid.V + 8), "larger than the file"},
        {"a corner on a missing vertex", with(first_corner, grid.V + 3), "out of range"},
        {"a NaN position", with(24, 0x7FC00000u), "non-finite"},
    };
    for (const Bad& b : bad) {
        const std::string path = dir / "bad.plyra";
        ASSERT_TRUE(plyra_test::WriteFile(path, b.data));
        // A fresh, filled mesh for each row, so that a refused load which had already written to
        // its output would show.
        SharedMesh keep = grid;
        EXPECT_FALSE(vesk_uv::LoadVkuvFileForBench(path, keep, &why)) << b.name;
        EXPECT_NE(why.find(b.reason), std::string::npos) << b.name << ": " << why;
        EXPECT_EQ(keep.V, grid.V) << b.name << ": the mesh is left alone";
    }
    EXPECT_FALSE(vesk_uv::LoadVkuvFileForBench(dir / "missing.plyra", m, &why));
}

// Report-sized islands come first, then large ones, and distortion decides among the small. The
// report range includes 900000 and ends before 900001. An empty list also gives 0, so the result
// alone does not prove that an island exists.
TEST(UvProbe, ProfileIslandChoice) {
    using vesk_uv::ChooseProfileIsland;
    using F = vesk_uv::ProbeIslandFigures;
    struct Case {
        const char* name;
        std::vector<F> islands;
        uint32_t chosen;
    };
    const Case cases[] = {
        {"a report-sized island over a small distorted one", {{1000, 50.0}, {500000, 1.0}}, 1},
        {"a large island over a small one", {{1000, 50.0}, {100000, 1.0}}, 1},
        {"report size beats large", {{200000, 60.0}, {900000, 0.5}}, 1},
        {"beyond the report size only counts as large", {{900001, 0.5}, {1000, 99.0}}, 0},
        {"small islands by distortion", {{10, 2.0}, {20, 7.0}, {30, 3.0}}, 1},
        {"the first one on ties", {{10, 2.0}, {20, 2.0}}, 0},
        {"no island", {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseProfileIsland(c.islands), c.chosen) << c.name;
}
