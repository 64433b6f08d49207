// The 3D view's document: renderer lifecycle, taking in meshes, sharing the
// mesh with the UV editor, shading presets and the camera framing.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "editor/viewport3d/viewport3d.h"
#include "tests/editor/editor_fixtures.h"
#include "mesh_builders.h"
#include "tests/editor/recording_renderer_3d.h"
#include "ui/settings/app_settings.h"

using plyra::test::MakeMesh;
using plyra::test::Render3DLog;
using plyra::test::RecordingDevice;

namespace {

// Two quads side by side spanning x 0..4, y 0..2, z 0.
SharedMesh Strip(uint32_t id) {
    // Vertices 0 to 2 run along y = 0 and 3 to 5 above them at y = 2, so the two quads share edge
    // 1-4. The box centre is (2, 1, 0) and the longest side 4; the framing tests below count on
    // both.
    SharedMesh m = MakeMesh({0, 0, 0, 2, 0, 0, 4, 0, 0, 0, 2, 0, 2, 2, 0, 4, 2, 0}, {{0, 1, 4, 3}, {1, 2, 5, 4}});
    m.mesh_id = id;
    return m;
}

// A box 10 units long on x, centred at x = 20.
SharedMesh FarBox(uint32_t id) {
    // One quad lying at z = -1, so the box has no depth and its centre is (20, 0, -1), not the
    // origin of z.
    SharedMesh m = MakeMesh({15, -1, -1, 25, -1, -1, 25, 1, -1, 15, 1, -1}, {{0, 1, 2, 3}});
    m.mesh_id = id;
    return m;
}

// The tolerance is absolute. A failure in here is reported at these lines and not at the caller's,
// so look at the test's name to find the call.
void ExpectTarget(const Camera3D& c, float x, float y, float z) {
    EXPECT_NEAR(c.target.x, x, 1e-4f);
    EXPECT_NEAR(c.target.y, y, 1e-4f);
    EXPECT_NEAR(c.target.z, z, 1e-4f);
}

}  // namespace

// A view built on null holds an empty mesh of its own, so view.mesh can be dereferenced from the
// start. An empty update has no box to frame and must leave the camera as it was.
TEST(Viewport3DDocument, NullMeshAndEmptyUpdateSetNoBounds) {
    Viewport3D view(nullptr);
    ASSERT_NE(view.mesh, nullptr);
    EXPECT_EQ(view.mesh->topology, SharedMesh::EmptyTopology());
    const Camera3D before = view.camera;
    view.UpdateMesh(SharedMesh{}, false);
    EXPECT_FALSE(view.camera.hasSceneBounds);
    ExpectTarget(view.camera, before.target.x, before.target.y, before.target.z);
    EXPECT_FLOAT_EQ(view.camera.distance, before.distance);
}

TEST(Viewport3DDocument, FirstMeshFramesLaterMeshRecentresSameGeometryKeepsBounds) {
    // The log comes before the device and the view because locals die in reverse order: the view's
    // destructor cleans up a renderer it still holds, and that is recorded in the log.
    Render3DLog log;
    RecordingDevice dev(&log);
    Viewport3D view(nullptr);
    ASSERT_TRUE(view.Init(&dev));
    EXPECT_EQ(log.Count("UploadMesh"), 0u);  // nothing to upload yet

    view.UpdateMesh(Strip(1), false);
    EXPECT_EQ(log.Count("UploadMesh"), 1u);
    EXPECT_TRUE(view.camera.hasSceneBounds);
    ExpectTarget(view.camera, 2.0f, 1.0f, 0.0f);
    // Framing sets the distance to 1.8 times the longest side of the box: x spans 4 and y spans 2,
    // so 1.8 * 4 = 7.2.
    EXPECT_NEAR(view.camera.distance, 1.8f * 4.0f, 1e-4f);
    EXPECT_EQ(view.lastMeshId, 1u);
    EXPECT_EQ(view.lastVertexCount, 6u);

    // Another mesh id: re-centred, angles and distance kept, bounds replaced.
    view.camera.SetOrbitAngles(10.0f, 20.0f);
    // Framing the next mesh, 10 long, would give 1.8 * 10 = 18, so a distance still at 5 shows
    // that it was recentred without being framed.
    view.camera.SetDistance(5.0f);
    const float radiusBefore = view.camera.sceneRadius;
    view.UpdateMesh(FarBox(2), false);
    ExpectTarget(view.camera, 20.0f, 0.0f, -1.0f);
    EXPECT_FLOAT_EQ(view.camera.yaw, 10.0f);
    EXPECT_FLOAT_EQ(view.camera.pitch, 20.0f);
    EXPECT_FLOAT_EQ(view.camera.distance, 5.0f);
    EXPECT_NE(view.camera.sceneRadius, radiusBefore);
    EXPECT_NEAR(view.camera.sceneCenter.x, 20.0f, 1e-4f);

    // The same object again: full upload, bounds untouched.
    view.camera.sceneRadius = 123.0f;
    // The radius of 123 is a marker that this mesh's box would not give, so recomputed bounds
    // would show. The argument refers to the mesh the view already holds, so source and
    // destination are one object here.
    view.UpdateMesh(*view.mesh, true);
    EXPECT_EQ(log.Count("UploadMesh"), 3u);
    EXPECT_FLOAT_EQ(view.camera.sceneRadius, 123.0f);
    ExpectTarget(view.camera, 20.0f, 0.0f, -1.0f);
}

TEST(Viewport3DDocument, UpdateMeshResetsInteractionStateAndUploadsSelection) {
    Render3DLog log;
    RecordingDevice dev(&log);
    SelectionState sel;
    Viewport3D view(nullptr);
    view.selection = &sel;
    view.Init(&dev);
    // Each field set below gets a value the update has to change. Hover, waypoint and highlight
    // indexes and the projected points belong to the old mesh and would point at wrong elements of
    // the new one.
    view.hoverEdge = 3;
    view.liveWireHoverWaypoint = 1;
    view.projectedVerts.resize(4);
    view.projectionDirty = false;
    view.uvMetricsDirty = true;
    view.flyActive = true;
    view.highlightFace = 1;
    view.UpdateMesh(Strip(4), true);
    EXPECT_EQ(view.hoverEdge, -1);
    EXPECT_EQ(view.liveWireHoverWaypoint, -1);
    EXPECT_TRUE(view.projectedVerts.empty());
    EXPECT_TRUE(view.projectionDirty);
    EXPECT_FALSE(view.uvMetricsDirty);
    EXPECT_FALSE(view.flyActive);  // new geometry stops the fly-to
    EXPECT_EQ(view.highlightFace, -1);
    // The count runs from the start of the test, so Init on the empty mesh and the update together
    // send the selection once.
    EXPECT_EQ(log.Count("UpdateSelection"), 1u);
}

TEST(Viewport3DDocument, NonFinitePositionsAreLeftOutOfEveryBox) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    SharedMesh m = MakeMesh({0, 0, 0, 2, 0, 0, nan, 5, 5, 2, 2, inf, 0, 2, 0}, {{0, 1, 4}, {1, 2, 3}});
    m.mesh_id = 5;
    Viewport3D view(nullptr);
    view.UpdateMesh(m, false);
    EXPECT_TRUE(std::isfinite(view.camera.sceneRadius));
    // A point with one bad coordinate is dropped whole. Vertices 0, 1 and 4 remain, spanning 0..2
    // on x and y. Had vertex 2 lost just its NaN x, its y and z of 5 would have moved the centre
    // to y = 2.5 and z = 2.5.
    ExpectTarget(view.camera, 1.0f, 1.0f, 0.0f);
    EXPECT_TRUE(std::isfinite(view.camera.distance));

    // Nothing finite at all: the camera stays where it was.
    SharedMesh bad = MakeMesh({nan, 0, 0, inf, 1, 0, 0, nan, 1}, {{0, 1, 2}});
    bad.mesh_id = 6;
    Viewport3D fresh(nullptr);
    const Camera3D before = fresh.camera;
    fresh.UpdateMesh(bad, false);
    EXPECT_FALSE(fresh.camera.hasSceneBounds);
    ExpectTarget(fresh.camera, before.target.x, before.target.y, before.target.z);
    EXPECT_FLOAT_EQ(fresh.camera.distance, before.distance);
    // Explicit framing calls meet the same lack of a box: the distance must stay put and the
    // target must stay finite.
    fresh.FrameAll();
    fresh.CenterOrbitOnMesh();
    EXPECT_FLOAT_EQ(fresh.camera.distance, before.distance);
    EXPECT_TRUE(std::isfinite(fresh.camera.target.x));
}

TEST(Viewport3DDocument, RendererLifecycleCleansUpEveryHeldRenderer) {
    Render3DLog log;
    RecordingDevice dev(&log);
    {
        // The inner scope ends the view's life while the log is still there to be read, so the
        // destructor's own cleanup can be counted.
        Viewport3D view(std::make_shared<SharedMesh>(Strip(1)));
        ASSERT_TRUE(view.Init(&dev));
        EXPECT_EQ(log.Count("UploadMesh"), 1u);
        EXPECT_EQ(view.lastMeshId, 1u);
        // A second Init releases the first renderer's GPU objects.
        ASSERT_TRUE(view.Init(&dev));
        EXPECT_EQ(log.cleanups, 1);
        EXPECT_EQ(log.destroyed, 1);
        view.Cleanup();
        EXPECT_EQ(log.cleanups, 2);
        // Both pointers are cleared, so neither the next Init nor the destructor cleans the same
        // renderer twice. The three cleanups in all come from the second Init, this Cleanup and
        // the destructor.
        EXPECT_EQ(view.renderer, nullptr);
        EXPECT_EQ(view.graphicsContext, nullptr);
        // Without a renderer the mesh is still taken in.
        view.UpdateMesh(FarBox(2), true);
        EXPECT_EQ(view.lastMeshId, 2u);
        // Still the two uploads of the first two Inits. The mesh taken in without a renderer is
        // uploaded by the next Init, which makes three.
        EXPECT_EQ(log.Count("UploadMesh"), 2u);
        ASSERT_TRUE(view.Init(&dev));
        EXPECT_EQ(log.Count("UploadMesh"), 3u);
    }
    // Destroyed while still holding a renderer: it is cleaned up too.
    EXPECT_EQ(log.cleanups, 3);
    EXPECT_EQ(log.destroyed, 3);

    // From here the device makes no 3D renderer. Init must report that with false, as it does for
    // a null device.
    dev.make3d = false;
    Viewport3D none(nullptr);
    EXPECT_FALSE(none.Init(&dev));
    EXPECT_FALSE(none.Init(nullptr));
}

TEST(Viewport3DDocument, InitLoadsTheSettingsNormalMap) {
    Render3DLog log;
    RecordingDevice dev(&log);
    vesk_uv::AppSettings settings;
    // The bytes C3 B6 are one character in UTF-8, U+00F6. The path has to be decoded into the wide
    // string; widening it byte by byte would give two characters. The hex escape ends before the
    // r, which is no hex digit.
    settings.normal_map_path = "/tmp/n\xC3\xB6rmal.png";
    Viewport3D view(nullptr);
    view.settings = &settings;
    view.Init(&dev);
    EXPECT_EQ(log.Count("LoadNormalMapFromFileW"), 1u);
    EXPECT_EQ(log.normalMapPath, L"/tmp/n\u00f6rmal.png");

    // Text that is not UTF-8 (a lone continuation byte, a truncated
    // sequence, an encoded surrogate) is ignored; so is an empty path.
    for (const char* bad : {"/tmp/\x80.png", "/tmp/\xC3", "/tmp/\xED\xA0\x80.png", ""}) {
        // The view keeps a pointer to the settings and reads the path at each Init, so changing
        // the string and calling Init again is enough. The log is never reset, so the count stays
        // at the 1 of the good path.
        settings.normal_map_path = bad;
        view.Init(&dev);
    }
    EXPECT_EQ(log.Count("LoadNormalMapFromFileW"), 1u);
}

TEST(Viewport3DDocument, UnlinkingGivesAPrivateCopyRelinkingShares) {
    plyra::test::EditorRig rig;
    Viewport3D& view = *rig.view;
    view.SetUVCanvas(rig.canvas.get());
    EXPECT_EQ(view.mesh, rig.canvas->MeshPtr());

    view.SetUVCanvas(nullptr);
    EXPECT_NE(view.mesh.get(), rig.canvas->MeshPtr().get());
    EXPECT_EQ(view.mesh->V, rig.Mesh().V);
    // Writing seams into the editor's mesh shows that the copy is independent: with a mesh still
    // shared, both sides would change and compare equal.
    rig.Mesh().seams.assign(rig.Mesh().E, 1);
    EXPECT_NE(view.mesh->seams, rig.Mesh().seams);

    // A sole owner keeps its mesh.
    SharedMesh* own = view.mesh.get();
    view.SetUVCanvas(nullptr);
    EXPECT_EQ(view.mesh.get(), own);

    view.SetUVCanvas(rig.canvas.get());
    EXPECT_EQ(view.mesh.get(), rig.canvas->MeshPtr().get());
}

TEST(Viewport3DDocument, UpdateMeshAdoptsTheLinkedEditorsMesh) {
    plyra::test::EditorRig rig;
    Viewport3D view(nullptr);
    // The field is set directly, without SetUVCanvas, so the view still holds its own empty mesh
    // and UpdateMesh itself has to switch to the editor's object.
    view.canvas = rig.canvas.get();
    // The mesh arrives as a reference, yet the view must end up sharing the editor's pointer and
    // not a copy, or later edits in one would not appear in the other. The linked editor is also
    // marked for a redraw.
    view.UpdateMesh(rig.Mesh(), false);
    EXPECT_EQ(view.mesh.get(), rig.canvas->MeshPtr().get());
    EXPECT_TRUE(DocOf(*rig.canvas).marks.overlay_buffers_dirty);
    EXPECT_TRUE(DocOf(*rig.canvas).marks.redraw_requested);
}

TEST(Viewport3DDocument, ShadingPresetsRoundTripWithTheirSettings) {
    struct Case {
        int preset;
        int startMode;
        vesk_uv::render::ShadingMode shading;
        int overlay;
        bool texture;
        // Preset 1 has two rows because its result depends on the start: mode 0 becomes 2, while
        // mode 1 is kept. Presets 2 and 3 leave mode 3 alone, so the user's texture mode survives
        // a visit to them.
        int modeAfter;
    };
    const Case cases[] = {
        {0, 0, vesk_uv::render::ShadingMode::Shaded, 0, true, 3},
        {1, 0, vesk_uv::render::ShadingMode::Shaded, 0, true, 2},
        {1, 1, vesk_uv::render::ShadingMode::Shaded, 0, true, 1},
        {2, 3, vesk_uv::render::ShadingMode::Shaded, 1, true, 3},
        {3, 3, vesk_uv::render::ShadingMode::ShadedWireframe, 0, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Render3DLog log;  // outlives the view's renderer
        RecordingDevice dev(&log);
        plyra::test::EditorRig rig;
        vesk_uv::AppSettings settings;
        settings.texture_display_mode = c.startMode;
        Viewport3D& view = *rig.view;
        view.SetUVCanvas(rig.canvas.get());
        view.settings = &settings;
        view.Init(&dev);
        // Set by hand so that the check below proves the preset clears it, also for presets that
        // send no metrics.
        view.uvMetricsDirty = true;
        view.SetShadingPreset(c.preset);
        EXPECT_EQ(view.shadingMode, c.shading);
        EXPECT_EQ(view.overlayMode, c.overlay);
        EXPECT_EQ(WinOf(*rig.canvas).view.overlay_mode, c.overlay);
        EXPECT_EQ(settings.show_texture_3d, c.texture);
        EXPECT_EQ(settings.texture_display_mode, c.modeAfter);
        EXPECT_FALSE(view.uvMetricsDirty);
        EXPECT_EQ(view.GetShadingPreset(), c.preset);
        // Tangents are sent for preset 0 and UV metrics for preset 2. The log is new in each
        // round, and the counts include whatever linking and Init sent.
        EXPECT_EQ(log.Count("UpdateTangents"), c.preset == 0 ? 1u : 0u);
        EXPECT_EQ(log.Count("UpdateUVMetrics"), c.preset == 2 ? 1u : 0u);
        // This test loads no normal map, so even preset 0 leaves the mode at 0. The loaded case
        // has its own test below.
        EXPECT_EQ(settings.normal_map_mode, 0);
    }
}

// The Texel and Winding overlays hide the textures: the preset combo then
// names the overlay, not "Textured + Normal" beside "Tex 3D: OFF".
TEST(Viewport3DDocument, ThePresetComboNamesAnOverlayThatHidesTheTextures) {
    plyra::test::EditorRig rig;
    vesk_uv::AppSettings settings;
    settings.show_texture_3d = true;
    settings.texture_display_mode = 3;
    Viewport3D& view = *rig.view;
    view.SetUVCanvas(rig.canvas.get());
    view.settings = &settings;
    // With sync on, the canvas's overlay decides; with it off, the view's own does. So {true, 1,
    // 0} reads as preset 2, while {false, 3, 0} ignores the canvas's 3 and stays preset 0.
    // Overlays 2 and 3 match no preset and give -1, so the label cannot come from the preset
    // number alone.
    const struct {
        bool sync;
        int canvas_overlay, view_overlay;
        int preset;
        const char* label;
    } cases[] = {
        {true, 0, 0, 0, "Textured + Normal"}, {true, 1, 0, 2, "Stretch Heatmap"},
        {true, 2, 0, -1, "Texel Heatmap"},    {true, 3, 0, -1, "Winding Heatmap"},
        {false, 3, 0, 0, "Textured + Normal"}, {false, 0, 3, -1, "Winding Heatmap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        settings.sync_3d_overlay = c.sync;
        WinOf(*rig.canvas).view.overlay_mode = c.canvas_overlay;
        view.overlayMode = c.view_overlay;
        EXPECT_EQ(view.GetShadingPreset(), c.preset);
        EXPECT_STREQ(view.ShadingPresetLabel(), c.label);
    }
}

TEST(Viewport3DDocument, TexturedPresetTurnsOnALoadedNormalMap) {
    Render3DLog log;
    RecordingDevice dev(&log);
    vesk_uv::AppSettings settings;
    Viewport3D view(std::make_shared<SharedMesh>(Strip(1)));
    view.settings = &settings;
    view.Init(&dev);
    log.hasNormalMap = true;
    view.SetShadingPreset(0);
    // Mode 0 is raised to 2, but a mode that is already on, such as 1 below, is kept.
    EXPECT_EQ(settings.normal_map_mode, 2);
    settings.normal_map_mode = 1;
    view.SetShadingPreset(0);
    EXPECT_EQ(settings.normal_map_mode, 1);
}

TEST(Viewport3DDocument, ShadingPresetWithoutSettings) {
    Viewport3D view(nullptr);
    // With no settings the texture flags cannot be read or stored, so the preset must round-trip
    // through the view's own shading and overlay fields.
    EXPECT_EQ(view.GetShadingPreset(), 3);
    view.SetShadingPreset(2);
    EXPECT_EQ(view.GetShadingPreset(), 2);
    view.SetShadingPreset(7);  // out of range reads as the last preset
    EXPECT_EQ(view.shadingMode, vesk_uv::render::ShadingMode::ShadedWireframe);
    EXPECT_EQ(view.GetShadingPreset(), 3);
}

TEST(Viewport3DDocument, InteractiveDragIncludesTheLiveWireTool) {
    SelectionState sel;
    Viewport3D view(nullptr);
    EXPECT_FALSE(view.IsInteractiveDragActive());
    view.selection = &sel;
    sel.shape_tool = SelectionShape::Wire;
    sel.element_mode = SelectionElement::Edge;
    EXPECT_TRUE(view.IsInteractiveDragActive());
    sel.element_mode = SelectionElement::Face;
    EXPECT_FALSE(view.IsInteractiveDragActive());
    // A held camera button counts by itself, whatever the tool and element mode; -1 stands for no
    // button.
    view.cameraDragButton = 2;
    EXPECT_TRUE(view.IsInteractiveDragActive());
}

// --- framing -------------------------------------------------------------

TEST(Viewport3DFraming, OneSelectedVertexIsPaddedByThreePercentOfTheDiagonal) {
    SelectionState sel;
    Viewport3D view(std::make_shared<SharedMesh>(Strip(1)));
    sel.BuildTopology(*view.mesh, false);
    view.selection = &sel;
    sel.SelectVert(4, true);
    view.FrameSelected();
    ExpectTarget(view.camera, 2.0f, 2.0f, 0.0f);
    const float diag = std::sqrt(4.0f * 4.0f + 2.0f * 2.0f);
    // A single vertex has a box of no size, which would put the camera at distance 0. The padding
    // goes on both sides: the diagonal is about 4.472, 3 percent of it 0.134, the padded side
    // 0.268 and the distance 0.483.
    EXPECT_NEAR(view.camera.distance, 1.8f * 2.0f * 0.03f * diag, 1e-4f);
}

TEST(Viewport3DFraming, HiddenSelectionFramesTheVisibleMesh) {
    SelectionState sel;
    Viewport3D view(std::make_shared<SharedMesh>(Strip(1)));
    sel.BuildTopology(*view.mesh, false);
    view.selection = &sel;
    sel.SelectPoly(1, true);
    sel.poly_hidden.assign(2, 0);
    sel.poly_hidden[1] = 1;
    // The mask is filled by hand here, so the count has to be set to match it.
    sel.hidden_poly_count = 1;
    view.FrameSelected();
    // Only the first quad (x 0..2) is visible.
    ExpectTarget(view.camera, 1.0f, 1.0f, 0.0f);
    // The visible quad is 2 by 2, giving 3.6; framing the whole strip would give 7.2.
    EXPECT_NEAR(view.camera.distance, 1.8f * 2.0f, 1e-4f);
}

TEST(Viewport3DFraming, EveryObjectInvisibleFramesAllVertices) {
    SharedMesh m = Strip(1);
    m.EnsureDefaultObjectInitialized();
    // Without an object the loop below would hide nothing and the test would pass without trying
    // the fallback.
    ASSERT_FALSE(m.objects.empty());
    for (auto& o : m.objects) o.visible = false;
    Viewport3D view(std::make_shared<SharedMesh>(m));
    view.FrameAll();
    ExpectTarget(view.camera, 2.0f, 1.0f, 0.0f);
}

TEST(Viewport3DFraming, FocusOnFaceGuardsAndHighlightFloor) {
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 5, 5, 5}, {{0, 1, 2}, {2, 3}});
    m.mesh_id = 1;
    Viewport3D view(std::make_shared<SharedMesh>(m));
    // Face 1 has two corners and so no area to look at; like an index out of range, it must start
    // no flight.
    view.FocusOnFace(1, 2.5f);  // two corners
    EXPECT_FALSE(view.flyActive);
    view.FocusOnFace(9, 2.5f);  // out of range
    EXPECT_FALSE(view.flyActive);
    view.FocusOnFace(0, 0.0f);
    EXPECT_TRUE(view.flyActive);
    EXPECT_EQ(view.highlightFace, 0);
    // A requested time of 0 is raised to 0.25 s, so that the highlight can be seen at all.
    EXPECT_FLOAT_EQ(view.highlightRemaining, 0.25f);
    // The goal is the centre of the face's box, (0.5, 0.5). The mean of the three corners would be
    // (0.667, 0.333).
    EXPECT_NEAR(view.flyToTarget.x, 0.5f, 1e-6f);
    EXPECT_NEAR(view.flyToTarget.y, 0.5f, 1e-6f);
    // The camera itself does not move until the fly-to steps.
    ExpectTarget(view.camera, 0.0f, 0.0f, 0.0f);
}

TEST(Viewport3DFraming, FlyToEasesOutClampsLongFramesAndStopsOnDrag) {
    Viewport3D view(std::make_shared<SharedMesh>(Strip(1)));
    view.FocusOnFace(1, 1.0f);
    const Vec3 from = view.flyFromTarget, to = view.flyToTarget;
    view.StepFlyTo(0.5f);  // counts as 0.1 s
    EXPECT_FLOAT_EQ(view.flyElapsed, 0.1f);
    // The flight lasts 0.28 s and eases out by a cubic: t = 0.357, and e = 1 - 0.643^3 = 0.734, so
    // about a third of the time covers nearly three quarters of the way.
    const float t = 0.1f / 0.28f;
    const float e = 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t);
    EXPECT_NEAR(view.camera.target.x, from.x + e * (to.x - from.x), 1e-4f);
    EXPECT_TRUE(view.flyActive);
    // A negative frame time adds nothing, so the flight cannot run backwards.
    view.StepFlyTo(-1.0f);
    EXPECT_FLOAT_EQ(view.flyElapsed, 0.1f);
    view.cameraDragButton = 2;
    const float x = view.camera.target.x;
    // The drag is checked before the camera is moved: the flight ends where it stands, and the
    // user's drag does not fight it.
    view.StepFlyTo(0.1f);
    EXPECT_FALSE(view.flyActive);
    EXPECT_FLOAT_EQ(view.camera.target.x, x);

    view.cameraDragButton = -1;
    view.FocusOnFace(1, 1.0f);
    // Three steps of 0.1 s pass the 0.28 s and must land on the goal without overshooting; two
    // would reach just 0.2 s.
    for (int i = 0; i < 3; ++i) view.StepFlyTo(0.1f);
    EXPECT_FALSE(view.flyActive);
    EXPECT_NEAR(view.camera.target.x, view.flyToTarget.x, 1e-4f);
    EXPECT_NEAR(view.camera.distance, view.flyToDistance, 1e-4f);
}

// The box of many points is found in parts on several threads: it is the
// box one walk finds, non-finite and hidden points left out, the parts'
// edges included.
TEST(Viewport3DFraming, BoxOfManyPointsEqualsOneWalk) {
    // The indexes used below fit parts of 65536 points: 65536 opens the second part and 131071
    // closes it, and 200001 leaves a short last part of 3393. With another part size they must
    // move too.
    const size_t n = 200001;
    std::vector<float> pos(3 * n);
    std::vector<uint8_t> hidden(n, 0);
    for (size_t v = 0; v < n; ++v)
        for (int a = 0; a < 3; ++a) pos[3 * v + size_t(a)] = float((v * 7919 + size_t(a) * 104729) % 100003) * 0.01f;
    // Extremes at a part's first and last point and at the very end.
    pos[3 * 65536] = -50.0f;
    // The filler values lie between 0 and about 1000, so -50, 2000 and -7 are the true extremes,
    // and losing one of these points changes the box.
    pos[3 * 131071 + 1] = 2000.0f;
    pos[3 * (n - 1) + 2] = -7.0f;
    pos[3 * 5] = std::numeric_limits<float>::quiet_NaN();
    pos[3 * 9 + 1] = std::numeric_limits<float>::infinity();
    // Hiding this point takes the -50 out of the masked run, while the other two extremes stay
    // visible.
    hidden[65536] = 1;
    // The casts give both entries one type; a bare nullptr beside a pointer would not let the
    // list's type be deduced.
    for (const uint8_t* mask : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(hidden.data())}) {
        Viewport3DBox walk;
        for (size_t v = 0; v < n; ++v)
            if (mask == nullptr || !mask[v]) walk.Add(pos.data() + 3 * v);
        const Viewport3DBox box = BoxOfPoints(pos.data(), n, mask);
        ASSERT_TRUE(box.any);
        for (int a = 0; a < 3; ++a) {
            // Exact comparison is right here: a minimum or maximum picks one of the inputs and
            // rounds nothing, so the split into parts cannot alter it.
            EXPECT_EQ(box.min[a], walk.min[a]) << a;
            EXPECT_EQ(box.max[a], walk.max[a]) << a;
        }
        EXPECT_EQ(box.min[0], mask == nullptr ? -50.0f : walk.min[0]);
        EXPECT_EQ(box.max[1], 2000.0f);
        EXPECT_EQ(box.min[2], -7.0f);
    }
    // With no points, any is false, and callers must test it before reading min and max.
    EXPECT_FALSE(BoxOfPoints(pos.data(), 0).any);
}
