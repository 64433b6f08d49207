#pragma once
// Fences behind a long draw sent in chunks. The software rasteriser frees a
// chunk's binning blocks once the chunk is drawn and carves the next chunks
// from them again, so a context that keeps only a few chunks in flight bins
// a surface of any size in a few chunks' worth of memory instead of taking
// new pages for all of it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

// Bytes of written heap a context bins a draw of `triangles` into when it
// sends it in chunks of `chunkTriangles` (0: whole) with at most `ahead`
// behind the one being binned. The rasteriser bins up to about 230 bytes a
// triangle (the triangles' setup records and the bins' command blocks), and
// the thread's arena holds the chunk being binned, those in flight and what
// the allocator cannot fit between them: with three chunks' worth kept, a
// first draw at two million triangles still took about 25 MB a lane of new
// pages, with four about 9 MB.
inline size_t ChunkedDrawHeapBytes(uint64_t triangles, int ahead, uint64_t chunkTriangles) {
    constexpr uint64_t kBytesPerTriangle = 256;
    if (chunkTriangles != 0) triangles = std::min<uint64_t>(triangles, uint64_t(ahead + 2) * chunkTriangles);
    return size_t(triangles * kBytesPerTriangle);
}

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
