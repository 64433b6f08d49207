#include "core/packing/move_guard.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/base/chunk_gather.h"
#include "core/mesh/border_contacts.h"
#include "core/mesh/exact_orientation.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/quad_both_diagonals.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::packing {

bool MoveTurnsATriangle(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                        const std::vector<uint32_t>& polys, const float* before, const float* after, uint32_t loopCount) {
    auto turned = [&](uint64_t a, uint64_t b, uint64_t c) {
        if (ExactOrientation(before[2 * a], before[2 * a + 1], before[2 * b], before[2 * b + 1], before[2 * c],
                             before[2 * c + 1]) <= 0)
            return false;
        return ExactOrientation(after[2 * a], after[2 * a + 1], after[2 * b], after[2 * b + 1], after[2 * c],
                                after[2 * c + 1]) <= 0;
    };
    auto turnsIn = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            const uint32_t p = polys[k];
            uint32_t b, e;
            if (!filter.Usable(p) || !PolyLoopRange(selection, loopCount, p, &b, &e) || e - b < 3) continue;
            bool any = false;
            ForEachPolygonTriangle(mesh, p, b, e - b,
                                   [&](uint32_t x, uint32_t y, uint32_t z) { any = any || turned(x, y, z); });
            if (any) return true;
            // A quad convex before stays convex: a host may cut it along the
            // other diagonal.
            if (e - b == 4) {
                uint32_t o[6];
                OtherDiagonalTriangles(mesh.ChooseCanonicalQuadSplit(p, b), b, o);
                if (turned(o[0], o[1], o[2]) || turned(o[3], o[4], o[5])) return true;
            }
        }
        return false;
    };
    // A large island (a sheet of half a million quads is one) is looked at
    // in chunks side by side; whether any turns is the same either way.
    constexpr size_t kChunk = 16384;
    const size_t chunks = FixedChunks(polys.size(), kChunk);
    if (chunks <= 4) return turnsIn(0, polys.size());
    std::atomic<bool> any{false};
    EachChunk(chunks, [&](size_t k) {
        if (any.load(std::memory_order_relaxed)) return;
        if (turnsIn(k * kChunk, std::min(polys.size(), (k + 1) * kChunk))) any.store(true, std::memory_order_relaxed);
    });
    return any.load();
}

namespace {

// The island's border sides as corner pairs, each end with an id shared by
// the corners of one vertex at one UV (in `ends`): where two sides meet by
// construction.
struct IslandBorder {
    std::vector<uint32_t> from, to, idFrom, idTo;
};

IslandBorder CollectBorder(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                           const std::vector<uint32_t>& polys, const float* ends, uint32_t loopCount) {
    IslandBorder out;
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!filter.Usable(p) || !PolyLoopRange(selection, loopCount, p, &b, &e) || e - b < 2) continue;
        for (uint32_t l = b; l < e; ++l) {
            const bool hasEdge =
                l < selection.loop_edge.size() && selection.loop_edge[l] < selection.island_border_edges.size();
            if (hasEdge && !selection.island_border_edges[selection.loop_edge[l]]) continue;
            out.from.push_back(l);
            out.to.push_back(l + 1 < e ? l + 1 : b);
        }
    }
    // Ids by sorting the ends on (vertex, u, v) bits.
    struct End {
        int64_t vertex;
        float u, v;
        uint32_t slot;  // 2 * side + (0 from, 1 to)
    };
    const std::vector<int32_t>* lv = mesh.loop_verts ? &*mesh.loop_verts : nullptr;
    std::vector<End> all;
    all.reserve(2 * out.from.size());
    for (size_t i = 0; i < out.from.size(); ++i)
        for (int k = 0; k < 2; ++k) {
            const uint32_t c = k == 0 ? out.from[i] : out.to[i];
            all.push_back({lv && c < lv->size() ? int64_t((*lv)[c]) : -1, ends[2ull * c], ends[2ull * c + 1],
                           uint32_t(2 * i + size_t(k))});
        }
    auto key = [](const End& x) {
        uint32_t u, v;
        std::memcpy(&u, &x.u, 4);
        std::memcpy(&v, &x.v, 4);
        return std::tuple(x.vertex, u, v);
    };
    std::sort(all.begin(), all.end(), [&](const End& a, const End& b) {
        return key(a) != key(b) ? key(a) < key(b) : a.slot < b.slot;
    });
    out.idFrom.assign(out.from.size(), 0);
    out.idTo.assign(out.from.size(), 0);
    uint32_t id = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        if (k > 0 && key(all[k]) != key(all[k - 1])) ++id;
        (all[k].slot % 2 == 0 ? out.idFrom : out.idTo)[all[k].slot / 2] = id;
    }
    return out;
}

size_t CountContacts(const IslandBorder& border, const float* uvs, size_t limit, double margin = 0.0) {
    std::vector<BorderSide> sides(border.from.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        BorderSide& s = sides[i];
        s.a[0] = uvs[2ull * border.from[i]];
        s.a[1] = uvs[2ull * border.from[i] + 1];
        s.b[0] = uvs[2ull * border.to[i]];
        s.b[1] = uvs[2ull * border.to[i] + 1];
        s.idA = border.idFrom[i];
        s.idB = border.idTo[i];
    }
    return FindBorderContacts(sides, limit, margin).size();
}

// A needle lower than a float step of where it lands (a sliver laid out as
// long as in 3D, a height no float there holds) is turned by any rounding:
// its corner across the longest side is raised off that side by a few float
// steps, with every corner of the island that shares its vertex and its UV,
// so the island stays in one piece. True when nothing is turned then.
bool RaiseTurnedNeedles(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                        const std::vector<uint32_t>& polys, const float* before, float* after, uint32_t loopCount,
                        const std::function<bool()>& turns) {
    if (!mesh.loop_verts) return false;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    for (int round = 0; round < 4; ++round) {
        struct Lift {
            uint64_t apex;
            double du, dv;
        };
        std::vector<Lift> lifts;
        auto consider = [&](uint64_t a, uint64_t b, uint64_t c) {
            if (ExactOrientation(before[2 * a], before[2 * a + 1], before[2 * b], before[2 * b + 1], before[2 * c],
                                 before[2 * c + 1]) <= 0 ||
                ExactOrientation(after[2 * a], after[2 * a + 1], after[2 * b], after[2 * b + 1], after[2 * c],
                                 after[2 * c + 1]) > 0)
                return;
            const uint64_t k[3] = {a, b, c};
            int side = 0;  // the longest side runs k[side] -> k[side + 1]
            double longest = -1.0;
            for (int i = 0; i < 3; ++i) {
                const double du = double(after[2 * k[(i + 1) % 3]]) - after[2 * k[i]],
                             dv = double(after[2 * k[(i + 1) % 3] + 1]) - after[2 * k[i] + 1];
                if (du * du + dv * dv > longest) { longest = du * du + dv * dv; side = i; }
            }
            if (!(longest > 0.0)) return;
            const uint64_t p0 = k[side], p1 = k[(side + 1) % 3], apex = k[(side + 2) % 3];
            const double len = std::sqrt(longest);
            const double du = double(after[2 * p1]) - after[2 * p0], dv = double(after[2 * p1 + 1]) - after[2 * p0 + 1];
            // Counter-clockwise: the apex lies left of p0 -> p1.
            const double step = std::max({double(std::fabs(after[2 * apex])), double(std::fabs(after[2 * apex + 1])), 1.0}) *
                                1.1920928955078125e-7 * double(4 << (2 * round));
            lifts.push_back({apex, -dv / len * step, du / len * step});
        };
        for (uint32_t p : polys) {
            uint32_t b, e;
            if (!filter.Usable(p) || !PolyLoopRange(selection, loopCount, p, &b, &e) || e - b < 3) continue;
            ForEachPolygonTriangle(mesh, p, b, e - b, [&](uint32_t x, uint32_t y, uint32_t z) { consider(x, y, z); });
        }
        if (lifts.empty()) return !turns();
        if (lifts.size() > 256) return false;  // not a few needles: a layout too small for the tile
        // Every corner of the island on the apex's vertex and UV moves with it.
        std::unordered_map<uint64_t, std::vector<uint64_t>> same;  // apex corner -> its wedge's corners
        for (const Lift& l : lifts) same.emplace(l.apex, std::vector<uint64_t>{});
        for (uint32_t p : polys) {
            uint32_t b, e;
            if (!filter.Usable(p) || !PolyLoopRange(selection, loopCount, p, &b, &e)) continue;
            for (uint32_t c = b; c < e; ++c)
                for (auto& [apex, corners] : same)
                    if (c < lv.size() && apex < lv.size() && lv[c] == lv[apex] && after[2ull * c] == after[2 * apex] &&
                        after[2ull * c + 1] == after[2 * apex + 1])
                        corners.push_back(c);
        }
        for (const Lift& l : lifts) {
            const float u = float(double(after[2 * l.apex]) + l.du), v = float(double(after[2 * l.apex + 1]) + l.dv);
            for (uint64_t c : same[l.apex]) {
                after[2 * c] = u;
                after[2 * c + 1] = v;
            }
        }
        if (!turns()) return true;
    }
    return false;
}

}  // namespace

size_t CountBorderContacts(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                           const std::vector<uint32_t>& polys, const float* ends, const float* uvs,
                           uint32_t loopCount, size_t limit) {
    return CountContacts(CollectBorder(mesh, selection, filter, polys, ends, loopCount), uvs, limit);
}

double GrowthForFineBorder(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                           const std::vector<uint32_t>& polys, const float* uvs, uint32_t loopCount, double fine,
                           double most) {
    if (!(fine > 0.0)) return 1.0;
    const IslandBorder border = CollectBorder(mesh, selection, filter, polys, uvs, loopCount);
    if (CountContacts(border, uvs, 1, fine) == 0) return 1.0;
    const size_t touching = CountContacts(border, uvs, 0);
    double grow = 1.0;
    while (grow < most && CountContacts(border, uvs, touching + 1, fine / grow) > touching) grow = std::min(2.0 * grow, most);
    return grow;
}

GuardedWrite WriteWithoutTurning(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                                 const std::vector<uint32_t>& polys, const float* before, float* after,
                                 uint32_t loopCount, double mostGrow, double nudge,
                                 const std::function<void(double, double, double)>& write) {
    auto turns = [&] { return MoveTurnsATriangle(mesh, selection, filter, polys, before, after, loopCount); };
    // Border sides that meet after the move and did not before (the
    // border and the count before are found once, when first needed).
    std::optional<IslandBorder> border;
    std::optional<size_t> contactsBefore;
    auto crosses = [&] {
        if (!border) border = CollectBorder(mesh, selection, filter, polys, before, loopCount);
        if (!contactsBefore) {
            if (CountContacts(*border, after, 1) == 0) return false;
            contactsBefore = CountContacts(*border, before, 0);
        }
        return CountContacts(*border, after, *contactsBefore + 1) > *contactsBefore;
    };
    auto wrong = [&] { return turns() || crosses(); };
    write(1.0, 0.0, 0.0);
    if (!wrong()) return {};
    // Doubling finds a grow that mends it; halving the span between the last
    // that failed and the first that did not then keeps the island no larger
    // than a few per cent above what its rounding needs. Only grows that
    // were checked are kept.
    double failed = 1.0, mended = 0.0;
    for (double grow = 1.0; grow < mostGrow;) {
        grow = std::min(2.0 * grow, mostGrow);
        write(grow, 0.0, 0.0);
        if (!wrong()) {
            mended = grow;
            break;
        }
        failed = grow;
    }
    if (mended > 0.0) {
        bool lastWasMended = true;
        for (int k = 0; k < kGrowHalvings && mended - failed > kGrowSpanDone * failed; ++k) {
            const double mid = 0.5 * (failed + mended);
            write(mid, 0.0, 0.0);
            lastWasMended = !wrong();
            (lastWasMended ? mended : failed) = mid;
        }
        if (!lastWasMended) write(mended, 0.0, 0.0);
        return {mended, false, false, true};
    }
    // A shift by a few float steps rounds every corner anew at the island's
    // own scale.
    static constexpr int kWays[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (double step = nudge; step > 0.0 && step <= 4.0 * nudge; step *= 2.0)
        for (const auto& w : kWays) {
            write(1.0, step * w[0], step * w[1]);
            if (!wrong()) return {1.0, false, false, true};
        }
    write(1.0, 0.0, 0.0);
    if (RaiseTurnedNeedles(mesh, selection, filter, polys, before, after, loopCount, wrong))
        return {1.0, false, false, true};
    write(1.0, 0.0, 0.0);
    return {1.0, turns(), crosses(), true};
}

}  // namespace vesk_uv::packing
