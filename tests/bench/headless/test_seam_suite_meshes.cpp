// The seam suite's generated meshes: exact counts, closed and outward-facing
// surfaces, identical rebuilds, and the details the suite's checks rely on;
// the edge rebuild they all end with.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/headless/test_mesh_assembly.h"
#include "bench/headless/test_meshes.h"

using namespace vesk_uv;

namespace {

// A tally of polygons by corner count. Whatever is not a quad goes into `tris`, so the triangle
// figure is only meaningful together with the corner total checked in the first test.
struct Counts {
    uint32_t quads = 0, tris = 0;
};

Counts PolyKinds(const SharedMesh& m) {
    Counts c;
    // The conditional yields one of the two members itself, not a copy, so the increment lands in
    // `c`. A pentagon would be counted as a triangle; the later check of m.L against 4 * quads + 3
    // * tris exposes it, since its five corners leave a surplus of two.
    for (const int32_t s : *m.poly_sizes) (s == 4 ? c.quads : c.tris) += 1;
    return c;
}

// Every directed edge once and its reverse once: closed and consistently
// oriented. Returns the number of edges used by one polygon only.
uint32_t OpenEdges(const SharedMesh& m, bool* consistent) {
    // The key is (from, to) in winding order and the value is how often polygons walk that
    // direction. Two quads wound alike walk their shared edge as 1->2 and 2->1; if one is flipped,
    // both walk 1->2 and the count becomes 2.
    std::map<std::pair<int32_t, int32_t>, int> directed;
    size_t f = 0;
    for (const int32_t s : *m.poly_sizes) {
        for (int32_t i = 0; i < s; ++i)
            ++directed[{(*m.loop_verts)[f + size_t(i)], (*m.loop_verts)[f + size_t((i + 1) % s)]}];
        // Corners are stored back to back without a start index here, so `f` must advance by each
        // polygon's size, in order, to reach the next one.
        f += size_t(s);
    }
    uint32_t open = 0;
    *consistent = true;
    for (const auto& [e, n] : directed) {
        if (n != 1) *consistent = false;
        // A directed edge whose reverse is absent lies on a border. For two matching quads that
        // share one edge, 6 of the 8 directed edges have no reverse, so 6 is returned while
        // `consistent` stays true.
        const auto it = directed.find({e.second, e.first});
        if (it == directed.end()) ++open;
    }
    return open;
}

// Six times the enclosed volume (positive for outward-facing polygons).
double SignedVolume6(const SharedMesh& m) {
    const std::vector<float>& p = *m.positions;
    double v = 0.0;
    size_t f = 0;
    for (const int32_t s : *m.poly_sizes) {
        const float* a = &p[size_t((*m.loop_verts)[f]) * 3];
        // Fans each polygon from its first corner and adds a . (b x c) for every triangle, which
        // is six times the signed volume of the tetrahedron to the origin. Contributions outside
        // the solid cancel only on a closed surface, so the sign means nothing for an open one.
        // The one-quad-per-side sharp box, 2.4 x 2.0 x 1.6, gives 6 * 7.68 = 46.08.
        for (int32_t i = 1; i + 1 < s; ++i) {
            const float* b = &p[size_t((*m.loop_verts)[f + size_t(i)]) * 3];
            const float* c = &p[size_t((*m.loop_verts)[f + size_t(i) + 1]) * 3];
            v += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                 double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                 double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
        }
        f += size_t(s);
    }
    return v;
}

// Compares bits rather than values: 0.0 and -0.0 differ, and a NaN equals the same NaN. That is
// stricter than operator== for rebuild checks. The empty test keeps memcmp from receiving the null
// pointer that data() may return for an empty vector. T must have no padding bytes.
template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Compares the contents behind the pointers, so two meshes with separate storage can match; every
// array dereferenced here must exist in both. Objects and loop normals are not compared, so a
// difference confined to them goes unnoticed.
bool Identical(const SharedMesh& a, const SharedMesh& b) {
    return SameBytes(*a.positions, *b.positions) && SameBytes(*a.loop_verts, *b.loop_verts) &&
           SameBytes(*a.poly_sizes, *b.poly_sizes) && SameBytes(*a.edges, *b.edges) && SameBytes(a.seams, b.seams) &&
           SameBytes(*a.poly_material_ids, *b.poly_material_ids) && SameBytes(a.uvs, b.uvs);
}

// Returns a copy, so the result stays valid after the mesh is rebuilt. The index is not
// range-checked.
std::array<float, 3> Vertex(const SharedMesh& m, uint32_t v) {
    const float* p = &(*m.positions)[size_t(v) * 3];
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST(SeamSuiteMeshes, CountsClosednessOrientationAndRebuilds) {
    struct Case {
        const char* name;
        std::function<void(SharedMesh&)> build;
        uint32_t V, quads, tris, E;
        // False for the plates, which have a border. They still have to be consistently wound, but
        // their open edges and volume are not checked.
        bool closed;
    };
    // When adding a row, V - E + polygons is a quick check of the numbers: 2 for a single closed
    // piece without a tunnel, as in 56 - 108 + 54 for the box with n=3, and 0 for the torus, 4608
    // - 9216 + 4608. A piece with a border follows other sums; the plates give 0.
    const Case cases[] = {
        {"sharp box n=1", [](SharedMesh& m) { BuildSharpSubdividedBox(m, 1); }, 8, 6, 0, 12, true},
        {"sharp box n=3", [](SharedMesh& m) { BuildSharpSubdividedBox(m, 3); }, 56, 54, 0, 108, true},
        {"sharp box n=8", [](SharedMesh& m) { BuildSharpSubdividedBox(m, 8); }, 386, 384, 0, 768, true},
        {"beveled box 1-quad panels", [](SharedMesh& m) { BuildBeveledBox(m, 1, 3, 1.0, 0.8, 0.65, 0.14, false); }, 80,
         42, 72, 192, true},
        {"beveled box 5x5 triangulated", [](SharedMesh& m) { BuildBeveledBox(m, 5, 3, 1.0, 0.8, 0.65, 0.14, true); },
         368, 0, 732, 1098, true},
        {"beveled box of the mixed scene", [](SharedMesh& m) { BuildBeveledBox(m, 4, 3, 0.9, 0.75, 0.65, 0.14, true); },
         278, 0, 552, 828, true},
        {"beveled box of the determinism case", [](SharedMesh& m) { BuildBeveledBox(m, 3, 3, 1, 1, 1, 0.15, true); }, 200,
         0, 396, 594, true},
        {"chamfered L-bracket", [](SharedMesh& m) { BuildChamferedLBracket(m); }, 86, 72, 24, 180, true},
        {"cylinder quads", [](SharedMesh& m) { BuildCylinderWithBeveledCaps(m, 32, 6, 2, true); }, 418, 384, 64, 864,
         true},
        {"cylinder triangles", [](SharedMesh& m) { BuildCylinderWithBeveledCaps(m, 32, 6, 2, false); }, 418, 0, 832,
         1248, true},
        {"cylinder of the determinism case", [](SharedMesh& m) { BuildCylinderWithBeveledCaps(m, 32, 4, 2, false); },
         354, 0, 704, 1056, true},
        {"cylinder of the mixed scene", [](SharedMesh& m) { BuildCylinderWithBeveledCaps(m, 28, 5, 2, true); }, 338, 308,
         56, 700, true},
        {"plate quads", [](SharedMesh& m) { BuildFlatPlateWithCircularHole(m, false); }, 208, 156, 0, 364, false},
        {"plate skinny", [](SharedMesh& m) { BuildFlatPlateWithCircularHole(m, true); }, 460, 0, 736, 1196, false},
        {"bottle jack", [](SharedMesh& m) { BuildHydraulicBottleJackAssembly(m); }, 620, 576, 84, 1278, true},
        {"sphere n=1", [](SharedMesh& m) { BuildSmoothGroovedSphere(m, 1, 1.0f, 0); }, 8, 0, 12, 18, true},
        {"sphere n=24", [](SharedMesh& m) { BuildSmoothGroovedSphere(m, 24, 1.0f, 0); }, 3458, 0, 6912, 10368, true},
        {"sphere n=32", [](SharedMesh& m) { BuildSmoothGroovedSphere(m, 32, 1.0f, 0); }, 6146, 0, 12288, 18432, true},
        {"sphere n=128 with spikes", [](SharedMesh& m) { BuildSmoothGroovedSphere(m, 128, 1.0f, 250); }, 98306, 0,
         196608, 294912, true},
        {"character scene",
         [](SharedMesh& m) {
             // The builder reports the hidden object's first edge through this argument. It is
             // dropped here and checked in the character scene's own test.
             uint32_t first = 0;
             BuildSymmetricCharWithPropAndHiddenObj(m, first);
         },
         1812, 54, 3504, 5364, true},
        {"creased torus", [](SharedMesh& m) { BuildCreasedOrganicTorus(m); }, 4608, 4608, 0, 9216, true},
        {"chiseled rock", [](SharedMesh& m) { BuildChiseledSculptedRockHighPoly(m, 136, false); }, 110978, 0, 221952,
         332928, true},
    };
    for (const Case& c : cases) {
        SharedMesh m;
        BuildSharpSubdividedBox(m, 2);  // previous content is dropped
        c.build(m);
        const Counts k = PolyKinds(m);
        EXPECT_EQ(m.V, c.V) << c.name;
        EXPECT_EQ(k.quads, c.quads) << c.name;
        EXPECT_EQ(k.tris, c.tris) << c.name;
        EXPECT_EQ(m.P, c.quads + c.tris) << c.name;
        EXPECT_EQ(m.L, 4 * c.quads + 3 * c.tris) << c.name;
        EXPECT_EQ(m.E, c.E) << c.name;
        EXPECT_EQ(m.seams.size(), m.E) << c.name;
        EXPECT_EQ(m.uvs, std::vector<float>(size_t(m.L) * 2, 0.0f)) << c.name;
        EXPECT_EQ(m.mesh_id, 0u) << c.name;
        bool consistent = false;
        const uint32_t open = OpenEdges(m, &consistent);
        EXPECT_TRUE(consistent) << c.name;
        if (c.closed) {
            EXPECT_EQ(open, 0u) << c.name;
            EXPECT_GT(SignedVolume6(m), 0.0) << c.name << ": polygons face inward";
        }
        // The character scene is the one case that creates objects and marks seams. The name is
        // wrapped in std::string because comparing two char pointers would compare addresses. The
        // ASSERT in the seam loop ends the whole test, so cases after a failing one do not run.
        if (std::string(c.name) != "character scene") {
            EXPECT_TRUE(m.objects.empty()) << c.name;
            for (const uint8_t s : m.seams) ASSERT_EQ(s, 0) << c.name;
        }
        // `m` was built over an older box and `again` starts empty, so equality shows both that
        // the generator is deterministic and that nothing of the old content leaks into the
        // compared arrays.
        SharedMesh again;
        c.build(again);
        EXPECT_TRUE(Identical(m, again)) << c.name << ": a rebuild differs";
    }
}

TEST(SeamSuiteMeshes, ZeroSubdivisionsLeaveAnEmptyMesh) {
    SharedMesh m;
    BuildSharpSubdividedBox(m, 0);
    EXPECT_EQ(m.V + m.P + m.L + m.E, 0u);
    EXPECT_TRUE(m.uvs.empty());
    // Fills the mesh again so that the zero-subdivision sphere has something to clear. It is also
    // asked for 10 spikes while having no vertex to raise, which must not touch any memory.
    BuildCreasedOrganicTorus(m);
    BuildSmoothGroovedSphere(m, 0, 1.0f, 10);
    EXPECT_EQ(m.V + m.P + m.L + m.E, 0u);
    EXPECT_TRUE(m.uvs.empty());
}

TEST(SeamSuiteMeshes, ShapeDetailsTheSuiteReliesOn) {
    SharedMesh m;
    BuildSharpSubdividedBox(m, 1);
    // With one quad per side all 8 vertices are corners, so each coordinate must sit at its half
    // extent, whatever its sign.
    for (uint32_t v = 0; v < 8; ++v) {
        const auto p = Vertex(m, v);
        EXPECT_FLOAT_EQ(std::fabs(p[0]), 1.2f);
        EXPECT_FLOAT_EQ(std::fabs(p[1]), 1.0f);
        EXPECT_FLOAT_EQ(std::fabs(p[2]), 0.8f);
    }

    BuildChamferedLBracket(m);
    // These literals fix the vertex numbering as well as the shape: reordering the generator's
    // output fails here even if the bracket looks the same.
    EXPECT_NEAR(Vertex(m, 0)[0], 0.0998528f, 1e-6f);
    EXPECT_FLOAT_EQ(Vertex(m, 0)[1], -0.75f);
    EXPECT_NEAR(Vertex(m, 0)[2], 0.06f, 1e-6f);
    EXPECT_EQ(Vertex(m, 12), (std::array<float, 3>{0.075f, -0.69f, 0.0f}));

    BuildCylinderWithBeveledCaps(m, 32, 6, 2, true);
    const auto r2 = Vertex(m, 2 * 32);  // ring 2, sector 0
    // Halfway round the bevel's quarter circle, at 45 degrees, the radius grows and the height
    // drops by the same 0.13 * 0.7071 = 0.0919, giving about 0.8119 and -1.1119.
    EXPECT_NEAR(r2[0], 0.72 + 0.13 * std::sin(M_PI / 4), 1e-6);
    EXPECT_NEAR(r2[2], -1.02 - 0.13 * std::cos(M_PI / 4), 1e-6);
    // 13 rings of 32 vertices plus two single ones make 418, the same count as in the table of the
    // first test.
    EXPECT_EQ(m.V, 13u * 32 + 2);

    for (const bool skinny : {false, true}) {
        BuildFlatPlateWithCircularHole(m, skinny);
        int corners = 0;
        for (uint32_t v = 0; v < m.V; ++v) {
            const auto p = Vertex(m, v);
            // Exact comparison is intended: the corners must be hit precisely, not approximated by
            // a nearby border sample. A count of 4 also rules out a corner that is missing or
            // stored twice.
            if (std::fabs(p[0]) == 1.5f && std::fabs(p[1]) == 1.0f) ++corners;
            EXPECT_EQ(p[2], 0.0f);
        }
        EXPECT_EQ(corners, 4) << skinny;
    }

    // Every vertex of the rounded box lies at the bevel radius from the
    // inner box, and every polygon faces away from the origin.
    BuildBeveledBox(m, 5, 3, 1.0, 0.8, 0.65, 0.14, true);
    // Must repeat the half extents passed to the builder above, or every distance below is
    // measured from the wrong box.
    const double h[3] = {1.0, 0.8, 0.65};
    for (uint32_t v = 0; v < m.V; ++v) {
        const auto p = Vertex(m, v);
        double d2 = 0;
        for (int c = 0; c < 3; ++c) {
            // Distance from a point to a box: on each axis only the part beyond the half extent
            // counts. A point on the flat +X panel at x = 1.14 with y and z inside has the excess
            // (0.14, 0, 0); on rounded edges and corners two or three axes share the 0.14.
            const double out = std::max(std::fabs(double(p[c])) - h[c], 0.0);
            d2 += out * out;
        }
        EXPECT_NEAR(std::sqrt(d2), 0.14, 1e-6) << v;
    }
    size_t f = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t s = (*m.poly_sizes)[p];
        // Sum of the corners, left undivided because only the sign of the dot product below
        // matters.
        std::array<double, 3> c{0, 0, 0};
        for (int32_t i = 0; i < s; ++i)
            for (int k = 0; k < 3; ++k) c[k] += Vertex(m, uint32_t((*m.loop_verts)[f + size_t(i)]))[k];
        const auto a = Vertex(m, uint32_t((*m.loop_verts)[f])), b = Vertex(m, uint32_t((*m.loop_verts)[f + 1])),
                   d = Vertex(m, uint32_t((*m.loop_verts)[f + 2]));
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        // Pointing away from the origin means facing outward because the box is convex and
        // contains the origin; the test would not carry over to the bracket. Being strict, it also
        // rejects a polygon whose first three corners have no area.
        EXPECT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * c[2], 0.0) << p;
        f += size_t(s);
    }
}

TEST(SeamSuiteMeshes, SphereSpikesAndScale) {
    SharedMesh plain, spiky, big;
    BuildSmoothGroovedSphere(plain, 128, 1.0f, 0);
    BuildSmoothGroovedSphere(spiky, 128, 1.0f, 250);
    uint32_t differing = 0;
    for (uint32_t v = 0; v < plain.V; ++v) {
        // Every 64th vertex is raised until 250 are done, so the last is 64 * 249 = 15,936, well
        // below the sphere's 98,306 vertices.
        const bool spike = v % 64 == 0 && v < 64 * 250;
        const auto a = Vertex(plain, v), b = Vertex(spiky, v);
        const bool differs = a != b;
        differing += differs ? 1 : 0;
        if (spike) {
            EXPECT_TRUE(differs) << v;
        } else {
            // Positions are compared exactly: adding spikes must leave all other vertices
            // unchanged to the last digit. An ASSERT stops at the first stray one instead of
            // reporting thousands.
            ASSERT_FALSE(differs) << v;
        }
    }
    EXPECT_EQ(differing, 250u);  // vertices 0, 64, ..., 15,936

    BuildSmoothGroovedSphere(plain, 32, 1.0f, 0);
    BuildSmoothGroovedSphere(big, 32, 100.0f, 0);
    // Indices and edge order must match exactly, so scaling may not alter which vertices are
    // merged or how quads are split. Only positions get a tolerance, 1e-4 at a hundredfold size.
    EXPECT_EQ(*plain.loop_verts, *big.loop_verts);
    EXPECT_EQ(*plain.edges, *big.edges);
    for (uint32_t v = 0; v < plain.V; ++v)
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(Vertex(big, v)[c], 100.0f * Vertex(plain, v)[c], 1e-4f) << v;
}

TEST(SeamSuiteMeshes, CharacterSceneObjectsSeamsAndGroups) {
    SharedMesh m;
    uint32_t hidden_first = 0;
    BuildSymmetricCharWithPropAndHiddenObj(m, hidden_first);
    EXPECT_EQ(hidden_first, 5256u);
    EXPECT_EQ(m.L, 10728u);
    uint32_t seams = 0;
    for (uint32_t e = 0; e < m.E; ++e) {
        // Edges are numbered object by object, so one threshold separates the two. The seam rule
        // uses the global index; 5256 is divisible by 3, so the box's first edge is a seam and 108
        // / 3 = 36 follow the pattern.
        const bool box = e >= hidden_first;
        EXPECT_EQ(m.seams[e], box && e % 3 == 0 ? 1 : 0) << e;
        seams += m.seams[e];
        // Edges store the smaller vertex first, so for a box edge this one test shows that both
        // ends are box vertices, which start at 1756.
        EXPECT_EQ(uint32_t((*m.edges)[2 * e]) >= 1756u, box) << e;
    }
    EXPECT_EQ(seams, 36u);
    ASSERT_EQ(m.objects.size(), 2u);
    const MeshObjectSlice& body = m.objects[0];
    const MeshObjectSlice& box = m.objects[1];
    EXPECT_EQ(body.name, "CharacterWithProp");
    EXPECT_EQ(box.name, "HiddenArmorPiece");
    // The slices must tile each array without gaps: every `first` of the box equals the body's
    // count. The body's 3504 triangles give 10512 corners, and the box's 54 quads add 216 for the
    // total of 10728.
    EXPECT_EQ(std::vector<uint32_t>({body.vert_first, body.vert_count, body.loop_first, body.loop_count, body.poly_first,
                                     body.poly_count, body.edge_first, body.edge_count}),
              std::vector<uint32_t>({0, 1756, 0, 10512, 0, 3504, 0, 5256}));
    EXPECT_EQ(std::vector<uint32_t>({box.vert_first, box.vert_count, box.loop_first, box.loop_count, box.poly_first,
                                     box.poly_count, box.edge_first, box.edge_count}),
              std::vector<uint32_t>({1756, 56, 10512, 216, 3504, 54, 5256, 108}));
    EXPECT_TRUE(body.visible && !body.locked);
    EXPECT_TRUE(!box.visible && box.locked);
    // This flag is stored on the mesh apart from the objects' own `visible` fields, so the builder
    // has to bring it up to date after hiding the box.
    EXPECT_FALSE(m.all_objects_visible);
    for (uint32_t v = box.vert_first; v < m.V; ++v) {
        const auto p = Vertex(m, v);
        // Only the outer columns are really checked: above 1.1 the value must be 1.2, while
        // smaller ones are compared with themselves and pass.
        EXPECT_FLOAT_EQ(std::fabs(p[0]), std::fabs(p[0]) > 1.1f ? 1.2f : std::fabs(p[0]));
        EXPECT_NEAR(p[2], -3.0f, 0.8f + 1e-6f);
    }
    uint32_t ones = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t g = (*m.poly_material_ids)[p];
        if (p >= 3072) {
            EXPECT_EQ(g, 0u) << p;
        }
        ones += g;
    }
    // Polygons from 3072 on contribute 0, so the two bounds together prove that the first 3072
    // contain both a zero and a nonzero group.
    EXPECT_GT(ones, 0u);
    EXPECT_LT(ones, 3072u);
}

// The torus's sharpest crease between neighbouring quads is about 22
// degrees (on the ridge crests), well below the generator's 45-degree crease
// angle; the suite's case title says "< 16 deg", which this torus does not
// give.
TEST(SeamSuiteMeshes, TorusCreasesStayGentle) {
    SharedMesh m;
    BuildCreasedOrganicTorus(m);
    std::map<std::pair<int32_t, int32_t>, std::vector<uint32_t>> edge_polys;
    std::vector<std::array<double, 3>> normals;
    for (uint32_t p = 0; p < m.P; ++p) {
        // The fixed stride of 4 holds because the torus consists of quads alone; the first test
        // checks that.
        const int32_t* q = &(*m.loop_verts)[4 * size_t(p)];
        const auto a = Vertex(m, uint32_t(q[0])), b = Vertex(m, uint32_t(q[1])), c = Vertex(m, uint32_t(q[2])),
                   d = Vertex(m, uint32_t(q[3]));
        // Quad normal from its diagonals.
        const double e1[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]}, e2[3] = {d[0] - b[0], d[1] - b[1], d[2] - b[2]};
        std::array<double, 3> n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                   e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n) x /= len;
        normals.push_back(n);
        // minmax gives both winding directions the same key, so the two quads beside an edge end
        // up in one list.
        for (int i = 0; i < 4; ++i) edge_polys[std::minmax(q[i], q[(i + 1) % 4])].push_back(p);
    }
    double worst = 0.0;
    for (const auto& [e, polys] : edge_polys) {
        // On a closed surface each edge has two quads. The ASSERT also guards the read of polys[1]
        // below.
        ASSERT_EQ(polys.size(), 2u);
        const auto& a = normals[polys[0]];
        const auto& b = normals[polys[1]];
        // Rounding can push the dot product of two nearly equal unit normals just above 1, where
        // acos returns NaN; the clamp turns that into 0 degrees.
        worst = std::max(worst, std::acos(std::min(1.0, a[0] * b[0] + a[1] * b[1] + a[2] * b[2])) * 180.0 / M_PI);
    }
    // Bounded on both sides, so a generator change that flattens the creases is noticed as well as
    // one that sharpens them.
    EXPECT_GT(worst, 20.0);
    EXPECT_LT(worst, 24.0);
}

TEST(SeamSuiteMeshes, RockSplitNormalsFollowTheFacets) {
    SharedMesh m;
    BuildChiseledSculptedRockHighPoly(m, 24, false);
    EXPECT_EQ(m.V, 6u * 24 * 24 + 2);
    EXPECT_TRUE(m.loop_normals == nullptr || m.loop_normals->empty());
    BuildChiseledSculptedRockHighPoly(m, 24, true);
    ASSERT_NE(m.loop_normals, nullptr);
    ASSERT_EQ(m.loop_normals->size(), size_t(m.L) * 3);
    // Unit normals, and split: some vertex carries two different loop normals.
    std::map<int32_t, std::array<float, 3>> first_seen;
    bool split = false;
    for (uint32_t l = 0; l < m.L; ++l) {
        const float* n = &(*m.loop_normals)[size_t(l) * 3];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-4f) << l;
        // emplace keeps the first normal met at a vertex and returns it for later corners, so each
        // corner is compared with that first one.
        const auto [it, fresh] = first_seen.emplace((*m.loop_verts)[l], std::array<float, 3>{n[0], n[1], n[2]});
        // The summed difference is never smaller than the straight distance between the normals,
        // so any bend above about 5.7 degrees exceeds 0.1, while rounding noise stays far below
        // it.
        if (!fresh && (std::fabs(it->second[0] - n[0]) + std::fabs(it->second[1] - n[1]) + std::fabs(it->second[2] - n[2])) > 0.1f)
            split = true;
    }
    EXPECT_TRUE(split);
}

TEST(TestMeshAssembly, UniqueEdgesInFirstAppearanceOrder) {
    SharedMesh m;
    MeshTopology3D& t = *m.EditTopology();
    // Six vertices, all at the origin: edges are told apart by vertex index, so positions play no
    // part.
    t.positions.assign(18, 0.0f);
    AppendPolygon(t, {0, 1, 2, 3});
    FinishTestMesh(m);
    // The closing edge runs 3 -> 0 but is stored as 0, 3, smaller index first.
    EXPECT_EQ(*m.edges, (std::vector<int32_t>{0, 1, 1, 2, 2, 3, 0, 3}));

    MeshTopology3D& t2 = *m.EditTopology();
    AppendPolygon(t2, {1, 4, 5, 2});
    // AppendPolygon sees only the topology, so the mesh's own counts are set by hand: two quads,
    // eight corners.
    m.P = 2;
    m.L = 8;
    // The keys are given larger end first to show that direction does not matter: (2, 1) marks the
    // edge stored as 1, 2 at index 1.
    BuildUniqueEdges(m, {UndirectedEdgeKey(2, 1), UndirectedEdgeKey(4, 0)});
    // The shared edge (1, 2) appears once, where it was first met; a key of
    // an edge the mesh lacks changes nothing.
    EXPECT_EQ(*m.edges, (std::vector<int32_t>{0, 1, 1, 2, 2, 3, 0, 3, 1, 4, 4, 5, 2, 5}));
    EXPECT_EQ(m.seams, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.E, 7u);
    const std::vector<int32_t> edges = *m.edges;
    // A second run must start over: appending to the old list would give 14 edges instead of 7.
    BuildUniqueEdges(m, {UndirectedEdgeKey(2, 1), UndirectedEdgeKey(4, 0)});
    EXPECT_EQ(*m.edges, edges);
    EXPECT_EQ(m.seams, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0}));
}

TEST(TestMeshAssembly, WeldKeyMergesLastBitDifferences) {
    // One grid step is 1/16384, about 6.1e-5. Scaled, the inputs are 1638.4, 3276.8 and 4915.2,
    // none near a whole or half step, so a shift of 1e-12 stays in its cell. The 1e-4 below spans
    // about 1.6 steps and must change the key.
    EXPECT_EQ(QuantizedPositionKey(0.1, 0.2, 0.3, 8, 16384), QuantizedPositionKey(0.1 + 1e-12, 0.2 - 1e-12, 0.3, 8, 16384));
    EXPECT_NE(QuantizedPositionKey(0.1, 0.2, 0.3, 8, 16384), QuantizedPositionKey(0.1 + 1e-4, 0.2, 0.3, 8, 16384));
    // Fixes the bit layout: one step in z is the lowest bit, one step in x is bit 40. Code that
    // unpacks or orders keys would depend on it.
    EXPECT_EQ(QuantizedPositionKey(0, 0, 1.0 / 16384, 0, 16384), 1u);
    EXPECT_EQ(QuantizedPositionKey(1.0 / 16384, 0, 0, 0, 16384), uint64_t(1) << 40);
}
