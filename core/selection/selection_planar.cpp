// Planar and angle selection: a flood over shared edges bounded by an angle
// against the seed normal and the neighbour's normal, with optional filling
// of small enclosed gaps.

#include <cmath>
#include <deque>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

namespace plyra_selection_detail {

// Builds the normal from the first three corners and falls back to a sum over the whole polygon
// when those are collinear or coincide. Whatever cannot be resolved yields +Z, so callers get a
// unit vector for degenerate input too.
Vec3 ComputePolyUnitNormal(const SharedMesh& mesh, uint32_t first_loop, int32_t corner_count) {
    const Vec3 up{0.0f, 0.0f, 1.0f};
    const auto& lv = LoopVerts(mesh);
    const auto& pos = Positions(mesh);
    // Widening to 64 bits keeps first_loop + 2 from wrapping before it is compared with the array
    // size.
    if (corner_count <= 2 || uint64_t(first_loop) + 2 >= lv.size()) return up;
    const int32_t i0 = lv[first_loop], i1 = lv[first_loop + 1], i2 = lv[first_loop + 2];
    if (!HasPosition(pos, i0) || !HasPosition(pos, i1) || !HasPosition(pos, i2)) return up;
    auto P = [&](int32_t v, double* o) {
        o[0] = pos[size_t(v) * 3];
        o[1] = pos[size_t(v) * 3 + 1];
        o[2] = pos[size_t(v) * 3 + 2];
    };
    auto cross = [](const double* o, const double* a, const double* b, double* r) {
        const double ax = a[0] - o[0], ay = a[1] - o[1], az = a[2] - o[2];
        const double bx = b[0] - o[0], by = b[1] - o[1], bz = b[2] - o[2];
        r[0] = ay * bz - az * by;
        r[1] = az * bx - ax * bz;
        r[2] = ax * by - ay * bx;
    };
    double p0[3], p1[3], p2[3], n[3];
    P(i0, p0);
    P(i1, p1);
    P(i2, p2);
    // Doubles keep the cross product of tiny or far-from-origin triangles usable. Corners (0,0,0),
    // (1,0,0), (0,1,0) give (0,0,1), so counter-clockwise winding faces the viewer.
    cross(p0, p1, p2, n);
    const double nlen = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (nlen > 1e-20) return {float(n[0] / nlen), float(n[1] / nlen), float(n[2] / nlen)};
    // A triangle has no further corners to try, and the sum below needs the whole corner range
    // inside the array.
    if (corner_count == 3 || uint64_t(first_loop) + uint64_t(corner_count) > lv.size()) return up;
    double s[3] = {0, 0, 0};
    // Sums the fan of triangles around p0. A quad (0,0,0), (1,0,0), (2,0,0), (2,2,0) has a zero
    // first cross product, but the pair of its third and fourth corners adds z = 4, giving
    // (0,0,1).
    for (int32_t k = 0; k < corner_count; ++k) {
        const int32_t a = lv[first_loop + k], b = lv[first_loop + (k + 1) % corner_count];
        if (!HasPosition(pos, a) || !HasPosition(pos, b)) continue;
        double pa[3], pb[3], r[3];
        P(a, pa);
        P(b, pb);
        cross(p0, pa, pb, r);
        s[0] += r[0];
        s[1] += r[1];
        s[2] += r[2];
    }
    const double slen = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (slen > nlen && slen > 1e-20) return {float(s[0] / slen), float(s[1] / slen), float(s[2] / slen)};
    return up;
}

}  // namespace plyra_selection_detail

namespace {

// Working state of one flood. It holds references, so it must not outlive the selection state or
// the mesh; SetUpFlood has to succeed before visited is indexed.
struct FloodContext {
    const SelectionState& s;
    const SharedMesh& mesh;
    uint32_t P;
    std::vector<uint8_t> visited;
    std::vector<uint8_t> filter;  // hidden polygons, empty when none
    uint32_t seed_island = 0;

    bool Hidden(uint32_t p) const { return !filter.empty() && filter[p]; }
    // A polygon past the end of poly_island counts as belonging to the seed's island, so missing
    // island data does not stop a flood.
    bool OtherIsland(uint32_t p) const {
        return p < s.poly_island.size() && s.poly_island[p] != seed_island;
    }
    int32_t Size(uint32_t p) const {
        const auto& sz = PolySizes(mesh);
        return p < sz.size() ? sz[p] : 0;
    }
    // Prefers the stored normal and computes one from the mesh only for polygons the stored array
    // does not reach.
    Vec3 Normal(uint32_t p) const {
        if (p < s.poly_normals.size()) return s.poly_normals[p];
        if (p < P && size_t(p) + 1 < s.poly_loop_offsets.size())
            return ComputePolyUnitNormal(mesh, s.poly_loop_offsets[p], Size(p));
        return {0.0f, 0.0f, 1.0f};
    }
    // Corner edges of polygon q: fn(edge) for each corner with an edge.
    template <class Fn>
    void ForEachCornerEdge(uint32_t q, Fn&& fn) const {
        // The offsets hold one entry more than there are polygons, so a usable polygon needs its
        // successor's entry as well.
        if (size_t(q) + 1 >= s.poly_loop_offsets.size()) return;
        const int32_t n = Size(q);
        const uint32_t first = s.poly_loop_offsets[q];
        for (int32_t k = 0; k < n; ++k) {
            const uint64_t c = uint64_t(first) + k;
            if (c >= s.loop_edge.size()) break;
            const uint32_t e = s.loop_edge[c];
            // Values with the top bit set, such as 0xFFFFFFFF, read as negative and mean that the
            // corner has no edge.
            if (int32_t(e) < 0) continue;
            fn(e);
        }
    }
};

// Builds the hidden mask, clears visited and records the seed's island. Returns false, meaning no
// flood, for a seed out of range or hidden, or a mesh without positions or corner offsets.
bool SetUpFlood(FloodContext& fc, uint32_t seed) {
    const SharedMesh& mesh = fc.mesh;
    if (seed >= fc.P || Positions(mesh).empty() || fc.s.poly_loop_offsets.empty()) return false;
    const SelectionState& s = fc.s;
    // With nothing hidden the filter stays empty, which Hidden reads as all visible and which
    // saves the allocation.
    if (s.hidden_poly_count != 0 || !mesh.all_objects_visible) {
        fc.filter.assign(fc.P, 0);
        if (s.hidden_poly_count != 0) {
            const size_t n = std::min<size_t>(s.poly_hidden.size(), fc.P);
            for (size_t p = 0; p < n; ++p) fc.filter[p] = s.poly_hidden[p] ? 1 : 0;
        }
        if (!mesh.all_objects_visible) {
            for (const auto& o : mesh.objects) {
                if (o.visible) continue;
                const uint64_t b = std::min<uint64_t>(o.poly_first, fc.P);
                // Adds in 64 bits and clamps to the polygon count: first 90, count 20 and a limit
                // of 100 mark 90 to 99.
                const uint64_t e = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, fc.P);
                for (uint64_t p = b; p < e; ++p) fc.filter[p] = 1;
            }
        }
    }
    if (fc.Hidden(seed)) return false;
    fc.visited.assign(fc.P, 0);
    fc.seed_island = seed < s.poly_island.size() ? s.poly_island[seed] : 0;
    return true;
}

// The angle flood; on_take(p) runs for the seed and every taken polygon.
template <class OnTake>
void AngleFlood(FloodContext& fc, uint32_t seed, float angle_deg, std::vector<uint32_t>& result,
                OnTake&& on_take) {
    const SelectionState& s = fc.s;
    const Vec3 sn = fc.Normal(seed);
    // Polygons are marked when queued, not when expanded, so one reached over several edges enters
    // result once.
    fc.visited[seed] = 1;
    result.push_back(seed);
    on_take(seed);
    // The clamp keeps the cosine threshold meaningful for zero, negative or huge angles; fmax also
    // turns a NaN into 0.01. At 60 degrees the threshold c is about 0.5.
    const float a = std::fmin(std::fmax(angle_deg, 0.01f), 179.9f);
    const float c = std::cos(a * 0.017453292f);
    // The result list doubles as the breadth-first queue. It grows inside the loop, hence the
    // index and the copied q instead of iterators or references.
    for (size_t qi = 0; qi < result.size(); ++qi) {
        const uint32_t q = result[qi];
        const Vec3 nq = fc.Normal(q);
        fc.ForEachCornerEdge(q, [&](uint32_t e) {
            // Seams stop the flood even between coplanar polygons; an edge beyond the seam array
            // counts as unseamed.
            if (e < fc.mesh.seams.size() && fc.mesh.seams[e]) return;
            for (uint32_t l : s.GetEdgeLoops(e)) {
                if (l >= s.loop_poly.size()) continue;
                const uint32_t r = s.loop_poly[l];
                if (r >= fc.P || fc.visited[r] || fc.Hidden(r) || fc.OtherIsland(r)) continue;
                const Vec3 nr = fc.Normal(r);
                // The seed test bounds total drift, the neighbour test rejects creases. At 30
                // degrees, strips turning 20 degrees each stop after the first, as the second is
                // 40 from the seed. A refused polygon stays unvisited and may still be taken from
                // another side.
                if (Dot(sn, nr) >= c && Dot(nq, nr) >= c) {
                    fc.visited[r] = 1;
                    result.push_back(r);
                    on_take(r);
                }
            }
        });
    }
}

// Extends a finished flood in two stages, sharing its visited marks. Angles and seams are not
// consulted here, but hidden polygons and other islands stay excluded. fill_gaps must be positive
// because it is cast to size_t below.
void FillGaps(FloodContext& fc, std::vector<uint32_t>& result, int32_t fill_gaps) {
    const SelectionState& s = fc.s;
    const uint32_t P = fc.P;
    // Stage 1: closing passes.
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (size_t qi = 0; qi < result.size(); ++qi) {
            const uint32_t q = result[qi];
            fc.ForEachCornerEdge(q, [&](uint32_t e) {
                for (uint32_t l : s.GetEdgeLoops(e)) {
                    if (l >= s.loop_poly.size()) continue;
                    const uint32_t r = s.loop_poly[l];
                    if (r >= P || fc.visited[r] || fc.Hidden(r) || fc.OtherIsland(r)) continue;
                    if (size_t(r) + 1 >= s.poly_loop_offsets.size() || fc.Size(r) <= 0) continue;
                    uint32_t count = 0;
                    fc.ForEachCornerEdge(r, [&](uint32_t re) {
                        for (uint32_t rl : s.GetEdgeLoops(re)) {
                            if (rl >= s.loop_poly.size()) continue;
                            const uint32_t o = s.loop_poly[rl];
                            if (o != r && o < P && fc.visited[o]) {
                                ++count;
                                // One taken neighbour is enough to count this edge, so an edge
                                // shared by three polygons still adds one.
                                break;
                            }
                        }
                    });
                    // A quad in a notch between two taken polygons has count 2 and is taken; one
                    // touching the selection along a single edge is not. Polygons of at most two
                    // corners need just one such edge.
                    if (count >= 2 || (count == 1 && fc.Size(r) <= 2)) {
                        fc.visited[r] = 1;
                        result.push_back(r);
                        changed = true;
                    }
                }
            });
        }
        // A pass that takes nothing leaves visited unchanged, so another would find the same.
        if (!changed) break;
    }
    // Stage 2: enclosed regions of at most fill_gaps polygons.
    std::vector<uint8_t> examined(P, 0);
    std::deque<uint32_t> queue;
    std::vector<uint32_t> region;
    for (size_t qi = 0; qi < result.size(); ++qi) {
        const uint32_t q = result[qi];
        // Start polygons are collected first because the region walk below changes examined and
        // visited.
        std::vector<uint32_t> starts;
        fc.ForEachCornerEdge(q, [&](uint32_t e) {
            for (uint32_t l : s.GetEdgeLoops(e)) {
                if (l >= s.loop_poly.size()) continue;
                const uint32_t r = s.loop_poly[l];
                if (r >= P || fc.visited[r] || fc.Hidden(r) || examined[r] || fc.OtherIsland(r))
                    continue;
                starts.push_back(r);
            }
        });
        for (uint32_t r : starts) {
            // An earlier start from the same list may have walked or filled this polygon already.
            if (examined[r] || fc.visited[r]) continue;
            examined[r] = 1;
            queue.clear();
            queue.push_back(r);
            region.clear();
            bool outside = false, dropped = false;
            while (!queue.empty()) {
                const uint32_t x = queue.front();
                queue.pop_front();
                region.push_back(x);
                // With fill_gaps 3, the fourth polygon pulled from the queue makes the region too
                // large and ends the walk.
                if (region.size() > size_t(fill_gaps)) {
                    dropped = true;
                    break;
                }
                if (size_t(x) + 1 >= s.poly_loop_offsets.size()) {
                    dropped = true;
                    break;
                }
                fc.ForEachCornerEdge(x, [&](uint32_t e) {
                    const auto ls = s.GetEdgeLoops(e);
                    // An edge with fewer than two corners is a border of the mesh, so the region
                    // is open there and not a gap.
                    if (ls.size() < 2) outside = true;
                    for (uint32_t l : ls) {
                        if (l >= s.loop_poly.size()) continue;
                        const uint32_t y = s.loop_poly[l];
                        if (y >= P) continue;
                        // Touching a hidden polygon or another island also counts as open, so the
                        // region is left alone.
                        if (fc.OtherIsland(y) || fc.Hidden(y)) {
                            outside = true;
                            continue;
                        }
                        if (!fc.visited[y] && !examined[y]) {
                            examined[y] = 1;
                            queue.push_back(y);
                        }
                    }
                });
            }
            if (dropped || outside) continue;
            // Filled polygons join result, so the outer loop goes on to examine their edges as
            // well.
            for (uint32_t x : region) {
                fc.visited[x] = 1;
                result.push_back(x);
            }
        }
    }
}

}  // namespace

// Query form of the flood: returns the polygons, seed first, and leaves the selection untouched.
// The list is empty when SetUpFlood refuses the seed.
std::vector<uint32_t> SelectionState::GetPolysByAngle(uint32_t seed, float angle_deg,
                                                      const SharedMesh& mesh,
                                                      int32_t fill_gaps) const {
    std::vector<uint32_t> result;
    FloodContext fc{*this, mesh, mesh.P, {}, {}, 0};
    if (!SetUpFlood(fc, seed)) return result;
    result.reserve(256);
    AngleFlood(fc, seed, angle_deg, result, [](uint32_t) {});
    // Filling is skipped for one or two polygons, whatever fill_gaps says.
    if (fill_gaps > 0 && result.size() > 2) FillGaps(fc, result, fill_gaps);
    return result;
}

// Runs the same flood as GetPolysByAngle without gap filling, selecting polygons as they are
// taken. Selections made before the call are not cleared here.
void SelectionState::SelectPlanar(uint32_t seed, float angle_deg, const SharedMesh& mesh) {
    TouchSelection();
    std::vector<uint32_t> result;
    FloodContext fc{*this, mesh, mesh.P, {}, {}, 0};
    if (!SetUpFlood(fc, seed)) return;
    result.reserve(256);
    AngleFlood(fc, seed, angle_deg, result, [&](uint32_t p) { SelectPolyInternal(p, true, true); });
}

void SelectionState::SelectPlanarInteractive(float angle_deg, const SharedMesh& mesh) {
    TouchSelection();
    if (mesh.P == 0) return;
    // The seeds are read before the mode switch, so they reflect the selection as the user left
    // it.
    std::vector<uint32_t> seeds = GetSelectedPolyIndices();
    SetElementMode(SelectionElement::Face, true);
    // Without a selection polygon 0 serves as the seed; the check on mesh.P above guarantees that
    // it exists.
    if (seeds.empty()) seeds.push_back(0);
    for (uint32_t seed : seeds) {
        SelectPolyInternal(seed, true, true);
        // Each seed floods with fresh visited marks and measures against its own normal, so a seed
        // already taken by an earlier flood can still reach further.
        SelectPlanar(seed, angle_deg, mesh);
    }
}
