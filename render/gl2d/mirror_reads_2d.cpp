/*
 * Puts a GPU fence behind the outermost scope of list-reading commands and waits on it from the
 * CPU later. open_ counts nested scopes. unfenced_ starts true, so a wait is refused until a Close
 * places a fence or ContextFinished reports the whole context done.
 */
#include "render/gl2d/mirror_reads_2d.h"

namespace vesk_uv::render {

namespace {

// Long enough for any frame's draws; a fence not signalled by then is left
// to the caller's wait for the whole context.
constexpr GLuint64 kReadsWaitNs = GLuint64(5) * 1000 * 1000 * 1000;

}  // namespace

void MirrorReads2D::DropFence(const gl::GlRenderProcs& gl) {
    if (fence_ != nullptr && gl.glDeleteSync != nullptr) gl.glDeleteSync(fence_);
    fence_ = nullptr;
}

void MirrorReads2D::Close(const gl::GlRenderProcs& gl) {
    // Of two nested scopes the first Close takes open_ from 2 to 1 and returns; the second places
    // the fence. A Close without an Open is ignored.
    if (open_ <= 0 || --open_ > 0) return;
    DropFence(gl);
    if (gl.glFenceSync != nullptr && gl.glClientWaitSync != nullptr && gl.glDeleteSync != nullptr)
        fence_ = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    unfenced_ = fence_ == nullptr;
}

bool MirrorReads2D::WaitForReads(const gl::GlRenderProcs& gl) {
    if (open_ > 0 || unfenced_) return false;
    if (fence_ == nullptr) return true;
    // The flush bit sends the fence to the GPU; left queued, it could run the wait into its time
    // limit.
    const GLenum state = gl.glClientWaitSync(fence_, GL_SYNC_FLUSH_COMMANDS_BIT, kReadsWaitNs);
    if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED) return false;
    DropFence(gl);
    return true;
}

void MirrorReads2D::ContextFinished(const gl::GlRenderProcs& gl) {
    if (open_ > 0) return;
    DropFence(gl);
    unfenced_ = false;
}

void MirrorReads2D::Release(const gl::GlRenderProcs& gl) {
    DropFence(gl);
    open_ = 0;
    unfenced_ = true;
}

}  // namespace vesk_uv::render
