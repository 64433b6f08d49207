// A budgeted frame of the OpenGL UV view. On a software rasteriser every
// triangle of a draw is set up on the calling thread, so redrawing a whole
// view of a large mesh takes the UI thread a tenth of a second or more.
// When what the view shows changes (a relax step, a landed pack) but the
// view itself does not, the new image is drawn into a second target a
// window of fill triangles per call, then of wire lines, then the borders and
// windows of the overlays' quads; the last whole image stays shown until the
// new one is complete.
// Pans, zooms and resizes are drawn at once, as is a change that keeps
// coming before a budgeted image can be completed, and any change of a view
// whose fill the compute passes lay down (a dense view seen whole): there
// the drawing thread sets up few triangles, and windows of them would only
// spread one frame's work over many. The one exception: such a view's UVs
// moved under a dense selection (a relax step, a commit), whose fill and
// selected edges are each about half of a long frame: drawn in two calls,
// or three where the fill is laid in halves (four where its borders are
// drawn too: they go apart from the selected edges; five where the image is
// shown by a call after the one that lays those edges).
#include <algorithm>
#include <utility>

#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/uv2d/spatial_chunks_2d.h"

namespace vesk_uv::render {

namespace {

// A budgeted image whose content changed this many times before it was
// whole (what it shows keeps changing under it) gives way to a frame drawn
// in one call. A single change goes on for as many calls as it needs: a big
// selection's overlays take more calls than a change made every frame
// may.
constexpr uint32_t kMostBudgetRestarts = 48;

}  // namespace

bool OpenGLRenderer2D::EnsureBackTarget() {
    if (back_fbo_ != 0 && back_color_tex_ != 0 && back_depth_tex_ != 0) return true;
    ReleaseBackTarget();
    if (width_ <= 0 || height_ <= 0 || !Current()) return false;
    if (!MakeColorTarget(width_, height_, back_color_tex_, back_depth_tex_, back_fbo_)) {
        ReleaseBackTarget();
        return false;
    }
    return true;
}

void OpenGLRenderer2D::ReleaseBackTarget() {
    if (ctx_ != nullptr) {
        ctx_->DeleteFramebufferSafe(back_fbo_);
        ctx_->DeleteTextureSafe(back_color_tex_);
        ctx_->DeleteTextureSafe(back_depth_tex_);
    }
    back_fbo_ = back_color_tex_ = back_depth_tex_ = 0;
    budget_ = BudgetedFrame2D{};
}

bool OpenGLRenderer2D::ShownGeometryIsCurrent() const {
    return have_signature_ && shown_geometry_.meshId == signature_.meshId &&
           shown_geometry_.count1 == signature_.count1 && shown_geometry_.count2 == signature_.count2 &&
           shown_geometry_.count3 == signature_.count3 && shown_geometry_.hash == signature_.hash;
}

bool OpenGLRenderer2D::WholeFrameIsLaid(const Render2DArgs& args, const ConstantBufferUV2D& block, bool* wholeLaid,
                                        uint64_t* inView) {
    if (wholeLaid != nullptr) *wholeLaid = false;
    if (inView != nullptr) *inView = 0;
    if (!software_raster_ || !ShadedFill(block)) return false;
    // The overlay quads a whole frame draws, with the selected edges laid
    // per pixel where they are.
    const uint64_t records = overlay_edge_buf_.name != 0 ? overlay_edge_count_ / 6 : 0;
    const uint64_t quads = records - (SplatsSelectedEdges() && run_listed_ ? overlay_selected_edges_ : 0) +
                           (overlay_marker_buf_.name != 0 ? overlay_marker_count_ / 6 : 0);
    if (quads > frame_budget_) return false;
    // The fill as DrawFrameParts would draw it whole.
    const Camera2D& camera = args.camera;
    const UVRect rect = VisibleUVRect2D(camera.pan.x, camera.pan.y, camera.zoom, args.width, args.height);
    const bool culling = !preview_.active && !chunk_bounds_stale_;
    const bool wireInFill = args.showWireframe && WireCanGoInFill(block, rect, culling);
    CentreFillPlan2D plan;
    if (!PlanCentreFill(args.width, args.height, rect, culling, wireInFill, plan)) return false;
    if (inView != nullptr) *inView = plan.inView;
    if (wireInFill) return plan.laid;
    const bool whole = plan.wholeLaid && WholeFillCanBeLaid();
    if (wholeLaid != nullptr) *wholeLaid = whole;
    return whole;
}

// Only a fill laid anew (its UVs moved) is laid in halves: one resolved from
// its kept words costs a fraction of that.
bool OpenGLRenderer2D::FillHalvesWanted(uint64_t inView, uint64_t revision) const {
    return limits_.laidFillHalvesFrom != 0 && inView >= limits_.laidFillHalvesFrom && revision != last_revision_;
}

bool OpenGLRenderer2D::StepBudgetedFrame(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint texture,
                                         uint64_t signature, uint64_t content, uint64_t revision) {
    const uint64_t triangles = index_count_ / 3;
    const ShownView2D view{true, args.camera.pan.x, args.camera.pan.y, args.camera.zoom, args.width, args.height};
    // A mesh just brought in has no image of its own to stay shown: it is
    // drawn at once, as the 3D view draws it.
    const bool sameGeometry = ShownGeometryIsCurrent();
    bool wholeLaid = false;
    uint64_t inView = 0;
    const bool laidFrame = WholeFrameIsLaid(args, block, &wholeLaid, &inView);
    // A laid frame in two calls: its UVs moved since the shown image (or
    // since the two calls began), or what it shows changed under the same
    // camera (a new selection: the fill resolved from its kept words, then
    // the borders and the selected edges), with the dense selected edges
    // laid. A camera move is drawn at once.
    const bool changeInTwo = revision != last_revision_ || (limits_.laidChangesInTwoCalls && view == shown_);
    const bool laidInTwo = laidFrame && wholeLaid && limits_.laidInTwoCalls && SplatsSelectedEdges() &&
                           (budget_.active ? budget_.laid : changeInTwo);
    const bool wanted = frame_budget_ > 0 && triangles > frame_budget_ && cache_valid_ && shown_.valid &&
                        sameGeometry && shown_.width == view.width && shown_.height == view.height &&
                        !preview_.active && !(budget_.active && budget_.restarts >= kMostBudgetRestarts) &&
                        (!laidFrame || laidInTwo);
    if (!wanted || !EnsureBackTarget()) {
        budget_ = BudgetedFrame2D{};
        return false;
    }
    if (!budget_.active) {
        budget_ = BudgetedFrame2D{};
        budget_.active = true;
        budget_.laid = laidInTwo;
        budget_.halves = laidInTwo && FillHalvesWanted(inView, revision);
        budget_.signature = signature;
        budget_.revision = revision;
        budget_.content = content;
        budget_.view = view;
    } else if (budget_.signature != signature || budget_.revision != revision || rt_dirty_) {
        // Changed again before the image was whole: drawn again from the
        // start. A content change counts; a camera move alone is followed by
        // the shown image meanwhile.
        if (budget_.content != content || budget_.revision != revision || rt_dirty_) ++budget_.restarts;
        budget_.signature = signature;
        budget_.revision = revision;
        budget_.content = content;
        budget_.view = view;
        budget_.stage = 0;
        budget_.overlays = false;
        budget_.halves = budget_.laid && FillHalvesWanted(inView, revision);
    }
    rt_dirty_ = false;
    rendered_ = false;
    ++budget_.calls;
    if (budget_.laid) return StepLaidFrame(args, block, texture);
    // What this call draws: the rest of the budget passes on from stage to
    // stage while at least half of it is left. A line of the wire costs
    // about what a fill triangle does.
    uint64_t left = frame_budget_;
    uint32_t parts = 0;
    TriangleWindow2D fill{0, 0}, wire{0, 0};
    if (budget_.stage == 0) {
        stats_ = FrameStats2D{};
        parts |= kFramePartClear | kFramePartBackground;
        budget_.stage = 1;
        budget_.next = 0;
    }
    if (budget_.stage == 1) {
        fill = {budget_.next, std::min(left, triangles - std::min(budget_.next, triangles))};
        parts |= kFramePartFill;
        budget_.next += fill.count;
        left -= fill.count;
        if (budget_.next >= triangles) {
            budget_.stage = 2;
            budget_.next = 0;
        }
    }
    const bool wireNow = budget_.stage == 2 && 2 * left >= frame_budget_;
    if (wireNow) {
        // The overlap goes with the wire's first window.
        if (budget_.next == 0) parts |= kFramePartOverlap;
        wire = {budget_.next, left};
        parts |= kFramePartWire;
    }
    DrawFrameParts(args, block, texture, back_fbo_, parts, fill, wire);
    if (wireNow) {
        budget_.next += wire.count;
        left = 0;
        if (!args.showWireframe || wireSpan_ == 0 || budget_.next >= wireSpan_) budget_.stage = 3;
    }
    if (budget_.stage != 3 || 2 * left < frame_budget_) return true;
    // Borders with the overlays' first window, then the overlays' windows
    // (a quad of them costs about two fill triangles).
    const bool firstOverlays = !budget_.overlays;
    if (firstOverlays) {
        budget_.overlays = true;
        budget_.next = 0;
    }
    const TriangleWindow2D quads{budget_.next, std::max<uint64_t>(left / 2, 1)};
    DrawFrameParts(args, block, texture, back_fbo_,
                   (firstOverlays ? uint32_t(kFramePartBorders) : 0u) | kFramePartOverlays, {0, 0}, {0, 0}, quads);
    budget_.next += quads.count;
    if (budget_.next < overlaySpan_) return true;
    ShowBackImage();
    return true;
}

bool OpenGLRenderer2D::StepLaidFrame(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint texture) {
    constexpr uint32_t kFirst = kFramePartClear | kFramePartBackground | kFramePartFill | kFramePartOverlap |
                                kFramePartWire;
    if (budget_.stage == 0) {
        stats_ = FrameStats2D{};
        half_laid_ = false;
        if (budget_.halves) {
            // The fill's first half, its words left unresolved.
            laid_half_ = 1;
            DrawFrameParts(args, block, texture, back_fbo_, kFramePartClear | kFramePartBackground | kFramePartFill,
                           {});
            laid_half_ = 0;
            budget_.stage = 1;
            return true;
        }
        DrawFrameParts(args, block, texture, back_fbo_, kFirst, {});
        budget_.stage = 2;
        return true;
    }
    // The fill's words are still this image's: nothing lays between the
    // calls (any change draws the image again from the first).
    if (budget_.stage == 1) {
        // The rest of the fill where its first half was laid (otherwise the
        // first call drew it whole), the overlap and the wire.
        laid_half_ = 2;
        DrawFrameParts(args, block, texture, back_fbo_,
                       kFirst & ~uint32_t(kFramePartClear | kFramePartBackground |
                                          (half_laid_ ? 0u : uint32_t(kFramePartFill))),
                       half_laid_ ? TriangleWindow2D{} : TriangleWindow2D{0, 0});
        laid_half_ = 0;
        half_laid_ = false;
        budget_.stage = 2;
        return true;
    }
    // The borders alone (and the band of the selected edges after them),
    // where the fill was laid in halves: the rest of the selected edges and
    // the show follow.
    if (budget_.stage == 2 && budget_.halves && limits_.laidBordersApart && args.showBorders &&
        border_buf_.name != 0 && border_count_ != 0) {
        band_ahead_ = limits_.laidBandWithBorders;
        DrawFrameParts(args, block, texture, back_fbo_, kFramePartBorders, {0, 0});
        band_ahead_ = false;
        budget_.stage = 3;
        return true;
    }
    // Drawn whole by the call before: shown alone.
    if (budget_.stage == 4) {
        ShowBackImage();
        return true;
    }
    const uint32_t drawn = budget_.stage == 3 ? kFirst | kFramePartBorders : kFirst;
    DrawFrameParts(args, block, texture, back_fbo_, kAllFrameParts & ~drawn, {0, 0});
    if (budget_.halves && limits_.laidShowApart) {
        budget_.stage = 4;
        return true;
    }
    ShowBackImage();
    return true;
}

void OpenGLRenderer2D::ShowBackImage() {
    // Complete: the back image is shown from now on.
    std::swap(fbo_, back_fbo_);
    std::swap(color_tex_, back_color_tex_);
    std::swap(depth_tex_, back_depth_tex_);
    last_signature_ = budget_.signature;
    last_revision_ = budget_.revision;
    shown_ = budget_.view;
    shown_geometry_ = signature_;
    cache_valid_ = true;
    rendered_ = true;
    budget_ = BudgetedFrame2D{};
}

}  // namespace vesk_uv::render
