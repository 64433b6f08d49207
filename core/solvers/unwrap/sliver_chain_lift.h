#pragma once
// A chain of 3D slivers laid out lower than the margin, lifted together
// across its line where it lies.

#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// The low faces of `island` (`lowFaces`, each holding triangles thin in 3D
// too, kSliverShape) fall into runs that share corners. Each run whose low
// triangles lie along one line in UV has its corners about it (two rings,
// the island's border held, then free) moved across that line only, never
// along it, until every triangle of the run stands at least twice `gap`
// high and none about it lower than it was or than that: each sliver keeps
// where its apex lies along its long side, so no corner order turns round
// and no sliver is sheared along its line. Raising one needle's apex at a
// time turns its neighbours over where they share it; smoothing the corners
// towards their neighbours' middle lifts them but slides the apexes along
// the line (a 30-face piece of collinear slivers: shape ratio 4e8, an
// energy of 5e12). False when a run is not one line, no lift was found
// within the sweeps, or nothing moved; the UVs are then as they came.
// True when the UVs moved: the caller checks the island.
bool LiftSliverChains(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& lowFaces,
                      double gap);

}  // namespace vesk_uv
