#pragma once
// The single entry of automatic seam generation, and the completion of open
// seam loops. Both work in place on the mesh they are given, on the
// caller's thread; AutoSeamer holds no state.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"

class SharedMesh;
class SelectionState;

// What CompleteSeamLoops did.
struct SeamLoopCompletion {
    uint32_t gapsCompleted = 0;
    uint32_t edgesAdded = 0;
    uint32_t openEndsFound = 0;
    uint32_t openEndsRemaining = 0;
    std::vector<uint32_t> addedEdges;  // in the order they were set
};

class AutoSeamer {
public:
    // Runs the algorithm `config.algorithm` names, then the common post-pass;
    // the seam flags of `mesh` and the caches of `selection` are the output.
    // Either pointer may be null. The cancel flag is only read; a finished
    // run leaves progress at 0.5 when an automatic unwrap follows, else 1.0.
    static AutoSeamResult GenerateSeams(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                        const std::atomic<bool>* cancel, std::atomic<float>* progress);

    // Bridges every open seam end (a seam chain stopping inside the surface)
    // to another open end, the seam network or a border along at most
    // `maxGap` (clamped to 1..32) edges of visible polygons. Sets seam flags
    // only; the caller rebuilds what it needs.
    static SeamLoopCompletion CompleteSeamLoops(SharedMesh& mesh, const SelectionState& selection, int maxGap);
};

// Name of an algorithm in breadcrumbs and messages ("Legacy" for any value
// past the known ones).
const char* SeamAlgorithmName(AlgorithmMode algorithm);
