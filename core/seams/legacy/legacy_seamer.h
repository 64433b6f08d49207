#pragma once
// The legacy curvature region-grow seamer: charts grown from flat seeds and
// merged greedily, their borders cleaned of dead ends and loops, closed,
// dome and tube islands cut open, and seam chains snapped onto features.
//
// The stages share one LegacyRun record; they are separate functions so
// that each can be checked on its own.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/geometry/seam_vec.h"

class SharedMesh;
class SelectionState;

namespace legacy_seamer {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

struct VertexEdge {
    uint32_t neighbour = 0;
    uint32_t edge = 0;
};

// Working data of one run, indexed by polygon, edge or vertex.
struct LegacyRun {
    const SharedMesh& mesh;
    const SelectionState& sel;
    const AutoSeamConfig& cfg;
    uint32_t V = 0, L = 0, P = 0, E = 0;

    // Per polygon.
    std::vector<uint8_t> polyActive;
    std::vector<Vec3f> polyNormal;
    std::vector<Vec3f> polySmoothNormal;
    std::vector<Vec3f> polyCentroid;
    std::vector<float> polyArea;
    std::vector<float> polyMaxFeature;
    std::vector<uint32_t> polyChart;

    // Per edge.
    std::vector<float> edgeLength;
    std::vector<float> edgeFeature;
    std::vector<float> edgePathCost;
    std::vector<float> edgeBarrier;
    std::vector<float> edgeVisibility;
    std::vector<uint8_t> edgeBorder;
    std::vector<uint8_t> edgeOpenBorder;
    std::vector<uint32_t> edgePolyA;
    std::vector<uint32_t> edgePolyB;
    std::vector<uint8_t> edgeSeam;

    // Per vertex (built by the clean-up stage, read by the snap).
    std::vector<uint32_t> vertexEdgeOffsets;
    std::vector<VertexEdge> vertexEdges;
    std::vector<uint8_t> vertexOnBorder;
    std::vector<float> vertexAngleSum;
    std::vector<uint8_t> vertexKeep;

    // Scalars.
    uint32_t activeCount = 0;
    bool anyProtected = false;
    double totalArea = 1.0;
    Vec3f boxCentre{};
    float invMeanEdgeLength = 1.0f;
    AutoSeamMode effectiveMode = AutoSeamMode::HardSurf;
    float creaseCos = 0, planarCos = 0, valleyWeight = 0, ridgeWeight = 0, barrierScale = 1;
    float smoothBlend = 0, sharpBlend = 1, coneCos = 0, featureStop = 0;
    int smoothPasses = 0;

    AutoSeamResult result{};

    LegacyRun(const SharedMesh& m, const SelectionState& s, const AutoSeamConfig& c) : mesh(m), sel(s), cfg(c) {}

    // Loops [first, end) of polygon p, clipped to the selection's tables.
    bool PolyLoops(uint32_t p, uint32_t& first, uint32_t& end) const;
    // Edge of loop k, or kNone.
    uint32_t LoopEdge(uint32_t k) const;
    Vec3f Pos(uint32_t v) const;
    bool IsMeshSeam(uint32_t e) const;
    // The edge's active polygon other than q, or kNone.
    uint32_t OtherPoly(uint32_t e, uint32_t q) const {
        if (edgePolyA[e] == q) return edgePolyB[e];
        return edgePolyA[e];
    }
    bool SharePolygon(uint32_t e0, uint32_t e1) const;
};

// Steps of the driver: polygon geometry, smoothing, mode and edge features.
void MeasureGeometryAndFeatures(LegacyRun& run);
// Seeds, growth, merging and the first seam set.
void BuildCharts(LegacyRun& run);
// Vertex-edge rows, border vertices, corner angle sums and the cone keep mask.
void BuildVertexTables(LegacyRun& run);
// Vertex tables, dead-end pruning, loop dissolving and island cuts.
void CleanAndCutSeams(LegacyRun& run);
// Removes dangling seam chains back to a junction, border or kept vertex;
// returns the number of removed edges.
uint32_t PruneDeadEnds(LegacyRun& run);
// Chains between junctions re-routed along the feature field, then a second
// pruning pass.
void SnapSeamChains(LegacyRun& run);

AutoSeamResult GenerateSeamsLegacy(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                   const std::atomic<bool>* cancel, std::atomic<float>* progress);

}  // namespace legacy_seamer
