// Shared GPU mesh entries and their signature.
#include "render/shared_mesh_gpu.h"

#include <cstring>

#include "core/base/stream_hash.h"
#include "render/opengl_context.h"

namespace vesk_uv::render {

namespace {

// Elements between samples do not touch the hash: with 1000 elements the step is 1000 / 64 = 15,
// so indices 0, 15 and on to 990 are read, 67 in all. The first four bytes of a sample go in as
// raw bits, so T must be at least that wide, and 0.0 and -0.0 count as different input.
template <typename T>
void MixSamples(StreamHash& h, const T* data, uint64_t count) {
    if (data == nullptr) return;
    const uint64_t step = count < 64 ? 1 : count / 64;
    for (uint64_t i = 0; i < count; i += step) {
        uint32_t bits = 0;
        std::memcpy(&bits, &data[i], sizeof bits);
        h.Value(bits);
    }
}

}  // namespace

SharedMeshSignature ComputeMeshSignature(uint64_t meshId, uint32_t count1, uint32_t count2, uint32_t count3,
                                         const float* floats, uint64_t floatCount, const int* ints1,
                                         uint64_t ints1Count, const int* ints2, uint64_t ints2Count) {
    StreamHash h;
    h.Value(meshId);
    h.Value((static_cast<uint64_t>(count1) << 32) | count2);
    h.Value(uint64_t(count3));
    MixSamples(h, floats, floatCount);
    MixSamples(h, ints1, ints1Count);
    MixSamples(h, ints2, ints2Count);
    // topologyRevision stays 0 here; the SharedMesh overload fills it in afterwards.
    return SharedMeshSignature{meshId, count1, count2, count3, h.Finish()};
}

OpenGLSharedMeshGpu::~OpenGLSharedMeshGpu() { ReleaseGpu(); }

void OpenGLSharedMeshGpu::ReleaseGpu() {
    // The token is tested before owner is dereferenced, because owner is a plain pointer that
    // dangles once the context is gone.
    if (owner != nullptr && aliveToken && *aliveToken && owner->Window().IsInitialized()) {
        gl::GLWindowContext& w = owner->Window();
        if (w.MakeCurrent()) {
            // Through the owner: a buffer whose storage is the owner's block
            // hands the block back once the queued draws are done.
            for (GLuint* name : {&uvBuffer, &indexBuffer, &triRestBuffer, &islNormsBuffer}) owner->DeleteBufferSafe(*name);
            // Queued draws may still read the index list the buffer wrapped.
            if (!wrappedIndices.empty()) w.Procs().glFinish();
        }
    }
    // ReleaseAll may run this before the destructor does, so the names are zeroed to keep the
    // second pass from deleting them again.
    uvBuffer = indexBuffer = triRestBuffer = islNormsBuffer = 0;
    // Only once its buffer is gone.
    std::vector<uint32_t>().swap(wrappedIndices);
    uvBufferBytes = 0;
    islNormsCapacity = 0;
    islNormsUploadedCount = 0;
    ready = false;
}

std::shared_ptr<OpenGLSharedMeshGpu> SharedMeshGpuCache::Acquire(const SharedMeshSignature& key,
                                                                 OpenGLContext* owner,
                                                                 const std::shared_ptr<bool>& alive) {
    std::shared_ptr<OpenGLSharedMeshGpu> hit;
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        std::shared_ptr<OpenGLSharedMeshGpu> e = entries_[i].lock();
        if (!e) continue;
        if (e->signature == key) hit = e;
        // Live entries slide down over expired ones; kept never passes i, so no unread slot is
        // overwritten.
        entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    if (hit) return hit;
    auto entry = std::make_shared<OpenGLSharedMeshGpu>();
    entry->signature = key;
    entry->revision = 1;
    entry->owner = owner;
    entry->aliveToken = alive;
    entries_.push_back(entry);
    return entry;
}

void SharedMeshGpuCache::ReleaseAll() {
    // Renderers may still hold these entries, now without buffers; a later Acquire with the same
    // signature makes a new entry.
    for (auto& w : entries_)
        if (auto e = w.lock()) e->ReleaseGpu();
    entries_.clear();
}

}  // namespace vesk_uv::render
