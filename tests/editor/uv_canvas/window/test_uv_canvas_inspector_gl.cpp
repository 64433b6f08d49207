// The inspector's 3D pane on a headless OpenGL context: a set that is not
// the edited one reaches the screen through the renderer's local UVs. A quad
// facing the camera carries a 2 x 2 four-colour image; the edited set maps
// every corner to one texel, the inspected one spreads the image over it.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "mesh_builders.h"
#include "render/opengl_context.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"

namespace {

struct Px {
    int r, g, b;
};

class InspectorGL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.Init(nullptr, 1, 1));
        // A quad in the plane facing the eye of the camera set below.
        Camera3D cam;
        cam.SetOrbitAngles(-30.0f, 20.0f);
        cam.SetDistance(4.0f);
        cam.SetTarget(0, 0, 0);
        const Vec3 e = cam.GetEyePos();
        const double len = std::sqrt(double(e.x) * e.x + double(e.y) * e.y + double(e.z) * e.z);
        const double n[3] = {e.x / len, e.y / len, e.z / len};
        // u = normalize(z x n), v = n x u.
        double u[3] = {-n[1], n[0], 0.0};
        const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1]);
        for (double& c : u) c /= ul;
        const double v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const double cs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        std::vector<float> pos;
        for (const auto& c : cs)
            for (int k = 0; k < 3; ++k) pos.push_back(float(1.2 * (c[0] * u[k] + c[1] * v[k])));
        // The edited set: every corner on the first texel.
        std::vector<float> one(8, 0.25f);
        auto mesh = std::make_shared<SharedMesh>(plyra::test::MakeMesh(pos, {{0, 1, 2, 3}}, one));
        mesh->EnsureDefaultObjectInitialized();
        UVChannelData spread = mesh->objects[0].uv_sets.front();
        spread.name = "Spread";
        spread.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
        mesh->objects[0].uv_sets.push_back(spread);
        mesh->RebuildLegacyUVChannelsCache();
        canvas = std::make_unique<UVCanvas>(mesh);
        ASSERT_TRUE(canvas->Init(&ctx));
        const uint8_t image[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
        ASSERT_TRUE(WinOf(*canvas).view.renderer2d->UploadRGBA8Texture(image, 2, 2, "quadrants"));
        settings.texture_display_mode = 3;
        DocOf(*canvas).links.settings = &settings;
        WinOf(*canvas).inspector.inspector_open = true;
        Frame();
        WinOf(*canvas).inspector.inspector_camera3d = cam;
    }
    void TearDown() override {
        canvas->Cleanup();
        canvas.reset();
        ctx.Cleanup();
    }
    void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 500));
        canvas->RenderExtraChannelViews();
        ImGui::Render();
    }
    // The pane's image along its middle row at fractions of its width.
    std::vector<Px> Row(std::initializer_list<float> at) {
        vesk_uv::render::IRenderer3D* r = WinOf(*canvas).inspector.inspector_renderer3d.get();
        const render_size s = size();
        std::vector<uint8_t> px(size_t(s.w) * s.h * 4);
        const auto& gl = ctx.Window().Procs();
        GLuint fbo = 0;
        gl.glCreateFramebuffers(1, &fbo);
        gl.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, GLuint(r->GetRenderTargetTexture()), 0);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.glReadPixels(0, 0, s.w, s.h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl.glDeleteFramebuffers(1, &fbo);
        std::vector<Px> out;
        for (float f : at) {
            // Off the middle, where the image's rows meet.
            const uint8_t* p = &px[(size_t(s.h * 2 / 5) * s.w + size_t(f * float(s.w))) * 4];
            out.push_back({p[0], p[1], p[2]});
        }
        return out;
    }
    struct render_size {
        int w, h;
    };
    render_size size() const { return {last_w, last_h}; }

    plyra_test::HeadlessGuiContext gui{1000, 600};
    vesk_uv::render::OpenGLContext ctx;
    vesk_uv::AppSettings settings;
    std::unique_ptr<UVCanvas> canvas;
    int last_w = 0, last_h = 0;
};

int Spread(const std::vector<Px>& px) {
    int most = 0;
    for (const Px& a : px)
        for (const Px& b : px) most = std::max(most, std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b));
    return most;
}

}  // namespace

TEST_F(InspectorGL, ANonActiveSetIsDrawnThroughLocalUVs) {
    WinOf(*canvas).inspector.inspector_channel = 1;
    Frame();
    Frame();
    ASSERT_NE(WinOf(*canvas).inspector.inspector_renderer3d, nullptr);
    last_w = WinOf(*canvas).inspector.inspector_pane3d_size[0], last_h = WinOf(*canvas).inspector.inspector_pane3d_size[1];
    ASSERT_GT(last_w, 16);
    const std::vector<Px> spread = Row({0.3f, 0.35f, 0.65f, 0.7f});
    EXPECT_GT(Spread(spread), 120) << "two image quadrants across the quad";

    WinOf(*canvas).inspector.inspector_channel = 0;
    Frame();
    const std::vector<Px> one = Row({0.3f, 0.35f, 0.65f, 0.7f});
    EXPECT_LT(Spread(one), 24) << "the edited set puts one texel everywhere";
}
