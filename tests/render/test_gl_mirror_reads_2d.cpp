// The UV view's flag lists that are their buffers' storage are rewritten in
// place after a wait for the view's own queued draws alone: a fence after
// them, never the whole context, unless no fence tells it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/selection/selection_state.h"
#include "gl_renderer_2d_fixture.h"
#include "mesh_builders.h"
#include "pixels_that_differ.h"
#include "render/gl2d/mirror_reads_2d.h"
#include "render/opengl_context.h"

namespace render = vesk_uv::render;
using plyra::test::MakeGrid;
using plyra::test::PixelsThatDiffer;
using plyra::test::UnitSquareCamera;

namespace {

class GlMirrorReads2DTest : public plyra::test::GlRenderer2DFixture {};

enum class Step { Open, Close, ContextFinished, Release };

TEST_F(GlMirrorReads2DTest, TheWaitIsTheViewsFenceOnlyWhenAFenceFollowsEveryRead) {
    // Each case: the steps, then whether the wait can be told by the view's
    // fence (false: the caller waits for the whole context).
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool fenced;
        bool withFences = true;
    };
    const Case cases[] = {
        {"nothing known yet", {}, false},
        {"reads being queued", {Step::Open}, false},
        {"reads closed by a fence", {Step::Open, Step::Close}, true},
        {"inner reads closed, outer open", {Step::Open, Step::Open, Step::Close}, false},
        {"outer reads closed", {Step::Open, Step::Open, Step::Close, Step::Close}, true},
        {"context finished", {Step::ContextFinished}, true},
        {"context finished while reads are queued", {Step::Open, Step::ContextFinished}, false},
        {"... and closed after", {Step::Open, Step::ContextFinished, Step::Close}, true},
        {"reads after the context finished", {Step::ContextFinished, Step::Open}, false},
        {"released with the context", {Step::Open, Step::Close, Step::Release}, false},
        {"a close without an open", {Step::ContextFinished, Step::Close}, true},
        {"no fences in the driver", {Step::Open, Step::Close}, false, false},
    };
    const render::gl::GlRenderProcs& real = ctx->Window().Procs();
    render::gl::GlRenderProcs fenceless = real;
    fenceless.glFenceSync = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const render::gl::GlRenderProcs& gl = c.withFences ? real : fenceless;
        render::MirrorReads2D reads;
        for (Step s : c.steps) {
            if (s == Step::Open) reads.Open();
            if (s == Step::Close) reads.Close(gl);
            if (s == Step::ContextFinished) reads.ContextFinished(gl);
            if (s == Step::Release) reads.Release(gl);
        }
        EXPECT_EQ(reads.WaitForReads(gl), c.fenced);
        // Once waited for, nothing of the view is left to wait for.
        if (c.fenced) {
            EXPECT_FALSE(reads.Fenced());
            EXPECT_TRUE(reads.WaitForReads(gl));
        }
        reads.Release(gl);
    }
}

TEST_F(GlMirrorReads2DTest, SelectionRewrittenInPlaceWaitsForTheViewsOwnDrawsAlone) {
    // Both lists as their buffers' storage: each rewrite of the flags after
    // a frame (a new selection, a transform mask set and cleared) waits on
    // the fence after that frame, with another view's work queued on the
    // context behind it, and the frame after shows what a view with
    // buffers of its own shows.
    if (!ctx->WrapsClientMemory()) GTEST_SKIP() << "the driver takes no client memory";
    auto wrapped = Make();
    auto own = Make();
    wrapped->Limits().listStorageBytes = 1;
    own->Limits().listStorageBytes = ~uint64_t(0);
    SharedMesh m = MakeGrid(64, 64);
    SelectionState sel;
    sel.BuildTopology(m, false);
    for (uint32_t p = 0; p < m.P; p += 3) sel.SelectPoly(p, true);
    const int side = 72;
    const Camera2D camera = UnitSquareCamera(3.5f, 2.5f, 66.0f);
    auto draw = [&](render::OpenGLRenderer2D& r) {
        EXPECT_TRUE(r.EnsureRenderTarget(side, side));
        r.MarkRenderTargetDirty();
        r.Render2D(camera, side, side, render::kUVOverlayShaded, true, true, false, false, false, false, 10.24f,
                   2048.0f, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
        std::vector<uint8_t> img;
        EXPECT_TRUE(r.ReadColorTarget(img));
        return img;
    };
    for (auto* r : {wrapped.get(), own.get()}) r->RebuildBuffers(m, &sel, {}, {}, 0.001f, 3.0f, nullptr, false, false);
    ASSERT_TRUE(wrapped->ListsAreTheirStorage());
    draw(*own);
    std::vector<uint8_t> shown = draw(*wrapped);
    // Another view's draw, queued after this view's frame.
    const render::gl::GlRenderProcs& gl = ctx->Window().Procs();
    auto otherViewsWork = [&] {
        const float grey[4] = {0.3f, 0.3f, 0.3f, 1.0f};
        gl.glClearNamedFramebufferfv(0, GL_COLOR, 0, grey);
    };
    struct Change {
        const char* name;
        int selectEvery;  // 0: the transform mask is set and cleared instead
    };
    const Change changes[] = {{"a new selection", 2}, {"the transform mask", 0}, {"another selection", 5}};
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        otherViewsWork();
        const uint64_t waits = wrapped->ContextWaitCount();
        if (c.selectEvery != 0) {
            for (uint32_t p = 0; p < m.P; ++p) sel.SelectPoly(p, p % uint32_t(c.selectEvery) == 0);
            for (auto* r : {wrapped.get(), own.get()}) r->UpdateSelection(&sel, m, {}, nullptr);
        } else {
            std::vector<uint32_t> loops;
            for (uint32_t l = 0; l < m.L; l += 2) loops.push_back(l);
            for (auto* r : {wrapped.get(), own.get()}) r->SetTransformMaskLoops(loops, false);
            otherViewsWork();
            for (auto* r : {wrapped.get(), own.get()}) r->ClearTransformMask();
        }
        EXPECT_EQ(wrapped->ContextWaitCount(), waits);
        const std::vector<uint8_t> now = draw(*wrapped);
        EXPECT_EQ(PixelsThatDiffer(now, draw(*own)), 0);
        if (c.selectEvery != 0) {
            EXPECT_GT(PixelsThatDiffer(now, shown), 0);
        }
        shown = now;
    }
    // Rewrites with no frame between them: nothing of the view is queued.
    const uint64_t waits = wrapped->ContextWaitCount();
    for (int k = 0; k < 2; ++k) {
        for (uint32_t p = 0; p < m.P; ++p) sel.SelectPoly(p, (p + uint32_t(k)) % 4 == 0);
        for (auto* r : {wrapped.get(), own.get()}) r->UpdateSelection(&sel, m, {}, nullptr);
    }
    EXPECT_EQ(wrapped->ContextWaitCount(), waits);
    EXPECT_EQ(PixelsThatDiffer(draw(*wrapped), draw(*own)), 0);
}

}  // namespace
