// The UV view's import preview on a headless EGL context: a mesh shown before
// the view takes it in must leave the pixels the full image's fill leaves,
// end when asked or when a mesh is taken in, and refuse or show an empty
// layout for what it can not draw, never crash.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/selection/selection_state.h"
#include "gl_renderer_2d_fixture.h"
#include "mesh_builders.h"
#include "pixels_that_differ.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/uv2d/import_preview_lists_2d.h"
#include "ui/settings/app_settings.h"

namespace render = vesk_uv::render;
using plyra::test::MakeGrid;
using plyra::test::NudgeUVsAndMoveBlock;
using plyra::test::PixelsThatDiffer;
using plyra::test::UnitSquareCamera;

namespace {

struct View {
    Camera2D camera;
    int width = 64, height = 64;
    bool overlap = false, relief = true;
};

class ImportPreview2DTest : public plyra::test::GlRenderer2DFixture {
protected:
    // The full intake as the editor feeds it: the selection's topology, the
    // shaded display's light from its normals (one light without relief).
    static void TakeIn(render::OpenGLRenderer2D& r, const SharedMesh& m, SelectionState& sel, bool relief) {
        sel.BuildTopology(m, false);
        std::vector<float> light(m.P, 1.0f);
        if (relief)
            for (uint32_t p = 0; p < m.P; ++p)
                light[p] = render::ShadedPolygonLight2D(sel.poly_normals[p].x, sel.poly_normals[p].y,
                                                        sel.poly_normals[p].z);
        r.RebuildBuffers(m, &sel, light, {}, 0.001f, 3.0f, nullptr, false, false);
    }
    static std::vector<uint8_t> Draw(render::OpenGLRenderer2D& r, const View& v) {
        EXPECT_TRUE(r.EnsureRenderTarget(v.width, v.height));
        r.MarkRenderTargetDirty();
        r.Render2D(v.camera, v.width, v.height, render::kUVOverlayShaded, false, false, false, v.overlap, false,
                   v.relief, 10.24f, 2048.0f, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
        std::vector<uint8_t> img;
        EXPECT_TRUE(r.ReadColorTarget(img));
        return img;
    }
    static int Covered(const std::vector<uint8_t>& a) {
        int n = 0;
        for (size_t i = 3; i < a.size(); i += 4) n += a[i] != 0;
        return n;
    }
};

// A 48 x 48 grid whose corners are nudged off the pixel grid, a block moved
// over its neighbours (two layers), a flipped band, one corner not finite,
// a bumpy surface (each polygon its own light) and a second object hidden.
SharedMesh MakeBusyGrid() {
    plyra::test::GridOptions o;
    o.height = [](int x, int y) { return 0.02 * std::sin(0.7 * x) * std::cos(0.5 * y); };
    SharedMesh m = MakeGrid(48, 48, o);
    NudgeUVsAndMoveBlock(m);
    for (uint32_t l = 2000; l < 2400; ++l) m.uvs[2 * l] = 0.7f - 0.5f * m.uvs[2 * l];
    m.uvs[2 * 5001] = std::numeric_limits<float>::quiet_NaN();
    // Darts: corner 2 pulled past the diagonal 1-3, so that which diagonal
    // cuts the quad shows.
    for (uint32_t p = 500; p < 560; ++p)
        for (int k = 0; k < 2; ++k)
            m.uvs[2 * (4 * p + 2) + k] = 0.25f * m.uvs[2 * (4 * p + 2) + k] + 0.75f * m.uvs[2 * (4 * p) + k];
    m.EnsureDefaultObjectInitialized();
    MeshObjectSlice second = m.objects[0];
    const uint32_t half = m.P / 2;
    m.objects[0].poly_count = half;
    m.objects[0].loop_count = 4 * half;
    second.id = 1;
    second.poly_first = half;
    second.poly_count = m.P - half;
    second.loop_first = 4 * half;
    second.loop_count = m.L - 4 * half;
    second.visible = 0;
    m.objects.push_back(second);
    m.RefreshObjectCache();
    return m;
}

// Triangles, quads and n-gons (a concave one among them), UVs from the
// positions.
SharedMesh MakeMixedPolygons() {
    std::vector<float> pos;
    plyra::test::PolyList polys;
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 6; ++col) {
            const float cx = 0.08f + 0.16f * float(col), cy = 0.08f + 0.16f * float(row);
            const int kind = (row * 6 + col) % 4;
            const int n = kind == 0 ? 3 : kind == 1 ? 4 : kind == 2 ? 6 : 7;
            std::vector<int32_t> poly;
            for (int k = 0; k < n; ++k) {
                const float a = 6.2831853f * float(k) / float(n);
                // Every other corner of the seven-gon pulled in: concave.
                const float r = (n == 7 && k % 2 == 1) ? 0.03f : 0.07f;
                poly.push_back(int32_t(pos.size() / 3));
                pos.insert(pos.end(), {cx + r * std::cos(a), cy + r * std::sin(a), 0.01f * float(k % 3)});
            }
            polys.push_back(poly);
        }
    SharedMesh m = plyra::test::MakeMesh(pos, polys);
    m.uvs.clear();
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        m.uvs.push_back((*m.positions)[3 * size_t(v)]);
        m.uvs.push_back((*m.positions)[3 * size_t(v) + 1]);
    }
    return m;
}

}  // namespace

TEST_F(ImportPreview2DTest, APreviewLeavesTheFullImagesFillPixelForPixel) {
    // Whole (several triangles a pixel), half out of the view (corners
    // beyond it go to the rasteriser), near (triangles wider than the
    // laying pass takes), with and without the overlap stripes and relief,
    // laid down on the CPU team and by the compute pass.
    struct MeshCase {
        const char* name;
        SharedMesh mesh;
    } meshes[] = {{"busy grid", MakeBusyGrid()},
                  {"mixed polygons", MakeMixedPolygons()},
                  // Sides through pixel centres: the fill rule decides.
                  {"plain grid", MakeGrid(30, 10)}};
    struct ViewCase {
        const char* name;
        Camera2D camera;
        int width, height;
    } views[] = {{"whole", UnitSquareCamera(7.3f, 4.1f, 41.7f), 57, 49},
                 {"whole, on the pixel grid", UnitSquareCamera(4, 4, 56), 64, 64},
                 {"half out", UnitSquareCamera(-31.4f, -12.2f, 97.1f), 61, 53},
                 {"near", UnitSquareCamera(-40.0f, -200.0f, 300.0f), 64, 64}};
    for (MeshCase& mc : meshes) {
        SCOPED_TRACE(mc.name);
        for (bool relief : {true, false}) {
            SCOPED_TRACE(relief ? "relief" : "flat");
            SelectionState sel;
            auto full = Make();
            TakeIn(*full, mc.mesh, sel, relief);
            auto preview = Make();
            render::ImportPreviewLook2D look;
            look.relief = relief;
            for (bool team : {true, false}) {
                SCOPED_TRACE(team ? "laid on the team" : "laid by the compute pass");
                preview->Limits().previewOnTeam = team;
                ASSERT_TRUE(preview->ShowImportPreview(mc.mesh, look));
                for (const ViewCase& vc : views) {
                    SCOPED_TRACE(vc.name);
                    for (bool overlap : {false, true}) {
                        View v;
                        v.camera = vc.camera;
                        v.width = vc.width;
                        v.height = vc.height;
                        v.overlap = overlap;
                        v.relief = relief;
                        const std::vector<uint8_t> want = Draw(*full, v);
                        const std::vector<uint8_t> got = Draw(*preview, v);
                        EXPECT_TRUE(preview->LastFrameStats().wholeLaid);
                        EXPECT_GT(Covered(want), 50);
                        EXPECT_EQ(PixelsThatDiffer(want, got), 0) << "overlap " << overlap;
                    }
                }
            }
        }
    }
}

TEST_F(ImportPreview2DTest, TheListsAreTheSameAtAnyThreadCount) {
    // Several blocks of the pass, quads cut both ways.
    plyra::test::GridOptions o;
    o.height = [](int x, int y) { return 0.3 * std::sin(0.9 * x + 0.4 * y); };
    SharedMesh m = MakeGrid(160, 160, o);
    render::ImportPreviewLists2D one, many;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    ASSERT_TRUE(render::BuildImportPreviewLists2D(m, true, one));
    omp_set_num_threads(std::max(threads, 4));
    ASSERT_TRUE(render::BuildImportPreviewLists2D(m, true, many));
    omp_set_num_threads(threads);
    EXPECT_EQ(one.triangles, 2u * m.P);
    EXPECT_EQ(one.triangles, many.triangles);
    EXPECT_TRUE(std::equal(one.corners.begin(), one.corners.end(), many.corners.begin(), many.corners.end()));
    EXPECT_TRUE(std::equal(one.loopFlags.begin(), one.loopFlags.end(), many.loopFlags.begin(), many.loopFlags.end()));
    // The quads' form, at either count, names the same corners and flags.
    for (int t : {1, std::max(threads, 4)}) {
        omp_set_num_threads(t);
        render::ImportPreviewLists2D quads;
        ASSERT_TRUE(render::BuildImportPreviewLists2D(m, true, quads, true));
        ASSERT_TRUE(quads.quads);
        EXPECT_EQ(quads.triangles, one.triangles);
        int wrong = 0;
        for (uint64_t k = 0; k < quads.triangles; ++k) {
            uint32_t c[3];
            render::QuadTriangleCorners2D(quads.splitBits.data(), k, c);
            wrong += !std::equal(c, c + 3, one.corners.begin() + std::ptrdiff_t(3 * k));
            wrong += quads.polyFlags[k / 2] != one.loopFlags[one.corners[3 * k + 2]];
        }
        EXPECT_EQ(wrong, 0) << t << " threads";
    }
    omp_set_num_threads(threads);
}

TEST_F(ImportPreview2DTest, ThePreviewEndsWhenClearedOrWhenAMeshIsTakenIn) {
    SharedMesh held = MakeGrid(6, 6);
    SharedMesh read = MakeGrid(30, 10);
    for (float& uv : read.uvs) uv = 0.5f * uv + 0.2f;
    auto r = Make();
    SelectionState sel;
    TakeIn(*r, held, sel, true);
    View v;
    v.camera = UnitSquareCamera(4, 4, 56);
    const std::vector<uint8_t> heldImage = Draw(*r, v);
    EXPECT_FALSE(r->FrameInProgress());
    // Readying the programs shows nothing and changes nothing shown: the
    // next frame is not even drawn again.
    r->PrimeImportPreview();
    EXPECT_TRUE(r->ImportPreviewPrimed());
    EXPECT_FALSE(r->ImportPreviewShown());
    EXPECT_FALSE(r->FrameInProgress());
    r->Render2D(v.camera, v.width, v.height, render::kUVOverlayShaded, false, false, false, false, false, true,
                10.24f, 2048.0f, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
    EXPECT_FALSE(r->WasRenderedThisFrame());
    std::vector<uint8_t> afterPrime;
    ASSERT_TRUE(r->ReadColorTarget(afterPrime));
    EXPECT_EQ(PixelsThatDiffer(afterPrime, heldImage), 0);

    ASSERT_TRUE(r->ShowImportPreview(read, {}));
    EXPECT_TRUE(r->ImportPreviewShown());
    EXPECT_TRUE(r->FrameInProgress()) << "the full image is still to come";
    const std::vector<uint8_t> previewImage = Draw(*r, v);
    EXPECT_TRUE(r->WasRenderedThisFrame());
    EXPECT_EQ(r->ImportPreviewTriangles(), 2u * read.P);
    EXPECT_GT(PixelsThatDiffer(heldImage, previewImage), 100);
    // An unchanged frame is not drawn again.
    r->Render2D(v.camera, v.width, v.height, render::kUVOverlayShaded, false, false, false, false, false, true,
                10.24f, 2048.0f, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
    EXPECT_FALSE(r->WasRenderedThisFrame());

    r->ClearImportPreview();
    EXPECT_FALSE(r->ImportPreviewShown());
    EXPECT_FALSE(r->FrameInProgress());
    EXPECT_EQ(PixelsThatDiffer(Draw(*r, v), heldImage), 0) << "the held mesh is shown again";

    // Taking a mesh in ends it too, and shows that mesh's full image.
    ASSERT_TRUE(r->ShowImportPreview(read, {}));
    Draw(*r, v);
    SelectionState readSel;
    TakeIn(*r, read, readSel, true);
    EXPECT_FALSE(r->ImportPreviewShown());
    EXPECT_FALSE(r->FrameInProgress());
    EXPECT_EQ(PixelsThatDiffer(Draw(*r, v), previewImage), 0) << "the full fill of the mesh previewed";
}

TEST_F(ImportPreview2DTest, MeshesItCanNotDrawAreRefusedOrShownEmpty) {
    auto r = Make();
    View v;
    // Nothing to show: refused, nothing changed.
    EXPECT_FALSE(r->ShowImportPreview(SharedMesh{}, {}));
    EXPECT_FALSE(r->ImportPreviewShown());
    // A look other than the plain fill: refused.
    SharedMesh grid = MakeGrid(4, 4);
    render::ImportPreviewLook2D stretch;
    stretch.mode = render::kUVOverlayStretch;
    EXPECT_FALSE(r->ShowImportPreview(grid, stretch));
    vesk_uv::AppSettings byObject;
    byObject.color_by_object = true;
    render::ImportPreviewLook2D objects;
    objects.settings = &byObject;
    EXPECT_FALSE(r->ShowImportPreview(grid, objects));
    // No UVs read, every UV on one point, none finite: an empty layout, as
    // the full image shows them.
    SharedMesh noUVs = MakeGrid(4, 4);
    noUVs.uvs.clear();
    noUVs.has_uvs = 0;
    SharedMesh collapsed = MakeGrid(4, 4);
    std::fill(collapsed.uvs.begin(), collapsed.uvs.end(), 0.25f);
    SharedMesh notFinite = MakeGrid(4, 4);
    std::fill(notFinite.uvs.begin(), notFinite.uvs.end(), std::numeric_limits<float>::infinity());
    for (const SharedMesh* m : {&noUVs, &collapsed, &notFinite}) {
        ASSERT_TRUE(r->ShowImportPreview(*m, {}));
        EXPECT_EQ(Covered(Draw(*r, v)), 0);
        EXPECT_TRUE(r->WasRenderedThisFrame());
        r->ClearImportPreview();
    }
    // Polygons of fewer than three corners among the rest give no triangle.
    SharedMesh withPoints = plyra::test::MakeMeshFromPolys({{0, 1, 2, 3}, {4}, {5, 6}, {7, 8, 9}},
                                                            std::vector<float>(20, 0.0f));
    for (uint32_t l = 0; l < withPoints.L; ++l) {
        withPoints.uvs[2 * l] = 0.1f + 0.8f * float(l % 2);
        withPoints.uvs[2 * l + 1] = 0.1f + 0.8f * float((l / 2) % 2);
    }
    ASSERT_TRUE(r->ShowImportPreview(withPoints, {}));
    EXPECT_EQ(r->ImportPreviewTriangles(), 3u);
    Draw(*r, v);
    r->ClearImportPreview();
}
