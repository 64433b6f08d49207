#pragma once
// A large island past the flattening's coarse reach (its coarse level stops
// at the untangler's bound, far above its target) whose coarse map folds or
// crosses its border has no sound start: its own solve is taken, folded at
// a few places with its border crossing itself, and neither the relax nor
// any later mend opens it. The check after the relax then cut a CAD part's
// 436k-face island in eleven steps, the longest lane of its time. Such an
// island, found folded as its flattening left it, is parted at once by its
// turn, and the flattening lays its pieces out anew, each well within its
// reach: in four pieces they came out of it sound, the mesh's mean within
// 0.002, its p99, fill and seams better. An island's turn alone does not
// tell it apart: islands of animals and figures of 144k-258k wedges and
// 63-114 rad (26-54 by patches) came out of their flattening open whole.

#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// Islands of more wedges than this are past the coarse reach.
inline constexpr uint32_t kPastReachWedges = 1u << 17;
// The turn (radians) each piece holds about at most; the pieces are at
// least kLeastPieceFaces faces (curved_island_parts.h).
inline constexpr double kPastReachPieceTurn = 22.0;
// An island with at least this share of its faces turned over is the
// folded slabs' parting's (flattening_parted.h).
inline constexpr double kPastReachMostFolded = 0.125;
// Nor is an island parted with fewer than this share of its faces turned
// over: a triangle or two the floats turn over the relax opens (a figure's
// 513k-face island with one, parted so, left its mesh's fill 0.773 ->
// 0.754 and its seams a fifth longer). The CAD part's island had one face
// in ninety turned over.
inline constexpr double kPastReachLeastFolded = 1e-3;

struct FoldedPastReachParts {
    uint32_t islands = 0;  // islands parted
    uint32_t edges = 0;    // seam flags set
    // Per face of `hem`: 1 where the face lay in an island parted.
    std::vector<uint8_t> partedFace;
    // Islands of `hem` given as having no sound start that could not be
    // parted: they still wait for their layout.
    std::vector<uint32_t> leftWhole;
};

// Parts every island of `hem` of more than kPastReachWedges wedges whose
// stored layout (its flattening, before placement) has triangles turned
// over in at least kPastReachLeastFolded and fewer than
// kPastReachMostFolded of its faces into pieces of about
// kPastReachPieceTurn (of the smaller of its per-corner turn and
// kPatchedTurnShare times its patched turn), in island order. The caller
// builds the islands again when any seam was set, and lays the pieces out.
// The islands flagged in `noSoundStart` (one flag an island; its
// flattening was not solved, UnwrapIslandOptions::noSoundStart) are parted
// so too, whatever their stored layout.
FoldedPastReachParts PartFoldedFlatteningsPastTheReach(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                                       const std::vector<uint8_t>* noSoundStart = nullptr);

}  // namespace vesk_uv
