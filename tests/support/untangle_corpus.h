#pragma once
// Procedural islands for the untangler's tests and benchmark: discs, annuli
// and strips with injected folds, planar projections of curved surfaces,
// pieces that touch at a vertex or not at all, a holed torus and broken
// inputs. Each island comes with the untangler's arrays; the boundary edges
// are the triangle edges that have no opposite half-edge.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plyra::testing {

struct UntangleIsland {
    std::string name;
    uint32_t n = 0;
    std::vector<Eigen::Vector3d> positions;
    std::vector<uint32_t> i0, i1, i2;
    std::vector<std::pair<uint32_t, uint32_t>> boundary;
    std::vector<Eigen::Vector2d> uv;
    bool discLike = false;  // expected to be untangled under every configuration
    size_t Triangles() const { return i0.size(); }
};

inline void AddTri(UntangleIsland& m, uint32_t a, uint32_t b, uint32_t c) {
    m.i0.push_back(a);
    m.i1.push_back(b);
    m.i2.push_back(c);
}

// Directed triangle edges without an opposite half-edge.
inline void ComputeBoundary(UntangleIsland& m) {
    std::map<std::pair<uint32_t, uint32_t>, int> count;
    for (size_t t = 0; t < m.i0.size(); ++t) {
        const uint32_t c[3] = {m.i0[t], m.i1[t], m.i2[t]};
        for (int k = 0; k < 3; ++k) count[{c[k], c[(k + 1) % 3]}]++;
    }
    m.boundary.clear();
    for (const auto& [e, k] : count)
        if (!count.count({e.second, e.first}))
            for (int r = 0; r < k; ++r) m.boundary.push_back(e);
}

// Grid of (nx + 1) x (ny + 1) points mapped by f(s, t) with s, t in [0, 1];
// wrapS joins the last column to the first.
template <class F>
UntangleIsland MakeGrid(const std::string& name, int nx, int ny, bool wrapS, F&& f) {
    UntangleIsland m;
    m.name = name;
    const int cols = wrapS ? nx : nx + 1;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i < cols; ++i) {
            const Eigen::Vector3d p = f(double(i) / nx, double(j) / ny);
            m.positions.push_back(p);
        }
    auto id = [&](int i, int j) { return uint32_t(j * cols + (i % cols)); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            if ((i + j) % 2 == 0) {
                AddTri(m, a, b, c);
                AddTri(m, a, c, d);
            } else {
                AddTri(m, a, b, d);
                AddTri(m, b, c, d);
            }
        }
    m.n = uint32_t(m.positions.size());
    m.uv.resize(m.n);
    for (uint32_t v = 0; v < m.n; ++v) m.uv[v] = m.positions[v].head<2>();
    ComputeBoundary(m);
    return m;
}

// Grid dimensions for about `triangles` triangles at an aspect of nx : ny.
inline std::pair<int, int> GridFor(size_t triangles, double aspect) {
    const double cells = std::max(double(triangles) / 2.0, 4.0);
    const int ny = std::max(2, int(std::lround(std::sqrt(cells / aspect))));
    const int nx = std::max(2, int(std::lround(cells / ny)));
    return {nx, ny};
}

inline UntangleIsland Disc(size_t triangles) {
    const auto [nx, ny] = GridFor(triangles, 1.0);
    UntangleIsland m = MakeGrid("disc", nx, ny, false, [](double s, double t) {
        const double u = 2 * s - 1, v = 2 * t - 1;
        const double x = u * std::sqrt(1 - v * v / 2), y = v * std::sqrt(1 - u * u / 2);
        return Eigen::Vector3d(x, y, 0.2 * std::sin(2 * x) * std::cos(y));
    });
    m.discLike = true;
    return m;
}

inline UntangleIsland Annulus(size_t triangles) {
    const auto [nx, ny] = GridFor(triangles, 6.0);
    UntangleIsland m = MakeGrid("annulus", nx, ny, true, [](double s, double t) {
        const double a = 6.283185307179586 * s, r = 0.5 + 0.5 * t;
        return Eigen::Vector3d(r * std::cos(a), r * std::sin(a), 0.1 * std::sin(3 * a) * t);
    });
    return m;
}

inline UntangleIsland Strip(size_t triangles) {
    const auto [nx, ny] = GridFor(triangles, 8.0);
    UntangleIsland m = MakeGrid("strip", nx, ny, false, [](double s, double t) {
        return Eigen::Vector3d(8 * s, t, 0.3 * std::sin(3 * s));
    });
    m.discLike = true;
    return m;
}

// Moves a few interior vertices past their neighbours.
inline void InjectPockets(UntangleIsland& m, int pockets) {
    std::vector<uint8_t> onBoundary(m.n, 0);
    for (const auto& e : m.boundary) onBoundary[e.first] = onBoundary[e.second] = 1;
    double meanEdge = 0.0;
    for (size_t t = 0; t < m.i0.size(); ++t) meanEdge += (m.uv[m.i1[t]] - m.uv[m.i0[t]]).norm();
    meanEdge /= double(std::max<size_t>(m.i0.size(), 1));
    int done = 0;
    for (uint32_t k = 1; k <= m.n && done < pockets; ++k) {
        const uint32_t v = uint32_t((uint64_t(k) * 2654435761u) % m.n);
        if (onBoundary[v]) continue;
        m.uv[v] += Eigen::Vector2d(1.7 * meanEdge, 1.1 * meanEdge);
        ++done;
    }
    m.name += "+pockets";
}

// Reflects the part beyond x = cut over the line x = cut.
inline void InjectFlap(UntangleIsland& m, double cut) {
    for (auto& p : m.uv)
        if (p.x() > cut) p.x() = 2 * cut - p.x();
    m.name += "+flap";
}

// Pulls one boundary vertex across to the far side of the island.
inline void InjectBoundaryCrossing(UntangleIsland& m) {
    if (m.boundary.empty()) return;
    Eigen::Vector2d c = Eigen::Vector2d::Zero();
    for (const auto& p : m.uv) c += p;
    c /= double(m.n);
    const uint32_t v = m.boundary[m.boundary.size() / 3].first;
    m.uv[v] = c + 1.6 * (c - m.uv[v]);
    m.name += "+crossing";
}

// Hemisphere seen from the side: the projection folds at the rim.
inline UntangleIsland HemisphereSideProjection(size_t triangles) {
    const auto [nx, ny] = GridFor(triangles, 4.0);
    UntangleIsland m = MakeGrid("hemisphere-side", nx, ny, true, [](double s, double t) {
        const double a = 6.283185307179586 * s, e = 0.15 + 1.3 * t;  // polar angle from the pole
        return Eigen::Vector3d(std::sin(e) * std::cos(a), std::sin(e) * std::sin(a), std::cos(e));
    });
    // Cap the polar hole with a fan so the island is a disc.
    const uint32_t pole = m.n;
    m.positions.push_back(Eigen::Vector3d(0, 0, 1));
    m.n += 1;
    for (int i = 0; i < nx; ++i) AddTri(m, pole, uint32_t((i + 1) % nx), uint32_t(i));
    m.uv.resize(m.n);
    for (uint32_t v = 0; v < m.n; ++v) m.uv[v] = Eigen::Vector2d(m.positions[v].x(), m.positions[v].z());
    ComputeBoundary(m);
    m.discLike = true;
    return m;
}

// Open cylinder projected onto a plane through its axis: front and back overlap.
inline UntangleIsland CylinderProjection(size_t triangles) {
    const auto [nx, ny] = GridFor(triangles, 3.0);
    UntangleIsland m = MakeGrid("cylinder-projection", nx, ny, true, [](double s, double t) {
        const double a = 6.283185307179586 * s;
        return Eigen::Vector3d(std::cos(a), std::sin(a), 2.0 * t);
    });
    for (uint32_t v = 0; v < m.n; ++v) m.uv[v] = Eigen::Vector2d(m.positions[v].x(), m.positions[v].z());
    return m;
}

// Two fans around one shared vertex, no shared edge.
inline UntangleIsland BowTie() {
    UntangleIsland m;
    m.name = "bow-tie";
    m.positions = {{0, 0, 0}, {1, -0.5, 0}, {1.2, 0, 0}, {1, 0.5, 0}, {-1, 0.5, 0}, {-1.2, 0, 0}, {-1, -0.5, 0}};
    m.n = 7;
    AddTri(m, 0, 1, 2);
    AddTri(m, 0, 2, 3);
    AddTri(m, 0, 4, 5);
    AddTri(m, 0, 5, 6);
    m.uv.resize(m.n);
    for (uint32_t v = 0; v < m.n; ++v) m.uv[v] = m.positions[v].head<2>();
    std::swap(m.uv[2], m.uv[3]);  // one wing folded
    ComputeBoundary(m);
    m.discLike = true;
    return m;
}

inline UntangleIsland TwoSquares() {
    UntangleIsland m;
    m.name = "two-squares";
    for (int s = 0; s < 2; ++s)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) m.positions.push_back(Eigen::Vector3d(i * 0.5 + 3 * s, j * 0.5, 0));
    m.n = 18;
    for (int s = 0; s < 2; ++s)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const uint32_t a = uint32_t(9 * s + 3 * j + i);
                AddTri(m, a, a + 1, a + 4);
                AddTri(m, a, a + 4, a + 3);
            }
    m.uv.resize(m.n);
    for (uint32_t v = 0; v < m.n; ++v) m.uv[v] = m.positions[v].head<2>();
    m.uv[4].x() += 1.2;  // the first square's centre pushed out: folded
    ComputeBoundary(m);
    m.discLike = true;
    return m;
}

// Torus with one quad removed: genus 1 with one boundary loop.
inline UntangleIsland HoledTorus(size_t triangles) {
    const auto [nx, ny] = GridFor(triangles, 3.0);
    UntangleIsland m;
    m.name = "torus-with-hole";
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double a = 6.283185307179586 * i / nx, b = 6.283185307179586 * j / ny;
            m.positions.push_back(Eigen::Vector3d((2 + std::cos(b)) * std::cos(a),
                                                  (2 + std::cos(b)) * std::sin(a), std::sin(b)));
        }
    m.n = uint32_t(m.positions.size());
    auto id = [&](int i, int j) { return uint32_t((j % ny) * nx + (i % nx)); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (i == 0 && j == 0) continue;
            AddTri(m, id(i, j), id(i + 1, j), id(i + 1, j + 1));
            AddTri(m, id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    m.uv.resize(m.n);
    for (uint32_t v = 0; v < m.n; ++v) m.uv[v] = m.positions[v].head<2>();
    ComputeBoundary(m);
    return m;
}

inline UntangleIsland WithNaN(UntangleIsland m) {
    m.uv[m.n / 2] = Eigen::Vector2d(std::nan(""), 0.3);
    m.uv[m.n / 3].y() = INFINITY;
    m.name += "+nan";
    return m;
}

// A few 3D triangles collapsed to a point (their UVs stay).
inline UntangleIsland WithZeroArea3D(UntangleIsland m) {
    const size_t t = m.i0.size() / 2;
    const Eigen::Vector3d p = m.positions[m.i0[t]];
    m.positions[m.i1[t]] = p;
    m.positions[m.i2[t]] = p;
    m.name += "+zero-area-3d";
    return m;
}

inline UntangleIsland WithCollapsedUV(UntangleIsland m) {
    for (auto& p : m.uv) p = Eigen::Vector2d(0.25, 0.25);
    m.name += "+collapsed-uv";
    return m;
}

// The corpus at about `triangles` triangles per grid island.
inline std::vector<UntangleIsland> UntangleCorpus(size_t triangles) {
    std::vector<UntangleIsland> c;
    {
        UntangleIsland d = Disc(triangles);
        InjectPockets(d, std::max(1, int(triangles / 400)));
        c.push_back(d);
    }
    {
        UntangleIsland d = Disc(triangles);
        InjectFlap(d, 0.55);
        c.push_back(d);
    }
    {
        UntangleIsland d = Disc(triangles);
        InjectBoundaryCrossing(d);
        c.push_back(d);
    }
    {
        UntangleIsland a = Annulus(triangles);
        InjectPockets(a, std::max(1, int(triangles / 400)));
        c.push_back(a);
    }
    {
        UntangleIsland s = Strip(triangles);
        InjectFlap(s, 6.0);
        c.push_back(s);
    }
    c.push_back(HemisphereSideProjection(triangles));
    c.push_back(CylinderProjection(triangles));
    c.push_back(BowTie());
    c.push_back(TwoSquares());
    c.push_back(HoledTorus(triangles));
    {
        UntangleIsland d = WithNaN(Disc(triangles));
        d.discLike = true;
        c.push_back(d);
    }
    c.push_back(WithZeroArea3D(Disc(triangles)));
    c.push_back(WithCollapsedUV(Disc(triangles)));
    return c;
}

}  // namespace plyra::testing
