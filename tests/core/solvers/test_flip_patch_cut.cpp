// The patch cut off a large island about a few faces: the faces a given
// number of welded steps about them, with any face they enclose, parted from
// the rest by seams, staying inside the island.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/flip_patch_cut.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/tube_meshes.h"

using namespace plyra::test;

namespace {

constexpr int kSide = 8;

// A flat kSide x kSide grid of quads laid out as it lies; face y * kSide + x.
SharedMesh FlatGrid() { return MakeGrid(kSide, kSide, {.uvScale = 1.0f}); }

uint32_t Face(int x, int y) { return uint32_t(y * kSide + x); }

std::vector<size_t> IslandSizes(const SharedMesh& m) {
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, false, 0.001f));
    std::vector<size_t> sizes;
    for (uint32_t i = 0; i < hem.islandCount; ++i) sizes.push_back(hem.GetIslandFaces(i).size());
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

TEST(FlipPatchCut, PartsTheRingsAboutAFaceOffAsAnIslandOfItsOwn) {
    SharedMesh m = FlatGrid();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    size_t patch = 0;
    // Two rings (steps across edges) about face (3, 3): the diamond of
    // 1 + 4 + 8 faces, its outline 20 edges.
    const uint32_t set = vesk_uv::CutPatchAboutFaces(m, hem, 0, {Face(3, 3)}, 2, &patch);
    EXPECT_EQ(patch, 13u);
    EXPECT_EQ(set, 20u);
    EXPECT_EQ(SeamCount(m), 20u);
    EXPECT_EQ(IslandSizes(m), (std::vector<size_t>{13u, 51u}));
}

TEST(FlipPatchCut, AFaceTheRingsEncloseJoinsThePatch) {
    SharedMesh m = FlatGrid();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    // The eight faces about (4, 4), without it and no ring: left out, (4, 4)
    // would be an island of one face.
    std::vector<uint32_t> about;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) about.push_back(Face(4 + dx, 4 + dy));
    size_t patch = 0;
    const uint32_t set = vesk_uv::CutPatchAboutFaces(m, hem, 0, about, 0, &patch);
    EXPECT_EQ(patch, 9u);
    EXPECT_EQ(set, 12u);
    EXPECT_EQ(IslandSizes(m), (std::vector<size_t>{9u, 55u}));
}

TEST(FlipPatchCut, APatchThatWouldTakeTheWholeIslandCutsNothing) {
    SharedMesh m = FlatGrid();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    size_t patch = 7;
    EXPECT_EQ(vesk_uv::CutPatchAboutFaces(m, hem, 0, {Face(0, 0)}, 2 * kSide, &patch), 0u);
    EXPECT_EQ(patch, 0u);
    EXPECT_EQ(SeamCount(m), 0u);
    EXPECT_EQ(vesk_uv::CutPatchAboutFaces(m, hem, 0, {}, 2, &patch), 0u);
    EXPECT_EQ(vesk_uv::CutPatchAboutFaces(m, hem, 0, {uint32_t(kSide * kSide + 5)}, 2, &patch), 0u);
    EXPECT_EQ(SeamCount(m), 0u);
}

TEST(FlipPatchCut, TheRingsStopAtTheIslandsSeams) {
    SharedMesh m = FlatGrid();
    // A seam down the grid between columns 3 and 4 makes two islands.
    HalfEdgeMesh whole;
    ASSERT_TRUE(whole.Build(m, {}, false, 0.001f));
    for (int y = 0; y < kSide; ++y) {
        const HalfEdgeMesh::Face& f = whole.faces[Face(3, y)];
        for (uint32_t k = 0; k < f.halfEdgeCount; ++k) {
            const HalfEdgeMesh::HalfEdge& h = whole.halfEdges[f.firstHalfEdge + k];
            if (h.uvTwin < whole.halfEdges.size() && whole.halfEdges[h.uvTwin].face == Face(4, y)) m.seams[h.edge] = 1;
        }
    }
    ASSERT_EQ(SeamCount(m), size_t(kSide));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t left = hem.faces[Face(3, 4)].island;
    size_t patch = 0;
    // Two rings about (3, 4) on its side: the half diamond of 1 + 3 + 5
    // faces, none across the seam; its outline within the island 11 edges.
    const uint32_t set = vesk_uv::CutPatchAboutFaces(m, hem, left, {Face(3, 4)}, 2, &patch);
    EXPECT_EQ(patch, 9u);
    EXPECT_EQ(set, 11u);
    EXPECT_EQ(IslandSizes(m), (std::vector<size_t>{9u, 23u, 32u}));
}

}  // namespace
