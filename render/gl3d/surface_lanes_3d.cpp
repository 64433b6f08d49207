// Lanes of the 3D surface: contexts on threads of their own, each drawing a
// stretch of the meshlets into its own target, merged by depth.
#include "platform/platform_out_of_memory.h"
#include "render/gl3d/surface_lanes_3d.h"

#include <algorithm>

#include "render/gl3d/chunk_fences_3d.h"
#include "render/gl3d/surface_target_state_3d.h"
#include "render/gl_call_timer.h"

namespace vesk_uv::render {

namespace pf = plyra::platform;

namespace {

// A lane's target of `format`, read texel for texel by the merge.
GLuint NearestTexture(const gl::GlRenderProcs& gl, GLenum format, int width, int height) {
    // Storage is immutable, so a new size needs a new texture. GL_NEAREST is also what keeps the
    // integer format readable: integer textures cannot be filtered linearly.
    GLuint t = 0;
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &t);
    gl.glTextureStorage2D(t, 1, format, width, height);
    gl.glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return t;
}

}  // namespace

void SetUpSurfaceVertexArray(const gl::GlRenderProcs& gl, GLuint vao) {
    struct Attr {
        GLuint location;
        GLint size;
        bool integer;
        GLuint offset;
        GLuint binding;
    };
    // Attributes 0 and 1 are interleaved in binding 0, three floats at byte 0 and three at byte
    // 12, so that buffer's stride must be at least 24.
    const Attr attrs[] = {{0, 3, false, 0, 0}, {1, 3, false, 12, 0}, {2, 2, false, 0, 1},
                          {3, 1, false, 0, 2}, {4, 1, true, 0, 3},   {5, 4, false, 0, 4}};
    for (const Attr& a : attrs) {
        gl.glEnableVertexArrayAttrib(vao, a.location);
        if (a.integer) gl.glVertexArrayAttribIFormat(vao, a.location, a.size, GL_UNSIGNED_INT, a.offset);
        else gl.glVertexArrayAttribFormat(vao, a.location, a.size, GL_FLOAT, GL_FALSE, a.offset);
        gl.glVertexArrayAttribBinding(vao, a.location, a.binding);
    }
    // Binding 3 advances per instance. Draws of one instance therefore read the element that their
    // base instance names.
    gl.glVertexArrayBindingDivisor(vao, 3, 1);
}

SurfaceLanes3D::~SurfaceLanes3D() { Stop(); }

bool SurfaceLanes3D::Start(const gl::GlRenderProcs& gl, int lanes) {
    Stop();
    // A single lane is refused too.
    if (lanes < 2 || lanes > kMostSurfaceLanes) return false;
    const pf::GlContextRecord share = pf::CurrentGlContext();
    if (share.context == nullptr) return false;
    gl_ = &gl;
    // Written without the mutex: Stop has joined the earlier threads and the new ones start only
    // below.
    stop_ = false;
    generation_ = 0;
    warmBytes_ = 0;
    for (int i = 0; i < lanes; ++i) {
        auto lane = std::make_unique<Lane>();
        if (!pf::CreateCoreGlContext(share.display, &share, &lane->context)) break;
        lanes_.push_back(std::move(lane));
    }
    // Making a context may have changed what is current.
    pf::RestoreGlContext(share, share.display);
    // The lane whose context failed was never added, so this destroys just the contexts that were
    // made.
    if (int(lanes_.size()) != lanes) {
        for (auto& lane : lanes_) pf::DestroyGlContext(&lane->context);
        lanes_.clear();
        return false;
    }
    // Threads start only once lanes_ is complete, because Run reads its front and its size without
    // the lock. The vector must not change while they run.
    for (auto& lane : lanes_) {
        Lane* l = lane.get();
        l->thread = std::thread([this, l] { Run(*l); });
    }
    return true;
}

// Ends the draw in flight, then stops and joins the threads, each of which frees its own GL
// objects and context on the way out. Calling it again, or without lanes, does nothing more.
void SurfaceLanes3D::Stop() {
    // A draw still in flight ends first: its lanes read the fence.
    if (fence_ != nullptr && gl_ != nullptr) End(*gl_);
    {
        // Set under the mutex so that a lane between testing its condition and sleeping cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& lane : lanes_)
        if (lane->thread.joinable()) lane->thread.join();
    // Only after the joins: the threads use their Lane to the end, and destroying a joinable
    // std::thread terminates the process.
    lanes_.clear();
}

// A lane thread's whole life: it sleeps until there is heap to keep, a new generation to draw or a
// stop. Every drawing round counts itself in finished_, even a failed one, so neither the first
// lane nor End waits for ever.
void SurfaceLanes3D::Run(Lane& lane) {
    const bool current = pf::MakeGlContextCurrent(lane.context);
    // Matches the zero Start gives generation_, so a Begin that comes before this thread first
    // waits is still noticed.
    uint64_t seen = 0;
    for (;;) {
        size_t warm = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen || warmBytes_ > lane.heap.Bytes(); });
            if (stop_) break;
            // Heap requests win over a draw. Leaving `seen` as it was lets the next pass pick up
            // that draw.
            if (warmBytes_ > lane.heap.Bytes()) warm = warmBytes_;
            else seen = generation_;
        }
        if (warm != 0) {
            // The heap first, then the draw asked for meanwhile (if any).
            // What the allocator could not give is left to the draw.
            if (!lane.heap.Keep(warm)) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Lowering the shared request to what this heap holds makes the wait condition
                // false for this lane; left higher, the loop would retry without pause.
                warmBytes_ = std::min(warmBytes_, lane.heap.Bytes());
            }
            continue;
        }
        // A draw that runs out of memory is a failed one, not the process's end.
        bool ok = false;
        // `ok` turns true only if DrawLane returns true, so a context that was not made current
        // and running out of memory both count as a failed draw.
        if (current) (void)plyra::platform::RunUnlessOutOfMemory([&] { ok = DrawLane(lane); });
        if (&lane != lanes_.front().get()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lane.ok = ok;
                ++finished_;
            }
            done_.notify_all();
            continue;
        }
        // The first lane merges once every lane has drawn.
        bool all = ok;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            lane.ok = ok;
            ++finished_;
            done_.wait(lock, [&] { return finished_ == int(lanes_.size()); });
            // One failed lane cancels the merge, as its stretch would be missing from the picture.
            for (const auto& l : lanes_) all = all && l->ok;
        }
        bool merged = false;
        if (all) (void)plyra::platform::RunUnlessOutOfMemory([&] { merged = MergeLanes(lane); });
        {
            // mergeDone_ is set whether or not the merge ran, since End waits on it alone; merged_
            // carries the result.
            std::lock_guard<std::mutex> lock(mutex_);
            merged_ = merged;
            mergeDone_ = true;
        }
        done_.notify_all();
    }
    // Framebuffers and vertex arrays are not shared between contexts, so they have to be deleted
    // here, while this lane's context is current.
    if (current) ReleaseLaneObjects(lane);
    pf::DestroyGlContext(&lane.context);
    lane.heap.Release();
}

void SurfaceLanes3D::KeepWarmHeap(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request only grows here; a smaller one is ignored.
        if (bytes <= warmBytes_) return;
        warmBytes_ = bytes;
    }
    wake_.notify_all();
}

size_t SurfaceLanes3D::WarmHeapBytesFor(uint64_t triangles, int lanes) const {
    if (lanes < 1) return 0;
    // For example, 1,000,000 triangles over 4 lanes are sized as a stretch of 250,000 each.
    return ChunkedDrawHeapBytes(triangles / uint64_t(lanes), kSurfaceLaneChunksAhead, chunkTriangles_);
}

// Must run with the lane's context current. Zero means not made, so a half-built lane can be
// released, and the zeroed names and size make the next DrawLane build everything again.
void SurfaceLanes3D::ReleaseLaneObjects(Lane& lane) {
    const gl::GlRenderProcs& gl = *gl_;
    if (lane.fbo != 0) gl.glDeleteFramebuffers(1, &lane.fbo);
    if (lane.colour != 0) gl.glDeleteTextures(1, &lane.colour);
    if (lane.depth != 0) gl.glDeleteTextures(1, &lane.depth);
    if (lane.ids != 0) gl.glDeleteTextures(1, &lane.ids);
    if (lane.normals != 0) gl.glDeleteTextures(1, &lane.normals);
    if (lane.vao != 0) gl.glDeleteVertexArrays(1, &lane.vao);
    if (lane.mergeFbo != 0) gl.glDeleteFramebuffers(1, &lane.mergeFbo);
    if (lane.mergeVao != 0) gl.glDeleteVertexArrays(1, &lane.mergeVao);
    lane.fbo = lane.colour = lane.depth = lane.vao = lane.mergeFbo = lane.mergeVao = 0;
    lane.ids = lane.normals = 0;
    lane.width = lane.height = 0;
}

// Draws the lane's stretch into its own target on the lane's thread, with inputs_ and runs that
// stay fixed until End. Targets are kept between draws and rebuilt when the size changes. An
// incomplete framebuffer releases everything and returns false, so the next draw starts afresh.
bool SurfaceLanes3D::DrawLane(Lane& lane) {
    const gl::GlRenderProcs& gl = *gl_;
    const SurfaceLaneInputs& in = inputs_;
    if (lane.fbo == 0 || lane.width != in.width || lane.height != in.height) {
        // The vertex array does not depend on the size, so it is held back from the release.
        const GLuint vao = lane.vao;
        lane.vao = 0;
        ReleaseLaneObjects(lane);
        lane.vao = vao;
        lane.colour = NearestTexture(gl, GL_RGBA8, in.width, in.height);
        lane.depth = NearestTexture(gl, GL_DEPTH_COMPONENT32F, in.width, in.height);
        gl.glCreateFramebuffers(1, &lane.fbo);
        gl.glNamedFramebufferTexture(lane.fbo, GL_COLOR_ATTACHMENT0, lane.colour, 0);
        gl.glNamedFramebufferTexture(lane.fbo, GL_DEPTH_ATTACHMENT, lane.depth, 0);
        const GLenum draw = GL_COLOR_ATTACHMENT0;
        gl.glNamedFramebufferDrawBuffers(lane.fbo, 1, &draw);
        if (gl.glCheckNamedFramebufferStatus(lane.fbo, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            ReleaseLaneObjects(lane);
            return false;
        }
        lane.width = in.width;
        lane.height = in.height;
    }
    const bool keepIds = in.targetIds != 0 && in.targetNormals != 0;
    // Made on the first draw that wants them and then kept until the target is rebuilt.
    if (keepIds && lane.ids == 0) {
        lane.ids = NearestTexture(gl, GL_RGBA32UI, in.width, in.height);
        lane.normals = NearestTexture(gl, GL_RGBA32F, in.width, in.height);
        gl.glNamedFramebufferTexture(lane.fbo, GL_COLOR_ATTACHMENT1, lane.ids, 0);
        gl.glNamedFramebufferTexture(lane.fbo, GL_COLOR_ATTACHMENT2, lane.normals, 0);
        const GLenum draws[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
        gl.glNamedFramebufferDrawBuffers(lane.fbo, 3, draws);
        if (gl.glCheckNamedFramebufferStatus(lane.fbo, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            ReleaseLaneObjects(lane);
            return false;
        }
    }
    // Outputs 1 and 2 written only where this draw keeps them.
    {
        // Set on each draw because draw buffers are framebuffer state: an earlier draw may have
        // attached both textures while this one must leave them alone.
        const GLenum draws[3] = {GL_COLOR_ATTACHMENT0, keepIds ? GLenum(GL_COLOR_ATTACHMENT1) : GLenum(GL_NONE),
                                 keepIds ? GLenum(GL_COLOR_ATTACHMENT2) : GLenum(GL_NONE)};
        gl.glNamedFramebufferDrawBuffers(lane.fbo, lane.ids != 0 ? 3 : 1, draws);
    }
    if (lane.vao == 0) {
        gl.glCreateVertexArrays(1, &lane.vao);
        SetUpSurfaceVertexArray(gl, lane.vao);
    }
    // The render context's uploads of this frame come first.
    gl.glWaitSync(fence_, 0, GL_TIMEOUT_IGNORED);
    // Buffers are attached anew each time, as the inputs may name others than the last draw did.
    // The fixed strides are two floats for UVs and one 32-bit value for bindings 2 and 3.
    gl.glVertexArrayVertexBuffer(lane.vao, 0, in.corners, 0, in.cornerStride);
    gl.glVertexArrayVertexBuffer(lane.vao, 1, in.uvs, 0, 8);
    gl.glVertexArrayVertexBuffer(lane.vao, 2, in.selection, 0, 4);
    gl.glVertexArrayVertexBuffer(lane.vao, 3, in.firstTris, 0, 4);
    gl.glVertexArrayVertexBuffer(lane.vao, 4, in.tangents, 0, in.tangentStride);
    gl.glVertexArrayElementBuffer(lane.vao, in.indices);

    // The render context's depth convention (see the window context).
    gl.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    BeginOpaqueSurface3D(gl, lane.fbo, in.width, in.height, in.clear);

    // Indexed bindings, texture units and the program in use belong to a context, so each lane
    // sets them itself.
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, in.frameUBO);
    for (GLuint i = 0; i < GLuint(std::size(in.storage)); ++i)
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2 + i, in.storage[i]);
    gl.glBindTextureUnit(0, in.colourTex);
    gl.glBindTextureUnit(1, in.normalTex);
    gl.glBindSampler(0, in.sampler);
    gl.glBindSampler(1, in.sampler);
    gl.glBindVertexArray(lane.vao);
    gl.glUseProgram(in.program);
    // The stretch in its chunks, fenced, at most kSurfaceLaneChunksAhead
    // of them in flight behind the one being binned.
    {
        ChunkFences3D fences(gl, kSurfaceLaneChunksAhead);
        size_t at = 0;
        // A lane that got no meshlets has no chunks: it leaves a cleared target with depth 1,
        // which the merge can still read.
        for (size_t end : lane.chunkEnds) {
            for (; at < end; ++at) {
                const MeshletDrawCommand& r = lane.runs[at];
                // firstIndex counts 32-bit indices while GL wants bytes: index 300 starts at byte
                // 1200.
                gl.glDrawElementsInstancedBaseVertexBaseInstance(
                    GL_TRIANGLES, GLsizei(r.count), GL_UNSIGNED_INT,
                    reinterpret_cast<const void*>(uintptr_t(r.firstIndex) * 4), 1, r.baseVertex, r.baseInstance);
            }
            // No fence after the last chunk, nor for a lone one: the glFinish below waits for
            // those.
            if (lane.chunkEnds.size() < 2 || end == lane.runs.size()) continue;
            fences.EndChunk();
        }
        gl.glBindVertexArray(0);
    }
    // Done before the render context reads the target.
    gl.glFinish();
    return true;
}

// Draws three vertices with the merge program, which reads the lanes' textures and writes the
// render context's target. It runs on the first lane, after every lane's glFinish, so their images
// are complete.
bool SurfaceLanes3D::MergeLanes(Lane& first) {
    const gl::GlRenderProcs& gl = *gl_;
    const SurfaceLaneInputs& in = inputs_;
    if (in.mergeProgram == 0 || in.targetColour == 0 || in.targetDepth == 0) return false;
    if (first.mergeFbo == 0) {
        gl.glCreateFramebuffers(1, &first.mergeFbo);
        const GLenum draw = GL_COLOR_ATTACHMENT0;
        gl.glNamedFramebufferDrawBuffers(first.mergeFbo, 1, &draw);
    }
    // It has no attributes, but a core context needs some vertex array bound to draw.
    if (first.mergeVao == 0) gl.glCreateVertexArrays(1, &first.mergeVao);
    // Attached for this merge only: the render context may delete its
    // target later, and an attachment here would keep it alive.
    gl.glNamedFramebufferTexture(first.mergeFbo, GL_COLOR_ATTACHMENT0, in.targetColour, 0);
    gl.glNamedFramebufferTexture(first.mergeFbo, GL_DEPTH_ATTACHMENT, in.targetDepth, 0);
    bool keepIds = in.targetIds != 0 && in.targetNormals != 0;
    // Ids and normals are merged only if the target and every lane have both.
    for (const auto& l : lanes_) keepIds = keepIds && l->ids != 0 && l->normals != 0;
    if (keepIds) {
        gl.glNamedFramebufferTexture(first.mergeFbo, GL_COLOR_ATTACHMENT1, in.targetIds, 0);
        gl.glNamedFramebufferTexture(first.mergeFbo, GL_COLOR_ATTACHMENT2, in.targetNormals, 0);
    }
    {
        const GLenum draws[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
        gl.glNamedFramebufferDrawBuffers(first.mergeFbo, keepIds ? 3 : 1, draws);
    }
    const bool complete =
        gl.glCheckNamedFramebufferStatus(first.mergeFbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        const GLuint n = GLuint(lanes_.size());
        // Unit blocks are spaced by kMostSurfaceLanes, not by n, so they stay put for any lane
        // count. With 4 at most, colours start at unit 8, depths at 12, ids at 16 and normals at
        // 20.
        for (GLuint i = 0; i < n; ++i) {
            gl.glBindTextureUnit(8 + i, lanes_[i]->colour);
            gl.glBindTextureUnit(8 + kMostSurfaceLanes + i, lanes_[i]->depth);
            // Sampler 0 lets the texture's own nearest filtering apply.
            gl.glBindSampler(8 + i, 0);
            gl.glBindSampler(8 + kMostSurfaceLanes + i, 0);
            gl.glBindTextureUnit(8 + 2 * kMostSurfaceLanes + i, keepIds ? lanes_[i]->ids : 0);
            gl.glBindTextureUnit(8 + 3 * kMostSurfaceLanes + i, keepIds ? lanes_[i]->normals : 0);
            gl.glBindSampler(8 + 2 * kMostSurfaceLanes + i, 0);
            gl.glBindSampler(8 + 3 * kMostSurfaceLanes + i, 0);
        }
        // The state DrawLane left, but for the depth test, which keeps
        // what the merge program writes.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, first.mergeFbo);
        gl.glViewport(0, 0, in.width, in.height);
        // Disabling the depth test instead would also stop depth writes.
        gl.glDepthFunc(GL_ALWAYS);
        gl.glProgramUniform1i(in.mergeProgram, in.mergeLanesLocation, GLint(n));
        gl.glUseProgram(in.mergeProgram);
        gl.glBindVertexArray(first.mergeVao);
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        gl.glBindVertexArray(0);
        gl.glDepthFunc(GL_LEQUAL);
        // Deleting a texture unbinds it only in the deleting context. Left bound here, another
        // lane's old targets would stay allocated after a resize.
        for (GLuint i = 0; i < n; ++i) {
            gl.glBindTextureUnit(8 + i, 0);
            gl.glBindTextureUnit(8 + kMostSurfaceLanes + i, 0);
            gl.glBindTextureUnit(8 + 2 * kMostSurfaceLanes + i, 0);
            gl.glBindTextureUnit(8 + 3 * kMostSurfaceLanes + i, 0);
        }
    }
    // Detached even when the framebuffer was incomplete and nothing was drawn.
    gl.glNamedFramebufferTexture(first.mergeFbo, GL_COLOR_ATTACHMENT0, 0, 0);
    gl.glNamedFramebufferTexture(first.mergeFbo, GL_DEPTH_ATTACHMENT, 0, 0);
    gl.glNamedFramebufferTexture(first.mergeFbo, GL_COLOR_ATTACHMENT1, 0, 0);
    gl.glNamedFramebufferTexture(first.mergeFbo, GL_COLOR_ATTACHMENT2, 0, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Done before the render context draws over the target.
    gl.glFinish();
    return complete;
}

bool SurfaceLanes3D::Draw(const gl::GlRenderProcs& gl, const SurfaceLaneInputs& in,
                          const MeshletCullBounds* meshlets, uint64_t count) {
    return Begin(gl, in, meshlets, count) && End(gl);
}

bool SurfaceLanes3D::Begin(const gl::GlRenderProcs& gl, const SurfaceLaneInputs& in,
                           const MeshletCullBounds* meshlets, uint64_t count) {
    // A fence still held means the lanes may be reading the runs rewritten below.
    if (lanes_.empty() || meshlets == nullptr || count == 0 || fence_ != nullptr) return false;
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) total += meshlets[i].index_count / 3;
    // Stretches of whole meshlets, cut where the running triangle count
    // passes each lane's share.
    const uint64_t k = lanes_.size();
    uint64_t at = 0, tris = 0;
    for (uint64_t lane = 0; lane < k; ++lane) {
        // Goals are cumulative, so an overshoot is taken off the next lane. Four meshlets of 300
        // triangles over 3 lanes give goals 400, 800 and 1200: the first lane takes two meshlets,
        // the others one each. The last lane takes whatever is left, meshlets without triangles
        // included.
        const uint64_t goal = total * (lane + 1) / k;
        const uint64_t from = at;
        while (at < count && (tris < goal || lane + 1 == k)) tris += meshlets[at++].index_count / 3;
        Lane& l = *lanes_[lane];
        // Filled without the lock while the lanes are idle; the locked block below publishes them.
        l.runs.clear();
        l.chunkEnds.clear();
        // Its chunks, of whole meshlets.
        uint64_t c0 = from;
        while (c0 < at) {
            // A chunk closes once it reaches the limit, so it may overshoot by part of a meshlet:
            // with 124 triangles each and a limit of 65536, it holds 529 meshlets, 65596
            // triangles.
            uint64_t c1 = c0, ct = 0;
            while (c1 < at && (chunkTriangles_ == 0 || ct < chunkTriangles_)) ct += meshlets[c1++].index_count / 3;
            BuildMeshletRunsInRange(nullptr, meshlets, c0, c1, chunkRuns_);
            l.runs.insert(l.runs.end(), chunkRuns_.begin(), chunkRuns_.end());
            // Ends are cumulative: chunks of 3 and 2 runs give 3 and 5.
            l.chunkEnds.push_back(l.runs.size());
            c0 = c1;
        }
    }
    // Covers the commands issued so far on the render context. Without the flush the fence might
    // never reach the GPU, and the lanes would wait on it for ever.
    GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.glFlush();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_ = in;
        fence_ = fence;
        finished_ = 0;
        merged_ = mergeDone_ = false;
        // Raised under the same lock as the resets, so a woken lane sees this draw's inputs and a
        // zero count.
        ++generation_;
    }
    wake_.notify_all();
    return true;
}

bool SurfaceLanes3D::Done() {
    // Read without the lock, as only Begin and End write fence_ and the lanes just read it.
    if (fence_ == nullptr) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return mergeDone_;
}

bool SurfaceLanes3D::End(const gl::GlRenderProcs& gl) {
    if (fence_ == nullptr) return false;
    bool ok = true;
    {
        // The lanes are the rasteriser's work: a GPU would not wait here.
        const gl::GlTimedScope in_driver;
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return mergeDone_; });
        ok = merged_;
    }
    // Deleted only after the merge is done, when no lane can still be waiting on it. Clearing it
    // is what allows the next Begin.
    gl.glDeleteSync(fence_);
    fence_ = nullptr;
    return ok;
}

}  // namespace vesk_uv::render
