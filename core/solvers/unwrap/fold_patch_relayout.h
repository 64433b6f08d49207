#pragma once
// The few folds a carried-back coarse layout keeps deep inside a very large
// island, cleared where they lie. Its corners, each put back in the coarse
// triangle that held it, fold in strips that a sliver of the coarse layout
// crushed across (a few hundred triangles of half a million), where moving
// one corner at a time cannot take them apart, and a patch of a few rings
// laid out again folds by its rim: the crushed strip runs out of it there,
// and the rim turns in. A disc in the layout about each spot, its rim held
// as it lies, is laid out again as a convex combination of that rim,
// solved exactly; the few triangles that then turn over where the strip
// leaves the disc are taken apart by the corner moves. A disc that still
// folds is widened.

#include <cstdint>
#include <vector>

#include "core/solvers/unwrap/conformal_unwrapper.h"

// Lays out again a disc about each cluster of turned-over or collapsed
// triangles of the layout (u, v) of `tris` over `n` corners: its corners off
// the island's border (`onBorder`) whose every triangle lies in it, each at
// the mean of its neighbours, the rest held; then, where some triangle about
// them is still wrong, UnfoldInPlace. A disc is kept only where no triangle
// about its moved corners is left wrong; wider ones, of at most `most`
// corners, are tried next (the 514k-corner island of a 3.8M-triangle body
// took one of 48k corners, in well under a second). The clusters are taken
// in the order of their first triangle, so the result follows the island
// alone. True when no triangle of the island is left wrong.
bool ClearFoldsByPatches(uint32_t n, const std::vector<LocalRefTri>& tris, const std::vector<uint8_t>& onBorder,
                         std::vector<double>& u, std::vector<double>& v, uint32_t most = 1u << 16);
