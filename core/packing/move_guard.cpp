#include "core/packing/move_guard.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/mesh/exact_orientation.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/quad_both_diagonals.h"
#include "core/mesh/shared_mesh.h"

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
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!filter.Usable(p) || !PolyLoopRange(selection, loopCount, p, &b, &e) || e - b < 3) continue;
        bool any = false;
        ForEachPolygonTriangle(mesh, p, b, e - b, [&](uint32_t x, uint32_t y, uint32_t z) { any = any || turned(x, y, z); });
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
}

namespace {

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

GuardedWrite WriteWithoutTurning(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                                 const std::vector<uint32_t>& polys, const float* before, float* after,
                                 uint32_t loopCount, double mostGrow, double nudge,
                                 const std::function<void(double, double, double)>& write) {
    auto turns = [&] { return MoveTurnsATriangle(mesh, selection, filter, polys, before, after, loopCount); };
    write(1.0, 0.0, 0.0);
    if (!turns()) return {};
    for (double grow = 1.0; grow < mostGrow;) {
        grow = std::min(2.0 * grow, mostGrow);
        write(grow, 0.0, 0.0);
        if (!turns()) return {grow, false};
    }
    static constexpr int kWays[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (double step = nudge; step > 0.0 && step <= 4.0 * nudge; step *= 2.0)
        for (const auto& w : kWays) {
            write(1.0, step * w[0], step * w[1]);
            if (!turns()) return {1.0, false};
        }
    write(1.0, 0.0, 0.0);
    if (RaiseTurnedNeedles(mesh, selection, filter, polys, before, after, loopCount, turns)) return {1.0, false};
    write(1.0, 0.0, 0.0);
    return {1.0, true};
}

}  // namespace vesk_uv::packing
