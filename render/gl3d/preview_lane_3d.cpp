// The import preview's own drawing context and thread.
#include "platform/platform_out_of_memory.h"
#include "render/gl3d/preview_lane_3d.h"

#include <utility>

#include "render/gl3d/chunk_fences_3d.h"
#include "render/gl3d/surface_target_state_3d.h"

namespace vesk_uv::render {

namespace pf = plyra::platform;

// A std::thread destroyed while still joinable ends the process, so the thread is joined here
// before the members go.
PreviewLane3D::~PreviewLane3D() { Stop(); }

// Call with the render context current: it is the one shared from, and it is made current again
// before the thread starts. Each failure returns before a thread exists, so Running() is then
// false and Begin refuses.
bool PreviewLane3D::Start(const gl::GlRenderProcs& gl, std::vector<GLuint> programs, GLuint frameUBO, GLuint zeros,
                          GLuint texture) {
    // An earlier run ends first, because assigning to a joinable std::thread terminates the
    // process and the old thread still reads the fields set below.
    Stop();
    primePrograms_ = std::move(programs);
    primeUBO_ = frameUBO;
    primeZeros_ = zeros;
    primeTexture_ = texture;
    const pf::GlContextRecord share = pf::CurrentGlContext();
    if (share.context == nullptr) return false;
    const bool made = pf::CreateCoreGlContext(share.display, &share, &context_);
    // Making a context may have changed what is current.
    pf::RestoreGlContext(share, share.display);
    if (!made) return false;
    gl_ = &gl;
    // No lock is needed: the old thread is joined, and starting the new one makes these writes
    // visible to it. A heap size asked for before Start is forgotten here.
    stop_ = pending_ = finished_ = false;
    warmBytes_ = 0;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void PreviewLane3D::Stop() {
    // The draw in flight is ended before stop_ is set. Run tests stop_ ahead of pending_, so in
    // the other order a waiting draw could be dropped and End would wait for ever.
    if (fence_ != nullptr && gl_ != nullptr) End(*gl_);
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PreviewLane3D::KeepWarmHeap(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request only grows: after 64 MB, asking for 16 MB changes nothing.
        if (bytes <= warmBytes_) return;
        warmBytes_ = bytes;
    }
    wake_.notify_all();
}

// Framebuffers and vertex arrays are not shared between contexts, so the lane makes its own, on
// its thread with its context current. Later calls find them and do nothing.
void PreviewLane3D::EnsureObjects() {
    const gl::GlRenderProcs& gl = *gl_;
    if (fbo_ == 0) {
        gl.glCreateFramebuffers(1, &fbo_);
        const GLenum draw = GL_COLOR_ATTACHMENT0;
        gl.glNamedFramebufferDrawBuffers(fbo_, 1, &draw);
    }
    if (cellVao_ == 0) {
        gl.glCreateVertexArrays(1, &cellVao_);
        for (GLuint a : {0u, 1u, 2u}) {
            gl.glEnableVertexArrayAttrib(cellVao_, a);
            // Offsets 0, 12 and 24 within one 32-byte vertex: three floats, three floats, then
            // two.
            gl.glVertexArrayAttribFormat(cellVao_, a, a == 2 ? 2 : 3, GL_FLOAT, GL_FALSE, 12 * a);
            gl.glVertexArrayAttribBinding(cellVao_, a, 0);
        }
        gl.glCreateVertexArrays(1, &cornerVao_);
        // Attribute 1 stays disabled in this layout. Attributes 0 and 2 read separate buffers
        // through bindings 0 and 1, hence offset 0 for both.
        for (GLuint a : {0u, 2u}) {
            gl.glEnableVertexArrayAttrib(cornerVao_, a);
            gl.glVertexArrayAttribFormat(cornerVao_, a, a == 2 ? 2 : 3, GL_FLOAT, GL_FALSE, 0);
            gl.glVertexArrayAttribBinding(cornerVao_, a, a == 2 ? 1 : 0);
        }
    }
}

// Goes through DrawInto like a real draw, so the programs meet the same state and vertex layouts,
// on a 4 by 4 target thrown away afterwards. A draw begun meanwhile stays pending until this is
// over.
void PreviewLane3D::Prime() {
    const gl::GlRenderProcs& gl = *gl_;
    EnsureObjects();
    GLuint colour = 0, depth = 0, fbo = 0;
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &colour);
    gl.glTextureStorage2D(colour, 1, GL_RGBA8, 4, 4);
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &depth);
    gl.glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, 4, 4);
    gl.glCreateFramebuffers(1, &fbo);
    gl.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, colour, 0);
    gl.glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);
    PreviewLaneJob j;
    j.frameUBO = primeUBO_;
    for (GLuint& b : j.storage) b = primeZeros_;
    j.attributes = j.indices = j.uvs = primeZeros_;
    j.texture = primeTexture_;
    j.firsts = {0};
    j.counts = {3};
    j.width = j.height = 4;
    for (GLuint program : primePrograms_)
        for (bool cells : {true, false}) {
            j.program = program;
            j.cellStream = cells;
            j.stride = cells ? 32 : 12;
            j.uvStride = 8;
            DrawInto(fbo, j);
        }
    gl.glFinish();
    gl.glDeleteFramebuffers(1, &fbo);
    gl.glDeleteTextures(1, &colour);
    gl.glDeleteTextures(1, &depth);
}

void PreviewLane3D::Run() {
    // Without a current context the loop still runs and answers each draw with a failure, so that
    // End returns.
    const bool current = pf::MakeGlContextCurrent(context_);
    if (current && !primePrograms_.empty()) Prime();
    for (;;) {
        size_t warm = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || pending_ || warmBytes_ > heap_.Bytes(); });
            if (stop_) break;
            // Warming goes before a pending draw. pending_ stays set, so the next turn of the loop
            // takes the draw.
            if (warmBytes_ > heap_.Bytes()) warm = warmBytes_;
        }
        if (warm != 0) {
            // The heap first, then the draw asked for meanwhile (if any). Its
            // pages are first written by a team (this thread's own), which
            // clears new pages several times faster than this thread alone;
            // the kept block then holds them in this thread's arena.
            plyra::platform::WarmHeapWithTeam(warm);
            if (!heap_.Keep(warm)) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Lowered to what the heap really holds; otherwise the wait's condition would stay
                // true and the loop would retry for ever without reaching a draw.
                warmBytes_ = std::min(warmBytes_, heap_.Bytes());
            }
            continue;
        }
        // A draw that runs out of memory is a failed one, not the process's end.
        bool ok = false;
        if (current) (void)plyra::platform::RunUnlessOutOfMemory([&] { ok = DrawJob(); });
        {
            // finished_ is set for a failed draw too, since End waits for it and reads the outcome
            // from ok_.
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ = false;
            finished_ = true;
            ok_ = ok;
        }
        done_.notify_all();
    }
    if (current && gl_ != nullptr) {
        const gl::GlRenderProcs& gl = *gl_;
        if (fbo_ != 0) gl.glDeleteFramebuffers(1, &fbo_);
        for (GLuint* v : {&cellVao_, &cornerVao_})
            if (*v != 0) gl.glDeleteVertexArrays(1, v);
        // Zeroed so that a later Start, with a new context, has EnsureObjects make them again.
        fbo_ = cellVao_ = cornerVao_ = 0;
    }
    pf::DestroyGlContext(&context_);
    heap_.Release();
}

void DrawPreviewSurface3D(const gl::GlRenderProcs& gl, GLuint fbo, GLuint vao, const PreviewLaneJob& j,
                          uint64_t chunkTriangles) {
    gl.glVertexArrayVertexBuffer(vao, 0, j.attributes, 0, j.stride);
    if (!j.cellStream) gl.glVertexArrayVertexBuffer(vao, 1, j.uvs, 0, j.uvStride);
    gl.glVertexArrayElementBuffer(vao, j.indices);
    BeginOpaqueSurface3D(gl, fbo, j.width, j.height, j.clear);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, j.frameUBO);
    for (GLuint i = 0; i < 4; ++i) gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2 + i, j.storage[i]);
    gl.glBindTextureUnit(0, j.texture);
    gl.glBindTextureUnit(1, j.texture);
    gl.glBindSampler(0, j.sampler);
    gl.glBindSampler(1, j.sampler);
    gl.glBindVertexArray(vao);
    gl.glUseProgram(j.program);
    // The preview's lists in their order, fenced chunk by chunk.
    {
        ChunkFences3D fences(gl, kPreviewLaneChunksAhead);
        uint64_t binned = 0;
        for (size_t i = 0; i < j.firsts.size(); ++i) {
            // firsts count indices while GL takes a byte offset: first 3000 becomes 12000.
            gl.glDrawElements(GL_TRIANGLES, GLsizei(j.counts[i]), GL_UNSIGNED_INT,
                              reinterpret_cast<const void*>(uintptr_t(j.firsts[i]) * 4));
            binned += j.counts[i] / 3;
            // A range is never split, so a chunk may run over. With a limit of 32768 and ranges of
            // 20000 triangles, the fence comes after the second, at 40000. The last range gets
            // none, as nothing follows it.
            if (chunkTriangles == 0 || binned < chunkTriangles || i + 1 == j.firsts.size()) continue;
            binned = 0;
            fences.EndChunk();
        }
    }
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glBindSampler(0, 0);
    gl.glBindSampler(1, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void PreviewLane3D::DrawInto(GLuint fbo, const PreviewLaneJob& j) {
    // The render context's depth convention (see the window context).
    gl_->glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    DrawPreviewSurface3D(*gl_, fbo, j.cellStream ? cellVao_ : cornerVao_, j, kPreviewLaneChunkTriangles);
}

bool PreviewLane3D::DrawJob() {
    const gl::GlRenderProcs& gl = *gl_;
    EnsureObjects();
    // The render context's uploads and clears come first.
    gl.glWaitSync(fence_, 0, GL_TIMEOUT_IGNORED);
    // Used without the lock: Begin refuses a new job until End has cleared fence_, so this one
    // belongs to the lane's thread meanwhile.
    PreviewLaneJob& j = job_;
    // Runs before the fields are read, as it may fill in any of them, the target included.
    if (j.prepare) j.prepare(j);
    if (j.targetColour == 0) {
        // Only the buffers were asked for: done before the render context uses them.
        gl.glFinish();
        return true;
    }
    // Attached for this draw only: the render context may delete its target
    // later, and an attachment here would keep it alive.
    gl.glNamedFramebufferTexture(fbo_, GL_COLOR_ATTACHMENT0, j.targetColour, 0);
    gl.glNamedFramebufferTexture(fbo_, GL_DEPTH_ATTACHMENT, j.targetDepth, 0);
    // An incomplete target skips the draw but still reaches the detaching below.
    const bool complete = gl.glCheckNamedFramebufferStatus(fbo_, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) DrawInto(fbo_, j);
    gl.glNamedFramebufferTexture(fbo_, GL_COLOR_ATTACHMENT0, 0, 0);
    gl.glNamedFramebufferTexture(fbo_, GL_DEPTH_ATTACHMENT, 0, 0);
    // Done before the render context reads or draws over the target.
    gl.glFinish();
    return complete;
}

// Call on the render context's thread. Each successful Begin needs an End before the next one is
// accepted.
bool PreviewLane3D::Begin(const gl::GlRenderProcs& gl, PreviewLaneJob job) {
    if (!thread_.joinable() || fence_ != nullptr) return false;
    GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence must be flushed by the context that made it, or the lane's wait on it might never
    // end.
    gl.glFlush();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        fence_ = fence;
        pending_ = true;
        // Cleared with the job's arrival, or End would return the previous draw's result at once.
        finished_ = false;
    }
    wake_.notify_all();
    return true;
}

bool PreviewLane3D::End(const gl::GlRenderProcs& gl) {
    if (fence_ == nullptr) return false;
    bool ok = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return finished_; });
        ok = ok_;
    }
    // The lane has finished with the fence by now. Clearing fence_ is what lets the next Begin
    // through.
    gl.glDeleteSync(fence_);
    fence_ = nullptr;
    return ok;
}

}  // namespace vesk_uv::render
