// The 3D view's window frame driven frame by frame in a headless GUI: the
// render call's inputs, the image and its texture flip, the background and
// grid, the projection pass, the toolbar's overlay and collapse rules.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "tests/editor/canvas_probe.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"
#include "tests/editor/viewport3d_frame_rig.h"

using plyra::test::Viewport3DFrameRig;
namespace fs = std::filesystem;

namespace {

uint32_t TokenRGBA(const char* name) {
    return vesk_uv::ui::PackRGBA8(vesk_uv::ui::ThemeManager::Instance().GetColor(name));
}

// The vertices of the frame's draw lists, with the texture their command used.
struct DrawnVertex {
    ImVec2 pos;
    ImVec2 uv;
    ImU32 col;
    ImTextureID tex;
};

std::vector<DrawnVertex> DrawnVertices() {
    std::vector<DrawnVertex> out;
    ImDrawData* dd = ImGui::GetDrawData();
    if (!dd) return out;
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImDrawList* dl = dd->CmdLists[l];
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = dl->VtxBuffer[dl->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
                out.push_back({v.pos, v.uv, v.col, cmd.TextureId});
            }
        }
    }
    return out;
}

bool Near(ImVec2 a, ImVec2 b, float tol = 0.01f) { return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol; }

class ScopedConfigHome {
public:
    ScopedConfigHome() {
        dir_ = fs::temp_directory_path() / ("plyra_vp3d_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~ScopedConfigHome() {
        if (had_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace

TEST(Viewport3DFrame, ClosedWindowDrawsNothingAndTitleDefaults) {
    Viewport3DFrameRig rig;
    rig.title = "Other title";
    bool open = false;
    const ImVec2 tb = rig.view->toolbarMin;
    rig.Frame({}, &open);
    EXPECT_EQ(rig.log.Count("RenderScene"), 0u);
    EXPECT_EQ(rig.view->toolbarMin.x, tb.x);
    EXPECT_EQ(ImGui::FindWindowByName("Other title"), nullptr);
    ASSERT_NE(ImGui::FindWindowByName("3D Viewport"), nullptr);
    EXPECT_FALSE(ImGui::FindWindowByName("3D Viewport")->Active);

    for (const char* title : {static_cast<const char*>(nullptr), ""}) {
        rig.title = title;
        open = true;
        rig.Frame({}, &open);
        EXPECT_TRUE(ImGui::FindWindowByName("3D Viewport")->Active);
    }
    EXPECT_EQ(rig.log.Count("RenderScene"), 2u);
    EXPECT_TRUE(rig.view->toolbarRectValid);
}

TEST(Viewport3DFrame, RenderArgumentsWithAndWithoutSettingsOrCanvas) {
    Viewport3DFrameRig rig;
    rig.Frame();
    const auto& a = rig.log.lastArgs;
    EXPECT_FLOAT_EQ(a.targetTexelDensity, 5.12f);
    EXPECT_FLOAT_EQ(a.textureResolution, 2048.0f);
    EXPECT_FLOAT_EQ(a.stretchSensitivity, 1.0f);
    EXPECT_EQ(a.colMeshHoles, nullptr);
    EXPECT_EQ(a.colIslandBorder, nullptr);
    EXPECT_FLOAT_EQ(a.seamWidth, 3.0f);
    EXPECT_FLOAT_EQ(a.islandBorderWidth, 3.0f);
    EXPECT_FLOAT_EQ(a.meshHoleWidth, 3.5f);
    EXPECT_FLOAT_EQ(a.selectedEdgeWidth, 3.5f);
    EXPECT_FLOAT_EQ(a.liveWireWidth, 4.0f);
    EXPECT_EQ(a.settings, nullptr);
    EXPECT_EQ(a.customTexture, 0u);
    EXPECT_FALSE(a.showVertexDots);
    EXPECT_FALSE(a.showSelectedVertexDots);
    EXPECT_EQ(rig.log.lastWidth, rig.view->frameWidth);
    EXPECT_EQ(rig.log.lastHeight, rig.view->frameHeight);

    // A canvas without settings lends its texel-density target.
    UVCanvas canvas(std::make_shared<SharedMesh>());
    DocOf(canvas).texture.target_texel_density = 10.24f;
    rig.view->canvas = &canvas;
    rig.Frame();
    EXPECT_FLOAT_EQ(rig.log.lastArgs.targetTexelDensity, 10.24f);
    rig.view->canvas = nullptr;

    vesk_uv::AppSettings s;
    s.target_texel_density = 7.0f;
    s.bleed_texture_res = 4096;
    s.stretch_sensitivity = 2.0f;
    s.seam_line_width = 1.5f;
    s.live_wire_width = 6.0f;
    rig.view->settings = &s;
    SelectionState sel;
    sel.element_mode = SelectionElement::Vertex;
    rig.view->selection = &sel;
    rig.view->xRay = true;
    rig.view->showSeams = false;
    rig.Frame();
    const auto& b = rig.log.lastArgs;
    EXPECT_FLOAT_EQ(b.targetTexelDensity, 7.0f);
    EXPECT_FLOAT_EQ(b.textureResolution, 4096.0f);
    EXPECT_FLOAT_EQ(b.stretchSensitivity, 2.0f);
    EXPECT_EQ(b.colMeshHoles, &s.col_mesh_holes.x);
    EXPECT_EQ(b.colIslandBorder, &s.col_island_border.x);
    EXPECT_FLOAT_EQ(b.seamWidth, 1.5f);
    EXPECT_FLOAT_EQ(b.liveWireWidth, 6.0f);
    EXPECT_EQ(b.settings, &s);
    EXPECT_TRUE(b.xray);
    EXPECT_FALSE(b.showSeams);
    EXPECT_FALSE(b.showBordersAndHoles);
    EXPECT_TRUE(b.showVertexDots);
    EXPECT_TRUE(b.showSelectedVertexDots);

    // Edge mode shows selected-vertex dots only while a vertex is selected;
    // Island mode never.
    struct DotCase {
        SelectionElement mode;
        uint64_t selectedVerts;
        bool dots, selectedDots;
    };
    const DotCase cases[] = {{SelectionElement::Edge, 0, false, false},
                             {SelectionElement::Edge, 2, false, true},
                             {SelectionElement::Face, 1, false, true},
                             {SelectionElement::Island, 3, false, false}};
    for (const DotCase& c : cases) {
        sel.element_mode = c.mode;
        sel.selected_vert_count = c.selectedVerts;
        rig.Frame();
        EXPECT_EQ(rig.log.lastArgs.showVertexDots, c.dots);
        EXPECT_EQ(rig.log.lastArgs.showSelectedVertexDots, c.selectedDots);
    }
    rig.view->selection = nullptr;
    rig.view->settings = nullptr;
}

TEST(Viewport3DFrame, TinyWindowStillRendersFiftyByFifty) {
    Viewport3DFrameRig rig;
    rig.winSize = ImVec2(60.0f, 70.0f);
    rig.Frame();
    EXPECT_EQ(rig.log.lastWidth, 50);
    EXPECT_EQ(rig.log.lastHeight, 50);

    // A target that cannot be made skips the draw but not the frame.
    rig.log.ensureTargetResult = false;
    const size_t before = rig.log.Count("RenderScene");
    rig.winSize = ImVec2(800.0f, 600.0f);
    rig.Frame();
    EXPECT_EQ(rig.log.Count("RenderScene"), before);
}

TEST(Viewport3DFrame, ImageUsesTheDeviceTextureFlip) {
    // Without a device context the image maps (0,0)-(1,1); the recording
    // device reports the OpenGL flip (0,1)-(1,0).
    for (bool withContext : {false, true}) {
        Viewport3DFrameRig rig;
        if (!withContext) rig.view->graphicsContext = nullptr;
        rig.Frame();
        const ImVec2 o = rig.view->frameOrigin;
        bool found = false;
        for (const DrawnVertex& v : DrawnVertices()) {
            if (v.tex != reinterpret_cast<ImTextureID>(uintptr_t{7})) continue;
            if (Near(v.pos, o)) {
                found = true;
                EXPECT_FLOAT_EQ(v.uv.x, 0.0f);
                EXPECT_FLOAT_EQ(v.uv.y, withContext ? 1.0f : 0.0f);
            }
        }
        EXPECT_TRUE(found) << "withContext " << withContext;
    }
}

TEST(Viewport3DFrame, BackgroundGradientAndSolidFill) {
    Viewport3DFrameRig rig;
    vesk_uv::AppSettings s;
    rig.view->settings = &s;
    for (bool gradient : {true, false}) {
        s.show_3d_bg_gradient = gradient;
        rig.Frame();
        const ImVec2 o = rig.view->frameOrigin;
        const ImVec2 bottomLeft(o.x, o.y + static_cast<float>(rig.view->frameHeight));
        bool top = false, bottom = false;
        for (const DrawnVertex& v : DrawnVertices()) {
            if (Near(v.pos, o)) top |= v.col == TokenRGBA(gradient ? "vp3d_bg_top" : "vp3d_bg_bottom");
            if (Near(v.pos, bottomLeft)) bottom |= v.col == TokenRGBA("vp3d_bg_bottom");
        }
        EXPECT_TRUE(top) << gradient;
        EXPECT_TRUE(bottom) << gradient;
    }
    rig.view->settings = nullptr;
}

TEST(Viewport3DFrame, GridStepFollowsCameraDistance) {
    struct Case {
        float distance, step;
    };
    const Case cases[] = {{2.0f, 0.5f}, {10.0f, 2.0f}, {40.0f, 5.0f}, {5.0f, 1.0f}, {100.0f, 5.0f}, {NAN, 0.5f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Viewport3DGridStep(c.distance), c.step) << c.distance;
}

TEST(Viewport3DFrame, DisplayScaleCases) {
    struct Case {
        float fb, win, expected;
    };
    const Case cases[] = {
        {1.0f, 1.5f, 1.5f},   // a framebuffer scale of 1 defers to the window
        {12.0f, 20.0f, 1.0f}, // both out of range
        {2.0f, 1.5f, 2.0f},   // a usable framebuffer scale wins
        {NAN, 1.25f, 1.25f},  {0.5f, 0.4f, 1.0f}, {1.0f, NAN, 1.0f}, {8.0f, 1.0f, 8.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Viewport3DDisplayScale(c.fb, c.win), c.expected) << c.fb << " " << c.win;
}

TEST(Viewport3DFrame, ProjectionPassMarksUnusableVerticesAndIgnoresThreads) {
    Camera3D cam;
    cam.SetTarget(0.0f, 0.0f, 0.0f);
    cam.SetDistance(5.0f);
    const Mat4 vp = Mat4::Multiply(cam.GetViewMatrix(), cam.GetProjMatrix(640, 480));
    const Vec3 eye = cam.GetEyePos();
    // Vertex 0 at the target, vertex 1 far behind the eye, vertex 2 at the
    // eye itself, then a grid of points; the array is 2 floats short of V.
    std::vector<float> pos = {0.0f, 0.0f, 0.0f, eye.x * 3.0f, eye.y * 3.0f, eye.z * 3.0f, eye.x, eye.y, eye.z};
    for (int i = 0; i < 9000; ++i) pos.insert(pos.end(), {float(i % 30) * 0.1f - 1.5f, float(i / 30) * 0.01f - 1.5f, 0.2f});
    const uint32_t V = static_cast<uint32_t>(pos.size() / 3) + 1;
    pos.push_back(0.0f);
    std::vector<ImVec2> s1(V), s8(V);
    std::vector<uint8_t> v1(V, 0), v8(V, 0);
    ProjectVerticesToScreen(pos, V, vp, ImVec2(10, 20), 640, 480, s1, v1, 1);
    ProjectVerticesToScreen(pos, V, vp, ImVec2(10, 20), 640, 480, s8, v8, 8);
    EXPECT_EQ(v1[0], 1);
    EXPECT_NEAR(s1[0].x, 10.0f + 320.0f, 0.01f);
    EXPECT_NEAR(s1[0].y, 20.0f + 240.0f, 0.01f);
    EXPECT_EQ(v1[1], 0);
    EXPECT_EQ(v1[2], 0);
    EXPECT_EQ(v1[V - 1], 0);
    ASSERT_EQ(v1, v8);
    for (uint32_t i = 0; i < V; ++i) {
        if (!v1[i]) continue;
        ASSERT_EQ(s1[i].x, s8[i].x);
        ASSERT_EQ(s1[i].y, s8[i].y);
    }
}

TEST(Viewport3DFrame, SyncedOverlayChangeRefreshesMetricsOnce) {
    Viewport3DFrameRig rig;
    vesk_uv::AppSettings s;
    s.sync_3d_overlay = false;
    UVCanvas canvas(rig.view->mesh);
    DocOf(canvas).marks.gpu_rebuild_all = false;
    WinOf(canvas).view.overlay_mode = 1;
    rig.view->settings = &s;
    rig.view->canvas = &canvas;
    rig.Frame();
    const size_t before = rig.log.Count("UpdateUVMetrics");
    s.sync_3d_overlay = true;
    rig.Frame();
    EXPECT_EQ(rig.log.lastArgs.overlayMode, 1);
    EXPECT_EQ(rig.view->lastEffectiveOverlay, 1);
    EXPECT_FALSE(rig.view->uvMetricsDirty);
    EXPECT_EQ(rig.log.Count("UpdateUVMetrics"), before + 1);
    rig.Frame();
    EXPECT_EQ(rig.log.Count("UpdateUVMetrics"), before + 1);
    rig.view->canvas = nullptr;
    rig.view->settings = nullptr;
}

TEST(Viewport3DFrame, LiveWireLinesClearedOnceAfterTheToolIsLeft) {
    Viewport3DFrameRig rig;
    SelectionState sel;
    sel.element_mode = SelectionElement::Edge;
    sel.shape_tool = SelectionShape::Wire;
    rig.view->selection = &sel;
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.log.Count("UpdateLiveWireLines"), 1u) << "an unchanged wire is sent once";
    EXPECT_TRUE(rig.view->liveWireLinesUploaded);
    sel.shape_tool = SelectionShape::Box;
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.log.Count("UpdateLiveWireLines"), 2u);
    EXPECT_FALSE(rig.view->liveWireLinesUploaded);
    // Face mode with the wire tool is not the live wire.
    sel.shape_tool = SelectionShape::Wire;
    sel.element_mode = SelectionElement::Face;
    rig.Frame();
    EXPECT_EQ(rig.log.Count("UpdateLiveWireLines"), 2u);
    rig.view->selection = nullptr;
}

TEST(Viewport3DFrame, WithoutRendererTheWindowStillDraws) {
    Viewport3DFrameRig rig(plyra::test::MakeCube(), false);
    ASSERT_EQ(rig.view->renderer, nullptr);
    rig.Frame();
    rig.Frame();
    EXPECT_TRUE(rig.view->toolbarRectValid);
    EXPECT_GE(rig.view->frameWidth, 50);
}

TEST(Viewport3DFrame, CollapsingTheToolbarSavesAtOnce) {
    ScopedConfigHome home;
    Viewport3DFrameRig rig;
    vesk_uv::AppSettings s;
    rig.view->settings = &s;
    rig.Frame();
    const ImVec2 button(rig.view->toolbarMin.x + 5.0f, rig.view->toolbarMin.y + 5.0f);
    const float imageTop = rig.view->frameOrigin.y;
    rig.Click(button);
    EXPECT_FALSE(s.show_3d_toolbar);
    const fs::path file = home.dir_ / "Plyra" / "plyra_settings.ini";
    auto fileText = [&] {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    EXPECT_NE(fileText().find("show_3d_toolbar=0"), std::string::npos);
    // Collapsed: one button row, so the image starts no lower than before.
    rig.Frame();
    EXPECT_LE(rig.view->frameOrigin.y, imageTop);
    rig.Click(ImVec2(rig.view->toolbarMin.x + 5.0f, rig.view->toolbarMin.y + 5.0f));
    EXPECT_TRUE(s.show_3d_toolbar);
    EXPECT_NE(fileText().find("show_3d_toolbar=1"), std::string::npos);
    rig.view->settings = nullptr;
}

TEST(Viewport3DFrame, ToolbarFadesWhileInteracting) {
    Viewport3DFrameRig rig;
    UiAnim::StateMap().clear();
    rig.Frame();
    rig.view->interactionActive = true;
    // Mouse in the image, away from the strip.
    const ImVec2 inImage = rig.ImageCenter();
    float last = 1.0f;
    for (int i = 0; i < 5; ++i) {
        rig.Frame([&](ImGuiIO& io) { io.MousePos = inImage; });
        rig.view->interactionActive = true;
        bool found = false;
        for (const auto& [key, value] : UiAnim::StateMap()) {
            if (value < last && value >= 0.38f) {
                last = value;
                found = true;
            }
        }
        EXPECT_TRUE(found) << i;
    }
    EXPECT_LT(last, 1.0f);
    EXPECT_GT(last, 0.38f);
}

// While the camera of a mesh bigger than a frame's budget moves, its frames
// are drawn with the shaded surface alone; the frame after the move asks for
// the wire again. A small mesh keeps its wire while the camera moves, and so
// does a big one on a renderer that keeps no budget (a GPU's).
TEST(Viewport3DFrame, AMovingCameraOfABigMeshLeavesTheWireOutUntilItRests) {
    using vesk_uv::render::ShadingMode;
    for (const int kind : {0, 1, 2}) {
        const bool budgeted = kind != 2, big = kind != 1 && budgeted;
        SCOPED_TRACE(kind == 0 ? "big mesh" : kind == 1 ? "cube" : "big mesh, no budget");
        Viewport3DFrameRig rig(kind == 1 ? plyra::test::MakeCube() : plyra::test::MakeGrid(360, 360));
        if (kind != 1) {
            ASSERT_GT(uint64_t(rig.view->mesh->L) - 2ull * rig.view->mesh->P, Viewport3D::kFrameTriangleBudget);
        }
        // The budget the view asked for at its start, refused.
        rig.log.noBudget = !budgeted;
        rig.view->renderer->SetFrameTriangleBudget(Viewport3D::kFrameTriangleBudget);
        rig.view->shadingMode = ShadingMode::ShadedWireframe;
        const ImVec2 c = rig.ImageCenter();
        rig.MouseFrame(c);
        EXPECT_EQ(rig.log.lastMode, ShadingMode::ShadedWireframe) << "still";
        rig.MouseFrame(c, false, false, true);
        // A frame draws the camera its last input left.
        for (int k = 1; k <= 4; ++k) {
            rig.MouseFrame(ImVec2(c.x + 12.0f * float(k), c.y), false, false, true);
            if (k == 1) continue;
            EXPECT_EQ(rig.log.lastMode, big ? ShadingMode::Shaded : ShadingMode::ShadedWireframe) << "orbit " << k;
        }
        rig.MouseFrame(ImVec2(c.x + 48.0f, c.y));
        rig.MouseFrame(ImVec2(c.x + 48.0f, c.y));
        EXPECT_EQ(rig.log.lastMode, ShadingMode::ShadedWireframe) << "at rest";
    }
}

// On a renderer that keeps a frame budget (a software rasteriser's), a big
// mesh's image waits while the UV view drew its own in the same frame, three
// frames in a row at most, then draws whatever the UV view does; a frame that
// waited counts as drawing, so that the next one comes; a camera that moved
// draws at once. A small mesh, and a big one on a renderer without a budget
// (a GPU's), draw in every frame.
TEST(Viewport3DFrame, ABigMeshsImageWaitsForAFrameInWhichTheUVViewDrewItsOwn) {
    for (const int kind : {0, 1, 2}) {
        const bool waits = kind == 0;
        SCOPED_TRACE(kind == 0 ? "big mesh" : kind == 1 ? "cube" : "big mesh, no budget");
        Viewport3DFrameRig rig(kind == 1 ? plyra::test::MakeCube() : plyra::test::MakeGrid(360, 360));
        rig.log.noBudget = kind == 2;
        rig.view->renderer->SetFrameTriangleBudget(Viewport3D::kFrameTriangleBudget);
        std::vector<std::string> uvLog;
        UVCanvas canvas(rig.view->mesh);
        auto recorded = std::make_unique<plyra::test::RecordingRenderer2D>(&uvLog);
        plyra::test::RecordingRenderer2D* uv = recorded.get();
        canvas.AdoptRenderer2D(std::move(recorded));
        rig.view->SetUVCanvas(&canvas);
        rig.Frame();
        rig.Frame();
        rig.log.calls.clear();
        // Eight frames in which the UV view drew: three wait, one draws.
        uv->renderedThisFrame = true;
        const bool drawn[8] = {false, false, false, true, false, false, false, true};
        for (int k = 0; k < 8; ++k) {
            const size_t before = rig.log.Count("RenderScene");
            rig.Frame();
            const bool drew = rig.log.Count("RenderScene") > before;
            EXPECT_EQ(drew, !waits || drawn[k]) << "frame " << k;
            if (!drew) {
                EXPECT_TRUE(rig.view->ImageInProgress()) << "frame " << k;
            }
        }
        // One in which it did not: drawn at once.
        uv->renderedThisFrame = false;
        size_t before = rig.log.Count("RenderScene");
        rig.Frame();
        EXPECT_GT(rig.log.Count("RenderScene"), before);
        EXPECT_FALSE(rig.view->ImageInProgress());
        // A camera that moved in frames the UV view drew.
        uv->renderedThisFrame = true;
        const ImVec2 c = rig.ImageCenter();
        rig.MouseFrame(c, false, false, true);
        for (int k = 1; k <= 4; ++k) {
            before = rig.log.Count("RenderScene");
            rig.MouseFrame(ImVec2(c.x + 12.0f * float(k), c.y), false, false, true);
            if (k > 1) {
                EXPECT_GT(rig.log.Count("RenderScene"), before) << "orbit " << k;
            }
        }
        rig.view->SetUVCanvas(nullptr);
    }
}

// While a big mesh's selection change waits for the next frame, the image
// asked for keeps the selected vertices' dots of the selection the renderer
// holds (a new image of the old selection would be drawn again in the next
// frame); the next frame shows the new selection's. A small mesh's shows
// them at once.
TEST(Viewport3DFrame, AWaitingSelectionKeepsTheDotsOfTheHeldOne) {
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big" : "small");
        Viewport3DFrameRig rig;
        SelectionState sel;
        sel.BuildTopology(*rig.view->mesh, false);
        sel.SetElementMode(SelectionElement::Edge, true);
        rig.view->selection = &sel;
        rig.view->selectionWaitCorners = big ? rig.view->mesh->L : rig.view->mesh->L + 1;
        rig.Frame();
        ASSERT_GT(rig.log.Count("RenderScene"), 0u);
        EXPECT_FALSE(rig.log.lastArgs.showSelectedVertexDots) << "nothing selected";
        // Select All inside a frame, as a key in the UV view makes it.
        ImGui::NewFrame();
        sel.SelectAll(*rig.view->mesh);
        ASSERT_GT(sel.selected_vert_count, 0u);
        rig.view->UpdateSelectionVisuals();
        ImGui::SetNextWindowPos(rig.winPos);
        ImGui::SetNextWindowSize(rig.winSize);
        rig.view->Render(nullptr, rig.title);
        ImGui::Render();
        EXPECT_EQ(rig.log.lastArgs.showSelectedVertexDots, !big) << "the change's frame";
        rig.Frame();
        EXPECT_TRUE(rig.log.lastArgs.showSelectedVertexDots) << "the next frame";
        // Nothing selected again, between frames: taken in the next frame.
        sel.DeselectAll();
        rig.view->UpdateSelectionVisuals();
        rig.Frame();
        EXPECT_FALSE(rig.log.lastArgs.showSelectedVertexDots);
        rig.view->selection = nullptr;
    }
}

// A big mesh's selection change reaches the renderer in the view's next
// frame, however many changes the frame had and whether the change came
// between frames or inside one; meanwhile the view counts as drawing, so
// that the next frame comes. A small mesh's reaches it at once.
TEST(Viewport3DFrame, ABigMeshsSelectionReachesTheRendererInTheNextFrame) {
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big" : "small");
        Viewport3DFrameRig rig;
        SelectionState sel;
        sel.BuildTopology(*rig.view->mesh, false);
        rig.view->selection = &sel;
        rig.view->selectionWaitCorners = big ? rig.view->mesh->L : rig.view->mesh->L + 1;
        rig.Frame();
        rig.log.calls.clear();
        sel.SelectAll(*rig.view->mesh);
        rig.view->UpdateSelectionVisuals();
        rig.view->UpdateSelectionVisuals();
        EXPECT_EQ(rig.log.Count("UpdateSelection"), big ? 0u : 2u);
        EXPECT_EQ(rig.view->SelectionVisualsPending(), big);
        EXPECT_EQ(rig.view->ImageInProgress(), big);
        rig.Frame();
        // The two changes are taken together.
        EXPECT_EQ(rig.log.Count("UpdateSelection"), big ? 1u : 2u);
        EXPECT_FALSE(rig.view->SelectionVisualsPending());
        // A change inside a frame waits for the frame after it.
        rig.log.calls.clear();
        ImGui::NewFrame();
        rig.view->UpdateSelectionVisuals();
        ImGui::SetNextWindowPos(rig.winPos);
        ImGui::SetNextWindowSize(rig.winSize);
        rig.view->Render(nullptr, rig.title);
        ImGui::Render();
        EXPECT_EQ(rig.log.Count("UpdateSelection"), big ? 0u : 1u);
        rig.Frame();
        EXPECT_EQ(rig.log.Count("UpdateSelection"), 1u);
        rig.Frame();
        EXPECT_EQ(rig.log.Count("UpdateSelection"), 1u);
        rig.view->selection = nullptr;
    }
}
