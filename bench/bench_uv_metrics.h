#pragma once
// One quality yardstick for any UV layout, ours or another tool's: it reads
// only positions, polygons and per-corner UVs and shares no code with the
// solvers it judges.

#include <cstdint>
#include <string>
#include <vector>

namespace plyra::bench {

struct UVMetricsInput {
    const std::vector<float>* positions = nullptr;   // 3 per vertex
    const std::vector<int32_t>* loopVerts = nullptr;  // vertex per corner
    const std::vector<int32_t>* polySizes = nullptr;  // corners per polygon
    const std::vector<float>* uvs = nullptr;          // 2 per corner
    // The mesh's canonical quad-split flags (1: split along corners 1-3), as
    // the solvers read them; null or short: the geometric rule decides.
    const std::vector<uint8_t>* quadSplit = nullptr;
};

struct UVMetrics {
    uint64_t triangles = 0;
    uint64_t islands = 0;
    uint64_t flipped = 0;
    uint64_t degenerate = 0;
    double symDirichlet = 0.0;
    double symDirichletP99 = 0.0;
    double symDirichletMax = 0.0;
    double qcMean = 0.0;
    double qcMax = 0.0;
    double logAreaMean = 0.0;
    uint64_t boundaryCrossings = 0;
};

// Quads are split the way every solver splits them (the canonical quad
// split); other polygons are fanned from their first corner. Islands are the triangles
// joined across edges whose two corners carry the same vertex and UV on both
// sides.
UVMetrics ComputeUVMetrics(const UVMetricsInput& in);

// Prints the figures as key=value lines.
void PrintUVMetrics(const UVMetrics& m);

// FNV-1a over the stored UV bits, as 16 hex digits: equal hashes at 1 and 8
// threads show that a layout does not depend on the team size.
std::string UVBitsHash(const std::vector<float>& uvs);

}  // namespace plyra::bench
