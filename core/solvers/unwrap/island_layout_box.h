#pragma once
// An island's layout box and a move of its whole layout, a large island's
// face runs side by side when no team is open: one thread walking a
// 560k-face part's corners held its lane's other threads idle at the end of
// its island's cuts. A box joins in any order and a move writes each corner
// once, so both come out the same on any team.

#include <cstdint>

struct SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

struct LayoutBox {
    double cu = 0.0, cv = 0.0;  // its middle (0 where no corner counts)
    double width = 0.0;         // along u
};

// The box of the corners of the island's triangles, each coordinate where
// it is finite (a triangle with a corner past the UVs counts none).
LayoutBox IslandLayoutBox(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

// Every corner of the island's faces (within the UVs) moved by (du, dv).
void MoveIslandLayout(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double du, double dv);

}  // namespace vesk_uv
