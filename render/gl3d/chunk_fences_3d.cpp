/*
 * Queues a fence per chunk, oldest at the front, and blocks on that one once more than the allowed
 * number are queued.
 */
#include "render/gl3d/chunk_fences_3d.h"

namespace vesk_uv::render {

ChunkFences3D::~ChunkFences3D() {
    for (GLsync f : inFlight_) gl_.glDeleteSync(f);
}

void ChunkFences3D::EndChunk() {
    inFlight_.push_back(gl_.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    if (inFlight_.size() <= size_t(ahead_)) return;
    // The flush bit lets an unsent fence signal; the wait lasts ten seconds at most.
    gl_.glClientWaitSync(inFlight_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(10) * 1000000000ull);
    gl_.glDeleteSync(inFlight_.front());
    inFlight_.erase(inFlight_.begin());
}

}  // namespace vesk_uv::render
