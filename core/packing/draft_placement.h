#pragma once
// Box placement of the draft pack: lays the islands' boxes into the tile at
// one common scale around obstacle boxes (bottom-left on a skyline for up to
// 256 boxes, in shelves above that), then lets boxes grow one by one where
// the free space allows.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk_uv::packing {

struct DraftBox {
    float uMin = 0.0f, vMin = 0.0f, uMax = 0.0f, vMax = 0.0f;
};

struct DraftSize {
    float width = 0.0f, height = 0.0f;
};

struct Placement {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool rotated = false;
    float scale = 1.0f;
};

class PlacementGrid;

// Above this many boxes the placer lays shelves instead of a skyline.
inline constexpr size_t kSkylineMaxBoxes = 256;

class DraftPlacer {
public:
    // Tile coordinates run 0..1; the usable square is [halfPadding, 1 - halfPadding].
    DraftPlacer(std::vector<DraftSize> sizes, std::vector<DraftBox> obstacles, float pad, float halfPadding,
                bool allowTurns);

    // Places every box at `scale`; true when all fitted. On false the boxes
    // placed before the failure hold this attempt's values.
    bool TryPlaceAtScale(float scale, std::vector<Placement>& placements);

    // A position for placement `index` grown by `factor` that keeps the
    // padding to every other placement and stays off the obstacles.
    // `grid`, when given, files every placement as it is now.
    bool FitEnlargedPlacement(const std::vector<Placement>& placements, size_t index, float factor, float& x,
                              float& y, const PlacementGrid* grid = nullptr) const;

    // Grows boxes one by one, smallest first, by up to min(2, maxScale).
    void EnlargeIndividually(std::vector<Placement>& placements, float maxScale) const;

private:
    struct Breakpoint {
        float x, h;
    };
    bool PlaceSkyline(float scale, std::vector<Placement>& placements);
    bool PlaceShelves(float scale, std::vector<Placement>& placements) const;
    bool Accepts(const std::vector<Placement>& placements, size_t index, float u, float v, float W, float H,
                 const PlacementGrid* grid) const;

    std::vector<DraftSize> sizes_;
    std::vector<DraftBox> obstacles_;
    float pad_, halfPadding_, usable_, top_;
    bool allowTurns_;
    std::vector<Breakpoint> skyline_, scratch_;
};

}  // namespace vesk_uv::packing
