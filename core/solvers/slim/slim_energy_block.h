#pragma once
// The per-island energy's sum over one block of triangles: the symmetric
// Dirichlet term of each triangle weighed by its rest area, and the count of
// those folded past a threshold.

#include <cstdint>
#include <vector>

#include "core/solvers/slim/slim_optimizer.h"

namespace slim_detail {

// Adds the terms of triangles [begin, end) of T at positions x to e, one
// after the other in index order, and to f the count of those whose
// determinant is NaN or at most flipThreshold; triangles whose rest area is
// not finite or below floorA count nothing. Where the processor has the
// wide vector unit the terms of four triangles are worked out at a time,
// each by the same operations one at a time takes, and then added in the
// same order: the sums have the same bits on every machine.
void AddEnergyBlock(const SlimOptimizer::TriangleSoA& T, const std::vector<Eigen::Vector2d>& x, int64_t begin,
                    int64_t end, double floorA, double flipThreshold, double& e, double& f);

// The same with the terms always one at a time (for the tests: both ways
// must give the same bits).
void AddEnergyBlockOneByOne(const SlimOptimizer::TriangleSoA& T, const std::vector<Eigen::Vector2d>& x,
                            int64_t begin, int64_t end, double floorA, double flipThreshold, double& e, double& f);

// True where AddEnergyBlock takes four triangles at a time.
bool EnergyBlockIsWide();

}  // namespace slim_detail
