// Quality beside validity: a layout that passes every validity test can
// still lay part of the surface out at a texel density far off the rest.
// The unwrap measures that share, and relaxes further an island it finds
// crushed, keeping the relax only when the island stays right; what the
// relax cannot open around a cone is cut open and laid out anew.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/base/width_thread.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/poly_first_loops.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/crushed_anew.h"
#include "core/solvers/unwrap/crushed_cuts.h"
#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/crushed_island_parted.h"
#include "core/solvers/unwrap/flattening_parted.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/judge_mesh_layout.h"

using namespace plyra::test;

namespace {

// A flat n x n grid of unit squares, each cut into two triangles along its
// rising diagonal, laid out as itself but for the corner (1, 1) pulled to
// `pulled`: the two triangles at the origin then hold a twentieth of their
// share of the UV area, while every triangle still runs counter-clockwise.
SharedMesh GridWithCrushedCorner(int n, float pulled) {
    Builder b;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i, j, 0);
    auto id = [n](int i, int j) { return int32_t(j * (n + 1) + i); };
    auto uvOf = [&](int32_t v, std::vector<float>& out) {
        const int i = v % (n + 1), j = v / (n + 1);
        out.push_back(i == 1 && j == 1 ? pulled : float(i));
        out.push_back(i == 1 && j == 1 ? pulled : float(j));
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = id(i, j), c = id(i + 1, j + 1);
            for (const std::vector<int32_t>& t : {std::vector<int32_t>{a, id(i + 1, j), c}, {a, c, id(i, j + 1)}}) {
                b.polys.push_back(t);
                for (int32_t v : t) uvOf(v, b.uvs);
            }
        }
    return Finish(b);
}

// A cup: a unit square bottom and four walls `height` high, open at the top,
// `n` cells per unit. Laid out as nested squares (a valid, convex layout):
// the bottom at `bottom` of its size, each ring of the walls at its height
// plus `bottom`, so the bottom and the low walls are crushed far below the
// rim. Four cones of a quarter turn each sit at the bottom's corners.
// Moved by `shift` along x, in 3D and in UV.
// With `rows`, wall row z lies `rows[z]` cells apart in UV from the one
// below it (one cell otherwise), and the cup is as many rows high.
Builder CupInSquares(int n, int height, float bottom, float shift = 0.0f, const std::vector<float>& rows = {}) {
    Builder b;
    std::map<std::tuple<int, int, int>, int32_t> ids;
    // Points in cell units: (x, y) on the bottom, with z = 0 on its rim.
    auto vertex = [&](int x, int y, int z) {
        const auto key = std::make_tuple(x, y, z);
        const auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        const float c = float(n);
        const int32_t v = b.AddVertex(float(x) / c - 0.5f + shift, float(y) / c - 0.5f, float(z) / c);
        ids.emplace(key, v);
        return v;
    };
    // The square rim point at perimeter step s (4n steps around).
    auto rim = [n](int s) -> std::pair<int, int> {
        const int side = s / n, t = s % n;
        if (side == 0) return {t, 0};
        if (side == 1) return {n, t};
        if (side == 2) return {n - t, n};
        return {0, n - t};
    };
    std::vector<std::pair<std::vector<int32_t>, std::vector<float>>> faces;
    auto add = [&](std::vector<int32_t> poly, std::vector<float> uv) {
        // Counter-clockwise in UV.
        double area = 0.0;
        for (size_t k = 0; k < poly.size(); ++k) {
            const size_t j = (k + 1) % poly.size();
            area += double(uv[2 * k]) * uv[2 * j + 1] - double(uv[2 * j]) * uv[2 * k + 1];
        }
        if (area < 0.0) {
            std::reverse(poly.begin(), poly.end());
            std::vector<float> r;
            for (size_t k = poly.size(); k-- > 0;) r.insert(r.end(), {uv[2 * k], uv[2 * k + 1]});
            uv = r;
        }
        b.polys.push_back(poly);
        b.uvs.insert(b.uvs.end(), uv.begin(), uv.end());
    };
    const float c = float(n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::vector<int32_t> poly;
            std::vector<float> uv;
            for (const auto& [px, py] : {std::pair{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}}) {
                poly.push_back(vertex(px, py, 0));
                uv.insert(uv.end(), {bottom * (float(px) / c - 0.5f) + shift, bottom * (float(py) / c - 0.5f)});
            }
            add(poly, uv);
        }
    const int walls = rows.empty() ? height * n : int(rows.size());
    std::vector<float> level(size_t(walls) + 1, bottom);
    for (int z = 0; z < walls; ++z) level[size_t(z) + 1] = level[size_t(z)] + (rows.empty() ? 1.0f : rows[size_t(z)]) / c;
    for (int z = 0; z < walls; ++z)
        for (int s = 0; s < 4 * n; ++s) {
            std::vector<int32_t> poly;
            std::vector<float> uv;
            for (const auto& [ps, pz] : {std::pair{s, z}, {s + 1, z}, {s + 1, z + 1}, {s, z + 1}}) {
                const auto [x, y] = rim(ps % (4 * n));
                poly.push_back(vertex(x, y, pz));
                const float scale = level[size_t(pz)];
                uv.insert(uv.end(), {scale * (float(x) / c - 0.5f) + shift, scale * (float(y) / c - 0.5f)});
            }
            add(poly, uv);
        }
    return b;
}

SharedMesh CupLaidOutInSquares(int n, int height, float bottom) { return Finish(CupInSquares(n, height, bottom)); }

// Two cups of different cells laid out at `bottom`, apart in 3D and in UV.
SharedMesh TwoCupsInSquares(float bottom) {
    Builder b = CupInSquares(4, 3, bottom);
    b.Append(CupInSquares(5, 3, bottom, 12.0f));
    return Finish(b);
}

// `run(mesh)` on copies of `start` on a team of one thread, then of three:
// the meshes it leaves, in that order.
template <class Run>
std::vector<SharedMesh> OnTeamsOfOneAndThree(const SharedMesh& start, Run&& run) {
    const int threads = omp_get_max_threads();
    std::vector<SharedMesh> out;
    for (int team : {1, 3}) {
        omp_set_num_threads(team);
        SharedMesh m = start;
        run(m);
        out.push_back(std::move(m));
    }
    omp_set_num_threads(threads);
    return out;
}

// `look(mesh)` on teams of one and three, where it should take one island
// and cut it: both take it and leave the same UVs and seams. The meshes it
// leaves, in that order.
template <class Look>
std::vector<SharedMesh> TakesOneIslandAlike(const SharedMesh& start, Look&& look) {
    std::vector<vesk_uv::CrushedCutReport> reports;
    std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) { reports.push_back(look(m)); });
    EXPECT_EQ(reports.size(), 2u);
    for (const vesk_uv::CrushedCutReport& r : reports) {
        EXPECT_EQ(r.tried, 1u);
        EXPECT_EQ(r.islands, 1u);
        EXPECT_GT(r.edges, 0u);
    }
    EXPECT_EQ(teams[0].uvs, teams[1].uvs);
    EXPECT_EQ(teams[0].seams, teams[1].seams);
    return teams;
}

// A flat n x n grid of unit squares laid out as itself, moved by `shift`
// along x.
Builder FlatGrid(int n, float shift) {
    Builder b;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i + shift, j, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            b.polys.push_back({a, a + 1, a + n + 2, a + n + 1});
            for (int32_t v : b.polys.back()) b.uvs.insert(b.uvs.end(), {float(v % (n + 1)) + shift, float(v / (n + 1))});
        }
    return b;
}

// Every island a parting left passes the check with its margin.
void ExpectEveryIslandSound(const SharedMesh& m, const HalfEdgeMesh& parts) {
    for (uint32_t j = 0; j < parts.islandCount; ++j)
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, j, false, vesk_uv::kStoredLayoutMargin).Valid()) << j;
}

// How far the corners of `island` of `cut` moved apart from one and the
// same step from `before` (the UVs of the same corners): 0 for a part held
// as it lay, moved whole.
double MostOffOneStep(const SharedMesh& m, const HalfEdgeMesh& cut, uint32_t island, const std::vector<float>& before) {
    double du = 0.0, dv = 0.0, most = 0.0;
    bool first = true;
    for (uint32_t f : cut.GetIslandFaces(island))
        for (uint32_t k = 0; k < cut.faces[f].halfEdgeCount; ++k) {
            const size_t l = cut.faces[f].firstHalfEdge + k;
            const double u = double(m.uvs[2 * l]) - before[2 * l], v = double(m.uvs[2 * l + 1]) - before[2 * l + 1];
            if (first) du = u, dv = v, first = false;
            most = std::max({most, std::fabs(u - du), std::fabs(v - dv)});
        }
    return most;
}

// Every island of `hem`.
std::vector<uint32_t> AllIslandsOf(const HalfEdgeMesh& hem) {
    std::vector<uint32_t> all(hem.islandCount);
    for (uint32_t i = 0; i < hem.islandCount; ++i) all[i] = i;
    return all;
}

}  // namespace

TEST(LayoutQuality, CountsTheAreaLaidOutFarOffItsShare) {
    // Two unit squares apart, one laid out at a hundredth of its size: its
    // half of the surface holds a ten-thousandth of the UV area.
    Builder b;
    for (int k = 0; k < 2; ++k) {
        const float x = 3.0f * float(k), s = k == 0 ? 1.0f : 0.01f;
        const int32_t v0 = b.AddVertex(x, 0, 0), v1 = b.AddVertex(x + 1, 0, 0), v2 = b.AddVertex(x + 1, 1, 0),
                      v3 = b.AddVertex(x, 1, 0);
        b.polys.push_back({v0, v1, v2, v3});
        b.uvs.insert(b.uvs.end(), {0.5f * float(k), 0, 0.5f * float(k) + s, 0, 0.5f * float(k) + s, s,
                                   0.5f * float(k), s});
    }
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const vesk_uv::LayoutQuality q = vesk_uv::MeasureLayoutQuality(m, hem);
    EXPECT_NEAR(q.crushedAreaShare, 0.5, 1e-9);
    EXPECT_EQ(q.crushedIslands, 1u);
    EXPECT_EQ(q.bentQuads, 0u);

    // Laid out at 0.4 of its size it holds 0.16 / 1.16 of the UV area
    // against half the surface: under four times off, so not crushed.
    SharedMesh larger = m;
    for (size_t l = 4; l < 8; ++l)
        for (int d = 0; d < 2; ++d) {
            float& u = larger.uvs[2 * l + size_t(d)];
            u = (d == 0 ? 0.5f : 0.0f) + (u - (d == 0 ? 0.5f : 0.0f)) * 40.0f;
        }
    EXPECT_EQ(vesk_uv::MeasureLayoutQuality(larger, hem).crushedAreaShare, 0.0);
}

TEST(LayoutQuality, AValidButCrushedIslandIsRelaxedOpenAndStaysValid) {
    SharedMesh m = GridWithCrushedCorner(4, 0.05f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const double before = vesk_uv::MeasureLayoutQuality(m, hem).crushedAreaShare;
    EXPECT_NEAR(before, 1.0 / 16.0, 1e-6);

    const vesk_uv::CrushedRelaxReport r = vesk_uv::RelaxCrushedIslands(m, hem, 1e-3, nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.relaxed, 1u);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    EXPECT_EQ(vesk_uv::MeasureLayoutQuality(m, hem).crushedAreaShare, 0.0);

    // An island crushed in less than the share asked for is left as it is.
    SharedMesh again = GridWithCrushedCorner(4, 0.05f);
    const std::vector<float> uvs = again.uvs;
    const vesk_uv::CrushedRelaxReport none = vesk_uv::RelaxCrushedIslands(again, hem, 0.1, nullptr);
    EXPECT_EQ(none.tried, 0u);
    EXPECT_EQ(again.uvs, uvs);

    // A job cancelled before the relax begins tries nothing and says so.
    const std::atomic<bool> cancelled{true};
    const vesk_uv::CrushedRelaxReport stopped = vesk_uv::RelaxCrushedIslands(again, hem, 1e-3, &cancelled);
    EXPECT_EQ(stopped.tried, 0u);
    EXPECT_EQ(stopped.relaxed, 0u);
    EXPECT_EQ(again.uvs, uvs);
}

TEST(LayoutQuality, AnIslandLeftCrushedIsLaidOutAnewWithinItsBounds) {
    // Crushed in a sixteenth of its area: laid out anew, a flat grid comes
    // back as itself, right and crushed nowhere.
    SharedMesh m = GridWithCrushedCorner(4, 0.05f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_NEAR(vesk_uv::MeasureLayoutQuality(m, hem).crushedAreaShare, 1.0 / 16.0, 1e-6);
    const vesk_uv::CrushedAnewReport r = vesk_uv::LayCrushedIslandsAnew(m, hem, 1e-3, 8192, nullptr);
    EXPECT_EQ(r.laid, 1u);
    EXPECT_EQ(r.unsound, 0u);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    EXPECT_EQ(vesk_uv::MeasureLayoutQuality(m, hem).crushedAreaShare, 0.0);

    // Left bit for bit: crushed below the share asked, above the wedges
    // asked, or under a cancel set before the step.
    const std::atomic<bool> cancelled{true};
    struct Case {
        const char* name;
        double least;
        uint32_t maxWedges;
        const std::atomic<bool>* cancel;
    };
    for (const Case& c : {Case{"below the share", 0.1, 8192, nullptr}, Case{"above the wedges", 1e-3, 24, nullptr},
                          Case{"cancelled", 1e-3, 8192, &cancelled}}) {
        SharedMesh again = GridWithCrushedCorner(4, 0.05f);
        const std::vector<float> uvs = again.uvs;
        const vesk_uv::CrushedAnewReport none = vesk_uv::LayCrushedIslandsAnew(again, hem, c.least, c.maxWedges, c.cancel);
        EXPECT_EQ(none.laid, 0u) << c.name;
        EXPECT_EQ(again.uvs, uvs) << c.name;
    }
}

TEST(LayoutQuality, AnIslandCrushedAroundItsConesIsCutOpenAndLaidOutAnew) {
    SharedMesh m = CupLaidOutInSquares(4, 3, 0.05f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const double before = vesk_uv::MeasureLayoutQuality(m, hem).crushedAreaShare;
    ASSERT_GT(before, 0.05);

    const vesk_uv::CrushedCutReport r = vesk_uv::CutCrushedIslands(m, hem, 1e-3, 1u << 20, nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.islands, 1u);
    EXPECT_GT(r.edges, 0u);
    uint32_t seams = 0;
    for (uint8_t f : m.seams) seams += f;
    EXPECT_EQ(seams, r.edges);
    // Every part sound where it lies, and the crushed share at most half.
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
    for (uint32_t i = 0; i < cut.islandCount; ++i) EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i).Valid()) << i;
    EXPECT_LE(vesk_uv::MeasureLayoutQuality(m, cut).crushedAreaShare, 0.5 * before);
}

TEST(LayoutQuality, AnIslandCrushedWidelyIsPartedAtOnceBeforeTheGuaranteesCuts) {
    // Cups laid out as nested squares, right without the check's margin but
    // crushed over a good share of their area, their bottoms' triangles too
    // low for the margin. The guarantee asked to part such an island parts
    // the wide cup at once into pieces, each laid out anew: one step, every
    // part sound with the margin and none crushed, the same bits on any
    // team. The tall one's pieces stay crushed (its walls are bands the
    // pieces cut across): the try is put back, and its cuts are the ones it
    // gets unasked, bit for bit.
    struct Case {
        const char* name;
        SharedMesh start;
        bool parted;
    };
    std::vector<float> rows(8 * 32);
    for (size_t z = 0; z < rows.size(); ++z) rows[z] = float(2.0 * (double(z) + 0.5) / double(rows.size()));
    const Case cases[] = {{"wide cup", CupLaidOutInSquares(24, 4, 1e-3f), true},
                          {"tall cup", Finish(CupInSquares(8, 32, 1e-3f, 0.0f, rows)), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(c.start, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_GE(hem.GetIslandFaces(0).size(), 2u * vesk_uv::kCrushedPieceFaces);
        const vesk_uv::StoredIslandVerdict v =
            vesk_uv::CheckStoredIsland(c.start, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        ASSERT_FALSE(v.Valid());
        ASSERT_TRUE(vesk_uv::ValidWithoutTheMargin(v));
        const double before = vesk_uv::MeasureLayoutQuality(c.start, hem).crushedAreaShare;
        ASSERT_GE(before, vesk_uv::kPartCrushedLeastShare);

        vesk_uv::IslandGuaranteeOptions asked;
        asked.partCrushedIslandsFirst = true;
        std::vector<vesk_uv::IslandGuaranteeReport> reports;
        const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(
            c.start, [&](SharedMesh& m) { reports.push_back(vesk_uv::EnsureValidIslands(m, hem, {}, asked, nullptr)); });
        EXPECT_EQ(out[0].seams, out[1].seams);
        EXPECT_EQ(out[0].uvs, out[1].uvs);
        const vesk_uv::IslandGuaranteeReport& r = reports[0];
        EXPECT_EQ(r.invalid, 0u);
        EXPECT_EQ(r.fallbacks, 0u);
        EXPECT_EQ(r.cutIslands, 1u);
        HalfEdgeMesh parts;
        ASSERT_TRUE(parts.Build(out[0], {}, false, 0.001f));
        ExpectEveryIslandSound(out[0], parts);

        SharedMesh unasked = c.start;
        (void)vesk_uv::EnsureValidIslands(unasked, hem, {}, vesk_uv::IslandGuaranteeOptions{}, nullptr);
        if (c.parted) {
            EXPECT_EQ(r.cutSteps, 1u);
            EXPECT_GE(parts.islandCount, 3u);
            EXPECT_LE(vesk_uv::MeasureLayoutQuality(out[0], parts).crushedAreaShare, 1e-3 * before);
            EXPECT_NE(out[0].seams, unasked.seams);
        } else {
            EXPECT_EQ(out[0].seams, unasked.seams);
            EXPECT_EQ(out[0].uvs, unasked.uvs);
        }
    }
}

TEST(LayoutQuality, AnIslandPartedAtOnceTakesMorePiecesThanACrushedCutWhereAsked) {
    // The wide cup parted at once into 24 pieces: a crushed cut leaves 16
    // parts at most, and only a try allowed more makes them all, each sound
    // with the margin where it lies, the same bits on any team.
    struct Case {
        uint32_t mostParts;
        uint32_t fewest, most;
    };
    const Case cases[] = {{0, 2, 16}, {24, 17, 24}};
    const SharedMesh start = CupLaidOutInSquares(24, 4, 1e-3f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::IslandCrushing crushing = vesk_uv::MeasureIslandCrushing(start, hem, 0, vesk_uv::kCrushedRatio);
    ASSERT_GT(crushing.crushed3D, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mostParts);
        std::vector<vesk_uv::CrushedCutReport> reports;
        const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            reports.push_back(vesk_uv::PartCrushedIslandAtOnce(m, hem, 0, 24, 1e-3 * crushing.area3D, HUGE_VAL, nullptr,
                                                               c.mostParts));
        });
        EXPECT_EQ(out[0].seams, out[1].seams);
        EXPECT_EQ(out[0].uvs, out[1].uvs);
        EXPECT_GT(reports[0].edges, 0u);
        HalfEdgeMesh parts;
        ASSERT_TRUE(parts.Build(out[0], {}, false, 0.001f));
        EXPECT_GE(parts.islandCount, c.fewest);
        EXPECT_LE(parts.islandCount, c.most);
        ExpectEveryIslandSound(out[0], parts);
    }
}

TEST(LayoutQuality, ACrushedIslandWhoseTryIsPutBackTriesAgainInSmallerPieces) {
    // A narrower cup, its lower walls drawn closer in UV: crushed over more
    // than a tenth of its area, right without the check's margin. Parted at
    // once into three pieces of about 4,096 faces, some piece still holds a
    // crushed spot and the try is put back, bit for bit. The parting before
    // the guarantee's cuts then tries again in smaller pieces, which are
    // kept: every part sound with the margin, the same bits on any team.
    std::vector<float> rows(14 * 12);
    for (size_t z = 0; z < rows.size(); ++z) rows[z] = z < rows.size() / 2 ? 0.5f : 1.0f;
    const SharedMesh start = Finish(CupInSquares(14, 12, 1e-3f, 0.0f, rows));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    const size_t faces = hem.GetIslandFaces(0).size();
    ASSERT_GE(faces, 2u * vesk_uv::kCrushedPieceFaces);
    ASSERT_TRUE(vesk_uv::ValidWithoutTheMargin(vesk_uv::CheckStoredIsland(start, hem, 0, true, vesk_uv::kStoredLayoutMargin)));
    const vesk_uv::IslandCrushing crushing = vesk_uv::MeasureIslandCrushing(start, hem, 0, vesk_uv::kCrushedRatio);
    ASSERT_GE(crushing.crushed3D, vesk_uv::kPartCrushedLeastShare * crushing.area3D);

    const uint32_t larger = uint32_t((faces + vesk_uv::kCrushedPieceFaces - 1) / vesk_uv::kCrushedPieceFaces);
    SharedMesh once = start;
    EXPECT_EQ(vesk_uv::PartCrushedIslandAtOnce(once, hem, 0, larger, 1e-3 * crushing.area3D,
                                               vesk_uv::kPartCrushedKeptShare, nullptr, larger)
                  .edges,
              0u);
    EXPECT_EQ(once.seams, start.seams);
    EXPECT_EQ(once.uvs, start.uvs);

    std::vector<uint32_t> set;
    const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(
        start, [&](SharedMesh& m) { set.push_back(vesk_uv::PartCrushedIslandBeforeItsCuts(m, hem, 0, nullptr)); });
    EXPECT_EQ(out[0].seams, out[1].seams);
    EXPECT_EQ(out[0].uvs, out[1].uvs);
    EXPECT_GT(set[0], 0u);
    HalfEdgeMesh parts;
    ASSERT_TRUE(parts.Build(out[0], {}, false, 0.001f));
    EXPECT_GT(parts.islandCount, larger);
    ExpectEveryIslandSound(out[0], parts);
}

namespace {

// The first corner of the face of `m` that starts highest in UV, mirrored
// across the side through its next two corners, with every loop of its
// vertex: the layout turned over where it lies.
void FoldTopCorner(SharedMesh& m) {
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> firstLoops = vesk_uv::PolyFirstLoops(m, scratch);
    uint32_t face = 0;
    float top = -1e30f;
    for (uint32_t f = 0; f < m.P; ++f) {
        const uint32_t l = firstLoops[f];
        if (m.uvs[2ull * l + 1] > top) {
            top = m.uvs[2ull * l + 1];
            face = f;
        }
    }
    const uint32_t l0 = firstLoops[face], l1 = l0 + 1, l2 = l0 + 2;
    const double ax = m.uvs[2ull * l1], ay = m.uvs[2ull * l1 + 1];
    const double dx = m.uvs[2ull * l2] - ax, dy = m.uvs[2ull * l2 + 1] - ay;
    const double px = m.uvs[2ull * l0] - ax, py = m.uvs[2ull * l0 + 1] - ay;
    const double t = (px * dx + py * dy) / (dx * dx + dy * dy);
    const float mx = float(ax + 2.0 * t * dx - px), my = float(ay + 2.0 * t * dy - py);
    const int32_t vertex = (*m.loop_verts)[l0];
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == vertex) {
            m.uvs[2ull * l] = mx;
            m.uvs[2ull * l + 1] = my;
        }
}

}  // namespace

TEST(LayoutQuality, AnIslandWhoseFlatteningFoldedIsPartedAtOnceBeforeTheGuaranteesCuts) {
    // The wide cup with one corner of its wall drawn across a side of its
    // own, in the layout and as flattened: turned over where it lies, its
    // flattening folded, crushed at the bottom. The guarantee asked to part
    // such an island parts it at once into pieces, each laid out anew: one
    // step, every part sound with the margin, the same bits on any team.
    // Unasked, its cuts leave it whole in other seams.
    SharedMesh start = CupLaidOutInSquares(24, 4, 1e-3f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GE(hem.GetIslandFaces(0).size(), 2u * vesk_uv::kCrushedPieceFaces);
    FoldTopCorner(start);
    ASSERT_GT(vesk_uv::CheckStoredIsland(start, hem, 0).flipped, 0u);
    const std::vector<float> flattened = start.uvs;

    // The cup's wedges (about 5,000) above the untangler's bound, as a slab's
    // island of 33k faces lies above the bound of the unwrap.
    vesk_uv::IslandGuaranteeOptions asked, unaskedOptions;
    asked.partCrushedIslandsFirst = true;
    asked.largeIslandWedges = unaskedOptions.largeIslandWedges = 2048;
    ASSERT_GT(hem.GetIslandWedges(0).size(), asked.largeIslandWedges);
    std::vector<vesk_uv::IslandGuaranteeReport> reports;
    const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(
        start, [&](SharedMesh& m) { reports.push_back(vesk_uv::EnsureValidIslands(m, hem, flattened, asked, nullptr)); });
    EXPECT_EQ(out[0].seams, out[1].seams);
    EXPECT_EQ(out[0].uvs, out[1].uvs);
    const vesk_uv::IslandGuaranteeReport& r = reports[0];
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(r.fallbacks, 0u);
    EXPECT_EQ(r.cutIslands, 1u);
    EXPECT_EQ(r.cutSteps, 1u);
    HalfEdgeMesh parts;
    ASSERT_TRUE(parts.Build(out[0], {}, false, 0.001f));
    EXPECT_GE(parts.islandCount, 2u);
    ExpectEveryIslandSound(out[0], parts);

    SharedMesh unasked = start;
    (void)vesk_uv::EnsureValidIslands(unasked, hem, flattened, unaskedOptions, nullptr);
    HalfEdgeMesh unaskedParts;
    ASSERT_TRUE(unaskedParts.Build(unasked, {}, false, 0.001f));
    EXPECT_LT(unaskedParts.islandCount, parts.islandCount);
    EXPECT_NE(out[0].seams, unasked.seams);
}

TEST(LayoutQuality, AFlatIslandIsNeverCutForWhatItCrushes) {
    // The flat grid unrolls without a cut: its crushed corner is the
    // relax's to open, and the cuts leave its seams and UVs as they are.
    SharedMesh m = GridWithCrushedCorner(4, 0.05f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    const std::vector<float> uvs = m.uvs;
    const std::vector<uint8_t> seams = m.seams;
    const vesk_uv::CrushedCutReport r = vesk_uv::CutCrushedIslands(m, hem, 1e-3, 1u << 20, nullptr);
    EXPECT_EQ(r.edges, 0u);
    EXPECT_EQ(m.uvs, uvs);
    EXPECT_EQ(m.seams, seams);
}

TEST(LayoutQuality, AnIslandStretchedAroundItsConesGetsASlitThatOpensIt) {
    // The cup laid out as nested squares at its bottom's own size: each
    // ring of the walls is stretched along the rim by its height plus one,
    // up to four times at the rim, which no relax of one piece undoes.
    SharedMesh m = CupLaidOutInSquares(4, 3, 1.0f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const double before = plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99;
    ASSERT_GT(before, 8.0);

    const vesk_uv::CrushedCutReport r = vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.islands, 1u);
    EXPECT_GT(r.edges, 0u);
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
    for (uint32_t i = 0; i < cut.islandCount; ++i)
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;
    EXPECT_LT(plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99, 0.5 * before);
}

TEST(LayoutQuality, AStretchedIslandSlitFromItsOwnLayoutOpensWithItsSidesApart) {
    // The stretched cup tried as an island too large to lay out anew: the
    // slit starts from the cup's own layout, its two sides on one another,
    // and the relax opens it without laying one side over the other.
    for (const auto& [n, height] : {std::pair{4, 3}, {5, 3}, {6, 3}, {8, 3}}) {
        SharedMesh m = CupLaidOutInSquares(n, height, 1.0f);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const double before = plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99;
        ASSERT_GT(before, 8.0);
        const std::vector<float> uvs = m.uvs;

        const vesk_uv::CrushedCutReport r =
            vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, {}, nullptr, 0);
        EXPECT_EQ(r.tried, 1u) << n;
        EXPECT_EQ(r.islands, 1u) << n;
        EXPECT_GT(r.edges, 0u) << n;
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        for (uint32_t i = 0; i < cut.islandCount; ++i) {
            const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, cut, i, true, vesk_uv::kStoredLayoutMargin);
            EXPECT_TRUE(v.Valid()) << n << " part " << i << ": crossings " << v.crossings;
        }
        EXPECT_LT(plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99, 0.5 * before) << n;
        EXPECT_NE(m.uvs, uvs) << n;
    }
}

TEST(LayoutQuality, ABigIslandStretchedThroughIsSlitAndOneStretchedInAFewTrianglesIsLeft) {
    // Every island counts as big here. A cup stretched over most of its
    // walls is slit, with the same seams and UVs on any team; one whose
    // low walls stretch only four triangles (1 %) keeps its seams and UVs,
    // where an island below the bound would be tried for them.
    struct Case {
        int n, height;
        float bottom;
        bool slit;
    };
    const Case cases[] = {{4, 3, 1.0f, true}, {6, 3, 1.0f, true}, {6, 1, 0.5f, false}, {8, 1, 0.5f, false}};
    for (const Case& c : cases) {
        const SharedMesh start = CupLaidOutInSquares(c.n, c.height, c.bottom);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const double before = plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99;
        if (c.slit) {
            ASSERT_GT(before, 8.0) << c.n;
        }
        std::vector<vesk_uv::CrushedCutReport> reports;
        const std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            reports.push_back(vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, {}, nullptr,
                                                           vesk_uv::kStretchSlitsAlways, vesk_uv::kStretchSlitsAlways,
                                                           false, 0));
        });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(teams[0].uvs, teams[1].uvs) << c.n;
        EXPECT_EQ(teams[0].seams, teams[1].seams) << c.n;
        const SharedMesh& m = teams[0];
        if (!c.slit) {
            EXPECT_EQ(reports[0].tried, 0u) << c.n;
            EXPECT_EQ(m.uvs, start.uvs) << c.n;
            EXPECT_EQ(m.seams, start.seams) << c.n;
            SharedMesh small = start;
            EXPECT_EQ(vesk_uv::CutStretchedIslands(small, hem, 8.0, 1e-3, 1u << 20, nullptr).tried, 1u) << c.n;
            continue;
        }
        EXPECT_EQ(reports[0].tried, 1u) << c.n;
        EXPECT_EQ(reports[0].islands, 1u) << c.n;
        EXPECT_GT(reports[0].edges, 0u) << c.n;
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        for (uint32_t i = 0; i < cut.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << c.n;
        EXPECT_LT(plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99, 0.5 * before) << c.n;
    }
}

TEST(LayoutQuality, AStretchedGroundPartedOffIsLaidOutAloneTheRestHeld) {
    // The stretched cup tried as an island too large for a slit: its
    // stretched walls are parted off and laid out on their own, and the
    // rest keeps its layout as it was, only moved beside them.
    for (const auto& [n, height] : {std::pair{12, 2}, {12, 3}, {16, 2}}) {
        SharedMesh m = CupLaidOutInSquares(n, height, 1.0f);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const double before = plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99;
        ASSERT_GT(before, 8.0) << n;
        const std::vector<float> uvs = m.uvs;

        const vesk_uv::CrushedCutReport r =
            vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, {}, nullptr, 0, 0);
        EXPECT_EQ(r.tried, 1u) << n;
        EXPECT_EQ(r.islands, 1u) << n;
        EXPECT_GT(r.edges, 0u) << n;
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        ASSERT_GE(cut.islandCount, 2u) << n;
        for (uint32_t i = 0; i < cut.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i, false, vesk_uv::kStoredLayoutMargin).Valid())
                << n << " part " << i;
        // The walls laid out on their own come out under the stretch line.
        const double after = plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99;
        EXPECT_LT(after, 8.0) << n;
        EXPECT_LT(after, 0.6 * before) << n;
        // The bottom's middle, far from the stretched walls, is held: every
        // corner of its part moved by one and the same step.
        const uint32_t middle = uint32_t((n / 2) * n + n / 2);
        EXPECT_LT(MostOffOneStep(m, cut, cut.faces[middle].island, uvs), 1e-5) << n;
    }
}

TEST(LayoutQuality, APartOfABigIslandSlitHasItsStretchedGroundsPartedOff) {
    // The stretched cup as the part of a big island slit that the second
    // look finds still stretched (every island counts as big, none may be
    // laid out anew whole): its stretched walls are parted off and laid out
    // on their own, then relaxed with the rest, where a slit held with the
    // rest leaves the walls stretched; the same seams and UVs on any team.
    for (const auto& [n, height] : {std::pair{12, 2}, {12, 3}, {16, 2}}) {
        SCOPED_TRACE(n * 10 + height);
        const SharedMesh start = CupLaidOutInSquares(n, height, 1.0f);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const double before = plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99;
        ASSERT_GT(before, 8.0);
        std::vector<vesk_uv::CrushedCutReport> reports;
        std::vector<std::vector<uint32_t>> listed;
        const std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            listed.emplace_back();
            reports.push_back(vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, hem.GetIslandFaces(0),
                                                           &listed.back(), 0, vesk_uv::kStretchSlitsAlways, true, 0));
        });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(teams[0].uvs, teams[1].uvs);
        EXPECT_EQ(teams[0].seams, teams[1].seams);
        EXPECT_EQ(reports[0].islands, 1u);
        EXPECT_TRUE(listed[0].empty());
        const SharedMesh& m = teams[0];
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        ASSERT_GE(cut.islandCount, 2u);
        for (uint32_t i = 0; i < cut.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;
        const plyra::judge::LayoutVerdict after = plyra::judge::JudgeMeshLayout(m, 0);
        EXPECT_LT(after.symDirichletP99, 8.0);
        EXPECT_LT(after.symDirichletMean, 4.3);
    }
}

TEST(LayoutQuality, StretchedGroundsPartedOffTwoIslandsSideBySideAsOneAtATime) {
    // Two stretched cups whose walls are parted off: whatever the team, the
    // seams and UVs come out the same.
    Builder b = CupInSquares(12, 2, 1.0f);
    b.Append(CupInSquares(14, 2, 1.0f, 12.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 2u);
    const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
        const vesk_uv::CrushedCutReport r =
            vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, {}, nullptr, 0, 0);
        EXPECT_EQ(r.islands, 2u);
    });
    EXPECT_EQ(out[0].seams, out[1].seams);
    EXPECT_EQ(out[0].uvs, out[1].uvs);
}

TEST(LayoutQuality, APartOfASlitIslandStretchedThroughIsTriedAtHalfTheCountAnIslandIsAsked) {
    // A cup stretched over its walls (at least an eighth of its triangles
    // past the limit), asked for one and a half times the triangles it has
    // stretched: as an island of the mesh it is left as it is, as a part of
    // an island slit (a horn a slit cut off whole) it is tried, with the same
    // seams and UVs on any team.
    for (const int n : {4, 6}) {
        SCOPED_TRACE(n);
        const SharedMesh start = CupLaidOutInSquares(n, 3, 1.0f);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const double triangles = 2.0 * double(hem.GetIslandFaces(0).size());
        const size_t past = vesk_uv::MeasureStretchTail(start, hem, {0}, 8.0).past;
        ASSERT_GE(double(past), 0.125 * triangles);
        const double least = 1.5 * double(past) / triangles;
        SharedMesh own = start;
        const vesk_uv::CrushedCutReport left = vesk_uv::CutStretchedIslands(own, hem, 8.0, least, 1u << 20, nullptr);
        EXPECT_EQ(left.tried, 0u);
        EXPECT_EQ(own.uvs, start.uvs);
        EXPECT_EQ(own.seams, start.seams);
        std::vector<vesk_uv::CrushedCutReport> reports;
        const std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            std::vector<uint32_t> listed;
            reports.push_back(
                vesk_uv::CutStretchedIslands(m, hem, 8.0, least, 1u << 20, nullptr, hem.GetIslandFaces(0), &listed));
        });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].tried, 1u);
        EXPECT_EQ(reports[1].tried, 1u);
        EXPECT_EQ(teams[0].uvs, teams[1].uvs);
        EXPECT_EQ(teams[0].seams, teams[1].seams);
    }
}

namespace {
// A band coiled twice about an axis, a little higher each turn and arched
// across, `along` quads long and `across` wide: a surface whose two turns
// lie over each other in the plane of the coil, where a third of it lies
// flat alone. Laid out as its projection on that plane squashed to a sixth
// along x: stretched over every triangle.
SharedMesh CoiledBand(int along, int across) {
    Builder b;
    const double turns = 2.0, pi = 3.14159265358979;
    std::vector<float> uv;
    for (int j = 0; j <= across; ++j)
        for (int i = 0; i <= along; ++i) {
            const double phi = 2.0 * pi * turns * double(i) / along, r = 1.0 + 0.3 * double(j) / across;
            b.AddVertex(r * std::cos(phi), r * std::sin(phi), 0.05 * phi + 0.2 * std::sin(pi * double(j) / across));
            uv.insert(uv.end(), {float(r * std::cos(phi) / 6.0), float(r * std::sin(phi))});
        }
    for (int j = 0; j < across; ++j)
        for (int i = 0; i < along; ++i) {
            const int32_t a = j * (along + 1) + i;
            b.polys.push_back({a, a + 1, a + along + 2, a + along + 1});
            for (int32_t v : b.polys.back()) b.uvs.insert(b.uvs.end(), {uv[2 * size_t(v)], uv[2 * size_t(v) + 1]});
        }
    return Finish(b);
}

}  // namespace

TEST(LayoutQuality, APartOfASlitIslandStretchedThroughThatNoSlitOpensIsPartedAtOnce) {
    // A band coiled twice, as a part of an island slit, stretched over every
    // triangle: each slit, laid out anew or held, and the part-off of its
    // grounds are put back (on the old code nothing was kept, and the band
    // stayed stretched through). Parted at once into pieces the try is kept,
    // every part sound and far fewer stretched, with the same seams and UVs
    // on any team.
    const SharedMesh start = CoiledBand(1450, 6);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandFaces(0).size(), 8192u);
    const size_t before = vesk_uv::MeasureStretchTail(start, hem, {0}, 8.0).past;
    size_t triangles = 0;
    for (uint32_t f : hem.GetIslandFaces(0)) triangles += hem.faces[f].halfEdgeCount - 2;
    ASSERT_GE(double(before), 0.5 * double(triangles));
    std::vector<vesk_uv::CrushedCutReport> reports;
    const std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
        std::vector<uint32_t> listed;
        reports.push_back(vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, hem.GetIslandFaces(0), &listed));
    });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].islands, 1u);
    EXPECT_EQ(teams[0].uvs, teams[1].uvs);
    EXPECT_EQ(teams[0].seams, teams[1].seams);
    HalfEdgeMesh parts;
    ASSERT_TRUE(parts.Build(teams[0], {}, false, 0.001f));
    EXPECT_GE(parts.islandCount, 3u);
    ExpectEveryIslandSound(teams[0], parts);
    const size_t after = vesk_uv::MeasureStretchTail(teams[0], parts, AllIslandsOf(parts), 8.0).past;
    EXPECT_LE(double(after), 0.75 * double(before));
}

namespace {
// A stretched cup beside a flat grid ten times its size, as two islands,
// with the cup's island and both triangle counts.
struct CupBesideGrid {
    SharedMesh start;
    HalfEdgeMesh hem;
    uint32_t cup = 0;
    double triangles = 0.0;
    double cupTriangles = 0.0;
};

void BuildCupBesideGrid(CupBesideGrid& g) {
    Builder b = CupInSquares(4, 3, 1.0f);
    b.Append(FlatGrid(40, 4.0f));
    g.start = Finish(b);
    ASSERT_TRUE(g.hem.Build(g.start, {}, false, 0.001f));
    ASSERT_EQ(g.hem.islandCount, 2u);
    g.cup = g.hem.GetIslandFaces(0).size() < g.hem.GetIslandFaces(1).size() ? 0u : 1u;
    g.triangles = 2.0 * double(g.hem.GetIslandFaces(0).size() + g.hem.GetIslandFaces(1).size());
    g.cupTriangles = 2.0 * double(g.hem.GetIslandFaces(g.cup).size());
}
}  // namespace

TEST(LayoutQuality, AnIslandHoldingTheLayoutsTailIsSlitBelowTheCountAskedOfAnIsland) {
    // A stretched cup beside a flat grid ten times its size: asked for more
    // triangles than it has stretched, the count's look leaves it; it holds
    // the whole of the layout's worst percent, and the tail's look slits it,
    // with the same seams and UVs on any team. Not when the look asks for
    // more of the count, or for less of its own triangles stretched (a cone
    // stretched all over) unless it holds most of the tail, or for more of
    // the tail than it holds; nor when it has the whole count asked, which
    // the count's look tries it for.
    CupBesideGrid g;
    ASSERT_NO_FATAL_FAILURE(BuildCupBesideGrid(g));
    const SharedMesh& start = g.start;
    const HalfEdgeMesh& hem = g.hem;
    const uint32_t cup = g.cup;
    const double triangles = g.triangles, cupTriangles = g.cupTriangles;
    const double past = double(vesk_uv::MeasureStretchTail(start, hem, {cup}, 8.0).past);
    ASSERT_GE(past, 0.125 * cupTriangles);
    // Asked for twice what it has stretched.
    const double least = 2.0 * past / triangles;
    {
        SharedMesh m = start;
        EXPECT_EQ(vesk_uv::CutStretchedIslands(m, hem, 8.0, least, 1u << 20, nullptr).tried, 0u);
        EXPECT_EQ(m.uvs, start.uvs);
    }
    auto look = [&](const vesk_uv::StretchTailLook& tail, SharedMesh& m) {
        return vesk_uv::CutStretchedIslands(m, hem, 8.0, least, 1u << 20, nullptr, {}, nullptr,
                                            vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, false,
                                            vesk_uv::kStretchSlitsAlways, &tail);
    };
    const vesk_uv::StretchTailLook taken{0.5, 0.4, 8, 1.0};
    const double before = plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99;
    const std::vector<SharedMesh> teams = TakesOneIslandAlike(start, [&](SharedMesh& m) { return look(taken, m); });
    EXPECT_LT(plyra::judge::JudgeMeshLayout(teams[0], 0).symDirichletP99, before);
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(teams[0], {}, false, 0.001f));
    for (uint32_t i = 0; i < cut.islandCount; ++i)
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(teams[0], cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;

    struct Left {
        const char* name;
        vesk_uv::StretchTailLook tail;
    };
    const Left left[] = {
        {"more of the count than it has", {0.5, 0.6, 8, 1.0}},
        {"more stretched triangles than it has", {0.5, 0.4, uint32_t(past) + 1, 1.0}},
        {"less of its own triangles stretched", {0.5, 0.4, 8, 0.1}},
        {"more of the tail than it holds", {1.01, 0.4, 8, 1.0}},
        {"a layout whose worst percent starts below the line asked", {0.5, 0.4, 8, 1.0, 8192, 0.01, -1.0, 0.0, 1e9}},
    };
    for (const Left& c : left) {
        SCOPED_TRACE(c.name);
        SharedMesh m = start;
        EXPECT_EQ(look(c.tail, m).tried, 0u);
        EXPECT_EQ(m.uvs, start.uvs);
        EXPECT_EQ(m.seams, start.seams);
    }
    // Stretched over more of itself than the look leaves, it is tried all
    // the same for holding the layout's tail, on any team; not for holding
    // less of it than asked.
    {
        vesk_uv::StretchTailLook dominant{0.5, 0.4, 8, 0.1};
        dominant.dominantTailShare = 0.9;
        const std::vector<SharedMesh> dominantTeams =
            TakesOneIslandAlike(start, [&](SharedMesh& m) { return look(dominant, m); });
        EXPECT_LT(plyra::judge::JudgeMeshLayout(dominantTeams[0], 0).symDirichletP99, before);
        dominant.dominantTailShare = 1.0 + 1e-9;
        SharedMesh m = start;
        EXPECT_EQ(look(dominant, m).tried, 0u);
        EXPECT_EQ(m.uvs, start.uvs);
        EXPECT_EQ(m.seams, start.seams);
    }
    // Asked for half of what it has stretched.
    const double full = 0.5 * past / triangles;
    {
        SharedMesh m = start;
        EXPECT_EQ(vesk_uv::CutStretchedIslands(m, hem, 8.0, full, 1u << 20, nullptr).tried, 1u);
    }
    {
        SharedMesh m = start;
        EXPECT_EQ(vesk_uv::CutStretchedIslands(m, hem, 8.0, full, 1u << 20, nullptr, {}, nullptr,
                                               vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways,
                                               false, vesk_uv::kStretchSlitsAlways, &taken)
                      .tried,
                  0u);
        EXPECT_EQ(m.uvs, start.uvs);
        EXPECT_EQ(m.seams, start.seams);
    }
}

TEST(LayoutQuality, TheIslandHoldingTheLayoutsTailIsTakenAboveTheBigIslandBound) {
    // The same cup, now above the look's bound for a big island (as the
    // same surface split finer has more wedges): holding the whole of the
    // layout's worst percent, the look that may take the tail's holder
    // parts its grounds above the line off and relaxes the rest with them,
    // with the same seams and UVs on any team, every part sound and the
    // layout's p99 lower. A look that never takes the holder leaves it.
    CupBesideGrid g;
    ASSERT_NO_FATAL_FAILURE(BuildCupBesideGrid(g));
    const SharedMesh& start = g.start;
    const HalfEdgeMesh& hem = g.hem;
    const double past = double(vesk_uv::MeasureStretchTail(start, hem, {g.cup}, 8.0).past);
    ASSERT_GT(past, 0.0);
    const double least = 2.0 * past / g.triangles;
    const uint32_t bound = uint32_t(hem.GetIslandWedges(g.cup).size()) - 1;
    ASSERT_GT(hem.GetIslandWedges(1 - g.cup).size(), bound);
    auto lookWithin = [&](const vesk_uv::StretchTailLook& tail, SharedMesh& m, uint32_t big) {
        return vesk_uv::CutStretchedIslands(m, hem, 8.0, least, 1u << 20, nullptr, {}, nullptr,
                                            vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, false,
                                            big, &tail);
    };
    auto look = [&](const vesk_uv::StretchTailLook& tail, SharedMesh& m) { return lookWithin(tail, m, bound); };
    vesk_uv::StretchTailLook holder{0.5, 0.4, 8, 1.0};
    holder.dominantTailShare = 0.5;
    holder.bigHolderShare = 0.5;
    const double before = plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99;
    const std::vector<SharedMesh> teams = TakesOneIslandAlike(start, [&](SharedMesh& m) { return look(holder, m); });
    EXPECT_LT(plyra::judge::JudgeMeshLayout(teams[0], 0).symDirichletP99, before);
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(teams[0], {}, false, 0.001f));
    EXPECT_GT(cut.islandCount, hem.islandCount);
    for (uint32_t i = 0; i < cut.islandCount; ++i)
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(teams[0], cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;
    // Never taken for the tail it holds, the big island is left.
    vesk_uv::StretchTailLook never = holder;
    never.dominantTailShare = 2.0;
    never.bigHolderShare = 2.0;
    SharedMesh m = start;
    EXPECT_EQ(look(never, m).tried, 0u);
    EXPECT_EQ(m.uvs, start.uvs);
    EXPECT_EQ(m.seams, start.seams);
    // The largest piece of the cup in `after`, and how far its corners
    // moved off one step from where they lay.
    const auto restMovedOff = [&](const SharedMesh& after) {
        HalfEdgeMesh parts;
        if (!parts.Build(after, {}, false, 0.001f)) return -1.0;
        std::vector<size_t> faces(parts.islandCount, 0);
        for (uint32_t f : hem.GetIslandFaces(g.cup)) ++faces[parts.faces[f].island];
        const uint32_t rest = uint32_t(std::max_element(faces.begin(), faces.end()) - faces.begin());
        return MostOffOneStep(after, parts, rest, start.uvs);
    };
    // Its rest was relaxed with the grounds, not held.
    EXPECT_GT(restMovedOff(teams[0]), 1e-3);
    // A holder of more than twice the big bound's wedges is not taken for
    // it where no smaller island may be taken: the big islands are not
    // measured then, as none of them is of a size whose rest is relaxed.
    const uint32_t third = uint32_t(hem.GetIslandWedges(g.cup).size() / 3);
    ASSERT_GT(hem.GetIslandWedges(1 - g.cup).size(), third);
    SharedMesh far = start;
    EXPECT_EQ(lookWithin(holder, far, third).tried, 0u);
    EXPECT_EQ(far.uvs, start.uvs);
    EXPECT_EQ(far.seams, start.seams);
}

TEST(LayoutQuality, TheLookAfterTheCutsForFillRelaxesTheRestOfABigHolderWithItsGrounds) {
    // Two stretched cups, the taller one above the look's big bound and
    // holding the layout's worst percent, the shorter one within the bound:
    // the look that takes a big holder only beside a smaller island it may
    // take (the look after the cuts for fill) parts the holder's grounds
    // above the line off, with the same seams and UVs on any team, every
    // part sound, the layout's p99 lower and the shorter cup untouched.
    // Within twice the bound the holder's rest is relaxed with the grounds
    // from where it lay; above it the rest is held as it lay. A look that
    // never takes a big holder leaves it.
    // The taller cup `height` cells high; returns how far its rest moved
    // off one step from where it lay.
    const auto restMovedOff = [](int height, bool withinTwice) {
        Builder b = CupInSquares(4, 2, 1.0f);
        b.Append(CupInSquares(4, height, 1.0f, 12.0f));
        const SharedMesh start = Finish(b);
        HalfEdgeMesh hem;
        EXPECT_TRUE(hem.Build(start, {}, false, 0.001f));
        EXPECT_EQ(hem.islandCount, 2u);
        const uint32_t holder = hem.GetIslandFaces(0).size() < hem.GetIslandFaces(1).size() ? 1u : 0u;
        const uint32_t bound = uint32_t(hem.GetIslandWedges(1 - holder).size());
        const size_t large = hem.GetIslandWedges(holder).size();
        EXPECT_GT(large, size_t(bound));
        EXPECT_EQ(large <= 2 * size_t(bound), withinTwice);
        const double triangles = 2.0 * double(hem.GetIslandFaces(0).size() + hem.GetIslandFaces(1).size());
        const auto look = [&](const vesk_uv::StretchTailLook& tail, SharedMesh& m) {
            return vesk_uv::CutStretchedIslands(m, hem, 8.0, 1.0 / triangles, 1u << 20, nullptr, {}, nullptr,
                                                vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways,
                                                false, bound, &tail);
        };
        // Takes the shorter cup for no share of the tail it holds.
        vesk_uv::StretchTailLook after{1.01, 0.4, 1, 1.0};
        after.bigHolderShare = 0.5;
        EXPECT_GT(after.dominantTailShare, 1.0);
        const double before = plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99;
        EXPECT_GT(before, 6.0);
        const std::vector<SharedMesh> teams =
            TakesOneIslandAlike(start, [&](SharedMesh& m) { return look(after, m); });
        EXPECT_LT(plyra::judge::JudgeMeshLayout(teams[0], 0).symDirichletP99, before);
        HalfEdgeMesh parts;
        if (!parts.Build(teams[0], {}, false, 0.001f)) return -1.0;
        EXPECT_GT(parts.islandCount, hem.islandCount);
        ExpectEveryIslandSound(teams[0], parts);
        for (uint32_t f : hem.GetIslandFaces(1 - holder))
            for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) {
                const size_t l = hem.faces[f].firstHalfEdge + k;
                EXPECT_EQ(teams[0].uvs[2 * l], start.uvs[2 * l]);
                EXPECT_EQ(teams[0].uvs[2 * l + 1], start.uvs[2 * l + 1]);
            }
        vesk_uv::StretchTailLook never = after;
        never.bigHolderShare = 2.0;
        SharedMesh m = start;
        EXPECT_EQ(look(never, m).tried, 0u);
        EXPECT_EQ(m.uvs, start.uvs);
        EXPECT_EQ(m.seams, start.seams);
        std::vector<size_t> faces(parts.islandCount, 0);
        for (uint32_t f : hem.GetIslandFaces(holder)) ++faces[parts.faces[f].island];
        const uint32_t rest = uint32_t(std::max_element(faces.begin(), faces.end()) - faces.begin());
        return MostOffOneStep(teams[0], parts, rest, start.uvs);
    };
    {
        SCOPED_TRACE("within twice the bound");
        EXPECT_GT(restMovedOff(4, true), 1e-3);
    }
    {
        SCOPED_TRACE("above twice the bound");
        EXPECT_LT(restMovedOff(5, false), 1e-5);
    }
}

TEST(LayoutQuality, AFlatIslandIsNeverSlitForItsStretch) {
    // A flat grid laid out six times as wide as it is: stretched all over,
    // but a relax unrolls it without a cut.
    SharedMesh m = GridWithCrushedCorner(4, 1.0f);
    for (size_t k = 0; k < m.uvs.size(); k += 2) m.uvs[k] *= 6.0f;
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    const std::vector<float> uvs = m.uvs;
    const std::vector<uint8_t> seams = m.seams;
    const vesk_uv::CrushedCutReport r = vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr);
    EXPECT_EQ(r.edges, 0u);
    EXPECT_EQ(m.uvs, uvs);
    EXPECT_EQ(m.seams, seams);
}

TEST(LayoutQuality, StretchedIslandsSlitSideBySideAsOneAtATime) {
    // Two stretched cups of different cells, apart in 3D and in UV: each
    // is slit, and whatever the team, the seams and UVs are those of one
    // island after the other.
    const SharedMesh start = TwoCupsInSquares(1.0f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 2u);
    const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
        const vesk_uv::CrushedCutReport r = vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr);
        EXPECT_EQ(r.tried, 2u);
        EXPECT_EQ(r.islands, 2u);
    });
    EXPECT_EQ(out[0].seams, out[1].seams);
    EXPECT_EQ(out[0].uvs, out[1].uvs);
    // Looking again only at the first cup leaves the second as it was.
    SharedMesh m = start;
    std::vector<uint32_t> slit;
    const vesk_uv::CrushedCutReport r = vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr,
                                                                     hem.GetIslandFaces(0), &slit);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.islands, 1u);
    std::vector<uint32_t> first = hem.GetIslandFaces(0);
    std::sort(first.begin(), first.end());
    std::sort(slit.begin(), slit.end());
    EXPECT_EQ(slit, first);
    for (uint32_t f : hem.GetIslandFaces(1))
        for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) {
            const uint32_t l = hem.faces[f].firstHalfEdge + k;
            EXPECT_EQ(m.uvs[2 * l], start.uvs[2 * l]);
            EXPECT_EQ(m.uvs[2 * l + 1], start.uvs[2 * l + 1]);
        }
}

TEST(LayoutQuality, EveryIslandsCrushingIsItsOwnMeasureWhateverTheTeam) {
    // A 190 x 190 grid of uneven triangles (72,200 faces: several face runs,
    // measured side by side with the other islands' runs) with its corner
    // crushed, between two small crushed cups: each island's crushing is
    // the one its own walk gives, bit for bit, on any team.
    constexpr int n = 190;
    Builder grid;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) grid.AddVertex(i + 40.0, j, 0.3 * std::sin(0.37 * i) * std::cos(0.23 * j));
    const auto id = [](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = id(i, j), c = id(i + 1, j + 1);
            for (const std::vector<int32_t>& t : {std::vector<int32_t>{a, id(i + 1, j), c}, {a, c, id(i, j + 1)}}) {
                grid.polys.push_back(t);
                for (int32_t v : t) {
                    const int vi = v % (n + 1), vj = v / (n + 1);
                    grid.uvs.push_back(vi == 1 && vj == 1 ? 0.05f : float(vi) + 0.01f * float(vj % 7));
                    grid.uvs.push_back(vi == 1 && vj == 1 ? 0.05f : float(vj));
                }
            }
        }
    Builder b = CupInSquares(4, 3, 0.05f);
    b.Append(grid);
    b.Append(CupInSquares(5, 3, 0.05f, 12.0f));
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 3u);
    std::vector<vesk_uv::IslandCrushing> own(hem.islandCount);
    size_t most = 0;
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        own[i] = vesk_uv::MeasureIslandCrushing(m, hem, i, vesk_uv::kCrushedRatio);
        EXPECT_GT(own[i].crushed3D, 0.0) << i;
        most = std::max(most, hem.GetIslandFaces(i).size());
    }
    ASSERT_EQ(most, size_t(2 * n * n));
    const int threads = omp_get_max_threads();
    for (int team : {1, 3, 8}) {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        const std::vector<vesk_uv::IslandCrushing> every = vesk_uv::MeasureEveryIslandCrushing(m, hem);
        ASSERT_EQ(every.size(), own.size());
        for (uint32_t i = 0; i < hem.islandCount; ++i) {
            EXPECT_EQ(std::memcmp(&every[i].area3D, &own[i].area3D, sizeof(double)), 0) << i;
            EXPECT_EQ(std::memcmp(&every[i].crushed3D, &own[i].crushed3D, sizeof(double)), 0) << i;
        }
    }
    omp_set_num_threads(threads);
}

TEST(LayoutQuality, ABigIslandsStretchIsMeasuredOverEveryPieceAtItsOwnScale) {
    // A flat 100 x 100 grid (10,000 faces, measured in three pieces side
    // by side) whose first 3 and last 5 rows are laid out a quarter as tall:
    // every triangle there, and only there, lies past the limit, each by
    // what one triangle of its row measures at the island's own scale.
    constexpr int n = 100, kLow = 3, kHigh = 5;
    constexpr double kSquash = 0.25, kLimit = 8.0;
    Builder b;
    std::vector<double> rowV(n + 1, 0.0);
    for (int j = 0; j < n; ++j) rowV[j + 1] = rowV[j] + (j < kLow || j >= n - kHigh ? kSquash : 1.0);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i, j, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            b.polys.push_back({a, a + 1, a + n + 2, a + n + 1});
            for (int32_t v : b.polys.back()) b.uvs.insert(b.uvs.end(), {float(v % (n + 1)), float(rowV[v / (n + 1)])});
        }
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    // The island's scale gives its layout its 3D area; a triangle scaled by
    // (s, s q) has the energy s^2 + (s q)^2 + 1/s^2 + 1/(s q)^2.
    const double squashed = kLow + kHigh;
    const double s2 = double(n) * n / (double(n) * (n - squashed) + double(n) * squashed * kSquash);
    const double e = s2 + s2 * kSquash * kSquash + 1.0 / s2 + 1.0 / (s2 * kSquash * kSquash);
    ASSERT_GT(e, kLimit);
    ASSERT_LT(2.0 * s2 + 2.0 / s2, kLimit);
    const size_t past = size_t(2 * n * (kLow + kHigh));
    std::vector<vesk_uv::StretchTail> tails;
    const int threads = omp_get_max_threads();
    for (int team : {1, 3, 8}) {
        omp_set_num_threads(team);
        tails.push_back(vesk_uv::MeasureStretchTail(m, hem, {0}, kLimit));
    }
    omp_set_num_threads(threads);
    EXPECT_EQ(tails[0].past, past);
    EXPECT_NEAR(tails[0].beyond, double(past) * (std::min(e, 10.0 * kLimit) - kLimit), 1e-9 * double(past) * e);
    for (const vesk_uv::StretchTail& t : tails) {
        EXPECT_EQ(t.past, tails[0].past);
        EXPECT_EQ(std::memcmp(&t.beyond, &tails[0].beyond, sizeof(double)), 0);
    }
}

TEST(LayoutQuality, ABigIslandMeasuredInPiecesBesideSmallOnesLeavesTheSmallOnesSlitAsAlone) {
    // Two stretched cups and a flat grid of 36,100 faces, far from them: the
    // grid's survey walks many pieces side by side on the team, the cups
    // are measured as items of the loop over the islands, largest first.
    // Whatever the team, the cups are slit as they are on a mesh of their
    // own (a least share low enough for the grid's triangles not to hold
    // them back), and the grid is left as it lay.
    const SharedMesh cups = TwoCupsInSquares(1.0f);
    Builder b = CupInSquares(4, 3, 1.0f);
    b.Append(CupInSquares(5, 3, 1.0f, 12.0f));
    b.Append(FlatGrid(190, 40.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 3u);
    constexpr double kLeast = 1e-6;
    const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
        const vesk_uv::CrushedCutReport r = vesk_uv::CutStretchedIslands(m, hem, 8.0, kLeast, 1u << 20, nullptr);
        EXPECT_EQ(r.tried, 2u);
        EXPECT_EQ(r.islands, 2u);
    });
    EXPECT_EQ(out[0].seams, out[1].seams);
    EXPECT_EQ(out[0].uvs, out[1].uvs);
    HalfEdgeMesh cupsHem;
    ASSERT_TRUE(cupsHem.Build(cups, {}, false, 0.001f));
    SharedMesh alone = cups;
    const vesk_uv::CrushedCutReport r = vesk_uv::CutStretchedIslands(alone, cupsHem, 8.0, kLeast, 1u << 20, nullptr);
    EXPECT_EQ(r.islands, 2u);
    ASSERT_EQ(alone.seams.size(), size_t(cups.E));
    ASSERT_GE(out[0].seams.size(), alone.seams.size());
    EXPECT_TRUE(std::equal(alone.seams.begin(), alone.seams.end(), out[0].seams.begin()));
    ASSERT_GE(out[0].uvs.size(), alone.uvs.size());
    EXPECT_TRUE(std::equal(alone.uvs.begin(), alone.uvs.end(), out[0].uvs.begin()));
    EXPECT_TRUE(std::equal(start.uvs.begin() + std::ptrdiff_t(alone.uvs.size()), start.uvs.end(),
                           out[0].uvs.begin() + std::ptrdiff_t(alone.uvs.size())));
    EXPECT_TRUE(std::equal(start.seams.begin() + std::ptrdiff_t(alone.seams.size()), start.seams.end(),
                           out[0].seams.begin() + std::ptrdiff_t(alone.seams.size())));
}

TEST(LayoutQuality, CrushedIslandsRelaxedAndCutSideBySideAsOneAtATime) {
    // Two crushed cups of different cells, apart in 3D and in UV: each is
    // tried, and whatever the team, the seams, UVs and reports are those of
    // one island after the other.
    const SharedMesh start = TwoCupsInSquares(0.05f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 2u);
    struct Step {
        const char* name;
        std::vector<uint32_t> (*run)(SharedMesh&, const HalfEdgeMesh&);
    };
    const Step steps[] = {
        {"the further relax",
         [](SharedMesh& m, const HalfEdgeMesh& h) {
             const vesk_uv::CrushedRelaxReport r = vesk_uv::RelaxCrushedIslands(m, h, 1e-3, nullptr);
             return std::vector<uint32_t>{r.tried, r.relaxed, r.keptTooClose};
         }},
        {"the cuts",
         [](SharedMesh& m, const HalfEdgeMesh& h) {
             const vesk_uv::CrushedCutReport r = vesk_uv::CutCrushedIslands(m, h, 1e-3, 1u << 20, nullptr);
             return std::vector<uint32_t>{r.tried, r.islands, r.edges};
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<std::vector<uint32_t>> reports;
        const std::vector<SharedMesh> out =
            OnTeamsOfOneAndThree(start, [&](SharedMesh& m) { reports.push_back(step.run(m, hem)); });
        EXPECT_EQ(reports[0][0], 2u);
        EXPECT_EQ(reports[0], reports[1]);
        EXPECT_EQ(out[0].seams, out[1].seams);
        EXPECT_EQ(out[0].uvs, out[1].uvs);
        EXPECT_NE(out[0].uvs, start.uvs);
    }
}

TEST(LayoutQuality, TheCrushingTheRelaxLeavesIsEachIslandsAsItNowLies) {
    // A grid the relax opens (kept), and two cups: whatever the relax kept
    // or put back, each island's crushing it hands on is the one measured
    // afresh, and the cuts given it cut to the same bits as cuts that
    // measure for themselves.
    struct Case {
        const char* name;
        SharedMesh start;
    };
    const Case cases[] = {{"grid", GridWithCrushedCorner(4, 0.05f)}, {"cups", TwoCupsInSquares(0.05f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(c.start, {}, false, 0.001f));
        SharedMesh m = c.start;
        std::vector<vesk_uv::IslandCrushing> left;
        const vesk_uv::CrushedRelaxReport r = vesk_uv::RelaxCrushedIslands(m, hem, 1e-3, nullptr, &left);
        EXPECT_GT(r.tried, 0u);
        ASSERT_EQ(left.size(), hem.islandCount);
        for (uint32_t i = 0; i < hem.islandCount; ++i) {
            const vesk_uv::IslandCrushing now = vesk_uv::MeasureIslandCrushing(m, hem, i, vesk_uv::kCrushedRatio);
            EXPECT_EQ(left[i].crushed3D, now.crushed3D) << i;
            EXPECT_EQ(left[i].area3D, now.area3D) << i;
        }
        SharedMesh given = m;
        const vesk_uv::CrushedCutReport a = vesk_uv::CutCrushedIslands(m, hem, 1e-3, 1u << 20, nullptr);
        const vesk_uv::CrushedCutReport b = vesk_uv::CutCrushedIslands(given, hem, 1e-3, 1u << 20, nullptr, &left);
        EXPECT_EQ(a.tried, b.tried);
        EXPECT_EQ(a.islands, b.islands);
        EXPECT_EQ(a.edges, b.edges);
        EXPECT_EQ(m.seams, given.seams);
        EXPECT_EQ(m.uvs, given.uvs);
    }
    // The grid's relax is kept: what it hands on is below what it found.
    SharedMesh grid = GridWithCrushedCorner(4, 0.05f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(grid, {}, false, 0.001f));
    const double found = vesk_uv::MeasureIslandCrushing(grid, hem, 0, vesk_uv::kCrushedRatio).crushed3D;
    std::vector<vesk_uv::IslandCrushing> left;
    EXPECT_EQ(vesk_uv::RelaxCrushedIslands(grid, hem, 1e-3, nullptr, &left).relaxed, 1u);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_GT(found, 0.0);
    EXPECT_LT(left[0].crushed3D, found);

    // A cup the cuts open, its crushing handed in: the same cut as when
    // they measure it themselves.
    const SharedMesh cup = CupLaidOutInSquares(4, 3, 0.05f);
    HalfEdgeMesh cupHem;
    ASSERT_TRUE(cupHem.Build(cup, {}, false, 0.001f));
    const std::vector<vesk_uv::IslandCrushing> cupCrushing = {
        vesk_uv::MeasureIslandCrushing(cup, cupHem, 0, vesk_uv::kCrushedRatio)};
    SharedMesh own = cup, handed = cup;
    const vesk_uv::CrushedCutReport a = vesk_uv::CutCrushedIslands(own, cupHem, 1e-3, 1u << 20, nullptr);
    const vesk_uv::CrushedCutReport b =
        vesk_uv::CutCrushedIslands(handed, cupHem, 1e-3, 1u << 20, nullptr, &cupCrushing);
    EXPECT_EQ(a.islands, 1u);
    EXPECT_EQ(a.edges, b.edges);
    EXPECT_EQ(own.seams, handed.seams);
    EXPECT_EQ(own.uvs, handed.uvs);
    // And what is handed in decides: an island handed in as not crushed
    // is not tried.
    std::vector<vesk_uv::IslandCrushing> open = cupCrushing;
    open[0].crushed3D = 0.0;
    SharedMesh untouched = cup;
    EXPECT_EQ(vesk_uv::CutCrushedIslands(untouched, cupHem, 1e-3, 1u << 20, nullptr, &open).edges, 0u);
    EXPECT_EQ(untouched.seams, cup.seams);
    EXPECT_EQ(untouched.uvs, cup.uvs);
}

TEST(LayoutQuality, AnIslandTooLargeToRelaxOnOneThreadKeepsTheWholeTeam) {
    // A grid above the wedges the relax solves on one thread beside small
    // ones: each island's work runs once, the small ones side by side in a
    // team, then the large one on the calling thread, the team free for its
    // own loops. A single small island runs on the calling thread too.
    int n = 1;
    while ((n + 1) * (n + 1) <= int(vesk_uv::OneThreadRelaxWedges())) ++n;
    Builder b = FlatGrid(3, 0.0f);
    b.Append(FlatGrid(n, 10.0f));
    b.Append(FlatGrid(4, -10.0f));
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 3u);
    std::vector<uint32_t> small, large;
    for (uint32_t i = 0; i < 3; ++i)
        (hem.GetIslandWedges(i).size() > vesk_uv::OneThreadRelaxWedges() ? large : small).push_back(i);
    ASSERT_EQ(large.size(), 1u);
    struct Case {
        const char* name;
        std::vector<uint32_t> islands;
        bool smallInTeam;
    };
    const Case cases[] = {
        {"two small and a large", {0, 1, 2}, true},
        {"one small and a large", {small[0], large[0]}, false},
    };
    const int threads = omp_get_max_threads();
    omp_set_num_threads(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t N = c.islands.size();
        std::vector<int> calls(N, 0), inTeam(N, -1), order(N, -1);
        std::atomic<int> next{0};
        vesk_uv::WorkOnIslandsSideBySide(hem, c.islands, nullptr, [&](size_t k) {
            ++calls[k];
            inTeam[k] = omp_in_parallel() ? 1 : 0;
            order[k] = next++;
        });
        for (size_t k = 0; k < N; ++k) {
            const bool isLarge = c.islands[k] == large[0];
            EXPECT_EQ(calls[k], 1) << k;
            EXPECT_EQ(inTeam[k], !isLarge && c.smallInTeam ? 1 : 0) << k;
            if (isLarge) {
                EXPECT_EQ(order[k], int(N) - 1) << k;
            }
        }
    }
    omp_set_num_threads(threads);
}

// The pipeline's two looks at stretched islands: all of them, then the
// ones slit, built again from the new seams. With `together` the first
// look takes the second itself; a second call then looks at what it left.
struct TwoLooks {
    uint32_t islands = 0, edges = 0;
    uint32_t secondTried = 0;          // islands the second call tried
    std::vector<uint32_t> listed;      // faces the first call left listed
    std::vector<float> firstUVs;       // the UVs after the first call
};
TwoLooks LookTwice(SharedMesh& m, double limit, uint32_t maxWedges, bool together, double least = 1e-3) {
    TwoLooks out;
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, false, 0.001f));
    const vesk_uv::CrushedCutReport first =
        vesk_uv::CutStretchedIslands(m, hem, limit, least, maxWedges, nullptr, {}, &out.listed,
                                     vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, together);
    out.islands = first.islands;
    out.edges = first.edges;
    out.firstUVs = m.uvs;
    std::sort(out.listed.begin(), out.listed.end());
    if (out.listed.empty()) return out;
    HalfEdgeMesh cut;
    EXPECT_TRUE(cut.Build(m, {}, false, 0.001f));
    std::vector<uint32_t> more;
    const vesk_uv::CrushedCutReport second =
        vesk_uv::CutStretchedIslands(m, cut, limit, least, maxWedges, nullptr, out.listed, &more);
    out.islands += second.islands;
    out.edges += second.edges;
    out.secondTried = second.tried;
    return out;
}

TEST(LayoutQuality, TheSecondLookTakenAsEachTryEndsIsTheLookOverTheIslandsBuiltAgain) {
    // Two tall stretched cups, apart in 3D and in UV: at a stretch line of
    // 6 each keeps a slit; the second look finds both, one or neither still
    // stretched past the share asked for, and keeps a slit in each it tries.
    Builder b = CupInSquares(4, 6, 1.0f);
    b.Append(CupInSquares(5, 6, 1.0f, 12.0f));
    const SharedMesh start = Finish(b);
    const struct {
        double least;
        uint32_t secondTried, islands;
    } cases[] = {{1e-3, 2, 4}, {5e-3, 1, 3}, {1e-2, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.least);
        SharedMesh apart = start;
        const TwoLooks twice = LookTwice(apart, 6.0, 1u << 20, false, c.least);
        ASSERT_EQ(twice.secondTried, c.secondTried);
        ASSERT_EQ(twice.islands, c.islands);
        std::vector<TwoLooks> together;
        const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(
            start, [&](SharedMesh& m) { together.push_back(LookTwice(m, 6.0, 1u << 20, true, c.least)); });
        for (size_t t = 0; t < out.size(); ++t) {
            SCOPED_TRACE(t == 0 ? "one thread" : "three threads");
            EXPECT_TRUE(together[t].listed.empty());
            EXPECT_EQ(together[t].islands, twice.islands);
            EXPECT_EQ(together[t].edges, twice.edges);
            EXPECT_EQ(out[t].seams, apart.seams);
            EXPECT_EQ(out[t].uvs, apart.uvs);
        }
    }

    // Where a slit island's parts would no longer be counted (above the
    // wedges looked at), the share the second look measures by changes:
    // every look is given back and the islands are listed for the caller.
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    const uint32_t most = uint32_t(hem.GetIslandWedges(0).size());
    ASSERT_LT(most, hem.GetIslandWedges(1).size());
    SharedMesh small = start, smallTogether = start;
    const TwoLooks a = LookTwice(small, 6.0, most, false);
    const TwoLooks c = LookTwice(smallTogether, 6.0, most, true);
    ASSERT_FALSE(a.listed.empty());
    EXPECT_EQ(c.listed, a.listed);
    EXPECT_EQ(c.firstUVs, a.firstUVs);
    EXPECT_EQ(c.islands, a.islands);
    EXPECT_EQ(smallTogether.seams, small.seams);
    EXPECT_EQ(smallTogether.uvs, small.uvs);
}

TEST(LayoutQuality, TheLookAtASlitIslandsPartsLooksOnceMoreAtThePartsOfAPartSlit) {
    // A small cup at a stretch line of 5: its slit leaves a part stretched,
    // whose own slit leaves one more; the look at that part's parts opens it
    // to the isometric layout, the same on any team.
    for (int height : {2, 4, 6}) {
        SCOPED_TRACE(height);
        const SharedMesh start = CupLaidOutInSquares(4, height, 1.0f);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
        std::vector<vesk_uv::CrushedCutReport> reports;
        std::vector<std::vector<uint32_t>> listed;
        const std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            listed.emplace_back();
            reports.push_back(vesk_uv::CutStretchedIslands(m, hem, 5.0, 1e-3, 1u << 20, nullptr, {}, &listed.back(),
                                                           vesk_uv::kStretchNewLayoutMostWedges,
                                                           vesk_uv::kStretchSlitsAlways, true));
        });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(teams[0].uvs, teams[1].uvs);
        EXPECT_EQ(teams[0].seams, teams[1].seams);
        EXPECT_EQ(reports[0].islands, 3u);
        EXPECT_TRUE(listed[0].empty());
        const SharedMesh& m = teams[0];
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        for (uint32_t i = 0; i < cut.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;
        EXPECT_LT(plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99, 4.05);
    }
}

// Records every value a span hands on, in order.
void RecordReport(void* context, double value) { static_cast<std::vector<double>*>(context)->push_back(value); }

TEST(LayoutQuality, TheLookAtASlitIslandsPartsMovesTheBarInBothOfItsPasses) {
    // The second look at a slit part's parts reports on a share of its own:
    // on the first pass's shares its reports moved nothing, and the bar
    // stood for the whole second pass (seconds on a 104k character).
    const SharedMesh start = CupLaidOutInSquares(4, 6, 1.0f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    std::vector<double> values;
    SharedMesh m = start;
    vesk_uv::CrushedCutReport report;
    std::vector<uint32_t> listed;
    {
        const vesk_uv::compute::ScopedWorkSpan span(vesk_uv::compute::WorkSpan{&RecordReport, &values, 0.0, 1.0});
        report = vesk_uv::CutStretchedIslands(m, hem, 5.0, 1e-3, 1u << 20, nullptr, {}, &listed,
                                              vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, true);
    }
    omp_set_num_threads(threads);
    ASSERT_EQ(report.islands, 3u);
    ASSERT_FALSE(values.empty());
    double reached = 0.0;
    size_t behind = 0;
    for (double v : values) {
        behind += v + 1e-9 < reached ? 1 : 0;
        reached = std::max(reached, v);
    }
    EXPECT_EQ(behind, 0u) << values.size() << " reports";
    // The work's last report before its end leaves little of the span
    // unreported: without a share of its own the second pass's reports
    // moved nothing and the bar jumped over its whole share at the end.
    const auto last = std::find_if(values.rbegin(), values.rend(), [](double v) { return v < 1.0; });
    ASSERT_NE(last, values.rend());
    EXPECT_GT(*last, 0.75);
}

TEST(LayoutQuality, APartOffMovesTheBarThroughItsLaneStepsAndKeepsItsBits) {
    // The stretched cup parted off on a mesh of its own, as the big
    // islands of a four-million-triangle mesh are: the copy onto its own
    // mesh, the measures before the try, the part-off's rebuilds and the
    // held part's checks each report, and the try ends where it ends
    // without a span. On one thread the reports come in order.
    const SharedMesh start = CupLaidOutInSquares(12, 2, 1.0f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    const vesk_uv::ScopedOmpWidth width(1);
    const auto run = [&](SharedMesh& m, std::vector<double>* values) {
        std::vector<uint32_t> listed;
        std::optional<vesk_uv::compute::ScopedWorkSpan> span;
        if (values) span.emplace(vesk_uv::compute::WorkSpan{&RecordReport, values, 0.0, 1.0});
        return vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, {}, &listed, 0, 0, true);
    };
    SharedMesh quiet = start, told = start;
    const vesk_uv::CrushedCutReport a = run(quiet, nullptr);
    std::vector<double> values;
    const vesk_uv::CrushedCutReport b = run(told, &values);
    ASSERT_EQ(a.islands, 1u);
    EXPECT_EQ(b.islands, a.islands);
    EXPECT_EQ(b.edges, a.edges);
    EXPECT_EQ(told.seams, quiet.seams);
    EXPECT_EQ(std::memcmp(told.uvs.data(), quiet.uvs.data(), quiet.uvs.size() * sizeof(float)), 0);
    ASSERT_FALSE(values.empty());
    double reached = 0.0;
    size_t behind = 0;
    for (double v : values) {
        behind += v + 1e-9 < reached ? 1 : 0;
        reached = std::max(reached, v);
    }
    EXPECT_EQ(behind, 0u) << values.size() << " reports";
    EXPECT_NEAR(reached, 1.0, 1e-6);
    std::vector<double> inside;
    for (double v : values)
        if (v > 0.0 && v < 1.0) inside.push_back(v);
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    // Reporting from the layouts, the relax and the end alone, the try
    // moved the bar to 5 values; each lane step adds its own.
    EXPECT_GE(inside.size(), 20u) << "the lane steps before the layouts and after the relax";
}

// A flat 6 x 6 grid laid out as itself but for the listed inner corners,
// each moved along u by its share of a cell.
SharedMesh GridWithCornersMoved(const std::vector<std::pair<int32_t, float>>& moved) {
    Builder b = FlatGrid(6, 0.0f);
    size_t loop = 0;
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            for (const auto& [corner, by] : moved)
                if (v == corner) b.uvs[2 * loop] += by;
            ++loop;
        }
    return Finish(b);
}

TEST(LayoutQuality, APartOfASlitIslandKeepsAStretchCutOnlyWhereItsStretchedTailFallsToo) {
    // Before: four corners moved a little, eight triangles just past the
    // limit. A try that leaves one corner moved far stretches fewer
    // triangles past it, but lays them much further out: an island's own
    // try keeps that, a part of an island slit does not. A try that lowers
    // both is kept either way.
    const double limit = 5.0;
    auto tailOf = [&](const SharedMesh& m) {
        HalfEdgeMesh hem;
        EXPECT_TRUE(hem.Build(m, {}, false, 0.001f));
        EXPECT_EQ(hem.islandCount, 1u);
        return vesk_uv::MeasureStretchTail(m, hem, {0}, limit);
    };
    const vesk_uv::StretchTail before = tailOf(GridWithCornersMoved({{8, 0.45f}, {10, 0.45f}, {22, 0.45f}, {24, 0.45f}}));
    const vesk_uv::StretchTail further = tailOf(GridWithCornersMoved({{17, 0.9f}}));
    const vesk_uv::StretchTail better = tailOf(GridWithCornersMoved({{8, 0.45f}, {24, 0.45f}}));
    ASSERT_GT(before.past, 0u);
    EXPECT_LE(double(further.past), 0.75 * double(before.past));
    EXPECT_GT(further.beyond, before.beyond);
    EXPECT_LT(better.beyond, before.beyond);
    EXPECT_TRUE(vesk_uv::StretchCutHolds(before, further, false));
    EXPECT_FALSE(vesk_uv::StretchCutHolds(before, further, true));
    EXPECT_TRUE(vesk_uv::StretchCutHolds(before, better, true));
    EXPECT_TRUE(vesk_uv::StretchCutHolds(before, better, false));
    // Fewer than three quarters gone past the limit is put back either way.
    EXPECT_FALSE(vesk_uv::StretchCutHolds(before, before, false));
    // A corner moved almost onto its neighbour's place lays triangles out
    // all but flat, thousands of times past the limit: each counts no more
    // than ten times it.
    const vesk_uv::StretchTail flat = tailOf(GridWithCornersMoved({{17, 0.99999f}}));
    EXPECT_GT(flat.beyond, further.beyond);
    EXPECT_LE(flat.beyond, double(flat.past) * 9.0 * limit);
}

TEST(LayoutQuality, IslandsInLanesBySizeEachGetATeamByTheirFaces) {
    // Three grids of 4, 16 and 64 squares on a team of eight: each island's
    // work runs once, in a team of its own of at least one thread, the
    // largest's the widest, the widths adding up to the team. With more
    // islands than threads each runs on a thread of its own, as side by side.
    Builder b = FlatGrid(2, 0.0f);
    b.Append(FlatGrid(4, 10.0f));
    b.Append(FlatGrid(8, -20.0f));
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 3u);
    std::vector<uint32_t> islands = {0, 1, 2};
    const int threads = omp_get_max_threads();
    for (const int team : {8, 2}) {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        std::vector<int> calls(3, 0), width(3, 0);
        vesk_uv::WorkOnIslandsInLanesBySize(hem, islands, nullptr, [&](size_t k) {
            ++calls[k];
            width[k] = omp_in_parallel() ? 1 : omp_get_max_threads();
        });
        size_t largest = 0;
        for (size_t k = 0; k < 3; ++k)
            if (hem.GetIslandFaces(islands[k]).size() > hem.GetIslandFaces(islands[largest]).size()) largest = k;
        int sum = 0;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(calls[k], 1) << k;
            EXPECT_GE(width[k], 1) << k;
            sum += width[k];
            if (team == 8 && k != largest) {
                EXPECT_LT(width[k], width[largest]) << k;
            }
        }
        if (team == 8) {
            EXPECT_EQ(sum, team);
        } else {
            for (size_t k = 0; k < 3; ++k) EXPECT_EQ(width[k], 1) << k;
        }
    }
    omp_set_num_threads(threads);
}

TEST(LayoutQuality, IslandsInLanesBySizeHoldTheOthersToTheirMost) {
    // Grids of 64 and 49 squares on a team of eight: by their faces per
    // thread four and four; held to two beside the largest, the rest goes
    // to the largest (six and two), the widths still adding up to the team.
    Builder b = FlatGrid(8, 0.0f);
    b.Append(FlatGrid(7, 20.0f));
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 2u);
    const std::vector<uint32_t> islands = {0, 1};
    const size_t largest = hem.GetIslandFaces(0).size() > hem.GetIslandFaces(1).size() ? 0 : 1;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(8);
    const std::vector<std::pair<int, std::pair<int, int>>> cases = {{0, {4, 4}}, {2, {6, 2}}, {3, {5, 3}}, {1, {7, 1}}};
    for (const auto& [most, expected] : cases) {
        SCOPED_TRACE(most);
        std::vector<int> calls(2, 0), width(2, 0);
        vesk_uv::WorkOnIslandsInLanesBySize(
            hem, islands, nullptr,
            [&](size_t k) {
                ++calls[k];
                width[k] = omp_in_parallel() ? 1 : omp_get_max_threads();
            },
            most);
        EXPECT_EQ(calls[0], 1);
        EXPECT_EQ(calls[1], 1);
        EXPECT_EQ(width[largest], expected.first);
        EXPECT_EQ(width[1 - largest], expected.second);
    }
    omp_set_num_threads(threads);
}

TEST(LayoutQuality, IslandsInLanesByShareGiveALargeIslandATeamOfItsOwnAmongMoreIslandsThanThreads) {
    // A grid of 256 squares among nine of 4 on teams of eight and four: each
    // island's work runs once; the large one, far more than the team's share
    // of the faces, on a lane of its own wider than a thread, the small ones
    // one thread each. On a team of two every island runs on a thread of its
    // own, as side by side.
    Builder b = FlatGrid(16, 0.0f);
    for (int k = 0; k < 9; ++k) b.Append(FlatGrid(2, 20.0f + 3.0f * float(k)));
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 10u);
    std::vector<uint32_t> islands(10);
    size_t large = 0;
    for (uint32_t i = 0; i < 10; ++i) {
        islands[i] = i;
        if (hem.GetIslandFaces(i).size() > hem.GetIslandFaces(uint32_t(large)).size()) large = i;
    }
    ASSERT_EQ(hem.GetIslandFaces(uint32_t(large)).size(), 256u);
    const int threads = omp_get_max_threads();
    for (const int team : {8, 4, 2}) {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        std::vector<std::atomic<int>> calls(10);
        std::vector<int> width(10, 0);
        vesk_uv::WorkOnIslandsInLanesByShare(hem, islands, nullptr, [&](size_t k) {
            calls[k].fetch_add(1);
            width[k] = omp_in_parallel() ? 1 : omp_get_max_threads();
        });
        for (size_t k = 0; k < 10; ++k) {
            EXPECT_EQ(calls[k].load(), 1) << k;
            if (k != large) {
                EXPECT_EQ(width[k], 1) << k;
            }
        }
        if (team > 2) {
            EXPECT_GT(width[large], 1);
        } else {
            EXPECT_EQ(width[large], 1);
        }
    }
    omp_set_num_threads(threads);
}

TEST(LayoutQuality, APartOffLaysOutTheBandsBetweenItsGroundsOpened) {
    // A wide cup whose walls are laid out squeezed in two rows: both are
    // parted off with the rings about them, which leaves the bottom (held,
    // the largest piece of the rest) and two bands of the walls, one
    // between the grounds and one above them. Each band is laid out anew,
    // opened to a disc: the try is kept, every part right with the margin.
    std::vector<float> rows(16, 2.0f);
    rows[0] = rows[9] = 0.3f;
    const SharedMesh start = Finish(CupInSquares(30, 0, 1.0f, 0.0f, rows));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(start, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    const size_t before = vesk_uv::MeasureStretchTail(start, hem, {0}, 8.0).past;
    ASSERT_GT(before, hem.GetIslandFaces(0).size() / 25);
    ASSERT_LT(before, hem.GetIslandFaces(0).size() / 4);
    std::vector<vesk_uv::CrushedCutReport> reports;
    const std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
        reports.push_back(vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, {}, nullptr,
                                                       vesk_uv::kStretchSlitsAlways, vesk_uv::kStretchSlitsAlways,
                                                       false, 0));
    });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(teams[0].uvs, teams[1].uvs);
    EXPECT_EQ(teams[0].seams, teams[1].seams);
    EXPECT_EQ(reports[0].islands, 1u);
    const SharedMesh& m = teams[0];
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
    ASSERT_GE(cut.islandCount, 4u);
    uint32_t largest = 0;
    for (uint32_t i = 0; i < cut.islandCount; ++i) {
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;
        if (cut.GetIslandFaces(i).size() > cut.GetIslandFaces(largest).size()) largest = i;
    }
    for (uint32_t i = 0; i < cut.islandCount; ++i) {
        if (i != largest) {
            EXPECT_EQ(vesk_uv::IslandBorderLoops(cut, i).size(), 1u) << i;
        }
    }
    EXPECT_LE(4 * vesk_uv::MeasureStretchTail(m, cut, AllIslandsOf(cut), 8.0).past, 3 * before);
}

TEST(LayoutQuality, ABigIslandStretchedInAFewGroundsHasThemPartedOff) {
    // Every island counts as big here. A cup whose low walls stretch 3-6 %
    // of its triangles, under the share a big island is slit for, has them
    // parted off and laid out alone, the rest held, with the same seams and
    // UVs on any team. As a part of an island slit it is left.
    for (int n : {6, 8, 12}) {
        SCOPED_TRACE(n);
        const SharedMesh start = CupLaidOutInSquares(n, 1, 0.7f);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const size_t before = vesk_uv::MeasureStretchTail(start, hem, {0}, 8.0).past;
        const size_t triangles = 2 * size_t(5 * n * n);
        ASSERT_GT(before, triangles / 50);
        ASSERT_LT(before, triangles / 8);
        std::vector<vesk_uv::CrushedCutReport> reports;
        const std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            reports.push_back(vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, 1u << 20, nullptr, {}, nullptr,
                                                           vesk_uv::kStretchSlitsAlways, vesk_uv::kStretchSlitsAlways,
                                                           false, 0));
        });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(teams[0].uvs, teams[1].uvs);
        EXPECT_EQ(teams[0].seams, teams[1].seams);
        EXPECT_EQ(reports[0].tried, 1u);
        EXPECT_EQ(reports[0].islands, 1u);
        EXPECT_GT(reports[0].edges, 0u);
        const SharedMesh& m = teams[0];
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        ASSERT_GE(cut.islandCount, 2u);
        for (uint32_t i = 0; i < cut.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;
        EXPECT_LE(4 * vesk_uv::MeasureStretchTail(m, cut, AllIslandsOf(cut), 8.0).past, 3 * before);

        SharedMesh part = start;
        std::vector<uint32_t> listed;
        EXPECT_EQ(vesk_uv::CutStretchedIslands(part, hem, 8.0, 1e-3, 1u << 20, nullptr, hem.GetIslandFaces(0),
                                               &listed, vesk_uv::kStretchSlitsAlways, vesk_uv::kStretchSlitsAlways,
                                               false, 0)
                      .tried,
                  0u);
        EXPECT_EQ(part.uvs, start.uvs);
        EXPECT_EQ(part.seams, start.seams);
    }
}

TEST(LayoutQuality, AFinerBigIslandAboveTheSlitBoundHasItsGroundsPartedOff) {
    // Every island counts as big here. The same cup stretched over most of
    // its walls, coarse and four times finer, with the slit bound between
    // their wedge counts: the coarse one is slit, the finer one has its
    // stretched walls parted off, the rest held. A look bounded by the
    // slit bound turned the finer one away and left it stretched.
    constexpr uint32_t kSlitMostWedges = 1000;
    for (int n : {6, 12}) {
        SCOPED_TRACE(n);
        const SharedMesh start = CupLaidOutInSquares(n, 3, 1.0f);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const bool above = hem.GetIslandWedges(0).size() > kSlitMostWedges;
        ASSERT_EQ(above, n == 12);
        const double before = plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99;
        ASSERT_GT(before, 8.0);
        std::vector<vesk_uv::CrushedCutReport> reports;
        const std::vector<SharedMesh> teams = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            reports.push_back(vesk_uv::CutStretchedIslands(m, hem, 8.0, 1e-3, vesk_uv::kStretchSlitsAlways, nullptr,
                                                           {}, nullptr, vesk_uv::kStretchSlitsAlways, kSlitMostWedges,
                                                           false, 0));
        });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(teams[0].uvs, teams[1].uvs);
        EXPECT_EQ(teams[0].seams, teams[1].seams);
        EXPECT_EQ(reports[0].tried, 1u);
        EXPECT_EQ(reports[0].islands, 1u);
        EXPECT_GT(reports[0].edges, 0u);
        const SharedMesh& m = teams[0];
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        // A slit leaves the coarse one in one piece.
        ASSERT_GE(cut.islandCount, above ? 2u : 1u);
        for (uint32_t i = 0; i < cut.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;
        EXPECT_LT(plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99, 0.6 * before);
        if (!above) continue;
        // Parted off, not slit: the bottom's middle is held, every corner of
        // its part moved by one and the same step.
        const uint32_t middle = uint32_t((n / 2) * n + n / 2);
        EXPECT_LT(MostOffOneStep(m, cut, cut.faces[middle].island, start.uvs), 1e-5);
        // Above the slit bound the grounds take the rings a small island's
        // take, not a big one's fewer: they reach down into the bottom, and
        // the held part is less than the bottom (with two rings it reached
        // up into the low walls).
        EXPECT_LT(cut.GetIslandFaces(cut.faces[middle].island).size(), size_t(n * n));
        SharedMesh bounded = start;
        EXPECT_EQ(vesk_uv::CutStretchedIslands(bounded, hem, 8.0, 1e-3, kSlitMostWedges, nullptr, {}, nullptr,
                                               vesk_uv::kStretchSlitsAlways, kSlitMostWedges, false, 0)
                      .tried,
                  0u);
        EXPECT_EQ(bounded.uvs, start.uvs);
    }
}

namespace {
// A flat n x n grid of unit squares (two triangles each, along the rising
// diagonal) with its middle corner raised one unit, laid out as itself but
// for its last `bump` x `bump` squares at the far corner, pulled along y by
// (x - x0)(y - y0): stretched up to `bump` + 1 times toward the corner, on
// flat ground, with no triangle turned over. The raised corner gives the
// island the turn a stretch look asks of it; the stretched ground holds
// none. Beside it a flat grid three times its side, laid out as itself.
// The spiked grid alone is moved by `shift` along x, in 3D and in UV, its
// corner pulled `pull` times as far.
Builder SpikedGridInACorner(int n, int bump, float shift = 0.0f, float pull = 1.0f) {
    Builder b;
    const int x0 = n - bump, y0 = n - bump;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i + shift, j, i == n / 2 && j == n / 2 ? 1.0 : 0.0);
    auto id = [n](int i, int j) { return int32_t(j * (n + 1) + i); };
    auto uvOf = [&](int32_t v) {
        const int i = v % (n + 1), j = v / (n + 1);
        const float pulled = i > x0 && j > y0 ? pull * float((i - x0) * (j - y0)) : 0.0f;
        b.uvs.insert(b.uvs.end(), {float(i) + shift, float(j) + pulled});
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = id(i, j), c = id(i + 1, j + 1);
            for (const std::vector<int32_t>& t : {std::vector<int32_t>{a, id(i + 1, j), c}, {a, c, id(i, j + 1)}}) {
                b.polys.push_back(t);
                for (int32_t v : t) uvOf(v);
            }
        }
    return b;
}

SharedMesh SpikedGridStretchedInACorner(int n, int bump) {
    Builder b = SpikedGridInACorner(n, bump);
    b.Append(FlatGrid(3 * n, float(2 * n)));
    return Finish(b);
}

// What a look that parts the spiked grid's grounds off leaves of it: the
// cut mesh, the grid's rest and the islands its faces now lie in.
struct SpikedGridParts {
    SharedMesh mesh;
    HalfEdgeMesh cut;
    uint32_t rest = 0;
    std::vector<uint32_t> spiked;
};

// Runs `look` on teams of one and three and expects it to have tried the
// spiked grid once and cut it: the same seams and UVs on both teams, every
// part sound, the grid's rest held (every corner moved by one and the same
// step), and its stretch gone.
SpikedGridParts ExpectSpikedGridPartedOff(const SharedMesh& start, const HalfEdgeMesh& hem, uint32_t grid, double past,
                                          const std::function<vesk_uv::CrushedCutReport(SharedMesh&)>& look) {
    SpikedGridParts parts;
    const std::vector<SharedMesh> teams = TakesOneIslandAlike(start, look);
    if (teams.size() != 2u) return parts;
    parts.mesh = teams[0];
    const SharedMesh& m = parts.mesh;
    HalfEdgeMesh& cut = parts.cut;
    EXPECT_TRUE(cut.Build(m, {}, false, 0.001f));
    EXPECT_GE(cut.islandCount, 3u);
    if (cut.islandCount < 3u) return parts;
    ExpectEveryIslandSound(m, cut);
    parts.rest = cut.faces[0].island;
    EXPECT_LT(MostOffOneStep(m, cut, parts.rest, start.uvs), 1e-5);
    for (uint32_t f : hem.GetIslandFaces(grid))
        if (std::find(parts.spiked.begin(), parts.spiked.end(), cut.faces[f].island) == parts.spiked.end())
            parts.spiked.push_back(cut.faces[f].island);
    const vesk_uv::StretchTail after = vesk_uv::MeasureStretchTail(m, cut, parts.spiked, 8.0);
    EXPECT_LE(4.0 * double(after.past), past);
    EXPECT_LT(after.beyond, 0.25 * vesk_uv::MeasureStretchTail(start, hem, {grid}, 8.0).beyond);
    return parts;
}
}  // namespace

TEST(LayoutQuality, TheTailsLookPartsOffAGroundTooFlatToSlitWithItsBandAboveTheLine) {
    // A grid stretched toward one corner on flat ground, beside a flat grid
    // that sets the layout's line: the tail's look takes it, but its ground
    // holds no turn for a slit, and neither slit cuts anything. Its
    // triangles above the line are parted off with their rings and laid out
    // alone, the rest held: the stretch goes, every part is sound, and the
    // seams and UVs are the same on any team. Before, the island was left
    // as it was.
    const SharedMesh start = SpikedGridStretchedInACorner(16, 4);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t grid = hem.GetIslandFaces(0).size() < hem.GetIslandFaces(1).size() ? 0u : 1u;
    for (uint32_t i = 0; i < 2; ++i) ASSERT_TRUE(vesk_uv::CheckStoredIsland(start, hem, i).Valid()) << i;
    const double past = double(vesk_uv::MeasureStretchTail(start, hem, {grid}, 8.0).past);
    const double triangles = 2.0 * 16 * 16 + 2.0 * 48 * 48;
    ASSERT_GE(past, 16.0);
    ASSERT_LE(past, 0.25 * 2.0 * 16 * 16);
    // Asked for twice what it has stretched: the count's look leaves it.
    const double least = 2.0 * past / triangles;
    {
        SharedMesh m = start;
        EXPECT_EQ(vesk_uv::CutStretchedIslands(m, hem, 8.0, least, 1u << 20, nullptr).tried, 0u);
    }
    const vesk_uv::StretchTailLook taken{0.5, 0.4, 8, 1.0};
    auto look = [&](SharedMesh& m) {
        return vesk_uv::CutStretchedIslands(m, hem, 8.0, least, 1u << 20, nullptr, {}, nullptr,
                                            vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, false,
                                            vesk_uv::kStretchSlitsAlways, &taken);
    };
    const SpikedGridParts parts = ExpectSpikedGridPartedOff(start, hem, grid, past, look);
    EXPECT_LT(parts.cut.GetIslandFaces(parts.rest).size(), hem.GetIslandFaces(grid).size());
}

TEST(LayoutQuality, TheTailsLookPartsOffAnIslandHoldingTheTailDenselyThoughShortOfTheCount) {
    // The spiked grid beside the flat grid, asked four times what it has
    // stretched: short of the share of that count the look asks, it is left
    // by a look that does not weigh how densely it holds the tail. It holds
    // the whole of the layout's worst percent with a tenth of its triangles
    // (ten times the layout's density), and a look that takes an island
    // holding the tail three times as densely parts its grounds above the
    // line off, the rest held, and slits nothing: the stretch goes, every
    // part is sound, and the seams and UVs are the same on any team. Not by
    // a look that asks more than ten times the density, nor by one that
    // does not weigh it.
    const SharedMesh start = SpikedGridStretchedInACorner(16, 4);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t grid = hem.GetIslandFaces(0).size() < hem.GetIslandFaces(1).size() ? 0u : 1u;
    const double past = double(vesk_uv::MeasureStretchTail(start, hem, {grid}, 8.0).past);
    const double triangles = 2.0 * 16 * 16 + 2.0 * 48 * 48;
    ASSERT_GE(past, 16.0);
    const double least = 4.0 * past / triangles;
    const uint32_t gridWedges = uint32_t(hem.GetIslandWedges(grid).size());
    // Judged as a large island (its own share stretched allowed), like the
    // look after the cuts for fill judges its horns.
    vesk_uv::StretchTailLook look{0.5, 0.4, 8, -1.0, gridWedges - 1, 1.0, -1.0};
    auto lookWith = [&](const vesk_uv::StretchTailLook& tail, SharedMesh& m) {
        return vesk_uv::CutStretchedIslands(m, hem, 8.0, least, 1u << 20, nullptr, {}, nullptr,
                                            vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, false,
                                            vesk_uv::kStretchSlitsAlways, &tail);
    };
    for (double times : {0.0, 10.5}) {
        SCOPED_TRACE(times);
        look.denseTailTimes = times;
        SharedMesh m = start;
        EXPECT_EQ(lookWith(look, m).tried, 0u);
        EXPECT_EQ(m.uvs, start.uvs);
        EXPECT_EQ(m.seams, start.seams);
    }
    look.denseTailTimes = 3.0;
    // Parted, not slit: the rest is held as it lay, and every part is a
    // disc.
    const SpikedGridParts parts = ExpectSpikedGridPartedOff(start, hem, grid, past, [&](SharedMesh& m) { return lookWith(look, m); });
    EXPECT_GE(parts.spiked.size(), 2u);
}

TEST(LayoutQuality, TheLookThatTakesTheTailsHolderPartsOffADenseHornStretchedOverMoreOfItselfThanItTakes) {
    // Two spiked grids beside a flat grid: the first pulled hard in its
    // corner, past the limit over more of its triangles than the look takes
    // of an island, the second pulled mildly, holding part of the layout's
    // worst percent with none of its triangles past the limit. Neither
    // holds the share of the tail that makes it the tail's holder, but the
    // first holds it more than three times as densely as the layout: a
    // look that takes the tail's holder (one with a dominant share) takes
    // it as a dense horn, parts its grounds above the line off and holds
    // the rest; the other islands keep their bits, every part is sound, and
    // the seams and UVs are the same on any team. A look that does not
    // weigh density, one that takes no holder, one whose dense horns start
    // at a line above the layout's, one that takes them only above the
    // grid's size and one that takes them stretched over less of
    // themselves leave the layout as it is.
    Builder b = SpikedGridInACorner(16, 4);
    b.Append(SpikedGridInACorner(16, 4, 20.0f, 0.15f));
    b.Append(FlatGrid(48, 40.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 3u);
    const uint32_t horn = hem.faces[0].island, mild = hem.faces[512].island, flat = hem.faces[1024].island;
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(vesk_uv::CheckStoredIsland(start, hem, i).Valid()) << i;
    const double past = double(vesk_uv::MeasureStretchTail(start, hem, {horn}, 8.0).past);
    const double triangles = 2.0 * 2.0 * 16 * 16 + 2.0 * 48 * 48;
    ASSERT_GE(past, 8.0);
    // More of itself past the limit than the look takes of an island.
    ASSERT_GT(past, 0.01 * 2.0 * 16 * 16);
    ASSERT_EQ(vesk_uv::MeasureStretchTail(start, hem, {mild}, 8.0).past, 0u);
    // Asked twice what it has stretched.
    const double least = 2.0 * past / triangles;
    const auto lookWith = [&](const vesk_uv::StretchTailLook& tail, SharedMesh& m) {
        return vesk_uv::CutStretchedIslands(m, hem, 8.0, least, 1u << 20, nullptr, {}, nullptr,
                                            vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, false,
                                            vesk_uv::kStretchSlitsAlways, &tail);
    };
    // Both grids judged as large islands by the small islands' own share,
    // a holder at nine tenths of the tail: neither is one.
    const uint32_t hornWedges = uint32_t(hem.GetIslandWedges(horn).size());
    const vesk_uv::StretchTailLook taken{.tailShare = 0.1,
                                         .countShare = 0.4,
                                         .leastCount = 8,
                                         .mostOwnShare = 0.01,
                                         .largeWedges = hornWedges - 1,
                                         .largeOwnShare = 0.01,
                                         .dominantTailShare = 0.9,
                                         .denseTailTimes = 3.0,
                                         .denseMostOwnShare = 1.0};
    struct Left {
        const char* name;
        vesk_uv::StretchTailLook tail;
    };
    vesk_uv::StretchTailLook noDensity = taken, noHolder = taken, highLine = taken, small = taken, spread = taken;
    noDensity.denseTailTimes = 0.0;
    noHolder.dominantTailShare = 2.0;
    highLine.denseLeastLine = 100.0;
    small.largeWedges = hornWedges;
    spread.denseMostOwnShare = 0.5 * past / (2.0 * 16 * 16);
    for (const Left& l : {Left{"no density weighed", noDensity}, Left{"no holder taken", noHolder},
                          Left{"dense horns from a higher line", highLine}, Left{"not a large island", small},
                          Left{"stretched over more of itself", spread}}) {
        SCOPED_TRACE(l.name);
        SharedMesh m = start;
        EXPECT_EQ(lookWith(l.tail, m).tried, 0u);
        EXPECT_EQ(m.uvs, start.uvs);
        EXPECT_EQ(m.seams, start.seams);
    }
    const SpikedGridParts parts = ExpectSpikedGridPartedOff(start, hem, horn, past, [&](SharedMesh& m) {
        const vesk_uv::CrushedCutReport r = lookWith(taken, m);
        // Reported as a dense horn parted off.
        EXPECT_EQ(r.denseHorns, 1u);
        return r;
    });
    EXPECT_GE(parts.spiked.size(), 2u);
    for (uint32_t i : {mild, flat}) {
        SCOPED_TRACE(i);
        std::vector<uint32_t> loops;
        for (uint32_t f : hem.GetIslandFaces(i))
            for (uint32_t l = (*start.poly_first_loop)[f]; l < (*start.poly_first_loop)[f + 1]; ++l) loops.push_back(l);
        for (uint32_t l : loops) {
            ASSERT_EQ(parts.mesh.uvs[2 * l], start.uvs[2 * l]);
            ASSERT_EQ(parts.mesh.uvs[2 * l + 1], start.uvs[2 * l + 1]);
        }
    }
}

TEST(LayoutQuality, TheTailsLookTakesTheBigIslandsThatTogetherHoldHalfTheTail) {
    // Three spiked grids above the big bound beside a flat grid, and a
    // smaller spiked grid below it, stretched in a smaller corner (the look
    // measures the big islands only where it may take a smaller one): the
    // layout's worst percent is spread over the three big ones about evenly,
    // and none holds half of it.
    // A look that takes a big island among the fewest holding half the
    // tail, each holding a quarter, takes the first two and parts their
    // grounds above the line off, however few of their triangles lie past
    // the limit; the third and the flat grid keep their bits, every part is
    // sound, the seams and UVs are the same on any team, and the layout's
    // worst percent falls. A look that takes only an island holding half
    // the tail, or none, takes no big island; nor does a look taking those
    // holding a fifth where the big grids are pulled so little that the
    // worst percent starts below 1.5 times the isometric floor.
    const auto spikedGrids = [](float pull) {
        Builder b = SpikedGridInACorner(16, 4, 0.0f, pull);
        b.Append(SpikedGridInACorner(16, 4, 20.0f, pull));
        b.Append(SpikedGridInACorner(16, 4, 40.0f, pull));
        b.Append(FlatGrid(48, 60.0f));
        b.Append(SpikedGridInACorner(12, 3, 120.0f));
        return Finish(b);
    };
    const SharedMesh start = spikedGrids(1.0f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 5u);
    // Island order follows the faces: the three big spiked grids, the flat
    // grid, the small spiked grid.
    const std::vector<uint32_t> big{hem.faces[0].island, hem.faces[512].island, hem.faces[1024].island};
    const uint32_t flat = hem.faces[1536].island, small = hem.faces[1536 + 48 * 48].island;
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(vesk_uv::CheckStoredIsland(start, hem, i).Valid()) << i;
    ASSERT_EQ(hem.GetIslandFaces(flat).size(), 48u * 48u);
    const uint32_t bound = uint32_t(hem.GetIslandWedges(small).size());
    for (uint32_t i : big) ASSERT_GT(hem.GetIslandWedges(i).size(), bound);
    const double past = double(vesk_uv::MeasureStretchTail(start, hem, {big[0]}, 8.0).past);
    const double triangles = 3.0 * 2.0 * 16 * 16 + 48.0 * 48 * 2 + 2.0 * 12 * 12;
    ASSERT_GE(past, 16.0);
    const double least = 2.0 * past / triangles;
    auto lookWith = [&](double share, SharedMesh& m, const HalfEdgeMesh& h) {
        vesk_uv::StretchTailLook tail{0.1, 0.4, 8, 1.0};
        tail.bigHolderShare = share;
        return vesk_uv::CutStretchedIslands(m, h, 8.0, least, 1u << 20, nullptr, {}, nullptr,
                                            vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, false,
                                            bound, &tail);
    };
    // Whether island i of `h` over `before` is one island of `after` still,
    // laid out as it was.
    const auto keeps = [](const SharedMesh& before, const HalfEdgeMesh& h, const SharedMesh& after, uint32_t i) {
        HalfEdgeMesh cut;
        if (!cut.Build(after, {}, false, 0.001f)) return false;
        const uint32_t j = cut.faces[h.GetIslandFaces(i)[0]].island;
        for (uint32_t f : h.GetIslandFaces(i))
            if (cut.faces[f].island != j) return false;
        return MostOffOneStep(after, cut, j, before.uvs) == 0.0;
    };
    for (double share : {2.0, 0.5}) {
        SCOPED_TRACE(share);
        SharedMesh m = start;
        (void)lookWith(share, m, hem);
        for (uint32_t i : big) EXPECT_TRUE(keeps(start, hem, m, i)) << i;
        EXPECT_TRUE(keeps(start, hem, m, flat));
    }
    {
        SCOPED_TRACE("mild");
        const SharedMesh mild = spikedGrids(0.1f);
        HalfEdgeMesh mildHem;
        ASSERT_TRUE(mildHem.Build(mild, {}, false, 0.001f));
        ASSERT_EQ(mildHem.islandCount, 5u);
        const double p99 = plyra::judge::JudgeMeshLayout(mild, 0).symDirichletP99;
        ASSERT_GT(p99, 4.01);
        ASSERT_LT(p99, 6.0);
        SharedMesh m = mild;
        (void)lookWith(0.2, m, mildHem);
        for (uint32_t i : big) EXPECT_TRUE(keeps(mild, mildHem, m, i)) << i;
    }
    std::vector<vesk_uv::CrushedCutReport> reports;
    const std::vector<SharedMesh> teams =
        OnTeamsOfOneAndThree(start, [&](SharedMesh& m) { reports.push_back(lookWith(0.25, m, hem)); });
    ASSERT_EQ(reports.size(), 2u);
    for (const vesk_uv::CrushedCutReport& r : reports) {
        EXPECT_GE(r.tried, 2u);
        EXPECT_GE(r.islands, 2u);
    }
    EXPECT_EQ(teams[0].uvs, teams[1].uvs);
    EXPECT_EQ(teams[0].seams, teams[1].seams);
    const SharedMesh& m = teams[0];
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
    ExpectEveryIslandSound(m, cut);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        std::vector<uint32_t> pieces;
        for (uint32_t f : hem.GetIslandFaces(big[k]))
            if (std::find(pieces.begin(), pieces.end(), cut.faces[f].island) == pieces.end())
                pieces.push_back(cut.faces[f].island);
        EXPECT_GE(pieces.size(), 2u);
        EXPECT_LE(4.0 * double(vesk_uv::MeasureStretchTail(m, cut, pieces, 8.0).past), past);
    }
    EXPECT_TRUE(keeps(start, hem, m, big[2]));
    EXPECT_TRUE(keeps(start, hem, m, flat));
    EXPECT_LT(plyra::judge::JudgeMeshLayout(m, 0).symDirichletP99,
              plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99);
}

TEST(LayoutQuality, TheTailsLookKeepsASlitThatThinsTheIslandsTailAndLooksWiderAtLargeIslands) {
    // The stretched cup beside the flat grid, judged past a limit below the
    // least energy a triangle can have: every triangle is past it before
    // the slit and after, and only the triangles the slit takes from above
    // the layout's line keep it. Kept when the look keeps what leaves at
    // most all of them; put back when nothing is kept by the tail (a share
    // below none). The cup has all
    // its triangles stretched: looked at only where that share is allowed
    // of an island of its size, and not by a look that takes only islands
    // stretched in more than all of theirs.
    CupBesideGrid g;
    ASSERT_NO_FATAL_FAILURE(BuildCupBesideGrid(g));
    const SharedMesh& start = g.start;
    const HalfEdgeMesh& hem = g.hem;
    const uint32_t cup = g.cup;
    const double triangles = g.triangles, cupTriangles = g.cupTriangles;
    const uint32_t cupWedges = uint32_t(hem.GetIslandWedges(cup).size());
    constexpr double kBelowAny = 3.9;
    ASSERT_EQ(double(vesk_uv::MeasureStretchTail(start, hem, {cup}, kBelowAny).past), cupTriangles);
    const double least = cupTriangles / triangles;
    auto look = [&](const vesk_uv::StretchTailLook& tail, SharedMesh& m) {
        return vesk_uv::CutStretchedIslands(m, hem, kBelowAny, least, 1u << 20, nullptr, {}, nullptr,
                                            vesk_uv::kStretchNewLayoutMostWedges, vesk_uv::kStretchSlitsAlways, false,
                                            vesk_uv::kStretchSlitsAlways, &tail);
    };
    struct Case {
        const char* name;
        vesk_uv::StretchTailLook tail;
        uint32_t tried, kept;
    };
    const Case cases[] = {
        {"kept by its tail", {0.5, 0.4, 8, 1.0, cupWedges, 1.0, 1.0}, 1, 1},
        {"kept by its count only", {0.5, 0.4, 8, 1.0, cupWedges, 1.0, -1.0}, 1, 0},
        {"a large island", {0.5, 0.4, 8, 0.5, cupWedges - 1, 1.0, 1.0}, 1, 1},
        {"a small island", {0.5, 0.4, 8, 0.5, cupWedges, 1.0, 1.0}, 0, 0},
        {"too few of its own stretched", {0.5, 0.4, 8, 0.5, cupWedges - 1, 1.0, 1.0, 1.0}, 0, 0},
    };
    const double before = plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vesk_uv::CrushedCutReport> reports;
        const std::vector<SharedMesh> teams =
            OnTeamsOfOneAndThree(start, [&](SharedMesh& m) { reports.push_back(look(c.tail, m)); });
        ASSERT_EQ(reports.size(), 2u);
        for (const vesk_uv::CrushedCutReport& r : reports) {
            EXPECT_EQ(r.tried, c.tried);
            EXPECT_EQ(r.islands, c.kept);
        }
        EXPECT_EQ(teams[0].uvs, teams[1].uvs);
        EXPECT_EQ(teams[0].seams, teams[1].seams);
        if (c.kept == 0) {
            EXPECT_EQ(teams[0].uvs, start.uvs);
            EXPECT_EQ(teams[0].seams, start.seams);
            continue;
        }
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(teams[0], {}, false, 0.001f));
        for (uint32_t i = 0; i < cut.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(teams[0], cut, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << i;
        EXPECT_LT(plyra::judge::JudgeMeshLayout(teams[0], 0).symDirichletP99, before);
    }
}

TEST(LayoutQuality, TheHandedBackVerdictMovesTheBarByItsIslandsAndIsTheSameWithout) {
    // The verdict on a layout handed back checks every island (at four
    // million triangles the largest one's check alone held the bar for a
    // good part of a second): each island's runs move the calling thread's
    // span, in order on one thread, up to its end.
    // Three sheets of 24 by 24 quads apart, each laid out flat.
    Builder b;
    constexpr int kSide = 24;
    for (int k = 0; k < 3; ++k) {
        const int32_t first = int32_t(b.pos.size() / 3);
        for (int y = 0; y <= kSide; ++y)
            for (int x = 0; x <= kSide; ++x) b.AddVertex(3.0f * float(k) + float(x) / kSide, float(y) / kSide, 0);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const int32_t v0 = first + y * (kSide + 1) + x;
                b.polys.push_back({v0, v0 + 1, v0 + kSide + 2, v0 + kSide + 1});
                const float u0 = 0.34f * float(k) + 0.3f * float(x) / kSide, v = 0.3f * float(y) / kSide,
                            d = 0.3f / kSide;
                b.uvs.insert(b.uvs.end(), {u0, v, u0 + d, v, u0 + d, v + d, u0, v + d});
            }
    }
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 3u);
    const vesk_uv::ScopedOmpWidth width(1);
    const vesk_uv::HandedBackVerdict plain = vesk_uv::JudgeHandedBackLayout(m, hem);
    std::vector<double> values;
    vesk_uv::HandedBackVerdict heard;
    {
        const vesk_uv::compute::ScopedWorkSpan span(vesk_uv::compute::WorkSpan{&RecordReport, &values, 0.0, 1.0});
        heard = vesk_uv::JudgeHandedBackLayout(m, hem);
    }
    EXPECT_EQ(heard.invalidIslands, plain.invalidIslands);
    EXPECT_EQ(heard.quality.crushedAreaShare, plain.quality.crushedAreaShare);
    EXPECT_EQ(heard.quality.crushedIslands, plain.quality.crushedIslands);
    EXPECT_EQ(heard.quality.bentQuads, plain.quality.bentQuads);
    // A run of faces and the quads, loops and border of each island.
    ASSERT_GE(values.size(), 4u * hem.islandCount);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << i;
    EXPECT_NEAR(values.back(), 1.0, 1e-9);
}

namespace {

// A cup narrower at its foot, its lower walls drawn closer in UV (as in the
// test above): a large island whose new layout from its 3D shape comes out
// crushed over most of its triangles, no triangle turned over.
SharedMesh NarrowCup() {
    std::vector<float> rows(14 * 12);
    for (size_t z = 0; z < rows.size(); ++z) rows[z] = z < rows.size() / 2 ? 0.5f : 1.0f;
    return Finish(CupInSquares(14, 12, 1e-3f, 0.0f, rows));
}

}  // namespace

TEST(LayoutQuality, AnIslandLaidOutFromItselfAfterItsCoarseStartIsRefusedIsAsWithoutTheCoarseStart) {
    // The narrow cup's coarse start does not hold and its flattening lays
    // it out from itself: the flattening says so, and the layout asked
    // without the coarse start is the same, bit for bit, on any team. The
    // wide cup's coarse start holds: nothing is said refused.
    const SharedMesh cup = NarrowCup();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(cup, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges));
    bool refused = false, relaxLeftAsked = false, relaxLeftOwn = false;
    std::vector<SharedMesh> own;
    SharedMesh asked = cup;
    {
        IslandWedgeScratch scratch;
        (void)vesk_uv::LayOutIslandAnew(asked, hem, 0, 1.0, scratch, kUntangleMaxWedges,
                                        {.relaxLeft = &relaxLeftAsked, .coarseRefused = &refused});
    }
    EXPECT_TRUE(refused);
    own = OnTeamsOfOneAndThree(cup, [&](SharedMesh& m) {
        IslandWedgeScratch scratch;
        bool saidRefused = true;
        (void)vesk_uv::LayOutIslandAnew(m, hem, 0, 1.0, scratch, kUntangleMaxWedges,
                                        {.relaxLeft = &relaxLeftOwn, .coarseStart = false, .coarseRefused = &saidRefused});
        // Not tried: nothing refused.
        EXPECT_FALSE(saidRefused);
    });
    EXPECT_EQ(relaxLeftAsked, relaxLeftOwn);
    for (const SharedMesh& m : own) EXPECT_EQ(m.uvs, asked.uvs);

    const SharedMesh wide = CupLaidOutInSquares(24, 4, 1e-3f);
    HalfEdgeMesh wideHem;
    ASSERT_TRUE(wideHem.Build(wide, {}, false, 0.001f));
    ASSERT_GT(wideHem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges));
    SharedMesh laid = wide;
    IslandWedgeScratch scratch;
    bool wideRefused = true;
    EXPECT_TRUE(vesk_uv::LayOutIslandAnew(laid, wideHem, 0, 1.0, scratch, kUntangleMaxWedges, {.coarseRefused = &wideRefused}));
    EXPECT_FALSE(wideRefused);
}

namespace {

// A flat 100 x 100 grid slit from its lower border to its middle: an exact
// conformal map of flat ground lays the slit closed, its two sides on one
// line, which the flattening refuses for the bijective way.
SharedMesh SlitFlatGrid() {
    constexpr uint32_t n = 100;
    SharedMesh m = MakeGrid(n, n);
    for (uint32_t y = 0; y < n / 2; ++y) m.seams[GridVEdge(n, n, n / 2, y)] = 1;
    return m;
}

}  // namespace

TEST(LayoutQuality, APartLaidOutTheBijectiveWayFirstIsLaidOutAsItsRefusedConformalMapWouldFallBackTo) {
    // Where the conformal map is refused, the bijective way taken first
    // gives the layout the map's fallback gives, bit for bit, on any team,
    // and its slit lies open.
    const SharedMesh grid = SlitFlatGrid();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(grid, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges));
    SharedMesh plain = grid;
    {
        IslandWedgeScratch scratch;
        EXPECT_TRUE(vesk_uv::LayOutIslandAnew(plain, hem, 0, 1.0, scratch, kUntangleMaxWedges, {.coarseStart = false}));
    }
    const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(plain, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_TRUE(v.Valid());
    const std::vector<SharedMesh> first = OnTeamsOfOneAndThree(grid, [&](SharedMesh& m) {
        IslandWedgeScratch scratch;
        EXPECT_TRUE(vesk_uv::LayOutIslandAnew(m, hem, 0, 1.0, scratch, kUntangleMaxWedges,
                                              {.coarseStart = false, .bijectiveFirst = true}));
    });
    for (const SharedMesh& m : first) EXPECT_EQ(m.uvs, plain.uvs);

    // The ground's own layout (the grid's UVs, its exact map up to scale)
    // lies with the slit closed, as the conformal map lays it: what the
    // layouts above took is the bijective way, sound, its slit open.
    const vesk_uv::StoredIslandVerdict closed = vesk_uv::CheckStoredIsland(grid, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_GT(closed.crossings, 0u);
    EXPECT_EQ(v.crossings, 0u);
}

TEST(LayoutQuality, ALargePartHoldingItsIslandsCrushedSpotIsLeftAsLaidOutCrushedNotRelaxed) {
    // The narrow cup laid out anew for a caller that relaxes it next comes
    // back crushed with its relax left to that caller. Held to hold its
    // island's crushed spot, it comes back the same bits, unsound, with no
    // relax left. A layout that comes out sound is sound either way.
    const SharedMesh cup = NarrowCup();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(cup, {}, false, 0.001f));
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges));
    SharedMesh left = cup, held = cup;
    IslandWedgeScratch scratch;
    bool relaxLeft = false, heldRelaxLeft = false;
    EXPECT_FALSE(vesk_uv::LayOutIslandAnew(left, hem, 0, 1.0, scratch, kUntangleMaxWedges, {.relaxLeft = &relaxLeft}));
    EXPECT_TRUE(relaxLeft);
    const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(left, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_EQ(v.flipped, 0u);
    EXPECT_GT(v.collapsed, 0u);
    EXPECT_FALSE(vesk_uv::LayOutIslandAnew(held, hem, 0, 1.0, scratch, kUntangleMaxWedges,
                                           {.relaxLeft = &heldRelaxLeft, .crushedSpotHeld = true}));
    EXPECT_FALSE(heldRelaxLeft);
    EXPECT_EQ(held.uvs, left.uvs);

    const SharedMesh wide = CupLaidOutInSquares(24, 4, 1e-3f);
    HalfEdgeMesh wideHem;
    ASSERT_TRUE(wideHem.Build(wide, {}, false, 0.001f));
    SharedMesh plain = wide, wideHeld = wide;
    EXPECT_TRUE(vesk_uv::LayOutIslandAnew(plain, wideHem, 0, 1.0, scratch, kUntangleMaxWedges));
    EXPECT_TRUE(vesk_uv::LayOutIslandAnew(wideHeld, wideHem, 0, 1.0, scratch, kUntangleMaxWedges, {.crushedSpotHeld = true}));
    EXPECT_EQ(plain.uvs, wideHeld.uvs);
}

TEST(LayoutQuality, ACrushedIslandOfAFewPiecesIsPartedInTheSmallerPiecesAtOnce) {
    // The wide cup, crushed over more than a tenth of its area and right
    // without the check's margin, holds three pieces of about 4,096 faces:
    // the parting before the guarantee's cuts tries it at once in pieces of
    // about 2,048, the same bits as that try on its own, on any team.
    const SharedMesh start = CupLaidOutInSquares(24, 4, 1e-3f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    const size_t faces = hem.GetIslandFaces(0).size();
    const uint32_t larger = uint32_t((faces + vesk_uv::kCrushedPieceFaces - 1) / vesk_uv::kCrushedPieceFaces);
    const uint32_t smaller = uint32_t((faces + vesk_uv::kLargeCrushedPieceFaces - 1) / vesk_uv::kLargeCrushedPieceFaces);
    ASSERT_GE(larger, 2u);
    ASSERT_LE(larger, vesk_uv::kCrushedPiecesSmallFirst);
    ASSERT_TRUE(vesk_uv::ValidWithoutTheMargin(vesk_uv::CheckStoredIsland(start, hem, 0, true, vesk_uv::kStoredLayoutMargin)));
    const vesk_uv::IslandCrushing crushing = vesk_uv::MeasureIslandCrushing(start, hem, 0, vesk_uv::kCrushedRatio);
    ASSERT_GE(crushing.crushed3D, vesk_uv::kPartCrushedLeastShare * crushing.area3D);

    SharedMesh alone = start;
    EXPECT_GT(vesk_uv::PartCrushedIslandAtOnce(alone, hem, 0, smaller, 1e-3 * crushing.area3D,
                                               vesk_uv::kPartCrushedKeptShare, nullptr, smaller)
                  .edges,
              0u);
    std::vector<uint32_t> set;
    const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(
        start, [&](SharedMesh& m) { set.push_back(vesk_uv::PartCrushedIslandBeforeItsCuts(m, hem, 0, nullptr)); });
    for (const SharedMesh& m : out) {
        EXPECT_EQ(m.seams, alone.seams);
        EXPECT_EQ(m.uvs, alone.uvs);
    }
    EXPECT_GT(set[0], 0u);
    HalfEdgeMesh parts;
    ASSERT_TRUE(parts.Build(out[0], {}, false, 0.001f));
    EXPECT_GT(parts.islandCount, larger);
    ExpectEveryIslandSound(out[0], parts);
}

namespace {

// The wide cup of CupInSquares with a needle on each of the first `count`
// sides of its rim: a triangle a ten-thousandth of the side high, as thin
// in 3D as laid out, too low for the check's margin.
Builder CupWithNeedlesOnItsRim(int n, int height, float bottom, int count) {
    Builder b = CupInSquares(n, height, bottom);
    const float top = float(height);
    size_t corner = 0;
    int added = 0;
    const size_t polys = b.polys.size();
    for (size_t p = 0; p < polys && added < count; ++p) {
        const std::vector<int32_t> poly = b.polys[p];
        const size_t first = corner;
        corner += poly.size();
        for (size_t k = 0; k < poly.size() && added < count; ++k) {
            const size_t j = (k + 1) % poly.size();
            const int32_t va = poly[k], vb = poly[j];
            if (b.pos[3 * size_t(va) + 2] != top || b.pos[3 * size_t(vb) + 2] != top) continue;
            const float ua = b.uvs[2 * (first + k)], wa = b.uvs[2 * (first + k) + 1];
            const float ub = b.uvs[2 * (first + j)], wb = b.uvs[2 * (first + j) + 1];
            const double mx = 0.5 * (double(ua) + ub), my = 0.5 * (double(wa) + wb), len = std::hypot(mx, my);
            const double side = std::hypot(double(ub) - ua, double(wb) - wa), side3 = 1.0 / double(n);
            const int32_t apex = b.AddVertex(0.5 * (double(b.pos[3 * size_t(va)]) + b.pos[3 * size_t(vb)]),
                                             0.5 * (double(b.pos[3 * size_t(va) + 1]) + b.pos[3 * size_t(vb) + 1]),
                                             double(top) + 1e-4 * side3);
            const float au = float(mx + 1e-4 * side * mx / len), aw = float(my + 1e-4 * side * my / len);
            // The polygon runs a -> b, so the new triangle runs b -> a ->
            // apex, outside the rim, counter-clockwise as the cup is.
            b.polys.push_back({vb, va, apex});
            b.uvs.insert(b.uvs.end(), {ub, wb, ua, wa, au, aw});
            ++added;
        }
    }
    return b;
}

double CrushedShare(const SharedMesh& m, const HalfEdgeMesh& hem, uint32_t island) {
    const vesk_uv::IslandCrushing c = vesk_uv::MeasureIslandCrushing(m, hem, island, vesk_uv::kCrushedRatio);
    return c.area3D > 0.0 ? c.crushed3D / c.area3D : 0.0;
}

}  // namespace

TEST(LayoutQuality, AFlatteningCrushedAsASlabsIsPartedAsTheGuaranteeWouldAndTheOthersKeepTheirBits) {
    // A wide cup as flattened, crushed widely and right without the check's
    // margin, with needles among its low triangles, beside a flat grid of
    // as many faces as two pieces laid out as itself. The parting of
    // flattenings parts the cup as the guarantee's parting before its cuts
    // does, bit for bit, every part sound with the margin, and leaves the
    // grid's corners as they were, on any team. The same cup without the
    // needles, and a smaller one with them, are left bit for bit, though
    // the guarantee's parting would take them.
    struct Case {
        const char* name;
        Builder cup;
        bool parted;
    };
    Case cases[] = {{"needled", CupWithNeedlesOnItsRim(40, 3, 1e-3f, 6), true},
                    {"no needle", CupInSquares(40, 3, 1e-3f), false},
                    {"smaller", CupWithNeedlesOnItsRim(24, 4, 1e-3f, 6), false}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b = c.cup;
        b.Append(FlatGrid(92, 40.0f));
        const SharedMesh start = Finish(b);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 2u);
        uint32_t cup = 0;
        for (uint32_t i = 0; i < 2; ++i)
            if (vesk_uv::CheckStoredIsland(start, hem, i, false, vesk_uv::kStoredLayoutMargin).Valid()) cup = 1 - i;
        const uint32_t grid = 1 - cup;
        ASSERT_GE(hem.GetIslandFaces(grid).size(), 2u * vesk_uv::kCrushedPieceFaces);
        ASSERT_TRUE(vesk_uv::CheckStoredIsland(start, hem, grid, false, vesk_uv::kStoredLayoutMargin).Valid());
        ASSERT_FALSE(vesk_uv::CheckStoredIsland(start, hem, cup, false, vesk_uv::kStoredLayoutMargin).Valid());

        SharedMesh guaranteed = start;
        ASSERT_GT(vesk_uv::PartCrushedIslandBeforeItsCuts(guaranteed, hem, cup, nullptr), 0u);
        std::vector<vesk_uv::CrushedCutReport> reports;
        const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            reports.push_back(vesk_uv::PartCrushedFlattenings(m, hem, 2048, nullptr));
        });
        EXPECT_EQ(out[0].seams, out[1].seams);
        EXPECT_EQ(out[0].uvs, out[1].uvs);
        EXPECT_EQ(reports[0].tried, 2u);
        if (!c.parted) {
            EXPECT_EQ(reports[0].edges, 0u);
            EXPECT_EQ(out[0].seams, start.seams);
            EXPECT_EQ(out[0].uvs, start.uvs);
            continue;
        }
        EXPECT_EQ(out[0].seams, guaranteed.seams);
        EXPECT_EQ(out[0].uvs, guaranteed.uvs);
        EXPECT_EQ(reports[0].islands, 1u);
        EXPECT_GT(reports[0].edges, 0u);
        for (uint32_t l : vesk_uv::IslandLoops(hem, grid)) {
            EXPECT_EQ(out[0].uvs[2ull * l], start.uvs[2ull * l]);
            EXPECT_EQ(out[0].uvs[2ull * l + 1], start.uvs[2ull * l + 1]);
        }
        HalfEdgeMesh parts;
        ASSERT_TRUE(parts.Build(out[0], {}, false, 0.001f));
        EXPECT_GE(parts.islandCount, 4u);
        ExpectEveryIslandSound(out[0], parts);
    }
}

TEST(LayoutQuality, AFlatteningFoldedAtAPlaceIsPartedWhereItLiesCrushedWidelyOrIsLarge) {
    // Cups above the untangler's bound asked, each with one corner of its
    // wall turned over. A shallow cup crushed at the bottom down to a
    // thousandth lies crushed over a fifth of it or more: its flattening is
    // parted as the guarantee parts a folded island, bit for bit. A deeper
    // one whose bottom lies at a fifth, crushed over about a tenth and
    // folded at one place, is the relax's and the guarantee's: left bit for
    // bit, though the guarantee's parting would take it. A deep one as
    // crushed at the bottom, of more than 2^17 faces, is parted as the
    // guarantee would part it, bit for bit.
    struct Case {
        const char* name;
        int n, height;
        float bottom;
        bool parted;
    };
    for (const Case& c : {Case{"crushed widely", 48, 1, 1e-3f, true}, Case{"crushed at the bottom", 32, 2, 0.2f, false},
                          Case{"crushed at the bottom, large", 64, 8, 0.2f, true}}) {
        SCOPED_TRACE(c.name);
        SharedMesh start = CupLaidOutInSquares(c.n, c.height, c.bottom);
        FoldTopCorner(start);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_GE(hem.GetIslandFaces(0).size(), 2u * vesk_uv::kCrushedPieceFaces);
        const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(start, hem, 0);
        ASSERT_GT(v.flipped, 0u);
        ASSERT_LT(8ull * v.flipped, v.triangles);
        const double share = CrushedShare(start, hem, 0);
        const bool large = hem.GetIslandFaces(0).size() >= (size_t(1) << 17);
        if (c.parted && !large)
            ASSERT_GE(share, 0.2);
        else
            ASSERT_LT(share, 0.2);
        ASSERT_GT(share, 0.0);
        ASSERT_GT(hem.GetIslandWedges(0).size(), 2048u);

        SharedMesh guaranteed = start;
        ASSERT_GT(vesk_uv::PartFoldedIslandBeforeItsCuts(guaranteed, hem, 0, 2048, nullptr), 0u);
        std::vector<vesk_uv::CrushedCutReport> reports;
        const std::vector<SharedMesh> out = OnTeamsOfOneAndThree(start, [&](SharedMesh& m) {
            reports.push_back(vesk_uv::PartCrushedFlattenings(m, hem, 2048, nullptr));
        });
        EXPECT_EQ(out[0].seams, out[1].seams);
        EXPECT_EQ(out[0].uvs, out[1].uvs);
        if (c.parted) {
            EXPECT_EQ(reports[0].islands, 1u);
            EXPECT_EQ(out[0].seams, guaranteed.seams);
            EXPECT_EQ(out[0].uvs, guaranteed.uvs);
            HalfEdgeMesh parts;
            ASSERT_TRUE(parts.Build(out[0], {}, false, 0.001f));
            ExpectEveryIslandSound(out[0], parts);
        } else {
            EXPECT_EQ(reports[0].islands, 0u);
            EXPECT_EQ(out[0].seams, start.seams);
            EXPECT_EQ(out[0].uvs, start.uvs);
        }
    }
}

TEST(LayoutQuality, TheTailsHolderWhoseRestIsRelaxedIsTakenFromALowerLine) {
    // A shallow cup above the look's big bound beside a flat grid, holding
    // the layout's worst percent while its line lies between 5 and 6 (the
    // isometric floor is 4): the look before the cuts for fill takes it
    // from a line of 5.5, below the 6 the look after those cuts needs; with
    // its bottom a little smaller, its line falls below 5.5 and the island
    // is left, its bits untouched.
    // The cup's bottom and its depth both scaled by `scale`.
    const auto lookAt = [](float scale, double& p99, SharedMesh& m) {
        Builder b = CupInSquares(3, 1, scale);
        for (size_t k = 2; k < b.pos.size(); k += 3) b.pos[k] *= scale;
        b.Append(FlatGrid(40, 4.0f));
        const SharedMesh start = Finish(b);
        HalfEdgeMesh hem;
        EXPECT_TRUE(hem.Build(start, {}, false, 0.001f));
        EXPECT_EQ(hem.islandCount, 2u);
        const uint32_t cup = hem.GetIslandFaces(0).size() < hem.GetIslandFaces(1).size() ? 0u : 1u;
        p99 = plyra::judge::JudgeMeshLayout(start, 0).symDirichletP99;
        const double triangles = 2.0 * double(hem.GetIslandFaces(0).size() + hem.GetIslandFaces(1).size());
        vesk_uv::StretchTailLook holder{0.5, 0.4, 8, 1.0};
        holder.dominantTailShare = 0.5;
        holder.bigHolderShare = 0.5;
        m = start;
        const uint32_t bound = uint32_t(hem.GetIslandWedges(cup).size()) - 1;
        const vesk_uv::CrushedCutReport r = vesk_uv::CutStretchedIslands(
            m, hem, 8.0, 2.0 / triangles, 1u << 20, nullptr, {}, nullptr, vesk_uv::kStretchNewLayoutMostWedges,
            vesk_uv::kStretchSlitsAlways, false, bound, &holder);
        return std::pair<uint32_t, bool>{r.tried, m.uvs == start.uvs && m.seams == start.seams};
    };
    double p99 = 0.0;
    SharedMesh m;
    const auto [taken, takenKept] = lookAt(0.8f, p99, m);
    ASSERT_GT(p99, 5.5);
    ASSERT_LT(p99, 6.0);
    EXPECT_EQ(taken, 1u);
    (void)takenKept;
    const auto [left, untouched] = lookAt(0.7f, p99, m);
    ASSERT_GT(p99, 5.0);
    ASSERT_LT(p99, 5.5);
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(untouched);
}
