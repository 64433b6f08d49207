// The two entries of Straighten: the per-island pipeline over a polygon list
// with the write-back into the mesh and its stored UV sets, and the front end
// that derives the polygons and guide edges from a selection.

#include "core/solvers/straighten/straighten.h"

#include <algorithm>
#include <limits>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

namespace {

// The test runs in double, before the cast to float: NaN and infinity fail isfinite, and a finite
// value above the largest float, such as 1e39, fails the comparison, so the later conversion stays
// defined.
bool FitsFloat(double x) {
    return std::isfinite(x) && std::fabs(x) <= double(std::numeric_limits<float>::max());
}

// Copies the corner UVs into the objects' active UV sets, or into the active
// mesh-wide channel of a mesh without objects.
void CopyIntoStoredSets(SharedMesh& mesh) {
    if (!mesh.objects.empty()) {
        for (MeshObjectSlice& o : mesh.objects) {
            // An object whose active index names no stored set is passed over; the remaining
            // objects still get their copy.
            if (o.active_uv_set >= o.uv_sets.size()) continue;
            std::vector<float>& dst = o.uv_sets[o.active_uv_set].uvs;
            // Two floats per corner are made room for before the copy. When the object's corner
            // range reaches past mesh.uvs the copy is left out, and the set keeps what it held,
            // with zeros in any new places.
            dst.resize(2ull * o.loop_count, 0.0f);
            if (o.loop_count != 0 && 2ull * (uint64_t(o.loop_first) + o.loop_count) <= mesh.uvs.size())
                std::copy(mesh.uvs.begin() + long(2ull * o.loop_first),
                          mesh.uvs.begin() + long(2ull * (uint64_t(o.loop_first) + o.loop_count)), dst.begin());
        }
        // Called after the loop, when the sets of all objects have been refreshed.
        mesh.RebuildLegacyUVChannelsCache();
    } else if (mesh.active_uv_channel < mesh.uv_channels.size()) {
        mesh.uv_channels[mesh.active_uv_channel].uvs = mesh.uvs;
    }
}

// The solved island as an exact grid when it is one; the solve's result
// otherwise, counted by why.
void FinishAsGrid(IslandWorkMesh& work, const DirectTopoGraph& graph, const ValidatedPolyLayout& layout, uint32_t isl,
                  const std::vector<int32_t>& nodeToVertex, TrimAlignStats& st) {
    // Several anchors bend the layout to meet them; a lattice would not.
    const bool severalAnchors = work.anchorCount > 1;
    // Counted before the grid is laid, because that replaces outputUV and the solve's own flips
    // are needed afterwards to correct the total.
    const uint32_t flipsSolved = CountInvertedTriangles(work, work.outputUV);
    if (!severalAnchors && LayQuadGridIsland(work, graph, layout, isl, nodeToVertex)) {
        ++st.gridIslands;
        // Exchanges the island's share of the running total: with 5 flips so far, 2 of them from
        // this solve, and a grid with none, 3 remain. The min keeps the unsigned counter from
        // wrapping below zero.
        st.flipsAfter -= std::min(st.flipsAfter, flipsSolved);
        st.flipsAfter += CountInvertedTriangles(work, work.outputUV);
        return;
    }
    // The grid test alone is run for an island with several anchors, to tell a grid held back by
    // its pins from an island that is no grid. Exactly one of the three island counters rises per
    // call.
    if (severalAnchors && IsQuadGridIsland(work, graph, layout, isl, nodeToVertex))
        ++st.pinnedGridIslands;
    else
        ++st.notGridIslands;
}

}  // namespace

// Each island passes through work mesh, backbone, unrolling, solve and grid in turn, and its UVs
// are written only once all of that has succeeded. An island that fails leaves its own UVs alone
// and does not stop the others.
uint32_t StraightenPolysTrimSheet(SharedMesh& mesh, std::span<const uint32_t> polys, const TrimAlignConfig& config,
                                  TrimAlignStats* stats) {
    TrimAlignStats st;
    auto handOut = [&]() -> uint32_t {
        if (stats) *stats = st;
        return st.islandsStraightened;
    };
    if (mesh.V == 0 || mesh.P == 0 || mesh.L == 0 || polys.empty()) return handOut();
    if (mesh.uvs.size() < 2ull * mesh.L) mesh.uvs.resize(2ull * mesh.L, 0.0f);

    const ValidatedPolyLayout layout = BuildValidatedPolyLayout(mesh);
    if (!layout.valid) return handOut();
    DirectTopoGraph graph;
    const bool any = BuildDirectTopoGraph(mesh, layout, polys, graph);
    // This counter starts with the polygons the graph refused and later grows by one per island
    // given up, so it mixes the two units.
    st.skipped = graph.rejectedPolys;
    if (!any) return handOut();

    // Just one of the two sets is filled, by the kind of index the guides hold; the other stays
    // empty.
    std::unordered_set<uint32_t> edgeGuides, cornerGuides;
    (config.guidesAreCorners ? cornerGuides : edgeGuides).insert(config.guides.begin(), config.guides.end());
    // One table serves all islands, with -1 for a node outside the current one. It is sized once,
    // and only the entries an island used are cleared after it.
    std::vector<int32_t> nodeToVertex(graph.nodes.size(), -1);
    bool written = false;

    for (uint32_t isl = 0; isl < graph.islands.size(); ++isl) {
        ++st.islandsVisited;
        IslandWorkMesh work;
        // An island whose vertices are all anchors has nothing left to solve and is passed over
        // along with one that yields no work mesh.
        if (BuildIslandWorkMesh(mesh, layout, graph, isl, edgeGuides, cornerGuides, config.guidesAreCorners != 0,
                                config, nodeToVertex, work, st) &&
            work.anchorCount < work.vertexCount) {
            BackbonePlan plan = ExtractFlowBackbone(work, config, st);
            if (!plan.valid) {
                ++st.skipped;
            } else {
                const PinState pins = UnrollBackboneAndRails(work, plan, config);
                bool usable = SolveStage4And5(work, plan, pins, config, st);
                // A result that does not fit single precision anywhere leaves
                // the whole island as it was.
                for (uint32_t k = 0; usable && k < work.vertexCount; ++k)
                    if (!FitsFloat(work.outputUV[k][0]) || !FitsFloat(work.outputUV[k][1])) {
                        st.nonFinite = 1;
                        usable = false;
                    }
                if (usable) FinishAsGrid(work, graph, layout, isl, nodeToVertex, st);
                if (!usable) {
                    ++st.skipped;
                } else {
                    for (uint32_t k = 0; k < work.vertexCount; ++k) {
                        const float u = float(work.outputUV[k][0]), v = float(work.outputUV[k][1]);
                        // One solved vertex stands for all corners of its graph node, so they
                        // receive the identical float pair and cannot drift apart through
                        // rounding.
                        for (uint32_t c : graph.nodes[work.vertexNode[k]].corners) {
                            // A pinned corner keeps its UV even if its vertex moved. A corner
                            // beyond the end of the pins array counts as unpinned.
                            if (c < mesh.pins.size() && mesh.pins[c]) continue;
                            if (2ull * c + 1 >= mesh.uvs.size()) continue;
                            mesh.uvs[2ull * c] = u;
                            mesh.uvs[2ull * c + 1] = v;
                            written = true;
                        }
                    }
                    ++st.islandsStraightened;
                }
            }
        }
        // Runs for failed islands too, and only after FinishAsGrid, which still reads the table.
        // Stale entries would make the next island see nodes that are not its own.
        for (uint32_t node : graph.islands[isl].nodes) nodeToVertex[node] = -1;
    }
    (void)written;
    if (st.islandsStraightened > 0) CopyIntoStoredSets(mesh);
    return handOut();
}

// The selection is read in tiers: polygons, islands, objects, elements, then edges, vertices and
// corners. A tier is tried only while the list is empty, so a selection whose polygons are all
// locked or hidden falls through to the next one.
uint32_t StraightenSelectedTrimSheet(SharedMesh& mesh, const SelectionState& sel, const TrimAlignConfig& config,
                                     TrimAlignStats* stats) {
    auto none = [&]() -> uint32_t {
        if (stats) *stats = TrimAlignStats{};
        return 0;
    };
    if (mesh.V == 0 || mesh.P == 0) return none();
    if (sel.selected_poly_count == 0 && sel.selected_vert_count == 0 && sel.selected_edge_count == 0) return none();
    const ValidatedPolyLayout layout = BuildValidatedPolyLayout(mesh);
    if (!layout.valid) return none();

    std::vector<uint8_t> appended(mesh.P, 0);
    std::vector<uint32_t> list;
    // The range test must come first, since the lookups after it index by p. The hidden arrays may
    // be shorter than the polygon count; a polygon without an entry counts as shown.
    auto passes = [&](uint32_t p) {
        if (p >= mesh.P || layout.polySize[p] < 3) return false;
        if (IsPolyLocked(mesh, layout, p)) return false;
        if (p < sel.poly_hidden.size() && sel.poly_hidden[p]) return false;
        if (p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]) return false;
        if (!mesh.all_objects_visible && !mesh.IsPolyVisible(p)) return false;
        return true;
    };
    auto add = [&](uint32_t p) {
        if (!passes(p) || appended[p]) return;
        appended[p] = 1;
        list.push_back(p);
    };

    if (sel.selected_poly_count != 0)
        for (uint32_t p = 0; p < mesh.P; ++p)
            if (p < sel.poly_selected.size() && sel.poly_selected[p]) add(p);
    if (list.empty())
        for (uint32_t i = 0; i < sel.island_polys.size(); ++i)
            if (sel.IsIslandSelected(i))
                for (uint32_t p : sel.GetIslandPolys(i)) add(p);
    if (list.empty())
        for (uint32_t j = 0; j < mesh.objects.size(); ++j) {
            const MeshObjectSlice& o = mesh.objects[j];
            if (!sel.IsObjectSelected(j, mesh) || o.locked || !o.visible) continue;
            // Summed in 64 bits and cut at mesh.P, so a range running past the polygon array
            // neither wraps nor reads outside it.
            const uint64_t end = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, mesh.P);
            for (uint64_t p = o.poly_first; p < end; ++p) add(uint32_t(p));
        }
    if (list.empty())
        for (uint32_t e = 0; e < sel.element_polys.size(); ++e)
            if (sel.IsElementSelected(e))
                for (uint32_t p : sel.GetElementPolys(e)) add(p);
    if (list.empty() && (sel.selected_edge_count != 0 || sel.selected_vert_count != 0 || sel.selected_loop_count != 0)) {
        const bool verts = sel.selected_vert_count != 0;
        const std::vector<int32_t>& lv = *mesh.loop_verts;
        // A corner counts when it, its edge or, if vertices are selected at all, its vertex is
        // selected. One such corner brings in the whole island around it.
        auto cornerSelected = [&](uint32_t c) {
            if (sel.IsLoopSelected(c) || sel.IsLoopEdgeSelected(c)) return true;
            return verts && c < lv.size() && lv[c] >= 0 && sel.IsVertSelected(uint32_t(lv[c]));
        };
        if (!sel.island_polys.empty()) {
            std::vector<uint8_t> met(sel.island_polys.size(), 0);
            for (uint32_t c = 0; c < mesh.L; ++c) {
                if (!cornerSelected(c) || layout.cornerPoly[c] < 0) continue;
                const uint32_t isl = sel.GetPolyIsland(uint32_t(layout.cornerPoly[c]));
                // An island index outside the table is ignored, and one already met is not
                // expanded again.
                if (isl >= met.size() || met[isl]) continue;
                met[isl] = 1;
                for (uint32_t p : sel.GetIslandPolys(isl)) add(p);
            }
        }
        // Reached when the selection holds no islands or they gave nothing: islands are then built
        // from all polygons that pass the filter, and those touched by a selected corner are
        // taken.
        if (list.empty()) {
            std::vector<uint32_t> candidates;
            for (uint32_t p = 0; p < mesh.P; ++p)
                if (passes(p)) candidates.push_back(p);
            DirectTopoGraph g;
            if (BuildDirectTopoGraph(mesh, layout, candidates, g)) {
                std::vector<uint32_t> polyIsland(mesh.P, kNoNode);
                for (uint32_t i = 0; i < g.islands.size(); ++i)
                    for (uint32_t p : g.islands[i].polys) polyIsland[p] = i;
                std::vector<uint8_t> flagged(g.islands.size(), 0);
                for (uint32_t c = 0; c < mesh.L; ++c) {
                    if (!cornerSelected(c) || layout.cornerPoly[c] < 0) continue;
                    const uint32_t i = polyIsland[uint32_t(layout.cornerPoly[c])];
                    if (i != kNoNode) flagged[i] = 1;
                }
                for (uint32_t i = 0; i < g.islands.size(); ++i)
                    if (flagged[i])
                        for (uint32_t p : g.islands[i].polys) add(p);
            }
        }
        // Whole islands were appended in the order their corners turned up, so the list is brought
        // back to ascending polygon order.
        std::sort(list.begin(), list.end());
    }
    if (list.empty()) return none();

    // The guides are added to a copy, which leaves the caller's options unchanged.
    TrimAlignConfig copy = config;
    if (copy.guides.empty() && sel.selected_edge_count != 0) {
        copy.guidesAreCorners = 1;
        for (uint32_t c = 0; c < mesh.L; ++c)
            if (sel.IsLoopEdgeSelected(c)) copy.guides.push_back(c);
        // Without selected corner edges the guides become mesh edge indices, and the flag has to
        // change with them because it decides how the indices are read.
        if (copy.guides.empty()) {
            copy.guidesAreCorners = 0;
            copy.guides = sel.GetSelectedEdgeIndices();
        }
    }
    return StraightenPolysTrimSheet(mesh, list, copy, stats);
}

}  // namespace uv_ops
