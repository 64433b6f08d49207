#pragma once
// One GL context on a thread of its own that draws an import preview's
// surface straight into the render context's colour and depth textures
// (shared objects), so that the render context's thread, which sets up
// every triangle it draws itself on the software rasteriser, goes on with
// the rest of the frame meanwhile. One context draws it whole: no merge of
// several targets is needed, as the surface lanes need one.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform_gl.h"
#include "platform/platform_large_buffer.h"
#include "render/gl_render_procs.h"

namespace vesk_uv::render {

// The preview is drawn in chunks of about this many triangles, each fenced,
// at most kPreviewLaneChunksAhead drawn behind the one being binned: the
// rasteriser's binning memory is then a few chunks' worth, reused.
inline constexpr uint64_t kPreviewLaneChunkTriangles = 32768;
inline constexpr int kPreviewLaneChunksAhead = 2;

// What one draw of the preview needs.
struct PreviewLaneJob {
    // Run on the lane's thread before the draw, with its context current:
    // may make the buffers and fill in the fields below (the preview's cut
    // is made there, beside the caller's thread).
    std::function<void(PreviewLaneJob&)> prepare;
    GLuint program = 0;
    GLuint frameUBO = 0;
    GLuint storage[4] = {0, 0, 0, 0};  // shader storage bindings 2 to 5
    // Clustered: one stream of positions, normals and UVs (32 bytes a
    // vertex, attributes 0, 1 and 2); else attribute 0 the corners' normals
    // (12 bytes, or stride 0 of a zero buffer) and 2 their UVs (8 bytes, or
    // stride 0 of a zero buffer).
    bool cellStream = false;
    GLuint attributes = 0;
    GLsizei stride = 0;
    GLuint uvs = 0;
    GLsizei uvStride = 0;
    // The texture the textured program samples (unit 0).
    GLuint texture = 0, sampler = 0;
    GLuint indices = 0;
    // Index ranges [first, first + count) drawn in order.
    std::vector<uint32_t> firsts, counts;
    GLuint targetColour = 0, targetDepth = 0;  // 0: nothing drawn (only `prepare` runs)
    int width = 0, height = 0;
    float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Draws `job` into `fbo` from its vertex array `vao` (whose attribute
// formats fit job.cellStream) with the context current on this thread, in
// fenced chunks of about `chunkTriangles` (0: unfenced); the state the
// surface pass starts from is set first (the depth convention is the
// caller's).
void DrawPreviewSurface3D(const gl::GlRenderProcs& gl, GLuint fbo, GLuint vao, const PreviewLaneJob& job,
                          uint64_t chunkTriangles);

class PreviewLane3D {
public:
    PreviewLane3D() = default;
    ~PreviewLane3D();
    PreviewLane3D(const PreviewLane3D&) = delete;
    PreviewLane3D& operator=(const PreviewLane3D&) = delete;

    // Makes the context (sharing objects with the render context, current on
    // the calling thread) and its thread; false when it cannot be made. The
    // thread first draws one empty triangle with each of `programs` (and the
    // frame block `frameUBO`) in both vertex layouts, so that the
    // rasteriser's shader variants of a preview are compiled before its
    // first draw.
    bool Start(const gl::GlRenderProcs& gl, std::vector<GLuint> programs = {}, GLuint frameUBO = 0,
               GLuint zeros = 0, GLuint texture = 0);
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Has the thread keep `bytes` of written heap for the rasteriser's
    // binning (see KeptWarmHeap), in the background, before its next draw.
    void KeepWarmHeap(size_t bytes);
    // Hands the draw to the thread and returns (false: nothing started);
    // the render context's commands so far come first. End waits for it,
    // false when it could not be drawn.
    bool Begin(const gl::GlRenderProcs& gl, PreviewLaneJob job);
    bool End(const gl::GlRenderProcs& gl);
    bool InFlight() const { return fence_ != nullptr; }

private:
    void Run();
    bool DrawJob();
    void DrawInto(GLuint fbo, const PreviewLaneJob& job);
    void Prime();
    void EnsureObjects();

    const gl::GlRenderProcs* gl_ = nullptr;
    plyra::platform::GlContextRecord context_;
    plyra::platform::KeptWarmHeap heap_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    PreviewLaneJob job_;
    GLsync fence_ = nullptr;
    bool pending_ = false, finished_ = false, ok_ = false, stop_ = false;
    size_t warmBytes_ = 0;
    std::vector<GLuint> primePrograms_;
    GLuint primeUBO_ = 0, primeZeros_ = 0, primeTexture_ = 0;
    GLuint fbo_ = 0, cellVao_ = 0, cornerVao_ = 0;
};

}  // namespace vesk_uv::render
