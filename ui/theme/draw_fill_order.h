#pragma once
// Cheaper triangles for the GUI's filled shapes on a software rasteriser.
//
// The GUI library fills every convex shape (rounded rectangles, circles,
// window and frame backgrounds) as a fan from its first vertex. A software
// rasteriser shades each 4 x 4 pixel block a triangle touches, and a fan's
// long slivers across the shape touch most blocks of the shape several
// times. Cutting off the shortest ear first gives small corner triangles and
// a few large ones instead. The vertices and the covered pixels stay the
// same: only the diagonals inside the shape change, and only shapes of one
// colour and one texture coordinate are rewritten, so no pixel changes.

#include <imgui.h>

#include <cstddef>

namespace vesk_uv::ui {

// Rewrites, in place, the index order of the convex fans in the commands of
// `list` from command `first_command` on. Returns the shapes rewritten.
int CompactConvexFills(ImDrawList& list, int first_command = 0);

// The same for one fan given by its vertex positions in polygon order:
// writes n - 2 triangles as vertex numbers 0..n-1 into `out` (3 (n - 2)
// entries). False, with nothing written, when the polygon is not strictly
// a convex one of 4 to 256 vertices turning once.
bool ShortEarTriangles(const ImVec2* points, int n, unsigned short* out);

}  // namespace vesk_uv::ui
