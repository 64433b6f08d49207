#include "render/uv2d/border_quads_2d.h"

#include "platform/platform_large_buffer.h"

namespace vesk_uv::render {

namespace {

// The six corners of segment s's quad at `at`.
void WriteBorderQuad2D(const std::vector<BorderSegment2D>& segs, const BorderSegment2D& s, BorderQuadVertex* at) {
    const uint32_t a = s.startLoop, b = s.endLoop;
    const uint32_t p = s.prev >= 0 ? segs[size_t(s.prev)].startLoop : kNoLoop2D;
    const uint32_t nx = s.next >= 0 ? segs[size_t(s.next)].endLoop : kNoLoop2D;
    const float f = s.lightAndFlags, z = s.islandDepth;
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
    plyra::platform::ReserveFreshLarge(out, segs.size() * 6, plyra::platform::TouchByTeamIf(n > 4095));
    out.resize(segs.size() * 6);
#pragma omp parallel for schedule(static) if (n > 4095)
    for (int64_t i = 0; i < n; ++i) WriteBorderQuad2D(segs, segs[size_t(i)], out.data() + 6 * i);
}

void EmitBorderQuads2D(const std::vector<BorderSegment2D>& segs, std::span<const uint32_t> only,
                       std::vector<BorderQuadVertex>& out) {
    out.clear();
    out.reserve(only.size() * 6);
    for (uint32_t i : only)
        if (i < segs.size()) {
            out.resize(out.size() + 6);
            WriteBorderQuad2D(segs, segs[i], out.data() + out.size() - 6);
        }
}

}  // namespace vesk_uv::render
