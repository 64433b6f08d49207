// The mesh signature's sampling and the weak shared-entry cache.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/stream_hash.h"
#include "render/opengl_context.h"
#include "render/shared_mesh_gpu.h"

namespace render = vesk_uv::render;

namespace {

// The hash written out by hand over an explicit list of sampled indices.
uint64_t Reference(uint64_t id, uint32_t c1, uint32_t c2, uint32_t c3, const std::vector<float>& f,
                   const std::vector<size_t>& idx) {
    // The order and widths matter: the id, count1 and count2 packed into one 64-bit value, count3
    // widened to 64 bits, then each sample as its raw 32 bits. Hashing bits rather than values
    // makes 0.0 and -0.0 different inputs.
    vesk_uv::StreamHash h;
    h.Value(id);
    h.Value((uint64_t(c1) << 32) | c2);
    h.Value(uint64_t(c3));
    for (size_t i : idx) {
        uint32_t b;
        std::memcpy(&b, &f[i], 4);
        h.Value(b);
    }
    return h.Finish();
}

// Yields 0, step, 2 * step and so on below n, which is n / step rounded up: n = 1000 with step 15
// ends at 990 and gives 67 indices.
std::vector<size_t> Every(size_t step, size_t n) {
    std::vector<size_t> v;
    for (size_t i = 0; i < n; i += step) v.push_back(i);
    return v;
}

}  // namespace

TEST(MeshSignature, SampleCountsFollowTheStepRule) {
    struct Case {
        size_t count, step, samples;
    };
    // The expected steps follow max(1, count / 64) in whole numbers: 127 / 64 is 1, so all 127 are
    // hashed, while 128 / 64 is 2 and leaves 64 samples.
    for (const Case& c : {Case{1, 1, 1}, Case{63, 1, 63}, Case{127, 1, 127}, Case{128, 2, 64}, Case{129, 2, 65},
                          Case{1000, 15, 67}}) {
        std::vector<float> f(c.count);
        // Every element differs, so sampling a wrong index changes the hash.
        for (size_t i = 0; i < c.count; ++i) f[i] = 0.25f * float(i) + 1.0f;
        const auto idx = Every(c.step, c.count);
        ASSERT_EQ(idx.size(), c.samples);
        const auto s = render::ComputeMeshSignature(7, 1, 2, 3, f.data(), f.size(), nullptr, 0, nullptr, 0);
        EXPECT_EQ(s.hash, Reference(7, 1, 2, 3, f, idx)) << c.count;
        EXPECT_EQ(s.meshId, 7u);
        EXPECT_EQ(s.count1, 1u);
        EXPECT_EQ(s.count2, 2u);
        EXPECT_EQ(s.count3, 3u);
    }
}

TEST(MeshSignature, ChangesOnlyWhereSampled) {
    std::vector<float> pos(126, 0.5f);  // 42 vertices: hashed whole
    std::vector<int> sizes(10, 4), loops(40, 1);
    auto sig = [&] {
        return render::ComputeMeshSignature(1, 10, 40, 42, pos.data(), pos.size(), sizes.data(), sizes.size(),
                                            loops.data(), loops.size());
    };
    const auto a = sig();
    pos[125] = 0.75f;
    EXPECT_NE(sig().hash, a.hash) << "small arrays are hashed whole";
    // 1000 / 64 gives step 15: indices 0, 15, 30 and so on are read, and an edit between them
    // leaves the signature equal.
    std::vector<float> big(1000, 1.0f);
    const auto b = render::ComputeMeshSignature(1, 0, 0, 0, big.data(), big.size(), nullptr, 0, nullptr, 0);
    big[1] = 2.0f;  // not sampled (step 15)
    EXPECT_EQ(render::ComputeMeshSignature(1, 0, 0, 0, big.data(), big.size(), nullptr, 0, nullptr, 0), b);
    big[15] = 2.0f;  // sampled
    EXPECT_NE(render::ComputeMeshSignature(1, 0, 0, 0, big.data(), big.size(), nullptr, 0, nullptr, 0), b);
    // Null arrays leave the id and the counts.
    const auto n = render::ComputeMeshSignature(9, 1, 2, 3, nullptr, 5, nullptr, 5, nullptr, 5);
    // Each null array came with a length of 5, so the pointer has to be checked, not only the
    // length.
    EXPECT_EQ(n.hash, Reference(9, 1, 2, 3, {}, {}));
}

TEST(SharedMeshCache, EntriesAreSharedWeaklyAndRecycled) {
    render::OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    const render::SharedMeshSignature k1{1, 2, 3, 4, 5}, k2{1, 2, 3, 4, 6};
    auto a = c.AcquireSharedMeshGpu(k1);
    auto b = c.AcquireSharedMeshGpu(k1);
    EXPECT_EQ(a, b) << "the 2D and 3D renderer get one entry";
    EXPECT_EQ(a->revision, 1u);
    EXPECT_EQ(a->owner, &c);
    // Marks the entry with values a new one doesn't have, so the last checks can tell a recreated
    // entry from this one.
    a->ready = true;
    a->revision = 9;
    auto other = c.AcquireSharedMeshGpu(k2);
    EXPECT_NE(other, a);
    EXPECT_EQ(c.SharedMeshCacheSize(), 2u);
    // This was the only strong reference to k2's entry. The next acquire, though for k1, sweeps it
    // out, taking the size from 2 to 1.
    other.reset();
    auto again = c.AcquireSharedMeshGpu(k1);
    EXPECT_EQ(again, a);
    EXPECT_EQ(c.SharedMeshCacheSize(), 1u) << "expired entries go in the same call";
    a.reset();
    b.reset();
    again.reset();
    auto fresh = c.AcquireSharedMeshGpu(k1);
    EXPECT_FALSE(fresh->ready);
    EXPECT_EQ(fresh->revision, 1u);
}

TEST(SharedMeshCache, EntriesOutliveTheContextSafely) {
    auto c = std::make_unique<render::OpenGLContext>();
    ASSERT_TRUE(c->Init(nullptr, 1, 1));
    auto e = c->AcquireSharedMeshGpu({3, 1, 1, 1, 1});
    uint64_t cap = 0;
    ASSERT_TRUE(c->CreateOrUpdateBuffer(e->uvBuffer, cap, 64, nullptr, GL_DYNAMIC_DRAW, false));
    e->uvBufferBytes = cap;
    e->ready = true;
    e->polys.resize(3);
    e->uvFrame = 4;
    // A copy of the token keeps the flag readable on its own. Cleanup turns it false while the
    // entry is still held here.
    const auto token = e->aliveToken;
    c->Cleanup();
    EXPECT_FALSE(*token);
    EXPECT_EQ(e->uvBuffer, 0u) << "deleted while the context still existed";
    EXPECT_EQ(e->uvBufferBytes, 0u);
    EXPECT_FALSE(e->ready);
    EXPECT_EQ(e->polys.size(), 3u) << "records and frames stay";
    EXPECT_EQ(e->uvFrame, 4u);
    EXPECT_EQ(c->SharedMeshCacheSize(), 0u);
    // From here on e->owner points to a destroyed context, so releasing the entry must not go
    // through it.
    c.reset();
    e->uvBuffer = 77;  // a stale name must not reach a gone context
    e.reset();
}
