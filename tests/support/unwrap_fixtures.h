/*
 * Collects vertices, polygons and per-corner UVs in a Builder, then turns them into a SharedMesh
 * whose edge list is derived from the polygon sides. The grid and disc helpers append to the same
 * builder and address their own vertices through the ids it hands back, so several pieces can go
 * into one mesh. Object ranges and loop offsets are worked out afterwards, from the polygon sizes
 * of the finished mesh.
 */
#pragma once
// Small generated meshes for the unwrap, relax and packing tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace unwrap_fixtures {

struct Builder {
    std::vector<float> pos;
    std::vector<std::vector<int32_t>> polys;
    std::vector<float> uvs;  // per loop, in polygon order

    // Returns the new vertex's index: after the third call pos holds nine floats, and 9 / 3 - 1 =
    // 2.
    int32_t AddVertex(double x, double y, double z) {
        pos.push_back(float(x));
        pos.push_back(float(y));
        pos.push_back(float(z));
        return int32_t(pos.size() / 3 - 1);
    }
};

// Edges are the distinct undirected vertex pairs of the polygon sides.
inline SharedMesh Finish(const Builder& b) {
    auto t = std::make_shared<MeshTopology3D>();
    t->positions = b.pos;
    std::map<std::pair<int32_t, int32_t>, int32_t> ids;
    for (const auto& p : b.polys) {
        t->poly_sizes.push_back(int32_t(p.size()));
        for (size_t k = 0; k < p.size(); ++k) {
            t->loop_verts.push_back(p[k]);
            const int32_t a = p[k], c = p[(k + 1) % p.size()];
            // The smaller index goes first in the key, so sides 4-7 and 7-4 of two neighbouring
            // polygons become one edge. The stored edge keeps the direction of the side met first.
            const auto key = std::make_pair(std::min(a, c), std::max(a, c));
            if (!ids.count(key)) {
                ids[key] = int32_t(t->edges.size() / 2);
                t->edges.push_back(a);
                t->edges.push_back(c);
            }
        }
    }
    SharedMesh m;
    m.V = uint32_t(b.pos.size() / 3);
    m.L = uint32_t(t->loop_verts.size());
    m.P = uint32_t(t->poly_sizes.size());
    m.E = uint32_t(t->edges.size() / 2);
    m.SetTopology(t);
    m.uvs = b.uvs;
    // A UV list that is too short is replaced by zeros as a whole, not padded, so one polygon
    // added without UVs costs the others theirs.
    if (m.uvs.size() < 2ull * m.L) m.uvs.assign(2ull * m.L, 0.0f);
    m.seams.assign(m.E, 0);
    return m;
}

// nx x ny quad grid at `origin`, vertex (i, j) at origin + (i, j, bend(i, j))
// scaled by `cell`; UVs equal to the planar position times uvScale plus uvOff.
inline void AddGrid(Builder& b, int nx, int ny, double ox, double oy, double cell,
                    double uvScale, double uvOffU, double uvOffV, double bend = 0.0) {
    std::vector<int32_t> ids;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double z = bend * std::sin(0.7 * i) * std::cos(0.5 * j);
            ids.push_back(b.AddVertex(ox + i * cell, oy + j * cell, z * cell));
        }
    auto vid = [&](int i, int j) { return ids[size_t(j) * (nx + 1) + i]; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            std::vector<int32_t> p = {vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)};
            for (int32_t v : p) {
                // Taken from the stored position, origin included, so grids at different origins
                // also lie apart in UV space. With x = 2.5, uvScale 0.1 and uvOffU 0.2, u is 0.45.
                // The bend does not enter.
                b.uvs.push_back(float(b.pos[3 * v] * uvScale + uvOffU));
                b.uvs.push_back(float(b.pos[3 * v + 1] * uvScale + uvOffV));
            }
            b.polys.push_back(p);
        }
}

// Triangulated disc of `rings` rings around a centre, in z = 0 (or bent).
inline void AddDisc(Builder& b, int rings, int sectors, double radius, double bend = 0.0) {
    std::vector<int32_t> ids;
    ids.push_back(b.AddVertex(0, 0, 0));
    for (int r = 1; r <= rings; ++r)
        for (int s = 0; s < sectors; ++s) {
            // The angle shifts by at most 0.3 of a sector and the radius by at most 0.15 of a
            // ring, which makes the triangles uneven while the vertices of a ring keep their
            // order.
            const double a = 2.0 * M_PI * (s + 0.3 * std::sin(2.3 * r + s)) / sectors;
            const double rad = radius * (r + 0.15 * std::cos(1.3 * s + r)) / rings;
            const double x = rad * std::cos(a), y = rad * std::sin(a);
            ids.push_back(b.AddVertex(x, y, bend * (x * x - 0.5 * y * y)));
        }
    auto idx = [&](int r, int s) {
        // Ring r starts at 1 + (r - 1) * sectors, after the centre. With 6 sectors idx(2, 6) wraps
        // to idx(2, 0), which is entry 7.
        return r == 0 ? ids[0] : ids[size_t(1 + (r - 1) * sectors + ((s % sectors) + sectors) % sectors)];
    };
    auto add = [&](int32_t a, int32_t c, int32_t d) {
        b.polys.push_back({a, c, d});
        // Two zeros per corner keep the UV list in step with the loops when other pieces share the
        // builder.
        for (int k = 0; k < 6; ++k) b.uvs.push_back(0.0f);
    };
    for (int s = 0; s < sectors; ++s) add(idx(0, 0), idx(1, s), idx(1, s + 1));
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < sectors; ++s) {
            add(idx(r, s), idx(r + 1, s), idx(r + 1, s + 1));
            add(idx(r, s), idx(r + 1, s + 1), idx(r, s + 1));
        }
}

// One object per polygon range (first, count), each with its loop range.
inline void SetObjects(SharedMesh& m, const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    m.objects.clear();
    // Both counters only move forward, so the ranges must be ascending and must not overlap; gaps
    // are skipped, loops included. For quads, ranges (0, 2) and (3, 1) give first loops 0 and 12.
    uint32_t loop = 0, poly = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        MeshObjectSlice o;
        o.id = uint32_t(i);
        o.poly_first = ranges[i].first;
        o.poly_count = ranges[i].second;
        while (poly < o.poly_first) loop += uint32_t((*m.poly_sizes)[poly++]);
        o.loop_first = loop;
        uint32_t lc = 0;
        for (uint32_t p = o.poly_first; p < o.poly_first + o.poly_count; ++p) lc += uint32_t((*m.poly_sizes)[p]);
        o.loop_count = lc;
        loop += lc;
        poly = o.poly_first + o.poly_count;
        // Each object spans the whole vertex array, since its polygons may use vertices from
        // anywhere in it.
        o.vert_first = 0;
        o.vert_count = m.V;
        m.objects.push_back(o);
    }
    m.RefreshObjectCache();
}

// First loop of every polygon (P + 1 entries).
inline std::vector<uint32_t> PolyOffsets(const SharedMesh& m) {
    // The extra last entry is the loop total, so polygon p spans o[p] to o[p + 1]. A triangle and
    // a quad give 0, 3, 7.
    std::vector<uint32_t> o(m.P + 1, 0);
    for (uint32_t p = 0; p < m.P; ++p) o[p + 1] = o[p] + uint32_t((*m.poly_sizes)[p]);
    return o;
}

}  // namespace unwrap_fixtures
