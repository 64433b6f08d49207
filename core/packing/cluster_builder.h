#pragma once
// Clusters, the units the final pack places: single islands, and pairs of
// small slender islands of nearly equal length laid one above the other.

#include <cstdint>
#include <vector>

#include "core/packing/clipper_adapter.h"
#include "core/packing/polygon_extractor.h"

namespace vesk_uv::packing {

struct ClusterMember {
    uint32_t islandIndex = 0;  // into the island record list
    double offsetX = 0.0;      // translation after the rotation, cluster frame
    double offsetY = 0.0;
    double rotationRad = 0.0;  // 0 or pi/2
};

struct MacroCluster {
    std::vector<ClusterMember> members;
    PathsD contours;  // cluster frame, UV units (pairs: as laid out at scale 1)
    double width = 0.0;
    double height = 0.0;
    double area = 0.0;
    // Its islands' surface area, their triangles' UV area in the cluster
    // frame and their triangles; over the triangles with area on both sides,
    // their count and the sum of the log of each one's UV area (cluster
    // frame) per surface area.
    double surfaceArea = 0.0;
    double uvArea = 0.0;
    uint64_t triangles = 0;
    uint64_t ratioTriangles = 0;
    double logAreaRatioSum = 0.0;
    // Its islands' triangles' stretch in the cluster frame, where they were
    // measured (IslandPolygon::stretch).
    std::vector<TriangleStretch> stretch;
    bool isMerged = false;
    // Pairs: each member's outline turned but not yet offset, and the gap
    // between them in tile units.
    std::vector<PathsD> memberOutlines;
    double gap = 0.0;
};

class UVClusterBuilder {
public:
    static std::vector<MacroCluster> BuildClusters(const std::vector<IslandPolygon>& islands, double gap,
                                                   bool allowHoles, int32_t rotationMode);
};

// A pair laid out for rasterising at `scale`: below scale 1 the gap in the
// cluster frame widens to gap / scale, so that the packed islands keep the
// padding. Singles (and pairs at scale 1 or more) give their stored contours.
const PathsD& ClusterContoursAtScale(const MacroCluster& c, double scale, PathsD& scratch,
                                     std::vector<ClusterMember>* members = nullptr);

}  // namespace vesk_uv::packing
