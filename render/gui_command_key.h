#pragma once
// What one GUI draw command's pixels depend on besides texture contents and
// the commands drawn under it, fed to a hash: its clip rectangle, texture,
// callback and the vertices its triangles take, their indices counted from
// the lowest one it takes. A command whose vertices only moved in the list's
// buffer (a text before it in the same list grew) keys the same: the picture
// of the GUI draws again only the commands of a changed list that changed.

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/base/stream_hash.h"

namespace vesk_uv::render {

inline uint64_t DrawCommandKey(const ImDrawList& l, const ImDrawCmd& c, std::vector<uint32_t>& scratch) {
    StreamHash f;
    f.Value(c.ClipRect);
    f.Value(reinterpret_cast<uint64_t>(c.TextureId));
    f.Value(c.ElemCount);
    f.Value(reinterpret_cast<uintptr_t>(c.UserCallback));
    f.Value(reinterpret_cast<uintptr_t>(c.UserCallbackData));
    const ImDrawIdx* idx = l.IdxBuffer.Data + c.IdxOffset;
    uint32_t lo = UINT32_MAX, hi = 0;
    for (unsigned k = 0; k < c.ElemCount; ++k) {
        lo = std::min(lo, uint32_t(idx[k]));
        hi = std::max(hi, uint32_t(idx[k]));
    }
    if (c.ElemCount != 0) {
        scratch.resize(c.ElemCount);
        for (unsigned k = 0; k < c.ElemCount; ++k) scratch[k] = uint32_t(idx[k]) - lo;
        f.Bytes(scratch.data(), sizeof(uint32_t) * scratch.size());
        f.Bytes(l.VtxBuffer.Data + c.VtxOffset + lo, sizeof(ImDrawVert) * (size_t(hi) - lo + 1));
    }
    return f.Finish();
}

}  // namespace vesk_uv::render
