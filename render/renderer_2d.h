#pragma once
// The 2D UV-view renderer interface. Its drawing operations come with the
// UV editor canvas; the device renderers already hand out and own
// instances through this base.

#include <cstdint>
#include <string>

namespace vesk_uv::render {

class IRenderer2D {
public:
    virtual ~IRenderer2D() = default;

    // Requests of the UV editor's change marks; each is answered at the next
    // draw. The base does nothing.
    // Forgets which UVs the shared UV buffer holds, so that the next draw
    // re-uploads every UV-derived buffer.
    virtual void InvalidateSharedUVStamps() {}
    virtual void MarkBordersDirty() {}
    virtual void MarkHaloDirty() {}
    virtual void UploadRGBA8Texture(const uint8_t* /*pixels*/, uint32_t /*width*/, uint32_t /*height*/,
                                    const std::string& /*name*/) {}
};

}  // namespace vesk_uv::render
