/*
 * Grows a set of faces over an island by marking one byte a face. Seed marks a face and queues it
 * on the front, Grow uses up the front and refills it through Seed, and Enclose and SetBorderSeams
 * then scan the island's faces against the marks. Neighbours are found through the copied twins,
 * so seams set in between do not stop a later growth.
 */
#include "core/solvers/unwrap/island_patch_growth.h"

#include <algorithm>
#include <utility>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

IslandPatchGrowth::IslandPatchGrowth(const HalfEdgeMesh& hem, uint32_t island) : hem_(hem) {
    if (island < hem.islandCount) islandFaces_ = hem.GetIslandFaces(island);
    in_.assign(hem.faces.size(), 0);
    ofIsland_.assign(hem.faces.size(), 0);
    // Faces outside the island keep offset 0, which is also the first island face's, so only
    // island faces may be looked up. For an island of triangles the offsets run 0, 3, 6, and side
    // 1 of the third face is at 7.
    twinAt_.assign(hem.faces.size(), 0);
    for (uint32_t f : islandFaces_) {
        if (f >= ofIsland_.size()) continue;
        ofIsland_[f] = 1;
        twinAt_[f] = uint32_t(twins_.size());
        for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k)
            twins_.push_back(hem.halfEdges[hem.faces[f].firstHalfEdge + k].uvTwin);
    }
}

template <typename Fn>
void IslandPatchGrowth::ForWelded(uint32_t f, Fn&& fn) const {
    for (uint32_t k = 0; k < hem_.faces[f].halfEdgeCount; ++k) {
        const uint32_t t = twins_[twinAt_[f] + k];
        if (t < hem_.halfEdges.size()) fn(hem_.halfEdges[t].face);
    }
}

void IslandPatchGrowth::Seed(uint32_t f) {
    if (f >= in_.size() || in_[f] || !ofIsland_[f]) return;
    in_[f] = 1;
    ++taken_;
    front_.push_back(f);
}

void IslandPatchGrowth::Grow(uint32_t rings) {
    for (uint32_t r = 0; r < rings && !front_.empty(); ++r) {
        next_.clear();
        // Seed pushes onto front_ while this ring is read, so the ring is moved to next_ first;
        // pushing onto the vector being walked could reallocate it under the loop.
        std::swap(front_, next_);
        for (uint32_t f : next_) ForWelded(f, [&](uint32_t g) { Seed(g); });
    }
}

void IslandPatchGrowth::Enclose() {
    for (uint32_t f : islandFaces_) {
        if (in_[f]) continue;
        bool enclosed = true;
        // Faces taken earlier in this pass count for later ones. They do not join the front, so a
        // following Grow does not start from them.
        ForWelded(f, [&](uint32_t g) { enclosed = enclosed && g < in_.size() && in_[g]; });
        if (enclosed) {
            in_[f] = 1;
            ++taken_;
        }
    }
}

void IslandPatchGrowth::RestoreMembership(std::vector<uint8_t> in) {
    in_ = std::move(in);
    taken_ = size_t(std::count(in_.begin(), in_.end(), uint8_t(1)));
}

void IslandPatchGrowth::SetBorderSeams(SharedMesh& mesh, std::vector<uint32_t>& setEdges,
                                       std::vector<uint32_t>* patchFaces) const {
    if (patchFaces) patchFaces->clear();
    for (uint32_t f : islandFaces_) {
        if (!in_[f]) continue;
        if (patchFaces) patchFaces->push_back(f);
        for (uint32_t k = 0; k < hem_.faces[f].halfEdgeCount; ++k) {
            const uint32_t h = hem_.faces[f].firstHalfEdge + k, t = twins_[twinAt_[f] + k];
            if (t >= hem_.halfEdges.size() || in_[hem_.halfEdges[t].face]) continue;
            const uint32_t e = hem_.halfEdges[h].edge;
            // Edges that were seams already are not listed, so clearing the listed ones undoes
            // just what was set here.
            if (e < mesh.E && mesh.seams[e] == 0) {
                mesh.seams[e] = 1;
                setEdges.push_back(e);
            }
        }
    }
    if (patchFaces) std::sort(patchFaces->begin(), patchFaces->end());
}

}  // namespace vesk_uv
