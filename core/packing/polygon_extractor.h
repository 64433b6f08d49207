#pragma once
// First stage of the final pack: one record per packable island (or stack of
// islands) with its outline in a local frame, its texel-density scale and its
// pre-alignment; islands that stay put become fixed obstacle clusters.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/packing/clipper_adapter.h"
#include "core/packing/placed_cluster.h"
#include "core/packing/triangle_stretch.h"
#include "core/packing/uv_packer.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::packing {

struct StackInstance {
    uint32_t islandId = 0;
    std::vector<uint32_t> loops;
    float transform[6] = {1, 0, 0, 0, 1, 0};  // a, b, tx, c, d, ty: UV -> owner's local frame
};

struct IslandPolygon {
    uint32_t islandId = 0;
    std::vector<uint32_t> polys;
    std::vector<uint32_t> loops;
    std::vector<float> localX;
    std::vector<float> localY;
    float pivotU = 0.0f, pivotV = 0.0f;
    float scale = 1.0f;
    float surfaceArea = 0.0f;
    float uvArea = 0.0f;
    // Its triangles (each polygon a fan from its first corner), and over
    // those with area on both sides, their count and the sum of the log of
    // each one's UV area per surface area (as laid out, before the scale).
    uint64_t triangles = 0;
    uint64_t ratioTriangles = 0;
    double logAreaRatioSum = 0.0;
    // Where the pack may enlarge islands one by one: each of those
    // triangles' stretch, as laid out (before the scale).
    std::vector<TriangleStretch> stretch;
    PathsD contours;
    Paths64 contours64;
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    double preRotationRad = 0.0;
    double width = 1e-6, height = 1e-6;
    double aspect = 1.0;
    double contourArea = 0.0;
    bool hasHoles = false;
    bool isElongated = false;
    std::vector<StackInstance> stackMembers;

    IslandPolygon() = default;
    IslandPolygon(IslandPolygon&&) noexcept = default;
    IslandPolygon& operator=(IslandPolygon&&) noexcept = default;
    IslandPolygon(const IslandPolygon&) = delete;
    IslandPolygon& operator=(const IslandPolygon&) = delete;
};

struct FlattenedContoursCSR {
    std::vector<float> pointsXY;
    std::vector<uint32_t> pathStarts;
    std::vector<uint32_t> clusterPathStarts;
    std::vector<float> anglesRad;
    uint32_t clusterCount = 0;
    uint32_t pathCount = 0;
    uint32_t pointCount = 0;
};

// What ends an extraction early: the user's stop flag, or the pack's time
// limit. Safe to poll from several threads; once it has said stop it keeps
// saying so.
// How long a timed final pack may trace its islands' outlines: its time
// limit is the search's, and the outlines' work grows with the corners, so a
// large mesh gets a share of its own on top (half a second for every million
// corners, a few times what one thread needs), and the search its whole limit
// after. Only a selection whose outlines cost far more than their corners
// (heaps of folded copies) ends there.
double OutlineSeconds(float timeLimitSec, uint64_t corners);

struct ExtractionStop {
    const std::atomic<bool>* stop = nullptr;
    bool timed = false;
    std::chrono::steady_clock::time_point deadline{};
    mutable std::atomic<bool> hit{false};
    // A timed pack's progress is the share of its time limit gone, from its
    // start (`started`) to the deadline; each look at the clock moves it.
    std::atomic<float>* progress = nullptr;
    std::chrono::steady_clock::time_point started{};
    bool Now() const {
        if (hit.load(std::memory_order_relaxed)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (timed && progress && deadline > started) {
            const float f = float(std::chrono::duration<double>(now - started).count() /
                                  std::chrono::duration<double>(deadline - started).count());
            float seen = progress->load(std::memory_order_relaxed);
            const float to = std::min(0.95f, f);
            while (seen < to && !progress->compare_exchange_weak(seen, to)) {
            }
        }
        if ((stop && stop->load(std::memory_order_relaxed)) || (timed && now >= deadline))
            hit.store(true, std::memory_order_relaxed);
        return hit.load(std::memory_order_relaxed);
    }
};

// How much of each island an extraction computes: its outline (what the
// packer needs to nest islands), or only its corners in the island's frame,
// enough to lay boxes side by side when no time is left for outlines.
enum class ExtractionDetail { Outlines, Boxes };

class PolygonExtractor {
public:
    // `invalidIslands` (may be null) counts islands left in place because a
    // corner UV is not finite or absurdly far out. With `stop` (may be null)
    // the extraction is polled for an early end; once it has said stop the
    // result is empty. With ExtractionDetail::Boxes no island is stacked
    // and none gets an outline (the fixed ones get their box).
    static std::vector<IslandPolygon> ExtractIslands(const SharedMesh& mesh, const SelectionState& selection,
                                                     const std::vector<UVStackGroup>& stackGroups,
                                                     const std::unordered_set<uint32_t>& lockedIslands,
                                                     const PackSettings& settings, int& outTileU, int& outTileV,
                                                     std::vector<PlacedCluster>* fixedClusters,
                                                     size_t* invalidIslands = nullptr,
                                                     const ExtractionStop* stop = nullptr,
                                                     ExtractionDetail detail = ExtractionDetail::Outlines);

    static void AppendPathsToCSR(const PathsD& paths, FlattenedContoursCSR& csr);
    static std::vector<float> GetAllowedAnglesRad(int32_t mode);
};

}  // namespace vesk_uv::packing
