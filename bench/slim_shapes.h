#pragma once
// Procedural disc-topology surfaces for the SLIM tests and benchmark: a flat
// disc, a spherical cap, a cylinder cut open along a line and a cone whose
// apex is a pole. Each is a polar (rings x sectors) patch or a cut grid of
// quads (with an n-gon at a pole) or of triangles, and gets the same
// flip-free but distorted start: its boundary on a circle of the surface's
// area by arc length, every interior vertex the plain average of its
// neighbours (a uniform Tutte embedding).

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "tests/support/mesh_builders.h"

namespace slim_shapes {

enum class Shape { Disc, Cap, Cylinder, Cone };
enum class Faces { Quads, Triangles };

struct Surface {
    std::vector<Eigen::Vector3d> points;
    std::vector<std::vector<int32_t>> polys;
};

inline bool ParseShape(const std::string& s, Shape& out) {
    if (s == "disk" || s == "disc") out = Shape::Disc;
    else if (s == "cap") out = Shape::Cap;
    else if (s == "cylinder") out = Shape::Cylinder;
    else if (s == "cone") out = Shape::Cone;
    else return false;
    return true;
}

// Polar patch with the centre as a pole: the inner ring is one n-gon (quads)
// or a fan (triangles). map(r, a) gives the 3D point of radius r in [0, 1]
// and angle a.
template <typename Map>
Surface PolarPatch(int rings, int sectors, Faces faces, Map&& map) {
    Surface s;
    // The pole vertex exists only when a fan uses it.
    const int base = faces == Faces::Triangles ? 1 : 0;
    if (base) s.points.push_back(map(0.0, 0.0));
    for (int r = 1; r <= rings; ++r)
        for (int k = 0; k < sectors; ++k)
            s.points.push_back(map(double(r) / rings, 2.0 * std::numbers::pi * k / sectors));
    auto id = [&](int r, int k) {
        return r == 0 ? 0 : base + (r - 1) * sectors + ((k % sectors) + sectors) % sectors;
    };
    if (faces == Faces::Quads) {
        std::vector<int32_t> ngon;
        for (int k = 0; k < sectors; ++k) ngon.push_back(id(1, k));
        s.polys.push_back(ngon);
    } else {
        for (int k = 0; k < sectors; ++k) s.polys.push_back({0, id(1, k), id(1, k + 1)});
    }
    for (int r = 1; r < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            const int32_t a = id(r, k), b = id(r + 1, k), c = id(r + 1, k + 1), d = id(r, k + 1);
            if (faces == Faces::Quads) {
                s.polys.push_back({a, b, c, d});
            } else {
                s.polys.push_back({a, b, c});
                s.polys.push_back({a, c, d});
            }
        }
    return s;
}

// Builds a shape of about `triangles` triangles.
inline Surface MakeSurface(Shape shape, Faces faces, uint64_t triangles) {
    using std::numbers::pi;
    if (shape == Shape::Cylinder) {
        // nx x ny grid wrapped by 300 degrees: the cut keeps it a disc.
        const int ny = std::max(2, int(std::sqrt(double(triangles) / 2.0 / 3.0)));
        const int nx = std::max(3, int(double(triangles) / 2.0 / ny));
        Surface s;
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const double a = (5.0 / 3.0) * pi * i / nx;
                s.points.emplace_back(std::cos(a), std::sin(a), 3.0 * j / ny);
            }
        auto id = [&](int i, int j) { return int32_t(j * (nx + 1) + i); };
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
                if (faces == Faces::Quads) {
                    s.polys.push_back({a, b, c, d});
                } else {
                    s.polys.push_back({a, b, c});
                    s.polys.push_back({a, c, d});
                }
            }
        return s;
    }
    // Polar patches: about 2 rings x sectors triangles with sectors = 3 rings.
    const int rings = std::max(2, int(std::sqrt(double(triangles) / 6.0)));
    const int sectors = std::max(6, 3 * rings);
    auto disc = [](double r, double a) {
        // A slightly irregular flat disc.
        const double rr = r * (1.0 + 0.1 * std::sin(3.0 * a));
        return Eigen::Vector3d(rr * std::cos(a), rr * std::sin(a), 0.0);
    };
    auto cap = [](double r, double a) {
        const double th = r * 0.4 * std::numbers::pi;  // 72 degrees from the pole
        return Eigen::Vector3d(std::sin(th) * std::cos(a), std::sin(th) * std::sin(a), std::cos(th));
    };
    auto cone = [](double r, double a) { return Eigen::Vector3d(r * std::cos(a), r * std::sin(a), 1.5 * (1.0 - r)); };
    switch (shape) {
        case Shape::Disc: return PolarPatch(rings, sectors, faces, disc);
        case Shape::Cap: return PolarPatch(rings, sectors, faces, cap);
        default: return PolarPatch(rings, sectors, faces, cone);
    }
}

// Uniform Tutte start: the boundary loop on a circle of the surface's area by
// arc length, interior vertices at the average of their edge neighbours.
// Returns one UV per point; empty when the surface has no single boundary.
inline std::vector<Eigen::Vector2d> TutteStart(const Surface& s) {
    const size_t n = s.points.size();
    std::map<std::pair<int32_t, int32_t>, int> dirCount;
    std::vector<std::set<int32_t>> nb(n);
    double area = 0.0;
    for (const auto& p : s.polys) {
        for (size_t k = 0; k < p.size(); ++k) {
            const int32_t a = p[k], b = p[(k + 1) % p.size()];
            ++dirCount[{a, b}];
            nb[a].insert(b);
            nb[b].insert(a);
        }
        for (size_t k = 1; k + 1 < p.size(); ++k)
            area += 0.5 * (s.points[p[k]] - s.points[p[0]]).cross(s.points[p[k + 1]] - s.points[p[0]]).norm();
    }
    std::map<int32_t, int32_t> next;
    for (const auto& [e, c] : dirCount)
        if (!dirCount.count({e.second, e.first})) next[e.first] = e.second;
    if (next.empty()) return {};
    std::vector<int32_t> loop;
    int32_t cur = next.begin()->first;
    do {
        loop.push_back(cur);
        auto it = next.find(cur);
        if (it == next.end() || loop.size() > next.size()) return {};
        cur = it->second;
    } while (cur != loop.front());
    if (loop.size() != next.size()) return {};
    std::vector<double> arc(loop.size() + 1, 0.0);
    for (size_t k = 0; k < loop.size(); ++k)
        arc[k + 1] = arc[k] + (s.points[loop[(k + 1) % loop.size()]] - s.points[loop[k]]).norm();
    const double R = std::sqrt(area / std::numbers::pi);
    std::vector<Eigen::Vector2d> uv(n, Eigen::Vector2d::Zero());
    std::vector<int> fixed(n, 0);
    for (size_t k = 0; k < loop.size(); ++k) {
        const double a = 2.0 * std::numbers::pi * arc[k] / arc.back();
        uv[loop[k]] = Eigen::Vector2d(0.5 + R * std::cos(a), 0.5 + R * std::sin(a));
        fixed[loop[k]] = 1;
    }
    std::vector<int> index(n, -1);
    int m = 0;
    for (size_t i = 0; i < n; ++i)
        if (!fixed[i]) index[i] = m++;
    if (m == 0) return uv;
    std::vector<Eigen::Triplet<double>> trip;
    Eigen::MatrixX2d rhs = Eigen::MatrixX2d::Zero(m, 2);
    for (size_t i = 0; i < n; ++i) {
        if (fixed[i]) continue;
        trip.emplace_back(index[i], index[i], double(nb[i].size()));
        for (int32_t j : nb[i]) {
            if (fixed[j])
                rhs.row(index[i]) += uv[j].transpose();
            else
                trip.emplace_back(index[i], index[j], -1.0);
        }
    }
    Eigen::SparseMatrix<double> A(m, m);
    A.setFromTriplets(trip.begin(), trip.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
    const Eigen::MatrixX2d x = solver.solve(rhs);
    for (size_t i = 0; i < n; ++i)
        if (!fixed[i]) uv[i] = x.row(index[i]).transpose();
    return uv;
}

// The surface as a mesh whose corners carry the given per-point UVs.
inline SharedMesh ToMesh(const Surface& s, const std::vector<Eigen::Vector2d>& uv) {
    auto t = std::make_shared<MeshTopology3D>();
    for (const auto& p : s.points) {
        t->positions.push_back(float(p.x()));
        t->positions.push_back(float(p.y()));
        t->positions.push_back(float(p.z()));
    }
    std::vector<float> uvs;
    for (const auto& p : s.polys) {
        t->poly_sizes.push_back(int32_t(p.size()));
        for (const int32_t v : p) {
            t->loop_verts.push_back(v);
            uvs.push_back(float(uv[v].x()));
            uvs.push_back(float(uv[v].y()));
        }
    }
    SharedMesh m = plyra::test::SealTables(std::move(t));
    m.uvs = std::move(uvs);
    m.has_uvs = 1;
    return m;
}

}  // namespace slim_shapes
