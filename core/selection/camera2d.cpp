// The 2D view camera.
#include "core/selection/camera2d.h"

#include <algorithm>

namespace {

double ClampZoom(double z) { return std::clamp(z, double(Camera2D::kMinZoom), double(Camera2D::kMaxZoom)); }

// Holds the canvas-local point (lx, ly) still: it solves that point for UV under the old zoom,
// then solves pan for the new one. With zoom 400, pan x 100 and lx 300, u is 0.5; a factor of 2
// gives zoom 800 and pan x 300 - 0.5 * 800 = -100.
void ZoomAbout(Camera2D& c, double factor, double lx, double ly) {
    const double z0 = std::max(double(c.zoom), 1e-6);
    const double u = (lx - double(c.pan.x)) / z0;
    const double t = (ly - double(c.pan.y)) / z0;  // 1 - v
    // Pan is solved from the clamped zoom, so at a zoom limit the point still stays put instead of
    // sliding.
    const double z = ClampZoom(factor * z0);
    c.zoom = float(z);
    c.pan.x = float(lx - u * z);
    c.pan.y = float(ly - t * z);
}

}  // namespace

void Camera2D::SetPanZoom(const ImVec2& newPan, float newZoom) {
    pan = newPan;
    zoom = float(ClampZoom(newZoom));
}

// Applies no limit; ClampBounds is the step that pulls a pan back towards the content.
void Camera2D::Pan(float dx, float dy) {
    pan.x = float(double(pan.x) + dx);
    pan.y = float(double(pan.y) + dy);
}

void Camera2D::ZoomAt(float factor, const ImVec2& screenPos, const ImVec2& origin) {
    ZoomAbout(*this, factor, double(screenPos.x) - origin.x, double(screenPos.y) - origin.y);
}

// Half the viewport size is already canvas-local, so no origin is subtracted as in ZoomAt.
void Camera2D::ZoomAtCenter(float factor, const ImVec2& viewportSize) {
    ZoomAbout(*this, factor, double(viewportSize.x) * 0.5, double(viewportSize.y) * 0.5);
}

void Camera2D::ComputeFrameBounds(float minU, float maxU, float minV, float maxV, const ImVec2& viewportSize,
                                  ImVec2& outPan, float& outZoom) {
    double eu = double(maxU) - minU;
    double ev = double(maxV) - minV;
    // A zero or inverted side would give a division by zero or a negative zoom below. A point
    // becomes a tiny square; a line takes a quarter of its other side, so ev 0.4 makes eu 0.1.
    if (eu < 1e-6 && ev < 1e-6) {
        eu = ev = 2e-4;
    } else if (eu < 1e-6) {
        eu = std::max(1e-5, 0.25 * ev);
    } else if (ev < 1e-6) {
        ev = std::max(1e-5, 0.25 * eu);
    }
    const double w = viewportSize.x, h = viewportSize.y;
    const double availW = std::max(100.0, w - 80.0);
    const double availH = std::max(100.0, h - 80.0);
    const double z = ClampZoom(std::min(availH / ev, availW / eu));
    outZoom = float(z);
    // The centre comes from the given bounds, not the widened sides. For U 0..1 and V 0..0.5 in
    // 880 x 680 pixels, z = min(600 / 0.5, 800 / 1) = 800 and pan = (40, -260), which puts the box
    // centre at (440, 340).
    outPan.x = float(0.5 * w - 0.5 * (double(minU) + maxU) * z);
    outPan.y = float(0.5 * h - (1.0 - 0.5 * (double(minV) + maxV)) * z);
}

void Camera2D::FrameBounds(float minU, float maxU, float minV, float maxV, const ImVec2& viewportSize) {
    ComputeFrameBounds(minU, maxU, minV, maxV, viewportSize, pan, zoom);
}

void Camera2D::ResetView(const ImVec2& viewportSize) {
    const double w = viewportSize.x, h = viewportSize.y;
    // For 800 x 600 pixels this gives 520 and a pan of (140, 40).
    const double z = std::min(1e7, std::min(std::max(w - 80.0, 100.0), std::max(h - 80.0, 100.0)));
    zoom = float(z);
    pan.x = float(0.5 * w - 0.5 * z);
    pan.y = float(0.5 * h - 0.5 * z);
}

void Camera2D::ClampBounds(const ImVec2& viewportSize, float minU, float maxU, float minV, float maxV) {
    zoom = float(ClampZoom(zoom));
    const double w = viewportSize.x, h = viewportSize.y;
    if (w <= 1.0 || h <= 1.0) return;
    const double z = zoom;
    const double left = std::min(double(minU), 0.0) - 2.0;
    const double right = std::max(double(maxU), 1.0) + 2.0;
    const double bottom = std::min(double(minV), 0.0) - 2.0;
    const double top = std::max(double(maxV), 1.0) + 2.0;
    const double loX = 48.0 - right * z, hiX = (w - 48.0) - left * z;
    // A very small viewport can leave no valid interval, and pan then stays as it is: with w 50,
    // zoom 2 and content inside the unit tile, loX is 42 and hiX is 6.
    if (hiX >= loX) pan.x = float(std::min(hiX, std::max(loX, double(pan.x))));
    const double loY = 48.0 - (1.0 - bottom) * z, hiY = (h - 48.0) - (1.0 - top) * z;
    if (hiY >= loY) pan.y = float(std::min(hiY, std::max(loY, double(pan.y))));
}

ImVec2 Camera2D::ScreenToUV(const ImVec2& screen, const ImVec2& origin) const {
    // The zoom field is public and may hold zero, so the divisor has a floor.
    const double z = std::max(double(zoom), 1e-6);
    const double u = (double(screen.x) - origin.x - pan.x) / z;
    const double v = 1.0 - (double(screen.y) - origin.y - pan.y) / z;
    return ImVec2(float(u), float(v));
}

ImVec2 Camera2D::UVToScreen(float u, float v, const ImVec2& origin) const {
    const double x = double(origin.x) + pan.x + double(u) * zoom;
    const double y = double(origin.y) + pan.y + (1.0 - double(v)) * zoom;
    return ImVec2(float(x), float(y));
}
