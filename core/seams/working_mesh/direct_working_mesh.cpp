/*
 * Turns the active part of the full mesh into a working mesh without simplifying it. Active
 * polygons and the edges touching them are first compacted into dense face and edge numbers, with
 * inverse tables from the full ids. Corners, face fields and edge fields are then filled through
 * those tables, adjacency is built from them, and the charts and seams get their starting values
 * last. The passes run in parallel blocks that write separate entries, so each array is sized
 * before its pass starts. Analysis arrays that are too short are read through fallbacks.
 */
#include "core/seams/working_mesh/direct_working_mesh.h"

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace {

// A field a partial analysis left short reads as its neutral value.
template <typename T>
T At(const std::vector<T>& a, size_t i, T fallback) {
    return i < a.size() ? a[i] : fallback;
}

// dst = the first n entries of src, padded with `fallback`, copied by the team.
template <typename T>
void CopySized(std::vector<T>& dst, const std::vector<T>& src, size_t n, T fallback) {
    // The fresh entries need no starting value, because the blocks below write all n of them, from
    // `src` or from `fallback`.
    ResizeFresh(dst, n);
    const size_t have = std::min(src.size(), n);
    ForEachSeamBlock(n, [&](int64_t, int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) dst[size_t(i)] = size_t(i) < have ? src[size_t(i)] : fallback;
    });
}

// Compacts the indices i < n with keep(i) into `kept` (ascending) and writes
// each one's place into `place` (kNone for the others), by blocks on the team.
template <typename Keep>
void CompactIndices(uint32_t n, Keep&& keep, std::vector<uint32_t>& kept, std::vector<uint32_t>& place) {
    // Counts are stored one slot ahead so that the running sum turns them into start places.
    // Blocks keeping 3, 0 and 2 indices give 0, 3, 0, 2 and then 0, 3, 3, 5: the third block
    // writes from place 3, and 5 is the total.
    std::vector<uint32_t> blockStart(size_t(SeamBlockCount(n)) + 1, 0u);
    ForEachSeamBlock(n, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t c = 0;
        for (int64_t i = begin; i < end; ++i) c += keep(uint32_t(i)) ? 1u : 0u;
        blockStart[size_t(b) + 1] = c;
    });
    for (size_t b = 0; b + 1 < blockStart.size(); ++b) blockStart[b + 1] += blockStart[b];
    ResizeFresh(kept, blockStart.back());
    ResizeFresh(place, n);
    // `keep` is asked a second time for each index and must answer as it did in the count, or a
    // block would write into its neighbour's places.
    ForEachSeamBlock(n, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t k = blockStart[size_t(b)];
        for (int64_t i = begin; i < end; ++i) {
            if (!keep(uint32_t(i))) {
                place[size_t(i)] = kNone;
                continue;
            }
            place[size_t(i)] = k;
            kept[k++] = uint32_t(i);
        }
    });
}

}  // namespace

// Copies six values out of the effective parameters; any other tuning field keeps its default. It
// is a snapshot, so later changes to `params` do not reach it.
SeamStageTuning StageTuningOf(const EffectiveParams& params) {
    SeamStageTuning t;
    t.hard_surface = params.hard_surface_flag != 0;
    t.crease_cos = params.cos_crease;
    t.flat_cos = params.cos_planar;
    t.valley_sharpness = params.valley_weight;
    t.ridge_sharpness = params.ridge_weight;
    t.feature_weight = params.feature_weight;
    return t;
}

void BuildDirectWorkingMesh(const SharedMesh& mesh, const SelectionState& selection, const PrecomputedHighMesh& pre,
                            WorkingMesh& out, const std::function<void(double)>& stepDone, WorkingMeshFields fields,
                            const std::atomic<bool>* cancel) {
    const bool all = fields == WorkingMeshFields::All;
    // The passes' shares, after their time on four million triangles; false
    // once the run is cancelled.
    auto done = [&](double share) {
        // The share is reported before the flag is read, so a cancelled build still reports the
        // pass it finished. A relaxed load is enough because no other data is read on the strength
        // of the flag.
        if (stepDone) stepDone(share);
        return !(cancel && cancel->load(std::memory_order_relaxed));
    };
    const uint32_t V = pre.num_verts, P = pre.num_polys, Efull = pre.num_edges;
    out.is_proxy = 0;
    out.num_vertices = V;
    out.num_components = pre.shell_count;
    out.num_seam_components = pre.seam_region_count;
    for (int a = 0; a < 3; ++a) {
        out.bbox_min[a] = (&pre.bbox_min.x)[a];
        out.bbox_max[a] = (&pre.bbox_max.x)[a];
        out.bbox_center[a] = (&pre.bbox_center.x)[a];
    }
    out.bbox_diagonal = pre.bbox_diagonal;
    out.total_area = pre.active_area;
    out.mean_edge_length = pre.mean_edge_length;

    const std::vector<float>& pos = *mesh.positions;
    ResizeFresh(out.positions, V);
    ForEachSeamItem(V, [&](int64_t v) {
        out.positions[size_t(v)] = 3 * size_t(v) + 2 < pos.size()
                                       ? Vec3f(pos[3 * size_t(v)], pos[3 * size_t(v) + 1], pos[3 * size_t(v) + 2])
                                       : Vec3f();
    });
    if (all) {
        CopySized(out.vertex_normals, pre.vert_normal_smooth, V, Vec3f(0.0f, 0.0f, 1.0f));
        CopySized(out.vertex_signed_curvature, pre.vert_signed_field, V, 0.0f);
        CopySized(out.vertex_feature, pre.vert_feature_max, V, 0.0f);
    }
    CopySized(out.vertex_constrained, pre.feature_vert, V, uint8_t(0));

    std::vector<uint32_t> polyToFace;
    // Faces follow ascending polygon ids: if only polygons 2 and 5 are active they become faces 0
    // and 1, and `polyToFace` holds kNone for the rest.
    CompactIndices(
        P, [&](uint32_t p) { return At(pre.active_poly, p, uint8_t(0)) != 0; }, out.face_source_poly, polyToFace);
    const uint32_t F = out.num_faces = uint32_t(out.face_source_poly.size());
    std::vector<uint32_t> edgeToWorking;
    // An edge is kept when its first polygon is set. This also proves that `edge_poly0` has an
    // entry for each kept edge, which the edge pass relies on when it indexes that array directly.
    CompactIndices(
        Efull, [&](uint32_t e) { return At(pre.edge_poly0, e, kNoId) != kNoId; }, out.edge_source_edge,
        edgeToWorking);
    const uint32_t E = out.num_edges = uint32_t(out.edge_source_edge.size());

    if (!done(0.2)) return;
    const std::vector<uint32_t>& offsets = selection.poly_loop_offsets;
    // Gives the half-open corner range of polygon p. A polygon without offsets, or with none
    // between them, yields 0, 0 and false, so its face stays in the mesh with no corners.
    auto cornerRange = [&](uint32_t p, uint32_t& b, uint32_t& e) {
        b = e = 0;
        if (size_t(p) + 1 >= offsets.size()) return false;
        b = offsets[p];
        e = offsets[size_t(p) + 1];
        return b < e;
    };
    // Corner offsets: each block's corner count, then the block's prefix.
    ResizeFresh(out.face_vert_offsets, size_t(F) + 1);
    out.face_vert_offsets[0] = 0;
    {
        std::vector<uint32_t> blockStart(size_t(SeamBlockCount(F)) + 1, 0u);
        // Within a block the offsets count from zero; the second pass adds the corners of all
        // earlier blocks. If the first block holds 12 corners, a face ending at 9 in the second
        // block ends at 21.
        ForEachSeamBlock(F, [&](int64_t b, int64_t begin, int64_t end) {
            uint32_t c = 0;
            for (int64_t f = begin; f < end; ++f) {
                uint32_t cb, ce;
                const bool any = cornerRange(out.face_source_poly[size_t(f)], cb, ce);
                c += any ? ce - cb : 0;
                out.face_vert_offsets[size_t(f) + 1] = c;
            }
            blockStart[size_t(b) + 1] = c;
        });
        for (size_t b = 0; b + 1 < blockStart.size(); ++b) blockStart[b + 1] += blockStart[b];
        ForEachSeamBlock(F, [&](int64_t b, int64_t begin, int64_t end) {
            for (int64_t f = begin; f < end; ++f) out.face_vert_offsets[size_t(f) + 1] += blockStart[size_t(b)];
        });
    }
    ResizeFresh(out.face_normals, F);
    if (all) ResizeFresh(out.face_smooth_normals, F);
    ResizeFresh(out.face_centroids, F);
    ResizeFresh(out.face_areas, F);
    if (all) {
        ResizeFresh(out.face_max_feature, F);
        ResizeFresh(out.face_visibility, F);
        ResizeFresh(out.face_component, F);
        ResizeFresh(out.face_seam_component, F);
    }
    const uint32_t C = out.face_vert_offsets[F];
    // Corners start at vertex 0 and no edge, and the total C is the last offset, so the offsets
    // must be final here.
    AssignFresh(out.face_verts, C, 0u);
    AssignFresh(out.face_corner_edges, C, kNone);
    if (!done(0.35)) return;
    const std::vector<int32_t>& loops = *mesh.loop_verts;
    ForEachSeamItem(F, [&](int64_t fi) {
        const uint32_t f = uint32_t(fi);
        const uint32_t p = out.face_source_poly[f];
        const Vec3f up(0.0f, 0.0f, 1.0f);
        out.face_normals[f] = At(pre.poly_normal, p, up);
        out.face_centroids[f] = At(pre.poly_centroid, p, Vec3f());
        out.face_areas[f] = At(pre.poly_area, p, 0.0f);
        if (all) {
            // The fallback is the plain normal written just above, so that assignment has to come
            // first.
            out.face_smooth_normals[f] = At(pre.poly_normal_smooth, p, out.face_normals[f]);
            out.face_max_feature[f] = At(pre.poly_edge_feature_max, p, 0.0f);
            out.face_visibility[f] = At(pre.poly_edge_weight_mean, p, 1.0f);
            out.face_component[f] = int32_t(At(pre.poly_shell, p, kNoId));
            // A polygon without a region entry gets -1, which is stored unsigned as 0xFFFFFFFF.
            out.face_seam_component[f] = uint32_t(At(pre.poly_seam_region, p, -1));
        }
        uint32_t b, e;
        if (!cornerRange(p, b, e)) return;
        for (uint32_t j = b; j < e; ++j) {
            // The corner's slot comes from the face's own offset range, so faces filled at the
            // same time never share a slot.
            const uint32_t c = out.face_vert_offsets[f] + (j - b);
            out.face_verts[c] = j < loops.size() ? uint32_t(loops[j]) : 0u;
            const uint32_t full = j < selection.loop_edge.size() ? selection.loop_edge[j] : kNone;
            // Translates the mesh edge to its working number; an edge id out of range, or an edge
            // that was not kept, gives kNone.
            out.face_corner_edges[c] = full < Efull ? edgeToWorking[full] : kNone;
        }
    });

    if (!done(0.55)) return;
    const std::vector<int32_t>& edges = *mesh.edges;
    // The endpoints are preset because the loop skips them when the mesh has no entry for the
    // edge. The arrays that are only resized are written for each edge.
    AssignFresh(out.edge_v0, E, 0u);
    AssignFresh(out.edge_v1, E, 0u);
    ResizeFresh(out.edge_face0, E);
    ResizeFresh(out.edge_face1, E);
    ResizeFresh(out.edge_flags, E);
    for (std::vector<float>* a :
         {&out.edge_length, &out.edge_signed_curvature, &out.edge_crease, &out.edge_feature, &out.edge_cut_cost})
        ResizeFresh(*a, E);
    if (all)
        for (std::vector<float>* a : {&out.edge_barrier_weight, &out.edge_visibility}) ResizeFresh(*a, E);
    // An inactive polygon gives kNone just as a missing one does, so an edge on the rim of the
    // active part looks like an open border to the stages.
    auto faceOf = [&](uint32_t p) { return p < P ? polyToFace[p] : kNone; };
    ForEachSeamItem(E, [&](int64_t ii) {
        const uint32_t i = uint32_t(ii);
        const uint32_t e = out.edge_source_edge[i];
        if (2 * size_t(e) + 1 < edges.size()) {
            out.edge_v0[i] = uint32_t(edges[2 * size_t(e)]);
            out.edge_v1[i] = uint32_t(edges[2 * size_t(e) + 1]);
        }
        out.edge_face0[i] = faceOf(pre.edge_poly0[e]);
        out.edge_face1[i] = faceOf(At(pre.edge_poly1, e, kNoId));
        out.edge_flags[i] = At(pre.edge_flags, e, uint8_t(0));
        // A missing length becomes a tiny share of the mesh size, 2e-7 for a diagonal of 2. The
        // cut cost below falls back to this value, so the length is written first.
        out.edge_length[i] = At(pre.edge_length, e, 1e-7f * pre.bbox_diagonal);
        out.edge_signed_curvature[i] = At(pre.edge_signed_curvature, e, 0.0f);
        out.edge_crease[i] = At(pre.edge_sharpness, e, 0.0f);
        out.edge_feature[i] = At(pre.edge_feature, e, 0.0f);
        out.edge_cut_cost[i] = At(pre.edge_cut_cost, e, out.edge_length[i]);
        if (!all) return;
        out.edge_barrier_weight[i] = At(pre.edge_feature_weight, e, 0.0f);
        out.edge_visibility[i] = At(pre.edge_cost_scale, e, 1.0f);
    });

    if (!done(0.75)) return;
    // The adjacency is built from the finished working arrays, so it has to follow both the corner
    // pass and the edge pass.
    BuildWorkingCSR(out);
    if (!done(0.95)) return;
    AssignFresh(out.face_chart, F, int32_t(-1));
    ResizeFresh(out.edge_seam, E);
    // Seams start from the flags copied in the edge pass: any bit of the mask makes the edge a
    // seam, stored as exactly 1.
    ForEachSeamItem(E, [&](int64_t i) { out.edge_seam[size_t(i)] = (out.edge_flags[size_t(i)] & kEdgeStartSeamMask) ? 1 : 0; });
}

}  // namespace vadura_didaru
