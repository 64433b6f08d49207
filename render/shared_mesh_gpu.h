#pragma once
// One GPU copy per mesh: the 2D and 3D renderers of a device context share
// an entry per mesh, keyed by a sampled signature of the mesh. The cache
// holds entries weakly, so an entry lives as long as a renderer holds it.
// Entries keep an "alive" token of their context and delete their GL
// buffers only while it is true, so they may outlive the context.

#include <cstdint>
#include <memory>
#include <vector>

#include <GL/glcorearb.h>

#include "render/mesh_gpu_records.h"

namespace vesk_uv::render {

class OpenGLContext;

struct SharedMeshSignature {
    uint64_t meshId = 0;
    uint32_t count1 = 0;  // polygons
    uint32_t count2 = 0;  // loops
    uint32_t count3 = 0;  // vertices
    uint64_t hash = 0;
    // The mesh's topology revision: an in-place geometry edit keeps the id
    // and the counts and may miss every sample of the hash.
    uint64_t topologyRevision = 0;
    bool operator==(const SharedMeshSignature&) const = default;
};

// A hash of whole words: the id and counts, then at most 127 evenly spaced
// samples of each array (arrays under 128 elements are hashed whole). Null
// arrays leave only the id and counts in the hash.
SharedMeshSignature ComputeMeshSignature(uint64_t meshId, uint32_t count1, uint32_t count2, uint32_t count3,
                                         const float* floats, uint64_t floatCount, const int* ints1,
                                         uint64_t ints1Count, const int* ints2, uint64_t ints2Count);


struct OpenGLSharedMeshGpu {
    SharedMeshSignature signature;
    uint32_t triangleCount = 0;
    uint32_t indexCount = 0;
    GLuint uvBuffer = 0;
    uint64_t uvBufferBytes = 0;
    GLuint indexBuffer = 0;
    GLuint triRestBuffer = 0;
    GLuint islNormsBuffer = 0;
    uint32_t islNormsCapacity = 0;
    uint32_t islNormsUploadedCount = 0;
    uint64_t islandFrame = 0;
    uint64_t uvFrame = 0;
    uint64_t revision = 1;
    std::vector<SharedCachedPoly> polys;
    std::vector<TriGpuRestData> triRest;
    // The storage of indexBuffer when that buffer wraps it; empty otherwise.
    std::vector<uint32_t> wrappedIndices;
    bool ready = false;
    OpenGLContext* owner = nullptr;
    std::shared_ptr<bool> aliveToken;

    ~OpenGLSharedMeshGpu();
    // Deletes the GL buffers while the owner lives and its context is up;
    // in every case forgets the names, sizes and the ready flag.
    void ReleaseGpu();
};

// The weak cache of one context.
class SharedMeshGpuCache {
public:
    // Drops expired entries; returns the last live entry with this
    // signature, or a new empty one (revision 1) that the caller fills.
    std::shared_ptr<OpenGLSharedMeshGpu> Acquire(const SharedMeshSignature& key, OpenGLContext* owner,
                                                 const std::shared_ptr<bool>& alive);
    // Releases every live entry's buffers and empties the cache.
    void ReleaseAll();
    size_t Size() const { return entries_.size(); }

private:
    std::vector<std::weak_ptr<OpenGLSharedMeshGpu>> entries_;
};

}  // namespace vesk_uv::render
