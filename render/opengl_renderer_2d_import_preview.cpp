// The UV view's import preview: a mesh read but not yet taken in is shown
// from its own UVs (the buffer's storage where the driver allows it, as the
// big lists are) and a triangle list made for it in one pass on the team,
// laid down by the dense fill's compute pass. Its pixels are the full
// image's plain fill (the same triangles, numbers, lights and fill rule);
// what needs the topology (wire, borders, halo, overlays) comes with the
// full image.
#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "render/opengl_context.h"
#include "render/opengl_renderer_2d.h"
#include "ui/settings/app_settings.h"

namespace vesk_uv::render {

namespace {

// The texture mode Render2D would use with this renderer's textures.
bool PlainFillLook(const ImportPreviewLook2D& look, bool haveCustomTexture) {
    if (look.mode != kUVOverlayShaded || look.boundsWarning) return false;
    if (look.settings != nullptr && look.settings->color_by_object) return false;
    const int texMode = RequestedTextureMode2D(look.settings);
    return texMode == 0 || (texMode == 3 && !haveCustomTexture);
}

}  // namespace

bool OpenGLRenderer2D::ShowImportPreview(const SharedMesh& mesh, const ImportPreviewLook2D& look) {
    // The laying pass follows the software rasteriser's rules and is the
    // only way drawn here.
    if (mesh.P == 0 || !PlainFillLook(look, custom_tex_ != 0) || !software_raster_ || limits_.laidWholeBox == 0 ||
        shaders_.fillWholeLaid == 0 || shaders_.fillPreviewResolve == 0 || !Current())
        return false;
    ImportPreviewState2D& ip = import_preview_;
    // A list the driver may still read is not written again.
    UnwrapList(ip.corners, ip.cornersWrapped);
    UnwrapList(ip.flags, ip.flagsWrapped);
    UnwrapList(ip.uvs, ip.uvsWrapped);
    const bool lists = BuildImportPreviewLists2D(mesh, look.relief, ip.lists);
    if (lists) {
        const uint64_t L = mesh.L;
        if (!StoreList(ip.uvs, ip.uvsWrapped, mesh.uvs.data(), 8 * L, false) ||
            !StoreList(ip.corners, ip.cornersWrapped, ip.lists.corners.data(), 12 * ip.lists.triangles, false) ||
            !StoreList(ip.flags, ip.flagsWrapped, ip.lists.loopFlags.data(), 4 * L, false)) {
            ip.lists.triangles = 0;
            UnwrapList(ip.corners, ip.cornersWrapped);
            UnwrapList(ip.flags, ip.flagsWrapped);
            UnwrapList(ip.uvs, ip.uvsWrapped);
            return false;
        }
        ip.loops = L;
    } else {
        // Polygons without UVs to draw (none read, or sizes that need more
        // corners than there are): the layout shows empty, as it will.
        ip.lists.triangles = 0;
        ip.loops = 0;
    }
    ip.active = true;
    ++ip.generation;
    // The frame of the mesh shown before is not carried on.
    budget_ = BudgetedFrame2D{};
    rt_dirty_ = true;
    return true;
}

void OpenGLRenderer2D::ClearImportPreview() {
    ImportPreviewState2D& ip = import_preview_;
    if (!ip.active) return;
    ip.active = false;
    // The mesh's own UVs are about to be taken (and written): the buffer
    // that is their storage goes now, after the draws that read it.
    UnwrapList(ip.uvs, ip.uvsWrapped);
    UnwrapList(ip.corners, ip.cornersWrapped);
    UnwrapList(ip.flags, ip.flagsWrapped);
    ip.lists.triangles = 0;
    rt_dirty_ = true;
    cache_valid_ = false;
}

void OpenGLRenderer2D::DrawImportPreviewFrame(const Render2DArgs& args, const ConstantBufferUV2D& block) {
    const auto& gl = Gl();
    ImportPreviewState2D& ip = import_preview_;
    const int width = args.width, height = args.height;
    stats_ = FrameStats2D{};
    draw_fbo_ = fbo_;
    laid_frame_ = false;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl.glViewport(0, 0, width, height);
    for (GLenum cap : {GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_BLEND}) gl.glDisable(cap);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glStencilMask(0xFF);
    gl.glDepthRangef(0.0f, 1.0f);
    const float clear[4] = {0, 0, 0, 0};
    gl.glClearNamedFramebufferfv(fbo_, GL_COLOR, 0, clear);
    gl.glClearNamedFramebufferfi(fbo_, GL_DEPTH_STENCIL, 0, 0.0f, 0);
    const uint64_t T = ip.lists.triangles;
    struct Range {
        uint32_t firstTriangle, start;
    } const whole{0, 0};
    if (T != 0 && Ensure(fill_ranges_buf_, sizeof whole, &whole, true) &&
        Ensure(fill_command_buf_, 16 * 5, nullptr, true)) {
        const GLuint fallback = ctx_->FallbackStorageBuffer();
        gl.glNamedBufferSubData(ubo_, 0, sizeof block, &block);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo_);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, ip.uvs.name);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, fallback);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, ip.flags.name);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, ip.corners.name);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, fill_ranges_buf_.name);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 13, fill_command_buf_.name);
        LaidSource2D source;
        source.uvBuffer = ip.uvs.name;
        source.loops = ip.loops;
        source.cornerBuffer = ip.corners.name;
        source.cornerCount = 3 * T;
        source.anyHidden = ip.lists.anyHidden;
        source.resolve = shaders_.fillPreviewResolve;
        if (LaidWholeFill(width, height, 1, T, source)) {
            stats_.trianglesDrawn = T;
            stats_.centreFill = stats_.wholeLaid = stats_.shadedFill = true;
            if (args.showOverlap) {
                // Where two layers or more meet, as the full image shows it.
                gl.glEnable(GL_BLEND);
                gl.glBlendEquation(GL_FUNC_ADD);
                gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                gl.glDisable(GL_DEPTH_TEST);
                gl.glDepthMask(GL_FALSE);
                gl.glEnable(GL_STENCIL_TEST);
                gl.glStencilMask(0);
                gl.glStencilFunc(GL_LEQUAL, 2, 0xFF);
                gl.glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
                gl.glUseProgram(shaders_.overlap);
                gl.glBindVertexArray(vao_empty_);
                gl.glDrawArrays(GL_TRIANGLES, 0, 3);
            }
        }
        gl.glBindVertexArray(0);
        gl.glUseProgram(0);
        gl.glDepthMask(GL_TRUE);
        gl.glStencilMask(0xFF);
        gl.glDisable(GL_STENCIL_TEST);
        gl.glDisable(GL_BLEND);
        gl.glDisable(GL_DEPTH_TEST);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ip.drawnGeneration = ip.generation;
}

}  // namespace vesk_uv::render
