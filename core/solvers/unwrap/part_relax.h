#pragma once
// The settings of a part's relax along the island guarantee's cuts: the
// unwrap's post-relax on a part just laid out anew (its mirror undone, no
// untangling, the step schedule, on the CPU).

#include <cstdint>

#include "core/solvers/slim/slim_optimizer.h"

namespace vesk_uv {

// A part's relax factors each step's matrix anew on parts of at least this
// many vertices (SlimHyperparameters::factorEveryStepVertices). A part's
// new layout lies far from relaxed, and its weights move so much a step
// that the PCG on the last factor ran 9-20 steps, at two to four times a
// factor's cost: a camel's 13,831-vertex part, slit and laid out anew, took
// about 250 ms in its 14 solves with the PCG tried every other step, 90 ms
// with a factor each step, and came out with the same figures (8 threads).
constexpr uint32_t kPartFactorEveryStepVertices = 8192;

SlimHyperparameters PartRelaxParameters();

}  // namespace vesk_uv
