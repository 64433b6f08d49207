#pragma once
// Cuts that let a fresh layout fill its tile. A few large islands, or one
// long or sprawling island, leave most of a square tile empty whatever the
// pack does: an island fills at most what its own box leaves, and three or
// four big pieces seldom tile a square. An island is cut along a short line
// of welded edges into parts when the parts' boxes pack at a clearly larger
// common scale than the island's. The parts keep their UVs as they are (no
// triangle moves, so the distortion stays), each is checked again, and a cut
// whose parts fail the check is taken back. Meant for the automatic seams'
// charts: seams a user drew are never cut for fill.

#include <atomic>
#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

struct FillCutOptions {
    // A cut is taken when it raises the estimated fill by this share at least.
    double minGain = 0.04;
    // ... or by `tailMinGain` when it parts a piece that holds at least
    // `tailShare` of the faces past the layout's worst percent (each at its
    // island's own scale): the pack lays the parts out apart, not the
    // whole curved piece in one box (a lion's head split three times: the
    // fill 0.681 -> 0.745).
    double tailMinGain = 0.01;
    double tailShare = 0.25;
    // One cut at most this long, against the square root of its island's 3D area.
    double maxCutPerIsland = 0.9;
    // All cuts together at most this long, against the square root of the
    // 3D area of every island.
    double seamBudget = 1.5;
    uint32_t maxCuts = 8;
    // Layouts of more islands than this are left as they are: many islands
    // already give the pack small pieces to fill gaps with.
    uint32_t maxIslands = 48;
    // Only islands of at least this share of the surface count as many:
    // specks a cut parted off fill no gap worth having, and counted they
    // switched the cuts off (a character of 47 islands, two more after a
    // slit: its fill 0.61 -> 0.51). Above this many times `maxIslands` in
    // all the layout is left as it is too: the estimate packs every
    // island's box for each way of cutting it looks at.
    double countedShare = 1e-4;
    uint32_t mostIslandsTimes = 16;
    // ... unless their boxes' estimated fill stays below this even so. The
    // pack nests small islands into gaps the estimate leaves, so with many
    // islands it reads well below the fill reached (0.45 against 0.72 on an
    // 87-island animal); one this low is held down by a few large islands
    // whatever the small ones do (a 168-island machine part whose largest
    // island sprawled over half its area: estimate 0.14, fill 0.18).
    double manyIslandsFill = 0.4;
    // A part smaller than this share of its island's 3D area is not cut off.
    double minPartShare = 0.05;
    // Islands of fewer polygons are left whole: the pack nests a handful of
    // polygons into one another better than their boxes suggest.
    uint32_t minFaces = 8;
};

struct FillCutReport {
    uint32_t cuts = 0;        // cuts chosen
    uint32_t islands = 0;     // islands cut (their cuts kept)
    uint32_t seamEdges = 0;   // seam flags they set
    uint32_t takenBack = 0;   // islands whose cuts made a part fail the check
    double estimateBefore = 0.0, estimateAfter = 0.0;  // boxes' fill, estimated
    bool seamsChanged = false;
    // Each island cut: its polygons and the seam flags its cuts set, until
    // its parts are checked.
    struct Cut {
        std::vector<uint32_t> faces, edges;
    };
    std::vector<Cut> pending;
};

// Looks at every island of `hem` (built over the unwrapped polygons with the
// current seams, its UVs in the mesh) and sets seams along the cuts chosen.
// Serial where it chooses, so the cuts do not depend on the thread count.
// The parts are checked once the islands are built again with the new
// seams (the caller builds them anyway): TakeBackFailedFillCuts.
FillCutReport CutIslandsForFill(SharedMesh& mesh, const HalfEdgeMesh& hem, const FillCutOptions& options,
                                const std::atomic<bool>* cancel);

// Checks every part of the islands cut, in `parts` (built with the cuts'
// seams), as the unwrap checks what it hands back; an island with a failing
// part gets its seam flags back as they were, and is counted in `takenBack`.
// Returns whether any was, so that the caller builds the islands again.
bool TakeBackFailedFillCuts(SharedMesh& mesh, const HalfEdgeMesh& parts, FillCutReport& report);

// The fill the islands' smallest boxes reach when laid into a square tile at
// one common texel density (each box scaled by its island's 3D over UV
// area), by the draft pack's placement; for the choice above and its tests.
double EstimateBoxFill(const SharedMesh& mesh, const HalfEdgeMesh& hem);

}  // namespace vesk_uv
