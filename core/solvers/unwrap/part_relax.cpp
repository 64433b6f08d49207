/*
 * Builds the settings for a part's relax; whatever is not set here keeps its SlimHyperparameters
 * default.
 */
#include "core/solvers/unwrap/part_relax.h"

namespace vesk_uv {

SlimHyperparameters PartRelaxParameters() {
    SlimHyperparameters p;
    p.autoUntangle = false;
    p.unmirror = true;
    p.stepSchedule = true;
    p.gpuTier3Enabled = false;
    p.factorEveryStepVertices = kPartFactorEveryStepVertices;
    return p;
}

}  // namespace vesk_uv
