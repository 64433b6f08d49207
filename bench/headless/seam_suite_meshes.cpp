// The two meshes only the seam suite builds: the creased organic torus and
// the chiseled high-poly rock.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "bench/headless/test_mesh_assembly.h"
#include "bench/headless/test_meshes.h"
#include "core/selection/selection_state.h"

namespace vesk_uv {

namespace {

constexpr double kPi = std::numbers::pi;

// A plane given by its unit normal and its distance from the origin along that normal.
struct ChiselPlane {
    double n[3];
    double offset;
};

// Loop normals averaged over the loops of the same vertex whose face normal
// lies within 35 degrees of the loop's own face.
void ComputeSplitNormals(SharedMesh& mesh) {
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    // The record may be copied here (the selection can share it), so every
    // read below goes through the edited one.
    MeshTopology3D& t = *mesh.EditTopology();
    const std::vector<float>& pos = t.positions;
    const std::vector<int32_t>& lv = t.loop_verts;
    std::vector<float> face(size_t(mesh.P) * 3, 0.0f);
    for (uint32_t p = 0; p < mesh.P; ++p) {
        // The face normal comes from the first three corners, so a polygon needs at least three
        // loops.
        const uint32_t f = sel.poly_loop_offsets[p];
        const float* q0 = &pos[size_t(lv[f]) * 3];
        const float* q1 = &pos[size_t(lv[f + 1]) * 3];
        const float* q2 = &pos[size_t(lv[f + 2]) * 3];
        const float a[3] = {q1[0] - q0[0], q1[1] - q0[1], q1[2] - q0[2]};
        const float b[3] = {q2[0] - q0[0], q2[1] - q0[1], q2[2] - q0[2]};
        const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        // The floor avoids dividing by zero: a face with no area gets a zero normal, passes no
        // angle test, and leaves zero normals on its own loops.
        const float len = std::max(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-20f);
        for (int c = 0; c < 3; ++c) face[size_t(p) * 3 + size_t(c)] = n[c] / len;
    }
    const float cos35 = 0.8191519975662231f;
    t.loop_normals.assign(size_t(mesh.L) * 3, 0.0f);
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const float* fp = &face[size_t(p) * 3];
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l) {
            const uint32_t v = uint32_t(lv[l]);
            // A vertex without a valid loop range is skipped, and its loops keep the zero normal
            // assigned above.
            if (v + 1 >= sel.vert_loop_offsets.size() || sel.vert_loop_offsets[v] > sel.vert_loop_offsets[v + 1] ||
                sel.vert_loop_offsets[v + 1] > sel.vert_loops.size())
                continue;
            float s[3] = {0, 0, 0};
            for (const uint32_t l2 : sel.GetVertLoops(v)) {
                const float* fq = &face[size_t(sel.loop_poly[l2]) * 3];
                // Each neighbour is compared with the loop's own face, not with the running sum,
                // so the choice does not depend on loop order. Faces meeting at 30 degrees (cosine
                // 0.866) are blended, while at 40 degrees (0.766) they keep separate normals.
                if (fq[0] * fp[0] + fq[1] * fp[1] + fq[2] * fp[2] >= cos35)
                    for (int c = 0; c < 3; ++c) s[c] += fq[c];
            }
            const float len = std::max(std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]), 1e-20f);
            for (int c = 0; c < 3; ++c) t.loop_normals[size_t(l) * 3 + size_t(c)] = s[c] / len;
        }
    }
    mesh.SealTopology();
}

}  // namespace

void BuildCreasedOrganicTorus(SharedMesh& mesh) {
    mesh = SharedMesh();
    MeshTopology3D& t = *mesh.EditTopology();
    constexpr uint32_t kRings = 96, kSegs = 48;
    for (uint32_t e = 0; e < kRings; ++e) {
        const double th = 2.0 * kPi * e / kRings;
        // The tube radius swells and shrinks three times around the ring, between 0.28 and 0.44.
        // With the lobes added below it stays under 0.57, well short of 1.35, so the hole remains
        // open.
        const double r = 0.36 * (1.0 + 0.22 * std::cos(3.0 * th));
        for (uint32_t i = 0; i < kSegs; ++i) {
            const double phi = 2.0 * kPi * i / kSegs;
            const double rho = r * (1.0 + 0.28 * std::cos(3.0 * phi));
            const double w = 1.35 + rho * std::cos(phi);
            t.positions.insert(t.positions.end(),
                               {float(w * std::cos(th)), float(w * std::sin(th)), float(rho * std::sin(phi))});
        }
    }
    for (uint32_t e = 0; e < kRings; ++e)
        for (uint32_t i = 0; i < kSegs; ++i) {
            // The wrap joins the last ring and segment to the first. The index e * kSegs + i
            // relies on the vertices having been added ring by ring above.
            const uint32_t e2 = (e + 1) % kRings, i2 = (i + 1) % kSegs;
            AppendPolygon(t, {e * kSegs + i, e2 * kSegs + i, e2 * kSegs + i2, e * kSegs + i2});
        }
    FinishTestMesh(mesh);
}

// Projects the six N x N faces of a cube outward, shapes the radius with planes and noise, and
// splits each cell in two. At a resolution of 136 this gives 6 * 136 * 136 * 2 = 221,952
// triangles.
void BuildChiseledSculptedRockHighPoly(SharedMesh& mesh, uint32_t resolution, bool split_normals) {
    mesh = SharedMesh();
    MeshTopology3D& t = *mesh.EditTopology();
    const uint32_t N = resolution;
    ChiselPlane planes[18];
    for (int i = 0; i < 18; ++i) {
        // Heights are taken at the middle of 18 equal slices, from 0.944 down to -0.944, so rho
        // stays above zero. The offsets below lie between 0.57 and 0.99.
        const double z = 1.0 - 2.0 * (i + 0.5) / 18.0, rho = std::sqrt(1.0 - z * z), th = 2.399963229728653 * i;
        planes[i] = {{rho * std::cos(th), rho * std::sin(th), z},
                     0.78 + 0.14 * std::sin(3.7 * i + 0.9) + 0.07 * std::cos(2.1 * i)};
    }
    // A closed cube grid has 6 * N * N + 2 distinct points, 110,978 for N = 136, which stays
    // within the count passed here.
    WeldedVertices weld(t, 2.0, 16384.0, size_t(6) * N * N + 16);
    auto vertex = [&](uint32_t f, uint32_t i, uint32_t j) {
        const double u = 2.0 * i / N - 1.0, v = 2.0 * j / N - 1.0;
        double c[3];
        switch (f) {
            case 0: c[0] = 1, c[1] = u, c[2] = v; break;
            case 1: c[0] = -1, c[1] = -u, c[2] = v; break;
            case 2: c[0] = -u, c[1] = 1, c[2] = v; break;
            case 3: c[0] = u, c[1] = -1, c[2] = v; break;
            case 4: c[0] = u, c[1] = v, c[2] = 1; break;
            default: c[0] = -u, c[1] = v, c[2] = -1; break;
        }
        // The jitter is hashed from the vertex index rather than drawn from a random generator, so
        // repeated builds give the same rock.
        const uint32_t k = uint32_t(t.positions.size() / 3);
        const uint32_t h = k * 747796405u - 1403630843u;
        const uint32_t w = ((h >> ((h >> 28) + 4u)) ^ h) * 277803737u;
        const uint32_t o = (w >> 22) ^ w;
        const uint32_t g = o * 1597334677u;
        // Each offset is at most 0.21 of a cell, so two neighbouring grid points cannot trade
        // places.
        const double jy = (double(w >> 16) / 65535.0 - 0.5) * 0.42;
        const double jx = (double(w & 0xFFFFu) / 65535.0 - 0.5) * 0.42;
        const double jz = (double(g & 0xFFFFu) / 65535.0 - 0.5) * 0.42;
        const double m = double(g >> 16) / 65535.0 - 0.5;
        const double p[3] = {c[0] + jx * (2.0 / N), c[1] + jy * (2.0 / N), c[2] + jz * (2.0 / N)};
        const double len = std::max(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1e-12);
        const double dx = p[0] / len, dy = p[1] / len, dz = p[2] / len;
        double r = 1.18 * (1.0 + 0.16 * dx - 0.11 * dz + 0.12 * std::sin(2.0 * dx + 2.5 * dy) * std::cos(2.2 * dz));
        for (const ChiselPlane& pl : planes) {
            // The floor handles directions pointing along or away from the plane. It puts the hit
            // distance at 3.1 or more, beyond the largest base radius of about 1.64, so such
            // planes never cut.
            const double cc = std::max(dx * pl.n[0] + dy * pl.n[1] + dz * pl.n[2], 0.18);
            const double s = pl.offset / cc;
            // The nearest plane wins, with an extra dip where it barely undercuts the current
            // surface. The dip is close to 0.022 for a tiny difference and 0.0036 for a difference
            // of 0.1, which carves a groove along the creases.
            if (s < r) r = s - 0.022 * std::exp(-180.0 * (r - s) * (r - s));
        }
        r += 0.0032 * std::sin(31.0 * dx - 29.0 * dy + 37.0 * dz) + 0.0018 * std::cos(67.0 * dx + 59.0 * dy - 71.0 * dz) +
             0.0014 * m;
        // Only a miss creates the vertex, so the jitter above is computed for
        // the index the new vertex would get and used only then.
        return weld.FindOrAddKeyed(c[0], c[1], c[2], 1.25 * r * dx, 0.95 * r * dy, 0.85 * r * dz);
    };
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t j = 0; j < N; ++j)
            for (uint32_t i = 0; i < N; ++i) {
                // The order of these calls decides the vertex numbers, and through them the
                // jitter. Reordering them would produce a different rock.
                const uint32_t a = vertex(f, i, j), b = vertex(f, i + 1, j);
                const uint32_t c = vertex(f, i + 1, j + 1), d = vertex(f, i, j + 1);
                // The multipliers are odd, so the lowest bit is simply the parity of i + f + j and
                // the diagonals alternate like a checkerboard. For i = 2, f = 0, j = 1 it is 1,
                // and the cell is cut from a to c.
                if (((i * 0x466F45Du) ^ (f * 0x4F9FFB7u) ^ (j * 0x127409Fu)) & 1u) {
                    AppendPolygon(t, {a, b, c});
                    AppendPolygon(t, {a, c, d});
                } else {
                    AppendPolygon(t, {a, b, d});
                    AppendPolygon(t, {b, c, d});
                }
            }
    FinishTestMesh(mesh);
    if (split_normals) ComputeSplitNormals(mesh);
}

}  // namespace vesk_uv
