// The multi-channel inspector window in a headless GUI: which UVs each pane
// shows, the 3D pane's upload cache, the pane split, the channel clamp and
// the view reset, with a recording device handing out the 3D renderer.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/recording_renderer_3d.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

using namespace plyra::test;

namespace {

// Every window lookup below goes through this exact string. With a different title,
// FindWindowByName returns null, and a check that expects no window would pass without testing
// anything.
constexpr const char* kTitle = "Multi-Channel UV Inspector (2D / 3D)";

// Member order matters here. The ImGui context is declared first and so is destroyed last, and log
// comes before the device that holds its address. The destructor body runs before any member is
// destroyed, so the canvas cleans up while the settings and device it points to still exist.
struct InspectorRig {
    plyra_test::HeadlessGuiContext gui{1200, 800};
    Render3DLog log;
    RecordingDevice device{&log};
    EditorRig rig{IslandGridOptions{2, 1, 2}};
    vesk_uv::AppSettings settings;

    // Gives the mesh a second set, a copy of the first with U moved by 2 and V unchanged, so a
    // corner at (0.25, 0.5) lands at (2.25, 0.5) and the two sets can be told apart on screen. The
    // set is added to the object, and the rebuild then carries it into uv_channels, where the
    // tests read it.
    InspectorRig() {
        SharedMesh& m = rig.Mesh();
        m.EnsureDefaultObjectInitialized();
        UVChannelData second = m.objects[0].uv_sets.front();
        second.name = "Detail";
        for (size_t i = 0; i < second.uvs.size(); i += 2) second.uvs[i] += 2.0f;
        m.objects[0].uv_sets.push_back(second);
        m.RebuildLegacyUVChannelsCache();
        DocOf(C()).links.settings = &settings;
        WinOf(C()).view.render_context = &device;
        WinOf(C()).inspector.inspector_open = true;
    }
    ~InspectorRig() {
        // The canvas lets go of its renderers before the device goes.
        C().Cleanup();
    }
    UVCanvas& C() { return *rig.canvas; }
    // The default mouse position lies outside the window, which is pinned at the origin. Mouse and
    // wheel are both written on every call, so a hover or wheel step from one frame does not leak
    // into the next.
    void Frame(ImVec2 mouse = ImVec2(-1, -1), float wheel = 0.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseWheel = wheel;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 600));
        C().RenderExtraChannelViews();
        ImGui::Render();
    }
    // ImGui builds a child window's name from its parent's name and an ID, so the pane is matched
    // by substring. WasActive is copied from Active at NewFrame, so a pane is found only from the
    // second consecutive frame that draws it. That is why tests call Frame twice before looking
    // one up.
    static ImGuiWindow* Pane(const char* id) {
        ImGuiWindow* w = ImGui::FindWindowByName(kTitle);
        if (!w) return nullptr;
        for (ImGuiWindow* c : w->DC.ChildWindows)
            if (std::string(c->Name).find(id) != std::string::npos && c->WasActive) return c;
        return nullptr;
    }
    // A vertex of the pane's drawing near p (anti-aliased fills move theirs by about a pixel).
    static bool DrawsPoint(ImGuiWindow* pane, ImVec2 p) {
        const ImDrawList* dl = pane->DrawList;
        return std::any_of(dl->VtxBuffer.begin(), dl->VtxBuffer.end(), [&](const ImDrawVert& v) {
            return std::fabs(v.pos.x - p.x) < 1.5f && std::fabs(v.pos.y - p.y) < 1.5f;
        });
    }
    // Uses the inspector camera as it is now, so call it after the frame whose drawing is checked
    // and before anything moves the camera.
    ImVec2 Screen(ImGuiWindow* pane, float u, float v) {
        return WinOf(C()).inspector.inspector_camera2d.UVToScreen(u, v, pane->DC.CursorStartPos);
    }
};

}  // namespace

TEST(UVInspector, Rules) {
    vesk_uv::AppSettings s;
    struct Grid {
        int subdivisions, lines;
    };
    // Counts of 0 and 1 give no lines, 2 and 8 pass through unchanged, and 40 is capped at 16.
    for (const Grid g : {Grid{0, 0}, Grid{1, 0}, Grid{2, 2}, Grid{8, 8}, Grid{40, 16}}) {
        s.grid_subdivisions = g.subdivisions;
        EXPECT_EQ(UVCanvas::InspectorGridCount(&s), g.lines) << g.subdivisions;
    }
    EXPECT_EQ(UVCanvas::InspectorGridCount(nullptr), 4);
    // 60000 polygons is still drawn at stride 1; one more switches to 2, and 90000 gives 3.
    EXPECT_EQ(UVCanvas::InspectorPolyStride(60000), 1u);
    EXPECT_EQ(UVCanvas::InspectorPolyStride(90000), 3u);
    EXPECT_EQ(UVCanvas::InspectorPolyStride(60001), 2u);
}

TEST(UVInspector, ClosedOrEmptyDrawsNoPanes) {
    InspectorRig r;
    // The closed case has to come first: ImGui keeps a window once it has been created, so after
    // an open frame the lookup would no longer return null.
    WinOf(r.C()).inspector.inspector_open = false;
    r.Frame();
    EXPECT_EQ(ImGui::FindWindowByName(kTitle), nullptr);
    WinOf(r.C()).inspector.inspector_open = true;
    std::vector<UVChannelData> channels;
    // Only the channel list is emptied. The window must still appear, but without a 2D pane or a
    // mesh upload.
    std::swap(channels, r.rig.Mesh().uv_channels);
    r.Frame();
    ASSERT_NE(ImGui::FindWindowByName(kTitle), nullptr);
    EXPECT_EQ(r.Pane("##Extra2DPane"), nullptr);
    EXPECT_EQ(r.log.Count("UploadMesh"), 0u);
    std::swap(channels, r.rig.Mesh().uv_channels);
}

TEST(UVInspector, PanesShowTheInspectedSetAndSplitTheWidth) {
    InspectorRig r;
    r.Frame();
    r.Frame();
    ImGuiWindow* p2 = r.Pane("##Extra2DPane");
    ImGuiWindow* p3 = r.Pane("##Extra3DPane");
    ASSERT_NE(p2, nullptr);
    ASSERT_NE(p3, nullptr);
    ImGuiWindow* w = ImGui::FindWindowByName(kTitle);
    const float avail = w->ContentRegionRect.GetWidth();
    EXPECT_NEAR(p2->Size.x, 0.52f * avail - 4.0f, 1.0f);

    // The active set: the live UVs, so an edit shows at once.
    const SharedMesh& m = r.rig.Mesh();
    EXPECT_TRUE(r.DrawsPoint(p2, r.Screen(p2, m.uvs[0], m.uvs[1])));
    // No dirty mark is set, so the moved corner can only show if the pane reads the live UVs on
    // every frame.
    r.C().Mesh().uvs[0] += 0.05f;
    r.Frame();
    EXPECT_TRUE(r.DrawsPoint(p2, r.Screen(p2, m.uvs[0], m.uvs[1])));

    // Another set: its own UVs (shifted 2 in U), not the live ones.
    WinOf(r.C()).inspector.inspector_channel = 1;
    r.Frame();
    EXPECT_TRUE(r.DrawsPoint(p2, r.Screen(p2, m.uv_channels[1].uvs[0], m.uv_channels[1].uvs[1])));
    EXPECT_FALSE(r.DrawsPoint(p2, r.Screen(p2, m.uvs[0], m.uvs[1])));
    // A set too short to show falls back to the live UVs.
    r.C().Mesh().uv_channels[1].uvs.resize(4);
    r.Frame();
    EXPECT_TRUE(r.DrawsPoint(p2, r.Screen(p2, m.uvs[0], m.uvs[1])));

    // Without the split the 2D pane takes the whole width.
    WinOf(r.C()).inspector.inspector_show_3d = false;
    r.Frame();
    r.Frame();
    EXPECT_EQ(r.Pane("##Extra3DPane"), nullptr);
    // avail was measured while the split was on, but it still holds because Frame pins the window
    // to the same size.
    EXPECT_NEAR(r.Pane("##Extra2DPane")->Size.x, avail, 1.0f);
}

TEST(UVInspector, UploadCacheRefreshesOnlyOnChange) {
    InspectorRig r;
    // Five unchanged frames render the scene five times but upload the mesh and its UVs once. The
    // counts below are running totals.
    for (int i = 0; i < 5; ++i) r.Frame();
    EXPECT_EQ(r.log.Count("UploadMesh"), 1u);
    EXPECT_EQ(r.log.Count("UpdateLocalUVBuffer"), 1u);
    EXPECT_EQ(r.log.Count("RenderScene"), 5u);
    // A UV edit marks the inspector: UVs again, no new upload.
    r.C().MarkUVsOnlyDirty(false, false);
    // The first frame uses up the mark; the second shows that it does not trigger another refresh.
    r.Frame();
    r.Frame();
    EXPECT_EQ(r.log.Count("UploadMesh"), 1u);
    EXPECT_EQ(r.log.Count("UpdateLocalUVBuffer"), 2u);
    // Another channel, a new set revision or hidden polygons: UVs again.
    WinOf(r.C()).inspector.inspector_channel = 1;
    r.Frame();
    ++r.C().Mesh().uv_set_revision;
    r.Frame();
    r.rig.selection.hidden_poly_count = 1;
    r.Frame();
    EXPECT_EQ(r.log.Count("UpdateLocalUVBuffer"), 5u);
    EXPECT_EQ(r.log.Count("UpdateIslandBorders"), 5u);
    EXPECT_EQ(r.log.Count("UploadMesh"), 1u);
    r.rig.selection.hidden_poly_count = 0;
    // Another mesh id uploads again.
    r.C().Mesh().mesh_id += 1;
    r.Frame();
    EXPECT_EQ(r.log.Count("UploadMesh"), 2u);
    // Hiding the split keeps the renderer.
    WinOf(r.C()).inspector.inspector_show_3d = false;
    r.Frame();
    EXPECT_NE(WinOf(r.C()).inspector.inspector_renderer3d, nullptr);
    EXPECT_EQ(r.log.destroyed, 0);
}

TEST(UVInspector, ShrinkingChannelListClampsTheInspectedSet) {
    InspectorRig r;
    // With two sets, index 7 is clamped to 1, and after the list shrinks to one set it becomes 0.
    // The clamped value is written back to the field.
    WinOf(r.C()).inspector.inspector_channel = 7;
    r.Frame();
    EXPECT_EQ(WinOf(r.C()).inspector.inspector_channel, 1u);
    r.C().Mesh().uv_channels.resize(1);
    r.Frame();
    EXPECT_EQ(WinOf(r.C()).inspector.inspector_channel, 0u);
}

TEST(UVInspector, ResetViewFramesTheTileInThePaneSize) {
    InspectorRig r;
    r.Frame();
    r.Frame();
    const std::array<float, 2> pane = WinOf(r.C()).inspector.inspector_pane_size;
    // The pane must be wider than 320, or the last check could not tell its framing from the fixed
    // one.
    ASSERT_GT(pane[0], 320.0f);
    WinOf(r.C()).inspector.inspector_camera2d.Pan(123.0f, -45.0f);
    // No frame is drawn after the reset, so the camera must be framed from the pane size stored by
    // the earlier frames.
    r.C().ResetInspectorView();
    ImVec2 pan;
    float zoom = 0;
    Camera2D::ComputeFrameBounds(0, 1, 0, 1, ImVec2(pane[0], pane[1]), pan, zoom);
    EXPECT_FLOAT_EQ(WinOf(r.C()).inspector.inspector_camera2d.zoom, zoom);
    EXPECT_FLOAT_EQ(WinOf(r.C()).inspector.inspector_camera2d.pan.x, pan.x);
    EXPECT_FLOAT_EQ(WinOf(r.C()).inspector.inspector_camera2d.pan.y, pan.y);
    Camera2D::ComputeFrameBounds(0, 1, 0, 1, ImVec2(320, 320), pan, zoom);
    EXPECT_NE(WinOf(r.C()).inspector.inspector_camera2d.pan.x, pan.x) << "not the fixed 320 x 320 framing";
}

// The 2D pane frames the tile on its own size the first time the window
// shows it, and again each time it opens; a long backend name does not push
// the 3D pane's label past the pane.
TEST(UVInspector, PanesOpenCentredAndTheirLabelsFit) {
    InspectorRig r;
    r.device.backend_name = "OpenGL 4.5 Core (llvmpipe (LLVM 15.0.6, 256 bits)) on a long device name";
    auto expectCentred = [&](const char* what) {
        const std::array<float, 2> pane = WinOf(r.C()).inspector.inspector_pane_size;
        ImVec2 pan;
        float zoom = 0;
        Camera2D::ComputeFrameBounds(0, 1, 0, 1, ImVec2(pane[0], pane[1]), pan, zoom);
        EXPECT_FLOAT_EQ(WinOf(r.C()).inspector.inspector_camera2d.zoom, zoom) << what;
        EXPECT_FLOAT_EQ(WinOf(r.C()).inspector.inspector_camera2d.pan.x, pan.x) << what;
        EXPECT_FLOAT_EQ(WinOf(r.C()).inspector.inspector_camera2d.pan.y, pan.y) << what;
    };
    r.Frame();
    expectCentred("first frame");
    WinOf(r.C()).inspector.inspector_camera2d.Pan(123.0f, -45.0f);
    r.Frame();
    WinOf(r.C()).inspector.inspector_open = false;
    // The inspector has to run once while closed; otherwise the flag would be true again before
    // any code saw it change.
    r.Frame();
    WinOf(r.C()).inspector.inspector_open = true;
    r.Frame();
    expectCentred("opened again");

    // Only one frame has been drawn since reopening, and Pane needs a second.
    r.Frame();
    ImGuiWindow* p3 = r.Pane("##Extra3DPane");
    ASSERT_NE(p3, nullptr);
    ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor("accent_secondary");
    c.w = 0.94f;
    // The label's vertices are picked out by their packed colour, so this colour and alpha must
    // match what the pane draws with. The drawn count keeps the overflow check from passing when
    // nothing matches.
    const uint32_t label = vesk_uv::ui::PackRGBA8(c);
    int drawn = 0, past = 0;
    for (const ImDrawVert& v : p3->DrawList->VtxBuffer) {
        if (v.col != label) continue;
        ++drawn;
        past += v.pos.x > p3->Pos.x + p3->Size.x;
    }
    EXPECT_GT(drawn, 0) << "the label is drawn";
    EXPECT_EQ(past, 0) << "the label ends inside the pane";
}

TEST(UVInspector, WheelIn3DPaneFollowsTheInvertSetting) {
    InspectorRig r;
    r.Frame();
    r.Frame();
    ImGuiWindow* p3 = r.Pane("##Extra3DPane");
    ASSERT_NE(p3, nullptr);
    const ImVec2 inside(p3->Pos.x + 0.5f * p3->Size.x, p3->Pos.y + 0.5f * p3->Size.y);
    // Hovers without the wheel first, so the wheel step is the only input that differs between d0
    // and d1.
    r.Frame(inside);
    const float d0 = WinOf(r.C()).inspector.inspector_camera3d.distance;
    r.Frame(inside, 1.0f);
    const float d1 = WinOf(r.C()).inspector.inspector_camera3d.distance;
    EXPECT_LT(d1, d0) << "wheel up zooms in";
    // The canvas holds a pointer to these settings, so the change applies on the next frame. The
    // result is compared with d1, the distance just before this step.
    r.settings.cam_invert_zoom = true;
    r.Frame(inside, 1.0f);
    EXPECT_GT(WinOf(r.C()).inspector.inspector_camera3d.distance, d1) << "inverted: wheel up zooms out";
}
