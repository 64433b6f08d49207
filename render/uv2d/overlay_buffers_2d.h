#pragma once
// Selection and constraint overlays of the UV view: thick segments for
// selected edges and straight-line constraints, markers for face corners
// and per-corner constraints. Records hold loop indices only; positions
// come from the loop UV buffer at draw time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/mesh/fresh_array.h"

class SharedMesh;
class SelectionState;
class UVConstraintManager;

namespace vesk_uv::render {

// One segment from corner a's UV to corner b's. The vertex program makes
// its quad's six vertices from the record (vertex 6 * i + k of record i), so
// a big selection uploads 16 bytes a segment instead of six vertices.
struct OverlayEdgeRecord {
    uint32_t a;
    uint32_t b;
    float widthScale;
    uint32_t colorRGBA8;  // red in the lowest byte
};
static_assert(sizeof(OverlayEdgeRecord) == 16);
// Its growth leaves new records unwritten: a big selection's list is filled
// on the team right after.
using OverlayEdgeList = vesk_uv::FreshArray<OverlayEdgeRecord>;

struct OverlayMarkerVertex {
    uint32_t loop;
    float cornerX;
    float cornerY;
    uint32_t style;  // OverlayMarkerStyle
    float radiusPx;  // for corner dots a negative radius turns the zoom fade off
};
static_assert(sizeof(OverlayMarkerVertex) == 20);

enum OverlayMarkerStyle : uint32_t {
    kMarkerCornerDot = 0,
    kMarkerSelectedCorner = 1,
    kMarkerHardPin = 2,
    kMarkerSoftPin = 3,
    kMarkerSlideH = 4,
    kMarkerSlideV = 5,
};

// The limits that bound the overlay's cost on large meshes.
inline constexpr uint32_t kOverlayAllDotsMaxLoops = 25000;
inline constexpr uint32_t kOverlayCulledDotsMax = 25000;
inline constexpr uint32_t kOverlaySelectedWalkMax = 50000;
inline constexpr uint32_t kOverlayRectWalkMinLoops = 250000;
inline constexpr size_t kOverlayConstraintMarkersMax = 50000;

// A colour as RGBA8 in one u32: 0 at or below 0, 255 at or above 1, else
// the integer part of c * 255 + 0.5.
uint32_t PackColorRGBA8(const float rgba[4]);

struct OverlayColors2D {
    uint32_t wireSelected = 0;
    uint32_t constraintH = 0;
    uint32_t constraintV = 0;
};

// Kept between builds so that the per-vertex de-duplication of large
// meshes needs no clearing pass.
struct OverlayDedup2D {
    std::vector<int32_t> stamp;
    std::vector<float> uv;  // 2 per mesh vertex
    int32_t counter = 0;
    std::vector<uint32_t> culled;
};

// Builds both lists. viewRectUV: optional {minU, maxU, minV, maxV}, used
// only to cull corner dots of large meshes. Constraints are visited in
// loop order, so the drawing order does not depend on the map's hashing.
// The selected edges' segments come first, all of colors.wireSelected and
// width scale 1; `selectedEdges` (optional) gets their count. Without
// `selectedRun` they are left out (a dense selection's view draws them from
// the selected sides' bits, render/uv2d/selected_side_bits_2d.h).
void BuildOverlayLists2D(const SharedMesh& mesh, const SelectionState* selection,
                         const UVConstraintManager* constraints, bool suppressCornerOverlays,
                         const float* viewRectUV, const OverlayColors2D& colors, OverlayDedup2D& dedup,
                         OverlayEdgeList& edges, std::vector<OverlayMarkerVertex>& markers,
                         size_t* selectedEdges = nullptr, bool selectedRun = true);

}  // namespace vesk_uv::render
