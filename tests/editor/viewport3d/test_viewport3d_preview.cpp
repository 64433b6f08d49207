// The 3D view's import preview with a recording renderer: the camera it
// sets is the one the scene's intake and FrameAll give, the view reports an
// image in progress while it shows, and UpdateMesh and ClearImportPreview
// end it; a mesh it cannot show changes nothing.
#include <gtest/gtest.h>

#include "tests/editor/viewport3d_frame_rig.h"

using plyra::test::Viewport3DFrameRig;

namespace {

// A bumpy grid away from the origin, with a second object that is hidden.
SharedMesh PreviewMesh(bool hideSecond) {
    plyra::test::GridOptions opt;
    opt.height = [](int x, int y) { return 0.3 * std::sin(0.7 * x) * std::cos(0.4 * y); };
    SharedMesh m = plyra::test::MakeGrid(12, 8, opt);
    MeshTopology3D* t = m.EditTopology();
    for (size_t i = 0; i < t->positions.size(); i += 3) t->positions[i] += 5.0f;
    m.SealTopology();
    if (hideSecond) {
        m.EnsureDefaultObjectInitialized();
        MeshObjectSlice second = m.objects[0];
        m.objects[0].poly_count = 48;
        second.id = 1;
        second.poly_first = 48;
        second.poly_count = m.P - 48;
        second.visible = 0;
        m.objects.push_back(second);
        m.RefreshObjectCache();
    }
    return m;
}

void ExpectSameCamera(const Camera3D& a, const Camera3D& b) {
    EXPECT_FLOAT_EQ(a.target.x, b.target.x);
    EXPECT_FLOAT_EQ(a.target.y, b.target.y);
    EXPECT_FLOAT_EQ(a.target.z, b.target.z);
    EXPECT_FLOAT_EQ(a.distance, b.distance);
    EXPECT_FLOAT_EQ(a.yaw, b.yaw);
    EXPECT_FLOAT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(a.hasSceneBounds, b.hasSceneBounds);
    EXPECT_FLOAT_EQ(a.sceneRadius, b.sceneRadius);
}

TEST(Viewport3DPreview, FramedAsTheIntakeAndFrameAllFrameTheMesh) {
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "second object hidden" : "all shown");
        const SharedMesh read = PreviewMesh(hide);
        Viewport3DFrameRig rig;
        rig.view->camera.SetOrbitAngles(35.0f, 25.0f);
        ASSERT_TRUE(rig.view->ShowImportPreview(read));
        const Camera3D previewed = rig.view->camera;
        // The shell's intake: the view takes the mesh keeping the view, then frames it.
        rig.view->UpdateMesh(read, true);
        rig.view->FrameAll();
        ExpectSameCamera(previewed, rig.view->camera);
        if (hide) {
            // The hidden object's rows (y 4 to 8) are not framed.
            EXPECT_LT(previewed.target.y, 3.0f);
        }
    }
}

TEST(Viewport3DPreview, ShowsUntilUpdateMeshOrClear) {
    const SharedMesh read = PreviewMesh(false);
    Viewport3DFrameRig rig;
    EXPECT_FALSE(rig.view->ImageInProgress());
    ASSERT_TRUE(rig.view->ShowImportPreview(read));
    // The view was drawn in the last frame: the image is started at its size.
    EXPECT_EQ(rig.log.previewWidth, rig.view->frameWidth);
    EXPECT_EQ(rig.log.previewHeight, rig.view->frameHeight);
    rig.log.calls.clear();
    rig.Frame();
    EXPECT_TRUE(rig.view->ImportPreviewShown());
    EXPECT_TRUE(rig.view->ImageInProgress());
    EXPECT_EQ(rig.log.Count("RenderScene"), 1u);
    // Nothing of the view's own mesh is synchronised over the preview.
    EXPECT_EQ(rig.log.Count("UpdateUVMetrics"), 0u);
    EXPECT_EQ(rig.log.Count("UpdateLiveWireLines"), 0u);
    rig.view->UpdateMesh(read, true);
    EXPECT_FALSE(rig.view->ImportPreviewShown());
    EXPECT_FALSE(rig.view->ImageInProgress());

    ASSERT_TRUE(rig.view->ShowImportPreview(read));
    EXPECT_TRUE(rig.view->ImageInProgress());
    rig.view->ClearImportPreview();
    EXPECT_FALSE(rig.view->ImportPreviewShown());
    EXPECT_FALSE(rig.view->ImageInProgress());
    EXPECT_EQ(rig.log.Count("ClearImportPreview"), 1u);
}

TEST(Viewport3DPreview, AMeshItCannotShowChangesNothing) {
    Viewport3DFrameRig rig;
    rig.view->camera.SetOrbitAngles(10.0f, 20.0f);
    const Camera3D before = rig.view->camera;
    // No vertices; no finite position.
    SharedMesh empty;
    EXPECT_FALSE(rig.view->ShowImportPreview(empty));
    SharedMesh nan = PreviewMesh(false);
    MeshTopology3D* t = nan.EditTopology();
    for (float& x : t->positions) x = NAN;
    nan.SealTopology();
    EXPECT_FALSE(rig.view->ShowImportPreview(nan));
    ExpectSameCamera(before, rig.view->camera);
    EXPECT_FALSE(rig.view->ImageInProgress());
    // A view without a renderer.
    Viewport3DFrameRig bare(plyra::test::MakeCube(), false);
    EXPECT_FALSE(bare.view->ShowImportPreview(PreviewMesh(false)));
}

}  // namespace
