#include "render/uv2d/twin_on_end_bits_2d.h"

#include <algorithm>
#include <cstring>

#include "core/base/chunk_gather.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_large_buffer.h"
#include "render/uv2d/selected_side_bits_2d.h"
#include "render/uv2d/wire_sides_2d.h"

namespace vesk_uv::render {

namespace {

// Loops a chunk of Advance takes: whole words of the bits, each chunk's cost
// alike (static shares on the team).
constexpr uint64_t kChunkLoops = 32768;
// Floats a piece of the comparison takes.
constexpr size_t kComparePiece = size_t(1) << 18;

}  // namespace

void TwinOnEndBits2D::Clear() {
    uvs_ = {};
    bits_ = {};
    loops_ = done_ = 0;
}

bool TwinOnEndBits2D::TwinOnEnd(const float* uv, std::span<const uint32_t> wireSides, uint64_t l) {
    const uint32_t m = wireSides[l] & kWireSideTwinMask;
    if (m >= wireSides.size()) return false;
    const uint32_t b = NextLoopBySides2D(wireSides, uint32_t(l));
    const float* um = uv + 2 * size_t(m);
    const float* ub = uv + 2 * size_t(b);
    return um[0] == ub[0] && um[1] == ub[1];
}

bool TwinOnEndBits2D::Start(const SharedMesh& mesh, std::span<const uint32_t> wireSides) {
    const uint64_t L = mesh.L;
    loops_ = done_ = 0;
    if (L == 0 || wireSides.size() != L || mesh.uvs.size() < 2 * L) return false;
    // A larger mesh's copy is let go first, as the views' tables sized for
    // a mesh more than twice as large are (platform_large_buffer.h): after a
    // 3.8M-triangle mesh and a 104k one it held 92 MB for the session.
    const auto fitted = [](auto& v, size_t count) {
        if (v.capacity() / 2 > count && v.capacity() * sizeof(v[0]) >= plyra::platform::kLargeBufferBytes)
            std::remove_reference_t<decltype(v)>().swap(v);
    };
    fitted(uvs_, size_t(2 * L));
    fitted(bits_, size_t((L + 31) / 32));
    plyra::platform::CopyIntoLarge(uvs_, mesh.uvs, size_t(2 * L));
    bits_.resize(size_t((L + 31) / 32));
    loops_ = L;
    return true;
}

bool TwinOnEndBits2D::Advance(std::span<const uint32_t> wireSides, uint64_t loops) {
    if (loops_ == 0 || wireSides.size() != loops_) return false;
    if (done_ == loops_) return true;
    const uint64_t first = done_ / kChunkLoops;
    const uint64_t chunks = std::min<uint64_t>(vesk_uv::FixedChunks(std::max<uint64_t>(loops, 1), kChunkLoops),
                                               vesk_uv::FixedChunks(loops_, kChunkLoops) - first);
    const float* uv = uvs_.data();
    const uint64_t L = loops_;
#pragma omp parallel for schedule(static) if (chunks > 1)
    for (int64_t k = 0; k < int64_t(chunks); ++k) {
        const uint64_t lo = (first + uint64_t(k)) * kChunkLoops, hi = std::min(L, lo + kChunkLoops);
        for (uint64_t w = lo; w < hi; w += 32) {
            uint32_t word = 0;
            const uint64_t end = std::min(hi, w + 32);
            for (uint64_t c = w; c < end; ++c)
                if (TwinOnEnd(uv, wireSides, c)) word |= 1u << (c - w);
            bits_[size_t(w >> 5)] = word;
        }
    }
    done_ = std::min(L, (first + chunks) * kChunkLoops);
    return done_ == loops_;
}

std::span<const uint32_t> TwinOnEndBits2D::BitsFor(const SharedMesh& mesh,
                                                   std::span<const uint32_t> wireSides) const {
    if (!Complete() || mesh.L != loops_ || wireSides.size() != loops_ || mesh.uvs.size() < 2 * loops_) return {};
    const size_t n = size_t(2 * loops_);
    const int64_t pieces = int64_t(vesk_uv::FixedChunks(n, kComparePiece));
    const float* a = uvs_.data();
    const float* b = mesh.uvs.data();
    bool same = true;
    // Bytes, not values: the bits compare floats, and equal bytes give equal
    // answers (a value compare would call -0 and 0 the same, and NaN not).
#pragma omp parallel for schedule(static) reduction(&& : same) if (pieces > 4)
    for (int64_t k = 0; k < pieces; ++k) {
        const size_t at = size_t(k) * kComparePiece, len = std::min(kComparePiece, n - at);
        same = same && std::memcmp(a + at, b + at, len * sizeof(float)) == 0;
    }
    if (!same) return {};
    return std::span<const uint32_t>(bits_.data(), bits_.size());
}

}  // namespace vesk_uv::render
