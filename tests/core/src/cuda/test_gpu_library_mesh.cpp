// Mesh upload, UV and constraint transfer, island transforms and the
// distortion measure of the GPU library, through its exports.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/compute/cuda_compute_backend.h"
#include "tests/core/src/cuda/gpu_library_under_test.h"
#include "tests/core/src/cuda/gpu_test_meshes.h"

using namespace plyra_gpu_test;
using vesk_uv::compute::ComputeConstraintDesc;
using vesk_uv::compute::ComputeIslandTransform2D;
using vesk_uv::compute::ComputeMeshDesc;

namespace {

// A failed readback is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The caller therefore carries on with whatever the vectors hold, which is zeros
// if nothing was written.
std::vector<double> ReadU(void* s, uint32_t n, std::vector<double>* vOut = nullptr) {
    std::vector<double> u(n), v(n);
    EXPECT_EQ(Lib().SlimCuda_ReadbackUVs_F64(s, u.data(), v.data(), n), 1);
    if (vOut) *vOut = v;
    return u;
}

}  // namespace

// Most calls get valid buffers and a count of 1, so that the null session is the reason for the 0.
TEST(GpuMesh, NullSessionsAreSilentZeros) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    float f = 0;
    uint32_t n = 0;
    double d = 0;
    EXPECT_EQ(L.SlimCuda_UploadMesh(nullptr, nullptr), 0);
    EXPECT_EQ(L.SlimCuda_SyncUVsToGpu(nullptr, &f, &f, 1), 0);
    EXPECT_EQ(L.SlimCuda_SyncUVsToGpu_F64(nullptr, &d, &d, 1, 0), 0);
    EXPECT_EQ(L.SlimCuda_ReadbackUVs(nullptr, &f, &f, 1), 0);
    EXPECT_EQ(L.SlimCuda_ReadbackUVs_F64(nullptr, &d, &d, 1), 0);
    EXPECT_EQ(L.SlimCuda_ComputeDistortion(nullptr, &f, &n), 0);
    EXPECT_EQ(L.SlimCuda_SolveSLIM(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(L.SlimCuda_PackInitCanvas(nullptr, 16), 0);
    EXPECT_EQ(L.SlimCuda_ScatterGLUVs(nullptr), 0);
    // These return nothing; the check is that they come back at all.
    L.SlimCuda_UnbindGLSharedUV(nullptr);
    L.SlimCuda_UnbindDx12SharedUV(nullptr);
    L.SlimCuda_DestroySession(nullptr);
    // This export takes no session. Two reads in a row must agree, whatever the value is.
    EXPECT_EQ(L.SlimCuda_GetLastStallDiag(), L.SlimCuda_GetLastStallDiag());
}

TEST(GpuMesh, SessionWithoutMeshRefusesMeshOperations) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    ASSERT_NE(s.h, nullptr);
    float f[4] = {};
    double d[4] = {};
    EXPECT_EQ(L.SlimCuda_SyncUVsToGpu(s, f, f, 4), 0);
    // A count of 0 succeeds once a mesh is uploaded (see the round-trip test), so the refusal here
    // comes from the missing mesh and not from the count.
    EXPECT_EQ(L.SlimCuda_ReadbackUVs_F64(s, d, d, 0), 0);
    float pct = -1;
    EXPECT_EQ(L.SlimCuda_ComputeDistortion(s, &pct, nullptr), 0);
}

// Each bad descriptor differs from the good one in a single respect and is sent to the same
// session. A refusal must happen before the session's mesh is touched.
TEST(GpuMesh, DescriptorChecksKeepTheEarlierMesh) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridMesh(3, 3);
    ComputeMeshDesc good = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &good), 1);
    struct Case {
        const char* what;
        ComputeMeshDesc d;
    };
    std::vector<Case> cases;
    {
        ComputeMeshDesc d = good;
        d.wedge_count = 2;
        cases.push_back({"two vertices", d});
    }
    {
        ComputeMeshDesc d = good;
        d.wedge_island = nullptr;
        cases.push_back({"no island ids", d});
    }
    {
        ComputeMeshDesc d = good;
        d.tri_count = 0;
        cases.push_back({"no triangles", d});
    }
    // The altered meshes are named locals because the descriptors refer to their arrays, which
    // must live until the loop below has uploaded them.
    UploadMesh badIsl = m;
    badIsl.isl[4] = 1;  // one island, id 1
    cases.push_back({"island id not below the island count", badIsl.Desc()});
    UploadMesh badAnchor = m;
    // The 3 x 3 grid has vertices 0 to 8, so 9 is the first index out of range.
    badAnchor.anchor[0] = 9;
    cases.push_back({"anchor not below the vertex count", badAnchor.Desc()});
    for (const Case& c : cases) {
        EXPECT_EQ(L.SlimCuda_UploadMesh(s, &c.d), 0) << c.what;
        // Vertex 4 is the middle of the grid, at u = 1. Reading it after every refusal shows that
        // the earlier mesh is still there and still has its UVs.
        std::vector<double> u = ReadU(s, m.nw());
        EXPECT_EQ(u[4], 1.0) << c.what << ": the earlier upload stays usable";
    }
    EXPECT_EQ(L.SlimCuda_UploadMesh(s, nullptr), 0);
}

// The counterpart of the test above: this descriptor passes the first checks and fails later, when
// its triangles are filtered. By then the earlier mesh is gone, so a caller must upload again
// after such a failure.
TEST(GpuMesh, AllTrianglesRejectedLeavesNoMesh) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridMesh(3, 3);
    ComputeMeshDesc good = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &good), 1);
    UploadMesh bad = m;
    // The one triangle is (0, 0, 1). It names a vertex twice and so spans no area, which leaves
    // nothing to build a mesh from.
    bad.t0 = {0};
    bad.t1 = {0};
    bad.t2 = {1};
    bad.ix00.resize(1);
    ComputeMeshDesc d = bad.Desc();
    d.tri_count = 1;
    EXPECT_EQ(L.SlimCuda_UploadMesh(s, &d), 0);
    double u[9], v[9];
    EXPECT_EQ(L.SlimCuda_ReadbackUVs_F64(s, u, v, 9), 0) << "the session has no mesh";
}

// A caller that only handles floats can read UVs and write them back without losing the precision
// of the stored doubles: a vertex whose incoming floats equal its rounded doubles keeps the
// doubles.
TEST(GpuMesh, FloatRoundTripKeepsDoublesBitForBit) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridMesh(4, 4);
    const uint32_t n = m.nw();
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    std::vector<double> u(n), v(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Thirds and tiny offsets have no exact float form, so overwriting a double with its float
        // would change its bits and be caught below.
        u[i] = 0.1 * i + 1.0 / 3.0;
        v[i] = -0.07 * i + 1e-9;
    }
    // NaN compares unequal to everything, itself included, so this vertex counts as changed in the
    // float sync.
    u[5] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(L.SlimCuda_SyncUVsToGpu_F64(s, u.data(), v.data(), n, 0), 1);
    std::vector<float> fu(n), fv(n);
    ASSERT_EQ(L.SlimCuda_ReadbackUVs(s, fu.data(), fv.data(), n), 1);
    EXPECT_EQ(L.SlimCuda_SyncUVsToGpu(s, fu.data(), fv.data(), n - 1), 0) << "count must match";
    // Only u changes, yet v is expected to become the float value too: a vertex is replaced as a
    // pair, never one coordinate alone.
    fu[3] += 0.25f;  // one float changed
    ASSERT_EQ(L.SlimCuda_SyncUVsToGpu(s, fu.data(), fv.data(), n), 1);
    std::vector<double> ru(n), rv(n);
    ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, ru.data(), rv.data(), n), 1);
    for (uint32_t i = 0; i < n; ++i) {
        if (i == 3) {
            EXPECT_EQ(ru[i], double(fu[3]));
            EXPECT_EQ(rv[i], double(fv[3]));
        } else if (i == 5) {
            EXPECT_TRUE(std::isnan(ru[i])) << "a stored NaN is replaced by the synced value, NaN again";
        } else {
            // The bytes are compared rather than the values, so even a difference in the last bit
            // fails.
            EXPECT_EQ(std::memcmp(&ru[i], &u[i], 8), 0) << i;
            EXPECT_EQ(std::memcmp(&rv[i], &v[i], 8), 0) << i;
        }
    }
    std::vector<double> part(n - 1), partV(n - 1);
    // Reading is looser than writing: fewer vertices than the mesh has, even none, is accepted and
    // gives the leading ones, while one more than it has is refused. A sync needs the exact count.
    ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, part.data(), partV.data(), n - 1), 1);
    EXPECT_EQ(part[0], ru[0]);
    EXPECT_EQ(L.SlimCuda_ReadbackUVs_F64(s, part.data(), partV.data(), 0), 1);
    EXPECT_EQ(L.SlimCuda_ReadbackUVs_F64(s, u.data(), v.data(), n + 1), 0);
}

// Vertices 0 to 8, 9 to 17 and 18 to 26 belong to islands 0, 1 and 2. A transform applies to the
// island whose id is its index in the array, and islands past the end of the array stay put.
TEST(GpuMesh, IslandTransformsMoveUVsAndTargets) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridIslands(3, 3, 3);
    const uint32_t n = m.nw();
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    std::vector<double> u0, v0;
    u0 = ReadU(s, n, &v0);
    // Vertex 0 (island 0) pinned with targets; vertex 1 pinned in place.
    std::vector<uint8_t> mask(n, 0);
    std::vector<float> tu(n, 0.0f), tv(n, 0.0f);
    mask[0] = 3;
    tu[0] = 5.0f;
    tv[0] = 6.0f;
    mask[1] = 7;
    ComputeConstraintDesc c{};
    c.wedge_count = n;
    c.pin_flags = mask.data();
    c.target_u = tu.data();
    c.target_v = tv.data();
    ASSERT_EQ(L.SlimCuda_UpdateConstraints(s, &c), 1);
    // Island 0 identity, island 1 turned by 90 degrees about (1000, 0); island 2 has no transform.
    ComputeIslandTransform2D xf[2] = {{1, 0, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 1000, 0, 1000, 0}};
    // No transforms at all is refused, not treated as a successful no-op.
    EXPECT_EQ(L.SlimCuda_ApplyIslandTransforms(s, xf, 0), 0);
    ASSERT_EQ(L.SlimCuda_ApplyIslandTransforms(s, xf, 2), 1);
    std::vector<double> v1;
    std::vector<double> u1 = ReadU(s, n, &v1);
    for (uint32_t i = 0; i < 9; ++i) {
        // The identity must return the very same doubles although a pivot of 0.5 is taken off and
        // added back, so the comparison has no tolerance.
        EXPECT_EQ(u1[i], u0[i]);
        EXPECT_EQ(v1[i], v0[i]);
    }
    for (uint32_t i = 9; i < 18; ++i) {
        // Floats near 1000 lie about 6e-5 apart, so a tolerance of 1e-9 holds only if the
        // transform runs on doubles.
        EXPECT_NEAR(u1[i], 1000.0 - (v0[i] - 0.0), 1e-9);
        EXPECT_NEAR(v1[i], (u0[i] - 1000.0), 1e-9);
    }
    for (uint32_t i = 18; i < 27; ++i) EXPECT_EQ(u1[i], u0[i]) << "island id not below the count";
}

// The measure must ignore what a similarity does to the UVs, so scaling and turning give 0 %. A
// mirror keeps every length but reverses orientation, so each triangle counts as flipped and the
// figure is high. All cases reuse one session, each upload replacing the mesh before it.
TEST(GpuMesh, DistortionOfSimilaritiesAndMirrors) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    struct Case {
        const char* what;
        double su, sv;
        bool rotate;
        float pct;
        bool allFlipped;
    };
    const Case cases[] = {
        {"identity", 1, 1, false, 0.0f, false},
        {"uniform scale 3", 3, 3, false, 0.0f, false},
        {"scale 0.01 and a rotation", 0.01, 0.01, true, 0.0f, false},
        {"mirror", -1, 1, false, float(100.0 * (1.0 - 1.0 / std::sqrt(51.0))), true},
    };
    for (const Case& c : cases) {
        UploadMesh m = GridMesh(5, 4, 0.5, c.su, c.sv);
        if (c.rotate)
            for (uint32_t i = 0; i < m.nw(); ++i) {
                const float x = m.u[i], y = m.v[i];
                // Cosine 0.6 and sine 0.8 form a pure rotation, since 0.36 + 0.64 = 1, so no scale
                // slips in. Both inputs are copied first because u is overwritten before v is
                // computed.
                m.u[i] = 0.6f * x - 0.8f * y;
                m.v[i] = 0.8f * x + 0.6f * y;
            }
        ComputeMeshDesc d = m.Desc();
        ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
        // The outputs start at values no case expects, so a call that reports success without
        // writing them fails.
        float pct = -1;
        uint32_t flips = 99;
        ASSERT_EQ(L.SlimCuda_ComputeDistortion(s, &pct, &flips), 1) << c.what;
        EXPECT_NEAR(pct, c.pct, 1e-3) << c.what;
        EXPECT_EQ(flips, c.allFlipped ? m.nf() : 0u) << c.what;
    }
    // Ties the formula to a readable figure: the root of 51 is about 7.141, so the mirror scores
    // about 86 %.
    EXPECT_NEAR(100.0 * (1.0 - 1.0 / std::sqrt(51.0)), 86.0, 0.05);
}

// A bad rest area does not refuse the mesh; its triangle just carries no weight.
TEST(GpuMesh, BadRestAreasUploadAsZero) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridMesh(3, 3);
    // One of each kind of unusable area. Infinity needs its own check, as a plain test for a
    // positive area would let it through.
    m.area[0] = std::numeric_limits<float>::quiet_NaN();
    m.area[1] = -1.0f;
    m.area[2] = std::numeric_limits<float>::infinity();
    m.area[3] = 0.0f;
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    float pct = -1;
    uint32_t flips = 9;
    ASSERT_EQ(L.SlimCuda_ComputeDistortion(s, &pct, &flips), 1);
    // The dropped triangles still add UV area to their island, so the
    // island scale shrinks: a finite figure, no flips.
    EXPECT_TRUE(std::isfinite(pct) && pct > 0.0f && pct < 100.0f) << pct;
    EXPECT_EQ(flips, 0u);
    // With every weight at zero the mean would be 0 / 0, so the measure must give 0 and not NaN.
    for (float& a : m.area) a = 0.0f;
    d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    ASSERT_EQ(L.SlimCuda_ComputeDistortion(s, &pct, &flips), 1);
    EXPECT_EQ(pct, 0.0f) << "no usable area: nothing counted";
}

// Without a bound buffer there is nowhere to scatter to, so every scatter returns 0 even though
// the mesh is valid.
TEST(GpuMesh, SharedBufferScatterNeedsABinding) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridMesh(3, 3);
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    EXPECT_EQ(L.SlimCuda_ScatterGLUVs(s), 0);
    EXPECT_EQ(L.SlimCuda_ScatterDx12UVs(s), 0);
    EXPECT_EQ(L.SlimCuda_ScatterDx12UVsSynced(s, 0, 0), 0);
    // The address of d only serves as a non-null handle, so the refusal is not caused by a null
    // argument.
    EXPECT_EQ(L.SlimCuda_BindDx12SharedUV(s, &d, 64, 4, nullptr, nullptr), 0) << "no Direct3D 12 here";
    EXPECT_EQ(L.SlimCuda_BindDx12SharedFence(s, &d), 0);
    // Ten offsets for nine vertices: one a vertex plus the end.
    std::vector<uint32_t> off(10, 0), loops(1, 0);
    EXPECT_EQ(L.SlimCuda_BindGLSharedUV(s, 0, 64, 4, off.data(), loops.data()), 0) << "buffer name 0";
    // Four loops need 32 bytes and the buffer is said to have 8. The name is non-zero here, so the
    // size is what gets refused.
    EXPECT_EQ(L.SlimCuda_BindGLSharedUV(s, 7, 8, 4, off.data(), loops.data()), 0) << "buffer below 8 bytes a loop";
    // Unbinding when nothing is bound, even twice in a row, must be accepted, so a teardown need
    // not track whether a binding was made.
    L.SlimCuda_UnbindGLSharedUV(s);
    L.SlimCuda_UnbindGLSharedUV(s);
    L.SlimCuda_UnbindDx12SharedUV(s);
}

TEST(GpuMesh, VertexWithMoreNeighboursThanSlotsIsRefused) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    // A fan of 33000 triangles around vertex 0: 66000 neighbours.
    UploadMesh m;
    const uint32_t fans = 33000;
    // One hub and two rim vertices of its own for each triangle. No rim vertex is shared, so every
    // triangle adds two neighbours to the hub. The UVs can all stay zero, as the smaller fan below
    // uploads with them.
    m.u.assign(1 + 2 * fans, 0.0f);
    m.v.assign(1 + 2 * fans, 0.0f);
    m.isl.assign(1 + 2 * fans, 0u);
    m.anchor = {0};
    const double p0[2] = {0, 0}, p1[2] = {1, 0}, p2[2] = {0, 1};
    for (uint32_t k = 0; k < fans; ++k) m.AddTriangle(0, 1 + 2 * k, 2 + 2 * k, p0, p1, p2);
    ComputeMeshDesc d = m.Desc();
    EXPECT_EQ(L.SlimCuda_UploadMesh(s, &d), 0);
    // A fan of 300 neighbours uploads.
    m.t0.resize(150);
    m.t1.resize(150);
    m.t2.resize(150);
    d = m.Desc();
    EXPECT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
}

// The program's CUDA adapter over the library bound above: the same calls a
// solver makes, through IUVComputeSession.
TEST(GpuMesh, ComputeBackendAdapterDrivesTheLibrary) {
    GPU_LIBRARY_OR_SKIP();
    vesk_uv::compute::CudaComputeBackend backend(Lib());
    ASSERT_TRUE(backend.IsAvailable());
    EXPECT_GT(backend.GetFreeVramBytes(), 0u);
    uint8_t luid[8] = {};
    EXPECT_FALSE(backend.GetDeviceLuid(luid, nullptr)) << "no adapter LUID off Windows";
    EXPECT_FALSE(backend.SelectDeviceByLuid(luid, nullptr));
    auto session = backend.CreateSession();
    ASSERT_NE(session, nullptr);
    // UVs at twice the rest size: the scale is normalised away, so zero distortion is expected
    // below.
    UploadMesh m = GridMesh(4, 3, 1.0, 2.0, 2.0);
    ASSERT_TRUE(session->UploadMesh(m.Desc()));
    std::vector<float> u(m.nw()), v(m.nw());
    ASSERT_TRUE(session->ReadbackUVs(u.data(), v.data(), m.nw()));
    // Exact equality holds because a float stored as a double and rounded back is unchanged.
    EXPECT_EQ(u, m.u);
    EXPECT_EQ(v, m.v);
    float pct = -1;
    uint32_t flips = 7;
    ASSERT_TRUE(session->ComputeDistortion(pct, flips));
    EXPECT_NEAR(pct, 0.0f, 1e-4);
    EXPECT_EQ(flips, 0u);

    // A unit square as one ring of four points. Both offset arrays are one longer than their
    // count: ring 0 covers points 0 to 4, and cluster 0 covers rings 0 to 1, ends excluded.
    std::vector<float> pts = {0, 0, 1, 0, 1, 1, 0, 1};
    std::vector<uint32_t> rings = {0, 4}, clusters = {0, 1};
    std::vector<float> angles = {0.0f};
    vesk_uv::compute::ComputePackContoursDesc c{};
    c.cluster_count = 1;
    c.ring_count = 1;
    c.point_count = 4;
    c.angle_count = 1;
    c.contour_points_xy = pts.data();
    c.contour_ring_offsets = rings.data();
    c.cluster_ring_offsets = clusters.data();
    c.allowed_angles_rad = angles.data();
    std::vector<vesk_uv::compute::ComputePackVariantMeta> metas;
    std::vector<uint32_t> masks;
    // The packing calls build on each other: the variants are rasterised first, then the canvas is
    // set up, then the search places a variant on it, and the stamp marks the spot found. One
    // cluster at one angle gives a single variant.
    ASSERT_TRUE(session->PackRasterizeAndDilate(c, 0.1, 100, 2, metas, &masks));
    ASSERT_EQ(metas.size(), 1u);
    // The masks are rows of 32-bit words, so the size is words a row times the height after
    // dilation.
    EXPECT_EQ(masks.size(), size_t(metas[0].words_per_row) * size_t(metas[0].dilated_h));
    ASSERT_TRUE(session->PackInitCanvas(100));
    vesk_uv::compute::ComputePackPlacement p{};
    ASSERT_TRUE(session->PackFindBestPlacement(0, 2, p));
    // Nothing has been stamped yet, so the search must find a place on the empty canvas. Its
    // variant index and position are only handed to the stamp once it has.
    EXPECT_EQ(p.found, 1);
    EXPECT_TRUE(session->PackStampVariant(uint32_t(p.variant_index), p.x, p.y, false));
}
