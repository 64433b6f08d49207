// On big meshes the default seam strategy builds its working mesh on one
// thread while another gives the components their regions: each must get
// what it gets when the two run one after the other. Every team here is one
// thread wide, so that a race detector sees the two threads alone.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/base/width_thread.h"
#include "core/seams/working_mesh/working_mesh.h"
#include "core/seams/zidarozu/zidarozu_component.h"
#include "core/seams/zidarozu/zidarozu_disk.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/zidarozu/zidarozu_prepared.h"
#include "tests/support/mesh_builders.h"

namespace vd = vadura_didaru;
using namespace seam_test;

namespace {

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace

TEST(ZidarBeside, WorkingMeshBuiltBesideTheComponentsIsTheOneBuiltAfter) {
    omp_set_num_threads(1);
    // A torus with a thick ring, so that the components get several regions.
    const SharedMesh plain = plyra::test::MakeTorus(96, 48);
    std::vector<float> pos = *plain.positions;
    for (size_t v = 0; v < plain.V; ++v)
        if (v % 96 < 8) pos[3 * v + 2] *= 1.6f;
    PolyList polys;
    for (uint32_t p = 0; p < plain.P; ++p) {
        std::vector<int32_t> poly;
        for (int c = 0; c < 4; ++c) poly.push_back((*plain.loop_verts)[4 * p + c]);
        polys.push_back(poly);
    }
    const SharedMesh torus = MakeMesh(pos, polys);

    Prepared after(torus);
    vd::BuildZidarFloodSlots(after.s);
    double splitMs = 0.0;
    ASSERT_TRUE(vd::PartitionZidarComponents(after.s, splitMs));
    vd::WorkingMesh one;
    vd::BuildZidarWorkingMesh(after.s, one, {});
    ASSERT_GE(after.s.regionNormals.size(), 4u);

    // Built first, the working mesh shows deterministically that its build
    // leaves the components everything they read.
    Prepared before(torus);
    vd::BuildZidarFloodSlots(before.s);
    vd::WorkingMesh first;
    vd::BuildZidarWorkingMesh(before.s, first, {});
    ASSERT_TRUE(vd::PartitionZidarComponents(before.s, splitMs));
    EXPECT_EQ(before.s.labels, after.s.labels);
    EXPECT_TRUE(SameBits(before.s.regionNormals, after.s.regionNormals));
    EXPECT_TRUE(SameBits(first.edge_cut_cost, one.edge_cut_cost));

    Prepared beside(torus);
    vd::BuildZidarFloodSlots(beside.s);
    bool partitioned = false;
    vd::WorkingMesh two;
    ASSERT_TRUE(vesk_uv::RunAlongside(
        1, [&] { partitioned = vd::PartitionZidarComponents(beside.s, splitMs); },
        [&] { vd::BuildZidarWorkingMesh(beside.s, two, {}); }));
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_TRUE(partitioned);

    EXPECT_EQ(beside.s.labels, after.s.labels);
    EXPECT_TRUE(SameBits(beside.s.regionNormals, after.s.regionNormals));
    EXPECT_EQ(two.num_faces, one.num_faces);
    EXPECT_EQ(two.num_edges, one.num_edges);
    EXPECT_EQ(two.face_source_poly, one.face_source_poly);
    EXPECT_EQ(two.face_verts, one.face_verts);
    EXPECT_EQ(two.edge_face0, one.edge_face0);
    EXPECT_EQ(two.edge_face1, one.edge_face1);
    EXPECT_EQ(two.edge_flags, one.edge_flags);
    EXPECT_TRUE(SameBits(two.edge_cut_cost, one.edge_cut_cost));
    EXPECT_TRUE(SameBits(two.edge_crease, one.edge_crease));
    EXPECT_TRUE(SameBits(two.edge_barrier_weight, one.edge_barrier_weight));
    EXPECT_TRUE(SameBits(two.face_normals, one.face_normals));
    EXPECT_TRUE(SameBits(two.face_centroids, one.face_centroids));
    // The edge costs come from the smoothing's weights, not the precompute's.
    size_t cheap = 0;
    for (float c : one.edge_cut_cost) cheap += c < 0.5f * after.pre.mean_edge_length ? 1 : 0;
    EXPECT_GT(cheap, 0u);
}

TEST(ZidarBeside, SmallComponentsPartitionedBesideTheLargeOneGetTheRegionsTheyGetInOrder) {
    omp_set_num_threads(1);
    const SharedMesh shells = LargeAndSmallShells();
    Prepared inOrder(shells);
    ASSERT_EQ(inOrder.s.componentCount, 5u);
    vd::BuildZidarFloodSlots(inOrder.s);
    double splitMs = 0.0;
    ASSERT_TRUE(vd::PartitionZidarComponents(inOrder.s, splitMs, false));

    Prepared beside(shells);
    vd::BuildZidarFloodSlots(beside.s);
    ASSERT_TRUE(vd::PartitionZidarComponents(beside.s, splitMs, true));
    omp_set_num_threads(omp_get_num_procs());

    // Every component has regions of its own, numbered after those of the
    // components before it (the large one comes second).
    const vd::ZidarState& s = beside.s;
    ASSERT_GE(s.regionNormals.size(), 10u);
    int32_t next = 0;
    for (uint32_t k = 0; k < s.componentCount; ++k) {
        int32_t lo = INT32_MAX, hi = -1;
        for (uint32_t i = s.componentOffsets[k]; i < s.componentOffsets[k + 1]; ++i) {
            lo = std::min(lo, s.labels[s.componentFaces[i]]);
            hi = std::max(hi, s.labels[s.componentFaces[i]]);
        }
        EXPECT_EQ(lo, next) << k;
        EXPECT_GE(hi, lo) << k;
        next = hi + 1;
    }
    EXPECT_EQ(size_t(next), s.regionNormals.size());
    EXPECT_EQ(beside.s.labels, inOrder.s.labels);
    EXPECT_TRUE(SameBits(beside.s.regionNormals, inOrder.s.regionNormals));
    EXPECT_EQ(beside.s.seedCount, inOrder.s.seedCount);
    EXPECT_EQ(beside.s.dissolvedCount, inOrder.s.dissolvedCount);
    EXPECT_EQ(beside.s.sliverCount, inOrder.s.sliverCount);
    EXPECT_GT(inOrder.s.dissolvedCount + inOrder.s.sliverCount, 0u);
}
