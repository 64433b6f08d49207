#pragma once
// Shows a 3D target in a GUI window. The target holds premultiplied colour
// (cleared to zero, overlays blended with source alpha), so it is drawn with
// blend factors (ONE, ONE_MINUS_SRC_ALPHA); the GUI's own factors would
// darken half-transparent lines over the empty background.

#include <imgui.h>

#include "render/renderer_3d.h"

namespace vesk_uv::render {

class OpenGLContext;

// An image item of the given size at the cursor, upright for this API.
void DrawPremultipliedImage(OpenGLContext& context, RenderTextureHandle texture, const ImVec2& size);

// The draw callback that item sets its blending with: it sets GL state and
// draws nothing.
ImDrawCallback PremultipliedBlendCallback();

}  // namespace vesk_uv::render
