// The OpenGL 3D renderer on a headless context: lifecycle, pixels of the
// shaded surface and its overlays read back from the target, the change
// key, meshlet culling, the shared mesh entry and the UV operations.
#include <GL/glcorearb.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/mesh/shared_mesh.h"
#include "core/selection/camera3d.h"
#include "core/selection/selection_state.h"
#include "mesh_builders.h"
#include "render/build_alongside.h"
#include "render/gl3d/frame_constants_3d.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/material_buckets.h"
#include "render/gl3d/mesh_streams_3d.h"
#include "render/opengl_context.h"
#include "render/read_texture_rgba8.h"
#include "render/shared_mesh_triangles.h"
#include "render/gl3d/uv_metrics_3d.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace render = vesk_uv::render;
using render::OpenGLRenderer3D;
using render::SceneDrawArgs;
using render::ShadingMode;

namespace {

struct RGBA {
    int r, g, b, a;
};

struct V3 {
    double x, y, z;
};
V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Mul(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Norm(V3 a) { return Mul(a, 1.0 / std::sqrt(Dot(a, a))); }

class GLRenderer3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.Init(nullptr, 1, 1));
        auto r = ctx.CreateRenderer3D();
        ASSERT_NE(r, nullptr);
        renderer.reset(static_cast<OpenGLRenderer3D*>(r.release()));
        camera.SetOrbitAngles(-30.0f, 20.0f);
        camera.SetDistance(4.0f);
        camera.SetTarget(0, 0, 0);
    }
    void TearDown() override {
        renderer.reset();
        ctx.Cleanup();
    }

    const render::gl::GlRenderProcs& gl() { return ctx.Window().Procs(); }

    std::vector<uint8_t> Read(int w, int h) {
        return render::ReadTextureRGBA8(gl(), GLuint(renderer->GetRenderTargetTexture()), w, h);
    }
    // The lane tests' scene: `m` uploaded with `state` and seen whole, four
    // lanes from 1,000 triangles, a budget of 3,000 a frame, no culling.
    void ShowToTheLanes(const SharedMesh& m, SelectionState& state) {
        state.BuildTopology(m, false);
        renderer->UploadMesh(m, false, &state);
        camera.SetOrbitAngles(-35.0f, 40.0f);
        camera.SetTarget(40.0f, 40.0f, 0.0f);
        camera.SetDistance(140.0f);
        renderer->SetCullingEnabled(false);
        renderer->SetSurfaceLanes(4, 1000);
        renderer->SetFrameTriangleBudget(3000);
    }
    // Every `step`th edge selected in edge mode, handed to the renderer.
    void SelectEveryNthEdge(SelectionState& state, const SharedMesh& m, uint32_t step) {
        state.DeselectAll();
        state.element_mode = SelectionElement::Edge;
        for (uint32_t e = 0; e < m.E; e += step) state.SelectEdge(e, true);
        renderer->UpdateSelection(state, m);
    }
    // The image the render context draws alone at once (lanes and budget
    // back as ShowToTheLanes sets them afterwards).
    std::vector<uint8_t> DrawnAlone(const SceneDrawArgs& args, int w, int h) {
        renderer->SetSurfaceLanes(0, 0);
        renderer->SetFrameTriangleBudget(0);
        renderer->MarkRenderTargetDirty();
        renderer->RenderScene(camera, ShadingMode::Shaded, w, h, args);
        auto px = Read(w, h);
        renderer->SetSurfaceLanes(4, 1000);
        renderer->SetFrameTriangleBudget(3000);
        return px;
    }
    // As ShowToTheLanes, every image at once (no frame budget), with args
    // that draw a selection's dots.
    void ShowWholeToTheLanes(const SharedMesh& m, SelectionState& state, const vesk_uv::AppSettings& st,
                             SceneDrawArgs& args) {
        ShowToTheLanes(m, state);
        renderer->SetFrameTriangleBudget(0);
        args.settings = &st;
        args.showSelectedVertexDots = true;
    }
    // A frame of the shell: this view deferred when it asks, then the
    // frame's end.
    void ShellFrame(const SceneDrawArgs& args) {
        renderer->ResetRenderedThisFrameFlag();
        const bool defer = renderer->NewBigImageNext();
        renderer->SetDeferredImages(defer);
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        renderer->SetDeferredImages(false);
        renderer->EndFrameImages();
    }
    // A grid of 8 x 8 quads with its topology, uploaded and seen from above
    // at `elevation` degrees, many pixels a quad; the args draw a selection's
    // dots and 3-pixel lines.
    void SeeGridFromAbove(const SharedMesh& m, SelectionState& st, float elevation, SceneDrawArgs& args) {
        st.BuildTopology(m, false);
        camera.SetOrbitAngles(0.0f, elevation);
        camera.SetTarget(4.0f, 4.0f, 0.0f);
        camera.SetDistance(10.0f);
        camera.hasSceneBounds = true;
        camera.sceneRadius = 40.0f;
        renderer->UploadMesh(m, false, &st);
        args.showSelectedVertexDots = true;
        args.selectedEdgeWidth = 3.0f;
    }
    // Pixel with y counted from the top of the target.
    RGBA At(const std::vector<uint8_t>& px, int w, int h, int x, int yTop) {
        const uint8_t* p = &px[(size_t(h - 1 - yTop) * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // A square of side 2s through the target, facing the eye, counter-
    // clockwise seen from it (or clockwise when `back`), with UVs equal to
    // its own plane coordinates times uvScale (mirrored in u on request).
    SharedMesh FacingQuad(double s, bool back = false, double uvScale = 0.25, bool mirror = false) {
        const Vec3 e = camera.GetEyePos();
        n = Norm({e.x, e.y, e.z});
        const V3 a = std::fabs(n.z) < 0.9 ? V3{0, 0, 1} : V3{1, 0, 0};
        u = Norm(Cross(a, n));
        v = Cross(n, u);
        const double cs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        std::vector<float> pos;
        std::vector<float> uvs;
        for (const auto& c : cs) {
            const V3 p = Add(Mul(u, c[0] * s), Mul(v, c[1] * s));
            pos.insert(pos.end(), {float(p.x), float(p.y), float(p.z)});
        }
        plyra::test::PolyList polys = back ? plyra::test::PolyList{{0, 3, 2, 1}} : plyra::test::PolyList{{0, 1, 2, 3}};
        for (int k : polys[0]) {
            const double pu = cs[k][0] * s * uvScale, pv = cs[k][1] * s * uvScale;
            uvs.insert(uvs.end(), {float(mirror ? -pu : pu) + 0.5f, float(pv) + 0.5f});
        }
        return plyra::test::MakeMesh(pos, polys, uvs);
    }

    // The surface shader's lit colour at the centre of a facing quad.
    RGBA Lit(V3 base, bool backFace = false) {
        const Vec3 e = camera.GetEyePos();
        const V3 V = Norm({e.x, e.y, e.z});
        const V3 N = V;
        const V3 Lk = Norm(Add(V, {0.35, 0.45, 0.60})), Lf = Norm(Add(V, {-0.45, -0.25, 0.40}));
        const double d1 = std::max(0.0, Dot(N, Lk)), d2 = std::max(0.0, Dot(N, Lf));
        const double rim = std::pow(std::clamp(1.0 - Dot(N, V), 0.0, 1.0), 2.5);
        const V3 H = Norm(Add(Lk, V));
        const double specular = std::pow(std::max(0.0, Dot(N, H)), 32.0) * 0.16;
        const double in = std::clamp(0.42 + 0.44 * d1 + 0.14 * d2 + 0.08 * rim, 0.0, 1.0);
        const double dark[3] = {0.52, 0.55, 0.62};
        double c[3] = {base.x, base.y, base.z};
        RGBA out{0, 0, 0, 255};
        int* o[3] = {&out.r, &out.g, &out.b};
        for (int k = 0; k < 3; ++k) {
            double x = std::clamp(c[k] * in + 0.12 * specular, 0.0, 1.0);
            if (backFace) x *= dark[k];
            *o[k] = int(std::lround(x * 255.0));
        }
        return out;
    }

    static V3 Token(const char* t) {
        const ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor(t);
        return {c.x, c.y, c.z};
    }

    RGBA RenderCentre(const SharedMesh& m, const SceneDrawArgs& args, ShadingMode mode = ShadingMode::Shaded,
                      int w = 64, int h = 64) {
        renderer->UploadMesh(m, false, nullptr);
        renderer->RenderScene(camera, mode, w, h, args);
        const auto px = Read(w, h);
        return At(px, w, h, w / 2, h / 2);
    }

    render::OpenGLContext ctx;
    std::unique_ptr<OpenGLRenderer3D> renderer;
    Camera3D camera;
    V3 n{}, u{}, v{};
};

// 80 x 80 quads (12,800 triangles: enough for meshlets, which the lanes
// split) at height a sin(fx x) cos(fy y).
SharedMesh BumpyGrid(double a, double fx, double fy) {
    plyra::test::GridOptions opt;
    opt.height = [a, fx, fy](int x, int y) { return a * std::sin(fx * x) * std::cos(fy * y); };
    return plyra::test::MakeGrid(80, 80, opt);
}

// The bumpy grid whose folds hide one another seen low from the side, in
// three objects of 2,000, 2,000 and the rest of its polygons.
SharedMesh BumpyGridOfThreeObjects() {
    SharedMesh m = BumpyGrid(4.0, 0.27, 0.21);
    m.objects.resize(3);
    for (uint32_t k = 0; k < 3; ++k) {
        m.objects[k].poly_first = k * 2000;
        m.objects[k].poly_count = k < 2 ? 2000 : m.P - 4000;
    }
    return m;
}

#define EXPECT_RGB_NEAR(got, want, tol)            \
    do {                                           \
        EXPECT_NEAR((got).r, (want).r, tol) << "r"; \
        EXPECT_NEAR((got).g, (want).g, tol) << "g"; \
        EXPECT_NEAR((got).b, (want).b, tol) << "b"; \
    } while (0)

}  // namespace

TEST_F(GLRenderer3DTest, LifecycleAndInterfaceDefaults) {
    EXPECT_FALSE(renderer->EnsureRenderTarget(0, 480));
    ASSERT_TRUE(renderer->EnsureRenderTarget(32, 16));
    const auto tex = renderer->GetRenderTargetTexture();
    EXPECT_NE(tex, 0u);
    EXPECT_TRUE(renderer->EnsureRenderTarget(32, 16));
    EXPECT_EQ(renderer->GetRenderTargetTexture(), tex) << "an unchanged size keeps the target";
    EXPECT_FALSE(renderer->EnsureRenderTarget(0, 480));
    EXPECT_EQ(renderer->GetRenderTargetTexture(), tex) << "a failed call leaves the target";
    EXPECT_EQ(renderer->GetMaterialLibraryCount(), 0u);
    EXPECT_EQ(renderer->GetEffectiveMaterialMaxRes(), 0u);
    EXPECT_EQ(renderer->GetUniqueMaterialTextureCount(), 0u);
    std::string status = "kept";
    renderer->UploadMaterialLibrary({}, 0, &status);
    EXPECT_EQ(status, "kept");
    for (int i = 0; i < 3; ++i) {
        renderer->Cleanup();
        renderer->Cleanup();
        EXPECT_FALSE(renderer->Init()) << "no context after Cleanup";
        ASSERT_TRUE(renderer->Init(&ctx));
    }
    EXPECT_EQ(gl().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLRenderer3DTest, ShadedCentreFollowsTheIntensityFormula) {
    SceneDrawArgs args;
    const RGBA front = RenderCentre(FacingQuad(1.0), args);
    EXPECT_RGB_NEAR(front, Lit(Token("vp3d_clay_surface")), 2);
    EXPECT_EQ(front.a, 255);
    const RGBA back = RenderCentre(FacingQuad(1.0, true), args);
    EXPECT_RGB_NEAR(back, Lit(Token("vp3d_clay_surface"), true), 2);
}

TEST_F(GLRenderer3DTest, BackgroundTransparentWithSettingsThemeWithout) {
    const SharedMesh m = FacingQuad(0.1);
    SceneDrawArgs args;
    renderer->UploadMesh(m, false, nullptr);
    renderer->RenderScene(camera, ShadingMode::Shaded, 64, 64, args);
    auto px = Read(64, 64);
    const RGBA corner = At(px, 64, 64, 1, 1);
    const V3 bg = Token("vp3d_bg_bottom");
    EXPECT_RGB_NEAR(corner, (RGBA{int(std::lround(bg.x * 255)), int(std::lround(bg.y * 255)),
                                  int(std::lround(bg.z * 255)), 255}),
                    1);
    EXPECT_EQ(corner.a, 255);
    vesk_uv::AppSettings st;
    args.settings = &st;
    renderer->RenderScene(camera, ShadingMode::Shaded, 64, 64, args);
    px = Read(64, 64);
    const RGBA clear = At(px, 64, 64, 1, 1);
    EXPECT_EQ(clear.r + clear.g + clear.b + clear.a, 0);
}

TEST_F(GLRenderer3DTest, DistortionOverlays) {
    SceneDrawArgs args;
    // Winding: counter-clockwise UVs blue, mirrored red.
    args.overlayMode = 3;
    EXPECT_RGB_NEAR(RenderCentre(FacingQuad(1.0), args), Lit({0.16, 0.50, 0.94}), 2);
    EXPECT_RGB_NEAR(RenderCentre(FacingQuad(1.0, false, 0.25, true), args), Lit({0.95, 0.18, 0.22}), 2);
    // Stretch on rest-shaped UVs: the green stop.
    args.overlayMode = 1;
    EXPECT_RGB_NEAR(RenderCentre(FacingQuad(1.0, false, 1.0), args), Lit({0.18, 0.80, 0.34}), 2);
    // Texel density at the target: green.
    args.overlayMode = 2;
    args.textureResolution = 100.0f;
    args.targetTexelDensity = 0.5f;
    EXPECT_RGB_NEAR(RenderCentre(FacingQuad(1.0, false, 0.5), args), Lit({0.18, 0.80, 0.34}), 2);
    // A stretched island: the shader's measure equals the CPU reference.
    args.overlayMode = 1;
    args.stretchSensitivity = 1.0f;
    const SharedMesh m = FacingQuad(1.0, false, 0.5);
    renderer->UploadMesh(m, false, nullptr);  // island norm 1: UV area a quarter of the 3D area
    const auto& e = *renderer->SharedEntry();
    const auto& r = e.triRest[0];
    const float* uv = m.uvs.data();
    const render::TriUVMeasures ref =
        render::ComputeTriUVMeasures(r, uv + 2 * r.l0, uv + 2 * r.l1, uv + 2 * r.l2, 1.0f);
    EXPECT_NEAR(ref.stretch, -1.0f, 1e-4f);
    renderer->RenderScene(camera, ShadingMode::Shaded, 64, 64, args);
    const auto px = Read(64, 64);
    // heatmap(-1) is the first stop.
    EXPECT_RGB_NEAR(At(px, 64, 64, 32, 32), Lit({0.92, 0.14, 0.16}), 2);
}

TEST_F(GLRenderer3DTest, CheckerRepeatsAndFlatNormalMapChangesNothing) {
    vesk_uv::AppSettings st;
    st.show_texture_3d = true;
    st.texture_display_mode = 1;
    st.checker_repeat = 4.0f;
    SceneDrawArgs args;
    args.settings = &st;
    const SharedMesh m = FacingQuad(1.0, false, 0.5);  // UV 0..1 over the quad
    renderer->UploadMesh(m, false, nullptr);
    renderer->RenderScene(camera, ShadingMode::Shaded, 128, 128, args);
    const auto px = Read(128, 128);
    const RGBA a = Lit(Token("uv_checker_a")), b = Lit(Token("uv_checker_b"));
    int switches = 0, last = -1;
    for (int x = 0; x < 128; ++x) {
        const RGBA p = At(px, 128, 128, x, 64);
        if (p.a == 0) continue;
        const int da = std::abs(p.r - a.r) + std::abs(p.g - a.g) + std::abs(p.b - a.b);
        const int db = std::abs(p.r - b.r) + std::abs(p.g - b.g) + std::abs(p.b - b.b);
        const int cls = da < db ? 0 : 1;
        if (last >= 0 && cls != last) ++switches;
        last = cls;
    }
    EXPECT_EQ(switches, 3) << "four cells across the quad";

    st.texture_display_mode = 0;
    const RGBA plain = RenderCentre(m, args);
    const uint8_t flat[4] = {128, 128, 255, 255};
    ASSERT_TRUE(renderer->UploadNormalMapRGBA8(flat, 1, 1, nullptr));
    EXPECT_EQ(renderer->GetNormalMapName(), "Normal Map");
    st.normal_map_mode = 2;
    renderer->RenderScene(camera, ShadingMode::Shaded, 64, 64, args);
    const auto px2 = Read(64, 64);
    EXPECT_RGB_NEAR(At(px2, 64, 64, 32, 32), plain, 2);
}

TEST_F(GLRenderer3DTest, SelectionCodesStripesAndHiding) {
    // Three objects of one polygon each; the camera sees the middle one.
    // Polygons 0 and 1 far away, polygon 2 the facing one over the view.
    const SharedMesh m = FacingQuad(3.0);
    const std::vector<float> pos = *m.positions;
    std::vector<float> p2(pos);
    for (size_t i = 0; i < 12; ++i) p2.push_back(pos[i] + 50.0f);
    for (size_t i = 0; i < 12; ++i) p2.push_back(pos[i] + 60.0f);
    SharedMesh three = plyra::test::MakeMesh(p2, {{4, 5, 6, 7}, {8, 9, 10, 11}, {0, 1, 2, 3}},
                                             std::vector<float>(24, 0.5f));
    three.objects.resize(3);
    for (uint32_t k = 0; k < 3; ++k) {
        three.objects[k].poly_first = k;
        three.objects[k].poly_count = 1;
    }
    renderer->UploadMesh(three, false, nullptr);
    EXPECT_EQ(renderer->SelectionCodes()[8], 4.0f) << "object 2, unselected";
    SceneDrawArgs args;
    renderer->RenderScene(camera, ShadingMode::Shaded, 64, 70, args);
    const RGBA plain = At(Read(64, 70), 64, 70, 30, 30);

    renderer->UpdateSelection(std::vector<uint8_t>{0, 0, 1});
    EXPECT_EQ(renderer->SelectionCodes()[8], 5.0f) << "object 2, selected";
    EXPECT_EQ(renderer->SelectionCodes()[0], 0.0f);
    renderer->RenderScene(camera, ShadingMode::Shaded, 64, 70, args);
    const auto px = Read(64, 70);
    // Pixel centres (30.5, 30.5) and (50.5, 30.5) from the top lie in the
    // darker band (fract((x + y) / 20) < 0.5), (30.5, 40.5) in the brighter.
    const RGBA s0 = At(px, 64, 70, 30, 30), s1 = At(px, 64, 70, 30, 40), s2 = At(px, 64, 70, 50, 30);
    EXPECT_GT(std::abs(s0.r - plain.r) + std::abs(s0.g - plain.g) + std::abs(s0.b - plain.b), 10) << "tinted";
    EXPECT_GT(s1.r + s1.g + s1.b, s0.r + s0.g + s0.b + 10) << "stripes count y from the top";
    EXPECT_RGB_NEAR(s0, s2, 4);  // period 20 along x

    // Hidden polygons are discarded.
    SelectionState st;
    st.poly_hidden = {0, 0, 1};
    st.hidden_poly_count = 1;
    renderer->UpdateSelection(st, three);
    EXPECT_EQ(renderer->SelectionCodes()[8], -1.0f);
    renderer->RenderScene(camera, ShadingMode::Shaded, 64, 70, args);
    const RGBA hidden = At(Read(64, 70), 64, 70, 32, 35);
    const V3 bg = Token("vp3d_bg_bottom");
    EXPECT_NEAR(hidden.r, int(std::lround(bg.x * 255)), 1);
}

TEST_F(GLRenderer3DTest, WireframeModeDrawsNoSurface) {
    SceneDrawArgs args;
    vesk_uv::AppSettings st;
    args.settings = &st;
    const RGBA c = RenderCentre(FacingQuad(1.0), args, ShadingMode::Wireframe);
    EXPECT_EQ(c.a, 0) << "no surface in wireframe mode";
    const auto px = Read(64, 64);
    int drawn = 0;
    for (size_t i = 3; i < px.size(); i += 4) drawn += px[i] > 0;
    EXPECT_GT(drawn, 50) << "the four edges are drawn";
}

TEST_F(GLRenderer3DTest, ChangeKeySkipsUnchangedFrames) {
    SceneDrawArgs args;
    renderer->UploadMesh(FacingQuad(1.0), false, nullptr);
    renderer->RenderScene(camera, ShadingMode::Shaded, 48, 48, args);
    EXPECT_TRUE(renderer->WasRenderedThisFrame());
    renderer->ResetRenderedThisFrameFlag();
    EXPECT_FALSE(renderer->WasRenderedThisFrame()) << "the frame loop's reset works";
    renderer->RenderScene(camera, ShadingMode::Shaded, 48, 48, args);
    EXPECT_FALSE(renderer->WasRenderedThisFrame()) << "nothing changed";
    struct Change {
        const char* name;
        std::function<void(SceneDrawArgs&, int&)> apply;
    };
    const Change changes[] = {
        {"line width", [](SceneDrawArgs& a, int&) { a.seamWidth += 1.0f; }},
        {"x-ray", [](SceneDrawArgs& a, int&) { a.xray = !a.xray; }},
        {"resize", [](SceneDrawArgs&, int& w) { w += 2; }},
    };
    int w = 48;
    for (const Change& c : changes) {
        c.apply(args, w);
        renderer->RenderScene(camera, ShadingMode::Shaded, w, 48, args);
        EXPECT_TRUE(renderer->WasRenderedThisFrame()) << c.name;
        renderer->RenderScene(camera, ShadingMode::Shaded, w, 48, args);
        EXPECT_FALSE(renderer->WasRenderedThisFrame()) << c.name << " twice";
    }
    renderer->MarkRenderTargetDirty();
    renderer->RenderScene(camera, ShadingMode::Shaded, w, 48, args);
    EXPECT_TRUE(renderer->WasRenderedThisFrame());
}

TEST_F(GLRenderer3DTest, CullingKeepsTheImageAndDrawsExactlyTheMeshletsInside) {
    // 80 x 80 quads = 12,800 triangles, the view on its middle: about half
    // of the grid lies outside.
    plyra::test::GridOptions opt;
    SharedMesh m = plyra::test::MakeGrid(80, 80, opt);
    camera.SetOrbitAngles(0.0f, 89.0f);
    camera.SetTarget(70.0f, 40.0f, 0.0f);
    camera.SetDistance(30.0f);
    renderer->UploadMesh(m, false, nullptr);
    ASSERT_EQ(renderer->GetCounts().triangles, 12800u);
    ASSERT_EQ(renderer->GetCounts().meshlets, 200u);
    SceneDrawArgs args;
    renderer->RenderScene(camera, ShadingMode::Shaded, 96, 96, args);
    ASSERT_TRUE(renderer->LastFrameCulled());
    const auto culled = Read(96, 96);
    const std::vector<render::MeshletDrawCommand>& runs = renderer->LastDrawRuns();
    ASSERT_FALSE(runs.empty());
    std::vector<render::MeshletDrawCommand> cmds(runs.size());
    gl().glGetNamedBufferSubData(renderer->IndirectBuffer(), 0, GLsizeiptr(cmds.size() * sizeof(cmds[0])),
                                 cmds.data());
    // The same spheres and planes on the CPU.
    std::vector<render::PosNormVertex> pn;
    std::vector<float> sel;
    render::BuildCornerStreams(m, nullptr, m.L, pn, sel);
    std::vector<render::MeshletCullBounds> bounds;
    std::vector<uint32_t> first;
    render::BuildPlainMeshlets(renderer->SharedEntry()->triRest, pn, bounds, first);
    float planes[6][4];
    render::ComputeFrustumPlanes(renderer->LastConstants().WorldViewProj, planes);
    // The meshlets the commands draw: each run from its base instance on,
    // as far as its index count reaches.
    std::vector<uint8_t> drawn(bounds.size(), 0);
    for (size_t r = 0; r < runs.size(); ++r) {
        EXPECT_EQ(cmds[r].count, runs[r].count);
        EXPECT_EQ(cmds[r].baseInstance, runs[r].baseInstance);
        EXPECT_EQ(cmds[r].instanceCount, 1u);
        uint64_t left = runs[r].count;
        for (uint32_t i = runs[r].baseInstance; left > 0 && i < bounds.size(); ++i) {
            ASSERT_LE(bounds[i].index_count, left);
            EXPECT_EQ(drawn[i], 0) << "meshlet " << i << " drawn twice";
            drawn[i] = 1;
            left -= bounds[i].index_count;
        }
        EXPECT_EQ(left, 0u);
        if (r > 0) {
            EXPECT_GT(runs[r].baseInstance, runs[r - 1].baseInstance);
        }
    }
    int outside = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
        bool vis = true;
        for (int k = 0; k < 6; ++k)
            vis = vis && planes[k][0] * bounds[i].cx + planes[k][1] * bounds[i].cy + planes[k][2] * bounds[i].cz +
                                 planes[k][3] >=
                             -bounds[i].radius;
        outside += !vis;
        EXPECT_EQ(drawn[i] != 0, vis) << "meshlet " << i;
    }
    EXPECT_GT(outside, 20);
    EXPECT_LT(outside, 190);
    EXPECT_LT(runs.size(), size_t(200 - outside)) << "neighbouring meshlets share a draw";
    renderer->SetCullingEnabled(false);
    renderer->RenderScene(camera, ShadingMode::Shaded, 96, 96, args);
    EXPECT_FALSE(renderer->LastFrameCulled());
    EXPECT_EQ(Read(96, 96), culled);
}

TEST_F(GLRenderer3DTest, WholeViewDrawsOnceWithTheCulledImage) {
    // The whole 80 x 80 grid in view: every meshlet passes the cull, so the
    // frame draws the index list at once; forced through the cull pass and
    // its indirect commands it must give the same pixels. So must a view
    // that keeps nearly all of it.
    plyra::test::GridOptions opt;
    opt.height = [](int x, int y) { return 0.15 * ((x * 7 + y * 3) % 5); };
    SharedMesh m = plyra::test::MakeGrid(80, 80, opt);
    camera.SetOrbitAngles(-25.0f, 60.0f);
    camera.SetTarget(40.0f, 40.0f, 0.0f);
    camera.SetDistance(260.0f);
    renderer->UploadMesh(m, false, nullptr);
    ASSERT_EQ(renderer->GetCounts().meshlets, 200u);
    SceneDrawArgs args;
    args.overlayMode = 1;
    renderer->RenderScene(camera, ShadingMode::Shaded, 96, 96, args);
    EXPECT_FALSE(renderer->LastFrameCulled());
    const auto whole = Read(96, 96);
    renderer->SetWholeDrawWhenAllVisible(false);
    renderer->RenderScene(camera, ShadingMode::Shaded, 96, 96, args);
    EXPECT_TRUE(renderer->LastFrameCulled());
    EXPECT_EQ(Read(96, 96), whole);
    int covered = 0;
    for (size_t i = 3; i < whole.size(); i += 4) covered += whole[i] != 0;
    EXPECT_GT(covered, 96 * 96 / 8) << "the grid covers the view";

    // Nearer, until the cull drops a few meshlets but keeps the whole-draw
    // share of the triangles: that view is drawn whole too, with the culled
    // image.
    bool found = false;
    for (float d = 250.0f; d > 60.0f && !found; d -= 5.0f) {
        camera.SetDistance(d);
        renderer->SetWholeDrawWhenAllVisible(false);
        renderer->RenderScene(camera, ShadingMode::Shaded, 96, 96, args);
        uint64_t drawn = 0;
        for (const auto& run : renderer->LastDrawRuns()) drawn += run.count / 3;
        const uint64_t all = renderer->GetCounts().triangles;
        if (!renderer->LastFrameCulled() || drawn == all ||
            double(drawn) < render::kDefaultWholeDrawShare * double(all))
            continue;
        found = true;
        const auto culledImage = Read(96, 96);
        renderer->SetWholeDrawWhenAllVisible(true);
        renderer->RenderScene(camera, ShadingMode::Shaded, 96, 96, args);
        EXPECT_FALSE(renderer->LastFrameCulled()) << "distance " << d << ": " << drawn << " of " << all;
        EXPECT_EQ(Read(96, 96), culledImage);
    }
    EXPECT_TRUE(found) << "no view kept between the whole-draw share and all of the triangles";
    renderer->SetWholeDrawWhenAllVisible(true);
}

TEST_F(GLRenderer3DTest, PlainSurfaceProgramKeepsThePixels) {
    // A bumpy grid of three objects, seen partly from below, with half its
    // polygons selected: each case draws with the plain program and with
    // the full one, which must agree to the bit.
    plyra::test::GridOptions opt;
    opt.height = [](int x, int y) { return 0.6 * std::sin(0.7 * x) * std::cos(0.5 * y); };
    SharedMesh m = plyra::test::MakeGrid(24, 24, opt);
    m.objects.resize(3);
    for (uint32_t k = 0; k < 3; ++k) {
        m.objects[k].poly_first = k * 192;
        m.objects[k].poly_count = 192;
    }
    camera.SetOrbitAngles(-35.0f, -25.0f);
    camera.SetTarget(12.0f, 12.0f, 0.0f);
    camera.SetDistance(30.0f);
    renderer->UploadMesh(m, false, nullptr);
    std::vector<uint8_t> sel(m.P, 0);
    for (uint32_t p = 0; p < m.P; p += 2) sel[p] = 1;
    vesk_uv::AppSettings st;
    struct Case {
        const char* name;
        bool objects, selection, baseColor;
        int overlay;
        bool plain;
    } cases[] = {
        {"clay", false, false, false, 0, true},
        {"object colours", true, false, false, 0, true},
        {"selection", false, true, false, 0, true},
        {"objects and selection", true, true, false, 0, true},
        {"material colour", false, true, true, 0, true},
        {"stretch heatmap", false, false, false, 1, false},
    };
    for (const Case& c : cases) {
        st.color_by_object = c.objects;
        renderer->UpdateSelection(c.selection ? sel : std::vector<uint8_t>(m.P, 0));
        renderer->SetMaterialBaseColor(0.2f, 0.7f, 0.4f, 1.0f, c.baseColor);
        SceneDrawArgs args;
        args.settings = &st;
        args.overlayMode = c.overlay;
        renderer->SetPlainSurfaceProgram(true);
        renderer->MarkRenderTargetDirty();
        renderer->RenderScene(camera, ShadingMode::Shaded, 120, 90, args);
        EXPECT_EQ(renderer->LastSurfacePlain(), c.plain) << c.name;
        const auto plain = Read(120, 90);
        renderer->SetPlainSurfaceProgram(false);
        renderer->RenderScene(camera, ShadingMode::Shaded, 120, 90, args);
        EXPECT_FALSE(renderer->LastSurfacePlain()) << c.name;
        EXPECT_EQ(Read(120, 90), plain) << c.name;
        int covered = 0;
        for (size_t i = 3; i < plain.size(); i += 4) covered += plain[i] != 0;
        EXPECT_GT(covered, 120 * 90 / 8) << c.name;
    }
}

TEST_F(GLRenderer3DTest, SurfaceLanesDrawTheImageOfOneDraw) {
    // A bumpy grid of three objects seen low from the side, so that its
    // folds hide one another across the lanes' stretches: with two, three
    // and four lanes the surface's image, and the wire drawn over it (tested
    // against the merged depth, which must be the render context's to the
    // bit), is the one the render context draws alone.
    SharedMesh m = BumpyGridOfThreeObjects();
    SelectionState state;
    state.BuildTopology(m, false);
    renderer->UploadMesh(m, false, &state);
    std::vector<uint8_t> sel(m.P, 0);
    for (uint32_t p = 0; p < m.P; p += 3) sel[p] = 1;
    camera.SetOrbitAngles(-35.0f, 15.0f);
    camera.SetTarget(40.0f, 40.0f, 0.0f);
    camera.SetDistance(90.0f);
    // Lanes draw the surface whole; the view's edges may cut it.
    renderer->SetCullingEnabled(false);
    vesk_uv::AppSettings st;
    struct Case {
        const char* name;
        bool objects, selection;
        int overlay;
        ShadingMode mode;
    } cases[] = {
        {"clay", false, false, 0, ShadingMode::Shaded},
        {"objects and selection", true, true, 0, ShadingMode::Shaded},
        {"stretch heatmap (full program)", false, false, 1, ShadingMode::Shaded},
        {"with its wire", false, true, 0, ShadingMode::ShadedWireframe},
    };
    for (const Case& c : cases) {
        st.color_by_object = c.objects;
        renderer->UpdateSelection(c.selection ? sel : std::vector<uint8_t>(m.P, 0));
        SceneDrawArgs args;
        args.settings = &st;
        args.overlayMode = c.overlay;
        renderer->SetSurfaceLanes(0, 0);
        renderer->MarkRenderTargetDirty();
        renderer->RenderScene(camera, c.mode, 160, 120, args);
        EXPECT_EQ(renderer->LastSurfaceLanes(), 0) << c.name;
        const auto alone = Read(160, 120);
        int covered = 0;
        for (size_t i = 3; i < alone.size(); i += 4) covered += alone[i] != 0;
        EXPECT_GT(covered, 160 * 120 / 4) << c.name;
        // Each stretch whole, and in chunks of about 400 triangles, several
        // of them in flight behind the one binned.
        for (const uint64_t chunk : {uint64_t(0), uint64_t(400)}) {
            renderer->SetSurfaceLaneChunkForTesting(chunk);
            for (int lanes = 2; lanes <= 4; ++lanes) {
                renderer->SetSurfaceLanes(lanes, 1000);
                renderer->MarkRenderTargetDirty();
                renderer->RenderScene(camera, c.mode, 160, 120, args);
                EXPECT_EQ(renderer->LastSurfaceLanes(), lanes) << c.name;
                EXPECT_EQ(Read(160, 120), alone) << c.name << ", " << lanes << " lanes, chunks of " << chunk;
            }
        }
        // Deferred: the plain surface is left to the lanes and the image
        // completed later, the same pixels; the full program draws at once.
        const bool plain = c.overlay == 0;
        renderer->SetDeferredImages(true);
        renderer->MarkRenderTargetDirty();
        renderer->RenderScene(camera, c.mode, 160, 120, args);
        EXPECT_EQ(renderer->ImageDeferred(), plain) << c.name;
        // What the 2D view does meanwhile: the shared entry changes, which
        // the plain image does not read and is not drawn again for.
        const uint64_t revision = renderer->SharedEntry()->revision;
        renderer->SharedEntry()->revision = revision + 1;
        renderer->FinishImage();
        EXPECT_FALSE(renderer->ImageDeferred());
        EXPECT_EQ(renderer->LastSurfaceLanes(), 4) << c.name;
        EXPECT_EQ(Read(160, 120), alone) << c.name << ", deferred";
        renderer->ResetRenderedThisFrameFlag();
        renderer->RenderScene(camera, c.mode, 160, 120, args);
        EXPECT_EQ(renderer->WasRenderedThisFrame(), !plain) << c.name << ": drawn again for the shared entry";
        // Any other call completes a deferred image first: a selection
        // change then shows in the next image, not in this one.
        renderer->MarkRenderTargetDirty();
        renderer->RenderScene(camera, c.mode, 160, 120, args);
        renderer->UpdateSelection(c.selection ? std::vector<uint8_t>(m.P, 0) : sel);
        EXPECT_FALSE(renderer->ImageDeferred());
        EXPECT_EQ(Read(160, 120), alone) << c.name << ", completed by the next call";
        renderer->SetDeferredImages(false);
    }
    // A dense selection drawn inside the surface: the lanes read its bits,
    // corners and index list as the render context does.
    st.color_by_object = false;
    renderer->UpdateSelection(std::vector<uint8_t>(m.P, 0));
    state.element_mode = SelectionElement::Edge;
    for (uint32_t e = 0; e < m.E; e += 2) state.SelectEdge(e, true);
    for (uint32_t v = 0; v < m.V; v += 5) state.SelectVert(v, true);
    renderer->SetSelectionInSurfaceMinPrimitives(1);
    renderer->UpdateSelection(state, m);
    ASSERT_TRUE(renderer->SelectionInSurface());
    SceneDrawArgs dense;
    dense.settings = &st;
    dense.showSelectedVertexDots = true;
    renderer->SetSurfaceLanes(0, 0);
    renderer->MarkRenderTargetDirty();
    renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, dense);
    const auto alone = Read(160, 120);
    renderer->SetSurfaceLanes(4, 1000);
    renderer->MarkRenderTargetDirty();
    renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, dense);
    EXPECT_EQ(renderer->LastSurfaceLanes(), 4);
    EXPECT_EQ(Read(160, 120), alone) << "dense selection in the surface";
    state.DeselectAll();
    renderer->UpdateSelection(state, m);
    renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, dense);
    EXPECT_NE(Read(160, 120), alone) << "the selection shows";

    // Below the triangle count the render context draws alone.
    renderer->SetSurfaceLanes(4, m.P * 2 + 1);
    renderer->MarkRenderTargetDirty();
    renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, SceneDrawArgs{});
    EXPECT_EQ(renderer->LastSurfaceLanes(), 0);
}

TEST(MeshletCentreBox, SurelyInsideOnlyWithAMargin) {
    // Planes of the box [-1, 1]^3: x >= -1, x <= 1, and so on.
    const float planes[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
    auto box = [](double lo, double hi) {
        render::MeshletCentreBox b;
        for (int a = 0; a < 3; ++a) {
            b.mn[a] = lo;
            b.mx[a] = hi;
        }
        b.any = true;
        return b;
    };
    struct Case {
        const char* name;
        render::MeshletCentreBox b;
        bool inside;
    } cases[] = {
        {"well inside", box(-0.5, 0.5), true},
        {"on a plane", box(-1.0, 0.5), false},
        {"within the margin", box(-0.999999, 0.5), false},
        {"outside", box(0.5, 3.0), false},
        {"empty", render::MeshletCentreBox{}, false},
        {"not finite", box(-0.5, std::numeric_limits<double>::quiet_NaN()), false},
    };
    for (const Case& c : cases) EXPECT_EQ(render::CentreBoxSurelyInside(planes, c.b), c.inside) << c.name;
    std::vector<render::MeshletCullBounds> ms(3);
    ms[0].cx = 2.0f;  // no triangles: not part of the box
    ms[1] = {0.5f, -0.25f, 0.0f, 1.0f, 192};
    ms[2] = {-0.5f, 0.25f, 0.75f, 1.0f, 3};
    const render::MeshletCentreBox b = render::CentreBoxOfMeshlets(ms.data(), ms.size());
    ASSERT_TRUE(b.any);
    EXPECT_DOUBLE_EQ(b.mn[0], -0.5);
    EXPECT_DOUBLE_EQ(b.mx[0], 0.5);
    EXPECT_DOUBLE_EQ(b.mn[1], -0.25);
    EXPECT_DOUBLE_EQ(b.mx[2], 0.75);
    EXPECT_FALSE(render::CentreBoxOfMeshlets(ms.data(), 1).any);
}

TEST(MeshletRuns, VisibleNeighboursShareOneDrawAndGapsSplitIt) {
    // Planes of the slab -1 <= x <= 1 (the other four far away).
    float planes[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1e6f}, {0, -1, 0, 1e6f},
                          {0, 0, 1, 1e6f}, {0, 0, -1, 1e6f}};
    auto meshlet = [](float x, float r, uint32_t firstTri, uint32_t tris) {
        render::MeshletCullBounds b;
        b.cx = x;
        b.radius = r;
        b.index_count = 3 * tris;
        b.start_index_loc = 3 * firstTri;
        b.start_tri_offset = firstTri;
        return b;
    };
    std::vector<render::MeshletCullBounds> ms = {
        meshlet(0.0f, 0.1f, 0, 64),   // 0 inside
        meshlet(0.5f, 0.1f, 64, 64),  // 1 inside: joins 0
        meshlet(5.0f, 0.1f, 128, 64), // 2 outside: ends the run
        meshlet(2.0f, 1.0f, 192, 64), // 3 touches the plane x = 1: visible
        meshlet(0.0f, 0.1f, 256, 0),  // 4 no triangles: never drawn, ends the run
        meshlet(0.0f, 0.1f, 256, 10), // 5 inside
        meshlet(0.0f, 0.1f, 300, 5),  // 6 inside but its indices do not follow 5's
    };
    std::vector<render::MeshletDrawCommand> runs;
    render::BuildVisibleMeshletRuns(planes, ms.data(), ms.size(), runs);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].baseInstance, 0u);
    EXPECT_EQ(runs[0].count, 384u);
    EXPECT_EQ(runs[0].firstIndex, 0u);
    EXPECT_EQ(runs[1].baseInstance, 3u);
    EXPECT_EQ(runs[1].count, 192u);
    EXPECT_EQ(runs[2].baseInstance, 5u);
    EXPECT_EQ(runs[2].count, 30u);
    EXPECT_EQ(runs[3].baseInstance, 6u);
    EXPECT_EQ(runs[3].firstIndex, 900u);
    for (const auto& r : runs) EXPECT_EQ(r.instanceCount, 1u);
    // Everything outside: no draw at all.
    for (auto& b : ms) b.cx = 10.0f;
    render::BuildVisibleMeshletRuns(planes, ms.data(), ms.size(), runs);
    EXPECT_TRUE(runs.empty());
}

TEST(MeshletDispatch, RowsOf1024Groups) {
    uint32_t x = 0, y = 0;
    render::DispatchGroups(65537, x, y);
    EXPECT_EQ(x, 1024u);
    EXPECT_EQ(y, 2u);
    render::DispatchGroups(64 * 1024, x, y);
    EXPECT_EQ(x, 1024u);
    EXPECT_EQ(y, 1u);
    render::DispatchGroups(1, x, y);
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(y, 1u);
}

TEST_F(GLRenderer3DTest, SharedEntryAndUVStamps) {
    const SharedMesh m = FacingQuad(1.0);
    auto holder2D = ctx.AcquireSharedMeshGpu(render::ComputeMeshSignature(m));
    renderer->UploadMesh(m, false, nullptr);
    ASSERT_EQ(renderer->SharedEntry().get(), holder2D.get()) << "one entry for the 2D and 3D views";
    const GLuint index = holder2D->indexBuffer, rest = holder2D->triRestBuffer;
    const uint64_t rev = holder2D->revision;
    renderer->UploadMesh(m, false, nullptr);
    EXPECT_EQ(holder2D->indexBuffer, index);
    EXPECT_EQ(holder2D->triRestBuffer, rest);
    EXPECT_EQ(holder2D->revision, rev + 1);

    // Whole array vs two halves.
    const uint32_t L = m.L;
    renderer->UpdateUVCoordinatesFast(m.uvs, L, 0, 0xFFFFFFFFu);
    EXPECT_EQ(holder2D->uvFrame, ctx.FrameCounter());
    EXPECT_FALSE(renderer->AreSharedUVsFreshThisFrame()) << "norms not rebuilt yet";
    renderer->UpdateUVCoordinatesFast(m.uvs, L, 0, L / 2);
    renderer->UpdateUVCoordinatesFast(m.uvs, L, L / 2, 0xFFFFFFFFu);
    EXPECT_EQ(holder2D->uvFrame, 0u);
    const uint64_t r2 = holder2D->revision;
    renderer->UpdateUVCoordinatesFast(m.uvs, L, L, 0xFFFFFFFFu);
    renderer->UpdateUVCoordinatesFast(m.uvs, L, 0, 0);
    std::vector<float> shortUVs(m.uvs.begin(), m.uvs.end() - 1);
    renderer->UpdateUVCoordinatesFast(shortUVs, L, 0, 0xFFFFFFFFu);
    EXPECT_EQ(holder2D->revision, r2) << "no-op calls";
    renderer->UpdateUVMetrics(m, nullptr, true);
    EXPECT_TRUE(renderer->AreSharedUVsFreshThisFrame());
}

TEST_F(GLRenderer3DTest, LocalUVStoreThatFailsShowsNothing) {
    const SharedMesh m = FacingQuad(1.0);
    renderer->FailLocalUVStoreForTesting(true);
    renderer->UploadMesh(m, true, nullptr);
    EXPECT_FALSE(renderer->LocalUV()) << "the local set could not be stored";
    EXPECT_EQ(renderer->GetCounts().triangles, 0u) << "the shared set is not shown in its place";
    renderer->FailLocalUVStoreForTesting(false);
    // A storage block over the driver's limit takes the failure path too.
    renderer->SetStorageBlockLimitForTesting(16);
    renderer->UploadMesh(m, true, nullptr);
    EXPECT_FALSE(renderer->LocalUV());
    EXPECT_EQ(renderer->GetCounts().triangles, 0u);
    renderer->SetStorageBlockLimitForTesting(0);
    renderer->UploadMesh(m, true, nullptr);
    EXPECT_TRUE(renderer->LocalUV());
    EXPECT_NE(renderer->LocalUVBuffer(), 0u);
    EXPECT_EQ(renderer->GetCounts().triangles, 2u);
}

TEST_F(GLRenderer3DTest, ExternalUVFenceIsWaitedOn) {
    const SharedMesh m = FacingQuad(1.0);
    renderer->UploadMesh(m, false, nullptr);
    SceneDrawArgs args;
    renderer->RenderScene(camera, ShadingMode::Shaded, 32, 32, args);
    GLsync fence = gl().glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    renderer->CompleteExternalUVWrite(fence);
    renderer->RenderScene(camera, ShadingMode::Shaded, 32, 32, args);
    EXPECT_TRUE(renderer->WasRenderedThisFrame()) << "the hand-off redraws";
    EXPECT_EQ(gl().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLRenderer3DTest, SeamBorderHoleAndLiveWireLines) {
    SharedMesh m = plyra::test::MakeGrid(3, 3);  // 24 edges, 12 on the boundary
    SelectionState st;
    st.BuildTopology(m, false);
    renderer->UploadMesh(m, false, &st);
    const auto& c = renderer->GetCounts();
    renderer->UpdateSeamBuffers(m, &st);
    EXPECT_EQ(c.seamPoints, 0u) << "no seams";
    // Inner edges: the horizontal edges of the middle rows (row 1 edge 1).
    const int32_t inner = plyra::test::FindEdge(m, 5, 6);
    ASSERT_GE(inner, 0);
    m.seams[size_t(inner)] = 1;
    renderer->UpdateSeamBuffers(m, &st);
    EXPECT_EQ(c.seamPoints, 2u);
    std::vector<uint8_t> border(m.E, 0);
    border[size_t(inner)] = 1;
    const int32_t inner2 = plyra::test::FindEdge(m, 9, 10);
    border[size_t(inner2)] = 1;
    renderer->UpdateIslandBorders(border, m, &st);
    EXPECT_EQ(c.borderPoints, 2u) << "the seam edge is drawn by the seam buffer only";
    EXPECT_EQ(c.holePoints, 24u) << "12 open boundary edges";
    renderer->UpdateIslandBorders(border, m, nullptr);
    EXPECT_EQ(c.holePoints, 0u) << "no holes without a selection state";
    EXPECT_EQ(c.borderPoints, 2u);
    // Hiding: the seam between quads 1 (below) and 4 (above) survives while one
    // of them is visible, and goes when both are hidden.
    st.poly_hidden.assign(m.P, 0);
    st.poly_hidden[1] = 1;
    st.hidden_poly_count = 1;
    renderer->UpdateSeamBuffers(m, &st);
    EXPECT_EQ(c.seamPoints, 2u);
    st.poly_hidden[4] = 1;
    st.hidden_poly_count = 2;
    renderer->UpdateSeamBuffers(m, &st);
    EXPECT_EQ(c.seamPoints, 0u);
    st.poly_hidden.assign(m.P, 0);
    st.hidden_poly_count = 0;
    renderer->UpdateLiveWireLines({uint32_t(inner), 999u, uint32_t(inner2)}, {uint32_t(inner)}, m, &st);
    EXPECT_EQ(c.liveWirePoints, 4u) << "the index past the table is skipped";
    EXPECT_EQ(c.livePreviewPoints, 2u);
    renderer->UpdateLiveWireLines({}, {}, m, &st);
    EXPECT_EQ(c.liveWirePoints + c.livePreviewPoints, 0u);
}

TEST_F(GLRenderer3DTest, LargeMeshStreamsBuiltWhileTheirBuffersAreCreated) {
    // 512 x 512 quads: 2^20 corners, where the streams are built on a helper
    // thread; every buffer holds what the CPU streams hold.
    SharedMesh m = plyra::test::MakeGrid(512, 512);
    ASSERT_GE(uint64_t(m.L), render::kBuildAlongsideCorners);
    SelectionState st;
    st.BuildTopology(m, false);
    st.poly_selected[7] = 1;
    renderer->UploadMesh(m, false, &st);
    const auto& c = renderer->GetCounts();
    EXPECT_EQ(c.corners, m.L);
    EXPECT_EQ(c.wireVerts, m.V);
    EXPECT_EQ(c.edgeIndices, 2 * m.E);
    EXPECT_EQ(c.holePoints, 0u) << "borders are refreshed by the view, not the upload";
    const std::vector<float>& codes = renderer->SelectionCodes();
    ASSERT_EQ(codes.size(), m.L);
    std::vector<float> stored(codes.size(), -7.0f);
    gl().glGetNamedBufferSubData(renderer->SelBuffer(), 0, GLsizeiptr(stored.size() * 4), stored.data());
    EXPECT_EQ(stored, codes);
    // Open boundary edges from fixed edge blocks: 4 x 512 of them.
    renderer->UpdateIslandBorders(st.island_border_edges, m, &st);
    EXPECT_EQ(c.holePoints, 2u * 4 * 512);
    EXPECT_EQ(c.borderPoints, 0u);
}

TEST_F(GLRenderer3DTest, LargeMeshVertexBuffersUseTheirStreamsAsStorage) {
    // 2^20 corners: where the driver allows it, the corner, wire and edge
    // buffers and the shared index buffer wrap the CPU streams and the
    // triangle list. Contents and pixels match buffers with storage of the
    // driver's own and the streams built in turn, and a smaller mesh in
    // between leaves the next upload right.
    SharedMesh big = plyra::test::MakeGrid(512, 512);
    SharedMesh small = plyra::test::MakeGrid(3, 3);
    SelectionState st, smallSt;
    st.BuildTopology(big, false);
    smallSt.BuildTopology(small, false);
    SceneDrawArgs args;
    args.showVertexDots = true;
    struct Result {
        std::vector<uint8_t> corners, wire, indices, rest, edges, meshlets, pixels;
        bool wrapped = false, indicesWrapped = false;
    };
    auto bytesOf = [](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(v.data());
        return std::vector<uint8_t>(p, p + v.size() * sizeof(v[0]));
    };
    auto run = [&](bool allowWrap) {
        ctx.SetNoClientMemoryForTesting(!allowWrap);
        renderer->UploadMesh(small, false, &smallSt);
        renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 48, 48, args);
        renderer->UploadMesh(big, false, &st);
        Result r;
        r.wrapped = renderer->StreamsWrapped();
        const auto& c = renderer->GetCounts();
        EXPECT_EQ(c.corners, big.L);
        EXPECT_EQ(c.wireVerts, big.V);
        r.corners.assign(size_t(c.corners) * sizeof(render::PosNormVertex), 0);
        r.wire.assign(size_t(c.wireVerts) * sizeof(render::PosNormVertex), 0);
        gl().glGetNamedBufferSubData(renderer->CornerBuffer(), 0, GLsizeiptr(r.corners.size()), r.corners.data());
        gl().glGetNamedBufferSubData(renderer->WireVertexBuffer(), 0, GLsizeiptr(r.wire.size()), r.wire.data());
        r.edges.assign(size_t(c.edgeIndices) * 4, 0);
        gl().glGetNamedBufferSubData(renderer->EdgeBuffer(), 0, GLsizeiptr(r.edges.size()), r.edges.data());
        r.meshlets = bytesOf(renderer->MeshletSpheres());
        const auto& entry = renderer->SharedEntry();
        EXPECT_TRUE(entry != nullptr);
        if (entry != nullptr) {
            r.indices.assign(size_t(entry->indexCount) * 4, 0);
            gl().glGetNamedBufferSubData(entry->indexBuffer, 0, GLsizeiptr(r.indices.size()), r.indices.data());
            r.indicesWrapped = entry->wrappedIndices.size() == entry->indexCount;
            r.rest.assign(size_t(entry->triangleCount) * sizeof(render::TriGpuRestData), 0);
            gl().glGetNamedBufferSubData(entry->triRestBuffer, 0, GLsizeiptr(r.rest.size()), r.rest.data());
            std::vector<float> uvs(big.uvs.size(), -1.0f);
            gl().glGetNamedBufferSubData(entry->uvBuffer, 0, GLsizeiptr(uvs.size() * 4), uvs.data());
            EXPECT_EQ(uvs, big.uvs) << "the shared UV buffer, made beside the stream build";
        }
        renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 48, 48, args);
        r.pixels = Read(48, 48);
        EXPECT_EQ(gl().glGetError(), GLenum(GL_NO_ERROR));
        return r;
    };
    const Result wrapped = run(true);
    const Result own = run(false);
    const Result again = run(true);
    ctx.SetNoClientMemoryForTesting(false);
    EXPECT_EQ(wrapped.wrapped, ctx.WrapsClientMemory());
    EXPECT_FALSE(own.wrapped);
    EXPECT_EQ(wrapped.corners, own.corners);
    EXPECT_EQ(wrapped.wire, own.wire);
    EXPECT_EQ(wrapped.indicesWrapped, ctx.WrapsClientMemory());
    EXPECT_FALSE(own.indicesWrapped);
    EXPECT_EQ(wrapped.indices, own.indices);
    EXPECT_EQ(again.indices, own.indices);
    EXPECT_EQ(own.indices.size(), size_t(big.P) * 2 * 3 * 4);
    EXPECT_EQ(wrapped.pixels, own.pixels);
    EXPECT_EQ(wrapped.rest, own.rest);
    EXPECT_EQ(wrapped.edges, own.edges);
    EXPECT_EQ(wrapped.meshlets, own.meshlets);
    EXPECT_EQ(again.corners, own.corners);
    EXPECT_EQ(again.edges, own.edges);
    // The streams built on the helpers are those built in turn on this thread.
    {
        std::vector<render::SharedCachedPoly> polys;
        std::vector<uint32_t> indices;
        std::vector<render::TriGpuRestData> rest;
        render::BuildSharedMeshTriangles(big, &st, polys, indices, rest);
        EXPECT_EQ(own.indices, bytesOf(indices));
        EXPECT_EQ(own.rest, bytesOf(rest));
        std::vector<render::PosNormVertex> pn;
        std::vector<float> sel;
        render::BuildCornerStreams(big, &st, big.L, pn, sel);
        EXPECT_EQ(own.corners, bytesOf(pn));
        EXPECT_EQ(own.wire, bytesOf(render::BuildWirePositions(big, pn, &st)));
        EXPECT_EQ(own.edges, bytesOf(render::BuildEdgeStreams(big, render::ComputeMeshBounds(big)).indices));
        std::vector<render::MeshletCullBounds> meshlets;
        std::vector<uint32_t> first;
        render::BuildPlainMeshlets(rest, pn, meshlets, first);
        EXPECT_EQ(own.meshlets, bytesOf(meshlets));
        EXPECT_EQ(own.meshlets.size(), size_t(big.P) * 2 / 64 * sizeof(render::MeshletCullBounds));
    }
    EXPECT_EQ(again.pixels, own.pixels);
    size_t lit = 0;
    for (size_t i = 3; i < own.pixels.size(); i += 4) lit += own.pixels[i] != 0 ? 1 : 0;
    EXPECT_GT(lit, 100u) << "the grid covers part of the target";
    // Released with the mesh: nothing keeps the streams' memory.
    renderer->ReleaseMeshResources();
    EXPECT_FALSE(renderer->StreamsWrapped());
    EXPECT_EQ(renderer->CornerBuffer(), 0u);
}

TEST_F(GLRenderer3DTest, SelectionOverlayBuffers) {
    SharedMesh m = plyra::test::MakeGrid(3, 3);
    SelectionState st;
    st.BuildTopology(m, false);
    renderer->UploadMesh(m, false, &st);
    const auto& c = renderer->GetCounts();
    renderer->UpdateSelection(st, m);
    EXPECT_EQ(c.selEdgePoints + c.selectedDots, 0u);
    for (float code : renderer->SelectionCodes()) EXPECT_EQ(code, 0.0f);
    st.element_mode = SelectionElement::Edge;
    st.SelectEdge(0, true);
    st.SelectEdge(5, true);
    st.SelectVert(3, true);
    renderer->UpdateSelection(st, m);
    EXPECT_EQ(c.selEdgePoints, 4u);
    EXPECT_EQ(c.selectedDots, 1u);
    // Hide quad 0: the wire and the dots keep to the rest.
    st.poly_hidden.assign(m.P, 0);
    st.poly_hidden[0] = 1;
    st.hidden_poly_count = 1;
    renderer->UpdateSelection(st, m);
    EXPECT_EQ(renderer->SelectionCodes()[0], -1.0f);
    EXPECT_EQ(c.visibleDots, 15u) << "vertex 0 is used by quad 0 only";
    EXPECT_EQ(c.visibleEdgeIndices, 2u * 22) << "quad 0's two outer edges go";
    // Showing everything again restores the codes and drops the limits.
    st.poly_hidden.assign(m.P, 0);
    st.hidden_poly_count = 0;
    renderer->UpdateSelection(st, m);
    EXPECT_GE(renderer->SelectionCodes()[0], 0.0f);
    SceneDrawArgs args;
    args.showVertexDots = true;
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 32, 32, args);
    EXPECT_EQ(gl().glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLRenderer3DTest, AlbedoAndNormalMapSlots) {
    std::vector<uint8_t> img(300 * 200 * 4, 200);
    EXPECT_FALSE(renderer->UploadAlbedoRGBA8(nullptr, 4, 4, "x", true));
    EXPECT_FALSE(renderer->UploadAlbedoRGBA8(img.data(), 0, 4, "x", true));
    ASSERT_TRUE(renderer->UploadAlbedoRGBA8(img.data(), 300, 200, nullptr, true));
    EXPECT_EQ(renderer->GetAlbedoName(), "Albedo");
    EXPECT_EQ(renderer->GetAlbedoWidth(), 300u);
    EXPECT_NE(renderer->GetAlbedoThumbnailTexture(), 0u);
    const auto tex = renderer->GetAlbedoTexture();
    EXPECT_FALSE(renderer->UploadAlbedoRGBA8(img.data(), 300, 0, "y", true));
    EXPECT_EQ(renderer->GetAlbedoTexture(), tex) << "a failed upload keeps the slot";
    renderer->ClearAlbedoTexture();
    EXPECT_EQ(renderer->GetAlbedoWidth() + renderer->GetAlbedoHeight(), 0u);
    EXPECT_TRUE(renderer->GetAlbedoName().empty());
    ASSERT_TRUE(renderer->UploadNormalMapRGBA8(img.data(), 2, 2, ""));
    EXPECT_EQ(renderer->GetNormalMapName(), "Normal Map");
    const auto normal = renderer->GetNormalMapTexture();
    EXPECT_FALSE(renderer->LoadNormalMapFromPath(""));
    EXPECT_FALSE(renderer->LoadNormalMapFromPath("/nonexistent/normal.png"));
    EXPECT_EQ(renderer->GetNormalMapTexture(), normal);
    renderer->ClearNormalMap();
    EXPECT_EQ(renderer->GetNormalMapTexture(), 0u);
}

TEST_F(GLRenderer3DTest, LineWidthsAndDotFadingInPixels) {
    // A 4 x 4 grid seen from above with a seam along the vertical line x = 2.
    SharedMesh m = plyra::test::MakeGrid(4, 4);
    for (uint32_t y = 0; y < 4; ++y) {
        const int32_t e = plyra::test::FindEdge(m, int32_t(y * 5 + 2), int32_t((y + 1) * 5 + 2));
        ASSERT_GE(e, 0);
        m.seams[size_t(e)] = 1;
    }
    camera.SetOrbitAngles(0.0f, 89.0f);
    camera.SetTarget(2.0f, 2.0f, 0.0f);
    camera.SetDistance(6.0f);
    camera.hasSceneBounds = true;  // lines at full width: the model spans many pixels
    camera.sceneRadius = 40.0f;
    renderer->UploadMesh(m, false, nullptr);
    renderer->UpdateSeamBuffers(m, nullptr);
    ASSERT_EQ(renderer->GetCounts().seamPoints, 8u);
    SceneDrawArgs args;
    args.showSeams = false;
    renderer->RenderScene(camera, ShadingMode::Shaded, 128, 128, args);
    const auto plain = Read(128, 128);
    auto covered = [&](float width) {
        args.showSeams = true;
        args.seamWidth = width;
        renderer->RenderScene(camera, ShadingMode::Shaded, 128, 128, args);
        const auto px = Read(128, 128);
        int n = 0;
        for (int x = 0; x < 128; ++x) {
            const RGBA a = At(px, 128, 128, x, 64), b = At(plain, 128, 128, x, 64);
            n += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60;
        }
        return n;
    };
    const int thin = covered(2.0f), wide = covered(8.0f);
    EXPECT_NEAR(thin, 2, 1);
    EXPECT_NEAR(wide, 8, 1);

    // Unselected vertex dots fade out where edges get short on screen.
    auto dotPixels = [&](float distance) {
        camera.SetDistance(distance);
        args.showSeams = false;
        args.showVertexDots = false;
        renderer->RenderScene(camera, ShadingMode::Shaded, 128, 128, args);
        const auto without = Read(128, 128);
        args.showVertexDots = true;
        renderer->RenderScene(camera, ShadingMode::Shaded, 128, 128, args);
        const auto with = Read(128, 128);
        int n = 0;
        for (size_t i = 0; i < with.size(); ++i) n += with[i] != without[i];
        return n;
    };
    EXPECT_GT(dotPixels(6.0f), 25) << "edges of about 30 pixels: dots drawn";
    EXPECT_EQ(dotPixels(60.0f), 0) << "edges of about 3 pixels: dots faded out";
}

TEST_F(GLRenderer3DTest, IslandNormsOncePerFrameAndThreadIndependent) {
    // 130 x 130 quads (above the parallel threshold), UVs a quarter scale of
    // the positions: the 3D-to-UV area ratio is 16 everywhere.
    plyra::test::GridOptions opt;
    opt.uvScale = 0.25f;
    SharedMesh m = plyra::test::MakeGrid(130, 130, opt);
    SelectionState st;
    st.island_polys.resize(3);
    st.poly_island.resize(m.P);
    for (uint32_t p = 0; p < m.P; ++p) st.poly_island[p] = p % 3;
    renderer->UploadMesh(m, false, &st);
    auto norms = [&] {
        std::vector<float> out(3);
        gl().glGetNamedBufferSubData(renderer->SharedEntry()->islNormsBuffer, 0, 12, out.data());
        return out;
    };
    const uint64_t rev = renderer->SharedEntry()->revision;
    renderer->UpdateUVMetrics(m, &st, false);
    EXPECT_EQ(renderer->SharedEntry()->revision, rev + 1);
    EXPECT_EQ(renderer->SharedEntry()->triRest[2].island_id, 1u) << "polygon 1's first triangle";
    const auto many = norms();
    for (float v : many) EXPECT_NEAR(v, 16.0f, 1e-3f);
    renderer->UpdateUVMetrics(m, &st, false);
    EXPECT_EQ(renderer->SharedEntry()->revision, rev + 1) << "once per frame";
    st.island_polys.resize(4);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    renderer->UpdateUVMetrics(m, &st, false);
    omp_set_num_threads(saved);
    EXPECT_EQ(renderer->SharedEntry()->revision, rev + 2) << "a new island count recomputes";
    EXPECT_EQ(norms(), many) << "one thread sums as many do";
}

TEST_F(GLRenderer3DTest, ReleasedMeshDrawsAClearedImage) {
    SceneDrawArgs args;
    vesk_uv::AppSettings st;
    args.settings = &st;
    EXPECT_GT(RenderCentre(FacingQuad(1.0), args).a, 0);
    renderer->ReleaseMeshResources();
    EXPECT_EQ(renderer->SharedEntry(), nullptr);
    EXPECT_EQ(renderer->GetCounts().triangles, 0u);
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 64, 64, args);
    EXPECT_TRUE(renderer->WasRenderedThisFrame());
    const auto px = Read(64, 64);
    EXPECT_EQ(At(px, 64, 64, 32, 32).a, 0) << "nothing left to draw";
    // An empty mesh releases too.
    EXPECT_GT(RenderCentre(FacingQuad(1.0), args).a, 0);
    renderer->UploadMesh(SharedMesh{}, false, nullptr);
    EXPECT_EQ(renderer->GetCounts().corners, 0u);
    EXPECT_EQ(renderer->SharedEntry(), nullptr);
}

TEST_F(GLRenderer3DTest, BudgetedImageOfAChangeEqualsTheImageDrawnAtOnce) {
    // 80 x 80 bumpy quads (12,800 triangles) with their wire, seams, selected
    // edges and vertex dots, a budget of 2,000 primitives a frame: a change
    // seen from the shown image's camera is drawn over several calls while
    // the shown image stays, and the image it ends with is the one a single
    // call draws; a new camera is drawn at once, and so is content that
    // changes in every call.
    SharedMesh m = BumpyGrid(0.3, 0.4, 0.3);
    SelectionState st;
    st.BuildTopology(m, false);
    for (uint32_t e = 0; e < m.E; e += 7) m.seams[e] = 1;
    renderer->UploadMesh(m, false, &st);
    renderer->UpdateSeamBuffers(m, &st);
    vesk_uv::AppSettings settings;
    SceneDrawArgs args;
    args.settings = &settings;
    args.showVertexDots = true;
    struct View {
        const char* name;
        float distance;  // the nearer view culls meshlets
    } views[] = {{"whole", 160.0f}, {"near", 15.0f}};
    for (const View& view : views) {
        camera.SetOrbitAngles(-25.0f, 50.0f);
        camera.SetTarget(40.0f, 40.0f, 0.0f);
        camera.SetDistance(view.distance);
        renderer->SetFrameTriangleBudget(6000);
        st.element_mode = SelectionElement::Edge;
        st.DeselectAll();
        renderer->UpdateSelection(st, m);
        renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 96, args);
        EXPECT_FALSE(renderer->FrameInProgress()) << view.name << ": a new camera is drawn at once";
        const auto before = Read(96, 96);
        for (uint32_t e = 0; e < m.E; e += 3) st.SelectEdge(e, true);
        renderer->UpdateSelection(st, m);
        renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 96, args);
        ASSERT_TRUE(renderer->FrameInProgress()) << view.name;
        EXPECT_FALSE(renderer->WasRenderedThisFrame()) << view.name;
        EXPECT_EQ(Read(96, 96), before) << view.name << ": the shown image stays meanwhile";
        int calls = 1;
        while (renderer->FrameInProgress() && calls < 400) {
            renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 96, args);
            ++calls;
        }
        EXPECT_FALSE(renderer->FrameInProgress()) << view.name;
        EXPECT_TRUE(renderer->WasRenderedThisFrame()) << view.name;
        EXPECT_GE(calls, 6) << view.name;
        if (view.distance > 100.0f) EXPECT_FALSE(renderer->LastFrameCulled()) << view.name;
        else EXPECT_TRUE(renderer->LastFrameCulled()) << view.name;
        const auto budgeted = Read(96, 96);
        EXPECT_NE(budgeted, before) << view.name;
        renderer->SetFrameTriangleBudget(0);
        renderer->MarkRenderTargetDirty();
        renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 96, args);
        EXPECT_EQ(Read(96, 96), budgeted) << view.name << ": the budgeted image is the whole one";
    }

    // A camera move while a budgeted image is drawn: the new view at once.
    renderer->SetFrameTriangleBudget(6000);
    st.DeselectAll();
    renderer->UpdateSelection(st, m);
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 96, args);
    ASSERT_TRUE(renderer->FrameInProgress());
    camera.SetOrbitAngles(-20.0f, 50.0f);
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 96, args);
    EXPECT_FALSE(renderer->FrameInProgress());
    EXPECT_TRUE(renderer->WasRenderedThisFrame());
    const auto moved = Read(96, 96);
    renderer->SetFrameTriangleBudget(0);
    renderer->MarkRenderTargetDirty();
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 96, args);
    EXPECT_EQ(Read(96, 96), moved);

    // Content that changes in every call ends in an image drawn at once.
    renderer->SetFrameTriangleBudget(6000);
    int calls = 0;
    do {
        st.SelectEdge(uint32_t(calls), true);
        renderer->UpdateSelection(st, m);
        renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 96, 96, args);
        ++calls;
    } while (renderer->FrameInProgress() && calls < 100);
    EXPECT_LT(calls, 12) << "drawn at once after a few changes";
    EXPECT_TRUE(renderer->WasRenderedThisFrame());
}

namespace {

// Pixels where two images differ by more than `tol` summed over red, green and blue.
std::vector<uint8_t> Differs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tol = 60) {
    std::vector<uint8_t> d(a.size() / 4, 0);
    for (size_t i = 0; i < d.size(); ++i) {
        int s = 0;
        for (int k = 0; k < 3; ++k) s += std::abs(int(a[4 * i + k]) - int(b[4 * i + k]));
        d[i] = s > tol;
    }
    return d;
}

}  // namespace

TEST_F(GLRenderer3DTest, ADenseSelectionIsDrawnInsideTheSurfaceWhereItsLinesAndDotsWere) {
    // An 8 x 8 grid of quads seen from above, the model many pixels wide so
    // that lines and dots have their full width. Selected: the edges of the
    // vertical grid line x = 3 from y = 1 to 7 and of the row y = 5 from
    // x = 1 to 7, and the vertex (6, 2) alone.
    constexpr uint32_t N = 8;
    SharedMesh m = plyra::test::MakeGrid(N, N);
    SelectionState st;
    SceneDrawArgs args;
    SeeGridFromAbove(m, st, 89.0f, args);
    constexpr int W = 160, H = 160;
    renderer->UpdateSelection(st, m);
    renderer->RenderScene(camera, ShadingMode::Shaded, W, H, args);
    const auto plain = Read(W, H);

    st.element_mode = SelectionElement::Edge;
    std::vector<uint32_t> edges;
    for (uint32_t y = 1; y < 7; ++y) edges.push_back(plyra::test::GridVEdge(N, N, 3, y));
    for (uint32_t x = 1; x < 7; ++x) edges.push_back(plyra::test::GridHEdge(N, x, 5));
    for (uint32_t e : edges) st.SelectEdge(e, true);
    st.SelectVert(plyra::test::GridVertex(N, 6, 2), true);
    const uint64_t dots = st.selected_vert_count;
    ASSERT_EQ(dots, 1u) << "the lone vertex";

    // Few: the widened lines and dots.
    renderer->SetSelectionInSurfaceMinPrimitives(edges.size() + dots + 1);
    renderer->UpdateSelection(st, m);
    EXPECT_FALSE(renderer->SelectionInSurface());
    EXPECT_EQ(renderer->GetCounts().selEdgePoints, 2 * edges.size());
    EXPECT_EQ(renderer->GetCounts().selectedDots, dots);
    renderer->RenderScene(camera, ShadingMode::Shaded, W, H, args);
    const auto lines = Read(W, H);

    // From the threshold on: inside the surface, no line or dot drawn.
    renderer->SetSelectionInSurfaceMinPrimitives(edges.size() + dots);
    renderer->UpdateSelection(st, m);
    ASSERT_TRUE(renderer->SelectionInSurface());
    EXPECT_EQ(renderer->GetCounts().selEdgePoints + renderer->GetCounts().selectedDots, 0u);
    // Each triangle's side bit is whether a selected edge joins its two
    // corners (a quad's diagonal never), its corner bit whether the
    // corner's vertex is selected.
    const auto& bits = renderer->SelectionBandBits();
    const auto& rest = renderer->SharedEntry()->triRest;
    ASSERT_EQ(rest.size(), size_t(2 * N * N));
    ASSERT_GE(bits.size(), rest.size());
    int sides = 0;
    for (size_t t = 0; t < rest.size(); ++t) {
        const uint32_t c[3] = {rest[t].l0, rest[t].l1, rest[t].l2};
        for (int k = 0; k < 3; ++k) {
            const int32_t va = (*m.loop_verts)[c[k]], vb = (*m.loop_verts)[c[(k + 1) % 3]];
            const int32_t e = plyra::test::FindEdge(m, va, vb);
            const bool side = e >= 0 && st.IsEdgeSelected(uint32_t(e));
            EXPECT_EQ((bits[t] >> k) & 1, side ? 1 : 0) << "triangle " << t << " side " << k;
            EXPECT_EQ((bits[t] >> (3 + k)) & 1, st.IsVertSelected(uint32_t(va)) ? 1 : 0) << "triangle " << t;
            sides += side;
        }
    }
    EXPECT_EQ(sides, int(2 * edges.size())) << "both triangles beside each edge";
    renderer->RenderScene(camera, ShadingMode::Shaded, W, H, args);
    const auto band = Read(W, H);

    // The same pixels turn: along each edge and at each dot, both images
    // show the selection over the surface; away from it, the plain surface.
    const auto inLines = Differs(lines, plain), inBand = Differs(band, plain);
    int both = 0, either = 0, lineOnly = 0;
    for (size_t i = 0; i < inLines.size(); ++i) {
        both += inLines[i] && inBand[i];
        either += inLines[i] || inBand[i];
        lineOnly += inLines[i] && !inBand[i];
    }
    ASSERT_GT(either, 300) << "twelve edges a few pixels wide";
    EXPECT_GE(double(both), 0.8 * either) << "lines " << lineOnly << " of " << either << " alone";
    // Probes: the middle of edge x = 3 between y = 2 and 3, the lone dot, and
    // a quad's centre away from everything.
    auto probe = [&](const std::vector<uint8_t>& px, double wx, double wy) {
        const Mat4 vp = Mat4::Multiply(camera.GetViewMatrix(), camera.GetProjMatrix(W, H));
        const double cx = wx * vp.m[0][0] + wy * vp.m[1][0] + vp.m[3][0];
        const double cy = wx * vp.m[0][1] + wy * vp.m[1][1] + vp.m[3][1];
        const double cw = wx * vp.m[0][3] + wy * vp.m[1][3] + vp.m[3][3];
        const int x = int((cx / cw * 0.5 + 0.5) * W), y = int((cy / cw * 0.5 + 0.5) * H);
        const uint8_t* p = &px[(size_t(y) * W + size_t(x)) * 4];
        return RGBA{p[0], p[1], p[2], p[3]};
    };
    for (const auto& at : {std::pair{3.0, 2.5}, std::pair{6.0, 2.0}, std::pair{5.5, 1.5}}) {
        SCOPED_TRACE(testing::Message() << "probe at " << at.first << ", " << at.second);
        const RGBA l = probe(lines, at.first, at.second), b = probe(band, at.first, at.second);
        EXPECT_RGB_NEAR(b, l, 24);
    }
    const RGBA centre = probe(band, 5.5, 1.5), base = probe(plain, 5.5, 1.5);
    EXPECT_RGB_NEAR(centre, base, 2);
    const V3 sel = Token("vp3d_selection");
    const RGBA onEdge = probe(band, 3.0, 2.5);
    EXPECT_RGB_NEAR(onEdge, (RGBA{int(sel.x * 255), int(sel.y * 255), int(sel.z * 255), 255}), 24);

    // A wire-only image has no surface: the lines and dots are written for
    // it and drawn.
    renderer->RenderScene(camera, ShadingMode::Wireframe, W, H, args);
    EXPECT_EQ(renderer->GetCounts().selEdgePoints, 2 * edges.size());
    EXPECT_EQ(renderer->GetCounts().selectedDots, dots);
    // Back to the surface: drawn in it again, the lines left out.
    renderer->RenderScene(camera, ShadingMode::Shaded, W, H, args);
    EXPECT_EQ(Read(W, H), band);
    // Nothing selected: nothing in the surface.
    st.DeselectAll();
    renderer->UpdateSelection(st, m);
    EXPECT_FALSE(renderer->SelectionInSurface());
    renderer->RenderScene(camera, ShadingMode::Shaded, W, H, args);
    EXPECT_EQ(Read(W, H), plain);
}

TEST_F(GLRenderer3DTest, ASelectionsLinesMadeOnRequestDrawWhatTheEagerOnesDraw) {
    // An 8 x 8 grid of quads from above: the grid line x = 3 and the row
    // y = 5 selected in edge mode, and two vertices, drawn inside the
    // surface from one primitive on. Made on request, the lines and dots
    // stay unmade while the image has its surface; a wire-only and a
    // see-through image ask for them, and handed, every image is the one the
    // renderer that makes them with each selection draws. With a polygon
    // hidden they are made at once.
    constexpr uint32_t N = 8;
    SharedMesh m = plyra::test::MakeGrid(N, N);
    SelectionState st;
    SceneDrawArgs args;
    SeeGridFromAbove(m, st, 80.0f, args);
    st.element_mode = SelectionElement::Edge;
    uint32_t edges = 0;
    for (uint32_t y = 1; y < 7; ++y, ++edges) st.SelectEdge(plyra::test::GridVEdge(N, N, 3, y), true);
    for (uint32_t x = 1; x < 7; ++x, ++edges) st.SelectEdge(plyra::test::GridHEdge(N, x, 5), true);
    st.SelectVert(plyra::test::GridVertex(N, 6, 2), true);
    st.SelectVert(plyra::test::GridVertex(N, 1, 1), true);
    renderer->SetSelectionInSurfaceMinPrimitives(1);
    constexpr int W = 160, H = 160;
    struct Case {
        ShadingMode mode;
        bool xray;
    };
    const Case cases[] = {{ShadingMode::Shaded, false},
                          {ShadingMode::Wireframe, false},
                          {ShadingMode::Shaded, false},
                          {ShadingMode::ShadedWireframe, true}};
    std::vector<std::vector<uint8_t>> eager;
    for (const Case& c : cases) {
        renderer->UpdateSelection(st, m);
        ASSERT_TRUE(renderer->SelectionInSurface());
        EXPECT_FALSE(renderer->SelectionLinesWanted(c.mode, c.xray)) << "made with the selection";
        args.xray = c.xray;
        renderer->RenderScene(camera, c.mode, W, H, args);
        eager.push_back(Read(W, H));
        if (c.mode == ShadingMode::Wireframe) {
            EXPECT_EQ(renderer->GetCounts().selEdgePoints, 2 * edges);
            EXPECT_EQ(renderer->GetCounts().selectedDots, 2u);
        }
    }
    EXPECT_NE(eager[0], eager[1]);
    EXPECT_NE(eager[1], eager[3]);

    renderer->SetSelectionLinesOnRequest(true);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        renderer->UpdateSelection(st, m);
        ASSERT_TRUE(renderer->SelectionInSurface());
        const bool without = c.mode == ShadingMode::Wireframe || c.xray;
        EXPECT_EQ(renderer->SelectionLinesWanted(c.mode, c.xray), without);
        if (renderer->SelectionLinesWanted(c.mode, c.xray)) renderer->UpdateSelectionLines(st, m);
        EXPECT_FALSE(renderer->SelectionLinesWanted(c.mode, c.xray)) << "handed";
        args.xray = c.xray;
        renderer->RenderScene(camera, c.mode, W, H, args);
        EXPECT_EQ(Read(W, H), eager[i]);
        if (c.mode == ShadingMode::Wireframe) {
            EXPECT_EQ(renderer->GetCounts().selEdgePoints, 2 * edges);
            EXPECT_EQ(renderer->GetCounts().selectedDots, 2u);
        }
    }
    // A hidden polygon: made with the selection.
    st.poly_hidden.assign(m.P, 0);
    st.poly_hidden[0] = 1;
    st.hidden_poly_count = 1;
    renderer->UpdateSelection(st, m);
    ASSERT_TRUE(renderer->SelectionInSurface());
    EXPECT_FALSE(renderer->SelectionLinesWanted(ShadingMode::Wireframe, false));
    args.xray = false;
    renderer->RenderScene(camera, ShadingMode::Wireframe, W, H, args);
    EXPECT_EQ(renderer->GetCounts().selEdgePoints, 2 * edges);
}

TEST_F(GLRenderer3DTest, AChangedClayImageIsDrawnByTheLanesAtOnceWhereTheCallerDefersIt) {
    // The lane test's bumpy grid, seen whole. A selection change seen from
    // the same camera is budgeted over several calls when the caller cannot
    // wait for the lanes; when it defers images, the lanes draw it whole at
    // once and the image is the one the render context draws alone. The
    // shell asks NewBigImageNext to know it should defer.
    SharedMesh m = BumpyGrid(4.0, 0.27, 0.21);
    SelectionState state;
    ShowToTheLanes(m, state);
    const bool budgets = renderer->FrameTriangleBudget() > 0;
    vesk_uv::AppSettings st;
    SceneDrawArgs args;
    args.settings = &st;
    args.showSelectedVertexDots = true;
    renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
    EXPECT_FALSE(renderer->NewBigImageNext()) << "the image is whole";

    // The selection drawn by the render context alone, at once.
    auto select = [&](uint32_t step) { SelectEveryNthEdge(state, m, step); };
    auto alone = [&] {
        auto px = DrawnAlone(args, 160, 120);
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        return px;
    };
    for (const uint32_t step : {uint32_t(3), uint32_t(2)}) {
        select(step);
        const auto want = alone();
        select(step == 3 ? 2 : 3);
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        select(step);
        EXPECT_TRUE(renderer->NewBigImageNext());
        if (step == 3) {
            // Not deferred: the budget's windows.
            renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
            EXPECT_FALSE(renderer->ImageDeferred());
            if (budgets) {
                EXPECT_TRUE(renderer->FrameInProgress());
            }
            for (int k = 0; k < 100 && renderer->FrameInProgress(); ++k)
                renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        } else {
            renderer->SetDeferredImages(true);
            renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
            renderer->SetDeferredImages(false);
            EXPECT_TRUE(renderer->ImageDeferred());
            EXPECT_FALSE(renderer->FrameInProgress());
            renderer->FinishImage();
            EXPECT_EQ(renderer->LastSurfaceLanes(), 4);
        }
        EXPECT_FALSE(renderer->FrameInProgress());
        EXPECT_EQ(Read(160, 120), want) << "every " << step << "th edge";
        EXPECT_FALSE(renderer->NewBigImageNext());
    }
    // New UVs leave a clay image as it is, and so does the same selection
    // handed again: no reason to defer.
    renderer->UpdateUVCoordinatesFast(m.uvs, uint32_t(m.L), 0, uint32_t(m.L));
    EXPECT_FALSE(renderer->NewBigImageNext());
    renderer->UpdateSelection(state, m);
    EXPECT_FALSE(renderer->NewBigImageNext());
    renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
    for (int k = 0; k < 100 && renderer->FrameInProgress(); ++k)
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
    // With the wire the budget keeps the change even where it is deferred.
    select(3);
    renderer->SetDeferredImages(true);
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, 160, 120, args);
    renderer->SetDeferredImages(false);
    EXPECT_FALSE(renderer->ImageDeferred() && budgets);
    renderer->FinishImage();
}

TEST_F(GLRenderer3DTest, ASelectionsLaneImageStaysInFlightBehindTheShownImageUntilWhole) {
    // The bumpy grid seen whole, a selection changed where the caller
    // defers images: the lanes draw it into the back target and the frame
    // ends without waiting; until it is whole every call asked for the same
    // shows the last image, then the first one after shows the new image,
    // the pixels the render context draws alone. Any other call (a new
    // selection) completes it first.
    SharedMesh m = BumpyGrid(4.0, 0.27, 0.21);
    SelectionState state;
    ShowToTheLanes(m, state);
    // The lanes' own path (where no stored pixels can be shaded again: a new
    // camera, a hidden polygon); shading them again is tested below.
    renderer->SetSurfaceReshade(false);
    vesk_uv::AppSettings st;
    SceneDrawArgs args;
    args.settings = &st;
    args.showSelectedVertexDots = true;
    auto settle = [&] {
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        for (int k = 0; k < 100 && renderer->FrameInProgress(); ++k)
            renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
    };
    auto select = [&](uint32_t step) { SelectEveryNthEdge(state, m, step); };
    auto alone = [&] {
        auto px = DrawnAlone(args, 160, 120);
        settle();
        return px;
    };
    // A frame of the shell: this view deferred, then the others, then the
    // frame's end.
    auto frame = [&] { ShellFrame(args); };
    select(2);
    const auto want2 = alone();
    select(3);
    const auto want3 = alone();
    state.DeselectAll();
    renderer->UpdateSelection(state, m);
    settle();
    const auto none = Read(160, 120);
    ASSERT_NE(none, want2);
    ASSERT_NE(want2, want3);

    select(2);
    ASSERT_TRUE(renderer->NewBigImageNext());
    frame();
    ASSERT_TRUE(renderer->ImageInFlight()) << "left to the lanes past the frame's end";
    EXPECT_FALSE(renderer->WasRenderedThisFrame());
    EXPECT_EQ(Read(160, 120), none) << "the shown image stays the last whole one";
    int frames = 0;
    while (renderer->ImageInFlight() && frames < 20000) {
        EXPECT_EQ(Read(160, 120), none) << "frame " << frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        frame();
        ++frames;
    }
    ASSERT_FALSE(renderer->ImageInFlight());
    EXPECT_TRUE(renderer->WasRenderedThisFrame()) << "the frame that shows it";
    EXPECT_EQ(renderer->LastSurfaceLanes(), 4);
    EXPECT_EQ(Read(160, 120), want2);
    frame();
    EXPECT_FALSE(renderer->WasRenderedThisFrame()) << "nothing new";
    EXPECT_EQ(Read(160, 120), want2);

    // In flight again, then a new selection: the image is completed first
    // (it shows), and the next one is drawn.
    select(3);
    frame();
    ASSERT_TRUE(renderer->ImageInFlight());
    state.DeselectAll();
    renderer->UpdateSelection(state, m);
    EXPECT_FALSE(renderer->ImageInFlight());
    EXPECT_EQ(Read(160, 120), want3);
    settle();
    EXPECT_EQ(Read(160, 120), none);
    // Asked for something else while in flight (another size): completed,
    // then the new size drawn.
    select(2);
    frame();
    ASSERT_TRUE(renderer->ImageInFlight());
    renderer->RenderScene(camera, ShadingMode::Shaded, 120, 90, args);
    EXPECT_FALSE(renderer->ImageInFlight());
    renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
    for (int k = 0; k < 100 && renderer->FrameInProgress(); ++k)
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
    EXPECT_EQ(Read(160, 120), want2);
}

TEST_F(GLRenderer3DTest, WhenTheCameraComesToRestTheLanesKeepItsImagesPixelsBehindTheShownImage) {
    // An orbit's images keep no pixels to shade again. Once the camera rests
    // for a frame, the next frame is deferred and the lanes draw the same
    // image again behind the shown one, keeping them: the shown pixels never
    // change, and the first selection change after the orbit is shaded again
    // (no lanes), equal to the render context's own draw. Once per image; a
    // caller that does not defer, or an image shaded again, asks for nothing.
    SharedMesh m = BumpyGridOfThreeObjects();
    SelectionState state;
    vesk_uv::AppSettings st;
    SceneDrawArgs args;
    ShowWholeToTheLanes(m, state, st, args);
    auto frame = [&] { ShellFrame(args); };
    auto orbit = [&](float from) {
        for (int k = 0; k < 3; ++k) {
            camera.SetOrbitAngles(from + 4.0f * float(k), 40.0f);
            frame();
            ASSERT_FALSE(renderer->ImageInFlight());
            EXPECT_EQ(renderer->LastSurfaceLanes(), 4);
        }
    };
    std::vector<uint8_t> every3rd(m.P, 0);
    for (uint32_t p = 0; p < m.P; p += 3) every3rd[p] = 1;
    for (const bool rest : {false, true}) {
        SCOPED_TRACE(rest ? "resting" : "changed at once");
        renderer->UpdateSelection(std::vector<uint8_t>(m.P, 0));
        orbit(rest ? -20.0f : -50.0f);
        const auto shown = Read(160, 120);
        if (rest) {
            frame();  // at rest: asks for the next frame deferred
            EXPECT_TRUE(renderer->NewBigImageNext());
            EXPECT_EQ(Read(160, 120), shown);
            frame();
            ASSERT_TRUE(renderer->ImageInFlight()) << "the lanes draw it behind the shown image";
            for (int k = 0; k < 20000 && renderer->ImageInFlight(); ++k) {
                EXPECT_EQ(Read(160, 120), shown);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                frame();
            }
            ASSERT_FALSE(renderer->ImageInFlight());
            EXPECT_EQ(Read(160, 120), shown) << "the same image, its pixels now kept";
            // Once: more frames at rest ask for nothing.
            for (int k = 0; k < 3; ++k) {
                frame();
                EXPECT_FALSE(renderer->ImageInFlight());
                EXPECT_FALSE(renderer->WasRenderedThisFrame());
                EXPECT_FALSE(renderer->NewBigImageNext());
            }
        }
        renderer->UpdateSelection(every3rd);
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        EXPECT_EQ(renderer->LastImageReshaded(), rest);
        EXPECT_EQ(renderer->LastSurfaceLanes(), rest ? 0 : 4);
        const auto changed = Read(160, 120);
        EXPECT_EQ(changed, DrawnAlone(args, 160, 120));
        renderer->SetFrameTriangleBudget(0);
        // Shaded again from the kept pixels: at rest, nothing more to keep.
        renderer->UpdateSelection(std::vector<uint8_t>(m.P, 0));
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        EXPECT_FALSE(renderer->NewBigImageNext());
    }
    // A caller that never defers is not drawn for behind its back.
    renderer->UpdateSelection(std::vector<uint8_t>(m.P, 0));
    camera.SetOrbitAngles(10.0f, 40.0f);
    renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
    ASSERT_EQ(renderer->LastSurfaceLanes(), 4);
    for (int k = 0; k < 3; ++k) {
        renderer->RenderScene(camera, ShadingMode::Shaded, 160, 120, args);
        EXPECT_FALSE(renderer->ImageDeferred());
    }
    EXPECT_FALSE(renderer->NewBigImageNext());
}

TEST_F(GLRenderer3DTest, AnImageWhoseShadingAloneChangedIsShadedAgainFromTheLanesStoredPixels) {
    // The bumpy grid of three objects drawn whole by the lanes, then each
    // change that leaves the camera and the geometry: the next image comes
    // from the stored pixels in one pass (no lane draws), and it is the image
    // the render context draws alone, pixel for pixel. A new camera, a
    // hidden polygon, a new mesh, the full program or no lanes draw the
    // surface again.
    SharedMesh m = BumpyGridOfThreeObjects();
    SelectionState state;
    vesk_uv::AppSettings st;
    SceneDrawArgs args;
    ShowWholeToTheLanes(m, state, st, args);
    ShadingMode mode = ShadingMode::Shaded;
    // A whole image of the lanes, its pixels kept.
    auto byLanes = [&] {
        renderer->MarkRenderTargetDirty();
        renderer->RenderScene(camera, mode, 160, 120, args);
        ASSERT_EQ(renderer->LastSurfaceLanes(), 4);
        ASSERT_FALSE(renderer->LastImageReshaded());
    };
    auto alone = [&] {
        renderer->SetSurfaceLanes(0, 0);
        renderer->MarkRenderTargetDirty();
        renderer->RenderScene(camera, mode, 160, 120, args);
        auto px = Read(160, 120);
        renderer->SetSurfaceLanes(4, 1000);
        return px;
    };
    std::vector<uint8_t> every3rd(m.P, 0);
    for (uint32_t p = 0; p < m.P; p += 3) every3rd[p] = 1;
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"faces selected", [&] { renderer->UpdateSelection(every3rd); }},
        {"all selected", [&] { renderer->UpdateSelection(std::vector<uint8_t>(m.P, 1)); }},
        {"material colour", [&] { renderer->SetMaterialBaseColor(0.2f, 0.7f, 0.4f, 1.0f, true); }},
        {"colour by object", [&] { st.color_by_object = true; }},
        {"dense edges and dots in the surface",
         [&] {
             renderer->SetSelectionInSurfaceMinPrimitives(1);
             SelectEveryNthEdge(state, m, 2);
             for (uint32_t v = 0; v < m.V; v += 5) state.SelectVert(v, true);
             renderer->UpdateSelection(state, m);
             ASSERT_TRUE(renderer->SelectionInSurface());
         }},
        {"nothing selected",
         [&] {
             state.DeselectAll();
             renderer->UpdateSelection(state, m);
         }},
        {"with its wire", [&] { mode = ShadingMode::ShadedWireframe; }},
    };
    for (const Change& c : changes) {
        byLanes();
        const auto before = Read(160, 120);
        c.apply();
        renderer->ResetRenderedThisFrameFlag();
        renderer->RenderScene(camera, mode, 160, 120, args);
        EXPECT_TRUE(renderer->LastImageReshaded()) << c.name;
        EXPECT_EQ(renderer->LastSurfaceLanes(), 0) << c.name;
        EXPECT_TRUE(renderer->WasRenderedThisFrame()) << c.name;
        const auto reshaded = Read(160, 120);
        EXPECT_NE(reshaded, before) << c.name << ": the change shows";
        EXPECT_EQ(reshaded, alone()) << c.name;
    }
    // Shaded again from an image that was itself shaded again.
    byLanes();
    renderer->UpdateSelection(every3rd);
    renderer->RenderScene(camera, mode, 160, 120, args);
    renderer->UpdateSelection(std::vector<uint8_t>(m.P, 1));
    renderer->RenderScene(camera, mode, 160, 120, args);
    EXPECT_TRUE(renderer->LastImageReshaded());
    const auto twice = Read(160, 120);
    EXPECT_EQ(twice, alone()) << "shaded twice";

    // What draws the surface again.
    const std::vector<uint8_t> none(m.P, 0);
    const Change redraws[] = {
        {"a new camera", [&] { camera.SetOrbitAngles(-30.0f, 40.0f); }},
        {"a hidden polygon",
         [&] {
             state.poly_hidden.assign(m.P, 0);
             state.poly_hidden[7] = 1;
             state.hidden_poly_count = 1;
             state.TouchSelection();
             renderer->UpdateSelection(state, m);
         }},
        {"the polygon shown again",
         [&] {
             state.ShowAllHidden();
             renderer->UpdateSelection(state, m);
         }},
        {"a new mesh", [&] { renderer->UploadMesh(m, false, &state); }},
        {"the stretch heatmap", [&] { args.overlayMode = 1; }},
    };
    for (const Change& c : redraws) {
        renderer->UpdateSelection(every3rd);
        args.overlayMode = 0;
        byLanes();
        renderer->UpdateSelection(none);
        c.apply();
        renderer->RenderScene(camera, mode, 160, 120, args);
        EXPECT_FALSE(renderer->LastImageReshaded()) << c.name;
    }
    // Without lanes (as on a GPU) nothing is stored to shade again.
    args.overlayMode = 0;
    renderer->SetSurfaceLanes(0, 0);
    renderer->MarkRenderTargetDirty();
    renderer->RenderScene(camera, mode, 160, 120, args);
    renderer->UpdateSelection(every3rd);
    renderer->RenderScene(camera, mode, 160, 120, args);
    EXPECT_FALSE(renderer->LastImageReshaded()) << "no lanes";
}

TEST_F(GLRenderer3DTest, ADenseWireIsDrawnInsideTheSurfaceWhereItsWidenedLinesWere) {
    // A 6 x 6 grid of quads seen from above and slightly tilted, drawn with
    // its wire: from the edge count on, the wire is the surface's own (no
    // quad's diagonal), below it the widened lines; the pixels the wire
    // turns agree.
    constexpr uint32_t N = 6;
    SharedMesh m = plyra::test::MakeGrid(N, N);
    camera.SetOrbitAngles(10.0f, 75.0f);
    camera.SetTarget(3.0f, 3.0f, 0.0f);
    camera.SetDistance(9.0f);
    camera.hasSceneBounds = true;
    camera.sceneRadius = 40.0f;
    renderer->UploadMesh(m, false, nullptr);
    vesk_uv::AppSettings st;
    st.wireframe_opacity = 1.0f;
    SceneDrawArgs args;
    args.settings = &st;
    constexpr int W = 160, H = 160;
    renderer->RenderScene(camera, ShadingMode::Shaded, W, H, args);
    const auto surface = Read(W, H);
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, W, H, args);
    EXPECT_FALSE(renderer->LastWireInSurface()) << "84 edges are few";
    const auto lines = Read(W, H);
    renderer->SetWireInSurfaceMinEdges(m.E);
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, W, H, args);
    ASSERT_TRUE(renderer->LastWireInSurface());
    const auto band = Read(W, H);
    // Each triangle's wire bits are its two sides on the quad's border.
    const auto& bits = renderer->SelectionBandBits();
    const auto& rest = renderer->SharedEntry()->triRest;
    ASSERT_GE(bits.size(), rest.size());
    for (size_t t = 0; t < rest.size(); ++t) {
        const uint32_t c[3] = {rest[t].l0, rest[t].l1, rest[t].l2};
        for (int k = 0; k < 3; ++k) {
            const int32_t va = (*m.loop_verts)[c[k]], vb = (*m.loop_verts)[c[(k + 1) % 3]];
            EXPECT_EQ((bits[t] >> (6 + k)) & 1, plyra::test::FindEdge(m, va, vb) >= 0 ? 1 : 0) << t << " " << k;
        }
    }
    const auto inLines = Differs(lines, surface, 30), inBand = Differs(band, surface, 30);
    int both = 0, either = 0;
    for (size_t i = 0; i < inLines.size(); ++i) both += inLines[i] && inBand[i], either += inLines[i] || inBand[i];
    ASSERT_GT(either, 400);
    EXPECT_GE(double(both), 0.75 * either);
    // Without the wire, or seen through, no wire in the surface.
    renderer->RenderScene(camera, ShadingMode::Shaded, W, H, args);
    EXPECT_FALSE(renderer->LastWireInSurface());
    EXPECT_EQ(Read(W, H), surface);
    args.xray = true;
    renderer->RenderScene(camera, ShadingMode::ShadedWireframe, W, H, args);
    EXPECT_FALSE(renderer->LastWireInSurface());
}
