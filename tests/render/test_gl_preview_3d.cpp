// The 3D renderer's import preview on a headless context: unclustered it
// draws the full image's pixels (on the render context and on its lane),
// clustered it covers the full image's surface without holes, it shows
// until UploadMesh or ClearImportPreview, and meshes it cannot show are
// refused without harm. The cut and the clustering do not depend on the
// thread count.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/mesh/shared_mesh.h"
#include "core/selection/camera3d.h"
#include "mesh_builders.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/opengl_context.h"
#include "render/gl3d/preview_triangles_3d.h"
#include "render/raster_paths.h"
#include "render/read_texture_rgba8.h"
#include "ui/settings/app_settings.h"

namespace render = vesk_uv::render;
using render::OpenGLRenderer3D;
using render::SceneDrawArgs;
using render::ShadingMode;

namespace {

constexpr uint64_t kNever = ~uint64_t(0);

SharedMesh WavyGrid(uint32_t n, bool cornerNormals, bool uvs = true) {
    plyra::test::GridOptions opt;
    opt.uvs = uvs;
    const double k = 6.0 / n;
    opt.height = [k, n](int x, int y) { return 0.08 * n * std::sin(k * x) * std::cos(0.7 * k * y); };
    SharedMesh m = plyra::test::MakeGrid(n, n, opt);
    if (cornerNormals) {
        MeshTopology3D* t = m.EditTopology();
        t->loop_normals.resize(3 * t->loop_verts.size());
        for (size_t c = 0; c < t->loop_verts.size(); ++c) {
            const float* p = &t->positions[3 * size_t(t->loop_verts[c])];
            const double nx = -0.5 * std::cos(k * p[0]), ny = 0.3 * std::sin(0.7 * k * p[1]);
            t->loop_normals[3 * c] = float(nx);
            t->loop_normals[3 * c + 1] = float(ny);
            t->loop_normals[3 * c + 2] = 1.0f;
        }
    }
    m.SealTopology();
    return m;
}

// A hexagon, a concave pentagon and a triangle side by side.
SharedMesh PolygonMix() {
    std::vector<float> pos;
    auto add = [&](float x, float y) {
        pos.insert(pos.end(), {x, y, 0.0f});
        return int32_t(pos.size() / 3 - 1);
    };
    plyra::test::PolyList polys;
    std::vector<int32_t> hex;
    for (int i = 0; i < 6; ++i) hex.push_back(add(std::cos(i * 1.0472f), std::sin(i * 1.0472f)));
    polys.push_back(hex);
    polys.push_back({add(1.5f, -1), add(3, -1), add(3, 1), add(2.2f, 0.1f), add(1.5f, 1)});
    polys.push_back({add(-3, -1), add(-1.5f, -1), add(-2.2f, 1)});
    return plyra::test::MakeMesh(pos, polys, {});
}

class GLPreview3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.Init(nullptr, 1, 1));
        for (auto* r : {&full, &preview}) {
            auto made = ctx.CreateRenderer3D();
            ASSERT_NE(made, nullptr);
            r->reset(static_cast<OpenGLRenderer3D*>(made.release()));
        }
        camera.SetOrbitAngles(-30.0f, 35.0f);
    }
    void TearDown() override {
        full.reset();
        preview.reset();
        ctx.Cleanup();
    }
    // The camera the view's FrameAll gives a mesh with every object shown.
    void Frame(const SharedMesh& m) {
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (size_t i = 0; i + 2 < m.positions->size(); i += 3)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], (*m.positions)[i + a]);
                hi[a] = std::max(hi[a], (*m.positions)[i + a]);
            }
        camera.SetSceneBounds(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
        camera.FocusOnBounds(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
    }
    std::vector<uint8_t> Read(OpenGLRenderer3D& r, int w, int h) {
        return render::ReadTextureRGBA8(ctx.Window().Procs(), GLuint(r.GetRenderTargetTexture()), w, h);
    }
    std::vector<uint8_t> FullImage(const SharedMesh& m, int w, int h) {
        full->UploadMesh(m, false, nullptr);
        full->RenderScene(camera, ShadingMode::Shaded, w, h, args);
        return Read(*full, w, h);
    }
    std::vector<uint8_t> PreviewImage(const SharedMesh& m, int w, int h, bool startAtCall = true) {
        EXPECT_TRUE(preview->ShowImportPreview(m, camera, startAtCall ? w : 0, startAtCall ? h : 0, args));
        preview->RenderScene(camera, ShadingMode::Shaded, w, h, args);
        EXPECT_TRUE(preview->WasRenderedThisFrame());
        return Read(*preview, w, h);
    }

    render::OpenGLContext ctx;
    std::unique_ptr<OpenGLRenderer3D> full, preview;
    Camera3D camera;
    SceneDrawArgs args;  // no settings: an opaque theme background
};

// Pixels whose channels differ by more than `tol`.
uint64_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tol = 0) {
    if (a.size() != b.size()) return ~uint64_t(0);
    uint64_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[i + c]) - int(b[i + c])));
        n += d > tol;
    }
    return n;
}

// Pixels of `a` that are not the background (its first pixel's colour).
uint64_t Covered(const std::vector<uint8_t>& a) {
    uint64_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4) n += std::memcmp(&a[i], &a[0], 4) != 0;
    return n;
}

// Unclustered, the preview covers the full image's pixels exactly; its
// colours are the full image's where the normals are the same (corner
// normals, planar polygons), and near them where a polygon that is not
// planar is lit by its triangles' planes instead of one normal.
TEST_F(GLPreview3DTest, UnclusteredPreviewDrawsTheFullImagesPixels) {
    preview->SetPreviewClustering(0, 2.0f);
    struct Case {
        const char* name;
        SharedMesh mesh;
        int tolerance;
    };
    Case cases[] = {{"planar grid", plyra::test::MakeGrid(24, 24), 0},
                    {"corner normals", WavyGrid(24, true), 0},
                    {"flat-shaded bumps", WavyGrid(24, false), 24},
                    {"no UVs", WavyGrid(24, false, false), 24},
                    {"n-gons", PolygonMix(), 0}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame(c.mesh);
        const auto want = FullImage(c.mesh, 96, 72);
        ASSERT_GT(Covered(want), 200u);
        for (uint64_t laneMin : {kNever, uint64_t(1)}) {
            SCOPED_TRACE(laneMin == kNever ? "render context" : "lane");
            preview->SetPreviewLaneMinTriangles(laneMin);
            for (bool atCall : {true, false}) {
                const auto got = PreviewImage(c.mesh, 96, 72, atCall);
                EXPECT_EQ(preview->LastPreviewOnLane(), laneMin == 1);
                EXPECT_EQ(Differing(got, want, c.tolerance), 0u);
                EXPECT_EQ(Covered(got), Covered(want));
                preview->ClearImportPreview();
            }
        }
    }
}

// The colour checker and the 2D view's texture come from the UVs the mesh
// was read with: the preview shows them as the full image does.
TEST_F(GLPreview3DTest, TexturedPreviewDrawsTheFullImagesPixels) {
    preview->SetPreviewClustering(0, 2.0f);
    vesk_uv::AppSettings settings;
    settings.show_texture_3d = true;
    args.settings = &settings;
    std::vector<uint8_t> texels(16 * 16 * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t((i * 37) % 251);
    GLuint texture = 0;
    ASSERT_TRUE(ctx.CreateRGBA8Texture(16, 16, texels.data(), texture));
    const SharedMesh m = WavyGrid(24, true);
    Frame(m);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        settings.texture_display_mode = mode;
        args.customTexture = mode == 2 ? texture : 0;
        const auto want = FullImage(m, 96, 72);
        for (uint64_t laneMin : {kNever, uint64_t(1)}) {
            preview->SetPreviewLaneMinTriangles(laneMin);
            const auto got = PreviewImage(m, 96, 72);
            EXPECT_EQ(Differing(got, want), 0u);
            preview->ClearImportPreview();
        }
        // Without UVs there is nothing to texture: lit as the plain surface.
        settings.show_texture_3d = false;
        const auto plain = FullImage(m, 96, 72);
        settings.show_texture_3d = true;
        EXPECT_GT(Differing(plain, want, 8), 500u);
        SharedMesh bare = m;
        bare.uvs.clear();
        EXPECT_EQ(Differing(PreviewImage(bare, 96, 72), plain), 0u);
        preview->ClearImportPreview();
    }
    ctx.DeleteTextureSafe(texture);
}

TEST_F(GLPreview3DTest, ClusteredPreviewCoversTheSurfaceWithoutHoles) {
    // 80,000 triangles about 2.4 pixels wide, clustered in cells of 5 pixels
    // at the framing's distance: the outline moves in by up to half a
    // cell, and the surface has no holes.
    const SharedMesh m = WavyGrid(200, true);
    Frame(m);
    const int w = 480, h = 720;
    const auto want = FullImage(m, w, h);
    preview->SetPreviewClustering(1, 5.0f);
    std::vector<uint8_t> onLane;
    for (uint64_t laneMin : {uint64_t(1), kNever}) {
        preview->SetPreviewLaneMinTriangles(laneMin);
        const auto got = PreviewImage(m, w, h);
        ASSERT_TRUE(preview->PreviewClustered());
        EXPECT_LT(preview->PreviewTriangleCount(), 80000u / 3);
        uint64_t missing = 0, extra = 0, holes = 0;
        auto clear = [](const std::vector<uint8_t>& px, size_t i) { return std::memcmp(&px[i], &px[0], 4) == 0; };
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                const size_t i = (size_t(y) * w + x) * 4;
                const bool surface = !clear(want, i), shown = !clear(got, i);
                missing += surface && !shown;
                extra += shown && !surface;
                if (surface && !shown) {
                    int around = 0;
                    for (size_t j : {i - 4, i + 4, i - size_t(w) * 4, i + size_t(w) * 4}) around += !clear(got, j);
                    holes += around == 4;
                }
            }
        const uint64_t covered = Covered(want);
        EXPECT_LT(missing, covered / 40);
        EXPECT_LT(extra, covered / 200);
        EXPECT_EQ(holes, 0u);
        if (laneMin == 1) onLane = got;
        else EXPECT_EQ(Differing(got, onLane), 0u);
        preview->ClearImportPreview();
    }
}

TEST_F(GLPreview3DTest, ShowsUntilUploadOrClearAndDrawsOnlyWhatChanged) {
    const SharedMesh m = WavyGrid(24, true);
    Frame(m);
    const auto want = FullImage(m, 96, 72);
    preview->SetPreviewLaneMinTriangles(1);
    preview->SetDeferredImages(true);
    ASSERT_TRUE(preview->ShowImportPreview(m, camera, 96, 72, args));
    EXPECT_TRUE(preview->ImportPreviewShown());
    EXPECT_TRUE(preview->NewBigImageNext());
    // The draw started at the call is this frame's image, completed by FinishImage.
    preview->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 72, args);
    EXPECT_TRUE(preview->WasRenderedThisFrame());
    preview->FinishImage();
    EXPECT_FALSE(preview->NewBigImageNext());
    preview->SetDeferredImages(false);
    const auto shown = Read(*preview, 96, 72);
    EXPECT_EQ(Differing(shown, want), 0u);
    preview->ResetRenderedThisFrameFlag();
    preview->RenderScene(camera, ShadingMode::Shaded, 96, 72, args);
    EXPECT_FALSE(preview->WasRenderedThisFrame());
    // Another size is drawn again.
    preview->RenderScene(camera, ShadingMode::Shaded, 80, 60, args);
    EXPECT_TRUE(preview->WasRenderedThisFrame());
    // The upload ends the preview: the full image follows, wire and all.
    preview->UploadMesh(m, false, nullptr);
    EXPECT_FALSE(preview->ImportPreviewShown());
    preview->RenderScene(camera, ShadingMode::Shaded, 96, 72, args);
    EXPECT_TRUE(preview->WasRenderedThisFrame());
    EXPECT_EQ(Differing(Read(*preview, 96, 72), want), 0u);
    // So does ClearImportPreview, and the mesh held before comes back.
    ASSERT_TRUE(preview->ShowImportPreview(WavyGrid(10, true), camera, 96, 72, args));
    preview->ClearImportPreview();
    EXPECT_FALSE(preview->ImportPreviewShown());
    preview->RenderScene(camera, ShadingMode::Shaded, 96, 72, args);
    EXPECT_EQ(Differing(Read(*preview, 96, 72), want), 0u);
}

TEST_F(GLPreview3DTest, MeshesItCannotShowAreRefused) {
    preview->SetPreviewLaneMinTriangles(1);
    SharedMesh empty;
    EXPECT_FALSE(preview->ShowImportPreview(empty, camera, 64, 64, args));
    // Only polygons under three corners.
    SharedMesh lines = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1}, {1, 2}}, {});
    EXPECT_FALSE(preview->ShowImportPreview(lines, camera, 64, 64, args));
    EXPECT_FALSE(preview->ImportPreviewShown());
    // Corners naming vertices that do not exist are left out with their
    // triangles; a repeated vertex still draws (a sliver); the rest shows.
    SharedMesh broken = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 0},
                                              {{0, 1, 2, 3}, {1, 7, 2}, {2, 2, 4}, {0, -3, 1}}, {});
    Frame(broken);
    for (bool cluster : {false, true}) {
        preview->SetPreviewClustering(cluster ? 1 : 0, 2.0f);
        ASSERT_TRUE(preview->ShowImportPreview(broken, camera, 64, 64, args));
        preview->RenderScene(camera, ShadingMode::Shaded, 64, 64, args);
        EXPECT_GT(Covered(Read(*preview, 64, 64)), 200u);
        EXPECT_LE(preview->PreviewTriangleCount(), 3u);
        preview->ClearImportPreview();
    }
}

TEST(PreviewTriangles3D, TheSameCutAndCellsOnAnyThreadCount) {
    const SharedMesh m = WavyGrid(220, true);
    for (float cell : {0.0f, 1.7f}) {
        SCOPED_TRACE(cell);
        render::PreviewTriangles3D a, b;
        render::PreviewClusterScratch sa, sb;
        const int was = omp_get_max_threads();
        omp_set_num_threads(1);
        ASSERT_TRUE(render::BuildPreviewTriangles3D(m, cell, a, sa));
        omp_set_num_threads(8);
        ASSERT_TRUE(render::BuildPreviewTriangles3D(m, cell, b, sb));
        omp_set_num_threads(was);
        EXPECT_EQ(a.clustered, cell > 0.0f);
        EXPECT_EQ(a.triangles, b.triangles);
        EXPECT_EQ(a.cells, b.cells);
        ASSERT_EQ(a.chunks.size(), b.chunks.size());
        for (size_t i = 0; i < a.chunks.size(); ++i) {
            ASSERT_EQ(a.chunks[i].start_index_loc, b.chunks[i].start_index_loc);
            ASSERT_EQ(a.chunks[i].index_count, b.chunks[i].index_count);
            const uint32_t* x = a.indices.data() + a.chunks[i].start_index_loc;
            const uint32_t* y = b.indices.data() + b.chunks[i].start_index_loc;
            ASSERT_EQ(std::memcmp(x, y, 4 * size_t(a.chunks[i].index_count)), 0);
        }
        ASSERT_EQ(a.cellVertices.size(), b.cellVertices.size());
        EXPECT_EQ(std::memcmp(a.cellVertices.data(), b.cellVertices.data(), 4 * a.cellVertices.size()), 0);
        if (cell == 0.0f) EXPECT_EQ(a.triangles, 2u * 220 * 220);
        else EXPECT_LT(a.triangles, 2u * 220 * 220 / 2);
    }
}

// The paths made for the software rasteriser follow the context's driver.
// Posing as a GPU, a big preview is drawn by the render context, whole, and
// a big surface at once by the render context alone; as the software
// rasteriser it is, the preview goes to its lane, clustered, the lanes draw
// the surface, and a change of a big mesh waits for its frame budget.
TEST(RasterPathsInUse, TheSoftwarePathsStartOnlyOnASoftwareDriver) {
    const SharedMesh m = WavyGrid(370, true);  // above the lanes' and the clustering's counts
    ASSERT_GE(uint64_t(m.L) - 2ull * m.P, render::kSurfaceLaneMinTriangles);
    for (const char* driver : {"NVIDIA GeForce RTX 4070/PCIe/SSE2", "llvmpipe (LLVM 15.0.6, 256 bits)"}) {
        SCOPED_TRACE(driver);
        const render::RasterPaths paths = render::RasterPathsFor(driver, 8);
        render::OpenGLContext ctx;
        ASSERT_TRUE(ctx.Init(nullptr, 1, 1));
        ctx.SetPathsForTesting(paths);
        auto made = ctx.CreateRenderer3D();
        ASSERT_NE(made, nullptr);
        auto& r = static_cast<OpenGLRenderer3D&>(*made);
        r.SetFrameTriangleBudget(6000);
        EXPECT_EQ(r.FrameTriangleBudget(), paths.software ? 6000u : 0u);
        r.SetFrameTriangleBudget(0);
        Camera3D camera;
        camera.SetOrbitAngles(-30.0f, 35.0f);
        camera.SetSceneBounds(0, 370, 0, 370, -30, 30);
        camera.FocusOnBounds(0, 370, 0, 370, -30, 30);
        const SceneDrawArgs args;
        ASSERT_TRUE(r.ShowImportPreview(m, camera, 96, 72, args));
        r.RenderScene(camera, ShadingMode::Shaded, 96, 72, args);
        EXPECT_EQ(r.LastPreviewOnLane(), paths.software);
        EXPECT_EQ(r.PreviewClustered(), paths.software);
        r.ClearImportPreview();
        r.UploadMesh(m, false, nullptr);
        r.RenderScene(camera, ShadingMode::Shaded, 96, 72, args);
        EXPECT_EQ(r.LastSurfaceLanes(), paths.software ? 4 : 0);
        made.reset();
        ctx.Cleanup();
    }
}

// The lanes' own programs (the depth merge, the two that keep each pixel's
// triangle, position and normal, and the pass that shades those again) are
// linked only where the renderer string and the cores give lanes: a GPU, or
// a software rasteriser without cores to spare, links only the programs it
// draws with. Lanes asked for later (tests, the bench) link them then.
TEST(RasterPathsInUse, TheLanesProgramsAreLinkedOnlyWhereTheLanesRun) {
    struct Case {
        const char* renderer;
        unsigned threads;
        bool lanes;
    };
    const Case cases[] = {
        {"NVIDIA GeForce RTX 4070/PCIe/SSE2", 32, false},
        {"AMD Radeon RX 7800 XT (radeonsi, navi32, LLVM 15.0.6, DRM 3.54)", 16, false},
        {"", 16, false},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 3, false},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 4, true},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 15, true},
        {"softpipe", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + " on " + std::to_string(c.threads) + " threads");
        render::OpenGLContext ctx;
        ASSERT_TRUE(ctx.Init(nullptr, 1, 1));
        ctx.SetPathsForTesting(render::RasterPathsFor(c.renderer, c.threads));
        auto made = ctx.CreateRenderer3D();
        ASSERT_NE(made, nullptr);
        auto& r = static_cast<OpenGLRenderer3D&>(*made);
        auto lanePrograms = [&r] {
            const render::OpenGLShaders3D& s = r.ShadersForTesting();
            return std::vector<bool>{s.surfaceMerge != 0, s.solidPlainIds != 0, s.solidPlainBandIds != 0,
                                     s.surfaceReshade != 0};
        };
        const render::OpenGLShaders3D& s = r.ShadersForTesting();
        for (const GLuint own : {s.solid, s.solidPlain, s.solidPlainBand, s.wireSimple, s.wireThick, s.lineThin,
                                 s.lineThick, s.point, s.previewSurface, s.previewTextured})
            EXPECT_NE(own, 0u);
        EXPECT_EQ(lanePrograms(), std::vector<bool>(4, c.lanes));
        EXPECT_EQ(s.surfaceMergeLanes >= 0, c.lanes);
        r.SetSurfaceLanes(0, 0);
        EXPECT_EQ(lanePrograms(), std::vector<bool>(4, c.lanes));
        r.SetSurfaceLanes(4, 1000);
        EXPECT_EQ(lanePrograms(), std::vector<bool>(4, true));
        EXPECT_GE(s.surfaceMergeLanes, 0);
        made.reset();
        ctx.Cleanup();
    }
}

}  // namespace
