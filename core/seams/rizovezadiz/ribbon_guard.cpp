// The ribbon collapse knows nothing of the Yamabe estimate: it hands small
// and thin charts to a neighbour by shape alone. After the refinement that
// can undo the very cuts the refinement made (a chopped-off limb tip goes
// back to the limb it was cut from), and on a chart riddled with holes it
// joins disks along several border arcs into charts of high genus that
// the disk stage then slits open. A chart the collapse grew is therefore
// kept only when it is still a disk and flattens no worse than the limit,
// or than the largest chart it was built from; otherwise its faces return
// to the charts they had before the collapse.

#include <algorithm>

#include "core/seams/rizovezadiz/rizovezadiz_run.h"

namespace vadura_didaru {

uint32_t RizovezAdizRun::RevertHarmfulRibbonMoves(const std::vector<int32_t>& chartsBefore,
                                                   const std::vector<uint8_t>& seamsBefore,
                                                   const std::vector<uint8_t>& slits) {
    const uint32_t F = mesh.num_faces, E = mesh.num_edges;
    if (chartsBefore.size() != F || seamsBefore.size() != E || slits.size() != E) return 0;
    int32_t topAfter = -1, topBefore = -1;
    for (uint32_t f = 0; f < F; ++f) {
        topAfter = std::max(topAfter, mesh.face_chart[f]);
        topBefore = std::max(topBefore, chartsBefore[f]);
    }
    if (topAfter < 0 || topBefore < 0) return 0;

    // Faces of every chart after the collapse, in face order.
    std::vector<std::vector<uint32_t>> after(size_t(topAfter) + 1);
    for (uint32_t f = 0; f < F; ++f)
        if (mesh.face_chart[f] >= 0) after[size_t(mesh.face_chart[f])].push_back(f);
    std::vector<uint32_t> beforeSize(size_t(topBefore) + 1, 0);
    for (int32_t c : chartsBefore)
        if (c >= 0) ++beforeSize[size_t(c)];

    std::vector<uint8_t> revert(after.size(), 0);
    uint32_t reverted = 0;
    std::vector<uint32_t> oldFaces;
    for (size_t a = 0; a < after.size(); ++a) {
        const std::vector<uint32_t>& faces = after[a];
        if (faces.empty()) continue;
        // The largest chart it was built from (lowest id among equals), and
        // whether anything joined it at all.
        int32_t host = -1;
        bool grew = false;
        for (uint32_t f : faces) {
            const int32_t c = chartsBefore[f];
            if (c < 0) continue;
            if (host >= 0 && c != host) grew = true;
            if (host < 0 || beforeSize[size_t(c)] > beforeSize[size_t(host)] ||
                (beforeSize[size_t(c)] == beforeSize[size_t(host)] && c < host))
                host = c;
        }
        if (!grew) continue;
        const YamabeChartEstimate now = SolveChartYamabe(mesh, faces, mesh.edge_seam, islands, flow);
        if (IsDisk(now) && now.distortionP98 <= limits.distortionLimit) continue;
        oldFaces.clear();
        for (uint32_t f = 0; f < F; ++f)
            if (chartsBefore[f] == host) oldFaces.push_back(f);
        const YamabeChartEstimate was = SolveChartYamabe(mesh, oldFaces, seamsBefore, islands, flow);
        if (IsDisk(now) && now.distortionP98 <= std::max(limits.distortionLimit, was.distortionP98)) continue;
        revert[a] = 1;
        ++reverted;
    }
    if (reverted == 0) return 0;

    // Reverted faces take their old chart under ids above every current one;
    // the borders then follow the charts again, in-chart slits staying.
    const int32_t offset = topAfter + 1;
    for (uint32_t f = 0; f < F; ++f) {
        const int32_t c = mesh.face_chart[f];
        if (c >= 0 && revert[size_t(c)] && chartsBefore[f] >= 0) mesh.face_chart[f] = offset + chartsBefore[f];
    }
    for (uint32_t e = 0; e < E; ++e) {
        const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
        if ((mesh.edge_flags[e] & kEdgeBarrierMask) || (e < mandatorySeams.size() && mandatorySeams[e]))
            mesh.edge_seam[e] = 1;
        else if (f0 < F && f1 < F)
            mesh.edge_seam[e] = mesh.face_chart[f0] != mesh.face_chart[f1] ? 1 : slits[e];
    }
    return reverted;
}

}  // namespace vadura_didaru
