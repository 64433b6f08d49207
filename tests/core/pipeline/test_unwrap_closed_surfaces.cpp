// The Unwrap command on closed surfaces that carry no seams at all (a mesh
// imported without texture coordinates): no flattening lays such a surface
// on a plane, so it is cut into charts first, and the flattening, the relax
// and the check then have nothing left to mend. Opened by one short path
// instead, a closed body folded over a tenth of its triangles and the check
// parted it into pieces along floods that follow no feature; a cube laid
// out in one piece came out at a distortion of 4.9 where its six faces lie
// flat.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

#include "core/pipeline/unwrap_command.h"
#include "core/selection/selection_state.h"
#include "io/mesh_io_manager.h"
#include "tests/support/judge_mesh_layout.h"
#include "tests/support/mesh_builders.h"

namespace {

using plyra::test::Builder;

// A cube of `n` x `n` quads a face, its first `faces` faces (all six: one
// closed quad surface, no UVs, no seams). With `round`, every vertex is
// pushed out onto the sphere about the cube's centre: a surface curved
// everywhere. `ids` maps a lattice point to its vertex.
struct Lattice {
    Builder b;
    std::map<std::tuple<int, int, int>, int32_t> ids;
};

Lattice LatticeCubeFaces(int n, bool round, int faces) {
    Lattice out;
    Builder& b = out.b;
    auto vertex = [&](int i, int j, int k) {
        const auto key = std::tuple{i, j, k};
        const auto found = out.ids.find(key);
        if (found != out.ids.end()) return found->second;
        double x = double(i) / n - 0.5, y = double(j) / n - 0.5, z = double(k) / n - 0.5;
        if (round) {
            const double r = std::sqrt(x * x + y * y + z * z);
            x /= 2.0 * r;
            y /= 2.0 * r;
            z /= 2.0 * r;
        }
        const int32_t id = b.AddVertex(x, y, z);
        out.ids.emplace(key, id);
        return id;
    };
    // Each face: the lattice points (a + s*u + t*v), wound outward.
    struct Face {
        int a[3], u[3], v[3];
    };
    const Face all[6] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, n}, {1, 0, 0}, {0, 1, 0}},  // z = 0, z = n
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, n, 0}, {0, 0, 1}, {1, 0, 0}},  // y = 0, y = n
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{n, 0, 0}, {0, 1, 0}, {0, 0, 1}},  // x = 0, x = n
    };
    for (int face = 0; face < faces; ++face) {
        const Face& f = all[face];
        for (int s = 0; s < n; ++s)
            for (int t = 0; t < n; ++t) {
                auto at = [&](int ds, int dt) {
                    return vertex(f.a[0] + (s + ds) * f.u[0] + (t + dt) * f.v[0],
                                  f.a[1] + (s + ds) * f.u[1] + (t + dt) * f.v[1],
                                  f.a[2] + (s + ds) * f.u[2] + (t + dt) * f.v[2]);
                };
                b.polys.push_back({at(0, 0), at(1, 0), at(1, 1), at(0, 1)});
            }
    }
    return out;
}

SharedMesh LatticeCube(int n, bool round) { return plyra::test::Finish(LatticeCubeFaces(n, round, 6).b); }

struct Unwrapped {
    vesk_uv::pipeline::CommandReport report;
    std::vector<float> uvs;
    std::vector<uint8_t> seams;
    plyra::judge::LayoutVerdict verdict;
};

// `selected`: the polygons selected (P entries), or empty for none.
Unwrapped UnwrapOnTeam(SharedMesh mesh, int threads, const std::vector<uint8_t>& selected = {}) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    SelectionState selection;
    selection.BuildTopology(mesh, false);
    for (uint32_t p = 0; p < uint32_t(selected.size()); ++p)
        if (selected[p]) selection.SelectPoly(p, true);
    vesk_uv::pipeline::UnwrapCommandOptions options;
    options.relaxIterations = 32;
    Unwrapped out;
    out.report = vesk_uv::pipeline::RunUnwrapCommand(mesh, selection, options, {}, {});
    omp_set_num_threads(before);
    out.uvs = mesh.uvs;
    out.seams = mesh.seams;
    out.verdict = plyra::judge::JudgeMeshLayout(mesh, 0, nullptr);
    return out;
}

}  // namespace

TEST(UnwrapClosedSurfaces, AClosedSurfaceIsCutIntoAFewChartsThatLieValidWithNothingLeftToMend) {
    struct Case {
        const char* name;
        bool round;
        uint32_t mostIslands;
        double mostMean;  // symmetric Dirichlet, 4 is isometric
    };
    // A cube's faces lie flat: laid out isometric. A sphere is curved
    // everywhere: a few charts, each stretched only a little.
    const Case cases[] = {{"cube", false, 12, 4.02}, {"sphere", true, 24, 4.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedMesh mesh = LatticeCube(24, c.round);
        const Unwrapped one = UnwrapOnTeam(mesh, 1);
        ASSERT_EQ(one.report.error, vesk_uv::pipeline::CommandError::None);
        EXPECT_EQ(one.report.closedChartsCut, 1u);
        const UnwrapReport& u = one.report.unwrap;
        // Cut on purpose, before the flattening: the check mends nothing.
        EXPECT_EQ(u.repairedIslands, 0u);
        EXPECT_EQ(u.mendCutSteps, 0u);
        EXPECT_EQ(u.fallbackIslands, 0u);
        EXPECT_EQ(u.invalidIslands, 0u);
        EXPECT_EQ(one.verdict.invalidIslands, 0u);
        EXPECT_GE(one.report.islands, 2u);
        EXPECT_LE(one.report.islands, c.mostIslands);
        EXPECT_LE(one.verdict.symDirichletMean, c.mostMean);
        // The seams are short against the surface: a few charts' borders,
        // not a cut through every row of quads.
        uint32_t seamEdges = 0;
        for (uint8_t s : one.seams) seamEdges += s != 0;
        EXPECT_GT(seamEdges, 0u);
        EXPECT_LE(seamEdges, one.seams.size() / 8);
        // The same charts and layout on any team.
        for (int threads : {3, 8}) {
            const Unwrapped other = UnwrapOnTeam(mesh, threads);
            EXPECT_EQ(other.seams, one.seams) << threads << " threads";
            EXPECT_EQ(other.uvs, one.uvs) << threads << " threads";
        }
    }
}

// A character imported with one texture coordinate for every corner: all
// its parts closed charts. Their charts are the program's own, so the
// islands stretched one way around a curved patch are slit as after the
// automatic seams: without the slits the body's charts came out at a p99
// of 13.8 (opened by short paths, 9.4), with them at 5.9.
TEST(UnwrapClosedSurfaces, TheChartsCutOnAClosedCharacterAreSlitWhereStretched) {
    const std::filesystem::path file = "/usr/share/assimp/models/OBJ/WusonOBJ.obj";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "assimp-testmodels is not installed";
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::ImportOptions import;
    import.load_textures = 0;
    vesk_uv::io::MeshAsset asset;
    ASSERT_TRUE(io.LoadMesh(file.string(), import, asset)) << asset.error;
    const Unwrapped u = UnwrapOnTeam(std::move(asset.mesh), 8);
    ASSERT_EQ(u.report.error, vesk_uv::pipeline::CommandError::None);
    EXPECT_GT(u.report.closedChartsCut, 0u);
    EXPECT_GT(u.report.unwrap.stretchCutIslands, 0u);
    EXPECT_EQ(u.verdict.invalidIslands, 0u);
    EXPECT_LE(u.verdict.symDirichletP99, 7.0);
    EXPECT_LE(u.verdict.symDirichletMean, 4.1);
    EXPECT_LE(u.verdict.crushedAreaShare, 1e-3);
}

// The user selects a whole closed part and, beside it, a curved open chart
// whose seams they cut themselves. Only the closed part has no seam of the
// user's to keep: it alone is cut into charts. The open chart is flattened
// along its own seams, whatever the automatic seams would have made of a
// surface that curved, and a part left out of the selection is not touched.
TEST(UnwrapClosedSurfaces, AClosedPartIsCutAndAnOpenChartSelectedBesideItKeepsItsSeams) {
    constexpr int n = 12;
    // Closed: a cube. Open: five faces of a rounded cube (a cup, curved
    // everywhere, one border loop), slit by the user from its rim halfway
    // in. Left out: a flat grid.
    Lattice cube = LatticeCubeFaces(n, false, 6);
    Lattice cup = LatticeCubeFaces(n, true, 5);
    for (int s = n / 2; s < n; ++s)
        cup.b.seams.emplace_back(cup.ids.at({s, 0, n / 2}), cup.ids.at({s + 1, 0, n / 2}));
    Lattice flat = LatticeCubeFaces(n, false, 1);
    // Laid out already: its plane's own coordinates, turned as its faces.
    for (const std::vector<int32_t>& poly : flat.b.polys)
        for (int32_t v : poly) {
            flat.b.uvs.push_back(flat.b.pos[3 * size_t(v) + 1] + 0.5f);
            flat.b.uvs.push_back(flat.b.pos[3 * size_t(v)] + 0.5f);
        }
    Builder all = cube.b;
    all.uvs.assign(2 * 4 * all.polys.size(), 0.0f);
    const int32_t cupFirstVertex = int32_t(all.pos.size() / 3);
    all.Append(cup.b);
    all.uvs.resize(2 * 4 * all.polys.size(), 0.0f);
    const int32_t flatFirstVertex = int32_t(all.pos.size() / 3);
    const uint32_t flatFirstPoly = uint32_t(all.polys.size());
    all.Append(flat.b);
    const SharedMesh mesh = plyra::test::Finish(all);
    ASSERT_EQ(mesh.P, flatFirstPoly + uint32_t(n * n));

    // Which part each edge lies in, by its first end.
    enum Part { kCube, kCup, kFlat };
    std::vector<Part> edgePart(mesh.E);
    for (uint32_t e = 0; e < mesh.E; ++e) {
        const int32_t v = (*mesh.edges)[2 * e];
        edgePart[e] = v < cupFirstVertex ? kCube : v < flatFirstVertex ? kCup : kFlat;
    }
    uint32_t cupSeamsBefore = 0;
    for (uint32_t e = 0; e < mesh.E; ++e) cupSeamsBefore += edgePart[e] == kCup && mesh.seams[e] != 0;
    ASSERT_EQ(cupSeamsBefore, uint32_t(n / 2));

    std::vector<uint8_t> selected(mesh.P, 0);
    std::fill(selected.begin(), selected.begin() + flatFirstPoly, uint8_t(1));
    const Unwrapped one = UnwrapOnTeam(mesh, 1, selected);
    ASSERT_EQ(one.report.error, vesk_uv::pipeline::CommandError::None);
    EXPECT_EQ(one.report.closedChartsCut, 1u);
    uint32_t cubeSeams = 0, cupChanged = 0, flatChanged = 0;
    for (uint32_t e = 0; e < mesh.E; ++e) {
        if (edgePart[e] == kCube) cubeSeams += one.seams[e] != 0;
        else (edgePart[e] == kCup ? cupChanged : flatChanged) += one.seams[e] != mesh.seams[e];
    }
    EXPECT_GT(cubeSeams, 0u);
    EXPECT_EQ(cupChanged, 0u) << "seam flags changed on the open chart";
    EXPECT_EQ(flatChanged, 0u) << "seam flags changed on the part left out";
    EXPECT_EQ(one.verdict.invalidIslands, 0u);
    // The part left out keeps its layout (its corners come last).
    const std::ptrdiff_t flatUvs = 2 * 4 * n * n;
    EXPECT_TRUE(std::equal(one.uvs.end() - flatUvs, one.uvs.end(), mesh.uvs.end() - flatUvs));
    const Unwrapped other = UnwrapOnTeam(mesh, 3, selected);
    EXPECT_EQ(other.seams, one.seams);
    EXPECT_EQ(other.uvs, one.uvs);
}
