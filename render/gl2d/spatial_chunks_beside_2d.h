#pragma once
// The UV view's spatial groups built on a thread of their own, so that the
// frame which moved the UVs of a big mesh need not build them: the
// triangle chunks and their fine groups, whether the layout may stack, the
// wire list sorted into its cells and, when asked, its decimated list.
// The build reads only what this object owns: a copy of the UVs taken when
// it starts and, once per geometry, copies of the triangles' records and
// the polygons' first loops and sizes. The owner polls and never waits on a
// build; only the destructor lets a running one end.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/mesh/fresh_array.h"
#include "core/mesh/shared_mesh.h"
#include "render/mesh_gpu_records.h"
#include "render/shared_mesh_gpu.h"
#include "render/uv2d/uv2d_types.h"

namespace vesk_uv::render {

// From this many loops a change of the UVs builds the groups beside the
// frames; below, building them in the frame costs a few milliseconds.
inline constexpr uint64_t kChunksBesideMinLoops = 1u << 20;

// One build's groups, and the serial its owner gave it.
struct SpatialChunks2D {
    std::vector<TriChunk2D> chunks, fine;
    bool mayStack = false;
    FreshArray<uint32_t> wire;
    std::vector<WireCell2D> cells;
    // With `decimated` asked: whether the list keeps one, and the list.
    bool decimatedAsked = false, wantsDecimated = false;
    std::vector<uint32_t> decimated;
    uint64_t serial = 0;
};

class SpatialChunksBeside2D {
public:
    SpatialChunksBeside2D() = default;
    SpatialChunksBeside2D(const SpatialChunksBeside2D&) = delete;
    SpatialChunksBeside2D& operator=(const SpatialChunksBeside2D&) = delete;
    ~SpatialChunksBeside2D();

    // Whether the geometry copies are those of `key`.
    bool HasGeometry(const SharedMeshSignature& key) const;
    // Takes copies of the geometry the builds read (no build may run).
    // False when one runs.
    bool SetGeometry(const SharedMeshSignature& key, const std::vector<TriGpuRestData>& tris,
                     const std::vector<uint32_t>& firstLoops, const std::vector<int32_t>& polySizes, uint32_t polys,
                     uint32_t loops);
    // Room for a build of `floats` UVs made now (its pages first touched by
    // the team), so that the first build's copy costs no more than later
    // ones. False when a build runs.
    bool ReserveUVs(size_t floats);
    // Starts a build of the first `floats` of these UVs on the geometry set,
    // tagged `serial`, with an OpenMP team of `width`. False, with nothing
    // started, when a build runs or has not been taken, no geometry is set,
    // or no thread can be had.
    bool Start(const std::vector<float>& uvs, size_t floats, uint64_t serial, bool decimated, int width);
    // A build started and not taken yet.
    bool Busy() const;
    // The finished build, once: its groups are swapped into `out` (whose
    // old ones the next build reuses). False while none has finished.
    bool Take(SpatialChunks2D& out);
    // Blocks until the running build, if any, has finished (tests only).
    void WaitForTesting();
    // The UVs the room holds without growing (tests only).
    size_t UVRoomForTesting() const;

private:
    void Loop();
    void Build();

    SharedMeshSignature key_{};
    bool have_geometry_ = false;
    std::vector<TriGpuRestData> tris_;
    std::vector<uint32_t> first_loops_;
    std::vector<int32_t> poly_sizes_;
    // The mesh the wire list is built from: the counts, a view of the
    // sizes copied and the UVs of the running build.
    SharedMesh view_;
    SpatialChunks2D out_;
    bool decimated_ = false;
    int width_ = 1;

    mutable std::mutex mutex_;
    std::condition_variable wake_, finished_;
    bool started_ = false, done_ = false, quit_ = false;
    // Last: the loop starts once everything above exists.
    std::thread thread_;
};

}  // namespace vesk_uv::render
