#pragma once
// The promise at the end of an unwrap: every island handed back passes the
// stored-layout check (no flipped or collapsed triangle, no border that
// crosses itself). Islands that pass are never touched, so a valid result
// keeps its bits. An island that fails gets, in turn: its flattened layout
// back (when the relax spoilt it), the bijective untangler (a large island
// whose only fault is the lips of notches too close has them moved apart
// where they lie instead), and then cuts
// along a short path between the places that go wrong, each part flattened
// anew, within a bound, and at last the circle layout. What still fails, and
// what took the circle, is counted, never hidden.

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;
struct IslandWedgeScratch;

namespace vesk_uv {

struct StoredIslandVerdict;

struct IslandGuaranteeReport {
    uint32_t checked = 0;
    uint32_t failedAtFirst = 0;    // islands the check refused before any repair (margin included)
    uint32_t raised = 0;           // right but for too low triangles, raised where they lie
    uint32_t restored = 0;         // taken back to their flattened layout
    uint32_t untangled = 0;        // made valid by the untangler
    uint32_t cutIslands = 0;       // islands cut into parts
    uint32_t cutEdges = 0;         // seam flags set by those cuts
    // Steps of those cuts: each a check, a cut, the half-edges of the piece
    // and its parts laid out anew (the work of the cuts, whatever its time).
    uint32_t cutSteps = 0;
    uint32_t invalid = 0;          // islands (or parts) still failing
    // Of the islands that went on past the mends that keep their layout,
    // the ones whose flattened layout (before the relax) was wrong too: a
    // triangle turned over, or (none turned) crushed. Their fault is the
    // flattening's, not the relax's: what went to the cuts came so from
    // the unwrap.
    uint32_t foldedAsFlattened = 0;
    uint32_t crushedAsFlattened = 0;
    // Parts no cut was left for, laid out on a circle (a convex Tutte
    // embedding): valid, but far from their 3D shape, and named as such.
    uint32_t fallbacks = 0;
    // Pieces of cut islands moved to a mesh of their own polygons for their
    // further cuts (what the cuts cost, not what they do).
    uint32_t ownMeshPieces = 0;
    // Parts of cuts whose low spots on the border were relaxed where they
    // lie with the border free (their layouts kept as they lay).
    uint32_t relaxedWhereTheyLie = 0;
    // Parts of a split of an island whose flattening folded parted into
    // pieces from their own layouts, not laid out anew first.
    uint32_t partedAsTheyLay = 0;
    bool seamsChanged = false;
};

struct IslandGuaranteeOptions {
    // Parts each failing island may be cut into at most.
    uint32_t maxParts = 32;
    // Parts of a cut island are laid side by side next to where the island
    // was (a partial unwrap has no pack to place them).
    bool placePartsBeside = true;
    // Islands of more wedges than this are not handed to the untangler (its
    // scaffold costs seconds at this size) but cut.
    uint32_t largeIslandWedges = 8192;
    // A large island laid out folded (a tenth of its triangles or more) is
    // parted at once into pieces of about this many faces. On a
    // 846,848-face body whose flattening folded half of it, halving gave
    // halves of 394k down to 177k faces that folded again each time they
    // were laid out, while its pieces of 49k-103k faces were laid out right.
    // Parts larger than this of a split between the crossing sides of an
    // island whose flattening folded are split again as they lie, not laid
    // out anew.
    uint32_t foldedPartFaces = 1u << 16;
    // An island the untangler takes whose flattening folded, and whose
    // relaxed layout still fails turned over or crushed, is not untangled
    // again: where it holds two pieces of about this many faces or more it
    // is parted at once into such pieces, each laid out anew side by side.
    // The flattening's untangler has given up on it already; asked again on
    // a 7,771-face part of a slab with many holes it took 0.6-0.8 s to come
    // back with 38 % of the triangles crushed, and fourteen halvings of that
    // layout followed, each laid out anew on one thread (2 s). Parted into
    // five pieces it took 0.25 s, with the same distortion, seams and fill.
    // Pieces of 1,024 faces came out more stretched, of 512 some took the
    // circle.
    uint32_t foldedPieceFaces = 1536;
    // A piece of a cut island holding less than this share of the polygons
    // of the mesh it lies on is cut further on a mesh of its own polygons:
    // the same cuts, at the piece's cost instead of the mesh's.
    double ownMeshBelowShare = 0.5;
    // An island of `hem` the caller has just judged right with the check's
    // margin, with some area, its layout untouched since (none: every
    // island is checked): the check takes that verdict instead of going
    // over it again (a part-off's held rest of 900k faces: 0.14 s on one
    // thread while the parts beside it were done).
    uint32_t judgedRight = 0xFFFFFFFFu;
    // A large island right but for close notches and triangles lower than
    // the margin has its notches parted where they lie before any cut,
    // instead of a cut a step parting each notch off as an island of a
    // face or two (a character's 233k-face island: 12 such steps and
    // islands before the split its low triangles asked for). Asked by the
    // check of the unwrap's own layouts only: the crushed cuts' tries and
    // the check after them keep the mends the stretch cuts after them were
    // weighed with (parted so in a try, a character's part kept its
    // notches' corners moved, and the stretch cuts then chose other
    // slits: p99 6.52 -> 6.83).
    bool partNotchesBesideLowTriangles = false;
    // A large part laid out anew after a slit to its worst cone (a cone its
    // flattening crushed until the floats turned triangles over) ends each
    // global step's solve of its relax where the solve stalls, as the
    // unwrap's relax of its islands does. Asked by the check of the unwrap's
    // own layouts only: on a character's 653k-face part the relax took
    // 3.3-3.7 s of the check's 5.3 s, stopped so 0.75 s less, and the layout
    // after the draft stage came out no worse (p99 6.55 -> 6.51, the same
    // islands, seams and fill). Every large part laid out anew relaxed so,
    // here and in the checks after the draft stage's cuts, came out worse
    // elsewhere: a CAD part's check 3.6 -> 8.0 s (p99 5.23 -> 5.63), a
    // character's p99 6.52 -> 6.54 with 14 more islands.
    bool slitPartsRelaxToStall = false;
    // The parts of the island being cut are laid out anew with every needle
    // lower than a few margins raised in their flattening and untangled
    // against the raised shapes (needle_references.h). Set by the check for
    // an island whose first verdict found needles: laid out against their
    // 3D shapes, a tooth's parts of a Loop-subdivided spider came out as
    // thin again, the untangler's layouts from its circle start crushed
    // about them (mean distortion 34), and cut step after step.
    bool raiseEveryNeedle = false;
    // An island right but for triangles too low, crushed over a good share
    // of its area (its holes tunnels through the surface), is parted at once
    // into pieces before its cuts here (PartCrushedIslandBeforeItsCuts).
    // Asked by the check of the unwrap's own layouts only: the crushed cuts'
    // tries, which that parting is one of, check their parts with a
    // guarantee of their own, which is not to try again inside a try (a
    // 41k-face island of a slab with tunnels: 17 steps of cuts, 16.7 s,
    // where parted at once it took one step of 3.9 s).
    bool partCrushedIslandsFirst = false;
    // The island being cut lay crushed (triangles too low, not only
    // needles) as flattened too, before the relax: the part of a split of
    // its own layout that holds the crushed spot goes to the slit to its
    // worst cone as it lies, not through a new layout first. Set by the
    // check for each island it cuts.
    bool crushedAsFlattened = false;
};

// Checks every island of `hem` (built over the unwrapped polygons with the
// current seams) and repairs the ones that fail. `flattened` holds the
// layout before the relax (the whole UV array), or is empty; only the mends
// read it, and it is let go before the cuts (8 B a corner: at twelve million
// triangles 300 MB beside the cuts' own peak). Islands are
// judged and untangled side by side; the cuts of large islands run side by
// side in lanes, the others in island order, each island's work its own and
// the reports joined in island order, so the result does not depend on the
// thread count.
IslandGuaranteeReport EnsureValidIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, std::vector<float> flattened,
                                         const IslandGuaranteeOptions& options, const std::atomic<bool>* cancel);

// Parts a closed island (one with no border, which lays out on no plane)
// in two between its two faces farthest apart. Returns the seam flags set.
uint32_t SplitClosedIsland(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

// Parts an island into `parts` pieces at once, each the faces nearest to
// one of seeds spread over it (each the face farthest from the ones
// before), along the sides between them, their borders first rid of teeth
// and of inlets a face wide (each face to the piece that holds most of the
// faces about it). Returns the seam flags set (0 when stopped or nothing
// could be parted).
uint32_t PartIslandAtOnce(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, uint32_t parts);

// What a caller asks of LayOutIslandAnew beyond the cuts' own way (the
// defaults), and where it is told what was left.
struct LayOutAnewOptions {
    // Without it, a large part whose only fault is border sides that meet
    // is not relaxed here: it is left as flattened (and false returned) for
    // a caller that relaxes it next in any case.
    bool relaxMeetingSides = true;
    // The island is a part of one whose flattening's untangler gave up on
    // it: above half the untangler's bound the flattening does not ask the
    // untangler again (it gave up on every such part), and the layout goes
    // on as after a give-up, to the same bits.
    bool cutFromGiveUp = false;
    // When given, a large part that would be relaxed here is left as
    // flattened instead (false returned, *relaxLeft set): the caller relaxes
    // it; a very large one whose layout lies crushed too widely for a relax
    // to mend is left so without *relaxLeft set, as after a relax put back.
    bool* relaxLeft = nullptr;
    // When given, an island left right without the margin as the untangler
    // laid it out (false returned) gets there the detailed verdict with the
    // margin of that layout, as it lies: a cut between its close sides reads
    // it instead of judging the island again.
    std::optional<StoredIslandVerdict>* leftAs = nullptr;
    // Without it the flattening does not start from the island's coarser
    // version (UnwrapIslandOptions).
    bool coarseStart = true;
    // The island's needles are raised whatever else it holds
    // (needle_references.h).
    bool raiseEveryNeedle = false;
    // The island holds the spot its whole island's flattening and relax
    // both left crushed: a large one laid out crushed is left so (false,
    // without *relaxLeft set), as after a relax put back.
    bool crushedSpotHeld = false;
    // When given, told whether the flattening laid the island out from
    // itself after its coarse start was tried and did not hold.
    bool* coarseRefused = nullptr;
    // The part holds needles of a spot its island's own layout left
    // crushed, where its conformal map folds or closes up: it is laid out
    // the bijective way first, and by its conformal map only where that way
    // is not taken (UnwrapIslandOptions::bijectiveFirst).
    bool bijectiveFirst = false;
    // When given, told whether the untangle that followed a give-up of the
    // flattening's untangler was the one worked out beside the flattening.
    bool* untangledBeside = nullptr;
};

// Lays one island of `hem` out anew, as the cuts lay out their parts:
// flattened, scaled to `density` (UV area per 3D area), then, when it still
// fails, relaxed (above `largeIslandWedges` wedges) or untangled (unless it
// lies crushed too far for the untangler to come back from, or the layout
// is the flattening's untangler's own, turned over in the floats). True when
// it is then sound; otherwise its UVs are whatever the last try left.
bool LayOutIslandAnew(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double density,
                      IslandWedgeScratch& scratch, uint32_t largeIslandWedges, const LayOutAnewOptions& options = {});

// What a caller asks of LayOutIslandAnewWhereItLies.
struct LayOutWhereItLiesOptions {
    // Without it the flattening does not start from the island's coarser
    // version (UnwrapIslandOptions).
    bool coarseStart = true;
};

// Lays island `j` of `sub` out anew as LayOutIslandAnew does, at the
// density its layout has now, centred where it lies, and leaves a large one
// that only wants its relax as flattened for the caller's relax. True when
// it is then sound or left for that relax; otherwise its UVs are put back.
bool LayOutIslandAnewWhereItLies(SharedMesh& mesh, const HalfEdgeMesh& sub, uint32_t j, IslandWedgeScratch& scratch,
                                 uint32_t largeIslandWedges, const LayOutWhereItLiesOptions& options = {});

// Counts the islands of `hem` that fail the stored-layout check.
uint32_t CountInvalidIslands(const SharedMesh& mesh, const HalfEdgeMesh& hem);

}  // namespace vesk_uv
