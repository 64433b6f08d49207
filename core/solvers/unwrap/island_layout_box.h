#pragma once
// An island's layout box and a move of its whole layout, a large island's
// face runs side by side when no team is open: one thread walking a
// 560k-face part's corners held its lane's other threads idle at the end of
// its island's cuts. A box joins in any order and a move writes each corner
// once, so both come out the same on any team.

#include <cstddef>
#include <cstdint>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/face_runs.h"

struct SharedMesh;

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

// Calls loop(l) for each loop of the island's faces whose UV pair lies within
// `uvFloats`, a large island's faces in runs side by side: a change of one
// loop's own UV each, the same on any team.
template <class Loop>
void EachIslandLoop(const HalfEdgeMesh& hem, uint32_t island, size_t uvFloats, Loop&& loop) {
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    const size_t runs = FaceRuns(faces.size());
    EachFaceRun(runs, [&](size_t r) {
        for (uint32_t f : FaceRun(faces, runs, r)) {
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t i = 0; i < face.halfEdgeCount; ++i) {
                const uint64_t l = face.firstHalfEdge + i;
                if (2 * l + 1 < uvFloats) loop(l);
            }
        }
    });
}

}  // namespace vesk_uv
