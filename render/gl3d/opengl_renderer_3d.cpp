// Lifecycle of the OpenGL 3D renderer: programs, uniform buffers, vertex
// arrays, the offscreen target and the mesh resources.
#include "render/gl3d/opengl_renderer_3d.h"

#include <algorithm>
#include <thread>

#include "render/opengl_context.h"

namespace vesk_uv::render {

// Calls Cleanup by its qualified name, so no virtual dispatch is involved while the object is
// being destroyed. Cleanup returns at once when there is no context, so the shader set is told
// separately to drop what it holds.
OpenGLRenderer3D::~OpenGLRenderer3D() {
    OpenGLRenderer3D::Cleanup();
    shaders_.Cleanup(nullptr);
}

// More than a query: the last test makes the window's GL context current on the calling thread, so
// callers can issue GL calls right after a true result. The order matters, since each test relies
// on the one before it.
bool OpenGLRenderer3D::Usable() const {
    return context_ != nullptr && context_->Window().IsInitialized() && context_->Window().MakeCurrent();
}

bool OpenGLRenderer3D::Store(GlBuffer& b, uint64_t bytes, const void* data, GLenum usage) {
    return context_ != nullptr && context_->CreateOrUpdateBuffer(b.name, b.capacity, bytes, data, usage, false);
}

// Name and capacity are zeroed together, even without a context, so the pair never describes
// storage that has been given up.
void OpenGLRenderer3D::Free(GlBuffer& b) {
    if (context_ != nullptr) context_->DeleteBufferSafe(b.name);
    b.name = 0;
    b.capacity = 0;
}

// Can be called again on a live renderer: Cleanup first releases everything made on the previous
// context, which is why context_ is assigned only after it. When a later step fails, context_
// stays set, so the next Cleanup or the destructor can still release what was made.
bool OpenGLRenderer3D::Init(OpenGLContext* context) {
    OpenGLRenderer3D::Cleanup();
    context_ = context;
    if (!Usable()) return false;
    const auto& gl = context_->Window().Procs();
    std::string error;
    if (!shaders_.Init(gl, &error)) return false;
    reshadeWarm_ = false;
    gl.glCreateBuffers(1, &frameUBO_);
    gl.glNamedBufferData(frameUBO_, GLsizeiptr(sizeof(ConstantBuffer3D)), nullptr, GL_DYNAMIC_DRAW);
    struct Attr {
        GLuint vao;
        GLuint location;
        GLuint offset;
    };
    gl.glCreateVertexArrays(1, &meshVAO_);
    gl.glCreateVertexArrays(1, &posVAO_);
    gl.glCreateVertexArrays(1, &posNormVAO_);
    gl.glCreateVertexArrays(1, &emptyVAO_);
    SetUpSurfaceVertexArray(gl, meshVAO_);
    // Each row is a vertex array, an attribute location and a byte offset. In posNormVAO_ the
    // second attribute starts at 12, just past three 4-byte floats. All rows read from binding 0,
    // so a draw attaches a single vertex buffer. emptyVAO_ gets no attributes: a core profile
    // needs some vertex array bound even for a draw that fetches none.
    const Attr attrs[] = {{posVAO_, 0, 0}, {posNormVAO_, 0, 0}, {posNormVAO_, 1, 12}};
    for (const Attr& a : attrs) {
        gl.glEnableVertexArrayAttrib(a.vao, a.location);
        gl.glVertexArrayAttribFormat(a.vao, a.location, 3, GL_FLOAT, GL_FALSE, a.offset);
        gl.glVertexArrayAttribBinding(a.vao, a.location, 0);
    }
    GLint limit = 0;
    gl.glGetIntegerv(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &limit);
    // A query that yields nothing leaves limit at 0, and the 128 MiB default of storageLimit_ then
    // stands.
    if (limit > 0) storageLimit_ = uint64_t(uint32_t(limit));
    // The lanes, the preview's lane and clustering and the frame budget
    // are for a driver that rasterises on the CPU.
    const RasterPaths& paths = context_->Paths();
    surfaceLanes_ = paths.surfaceLanes;
    if (surfaceLanes_ >= 2) shaders_.LinkLanePrograms(gl);
    // The two thresholds are switched off in opposite ways: no triangle count reaches the all-ones
    // value, whereas for clustering 0 means never.
    previewLaneMin_ = paths.previewLane ? kPreviewLaneMinTriangles : ~uint64_t(0);
    previewClusterMin_ = paths.previewClustering ? kSurfaceLaneMinTriangles : 0;
    if (!paths.frameBudgets) frameBudget_ = 0;
    return true;
}

// Starts over on the context already held. After Cleanup there is none, so this returns false
// until Init is given a context again.
bool OpenGLRenderer3D::Init() {
    OpenGLContext* c = context_;
    if (c == nullptr) return false;
    return Init(c);
}

namespace {

// An RGBA8 colour and 32-bit float depth pair of the given size and its
// framebuffer; false (and nothing kept) when the framebuffer is incomplete.
bool MakeSceneTarget(OpenGLContext& context, int width, int height, GLuint& fbo, GLuint& color, GLuint& depth) {
    const auto& gl = context.Window().Procs();
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &color);
    // This storage is immutable, so a target cannot be resized in place; a new size needs new
    // textures.
    gl.glTextureStorage2D(color, 1, GL_RGBA8, width, height);
    gl.glTextureParameteri(color, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTextureParameteri(color, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTextureParameteri(color, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTextureParameteri(color, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &depth);
    gl.glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, width, height);
    gl.glTextureParameteri(depth, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTextureParameteri(depth, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glCreateFramebuffers(1, &fbo);
    gl.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
    gl.glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);
    const GLenum draw = GL_COLOR_ATTACHMENT0;
    gl.glNamedFramebufferDrawBuffers(fbo, 1, &draw);
    if (color != 0 && depth != 0 && gl.glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        return true;
    context.DeleteFramebufferSafe(fbo);
    context.DeleteTextureSafe(color);
    context.DeleteTextureSafe(depth);
    return false;
}

}  // namespace

bool OpenGLRenderer3D::EnsureRenderTarget(int width, int height) {
    // The same target: an image in flight into the back one stays so.
    if (Usable() && fbo_ != 0 && colorTex_ != 0 && depthTex_ != 0 && width == width_ && height == height_) return true;
    // The image in flight still draws into the present targets, so it has to end before they are
    // deleted.
    FinishImage();
    // A zero or negative size, such as 0 by 600, is refused before anything is deleted, so the
    // previous target and its size survive.
    if (!Usable() || width <= 0 || height <= 0) return false;
    if (fbo_ != 0 && colorTex_ != 0 && depthTex_ != 0 && width == width_ && height == height_) return true;
    context_->DeleteFramebufferSafe(fbo_);
    context_->DeleteTextureSafe(colorTex_);
    context_->DeleteTextureSafe(depthTex_);
    ReleaseBackTarget();
    ReleaseSurfaceIdTargets();
    // The size is recorded again only after the new target is complete. If making it fails, 0 by 0
    // stays, no valid request matches it, and the next call tries again. The frame keys are
    // forgotten because the new textures hold no image yet.
    width_ = height_ = 0;
    dirty_ = true;
    frameValid_ = false;
    lastKey_ = 0;
    lastUVRevision_ = 0;
    if (!MakeSceneTarget(*context_, width, height, fbo_, colorTex_, depthTex_)) return false;
    width_ = width;
    height_ = height;
    return true;
}

// Made on first use at the shown target's size. No size check is needed for an existing one,
// because EnsureRenderTarget releases it whenever the size changes.
bool OpenGLRenderer3D::EnsureBackTarget() {
    if (backFbo_ != 0) return true;
    if (!Usable() || width_ <= 0 || height_ <= 0) return false;
    return MakeSceneTarget(*context_, width_, height_, backFbo_, backColorTex_, backDepthTex_);
}

void OpenGLRenderer3D::ReleaseBackTarget() {
    if (context_ != nullptr) {
        context_->DeleteFramebufferSafe(backFbo_);
        context_->DeleteTextureSafe(backColorTex_);
        context_->DeleteTextureSafe(backDepthTex_);
    }
    backFbo_ = backColorTex_ = backDepthTex_ = 0;
    // The cursor counts what was already drawn into the back target. DrawScenePasses clears only
    // when the cursor is at the start, so keeping the old position would continue a half-done
    // image on textures that were never cleared.
    budget_ = BudgetedFrame3D{};
}

bool OpenGLRenderer3D::ReleaseRenderTarget() {
    FinishImage();
    if (context_ != nullptr) {
        context_->DeleteFramebufferSafe(fbo_);
        context_->DeleteTextureSafe(colorTex_);
        context_->DeleteTextureSafe(depthTex_);
    }
    ReleaseBackTarget();
    ReleaseSurfaceIdTargets();
    fbo_ = colorTex_ = depthTex_ = 0;
    width_ = height_ = 0;
    dirty_ = true;
    frameValid_ = false;
    lastKey_ = 0;
    lastUVRevision_ = 0;
    return true;
}

// The overlay buffers keep their storage; only the counts and the state describing their contents
// are reset.
void OpenGLRenderer3D::ResetOverlayCounts() {
    counts_.seamPoints = counts_.borderPoints = counts_.holePoints = counts_.selEdgePoints = 0;
    counts_.liveWirePoints = counts_.livePreviewPoints = counts_.visibleDots = counts_.selectedDots = 0;
    counts_.visibleEdgeIndices = 0;
    visibleDots_ = visibleEdges_ = false;
    visibleKey_ = 0;
    selectionValid_ = false;
    bandActive_ = bandLinesPending_ = bandLinesStale_ = false;
    seenSelection_ = nullptr;
}

// Must run before the CPU vectors behind these four buffers are cleared or changed. Does nothing
// when the buffers own their storage.
void OpenGLRenderer3D::ReleaseWrappedStreams() {
    if (!wrappedStreams_) return;
    Free(pnBuf_);
    Free(wireBuf_);
    Free(edgeBuf_);
    Free(decimatedBuf_);
    // A driver may still read client storage for draws it has queued.
    if (Usable()) context_->WaitForGpuIdle();
    wrappedStreams_ = false;
}

void OpenGLRenderer3D::ReleaseMeshResources() {
    FinishImage();
    reshade_.valid = false;
    shared_.reset();
    ReleaseWrappedStreams();
    // The four stream buffers are listed again because ReleaseWrappedStreams leaves them alone
    // when they are not wrapped.
    for (GlBuffer* b : {&pnBuf_, &selBuf_, &tangentBuf_, &meshletFirstTriBuf_, &indirectBuf_,
                        &objectColorBuf_, &wireBuf_, &edgeBuf_, &decimatedBuf_, &visibleEdgeBuf_, &seamBuf_,
                        &borderBuf_, &holeBuf_, &selEdgeBuf_, &liveWireBuf_, &livePreviewBuf_, &visibleDotBuf_,
                        &selectedDotBuf_, &localUVBuf_, &bandBuf_})
        Free(*b);
    // Deleting the fence needs a current context; without one the pointer is just dropped.
    if (pendingUVFence_ != nullptr && Usable()) context_->Window().Procs().glDeleteSync(pendingUVFence_);
    pendingUVFence_ = nullptr;
    chunks_.clear();
    visibleChunks_.clear();
    polySizes_.clear();
    selCodes_.clear();
    // A new mesh's selection has storage of its size, not this one's.
    std::vector<std::vector<float>>().swap(selEdgeParts_);
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<std::vector<float>>().swap(selDotParts_);
    std::vector<uint16_t>().swap(bandBits_);
    bandWireBits_ = false;
    paddedUVs_.clear();
    wireCPU_.clear();
    pnCPU_.clear();
    edgeCPU_.clear();
    edgeCPU32_.clear();
    decimatedCPU_.clear();
    localUV_ = false;
    counts_ = Counts{};
    meshletCentres_ = {};
    meshlets_.clear();
    runs_.clear();
    // The counts are already zero here; the call is needed for the visibility, selection and band
    // flags.
    ResetOverlayCounts();
    dirty_ = true;
    wholeNext_ = true;
    budget_ = BudgetedFrame3D{};
}

// Image and lanes end first, while the targets and buffers they use still exist. A second call is
// harmless, as context_ is null by then.
void OpenGLRenderer3D::Cleanup() {
    if (context_ == nullptr) return;
    FinishImage();
    ClearImportPreview();
    lanes_.reset();
    previewLane_.reset();
    ClearAlbedoTexture();
    ClearNormalMap();
    ReleaseRenderTarget();
    ReleaseMeshResources();
    if (Usable()) {
        const auto& gl = context_->Window().Procs();
        shaders_.Cleanup(&gl);
        context_->DeleteBufferSafe(frameUBO_);
        context_->DeleteBufferSafe(previewUBO_);
        for (GLuint* v : {&meshVAO_, &posVAO_, &posNormVAO_, &emptyVAO_, &preview_.vao})
            context_->DeleteVertexArraySafe(*v);
    }
    // Also covers a context that can no longer be made current: nothing can be deleted through GL
    // then, so the names are only forgotten.
    shaders_.Cleanup(nullptr);
    frameUBO_ = previewUBO_ = meshVAO_ = posVAO_ = posNormVAO_ = emptyVAO_ = preview_.vao = 0;
    // Comes last because the releases above go through context_.
    context_ = nullptr;
}

void OpenGLRenderer3D::SetFrameTriangleBudget(uint64_t triangles) {
    // Without a context the value is kept as given, and Init sets it to 0 if the context it
    // receives does not use frame budgets.
    frameBudget_ = context_ == nullptr || context_->Paths().frameBudgets ? triangles : 0;
}

void OpenGLRenderer3D::SetSurfaceLaneChunkForTesting(uint64_t triangles) {
    FinishImage();
    // Stored as well as passed on, so the value is not lost when no lanes exist yet.
    laneChunkTriangles_ = triangles;
    if (lanes_) lanes_->SetChunkTriangles(triangles);
}

void OpenGLRenderer3D::SetSurfaceLanes(int lanes, uint64_t minTriangles) {
    FinishImage();
    EndPreviewDraw();
    // A different count discards the running lanes and also clears an earlier failure to start, so
    // they may be tried again. With the same count they are kept and only the threshold changes.
    if (lanes != surfaceLanes_) {
        lanes_.reset();
        lanesFailed_ = false;
    }
    // A negative count becomes 0. A count of 1 is stored but links no lane programs, since lanes
    // need at least two.
    surfaceLanes_ = std::clamp(lanes, 0, kMostSurfaceLanes);
    laneMinTriangles_ = minTriangles;
    // Lanes asked for on a renderer that started without them (tests, the
    // bench) link their programs now.
    if (surfaceLanes_ >= 2 && Usable()) shaders_.LinkLanePrograms(context_->Window().Procs());
}

// The caller owns the renderer but not the context, which must outlive it because the destructor
// still releases GL objects through it. On failure the half-made renderer is destroyed here, which
// frees whatever Init had created.
std::unique_ptr<IRenderer3D> CreateOpenGLRenderer3D(OpenGLContext* context) {
    auto r = std::make_unique<OpenGLRenderer3D>(context);
    if (!r->Init(context)) return nullptr;
    return r;
}

}  // namespace vesk_uv::render
