// The UV editor's import preview on a headless OpenGL context: a mesh read
// but not yet taken in is shown from the next frame, framed as taking it in
// will frame it, with the fill its full image will have, until the mesh is
// taken in or the preview is cleared.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "mesh_builders.h"
#include "pixels_that_differ.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "tests/editor/view_rig.h"

using plyra::test::PixelsThatDiffer;

namespace {

std::vector<uint8_t> Image(UVCanvas& c) {
    std::vector<uint8_t> px;
    EXPECT_TRUE(static_cast<vesk_uv::render::OpenGLRenderer2D*>(WinOf(c).view.renderer2d.get())->ReadColorTarget(px));
    return px;
}

}  // namespace

TEST(UVCanvasImportPreviewGL, ShownFramedAndEndedAsTheMeshIsTakenIn) {
    vesk_uv::render::OpenGLContext ctx;
    ASSERT_TRUE(ctx.Init(nullptr, 8, 8)) << ctx.GetLastInitError();
    plyra::test::ViewRig view;
    UVCanvas& c = view.Canvas();
    ASSERT_TRUE(c.Init(&ctx));
    // The fill alone: the wire and the island borders need the topology and
    // come with the full image only.
    WinOf(c).view.wireframe_mode = 0;
    WinOf(c).view.show_borders = false;
    view.Wait(2);
    const Camera2D heldCamera = WinOf(c).view.camera;
    const std::vector<uint8_t> held = Image(c);

    // A layout framed elsewhere than the held one.
    SharedMesh read = plyra::test::MakeGrid(40, 20);
    for (size_t i = 0; i < read.uvs.size(); i += 2) {
        read.uvs[i] = 0.3f + 1.6f * read.uvs[i];
        read.uvs[i + 1] = 0.1f + 0.7f * read.uvs[i + 1];
    }
    ASSERT_TRUE(c.ShowImportPreview(read));
    EXPECT_TRUE(c.ImportPreviewShown());
    EXPECT_TRUE(c.ViewImageInProgress());
    view.Frame({});
    EXPECT_TRUE(c.WasViewportRenderedThisFrame());
    EXPECT_TRUE(c.ViewImageInProgress()) << "the full image is still to come";
    const Camera2D previewCamera = WinOf(c).view.camera;
    EXPECT_NE(previewCamera.zoom, heldCamera.zoom);
    const std::vector<uint8_t> preview = Image(c);
    EXPECT_GT(PixelsThatDiffer(preview, held), 1000);

    // Taken in as the scene takes a mesh: the preview ends at once.
    view.rig.selection.BuildTopology(read, false);
    SharedMesh taken = read;
    c.TakeMeshBeside(std::move(taken), true, [] {}, [] {});
    EXPECT_FALSE(c.ImportPreviewShown());
    view.Wait(3);
    EXPECT_FALSE(c.ViewImageInProgress());
    EXPECT_EQ(WinOf(c).view.camera.pan.x, previewCamera.pan.x);
    EXPECT_EQ(WinOf(c).view.camera.pan.y, previewCamera.pan.y);
    EXPECT_EQ(WinOf(c).view.camera.zoom, previewCamera.zoom);
    const std::vector<uint8_t> full = Image(c);
    EXPECT_EQ(PixelsThatDiffer(full, preview), 0) << "the preview's fill is the full image's";

    // Cleared: the view's own mesh again, as it was.
    SharedMesh other = plyra::test::MakeGrid(8, 8);
    ASSERT_TRUE(c.ShowImportPreview(other));
    view.Frame({});
    EXPECT_TRUE(c.ViewImageInProgress());
    EXPECT_GT(PixelsThatDiffer(Image(c), full), 1000);
    c.ClearImportPreview();
    EXPECT_FALSE(c.ImportPreviewShown());
    EXPECT_FALSE(c.ViewImageInProgress());
    WinOf(c).view.camera = previewCamera;
    view.Wait(2);
    EXPECT_EQ(PixelsThatDiffer(Image(c), full), 0);

    // What it can not show is refused and changes nothing.
    EXPECT_FALSE(c.ShowImportPreview(SharedMesh{}));
    EXPECT_FALSE(c.ViewImageInProgress());
    c.Cleanup();
}
