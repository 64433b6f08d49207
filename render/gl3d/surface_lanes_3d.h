#pragma once
// The surface of a big mesh drawn by several GL contexts at once. The
// software rasteriser runs vertex processing, clipping and triangle binning
// on the thread that issues a draw, and only the fragments on its own
// threads; a context per thread gets a binner of its own, so a million
// triangles split over four contexts set up in about a quarter of the time.
// Each lane is a thread with a context sharing objects with the render
// context and a colour and depth target of its own; it draws a stretch of
// the surface's meshlets in order, and the first lane then merges the
// lanes' images by depth into the render context's target, ties going to
// the later stretch, which gives the pixels one draw of the whole list in
// order with LEQUAL gives. The merge runs on that lane as soon as the last
// lane ends, not on the render context's thread, which meanwhile draws
// other views (the merge program's first use alone costs it 7-28 ms).

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform_gl.h"
#include "platform/platform_large_buffer.h"
#include "render/gl_render_procs.h"
#include "render/material_buckets.h"
#include "render/gl3d/meshlet_runs_3d.h"

namespace vesk_uv::render {

inline constexpr int kMostSurfaceLanes = 4;
// A lane draws its stretch in chunks of about this many triangles, with at
// most kSurfaceLaneChunksAhead of them drawn behind the one it bins: the
// rasteriser's binning memory is then a few chunks' worth, written once and
// reused, not the whole stretch's (about 100 MB a lane at two million
// triangles, all of it new pages in a new thread's first draw).
inline constexpr uint64_t kSurfaceLaneChunkTriangles = 65536;
inline constexpr int kSurfaceLaneChunksAhead = 2;

// What every lane draws with: the surface program and its inputs as the
// render context binds them for one draw of the whole list.
struct SurfaceLaneInputs {
    GLuint program = 0;
    GLuint frameUBO = 0;
    // Shader storage bindings 2 to 8: UVs, rest records, island norms,
    // object colours, and a dense selection's triangle bits, corners and
    // index list (see selected_band_3d.glsl).
    GLuint storage[7] = {0, 0, 0, 0, 0, 0, 0};
    GLuint colourTex = 0, normalTex = 0, sampler = 0;
    GLuint corners = 0, uvs = 0, selection = 0, firstTris = 0, tangents = 0, indices = 0;
    GLsizei cornerStride = 0, tangentStride = 0;
    int width = 0, height = 0;
    float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Where the lanes' images are merged: the render context's colour and
    // depth textures (cleared before the draw is handed over), with the
    // merge program and the location of its uniform for the lane count.
    GLuint targetColour = 0, targetDepth = 0;
    // Where the target keeps each pixel's triangle with its position
    // (RGBA32UI) and its normal (RGBA32F), as the plain programs write them
    // at outputs 1 and 2; 0: not kept (the lanes then make no such targets).
    GLuint targetIds = 0, targetNormals = 0;
    GLuint mergeProgram = 0;
    GLint mergeLanesLocation = -1;
};

// Sets up a vertex array's attributes as the surface programs read them
// (bindings: 0 corners, 1 UVs, 2 selection, 3 first triangle per instance,
// 4 tangents).
void SetUpSurfaceVertexArray(const gl::GlRenderProcs& gl, GLuint vao);

class SurfaceLanes3D {
public:
    SurfaceLanes3D() = default;
    ~SurfaceLanes3D();
    SurfaceLanes3D(const SurfaceLanes3D&) = delete;
    SurfaceLanes3D& operator=(const SurfaceLanes3D&) = delete;

    // Makes `lanes` contexts sharing objects with the render context, which
    // must be current on the calling thread, and their threads; false (and
    // nothing kept) when a context cannot be made.
    bool Start(const gl::GlRenderProcs& gl, int lanes);
    void Stop();
    int Lanes() const { return int(lanes_.size()); }
    // Has every lane's thread keep `bytes` of written heap for the
    // rasteriser's binning of its stretch (see KeptWarmHeap), taken in the
    // background before its next draw; the most asked for is kept until
    // the lanes stop.
    void KeepWarmHeap(size_t bytes);
    // Heap a lane of the surface of `triangles` triangles bins into.
    size_t WarmHeapBytesFor(uint64_t triangles, int lanes) const;
    // Triangles a chunk of a lane's stretch holds (0: the stretch whole);
    // from the next draw on.
    void SetChunkTriangles(uint64_t triangles) { chunkTriangles_ = triangles; }

    // Draws meshlets [0, count) in `Lanes()` stretches of about equal
    // triangle counts, one per lane, merges them into the inputs' target
    // and waits for that; the render context stays current. False when a
    // lane could not draw or the merge could not be made (the target then
    // holds no surface).
    bool Draw(const gl::GlRenderProcs& gl, const SurfaceLaneInputs& in, const MeshletCullBounds* meshlets,
              uint64_t count);
    // Draw in two halves: Begin hands the stretches to the lanes and
    // returns at once (false, nothing started, without lanes or meshlets);
    // End waits for them, false when a lane could not draw. The inputs'
    // buffers must not change in between.
    bool Begin(const gl::GlRenderProcs& gl, const SurfaceLaneInputs& in, const MeshletCullBounds* meshlets,
               uint64_t count);
    bool End(const gl::GlRenderProcs& gl);
    bool InFlight() const { return fence_ != nullptr; }
    // Whether End would return at once: nothing in flight, or the lanes
    // have drawn and merged.
    bool Done();

private:
    struct Lane {
        plyra::platform::GlContextRecord context;
        plyra::platform::KeptWarmHeap heap;
        std::thread thread;
        std::vector<MeshletDrawCommand> runs;
        std::vector<size_t> chunkEnds;  // where each chunk's runs end in `runs`
        GLuint fbo = 0, colour = 0, depth = 0, vao = 0;
        GLuint ids = 0, normals = 0;  // made when a draw keeps them
        GLuint mergeFbo = 0, mergeVao = 0;  // the first lane's, for the merge
        int width = 0, height = 0;
        bool ok = false;
    };
    void Run(Lane& lane);
    bool DrawLane(Lane& lane);
    bool MergeLanes(Lane& first);
    void ReleaseLaneObjects(Lane& lane);

    const gl::GlRenderProcs* gl_ = nullptr;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    uint64_t generation_ = 0;
    size_t warmBytes_ = 0;
    uint64_t chunkTriangles_ = kSurfaceLaneChunkTriangles;
    int finished_ = 0;
    bool merged_ = false, mergeDone_ = false;
    bool stop_ = false;
    SurfaceLaneInputs inputs_;
    std::vector<MeshletDrawCommand> chunkRuns_;
    GLsync fence_ = nullptr;
};

}  // namespace vesk_uv::render
