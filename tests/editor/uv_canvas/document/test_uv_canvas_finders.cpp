// Flipped-face navigation and the overlapping-polygon finder.

#include <gtest/gtest.h>

#include <random>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "tests/editor/editor_fixtures.h"

using namespace plyra::test;

namespace {

// n separate triangles, each its own island, UVs given (6 floats each).
struct TriangleSoup {
    std::shared_ptr<SharedMesh> mesh;
    SelectionState selection;
    std::unique_ptr<UVCanvas> canvas;
    // The canvas keeps a pointer to the selection member, so a soup must stay where it was built.
    // Members are destroyed in reverse order, which ends the canvas before the selection it points
    // to.
    explicit TriangleSoup(const std::vector<float>& uvs) {
        const uint32_t n = uint32_t(uvs.size() / 6);
        std::vector<float> pos;
        PolyList polys;
        for (uint32_t i = 0; i < n; ++i) {
            // Triangles stand 3 apart in x and share no vertex, which is what makes each one its
            // own island: triangle 1 has vertices 3, 4 and 5 and spans x from 3 to 4.
            pos.insert(pos.end(), {float(3 * i), 0, 0, float(3 * i + 1), 0, 0, float(3 * i), 1, 0});
            polys.push_back({int32_t(3 * i), int32_t(3 * i + 1), int32_t(3 * i + 2)});
        }
        mesh = std::make_shared<SharedMesh>(MakeMesh(pos, polys, uvs));
        canvas = std::make_unique<UVCanvas>(std::shared_ptr<SharedMesh>(mesh));
        DocOf(*canvas).links.selection = &selection;
        canvas->SyncFromSharedMesh(false);
        selection.BuildTopology(*mesh, false);
        selection.RebuildUVIslands(*mesh, false);
    }
};

// Twice the signed area, positive for counter-clockwise corners: (0,0), (1,0), (0,1) gives 1.
double Area(const float* t) { return (t[2] - t[0]) * (t[5] - t[1]) - (t[3] - t[1]) * (t[4] - t[0]); }

// Takes the side of the point against each edge and answers false only when the signs are mixed,
// so either winding works and a point on an edge is inside. For (0,0), (1,0), (0,1) the point
// (0.2,0.2) gives 0.2, 0.6, 0.2 and is inside; (1,1) gives 1, -1, 1 and is outside.
bool Inside(const float* t, float x, float y) {
    const float a = (t[2] - t[0]) * (y - t[1]) - (t[3] - t[1]) * (x - t[0]);
    const float b = (t[4] - t[2]) * (y - t[3]) - (t[5] - t[3]) * (x - t[2]);
    const float c = (t[0] - t[4]) * (y - t[5]) - (t[1] - t[5]) * (x - t[4]);
    return !((a < -1e-6f || b < -1e-6f || c < -1e-6f) && (a > 1e-6f || b > 1e-6f || c > 1e-6f));
}

// True when p and q lie on opposite sides of the line r-s, and r and s on opposite sides of p-q.
// Segments that only touch at an end or run along each other do not count, since a side within
// 1e-6 of zero is on neither side.
bool Cross(const float* p, const float* q, const float* r, const float* s) {
    auto side = [](const float* a, const float* b, const float* c) {
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    };
    const float d1 = side(r, s, p), d2 = side(r, s, q), d3 = side(p, q, r), d4 = side(p, q, s);
    auto opp = [](float x, float y) { return (x > 1e-6f && y < -1e-6f) || (x < -1e-6f && y > 1e-6f); };
    return opp(d1, d2) && opp(d3, d4);
}

// Every pair of triangles, no grid.
std::vector<uint8_t> BruteForce(const std::vector<float>& uv) {
    const size_t n = uv.size() / 6;
    std::vector<uint8_t> flag(n, 0);
    // Flags inverted and crushed triangles. Written as a negated greater-than so that a NaN area
    // is flagged too.
    for (size_t i = 0; i < n; ++i)
        if (!(Area(&uv[6 * i]) > 1e-10)) flag[i] = 1;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const float* a = &uv[6 * i];
            const float* b = &uv[6 * j];
            // The centroids catch what edge crossings miss: a triangle wholly inside another, and
            // two identical ones whose edges only run along each other.
            const float ca[2] = {(a[0] + a[2] + a[4]) / 3, (a[1] + a[3] + a[5]) / 3};
            const float cb[2] = {(b[0] + b[2] + b[4]) / 3, (b[1] + b[3] + b[5]) / 3};
            bool hit = Inside(b, ca[0], ca[1]) || Inside(a, cb[0], cb[1]);
            // Tries the nine edge pairs and stops at the first crossing; the remainder closes the
            // triangle, taking corner 2 back to corner 0.
            for (int e = 0; e < 3 && !hit; ++e)
                for (int f = 0; f < 3 && !hit; ++f)
                    hit = Cross(&a[2 * e], &a[2 * ((e + 1) % 3)], &b[2 * f], &b[2 * ((f + 1) % 3)]);
            if (hit) flag[i] = flag[j] = 1;
        }
    return flag;
}

}  // namespace

TEST(UVCanvasFinders, OverlapSearchEqualsBruteForceOnRandomLayouts) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(0.02f, 0.98f), size(0.01f, 0.12f), sign(-1.0f, 1.0f);
    for (int layout = 0; layout < 20; ++layout) {
        std::vector<float> uv;
        for (int t = 0; t < 120; ++t) {
            const float u = pos(rng), v = pos(rng), s = size(rng);
            // The other two corners lie up to 0.12 from the first in either direction, so the
            // layouts mix both windings and may reach a little outside the unit square.
            uv.insert(uv.end(), {u, v, u + s * sign(rng), v + s * sign(rng), u + s * sign(rng), v + s * sign(rng)});
        }
        TriangleSoup soup(uv);
        const OverlapSearchResult r = FindOverlappingPolygons(*soup.mesh, soup.selection, {});
        // A dense cell is left unchecked, so the comparison with the brute force is only fair when
        // there is none.
        EXPECT_EQ(r.dense_cells, 0u);
        EXPECT_EQ(r.flagged, BruteForce(uv)) << "layout " << layout;
    }
}

TEST(UVCanvasFinders, StackedIslandsOverlapAndDenseCellsAreReported) {
    // Two islands exactly on top of each other.
    EditorRig rig({2, 1, 1, 0.0f, 0.4f});
    rig.canvas->SelectOverlappedPolygons();
    EXPECT_STREQ(rig.canvas->StatusText(), "Selected 2 Overlapped/Inverted Polygon(s) (0 inverted/crushed, 2 overlapping)");
    // The finder switches the selection to Face mode itself.
    EXPECT_EQ(rig.selection.element_mode, SelectionElement::Face);
    // 600 overlapping triangles in one cell: too dense to compare, and said so.
    std::vector<float> uv;
    // Twice the area is about 0.000081 and positive, so no triangle counts as inverted and the
    // message must name the dense cell to explain the zero.
    for (int t = 0; t < 600; ++t) uv.insert(uv.end(), {0.501f, 0.501f, 0.51f, 0.501f, 0.501f, 0.51f});
    TriangleSoup soup(uv);
    soup.canvas->SelectOverlappedPolygons();
    EXPECT_STREQ(soup.canvas->StatusText(),
                 "Selected 0 Overlapped/Inverted Polygon(s) (0 inverted/crushed, 0 overlapping; 1 dense cell(s) not "
                 "checked)");
}

TEST(UVCanvasFinders, CrushedPolygonCountsAsInverted) {
    // The first triangle has all corners at (0.3,0.3) and so no area; the second is an ordinary
    // one that must stay unselected.
    TriangleSoup soup({0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.7f, 0.7f, 0.8f, 0.7f, 0.7f, 0.8f});
    soup.canvas->SelectOverlappedPolygons();
    EXPECT_STREQ(soup.canvas->StatusText(),
                 "Selected 1 Overlapped/Inverted Polygon(s) (1 inverted/crushed, 0 overlapping)");
    EXPECT_TRUE(soup.selection.IsPolySelected(0));
}

TEST(UVCanvasFinders, FlippedFaceNavigationOrder) {
    EditorRig rig({4, 1, 1});
    UVCanvas& c = *rig.canvas;
    // 99 is no polygon; polygon 2 has no finite UV and ends its call.
    for (uint32_t l = 8; l < 12; ++l) rig.Mesh().uvs[2 * l] = std::numeric_limits<float>::quiet_NaN();
    DocOf(c).figures.flipped_polys = {1, 99, 2, 3};
    std::vector<int32_t> focus;
    for (int i = 0; i < 4; ++i) {
        c.FocusNextFlippedFace();
        focus.push_back(WinOf(c).focus.flipped_focus);
    }
    // 1; then 99 is skipped and 2 ends the call without a focus; 3; 1 again.
    EXPECT_EQ(focus, (std::vector<int32_t>{1, 1, 3, 1}));
    // The cursor counts list entries used and does not go back to 0 at the end of the list: the
    // calls leave it at 1, 3, 4 and 5, and the fourth call's position 4 wraps to entry 0, polygon
    // 1.
    EXPECT_EQ(WinOf(c).focus.flipped_cursor, 5u);
    EXPECT_EQ(rig.view->highlightFace, 1);
    EXPECT_TRUE(WinOf(c).focus.flipped_focus_animating);
    c.ClearFlippedFacesState();
    EXPECT_EQ(WinOf(c).focus.flipped_focus, -1);
    EXPECT_EQ(rig.view->highlightFace, -1);
    c.FocusNextFlippedFace();
    // After the clear a further call finds nothing to step to and leaves the cursor at 0 instead
    // of going on from 5.
    EXPECT_EQ(WinOf(c).focus.flipped_cursor, 0u);
}
