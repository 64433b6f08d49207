#pragma once
// The solvers' connectivity view of a SharedMesh (or of a subset of its
// polygons): one half-edge per loop, faces, wedges (the UV vertices of a
// solve: corners around one vertex joined across welded edges) and islands
// (active faces connected through shared wedges). Rebuilt from scratch by
// every Build; holds no reference to the mesh afterwards.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/mesh/fresh_array.h"

class SharedMesh;

class HalfEdgeMesh {
public:
    static constexpr uint32_t INVALID_INDEX = 0xFFFFFFFFu;

    // Eight words, two records a cache line. The vertex a half-edge runs to
    // is its next's (ToVertex): a field of its own would cost 4 B a corner
    // in every structure the solvers keep, for a read one line away.
    struct HalfEdge {
        uint32_t vertex = INVALID_INDEX;
        uint32_t wedge = INVALID_INDEX;
        uint32_t face = INVALID_INDEX;
        uint32_t edge = INVALID_INDEX;
        uint32_t next = INVALID_INDEX;
        uint32_t prev = INVALID_INDEX;
        uint32_t twin = INVALID_INDEX;    // geometric opposite
        uint32_t uvTwin = INVALID_INDEX;  // opposite across a welded edge only
    };

    struct Face {
        uint32_t firstHalfEdge = INVALID_INDEX;
        uint32_t halfEdgeCount = 0;
        uint32_t island = INVALID_INDEX;
        uint8_t active = 0;
    };

    struct Wedge {
        uint32_t vertex = INVALID_INDEX;
        uint32_t seedHalfEdge = INVALID_INDEX;
        uint32_t island = INVALID_INDEX;
        float u = 0.0f;
        float v = 0.0f;
        uint32_t firstCorner = 0;
        uint32_t cornerCount = 0;
        uint8_t onBoundary = 0;
        uint8_t weldedToInactive = 0;
    };

    // The big per-element arrays grow without writing: Build's parallel
    // passes write every element (records that get no data get their
    // defaults), so no page is first touched by a serial fill.
    vesk_uv::FreshArray<HalfEdge> halfEdges;               // one per loop
    vesk_uv::FreshArray<Face> faces;                       // one per polygon
    vesk_uv::FreshArray<Wedge> wedges;
    vesk_uv::FreshArray<uint32_t> wedgeCorners;            // half-edges of each wedge
    std::vector<uint8_t> edgeFlags;                        // 1 = non-manifold, per edge id (E')
    // The half-edges at each vertex, for rebuilding wedges and for finding
    // every half-edge of an edge (they start at one of its two ends). The
    // build's rows per edge pair the twins and are let go of then: the
    // structures live through the unwrap's stages, and the rows would cost
    // another 6 B a corner in each.
    vesk_uv::FreshArray<uint32_t> vertexHalfEdgeOffsets;   // V + 1
    vesk_uv::FreshArray<uint32_t> vertexHalfEdges;
    uint32_t islandCount = 0;
    std::vector<std::vector<uint32_t>> islandFaces;   // per island, flood order
    std::vector<std::vector<uint32_t>> islandWedges;  // per island, flood order
    bool hasInactiveFaces = false;

    // Builds the structure over `polys` (empty = every polygon). With
    // splitByUV, UV discontinuities larger than uvTolerance also cut wedges
    // and islands. Returns true when at least one island results.
    //
    // `steps`, when given, hears between the build's steps the share done
    // (by its time on a large mesh), so that a job can move its bar and
    // look for a cancel during a build of millions of faces; a false answer
    // stops the build, which then returns false.
    using BuildSteps = std::function<bool(double done)>;
    bool Build(const SharedMesh& mesh, std::span<const uint32_t> polys, bool splitByUV,
               float uvTolerance, const BuildSteps& steps = {});

    // Last stage of Build: uvTwin, wedges and islands over the existing
    // half-edges, faces and edge ids. `steps` hears the share of this stage
    // done, as Build's; stopped, the structure has no islands.
    void RebuildWedgesAndIslands(const SharedMesh& mesh, bool splitByUV, float uvTolerance,
                                 const BuildSteps& steps = {});

    // What RebuildWedgesAndIslands(mesh, false, ...) makes where only the
    // mesh's seams and UVs changed since this structure's last rebuild (no
    // face inactive): only the welds whose seams changed are made again,
    // the wedges at their ends grown again and the islands those wedges
    // are of flooded again; every other wedge and island keeps its lists
    // and takes its new number in a streaming pass (the same bits as the
    // whole rebuild, at a fraction of its cost after a few cuts). Where it
    // cannot vouch for the structure, or the seams changed at many
    // vertices, it rebuilds whole and returns false. `steps` as there.
    bool RebuildAfterSeams(const SharedMesh& mesh, const BuildSteps& steps = {});

    // What Build(mesh, polys, ...) makes, from `built`, a structure Build
    // made over polygons of the same mesh whose polygons, corners and edge
    // list are as they were then (its seams and UVs may have changed): the
    // half-edges, rows and twins are made over every polygon whichever are
    // taken, so only the faces taken, the welds, wedges and islands are made
    // again (a third of a build saved for each of a run of cuts over one
    // piece). Falls back to Build where `built` does not fit the mesh.
    bool RebuildOver(const HalfEdgeMesh& built, const SharedMesh& mesh, std::span<const uint32_t> polys,
                     bool splitByUV, float uvTolerance, const BuildSteps& steps = {});

    // True when a Build with splitByUV at uvTolerance would give this same
    // structure on the mesh's current UVs: they cover every half-edge, agree
    // across every weld, and no face is inactive (welds to inactive faces
    // are decided by UVs). A solver that needs UV-split wedges can then use
    // a structure built without the split instead of building its own.
    bool WeldsHoldUVs(const SharedMesh& mesh, float uvTolerance) const;
    // The same for the listed islands alone (a weld joins two faces of one
    // island): a solver that prepares only those islands needs only their
    // welds to agree, and a relax in batches looked at the whole mesh's
    // welds once a batch. False for an island the structure does not hold.
    bool WeldsHoldUVs(const SharedMesh& mesh, float uvTolerance, std::span<const uint32_t> islands) const;

    // The vertex half-edge h runs to; INVALID_INDEX for a half-edge of no
    // polygon.
    uint32_t ToVertex(uint32_t h) const {
        const uint32_t n = halfEdges[h].next;
        return n < halfEdges.size() ? halfEdges[n].vertex : INVALID_INDEX;
    }

    // Calls visit(h) for every half-edge of a valid polygon that lies on
    // edge id `edge` between vertices a and b (either way), in increasing
    // order within the rows of a, then of b.
    template <class Visit>
    void ForEachHalfEdgeOfEdge(uint32_t edge, uint32_t a, uint32_t b, Visit&& visit) const {
        const uint64_t rows = vertexHalfEdgeOffsets.empty() ? 0 : vertexHalfEdgeOffsets.size() - 1;
        const auto row = [&](uint32_t end) {
            if (end >= rows) return;
            for (uint32_t j = vertexHalfEdgeOffsets[end]; j < vertexHalfEdgeOffsets[size_t(end) + 1]; ++j) {
                const uint32_t h = vertexHalfEdges[j];
                if (h < halfEdges.size() && halfEdges[h].edge == edge) visit(h);
            }
        };
        row(a);
        if (b != a) row(b);
    }

    // An island's lists; a shared empty list for an index out of range.
    const std::vector<uint32_t>& GetIslandFaces(uint32_t island) const;
    const std::vector<uint32_t>& GetIslandWedges(uint32_t island) const;
};
