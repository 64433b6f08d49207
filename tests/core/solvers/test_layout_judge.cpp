// The independent layout judge: exact predicates on stored floats, flips
// counted per triangle (never from an island's summed area), borders that
// cross within and between islands, overlap pixels, and a grid search that
// finds exactly the crossings an all-pairs test finds.

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "tests/support/layout_judge.h"

namespace {

using plyra::judge::JudgeLayout;
using plyra::judge::LayoutInput;
using plyra::judge::LayoutVerdict;
using plyra::judge::Orient2DExact;
using plyra::judge::SegmentsMeet;

// A polygon soup with per-corner UVs.
struct Soup {
    std::vector<float> pos, uv;
    std::vector<int32_t> corners, sizes;
    int32_t Vertex(float x, float y, float z = 0.0f) {
        pos.insert(pos.end(), {x, y, z});
        return int32_t(pos.size() / 3 - 1);
    }
    void Face(std::initializer_list<std::pair<int32_t, std::pair<float, float>>> cs) {
        for (const auto& [v, t] : cs) {
            corners.push_back(v);
            uv.push_back(t.first);
            uv.push_back(t.second);
        }
        sizes.push_back(int32_t(cs.size()));
    }
    LayoutVerdict Judge(uint32_t raster = 1024, const std::vector<uint32_t>* cuts = nullptr) const {
        LayoutInput in;
        in.positions = &pos;
        in.loopVerts = &corners;
        in.polySizes = &sizes;
        in.uvs = &uv;
        in.polygonTriangles = cuts;
        plyra::judge::JudgeOptions o;
        o.raster = raster;
        return JudgeLayout(in, o);
    }
};

// An nx x ny grid of quads over [0,1]^2 in 3D, laid out in UV by `map`.
template <class Map>
Soup Grid(int nx, int ny, Map map) {
    Soup s;
    std::vector<int32_t> id((nx + 1) * (ny + 1));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) id[j * (nx + 1) + i] = s.Vertex(float(i) / nx, float(j) / ny);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            auto c = [&](int a, int b) {
                const auto [u, v] = map(double(a) / nx, double(b) / ny);
                return std::make_pair(id[b * (nx + 1) + a], std::make_pair(float(u), float(v)));
            };
            s.Face({c(i, j), c(i + 1, j), c(i + 1, j + 1), c(i, j + 1)});
        }
    return s;
}

TEST(LayoutJudgePredicates, OrientationIsExactOnNearlyCollinearFloats) {
    // Points on a line through floats of very different magnitude, then
    // nudged by one unit in the last place: a plain double determinant gets
    // some of these wrong; an exact one matches integer arithmetic.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> coord(-(1 << 22), 1 << 22);
    int checked = 0;
    for (int k = 0; k < 20000; ++k) {
        // Multiples of 2^-10: exact floats whose products fit in 128 bits.
        const int64_t ax = coord(rng), ay = coord(rng), dx = coord(rng) % 4096, dy = coord(rng) % 4096;
        const int64_t t = 1 + (coord(rng) & 255);
        int64_t bx = ax + dx * t, by = ay + dy * t, cx = ax + dx * (t + 3), cy = ay + dy * (t + 3);
        cx += (k % 3) - 1;  // collinear, or one step either side
        if (std::llabs(bx) > (1 << 24) || std::llabs(by) > (1 << 24) || std::llabs(cx) > (1 << 24) ||
            std::llabs(cy) > (1 << 24))
            continue;
        const __int128 det = __int128(bx - ax) * (cy - ay) - __int128(by - ay) * (cx - ax);
        const int expect = det > 0 ? 1 : det < 0 ? -1 : 0;
        const float s = 1.0f / 1024.0f;
        ASSERT_EQ(Orient2DExact(float(ax) * s, float(ay) * s, float(bx) * s, float(by) * s, float(cx) * s, float(cy) * s),
                  expect)
            << k;
        ++checked;
    }
    EXPECT_GT(checked, 10000);
    // Tiny and huge coordinates together.
    EXPECT_EQ(Orient2DExact(0.0f, 0.0f, 1e30f, 1e30f, 1e-30f, 1e-30f), 0);
    EXPECT_EQ(Orient2DExact(0.0f, 0.0f, 1e30f, 1e30f, 1e-30f, 2e-30f), 1);
    EXPECT_EQ(Orient2DExact(0.0f, 0.0f, 1e30f, 1e30f, 2e-30f, 1e-30f), -1);
}

TEST(LayoutJudgePredicates, SegmentsMeetTable) {
    struct Case {
        float p[4], q[4];
        bool meet;
        const char* what;
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, {0, 1, 1, 0}, true, "proper crossing"},
        {{0, 0, 1, 0}, {0.5f, 0, 0.5f, 1}, true, "end on the other's inside"},
        {{0, 0, 1, 0}, {1, 0, 2, 1}, true, "shared end point"},
        {{0, 0, 2, 0}, {1, 0, 3, 0}, true, "collinear overlap"},
        {{0, 0, 1, 0}, {2, 0, 3, 0}, false, "collinear apart"},
        {{0, 0, 1, 0}, {0, 1e-7f, 1, 1e-7f}, false, "parallel, one ulp apart"},
        {{0, 0, 1, 1}, {0.5f, 0.50001f, 2, 3}, false, "near miss"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SegmentsMeet(c.p[0], c.p[1], c.p[2], c.p[3], c.q[0], c.q[1], c.q[2], c.q[3]), c.meet) << c.what;
}

TEST(LayoutJudge, AnIsometricGridIsValidWithTheLeastEnergy) {
    const Soup s = Grid(8, 8, [](double x, double y) { return std::make_pair(0.1 + 0.8 * x, 0.1 + 0.8 * y); });
    const LayoutVerdict v = s.Judge();
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.triangles, 128u);
    EXPECT_EQ(v.islands, 1u);
    EXPECT_EQ(v.flipped + v.collapsed + v.selfCrossings + v.overlapPixels + v.cornersOutside, 0u);
    EXPECT_NEAR(v.symDirichletMean, 4.0, 1e-9);
    EXPECT_NEAR(v.fill, 0.64, 1e-6);
    EXPECT_EQ(v.seamLength, 0.0);
}

TEST(LayoutJudge, FlipsAreCountedPerTriangleNotByTheIslandsSum) {
    // Mirrored: every triangle clockwise, whatever the sum says.
    const Soup mirrored = Grid(4, 4, [](double x, double y) { return std::make_pair(0.9 - 0.8 * x, 0.1 + 0.8 * y); });
    const LayoutVerdict m = mirrored.Judge();
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.flipped, 32u);
    EXPECT_EQ(m.invalidIslands, 1u);
    // Folded onto itself along x = 0.5: the signed areas cancel, so a sign
    // taken from the sum would call one half or the other flipped; half of
    // the triangles are clockwise.
    const Soup folded = Grid(8, 4, [](double x, double y) {
        return std::make_pair(0.2 + 0.6 * (x < 0.5 ? x : 1.0 - x), 0.1 + 0.8 * y);
    });
    const LayoutVerdict f = folded.Judge();
    EXPECT_FALSE(f.valid);
    EXPECT_EQ(f.flipped, 32u);
    EXPECT_GT(f.overlapPixels, 0u);
}

TEST(LayoutJudge, ALimbThatCrossesItselfIsASelfCrossing) {
    // A strip bent through more than a full turn: every triangle counter-
    // clockwise, but the strip's end runs over its start.
    const Soup s = Grid(40, 2, [](double x, double y) {
        const double a = 7.5 * x, r = 0.3 - 0.1 * y;
        return std::make_pair(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
    });
    const LayoutVerdict v = s.Judge();
    EXPECT_EQ(v.flipped, 0u);
    EXPECT_EQ(v.islands, 1u);
    EXPECT_GT(v.selfCrossings, 0u);
    EXPECT_EQ(v.invalidIslands, 1u);
    EXPECT_GT(v.overlapPixels, 0u);
    EXPECT_FALSE(v.valid);
}

TEST(LayoutJudge, IslandsThatOverlapOrNestAreCaught) {
    Soup cross;  // two unit-like squares, the second over the first's corner
    for (float off : {0.1f, 0.3f}) {
        const int32_t a = cross.Vertex(off, 0), b = cross.Vertex(off + 1, 0), c = cross.Vertex(off + 1, 1),
                      d = cross.Vertex(off, 1);
        cross.Face({{a, {off, off}}, {b, {off + 0.4f, off}}, {c, {off + 0.4f, off + 0.4f}}, {d, {off, off + 0.4f}}});
    }
    const LayoutVerdict x = cross.Judge();
    EXPECT_EQ(x.islands, 2u);
    EXPECT_EQ(x.crossIslandCrossings, 2u);
    EXPECT_EQ(x.selfCrossings, 0u);
    EXPECT_EQ(x.invalidIslands, 0u);
    EXPECT_GT(x.overlapPixels, 0u);
    EXPECT_FALSE(x.valid);
    Soup nest;  // a small island wholly inside a big one: no border meets
    const int32_t a = nest.Vertex(0, 0), b = nest.Vertex(1, 0), c = nest.Vertex(0, 1), d = nest.Vertex(5, 0),
                  e = nest.Vertex(6, 0), f = nest.Vertex(5, 1);
    nest.Face({{a, {0.1f, 0.1f}}, {b, {0.9f, 0.1f}}, {c, {0.1f, 0.9f}}});
    nest.Face({{d, {0.2f, 0.2f}}, {e, {0.3f, 0.2f}}, {f, {0.2f, 0.3f}}});
    const LayoutVerdict n = nest.Judge();
    EXPECT_EQ(n.crossIslandCrossings, 0u);
    EXPECT_GT(n.overlapPixels, 0u);
    EXPECT_FALSE(n.valid);
}

TEST(LayoutJudge, NeighboursOnPixelCentresCoverEachPixelOnce) {
    // Edges through pixel centres of the raster (x = (k + 1/2) / 64): the
    // shared edges belong to one side only, so nothing counts twice.
    const Soup s = Grid(8, 8, [](double x, double y) {
        return std::make_pair((std::round(x * 40.0) + 0.5) / 64.0, (std::round(y * 40.0) + 0.5) / 64.0);
    });
    const LayoutVerdict v = s.Judge(64);
    EXPECT_EQ(v.overlapPixels, 0u);
    EXPECT_TRUE(v.valid);
}

// The pixel centres of an R-pixel raster that two or more triangles of the
// soup take, counted centre by centre with the exact orientation test: a
// centre on an edge goes to the triangle only on its top or left edges.
uint64_t CentresCoveredTwice(const Soup& s, uint32_t R) {
    std::vector<uint8_t> count(size_t(R) * R, 0);
    for (size_t t = 0; t < s.sizes.size(); ++t) {
        float x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = s.uv[6 * t + 2 * size_t(k)];
            y[k] = s.uv[6 * t + 2 * size_t(k) + 1];
        }
        const int o = Orient2DExact(x[0], y[0], x[1], y[1], x[2], y[2]);
        if (o == 0) continue;
        if (o < 0) {
            std::swap(x[1], x[2]);
            std::swap(y[1], y[2]);
        }
        for (uint32_t r = 0; r < R; ++r)
            for (uint32_t c = 0; c < R; ++c) {
                const float px = (float(c) + 0.5f) / float(R), py = (float(r) + 0.5f) / float(R);
                bool in = true;
                for (int k = 0; k < 3 && in; ++k) {
                    const int j = (k + 1) % 3;
                    const int side = Orient2DExact(x[k], y[k], x[j], y[j], px, py);
                    const float dx = x[j] - x[k], dy = y[j] - y[k];
                    const bool topLeft = dy < 0.0f || (dy == 0.0f && dx > 0.0f);
                    in = side > 0 || (side == 0 && topLeft);
                }
                if (in && count[size_t(r) * R + c] < 2) ++count[size_t(r) * R + c];
            }
    }
    uint64_t twice = 0;
    for (uint8_t n : count) twice += n >= 2 ? 1 : 0;
    return twice;
}

TEST(LayoutJudge, OverlapPixelsAreTheCentresTwoTrianglesTake) {
    constexpr uint32_t R = 64;
    const auto centre = [](int k) { return (float(k) + 0.5f) / float(R); };
    // Triangles each on a 3D triangle of its own, corners given in UV.
    const auto add = [](Soup& s, std::array<float, 6> f) {
        const int32_t a = s.Vertex(0, 0), b = s.Vertex(1, 0), c = s.Vertex(0, 1);
        s.Face({{a, {f[0], f[1]}}, {b, {f[2], f[3]}}, {c, {f[4], f[5]}}});
    };
    std::vector<std::pair<const char*, Soup>> cases;
    {
        // Rows of triangles sharing edges that run along rows and columns
        // of centres, with a second such fan over part of the first.
        Soup s;
        for (int layer = 0; layer < 2; ++layer)
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const int x0 = 4 + 12 * i + 6 * layer, y0 = 4 + 12 * j + 5 * layer, w = layer == 0 ? 12 : 7;
                    if (layer == 1 && (i + j) % 2 == 0) continue;
                    add(s, {centre(x0), centre(y0), centre(x0 + w), centre(y0), centre(x0 + w), centre(y0 + w)});
                    add(s, {centre(x0), centre(y0), centre(x0 + w), centre(y0 + w), centre(x0), centre(y0 + w)});
                }
        cases.emplace_back("edges along the centres", std::move(s));
    }
    {
        // Large slivers and wide triangles at random, corners on centres
        // and off them, many over one another.
        Soup s;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> cell(-4, int(R) + 4);
        std::uniform_real_distribution<float> off(-0.2f, 0.2f);
        for (int t = 0; t < 60; ++t) {
            std::array<float, 6> f{};
            for (float& v : f) v = t % 2 == 0 ? centre(cell(rng)) : (float(cell(rng)) + 0.5f + off(rng)) / float(R);
            add(s, f);
        }
        cases.emplace_back("random triangles", std::move(s));
    }
    for (const auto& [name, soup] : cases) {
        SCOPED_TRACE(name);
        const uint64_t expected = CentresCoveredTwice(soup, R);
        EXPECT_GT(expected, 0u);
        EXPECT_EQ(soup.Judge(R).overlapPixels, expected);
    }
}

TEST(LayoutJudge, CollapsedNonFiniteAndOutsideCorners) {
    Soup s;
    const int32_t a = s.Vertex(0, 0), b = s.Vertex(1, 0), c = s.Vertex(0, 1);
    s.Face({{a, {0.1f, 0.1f}}, {b, {0.5f, 0.5f}}, {c, {0.3f, 0.3f}}});  // a line in UV
    const LayoutVerdict v = s.Judge();
    EXPECT_EQ(v.collapsed, 1u);
    EXPECT_FALSE(v.valid);
    Soup n;
    const int32_t p = n.Vertex(0, 0), q = n.Vertex(1, 0), r = n.Vertex(0, 1);
    n.Face({{p, {0.1f, 0.1f}}, {q, {NAN, 0.5f}}, {r, {0.1f, 0.5f}}});
    EXPECT_EQ(n.Judge().nonFinite, 1u);
    EXPECT_FALSE(n.Judge().valid);
    Soup o;
    const int32_t i = o.Vertex(0, 0), j = o.Vertex(1, 0), k = o.Vertex(0, 1);
    o.Face({{i, {0.5f, 0.5f}}, {j, {1.25f, 0.5f}}, {k, {0.5f, 0.9f}}});
    EXPECT_EQ(o.Judge().cornersOutside, 1u);
    EXPECT_FALSE(o.Judge().valid);
    // A triangle with no 3D area is not judged for its orientation.
    Soup d;
    const int32_t x = d.Vertex(0, 0), y = d.Vertex(1, 0), z = d.Vertex(2, 0);
    d.Face({{x, {0.1f, 0.1f}}, {y, {0.2f, 0.3f}}, {z, {0.3f, 0.1f}}});
    EXPECT_EQ(d.Judge().degenerate3d, 1u);
    EXPECT_EQ(d.Judge().flipped, 0u);
}

TEST(LayoutJudge, IslandsAndSeamLengthFollowTheSharedUVs) {
    // Two quads on a shared 3D edge of length 1: with the same UVs on the
    // edge they are one island; with their own, two islands and a seam.
    for (const bool cut : {false, true}) {
        Soup s;
        const int32_t a = s.Vertex(0, 0), b = s.Vertex(1, 0), c = s.Vertex(1, 1), d = s.Vertex(0, 1), e = s.Vertex(2, 0),
                      f = s.Vertex(2, 1);
        s.Face({{a, {0.1f, 0.1f}}, {b, {0.3f, 0.1f}}, {c, {0.3f, 0.3f}}, {d, {0.1f, 0.3f}}});
        const float o = cut ? 0.4f : 0.0f;
        s.Face({{b, {0.3f + o, 0.1f}}, {e, {0.5f + o, 0.1f}}, {f, {0.5f + o, 0.3f}}, {c, {0.3f + o, 0.3f}}});
        const LayoutVerdict v = s.Judge();
        EXPECT_EQ(v.islands, cut ? 2u : 1u);
        EXPECT_NEAR(v.seamLength, cut ? 1.0 / std::sqrt(2.0) : 0.0, 1e-9);
        EXPECT_TRUE(v.valid);
    }
}

TEST(LayoutJudge, TheGridFindsExactlyTheCrossingsOfAnAllPairsTest) {
    // Many small triangles (each its own island) scattered so that some
    // overlap: the crossing count equals an all-pairs count of border
    // segments of different islands that meet.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> at(0.05f, 0.95f), size(0.002f, 0.03f);
    Soup s;
    std::vector<std::array<float, 6>> tris;
    for (int k = 0; k < 1500; ++k) {
        const float x = at(rng), y = at(rng), w = size(rng), h = size(rng);
        const std::array<float, 6> t = {x, y, x + w, y, x + 0.3f * w, y + h};
        tris.push_back(t);
        const int32_t a = s.Vertex(0, 0, float(k)), b = s.Vertex(1, 0, float(k)), c = s.Vertex(0, 1, float(k));
        s.Face({{a, {t[0], t[1]}}, {b, {t[2], t[3]}}, {c, {t[4], t[5]}}});
    }
    uint64_t expect = 0;
    for (size_t i = 0; i < tris.size(); ++i)
        for (size_t j = i + 1; j < tris.size(); ++j)
            for (int ei = 0; ei < 3; ++ei)
                for (int ej = 0; ej < 3; ++ej) {
                    const auto& p = tris[i];
                    const auto& q = tris[j];
                    const int a = 2 * ei, b = 2 * ((ei + 1) % 3), c = 2 * ej, d = 2 * ((ej + 1) % 3);
                    expect += SegmentsMeet(p[a], p[a + 1], p[b], p[b + 1], q[c], q[c + 1], q[d], q[d + 1]);
                }
    const LayoutVerdict v = s.Judge(0);
    EXPECT_GT(expect, 50u);
    EXPECT_EQ(v.crossIslandCrossings, expect);
    EXPECT_EQ(v.selfCrossings, 0u);
    EXPECT_EQ(v.islands, 1500u);
}

}  // namespace

TEST(LayoutJudge, ConcavePolygonIsCutInItsOwnPlane) {
    // A planar L laid out as itself. A fan from its corner 0 (the inner
    // corner of the L is corner 3) turns a triangle over in 3D: the judge
    // refuses such a cut when given one and cuts the polygon itself, and
    // the L's own shape is valid either way.
    Soup s;
    const std::pair<float, float> p[6] = {{0, 0}, {0.6f, 0}, {0.6f, 0.2f}, {0.2f, 0.2f}, {0.2f, 0.6f}, {0, 0.6f}};
    int32_t v[6];
    for (int k = 0; k < 6; ++k) v[k] = s.Vertex(p[k].first, p[k].second);
    s.Face({{v[3], p[3]}, {v[4], p[4]}, {v[5], p[5]}, {v[0], p[0]}, {v[1], p[1]}, {v[2], p[2]}});
    const LayoutVerdict own = s.Judge();
    EXPECT_TRUE(own.valid);
    EXPECT_EQ(own.triangles, 4u);
    EXPECT_EQ(own.flipped + own.collapsed, 0u);
    EXPECT_DOUBLE_EQ(own.crushedAreaShare, 0.0);
    const std::vector<uint32_t> fanFromTheInnerCorner = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5};
    const std::vector<uint32_t> fanFromCorner1 = {1, 2, 3, 1, 3, 4, 1, 4, 5, 1, 5, 0};
    const LayoutVerdict givenRight = s.Judge(1024, &fanFromTheInnerCorner);
    EXPECT_TRUE(givenRight.valid);
    EXPECT_EQ(givenRight.refusedPolygonCuts, 0u);
    const LayoutVerdict givenWrong = s.Judge(1024, &fanFromCorner1);
    EXPECT_EQ(givenWrong.refusedPolygonCuts, 1u);
    EXPECT_TRUE(givenWrong.valid);
}

TEST(LayoutJudge, CrushedAreaIsTheShareOfTheSurfaceOffTenfold) {
    // Two unit squares side by side in 3D; the UV gives the second one a
    // hundredth of the first's area: its share of the UV area is about a
    // fiftieth of its share of the 3D area, so half the surface is crushed.
    // A ninth of the first's area (five times below its share) is not.
    for (const auto& [shrink, crushed] : {std::pair{0.1f, 0.5}, std::pair{1.0f / 3.0f, 0.0}}) {
        Soup s;
        const int32_t a = s.Vertex(0, 0), b = s.Vertex(1, 0), c = s.Vertex(1, 1), d = s.Vertex(0, 1), e = s.Vertex(2, 0),
                      f = s.Vertex(2, 1);
        const float x = 0.5f, w = 0.5f * shrink;
        s.Face({{a, {0, 0}}, {b, {x, 0}}, {c, {x, 0.5f}}, {d, {0, 0.5f}}});
        s.Face({{b, {x, 0}}, {e, {x + w, 0}}, {f, {x + w, w}}, {c, {x, w}}});
        EXPECT_NEAR(s.Judge(0).crushedAreaShare, crushed, 1e-9) << shrink;
    }
}

// A layout large enough for every pass of the judge that runs on a team
// (a 150 x 150 grid cut into blocks of its own UVs, one quad turned over,
// one corner outside the tile, one non-finite, three blocks laid over each
// other) is judged the same on one thread and on a team: every count and
// figure, and each triangle's island and energy.
TEST(LayoutJudge, ALargeLayoutIsJudgedTheSameOnOneThreadAndOnATeam) {
    constexpr int n = 150;
    Soup s = Grid(n, n, [](double u, double v) { return std::make_pair(0.05 + 0.9 * u, 0.05 + 0.9 * v); });
    // Blocks of 30 x 25 quads get their own UVs, shifted apart a little.
    for (int q = 0; q < n * n; ++q) {
        const int bx = (q % n) / 30, by = (q / n) / 25;
        for (int k = 0; k < 4; ++k) {
            s.uv[size_t(8 * q + 2 * k)] += 0.002f * float(bx);
            s.uv[size_t(8 * q + 2 * k + 1)] += 0.002f * float(by);
        }
    }
    // Three blocks laid over one another.
    for (int q = 0; q < n * n; ++q)
        if ((q % n) < 30 && (q / n) >= 50 && (q / n) < 75)
            for (int k = 0; k < 4; ++k) s.uv[size_t(8 * q + 2 * k + 1)] -= 0.15f;
    std::swap(s.uv[size_t(8 * 4321 + 2)], s.uv[size_t(8 * 4321 + 6)]);
    std::swap(s.uv[size_t(8 * 4321 + 3)], s.uv[size_t(8 * 4321 + 7)]);
    s.uv[size_t(8 * 9000 + 2)] = 1.5f;
    s.uv[size_t(8 * 12000 + 5)] = std::nanf("");
    plyra::judge::JudgeOptions options;
    options.raster = 1024;
    LayoutInput in;
    in.positions = &s.pos;
    in.loopVerts = &s.corners;
    in.polySizes = &s.sizes;
    in.uvs = &s.uv;
    const auto judgeOn = [&](int threads, plyra::judge::LayoutDetail& detail) {
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        const LayoutVerdict v = JudgeLayout(in, options, &detail);
        omp_set_num_threads(previous);
        return v;
    };
    plyra::judge::LayoutDetail one, team;
    const LayoutVerdict a = judgeOn(1, one);
    ASSERT_EQ(a.triangles, uint64_t(2 * n * n));
    EXPECT_GE(a.islands, 30u);
    EXPECT_GT(a.flipped, 0u);
    EXPECT_GT(a.cornersOutside, 0u);
    EXPECT_GT(a.nonFinite, 0u);
    EXPECT_GT(a.overlapPixels, 0u);
    EXPECT_GT(a.crossIslandCrossings, 0u);
    EXPECT_FALSE(a.valid);
    for (int threads : {3, 8}) {
        SCOPED_TRACE(threads);
        const LayoutVerdict b = judgeOn(threads, team);
        EXPECT_EQ(b.islands, a.islands);
        EXPECT_EQ(b.degenerate3d, a.degenerate3d);
        EXPECT_EQ(b.flipped, a.flipped);
        EXPECT_EQ(b.collapsed, a.collapsed);
        EXPECT_EQ(b.nonFinite, a.nonFinite);
        EXPECT_EQ(b.nonManifoldUvEdges, a.nonManifoldUvEdges);
        EXPECT_EQ(b.selfCrossings, a.selfCrossings);
        EXPECT_EQ(b.crossIslandCrossings, a.crossIslandCrossings);
        EXPECT_EQ(b.turnedHoles, a.turnedHoles);
        EXPECT_EQ(b.overlapPixels, a.overlapPixels);
        EXPECT_EQ(b.cornersOutside, a.cornersOutside);
        EXPECT_EQ(b.invalidIslands, a.invalidIslands);
        EXPECT_EQ(b.crushedAreaShare, a.crushedAreaShare);
        EXPECT_EQ(b.symDirichletMean, a.symDirichletMean);
        EXPECT_EQ(b.symDirichletP99, a.symDirichletP99);
        EXPECT_EQ(b.seamLength, a.seamLength);
        EXPECT_EQ(b.fill, a.fill);
        EXPECT_EQ(team.triangleIsland, one.triangleIsland);
        EXPECT_EQ(team.islandInvalid, one.islandInvalid);
        EXPECT_EQ(team.triangleEnergy, one.triangleEnergy);
    }
}

TEST(LayoutJudge, EveryPolygonOfALargeMeshGetsItsOwnTrianglesInPolygonOrder) {
    // A grid of cells in five kinds, more polygons than one pass of the
    // judge takes at a time: quads cut along either diagonal, a quad given
    // as two triangles, a pentagon (the cell with a corner pushed in at its
    // top) with a right cut and one with a cut that is no cut. Polygons of
    // fewer than three corners lie between them, one runs past the loops.
    // The right half carries UVs of its own: two islands, one seam.
    constexpr int nx = 300, ny = 240;
    const float hx = 1.0f / nx, hy = 1.0f / ny;
    Soup s;
    std::vector<int32_t> id((nx + 1) * (ny + 1));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) id[j * (nx + 1) + i] = s.Vertex(float(i) * hx, float(j) * hy);
    std::vector<uint8_t> split;
    std::vector<uint32_t> given, expected, expectedPolygon;
    uint32_t refused = 0;
    double area3 = 0.0;
    auto uvOf = [&](int32_t v, bool right) {
        return std::make_pair(0.05f + 0.9f * s.pos[3 * size_t(v)] + (right ? 0.004f : 0.0f), 0.05f + 0.9f * s.pos[3 * size_t(v) + 1]);
    };
    auto face = [&](const std::vector<int32_t>& vs, bool right, uint8_t splitFlag) {
        for (int32_t v : vs) {
            const auto [u, w] = uvOf(v, right);
            s.corners.push_back(v);
            s.uv.insert(s.uv.end(), {u, w});
        }
        s.sizes.push_back(int32_t(vs.size()));
        split.push_back(splitFlag);
    };
    auto expect = [&](uint32_t a, std::initializer_list<uint32_t> cs) {
        for (uint32_t c : cs) expected.push_back(a + c);
        for (size_t t = 0; t < cs.size() / 3; ++t) expectedPolygon.push_back(uint32_t(s.sizes.size() - 1));
    };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int cellIndex = j * nx + i;
            if (cellIndex == 65534 || cellIndex == 70000) {
                face({id[0], id[1]}, false, 0);
                s.sizes.push_back(0);
                split.push_back(0);
            }
            const bool right = i >= nx / 2;
            const int32_t a = id[j * (nx + 1) + i], b = id[j * (nx + 1) + i + 1], c = id[(j + 1) * (nx + 1) + i + 1],
                          d = id[(j + 1) * (nx + 1) + i];
            const uint32_t first = uint32_t(s.corners.size());
            const int kind = (cellIndex * 7 + j) % 5;
            if (kind <= 1) {
                face({a, b, c, d}, right, uint8_t(kind));
                expect(first, kind == 1 ? std::initializer_list<uint32_t>{0, 1, 3, 1, 2, 3} : std::initializer_list<uint32_t>{0, 1, 2, 0, 2, 3});
                area3 += double(hx) * hy;
            } else if (kind == 2) {
                face({a, b, c}, right, 0);
                expect(first, {0, 1, 2});
                face({a, c, d}, right, 0);
                expect(first + 3, {0, 1, 2});
                area3 += double(hx) * hy;
            } else {
                const int32_t m = s.Vertex((float(i) + 0.5f) * hx, (float(j) + 0.7f) * hy);
                face({a, b, c, m, d}, right, 0);
                area3 += 0.85 * double(hx) * hy;
                if (kind == 3) {
                    given.insert(given.end(), {first, first + 1, first + 2, first, first + 2, first + 3, first, first + 3, first + 4});
                    expect(first, {0, 1, 2, 0, 2, 3, 0, 3, 4});
                } else {
                    given.insert(given.end(), {first, first, first + 1, first + 1, first + 2, first + 3, first, first + 3, first + 4});
                    ++refused;
                    // Cut by the judge itself: three triangles of its own corners.
                    for (int t = 0; t < 3; ++t) {
                        expected.insert(expected.end(), {UINT32_MAX, UINT32_MAX, UINT32_MAX});
                        expectedPolygon.push_back(uint32_t(s.sizes.size() - 1));
                    }
                }
            }
        }
    s.sizes.push_back(3);  // past the loops
    split.push_back(0);
    ASSERT_GT(s.sizes.size(), 65536u);
    LayoutInput in;
    in.positions = &s.pos;
    in.loopVerts = &s.corners;
    in.polySizes = &s.sizes;
    in.uvs = &s.uv;
    in.quadSplit = &split;
    in.polygonTriangles = &given;
    plyra::judge::JudgeOptions options;
    options.raster = 1024;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        plyra::judge::LayoutDetail detail;
        const LayoutVerdict v = JudgeLayout(in, options, &detail);
        omp_set_num_threads(previous);
        ASSERT_EQ(v.triangles, expected.size() / 3);
        EXPECT_EQ(detail.trianglePolygon, expectedPolygon);
        ASSERT_EQ(detail.triangleCorners.size(), expected.size());
        size_t wrong = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
            if (expected[k] != UINT32_MAX) {
                wrong += detail.triangleCorners[k] != expected[k] ? 1 : 0;
                continue;
            }
            // The polygon's own five corners.
            const uint32_t c = detail.triangleCorners[k];
            wrong += c >= s.corners.size() || s.corners[c] < 0 ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(v.refusedPolygonCuts, refused);
        EXPECT_EQ(v.islands, 2u);
        EXPECT_EQ(v.flipped + v.collapsed + v.selfCrossings + v.crossIslandCrossings + v.overlapPixels, 0u);
        EXPECT_TRUE(v.valid);
        EXPECT_NEAR(v.symDirichletMean, 4.0, 1e-6);
        EXPECT_NEAR(v.seamLength, 1.0 / std::sqrt(area3), 1e-6);
    }
}
