/*
 * Turns two angles, a distance and a target into the eye position, axes and matrices of an
 * orbiting view, and maps world points through such matrices to pixels. Changes made through the
 * methods end in ClampLimits, which wraps the angles and bounds distance and target; code that
 * writes the public fields directly gets no such check. The getters compute afresh from the
 * fields. GetEyePos, GetUpVector and GetRightVector share one angle convention, so a sign changed
 * in one has to change in the others.
 */
#include "core/selection/camera3d.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
constexpr float kFocal = 2.4142134f;  // 1 / tan(22.5 deg): 45 deg vertical field of view

// A vector too short to have a reliable direction is returned unchanged, which avoids dividing by
// zero.
Vec3 NormalizedIfLonger(const Vec3& v, float min_len) {
    const float len = Length(v);
    return len > min_len ? v / len : v;
}

}  // namespace

// The fmod leaves a value between -360 and 360, so one correction is enough: 270 becomes -90 and
// -190 becomes 170.
float WrapAngleDegrees(float a) {
    a = std::fmod(a, 360.0f);
    if (a > 180.0f) a -= 360.0f;
    if (a <= -180.0f) a += 360.0f;
    return a;
}

Mat4 Mat4::Identity() {
    Mat4 r;
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0f;
    return r;
}

Mat4 Mat4::Multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    }
    return r;
}

// The outputs are written only on success. Points beside the viewport or beyond the far plane
// still succeed, so a caller that needs them on screen has to test the result itself.
bool Mat4::ProjectWithDepth(float x, float y, float z, const Mat4& vp, const ImVec2& origin, int width,
                            int height, ImVec2& out_screen, float& out_depth) {
    const float cx = x * vp.m[0][0] + y * vp.m[1][0] + z * vp.m[2][0] + vp.m[3][0];
    const float cy = x * vp.m[0][1] + y * vp.m[1][1] + z * vp.m[2][1] + vp.m[3][1];
    const float cz = x * vp.m[0][2] + y * vp.m[1][2] + z * vp.m[2][2] + vp.m[3][2];
    const float cw = x * vp.m[0][3] + y * vp.m[1][3] + z * vp.m[2][3] + vp.m[3][3];
    // Negated tests so that a NaN point is rejected too.
    if (!(cw > 0.001f)) return false;
    if (!(cz >= 0.0f)) return false;
    const float nx = cx / cw;
    const float ny = cy / cw;
    out_screen.x = origin.x + (nx * 0.5f + 0.5f) * static_cast<float>(width);
    out_screen.y = origin.y + (1.0f - (ny * 0.5f + 0.5f)) * static_cast<float>(height);
    out_depth = cw;
    return true;
}

// Changes only the angles; target and distance survive. Front puts the eye on the -Y side of the
// target, Right on the +X side. A value outside the enum gets the default angles.
void Camera3D::SetViewPreset(CameraViewPreset preset) {
    switch (preset) {
        case CameraViewPreset::Front: yaw = 0.0f; pitch = 0.0f; break;
        case CameraViewPreset::Back: yaw = 180.0f; pitch = 0.0f; break;
        case CameraViewPreset::Left: yaw = -90.0f; pitch = 0.0f; break;
        case CameraViewPreset::Right: yaw = 90.0f; pitch = 0.0f; break;
        case CameraViewPreset::Top: yaw = 0.0f; pitch = 90.0f; break;
        case CameraViewPreset::Bottom: yaw = 0.0f; pitch = -90.0f; break;
        default: yaw = -45.0f; pitch = 28.0f; break;
    }
    ClampLimits();
}

void Camera3D::Orbit(float dx, float dy) {
    // Pitch may run over the pole, where cosine turns negative and the view is upside down. The
    // small threshold keeps the sign at 1 for exactly 90 degrees, where rounding can make the
    // cosine slightly negative.
    const float s = std::cos(pitch * kDegToRad) < -1e-6f ? -1.0f : 1.0f;
    yaw -= dx * 0.45f * s;
    pitch += dy * 0.45f;
    ClampLimits();
}

void Camera3D::Pan(float dx, float dy, int viewportHeight) {
    const float h = viewportHeight <= 0 ? 600.0f : static_cast<float>(viewportHeight);
    // World units per pixel at the target's depth: the factor equals 2 / kFocal, the visible
    // height at distance 1. At distance 3.5 and height 600 a pixel moves the target by about
    // 0.0048.
    const float k = 0.82842714f * distance / h;
    const Vec3 right = GetRightVector();
    const Vec3 up = GetUpVector();
    target += (right * -dx + up * dy) * k;
    ClampLimits();
}

void Camera3D::Zoom(float factor) {
    distance *= factor;
    ClampLimits();
}

void Camera3D::SetDistance(float d) {
    if (!std::isfinite(d)) return;
    distance = d;
    ClampLimits();
}

void Camera3D::SetTarget(const Vec3& t) {
    target = t;
    ClampLimits();
}

void Camera3D::SetTarget(float x, float y, float z) { SetTarget(Vec3{x, y, z}); }

void Camera3D::SetOrbitAngles(float yaw_deg, float pitch_deg) {
    yaw = yaw_deg;
    pitch = pitch_deg;
    ClampLimits();
}

void Camera3D::ClampLimits() {
    yaw = WrapAngleDegrees(yaw);
    pitch = WrapAngleDegrees(pitch);
    if (!hasSceneBounds) {
        // The argument order matters for NaN: std::max returns its first argument when the
        // comparison fails, so a NaN distance lands on the lower limit.
        distance = std::min(1000.0f, std::max(0.004f, distance));
        return;
    }
    const float r = std::max(sceneRadius, 0.001f);
    distance = std::min(std::max(80.0f * r, 1000.0f), std::max(std::max(0.002f * r, 1e-4f), distance));
    // Distance has to be clamped first because the target's leash grows with it. With r 2 and
    // distance 3.5 the target may lie up to 24 + 2.625 = 26.625 from the scene centre; farther out
    // it is pulled back along the same direction.
    const float R = std::max(12.0f * r + 0.75f * distance, 10.0f);
    const Vec3 off = target - sceneCenter;
    const float len = Length(off);
    if (len > R) target = sceneCenter + off * (R / len);
}

void Camera3D::SetSceneBounds(float minX, float maxX, float minY, float maxY, float minZ, float maxZ) {
    hasSceneBounds = true;
    sceneCenter = Vec3{(minX + maxX) * 0.5f, (minY + maxY) * 0.5f, (minZ + maxZ) * 0.5f};
    const Vec3 diag{maxX - minX, maxY - minY, maxZ - minZ};
    sceneRadius = std::max(0.5f * Length(diag), 0.001f);
    ClampLimits();
}

void Camera3D::FocusOnBounds(float minX, float maxX, float minY, float maxY, float minZ, float maxZ) {
    // Existing scene bounds are kept, since replacing them with a small focused part would shrink
    // the distance and target limits to that part.
    if (!hasSceneBounds) SetSceneBounds(minX, maxX, minY, maxY, minZ, maxZ);
    target = Vec3{(minX + maxX) * 0.5f, (minY + maxY) * 0.5f, (minZ + maxZ) * 0.5f};
    const float extent = std::max({maxX - minX, maxY - minY, maxZ - minZ});
    distance = 1.8f * std::max(0.001f, extent);
    ClampLimits();
}

Vec3 Camera3D::GetEyePos() const {
    const float y = yaw * kDegToRad;
    const float p = pitch * kDegToRad;
    const Vec3 dir{std::sin(y) * std::cos(p), -std::cos(y) * std::cos(p), std::sin(p)};
    return target + dir * distance;
}

// The derivative of the eye direction by pitch, hence a unit vector perpendicular to it even at
// pitch 90 or -90, where a fixed world up would be parallel to the view.
Vec3 Camera3D::GetUpVector() const {
    const float y = yaw * kDegToRad;
    const float p = pitch * kDegToRad;
    return {-std::sin(y) * std::sin(p), std::cos(y) * std::sin(p), std::cos(p)};
}

Vec3 Camera3D::GetRightVector() const {
    const float y = yaw * kDegToRad;
    return {std::cos(y), std::sin(y), 0.0f};
}

Mat4 Camera3D::GetViewMatrix() const {
    const Vec3 eye = GetEyePos();
    const Vec3 f = NormalizedIfLonger(target - eye, 1e-6f);
    const Vec3 s = NormalizedIfLonger(Cross(f, GetUpVector()), 1e-6f);
    const Vec3 u = NormalizedIfLonger(Cross(s, f), 1e-6f);
    Mat4 v;
    // The axes fill the columns because points are row vectors. The third axis points from the eye
    // to the target, so view z grows with depth.
    v.m[0][0] = s.x; v.m[0][1] = u.x; v.m[0][2] = f.x;
    v.m[1][0] = s.y; v.m[1][1] = u.y; v.m[1][2] = f.y;
    v.m[2][0] = s.z; v.m[2][1] = u.z; v.m[2][2] = f.z;
    v.m[3][0] = -Dot(s, eye); v.m[3][1] = -Dot(u, eye); v.m[3][2] = -Dot(f, eye); v.m[3][3] = 1.0f;
    return v;
}

Mat4 Camera3D::GetProjMatrix(int width, int height) const {
    const float aspect = (width > 0 && height > 0) ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    const float xScale = aspect > 1e-6f ? kFocal / aspect : kFocal;
    float nearCap = 0.2f;
    float farAdd = 80.0f;
    if (hasSceneBounds) {
        const float r = std::max(sceneRadius, 0.001f);
        nearCap = std::max(0.1f * r, 1e-4f);
        farAdd = 40.0f * r;
    }
    float zn = distance * 0.001f;
    if (zn < 1e-4f) zn = 1e-4f;
    // The cap is applied after the floor but is itself at least 1e-4, so the near plane stays
    // positive. At distance 3.5 without scene bounds it is 0.0035.
    if (zn > nearCap) zn = nearCap;
    if (!std::isfinite(zn)) zn = 1e-4f;
    float zf = distance * 10.0f + farAdd;
    if (zf < 2000.0f) zf = 2000.0f;
    if (!std::isfinite(zf) || !(zf > zn + 1e-5f)) zf = zn + 100.0f;
    Mat4 p;
    p.m[0][0] = xScale;
    p.m[1][1] = kFocal;
    // These terms map view z from zn..zf to a depth of 0..1 after the division by w. The 1 in the
    // fourth column copies view z into w, which ProjectWithDepth returns as depth.
    p.m[2][2] = zf / (zf - zn);
    p.m[2][3] = 1.0f;
    p.m[3][2] = -zn * zf / (zf - zn);
    return p;
}
