/*
 * Expands border segments into two triangles each, whose vertices carry loop indices instead of
 * positions, and boxes runs of those quads by their current UVs. The prev and next links must be
 * set before emission, since they supply the neighbouring loops. The grouping reads both ends of a
 * segment back from the first of its six vertices, so it depends on the vertex order written here.
 */
#include "render/uv2d/border_quads_2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/platform_large_buffer.h"

namespace vesk_uv::render {

namespace {

// The six corners of segment s's quad at `at`.
void WriteBorderQuad2D(const std::vector<BorderSegment2D>& segs, const BorderSegment2D& s, BorderQuadVertex* at) {
    const uint32_t a = s.startLoop, b = s.endLoop;
    const uint32_t p = s.prev >= 0 ? segs[size_t(s.prev)].startLoop : kNoLoop2D;
    const uint32_t nx = s.next >= 0 ? segs[size_t(s.next)].endLoop : kNoLoop2D;
    const float f = s.lightAndFlags, z = s.islandDepth;
    // Triangles are start+, end+, end- and start+, end-, start-, the sign being side. At the end
    // loop lCurr and lOther swap, and endSign tells the two cases apart.
    at[0] = {a, b, p, +1.0f, +1.0f, f, z};
    at[1] = {b, a, nx, +1.0f, -1.0f, f, z};
    at[2] = {b, a, nx, -1.0f, -1.0f, f, z};
    at[3] = {a, b, p, +1.0f, +1.0f, f, z};
    at[4] = {b, a, nx, -1.0f, -1.0f, f, z};
    at[5] = {a, b, p, -1.0f, +1.0f, f, z};
}

}  // namespace

void EmitBorderQuads2D(const std::vector<BorderSegment2D>& segs, std::vector<BorderQuadVertex>& out) {
    const int64_t n = int64_t(segs.size());
    plyra::platform::ReserveFreshLargeFitted(out, segs.size() * 6, plyra::platform::TouchByTeamIf(n > 4095));
    out.resize(segs.size() * 6);
#pragma omp parallel for schedule(static) if (n > 4095)
    // The array already has its full size, so each iteration fills only its own slots: segment 2
    // writes vertices 12 to 17.
    for (int64_t i = 0; i < n; ++i) WriteBorderQuad2D(segs, segs[size_t(i)], out.data() + 6 * i);
}

void EmitBorderQuads2D(const std::vector<BorderSegment2D>& segs, std::span<const uint32_t> only,
                       std::vector<BorderQuadVertex>& out) {
    out.clear();
    out.reserve(only.size() * 6);
    // Out-of-range entries are skipped, so later quads move up and the output can be shorter than
    // six per entry; a repeated entry is emitted again.
    for (uint32_t i : only)
        if (i < segs.size()) {
            out.resize(out.size() + 6);
            WriteBorderQuad2D(segs, segs[i], out.data() + out.size() - 6);
        }
}

void BuildBorderQuadGroups2D(std::span<const BorderQuadVertex> quads, const std::vector<float>& uvs,
                             std::vector<UVGroupBounds>& groups) {
    const uint64_t n = quads.size() / 6;
    // Rounds up: 600 segments give 3 groups, the last holding 88.
    groups.resize(size_t((n + kBorderSegmentsPerGroup2D - 1) / kBorderSegmentsPerGroup2D));
    const int64_t G = int64_t(groups.size());
    auto usable = [&](uint32_t l) {
        // Computed in 64 bits so that a huge index such as kNoLoop2D fails the size test instead
        // of wrapping.
        return 2 * uint64_t(l) + 1 < uvs.size() && std::isfinite(uvs[2 * size_t(l)]) &&
               std::isfinite(uvs[2 * size_t(l) + 1]);
    };
#pragma omp parallel for schedule(static) if (G > 64)
    for (int64_t g = 0; g < G; ++g) {
        UVGroupBounds b;
        b.first = uint32_t(uint64_t(g) * kBorderSegmentsPerGroup2D);
        b.count = uint32_t(std::min<uint64_t>(n - b.first, kBorderSegmentsPerGroup2D));
        b.minU = b.minV = FLT_MAX;
        b.maxU = b.maxV = -FLT_MAX;
        bool bad = false;
        for (uint64_t s = b.first; s < uint64_t(b.first) + b.count && !bad; ++s)
            for (uint32_t l : {quads[6 * s].lCurr, quads[6 * s].lOther}) {
                if (!usable(l)) {
                    bad = true;
                    // Leaves only the inner loop; the outer one stops on its !bad condition.
                    break;
                }
                const float u = uvs[2 * size_t(l)], v = uvs[2 * size_t(l) + 1];
                b.minU = std::min(b.minU, u), b.maxU = std::max(b.maxU, u);
                b.minV = std::min(b.minV, v), b.maxV = std::max(b.maxV, v);
            }
        b.valid = !bad && b.count > 0;
        // Discards a partly grown box or the inverted FLT_MAX start values.
        if (!b.valid) b.minU = b.minV = b.maxU = b.maxV = 0.0f;
        groups[size_t(g)] = b;
    }
}

}  // namespace vesk_uv::render
