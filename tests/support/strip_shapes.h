#pragma once
// Procedural quad strips for the straighten tests and benchmark: a strip of
// nx x ny quads laid along a centreline (straight, a quarter arc, an S, a
// sine wave whose cross edges stay upright), with
// a notch or a hole, a tube cut open along a seam, or a strip ending in a fan
// cap. Every corner of the strip's quads knows its grid column and row, so
// that the straightness of the result can be measured row by row.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "mesh_builders.h"

namespace plyra::test {

struct StripShape {
    SharedMesh mesh;
    // Per corner: grid column (along the strip) and row (across), -1 for
    // corners outside the grid (the fan cap).
    std::vector<int32_t> cornerCol, cornerRow;
    int nx = 0, ny = 0;
};

enum class StripKind { Straight, Curved, S, Wave, Notch, Hole, Tube, FanCap };

inline bool ParseStripKind(const std::string& s, StripKind& out) {
    if (s == "strip") out = StripKind::Straight;
    else if (s == "curved") out = StripKind::Curved;
    else if (s == "s") out = StripKind::S;
    else if (s == "wave") out = StripKind::Wave;
    else if (s == "notch") out = StripKind::Notch;
    else if (s == "hole") out = StripKind::Hole;
    else if (s == "tube") out = StripKind::Tube;
    else if (s == "fan") out = StripKind::FanCap;
    else return false;
    return true;
}

// nx quads along, ny across, unit cells. Input UVs are left at zero; the
// caller lays them out with the unwrap.
inline StripShape MakeStripShape(StripKind kind, int nx, int ny) {
    StripShape s;
    s.nx = nx;
    s.ny = ny;
    Builder b;
    const double w = 1.0;  // cell size
    const bool tube = kind == StripKind::Tube;
    const int rowsOfVerts = tube ? ny : ny + 1;
    const double L = nx * w;
    // Centreline point and left normal at arc length t.
    auto centre = [&](double t, double& x, double& y, double& nxv, double& nyv) {
        if (kind == StripKind::Curved) {
            const double R = L / (std::numbers::pi / 2);
            const double a = t / R;
            x = R * std::sin(a);
            y = R - R * std::cos(a);
            nxv = -std::sin(a);
            nyv = std::cos(a);
        } else if (kind == StripKind::S) {
            const double R = L / std::numbers::pi;  // two opposite turns of 90 degrees
            const double half = L / 2;
            if (t <= half) {
                const double a = t / R;
                x = R * std::sin(a);
                y = R - R * std::cos(a);
                nxv = -std::sin(a);
                nyv = std::cos(a);
            } else {
                const double a0 = half / R;
                const double xm = R * std::sin(a0), ym = R - R * std::cos(a0);
                const double a = a0 - (t - half) / R;
                // The second turn, to the right, about a centre on the other side.
                const double cx = xm + R * std::sin(a0), cy = ym - R * std::cos(a0);
                x = cx - R * std::sin(a);
                y = cy + R * std::cos(a);
                nxv = -std::sin(a);
                nyv = std::cos(a);
            }
        } else {
            x = t;
            y = 0;
            nxv = 0;
            nyv = 1;
        }
    };
    std::vector<int32_t> id(size_t(nx + 1) * size_t(rowsOfVerts));
    for (int i = 0; i <= nx; ++i) {
        double x, y, nxv, nyv;
        centre(i * w, x, y, nxv, nyv);
        for (int j = 0; j < rowsOfVerts; ++j) {
            if (tube) {
                const double r = ny * w / (2 * std::numbers::pi);
                const double a = 2 * std::numbers::pi * j / ny;
                id[size_t(i) * rowsOfVerts + j] = b.AddVertex(i * w, r * std::cos(a), r * std::sin(a));
            } else if (kind == StripKind::Wave) {
                // One period of a sine of amplitude L / 6, every cross edge
                // upright: a curve offset straight up, as a quick script or
                // an extrusion along one axis lays a ribbon, so the ribbon
                // is thinner across where it is steep.
                const double off = (j - ny / 2.0) * w;
                const double yw = L / 6.0 * std::sin(2.0 * std::numbers::pi * i / nx);
                id[size_t(i) * rowsOfVerts + j] = b.AddVertex(i * w, yw + off, 0.0);
            } else {
                const double off = (j - ny / 2.0) * w;
                id[size_t(i) * rowsOfVerts + j] = b.AddVertex(x + off * nxv, y + off * nyv, 0.0);
            }
        }
    }
    auto vid = [&](int i, int j) { return id[size_t(i) * rowsOfVerts + (tube ? j % ny : j)]; };
    const int midCol = nx / 2;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            if (kind == StripKind::Notch && j == 0 && i == midCol) continue;
            if (kind == StripKind::Hole && j == ny / 2 && i == midCol) continue;
            b.polys.push_back({vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)});
            const int cols[4] = {i, i + 1, i + 1, i}, rows[4] = {j, j, j + 1, j + 1};
            for (int k = 0; k < 4; ++k) {
                s.cornerCol.push_back(cols[k]);
                s.cornerRow.push_back(rows[k]);
            }
        }
    if (tube)
        for (int i = 0; i < nx; ++i) b.seams.emplace_back(vid(i, 0), vid(i + 1, 0));
    if (kind == StripKind::FanCap) {
        // Half-disc fan on the end edge, centred on its middle vertex.
        const int m = 4;
        const int32_t c = vid(nx, ny / 2);
        const double r = ny / 2.0 * w;
        std::vector<int32_t> arc{vid(nx, 0)};
        for (int k = 1; k < m; ++k) {
            const double a = -std::numbers::pi / 2 + std::numbers::pi * k / m;
            arc.push_back(b.AddVertex(L + r * std::cos(a), r * std::sin(a), 0.0));
        }
        arc.push_back(vid(nx, ny));
        // With ny = 2 the fan meets the strip exactly on the end edge.
        for (int k = 0; k < m; ++k) {
            b.polys.push_back({c, arc[size_t(k)], arc[size_t(k) + 1]});
            for (int q = 0; q < 3; ++q) {
                s.cornerCol.push_back(-1);
                s.cornerRow.push_back(-1);
            }
        }
    }
    s.mesh = Finish(b);
    return s;
}

// Largest deviation of the corners of a grid row from the row's mean v (and
// of a column from its mean u), over the mean UV length of the grid's quad
// sides.
inline double StripStraightness(const StripShape& s, const std::vector<float>& uvs) {
    const int cols = s.nx + 1, rows = s.ny + 1;
    std::vector<double> su(size_t(cols), 0.0), sv(size_t(rows), 0.0);
    std::vector<int> nu(size_t(cols), 0), nv(size_t(rows), 0);
    const size_t L = s.cornerCol.size();
    for (size_t c = 0; c < L; ++c) {
        if (s.cornerCol[c] < 0) continue;
        su[size_t(s.cornerCol[c])] += uvs[2 * c];
        ++nu[size_t(s.cornerCol[c])];
        sv[size_t(s.cornerRow[c])] += uvs[2 * c + 1];
        ++nv[size_t(s.cornerRow[c])];
    }
    double dev = 0.0, edge = 0.0;
    size_t edges = 0;
    for (size_t c = 0; c < L; ++c) {
        if (s.cornerCol[c] < 0) continue;
        const int col = s.cornerCol[c], row = s.cornerRow[c];
        dev = std::max(dev, std::fabs(uvs[2 * c] - su[size_t(col)] / nu[size_t(col)]));
        dev = std::max(dev, std::fabs(uvs[2 * c + 1] - sv[size_t(row)] / nv[size_t(row)]));
        // Quad side from this corner to the next one of its quad.
        const size_t next = (c % 4 == 3) ? c - 3 : c + 1;
        if (s.cornerCol[next] < 0) continue;
        edge += std::hypot(uvs[2 * next] - uvs[2 * c], uvs[2 * next + 1] - uvs[2 * c + 1]);
        ++edges;
    }
    const double mean = edges ? edge / double(edges) : 1.0;
    return mean > 0 ? dev / mean : 0.0;
}

}  // namespace plyra::test
