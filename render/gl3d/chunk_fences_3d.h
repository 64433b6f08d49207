#pragma once
// Fences behind a long draw sent in chunks. The software rasteriser frees a
// chunk's binning blocks once the chunk is drawn and carves the next chunks
// from them again, so a context that keeps only a few chunks in flight bins
// a surface of any size in a few chunks' worth of memory instead of taking
// new pages for all of it.

#include <vector>

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

class ChunkFences3D {
public:
    // At most `ahead` chunks in flight behind the one being sent, on the
    // context current on this thread.
    ChunkFences3D(const gl::GlRenderProcs& gl, int ahead) : gl_(gl), ahead_(ahead) {}
    ~ChunkFences3D();
    ChunkFences3D(const ChunkFences3D&) = delete;
    ChunkFences3D& operator=(const ChunkFences3D&) = delete;

    // Fences what has been sent; waits for the oldest chunk when more than
    // `ahead` are in flight.
    void EndChunk();

private:
    const gl::GlRenderProcs& gl_;
    int ahead_ = 0;
    std::vector<GLsync> inFlight_;
};

}  // namespace vesk_uv::render
