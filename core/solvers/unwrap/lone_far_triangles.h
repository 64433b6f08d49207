#pragma once
// A few triangles of an otherwise fair island laid out far off: a sliver
// drawn a thousandth as high as it is in 3D at the foot of a cut, beside
// its few neighbours. By count they are nothing (the island's worst
// percent does not see them); by area one such triangle of a 15k-face
// island of a slab with tunnels held an E_SD of a million, three quarters
// of the island's mean and a fifth of the whole layout's. The relaxes
// before weigh the island as a whole and stop on it; the patch about them
// relaxed where it lies (island_patch_relax.h) draws them out.

#include <atomic>
#include <cstdint>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

struct DistortedMeasures;

struct LoneFarTrianglesReport {
    uint32_t islands = 0;  // islands holding such triangles
    uint32_t mended = 0;   // of those, the ones whose patches' relax was kept
};

// Every island of `hem` holding triangles whose symmetric Dirichlet energy
// at the island's own scale lies past `farEnergy`, at most `mostFaces` of
// them, whose energy above the floor raises the whole layout's mean by area
// by `leastShare` at least, gets the patch about them relaxed where it lies,
// a few rings and rounds at most. A relax is kept only when the island is
// then right with the check's margin, its mean by area lower and its worst
// percent by count hardly higher; every other island keeps its bits. The
// islands are done side by side, each touching its own corners only, its
// tries in a fixed order, so the result does not depend on the threads.
// With `measures` (the distorted islands' relax's, of `hem` as it lies) an
// island they hold is looked at only when a triangle of it lies past the
// line, and its 3D area is taken from there.
LoneFarTrianglesReport MendLoneFarOffTriangles(SharedMesh& mesh, const HalfEdgeMesh& hem, double farEnergy,
                                               uint32_t mostFaces, double leastShare, const std::atomic<bool>* cancel,
                                               const DistortedMeasures* measures = nullptr);

// The unwrap's line: a triangle a thirtieth as high (or as wide) as in 3D,
// and no more than the few a cut's foot leaves; an island with more is
// crushed over a ground, which a patch held at its rim does not open.
constexpr double kLoneFarEnergy = 1000.0;
constexpr uint32_t kLoneFarMostFaces = 64;
// ... and only where they hold a share of the layout's mean: the slivers of
// a Loop-subdivided model's small islands raised it by a few
// thousandths each, and their patches drawn out moved the pack's choices
// (fill 0.562 -> 0.528) for a mean 4.086 -> 4.072.
constexpr double kLoneFarLeastShare = 5e-3;

}  // namespace vesk_uv
