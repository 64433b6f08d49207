#pragma once
// The orbit camera of the 3D views and its 4x4 matrix type.
//
// Camera3D is a plain value: yaw and pitch in degrees about a target point in
// a Z-up world, a distance from the target, and limits that follow the scene
// size once scene bounds are known. Every mutating call ends inside the
// limits. Mat4 is row-major for row vectors: a point is [x y z 1] times the
// matrix, so the translation sits in the last row and view x projection
// applies the view first.

#include <cstdint>

#include <imgui.h>

#include "core/mesh/vec_math.h"

struct Mat4 {
    float m[4][4] = {};

    // Identity matrix.
    static Mat4 Identity();
    // a x b (row vectors: a applies first).
    static Mat4 Multiply(const Mat4& a, const Mat4& b);
    // The one rule by which the 3D view maps a world point to viewport pixels.
    // False when the point lies behind or at the eye (clip w <= 0.001) or in
    // front of the near plane (clip z < 0); else the screen point (y down) and
    // the view-space depth (clip w).
    static bool ProjectWithDepth(float x, float y, float z, const Mat4& view_proj, const ImVec2& origin,
                                 int width, int height, ImVec2& out_screen, float& out_depth);
};

enum class CameraViewPreset : int32_t {
    Default = 0,
    Front = 1,
    Back = 2,
    Left = 3,
    Right = 4,
    Top = 5,
    Bottom = 6,
};

class Camera3D {
public:
    float yaw = -45.0f;
    float pitch = 28.0f;
    float distance = 3.5f;
    Vec3 target{0.0f, 0.0f, 0.0f};
    bool hasSceneBounds = false;
    Vec3 sceneCenter{0.0f, 0.0f, 0.0f};
    float sceneRadius = 2.0f;

    Camera3D() = default;

    void SetViewPreset(CameraViewPreset preset);
    // Mouse delta in pixels; a horizontal drag turns the other way while the
    // camera is upside down, so the scene follows the cursor on screen.
    void Orbit(float dx, float dy);
    // Moves the target so that the scene follows the cursor.
    void Pan(float dx, float dy, int viewportHeight);
    void Zoom(float factor);
    void SetDistance(float d);
    void SetTarget(const Vec3& t);
    void SetTarget(float x, float y, float z);
    void SetOrbitAngles(float yaw_deg, float pitch_deg);
    // Wraps both angles into (-180, 180] and clamps distance and target.
    void ClampLimits();
    void SetSceneBounds(float minX, float maxX, float minY, float maxY, float minZ, float maxZ);
    void FocusOnBounds(float minX, float maxX, float minY, float maxY, float minZ, float maxZ);

    Vec3 GetEyePos() const;
    Vec3 GetUpVector() const;
    Vec3 GetRightVector() const;
    Mat4 GetViewMatrix() const;
    Mat4 GetProjMatrix(int width, int height) const;
};

// Angle in degrees wrapped into (-180, 180]; -180 becomes 180.
float WrapAngleDegrees(float a);
