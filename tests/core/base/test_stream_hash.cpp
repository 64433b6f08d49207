// The shared byte hash: fixed values, pieces equal to one call, every tail.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/base/stream_hash.h"

using vesk_uv::HashBytes;
using vesk_uv::StreamHash;

namespace {

std::vector<unsigned char> Pattern(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

}  // namespace

// Known answers: the 2D window cache's keys and these values stay the same
// from build to build, so a change of the function shows here first.
TEST(StreamHash, KeepsItsKnownAnswers) {
    struct Case {
        size_t n;
        uint64_t hash;
    };
    const auto b = Pattern(200);
    for (const Case& c : {Case{0, 0x3fdf455f9dcf1e62ull}, Case{1, 0x27c5fe94be42a754ull},
                          Case{7, 0xe206250088845e3aull}, Case{8, 0x59aed88ba8c3672eull},
                          Case{9, 0xf8fbe02fb23b86b9ull}, Case{31, 0x0ce478b54198d63dull},
                          Case{32, 0x5a0756fbe9ecd3d1ull}, Case{33, 0xdc50cdc37bb9c183ull},
                          Case{63, 0x24ee53ade37597c8ull}, Case{64, 0x90083da9cdb9d795ull},
                          Case{65, 0x38824dea10bf4e5dull}, Case{200, 0xb2d27dd52e816618ull}})
        EXPECT_EQ(HashBytes(b.data(), c.n), c.hash) << c.n;
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(HashBytes(fox, std::strlen(fox)), 0x0b242d361fda71bcull);
    EXPECT_EQ(HashBytes(nullptr, 0), HashBytes(b.data(), 0));
}

// Every length from 0 to 3 stripes and a bit, cut at every point into two
// runs and into runs of 1 to 5 bytes: always the value of one call, and the
// length counted.
TEST(StreamHash, PiecesGiveTheValueOfOneCall) {
    const auto b = Pattern(131);
    for (size_t n = 0; n <= b.size(); ++n) {
        const uint64_t whole = HashBytes(b.data(), n);
        for (size_t cut = 0; cut <= n; ++cut) {
            StreamHash h;
            h.Bytes(b.data(), cut);
            h.Bytes(b.data() + cut, n - cut);
            ASSERT_EQ(h.Finish(), whole) << n << " cut " << cut;
        }
        StreamHash small;
        for (size_t at = 0, step = 1; at < n; at += step, step = step % 5 + 1)
            small.Bytes(b.data() + at, std::min(step, n - at));
        EXPECT_EQ(small.Finish(), whole) << n;
        EXPECT_EQ(small.Length(), n);
        small.Bytes(nullptr, 0);
        EXPECT_EQ(small.Finish(), whole) << "an empty run changes nothing";
    }
}

// Each tail length 0..40 over a long prefix: every value distinct, and a
// change of any one byte (including the last of the tail) changes the hash.
TEST(StreamHash, EveryByteOfEveryTailCounts) {
    auto b = Pattern(96 + 40);
    std::vector<uint64_t> seen;
    for (size_t tail = 0; tail <= 40; ++tail) {
        const size_t n = 96 + tail;
        const uint64_t h = HashBytes(b.data(), n);
        for (uint64_t o : seen) EXPECT_NE(h, o) << n;
        seen.push_back(h);
        for (size_t i = 0; i < n; ++i) {
            b[i] ^= 0x10;
            EXPECT_NE(HashBytes(b.data(), n), h) << n << " byte " << i;
            b[i] ^= 0x10;
        }
    }
    // Zero bytes count by length.
    const std::vector<unsigned char> zeros(40, 0);
    for (size_t n = 1; n < zeros.size(); ++n) EXPECT_NE(HashBytes(zeros.data(), n), HashBytes(zeros.data(), n - 1));
}

// Value feeds the object's bytes.
TEST(StreamHash, ValueIsItsBytes) {
    const uint32_t words[3] = {7u, 0xFFFFFFFFu, 12345u};
    StreamHash h;
    for (uint32_t w : words) h.Value(w);
    EXPECT_EQ(h.Finish(), HashBytes(words, sizeof words));
    EXPECT_EQ(h.Length(), sizeof words);
}
