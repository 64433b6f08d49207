// The device topology and multigrid hierarchy, read straight from the
// session of the host-launcher build (its device memory is host memory):
// CSR and boundary edges, proper colouring and its permutation, the colour
// fallback beyond 256 colours, constraint staging and the hierarchy's
// invariants. Emulated library only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "core/src/cuda/slim_cuda_types.h"
#include "tests/core/src/cuda/gpu_library_under_test.h"
#include "tests/core/src/cuda/gpu_test_meshes.h"

using namespace plyra_gpu_test;
using vesk_uv::compute::ComputeConstraintDesc;
using vesk_uv::compute::ComputeIslandTransform2D;
using vesk_uv::compute::ComputeMeshDesc;

namespace {

// Uploads small meshes through the library's entry points, then casts the opaque session handle to
// its real type and compares the buffers with values recomputed here. Buffers are indexed by row,
// in colour order: d_perm takes a given vertex to its row and d_inv_perm takes a row back, so
// expectations written in vertex numbers must pass through one of them. Upload has to come first,
// because constraints, island transforms and the solve all act on the uploaded mesh. The hierarchy
// test climbs level by level, using each checked level as the reference for the next.
#define EMULATED_ONLY()                                                           \
    do {                                                                          \
        GPU_LIBRARY_OR_SKIP();                                                    \
        if (RealLibraryWanted()) GTEST_SKIP() << "reads the host launcher's memory"; \
    } while (0)

const slimcuda::Session& S(void* h) { return *static_cast<const slimcuda::Session*>(h); }

// Copies n elements out of a session buffer. The buffer's own size is not consulted, so n must not
// exceed what it holds; the session's counts (nw, nnz, a level's n) supply it.
template <class T>
std::vector<T> Vec(const slimcuda::CudaBuffer& b, size_t n) {
    const T* p = b.As<T>();
    return std::vector<T>(p, p + n);
}

// Checks the row order, the colour ranges and the adjacency together. The ASSERT macros return
// from this helper only, so the calling test carries on after a failure here.
void ExpectProperColouring(const slimcuda::Session& s) {
    const auto perm = Vec<uint32_t>(s.d_perm, s.nw), inv = Vec<uint32_t>(s.d_inv_perm, s.nw);
    // If this holds for every v, no two vertices share a row, so the order is a true permutation.
    for (uint32_t v = 0; v < s.nw; ++v) ASSERT_EQ(inv[perm[v]], v);
    const auto rp = Vec<uint32_t>(s.d_row_ptr, s.nw + 1), ci = Vec<uint32_t>(s.d_col_idx, s.nnz);
    ASSERT_EQ(s.h_color_offsets.size(), s.num_colors + 1);
    ASSERT_EQ(s.h_color_offsets.back(), s.nw);
    for (uint32_t c = 0; c < s.num_colors; ++c)
        for (uint32_t i = s.h_color_offsets[c]; i < s.h_color_offsets[c + 1]; ++i)
            for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
                const uint32_t j = ci[k];
                // Each colour owns one contiguous range of rows, so two rows share a colour
                // exactly when both lie in the same range. With offsets 0, 3, 5, rows 0 to 2 are
                // colour 0 and a neighbour of row 1 must be row 3 or above.
                ASSERT_FALSE(j >= s.h_color_offsets[c] && j < s.h_color_offsets[c + 1])
                    << "neighbours " << i << " and " << j << " share colour " << c;
            }
    // Rows sorted, symmetric, no diagonal.
    for (uint32_t i = 0; i < s.nw; ++i)
        for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
            ASSERT_NE(ci[k], i);
            if (k > rp[i]) {
                // Strictly ascending columns also rule out duplicate entries, and the binary
                // search below depends on the order.
                ASSERT_LT(ci[k - 1], ci[k]);
            }
            const uint32_t j = ci[k];
            // An entry i to j needs its partner j to i in row j.
            ASSERT_TRUE(std::binary_search(ci.begin() + rp[j], ci.begin() + rp[j + 1], i));
        }
}

}  // namespace

TEST(GpuTopology, TwoTrianglesGiveTenEntriesAndFourOrientedBoundaryEdges) {
    // GTEST_SKIP returns from the function it stands in, so this has to be a macro expanded in the
    // test body, ahead of any cast of the handle.
    EMULATED_ONLY();
    const auto& L = Lib();
    Session s;
    UploadMesh m;
    m.u = {0, 1, 0, 1};
    m.v = {0, 0, 1, 1};
    m.isl = {0, 0, 0, 0};
    m.anchor = {0};
    m.islands = 0;  // one island
    const double p0[2] = {0, 0}, p1[2] = {1, 0}, p2[2] = {0, 1}, p3[2] = {1, 1};
    m.AddTriangle(0, 1, 2, p0, p1, p2);
    m.AddTriangle(2, 2, 3, p2, p2, p3);  // repeated corner: dropped
    m.AddTriangle(2, 1, 3, p2, p1, p3);
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    const auto& ss = S(s);
    EXPECT_EQ(ss.nf, 2u);
    EXPECT_EQ(ss.ni, 1u);
    // The kept triangles have five distinct edges (0-1, 1-2, 2-0, 1-3, 3-2), and each is stored
    // once from either end: 10 entries.
    EXPECT_EQ(ss.nnz, 10u);
    ASSERT_EQ(ss.n_bnd_edges, 4u);
    const auto inv = Vec<uint32_t>(ss.d_inv_perm, 4);
    std::set<std::pair<uint32_t, uint32_t>> edges;
    const auto* e = ss.d_bnd_edges.As<slimcuda::U2>();
    // Rows depend on the colouring, so the edges are mapped back to vertex numbers, and the set
    // makes their order irrelevant.
    for (uint32_t k = 0; k < 4; ++k) edges.insert({inv[e[k].x], inv[e[k].y]});
    // The first triangle runs 1 to 2 and the second 2 to 1, so that edge is interior. The other
    // four keep the direction of their triangle, which is why the pairs are ordered.
    EXPECT_EQ(edges, (std::set<std::pair<uint32_t, uint32_t>>{{0, 1}, {2, 0}, {1, 3}, {3, 2}}));
    // The kept triangles in the given order, permuted.
    const auto* t = ss.d_tri_w.As<slimcuda::U4>();
    // The dropped triangle stood between the two kept ones, so (2, 1, 3) moves up to slot 1 with
    // its corner order unchanged.
    EXPECT_EQ(inv[t[1].x], 2u);
    EXPECT_EQ(inv[t[1].y], 1u);
    EXPECT_EQ(inv[t[1].z], 3u);
    ExpectProperColouring(ss);
}

TEST(GpuTopology, GridColouringIsProperAndSmall) {
    EMULATED_ONLY();
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridIslands(2, 20, 15);
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    ExpectProperColouring(S(s));
    // One colour per vertex would also be proper, so the count needs its own bound.
    EXPECT_LE(S(s).num_colors, 12u);
    // Island areas: each grid island has rest area 19 x 14, normalised by
    // the mean triangle area (0.5).
    const double* ia = S(s).d_isl_total_area.As<double>();
    // 266 / 0.5 = 532, which equals the triangle count of one island: 19 x 14 cells of two
    // triangles each.
    EXPECT_NEAR(ia[0], 19.0 * 14.0 / 0.5, 1e-9);
    EXPECT_NEAR(ia[1], 19.0 * 14.0 / 0.5, 1e-9);
}

TEST(GpuTopology, CliqueBeyondThePaletteUsesTheFallback) {
    EMULATED_ONLY();
    const auto& L = Lib();
    Session s;
    // Triangles (0, i, j) for all 1 <= i < j < 300: every pair adjacent.
    UploadMesh m;
    const uint32_t n = 300;
    m.u.assign(n, 0.0f);
    m.v.assign(n, 0.0f);
    m.isl.assign(n, 0u);
    m.anchor = {0};
    const double p0[2] = {0, 0}, p1[2] = {1, 0}, p2[2] = {0, 1};
    // This gives 299 * 298 / 2 = 44551 triangles. Their shared rest shape and the all-zero UVs do
    // not matter, since only the adjacency is checked.
    for (uint32_t i = 1; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j) m.AddTriangle(0, i, j, p0, p1, p2);
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    EXPECT_EQ(S(s).num_colors, n) << "a clique needs one colour per vertex";
    ExpectProperColouring(S(s));
}

TEST(GpuTopology, ConstraintsAndTargetsFollowTheirIslands) {
    EMULATED_ONLY();
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridMesh(3, 3);
    const uint32_t n = m.nw();
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    std::vector<uint8_t> mask(n, 0);
    std::vector<float> tu(n, 0.0f), tv(n, 0.0f);
    mask[0] = 5;  // u fixed, held in place
    ComputeConstraintDesc c{};
    c.wedge_count = n;
    c.pin_flags = mask.data();
    ASSERT_EQ(L.SlimCuda_UpdateConstraints(s, &c), 1);
    EXPECT_FALSE(S(s).has_target_pins) << "mask 5 holds, no target";
    EXPECT_TRUE(S(s).constraints_dirty);
    // Bits 1 and 2 fix u and v, and bit 4 holds the vertex where it is. So 3 pins vertex 0 to its
    // target, while 7 fixes both coordinates of vertex 4 in place.
    mask[0] = 3;
    mask[4] = 7;
    tu[0] = 5.0f;
    tv[0] = 6.0f;
    // A held vertex must ignore this value. If it were used, (9, 0) would turn into (0, 9) instead
    // of the (-1, 1) expected at the end.
    tu[4] = 9.0f;
    c.target_u = tu.data();
    c.target_v = tv.data();
    ASSERT_EQ(L.SlimCuda_UpdateConstraints(s, &c), 1);
    EXPECT_TRUE(S(s).has_target_pins);
    // The count must equal the mesh's wedge count. The refused call must also leave the staged
    // targets alone, because the checks below still expect those of the previous call.
    c.wedge_count = n - 1;
    EXPECT_EQ(L.SlimCuda_UpdateConstraints(s, &c), 0);
    // Turn the island by 90 degrees about the origin.
    ComputeIslandTransform2D xf{0, 1, 0, 0, 0, 0};
    ASSERT_EQ(L.SlimCuda_ApplyIslandTransforms(s, &xf, 1), 1);
    const auto perm = Vec<uint32_t>(S(s).d_perm, n);
    const float* gu = S(s).d_w_tgu.As<float>();
    const float* gv = S(s).d_w_tgv.As<float>();
    // The turn takes (x, y) to (-y, x), so (5, 6) becomes (-6, 5).
    EXPECT_FLOAT_EQ(gu[perm[0]], -6.0f) << "the target point (5, 6) turns with the island";
    EXPECT_FLOAT_EQ(gv[perm[0]], 5.0f);
    // Vertex 4 sits at (1, 1) and holds: its targets follow its position.
    EXPECT_FLOAT_EQ(gu[perm[4]], -1.0f);
    EXPECT_FLOAT_EQ(gv[perm[4]], 1.0f);
}

TEST(GpuTopology, HierarchyKeepsIslandsAndPinsApart) {
    EMULATED_ONLY();
    const auto& L = Lib();
    Session s;
    // Two islands of 100 x 100 vertices: 20000 fine nodes, coarsened to 1024.
    UploadMesh m = GridIslands(2, 100, 100);
    const uint32_t n = m.nw();
    for (uint32_t i = 0; i < n; ++i) {
        m.u[i] *= 1.1f;  // a little stretch, so the step has work to do
    }
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    std::vector<uint8_t> mask(n, 0);
    for (uint32_t i = 0; i < 100; ++i) mask[i] = 3;  // the first row of island 0 pinned
    ComputeConstraintDesc c{};
    c.wedge_count = n;
    c.pin_flags = mask.data();
    ASSERT_EQ(L.SlimCuda_UpdateConstraints(s, &c), 1);
    vesk_uv::compute::ComputeSlimStepParams p{};
    p.max_iterations = 1;
    p.prox_weight = 1e-3;
    p.gauge_weight = 1e-3;
    p.pin_weight = 1e5;
    p.step_cap = 1.0;
    vesk_uv::compute::ComputeSlimStepResult r{};
    ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r), 1);
    const auto& ss = S(s);
    ASSERT_FALSE(ss.mg_levels.empty());
    // Coarsening has to reach 1024 nodes or fewer, and do so within 12 levels.
    EXPECT_LE(ss.mg_levels.back().n, 1024u);
    EXPECT_LE(ss.mg_levels.size(), 12u);
    // Groups of the fine nodes: island * 4 + (3 when pinned).
    const auto isl = Vec<uint32_t>(ss.d_w_isl, n);
    const auto lm = Vec<uint8_t>(ss.d_w_lmask, n);
    std::vector<uint32_t> group(n);
    // Multiplying by 4 leaves the two low bits for the fixed coordinates: a free node of island 1
    // gets 4, a pinned node of island 0 gets 3. The hold bit is masked off.
    for (uint32_t i = 0; i < n; ++i) group[i] = isl[i] * 4 + (lm[i] & 3u);
    // Level 0's diagonal is the Galerkin sum (members' diagonals plus the
    // entries inside the aggregate, seen from both ends), raised to its
    // dominance floor by the smoother set-up.
    {
        const slimcuda::SlimCudaMGLevel& l0 = ss.mg_levels[0];
        const auto f2c = Vec<uint32_t>(l0.d_fine_to_coarse, n);
        const auto rp = Vec<uint32_t>(ss.d_row_ptr, n + 1), ci = Vec<uint32_t>(ss.d_col_idx, ss.nnz);
        const auto off = Vec<float>(ss.d_offdiag_f32, ss.nnz);
        const auto dg = Vec<slimcuda::D2>(ss.d_diag, n);
        std::vector<double> sum(l0.n, 0.0);
        for (uint32_t i = 0; i < n; ++i) {
            sum[f2c[i]] += dg[i].x;
            // Both ends of an inner coupling are visited, so it counts twice. Two members with
            // diagonals 5 and 4 joined by -1 give 5 + 4 - 1 - 1 = 7.
            for (uint32_t k = rp[i]; k < rp[i + 1]; ++k)
                if (f2c[ci[k]] == f2c[i]) sum[f2c[i]] += off[k];
        }
        const auto crp = Vec<uint32_t>(l0.d_row_ptr, l0.n + 1);
        const auto coff = Vec<float>(l0.d_offdiag_val, std::max(l0.nnz, 1u));
        const auto cdg = Vec<slimcuda::F2>(l0.d_diag_uv, l0.n);
        for (uint32_t c2 = 0; c2 < l0.n; ++c2) {
            double s2 = 0.0, a = 0.0;
            for (uint32_t k = crp[c2]; k < crp[c2 + 1]; ++k) {
                s2 += coff[k];
                a += std::fabs(double(coff[k]));
            }
            // The floor keeps the diagonal just above the negated sum of the row. Couplings of -2
            // and -3 give s2 = -5 and a = 5, hence a floor of 5.000005. A row without couplings
            // falls back to 1e-18.
            const double floorv = crp[c2] == crp[c2 + 1] ? 1e-18 : std::max(1e-18, 1e-6 * a - s2);
            const double want = std::max(sum[c2], floorv);
            // The level stores floats while the sum is built in double, hence the relative
            // tolerance; the absolute part covers values near zero.
            ASSERT_NEAR(cdg[c2].x, want, 1e-4 * std::fabs(want) + 1e-9) << "coarse node " << c2;
        }
    }
    uint32_t below_n = n;
    std::vector<uint32_t> below_rp = Vec<uint32_t>(ss.d_row_ptr, n + 1), below_ci = Vec<uint32_t>(ss.d_col_idx, ss.nnz);
    for (const slimcuda::SlimCudaMGLevel& l : ss.mg_levels) {
        const auto f2c = Vec<uint32_t>(l.d_fine_to_coarse, below_n);
        // The buffer d_diag_off is read here as one group code per coarse node, in the same island
        // * 4 + mask form as above.
        const auto cgroup = Vec<uint32_t>(l.d_diag_off, l.n);
        for (uint32_t i = 0; i < below_n; ++i) {
            ASSERT_LT(f2c[i], l.n);
            // Every member must carry its aggregate's code, so nodes with different codes can
            // never meet in one aggregate.
            ASSERT_EQ(cgroup[f2c[i]], group[i]) << "an aggregate mixes islands or constraint classes";
        }
        // The coarse-to-fine lists reproduce the map.
        const auto cfo = Vec<uint32_t>(l.d_coarse_fine_off, l.n + 1);
        const auto cf = Vec<uint32_t>(l.d_coarse_fine, below_n);
        for (uint32_t c2 = 0; c2 < l.n; ++c2)
            for (uint32_t k = cfo[c2]; k < cfo[c2 + 1]; ++k) ASSERT_EQ(f2c[cf[k]], c2);
        // Every entry below maps to the coarse entry of its two aggregates,
        // or to none exactly when both ends share one.
        const auto crp = Vec<uint32_t>(l.d_row_ptr, l.n + 1), cci = Vec<uint32_t>(l.d_col_idx, std::max(l.nnz, 1u));
        const auto e2c = Vec<uint32_t>(l.d_edge_to_coarse, below_ci.size());
        for (uint32_t i = 0; i < below_n; ++i)
            for (uint32_t k = below_rp[i]; k < below_rp[i + 1]; ++k) {
                const uint32_t a = f2c[i], b = f2c[below_ci[k]];
                if (a == b) {
                    // An entry inside one aggregate has no coarse off-diagonal place; its value
                    // goes into the coarse diagonal, as in the sum above. All bits set marks that
                    // case.
                    ASSERT_EQ(e2c[k], 0xFFFFFFFFu);
                } else {
                    ASSERT_LT(e2c[k], l.nnz);
                    // The index must fall inside row a and name column b. A matching column in
                    // another row would not do.
                    ASSERT_GE(e2c[k], crp[a]);
                    ASSERT_LT(e2c[k], crp[a + 1]);
                    ASSERT_EQ(cci[e2c[k]], b);
                }
            }
        // The level just checked becomes the one below. Its codes were matched against the fine
        // nodes, so the separation carries up through all levels.
        group = cgroup;
        below_n = l.n;
        below_rp = crp;
        // The copy holds at least one element even when the level has no couplings, so it is cut
        // back to nnz here.
        below_ci.assign(cci.begin(), cci.begin() + l.nnz);
    }
}
