#include "core/seams/zidarozu/zidarozu_border_corners.h"

#include <algorithm>

#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

void BuildPlainCornerFaces(ZidarState& s) {
    ResizeFresh(s.plainCornerFaces, s.F);
    // The adjacency row of a face holds the ordinary edges it is a polygon
    // of (unflagged, both polygons active): a face is plain when its row
    // holds each of its corner edges, read from its own row and loops alone.
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        const uint32_t* row = s.adjEdges.data() + s.adjOffsets[f];
        const uint32_t* rowEnd = s.adjEdges.data() + s.adjOffsets[f + 1];
        bool plain = s.Active(f);
        s.ForEachPolyEdge(f, [&](uint32_t e) {
            if (plain) plain = std::find(row, rowEnd, e) != rowEnd;
        });
        s.plainCornerFaces[f] = plain ? 1 : 0;
    });
}

}  // namespace vadura_didaru
