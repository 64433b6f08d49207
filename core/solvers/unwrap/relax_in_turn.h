#pragma once
// The unwrap's relax a part at a time, for a machine whose memory left would
// not take the whole mesh's preparation: the islands are prepared in batches
// that fit, each relaxed and let go before the next, so that the relax holds
// a batch's tables (at least the largest island's) instead of the mesh's.

#include <atomic>
#include <cstdint>

class HalfEdgeMesh;
class SharedMesh;
class SlimOptimizer;

namespace vesk_uv {

// Bytes a triangle the whole mesh's relax holds at once (its islands'
// tables and patterns, then the solves' hierarchies): about 630 measured at
// a million triangles, with room over.
inline constexpr uint64_t kWholeRelaxBytesPerTriangle = 700;

// The triangles whose relax the memory left takes at once, beside the
// margin kept free.
uint64_t WholeRelaxRoomTriangles();

// Relaxes the islands of `hem` with `opt`'s parameters, `iterations` each,
// in batches of at most `roomTriangles` (an island larger goes alone), each
// batch's preparation let go before the next; reports into the calling
// thread's span by triangles. False when the job was cancelled (the batches
// relaxed so far keep their new layout).
bool RelaxIslandsInTurn(SharedMesh& mesh, const HalfEdgeMesh& hem, SlimOptimizer& opt, int iterations,
                        uint64_t roomTriangles, const std::atomic<bool>* cancel);

}  // namespace vesk_uv
