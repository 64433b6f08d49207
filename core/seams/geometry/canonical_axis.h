#pragma once
// A direction made sign-canonical, so that an eigenvector or a frame axis
// comes out the same whichever sign the solver returned.

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// v, or -v when its component of largest magnitude is negative; the
// component is z when |z| is at least |x| and |y|, else y when |y| is at
// least |x|, else x.
inline Vec3f CanonicalizeAxisSign(const Vec3f& v) {
    const float ax = v.x < 0 ? -v.x : v.x, ay = v.y < 0 ? -v.y : v.y, az = v.z < 0 ? -v.z : v.z;
    const float big = (az >= ax && az >= ay) ? v.z : (ay >= ax ? v.y : v.x);
    return big < 0.0f ? -v : v;
}

}  // namespace vadura_didaru
