#pragma once
// The runs of a GUI draw command's triangles whose vertices differ from the
// same command's last frame (as many indices, the same clip and texture):
// each run's bounds over its triangles old and new, in display coordinates.
// Labels that follow what a view shows change a few of the triangles of the
// command that holds the view's overlays; the picture of the GUI then draws
// again only around them, not the whole view under the command. False when
// they make more than `most` runs.

#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "render/gui_command_bounds.h"

namespace vesk_uv::render {

inline bool ChangedTriangleRuns(const ImDrawVert* oldVtx, const ImDrawIdx* oldIdx, const ImDrawVert* newVtx,
                                const ImDrawIdx* newIdx, unsigned elems, size_t most,
                                std::vector<GuiCommandBounds>& runs) {
    runs.clear();
    bool open = false;
    auto take = [](GuiCommandBounds& b, const ImVec2& p) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    };
    for (unsigned t = 0; t + 2 < elems; t += 3) {
        bool same = true;
        for (unsigned k = 0; k < 3 && same; ++k)
            same = std::memcmp(&oldVtx[oldIdx[t + k]], &newVtx[newIdx[t + k]], sizeof(ImDrawVert)) == 0;
        if (same) {
            open = false;
            continue;
        }
        if (!open) {
            if (runs.size() == most) return false;
            runs.emplace_back();
            open = true;
        }
        for (unsigned k = 0; k < 3; ++k) {
            take(runs.back(), oldVtx[oldIdx[t + k]].pos);
            take(runs.back(), newVtx[newIdx[t + k]].pos);
        }
    }
    return true;
}

}  // namespace vesk_uv::render
