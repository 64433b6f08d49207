/*
 * Writes the seams found on the working mesh back to the full mesh and fills in the result
 * counters. If the working mesh is not a proxy, its seams are copied through the edge map.
 * Otherwise polygons take the chart label of the nearest compatible working triangle, gaps and
 * fragments in the labels are tidied, and label borders become a seam mask. That mask then
 * receives the working cuts, island repairs and pruning, in this order, before it is committed.
 * The selection's topology is rebuilt last, because the final island count is read from it.
 */
#include "core/seams/stages/stage5_project_commit.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/seams/working_mesh/proxy_bvh.h"
#include "core/seams/stages/high_poly_straighten.h"
#include "core/seams/stages/residual_micro_islands.h"
#include "core/seams/stages/stage5_context.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace {

// The precomputed arrays may be shorter than the mesh or empty, so reads past the end give the
// fallback.
template <typename T>
T At(const std::vector<T>& a, size_t i, T fallback) {
    return i < a.size() ? a[i] : fallback;
}

// Bits 1 to 3. The barrier tests use 0x0F, so an edge with bit 0 alone stops label spreading and
// fragment growth without being forced to a seam.
constexpr uint8_t kAlwaysSeamBits = 0x0E;

// An edge counts as active when its first polygon slot is filled.
bool ActiveEdge(const PrecomputedHighMesh& pre, uint32_t e) { return At(pre.edge_poly0, e, kNoId) != kNoId; }

// Polygon labels of the proxy path and the steps that build them.
struct ProxyLabels {
    const SharedMesh& mesh;
    const SelectionState& sel;
    const PrecomputedHighMesh& pre;
    const WorkingMesh& work;
    const AutoSeamConfig& config;
    // One label per polygon, -1 for none. Project sizes the array, so it has to run before the
    // other steps.
    std::vector<int32_t> labels;
    uint32_t P, E;

    ProxyLabels(const SharedMesh& m, const SelectionState& s, const PrecomputedHighMesh& p, const WorkingMesh& w,
                const AutoSeamConfig& c)
        : mesh(m), sel(s), pre(p), work(w), config(c), P(p.num_polys), E(p.num_edges) {}

    bool Active(uint32_t p) const { return p < P && At(pre.active_poly, p, uint8_t(0)); }
    bool Excluded(uint32_t p) const { return At(pre.degenerate_poly, p, uint8_t(0)) != 0; }
    bool Barrier(uint32_t e) const { return (At(pre.edge_flags, e, uint8_t(0)) & 0x0F) != 0; }
    // On an edge with one polygon this returns whatever the empty slot holds, so callers test the
    // range or Active before using it.
    uint32_t Other(uint32_t e, uint32_t p) const { return pre.edge_poly0[e] == p ? pre.edge_poly1[e] : pre.edge_poly0[e]; }
    Vec3f Smooth(uint32_t p) const { return At(pre.poly_normal_smooth, p, Vec3f(0, 0, 1)); }
    Vec3f Normal(uint32_t p) const { return At(pre.poly_normal, p, Vec3f(0, 0, 1)); }
    template <typename Fn>
    void ForEdges(uint32_t p, Fn&& fn) const {
        // Passes on only edges that lie within edge_poly0, which lets callers use Other on them
        // directly.
        if (size_t(p) + 1 >= sel.poly_loop_offsets.size()) return;
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l) {
            if (l >= sel.loop_edge.size()) continue;
            const uint32_t e = sel.loop_edge[l];
            if (e < E && e < pre.edge_poly0.size()) fn(e);
        }
    }

    void Project() {
        ProxyBVH bvh;
        bvh.Build(work);
        labels.assign(P, -1);
        // Without a tree the labels stay at -1 and Fill has to supply them.
        if (bvh.nodes.empty()) return;
#pragma omp parallel for schedule(static)
        // An iteration writes its own label only, so the threads need no lock.
        for (int64_t pi = 0; pi < int64_t(P); ++pi) {
            const uint32_t p = uint32_t(pi);
            if (!Active(p) || Excluded(p)) continue;
            const Vec3f c = At(pre.poly_centroid, p, Vec3f());
            // The smoothed normal is tried first; the polygon's own normal gets a second chance
            // where smoothing has turned it too far from the surface nearby.
            ClosestTriangleHit hit = bvh.FindClosestCompatible(c, Smooth(p), 0.3f);
            if (!hit.found) hit = bvh.FindClosestCompatible(c, Normal(p), 0.3f);
            if (hit.found) labels[p] = hit.label;
        }
    }

    // Works from the strictest source to the loosest: neighbours with a similar normal, the
    // working faces around the corners, the neighbour across the longest edge, and finally a new
    // label.
    void Fill() {
        std::vector<uint32_t> list, next;
        list.reserve(1024);
        for (uint32_t p = 0; p < P; ++p)
            if (Active(p) && labels[p] == -1) list.push_back(p);
        // The list shrinks from pass to pass, but the later steps need to go over the full set
        // again.
        const std::vector<uint32_t> all = list;
        for (int pass = 0; pass < 8 && !list.empty(); ++pass) {
            bool changed = false;
            next.clear();
            // Labels are written at once, so a polygon later in the list can already use one given
            // in this pass.
            for (uint32_t p : list) {
                float best = -2.0f;
                int32_t candidate = -1;
                ForEdges(p, [&](uint32_t e) {
                    if (Barrier(e)) return;
                    const uint32_t q = Other(e, p);
                    if (q >= P || labels[q] == -1) return;
                    const float d = Dot(Smooth(q), Smooth(p));
                    // The neighbour with the most similar smooth normal wins. A degenerate polygon
                    // has no reliable normal, so it may take a labelled neighbour that fails the
                    // test; best stays at -2 then, and a compatible neighbour found later still
                    // replaces it.
                    if (d > 0.3f && d > best) {
                        best = d;
                        candidate = labels[q];
                    } else if (candidate == -1 && Excluded(p)) {
                        candidate = labels[q];
                    }
                });
                if (candidate != -1) {
                    labels[p] = candidate;
                    changed = true;
                } else {
                    next.push_back(p);
                }
            }
            list.swap(next);
            if (!changed) break;
        }
        int32_t largest = -1;
        for (int32_t l : labels) largest = std::max(largest, l);
        // From the working mesh around the polygon's corners.
        const std::vector<int32_t>& loops = *mesh.loop_verts;
        // The first working face around a corner that agrees with the polygon's normal decides for
        // that corner. If it has no chart, the next corner is tried.
        for (uint32_t p : all) {
            if (labels[p] != -1 || size_t(p) + 1 >= sel.poly_loop_offsets.size()) continue;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && labels[p] == -1; ++l) {
                if (l >= loops.size()) break;
                const uint32_t v = uint32_t(loops[l]);
                if (v >= work.full_to_working_vertex.size()) continue;
                const int32_t wv = work.full_to_working_vertex[v];
                if (wv < 0 || uint32_t(wv) >= work.num_vertices) continue;
                for (uint32_t j = work.vert_face_offsets[size_t(wv)]; j < work.vert_face_offsets[size_t(wv) + 1]; ++j) {
                    const uint32_t g = work.vert_faces[j];
                    if (g >= work.num_faces || Dot(Normal(p), work.face_smooth_normals[g]) <= 0.3f) continue;
                    if (work.face_chart[g] >= 0) labels[p] = work.face_chart[g];
                    break;
                }
            }
        }
        // No normal test any more: the longest edge to a labelled neighbour decides. Starting at
        // -1 lets an edge of length 0 count as well.
        for (int pass = 0; pass < 6; ++pass) {
            bool changed = false;
            for (uint32_t p : all) {
                if (labels[p] != -1) continue;
                float best = -1.0f;
                int32_t candidate = -1;
                ForEdges(p, [&](uint32_t e) {
                    if (Barrier(e)) return;
                    const uint32_t q = Other(e, p);
                    if (q >= P || labels[q] == -1) return;
                    const float len = At(pre.edge_length, e, 0.0f);
                    if (len > best) {
                        best = len;
                        candidate = labels[q];
                    }
                });
                if (candidate != -1) {
                    labels[p] = candidate;
                    changed = true;
                }
            }
            if (!changed) break;
        }
        for (uint32_t p : all)
            if (labels[p] == -1) labels[p] = ++largest;
    }

    // A label survives in its largest piece and in other large pieces; every
    // other fragment joins the label across its longest border edge.
    void CleanFragments() {
        // A connected piece of one label, stored as a range of flat. neighbour is the label across
        // its longest border edge, or -1 if no other label touches it.
        struct Component {
            int32_t label, neighbour;
            uint32_t start, count;
            double area;
        };
        std::vector<int32_t> comp(P);
        std::vector<uint32_t> flat;
        std::vector<Component> records;
        std::vector<uint32_t> largestPiece;
        // With minFaces at 5 the limit is 16, with 12 it is 24.
        const int32_t minSize = std::max(2 * config.minFaces, 16);
        const double areaLimit = double(config.minAreaFraction) * 0.5 * pre.active_area;
        // The second sweep sees the pieces as the first one merged them, which may call for
        // further changes.
        for (int sweep = 0; sweep < 2; ++sweep) {
            int32_t largest = -1;
            for (uint32_t p = 0; p < P; ++p)
                if (Active(p)) largest = std::max(largest, labels[p]);
            if (largest < 0) return;
            std::fill(comp.begin(), comp.end(), -1);
            flat.clear();
            records.clear();
            largestPiece.assign(size_t(largest) + 1, 0u);
            for (uint32_t s = 0; s < P; ++s) {
                if (!Active(s) || comp[s] != -1 || labels[s] < 0) continue;
                const int32_t c = int32_t(records.size());
                Component r{labels[s], -1, uint32_t(flat.size()), 0, 0.0};
                float bestLen = -1.0f;
                comp[s] = c;
                flat.push_back(s);
                // flat serves as the queue and keeps the members of the earlier pieces, so a piece
                // starts where the previous one ended.
                for (size_t h = r.start; h < flat.size(); ++h) {
                    const uint32_t p = flat[h];
                    r.area += At(pre.poly_area, p, 0.0f);
                    ForEdges(p, [&](uint32_t e) {
                        if (Barrier(e)) return;
                        const uint32_t q = Other(e, p);
                        if (!Active(q)) return;
                        if (labels[q] == r.label) {
                            if (comp[q] == -1) {
                                comp[q] = c;
                                flat.push_back(q);
                            }
                        } else if (At(pre.edge_length, e, 0.0f) > bestLen) {
                            // The single longest edge counts, not the total length shared with a
                            // label.
                            bestLen = At(pre.edge_length, e, 0.0f);
                            r.neighbour = labels[q];
                        }
                    });
                }
                r.count = uint32_t(flat.size()) - r.start;
                largestPiece[size_t(r.label)] = std::max(largestPiece[size_t(r.label)], r.count);
                records.push_back(r);
            }
            bool changed = false;
            for (const Component& r : records) {
                // A piece with no other label beside it has nothing to join and stays, however
                // small it is.
                if (r.neighbour == -1) continue;
                const int64_t n = r.count, M = largestPiece[size_t(r.label)];
                bool relabel;
                // With minSize 16 and a largest piece of 1000, a fragment of up to 125 polygons is
                // given up; with a largest piece of 300 the limit is 64. A larger fragment goes
                // only if its area is under the limit. The largest piece itself, or one equal to
                // it, goes only at 16 or fewer.
                if (n < M) relabel = n <= std::max<int64_t>(M / 8, 4 * int64_t(minSize)) || areaLimit > r.area || n <= minSize;
                else relabel = n <= minSize;
                if (!relabel) continue;
                // Uses the label recorded during the flood fill, even if that neighbour has been
                // relabelled since, so the choices all rest on the same state.
                for (uint32_t i = r.start; i < r.start + r.count; ++i) labels[flat[i]] = r.neighbour;
                changed = true;
            }
            if (!changed) break;
        }
    }

    std::vector<uint8_t> SeamCandidates() const {
        std::vector<uint8_t> mask(E, 0);
        for (uint32_t e = 0; e < E; ++e) {
            if (!ActiveEdge(pre, e)) continue;
            if (!Barrier(e)) {
                const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
                // An edge with a polygon on one side only is no label border.
                mask[e] = a < P && b < P && labels[a] != labels[b];
            } else {
                // Labels do not matter on a barrier, its flag bits decide. Reading edge_flags
                // directly is within range, since Barrier holds only for entries that exist.
                mask[e] = (pre.edge_flags[e] & kAlwaysSeamBits) != 0;
            }
        }
        return mask;
    }
};

// Adds up the corner angles of the active polygons at v, in radians. Flat ground around an inner
// vertex gives about 6.283, a cube corner about 4.712. A vertex without loop data gives 0.
float CornerAngleSum(const SharedMesh& mesh, const SelectionState& sel, const PrecomputedHighMesh& pre, uint32_t v) {
    if (size_t(v) + 1 >= sel.vert_loop_offsets.size()) return 0.0f;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& loops = *mesh.loop_verts;
    auto position = [&](uint32_t x) {
        return 3 * size_t(x) + 2 < pos.size() ? Vec3f(pos[3 * x], pos[3 * x + 1], pos[3 * x + 2]) : Vec3f();
    };
    float sum = 0.0f;
    for (uint32_t j = sel.vert_loop_offsets[v]; j < sel.vert_loop_offsets[v + 1]; ++j) {
        const uint32_t l = sel.vert_loops[j];
        const uint32_t q = At(sel.loop_poly.vec(), l, kNoId);
        if (q >= pre.num_polys || !At(pre.active_poly, q, uint8_t(0)) || size_t(q) + 1 >= sel.poly_loop_offsets.size())
            continue;
        const uint32_t b = sel.poly_loop_offsets[q], n = sel.poly_loop_offsets[q + 1] - b;
        if (n < 3 || l < b || l >= b + n) continue;
        const uint32_t k = l - b;
        // Adding n before subtracting keeps the unsigned index from wrapping: corner 0 of a quad
        // gets (0 + 3) % 4 = 3 as its predecessor.
        const uint32_t prev = uint32_t(loops[b + (k + n - 1) % n]), next = uint32_t(loops[b + (k + 1) % n]);
        const Vec3f x = Normalize(position(prev) - position(v), Vec3f(0, 0, 1));
        const Vec3f y = Normalize(position(next) - position(v), Vec3f(0, 0, 1));
        // Rounding can push the dot product slightly past 1, where acos gives NaN.
        sum += std::acos(std::clamp(Dot(x, y), -1.0f, 1.0f));
    }
    return sum;
}

// Eats seam chains that end loose on flat ground back from their loose end.
uint32_t PruneDeadEndSeams(const SharedMesh& mesh, const SelectionState& sel, const PrecomputedHighMesh& pre,
                           std::vector<uint8_t>& mask) {
    const uint32_t V = pre.num_verts, E = pre.num_edges;
    if (V == 0) return 0;
    const std::vector<int32_t>& ev = *mesh.edges;
    // Feature vertices and the ends of barrier edges hold a seam in place, even if it ends there.
    std::vector<uint8_t> anchor(V, 0);
    for (uint32_t v = 0; v < V && v < pre.feature_vert.size(); ++v) anchor[v] = pre.feature_vert[v];
    std::vector<int32_t> degree(V, 0);
    for (uint32_t e = 0; e < E && 2 * size_t(e) + 1 < ev.size(); ++e) {
        const uint32_t a = uint32_t(ev[2 * size_t(e)]), b = uint32_t(ev[2 * size_t(e) + 1]);
        for (uint32_t v : {a, b}) {
            if (v >= V) continue;
            if (At(pre.edge_flags, e, uint8_t(0)) & 0x0F) anchor[v] = 1;
            if (mask[e]) ++degree[v];
        }
    }
    // Allows 0.75 radians either way. A cube corner is off by about 1.57, so a seam ending on one
    // is kept.
    auto flat = [&](uint32_t v) { return std::fabs(6.2831855f - CornerAngleSum(mesh, sel, pre, v)) <= 0.75f; };
    std::vector<uint32_t> queue;
    queue.reserve(4096);
    for (uint32_t v = 0; v < V; ++v)
        if (degree[v] == 1 && !anchor[v] && flat(v)) queue.push_back(v);
    uint32_t pruned = 0;
    for (size_t h = 0; h < queue.size(); ++h) {
        const uint32_t v = queue[h];
        // The degree may have dropped to 0 since v was queued, when the last edge of a chain was
        // removed from its other end.
        if (degree[v] != 1 || anchor[v] || size_t(v) + 1 >= pre.vert_edge_offsets.size()) continue;
        uint32_t e = kNoId;
        for (uint32_t k = pre.vert_edge_offsets[v]; k < pre.vert_edge_offsets[v + 1]; ++k)
            if (pre.vert_edges[k] < E && mask[pre.vert_edges[k]]) {
                e = pre.vert_edges[k];
                break;
            }
        // A barrier or a sharp edge stops the pruning, and the rest of the chain stays.
        if (e == kNoId || (At(pre.edge_flags, e, uint8_t(0)) & 0x0F) || At(pre.edge_sharpness, e, 0.0f) >= 0.45f) continue;
        mask[e] = 0;
        degree[v] = 0;
        ++pruned;
        const uint32_t a = uint32_t(ev[2 * size_t(e)]), b = uint32_t(ev[2 * size_t(e) + 1]);
        const uint32_t w = a == v ? b : a;
        // The far end becomes the next loose end only if one seam edge is left there. A fork of
        // three drops to two and ends the run, and a curved or anchored vertex stops it too.
        if (w < V && degree[w] != 0 && --degree[w] == 1 && !anchor[w] && flat(w)) queue.push_back(w);
    }
    return pruned;
}

}  // namespace

// Active edges are rewritten from the mask, with flagged edges set even where the mask is 0. For
// the others, keep decides whether the present seam stays or is cleared.
void CommitSeamMask(SharedMesh& mesh, const PrecomputedHighMesh& pre, const std::vector<uint8_t>& mask, bool keep) {
    const uint32_t E = pre.num_edges;
    // Entries outside the active part may be user seams worth keeping, so a
    // short array grows rather than being replaced.
    mesh.seams.resize(E, 0);
    for (uint32_t e = 0; e < E; ++e) {
        if (ActiveEdge(pre, e))
            mesh.seams[e] = (At(mask, e, uint8_t(0)) || (At(pre.edge_flags, e, uint8_t(0)) & kAlwaysSeamBits)) ? 1 : 0;
        else if (!keep)
            mesh.seams[e] = 0;
    }
}

// The counters passed in come from earlier stages and are the starting values to which the work
// done here is added.
AutoSeamResult RunStage5_ProjectAndCommit(SharedMesh& mesh, SelectionState& selection, const PrecomputedHighMesh& pre,
                                          WorkingMesh& work, const AutoSeamConfig& config, uint32_t ribbon_collapses,
                                          uint32_t merged_small, uint32_t handle_cuts, uint32_t post_pass_cuts,
                                          uint32_t pruned_dead_ends, uint32_t snapped, bool keep_outside_seams,
                                          const std::vector<uint8_t>* protected_seam_edges,
                                          const std::vector<uint8_t>* straighten_edges,
                                          const std::vector<uint8_t>* straighten_extra) {
    AutoSeamResult r{};
    r.usedProxy = work.is_proxy;
    r.workingFaces = work.num_faces;
    r.ribbonCollapses = ribbon_collapses;
    r.mergedSmall = merged_small;
    r.cutEdges = handle_cuts;
    r.diskCuts = post_pass_cuts;
    r.prunedDeadEnds = pruned_dead_ends;
    r.snapped = snapped;
    const uint32_t E = pre.num_edges;
    // Working on a selection implies keeping the seams outside it.
    const bool keep = keep_outside_seams || config.selectedOnly;

    if (!work.is_proxy) {
        mesh.seams.resize(E, 0);
        // Old seams go before consolidation runs on the mesh. Outside seams are dealt with here as
        // well, which is why the commit of this branch can pass true for keep.
        for (uint32_t e = 0; e < E; ++e)
            if (!keep || ActiveEdge(pre, e)) mesh.seams[e] = 0;
        std::vector<uint8_t> transfer(E, 0);
        // A working edge has one source edge, so its seam carries over without any search.
        for (uint32_t w = 0; w < work.num_edges && w < work.edge_source_edge.size(); ++w) {
            const uint32_t f = work.edge_source_edge[w];
            if (f >= E) continue;
            if (At(work.edge_seam, w, uint8_t(0)) || (At(pre.edge_flags, f, uint8_t(0)) & kAlwaysSeamBits)) transfer[f] = 1;
        }
        r.mergedSmall +=
            ConsolidateResidualHighMicroIslands(mesh, selection, pre, config, transfer, false, protected_seam_edges);
        CommitSeamMask(mesh, pre, transfer, true);
    } else {
        ProxyLabels labels(mesh, selection, pre, work, config);
        labels.Project();
        labels.Fill();
        labels.CleanFragments();
        const Stage5Context ctx(mesh, selection, pre, work, config);
        // These steps change the labels, so they must be done before the mask is derived from
        // them.
        if (config.featureSnap) {
            r.snapped += StraightenLabelBorders(ctx, labels.labels);
            r.snapped += SmoothLabelBorders(ctx, labels.labels);
        }
        if (straighten_edges && (config.featureSnap || config.snapLoops))
            r.snapped += StraightenHighPolySeamsGeodesic(mesh, selection, pre, *straighten_edges, {}, config, true,
                                                         labels.labels, straighten_extra);
        std::vector<uint8_t> mask = labels.SeamCandidates();
        // Carrying the cuts over first means that the repair adds only what is still needed to
        // open handles and join loops. The number added to snapped counts paths, not edges.
        r.snapped += TransferWorkingCuts(ctx, mask);
        const IslandRepairCounts repaired = RepairIslands(ctx, mask);
        r.cutEdges += repaired.handle_cuts;
        r.diskCuts += repaired.post_pass_cuts;
        // Comes after the transfer and the repair, since both can leave loose ends.
        r.prunedDeadEnds += PruneDeadEndSeams(mesh, selection, pre, mask);
        // Pruning may have removed protected edges. They return only where the labels on both
        // sides still differ.
        if (protected_seam_edges)
            for (uint32_t e = 0; e < E && e < protected_seam_edges->size(); ++e) {
                if (!(*protected_seam_edges)[e] || !ActiveEdge(pre, e)) continue;
                const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
                if (a < pre.num_polys && b < pre.num_polys && labels.labels[a] != labels.labels[b]) mask[e] = 1;
            }
        r.mergedSmall += ConsolidateResidualHighMicroIslands(mesh, selection, pre, config, mask, true, protected_seam_edges);
        CommitSeamMask(mesh, pre, mask, keep);
    }

    // Has to follow the commit, as the seams it works from have just changed.
    selection.BuildTopology(mesh, true);
    for (uint8_t s : mesh.seams) r.seamEdges += s != 0;
    int32_t maxChart = -1;
    for (uint32_t f = 0; f < work.num_faces && f < work.face_chart.size(); ++f) maxChart = std::max(maxChart, work.face_chart[f]);
    // Charts are numbered from 0, so a highest label of 11 means 12 islands, and -1 gives 0.
    r.initialIslands = work.num_faces ? uint32_t(maxChart + 1) : 0u;
    r.finalIslands = uint32_t(selection.island_polys.size());
    // If the rebuild lists no islands although charts exist, the initial count is reported instead
    // of 0.
    if (r.finalIslands == 0 && maxChart >= 0) r.finalIslands = r.initialIslands;
    return r;
}

}  // namespace vadura_didaru
