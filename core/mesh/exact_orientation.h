#pragma once
// The exact sign of a 2D orientation for points stored as floats: what every
// reader of the stored UVs sees, whatever rounding the arithmetic does.

namespace vesk_uv {

// Sign of (b - a) x (c - a): +1 counter-clockwise, -1 clockwise, 0 collinear.
int ExactOrientation(float ax, float ay, float bx, float by, float cx, float cy);

}  // namespace vesk_uv
