// Real chart sets: small meshes of Debian's CGAL demo data cut by the legacy
// seamer and unwrapped by the program, and the Assimp spider with its own
// UVs, packed by the final and the draft pack. Each layout must be sound
// (no overlap, the padding kept, inside the tile), the final pack's
// transforms must map the old UVs onto the new ones (stacked islands
// included) and its layout must not depend on the thread count. The spider's
// islands fold over their own borders and several collapse to a point: the
// outlines must still cover every triangle and keep the padding.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/packing/polygon_extractor.h"
#include "core/packing/uv_packer.h"
#include "core/seams/auto_seamer.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "io/mesh_io_manager.h"
#include "tests/core/packing/pack_layout_checks.h"
#include "tests/support/real_mesh_loader.h"

using namespace vesk_uv::packing;

namespace {

struct ChartSet {
    std::string name;
    SharedMesh mesh;
    SelectionState sel;
};

// Small enough for the whole set to pack in seconds under the sanitizers.
constexpr uint32_t kMinPolys = 150, kMaxPolys = 1200;
constexpr size_t kCgalMeshes = 2;

std::vector<ChartSet> RealChartSets() {
    std::vector<ChartSet> sets;
    const auto cgal = plyra::test::CgalMeshFolder(std::filesystem::current_path() / "real_meshes");
    if (!cgal.empty()) {
        for (const auto& file : plyra::test::MeshFilesIn(cgal, ".off")) {
            if (sets.size() == kCgalMeshes) break;
            ChartSet s;
            std::string error;
            if (!plyra::test::LoadMeshThroughAssimp(file, s.mesh, &error)) continue;
            if (s.mesh.P < kMinPolys || s.mesh.P > kMaxPolys) continue;
            s.mesh.seams.assign(s.mesh.E, 0);
            AutoSeamConfig cfg;
            cfg.algorithm = AlgorithmMode::Legacy;
            SelectionState seamSel;
            AutoSeamer::GenerateSeams(s.mesh, seamSel, cfg, nullptr, nullptr);
            s.mesh.uvs.assign(2ull * s.mesh.L, 0.0f);
            s.mesh.has_uvs = 1;
            SlimOptimizer opt;
            if (!ConformalUnwrapper::Unwrap(s.mesh, s.sel, 4, SmartBleedConfig{}, nullptr, &opt, nullptr, nullptr,
                                            nullptr))
                continue;
            s.sel = SelectionState{};
            s.sel.BuildTopology(s.mesh, false);
            if (s.sel.island_polys.size() < 2) continue;
            s.name = file.filename().string();
            std::printf("%s: %u polygons, %zu islands\n", s.name.c_str(), s.mesh.P, s.sel.island_polys.size());
            sets.push_back(std::move(s));
        }
    }
    const std::filesystem::path spider = "/usr/share/assimp/models/OBJ/spider.obj";
    if (std::filesystem::exists(spider)) {
        vesk_uv::io::MeshIOManager io;
        vesk_uv::io::ImportOptions opt;
        opt.load_textures = 0;
        vesk_uv::io::MeshAsset asset;
        if (io.LoadMesh(spider.string(), opt, asset) && asset.mesh.uvs.size() == 2ull * asset.mesh.L) {
            ChartSet s;
            s.name = "spider.obj";
            s.mesh = std::move(asset.mesh);
            s.sel.BuildTopology(s.mesh, false);
            if (s.sel.island_polys.size() >= 5) sets.push_back(std::move(s));
        }
    }
    return sets;
}

PackSettings Settings() {
    PackSettings st;
    st.resolutionX = st.resolutionY = 1024;
    st.paddingPx = 4;
    st.rotationMode = kRotationNone;  // one variant per cluster keeps the test short
    st.timeLimitSec = 0.0f;           // no timed growth: one repeatable layout
    return st;
}

// The polygons of each stack the final pack forms (islands it lays on top
// of each other on purpose) as one island; other islands alone.
std::vector<std::vector<uint32_t>> StackedIslandPolys(const ChartSet& s, const PackSettings& st) {
    int u = 0, v = 0;
    const std::vector<IslandPolygon> records = PolygonExtractor::ExtractIslands(s.mesh, s.sel, {}, {}, st, u, v, nullptr);
    std::vector<uint8_t> taken(s.sel.island_polys.size(), 0);
    std::vector<std::vector<uint32_t>> out;
    for (const IslandPolygon& r : records) {
        std::vector<uint32_t> polys = s.sel.island_polys[r.islandId];
        taken[r.islandId] = 1;
        for (const StackInstance& si : r.stackMembers) {
            taken[si.islandId] = 1;
            polys.insert(polys.end(), s.sel.island_polys[si.islandId].begin(), s.sel.island_polys[si.islandId].end());
        }
        out.push_back(std::move(polys));
    }
    for (size_t i = 0; i < taken.size(); ++i)
        if (!taken[i]) out.push_back(s.sel.island_polys[i]);
    return out;
}

void ExpectSound(const ChartSet& s, const std::vector<std::vector<uint32_t>>& islands, const std::vector<float>& uvs,
                 const PackSettings& st, const char* who) {
    ASSERT_EQ(uvs.size(), s.mesh.uvs.size()) << who;
    for (float x : uvs) ASSERT_TRUE(std::isfinite(x)) << who;
    const pack_test::LayoutFigures f = pack_test::JudgeIslands(s.mesh, islands, uvs, 1024);
    EXPECT_EQ(f.overlapPx, 0u) << who;
    EXPECT_EQ(f.outside, 0u) << who;
    EXPECT_GE(f.minGap, 0.95 * st.paddingPx / st.resolutionX) << who;
}

TEST(PackRealCharts, SoundLayoutsTransformsAndThreads) {
    const std::vector<ChartSet> sets = RealChartSets();
    if (sets.empty()) GTEST_SKIP() << "neither libcgal-demo nor assimp-testmodels is installed";
    const int threads = omp_get_max_threads();
    const PackSettings st = Settings();
    for (const ChartSet& s : sets) {
        SCOPED_TRACE(s.name);
        int calls = 0;
        PackTelemetry t;
        t.onResult = [&](const std::vector<float>&, float, uint32_t) { ++calls; };
        omp_set_num_threads(1);
        const PackResult one = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, &t);
        ASSERT_TRUE(one.success) << one.message;
        EXPECT_EQ(calls, 1);
        ExpectSound(s, StackedIslandPolys(s, st), one.uvs, st, "final");
        EXPECT_GT(one.fill, 0.3f) << one.message;
        // Every island's transform maps its old UVs onto the packed ones.
        ASSERT_EQ(one.transforms.size(), s.sel.island_polys.size());
        const auto off = plyra::test::PolyOffsets(s.mesh);
        double worst = 0;
        for (size_t i = 0; i < s.sel.island_polys.size(); ++i) {
            const IslandTransform& x = one.transforms[i];
            for (uint32_t p : s.sel.island_polys[i])
                for (uint32_t l = off[p]; l < off[p + 1]; ++l) {
                    const double du = s.mesh.uvs[2 * l] - x.pivotU, dv = s.mesh.uvs[2 * l + 1] - x.pivotV;
                    worst = std::max({worst, std::fabs(x.cosScale * du - x.sinScale * dv + x.tx - one.uvs[2 * l]),
                                      std::fabs(x.sinScale * du + x.cosScale * dv + x.ty - one.uvs[2 * l + 1])});
                }
        }
        EXPECT_LT(worst, 1e-5);
        // The generated sets also check two threads; eight is the other end.
        omp_set_num_threads(8);
        EXPECT_EQ(UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr).uvs, one.uvs) << "8 threads";
        omp_set_num_threads(threads);
        SharedMesh draft = s.mesh;
        const PackResult dr = UVPacker::DraftPack(draft, s.sel, {}, {}, st, nullptr);
        ASSERT_TRUE(dr.success) << dr.message;
        ExpectSound(s, s.sel.island_polys, draft.uvs, st, "draft");
    }
    omp_set_num_threads(threads);
    RecordProperty("chart_sets", int(sets.size()));
}

}  // namespace
