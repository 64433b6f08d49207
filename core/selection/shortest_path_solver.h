#pragma once
// Live Wire engine: a weighted graph with one node per mesh vertex and one
// undirected edge per mesh edge, its Dijkstra searches and the waypoint model
// of the Live Wire tool. Embedded by value in SelectionState and copied with it.

#include <cstdint>
#include <vector>

class SharedMesh;
class SelectionState;

struct GraphArc {
    uint32_t to_vertex = 0;
    uint32_t edge = 0;
    float weight = 0.0f;
};

// Heap entry of the path searches (also used by the face-path search).
struct QueueEntry {
    float cost = 0.0f;
    uint32_t vertex = 0;
};

class ShortestPathSolver {
public:
    struct WireLink {
        uint32_t from_waypoint = 0;
        uint32_t to_waypoint = 0;
        std::vector<uint32_t> path_edges;
        std::vector<uint32_t> path_vertices;

        WireLink() = default;
        WireLink(const WireLink&) = default;
        WireLink(WireLink&&) noexcept = default;
        WireLink& operator=(const WireLink&) = default;
        WireLink& operator=(WireLink&&) noexcept = default;
        ~WireLink() = default;
    };

    uint32_t start_vertex = 0xFFFFFFFFu;
    uint32_t vertex_count = 0;
    std::vector<uint32_t> arc_offsets;
    std::vector<GraphArc> arcs;
    std::vector<uint32_t> predecessor;
    std::vector<float> distance;
    std::vector<int32_t> visit_stamp;
    int32_t stamp = 0;
    std::vector<float> chain_distance;
    std::vector<uint32_t> chain_predecessor;
    std::vector<int32_t> chain_predecessor_edge;
    std::vector<int32_t> chain_visit_stamp;
    int32_t chain_stamp = 0;
    std::vector<QueueEntry> chain_queue;
    std::vector<uint32_t> waypoints;
    std::vector<WireLink> links;
    std::vector<uint32_t> confirmed_edges;
    uint32_t active_waypoint = 0;

    ShortestPathSolver() = default;
    ShortestPathSolver(const ShortestPathSolver&) = default;
    ShortestPathSolver(ShortestPathSolver&&) noexcept = default;
    ShortestPathSolver& operator=(const ShortestPathSolver&) = default;
    ShortestPathSolver& operator=(ShortestPathSolver&&) noexcept = default;
    ~ShortestPathSolver() = default;

    // Graph (always begins with ResetStart).
    void BuildGraph(const SharedMesh& mesh, const SelectionState& sel, bool crease_snap,
                    float valley_bias, float ridge_bias);
    void ResetStart();

    // Searches and paths.
    void ComputeDijkstra(uint32_t source, uint32_t target = 0xFFFFFFFFu);
    bool GetPathTo(uint32_t vertex, std::vector<uint32_t>& out_vertices,
                   std::vector<uint32_t>& out_edges) const;
    bool GetSegmentPath(uint64_t link, std::vector<uint32_t>& out_vertices,
                        std::vector<uint32_t>& out_edges) const;

    // Waypoint model.
    std::vector<uint32_t> AddWaypoint(uint32_t vertex);
    void MoveWaypoint(uint64_t waypoint, uint32_t vertex);
    void InsertWaypointOnLink(uint64_t link, uint32_t vertex);
    void InsertWaypoint(uint64_t position, uint32_t vertex);
    void StartBranchFrom(uint64_t waypoint);
    void TruncateWaypointsTo(uint64_t waypoint);
    void RemoveLastWaypoint();
    void RebuildConfirmedEdges();

    // Path queries on the graph.
    bool FindShortestEdgeChain(uint32_t edge_a, uint32_t edge_b, const SharedMesh& mesh,
                               std::vector<uint32_t>& out_edges);
    bool FindClosedLoop(uint32_t vertex, const SharedMesh& mesh, const SelectionState& sel,
                        std::vector<uint32_t>& out_edges);
};
