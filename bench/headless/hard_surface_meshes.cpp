// The machined shapes of the seam suite: sharp box, beveled box, chamfered
// L-bracket, beveled-cap cylinder and plate with a hole.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/headless/test_mesh_assembly.h"
#include "bench/headless/test_meshes.h"

namespace vesk_uv {

namespace {

constexpr double kPi = std::numbers::pi;

// Appends a polygon turned to face away from the origin (the box is centred
// there), split into (0, 1, 2) and (0, 2, 3) when asked.
void AddOrientedPolygon(MeshTopology3D& t, std::vector<uint32_t> v, bool triangulate) {
    if (v.size() < 3) return;
    auto at = [&](uint32_t i, int c) { return t.positions[size_t(i) * 3 + size_t(c)]; };
    double s[3] = {0, 0, 0};
    for (const uint32_t i : v)
        for (int c = 0; c < 3; ++c) s[c] += double(at(i, c));
    const float e1[3] = {at(v[1], 0) - at(v[0], 0), at(v[1], 1) - at(v[0], 1), at(v[1], 2) - at(v[0], 2)};
    const float e2[3] = {at(v[2], 0) - at(v[0], 0), at(v[2], 1) - at(v[0], 1), at(v[2], 2) - at(v[0], 2)};
    const double n[3] = {double(e1[1]) * e2[2] - double(e1[2]) * e2[1], double(e1[2]) * e2[0] - double(e1[0]) * e2[2],
                         double(e1[0]) * e2[1] - double(e1[1]) * e2[0]};
    // Reversing also moves the start corner, and with it the diagonal of a split quad: corners
    // 0,1,2,3 split along 0-2, but after reversal the order is 3,2,1,0 and the split runs along
    // 3-1.
    if (s[0] * n[0] + s[1] * n[1] + s[2] * n[2] < 0.0) std::reverse(v.begin(), v.end());
    if (triangulate && v.size() == 4) {
        AppendPolygon(t, {v[0], v[1], v[2]});
        AppendPolygon(t, {v[0], v[2], v[3]});
        return;
    }
    // Triangles land here even when triangulate is set. Size and corners must be appended
    // together, because loop_verts is one flat run whose polygon boundaries exist only as the
    // running sum of poly_sizes.
    t.poly_sizes.push_back(int32_t(v.size()));
    for (const uint32_t i : v) t.loop_verts.push_back(int32_t(i));
}

}  // namespace

// Builds a box with half extents 1.2, 1.0 and 0.8 from six n by n grids, 6*n*n quads in all.
// Neighbouring faces compute their common border points separately, and the weld lookup is what
// joins them into one surface. With n = 0 the mesh is still reset and finished, only without
// polygons.
void BuildSharpSubdividedBox(SharedMesh& mesh, uint32_t n) {
    mesh = SharedMesh();
    MeshTopology3D& t = *mesh.EditTopology();
    WeldedVertices weld(t, 4.0, 8192.0);
    auto point = [&](uint32_t f, uint32_t k, uint32_t j) {
        // s and u run from -1 to 1 over the face grid. The signs in each case are chosen so that
        // the s direction crossed with the u direction points out of the box: face 1 runs s
        // towards -y and u towards +z, and their cross product is -x. Flipping one sign turns that
        // whole face inside out, as no orientation test follows here.
        const double s = 2.0 * k / n - 1.0, u = 2.0 * j / n - 1.0;
        switch (f) {
            case 0: return weld.FindOrAdd(1.2, s, 0.8 * u);
            case 1: return weld.FindOrAdd(-1.2, -s, 0.8 * u);
            case 2: return weld.FindOrAdd(-1.2 * s, 1.0, 0.8 * u);
            case 3: return weld.FindOrAdd(1.2 * s, -1.0, 0.8 * u);
            case 4: return weld.FindOrAdd(1.2 * s, u, 0.8);
            default: return weld.FindOrAdd(-1.2 * s, u, -0.8);
        }
    };
    // The n > 0 condition keeps the divisions by n inside point from being reached with zero.
    for (uint32_t f = 0; f < 6 && n > 0; ++f)
        for (uint32_t j = 1; j <= n; ++j)
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t a = point(f, k, j - 1), b = point(f, k + 1, j - 1);
                const uint32_t c = point(f, k + 1, j), d = point(f, k, j);
                AppendPolygon(t, {a, b, c, d});
            }
    FinishTestMesh(mesh);
}

// hx, hy and hz reach to the centres of the rounding, so the outer half extents are hx + r, hy + r
// and hz + r. Three kinds of piece make up the surface: 6*n*n panel quads, 12*n*segs band quads
// and 8*segs*segs corner triangles. They share no indices by construction and are joined only
// through the weld, so their border points must agree in position.
void BuildBeveledBox(SharedMesh& mesh, uint32_t n, uint32_t segs, double hx, double hy, double hz, double r,
                     bool triangulate) {
    mesh = SharedMesh();
    MeshTopology3D& t = *mesh.EditTopology();
    WeldedVertices weld(t, 8.0, 16384.0);
    const double h[3] = {hx, hy, hz};
    const double signs[2] = {-1.0, 1.0};
    auto add = [&](const double p[3]) { return weld.FindOrAdd(p[0], p[1], p[2]); };

    // Face panels.
    for (int A = 0; A < 3; ++A) {
        // B and C follow A cyclically, so one body serves all three axes; A = 1 gives B = 2 and C
        // = 0.
        const int B = (A + 1) % 3, C = (A + 2) % 3;
        for (const double s : signs) {
            auto grid = [&](uint32_t j, uint32_t k) {
                double p[3];
                // The panel sits r outside the inner box but spans only -h to h sideways, which
                // leaves the strip along each edge for the bands.
                p[A] = s * (h[A] + r);
                p[B] = -h[B] + 2.0 * h[B] * j / n;
                p[C] = -h[C] + 2.0 * h[C] * k / n;
                return add(p);
            };
            for (uint32_t j = 0; j < n; ++j)
                for (uint32_t k = 0; k < n; ++k)
                    AddOrientedPolygon(t, {grid(j, k), grid(j + 1, k), grid(j + 1, k + 1), grid(j, k + 1)},
                                       triangulate);
        }
    }
    // Edge bands.
    for (int A = 0; A < 3; ++A) {
        const int B = (A + 1) % 3, C = (A + 2) % 3;
        for (const double sb : signs)
            for (const double sc : signs) {
                auto band = [&](uint32_t k, uint32_t i) {
                    // The angle sweeps a quarter turn from the B panel to the C panel. At i = 0
                    // the point lies at h[B] + r and h[C], on the border of the B panel, and at i
                    // = segs the roles are swapped, up to rounding in the cosine.
                    const double th = i * (kPi / 2.0) / segs;
                    double p[3];
                    p[A] = -h[A] + 2.0 * h[A] * k / n;
                    p[B] = sb * (h[B] + r * std::cos(th));
                    p[C] = sc * (h[C] + r * std::sin(th));
                    return add(p);
                };
                for (uint32_t k = 0; k < n; ++k)
                    for (uint32_t i = 0; i < segs; ++i)
                        AddOrientedPolygon(t, {band(k, i), band(k + 1, i), band(k + 1, i + 1), band(k, i + 1)},
                                           triangulate);
            }
    }
    // Corner patches.
    for (const double sx : signs)
        for (const double sy : signs)
            for (const double sz : signs) {
                // The three indices must add up to segs. On a patch border one index is 0 and the
                // other two give the sine and cosine of one angle, so the direction already has
                // length 1 and the point falls on the arc of the adjoining band. Inside the patch
                // the division by len pushes the point out onto the sphere of radius r.
                auto corner = [&](uint32_t a, uint32_t b, uint32_t c) {
                    const double d[3] = {sx * std::sin(a * kPi / (2.0 * segs)), sy * std::sin(b * kPi / (2.0 * segs)),
                                         sz * std::sin(c * kPi / (2.0 * segs))};
                    const double len = std::max(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-18);
                    const double p[3] = {sx * hx + r * d[0] / len, sy * hy + r * d[1] / len, sz * hz + r * d[2] / len};
                    return add(p);
                };
                for (uint32_t a = 0; a < segs; ++a) {
                    // Row a holds m upward triangles and m - 1 downward ones. For segs = 2 the
                    // rows give 3 and 1, which is segs squared.
                    const uint32_t m = segs - a;
                    for (uint32_t i = 0; i < m; ++i) {
                        AddOrientedPolygon(t, {corner(a, i, m - i), corner(a + 1, i, m - 1 - i), corner(a, i + 1, m - 1 - i)},
                                           triangulate);
                        // Leaves out the downward triangle at the end of the row, where i = m - 1
                        // and the unsigned m - 2 - i would wrap.
                        if (a + i + 1 <= segs - 1)
                            AddOrientedPolygon(t,
                                               {corner(a + 1, i, m - 1 - i), corner(a + 1, i + 1, m - 2 - i),
                                                corner(a, i + 1, m - 1 - i)},
                                               triangulate);
                    }
                }
            }
    FinishTestMesh(mesh);
}

// Sweeps a 12-point outline in the x-z plane through seven stations along y, then closes each end
// with a fan. Vertex numbers are fixed by the order of appending: rings take 0 to 83, the end
// centres 84 and 85.
void BuildChamferedLBracket(SharedMesh& mesh) {
    mesh = SharedMesh();
    MeshTopology3D& t = *mesh.EditTopology();
    constexpr int kN = 12;
    // The outline runs counter-clockwise in (x, z), so the left normal of each edge points into
    // the material. The inset and the winding of walls and caps both depend on this direction.
    const double profile[kN][2] = {{0.075, 0},    {2.025, 0},    {2.1, 0.075}, {2.1, 0.575}, {2.025, 0.65}, {0.725, 0.65},
                                   {0.65, 0.725}, {0.65, 1.925}, {0.575, 2.0}, {0.075, 2.0}, {0, 1.925},    {0, 0.075}};
    double inset[kN][2];
    auto left_normal = [&](int from, int to, double out[2]) {
        const double dx = profile[to][0] - profile[from][0], dy = profile[to][1] - profile[from][1];
        const double len = std::sqrt(dx * dx + dy * dy);
        out[0] = -dy / len;
        out[1] = dx / len;
    };
    for (int i = 0; i < kN; ++i) {
        double nin[2], nout[2];
        left_normal((i + kN - 1) % kN, i, nin);
        left_normal(i, (i + 1) % kN, nout);
        // Adding both edge normals times d / (1 + their dot product) moves a corner to distance d
        // = 0.06 from both edges. Every corner here turns by 45 degrees, so f is about 0.0351, and
        // (0.075, 0) moves to about (0.0999, 0.06). The floor of 0.25 would limit f at a very
        // sharp corner.
        const double f = 0.06 / std::max(1.0 + nin[0] * nout[0] + nin[1] * nout[1], 0.25);
        inset[i][0] = profile[i][0] + (nin[0] + nout[0]) * f;
        inset[i][1] = profile[i][1] + (nin[1] + nout[1]) * f;
    }
    const double stations[7] = {-0.75, -0.69, -0.345, 0.0, 0.345, 0.69, 0.75};
    for (int c = 0; c < 7; ++c) {
        // The end rings use the inset outline. They lie 0.06 beyond their neighbours in y and 0.06
        // inwards, which gives a 45-degree chamfer around both ends.
        const auto& pts = (c == 0 || c == 6) ? inset : profile;
        for (int i = 0; i < kN; ++i) {
            t.positions.push_back(float(pts[i][0]));
            t.positions.push_back(float(stations[c]));
            t.positions.push_back(float(pts[i][1]));
        }
    }
    // The centre must lie in the elbow of the L, which sees the whole outline; a fan from a point
    // out in one arm would cross the notch.
    for (const double y : {-0.75, 0.75}) {
        t.positions.push_back(0.33f);
        t.positions.push_back(float(y));
        t.positions.push_back(0.33f);
    }
    for (uint32_t c = 0; c < 6; ++c)
        for (uint32_t i = 0; i < kN; ++i) {
            const uint32_t i2 = (i + 1) % kN;
            AppendPolygon(t, {12 * c + i, 12 * c + 12 + i, 12 * c + 12 + i2, 12 * c + i2});
        }
    for (uint32_t i = 0; i < kN; ++i) {
        const uint32_t i2 = (i + 1) % kN;
        // The two fans wind in opposite directions so that one faces -y and the other +y; 72 is
        // the start of the last ring.
        AppendPolygon(t, {84, i, i2});
        AppendPolygon(t, {85, 72 + i2, 72 + i});
    }
    FinishTestMesh(mesh);
}

// Revolves a (radius, z) profile around the z axis. The profile climbs from the inner ring of the
// bottom cap to that of the top cap and has K = 3 + 2*bevel_segs + wall_segs points, giving K*S
// ring vertices and then two cap centres. With sectors = 4 and one segment each, K is 6 and the
// centres are 24 and 25.
void BuildCylinderWithBeveledCaps(SharedMesh& mesh, uint32_t sectors, uint32_t wall_segs, uint32_t bevel_segs,
                                  bool quad_walls) {
    mesh = SharedMesh();
    MeshTopology3D& t = *mesh.EditTopology();
    std::vector<std::array<double, 2>> prof = {{0.252, -1.15}, {0.72, -1.15}};
    const double q = kPi / 2.0;
    // Each run starts at 1 because its step 0 would repeat the last point already in the profile,
    // here (0.72, -1.15), and make a ring of zero-area faces.
    for (uint32_t k = 1; k <= bevel_segs; ++k)
        prof.push_back({0.72 + 0.13 * std::sin(k * q / bevel_segs), -1.02 - 0.13 * std::cos(k * q / bevel_segs)});
    for (uint32_t i = 1; i <= wall_segs; ++i) prof.push_back({0.85, -1.02 + 2.04 * i / wall_segs});
    for (uint32_t k = 1; k <= bevel_segs; ++k)
        prof.push_back({0.72 + 0.13 * std::cos(k * q / bevel_segs), 1.02 + 0.13 * std::sin(k * q / bevel_segs)});
    prof.push_back({0.252, 1.15});
    const uint32_t K = uint32_t(prof.size()), S = sectors;
    for (uint32_t c = 0; c < K; ++c)
        for (uint32_t j = 0; j < S; ++j) {
            const double th = 2.0 * kPi * j / S;
            t.positions.push_back(float(prof[c][0] * std::cos(th)));
            t.positions.push_back(float(prof[c][0] * std::sin(th)));
            t.positions.push_back(float(prof[c][1]));
        }
    for (const float z : {-1.15f, 1.15f}) {
        t.positions.push_back(0.0f);
        t.positions.push_back(0.0f);
        t.positions.push_back(z);
    }
    for (uint32_t j = 0; j < S; ++j) {
        const uint32_t j2 = (j + 1) % S;
        AppendPolygon(t, {K * S, j2, j});
        AppendPolygon(t, {K * S + 1, (K - 1) * S + j, (K - 1) * S + j2});
    }
    for (uint32_t c = 0; c + 1 < K; ++c)
        for (uint32_t j = 0; j < S; ++j) {
            const uint32_t j2 = (j + 1) % S;
            const uint32_t a = c * S + j, b = c * S + j2, cc = (c + 1) * S + j2, d = (c + 1) * S + j;
            // The choice covers every band between rings, including bevels and the flat cap rings;
            // the centre fans are triangles either way.
            if (quad_walls) {
                AppendPolygon(t, {a, b, cc, d});
            } else {
                AppendPolygon(t, {a, b, cc});
                AppendPolygon(t, {a, cc, d});
            }
        }
    FinishTestMesh(mesh);
}

// Builds a flat 3 by 2 plate around a hole of radius 0.35 as rings that blend from the circle to
// the rectangle. All rings use the same N angles, so equal positions in neighbouring rings join
// directly.
void BuildFlatPlateWithCircularHole(SharedMesh& mesh, bool skinny) {
    mesh = SharedMesh();
    MeshTopology3D& t = *mesh.EditTopology();
    const uint32_t U = skinny ? 88 : 48;
    std::vector<double> angles;
    for (uint32_t i = 0; i < U; ++i) angles.push_back(2.0 * kPi * i / U);
    // These are the directions of the four plate corners, where the tangent is 1 / 1.5 in size.
    // Without them the outer ring would cut straight across the corners.
    for (const double a : {0.5880026035475675, 2.5535900500422257, 3.7295952571373605, 5.695182703632018})
        angles.push_back(a);
    std::sort(angles.begin(), angles.end());
    std::vector<double> kept;
    for (const double a : angles)
        if (kept.empty() || a - kept.back() > 1e-4) kept.push_back(a);
    if (kept.size() > 1 && 2.0 * kPi - kept.back() + kept.front() <= 1e-4) kept.pop_back();
    const uint32_t N = uint32_t(kept.size());
    const std::vector<double> fractions =
        skinny ? std::vector<double>{0, 0.0018, 0.52, 0.9982, 1.0} : std::vector<double>{0, 0.33, 0.67, 1.0};
    for (const double f : fractions)
        for (const double phi : kept) {
            // Distance from the centre to the rectangle along phi, the nearer of the horizontal
            // and vertical side. At phi = 0 the floor turns the first term into 1e9, and the
            // result is 1.5.
            const double D = std::min(1.0 / std::max(std::fabs(std::sin(phi)), 1e-9),
                                      1.5 / std::max(std::fabs(std::cos(phi)), 1e-9));
            // At phi = 0 and f = 0.33 this gives 0.33 * 1.5 + 0.67 * 0.35 = 0.7295. The skinny
            // fraction 0.0018 leaves a strip only about 0.002 wide there.
            const double R = f * D + (1.0 - f) * 0.35;
            t.positions.push_back(float(R * std::cos(phi)));
            t.positions.push_back(float(R * std::sin(phi)));
            t.positions.push_back(0.0f);
        }
    for (uint32_t r = 0; r + 1 < fractions.size(); ++r)
        for (uint32_t j = 0; j < N; ++j) {
            const uint32_t j2 = (j + 1) % N;
            const uint32_t a = r * N + j, b = (r + 1) * N + j, c = (r + 1) * N + j2, d = r * N + j2;
            if (!skinny) {
                AppendPolygon(t, {a, b, c, d});
            } else if ((j + r) % 2 == 1) {
                AppendPolygon(t, {a, b, c});
                AppendPolygon(t, {a, c, d});
            } else {
                AppendPolygon(t, {a, b, d});
                AppendPolygon(t, {d, b, c});
            }
        }
    FinishTestMesh(mesh);
}

}  // namespace vesk_uv
