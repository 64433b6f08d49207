#pragma once
// The bounds, in display coordinates, of the vertices a GUI draw command's
// triangles use: what the caches that keep the GUI's pixels between frames
// take as the pixels a command may touch (a pixel wider, inside its
// scissor box). Not finite where a vertex is not.

#include <imgui.h>

#include <algorithm>
#include <cfloat>

namespace vesk_uv::render {

struct GuiCommandBounds {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
};

inline GuiCommandBounds CommandTriangleBounds(const ImDrawList& l, const ImDrawCmd& c) {
    GuiCommandBounds b;
    const ImDrawIdx* idx = l.IdxBuffer.Data + c.IdxOffset;
    const ImDrawVert* vtx = l.VtxBuffer.Data + c.VtxOffset;
    for (unsigned k = 0; k < c.ElemCount; ++k) {
        const ImVec2 p = vtx[idx[k]].pos;
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

}  // namespace vesk_uv::render
