#pragma once
// What a GUI draw list's pixels depend on besides texture contents and the
// lists below it, fed to a hash: its vertices, indices and commands (field
// by field: a command's padding bytes are not its value). The caches that
// keep the GUI's pixels between frames key their pictures on it.

#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "core/base/stream_hash.h"

namespace vesk_uv::render {

inline void FeedDrawList(StreamHash& f, const ImDrawList& l) {
    f.Value(l.VtxBuffer.Size);
    f.Bytes(l.VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<size_t>(l.VtxBuffer.Size));
    f.Value(l.IdxBuffer.Size);
    f.Bytes(l.IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<size_t>(l.IdxBuffer.Size));
    f.Value(l.CmdBuffer.Size);
    for (const ImDrawCmd& c : l.CmdBuffer) {
        f.Value(c.ClipRect);
        f.Value(reinterpret_cast<uint64_t>(c.TextureId));
        f.Value(c.VtxOffset);
        f.Value(c.IdxOffset);
        f.Value(c.ElemCount);
        f.Value(reinterpret_cast<uintptr_t>(c.UserCallback));
        f.Value(reinterpret_cast<uintptr_t>(c.UserCallbackData));
    }
}

}  // namespace vesk_uv::render
