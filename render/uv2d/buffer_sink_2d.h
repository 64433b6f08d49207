#pragma once
// The small buffer interface through which the UV view's preparation
// reaches the graphics API: create or grow a buffer, write a byte range,
// its name and capacity. The OpenGL renderer is its one implementation.

#include <cstdint>

namespace vesk_uv::render {

struct SinkBuffer2D {
    uint32_t name = 0;
    uint64_t capacity = 0;  // bytes
};

class IBufferSink2D {
public:
    virtual ~IBufferSink2D() = default;
    // Makes the buffer hold at least `bytes` (contents undefined after a
    // grow); with data, writes it at offset 0. False on failure.
    virtual bool Ensure(SinkBuffer2D& buffer, uint64_t bytes, const void* data, bool dynamic) = 0;
    // Writes a range inside the capacity; false when it does not fit or the
    // device is not usable.
    virtual bool Write(SinkBuffer2D& buffer, uint64_t offset, const void* data, uint64_t bytes) = 0;
    virtual void Release(SinkBuffer2D& buffer) = 0;
};

}  // namespace vesk_uv::render
