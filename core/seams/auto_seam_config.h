#pragma once
// What goes into and comes out of one automatic seam run: the user's seam
// settings (embedded in the settings record, copied by value into background
// jobs, read through a const reference by every algorithm) and the counters
// of a run. Both are plain aggregates, copied with plain assignment.

#include <algorithm>
#include <cstdint>

// Which seam algorithm runs.
enum class AlgorithmMode : uint8_t {
    ZidarOZU = 0,     // "Macro VSA (Block / Rock / CAD)"
    RizovezAdiz = 1,  // "RizovezAdiz (Yamabe + Weingarten)"
    DeveRadade = 2,   // "DeveRadade" (the staged pipeline)
    Legacy = 3,       // "Legacy" (curvature region-grow seamer)
};

// The strategy inside an algorithm; what it changes is up to each algorithm.
enum class AutoSeamMode : uint8_t {
    SmartAuto = 0,  // "Smart Auto"
    HardSurf = 1,   // "Hard-Surf"
    Organic = 2,    // "Organic"
};

// Ranges are enforced by the settings reader when it loads a key; fields the
// settings file does not carry keep these defaults unless a caller sets them.
struct AutoSeamConfig {
    AlgorithmMode algorithm = AlgorithmMode::ZidarOZU;  // auto_seam_algorithm, 0..3
    AutoSeamMode mode = AutoSeamMode::SmartAuto;        // auto_seam_mode, 0..2
    float placement = 0.0f;        // auto_seam_placement [-1, 1]: < 0 valleys, > 0 ridges
    float distortionTol = 0.65f;   // auto_seam_distortion_tol [0.05, 0.95]
    float straightness = 0.65f;    // auto_seam_straightness [0, 1]
    bool symmetry = true;          // auto_seam_symmetry
    bool cutMaterials = false;     // auto_seam_cut_materials
    bool hardNormals = true;       // auto_seam_hard_normals
    float hardCreaseDeg = 45.0f;   // auto_seam_hard_crease [15, 89]
    float planarTolDeg = 4.0f;     // auto_seam_planar_tol [0.5, 10]
    bool cutCylinders = true;      // auto_seam_cut_cylinders
    float ridgeBias = 5.0f;        // auto_seam_ridge_bias [0, 20]
    float valleyBias = 5.0f;       // auto_seam_valley_bias [0, 20]
    int32_t smoothRings = 1;       // no key; slider 0..3
    float coneDeg = 150.0f;        // auto_seam_cone_deg [45, 175]
    float barrierGain = 4.0f;      // no key; Organic barrier gain of the legacy seamer
    float minAreaFraction = 0.005f;  // no key; smallest legacy chart area / active area
    int32_t minFaces = 4;          // auto_seam_min_faces [1, 256]
    int32_t maxIslands = 0;        // auto_seam_max_islands [0, 512]; 0 = automatic
    bool featureSnap = true;       // no key
    bool snapLoops = true;         // auto_seam_snap_loops
    bool preserveSeams = false;    // no key
    bool autoUnwrap = true;        // auto_seam_unwrap; also picks the final progress value
    bool autoPack = true;          // auto_seam_pack
    bool selectedOnly = false;     // no key
    float featureScale = 1.0f;     // no key
    float clusterWeight = 0.25f;   // no key
    float dissolveTolerance = 0.12f;  // no key
    float ribbonThreshold = 0.18f;    // no key
    float waistRatio = 4.5f;          // no key
    bool quadFeatures = true;         // no key
    bool occlusionEnabled = true;     // no key

    // The valley/ridge preference in [-1, 1] (negative valleys, positive
    // ridges): the placement when it is clearly non-zero, otherwise the
    // balance of the two biases. Inline: the settings window reads it too,
    // and the record stays a header the settings library can hold.
    float GetEffectivePlacementBias() const {
        constexpr float kZero = 1e-4f;
        if (placement < -kZero || placement > kZero) return std::clamp(placement, -1.0f, 1.0f);
        const float s = ridgeBias + valleyBias;
        if (s > kZero) return std::clamp((ridgeBias - valleyBias) / s, -1.0f, 1.0f);
        return placement;
    }
};

// Counters of one run; every algorithm fills what it has and leaves the rest 0.
struct AutoSeamResult {
    uint32_t initialIslands = 0;
    uint32_t finalIslands = 0;
    uint32_t mergedSmall = 0;
    uint32_t prunedDeadEnds = 0;
    uint32_t diskCuts = 0;
    uint32_t snapped = 0;
    uint32_t seamEdges = 0;
    uint32_t workingFaces = 0;
    uint32_t ribbonCollapses = 0;
    uint32_t cutEdges = 0;
    uint32_t yamabeSplits = 0;
    float maxChartDistortion = 0.0f;
    float symmetryMatch = 0.0f;
    float symmetryPlane = 0.0f;
    uint8_t symmetryAxis = 0;
    uint8_t symmetryDetected = 0;
    uint8_t usedProxy = 0;
    // Set when the run refused the mesh as degenerate: coordinates so far
    // out that lengths overflow. Nothing was changed.
    uint8_t degenerateInput = 0;
    // The commit's disc check: seams set on non-manifold edges, charts that
    // were not topological discs and were cut, and charts still not discs
    // after the cuts (the status names them).
    uint32_t nonManifoldSeams = 0;
    uint32_t discRepairs = 0;
    uint32_t invalidCharts = 0;
};
