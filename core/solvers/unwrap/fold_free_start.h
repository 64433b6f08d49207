#pragma once
// The layout of a large island whose best-fit plane folds it.

#include <cstdint>
#include <vector>

#include "core/solvers/unwrap/conformal_unwrapper.h"

// When the layout (u, v) folds some triangle of `tris` (or, with
// `borderMeets`, its border meets itself), replaces it by the
// island's convex Tutte embedding (outer border on a circle of the layout's
// size, holes closed) and returns true, provided every triangle of the
// embedding keeps a clear positive area once stored as floats (on a very
// large island, in double: the solve after it spreads a crowded end out); otherwise
// returns false with (u, v) unchanged. `points` holds three coordinates per
// island vertex. The embedding's solve moves the calling thread's span.
bool TakeTutteLayoutOfFoldedIsland(uint32_t n, const std::vector<LocalRefTri>& tris, const BoundaryEdgeList& boundary,
                                   const std::vector<double>& points, std::vector<double>& u, std::vector<double>& v,
                                   bool borderMeets = false);
