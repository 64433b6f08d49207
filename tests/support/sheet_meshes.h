#pragma once
// Developable sheets of unit quads, whose exact layout is the sheet itself
// (symmetric Dirichlet energy 4, no cut needed): a flat strip or sheet of
// w x h quads, a quarter of an annulus w quads along and h across, and a
// cylinder of `around` x `rows` quads opened by one seam along its length.
// Every UV at zero. Header-only and free of any test framework, so the
// benchmarks build the same sheets at the sizes tests cannot afford.

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "mesh_builders.h"

namespace plyra::test {

enum class SheetShape { Flat, QuarterAnnulus, OpenCylinder };

inline SharedMesh Sheet(SheetShape shape, int w, int h) {
    std::vector<float> pos;
    PolyList polys;
    const bool ring = shape == SheetShape::OpenCylinder;
    const int columns = ring ? w : w + 1;  // points per row
    // The quarter annulus's inner arc is w long: unit quads along it, a hair
    // wider towards the outer arc.
    const double inner = double(w) / (0.5 * M_PI);
    const double radius = double(w) / (2.0 * M_PI);
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i < columns; ++i) {
            double x = i, y = j, z = 0.0;
            if (shape == SheetShape::QuarterAnnulus) {
                const double a = 0.5 * M_PI * i / w, r = inner + j;
                x = r * std::cos(a);
                y = r * std::sin(a);
            } else if (ring) {
                const double a = 2.0 * M_PI * i / w;
                x = radius * std::cos(a);
                y = radius * std::sin(a);
                z = j;
            }
            pos.insert(pos.end(), {float(x), float(y), float(z)});
        }
    auto at = [&](int i, int j) { return int32_t(j * columns + (ring ? i % w : i)); };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) polys.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    size_t loops = 4 * polys.size();
    SharedMesh m = MakeMesh(pos, polys, std::vector<float>(2 * loops, 0.0f));
    if (ring)
        for (int j = 0; j < h; ++j) {
            const int32_t e = FindEdge(m, at(0, j), at(0, j + 1));
            if (e >= 0) m.seams[size_t(e)] = 1;
        }
    return m;
}

}  // namespace plyra::test
