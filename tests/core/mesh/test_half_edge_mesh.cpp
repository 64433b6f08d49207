#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/mesh_validation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "core/mesh/half_edge_islands.h"
#include "core/mesh/indexed_csr.h"
#include "core/mesh/shared_mesh.h"
#include "tests/support/mesh_builders.h"

namespace {

using namespace plyra::test;
constexpr uint32_t kInv = HalfEdgeMesh::INVALID_INDEX;

// ---------------------------------------------------------------------------
// Invariant checker: returns an empty string when every invariant holds, else
// the first few violations.
std::string CheckInvariants(const HalfEdgeMesh& m, const SharedMesh& mesh) {
    std::ostringstream err;
    int problems = 0;
    auto fail = [&](const std::string& what) {
        if (problems++ < 8) err << what << "\n";
    };
    const uint32_t L = mesh.L, P = mesh.P, V = mesh.V;
    if (m.halfEdges.size() != L) return "half-edge count differs from L";
    if (m.faces.size() != P) return "face count differs from P";
    const auto& lv = *mesh.loop_verts;
    const uint64_t Ep = m.edgeFlags.size();

    // Faces and next/prev cycles.
    std::vector<uint32_t> owner(L, kInv);
    for (uint32_t f = 0; f < P; ++f) {
        const auto& F = m.faces[f];
        if (F.firstHalfEdge == kInv) {
            if (F.halfEdgeCount != 0 || F.active != 0 || F.island != kInv) fail("invalid face not fresh");
            continue;
        }
        const uint32_t n = F.halfEdgeCount;
        if (n < 3 || uint64_t(F.firstHalfEdge) + n > L) {
            fail("face span out of range");
            continue;
        }
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t h = F.firstHalfEdge + k;
            owner[h] = f;
            const auto& he = m.halfEdges[h];
            if (he.face != f) fail("half-edge face mismatch");
            if (he.next != F.firstHalfEdge + (k + 1) % n) fail("next not cyclic");
            if (he.prev != F.firstHalfEdge + (k + n - 1) % n) fail("prev not cyclic");
            if (m.halfEdges[he.next].prev != h) fail("prev(next(h)) != h");
            if (he.vertex != uint32_t(std::max(lv[h], 0))) fail("vertex mismatch");
            if (m.ToVertex(h) != uint32_t(std::max(lv[F.firstHalfEdge + (k + 1) % n], 0))) fail("ToVertex mismatch");
            if (he.edge >= Ep) fail("edge id out of range");
        }
        uint32_t h = F.firstHalfEdge;
        for (uint32_t k = 0; k < n; ++k) h = m.halfEdges[h].next;
        if (h != F.firstHalfEdge) fail("next cycle does not close");
    }
    for (uint32_t h = 0; h < L; ++h) {
        const auto& he = m.halfEdges[h];
        if (owner[h] == kInv) {
            if (he.vertex != kInv || m.ToVertex(h) != kInv || he.face != kInv || he.edge != kInv ||
                he.next != kInv || he.prev != kInv || he.twin != kInv || he.uvTwin != kInv || he.wedge != kInv)
                fail("loop of no valid polygon has a set field");
            continue;
        }
        if (he.twin != kInv) {
            if (he.twin >= L) {
                fail("twin out of range");
                continue;
            }
            const auto& t = m.halfEdges[he.twin];
            if (t.twin != h) fail("twin not symmetric");
            if (t.vertex != m.ToVertex(h) || m.ToVertex(he.twin) != he.vertex) fail("twin not opposite");
            if (t.edge != he.edge) fail("twin on another edge");
            if (m.edgeFlags[he.edge]) fail("twin on a flagged edge");
        }
        if (he.uvTwin != kInv) {
            if (he.uvTwin != he.twin) fail("uvTwin differs from twin");
            else if (m.halfEdges[he.uvTwin].uvTwin != h) fail("uvTwin not symmetric");
            if (he.edge < mesh.seams.size() && mesh.seams[he.edge]) fail("uvTwin across a seam");
            if (!m.faces[he.face].active || !m.faces[m.halfEdges[he.twin].face].active) fail("uvTwin to inactive");
        }
    }

    // Rows: every half-edge of a valid polygon exactly once, rows ascending.
    auto checkRows = [&](const vesk_uv::FreshArray<uint32_t>& off, const vesk_uv::FreshArray<uint32_t>& items, uint64_t K,
                         auto keyOf, const char* name) {
        if (off.size() != K + 1 || off.back() != items.size()) {
            fail(std::string(name) + " offsets malformed");
            return;
        }
        std::vector<uint8_t> seen(L, 0);
        for (uint64_t k = 0; k < K; ++k) {
            for (uint32_t j = off[k]; j < off[k + 1]; ++j) {
                const uint32_t h = items[j];
                if (h >= L || keyOf(h) != k) fail(std::string(name) + " item in wrong row");
                else seen[h]++;
                if (j > off[k] && items[j - 1] >= h) fail(std::string(name) + " row not ascending");
            }
        }
        for (uint32_t h = 0; h < L; ++h) {
            const bool expected = owner[h] != kInv && keyOf(h) < K;
            if (seen[h] != (expected ? 1 : 0)) fail(std::string(name) + " item missing or repeated");
        }
    };
    checkRows(m.vertexHalfEdgeOffsets, m.vertexHalfEdges, V, [&](uint32_t h) { return uint64_t(m.halfEdges[h].vertex); },
              "vertex rows");
    // Each edge id: its half-edges, counted here, and the half-edges the
    // structure's vertex rows find for it; twins exactly on the edges of two
    // opposite half-edges, flags on the others of two or more.
    std::vector<std::vector<uint32_t>> onEdge(Ep);
    for (uint32_t h = 0; h < L; ++h)
        if (owner[h] != kInv && m.halfEdges[h].edge < Ep) onEdge[m.halfEdges[h].edge].push_back(h);
    for (uint64_t e = 0; e < Ep; ++e) {
        const std::vector<uint32_t>& row = onEdge[e];
        if (row.empty()) continue;
        std::vector<uint32_t> found;
        const uint32_t a = m.halfEdges[row[0]].vertex, b = m.ToVertex(row[0]);
        m.ForEachHalfEdgeOfEdge(uint32_t(e), a, b, [&](uint32_t h) { found.push_back(h); });
        std::sort(found.begin(), found.end());
        if (found != row) fail("the half-edges of an edge found by its ends differ");
        const bool opposite = row.size() == 2 && m.halfEdges[row[0]].vertex == m.ToVertex(row[1]) &&
                              m.ToVertex(row[0]) == m.halfEdges[row[1]].vertex;
        if ((m.edgeFlags[e] != 0) != (row.size() >= 2 && !opposite)) fail("edge flag wrong");
        if (opposite && (m.halfEdges[row[0]].twin != row[1] || m.halfEdges[row[1]].twin != row[0]))
            fail("opposite half-edges not twins");
        if (row.size() == 1 && m.halfEdges[row[0]].twin != kInv) fail("lone half-edge has a twin");
    }

    // Wedges partition the corners of active faces at vertices below V.
    std::vector<uint32_t> inWedge(L, 0);
    uint64_t cornerSum = 0;
    for (uint32_t w = 0; w < m.wedges.size(); ++w) {
        const auto& W = m.wedges[w];
        cornerSum += W.cornerCount;
        if (uint64_t(W.firstCorner) + W.cornerCount > m.wedgeCorners.size() || W.cornerCount == 0) {
            fail("wedge slice out of range");
            continue;
        }
        if (m.wedgeCorners[W.firstCorner] != W.seedHalfEdge) fail("wedge does not start with its seed");
        bool boundary = false;
        for (uint32_t i = 0; i < W.cornerCount; ++i) {
            const uint32_t c = m.wedgeCorners[W.firstCorner + i];
            if (c >= L) {
                fail("wedge corner out of range");
                continue;
            }
            inWedge[c]++;
            const auto& he = m.halfEdges[c];
            if (he.wedge != w) fail("corner's wedge differs from its wedge");
            if (he.vertex != W.vertex) fail("corner at another vertex");
            if (he.uvTwin == kInv || m.halfEdges[he.prev].uvTwin == kInv) boundary = true;
        }
        if (boundary != (W.onBoundary != 0)) fail("onBoundary inconsistent");
        if (W.island >= m.islandCount) fail("wedge without island");
    }
    if (cornerSum != m.wedgeCorners.size()) fail("wedge corner counts do not add up");
    for (uint32_t h = 0; h < L; ++h) {
        const auto& he = m.halfEdges[h];
        const bool covered = owner[h] != kInv && m.faces[he.face].active && he.vertex < V;
        if (covered != (inWedge[h] == 1) || (covered && he.wedge == kInv) || (!covered && he.wedge != kInv))
            fail("corner not in exactly one wedge");
        // Closure: corners linked by a weld around the vertex share a wedge.
        if (covered && he.uvTwin != kInv && m.halfEdges[m.halfEdges[he.uvTwin].next].wedge != he.wedge)
            fail("welded neighbour in another wedge");
    }

    // Islands partition the active faces and the wedges.
    if (m.islandFaces.size() != m.islandCount || m.islandWedges.size() != m.islandCount) fail("island list count");
    std::vector<uint32_t> faceSeen(P, 0), wedgeSeen(m.wedges.size(), 0);
    for (uint32_t i = 0; i < m.islandFaces.size(); ++i) {
        if (m.islandFaces[i].empty()) fail("empty island");
        for (uint32_t f : m.islandFaces[i]) {
            if (f >= P || m.faces[f].island != i) fail("island face mismatch");
            else faceSeen[f]++;
        }
        for (uint32_t w : m.islandWedges[i]) {
            if (w >= m.wedges.size() || m.wedges[w].island != i) fail("island wedge mismatch");
            else wedgeSeen[w]++;
        }
    }
    for (uint32_t f = 0; f < P; ++f) {
        const bool active = m.faces[f].active != 0;
        if (faceSeen[f] != (active ? 1u : 0u)) fail("active face not in exactly one island");
        if (!active && m.faces[f].island != kInv) fail("inactive face in an island");
        if (active) {
            for (uint32_t k = 0; k < m.faces[f].halfEdgeCount; ++k) {
                const uint32_t w = m.halfEdges[m.faces[f].firstHalfEdge + k].wedge;
                if (w != kInv && m.wedges[w].island != m.faces[f].island) fail("face and its wedge in other islands");
            }
        }
    }
    for (uint32_t w = 0; w < m.wedges.size(); ++w) {
        if (wedgeSeen[w] != 1) fail("wedge not in exactly one island list");
    }
    return err.str();
}

// Field-wise equality of two structures; names the first difference.
std::string Difference(const HalfEdgeMesh& a, const HalfEdgeMesh& b) {
    if (a.halfEdges.size() != b.halfEdges.size()) return "halfEdges size";
    for (size_t i = 0; i < a.halfEdges.size(); ++i) {
        const auto &x = a.halfEdges[i], &y = b.halfEdges[i];
        if (x.vertex != y.vertex || x.wedge != y.wedge || x.face != y.face ||
            x.edge != y.edge || x.next != y.next || x.prev != y.prev || x.twin != y.twin || x.uvTwin != y.uvTwin)
            return "halfEdge " + std::to_string(i);
    }
    if (a.faces.size() != b.faces.size()) return "faces size";
    for (size_t i = 0; i < a.faces.size(); ++i) {
        const auto &x = a.faces[i], &y = b.faces[i];
        if (x.firstHalfEdge != y.firstHalfEdge || x.halfEdgeCount != y.halfEdgeCount || x.island != y.island ||
            x.active != y.active)
            return "face " + std::to_string(i);
    }
    if (a.wedges.size() != b.wedges.size()) return "wedges size";
    for (size_t i = 0; i < a.wedges.size(); ++i) {
        const auto &x = a.wedges[i], &y = b.wedges[i];
        if (x.vertex != y.vertex || x.seedHalfEdge != y.seedHalfEdge || x.island != y.island ||
            std::memcmp(&x.u, &y.u, 4) != 0 || std::memcmp(&x.v, &y.v, 4) != 0 || x.firstCorner != y.firstCorner ||
            x.cornerCount != y.cornerCount || x.onBoundary != y.onBoundary || x.weldedToInactive != y.weldedToInactive)
            return "wedge " + std::to_string(i);
    }
    if (a.wedgeCorners != b.wedgeCorners) return "wedgeCorners";
    if (a.edgeFlags != b.edgeFlags) return "edgeFlags";
    if (a.vertexHalfEdgeOffsets != b.vertexHalfEdgeOffsets || a.vertexHalfEdges != b.vertexHalfEdges)
        return "vertex rows";
    if (a.islandCount != b.islandCount || a.islandFaces != b.islandFaces || a.islandWedges != b.islandWedges)
        return "islands";
    if (a.hasInactiveFaces != b.hasInactiveFaces) return "hasInactiveFaces";
    return "";
}

uint32_t CountIf(const vesk_uv::FreshArray<HalfEdgeMesh::Wedge>& w, uint8_t HalfEdgeMesh::Wedge::*field) {
    uint32_t n = 0;
    for (const auto& x : w) n += (x.*field) != 0;
    return n;
}

uint32_t FlaggedEdges(const HalfEdgeMesh& m) {
    uint32_t n = 0;
    for (uint8_t f : m.edgeFlags) n += f != 0;
    return n;
}

// Wedges at one vertex.
uint32_t WedgesAt(const HalfEdgeMesh& m, uint32_t v) {
    uint32_t n = 0;
    for (const auto& w : m.wedges) n += w.vertex == v;
    return n;
}

// Runs with a given OpenMP thread count and restores the previous one.
template <typename Fn>
void WithThreads(int threads, Fn&& fn) {
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    fn();
    omp_set_num_threads(previous);
}

// ---------------------------------------------------------------------------
// Table of generated meshes, each checked by the invariant checker and by
// its own expected counts.

struct Case {
    std::string name;
    std::function<SharedMesh()> make;
    std::vector<uint32_t> subset;
    bool splitByUV = false;
    float tolerance = 0.001f;
    uint32_t islands = 0;
    uint32_t wedges = 0;
    uint32_t flaggedEdges = 0;
    uint32_t boundaryWedges = kInv;          // kInv: not checked
    uint32_t weldedToInactiveWedges = kInv;  // kInv: not checked
};

SharedMesh GridWithSeamThroughCentre() {
    // 4 x 4 grid; seam along y = 2 from x = 1 to x = 3: the centre vertex
    // (2, 2) has its fan crossed twice, the ends are reached once.
    SharedMesh m = MakeGrid(4, 4, {.uvs = false});
    SetSeam(m, 2 * 5 + 1, 2 * 5 + 2);
    SetSeam(m, 2 * 5 + 2, 2 * 5 + 3);
    return m;
}

SharedMesh GridWithUVJump(bool jump, float du = 0.5f) {
    // 2 x 2 grid whose right column of quads is shifted in u by `du`.
    SharedMesh m = MakeGrid(2, 2);
    if (jump) {
        for (uint32_t q : {1u, 3u})
            for (int k = 0; k < 4; ++k) m.uvs[8 * q + 2 * k] += du;
    }
    return m;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"grid", [] { return MakeGrid(3, 2); }, {}, false, 0.001f, 1, 12, 0, 10, 0});
    cases.push_back({"closed cube", [] { return MakeCube(); }, {}, false, 0.001f, 1, 8, 0, 0, 0});
    cases.push_back({"bow-tie vertex", [] { return MakeMeshFromPolys({{0, 1, 2}, {0, 3, 4}}); }, {}, false, 0.001f, 2,
                     6, 0, 6, 0});
    cases.push_back({"edge with three faces",
                     [] { return MakeMeshFromPolys({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}); }, {}, false, 0.001f, 3, 9, 1,
                     9, 0});
    cases.push_back({"flipped face",
                     [] {
                         SharedMesh m = MakeMeshFromPolys({{0, 1, 4, 3}, {1, 2, 5, 4}});
                         // Reverse the second quad.
                         MeshTopology3D* t = m.EditTopology();
                         t->loop_verts = {0, 1, 4, 3, 4, 5, 2, 1};
                         m.SealTopology();
                         return m;
                     },
                     {}, false, 0.001f, 2, 8, 1, 8, 0});
    cases.push_back({"seam loop", [] { return MakeGrid(6, 6, {.seamLoop = true}); }, {}, false, 0.001f, 2,
                     49 + 12, 0, kInv, 0});
    cases.push_back({"seam crossing a fan twice", GridWithSeamThroughCentre, {}, false, 0.001f, 1, 26, 0, kInv, 0});
    cases.push_back({"subset welded to inactive faces", [] { return MakeGrid(4, 1); }, {0, 1}, false, 0.001f, 1, 6,
                     0, 6, 2});
    cases.push_back({"subset, UVs part at the subset border",
                     [] {
                         SharedMesh m = MakeGrid(4, 1);
                         for (uint32_t q : {2u, 3u})
                             for (int k = 0; k < 4; ++k) m.uvs[8 * q + 2 * k + 1] += 0.25f;
                         return m;
                     },
                     {0, 1}, false, 0.001f, 1, 6, 0, 6, 0});
    cases.push_back({"UV split, split on", [] { return GridWithUVJump(true); }, {}, true, 0.001f, 2, 12, 0, kInv, 0});
    cases.push_back({"UV split, split off", [] { return GridWithUVJump(true); }, {}, false, 0.001f, 1, 9, 0, 8, 0});
    cases.push_back({"UV difference of exactly the tolerance welds", [] { return GridWithUVJump(true, 0.25f); }, {},
                     true, 0.25f, 1, 9, 0, 8, 0});
    cases.push_back({"UV difference above the tolerance parts",
                     [] { return GridWithUVJump(true, 0.2501f); }, {}, true, 0.25f, 2, 12, 0,
                     kInv, 0});
    cases.push_back({"sides missing from the edge list",
                     [] {
                         SharedMesh m = MakeGrid(2, 2, {.uvs = false});
                         // Drop the interior edges from the list: their ids are appended.
                         MeshTopology3D* t = m.EditTopology();
                         std::vector<int32_t> kept;
                         for (size_t i = 0; i < t->edges.size(); i += 2) {
                             const int32_t a = t->edges[i], b = t->edges[i + 1];
                             const bool interior = (a == 4 || b == 4);
                             if (!interior) kept.insert(kept.end(), {a, b});
                         }
                         t->edges = kept;
                         m.E = static_cast<uint32_t>(kept.size() / 2);
                         m.SealTopology();
                         m.seams.assign(m.E, 0);
                         return m;
                     },
                     {}, false, 0.001f, 1, 9, 0, 8, 0});
    return cases;
}

class HalfEdgeCases : public ::testing::TestWithParam<Case> {};

TEST_P(HalfEdgeCases, InvariantsAndCounts) {
    const Case& c = GetParam();
    const SharedMesh mesh = c.make();
    HalfEdgeMesh m;
    const bool ok = m.Build(mesh, c.subset, c.splitByUV, c.tolerance);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CheckInvariants(m, mesh), "");
    EXPECT_EQ(m.islandCount, c.islands);
    EXPECT_EQ(m.wedges.size(), c.wedges);
    EXPECT_EQ(FlaggedEdges(m), c.flaggedEdges);
    if (c.boundaryWedges != kInv) {
        EXPECT_EQ(CountIf(m.wedges, &HalfEdgeMesh::Wedge::onBoundary), c.boundaryWedges);
    }
    if (c.weldedToInactiveWedges != kInv) {
        EXPECT_EQ(CountIf(m.wedges, &HalfEdgeMesh::Wedge::weldedToInactive), c.weldedToInactiveWedges);
    }
    EXPECT_EQ(m.hasInactiveFaces, !c.subset.empty());

    // A second build on the same object gives the same structure.
    HalfEdgeMesh fresh;
    fresh.Build(mesh, c.subset, c.splitByUV, c.tolerance);
    m.Build(mesh, c.subset, c.splitByUV, c.tolerance);
    EXPECT_EQ(Difference(m, fresh), "");
}

INSTANTIATE_TEST_SUITE_P(Meshes, HalfEdgeCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string n;
                             for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// ---------------------------------------------------------------------------
// Edge cases of single rules.

TEST(HalfEdgeMesh, ClosedCubeIsFullyWelded) {
    const SharedMesh mesh = MakeCube();
    HalfEdgeMesh m;
    ASSERT_TRUE(m.Build(mesh, {}, false, 0.001f));
    for (const auto& he : m.halfEdges) {
        EXPECT_NE(he.twin, kInv);
        EXPECT_EQ(he.uvTwin, he.twin);
    }
    for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(WedgesAt(m, v), 1u);
    EXPECT_EQ(m.GetIslandFaces(0).size(), 6u);
    EXPECT_EQ(m.GetIslandWedges(0).size(), 8u);
}

TEST(HalfEdgeMesh, ABuildTellsItsStepsInOrderAndStopsWhereTheyAnswerNo) {
    const SharedMesh mesh = MakeGrid(6, 6, {.seamLoop = true});
    HalfEdgeMesh plain;
    ASSERT_TRUE(plain.Build(mesh, {}, false, 0.001f));
    std::vector<double> heard;
    HalfEdgeMesh told;
    ASSERT_TRUE(told.Build(mesh, {}, false, 0.001f, [&](double done) {
        heard.push_back(done);
        return true;
    }));
    ASSERT_GE(heard.size(), 4u);
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_GT(heard[i], i == 0 ? 0.0 : heard[i - 1]);
        EXPECT_LT(heard[i], 1.0);
    }
    // The steps' listener changes nothing in the structure.
    EXPECT_EQ(told.islandCount, plain.islandCount);
    ASSERT_EQ(told.halfEdges.size(), plain.halfEdges.size());
    for (size_t h = 0; h < plain.halfEdges.size(); ++h) {
        EXPECT_EQ(told.halfEdges[h].uvTwin, plain.halfEdges[h].uvTwin);
        EXPECT_EQ(told.halfEdges[h].wedge, plain.halfEdges[h].wedge);
    }
    // A no at any step stops the build, which then has no islands.
    for (size_t stopAt = 0; stopAt < heard.size(); ++stopAt) {
        HalfEdgeMesh stopped;
        size_t k = 0;
        EXPECT_FALSE(stopped.Build(mesh, {}, false, 0.001f, [&](double) { return k++ != stopAt; })) << stopAt;
        EXPECT_EQ(stopped.islandCount, 0u) << stopAt;
    }
}

TEST(HalfEdgeMesh, NonManifoldEdgesHaveNoTwins) {
    const SharedMesh mesh = MakeMeshFromPolys({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    HalfEdgeMesh m;
    ASSERT_TRUE(m.Build(mesh, {}, false, 0.001f));
    const int32_t e = FindEdge(mesh, 0, 1);
    ASSERT_GE(e, 0);
    EXPECT_EQ(m.edgeFlags[e], 1);
    for (const auto& he : m.halfEdges) {
        if (he.edge == static_cast<uint32_t>(e)) {
            EXPECT_EQ(he.twin, kInv);
            EXPECT_EQ(he.uvTwin, kInv);
        }
    }
}

TEST(HalfEdgeMesh, MissingSidesShareAppendedIdsAndStillTwin) {
    // Two triangles sharing 1-2; the edge list holds only 0-1.
    const std::vector<int32_t> edges = {0, 1};
    const SharedMesh mesh = MakeMesh(LinePositions(4), {{0, 1, 2}, {2, 1, 3}}, {}, &edges);
    HalfEdgeMesh m;
    ASSERT_TRUE(m.Build(mesh, {}, false, 0.001f));
    EXPECT_EQ(CheckInvariants(m, mesh), "");
    // Sides in polygon and corner order: 0-1 (listed), 1-2 -> 1, 2-0 -> 2,
    // 2-1 -> 1, 1-3 -> 3, 3-2 -> 4.
    const uint32_t expected[6] = {0, 1, 2, 1, 3, 4};
    for (int h = 0; h < 6; ++h) EXPECT_EQ(m.halfEdges[h].edge, expected[h]) << h;
    EXPECT_EQ(m.edgeFlags.size(), 5u);
    EXPECT_EQ(m.halfEdges[1].twin, 3u);
    EXPECT_EQ(m.halfEdges[1].uvTwin, 3u);
    EXPECT_EQ(m.islandCount, 1u);
}

TEST(HalfEdgeMesh, SeamKeepsTwinButNotUvTwin) {
    SharedMesh mesh = MakeGrid(2, 1, {.uvs = false});
    SetSeam(mesh, 1, 4);
    HalfEdgeMesh m;
    ASSERT_TRUE(m.Build(mesh, {}, false, 0.001f));
    const uint32_t seam = static_cast<uint32_t>(FindEdge(mesh, 1, 4));
    int sides = 0;
    for (const auto& he : m.halfEdges) {
        if (he.edge != seam) continue;
        ++sides;
        EXPECT_NE(he.twin, kInv);
        EXPECT_EQ(he.uvTwin, kInv);
    }
    EXPECT_EQ(sides, 2);
    EXPECT_EQ(m.islandCount, 2u);
    EXPECT_EQ(WedgesAt(m, 1), 2u);
    EXPECT_EQ(WedgesAt(m, 4), 2u);
    for (const auto& w : m.wedges) {
        if (w.vertex == 1 || w.vertex == 4) {
            EXPECT_EQ(w.onBoundary, 1);
        }
    }
}

TEST(HalfEdgeMesh, SubsetEdgeCases) {
    const SharedMesh mesh = MakeGrid(3, 1);
    HalfEdgeMesh m;
    // Only out-of-range indices: no island.
    const std::vector<uint32_t> outside = {3, 7, kInv};
    EXPECT_FALSE(m.Build(mesh, outside, false, 0.001f));
    EXPECT_EQ(m.islandCount, 0u);
    EXPECT_TRUE(m.wedges.empty());
    EXPECT_TRUE(m.hasInactiveFaces);
    // Duplicates and out-of-range indices are harmless.
    const std::vector<uint32_t> dup = {2, 2, 9, 0};
    ASSERT_TRUE(m.Build(mesh, dup, false, 0.001f));
    EXPECT_EQ(CheckInvariants(m, mesh), "");
    EXPECT_EQ(m.islandCount, 2u);
    EXPECT_EQ(m.faces[1].active, 0);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(m.halfEdges[4 + k].wedge, kInv);
    EXPECT_EQ(m.GetIslandFaces(0), std::vector<uint32_t>{0});
    EXPECT_EQ(m.GetIslandFaces(1), std::vector<uint32_t>{2});
    // Out-of-range island lookups share one empty list.
    EXPECT_TRUE(m.GetIslandFaces(2).empty());
    EXPECT_EQ(&m.GetIslandFaces(2), &m.GetIslandWedges(kInv));
}

SharedMesh BigIrregularMesh();

TEST(HalfEdgeMesh, InvalidPolygonsAreInactiveAndShiftNothing) {
    // Sizes: triangle, 2-gon, size 0, size -4, triangle, then a quad that
    // runs past L.
    plyra::test::RawMesh raw;
    raw.poly_sizes = {3, 2, 0, -4, 3, 4};
    raw.loop_verts = {0, 1, 2, 3, 4, 1, 2, 3, 0, 1};
    raw.edges = {};
    raw.V = 5;
    raw.L = 10;
    raw.P = 6;
    const SharedMesh mesh = MakeRawMesh(raw);
    // The arrays grow without writing, so the unusable records must get
    // their defaults from the build itself: on fresh memory and on memory
    // that a bigger build left full of other values.
    for (bool reused : {false, true}) {
        HalfEdgeMesh m;
        if (reused) {
            ASSERT_TRUE(m.Build(BigIrregularMesh(), {}, true, 0.001f));
        }
        const std::vector<uint32_t> all = {0, 1, 2, 3, 4, 5};
        ASSERT_TRUE(m.Build(mesh, all, false, 0.001f));
        EXPECT_EQ(CheckInvariants(m, mesh), "");
        EXPECT_FALSE(m.hasInactiveFaces);  // invalid polygons do not count
        EXPECT_EQ(m.faces[0].firstHalfEdge, 0u);
        EXPECT_EQ(m.faces[4].firstHalfEdge, 5u);  // after the 2-gon only
        for (uint32_t f : {1u, 2u, 3u, 5u}) {
            EXPECT_EQ(m.faces[f].firstHalfEdge, kInv);
            EXPECT_EQ(m.faces[f].halfEdgeCount, 0u);
            EXPECT_EQ(m.faces[f].island, kInv);
            EXPECT_EQ(m.faces[f].active, 0);
        }
        for (uint32_t h : {3u, 4u, 8u, 9u}) {
            const HalfEdgeMesh::HalfEdge& he = m.halfEdges[h];
            for (uint32_t field : {he.vertex, m.ToVertex(h), he.wedge, he.face, he.edge, he.next, he.prev, he.twin,
                                   he.uvTwin})
                EXPECT_EQ(field, kInv) << "half-edge " << h << (reused ? " reused" : " fresh");
        }
        EXPECT_EQ(m.islandCount, 2u);
    }
}

TEST(HalfEdgeMesh, UVsAreSanitised) {
    // Two triangles sharing 1-2. Corner UVs: NaN and infinity read as 0, values
    // beyond +-1000 as +-1000, so all shared corners match.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> uvs = {nan, 5.0f, inf,  0.0f, 0.0f, -3000.0f,     // loops 0 1 2 (vertices 0 1 2)
                                    0.0f, -1000.0f, nan, 0.0f, -inf, 7.0f};    // loops 3 4 5 (vertices 2 1 3)
    const SharedMesh mesh = MakeMesh(LinePositions(4), {{0, 1, 2}, {2, 1, 3}}, uvs);
    HalfEdgeMesh m;
    ASSERT_TRUE(m.Build(mesh, {}, true, 0.0001f));
    EXPECT_EQ(CheckInvariants(m, mesh), "");
    EXPECT_EQ(m.wedges.size(), 4u);
    EXPECT_EQ(m.islandCount, 1u);
    ASSERT_EQ(m.wedges[0].vertex, 0u);
    EXPECT_EQ(m.wedges[0].u, 0.0f);
    EXPECT_EQ(m.wedges[0].v, 5.0f);
    EXPECT_EQ(m.wedges[1].u, 0.0f);
    EXPECT_EQ(m.wedges[2].v, -1000.0f);
    EXPECT_EQ(m.wedges[3].u, 0.0f);
    EXPECT_EQ(m.halfEdges[1].uvTwin, 3u);
}

TEST(HalfEdgeMesh, WeldedToInactiveNeedsWeldableEdge) {
    // Subset {0}; the side to face 1 is a seam: no welded-to-inactive flag.
    SharedMesh mesh = MakeGrid(2, 1, {.uvs = false});
    const std::vector<uint32_t> subset = {0};
    HalfEdgeMesh m;
    ASSERT_TRUE(m.Build(mesh, subset, false, 0.001f));
    EXPECT_EQ(CountIf(m.wedges, &HalfEdgeMesh::Wedge::weldedToInactive), 2u);
    SetSeam(mesh, 1, 4);
    ASSERT_TRUE(m.Build(mesh, subset, false, 0.001f));
    EXPECT_EQ(CountIf(m.wedges, &HalfEdgeMesh::Wedge::weldedToInactive), 0u);
}

// ---------------------------------------------------------------------------
// Malformed input: never a crash or a read out of bounds (the sanitizer build
// runs these too), always an empty or partial but consistent structure.

struct Malformed {
    std::string name;
    plyra::test::RawMesh raw;
    bool expectBuilt;
    uint32_t islands;
};

std::vector<Malformed> MalformedCases() {
    const int32_t big = std::numeric_limits<int32_t>::max();
    std::vector<Malformed> c;
    auto base = [] {
        plyra::test::RawMesh r;
        r.loop_verts = {0, 1, 2, 2, 1, 3};
        r.poly_sizes = {3, 3};
        r.edges = {0, 1, 1, 2, 2, 0, 1, 3, 3, 2};
        r.V = 4;
        r.L = 6;
        r.P = 2;
        r.E = 5;
        return r;
    };
    {
        auto r = base();
        r.V = 0;
        c.push_back({"no vertices", r, false, 0});
    }
    {
        auto r = base();
        r.L = 7;
        c.push_back({"loop list shorter than L", r, false, 0});
    }
    {
        auto r = base();
        r.P = 3;
        c.push_back({"size list shorter than P", r, false, 0});
    }
    {
        auto r = base();
        r.loop_verts = {0, 1, 9, 2, 1, 3};
        c.push_back({"vertex index beyond V (refused)", r, false, 0});
    }
    {
        auto r = base();
        r.loop_verts = {0, 1, 2, 2, 1, -7};
        c.push_back({"negative vertex index (refused)", r, false, 0});
    }
    {
        auto r = base();
        r.loop_verts = {0, 1, 2, 2, 1, 3, 0};
        r.poly_sizes = {3, -5, 4};
        r.L = 7;
        r.P = 3;
        c.push_back({"negative polygon size", r, true, 1});
    }
    {
        auto r = base();
        r.poly_sizes = {3, 4};
        c.push_back({"span past the loop count", r, true, 1});
    }
    {
        // In 32 bits the offset of the last polygon would wrap to 3 and make
        // it look valid.
        auto r = base();
        r.loop_verts = {0, 1, 2, 2, 1, 3, 0, 0};
        r.poly_sizes = {3, big, big, 2, 3};
        r.L = 8;
        r.P = 5;
        c.push_back({"sizes summing past 2^32", r, true, 1});
    }
    {
        auto r = base();
        r.poly_sizes = {big, 3};
        c.push_back({"size past 2^31 loops", r, false, 0});
    }
    {
        auto r = base();
        r.E = 1000;
        r.edges = {0, 1, -1, 2, 2, 99, 3};  // odd length, bad indices
        r.seams = {1, 0, 1};
        c.push_back({"edge list shorter than E, bad pairs", r, true, 1});
    }
    {
        auto r = base();
        r.uvs = {0.5f, 0.5f, 0.25f};  // fewer than 2 L
        r.seams = {0};
        c.push_back({"short UVs and seams", r, true, 1});
    }
    return c;
}

class HalfEdgeMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(HalfEdgeMalformed, AbsorbedWithoutHarm) {
    const Malformed& c = GetParam();
    const SharedMesh mesh = MakeRawMesh(c.raw);
    for (bool split : {false, true}) {
        HalfEdgeMesh m;
        EXPECT_EQ(m.Build(mesh, {}, split, 0.001f), c.expectBuilt);
        EXPECT_EQ(m.islandCount, c.islands);
        if (!c.expectBuilt && c.islands == 0 &&
            (mesh.V == 0 || mesh.loop_verts->size() < mesh.L || mesh.poly_sizes->size() < mesh.P ||
             !vesk_uv::CheckLoopVertices(mesh).empty())) {
            EXPECT_TRUE(m.halfEdges.empty());
            EXPECT_TRUE(m.faces.empty());
            EXPECT_TRUE(m.wedges.empty());
        } else {
            EXPECT_EQ(CheckInvariants(m, mesh), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HalfEdgeMalformed, ::testing::ValuesIn(MalformedCases()),
                         [](const ::testing::TestParamInfo<Malformed>& info) {
                             std::string n;
                             for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// A loop naming no vertex is refused whole, never read as another vertex.
TEST(HalfEdgeMesh, OutOfRangeVertexIndicesAreRefused) {
    for (int32_t bad : {9, 4, -1, std::numeric_limits<int32_t>::min()}) {
        plyra::test::RawMesh r;
        r.loop_verts = {0, 1, bad, 2, 1, 3};
        r.poly_sizes = {3, 3};
        r.V = 4;
        r.L = 6;
        r.P = 2;
        const SharedMesh mesh = MakeRawMesh(r);
        HalfEdgeMesh m;
        EXPECT_FALSE(m.Build(mesh, {}, false, 0.001f)) << bad;
        EXPECT_EQ(m.islandCount, 0u);
        EXPECT_TRUE(m.halfEdges.empty());
        EXPECT_NE(vesk_uv::CheckLoopVertices(mesh).find("vertex index " + std::to_string(bad)), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Determinism: every parallel pass above its threshold gives the same bytes
// at 1 and at 8 threads.

// A mesh above every threshold of the build (P >= 16384, more than 65535
// edge pairs, L >= 32768, V >= 16384, E' >= 16384), with appended edge ids,
// a flipped face, a non-manifold fan, a seam loop and UV jumps.
SharedMesh BigIrregularMesh() {
    SharedMesh mesh = MakeGrid(256, 130, {.uvs = true, .seamLoop = true});
    MeshTopology3D* t = mesh.EditTopology();
    // Knock out every 97th edge pair that is not a seam: those sides get
    // appended ids.
    for (size_t e = 0; e < mesh.E; e += 97) {
        if (mesh.seams[e]) continue;
        t->edges[2 * e] = -1;
        t->edges[2 * e + 1] = -1;
    }
    // Flip quad 1000.
    std::swap(t->loop_verts[4 * 1000 + 1], t->loop_verts[4 * 1000 + 3]);
    // A third polygon on the side 5-6 (vertices below V, its third corner
    // reuses vertex 300): non-manifold.
    t->poly_sizes.push_back(3);
    t->loop_verts.insert(t->loop_verts.end(), {5, 6, 300});
    mesh.P += 1;
    mesh.L += 3;
    mesh.SealTopology();
    mesh.uvs.insert(mesh.uvs.end(), {0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.2f});
    // UV jump in a band of quads.
    for (uint32_t q = 5000; q < 5400; ++q)
        for (int k = 0; k < 4; ++k) mesh.uvs[8 * q + 2 * k] += 3.0f;
    return mesh;
}

TEST(HalfEdgeMesh, ParallelBuildIsBitIdentical) {
    const SharedMesh mesh = BigIrregularMesh();
    ASSERT_GE(mesh.P, 16384u);
    ASSERT_GT(mesh.E, 65535u);
    ASSERT_GE(mesh.V, 16384u);
    std::vector<uint32_t> subset;
    for (uint32_t f = 0; f < mesh.P; ++f)
        if (f % 13 != 0) subset.push_back(f);
    for (bool split : {false, true}) {
        for (bool useSubset : {false, true}) {
            const std::span<const uint32_t> polys = useSubset ? std::span<const uint32_t>(subset) : std::span<const uint32_t>();
            HalfEdgeMesh one, eight;
            bool okOne = false, okEight = false;
            WithThreads(1, [&] { okOne = one.Build(mesh, polys, split, 0.001f); });
            WithThreads(8, [&] { okEight = eight.Build(mesh, polys, split, 0.001f); });
            ASSERT_TRUE(okOne);
            ASSERT_TRUE(okEight);
            EXPECT_EQ(Difference(one, eight), "") << "split " << split << " subset " << useSubset;
            EXPECT_EQ(CheckInvariants(eight, mesh), "");
            // The subset's left-out faces are reached across welds: the
            // flags of the wedges at them, set on the team, are compared too.
            if (useSubset) {
                EXPECT_GT(CountIf(eight.wedges, &HalfEdgeMesh::Wedge::weldedToInactive), 0u);
            }
            EXPECT_GT(FlaggedEdges(eight), 0u);
            EXPECT_GT(eight.edgeFlags.size(), mesh.E);
            EXPECT_GE(eight.edgeFlags.size(), 16384u);
            if (!useSubset) {
                // Outside and inside the seam loop, the flipped quad, the
                // non-manifold triangle; the UV band splits off and cuts the
                // outside in two.
                EXPECT_EQ(eight.islandCount, split ? 6u : 4u);
            }
        }
    }
}

// Seams cut and welded after a build: the build's last stage redone over
// the half-edges it has gives what a whole build of the changed mesh gives,
// bit for bit, on the whole mesh and on a subset, with and without the UV
// split, on one thread and on eight. A caller that only changed seams keeps
// the rows and twins instead of building them again.
TEST(HalfEdgeMesh, WedgesAndIslandsRedoneAfterSeamsChangeAreThoseOfAWholeBuild) {
    const SharedMesh base = BigIrregularMesh();
    constexpr uint32_t nx = 256, ny = 130;
    const GridSeamLoop loop = GridSeamLoopOf(nx, ny);
    std::vector<uint32_t> subset;
    for (uint32_t f = 0; f < base.P; ++f)
        if (f % 13 != 0) subset.push_back(f);
    for (bool split : {false, true}) {
        for (bool useSubset : {false, true}) {
            for (int threads : {1, 8}) {
                SCOPED_TRACE(testing::Message() << "split " << split << " subset " << useSubset << " threads "
                                                << threads);
                const std::span<const uint32_t> polys =
                    useSubset ? std::span<const uint32_t>(subset) : std::span<const uint32_t>();
                SharedMesh mesh = base;
                HalfEdgeMesh redone, whole;
                WithThreads(threads, [&] { ASSERT_TRUE(redone.Build(mesh, polys, split, 0.001f)); });
                const uint32_t islandsBefore = redone.islandCount;
                // A cut across the rows below the seam loop (its knocked-out
                // sides stay welded) and the loop's lower side welded: the
                // inside joins the outside.
                for (uint32_t x = 0; x < nx; ++x) mesh.seams[GridHEdge(nx, x, 10)] = 1;
                for (uint32_t x = loop.lo; x < loop.hiX; ++x) mesh.seams[GridHEdge(nx, x, loop.lo)] = 0;
                WithThreads(threads, [&] {
                    redone.RebuildWedgesAndIslands(mesh, split, 0.001f);
                    ASSERT_TRUE(whole.Build(mesh, polys, split, 0.001f));
                });
                EXPECT_NE(redone.islandCount, islandsBefore);
                EXPECT_EQ(Difference(redone, whole), "");
                EXPECT_EQ(CheckInvariants(redone, mesh), "");
            }
        }
    }
}

// A rebuild of large islands after cuts in both: its listener hears steps
// in order inside the islands' floods too (each of those islands is one
// thread's flood), the structure comes out as without it, and a no at any
// step leaves no islands, as a no in a build does.
TEST(HalfEdgeMesh, ARebuildTellsItsStepsInsideTheFloodsOfLargeIslandsAndStopsWhereTheyAnswerNo) {
    constexpr uint32_t nx = 600, ny = 300;
    SharedMesh mesh = MakeGrid(nx, ny, {.uvs = true});
    // Two islands of 90,000 quads side by side, each with a slit.
    for (uint32_t y = 0; y < ny; ++y) mesh.seams[GridVEdge(nx, ny, nx / 2, y)] = 1;
    HalfEdgeMesh before;
    WithThreads(4, [&] { ASSERT_TRUE(before.Build(mesh, {}, false, 0.001f)); });
    for (uint32_t y = 0; y < 60; ++y) {
        mesh.seams[GridVEdge(nx, ny, 100, y)] = 1;
        mesh.seams[GridVEdge(nx, ny, 450, y)] = 1;
    }
    HalfEdgeMesh plain = before;
    WithThreads(4, [&] { plain.RebuildWedgesAndIslands(mesh, false, 0.001f); });
    ASSERT_EQ(plain.islandCount, 2u);
    std::vector<double> heard;
    HalfEdgeMesh told = before;
    WithThreads(4, [&] {
        told.RebuildWedgesAndIslands(mesh, false, 0.001f, [&](double done) {
            heard.push_back(done);
            return true;
        });
    });
    EXPECT_EQ(Difference(told, plain), "");
    size_t insideFloods = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_GT(heard[i], i == 0 ? 0.0 : heard[i - 1]) << i;
        EXPECT_LT(heard[i], 1.0) << i;
        insideFloods += heard[i] > 0.42 + 0.58 * 0.65 && heard[i] < 0.42 + 0.58 * 0.95;
    }
    EXPECT_GE(insideFloods, 1u);
    for (size_t stopAt = 0; stopAt < heard.size(); ++stopAt) {
        SCOPED_TRACE(testing::Message() << "a no at step " << stopAt);
        HalfEdgeMesh stopped = before;
        size_t k = 0;
        WithThreads(4, [&] { stopped.RebuildWedgesAndIslands(mesh, false, 0.001f, [&](double) { return k++ != stopAt; }); });
        EXPECT_EQ(stopped.islandCount, 0u);
        EXPECT_TRUE(stopped.islandFaces.empty());
        size_t withIsland = 0;
        for (const auto& face : stopped.faces) withIsland += face.island != kInv;
        EXPECT_EQ(withIsland, 0u);
        // What a stop leaves is rebuilt whole.
        WithThreads(4, [&] { stopped.RebuildWedgesAndIslands(mesh, false, 0.001f); });
        EXPECT_EQ(Difference(stopped, plain), "");
    }
}

// Large islands whose welds a rebuild leaves as they were are listed as
// they were, without their flood: the rebuild gives what a whole build of
// the mesh gives, bit for bit, whether an island's welds stayed (taken), a
// seam inside it was cut, two islands were welded into one, or its UVs
// split it; on one thread and on eight.
TEST(HalfEdgeMesh, LargeIslandsWhoseWeldsStayAreRebuiltAsAWholeBuildMakesThem) {
    constexpr uint32_t nx = 400, ny = 200;
    SharedMesh base = MakeGrid(nx, ny, {.uvs = true});
    // Two islands of 40,000 quads side by side.
    for (uint32_t y = 0; y < ny; ++y) base.seams[GridVEdge(nx, ny, nx / 2, y)] = 1;
    struct Change {
        const char* name;
        std::function<void(SharedMesh&)> apply;
        bool split;
    };
    const std::vector<Change> changes = {
        {"nothing", [](SharedMesh&) {}, false},
        {"a slit in the left island", [](SharedMesh& m) {
             for (uint32_t y = 0; y < 50; ++y) m.seams[GridVEdge(nx, ny, 60, y)] = 1;
         }, false},
        {"a part cut off the right island", [](SharedMesh& m) {
             for (uint32_t x = nx / 2; x < nx; ++x) m.seams[GridHEdge(nx, x, 150)] = 1;
         }, false},
        {"the two welded into one", [](SharedMesh& m) {
             for (uint32_t y = 0; y < ny; ++y) m.seams[GridVEdge(nx, ny, nx / 2, y)] = 0;
         }, false},
        {"nothing, split by UVs", [](SharedMesh&) {}, true},
        {"a UV jump in the right island", [](SharedMesh& m) {
             for (uint32_t q = 0; q < nx * ny; ++q)
                 if (q % nx >= 300 && q / nx < 20)
                     for (int k = 0; k < 4; ++k) m.uvs[8 * q + 2 * k] += 3.0f;
         }, true},
    };
    for (const Change& c : changes) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads);
            SharedMesh mesh = base;
            HalfEdgeMesh redone, whole;
            WithThreads(threads, [&] { ASSERT_TRUE(redone.Build(mesh, {}, c.split, 0.001f)); });
            ASSERT_EQ(redone.islandCount, 2u);
            c.apply(mesh);
            WithThreads(threads, [&] {
                redone.RebuildWedgesAndIslands(mesh, c.split, 0.001f);
                ASSERT_TRUE(whole.Build(mesh, {}, c.split, 0.001f));
            });
            EXPECT_EQ(Difference(redone, whole), "");
            EXPECT_EQ(CheckInvariants(redone, mesh), "");
            // Rebuilt once more with nothing changed: the same again.
            WithThreads(threads, [&] { redone.RebuildWedgesAndIslands(mesh, c.split, 0.001f); });
            EXPECT_EQ(Difference(redone, whole), "");
        }
    }
}

// Seams changed at a few vertices and redone there alone: the welds, the
// wedges at their ends and their islands made again, every other wedge
// and island renumbered, give what the whole rebuild and a build of the
// changed mesh give, bit for bit: a slit inside an island, a cut that
// closes off a part (whose island goes in among the others), a slit and a
// cut given back, two islands welded into one, and nothing cut with the
// UVs moved; each after a first local rebuild too, on one thread and on
// eight.
TEST(HalfEdgeMesh, SeamsRedoneWhereTheyChangedGiveTheWholeRebuild) {
    constexpr uint32_t nx = 400, ny = 200;
    SharedMesh base = MakeGrid(nx, ny, {.uvs = true});
    // Two islands of 40,000 quads side by side, the right one with a slit
    // and a cut that stops two quads short of its border.
    for (uint32_t y = 0; y < ny; ++y) base.seams[GridVEdge(nx, ny, nx / 2, y)] = 1;
    for (uint32_t y = 0; y < 40; ++y) base.seams[GridVEdge(nx, ny, 300, y)] = 1;
    for (uint32_t x = nx / 2; x < nx - 2; ++x) base.seams[GridHEdge(nx, x, 120)] = 1;
    using Step = std::function<void(SharedMesh&)>;
    const Step slitLeft = [](SharedMesh& m) {
        for (uint32_t y = 30; y < 90; ++y) m.seams[GridVEdge(nx, ny, 60, y)] = 1;
    };
    // The left island's top rows cut off: their lowest face comes after
    // the right island's, so every island after it is renumbered.
    const Step cutOffLeft = [](SharedMesh& m) {
        for (uint32_t x = 0; x < nx / 2; ++x) m.seams[GridHEdge(nx, x, 150)] = 1;
    };
    const Step closeRightCut = [](SharedMesh& m) {
        for (uint32_t x = nx - 2; x < nx; ++x) m.seams[GridHEdge(nx, x, 120)] = 1;
    };
    const Step giveBackRightSlit = [](SharedMesh& m) {
        for (uint32_t y = 0; y < 40; ++y) m.seams[GridVEdge(nx, ny, 300, y)] = 0;
    };
    const Step weldBoth = [](SharedMesh& m) {
        for (uint32_t y = 0; y < ny; ++y) m.seams[GridVEdge(nx, ny, nx / 2, y)] = 0;
    };
    const Step moveUVs = [](SharedMesh& m) {
        for (float& uv : m.uvs) uv = 0.5f * uv + 0.25f;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;  // each followed by a rebuild
        uint32_t islands;
    };
    const std::vector<Case> cases = {
        {"a slit inside an island", {slitLeft}, 2},
        {"a part cut off, numbered among the others", {cutOffLeft}, 3},
        {"a cut closed off an island", {closeRightCut}, 3},
        {"a slit given back", {giveBackRightSlit}, 2},
        {"two islands welded into one", {weldBoth}, 1},
        {"nothing cut, the UVs moved", {moveUVs}, 2},
        {"a cut closed, then given back", {closeRightCut, [](SharedMesh& m) {
             for (uint32_t x = nx - 2; x < nx; ++x) m.seams[GridHEdge(nx, x, 120)] = 0;
         }}, 2},
        {"a part cut off, then welded to the other island", {cutOffLeft, [](SharedMesh& m) {
             for (uint32_t y = 150; y < ny; ++y) m.seams[GridVEdge(nx, ny, nx / 2, y)] = 0;
         }}, 2},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads);
            SharedMesh mesh = base;
            HalfEdgeMesh local;
            WithThreads(threads, [&] { ASSERT_TRUE(local.Build(mesh, {}, false, 0.001f)); });
            ASSERT_EQ(local.islandCount, 2u);
            for (const Step& step : c.steps) {
                step(mesh);
                HalfEdgeMesh redone = local;
                WithThreads(threads, [&] {
                    EXPECT_TRUE(local.RebuildAfterSeams(mesh));
                    redone.RebuildWedgesAndIslands(mesh, false, 0.001f);
                });
                EXPECT_EQ(Difference(local, redone), "");
            }
            HalfEdgeMesh whole;
            WithThreads(threads, [&] { ASSERT_TRUE(whole.Build(mesh, {}, false, 0.001f)); });
            EXPECT_EQ(local.islandCount, c.islands);
            EXPECT_EQ(Difference(local, whole), "");
            EXPECT_EQ(CheckInvariants(local, mesh), "");
        }
    }
}

// Islands handed to the flood as kept are taken where they are whole
// islands of the structure, and where a list is not (a part of an island,
// its welds all as they are) the islands come out as a flood over every
// face makes them all the same: on one island of a seamed grid and on both.
TEST(HalfEdgeMesh, KeptListsThatAreNotWholeIslandsAreFloodedAsTheBuildDoes) {
    constexpr uint32_t nx = 300, ny = 150;
    SharedMesh mesh = MakeGrid(nx, ny, {.uvs = true});
    for (uint32_t y = 0; y < ny; ++y) mesh.seams[GridVEdge(nx, ny, nx / 3, y)] = 1;
    HalfEdgeMesh whole;
    WithThreads(8, [&] { ASSERT_TRUE(whole.Build(mesh, {}, false, 0.001f)); });
    ASSERT_EQ(whole.islandCount, 2u);
    // `island`'s faces in flood order from `from` to `to`, their welds and
    // their wedges' seed corners as the structure holds them now.
    auto keptOf = [&](uint32_t island, size_t from, size_t to) {
        vesk_uv::KeptIsland k;
        const std::vector<uint32_t>& faces = whole.GetIslandFaces(island);
        k.faces.assign(faces.begin() + int64_t(from), faces.begin() + int64_t(std::min(to, faces.size())));
        for (uint32_t f : k.faces)
            for (uint32_t e = 0; e < whole.faces[f].halfEdgeCount; ++e)
                k.welds.push_back(whole.halfEdges[whole.faces[f].firstHalfEdge + e].uvTwin);
        std::vector<uint8_t> in(whole.faces.size(), 0);
        for (uint32_t f : k.faces) in[f] = 1;
        for (uint32_t w : whole.GetIslandWedges(island)) {
            const HalfEdgeMesh::Wedge& wedge = whole.wedges[w];
            for (uint32_t i = 0; i < wedge.cornerCount; ++i)
                if (in[whole.halfEdges[whole.wedgeCorners[wedge.firstCorner + i]].face]) {
                    k.wedgeSeeds.push_back(wedge.seedHalfEdge);
                    break;
                }
        }
        return k;
    };
    const size_t big = whole.GetIslandFaces(0).size(), small = whole.GetIslandFaces(1).size();
    struct Case {
        const char* name;
        std::vector<std::array<size_t, 3>> lists;  // island, from, to
        bool faceTwice = false;  // the last list's last face is its first one again
    };
    const std::vector<Case> cases = {
        {"both islands whole", {{0, 0, big}, {1, 0, small}}},
        {"the first half of the large island", {{0, 0, big / 2}}},
        {"the later half of the large island", {{0, big / 2, big}}},
        {"the small island whole, a part of the large", {{1, 0, small}, {0, 0, big - 40}}},
        {"the large island without its first face", {{0, 1, big}}},
        {"the small island whole twice", {{1, 0, small}, {1, 0, small}}},
        {"the small island with its first face listed twice", {{1, 0, small}}, true},
    };
    std::vector<uint32_t> seeds(whole.faces.size());
    for (uint32_t f = 0; f < seeds.size(); ++f) seeds[f] = f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalfEdgeMesh redone = whole;
        for (auto& face : redone.faces) face.island = HalfEdgeMesh::INVALID_INDEX;
        for (auto& wedge : redone.wedges) wedge.island = HalfEdgeMesh::INVALID_INDEX;
        std::vector<vesk_uv::KeptIsland> kept;
        for (const auto& l : c.lists) kept.push_back(keptOf(uint32_t(l[0]), l[1], l[2]));
        if (c.faceTwice) {
            // Its welds as the structure holds them, so that only the take
            // can tell.
            vesk_uv::KeptIsland& k = kept.back();
            k.faces.back() = k.faces.front();
            k.welds.clear();
            for (uint32_t f : k.faces)
                for (uint32_t e = 0; e < whole.faces[f].halfEdgeCount; ++e)
                    k.welds.push_back(whole.halfEdges[whole.faces[f].firstHalfEdge + e].uvTwin);
        }
        WithThreads(8, [&] { vesk_uv::FloodHalfEdgeIslands(redone, seeds, &kept); });
        EXPECT_EQ(Difference(redone, whole), "");
    }
}

// A structure made again from one built over other polygons of the same
// mesh, after its seams changed, is what a build over the new polygons
// makes, bit for bit: fewer polygons (a part cut off and set aside), more,
// all of them, or none left out before; with and without UV splits, on one
// thread and on eight.
TEST(HalfEdgeMesh, RebuiltOverOtherPolygonsIsWhatABuildOverThemMakes) {
    constexpr uint32_t nx = 120, ny = 60;
    const SharedMesh base = MakeGrid(nx, ny, {.uvs = true});
    std::vector<uint32_t> all, most, fewer, none;
    for (uint32_t f = 0; f < base.P; ++f) {
        all.push_back(f);
        if (f % 11 != 4) most.push_back(f);
        if (f % 11 != 4 && f % nx >= 3) fewer.push_back(f);
    }
    struct Case {
        const char* name;
        const std::vector<uint32_t>& before;
        const std::vector<uint32_t>& after;
    };
    const std::vector<Case> cases = {
        {"a part set aside", most, fewer},
        {"polygons taken back", fewer, most},
        {"every polygon after some", most, none},
        {"some after every polygon", none, fewer},
        {"the same polygons", most, most},
        {"the list of all after none", none, all},
    };
    for (const Case& c : cases) {
        for (bool split : {false, true}) {
            for (int threads : {1, 8}) {
                SCOPED_TRACE(testing::Message() << c.name << ", split " << split << ", threads " << threads);
                SharedMesh mesh = base;
                HalfEdgeMesh first, redone, whole;
                WithThreads(threads, [&] { ASSERT_TRUE(first.Build(mesh, c.before, split, 0.001f)); });
                // A cut across the grid and a slit into one half.
                for (uint32_t x = 0; x < nx; ++x) mesh.seams[GridHEdge(nx, x, ny / 2)] = 1;
                for (uint32_t y = 0; y < ny / 3; ++y) mesh.seams[GridVEdge(nx, ny, nx / 3, y)] = 1;
                WithThreads(threads, [&] {
                    ASSERT_TRUE(redone.RebuildOver(first, mesh, c.after, split, 0.001f));
                    ASSERT_TRUE(whole.Build(mesh, c.after, split, 0.001f));
                });
                EXPECT_GE(whole.islandCount, 2u);
                EXPECT_EQ(Difference(redone, whole), "");
                EXPECT_EQ(CheckInvariants(redone, mesh), "");
            }
        }
    }
}

// Islands flooded side by side come out numbered and listed as one flood
// after the other lists them: blocks of quads cut apart by UV jumps, of
// unequal sizes (so the largest is not flooded first in number order), some
// of them split again by the polygons left out.
TEST(HalfEdgeMesh, ManyIslandsAreTheSameAtAnyThreadCount) {
    SharedMesh mesh = MakeGrid(256, 130, {.uvs = true});
    for (uint32_t q = 0; q < mesh.P; ++q) {
        const uint32_t col = q % 256, row = q / 256;
        const uint32_t block = (row < 40 ? 0u : 1u + row / 9) * 64u + (col < 100 ? 0u : 1u + col / 11);
        for (int k = 0; k < 4; ++k) mesh.uvs[8 * q + 2 * k] += 2.0f * float(block);
    }
    std::vector<uint32_t> subset;
    for (uint32_t f = 0; f < mesh.P; ++f)
        if (f % 256 != 120 && f % 7 != 3) subset.push_back(f);
    for (bool useSubset : {false, true}) {
        const std::span<const uint32_t> polys = useSubset ? std::span<const uint32_t>(subset) : std::span<const uint32_t>();
        HalfEdgeMesh one, eight;
        WithThreads(1, [&] { ASSERT_TRUE(one.Build(mesh, polys, true, 0.001f)); });
        WithThreads(8, [&] { ASSERT_TRUE(eight.Build(mesh, polys, true, 0.001f)); });
        EXPECT_GT(eight.islandCount, 50u);
        EXPECT_EQ(Difference(one, eight), "") << "subset " << useSubset;
        EXPECT_EQ(CheckInvariants(eight, mesh), "");
    }
}

// Islands far larger than the rest (one holds the side-by-side floods) are
// listed as one thread lists them on teams of every width: faces in flood
// order, wedges in the order the flood takes them, with polygons left out
// inside the islands, a UV jump and a quad turned over; and again after a
// slit, where the untouched island is taken as it was and the slit one
// flooded anew.
TEST(HalfEdgeMesh, LargeIslandsAreListedAsOneThreadListsThemOnAnyTeam) {
    constexpr uint32_t nx = 420, ny = 210;
    SharedMesh mesh = MakeGrid(nx, ny, {.uvs = true});
    for (uint32_t y = 0; y < ny; ++y) mesh.seams[GridVEdge(nx, ny, 3 * nx / 4, y)] = 1;
    MeshTopology3D* t = mesh.EditTopology();
    std::swap(t->loop_verts[4 * 7777 + 1], t->loop_verts[4 * 7777 + 3]);
    mesh.SealTopology();
    for (uint32_t q = 0; q < nx * ny; ++q)
        if (q % nx >= 350 && q / nx >= 100 && q / nx < 130)
            for (int k = 0; k < 4; ++k) mesh.uvs[8 * q + 2 * k] += 3.0f;
    std::vector<uint32_t> subset;
    for (uint32_t f = 0; f < mesh.P; ++f)
        if (f % 1013 != 17) subset.push_back(f);
    for (bool useSubset : {false, true}) {
        const std::span<const uint32_t> polys = useSubset ? std::span<const uint32_t>(subset) : std::span<const uint32_t>();
        HalfEdgeMesh one;
        WithThreads(1, [&] { ASSERT_TRUE(one.Build(mesh, polys, true, 0.001f)); });
        ASSERT_GE(one.islandCount, 3u);
        ASSERT_GT(one.GetIslandFaces(0).size(), 40000u);
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "subset " << useSubset << ", threads " << threads);
            HalfEdgeMesh team;
            WithThreads(threads, [&] { ASSERT_TRUE(team.Build(mesh, polys, true, 0.001f)); });
            EXPECT_EQ(Difference(one, team), "");
            EXPECT_EQ(CheckInvariants(team, mesh), "");
        }
    }
    // A slit in the largest island: built again from the seams on a team of
    // three, as one thread builds the slit mesh whole.
    SharedMesh slit = mesh;
    for (uint32_t y = 40; y < 120; ++y) slit.seams[GridVEdge(nx, ny, 100, y)] = 1;
    HalfEdgeMesh redone, whole;
    WithThreads(3, [&] { ASSERT_TRUE(redone.Build(mesh, {}, true, 0.001f)); });
    WithThreads(3, [&] { redone.RebuildWedgesAndIslands(slit, true, 0.001f); });
    WithThreads(1, [&] { ASSERT_TRUE(whole.Build(slit, {}, true, 0.001f)); });
    EXPECT_EQ(Difference(redone, whole), "");
    EXPECT_EQ(CheckInvariants(redone, slit), "");
}

TEST(IndexedCSR, BucketsEqualSerialForAnyKeyCount) {
    std::mt19937 rng(12345);
    for (uint32_t K : {1u, 5u, 63u, 64u, 65u, 1000u, 100003u}) {
        for (uint64_t n : {0ull, 1ull, 63ull, 5000ull, 200000ull}) {
            std::vector<uint32_t> keys(n);
            for (auto& k : keys) {
                const uint32_t r = rng();
                k = (r % 7 == 0) ? K + (r % 3) : r % K;  // some items left out
            }
            auto key = [&](uint64_t i) { return keys[i]; };
            auto payload = [&](uint64_t i) { return static_cast<uint32_t>(i * 3 + 1); };
            std::vector<uint32_t> offA, offB, outA, outB;
            vesk_uv::BuildIndexedCSRSerial<uint32_t>(n, K, key, payload, offA, outA);
            WithThreads(8, [&] { vesk_uv::BuildIndexedCSRBuckets<uint32_t>(n, K, key, payload, offB, outB); });
            EXPECT_EQ(offA, offB) << "K " << K << " n " << n;
            EXPECT_EQ(outA, outB) << "K " << K << " n " << n;
        }
    }
}

// Items that give any number of values each (as polygons give sides) come
// out grouped by bucket in item order, for any thread count.
TEST(IndexedCSR, BucketScatterKeepsItemOrderInsideBuckets) {
    std::mt19937 rng(777);
    for (uint64_t n : {0ull, 1ull, 70ull, 30000ull}) {
        std::vector<uint32_t> values;
        std::vector<uint32_t> item_first(n + 1, 0);
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t count = rng() % 4;
            for (uint32_t k = 0; k < count; ++k) values.push_back(rng());
            item_first[i + 1] = static_cast<uint32_t>(values.size());
        }
        auto bucket = [](uint32_t v) { return v % vesk_uv::kCSRBuckets; };
        std::vector<uint32_t> expected;
        for (uint32_t b = 0; b < vesk_uv::kCSRBuckets; ++b)
            for (uint32_t v : values)
                if (bucket(v) == b) expected.push_back(v);
        for (int threads : {1, 8}) {
            std::vector<uint32_t> storage;
            std::array<uint32_t, vesk_uv::kCSRBuckets + 1> start{};
            const uint32_t* out = nullptr;
            WithThreads(threads, [&] {
                out = vesk_uv::ScatterIntoBuckets<uint32_t>(
                    [&](uint32_t c, auto&& sink) {
                        for (uint64_t i = n * c / vesk_uv::kCSRChunks; i < n * (c + 1) / vesk_uv::kCSRChunks; ++i)
                            for (uint32_t k = item_first[i]; k < item_first[i + 1]; ++k) sink(bucket(values[k]), values[k]);
                    },
                    [&](uint32_t total) {
                        storage.resize(total > 0 ? total : 1);
                        return storage.data();
                    },
                    start);
            });
            ASSERT_EQ(start[vesk_uv::kCSRBuckets], values.size());
            EXPECT_EQ(std::vector<uint32_t>(out, out + values.size()), expected) << "n " << n << " threads " << threads;
            for (uint32_t b = 0; b < vesk_uv::kCSRBuckets; ++b)
                for (uint32_t j = start[b]; j < start[b + 1]; ++j) EXPECT_EQ(bucket(out[j]), b);
        }
    }
}

// A structure built without the UV split stands for a split one exactly
// where the UVs agree across every weld, and only then.
TEST(HalfEdgeMesh, AStructureWithoutTheSplitServesOnlyWhereTheUVsSplitNothing) {
    GridOptions o;
    o.uvs = true;
    SharedMesh mesh = MakeGrid(6, 5, o);
    SetSeam(mesh, int32_t(GridVertex(6, 3, 0)), int32_t(GridVertex(6, 3, 1)));
    SetSeam(mesh, int32_t(GridVertex(6, 3, 1)), int32_t(GridVertex(6, 3, 2)));
    HalfEdgeMesh welded, split;
    ASSERT_TRUE(welded.Build(mesh, {}, false, 1e-3f));
    ASSERT_TRUE(split.Build(mesh, {}, true, 1e-4f));
    EXPECT_TRUE(welded.WeldsHoldUVs(mesh, 1e-4f));
    ASSERT_EQ(welded.wedges.size(), split.wedges.size());
    for (size_t w = 0; w < split.wedges.size(); ++w) {
        EXPECT_EQ(welded.wedges[w].seedHalfEdge, split.wedges[w].seedHalfEdge);
        EXPECT_EQ(welded.wedges[w].cornerCount, split.wedges[w].cornerCount);
        EXPECT_EQ(welded.wedges[w].onBoundary, split.wedges[w].onBoundary);
    }
    EXPECT_EQ(welded.islandCount, split.islandCount);
    for (uint32_t i = 0; i < split.islandCount; ++i) EXPECT_EQ(welded.GetIslandWedges(i), split.GetIslandWedges(i));

    // One corner of an inner vertex moved: the split build parts that vertex.
    SharedMesh moved = mesh;
    moved.uvs[2 * GridCorner(6, 1, 1, 2)] += 0.01f;
    EXPECT_FALSE(welded.WeldsHoldUVs(moved, 1e-4f));
    ASSERT_TRUE(split.Build(moved, {}, true, 1e-4f));
    EXPECT_GT(split.wedges.size(), welded.wedges.size());

    // Part of the mesh: welds to the faces left out are decided by UVs.
    HalfEdgeMesh part;
    ASSERT_TRUE(part.Build(mesh, std::vector<uint32_t>{0, 1, 2}, false, 1e-3f));
    EXPECT_FALSE(part.WeldsHoldUVs(mesh, 1e-4f));
}

// Of some islands, only their own welds need agree: a corner moved in one
// island leaves the other serving, and an island the structure does not
// hold serves nowhere.
TEST(HalfEdgeMesh, TheListedIslandsServeWhereTheirOwnWeldsHold) {
    GridOptions o;
    o.uvs = true;
    SharedMesh mesh = MakeGrid(6, 5, o);
    for (uint32_t y = 0; y < 5; ++y) SetSeam(mesh, int32_t(GridVertex(6, 3, y)), int32_t(GridVertex(6, 3, y + 1)));
    HalfEdgeMesh welded;
    ASSERT_TRUE(welded.Build(mesh, {}, false, 1e-3f));
    ASSERT_EQ(welded.islandCount, 2u);
    const uint32_t left = welded.faces[0].island, right = welded.faces[5].island;
    ASSERT_NE(left, right);
    const std::vector<uint32_t> both{left, right}, leftOnly{left}, rightOnly{right}, none{welded.islandCount};
    EXPECT_TRUE(welded.WeldsHoldUVs(mesh, 1e-4f));
    EXPECT_TRUE(welded.WeldsHoldUVs(mesh, 1e-4f, both));
    EXPECT_TRUE(welded.WeldsHoldUVs(mesh, 1e-4f, leftOnly));
    EXPECT_TRUE(welded.WeldsHoldUVs(mesh, 1e-4f, rightOnly));
    EXPECT_FALSE(welded.WeldsHoldUVs(mesh, 1e-4f, none));

    // One corner of an inner vertex of the left island moved.
    SharedMesh moved = mesh;
    moved.uvs[2 * GridCorner(6, 1, 1, 2)] += 0.01f;
    EXPECT_FALSE(welded.WeldsHoldUVs(moved, 1e-4f));
    EXPECT_FALSE(welded.WeldsHoldUVs(moved, 1e-4f, both));
    EXPECT_FALSE(welded.WeldsHoldUVs(moved, 1e-4f, leftOnly));
    EXPECT_TRUE(welded.WeldsHoldUVs(moved, 1e-4f, rightOnly));
}

}  // namespace
