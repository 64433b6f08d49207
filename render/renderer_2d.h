#pragma once
// The 2D UV-view renderer interface. Its drawing operations come with the
// UV editor canvas; the device renderers already hand out and own
// instances through this base.

namespace vesk_uv::render {

class IRenderer2D {
public:
    virtual ~IRenderer2D() = default;
};

}  // namespace vesk_uv::render
