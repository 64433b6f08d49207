// The shaded fill of a dense view laid down by a compute pass: the software
// rasteriser sets every triangle up alone on its drawing thread, and a whole
// view of a big layout puts several triangles, most of them smaller than a
// pixel, on each pixel. The pass tests each triangle's pixel centres by the
// rasteriser's own rules on all of its threads instead, leaving each pixel
// its last triangle and its layers; one pass then shades each pixel and
// leaves the layers in the stencil, which the overlap stripes, the wire and
// the borders test as they test the drawn fill's.
#include <algorithm>
#include <bit>

#include "render/gl3d/frame_constants_3d.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"

namespace vesk_uv::render {

namespace {

// The triangles a part tests: those it leaves to the rasteriser fit the
// centre pass's kept corners (three of 16 bytes a triangle of a part).
constexpr uint64_t kWholePartTriangles = uint64_t(1) << 21;
// The triangle number takes the low bits of a pixel's word, the frame's
// mark the rest: at least this many bits of mark.
constexpr uint32_t kLeastMarkBits = 4;
// Runs of 64 lanes of four triangles a group of the laying pass lays.
constexpr uint32_t kLaidRunsPerGroup = 4;
// The groups that write the corners of the triangles left to the
// rasteriser (few in a dense view).
constexpr uint32_t kLeftGroups = 16;
// The texture units of the laying pass's buffer textures.
constexpr GLuint kLoopUVUnit = 6, kCornerUnit = 7, kCornerFourUnit = 8, kLoopFlagUnit = 9;

}  // namespace

// The numbers of those left to the rasteriser, after their count.
bool OpenGLRenderer2D::EnsureWholeLeftList(uint64_t triangles) {
    return Ensure(whole_left_buf_, 4 + 4 * triangles, nullptr, true);
}

bool OpenGLRenderer2D::LaidWholeFill(int width, int height, size_t rangeCount, uint64_t count, bool moving,
                                     const ConstantBufferUV2D& block, uint64_t ranges) {
    if (!shared_ || (moving && (shaders_.fillWholeLaidMoving == 0 || shaders_.fillWholeResolveMoving == 0)))
        return false;
    LaidSource2D source;
    source.uvBuffer = shared_->uvBuffer;
    source.loops = shared_->uvBufferBytes / 8;
    source.cornerBuffer = shared_->indexBuffer;
    source.cornerCount = index_count_;
    source.anyHidden = !hidden_mask_.empty();
    source.resolve = moving ? shaders_.fillWholeResolveMoving : shaders_.fillWholeResolve;
    source.moving = moving;
    // Only the move's words are laid ahead: nothing else is.
    if (moving) return ShiftedMoveFill(width, height, rangeCount, count, block, source) ||
                       (!lay_words_only_ && LaidWholeFill(width, height, rangeCount, count, source));
    LaidWordsKey2D key;
    key.entry = shared_.get();
    key.revision = shared_->revision;
    key.hidden = hidden_generation_;
    key.corners = index_count_;
    key.count = count;
    key.ranges = ranges ^ uint64_t(rangeCount);
    key.width = width;
    key.height = height;
    key.zoom = block.Zoom;
    key.offset[0] = block.CanvasOffset[0];
    key.offset[1] = block.CanvasOffset[1];
    key.bits = uint32_t(std::bit_width(index_count_ / 3));
    if (laid_half_ == 2) {
        // The rest of the fill whose first half the last call laid, into
        // the same words with the same mark.
        if (!half_laid_ || !(key == half_key_) || count != half_count_ || whole_number_bits_ != key.bits) return false;
        half_laid_ = false;
        source.keepLayers = true;
        source.from = half_at_;
        source.continued = true;
        if (!LaidWholeFill(width, height, rangeCount, count, source)) return false;
        laid_words_kept_ = true;
        laid_words_key_ = key;
        return true;
    }
    if (limits_.keepLaidWords && laid_words_kept_ && key == laid_words_key_ && whole_number_bits_ == key.bits &&
        WholeFillCanBeLaid()) {
        // As the laying leaves the state and the words' bindings.
        const auto& gl = Gl();
        const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
        gl.glDisable(GL_DEPTH_TEST);
        gl.glDisable(GL_STENCIL_TEST);
        gl.glDisable(GL_BLEND);
        gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, whole_top_buf_.name, 0, GLsizeiptr(bytes));
        gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 20, whole_more_buf_.name, 0, GLsizeiptr(bytes));
        ResolveLaidWords(source.resolve, width, whole_mark_ << whole_number_bits_, (1u << whole_number_bits_) - 1u,
                         2);
        stats_.keptLaidWords = true;
        return true;
    }
    source.keepLayers = true;
    // The first half of a fill laid over two calls: a whole number of the
    // pass's groups, so that the rest starts at a whole four.
    const uint64_t half = count / 2 / 1024 * 1024;
    if (laid_half_ == 1 && limits_.laidFillHalvesFrom != 0 && count >= limits_.laidFillHalvesFrom && half != 0) {
        LaidSource2D first = source;
        first.unresolved = true;
        if (!LaidWholeFill(width, height, rangeCount, half, first)) return false;
        half_laid_ = true;
        half_at_ = half;
        half_count_ = count;
        half_key_ = key;
        return true;
    }
    if (!LaidWholeFill(width, height, rangeCount, count, source)) return false;
    laid_words_kept_ = true;
    laid_words_key_ = key;
    return true;
}

bool OpenGLRenderer2D::MovingFillCanBeLaid(const ConstantBufferUV2D& block) const {
    return block.TransformActive != 0 && block.OverlayMode == 0 && block.TextureMode == 0 &&
           block.ShowBoundsWarning == 0 && block.ColorByObject == 0 && WholeFillCanBeLaid() &&
           shaders_.fillWholeLaidMoving != 0 && shaders_.fillWholeResolveMoving != 0 && loop_flags_buf_.name != 0;
}

bool OpenGLRenderer2D::WholeFillCanBeLaid() const {
    return limits_.laidWholeBox != 0 && software_raster_ && Gl().glTextureBuffer != nullptr &&
           shaders_.fillWholeLaid != 0 && shaders_.fillWholeLaidShown != 0 && shaders_.fillCounted != 0;
}

bool OpenGLRenderer2D::LaidWholeFill(int width, int height, size_t rangeCount, uint64_t count,
                                     const LaidSource2D& source) {
    const auto& gl = Gl();
    const uint64_t all = source.cornerCount / 3;
    if (!WholeFillCanBeLaid() || source.resolve == 0 || count <= source.from || width < 1 || height < 1 ||
        source.uvBuffer == 0 || source.cornerBuffer == 0 || source.from % 4 != 0)
        return false;
    // Numbers one more than the triangle's: below 2^bits.
    const uint32_t bits = uint32_t(std::bit_width(all));
    if (bits + kLeastMarkBits > 32) return false;
    // The lists fit a buffer texture.
    GLint texels = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    const uint64_t loops = source.loops;
    const uint64_t most = uint64_t(std::max(texels, 0));
    if (source.cornerCount > most || loops > most) return false;
    const GLuint zero = 0;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    // Words of the caller's (a move's kept layers), laid with its mark and
    // left unresolved.
    const bool own = source.top != 0 && source.more != 0 && source.mark != 0;
    // Whatever lays into the frame's words spoils the kept ones.
    if (!own || source.top == whole_top_buf_.name) laid_words_kept_ = false;
    bool fresh = bits != whole_number_bits_, topCleared = false;
    for (SinkBuffer2D* b : {&whole_top_buf_, &whole_more_buf_}) {
        if (own) break;
        const SinkBuffer2D before = *b;
        if (!Ensure(*b, bytes, nullptr, true)) return false;
        // A new buffer starts with no mark and no count.
        if (b->name != before.name || b->capacity != before.capacity) {
            gl.glClearNamedBufferData(b->name, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
            fresh = true;
            topCleared = topCleared || b == &whole_top_buf_;
        }
    }
    // The words the first half was laid into are gone.
    if (source.continued && (fresh || own)) return false;
    if (!EnsureWholeLeftList(std::min(count, kWholePartTriangles))) return false;
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 23, whole_left_buf_.name);
    if (whole_uv_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &whole_uv_tex_);
    if (whole_corner_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &whole_corner_tex_);
    if (whole_corner4_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &whole_corner4_tex_);
    if (whole_uv_tex_ == 0 || whole_corner_tex_ == 0 || whole_corner4_tex_ == 0) return false;
    // This frame's mark: the words of earlier frames lie below it, unless
    // the marks ran out or the numbers' width changed.
    if (!own && !source.continued && (fresh || ++whole_mark_ >= (1u << (32 - bits)))) {
        if (!topCleared)
            gl.glClearNamedBufferData(whole_top_buf_.name, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        whole_mark_ = 1;
    }
    if (!own) whole_number_bits_ = bits;
    const GLuint mark = own ? source.mark : whole_mark_ << bits;
    gl.glTextureBuffer(whole_uv_tex_, GL_RG32F, source.uvBuffer);
    gl.glTextureBuffer(whole_corner_tex_, GL_R32UI, source.cornerBuffer);
    gl.glBindTextureUnit(kLoopUVUnit, whole_uv_tex_);
    gl.glBindTextureUnit(kCornerUnit, whole_corner_tex_);
    gl.glTextureBuffer(whole_corner4_tex_, GL_RGBA32UI, source.cornerBuffer);
    gl.glBindTextureUnit(kCornerFourUnit, whole_corner4_tex_);
    if (source.moving) {
        if (whole_flags_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &whole_flags_tex_);
        if (whole_flags_tex_ == 0) return false;
        gl.glTextureBuffer(whole_flags_tex_, GL_R32F, loop_flags_buf_.name);
        gl.glBindTextureUnit(kLoopFlagUnit, whole_flags_tex_);
    }
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, own ? source.top : whole_top_buf_.name, 0, GLsizeiptr(bytes));
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 20, own ? source.more : whole_more_buf_.name, 0,
                         GLsizeiptr(bytes));
    // The hidden polygons' flags are the mask's (see LoopFlagPassInput).
    const GLuint p = source.moving      ? shaders_.fillWholeLaidMoving
                     : source.anyHidden ? shaders_.fillWholeLaid
                                        : shaders_.fillWholeLaidShown;
    gl.glProgramUniform1ui(p, 1, uint32_t(rangeCount));
    gl.glProgramUniform1f(p, 2, float(width));
    gl.glProgramUniform1f(p, 3, float(height));
    gl.glProgramUniform1ui(p, 4, mark);
    gl.glProgramUniform1i(p, 6, int(std::min<uint32_t>(limits_.laidWholeBox, 64)));
    gl.glProgramUniform1ui(p, 7, uint32_t(std::min<uint64_t>(loops, 0xFFFFFFFFu)));
    gl.glProgramUniform1ui(p, 8, kLaidRunsPerGroup);
    gl.glProgramUniform1ui(p, 10, uint32_t(source.cornerCount / 4 * 4));
    if (source.moving) {
        // The list of the triangles laid anew is read and written only by
        // a move's lay apart and by its frames' lays of that list (see
        // opengl_renderer_2d_shifted_move.cpp), which bind it; the moved
        // words only by the lay apart.
        const GLuint fallback = ctx_->FallbackStorageBuffer();
        if (source.layWhich == 0 && !source.listed) gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 24, fallback);
        const bool apart = source.layWhich != 0 && source.movedTop != 0 && source.movedMore != 0;
        if (apart) {
            gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 21, source.movedTop, 0, GLsizeiptr(bytes));
            gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 22, source.movedMore, 0, GLsizeiptr(bytes));
        } else {
            gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 21, fallback);
            gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 22, fallback);
        }
        gl.glProgramUniform1ui(p, 11, apart ? source.layWhich : 0u);
        gl.glProgramUniform1ui(p, 12, source.listRoom);
    }
    gl.glProgramUniform1ui(shaders_.fillCounted, 0, uint32_t(width));
    gl.glProgramUniform1ui(shaders_.fillCounted, 1, mark);
    // Those left to the rasteriser write nothing but the two words.
    static constexpr GLenum kNoColour[1] = {GL_NONE};
    gl.glNamedFramebufferDrawBuffers(draw_fbo_, 1, kNoColour);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_BLEND);
    // Each pixel keeps the highest number whichever part comes first.
    for (uint64_t first = source.from; first < count; first += kWholePartTriangles) {
        const uint64_t n = std::min(kWholePartTriangles, count - first);
        gl.glClearNamedBufferSubData(whole_left_buf_.name, GL_R32UI, 0, 4, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        gl.glUseProgram(p);
        gl.glProgramUniform1ui(p, 0, uint32_t(n));
        gl.glProgramUniform1ui(p, 5, uint32_t(first));
        uint32_t gx = 0, gy = 0;
        // A list is laid a triangle a lane.
        if (source.listed)
            DispatchGroups(n, gx, gy);
        else
            DispatchGroups((n + 4 * kLaidRunsPerGroup - 1) / (4 * kLaidRunsPerGroup), gx, gy);
        gl.glProgramUniform1ui(p, 9, source.listed ? 2u : 0u);
        gl.glDispatchCompute(gx, gy, 1);
        gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
        // The corners of those left to the rasteriser, in a buffer made for
        // as many as the pass left (the software rasteriser has run the
        // dispatch by now: the count is read without a wait).
        GLuint left = 0;
        gl.glGetNamedBufferSubData(whole_left_buf_.name, 0, 4, &left);
        if (!EnsureKeptCorners(std::min<uint64_t>(left, n))) {
            static constexpr GLenum kColour[1] = {GL_COLOR_ATTACHMENT0};
            gl.glNamedFramebufferDrawBuffers(draw_fbo_, 1, kColour);
            return false;
        }
        gl.glProgramUniform1ui(p, 9, 1u);
        gl.glDispatchCompute(kLeftGroups, 1, 1);
        gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
        gl.glUseProgram(shaders_.fillCounted);
        gl.glBindVertexArray(vao_kept_);
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, fill_command_buf_.name);
        gl.glDrawArraysIndirect(GL_TRIANGLES, nullptr);
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
        ++stats_.triangleDraws;
        gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    gl.glBindTextureUnit(kLoopUVUnit, 0);
    gl.glBindTextureUnit(kCornerUnit, 0);
    gl.glBindTextureUnit(kCornerFourUnit, 0);
    if (source.moving) gl.glBindTextureUnit(kLoopFlagUnit, 0);
    if (own || source.unresolved) {
        static constexpr GLenum kColour[1] = {GL_COLOR_ATTACHMENT0};
        gl.glNamedFramebufferDrawBuffers(draw_fbo_, 1, kColour);
        return true;
    }
    ResolveLaidWords(source.resolve, width, mark, (1u << bits) - 1u, source.keepLayers ? 1 : 0);
    return true;
}

void OpenGLRenderer2D::ResolveLaidWords(GLuint resolve, int width, uint32_t mark, uint32_t numberMask,
                                        int keepLayers) {
    const auto& gl = Gl();
    static constexpr GLenum kColorBuffer[1] = {GL_COLOR_ATTACHMENT0};
    gl.glNamedFramebufferDrawBuffers(draw_fbo_, 1, kColorBuffer);
    gl.glDepthMask(GL_FALSE);
    gl.glEnable(GL_STENCIL_TEST);
    gl.glStencilMask(0xFF);
    gl.glStencilFunc(GL_ALWAYS, 0, 0xFF);
    gl.glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    gl.glProgramUniform1ui(resolve, 1, uint32_t(width));
    gl.glProgramUniform1ui(resolve, 2, mark);
    gl.glProgramUniform1ui(resolve, 3, numberMask);
    // The counts kept for a later frame that resolves the same words (see
    // laid_words_key_), or read from there.
    const uint64_t bytes = uint64_t(std::max(width, 1)) * uint64_t(std::max(height_, 1)) * 4;
    if (keepLayers != 0 && (width != width_ || !Ensure(whole_kept_more_buf_, bytes, nullptr, true))) keepLayers = 0;
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 21,
                        keepLayers != 0 ? whole_kept_more_buf_.name : ctx_->FallbackStorageBuffer());
    gl.glProgramUniform1ui(resolve, 4, uint32_t(keepLayers));
    gl.glUseProgram(resolve);
    gl.glBindVertexArray(vao_empty_);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glDepthMask(GL_TRUE);
    gl.glFlush();
}

}  // namespace vesk_uv::render
