#pragma once
// Spatial groups of the UV view so a frame draws only what it can see:
// triangle chunks of 65,536 consecutive triangles, and the wire list sorted
// into the cells of a 16 x 16 grid over the layout (plus one cell for the
// rest), each group with the UV box of its contents.

#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/fresh_array.h"
#include "render/uv2d/uv2d_types.h"

class SharedMesh;

namespace vesk_uv::render {

// A loop's UV is usable when it lies inside the array and both coordinates
// are finite.
bool UsableUV(const std::vector<float>& uvs, uint64_t loop);

// No chunks up to 65,536 triangles; else ceil(T / 65,536) chunks with the
// box of their corners' usable UVs. A chunk without one is invalid with
// the box (0, 0, 0, 0). With `fine`, the same for groups of 256 triangles
// (whose boxes the chunks' are made of): a view on a small part of a big
// layout meets a small part of a chunk, and the frame culls by these.
void BuildTriangleChunks2D(std::span<const TriGpuRestData> tris, const std::vector<float>& uvs,
                           std::vector<TriChunk2D>& out, std::vector<TriChunk2D>* fine = nullptr);

// The visible groups, those that follow each other merged into one run
// (first and count in triangles; the run's box is the union of its
// groups'). Empty groups are left out.
void VisibleTriangleRuns2D(std::span<const TriChunk2D> groups, const UVRect& rect, std::vector<TriChunk2D>& runs);

// Wire lists for polygons of at least this many are sorted into cells.
inline constexpr uint32_t kWireSortMinPolys = 50000;

// The wire index list: two loop indices per polygon side, (f + k, f + (k + 1)
// mod n). Below kWireSortMinPolys polygons in polygon order without cells;
// from there sorted by the grid cell of each polygon's first-loop UV, cells
// in order, each cell's lines in polygon order, and one record per non-empty
// cell. The result does not depend on the thread count.
void BuildWireList2D(const SharedMesh& mesh, std::span<const uint32_t> firstLoops, FreshArray<uint32_t>& indices,
                     std::vector<WireCell2D>& cells);

// The grid bounds the cell sort uses: the sample box, narrowed to mean +-
// max(0.25, 2.5 sigma) per axis when either axis spans more than 12 units,
// so that a few far islands do not stretch the grid. [0,1]^2 without
// samples. Exposed for tests.
UVRect WireGridBounds2D(const SharedMesh& mesh, std::span<const uint32_t> firstLoops);

// Whether a decimated list (one line in four) is kept for the mesh.
bool WantsDecimatedWireList(uint64_t polyCount, uint64_t wireIndexCount);
// Index pairs 0-1, 8-9, 16-17, ... of the list.
void BuildDecimatedWireList(std::span<const uint32_t> wire, std::vector<uint32_t>& out);

// The visible UV rectangle of a view, with a 4-pixel margin.
UVRect VisibleUVRect2D(float panX, float panY, float zoom, int width, int height);
// A group is drawn when it is not empty and invalid or its box meets rect.
bool GroupVisible2D(const UVGroupBounds& g, const UVRect& rect);

}  // namespace vesk_uv::render
