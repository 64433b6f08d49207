#pragma once
// Single relaxation steps of the searches the ZidarOZU driver runs inline:
// the two-seed split growth, the multi-source geodesic regrow, a sweep over
// working-mesh vertices and the maximum spanning tree over a chart's dual
// graph. Each step relaxes the neighbours of one element into a queue the
// caller owns and pops.

#include <cstdint>
#include <vector>

#include "core/seams/working_mesh/working_mesh.h"
#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

struct ZidarSlice;

// Pushes the neighbours of f still waiting for a half of the split region
// (label -2) into the slice's flood buckets for `region`; lowers minBucket.
void PushSplitCandidates(ZidarSlice& s, const std::vector<Vec3f>& faceNormals, const std::vector<float>& edgeWeight,
                         uint32_t f, int region, int& minBucket);

inline constexpr int kGeodesicBuckets = 4096;

// Multi-source geodesic distance over the faces, a quarter length unit per
// bucket, last in first out within a bucket, no decrease-key.
struct GeodesicRegrow {
    std::vector<float> geoDist;     // FLT_MAX until reached
    std::vector<int32_t> geoLabel;  // -1 until reached
    std::vector<uint8_t> geoSettled;
    std::vector<std::vector<uint32_t>> buckets = std::vector<std::vector<uint32_t>>(kGeodesicBuckets);
    float lengthScale = 1.0f;                           // 1 / max(mean edge length, 1e-12)
    const std::vector<uint8_t>* edgeIsFeature = nullptr;  // crossing costs 48 steps
    const std::vector<float>* edgeWeight = nullptr;       // else 1 + 12 x weight
    // Per slot of the face adjacency, when filled (FillGeodesicStepCosts):
    // the cost of the step from the row's face to the slot's, for every
    // slot whose face was open when it was filled.
    std::vector<float> stepCost;
};

// The cost of the step from face f across adjacency slot k (to face h over
// edge e): the centroids' distance in length units, at least 0.05, times
// the edge's factor.
float GeodesicStepCost(const ZidarState& s, const GeodesicRegrow& g, uint32_t f, uint32_t h, uint32_t e);

// Fills g.stepCost side by side for every slot whose face is not settled,
// in the rows of the faces not settled and of `rim` (every settled face
// beside one that is not): the regrow then reads one value a step where it
// read both centroids and two edge tables, on its one thread.
void FillGeodesicStepCosts(const ZidarState& s, GeodesicRegrow& g, const std::vector<uint32_t>& rim);

// Bucket of a tentative distance: trunc(4 d) between the floor and the last
// bucket; a distance that is not finite goes to the last bucket.
int GeodesicBucketOf(float distance, int floorBucket);

void RelaxGeodesicNeighbours(const ZidarState& s, GeodesicRegrow& g, uint32_t f, int32_t label, int floorBucket);

// Breadth-first sweep over working-mesh vertices: a vertex enters the
// frontier once, when it is unreached and neither mask excludes it.
struct VertexSweep {
    std::vector<float> sweepDist;  // FLT_MAX = unreached
    std::vector<uint8_t> maskA, maskB;
    std::vector<uint32_t> frontier;
};
void PushFrontierVertex(const WorkingMesh& mesh, VertexSweep& sweep, uint32_t v);

struct DualTreeEdge {
    float weight;       // seam cost of the crossed edge
    int32_t localFace;  // chart-local face reached
    uint32_t edge;
};

// Maximum spanning tree of one chart's dual graph over uncut, unflagged edges.
struct DualTree {
    std::vector<uint32_t> localToFace;
    std::vector<int32_t> faceToLocal;  // per working face, -1 outside the chart
    std::vector<uint8_t> inTree;       // per chart-local face
    std::vector<DualTreeEdge> heap;    // max-heap on weight
};
void PushDualTreeEdges(const WorkingMesh& mesh, DualTree& tree, uint32_t localFace);
// Pops the heaviest entry (the heap must not be empty).
DualTreeEdge PopDualTreeEdge(DualTree& tree);

}  // namespace vadura_didaru
