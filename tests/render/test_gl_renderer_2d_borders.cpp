// Island borders, the halo and the selection and constraint overlays of the
// OpenGL UV view on a headless EGL context, driven as the UV editor drives
// them: border list, buffer updates, then the frame read back and probed.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "render/uv2d/island_border_edges_2d.h"
#include "render/uv2d/stacked_layers_2d.h"
#include "core/history/uv_constraint_manager.h"
#include "core/selection/selection_state.h"
#include "gl_renderer_2d_fixture.h"
#include "mesh_builders.h"
#include "pixels_that_differ.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "ui/theme/theme_manager.h"

namespace render = vesk_uv::render;
using plyra::test::MakeGrid;
using plyra::test::UnitSquareCamera;

namespace {

using Rgba = std::array<int, 4>;

struct Frame {
    Camera2D camera;
    int width = 200, height = 200;
    bool borders = false, halo = false, wire = false;
    float margin = 0.0f;
    float borderWidth = 3.0f;
    render::UVOverlayMode mode = render::kUVOverlayShaded;
};

Rgba Theme(const char* token, float scale = 1.0f) {
    const ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor(token);
    auto q = [&](float v) { return int(std::lround(std::clamp(v * scale, 0.0f, 1.0f) * 255.0f)); };
    return {q(c.x), q(c.y), q(c.z), 255};
}

class GlBorders2DTest : public plyra::test::GlRenderer2DFixture {
protected:
    std::vector<uint8_t> Draw(render::OpenGLRenderer2D& r, const Frame& f) {
        EXPECT_TRUE(r.EnsureRenderTarget(f.width, f.height));
        r.Render2D(f.camera, f.width, f.height, f.mode, f.wire, f.borders, f.halo, false, false, false, 10.24f,
                   2048.0f, f.margin, 2.0f, 0.85f, 0.85f, 0.45f, f.borderWidth, nullptr, 1.0f);
        std::vector<uint8_t> img;
        EXPECT_TRUE(r.ReadColorTarget(img));
        width = f.width;
        return img;
    }
    Rgba Px(const std::vector<uint8_t>& img, int x, int y) const {
        const uint8_t* p = &img[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Summed alpha of a row's pixels [x0, x1], in pixels of full cover.
    double AlphaSum(const std::vector<uint8_t>& img, int y, int x0, int x1) const {
        double s = 0;
        for (int x = x0; x <= x1; ++x) s += Px(img, x, y)[3] / 255.0;
        return s;
    }
    static void Near(const Rgba& got, const Rgba& want, int tol, const char* what = "") {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " channel " << k;
    }

    int width = 0;
};

// A 2 x 1 grid whose right quad is moved 0.25 in U: two islands, the sides
// between them an island border, the rest mesh holes.
SharedMesh SplitPair() {
    SharedMesh m = MakeGrid(2, 1);
    for (uint32_t l = 4; l < 8; ++l) m.uvs[2 * l] += 0.25f;
    return m;
}

}  // namespace

TEST_F(GlBorders2DTest, BorderAndHoleWidthsAndColours) {
    SharedMesh m = SplitPair();  // quad 0: u 0..0.5, quad 1: u 0.75..1.25
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 2u);
    const auto edges = render::BuildIslandBorderEdges2D(m, sel);
    auto r = Make();
    r->RebuildBuffers(m, &sel, {}, edges, 0.0f, 3.0f, nullptr, true, false);
    EXPECT_EQ(r->BorderVertexCount(), 6u * 8u);
    EXPECT_FALSE(r->BorderQuadsStale());
    Frame f;
    f.borders = true;
    // At 800 px per UV unit the width factor is 1: a 3 px border, a 3.5 px hole.
    // The hole on quad 0's left side at x = 100; half the line lies outside.
    f.camera = UnitSquareCamera(100, -300, 800);
    auto img = Draw(*r, f);
    EXPECT_NEAR(AlphaSum(img, 100, 80, 99), 3.5 / 2, 0.3);
    Near(Px(img, 99, 100), Theme("uv_mesh_hole"), 40, "hole");
    // The island border on quad 0's right side (u 0.5) at x = 100.
    f.camera = UnitSquareCamera(-300, -300, 800);
    img = Draw(*r, f);
    EXPECT_NEAR(AlphaSum(img, 100, 100, 120), 3.0 / 2, 0.3);
    Near(Px(img, 100, 100), Theme("uv_island_border"), 40, "border");
    // The width comes per frame: 8 px without a rebuild.
    f.borderWidth = 8.0f;
    img = Draw(*r, f);
    EXPECT_NEAR(AlphaSum(img, 100, 100, 120), 8.0 / 2, 0.3);
    // Off: nothing outside the islands.
    f.borders = false;
    img = Draw(*r, f);
    EXPECT_EQ(AlphaSum(img, 100, 100, 120), 0.0);
    // Zoomed far out the line thins to the 0.65 px floor but stays.
    f.borders = true;
    f.borderWidth = 3.0f;
    f.camera = UnitSquareCamera(50, 50, 40);
    img = Draw(*r, f);
    EXPECT_GT(AlphaSum(img, 70, 40, 49), 0.02);
    EXPECT_LT(AlphaSum(img, 70, 40, 49), 0.5);
}

TEST_F(GlBorders2DTest, BordersFollowUVsAndHiddenPolygonsDrawNone) {
    SharedMesh m = SplitPair();
    SelectionState sel;
    sel.BuildTopology(m, false);
    const auto edges = render::BuildIslandBorderEdges2D(m, sel);
    auto r = Make();
    r->RebuildBuffers(m, &sel, {}, edges, 0.0f, 3.0f, nullptr, true, false);
    Frame f;
    f.borders = true;
    f.camera = UnitSquareCamera(100, -300, 800);
    // Move quad 0 left by 0.05 (40 px) through the fast path: the hole at
    // x = 100 moves to x = 60 with no border rebuild.
    for (uint32_t l = 0; l < 4; ++l) m.uvs[2 * l] -= 0.05f;
    r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 4);
    const auto moved = Draw(*r, f);
    EXPECT_FALSE(r->BorderQuadsStale());
    EXPECT_NEAR(AlphaSum(moved, 100, 40, 59), 3.5 / 2, 0.3);
    EXPECT_EQ(Px(moved, 90, 100)[3], 255);  // inside the quad now
    EXPECT_EQ(Px(moved, 30, 100)[3], 0);
    // Hide quad 0: its borders are not emitted.
    sel.poly_hidden.assign(m.P, 0);
    sel.poly_hidden[0] = 1;
    sel.hidden_poly_count = 1;
    r->MarkBordersDirty();
    r->EnsureBorderQuadsUpToDate(m, &sel, edges, 3.0f);
    EXPECT_EQ(r->BorderVertexCount(), 6u * 4u);
    // Not stale: a second call does nothing.
    r->EnsureBorderQuadsUpToDate(m, nullptr, {}, 3.0f);
    EXPECT_EQ(r->BorderVertexCount(), 6u * 4u);
    // An empty edge list draws nothing; the buffer stays.
    r->RebuildBorderQuadsBuffer(m, &sel, {}, 3.0f, false);
    EXPECT_EQ(r->BorderVertexCount(), 0u);
    // A rebuild for another mesh, even one it refuses, drops the old quads
    // rather than let them index the new loops.
    r->RebuildBuffers(m, &sel, {}, edges, 0.0f, 3.0f, nullptr, true, false);
    ASSERT_GT(r->BorderVertexCount(), 0u);
    SharedMesh bare = MakeGrid(1, 1);
    bare.uvs.clear();
    r->RebuildBuffers(bare, nullptr, {}, {}, 0.0f, 3.0f, nullptr, true, true);
    EXPECT_EQ(r->BorderVertexCount(), 0u);
    EXPECT_TRUE(r->BorderQuadsStale());
    EXPECT_TRUE(r->HaloStale());
}

TEST_F(GlBorders2DTest, HaloBandAndCollision) {
    // Two quads 0.075 apart (1.5 margins of 0.05) and a U-shaped island
    // whose notch (0.1 wide) is narrower than two margins of 0.06.
    struct Case {
        const char* what;
        float margin;
        float probeU, probeV;
        bool collision;
    };
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 1, 1, 0, 0, 1, 0.3, 0.1, 0.2);    // u 0.1..0.4, v 0.2..0.5
    plyra::test::AddGrid(b, 1, 1, 5, 0, 1, 0.3, -1.025, 0.2);  // u 0.475..0.775
    plyra::test::GridPatch u{.nx = 3, .ny = 2, .ox = 10, .cell = 1, .uvScale = 0.1, .uvOffU = -0.9, .uvOffV = 0.6};
    u.skip = {4};  // the top middle cell: u 0.2..0.3, v 0.7..0.8
    plyra::test::AddGrid(b, u);
    SharedMesh m = plyra::test::Finish(b);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 3u);
    const auto edges = render::BuildIslandBorderEdges2D(m, sel);
    const Case cases[] = {
        {"between the two quads", 0.05f, 0.4375f, 0.35f, true},
        {"outside a lone quad", 0.05f, 0.07f, 0.35f, false},
        {"in the notch", 0.06f, 0.25f, 0.77f, false},
    };
    Frame f;
    f.halo = true;
    f.width = f.height = 400;
    f.camera = UnitSquareCamera(0, 0, 400);
    for (const Case& c : cases) {
        auto r = Make();
        r->RebuildBuffers(m, &sel, {}, edges, c.margin, 3.0f, nullptr, false, true);
        ASSERT_GT(r->HaloVertexCount(), 0u);
        f.margin = c.margin;
        const auto img = Draw(*r, f);
        EXPECT_TRUE(r->LastFrameStats().halo);
        const Rgba p = Px(img, int(c.probeU * 400), int((1.0f - c.probeV) * 400));
        ASSERT_GT(p[3], 150) << c.what;
        const Rgba want = c.collision ? Theme("uv_bleed_collision", 0.88f * 0.82f) : Theme("uv_bleed_band", 0.94f * 0.85f);
        Near({p[0], p[1], p[2], 0}, {want[0], want[1], want[2], 0}, 12, c.what);
        // Inside an island: the fill only.
        Near(Px(img, int(0.25f * 400), int((1.0f - 0.35f) * 400)), Theme("uv_fill_unselected", 0.96f), 3, "fill");
        // Off, or a margin at 1e-5: no halo pass.
        f.halo = false;
        Draw(*r, f);
        EXPECT_FALSE(r->LastFrameStats().halo);
        f.halo = true;
        f.margin = 1e-5f;
        r->MarkRenderTargetDirty();
        Draw(*r, f);
        EXPECT_FALSE(r->LastFrameStats().halo);
    }
}

TEST_F(GlBorders2DTest, MarkersPinsSlidesAndSelectedEdges) {
    SharedMesh m = MakeGrid(2, 2);  // u, v in halves
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Vertex, true);
    // The four corners at the grid's centre, UV (0.5, 0.5): selected, so no
    // later dot covers the disc.
    for (uint32_t c : {plyra::test::GridCorner(2, 0, 0, 2), plyra::test::GridCorner(2, 1, 0, 3),
                       plyra::test::GridCorner(2, 0, 1, 1), plyra::test::GridCorner(2, 1, 1, 0)})
        sel.SelectLoop(c, true);
    UVConstraintManager pins;
    pins.SetHardPin(plyra::test::GridCorner(2, 1, 1, 2), 1, 1);          // UV (1, 1)
    pins.SetHorizontalSlide(plyra::test::GridCorner(2, 0, 1, 3), 1, 100);  // UV (0, 1)
    auto r = Make();
    r->RebuildBuffers(m, &sel, {}, {}, 0.0f, 3.0f, nullptr, false, false);
    r->Update2DOverlayBuffers(m, &sel, &pins, false, nullptr);
    EXPECT_GT(r->OverlayMarkerVertexCount(), 6u * 16u);
    Frame f;
    f.camera = UnitSquareCamera(100, 100, 700);  // UV (0, 1) at (100, 100), (0.5, 0.5) at (450, 450)
    f.width = f.height = 900;
    auto img = Draw(*r, f);
    // The selected corner's disc.
    Near(Px(img, 450, 450), Theme("uv_wire_selected"), 40, "selected corner");
    // The hard pin's rounded square.
    Near(Px(img, 800, 100), Theme("uv_pin_hard"), 40, "hard pin");
    // The horizontal slide: a bar reaching further along x than along y.
    Near(Px(img, 94, 99), Theme("uv_constraint_h"), 60, "slide bar");
    EXPECT_EQ(Px(img, 99, 94)[3], 0);
    // A plain corner dot (UV (0, 0)) is near white.
    const Rgba dot = Px(img, 100, 800);
    EXPECT_GT(dot[0], 200);
    EXPECT_GT(dot[2], 200);
    // Island mode: no markers at all.
    r->Update2DOverlayBuffers(m, &sel, &pins, true, nullptr);
    EXPECT_EQ(r->OverlayMarkerVertexCount(), 0u);
    img = Draw(*r, f);
    EXPECT_EQ(Px(img, 800, 100)[3], 0);
    // A selected edge draws a line of the selected colour.
    sel.SetElementMode(SelectionElement::Edge, true);
    sel.SelectEdge(plyra::test::GridHEdge(2, 0, 1), true);  // (0, 0.5)-(0.5, 0.5)
    r->UpdateSelection(&sel, m, {}, nullptr);
    r->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
    EXPECT_EQ(r->OverlayEdgeVertexCount(), 12u);  // one segment per side of the edge
    img = Draw(*r, f);
    Near(Px(img, 275, 450), Theme("uv_wire_selected"), 40, "selected edge");
    // A hidden loop's overlays produce no fragments.
    sel.poly_hidden.assign(m.P, 1);
    sel.hidden_poly_count = m.P;
    r->UpdateSelection(&sel, m, {}, nullptr);
    img = Draw(*r, f);
    EXPECT_EQ(Px(img, 275, 450)[3], 0);
}

TEST_F(GlBorders2DTest, LiveRelaxAndRangeUpdatesMatchAFullRebuild) {
    SharedMesh m = SplitPair();
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Vertex, true);
    sel.SelectLoop(2, true);
    const auto edges = render::BuildIslandBorderEdges2D(m, sel);
    UVConstraintManager pins;
    pins.SetHardPin(5, 0, 0);
    auto r = Make();
    auto ref = Make();
    // Before the first rebuild the call does nothing.
    r->UpdateLiveRelaxOverlays(m, &sel, edges, 0.02f, 0, true, true, true, true, false);
    EXPECT_EQ(r->UVUploadCount(), 0u);
    auto full = [&](render::OpenGLRenderer2D& x) {
        x.RebuildBuffers(m, &sel, {}, edges, 0.02f, 3.0f, nullptr, true, true);
        x.Update2DOverlayBuffers(m, &sel, &pins, false, nullptr);
    };
    full(*r);
    Frame f;
    f.borders = f.halo = f.wire = true;
    f.margin = 0.02f;
    f.camera = UnitSquareCamera(10, 10, 120);
    auto compare = [&](const char* what) {
        ctx->BeginFrame();
        full(*ref);
        const auto want = Draw(*ref, f);
        const auto got = Draw(*r, f);
        EXPECT_EQ(got, want) << what;
    };
    // A brush step: the moved range, then the overlay refresh.
    for (uint32_t l = 0; l < 4; ++l) m.uvs[2 * l + 1] += 0.03f;
    r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 4);
    r->UpdateLiveRelaxOverlays(m, &sel, edges, 0.02f, 0, false, true, true, true, false);
    EXPECT_FALSE(r->BorderQuadsStale());
    EXPECT_FALSE(r->HaloStale());
    compare("relax brush range");
    // A hold-Space step: all UVs uploaded by the call itself; quad 1 mirrored.
    for (uint32_t l = 4; l < 8; ++l) m.uvs[2 * l] = 2.0f - m.uvs[2 * l];
    ctx->BeginFrame();
    r->UpdateLiveRelaxOverlays(m, &sel, edges, 0.02f, 0, true, true, true, true, false);
    EXPECT_EQ(r->GetFlippedTriangleCount(), 1u);
    compare("upload all");
    // The editor's UV-only path with unchanged borders keeps the quads.
    const uint32_t borderVerts = r->BorderVertexCount();
    for (uint32_t l = 0; l < 2 * m.L; l += 2) m.uvs[l] *= 0.95f;
    ctx->BeginFrame();
    r->UpdateUVsOnly(m, &sel, edges, 0.02f, 3.0f, false, true, true, false, false, false, 0, 0xFFFFFFFFu);
    EXPECT_EQ(r->BorderVertexCount(), borderVerts);
    compare("uvs only");
    // Changed borders with borders off: dropped and marked stale.
    r->UpdateUVsOnly(m, &sel, edges, 0.02f, 3.0f, true, false, false, false, false, true, 0, 0xFFFFFFFFu);
    EXPECT_EQ(r->BorderVertexCount(), 0u);
    EXPECT_TRUE(r->BorderQuadsStale());
    EXPECT_EQ(r->HaloVertexCount(), 0u);
    EXPECT_TRUE(r->HaloStale());
    r->EnsureBorderQuadsUpToDate(m, &sel, edges, 3.0f);
    r->EnsureHaloUpToDate(m, &sel, edges, 0.02f);
    compare("after ensure");
}

TEST_F(GlBorders2DTest, BordersKeptNearTheViewDrawTheSamePixels) {
    // A 48 x 48 grid with each quad shrunk about its centre: 2,304 islands,
    // 9,216 border segments. The frame drawn from the segments kept near the
    // view must equal the one drawn from all of them: seen whole, half out,
    // close up, with wide borders whose mitres reach past a segment's ends,
    // after a fast UV update that moves quads into the view, and after a
    // UV-only update that moves them (the quads stay; the boxes of their
    // groups, by which a close view leaves most of them untested, follow).
    SharedMesh m = MakeGrid(48, 48);
    for (uint32_t p = 0; p < m.P; ++p) {
        float cu = 0, cv = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            cu += m.uvs[2 * (4 * p + k)] / 4;
            cv += m.uvs[2 * (4 * p + k) + 1] / 4;
        }
        for (uint32_t k = 0; k < 4; ++k) {
            float& u = m.uvs[2 * (4 * p + k)];
            float& v = m.uvs[2 * (4 * p + k) + 1];
            u = cu + 0.7f * (u - cu);
            v = cv + 0.7f * (v - cv);
        }
    }
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), size_t(m.P));
    const auto edges = render::BuildIslandBorderEdges2D(m, sel);
    auto r = Make();
    r->RebuildBuffers(m, &sel, {}, edges, 0.0f, 3.0f, nullptr, true, false);
    ASSERT_GE(r->BorderVertexCount() / 6, 4096u);
    struct Case {
        const char* name;
        Camera2D camera;
        float borderWidth;
        enum { kStay, kMoveFast, kMoveUVsOnly } move;
        bool fewTested;  // the close view tests under a sixth of the segments
    } cases[] = {
        {"whole", UnitSquareCamera(0, 0, 200), 3.0f, Case::kStay, false},
        {"half out", UnitSquareCamera(-400, 100, 800), 3.0f, Case::kStay, false},
        {"close up", UnitSquareCamera(-3000, -2000, 8000), 3.0f, Case::kStay, true},
        {"close up, wide", UnitSquareCamera(-3000, -2000, 8000), 24.0f, Case::kStay, true},
        {"moved into view", UnitSquareCamera(-3000, -2000, 8000), 3.0f, Case::kMoveFast, false},
        {"moved back, UVs only", UnitSquareCamera(-3000, -2000, 8000), 3.0f, Case::kMoveUVsOnly, true},
        {"moved in again, UVs only", UnitSquareCamera(-3000, -2000, 8000), 3.0f, Case::kMoveUVsOnly, true},
    };
    float shift = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.move != Case::kStay) {
            // The first 100 quads moved next to the close view's corner,
            // then back and in again.
            for (uint32_t l = 0; l < 400; ++l) {
                m.uvs[2 * l] += shift * 0.375f;
                m.uvs[2 * l + 1] += shift * 0.74f;
            }
            shift = -shift;
            if (c.move == Case::kMoveFast)
                r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 400);
            else
                r->UpdateUVsOnly(m, &sel, edges, 0.0f, 3.0f, false, true, false, false, false, false, 0,
                                 0xFFFFFFFFu);
        }
        Frame f;
        f.borders = true;
        f.camera = c.camera;
        f.borderWidth = c.borderWidth;
        r->Limits().keepBordersFrom = 1;
        r->MarkRenderTargetDirty();
        const auto kept = Draw(*r, f);
        EXPECT_TRUE(r->LastFrameStats().keptBorders);
        if (c.fewTested) {
            EXPECT_LT(r->LastFrameStats().borderSegmentsTested, r->BorderVertexCount() / 36);
        }
        r->Limits().keepBordersFrom = 0;
        r->MarkRenderTargetDirty();
        const auto all = Draw(*r, f);
        EXPECT_FALSE(r->LastFrameStats().keptBorders);
        EXPECT_EQ(kept, all);
        f.borders = false;
        r->MarkRenderTargetDirty();
        EXPECT_NE(Draw(*r, f), all);
    }
}

namespace {

// An n x n grid with each quad shrunk about its centre: n * n islands, each
// side a border segment (holes on the grid's rim, island borders inside).
SharedMesh ShrunkQuads(uint32_t n) {
    SharedMesh m = MakeGrid(n, n);
    for (uint32_t p = 0; p < m.P; ++p) {
        float cu = 0, cv = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            cu += m.uvs[2 * (4 * p + k)] / 4;
            cv += m.uvs[2 * (4 * p + k) + 1] / 4;
        }
        for (uint32_t k = 0; k < 4; ++k) {
            float& u = m.uvs[2 * (4 * p + k)];
            float& v = m.uvs[2 * (4 * p + k) + 1];
            u = cu + 0.7f * (u - cu);
            v = cv + 0.7f * (v - cv);
        }
    }
    return m;
}

int PixelsFarApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tol) {
    int n = int(a.size() != b.size());
    for (size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4) {
        bool far = false;
        for (size_t k = 0; k < 4; ++k) far = far || std::abs(int(a[i + k]) - int(b[i + k])) > tol;
        n += far ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST_F(GlBorders2DTest, BordersLaidPerPixelLookLikeTheirQuads) {
    // The borders laid into a word a pixel and blended at once must leave
    // the pixels their quads leave: seen whole, half out, close up with wide
    // mitred borders, after a fast UV update, under a live move of some
    // islands, with polygons hidden, and for a layout whose islands meet (a
    // cut grid: the island border runs along shared sides). Quads of one
    // colour blend alike in any order but for 8-bit rounding.
    SharedMesh m = ShrunkQuads(48);
    SelectionState sel;
    sel.BuildTopology(m, false);
    auto edges = render::BuildIslandBorderEdges2D(m, sel);
    auto r = Make();
    r->RebuildBuffers(m, &sel, {}, edges, 0.0f, 3.0f, nullptr, true, false);
    const uint64_t segments = r->BorderVertexCount() / 6;
    ASSERT_GE(segments, 9000u);
    struct Case {
        const char* name;
        Camera2D camera;
        float borderWidth;
        enum { kStay, kMoveFast, kLiveMove, kHide, kCutGrid } change;
    } cases[] = {
        {"whole", UnitSquareCamera(0, 0, 200), 3.0f, Case::kStay},
        {"half out", UnitSquareCamera(-400, 100, 800), 3.0f, Case::kStay},
        {"close up, wide", UnitSquareCamera(-3000, -2000, 8000), 24.0f, Case::kStay},
        {"moved fast", UnitSquareCamera(-100, -50, 700), 5.0f, Case::kMoveFast},
        {"live move", UnitSquareCamera(-100, -50, 700), 5.0f, Case::kLiveMove},
        {"hidden", UnitSquareCamera(-100, -50, 700), 5.0f, Case::kHide},
        {"cut grid", UnitSquareCamera(-50, -60, 420), 4.0f, Case::kCutGrid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change == Case::kMoveFast) {
            for (uint32_t l = 0; l < 400; ++l) m.uvs[2 * l] += 0.013f;
            r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 400);
        } else if (c.change == Case::kLiveMove) {
            std::vector<uint32_t> loops;
            // Every other island moves: some over their still neighbours.
            for (uint32_t l = 0; l < m.L; ++l)
                if ((l / 4) % 2 == 0) loops.push_back(l);
            r->SetTransformMaskLoops(loops, false);
            r->SetTransformPreview(true, 0.0371f, -0.0213f, 0, 0, 0, 1, 1);
        } else if (c.change == Case::kHide) {
            r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
            r->ClearTransformMask();
            sel.poly_hidden.assign(m.P, 0);
            for (uint32_t p = 0; p < m.P; p += 3) sel.poly_hidden[p] = 1;
            sel.hidden_poly_count = (m.P + 2) / 3;
            r->UpdateSelection(&sel, m, {}, nullptr);
        } else if (c.change == Case::kCutGrid) {
            m = MakeGrid(160, 120);
            for (uint32_t l = 0; l < m.L; ++l)
                if (m.uvs[2 * l] > 0.5f || (m.uvs[2 * l] == 0.5f && l % 4 >= 2)) m.uvs[2 * l] += 0.02f;
            sel = SelectionState{};
            sel.BuildTopology(m, false);
            edges = render::BuildIslandBorderEdges2D(m, sel);
            r->RebuildBuffers(m, &sel, {}, edges, 0.0f, 3.0f, nullptr, true, false);
        }
        const uint64_t now = r->BorderVertexCount() / 6;
        Frame f;
        f.borders = true;
        f.camera = c.camera;
        f.borderWidth = c.borderWidth;
        f.width = 240;
        f.height = 180;
        r->Limits().layBordersFrom = 1;
        r->MarkRenderTargetDirty();
        const auto laid = Draw(*r, f);
        EXPECT_EQ(r->LastFrameStats().laidBorders, now);
        r->Limits().layBordersFrom = 0;
        r->MarkRenderTargetDirty();
        const auto quads = Draw(*r, f);
        EXPECT_EQ(r->LastFrameStats().laidBorders, 0u);
        f.borders = false;
        r->MarkRenderTargetDirty();
        const auto bare = Draw(*r, f);
        EXPECT_GT(plyra::test::PixelsThatDiffer(quads, bare), f.width * f.height / 40) << "the borders show";
        EXPECT_LE(PixelsFarApart(laid, quads, 6), f.width * f.height / 400);
        // More segments asked for than there are: the quads.
        f.borders = true;
        r->Limits().layBordersFrom = now + 1;
        r->MarkRenderTargetDirty();
        EXPECT_EQ(Draw(*r, f), quads);
        EXPECT_EQ(r->LastFrameStats().laidBorders, 0u);
    }
}

namespace {

// n x 1 separate quads, each with the UVs of the unit square at a quarter
// of its size: n islands laid exactly on one another.
SharedMesh StackedQuads(uint32_t n) {
    SharedMesh m = MakeGrid(n, 1);
    for (uint32_t q = 0; q < n; ++q)
        for (uint32_t k = 0; k < 4; ++k) {
            m.uvs[8 * size_t(q) + 2 * k] = 0.25f + ((k == 1 || k == 2) ? 0.25f : 0.0f);
            m.uvs[8 * size_t(q) + 2 * k + 1] = 0.25f + (k >= 2 ? 0.25f : 0.0f);
        }
    return m;
}

}  // namespace

TEST_F(GlBorders2DTest, StackedIslandsDrawTheirTopLayersWithTheSamePixels) {
    // Islands laid exactly on one another: the fill keeps the top two
    // layers and has the pixels of the whole stack, the wire and the overlap
    // stripes included; the borders keep the top few hundred and blend to
    // within a step or two of 8-bit blending of the whole stack. So after a
    // UV-only update, after hiding the top islands, and while the UVs are
    // moving (then the whole lists are drawn).
    SharedMesh m = StackedQuads(1500);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 1500u);
    auto edges = render::BuildIslandBorderEdges2D(m, sel);
    auto r = Make();
    r->RebuildBuffers(m, &sel, {}, edges, 0.0f, 3.0f, nullptr, true, false);
    auto frame = [&](bool leaveOut, bool borders) {
        r->Limits().leaveOutStacked = leaveOut;
        r->MarkRenderTargetDirty();
        EXPECT_TRUE(r->EnsureRenderTarget(40, 40));
        r->Render2D(UnitSquareCamera(0, 0, 40), 40, 40, render::kUVOverlayShaded, true, borders, false, true, false, false,
                    10.24f, 2048.0f, 0.0f, 2.0f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
        std::vector<uint8_t> img;
        EXPECT_TRUE(r->ReadColorTarget(img));
        return img;
    };
    auto same = [&](const char* what, bool stacked) {
        for (const bool borders : {false, true}) {
            const auto top = frame(true, borders);
            const render::FrameStats2D stats = r->LastFrameStats();
            EXPECT_EQ(stats.stackedFill, stacked) << what;
            EXPECT_EQ(stats.stackedWire, stacked) << what;
            EXPECT_EQ(stats.stackedBorders, stacked && borders) << what;
            if (stacked) {
                EXPECT_LE(stats.trianglesDrawn, 1500u) << what;
            }
            const auto whole = frame(false, borders);
            EXPECT_EQ(r->LastFrameStats().trianglesDrawn, 3000u) << what;
            ASSERT_EQ(top.size(), whole.size());
            int differ = 0, worst = 0;
            for (size_t i = 0; i < top.size(); ++i) {
                differ += top[i] != whole[i];
                worst = std::max(worst, std::abs(int(top[i]) - int(whole[i])));
            }
            EXPECT_LE(worst, borders ? 3 : 0) << what << (borders ? " with borders" : "");
            EXPECT_LE(differ, borders ? 16 : 0) << what << (borders ? " with borders" : "");
            int covered = 0;
            for (size_t i = 3; i < whole.size(); i += 4) covered += whole[i] != 0;
            EXPECT_GT(covered, 80) << what;
        }
    };
    same("rebuilt", true);
    // One island moved off the stack by a UV-only update shows beside it.
    for (uint32_t k = 0; k < 4; ++k) m.uvs[8 * 700 + 2 * k] += 0.3f;
    r->UpdateUVsOnly(m, &sel, edges, 0.0f, 3.0f, false, true, false, false, false, false, 0, 0xFFFFFFFFu);
    same("one moved", true);
    // Hiding the top islands shows the ones beneath.
    sel.poly_hidden.assign(m.P, 0);
    for (uint32_t p = 1400; p < 1500; ++p) sel.poly_hidden[p] = 1;
    r->UpdateSelection(&sel, m, {}, nullptr);
    same("top hidden", true);
    // While the UVs move, the whole lists are drawn.
    for (uint32_t k = 0; k < 4; ++k) m.uvs[8 * 1200 + 2 * k + 1] += 0.3f;
    r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 0xFFFFFFFFu);
    same("moving", false);
}

TEST_F(GlBorders2DTest, TwentyThousandStackedIslandsDrawInBoundedTime) {
    // 20,000 islands on one another once took minutes a frame: each layer
    // was shaded on every pixel it covers. Now the fill draws two layers
    // and the borders and wire a few hundred.
    SharedMesh m = StackedQuads(20000);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 20000u);
    const auto edges = render::BuildIslandBorderEdges2D(m, sel);
    auto r = Make();
    r->RebuildBuffers(m, &sel, {}, edges, 0.0f, 3.0f, nullptr, true, false);
    ASSERT_TRUE(r->EnsureRenderTarget(400, 400));
    r->Render2D(UnitSquareCamera(-100, -100, 800), 400, 400, render::kUVOverlayShaded, true, true, false, true, false, false,
                10.24f, 2048.0f, 0.0f, 2.0f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
    const render::FrameStats2D& stats = r->LastFrameStats();
    EXPECT_TRUE(stats.stackedFill);
    EXPECT_TRUE(stats.stackedBorders);
    EXPECT_TRUE(stats.stackedWire);
    EXPECT_LE(stats.trianglesDrawn, 4u);
    EXPECT_LE(stats.wireIndicesDrawn, 2u * 4u * render::kStackedBorderLayers);
}
