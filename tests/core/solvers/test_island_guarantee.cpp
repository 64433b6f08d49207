// The unwrap's promise, held against the independent layout judge: the
// stored-layout check agrees with the judge island by island (a mirrored
// island, a collapsed triangle, a folded island whatever its summed area, a
// hole turned over, a flat triangle turned over), islands that pass keep
// their bits, the ones that fail are mended (a needle raised where it lies,
// a crushed strip smoothed where it lies, a few triangles turned over
// smoothed where they lie, border sides too close parted by a short cut
// (the lips of a large island's notch moved apart where they lie), a
// border laid over itself parted across by one cut, a layout right but for
// a few low triangles split and kept away from them, an island flattened
// folded parted at once into pieces, a part of specks laid on a circle
// the floats tell apart), the
// count the unwrap reports is the judge's, and the result does not depend
// on the thread count. An island much smaller than its mesh is cut on a
// mesh of its own polygons, which has the structure the island has among
// the rest and gives the same bits.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/crowded_openings.h"
#include "core/solvers/unwrap/island_close_sides.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/island_submesh.h"
#include "core/solvers/unwrap/part_relax.h"
#include "core/solvers/unwrap/relax_in_turn.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/judge_mesh_layout.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

plyra::judge::LayoutInput JudgeInput(const SharedMesh& m) { return plyra::judge::MeshLayoutInput(m); }

plyra::judge::LayoutVerdict JudgeMesh(const SharedMesh& m, plyra::judge::LayoutDetail* detail = nullptr) {
    return plyra::judge::JudgeMeshLayout(m, 0, detail);
}

// A gently curved grid of nx x ny quads, each cut into two triangles along
// the same diagonal, with the UVs of `uv(x, y)` at its vertices, `lift` away
// in 3D.
template <class UvFn>
Builder GridBuilder(int nx, int ny, UvFn&& uv, double lift = 0.0) {
    Builder b;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) b.AddVertex(x, y + lift, 0.05 * std::sin(0.7 * x + 0.3 * y));
    auto id = [&](int x, int y) { return int32_t(y * (nx + 1) + x); };
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            b.polys.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
            b.polys.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
        }
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            const auto [u, w] = uv(v % (nx + 1), v / (nx + 1));
            b.uvs.push_back(u);
            b.uvs.push_back(w);
        }
    return b;
}

template <class UvFn>
SharedMesh TriangleGrid(int nx, int ny, UvFn&& uv) {
    return Finish(GridBuilder(nx, ny, std::forward<UvFn>(uv)));
}

HalfEdgeMesh IslandsOf(const SharedMesh& m) {
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, true, 1e-6f));
    return hem;
}

// The guarantee over the mesh's islands run on a team of `threads`, the
// team's width put back after.
vesk_uv::IslandGuaranteeReport EnsureOnThreads(SharedMesh& m, const HalfEdgeMesh& hem, std::vector<float> flattened,
                                               const vesk_uv::IslandGuaranteeOptions& options, int threads) {
    const int was = omp_get_max_threads();
    omp_set_num_threads(threads);
    vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, std::move(flattened), options, nullptr);
    omp_set_num_threads(was);
    return r;
}

// The mesh's islands as its seams now part them, each expected sound with
// the stored layouts' margin: how many there are.
uint32_t PartsSoundWithMargin(const SharedMesh& m) {
    HalfEdgeMesh parts;
    EXPECT_TRUE(parts.Build(m, {}, false, 0.001f));
    for (uint32_t i = 0; i < parts.islandCount; ++i)
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << "part " << i;
    return parts.islandCount;
}

// The grid above laid out as `uv(x, y)`, slit along column `slitX` from its
// lower border for two rows: the slit's corners left of it lie a hair `lip`
// left, the others a hair right; its top corner is shared.
// The grid's corners on columns `slits`, in its two lowest rows, moved a hair
// `lip` away from each column: left where their polygon lies left of it.
void MoveSlitLipsApart(Builder& b, int nx, const std::vector<int>& slits, float lip) {
    for (size_t p = 0; p < b.polys.size(); ++p) {
        double cx = 0.0;
        for (int32_t v : b.polys[p]) cx += double(v % (nx + 1));
        cx /= double(b.polys[p].size());
        for (size_t k = 0; k < b.polys[p].size(); ++k) {
            const int32_t v = b.polys[p][k];
            const int x = v % (nx + 1);
            if (v / (nx + 1) >= 2 || std::find(slits.begin(), slits.end(), x) == slits.end()) continue;
            b.uvs[2 * (3 * p + k)] += cx < x ? -lip : lip;
        }
    }
}

template <class UvFn>
SharedMesh NotchedGrid(int nx, int ny, int slitX, float lip, UvFn&& uv) {
    Builder b = GridBuilder(nx, ny, std::forward<UvFn>(uv));
    MoveSlitLipsApart(b, nx, {slitX}, lip);
    return Finish(b);
}

// The island of `make()` (one, right but for a notch and what lies about
// it) mended on `threads` threads: raised where it lies, with no cut and no
// new seam, and then sound with the margin. Its UVs as mended.
template <class MakeMesh>
std::vector<float> NotchMendedWhereItLies(MakeMesh&& make, const vesk_uv::IslandGuaranteeOptions& options, int threads) {
    SharedMesh run = make();
    const std::vector<uint8_t> seamsBefore = run.seams;
    const HalfEdgeMesh runHem = IslandsOf(run);
    const vesk_uv::IslandGuaranteeReport r = EnsureOnThreads(run, runHem, {}, options, threads);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(r.cutIslands, 0u);
    EXPECT_EQ(r.cutEdges, 0u);
    EXPECT_EQ(r.raised, 1u);
    EXPECT_EQ(run.seams, seamsBefore);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(run, runHem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    return std::move(run.uvs);
}

// The program's verdict (the final check of the unwrap) and the judge's, on
// a layout of one island.
void ExpectSameVerdict(const SharedMesh& m, bool invalid) {
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    plyra::judge::LayoutDetail detail;
    const plyra::judge::LayoutVerdict v = JudgeMesh(m, &detail);
    ASSERT_EQ(v.islands, 1u);
    EXPECT_EQ(v.invalidIslands == 1, invalid);
    EXPECT_EQ(IslandLayoutInvalid(m, hem, 0), invalid);
    const vesk_uv::StoredIslandVerdict own = vesk_uv::CheckStoredIsland(m, hem, 0, true);
    EXPECT_EQ(own.flipped, v.flipped);
    EXPECT_EQ(own.collapsed, v.collapsed);
    EXPECT_EQ(own.crossings > 0, v.selfCrossings > 0);
}

TEST(IslandGuarantee, MirroredIslandIsInvalid) {
    // Every triangle clockwise: the summed area has one sign, yet the
    // texture lands mirrored.
    const SharedMesh m = TriangleGrid(6, 4, [](int x, int y) { return std::pair{-0.1f * x, 0.1f * y}; });
    ExpectSameVerdict(m, true);
}

TEST(IslandGuarantee, CollapsedTriangleIsInvalid) {
    // Two triangles across one edge; the second, which has 3D area, lies on
    // that edge in UV (exactly): no flip, no crossing, but its texels are
    // squeezed to nothing.
    Builder b;
    b.AddVertex(0, 0, 0);
    b.AddVertex(1, 0, 0);
    b.AddVertex(0.5, 1, 0);
    b.AddVertex(0.5, -1, 0.3);
    b.polys = {{0, 1, 2}, {1, 0, 3}};
    b.uvs = {0.0f, 0.0f, 0.5f, 0.0f, 0.25f, 0.5f, /**/ 0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f};
    ExpectSameVerdict(Finish(b), true);
}

TEST(IslandGuarantee, FoldedIslandCountsEveryFlip) {
    // The right half folded back over the left: the summed area is zero, and
    // every triangle of the folded half is flipped.
    const SharedMesh m = TriangleGrid(8, 3, [](int x, int y) {
        const int fx = x <= 4 ? x : 8 - x;
        return std::pair{0.1f * fx, 0.1f * y};
    });
    ExpectSameVerdict(m, true);
    EXPECT_EQ(JudgeMesh(m).flipped, 4u * 3u * 2u);
}

TEST(IslandGuarantee, ValidIslandAgrees) {
    const SharedMesh m = TriangleGrid(6, 4, [](int x, int y) { return std::pair{0.1f * x + 0.01f * y, 0.1f * y}; });
    ExpectSameVerdict(m, false);
}

// Two triangles across one edge, fair in 3D; the second's apex laid out
// `below` under that edge in UV (a hair: a sliver; zero: flat in UV).
Builder SliverBeside(float below) {
    Builder b;
    b.AddVertex(0, 0, 0);
    b.AddVertex(1, 0, 0);
    b.AddVertex(0.5, 1, 0);
    b.AddVertex(0.5, -0.3, 0);
    b.polys = {{0, 1, 2}, {1, 0, 3}};
    b.uvs = {0.0f, 0.0f, 0.02f, 0.0f, 0.01f, 0.02f, /**/ 0.02f, 0.0f, 0.0f, 0.0f, 0.0101f, -below};
    return b;
}

// A triangle with a fair shape in 3D laid out a few units in the last place
// from collinear: counter-clockwise where it lies, but moved into the tile it
// flips or collapses. The check the guarantee uses (with its margin) refuses
// it already; without the margin it passes.
TEST(IslandGuarantee, SliverThatAMoveTurnsOverIsRefused) {
    const SharedMesh m = Finish(SliverBeside(2e-9f));
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
    const vesk_uv::StoredIslandVerdict sound = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_EQ(sound.collapsed, 1u);
    EXPECT_EQ(sound.badFaces, std::vector<uint32_t>{1u});
    // What a pack's move does to it: some shift into the tile turns it over.
    bool turned = false;
    for (int k = 1; k <= 64 && !turned; ++k) {
        SharedMesh moved = m;
        for (size_t i = 0; i < moved.uvs.size(); i += 2) {
            moved.uvs[i] += 0.37f + 0.0071f * float(k);
            moved.uvs[i + 1] += 0.61f + 0.0043f * float(k);
        }
        turned = JudgeMesh(moved).invalidIslands > 0;
    }
    EXPECT_TRUE(turned);
}

// What the detailed verdict with the margin tells of the check without it
// (ValidWithoutTheMargin, crossingsWithoutMargin) is what that check says,
// on layouts right both ways, right only without the margin (sides too
// close, a sliver) and wrong both ways (ends laid over each other, flips,
// a triangle flat in UV).
TEST(IslandGuarantee, TheVerdictWithTheMarginTellsWhatTheCheckWithoutItSays) {
    auto ring = [](double open) {
        return TriangleGrid(24, 2, [open](int x, int y) {
            const double a = -(2.0 * M_PI - open) * x / 24, r = 0.3 + 0.05 * y;
            return std::pair{float(0.5 + r * std::cos(a)), float(0.5 + r * std::sin(a))};
        });
    };
    const struct {
        const char* name;
        SharedMesh m;
        bool valid;
    } cases[] = {
        {"open ring", ring(0.5), true},
        {"ends too close", ring(2e-5), true},
        {"ends laid over each other", ring(-0.3), false},
        {"sliver", Finish(SliverBeside(2e-9f)), true},
        {"flat in UV", Finish(SliverBeside(0.0f)), false},
        {"folded", TriangleGrid(8, 3, [](int x, int y) { return std::pair{0.1f * float(x <= 4 ? x : 8 - x), 0.1f * y}; }),
         false},
    };
    for (const auto& c : cases) {
        const HalfEdgeMesh hem = IslandsOf(c.m);
        ASSERT_EQ(hem.islandCount, 1u) << c.name;
        const vesk_uv::StoredIslandVerdict plain = vesk_uv::CheckStoredIsland(c.m, hem, 0, true);
        const vesk_uv::StoredIslandVerdict withMargin = vesk_uv::CheckStoredIsland(c.m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        EXPECT_EQ(plain.Valid(), c.valid) << c.name;
        EXPECT_EQ(vesk_uv::ValidWithoutTheMargin(withMargin), c.valid) << c.name;
        EXPECT_EQ(withMargin.crossingsWithoutMargin, plain.crossings) << c.name;
        EXPECT_FALSE(vesk_uv::ValidWithoutTheMargin(vesk_uv::CheckStoredIsland(c.m, hem, 0, false, vesk_uv::kStoredLayoutMargin)))
            << c.name << ": a verdict without detail tells nothing";
    }
}

// Two islands: a valid one and a mirrored one. The guarantee leaves the
// first's bits alone and mends the second.
TEST(IslandGuarantee, MendsFailingIslandsOnlyAndKeepsTheOthersBits) {
    Builder b;
    const SharedMesh good = TriangleGrid(5, 3, [](int x, int y) { return std::pair{0.05f * x + 0.003f * y, 0.05f * y}; });
    const SharedMesh bad = TriangleGrid(5, 3, [](int x, int y) { return std::pair{0.6f - 0.05f * x, 0.05f * y}; });
    PolyList polys;
    std::vector<float> pos(good.positions->begin(), good.positions->end());
    for (size_t i = 0; i < bad.positions->size(); i += 3) {
        pos.push_back((*bad.positions)[i] + 20.0f);
        pos.push_back((*bad.positions)[i + 1]);
        pos.push_back((*bad.positions)[i + 2]);
    }
    const int32_t off = int32_t(good.V);
    for (uint32_t p = 0, l = 0; p < good.P; ++p) {
        std::vector<int32_t> poly;
        for (int32_t k = 0; k < (*good.poly_sizes)[p]; ++k) poly.push_back((*good.loop_verts)[l++]);
        polys.push_back(poly);
    }
    for (uint32_t p = 0, l = 0; p < bad.P; ++p) {
        std::vector<int32_t> poly;
        for (int32_t k = 0; k < (*bad.poly_sizes)[p]; ++k) poly.push_back((*bad.loop_verts)[l++] + off);
        polys.push_back(poly);
    }
    std::vector<float> uvs = good.uvs;
    uvs.insert(uvs.end(), bad.uvs.begin(), bad.uvs.end());
    SharedMesh m = MakeMesh(pos, polys, uvs);
    m.pins.assign(m.L, 0);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 2u);
    const std::vector<float> before = m.uvs;
    // The same with the valid island named as judged right by the caller:
    // only its check is left out, and the mended island comes out the same.
    std::vector<float> mended;
    for (const bool judged : {false, true}) {
        SCOPED_TRACE(judged ? "valid island judged by the caller" : "every island checked");
        m.uvs = before;
        vesk_uv::IslandGuaranteeOptions options;
        if (judged) options.judgedRight = hem.faces[0].island;
        const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, options, nullptr);
        EXPECT_EQ(r.checked, 2u);
        EXPECT_EQ(r.failedAtFirst, 1u);
        EXPECT_EQ(r.invalid, 0u);
        EXPECT_FALSE(r.seamsChanged);
        EXPECT_EQ(std::memcmp(m.uvs.data(), before.data(), good.uvs.size() * sizeof(float)), 0);
        EXPECT_NE(std::memcmp(m.uvs.data() + good.uvs.size(), before.data() + good.uvs.size(),
                              bad.uvs.size() * sizeof(float)),
                  0);
        EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
        EXPECT_EQ(vesk_uv::CountInvalidIslands(m, hem), 0u);
        if (!judged) mended = m.uvs;
        else EXPECT_EQ(m.uvs, mended);
    }
}

// An annulus of eight triangles laid out with its hole turned over: every
// triangle counter-clockwise and no border crossing, yet both border loops
// run counter-clockwise and the band covers the square inside twice. Both
// checks refuse it; the guarantee opens the hole and lays it out anew.
TEST(IslandGuarantee, HoleTurnedOverIsInvalidAndOpened) {
    Builder b;
    for (auto [x, y, z] : {std::tuple{0, 0, 0.0}, {8, 0, 0.0}, {8, 8, 0.0}, {0, 8, 0.0}, {2, 2, 0.5}, {6, 2, 0.5},
                           {6, 6, 0.5}, {2, 6, 0.5}})
        b.AddVertex(x, y, z);
    const float uv[8][2] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {8, 12}, {13, 2}, {2, -4}, {-6, 7}};
    for (int k = 0; k < 4; ++k) {
        const int o0 = k, o1 = (k + 1) % 4, i0 = 4 + k, i1 = 4 + (k + 1) % 4;
        b.polys.push_back({o0, o1, i1});
        b.polys.push_back({o0, i1, i0});
    }
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            b.uvs.push_back(0.3f + 0.04f * uv[v][0]);
            b.uvs.push_back(0.3f + 0.04f * uv[v][1]);
        }
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::StoredIslandVerdict own = vesk_uv::CheckStoredIsland(m, hem, 0, true);
    EXPECT_EQ(own.flipped + own.collapsed + own.crossings, 0u);
    EXPECT_EQ(own.borderLoops, 2u);
    EXPECT_EQ(own.misorientedLoops, 1u);
    EXPECT_TRUE(IslandLayoutInvalid(m, hem, 0));
    const plyra::judge::LayoutInput in = JudgeInput(m);
    const plyra::judge::LayoutVerdict judged = plyra::judge::JudgeLayout(in);
    EXPECT_EQ(judged.flipped + judged.selfCrossings, 0u);
    EXPECT_EQ(judged.turnedHoles, 1u);
    EXPECT_EQ(judged.invalidIslands, 1u);
    EXPECT_GT(judged.overlapPixels, 0u);

    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_TRUE(r.seamsChanged);
    const plyra::judge::LayoutVerdict mended = plyra::judge::JudgeLayout(in);
    EXPECT_EQ(mended.invalidIslands, 0u);
    EXPECT_EQ(mended.overlapPixels, 0u);
}

// A triangle with no 3D area may lie flat in UV, but turned over with some
// height it covers its neighbour: the judge's raster sees the overlap, and
// the program's check refuses it.
TEST(IslandGuarantee, FlatTriangleTurnedOverIsInvalid) {
    Builder b;
    b.AddVertex(0, 0, 0);
    b.AddVertex(1, 0, 0);
    b.AddVertex(0.5, 1, 0);
    b.AddVertex(0.5, 0, 0);  // on the first side: the second triangle has no area
    b.polys = {{0, 1, 2}, {1, 0, 3}};
    b.uvs = {0.1f, 0.1f, 0.6f, 0.1f, 0.35f, 0.6f, /**/ 0.6f, 0.1f, 0.1f, 0.1f, 0.35f, 0.3f};
    const SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    EXPECT_EQ(vesk_uv::CheckStoredIsland(m, hem, 0, true).flippedFlat, 1u);
    EXPECT_TRUE(IslandLayoutInvalid(m, hem, 0));
    const plyra::judge::LayoutInput in = JudgeInput(m);
    const plyra::judge::LayoutVerdict judged = plyra::judge::JudgeLayout(in);
    EXPECT_EQ(judged.flipped, 0u);
    EXPECT_GT(judged.overlapPixels, 0u);
    EXPECT_FALSE(judged.valid);
}

// Whether some shift into the tile turns a triangle of the layout over, as
// a pack's move may.
bool SomeShiftTurnsItOver(const SharedMesh& m) {
    for (int k = 1; k <= 64; ++k) {
        SharedMesh moved = m;
        for (size_t i = 0; i < moved.uvs.size(); i += 2) {
            moved.uvs[i] += 0.37f + 0.0071f * float(k);
            moved.uvs[i + 1] += 0.41f + 0.0043f * float(k);
        }
        if (JudgeMesh(moved).invalidIslands > 0) return true;
    }
    return false;
}

// A 4 x 4 grid laid out as it is in 3D (UVs 0.1 + 0.05 of its place), to
// hang needles on.
Builder LaidOutGrid() {
    SharedMesh grid = TriangleGrid(4, 4, [](int x, int y) { return std::pair{0.1f + 0.05f * x, 0.1f + 0.05f * y}; });
    Builder b;
    b.pos.assign(grid.positions->begin(), grid.positions->end());
    for (uint32_t p = 0, l = 0; p < grid.P; ++p) {
        std::vector<int32_t> poly;
        for (int32_t k = 0; k < (*grid.poly_sizes)[p]; ++k) poly.push_back((*grid.loop_verts)[l++]);
        b.polys.push_back(poly);
    }
    b.uvs = grid.uvs;
    return b;
}

// A needle in 3D laid out as it is (right, but a few units in the last
// place high): a pack's move may turn it over. The guarantee raises its apex
// to the margin and leaves every other corner's bits alone; moved, it stays
// right.
TEST(IslandGuarantee, NeedleIsRaisedAndTheRestKeepsItsBits) {
    Builder b = LaidOutGrid();
    // Below the side from (0, 0) to (1, 0), 4e-7 low.
    const int32_t apex = b.AddVertex(0.5, -4e-7, 0.025 * std::sin(0.7));
    b.polys.push_back({1, 0, apex});
    b.uvs.insert(b.uvs.end(), {0.15f, 0.1f, 0.1f, 0.1f, 0.125f, 0.1f - 2e-8f});
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const vesk_uv::StoredIslandVerdict sound = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_EQ(sound.needles, 1u);
    EXPECT_TRUE(SomeShiftTurnsItOver(m));

    const std::vector<float> before = m.uvs;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.raised, 1u);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_FALSE(r.seamsChanged);
    const size_t apexLoop = m.L - 1;
    EXPECT_EQ(std::memcmp(m.uvs.data(), before.data(), 2 * apexLoop * sizeof(float)), 0);
    EXPECT_NE(m.uvs[2 * apexLoop + 1], before[2 * apexLoop + 1]);
    EXPECT_LT(std::hypot(m.uvs[2 * apexLoop] - before[2 * apexLoop], m.uvs[2 * apexLoop + 1] - before[2 * apexLoop + 1]),
              3e-5);
    EXPECT_FALSE(SomeShiftTurnsItOver(m));
}

// The same needle with a triangle hung under it (and one more under that),
// the apex a little more than the margin above that triangle's long side:
// the raise pushes the apex across that side and turns the triangle over,
// and with every corner of both on the border no smoothing about the needle
// reaches them. The guarantee goes on with the turned triangle smoothed and
// mends the island where it lies: no cut, no new seam, and moved, it stays
// right.
TEST(IslandGuarantee, ANeedleWhoseRaiseTurnsTheTriangleBelowOverIsMendedWhereItLies) {
    Builder b = LaidOutGrid();
    // UVs are 0.1 + 0.05 of the 3D place: laid out as it is in 3D.
    auto uvOf = [](double x, double y) { return std::pair{float(0.1 + 0.05 * x), float(0.1 + 0.05 * y)}; };
    const double low = -4e-7, under = -2.45e-4;
    const int32_t apex = b.AddVertex(0.5, low, 0.025 * std::sin(0.7));
    const int32_t q = b.AddVertex(0.9, under, 0.05 * std::sin(0.63));
    b.polys.push_back({1, 0, apex});
    const int32_t below = b.AddVertex(0.45, -0.3, 0.0);
    b.polys.push_back({apex, 0, q});
    b.polys.push_back({0, below, q});
    for (const auto& [x, y] : {std::pair{1.0, 0.0}, {0.0, 0.0}, {0.5, low}, {0.5, low}, {0.0, 0.0}, {0.9, under}, {0.0, 0.0},
                               {0.45, -0.3}, {0.9, under}}) {
        const auto [u, v] = uvOf(x, y);
        b.uvs.push_back(u);
        b.uvs.push_back(v);
    }
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const vesk_uv::StoredIslandVerdict sound = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_EQ(sound.collapsed, 1u);
    ASSERT_EQ(sound.needles, 1u);
    ASSERT_EQ(sound.crossings, 0u);
    EXPECT_TRUE(SomeShiftTurnsItOver(m));

    const std::vector<uint8_t> seamsBefore = m.seams;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.raised, 1u);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(r.cutIslands, 0u);
    EXPECT_FALSE(r.seamsChanged);
    EXPECT_EQ(m.seams, seamsBefore);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    EXPECT_FALSE(SomeShiftTurnsItOver(m));
}

// A crushed strip inside an island: a few corners of two rows of a grid
// squeezed onto the row below, laid out as they are in 3D. Each needle's apex
// lies by a corner of the next row, so raising it to the margin pushes it
// through that row. The guarantee smooths the few corners about the strip
// where they lie; the corners away from it keep their bits, nothing is cut
// or laid out again, and moved, the layout stays right.
TEST(IslandGuarantee, ACrushedStripIsSmoothedWhereItLies) {
    // The margin is 2.3e-4 here: the needles between rows 3 and 4 are less
    // than half of it high, and row 5 lies less than twice it above row 4.
    constexpr int kN = 8;
    auto squeezed = [](int x, int y) {
        const bool crushed = x >= 3 && x <= 5 && (y == 4 || y == 5);
        return std::pair{double(x), !crushed ? double(y) : y == 4 ? 3.0001 : 3.00045};
    };
    Builder b;
    for (int y = 0; y <= kN; ++y)
        for (int x = 0; x <= kN; ++x) {
            const auto [px, py] = squeezed(x, y);
            b.AddVertex(px, py, 0.0);
        }
    auto id = [](int x, int y) { return int32_t(y * (kN + 1) + x); };
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
            b.polys.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
            b.polys.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
        }
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            b.uvs.push_back(float(0.1 + 0.05 * b.pos[3 * v]));
            b.uvs.push_back(float(0.1 + 0.05 * b.pos[3 * v + 1]));
        }
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const vesk_uv::StoredIslandVerdict sound = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_GT(sound.needles, 4u);
    EXPECT_EQ(sound.needles, sound.collapsed);

    const std::vector<float> before = m.uvs;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.raised, 1u);
    EXPECT_EQ(r.untangled, 0u);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_FALSE(r.seamsChanged);
    // Corners two rows or more from the strip's vertices keep their bits.
    uint32_t moved = 0;
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        const int x = v % (kN + 1), y = v / (kN + 1);
        const bool far = x <= 0 || x >= kN || y <= 1 || y >= 7;
        const bool same = m.uvs[2 * l] == before[2 * l] && m.uvs[2 * l + 1] == before[2 * l + 1];
        if (far) {
            EXPECT_TRUE(same) << "corner " << l << " of (" << x << ", " << y << ")";
        }
        moved += !same;
    }
    EXPECT_GT(moved, 0u);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
    EXPECT_FALSE(SomeShiftTurnsItOver(m));
}

// Dense detail: rings of triangles about a point, each ring half the size of
// the last, laid out as they are in 3D. The innermost are far lower than the
// margin, but shaped and sized as in 3D and as round as the others: a move
// rounds them no worse than their neighbours, and the guarantee leaves the
// island alone.
TEST(IslandGuarantee, SmallTrianglesOfDenseDetailAreLeftAlone) {
    Builder b;
    constexpr int kRings = 16, kSpokes = 8;
    const int32_t centre = b.AddVertex(0, 0, 0);
    std::vector<std::vector<int32_t>> ring(kRings);
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kSpokes; ++j) {
            const double r = std::pow(0.5, i), a = 2.0 * M_PI * (j + 0.5 * i) / kSpokes;
            ring[i].push_back(b.AddVertex(r * std::cos(a), r * std::sin(a), 0.01 * r * std::sin(3 * a)));
        }
    for (int i = 0; i + 1 < kRings; ++i)
        for (int j = 0; j < kSpokes; ++j) {
            const int k = (j + 1) % kSpokes;
            b.polys.push_back({ring[i + 1][j], ring[i][j], ring[i][k]});
            b.polys.push_back({ring[i + 1][j], ring[i][k], ring[i + 1][k]});
        }
    for (int j = 0; j < kSpokes; ++j) b.polys.push_back({centre, ring[kRings - 1][j], ring[kRings - 1][(j + 1) % kSpokes]});
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            b.uvs.push_back(0.5f + 0.4f * b.pos[3 * v]);
            b.uvs.push_back(0.5f + 0.4f * b.pos[3 * v + 1]);
        }
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    const std::vector<float> before = m.uvs;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.failedAtFirst, 0u);
    EXPECT_EQ(std::memcmp(m.uvs.data(), before.data(), before.size() * sizeof(float)), 0);
}

// A strip laid out as a ring open by a hair: right, but its two ends come
// far closer than the margin. The guarantee parts them along the shortest
// way across the strip, and both parts keep their layout bit for bit.
TEST(IslandGuarantee, SidesTooCloseArePartedByAShortCutThatKeepsTheLayout) {
    constexpr int kAlong = 24, kAcross = 2;
    const double open = 2e-5;  // radians between the ends
    SharedMesh m = TriangleGrid(kAlong, kAcross, [&](int x, int y) {
        const double a = -(2.0 * M_PI - open) * x / kAlong, r = 0.3 + 0.05 * y;
        return std::pair{float(0.5 + r * std::cos(a)), float(0.5 + r * std::sin(a))};
    });
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const vesk_uv::StoredIslandVerdict close = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_GT(close.crossings, 0u);
    ASSERT_EQ(close.flipped + close.collapsed, 0u);

    const std::vector<float> before = m.uvs;
    vesk_uv::IslandGuaranteeOptions options;
    options.placePartsBeside = false;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, options, nullptr);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(r.cutIslands, 1u);
    EXPECT_GE(r.cutEdges, 1u);
    EXPECT_LE(r.cutEdges, 3u);
    EXPECT_EQ(std::memcmp(m.uvs.data(), before.data(), before.size() * sizeof(float)), 0);
    EXPECT_EQ(PartsSoundWithMargin(m), 2u);
}


// A large island (over the untangler's bound) laid out as its grid, with a
// slit of two edges up from its lower border whose lips lie a little
// closer than the check's margin: the two sides of each lip are a few
// sides apart along the border, the notch a cut between them would part
// off is a face or two. The lips are moved apart where they lie: no cut,
// no new island, every corner away from the slit keeps its bits, and the
// result is the same at one and three threads.
TEST(IslandGuarantee, ALargeIslandsNotchWhoseLipsComeTooCloseIsPartedWhereItLies) {
    constexpr int kX = 130, kY = 70, kSlitX = 65;
    constexpr float kScale = 0.01f, kLip = 5e-6f;
    auto slitMesh = [&] {
        return NotchedGrid(kX, kY, kSlitX, kLip, [&](int x, int y) { return std::pair{kScale * x, kScale * y}; });
    };
    SharedMesh m = slitMesh();
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(vesk_uv::IslandGuaranteeOptions{}.largeIslandWedges));
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const vesk_uv::StoredIslandVerdict close = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_GT(close.crossings, 0u);
    ASSERT_EQ(close.flipped + close.collapsed, 0u);

    const std::vector<float> before = m.uvs;
    std::vector<std::vector<float>> results;
    for (int threads : {1, 3}) {
        const std::vector<float> mended = NotchMendedWhereItLies(slitMesh, vesk_uv::IslandGuaranteeOptions{}, threads);
        // Only corners near the slit moved.
        size_t moved = 0;
        for (size_t i = 0; i + 1 < mended.size(); i += 2) {
            if (mended[i] == before[i] && mended[i + 1] == before[i + 1]) continue;
            ++moved;
            const float du = before[i] - kScale * kSlitX, dv = before[i + 1];
            EXPECT_LT(std::hypot(du, dv), 12.0f * kScale);
        }
        EXPECT_GT(moved, 0u);
        results.push_back(mended);
    }
    EXPECT_EQ(results[0], results[1]);
}

// The same notch, with one inner corner far from it moved onto the middle
// of the diagonal below it, a hair above: the triangle over that diagonal
// is lower than the margin. The raise refuses a layout whose border sides
// come too close, and the notch's parting one with a low triangle: the
// cuts parted the notch off, a face or two a step. Where asked, the notch
// is parted where it lies first, and the low triangle then smoothed where
// it lies: no cut, no new island, the same at one and three threads.
TEST(IslandGuarantee, ALargeIslandsNotchBesideALowTriangleIsPartedWhereItLies) {
    constexpr int kX = 130, kY = 70, kSlitX = 65, kLowX = 30, kLowY = 35;
    constexpr float kScale = 0.01f, kLip = 5e-6f, kLow = 5e-6f;
    auto lowMesh = [&] {
        return NotchedGrid(kX, kY, kSlitX, kLip, [&](int x, int y) {
            // Half a quad right and down, onto the diagonal from (x, y - 1)
            // to (x + 1, y), a hair to the side it came from.
            if (x == kLowX && y == kLowY)
                return std::pair{kScale * (x + 0.5f) - kLow * 0.7071f, kScale * (y - 0.5f) + kLow * 0.7071f};
            return std::pair{kScale * x, kScale * y};
        });
    };
    SharedMesh m = lowMesh();
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(vesk_uv::IslandGuaranteeOptions{}.largeIslandWedges));
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const vesk_uv::StoredIslandVerdict close = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_GE(close.crossings, 2u);
    ASSERT_EQ(close.flipped, 0u);
    ASSERT_EQ(close.thin, 1u);
    ASSERT_EQ(close.collapsed, 1u);

    const std::vector<float> before = m.uvs;
    vesk_uv::IslandGuaranteeOptions options;
    options.partNotchesBesideLowTriangles = true;
    std::vector<std::vector<float>> results;
    for (int threads : {1, 3}) {
        const std::vector<float> mended = NotchMendedWhereItLies(lowMesh, options, threads);
        // Only corners near the slit or near the low triangle moved.
        size_t movedBySlit = 0, movedByLow = 0;
        for (size_t i = 0; i + 1 < mended.size(); i += 2) {
            if (mended[i] == before[i] && mended[i + 1] == before[i + 1]) continue;
            const float toSlit = std::hypot(before[i] - kScale * kSlitX, before[i + 1]);
            const float toLow = std::hypot(before[i] - kScale * kLowX, before[i + 1] - kScale * kLowY);
            EXPECT_TRUE(toSlit < 12.0f * kScale || toLow < 4.0f * kScale) << "corner " << i / 2;
            movedBySlit += toSlit < 12.0f * kScale;
            movedByLow += toLow < 4.0f * kScale;
        }
        EXPECT_GT(movedBySlit, 0u);
        EXPECT_GT(movedByLow, 0u);
        results.push_back(mended);
    }
    EXPECT_EQ(results[0], results[1]);
    // Not asked, the cuts part the notch off as before.
    SharedMesh plain = lowMesh();
    const HalfEdgeMesh plainHem = IslandsOf(plain);
    const vesk_uv::IslandGuaranteeReport r =
        vesk_uv::EnsureValidIslands(plain, plainHem, {}, vesk_uv::IslandGuaranteeOptions{}, nullptr);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_GT(r.cutEdges, 0u);
}

// A notched grid as above, small, with one quad taken out far from its
// notch: a hole, so two border loops (the rest of an island whose grounds
// were parted off). `low`: one inner corner near the hole moved onto the
// diagonal below it, a hair above, as in the test before.
SharedMesh HoledNotchedGrid(int nx, int ny, int slitX, float lip, int holeX, int holeY, bool low) {
    constexpr float kScale = 0.01f, kLow = 5e-6f;
    Builder b = GridBuilder(nx, ny, [&](int x, int y) {
        if (low && x == holeX - 3 && y == holeY)
            return std::pair{kScale * (x + 0.5f) - kLow * 0.7071f, kScale * (y - 0.5f) + kLow * 0.7071f};
        return std::pair{kScale * x, kScale * y};
    });
    MoveSlitLipsApart(b, nx, {slitX}, lip);
    const size_t first = size_t(2 * (holeY * nx + holeX));
    b.polys.erase(b.polys.begin() + int64_t(first), b.polys.begin() + int64_t(first + 2));
    b.uvs.erase(b.uvs.begin() + int64_t(6 * first), b.uvs.begin() + int64_t(6 * first + 12));
    return Finish(b);
}

// Every island whose only fault is border sides closer than the margin has
// them parted where they lie, whatever its size and however many loops it
// has: no cut, no seam, only corners near the notch move, the island is
// then sound with the margin, and the same on one and three threads. One
// with a low triangle besides is refused, not parted.
TEST(IslandGuarantee, CloseSidesOfEveryIslandArePartedWhereTheyLieWhateverItsLoops) {
    constexpr int kX = 40, kY = 30, kSlitX = 20, kHoleX = 8, kHoleY = 20;
    constexpr float kScale = 0.01f, kLip = 1e-6f;
    const SharedMesh start = HoledNotchedGrid(kX, kY, kSlitX, kLip, kHoleX, kHoleY, false);
    const HalfEdgeMesh hem = IslandsOf(start);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_EQ(vesk_uv::IslandBorderLoops(hem, 0).size(), 2u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(start, hem, 0).Valid());
    const vesk_uv::StoredIslandVerdict close =
        vesk_uv::CheckStoredIsland(start, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_GT(close.crossings, 0u);
    ASSERT_EQ(close.crossingsWithoutMargin, 0u);
    ASSERT_EQ(close.flipped + close.collapsed, 0u);
    std::vector<std::vector<float>> results;
    for (int threads : {1, 3}) {
        SharedMesh m = start;
        const int was = omp_get_max_threads();
        omp_set_num_threads(threads);
        EXPECT_TRUE(vesk_uv::PartCloseSidesOfEveryIsland(m, hem));
        omp_set_num_threads(was);
        EXPECT_EQ(m.seams, start.seams);
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
        size_t moved = 0;
        for (size_t i = 0; i + 1 < m.uvs.size(); i += 2) {
            if (m.uvs[i] == start.uvs[i] && m.uvs[i + 1] == start.uvs[i + 1]) continue;
            ++moved;
            EXPECT_LT(std::hypot(start.uvs[i] - kScale * kSlitX, start.uvs[i + 1]), 12.0f * kScale) << i / 2;
        }
        EXPECT_GT(moved, 0u);
        results.push_back(m.uvs);
    }
    EXPECT_EQ(results[0], results[1]);
    // The guarantee's own mends cut it instead (small, and holed).
    SharedMesh mended = start;
    const vesk_uv::IslandGuaranteeReport r =
        vesk_uv::EnsureValidIslands(mended, hem, {}, vesk_uv::IslandGuaranteeOptions{}, nullptr);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_GT(r.cutEdges, 0u);
    // A sound island is left bit for bit.
    SharedMesh flat = TriangleGrid(kX, kY, [&](int x, int y) { return std::pair{kScale * x, kScale * y}; });
    const HalfEdgeMesh flatHem = IslandsOf(flat);
    const std::vector<float> flatUvs = flat.uvs;
    EXPECT_TRUE(vesk_uv::PartCloseSidesOfEveryIsland(flat, flatHem));
    EXPECT_EQ(flat.uvs, flatUvs);
    // A low triangle besides: refused.
    SharedMesh low = HoledNotchedGrid(kX, kY, kSlitX, kLip, kHoleX, kHoleY, true);
    const HalfEdgeMesh lowHem = IslandsOf(low);
    ASSERT_EQ(lowHem.islandCount, 1u);
    const vesk_uv::StoredIslandVerdict lowV =
        vesk_uv::CheckStoredIsland(low, lowHem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_GT(lowV.crossings, 0u);
    ASSERT_GT(lowV.collapsed, 0u);
    EXPECT_FALSE(vesk_uv::PartCloseSidesOfEveryIsland(low, lowHem));
}

// A strip laid out on a spiral of more than a full turn: its last quads lie
// over its first ones, so border sides far apart along its loop cross. The
// cut between the first pair that cross runs across the strip away from
// where the two stretches of the loop meet, and parts the whole overlap at
// once: two pieces of many quads, each right as it lies. A path at the
// meeting places cut one triangle off and left the next sides crossing.
TEST(IslandGuarantee, ABorderLaidOverItselfIsPartedAcrossByOneCut) {
    constexpr int kAlong = 24, kAcross = 2;
    SharedMesh m = TriangleGrid(kAlong, kAcross, [&](int x, int y) {
        const double a = -2.0 * M_PI * (1.0 + 4.0 / kAlong) * x / kAlong, r = 0.3 + 0.05 * y + 0.03 * x / kAlong;
        return std::pair{float(0.5 + r * std::cos(a)), float(0.5 + r * std::sin(a))};
    });
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::StoredIslandVerdict why = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_EQ(why.flipped + why.collapsed, 0u);
    ASSERT_GT(why.crossings, 1u);
    const uint32_t faceA = hem.halfEdges[why.firstCrossingA].face, faceB = hem.halfEdges[why.firstCrossingB].face;

    const uint32_t set =
        vesk_uv::CutBetweenBorderSides(m, hem, 0, why.firstCrossingA, why.firstCrossingB, why.crossingHalfEdges);
    EXPECT_GE(set, uint32_t(kAcross));
    EXPECT_LE(set, uint32_t(2 * kAcross));
    HalfEdgeMesh parts;
    ASSERT_TRUE(parts.Build(m, {}, false, 0.001f));
    ASSERT_EQ(parts.islandCount, 2u);
    EXPECT_NE(parts.faces[faceA].island, parts.faces[faceB].island);
    for (uint32_t i = 0; i < parts.islandCount; ++i) {
        EXPECT_GE(parts.GetIslandFaces(i).size(), size_t(4 * kAcross)) << "part " << i;
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, i).Valid()) << "part " << i;
    }
}

// A grid of `nx` x `ny` quads laid out flat, slit up from its lower border
// for two rows at each column of `slits` (seams), the lips of each slit a
// hair `lip` apart: too close for the check's margin, right without it. Small
// enough for the untangler, so that its notches go to the cuts.
SharedMesh GridSlitAt(int nx, int ny, const std::vector<int>& slits, float lip) {
    constexpr float kScale = 0.01f;
    Builder b = GridBuilder(nx, ny, [&](int x, int y) { return std::pair{kScale * x, kScale * y}; });
    MoveSlitLipsApart(b, nx, slits, lip);
    SharedMesh m = Finish(b);
    for (int x : slits)
        for (int y = 0; y < 2; ++y) SetSeam(m, y * (nx + 1) + x, (y + 1) * (nx + 1) + x);
    return m;
}

// A grid slit at two columns (GridSlitAt), the check of its one island with
// the margin, and a crossing pair at the notch its first pair does not lie
// at.
struct TwoNotches {
    SharedMesh mesh;
    HalfEdgeMesh hem;
    vesk_uv::StoredIslandVerdict why;
    std::pair<uint32_t, uint32_t> other;
};
void TwoNotchesOf(int nx, int ny, const std::vector<int>& slits, float lip, TwoNotches* n) {
    n->mesh = GridSlitAt(nx, ny, slits, lip);
    n->hem = IslandsOf(n->mesh);
    ASSERT_EQ(n->hem.islandCount, 1u);
    n->why = vesk_uv::CheckStoredIsland(n->mesh, n->hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_EQ(n->why.flipped + n->why.collapsed, 0u);
    // The quad column of a border half-edge's face.
    auto column = [&](uint32_t h) { return int(n->hem.halfEdges[h].face / 2) % nx; };
    auto near = [&](std::pair<uint32_t, uint32_t> p, int slit) {
        return std::abs(column(p.first) - slit) <= 1 && std::abs(column(p.second) - slit) <= 1;
    };
    ASSERT_FALSE(n->why.crossingPairs.empty());
    const bool firstAtLeft = near(n->why.crossingPairs[0], slits[0]);
    ASSERT_TRUE(firstAtLeft || near(n->why.crossingPairs[0], slits[1]));
    const auto other = std::find_if(n->why.crossingPairs.begin(), n->why.crossingPairs.end(),
                                    [&](const auto& p) { return near(p, slits[firstAtLeft ? 1 : 0]); });
    ASSERT_NE(other, n->why.crossingPairs.end());
    n->other = *other;
}

// Close pairs far apart along the border are parted in one go, each notch
// by the path a cut between its first pair alone would take on the island
// as it lies; asked for one cut, the first pair's alone.
TEST(IslandGuarantee, ClosePairsFarApartArePartedInOneGoEachByItsOwnPath) {
    constexpr int kX = 80, kY = 6;
    constexpr float kLip = 2e-6f;
    const std::vector<int> slits = {12, 60};
    TwoNotches n;
    ASSERT_NO_FATAL_FAILURE(TwoNotchesOf(kX, kY, slits, kLip, &n));
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(n.mesh, n.hem, 0).Valid());
    SharedMesh& once = n.mesh;
    const HalfEdgeMesh& hem = n.hem;
    const vesk_uv::StoredIslandVerdict& why = n.why;
    const auto other = &n.other;
    uint32_t cuts = 0;
    const uint32_t set =
        vesk_uv::CutBetweenBorderSidePairs(once, hem, 0, why.crossingPairs, why.crossingHalfEdges, 8, &cuts);
    EXPECT_EQ(cuts, 2u);
    SharedMesh each = GridSlitAt(kX, kY, slits, kLip);
    const uint32_t first = vesk_uv::CutBetweenBorderSides(each, hem, 0, why.firstCrossingA, why.firstCrossingB,
                                                          why.crossingHalfEdges);
    const uint32_t second = vesk_uv::CutBetweenBorderSides(each, hem, 0, other->first, other->second, why.crossingHalfEdges);
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, 0u);
    EXPECT_EQ(set, first + second);
    EXPECT_EQ(once.seams, each.seams);
    SharedMesh one = GridSlitAt(kX, kY, slits, kLip), single = GridSlitAt(kX, kY, slits, kLip);
    EXPECT_EQ(vesk_uv::CutBetweenBorderSidePairs(one, hem, 0, why.crossingPairs, why.crossingHalfEdges, 1, &cuts),
              vesk_uv::CutBetweenBorderSides(single, hem, 0, why.firstCrossingA, why.firstCrossingB,
                                             why.crossingHalfEdges));
    EXPECT_EQ(cuts, 1u);
    EXPECT_EQ(one.seams, single.seams);
}

// The same on a long strip, whose searches between the notches' border
// stretches reach past what a search reads node by node, so that they run
// again on the graph of every arc: the one graph serves both notches, and
// each is still parted by the path a cut between it alone takes.
TEST(IslandGuarantee, ClosePairsOfALongStripArePartedEachByItsOwnPathOnOneGraph) {
    constexpr int kX = 4400, kY = 4;
    constexpr float kLip = 2e-6f;
    const std::vector<int> slits = {1000, 3300};
    TwoNotches n;
    ASSERT_NO_FATAL_FAILURE(TwoNotchesOf(kX, kY, slits, kLip, &n));
    ASSERT_GT(n.hem.GetIslandWedges(0).size(), size_t(4 * 4096));
    SharedMesh& once = n.mesh;
    const HalfEdgeMesh& hem = n.hem;
    const vesk_uv::StoredIslandVerdict& why = n.why;
    const auto other = &n.other;
    // Each pair the other way about: the search starts from the stretch of
    // border all along the strip, which reaches past the nodes read one by
    // one at once.
    std::vector<std::pair<uint32_t, uint32_t>> turned;
    for (const auto& [a, b] : why.crossingPairs) turned.emplace_back(b, a);
    uint32_t cuts = 0;
    const uint32_t set = vesk_uv::CutBetweenBorderSidePairs(once, hem, 0, turned, why.crossingHalfEdges, 8, &cuts);
    EXPECT_EQ(cuts, 2u);
    SharedMesh each = GridSlitAt(kX, kY, slits, kLip);
    const uint32_t first = vesk_uv::CutBetweenBorderSides(each, hem, 0, turned[0].first, turned[0].second,
                                                          why.crossingHalfEdges);
    const uint32_t second =
        vesk_uv::CutBetweenBorderSides(each, hem, 0, other->second, other->first, why.crossingHalfEdges);
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, 0u);
    EXPECT_EQ(set, first + second);
    EXPECT_EQ(once.seams, each.seams);
    // Each cut parts its notch alone: a few sides, not a way along the strip.
    EXPECT_LE(first, uint32_t(2 * kY));
    EXPECT_LE(second, uint32_t(2 * kY));
}

// The guarantee parts the two notches of such a grid, large enough that a
// step of its cuts takes a while, side by side: a step for both where a
// step a pair took four (each notch's first cut leaves its next pair
// close), every part keeping the layout bit for bit and sound where it
// lies, the same at one and three threads. (The bound of the islands taken
// as small is raised above the grid, whose notches would otherwise be
// parted where they lie before any cut.)
TEST(IslandGuarantee, ClosePairsFarApartAlongTheBorderArePartedInTheSameSteps) {
    constexpr int kX = 200, kY = 56;
    const std::vector<int> slits = {12, 60};
    std::vector<std::vector<uint8_t>> seams;
    for (int threads : {1, 3}) {
        SharedMesh m = GridSlitAt(kX, kY, slits, 2e-6f);
        const HalfEdgeMesh hem = IslandsOf(m);
        ASSERT_EQ(hem.islandCount, 1u);
        const std::vector<float> before = m.uvs;
        ASSERT_GT(hem.GetIslandFaces(0).size(), size_t(20000));
        vesk_uv::IslandGuaranteeOptions options;
        options.placePartsBeside = false;
        options.largeIslandWedges = uint32_t(hem.GetIslandWedges(0).size());
        const vesk_uv::IslandGuaranteeReport r = EnsureOnThreads(m, hem, {}, options, threads);
        EXPECT_EQ(r.invalid, 0u);
        EXPECT_EQ(r.fallbacks, 0u);
        EXPECT_EQ(r.cutIslands, 1u);
        EXPECT_EQ(r.cutSteps, 2u);
        EXPECT_EQ(std::memcmp(m.uvs.data(), before.data(), before.size() * sizeof(float)), 0);
        EXPECT_EQ(PartsSoundWithMargin(m), 5u);
        seams.push_back(m.seams);
    }
    EXPECT_EQ(seams[0], seams[1]);
}

// The guarantee with its parts left where they lie and the untangler's bound
// set so low that it takes no island: the mends and the cuts alone.
vesk_uv::IslandGuaranteeReport EnsureByCutsInPlace(SharedMesh& m, const HalfEdgeMesh& hem) {
    vesk_uv::IslandGuaranteeOptions options;
    options.placePartsBeside = false;
    options.largeIslandWedges = 8;
    return vesk_uv::EnsureValidIslands(m, hem, {}, options, nullptr);
}

// A strip of `along` x 2 quads laid out on a widening spiral of well over a
// full turn: `overlap` quads past it, `widen` radius gained along it.
Builder SpiralOverItsStart(int along, int overlap, double widen) {
    return GridBuilder(along, 2, [&](int x, int y) {
        const double a = -2.0 * M_PI * (1.0 + double(overlap) / along) * x / along;
        const double r = 0.3 + 0.05 * y + widen * x / along;
        return std::pair{float(0.5 + r * std::cos(a)), float(0.5 + r * std::sin(a))};
    });
}

// Such a strip, a single island right as it lies but for its border
// crossing itself at a few places, cut in place: two steps, every corner
// but the last `moved` loops keeps its bits, and three parts of more than a
// few faces each, sound where they lie.
void ExpectCutInTwoStepsKeepingTheLayout(SharedMesh& m, size_t moved) {
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::StoredIslandVerdict why = vesk_uv::CheckStoredIsland(m, hem, 0, true);
    ASSERT_EQ(why.flipped + why.collapsed, 0u);
    ASSERT_GE(why.crossings, 2u);
    ASSERT_LE(why.crossings, 4u);

    const std::vector<float> before = m.uvs;
    const vesk_uv::IslandGuaranteeReport r = EnsureByCutsInPlace(m, hem);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(r.fallbacks, 0u);
    EXPECT_EQ(r.cutIslands, 1u);
    EXPECT_EQ(r.cutSteps, 2u);
    EXPECT_LE(r.cutEdges, 8u);
    EXPECT_EQ(std::memcmp(m.uvs.data(), before.data(), (before.size() - 2 * moved) * sizeof(float)), 0);
    HalfEdgeMesh parts;
    ASSERT_TRUE(parts.Build(m, {}, false, 0.001f));
    EXPECT_EQ(parts.islandCount, 3u);
    for (uint32_t i = 0; i < parts.islandCount; ++i) {
        EXPECT_GE(parts.GetIslandFaces(i).size(), 8u) << "part " << i;
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << "part " << i;
    }
}

// A strip laid out on a widening spiral of well over a full turn: its end
// lies across its start, so its border crosses itself at a few places, and
// the first cut between them leaves a part that still crosses at one or
// two. That part keeps its layout for the next cut, where it was laid out
// anew (and came out straight): every corner keeps its bits, and the strip
// ends in three parts, each sound where it lies. Too large for the
// untangler (a bound lowered to the fixture's size), as the island of a
// large mesh whose fold the relax left.
TEST(IslandGuarantee, APartWhoseBorderStillCrossesAtAFewPlacesKeepsItsLayoutForTheNextCut) {
    struct Case {
        int overlap;  // quads of the strip past a full turn
        double widen;  // radius gained along the strip
    };
    for (const Case c : {Case{16, 0.03}, Case{20, 0.06}, Case{24, 0.1}, Case{30, 0.03}}) {
        SCOPED_TRACE(testing::Message() << "overlap " << c.overlap << ", widen " << c.widen);
        SharedMesh m = Finish(SpiralOverItsStart(48, c.overlap, c.widen));
        ExpectCutInTwoStepsKeepingTheLayout(m, 0);
    }
}

// The same kind of strip with a needle hung under its inner border: a
// triangle thin in 3D laid out a few units in the last place high, so the
// part the first cut leaves crosses itself at a place or two and also holds
// a triangle lower than the margin. Such a part keeps its layout for the
// next cut all the same, and the needle is raised once its border is clear:
// every corner but the needle's apex keeps its bits, where a check that gave
// up at the low triangle before it looked at the border took the part for
// one that does not cross, and laid it out anew.
TEST(IslandGuarantee, APartThatStillCrossesAndHoldsANeedleKeepsItsLayoutForTheNextCut) {
    struct Case {
        int overlap;  // quads of the strip past a full turn
        double widen;  // radius gained along the strip
        int at;        // the quad of the inner border the needle hangs under
    };
    for (const Case c : {Case{16, 0.03, 20}, Case{20, 0.06, 28}, Case{30, 0.03, 24}}) {
        SCOPED_TRACE(testing::Message() << "overlap " << c.overlap << ", widen " << c.widen << ", at " << c.at);
        Builder b = SpiralOverItsStart(48, c.overlap, c.widen);
        // The apex a hair off the side from (at + 1, 0) to (at, 0), on the
        // side away from the strip, in 3D and in UV (the side's corners are
        // the first of the quads' triangles: at 6 loops a quad).
        const int32_t s0 = c.at + 1, s1 = c.at;
        double mid[3];
        for (int d = 0; d < 3; ++d) mid[d] = 0.5 * (double(b.pos[3 * s0 + d]) + double(b.pos[3 * s1 + d]));
        const int32_t apex = b.AddVertex(mid[0], mid[1] - 4e-7, mid[2]);
        b.polys.push_back({s0, s1, apex});
        const float au = b.uvs[12 * c.at + 2], av = b.uvs[12 * c.at + 3], bu = b.uvs[12 * c.at], bv = b.uvs[12 * c.at + 1];
        const double mu = 0.5 * (double(au) + bu), mv = 0.5 * (double(av) + bv);
        const double toCentre = std::hypot(0.5 - mu, 0.5 - mv);
        b.uvs.insert(b.uvs.end(), {au, av, bu, bv, float(mu + 2e-7 * (0.5 - mu) / toCentre),
                                   float(mv + 2e-7 * (0.5 - mv) / toCentre)});
        SharedMesh m = Finish(b);
        {
            const HalfEdgeMesh hem = IslandsOf(m);
            const vesk_uv::StoredIslandVerdict low = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
            ASSERT_EQ(low.needles, 1u);
            ASSERT_EQ(low.flipped, 0u);
        }
        const std::vector<float> before = m.uvs;
        ExpectCutInTwoStepsKeepingTheLayout(m, 1);
        const size_t apexLoop = m.L - 1;
        EXPECT_LT(std::hypot(m.uvs[2 * apexLoop] - before[2 * apexLoop], m.uvs[2 * apexLoop + 1] - before[2 * apexLoop + 1]),
                  1e-4);
    }
}

// The same strips with their parts laid side by side, as an unwrap that is
// not packed next lays them: the part the first cut made and the two of the
// second each keep their layout, moved as a whole, and lie in a row apart
// from one another, each sound where it lies.
TEST(IslandGuarantee, ThePartsOfTwoCutStepsLieSideBySideEachAsItWasLaidOut) {
    for (const auto& [overlap, widen] : {std::pair{16, 0.03}, std::pair{24, 0.1}, std::pair{30, 0.03}}) {
        SCOPED_TRACE(testing::Message() << "overlap " << overlap << ", widen " << widen);
        SharedMesh m = Finish(SpiralOverItsStart(48, overlap, widen));
        const HalfEdgeMesh hem = IslandsOf(m);
        ASSERT_EQ(hem.islandCount, 1u);
        const std::vector<float> before = m.uvs;
        vesk_uv::IslandGuaranteeOptions options;
        options.largeIslandWedges = 8;
        const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, options, nullptr);
        EXPECT_EQ(r.invalid, 0u);
        EXPECT_EQ(r.cutSteps, 2u);
        HalfEdgeMesh parts;
        ASSERT_TRUE(parts.Build(m, {}, false, 0.001f));
        ASSERT_EQ(parts.islandCount, 3u);
        struct Box {
            double lo, hi;
        };
        std::vector<Box> boxes;
        for (uint32_t i = 0; i < parts.islandCount; ++i) {
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, i).Valid()) << "part " << i;
            // One shift for every corner of the part.
            const uint32_t f0 = parts.GetIslandFaces(i).front();
            const uint64_t l0 = parts.faces[f0].firstHalfEdge;
            const double du = double(m.uvs[2 * l0]) - before[2 * l0], dv = double(m.uvs[2 * l0 + 1]) - before[2 * l0 + 1];
            Box box{1e300, -1e300};
            for (uint32_t f : parts.GetIslandFaces(i))
                for (uint32_t k = 0; k < parts.faces[f].halfEdgeCount; ++k) {
                    const uint64_t l = parts.faces[f].firstHalfEdge + k;
                    EXPECT_NEAR(double(m.uvs[2 * l]) - before[2 * l], du, 1e-5) << "part " << i;
                    EXPECT_NEAR(double(m.uvs[2 * l + 1]) - before[2 * l + 1], dv, 1e-5) << "part " << i;
                    box.lo = std::min(box.lo, double(m.uvs[2 * l]));
                    box.hi = std::max(box.hi, double(m.uvs[2 * l]));
                }
            boxes.push_back(box);
        }
        std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.lo < b.lo; });
        for (size_t k = 1; k < boxes.size(); ++k) EXPECT_LT(boxes[k - 1].hi, boxes[k].lo) << "parts " << k - 1 << ", " << k;
    }
}

// A strip of `along` x 5 quads laid out on a spiral whose end lies a little
// past its start (its border crosses itself there), `du` to the right.
Builder SpiralPastItsStart(int along, double lift, double du) {
    return GridBuilder(
        along, 5,
        [&](int x, int y) {
            const double a = -2.0 * M_PI * (1.0 + 60.0 / along) * x / along;
            const double r = 0.3 + 0.01 * y + 0.03 * x / along;
            return std::pair{float(0.5 + du + r * std::cos(a)), float(0.5 + r * std::sin(a))};
        },
        lift);
}

// The cuts in place on `threads` threads: nothing left failing or laid on a
// circle, every corner where it was, every part sound where it lies.
struct CutInPlace {
    vesk_uv::IslandGuaranteeReport report;
    std::vector<float> uvs;
    std::vector<uint8_t> seams;
    std::vector<size_t> partFaces;
};

CutInPlace CutOnThreads(const Builder& b, int threads) {
    CutInPlace out;
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        const vesk_uv::StoredIslandVerdict why = vesk_uv::CheckStoredIsland(m, hem, i, true);
        EXPECT_EQ(why.flipped + why.collapsed, 0u);
        EXPECT_GE(why.crossings, 1u);
    }
    const std::vector<float> before = m.uvs;
    const int kept = omp_get_max_threads();
    omp_set_num_threads(threads);
    out.report = EnsureByCutsInPlace(m, hem);
    omp_set_num_threads(kept);
    EXPECT_EQ(out.report.invalid, 0u);
    EXPECT_EQ(out.report.fallbacks, 0u);
    EXPECT_EQ(out.report.cutIslands, hem.islandCount);
    EXPECT_EQ(std::memcmp(m.uvs.data(), before.data(), before.size() * sizeof(float)), 0);
    HalfEdgeMesh parts;
    EXPECT_TRUE(parts.Build(m, {}, false, 0.001f));
    for (uint32_t i = 0; i < parts.islandCount; ++i) {
        out.partFaces.push_back(parts.GetIslandFaces(i).size());
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << "part " << i;
    }
    out.uvs = std::move(m.uvs);
    out.seams = std::move(m.seams);
    return out;
}

void ExpectSameCuts(const CutInPlace& a, const CutInPlace& b) {
    EXPECT_EQ(a.seams, b.seams);
    ASSERT_EQ(a.uvs.size(), b.uvs.size());
    EXPECT_EQ(std::memcmp(a.uvs.data(), b.uvs.data(), a.uvs.size() * sizeof(float)), 0);
    EXPECT_EQ(a.report.cutSteps, b.report.cutSteps);
    EXPECT_EQ(a.report.cutEdges, b.report.cutEdges);
    EXPECT_EQ(a.partFaces, b.partFaces);
}

// A strip of 48,000 faces whose end lies a little past its start: the
// first cut leaves a part of over 30,000 faces. Such a part goes to the
// whole team, the small ones side by side: on one thread and on eight the
// cuts come out the same, every corner keeps its bits, and every part is
// sound where it lies.
TEST(IslandGuarantee, ALargePartLeftByACutIsMendedAsOnOneThread) {
    const Builder b = SpiralPastItsStart(4800, 0.0, 0.0);
    const CutInPlace one = CutOnThreads(b, 1), eight = CutOnThreads(b, 8);
    ExpectSameCuts(one, eight);
    ASSERT_GE(eight.partFaces.size(), 2u);
    EXPECT_GT(*std::max_element(eight.partFaces.begin(), eight.partFaces.end()), size_t(20000));
}

// Strips like the one above, apart in 3D and in UV, that fail the check.
// Two large ones (24,000 faces each) are cut side by side, each lane a team
// of its own, and a small one beside them in whichever lane comes free;
// small ones (2,400 to 9,600 faces) are each mended and cut in
// a lane of their own, the largest in the widest, and on three threads five
// of them share two lanes. Either way the cuts come out as on one thread.
TEST(IslandGuarantee, FailingIslandsAreCutSideBySideAsOnOneThread) {
    struct Case {
        const char* name;
        std::vector<int> turns;
        size_t leastParts;
    };
    for (const Case& c : {Case{"two large", {2400, 2400}, 4}, Case{"two large and a small", {2400, 240, 2400}, 6},
                          Case{"three small", {960, 480, 240}, 6},
                          Case{"five small", {480, 240, 240, 240, 240}, 10}}) {
        SCOPED_TRACE(c.name);
        Builder b = SpiralPastItsStart(c.turns[0], 0.0, 0.0);
        for (size_t i = 1; i < c.turns.size(); ++i) b.Append(SpiralPastItsStart(c.turns[i], 100.0 * double(i), 2.0 * double(i)));
        const CutInPlace one = CutOnThreads(b, 1), eight = CutOnThreads(b, 8);
        ExpectSameCuts(one, eight);
        if (c.turns.size() > 3) ExpectSameCuts(one, CutOnThreads(b, 3));
        EXPECT_EQ(eight.report.checked, c.turns.size());
        EXPECT_GE(eight.partFaces.size(), c.leastParts);
    }
}

// A long sock of 4,865 wedges laid out as its flattening lays it: the
// conformal map folds its closed end over the rest (the untangler gives up
// on it), and its border crosses itself at 21 places. The cuts split it at
// once between the places that go wrong, in one step, every part sound:
// cut between one crossing pair at a time, each new layout of the rest
// folded as before, and it took four steps or more.
TEST(IslandGuarantee, AnIslandFlattenedFoldedAndCrossingItselfAtManyPlacesIsSplitAtOnce) {
    SharedMesh m = MakeSock(16, 300, 12.5, 0.2);
    {
        HalfEdgeMesh whole;
        ASSERT_TRUE(whole.Build(m, {}, false, 0.001f));
        IslandWedgeScratch scratch;
        FlatteningUntangle untangle = FlatteningUntangle::NotAsked;
        ASSERT_TRUE(UnwrapIslandFromHalfEdge(m, whole, 0, scratch, nullptr, false, true, {.untangle = &untangle}));
        ASSERT_EQ(int(untangle), int(FlatteningUntangle::GaveUp));
    }
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, true);
    ASSERT_GT(v.flipped, 0u);
    ASSERT_GT(v.crossings, 3u);
    const std::vector<float> flattened = m.uvs;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, flattened, {}, nullptr);
    // Its fault is the flattening's (turned over there as well), and is
    // told so; turned over, it is not counted as crushed.
    EXPECT_EQ(r.foldedAsFlattened, 1u);
    EXPECT_EQ(r.crushedAsFlattened, 0u);
    EXPECT_EQ(r.cutIslands, 1u);
    EXPECT_EQ(r.cutSteps, 1u);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(r.fallbacks, 0u);
    EXPECT_GE(PartsSoundWithMargin(m), 2u);
}

// A strip of along x rows faces laid out on a spiral of `turns` turns
// around the tile's middle, its rows `rowStep` apart, drifting out by
// `drift` over its length. `mirrored` turns the stretch past `foldFrom` up to
// `foldTo` back over itself, as a flattening that folded lays it.
Builder SpiralStrip(int along, int rows, double turns, double rowStep, double drift, int foldFrom, int foldTo,
                    bool mirrored) {
    return GridBuilder(along, rows, [=](int x, int y) {
        const double a = -2.0 * M_PI * turns * x / along;
        const double r = 0.3 + rowStep * y + drift * x / along;
        const double am =
            mirrored && x > foldFrom && x <= foldTo ? -2.0 * M_PI * turns * (2 * foldFrom - x) / along : a;
        return std::pair{float(0.5 + r * std::cos(am)), float(0.5 + r * std::sin(am))};
    });
}

// A strip laid out on a spiral of two and a half turns, right as it lies
// but for its border, which crosses itself at many places, where its
// flattening lay folded (a stretch of it mirrored): the untangler takes its
// size (a bound lowered to the fixture's), but its flattening's untangler
// gave up on it. It is split at once between the places that go wrong; a
// part of that split still crossing itself, of at least two of the pieces
// a folded island is parted into, is parted into those pieces as it lies,
// not laid out anew first (which folds it as the island folded). Every part
// comes out sound with the margin, nothing on the circle, the same bits on
// one thread and on three.
TEST(IslandGuarantee, APartOfASplitOfAnIslandFlattenedFoldedIsPartedAsItLies) {
    const auto spiral = [](bool mirrored) { return SpiralStrip(160, 3, 2.5, 0.02, 0.01, 100, 120, mirrored); };
    const std::vector<float> flattened = Finish(spiral(true)).uvs;
    const auto run = [&](int threads) {
        SharedMesh m = Finish(spiral(false));
        const HalfEdgeMesh hem = IslandsOf(m);
        EXPECT_EQ(hem.islandCount, 1u);
        const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, true);
        EXPECT_EQ(v.flipped + v.collapsed, 0u);
        EXPECT_GT(v.crossings, 3u);
        vesk_uv::IslandGuaranteeOptions options;
        options.largeIslandWedges = uint32_t(hem.GetIslandWedges(0).size());
        options.foldedPieceFaces = 64;
        const vesk_uv::IslandGuaranteeReport r = EnsureOnThreads(m, hem, flattened, options, threads);
        EXPECT_EQ(r.cutIslands, 1u);
        EXPECT_GE(r.partedAsTheyLay, 1u);
        EXPECT_EQ(r.invalid, 0u);
        EXPECT_EQ(r.fallbacks, 0u);
        EXPECT_GE(PartsSoundWithMargin(m), 4u);
        EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
        return m;
    };
    const SharedMesh one = run(1), three = run(3);
    EXPECT_EQ(one.seams, three.seams);
    EXPECT_EQ(one.uvs, three.uvs);
}

// A strip of 21,000 faces laid out on a spiral of six and a half turns,
// right as it lies but for its border, which crosses itself at a dozen
// places along its turns, where its flattening lay folded: the split
// between the places that go wrong splits the part that still holds more
// crossing pairs than a part keeps its layout with (five of them) again in
// the same step, on the same graph, into three parts in all (split once,
// two). Every part comes out sound with the margin, nothing laid on the
// circle, the same bits on one thread and on three.
TEST(IslandGuarantee, TheSplitOfAnIslandFlattenedFoldedPartsEveryPartStillCrossingInTheSameStep) {
    // 21,000 faces: a large piece.
    const auto spiral = [](bool mirrored) { return SpiralStrip(3000, 7, 6.5, 0.06 / 7, 0.03, 1875, 2250, mirrored); };
    const std::vector<float> flattened = Finish(spiral(true)).uvs;
    const auto run = [&](int threads) {
        SharedMesh m = Finish(spiral(false));
        const HalfEdgeMesh hem = IslandsOf(m);
        EXPECT_EQ(hem.islandCount, 1u);
        const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        EXPECT_EQ(v.flipped + v.collapsed, 0u);
        EXPECT_GE(v.crossingsWithoutMargin, 12u);
        vesk_uv::IslandGuaranteeOptions options;
        options.largeIslandWedges = uint32_t(hem.GetIslandWedges(0).size());
        options.foldedPieceFaces = 0;  // no parting into pieces as they lie: the splits alone
        const vesk_uv::IslandGuaranteeReport r = EnsureOnThreads(m, hem, flattened, options, threads);
        EXPECT_EQ(r.cutIslands, 1u);
        EXPECT_EQ(r.cutSteps, 1u);
        EXPECT_EQ(r.invalid, 0u);
        EXPECT_EQ(r.fallbacks, 0u);
        EXPECT_EQ(PartsSoundWithMargin(m), 3u);
        EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
        return m;
    };
    const SharedMesh one = run(1), three = run(3);
    EXPECT_EQ(one.seams, three.seams);
    EXPECT_EQ(one.uvs, three.uvs);
}

// The same sock laid out anew as a part cut from an island whose
// flattening's untangler gave up: above half the untangler's bound it is
// flattened as after a give-up without asking the untangler, and comes out
// the same, bit for bit, as when the untangler is asked and gives up.
TEST(IslandGuarantee, APartOfAnIslandWhoseUntanglerGaveUpIsLaidOutAsAfterTheGiveUp) {
    SharedMesh asked = MakeSock(16, 300, 12.5, 0.2);
    const HalfEdgeMesh hem = IslandsOf(asked);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges / 2));
    {
        SharedMesh probe = asked;
        IslandWedgeScratch scratch;
        FlatteningUntangle untangle = FlatteningUntangle::NotAsked;
        ASSERT_TRUE(UnwrapIslandFromHalfEdge(probe, hem, 0, scratch, nullptr, false, true, {.untangle = &untangle}));
        ASSERT_EQ(int(untangle), int(FlatteningUntangle::GaveUp));
    }
    SharedMesh skipped = asked;
    IslandWedgeScratch scratch;
    const bool soundAsked =
        vesk_uv::LayOutIslandAnew(asked, hem, 0, 1.0, scratch, kUntangleMaxWedges, {.cutFromGiveUp = false});
    const bool soundSkipped =
        vesk_uv::LayOutIslandAnew(skipped, hem, 0, 1.0, scratch, kUntangleMaxWedges, {.cutFromGiveUp = true});
    EXPECT_EQ(soundAsked, soundSkipped);
    ASSERT_EQ(asked.uvs.size(), skipped.uvs.size());
    EXPECT_EQ(std::memcmp(asked.uvs.data(), skipped.uvs.data(), asked.uvs.size() * sizeof(float)), 0);
}

// A grid laid out as it lies but for one border corner pushed along the
// border to a hair past its neighbour: the triangle between them and the
// row above is lower than the margin, though the border sides about it stay
// apart. It is no needle, so its apex is not raised, and the corners about
// it that may move (off the border) cannot lift it; the untangler is not
// asked (the bound on its size is set low). The cuts split the island at
// once: the part away from the low triangle keeps its layout bit for bit,
// where a slit to the corner above it would lay the whole island out anew.
TEST(IslandGuarantee, AnIslandRightButForAFewLowTrianglesIsSplitAndKeepsItsLayoutAwayFromThem) {
    constexpr int kN = 12, kAt = 6;
    constexpr float kQuad = 1.0f / 16.0f;
    // The margin is about 2.1e-5 here: the pushed corner lies 1.1 to 1.3
    // times that past its neighbour, so the triangle stands 0.8 to 0.9 times
    // it high.
    for (const float hair : {2.4e-5f, 2.6e-5f}) {
        SCOPED_TRACE(testing::Message() << "hair " << hair);
        SharedMesh m = TriangleGrid(kN, kN, [&](int x, int y) {
            if (x == kAt + 1 && y == 0) return std::pair{float(kAt) * kQuad + hair, 0.0f};
            return std::pair{float(x) * kQuad, float(y) * kQuad};
        });
        const HalfEdgeMesh hem = IslandsOf(m);
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
        const vesk_uv::StoredIslandVerdict why = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        ASSERT_EQ(why.collapsed, 1u);
        ASSERT_EQ(why.thin, 1u);
        ASSERT_EQ(why.needles, 0u);
        ASSERT_EQ(why.crossings, 0u);

        const std::vector<float> before = m.uvs;
        const vesk_uv::IslandGuaranteeReport r = EnsureByCutsInPlace(m, hem);
        EXPECT_EQ(r.untangled, 0u);
        EXPECT_EQ(r.invalid, 0u);
        EXPECT_EQ(r.fallbacks, 0u);
        EXPECT_EQ(r.cutIslands, 1u);
        // Every corner of the island's far corner across from the low
        // triangle keeps its bits.
        uint32_t kept = 0;
        for (uint32_t l = 0; l < m.L; ++l) {
            const int32_t v = (*m.loop_verts)[l];
            const int x = v % (kN + 1), y = v / (kN + 1);
            const bool same = m.uvs[2 * l] == before[2 * l] && m.uvs[2 * l + 1] == before[2 * l + 1];
            if (x + kN - y <= kN / 3) {
                EXPECT_TRUE(same) << "corner " << l << " of (" << x << ", " << y << ")";
            }
            kept += same;
        }
        EXPECT_GE(kept, m.L / 3);
        HalfEdgeMesh parts;
        ASSERT_TRUE(parts.Build(m, {}, false, 0.001f));
        EXPECT_GE(parts.islandCount, 2u);
        for (uint32_t i = 0; i < parts.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << "part " << i;
        EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
    }
}

// A grid laid out as it lies but for one inner corner pushed over its
// neighbour, which turns the triangles about it over. The guarantee smooths
// the corners about them where they lie: nothing is cut or untangled, the
// border keeps its bits, and the layout is right.
TEST(IslandGuarantee, AFewTrianglesTurnedOverAreSmoothedWhereTheyLie) {
    constexpr int kSide = 8;
    SharedMesh m = TriangleGrid(kSide, kSide, [](int x, int y) {
        const bool pushed = x == 4 && y == 4;
        return std::pair{0.1f + 0.05f * x + (pushed ? 0.07f : 0.0f), 0.1f + 0.05f * y + (pushed ? 0.07f : 0.0f)};
    });
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::StoredIslandVerdict wrong = vesk_uv::CheckStoredIsland(m, hem, 0, true);
    ASSERT_GT(wrong.flipped, 0u);
    ASSERT_EQ(JudgeMesh(m).invalidIslands, 1u);

    const std::vector<float> before = m.uvs;
    const std::vector<uint8_t> seams = m.seams;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.failedAtFirst, 1u);
    EXPECT_EQ(r.raised, 1u);
    EXPECT_EQ(r.untangled, 0u);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_FALSE(r.seamsChanged);
    EXPECT_EQ(m.seams, seams);
    EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
    // Every corner on the grid's border keeps its bits.
    const std::vector<int32_t>& lv = *m.loop_verts;
    uint32_t moved = 0;
    for (uint32_t l = 0; l < m.L; ++l) {
        const int x = lv[l] % (kSide + 1), y = lv[l] / (kSide + 1);
        const bool changed = m.uvs[2 * l] != before[2 * l] || m.uvs[2 * l + 1] != before[2 * l + 1];
        if (x == 0 || y == 0 || x == kSide || y == kSide) {
            EXPECT_FALSE(changed) << "corner " << x << "," << y;
        }
        moved += changed;
    }
    EXPECT_GT(moved, 0u);
}

}  // namespace

namespace {

// A long closed tube (a sock) of `rings` rings of `sectors` points, closed
// at the far end by a tip, open at the near end, no seams and no UVs. Its
// convex embedding shrinks the tip below what a float holds, so every
// flattening started from it crowds there.
SharedMesh Sock(int sectors, int rings, double length) {
    Builder b;
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            const double a = 2.0 * M_PI * (k + 0.5 * (r & 1)) / sectors;
            b.AddVertex(std::cos(a), std::sin(a), length * r / (rings - 1));
        }
    const int32_t tip = b.AddVertex(0.0, 0.0, length + 1.0);
    auto at = [&](int r, int k) { return int32_t(r * sectors + (k % sectors)); };
    for (int r = 0; r + 1 < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            b.polys.push_back({at(r, k), at(r, k + 1), at(r + 1, k)});
            b.polys.push_back({at(r, k + 1), at(r + 1, k + 1), at(r + 1, k)});
        }
    for (int k = 0; k < sectors; ++k) b.polys.push_back({at(rings - 1, k), at(rings - 1, k + 1), tip});
    return Finish(b);
}

uint32_t SeamCount(const SharedMesh& m) { return uint32_t(std::count(m.seams.begin(), m.seams.end(), uint8_t(1))); }

}  // namespace

// A large island whose embedding crowds (the sock's tip) is slit from its
// border to the tip before it is flattened, staying one island; one that
// crowds nowhere (the same tube open and unrolled) keeps its seams. The
// unwrap of the sock then passes the judge, and an unwrap stopped after its
// slit gives back the seams as well as the UVs.
TEST(CrowdedOpenings, AClosedTubeIsSlitFromItsTipAndAStoppedUnwrapGivesItsSeamsBack) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool crowded;
    };
    Case cases[] = {{"sock", Sock(24, 350, 50.0), true}, {"unrolled tube", Finish(Tube({.around = 24, .rows = 350, .height = 50.0, .unrolled = true})), false}};
    for (Case& c : cases) {
        SharedMesh& m = c.mesh;
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f)) << c.name;
        ASSERT_EQ(hem.islandCount, 1u) << c.name;
        ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges)) << c.name;
        EXPECT_EQ(!vesk_uv::CrowdedFaces(m, hem, 0, 1e-5).empty(), c.crowded) << c.name;
        SharedMesh opened = m;
        const vesk_uv::CrowdedOpenings o = vesk_uv::OpenCrowdedIslands(opened, hem, kUntangleMaxWedges, 1e-5);
        EXPECT_EQ(o.islands, c.crowded ? 1u : 0u) << c.name;
        EXPECT_EQ(SeamCount(opened), SeamCount(m) + o.edges) << c.name;
        if (!c.crowded) continue;
        // One path from the open end to the tip, at most a seam per ring.
        EXPECT_GT(o.edges, 0u);
        EXPECT_LE(o.edges, 351u);
        const int32_t tip = int32_t(m.V - 1);
        bool reachesTip = false;
        for (uint32_t e = 0; e < m.E; ++e)
            if (opened.seams[e] && ((*m.edges)[2 * e] == tip || (*m.edges)[2 * e + 1] == tip)) reachesTip = true;
        EXPECT_TRUE(reachesTip);
        HalfEdgeMesh after;
        ASSERT_TRUE(after.Build(opened, {}, false, 0.001f));
        EXPECT_EQ(after.islandCount, 1u);

        SharedMesh whole = m;
        SelectionState sel;
        sel.BuildTopology(whole, false);
        UnwrapReport report;
        ASSERT_TRUE(ConformalUnwrapper::Unwrap(whole, sel, 4, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, &report));
        EXPECT_GE(report.cutIslands, 1u);
        EXPECT_GT(SeamCount(whole), 0u);
        const plyra::judge::LayoutVerdict v = JudgeMesh(whole);
        EXPECT_EQ(v.islands, 1u);
        EXPECT_EQ(v.invalidIslands, 0u);

        SharedMesh stopped = m;
        SelectionState sel2;
        sel2.BuildTopology(stopped, false);
        // Stopped as soon as the flattening starts, after the slit: the
        // slit's seams go with the UVs.
        const bool ok = ConformalUnwrapper::Unwrap(stopped, sel2, 4, SmartBleedConfig{}, nullptr, nullptr, nullptr,
                                                   [](int percent, int, float) { return percent < 8; }, nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(stopped.seams, m.seams);
        EXPECT_EQ(stopped.uvs, m.uvs);
    }
}

namespace {

// A latitude-longitude sphere of `rings` bands and `sectors` points per
// ring, poles included, no seams and no UVs: one closed island.
SharedMesh Sphere(int rings, int sectors) {
    Builder b;
    const int32_t north = b.AddVertex(0.0, 0.0, 1.0);
    for (int r = 1; r < rings; ++r) {
        const double polar = M_PI * r / rings;
        for (int k = 0; k < sectors; ++k) {
            const double a = 2.0 * M_PI * (k + 0.5 * (r & 1)) / sectors;
            b.AddVertex(std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar));
        }
    }
    const int32_t south = b.AddVertex(0.0, 0.0, -1.0);
    auto at = [&](int r, int k) { return int32_t(1 + (r - 1) * sectors + (k % sectors)); };
    for (int k = 0; k < sectors; ++k) b.polys.push_back({north, at(1, k), at(1, k + 1)});
    for (int r = 1; r + 1 < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            b.polys.push_back({at(r, k), at(r + 1, k), at(r, k + 1)});
            b.polys.push_back({at(r, k + 1), at(r + 1, k), at(r + 1, k + 1)});
        }
    for (int k = 0; k < sectors; ++k) b.polys.push_back({at(rings - 1, k), south, at(rings - 1, k + 1)});
    return Finish(b);
}

// A long tube closed at both ends by a tip, with a small hole in its side
// halfway along: one island whose embedding crowds at both tips.
SharedMesh DoubleSock(int sectors, int rings, double length) {
    Builder b;
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            const double a = 2.0 * M_PI * (k + 0.5 * (r & 1)) / sectors;
            b.AddVertex(std::cos(a), std::sin(a), length * (double(r) / (rings - 1) - 0.5));
        }
    const int32_t top = b.AddVertex(0.0, 0.0, 0.5 * length + 1.0), bottom = b.AddVertex(0.0, 0.0, -0.5 * length - 1.0);
    auto at = [&](int r, int k) { return int32_t(r * sectors + (k % sectors)); };
    const int mid = rings / 2;
    for (int r = 0; r + 1 < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            if (r == mid && k < 3) continue;  // the hole
            b.polys.push_back({at(r, k), at(r, k + 1), at(r + 1, k)});
            b.polys.push_back({at(r, k + 1), at(r + 1, k + 1), at(r + 1, k)});
        }
    for (int k = 0; k < sectors; ++k) {
        b.polys.push_back({at(rings - 1, k), at(rings - 1, k + 1), top});
        b.polys.push_back({at(0, k + 1), at(0, k), bottom});
    }
    return Finish(b);
}

bool HasBorder(const HalfEdgeMesh& hem, uint32_t island) {
    for (uint32_t f : hem.GetIslandFaces(island)) {
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k)
            if (hem.halfEdges[face.firstHalfEdge + k].uvTwin == HalfEdgeMesh::INVALID_INDEX) return true;
    }
    return false;
}

UnwrapReport UnwrapWhole(SharedMesh& m) {
    SelectionState sel;
    sel.BuildTopology(m, false);
    UnwrapReport report;
    EXPECT_TRUE(ConformalUnwrapper::Unwrap(m, sel, 4, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           &report));
    return report;
}

}  // namespace

// Large islands no flattening lays out as they come are opened before the
// flattening, so that the check after it has nothing to cut (each of its
// cuts lays a large part out again): a closed island (mirrored halves that
// share their UVs weld into one) is parted in two, each half then a disc;
// an island that crowds in two places gets a slit to each in one pass.
TEST(CrowdedOpenings, AClosedIslandIsPartedAndEveryCrowdedTipSlitBeforeTheFlattening) {
    {
        SharedMesh m = Sphere(64, 136);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges));
        ASSERT_FALSE(HasBorder(hem, 0));
        SharedMesh parted = m;
        const vesk_uv::CrowdedOpenings o = vesk_uv::OpenClosedIslands(parted, hem, kUntangleMaxWedges);
        EXPECT_EQ(o.islands, 1u);
        EXPECT_EQ(SeamCount(parted), o.edges);
        HalfEdgeMesh halves;
        ASSERT_TRUE(halves.Build(parted, {}, false, 0.001f));
        ASSERT_EQ(halves.islandCount, 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(HasBorder(halves, i));
            // Halves, not a cap and the rest.
            EXPECT_GT(halves.GetIslandFaces(i).size(), hem.GetIslandFaces(0).size() / 4);
        }
        const UnwrapReport report = UnwrapWhole(m);
        EXPECT_EQ(report.mendCutSteps, 0u);
        const plyra::judge::LayoutVerdict v = JudgeMesh(m);
        EXPECT_EQ(v.islands, 2u);
        EXPECT_EQ(v.invalidIslands, 0u);
    }
    {
        SharedMesh m = DoubleSock(24, 400, 80.0);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        SharedMesh opened = m;
        const vesk_uv::CrowdedOpenings o = vesk_uv::OpenCrowdedIslands(opened, hem, kUntangleMaxWedges, 1e-5);
        EXPECT_EQ(o.islands, 1u);
        // Both tips, one embedding.
        for (const int32_t tip : {int32_t(m.V - 2), int32_t(m.V - 1)}) {
            bool reached = false;
            for (uint32_t e = 0; e < m.E; ++e)
                if (opened.seams[e] && ((*m.edges)[2 * e] == tip || (*m.edges)[2 * e + 1] == tip)) reached = true;
            EXPECT_TRUE(reached) << "tip " << tip;
        }
        HalfEdgeMesh after;
        ASSERT_TRUE(after.Build(opened, {}, false, 0.001f));
        EXPECT_EQ(after.islandCount, 1u);
        const UnwrapReport report = UnwrapWhole(m);
        EXPECT_EQ(report.mendCutSteps, 0u);
        const plyra::judge::LayoutVerdict v = JudgeMesh(m);
        EXPECT_EQ(v.islands, 1u);
        EXPECT_EQ(v.invalidIslands, 0u);
    }
}

namespace {

// A sheet of n x n quads with two round holes, flat or with a tall bump
// between the holes; one island, no seams, no UVs.
SharedMesh HoledSheet(int n, bool bumped) {
    Builder b;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = 2.0 * i / n - 1.0, y = 2.0 * j / n - 1.0;
            b.AddVertex(x, y, bumped ? 1.2 * std::exp(-(x * x + y * y) / 0.05) : 0.0);
        }
    auto id = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = 2.0 * (i + 0.5) / n - 1.0, y = 2.0 * (j + 0.5) / n - 1.0;
            if (std::hypot(x - 0.55, y) < 0.2 || std::hypot(x + 0.55, y) < 0.2) continue;
            b.polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return Finish(b);
}

}  // namespace

// A large curved island with holes is opened to a disc before the
// flattening, so that the check has nothing to cut and no part is laid out
// twice; a flat one keeps its holes and is laid out as it lies.
TEST(CrowdedOpenings, ALargeCurvedIslandWithHolesIsOpenedBeforeTheFlatteningAFlatOneIsNot) {
    for (const bool bumped : {true, false}) {
        SCOPED_TRACE(bumped ? "bumped" : "flat");
        SharedMesh m = HoledSheet(110, bumped);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges));
        SharedMesh opened = m;
        const vesk_uv::CrowdedOpenings o = vesk_uv::OpenHoledIslands(opened, hem, kUntangleMaxWedges);
        EXPECT_EQ(o.islands, bumped ? 1u : 0u);
        EXPECT_EQ(SeamCount(opened), o.edges);
        const UnwrapReport report = UnwrapWhole(m);
        EXPECT_EQ(report.mendCutSteps, 0u);
        const plyra::judge::LayoutVerdict v = JudgeMesh(m);
        EXPECT_EQ(v.islands, 1u);
        EXPECT_EQ(v.invalidIslands, 0u);
        EXPECT_EQ(SeamCount(m) > 0, bumped);
    }
}

namespace {

// One island mended where the untangler may not take it (every island
// counts as large) and it may not be cut (one part at most): what fails
// takes the circle. Nothing is left invalid, by the judge too.
vesk_uv::IslandGuaranteeReport MendedWithTheCircleLast(SharedMesh& m) {
    const HalfEdgeMesh hem = IslandsOf(m);
    EXPECT_EQ(hem.islandCount, 1u);
    vesk_uv::IslandGuaranteeOptions options;
    options.maxParts = 1;
    options.largeIslandWedges = 0;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, options, nullptr);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
    return r;
}

}  // namespace

TEST(IslandGuarantee, CircleLayoutIsCountedAsAFallback) {
    // A folded island that the untangler may not take (every island counts
    // as large here) and that may not be cut (one part at most): the last
    // resort lays it on a circle, which is valid but far from its shape,
    // and the report names it.
    SharedMesh m = TriangleGrid(8, 3, [](int x, int y) {
        const int fx = x <= 4 ? x : 8 - x;
        return std::pair{0.1f * fx, 0.1f * y};
    });
    EXPECT_EQ(MendedWithTheCircleLast(m).fallbacks, 1u);
}

TEST(IslandGuarantee, AnIslandWithNoAreaIsLaidOutOnACircleTheFloatsTellApart) {
    // Every triangle on one 3D line (no area, sides of some length), laid
    // out on one UV line far from the origin, where floats are coarse: the
    // circle of its area alone is smaller than they tell apart; one sized
    // by its border's length is sound. With no 3D area it has no shape to
    // lose: the circle is its layout, not a fallback.
    const int nx = 8, ny = 3;
    Builder b;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) b.AddVertex(x + 0.37 * y, 0.0, 0.0);
    auto id = [&](int x, int y) { return int32_t(y * (nx + 1) + x); };
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            b.polys.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
            b.polys.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
        }
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            b.uvs.push_back(100.0f + 0.01f * float(v % (nx + 1)));
            b.uvs.push_back(100.0f);
        }
    SharedMesh m = Finish(b);
    EXPECT_EQ(MendedWithTheCircleLast(m).fallbacks, 0u);
}

TEST(IslandGuarantee, APartOfSpecksIsLaidOutOnACircleTheFloatsTellApart) {
    // A few triangles far smaller than a texel (the tip of a subdivided
    // cone), laid out folded about a float step across at (100, 100): the
    // circle of their area is about as small, and its triangles round to
    // nothing. The circle is wide enough for the floats, and counted as a
    // fallback.
    Builder b = GridBuilder(3, 2, [](int x, int y) {
        const int fx = x <= 1 ? x : 2 - x;
        return std::pair{100.0f + 7.7e-6f * float(fx), 100.0f + 7.7e-6f * float(y)};
    });
    for (float& p : b.pos) p *= 2e-5f;
    SharedMesh m = Finish(b);
    EXPECT_EQ(MendedWithTheCircleLast(m).fallbacks, 1u);
}

namespace {

// One island laid out folded, mended on `threads` threads: nothing left
// failing or laid on a circle, cut once, every part sound (the parts' face
// counts as the structure of the new seams lists them).
CutInPlace PartFoldOnThreads(SharedMesh m, const vesk_uv::IslandGuaranteeOptions& options, int threads) {
    CutInPlace out;
    const HalfEdgeMesh hem = IslandsOf(m);
    EXPECT_EQ(hem.islandCount, 1u);
    out.report = EnsureOnThreads(m, hem, {}, options, threads);
    EXPECT_EQ(out.report.invalid, 0u);
    EXPECT_EQ(out.report.fallbacks, 0u);
    EXPECT_EQ(out.report.cutIslands, 1u);
    HalfEdgeMesh parts;
    EXPECT_TRUE(parts.Build(m, {}, false, 0.001f));
    for (uint32_t i = 0; i < parts.islandCount; ++i) {
        out.partFaces.push_back(parts.GetIslandFaces(i).size());
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, i).Valid()) << "part " << i;
    }
    EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
    out.uvs = std::move(m.uvs);
    out.seams = std::move(m.seams);
    return out;
}

}  // namespace

// A large island laid out folded (a third of it mirrored back over the
// rest) is parted at once into pieces of the size its flattening lays out,
// each laid out anew side by side, in one step of the cuts: halving it one
// flattening at a time took as many steps as halvings. The pieces and their
// layouts are the same bits at any thread count.
TEST(IslandGuarantee, AFoldedLargeIslandIsPartedAtOnceIntoPiecesOfTheSizeItsFlatteningLaysOut) {
    const auto folded = [] {
        return TriangleGrid(24, 8, [](int x, int y) {
            const int fx = x <= 16 ? x : 32 - x;
            return std::pair{0.05f * fx, 0.05f * y};
        });
    };
    vesk_uv::IslandGuaranteeOptions options;
    options.largeIslandWedges = 0;  // every island counts as large here
    options.foldedPartFaces = 64;   // 384 faces: six pieces
    const CutInPlace one = PartFoldOnThreads(folded(), options, 1), three = PartFoldOnThreads(folded(), options, 3);
    ExpectSameCuts(one, three);
    for (const CutInPlace* r : {&one, &three}) {
        EXPECT_EQ(r->report.cutSteps, 1u);
        EXPECT_TRUE(r->report.seamsChanged);
        EXPECT_EQ(r->partFaces.size(), 6u);
        for (size_t faces : r->partFaces) EXPECT_LE(faces, 2u * options.foldedPartFaces);
    }
}

// The same fold on a grid parted into two pieces large enough for the
// whole team each: on eight threads the two are laid out anew in lanes of
// part of the team, side by side, and come out the same bits as one after
// the other on one thread.
TEST(IslandGuarantee, TwoLargePiecesOfOneCutAreLaidOutInLanesAsOnOneThread) {
    const auto folded = [] {
        // Flat in 3D: each piece's flattening is its own shape at once.
        Builder flat = GridBuilder(200, 120, [](int x, int y) {
            const int fx = x <= 133 ? x : 266 - x;
            return std::pair{0.01f * fx, 0.01f * y};
        });
        for (size_t k = 2; k < flat.pos.size(); k += 3) flat.pos[k] = 0.0f;
        return Finish(flat);
    };
    vesk_uv::IslandGuaranteeOptions options;
    options.foldedPartFaces = 24000;  // 48,000 faces: two pieces, each above a team's share
    // Five threads share themselves by the pieces' faces, eight as the
    // unwrap's large islands do.
    const CutInPlace one = PartFoldOnThreads(folded(), options, 1), five = PartFoldOnThreads(folded(), options, 5),
                     eight = PartFoldOnThreads(folded(), options, 8);
    ExpectSameCuts(one, five);
    ExpectSameCuts(one, eight);
    for (const CutInPlace* r : {&one, &five, &eight}) {
        EXPECT_EQ(r->partFaces.size(), 2u);
        for (size_t faces : r->partFaces) EXPECT_GT(faces, 20000u);
    }
}

// A grid folded over itself past two thirds of its length, as its
// flattening left it and as relaxed: the untangler takes its size, but its
// flattening folded (the flattening's untangler gave up on it), so it is
// not asked again. The island is parted at once into pieces of the size
// asked for, each laid out anew and right, in one step, the same on one
// thread and on three. With the pieces' size above half the island the
// untangler is asked again as before.
TEST(IslandGuarantee, AnIslandFlattenedFoldedIsPartedAtOnceNotUntangledAgain) {
    auto folded = [] {
        return TriangleGrid(24, 8, [](int x, int y) {
            const int fx = x <= 16 ? x : 32 - x;
            return std::pair{0.05f * fx, 0.05f * y};
        });
    };
    auto run = [&](int threads, uint32_t pieceFaces, std::vector<float>* uvs, std::vector<uint8_t>* seams) {
        SharedMesh m = folded();
        const HalfEdgeMesh hem = IslandsOf(m);
        EXPECT_EQ(hem.islandCount, 1u);
        EXPECT_GT(vesk_uv::CheckStoredIsland(m, hem, 0, true).flipped, 0u);
        vesk_uv::IslandGuaranteeOptions options;
        options.foldedPieceFaces = pieceFaces;
        const std::vector<float> flattened = m.uvs;
        const vesk_uv::IslandGuaranteeReport r = EnsureOnThreads(m, hem, flattened, options, threads);
        EXPECT_EQ(r.invalid, 0u);
        EXPECT_EQ(r.fallbacks, 0u);
        EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
        if (uvs) *uvs = m.uvs;
        if (seams) *seams = m.seams;
        HalfEdgeMesh parts;
        EXPECT_TRUE(parts.Build(m, {}, false, 0.001f));
        for (uint32_t i = 0; i < parts.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, parts, i, false, vesk_uv::kStoredLayoutMargin).Valid()) << "part " << i;
        return std::pair{r, parts.islandCount};
    };
    std::vector<float> uv1, uv3;
    std::vector<uint8_t> seams1, seams3;
    // 384 faces in pieces of about 64: six.
    const auto [r1, parts1] = run(1, 64, &uv1, &seams1);
    EXPECT_EQ(r1.untangled, 0u);
    EXPECT_EQ(r1.cutIslands, 1u);
    EXPECT_EQ(r1.cutSteps, 1u);
    EXPECT_EQ(parts1, 6u);
    const auto [r3, parts3] = run(3, 64, &uv3, &seams3);
    EXPECT_EQ(parts3, 6u);
    EXPECT_EQ(seams1, seams3);
    ASSERT_EQ(uv1.size(), uv3.size());
    EXPECT_EQ(std::memcmp(uv1.data(), uv3.data(), uv1.size() * sizeof(float)), 0);
    // Pieces of more than half the island: the untangler mends it whole.
    const auto [whole, wholeParts] = run(1, 200, nullptr, nullptr);
    EXPECT_EQ(whole.untangled, 1u);
    EXPECT_EQ(whole.cutIslands, 0u);
    EXPECT_EQ(wholeParts, 1u);
}

namespace {

// A grid of 10 x 4 quads (two triangles each) cut by a seam along x = 3: a
// left island of 24 faces whose faces lie among the right one's in polygon
// order.
SharedMesh SeamedGrid() {
    SharedMesh m = TriangleGrid(10, 4, [](int x, int y) { return std::pair{0.05f * x + 0.002f * y, 0.05f * y}; });
    for (int y = 0; y < 4; ++y) SetSeam(m, y * 11 + 3, (y + 1) * 11 + 3);
    return m;
}

// The mesh's polygons as lists of vertices, to build a larger mesh from.
PolyList PolysOf(const SharedMesh& m) {
    PolyList polys;
    for (uint32_t p = 0, l = 0; p < m.P; ++p) {
        std::vector<int32_t> poly;
        for (int32_t k = 0; k < (*m.poly_sizes)[p]; ++k) poly.push_back((*m.loop_verts)[l++]);
        polys.push_back(poly);
    }
    return polys;
}

HalfEdgeMesh Welded(const SharedMesh& m, const std::vector<uint32_t>& polys = {}) {
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, polys, false, 0.001f));
    return hem;
}

// The island's structure on its own mesh against the one it has among the
// rest: faces and wedges in the same flood order, each with the same loops,
// corners, UVs and border.
void ExpectSameStructure(const vesk_uv::IslandSubmesh& own, const SharedMesh& m, const HalfEdgeMesh& hem,
                         uint32_t island) {
    const std::vector<uint32_t>& bigFaces = hem.GetIslandFaces(island);
    const std::vector<uint32_t>& faces = own.hem.GetIslandFaces(own.island);
    ASSERT_EQ(faces.size(), bigFaces.size());
    for (size_t k = 0; k < faces.size(); ++k) {
        const HalfEdgeMesh::Face& f = own.hem.faces[faces[k]];
        const HalfEdgeMesh::Face& g = hem.faces[bigFaces[k]];
        ASSERT_EQ(f.halfEdgeCount, g.halfEdgeCount);
        EXPECT_EQ(own.loops[f.firstHalfEdge], g.firstHalfEdge);
        EXPECT_EQ(own.polys[faces[k]], bigFaces[k]);
        for (uint32_t i = 0; i < f.halfEdgeCount; ++i) {
            const HalfEdgeMesh::HalfEdge& a = own.hem.halfEdges[f.firstHalfEdge + i];
            const HalfEdgeMesh::HalfEdge& b = hem.halfEdges[g.firstHalfEdge + i];
            EXPECT_EQ(own.edges[a.edge], b.edge);
            EXPECT_EQ(a.uvTwin == HalfEdgeMesh::INVALID_INDEX, b.uvTwin == HalfEdgeMesh::INVALID_INDEX);
            if (a.uvTwin != HalfEdgeMesh::INVALID_INDEX) {
                EXPECT_EQ(own.loops[a.uvTwin], b.uvTwin);
            }
            // A geometric twin only inside the island: one outside it
            // (across a seam) is a polygon the small mesh has not.
            const bool innerTwin = b.twin != HalfEdgeMesh::INVALID_INDEX && hem.faces[hem.halfEdges[b.twin].face].island == island;
            EXPECT_EQ(a.twin != HalfEdgeMesh::INVALID_INDEX, innerTwin);
            if (innerTwin && a.twin != HalfEdgeMesh::INVALID_INDEX) {
                EXPECT_EQ(own.loops[a.twin], b.twin);
            }
            for (int d = 0; d < 3; ++d)
                EXPECT_EQ((*own.mesh.positions)[3ull * a.vertex + d], (*m.positions)[3ull * b.vertex + d]);
        }
    }
    const std::vector<uint32_t>& bigWedges = hem.GetIslandWedges(island);
    const std::vector<uint32_t>& wedges = own.hem.GetIslandWedges(own.island);
    ASSERT_EQ(wedges.size(), bigWedges.size());
    for (size_t k = 0; k < wedges.size(); ++k) {
        const HalfEdgeMesh::Wedge& w = own.hem.wedges[wedges[k]];
        const HalfEdgeMesh::Wedge& v = hem.wedges[bigWedges[k]];
        ASSERT_EQ(w.cornerCount, v.cornerCount);
        EXPECT_EQ(w.onBoundary, v.onBoundary);
        EXPECT_EQ(std::memcmp(&w.u, &v.u, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&w.v, &v.v, sizeof(float)), 0);
        for (uint32_t i = 0; i < w.cornerCount; ++i)
            EXPECT_EQ(own.loops[own.hem.wedgeCorners[w.firstCorner + i]], hem.wedgeCorners[v.firstCorner + i]);
    }
}

// The seamed grid with fins (triangles out of its plane, UVs of their own)
// on the side between vertices `a` and `b`.
SharedMesh SeamedGridWithFins(int32_t a, int32_t b, int fins) {
    const SharedMesh grid = SeamedGrid();
    std::vector<float> pos(grid.positions->begin(), grid.positions->end());
    PolyList polys = PolysOf(grid);
    std::vector<float> uvs = grid.uvs;
    for (int fin = 0; fin < fins; ++fin) {
        pos.insert(pos.end(), {0.5f, -1.0f, fin ? 1.0f : -1.0f});
        polys.push_back({b, a, int32_t(pos.size() / 3 - 1)});
        uvs.insert(uvs.end(), {0.05f, -0.5f, 0.0f, -0.5f, 0.02f, -0.6f});
    }
    SharedMesh m = MakeMesh(pos, polys, uvs);
    for (int y = 0; y < 4; ++y) SetSeam(m, y * 11 + 3, (y + 1) * 11 + 3);
    return m;
}

}  // namespace

TEST(IslandSubmesh, AnIslandOnItsOwnMeshHasTheStructureItHasAmongTheRest) {
    const SharedMesh m = SeamedGrid();
    const HalfEdgeMesh hem = Welded(m);
    ASSERT_EQ(hem.islandCount, 2u);
    ASSERT_EQ(hem.GetIslandFaces(0).size(), 24u);
    vesk_uv::IslandSubmesh own;
    ASSERT_TRUE(own.Extract(m, hem, 0));
    EXPECT_EQ(own.mesh.P, 24u);
    EXPECT_EQ(own.hem.islandCount, 1u);
    ExpectSameStructure(own, m, hem, 0);
}

// A side of more than two polygons welds nowhere. An island that holds one
// of them (a border side with fins outside) has the same structure on its
// own mesh, and so does the island across it; one that holds two running
// opposite ways (an inner side with a fin) would weld them there.
TEST(IslandSubmesh, AnIslandBesideASideOfMorePolygonsIsCopiedWhereItWeldsTheSame) {
    // The grid's first side, 0-1, with two fins: three polygons.
    {
        const SharedMesh m = SeamedGridWithFins(0, 1, 2);
        const HalfEdgeMesh hem = Welded(m);
        ASSERT_EQ(hem.islandCount, 4u);
        vesk_uv::IslandSubmesh own;
        ASSERT_TRUE(own.Extract(m, hem, 0));
        ExpectSameStructure(own, m, hem, 0);
        // A fin alone: its side welds nowhere on either mesh.
        const uint32_t fin = hem.faces[m.P - 1].island;
        ASSERT_TRUE(own.Extract(m, hem, fin));
        EXPECT_EQ(own.mesh.P, 1u);
        ExpectSameStructure(own, m, hem, fin);
    }
    // A fin on the inner side 1-12 of the left island: two of the island's
    // triangles meet there, which its own mesh pairs unless a stand-in for
    // the fin shares the side.
    {
        const SharedMesh m = SeamedGridWithFins(1, 12, 1);
        const HalfEdgeMesh hem = Welded(m);
        ASSERT_EQ(hem.islandCount, 3u);
        vesk_uv::IslandSubmesh own;
        ASSERT_TRUE(own.CopyPolygons(m, hem, 0, true));
        EXPECT_EQ(own.mesh.P, 25u);
        EXPECT_EQ(own.polys.size(), 24u);
        EXPECT_EQ(own.loops.size(), 72u);
        ASSERT_EQ(own.ownPolys.size(), 24u);
        ASSERT_TRUE(own.hem.Build(own.mesh, own.ownPolys, false, 0.001f));
        EXPECT_EQ(own.hem.islandCount, 1u);
        ExpectSameStructure(own, m, hem, 0);
        // Without stand-ins it is copied as it comes where nothing needs one.
        ASSERT_TRUE(own.CopyPolygons(m, hem, 1, true));
        EXPECT_TRUE(own.ownPolys.empty());
        EXPECT_EQ(own.mesh.P, hem.GetIslandFaces(1).size());
    }
}

TEST(IslandSubmesh, AnIslandThatWouldNotBeTheSameOnItsOwnIsLeftOnTheBigMesh) {
    vesk_uv::IslandSubmesh own;
    // Welded across a side to polygons the structure left out.
    {
        const SharedMesh m = TriangleGrid(10, 4, [](int x, int y) { return std::pair{0.05f * x, 0.05f * y}; });
        std::vector<uint32_t> left;
        for (uint32_t p = 0; p < m.P; ++p)
            if ((p / 2) % 10 < 3) left.push_back(p);
        const HalfEdgeMesh hem = Welded(m, left);
        ASSERT_EQ(hem.islandCount, 1u);
        EXPECT_FALSE(own.Extract(m, hem, 0));
        EXPECT_EQ(own.mesh.P, 0u);
    }
    // A fin on the inner side 1-12 of the left island: non-manifold on the
    // big mesh, a weld between two of the island's triangles on its own.
    {
        const SharedMesh m = SeamedGridWithFins(1, 12, 1);
        const HalfEdgeMesh hem = Welded(m);
        ASSERT_EQ(hem.islandCount, 3u);
        EXPECT_FALSE(own.Extract(m, hem, 0));
        EXPECT_FALSE(own.CopyPolygons(m, hem, 0, false));
        EXPECT_EQ(own.mesh.P, 0u);
        // The island away from the fin is copied.
        EXPECT_TRUE(own.Extract(m, hem, 1));
    }
}

// Every record of two structures, field by field.
void ExpectSameRecords(const HalfEdgeMesh& a, const HalfEdgeMesh& b) {
    ASSERT_EQ(a.halfEdges.size(), b.halfEdges.size());
    for (size_t h = 0; h < a.halfEdges.size(); ++h) {
        const HalfEdgeMesh::HalfEdge &x = a.halfEdges[h], &y = b.halfEdges[h];
        EXPECT_EQ(x.vertex, y.vertex) << h;
        EXPECT_EQ(x.wedge, y.wedge) << h;
        EXPECT_EQ(x.face, y.face) << h;
        EXPECT_EQ(x.edge, y.edge) << h;
        EXPECT_EQ(x.next, y.next) << h;
        EXPECT_EQ(x.prev, y.prev) << h;
        EXPECT_EQ(x.twin, y.twin) << h;
        EXPECT_EQ(x.uvTwin, y.uvTwin) << h;
    }
    ASSERT_EQ(a.faces.size(), b.faces.size());
    for (size_t f = 0; f < a.faces.size(); ++f) {
        EXPECT_EQ(a.faces[f].firstHalfEdge, b.faces[f].firstHalfEdge) << f;
        EXPECT_EQ(a.faces[f].halfEdgeCount, b.faces[f].halfEdgeCount) << f;
        EXPECT_EQ(a.faces[f].island, b.faces[f].island) << f;
        EXPECT_EQ(a.faces[f].active, b.faces[f].active) << f;
    }
    ASSERT_EQ(a.wedges.size(), b.wedges.size());
    for (size_t w = 0; w < a.wedges.size(); ++w) {
        const HalfEdgeMesh::Wedge &x = a.wedges[w], &y = b.wedges[w];
        EXPECT_EQ(x.vertex, y.vertex) << w;
        EXPECT_EQ(x.seedHalfEdge, y.seedHalfEdge) << w;
        EXPECT_EQ(x.island, y.island) << w;
        EXPECT_EQ(std::memcmp(&x.u, &y.u, sizeof(float)), 0) << w;
        EXPECT_EQ(std::memcmp(&x.v, &y.v, sizeof(float)), 0) << w;
        EXPECT_EQ(x.firstCorner, y.firstCorner) << w;
        EXPECT_EQ(x.cornerCount, y.cornerCount) << w;
        EXPECT_EQ(x.onBoundary, y.onBoundary) << w;
        EXPECT_EQ(x.weldedToInactive, y.weldedToInactive) << w;
    }
    EXPECT_TRUE(std::equal(a.wedgeCorners.begin(), a.wedgeCorners.end(), b.wedgeCorners.begin(), b.wedgeCorners.end()));
    EXPECT_EQ(a.edgeFlags, b.edgeFlags);
    EXPECT_TRUE(std::equal(a.vertexHalfEdgeOffsets.begin(), a.vertexHalfEdgeOffsets.end(),
                           b.vertexHalfEdgeOffsets.begin(), b.vertexHalfEdgeOffsets.end()));
    EXPECT_TRUE(std::equal(a.vertexHalfEdges.begin(), a.vertexHalfEdges.end(), b.vertexHalfEdges.begin(),
                           b.vertexHalfEdges.end()));
    EXPECT_EQ(a.islandCount, b.islandCount);
    EXPECT_EQ(a.islandFaces, b.islandFaces);
    EXPECT_EQ(a.islandWedges, b.islandWedges);
    EXPECT_EQ(a.hasInactiveFaces, b.hasInactiveFaces);
}

// The structure taken over an island's copy serves the first cut's
// structure as one a build made would: rebuilt over the copy's polygons
// after a seam parts the island, it is what a build over them makes,
// record for record.
TEST(IslandSubmesh, TheTakenStructureRebuiltAfterACutIsWhatABuildMakes) {
    SharedMesh seamed = TriangleGrid(40, 12, [](int x, int y) { return std::pair{0.02f * x + 0.001f * y, 0.02f * y}; });
    // Two islands: columns 0-8 and 8-40.
    for (int y = 0; y < 12; ++y) SetSeam(seamed, y * 41 + 8, (y + 1) * 41 + 8);
    const HalfEdgeMesh hem = Welded(seamed);
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t right = hem.faces[seamed.P - 1].island;
    vesk_uv::IslandSubmesh own;
    ASSERT_TRUE(own.CopyPolygons(seamed, hem, right, false));
    ASSERT_TRUE(own.TakeStructure(hem, right));
    ASSERT_EQ(own.hem.faces.size(), size_t(own.mesh.P));
    // A cut across the copy at column 25, and a slit into it at column 33.
    const std::vector<int32_t>& ev = *seamed.edges;
    uint32_t cut = 0;
    for (size_t i = 0; i < own.edges.size(); ++i) {
        const int32_t a = ev[2ull * own.edges[i]], b = ev[2ull * own.edges[i] + 1];
        const bool vertical = a % 41 == b % 41;
        const bool across = vertical && a % 41 == 25;
        const bool slit = vertical && a % 41 == 33 && std::max(a, b) / 41 <= 5;
        if (across || slit) {
            own.mesh.seams[i] = 1;
            ++cut;
        }
    }
    ASSERT_EQ(cut, 12u + 5u);
    std::vector<uint32_t> polys(own.mesh.P);
    for (uint32_t p = 0; p < own.mesh.P; ++p) polys[p] = p;
    HalfEdgeMesh rebuilt, built;
    ASSERT_TRUE(rebuilt.RebuildOver(own.hem, own.mesh, polys, false, 0.001f));
    ASSERT_TRUE(built.Build(own.mesh, polys, false, 0.001f));
    EXPECT_EQ(built.islandCount, 2u);
    ExpectSameRecords(rebuilt, built);
}

// The structure over an island's copy, taken from the big one, is the one a
// build over the copy makes, record for record; where the big structure no
// longer matches the copy's seams it is not taken, and the copy gets its
// build.
TEST(IslandSubmesh, TheStructureTakenFromTheBigMeshIsTheOneABuildMakes) {
    // A wider grid of quads and triangles, seamed into islands of several
    // shapes, with a fin on a border side (three polygons there).
    auto quadsAndFins = [] {
        const SharedMesh grid = TriangleGrid(30, 20, [](int x, int y) {
            return std::pair{0.02f * x + 0.001f * y * y, 0.02f * y + 0.0005f * x};
        });
        std::vector<float> pos(grid.positions->begin(), grid.positions->end());
        PolyList tris = PolysOf(grid), polys;
        std::vector<float> uvs;
        // Every third pair of triangles in a row joined into a quad.
        for (size_t t = 0; t < tris.size(); t += 2) {
            const bool quad = (t / 2) % 3 == 0;
            const std::vector<std::vector<int32_t>> kept =
                quad ? std::vector<std::vector<int32_t>>{{tris[t][0], tris[t][1], tris[t][2], tris[t + 1][2]}}
                     : std::vector<std::vector<int32_t>>{tris[t], tris[t + 1]};
            for (const auto& poly : kept) {
                polys.push_back(poly);
                for (int32_t v : poly) uvs.insert(uvs.end(), {0.02f * (v % 31) + 0.001f * (v / 31), 0.02f * (v / 31)});
            }
        }
        pos.insert(pos.end(), {0.5f, -1.0f, 1.0f});
        polys.push_back({1, 0, int32_t(pos.size() / 3 - 1)});
        uvs.insert(uvs.end(), {0.05f, -0.5f, 0.0f, -0.5f, 0.02f, -0.6f});
        SharedMesh m = MakeMesh(pos, polys, uvs);
        for (int y = 0; y < 20; ++y) SetSeam(m, y * 31 + 11, (y + 1) * 31 + 11);
        for (int x = 11; x < 30; ++x) SetSeam(m, 9 * 31 + x, 9 * 31 + x + 1);
        // A slit into the left island from its border.
        for (int y = 0; y < 6; ++y) SetSeam(m, y * 31 + 4, (y + 1) * 31 + 4);
        return m;
    };
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool splitByUV;
    };
    std::vector<Case> cases;
    cases.push_back({"seamed grid", SeamedGrid(), false});
    cases.push_back({"fins on a border side", SeamedGridWithFins(0, 1, 2), false});
    cases.push_back({"quads, fin and slit", quadsAndFins(), false});
    cases.push_back({"islands split by UVs", quadsAndFins(), true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(c.mesh, {}, c.splitByUV, 0.001f));
        ASSERT_GE(hem.islandCount, 2u);
        uint32_t taken = 0;
        for (uint32_t i = 0; i < hem.islandCount; ++i) {
            vesk_uv::IslandSubmesh own;
            if (!own.CopyPolygons(c.mesh, hem, i, false)) continue;
            HalfEdgeMesh built;
            ASSERT_TRUE(built.Build(own.mesh, {}, false, 0.001f));
            // The rows taken, the welds made from the copy's seams: a build.
            HalfEdgeMesh fromRows;
            ASSERT_TRUE(own.BuildFromRows(hem, i, fromRows)) << i;
            ExpectSameRecords(fromRows, built);
            // A structure split by UVs holds islands the seams alone do not
            // make: never taken where a build would weld them.
            if (!own.TakeStructure(hem, i)) {
                EXPECT_TRUE(c.splitByUV || built.islandCount != 1) << i;
                continue;
            }
            ++taken;
            ExpectSameRecords(own.hem, built);
        }
        EXPECT_GT(taken, 0u);
    }
    // A seam set inside an island after its structure was built, and UVs
    // moved since: the copy's structure follows its own seams and UVs.
    SharedMesh m = quadsAndFins();
    const HalfEdgeMesh hem = Welded(m);
    const uint32_t left = hem.faces[0].island;
    for (float& x : m.uvs) x = 0.5f * x + 0.25f;
    {
        vesk_uv::IslandSubmesh own;
        ASSERT_TRUE(own.CopyPolygons(m, hem, left, false));
        ASSERT_TRUE(own.TakeStructure(hem, left));
        HalfEdgeMesh built;
        ASSERT_TRUE(built.Build(own.mesh, {}, false, 0.001f));
        ExpectSameRecords(own.hem, built);
    }
    // A slit cut since from the border: the structure is not taken, but its
    // rows are, and the welds come from the copy's seams.
    for (int y = 0; y < 5; ++y) SetSeam(m, y * 31 + 2, (y + 1) * 31 + 2);
    vesk_uv::IslandSubmesh own;
    ASSERT_TRUE(own.CopyPolygons(m, hem, left, false));
    EXPECT_FALSE(own.TakeStructure(hem, left));
    EXPECT_EQ(own.hem.islandCount, 0u);
    HalfEdgeMesh built, fromRows;
    ASSERT_TRUE(built.Build(own.mesh, {}, false, 0.001f));
    ASSERT_TRUE(own.BuildFromRows(hem, left, fromRows));
    ExpectSameRecords(fromRows, built);
    // A cut that parts the island: two islands, as the build finds them.
    for (int y = 5; y < 20; ++y) SetSeam(m, y * 31 + 2, (y + 1) * 31 + 2);
    vesk_uv::IslandSubmesh parted;
    ASSERT_TRUE(parted.CopyPolygons(m, hem, left, false));
    HalfEdgeMesh builtParts, partsFromRows;
    ASSERT_TRUE(builtParts.Build(parted.mesh, {}, false, 0.001f));
    EXPECT_EQ(builtParts.islandCount, 2u);
    ASSERT_TRUE(parted.BuildFromRows(hem, left, partsFromRows));
    ExpectSameRecords(partsFromRows, builtParts);
}

// A large island is copied on the team: the same copy as on one thread,
// record for record, and the same structure as among the rest.
TEST(IslandSubmesh, ALargeIslandIsCopiedOnTheTeamAsOnOneThread) {
    SharedMesh m = TriangleGrid(180, 60, [](int x, int y) { return std::pair{0.004f * x + 0.0001f * y, 0.004f * y}; });
    // Islands of 20,400 faces (copied on the team) and 1,200, the seam
    // running down the grid.
    for (int y = 0; y < 60; ++y) SetSeam(m, y * 181 + 170, (y + 1) * 181 + 170);
    const HalfEdgeMesh hem = Welded(m);
    ASSERT_EQ(hem.islandCount, 2u);
    const int team = omp_get_max_threads();
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        vesk_uv::IslandSubmesh wide, alone;
        omp_set_num_threads(std::max(team, 4));
        ASSERT_TRUE(wide.Extract(m, hem, i));
        omp_set_num_threads(1);
        ASSERT_TRUE(alone.Extract(m, hem, i));
        omp_set_num_threads(team);
        ExpectSameStructure(wide, m, hem, i);
        EXPECT_EQ(wide.polys, alone.polys);
        EXPECT_EQ(wide.loops, alone.loops);
        EXPECT_EQ(wide.edges, alone.edges);
        EXPECT_EQ(wide.seams, alone.seams);
        EXPECT_EQ(wide.mesh.V, alone.mesh.V);
        EXPECT_EQ(wide.mesh.E, alone.mesh.E);
        EXPECT_EQ(*wide.mesh.positions, *alone.mesh.positions);
        EXPECT_EQ(*wide.mesh.loop_verts, *alone.mesh.loop_verts);
        EXPECT_EQ(*wide.mesh.poly_sizes, *alone.mesh.poly_sizes);
        EXPECT_EQ(*wide.mesh.quad_split, *alone.mesh.quad_split);
        EXPECT_EQ(*wide.mesh.edges, *alone.mesh.edges);
        EXPECT_EQ(wide.mesh.uvs, alone.mesh.uvs);
        ExpectSameRecords(wide.hem, alone.hem);
    }
}

TEST(IslandSubmesh, WritingBackTakesTheIslandsUVsAndOnlyTheSeamsTheWorkChanged) {
    SharedMesh m = SeamedGrid();
    const HalfEdgeMesh hem = Welded(m);
    vesk_uv::IslandSubmesh own;
    ASSERT_TRUE(own.Extract(m, hem, 0));
    for (float& x : own.mesh.uvs) x += 1.0f;
    // The work sets an inner seam; meanwhile a neighbour's work clears a
    // border seam on the big mesh, which this island's write leaves.
    const int32_t inner = FindEdge(m, 1 * 11 + 1, 2 * 11 + 1), border = FindEdge(m, 3, 11 + 3);
    ASSERT_GE(inner, 0);
    ASSERT_GE(border, 0);
    const auto at = std::find(own.edges.begin(), own.edges.end(), uint32_t(inner));
    ASSERT_NE(at, own.edges.end());
    own.mesh.seams[size_t(at - own.edges.begin())] = 1;
    m.seams[size_t(border)] = 0;
    const std::vector<float> before = m.uvs;
    own.WriteBack(m);
    EXPECT_EQ(m.seams[size_t(inner)], 1);
    EXPECT_EQ(m.seams[size_t(border)], 0);
    std::vector<uint8_t> island(m.L, 0);
    for (size_t k = 0; k < own.loops.size(); ++k) {
        island[own.loops[k]] = 1;
        EXPECT_EQ(m.uvs[2 * own.loops[k]], own.mesh.uvs[2 * k]);
        EXPECT_EQ(m.uvs[2 * own.loops[k] + 1], own.mesh.uvs[2 * k + 1]);
    }
    for (uint32_t l = 0; l < m.L; ++l)
        if (!island[l]) {
            EXPECT_EQ(std::memcmp(&m.uvs[2 * l], &before[2 * l], 2 * sizeof(float)), 0);
        }
}

namespace {

void ExpectSameVerdict(const vesk_uv::StoredIslandVerdict& a, const vesk_uv::StoredIslandVerdict& b) {
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.flipped, b.flipped);
    EXPECT_EQ(a.collapsed, b.collapsed);
    EXPECT_EQ(a.thin, b.thin);
    EXPECT_EQ(a.needles, b.needles);
    EXPECT_EQ(a.crossings, b.crossings);
    EXPECT_EQ(a.flippedFlat, b.flippedFlat);
    EXPECT_EQ(a.flat, b.flat);
    EXPECT_EQ(a.bentQuads, b.bentQuads);
    EXPECT_EQ(a.borderLoops, b.borderLoops);
    EXPECT_EQ(a.misorientedLoops, b.misorientedLoops);
    EXPECT_EQ(std::memcmp(&a.gap, &b.gap, sizeof(double)), 0);
    EXPECT_EQ(a.badFaces, b.badFaces);
    EXPECT_EQ(a.crossingHalfEdges, b.crossingHalfEdges);
    EXPECT_EQ(a.crossingPairs, b.crossingPairs);
    EXPECT_EQ(a.firstCrossingA, b.firstCrossingA);
    EXPECT_EQ(a.firstCrossingB, b.firstCrossingB);
    EXPECT_EQ(a.detailed, b.detailed);
    EXPECT_EQ(a.crossingsWithoutMargin, b.crossingsWithoutMargin);
}

}  // namespace

// The left island of the seamed grid, its border corner at (0, 2) pulled
// across the island past its seam side: triangles turned over and border
// sides crossing. Its detailed verdict on the big mesh, named on its copy,
// is the verdict a check of the copy gives, lists, pairs and all (the
// island's faces lie among the other's, so every name changes); a verdict
// naming a face of the other island is refused and left as it came.
TEST(IslandSubmesh, AVerdictOnTheBigMeshNamedOnTheCopyIsTheCopysOwn) {
    SharedMesh m = SeamedGrid();
    const HalfEdgeMesh probe = Welded(m);
    const uint32_t pulled = 2 * 11 + 0;
    for (uint32_t l = 0; l < m.L; ++l)
        if (uint32_t((*m.loop_verts)[l]) == pulled) {
            m.uvs[2ull * l] = 0.27f;
            m.uvs[2ull * l + 1] = 0.13f;
        }
    const HalfEdgeMesh hem = Welded(m);
    ASSERT_EQ(hem.islandCount, probe.islandCount);
    const uint32_t island = hem.faces[0].island;
    const vesk_uv::StoredIslandVerdict onBig =
        vesk_uv::CheckStoredIsland(m, hem, island, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_GT(onBig.flipped, 0u);
    ASSERT_FALSE(onBig.badFaces.empty());
    ASSERT_GE(onBig.crossingPairs.size(), 2u);
    ASSERT_NE(onBig.firstCrossingA, 0xFFFFFFFFu);
    vesk_uv::IslandSubmesh own;
    ASSERT_TRUE(own.Extract(m, hem, island));
    // The names differ on the copy.
    ASSERT_NE(own.loops.back(), uint32_t(own.loops.size() - 1));
    vesk_uv::StoredIslandVerdict named = onBig;
    ASSERT_TRUE(own.NameOnCopy(hem, named));
    const vesk_uv::StoredIslandVerdict onCopy =
        vesk_uv::CheckStoredIsland(own.mesh, own.hem, own.island, true, vesk_uv::kStoredLayoutMargin);
    ExpectSameVerdict(named, onCopy);
    EXPECT_NE(named.crossingPairs, onBig.crossingPairs);

    uint32_t other = 0;
    while (other < hem.faces.size() && hem.faces[other].island == island) ++other;
    ASSERT_LT(other, hem.faces.size());
    vesk_uv::StoredIslandVerdict stray = onBig;
    stray.badFaces.push_back(other);
    EXPECT_FALSE(own.NameOnCopy(hem, stray));
    EXPECT_EQ(stray.badFaces.back(), other);
    ExpectSameVerdict(vesk_uv::StoredIslandVerdict(stray), [&] {
        vesk_uv::StoredIslandVerdict v = onBig;
        v.badFaces.push_back(other);
        return v;
    }());
    vesk_uv::StoredIslandVerdict strayPair = onBig;
    strayPair.crossingPairs.back().second = hem.faces[other].firstHalfEdge;
    EXPECT_FALSE(own.NameOnCopy(hem, strayPair));
    EXPECT_EQ(strayPair.crossingPairs.front(), onBig.crossingPairs.front());
}

// The folded island of the test above cut as the only island of its mesh
// (worked on where it lies) and beside a larger valid one (on a mesh of its
// own): the same seams and bits. Also with a fin on one of its inner sides,
// which only a stand-in on its own mesh keeps unwelded.
TEST(IslandSubmesh, AnIslandCutOnItsOwnMeshComesOutAsOnTheBigMesh) {
    auto folded = [](int x, int y) {
        const int fx = x <= 16 ? x : 32 - x;
        return std::pair{0.05f * fx, 0.05f * y};
    };
    for (const bool fin : {false, true}) {
        SCOPED_TRACE(fin ? "with a fin" : "no fin");
        const SharedMesh grid = TriangleGrid(24, 8, folded);
        std::vector<float> pos(grid.positions->begin(), grid.positions->end());
        PolyList polys = PolysOf(grid);
        std::vector<float> uvs = grid.uvs;
        if (fin) {
            // On the inner side between vertices 1 and 26.
            pos.insert(pos.end(), {1.0f, 0.5f, 1.0f});
            polys.push_back({26, 1, int32_t(pos.size() / 3 - 1)});
            uvs.insert(uvs.end(), {3.0f, 0.0f, 3.05f, 0.0f, 3.02f, 0.05f});
        }
        SharedMesh alone = MakeMesh(pos, polys, uvs);
        const SharedMesh other =
            TriangleGrid(30, 8, [](int x, int y) { return std::pair{3.0f + 0.05f * x, 0.05f * y}; });
        for (size_t i = 0; i < other.positions->size(); i += 3)
            pos.insert(pos.end(), {(*other.positions)[i] + 40.0f, (*other.positions)[i + 1], (*other.positions)[i + 2]});
        for (uint32_t p = 0, l = 0; p < other.P; ++p) {
            std::vector<int32_t> poly;
            for (int32_t k = 0; k < (*other.poly_sizes)[p]; ++k)
                poly.push_back((*other.loop_verts)[l++] + int32_t(alone.V));
            polys.push_back(poly);
        }
        uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());
        SharedMesh beside = MakeMesh(pos, polys, uvs);
        vesk_uv::IslandGuaranteeOptions options;
        options.largeIslandWedges = 0;
        options.foldedPartFaces = 64;
        const HalfEdgeMesh hemAlone = Welded(alone), hemBeside = Welded(beside);
        ASSERT_EQ(hemBeside.islandCount, fin ? 3u : 2u);
        // Beside the larger island it is copied (with the fin, only with a
        // stand-in); alone it is all of its mesh but the fin.
        vesk_uv::IslandSubmesh probe;
        EXPECT_EQ(probe.Extract(beside, hemBeside, 0), !fin);
        ASSERT_TRUE(probe.Extract(beside, hemBeside, 0, true));
        EXPECT_EQ(probe.mesh.P, grid.P + (fin ? 1 : 0));
        const vesk_uv::IslandGuaranteeReport a = vesk_uv::EnsureValidIslands(alone, hemAlone, {}, options, nullptr);
        const vesk_uv::IslandGuaranteeReport b = vesk_uv::EnsureValidIslands(beside, hemBeside, {}, options, nullptr);
        EXPECT_EQ(a.cutIslands, 1u);
        EXPECT_EQ(a.invalid, 0u);
        EXPECT_EQ(b.cutIslands, a.cutIslands);
        EXPECT_EQ(b.cutEdges, a.cutEdges);
        EXPECT_EQ(b.cutSteps, a.cutSteps);
        EXPECT_EQ(b.invalid, a.invalid);
        ASSERT_GE(beside.seams.size(), alone.seams.size());
        EXPECT_TRUE(std::equal(alone.seams.begin(), alone.seams.end(), beside.seams.begin()));
        EXPECT_EQ(std::memcmp(alone.uvs.data(), beside.uvs.data(), alone.uvs.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(beside.uvs.data() + alone.uvs.size(), other.uvs.data(), other.uvs.size() * sizeof(float)),
                  0);
    }
}

// A piece left by a cut that is cut again moves to a mesh of its own
// polygons when it holds under a share of the one it lies on (half, by
// default; here any smaller piece moves, or none): the spirals' second cut
// and its parts, on the small mesh or where they lay, give the same seams,
// bits and report.
TEST(IslandSubmesh, APieceCutAgainOnAMeshOfItsOwnComesOutAsWhereItLay) {
    for (const auto& [overlap, widen] : {std::pair{16, 0.03}, std::pair{24, 0.1}, std::pair{30, 0.03}}) {
        SCOPED_TRACE(testing::Message() << "overlap " << overlap << ", widen " << widen);
        const SharedMesh start = Finish(SpiralOverItsStart(48, overlap, widen));
        const HalfEdgeMesh hem = IslandsOf(start);
        ASSERT_EQ(hem.islandCount, 1u);
        auto cut = [&](double share, SharedMesh& m) {
            m = start;
            vesk_uv::IslandGuaranteeOptions options;
            options.largeIslandWedges = 8;
            options.ownMeshBelowShare = share;
            return vesk_uv::EnsureValidIslands(m, hem, {}, options, nullptr);
        };
        SharedMesh there, own;
        const vesk_uv::IslandGuaranteeReport a = cut(0.0, there), b = cut(1.0, own);
        EXPECT_EQ(a.ownMeshPieces, 0u);
        EXPECT_GE(b.ownMeshPieces, 1u);
        EXPECT_EQ(a.cutSteps, 2u);
        EXPECT_EQ(b.cutSteps, a.cutSteps);
        EXPECT_EQ(b.cutEdges, a.cutEdges);
        EXPECT_EQ(b.invalid, a.invalid);
        EXPECT_EQ(b.fallbacks, a.fallbacks);
        EXPECT_EQ(own.seams, there.seams);
        ASSERT_EQ(own.uvs.size(), there.uvs.size());
        EXPECT_EQ(std::memcmp(own.uvs.data(), there.uvs.data(), own.uvs.size() * sizeof(float)), 0);
        EXPECT_EQ(JudgeMesh(own).invalidIslands, 0u);
    }
}

// An island holding a large share of its mesh is numbered by a row over the
// mesh's vertices and edges, a small one by sorting its own: the island of a
// seamed grid, alone with its neighbour and then among thousands of loose
// triangles after them, comes out as one small mesh, number for number.
TEST(IslandSubmesh, AnIslandIsCopiedTheSameWhateverShareOfItsMeshItHolds) {
    const SharedMesh grid = SeamedGrid();
    std::vector<float> pos(grid.positions->begin(), grid.positions->end());
    PolyList polys = PolysOf(grid);
    std::vector<float> uvs = grid.uvs;
    for (int t = 0; t < 2000; ++t) {
        const float x = 5.0f + 0.1f * float(t % 20), y = 0.1f * float(t / 20);
        const int32_t v = int32_t(pos.size() / 3);
        pos.insert(pos.end(), {x, y, 0.0f, x + 0.05f, y, 0.0f, x, y + 0.05f, 0.0f});
        polys.push_back({v, v + 1, v + 2});
        uvs.insert(uvs.end(), {x, y, x + 0.05f, y, x, y + 0.05f});
    }
    SharedMesh crowded = MakeMesh(pos, polys, uvs);
    for (int y = 0; y < 4; ++y) SetSeam(crowded, y * 11 + 3, (y + 1) * 11 + 3);
    const HalfEdgeMesh few = Welded(grid), many = Welded(crowded);
    ASSERT_EQ(many.islandCount, 2002u);
    for (uint32_t island : {0u, 1u}) {
        // Each of the grid's two islands is a large share of the grid and a
        // small one of the crowded mesh.
        ASSERT_GE(32 * few.GetIslandFaces(island).size(), grid.P);
        ASSERT_LT(32 * many.GetIslandFaces(island).size(), crowded.P);
        ASSERT_EQ(many.GetIslandFaces(island), few.GetIslandFaces(island));
        vesk_uv::IslandSubmesh a, b;
        ASSERT_TRUE(a.Extract(grid, few, island));
        ASSERT_TRUE(b.Extract(crowded, many, island));
        EXPECT_EQ(a.mesh.V, b.mesh.V);
        EXPECT_EQ(a.mesh.L, b.mesh.L);
        EXPECT_EQ(a.mesh.P, b.mesh.P);
        EXPECT_EQ(a.mesh.E, b.mesh.E);
        EXPECT_EQ(*a.mesh.positions, *b.mesh.positions);
        EXPECT_EQ(*a.mesh.loop_verts, *b.mesh.loop_verts);
        EXPECT_EQ(*a.mesh.poly_sizes, *b.mesh.poly_sizes);
        EXPECT_EQ(*a.mesh.edges, *b.mesh.edges);
        EXPECT_EQ(a.mesh.seams, b.mesh.seams);
        EXPECT_EQ(a.mesh.uvs, b.mesh.uvs);
        EXPECT_EQ(a.loops, b.loops);
        EXPECT_EQ(a.edges, b.edges);
        EXPECT_EQ(a.hem.GetIslandWedges(a.island).size(), b.hem.GetIslandWedges(b.island).size());
    }
}

namespace {

// The global steps of a relax of the grid's one island, as the solver's
// debug lines name them: how many factorised the matrix anew, and how many
// ran the PCG on the last factor.
struct StepSolves {
    int refactors = 0, stalePcgs = 0;
};

StepSolves CountStepSolves(const std::string& log) {
    StepSolves s;
    for (size_t at = log.find("[SLIM] it="); at != std::string::npos; at = log.find("[SLIM] it=", at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("solver=LDLT-refactor ") != std::string::npos) ++s.refactors;
        if (line.find("solver=FPCG ") != std::string::npos) ++s.stalePcgs;
    }
    return s;
}

StepSolves RelaxLogged(SharedMesh& m, SlimHyperparameters params, int iterations) {
    SlimOptimizer opt;
    opt.params = params;
    opt.params.debugLog = true;
    std::vector<uint32_t> polys(m.P);
    for (uint32_t p = 0; p < m.P; ++p) polys[p] = p;
    testing::internal::CaptureStderr();
    const bool ran = vesk_uv::RelaxPolygons(m, polys, opt, iterations);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    return CountStepSolves(log);
}

}  // namespace

// A part's relax starts from a new layout far from relaxed: here a grid of
// 91 x 91 vertices (above the bound) laid out squeezed to a quarter along
// v and sheared in waves. Its weights move far from step to step, and the
// relax factorises the matrix anew at every step, where the relax before it
// ran the PCG on the last factor (9-20 steps of it on a camel's 13,831-vertex
// part, at two to four times a factorisation's cost).
TEST(IslandGuarantee, APartsRelaxFactorisesEveryStepAnewWhereThePcgOnTheLastFactorWouldRun) {
    auto squeezed = [](int x, int y) {
        return std::pair{float(x) + 2.0f * std::sin(0.15f * float(y)), 0.25f * float(y)};
    };
    constexpr int kSteps = 4;
    const SlimHyperparameters part = vesk_uv::PartRelaxParameters();
    ASSERT_LE(part.factorEveryStepVertices, 91u * 91u);
    ASSERT_GT(part.factorEveryStepVertices, 0u);

    SharedMesh m = TriangleGrid(90, 90, squeezed);
    const StepSolves s = RelaxLogged(m, part, kSteps);
    EXPECT_EQ(s.refactors, kSteps);
    EXPECT_EQ(s.stalePcgs, 0);

    // The fixture shows what is spared: the same relax without a factor at
    // every step runs the PCG on the last one.
    SlimHyperparameters stale = part;
    stale.factorEveryStepVertices = 0;
    SharedMesh n = TriangleGrid(90, 90, squeezed);
    const StepSolves t = RelaxLogged(n, stale, kSteps);
    EXPECT_GT(t.stalePcgs, 0);
    EXPECT_EQ(t.refactors + t.stalePcgs, kSteps);
}

// An island above the untangler's bound laid out right but for a crushed
// spot: a few corners of a row of a 100 x 100 grid squeezed in UV onto the
// row below (squashed, far thinner than in 3D), and a needle hung on its
// border. The raise and the smoothing where it lies leave such a spot (they
// are not tried on such an island): it goes to its cuts as it lies, nothing
// raised, and its parts come out sound.
TEST(IslandGuarantee, ALargeIslandCrushedAtASpotWithANeedleGoesToItsCutsAndItsPartsComeOutSound) {
    constexpr int kN = 100;
    Builder b = GridBuilder(kN, kN, [](int x, int y) {
        const bool squeezed = y == kN / 2 && x >= kN / 2 && x <= kN / 2 + 2;
        return std::pair{0.1f + 0.05f * x, squeezed ? 0.1f + 0.05f * (y - 1) + 2e-6f : 0.1f + 0.05f * y};
    });
    // Below the side from (0, 0) to (1, 0), 4e-7 low: a needle in 3D,
    // laid out as it is.
    const int32_t apex = b.AddVertex(0.5, -4e-7, 0.025 * std::sin(0.7));
    b.polys.push_back({1, 0, apex});
    b.uvs.insert(b.uvs.end(), {0.15f, 0.1f, 0.1f, 0.1f, 0.125f, 0.1f - 2e-8f});
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::IslandGuaranteeOptions options;
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(options.largeIslandWedges));
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    const vesk_uv::StoredIslandVerdict low = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_EQ(low.needles, 1u);
    ASSERT_GT(low.thin, 2 * low.needles);
    ASSERT_EQ(low.collapsed, low.thin);
    ASSERT_EQ(low.flipped, 0u);
    ASSERT_EQ(low.crossings, 0u);

    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, options, nullptr);
    EXPECT_EQ(r.raised, 0u);
    EXPECT_EQ(r.cutIslands, 1u);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_TRUE(r.seamsChanged);
    EXPECT_GT(PartsSoundWithMargin(m), 1u);
}
