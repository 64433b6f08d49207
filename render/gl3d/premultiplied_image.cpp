// The premultiplied-alpha image item of the 3D targets.
#include "render/gl3d/premultiplied_image.h"

#include <cstdint>

#include "render/opengl_context.h"

namespace vesk_uv::render {

namespace {

// Draws a texture whose colour is already multiplied by its alpha, by switching the blend function
// around one ImGui image. The colour factor is GL_ONE, so alpha is not applied twice.
void SetPremultipliedBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* context = static_cast<OpenGLContext*>(cmd->UserCallbackData);
    if (context == nullptr || !context->Window().IsInitialized()) return;
    context->Window().Procs().glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

ImDrawCallback PremultipliedBlendCallback() { return SetPremultipliedBlend; }

void DrawPremultipliedImage(OpenGLContext& context, RenderTextureHandle texture, const ImVec2& size) {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    context.GetRenderTargetImGuiUVs(u0, v0, u1, v1);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The callback runs when the draw list is rendered, not here, so the context must live until
    // then.
    list->AddCallback(SetPremultipliedBlend, &context);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)), size, ImVec2(u0, v0), ImVec2(u1, v1));
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace vesk_uv::render
