// Seam placement measures and the suite's mesh transforms.
#include "bench/headless/seam_measures.h"

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "bench/headless/mesh_positions.h"
#include "bench/headless/test_mesh_assembly.h"
#include "core/selection/selection_state.h"

namespace vesk_uv {

namespace {

using V3 = std::array<double, 3>;

V3 Sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
uint64_t Gcd(uint64_t a, uint64_t b) { return std::gcd(a, b); }

// The first number from `from` upwards that shares no factor with `count`: from 7919, a count of
// 7919 gives 7920, while a count of 10 keeps 7919. `count` must not be 0, since gcd(s, 0) is s and
// the loop would not end.
uint64_t CoprimeStride(uint64_t from, uint64_t count) {
    uint64_t s = from;
    while (Gcd(s, count) != 1) ++s;
    return s;
}

}  // namespace

SeamPlacementQuality EvaluateSeamPlacementQuality(const SharedMesh& mesh, const SelectionState& sel,
                                                  uint32_t min_faces) {
    SeamPlacementQuality q;
    if (mesh.P == 0 || mesh.E == 0 || mesh.positions == nullptr || mesh.edges == nullptr) return q;
    const uint32_t P = mesh.P;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    auto visible = [&](uint32_t p) { return mesh.all_objects_visible || mesh.IsPolyVisible(p); };
    // Polygons that are hidden or have fewer than three corners keep these defaults. A visible
    // polygon whose first three corners are collinear gets a centroid but keeps the +z normal.
    std::vector<V3> centroid(P, V3{0, 0, 0}), normal(P, V3{0, 0, 1});
    double area = 0.0;
    for (uint32_t p = 0; p < P; ++p) {
        if (!visible(p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
        const uint32_t f = sel.poly_loop_offsets[p], k = sel.poly_loop_offsets[p + 1] - f;
        if (k <= 2) continue;
        V3 c{0, 0, 0};
        for (uint32_t i = 0; i < k; ++i) {
            const V3 x = PositionD(mesh, uint32_t(lv[f + i]));
            for (int d = 0; d < 3; ++d) c[d] += x[d];
        }
        for (int d = 0; d < 3; ++d) c[d] /= k;
        centroid[p] = c;
        const V3 n = Cross(FloatDiff(mesh, uint32_t(lv[f]), uint32_t(lv[f + 1])),
                           FloatDiff(mesh, uint32_t(lv[f]), uint32_t(lv[f + 2])));
        const double len = Norm(n);
        // Counts all k - 2 fan triangles as large as the first. That is exact for triangles and
        // parallelograms (a unit square gives 0.5 * 1 * 2 = 1) and an estimate for other shapes.
        area += 0.5 * len * (k - 2);
        if (len > 1e-24) normal[p] = {n[0] / len, n[1] / len, n[2] / len};
    }
    for (int pass = 0; pass < 3; ++pass) {
        // Sums go into a copy while `normal` is only read, so within a pass the order of the edges
        // does not steer the smoothing. Starting from the copy gives a polygon's own normal the
        // same weight as each neighbour's, and each pass lets a normal reach one polygon further.
        std::vector<V3> b = normal;
        for (uint32_t e = 0; e < mesh.E; ++e) {
            uint32_t p0 = 0, p1 = 0;
            if (!EdgePolygons(sel, e, p0, p1) || p0 >= P || p1 >= P || !visible(p0) || !visible(p1)) continue;
            for (int d = 0; d < 3; ++d) {
                b[p0][d] += normal[p1][d];
                b[p1][d] += normal[p0][d];
            }
        }
        for (uint32_t p = 0; p < P; ++p) {
            const double len = Norm(b[p]);
            if (len > 1e-18) normal[p] = {b[p][0] / len, b[p][1] / len, b[p][2] / len};
        }
    }
    const double L = std::sqrt(std::max(area, 1e-30) / (4.0 * std::numbers::pi));
    const std::vector<int32_t>& edges = *mesh.edges;
    for (uint32_t e = 0; e < mesh.E && e < mesh.seams.size(); ++e) {
        if (mesh.seams[e] == 0) continue;
        uint32_t p0 = 0, p1 = 0;
        if (!EdgePolygons(sel, e, p0, p1) || p0 >= P || p1 >= P || !visible(p0) || !visible(p1)) continue;
        const V3 d = FloatDiff(mesh, uint32_t(edges[2 * size_t(e)]), uint32_t(edges[2 * size_t(e) + 1]));
        const double len = Norm(d);
        if (len <= 1e-12) continue;
        const V3 t = {d[0] / len, d[1] / len, d[2] / len};
        const V3 dc = Sub(centroid[p1], centroid[p0]);
        const double along = Dot(t, dc);
        const V3 w = {dc[0] - along * t[0], dc[1] - along * t[1], dc[2] - along * t[2]};
        // `w` is the step between the centroids with its part along the edge removed, and kappa is
        // the turn of the normal per unit of that step, times L. On a sphere of radius R the
        // normal turns by w / R and L equals R, so kappa is about 1 and counts as neither valley
        // nor ridge. Normals that lean towards each other make it negative. Swapping p0 and p1
        // flips both factors and changes nothing. The floor keeps the division finite when `w`
        // vanishes.
        const double kappa = Dot(Sub(normal[p1], normal[p0]), w) * L / std::max(Dot(w, w), 1e-24);
        q.total_length += len;
        if (kappa < -0.1)
            q.valley_length += len;
        else if (kappa > 1.35)
            q.ridge_length += len;
    }
    for (const std::vector<uint32_t>& island : sel.island_polys) {
        uint32_t count = 0;
        for (const uint32_t p : island)
            if (p < P && visible(p)) ++count;
        // An island with no visible polygon has a count of 0 and is not a micro island.
        if (count >= 1 && count < min_faces) ++q.micro_islands;
    }
    return q;
}

std::array<double, 3> PolygonFanNormal(const SelectionState& sel, const SharedMesh& mesh, uint32_t polygon) {
    if (size_t(polygon) + 1 >= sel.poly_loop_offsets.size()) return {0, 0, 1};
    const uint32_t f = sel.poly_loop_offsets[polygon], k = sel.poly_loop_offsets[polygon + 1] - f;
    if (k <= 2) return {0, 0, 1};
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const V3 p0 = PositionD(mesh, uint32_t(lv[f]));
    V3 n{0, 0, 0};
    // Summing the cross products of the whole fan weights each triangle by its area, so a polygon
    // whose first three corners are collinear still gets its direction from the later triangles.
    for (uint32_t i = 1; i + 1 < k; ++i) {
        const V3 c = Cross(Sub(PositionD(mesh, uint32_t(lv[f + i])), p0), Sub(PositionD(mesh, uint32_t(lv[f + i + 1])), p0));
        for (int d = 0; d < 3; ++d) n[d] += c[d];
    }
    // A fan of zero area has no direction: the promised fallback, not zero.
    const double len = Norm(n);
    // Written as a negation so that a NaN length also takes the fallback.
    if (!(len > 1e-24)) return {0, 0, 1};
    return {n[0] / len, n[1] / len, n[2] / len};
}

uint32_t CountCoplanarInteriorSeams(const SharedMesh& mesh, const SelectionState& sel, uint32_t poly_begin,
                                    uint32_t poly_end) {
    uint32_t count = 0;
    for (uint32_t e = 0; e < mesh.E && e < mesh.seams.size(); ++e) {
        if (mesh.seams[e] == 0) continue;
        uint32_t p0 = 0, p1 = 0;
        if (!EdgePolygons(sel, e, p0, p1)) continue;
        if (p0 < poly_begin || p0 >= poly_end || p1 < poly_begin || p1 >= poly_end) continue;
        // 0.9985 is the cosine of about 3.1 degrees. Unlike the placement measure, this count does
        // not look at visibility.
        if (Dot(PolygonFanNormal(sel, mesh, p0), PolygonFanNormal(sel, mesh, p1)) > 0.9985) ++count;
    }
    return count;
}

SharedMesh PermuteMeshIndicesBijective(const SharedMesh& source) {
    SharedMesh out;
    const uint64_t V = source.V, P = source.P;
    // Without vertices or polygons there is nothing to renumber (and no
    // stride coprime to zero).
    if (V == 0 || P == 0 || source.positions == nullptr || source.poly_sizes == nullptr) return out;
    MeshTopology3D& t = *out.EditTopology();
    const std::vector<float>& pos = *source.positions;
    const std::vector<int32_t>& sizes = *source.poly_sizes;
    const std::vector<int32_t>& lv = *source.loop_verts;
    const uint64_t sv = CoprimeStride(7919, V), sV = V / 3;
    std::vector<uint32_t> new_of(V);
    t.positions.resize(size_t(V) * 3);
    for (uint64_t k = 0; k < V; ++k) {
        // A stride coprime to V visits each old index exactly once. With V = 10 the start is 3 and
        // the stride 7919 % 10 = 9, so the walk runs 3, 2, 1, 0, 9 and on to 4. The 64-bit types
        // matter: k * sv outgrows 32 bits at about half a million vertices.
        const uint64_t old = (sV + (k % V) * (sv % V)) % V;
        for (int c = 0; c < 3; ++c) t.positions[size_t(k) * 3 + size_t(c)] = pos[size_t(old) * 3 + size_t(c)];
        // The inverse of the walk, from old index to new. It has to be complete before the polygon
        // loop renumbers any corner.
        new_of[old] = uint32_t(k);
    }
    std::vector<uint64_t> first(P + 1, 0);
    for (uint64_t p = 0; p < P; ++p) first[p + 1] = first[p] + uint64_t(std::max(sizes[p], 0));
    const uint64_t sp = CoprimeStride(6151, P), sP = P / 2;
    for (uint64_t k = 0; k < P; ++k) {
        const uint64_t h = (sP + (k % P) * (sp % P)) % P;
        const int32_t s = sizes[h];
        t.poly_sizes.push_back(s);
        if (s <= 0) continue;
        // Rotating the corners changes the starting corner but keeps the winding. A quad with h =
        // 2 has r = 7 % 4 = 3 and lists corners 3, 0, 1, 2; a triangle always starts at its second
        // corner, as 3 * h + 1 leaves 1.
        const uint64_t r = (3 * h + 1) % uint64_t(s);
        for (uint64_t j = 0; j < uint64_t(s); ++j) {
            const size_t loop = size_t(first[h] + (r + j) % uint64_t(s));
            t.loop_verts.push_back(int32_t(new_of[size_t(lv[loop])]));
        }
    }
    FinishTestMesh(out);
    return out;
}

void AppendTranslatedMesh(SharedMesh& target, const SharedMesh& source, float dx, float dy, float dz) {
    MeshTopology3D& t = *target.EditTopology();
    const int32_t v0 = int32_t(t.positions.size() / 3);
    if (source.positions != nullptr) {
        const std::vector<float>& p = *source.positions;
        for (size_t i = 0; i + 2 < p.size(); i += 3) t.positions.insert(t.positions.end(), {p[i] + dx, p[i + 1] + dy, p[i + 2] + dz});
    }
    if (source.poly_sizes != nullptr)
        t.poly_sizes.insert(t.poly_sizes.end(), source.poly_sizes->begin(), source.poly_sizes->end());
    if (source.loop_verts != nullptr)
        for (const int32_t l : *source.loop_verts) t.loop_verts.push_back(l + v0);
    // The counts are taken from the arrays after both parts are in. The UVs of the whole target
    // are reset to zero, those it had before included, so append before unwrapping.
    target.V = uint32_t(t.positions.size() / 3);
    target.P = uint32_t(t.poly_sizes.size());
    target.L = uint32_t(t.loop_verts.size());
    target.uvs.assign(size_t(target.L) * 2, 0.0f);
    target.SealTopology();
}

}  // namespace vesk_uv
