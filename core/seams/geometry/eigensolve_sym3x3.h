#pragma once
// Eigen-decomposition of a real symmetric 3x3 matrix (classical Jacobi with
// the largest off-diagonal pivot, at most 15 rotations, double precision).
// Pure: no state, no allocation; safe from any thread.

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// `upper` holds a00, a01, a02, a11, a12, a22. Writes the eigenvalues in
// ascending order (equal values keep their diagonal order) and one unit
// eigenvector each; a vector that cannot be normalised comes out (0, 0, 1).
void EigensolveSym3x3(const double* upper, double* values, Vec3f* vectors);

}  // namespace vadura_didaru
