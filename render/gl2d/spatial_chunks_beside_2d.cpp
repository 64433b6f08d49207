#include "render/gl2d/spatial_chunks_beside_2d.h"

#include <omp.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/base/width_thread.h"
#include "platform/platform_large_buffer.h"
#include "render/uv2d/spatial_chunks_2d.h"
#include "render/uv2d/stacked_layers_2d.h"

namespace vesk_uv::render {

SpatialChunksBeside2D::~SpatialChunksBeside2D() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

bool SpatialChunksBeside2D::HasGeometry(const SharedMeshSignature& key) const {
    return have_geometry_ && key_ == key;
}

bool SpatialChunksBeside2D::SetGeometry(const SharedMeshSignature& key, const std::vector<TriGpuRestData>& tris,
                                        const std::vector<uint32_t>& firstLoops,
                                        const std::vector<int32_t>& polySizes, uint32_t polys, uint32_t loops) {
    if (Busy()) return false;
    // Copied on the team: fresh pages of tens of megabytes first touched
    // by this thread alone would hold its frame.
    plyra::platform::CopyIntoLarge(tris_, tris);
    plyra::platform::CopyIntoLarge(first_loops_, firstLoops);
    plyra::platform::CopyIntoLarge(poly_sizes_, polySizes);
    view_.P = polys;
    view_.L = loops;
    view_.poly_sizes = &poly_sizes_;
    key_ = key;
    have_geometry_ = true;
    return true;
}

bool SpatialChunksBeside2D::ReserveUVs(size_t floats) {
    if (Busy()) return false;
    if (view_.uvs.capacity() < floats) {
        std::vector<float>().swap(view_.uvs);
        plyra::platform::ReserveLarge(view_.uvs, floats);
        plyra::platform::TouchPagesWithTeam(view_.uvs.data(), floats * sizeof(float));
    }
    // Sized now: the first build's copy would otherwise clear the whole
    // room on this thread before the team copies into it (a few ms at a
    // million corners, in the frame of the first move).
    if (view_.uvs.size() < floats) view_.uvs.resize(floats);
    return true;
}

bool SpatialChunksBeside2D::Start(const std::vector<float>& uvs, size_t floats, uint64_t serial, bool decimated,
                                  int width) {
    if (!have_geometry_ || Busy()) return false;
    if (!thread_.joinable()) {
        // The thread and the team it opens: near a memory limit the runtime
        // could not make the team and would end the process.
        if (!ThreadRoomFor(std::max(width, 1) + 1)) return false;
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    // The same storage from one build to the next.
    plyra::platform::CopyIntoLarge(view_.uvs, uvs, floats);
    std::lock_guard<std::mutex> lock(mutex_);
    out_.serial = serial;
    decimated_ = decimated;
    width_ = std::max(width, 1);
    started_ = true;
    done_ = false;
    wake_.notify_one();
    return true;
}

size_t SpatialChunksBeside2D::UVRoomForTesting() const { return view_.uvs.size(); }

bool SpatialChunksBeside2D::Busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

bool SpatialChunksBeside2D::Take(SpatialChunks2D& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || !done_) return false;
    std::swap(out.chunks, out_.chunks);
    std::swap(out.fine, out_.fine);
    std::swap(out.wire, out_.wire);
    std::swap(out.cells, out_.cells);
    std::swap(out.decimated, out_.decimated);
    out.mayStack = out_.mayStack;
    out.decimatedAsked = out_.decimatedAsked;
    out.wantsDecimated = out_.wantsDecimated;
    out.serial = out_.serial;
    started_ = done_ = false;
    return true;
}

void SpatialChunksBeside2D::WaitForTesting() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return !started_ || done_; });
}

void SpatialChunksBeside2D::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || (started_ && !done_); });
        if (quit_) return;
        omp_set_num_threads(width_);
        lock.unlock();
        Build();
        lock.lock();
        done_ = true;
        finished_.notify_all();
    }
}

void SpatialChunksBeside2D::Build() {
    // The same calls, in the same order, as a build on the owner's thread:
    // none of the results depends on the team's width.
    BuildTriangleChunks2D(tris_, view_.uvs, out_.chunks, &out_.fine);
    out_.mayStack = LayoutMayStack2D(tris_, view_.uvs);
    BuildWireList2D(view_, first_loops_, out_.wire, out_.cells);
    out_.decimatedAsked = decimated_;
    out_.wantsDecimated = false;
    out_.decimated.clear();
    if (decimated_ && WantsDecimatedWireList(view_.P, out_.wire.size())) {
        BuildDecimatedWireList(out_.wire, out_.decimated);
        out_.wantsDecimated = true;
    }
}

}  // namespace vesk_uv::render
