#pragma once
// What surface a chart of the working mesh is once cut open along the
// seams: vertex, edge, face and boundary-loop counts of the cut-open chart.
// A chart is a disk with one loop and twiceGenus 0. The scratch is reused
// for every chart of a working mesh; callers may read its corner arrays
// (numbered face by face in list order) until the next evaluation.

#include <cstdint>
#include <vector>

#include "core/seams/stages/corner_topology.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

struct ChartTopology {
    int32_t vertexCount = 0;
    int32_t edgeCount = 0;
    int32_t faceCount = 0;
    int32_t boundaryLoops = 0;
    int32_t eulerChar = 0;
    int32_t twiceGenus = 0;
};

inline bool IsDisk(const ChartTopology& t) {
    return t.faceCount > 0 && t.boundaryLoops == 1 && t.twiceGenus == 0 && t.eulerChar == 1;
}

class IslandEvalScratch {
public:
    // Face and edge tables of the working mesh, all -1 between calls.
    std::vector<int32_t> faceSlot;
    std::vector<int32_t> edgeFirstCorner;
    CornerArrays corners;  // cornerStart ... cornerParent of the last chart

    void InitForMesh(uint32_t faces, uint32_t edges);
    // Corners pair across edges below the edge count that are not cut in
    // `cutMask` (missing entries count as not cut) and carry none of flag
    // bits 0 to 3.
    ChartTopology EvaluateChart(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                const std::vector<uint8_t>& cutMask);
};

}  // namespace vadura_didaru
