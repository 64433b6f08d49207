#include "core/packing/stack_grouping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "core/base/chunk_gather.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/union_find.h"
#include "core/packing/island_boundary.h"
#include "core/packing/polygon_extractor.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::packing {

namespace {

struct IslandBox {
    double minU = 1e9, maxU = -1e9, minV = 1e9, maxV = -1e9;
    bool valid = false;
};

}  // namespace

StackGrouping GroupStackedIslands(const SharedMesh& mesh, const SelectionState& selection,
                                  const PackPolygonFilter& filter, const std::vector<uint8_t>& present,
                                  const std::vector<UVStackGroup>& stackGroups, bool stackOverlapping,
                                  IslandOutlineCache& cache, const ExtractionStop* stop) {
    const uint32_t n = uint32_t(selection.island_polys.size());
    StackGrouping g;
    std::vector<uint32_t> parent = SingletonSets(n);
    for (const UVStackGroup& sg : stackGroups) {
        if (!sg.lock_stack || sg.island_ids.size() < 2 || sg.island_ids[0] >= n) continue;
        for (size_t k = 1; k < sg.island_ids.size(); ++k)
            if (sg.island_ids[k] < n) JoinSets(parent, sg.island_ids[0], sg.island_ids[k]);
    }
    if (stackOverlapping) {
        const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
        std::vector<IslandBox> box(n);
        // Over pieces of a fixed number of an island's polygons side by
        // side, so that a large island is not one thread's work, then joined
        // per island (a box is a minimum and a maximum: the pieces give the
        // same box in any order). Each piece's box is gathered on its thread
        // and stored once: neighbouring pieces' boxes share cache lines, and
        // a store per corner there kept the threads waiting on each other.
        const std::vector<ListPiece> pieces = ListPieces(n, 8192, [&](size_t i) {
            return i < present.size() && present[i] ? selection.island_polys[i].size() : size_t(0);
        });
        std::vector<IslandBox> pieceBox(pieces.size());
        EachChunk(pieces.size(), [&](size_t k) {
            const ListPiece& pc = pieces[k];
            const std::vector<uint32_t>& polys = selection.island_polys[pc.list];
            IslandBox b;
            for (size_t at = pc.from; at < pc.to; ++at) {
                const uint32_t p = polys[at];
                uint32_t lb, le;
                if (!filter.Usable(p) || !PolyLoopRange(selection, L, p, &lb, &le)) continue;
                for (uint32_t l = lb; l < le; ++l) {
                    const double u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
                    if (!IsPackableUv(float(u), float(v))) continue;
                    b.minU = std::min(b.minU, u); b.maxU = std::max(b.maxU, u);
                    b.minV = std::min(b.minV, v); b.maxV = std::max(b.maxV, v);
                    b.valid = true;
                }
            }
            pieceBox[k] = b;
        });
        for (size_t k = 0; k < pieces.size(); ++k) {
            const IslandBox& b = pieceBox[k];
            if (!b.valid) continue;
            IslandBox& to = box[pieces[k].list];
            to.minU = std::min(to.minU, b.minU); to.maxU = std::max(to.maxU, b.maxU);
            to.minV = std::min(to.minV, b.minV); to.maxV = std::max(to.maxV, b.maxV);
            to.valid = true;
        }
        // Exact copies first: islands with the same box and the same
        // outline are one stack whatever else lies there. A pile of
        // thousands of copies would otherwise cost the sweep below a pair
        // test for every two of them.
        std::map<std::array<double, 4>, std::vector<uint32_t>> sameBox;  // ordered: no hash order
        // Every island with an area in its box has its outline looked at
        // below: they are traced side by side first.
        std::vector<uint32_t> traced;
        for (uint32_t i = 0; i < n; ++i)
            if (box[i].valid) {
                sameBox[{box[i].minU, box[i].maxU, box[i].minV, box[i].maxV}].push_back(i);
                if (box[i].maxU > box[i].minU && box[i].maxV > box[i].minV) traced.push_back(i);
            }
        cache.Fill(traced, [stop] { return stop && stop->Now(); });
        std::vector<uint32_t> order;
        for (const auto& [key, ids] : sameBox) {
            std::vector<uint32_t> distinct;  // first island of each distinct outline with this box
            for (uint32_t i : ids) {
                if (stop && (i & 255) == 0 && stop->Now()) g.stopped = true;
                if (g.stopped) break;
                // A flat box overlaps nothing with an area: the sweep never joins it.
                if (!(box[i].maxU > box[i].minU && box[i].maxV > box[i].minV)) continue;
                const Paths64& pi = cache.Get(i);
                // Full overlap: the sweep's own test joins such copies when
                // their outline has an area.
                bool copied = false;
                if (!pi.empty() && cache.AreaOf(i) > 1e-8)
                    for (uint32_t r : distinct)
                        if (cache.Get(r) == pi) {
                            JoinSets(parent, r, i);
                            copied = true;
                            break;
                        }
                if (copied) continue;
                if (!pi.empty() && cache.AreaOf(i) > 1e-8) distinct.push_back(i);
                order.push_back(i);
            }
        }
        std::sort(order.begin(), order.end());
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return box[a].minU < box[b].minU; });
        for (size_t x = 0; x < order.size() && !g.stopped; ++x) {
            const uint32_t a = order[x];
            const IslandBox& A = box[a];
            for (size_t y = x + 1; y < order.size() && box[order[y]].minU <= A.maxU; ++y) {
                if ((++g.sweptPairs & 4095) == 0 && stop && stop->Now()) {
                    g.stopped = true;
                    break;
                }
                const uint32_t b = order[y];
                const IslandBox& B = box[b];
                if (A.maxV < B.minV || B.maxV < A.minV) continue;
                if (FindSetRoot(parent, a) == FindSetRoot(parent, b)) continue;
                const double oU = std::min(A.maxU, B.maxU) - std::max(A.minU, B.minU);
                const double oV = std::min(A.maxV, B.maxV) - std::max(A.minV, B.minV);
                if (!(oU > 0 && oV > 0)) continue;
                const Paths64& pa = cache.Get(a);
                const Paths64& pb = cache.Get(b);
                if (pa.empty() || pb.empty()) continue;
                const double aa = cache.AreaOf(a), ab = cache.AreaOf(b);
                const double amax = std::max(aa, ab), amin = std::min(aa, ab);
                if (amax <= 1e-8 || amin / amax <= 0.85 || amax * 0.89 > oU * oV) continue;
                Paths64 inter;
                if (!IntersectNonZero(pa, pb, inter)) continue;
                double I = 0.0;
                for (const Path64& p : inter) I += std::fabs(SignedArea(p));
                I *= 9.999999999999998e-15;
                if (I / amax > 0.9) JoinSets(parent, a, b);
            }
        }
    }
    g.root.resize(n);
    g.merged.assign(n, 0);
    g.members.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        g.root[i] = FindSetRoot(parent, i);
        if (g.root[i] != i) {
            g.merged[i] = 1;
            g.members[g.root[i]].push_back(i);
        }
    }
    return g;
}

}  // namespace vesk_uv::packing
