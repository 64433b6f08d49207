// Seam costs of a decimated proxy from the full mesh's fields, on a proxy
// built by hand over a flat grid (one proxy vertex per full vertex).

#include <gtest/gtest.h>

#include "core/seams/organic/proxy_seam_weights.h"
#include "core/seams/analysis/stage1a.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;

namespace {

struct Fixture {
    SharedMesh mesh = seam_test::FlatGrid(6, 6);
    SelectionState sel;
    vd::PrecomputedHighMesh pre;
    vd::HardSurfacePrepass prepass;
    vd::WorkingMesh work;
    AutoSeamConfig cfg;
    std::vector<uint8_t> hard, material;
    std::vector<float> valley, ridge;

    Fixture() {
        sel.BuildTopology(mesh, true);
        vd::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
        vd::RunStage1A_TaubinAndFeatures(mesh, sel, cfg, pre);
        work = seam_test::WorkingFromMesh(mesh);
        work.full_to_working_vertex.resize(mesh.V);
        work.vert_source_offsets.assign(1, 0u);
        for (uint32_t v = 0; v < mesh.V; ++v) {
            work.full_to_working_vertex[v] = int32_t(v);
            work.vert_source_verts.push_back(v);
            work.vert_source_offsets.push_back(v + 1);
        }
        hard.assign(mesh.E, 0);
        material.assign(mesh.E, 0);
        valley.assign(mesh.E, 0.0f);
        ridge.assign(mesh.E, 0.0f);
    }
    void Run(std::vector<uint8_t>& forced, std::vector<uint8_t>& diagonals) {
        vd::RefreshProxySignedSeamWeights(mesh, cfg, pre, prepass, work, hard, material, valley, ridge, forced,
                                          diagonals);
    }
    uint32_t Interior(int i, int j) const {  // the vertical edge right of vertex (i, j)
        return uint32_t(seam_test::EdgeOf(mesh, seam_test::GridVertex(6, i, j), seam_test::GridVertex(6, i, j + 1)));
    }
};

}  // namespace

TEST(ProxySeamWeights, CarriesStrongFieldsAndForcesFlaggedEdges) {
    Fixture fx;
    const uint32_t strong = fx.Interior(3, 2), weak = fx.Interior(2, 3), plain = fx.Interior(1, 1);
    fx.valley[strong] = 0.6f;
    fx.valley[weak] = 0.04f;
    std::vector<uint8_t> forced, diagonals;
    const std::vector<float> borderCostBefore = fx.work.edge_cut_cost;
    fx.Run(forced, diagonals);
    ASSERT_EQ(forced.size(), size_t(fx.work.num_edges));
    ASSERT_EQ(diagonals.size(), size_t(fx.work.num_edges));
    for (uint8_t d : diagonals) EXPECT_EQ(d, 0);
    // A strong valley reaches its proxy edge; a flat edge stays featureless.
    EXPECT_GE(fx.work.edge_feature[strong], 0.6f);
    EXPECT_LT(fx.work.edge_feature[plain], 0.01f);
    EXPECT_LT(fx.work.edge_cut_cost[strong], fx.work.edge_cut_cost[plain]);
    // A weak one is not carried to the edge, only to its end vertices' maxima.
    EXPECT_NEAR(fx.work.edge_feature[weak], 0.85f * 0.04f, 1e-6f);
    for (uint32_t e = 0; e < fx.work.num_edges; ++e) {
        EXPECT_TRUE(std::isfinite(fx.work.edge_cut_cost[e]) && fx.work.edge_cut_cost[e] > 0.0f) << e;
        if (fx.work.edge_flags[e] & vd::kEdgeBarrierMask) {
            EXPECT_EQ(forced[e], 1) << e;
            EXPECT_EQ(fx.work.edge_cut_cost[e], borderCostBefore[e]) << e;  // left as it was
        } else {
            EXPECT_EQ(forced[e], 0) << e;
        }
    }
}

TEST(ProxySeamWeights, MaterialBordersAreForcedAndCheap) {
    Fixture fx;
    fx.cfg.cutMaterials = true;
    const uint32_t e = fx.Interior(3, 3);
    fx.material[e] = 1;
    std::vector<uint8_t> forced, diagonals;
    fx.Run(forced, diagonals);
    EXPECT_EQ(forced[e], 1);
    EXPECT_LE(fx.work.edge_cut_cost[e], 0.016f * fx.work.edge_length[e] + 1e-7f);
    // Without the switch the border is an ordinary edge.
    Fixture off;
    off.material[e] = 1;
    off.Run(forced, diagonals);
    EXPECT_EQ(forced[e], 0);
}

TEST(ProxySeamWeights, EmptyProxyKeepsItsArrays) {
    Fixture fx;
    fx.work.num_faces = 0;
    const std::vector<float> cost = fx.work.edge_cut_cost;
    std::vector<uint8_t> forced{7}, diagonals{7};
    fx.Run(forced, diagonals);
    EXPECT_EQ(forced, std::vector<uint8_t>(fx.work.num_edges, 0));
    EXPECT_EQ(diagonals, std::vector<uint8_t>(fx.work.num_edges, 0));
    EXPECT_EQ(fx.work.edge_cut_cost, cost);
}
