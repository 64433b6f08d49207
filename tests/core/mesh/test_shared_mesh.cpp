// Copy-on-write topology sharing, objects and UV sets, the channel list and
// the canonical quad split of SharedMesh.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/quad_split.h"
#include "core/mesh/shared_mesh.h"

namespace {

// Two quads side by side: vertices 0..5, loops 0..7, edges of the outline
// plus the shared edge 1-4.
void FillTwoQuads(SharedMesh& m) {
    // Leaves the edit open: the caller decides when to call SealTopology(), and several tests
    // depend on the state before it.
    MeshTopology3D* t = m.EditTopology();
    t->positions = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    t->loop_verts = {0, 1, 4, 3, 1, 2, 5, 4};
    t->poly_sizes = {4, 4};
    t->edges = {0, 1, 1, 4, 4, 3, 3, 0, 1, 2, 2, 5, 5, 4};
    // Empty flags no longer match the two polygons, which is what makes the next seal compute
    // them.
    t->quad_split.clear();
    // The counts are members of the mesh, not of the topology record, so filling the arrays does
    // not set them.
    m.V = 6;
    m.L = 8;
    m.P = 2;
    m.E = 7;
    m.uvs.assign(16, 0.5f);
}

TEST(SharedMeshTopology, DefaultMeshesShareTheOneEmptyTopology) {
    SharedMesh a, b;
    EXPECT_EQ(a.topology, SharedMesh::EmptyTopology());
    EXPECT_EQ(a.topology, b.topology);
    // The views are plain pointers to vectors inside the topology record, so equal addresses prove
    // that nothing was copied.
    EXPECT_EQ(a.positions, &SharedMesh::EmptyTopology()->positions);
    EXPECT_EQ(a.quad_split, &SharedMesh::EmptyTopology()->quad_split);
    EXPECT_EQ(a.mesh_id, 0u);
    EXPECT_EQ(a.V + a.L + a.P + a.E, 0u);
    EXPECT_EQ(a.has_uvs, 1);
    EXPECT_EQ(a.ignore_uvs, 0);
    EXPECT_EQ(a.all_objects_visible, 1);
    EXPECT_EQ(a.object_ranges_monotonic, 1);
    EXPECT_FALSE(a.edit_topology);
}

TEST(SharedMeshTopology, EditCopiesOnlyWhenShared) {
    SharedMesh m;
    MeshTopology3D* first = m.EditTopology();
    // The empty record is shared by all default meshes, so the first edit must move to a record of
    // its own; writing in place would give every empty mesh geometry.
    EXPECT_NE(first, SharedMesh::EmptyTopology().get());
    EXPECT_TRUE(SharedMesh::EmptyTopology()->positions.empty());
    EXPECT_EQ(m.EditTopology(), first) << "unshared edit copy is reused";
    FillTwoQuads(m);
    EXPECT_EQ(m.positions, &first->positions) << "views follow the edit copy";

    SharedMesh copy(m);
    EXPECT_EQ(copy.topology.get(), first) << "a copy shares the record";
    EXPECT_FALSE(copy.edit_topology) << "a copy holds no edit handle";
    // The three owners are m.topology, m.edit_topology and copy.topology. The mesh's own edit
    // handle counts as a reference, so a count above 1 does not by itself mean that another mesh
    // shares the record.
    EXPECT_EQ(m.topology.use_count(), 3);

    // The open edit handle cannot simply be reused here, because the copy now reads the same
    // record.
    MeshTopology3D* second = m.EditTopology();
    EXPECT_NE(second, first) << "an edit after a copy copies";
    second->positions[0] = 42.0f;
    EXPECT_EQ((*copy.positions)[0], 0.0f) << "the copy still sees the geometry as it was";
    EXPECT_EQ((*m.positions)[0], 42.0f);
    EXPECT_EQ(second->loop_verts, first->loop_verts);
}

TEST(SharedMeshTopology, SealRecomputesFlagsOnlyWhenTheirCountIsWrong) {
    SharedMesh m;
    FillTwoQuads(m);
    m.SealTopology();
    ASSERT_EQ(m.quad_split->size(), 2u);
    EXPECT_FALSE(m.edit_topology);

    // Same polygon count: the old flags stay even though the shape changed.
    MeshTopology3D* t = m.EditTopology();
    // The geometric rule gives 0 for these square quads, so the forced ones show whether the seal
    // recomputed. Only the number of flags is compared: an edit that changes shape alone must
    // clear them to get new ones.
    t->quad_split = {1, 1};
    m.SealTopology();
    EXPECT_EQ((*m.quad_split)[0], 1);

    // Seal without an edit handle does nothing.
    const MeshTopology3D* before = m.topology.get();
    m.SealTopology();
    EXPECT_EQ(m.topology.get(), before);

    // Changed polygon count: recomputed.
    t = m.EditTopology();
    // Three sizes now stand against two flags, so the forced 1 returns to 0. m.P still says 2,
    // which shows that the seal counts the polygons in the record.
    t->poly_sizes.push_back(3);
    t->loop_verts.insert(t->loop_verts.end(), {0, 1, 2});
    m.SealTopology();
    EXPECT_EQ(m.quad_split->size(), 3u);
    EXPECT_EQ((*m.quad_split)[0], 0);
}

TEST(SharedMeshTopology, SealNeverWritesIntoARecordACopyShares) {
    SharedMesh m;
    FillTwoQuads(m);  // flags left stale (empty) during the edit
    // Taken while the flags are empty, so both meshes point to one unfinished record. Filling in
    // the flags there would change data the copy may be reading, so the seal has to put them in a
    // new record.
    SharedMesh midEditCopy(m);
    const MeshTopology3D* shared = midEditCopy.topology.get();
    m.SealTopology();
    EXPECT_TRUE(shared->quad_split.empty()) << "the sharer's record must stay untouched";
    EXPECT_EQ(midEditCopy.topology.get(), shared);
    EXPECT_NE(m.topology.get(), shared);
    EXPECT_EQ(m.quad_split->size(), 2u);
    // The sharer still answers through the geometric rule.
    EXPECT_EQ(midEditCopy.ChooseCanonicalQuadSplit(0, 0), m.ChooseCanonicalQuadSplit(0, 0));
}

TEST(SharedMeshTopology, SealKeepsATopologyAssignedDuringTheEdit) {
    SharedMesh m;
    FillTwoQuads(m);  // an edit is open, its flags stale
    // The shell and the headless modes assign a finished topology directly.
    auto assigned = std::make_shared<MeshTopology3D>();
    assigned->positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    assigned->loop_verts = {0, 1, 2};
    assigned->poly_sizes = {3};
    assigned->edges = {0, 1, 1, 2, 2, 0};
    assigned->quad_split = {0};
    // The edit handle still points to the old two-quad record. Sealing must drop that handle;
    // publishing it would replace the triangle just assigned.
    m.topology = assigned;
    // Assigning the pointer does not move the views, which would still refer to the arrays of the
    // previous record.
    m.RebindTopologyViews();
    m.V = 3;
    m.L = 3;
    m.P = 1;
    m.E = 3;
    m.SealTopology();
    EXPECT_EQ(m.topology.get(), assigned.get());
    EXPECT_EQ(m.edit_topology, nullptr);
    EXPECT_EQ(m.poly_sizes, &assigned->poly_sizes);
    EXPECT_EQ(m.loop_verts->size(), 3u);
    EXPECT_EQ(assigned->quad_split, std::vector<uint8_t>{0});
}

TEST(SharedMeshTopology, SetTopologyRules) {
    SharedMesh m;
    FillTwoQuads(m);
    m.SetTopology(nullptr);
    EXPECT_EQ(m.topology, SharedMesh::EmptyTopology());
    EXPECT_FALSE(m.edit_topology);
    EXPECT_EQ(m.loop_verts, &SharedMesh::EmptyTopology()->loop_verts);

    auto t = std::make_shared<MeshTopology3D>();
    t->positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    t->loop_verts = {0, 1, 2, 3};
    t->poly_sizes = {4};
    t->quad_split = {1};  // right count: kept as is
    // Taken before the move empties t, so that the identity of the record can be compared
    // afterwards.
    MeshTopology3D* raw = t.get();
    m.SetTopology(std::move(t));
    EXPECT_EQ(m.topology.get(), raw);
    EXPECT_EQ((*m.quad_split)[0], 1);

    // Own topology again, flags right: the record is kept, no reference lost.
    m.SetTopology(m.topology);
    EXPECT_EQ(m.topology.get(), raw);
    EXPECT_FALSE(m.edit_topology);
    // The argument was a reference to the member being set. A count of 1 shows that the record
    // survived this and that no edit handle was left holding it.
    EXPECT_EQ(m.topology.use_count(), 1);
}

TEST(SharedMeshTopology, MoveCarriesTheEditAndEmptiesTheSource) {
    SharedMesh src;
    FillTwoQuads(src);
    src.mesh_id = 77;
    // The raw address identifies the record across the moves without adding a reference.
    MeshTopology3D* editing = src.edit_topology.get();
    SharedMesh dst;
    dst = std::move(src);
    EXPECT_EQ(dst.edit_topology.get(), editing);
    EXPECT_EQ(dst.topology.get(), editing);
    EXPECT_EQ(dst.positions, &editing->positions);
    EXPECT_EQ(dst.L, 8u);
    EXPECT_EQ(dst.uvs.size(), 16u);

    EXPECT_EQ(src.topology, SharedMesh::EmptyTopology());
    EXPECT_FALSE(src.edit_topology);
    EXPECT_TRUE(src.uvs.empty());
    EXPECT_EQ(src.loop_verts, &SharedMesh::EmptyTopology()->loop_verts);
    // The id is not reset: the source becomes an empty mesh that keeps its identity.
    EXPECT_EQ(src.mesh_id, 77u);
    // Counts follow the emptied views so no reader indexes past them.
    EXPECT_EQ(src.V + src.L + src.P + src.E, 0u);

    // The reference names dst itself, so the next line is a self-move. Emptying the source after
    // the transfer would wipe out the very mesh that was to be kept.
    SharedMesh& alias = dst;
    dst = std::move(alias);
    EXPECT_EQ(dst.topology.get(), editing);
    EXPECT_EQ(dst.L, 8u);
    EXPECT_EQ(dst.uvs.size(), 16u);

    // The assignment was covered above; the move constructor must carry an open edit and reset its
    // source in the same way.
    SharedMesh constructed(std::move(dst));
    EXPECT_EQ(constructed.edit_topology.get(), editing);
    EXPECT_EQ(dst.topology, SharedMesh::EmptyTopology());
}

TEST(SharedMeshTopology, NullTopologyBecomesTheEmptyOne) {
    SharedMesh m;
    m.topology = nullptr;
    // The copy gets the empty topology although m still holds null; m itself is repaired only by
    // the rebind that follows.
    SharedMesh c(m);
    EXPECT_EQ(c.topology, SharedMesh::EmptyTopology());
    m.RebindTopologyViews();
    EXPECT_EQ(m.topology, SharedMesh::EmptyTopology());
    EXPECT_NE(m.EditTopology(), SharedMesh::EmptyTopology().get());
}

TEST(SharedMeshTopology, PackSnapshotKeepsOnlyWhatBackgroundWorkNeeds) {
    SharedMesh m;
    FillTwoQuads(m);
    m.SealTopology();
    m.mesh_id = 5;
    // These members get values other than their defaults, so a default found in the snapshot means
    // that the member was left out and not that it happened to agree.
    m.ignore_uvs = 1;
    m.has_uvs = 0;
    m.tangents.assign(32, 1.0f);
    m.seams.assign(7, 0);
    m.seams[1] = 1;
    m.pins.assign(8, 0);
    m.pins[3] = 1;
    m.uv_set_revision = 9;
    m.bridge_texture_revision = 3;
    m.bridge_texture_rgba.assign(16, 255);
    MeshObjectSlice a, b;
    a.name = "A";
    a.poly_count = 1;
    a.loop_count = 4;
    a.uv_sets.resize(2);
    b.name = "B";
    b.id = 4;
    b.poly_first = 0;  // starts before the end of A
    b.poly_count = 1;
    b.visible = 0;
    b.locked = 1;
    m.objects = {a, b};
    m.active_object = 1;
    // Fills the channel list, without which the check that the snapshot's list is empty would
    // prove nothing.
    m.RebuildLegacyUVChannelsCache();

    SharedMesh s = m.MakePackSnapshot();
    // The geometry is shared and not copied, which keeps the snapshot cheap; a later edit of m
    // copies the record and leaves the snapshot as it was.
    EXPECT_EQ(s.topology, m.topology);
    EXPECT_EQ(s.positions, &m.topology->positions);
    EXPECT_FALSE(s.edit_topology);
    EXPECT_EQ(s.mesh_id, 5u);
    EXPECT_EQ(s.L, 8u);
    EXPECT_EQ(s.uvs, m.uvs);
    EXPECT_EQ(s.seams, m.seams);
    EXPECT_EQ(s.pins, m.pins);
    EXPECT_EQ(s.has_uvs, 0);
    // Of the two UV flags only has_uvs is carried over; ignore_uvs was 1 in the source and returns
    // to 0.
    EXPECT_EQ(s.ignore_uvs, 0);
    EXPECT_TRUE(s.tangents.empty());
    EXPECT_TRUE(s.uv_channels.empty());
    EXPECT_EQ(s.uv_set_revision, 0u);
    EXPECT_EQ(s.bridge_texture_revision, 0u);
    EXPECT_TRUE(s.bridge_texture_rgba.empty());
    EXPECT_EQ(s.active_object, 1u);
    ASSERT_EQ(s.objects.size(), 2u);
    // Names and UV sets are dropped from the slices, so "A" reads as the default "Object", while
    // ids and the locked and visible state survive.
    EXPECT_EQ(s.objects[0].name, "Object");
    EXPECT_EQ(s.objects[0].material_name, "Material");
    EXPECT_TRUE(s.objects[0].uv_sets.empty());
    EXPECT_EQ(s.objects[1].id, 4u);
    EXPECT_EQ(s.objects[1].locked, 1);
    EXPECT_EQ(s.all_objects_visible, 0);
    // A covers polygon 0 and B starts at 0 as well, so the ranges overlap and lookups cannot rely
    // on their order.
    EXPECT_EQ(s.object_ranges_monotonic, 0);
}

// Many threads take copies of one sealed mesh, release them, and edit their
// own copies (copy-on-write) while the shared record is read everywhere.
TEST(SharedMeshTopology, ConcurrentCopiesAndReleasesOfOneTopology) {
    SharedMesh base;
    FillTwoQuads(base);
    base.SealTopology();
    const MeshTopology3D* shared = base.topology.get();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        // The threads hold base by reference and only read it; they are joined before the checks,
        // so it outlives them.
        threads.emplace_back([&base, &mismatches, t] {
            for (int i = 0; i < 2000; ++i) {
                SharedMesh copy(base);
                if ((*copy.loop_verts)[2] != 4) mismatches++;
                // Adding the thread number staggers the edits, so in the same round some threads
                // write to copies of their own while others only share the record.
                if ((i + t) % 7 == 0) {
                    // The record is also held by base, so this edit must get a new one. Without
                    // that, the write below would be a data race and would show in base's first
                    // position.
                    MeshTopology3D* mine = copy.EditTopology();
                    mine->positions[0] = static_cast<float>(i);
                    copy.SealTopology();
                }
                SharedMesh moved = std::move(copy);
                SharedMesh snap = moved.MakePackSnapshot();
                (void)snap;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(base.topology.get(), shared);
    // Once the threads are joined, no copy, moved mesh or snapshot may still hold a reference; a
    // higher count would mean a leaked one.
    EXPECT_EQ(base.topology.use_count(), 1);
    EXPECT_EQ((*base.positions)[0], 0.0f);
}

// ---------------------------------------------------------------------------
// Canonical quad split

struct QuadCase {
    const char* name;
    std::vector<float> positions;
    std::vector<int32_t> loop_verts;
    std::vector<int32_t> poly_sizes;
    std::vector<int32_t> edges;
    // One flag per polygon: 1 splits a quad along corners 1-3, 0 along 0-2; polygons that are not
    // quads get 0.
    std::vector<uint8_t> expected;
};

// Exactly one diagonal already being an edge forces the other, and sides of polygons count as
// edges even when the list is empty. Otherwise the shape decides: the square's diagonals are equal
// and give 0, while the rhombus has squared lengths 4 for 0-2 and 0.36 for 1-3 and gives 1.
TEST(CanonicalQuadSplit, Table) {
    const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // Rhombus with the 1-3 diagonal clearly shorter.
    const std::vector<float> rhombus = {0, 0, 0, 1, 0.3f, 0, 2, 0, 0, 1, -0.3f, 0};
    // |d13|^2 = 0.98 * |d02|^2 exactly is not below: stays 0.
    const std::vector<QuadCase> cases = {
        {"empty", {}, {}, {}, {}, {}},
        {"triangles only", square, {0, 1, 2, 0, 2, 3}, {3, 3}, {}, {0, 0}},
        {"square", square, {0, 1, 2, 3}, {4}, {}, {0}},
        {"rhombus", rhombus, {0, 1, 2, 3}, {4}, {}, {1}},
        {"0-2 diagonal is an edge", rhombus, {0, 1, 2, 3}, {4}, {0, 2}, {1}},
        {"1-3 diagonal is an edge", rhombus, {0, 1, 2, 3}, {4}, {1, 3}, {0}},
        {"both diagonals are edges: shape decides", rhombus, {0, 1, 2, 3}, {4}, {0, 2, 1, 3}, {1}},
        {"0-2 side of a neighbour triangle", square, {0, 1, 2, 3, 0, 2, 1}, {4, 3}, {}, {1, 0}},
        {"corners 1 and 3 the same vertex", square, {0, 1, 2, 1}, {4}, {}, {1}},
        {"corners 0 and 2 the same vertex", square, {0, 1, 0, 3}, {4}, {}, {0}},
        {"negative index", rhombus, {0, 1, -2, 3}, {4}, {}, {0}},
        {"out-of-range index", rhombus, {0, 9, 2, 3}, {4}, {}, {0}},
        {"bad corner 1 but existing 0-2 edge", rhombus, {0, 9, 2, 3}, {4}, {0, 2}, {1}},
        {"last quad past the loop list", rhombus, {0, 1, 2, 3, 0, 1}, {4, 4}, {}, {1, 0}},
        {"size 0 polygon shifts nothing", rhombus, {0, 1, 2, 3}, {0, 4}, {}, {0, 1}},
    };
    for (const QuadCase& c : cases) {
        // The sevens are leftovers that must not survive: the result has to be resized to the
        // polygon count, with every entry overwritten.
        std::vector<uint8_t> flags = {7, 7, 7, 7, 7};
        vesk_uv::ComputeCanonicalQuadSplits(c.positions, c.loop_verts, c.poly_sizes, c.edges, flags);
        EXPECT_EQ(flags, c.expected) << c.name;
    }
}

// A mesh big enough for the team: a grid of quads whose diagonals are
// edges on some cells (one, the other or both) and whose shapes favour one
// diagonal or the other, with pairs in the edge list that join nothing,
// against the rule applied quad by quad.
TEST(CanonicalQuadSplit, LargeMeshAgreesWithTheRuleForAnyThreadCount) {
#if defined(__SANITIZE_THREAD__)
    // The team's barriers are inside libgomp, which ThreadSanitizer does not
    // see: it would report the reads after each parallel loop as races.
    GTEST_SKIP() << "ThreadSanitizer cannot follow the OpenMP team's barriers";
#endif
    constexpr int32_t kSide = 300;  // 90,000 quads, about 180,000 edges
    std::vector<float> positions;
    for (int32_t y = 0; y <= kSide; ++y)
        for (int32_t x = 0; x <= kSide; ++x) {
            // The skew runs from -0.3 to 0.3 and moves odd rows only, which makes the two
            // diagonals of a cell differ in length. At x = 1, y = 1 it is (10 % 5 - 2) * 0.15 =
            // -0.3, so the vertex lands at 0.7.
            const float skew = ((x * 7 + y * 3) % 5 - 2) * 0.15f;
            positions.insert(positions.end(), {float(x) + skew * float(y % 2), float(y), 0.0f});
        }
    auto at = [](int32_t x, int32_t y) { return y * (kSide + 1) + x; };
    std::vector<int32_t> loops, sizes, edges;
    // A second record of the edges, from which the expected flags are worked out. Pairs are stored
    // with the lower index first, so a diagonal is found whichever way round it was listed.
    std::set<std::pair<int32_t, int32_t>> edge_set;
    auto add_edge = [&](int32_t a, int32_t b) {
        edges.insert(edges.end(), {a, b});
        edge_set.insert({std::min(a, b), std::max(a, b)});
    };
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            // The corners go round the cell, so a-c is the 0-2 diagonal and b-d the 1-3 diagonal.
            const int32_t a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            loops.insert(loops.end(), {a, b, c, d});
            sizes.push_back(4);
            add_edge(a, b);
            add_edge(a, d);
            // Cell 11 has only a-c as an edge, cell 13 only b-d, and cells 0 and 143 have both,
            // which hands the choice back to the shape. The second diagonal is listed with its
            // higher index first, so lookups must accept either direction.
            const int32_t cell = y * kSide + x;
            if (cell % 11 == 0) add_edge(a, c);
            if (cell % 13 == 0) add_edge(d, b);
        }
    // Pairs no lookup may take for an edge: a negative index, one past the
    // vertices, a vertex joined to itself; and one diagonal listed twice.
    const int32_t past = (kSide + 1) * (kSide + 1);
    // The first three pairs are kept out of edge_set because no flag may depend on them. The last
    // is the a-c diagonal of cell 0, which is in the set already.
    edges.insert(edges.end(), {-1, at(1, 1), at(2, 2), past + 3, at(5, 5), at(5, 5), at(0, 0), at(1, 1)});
    // A triangle and a degenerate size in the middle shift the loops after them.
    sizes.insert(sizes.begin() + 40000, {3, 0});
    // Goes in at the first loop of polygon 40000, which is 4 * 40000 because only quads come
    // before it. The triangle's long side is the a-c diagonal of cell 0, already an edge, so the
    // expected flags hold even though polygon sides count.
    loops.insert(loops.begin() + 4 * 40000, {at(0, 0), at(1, 0), at(1, 1)});
    std::vector<uint8_t> expected(sizes.size(), 0);
    size_t first = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] == 4) {
            const int32_t a = loops[first], b = loops[first + 1], c = loops[first + 2], d = loops[first + 3];
            const bool has02 = edge_set.count({std::min(a, c), std::max(a, c)}) != 0;
            const bool has13 = edge_set.count({std::min(b, d), std::max(b, d)}) != 0;
            // When exactly one diagonal exists the flag is has02: an existing 0-2 gives 1 and
            // splits along 1-3. With none or both, the geometric rule decides.
            expected[i] = has02 != has13
                              ? uint8_t(has02)
                              : uint8_t(vesk_uv::ShouldSplitQuad13ByGeometry(positions.data(), positions.size(), a, b, c, d));
        }
        first += size_t(std::max(sizes[i], 0));
    }
    // Both flag values must occur in the expected result, or an implementation returning a
    // constant could pass.
    ASSERT_NE(std::count(expected.begin(), expected.end(), 1), 0);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), 0);
    // One thread gives the serial result; the 90,002 polygons divide evenly neither by 3 nor by 8,
    // so the shares of a team differ in size.
    for (int threads : {1, 3, 8}) {
        // The thread setting outlives this test, so it is put back before the check, and later
        // tests run with what they had.
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        std::vector<uint8_t> flags;
        vesk_uv::ComputeCanonicalQuadSplits(positions, loops, sizes, edges, flags);
        omp_set_num_threads(before);
        EXPECT_EQ(flags, expected) << threads << " threads";
    }
}

TEST(CanonicalQuadSplit, BoundaryOfTheGeometricRule) {
    // d02 along x with squared length 1; d13 along y with squared length s.
    auto split = [](float s) {
        // Corners 1 and 3 lie at -h and h, so the squared diagonal is (2h)^2 = s. With the other
        // diagonal at 1 the limit is 0.98: 0.981 stays with 0-2 and 0.979 switches to 1-3. The
        // limit itself is avoided because the square root rounds.
        const float h = std::sqrt(s) / 2.0f;
        const std::vector<float> p = {-0.5f, 0, 0, 0, -h, 0, 0.5f, 0, 0, 0, h, 0};
        return vesk_uv::ShouldSplitQuad13ByGeometry(p.data(), p.size(), 0, 1, 2, 3);
    };
    EXPECT_FALSE(split(1.0f));
    EXPECT_FALSE(split(0.981f));
    EXPECT_TRUE(split(0.979f));
    // The NaN makes the length of the 0-2 diagonal NaN. Comparisons of less and greater with NaN
    // are false, so the quad keeps the default split.
    const float nanPos[12] = {NAN, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    EXPECT_FALSE(vesk_uv::ShouldSplitQuad13ByGeometry(nanPos, 12, 0, 1, 2, 3));
    EXPECT_FALSE(vesk_uv::ShouldSplitQuad13ByGeometry(nullptr, 0, 0, 1, 2, 3));
    EXPECT_FALSE(vesk_uv::ShouldSplitQuad13ByGeometry(nanPos, 11, 0, 1, 2, 3)) << "vertex 3 not fully inside";
}

TEST(CanonicalQuadSplit, ChooseFallsBackToGeometryBeyondStoredFlags) {
    SharedMesh m;
    MeshTopology3D* t = m.EditTopology();
    t->positions = {0, 0, 0, 1, 0.3f, 0, 2, 0, 0, 1, -0.3f, 0};
    t->loop_verts = {0, 1, 2, 3, 0, 1, 2, 3};
    t->poly_sizes = {4, 4};
    // Geometry would give 1 for this rhombus, so a 0 for polygon 0 can only come from the stored
    // flag. Polygon 1 has the same shape but no flag.
    t->quad_split = {0};  // stored for polygon 0 only (forced)
    m.L = 8;
    EXPECT_FALSE(m.ChooseCanonicalQuadSplit(0, 0));
    EXPECT_TRUE(m.ChooseCanonicalQuadSplit(1, 4)) << "geometric rule";
    // The quad would need loops 5..8 while L is 8. In the next check, 0xFFFFFFFE + 3 would wrap to
    // 1 in 32 bits and look like a valid loop.
    EXPECT_FALSE(m.ChooseCanonicalQuadSplit(1, 5)) << "first loop + 3 not below L";
    EXPECT_FALSE(m.ChooseCanonicalQuadSplit(1, 0xFFFFFFFEu)) << "no wrap-around";
}

// ---------------------------------------------------------------------------
// Objects and UV sets

SharedMesh MeshWithLoops(uint32_t L) {
    SharedMesh m;
    m.V = L;
    m.L = L;
    m.uvs.resize(2ull * L);
    // Each UV float equals its own index, so a copied range shows where it came from: loop 2 holds
    // 4 and 5.
    for (uint32_t i = 0; i < 2 * L; ++i) m.uvs[i] = static_cast<float>(i);
    return m;
}

MeshObjectSlice Obj(uint32_t loop_first, uint32_t loop_count) {
    MeshObjectSlice o;
    o.loop_first = loop_first;
    o.loop_count = loop_count;
    return o;
}

TEST(SharedMeshObjects, EmptyMeshGetsNoObject) {
    SharedMesh m;
    // Polygons and edges are counted but there are no vertices or loops, and that is not enough to
    // create an object.
    m.P = 3;
    m.E = 2;
    m.EnsureDefaultObjectInitialized();
    EXPECT_TRUE(m.objects.empty());
    EXPECT_EQ(m.all_objects_visible, 1);
    EXPECT_EQ(m.object_ranges_monotonic, 1);
}

TEST(SharedMeshObjects, DefaultObjectAndTheSingleSetConvention) {
    SharedMesh m = MeshWithLoops(4);
    const std::vector<float> before = m.uvs;
    m.EnsureDefaultObjectInitialized();
    ASSERT_EQ(m.objects.size(), 1u);
    const MeshObjectSlice& o = m.objects[0];
    EXPECT_EQ(o.name, "Mesh");
    EXPECT_EQ(o.material_name, "DefaultMaterial");
    EXPECT_EQ(o.loop_count, 4u);
    EXPECT_EQ(o.color, (std::array<float, 4>{0.28f, 0.72f, 0.88f, 1.0f}));
    ASSERT_EQ(o.uv_sets.size(), 1u);
    EXPECT_EQ(o.uv_sets[0].name, "UVMap");
    // With one object and one set, the active UVs in m.uvs are the data and the set stays empty.
    // Code that reads a set directly must allow for this; the set is filled only when a save is
    // called with true.
    EXPECT_TRUE(o.uv_sets[0].uvs.empty());
    EXPECT_EQ(o.uv_sets[0].is_render_set, 1);
    EXPECT_EQ(m.uvs, before);
    m.SaveActiveUVsToActiveSets(false);
    EXPECT_TRUE(m.objects[0].uv_sets[0].uvs.empty());
    m.SaveActiveUVsToActiveSets(true);
    EXPECT_EQ(m.objects[0].uv_sets[0].uvs, before);
    // One entry, one object: the channel list carries no copy.
    ASSERT_EQ(m.uv_channels.size(), 1u);
    EXPECT_TRUE(m.uv_channels[0].uvs.empty());
}

TEST(SharedMeshObjects, TwoObjectsCopyTheirRanges) {
    SharedMesh m = MeshWithLoops(6);
    // Object 1 owns loops 2..5, which are floats 4..11 of the active array. With more than one
    // object each set gets a copy of its own range.
    m.objects = {Obj(0, 2), Obj(2, 4)};
    m.EnsurePerObjectUVSetsInitialized();
    EXPECT_EQ(m.objects[0].uv_sets[0].uvs, std::vector<float>(m.uvs.begin(), m.uvs.begin() + 4));
    EXPECT_EQ(m.objects[1].uv_sets[0].uvs, std::vector<float>(m.uvs.begin() + 4, m.uvs.end()));
}

TEST(SharedMeshObjects, SetsFromTheChannelList) {
    SharedMesh m = MeshWithLoops(6);
    m.objects = {Obj(0, 2), Obj(2, 4)};
    m.uv_channels.resize(2);
    m.uv_channels[0].name = "";
    m.uv_channels[1].name = "B";
    m.uv_channels[1].uvs.assign(12, 9.0f);
    // Points past the two channels, so the render set falls back to index 0, as checked below.
    m.render_uv_channel = 5;
    m.EnsurePerObjectUVSetsInitialized();
    // The second object is examined because its range does not start at 0, so a copy that ignored
    // loop_first would show.
    const MeshObjectSlice& o = m.objects[1];
    ASSERT_EQ(o.uv_sets.size(), 2u);
    EXPECT_EQ(o.uv_sets[0].name, "UV0");
    EXPECT_EQ(o.uv_sets[1].name, "B");
    EXPECT_EQ(o.uv_sets[0].is_render_set, 1);
    EXPECT_EQ(o.uv_sets[1].is_render_set, 0);
    EXPECT_EQ(o.render_uv_set, 0u);
    // "UV0" had no channel data: the active channel takes the active UVs.
    EXPECT_EQ(o.uv_sets[0].uvs, std::vector<float>(m.uvs.begin() + 4, m.uvs.end()));
    EXPECT_EQ(o.uv_sets[1].uvs, std::vector<float>(8, 9.0f));
}

TEST(SharedMeshObjects, OutOfRangeSetIndexIsPassedOverThenClamped) {
    SharedMesh m = MeshWithLoops(4);
    m.objects = {Obj(0, 2), Obj(2, 2)};
    m.objects[0].uv_sets.resize(2);
    // The object has sets 0 and 1 only. Saving and loading must skip it without writing to another
    // set; the sevens in set 0 would reveal that in either direction.
    m.objects[0].active_uv_set = 3;
    m.objects[0].uv_sets[0].uvs.assign(4, 7.0f);
    m.SaveActiveUVsToActiveSets(true);
    EXPECT_EQ(m.objects[0].uv_sets[0].uvs, std::vector<float>(4, 7.0f)) << "object passed over";
    m.LoadActiveUVsFromActiveSets();
    EXPECT_EQ(m.uvs[0], 0.0f);
    m.EnsurePerObjectUVSetsInitialized();
    // The bad index becomes 0, not the last set, which would be 1.
    EXPECT_EQ(m.objects[0].active_uv_set, 0u);
}

TEST(SharedMeshObjects, LoadKeepsRangeWhenTheSetIsTooShort) {
    SharedMesh m = MeshWithLoops(4);
    m.objects = {Obj(0, 2), Obj(2, 2)};
    m.EnsurePerObjectUVSetsInitialized();
    m.objects[0].uv_sets[0].uvs = {1, 1};  // shorter than 2 * loop_count
    m.objects[1].uv_sets[0].uvs = {5, 5, 5, 5};
    m.L = 5;                             // the active array grows by one loop
    m.LoadActiveUVsFromActiveSets();
    // Object 0 keeps the active values 0..3 because its set is too short for a whole range. Object
    // 1 loads its fives, and the loop added by L = 5 is filled with zeros.
    EXPECT_EQ(m.uvs, (std::vector<float>{0, 1, 2, 3, 5, 5, 5, 5, 0, 0}));
}

TEST(SharedMeshObjects, RangesThatWouldWrapAreNeverCopied) {
    SharedMesh m = MeshWithLoops(4);
    // The wrapped end would be 1, within the 4 loops, and a copy trusting it would write far
    // outside the array.
    m.objects = {Obj(0, 2), Obj(0xFFFFFFFFu, 2)};  // first + count wraps in 32 bits
    m.objects[1].uv_sets.resize(1);
    m.objects[1].uv_sets[0].uvs.assign(4, 3.0f);
    m.LoadActiveUVsFromActiveSets();
    EXPECT_EQ(m.uvs.size(), 8u);
    EXPECT_EQ(m.uv_channels.size(), 1u);
}

TEST(SharedMeshObjects, DuplicateUVSetByName) {
    SharedMesh m = MeshWithLoops(4);
    m.objects = {Obj(0, 2), Obj(2, 2)};
    m.EnsurePerObjectUVSetsInitialized();
    // Only object 0 has a set of this name; for object 1 the duplicate is taken from its active
    // set.
    m.objects[0].uv_sets[0].name = "src";
    m.objects[0].uv_sets[0].texture_resolution = 512;
    const uint64_t rev = m.uv_set_revision;
    m.DuplicateUVSetByName("src", "copy");
    // One step for the whole call, although both objects gained a set.
    EXPECT_EQ(m.uv_set_revision, rev + 1);
    for (const MeshObjectSlice& o : m.objects) {
        ASSERT_EQ(o.uv_sets.size(), 2u);
        EXPECT_EQ(o.active_uv_set, 1u);
        EXPECT_EQ(o.uv_sets[1].name, "copy");
        EXPECT_EQ(o.uv_sets[1].uvs, o.uv_sets[0].uvs) << "copy of the named or the active set";
    }
    EXPECT_EQ(m.objects[0].uv_sets[1].texture_resolution, 512u);
    EXPECT_EQ(m.GetCurrentActiveUVSetName(), "copy");
}

TEST(SharedMeshObjects, UniqueNamesInFirstSeenOrderCaseSensitive) {
    SharedMesh m;
    // A mesh without objects still reports one name, so the list is not empty even then.
    EXPECT_EQ(m.GetAllUniqueUVSetNames(), std::vector<std::string>{"UVMap"});
    m.objects = {Obj(0, 0), Obj(0, 0)};
    m.objects[0].uv_sets.resize(2);
    m.objects[0].uv_sets[1].name = "B";
    m.objects[1].uv_sets.resize(3);
    m.objects[1].uv_sets[0].name = "B";
    m.objects[1].uv_sets[1].name = "uv";
    m.objects[1].uv_sets[2].name = "UV";
    // The "B" of the second object is not repeated, while "uv" and "UV" count as two different
    // names.
    EXPECT_EQ(m.GetAllUniqueUVSetNames(), (std::vector<std::string>{"UVMap", "B", "uv", "UV"}));
}

TEST(SharedMeshObjects, PastelColours) {
    struct C {
        uint64_t key;
        float r, g, b;
    };
    const C cases[] = {{3, 0.76f, 0.45f, 0.92f}, {8, 0.88f, 0.396f, 0.5578f}, {9, 0.396f, 0.6993f, 0.88f},
                       {16777216, 0.88f, 0.396f, 0.396f}, {1ull << 40, 0.88f, 0.396f, 0.396f}};
    // The expected colours are rounded, hence the tolerance; alpha is compared exactly. The last
    // two keys, 2^24 and 2^40, share one colour, so distinct keys do not guarantee distinct
    // colours.
    for (const C& c : cases) {
        float out[4] = {};
        SharedMesh::AssignDistinctPastelColor(c.key, out);
        EXPECT_NEAR(out[0], c.r, 1e-3) << c.key;
        EXPECT_NEAR(out[1], c.g, 1e-3) << c.key;
        EXPECT_NEAR(out[2], c.b, 1e-3) << c.key;
        EXPECT_EQ(out[3], 1.0f);
    }
}

TEST(SharedMeshObjects, PolygonVisibilityAndOwnerOnBothSearchPaths) {
    SharedMesh m;
    m.P = 100;
    // Five ordered objects with a gap between 3 and 4; the last one empty.
    const uint32_t firsts[5] = {0, 10, 20, 40, 60};
    const uint32_t counts[5] = {10, 10, 10, 10, 0};
    for (int i = 0; i < 5; ++i) {
        MeshObjectSlice o;
        o.poly_first = firsts[i];
        o.poly_count = counts[i];
        // Only object 0 is visible, so a polygon that falls back to it reads as visible, and one
        // wrongly sent there from a hidden object is noticed.
        o.visible = i == 0 ? 1 : 0;
        m.objects.push_back(o);
    }
    // Needed after the objects are changed directly: it updates the flags for visibility and range
    // order, and the order flag selects the search.
    m.RefreshObjectCache();
    ASSERT_EQ(m.object_ranges_monotonic, 1);
    EXPECT_EQ(m.all_objects_visible, 0);
    EXPECT_FALSE(m.IsPolyVisible(45)) << "object 3 via binary search";
    EXPECT_EQ(m.GetObjectForPoly(45), 3u);
    EXPECT_TRUE(m.IsPolyVisible(55)) << "gap: object 0's flag";
    EXPECT_EQ(m.GetObjectForPoly(55), 0u);
    EXPECT_TRUE(m.IsPolyVisible(99)) << "past every range";
    EXPECT_TRUE(m.IsPolyVisible(5));
    EXPECT_EQ(m.GetObjectForPoly(25), 2u);
    // Linear path: unordered ranges.
    std::swap(m.objects[1], m.objects[2]);
    m.RefreshObjectCache();
    EXPECT_EQ(m.object_ranges_monotonic, 0);
    // The swap moved the range 20..29 to index 1. A binary search over ranges out of order could
    // miss it, so each range has to be tried.
    EXPECT_EQ(m.GetObjectForPoly(25), 1u);
    EXPECT_FALSE(m.IsPolyVisible(15));
    SharedMesh none;
    EXPECT_EQ(none.GetObjectForPoly(0), 0xFFFFFFFFu);
    EXPECT_TRUE(none.IsPolyVisible(0));
}

TEST(SharedMeshObjects, HiddenVertexMask) {
    SharedMesh m;
    MeshTopology3D* t = m.EditTopology();
    // Polygon 0 takes loops 0..2, the size -1 takes none, and polygon 2 takes loops 3..6. Its last
    // vertex, 9, lies beyond V = 5 and must be skipped.
    t->loop_verts = {0, 1, 2, 1, 3, 2, 9};
    t->poly_sizes = {3, -1, 4};
    m.V = 5;
    m.L = 7;
    m.P = 3;
    std::vector<uint8_t> out;
    const uint8_t hidden[3] = {0, 0, 1};
    ASSERT_TRUE(m.FillHiddenVertMaskFromPolys(hidden, 3, out));
    // A vertex is hidden unless a visible polygon uses it. Vertices 1 and 2 belong to both
    // polygons and stay visible, 3 is only in the hidden one, and 4 is in none and counts as
    // hidden too.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 1}));
    // Two entries cannot describe three polygons, so the call fails and clears the result of the
    // call before.
    EXPECT_FALSE(m.FillHiddenVertMaskFromPolys(hidden, 2, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(m.FillHiddenVertMaskFromPolys(nullptr, 3, out));
}

// ---------------------------------------------------------------------------
// Mesh-wide channel list

TEST(UVChannelList, Cases) {
    {
        SharedMesh m = MeshWithLoops(2);
        m.RebuildLegacyUVChannelsCache();
        ASSERT_EQ(m.uv_channels.size(), 1u);
        EXPECT_EQ(m.uv_channels[0].name, "UVMap");
        EXPECT_EQ(m.uv_channels[0].uvs, std::vector<float>(4, 0.0f)) << "no object covers the active UVs";
        EXPECT_EQ(m.uv_channels[0].is_render_set, 1);
    }
    {
        SharedMesh m = MeshWithLoops(4);
        m.objects = {Obj(0, 2), Obj(2, 2)};
        m.objects[0].uv_sets.resize(1);
        m.objects[0].uv_sets[0].uvs.assign(4, 1.0f);
        m.objects[1].uv_sets.resize(2);
        m.objects[1].uv_sets[0].uvs.assign(4, 2.0f);
        m.objects[1].uv_sets[1].name = "Detail";
        m.objects[1].uv_sets[1].uvs.assign(4, 3.0f);
        const uint64_t rev = m.uv_set_revision;
        m.RebuildLegacyUVChannelsCache();
        ASSERT_EQ(m.uv_channels.size(), 2u);
        EXPECT_EQ(m.uv_channels[1].name, "Detail");
        // Object 0 has no "Detail" set, so its half of the channel takes the active UVs 0..3;
        // object 1 supplies the threes.
        EXPECT_EQ(m.uv_channels[1].uvs, (std::vector<float>{0, 1, 2, 3, 3, 3, 3, 3}));
        EXPECT_EQ(m.uv_channels[0].uvs, (std::vector<float>{1, 1, 1, 1, 2, 2, 2, 2}));
        // Rebuilding the list only derives data from the sets and does not count as a change to
        // them.
        EXPECT_EQ(m.uv_set_revision, rev);
    }
    {
        SharedMesh m = MeshWithLoops(4);
        m.objects = {Obj(0, 2), Obj(2, 2)};
        m.objects[0].uv_sets.resize(2);
        m.objects[0].uv_sets[0].name = "A";
        m.objects[0].uv_sets[1].name = "B";
        // The channel list takes its active and render entries from the active object, here object
        // 0, by matching its sets to the channels.
        m.objects[0].active_uv_set = 1;
        m.objects[0].render_uv_set = 0;
        m.RebuildLegacyUVChannelsCache();
        EXPECT_EQ(m.active_uv_channel, 1u);
        EXPECT_EQ(m.render_uv_channel, 0u);
        EXPECT_EQ(m.uv_channels[0].is_render_set, 1);
        EXPECT_EQ(m.uv_channels[1].is_render_set, 0);
        // No object 7 exists, so the active channel falls back to 0 and no channel is marked for
        // rendering.
        m.active_object = 7;
        m.RebuildLegacyUVChannelsCache();
        EXPECT_EQ(m.active_uv_channel, 0u);
        EXPECT_EQ(m.uv_channels[0].is_render_set + m.uv_channels[1].is_render_set, 0);
    }
    {
        SharedMesh m = MeshWithLoops(4);
        m.objects = {Obj(0, 2), Obj(3, 2)};  // second range ends beyond L
        m.objects[0].uv_sets.resize(1);
        m.objects[1].uv_sets.resize(1);
        m.objects[1].uv_sets[0].uvs.assign(4, 9.0f);
        m.RebuildLegacyUVChannelsCache();
        // Object 1 would need loops 3 and 4 of only 4, so its nines are left out altogether and
        // its part stays zero. Object 0 has an empty set and shows the active UVs.
        EXPECT_EQ(m.uv_channels[0].uvs, (std::vector<float>{0, 1, 2, 3, 0, 0, 0, 0}));
    }
}

}  // namespace

namespace {

TEST(SharedMeshTopology, SealDerivesPolygonFirstLoops) {
    SharedMesh m;
    FillTwoQuads(m);
    m.SealTopology();
    ASSERT_TRUE(m.poly_first_loop);
    // The list has one entry more than there are polygons: polygon i runs from entry i up to entry
    // i + 1, and the last entry is the loop total.
    EXPECT_EQ(*m.poly_first_loop, (std::vector<uint32_t>{0, 4, 8}));

    // An edit that changes sizes but not the polygon count still refreshes
    // the first loops on seal.
    MeshTopology3D* t = m.EditTopology();
    // Still two polygons and 8 loops, so comparing counts as for the quad flags would miss this
    // change; the first loops must be derived again on each seal.
    t->poly_sizes = {3, 5};
    m.SealTopology();
    EXPECT_EQ(*m.poly_first_loop, (std::vector<uint32_t>{0, 3, 8}));

    // A copy taken mid-edit keeps its record untouched.
    t = m.EditTopology();
    SharedMesh midEditCopy = m;
    const MeshTopology3D* shared = t;
    // The sizes change in the record the copy also holds, but the seal must put the new first
    // loops elsewhere: the old record keeps 0, 3, 8 and m moves on to 0, 4, 8.
    t->poly_sizes = {4, 4};
    m.SealTopology();
    EXPECT_EQ(shared->poly_first_loop, (std::vector<uint32_t>{0, 3, 8}));
    EXPECT_EQ(*m.poly_first_loop, (std::vector<uint32_t>{0, 4, 8}));
}

TEST(SharedMeshTopology, PolygonFirstLoopsOfDamagedSizes) {
    struct Case {
        std::vector<int32_t> sizes;
        uint64_t loops;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {{}, 0, {0}},
        {{3, -7, 4}, 7, {0, 3, 3, 7}},                      // a negative size counts as 0
        {{3, 2000000000, 4}, 10, {0, 3, 10, 10}},           // capped at the loop list
        {{2147483647, 2147483647, 5}, 9, {0, 9, 9, 9}},     // no 32-bit wrap
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> out;
        // The result has one entry more than the sizes, even for an empty list, never decreases
        // and never exceeds the loop count, so ranges built from it stay inside the loops.
        vesk_uv::ComputePolyFirstLoops(c.sizes, c.loops, out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(SharedMeshTopology, PolygonFirstLoopsOfAnUnsealedTopology) {
    // Assigned directly and never sealed: the reader computes them itself.
    SharedMesh m;
    auto t = std::make_shared<MeshTopology3D>();
    t->loop_verts = {0, 1, 2, 0, 2, 3, 1};
    t->poly_sizes = {3, 4};
    m.topology = t;
    m.RebindTopologyViews();
    m.L = 7;
    m.P = 2;
    // The span may point into this buffer, which therefore has to live as long as the span is
    // used.
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(m, scratch);
    // Copied into a vector because std::span has no equality operator.
    EXPECT_EQ(std::vector<uint32_t>(first.begin(), first.end()), (std::vector<uint32_t>{0, 3, 7}));
}

}  // namespace
