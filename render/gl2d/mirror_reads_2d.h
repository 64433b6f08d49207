#pragma once
// What the UV view must wait for before it writes, in place, the flag lists
// that are their buffers' storage: only its own commands that may read
// them. The context's other views (the 3D one's overlays are queued in the
// same frame, before the view's selection is rewritten) need not finish.

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

class MirrorReads2D {
public:
    MirrorReads2D() = default;
    MirrorReads2D(const MirrorReads2D&) = delete;
    MirrorReads2D& operator=(const MirrorReads2D&) = delete;

    // The view starts queueing commands that may read the lists.
    void Open() { ++open_; }
    // ... and ends: a fence goes after them (when the outermost ends).
    void Close(const gl::GlRenderProcs& gl);
    // Waits until no queued command of the view reads the lists. False when
    // that cannot be told from a fence (no fence could be placed, or the
    // view is queueing now): the caller then waits for the whole context.
    bool WaitForReads(const gl::GlRenderProcs& gl);
    // The whole context finished: nothing queued reads the lists.
    void ContextFinished(const gl::GlRenderProcs& gl);
    // The fence goes with the context (the context must be current).
    void Release(const gl::GlRenderProcs& gl);

    // For tests: whether the next wait is on the view's own fence.
    bool Fenced() const { return fence_ != nullptr && open_ == 0; }

private:
    void DropFence(const gl::GlRenderProcs& gl);

    GLsync fence_ = nullptr;
    int open_ = 0;
    // Commands that may read the lists were queued with no fence after them.
    bool unfenced_ = true;
};

// Opens the view's reads for a scope and closes them at its end.
class MirrorReadsScope2D {
public:
    MirrorReadsScope2D(MirrorReads2D& reads, const gl::GlRenderProcs& gl) : reads_(reads), gl_(gl) { reads_.Open(); }
    ~MirrorReadsScope2D() { reads_.Close(gl_); }
    MirrorReadsScope2D(const MirrorReadsScope2D&) = delete;
    MirrorReadsScope2D& operator=(const MirrorReadsScope2D&) = delete;

private:
    MirrorReads2D& reads_;
    const gl::GlRenderProcs& gl_;
};

}  // namespace vesk_uv::render
