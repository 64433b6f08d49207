#pragma once
// Island packing: the settings, telemetry and result records shared by both
// packers. The draft pack lays the islands' bounding boxes into the tile at
// the largest common scale and writes the UVs straight into the mesh; the
// final pack places the islands' outlines on a bit canvas within a time limit
// and returns the packed UVs for the caller to apply.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

class SharedMesh;
class SelectionState;

// Islands the editor groups into a stack: the primary island first.
// lock_stack links the members' transforms; lock_transform_td freezes their
// transform and texel density.
struct UVStackGroup {
    int32_t id = 0;
    std::string name;
    std::vector<uint32_t> island_ids;
    bool lock_stack = false;
    bool lock_transform_td = false;
    bool isolated = false;
};

namespace vesk_uv::packing {

enum RotationMode : int32_t {
    kRotation90 = 0,
    kRotation45 = 1,
    kRotation15 = 2,
    kRotationNone = 3,
};

struct PackSettings {
    uint32_t resolutionX = 2048;
    uint32_t resolutionY = 2048;
    uint32_t paddingPx = 16;
    float timeLimitSec = 10.0f;
    RotationMode rotationMode = kRotation90;
    bool allowHoles = true;
    bool selectionOnly = false;
    bool packSelectedToOthers = false;
    bool preAlignObb = true;
    // Draft pack, with preAlignObb and a rotation mode other than none: each
    // island turns to the exact angle of its minimum-area box (the long side
    // along u) instead of the mode's steps. A fresh unwrap asks for it: its
    // islands face whichever way the flattening left them.
    bool preAlignExactAngle = false;
    bool enableSqueeze = true;
    bool maximizeFill = true;
    bool stackOverlappingIslands = true;
    float targetTexelDensity = 5.12f;
    bool individualScaling = true;
    float maxIndividualScale = 1.3f;
    bool normalizeTexelDensity = true;
    bool multiUdim = false;
    int32_t tileOffsetU = 0;
    int32_t tileOffsetV = 0;
};

struct PackTelemetry {
    const std::atomic<bool>* stop = nullptr;  // read only: the caller raises it
    std::atomic<float>* progress = nullptr;
    std::atomic<float>* fill = nullptr;
    std::atomic<uint32_t>* iterations = nullptr;
    std::atomic<float>* seconds = nullptr;
    std::function<void(const std::vector<float>&, float, uint32_t)> onResult;
};

struct IslandTransform {
    float cosScale = 1.0f;
    float sinScale = 0.0f;
    float pivotU = 0.0f;
    float pivotV = 0.0f;
    float tx = 0.0f;
    float ty = 0.0f;
};

struct PackResult {
    bool success = false;
    float texelDensity = 0.0f;
    float fill = 0.0f;
    int32_t iterations = 0;
    float seconds = 0.0f;
    int32_t udimU = 0;
    int32_t udimV = 0;
    // Islands written with a triangle that the move turned over, after every
    // grow and nudge that could mend it (named in the message).
    uint32_t turnedIslands = 0;
    // Islands written with border sides meeting that did not before the
    // move, after the same mending (named in the message).
    uint32_t crossedIslands = 0;
    // Islands of the last laying that the move as placed turned or crossed,
    // those of them written larger to mend it, their polygons, and the
    // largest such grow (1 when none grew).
    uint32_t guardedIslands = 0;
    uint32_t guardGrownIslands = 0;
    uint64_t guardGrownPolys = 0;
    double guardMostGrow = 1.0;
    std::string message;
    std::vector<float> uvs;
    std::vector<IslandTransform> transforms;
};

// Texels per centimetre of islands covering `uvArea` of the tile for
// `surfaceArea` square metres of surface, at the packed texture's size (the
// texel-density badges' measure).
inline float PackedTexelDensity(const PackSettings& settings, double uvArea, double surfaceArea) {
    if (!(surfaceArea > 1e-9) || !(uvArea > 0.0)) return 0.0f;
    const double texels = std::sqrt(double(std::max(1u, settings.resolutionX)) * std::max(1u, settings.resolutionY));
    return float(texels / 100.0 * std::sqrt(uvArea / surfaceArea));
}

// An individual enlargement above this is applied and reported.
inline constexpr double kNoticeableBoost = 1.005;

class UVPacker {
public:
    // Final pack: outlines on a bit canvas within settings.timeLimitSec. Never
    // writes the mesh: the result holds the whole packed UV array and one
    // transform per island of the selection.
    static PackResult Pack(const SharedMesh& mesh, const SelectionState& selection,
                           const std::vector<UVStackGroup>& stackGroups,
                           const std::unordered_set<uint32_t>& lockedIslands, const PackSettings& settings,
                           PackTelemetry* telemetry);
    // Draft pack: bounding boxes, writes the UVs into the mesh.
    static PackResult DraftPack(SharedMesh& mesh, const SelectionState& selection,
                                const std::vector<UVStackGroup>& stackGroups,
                                const std::unordered_set<uint32_t>& lockedIslands,
                                const PackSettings& settings, PackTelemetry* telemetry);
};

}  // namespace vesk_uv::packing
