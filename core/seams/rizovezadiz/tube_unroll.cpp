// Joining the boundary loops of a tube or a holed sheet: each pass routes one
// cut from the shortest loop to any other, until one loop is left.

#include "core/seams/rizovezadiz/chart_cutters.h"
#include "core/seams/rizovezadiz/directed_geodesic_cut.h"

namespace vadura_didaru {

// Every cut goes straight into the caller's mask, so the evaluation that opens each pass already
// sees the cuts of the passes before it. That evaluation also refills the corner arrays in
// `scratch`, from which the start vertices and the goal flags for the router are read. At most 16
// passes run, and cuts already made stay when a later route fails. The result counts the mask
// bytes turned from 0 to 1, and is 0 for a chart of at most one face.
int32_t UnrollMultiBoundaryTubeClean(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                     const std::vector<uint8_t>& quadDiagonalEdges, const AutoSeamConfig& config,
                                     IslandEvalScratch& scratch, std::vector<uint8_t>& seamMask) {
    if (chartFaces.size() <= 1) return 0;
    const uint32_t F = mesh.num_faces, V = mesh.num_vertices;
    if (seamMask.size() < mesh.num_edges) seamMask.resize(mesh.num_edges, 0);
    std::vector<uint8_t> chartMask(F, 0);
    for (uint32_t f : chartFaces)
        if (f < F) chartMask[f] = 1;
    int32_t total = 0;
    std::vector<uint32_t> path;
    for (int pass = 0; pass < 16; ++pass) {
        const ChartTopology topo = scratch.EvaluateChart(mesh, chartFaces, seamMask);
        if (topo.boundaryLoops <= 1) break;
        const CornerArrays& c = scratch.corners;
        const uint32_t C = c.start.empty() ? 0u : c.start.back();
        const int32_t loops = topo.boundaryLoops;
        std::vector<uint32_t> edgesOfLoop(size_t(loops), 0);
        for (uint32_t k = 0; k < C; ++k)
            if (c.loop[k] >= 0 && c.loop[k] < loops) ++edgesOfLoop[size_t(c.loop[k])];
        int32_t source = -1;
        // Loop length is a count of edges, not a distance, and among equal loops the lowest id
        // wins.
        for (int32_t l = 0; l < loops; ++l)
            if (edgesOfLoop[size_t(l)] > 0 && (source < 0 || edgesOfLoop[size_t(l)] < edgesOfLoop[size_t(source)])) source = l;
        if (source < 0) break;
        std::vector<uint8_t> target(V, 0), seen(V, 0);
        std::vector<uint32_t> sources;
        for (uint32_t k = 0; k < C; ++k) {
            const int32_t l = c.loop[k];
            if (l < 0 || l >= loops) continue;
            // A boundary corner stands for the edge to its next corner, so both ends belong to the
            // loop.
            for (uint32_t v : {c.vertex[k], c.vertex[c.next[k]]}) {
                if (v >= V) continue;
                if (l != source) target[v] = 1;
                else if (!seen[v]) {
                    seen[v] = 1;
                    sources.push_back(v);
                }
            }
        }
        // A vertex where the source loop touches another loop would be start and goal at once; it
        // stays a start only.
        for (uint32_t v : sources) target[v] = 0;
        if (!RouteChartDirectedGeodesicCut(mesh, chartMask, seamMask, quadDiagonalEdges, sources, target, config, path) ||
            path.empty())
            break;
        int32_t added = 0;
        for (uint32_t e : path)
            if (e < seamMask.size() && !seamMask[e]) {
                seamMask[e] = 1;
                ++added;
            }
        // A path that runs wholly along existing seams leaves the mask as it was, so the next pass
        // would repeat this one.
        if (added == 0) break;
        total += added;
    }
    return total;
}

}  // namespace vadura_didaru
