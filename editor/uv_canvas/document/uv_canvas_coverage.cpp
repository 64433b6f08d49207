// How much of a UDIM tile the visible islands fill, and the UV area of the
// selection: cached figures the status bar and the view read every frame.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "diag/commit_profiler.h"
#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/renderer_2d.h"

using vesk_uv::CommitProfiler;

namespace {

// From this many selected polygons their area is summed on the team, in
// runs of kCoverageRun.
constexpr size_t kTeamCoveragePolys = 65536, kCoverageRun = 4096;

// Fan area with absolute triangle areas, so folded parts add instead of
// cancelling; false when a corner's UVs lie outside the array.
double PolyArea(const SharedMesh& mesh, uint32_t first, uint32_t count) {
    const auto uv = [&](uint32_t l, int k) { return double(mesh.uvs[2 * size_t(l) + size_t(k)]); };
    double area = 0.0;
    for (uint32_t j = 2; j < count; ++j) {
        const uint32_t a = first, b = first + j - 1, c = first + j;
        const double x1 = uv(b, 0) - uv(a, 0), y1 = uv(b, 1) - uv(a, 1);
        const double x2 = uv(c, 0) - uv(a, 0), y2 = uv(c, 1) - uv(a, 1);
        area += 0.5 * std::abs(x1 * y2 - x2 * y1);
    }
    return area;
}

// Tile index of a mean UV; non-finite or far-off means have no tile.
bool TileOf(double mean, int& tile) {
    if (!std::isfinite(mean)) return false;
    const double f = std::floor(mean);
    if (f < -1e6 || f > 1e6) return false;
    tile = static_cast<int>(f);
    return true;
}

struct IslandTotals {
    double area = 0.0, su = 0.0, sv = 0.0;
    size_t corners = 0, moved = 0;
};

// The visible polygons of island i: fan area, corner sums and corner count;
// with `moved`, also how many of those corners it marks.
// Polygons [from, to) of the island's list alone, with SumIslandPolys.
IslandTotals SumIslandPolys(const SharedMesh& mesh, const SelectionState& sel, size_t i, const uint8_t* moved,
                            size_t from, size_t to) {
    IslandTotals t;
    const auto& offsets = sel.poly_loop_offsets;
    const auto& polys = sel.island_polys[i];
    to = std::min(to, polys.size());
    for (size_t k = from; k < to; ++k) {
        const uint32_t p = polys[k];
        if (p >= mesh.P || p + 1 >= offsets.size()) continue;
        if (p < sel.poly_hidden.size() && sel.poly_hidden[p]) continue;
        if (p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]) continue;
        const uint32_t first = offsets[p], n = offsets[p + 1] - offsets[p];
        if (n < 3 || size_t{2} * (first + n) > mesh.uvs.size()) continue;
        t.area += PolyArea(mesh, first, n);
        for (uint32_t l = first; l < first + n; ++l) {
            t.su += mesh.uvs[2 * size_t(l)];
            t.sv += mesh.uvs[2 * size_t(l) + 1];
            if (moved) t.moved += moved[l];
        }
        t.corners += n;
    }
    return t;
}

IslandTotals SumIsland(const SharedMesh& mesh, const SelectionState& sel, size_t i, const uint8_t* moved) {
    return SumIslandPolys(mesh, sel, i, moved, 0, sel.island_polys[i].size());
}

bool InTile1001(double su, double sv, size_t corners) {
    int tu = 0, tv = 0;
    return corners > 0 && TileOf(su / double(corners), tu) && TileOf(sv / double(corners), tv) && tu == 0 &&
           tv == 0;
}

// Islands that the stack groups keep locked to their first member count once.
std::vector<uint8_t> LockedStackCopies(const std::vector<UVStackGroup>& groups, size_t islandCount) {
    std::vector<uint8_t> skip(islandCount, 0);
    for (const UVStackGroup& g : groups) {
        if (!g.lock_stack) continue;
        for (size_t k = 1; k < g.island_ids.size(); ++k)
            if (g.island_ids[k] < islandCount) skip[g.island_ids[k]] = 1;
    }
    return skip;
}

constexpr size_t kCoverageBlock = 2048;

}  // namespace

void UVCanvas::BeginLiveCoverage(const std::vector<uint32_t>& loops) {
    LiveCoverage& lc = doc_.coverage.live_coverage;
    lc.valid = false;
    const SharedMesh& mesh = Mesh();
    if (!doc_.links.selection || mesh.uvs.empty() || mesh.P == 0 || loops.empty()) return;
    const SelectionState& sel = *doc_.links.selection;
    const size_t islandCount = sel.island_polys.size();
    const std::vector<uint8_t> skip = LockedStackCopies(StackGroups(), islandCount);
    std::vector<uint8_t> moved(mesh.L, 0);
    for (uint32_t k : loops)
        if (k < mesh.L) moved[k] = 1;
    // Classify every island once: 0 untouched, 1 moved whole, 2 in part.
    std::vector<IslandTotals> totals(islandCount);
    std::vector<uint8_t> kind(islandCount, 0);
    const int64_t n = int64_t(islandCount);
#pragma omp parallel for schedule(dynamic, 64) if (mesh.L >= 65536 && n > 1)
    for (int64_t i = 0; i < n; ++i) {
        if (skip[size_t(i)]) continue;
        totals[size_t(i)] = SumIsland(mesh, sel, size_t(i), moved.data());
        const IslandTotals& t = totals[size_t(i)];
        kind[size_t(i)] = t.moved == 0 ? 0 : t.moved == t.corners ? 1 : 2;
    }
    lc.static_area = 0.0;
    lc.whole_ids.clear();
    lc.whole.clear();
    lc.partial.clear();
    for (size_t i = 0; i < islandCount; ++i) {
        const IslandTotals& t = totals[i];
        if (skip[i] || t.corners == 0) continue;
        if (kind[i] == 0) {
            if (InTile1001(t.su, t.sv, t.corners)) lc.static_area += t.area;
        } else if (kind[i] == 1) {
            lc.whole_ids.push_back(uint32_t(i));
            const double c = double(t.corners);
            // Kept as floats: every frame reads the whole list, and half its
            // bytes is half that time; the figure moves by under 1e-7.
            lc.whole.insert(lc.whole.end(), {float(t.area), float(t.su / c), float(t.sv / c)});
        } else {
            lc.partial.push_back(uint32_t(i));
        }
    }
    lc.loops = loops.data();
    lc.loop_count = loops.size();
    lc.uvs = mesh.uvs.data();
    lc.islands = islandCount;
    doc_.coverage.last_live_transform = LiveTransform{};
    doc_.coverage.last_live_loops = lc.loops;
    lc.valid = true;
}

bool UVCanvas::LiveTileCoverage(float& out) const {
    const LiveCoverage& lc = doc_.coverage.live_coverage;
    if (!lc.valid || !doc_.links.selection) return false;
    const std::vector<uint32_t>* loops = LiveTransformLoops(*this);
    const SharedMesh& mesh = Mesh();
    if (!loops || loops->data() != lc.loops || loops->size() != lc.loop_count || mesh.uvs.data() != lc.uvs ||
        doc_.links.selection->island_polys.size() != lc.islands || doc_.coverage.last_live_loops != lc.loops)
        return false;
    const LiveTransform& t = doc_.coverage.last_live_transform;
    // The fan area of a mapped island scales by |det|; its corner mean is
    // the mapped mean.
    const double c = std::cos(double(t.theta)), s = std::sin(double(t.theta));
    const double det = std::fabs(double(t.sx) * double(t.sy));
    const size_t whole = lc.whole_ids.size();
    const int64_t blocks = int64_t((whole + kCoverageBlock - 1) / kCoverageBlock);
    std::vector<double>& sums = const_cast<LiveCoverage&>(lc).block_sums;
    sums.assign(size_t(blocks), 0.0);
    // A plain move (G, or a gizmo move) maps a mean by two additions: with
    // cos 1, sin 0 and unit scales the general form reduces to exactly these
    // terms, and a non-finite mean fails the tile test either way.
    const bool shiftOnly = t.theta == 0.0f && t.sx == 1.0f && t.sy == 1.0f;
    const double baseU = t.tx + t.pu, baseV = t.ty + t.pv;
    // A block is a few microseconds of work: below 32 of them the threads
    // would cost more to wake than they save, in every live frame.
#pragma omp parallel for schedule(static) if (blocks >= 32)
    for (int64_t b = 0; b < blocks; ++b) {
        double sum = 0.0;
        const size_t end = std::min(whole, size_t(b + 1) * kCoverageBlock);
        if (shiftOnly) {
            // Four running sums, joined in a fixed order: the additions no
            // longer wait on each other, and the figure is still the same on
            // any number of threads.
            double part[4] = {0.0, 0.0, 0.0, 0.0};
            for (size_t k = size_t(b) * kCoverageBlock; k < end; ++k) {
                const float* w = &lc.whole[3 * k];
                const double mu = baseU + (double(w[1]) - t.pu), mv = baseV + (double(w[2]) - t.pv);
                const bool in = mu >= 0.0 && mu < 1.0 && mv >= 0.0 && mv < 1.0;
                part[k & 3] += in ? double(w[0]) : 0.0;
            }
            sum = (part[0] + part[1]) + (part[2] + part[3]);
        } else {
            for (size_t k = size_t(b) * kCoverageBlock; k < end; ++k) {
                const float* w = &lc.whole[3 * k];
                const double du = (double(w[1]) - t.pu) * t.sx, dv = (double(w[2]) - t.pv) * t.sy;
                const double mu = t.tx + t.pu + c * du - s * dv, mv = t.ty + t.pv + s * du + c * dv;
                // floor(m) == 0 without the library call; NaN fails both tests.
                if (mu >= 0.0 && mu < 1.0 && mv >= 0.0 && mv < 1.0) sum += double(w[0]) * det;
            }
        }
        sums[size_t(b)] = sum;
    }
    double answer = lc.static_area;
    for (double v : sums) answer += v;
    for (uint32_t i : lc.partial) {
        const IslandTotals it = SumIsland(mesh, *doc_.links.selection, i, nullptr);
        if (InTile1001(it.su, it.sv, it.corners)) answer += it.area;
    }
    out = static_cast<float>(std::clamp(answer, 0.0, 1.0));
    return true;
}

float UVCanvas::GetLiveTileCoverage(int u, int v) const {
    const SharedMesh& mesh = Mesh();
    if (mesh.uvs.empty() || mesh.P == 0 || !doc_.links.selection) return 0.0f;
    const bool defaultQuery = (u == 0 || u == -999) && (v == 0 || v == -999);
    const bool previewing = Renderer2D() && Renderer2D()->IsTransformPreviewActive();
    // Tile 1001 and the busiest tile share the default slot, each answered
    // from it only when it holds that query's figure.
    const bool busiest = u == -999;
    if (defaultQuery && (!doc_.marks.tile_coverage_dirty || previewing) && doc_.coverage.tile_coverage_busiest == busiest)
        return doc_.coverage.tile_coverage;
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageBadgesCov);
    float live = 0.0f;
    if (u == 0 && v == 0 && LiveTileCoverage(live)) {
        UVCanvas* self = const_cast<UVCanvas*>(this);  // a cache of a const query
        self->doc_.coverage.tile_coverage = live;
        self->doc_.coverage.tile_coverage_busiest = false;
        self->doc_.marks.tile_coverage_dirty = false;
        return live;
    }
    const SelectionState& sel = *doc_.links.selection;
    const size_t islandCount = sel.island_polys.size();
    const std::vector<uint8_t> skip = LockedStackCopies(StackGroups(), islandCount);
    struct TileSum {
        int u, v;
        size_t islands;
        double area;
    };
    // Each island is summed on its own, in its polygon order, then the
    // islands are combined in index order: the figure is the same on any
    // number of threads. The live transforms ask for it every frame.
    using IslandSum = CoverageIslandSum;
    std::vector<IslandSum>& sums = doc_.coverage.coverage_scratch;
    sums.resize(islandCount);
    // An island is summed in fixed runs of its polygons, each run on its
    // own and an island's runs joined in order (an island of a million
    // polygons in one piece was one thread's work, often the UI thread's).
    constexpr size_t kRunPolys = 16384;
    struct Run {
        size_t island, from;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < islandCount; ++i) {
        if (skip[i]) continue;
        const size_t n = sel.island_polys[i].size();
        for (size_t from = 0; from == 0 || from < n; from += kRunPolys) runs.push_back({i, from});
    }
    std::vector<IslandTotals> runTotals(runs.size());
    const int64_t runCount = int64_t(runs.size());
    // Dealt round the team one by one (the runs cost alike): the UI thread,
    // which asks for the figure in the frame after an edit, takes its share
    // and no more when the other threads start late.
#pragma omp parallel for schedule(static, 1) if (mesh.L >= 65536 && runCount > 1)
    for (int64_t k = 0; k < runCount; ++k) {
        const Run& r = runs[size_t(k)];
        runTotals[size_t(k)] = SumIslandPolys(mesh, sel, r.island, nullptr, r.from, r.from + kRunPolys);
    }
    for (IslandSum& out : sums) out = {0.0, 0, 0, false};
    std::vector<IslandTotals> totals(islandCount);
    for (size_t k = 0; k < runs.size(); ++k) {
        IslandTotals& t = totals[runs[k].island];
        const IslandTotals& r = runTotals[k];
        t.area += r.area;
        t.su += r.su;
        t.sv += r.sv;
        t.corners += r.corners;
    }
    for (size_t i = 0; i < islandCount; ++i) {
        const IslandTotals& t = totals[i];
        IslandSum& out = sums[i];
        if (skip[i] || t.corners == 0) continue;
        out.area = t.area;
        out.tiled = TileOf(t.su / double(t.corners), out.tu) && TileOf(t.sv / double(t.corners), out.tv);
    }
    std::vector<TileSum> tiles;
    double answer = 0.0;
    for (size_t i = 0; i < islandCount; ++i) {
        const IslandSum& is = sums[i];
        if (!is.tiled) continue;
        const int tu = is.tu, tv = is.tv;
        const double area = is.area;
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
        for (const TileSum& t : tiles)
            if (!best || t.islands > best->islands ||
                (t.islands == best->islands && (t.u < best->u || (t.u == best->u && t.v < best->v))))
                best = &t;
        answer = best ? best->area : 0.0;
    }
    const float clamped = static_cast<float>(std::clamp(answer, 0.0, 1.0));
    if (defaultQuery) {
        UVCanvas* self = const_cast<UVCanvas*>(this);  // a cache of a const query
        self->doc_.coverage.tile_coverage = clamped;
        self->doc_.coverage.tile_coverage_busiest = busiest;
        self->doc_.marks.tile_coverage_dirty = false;
    }
    return clamped;
}

float UVCanvas::GetSelectedCoverage() const {
    const SharedMesh& mesh = Mesh();
    if (mesh.uvs.empty() || mesh.P == 0 || !doc_.links.selection) return 0.0f;
    const SelectionState& sel = *doc_.links.selection;
    if (sel.selected_poly_count == 0 && sel.selected_vert_count == 0 && sel.selected_edge_count == 0) return 0.0f;
    const bool previewing = Renderer2D() && Renderer2D()->IsTransformPreviewActive();
    if (!doc_.marks.selected_coverage_dirty || previewing) return doc_.coverage.selected_coverage;
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageBadgesCov);
    std::vector<uint8_t> excluded;
    BuildHiddenPolyMask(mesh, &sel, excluded);
    const auto& offsets = sel.poly_loop_offsets;
    const std::vector<uint32_t>& polys = sel.GetSelectedPolyIndices();
    auto areaOf = [&](uint32_t p) {
        if (p >= mesh.P || p + 1 >= offsets.size() || (!excluded.empty() && excluded[p])) return 0.0;
        const uint32_t first = offsets[p], n = offsets[p + 1] - offsets[p];
        if (n < 3 || size_t{2} * (first + n) > mesh.uvs.size()) return 0.0;
        return PolyArea(mesh, first, n);
    };
    double sum = 0.0;
    if (polys.size() < kTeamCoveragePolys) {
        for (uint32_t p : polys) sum += areaOf(p);
    } else {
        // A big selection (the status bar asks in the frame after every
        // commit) is summed on the team in runs of a fixed length, the runs'
        // sums added in order: the same figure at any thread count.
        const size_t runs = (polys.size() + kCoverageRun - 1) / kCoverageRun;
        std::vector<double> part(runs, 0.0);
#pragma omp parallel for schedule(static)
        for (int64_t r = 0; r < int64_t(runs); ++r) {
            const size_t end = std::min(polys.size(), size_t(r + 1) * kCoverageRun);
            double s = 0.0;
            for (size_t i = size_t(r) * kCoverageRun; i < end; ++i) s += areaOf(polys[i]);
            part[size_t(r)] = s;
        }
        for (double s : part) sum += s;
    }
    UVCanvas* self = const_cast<UVCanvas*>(this);
    self->doc_.coverage.selected_coverage = static_cast<float>(sum);
    self->doc_.marks.selected_coverage_dirty = false;
    return self->doc_.coverage.selected_coverage;
}

void NoteLiveTransform(UVCanvas& canvas, const UVCanvas::LiveTransform& transform, const uint32_t* loops) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.coverage.last_live_transform = transform;
    doc.coverage.last_live_loops = loops;
}
