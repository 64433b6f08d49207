// A crumpled knob's curvature measure and its cut through its cones: on an
// open box (a cube without its top, each side a grid) the four bottom
// corners are the only inner vertices with a defect (a right angle each);
// the cut must join each of them to the border and leave one disc. The
// cut of a midpoint-subdivided piece is the cut of the piece itself, and a
// saddle's border corners after the cut hold no more than a full turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>
#include <vector>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/zidarozu/zidarozu_bulb_cones.h"
#include "tests/core/seams/working_mesh_fixtures.h"
#include "tests/support/mesh_builders.h"

namespace vd = vadura_didaru;
using seam_test::AllFaces;
using seam_test::WorkingFromMesh;

namespace {

// The sides of a unit cube gridded n x n, the top (z = 1) left out when
// `open`, and a flat n x n grid when `flat`.
SharedMesh Box(int n, bool open, bool flat) {
    std::map<std::tuple<int, int, int>, int32_t> ids;
    std::vector<float> pos;
    auto vertex = [&](int x, int y, int z) {
        const auto key = std::make_tuple(x, y, z);
        const auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        const int32_t id = int32_t(pos.size() / 3);
        pos.push_back(float(x) / float(n));
        pos.push_back(float(y) / float(n));
        pos.push_back(float(z) / float(n));
        ids.emplace(key, id);
        return id;
    };
    plyra::test::PolyList polys;
    // One side: the plane where axis `a` is `at`, wound by `flip`.
    auto side = [&](int a, int at, bool flip) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                int c[4][3];
                const int uv[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                for (int k = 0; k < 4; ++k) {
                    c[k][a] = at;
                    c[k][(a + 1) % 3] = uv[k][0];
                    c[k][(a + 2) % 3] = uv[k][1];
                }
                std::vector<int32_t> q;
                for (int k = 0; k < 4; ++k) q.push_back(vertex(c[k][0], c[k][1], c[k][2]));
                if (flip) std::swap(q[1], q[3]);
                polys.push_back(q);
            }
    };
    side(2, 0, true);
    if (!flat) {
        side(0, 0, true);
        side(0, n, false);
        side(1, 0, true);
        side(1, n, false);
        if (!open) side(2, n, false);
    }
    return plyra::test::MakeMesh(pos, polys);
}

struct Tris {
    std::vector<float> pos;
    plyra::test::PolyList tris;
};

// Each triangle split in four at its edges' midpoints (shared between
// neighbours), as midpoint subdivision does.
Tris Subdivided(const Tris& t) {
    Tris out{t.pos, {}};
    std::map<std::pair<int32_t, int32_t>, int32_t> mids;
    auto mid = [&](int32_t a, int32_t b) {
        const auto key = std::minmax(a, b);
        const auto it = mids.find(key);
        if (it != mids.end()) return it->second;
        const int32_t id = int32_t(out.pos.size() / 3);
        for (int k = 0; k < 3; ++k) out.pos.push_back(0.5f * (t.pos[3 * a + k] + t.pos[3 * b + k]));
        mids.emplace(key, id);
        return id;
    };
    for (const std::vector<int32_t>& f : t.tris) {
        const int32_t a = f[0], b = f[1], c = f[2];
        const int32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
        out.tris.push_back({a, ab, ca});
        out.tris.push_back({ab, b, bc});
        out.tris.push_back({ca, bc, c});
        out.tris.push_back({ab, bc, ca});
    }
    return out;
}

// An n x n grid in triangles, its inner points moved every way (so that no
// grid line stays straight and many are cones): the shortest paths between
// them bend at the grid points, where a finer grid could cut the corner.
Tris JitteredBumps(int n) {
    Tris t;
    uint32_t seed = 12345u;
    auto jitter = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return (float((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f) * 0.6f / float(n);
    };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const bool inside = i > 0 && i < n && j > 0 && j < n;
            const float x = float(i) / float(n) + (inside ? jitter() : 0.0f);
            const float y = float(j) / float(n) + (inside ? jitter() : 0.0f);
            const float z = inside ? 1.5f * jitter() : 0.0f;
            t.pos.insert(t.pos.end(), {x, y, z});
        }
    auto id = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            t.tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            t.tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return t;
}

// A saddle: a centre whose eight triangles are equilateral, round it a
// ring going up and down, then a flat outer ring as the border. The
// centre holds 8 x 60 degrees, a third of a turn too much.
Tris Saddle() {
    Tris t;
    const float r = 1.0f, h = 0.3716f * r;
    t.pos = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 8; ++k) {
        const float a = float(k) * float(M_PI) / 4.0f;
        t.pos.insert(t.pos.end(), {r * std::cos(a), r * std::sin(a), (k % 2 ? -h : h)});
    }
    for (int k = 0; k < 8; ++k) {
        const float a = (float(k) + 0.5f) * float(M_PI) / 4.0f;
        t.pos.insert(t.pos.end(), {2.5f * r * std::cos(a), 2.5f * r * std::sin(a), 0.0f});
    }
    for (int k = 0; k < 8; ++k) {
        const int32_t a = 1 + k, b = 1 + (k + 1) % 8, o = 9 + k;
        t.tris.push_back({0, a, b});
        t.tris.push_back({a, o, b});
        t.tris.push_back({b, o, 9 + (k + 1) % 8});
    }
    return t;
}

double CutLength(const vd::WorkingMesh& w, const std::vector<uint32_t>& cut) {
    double sum = 0.0;
    for (uint32_t e : cut) {
        const vd::Vec3f d = w.positions[w.edge_v1[e]] - w.positions[w.edge_v0[e]];
        sum += std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    }
    return sum;
}

// The angle sums at vertex v of its corners between seams, one per run of
// corners that share open edges.
std::vector<double> SectorsAt(const vd::WorkingMesh& w, uint32_t v) {
    struct Corner {
        uint32_t in, out;
        double angle;
    };
    std::vector<Corner> corners;
    for (uint32_t f = 0; f < w.num_faces; ++f) {
        const uint32_t b = w.face_vert_offsets[f], m = w.face_vert_offsets[f + 1] - b;
        for (uint32_t k = 0; k < m; ++k)
            if (w.face_verts[b + k] == v)
                corners.push_back({w.face_corner_edges[b + (k + m - 1) % m], w.face_corner_edges[b + k],
                                   vd::CornerAngleAt(w.positions[v], w.positions[w.face_verts[b + (k + 1) % m]],
                                                     w.positions[w.face_verts[b + (k + m - 1) % m]])});
    }
    std::vector<size_t> group(corners.size());
    std::iota(group.begin(), group.end(), size_t(0));
    auto find = [&](size_t x) {
        while (group[x] != x) x = group[x] = group[group[x]];
        return x;
    };
    for (size_t a = 0; a < corners.size(); ++a)
        for (size_t b = 0; b < corners.size(); ++b)
            if (corners[a].out == corners[b].in && !w.edge_seam[corners[a].out]) group[find(a)] = find(b);
    std::map<size_t, double> sums;
    for (size_t a = 0; a < corners.size(); ++a) sums[find(a)] += corners[a].angle;
    std::vector<double> out;
    for (const auto& [g, s] : sums) out.push_back(s);
    return out;
}

}  // namespace

TEST(BulbCones, CutOfASubdividedPieceIsThePiecesOwn) {
    Tris t = JitteredBumps(7);
    double length = 0.0;
    size_t edges = 0;
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMesh(t.pos, t.tris));
        w.edge_seam.assign(w.num_edges, 0);
        const std::vector<uint32_t> faces = AllFaces(w);
        const std::vector<uint32_t> cut = vd::CutBulbThroughCones(w, faces, 0.3);
        ASSERT_FALSE(cut.empty());
        vd::IslandEvalScratch eval;
        eval.InitForMesh(w.num_faces, w.num_edges);
        EXPECT_TRUE(vd::IsDisk(eval.EvaluateChart(w, faces, w.edge_seam)));
        if (level == 0) {
            length = CutLength(w, cut);
            edges = cut.size();
        } else {
            // The same tree: each coarse edge now a chain of 2^level.
            EXPECT_NEAR(CutLength(w, cut), length, 1e-4 * length);
            EXPECT_EQ(cut.size(), edges << level);
        }
        t = Subdivided(t);
    }
}

TEST(BulbCones, SaddleCornersHoldAtMostAFullTurn) {
    const Tris t = Subdivided(Subdivided(Saddle()));
    vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMesh(t.pos, t.tris));
    w.edge_seam.assign(w.num_edges, 0);
    const std::vector<uint32_t> faces = AllFaces(w);
    std::vector<double> whole = SectorsAt(w, 0);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_NEAR(whole[0], 8.0 * M_PI / 3.0, 1e-3);
    // Only the centre is a cone at this bound.
    const std::vector<uint32_t> cut = vd::CutBulbThroughCones(w, faces, 1.5);
    ASSERT_FALSE(cut.empty());
    vd::IslandEvalScratch eval;
    eval.InitForMesh(w.num_faces, w.num_edges);
    EXPECT_TRUE(vd::IsDisk(eval.EvaluateChart(w, faces, w.edge_seam)));
    const std::vector<double> sectors = SectorsAt(w, 0);
    EXPECT_GE(sectors.size(), 2u);
    for (double s : sectors) EXPECT_LE(s, 2.0 * M_PI);
}

TEST(BulbCones, DefectAndCutOfGriddedPieces) {
    struct Case {
        const char* name;
        bool open, flat;
        double spheres;   // |K| / 4 pi over the inner vertices
        size_t corners;   // inner vertices with a right-angle defect
    };
    const Case cases[] = {
        {"flat grid", true, true, 0.0, 0},
        {"open box", true, false, 0.5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vd::WorkingMesh w = WorkingFromMesh(Box(4, c.open, c.flat));
        w.edge_seam.assign(w.num_edges, 0);
        const std::vector<uint32_t> faces = AllFaces(w);
        vd::DefectScratch scratch;
        EXPECT_NEAR(vd::AbsoluteDefect(w, faces, scratch), c.spheres, 1e-5);
        // The scratch is left clear for the next piece.
        EXPECT_NEAR(vd::AbsoluteDefect(w, faces, scratch), c.spheres, 1e-5);
        const std::vector<uint32_t> cut = vd::CutBulbThroughCones(w, faces, 0.3);
        EXPECT_EQ(cut.empty(), c.corners == 0);
        for (uint32_t e : cut) EXPECT_EQ(w.edge_seam[e], 1);
        vd::IslandEvalScratch eval;
        eval.InitForMesh(w.num_faces, w.num_edges);
        EXPECT_TRUE(vd::IsDisk(eval.EvaluateChart(w, faces, w.edge_seam)));
        // Each bottom corner off the border now ends a cut edge.
        size_t reached = 0;
        for (uint32_t v = 0; v < w.positions.size(); ++v) {
            const vd::Vec3f p = w.positions[v];
            const bool corner = (p.x == 0.0f || p.x == 1.0f) && (p.y == 0.0f || p.y == 1.0f) && p.z == 0.0f;
            if (!corner || c.flat) continue;
            bool onCut = false;
            for (uint32_t e : cut) onCut = onCut || w.edge_v0[e] == v || w.edge_v1[e] == v;
            reached += onCut ? 1 : 0;
        }
        EXPECT_EQ(reached, c.corners);
        // The cut is a tree hung on the border: it opens no second piece.
        EXPECT_LT(cut.size(), size_t(4 * 4 * 2));
    }
    // A closed box has no border for a tree to hang on: nothing is cut.
    vd::WorkingMesh closed = WorkingFromMesh(Box(4, false, false));
    closed.edge_seam.assign(closed.num_edges, 0);
    vd::DefectScratch scratch;
    EXPECT_NEAR(vd::AbsoluteDefect(closed, AllFaces(closed), scratch), 1.0, 1e-5);
    EXPECT_TRUE(vd::CutBulbThroughCones(closed, AllFaces(closed), 0.3).empty());
}
