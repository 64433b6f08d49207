// A big layout's island borders and mesh holes laid per pixel by a compute
// pass, for the software rasteriser only: drawn as quads, each segment's
// corners are shaded, clipped and binned on the drawing thread (the UI
// thread), 8-15 ms a frame for the 21k segments of a 1M-triangle layout,
// in every frame that draws the view anew (a selection change, each frame
// of a move). The pass runs on all of the rasteriser's threads; the resolve
// blends the words over the view once.
#include <algorithm>

#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/uv2d/border_quads_2d.h"

namespace vesk_uv::render {

namespace {

// As the selected edges' pass: the rasteriser sets each work group up on its
// own, so a few hundred take all of its threads.
constexpr uint64_t kBorderSplatGroups = 512;
// The units the pass reads the loop UVs and flags from (BindMeshTexels), and
// the corners' words.
constexpr GLuint kBorderCornerUnit = 12;
constexpr uint64_t kCornerWords = sizeof(BorderQuadVertex) / 4;

}  // namespace

bool OpenGLRenderer2D::BordersCanBeLaid(uint64_t segments) const {
    return software_raster_ && limits_.layBordersFrom != 0 && segments >= limits_.layBordersFrom &&
           shaders_.borderSplat != 0 && shaders_.borderSplatResolve != 0 && Gl().glTextureBuffer != nullptr &&
           width_ > 0 && height_ > 0 && shared_ != nullptr;
}

bool OpenGLRenderer2D::LayBorders(const SinkBuffer2D& list, uint64_t segments) {
    const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
    if (list.name == 0 || segments == 0 || segments > 0xFFFFFFFFull / (6 * kCornerWords) ||
        !Ensure(border_splat_buf_, 2 * pixels * 4, nullptr, true))
        return false;
    const auto& gl = Gl();
    GLint texels = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    if (segments * 6 * kCornerWords > uint64_t(std::max(texels, 0)) || !BindMeshTexels()) return false;
    if (border_corner_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &border_corner_tex_);
    if (border_corner_tex_ == 0) {
        UnbindMeshTexels();
        return false;
    }
    gl.glTextureBuffer(border_corner_tex_, GL_R32UI, list.name);
    gl.glBindTextureUnit(kBorderCornerUnit, border_corner_tex_);
    const GLuint zero = 0;
    gl.glClearNamedBufferSubData(border_splat_buf_.name, GL_R32UI, 0, GLsizeiptr(2 * pixels * 4), GL_RED_INTEGER,
                                 GL_UNSIGNED_INT, &zero);
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, border_splat_buf_.name, 0, GLsizeiptr(2 * pixels * 4));
    const GLuint p = shaders_.borderSplat;
    gl.glUseProgram(p);
    gl.glProgramUniform1ui(p, 0, uint32_t(segments));
    gl.glProgramUniform1ui(p, 1, uint32_t(width_));
    gl.glProgramUniform1ui(p, 2, uint32_t(height_));
    gl.glProgramUniform1ui(p, 3,
                           uint32_t(std::min<uint64_t>({loop_count_, shared_->uvBufferBytes / 8, loop_flags_.size()})));
    gl.glDispatchCompute(GLuint(std::min<uint64_t>((segments + 63) / 64, kBorderSplatGroups)), 1, 1);
    gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    UnbindMeshTexels();
    gl.glBindTextureUnit(kBorderCornerUnit, 0);
    return true;
}

// Blended as the quads are (the caller set the overlays' blending).
void OpenGLRenderer2D::ResolveLaidBorders() {
    const auto& gl = Gl();
    const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, border_splat_buf_.name, 0, GLsizeiptr(2 * pixels * 4));
    const GLuint p = shaders_.borderSplatResolve;
    gl.glProgramUniform1ui(p, 0, uint32_t(width_));
    gl.glProgramUniform1ui(p, 1, uint32_t(pixels));
    gl.glUseProgram(p);
    gl.glBindVertexArray(vao_empty_);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace vesk_uv::render
