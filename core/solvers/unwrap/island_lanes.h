#pragma once
// High-poly islands flattened in lanes: each lane is a thread with a team of
// its own width, taking the next island of the list as it comes free.

#include <atomic>
#include <cstddef>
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
// The islands from `oneAThreadFrom` on (the smaller tail) are solved one
// island a thread: a lane that comes to them puts each of its threads on
// the next of them as it comes free. A lane's coarse start runs on one of
// its threads, and the solve from the island itself on the others beside
// it is dropped wherever the coarse start holds, as it does on most small
// islands: a lane of three had solved them one after another on one third
// of its threads.
// Where `noSoundStart` is given (one flag an island of `hem`), each island
// is flattened with UnwrapIslandOptions::noSoundStart and its flag set to 1
// where that is told.
bool UnwrapIslandsInLanes(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                          const std::vector<int>& widths, const std::atomic<bool>* cancel,
                          vesk_uv::compute::WorkTally* tally = nullptr, size_t oneAThreadFrom = SIZE_MAX,
                          std::vector<uint8_t>* noSoundStart = nullptr);
