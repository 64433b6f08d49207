#pragma once
// The 3D viewport renderer interface. Its drawing operations come with the
// 3D viewport; the device renderers already hand out and own instances
// through this base.

namespace vesk_uv::render {

class IRenderer3D {
public:
    virtual ~IRenderer3D() = default;
};

}  // namespace vesk_uv::render
