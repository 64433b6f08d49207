// How much of a UDIM tile the visible islands fill, and the UV area of the
// selection: cached figures the status bar and the view read every frame.

#include <algorithm>
#include <cmath>
#include <limits>

#include "diag/commit_profiler.h"
#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas.h"
#include "render/renderer_2d.h"

using vesk_uv::CommitProfiler;

namespace {

// Fan area with absolute triangle areas, so folded parts add instead of
// cancelling; false when a corner's UVs lie outside the array.
double PolyArea(const SharedMesh& mesh, uint32_t first, uint32_t count) {
    // There is no bounds check here: both callers first compare the polygon's last corner with the
    // size of the UV array.
    const auto uv = [&](uint32_t l, int k) { return double(mesh.uvs[2 * size_t(l) + size_t(k)]); };
    double area = 0.0;
    for (uint32_t j = 2; j < count; ++j) {
        const uint32_t a = first, b = first + j - 1, c = first + j;
        const double x1 = uv(b, 0) - uv(a, 0), y1 = uv(b, 1) - uv(a, 1);
        const double x2 = uv(c, 0) - uv(a, 0), y2 = uv(c, 1) - uv(a, 1);
        // Half the absolute cross product of two edges from the first corner. A unit square splits
        // into two triangles of 0.5 and gives 1.0, whichever way it winds.
        area += 0.5 * std::abs(x1 * y2 - x2 * y1);
    }
    return area;
}

// Tile index of a mean UV; non-finite or far-off means have no tile.
bool TileOf(double mean, int& tile) {
    if (!std::isfinite(mean)) return false;
    // Floor rather than truncation, so a mean of -0.25 falls in tile -1 and not in tile 0. The
    // range test has to come before the cast, because converting a double that does not fit an int
    // is undefined.
    const double f = std::floor(mean);
    if (f < -1e6 || f > 1e6) return false;
    tile = static_cast<int>(f);
    return true;
}

}  // namespace

// Sums the area of the visible islands in one tile, or with -999 in the tile holding the most
// islands. An island counts whole in the tile of its mean corner UV, even where it crosses a
// border.
float UVCanvas::GetLiveTileCoverage(int u, int v) const {
    const SharedMesh& mesh = Mesh();
    if (mesh.uvs.empty() || mesh.P == 0 || !m_selection) return 0.0f;
    const bool defaultQuery = (u == 0 || u == -999) && (v == 0 || v == -999);
    const bool previewing = m_renderer2d && m_renderer2d->IsTransformPreviewActive();
    // Tile 1001 and the busiest tile share the default slot, each answered
    // from it only when it holds that query's figure.
    const bool busiest = u == -999;
    // During a transform preview the stored figure is returned even when dirty, so a drag does not
    // pay for a full pass each frame.
    if (defaultQuery && (!m_tile_coverage_dirty || previewing) && m_tile_coverage_busiest == busiest)
        return m_tile_coverage;
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageBadgesCov);
    const SelectionState& sel = *m_selection;
    const size_t islandCount = sel.island_polys.size();
    // Of a locked stack only the first island counts, since the others lie on the same space: ids
    // 4, 7, 9 skip 7 and 9.
    std::vector<uint8_t> skip(islandCount, 0);
    for (const UVStackGroup& g : m_stack_groups) {
        if (!g.lock_stack) continue;
        for (size_t k = 1; k < g.island_ids.size(); ++k)
            if (g.island_ids[k] < islandCount) skip[g.island_ids[k]] = 1;
    }
    struct TileSum {
        int u, v;
        size_t islands;
        double area;
    };
    std::vector<TileSum> tiles;
    double answer = 0.0;
    const auto& offsets = sel.poly_loop_offsets;
    for (size_t i = 0; i < islandCount; ++i) {
        if (skip[i]) continue;
        double area = 0.0, su = 0.0, sv = 0.0;
        size_t corners = 0;
        for (uint32_t p : sel.island_polys[i]) {
            if (p >= mesh.P || p + 1 >= offsets.size()) continue;
            if (p < sel.poly_hidden.size() && sel.poly_hidden[p]) continue;
            if (p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]) continue;
            const uint32_t first = offsets[p], n = offsets[p + 1] - offsets[p];
            // Each corner takes two floats, so a quad starting at corner 4 needs 16 of them.
            if (n < 3 || size_t{2} * (first + n) > mesh.uvs.size()) continue;
            area += PolyArea(mesh, first, n);
            for (uint32_t l = first; l < first + n; ++l) {
                su += mesh.uvs[2 * size_t(l)];
                sv += mesh.uvs[2 * size_t(l) + 1];
            }
            corners += n;
        }
        // An island whose polygons were all passed over has no mean, and the division below would
        // be by zero.
        if (corners == 0) continue;
        int tu = 0, tv = 0;
        if (!TileOf(su / double(corners), tu) || !TileOf(sv / double(corners), tv)) continue;
        if (u == -999) {
            auto it = std::find_if(tiles.begin(), tiles.end(), [&](const TileSum& t) { return t.u == tu && t.v == tv; });
            if (it == tiles.end())
                tiles.push_back({tu, tv, 1, area});
            else {
                ++it->islands;
                it->area += area;
            }
        } else if (tu == u && tv == v) {
            answer += area;
        }
    }
    if (u == -999) {
        const TileSum* best = nullptr;
        // The island count decides, not the area. Ties go to the lower u, then the lower v, so the
        // island order cannot change the answer: (0,1) beats (1,0).
        for (const TileSum& t : tiles)
            if (!best || t.islands > best->islands ||
                (t.islands == best->islands && (t.u < best->u || (t.u == best->u && t.v < best->v))))
                best = &t;
        answer = best ? best->area : 0.0;
    }
    // Overlapping islands add up, so a sum of 1.3 is reported as a full tile.
    const float clamped = static_cast<float>(std::clamp(answer, 0.0, 1.0));
    // Other tiles neither read nor write the slot and are summed anew on each call.
    if (defaultQuery) {
        UVCanvas* self = const_cast<UVCanvas*>(this);  // a cache of a const query
        self->m_tile_coverage = clamped;
        self->m_tile_coverage_busiest = busiest;
        self->m_tile_coverage_dirty = false;
    }
    return clamped;
}

// Unlike the tile figure this sum is not clamped, covers all tiles and counts every selected
// member of a locked stack.
float UVCanvas::GetSelectedCoverage() const {
    const SharedMesh& mesh = Mesh();
    if (mesh.uvs.empty() || mesh.P == 0 || !m_selection) return 0.0f;
    const SelectionState& sel = *m_selection;
    // An empty selection answers zero ahead of the cache and leaves the dirty flag as it was.
    if (sel.selected_poly_count == 0 && sel.selected_vert_count == 0 && sel.selected_edge_count == 0) return 0.0f;
    const bool previewing = m_renderer2d && m_renderer2d->IsTransformPreviewActive();
    if (!m_selected_coverage_dirty || previewing) return m_selected_coverage;
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageBadgesCov);
    std::vector<uint8_t> excluded;
    BuildHiddenPolyMask(mesh, &sel, excluded);
    const auto& offsets = sel.poly_loop_offsets;
    double sum = 0.0;
    for (uint32_t p : sel.GetSelectedPolyIndices()) {
        // An empty mask means that no polygon is excluded.
        if (p >= mesh.P || p + 1 >= offsets.size() || (!excluded.empty() && excluded[p])) continue;
        const uint32_t first = offsets[p], n = offsets[p + 1] - offsets[p];
        if (n < 3 || size_t{2} * (first + n) > mesh.uvs.size()) continue;
        sum += PolyArea(mesh, first, n);
    }
    UVCanvas* self = const_cast<UVCanvas*>(this);
    self->m_selected_coverage = static_cast<float>(sum);
    self->m_selected_coverage_dirty = false;
    return self->m_selected_coverage;
}
