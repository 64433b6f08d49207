#pragma once
// Islands laid out valid but crushed somewhere (part of their surface at a
// texel density more than ten times off the island's own) are relaxed
// further, where the unwrap's few relax iterations stopped short: a layout
// started from a convex embedding or the untangler keeps a border close to
// a circle, and its crowded rim is what the extra iterations open. A relax
// is kept only when the island stays right (no margin: the check parts
// sides brought too close afterwards) and comes out less crushed.

#include <atomic>
#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

struct CrushedRelaxReport {
    uint32_t relaxed = 0;       // islands whose further relax was kept
    uint32_t tried = 0;         // islands found crushed
    uint32_t keptTooClose = 0;  // of `relaxed`: right, but with border sides closer than the check's margin
};

// Share of an island's 3D area laid out more than `ratio` times off the
// island's own texel density (collapsed triangles count), and its 3D area.
struct IslandCrushing {
    double crushed3D = 0.0;
    double area3D = 0.0;
};

// The relaxes of the closing part (this one and the cut tries') factor each
// step's matrix anew on islands of at least this many vertices
// (SlimHyperparameters::factorEveryStepVertices).
constexpr uint32_t kFactorEveryStepVertices = 16384;

// `least` is the share of the islands' total 3D area an island's crushed
// part must reach to be relaxed further. Each island's relax touches only
// its own corners: the islands are relaxed side by side. `left`, when
// given, receives every island's crushing (kCrushedRatio) as the relax
// leaves its layout, for the crushed cuts that follow.
CrushedRelaxReport RelaxCrushedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double least,
                                       const std::atomic<bool>* cancel, std::vector<IslandCrushing>* left = nullptr);
IslandCrushing MeasureIslandCrushing(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double ratio);
// Every island's crushing (kCrushedRatio), the islands measured side by side.
std::vector<IslandCrushing> MeasureEveryIslandCrushing(const SharedMesh& mesh, const HalfEdgeMesh& hem);

}  // namespace vesk_uv
