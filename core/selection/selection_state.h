#pragma once
// The one selection state of the editor: element mode and tool settings,
// selection masks with their counts and lazily rebuilt index lists, hidden
// polygons, the adjacency caches derived from the mesh, UV islands, 3D
// elements, the seam snap cache and the embedded Live Wire solver.
//
// Plain value type: copies are independent (background jobs work on copies
// and hand them back by move); the fixed topology tables are shared between
// copies until one rebuilds them. Not thread-safe: even the const queries
// refresh cached index lists.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/mesh/vec_math.h"
#include "core/selection/shared_table.h"
#include "core/selection/shortest_path_solver.h"

class SharedMesh;
class HalfEdgeMesh;

enum class SelectionElement : uint32_t {
    Vertex = 1,   // "Vertex Mode"
    Edge = 2,     // "Edge Mode"
    Face = 3,     // "Face Mode"
    Island = 4,   // "Island Mode"
    Element = 5,  // "Element Mode"
};

enum class SelectionShape : uint32_t {
    Wire = 0,         // "Live Wire Tool"
    Box = 1,          // "Box Marquee Tool"
    Lasso = 2,        // "Lasso Tool"
    Paint = 3,        // "Paint Brush Tool"
    TargetWeld = 4,   // "Target Weld Tool"
    RelaxBrush = 5,   // "Relax Brush Tool"
    Angle = 6,        // "Interactive Angle Tool"
};

enum class WeldMode : uint32_t {
    StitchAndMove = 0,  // "Stitch & Move Island"
    OnSpot = 1,         // "On Spot"
    Threshold = 2,      // "Threshold Distance"
    Magnet = 3,         // "Magnet / Snapping"
};

enum class WeldPriority : uint32_t {
    TargetToSource = 0,  // "Target -> Source"
    SourceToTarget = 1,  // "Source -> Target"
    Midpoint = 2,        // "Midpoint"
};

enum class BoxSelectMode : uint32_t {
    Replace = 0,
    Add = 1,
    Subtract = 2,
    Intersect = 3,
};

// UI labels of the enumerations (menus and tool shelf).
const char* SelectionElementLabel(SelectionElement e);
const char* SelectionShapeLabel(SelectionShape s);
const char* WeldModeLabel(WeldMode m);
const char* WeldPriorityLabel(WeldPriority p);

struct VertEdgeEntry {
    uint32_t other_vertex = 0;
    uint32_t edge = 0;
};

// One seam edge to be welded in place: the corners of both sides at each end
// of the edge are brought to one UV. keep_side > 0 keeps side A, < 0 side B,
// 0 meets at the mean.
struct InternalSeamEdgePair {
    uint32_t edge = 0;
    uint32_t loop_a = 0;
    uint32_t loop_b = 0;
    int8_t keep_side = 0;
};

class SelectionState {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // --- tool settings and the Live Wire solver ---------------------------
    SelectionElement element_mode = SelectionElement::Edge;
    SelectionShape shape_tool = SelectionShape::Box;
    BoxSelectMode box_select_mode = BoxSelectMode::Replace;
    uint8_t live_wire_edit_waypoints = 0;
    uint8_t live_wire_parked = 0;
    float brush_radius = 25.0f;
    uint8_t live_wire_crease_snap = 1;
    float live_wire_valley_bias = 3.0f;
    float live_wire_ridge_bias = 0.0f;
    float angle_threshold_deg = 30.0f;
    WeldMode weld_mode = WeldMode::StitchAndMove;
    WeldPriority weld_priority = WeldPriority::TargetToSource;
    float weld_threshold = 0.005f;
    ShortestPathSolver path_solver;

    // --- selection counts and masks ---------------------------------------
    uint64_t selected_poly_count = 0;
    uint64_t selected_vert_count = 0;
    uint64_t selected_edge_count = 0;
    uint64_t selected_loop_count = 0;
    std::vector<uint8_t> poly_selected;
    std::vector<uint8_t> loop_selected;
    std::vector<uint8_t> vert_selected;
    std::vector<uint8_t> edge_selected;
    std::vector<uint8_t> loop_edge_selected;

    // --- hidden polygons and object visibility ----------------------------
    std::vector<uint8_t> poly_hidden;
    uint64_t hidden_poly_count = 0;
    std::vector<uint8_t> poly_object_hidden;
    uint8_t any_object_hidden = 0;
    uint64_t visibility_revision = 1;

    // Changes whenever the selection may have changed: masks, counts, element
    // mode, hidden polygons or the islands. Values are unique in the process
    // (a copy keeps its value until it is changed), so a view that remembers
    // the value it last read knows whether the state it points to is still
    // the one it saw, whoever changed it.
    uint64_t selection_revision = 0;

    // --- lazily rebuilt index lists (caches, refreshed by const queries) --
    mutable std::vector<uint32_t> selected_poly_indices;
    mutable std::vector<uint32_t> selected_edge_indices;
    mutable std::vector<uint32_t> selected_vert_indices;
    mutable uint8_t poly_indices_dirty = 1;
    mutable uint8_t edge_indices_dirty = 1;
    mutable uint8_t vert_indices_dirty = 1;

    // --- UV islands and 3D elements ---------------------------------------
    std::vector<uint32_t> poly_island;
    std::vector<std::vector<uint32_t>> island_polys;
    // Set while the islands are the ones joined across this state's own edge
    // rows (RebuildUVIslands): each then lies within one 3D element, so the
    // elements are found by joining islands instead of polygons.
    uint8_t islands_join_edges = 0;
    std::vector<uint8_t> island_selected;
    std::vector<uint32_t> poly_element;
    std::vector<std::vector<uint32_t>> element_polys;
    std::vector<uint8_t> element_selected;

    // --- topology caches --------------------------------------------------
    // Fixed until the next BuildTopology: copies of the state share them.
    SharedTable<uint32_t> vert_edge_offsets;      // V+1, keyed by the smaller vertex
    SharedTable<VertEdgeEntry> vert_edge_entries;
    SharedTable<uint32_t> vert_loop_offsets;      // V+1
    SharedTable<uint32_t> vert_loops;
    SharedTable<uint32_t> edge_loop_offsets;      // E+1
    SharedTable<uint32_t> edge_loops;
    SharedTable<uint32_t> poly_loop_offsets;      // P+1
    SharedTable<uint32_t> loop_vert;              // L
    SharedTable<uint32_t> loop_edge;              // L
    SharedTable<uint32_t> loop_poly;              // L
    SharedTable<uint32_t> loop_next;              // L
    SharedTable<Vec3> poly_normals;               // P
    std::vector<uint8_t> island_border_edges;     // E
    std::vector<uint8_t> uv_split_edges;          // E
    uint8_t islands_use_uvs = 1;
    uint8_t path_graph_dirty = 1;
    // The mesh's topology_revision the tables above were built for by a
    // whole BuildTopology, 0 while none vouches for them; whatever writes a
    // table otherwise sets it to 0.
    uint64_t topology_tables_revision = 0;

    // --- mode memory, path anchors and shortest-path scratch --------------
    std::vector<uint32_t> remembered_island_polys;
    uint8_t has_remembered_islands = 0;
    std::vector<uint8_t> island_restore_scratch;
    uint32_t path_anchor_edge = kNone;
    uint32_t path_anchor_poly = kNone;
    std::vector<uint32_t> face_path_stamps;
    uint32_t face_path_stamp = 0;
    std::vector<uint32_t> face_path_predecessor;
    std::vector<float> face_path_cost;
    std::vector<QueueEntry> face_path_queue;
    std::vector<uint32_t> face_path_scratch;

    // --- seam snap cache --------------------------------------------------
    std::vector<uint16_t> seam_vertex_degree;
    std::vector<uint32_t> seam_endpoint_vertices;
    std::vector<uint32_t> seam_snap_vertices;
    std::vector<uint32_t> seam_snap_edges;

    SelectionState() = default;
    SelectionState(const SelectionState&) = default;
    SelectionState(SelectionState&&) noexcept = default;
    SelectionState& operator=(const SelectionState&) = default;
    SelectionState& operator=(SelectionState&&) noexcept = default;
    ~SelectionState() = default;

    // --- lifecycle and visibility -----------------------------------------
    // Gives selection_revision a fresh value; every method that may change
    // the selection calls it.
    void TouchSelection();
    void DeselectAll();
    void ClearRememberedIslandSelection();
    void ShowAllHidden();
    void SyncObjectVisibility(const SharedMesh& mesh);

    // --- queries ----------------------------------------------------------
    bool IsPolySelected(uint32_t poly) const;
    bool IsVertSelected(uint32_t vertex) const;
    bool IsEdgeSelected(uint32_t edge) const;
    bool IsLoopSelected(uint32_t loop) const;
    bool IsLoopEdgeSelected(uint32_t loop) const;
    bool IsIslandSelected(uint32_t island) const;
    bool IsElementSelected(uint32_t element) const;
    bool IsObjectSelected(uint32_t element, const SharedMesh& mesh) const;
    uint32_t GetPolyIsland(uint32_t poly) const;
    uint32_t GetPolyElement(uint32_t poly) const;
    const std::vector<uint32_t>& GetIslandPolys(uint32_t island) const;
    const std::vector<uint32_t>& GetElementPolys(uint32_t element) const;
    std::span<const uint32_t> GetEdgeLoops(uint32_t edge) const;
    std::span<const uint32_t> GetVertLoops(uint32_t vertex) const;
    uint32_t FindEdge(uint32_t v0, uint32_t v1) const;
    const std::vector<uint32_t>& GetSelectedPolyIndices() const;
    const std::vector<uint32_t>& GetSelectedEdgeIndices() const;
    const std::vector<uint32_t>& GetSelectedVertIndices() const;

    // --- element modes and primitive selection ----------------------------
    void SetElementMode(SelectionElement mode, bool deselect);
    void SetShapeTool(SelectionShape shape);
    void SelectPoly(uint32_t poly, bool select);
    void SelectPolyInternal(uint32_t poly, bool select, bool update_flags);
    void SelectVert(uint32_t vertex, bool select);
    // SelectVert for every listed vertex, in list order, with the same end
    // state; big lists are written on several threads.
    void SelectVerts(std::span<const uint32_t> vertices, bool select);
    void SelectEdge(uint32_t edge, bool select);
    // SelectEdge for each listed edge, all the same way: the same flags and
    // count as the calls in turn; a long list on several threads.
    void SelectEdges(std::span<const uint32_t> edges, bool select);
    void SelectLoop(uint32_t loop, bool select);
    void SelectLoopEdge(uint32_t loop, bool select);
    // SelectLoopEdge for each listed corner, all the same way: the same
    // flags and count as the calls in turn; a long list on several threads.
    void SelectLoopEdges(std::span<const uint32_t> loops, bool select);
    void SelectIsland(uint32_t poly, bool select);
    void SelectIslandById(uint32_t island, bool select);
    void SelectElement(uint32_t element, bool select);
    void SelectObject(uint32_t element, bool select, const SharedMesh& mesh);
    void SelectElementByPoly(uint32_t poly, bool select, const SharedMesh& mesh);
    void SelectObjectByPoly(uint32_t poly, bool select, const SharedMesh& mesh);

    // --- planar and angle selection ---------------------------------------
    std::vector<uint32_t> GetPolysByAngle(uint32_t seed, float angle_deg, const SharedMesh& mesh,
                                          int32_t fill_gaps) const;
    void SelectPlanar(uint32_t seed, float angle_deg, const SharedMesh& mesh);
    void SelectPlanarInteractive(float angle_deg, const SharedMesh& mesh);

    // --- topology caches, islands and elements ----------------------------
    // Without `elements` the 3D elements are left empty: the caller builds
    // them (RebuildMeshElements) before anything reads the state.
    // `stepDone`, when given, is called on the calling thread with the share
    // of the build done after each of its passes (a job's progress bar).
    void BuildTopology(const SharedMesh& mesh, bool ignore_uv, bool elements = true,
                       const std::function<void(double)>& stepDone = {});
    // BuildTopology into a copy of this state, which takes this state's
    // place only once whole: `stopped` is asked between the build's passes,
    // and once it says so the build ends with false and this state is left
    // as it was (a half-built state never shows). Tables still current for
    // the mesh's geometry (TopologyTablesCurrent) are kept and only what
    // follows the seams and UVs is rebuilt, in place (no pass to stop).
    bool BuildTopologyUnlessStopped(const SharedMesh& mesh, bool ignore_uv, bool elements,
                                    const std::function<void(double)>& stepDone,
                                    const std::function<bool()>& stopped);
    // Lets go of the storage of tables sized for a mesh more than twice as
    // large (BuildTopology calls it first).
    void LetGoOfLargerMeshStorage(uint32_t V, uint32_t L, uint32_t P, uint32_t E);
    // Whether the topology tables are those a whole build gives for the
    // mesh's present geometry.
    bool TopologyTablesCurrent(const SharedMesh& mesh) const;
    void RebuildUVIslands(const SharedMesh& mesh, bool ignore_uv);
    void RebuildUVIslandsFromHalfEdge(const SharedMesh& mesh, const HalfEdgeMesh& he,
                                      bool ignore_uv);
    void FinalizeIslandMetadata(const SharedMesh& mesh, bool use_uv);
    void RebuildSeamSnapCache(const SharedMesh& mesh);
    void RebuildMeshElements(const SharedMesh& mesh);

    // --- seams ------------------------------------------------------------
    void CutSelection(SharedMesh& mesh);
    void CutClosedLoop(SharedMesh& mesh);
    void MarkSeams(SharedMesh& mesh, bool value);
    void ClearAllSeams(SharedMesh& mesh);

    // --- whole-selection commands -----------------------------------------
    void GrowSelection(const SharedMesh& mesh);
    void ShrinkSelection(const SharedMesh& mesh);
    void InvertSelection(const SharedMesh& mesh);
    void SelectAll(const SharedMesh& mesh);
    void HideSelected(const SharedMesh& mesh);
    void IsolateSelected(const SharedMesh& mesh);
    void DeselectHiddenElements(const SharedMesh& mesh);
    void RestoreSelection(const std::vector<uint8_t>& poly_mask,
                          const std::vector<uint8_t>& edge_mask,
                          const std::vector<uint8_t>& vert_mask, const SharedMesh& mesh);
    bool FillHiddenPolyMask(const SharedMesh& mesh, std::vector<uint8_t>& out) const;

    // --- loops, rings and boundary loops ----------------------------------
    std::vector<uint32_t> GetEdgeLoopIndices(uint32_t edge, const SharedMesh& mesh,
                                             bool triangle_aware) const;
    void SelectEdgeLoop(uint32_t edge, const SharedMesh& mesh, bool triangle_aware);
    void SelectEdgeRing(uint32_t edge, const SharedMesh& mesh, bool triangle_aware);
    void SelectFaceLoop(uint32_t poly, int32_t edge_hint, const SharedMesh& mesh);
    void SelectFaceRing(uint32_t poly, int32_t edge_hint, const SharedMesh& mesh);
    void SelectBoundaryLoop(const SharedMesh& mesh);
    void SelectIslandBoundaryLoop(uint32_t edge, const SharedMesh& mesh);
    void ConvertSelectionToLoops(const SharedMesh& mesh, bool triangle_aware);
    void ConvertSelectionToRings(const SharedMesh& mesh, bool triangle_aware);
    void GetIslandBorderEdges(const SharedMesh& mesh, std::vector<uint8_t>& out) const;

    // --- shortest paths ---------------------------------------------------
    void EnsureShortestPathGraph(const SharedMesh& mesh);
    void RebuildShortestPathGraph(const SharedMesh& mesh);
    bool GrowEdgeShortestPath(uint32_t edge, const SharedMesh& mesh, bool add,
                              std::vector<uint32_t>* out_path);
    bool PreviewEdgeShortestPath(uint32_t edge, const SharedMesh& mesh,
                                 std::vector<uint32_t>& out_path);
    bool GrowFaceShortestPath(uint32_t poly, const SharedMesh& mesh, bool add,
                              std::vector<uint32_t>* out_path);
    bool PreviewFaceShortestPath(uint32_t poly, const SharedMesh& mesh,
                                 std::vector<uint32_t>& out_path);

    // --- welding, split and stitching -------------------------------------
    // The welds return whether they changed anything: a seam flag cleared
    // or corners joined.
    bool WeldSelection(SharedMesh& mesh);
    bool WeldSelection(SharedMesh& mesh, WeldMode mode, WeldPriority priority);
    bool WeldOnSpot(SharedMesh& mesh);
    bool WeldThreshold(SharedMesh& mesh, float threshold);
    bool WeldMagnet(SharedMesh& mesh, std::vector<uint32_t>* shells);
    void TargetWeldEdge(SharedMesh& mesh, uint32_t edge, bool first_corner_side);
    bool WeldSingleEdge(SharedMesh& mesh, uint32_t edge, int32_t hovered_loop);
    bool WeldIslands(SharedMesh& mesh, std::vector<uint32_t>* out_islands);
    bool SplitUVSelection(SharedMesh& mesh, float gap);

private:
    // BuildTopology's passes, ending early (false, the state part-built)
    // once `stopped` says so; with `keepCurrentTables`, current tables are
    // not built again.
    bool BuildTopologyPasses(const SharedMesh& mesh, bool ignore_uv, bool elements,
                             const std::function<void(double)>& stepDone, const std::function<bool()>& stopped,
                             bool keepCurrentTables);
    // Its last steps: the elements (or none) and the Live Wire graph.
    void FinishTopology(const SharedMesh& mesh, bool elements);
    bool WeldStitchAndMove(SharedMesh& mesh, WeldPriority priority);
};

// The queries the selection passes ask per corner and per polygon, a
// million times a frame at a million triangles: defined here, so that a
// pass's loop reads the tables in place instead of calling out for each.
inline bool SelectionState::IsPolySelected(uint32_t i) const { return i < poly_selected.size() && poly_selected[i]; }
inline bool SelectionState::IsVertSelected(uint32_t i) const { return i < vert_selected.size() && vert_selected[i]; }
inline bool SelectionState::IsEdgeSelected(uint32_t i) const { return i < edge_selected.size() && edge_selected[i]; }
inline bool SelectionState::IsLoopSelected(uint32_t i) const { return i < loop_selected.size() && loop_selected[i]; }
inline bool SelectionState::IsLoopEdgeSelected(uint32_t i) const {
    return i < loop_edge_selected.size() && loop_edge_selected[i];
}
inline uint32_t SelectionState::GetPolyIsland(uint32_t poly) const {
    return poly < poly_island.size() ? poly_island[poly] : 0;
}

namespace plyra_selection_rows {
// Row `key` of a table of rows (offsets, then the entries): empty for a key
// past the end or offsets that do not fit the entries.
inline std::span<const uint32_t> CsrRow(const SharedTable<uint32_t>& offsets, const SharedTable<uint32_t>& entries,
                                        uint32_t key) {
    if (size_t(key) + 1 >= offsets.size()) return {};
    const uint32_t b = offsets[key], e = offsets[key + 1];
    if (e < b || e > entries.size()) return {};
    return {entries.data() + b, size_t(e - b)};
}
}  // namespace plyra_selection_rows

inline std::span<const uint32_t> SelectionState::GetEdgeLoops(uint32_t edge) const {
    return plyra_selection_rows::CsrRow(edge_loop_offsets, edge_loops, edge);
}
inline std::span<const uint32_t> SelectionState::GetVertLoops(uint32_t vertex) const {
    return plyra_selection_rows::CsrRow(vert_loop_offsets, vert_loops, vertex);
}
