#pragma once
// The 3D angle at each corner of the mesh's polygons, kept for one unwrap.
// An angle follows from the corner's polygon and the points alone, which a
// slit never moves: the openings' looks at how much their islands turn (the
// holed islands', the crowded islands' first round, the curved islands')
// each worked out the angles of all their islands anew, and the angles'
// arc tangents were about a fifth of the openings' time on a million-face
// body.

#include <cstdint>
#include <vector>

namespace vesk_uv {

struct CornerAnglesData {
    // By half-edge (the mesh's corner): the angle once worked out, NaN at a
    // corner whose angle is not finite, and below zero where not yet asked.
    std::vector<double> angle;
};

}  // namespace vesk_uv
