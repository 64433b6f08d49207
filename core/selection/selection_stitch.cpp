// Island stitching (moving one group of islands onto another along shared
// seam edges) and in-place snapping of seam edge pairs.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

namespace {

// Distances are compared squared, so every tolerance handed to this helper is a square too: 1e-8
// stands for 0.0001 in UV units and 1e-6 for 0.001.
float DistSq(float du, float dv) { return du * du + dv * dv; }

// A corner with no polygon or island entry reads as island 0, so a result of 0 does not prove that
// the corner was mapped. WeldIslands has its own lookup that returns kNone in that case.
uint32_t IslandOfLoop(const SelectionState& s, uint32_t l) {
    const uint32_t p = l < s.loop_poly.size() ? s.loop_poly[l] : kNone;
    return p < s.poly_island.size() ? s.poly_island[p] : 0;
}

}  // namespace

namespace plyra_selection_detail {

// Needed after UVs were written: the islands depend on the UVs, so poly_island and island_polys
// are stale until the rebuild. The rebuild may renumber islands, so an island index taken before
// this call must not be used after it; polygon indices stay valid.
void FinishUVEdit(SharedMesh& mesh, SelectionState& sel) {
    mesh.SaveActiveUVsToActiveSets(false);
    sel.RebuildUVIslands(mesh, false);
}

// Sums the cross products of a triangle fan around the first corner and halves the total. The sign
// gives the winding, positive for counterclockwise with v up. The unit square (0,0), (1,0), (1,1),
// (0,1) gives 1 + 1 = 2, halved to 1. Polygons with fewer than three corners, or without UVs for
// all of them, count as 0.
float ComputePolySignedUVArea(const SharedMesh& mesh, const SelectionState& sel, uint32_t poly) {
    if (size_t(poly) + 1 >= sel.poly_loop_offsets.size()) return 0.0f;
    const uint32_t first = sel.poly_loop_offsets[poly], end = sel.poly_loop_offsets[poly + 1];
    if (end < first || end - first < 3) return 0.0f;
    if (mesh.uvs.size() < uint64_t(end) * 2) return 0.0f;
    const float* uv = mesh.uvs.data();
    const float u0 = uv[size_t(first) * 2], v0 = uv[size_t(first) * 2 + 1];
    float sum = 0.0f;
    for (uint32_t j = first + 2; j < end; ++j) {
        const float au = uv[size_t(j - 1) * 2] - u0, av = uv[size_t(j - 1) * 2 + 1] - v0;
        const float bu = uv[size_t(j) * 2] - u0, bv = uv[size_t(j) * 2 + 1] - v0;
        sum += au * bv - av * bu;
    }
    return 0.5f * sum;
}

// Works vertex by vertex: the corners around a vertex are grouped by UV position, the seam pairs
// join groups, and each joined group is written to one UV. The selection state is const here, so
// its islands still describe the old UVs on return. The result is true once any corner was stored,
// even if the value did not change.
bool SnapInternalSeamEdgePairs(SharedMesh& mesh, const SelectionState& sel,
                               const std::vector<InternalSeamEdgePair>& pairs) {
    if (pairs.empty() || mesh.uvs.empty()) return false;
    const uint32_t V = mesh.V, E = mesh.E;
    const auto& edges = Edges(mesh);
    struct Entry {
        uint32_t vertex;
        uint32_t pair;
    };
    // Each pair is entered once for each end of its edge, because the two ends are solved
    // independently. An edge whose ends are the same vertex gets a single entry, and locked edges
    // get none.
    std::vector<Entry> entries;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const uint32_t e = pairs[i].edge;
        if (e >= E || uint64_t(e) * 2 + 1 >= edges.size() || IsEdgeLocked(mesh, e)) continue;
        const int32_t x = edges[size_t(e) * 2], y = edges[size_t(e) * 2 + 1];
        if (x >= 0 && uint32_t(x) < V) entries.push_back({uint32_t(x), uint32_t(i)});
        if (y >= 0 && uint32_t(y) < V && y != x) entries.push_back({uint32_t(y), uint32_t(i)});
    }
    if (entries.empty()) return false;
    // Stable order (vertex, then pair order) so that the first target wins
    // deterministically.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.vertex < b.vertex; });

    // Scratch arrays shared by all vertices. They grow to the largest corner count met and do not
    // shrink, so just the first m slots are valid and these must be reset for each vertex.
    std::vector<float> lu, lvv, tu, tv, su, sv;
    std::vector<uint32_t> island, cls, parent, count;
    std::vector<uint8_t> touched, has_target, cls_counted;
    // Union-find root lookup over the local corner slots; it shortens the chain as it walks.
    // Targets, sums and the touched flag are stored at the root, so they must be read through this
    // lookup after any join.
    auto find = [&](uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    bool wrote = false;
    for (size_t ei = 0; ei < entries.size();) {
        const uint32_t v = entries[ei].vertex;
        size_t ee = ei;
        while (ee < entries.size() && entries[ee].vertex == v) ++ee;
        const auto loops = sel.GetVertLoops(v);
        const size_t m = loops.size();
        // A vertex with a single corner has nothing to be joined with.
        if (m >= 2) {
            if (lu.size() < m) {
                for (auto* vec : {&lu, &lvv, &tu, &tv, &su, &sv}) vec->resize(m);
                for (auto* vec : {&island, &cls, &parent, &count}) vec->resize(m);
                for (auto* vec : {&touched, &has_target, &cls_counted}) vec->resize(m);
            }
            for (size_t j = 0; j < m; ++j) {
                const uint32_t l = loops[j];
                parent[j] = uint32_t(j);
                if (HasUV(mesh, l)) {
                    lu[j] = mesh.uvs[size_t(l) * 2];
                    lvv[j] = mesh.uvs[size_t(l) * 2 + 1];
                } else {
                    lu[j] = lvv[j] = 0.0f;
                }
                island[j] = IslandOfLoop(sel, l);
                cls[j] = kNone;
                touched[j] = has_target[j] = cls_counted[j] = 0;
                count[j] = 0;
                su[j] = sv[j] = 0.0f;
            }
            // Corners of one island that already sit within 0.0001 of slot j form one class and
            // move together, which keeps neighbouring faces attached when the seam corner moves.
            // Corners of different islands stay in separate classes even at the same UV.
            for (size_t j = 0; j < m; ++j) {
                if (cls[j] != kNone) continue;
                cls[j] = uint32_t(j);
                for (size_t l = j + 1; l < m; ++l) {
                    if (cls[l] != kNone || island[l] != island[j]) continue;
                    if (DistSq(lu[l] - lu[j], lvv[l] - lvv[j]) <= 1e-8f) {
                        cls[l] = uint32_t(j);
                        parent[l] = uint32_t(j);
                    }
                }
            }
            auto local_of = [&](uint32_t loop) -> uint32_t {
                for (size_t j = 0; j < m; ++j)
                    if (loops[j] == loop) return uint32_t(j);
                return kNone;
            };
            // A seam side is stored as the corner where its edge starts, and the edge's other end
            // is the next corner. Whichever of the two lies at v is the one to join here, so the
            // sides may run in opposite directions.
            auto corner_at = [&](uint32_t loop) -> uint32_t {
                if (loop < sel.loop_vert.size() && sel.loop_vert[loop] == v) return loop;
                const uint32_t n = loop < sel.loop_next.size() ? sel.loop_next[loop] : kNone;
                if (n < sel.loop_vert.size() && sel.loop_vert[n] == v) return n;
                return kNone;
            };
            for (size_t k = ei; k < ee; ++k) {
                const InternalSeamEdgePair& pr = pairs[entries[k].pair];
                const uint32_t ca = corner_at(pr.loop_a), cb = corner_at(pr.loop_b);
                if (ca == kNone || cb == kNone) continue;
                const uint32_t a = local_of(ca), b = local_of(cb);
                if (a == kNone || b == kNone) continue;
                const uint32_t ra = find(a), rb = find(b);
                // Side A's root takes over side B's group. A target already fixed in B's group is
                // carried along if A's has none; if both have one, A's stays.
                if (ra != rb) {
                    parent[rb] = ra;
                    if (!has_target[ra] && has_target[rb]) {
                        tu[ra] = tu[rb];
                        tv[ra] = tv[rb];
                        has_target[ra] = 1;
                    }
                }
                touched[ra] = 1;
                // The UV is copied from the values read at the start of this vertex, so a kept
                // side is the position before any write. Later pairs cannot replace a target that
                // is already set.
                if (pr.keep_side > 0 && !has_target[ra]) {
                    tu[ra] = lu[a];
                    tv[ra] = lvv[a];
                    has_target[ra] = 1;
                } else if (pr.keep_side < 0 && !has_target[ra]) {
                    tu[ra] = lu[b];
                    tv[ra] = lvv[b];
                    has_target[ra] = 1;
                }
            }
            // Each class adds its position once, however many corners share it. Three corners at u
            // = 0.2 and one at u = 0.6 give a mean of 0.4, not 0.3. The class's first slot is its
            // representative, so that is the position added.
            for (size_t l = 0; l < m; ++l) {
                const uint32_t r = find(uint32_t(l));
                if (!touched[r] || cls_counted[cls[l]]) continue;
                cls_counted[cls[l]] = 1;
                ++count[r];
                su[r] += lu[l];
                sv[r] += lvv[l];
            }
            for (size_t l = 0; l < m; ++l) {
                const uint32_t r = find(uint32_t(l));
                if (!touched[r]) continue;
                float nu, nv;
                if (has_target[r]) {
                    nu = tu[r];
                    nv = tv[r];
                } else if (count[r] >= 2) {
                    nu = su[r] / float(count[r]);
                    nv = sv[r] / float(count[r]);
                } else {
                    continue;
                }
                const uint32_t loop = loops[l];
                if (!HasUV(mesh, loop) || InLockedObject(mesh, RangeKind::Loop, loop)) continue;
                mesh.uvs[size_t(loop) * 2] = nu;
                mesh.uvs[size_t(loop) * 2 + 1] = nv;
                wrote = true;
            }
        }
        ei = ee;
    }
    return wrote;
}

// Fits the group of islands labelled move_label onto the group labelled stay_label, using the
// shared edges as matching points: an optional mirror, then a rotation, a uniform scale and a
// shift. Each false return comes before the first write, so UVs and labels are then untouched. On
// success the labels are merged but the islands are not rebuilt, so a caller can stitch several
// times with the same island indices.
bool StitchIslandComponentsAlongEdges(SharedMesh& mesh, const SelectionState& sel,
                                      const std::vector<uint32_t>& edges, uint32_t stay_label,
                                      uint32_t move_label, uint32_t stay_island,
                                      uint32_t move_island, std::vector<uint32_t>& labels) {
    if (edges.empty() || stay_label == move_label || mesh.uvs.empty()) return false;
    const size_t K = std::min(labels.size(), sel.island_polys.size());
    // One locked island blocks its whole group from moving, because the group is transformed as
    // one piece. This has to be settled before any UV is written.
    if (!mesh.objects.empty())
        for (size_t k = 0; k < K; ++k)
            if (labels[k] == move_label && IsIslandLocked(mesh, sel, uint32_t(k))) return false;

    // One matching point of the fit: where the vertex lies on the moving side and where it should
    // land on the staying side, together with the corners to be set to that target at the end.
    struct CornerPair {
        uint32_t vertex;
        float moving_u, moving_v, target_u, target_v;
        std::vector<uint32_t> moving_loops, staying_loops;
    };
    std::vector<CornerPair> pairs;
    auto uv_of = [&](uint32_t l, float& u, float& v) {
        if (!HasUV(mesh, l)) return false;
        u = mesh.uvs[size_t(l) * 2];
        v = mesh.uvs[size_t(l) * 2 + 1];
        return true;
    };
    auto push_unique = [](std::vector<uint32_t>& list, uint32_t x) {
        if (std::find(list.begin(), list.end(), x) == list.end()) list.push_back(x);
    };
    auto add_corner_pair = [&](uint32_t vertex, uint32_t stay_loop, uint32_t move_loop) {
        float us_u, us_v, um_u, um_v;
        if (!uv_of(stay_loop, us_u, us_v) || !uv_of(move_loop, um_u, um_v)) return;
        // Consecutive edges share a vertex, and that vertex should weigh once in the fit. A run of
        // three edges through four vertices gives four pairs rather than six. The same vertex gets
        // a further pair when its UVs differ by more than 0.001 on either side.
        for (CornerPair& cp : pairs) {
            if (cp.vertex != vertex) continue;
            if (DistSq(cp.target_u - us_u, cp.target_v - us_v) <= 1e-6f &&
                DistSq(cp.moving_u - um_u, cp.moving_v - um_v) <= 1e-6f) {
                push_unique(cp.moving_loops, move_loop);
                push_unique(cp.staying_loops, stay_loop);
                return;
            }
        }
        CornerPair cp{vertex, um_u, um_v, us_u, us_v, {move_loop}, {stay_loop}};
        // Also collects the corners around the vertex that lie on the same UV but do not belong to
        // the stitched edge. The final snap would otherwise move the edge's corners alone and tear
        // them from their neighbours.
        for (uint32_t l : sel.GetVertLoops(vertex)) {
            float u, v;
            if (!uv_of(l, u, v)) continue;
            const uint32_t k = IslandOfLoop(sel, l);
            if (k >= labels.size()) continue;
            if (labels[k] == move_label && DistSq(u - um_u, v - um_v) <= 1e-8f)
                push_unique(cp.moving_loops, l);
            else if (labels[k] == stay_label && DistSq(u - us_u, v - us_v) <= 1e-8f)
                push_unique(cp.staying_loops, l);
        }
        pairs.push_back(std::move(cp));
    };

    float sum_s = 0.0f, sum_m = 0.0f;
    for (uint32_t e : edges) {
        if (IsEdgeLocked(mesh, e) || size_t(e) + 1 >= sel.edge_loop_offsets.size()) continue;
        const auto ls = sel.GetEdgeLoops(e);
        if (ls.size() < 2) continue;
        // After earlier stitches a group can hold several islands, so an edge may touch more than
        // one of them. A corner of the named island is preferred; the first corner found in the
        // group is the fallback.
        uint32_t stay = kNone, stay_first = kNone, move = kNone, move_first = kNone;
        for (uint32_t l : ls) {
            const uint32_t k = IslandOfLoop(sel, l);
            if (k >= labels.size()) continue;
            if (labels[k] == stay_label) {
                if (stay_first == kNone) stay_first = l;
                if (k == stay_island) stay = l;
            } else if (labels[k] == move_label) {
                if (move_first == kNone) move_first = l;
                if (k == move_island) move = l;
            }
        }
        if (stay == kNone) stay = stay_first;
        if (move == kNone) move = move_first;
        if (stay == kNone || move == kNone) continue;
        sum_s += ComputePolySignedUVArea(mesh, sel, sel.loop_poly[stay]);
        sum_m += ComputePolySignedUVArea(mesh, sel, sel.loop_poly[move]);
        auto next_of = [&](uint32_t l) {
            const uint32_t n = l < sel.loop_next.size() ? sel.loop_next[l] : kNone;
            return n < sel.loop_vert.size() ? n : l;
        };
        auto vert_of = [&](uint32_t l) { return l < sel.loop_vert.size() ? sel.loop_vert[l] : kNone; };
        const uint32_t sn = next_of(stay), mn = next_of(move);
        const uint32_t vs = vert_of(stay), vsn = vert_of(sn), vm = vert_of(move), vmn = vert_of(mn);
        // Matches the corners by mesh vertex, since the two polygons can run along the edge in the
        // same or in opposite directions. Neighbours with consistent winding take the second
        // branch. An edge that fits neither order adds no pair.
        if (vm == vs && vmn == vsn) {
            add_corner_pair(vs, stay, move);
            add_corner_pair(vsn, sn, mn);
        } else if (vmn == vs && vm == vsn) {
            add_corner_pair(vs, stay, mn);
            add_corner_pair(vsn, sn, move);
        }
    }
    if (pairs.empty()) return false;

    // Selects its corners by label, so the labels must stay unchanged until the mirror and the
    // transform have both run.
    auto for_each_moving_loop = [&](auto&& fn) {
        for (size_t k = 0; k < K; ++k) {
            if (labels[k] != move_label) continue;
            for (uint32_t p : sel.GetIslandPolys(uint32_t(k))) {
                if (size_t(p) + 1 >= sel.poly_loop_offsets.size()) continue;
                for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l)
                    if (HasUV(mesh, l)) fn(l);
            }
        }
    };
    // A rotation with positive scale cannot turn a mirrored shell over, so opposite winding along
    // the seam is handled first by negating u. The stored moving points are copies and must be
    // negated too, or the centroid and angle below would describe the shell before the flip.
    if ((sum_s > 1e-8f && sum_m < -1e-8f) || (sum_s < -1e-8f && sum_m > 1e-8f)) {
        for_each_moving_loop([&](uint32_t l) { mesh.uvs[size_t(l) * 2] = -mesh.uvs[size_t(l) * 2]; });
        for (CornerPair& cp : pairs) cp.moving_u = -cp.moving_u;
    }
    float cu = 0, cv = 0, tu = 0, tv = 0;
    for (const CornerPair& cp : pairs) {
        cu += cp.moving_u;
        cv += cp.moving_v;
        tu += cp.target_u;
        tv += cp.target_v;
    }
    const float n = float(pairs.size());
    cu /= n;
    cv /= n;
    tu /= n;
    tv /= n;
    float cos_a = 1.0f, sin_a = 0.0f, scale = 1.0f;
    // With a single pair there is no direction to compare, so rotation and scale stay neutral and
    // the group is just shifted.
    if (pairs.size() >= 2) {
        // C sums the cross products and Kd the dot products of the centred points; atan2(C, Kd) is
        // the least-squares rotation. Moving points (-1,0), (1,0) with targets (0,-2), (0,2) give
        // C = 4 and Kd = 0, so 90 degrees, and sdd / sss = 8 / 2, so scale 2.
        float sdd = 0, sss = 0, C = 0, Kd = 0;
        for (const CornerPair& cp : pairs) {
            const float su = cp.moving_u - cu, sv = cp.moving_v - cv;
            const float du = cp.target_u - tu, dv = cp.target_v - tv;
            sdd += du * du + dv * dv;
            sss += su * su + sv * sv;
            C += su * dv - sv * du;
            Kd += su * du + sv * dv;
        }
        if (std::fabs(Kd) > 1e-12f || std::fabs(C) > 1e-12f) {
            const float a = std::atan2(C, Kd);
            cos_a = std::cos(a);
            sin_a = std::sin(a);
        }
        // Points that all coincide on either side give no usable ratio and leave the scale at 1.
        // The clamp limits how far one stitch can grow or shrink a group.
        if (sss > 1e-10f && sdd > 1e-10f) scale = std::clamp(std::sqrt(sdd / sss), 0.1f, 10.0f);
    }
    // Moves the centroid of the moving points to the origin, rotates and scales there, then places
    // it on the centroid of the targets. Both coordinates are read before either is stored, as
    // each result needs both.
    for_each_moving_loop([&](uint32_t l) {
        const float u = mesh.uvs[size_t(l) * 2] - cu, v = mesh.uvs[size_t(l) * 2 + 1] - cv;
        mesh.uvs[size_t(l) * 2] = (u * cos_a - v * sin_a) * scale + tu;
        mesh.uvs[size_t(l) * 2 + 1] = (u * sin_a + v * cos_a) * scale + tv;
    });
    // The fit is a best compromise, so seam corners can still miss their targets. Writing the same
    // target to both sides closes the gap exactly; staying corners that were within tolerance are
    // aligned as well.
    for (const CornerPair& cp : pairs) {
        for (const auto* list : {&cp.moving_loops, &cp.staying_loops})
            for (uint32_t l : *list) {
                if (!HasUV(mesh, l) || InLockedObject(mesh, RangeKind::Loop, l)) continue;
                mesh.uvs[size_t(l) * 2] = cp.target_u;
                mesh.uvs[size_t(l) * 2 + 1] = cp.target_v;
            }
    }
    // Merging the labels lets later stitches treat both groups as one piece and move them
    // together.
    for (size_t k = 0; k < labels.size() && k < sel.island_polys.size(); ++k)
        if (labels[k] == move_label) labels[k] = stay_label;
    return true;
}

}  // namespace plyra_selection_detail

namespace {

// Breadth-first runs of edges connected through shared vertices; returns the
// run with the greatest 3D length (the first one on a tie).
std::vector<uint32_t> LongestConnectedEdgeRun(const SharedMesh& mesh,
                                              const std::vector<uint32_t>& edges, float& length) {
    length = 0.0f;
    if (edges.empty()) return {};
    const auto& ev = Edges(mesh);
    const auto& pos = Positions(mesh);
    // Ends of -1 mark an edge index outside the vertex table.
    auto ends = [&](uint32_t e, int32_t& a, int32_t& b) {
        a = b = -1;
        if (uint64_t(e) * 2 + 1 >= ev.size()) return;
        a = ev[size_t(e) * 2];
        b = ev[size_t(e) * 2 + 1];
    };
    // Maps each vertex to positions in the list rather than to edge numbers, to match the visited
    // flags.
    std::unordered_map<int32_t, std::vector<uint32_t>> by_vertex;
    for (uint32_t i = 0; i < edges.size(); ++i) {
        int32_t a, b;
        ends(edges[i], a, b);
        by_vertex[a].push_back(i);
        if (b != a) by_vertex[b].push_back(i);
    }
    auto len_of = [&](uint32_t e) {
        int32_t a, b;
        ends(e, a, b);
        if (!HasPosition(pos, a) || !HasPosition(pos, b)) return 0.0f;
        return Length(PositionOf(pos, b) - PositionOf(pos, a));
    };
    std::vector<uint8_t> visited(edges.size(), 0);
    std::vector<uint32_t> best, run;
    // Starting below zero lets a run of length 0 win, so a non-empty edge list yields a non-empty
    // run.
    float best_len = -1.0f;
    for (uint32_t s = 0; s < edges.size(); ++s) {
        if (visited[s]) continue;
        run.clear();
        std::vector<uint32_t> queue{s};
        visited[s] = 1;
        float len = 0.0f;
        // The queue grows while it is walked, so it is read by index: push_back may move its
        // storage. Edges are marked when queued, not when read, which keeps an edge reached from
        // both ends from entering twice. The run can branch; it need not be a single line.
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            const uint32_t i = queue[qi];
            run.push_back(edges[i]);
            len += len_of(edges[i]);
            int32_t a, b;
            ends(edges[i], a, b);
            for (int32_t v : {a, b}) {
                auto it = by_vertex.find(v);
                if (it == by_vertex.end()) continue;
                for (uint32_t j : it->second)
                    if (!visited[j]) {
                        visited[j] = 1;
                        queue.push_back(j);
                    }
            }
        }
        if (len > best_len) {
            best_len = len;
            best = run;
        }
    }
    length = std::max(best_len, 0.0f);
    return best;
}

}  // namespace

// Gathers the islands touched by the selection, adds the best neighbour if there is one island,
// and reduces each pair's shared edges to one run. It then stitches the pairs from the longest run
// down. The selection revision changes and out_islands is emptied even when nothing is welded and
// the result is false.
bool SelectionState::WeldIslands(SharedMesh& mesh, std::vector<uint32_t>* out_islands) {
    TouchSelection();
    if (out_islands) out_islands->clear();
    const uint32_t E = mesh.E;
    const uint32_t n = static_cast<uint32_t>(island_polys.size());
    if (E == 0 || mesh.uvs.empty() || n < 2) return false;
    // selection_mask is a snapshot of what was selected at the start, and weld_mask may gain a
    // neighbour picked below. The stitch loop replaces the live selection, so later links must ask
    // the snapshot to decide which side stays.
    std::vector<uint8_t> selection_mask(n, 0), weld_mask(n, 0);
    auto mark = [&](uint32_t isl) {
        if (isl < n) selection_mask[isl] = weld_mask[isl] = 1;
    };
    for (uint32_t k = 0; k < n; ++k)
        if (k < island_selected.size() && island_selected[k]) mark(k);
    for (uint32_t p : GetSelectedPolyIndices())
        if (p < poly_island.size()) mark(poly_island[p]);
    for (uint32_t e : GetSelectedEdgeIndices()) {
        const auto ls = GetEdgeLoops(e);
        if (ls.empty()) continue;
        // If some but not all corners of a selected edge are flagged, the flagged sides alone name
        // their islands. With one of two corners flagged, one island is marked; with none or both
        // flagged, both sides are.
        size_t flagged = 0;
        for (uint32_t l : ls) flagged += IsLoopEdgeSelected(l);
        const bool only_flagged = flagged > 0 && flagged < ls.size();
        for (uint32_t l : ls) {
            if (only_flagged && !IsLoopEdgeSelected(l)) continue;
            if (l >= loop_poly.size()) continue;
            const uint32_t p = loop_poly[l];
            if (p < poly_island.size()) mark(poly_island[p]);
        }
    }
    std::vector<uint32_t> list;
    for (uint32_t k = 0; k < n; ++k)
        if (selection_mask[k]) list.push_back(k);
    if (list.empty()) return false;

    // Returns kNone for an unmapped corner, so that it is not mistaken for a corner of island 0.
    auto island_of_loop = [&](uint32_t l) -> uint32_t {
        if (l >= loop_poly.size()) return kNone;
        const uint32_t p = loop_poly[l];
        return p < poly_island.size() ? poly_island[p] : kNone;
    };
    auto poly_corners = [&](uint32_t p, auto&& fn) {
        if (size_t(p) + 1 >= poly_loop_offsets.size()) return;
        for (uint32_t l = poly_loop_offsets[p]; l < poly_loop_offsets[p + 1]; ++l) fn(l);
    };

    // A single island needs a partner: the neighbour sharing the longest connected run with it. If
    // any edge towards a neighbour is selected, selected edges alone are weighed, so the user's
    // pick outranks a longer unselected border.
    if (list.size() == 1) {
        const uint32_t T = list[0];
        struct NeighborEdgeLink {
            uint32_t island, edge;
            uint8_t selected;
        };
        std::vector<NeighborEdgeLink> nlinks;
        bool any_selected = false;
        for (uint32_t p : island_polys[T]) {
            poly_corners(p, [&](uint32_t l) {
                const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
                if (e >= E || IsEdgeLocked(mesh, e)) return;
                const uint8_t s = e < edge_selected.size() ? edge_selected[e] : 0;
                const auto ls = GetEdgeLoops(e);
                if (ls.size() < 2) return;
                for (uint32_t o : ls) {
                    if (o == l) continue;
                    const uint32_t J = island_of_loop(o);
                    if (J != kNone && J != T) {
                        nlinks.push_back({J, e, s});
                        any_selected = any_selected || s;
                    }
                }
            });
        }
        std::stable_sort(nlinks.begin(), nlinks.end(),
                         [](const NeighborEdgeLink& a, const NeighborEdgeLink& b) {
                             return a.island < b.island;
                         });
        uint32_t choice = kNone;
        float best = -1.0f;
        for (size_t i = 0; i < nlinks.size();) {
            size_t j = i;
            std::vector<uint32_t> gathered;
            while (j < nlinks.size() && nlinks[j].island == nlinks[i].island) {
                if (!any_selected || nlinks[j].selected) gathered.push_back(nlinks[j].edge);
                ++j;
            }
            if (!gathered.empty()) {
                float len;
                LongestConnectedEdgeRun(mesh, gathered, len);
                // The strict comparison, together with the sort by island, gives a tie to the
                // lowest island index.
                if (len > best) {
                    best = len;
                    choice = nlinks[i].island;
                }
            }
            i = j;
        }
        if (choice == kNone || choice >= n) return false;
        list.push_back(choice);
        weld_mask[choice] = 1;
    }

    struct PairEdgeLink {
        uint32_t island_a, island_b, edge;
    };
    std::vector<PairEdgeLink> plinks;
    for (uint32_t I : list) {
        for (uint32_t p : island_polys[I]) {
            poly_corners(p, [&](uint32_t l) {
                const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
                if (e >= E || IsEdgeLocked(mesh, e)) return;
                const auto ls = GetEdgeLoops(e);
                if (ls.size() < 2) return;
                for (uint32_t o : ls) {
                    if (o == l) continue;
                    const uint32_t J = island_of_loop(o);
                    // Both islands of a pair are in the list, so each shared edge would turn up
                    // from both sides. Taking it from the lower index alone avoids that and gives
                    // every pair one fixed order for the grouping below.
                    if (J == kNone || J == I || J >= n || !weld_mask[J] || !(I < J)) continue;
                    plinks.push_back({I, J, e});
                }
            });
        }
    }
    std::stable_sort(plinks.begin(), plinks.end(), [](const PairEdgeLink& a, const PairEdgeLink& b) {
        return a.island_a != b.island_a ? a.island_a < b.island_a : a.island_b < b.island_b;
    });
    struct IslandWeldLink {
        uint32_t island_a, island_b;
        float weight;
        std::vector<uint32_t> edges;
    };
    std::vector<IslandWeldLink> wlinks;
    // Each island pair contributes its longest run and nothing else. If two islands share separate
    // runs of length 3 and 1, the shorter one is not stitched and its seam flags are left alone.
    for (size_t i = 0; i < plinks.size();) {
        size_t j = i;
        std::vector<uint32_t> gathered;
        while (j < plinks.size() && plinks[j].island_a == plinks[i].island_a &&
               plinks[j].island_b == plinks[i].island_b)
            gathered.push_back(plinks[j++].edge);
        float len;
        std::vector<uint32_t> run = LongestConnectedEdgeRun(mesh, gathered, len);
        if (!run.empty()) wlinks.push_back({plinks[i].island_a, plinks[i].island_b, len, std::move(run)});
        i = j;
    }
    if (wlinks.empty()) return false;
    // Heaviest first; equal weights keep island-pair order.
    std::stable_sort(wlinks.begin(), wlinks.end(),
                     [](const IslandWeldLink& a, const IslandWeldLink& b) { return a.weight > b.weight; });

    // Absolute areas keep mirrored polygons from cancelling the others out. They are measured
    // once, before the first stitch, and group sizes below are sums of these starting values.
    std::vector<float> area(n, 0.0f);
    for (uint32_t k = 0; k < n; ++k) {
        if (!weld_mask[k]) continue;
        for (uint32_t p : island_polys[k]) area[k] += std::fabs(ComputePolySignedUVArea(mesh, *this, p));
    }
    // Each island starts as its own group and every successful stitch merges two. With runs 0-1 of
    // length 5, 1-2 of length 4 and 0-2 of length 3, the first two join all three islands, and the
    // last is skipped because both its ends already carry the same label.
    std::vector<uint32_t> labels(n);
    for (uint32_t k = 0; k < n; ++k) labels[k] = k;
    const bool has_objects = !mesh.objects.empty();
    std::vector<uint32_t> recorded;
    bool stitched = false;
    for (const IslandWeldLink& link : wlinks) {
        const uint32_t la = labels[link.island_a], lb = labels[link.island_b];
        if (la == lb) continue;
        float area_a = 0, area_b = 0;
        bool sel_a = false, sel_b = false, lock_a = false, lock_b = false;
        for (uint32_t k = 0; k < n; ++k) {
            if (labels[k] == la) {
                area_a += area[k];
                sel_a = sel_a || selection_mask[k];
                if (has_objects) lock_a = lock_a || IsIslandLocked(mesh, *this, k);
            } else if (labels[k] == lb) {
                area_b += area[k];
                sel_b = sel_b || selection_mask[k];
                if (has_objects) lock_b = lock_b || IsIslandLocked(mesh, *this, k);
            }
        }
        bool a_stays;
        // A locked group stays, then one that holds a selected island, then the larger one, with
        // island_a staying on equal area. A lone selected island therefore keeps its place and its
        // neighbour moves, even if the neighbour is larger. If both groups are locked, the stitch
        // refuses and the loop goes on.
        if (lock_a != lock_b) a_stays = lock_a;
        else if (sel_a != sel_b) a_stays = sel_a;
        else a_stays = !(area_b > area_a);
        const uint32_t stay = a_stays ? link.island_a : link.island_b;
        const uint32_t move = a_stays ? link.island_b : link.island_a;
        if (!StitchIslandComponentsAlongEdges(mesh, *this, link.edges, labels[stay], labels[move],
                                              stay, move, labels))
            continue;
        // The welded edges become the selection; nothing welded keeps it.
        if (!stitched) DeselectAll();
        for (uint32_t e : link.edges) {
            if (!IsEdgeLocked(mesh, e) && e < mesh.seams.size()) mesh.seams[e] = 0;
            SelectEdge(e, true);
        }
        // Keeps one polygon of each welded island, because island numbers may change in the
        // rebuild after the loop while polygon numbers do not.
        for (uint32_t isl : {link.island_a, link.island_b})
            if (isl < n && !island_polys[isl].empty()) recorded.push_back(island_polys[isl][0]);
        stitched = true;
    }
    if (!stitched) return false;
    // Runs once after all stitches: the labels and links above are tied to the old island numbers,
    // so rebuilding inside the loop would break them.
    FinishUVEdit(mesh, *this);
    std::vector<uint32_t> result;
    if (!recorded.empty() && !island_polys.empty()) {
        // Finds the new island of each recorded polygon. Islands that merged now give the same
        // number, which is listed once.
        for (uint32_t p : recorded) {
            const uint32_t isl = p < poly_island.size() ? poly_island[p] : 0;
            if (std::find(result.begin(), result.end(), isl) == result.end()) result.push_back(isl);
        }
    }
    if (out_islands) out_islands->insert(out_islands->end(), result.begin(), result.end());
    // In face and island mode the welded islands replace the edge selection made in the loop; in
    // the other modes the welded edges stay selected.
    if (element_mode == SelectionElement::Face || element_mode == SelectionElement::Island) {
        DeselectAll();
        for (uint32_t isl : result) SelectIslandById(isl, true);
    }
    return true;
}
