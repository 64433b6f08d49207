// The Unwrap command on a slab pierced by a grid of square holes (genus 36),
// read from the OBJ file a user would import, all one UV chart. The unwrap
// opens its handles to a disc with a long, branching border; the check
// after the relax finds that border crossing itself and cuts between the
// first pair, and the rest laid out anew comes back folded at a few
// triangles and lying over itself at thousands of places. Cutting such a
// layout pair by pair, or slitting it and laying it out anew, gave a new
// layout over itself again each time: 25 steps of the check, 26 islands and
// 53 cut edges, where halving it gives 7 steps, 8 islands and 20 edges.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/pipeline/unwrap_command.h"
#include "core/selection/selection_state.h"
#include "io/mesh_io_manager.h"
#include "tests/support/judge_mesh_layout.h"

namespace {

namespace fs = std::filesystem;

// The slab as OBJ text: (2 holes + 1) x (2 holes + 1) cells, every other
// cell a hole, `cell` quads along a cell's side and walls `depth` cells
// deep, each quad two triangles; the top of the corner cell left open (one
// border loop). Every vertex has one UV (its plan position), so the whole
// surface is one chart.
std::string PerforatedSlabObj(int holes, int cell, int depth) {
    const int n = 2 * holes + 1;
    auto solid = [&](int i, int j) { return i >= 0 && j >= 0 && i < n && j < n && (i % 2 == 0 || j % 2 == 0); };
    std::map<std::tuple<int, int, int>, int> ids;
    std::vector<std::tuple<int, int, int>> points;
    auto vertex = [&](int x, int y, int z) {
        const auto key = std::tuple{x, y, z};
        const auto [it, added] = ids.emplace(key, int(points.size()));
        if (added) points.push_back(key);
        return it->second;
    };
    std::vector<std::tuple<int, int, int>> triangles;
    // A rectangle from corner a along a->b (nu quads) and a->d (nv quads).
    using Point = std::tuple<int, int, int>;
    auto rectangle = [&](Point a, Point b, Point d, int nu, int nv) {
        auto at = [&](int s, int t) {
            const auto [ax, ay, az] = a;
            const auto [bx, by, bz] = b;
            const auto [dx, dy, dz] = d;
            return vertex(ax + (bx - ax) * s / nu + (dx - ax) * t / nv, ay + (by - ay) * s / nu + (dy - ay) * t / nv,
                          az + (bz - az) * s / nu + (dz - az) * t / nv);
        };
        for (int s = 0; s < nu; ++s)
            for (int t = 0; t < nv; ++t) {
                const int p0 = at(s, t), p1 = at(s + 1, t), p2 = at(s + 1, t + 1), p3 = at(s, t + 1);
                triangles.emplace_back(p0, p1, p2);
                triangles.emplace_back(p0, p2, p3);
            }
    };
    const int top = depth * cell;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (!solid(i, j)) continue;
            const int x0 = i * cell, y0 = j * cell, x1 = x0 + cell, y1 = y0 + cell;
            if (i != 0 || j != 0) rectangle({x0, y0, top}, {x1, y0, top}, {x0, y1, top}, cell, cell);
            rectangle({x0, y0, 0}, {x0, y1, 0}, {x1, y0, 0}, cell, cell);
            if (!solid(i + 1, j)) rectangle({x1, y0, 0}, {x1, y1, 0}, {x1, y0, top}, cell, top);
            if (!solid(i - 1, j)) rectangle({x0, y0, 0}, {x0, y0, top}, {x0, y1, 0}, top, cell);
            if (!solid(i, j + 1)) rectangle({x0, y1, 0}, {x0, y1, top}, {x1, y1, 0}, top, cell);
            if (!solid(i, j - 1)) rectangle({x0, y0, 0}, {x1, y0, 0}, {x0, y0, top}, cell, top);
        }
    std::string text;
    char line[128];
    for (const auto& [x, y, z] : points) {
        std::snprintf(line, sizeof line, "v %g %g %g\n", double(x) / cell, double(y) / cell, double(z) / cell);
        text += line;
    }
    for (const auto& [x, y, z] : points) {
        std::snprintf(line, sizeof line, "vt %g %g\n", double(x) / cell / n + 0.003 * z, double(y) / cell / n);
        text += line;
    }
    for (const auto& [a, b, c] : triangles) {
        std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\n", a + 1, a + 1, b + 1, b + 1, c + 1, c + 1);
        text += line;
    }
    return text;
}

class UnwrapPerforatedSlab : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("plyra_perforated_slab_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

}  // namespace

TEST_F(UnwrapPerforatedSlab, AFoldedNewLayoutOverItselfIsHalvedNotCutPairByPair) {
    const fs::path file = dir_ / "slab.obj";
    {
        std::ofstream out(file);
        out << PerforatedSlabObj(6, 2, 3);
    }
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::ImportOptions options;
    options.load_textures = 0;
    vesk_uv::io::MeshAsset asset;
    ASSERT_TRUE(io.LoadMesh(file.string(), options, asset)) << asset.error;
    SharedMesh& mesh = asset.mesh;
    ASSERT_EQ(mesh.P, 6824u);

    SelectionState selection;
    selection.BuildTopology(mesh, false);
    vesk_uv::pipeline::UnwrapCommandOptions unwrap;
    unwrap.relaxIterations = 32;
    const vesk_uv::pipeline::CommandReport report = vesk_uv::pipeline::RunUnwrapCommand(mesh, selection, unwrap, {}, {});
    ASSERT_EQ(report.error, vesk_uv::pipeline::CommandError::None);
    EXPECT_GT(report.chartsOpened, 0u);

    const UnwrapReport& u = report.unwrap;
    EXPECT_EQ(u.invalidIslands, 0u);
    EXPECT_EQ(u.fallbackIslands, 0u);
    EXPECT_EQ(plyra::judge::JudgeMeshLayout(mesh, 0, nullptr).invalidIslands, 0u);
    // Cut only where the layout needs it: a few steps and parts, not one a
    // step off a layout that lies over itself.
    EXPECT_LE(u.mendCutSteps, 12u);
    EXPECT_LE(u.cutEdges, 32u);
}
