// The stored-layout check under a job that is cancelled: a walk that sees
// the cancel, before it starts or at any of its looks (between its runs of
// faces and its phases), gives back "cancelled", never a valid verdict, and
// hands out no areas; the mesh it read keeps its bits. A job whose flag is
// never raised gets the verdict and areas a walk without a job gets.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// A gently curved grid of n x n quads cut into triangles, laid out as it
// lies: one sound island.
SharedMesh Grid(int n) {
    Builder b;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) b.AddVertex(x, y, 0.05 * std::sin(0.7 * x + 0.3 * y));
    auto id = [&](int x, int y) { return int32_t(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            b.polys.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
            b.polys.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
        }
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            b.uvs.push_back(float(v % (n + 1)) / float(n));
            b.uvs.push_back(float(v / (n + 1)) / float(n));
        }
    return Finish(b);
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Raises the flag at the `at`-th look of the check (1 = the first) and
// counts the looks.
struct RaiseAt {
    std::atomic<bool>* flag = nullptr;
    int at = 0;
    int looks = 0;
    static void Hear(void* context, const char* where) {
        RaiseAt& r = *static_cast<RaiseAt*>(context);
        if (std::strcmp(where, "stored layout check") != 0) return;
        if (++r.looks == r.at) r.flag->store(true);
    }
};

struct Case {
    const char* name;
    int n;  // grid side: 20 is one run of faces, 190 several
    bool detail;
    double margin;
};

const Case kCases[] = {
    {"one run", 20, false, 0.0},
    {"one run, detail and margin", 20, true, vesk_uv::kStoredLayoutMargin},
    {"several runs", 190, false, vesk_uv::kStoredLayoutMargin},
    {"several runs, detail", 190, true, 0.0},
};

void ExpectCancelled(const vesk_uv::StoredIslandVerdict& v, const vesk_uv::TriangleAreas& areas) {
    EXPECT_TRUE(v.cancelled);
    EXPECT_FALSE(v.Valid());
    EXPECT_EQ(v.triangles, 0u);
    EXPECT_TRUE(v.badFaces.empty());
    EXPECT_TRUE(areas.area3.empty());
    EXPECT_TRUE(areas.areaUv.empty());
}

TEST(StoredCheckCancel, AFlagRaisedBeforeTheCallGivesCancelledAndLeavesTheDataAlone) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SharedMesh m = Grid(c.n);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, 1u);
        const std::vector<float> uvs = m.uvs;
        std::atomic<bool> cancel{true};
        const vesk_uv::compute::ScopedComputeCancel scope(&cancel);
        vesk_uv::TriangleAreas areas;
        areas.area3.assign(3, 1.0);  // a caller's leftovers do not pass for areas
        areas.areaUv.assign(3, 1.0);
        ExpectCancelled(vesk_uv::CheckStoredIsland(m, hem, 0, c.detail, c.margin, &areas), areas);
        EXPECT_TRUE(SameBits(m.uvs, uvs));
    }
}

TEST(StoredCheckCancel, ACancelSeenAtAnyLookGivesCancelledNeverValid) {
    // The looks the observer hears are the calling thread's: on one thread
    // the walk takes every run itself, and the n-th look is the same one in
    // every walk.
    const vesk_uv::ScopedOmpWidth width(1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SharedMesh m = Grid(c.n);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        const std::vector<float> uvs = m.uvs;
        // A whole walk under a flag never raised: the verdict and areas of
        // a walk without a job, and the number of looks it takes.
        vesk_uv::TriangleAreas plainAreas;
        const vesk_uv::StoredIslandVerdict plain = vesk_uv::CheckStoredIsland(m, hem, 0, c.detail, c.margin, &plainAreas);
        ASSERT_TRUE(plain.Valid());
        int looks = 0;
        {
            std::atomic<bool> cancel{false};
            RaiseAt counter{&cancel, 0};
            const vesk_uv::compute::ScopedComputeCancel scope(&cancel, &RaiseAt::Hear, &counter);
            vesk_uv::TriangleAreas areas;
            const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, c.detail, c.margin, &areas);
            EXPECT_FALSE(v.cancelled);
            EXPECT_TRUE(v.Valid());
            EXPECT_EQ(v.triangles, plain.triangles);
            EXPECT_EQ(v.gap, plain.gap);
            EXPECT_EQ(areas.area3, plainAreas.area3);
            EXPECT_EQ(areas.areaUv, plainAreas.areaUv);
            looks = counter.looks;
        }
        // Every phase looks at least once (the first run, the joined runs,
        // the loops, the border).
        ASSERT_GE(looks, 3);
        for (int at = 1; at <= looks; ++at) {
            SCOPED_TRACE(at);
            std::atomic<bool> cancel{false};
            RaiseAt raise{&cancel, at};
            const vesk_uv::compute::ScopedComputeCancel scope(&cancel, &RaiseAt::Hear, &raise);
            vesk_uv::TriangleAreas areas;
            ExpectCancelled(vesk_uv::CheckStoredIsland(m, hem, 0, c.detail, c.margin, &areas), areas);
            EXPECT_TRUE(SameBits(m.uvs, uvs));
        }
    }
}

}  // namespace
