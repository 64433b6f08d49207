// The UV pick cache: bounds, cell rules, refusal and fallback, local
// refreshes, epochs, the parallel grid build and the grid built aside.

#include <gtest/gtest.h>
#include <omp.h>

#include <span>
#include <thread>

#include "core/selection/uv_pick_rebuild.h"

#include "pick_meshes.h"
#include "pick_test_helpers.h"

using namespace plyra::test;
using namespace plyra_selection_detail;

namespace {

// Squares of side `size` on a regular lattice over [0, 1]^2.
SharedMesh Lattice(uint32_t perSide, float size, uint32_t id) {
    // Row by row order gives the square at column x, row y the index y * perSide + x. The tests
    // rely on this: in a lattice of 16 per side, polygon 17 is the one at column 1, row 1.
    std::vector<std::vector<std::pair<float, float>>> polys;
    for (uint32_t y = 0; y < perSide; ++y)
        for (uint32_t x = 0; x < perSide; ++x)
            polys.push_back(Square(float(x) / perSide, float(y) / perSide, size));
    return MakeUVMesh(polys, id);
}

// Both ends of the range GetCellRange gives are inclusive, hence the + 1 on each axis: columns 3
// to 3 count as one.
uint64_t CellsOf(const SpatialGrid2D& g, const AABB2D& b) {
    int x0, x1, y0, y1;
    g.GetCellRange(b.min_x, b.max_x, b.min_y, b.max_y, x0, x1, y0, y1);
    return uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
}

// Counts how often each polygon appears over all cells. Every entry of cell_polys must be below P,
// since it indexes the result directly.
std::vector<uint32_t> CellListings(const SpatialGrid2D& g, uint32_t P) {
    std::vector<uint32_t> n(P, 0);
    for (uint32_t p : g.cell_polys) ++n[p];
    return n;
}

}  // namespace

TEST(UVPickCache, AllEmptyBoxesGiveUnitBoundsAndNoHits) {
    SharedMesh m = MakeUVMesh({Square(0.2f, 0.2f, 0.1f), Square(0.5f, 0.5f, 0.1f)}, 501);
    // With every coordinate NaN no corner can add to a box, so the grid has nothing to take its
    // bounds from and falls back to the unit square widened by 0.001.
    std::fill(m.uvs.begin(), m.uvs.end(), std::numeric_limits<float>::quiet_NaN());
    SelectionShapes::Invalidate2D();
    EXPECT_EQ(SelectionShapes::PickPoly2D(0.25f, 0.25f, m, nullptr), SelectionShapes::kNone);
    const SpatialCache2D& c = UVPickCache();
    EXPECT_FLOAT_EQ(c.grid.min_x, -0.001f);
    EXPECT_FLOAT_EQ(c.grid.max_y, 1.001f);
    EXPECT_TRUE(c.grid.cell_polys.empty());
    EXPECT_TRUE(c.overflow_polys.empty());
    // The rectangle covers far more than the bounds, so an empty answer comes from the boxes being
    // empty and not from a miss.
    EXPECT_TRUE(SelectionShapes::BoxSelect2D(-10, 10, -10, 10, m, nullptr).empty());
}

TEST(UVPickCache, FullBoundsBelow128AndTrimmedAbove) {
    // 127 polygons with one far outlier: the full bounds reach the outlier.
    std::vector<std::vector<std::pair<float, float>>> polys;
    // 126 squares plus the outlier make 127 polygons, the largest count still below 128.
    for (int i = 0; i < 126; ++i) polys.push_back(Square(float(i % 12) / 12, float(i / 12) / 12, 0.05f));
    polys.push_back(Square(40, 40, 0.05f));
    SharedMesh small = MakeUVMesh(polys, 502);
    SelectionShapes::PickPoly2D(0, 0, small, nullptr);
    EXPECT_GT(UVPickCache().grid.max_x, 40.0f);

    // 1000 sampled centres (k = 10): ten far polygons lie outside the trimmed
    // bounds, land in the overflow list and are still picked.
    polys.clear();
    // 33 columns by 30 rows, all ending below 1 on both axes, so a grid bound under 2 shows that
    // the far squares did not stretch it.
    for (int i = 0; i < 990; ++i) polys.push_back(Square(float(i % 33) / 33, float(i / 33) / 33, 0.02f));
    for (int i = 0; i < 10; ++i) polys.push_back(Square(50.0f + i, 50.0f, 0.5f));
    SharedMesh big = MakeUVMesh(polys, 503);
    // The first far square has index 990 and spans 50 to 50.5 on both axes, so the point is at its
    // centre. This pick also builds the cache that the checks below read.
    EXPECT_EQ(SelectionShapes::PickPoly2D(50.25f, 50.25f, big, nullptr), 990u);
    const SpatialCache2D& c = UVPickCache();
    EXPECT_LT(c.grid.max_x, 2.0f);
    EXPECT_GE(c.grid.min_x, -0.002f);
    // Exactly ten means that no lattice square was pushed out by the trimming along with the far
    // ones.
    EXPECT_EQ(c.overflow_polys.size(), 10u);
    for (uint32_t p = 990; p < 1000; ++p) EXPECT_TRUE(c.InOverflow(p));
    EXPECT_EQ(SelectionShapes::PickPoly2D(59.1f, 50.1f, big, nullptr), 999u);
}

TEST(UVPickCache, CellRuleListsUpTo256CellsAndOverflowsAbove) {
    // Squares of growing size over a lattice that fixes the bounds.
    std::vector<std::vector<std::pair<float, float>>> polys;
    for (int i = 0; i < 140; ++i) polys.push_back(Square(float(i % 12) / 12, float(i / 12) / 12, 0.01f));
    polys.push_back(Square(0, 0, 1));  // bounds [0, 1] + pad
    for (int k = 0; k < 40; ++k) {
        // Widths run from 12 to 17.85 cells of 1/128 while the height stays at 15.5. Starting at
        // 0.3 * 128 = 38.4, the height ends at 53.9 and touches rows 38 to 53, which is 16 rows. A
        // width of 15 (k = 20) ends at 53.4 and gives 16 * 16 = 256 cells; one of 16.2 (k = 28)
        // ends at 54.6 and gives 17 * 16 = 272.
        const float side = (12.0f + 0.15f * k) / 128.0f;
        polys.push_back({{0.3f, 0.3f}, {0.3f + side, 0.3f}, {0.3f + side, 0.3f + 15.5f / 128}, {0.3f, 0.3f + 15.5f / 128}});
    }
    SharedMesh m = MakeUVMesh(polys, 504);
    SelectionShapes::Invalidate2D();
    SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
    const SpatialCache2D& c = UVPickCache();
    const std::vector<uint32_t> listed = CellListings(c.grid, m.P);
    // These flags prove that the last accepted and the first refused size both occurred. Without
    // them the loop could pass with no polygon near the limit.
    bool saw256 = false, saw272 = false;
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint64_t cells = CellsOf(c.grid, c.poly_boxes[p]);
        if (cells == 256) saw256 = true;
        if (cells == 272) saw272 = true;
        if (cells <= 256) {
            // Equality with the cell count means one entry for each covered cell. A polygon is
            // either in the cells or in the overflow list, not in both.
            EXPECT_EQ(listed[p], cells) << p;
            EXPECT_FALSE(c.InOverflow(p)) << p;
        } else {
            EXPECT_EQ(listed[p], 0u) << p;
            EXPECT_TRUE(c.InOverflow(p)) << p;
        }
    }
    EXPECT_TRUE(saw256);
    EXPECT_TRUE(saw272);
}

TEST(UVPickCache, RefusedRectangleFallsBackToTheSameSet) {
    SharedMesh m = Lattice(64, 0.01f, 505);
    SelectionShapes::Invalidate2D();
    std::vector<uint32_t> out;
    std::span<const uint32_t> first;
    // This query is only here to build the cache, because the rectangles below are laid out from
    // the grid's bounds.
    SelectionShapes::QueryRectUV(0, 0, 0, 0, m, out, first, nullptr);
    SpatialCache2D& c = UVPickCache();
    const SpatialGrid2D& g = c.grid;
    const float cw = (g.max_x - g.min_x) / 128, ch = (g.max_y - g.min_y) / 128;
    // Rectangles of 97 x 101 cells (accepted) and 98 x 101 (refused).
    for (int wide : {97, 98}) {
        // The edges sit in the middle of cells, so rounding cannot push them into a neighbour. For
        // 97, x runs from the middle of column 3 to the middle of column 99; y runs from row 2 to
        // row 102, which is 101 rows. The limit thus lies between 97 * 101 = 9797 and 98 * 101 =
        // 9898 cells.
        const float x0 = g.min_x + 3.5f * cw, x1 = x0 + (wide - 1) * cw;
        const float y0 = g.min_y + 2.5f * ch, y1 = y0 + 100 * ch;
        int cx0, cx1, cy0, cy1;
        g.GetCellRange(x0, x1, y0, y1, cx0, cx1, cy0, cy1);
        ASSERT_EQ((cx1 - cx0 + 1) * (cy1 - cy0 + 1), wide * 101);
        std::vector<uint32_t> gathered;
        EXPECT_EQ(c.GatherRectCandidates(x0, x1, y0, y1, m, gathered), wide == 97);
        // The corners are passed in reverse, so the query has to order them itself before it looks
        // up any cells.
        SelectionShapes::QueryRectUV(x1, x0, y1, y0, m, out, first, nullptr);
        EXPECT_EQ(first.size(), m.P);
        // The reference answer is a closed interval test against each cached box, so touching
        // edges count as overlap.
        std::vector<uint32_t> brute;
        for (uint32_t p = 0; p < m.P; ++p) {
            const AABB2D& b = c.poly_boxes[p];
            if (x0 <= b.max_x && x1 >= b.min_x && y0 <= b.max_y && y1 >= b.min_y) brute.push_back(p);
        }
        EXPECT_EQ(AsSet(out), AsSet(brute));
        EXPECT_FALSE(HasDuplicates(out));
        if (wide == 98) {
            // Ascending order is required only of the fallback; the accepted rectangle is compared
            // as a set.
            EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
            // The squares are parallel to the axes and so fill their boxes exactly. The exact box
            // selection must therefore find as many polygons as the box test.
            EXPECT_EQ(AsSet(SelectionShapes::BoxSelect2D(x0, x1, y0, y1, m, nullptr)).size(), brute.size());
        }
    }
}

TEST(UVPickCache, PolygonInManyCellsGatheredOnce) {
    // Polygon 0 covers the whole tile and polygon 1 spans 0.1 to 0.4, so both are listed in many
    // of the cells queried. Polygon 2 starts at 0.6, beyond the rectangle's end at 0.5.
    SharedMesh m = MakeUVMesh({Square(0, 0, 1), Square(0.1f, 0.1f, 0.3f), Square(0.6f, 0.6f, 0.01f)}, 506);
    SelectionShapes::Invalidate2D();
    std::vector<uint32_t> out;
    std::span<const uint32_t> first;
    SelectionShapes::QueryRectUV(0.05f, 0.5f, 0.05f, 0.5f, m, out, first, nullptr);
    EXPECT_EQ(AsSet(out), (std::set<uint32_t>{0, 1}));
    // A set hides repeats, so the size is what shows that each polygon was gathered once.
    EXPECT_EQ(out.size(), 2u);
}

TEST(UVPickCache, LocalRefreshMovesAPolygonAcrossTheTile) {
    SharedMesh m = Lattice(16, 0.02f, 507);
    SelectionShapes::Invalidate2D();
    const uint32_t p = 17;  // square at (1/16, 1/16)
    // The point is the centre of the square, whose side is 0.02.
    const float u0 = 1.0f / 16 + 0.01f, v0 = 1.0f / 16 + 0.01f;
    ASSERT_EQ(SelectionShapes::PickPoly2D(u0, v0, m, nullptr), p);
    // Kept to show that the refresh updates the cache in place and the picks after it do not
    // rebuild.
    const uint64_t builds = UVPickCache().build_count;
    // All polygons here are quads, so polygon p owns corners 4p to 4p + 3, each with u at 2l and v
    // at 2l + 1.
    for (uint32_t l = p * 4; l < p * 4 + 4; ++l) {
        m.uvs[l * 2] += 0.8f;
        m.uvs[l * 2 + 1] += 0.8f;
    }
    const uint32_t list[] = {p};
    SelectionShapes::RefreshLocalUVEdit(list, m);
    // The moved square spans 0.8625 to 0.8825 and overlaps the lattice square that starts at
    // 0.875. The point at 0.8725 lies before that start, so only p can be hit.
    EXPECT_EQ(SelectionShapes::PickPoly2D(u0 + 0.8f, v0 + 0.8f, m, nullptr), p);
    EXPECT_NE(SelectionShapes::PickPoly2D(u0, v0, m, nullptr), p);
    EXPECT_TRUE(AsSet(SelectionShapes::BoxSelect2D(u0 - 0.005f, u0 + 0.005f, v0 - 0.005f, v0 + 0.005f, m, nullptr))
                    .count(p) == 0);
    EXPECT_EQ(UVPickCache().build_count, builds);
    // A polygon that leaves its cells is put in the overflow list by the refresh, since the grid's
    // cell lists are only laid out by a full build.
    EXPECT_TRUE(UVPickCache().InOverflow(p));
    // A move inside its own cells keeps it where it is listed.
    const uint32_t q = 40;
    // q * 8 is the u of the polygon's first corner: four corners of two floats for each polygon
    // before it.
    m.uvs[q * 8] += 0.001f;
    const uint32_t list2[] = {q};
    SelectionShapes::RefreshLocalUVEdit(list2, m);
    EXPECT_FALSE(UVPickCache().InOverflow(q));
    // After Invalidate2D the next query rebuilds, with unchanged UVs too.
    SelectionShapes::Invalidate2D();
    SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
    EXPECT_EQ(UVPickCache().build_count, builds + 1);
    // The second pick finds a valid cache with the same UVs, so the count must stay where the
    // first one left it.
    SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
    EXPECT_EQ(UVPickCache().build_count, builds + 1);
}

TEST(UVPickCache, LocalRefreshPastTheOverflowCapInvalidates) {
    // The loops below reach corners as p * 4, which needs every polygon of the mesh to have four
    // corners.
    PickMeshOptions opt;
    opt.mixed = false;
    opt.outlier = false;
    opt.overlapping = false;
    SharedMesh m = MakePickMesh(132000, opt);
    // There must be enough polygons to fill the overflow list to 131072 entries. This also keeps
    // the unbounded loop over p below within the mesh.
    ASSERT_GE(m.P, 131072u);
    SelectionShapes::Invalidate2D();
    SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
    // Polygons that the build itself put in the list use up part of the cap, so fewer have to be
    // moved to reach it.
    const size_t before = UVPickCache().overflow_polys.size();
    std::vector<uint32_t> moved;
    for (uint32_t p = 0; moved.size() + before < 131072; ++p) moved.push_back(p);
    for (uint32_t p : moved)
        for (uint32_t l = p * 4; l < p * 4 + 4; ++l) m.uvs[l * 2] += 0.37f;
    // All but one of the moved polygons are refreshed first, leaving the list at 131071, one short
    // of the cap, with the cache still valid.
    std::vector<uint32_t> first(moved.begin(), moved.end() - 1);
    SelectionShapes::RefreshLocalUVEdit(first, m);
    EXPECT_TRUE(UVPickCache().valid);
    EXPECT_EQ(UVPickCache().overflow_polys.size(), 131071u);
    const uint32_t last[] = {moved.back()};
    // The last polygon would bring the list to 131072. At that point the cache is marked stale and
    // not extended further.
    SelectionShapes::RefreshLocalUVEdit(last, m);
    EXPECT_FALSE(UVPickCache().valid);
    SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
    EXPECT_TRUE(UVPickCache().valid);
    // The rebuild works from the moved UVs, so the shifted polygons are listed in cells again and
    // the long overflow list is gone.
    EXPECT_LT(UVPickCache().overflow_polys.size(), 1000u);
}

// A polygon is in the overflow list when its stamp equals the current epoch, so raising the epoch
// empties the membership without touching the stamps. That fails when the counter wraps, as old
// stamps could match a reused value.
TEST(UVPickCache, OverflowEpochWrapClearsMembership) {
    SharedMesh m = MakeUVMesh({Square(0, 0, 0.1f), Square(0.5f, 0.5f, 0.1f)}, 508);
    SelectionShapes::Invalidate2D();
    SelectionShapes::PickPoly2D(0, 0, m, nullptr);
    SpatialCache2D& c = UVPickCache();
    // Every stamp is set to the last epoch there is, so both polygons count as members just before
    // the wrap.
    c.overflow_stamp.assign(m.P, 0xFFFFFFFFu);
    c.overflow_epoch = 0xFFFFFFFFu;
    EXPECT_TRUE(c.InOverflow(1));
    SelectionShapes::Invalidate2D();
    // The wrap clears all stamps to 0 and restarts at 1. Since 0 is then never the current epoch,
    // a cleared stamp cannot read as a member.
    EXPECT_EQ(c.overflow_epoch, 1u);
    EXPECT_EQ(c.overflow_stamp, std::vector<uint32_t>(m.P, 0u));
    EXPECT_FALSE(c.InOverflow(1));
}

TEST(UVPickCache, ParallelGridEqualsSerialGrid) {
    for (uint32_t P : {16384u, 40000u}) {
        PickMeshOptions opt;
        opt.seed = P;
        opt.damaged = true;
        SharedMesh m = MakePickMesh(P, opt);
        SelectionShapes::Invalidate2D();
        SelectionShapes::PickPoly2D(0, 0, m, nullptr);
        // A copy, so that both builds below start from the same boxes whatever happens to the
        // cache.
        const std::vector<AABB2D> boxes = UVPickCache().poly_boxes;
        const int saved = omp_get_max_threads();
        SpatialGrid2D serial, parallel;
        std::vector<uint32_t> o1, o8;
        omp_set_num_threads(1);
        serial.Build(m, boxes, o1);
        omp_set_num_threads(8);
        parallel.Build(m, boxes, o8);
        // The thread count outlives the test, so it is put back before the checks.
        omp_set_num_threads(saved);
        EXPECT_EQ(serial.cell_start, parallel.cell_start);
        EXPECT_EQ(serial.cell_polys, parallel.cell_polys);
        EXPECT_EQ(o1, o8);
        EXPECT_EQ(serial.min_x, parallel.min_x);
        EXPECT_EQ(serial.max_y, parallel.max_y);
        // cell_start holds offsets into cell_polys with one extra entry at the end, so cell c owns
        // the range from cell_start[c] up to cell_start[c + 1]. Ascending polygon order inside a
        // cell makes the result independent of how threads split the work.
        for (size_t c = 0; c < kGridCellCount; ++c)
            EXPECT_TRUE(std::is_sorted(serial.cell_polys.begin() + serial.cell_start[c],
                                       serial.cell_polys.begin() + serial.cell_start[c + 1]));
    }
}

// The grid rebuilt after UV moves (squares grown and shrunk about their
// centres, at changing thread counts) is the grid a fresh build gives, and
// keeps its entries' storage while it grows by less than an eighth.
TEST(UVPickCache, RebuildsAfterMovesEqualAFreshGridAndKeepItsStorage) {
    SharedMesh m = Lattice(200, 0.004f, 611);
    // Each step scales from these original UVs, so the factors do not multiply up over the loop.
    const std::vector<float> start = m.uvs;
    const int saved = omp_get_max_threads();
    SelectionShapes::Invalidate2D();
    struct Move {
        float scale;
        int threads;
        bool grows;
    };
    // Address and capacity of the entries after the first build. A vector that reallocates would
    // normally show in one of them.
    const uint32_t* kept = nullptr;
    uint64_t firstTotal = 0, keptRoom = 0;
    // The first step sets the baseline, the next two grow the squares and the last shrinks them.
    // Even at 1.1 the side is 0.0044, below the lattice step of 0.005, so squares do not overlap.
    for (const Move& mv : {Move{1.0f, 8, false}, Move{1.05f, 3, true}, Move{1.1f, 1, true}, Move{0.9f, 8, false}}) {
        SCOPED_TRACE(mv.scale);
        for (uint32_t p = 0; p < m.P; ++p) {
            float cu = 0.0f, cv = 0.0f;
            for (uint32_t l = 4 * p; l < 4 * p + 4; ++l) cu += start[2 * l] / 4, cv += start[2 * l + 1] / 4;
            for (uint32_t l = 4 * p; l < 4 * p + 4; ++l) {
                m.uvs[2 * l] = cu + (start[2 * l] - cu) * mv.scale;
                m.uvs[2 * l + 1] = cv + (start[2 * l + 1] - cv) * mv.scale;
            }
        }
        omp_set_num_threads(mv.threads);
        const uint64_t builds = UVPickCache().build_count;
        // Nothing invalidates the cache after the first step, so this pick has to notice the moved
        // UVs by itself.
        SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
        ASSERT_EQ(UVPickCache().build_count, builds + 1) << "the moved UVs were built again";
        SpatialGrid2D fresh;
        std::vector<uint32_t> overflow;
        // Same boxes and thread count as the cache's build, but with new storage, so a leftover
        // from the reused arrays would show as a difference.
        fresh.Build(m, UVPickCache().poly_boxes, overflow);
        omp_set_num_threads(saved);
        const SpatialGrid2D& g = UVPickCache().grid;
        EXPECT_EQ(g.cell_start, fresh.cell_start);
        EXPECT_EQ(g.cell_polys, fresh.cell_polys);
        EXPECT_EQ(UVPickCache().overflow_polys, overflow);
        const uint64_t total = g.cell_polys.size();
        if (!kept) {
            kept = g.cell_polys.data();
            keptRoom = g.cell_polys.capacity();
            firstTotal = total;
            continue;
        }
        if (mv.grows) {
            // These two checks guard the test itself: the total must have grown, yet by no more
            // than an eighth, or the storage check would prove nothing. With 80000 entries at
            // first, up to 90000 would qualify.
            ASSERT_GT(total, firstTotal);
            ASSERT_LE(total, firstTotal + firstTotal / 8);
            EXPECT_EQ(g.cell_polys.data(), kept) << "a grid grown by less than an eighth kept its storage";
            EXPECT_EQ(g.cell_polys.capacity(), keptRoom);
        }
    }
}

TEST(UVPickCache, NaNCoordinatesStayOutOfEveryBox) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SharedMesh m = MakeUVMesh({Square(0.1f, 0.1f, 0.1f), Square(0.5f, 0.5f, 0.1f)}, 509);
    m.uvs[0] = nan;      // corner 0, u
    // Corner 4 is the first corner of polygon 1, so each polygon loses one coordinate.
    m.uvs[4 * 2 + 1] = nan;  // corner 4, v
    SelectionShapes::Invalidate2D();
    SelectionShapes::PickPoly2D(0, 0, m, nullptr);
    for (const AABB2D& b : UVPickCache().poly_boxes) EXPECT_TRUE(BoxUsable(b));
    // The three intact corners of a square still span its full width, so the box is the same as
    // without the NaN.
    EXPECT_FLOAT_EQ(UVPickCache().poly_boxes[0].min_x, 0.1f);
    EXPECT_FLOAT_EQ(UVPickCache().poly_boxes[0].max_x, 0.2f);
    // Of the eight corners two have a NaN coordinate and cannot lie inside any rectangle, which
    // leaves six.
    EXPECT_TRUE(SelectionShapes::BoxSelectVertices2D(-1, 2, -1, 2, m, nullptr).size() == 6u);
}

TEST(UVPickCache, UnusableMeshesLeaveTheCacheAlone) {
    SharedMesh m = MakeUVMesh({Square(0, 0, 1)}, 510);
    SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
    const uint64_t builds = UVPickCache().build_count;
    SharedMesh shortUV = m;
    // A different id keeps the cut copy from passing for the mesh the cache already holds. Five
    // floats are too few for the eight that its four corners need.
    shortUV.mesh_id = 511;
    shortUV.uvs.resize(5);
    SharedMesh empty;
    for (const SharedMesh* bad : {&shortUV, &empty}) {
        EXPECT_EQ(SelectionShapes::PickPoly2D(0.5f, 0.5f, *bad, nullptr), SelectionShapes::kNone);
        EXPECT_TRUE(SelectionShapes::BoxSelect2D(-1, 2, -1, 2, *bad, nullptr).empty());
        EXPECT_TRUE(SelectionShapes::LassoSelectEdges2D({{-1, -1}, {2, -1}, {2, 2}}, *bad, nullptr).empty());
        EXPECT_TRUE(SelectionShapes::CircleSelectVertices2D(0.5f, 0.5f, 3, *bad, nullptr).empty());
    }
    // An unusable mesh must be turned away before the cache is touched, or the good mesh would
    // have to be built again.
    EXPECT_EQ(UVPickCache().build_count, builds);
}

// The chunked gathering gives the serial list at any thread count however
// large or small the call before it was, and each thread's kept list lets a
// big call's room go after a far smaller one.
TEST(UVPickCache, ChunkedGatheringsEqualTheSerialListAfterAnyEarlierCall) {
    // Item i gives i % 5 entries (none for a multiple of 5), some of them
    // only inside a window of items, so the lists' sizes swing from call to call.
    const auto gather = [](uint64_t from, uint64_t to) {
        // The window is captured by value, so the callable stays usable after gather returns and
        // shares no state between threads.
        return [=](uint64_t i, std::vector<uint32_t>& out) {
            if (i < from || i >= to) return;
            // Item 8 gives 8 % 5 = 3 entries: 56, 57 and 58. As k stays below 5 and items are 7
            // apart, values rise strictly over the whole list, so a chunk that is lost, repeated
            // or out of order changes the result.
            for (uint64_t k = 0; k < i % 5; ++k) out.push_back(uint32_t(i * 7 + k));
        };
    };
    struct Call {
        uint64_t n, from, to;
        int threads;
    };
    const int saved = omp_get_max_threads();
    // The full calls give about two entries per item, 6 million for 3 million items. The second
    // gives 200 from its window of 100 items, so a tiny result follows a huge one.
    const Call calls[] = {{3'000'000, 0, 3'000'000, 8}, {3'000'000, 1'000'000, 1'000'100, 3},
                          {3'000'000, 0, 3'000'000, 1}, {200'000, 0, 200'000, 8},
                          {3'000'000, 500'000, 2'900'000, 8}, {40'000, 0, 40'000, 3}};
    for (const Call& c : calls) {
        SCOPED_TRACE(c.from);
        std::vector<uint32_t> serial;
        // The expected list comes from a plain loop in item order, and the comparison below
        // includes that order.
        for (uint64_t i = 0; i < c.n; ++i) gather(c.from, c.to)(i, serial);
        omp_set_num_threads(c.threads);
        const std::vector<uint32_t> got = CollectInChunks(c.n, 32767, gather(c.from, c.to));
        omp_set_num_threads(saved);
        ASSERT_EQ(got, serial);
    }
    // The calling thread's list after the last (small) call holds no big room.
    omp_set_num_threads(8);
    (void)CollectInChunks(3'000'000, 32767, gather(0, 3'000'000));
    // An even split of the 6 million entries over eight threads is 750000 each, well above 1 << 18
    // = 262144. The capacity is read before the small call, which yields only 2000 entries.
    const size_t bigRoom = KeptChunkList().capacity();
    (void)CollectInChunks(3'000'000, 32767, gather(0, 1'000));
    omp_set_num_threads(saved);
    EXPECT_GT(bigRoom, size_t(1) << 18);
    EXPECT_LE(KeptChunkList().capacity(), size_t(1) << 18) << "a far smaller call let the big room go";
    EXPECT_TRUE(KeptChunkList().empty());
}

namespace {

// The cache as the picks see it: its boxes, grid and overflow list.
struct CacheView {
    std::vector<uint64_t> cell_start;
    std::vector<uint32_t> cell_polys, overflow;
    // Boxes are flattened to four floats each, so that the defaulted comparison works on plain
    // vectors.
    std::vector<float> boxes;
    bool operator==(const CacheView&) const = default;
};

// Everything is copied, so a view stays as it was when the cache is later rebuilt and can be
// compared with the new state.
CacheView ViewOfCache() {
    const SpatialCache2D& c = UVPickCache();
    CacheView v{c.grid.cell_start, c.grid.cell_polys, c.overflow_polys, {}};
    for (const AABB2D& b : c.poly_boxes) v.boxes.insert(v.boxes.end(), {b.min_x, b.max_x, b.min_y, b.max_y});
    return v;
}

// A lattice whose squares are shifted by their row, with a few far ones in
// the overflow list: a grid with blocks, trims and overflow.
SharedMesh ShiftedLattice(uint32_t id) {
    SharedMesh m = Lattice(150, 0.004f, id);
    // l / 4 is the polygon and its remainder by 150 the column, so the shift along u grows from 0
    // in the first column to about 0.104 in the last.
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] += 0.0007f * float((l / 4) % 150);
    // The first 40 polygons move up by 30 in v. They are few among 22500, so the trimmed bounds
    // leave them out.
    for (uint32_t l = 0; l < 4 * 40; ++l) m.uvs[2 * l + 1] += 30.0f;
    return m;
}

// Polygon 300 moved by three cells, its corners between the hash's samples.
void MovePoly300(SharedMesh& m) {
    // Polygon 300 is at column 0, row 2, and moves from u = 0 to u = 0.02. Since the UV hash does
    // not see this move, callers have to report it by invalidating or refreshing.
    for (uint32_t l = 4 * 300; l < 4 * 301; ++l) m.uvs[2 * l] += 0.02f;
}

}  // namespace

// The grid built aside on another thread from the boxes the UI thread took
// is the grid the cache builds itself, and once handed back the picks find
// the cache built; the cache stays stale in between.
TEST(UVPickCache, AGridBuiltAsideIsTheGridTheCacheBuilds) {
    SharedMesh m = ShiftedLattice(631);
    SelectionShapes::Invalidate2D();
    SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
    const CacheView built = ViewOfCache();
    // Without overflow entries the comparison further down would not cover that list.
    ASSERT_FALSE(built.overflow.empty());
    UVPickRebuild held;
    EXPECT_FALSE(held.Start(m)) << "nothing to build: the cache holds these UVs";
    SelectionShapes::Invalidate2D();
    UVPickRebuild r;
    ASSERT_TRUE(r.Start(m));
    // Start only takes what the build needs. Until Finish, the cache must not look usable.
    EXPECT_FALSE(UVPickCache().valid);
    // Build gets no mesh and works from what Start took, so it can run off the UI thread. Joining
    // before Finish makes its results visible to this thread.
    std::thread([&] { r.Build(); }).join();
    const uint64_t builds = UVPickCache().build_count;
    ASSERT_TRUE(r.Finish(m));
    EXPECT_EQ(UVPickCache().build_count, builds + 1);
    EXPECT_TRUE(UVPickCache().valid);
    EXPECT_TRUE(ViewOfCache() == built);
    // The view compares the overflow list but not the stamps behind InOverflow, so membership is
    // checked separately.
    for (uint32_t p = 0; p < 40; ++p) EXPECT_TRUE(UVPickCache().InOverflow(p)) << p;
    // 2 * 4 * 200 is the u of polygon 200's first corner. An offset of 0.001 lands inside the
    // square, whose side is 0.004.
    const uint32_t hit = SelectionShapes::PickPoly2D(m.uvs[2 * 4 * 200] + 0.001f, m.uvs[2 * 4 * 200 + 1] + 0.001f, m, nullptr);
    EXPECT_EQ(hit, 200u);
    EXPECT_EQ(UVPickCache().build_count, builds + 1) << "the pick found the handed-back grid";
}

// Whatever changed the cache or the UVs between the boxes' taking and the
// hand-back, the grid built aside is dropped: the cache is then the one the
// change left, and the next pick builds it for the UVs as they are.
TEST(UVPickCache, AGridBuiltAsideIsDroppedWhenTheCacheOrTheUVsChanged) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(SharedMesh&);
    };
    const Case cases[] = {
        {"moved and invalidated",
         [](SharedMesh& m) {
             MovePoly300(m);
             SelectionShapes::Invalidate2D();
         }},
        {"moved and refreshed in place",
         [](SharedMesh& m) {
             MovePoly300(m);
             const uint32_t p = 300;
             // Start left the cache stale, so this refresh meets a cache that is not valid. It
             // must still make Finish refuse the grid.
             SelectionShapes::RefreshLocalUVEdit(std::span(&p, 1), m);
         }},
        {"moved and rebuilt by a pick",
         [](SharedMesh& m) {
             MovePoly300(m);
             SelectionShapes::Invalidate2D();
             // The cache is valid again and newer than the grid built aside, so handing that one
             // back would replace good data with old.
             SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
         }},
        {"all moved, nothing said", [](SharedMesh& m) {
             // No call reports this change, so Finish can only find it by looking at the UVs.
             for (float& x : m.uvs) x += 0.01f;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SharedMesh m = ShiftedLattice(632);
        // Every case uses the same mesh id and the same UVs, so without this Start could find a
        // cache that already fits and return false.
        SelectionShapes::Invalidate2D();
        UVPickRebuild r;
        ASSERT_TRUE(r.Start(m));
        r.Build();
        k.change(m);
        // Read after the change, because one of the cases builds the cache itself and raises the
        // count.
        const uint64_t builds = UVPickCache().build_count;
        EXPECT_FALSE(r.Finish(m));
        EXPECT_EQ(UVPickCache().build_count, builds);
        // The next pick answers for the UVs as they are, from the cache a
        // fresh build gives.
        const uint32_t hit = SelectionShapes::PickPoly2D(m.uvs[2 * 4 * 300] + 0.001f, m.uvs[2 * 4 * 300 + 1] + 0.001f, m, nullptr);
        EXPECT_EQ(hit, 300u);
        // Taken before the forced rebuild, so that what the pick left in the cache is held against
        // a build from nothing.
        const CacheView now = ViewOfCache();
        SelectionShapes::Invalidate2D();
        SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
        EXPECT_TRUE(now == ViewOfCache());
    }
}
