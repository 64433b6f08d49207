#pragma once
// A relax of a large island on a coarser version of itself, carried back
// as a move of every corner. The relax on the island's own triangles lowers
// a stretch spread over the whole island, and the outline that stretch
// follows, only by many iterations, each costing its full size (a camel
// subdivided three times, its horn's 81k-triangle rest: one round of ten
// took it from 6.04 to 5.78 at its own scale, with its outline held). The
// coarse island's relax to its end costs a small share of one such round;
// what it moved each kept corner by is spread over the corners it left out
// as their places there weigh it, so the fine detail of the layout stays
// and only its broad stretch moves (the horn's rest 6.04 -> 5.55).

#include <cstdint>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

struct CoarseRelaxStep {
    uint32_t coarseCorners = 4096;  // the coarse island's size
    int iterations = 60;            // the coarse relax's iterations
};

// Moves island `island`'s layout by its coarse relax, its border corners
// too. The coarse relax starts from the layout on the coarse triangles,
// unfolded where a kept corner's fan folds there. The whole move is taken
// where it folds no triangle of the island, else half of it or a quarter.
// False, the layout untouched, where the island has fewer than twice the
// coarse size's corners or does not coarsen, its layout folds or runs
// clockwise, the coarse layout cannot be unfolded, the relax cannot start
// or leaves a point that is not finite, or a quarter of the move still
// folds a triangle.
bool RelaxIslandOnCoarseLevel(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                              const CoarseRelaxStep& step = {});

}  // namespace vesk_uv
