#pragma once
// The pan/zoom camera of the 2D UV views: a plain value mapping UV to
// canvas pixels and back. V grows upwards in UV and downwards on screen:
//   screen x = origin x + pan x + u * zoom
//   screen y = origin y + pan y + (1 - v) * zoom
// so pan is the screen offset of UV point (0, 1) from the canvas origin.
// Every method computes in double precision and stores floats; every
// change of zoom keeps it in [kMinZoom, kMaxZoom] except ResetView, which
// bounds it above only.

#include <imgui.h>

class Camera2D {
public:
    static constexpr float kMinZoom = 2.0f;
    static constexpr float kMaxZoom = 1e7f;

    ImVec2 pan{100.0f, 100.0f};
    float zoom = 400.0f;  // pixels per UV unit

    Camera2D() = default;

    void SetPanZoom(const ImVec2& newPan, float newZoom);
    void Pan(float dx, float dy);
    // Zooms by the factor keeping the UV point under screenPos in place.
    void ZoomAt(float factor, const ImVec2& screenPos, const ImVec2& origin);
    void ZoomAtCenter(float factor, const ImVec2& viewportSize);
    // Fits the UV box into the viewport with a 40-pixel margin per side.
    void FrameBounds(float minU, float maxU, float minV, float maxV, const ImVec2& viewportSize);
    static void ComputeFrameBounds(float minU, float maxU, float minV, float maxV, const ImVec2& viewportSize,
                                   ImVec2& outPan, float& outZoom);
    // Centres the unit tile, filling the smaller side less 80 pixels.
    void ResetView(const ImVec2& viewportSize);
    // Keeps at least 48 pixels of the content box (widened to the unit tile
    // and by 2 UV units a side) on screen in each axis.
    void ClampBounds(const ImVec2& viewportSize, float minU, float maxU, float minV, float maxV);

    ImVec2 ScreenToUV(const ImVec2& screen, const ImVec2& origin) const;
    ImVec2 UVToScreen(float u, float v, const ImVec2& origin) const;
};
