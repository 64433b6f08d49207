// Shading the shown 3D image's surface again from its stored pixels (see
// ReshadeSource3D): the targets the lanes' merge keeps them in, when it
// applies, and the pass.
#include <cstring>

#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl3d/surface_target_state_3d.h"
#include "render/opengl_context.h"

namespace vesk_uv::render {

bool OpenGLRenderer3D::EnsureSurfaceIdTargets() {
    if (surfaceIds_ != 0 && surfaceIdsWidth_ == width_ && surfaceIdsHeight_ == height_) return true;
    ReleaseSurfaceIdTargets();
    if (!Usable() || width_ <= 0 || height_ <= 0) return false;
    const auto& gl = context_->Window().Procs();
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &surfaceIds_);
    gl.glTextureStorage2D(surfaceIds_, 1, GL_RGBA32UI, width_, height_);
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &surfaceNormals_);
    gl.glTextureStorage2D(surfaceNormals_, 1, GL_RGBA32F, width_, height_);
    for (GLuint t : {surfaceIds_, surfaceNormals_}) {
        gl.glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    if (surfaceIds_ == 0 || surfaceNormals_ == 0) {
        ReleaseSurfaceIdTargets();
        return false;
    }
    surfaceIdsWidth_ = width_;
    surfaceIdsHeight_ = height_;
    return true;
}

void OpenGLRenderer3D::ReleaseSurfaceIdTargets() {
    if (context_ != nullptr) {
        context_->DeleteTextureSafe(surfaceIds_);
        context_->DeleteTextureSafe(surfaceNormals_);
    }
    surfaceIds_ = surfaceNormals_ = 0;
    surfaceIdsWidth_ = surfaceIdsHeight_ = 0;
    reshade_.valid = false;
}

void OpenGLRenderer3D::KeepReshadeSource(const ConstantBuffer3D& cb, GLuint colour, GLuint depth) {
    reshade_.valid = colour != 0 && depth != 0 && surfaceIds_ != 0;
    reshade_.colour = colour;
    reshade_.depth = depth;
    std::memcpy(reshade_.worldViewProj, cb.WorldViewProj, sizeof reshade_.worldViewProj);
    std::memcpy(reshade_.eye, cb.EyePos, sizeof reshade_.eye);
    std::memcpy(reshade_.viewport, cb.ViewportSize, sizeof reshade_.viewport);
}

bool OpenGLRenderer3D::CanReshade(const ConstantBuffer3D& cb, ShadingMode mode, int width, int height) const {
    if (!reshadeOn_ || !reshade_.valid || preview_.active || mode == ShadingMode::Wireframe) return false;
    // The plain program's image only: the full one reads UVs, textures and
    // rest records the stored pixels do not hold.
    const bool plain = plainSurface_ && shaders_.solidPlain != 0 && cb.OverlayMode == 0 && cb.TextureMode == 0 &&
                       cb.NormalMapMode <= 0;
    return plain && shaders_.surfaceReshade != 0 && emptyVAO_ != 0 && surfaceIds_ != 0 &&
           surfaceIdsWidth_ == width && surfaceIdsHeight_ == height && width == width_ && height == height_ &&
           reshade_.colour == colorTex_ && reshade_.depth == depthTex_ && shared_ && shared_->indexBuffer != 0 &&
           selBuf_.name != 0 && pnBuf_.name != 0 && counts_.indices != 0 &&
           std::memcmp(cb.WorldViewProj, reshade_.worldViewProj, sizeof reshade_.worldViewProj) == 0 &&
           std::memcmp(cb.EyePos, reshade_.eye, sizeof reshade_.eye) == 0 &&
           std::memcmp(cb.ViewportSize, reshade_.viewport, sizeof reshade_.viewport) == 0;
}

void OpenGLRenderer3D::DrawReshadedSurface(const gl::GlRenderProcs& gl) {
    // The frame block, object colours and band are bound as for a draw of
    // the surface; the stored pixels and the codes and indices they index.
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, selBuf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, shared_->indexBuffer);
    const GLuint textures[3] = {surfaceIds_, surfaceNormals_, reshade_.depth};
    for (GLuint i = 0; i < 3; ++i) {
        gl.glBindTextureUnit(2 + i, textures[i]);
        gl.glBindSampler(2 + i, 0);
    }
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_ALWAYS);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
    gl.glUseProgram(shaders_.surfaceReshade);
    gl.glBindVertexArray(emptyVAO_);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    for (GLuint i = 0; i < 3; ++i) gl.glBindTextureUnit(2 + i, 0);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, 0);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, 0);
    gl.glDepthFunc(GL_LEQUAL);
}

void OpenGLRenderer3D::WarmReshade() {
    // The rasteriser compiles a program's pixel code for its targets and
    // state at its first draw, on the drawing thread (10-20 ms on the UI
    // thread at the first change shaded again, seen in a profile of Select
    // All): one pixel shaded into the back target, which holds no image
    // between frames, moves that to the frame whose image the lanes kept.
    if (reshadeWarm_ || !reshade_.valid || budget_.active || ImageInFlight() || !shared_ ||
        shared_->indexBuffer == 0 || selBuf_.name == 0 || !EnsureBackTarget())
        return;
    const auto& gl = context_->Window().Procs();
    BindSurfaceTarget3D(gl, backFbo_, 1, 1);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, frameUBO_);
    const GLuint fallback = context_->FallbackStorageBuffer();
    for (GLuint i = 5; i <= 8; ++i) gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, fallback);
    DrawReshadedSurface(gl);
    gl.glUseProgram(0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    reshadeWarm_ = true;
}

}  // namespace vesk_uv::render
