#pragma once
// The unwrap's relax a part at a time, for a machine whose memory left would
// not take the whole mesh's preparation: the islands are prepared in batches
// that fit, each relaxed and let go before the next, so that the relax holds
// a batch's tables (at least the largest island's) instead of the mesh's.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class HalfEdgeMesh;
class SharedMesh;
class SlimOptimizer;

namespace vesk_uv {

// Bytes a triangle the relax takes at once above what the flattening left
// (its islands' tables and patterns, then the solves' hierarchies): about
// 1,050 measured at half a million triangles, a batch of 50k-triangle
// islands about as much, with room over.
inline constexpr uint64_t kWholeRelaxBytesPerTriangle = 1200;

// The triangles whose relax the memory left takes at once, beside the
// margin kept free.
uint64_t WholeRelaxRoomTriangles();

// From this size on the unwrap relaxes the mesh in batches (two or more,
// for the room): the whole mesh's tables and solver hierarchies would stand
// above everything the flattening holds and set the job's peak.
inline constexpr uint64_t kRelaxInHalvesFromTriangles = 400000;

// The most triangles a batch of the unwrap's relax of `triangles` takes:
// the memory left's; from kRelaxInHalvesFromTriangles on, a half of the
// mesh and a sixteenth over (the islands dealt out by size come out a
// little uneven, and a batch a little over half would make three), within
// the memory left. An island's passes end with its batch's (a pass in
// which no island of the batch moved ends them), so the batches shape the
// layout: they follow the mesh's size and the memory, never the heap's
// free bytes of the moment, which follow what other threads freed before
// (a 414k-triangle mesh took the whole mesh's relax or two batches, and
// one of two layouts, run to run).
uint64_t RelaxBatchTriangles(uint64_t triangles);

// The triangles the relax splits the listed polygons (indices at or above
// the mesh's P left out), or the whole mesh, into: the counts its batches
// and waves are dealt by.
uint64_t PolygonTriangles(const SharedMesh& mesh, std::span<const uint32_t> polys);
uint64_t MeshTriangles(const SharedMesh& mesh);

// The same from the figure: the triangles `roomBytes` (the memory left
// beyond the margin) take.
uint64_t RelaxBatchTriangles(uint64_t triangles, uint64_t roomBytes);

// The iterations the unwrap's relax gives a mesh whose largest island has
// `largestWedges` wedges: `iterations` while it is at most `stepWedges`,
// otherwise at least ten for each step of `stepWedges` it spans, up to
// `mostSteps` steps. An iteration takes an island about as far at any
// size, but the largest ones start further off: their coarser version's
// layout, carried back, keeps folds the unfold cannot mend (of 1,530 and
// 1,594 folded triangles, 87 and 570 are left after its sweeps), so they
// start from their convex embedding and the ARAP-conformal solve, which
// leaves an island the further off the larger it is (an energy by area of
// 11 at 111k wedges, 32 at 514k; 5.6 at 514k where the coarse start
// holds). Ten iterations left the two largest islands of a 3.8M-triangle
// body (514k and 424k wedges) at a p99 of 7.2 where its 955k version comes
// to 5.6; twenty gave 5.3.
int RelaxIterationsForLargestIsland(int iterations, uint64_t largestWedges, uint64_t stepWedges,
                                    uint64_t mostSteps);

// Relaxes the islands of `hem` with `opt`'s parameters, `iterations` each,
// in batches of at most `roomTriangles` (an island larger goes alone), each
// batch's preparation let go before the next; reports into the calling
// thread's span by triangles. `afterFirstPreparation`, when given, runs once
// the first batch is prepared, before its passes. False when the calling
// thread's job was cancelled (the batches relaxed so far keep their new
// layout).
bool RelaxIslandsInTurn(SharedMesh& mesh, const HalfEdgeMesh& hem, SlimOptimizer& opt, int iterations,
                        uint64_t roomTriangles, const std::function<void()>& afterFirstPreparation = {});

// Prepares the polygons `polys` with `opt`'s parameters, relaxes them
// `iterations` times and lets the preparation go; reports into the calling
// thread's span (the preparation a fifth, each iteration its share of the
// rest) and stops at an iteration's end on the job's cancel. False when the
// job was cancelled (the UVs are then those of the last iteration done).
// With `welded` and `islands`, the polygons are those islands of `welded`,
// prepared from it (SlimOptimizer::Initialize). `afterPreparation`, when
// given, runs between the preparation and the first iteration.
bool RelaxPolygons(SharedMesh& mesh, const std::vector<uint32_t>& polys, SlimOptimizer& opt, int iterations,
                   const HalfEdgeMesh* welded = nullptr, std::span<const uint32_t> islands = {},
                   const std::function<void()>& afterPreparation = {});

// Sets `opt` to prepare the polygons `polys` on its threaded tier where it
// runs outside any team, with threads to spare, and they hold enough
// triangles for its threaded loops: below that tier's size it runs every
// loop of theirs on the calling thread, the rest of the team idle. The
// tiers differ only in how the islands' loops are shared among threads, so
// the layout comes out the same.
void TakeThreadedTierOnSpareThreads(const SharedMesh& mesh, const std::vector<uint32_t>& polys, SlimOptimizer& opt);

// Relaxes the process has made in batches since it started, so that a run
// under a memory limit can tell which relax it got.
uint64_t RelaxesInTurnSoFar();

}  // namespace vesk_uv
