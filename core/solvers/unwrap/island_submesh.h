#pragma once
// One island of a large mesh worked on as a mesh of its own polygons. A
// half-edge structure over some polygons of a mesh still holds a record for
// every loop and polygon of all of it (over 200 bytes a triangle): steps
// that build one over an island's parts again and again (the cuts of the
// check, the cut tries) cost the whole mesh each time on the big mesh, and
// only the island on its own one.
//
// The small mesh keeps the big one's order (vertices, loops, edges and
// polygons renumbered in their original order), so every structure built
// over it, and every walk over that, visits things as on the big mesh: the
// work gives the same bits on either.

#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

struct IslandSubmesh {
    SharedMesh mesh;
    HalfEdgeMesh hem;       // over every polygon of `mesh`
    uint32_t island = 0;    // the island in `hem`
    std::vector<uint32_t> loops;  // per loop of `mesh`, the big mesh's
    std::vector<uint32_t> edges;  // per edge of `mesh`, the big mesh's
    std::vector<uint32_t> polys;  // per polygon of the island on `mesh`, the big mesh's
    // The island's polygons on `mesh` where stand-ins follow them; empty
    // (every polygon) otherwise.
    std::vector<uint32_t> ownPolys;
    std::vector<uint8_t> seams;   // `mesh`'s seam flags as they came

    // Copies island `island` of `bigHem` (built over `big` without UV
    // splits, the seams as they are). False, with nothing kept, where the
    // island on its own would not be the island it is among the rest: one
    // of its sides is not manifold, has no edge of the mesh's own, or would
    // weld it to a polygon outside it.
    // With `standIns`, as CopyPolygons takes them, `hem` over `ownPolys`.
    // With `report` the copy and the structure's build report on the
    // calling thread's span (a million faces take half a second).
    bool Extract(const SharedMesh& big, const HalfEdgeMesh& bigHem, uint32_t island, bool standIns = false,
                 bool report = false);

    // The island's polygons alone, as Extract takes them, with no structure
    // over them (`hem` stays empty): for a piece a cut has just parted, whose
    // seams `bigHem` no longer holds, and which the caller builds its own
    // structure over next, over `ownPolys`. False, with nothing kept, where
    // Extract would refuse the island, except, with `standIns`, for sides
    // of more than two polygons of which the island holds two: each gets a
    // flat triangle after the island's polygons (its third), which no
    // structure over `ownPolys` takes in.
    bool CopyPolygons(const SharedMesh& big, const HalfEdgeMesh& bigHem, uint32_t island, bool standIns);

    // `hem` over every polygon of the copy (one without stand-ins), taken
    // from `bigHem`'s records of the island instead of built anew: the same
    // records a build gives, since the copy keeps the big mesh's order, for
    // a renumbering that runs on the team (a build of a million-face island
    // spent most of its time in one thread's flood of it). False, with
    // `hem` empty, where `bigHem` no longer matches the copy's seams as a
    // build would weld them: the caller builds instead. `steps` hears how
    // far it is, as a build's.
    bool TakeStructure(const HalfEdgeMesh& bigHem, uint32_t island, const HalfEdgeMesh::BuildSteps& steps = {});

    // `out` over every polygon of the copy (one without stand-ins) as a
    // build makes it, where `bigHem`'s island may no longer match the copy's
    // seams (a cut since): its rows, sides and twins from `bigHem`'s records
    // as above, its welds, wedges and islands made from the copy's seams
    // (the build's own last step; its first third is saved). False, with
    // `out` empty, where the records do not fit the copy.
    bool BuildFromRows(const HalfEdgeMesh& bigHem, uint32_t island, HalfEdgeMesh& out,
                       const HalfEdgeMesh::BuildSteps& steps = {}) const;

private:
    bool TakeInto(const HalfEdgeMesh& bigHem, uint32_t island, HalfEdgeMesh& out, bool welds,
                  const HalfEdgeMesh::BuildSteps& steps) const;

public:

    // A detailed verdict of the island on `bigHem` (the structure the copy
    // was taken from, its UVs as copied) with its faces and half-edges named
    // on the copy's `hem`: the verdict a check of the copy gives, since the
    // copy keeps the big mesh's order and so every walk of the check (the
    // lists stay ascending, the pairs in the order found). A 358k-face
    // island was checked again on its copy for the first step of its cuts,
    // 40 ms of a 1M-face mesh's check, to learn what its first check had
    // said. False, with `v` as it came, where a face or half-edge of it is
    // not the island's on the copy.
    bool NameOnCopy(const HalfEdgeMesh& bigHem, StoredIslandVerdict& v) const;

    // The island's UVs, and every seam flag the work changed, into `big`
    // (the flags of its border edges are its neighbours' too).
    void WriteBack(SharedMesh& big) const;
};

// `work(mesh, hem, island)` on a mesh of the island's own polygons, its UVs
// and seams then written back, when the island holds under half the mesh's
// polygons (above that a copy costs more than it saves) and comes out the
// same on its own; otherwise on the big mesh. With `standIns` the small mesh
// may hold stand-ins after the island's polygons: for work that builds its
// structures over lists of polygons only, never over all of its mesh.
template <class Work>
void WorkOnIslandMesh(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, Work&& work, bool standIns = false) {
    IslandSubmesh own;
    if (2 * hem.GetIslandFaces(island).size() >= mesh.P || !own.Extract(mesh, hem, island, standIns)) {
        work(mesh, hem, island);
        return;
    }
    work(own.mesh, static_cast<const HalfEdgeMesh&>(own.hem), own.island);
    own.WriteBack(mesh);
}

}  // namespace vesk_uv
