#include "core/mesh/uv_wedging.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "tests/support/mesh_builders.h"

namespace {

using namespace plyra::test;
using vesk_uv::BuildCanonicalUVWedging;
using vesk_uv::CanonicalUVWedgingResult;

CanonicalUVWedgingResult Wedge(const SharedMesh& mesh, const uint8_t* mask = nullptr, bool* ok = nullptr) {
    CanonicalUVWedgingResult r;
    const std::vector<uint32_t> offsets = PolyOffsets(mesh);
    const bool built = BuildCanonicalUVWedging(mesh, offsets, mask, r);
    if (ok) *ok = built;
    return r;
}

// The result of a failed call: every loop -1, no wedges.
void ExpectReset(const CanonicalUVWedgingResult& r, uint32_t L) {
    EXPECT_EQ(r.wedge_count, 0u);
    EXPECT_TRUE(r.wedge_vertex.empty());
    ASSERT_EQ(r.loop_wedge.size(), L);
    for (int32_t w : r.loop_wedge) EXPECT_EQ(w, -1);
}

// Ids dense, wedge_vertex matching each loop's vertex, numbered by vertex
// and within a vertex by smallest loop.
std::string CheckCanonical(const CanonicalUVWedgingResult& r, const SharedMesh& mesh) {
    if (r.wedge_vertex.size() != r.wedge_count) return "wedge_vertex size";
    if (r.loop_wedge.size() != mesh.L) return "loop_wedge size";
    std::vector<int64_t> firstLoop(r.wedge_count, -1);
    for (uint32_t k = 0; k < mesh.L; ++k) {
        const int32_t w = r.loop_wedge[k];
        if (w < -1 || w >= static_cast<int32_t>(r.wedge_count)) return "id out of range";
        if (w < 0) continue;
        if (r.wedge_vertex[w] != static_cast<uint32_t>((*mesh.loop_verts)[k])) return "wedge at another vertex";
        if (firstLoop[w] < 0) firstLoop[w] = k;
    }
    for (uint32_t w = 0; w < r.wedge_count; ++w) {
        if (firstLoop[w] < 0) return "wedge without loop";
        if (w > 0) {
            if (r.wedge_vertex[w] < r.wedge_vertex[w - 1]) return "not ordered by vertex";
            if (r.wedge_vertex[w] == r.wedge_vertex[w - 1] && firstLoop[w] < firstLoop[w - 1])
                return "not ordered by smallest loop";
        }
    }
    return "";
}

// Two quads sharing the edge 1-4, per-vertex UVs (continuous).
SharedMesh TwoQuads() {
    const PolyList polys = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    std::vector<float> uvs;
    for (const auto& p : polys)
        for (int32_t v : p) uvs.insert(uvs.end(), {0.5f * static_cast<float>(v % 3), static_cast<float>(v / 3)});
    return MakeMeshFromPolys(polys, uvs);
}

TEST(UVWedging, TwoQuadsShareTheirEdgeVertices) {
    const SharedMesh mesh = TwoQuads();
    bool ok = false;
    const auto r = Wedge(mesh, nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.wedge_count, 6u);
    EXPECT_EQ(CheckCanonical(r, mesh), "");
    EXPECT_EQ(r.loop_wedge[1], r.loop_wedge[4]);  // vertex 1 in both quads
    EXPECT_EQ(r.loop_wedge[2], r.loop_wedge[7]);  // vertex 4
}

TEST(UVWedging, SeamOrUVJumpPartsTheEdge) {
    {
        SharedMesh mesh = TwoQuads();
        SetSeam(mesh, 1, 4);
        EXPECT_EQ(Wedge(mesh).wedge_count, 8u);
    }
    for (int end : {0, 1}) {
        // Jump at only one end of the shared edge: loop 4 (vertex 1) or loop 7 (vertex 4).
        SharedMesh mesh = TwoQuads();
        mesh.uvs[2 * (end == 0 ? 4 : 7)] += 0.01f;
        EXPECT_EQ(Wedge(mesh).wedge_count, 8u) << end;
    }
}

TEST(UVWedging, ToleranceBoundaryAndSeamDependence) {
    // Quad 1's corner at vertex 1 is moved in v by d.
    auto withJump = [](float d, bool otherSeam) {
        SharedMesh mesh = TwoQuads();
        mesh.uvs[2 * 4 + 1] += d;
        if (otherSeam) SetSeam(mesh, 0, 3);  // a seam elsewhere loosens R
        return Wedge(mesh).wedge_count;
    };
    const float r4 = 1e-4f;
    const float r5 = 1e-5f;
    EXPECT_EQ(withJump(r4, true), 6u);                          // exactly R joins
    EXPECT_EQ(withJump(std::nextafter(r4, 1.0f), true), 8u);    // just above parts
    EXPECT_EQ(withJump(r5, false), 6u);
    EXPECT_EQ(withJump(std::nextafter(r5, 1.0f), false), 8u);
    EXPECT_EQ(withJump(0.00005f, true), 6u);   // R = 1e-4 with a seam somewhere
    EXPECT_EQ(withJump(0.00005f, false), 8u);  // R = 1e-5 without any
}

TEST(UVWedging, NonFiniteUVsCountAsZero) {
    SharedMesh mesh = TwoQuads();
    // Vertex 1 sits at u = 0.5; both of its corners read 0 in u instead.
    mesh.uvs[2 * 1] = std::numeric_limits<float>::quiet_NaN();
    mesh.uvs[2 * 4] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(Wedge(mesh).wedge_count, 6u);
    mesh.uvs[2 * 4] = 0.0f;
    EXPECT_EQ(Wedge(mesh).wedge_count, 6u);
    mesh.uvs[2 * 4] = 0.5f;  // now 0.5 against NaN-as-0: the edge parts at both ends
    EXPECT_EQ(Wedge(mesh).wedge_count, 8u);
}

TEST(UVWedging, EdgeOfThreePolygonsNeverJoins) {
    // Three triangles on 0-1; a fourth shares 0-2 with the first.
    const SharedMesh mesh = MakeMeshFromPolys({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 2, 5}});
    const auto r = Wedge(mesh);
    EXPECT_EQ(CheckCanonical(r, mesh), "");
    // Loops at vertex 0: 0 (poly 0), 4 (poly 1), 6 (poly 2), 9 (poly 3).
    EXPECT_EQ(r.loop_wedge[0], r.loop_wedge[9]);
    EXPECT_NE(r.loop_wedge[0], r.loop_wedge[4]);
    EXPECT_NE(r.loop_wedge[0], r.loop_wedge[6]);
    EXPECT_NE(r.loop_wedge[4], r.loop_wedge[6]);
    // Vertex 1: three separate corners; vertex 2 joined across 0-2.
    EXPECT_EQ(r.wedge_count, 3u + 3u + 1u + 1u + 1u + 1u);
}

TEST(UVWedging, UnusedPolygonsLeaveMinusOneAndNeverJoin) {
    // Three quads in a row; the middle one masked out, and a loop of the
    // last one with an invalid vertex.
    SharedMesh mesh = MakeGrid(3, 1, {.uvs = false});
    {
        MeshTopology3D* t = mesh.EditTopology();
        t->loop_verts[8 + 2] = -3;
        mesh.SealTopology();
    }
    const uint8_t mask[3] = {1, 0, 1};
    bool ok = false;
    const auto r = Wedge(mesh, mask, &ok);
    ASSERT_TRUE(ok);
    for (uint32_t k = 4; k < 8; ++k) EXPECT_EQ(r.loop_wedge[k], -1);
    EXPECT_EQ(r.loop_wedge[10], -1);
    // Quad 0 and quad 2 do not touch: 4 + 3 wedges.
    EXPECT_EQ(r.wedge_count, 7u);
    EXPECT_EQ(CheckCanonical(r, mesh), "");
}

TEST(UVWedging, ClosedMeshWithoutUVsHasOneWedgePerVertex) {
    const SharedMesh mesh = MakeCube(CubeUVs::None);
    const auto r = Wedge(mesh);
    EXPECT_EQ(r.wedge_count, 8u);
    for (uint32_t w = 0; w < 8; ++w) EXPECT_EQ(r.wedge_vertex[w], w);
}

TEST(UVWedging, IdsRunByVertexThenSmallestLoop) {
    // Bow-tie at vertex 0 whose polygons list it late.
    const SharedMesh mesh = MakeMeshFromPolys({{3, 0, 4}, {1, 2, 0}});
    bool ok = false;
    const auto r = Wedge(mesh, nullptr, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.wedge_vertex, (std::vector<uint32_t>{0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(r.loop_wedge, (std::vector<int32_t>{4, 0, 5, 2, 3, 1}));
}

TEST(UVWedging, TooFewCornersOrWedgesFail) {
    {
        // Two covered corners (vertex 2 is not below V).
        RawMesh raw;
        raw.loop_verts = {0, 1, 2};
        raw.poly_sizes = {3};
        raw.V = 2, raw.L = 3, raw.P = 1;
        const SharedMesh mesh = MakeRawMesh(raw);
        bool ok = true;
        const auto r = Wedge(mesh, nullptr, &ok);
        EXPECT_FALSE(ok);
        ExpectReset(r, 3);
    }
    {
        // Three corners, two wedges (the corners at vertex 0 join).
        const SharedMesh mesh = MakeMeshFromPolys({{0, 0, 1}});
        bool ok = true;
        const auto r = Wedge(mesh, nullptr, &ok);
        EXPECT_FALSE(ok);
        ExpectReset(r, 3);
    }
    {
        // Everything masked out.
        const SharedMesh mesh = TwoQuads();
        const uint8_t mask[2] = {0, 0};
        bool ok = true;
        const auto r = Wedge(mesh, mask, &ok);
        EXPECT_FALSE(ok);
        ExpectReset(r, 8);
    }
}

// Malformed input: false or a partial result, never a read out of bounds.
struct Malformed {
    std::string name;
    RawMesh raw;
    std::vector<uint32_t> offsets;
    bool expectOk;
    uint32_t wedges;
};

std::vector<Malformed> MalformedCases() {
    const int32_t big = std::numeric_limits<int32_t>::max();
    auto base = [] {
        RawMesh r;
        r.loop_verts = {0, 1, 2, 2, 1, 3};
        r.poly_sizes = {3, 3};
        r.edges = {0, 1, 1, 2, 2, 0, 1, 3, 3, 2};
        r.V = 4, r.L = 6, r.P = 2, r.E = 5;
        return r;
    };
    std::vector<Malformed> c;
    c.push_back({"well formed", base(), {0, 3, 6}, true, 4});
    {
        auto r = base();
        r.loop_verts = {0, 1, 7, 2, 1, -1};
        c.push_back({"vertex indices out of range", r, {0, 3, 6}, true, 4});
    }
    {
        auto r = base();
        r.poly_sizes = {3, -3};
        c.push_back({"negative polygon size", r, {0, 3, 3}, true, 3});
    }
    {
        // The second polygon's span runs past L: unused, like the half-edge
        // build treats it (not clipped to a triangle).
        auto r = base();
        r.loop_verts = {0, 1, 2, 2, 1, 3};
        r.poly_sizes = {3, 4};
        c.push_back({"span past the loop count", r, {0, 3, 7}, true, 3});
    }
    c.push_back({"offset past the loop count", base(), {0, 9, 12}, true, 3});
    c.push_back({"offset that would wrap in 32 bits", base(), {0, 0xFFFFFFFEu, 1}, true, 3});
    {
        auto r = base();
        r.poly_sizes = {big, 3};
        c.push_back({"huge polygon size", r, {0, 3, 6}, true, 3});
    }
    c.push_back({"offsets shorter than P", base(), {0}, false, 0});
    {
        // Both polygons claim loops 0..5.
        auto r = base();
        r.poly_sizes = {6, 6};
        c.push_back({"overlapping spans", r, {0, 0, 6}, false, 0});
    }
    {
        auto r = base();
        r.L = 9;
        c.push_back({"loop list shorter than L", r, {0, 3, 6}, false, 0});
    }
    {
        auto r = base();
        r.P = 3;
        c.push_back({"size list shorter than P", r, {0, 3, 6, 6}, false, 0});
    }
    {
        auto r = base();
        r.E = 100;
        r.edges = {0, 1, -4, 2, 1};
        r.seams = {1, 1, 1, 1};
        r.uvs = {0.0f, 1.0f};
        c.push_back({"short edge, seam and UV lists", r, {0, 3, 6}, true, 4});
    }
    return c;
}

class WedgingMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(WedgingMalformed, AbsorbedWithoutHarm) {
    const Malformed& c = GetParam();
    const SharedMesh mesh = MakeRawMesh(c.raw);
    CanonicalUVWedgingResult r;
    r.wedge_vertex = {9, 9};  // stale content must go
    const bool ok = BuildCanonicalUVWedging(mesh, c.offsets, nullptr, r);
    EXPECT_EQ(ok, c.expectOk);
    EXPECT_EQ(r.wedge_count, c.wedges);
    EXPECT_EQ(r.loop_wedge.size(), mesh.L);
    if (!ok) ExpectReset(r, mesh.L);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WedgingMalformed, ::testing::ValuesIn(MalformedCases()),
                         [](const ::testing::TestParamInfo<Malformed>& info) {
                             std::string n;
                             for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// The half-edge wedges and the canonical wedges partition the loops of a
// well-formed manifold mesh the same way.
TEST(UVWedging, AgreesWithHalfEdgeWedges) {
    SharedMesh mesh = MakeGrid(20, 20, {.uvs = true, .seamLoop = true});
    for (uint32_t q = 40; q < 80; ++q)
        for (int k = 0; k < 4; ++k) mesh.uvs[8 * q + 2 * k + 1] += 0.5f;
    HalfEdgeMesh he;
    ASSERT_TRUE(he.Build(mesh, {}, true, 0.0001f));
    const auto r = Wedge(mesh);
    ASSERT_EQ(r.wedge_count, he.wedges.size());
    std::map<uint32_t, int32_t> heToCanonical;
    for (uint32_t k = 0; k < mesh.L; ++k) {
        auto [it, inserted] = heToCanonical.emplace(he.halfEdges[k].wedge, r.loop_wedge[k]);
        EXPECT_EQ(it->second, r.loop_wedge[k]) << "loop " << k;
    }
}

// Same bytes at 1 and 8 threads above the thresholds (L >= 65536, V >= 16384).
TEST(UVWedging, ParallelPassesAreBitIdentical) {
    SharedMesh mesh = MakeGrid(130, 130, {.uvs = true, .seamLoop = true});
    ASSERT_GE(mesh.L, 65536u);
    ASSERT_GE(mesh.V, 16384u);
    for (uint32_t q = 3000; q < 3500; ++q)
        for (int k = 0; k < 4; ++k) mesh.uvs[8 * q + 2 * k] += 0.25f;
    std::vector<uint8_t> mask(mesh.P, 1);
    for (uint32_t f = 0; f < mesh.P; f += 11) mask[f] = 0;
    for (const uint8_t* m : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(mask.data())}) {
        CanonicalUVWedgingResult one, eight;
        const int previous = omp_get_max_threads();
        omp_set_num_threads(1);
        const bool okOne = BuildCanonicalUVWedging(mesh, PolyOffsets(mesh), m, one);
        omp_set_num_threads(8);
        const bool okEight = BuildCanonicalUVWedging(mesh, PolyOffsets(mesh), m, eight);
        omp_set_num_threads(previous);
        ASSERT_TRUE(okOne);
        ASSERT_TRUE(okEight);
        EXPECT_EQ(one.wedge_count, eight.wedge_count);
        EXPECT_EQ(one.wedge_vertex, eight.wedge_vertex);
        EXPECT_EQ(one.loop_wedge, eight.loop_wedge);
        EXPECT_EQ(CheckCanonical(eight, mesh), "");
    }
}

// The build tells its progress between its passes (a good part of a second
// on four million triangles, where a job's bar stood): ascending, ending at
// 1, the result the same as a silent build's. A false answer stops it at
// that pass, with the reset result.
TEST(UVWedging, TheBuildTellsItsPassesAndStopsWhenTold) {
    SharedMesh mesh = MakeGrid(40, 40, {.uvs = true, .seamLoop = true});
    struct Heard {
        std::vector<double> values;
        size_t stopAt = 1000;
    };
    const vesk_uv::WedgingProgress told{[](void* context, double done) {
                                            auto& h = *static_cast<Heard*>(context);
                                            h.values.push_back(done);
                                            return h.values.size() < h.stopAt;
                                        },
                                        nullptr};
    bool plainOk = false;
    const CanonicalUVWedgingResult plain = Wedge(mesh, nullptr, &plainOk);
    ASSERT_TRUE(plainOk);
    for (size_t stopAt : {size_t(1000), size_t(1), size_t(3)}) {
        Heard heard;
        heard.stopAt = stopAt;
        vesk_uv::WedgingProgress p = told;
        p.context = &heard;
        CanonicalUVWedgingResult r;
        const bool ok = BuildCanonicalUVWedging(mesh, PolyOffsets(mesh), nullptr, r, p);
        for (size_t i = 1; i < heard.values.size(); ++i) EXPECT_GT(heard.values[i], heard.values[i - 1]) << i;
        if (stopAt == 1000) {
            ASSERT_TRUE(ok);
            EXPECT_GE(heard.values.size(), 4u);
            EXPECT_DOUBLE_EQ(heard.values.back(), 1.0);
            EXPECT_EQ(r.loop_wedge, plain.loop_wedge);
            EXPECT_EQ(r.wedge_vertex, plain.wedge_vertex);
        } else {
            EXPECT_FALSE(ok) << "stopped at report " << stopAt;
            EXPECT_EQ(heard.values.size(), stopAt) << "nothing told after the stop";
            ExpectReset(r, mesh.L);
        }
    }
}

}  // namespace
