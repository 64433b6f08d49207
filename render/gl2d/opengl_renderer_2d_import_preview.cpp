// The UV view's import preview: a mesh read but not yet taken in is shown
// from its own UVs (the buffer's storage where the driver allows it, as the
// big lists are) and a triangle list made for it in one pass on the team.
// Its fill is laid down on the team into the dense fill's words (at a
// million quads about 31-34 ms from the call to the image against 36-47 ms
// through the dense fill's compute pass, at about the same CPU time), the
// few triangles it leaves drawn by the rasteriser into the same words, and
// resolved by the dense fill's resolve. Its pixels are the full image's
// plain fill (the same triangles, numbers, lights and fill rule); what needs
// the topology (wire, borders, halo, overlays) comes with the full image.
#include <algorithm>
#include <bit>

#include "core/mesh/shared_mesh.h"
#include "render/gl2d/gl_frame_state_2d.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/uv2d/laid_fill_words_2d.h"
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
    // Both ways of laying the fill down follow the software rasteriser's
    // rules; nothing else is drawn here.
    if (mesh.P == 0 || !PlainFillLook(look, custom_tex_ != 0) || !software_raster_ || limits_.laidWholeBox == 0 ||
        shaders_.fillWholeLaid == 0 || shaders_.fillPreviewResolve == 0 || shaders_.fillPreviewQuadsResolve == 0 ||
        !Current())
        return false;
    ImportPreviewState2D& ip = import_preview_;
    // A list the driver may still read is not written again.
    UnwrapImportPreviewLists();
    // Quads alone take their short form where the team lays the fill down
    // (the compute pass reads the corner list).
    const bool lists = BuildImportPreviewLists2D(mesh, look.relief, ip.lists, limits_.previewOnTeam);
    if (lists) {
        const uint64_t L = mesh.L;
        const ImportPreviewLists2D& li = ip.lists;
        // The corners (or the quads' cut bits) at 9, the flags (a loop's or
        // a quad's) at 4, as the resolve reads them.
        const void* corners = li.quads ? static_cast<const void*>(li.splitBits.data()) : li.corners.data();
        const uint64_t cornerBytes = li.quads ? 4 * li.splitBits.size() : 12 * li.triangles;
        const void* flags = li.quads ? static_cast<const void*>(li.polyFlags.data()) : li.loopFlags.data();
        const uint64_t flagBytes = li.quads ? 4 * li.polyFlags.size() : 4 * L;
        if (!StoreList(ip.uvs, ip.uvsWrapped, mesh.uvs.data(), 8 * L, false) ||
            !StoreList(ip.corners, ip.cornersWrapped, corners, cornerBytes, false) ||
            !StoreList(ip.flags, ip.flagsWrapped, flags, flagBytes, false)) {
            ip.lists.triangles = 0;
            UnwrapImportPreviewLists();
            return false;
        }
        ip.loops = L;
        ip.uvData = mesh.uvs.data();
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

void OpenGLRenderer2D::UnwrapImportPreviewLists() {
    ImportPreviewState2D& ip = import_preview_;
    UnwrapList(ip.corners, ip.cornersWrapped);
    UnwrapList(ip.flags, ip.flagsWrapped);
    UnwrapList(ip.uvs, ip.uvsWrapped);
}

void OpenGLRenderer2D::ClearImportPreview() {
    ImportPreviewState2D& ip = import_preview_;
    if (!ip.active) return;
    ip.active = false;
    // The mesh's own UVs are about to be taken (and written): the buffer
    // that is their storage goes now, after the draws that read it, and no
    // texture keeps it.
    if (Current() && Gl().glTextureBuffer != nullptr)
        for (GLuint tex : {whole_uv_tex_, whole_corner_tex_, whole_corner4_tex_})
            if (tex != 0) Gl().glTextureBuffer(tex, GL_R32UI, 0);
    UnwrapImportPreviewLists();
    UnwrapList(ip.topBuf, ip.topWrapped);
    UnwrapList(ip.moreBuf, ip.moreWrapped);
    // The lists go with the preview: kept, a big mesh's lists stayed with
    // the window after a small mesh came in. No wait for the driver here:
    // a list it drew from in place was waited for as it was unwrapped, and
    // a copied one is the driver's own (a GPU would stall on a finish).
    ip.lists = ImportPreviewLists2D{};
    ip.lists.triangles = 0;
    ip.uvData = nullptr;
    rt_dirty_ = true;
    cache_valid_ = false;
}

void OpenGLRenderer2D::PrimeImportPreview() {
    ImportPreviewState2D& ip = import_preview_;
    if (ip.primed || ip.active || !Current()) return;
    ip.primed = true;
    const MirrorReadsScope2D reads(mirror_reads_, Gl());
    // Three triangles, then three quads (each form's resolve): one far below
    // a pixel (laid down by the team), one wider than the team takes and one
    // across the view's edge (both left to the rasteriser), over two layers
    // (the overlap stripes).
    SharedMesh meshes[2];
    for (int q = 0; q < 2; ++q) {
        SharedMesh& m = meshes[q];
        MeshTopology3D* t = m.EditTopology();
        const int32_t n = 3 + q;
        t->positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        for (int k = 0; k < 3; ++k) {
            t->poly_sizes.push_back(n);
            for (int32_t c = 0; c < n; ++c) t->loop_verts.push_back(c);
        }
        m.V = 4;
        m.L = uint32_t(3 * n);
        m.P = 3;
        m.SealTopology();
        const float small[4][2] = {{0.5f, 0.5f}, {0.5004f, 0.5f}, {0.5004f, 0.5004f}, {0.5f, 0.5004f}};
        const float wide[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}};
        const float across[4][2] = {{-0.5f, 0.2f}, {0.6f, 0.2f}, {0.6f, 0.6f}, {-0.5f, 0.6f}};
        for (const auto* corners : {small, wide, across})
            for (int32_t c = 0; c < n; ++c) m.uvs.insert(m.uvs.end(), {corners[c][0], corners[c][1]});
    }
    // Into a small target of the view's formats (what the programs' code
    // depends on), so that the image shown and its state stay as they are.
    constexpr int kSide = 32;
    GLuint color = 0, depth = 0, fbo = 0;
    const BudgetedFrame2D budget = budget_;
    const bool dirty = rt_dirty_, valid = cache_valid_, rendered = rendered_;
    const FrameStats2D stats = stats_;
    if (MakeColorTarget(kSide, kSide, color, depth, fbo))
        for (const SharedMesh& m : meshes) {
            if (!ShowImportPreview(m, {})) break;
            Render2DArgs args;
            args.camera.FrameBounds(0.0f, 1.0f, 0.0f, 1.0f, ImVec2(float(kSide), float(kSide)));
            args.width = args.height = kSide;
            args.showOverlap = args.relief3D = true;
            UV2DFrameState st{&preview_, metrics_.extent, metrics_.meanEdgeLength, object_color_count_, 0};
            ConstantBufferUV2D block;
            FillConstantBufferUV2D(args, LoadUV2DPaletteFromTheme(), st, block);
            DrawImportPreviewFrame(args, block, fbo);
            ClearImportPreview();
        }
    ctx_->DeleteFramebufferSafe(fbo);
    ctx_->DeleteTextureSafe(color);
    ctx_->DeleteTextureSafe(depth);
    budget_ = budget;
    rt_dirty_ = dirty;
    cache_valid_ = valid;
    rendered_ = rendered;
    stats_ = stats;
}

bool OpenGLRenderer2D::LaidPreviewFill(int width, int height, const ConstantBufferUV2D& block) {
    const auto& gl = Gl();
    ImportPreviewState2D& ip = import_preview_;
    const uint64_t T = ip.lists.triangles;
    // The number takes the low bits of a word, one bit above them marks it.
    const uint32_t bits = uint32_t(std::bit_width(T));
    if (T == 0 || bits >= 32 || ip.uvData == nullptr || shaders_.fillCounted == 0) return false;
    const uint32_t mark = 1u << bits;
    LaidView2D view;
    view.offsetX = block.CanvasOffset[0];
    view.offsetY = block.CanvasOffset[1];
    view.zoom = block.Zoom;
    view.canvasW = block.CanvasSize[0];
    view.canvasH = block.CanvasSize[1];
    view.width = width;
    view.height = height;
    view.widestBox = int(std::min<uint32_t>(limits_.laidWholeBox, 64));
    // The words the last frame's resolve read are written again.
    UnwrapList(ip.topBuf, ip.topWrapped);
    UnwrapList(ip.moreBuf, ip.moreWrapped);
    const ImportPreviewLists2D& li = ip.lists;
    LaidTriangles2D tris;
    tris.count = T;
    if (li.quads) {
        tris.splitBits = li.splitBits.data();
        tris.polyFlags = li.anyHidden ? li.polyFlags.data() : nullptr;
    } else {
        tris.corners = li.corners.data();
        tris.loopFlags = li.anyHidden ? li.loopFlags.data() : nullptr;
    }
    LayFillWords2D(view, ip.uvData, ip.loops, tris, mark, ip.top, ip.more, ip.left);
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    auto store = [&](SinkBuffer2D& b, bool& wrapped, const void* data) {
        wrapped = ctx_->WrapsClientMemory() && ctx_->WrapClientMemory(b.name, b.capacity, data, bytes);
        return wrapped || Ensure(b, bytes, data, true);
    };
    if (!store(ip.topBuf, ip.topWrapped, ip.top.data()) || !store(ip.moreBuf, ip.moreWrapped, ip.more.data()))
        return false;
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, ip.topBuf.name, 0, GLsizeiptr(bytes));
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 20, ip.moreBuf.name, 0, GLsizeiptr(bytes));
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_BLEND);
    if (!ip.left.empty()) {
        // Their corners as the counted pass reads them (a hidden polygon's
        // are never left).
        struct KeptCorner {
            float u, v, lightAndFlags;
            uint32_t triangle;
        };
        std::vector<KeptCorner> kept;
        kept.reserve(3 * ip.left.size());
        for (uint32_t t : ip.left)
            for (int k = 0; k < 3; ++k) {
                uint32_t tri[3];
                if (li.quads)
                    QuadTriangleCorners2D(li.splitBits.data(), t, tri);
                else
                    std::copy_n(li.corners.data() + 3 * size_t(t), 3, tri);
                const uint32_t l = tri[k];
                const bool in = l < ip.loops;
                kept.push_back({in ? ip.uvData[2 * size_t(l)] : 0.0f, in ? ip.uvData[2 * size_t(l) + 1] : 0.0f, 0.0f, t});
            }
        if (!Ensure(fill_kept_buf_, kept.size() * sizeof(KeptCorner), kept.data(), true)) return false;
        BindKeptCorners();
        static constexpr GLenum kNoColour[1] = {GL_NONE};
        gl.glNamedFramebufferDrawBuffers(draw_fbo_, 1, kNoColour);
        gl.glProgramUniform1ui(shaders_.fillCounted, 0, uint32_t(width));
        gl.glProgramUniform1ui(shaders_.fillCounted, 1, mark);
        gl.glUseProgram(shaders_.fillCounted);
        gl.glBindVertexArray(vao_kept_);
        gl.glDrawArrays(GL_TRIANGLES, 0, GLsizei(kept.size()));
        ++stats_.triangleDraws;
        gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    ResolveLaidWords(li.quads ? shaders_.fillPreviewQuadsResolve : shaders_.fillPreviewResolve, width, mark,
                     mark - 1u);
    return true;
}

void OpenGLRenderer2D::DrawImportPreviewFrame(const Render2DArgs& args, const ConstantBufferUV2D& block,
                                              GLuint target) {
    const auto& gl = Gl();
    ImportPreviewState2D& ip = import_preview_;
    const int width = args.width, height = args.height;
    stats_ = FrameStats2D{};
    draw_fbo_ = target;
    laid_frame_ = false;
    BeginFrameTarget2D(gl, target, width, height);
    ClearFrameTarget2D(gl, target);
    const uint64_t T = ip.lists.triangles;
    struct Range {
        uint32_t firstTriangle, start;
    } const whole{0, 0};
    if (T != 0) {
        const GLuint fallback = ctx_->FallbackStorageBuffer();
        gl.glNamedBufferSubData(ubo_, 0, sizeof block, &block);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo_);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, ip.uvs.name);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, fallback);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, ip.flags.name);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, ip.corners.name);
        // Laid down on the team, or by the dense fill's compute pass.
        bool laid = false;
        // (The team's rounding holds for views of up to 16384 pixels a side.)
        if ((limits_.previewOnTeam || ip.lists.quads) && width <= 16384 && height <= 16384) {
            laid = LaidPreviewFill(width, height, block);
        } else if (!ip.lists.quads && Ensure(fill_ranges_buf_, sizeof whole, &whole, true) &&
                   Ensure(fill_command_buf_, 16 * 5, nullptr, true)) {
            gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, fill_ranges_buf_.name);
            gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 13, fill_command_buf_.name);
            LaidSource2D source;
            source.uvBuffer = ip.uvs.name;
            source.loops = ip.loops;
            source.cornerBuffer = ip.corners.name;
            source.cornerCount = 3 * T;
            source.anyHidden = ip.lists.anyHidden;
            source.resolve = shaders_.fillPreviewResolve;
            laid = LaidWholeFill(width, height, 1, T, source);
        }
        if (laid) {
            stats_.trianglesDrawn = T;
            stats_.centreFill = stats_.wholeLaid = stats_.shadedFill = true;
            if (args.showOverlap) {
                // Where two layers or more meet, as the full image shows it.
                StencilTestOverlay2D(gl, GL_LEQUAL, 2);
                gl.glUseProgram(shaders_.overlap);
                gl.glBindVertexArray(vao_empty_);
                gl.glDrawArrays(GL_TRIANGLES, 0, 3);
            }
        }
        EndFramePasses2D(gl);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ip.drawnGeneration = ip.generation;
}

}  // namespace vesk_uv::render
