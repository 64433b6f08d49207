#include "render/uv2d/border_quads_2d.h"

namespace vesk_uv::render {

namespace {

void AppendBorderQuad2D(const std::vector<BorderSegment2D>& segs, const BorderSegment2D& s,
                        std::vector<BorderQuadVertex>& out) {
    const uint32_t a = s.startLoop, b = s.endLoop;
    const uint32_t p = s.prev >= 0 ? segs[size_t(s.prev)].startLoop : kNoLoop2D;
    const uint32_t nx = s.next >= 0 ? segs[size_t(s.next)].endLoop : kNoLoop2D;
    const float f = s.lightAndFlags, z = s.islandDepth;
    out.push_back({a, b, p, +1.0f, +1.0f, f, z});
    out.push_back({b, a, nx, +1.0f, -1.0f, f, z});
    out.push_back({b, a, nx, -1.0f, -1.0f, f, z});
    out.push_back({a, b, p, +1.0f, +1.0f, f, z});
    out.push_back({b, a, nx, -1.0f, -1.0f, f, z});
    out.push_back({a, b, p, -1.0f, +1.0f, f, z});
}

}  // namespace

void EmitBorderQuads2D(const std::vector<BorderSegment2D>& segs, std::vector<BorderQuadVertex>& out) {
    out.clear();
    out.reserve(segs.size() * 6);
    for (const BorderSegment2D& s : segs) AppendBorderQuad2D(segs, s, out);
}

void EmitBorderQuads2D(const std::vector<BorderSegment2D>& segs, std::span<const uint32_t> only,
                       std::vector<BorderQuadVertex>& out) {
    out.clear();
    out.reserve(only.size() * 6);
    for (uint32_t i : only)
        if (i < segs.size()) AppendBorderQuad2D(segs, segs[i], out);
}

}  // namespace vesk_uv::render
