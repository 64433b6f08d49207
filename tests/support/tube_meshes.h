#pragma once
// Tubes for the cylinder cutter and the jobs that unwrap them: a cylinder of
// quads with or without its two caps, and an open tube with one wall quad
// left out (three boundary loops, the way a T-shaped pipe has three ends).
// Header-only and free of any test framework.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "mesh_builders.h"

namespace plyra::test {

struct TubeOptions {
    int around = 8;
    int rows = 3;
    bool caps = true;
    int missing_quad = -1;  // index of a wall quad to leave out, -1 none
};

// `around` x `rows` outward quads, radius 1, height 2, optionally with an
// n-gon cap at each end; every UV at zero.
inline SharedMesh Tube(const TubeOptions& o) {
    std::vector<float> pos;
    for (int r = 0; r <= o.rows; ++r)
        for (int i = 0; i < o.around; ++i) {
            const double a = 2.0 * M_PI * i / o.around;
            pos.insert(pos.end(), {float(std::cos(a)), float(std::sin(a)), float(2.0 * r / o.rows)});
        }
    PolyList polys;
    const int around = o.around;
    auto v = [around](int r, int i) { return int32_t(r * around + (i % around)); };
    for (int r = 0; r < o.rows; ++r)
        for (int i = 0; i < around; ++i)
            if (r * around + i != o.missing_quad) polys.push_back({v(r, i), v(r, i + 1), v(r + 1, i + 1), v(r + 1, i)});
    if (o.caps) {
        std::vector<int32_t> bottom, top;
        for (int i = around - 1; i >= 0; --i) bottom.push_back(v(0, i));
        for (int i = 0; i < around; ++i) top.push_back(v(o.rows, i));
        polys.push_back(bottom);
        polys.push_back(top);
    }
    size_t loops = 0;
    for (const auto& p : polys) loops += p.size();
    SharedMesh m = MakeMesh(pos, polys, std::vector<float>(2 * loops, 0.0f));
    m.mesh_id = 21;
    return m;
}

inline SharedMesh CappedCylinder(int around, int rows, bool caps = true) {
    return Tube(TubeOptions{.around = around, .rows = rows, .caps = caps});
}

inline size_t SeamCount(const SharedMesh& m) {
    return size_t(std::count(m.seams.begin(), m.seams.end(), uint8_t{1}));
}

}  // namespace plyra::test
