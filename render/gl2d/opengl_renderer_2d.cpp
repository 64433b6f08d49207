// The OpenGL UV-view renderer: lifecycle, targets, buffer updates and the
// frame.
#include "render/gl2d/opengl_renderer_2d.h"

#include "render/build_alongside.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "diag/crash_logger.h"
#include "io/image_decode.h"
#include "platform/platform_large_buffer.h"
#include "render/gl_shaders.h"
#include "render/opengl_context.h"
#include "render/shared_mesh_triangles.h"
#include "render/uv2d/loop_flags_2d.h"
#include "render/uv2d/selected_side_bits_2d.h"
#include "render/uv2d/spatial_chunks_2d.h"
#include "render/uv2d/stacked_layers_2d.h"
#include "render/uv2d/symbol_checker_2d.h"
#include "render/uv2d/wire_sides_2d.h"
#include "ui/settings/app_settings.h"

namespace vesk_uv::render {

using vesk_uv::diag::CrashLogger;

// --- programs ---------------------------------------------------------------

bool OpenGLShaders2D::Init(const gl::GlRenderProcs& procs, std::string* error) {
    // Drops the programs of an earlier Init first, so their names aren't overwritten while still
    // alive. Each failure below ends in the same Cleanup, so the caller finds either the whole
    // basic set linked or every name at 0.
    Cleanup(&procs);
    struct Entry {
        GLuint* out;
        const char* label;
        const char* vs;
        const char* gs;
        const char* fs;
    };
    // A null third name means there is no geometry stage. Stages are shared between entries:
    // uv_main_2d.vert feeds main, wire, wireThick, haloZeroInside and mainShaded, so a change to
    // its outputs has to suit each fragment program paired with it and the geometry stage of
    // wireThick.
    const Entry entries[] = {
        {&main, "2d_main", "uv_main_2d.vert", nullptr, "uv_main_2d.frag"},
        {&wire, "2d_wire", "uv_main_2d.vert", nullptr, "uv_wire_2d.frag"},
        {&wireThick, "2d_wire_thick", "uv_main_2d.vert", "uv_wire_2d.geom", "uv_wire_2d.frag"},
        {&border, "2d_border", "uv_border_2d.vert", nullptr, "uv_wire_2d.frag"},
        {&overlap, "2d_overlap", "fullscreen_2d.vert", nullptr, "overlap_2d.frag"},
        {&background, "2d_bg_tex", "fullscreen_2d.vert", nullptr, "bg_tex_2d.frag"},
        {&haloSdf, "2d_halo_sdf", "halo_prim_2d.vert", nullptr, "halo_sdf_2d.frag"},
        {&haloZeroInside, "2d_halo_zero_inside", "uv_main_2d.vert", nullptr, "halo_zero_inside_2d.frag"},
        {&haloMark, "2d_halo_mark", "halo_prim_2d.vert", nullptr, "halo_mark_2d.frag"},
        {&haloBand, "2d_halo_band", "fullscreen_2d.vert", nullptr, "halo_band_2d.frag"},
        {&overlayEdge, "2d_overlay_edge", "overlay_edge_2d.vert", nullptr, "overlay_edge_2d.frag"},
        {&overlayMarker, "2d_overlay_marker", "overlay_marker_2d.vert", nullptr, "overlay_marker_2d.frag"},
        {&mainShaded, "2d_main_shaded", "uv_main_2d.vert", nullptr, "uv_main_shaded_2d.frag"},
        {&mainShadedKept, "2d_main_shaded_kept", "uv_kept_fill_2d.vert", nullptr, "uv_main_shaded_kept_2d.frag"},
        {&wireQuad, "2d_wire_quad", "uv_wire_quad_2d.vert", nullptr, "uv_wire_2d.frag"},
        {&wireQuadLean, "2d_wire_quad_lean", "uv_wire_quad_2d.vert", nullptr, "uv_wire_lean_2d.frag"},
        {&fillTriangles, "2d_fill_triangles", "uv_kept_fill_2d.vert", nullptr, "uv_kept_id_2d.frag"},
        {&fillWireResolve, "2d_fill_wire_resolve", "fullscreen_2d.vert", nullptr, "uv_fill_wire_resolve_2d.frag"},
    };
    for (const Entry& e : entries) {
        if (!LinkProgramStages(procs, e.label, e.vs, e.gs, e.fs, *e.out, error)) {
            Cleanup(&procs);
            return false;
        }
    }
    if (!LinkComputeProgram(procs, "uv_wire_gate_2d.comp", wireGate, error)) {
        Cleanup(&procs);
        return false;
    }
    for (auto [name, out] : {std::pair{"uv_fill_centres_2d.comp", &fillCentres},
                             std::pair{"uv_wire_quads_2d.comp", &wireQuads},
                             std::pair{"uv_border_keep_2d.comp", &borderKeep}}) {
        if (!LinkComputeProgram(procs, name, *out, error)) {
            Cleanup(&procs);
            return false;
        }
    }
    // Locations hold for one linked program, so they are looked up after linking, and
    // uStartTriOffset is asked for twice because main and mainShaded may place it differently. A
    // uniform the linker dropped gives -1, which the glUniform calls ignore.
    gatePassLocation = procs.glGetUniformLocation(wireGate, "uPass");
    gateLineCountLocation = procs.glGetUniformLocation(wireGate, "uLineCount");
    gateCommandCountLocation = procs.glGetUniformLocation(wireGate, "uCommandCount");
    startTriLocation = procs.glGetUniformLocation(main, "uStartTriOffset");
    shadedStartTriLocation = procs.glGetUniformLocation(mainShaded, "uStartTriOffset");
    haloCollisionLocation = procs.glGetUniformLocation(haloBand, "uCollision");
    return true;
}

// The programs of the fill the centre pass lays down itself, for the
// software rasteriser only (whose rules it follows). False, with all at 0,
// where one does not link.
bool OpenGLShaders2D::InitLaid(const gl::GlRenderProcs& procs) {
    // The error text stays local. Failing here is no failure of the renderer: Init drops the
    // result, and code that needs one of these programs tests its name for 0, as
    // Update2DOverlayBuffers does with overlayBand.
    std::string error;
    if (LinkProgramStages(procs, "2d_fill_counted", "uv_kept_fill_counted_2d.vert", nullptr,
                          "uv_kept_id_counted_2d.frag", fillCounted, &error) &&
        LinkProgramStages(procs, "2d_fill_counted_tiles", "uv_kept_fill_counted_2d.vert", nullptr,
                          "uv_kept_id_tiles_2d.frag", fillCountedTiles, &error) &&
        LinkComputeProgram(procs, "uv_fill_laid_walk_2d.comp", fillLaidWalk, &error) &&
        LinkProgramStages(procs, "2d_wire_quad_lean_laid", "uv_wire_quad_2d.vert", nullptr,
                          "uv_wire_lean_laid_2d.frag", wireQuadLeanLaid, &error) &&
        LinkProgramStages(procs, "2d_overlap_laid", "fullscreen_2d.vert", nullptr, "overlap_laid_2d.frag",
                          overlapLaid, &error) &&
        LinkComputeProgram(procs, "uv_fill_whole_laid_2d.comp", fillWholeLaid, &error) &&
        LinkComputeProgram(procs, "uv_fill_whole_laid_shown_2d.comp", fillWholeLaidShown, &error) &&
        LinkProgramStages(procs, "2d_fill_whole_resolve", "fullscreen_2d.vert", nullptr,
                          "uv_fill_whole_resolve_2d.frag", fillWholeResolve, &error) &&
        LinkComputeProgram(procs, "uv_fill_whole_laid_moving_2d.comp", fillWholeLaidMoving, &error) &&
        LinkProgramStages(procs, "2d_fill_whole_resolve_moving", "fullscreen_2d.vert", nullptr,
                          "uv_fill_whole_resolve_moving_2d.frag", fillWholeResolveMoving, &error) &&
        LinkComputeProgram(procs, "uv_fill_whole_shift_2d.comp", fillWholeShift, &error) &&
        LinkProgramStages(procs, "2d_fill_preview_resolve", "fullscreen_2d.vert", nullptr,
                          "uv_fill_preview_resolve_2d.frag", fillPreviewResolve, &error) &&
        LinkProgramStages(procs, "2d_fill_preview_quads_resolve", "fullscreen_2d.vert", nullptr,
                          "uv_fill_preview_quads_resolve_2d.frag", fillPreviewQuadsResolve, &error) &&
        LinkComputeProgram(procs, "overlay_edge_splat_2d.comp", overlaySplat, &error) &&
        LinkProgramStages(procs, "2d_overlay_edge_splat_resolve", "fullscreen_2d.vert", nullptr,
                          "overlay_edge_splat_resolve_2d.frag", overlaySplatResolve, &error) &&
        LinkProgramStages(procs, "2d_overlay_edge_band", "fullscreen_2d.vert", nullptr, "overlay_edge_band_2d.frag",
                          overlayBand, &error) &&
        LinkComputeProgram(procs, "uv_border_splat_2d.comp", borderSplat, &error) &&
        LinkProgramStages(procs, "2d_border_splat_resolve", "fullscreen_2d.vert", nullptr,
                          "uv_border_splat_resolve_2d.frag", borderSplatResolve, &error))
        return true;
    // The chain above stops at the first program that fails, so the ones before it hold names and
    // the rest don't. Both end at 0 here, which keeps the set whole or absent. A program added to
    // the chain has to be added to this list and to the one in Cleanup.
    for (GLuint* p : {&fillCounted, &fillCountedTiles, &fillLaidWalk, &wireQuadLeanLaid, &overlapLaid,
                      &fillWholeLaid, &fillWholeLaidShown, &fillWholeResolve, &fillWholeLaidMoving,
                      &fillWholeResolveMoving, &fillWholeShift, &fillPreviewResolve, &fillPreviewQuadsResolve, &overlaySplat,
                      &overlaySplatResolve, &overlayBand, &borderSplat, &borderSplatResolve}) {
        if (*p != 0) procs.glDeleteProgram(*p);
        *p = 0;
    }
    return false;
}

// With null procs the names are set to 0 and nothing is deleted, for the case where no context is
// current to delete them in. A second call finds zeros and does nothing more.
void OpenGLShaders2D::Cleanup(const gl::GlRenderProcs* procs) {
    for (GLuint* p : {&main, &wire, &wireThick, &border, &overlap, &background, &haloSdf, &haloZeroInside, &haloMark,
                      &haloBand, &overlayEdge, &overlayMarker, &mainShaded, &mainShadedKept, &wireGate, &fillCentres,
                      &wireQuad, &wireQuads, &borderKeep, &wireQuadLean, &fillTriangles, &fillWireResolve,
                      &fillCounted, &fillCountedTiles, &fillLaidWalk, &wireQuadLeanLaid, &overlapLaid, &fillWholeLaid,
                      &fillWholeLaidShown, &fillWholeResolve, &fillWholeLaidMoving, &fillWholeResolveMoving,
                      &fillWholeShift, &fillPreviewResolve, &fillPreviewQuadsResolve, &overlaySplat, &overlaySplatResolve,
                      &overlayBand, &borderSplat, &borderSplatResolve}) {
        if (*p != 0 && procs != nullptr && procs->glDeleteProgram != nullptr) procs->glDeleteProgram(*p);
        *p = 0;
    }
    // -1 is the location OpenGL ignores, so a uniform set before the next Init has no effect.
    // Location 0 would be a real uniform of whatever program is in use.
    startTriLocation = shadedStartTriLocation = haloCollisionLocation = -1;
    gatePassLocation = gateLineCountLocation = gateCommandCountLocation = -1;
}

// --- lifecycle ----------------------------------------------------------------

OpenGLRenderer2D::~OpenGLRenderer2D() {
    Cleanup();
    shaders_.Cleanup(nullptr);
}

// Says that a context with a live window exists, not that it is current on this thread. Current
// adds that step and may fail, so driver calls follow Current, while checks before CPU work can do
// with Ready.
bool OpenGLRenderer2D::Ready() const { return ctx_ != nullptr && ctx_->Window().IsInitialized(); }

bool OpenGLRenderer2D::Current() { return Ready() && ctx_->Window().MakeCurrent(); }

// Reads ctx_ without a test: a caller must have seen Ready or Current succeed before.
const gl::GlRenderProcs& OpenGLRenderer2D::Gl() const { return ctx_->Window().Procs(); }

// Before Init there is no context to ask, so the budget is kept as given and Init sets it to 0 if
// the context's paths have no frame budgets. After Init the same rule applies right here.
void OpenGLRenderer2D::SetFrameTriangleBudget(uint64_t triangles) {
    frame_budget_ = ctx_ == nullptr || ctx_->Paths().frameBudgets ? triangles : 0;
}

bool OpenGLRenderer2D::Init(OpenGLContext* context) {
    // Cleanup sets ctx_ to null, so the new context is stored after it. When a later step fails,
    // ctx_ stays set, which lets the Init without arguments try again with the same context.
    Cleanup();
    ctx_ = context;
    if (!Current()) return false;
    const auto& gl = Gl();
    std::string error;
    if (!shaders_.Init(gl, &error)) return false;
    software_raster_ = ctx_->Paths().laidFills;
    if (!ctx_->Paths().frameBudgets) frame_budget_ = 0;
    // The result is dropped on purpose: where one of the laid fill's programs doesn't link, their
    // names are all 0 and the renderer still comes up with the basic set.
    if (software_raster_) shaders_.InitLaid(gl);
    gl.glCreateBuffers(1, &ubo_);
    gl.glNamedBufferData(ubo_, sizeof(ConstantBufferUV2D), nullptr, GL_DYNAMIC_DRAW);
    // One vertex attribute of a vertex array: floats, or unsigned ints read
    // as integers, at an offset of a binding.
    auto attrib = [&](GLuint vao, GLuint location, GLint size, bool integer, GLuint offset, GLuint binding) {
        gl.glEnableVertexArrayAttrib(vao, location);
        // The two calls are not interchangeable. Integers declared as GL_FLOAT would have their
        // bits read as a float, so an island id or a loop index would reach the shader as a tiny,
        // meaningless number.
        if (integer) gl.glVertexArrayAttribIFormat(vao, location, size, GL_UNSIGNED_INT, offset);
        else gl.glVertexArrayAttribFormat(vao, location, size, GL_FLOAT, GL_FALSE, offset);
        gl.glVertexArrayAttribBinding(vao, location, binding);
    };
    // The main pass reads UV, flags and island id from three buffers.
    gl.glCreateVertexArrays(1, &vao_main_);
    // Bindings 0, 1 and 2 are separate buffers, so each offset is 0. No buffer or stride is set
    // here; the vertex array holds the formats alone until something is bound to those bindings.
    attrib(vao_main_, 0, 2, false, 0, 0);
    attrib(vao_main_, 1, 1, false, 0, 1);
    attrib(vao_main_, 2, 1, true, 0, 2);
    gl.glCreateVertexArrays(1, &vao_empty_);
    // The centre pass's kept corners: UV, flags, depth key and flipped test
    // in one 16-byte record.
    gl.glCreateVertexArrays(1, &vao_kept_);
    // Byte ranges of the record: UV in 0 to 7, flags in 8 to 11, and one unsigned int in 12 to 15
    // for the rest. The layout has to stay in step with the program that writes the kept corners,
    // since nothing checks it.
    attrib(vao_kept_, 0, 2, false, 0, 0);
    attrib(vao_kept_, 1, 1, false, 8, 0);
    attrib(vao_kept_, 2, 1, true, 12, 0);
    // The widened wire's corners: position, line data, flags, edge alpha in
    // a 48-byte record.
    gl.glCreateVertexArrays(1, &vao_wire_quad_);
    // The four attributes end at byte 40 of the 48, so the last 8 bytes reach no shader input. The
    // stride still has to be 48, or the second corner would be read from the tail of the first.
    for (auto [location, size, offset] : {std::tuple{0u, 4, 0u}, {1u, 4, 16u}, {2u, 1, 32u}, {3u, 1, 36u}})
        attrib(vao_wire_quad_, location, size, false, offset, 0);
    // Attribute layouts of the loop-indexed vertex records: (location,
    // integer?, offset) of one value each on binding 0.
    struct Attr {
        GLuint location;
        bool integer;
        GLuint offset;
    };
    auto layout = [&](GLuint& vao, std::initializer_list<Attr> attrs) {
        gl.glCreateVertexArrays(1, &vao);
        for (const Attr& a : attrs) attrib(vao, a.location, 1, a.integer, a.offset, 0);
    };
    // Three integers and four floats, seven values of 4 bytes. The offsets repeat the field order
    // of the vertices EmitBorderQuads2D writes; a field moved there without a change here would
    // feed the shader its neighbour's bits.
    layout(vao_border_, {{0, true, 0}, {1, true, 4}, {2, true, 8}, {3, false, 12}, {4, false, 16}, {5, false, 20},
                         {6, false, 24}});
    // Same offsets as the border's, but the value at byte 24 is an integer here, so the two vertex
    // arrays can't stand in for each other.
    layout(vao_halo_, {{0, true, 0}, {1, true, 4}, {2, true, 8}, {3, false, 12}, {4, false, 16}, {5, false, 20},
                       {6, true, 24}});
    // The edges' vertex program reads its segment records itself.
    gl.glCreateVertexArrays(1, &vao_overlay_edge_);
    layout(vao_overlay_marker_, {{0, true, 0}, {1, false, 4}, {2, false, 8}, {3, true, 12}, {4, false, 16}});
    // The software rasteriser builds a compute program's machine code at its
    // first dispatch: an empty one here keeps that out of the first frame
    // of a dense mesh or a close view.
    for (GLuint p : {shaders_.fillCentres, shaders_.wireQuads, shaders_.borderKeep}) {
        gl.glUseProgram(p);
        // Program uniforms keep their value until set again, so a real dispatch of these programs
        // has to set locations 0 and 2 itself and can't count on a default.
        gl.glProgramUniform1ui(p, 0, 0);
        gl.glProgramUniform1ui(p, 2, 0);
        gl.glDispatchCompute(1, 1, 1);
    }
    gl.glUseProgram(0);
    return true;
}

bool OpenGLRenderer2D::Init() {
    // Runs Init again on the context it already has. Init's own Cleanup sets ctx_ to null and then
    // stores the pointer passed here back. Without an earlier Init there is no context, and the
    // result is false.
    OpenGLContext* c = ctx_;
    if (c == nullptr) return false;
    return Init(c);
}

void OpenGLRenderer2D::Cleanup() {
    // Everything deleted through the context goes before ctx_ is set to null at the end. The
    // programs and the mirrors' fence need the context current as well; where it can't be made so,
    // the names are just forgotten by the Cleanup with null procs below.
    if (ctx_ != nullptr) {
        ctx_->DeleteTextureSafe(custom_tex_);
        custom_w_ = custom_h_ = 0;
        custom_name_.clear();
        rt_dirty_ = true;
        ReleaseRenderTarget();
        ReleaseMeshResources();
        ctx_->DeleteTextureSafe(checker_tex_);
        if (Current()) {
            shaders_.Cleanup(&Gl());
            mirror_reads_.Release(Gl());
        }
        ctx_->DeleteBufferSafe(ubo_);
        ctx_->DeleteVertexArraySafe(vao_main_);
        ctx_->DeleteVertexArraySafe(vao_empty_);
        ctx_->DeleteVertexArraySafe(vao_kept_);
        ctx_->DeleteVertexArraySafe(vao_wire_quad_);
        for (GLuint* v : {&vao_border_, &vao_halo_, &vao_overlay_edge_, &vao_overlay_marker_})
            ctx_->DeleteVertexArraySafe(*v);
    }
    shaders_.Cleanup(nullptr);
    checker_failed_ = false;
    ctx_ = nullptr;
    // A pointer handed out by BeginUVWrite ends here: EndUVWrite sees null and returns at once.
    uv_write_ = nullptr;
}

void OpenGLRenderer2D::ReleaseRenderTarget() {
    ReleaseBackTarget();
    shown_ = ShownView2D{};
    // The framebuffers go before the textures attached to them. Without a context the deletes are
    // left out and the names are still set to 0 below.
    if (ctx_ != nullptr) {
        ctx_->DeleteFramebufferSafe(fbo_);
        ctx_->DeleteFramebufferSafe(halo_fbo_);
        ctx_->DeleteTextureSafe(color_tex_);
        ctx_->DeleteTextureSafe(depth_tex_);
        ctx_->DeleteTextureSafe(halo_tex_);
        ctx_->DeleteTextureSafe(triangle_tex_);
        for (GLuint& t : laid_views_) ctx_->DeleteTextureSafe(t);
    }
    fbo_ = halo_fbo_ = color_tex_ = depth_tex_ = halo_tex_ = triangle_tex_ = 0;
    triangle_w_ = triangle_h_ = 0;
    // A size of 0 matches no request, so EnsureRenderTarget builds anew. The cached image's
    // signature and revision fall with the textures; kept, they could make the next frame take an
    // image that no longer exists for a current one.
    width_ = height_ = 0;
    rt_dirty_ = true;
    cache_valid_ = false;
    last_signature_ = 0;
    last_revision_ = 0;
}

void OpenGLRenderer2D::ReleaseMeshResources() {
    ClearImportPreview();
    for (SinkBuffer2D* b : {&import_preview_.uvs, &import_preview_.corners, &import_preview_.flags,
                            &import_preview_.topBuf, &import_preview_.moreBuf})
        Release(*b);
    // have_signature_ goes with the shared mesh, so EnsurePrecomputed3D has to acquire it again,
    // even for a mesh with the same signature.
    shared_.reset();
    have_signature_ = false;
    // Some buffers may have one of the vectors below as their storage. They let go of it here,
    // with a wait for the queued draws, before those vectors are cleared further down. Plain
    // Release would leave the wrapped flag set and skip the wait.
    UnwrapList(loop_flags_buf_, loop_flags_wrapped_);
    UnwrapList(packed_buf_, packed_wrapped_);
    UnwrapList(wire_buf_, wire_wrapped_);
    UnwrapList(decimated_buf_, decimated_wrapped_);
    UnwrapList(wire_sides_buf_, wire_sides_wrapped_);
    for (SinkBuffer2D* b : {&loop_flags_buf_, &packed_buf_, &object_colors_buf_, &wire_buf_, &decimated_buf_,
                            &border_buf_, &halo_buf_, &overlay_edge_buf_, &overlay_marker_buf_, &wire_gate_buf_,
                            &wire_commands_buf_, &overlay_quad_index_buf_, &fill_blocks_buf_, &fill_kept_buf_,
                            &fill_command_buf_, &fill_ranges_buf_, &wire_ranges_buf_, &wire_quads_buf_, &wire_quad_index_buf_,
                            &wire_quads_command_buf_, &border_kept_buf_, &border_ranges_buf_, &border_command_buf_, &border_index_buf_, &border_stack_buf_,
                            &wire_stack_buf_, &wire_sides_buf_, &kept_sides_buf_, &laid_top_buf_, &laid_more_buf_, &laid_corners_buf_, &laid_tiles_buf_,
                            &laid_layers_buf_, &whole_top_buf_, &whole_more_buf_, &whole_left_buf_, &splat_buf_,
                            &band_bits_buf_, &overlay_alone_buf_, &splat_ranges_buf_, &shift_still_top_,
                            &shift_still_more_, &shift_moved_top_, &shift_moved_more_, &shift_relaid_buf_,
                            &whole_kept_more_buf_, &border_splat_buf_})
        Release(*b);
    shifted_move_ = ShiftedMove2D{};
    laid_words_kept_ = false;
    if (ctx_ != nullptr) {
        ctx_->DeleteTextureSafe(whole_uv_tex_);
        for (GLuint& t : mesh_texels_) ctx_->DeleteTextureSafe(t);
        for (GLuint& t : shift_word_tex_) ctx_->DeleteTextureSafe(t);
        ctx_->DeleteTextureSafe(wire_list_tex_);
        ctx_->DeleteTextureSafe(whole_corner_tex_);
        ctx_->DeleteTextureSafe(whole_corner4_tex_);
        ctx_->DeleteTextureSafe(whole_flags_tex_);
        ctx_->DeleteTextureSafe(overlay_edge_tex_);
        ctx_->DeleteTextureSafe(band_bits_tex_);
        ctx_->DeleteTextureSafe(border_corner_tex_);
    }
    border_corner_tex_ = 0;
    whole_uv_tex_ = whole_corner_tex_ = whole_corner4_tex_ = whole_flags_tex_ = wire_list_tex_ = overlay_edge_tex_ =
        band_bits_tex_ = 0;
    for (GLuint& t : mesh_texels_) t = 0;
    for (GLuint& t : shift_word_tex_) t = 0;
    wire_sides_.clear();
    wire_sides_ok_ = false;
    twin_bits_.Clear();
    border_stack_count_ = wire_stack_count_ = 0;
    border_groups_.clear();
    border_stack_groups_.clear();
    wire_stack_.clear();
    overlay_quad_index_count_ = 0;
    wire_quad_index_lines_ = 0;
    border_index_quads_ = 0;
    border_count_ = halo_count_ = overlay_edge_count_ = overlay_marker_count_ = 0;
    overlay_selected_edges_ = 0;
    band_ready_ = false;
    band_bits_.clear();
    overlay_alone_.clear();
    segments_.clear();
    border_verts_.clear();
    halo_entries_.clear();
    halo_verts_.clear();
    overlay_edges_.clear();
    overlay_markers_.clear();
    // With a capacity of 0 the next RebuildBuffers creates the flag and packed buffers anew and
    // doesn't write into ones released above.
    geometry_capacity_loops_ = 0;
    loop_flags_.clear();
    packed_.clear();
    hidden_mask_.clear();
    // The mask was just emptied, so whatever was made under the earlier generation no longer
    // counts as current.
    ++hidden_generation_;
    poly_object_.clear();
    object_colors_.clear();
    // Raises the serial before the lists are emptied, so a build still running on the helper isn't
    // adopted into them when it lands.
    DropChunksBeside();
    chunks_.clear();
    fine_groups_.clear();
    visible_runs_.clear();
    stack_runs_.clear();
    stack_gate_ = false;
    cells_.clear();
    wire_.clear();
    decimated_.clear();
    first_loops_.clear();
    first_tri_.clear();
    metrics_source_ = {};
    tri_count_ = index_count_ = loop_count_ = poly_count_ = 0;
    wire_count_ = decimated_count_ = object_color_count_ = 0;
    have_wire_signature_ = false;
    // The preview goes back to no movement: offset, pivot and angle 0, scale 1 on both axes. A
    // scale of 0 would collapse the layout to a point if the rows were read.
    SetTransformPreviewRows(preview_, false, 0, 0, 0, 0, 0, 1, 1);
    // The swap with an empty vector gives the memory back, which clear() would not. After a move
    // of a whole mesh the list holds 4 bytes for each moved corner.
    std::vector<uint32_t>().swap(masked_loops_);
    mask_applied_ = mask_clear_pending_ = mask_bits_ = false;
    // Both are marked stale so that the Ensure calls for quads and halo build them for the next
    // mesh, even if no update asks for them.
    border_stale_ = halo_stale_ = true;
    rt_dirty_ = true;
}

namespace {

GLuint MakeTargetTexture(const gl::GlRenderProcs& gl, GLenum format, GLint filter, int width, int height) {
    GLuint out = 0;
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &out);
    // The storage is immutable, so a texture can't be resized. A new size takes a new texture,
    // which is why EnsureRenderTarget releases the old ones first.
    gl.glTextureStorage2D(out, 1, format, width, height);
    gl.glTextureParameteri(out, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTextureParameteri(out, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTextureParameteri(out, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTextureParameteri(out, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return out;
}

}  // namespace

// On failure the names made so far stay in the out parameters: false can mean that one texture,
// both, or an incomplete framebuffer exists. The caller has to release them, as EnsureRenderTarget
// does with ReleaseRenderTarget.
bool OpenGLRenderer2D::MakeColorTarget(int width, int height, GLuint& color, GLuint& depth, GLuint& fbo) {
    const auto& gl = Gl();
    color = MakeTargetTexture(gl, GL_RGBA8, GL_LINEAR, width, height);
    depth = MakeTargetTexture(gl, GL_DEPTH24_STENCIL8, GL_NEAREST, width, height);
    if (color == 0 || depth == 0) return false;
    const GLenum draw = GL_COLOR_ATTACHMENT0;
    gl.glCreateFramebuffers(1, &fbo);
    gl.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
    gl.glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, depth, 0);
    gl.glNamedFramebufferDrawBuffers(fbo, 1, &draw);
    return gl.glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

bool OpenGLRenderer2D::EnsureRenderTarget(int width, int height) {
    if (!Current() || width <= 0 || height <= 0) return false;
    // Same size and nothing missing: the target stays and so does the image in it. rt_dirty_ isn't
    // touched on this path, so asking each frame costs no redraw.
    if (fbo_ != 0 && halo_fbo_ != 0 && color_tex_ != 0 && depth_tex_ != 0 && halo_tex_ != 0 && width == width_ &&
        height == height_)
        return true;
    ReleaseRenderTarget();
    const auto& gl = Gl();
    const GLenum draw = GL_COLOR_ATTACHMENT0;
    bool ok = MakeColorTarget(width, height, color_tex_, depth_tex_, fbo_);
    // The halo gets a texture of 16 bits in one channel and a framebuffer without depth or
    // stencil. It is made last, and only if the colour target succeeded, so ok being true at the
    // end covers both framebuffers.
    if (ok) ok = (halo_tex_ = MakeTargetTexture(gl, GL_R16, GL_NEAREST, width, height)) != 0;
    if (ok) {
        gl.glCreateFramebuffers(1, &halo_fbo_);
        gl.glNamedFramebufferTexture(halo_fbo_, GL_COLOR_ATTACHMENT0, halo_tex_, 0);
        gl.glNamedFramebufferDrawBuffers(halo_fbo_, 1, &draw);
        ok = gl.glCheckNamedFramebufferStatus(halo_fbo_, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!ok) {
        ReleaseRenderTarget();
        return false;
    }
    width_ = width;
    height_ = height;
    rt_dirty_ = true;
    return true;
}

// --- buffer sink --------------------------------------------------------------

bool OpenGLRenderer2D::Ensure(SinkBuffer2D& b, uint64_t bytes, const void* data, bool dynamic) {
    if (ctx_ == nullptr) return false;
    // gate_inputs_ counts whatever may change the flag or wire list buffer, here and in Write,
    // Release and StoreList. A new path that changes one of them has to raise it too, or an answer
    // of the wire gate made from older contents would look current.
    if (&b == &loop_flags_buf_ || &b == &wire_buf_) ++gate_inputs_;
    GLuint name = b.name;
    uint64_t cap = b.capacity;
    const bool ok = ctx_->CreateOrUpdateBuffer(name, cap, bytes, data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW,
                                               false);
    // Name and capacity are copied back even after a failure, so that b describes what the context
    // left behind. The counts that draws go by are set by callers after a true result.
    b.name = name;
    b.capacity = cap;
    return ok && b.name != 0;
}

bool OpenGLRenderer2D::Write(SinkBuffer2D& b, uint64_t offset, const void* data, uint64_t bytes) {
    // The order of the tests keeps the subtraction from wrapping: offset is known to be within the
    // capacity before it is taken off. With a capacity of 100 and an offset of 40, up to 60 bytes
    // pass. Adding offset and bytes could overflow instead.
    if (b.name == 0 || offset > b.capacity || bytes > b.capacity - offset || !Current()) return false;
    if (bytes == 0) return true;
    // Raised before the early return below, because a mirror written in place has changed the
    // buffer's contents although nothing is sent.
    if (&b == &loop_flags_buf_ || &b == &wire_buf_) ++gate_inputs_;
    // A mirror that is its buffer's storage was written in place.
    if ((&b == &loop_flags_buf_ && loop_flags_wrapped_) || (&b == &packed_buf_ && packed_wrapped_)) return true;
    Gl().glNamedBufferSubData(b.name, GLintptr(offset), GLsizeiptr(bytes), data);
    return true;
}

void OpenGLRenderer2D::Release(SinkBuffer2D& b) {
    if (&b == &loop_flags_buf_ || &b == &wire_buf_) ++gate_inputs_;
    // The gate's answer lives in this buffer, so it can't be held past the buffer's release.
    if (&b == &wire_gate_buf_) gate_answer_held_ = false;
    GLuint name = b.name;
    if (ctx_ != nullptr) ctx_->DeleteBufferSafe(name);
    b.name = 0;
    b.capacity = 0;
}

bool OpenGLRenderer2D::WrapsListOf(uint64_t bytes) const {
    // Both conditions are needed: a list of at least listStorageBytes, and a context that can use
    // the program's own memory as a buffer. Smaller lists are copied, and so is an empty one,
    // which has no memory to offer.
    return ctx_ != nullptr && bytes > 0 && bytes >= limits_.listStorageBytes && ctx_->WrapsClientMemory();
}

bool OpenGLRenderer2D::StoreList(SinkBuffer2D& b, bool& wrapped, std::span<const uint32_t> list, bool dynamic) {
    return StoreList(b, wrapped, list.data(), uint64_t(list.size()) * 4, dynamic);
}

bool OpenGLRenderer2D::StoreList(SinkBuffer2D& b, bool& wrapped, const void* list, uint64_t bytes, bool dynamic) {
    // Lets go of the earlier storage first, as the list may have moved since. Once wrapped is true
    // the driver reads the list itself: its memory must not be freed, resized or rewritten until
    // UnwrapList, or until BeforeMirrorsWritten for a rewrite in place. If wrapping fails, the
    // list is copied by Ensure, and wrapped stays false.
    UnwrapList(b, wrapped);
    if (WrapsListOf(bytes)) {
        if (&b == &loop_flags_buf_ || &b == &wire_buf_) ++gate_inputs_;
        GLuint name = b.name;
        uint64_t cap = b.capacity;
        wrapped = ctx_->WrapClientMemory(name, cap, list, bytes);
        b.name = name;
        b.capacity = cap;
        if (wrapped) return true;
    }
    return Ensure(b, bytes, list, dynamic);
}

void OpenGLRenderer2D::BeforeMirrorsWritten() {
    // Belongs before a write to loop_flags_ or packed_, not after: a wrapped mirror is read by
    // draws already queued, which would otherwise see half old and half new flags. Copied mirrors
    // need no wait, since the buffer holds its own contents.
    if (!(loop_flags_wrapped_ || packed_wrapped_) || !Current()) return;
    // Only this view's draws read the lists: what else the context has
    // queued since (the 3D view's overlays of this frame) goes on.
    if (mirror_reads_.WaitForReads(Gl())) return;
    WaitForContext();
}

void OpenGLRenderer2D::WaitForContext() {
    ++context_waits_;
    ctx_->WaitForGpuIdle();
    // With the whole context idle there is nothing left for the view's fence to guard. Telling
    // mirror_reads_ so clears its unfenced state, and the next WaitForReads can return true at
    // once.
    mirror_reads_.ContextFinished(Gl());
}

void OpenGLRenderer2D::UnwrapList(SinkBuffer2D& b, bool& wrapped) {
    if (!wrapped) return;
    // The order counts: the buffer is given up first so that no further draw can take it, then the
    // wait covers the draws queued before. Only after that may the caller change the vector. A
    // buffer that isn't wrapped is left alone, contents and all.
    Release(b);
    // The driver may still read the list for draws it has queued.
    if (Current()) WaitForContext();
    wrapped = false;
}

// --- precompute -----------------------------------------------------------------

void OpenGLRenderer2D::EnsurePrecomputed3D(const SharedMesh& mesh, const SelectionState* selection) {
    if (ctx_ == nullptr || mesh.P == 0 || mesh.L == 0) return;
    const SharedMeshSignature sig = ComputeMeshSignature(mesh);
    // The shared triangles are kept while the signature is the same and they are really there.
    // Otherwise they are acquired by signature and built if needed; revision goes up only when
    // this call built them, so finding them ready doesn't make other users redo their work.
    if (!(shared_ && have_signature_ && signature_ == sig && SharedMeshTrianglesPresent(*shared_, mesh.P))) {
        shared_ = ctx_->AcquireSharedMeshGpu(sig);
        if (!shared_) return;
        bool built = false;
        if (!EnsureSharedMeshTriangles(*ctx_, *shared_, mesh, selection, &built)) {
            // Zero triangles make IslandPassPossible false and stop the group builds, so a failed
            // build leaves later updates with nothing to do and not with tables of another mesh.
            tri_count_ = index_count_ = 0;
            return;
        }
        shared_->ready = true;
        if (built) ++shared_->revision;
    }
    signature_ = sig;
    have_signature_ = true;
    tri_count_ = shared_->triangleCount;
    index_count_ = shared_->indexCount;
    loop_count_ = mesh.L;
    poly_count_ = mesh.P;
    plyra::platform::ReserveFreshLargeFitted(first_loops_, shared_->polys.size());
    plyra::platform::ReserveFreshLargeFitted(first_tri_, shared_->polys.size());
    first_loops_.resize(shared_->polys.size());
    first_tri_.resize(shared_->polys.size());
    // Copies two fields of each polygon into arrays of their own, which the CPU passes take by
    // polygon index. They are valid for the geometry in signature_, and ChunksBesideFit compares
    // their length with mesh.P before using them.
    for (size_t p = 0; p < shared_->polys.size(); ++p) {
        first_loops_[p] = shared_->polys[p].firstCorner;
        first_tri_[p] = shared_->polys[p].triBase;
    }
}

// The guard for RunIslandPassCpu, which reads shared_ without a test. Both callers ask here first.
bool OpenGLRenderer2D::IslandPassPossible() const {
    return ctx_ != nullptr && shared_ && tri_count_ != 0 && poly_count_ != 0 && !shared_->polys.empty() &&
           !shared_->triRest.empty();
}

IslandPassResult2D OpenGLRenderer2D::RunIslandPassCpu(const SharedMesh& mesh, const SelectionState* selection,
                                                      bool refreshIslands) {
    // The CPU half of the island pass: it writes the flag and packed mirrors and the shared
    // triangle records, and makes no driver call, so RebuildBuffers can run it on the helper
    // thread. StoreIslandPass sends the results afterwards on the window thread.
    return RunIslandPass2D(mesh, selection, first_loops_, first_tri_, shared_->triRest, loop_flags_, packed_, tiles_,
                           refreshIslands);
}

void OpenGLRenderer2D::StoreIslandPass(const IslandPassResult2D& r) {
    flipped_count_ = r.flippedCount;
    out_of_tile_count_ = r.outOfTileCount;
    // Added to the old value and not assigned: a change from an earlier pass that hasn't been
    // uploaded yet must not be forgotten because this pass changed nothing.
    loop_flags_dirty_ = loop_flags_dirty_ || r.loopFlagsChanged;
    packed_dirty_ = packed_dirty_ || r.packedChanged;
    if (r.triIslandsChanged && Current())
        Gl().glNamedBufferSubData(shared_->triRestBuffer, 0,
                                  GLsizeiptr(shared_->triRest.size() * sizeof(TriGpuRestData)),
                                  shared_->triRest.data());
    const uint64_t frame = ctx_->FrameCounter();
    const uint32_t S = r.islandCount;
    // The norms are shared between views, so the one that comes second in a frame skips the
    // upload, as long as the island count is the same and no triangle changed its island. Frame 0
    // doesn't count as a match, because 0 is the stamp that marks the data as old.
    const bool skip = !r.triIslandsChanged && shared_->islNormsBuffer != 0 && shared_->islNormsCapacity >= S &&
                      shared_->islNormsUploadedCount == S && shared_->islandFrame == frame && frame != 0;
    if (!skip) {
        // islNormsCapacity counts values and the context counts bytes: 300 islands ask for 1200
        // bytes, and a resulting capacity of 1200 is stored as 300.
        uint64_t cap = uint64_t(shared_->islNormsCapacity) * 4;
        if (!ctx_->CreateOrUpdateBuffer(shared_->islNormsBuffer, cap, uint64_t(S) * 4, r.islandNorms.data(),
                                        GL_DYNAMIC_DRAW, false))
            return;
        shared_->islNormsCapacity = uint32_t(cap / 4);
        shared_->islNormsUploadedCount = S;
        shared_->islandFrame = frame;
    }
    rt_dirty_ = true;
}

void OpenGLRenderer2D::UpdateIslandNormsAndCounts(const SharedMesh& mesh, const SelectionState* selection,
                                                  bool refreshIslands) {
    if (!IslandPassPossible()) return;
    BeforeMirrorsWritten();
    StoreIslandPass(RunIslandPassCpu(mesh, selection, refreshIslands));
}

OpenGLRenderer2D::WireStores2D OpenGLRenderer2D::BuildSpatialChunksCpu(const SharedMesh& mesh, bool resortWire) {
    WireStores2D stores = BuildSpatialChunksCpuWire(mesh, resortWire);
    // Stacked lines are found from the UVs, which change more often than
    // the list.
    wire_stack_.clear();
    wire_stack_count_ = 0;
    // The tests before the search spare it where the layout can't stack. wire_stack_count_ stays 0
    // until StoreSpatialChunks has the lines in a buffer, so a draw in between uses no stacked
    // lines.
    stores.stackedWire = stack_gate_ && !wire_.empty() && KeepTopStackedLines2D(wire_, mesh.uvs, wire_stack_);
    // The border lists stay while the UVs move: their groups' boxes follow.
    RefreshBorderGroups(mesh.uvs);
    return stores;
}

void OpenGLRenderer2D::RefreshBorderGroups(const std::vector<float>& uvs) {
    // The vertex lists keep their old contents when their count drops to 0, so the groups are cut
    // to the count. Using the vector's whole size would group quads that are no longer in the
    // buffer. The min covers a list cleared after the count was set.
    BuildBorderQuadGroups2D(std::span(border_verts_).first(std::min<size_t>(border_verts_.size(), border_count_)),
                            uvs, border_groups_);
    BuildBorderQuadGroups2D(
        std::span(border_stack_verts_).first(std::min<size_t>(border_stack_verts_.size(), border_stack_count_)), uvs,
        border_stack_groups_);
}

OpenGLRenderer2D::WireStores2D OpenGLRenderer2D::BuildSpatialChunksCpuWire(const SharedMesh& mesh,
                                                                           bool resortWire) {
    DropChunksBeside();
    WireStores2D stores;
    // Without triangles the groups and runs are emptied and the returned stores ask for nothing,
    // so StoreSpatialChunks leaves the buffers as they are.
    if (ctx_ == nullptr || !shared_ || shared_->polys.empty() || shared_->triRest.empty() || tri_count_ == 0) {
        chunks_.clear();
        fine_groups_.clear();
        cells_.clear();
        stack_runs_.clear();
        stack_gate_ = false;
        chunk_bounds_stale_ = false;
        return stores;
    }
    // The groups depend on the UVs and are made again each time. The stack gate has to be known
    // before RefreshStackedFillRuns, which empties its runs when the gate is false.
    BuildTriangleChunks2D(shared_->triRest, mesh.uvs, chunks_, &fine_groups_);
    stack_gate_ = LayoutMayStack2D(shared_->triRest, mesh.uvs);
    RefreshStackedFillRuns(mesh);
    if (!WireListRebuilt(resortWire)) {
        chunk_bounds_stale_ = false;
        return stores;
    }
    // Kept apart from the test in WireListRebuilt because a re-sort of the same geometry rebuilds
    // the wire list but can leave the decimated one, as long as that one still has a buffer.
    const bool sameTopology = have_wire_signature_ && wire_signature_ == signature_ && wire_buf_.name != 0;
    BuildWireList2D(mesh, first_loops_, wire_, cells_);
    wire_count_ = uint32_t(wire_.size());
    stores.wire = !wire_.empty();
    if (!sameTopology || decimated_buf_.name == 0) {
        if (WantsDecimatedWireList(poly_count_, wire_.size())) {
            BuildDecimatedWireList(wire_, decimated_);
            decimated_count_ = uint32_t(decimated_.size());
            stores.decimated = true;
        } else {
            // Too few lines for a decimated list: the count goes to 0 now, and the buffer is
            // released later by StoreSpatialChunks, since this half makes no driver call.
            decimated_count_ = 0;
            decimated_.clear();
            stores.releaseDecimated = true;
        }
    }
    wire_signature_ = signature_;
    have_wire_signature_ = true;
    chunk_bounds_stale_ = false;
    return stores;
}

bool OpenGLRenderer2D::WireListRebuilt(bool resortWire) const {
    const bool sameTopology = have_wire_signature_ && wire_signature_ == signature_ && wire_buf_.name != 0;
    // Another geometry or a missing buffer rebuilds the list. For the same geometry it takes both
    // a wish to re-sort and at least kWireSortMinPolys polygons: a smaller mesh keeps its list
    // when its UVs move.
    return !(sameTopology && (!resortWire || poly_count_ < kWireSortMinPolys));
}

void OpenGLRenderer2D::StoreSpatialChunks(const WireStores2D& stores) {
    // The driver half. The wire list is stored as dynamic because moved UVs sort it again; the
    // decimated one as static, since it mostly outlives those moves.
    if (stores.wire) StoreList(wire_buf_, wire_wrapped_, wire_, true);
    if (stores.decimated) StoreList(decimated_buf_, decimated_wrapped_, decimated_, false);
    // Unwrapping comes before the release. The other way round the buffer would be gone, but the
    // wrapped flag would stay set, and the queued draws would not have been waited for.
    if (stores.releaseDecimated) UnwrapList(decimated_buf_, decimated_wrapped_);
    if (stores.releaseDecimated) Release(decimated_buf_);
    if (stores.stackedWire && Ensure(wire_stack_buf_, wire_stack_.size() * 4, wire_stack_.data(), true))
        wire_stack_count_ = uint32_t(wire_stack_.size());
}

void OpenGLRenderer2D::Rebuild2DSpatialChunks(const SharedMesh& mesh, bool resortWire) {
    // A wire list built again builds the decimated one again too.
    if (WireListRebuilt(resortWire)) {
        // Done before the build, because the CPU half writes these vectors in place. A wrapped
        // list loses its buffer here, which also makes the name 0 and so has the decimated list
        // built again.
        UnwrapList(wire_buf_, wire_wrapped_);
        UnwrapList(decimated_buf_, decimated_wrapped_);
    }
    StoreSpatialChunks(BuildSpatialChunksCpu(mesh, resortWire));
}

void OpenGLRenderer2D::DropChunksBeside() {
    // A build carries the serial it was started with. Raising the number makes the one in flight
    // old without stopping it: TakeWorkBuiltBeside compares the two and throws the late result
    // away. A start that was waiting for the helper is called off as well.
    ++chunks_serial_;
    chunks_wanted_ = false;
}

bool OpenGLRenderer2D::ChunksBesideFit(const SharedMesh& mesh) const {
    // Only a re-sort of the same geometry's list, on a layout that does not
    // stack (a stacked one finds its stacked lines and border quads from
    // the UVs in the same frame, as before).
    return chunks_beside_min_loops_ != 0 && mesh.L >= chunks_beside_min_loops_ && mesh.L == loop_count_ &&
           ctx_ != nullptr && shared_ && !shared_->polys.empty() && !shared_->triRest.empty() && tri_count_ != 0 &&
           !stack_gate_ && have_wire_signature_ && wire_signature_ == signature_ && WireListRebuilt(true) &&
           mesh.poly_sizes != nullptr && mesh.uvs.size() >= 2ull * mesh.L && first_loops_.size() == mesh.P;
}

void OpenGLRenderer2D::PrepareChunksBeside(const SharedMesh& mesh) {
    // The geometry's copies and the UVs' room are made with the mesh, in
    // the frame that takes it in, not in the first that moves its UVs.
    if (!ChunksBesideFit(mesh)) {
        // A mesh too small to have its groups built beside lets a larger
        // one's copies go (tens of MB a million corners, kept for the rest
        // of the session otherwise); one that is big but not yet ready keeps
        // them for its own builds.
        const bool small = chunks_beside_min_loops_ == 0 || mesh.L < chunks_beside_min_loops_;
        if (small && chunks_beside_ && !chunks_beside_->Busy()) {
            chunks_beside_.reset();
            chunks_taken_ = SpatialChunks2D{};
        }
        return;
    }
    if (!chunks_beside_) chunks_beside_ = std::make_unique<SpatialChunksBeside2D>();
    if (!chunks_beside_->HasGeometry(signature_))
        chunks_beside_->SetGeometry(signature_, shared_->triRest, first_loops_, *mesh.poly_sizes, mesh.P, mesh.L);
    // Two floats a loop: a million loops need room for two million values.
    chunks_beside_->ReserveUVs(2ull * mesh.L);
}

bool OpenGLRenderer2D::StartChunksBeside(const SharedMesh& mesh) {
    // Whatever happens below, a build of the UVs before this change is old.
    DropChunksBeside();
    if (!ChunksBesideFit(mesh)) return false;
    if (!chunks_beside_) chunks_beside_ = std::make_unique<SpatialChunksBeside2D>();
    if (chunks_beside_->Busy()) {
        // The helper takes one build at a time. This remembers that the UVs moved again;
        // TakeWorkBuiltBeside starts the next build when the helper is free, with the UVs of that
        // moment, so several moves in between cost one build.
        chunks_wanted_ = true;
    } else if (!LaunchChunksBeside(mesh)) {
        // False tells the caller to build the groups itself, which UpdateUVsOnly does in the same
        // condition.
        return false;
    }
    // Until they land the view draws without culling, by the UVs uploaded.
    chunk_bounds_stale_ = true;
    return true;
}

bool OpenGLRenderer2D::LaunchChunksBeside(const SharedMesh& mesh) {
    // The geometry's copies are made here if PrepareChunksBeside hasn't made them for this
    // signature. HasGeometry keeps them from being copied again for each move.
    if (!chunks_beside_->HasGeometry(signature_) &&
        !chunks_beside_->SetGeometry(signature_, shared_->triRest, first_loops_, *mesh.poly_sizes, mesh.P, mesh.L))
        return false;
    // As a build here after its lists were let go: a list that is its
    // buffer's storage leaves no buffer, and the decimated one is made again.
    const bool decimated = wire_wrapped_ || wire_buf_.name == 0 || decimated_wrapped_ || decimated_buf_.name == 0;
    // Half of this thread's team, so that the rest stays with the frames drawn meanwhile: 16
    // threads give 8, and one thread still gives 1.
    const int width = std::max(1, omp_get_max_threads() / 2);
    return chunks_beside_->Start(mesh.uvs, 2ull * mesh.L, chunks_serial_, decimated, width);
}

void OpenGLRenderer2D::TakeWorkBuiltBeside(const SharedMesh& mesh, const SelectionState* selection,
                                           const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                           bool buildBorderQuads, bool buildHalo) {
    if (!chunks_beside_) return;
    // Take empties the helper's result whether or not it is used. It is adopted only if no change
    // came after its start and the mesh still fits; a result for older UVs would cull by boxes the
    // triangles have left.
    if (chunks_beside_->Take(chunks_taken_) && chunks_taken_.serial == chunks_serial_ && ChunksBesideFit(mesh))
        AdoptChunksBeside(mesh, selection, borderEdges, bleedMarginUV, buildBorderQuads, buildHalo);
    if (!chunks_wanted_ || chunks_beside_->Busy()) return;
    chunks_wanted_ = false;
    // A build that was put off starts now. If it no longer can, the groups are built here at once,
    // because nothing else would clear chunk_bounds_stale_ for these UVs.
    if (!ChunksBesideFit(mesh) || !LaunchChunksBeside(mesh)) Rebuild2DSpatialChunks(mesh, true);
}

void OpenGLRenderer2D::AdoptChunksBeside(const SharedMesh& mesh, const SelectionState* selection,
                                         const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                         bool buildBorderQuads, bool buildHalo) {
    // What Rebuild2DSpatialChunks does after its CPU half, with that half's
    // results swapped in (their old memory goes to the next build).
    UnwrapList(wire_buf_, wire_wrapped_);
    UnwrapList(decimated_buf_, decimated_wrapped_);
    SpatialChunks2D& t = chunks_taken_;
    std::swap(chunks_, t.chunks);
    std::swap(fine_groups_, t.fine);
    // Set before the runs are refreshed, as they are made only when the gate is true. The build
    // was started with the gate false, so true here means that the move itself made the layout
    // stack.
    stack_gate_ = t.mayStack;
    RefreshStackedFillRuns(mesh);
    std::swap(wire_, t.wire);
    std::swap(cells_, t.cells);
    wire_count_ = uint32_t(wire_.size());
    WireStores2D stores;
    stores.wire = !wire_.empty();
    // There are three outcomes: a list was asked for and made, so it is swapped in; asked for but
    // not worth making, so the old one is released; or not asked for, and the list in use stays
    // untouched.
    if (t.decimatedAsked && t.wantsDecimated) {
        std::swap(decimated_, t.decimated);
        decimated_count_ = uint32_t(decimated_.size());
        stores.decimated = true;
    } else if (t.decimatedAsked) {
        decimated_count_ = 0;
        decimated_.clear();
        stores.releaseDecimated = true;
    }
    chunk_bounds_stale_ = false;
    wire_stack_.clear();
    wire_stack_count_ = 0;
    stores.stackedWire = stack_gate_ && !wire_.empty() && KeepTopStackedLines2D(wire_, mesh.uvs, wire_stack_);
    RefreshBorderGroups(mesh.uvs);
    StoreSpatialChunks(stores);
    // A move that made the layout stack makes its border quads again, as
    // the update would have with the groups built there. Else the image
    // stays what it was: the frame's signature (which holds whether the
    // bounds are stale) says whether it is drawn again.
    if (stack_gate_) {
        BorderOrHaloAfterUpdate(mesh, selection, borderEdges, bleedMarginUV, buildBorderQuads, true, buildHalo, false);
        rt_dirty_ = true;
    }
}

void OpenGLRenderer2D::WaitForChunksBesideForTesting() {
    // Without a helper there is nothing to wait for.
    if (chunks_beside_) chunks_beside_->WaitForTesting();
}

// --- buffer updates ---------------------------------------------------------------

void OpenGLRenderer2D::RebuildBuffers(const SharedMesh& mesh, const SelectionState* selection,
                                      const std::vector<float>& polyLight,
                                      const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                      float /*islandBorderWidthPx: widths come per frame*/,
                                      const std::unordered_set<uint32_t>* lockedIslands,
                                      bool buildBorderQuads, bool buildHalo) {
    // Widened to 64 bits because the byte sizes below are multiples of it: 600 million loops make
    // 4.8 billion bytes of UVs, more than 32 bits hold.
    const uint64_t L = mesh.L;
    frame_busy_ = true;
    // The side words are made again: the twin bits with them.
    twin_bits_.Clear();
    // The mesh taken in replaces any preview.
    ClearImportPreview();
    // Border quads of an earlier mesh would index loops of this one.
    border_count_ = halo_count_ = 0;
    border_stale_ = halo_stale_ = true;
    wire_sides_ok_ = false;
    // The UV list has to hold two floats for each loop before anything reads it. On a mesh that
    // falls short the index count is set to 0 so that nothing of the earlier mesh is drawn as this
    // one.
    if (!Ready() || mesh.P == 0 || L == 0 || mesh.uvs.size() < 2 * L) {
        index_count_ = 0;
        return;
    }
    EnsurePrecomputed3D(mesh, selection);
    if (!shared_ || shared_->triangleCount == 0 || shared_->polys.size() != mesh.P) return;
    // The mirrors (and the lists) are written again: their buffers let go
    // of them first.
    UnwrapList(loop_flags_buf_, loop_flags_wrapped_);
    // Has to happen before buildMirrors, which may resize these vectors and writes them on a
    // helper thread, where no driver call could make the wait.
    UnwrapList(packed_buf_, packed_wrapped_);
    UnwrapList(wire_buf_, wire_wrapped_);
    UnwrapList(decimated_buf_, decimated_wrapped_);
    UnwrapList(wire_sides_buf_, wire_sides_wrapped_);
    // The loop flag and packed mirrors of a big mesh are their buffers'
    // storage where the driver allows it (see StoreList).
    const bool wrapMirrors = WrapsListOf(4 * L);
    // Driver side: the shared UV buffer, the loop flag and packed buffers
    // (fresh storage is cleared on the creating thread) and the UVs.
    auto createAndUpload = [&] {
        // Grown when too small and otherwise kept: 8 bytes a loop, so 1000 loops need 8000. The
        // buffer belongs to the shared mesh, not to this renderer, which is why its size is
        // tracked there.
        if (shared_->uvBuffer == 0 || shared_->uvBufferBytes < 8 * L) {
            if (!ctx_->CreateOrUpdateBuffer(shared_->uvBuffer, shared_->uvBufferBytes, 8 * L, nullptr,
                                            GL_DYNAMIC_DRAW, false))
                return false;
        }
        if (!wrapMirrors && (geometry_capacity_loops_ < L || loop_flags_buf_.name == 0 || packed_buf_.name == 0)) {
            // Both buffers are made as a pair, and the capacity is recorded after both succeed. A
            // 0 after a failure makes the next call try again and not trust a half-made pair.
            if (!Ensure(loop_flags_buf_, 4 * L, nullptr, true) || !Ensure(packed_buf_, 4 * L, nullptr, true)) {
                geometry_capacity_loops_ = 0;
                return false;
            }
            geometry_capacity_loops_ = L;
        }
        const uint64_t frame = ctx_->FrameCounter();
        // Another view may have sent these UVs already in this frame; the stamp spares the second
        // upload. A frame counter of 0 is not taken as a match, since 0 also stands for UVs that
        // must be sent.
        if (!(shared_->uvFrame == frame && frame != 0) && Current()) {
            Gl().glNamedBufferSubData(shared_->uvBuffer, 0, GLsizeiptr(8 * L), mesh.uvs.data());
            ++uv_uploads_;
            shared_->uvFrame = frame;
            ++shared_->revision;
        }
        return true;
    };
    // CPU side: reads the mesh, the selection and the shared triangle
    // tables, writes only this renderer's mirrors; no driver call.
    const bool islandPass = IslandPassPossible();
    IslandPassResult2D island;
    WireStores2D wireStores;
    auto buildMirrors = [&] {
        // Fresh pages are touched by the team before the (then cheap) fills.
        const auto touch = plyra::platform::TouchByTeamIf(L >= kBuildAlongsideCorners);
        // The island pass and WriteLoopFlags work on lists of exactly this length, so both mirrors
        // are sized and reset before either runs.
        plyra::platform::AssignLargeFitted(loop_flags_, size_t(L), 0.85f, touch);
        plyra::platform::AssignLargeFitted(packed_, size_t(L), kPackedAttrReset2D, touch);
        if (islandPass) island = RunIslandPassCpu(mesh, selection, true);
        // The hidden mask and the object index are inputs of WriteLoopFlags and therefore made
        // before it. The generation goes up without a comparison, as the mesh behind the mask is
        // new.
        BuildHiddenPolyMask(mesh, selection, hidden_mask_);
        ++hidden_generation_;
        BuildPolyObjectIndex(mesh, poly_object_);
        LoopFlagPassInput in{&mesh, selection, first_loops_, &polyLight, &hidden_mask_, &poly_object_,
                             lockedIslands};
        WriteLoopFlags(in, loop_flags_);
        FillObjectColors2D(mesh, object_colors_);
        // Comes after WriteLoopFlags, because the stacked fill runs are picked by loop_flags_.
        // Moved before it, they would be chosen from the reset values.
        wireStores = BuildSpatialChunksCpu(mesh, true);
        wire_sides_ok_ = BuildWireSides2D(mesh, selection, first_loops_, wire_sides_);
        UpdateUVScaleMetrics2D(mesh, first_loops_, metrics_);
        // Recorded with the metrics so that UpdateUVsOnly can tell whether their sample edges were
        // picked from the same geometry.
        metrics_source_ = ScaleSampleSourceOf(mesh);
    };
    // The rewritten flags have no mask bit.
    masked_loops_.clear();
    mask_applied_ = mask_clear_pending_ = mask_bits_ = false;
    // Large meshes build their mirrors while the driver makes the buffers.
    bool stored = false;
    // BuildAlongside returns false with neither part run when it gets no thread, so the plain path
    // below can do the whole work without doing any of it twice. The two parts must not touch the
    // same data: createAndUpload reads the UVs and makes buffers, buildMirrors writes the mirrors.
    const bool alongside = build_alongside_allowed_ && L >= kBuildAlongsideCorners &&
                           BuildAlongside(buildMirrors, [&] {
                               stored = createAndUpload();
                               if (stored) PrepareWholeFill();
                           });
    if (!alongside) {
        // Here the order is fixed: buffers first, and no mirrors when they fail. Beside each other
        // the mirrors are built in any case, and a failure shows in stored afterwards.
        stored = createAndUpload();
        if (stored) buildMirrors();
    }
    if (!stored) {
        index_count_ = 0;
        return;
    }
    if (wrapMirrors) {
        // The mirrors can become storage only now, when they are fully built: an earlier wrap
        // would have pointed at memory that sizing them may replace.
        if (!Current() || !StoreList(loop_flags_buf_, loop_flags_wrapped_, loop_flags_.data(), 4 * L, true) ||
            !StoreList(packed_buf_, packed_wrapped_, packed_.data(), 4 * L, true)) {
            geometry_capacity_loops_ = 0;
            index_count_ = 0;
            return;
        }
        geometry_capacity_loops_ = L;
    }
    if (islandPass) StoreIslandPass(island);
    if (Current()) {
        // For a wrapped mirror Write returns without copying, so the same two calls serve both
        // ways of storing.
        Write(loop_flags_buf_, 0, loop_flags_.data(), 4 * L);
        Write(packed_buf_, 0, packed_.data(), 4 * L);
        // Four 4-byte values an object: 3 objects make 12 values, 48 bytes and a count of 3. If
        // the buffer fails, the count is 0 and not that of an earlier mesh.
        object_color_count_ = Ensure(object_colors_buf_, object_colors_.size() * 4, object_colors_.data(), true)
                                  ? uint32_t(object_colors_.size() / 4)
                                  : 0u;
    }
    loop_flags_dirty_ = packed_dirty_ = false;
    // Sides that aren't in a buffer count as not built. wire_sides_ok_ is what the edge band and
    // the idle work ask before they use them.
    if (wire_sides_ok_ && !(Current() && StoreList(wire_sides_buf_, wire_sides_wrapped_, wire_sides_, false)))
        wire_sides_ok_ = false;
    StoreSpatialChunks(wireStores);
    BorderOrHaloAfterUpdate(mesh, selection, borderEdges, bleedMarginUV, buildBorderQuads, true, buildHalo, true);
    // Comes last because the check inside needs the wire list stored and its signature set, which
    // StoreSpatialChunks and the build before it have done.
    PrepareChunksBeside(mesh);
    rt_dirty_ = true;
}

OpenGLRenderer2D::ScaleSampleSource2D OpenGLRenderer2D::ScaleSampleSourceOf(const SharedMesh& mesh) const {
    // Without corners to sample the metrics fall back to fixed values that
    // a refresh from the UVs would not give: such a source matches nothing.
    if (first_loops_.empty() || mesh.P == 0 || mesh.poly_sizes == nullptr || mesh.uvs.size() < 2 * uint64_t(mesh.L))
        return {};
    // Topology revision, polygon and loop counts and the number of first loops together name the
    // geometry the samples came from. The empty source above has revision 0, which UpdateUVsOnly
    // refuses to match.
    return {mesh.topology_revision, mesh.P, mesh.L, first_loops_.size()};
}

void OpenGLRenderer2D::BorderOrHaloAfterUpdate(const SharedMesh& mesh, const SelectionState* selection,
                                               const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                               bool buildBorderQuads, bool redoQuads, bool buildHalo, bool redoHalo) {
    // Separates what has to be redone from what is wanted now. Redone and wanted is built at once.
    // Redone but not wanted drops to a count of 0 and is marked stale, so that the Ensure calls
    // build it when it is needed. What needs no redoing is left alone, wanted or not.
    const bool quads = buildBorderQuads && redoQuads, halo = buildHalo && redoHalo;
    RebuildBordersAndHalo(mesh, selection, borderEdges, bleedMarginUV, quads, halo);
    if (redoQuads && !buildBorderQuads) {
        border_count_ = 0;
        border_stale_ = true;
    }
    if (redoHalo && !buildHalo) {
        halo_count_ = 0;
        halo_stale_ = true;
    }
}

void OpenGLRenderer2D::UpdateUVsOnly(const SharedMesh& mesh, const SelectionState* selection,
                                     const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                     float /*islandBorderWidthPx: widths come per frame*/, bool bordersChanged,
                                     bool buildBorderQuads, bool buildHalo, bool uvsOnGpu, bool keepIslandData,
                                     bool uvsUnchanged, uint32_t firstLoop, uint32_t loopCount) {
    const uint64_t L = mesh.L;
    frame_busy_ = true;
    // Changes UVs of a mesh that RebuildBuffers has taken in; without its shared buffer there is
    // nothing to update. frame_busy_ is set before this check, so even a refused update holds back
    // the idle work for a frame.
    if (!Ready() || !shared_ || shared_->uvBuffer == 0 || shared_->polys.empty() || mesh.uvs.size() < 2 * L) return;
    // The sample edges follow the geometry alone and the measures the UVs:
    // edges picked from this geometry are kept, and UVs left as they were
    // keep the measures as well.
    const ScaleSampleSource2D source = ScaleSampleSourceOf(mesh);
    if (source.topologyRevision == 0 || !(metrics_source_ == source)) {
        UpdateUVScaleMetrics2D(mesh, first_loops_, metrics_);
        metrics_source_ = source;
    } else if (!uvsUnchanged) {
        RefreshUVScaleMetricsFromUVs2D(mesh.uvs, uint32_t(std::min<uint64_t>(L, 0xFFFFFFFFu)), metrics_);
    }
    const uint64_t frame = ctx_->FrameCounter();
    if (uvsOnGpu && !uvsUnchanged) {
        // The UVs were written on the GPU, so the copy here must not overwrite them: the stamp
        // marks them as sent in this frame. The island stamp is cleared, because norms of the old
        // positions no longer fit.
        shared_->uvFrame = frame;
        shared_->islandFrame = 0;
        ++shared_->revision;
        rt_dirty_ = true;
    } else if (!uvsOnGpu && Current() && !(shared_->uvFrame == frame && frame != 0)) {
        const uint64_t n = std::min<uint64_t>(L, loop_count_);
        uint64_t first = 0, count = 0;
        // Limits the upload to the loops that changed. With 1000 loops, first 200 and count 300,
        // it sends 2400 bytes at offset 1600. A first loop past the end starts at 0 instead, and a
        // count of 0xFFFFFFFF means up to the end.
        if (firstLoop < n) {
            first = firstLoop;
            count = n - firstLoop;
        } else if (n > 0) {
            count = n;
        }
        if (loopCount != 0xFFFFFFFFu) count = std::min<uint64_t>(count, loopCount);
        if (count > 0 && shared_->uvBufferBytes >= 8 * (first + count)) {
            Gl().glNamedBufferSubData(shared_->uvBuffer, GLintptr(8 * first), GLsizeiptr(8 * count),
                                      mesh.uvs.data() + 2 * first);
            ++uv_uploads_;
        }
        // The stamp is set even if the range was empty or too long for the buffer, so no second
        // upload is tried in this frame.
        shared_->uvFrame = frame;
        ++shared_->revision;
    }
    if (keepIslandData) {
        // The caller vouches for the island data. Stamping it with this frame keeps it valid
        // without a pass, while the raised revision still tells users of the shared mesh that
        // something changed.
        ++shared_->revision;
        shared_->islandFrame = frame;
        rt_dirty_ = true;
    } else {
        UpdateIslandNormsAndCounts(mesh, selection, true);
    }
    // The dirty mark is taken off only next to the write, so if the context can't be made current
    // the flags go up with a later update.
    if (loop_flags_dirty_ && loop_flags_buf_.name != 0 && loop_flags_.size() >= L && Current()) {
        Write(loop_flags_buf_, 0, loop_flags_.data(), 4 * L);
        loop_flags_dirty_ = false;
    }
    if (packed_dirty_ && packed_buf_.name != 0 && packed_.size() >= L && Current()) {
        Write(packed_buf_, 0, packed_.data(), 4 * L);
        packed_dirty_ = false;
    }
    // The groups are built beside the frame where that is possible and here otherwise. UVs that
    // stayed as they were keep their groups, and no build is started.
    if (!uvsUnchanged && !StartChunksBeside(mesh)) Rebuild2DSpatialChunks(mesh, true);
    // Border quads follow the UVs through the loop buffer; only a changed
    // edge set (or quads never built) needs them rebuilt. The halo's chains
    // are simplified on the UVs themselves, so moved UVs redo it too.
    // Stacked borders are found from the UVs: a layout that may stack makes
    // its quads again when they move.
    if (!stack_gate_) border_stack_count_ = 0;
    // While groups are being built beside, stack_gate_ is still false here. If the finished build
    // finds that the layout stacks, AdoptChunksBeside makes the quads again, so the last condition
    // isn't lost.
    const bool redoQuads = bordersChanged || border_stale_ || border_count_ == 0 || (stack_gate_ && !uvsUnchanged);
    const bool redoHalo = bordersChanged || !uvsUnchanged || halo_stale_;
    BorderOrHaloAfterUpdate(mesh, selection, borderEdges, bleedMarginUV, buildBorderQuads, redoQuads, buildHalo,
                            redoHalo);
    rt_dirty_ = true;
}

// --- borders, halo, overlays ------------------------------------------------------------

void OpenGLRenderer2D::BorderHiddenMask(const SharedMesh& mesh, const SelectionState* selection) {
    // No hidden polygon is passed on as an empty mask, and a mask left from an earlier call can't
    // leak into this build.
    if (!BuildHiddenPolyMask(mesh, selection, border_mask_)) border_mask_.clear();
}

void OpenGLRenderer2D::EnsureBorderQuadsUpToDate(const SharedMesh& mesh, const SelectionState* selection,
                                                 const std::vector<BorderLoopEdge>& borderEdges, float) {
    // Builds what an update put off. The halo's margin plays no part in the quads, so 0 is passed
    // for it; the halo and its stale mark stay as they are.
    if (!border_stale_) return;
    RebuildBordersAndHalo(mesh, selection, borderEdges, 0.0f, true, false);
    rt_dirty_ = true;
}

void OpenGLRenderer2D::EnsureHaloUpToDate(const SharedMesh& mesh, const SelectionState* selection,
                                          const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV) {
    if (!halo_stale_) return;
    RebuildBordersAndHalo(mesh, selection, borderEdges, bleedMarginUV, false, true);
    rt_dirty_ = true;
}

void OpenGLRenderer2D::RebuildBorderQuadsBuffer(const SharedMesh& mesh, const SelectionState* selection,
                                                const std::vector<BorderLoopEdge>& borderEdges, float, bool) {
    RebuildBordersAndHalo(mesh, selection, borderEdges, 0.0f, true, false);
}

void OpenGLRenderer2D::RebuildHaloBuffer(const SharedMesh& mesh, const SelectionState* selection,
                                         const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV) {
    RebuildBordersAndHalo(mesh, selection, borderEdges, bleedMarginUV, false, true);
}

void OpenGLRenderer2D::RebuildBordersAndHalo(const SharedMesh& mesh, const SelectionState* selection,
                                             const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                             bool quads, bool halo) {
    // The vertex lists keep their memory (and size) until refilled: a list
    // emptied first would be zeroed again before every rewrite.
    if (quads) {
        // The count drops first, so if a step below fails nothing old is drawn. The stale mark is
        // cleared at the same time: a failed or empty build is not tried again each frame but
        // waits for the next change.
        border_count_ = 0;
        border_stale_ = false;
    }
    if (halo) {
        halo_count_ = 0;
        halo_stale_ = false;
    }
    if (!(quads || halo) || !Ready() || borderEdges.empty() || mesh.uvs.empty()) {
        if (quads) border_verts_.clear();
        if (halo) halo_verts_.clear();
        return;
    }
    BorderHiddenMask(mesh, selection);
    // The segments leave out nothing by themselves: border_mask_ from the line above decides which
    // polygons are hidden, so the two calls belong together in this order.
    BuildBorderSegments2D(mesh, selection, borderEdges, border_mask_, segments_);
    // Each joins the segments with its own limit, so the halo takes a copy
    // when both are built above one of them; below both limits the joins
    // agree, run once and the halo reads the same list.
    const bool joinOnce = quads && halo && segments_.size() <= std::min(kBorderJoinLimitGL, kHaloJoinLimit);
    if (joinOnce) JoinBorderSegments2D(segments_, kBorderJoinLimitGL, &join_scratch_);
    // The copy is taken before the quads' join below changes segments_. Three cases follow: joined
    // once, both read segments_; joined apart, the halo has its copy; halo alone, it works on
    // segments_ directly.
    if (quads && halo && !joinOnce) halo_segments_ = segments_;
    std::vector<BorderSegment2D>& haloSegments = quads && !joinOnce ? halo_segments_ : segments_;
    if (quads) {
        if (!joinOnce) JoinBorderSegments2D(segments_, kBorderJoinLimitGL, &join_scratch_);
        EmitBorderQuads2D(segments_, border_verts_);
        const uint64_t n = border_verts_.size();
        // The count is set after the buffer holds the vertices. Until then it is 0, which is what
        // a draw sees when the upload fails.
        if (n > 0 && Ensure(border_buf_, n * sizeof(BorderQuadVertex), border_verts_.data(), true))
            border_count_ = uint32_t(n);
        // Only a layout that may stack looks for stacked borders.
        border_stack_count_ = 0;
        if (stack_gate_ && border_count_ != 0 && KeepTopStackedBorders2D(segments_, mesh.uvs, border_stack_kept_)) {
            // Draws a second, shorter set of quads from the segments that KeepTopStackedBorders2D
            // kept. The full set stays in its own buffer, so losing this one leaves the borders
            // complete.
            EmitBorderQuads2D(segments_, border_stack_kept_, border_stack_verts_);
            const uint64_t k = border_stack_verts_.size();
            if (k > 0 && Ensure(border_stack_buf_, k * sizeof(BorderQuadVertex), border_stack_verts_.data(), true))
                border_stack_count_ = uint32_t(k);
        }
        // Runs after both counts are final, since the groups are cut to them.
        RefreshBorderGroups(mesh.uvs);
    }
    if (halo) {
        // Joins with the halo's own limit unless the shared join has already run. Joining the same
        // list again would be wasted work, as joinOnce holds only where both limits allow it.
        if (!joinOnce) JoinBorderSegments2D(haloSegments, kHaloJoinLimit, &join_scratch_);
        BuildHaloEntries2D(haloSegments, bleedMarginUV, halo_entries_);
        EmitHaloVertices2D(halo_entries_, halo_verts_);
        const uint64_t n = halo_verts_.size();
        if (n > 0 && Ensure(halo_buf_, n * sizeof(HaloVertex), halo_verts_.data(), true)) halo_count_ = uint32_t(n);
    }
}

void OpenGLRenderer2D::Update2DOverlayBuffers(const SharedMesh& mesh, const SelectionState* selection,
                                              const UVConstraintManager* constraints, bool suppressCornerOverlays,
                                              const float* viewRectUV) {
    frame_busy_ = true;
    // Each list is made from nothing on each call, so the counts go to 0 first. run_listed_ starts
    // true: the selected edges count as listed unless the band takes them over below.
    overlay_edges_.clear();
    overlay_markers_.clear();
    overlay_edge_count_ = overlay_marker_count_ = 0;
    overlay_selected_edges_ = 0;
    run_listed_ = true;
    band_ready_ = false;
    if (!Ready() || !shared_ || mesh.L == 0) return;
    const UV2DPalette pal = LoadUV2DPaletteFromTheme();
    OverlayColors2D colors{PackColorRGBA8(pal.wireSelected), PackColorRGBA8(pal.constraintH),
                           PackColorRGBA8(pal.constraintV)};
    // Kept for RunRecordsListed, which may make the records later and must give them the colour
    // the selection had when its bits were built.
    overlay_selected_color_ = colors.wireSelected;
    // A dense selection as a whole laid fill draws it: its bits, and the
    // segments without a selected twin (see DrawEdgeBand). Its records are
    // not listed: at a million triangles they are tens of megabytes made and
    // sent with the frame of the change, and only a live relax's quads read
    // them (RunRecordsListed makes them then).
    uint64_t dense = 0;
    // The band needs its three programs, sides for every loop and a dense edge selection. The
    // quarter is a cheap first sieve: with a limit of 4000 the bits are built from 1000 selected
    // edges on, and the exact number of sides they yield is then held against 4000.
    const bool bandable = software_raster_ && limits_.splatSelectedEdges != 0 && limits_.bandSelectedEdges &&
                          shaders_.overlayBand != 0 && shaders_.overlaySplat != 0 &&
                          shaders_.overlaySplatResolve != 0 && wire_sides_ok_ && wire_sides_.size() == mesh.L &&
                          mesh.uvs.size() >= 2 * size_t(mesh.L) && selection != nullptr &&
                          selection->element_mode == SelectionElement::Edge &&
                          selection->selected_edge_count >= limits_.splatSelectedEdges / 4;
    const std::span<const uint32_t> sides(wire_sides_.data(), wire_sides_.size());
    // The twin bits made ahead, when they still stand for these UVs; else
    // the pass reads the UVs, and the next idle frame makes them again.
    std::span<const uint32_t> twins;
    if (bandable) {
        twins = twin_bits_.BitsFor(mesh, sides);
        // Complete bits that BitsFor refuses were made for other UVs. The mark has AdvanceIdleWork
        // start them again, even if the shared revision is the same as before.
        if (twins.empty() && twin_bits_.Complete()) twin_stale_ = true;
    }
    if (bandable &&
        BuildSelectedSideBits2D(mesh, *selection, sides, colors.wireSelected, band_bits_, overlay_alone_, dense,
                                twins) &&
        dense >= limits_.splatSelectedEdges) {
        // From here the selected edges exist as bits only, and the list below is told to leave
        // them out. band_ready_ needs the bits in a buffer; the segments without a selected twin
        // may be none, and then their buffer isn't needed.
        run_listed_ = false;
        overlay_selected_edges_ = dense;
        band_ready_ = Ensure(band_bits_buf_, band_bits_.size() * 4, band_bits_.data(), true) &&
                      (overlay_alone_.empty() ||
                       Ensure(overlay_alone_buf_, overlay_alone_.size() * sizeof(OverlayEdgeRecord),
                              overlay_alone_.data(), true));
    }
    size_t selected = 0;
    BuildOverlayLists2D(mesh, selection, constraints, suppressCornerOverlays, viewRectUV, colors, overlay_dedup_,
                        overlay_edges_, overlay_markers_, &selected, run_listed_);
    // With the band, the number of selected edges was set from the bits and the list's count would
    // be too small.
    if (run_listed_) overlay_selected_edges_ = selected;
    // Counted as the six vertices a segment draws.
    if (!overlay_edges_.empty() && overlay_edges_.size() < 0xFFFFFFFFull / 6 &&
        Ensure(overlay_edge_buf_, overlay_edges_.size() * sizeof(OverlayEdgeRecord), overlay_edges_.data(), true))
        overlay_edge_count_ = uint32_t(6 * overlay_edges_.size());
    if (!overlay_markers_.empty() && Ensure(overlay_marker_buf_, overlay_markers_.size() * sizeof(OverlayMarkerVertex),
                                            overlay_markers_.data(), true))
        overlay_marker_count_ = uint32_t(overlay_markers_.size());
    rt_dirty_ = true;
}

void OpenGLRenderer2D::AdvanceIdleWork(const SharedMesh& mesh, const SelectionState* selection) {
    // Reads and clears the mark that the update calls set, so one quiet frame has to pass before
    // work starts. The call belongs once in a frame; twice would make a busy frame look idle.
    const bool busy = frame_busy_;
    frame_busy_ = false;
    // Only the band reads the bits: a software rasteriser's dense edge
    // selections of a big mesh. Anything else costs nothing here.
    const bool wanted = software_raster_ && limits_.splatSelectedEdges != 0 && limits_.bandSelectedEdges &&
                        shaders_.overlayBand != 0 && wire_sides_ok_ && wire_sides_.size() == mesh.L &&
                        limits_.twinBitsMinLoops != 0 && mesh.L >= limits_.twinBitsMinLoops && mesh.uvs.size() >= 2 * size_t(mesh.L) && shared_ &&
                        selection != nullptr && selection->element_mode == SelectionElement::Edge;
    if (!wanted) {
        // Bits nobody will read are dropped as soon as the conditions end, for example when the
        // user leaves edge mode, and not kept until the next mesh.
        if (twin_bits_.Started()) twin_bits_.Clear();
        return;
    }
    if (busy) return;
    const std::span<const uint32_t> sides(wire_sides_.data(), wire_sides_.size());
    const uint64_t revision = shared_->revision;
    if (!twin_bits_.Started() || revision != twin_revision_ || twin_stale_) {
        // UVs that move from frame to frame (a live relax, a drag) are left
        // until they rest for a frame.
        if (revision != twin_seen_) {
            twin_seen_ = revision;
            return;
        }
        twin_stale_ = false;
        twin_revision_ = revision;
        // A start that fails leaves nothing behind, so the next idle call tries again.
        if (!twin_bits_.Start(mesh, sides)) twin_bits_.Clear();
        return;
    }
    // One slice a call bounds what the idle frame pays; a big mesh takes many frames. Once
    // complete, this does nothing until the revision changes.
    if (!twin_bits_.Complete()) twin_bits_.Advance(sides, limits_.twinBitsSliceLoops);
}

bool OpenGLRenderer2D::RunRecordsListed() {
    // Turns the band's bits into edge records when something needs them as quads. The second call
    // returns at once, as run_listed_ is set at the end.
    if (run_listed_) return true;
    if (band_bits_.empty() || wire_sides_.size() == 0 || !Current()) return false;
    // The run's records first, then those listed already (constraints).
    OverlayEdgeList list;
    SelectedSideRecords2D(band_bits_, std::span(wire_sides_.data(), wire_sides_.size()), overlay_selected_color_, list);
    const size_t run = list.size(), rest = overlay_edges_.size();
    // The records have to be as many as the bits counted, or bits and sides don't belong together.
    // The other limit keeps six vertices a segment within 32 bits: 715827882 segments are the
    // first number refused.
    if (run != overlay_selected_edges_ || run + rest >= 0xFFFFFFFFull / 6) return false;
    if (rest != 0) {
        // The records already listed are put behind the run: 1000 of the run and 20 constraint
        // edges give 1020, with the constraints at 1000 to 1019.
        plyra::platform::ReserveLarge(list, run + rest);
        list.resize(run + rest);
        std::copy_n(overlay_edges_.data(), rest, list.data() + run);
    }
    if (!Ensure(overlay_edge_buf_, list.size() * sizeof(OverlayEdgeRecord), list.data(), true)) {
        overlay_edge_count_ = 0;
        return false;
    }
    // The new list replaces the old one after the upload succeeded. When it fails, overlay_edges_
    // still holds its records, and the count of 0 keeps the changed buffer from being drawn.
    overlay_edges_ = std::move(list);
    overlay_edge_count_ = uint32_t(6 * overlay_edges_.size());
    run_listed_ = true;
    return true;
}

void OpenGLRenderer2D::UpdateLiveRelaxOverlays(const SharedMesh& mesh, const SelectionState* selection,
                                               const std::vector<BorderLoopEdge>&, float, float, bool uploadAllUVs,
                                               bool, bool, bool islandStatsDirty, bool) {
    const uint64_t L = mesh.L;
    frame_busy_ = true;
    if (!Ready() || !shared_ || mesh.uvs.empty() || L == 0) return;
    if (uploadAllUVs) {
        // Sends the whole list: first loop 0, with the count that means up to the end. Stamps,
        // stale bounds and the serial are handled inside that call.
        UpdateUVCoordinatesFast(mesh.uvs, mesh.L, 0, 0xFFFFFFFFu);
    } else {
        // The UVs are not sent from here, but they have moved all the same: the groups' boxes no
        // longer fit, and a build started before is old.
        chunk_bounds_stale_ = true;
        DropChunksBeside();
    }
    if (islandStatsDirty) {
        // Clearing the stamp makes StoreIslandPass upload the norms again, even if they were sent
        // in this same frame.
        shared_->islandFrame = 0;
        UpdateIslandNormsAndCounts(mesh, selection, false);
        // Write tests the context and the size itself, and the mark is cleared only on its
        // success; a failed write is tried again with the next update.
        if (loop_flags_dirty_ && loop_flags_buf_.name != 0 && loop_flags_.size() >= L &&
            Write(loop_flags_buf_, 0, loop_flags_.data(), 4 * L))
            loop_flags_dirty_ = false;
        if (packed_dirty_ && packed_buf_.name != 0 && packed_.size() >= L &&
            Write(packed_buf_, 0, packed_.data(), 4 * L))
            packed_dirty_ = false;
    }
    rt_dirty_ = true;
}

void OpenGLRenderer2D::UpdateUVCoordinatesFast(const std::vector<float>& uvs, uint32_t loopCount, uint32_t firstLoop,
                                               uint32_t count) {
    if (!Ready() || !shared_ || shared_->uvBuffer == 0 || loop_count_ == 0) return;
    // Clips the range to the loops both sides know. With 1000 loops, first 900 and count 300, 100
    // loops are sent. A list or buffer too short for the clipped range refuses the call as a
    // whole; no part of it is uploaded.
    const uint64_t n = std::min<uint64_t>(loopCount, loop_count_);
    if (firstLoop >= n) return;
    uint64_t c = n - firstLoop;
    if (count != 0xFFFFFFFFu) c = std::min<uint64_t>(c, count);
    if (c == 0 || uvs.size() < 2 * (uint64_t(firstLoop) + c)) return;
    if (shared_->uvBufferBytes < 8 * (uint64_t(firstLoop) + c) || !Current()) return;
    Gl().glNamedBufferSubData(shared_->uvBuffer, GLintptr(8ull * firstLoop), GLsizeiptr(8 * c),
                              uvs.data() + 2ull * firstLoop);
    NoteUVRangeUploaded(uvs, n, firstLoop, c);
}

void OpenGLRenderer2D::NoteUVRangeUploaded(const std::vector<float>& uvs, uint64_t loops, uint64_t first,
                                           uint64_t count) {
    frame_busy_ = true;
    ++uv_uploads_;
    shared_->islandFrame = 0;
    // A full upload is stamped with this frame, so another view needn't repeat it. After a part,
    // such as loops 200 to 499 of 1000, the stamp is 0, and the next full update sends the UVs
    // again.
    shared_->uvFrame = (first == 0 && count == loop_count_) ? ctx_->FrameCounter() : 0;
    ++shared_->revision;
    chunk_bounds_stale_ = true;
    DropChunksBeside();
    rt_dirty_ = true;
    // The metrics keep their sample edges and are measured again on the new UVs. loops is the
    // length of the mesh's list, not of the range, as the samples may lie anywhere in it.
    RefreshUVScaleMetricsFromUVs2D(uvs, uint32_t(loops), metrics_);
}

float* OpenGLRenderer2D::BeginUVWrite(uint32_t loopCount) {
    // One mapping at a time, and only for the loop count the buffer was made for. Until EndUVWrite
    // the buffer is mapped, and OpenGL refuses draws that read it, so no frame belongs between the
    // two calls.
    if (uv_write_ != nullptr || !Ready() || !shared_ || shared_->uvBuffer == 0 || loop_count_ == 0 ||
        loopCount != loop_count_ || shared_->uvBufferBytes < 8ull * loop_count_ || !Gl().glMapNamedBufferRange ||
        !Gl().glUnmapNamedBuffer || !Current())
        return nullptr;
    // Written, never read, and without invalidation: the loops the caller
    // leaves alone keep their values.
    void* p = Gl().glMapNamedBufferRange(shared_->uvBuffer, 0, GLsizeiptr(8ull * loop_count_), GL_MAP_WRITE_BIT);
    uv_write_ = static_cast<float*>(p);
    return uv_write_;
}

void OpenGLRenderer2D::EndUVWrite(const std::vector<float>& uvs, uint32_t loopCount, uint32_t firstLoop,
                                  uint32_t count) {
    if (uv_write_ == nullptr) return;
    // Forgotten before the unmap, so the pointer is given up whatever the unmap reports, and a new
    // BeginUVWrite is possible.
    uv_write_ = nullptr;
    const bool kept = Current() && Gl().glUnmapNamedBuffer(shared_->uvBuffer) == GL_TRUE;
    const uint64_t n = std::min<uint64_t>(loopCount, loop_count_);
    // Nothing was written: the buffer is unmapped all the same, and no stamp or revision changes.
    // uvs has to hold the values the caller wrote through the pointer, since the metrics are
    // measured on it and a lost store is refilled from it.
    if (count == 0 || firstLoop >= n) return;
    const uint64_t c = std::min<uint64_t>(n - firstLoop, count);
    if (uvs.size() < 2 * (uint64_t(firstLoop) + c)) return;
    // A store the driver lost while mapped is sent again in full.
    if (!kept) {
        if (!Current()) return;
        Gl().glNamedBufferSubData(shared_->uvBuffer, GLintptr(8ull * firstLoop), GLsizeiptr(8 * c),
                                  uvs.data() + 2ull * firstLoop);
    }
    // The same bookkeeping as after a plain upload, so the rest of the renderer can't tell which
    // way the UVs came.
    NoteUVRangeUploaded(uvs, n, firstLoop, c);
}

void OpenGLRenderer2D::UpdateSelection(const SelectionState* selection, const SharedMesh& mesh,
                                       const std::vector<float>& polyLight,
                                       const std::unordered_set<uint32_t>* lockedIslands) {
    const uint64_t L = mesh.L;
    frame_busy_ = true;
    // Rewrites flags in a mirror RebuildBuffers has sized; a shorter one belongs to another mesh
    // or to none.
    if (!Ready() || !shared_ || loop_flags_buf_.name == 0 || loop_flags_.size() < L || shared_->polys.empty()) return;
    // The laid fill's words stand while nothing was or is hidden.
    const bool noneHidden = hidden_mask_.empty();
    BuildHiddenPolyMask(mesh, selection, hidden_mask_);
    if (!noneHidden || !hidden_mask_.empty()) ++hidden_generation_;
    BuildPolyObjectIndex(mesh, poly_object_);
    LoopFlagPassInput in{&mesh, selection, first_loops_, &polyLight, &hidden_mask_, &poly_object_, lockedIslands};
    // Tells the pass that no corner carries the transform bit, so it has none to preserve while it
    // rewrites the flags. mask_bits_ is still true between ClearTransformMask and
    // FinishTransformMaskClear, when the bits are really there.
    in.noMaskBits = !mask_bits_;
    BeforeMirrorsWritten();
    // False means the selection left the flags as they were: no upload, no new runs and no redraw.
    if (RewriteSelectionFlags(in, loop_flags_)) {
        if (Current()) Write(loop_flags_buf_, 0, loop_flags_.data(), 4 * L);
        // Hiding decides which stacked triangles show.
        RefreshStackedFillRuns(mesh);
        rt_dirty_ = true;
    }
}

void OpenGLRenderer2D::RefreshStackedFillRuns(const SharedMesh& mesh) {
    // The runs are read off the triangles, the UVs and the flags, so this has to run again after a
    // change to one of them. A layout that can't stack has no runs.
    if (!stack_gate_ || !shared_) {
        stack_runs_.clear();
        return;
    }
    BuildStackedFillRuns2D(shared_->triRest, mesh.uvs, loop_flags_, stack_runs_);
}

void OpenGLRenderer2D::InvalidateSharedUVStamps() {
    if (!shared_) return;
    // 0 is the stamp no frame matches, so the next update sends both UVs and norms, even within
    // the same frame.
    shared_->uvFrame = 0;
    shared_->islandFrame = 0;
}

// --- transform preview ----------------------------------------------------------------

void OpenGLRenderer2D::SetTransformPreview(bool active, float dU, float dV, float pU, float pV, float angle, float sU,
                                           float sV) {
    const bool was = preview_.active;
    SetTransformPreviewRows(preview_, active, dU, dV, pU, pV, angle, sU, sV);
    // Turning the preview off needs a redraw too, or the image would keep the moved state.
    // Inactive before and after changes nothing on screen.
    if (active || was) rt_dirty_ = true;
    if (!active) move_words_ahead_ = false;
}

namespace {

// Turns the transform bit of the listed corners on or off where it is not
// yet so, a long list on the team; the lowest and the highest corner
// changed, false when none was. Nothing is gathered: the bits are only ever
// set by the mask and cleared for its list, so the list itself is what the
// clear walks (a million-triangle commit cleared a fresh 12 MB copy of it,
// most of that time the kernel's first touch of its pages).
bool SetTransformBits(std::vector<float>& flags, const std::vector<uint32_t>& loops, bool on, uint32_t& lo,
                      uint32_t& hi) {
    // The start values are crossed on purpose: if no bit changes, first stays above last and the
    // result is false. With corners 7 and 3 changed, lo is 3 and hi is 7, so the caller uploads
    // five flags.
    uint32_t first = std::numeric_limits<uint32_t>::max(), last = 0;
    const int64_t n = int64_t(loops.size());
#pragma omp parallel for schedule(static) reduction(min : first) reduction(max : last) if (n >= 65536)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t l = loops[size_t(i)];
        // A corner past the flags is passed over, so a list from a larger mesh can't write outside
        // the mirror.
        if (l >= flags.size()) continue;
        // A corner listed twice may be written by two threads, with the same value.
        std::atomic_ref<float> flag(flags[l]);
        const float value = flag.load(std::memory_order_relaxed);
        // Flags that already have the wanted state are skipped, which keeps the range to upload
        // down to corners that really changed.
        if (((LoopFlagBitsOf(value) & kLoopFlagTransformMask) != 0) == on) continue;
        flag.store(WithTransformMaskBit(value, on), std::memory_order_relaxed);
        first = std::min(first, l);
        last = std::max(last, l);
    }
    lo = first;
    hi = last;
    return first <= last;
}

}  // namespace

void OpenGLRenderer2D::SetTransformMaskLoops(const std::vector<uint32_t>& loops, bool useSelectedFlag) {
    // The old mask has to come off completely before the list is replaced: masked_loops_ is the
    // sole record of which corners carry the bit. ClearTransformMask just marks the work, and
    // FinishTransformMaskClear does it now and not in a later frame.
    if (mask_applied_) ClearTransformMask();
    FinishTransformMaskClear();
    if (useSelectedFlag) {
        // The preview moves the corners by their selected flag, so no bits are written and there
        // is nothing to clear afterwards.
        preview_.flagMask = kLoopFlagSelected;
        mask_applied_ = false;
        return;
    }
    preview_.flagMask = kLoopFlagTransformMask;
    if (!Ready() || loop_flags_buf_.name == 0 || loop_flags_.empty() || loops.empty()) {
        mask_applied_ = false;
        return;
    }
    uint32_t lo = 0, hi = 0;
    BeforeMirrorsWritten();
    // The list keeps its storage from one drag to the next; a new block of
    // a big one has its pages first written by the team, and a big list is
    // copied on the team (a whole mesh's corners are megabytes: faulted in
    // and copied on this thread they held the G press).
    plyra::platform::CopyIntoLarge(masked_loops_, loops);
    // Set before the bits are written, so UpdateSelection keeps them from the first one on,
    // whatever the upload below returns.
    mask_bits_ = true;
    mask_applied_ = SetTransformBits(loop_flags_, masked_loops_, true, lo, hi) &&
                    Write(loop_flags_buf_, 4ull * lo, &loop_flags_[lo], 4ull * (hi - lo + 1));
    rt_dirty_ = true;
}

void OpenGLRenderer2D::ClearTransformMask() {
    // The preview falls back to the selected flag at once; the bits themselves stay in the mirror
    // for now.
    preview_.flagMask = kLoopFlagSelected;
    if (!mask_applied_) {
        // A pending clear still needs the list, so it is emptied only when none is waiting.
        if (!mask_clear_pending_) masked_loops_.clear();
        return;
    }
    rt_dirty_ = true;
    // Only a preview that moves the mask reads its bits (every shader asks
    // TransformActive first), so they are taken off in a later frame than
    // the commit's: a pass over every moved corner (up to all of them) that
    // the commit's own frame, the busiest of the move, did before.
    mask_clear_pending_ = true;
    mask_clear_frame_ = ctx_ != nullptr ? ctx_->FrameCounter() : 0;
}

void OpenGLRenderer2D::FinishTransformMaskClear() {
    if (!mask_clear_pending_) return;
    // Taken down first, so the work is done once. If the mirror or buffer is gone, the list and
    // the mark are still dropped, since flags made anew carry no mask bit.
    mask_clear_pending_ = false;
    if (mask_applied_ && Ready() && loop_flags_buf_.name != 0 && !loop_flags_.empty()) {
        uint32_t lo = 0, hi = 0;
        BeforeMirrorsWritten();
        // No image changes: the bits were read by no draw since the preview.
        if (SetTransformBits(loop_flags_, masked_loops_, false, lo, hi))
            Write(loop_flags_buf_, 4ull * lo, &loop_flags_[lo], 4ull * (hi - lo + 1));
        // Only the listed loops were ever given the bit.
        mask_bits_ = false;
    }
    masked_loops_.clear();
    mask_applied_ = false;
}

// --- textures -------------------------------------------------------------------------

bool OpenGLRenderer2D::UploadRGBA8Texture(const uint8_t* pixels, uint32_t width, uint32_t height, const char* name) {
    // Refuses an empty image and one of more than 16384 pixels on a side before the driver sees
    // it.
    if (pixels == nullptr || width == 0 || height == 0 || width > 16384 || height > 16384 || ctx_ == nullptr)
        return false;
    GLuint tex = 0;
    if (!ctx_->CreateRGBA8Texture(width, height, pixels, tex) || tex == 0) return false;
    // The old texture goes only after the new one exists, so a failed upload leaves the former
    // image in the view.
    ctx_->DeleteTextureSafe(custom_tex_);
    custom_tex_ = tex;
    custom_w_ = width;
    custom_h_ = height;
    custom_name_ = (name != nullptr && name[0] != 0) ? name : "Texture";
    rt_dirty_ = true;
    return true;
}

bool OpenGLRenderer2D::LoadTextureFromPath(const std::filesystem::path& path) {
    DecodedImageRGBA8 img;
    // A file that can't be decoded changes nothing, and the texture shown before stays. The
    // fallback name covers a decoder that returned none; UploadRGBA8Texture has its own for other
    // callers.
    if (!LoadImageFileRGBA8Path(path, img) || img.pixels.empty()) return false;
    return UploadRGBA8Texture(img.pixels.data(), img.width, img.height,
                              img.name.empty() ? "Custom Texture" : img.name.c_str());
}

bool OpenGLRenderer2D::LoadTextureFromFileW(const wchar_t* path) {
    DecodedImageRGBA8 img;
    if (!LoadImageFileRGBA8W(path, img) || img.pixels.empty()) return false;
    return UploadRGBA8Texture(img.pixels.data(), img.width, img.height,
                              img.name.empty() ? "Custom Texture" : img.name.c_str());
}

void OpenGLRenderer2D::ClearCustomTexture() {
    if (ctx_ != nullptr) ctx_->DeleteTextureSafe(custom_tex_);
    custom_tex_ = 0;
    custom_w_ = custom_h_ = 0;
    custom_name_.clear();
    rt_dirty_ = true;
}

bool OpenGLRenderer2D::EnsureSymbolChecker() {
    // Made at the first request and kept until Cleanup, so later calls cost one comparison. After
    // a failure the name is still 0, and the next call tries again.
    if (checker_tex_ != 0) return true;
    if (ctx_ == nullptr) return false;
    std::vector<uint8_t> img;
    GenerateSymbolCheckerRGBA8(img);
    return ctx_->CreateRGBA8Texture(kSymbolCheckerSize, kSymbolCheckerSize, img.data(), checker_tex_) &&
           checker_tex_ != 0;
}

// --- external writes -------------------------------------------------------------------

SharedUVInteropInfo OpenGLRenderer2D::GetSharedUVInteropInfo() {
    SharedUVInteropInfo info;
    // The default info returned here and below offers no buffer, and the caller has to treat it as
    // no interop.
    if (!shared_ || shared_->uvBuffer == 0 || shared_->uvBufferBytes == 0) return info;
    // A buffer name means something to the compute context only inside one
    // share group; otherwise its writes would go to an unrelated buffer.
    if (ctx_ == nullptr || !ctx_->SharesObjectsWithCompute()) {
        // Asked for repeatedly, the refusal would fill the log, so it is written once for this
        // renderer.
        if (!interop_refusal_logged_) {
            CrashLogger::Log(diag::LogLevel::Info, "GL",
                             "UV buffer not offered to compute: the render context shares no objects with it");
            interop_refusal_logged_ = true;
        }
        return info;
    }
    info.kind = kSharedUVInteropOpenGLBuffer;
    info.glBuffer = shared_->uvBuffer;
    info.sizeBytes = shared_->uvBufferBytes;
    return info;
}

namespace {

using FenceSyncFn = GLsync (*)(GLenum, GLbitfield);
using WaitSyncFn = void (*)(GLsync, GLbitfield, GLuint64);
using DeleteSyncFn = void (*)(GLsync);

}  // namespace

uint64_t OpenGLRenderer2D::PrepareExternalUVWrite(bool) {
    // Returns a fence as a number for the writer to wait on, or 0 when there is none. The fence
    // stays this renderer's: it is deleted by the next call or by CompleteExternalUVWrite, so the
    // writer must not delete it.
    if (!Current()) return 0;
    auto& w = ctx_->Window();
    auto fence = reinterpret_cast<FenceSyncFn>(w.LookupProc("glFenceSync"));
    auto del = reinterpret_cast<DeleteSyncFn>(w.LookupProc("glDeleteSync"));
    // A fence left from a write that was never completed is deleted here, or it would leak with
    // each new attempt.
    if (prepare_sync_ != 0 && del != nullptr) del(reinterpret_cast<GLsync>(prepare_sync_));
    prepare_sync_ = 0;
    if (fence == nullptr) return 0;
    // Everything queued so far that reads the UV buffer completes before the
    // fence; the flush makes it visible to the compute context.
    GLsync s = fence(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    Gl().glFlush();
    prepare_sync_ = reinterpret_cast<uintptr_t>(s);
    return uint64_t(prepare_sync_);
}

void OpenGLRenderer2D::CompleteExternalUVWrite(uint64_t value) {
    // Ends what PrepareExternalUVWrite began. value is the writer's own fence as a number, 0 for
    // none, and unlike the one handed out it passes into this call's ownership and is deleted
    // here.
    if (Current()) {
        auto& w = ctx_->Window();
        auto wait = reinterpret_cast<WaitSyncFn>(w.LookupProc("glWaitSync"));
        auto del = reinterpret_cast<DeleteSyncFn>(w.LookupProc("glDeleteSync"));
        if (value != 0 && wait != nullptr) {
            // A GPU-side wait on the writer's fence: later draws see its UVs.
            wait(reinterpret_cast<GLsync>(uintptr_t(value)), 0, GL_TIMEOUT_IGNORED);
            // Deleting right after the wait is allowed: OpenGL keeps the object until the queued
            // wait is done.
            if (del != nullptr) del(reinterpret_cast<GLsync>(uintptr_t(value)));
        }
        if (prepare_sync_ != 0 && del != nullptr) del(reinterpret_cast<GLsync>(prepare_sync_));
        prepare_sync_ = 0;
        // Writes from a shader aren't seen by later commands without a barrier. The three bits
        // cover the ways the UVs are used next: as vertex input, by buffer updates, and as shader
        // storage.
        Gl().glMemoryBarrier(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
                             GL_SHADER_STORAGE_BARRIER_BIT);
        if (shared_) {
            ++shared_->revision;
            // The GPU's UVs count as sent in this frame, so an update in the same frame doesn't
            // overwrite them with the CPU's older copy. The norms are marked old, as they were
            // measured before the write.
            shared_->uvFrame = ctx_->FrameCounter();
            shared_->islandFrame = 0;
        }
        relax_frame_ = ctx_->FrameCounter();
    }
    // Done even when the context couldn't be made current: the UVs may have moved, and drawing
    // without culling is slower but leaves no triangle out.
    chunk_bounds_stale_ = true;
    DropChunksBeside();
    rt_dirty_ = true;
}

}  // namespace vesk_uv::render
