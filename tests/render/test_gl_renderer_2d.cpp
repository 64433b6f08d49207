// The OpenGL UV-view renderer on a headless EGL context, driven the way the
// UV editor's canvas drives it each frame: buffer updates, then
// EnsureRenderTarget and Render2D, then the image read back and probed.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "core/mesh/poly_first_loops.h"
#include "core/selection/selection_state.h"
#include "gl_renderer_2d_fixture.h"
#include "mesh_builders.h"
#include "pixels_that_differ.h"
#include "render/build_alongside.h"
#include "render/opengl_context.h"
#include "render/raster_paths.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/gl2d/spatial_chunks_beside_2d.h"
#include "render/uv2d/island_border_edges_2d.h"
#include "render/uv2d/loop_flags_2d.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace render = vesk_uv::render;
using plyra::test::MakeGrid;
using plyra::test::NudgeUVsAndMoveBlock;
using plyra::test::PixelsThatDiffer;
using plyra::test::UnitSquareCamera;

namespace {

using Rgba = std::array<int, 4>;

struct View {
    Camera2D camera;
    int width = 64, height = 64;
    render::UVOverlayMode mode = render::kUVOverlayShaded;
    bool wire = false, overlap = false, bounds = false, borders = false;
    const vesk_uv::AppSettings* settings = nullptr;
};

class GlRenderer2DTest : public plyra::test::GlRenderer2DFixture {
protected:
    // One editor frame: full rebuild, then the image.
    static void Rebuild(render::OpenGLRenderer2D& r, const SharedMesh& m, const SelectionState* sel) {
        r.RebuildBuffers(m, sel, {}, {}, 0.001f, 3.0f, nullptr, false, false);
    }
    static std::vector<uint8_t> Draw(render::OpenGLRenderer2D& r, const View& v) {
        EXPECT_TRUE(r.EnsureRenderTarget(v.width, v.height));
        r.Render2D(v.camera, v.width, v.height, v.mode, v.wire, v.borders, false, v.overlap, v.bounds, false, 10.24f,
                   2048.0f, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3.0f, v.settings, 1.0f);
        std::vector<uint8_t> img;
        EXPECT_TRUE(r.ReadColorTarget(img));
        return img;
    }
    static Rgba Px(const std::vector<uint8_t>& img, int w, int x, int y) {
        const uint8_t* p = &img[(size_t(y) * size_t(w) + size_t(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    static Rgba Expect(float r, float g, float b, float a = 1.0f) {
        auto q = [](float c) { return int(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); };
        return {q(r), q(g), q(b), q(a)};
    }
    static void Near(const Rgba& got, const Rgba& want, int tol = 2) {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << k;
    }
};

// A 48 x 48 grid whose corners are nudged off the pixel grid (by vertex, so
// that the polygons around a vertex keep sharing its UV) and a block of four
// polygons moved over its neighbours (two layers there).
SharedMesh MakeJitteredGridWithMovedBlock() {
    SharedMesh m = MakeGrid(48, 48);
    NudgeUVsAndMoveBlock(m);
    return m;
}

// The laying passes' hard cases on that grid: a strip of polygons mirrored
// (flipped), a corner not finite, every 11th polygon hidden and every
// third selected.
void MirrorSomeHideSomeSelectSome(SharedMesh& m, SelectionState& sel) {
    for (uint32_t l = 2000; l < 2400; ++l) m.uvs[2 * l] = 0.7f - 0.5f * m.uvs[2 * l];
    m.uvs[2 * 5001] = std::numeric_limits<float>::quiet_NaN();
    sel.BuildTopology(m, false);
    for (uint32_t p = 0; p < m.P; p += 11) sel.SelectPoly(p, true);
    sel.HideSelected(m);
    for (uint32_t p = 1; p < m.P; p += 3) sel.SelectPoly(p, true);
}

}  // namespace

TEST_F(GlRenderer2DTest, UnitSquareFillAtKnownPanAndZoom) {
    auto r = Make();
    ASSERT_NE(r, nullptr);
    SharedMesh m = MakeGrid(2, 2);
    Rebuild(*r, m, nullptr);
    View v;
    v.width = 100;
    v.height = 80;
    v.camera = UnitSquareCamera(20, 10, 50);
    const auto img = Draw(*r, v);
    ASSERT_TRUE(r->WasRenderedThisFrame());
    const ImVec4 face = vesk_uv::ui::ThemeManager::Instance().GetColor("uv_fill_unselected");
    const Rgba fill = Expect(face.x * 0.96f, face.y * 0.96f, face.z * 0.96f);
    Near(Px(img, 100, 21, 11), fill);
    Near(Px(img, 100, 68, 58), fill);
    Near(Px(img, 100, 45, 35), fill);
    EXPECT_EQ(Px(img, 100, 18, 30), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(Px(img, 100, 72, 30), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(Px(img, 100, 45, 62), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(Px(img, 100, 45, 8), (Rgba{0, 0, 0, 0}));
}

TEST_F(GlRenderer2DTest, OverlayModes) {
    auto r = Make();
    SharedMesh m = MakeGrid(1, 1);  // a 1 x 1 quad in 3D over the unit square in UV: no stretch
    View v;
    v.camera = UnitSquareCamera(0, 0, 64);
    Rebuild(*r, m, nullptr);
    v.mode = render::kUVOverlayStretch;
    Near(Px(Draw(*r, v), 64, 32, 32), Expect(0.18f * 0.96f, 0.80f * 0.96f, 0.34f * 0.96f));
    v.mode = render::kUVOverlayWinding;
    Near(Px(Draw(*r, v), 64, 32, 32), Expect(0.16f * 0.96f, 0.50f * 0.96f, 0.94f * 0.96f, 1.0f));
    // Texel density at its target: ratio 1 x 2048 / 100 against 20.48 -> 0 -> green.
    v.mode = render::kUVOverlayTexelDensity;
    r->MarkRenderTargetDirty();
    EXPECT_TRUE(r->EnsureRenderTarget(64, 64));
    r->Render2D(v.camera, 64, 64, v.mode, false, false, false, false, false, false, 20.48f, 2048.0f, 0, 0, 0, 0, 0,
                0, nullptr, 1.0f);
    std::vector<uint8_t> img;
    ASSERT_TRUE(r->ReadColorTarget(img));
    Near(Px(img, 64, 32, 32), Expect(0.18f * 0.96f, 0.80f * 0.96f, 0.34f * 0.96f));
    // Mirrored in UV: winding shows red.
    for (size_t l = 0; l < m.L; ++l) m.uvs[2 * l] = 1.0f - m.uvs[2 * l];
    ctx->BeginFrame();  // a full UV upload happens once a frame
    Rebuild(*r, m, nullptr);
    v.mode = render::kUVOverlayWinding;
    EXPECT_EQ(r->GetFlippedTriangleCount(), 1u);
    Near(Px(Draw(*r, v), 64, 32, 32), Expect(0.95f * 0.96f, 0.18f * 0.96f, 0.22f * 0.96f, 1.0f));
}

TEST_F(GlRenderer2DTest, OverlapStripesAndBoundsWarning) {
    // Two quads on top of each other over [0.25, 0.75]^2, and a third one
    // reaching past u = 1.
    plyra::test::Builder b;
    for (int i = 0; i < 3; ++i) {
        const int32_t v0 = b.AddVertex(2 * i, 0, 0), v1 = b.AddVertex(2 * i + 1, 0, 0),
                      v2 = b.AddVertex(2 * i + 1, 1, 0), v3 = b.AddVertex(2 * i, 1, 0);
        b.polys.push_back({v0, v1, v2, v3});
        const float o = i == 2 ? 0.9f : 0.25f, s = i == 2 ? 0.3f : 0.5f, vo = i == 2 ? 0.0f : 0.25f;
        b.uvs.insert(b.uvs.end(), {o, vo, o + s, vo, o + s, vo + 0.2f, o, vo + 0.2f});
        if (i < 2) {
            b.uvs[b.uvs.size() - 3] = 0.75f;
            b.uvs[b.uvs.size() - 1] = 0.75f;
        }
    }
    SharedMesh m = plyra::test::Finish(b);
    auto r = Make();
    Rebuild(*r, m, nullptr);
    View v;
    v.width = v.height = 100;
    v.camera = UnitSquareCamera(-20, 0, 100);
    v.overlap = true;
    v.bounds = true;
    const auto img = Draw(*r, v);
    const ImVec4 face = vesk_uv::ui::ThemeManager::Instance().GetColor("uv_fill_unselected");
    const Rgba fill = Expect(face.x * 0.96f, face.y * 0.96f, face.z * 0.96f);
    // Where the two quads overlap (u 0.25..0.75 -> x 5..55): two stripe
    // shades, both redder than the plain fill.
    std::set<int> shades;
    for (int x = 10; x < 50; ++x) {
        const Rgba p = Px(img, 100, x, 50);
        EXPECT_GT(p[0], fill[0] + 10) << x;
        EXPECT_LT(p[1], fill[1]) << x;
        shades.insert(p[0]);
    }
    EXPECT_GE(shades.size(), 2u);
    // One layer only: the third quad's inside part (u 0.9..1) shows the fill.
    Near(Px(img, 100, 75, 90), fill);
    // Its part past u = 1 (x 80..100) shows the orange warning stripes.
    const Rgba warn = Px(img, 100, 90, 90);
    EXPECT_GT(warn[0], 200);
    EXPECT_GT(warn[1], 120);
    EXPECT_LT(warn[2], 80);
    // Without the switches the same pixels show the fill.
    v.overlap = v.bounds = false;
    const auto plain = Draw(*r, v);
    Near(Px(plain, 100, 30, 50), fill);
    Near(Px(plain, 100, 90, 90), fill);
}

TEST_F(GlRenderer2DTest, RenderTargetLifecycleAndSkip) {
    auto r = Make();
    EXPECT_FALSE(r->EnsureRenderTarget(0, 10));
    EXPECT_FALSE(r->EnsureRenderTarget(10, -1));
    EXPECT_EQ(r->GetRenderTargetTexture(), 0u);
    EXPECT_EQ(r->GetSharedUVInteropInfo().kind, render::kSharedUVInteropNone);
    ASSERT_TRUE(r->EnsureRenderTarget(800, 600));
    const uint64_t tex = r->GetRenderTargetTexture();
    EXPECT_NE(tex, 0u);
    ASSERT_TRUE(r->EnsureRenderTarget(800, 600));
    EXPECT_EQ(r->GetRenderTargetTexture(), tex);

    SharedMesh m = MakeGrid(3, 3);
    Rebuild(*r, m, nullptr);
    View v;
    v.width = 800;
    v.height = 600;
    Draw(*r, v);
    EXPECT_TRUE(r->WasRenderedThisFrame());
    EXPECT_GT(r->LastFrameStats().triangleDraws, 0u);
    Draw(*r, v);
    EXPECT_FALSE(r->WasRenderedThisFrame());  // nothing changed: no draw
    r->MarkRenderTargetDirty();
    Draw(*r, v);
    EXPECT_TRUE(r->WasRenderedThisFrame());
    r->ResetRenderedThisFrameFlag();  // the frame loop, in a frame without Render2D
    EXPECT_FALSE(r->WasRenderedThisFrame());
    // A theme colour change redraws: the block changed.
    v.width = 801;
    ASSERT_TRUE(r->EnsureRenderTarget(801, 600));
    EXPECT_NE(r->GetRenderTargetTexture(), 0u);
    Draw(*r, v);
    EXPECT_TRUE(r->WasRenderedThisFrame());
    // Width 0: nothing happens, the flag keeps its value.
    r->Render2D(v.camera, 0, 600, v.mode, false, false, false, false, false, false, 0, 2048, 0, 0, 0, 0, 0, 0,
                nullptr, 1);
    EXPECT_TRUE(r->WasRenderedThisFrame());
}

TEST_F(GlRenderer2DTest, TwoViewsShareOneEntryAndUploadOncePerFrame) {
    auto a = Make();
    auto b = Make();
    SharedMesh m = MakeGrid(4, 4);
    m.mesh_id = 77;
    Rebuild(*a, m, nullptr);
    Rebuild(*b, m, nullptr);
    ASSERT_NE(a->SharedEntry(), nullptr);
    EXPECT_EQ(a->SharedEntry(), b->SharedEntry());
    EXPECT_EQ(a->UVUploadCount() + b->UVUploadCount(), 1u);
    ctx->BeginFrame();
    Rebuild(*b, m, nullptr);
    EXPECT_EQ(b->UVUploadCount(), 1u);
    // An in-place topology edit keeping id and counts keys a new entry.
    auto old = a->SharedEntry();
    m.EditTopology()->positions[0] += 0.5f;
    m.SealTopology();
    Rebuild(*a, m, nullptr);
    EXPECT_NE(a->SharedEntry(), old);
    EXPECT_EQ(a->SharedEntry()->signature.topologyRevision, m.topology_revision);
}

TEST_F(GlRenderer2DTest, ZoomedInDrawsFewerChunksAndWireCells) {
    SharedMesh m = MakeGrid(320, 320);  // 204,800 triangles, 102,400 polygons
    auto r = Make();
    Rebuild(*r, m, nullptr);
    ASSERT_EQ(r->TriangleChunkCount(), 4u);
    ASSERT_GT(r->WireCellCount(), 100u);
    View v;
    v.width = v.height = 64;
    v.wire = true;
    v.camera = UnitSquareCamera(0, 0, 64);
    Draw(*r, v);
    const auto all = r->LastFrameStats();
    EXPECT_EQ(all.trianglesDrawn, 204800u);
    v.camera = UnitSquareCamera(-64 * 40, -64 * 40, 64 * 50);  // a small piece of the top left
    Draw(*r, v);
    const auto zoom = r->LastFrameStats();
    // Seen whole, the groups follow each other: one draw. Zoomed in, only
    // the groups of a few rows of the grid (some eight rows of 640
    // triangles, two or three groups of 256 each): not the chunk of
    // 65,536 they lie in.
    EXPECT_EQ(all.triangleDraws, 1u);
    EXPECT_LE(zoom.trianglesDrawn, 24u * render::kTrianglesPerFineGroup2D) << zoom.triangleDraws << " draws";
    EXPECT_GT(zoom.trianglesDrawn, 0u);
    EXPECT_LT(zoom.wireIndicesDrawn, all.wireIndicesDrawn / 10);
    // Lowered limits: far out, the decimated list; many indices: thin lines.
    r->Limits().decimatePolys = 1000;
    r->Limits().thickIndexLimit = 1000;
    v.camera = UnitSquareCamera(0, 0, 64);
    r->MarkRenderTargetDirty();
    Draw(*r, v);
    EXPECT_FALSE(r->LastFrameStats().decimatedWire);  // no decimated list below a million polygons
    EXPECT_EQ(r->LastFrameStats().wireDraws, 0u);
    r->Limits() = {};
    r->Limits().thickIndexLimit = 1000;
    r->Limits().gateShortWire = false;  // thin lines this short are otherwise left out
    r->MarkRenderTargetDirty();
    Draw(*r, v);
    EXPECT_FALSE(r->LastFrameStats().thickWire);
    EXPECT_GT(r->LastFrameStats().wireDraws, 0u);
    // After a fast UV upload the boxes are stale: everything in one draw.
    r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 16);
    Draw(*r, v);
    EXPECT_EQ(r->LastFrameStats().triangleDraws, 1u);
}

// UVs moved on a big mesh: the spatial groups are built beside the frames.
// Until they are taken the view draws whole (the same image); once taken
// the groups, the wire list's buffer and the culled draws are those of a
// build in the update itself. A build overtaken by a later move is dropped
// and started again from the newest UVs; one overtaken by UVs sent another
// way is dropped, and the bounds stay stale as they would here.
TEST_F(GlRenderer2DTest, UVsMovedOnABigMeshGetTheirGroupsBuiltBesideAsIfBuiltInTheUpdate) {
    // One renderer that builds the groups in the update, one beside.
    auto pair = [&](const SharedMesh& mesh) {
        std::pair<std::unique_ptr<render::OpenGLRenderer2D>, std::unique_ptr<render::OpenGLRenderer2D>> r{Make(),
                                                                                                          Make()};
        r.first->SetChunksBesideMinLoopsForTesting(0);
        r.second->SetChunksBesideMinLoopsForTesting(1);
        Rebuild(*r.first, mesh, nullptr);
        Rebuild(*r.second, mesh, nullptr);
        return r;
    };
    auto updateMesh = [&](render::OpenGLRenderer2D& r, const SharedMesh& mesh) {
        ctx->BeginFrame();
        r.UpdateUVsOnly(mesh, nullptr, {}, 0.001f, 3, false, false, false, false, false, false, 0, 0xFFFFFFFFu);
    };
    auto takeMesh = [&](render::OpenGLRenderer2D& r, const SharedMesh& mesh) {
        r.WaitForChunksBesideForTesting();
        r.TakeWorkBuiltBeside(mesh, nullptr, {}, 0.001f, false, false);
    };
    SharedMesh m = MakeGrid(320, 320);  // 204,800 triangles, 409,600 loops
    auto renderers = pair(m);
    render::OpenGLRenderer2D* here = renderers.first.get();
    render::OpenGLRenderer2D* beside = renderers.second.get();
    View whole, piece;
    whole.width = whole.height = piece.width = piece.height = 64;
    whole.wire = piece.wire = true;
    whole.camera = UnitSquareCamera(0, 0, 64);
    piece.camera = UnitSquareCamera(-64 * 40, -64 * 40, 64 * 50);
    auto read = [&](const render::OpenGLRenderer2D& r) {
        std::vector<uint8_t> out(4ull * r.WireIndexCount(), 0xAB);
        ctx->Window().Procs().glGetNamedBufferSubData(r.WireBuffer(), 0, GLsizeiptr(out.size()), out.data());
        return out;
    };
    auto update = [&](render::OpenGLRenderer2D& r) { updateMesh(r, m); };
    auto take = [&] { takeMesh(*beside, m); };
    auto same = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(beside->ChunkBoundsStale());
        EXPECT_EQ(beside->TriangleChunkCount(), here->TriangleChunkCount());
        EXPECT_EQ(beside->WireCellCount(), here->WireCellCount());
        EXPECT_EQ(beside->WireIndexCount(), here->WireIndexCount());
        EXPECT_EQ(beside->DecimatedWireIndexCount(), here->DecimatedWireIndexCount());
        EXPECT_EQ(read(*beside), read(*here));
        for (const View* v : {&whole, &piece}) {
            here->MarkRenderTargetDirty();
            beside->MarkRenderTargetDirty();
            EXPECT_EQ(Draw(*beside, *v), Draw(*here, *v));
            EXPECT_EQ(beside->LastFrameStats().trianglesDrawn, here->LastFrameStats().trianglesDrawn);
            EXPECT_EQ(beside->LastFrameStats().wireIndicesDrawn, here->LastFrameStats().wireIndicesDrawn);
            EXPECT_EQ(beside->LastFrameStats().stackedFill, here->LastFrameStats().stackedFill);
            EXPECT_EQ(beside->LastFrameStats().stackedWire, here->LastFrameStats().stackedWire);
        }
    };
    // Moves that change which cell the lines sort into.
    struct Move {
        const char* what;
        uint32_t firstLoop, loops;
        float du, dv, scale;
    };
    const Move moves[] = {
        {"a block of rows to the far side", 0, 40000, 0.6f, 0.3f, 1.0f},
        {"all of it shrunk into a corner", 0, uint32_t(m.L), 0.0f, 0.0f, 0.4f},
        {"the last rows over the first", uint32_t(m.L) - 60000, 60000, 0.0f, -0.8f, 1.0f},
    };
    auto apply = [&](const Move& mv) {
        for (uint64_t l = mv.firstLoop; l < uint64_t(mv.firstLoop) + mv.loops; ++l) {
            m.uvs[2 * l] = m.uvs[2 * l] * mv.scale + mv.du;
            m.uvs[2 * l + 1] = m.uvs[2 * l + 1] * mv.scale + mv.dv;
        }
    };
    for (const Move& mv : moves) {
        SCOPED_TRACE(mv.what);
        apply(mv);
        update(*here);
        update(*beside);
        EXPECT_FALSE(here->ChunkBoundsStale());
        ASSERT_TRUE(beside->ChunkBoundsStale());
        // Meanwhile drawn whole, by the UVs moved.
        beside->MarkRenderTargetDirty();
        EXPECT_EQ(Draw(*beside, whole), Draw(*here, whole));
        EXPECT_EQ(beside->LastFrameStats().trianglesDrawn, 204800u);
        take();
        same("taken");
    }
    // Two moves in a row: the first's build is dropped, the second's taken.
    apply(moves[0]);
    update(*beside);
    apply(moves[2]);
    update(*beside);
    update(*here);
    take();
    EXPECT_TRUE(beside->ChunkBoundsStale());
    take();
    same("the newest build");
    // UVs sent by ranges while a build runs: it is dropped, the bounds stay
    // stale until the next update, as a build here leaves them.
    apply(moves[1]);
    update(*beside);
    beside->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 16);
    take();
    EXPECT_TRUE(beside->ChunkBoundsStale());
    update(*here);
    update(*beside);
    take();
    same("after the next update");
    // A move that lays every quad of a layout exactly on one square: the
    // build taken finds it may stack, and the view leaves the covered
    // copies out as the one built here does.
    SharedMesh q = MakeGrid(250, 200);  // 50,000 quads, as few as sort their wire into cells
    auto stacked = pair(q);
    render::OpenGLRenderer2D* hereQ = stacked.first.get();
    render::OpenGLRenderer2D* besideQ = stacked.second.get();
    for (uint32_t p = 0; p < q.P; ++p)
        for (uint32_t k = 0; k < 4; ++k) {
            q.uvs[8 * size_t(p) + 2 * k] = 0.25f + ((k == 1 || k == 2) ? 0.25f : 0.0f);
            q.uvs[8 * size_t(p) + 2 * k + 1] = 0.25f + (k >= 2 ? 0.25f : 0.0f);
        }
    updateMesh(*hereQ, q);
    updateMesh(*besideQ, q);
    EXPECT_TRUE(besideQ->ChunkBoundsStale());
    takeMesh(*besideQ, q);
    ASSERT_FALSE(besideQ->ChunkBoundsStale());
    View stackView;
    stackView.width = stackView.height = 40;
    stackView.camera = UnitSquareCamera(0, 0, 40);
    stackView.wire = stackView.overlap = true;
    hereQ->MarkRenderTargetDirty();
    besideQ->MarkRenderTargetDirty();
    EXPECT_EQ(Draw(*besideQ, stackView), Draw(*hereQ, stackView));
    const render::FrameStats2D a = besideQ->LastFrameStats();
    const render::FrameStats2D b = hereQ->LastFrameStats();
    EXPECT_TRUE(b.stackedFill);
    EXPECT_TRUE(b.stackedWire);
    EXPECT_EQ(a.stackedFill, b.stackedFill);
    EXPECT_EQ(a.stackedWire, b.stackedWire);
    EXPECT_EQ(a.trianglesDrawn, b.trianglesDrawn);
    EXPECT_EQ(a.wireIndicesDrawn, b.wireIndicesDrawn);
}

// A big mesh's groups built beside keep copies of its geometry and room for
// its UVs; the next mesh, too small for builds beside, lets them go (they
// stayed for the session after a large job and a small import), while the
// next big one builds beside again.
TEST_F(GlRenderer2DTest, ASmallMeshAfterABigOneLetsTheBigOnesBuildsBesideGo) {
    auto r = Make();
    r->SetChunksBesideMinLoopsForTesting(100000);
    SharedMesh big = MakeGrid(250, 200);  // 200,000 loops, enough quads to sort their wire into cells
    auto moveAndTake = [&](SharedMesh& m) {
        Rebuild(*r, m, nullptr);
        for (float& uv : m.uvs) uv *= 0.5f;
        ctx->BeginFrame();
        r->UpdateUVsOnly(m, nullptr, {}, 0.001f, 3, false, false, false, false, false, false, 0, 0xFFFFFFFFu);
        r->WaitForChunksBesideForTesting();
        r->TakeWorkBuiltBeside(m, nullptr, {}, 0.001f, false, false);
    };
    moveAndTake(big);
    ASSERT_TRUE(r->HoldsChunksBesideForTesting());
    SharedMesh small = MakeGrid(40, 40);  // 6,400 loops
    Rebuild(*r, small, nullptr);
    EXPECT_FALSE(r->HoldsChunksBesideForTesting());
    View v;
    EXPECT_FALSE(Draw(*r, v).empty());
    SharedMesh again = MakeGrid(250, 200);
    moveAndTake(again);
    EXPECT_TRUE(r->HoldsChunksBesideForTesting());
    EXPECT_FALSE(r->ChunkBoundsStale());
}

// The room made for the UVs with the mesh holds them whole: the first move's
// build copies into it as every later one does, instead of first clearing
// the whole room on the UI thread; a smaller mesh's room keeps its size.
TEST(SpatialChunksBeside2D, TheRoomMadeWithTheMeshHoldsTheFirstBuildsUVs) {
    render::SpatialChunksBeside2D beside;
    for (const size_t floats : {size_t(3) << 20, size_t(1) << 20, size_t(5) << 20}) {
        SCOPED_TRACE(floats);
        ASSERT_TRUE(beside.ReserveUVs(floats));
        EXPECT_GE(beside.UVRoomForTesting(), floats);
    }
}

TEST_F(GlRenderer2DTest, RangeUpdatesMatchAFullRebuild) {
    SharedMesh m = MakeGrid(6, 6);
    SelectionState sel;
    sel.BuildTopology(m, false);
    auto r = Make();
    auto ref = Make();
    Rebuild(*r, m, &sel);
    View v;
    v.width = v.height = 96;
    v.camera = UnitSquareCamera(8, 8, 80);
    v.wire = true;
    v.mode = render::kUVOverlayStretch;
    auto compare = [&](const char* what) {
        ctx->BeginFrame();
        Rebuild(*ref, m, &sel);
        const auto want = Draw(*ref, v);
        r->MarkRenderTargetDirty();
        const auto got = Draw(*r, v);
        EXPECT_EQ(got, want) << what;
    };
    // Move the first quad's corners.
    for (int k = 0; k < 4; ++k) m.uvs[2 * k] += 0.05f;
    r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 4);
    r->UpdateUVsOnly(m, &sel, {}, 0.001f, 3, false, false, false, true, false, false, 0, 0xFFFFFFFFu);
    compare("fast + on gpu");
    for (size_t l = 0; l < 2 * m.L; l += 2) m.uvs[l] *= 0.9f;
    ctx->BeginFrame();
    r->UpdateUVsOnly(m, &sel, {}, 0.001f, 3, false, false, false, false, false, false, 0, 0xFFFFFFFFu);
    compare("uvs only");
    sel.SelectPoly(3, true);
    sel.SelectPoly(10, true);
    r->UpdateSelection(&sel, m, {}, nullptr);
    compare("selection");
    r->UpdateLiveRelaxOverlays(m, &sel, {}, 0.001f, 0, false, false, false, true, false);
    compare("relax overlays");
}

// The UV copy lent for in-place writes: scattered corners written into it
// and the mesh alike draw as a fresh build; a lend is refused for another
// loop count and while one is out.
TEST_F(GlRenderer2DTest, LentUVWritesMatchAFullRebuild) {
    SharedMesh m = MakeGrid(6, 6);
    SelectionState sel;
    sel.BuildTopology(m, false);
    auto r = Make();
    auto ref = Make();
    Rebuild(*r, m, &sel);
    View v;
    v.width = v.height = 96;
    v.camera = UnitSquareCamera(8, 8, 80);
    v.wire = true;
    v.mode = render::kUVOverlayStretch;
    EXPECT_EQ(r->BeginUVWrite(m.L + 1), nullptr);
    const uint64_t uploads = r->UVUploadCount();
    float* gpu = r->BeginUVWrite(m.L);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(r->BeginUVWrite(m.L), nullptr) << "one lend at a time";
    // Every third corner of the second half moves; the ones between keep
    // what the buffer held.
    uint32_t lo = m.L, hi = 0;
    for (uint32_t l = m.L / 2; l < m.L; l += 3) {
        m.uvs[2 * l] += 0.07f, m.uvs[2 * l + 1] -= 0.03f;
        gpu[2 * l] = m.uvs[2 * l], gpu[2 * l + 1] = m.uvs[2 * l + 1];
        lo = std::min(lo, l), hi = std::max(hi, l);
    }
    r->EndUVWrite(m.uvs, m.L, lo, hi - lo + 1);
    EXPECT_EQ(r->UVUploadCount(), uploads + 1);
    ctx->BeginFrame();
    Rebuild(*ref, m, &sel);
    const auto want = Draw(*ref, v);
    r->MarkRenderTargetDirty();
    EXPECT_EQ(Draw(*r, v), want);
    // Ended with nothing written: no upload counted, and lending works again.
    ASSERT_NE(r->BeginUVWrite(m.L), nullptr);
    r->EndUVWrite(m.uvs, m.L, 0, 0);
    EXPECT_EQ(r->UVUploadCount(), uploads + 1);
    r->MarkRenderTargetDirty();
    EXPECT_EQ(Draw(*r, v), want);
}

TEST_F(GlRenderer2DTest, TransformPreviewMovesOnlyMaskedLoopsAndCancelRestores) {
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 1, 1, 0, 0, 1, 0.25, 0.1, 0.1);
    plyra::test::AddGrid(b, 1, 1, 5, 0, 1, 0.25, -0.65, 0.6);  // u 0.6..0.85
    SharedMesh m = plyra::test::Finish(b);
    auto r = Make();
    Rebuild(*r, m, nullptr);
    View v;
    v.width = v.height = 100;
    v.camera = UnitSquareCamera(0, 0, 100);
    const auto before = Draw(*r, v);
    r->SetTransformMaskLoops({0, 1, 2, 3, 2}, false);
    r->SetTransformPreview(true, 0.5f, 0, 0, 0, 0, 1, 1);
    const auto moved = Draw(*r, v);
    // The first quad (u 0.1..0.35, v 0.1..0.35) moved right by half the tile.
    EXPECT_EQ(Px(moved, 100, 20, 80)[3], 0);
    EXPECT_GT(Px(moved, 100, 70, 80)[3], 0);
    EXPECT_GT(Px(before, 100, 80, 30)[3], 0);
    EXPECT_EQ(Px(moved, 100, 80, 30), Px(before, 100, 80, 30));  // the second quad stays
    r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
    r->ClearTransformMask();
    EXPECT_EQ(Draw(*r, v), before);
    // The bits come off in a frame after the one that ended the preview,
    // and that frame's image is the same.
    ASSERT_TRUE(ctx->BeginFrame());
    EXPECT_EQ(Draw(*r, v), before);
    for (float f : r->LoopFlagsMirror()) EXPECT_EQ(uint32_t(std::floor(f)) & 64u, 0u);
}

namespace {

// Edge mode with every edge selected.
void SelectEveryEdge(const SharedMesh& m, SelectionState& sel) {
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Edge, true);
    sel.SelectAll(m);
}

}  // namespace

// While a transform preview runs, the selected sides of a selection bigger
// than a frame's budget are left out of its frames (each would shade every
// side's quad on the drawing thread); a selection within the budget keeps
// them, and the frame after the preview draws them again.
TEST_F(GlRenderer2DTest, APreviewLeavesOutTheSidesOfASelectionBiggerThanTheBudget) {
    const SharedMesh m = MakeGrid(24, 24);
    SelectionState sel;
    SelectEveryEdge(m, sel);
    auto r = Make();
    Rebuild(*r, m, &sel);
    r->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
    const uint64_t sides = r->OverlayEdgeVertexCount() / 6;
    ASSERT_GT(sides, 1000u);
    View v;
    v.width = v.height = 96;
    v.camera = UnitSquareCamera(0, 0, 96);
    std::vector<uint32_t> all(m.L);
    for (uint32_t l = 0; l < m.L; ++l) all[l] = l;
    for (const uint64_t budget : {uint64_t(0), sides, sides - 1}) {
        SCOPED_TRACE(budget);
        const bool out = budget == sides - 1;
        r->SetFrameTriangleBudget(budget);
        r->MarkRenderTargetDirty();
        const auto still = Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().overlays);
        r->SetTransformMaskLoops(all, false);
        r->SetTransformPreview(true, 0.0f, 0, 0, 0, 0, 1, 1);
        const auto moving = Draw(*r, v);
        EXPECT_EQ(r->LastFrameStats().previewLeftSidesOut, out);
        // Nothing moved: the frame is the still one but for the sides.
        EXPECT_EQ(PixelsThatDiffer(moving, still) > 0, out);
        r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
        r->ClearTransformMask();
        EXPECT_EQ(Draw(*r, v), still);
        EXPECT_FALSE(r->LastFrameStats().previewLeftSidesOut);
    }
}

// A mask of more corners than one chunk of the team's (corners listed twice
// and past the end among them): exactly the listed corners carry the bit, at
// one and four threads, and clearing it takes the bit off them alone.
TEST_F(GlRenderer2DTest, BigTransformMaskSetsAndClearsExactlyTheListedCorners) {
    const SharedMesh m = MakeGrid(200, 200);  // 160,000 corners
    auto r = Make();
    Rebuild(*r, m, nullptr);
    const std::vector<float> start = r->LoopFlagsMirror();
    ASSERT_EQ(start.size(), size_t(m.L));
    std::vector<uint32_t> loops;
    for (uint32_t l = 0; l < m.L; ++l)
        if (l % 3 != 1) loops.push_back(l);
    for (uint32_t l = 0; l < m.L; l += 18) loops.push_back(l);  // listed twice
    loops.push_back(m.L + 9);
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        SCOPED_TRACE(t);
        omp_set_num_threads(t);
        r->SetTransformMaskLoops(loops, false);
        const std::vector<float>& flags = r->LoopFlagsMirror();
        for (uint32_t l = 0; l < m.L; ++l) {
            const bool masked = (uint32_t(std::floor(flags[l])) & 64u) != 0;
            ASSERT_EQ(masked, l % 3 != 1) << l;
            ASSERT_EQ(render::LoopFlagBitsOf(flags[l]) & ~64u, render::LoopFlagBitsOf(start[l])) << l;
        }
        r->ClearTransformMask();
        // Left for a later frame than the one that ends the move (the
        // commit's); a new mask in the same frame would clear them first.
        for (uint32_t l = 0; l < m.L; l += 97)
            ASSERT_EQ((uint32_t(std::floor(flags[l])) & 64u) != 0, l % 3 != 1) << l;
        ASSERT_TRUE(ctx->BeginFrame());
        Draw(*r, View{});
        const std::vector<float>& cleared = r->LoopFlagsMirror();
        for (uint32_t l = 0; l < m.L; ++l) {
            const float want =
                l % 3 != 1 ? render::WithTransformMaskBit(render::WithTransformMaskBit(start[l], true), false) : start[l];
            ASSERT_EQ(cleared[l], want) << l;
        }
    }
    // A new mask before any later frame takes the old one's bits off first.
    r->SetTransformMaskLoops(loops, false);
    r->ClearTransformMask();
    r->SetTransformMaskLoops({1, 4, 7}, false);
    for (uint32_t l = 0; l < m.L; ++l)
        ASSERT_EQ((uint32_t(std::floor(r->LoopFlagsMirror()[l])) & 64u) != 0, l == 1 || l == 4 || l == 7) << l;
    r->ClearTransformMask();
    ASSERT_TRUE(ctx->BeginFrame());
    Draw(*r, View{});
    for (uint32_t l = 0; l < m.L; ++l) ASSERT_EQ(uint32_t(std::floor(r->LoopFlagsMirror()[l])) & 64u, 0u) << l;
    omp_set_num_threads(threads);
}

// A selection change while a mask's bits are on (a drag, or the frames
// between a commit and the later frame that takes them off) keeps them on
// exactly the masked loops; once they are off it leaves none.
TEST_F(GlRenderer2DTest, ASelectionChangeKeepsTheMaskBitsUntilTheyAreTakenOff) {
    const SharedMesh m = MakeGrid(24, 24);
    SelectionState sel;
    sel.BuildTopology(m, false);
    auto r = Make();
    Rebuild(*r, m, &sel);
    std::vector<uint32_t> loops;
    for (uint32_t l = 0; l < m.L; l += 3) loops.push_back(l);
    const auto check = [&](bool maskOn, uint32_t every) {
        const std::vector<float>& f = r->LoopFlagsMirror();
        for (uint32_t l = 0; l < m.L; ++l) {
            const uint32_t bits = render::LoopFlagBitsOf(f[l]);
            ASSERT_EQ((bits & 64u) != 0, maskOn && l % 3 == 0) << l;
            ASSERT_EQ((bits & render::kLoopFlagSelected) != 0, sel.loop_poly[l] % every == 0) << l;
        }
    };
    r->SetTransformMaskLoops(loops, false);
    for (uint32_t p = 0; p < m.P; ++p) sel.SelectPoly(p, p % 2 == 0);
    r->UpdateSelection(&sel, m, {}, nullptr);
    check(true, 2);
    r->ClearTransformMask();
    for (uint32_t p = 0; p < m.P; ++p) sel.SelectPoly(p, p % 5 == 0);
    r->UpdateSelection(&sel, m, {}, nullptr);
    check(true, 5);
    ASSERT_TRUE(ctx->BeginFrame());
    Draw(*r, View{});
    for (uint32_t p = 0; p < m.P; ++p) sel.SelectPoly(p, p % 7 == 0);
    r->UpdateSelection(&sel, m, {}, nullptr);
    check(false, 7);
}

TEST_F(GlRenderer2DTest, CustomTextureAndSymbolChecker) {
    auto r = Make();
    SharedMesh m = MakeGrid(1, 1);
    Rebuild(*r, m, nullptr);
    vesk_uv::AppSettings s;
    s.show_texture_2d = true;
    s.texture_on_2d_background = false;
    s.texture_opacity_2d = 1.0f;
    s.texture_display_mode = 3;
    // 2 x 2: red, green on top; blue, white below.
    const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    EXPECT_FALSE(r->HasCustomTexture());
    ASSERT_TRUE(r->UploadRGBA8Texture(px, 2, 2, nullptr));
    EXPECT_EQ(r->GetCustomTextureName(), "Texture");
    View v;
    v.width = v.height = 64;
    v.camera = UnitSquareCamera(0, 0, 64);
    v.settings = &s;
    auto img = Draw(*r, v);
    // Texel centres: the first row of the image is the top of the tile.
    Near(Px(img, 64, 16, 16), Expect(0.96f, 0, 0), 10);
    Near(Px(img, 64, 48, 16), Expect(0, 0.96f, 0), 10);
    Near(Px(img, 64, 48, 48), Expect(0.96f, 0.96f, 0.96f), 10);
    // The labelled checker at scale max(0.25, 16 / 8) = 2: at a zoom of
    // 2048 each canvas pixel is one texel of cell A1.
    s.texture_display_mode = 2;
    View z = v;
    z.width = z.height = 128;
    z.camera = UnitSquareCamera(0, 0, 2048);
    img = Draw(*r, z);
    EXPECT_NE(r->GetSymbolCheckerTexture(), 0u);
    const float k = 0.96f / 255.0f;
    Near(Px(img, 128, 0, 0), Expect(235 * k, 238 * k, 242 * k), 2);
    Near(Px(img, 128, 20, 100), Expect(157 * k, 115 * k, 120 * k), 2);
    Near(Px(img, 128, 64, 82), Expect(255 * k, 230 * k, 90 * k), 2);
    r->ClearCustomTexture();
    EXPECT_FALSE(r->HasCustomTexture());
    s.texture_display_mode = 3;  // without an image: no texture
    const ImVec4 face = vesk_uv::ui::ThemeManager::Instance().GetColor("uv_fill_unselected");
    Near(Px(Draw(*r, v), 64, 32, 32), Expect(face.x * 0.96f, face.y * 0.96f, face.z * 0.96f));
}

TEST_F(GlRenderer2DTest, LeanShadedFillMatchesTheFullFill) {
    // Three quads inside the tile, away from its edges: one selected, one
    // mirrored (flipped tint), one on a locked island. The bounds warning
    // changes nothing there, yet it takes the full fill program.
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 1, 1, 0, 0, 1, 0.2, 0.15, 0.2);
    plyra::test::AddGrid(b, 1, 1, 5, 0, 1, 0.2, -0.6, 0.2);
    plyra::test::AddGrid(b, 1, 1, 10, 0, 1, 0.2, -1.4, 0.55);
    SharedMesh m = plyra::test::Finish(b);
    for (uint32_t l = 4; l < 8; ++l) m.uvs[2 * l] = 1.1f - m.uvs[2 * l];
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SelectPoly(0, true);
    const std::unordered_set<uint32_t> locked = {sel.GetPolyIsland(2)};
    auto r = Make();
    r->RebuildBuffers(m, &sel, {}, {}, 0.001f, 3.0f, &locked, false, false);
    View v;
    v.width = v.height = 96;
    v.camera = UnitSquareCamera(0, 0, 96);
    const auto lean = Draw(*r, v);
    EXPECT_TRUE(r->LastFrameStats().shadedFill);
    EXPECT_EQ(r->GetFlippedTriangleCount(), 1u);
    v.bounds = true;
    const auto full = Draw(*r, v);
    EXPECT_FALSE(r->LastFrameStats().shadedFill);
    EXPECT_EQ(lean, full);
}

TEST_F(GlRenderer2DTest, CentrePassFillKeepsThePixels) {
    // A 160 x 160 grid with its UVs jittered so that triangles overlap and
    // some flip, a third of it selected and one corner not finite: the fill
    // through the kept triangles must give the frame of the whole list, with
    // the overlap stripes counting layers, from afar (many triangles a
    // pixel), half out of the view, close up, and in a view of a few pixels.
    SharedMesh m = MakeGrid(160, 160);
    for (uint32_t l = 0; l < m.L; ++l) {
        const uint32_t h = l * 2654435761u;
        m.uvs[2 * l] += float(int(h % 997) - 498) * 4e-6f;
        m.uvs[2 * l + 1] += float(int((h >> 10) % 991) - 495) * 4e-6f;
    }
    for (uint32_t l = 4000; l < 4400; ++l) m.uvs[2 * l] = 0.3f - 0.5f * m.uvs[2 * l];
    m.uvs[2 * 9001] = std::numeric_limits<float>::quiet_NaN();
    SelectionState sel;
    sel.BuildTopology(m, false);
    for (uint32_t p = 0; p < m.P; p += 3) sel.SelectPoly(p, true);
    auto r = Make();
    Rebuild(*r, m, &sel);
    ASSERT_GT(r->GetFlippedTriangleCount(), 0u);
    struct Case {
        const char* name;
        int width, height;
        Camera2D camera;
        bool overlap;
    } cases[] = {
        {"whole", 90, 70, UnitSquareCamera(10, 5, 60), false},
        {"whole with overlap", 90, 70, UnitSquareCamera(10, 5, 60), true},
        {"half out", 80, 80, UnitSquareCamera(-200, -40, 400), true},
        {"close up", 64, 48, UnitSquareCamera(-3000, -2000, 8000), false},
        {"few pixels", 7, 5, UnitSquareCamera(0, 0, 6), true},
    };
    for (const Case& c : cases) {
        View v;
        v.width = c.width;
        v.height = c.height;
        v.camera = c.camera;
        v.overlap = c.overlap;
        r->Limits().centreFillTriangles = 1;
        r->Limits().centreFillPerPixel = 0;
        r->MarkRenderTargetDirty();
        const auto kept = Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().centreFill) << c.name;
        r->Limits().centreFillTriangles = 0;
        r->MarkRenderTargetDirty();
        const auto whole = Draw(*r, v);
        EXPECT_FALSE(r->LastFrameStats().centreFill) << c.name;
        EXPECT_EQ(kept, whole) << c.name;
        int covered = 0;
        for (size_t i = 3; i < whole.size(); i += 4) covered += whole[i] != 0;
        EXPECT_GT(covered, c.width * c.height / 8) << c.name;
    }
    // Hidden polygons leave no pixel and no layer in either fill.
    {
        SelectionState hid;
        hid.BuildTopology(m, false);
        for (uint32_t p = 0; p < m.P; p += 7) hid.SelectPoly(p, true);
        hid.HideSelected(m);
        for (uint32_t p = 1; p < m.P; p += 3) hid.SelectPoly(p, true);
        Rebuild(*r, m, &hid);
        View v;
        v.width = 90;
        v.height = 70;
        v.camera = UnitSquareCamera(10, 5, 60);
        v.overlap = true;
        r->Limits().centreFillTriangles = 1;
        r->Limits().centreFillPerPixel = 0;
        r->MarkRenderTargetDirty();
        const auto kept = Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().centreFill);
        r->Limits().centreFillTriangles = 0;
        r->MarkRenderTargetDirty();
        EXPECT_EQ(Draw(*r, v), kept);
        Rebuild(*r, m, &sel);
    }
    // Below either threshold the fill takes the whole list or its chunks;
    // a close view takes the pass however few triangles fall on a pixel,
    // as most of its chunks lie off screen. (The laying pass, which takes
    // the fill from fewer a pixel, is off: its own gate follows.)
    r->Limits().laidWholeBox = 0;
    View v;
    v.width = v.height = 32;
    struct Gate {
        uint64_t triangles;
        uint32_t perPixel;
        Camera2D camera;
        bool centre;
    } gates[] = {{1, 50, UnitSquareCamera(0, 0, 32), true},
                 {1, 51, UnitSquareCamera(0, 0, 32), false},
                 {1u << 18, 0, UnitSquareCamera(0, 0, 32), false},
                 {1, 1u << 30, UnitSquareCamera(0, 0, 32), false}};
    for (const Gate& g : gates) {
        r->Limits().centreFillTriangles = g.triangles;
        r->Limits().centreFillPerPixel = g.perPixel;
        v.camera = g.camera;
        r->MarkRenderTargetDirty();
        Draw(*r, v);
        EXPECT_EQ(r->LastFrameStats().centreFill, g.centre) << g.triangles << " " << g.perPixel;
    }
    // With more triangles than one chunk holds, a view on a small part of
    // the chunks in view takes the pass however few triangles fall on each
    // pixel, and a layout covering a small part of the view counts the
    // triangles on the pixels it covers (80,000 on 64 of 1,024: below 79 a
    // pixel of the view, above it on each covered one); both draw the same
    // pixels.
    const SharedMesh big = MakeGrid(200, 200);
    Rebuild(*r, big, nullptr);
    r->Limits().centreFillTriangles = 1;
    const struct {
        Camera2D camera;
        uint32_t perPixel;
        bool centre;
    } views[] = {{UnitSquareCamera(0, 0, 32), 1u << 30, false},
                 {UnitSquareCamera(-3000, -2000, 8000), 1u << 30, true},
                 {UnitSquareCamera(12, 12, 8), 79, true},
                 {UnitSquareCamera(0, 0, 32), 79, false},
                 {UnitSquareCamera(12, 12, 8), 1u << 30, false}};
    for (const auto& [camera, perPixel, centre] : views) {
        v.camera = camera;
        r->Limits().centreFillPerPixel = perPixel;
        r->MarkRenderTargetDirty();
        const auto img = Draw(*r, v);
        EXPECT_EQ(r->LastFrameStats().centreFill, centre) << camera.zoom << " " << perPixel;
        r->Limits().centreFillTriangles = 0;
        r->MarkRenderTargetDirty();
        EXPECT_EQ(Draw(*r, v), img) << camera.zoom << " " << perPixel;
        r->Limits().centreFillTriangles = 1;
    }
    // The laying pass takes the whole view's fill from its own count a
    // covered pixel, however sparse for the centre pass: 80,000 triangles on
    // the view's 1,024 pixels are laid at 78 a pixel, not at 79, and give
    // the drawn fill's pixels.
    r->Limits().laidWholeBox = 8;
    r->Limits().centreFillPerPixel = 1u << 30;
    v.camera = UnitSquareCamera(0, 0, 32);
    for (const auto& [perPixel, laid] : {std::pair{78.0f, true}, std::pair{79.0f, false}}) {
        r->Limits().laidWholePerPixel = perPixel;
        r->MarkRenderTargetDirty();
        const auto img = Draw(*r, v);
        EXPECT_EQ(r->LastFrameStats().wholeLaid, laid) << perPixel;
        EXPECT_EQ(r->LastFrameStats().centreFill, laid) << perPixel;
        r->Limits().centreFillTriangles = 0;
        r->MarkRenderTargetDirty();
        EXPECT_EQ(Draw(*r, v), img) << perPixel;
        r->Limits().centreFillTriangles = 1;
    }
}

TEST_F(GlRenderer2DTest, WidenedWireFromComputedCornersDrawsTheSamePixels) {
    // Grids with their UVs jittered, some of them mirrored, a third
    // selected and one corner not finite, with and without object colours:
    // the widened wire drawn from the compute pass's corners must equal the
    // geometry stage's. A 40 x 40 grid seen whole (the full list); a
    // 370 x 370 one (more lines than one part of the corner pass) half out
    // of the view, close up (through the wire cells) and in a view of a few
    // pixels.
    auto grid = [](uint32_t n) {
        SharedMesh m = MakeGrid(n, n);
        for (uint32_t l = 0; l < m.L; ++l) {
            const uint32_t h = l * 2654435761u;
            m.uvs[2 * l] += float(int(h % 997) - 498) * 4e-6f;
            m.uvs[2 * l + 1] += float(int((h >> 10) % 991) - 495) * 4e-6f;
        }
        for (uint32_t l = 400; l < 440; ++l) m.uvs[2 * l] = 0.3f - 0.5f * m.uvs[2 * l];
        m.uvs[2 * 901] = std::numeric_limits<float>::quiet_NaN();
        return m;
    };
    const SharedMesh small = grid(40), large = grid(370);
    vesk_uv::AppSettings byObject;
    byObject.color_by_object = true;
    struct Case {
        const char* name;
        const SharedMesh* mesh;
        int width, height;
        Camera2D camera;
        const vesk_uv::AppSettings* settings;
        bool shows;  // lines this short leave no colour
    } cases[] = {
        {"whole", &small, 120, 120, UnitSquareCamera(0, 0, 120), nullptr, true},
        {"whole, object colours", &small, 120, 120, UnitSquareCamera(0, 0, 120), &byObject, true},
        {"half out", &large, 80, 80, UnitSquareCamera(-200, -40, 400), nullptr, true},
        {"close up", &large, 64, 48, UnitSquareCamera(-3000, -2000, 8000), nullptr, true},
        {"close up, object colours", &large, 64, 48, UnitSquareCamera(-3000, -2000, 8000), &byObject, true},
        {"few pixels", &large, 7, 5, UnitSquareCamera(0, 0, 6), nullptr, false},
    };
    std::unique_ptr<render::OpenGLRenderer2D> renderers[2];
    for (int k = 0; k < 2; ++k) {
        const SharedMesh& m = k == 0 ? small : large;
        SelectionState sel;
        sel.BuildTopology(m, false);
        for (uint32_t p = 0; p < m.P; p += 3) sel.SelectPoly(p, true);
        renderers[k] = Make();
        Rebuild(*renderers[k], m, &sel);
        renderers[k]->Limits().thickIndexLimit = 4000000;
        renderers[k]->Limits().gateShortWire = false;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& r = renderers[c.mesh == &small ? 0 : 1];
        r->Limits().quadWire = true;
        r->MarkRenderTargetDirty();
        View v;
        v.width = c.width;
        v.height = c.height;
        v.camera = c.camera;
        v.settings = c.settings;
        const auto bare = Draw(*r, v);
        v.wire = true;
        r->MarkRenderTargetDirty();
        const auto quads = Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().thickWire);
        EXPECT_TRUE(r->LastFrameStats().quadWire);
        r->Limits().quadWire = false;
        r->MarkRenderTargetDirty();
        const auto staged = Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().thickWire);
        EXPECT_FALSE(r->LastFrameStats().quadWire);
        EXPECT_EQ(quads, staged);
        EXPECT_EQ(staged != bare, c.shows);
    }
}

TEST_F(GlRenderer2DTest, WireDrawnByTheFillLooksLikeItsQuads) {
    // A jittered grid, a third selected, some polygons torn off (their
    // sides drawn as quads) and a block moved over its neighbours (two
    // layers, where no wire shows): the frame whose fill draws the lines
    // of the sides inside islands must look like the one drawn with quads
    // alone. They differ by rounding, where lines of other polygons meet a
    // corner (their caps), and where a line drawn as a quad crosses one the
    // fill drew (the quad now lies on top); where two layers meet they are
    // equal.
    SharedMesh m = MakeJitteredGridWithMovedBlock();
    for (uint32_t l = 400; l < 440; ++l) m.uvs[2 * l] = 0.3f - 0.5f * m.uvs[2 * l];
    SelectionState sel;
    sel.BuildTopology(m, false);
    for (uint32_t p = 0; p < m.P; p += 3) sel.SelectPoly(p, true);
    auto r = Make();
    Rebuild(*r, m, &sel);
    r->Limits().fillWireTriangles = 1;
    struct Case {
        const char* name;
        Camera2D camera;
    } cases[] = {{"the torn polygons", UnitSquareCamera(-140, -1260, 1400)}, {"the moved block", UnitSquareCamera(-720, -450, 900)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        v.width = v.height = 160;
        v.camera = c.camera;
        v.wire = true;
        r->Limits().fillWireTriangles = 1;
        r->MarkRenderTargetDirty();
        const auto inFill = Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().fillWire);
        EXPECT_TRUE(r->LastFrameStats().centreFill);
        r->Limits().fillWireTriangles = 0;
        r->MarkRenderTargetDirty();
        const auto quads = Draw(*r, v);
        EXPECT_FALSE(r->LastFrameStats().fillWire);
        EXPECT_TRUE(r->LastFrameStats().quadWire);
        v.wire = false;
        r->MarkRenderTargetDirty();
        const auto bare = Draw(*r, v);
        v.overlap = true;
        r->MarkRenderTargetDirty();
        const auto stripes = Draw(*r, v);
        int wirePixels = 0, wireOff = 0, off = 0, layered = 0;
        for (size_t i = 0; i < inFill.size(); i += 4) {
            int d = 0;
            for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(int(inFill[i + k]) - int(quads[i + k])));
            off += d > 3;
            const bool onWire = !std::equal(&quads[i], &quads[i] + 4, &bare[i]);
            wirePixels += onWire;
            wireOff += onWire && d > 3;
            if (!std::equal(&stripes[i], &stripes[i] + 4, &bare[i])) {
                ++layered;
                EXPECT_TRUE(std::equal(&inFill[i], &inFill[i] + 4, &quads[i])) << i / 4;
            }
        }
        const int pixels = v.width * v.height;
        EXPECT_GT(wirePixels, pixels / 8);
        EXPECT_LT(off, pixels / 25);
        EXPECT_LT(wireOff, wirePixels / 8);
        if (c.camera.zoom == 900) {
            EXPECT_GT(layered, 100);
        }
    }
    // Hidden polygons, object colours or a live transform: quads alone.
    View v;
    v.width = v.height = 160;
    v.camera = cases[0].camera;
    v.wire = true;
    vesk_uv::AppSettings byObject;
    byObject.color_by_object = true;
    v.settings = &byObject;
    r->Limits().fillWireTriangles = 1;
    r->MarkRenderTargetDirty();
    Draw(*r, v);
    EXPECT_FALSE(r->LastFrameStats().fillWire);
    v.settings = nullptr;
    sel.SelectPoly(0, true);
    sel.HideSelected(m);
    r->UpdateSelection(&sel, m, {}, nullptr);
    r->MarkRenderTargetDirty();
    Draw(*r, v);
    EXPECT_FALSE(r->LastFrameStats().fillWire);
    EXPECT_TRUE(r->LastFrameStats().quadWire);
}

TEST_F(GlRenderer2DTest, FillLaidDownByTheCentrePassEqualsTheDrawnOne) {
    // The centre pass lays the kept triangles of the fill's own wire down
    // itself by the rasteriser's rules, leaving to the rasteriser those with
    // a corner beyond the view or too wide, and shades the pixels in
    // compute: every pixel, and the layers that the wire's quads and the
    // overlap stripes read (from its words, not the stencil), must be as
    // when the rasteriser draws them all. A jittered grid (corners off the
    // pixel grid), a block moved over its neighbours (two layers), views of
    // odd sizes, and one so close that its triangles are left to the
    // rasteriser, or tiles whose lists are too short to hold their
    // triangles (those go to the rasteriser whole and must count once).
    SharedMesh m = MakeJitteredGridWithMovedBlock();
    SelectionState sel;
    sel.BuildTopology(m, false);
    // The frame with the fill laid by the centre pass against the one the
    // rasteriser draws: the number of pixels that differ.
    auto pixels_laid_and_drawn_differ = [](render::OpenGLRenderer2D& ren, const View& v) {
        std::vector<uint8_t> frames[2];
        for (int laid = 0; laid < 2; ++laid) {
            ren.Limits().layFillInPass = laid == 1;
            ren.MarkRenderTargetDirty();
            frames[laid] = Draw(ren, v);
            EXPECT_TRUE(ren.LastFrameStats().fillWire);
            EXPECT_EQ(ren.LastFrameStats().fillLaid, laid == 1);
        }
        return PixelsThatDiffer(frames[0], frames[1]);
    };
    for (uint32_t p = 0; p < m.P; p += 3) sel.SelectPoly(p, true);
    auto r = Make();
    Rebuild(*r, m, &sel);
    r->Limits().fillWireTriangles = 1;
    struct Case {
        const char* name;
        Camera2D camera;
        int width, height;
        uint32_t tileList;
    } cases[] = {{"the moved block", UnitSquareCamera(-720, -450, 900), 160, 160, 64},
                 {"over-full tiles", UnitSquareCamera(-720, -450, 900), 160, 160, 3},
                 {"an odd size", UnitSquareCamera(-331, -517, 1187.3f), 151, 97, 64},
                 {"wider than the pass lays", UnitSquareCamera(-2000, -1500, 4800), 173, 131, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r->Limits().laidTileList = c.tileList;
        View v;
        v.width = c.width;
        v.height = c.height;
        v.camera = c.camera;
        v.wire = true;
        for (bool overlap : {false, true}) {
            v.overlap = overlap;
            EXPECT_EQ(pixels_laid_and_drawn_differ(*r, v), 0) << "overlap " << overlap;
        }
    }
    r->Limits().layFillInPass = true;
    r->Limits().laidTileList = 64;
    // A plain grid of 16 px squares whose corners land on pixel centres
    // (edges through centres: the fill rule decides), then 1/512 px past
    // them (halfway between two steps of the rasteriser's grid: its
    // rounding decides).
    SharedMesh plain = MakeGrid(8, 8);
    SelectionState none;
    none.BuildTopology(plain, false);
    auto q = Make();
    Rebuild(*q, plain, &none);
    q->Limits().fillWireTriangles = 1;
    for (float at : {0.5f, 0.5f + 1.0f / 512.0f}) {
        SCOPED_TRACE(at);
        View v;
        v.width = v.height = 128;
        v.camera = UnitSquareCamera(at, at, 128);
        v.wire = true;
        EXPECT_EQ(pixels_laid_and_drawn_differ(*q, v), 0);
    }
}

TEST_F(GlRenderer2DTest, DenseFillLaidDownByItsOwnPassEqualsTheDrawnOne) {
    // A dense view's fill laid down by a compute pass by the rasteriser's
    // rules must leave every pixel, and the layers the overlap stripes and
    // the wire test, as the rasteriser's drawing of the kept triangles does:
    // a jittered grid with a block moved over its neighbours (two layers),
    // a third selected, some polygons hidden, some flipped, one corner not
    // finite; seen whole (several triangles a pixel), half out of the view
    // (corners beyond it go to the rasteriser), with boxes so narrow that
    // most triangles go to the rasteriser, and after a rebuild with more
    // triangles (a wider number in each pixel's word).
    SharedMesh m = MakeJitteredGridWithMovedBlock();
    SelectionState sel;
    MirrorSomeHideSomeSelectSome(m, sel);
    auto r = Make();
    Rebuild(*r, m, &sel);
    ASSERT_GT(r->GetFlippedTriangleCount(), 0u);
    r->Limits().centreFillTriangles = 1;
    r->Limits().centreFillPerPixel = 0;
    auto laid_and_drawn_differ = [](render::OpenGLRenderer2D& ren, const View& v, uint32_t box) {
        std::vector<uint8_t> frames[2];
        for (int laid = 0; laid < 2; ++laid) {
            ren.Limits().laidWholeBox = laid == 1 ? box : 0;
            ren.MarkRenderTargetDirty();
            frames[laid] = Draw(ren, v);
            EXPECT_TRUE(ren.LastFrameStats().centreFill);
            EXPECT_EQ(ren.LastFrameStats().wholeLaid, laid == 1);
        }
        return PixelsThatDiffer(frames[0], frames[1]);
    };
    struct Case {
        const char* name;
        Camera2D camera;
        int width, height;
        uint32_t box;
    } cases[] = {{"whole", UnitSquareCamera(7.3f, 4.1f, 41.7f), 57, 49, 8},
                 {"whole, narrow boxes", UnitSquareCamera(7.3f, 4.1f, 41.7f), 57, 49, 1},
                 {"half out", UnitSquareCamera(-31.4f, -12.2f, 97.1f), 61, 53, 8},
                 {"larger than the boxes taken", UnitSquareCamera(-40.0f, -70.0f, 300.0f), 64, 64, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        v.width = c.width;
        v.height = c.height;
        v.camera = c.camera;
        for (bool overlap : {false, true}) {
            v.overlap = overlap;
            v.wire = overlap;
            EXPECT_EQ(laid_and_drawn_differ(*r, v, c.box), 0) << "overlap " << overlap;
        }
    }
    // Two triangles over one pixel centre: the stripes show where both lie.
    View v;
    v.width = 57;
    v.height = 49;
    v.camera = UnitSquareCamera(7.3f, 4.1f, 41.7f);
    v.overlap = true;
    r->Limits().laidWholeBox = 8;
    r->MarkRenderTargetDirty();
    const auto laidFrame = Draw(*r, v);
    v.overlap = false;
    r->MarkRenderTargetDirty();
    EXPECT_NE(Draw(*r, v), laidFrame);
    const SharedMesh big = MakeGrid(300, 300);
    Rebuild(*r, big, nullptr);
    View w;
    w.width = 70;
    w.height = 60;
    w.camera = UnitSquareCamera(3, 2, 55);
    w.overlap = true;
    EXPECT_EQ(laid_and_drawn_differ(*r, w, 8), 0);
}

// A frame under a live transform (a G drag) keeps a dense view's fill on
// the laying pass, its masked corners moved as the drawn fill's vertex stage
// moves them: each frame must leave every pixel and layer as the drawn
// fill does. The jittered grid with hidden, selected, flipped polygons and
// a corner not finite; a masked block of whole polygons and some lone
// corners (stretching their polygons); moves, a turn with a scale, a mirror
// (flipping the masked triangles), a move that takes corners past the
// view's edge (those triangles go to the rasteriser), and the selected
// polygons as the mask (island mode).
TEST_F(GlRenderer2DTest, ALiveTransformsDenseFillLaidDownEqualsTheDrawnOne) {
    SharedMesh m = MakeJitteredGridWithMovedBlock();
    SelectionState sel;
    MirrorSomeHideSomeSelectSome(m, sel);
    auto r = Make();
    Rebuild(*r, m, &sel);
    r->Limits().centreFillTriangles = 1;
    r->Limits().centreFillPerPixel = 0;
    std::vector<uint32_t> scratch, masked;
    const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(m, scratch);
    for (uint32_t p = 0; p + 1 < first.size(); ++p)
        if (p % 48 < 20 && p / 48 < 30)
            for (uint32_t l = first[p]; l < first[p + 1]; ++l) masked.push_back(l);
    for (uint32_t l = 7; l < m.L; l += 97) masked.push_back(l);
    struct Move {
        const char* name;
        float du, dv, pu, pv, turn, su, sv;
    } moves[] = {{"move", 0.137f, -0.041f, 0, 0, 0, 1, 1},
                 {"turn and scale", 0.01f, 0.02f, 0.3f, 0.4f, 0.7f, 1.3f, 0.8f},
                 {"mirror", 0, 0, 0.25f, 0.3f, 0, -1, 1},
                 {"past the edge", -0.45f, 0.3f, 0, 0, 0, 1, 1}};
    View v;
    v.width = 57;
    v.height = 49;
    v.camera = UnitSquareCamera(7.3f, 4.1f, 41.7f);
    for (bool bySelection : {false, true}) {
        r->SetTransformMaskLoops(masked, bySelection);
        for (const Move& mv : moves) {
            r->SetTransformPreview(true, mv.du, mv.dv, mv.pu, mv.pv, mv.turn, mv.su, mv.sv);
            for (bool overlap : {false, true}) {
                SCOPED_TRACE(std::string(mv.name) + (bySelection ? ", selection" : ", listed") +
                             (overlap ? ", overlap" : ""));
                v.overlap = overlap;
                v.wire = overlap;
                std::vector<uint8_t> frames[2];
                for (int laid = 0; laid < 2; ++laid) {
                    r->Limits().laidWholeBox = laid == 1 ? 8 : 0;
                    r->MarkRenderTargetDirty();
                    frames[laid] = Draw(*r, v);
                    EXPECT_EQ(r->LastFrameStats().wholeLaid, laid == 1);
                }
                EXPECT_EQ(PixelsThatDiffer(frames[0], frames[1]), 0);
                // The move shows.
                r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
                r->MarkRenderTargetDirty();
                EXPECT_GT(PixelsThatDiffer(Draw(*r, v), frames[1]), 50);
                r->SetTransformPreview(true, mv.du, mv.dv, mv.pu, mv.pv, mv.turn, mv.su, mv.sv);
            }
        }
        r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
        r->ClearTransformMask();
    }
}

// A move that only translates keeps the still and the moved triangles'
// words laid at its first frame and shifts the moved ones by the whole
// pixels it went on; the triangles that do not slide whole (the masked
// block's rim and the polygons of lone masked corners, stretched) and the
// moved ones that leave the view are laid anew in each frame. Each frame
// must leave every pixel and layer as laying the whole fill again does,
// and as the drawn fill does: steps of whole pixels right and down, then
// far enough that masked triangles leave the view, with the listed loops
// and with the selected polygons as the mask. A step that is not a whole
// pixel, and a pan, lay the fill anew.
TEST_F(GlRenderer2DTest, ATranslatingMovesShiftedWordsLeaveTheLaidFillsPixels) {
    SharedMesh m = MakeJitteredGridWithMovedBlock();
    SelectionState sel;
    MirrorSomeHideSomeSelectSome(m, sel);
    auto r = Make();
    Rebuild(*r, m, &sel);
    r->Limits().centreFillTriangles = 1;
    r->Limits().centreFillPerPixel = 0;
    r->Limits().laidWholeBox = 8;
    std::vector<uint32_t> scratch, masked;
    const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(m, scratch);
    for (uint32_t p = 0; p + 1 < first.size(); ++p)
        if (p % 48 < 20 && p / 48 < 30)
            for (uint32_t l = first[p]; l < first[p + 1]; ++l) masked.push_back(l);
    for (uint32_t l = 7; l < m.L; l += 97) masked.push_back(l);
    View v;
    v.width = 57;
    v.height = 49;
    v.camera = UnitSquareCamera(7.3f, 4.1f, 41.7f);
    const float pixel = 1.0f / v.camera.zoom;
    struct Step {
        float dx, dy;  // pixels from the move's start
        bool kept;     // drawn from the words an earlier frame laid
    } steps[] = {{1, 0, false}, {3, 0, true}, {3, -2, true}, {7, -5, true}, {7.5f, -5, false},
                 {7.5f, -6, true}, {-29.5f, 14, true}};
    for (bool bySelection : {false, true}) {
        r->SetTransformMaskLoops(masked, bySelection);
        for (bool overlap : {false, true}) {
            v.overlap = overlap;
            v.wire = overlap;
            for (const Step& st : steps) {
                SCOPED_TRACE(std::to_string(st.dx) + ", " + std::to_string(st.dy) +
                             (bySelection ? ", selection" : ", listed") + (overlap ? ", overlap" : ""));
                r->SetTransformPreview(true, st.dx * pixel, st.dy * pixel, 0, 0, 0, 1, 1);
                std::vector<uint8_t> frames[3];
                for (int form = 2; form >= 0; --form) {
                    // 2: the kept words shifted, 1: the fill laid whole, 0: drawn.
                    r->Limits().shiftLaidMoves = form == 2;
                    r->Limits().laidWholeBox = form >= 1 ? 8 : 0;
                    r->MarkRenderTargetDirty();
                    frames[form] = Draw(*r, v);
                    if (form == 2) {
                        EXPECT_TRUE(r->LastFrameStats().shiftedMove);
                        EXPECT_EQ(r->LastFrameStats().keptMoveWords, st.kept);
                    }
                    EXPECT_EQ(r->LastFrameStats().wholeLaid, form >= 1);
                }
                EXPECT_EQ(PixelsThatDiffer(frames[2], frames[1]), 0);
                EXPECT_EQ(PixelsThatDiffer(frames[2], frames[0]), 0);
            }
            r->Limits().shiftLaidMoves = true;
            r->Limits().laidWholeBox = 8;
        }
        // A pan lays the words anew (then shifts them again).
        r->SetTransformPreview(true, 2 * pixel, 0, 0, 0, 0, 1, 1);
        r->MarkRenderTargetDirty();
        Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().shiftedMove);
        View panned = v;
        panned.camera.pan.x += 5.0f;
        r->SetTransformPreview(true, 4 * pixel, 0, 0, 0, 0, 1, 1);
        r->MarkRenderTargetDirty();
        const auto kept = Draw(*r, panned);
        EXPECT_TRUE(r->LastFrameStats().shiftedMove);
        EXPECT_FALSE(r->LastFrameStats().keptMoveWords);
        r->Limits().shiftLaidMoves = false;
        r->MarkRenderTargetDirty();
        EXPECT_EQ(PixelsThatDiffer(kept, Draw(*r, panned)), 0);
        r->Limits().shiftLaidMoves = true;
        r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
        r->ClearTransformMask();
    }
    // A move that turns is never shifted.
    r->SetTransformMaskLoops(masked, false);
    r->SetTransformPreview(true, 0, 0, 0.3f, 0.3f, 0.01f, 1, 1);
    r->MarkRenderTargetDirty();
    Draw(*r, v);
    EXPECT_FALSE(r->LastFrameStats().shiftedMove);
    r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
    r->ClearTransformMask();
}

// Past a frame's budget, a translating move's first call only lays the
// still and the moved triangles' words: the last image stays shown, the view
// asks for another call, and that call draws the move from those words. The
// image it leaves must be the one the move drawn at once leaves, at the
// move's start and after it went a few pixels within the first call; the
// move's later frames shift the same words. A pan at the move's start draws
// it at once, as does a view within the budget.
TEST_F(GlRenderer2DTest, ABigViewsMoveLaysItsWordsInItsFirstCallAndDrawsInTheNext) {
    SharedMesh m = MakeJitteredGridWithMovedBlock();
    SelectionState sel;
    MirrorSomeHideSomeSelectSome(m, sel);
    auto r = Make();
    Rebuild(*r, m, &sel);
    r->Limits().centreFillTriangles = 1;
    r->Limits().centreFillPerPixel = 0;
    r->Limits().laidWholeBox = 8;
    r->SetFrameTriangleBudget(64);
    ASSERT_GT(r->TriangleIndexCount() / 3, 64u);
    std::vector<uint32_t> scratch, masked;
    const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(m, scratch);
    for (uint32_t p = 0; p + 1 < first.size(); ++p)
        if (p % 48 < 20 && p / 48 < 30)
            for (uint32_t l = first[p]; l < first[p + 1]; ++l) masked.push_back(l);
    View views;
    views.width = 57;
    views.height = 49;
    views.camera = UnitSquareCamera(7.3f, 4.1f, 41.7f);
    const float pixel = 1.0f / views.camera.zoom;
    // The move drawn at once, each call: the frame a form of the move leaves.
    auto drawnAtOnce = [&](const View& view, float dx, float dy) {
        r->Limits().moveWordsAhead = false;
        r->Limits().shiftLaidMoves = false;
        r->SetTransformPreview(true, dx * pixel, dy * pixel, 0, 0, 0, 1, 1);
        r->MarkRenderTargetDirty();
        auto img = Draw(*r, view);
        r->Limits().moveWordsAhead = true;
        r->Limits().shiftLaidMoves = true;
        return img;
    };
    // Each case in a view of its own: words kept from the last case's move
    // (the mask by the selection writes no flags) would serve this one.
    float pan = 0.0f;
    for (bool bySelection : {false, true}) {
        for (float startDx : {0.0f, 2.0f}) {
            SCOPED_TRACE(std::string(bySelection ? "selection" : "listed") + ", start " + std::to_string(startDx));
            View v = views;
            v.camera.pan.x += (pan += 1.0f);
            r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
            r->ClearTransformMask();
            // A frame that is not a move's, and then none of its words kept.
            ASSERT_TRUE(ctx->BeginFrame());
            r->MarkRenderTargetDirty();
            const auto still = Draw(*r, v);
            r->SetTransformMaskLoops(masked, bySelection);
            const auto wantStart = drawnAtOnce(v, startDx, 0);
            const auto wantMoved = drawnAtOnce(v, startDx + 3, -2);
            r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
            r->MarkRenderTargetDirty();
            EXPECT_EQ(PixelsThatDiffer(Draw(*r, v), still), 0);
            // A fresh mask: the words drawnAtOnce left are not the move's.
            r->ClearTransformMask();
            ASSERT_TRUE(ctx->BeginFrame());
            Draw(*r, v);
            r->SetTransformMaskLoops(masked, bySelection);
            r->SetTransformPreview(true, startDx * pixel, 0, 0, 0, 0, 1, 1);
            EXPECT_EQ(PixelsThatDiffer(Draw(*r, v), still), 0);
            EXPECT_TRUE(r->LastFrameStats().movedWordsAhead);
            EXPECT_FALSE(r->WasRenderedThisFrame());
            EXPECT_TRUE(r->FrameInProgress());
            const auto start = Draw(*r, v);
            EXPECT_TRUE(r->WasRenderedThisFrame());
            EXPECT_FALSE(r->FrameInProgress());
            EXPECT_TRUE(r->LastFrameStats().shiftedMove);
            EXPECT_TRUE(r->LastFrameStats().keptMoveWords);
            EXPECT_EQ(PixelsThatDiffer(start, wantStart), 0);
            r->SetTransformPreview(true, (startDx + 3) * pixel, -2 * pixel, 0, 0, 0, 1, 1);
            const auto moved = Draw(*r, v);
            EXPECT_TRUE(r->LastFrameStats().keptMoveWords);
            EXPECT_FALSE(r->LastFrameStats().movedWordsAhead);
            EXPECT_EQ(PixelsThatDiffer(moved, wantMoved), 0);
            EXPECT_GT(PixelsThatDiffer(moved, still), 50);
        }
    }
    const View v = views;
    // A pan with the move's first call, and a view within the budget: at once.
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form == 0 ? "pan" : "within the budget");
        r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
        r->ClearTransformMask();
        ASSERT_TRUE(ctx->BeginFrame());
        r->MarkRenderTargetDirty();
        Draw(*r, v);
        View panned = v;
        if (form == 0) panned.camera.pan.x += 4.0f;
        if (form == 1) r->SetFrameTriangleBudget(0);
        r->SetTransformMaskLoops(masked, false);
        const auto want = drawnAtOnce(panned, 1, 0);
        r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
        r->ClearTransformMask();
        ASSERT_TRUE(ctx->BeginFrame());
        r->MarkRenderTargetDirty();
        Draw(*r, v);
        r->SetTransformMaskLoops(masked, false);
        r->SetTransformPreview(true, pixel, 0, 0, 0, 0, 1, 1);
        const auto got = Draw(*r, panned);
        EXPECT_FALSE(r->LastFrameStats().movedWordsAhead);
        EXPECT_TRUE(r->WasRenderedThisFrame());
        EXPECT_FALSE(r->FrameInProgress());
        EXPECT_TRUE(r->LastFrameStats().shiftedMove);
        EXPECT_EQ(PixelsThatDiffer(got, want), 0);
    }
    r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
    r->ClearTransformMask();
}

// A change of the selection alone lays the dense fill's words down as the
// last frame did: the next frame resolves those words again (each pixel's
// triangle, shaded from the flags now), and must leave every pixel and
// layer as laying them anew does, with and without the overlap stripes and
// the wire; the selection shows. A hidden polygon, moved UVs and a pan lay
// the words anew.
TEST_F(GlRenderer2DTest, ASelectionChangeResolvesTheLaidWordsAgain) {
    SharedMesh m = MakeJitteredGridWithMovedBlock();
    // Rows of polygons moved over their neighbours: two layers on many pixels.
    for (uint32_t p = 1200; p < 1500; ++p)
        for (uint32_t k = 0; k < 4; ++k) m.uvs[2 * (4 * p + k)] += 0.13f;
    SelectionState sel;
    sel.BuildTopology(m, false);
    auto r = Make();
    Rebuild(*r, m, &sel);
    r->Limits().centreFillTriangles = 1;
    r->Limits().centreFillPerPixel = 0;
    View v;
    v.width = 57;
    v.height = 49;
    v.camera = UnitSquareCamera(7.3f, 4.1f, 41.7f);
    // The frame after a change, from the kept words and laid anew.
    auto kept_and_laid = [&](bool kept) {
        std::vector<uint8_t> frames[2];
        for (int keep = 1; keep >= 0; --keep) {
            r->Limits().keepLaidWords = keep == 1;
            r->MarkRenderTargetDirty();
            frames[keep] = Draw(*r, v);
            EXPECT_TRUE(r->LastFrameStats().wholeLaid);
            EXPECT_EQ(r->LastFrameStats().keptLaidWords, keep == 1 && kept);
        }
        r->Limits().keepLaidWords = true;
        EXPECT_EQ(PixelsThatDiffer(frames[0], frames[1]), 0);
        return frames[1];
    };
    for (bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "overlap" : "fill");
        v.overlap = overlap;
        v.wire = overlap;
        sel.DeselectAll();
        r->UpdateSelection(&sel, m, {}, nullptr);
        r->MarkRenderTargetDirty();
        const auto before = Draw(*r, v);
        if (overlap) {
            // The stripes show (on a few pixels: the layers' counts matter).
            v.overlap = false;
            r->MarkRenderTargetDirty();
            EXPECT_GT(PixelsThatDiffer(Draw(*r, v), before), 2);
            v.overlap = true;
        }
        for (uint32_t p = 0; p < m.P; p += 3) sel.SelectPoly(p, true);
        r->UpdateSelection(&sel, m, {}, nullptr);
        EXPECT_GT(PixelsThatDiffer(kept_and_laid(true), before), 50);
    }
    sel.SelectPoly(5, true);
    sel.HideSelected(m);
    r->UpdateSelection(&sel, m, {}, nullptr);
    kept_and_laid(false);
    for (uint32_t l = 0; l < 300; ++l) m.uvs[2 * l] += 0.01f;
    r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, m.L);
    kept_and_laid(false);
    v.camera.pan.x += 3.0f;
    kept_and_laid(false);
    kept_and_laid(true);
}

TEST_F(GlRenderer2DTest, ListsThatAreTheirBuffersStorageDrawTheSamePixels) {
    // The wire list, the wire sides and the loop flag and packed mirrors as
    // their buffers' storage: a frame with the wire equals one drawn from
    // buffers of their own, after the rebuild, after moved UVs (a layout
    // big enough to sort its wire list sorts it again, and the island pass
    // writes the mirrors: written while a buffer holds them), after a new
    // selection, and after a rebuild with a bigger mesh.
    if (!ctx->WrapsClientMemory()) GTEST_SKIP() << "the driver takes no client memory";
    auto wrapped = Make();
    auto own = Make();
    wrapped->Limits().listStorageBytes = 1;
    own->Limits().listStorageBytes = ~uint64_t(0);
    auto compare = [&](const View& view, const char* what) {
        wrapped->MarkRenderTargetDirty();
        own->MarkRenderTargetDirty();
        EXPECT_EQ(PixelsThatDiffer(Draw(*wrapped, view), Draw(*own, view)), 0) << what;
        EXPECT_TRUE(wrapped->ListsAreTheirStorage()) << what;
        EXPECT_FALSE(own->ListsAreTheirStorage()) << what;
    };
    auto rebuild = [&](const SharedMesh& mesh, const SelectionState* sel) {
        Rebuild(*wrapped, mesh, sel);
        Rebuild(*own, mesh, sel);
    };
    {
        SharedMesh m = MakeGrid(224, 224);
        View v;
        v.width = v.height = 96;
        v.camera = UnitSquareCamera(-96 * 20, -96 * 30, 96 * 40);
        v.wire = true;
        rebuild(m, nullptr);
        compare(v, "sorted list");
        own->MarkRenderTargetDirty();
        const auto before = Draw(*own, v);
        for (size_t l = 0; l < m.L; ++l) {
            m.uvs[2 * l] = 0.9f * m.uvs[2 * l] + 0.03f * m.uvs[2 * l + 1];
            m.uvs[2 * l + 1] *= 0.95f;
        }
        for (auto* r : {wrapped.get(), own.get()}) {
            ctx->BeginFrame();
            r->UpdateUVsOnly(m, nullptr, {}, 0.001f, 3, false, false, false, false, false, false, 0, 0xFFFFFFFFu);
        }
        compare(v, "sorted again");
        own->MarkRenderTargetDirty();
        EXPECT_NE(Draw(*own, v), before);
    }
    SharedMesh m = MakeJitteredGridWithMovedBlock();
    SelectionState sel;
    sel.BuildTopology(m, false);
    for (uint32_t p = 0; p < m.P; p += 7) sel.SelectPoly(p, true);
    wrapped->Limits().fillWireTriangles = own->Limits().fillWireTriangles = 1;
    View whole;
    whole.width = 57;
    whole.height = 49;
    whole.camera = UnitSquareCamera(7.3f, 4.1f, 41.7f);
    whole.wire = true;
    View zoomed = whole;
    zoomed.camera = UnitSquareCamera(-200, -150, 400);
    rebuild(m, &sel);
    compare(whole, "rebuilt");
    compare(zoomed, "rebuilt, zoomed in");
    for (uint32_t p = 0; p < m.P; p += 5) sel.SelectPoly(p, p % 2 == 0);
    for (auto* r : {wrapped.get(), own.get()}) r->UpdateSelection(&sel, m, {}, nullptr);
    compare(whole, "selected");
    // A bigger mesh: the lists move to new memory.
    const SharedMesh bigger = MakeGrid(60, 57);
    rebuild(bigger, nullptr);
    compare(whole, "rebuilt bigger");
}

TEST_F(GlRenderer2DTest, DenseWireLeftOutOrGatedDrawsTheSamePixels) {
    // A 320 x 320 grid seen whole at 64 px has lines of 0.2 px: thin lines
    // that short leave no colour and widened ones are dropped. Zoomed in,
    // the lines are long and both kinds draw; squeezed into the left half
    // but for its last column, the mean stays short while that column's
    // lines are 32 px long. Each frame must equal the one drawn without
    // leaving out or gating anything.
    SharedMesh grid = MakeGrid(320, 320);
    SharedMesh squeezed = grid;
    for (size_t l = 0; l < squeezed.L; ++l)
        if (squeezed.uvs[2 * l] < 0.999f) squeezed.uvs[2 * l] *= 0.5f;
    struct Case {
        const char* name;
        const SharedMesh* mesh;
        uint64_t thickIndexLimit;
        Camera2D camera;
        bool skipped, gated, wireShows;
    };
    const Camera2D whole = UnitSquareCamera(0, 0, 64), zoomed = UnitSquareCamera(-64 * 40, -64 * 40, 64 * 50);
    const Case cases[] = {
        {"thin, whole", &grid, 1000, whole, true, false, false},
        {"widened, whole", &grid, 4000000, whole, false, true, false},
        {"thin, zoomed in", &grid, 1000, zoomed, false, false, true},
        {"widened, zoomed in", &grid, 4000000, zoomed, false, false, true},
        // Lines of 2.4 px: the mean is short, yet none of them is widened.
        {"widened, just short", &grid, 4000000, UnitSquareCamera(0, 0, 768), false, true, false},
        {"widened, one long column", &squeezed, 4000000, whole, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make();
        Rebuild(*r, *c.mesh, nullptr);
        View v;
        v.width = v.height = 64;
        v.camera = c.camera;
        const auto bare = Draw(*r, v);
        v.wire = true;
        r->Limits().thickIndexLimit = c.thickIndexLimit;
        r->MarkRenderTargetDirty();
        const auto left = Draw(*r, v);
        const auto stats = r->LastFrameStats();
        EXPECT_EQ(stats.skippedWire, c.skipped);
        EXPECT_EQ(stats.gatedWire, c.gated);
        r->Limits().gateShortWire = false;
        r->MarkRenderTargetDirty();
        const auto drawn = Draw(*r, v);
        EXPECT_FALSE(r->LastFrameStats().skippedWire);
        EXPECT_FALSE(r->LastFrameStats().gatedWire);
        EXPECT_EQ(left, drawn);
        EXPECT_EQ(drawn != bare, c.wireShows);
    }
}

TEST_F(GlRenderer2DTest, DenseWireGateSearchesAgainOnlyWhenItsInputsChange) {
    // The widened wire of a 320 x 320 grid seen whole is gated. Redrawn at
    // the same zoom, panned or not, it keeps the answer it found; a UV edit
    // (one column made long, so the answer turns) or a new zoom searches
    // again. Every frame equals the one drawn without the gate.
    SharedMesh m = MakeGrid(320, 320);
    auto r = Make();
    Rebuild(*r, m, nullptr);
    r->Limits().thickIndexLimit = 4000000;
    View v;
    v.wire = true;
    auto ungated = [&] {
        r->Limits().gateShortWire = false;
        r->MarkRenderTargetDirty();
        auto img = Draw(*r, v);
        r->Limits().gateShortWire = true;
        r->MarkRenderTargetDirty();
        return img;
    };
    struct Step {
        const char* name;
        bool squeeze;
        Camera2D camera;
        uint64_t searches;
    };
    const Step steps[] = {
        {"first frame", false, UnitSquareCamera(0, 0, 64), 1},
        {"same view again", false, UnitSquareCamera(0, 0, 64), 1},
        {"panned", false, UnitSquareCamera(5, 3, 64), 1},
        {"one column made long", true, UnitSquareCamera(5, 3, 64), 2},
        {"panned back", false, UnitSquareCamera(0, 0, 64), 2},
        {"zoomed", false, UnitSquareCamera(0, 0, 60), 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.squeeze) {
            for (size_t l = 0; l < m.L; ++l)
                if (m.uvs[2 * l] < 0.999f) m.uvs[2 * l] *= 0.5f;
            r->UpdateUVCoordinatesFast(m.uvs, m.L, 0, m.L);
        }
        v.camera = s.camera;
        r->MarkRenderTargetDirty();
        const auto gated = Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().gatedWire);
        EXPECT_EQ(r->WireGateSearchCount(), s.searches);
        EXPECT_EQ(gated, ungated());
    }
}

TEST_F(GlRenderer2DTest, IndexedOverlayQuadsDrawTheSamePixels) {
    // Selected edges and corner markers of a 60 x 60 grid, seen whole (the
    // markers overlap many times over) and zoomed in (they stand apart), a
    // partial selection, and vertex mode with dots beside the selected
    // corners. Each frame must equal the one drawn from the plain vertex
    // lists, and show the overlays.
    const SharedMesh m = MakeGrid(60, 60);
    struct Case {
        const char* name;
        SelectionElement mode;
        bool all;
        Camera2D camera;
    };
    const Camera2D whole = UnitSquareCamera(0, 0, 96), zoomed = UnitSquareCamera(-96 * 6, -96 * 6, 96 * 15);
    const Case cases[] = {
        {"edges, all, whole", SelectionElement::Edge, true, whole},
        {"edges, all, zoomed in", SelectionElement::Edge, true, zoomed},
        {"edges, some, zoomed in", SelectionElement::Edge, false, zoomed},
        {"vertices, some, zoomed in", SelectionElement::Vertex, false, zoomed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(m, false);
        sel.SetElementMode(c.mode, true);
        if (c.all)
            sel.SelectAll(m);
        else if (c.mode == SelectionElement::Edge)
            for (uint32_t e = 0; e < 3000; e += 3) sel.SelectEdge(e, true);
        else
            for (uint32_t v = 0; v < m.V; v += 2) sel.SelectVert(v, true);
        auto r = Make();
        Rebuild(*r, m, &sel);
        View v;
        v.width = v.height = 96;
        v.camera = c.camera;
        const auto bare = Draw(*r, v);
        r->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
        ASSERT_GT(r->OverlayMarkerVertexCount() + r->OverlayEdgeVertexCount(), 0u);
        EXPECT_EQ(r->OverlayEdgeVertexCount() > 0, c.mode == SelectionElement::Edge);
        const auto indexed = Draw(*r, v);
        EXPECT_TRUE(r->LastFrameStats().indexedOverlays);
        r->Limits().indexOverlayQuads = false;
        r->MarkRenderTargetDirty();
        const auto listed = Draw(*r, v);
        EXPECT_FALSE(r->LastFrameStats().indexedOverlays);
        EXPECT_EQ(indexed, listed);
        EXPECT_NE(listed, bare);
    }
}

// Pixels whose colour differs by more than `tol` in a channel.
int PixelsFarApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tol) {
    int n = int(a.size() != b.size());
    for (size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4) {
        bool far = false;
        for (size_t k = 0; k < 4; ++k) far = far || std::abs(int(a[i + k]) - int(b[i + k])) > tol;
        n += far ? 1 : 0;
    }
    return n;
}

TEST_F(GlRenderer2DTest, DenseSelectedEdgesLaidPerPixelLookLikeTheirQuads) {
    // A big selection's edges laid into a word a pixel and blended at once
    // must leave the pixels their quads leave (one colour blended over
    // itself in any order): every edge and some of them, of a jittered grid
    // with a moved block, seen whole (capsules over one another many times),
    // zoomed in (apart, some crossing the view's edge) and in a view that is
    // not square. Below the count the quads are drawn as before.
    const SharedMesh m = MakeJitteredGridWithMovedBlock();
    struct Case {
        const char* name;
        bool all;
        Camera2D camera;
        int width, height;
    };
    const Case cases[] = {
        {"all, whole", true, UnitSquareCamera(3, 2, 90), 96, 96},
        {"all, zoomed in", true, UnitSquareCamera(-96 * 4, -96 * 5, 96 * 12), 96, 96},
        {"some, whole, wide", false, UnitSquareCamera(20, 1, 70), 110, 72},
        {"some, zoomed in", false, UnitSquareCamera(-300, -260, 900), 80, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(m, false);
        sel.SetElementMode(SelectionElement::Edge, true);
        if (c.all)
            sel.SelectAll(m);
        else
            for (uint32_t e = 0; e < 4000; e += 3) sel.SelectEdge(e, true);
        auto r = Make();
        Rebuild(*r, m, &sel);
        View v;
        v.width = c.width;
        v.height = c.height;
        v.camera = c.camera;
        const auto bare = Draw(*r, v);
        r->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
        const uint64_t segments = r->OverlayEdgeVertexCount() / 6;
        ASSERT_GT(segments, 1000u);
        std::vector<uint8_t> frames[2];
        for (int laid = 0; laid < 2; ++laid) {
            r->Limits().splatSelectedEdges = laid == 1 ? 1000 : 0;
            r->MarkRenderTargetDirty();
            frames[laid] = Draw(*r, v);
            EXPECT_EQ(r->LastFrameStats().splatEdges, laid == 1 ? segments : 0u);
        }
        EXPECT_GT(PixelsThatDiffer(frames[0], bare), c.width * c.height / 20) << "the selection shows";
        // Rounding: the quads are blended one at a time, in 8 bits.
        EXPECT_LE(PixelsFarApart(frames[0], frames[1], 6), c.width * c.height / 400);
        // More segments than there are: the quads.
        r->Limits().splatSelectedEdges = segments + 1;
        r->MarkRenderTargetDirty();
        EXPECT_EQ(Draw(*r, v), frames[0]);
        EXPECT_EQ(r->LastFrameStats().splatEdges, 0u);
    }
}

TEST_F(GlRenderer2DTest, ADenseRunLaidFromTheTrianglesInViewEqualsItsRecordsLaid) {
    // A dense selection's run drawn from its bits, in views the fill does not
    // lay whole (zoomed in, at the layout's corner and across its middle):
    // laid from the triangles whose groups are in view, it leaves the same
    // pixels as its records laid one by one, tests a small part of the
    // triangles, and shows.
    const SharedMesh m = MakeGrid(300, 300);
    SelectionState sel;
    SelectEveryEdge(m, sel);
    struct Case {
        const char* name;
        Camera2D camera;
    } cases[] = {{"corner", UnitSquareCamera(-40, -30, 96 * 20)},
                 {"middle", UnitSquareCamera(-96 * 12, -96 * 9, 96 * 24)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make();
        Rebuild(*r, m, &sel);
        View v;
        v.width = 96;
        v.height = 80;
        v.camera = c.camera;
        const auto bare = Draw(*r, v);
        r->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
        const uint64_t segments = r->OverlayEdgeVertexCount() / 6;
        ASSERT_GT(segments, 300000u);
        const auto inView = Draw(*r, v);
        const auto a = r->LastFrameStats();
        EXPECT_EQ(a.splatEdges, segments);
        EXPECT_GT(a.splatTriangles, 0u);
        EXPECT_LT(a.splatTriangles, m.P * 2 / 10) << "a small part of the triangles is tested";
        EXPECT_GT(PixelsThatDiffer(inView, bare), v.width * v.height / 20) << "the selection shows";
        r->Limits().splatSidesInView = false;
        r->MarkRenderTargetDirty();
        const auto records = Draw(*r, v);
        EXPECT_EQ(r->LastFrameStats().splatEdges, segments);
        EXPECT_EQ(r->LastFrameStats().splatTriangles, 0u);
        EXPECT_EQ(inView, records);
    }
}

TEST_F(GlRenderer2DTest, ADenseSelectionInsideTheLaidFillLooksLikeItsQuads) {
    // A dense view seen whole, its fill laid down by its own pass: the
    // selected sides with a selected twin are drawn in each pixel's own
    // triangle, the rest (the borders of the islands) laid as capsules. The
    // pixels that turn are nearly those the quads turn (a pixel's own
    // triangle is smaller than a capsule's width, but what capsules reach
    // beyond the next triangle is left out), the colour is theirs, and the
    // diagonals of the grid's quads are no sides. Every edge, the edges of
    // the faces in the left half, and a layout of two islands (cut down the
    // middle) whose borders are laid. The outline's fringe takes one
    // capsule's cover, not that of all those round it.
    SharedMesh m = MakeGrid(300, 300);
    SharedMesh cut = MakeGrid(300, 300);
    for (uint32_t l = 0; l < cut.L; ++l)
        if (cut.uvs[2 * l] > 0.5f || (cut.uvs[2 * l] == 0.5f && l % 4 >= 2)) cut.uvs[2 * l] += 0.02f;
    struct Case {
        const char* name;
        const SharedMesh* mesh;
        bool all;
    } cases[] = {{"all", &m, true}, {"left half", &m, false}, {"two islands, all", &cut, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(*c.mesh, false);
        sel.SetElementMode(SelectionElement::Edge, true);
        if (c.all) {
            sel.SelectAll(*c.mesh);
        } else {
            for (uint32_t e = 0; e + 1 < uint32_t(sel.edge_loop_offsets.size()); ++e) {
                const uint32_t l = sel.GetEdgeLoops(e).front();
                if (c.mesh->uvs[2 * l] < 0.5f) sel.SelectEdge(e, true);
            }
        }
        auto r = Make();
        Rebuild(*r, *c.mesh, &sel);
        r->Limits().centreFillTriangles = 1;
        r->Limits().centreFillPerPixel = 0;
        View v;
        v.width = 70;
        v.height = 60;
        v.camera = UnitSquareCamera(3, 2, 55);
        const auto bare = Draw(*r, v);
        r->Update2DOverlayBuffers(*c.mesh, &sel, nullptr, false, nullptr);
        std::vector<uint8_t> frames[2];
        for (int band = 0; band < 2; ++band) {
            r->Limits().splatSelectedEdges = band == 1 ? 1000 : 0;
            r->MarkRenderTargetDirty();
            frames[band] = Draw(*r, v);
            EXPECT_TRUE(r->LastFrameStats().wholeLaid);
            EXPECT_EQ(r->LastFrameStats().bandEdges > 0, band == 1);
        }
        const int turned = PixelsThatDiffer(frames[0], bare), turnedBand = PixelsThatDiffer(frames[1], bare);
        EXPECT_GT(turned, 500);
        EXPECT_NEAR(turnedBand, turned, turned / 20);
        // Where they differ: the outline's fringe, which one capsule of a
        // border side covers less than the many round it do.
        EXPECT_LE(PixelsFarApart(frames[0], frames[1], 24), 2 * (v.width + v.height));
        // The middle of the selection: the selection's colour in both.
        const int x = c.all ? 30 : 17, y = 30;
        Near(Px(frames[1], v.width, x, y), Px(frames[0], v.width, x, y), 3);
        // The band alone (its borders laid with the rest): the same sides.
        r->Limits().bandSelectedEdges = false;
        r->Update2DOverlayBuffers(*c.mesh, &sel, nullptr, false, nullptr);
        r->Limits().splatSelectedEdges = 1000;
        r->MarkRenderTargetDirty();
        EXPECT_LE(PixelsFarApart(Draw(*r, v), frames[0], 6), v.width * v.height / 400);
        EXPECT_EQ(r->LastFrameStats().bandEdges, 0u);
    }
}

TEST_F(GlRenderer2DTest, TwinBitsMadeInIdleFramesDrawTheBandOfTheUVsNow) {
    // A 300 x 300 grid, every edge selected, the band drawn: a renderer
    // that makes the twin bits in idle frames draws what one that never
    // makes them draws, after its bits are complete, after the UVs were cut
    // down the middle with no idle frame between (its bits then stand for
    // the old UVs and must not be read: the middle sides are alone now),
    // and once idle frames made them again for the cut UVs.
    SharedMesh m = MakeGrid(300, 300);
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Edge, true);
    sel.SelectAll(m);
    auto ahead = Make();
    auto plain = Make();
    for (auto* x : {ahead.get(), plain.get()}) {
        Rebuild(*x, m, &sel);
        x->Limits().centreFillTriangles = 1;
        x->Limits().centreFillPerPixel = 0;
        x->Limits().splatSelectedEdges = 1000;
    }
    ahead->Limits().twinBitsMinLoops = 1;
    ahead->Limits().twinBitsSliceLoops = 100000;
    plain->Limits().twinBitsMinLoops = 0;
    View v;
    v.width = 70;
    v.height = 60;
    v.camera = UnitSquareCamera(3, 2, 55);
    auto idleFrames = [&] {
        for (int f = 0; f < 12; ++f)
            for (auto* x : {ahead.get(), plain.get()}) x->AdvanceIdleWork(m, &sel);
        EXPECT_TRUE(ahead->TwinBitsCompleteForTesting());
        EXPECT_FALSE(plain->TwinBitsCompleteForTesting());
    };
    auto same = [&](const char* when) {
        SCOPED_TRACE(when);
        std::vector<uint8_t> frames[2];
        uint64_t band[2];
        int k = 0;
        for (auto* x : {ahead.get(), plain.get()}) {
            x->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
            x->MarkRenderTargetDirty();
            frames[k] = Draw(*x, v);
            band[k++] = x->LastFrameStats().bandEdges;
        }
        EXPECT_GT(band[1], 100000u);
        EXPECT_EQ(band[0], band[1]);
        EXPECT_EQ(frames[0], frames[1]);
        return band[1];
    };
    idleFrames();
    const uint64_t whole = same("made for these UVs");
    for (uint32_t l = 0; l < m.L; ++l)
        if (m.uvs[2 * l] > 0.5f || (m.uvs[2 * l] == 0.5f && l % 4 >= 2)) m.uvs[2 * l] += 0.02f;
    for (auto* x : {ahead.get(), plain.get()}) x->UpdateUVCoordinatesFast(m.uvs, m.L, 0, 0xFFFFFFFFu);
    const uint64_t cut = same("made for the UVs before the cut");
    EXPECT_LT(cut, whole) << "the middle sides are alone";
    idleFrames();
    same("made again for the cut UVs");
}

TEST_F(GlRenderer2DTest, TwinBitsAreNeverMadeOnAGpu) {
    // The twin bits spare the software rasteriser's band scattered reads;
    // a GPU draws the selection without them, so a renderer made on a
    // hardware driver's paths keeps no UV copy and spends no idle frame.
    SharedMesh m = MakeGrid(60, 60);
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Edge, true);
    sel.SelectAll(m);
    const vesk_uv::render::RasterPaths own = ctx->Paths();
    for (const char* driver : {"NVIDIA GeForce RTX 4070/PCIe/SSE2", "llvmpipe (LLVM 15.0.6, 256 bits)"}) {
        SCOPED_TRACE(driver);
        ctx->SetPathsForTesting(vesk_uv::render::RasterPathsFor(driver, 8));
        auto r = Make();
        Rebuild(*r, m, &sel);
        r->Limits().twinBitsMinLoops = 1;
        r->Limits().twinBitsSliceLoops = 100000;
        for (int f = 0; f < 12; ++f) r->AdvanceIdleWork(m, &sel);
        EXPECT_EQ(r->TwinBitsCompleteForTesting(), ctx->Paths().software);
    }
    ctx->SetPathsForTesting(own);
}

TEST_F(GlRenderer2DTest, ADenseViewWhoseFillIsLaidIsDrawnAtOnceAfterAChange) {
    // With a frame budget, a selection change of a dense view whose fill the
    // compute passes lay down is drawn in the call that sees it, as a pan
    // is, and equals the image of a renderer without a budget, or in two
    // calls where the dense selected edges are laid per pixel; a view the
    // rasteriser fills keeps drawing a change over several calls.
    const SharedMesh m = MakeGrid(300, 300);
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Edge, true);
    auto r = Make();
    auto ref = Make();
    for (auto* x : {r.get(), ref.get()}) {
        Rebuild(*x, m, &sel);
        x->Limits().centreFillTriangles = 1;
        x->Limits().centreFillPerPixel = 0;
    }
    r->SetFrameTriangleBudget(3000);
    View v;
    v.width = 70;
    v.height = 60;
    v.camera = UnitSquareCamera(3, 2, 55);
    Draw(*r, v);
    auto select = [&](bool all) {
        if (all)
            sel.SelectAll(m);
        else
            sel.DeselectAll();
        for (auto* x : {r.get(), ref.get()}) {
            x->UpdateSelection(&sel, m, {}, nullptr);
            x->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
        }
    };
    // Every edge selected (a dense run, laid per pixel): in two calls, the
    // last image shown after the first (the fill from its kept words, then
    // the borders and the selected edges), or at once where those calls are
    // off. None selected: at once.
    for (const bool inTwo : {true, false}) {
        SCOPED_TRACE(inTwo);
        r->Limits().laidChangesInTwoCalls = inTwo;
        const auto before = Draw(*r, v);
        select(true);
        auto now = Draw(*r, v);
        if (inTwo) {
            EXPECT_TRUE(r->FrameInProgress());
            EXPECT_FALSE(r->WasRenderedThisFrame());
            EXPECT_EQ(now, before);
            now = Draw(*r, v);
        }
        EXPECT_FALSE(r->FrameInProgress());
        EXPECT_TRUE(r->WasRenderedThisFrame());
        EXPECT_TRUE(r->LastFrameStats().wholeLaid);
        EXPECT_GT(r->LastFrameStats().splatEdges, 0u);
        EXPECT_EQ(now, Draw(*ref, v));
        EXPECT_NE(now, before);
        select(false);
        const auto none = Draw(*r, v);
        EXPECT_FALSE(r->FrameInProgress());
        EXPECT_EQ(none, Draw(*ref, v));
    }
    r->Limits().laidChangesInTwoCalls = true;
    // Too few triangles a pixel for the centre pass but enough for the
    // laying pass (180,000 on 4,200 pixels): drawn at once all the same.
    for (auto* x : {r.get(), ref.get()}) x->Limits().centreFillPerPixel = 1u << 30;
    r->Limits().laidWholePerPixel = 40.0f;
    sel.DeselectAll();
    for (auto* x : {r.get(), ref.get()}) {
        x->UpdateSelection(&sel, m, {}, nullptr);
        x->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
    }
    const auto sparse = Draw(*r, v);
    EXPECT_FALSE(r->FrameInProgress());
    EXPECT_TRUE(r->WasRenderedThisFrame());
    EXPECT_TRUE(r->LastFrameStats().wholeLaid);
    EXPECT_EQ(sparse, Draw(*ref, v));
    // A relax's iterate uploaded from the CPU with every edge selected (a
    // dense run, laid per pixel): drawn in two calls, the last image shown
    // after the first, the run laid (inside the fill's band), as the
    // renderer without a budget draws it at once; the next iterate in three,
    // its fill laid in halves over the first two. Drawn in one call where
    // the two calls are off.
    for (auto* x : {r.get(), ref.get()}) x->Limits().centreFillPerPixel = 0;
    sel.SelectAll(m);
    for (auto* x : {r.get(), ref.get()}) {
        x->UpdateSelection(&sel, m, {}, nullptr);
        x->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
    }
    auto shown = Draw(*r, v);
    ASSERT_TRUE(r->FrameInProgress());
    shown = Draw(*r, v);
    ASSERT_FALSE(r->FrameInProgress());
    ASSERT_EQ(shown, Draw(*ref, v));
    SharedMesh relaxed = m;
    const uint64_t halvesFrom = r->Limits().laidFillHalvesFrom;
    ASSERT_GT(halvesFrom, uint64_t(m.P) * 2);
    // With the overlap shown: a triangle laid in both halves would count
    // as a layer over the islands.
    v.overlap = true;
    shown = Draw(*r, v);
    ASSERT_TRUE(r->FrameInProgress());
    shown = Draw(*r, v);
    ASSERT_FALSE(r->FrameInProgress());
    ASSERT_EQ(shown, Draw(*ref, v));
    // Then with the island borders shown, laid per pixel: the iterate whose
    // fill is laid in halves draws its borders in a call of their own before
    // the selected edges (four calls), or with them (three), and is shown by
    // a call of its own after them (one more) or with them; the band of the
    // selected edges goes with the borders' call or with the rest of them.
    struct Step {
        int calls;
        bool halves, borders, bordersApart, showApart, bandWithBorders = true;
    };
    const Step steps[] = {{2, false, false, true, true}, {4, true, false, true, true},  {3, true, false, true, false},
                          {2, false, false, true, true}, {1, false, false, true, true}, {5, true, true, true, true},
                          {3, true, true, false, false}, {4, true, true, true, false}, {4, true, true, false, true},
                          {5, true, true, true, true, false}, {2, false, true, true, true}};
    for (int step = 1; step <= int(std::size(steps)); ++step) {
        SCOPED_TRACE(step);
        const Step& k = steps[step - 1];
        const int calls = k.calls;
        r->Limits().laidInTwoCalls = calls != 1;
        r->Limits().laidFillHalvesFrom = k.halves ? 1 : step == 1 ? halvesFrom : 0;
        r->Limits().laidBordersApart = k.bordersApart;
        r->Limits().laidShowApart = k.showApart;
        r->Limits().laidBandWithBorders = k.bandWithBorders;
        if (k.borders && !v.borders) {
            v.borders = true;
            const auto edges = render::BuildIslandBorderEdges2D(m, sel);
            for (auto* x : {r.get(), ref.get()}) {
                x->RebuildBuffers(m, &sel, {}, edges, 0.001f, 3.0f, nullptr, true, false);
                x->Limits().layBordersFrom = 1;
            }
            shown = Draw(*r, v);
            while (r->FrameInProgress()) shown = Draw(*r, v);
            ASSERT_EQ(shown, Draw(*ref, v));
        }
        for (uint32_t l = 0; l < relaxed.L; l += 3) relaxed.uvs[2 * l] += 2e-4f * float(step);
        for (auto* x : {r.get(), ref.get()})
            x->UpdateLiveRelaxOverlays(relaxed, &sel, {}, 0.001f, 0, true, false, false, true, false);
        auto iterate = Draw(*r, v);
        for (int call = 1; call < calls; ++call) {
            EXPECT_TRUE(r->FrameInProgress());
            EXPECT_FALSE(r->WasRenderedThisFrame());
            EXPECT_EQ(iterate, shown);
            iterate = Draw(*r, v);
        }
        EXPECT_FALSE(r->FrameInProgress());
        EXPECT_TRUE(r->WasRenderedThisFrame());
        EXPECT_TRUE(r->LastFrameStats().wholeLaid);
        EXPECT_GT(r->LastFrameStats().splatEdges, 0u);
        const render::FrameStats2D drawn = r->LastFrameStats();
        const auto want = Draw(*ref, v);
        EXPECT_GT(drawn.bandEdges, 0u);
        EXPECT_EQ(drawn.bandEdges, ref->LastFrameStats().bandEdges);
        // Each row drawn once over the calls: blended twice, a band's fringes
        // would darken where its capsules do not cover a pixel whole.
        EXPECT_GT(ref->LastFrameStats().bandRows, 0u);
        EXPECT_EQ(drawn.bandRows, ref->LastFrameStats().bandRows);
        EXPECT_EQ(drawn.splatEdges, ref->LastFrameStats().splatEdges);
        EXPECT_EQ(drawn.trianglesDrawn, ref->LastFrameStats().trianglesDrawn);
        EXPECT_NE(want, shown);
        EXPECT_EQ(iterate, want);
        EXPECT_EQ(drawn.laidBorders, ref->LastFrameStats().laidBorders);
        EXPECT_EQ(drawn.laidBorders != 0, k.borders);
        shown = iterate;
        if (!k.halves || k.borders) continue;
        // The words the halves left, resolved again for a change of the
        // selection alone, as the words laid at once: no edge over them.
        for (bool all : {false, true}) {
            select(all);
            shown = Draw(*r, v);
            if (all) {
                EXPECT_TRUE(r->FrameInProgress());
                shown = Draw(*r, v);
            }
            EXPECT_FALSE(r->FrameInProgress());
            EXPECT_TRUE(r->LastFrameStats().keptLaidWords);
            EXPECT_EQ(shown, Draw(*ref, v));
        }
    }
    r->Limits().laidInTwoCalls = true;
    r->Limits().laidFillHalvesFrom = halvesFrom;
    r->Limits().laidBordersApart = true;
    r->Limits().laidShowApart = true;
    r->Limits().laidBandWithBorders = true;
    v.overlap = false;
    v.borders = false;
    // A solver writing into the view's buffer itself waits for the frame's
    // reads before each write: while it runs, the run is drawn as quads,
    // over budgeted calls.
    r->PrepareExternalUVWrite(false);
    r->CompleteExternalUVWrite(0);
    Draw(*r, v);
    EXPECT_TRUE(r->FrameInProgress());
    EXPECT_EQ(r->LastFrameStats().splatEdges, 0u);
    // Without the laying pass the fill is the rasteriser's: budgeted.
    r->Limits().laidWholeBox = 0;
    sel.DeselectAll();
    r->UpdateSelection(&sel, m, {}, nullptr);
    r->Update2DOverlayBuffers(m, &sel, nullptr, false, nullptr);
    Draw(*r, v);
    EXPECT_TRUE(r->FrameInProgress());
}

// 2^20 corners: the rebuild builds its CPU mirrors on a helper thread while
// the driver makes the buffers. Mirrors, stored buffers, counts and pixels
// match the serial rebuild, with and without a selection, flipped and hidden
// polygons and lit polygons.
TEST_F(GlRenderer2DTest, LargeRebuildBesideItsBuffersMatchesTheSerialRebuild) {
    SharedMesh m = MakeGrid(512, 512);
    ASSERT_GE(uint64_t(m.L), render::kBuildAlongsideCorners);
    // Two polygons mirrored in U: flipped triangles for the island pass.
    for (uint32_t p : {5u, 70000u})
        for (uint32_t k = 0; k < 4; ++k) m.uvs[2 * (4 * size_t(p) + k)] = 1.0f - m.uvs[2 * (4 * size_t(p) + k)];
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SelectPoly(3, true);
    sel.SelectPoly(200000, true);
    sel.poly_hidden[11] = 1;
    sel.hidden_poly_count = 1;
    std::vector<float> light(m.P, 0.5f);
    light[9] = 0.25f;
    auto read = [&](GLuint name, uint64_t bytes) {
        std::vector<uint8_t> out(bytes, 0xAB);
        ctx->Window().Procs().glGetNamedBufferSubData(name, 0, GLsizeiptr(bytes), out.data());
        return out;
    };
    struct Case {
        const char* what;
        const SelectionState* sel;
        const std::vector<float>* light;
    };
    const std::vector<float> none;
    for (const Case& c : {Case{"no selection", nullptr, &none}, Case{"selection and light", &sel, &light}}) {
        SCOPED_TRACE(c.what);
        auto serial = Make();
        auto beside = Make();
        serial->SetBuildAlongsideForTesting(false);
        ctx->BeginFrame();
        serial->RebuildBuffers(m, c.sel, *c.light, {}, 0.001f, 3.0f, nullptr, false, false);
        ctx->BeginFrame();
        beside->RebuildBuffers(m, c.sel, *c.light, {}, 0.001f, 3.0f, nullptr, false, false);
        ASSERT_EQ(beside->TriangleIndexCount(), serial->TriangleIndexCount());
        ASSERT_GT(serial->TriangleIndexCount(), 0u);
        EXPECT_EQ(beside->LoopFlagsMirror(), serial->LoopFlagsMirror());
        EXPECT_EQ(beside->PackedMirror(), serial->PackedMirror());
        EXPECT_EQ(beside->WireIndexCount(), serial->WireIndexCount());
        EXPECT_EQ(beside->DecimatedWireIndexCount(), serial->DecimatedWireIndexCount());
        EXPECT_EQ(beside->TriangleChunkCount(), serial->TriangleChunkCount());
        EXPECT_EQ(beside->WireCellCount(), serial->WireCellCount());
        EXPECT_EQ(beside->GetFlippedTriangleCount(), serial->GetFlippedTriangleCount());
        EXPECT_GT(serial->GetFlippedTriangleCount(), 0u);
        EXPECT_EQ(read(beside->LoopFlagsBuffer(), 4ull * m.L), read(serial->LoopFlagsBuffer(), 4ull * m.L));
        EXPECT_EQ(read(beside->PackedBuffer(), 4ull * m.L), read(serial->PackedBuffer(), 4ull * m.L));
        const uint64_t wireBytes = 4ull * serial->WireIndexCount();
        EXPECT_EQ(read(beside->WireBuffer(), wireBytes), read(serial->WireBuffer(), wireBytes));
        View v;
        v.width = v.height = 96;
        v.camera = UnitSquareCamera(8, 8, 80);
        v.wire = true;
        EXPECT_EQ(Draw(*beside, v), Draw(*serial, v));
    }
}

// A budgeted frame: a change of the UVs or of the camera is drawn over
// several calls into a second target while the last whole image stays shown
// (with the camera it was drawn from), and the image it completes equals one
// drawn in a single call; new content that keeps the image from completing
// is drawn at once after a bounded number of calls, and so is another mesh.
TEST_F(GlRenderer2DTest, BudgetedFramesShowTheLastImageUntilTheNewOneIsWhole) {
    SharedMesh m = MakeGrid(100, 100);  // 20,000 triangles
    for (uint32_t l = 0; l < m.L; ++l) {
        const uint32_t h = l * 2654435761u;
        m.uvs[2 * l] += float(int(h % 997) - 498) * 2e-5f;
        m.uvs[2 * l + 1] += float(int((h >> 10) % 991) - 495) * 2e-5f;
    }
    SelectionState sel;
    sel.BuildTopology(m, false);
    for (uint32_t p = 0; p < m.P; p += 5) sel.SelectPoly(p, true);
    auto r = Make();
    auto ref = Make();
    Rebuild(*r, m, &sel);
    r->SetFrameTriangleBudget(3000);
    View v;
    v.width = v.height = 120;
    v.camera = UnitSquareCamera(4, 4, 110);
    v.wire = v.overlap = true;
    const auto first = Draw(*r, v);
    EXPECT_FALSE(r->FrameInProgress()) << "nothing shown yet: drawn at once";
    auto want = [&](const View& at) {
        ctx->BeginFrame();
        Rebuild(*ref, m, &sel);
        return Draw(*ref, at);
    };
    const auto settle = [&](const View& at) {
        std::vector<uint8_t> img;
        int calls = 0;
        do {
            img = Draw(*r, at);
            ++calls;
        } while (r->FrameInProgress() && calls < 200);
        return std::make_pair(img, calls);
    };
    // Half the corners moved, the boxes of the chunks stale, and then the
    // selection alone (the chunks stand).
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "uvs" : "selection");
        const auto before = Draw(*r, v);
        if (pass == 0) {
            for (uint32_t l = 0; l < m.L; l += 2) m.uvs[2 * l] = 0.9f * m.uvs[2 * l] + 0.05f;
            r->UpdateLiveRelaxOverlays(m, &sel, {}, 0.001f, 0, true, false, false, true, false);
        } else {
            for (uint32_t p = 1; p < m.P; p += 3) sel.SelectPoly(p, true);
            r->UpdateSelection(&sel, m, {}, nullptr);
        }
        const auto during = Draw(*r, v);
        EXPECT_TRUE(r->FrameInProgress());
        EXPECT_FALSE(r->WasRenderedThisFrame());
        EXPECT_EQ(during, before) << "the last whole image stays shown";
        const auto [done, calls] = settle(v);
        EXPECT_FALSE(r->FrameInProgress());
        EXPECT_TRUE(r->WasRenderedThisFrame());
        EXPECT_GT(calls, 3);
        EXPECT_EQ(done, want(v));
    }
    EXPECT_NE(Draw(*r, v), first);
    // One change that needs more calls than a change made in every call may
    // take before it is drawn at once (a big selection's overlays): it is
    // drawn budgeted to the end, the last whole image shown meanwhile.
    {
        r->SetFrameTriangleBudget(400);
        const auto before = Draw(*r, v);
        for (uint32_t p = 2; p < m.P; p += 7) sel.SelectPoly(p, true);
        r->UpdateSelection(&sel, m, {}, nullptr);
        int calls = 0;
        bool shownMeanwhile = true;
        std::vector<uint8_t> img;
        do {
            img = Draw(*r, v);
            ++calls;
            if (r->FrameInProgress()) shownMeanwhile = shownMeanwhile && img == before;
        } while (r->FrameInProgress() && calls < 2000);
        EXPECT_GT(calls, 60);
        EXPECT_LT(calls, 2000);
        EXPECT_TRUE(shownMeanwhile);
        EXPECT_EQ(img, want(v));
        r->SetFrameTriangleBudget(3000);
    }
    // A new camera while an image is in progress: the image starts over for
    // it, and until it is whole the shown one says where it was drawn from.
    for (uint32_t l = 1; l < m.L; l += 2) m.uvs[2 * l + 1] *= 0.95f;
    r->UpdateLiveRelaxOverlays(m, &sel, {}, 0.001f, 0, true, false, false, true, false);
    Draw(*r, v);
    ASSERT_TRUE(r->FrameInProgress());
    View moved = v;
    float panX = 0, panY = 0, zoom = 0;
    // Moving every call, for longer than new content could keep it from
    // completing: the camera alone never forces a frame drawn at once.
    for (int k = 0; k < 80; ++k) {
        moved.camera = UnitSquareCamera(-30.0f + 0.25f * float(k), 10, 180);
        Draw(*r, moved);
        ASSERT_TRUE(r->FrameInProgress()) << k;
        ASSERT_TRUE(r->ShownCamera(panX, panY, zoom));
        EXPECT_EQ(zoom, v.camera.zoom);
        EXPECT_EQ(panX, v.camera.pan.x);
    }
    const auto [at, atCalls] = settle(moved);
    EXPECT_GT(atCalls, 3);
    EXPECT_EQ(at, want(moved));
    ASSERT_TRUE(r->ShownCamera(panX, panY, zoom));
    EXPECT_EQ(zoom, moved.camera.zoom);
    EXPECT_EQ(panX, moved.camera.pan.x);
    // A change in every call: after a bounded number of calls the frame is
    // drawn at once, with what the view shows then.
    int calls = 0;
    while (calls < 200) {
        m.uvs[0] += 1e-4f;
        r->UpdateLiveRelaxOverlays(m, &sel, {}, 0.001f, 0, true, false, false, false, false);
        Draw(*r, moved);
        ++calls;
        if (calls > 1 && !r->FrameInProgress()) break;
    }
    EXPECT_LT(calls, 200);
    EXPECT_EQ(Draw(*r, moved), want(moved));
    // Another mesh, as an import brings it: drawn at once, not behind the
    // image of the last one.
    m = MakeGrid(90, 110);
    sel.BuildTopology(m, false);
    ctx->BeginFrame();
    Rebuild(*r, m, &sel);
    const auto other = Draw(*r, moved);
    EXPECT_FALSE(r->FrameInProgress());
    EXPECT_TRUE(r->WasRenderedThisFrame());
    EXPECT_EQ(other, want(moved));
}
