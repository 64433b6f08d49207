#include "core/packing/island_boundary.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/packing/contour_geometry.h"
#include "core/packing/pack_mesh_access.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::packing {

namespace {

struct BoundaryHalfEdge {
    int64_t coarseStart[2];
    int64_t coarseEnd[2];
    int64_t fineStart[2];
    int64_t fineEnd[2];
    bool used;
};

bool Less(const int64_t* a, const int64_t* b) { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; }
bool Same(const int64_t* a, const int64_t* b) { return a[0] == b[0] && a[1] == b[1]; }

}  // namespace

void ExtractIslandBoundaryPaths64(const SharedMesh& mesh, const SelectionState& sel,
                                  const std::vector<uint32_t>& polys, uint32_t islandId, double originU,
                                  double originV, double scale, const std::vector<uint8_t>& hidden, bool useHidden,
                                  Paths64& out, double* tolerance) {
    const uint32_t P = mesh.P;
    const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
    auto hiddenPoly = [&](uint32_t p) { return useHidden && p < hidden.size() && hidden[p] != 0; };
    auto uv = [&](uint32_t l, float* u, float* v) {
        *u = mesh.uvs[2ull * l];
        *v = mesh.uvs[2ull * l + 1];
    };
    std::vector<BoundaryHalfEdge> edges;
    edges.reserve(std::min<size_t>(polys.size(), 65536));
    auto grid = [&](float u, float v, double unit, int64_t* o) {
        o[0] = std::llround(scale * unit * (double(u) - originU));
        o[1] = std::llround(scale * unit * (double(v) - originV));
    };
    for (uint32_t p : polys) {
        if (p >= P || hiddenPoly(p)) continue;
        uint32_t b, e;
        if (!PolyLoopRange(sel, L, p, &b, &e) || e - b < 3) continue;
        if (size_t(p) + 1 < sel.poly_loop_offsets.size() && sel.poly_loop_offsets[p + 1] > L) continue;
        for (uint32_t i = b; i < e; ++i) {
            const uint32_t next = i + 1 < e ? i + 1 : b;
            float ui, vi, un, vn;
            uv(i, &ui, &vi);
            uv(next, &un, &vn);
            if (!IsPackableUv(ui, vi) || !IsPackableUv(un, vn)) continue;
            bool interior = false;
            const uint32_t edge = i < sel.loop_edge.size() ? sel.loop_edge[i] : 0xFFFFFFFFu;
            const bool seam = edge < mesh.seams.size() && mesh.seams[edge] != 0;
            if (edge != 0xFFFFFFFFu && int32_t(edge) >= 0 && !seam && size_t(edge) + 1 < sel.edge_loop_offsets.size()) {
                for (uint32_t k = sel.edge_loop_offsets[edge]; k < sel.edge_loop_offsets[edge + 1] && !interior; ++k) {
                    if (k >= sel.edge_loops.size()) break;
                    const uint32_t j = sel.edge_loops[k];
                    if (j == i || j >= L || j >= sel.loop_poly.size()) continue;
                    const uint32_t q = sel.loop_poly[j];
                    if (q >= P || hiddenPoly(q) || sel.GetPolyIsland(q) != islandId) continue;
                    const uint32_t jn = j < sel.loop_next.size() && sel.loop_next[j] < L ? sel.loop_next[j] : j;
                    const bool sameVert = i < sel.loop_vert.size() && j < sel.loop_vert.size() &&
                                          sel.loop_vert[i] == sel.loop_vert[j];
                    const uint32_t a0 = sameVert ? j : jn, a1 = sameVert ? jn : j;
                    float pu0, pv0, pu1, pv1;
                    uv(a0, &pu0, &pv0);
                    uv(a1, &pu1, &pv1);
                    const float d0 = std::fmaf(ui - pu0, ui - pu0, (vi - pv0) * (vi - pv0));
                    const float d1 = std::fmaf(un - pu1, un - pu1, (vn - pv1) * (vn - pv1));
                    if (d0 <= 9.999999e-9f && d1 <= 9.999999e-9f) interior = true;
                }
            }
            if (interior) continue;
            BoundaryHalfEdge h{};
            grid(ui, vi, 1e5, h.coarseStart);
            grid(un, vn, 1e5, h.coarseEnd);
            grid(ui, vi, 1e7, h.fineStart);
            grid(un, vn, 1e7, h.fineEnd);
            if (Same(h.fineStart, h.fineEnd)) continue;
            edges.push_back(h);
        }
    }
    std::sort(edges.begin(), edges.end(),
              [](const BoundaryHalfEdge& a, const BoundaryHalfEdge& b) { return Less(a.coarseStart, b.coarseStart); });
    for (size_t s = 0; s < edges.size(); ++s) {
        if (edges[s].used) continue;
        Path64 path;
        size_t cur = s;
        const BoundaryHalfEdge& first = edges[s];
        for (;;) {
            BoundaryHalfEdge& c = edges[cur];
            c.used = true;
            path.push_back({c.fineStart[0], c.fineStart[1]});
            if (Same(c.coarseEnd, first.coarseStart) || Same(c.fineEnd, first.fineStart)) break;
            auto lo = std::lower_bound(edges.begin(), edges.end(), c.coarseEnd,
                                       [](const BoundaryHalfEdge& e, const int64_t* k) { return Less(e.coarseStart, k); });
            size_t pick = edges.size(), anyFree = edges.size();
            for (auto it = lo; it != edges.end() && Same(it->coarseStart, c.coarseEnd); ++it) {
                if (it->used) continue;
                const size_t idx = size_t(it - edges.begin());
                if (anyFree == edges.size()) anyFree = idx;
                if (Same(it->fineStart, c.fineEnd)) {
                    pick = idx;
                    break;
                }
            }
            if (pick == edges.size()) pick = anyFree;
            if (pick == edges.size()) break;
            cur = pick;
        }
        if (path.size() > 2 && SignedArea(path) != 0.0) {
            double t = 0.0;
            Path64 simple = SimplifyClosedContourRdp(path, &t);
            if (simple.size() >= 3 && SignedArea(simple) != 0.0) {
                out.push_back(std::move(simple));
                if (tolerance) *tolerance = std::max(*tolerance, t);
            }
        }
    }
}

IslandOutlineCache::IslandOutlineCache(const SharedMesh& mesh, const SelectionState& selection,
                                       const std::vector<uint8_t>& hidden, bool useHidden)
    : mesh_(mesh),
      selection_(selection),
      hidden_(hidden),
      useHidden_(useHidden),
      done_(selection.island_polys.size(), 0),
      paths_(selection.island_polys.size()),
      area_(selection.island_polys.size(), 0.0),
      tol_(selection.island_polys.size(), 0.0) {}

const Paths64& IslandOutlineCache::Get(uint32_t i) {
    static const Paths64 kEmpty;
    if (i >= done_.size()) return kEmpty;
    if (done_[i]) return paths_[i];
    done_[i] = 1;
    Paths64 traced;
    ExtractIslandBoundaryPaths64(mesh_, selection_, selection_.GetIslandPolys(i), i, 0.0, 0.0, 1.0, hidden_,
                                 useHidden_, traced, &tol_[i]);
    if (!traced.empty()) UnionNonZero(traced, paths_[i]);
    double a = 0.0;
    for (const Path64& p : paths_[i]) a += std::fabs(SignedArea(p));
    area_[i] = a * 9.999999999999998e-15;
    return paths_[i];
}

bool IslandOutlineCache::Reframed(uint32_t i, double pivotU, double pivotV, double scale, Paths64& out) const {
    if (i >= done_.size() || !done_[i]) return false;
    for (const Path64& p : paths_[i]) {
        if (p.size() <= 2) continue;
        Path64 q;
        q.reserve(p.size());
        for (const Point64& pt : p)
            q.push_back({std::llround((double(pt.X) - pivotU * 1e7) * scale),
                         std::llround((double(pt.Y) - pivotV * 1e7) * scale)});
        out.push_back(std::move(q));
    }
    return true;
}

}  // namespace vesk_uv::packing
