#include "core/mesh/uv_wedging_recheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/mesh/shared_mesh.h"
#include "core/mesh/uv_wedging.h"
#include "tests/support/mesh_builders.h"

namespace {

using namespace plyra::test;
using vesk_uv::BuildCanonicalUVWedging;
using vesk_uv::CanonicalUVWedgingResult;
using vesk_uv::CanonicalUVWedgingStillHolds;
using vesk_uv::UVWedgingApartPairs;

// A wedging and what the recheck reads of it: each wedge's loops in loop order.
struct Built {
    CanonicalUVWedgingResult wedging;
    UVWedgingApartPairs apart;
    std::vector<uint32_t> offsets, loops;
};

Built Build(const SharedMesh& mesh) {
    Built b;
    EXPECT_TRUE(BuildCanonicalUVWedging(mesh, PolyOffsets(mesh), nullptr, b.wedging, {}, &b.apart));
    b.offsets.assign(size_t(b.wedging.wedge_count) + 1, 0);
    for (int32_t w : b.wedging.loop_wedge)
        if (w >= 0) ++b.offsets[size_t(w) + 1];
    for (size_t w = 0; w < b.wedging.wedge_count; ++w) b.offsets[w + 1] += b.offsets[w];
    b.loops.resize(b.offsets.back());
    std::vector<uint32_t> at(b.offsets.begin(), b.offsets.end() - 1);
    for (uint32_t l = 0; l < mesh.L; ++l)
        if (const int32_t w = b.wedging.loop_wedge[l]; w >= 0) b.loops[at[size_t(w)]++] = l;
    return b;
}

bool Holds(const Built& b, const SharedMesh& mesh) {
    return CanonicalUVWedgingStillHolds(mesh.uvs, mesh.L, b.apart, b.offsets, b.loops);
}

bool SameWedging(const Built& a, const Built& b) {
    return a.wedging.wedge_count == b.wedging.wedge_count && a.wedging.loop_wedge == b.wedging.loop_wedge &&
           a.wedging.wedge_vertex == b.wedging.wedge_vertex;
}

// A 12 x 12 grid with a closed seam loop and, without any seam, a UV jump
// around rows 3 to 6 (their quads lifted by 0.5 in v): corners the UVs
// alone keep apart, and corners a seam keeps apart whatever the UVs.
constexpr uint32_t kN = 12;
SharedMesh JumpGrid() {
    SharedMesh mesh = MakeGrid(kN, kN, {.uvs = true, .seamLoop = true});
    for (uint32_t q = 3 * kN; q < 7 * kN; ++q)
        for (int k = 0; k < 4; ++k) mesh.uvs[8 * q + 2 * k + 1] += 0.5f;
    return mesh;
}

// Every corner moved with its wedge (as a relax moves them), by a shift of
// its own wedge's.
void MoveEveryWedge(SharedMesh& mesh, const Built& b, float size) {
    for (uint32_t l = 0; l < mesh.L; ++l) {
        const int32_t w = b.wedging.loop_wedge[l];
        mesh.uvs[2 * l] += size * std::sin(0.7f * float(w));
        mesh.uvs[2 * l + 1] += size * std::cos(1.3f * float(w));
    }
}

TEST(UVWedgingRecheck, TheBuildKeepsThePairsItsUVsAloneKeptApart) {
    const SharedMesh mesh = JumpGrid();
    const Built b = Build(mesh);
    ASSERT_EQ(b.apart.loops.size() % 4, 0u);
    ASSERT_GT(b.apart.loops.size(), 0u);
    EXPECT_TRUE(b.apart.had_uvs);
    EXPECT_EQ(b.apart.tolerance, double(1e-4f));
    for (size_t i = 0; i < b.apart.loops.size(); i += 4) {
        const uint32_t* q = &b.apart.loops[i];
        // Two corners of one vertex in two wedges, their far ends at one vertex.
        EXPECT_EQ((*mesh.loop_verts)[q[0]], (*mesh.loop_verts)[q[1]]);
        EXPECT_EQ((*mesh.loop_verts)[q[2]], (*mesh.loop_verts)[q[3]]);
        EXPECT_NE(b.wedging.loop_wedge[q[0]], b.wedging.loop_wedge[q[1]]);
        EXPECT_TRUE(vesk_uv::WedgingUVsApart(mesh.uvs, q[0], q[1], b.apart.tolerance) ||
                    vesk_uv::WedgingUVsApart(mesh.uvs, q[2], q[3], b.apart.tolerance));
    }
    // The seam loop's sides are not among them: their UVs agree.
    const SharedMesh plain = MakeGrid(kN, kN, {.uvs = true, .seamLoop = true});
    EXPECT_TRUE(Build(plain).apart.loops.empty());
    // A build that fails keeps none.
    SharedMesh none;
    CanonicalUVWedgingResult r;
    UVWedgingApartPairs a;
    a.loops = {1, 2, 3, 4};
    EXPECT_FALSE(BuildCanonicalUVWedging(none, {}, nullptr, r, {}, &a));
    EXPECT_TRUE(a.loops.empty());
}

// Each change of the UVs against what the recheck answers and what a build
// on the new UVs gives.
TEST(UVWedgingRecheck, AnswersAsABuildOnTheNewUVs) {
    struct Case {
        std::string name;
        std::function<void(SharedMesh&, const Built&)> change;
        bool holds;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lower left corner of quad (x, y).
    auto corner = [](uint32_t x, uint32_t y) { return GridCorner(kN, x, y, 0); };
    const std::vector<Case> cases = {
        {"unchanged", [](SharedMesh&, const Built&) {}, true},
        {"every wedge moved as one", [](SharedMesh& m, const Built& b) { MoveEveryWedge(m, b, 0.01f); }, true},
        {"the jump closed: lifted corners back down",
         [](SharedMesh& m, const Built&) {
             for (uint32_t q = 3 * kN; q < 7 * kN; ++q)
                 for (int k = 0; k < 4; ++k) m.uvs[8 * q + 2 * k + 1] -= 0.5f;
         },
         false},
        {"one corner pulled out of its wedge",
         [&](SharedMesh& m, const Built&) { m.uvs[2 * corner(1, 1)] += 0.01f; }, false},
        {"one corner moved within the tolerance",
         [&](SharedMesh& m, const Built&) { m.uvs[2 * corner(1, 1) + 1] += 0.4e-4f; }, true},
        {"one corner not finite", [&](SharedMesh& m, const Built&) { m.uvs[2 * corner(5, 5)] = nan; }, false},
        {"the seam loop's two sides moved apart",
         [](SharedMesh& m, const Built&) {
             const GridSeamLoop s = GridSeamLoopOf(kN, kN);
             for (uint32_t y = s.lo; y < s.hiY; ++y)
                 for (uint32_t x = s.lo; x < s.hiX; ++x)
                     for (uint32_t k = 0; k < 4; ++k) m.uvs[2 * GridCorner(kN, x, y, k)] += 2.0f;
         },
         true},
        {"fewer UVs than loops", [](SharedMesh& m, const Built&) { m.uvs.resize(m.uvs.size() - 2); }, false},
    };
    for (const Case& c : cases) {
        SharedMesh mesh = JumpGrid();
        const Built before = Build(mesh);
        c.change(mesh, before);
        EXPECT_EQ(Holds(before, mesh), c.holds) << c.name;
        if (mesh.uvs.size() < 2ull * mesh.L) continue;
        const Built after = Build(mesh);
        EXPECT_EQ(SameWedging(before, after), c.holds) << c.name;
    }
}

// Whatever the change, a yes means a build on the new UVs gives the same
// wedging: corners nudged by about the tolerance, some of them shut onto
// their neighbours across the jump, on a fixed sequence of draws.
TEST(UVWedgingRecheck, AYesIsAlwaysTheSameWedging) {
    std::mt19937 rng(81);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int yes = 0, no = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SharedMesh mesh = JumpGrid();
        const Built before = Build(mesh);
        if (trial % 3 == 0) MoveEveryWedge(mesh, before, 0.02f * unit(rng));
        const float size = 3e-4f * unit(rng);
        const int moves = 1 + int(6 * unit(rng));
        for (int k = 0; k < moves; ++k) {
            const uint32_t l = uint32_t(unit(rng) * float(mesh.L - 1));
            mesh.uvs[2 * l + (k & 1)] += size * (unit(rng) - 0.5f);
        }
        if (trial % 5 == 0) {
            // One lifted quad's lower corners brought down onto the row below.
            const uint32_t q = 3 * kN + uint32_t(unit(rng) * float(kN - 1));
            mesh.uvs[8 * q + 1] -= 0.5f;
            mesh.uvs[8 * q + 3] -= 0.5f;
        }
        const bool holds = Holds(before, mesh);
        const bool same = SameWedging(before, Build(mesh));
        (holds ? yes : no)++;
        if (holds) {
            EXPECT_TRUE(same) << "trial " << trial;
        }
    }
    // Both answers came up often.
    EXPECT_GT(yes, 50);
    EXPECT_GT(no, 50);
}

}  // namespace
