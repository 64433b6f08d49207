// Render triangulation of single polygons: quads, ear clipping, fallbacks,
// and very large polygons.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "render/polygon_triangulation.h"

namespace render = vesk_uv::render;

namespace {

struct Poly {
    std::vector<float> pos;   // xyz per vertex
    std::vector<int> corners; // vertex per corner
};

// Corners 0..n-1 at the given xy points in z = 0, optionally offset so that
// the polygon's first corner is not corner 0 of the arrays.
Poly Planar(const std::vector<std::pair<double, double>>& xy) {
    Poly p;
    for (size_t i = 0; i < xy.size(); ++i) {
        p.pos.insert(p.pos.end(), {float(xy[i].first), float(xy[i].second), 0.0f});
        p.corners.push_back(int(i));
    }
    return p;
}

// Triangulates the corners from first to the end of the list. The defaults pass a zero normal,
// which makes the callee work out its own, and quad mode -1, which lets it choose the diagonal.
std::vector<unsigned> Triangulate(const Poly& p, unsigned first = 0, float nx = 0, float ny = 0, float nz = 0,
                                  signed char quad = -1) {
    const int n = int(p.corners.size()) - int(first);
    // Filled with a value that is no valid corner, so a slot left unwritten fails the range test
    // in KeepsCyclicOrder. The max keeps the size at 0 for fewer than three corners.
    std::vector<unsigned> out(size_t(3 * std::max(n - 2, 0)), 0xFFFFFFFFu);
    render::TriangulatePolygon3D(p.pos.data(), p.pos.size(), p.corners.data(), first, n, nx, ny, nz, out.data(),
                                 quad);
    return out;
}

// Signed area in the xy plane, positive for counter-clockwise triangles. a, b and c are corner
// indices, as the triangulation returns them, and go through corners to reach a vertex.
double TriArea(const Poly& p, unsigned a, unsigned b, unsigned c) {
    auto X = [&](unsigned k) { return double(p.pos[3 * size_t(p.corners[k])]); };
    auto Y = [&](unsigned k) { return double(p.pos[3 * size_t(p.corners[k]) + 1]); };
    return 0.5 * ((X(b) - X(a)) * (Y(c) - Y(a)) - (Y(b) - Y(a)) * (X(c) - X(a)));
}

// Shoelace sum over the edges, with the modulo closing the last edge to the first point. It is
// negative for a clockwise outline.
double PolyArea(const std::vector<std::pair<double, double>>& xy) {
    double a = 0;
    for (size_t i = 0; i < xy.size(); ++i) {
        const auto& p = xy[i];
        const auto& q = xy[(i + 1) % xy.size()];
        a += p.first * q.second - q.first * p.second;
    }
    return 0.5 * a;
}

// Every triangle lists its corners in the polygon's cyclic order.
bool KeepsCyclicOrder(const std::vector<unsigned>& t, unsigned first, unsigned n) {
    for (size_t i = 0; i < t.size(); i += 3) {
        // An index below first wraps around to a huge unsigned number, so the single test against
        // n catches both ends of the range.
        const unsigned a = t[i] - first, b = t[i + 1] - first, c = t[i + 2] - first;
        if (a >= n || b >= n || c >= n) return false;
        // Steps forward from a to b and from a to c. With n = 5, the triangle 3, 4, 1 gives 1 and
        // 3 and passes; 3, 1, 4 gives 3 and 1 and fails.
        const unsigned ab = (b + n - a) % n, ac = (c + n - a) % n;
        if (!(ab > 0 && ac > ab)) return false;
    }
    return true;
}

// The triangles tile the counter-clockwise polygon: each has positive area
// and the areas add up to the polygon's.
void ExpectTiles(const Poly& p, const std::vector<unsigned>& t, double polyArea, double tol) {
    double sum = 0;
    for (size_t i = 0; i < t.size(); i += 3) {
        const double a = TriArea(p, t[i], t[i + 1], t[i + 2]);
        // Neither check is enough alone: a triangle outside the outline could be offset by a
        // flipped one in the sum, so each area must also be positive.
        EXPECT_GT(a, 0.0) << "triangle " << i / 3;
        sum += a;
    }
    EXPECT_NEAR(sum, polyArea, tol);
}

// Even corners lie at radius r0 and odd ones at r1, counter-clockwise. Equal radii give a regular
// polygon; for concave stars n should be even, so that the radii alternate across the closing edge
// too.
std::vector<std::pair<double, double>> Star(int n, double r0, double r1) {
    std::vector<std::pair<double, double>> xy;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        const double r = i % 2 ? r1 : r0;
        xy.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    return xy;
}

}  // namespace

TEST(PolygonTriangulation, TriangleIsWrittenAsIs) {
    const Poly p = Planar({{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 5}, {5, 6}});
    // The corners refer to vertices 3 to 5, yet the result is 0, 1, 2: the output holds positions
    // in the corner list, not vertex numbers. The quad mode has no effect on a triangle.
    for (signed char q : {-1, 0, 1}) EXPECT_EQ(Triangulate(Poly{p.pos, {3, 4, 5}}, 0, 0, 0, 0, q),
                                               (std::vector<unsigned>{0, 1, 2}));
    std::vector<unsigned> out(3);
    // With a first corner of 3 the output starts at 3 as well, counted from the start of the
    // array. The normal lies in the polygon's plane and does not matter for a triangle.
    render::TriangulatePolygon3D(p.pos.data(), p.pos.size(), p.corners.data(), 3, 3, 1, 0, 0, out.data(), 1);
    EXPECT_EQ(out, (std::vector<unsigned>{3, 4, 5}));
}

TEST(PolygonTriangulation, QuadDiagonals) {
    const std::vector<unsigned> split02{0, 1, 2, 0, 2, 3}, split13{0, 1, 3, 1, 2, 3};
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> xy;
        signed char mode;
        std::vector<unsigned> expect;
    };
    // A kite whose 0-2 diagonal is 1.02 times the 1-3 one: over the 2 % bias.
    const double longer = 1.02;
    // Mode -1 takes the shorter diagonal but favours 0-2, so equal or nearly equal lengths give a
    // stable choice. Modes 0 and 1 force the split, and their shapes are chosen so that mode -1
    // would pick the other one.
    const Case cases[] = {
        {"square keeps 0-2", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, -1, split02},
        {"long 0-2 diagonal", {{0, 0}, {1, -0.5}, {longer * 2, 0}, {1, 0.5}}, -1, split13},
        {"near tie keeps 0-2", {{0, 0}, {1, -0.5}, {1.004, 0}, {1, 0.5}}, -1, split02},
        {"mode 0", {{0, 0}, {1, -0.5}, {3, 0}, {1, 0.5}}, 0, split02},
        {"mode 1", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1, split13},
    };
    for (const Case& c : cases) EXPECT_EQ(Triangulate(Planar(c.xy), 0, 0, 0, 0, c.mode), c.expect) << c.name;

    // The 1.0102 threshold: a rhombus with diagonals d02 and 1.
    for (const auto& [d02, expect] : {std::pair{1.0100, split02}, std::pair{1.0110, split13}}) {
        // The squared diagonals are 1.0201 and 1.0221 against 1. Times 0.98 they become 0.9997 and
        // 1.0017, on either side of a tie.
        const Poly p = Planar({{0, 0}, {d02 / 2, -0.5}, {d02, 0}, {d02 / 2, 0.5}});
        EXPECT_EQ(Triangulate(p), expect) << d02;
    }
}

TEST(PolygonTriangulation, QuadFallbacks) {
    // Diagonal 0-2 has length 3 and 1-3 has length 1, so usable positions would give the 1-3
    // split. Getting 0-2 below therefore shows the fallback at work.
    Poly p = Planar({{0, 0}, {1, -0.5}, {3, 0}, {1, 0.5}});
    p.corners[2] = -1;
    EXPECT_EQ(Triangulate(p), (std::vector<unsigned>{0, 1, 2, 0, 2, 3})) << "invalid vertex";
    // The four vertices are 0 to 3, so 4 is the first index out of range.
    p.corners[2] = 4;  // past the positions
    EXPECT_EQ(Triangulate(p), (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));
    // Mode 1 needs no positions; missing arrays give the fan whatever the mode.
    std::vector<unsigned> out(6);
    // Corner 2 still refers to vertex 4 here, and the forced split comes out regardless.
    render::TriangulatePolygon3D(p.pos.data(), p.pos.size(), p.corners.data(), 0, 4, 0, 0, 0, out.data(), 1);
    EXPECT_EQ(out, (std::vector<unsigned>{0, 1, 3, 1, 2, 3}));
    render::TriangulatePolygon3D(nullptr, 0, p.corners.data(), 0, 4, 0, 0, 0, out.data(), 1);
    EXPECT_EQ(out, (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));
    render::TriangulatePolygon3D(p.pos.data(), p.pos.size(), nullptr, 0, 4, 0, 0, 0, out.data(), 1);
    EXPECT_EQ(out, (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));
}

TEST(PolygonTriangulation, NothingWrittenWithoutRoomOrCorners) {
    const Poly p = Planar({{0, 0}, {1, 0}, {0, 1}});
    // 7 marks untouched slots. Both a count of 2 and a negative one must leave them as they are.
    std::vector<unsigned> out(3, 7u);
    render::TriangulatePolygon3D(p.pos.data(), p.pos.size(), p.corners.data(), 0, 2, 0, 0, 1, out.data(), -1);
    render::TriangulatePolygon3D(p.pos.data(), p.pos.size(), p.corners.data(), 0, -3, 0, 0, 1, out.data(), -1);
    EXPECT_EQ(out, (std::vector<unsigned>{7, 7, 7}));
    // A null output with a valid triangle: the call has to return without writing, and the check
    // is that the test survives it.
    render::TriangulatePolygon3D(p.pos.data(), p.pos.size(), p.corners.data(), 0, 3, 0, 0, 1, nullptr, -1);
}

TEST(PolygonTriangulation, ConvexPentagonKeepsItsWinding) {
    auto xy = Star(5, 1, 1);
    const Poly ccw = Planar(xy);
    const auto t = Triangulate(ccw, 0, 0, 0, 1);
    ASSERT_EQ(t.size(), 9u);
    EXPECT_TRUE(KeepsCyclicOrder(t, 0, 5));
    ExpectTiles(ccw, t, PolyArea(xy), 1e-5);

    // Reverses the outline while the normal passed stays +z, so polygon and normal now disagree.
    // The triangles must follow the corner order, not the normal.
    std::reverse(xy.begin(), xy.end());
    const Poly cw = Planar(xy);
    const auto u = Triangulate(cw, 0, 0, 0, 1);
    EXPECT_TRUE(KeepsCyclicOrder(u, 0, 5));
    double sum = 0;
    for (size_t i = 0; i < u.size(); i += 3) {
        const double a = TriArea(cw, u[i], u[i + 1], u[i + 2]);
        EXPECT_LT(a, 0.0) << "clockwise in, clockwise out";
        sum += a;
    }
    // PolyArea is negative for the reversed outline, so this compares two negative sums.
    EXPECT_NEAR(sum, PolyArea(xy), 1e-5);
}

TEST(PolygonTriangulation, ConcaveLHexagonStaysInside) {
    const std::vector<std::pair<double, double>> xy{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    // Offset the polygon inside larger arrays, tilted out of z = 0 by the
    // normal argument being zero (the Newell normal is used).
    Poly p = Planar({{9, 9}, {8, 8}});
    const Poly l = Planar(xy);
    for (size_t i = 0; i < 6; ++i) {
        // The hexagon's points follow two unrelated ones, so corner 2 + i refers to vertex 2 + i
        // and nothing starts at index 0.
        p.pos.insert(p.pos.end(), l.pos.begin() + long(3 * i), l.pos.begin() + long(3 * i + 3));
        p.corners.push_back(int(2 + i));
    }
    const auto t = Triangulate(p, 2);
    ASSERT_EQ(t.size(), 12u);
    EXPECT_TRUE(KeepsCyclicOrder(t, 2, 6));
    // The L is a 2 x 2 square without its upper right unit square: 4 - 1 = 3.
    ExpectTiles(p, t, 3.0, 1e-9);
    // No triangle has the reflex corner (1, 1) strictly inside an edge's far side:
    // with all areas positive and the sum exact, none covers the notch.
    for (size_t i = 0; i < t.size(); i += 3) {
        double cx = 0, cy = 0;
        for (int k = 0; k < 3; ++k) {
            // Averages the three vertices. A centroid with both x and y above 1 lies in the
            // cut-out square.
            cx += p.pos[3 * size_t(p.corners[t[i + size_t(k)]])] / 3.0;
            cy += p.pos[3 * size_t(p.corners[t[i + size_t(k)]]) + 1] / 3.0;
        }
        EXPECT_FALSE(cx > 1 && cy > 1) << "triangle " << i / 3 << " lies in the notch";
    }
}

TEST(PolygonTriangulation, FanFallbacks) {
    // The fan from the first corner is the result whenever a position cannot be read, be it a
    // negative index at the start, an index past the array later on, or no positions at all.
    const std::vector<unsigned> fan{0, 1, 2, 0, 2, 3, 0, 3, 4};
    Poly p = Planar(Star(5, 1, 1));
    Poly firstBad = p;
    firstBad.corners[0] = -1;
    EXPECT_EQ(Triangulate(firstBad), fan);
    Poly laterBad = p;
    laterBad.corners[3] = 99;
    EXPECT_EQ(Triangulate(laterBad), fan);
    std::vector<unsigned> out(9);
    render::TriangulatePolygon3D(nullptr, 0, p.corners.data(), 0, 5, 0, 0, 1, out.data(), -1);
    EXPECT_EQ(out, fan);
}

TEST(PolygonTriangulation, CollinearAndLargePolygonsYieldEveryTriangle) {
    // On a line no triangle has any area, so no corner stands out as an ear. The full n - 2
    // triangles must come out even so, in cyclic order, since the caller has reserved room for
    // exactly that many.
    for (int n : {6, 100, 600}) {
        std::vector<std::pair<double, double>> line;
        for (int i = 0; i < n; ++i) line.emplace_back(double(i), 0.0);
        const Poly p = Planar(line);
        const auto t = Triangulate(p, 0, 0, 0, 1);
        ASSERT_EQ(t.size(), size_t(3 * (n - 2)));
        EXPECT_TRUE(KeepsCyclicOrder(t, 0, unsigned(n))) << n;
    }
    // 100 corners: scratch from the heap, 98 triangles tiling a concave star.
    const auto xy = Star(100, 1.0, 0.7);
    const Poly p = Planar(xy);
    const auto t = Triangulate(p, 0, 0, 0, 1);
    ASSERT_EQ(t.size(), 98u * 3);
    EXPECT_TRUE(KeepsCyclicOrder(t, 0, 100));
    ExpectTiles(p, t, PolyArea(xy), 1e-6);
}

TEST(PolygonTriangulation, ThousandsOfCornersAreClippedQuickly) {
    // Concave stars above the exact clipper's bound: the reflex-only clipper
    // must still tile them. (A cubic clipper would not finish here.)
    for (int n : {render::kExactEarClipMaxCorners + 2, 5000}) {
        const auto xy = Star(n, 1.0, 0.97);
        const Poly p = Planar(xy);
        const auto t = Triangulate(p, 0, 0, 0, 0);
        ASSERT_EQ(t.size(), size_t(3 * (n - 2)));
        EXPECT_TRUE(KeepsCyclicOrder(t, 0, unsigned(n)));
        // The tolerance scales with the polygon's area, as thousands of rounded float coordinates
        // add up in the sum.
        ExpectTiles(p, t, PolyArea(xy), 1e-6 * std::abs(PolyArea(xy)));
    }
    // A clockwise spiral-ish comb of 2000 corners.
    std::vector<std::pair<double, double>> comb;
    // Each tooth adds two corners on the way out and two on the way back, which makes 2000.
    const int teeth = 500;
    for (int i = 0; i < teeth; ++i) {
        comb.emplace_back(2.0 * i, 0.0);
        comb.emplace_back(2.0 * i + 1, 0.0);
    }
    // Running right along y = 0 and back over the tips goes counter-clockwise, which ExpectTiles
    // needs for its positive areas. The 998 inner bottom points lie on a straight line, so
    // clipping one between its two neighbours there would give a triangle without area and fail.
    for (int i = teeth - 1; i >= 0; --i) {
        comb.emplace_back(2.0 * i + 1, 1.0);
        comb.emplace_back(2.0 * i + 0.5, 5.0);
    }
    const Poly c = Planar(comb);
    const auto u = Triangulate(c, 0, 0, 0, 1);
    ASSERT_EQ(u.size(), size_t(3 * (comb.size() - 2)));
    ExpectTiles(c, u, PolyArea(comb), 1e-6 * PolyArea(comb));
}

TEST(PolygonNewellNormal, UnitNormalOrDefault) {
    float nx, ny, nz;
    // A square in the plane x = 2, counter-clockwise seen from +x.
    const std::vector<float> pos{2, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1};
    const std::vector<int> c{0, 1, 2, 3};
    render::ComputePolygonNewellNormal3D(pos.data(), pos.size(), c.data(), 0, 4, nx, ny, nz);
    // Seen from +x the corners go counter-clockwise, so by the right-hand rule the normal is +x.
    EXPECT_NEAR(nx, 1.0f, 1e-6f);
    EXPECT_NEAR(ny, 0.0f, 1e-6f);
    EXPECT_NEAR(nz, 0.0f, 1e-6f);

    struct Case {
        const char* name;
        std::vector<float> pos;
        std::vector<int> corners;
        int n;
    };
    // Each case has no usable direction: too few corners, four corners on one vertex, an
    // unreadable first vertex, or points on a line. All must give the default (0, 0, 1).
    const Case cases[] = {
        {"two corners", pos, {0, 1}, 2},
        {"one point", {1, 1, 1}, {0, 0, 0, 0}, 4},
        {"first vertex invalid", pos, {-1, 1, 2, 3}, 4},
        {"collinear", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2}, 3},
    };
    for (const Case& k : cases) {
        // Before the first case the outputs still hold the square's normal, so the function has to
        // write the default itself rather than return early and leave them.
        render::ComputePolygonNewellNormal3D(k.pos.data(), k.pos.size(), k.corners.data(), 0, k.n, nx, ny, nz);
        EXPECT_EQ(nx, 0.0f) << k.name;
        EXPECT_EQ(ny, 0.0f) << k.name;
        EXPECT_EQ(nz, 1.0f) << k.name;
    }
    render::ComputePolygonNewellNormal3D(nullptr, 0, c.data(), 0, 4, nx, ny, nz);
    EXPECT_EQ(nz, 1.0f);
}
