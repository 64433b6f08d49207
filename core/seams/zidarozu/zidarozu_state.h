#pragma once
// The working state of one ZidarOZU run: per-face normal sets and labels,
// per-edge weights, the face adjacency, the components, the run's regions
// and counters. Every phase and whole-mesh region operation reads and
// writes this record in place; a component is partitioned on a slice of it
// (zidarozu_slice.h) that holds that component's regions and bucket queue.
// It lives for one call of the strategy and is freed with it.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/working_mesh/working_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

struct FaceLabelPair {
    uint32_t face;
    int32_t region;
};

// One slot of a face's flood row: the neighbour across an ordinary edge
// when it lies in the face's own component (kNoId otherwise) and the growth
// cost of the edge between.
struct FloodSlot {
    uint32_t face;
    float cost;
};
// A face's flood row in adjacency order, unused slots kNoId: the floods
// pop faces scattered over the mesh, and a row of one cache line costs one
// miss where a row of offsets, neighbours and costs cost three.
inline constexpr int kFloodRowSlots = 4;
struct alignas(32) FloodRow {
    FloodSlot slot[kFloodRowSlots];
};

// A triangle mesh's rows (no face with more than three ordinary edges)
// also carry each neighbour's smoothed normal, which every push reads: a
// pop then waits for one cache line where it waited for its row and then
// for the neighbours' normals, scattered over a table of their own.
inline constexpr int kFloodNormalRowSlots = 3;
struct FloodNormalSlot {
    uint32_t face;
    float cost;
    Vec3f normal;
};
struct alignas(64) FloodNormalRow {
    FloodNormalSlot slot[kFloodNormalRowSlots];
};

// The faces two steps from a face over its normal row: for each slot, the
// neighbour's other neighbours, each as its distance in face ids from the
// face (kFarAhead where missing or farther than 16 bits reach: in a mesh
// whose neighbours lie near in the face order, a few in a hundred). Read
// only to fetch rows ahead of a flood (PrefetchFloodAhead); 16 bytes a face.
inline constexpr int kFloodAheadPerSlot = kFloodNormalRowSlots - 1;
inline constexpr int16_t kFarAhead = INT16_MIN;
struct alignas(16) FloodAheadRow {
    int16_t delta[8];
};
static_assert(kFloodNormalRowSlots * kFloodAheadPerSlot <= 8);

// A face's neighbours with the bucket each takes when the face's region
// pushes it, for the region the face held after the last flood (`Region()`,
// -1 where the row holds none). A flood's regions move little between
// rounds, so most taken faces find their pushes here in a row of a quarter
// of a cache line; the others read their normal row. Before a slice's first
// flood no face holds a region, and that flood reads the normal rows alone.
// The neighbours are whole face ids (below kQuickNoFace, which marks a
// missing one), so that a row serves a face whatever the distance in the
// face order to its neighbours: word j holds neighbour j's low 22 bits and
// its bucket (10 bits), `high` the region and the neighbours' top 8 bits.
inline constexpr int kFloodBuckets = 1024;
inline constexpr uint32_t kQuickNoFace = (1u << 30) - 1;
struct alignas(16) FloodQuickRow {
    static constexpr int kLowBits = 22;
    static constexpr uint32_t kLowMask = (1u << kLowBits) - 1;
    uint32_t word[kFloodNormalRowSlots];
    uint32_t high;

    int8_t Region() const { return int8_t(high & 0xFFu); }
    uint32_t Face(int j) const { return (word[j] & kLowMask) | (((high >> (8 * (j + 1))) & 0xFFu) << kLowBits); }
    int Bucket(int j) const { return int(word[j] >> kLowBits); }
    // A row of no region, every neighbour missing.
    static FloodQuickRow None() {
        FloodQuickRow q{};
        for (int j = 0; j < kFloodNormalRowSlots; ++j) q.Set(j, kQuickNoFace, 0);
        q.high = (q.high & ~0xFFu) | 0xFFu;
        return q;
    }
    // Neighbour j (below 2^30) with its bucket (below kFloodBuckets).
    void Set(int j, uint32_t face, int bucket) {
        word[j] = (face & kLowMask) | (uint32_t(bucket) << kLowBits);
        const int shift = 8 * (j + 1);
        high = (high & ~(0xFFu << shift)) | (((face >> kLowBits) & 0xFFu) << shift);
    }
    void SetRegion(int8_t region) { high = (high & ~0xFFu) | uint32_t(uint8_t(region)); }
};
static_assert(kFloodBuckets <= (1 << (32 - FloodQuickRow::kLowBits)));
static_assert(sizeof(FloodQuickRow) == 16);

// The float nearest to 1023 / 3.35: costs 0 .. 3.35 over the 1024 buckets.
inline constexpr float kFloodBucketScale = 305.37314f;
using FloodBuckets = std::array<std::vector<FaceLabelPair>, kFloodBuckets>;

// Bucket of a flood cost. A cost that is not finite (a broken position
// reaches it through the normals) goes to the last bucket instead of being
// converted; rounding below 0 clamps to the first.
inline int FloodBucketOf(float cost) {
    if (!std::isfinite(cost)) return kFloodBuckets - 1;
    const float x = cost * kFloodBucketScale;
    if (!(x > 0.0f)) return 0;
    if (x >= float(kFloodBuckets - 1)) return kFloodBuckets - 1;
    return int(x);
}

struct ZidarState {
    // Inputs of the run.
    const SharedMesh* mesh = nullptr;
    const SelectionState* selection = nullptr;
    const AutoSeamConfig* config = nullptr;
    PrecomputedHighMesh* pre = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    uint32_t F = 0;  // polygons
    uint32_t E = 0;  // edges
    uint32_t A = 0;  // active polygons
    bool hardSurfaceLike = false;
    // Set where the mode is read off the surface's flat patches (a large
    // mesh in the automatic mode): the smooth phase then fills normalNoise
    // and may make the run hard-surface-like.
    bool measureFlatPatches = false;
    // The faces of the coarse mesh the surface's flat patches show: A / 4^k
    // for a hard-surface model subdivided k times at its midpoints, else A;
    // and ringScale 2^k, how many of its rings make one of the coarse
    // mesh's (SettleZidarMode).
    uint32_t shapeFaces = 0;
    float ringScale = 1.0f;
    float placementBias = 0.0f;
    float angleThr = 0.0f;
    float invScale = 1.0f;
    float tieEpsilon = 1e-6f;
    int maxRegions = 28;
    int minFaces = 4;
    int snapshotIters = 8;

    // Per face.
    std::vector<Vec3f> newellNormals, smoothNormals, earlyNormals, midNormals;
    std::vector<float> faceArea;
    // 1 where the face's height is within a few float steps of its
    // coordinates' size: its normal is rounding noise (NewellNormals).
    std::vector<uint8_t> roundedNormal;
    // Per face where measureFlatPatches: the angle (radians, at most 1) by
    // which a float step of its coordinates turns its normal.
    std::vector<float> normalNoise;
    std::vector<float> faceMinAffinity;
    std::vector<int32_t> labels;

    // Per edge.
    std::vector<uint8_t> hardNormalEdge, blocked;
    std::vector<float> creaseStrength, growthCost, affinity, affinityBlend;

    // Face adjacency over ordinary edges, rows in edge order.
    std::vector<uint32_t> adjOffsets, adjFaces, adjEdges;
    // Per face, 1 when every corner edge of it is an ordinary edge of its
    // own: its adjacency row then holds the face across each corner
    // (BuildPlainCornerFaces, zidarozu_border_corners.h).
    std::vector<uint8_t> plainCornerFaces;
    // The same rows as the region floods read them, one per face, when the
    // run has built them (BuildZidarFloodSlots; no face has more than
    // kFloodRowSlots ordinary edges). A flood then reads one row and the
    // neighbour's label and normal.
    std::vector<FloodRow> floodRows;
    // In place of those on a triangle mesh: the rows with the neighbours'
    // smoothed normals (BuildZidarFloodSlots builds one kind or the other).
    std::vector<FloodNormalRow> floodNormalRows;
    // Beside the normal rows: each face's faces two steps away.
    std::vector<FloodAheadRow> floodAhead;
    // Beside the normal rows: each face's pushes for its last region,
    // rebuilt by each assignment flood over byte labels.
    std::vector<FloodQuickRow> floodQuick;
    // The assignment flood's labels of the slice's faces, a byte each, kept
    // between floods (its pages stay written).
    std::vector<int8_t> floodLabels;

    // Components (seam regions of the precompute), faces ascending.
    uint32_t componentCount = 1;
    std::vector<uint32_t> componentOffsets, componentFaces;
    std::vector<uint8_t> hasOpenBorder;
    std::vector<uint32_t> seedCount, splitMillis, islandsAfter;
    // Each component's area over all its active faces, in face order, once
    // a round of the label passes has found every face labelled within its
    // own component (ComponentAreasInFaceOrder); empty before.
    std::vector<double> wholeComponentAreas;

    // The run's regions, numbered in component order once the components
    // are partitioned (each on a ZidarSlice of its own, zidarozu_slice.h).
    std::vector<Vec3f> regionNormals;

    // Counters and timers.
    uint32_t dissolvedCount = 0;
    uint32_t sliverCount = 0;
    uint32_t diskCuts = 0;
    uint32_t handleLoops = 0;
    double mergeMs = 0.0;

    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    int32_t ComponentOf(uint32_t f) const { return f < pre->poly_seam_region.size() ? pre->poly_seam_region[f] : -1; }
    bool Active(uint32_t f) const { return f < F && pre->active_poly[f] != 0; }
    // The flood rows hold `edgeWeight` (the run's growth cost) for every slot.
    bool HasFloodSlots(const std::vector<float>& edgeWeight) const {
        return &edgeWeight == &growthCost && floodRows.size() == size_t(F) && F > 0;
    }
    // The normal rows hold `faceNormals` (the smoothed normals) as well.
    bool HasFloodNormalRows(const std::vector<Vec3f>& faceNormals, const std::vector<float>& edgeWeight) const {
        return &edgeWeight == &growthCost && &faceNormals == &smoothNormals && floodNormalRows.size() == size_t(F) &&
               F > 0;
    }
    const uint8_t* PlainCornerFaces() const {
        return plainCornerFaces.size() == size_t(F) && F > 0 ? plainCornerFaces.data() : nullptr;
    }
    // Edges of polygon f's corners, in corner order (kNone where missing).
    template <typename Fn>
    void ForEachPolyEdge(uint32_t f, Fn&& fn) const;
};

}  // namespace vadura_didaru

#include "core/selection/selection_state.h"

namespace vadura_didaru {

template <typename Fn>
void ZidarState::ForEachPolyEdge(uint32_t f, Fn&& fn) const {
    const std::vector<uint32_t>& off = selection->poly_loop_offsets;
    if (size_t(f) + 1 >= off.size()) return;
    const uint32_t b = off[f], e = off[size_t(f) + 1];
    const std::vector<uint32_t>& le = selection->loop_edge;
    for (uint32_t l = b; l < e && l < le.size(); ++l) {
        const uint32_t edge = le[l];
        if (edge < E) fn(edge);
    }
}

}  // namespace vadura_didaru
