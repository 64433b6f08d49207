// Generated meshes of the headless harnesses.
#include "bench/headless/synthetic_meshes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "bench/headless/test_mesh_assembly.h"

namespace vesk_uv {

namespace {

// Computes vertex positions row by row from closed formulas, cuts the grid quads into triangles
// with PushQuad, and hands the arrays to MakeTriangleMesh, which derives the counts and seals the
// mesh. The two plain grids take UVs per vertex through GridTriangles and a ready edge list from
// GridEdges, so both helpers must agree on row-major numbering. The hemisphere writes UVs per
// corner, because a vertex on an island border needs several, and passes seam keys from which its
// edges are built.
constexpr double kPi = std::numbers::pi;

// Installs triangle tables into a fresh mesh and seals it with one default
// object. Given seam keys, the edges and seam flags are built from the
// triangles by the builders' one edge routine instead.
SharedMesh MakeTriangleMesh(uint32_t id, std::vector<float> positions, std::vector<int32_t> tri_loops,
                            std::vector<float> uvs, std::vector<int32_t> edges, std::vector<uint8_t> seams,
                            const std::unordered_set<uint64_t>* seam_keys = nullptr) {
    SharedMesh m;
    m.mesh_id = id;
    m.V = static_cast<uint32_t>(positions.size() / 3);
    m.L = static_cast<uint32_t>(tri_loops.size());
    m.P = m.L / 3;
    // Zero on the seam-key path, where the caller passes no edges; BuildUniqueEdges then sets E
    // and refills both edges and seams.
    m.E = static_cast<uint32_t>(edges.size() / 2);
    MeshTopology3D* t = m.EditTopology();
    t->positions = std::move(positions);
    t->poly_sizes.assign(m.P, 3);
    t->loop_verts = std::move(tri_loops);
    t->edges = std::move(edges);
    m.uvs = std::move(uvs);
    m.seams = std::move(seams);
    // Has to be decided before the next line fills missing UVs with zeros, since the array no
    // longer shows afterwards that none were given.
    m.has_uvs = m.uvs.empty() ? 0 : 1;
    if (m.uvs.empty()) m.uvs.assign(size_t(m.L) * 2, 0.0f);
    if (seam_keys != nullptr) {
        BuildUniqueEdges(m, *seam_keys);  // seals the topology
    } else {
        m.SealTopology();
    }
    m.EnsureDefaultObjectInitialized();
    return m;
}

// Grid triangles of one quad by the common rule, with a UV per corner.
void PushQuad(std::vector<int32_t>& loops, int32_t v00, int32_t v01, int32_t v10, int32_t v11) {
    const int32_t t[6] = {v00, v01, v11, v00, v11, v10};
    loops.insert(loops.end(), t, t + 6);
}

// Edges of a grid of `cols` x `rows` quads over (cols + 1) vertices a row:
// horizontal, then vertical, then diagonal.
std::vector<int32_t> GridEdges(int32_t cols, int32_t rows) {
    const int32_t w = cols + 1;
    std::vector<int32_t> e;
    // Horizontal cols * (rows + 1), vertical (cols + 1) * rows and diagonal cols * rows edges, two
    // indices each: a 2 x 1 grid has 4 + 3 + 2 = 9 edges, so 18 entries.
    e.reserve(size_t(2) * size_t(3 * cols * rows + cols + rows));
    for (int32_t r = 0; r <= rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            e.push_back(r * w + c);
            e.push_back(r * w + c + 1);
        }
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c <= cols; ++c) {
            e.push_back(r * w + c);
            e.push_back(r * w + c + w);
        }
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            // The diagonal joins v00 to v11, the side that PushQuad's two triangles share; a
            // change of split there has to be made here too, or the list names edges no triangle
            // has.
            e.push_back(r * w + c);
            e.push_back(r * w + c + w + 1);
        }
    return e;
}

// Triangles of a vertex grid whose UVs are per vertex.
void GridTriangles(int32_t cols, int32_t rows, const std::vector<float>& vertex_uv, std::vector<int32_t>& loops,
                   std::vector<float>& uvs) {
    const int32_t w = cols + 1;
    loops.reserve(size_t(6) * size_t(cols) * size_t(rows));
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t v00 = r * w + c;
            PushQuad(loops, v00, v00 + 1, v00 + w, v00 + w + 1);
        }
    uvs.resize(loops.size() * 2);
    for (size_t l = 0; l < loops.size(); ++l) {
        uvs[2 * l] = vertex_uv[2 * size_t(loops[l])];
        uvs[2 * l + 1] = vertex_uv[2 * size_t(loops[l]) + 1];
    }
}

}  // namespace

SharedMesh SynthesizeHemisphere500Islands() {
    constexpr int32_t kRings = 126, kPerRing = 81;
    std::vector<float> pos(size_t(kRings) * kPerRing * 3);
    for (int32_t a = 0; a < kRings; ++a) {
        const double theta = (0.08 + 0.87 * a / 125.0) * kPi / 2.0;
        for (int32_t i = 0; i < kPerRing; ++i) {
            const double phi = 2.0 * kPi * i / 80.0;
            // Blocks of 5 rings by 4 columns alternate between radius 1.015 and 0.985. The clamps
            // put ring 125 and column 80 into the last blocks, 24 and 19, instead of starting new
            // ones.
            const int32_t R = std::min(a / 5, 24), Cb = std::min(i / 4, 19);
            const double f = ((R + Cb) % 2 == 1) ? 1.015 : 0.985;
            float* p = &pos[3 * size_t(a * kPerRing + i)];
            p[0] = float(f * std::sin(theta) * std::cos(phi));
            p[1] = float(f * std::sin(theta) * std::sin(phi));
            p[2] = float(f * std::cos(theta));
        }
    }
    std::vector<int32_t> loops;
    std::vector<float> uvs;
    std::unordered_set<uint64_t> seam_keys;
    loops.reserve(60000);
    uvs.reserve(120000);
    seam_keys.reserve(4500);
    for (int32_t r = 0; r < 125; ++r) {
        for (int32_t m = 0; m < 80; ++m) {
            const int32_t v00 = r * kPerRing + m, v01 = v00 + 1, v10 = v00 + kPerRing, v11 = v00 + kPerRing + 1;
            const int32_t R = r / 5, Cb = m / 4, lr = r % 5, lc = m % 4;
            // Islands fill 0.08 to 0.92 of their cell, which leaves a gap between neighbours: for
            // Cb = 0, u runs from 0.004 at c = 0 to 0.046 at c = 4, and the next island starts at
            // 0.054.
            auto u = [&](int32_t c) { return float((Cb + 0.08 + 0.84 * c / 4.0) * 0.05); };
            auto v = [&](int32_t rr) { return float((R + 0.08 + 0.168 * rr) * 0.04); };
            PushQuad(loops, v00, v01, v10, v11);
            // Corner order has to match the six indices PushQuad just appended: v00, v01, v11,
            // v00, v11, v10.
            const float q[12] = {u(lc), v(lr), u(lc + 1), v(lr), u(lc + 1), v(lr + 1),
                                 u(lc), v(lr), u(lc + 1), v(lr + 1), u(lc), v(lr + 1)};
            uvs.insert(uvs.end(), q, q + 12);
            // An inner border is reported from both sides and the set keeps one key; the tests for
            // lc == 3 and lr == 4 are what add the outermost column and row, which have no quad
            // beyond them.
            if (lc == 0) seam_keys.insert(UndirectedEdgeKey(uint32_t(v00), uint32_t(v10)));
            if (lc == 3) seam_keys.insert(UndirectedEdgeKey(uint32_t(v01), uint32_t(v11)));
            if (lr == 0) seam_keys.insert(UndirectedEdgeKey(uint32_t(v00), uint32_t(v01)));
            if (lr == 4) seam_keys.insert(UndirectedEdgeKey(uint32_t(v10), uint32_t(v11)));
        }
    }
    return MakeTriangleMesh(101, std::move(pos), std::move(loops), std::move(uvs), {}, {}, &seam_keys);
}

SharedMesh SynthesizeAnisotropicGrid() {
    constexpr int32_t kN = 500, kW = kN + 1;
    std::vector<float> pos(size_t(kW) * kW * 3), vuv(size_t(kW) * kW * 2);
    for (int32_t r = 0; r < kW; ++r) {
        for (int32_t c = 0; c < kW; ++c) {
            const double s = r / 500.0, t = c / 500.0;
            const size_t v = size_t(r * kW + c);
            pos[3 * v] = float(4.0 * t);
            pos[3 * v + 1] = float(s);
            pos[3 * v + 2] =
                float(0.32 * std::sin(3.0 * kPi * t) * std::cos(2.0 * kPi * s) + 0.14 * std::sin(7.0 * kPi * t + 5.0 * kPi * s));
            // The factors t * (1 - t) and s * (1 - s) vanish on the border, so the UV outline
            // stays a 1 x 0.25 rectangle. The amplitudes are small enough that u keeps rising with
            // t and v with s.
            vuv[2 * v] = float(t + 0.06 * std::sin(2.0 * kPi * s) * t * (1.0 - t));
            vuv[2 * v + 1] = float(0.25 * s + 0.02 * std::sin(2.0 * kPi * t) * s * (1.0 - s));
        }
    }
    std::vector<int32_t> loops;
    std::vector<float> uvs;
    GridTriangles(kN, kN, vuv, loops, uvs);
    std::vector<int32_t> edges = GridEdges(kN, kN);
    std::vector<uint8_t> seams(edges.size() / 2, 0);
    return MakeTriangleMesh(102, std::move(pos), std::move(loops), std::move(uvs), std::move(edges),
                            std::move(seams));
}

SharedMesh SynthesizeSliverInvertedStress(bool inverted) {
    constexpr int32_t kN = 160, kW = kN + 1;
    std::vector<double> y(kW, 0.0);
    for (int32_t k = 1; k <= kN; ++k) {
        const bool sliver = k == 40 || k == 80 || k == 120;
        // Vertex rows 40, 80 and 120 sit about 0.0000055 above the row before them instead of
        // 0.00625, which flattens quad rows 39, 79 and 119.
        y[size_t(k)] = y[size_t(k - 1)] + (sliver ? 0.00625 * 0.000873 : 0.00625);
    }
    const double last = std::max(y[kN], 1e-9);
    for (double& v : y) v /= last;
    std::vector<float> pos(size_t(kW) * kW * 3), vuv(size_t(kW) * kW * 2);
    for (int32_t r = 0; r < kW; ++r) {
        for (int32_t c = 0; c < kW; ++c) {
            const size_t v = size_t(r * kW + c);
            const double x = c / 160.0;
            pos[3 * v] = float(x);
            pos[3 * v + 1] = float(y[size_t(r)]);
            pos[3 * v + 2] = float(0.08 * std::sin(4.0 * kPi * x) * std::sin(3.0 * kPi * y[size_t(r)]));
            vuv[2 * v] = float(x);
            vuv[2 * v + 1] = float(y[size_t(r)]);
            // The shift is 3.5 columns of 0.00625: column 104 moves from u = 0.65 to 0.671875,
            // past column 105 at 0.65625, so triangles between them turn over. Positions and edges
            // are the same for both values of `inverted`.
            if (inverted && r >= 100 && r <= 104 && c >= 100 && c <= 104) vuv[2 * v] += 0.021875f;
        }
    }
    std::vector<int32_t> loops;
    std::vector<float> uvs;
    GridTriangles(kN, kN, vuv, loops, uvs);
    std::vector<int32_t> edges = GridEdges(kN, kN);
    std::vector<uint8_t> seams(edges.size() / 2, 0);
    return MakeTriangleMesh(103, std::move(pos), std::move(loops), std::move(uvs), std::move(edges),
                            std::move(seams));
}

}  // namespace vesk_uv
