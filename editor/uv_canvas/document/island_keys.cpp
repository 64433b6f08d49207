// Island-keyed state carried across island rebuilds by its polygons.

#include "editor/uv_canvas/document/island_keys.h"

#include <algorithm>

namespace {

// Stands for both no island and no polygon. An empty island's anchor gets this value from
// FirstPolyOf, and IslandOfPoly later finds it past the end of poly_island and returns it again,
// so the anchor drops out without a test of its own.
constexpr uint32_t kNoIsland = 0xFFFFFFFFu;

uint32_t FirstPolyOf(const SelectionState& sel, uint32_t island) {
    if (island >= sel.island_polys.size() || sel.island_polys[island].empty()) return kNoIsland;
    return sel.island_polys[island].front();
}

uint32_t IslandOfPoly(const SelectionState& sel, uint32_t poly) {
    if (poly >= sel.poly_island.size()) return kNoIsland;
    const uint32_t island = sel.poly_island[poly];
    return island < sel.island_polys.size() ? island : kNoIsland;
}

}  // namespace

IslandKeyAnchors AnchorIslandKeys(const SelectionState& sel, uint32_t poly_count,
                                  const std::unordered_set<uint32_t>& locked,
                                  const std::vector<UVStackGroup>& groups, const BakedOffsets& offsets) {
    IslandKeyAnchors a;
    a.valid = true;
    a.poly_count = poly_count;
    a.revision = sel.selection_revision;
    for (uint32_t island : locked)
        if (island < sel.island_polys.size())
            a.locked.insert(a.locked.end(), sel.island_polys[island].begin(), sel.island_polys[island].end());
    a.groups.reserve(groups.size());
    for (const UVStackGroup& g : groups) {
        std::vector<uint32_t> anchors;
        anchors.reserve(g.island_ids.size());
        for (uint32_t island : g.island_ids) anchors.push_back(FirstPolyOf(sel, island));
        a.groups.push_back(std::move(anchors));
    }
    // Only the island's first polygon carries the offset, so after a split the offset follows the
    // part that holds it.
    for (const auto& [island, offset] : offsets) a.offsets.push_back({FirstPolyOf(sel, island), offset});
    // Map order is not stable: sorted, the derived offsets do not depend on it.
    std::sort(a.offsets.begin(), a.offsets.end());
    return a;
}

void DeriveIslandKeys(const SelectionState& sel, const IslandKeyAnchors& anchors,
                      std::unordered_set<uint32_t>& locked, std::vector<UVStackGroup>& groups,
                      BakedOffsets* offsets) {
    locked.clear();
    for (uint32_t poly : anchors.locked) {
        const uint32_t island = IslandOfPoly(sel, poly);
        if (island != kNoIsland) locked.insert(island);
    }
    for (size_t g = 0; g < groups.size() && g < anchors.groups.size(); ++g) {
        std::vector<uint32_t> ids;
        for (uint32_t poly : anchors.groups[g]) {
            const uint32_t island = IslandOfPoly(sel, poly);
            // Two member islands welded into one resolve to the same number, which is kept once.
            // Members 3 and 8 that both became island 2 leave the group as {2}.
            if (island != kNoIsland && std::find(ids.begin(), ids.end(), island) == ids.end()) ids.push_back(island);
        }
        groups[g].island_ids = std::move(ids);
    }
    if (!offsets) return;
    offsets->clear();
    for (const auto& [poly, offset] : anchors.offsets) {
        const uint32_t island = IslandOfPoly(sel, poly);
        // emplace keeps the first offset an island gets. After a weld several anchors can land on
        // one island, and as they are sorted by polygon, the lowest wins: of anchors at 7 and 40,
        // the offset of 7 stays.
        if (island != kNoIsland) offsets->emplace(island, offset);
    }
}
