#pragma once
// Whether a polygon of the 3D view faces an eye point: its first triangle's
// normal against the direction from the eye. The view's front-facing test
// asks the camera for its eye on every call (a few sines and cosines); a
// pass over every polygon asks it once and hands it in here.

#include <cstdint>

#include "core/mesh/vec_math.h"

class Viewport3D;

bool PolyFacesEye(const Viewport3D& view, uint32_t poly, const Vec3& eye);
