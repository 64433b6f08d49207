#pragma once
// High-poly islands flattened in lanes: each lane is a thread with a team of
// its own width, taking the next island of the list as it comes free.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"

// Flattens `islands` (largest first) in lanes of the given widths (threads,
// the lane's own thread included); the first lane runs on the calling
// thread. Every island gives the same bits on any team, so the lanes decide
// the speed only. True when any island flattened. A lane thread that cannot
// be started leaves its islands, and its threads, to the first lane.
// Island k reports its progress through item k of `tally` (may be null).
bool UnwrapIslandsInLanes(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                          const std::vector<int>& widths, const std::atomic<bool>* cancel,
                          vesk_uv::compute::WorkTally* tally = nullptr);
