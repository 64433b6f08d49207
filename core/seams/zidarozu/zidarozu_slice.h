#pragma once
// One component being partitioned: the run's tables are the state's (read,
// and the labels written for this component's faces only), the regions,
// seeds, face slice, bucket queue and counters its own. Every component is
// partitioned on one: the team's components on the run's thread, the small
// ones on a helper thread beside them, each thread with a slice of its own.

#include <array>
#include <cstdint>
#include <vector>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

struct ZidarSlice {
    explicit ZidarSlice(ZidarState& s)
        : state(s),
          pre(s.pre),
          selection(s.selection),
          F(s.F),
          E(s.E),
          angleThr(s.angleThr),
          invScale(s.invScale),
          tieEpsilon(s.tieEpsilon),
          maxRegions(s.maxRegions),
          minFaces(s.minFaces),
          smoothNormals(s.smoothNormals),
          faceArea(s.faceArea),
          faceMinAffinity(s.faceMinAffinity),
          labels(s.labels),
          blocked(s.blocked),
          creaseStrength(s.creaseStrength),
          growthCost(s.growthCost),
          adjOffsets(s.adjOffsets),
          adjFaces(s.adjFaces),
          adjEdges(s.adjEdges),
          floodRows(s.floodRows),
          floodNormalRows(s.floodNormalRows),
          floodAhead(s.floodAhead),
          floodQuick(s.floodQuick),
          floodLabels(s.floodLabels),
          seedCount(s.seedCount),
          splitMillis(s.splitMillis) {}
    ZidarSlice(const ZidarSlice&) = delete;
    ZidarSlice& operator=(const ZidarSlice&) = delete;

    const ZidarState& state;
    PrecomputedHighMesh* const pre;
    const SelectionState* const selection;
    const uint32_t F, E;
    const float angleThr, invScale, tieEpsilon;
    const int maxRegions, minFaces;

    const std::vector<Vec3f>& smoothNormals;
    const std::vector<float>& faceArea;
    const std::vector<float>& faceMinAffinity;
    // Shared with every other component's thread: each writes its own faces.
    std::vector<int32_t>& labels;
    const std::vector<uint8_t>& blocked;
    const std::vector<float>& creaseStrength;
    const std::vector<float>& growthCost;
    const std::vector<uint32_t>& adjOffsets;
    const std::vector<uint32_t>& adjFaces;
    const std::vector<uint32_t>& adjEdges;
    const std::vector<FloodRow>& floodRows;
    const std::vector<FloodNormalRow>& floodNormalRows;
    const std::vector<FloodAheadRow>& floodAhead;
    // Per face like the labels (sized for every face before the components
    // split up; the quick rows only ever for a slice partitioned by the team).
    std::vector<FloodQuickRow>& floodQuick;
    std::vector<int8_t>& floodLabels;
    // Per component: each writes its own entry.
    std::vector<uint32_t>& seedCount;
    std::vector<uint32_t>& splitMillis;

    std::vector<Vec3f> regionNormals;
    std::vector<uint32_t> seeds;
    std::vector<std::vector<uint32_t>> regionFaces;
    const uint32_t* rangeFaces = nullptr;
    uint32_t rangeBegin = 0, rangeEnd = 0;
    int32_t currentComponent = 0;
    FloodBuckets buckets;
    uint32_t dissolvedCount = 0;
    uint32_t sliverCount = 0;

    bool Cancelled() const { return state.Cancelled(); }
    int32_t ComponentOf(uint32_t f) const { return state.ComponentOf(f); }
    bool HasFloodSlots(const std::vector<float>& edgeWeight) const { return state.HasFloodSlots(edgeWeight); }
    bool HasFloodNormalRows(const std::vector<Vec3f>& faceNormals, const std::vector<float>& edgeWeight) const {
        return state.HasFloodNormalRows(faceNormals, edgeWeight);
    }
    const uint8_t* PlainCornerFaces() const { return state.PlainCornerFaces(); }
    template <typename Fn>
    void ForEachPolyEdge(uint32_t f, Fn&& fn) const {
        state.ForEachPolyEdge(f, fn);
    }
};

}  // namespace vadura_didaru
