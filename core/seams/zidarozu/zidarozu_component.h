#pragma once
// The partition of one component: principal-direction seeds, a few rounds of
// variational shape approximation, splitting of the region whose normals
// spread most until every region is flat enough, then merging of pairs that
// stay flat together, absorption of small, thin or redundant regions, and
// the hand-over of the component's regions to the run-wide numbering.

#include <vector>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// Components (the precompute's seam regions, faces ascending), which of
// them have an open border, their statistics, the run's angle threshold,
// scales, region budget and minimum region size, and all labels -1.
void BuildZidarComponents(ZidarState& s);

struct ZidarSlice;

// The operations below work on the current slice of a component's
// partition (zidarozu_slice.h).

// Seeds of the current slice from the second moment of its smoothed
// normals; fills `seeds` and `regionNormals` and returns the summed area.
double SeedComponent(ZidarSlice& s);

// Seeding, VSA rounds and splitting of the current slice (local labels).
// False when the cancel flag was seen.
bool SplitComponent(ZidarSlice& s);

// Pair merge and absorption of the current slice, then its regions are
// appended to `runNormals` with labels offset into the run-wide numbering.
// Each label of the slice must be one piece, as the split's last assignment
// flood leaves them. False when the cancel flag was seen.
bool MergeAndAssembleComponent(ZidarSlice& s, double compArea, std::vector<Vec3f>& runNormals);

// Every component seeded, split, merged and assembled, its share of the
// calling thread's progress span by its faces; the run's region normals
// become `s.regionNormals`, numbered in component order. With
// `smallBeside`, the components too small for the team are partitioned on
// a helper thread beside the others (the same regions either way). Adds
// the splits' milliseconds to `splitMs`. False when the cancel flag was seen.
bool PartitionZidarComponents(ZidarState& s, double& splitMs, bool smallBeside);
// The same, beside when the calling thread's team has two threads or more.
bool PartitionZidarComponents(ZidarState& s, double& splitMs);

}  // namespace vadura_didaru
