#include "core/seams/flat_region_charts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "core/mesh/flat_polygon.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Twice the 3D area of the triangle a, b, c.
double TwiceArea(const std::vector<float>& pos, uint32_t a, uint32_t b, uint32_t c) {
    double u[3], w[3];
    for (int d = 0; d < 3; ++d) {
        u[d] = double(pos[3ull * b + d]) - double(pos[3ull * a + d]);
        w[d] = double(pos[3ull * c + d]) - double(pos[3ull * a + d]);
    }
    const double n0 = u[1] * w[2] - u[2] * w[1], n1 = u[2] * w[0] - u[0] * w[2], n2 = u[0] * w[1] - u[1] * w[0];
    const double twice = std::sqrt(n0 * n0 + n1 * n1 + n2 * n2);
    return std::isfinite(twice) ? twice : 0.0;
}

// Whether two corners of the polygon (loops `from` to `to`) lie on one
// point, to the bit.
template <class VertexOf>
bool TwoCornersOnOnePoint(const std::vector<float>& pos, uint32_t from, uint32_t to, VertexOf&& vertexOf) {
    for (uint32_t a = from; a < to; ++a)
        for (uint32_t b = a + 1; b < to; ++b) {
            const uint32_t va = vertexOf(a), vb = vertexOf(b);
            if (pos[3ull * va] == pos[3ull * vb] && pos[3ull * va + 1] == pos[3ull * vb + 1] &&
                pos[3ull * va + 2] == pos[3ull * vb + 2])
                return true;
        }
    return false;
}

uint32_t Root(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

}  // namespace

uint32_t GatherFlatRegionsIntoOneChart(SharedMesh& mesh, const SelectionState& sel, const std::vector<uint8_t>& active) {
    const uint32_t P = mesh.P, V = mesh.V, E = mesh.E;
    if (!mesh.positions || !mesh.loop_verts || active.size() < P || mesh.seams.size() < E) return 0;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const auto& off = sel.poly_loop_offsets;
    if (off.size() < size_t(P) + 1 || pos.size() < 3ull * V || sel.poly_island.size() < P) return 0;
    auto vertexOf = [&](uint32_t l) -> uint32_t {
        if (l >= lv.size() || lv[l] < 0 || uint32_t(lv[l]) >= V) return kNone;
        return uint32_t(lv[l]);
    };
    // Whether each polygon has no 3D area (flat_polygon.h): what is gathered
    // here is what the layout check lets lie flat. Most meshes have none,
    // and the look at every polygon is all this costs them.
    std::vector<uint8_t> flat(P, 0);
    auto knownCorners = [&](uint32_t p) {
        const uint32_t f = off[p], end = off[p + 1];
        if (end < f + 3) return false;
        for (uint32_t k = f; k < end; ++k)
            if (vertexOf(k) == kNone) return false;
        return true;
    };
    int anyFlat = 0;
#pragma omp parallel for schedule(static) reduction(| : anyFlat) if (P > 65536)
    for (int64_t pp = 0; pp < int64_t(P); ++pp) {
        const uint32_t p = uint32_t(pp);
        if (!active[p] || !knownCorners(p)) continue;
        const uint32_t f = off[p];
        if (PolygonHasNo3DArea(pos, off[p + 1] - f, [&](uint32_t k) { return vertexOf(f + k); })) {
            flat[p] = 1;
            anyFlat = 1;
        }
    }
    if (!anyFlat) return 0;
    // The regions: flat polygons that share a corner, joined also through
    // the real polygons around their corners (the ring a region's chart is
    // chosen by; two regions that share a ring polygon are one).
    std::vector<uint32_t> parent(P);
    std::iota(parent.begin(), parent.end(), 0u);
    std::vector<uint8_t> inRegion(P, 0);
    std::vector<uint8_t> vertexDone(V, 0);
    for (uint32_t p = 0; p < P; ++p) {
        if (!flat[p]) continue;
        inRegion[p] = 1;
        for (uint32_t k = off[p]; k < off[p + 1]; ++k) {
            const uint32_t v = vertexOf(k);
            if (v == kNone || vertexDone[v]) continue;
            vertexDone[v] = 1;
            for (uint32_t l : sel.GetVertLoops(v)) {
                const uint32_t q = l < sel.loop_poly.size() ? sel.loop_poly[l] : kNone;
                if (q >= P || !active[q]) continue;
                inRegion[q] = 1;
                const uint32_t rp = Root(parent, p), rq = Root(parent, q);
                if (rp != rq) parent[std::max(rp, rq)] = std::min(rp, rq);
            }
        }
    }
    // Only regions with corners on one point are gathered: a flat polygon
    // whose corners all lie apart on one line (a needle) is laid out thin,
    // its long sides parted, and a seam beside it is no fault; its region is
    // left as the seams came (a rafter's four needles, gathered, laid their
    // islands out with a worse tail and more crushed).
    std::vector<uint8_t> onOnePoint(P, 0);  // by region root
    for (uint32_t p = 0; p < P; ++p)
        if (flat[p] && TwoCornersOnOnePoint(pos, off[p], off[p + 1], vertexOf)) onOnePoint[Root(parent, p)] = 1;
    for (uint32_t p = 0; p < P; ++p)
        if (flat[p] && !onOnePoint[Root(parent, p)]) flat[p] = 0;
    // Each region's flat polygons go to the chart that holds most of the 3D
    // area around them (the lowest such chart on a tie). The real polygons
    // stay in their charts: given to one chart too, a tooth's whole tip lay
    // out closed around its point, crushed (a mean distortion of 8-16 on
    // those islands where the tip had been parted).
    std::map<uint32_t, std::map<uint32_t, double>> byRegion;  // region root -> chart -> area
    for (uint32_t p = 0; p < P; ++p) {
        if (!inRegion[p] || !onOnePoint[Root(parent, p)]) continue;
        double twice = 0.0;
        const uint32_t f = off[p];
        if (!flat[p] && knownCorners(p))
            for (uint32_t k = f + 1; k + 1 < off[p + 1]; ++k) twice += TwiceArea(pos, vertexOf(f), vertexOf(k), vertexOf(k + 1));
        byRegion[Root(parent, p)][sel.poly_island[p]] += twice;
    }
    std::vector<uint32_t> chartOfRegion(P, kNone);
    for (const auto& [root, charts] : byRegion) {
        uint32_t best = charts.begin()->first;
        double most = -1.0;
        for (const auto& [chart, a] : charts)
            if (a > most) {
                most = a;
                best = chart;
            }
        chartOfRegion[root] = best;
    }
    std::vector<uint32_t> chart(P);
    for (uint32_t p = 0; p < P; ++p) chart[p] = flat[p] ? chartOfRegion[Root(parent, p)] : sel.poly_island[p];
    // The sides of the flat polygons: none between two of one region is a
    // seam, and a side to another polygon is one exactly where the two now
    // lie in different charts (a slit inside a chart the region did not
    // change stays as it was).
    uint32_t changed = 0;
    for (uint32_t p = 0; p < P; ++p) {
        if (!flat[p]) continue;
        for (uint32_t k = off[p]; k < off[p + 1]; ++k) {
            const uint32_t e = k < sel.loop_edge.size() ? sel.loop_edge[k] : kNone;
            if (e >= E) continue;
            const auto loops = sel.GetEdgeLoops(e);
            if (loops.size() != 2) continue;  // borders and non-manifold sides stay as they are
            if (std::max(loops[0], loops[1]) >= sel.loop_poly.size()) continue;
            const uint32_t pa = sel.loop_poly[loops[0]], pb = sel.loop_poly[loops[1]];
            if (pa >= P || pb >= P || !active[pa] || !active[pb] || pa == pb) continue;
            const uint32_t q = pa == p ? pb : pa;
            // Each side between two flat polygons once, from the lower.
            if (flat[q] && q < p) continue;
            uint8_t seam = mesh.seams[e];
            if (flat[q] && Root(parent, p) == Root(parent, q)) seam = 0;
            else if (chart[p] != chart[q]) seam = 1;
            else if (sel.poly_island[p] != sel.poly_island[q]) seam = 0;
            if (seam != mesh.seams[e]) {
                mesh.seams[e] = seam;
                ++changed;
            }
        }
    }
    return changed;
}

}  // namespace vadura_didaru
