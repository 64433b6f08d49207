// The UV view's keep-in-order compute passes: each tests its elements on all
// of the software rasteriser's threads, writes those that can show, in their
// order, and draws them from one indirect call. The rasteriser's drawing
// thread then sets up only what lands in the view, and the fill and the
// widened wire need neither the primitive number nor a geometry stage, both
// of which it runs element by element on that one thread.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "platform/platform_large_buffer.h"
#include "render/gl3d/frame_constants_3d.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/uv2d/spatial_chunks_2d.h"

namespace vesk_uv::render {

namespace {

// Each pass tests and draws its range in parts of at most this many
// elements, so that the kept corners' block stays within the driver's
// largest storage block (128 MiB).
constexpr uint64_t kKeptCornerBytes = 16;    // the fill: three a triangle
constexpr uint64_t kKeptSideBytes = 32;      // the fill's own wire: one a triangle
constexpr uint64_t kCentreFillPartTriangles = uint64_t(1) << 21;
// The frame's mark in the laid pixels' words sits above a part's numbers
// (plus one: up to 2^21).
constexpr uint32_t kLaidMarkShift = 22;
constexpr uint32_t kLaidMarks = 1u << (32 - kLaidMarkShift);
// A part's kept triangles are drawn in this many calls, each handed to the
// rasteriser's threads before the next is set up on the drawing thread.
constexpr uint32_t kFillDrawParts = 4;
// From this many triangles the heap is prepared for the binning of a whole
// fill (see PrepareWholeFill), this many bytes a triangle, at most the
// freed heap the allocator keeps.
constexpr uint64_t kWarmHeapTriangles = uint64_t(1) << 18;
constexpr uint64_t kWarmHeapBytesPerTriangle = 48;
constexpr uint64_t kMostWarmHeapBytes = uint64_t(256) << 20;
// A dense whole view leaves few of its triangles to the rasteriser: the
// rebuild makes their corners for this share of a part, more are made when
// a frame leaves more.
constexpr uint64_t kPreparedLeftShare = 64;
constexpr uint64_t kWireCornerBytes = 48;    // the widened wire: four a line
constexpr uint64_t kWireQuadPartLines = uint64_t(1) << 18;
constexpr uint64_t kBorderCornerBytes = sizeof(BorderQuadVertex);  // six a segment, four kept
constexpr uint64_t kBorderPartSegments = uint64_t(1) << 19;
// A border segment's six corners make (0, 1, 2) and (0, 2, 5), corners 3
// and 4 repeating 0 and 2; the keep pass keeps 0, 1, 2 and 5 as 0 to 3. The
// same triangles, their corners in the same order: the same pixels.
constexpr uint32_t kBorderCorner[6] = {0, 1, 2, 0, 2, 3};
// The units the centre pass and the wire's pass read the mesh's lists from
// (as uv_fill_centres_2d.comp, uv_fill_wire_sides_2d.glsl and
// uv_wire_quads_2d.comp have them).
constexpr GLuint kLoopUVTexelUnit = 6, kCornerTexelUnit = 7, kLoopFlagTexelUnit = 8, kWireSideTexelUnit = 9,
                 kPackedTexelUnit = 10, kWireTexelUnit = 11;

// Six indices a quad over `quads` quads of four corners each, `corner`
// naming its two triangles' corners.
std::vector<uint32_t> QuadIndices2D(uint64_t quads, const uint32_t (&corner)[6]) {
    std::vector<uint32_t> indices(quads * 6);
    for (uint64_t q = 0; q < quads; ++q)
        for (int k = 0; k < 6; ++k) indices[6 * q + k] = uint32_t(4 * q + corner[k]);
    return indices;
}

// The share of a group's box inside the rectangle: 1 for an invalid or
// flat box, which cannot be told apart from one wholly inside.
double ShareInside2D(const UVGroupBounds& g, const UVRect& r) {
    const double w = double(g.maxU) - g.minU, h = double(g.maxV) - g.minV;
    if (!g.valid || !(w > 0) || !(h > 0)) return 1.0;
    const double iw = std::min<double>(g.maxU, r.maxU) - std::max<double>(g.minU, r.minU);
    const double ih = std::min<double>(g.maxV, r.maxV) - std::max<double>(g.minV, r.minV);
    return iw > 0 && ih > 0 ? std::min(1.0, iw * ih / (w * h)) : 0.0;
}

// Pixels of a view of `width` x `height` that the groups in view may
// cover: the cells of a coarse grid on `rect` that some group's box
// reaches, so that boxes over one another count their pixels once, at most
// the whole view (the rect reaches 4 pixels beyond each of the view's
// sides, as VisibleUVRect2D makes it). An empty group covers nothing; an
// invalid box may lie anywhere: it counts as the whole view.
double CoveredPixels2D(std::span<const UVGroupBounds> groups, const UVRect& rect, int width, int height) {
    const double all = double(width) * double(height);
    const double spanU = double(rect.maxU) - rect.minU, spanV = double(rect.maxV) - rect.minV;
    if (!(spanU > 0) || !(spanV > 0) || width < 1 || height < 1) return all;
    constexpr int kCells = 64;
    // Boxes added at their corners, summed over the grid afterwards.
    std::vector<int32_t> marks(size_t(kCells + 1) * size_t(kCells + 1), 0);
    auto cellOf = [](double at, double lo, double span) {
        return int(std::clamp(std::floor((at - lo) / span * kCells), 0.0, double(kCells - 1)));
    };
    for (const UVGroupBounds& g : groups) {
        if (g.count == 0) continue;
        if (!g.valid) return all;
        if (!(g.maxU >= rect.minU && g.minU <= rect.maxU && g.maxV >= rect.minV && g.minV <= rect.maxV)) continue;
        const int u0 = cellOf(g.minU, rect.minU, spanU), u1 = cellOf(g.maxU, rect.minU, spanU) + 1;
        const int v0 = cellOf(g.minV, rect.minV, spanV), v1 = cellOf(g.maxV, rect.minV, spanV) + 1;
        marks[size_t(v0) * (kCells + 1) + size_t(u0)] += 1;
        marks[size_t(v0) * (kCells + 1) + size_t(u1)] -= 1;
        marks[size_t(v1) * (kCells + 1) + size_t(u0)] -= 1;
        marks[size_t(v1) * (kCells + 1) + size_t(u1)] += 1;
    }
    uint64_t cells = 0;
    std::vector<int32_t> above(size_t(kCells) + 1, 0);
    for (int v = 0; v < kCells; ++v) {
        int32_t row = 0;
        for (int u = 0; u < kCells; ++u) {
            row += marks[size_t(v) * (kCells + 1) + size_t(u)];
            above[size_t(u)] += row;
            cells += above[size_t(u)] > 0 ? 1 : 0;
        }
    }
    const double rectPixels = double(width + 8) * double(height + 8);
    return std::min(all, rectPixels * double(cells) / double(kCells * kCells));
}

// Block marks (two words a block of 64), then each block's first slot at a
// start every storage binding may take.
uint64_t OffsetsAt(uint64_t blocks) { return (blocks * 8 + 255) / 256 * 256; }

}  // namespace

void OpenGLRenderer2D::DispatchKeepPasses(GLuint program, uint64_t count) {
    const auto& gl = Gl();
    const uint64_t blocks = (count + 63) / 64;
    const uint64_t offsetsAt = OffsetsAt(blocks);
    gl.glProgramUniform1ui(program, 1, uint32_t(count));
    gl.glProgramUniform1ui(program, 2, uint32_t(blocks));
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 10, fill_blocks_buf_.name, 0, GLsizeiptr(blocks * 8));
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 14, fill_blocks_buf_.name, GLintptr(offsetsAt),
                         GLsizeiptr(blocks * 4));
    uint32_t gx = 0, gy = 0;
    DispatchGroups(blocks, gx, gy);
    for (uint32_t pass = 0; pass < 3; ++pass) {
        gl.glProgramUniform1ui(program, 0, pass);
        if (pass == 1)
            gl.glDispatchCompute(1, 1, 1);
        else
            gl.glDispatchCompute(gx, gy, 1);
        gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
    }
}

void OpenGLRenderer2D::DispatchKeepPart(GLuint program, size_t rangeCount, uint64_t first, uint64_t count) {
    const auto& gl = Gl();
    gl.glUseProgram(program);
    gl.glProgramUniform1ui(program, 3, uint32_t(rangeCount));
    gl.glProgramUniform1ui(program, 4, uint32_t(first));
    DispatchKeepPasses(program, count);
}

void OpenGLRenderer2D::BindKeptCorners() {
    const auto& gl = Gl();
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, fill_kept_buf_.name);
    gl.glVertexArrayVertexBuffer(vao_kept_, 0, fill_kept_buf_.name, 0, GLsizei(kKeptCornerBytes));
}

bool OpenGLRenderer2D::EnsureKeptCorners(uint64_t triangles) {
    if (!Ensure(fill_kept_buf_, std::max<uint64_t>(triangles, 1) * 3 * kKeptCornerBytes, nullptr, true))
        return false;
    BindKeptCorners();
    return true;
}

// A big mesh's first frame shows it whole: the centre pass's buffers for
// all of its triangles are made here, while the rebuild's mirrors are built
// on the team, not in that frame. The rasteriser also bins the fill's
// triangles into blocks it allocates on the drawing thread, well over a
// hundred megabytes for a dense layout seen whole, which on new heap pages
// costs that thread their clearing, about as long as the draws themselves:
// heap the team has touched, given back and kept by the allocator (see
// kProgramAllocatorTunables), spares it. A dense view's fill that the
// laying pass takes bins next to nothing and needs no such heap.
void OpenGLRenderer2D::PrepareWholeFill() {
    const uint64_t triangles = index_count_ / 3;
    if (triangles < kWarmHeapTriangles || triangles > 0xFFFFFFFFull / 3 || shaders_.fillCentres == 0) return;
    const uint64_t part = std::min<uint64_t>(triangles, kCentreFillPartTriangles);
    const uint64_t partBlocks = (part + 63) / 64;
    const bool laid = limits_.laidWholeBox != 0 && software_raster_ && shaders_.fillWholeLaid != 0 &&
                      Gl().glTextureBuffer != nullptr && width_ > 0 && height_ > 0 &&
                      double(triangles) >= LaidPerPixel() * double(width_) * double(height_);
    // The laying pass keeps corners only of the triangles it leaves to the
    // rasteriser: no buffer for all of them (three corners a triangle,
    // about a hundred megabytes at two million) is made for it.
    if (!Ensure(fill_blocks_buf_, OffsetsAt(partBlocks) + partBlocks * 4, nullptr, true) ||
        (!laid && !Ensure(fill_kept_buf_, part * 3 * kKeptCornerBytes, nullptr, true)) ||
        !Ensure(fill_command_buf_, 16 * (kFillDrawParts + 1), nullptr, true))
        return;
    if (!laid) {
        plyra::platform::WarmHeapWithTeam(size_t(std::min(triangles * kWarmHeapBytesPerTriangle, kMostWarmHeapBytes)));
        return;
    }
    // The laying pass's own buffers: the driver clears new ones on this
    // thread, which here runs beside the mirrors' build, with room for the
    // view to grow to twice its area (a layout applied with the import)
    // before the first frame needs new ones.
    if (!EnsureKeptCorners(part / kPreparedLeftShare)) return;
    const GLuint zero = 0;
    const uint64_t bytes = uint64_t(width_) * uint64_t(height_) * 4 * 2;
    for (SinkBuffer2D* b : {&whole_top_buf_, &whole_more_buf_}) {
        const SinkBuffer2D before = *b;
        if (!Ensure(*b, bytes, nullptr, true)) return;
        if (b->name != before.name || b->capacity != before.capacity) {
            Gl().glClearNamedBufferData(b->name, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
            whole_mark_ = 0;
        }
    }
    EnsureWholeLeftList(part);
}

bool OpenGLRenderer2D::PlanCentreFill(int width, int height, const UVRect& rect, bool culling, bool withWire,
                                      CentreFillPlan2D& plan) {
    plan = CentreFillPlan2D{};
    const uint64_t all = index_count_ / 3;
    // The fill's own wire takes the pass from its own count: it saves the
    // quads of most lines, not only triangles that cover no pixel centre.
    const uint64_t from = withWire ? limits_.fillWireTriangles : limits_.centreFillTriangles;
    if (shaders_.fillCentres == 0 || shaders_.mainShadedKept == 0 || from == 0 || all < from ||
        all > 0xFFFFFFFFull / 3)
        return false;
    // Stacked layouts draw their runs without the covered triangles instead.
    if (culling && limits_.leaveOutStacked && !stack_runs_.empty()) return false;
    // The groups in view bound what the pass tests: a view on a small part
    // of the layout tests those groups, and the pass drops what lies off
    // screen.
    uint64_t inView = 0;
    double onScreen = 0;
    // The pixels the triangles in view fall on: the whole view unless the
    // groups tell less. A layout that leaves much of the view empty (moved
    // aside, or not filling the view's shape) has as many triangles on each
    // pixel it covers as one seen larger.
    double covered = double(width) * double(height);
    if (culling && !fine_groups_.empty()) {
        VisibleTriangleRuns2D(fine_groups_, rect, visible_runs_);
        for (const TriChunk2D& g : visible_runs_) {
            plan.ranges.push_back({g.first, uint32_t(inView)});
            inView += g.count;
        }
        for (const TriChunk2D& g : fine_groups_)
            if (GroupVisible2D(g, rect)) onScreen += double(g.count) * ShareInside2D(g, rect);
        // Only the CPU rasteriser's choices (laying the fill, spreading a
        // redraw over frames) turn on this count; a GPU keeps the view's
        // pixels and pays nothing for the grid.
        if (software_raster_) covered = CoveredPixels2D(fine_groups_, rect, width, height);
    } else {
        plan.ranges.push_back({0, 0});
        inView = all;
        onScreen = double(all);
    }
    if (inView < from) return false;
    // Worth it where many triangles fall on each pixel they cover, or where
    // most of the groups in view lie off screen.
    const double pixels = std::ceil(covered);
    const bool dense = double(inView) >= double(limits_.centreFillPerPixel) * pixels;
    plan.keep = withWire || dense || 2.0 * onScreen <= double(inView);
    // The laying pass serves fewer a pixel (see laidWholePerPixel).
    const bool layable = !withWire && WholeFillCanBeLaid() && double(inView) >= LaidPerPixel() * pixels;
    if (!plan.keep && !layable) return false;
    // The fill's own wire shades its pixels from one part's records: more
    // triangles than a part in view take the quads.
    if (withWire && inView > kCentreFillPartTriangles) return false;
    plan.inView = inView;
    plan.part = std::min<uint64_t>(inView, kCentreFillPartTriangles);
    // A dense fill without its own wire is laid down by a pass of its own
    // where it can (see opengl_renderer_2d_whole_laid.cpp), which sizes the
    // kept corners to the few triangles it leaves to the rasteriser.
    const bool fours = std::all_of(plan.ranges.begin(), plan.ranges.end(), [](const CentreFillPlan2D::Range& r) {
        return r.firstTriangle % 4 == 0 && r.start % 4 == 0;
    });
    plan.wholeLaid = !withWire && (dense || layable) && fours;
    if (!plan.keep && !plan.wholeLaid) return false;
    // The pass lays the triangles down itself where it can (the rasteriser
    // draws only those it leaves). It follows the software rasteriser's own
    // rules (its grid of 1/256 pixel, its rounding and fill rule), so that
    // the frame keeps its pixels; elsewhere the rasteriser draws them all.
    // The pixels are shaded into the view's own target.
    plan.laid = withWire && limits_.layFillInPass && software_raster_ && shaders_.fillCountedTiles != 0 &&
                shaders_.fillLaidWalk != 0 && Gl().glTextureBuffer != nullptr && inView <= plan.part;
    return true;
}

// The fill of the chunks in view, from the triangles that may cover a
// pixel centre of the view. Each kept triangle's three corners carry its
// polygon's flags and its own flipped test, so that the fill shades each
// pixel from flat values alone.
bool OpenGLRenderer2D::DrawCentreFill(int width, int height, const UVRect& rect, bool culling, bool withWire,
                                      bool moving, const ConstantBufferUV2D& block) {
    CentreFillPlan2D plan;
    if (!PlanCentreFill(width, height, rect, culling, withWire, plan)) return false;
    // The other forms of the pass read the corners where they lie.
    if (moving && (withWire || !plan.wholeLaid)) return false;
    const std::vector<CentreFillPlan2D::Range>& ranges = plan.ranges;
    const uint64_t inView = plan.inView, part = plan.part;
    const uint64_t partBlocks = (part + 63) / 64;
    const bool wholeLaid = plan.wholeLaid;
    if (!Ensure(fill_blocks_buf_, OffsetsAt(partBlocks) + partBlocks * 4, nullptr, true) ||
        !Ensure(fill_ranges_buf_, ranges.size() * sizeof(CentreFillPlan2D::Range), ranges.data(), true) ||
        (!wholeLaid && !Ensure(fill_kept_buf_, part * 3 * kKeptCornerBytes, nullptr, true)) ||
        !Ensure(fill_command_buf_, 16 * (kFillDrawParts + 1), nullptr, true))
        return false;
    if (withWire && (!Ensure(kept_sides_buf_, part * kKeptSideBytes, nullptr, true) || !EnsureTriangleTarget()))
        return false;
    const auto& gl = Gl();
    const bool laid = plan.laid && draw_fbo_ == fbo_ && color_tex_ != 0 && EnsureLaidPixels(width, height, inView);
    const GLuint p = shaders_.fillCentres;
    // With its own wire the fill leaves each pixel its triangle's number
    // (and counts layers); the pixels are shaded once, afterwards.
    const GLuint drawProgram = withWire ? shaders_.fillTriangles : shaders_.mainShadedKept;
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, shared_->indexBuffer);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 15, packed_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, fill_ranges_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 13, fill_command_buf_.name);
    gl.glProgramUniform1ui(p, 7, withWire ? 1u : 0u);
    gl.glProgramUniform1ui(p, 8, kFillDrawParts);
    gl.glProgramUniform1ui(p, 9, laid ? 1u : 0u);
    static constexpr GLenum kTriangleBuffer[2] = {GL_NONE, GL_COLOR_ATTACHMENT1};
    if (withWire) {
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 16, wire_sides_buf_.name);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 17, kept_sides_buf_.name);
    }
    if (moving) {
        if (!LaidWholeFill(width, height, ranges.size(), inView, true, block, 0)) return false;
        // No band over it: the band reads the sides where they lie.
        stats_.trianglesDrawn += inView;
        stats_.centreFill = stats_.wholeLaid = true;
        return true;
    }
    // The ranges laid, for the words' key.
    uint64_t rangesHash = 0xcbf29ce484222325ull;
    for (const CentreFillPlan2D::Range& r : ranges)
        for (uint32_t w : {r.firstTriangle, r.start}) rangesHash = (rangesHash ^ w) * 0x100000001b3ull;
    if (wholeLaid && LaidWholeFill(width, height, ranges.size(), inView, false, block, rangesHash)) {
        band_frame_ = true;
        band_mark_ = whole_mark_ << whole_number_bits_;
        band_number_mask_ = (1u << whole_number_bits_) - 1u;
        // Counted once for a fill laid over two calls.
        if (laid_half_ != 2) stats_.trianglesDrawn += inView;
        stats_.centreFill = stats_.wholeLaid = true;
        return true;
    }
    // A fill the laying pass could not take draws whole where the centre
    // pass would cost more than it saves.
    if (!plan.keep) return false;
    if (wholeLaid && !Ensure(fill_kept_buf_, part * 3 * kKeptCornerBytes, nullptr, true)) return false;
    BindKeptCorners();
    // The corners and loop UVs the pass reads, as buffer textures.
    if (!BindMeshTexels()) return false;
    if (laid) {
        LaidCentreFill(width, height, ranges.size(), inView);
        stats_.trianglesDrawn += inView;
        stats_.centreFill = stats_.fillWire = stats_.fillLaid = true;
        return true;
    }
    // Parts in order: each is tested, then drawn, before the next.
    for (uint64_t first = 0; first < inView; first += part) {
        gl.glUseProgram(p);
        gl.glProgramUniform1f(p, 3, float(width));
        gl.glProgramUniform1f(p, 4, float(height));
        gl.glProgramUniform1ui(p, 5, uint32_t(ranges.size()));
        gl.glProgramUniform1ui(p, 6, uint32_t(first));
        DispatchKeepPasses(p, std::min(part, inView - first));
        if (withWire) {
            gl.glNamedFramebufferTexture(draw_fbo_, GL_COLOR_ATTACHMENT1, triangle_tex_, 0);
            gl.glNamedFramebufferDrawBuffers(draw_fbo_, 2, kTriangleBuffer);
            // Only the stencil's count is wanted of this pass.
            gl.glDisable(GL_DEPTH_TEST);
        }
        gl.glUseProgram(drawProgram);
        gl.glBindVertexArray(vao_kept_);
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, fill_command_buf_.name);
        for (uint32_t k = 0; k < kFillDrawParts; ++k) {
            gl.glDrawArraysIndirect(GL_TRIANGLES, reinterpret_cast<const void*>(uintptr_t(16 * k)));
            // Handed to the rasteriser's threads while the next part is set up.
            gl.glFlush();
        }
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
        ++stats_.triangleDraws;
        if (withWire) ResolveFillWire();
    }
    UnbindMeshTexels();
    stats_.trianglesDrawn += inView;
    stats_.centreFill = true;
    if (withWire) stats_.fillWire = true;
    return true;
}

// The mesh's loop UVs, triangle corners, loop flags, wire side words and
// packed attributes as buffer textures on the units the passes read them
// from; false where the lists are longer than a buffer texture.
bool OpenGLRenderer2D::BindMeshTexels() {
    const auto& gl = Gl();
    if (gl.glTextureBuffer == nullptr || !shared_) return false;
    GLint texels = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    const uint64_t most = uint64_t(std::max(texels, 0));
    if (uint64_t(index_count_) > most || shared_->uvBufferBytes / 8 > most) return false;
    if (whole_uv_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &whole_uv_tex_);
    if (whole_corner_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &whole_corner_tex_);
    for (GLuint& t : mesh_texels_)
        if (t == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &t);
    if (whole_uv_tex_ == 0 || whole_corner_tex_ == 0 || mesh_texels_[0] == 0 || mesh_texels_[1] == 0 ||
        mesh_texels_[2] == 0)
        return false;
    gl.glTextureBuffer(whole_uv_tex_, GL_RG32F, shared_->uvBuffer);
    gl.glTextureBuffer(whole_corner_tex_, GL_R32UI, shared_->indexBuffer);
    gl.glTextureBuffer(mesh_texels_[0], GL_R32F, loop_flags_buf_.name);
    gl.glTextureBuffer(mesh_texels_[1], GL_R32UI, wire_sides_buf_.name);
    gl.glTextureBuffer(mesh_texels_[2], GL_R32UI, packed_buf_.name);
    gl.glBindTextureUnit(kLoopUVTexelUnit, whole_uv_tex_);
    gl.glBindTextureUnit(kCornerTexelUnit, whole_corner_tex_);
    gl.glBindTextureUnit(kLoopFlagTexelUnit, mesh_texels_[0]);
    gl.glBindTextureUnit(kWireSideTexelUnit, mesh_texels_[1]);
    gl.glBindTextureUnit(kPackedTexelUnit, mesh_texels_[2]);
    return true;
}

void OpenGLRenderer2D::UnbindMeshTexels() {
    const auto& gl = Gl();
    for (GLuint unit : {kLoopUVTexelUnit, kCornerTexelUnit, kLoopFlagTexelUnit, kWireSideTexelUnit, kPackedTexelUnit,
                        kWireTexelUnit})
        gl.glBindTextureUnit(unit, 0);
}

// The pixels of the triangles the fill just drew, shaded from the
// triangle each holds: with the wire where the stencil counts one layer,
// plain where it counts two or more.
void OpenGLRenderer2D::ResolveFillWire() {
    const auto& gl = Gl();
    static constexpr GLenum kColorBuffer[1] = {GL_COLOR_ATTACHMENT0};
    gl.glNamedFramebufferDrawBuffers(draw_fbo_, 1, kColorBuffer);
    gl.glNamedFramebufferTexture(draw_fbo_, GL_COLOR_ATTACHMENT1, 0, 0);
    // The numbers were written by the framebuffer, not by a shader's
    // stores: later commands see them without a barrier, which here would
    // wait for the whole fill to be rasterised before the resolve is set up.
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    gl.glEnable(GL_STENCIL_TEST);
    gl.glStencilMask(0);
    gl.glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    gl.glBindImageTexture(1, triangle_tex_, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    const GLuint p = shaders_.fillWireResolve;
    gl.glUseProgram(p);
    gl.glBindVertexArray(vao_empty_);
    gl.glProgramUniform1ui(p, 0, 0u);
    gl.glStencilFunc(GL_EQUAL, 1, 0xFF);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glProgramUniform1ui(p, 0, 1u);
    gl.glStencilFunc(GL_LEQUAL, 2, 0xFF);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    gl.glDepthMask(GL_TRUE);
    gl.glStencilMask(0xFF);
    // Filled by the rasteriser's threads while the wire's pass tests lines.
    gl.glFlush();
}

// The fill's own wire from one part that the centre pass lays down: the
// pass lists each kept triangle in the tiles it touches (and lists what it
// leaves, which the rasteriser then draws into two words a pixel), then
// one compute pass covers each tile's pixels from its list and shades them
// into the target, and each pixel's layers into a byte. The stencil is
// left alone: what tests the layers after the fill reads them there.
void OpenGLRenderer2D::LaidCentreFill(int width, int height, size_t rangeCount, uint64_t count) {
    const auto& gl = Gl();
    const GLuint zero = 0;
    const GLsizeiptr bytes = GLsizeiptr(width) * height * 4;
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, laid_top_buf_.name, 0, bytes);
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 20, laid_more_buf_.name, 0, bytes);
    // This frame's mark: the words of earlier frames lie below it.
    if (++laid_mark_ >= kLaidMarks) {
        for (GLuint b : {laid_top_buf_.name, laid_more_buf_.name})
            gl.glClearNamedBufferData(b, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        laid_mark_ = 1;
    }
    const GLuint mark = laid_mark_ << kLaidMarkShift;
    laid_width_ = width;
    laid_height_ = height;
    const uint32_t tilesX = uint32_t(width + 7) / 8, tilesY = uint32_t(height + 7) / 8;
    const uint32_t cap = std::max<uint32_t>(1, limits_.laidTileList);
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 21, laid_corners_buf_.name, 0, GLsizeiptr(count * 32));
    const uint64_t tiles = uint64_t(tilesX) * tilesY;
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 22, laid_tiles_buf_.name, 0, GLsizeiptr(tiles * (1 + cap) * 4));
    gl.glClearNamedBufferSubData(laid_tiles_buf_.name, GL_R32UI, 0, GLsizeiptr(tiles * 4), GL_RED_INTEGER,
                                 GL_UNSIGNED_INT, &zero);
    const GLuint p = shaders_.fillCentres;
    gl.glUseProgram(p);
    gl.glProgramUniform1f(p, 3, float(width));
    gl.glProgramUniform1f(p, 4, float(height));
    gl.glProgramUniform1ui(p, 5, uint32_t(rangeCount));
    gl.glProgramUniform1ui(p, 6, 0u);
    gl.glProgramUniform1ui(p, 11, cap);
    gl.glProgramUniform1ui(p, 12, tilesX);
    gl.glProgramUniform1ui(p, 13, uint32_t(tiles));
    DispatchKeepPasses(p, count);
    // Those left to the rasteriser, first: nothing but the two words and
    // their tiles' marks is written.
    static constexpr GLenum kNoColour[1] = {GL_NONE};
    gl.glNamedFramebufferDrawBuffers(draw_fbo_, 1, kNoColour);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_BLEND);
    const GLuint drawn = shaders_.fillCountedTiles;
    gl.glProgramUniform1ui(drawn, 0, uint32_t(width));
    gl.glProgramUniform1ui(drawn, 1, mark);
    gl.glProgramUniform1ui(drawn, 2, tilesX);
    gl.glUseProgram(drawn);
    gl.glBindVertexArray(vao_kept_);
    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, fill_command_buf_.name);
    gl.glDrawArraysIndirect(GL_TRIANGLES, reinterpret_cast<const void*>(uintptr_t(16 * kFillDrawParts)));
    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    ++stats_.triangleDraws;
    gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
    static constexpr GLenum kColorBuffer[1] = {GL_COLOR_ATTACHMENT0};
    gl.glNamedFramebufferDrawBuffers(draw_fbo_, 1, kColorBuffer);
    // Each tile's pixels from its list, shaded at once into the target's
    // texture as the target packs it (four bytes, red first).
    const GLuint walk = shaders_.fillLaidWalk;
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 21, laid_layers_buf_.name, 0,
                         GLsizeiptr(uint64_t(tilesX) * 2 * uint64_t(height) * 4));
    gl.glProgramUniform1ui(walk, 6, tilesX * 2);
    gl.glProgramUniform1ui(walk, 0, uint32_t(width));
    gl.glProgramUniform1ui(walk, 1, uint32_t(height));
    gl.glProgramUniform1ui(walk, 2, mark);
    gl.glProgramUniform1ui(walk, 3, cap);
    gl.glProgramUniform1ui(walk, 4, tilesX);
    gl.glProgramUniform1ui(walk, 5, uint32_t(tiles));
    if (laid_views_[0] == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 3, laid_views_);
    gl.glTextureBuffer(laid_views_[0], GL_RGBA32F, kept_sides_buf_.name);
    gl.glTextureBuffer(laid_views_[1], GL_RGBA32I, laid_corners_buf_.name);
    gl.glTextureBuffer(laid_views_[2], GL_R32UI, laid_tiles_buf_.name);
    for (int k = 0; k < 3; ++k) gl.glBindTextureUnit(GLuint(5 + k), laid_views_[k]);
    gl.glUseProgram(walk);
    gl.glBindImageTexture(2, color_tex_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32UI);
    gl.glDispatchCompute(uint32_t((tiles + 63) / 64), 1, 1);
    gl.glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                       GL_SHADER_STORAGE_BARRIER_BIT);
    gl.glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32UI);
    for (int k = 0; k < 3; ++k) gl.glBindTextureUnit(GLuint(5 + k), 0);
    laid_frame_ = true;
}

// The laid fill's layers for program p (uv_laid_layers_2d.glsl), which
// reads them there instead of the stencil.
void OpenGLRenderer2D::SetLaidLayers(GLuint p) {
    const auto& gl = Gl();
    const uint32_t pitch = uint32_t(laid_width_ + 7) / 8 * 2;
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 20, laid_layers_buf_.name, 0,
                         GLsizeiptr(uint64_t(pitch) * uint64_t(laid_height_) * 4));
    gl.glProgramUniform1ui(p, 20, pitch);
}

bool OpenGLRenderer2D::EnsureLaidPixels(int width, int height, uint64_t count) {
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    const uint64_t tiles = uint64_t((width + 7) / 8) * uint64_t((height + 7) / 8);
    const uint64_t cap = std::max<uint32_t>(1, limits_.laidTileList);
    // Tile lists within the driver's largest storage block (128 MiB).
    if (tiles * (1 + cap) * 4 > (uint64_t(128) << 20)) return false;
    // Each pixel's layers, a byte each, in rows of whole tiles.
    const uint64_t layerBytes = uint64_t((width + 7) / 8) * 8 * uint64_t(height);
    if (!Ensure(laid_corners_buf_, std::max<uint64_t>(count, 1) * 32, nullptr, true) ||
        !Ensure(laid_tiles_buf_, tiles * (1 + cap) * 4, nullptr, true) ||
        !Ensure(laid_layers_buf_, layerBytes, nullptr, true))
        return false;
    const auto& gl = Gl();
    const GLuint zero = 0;
    for (SinkBuffer2D* b : {&laid_top_buf_, &laid_more_buf_}) {
        const SinkBuffer2D before = *b;
        if (!Ensure(*b, bytes, nullptr, true)) return false;
        // A new buffer starts with no mark and no count.
        if (b->name != before.name || b->capacity != before.capacity)
            gl.glClearNamedBufferData(b->name, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    }
    return true;
}

bool OpenGLRenderer2D::EnsureTriangleTarget() {
    if (triangle_tex_ != 0 && triangle_w_ == width_ && triangle_h_ == height_) return true;
    if (ctx_ != nullptr) ctx_->DeleteTextureSafe(triangle_tex_);
    triangle_tex_ = 0;
    triangle_w_ = triangle_h_ = 0;
    if (width_ <= 0 || height_ <= 0) return false;
    const auto& gl = Gl();
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &triangle_tex_);
    if (triangle_tex_ == 0) return false;
    gl.glTextureStorage2D(triangle_tex_, 1, GL_R32UI, width_, height_);
    triangle_w_ = width_;
    triangle_h_ = height_;
    return true;
}

bool OpenGLRenderer2D::DrawWireQuads(bool objectColors, GLuint lineBuffer, bool whole, uint32_t wholeCount,
                                     const std::vector<const WireCell2D*>& visible, bool outerOnly) {
    // Over a laid fill the lean quads read its layers from its words.
    const bool laid = laid_frame_ && !objectColors;
    const GLuint program = objectColors ? shaders_.wireQuad : laid ? shaders_.wireQuadLeanLaid : shaders_.wireQuadLean;
    if (!limits_.quadWire || program == 0 || shaders_.wireQuads == 0 || lineBuffer == 0) return false;
    // The ranges of the full list drawn, each with the line it starts at
    // when they are counted one after another.
    struct Range {
        uint32_t firstLine, start;
    };
    std::vector<Range> ranges;
    uint64_t lines = 0;
    if (whole) {
        ranges.push_back({0, 0});
        lines = wholeCount / 2;
    } else {
        for (const WireCell2D* c : visible) {
            ranges.push_back({c->first / 2, uint32_t(lines)});
            lines += c->count / 2;
        }
    }
    if (lines == 0 || lines > 0xFFFFFFFFull / 6) return false;
    const uint64_t part = std::min(lines, kWireQuadPartLines);
    const uint64_t partBlocks = (part + 63) / 64;
    if (!Ensure(fill_blocks_buf_, OffsetsAt(partBlocks) + partBlocks * 4, nullptr, true) ||
        !Ensure(wire_ranges_buf_, ranges.size() * sizeof(Range), ranges.data(), true) ||
        !Ensure(wire_quads_buf_, part * 4 * kWireCornerBytes, nullptr, true) ||
        !Ensure(wire_quads_command_buf_, 20, nullptr, true))
        return false;
    // Two triangles a quad, as a four-corner strip makes them: (0, 1, 2)
    // and (2, 1, 3), each ending on the corner the flat values come from.
    static constexpr uint32_t kWireCorner[6] = {0, 1, 2, 2, 1, 3};
    if (!EnsureQuadIndices(wire_quad_index_buf_, wire_quad_index_lines_, part, kWireCorner)) return false;
    outerOnly = outerOnly && wire_sides_buf_.name != 0;
    std::vector<uint32_t> signature;
    for (const Range& r : ranges) signature.insert(signature.end(), {r.firstLine, r.start});
    const bool ahead = keep_ahead_;
    if (ahead && lines > part) return false;
    const bool kept = !ahead && wire_ahead_.valid && wire_ahead_.list == lineBuffer &&
                      wire_ahead_.outerOnly == outerOnly && wire_ahead_.count == lines && wire_ahead_.ranges == signature;
    wire_ahead_.valid = false;
    const auto& gl = Gl();
    const GLuint p = shaders_.wireQuads;
    // The UVs (1) and loop flags (4) are bound for the frame already.
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 15, packed_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, lineBuffer);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, wire_ranges_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, wire_quads_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 13, wire_quads_command_buf_.name);
    gl.glVertexArrayVertexBuffer(vao_wire_quad_, 0, wire_quads_buf_.name, 0, GLsizei(kWireCornerBytes));
    if (outerOnly) gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 16, wire_sides_buf_.name);
    gl.glProgramUniform1ui(p, 5, outerOnly ? 1u : 0u);
    gl.glVertexArrayElementBuffer(vao_wire_quad_, wire_quad_index_buf_.name);
    // The lists the pass reads, as buffer textures.
    if (!kept) {
        if (wire_list_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &wire_list_tex_);
        GLint texels = 0;
        gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
        const uint64_t entries = whole ? wholeCount : wire_count_;
        if (wire_list_tex_ == 0 || entries > uint64_t(std::max(texels, 0)) || !BindMeshTexels()) return false;
        gl.glTextureBuffer(wire_list_tex_, GL_R32UI, lineBuffer);
        gl.glBindTextureUnit(kWireTexelUnit, wire_list_tex_);
    }
    for (uint64_t first = 0; first < lines; first += part) {
        if (!kept) DispatchKeepPart(p, ranges.size(), first, std::min(part, lines - first));
        if (!kept && first + part >= lines) UnbindMeshTexels();
        if (ahead) {
            wire_ahead_ = KeptAhead2D{true, lineBuffer, outerOnly, lines, std::move(signature)};
            return true;
        }
        if (laid) {
            gl.glDisable(GL_STENCIL_TEST);
            SetLaidLayers(program);
        }
        gl.glUseProgram(program);
        gl.glBindVertexArray(vao_wire_quad_);
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, wire_quads_command_buf_.name);
        gl.glMultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT, nullptr, 1, 20);
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
        ++stats_.wireDraws;
    }
    stats_.wireIndicesDrawn += 2 * lines;
    stats_.thickWire = true;
    stats_.quadWire = true;
    return true;
}

bool OpenGLRenderer2D::EnsureQuadIndices(SinkBuffer2D& buffer, uint64_t& madeFor, uint64_t quads,
                                         const uint32_t (&corner)[6]) {
    if (madeFor >= quads && buffer.name != 0) return true;
    const std::vector<uint32_t> indices = QuadIndices2D(quads, corner);
    if (!Ensure(buffer, indices.size() * 4, indices.data(), false)) {
        madeFor = 0;
        return false;
    }
    madeFor = quads;
    return true;
}

void OpenGLRenderer2D::DrawBorders(const ConstantBufferUV2D& block, const UVRect& rect, bool culling) {
    // The stacked list stands while the UVs it was made from do.
    const bool stacked =
        culling && limits_.leaveOutStacked && border_stack_count_ != 0 && border_stack_buf_.name != 0;
    const SinkBuffer2D& list = stacked ? border_stack_buf_ : border_buf_;
    const uint32_t vertices = stacked ? border_stack_count_ : border_count_;
    stats_.stackedBorders = stacked;
    const uint64_t segments = vertices / 6;
    if (BordersCanBeLaid(segments)) {
        // Laid before the frame's first draw where it has one, blended here.
        if (keep_ahead_) {
            borders_laid_ahead_ = LayBorders(list, segments);
            return;
        }
        if (borders_laid_ahead_ || LayBorders(list, segments)) {
            borders_laid_ahead_ = false;
            ResolveLaidBorders();
            stats_.laidBorders = segments;
            return;
        }
    }
    const bool keep = limits_.keepBordersFrom != 0 && segments >= limits_.keepBordersFrom &&
                      shaders_.borderKeep != 0;
    // The groups near the view, as ranges of the list: a quad reaches at
    // most 1.75 times its outer half width beyond its ends (as the pass
    // tests), and the widest border the frame can draw bounds that.
    struct Range {
        uint32_t firstSegment, start;
    };
    std::vector<Range> ranges;
    uint64_t tested = segments;
    const std::vector<UVGroupBounds>& groups = stacked ? border_stack_groups_ : border_groups_;
    const uint64_t groupSegments = groups.empty() ? 0 : uint64_t(groups.back().first) + groups.back().count;
    if (keep && culling && groupSegments == segments && block.Zoom > 0.0f) {
        const float widest = std::max(0.65f, std::max(0.5f, std::max(block.IslandBorderWidthPx, block.MeshHoleWidthPx))) *
                             std::max(0.5f, block.DpiScale);
        const float reachPx = 1.75f * (0.5f * widest + 0.65f) + 2.0f;
        UVRect near = rect;
        const float m = reachPx / block.Zoom;
        near.minU -= m, near.maxU += m, near.minV -= m, near.maxV += m;
        VisibleTriangleRuns2D(groups, near, border_runs_);
        tested = 0;
        for (const UVGroupBounds& g : border_runs_) {
            ranges.push_back({g.first, uint32_t(tested)});
            tested += g.count;
        }
        if (tested == 0) return;
    } else {
        ranges.push_back({0, 0});
    }
    const uint64_t part = std::min(tested, kBorderPartSegments);
    const uint64_t partBlocks = (part + 63) / 64;
    if (!keep || !Ensure(fill_blocks_buf_, OffsetsAt(partBlocks) + partBlocks * 4, nullptr, true) ||
        !Ensure(border_ranges_buf_, ranges.size() * sizeof(Range), ranges.data(), true) ||
        !Ensure(border_kept_buf_, part * 4 * kBorderCornerBytes, nullptr, true) ||
        !Ensure(border_command_buf_, 20, nullptr, true) ||
        !EnsureQuadIndices(border_index_buf_, border_index_quads_, part, kBorderCorner)) {
        if (!keep_ahead_) DrawVertexList(shaders_.border, vao_border_, list, sizeof(BorderQuadVertex), vertices);
        return;
    }
    std::vector<uint32_t> signature;
    for (const Range& r : ranges) signature.insert(signature.end(), {r.firstSegment, r.start});
    const bool ahead = keep_ahead_;
    if (ahead && tested > part) return;
    const bool kept = !ahead && border_ahead_.valid && border_ahead_.list == list.name &&
                      border_ahead_.count == tested && border_ahead_.ranges == signature;
    border_ahead_.valid = false;
    const auto& gl = Gl();
    const GLuint p = shaders_.borderKeep;
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, border_kept_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, list.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 13, border_command_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 16, border_ranges_buf_.name);
    gl.glVertexArrayVertexBuffer(vao_border_, 0, border_kept_buf_.name, 0, GLsizei(kBorderCornerBytes));
    gl.glVertexArrayElementBuffer(vao_border_, border_index_buf_.name);
    for (uint64_t first = 0; first < tested; first += part) {
        if (!kept) DispatchKeepPart(p, ranges.size(), first, std::min(part, tested - first));
        if (ahead) {
            border_ahead_ = KeptAhead2D{true, list.name, false, tested, std::move(signature)};
            return;
        }
        gl.glUseProgram(shaders_.border);
        gl.glBindVertexArray(vao_border_);
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, border_command_buf_.name);
        gl.glMultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT, nullptr, 1, 0);
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    }
    stats_.keptBorders = true;
    stats_.borderSegmentsTested = tested;
}

}  // namespace vesk_uv::render
