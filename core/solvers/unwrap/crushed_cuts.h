#pragma once
// Islands the further relax left crushed (part of their surface at a texel
// density more than ten times off the island's own) are cut where the relax
// cannot help: a patch around a cone (a box corner, a horn's tip) or an
// island whose holes are tunnels through the surface has no flat layout
// without crowding, however long it is relaxed. Holes are opened to a disc
// and each crushed ground gets a slit from the border to the most curved
// corner in it; the island, still one piece, is laid out anew and relaxed.
// The cut is kept only when every part comes out sound with the check's
// margin and the island at most half as crushed; otherwise its seams and UVs are put back, and the unwrap's report
// names what is left crushed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

struct CrushedCutReport {
    uint32_t tried = 0;         // islands found crushed past the trigger
    uint32_t islands = 0;       // islands whose cut was kept
    uint32_t edges = 0;         // seam flags those cuts set
    uint32_t denseHorns = 0;    // of `islands`: dense horns a tail's look took beside its holder (see below)
    bool seamsChanged() const { return edges > 0; }
};

// Cuts every island of `hem` whose crushed part holds more than `least` of
// the islands' total 3D area (and that has at most `maxWedges` wedges). The
// islands are tried side by side and joined in island order, so the seams
// do not depend on the thread count. `hem` no longer matches the seams when
// any cut was kept. `measured`, when given, holds every island's crushing
// as its layout now stands (what RelaxCrushedIslands left), taken instead
// of measuring every island again.
struct IslandCrushing;
CrushedCutReport CutCrushedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double least, uint32_t maxWedges,
                                   const std::atomic<bool>* cancel,
                                   const std::vector<IslandCrushing>* measured = nullptr);

// One island of `hem` parted at once into `parts` pieces (PartIslandAtOnce,
// at most the parts a crushed cut may leave, or `mostParts` when more),
// each laid out anew at the
// island's density, relaxed, mended and placed as a crushed cut's parts
// are, the relax running while the crushed 3D area stays above `settle`.
// Kept when every part is sound with the check's margin and at most
// `keptShare` of the island's crushed area is left; a try whose first relax
// round leaves more is put back there. A piece a slab's tunnels leave
// crushed as one island lies flat when it is small enough to hold none.
CrushedCutReport PartCrushedIslandAtOnce(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, uint32_t parts,
                                         double settle, double keptShare, const std::atomic<bool>* cancel,
                                         uint32_t mostParts = 0);

// Islands stretched one way where their seams leave a curved patch no room
// (more than `least` of all the islands' triangles lying in one island at a
// symmetric Dirichlet energy above `limit`, at the island's own scale) get a
// slit from the border to the most curved corner of each stretched ground,
// tried as above and kept when the island's stretched triangles are at most
// half as many. The islands are tried side by side and joined in island
// order, so the seams do not depend on the thread count; `hem` no longer
// matches the seams when any cut was kept. With `onlyFaces`, only the
// islands holding those faces are looked at (the share still counts every
// triangle); `slitFaces`, when given, gets the faces of every island whose
// slit was kept, for a further look once the half-edges know the slits;
// with `lookAgain` that further look is taken here, each island's as soon
// as its own try ends, and only the islands whose look could not be taken
// so are listed (the seams and UVs are those of the two looks in turn).
// When both slits laid out anew are put back, both are tried again from
// the island's own layout held, which the relax then opens; an island of
// more than `newLayoutMostWedges` wedges is tried held only (its new
// flattening would lose its coarse start where the slit is wanted). An
// island of more than `slitMostWedges` wedges gets no slit: its stretched
// grounds (and a few rings about them) are parted off and laid out anew,
// the largest rest of it held, kept on the same terms. A slit opened from a
// held layout lets one side run over the other where the ground wants more
// room than the slit gives, and the guarantee's mending of that took 3-30 s
// on islands of 100k-150k wedges; parting the ground off lays out only the
// grounds (a 144k-wedge island: 11,672 stretched triangles down to 114).
// An island of more than `bigIslandWedges` wedges, whose every try costs
// seconds, is slit only when a good share of its own triangles is
// stretched; one of the mesh's own islands stretched in fewer (a few dense
// grounds) has those grounds parted off as above instead, with fewer rings
// (but an island above `slitMostWedges` with the rings of any other), and
// so has a big island above `slitMostWedges` stretched in more.
// A part that any part-off lays out anew and whose new layout fails
// keeps the piece of the island's layout it had, for the relax to free.
// A big island slit gets one try a look: the slit to the most curved corners,
// from its own layout held, or laid out anew for a part of an island slit
// (within `newLayoutMostWedges`); its relax rounds go on only while each
// lowers the stretched count by a quarter. Such a part of a big island slit
// first has its stretched grounds parted off and laid out anew as above,
// then relaxed together with the rest. Within the further look, the parts
// of a part whose try was kept are looked at once more, and theirs once
// again. A part (not a big one) whose every slit is put back has its
// largest grounds parted off instead, the rest held, kept on the same
// terms: a ground no slit opens (a horn left in a torso half) becomes a
// part of its own, which the next pass may slit.
constexpr uint32_t kStretchNewLayoutMostWedges = 1u << 16;

// What a stretch cut is judged by: the triangles of the listed islands
// stretched past `limit` (at their common scale), and how far past it they
// lie, summed, each counting at most ten times the limit (a sliver laid out
// thin does not outweigh the rest).
struct StretchTail {
    size_t past = 0;
    double beyond = 0.0;
};
StretchTail MeasureStretchTail(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                               double limit);

// Whether a stretch cut that left `after` of an island's `before` is kept:
// at most three quarters of the triangles past the limit are left. A part
// of an island slit must also lower how far past it they lie: there a try
// can thin the count while it lays what stays stretched further out (a
// character's 40k-triangle torso part: 1,783 -> 1,014 past the limit, but
// 417 -> 455 past half as much again, its p99 12.2 -> 13.2 and the seams a
// fifth longer), which the mesh's worst triangles then show.
bool StretchCutHolds(const StretchTail& before, const StretchTail& after, bool partOfSlit);

// A look at the layout's worst percent by count once the slits are made:
// they move it, and an island that held little of it before (the mesh's
// tail lay in the island slit) may hold much of it after, stretched in a
// few grounds too small for the count an island is asked for. Such an
// island is tried when it holds at least `tailShare` of the triangles above
// that line (at the islands' own scales, over every island measured), has
// at least `countShare` of the count asked of an island (and not more than
// that count: an island asked the full count had the tries it asks for)
// and `leastCount` stretched triangles, and more than `leastOwnShare` and
// no more than `mostOwnShare` of its own triangles stretched
// (`largeOwnShare` on an island of more than `largeWedges` wedges): one
// stretched more widely was asked the full count by its share. A small island stretched over a few percent is most often a
// limb whose slit the pack then pays for (a 35k-triangle figure's three
// 2-3k-triangle limbs slit so: its p99 6.03 -> 6.20, its fill 0.614 ->
// 0.587); a large one so stretched is a horn whose tip the rounds' slits
// left stretched. A try is kept as any stretch cut is, or when it leaves at
// most `tailKept` of the island's triangles above the line (a share below
// none: never): a slit to a horn's tip thins its worst triangles more than
// its count past the limit (a character's 16k-triangle horn: 637 -> 484
// past the limit, 989 -> 795 above the line). A try whose first relax
// round leaves more than four times the island's count past the limit is
// put back there, its further rounds unrun. An island (within the big
// bound) whose slits are all put back, or whose grounds hold too little
// turn for a slit, has its grounds above the line parted off instead, with
// twice a part-off's rings, the rest held, kept on the same terms. No
// island is tried where the layout's worst percent starts below
// `leastLine`. An island that holds at
// least `dominantTailShare` of the triangles above the line is tried however
// much of itself lies stretched (above 1: never so): it is the layout's
// tail, not one limb of a few, and the count's look may well have left it.
// The count falls as the same surface gets finer while the island's tail
// stays: an animal's head island, slit by the count's look at 42 stretched
// triangles where 39 were asked, had 140 where 156 were asked once each
// triangle was split in four (3.4 % -> 2.9 % of its own), held 725 of the
// layout's 781 worst and, left whole, took the layout's p99 from 4.83 to
// 5.46; tried here, 4.56.
// An island above the big bound is tried when it is one of the fewest
// islands that together hold half the triangles above the line and holds
// at least `bigHolderShare` of them itself (above 1: never so), where the
// line starts at 1.5 times the isometric floor at least, however few of its
// triangles lie past the limit: as the same surface gets finer
// an island gains wedges, and its worst triangles come nearer their
// neighbours, so fewer of them lie past the limit while the tail stays
// where it was. Its grounds above the line are parted off with a big
// island's rings, the rest held, and the try is kept when it leaves at
// most three quarters of its triangles above the line. The big islands are
// measured for that only where the look may take a smaller island.
// A look that takes an island for holding `dominantTailShare` of the tail
// (the look before the cuts for fill) takes a big one of up to twice the
// big bound from a line of 1.375 times the floor, measuring the big
// islands where it takes no smaller one too if one of them is of that
// size (and then takes only such a holder); its rest is laid out anew
// (kept where it leaves at most a quarter of the island's triangles above
// the line), else held, and relaxed with the grounds one round either way.
// A larger holder it takes as above. The look after those cuts relaxes the
// rest of a holder of up to twice the big bound with the grounds one round
// too, from its own layout held only (its box chose those cuts).
// An island within the bound that holds at least `tailShare` of the
// triangles above the line and at least `denseTailTimes` (0: never) as many
// of them a triangle as the layout does (a horn whose own worst percent
// lies well above the layout's line) is tried though it has fewer than
// `countShare` of the count asked: as the surface gets finer the horn's tip
// keeps its stretch above the line while fewer of its triangles lie past
// the limit. Its grounds above the line are parted off (with the rings of
// the part-off above, the rest held), kept by the same line; it gets no
// slit, which lowered the count past the limit and left the tail where it
// was (a character's 19.6k-triangle arm, subdivided three times, holding
// 806 of the layout's 6,308 worst with 3 % of its triangles: slit, it kept
// 1,002 of the mesh's worst and a p99 of 11.6 at the layout's scale).
// Such a horn is taken only where the line starts at `denseLeastLine` at
// least (besides `leastLine`). A look that takes an island for holding
// `dominantTailShare` of the tail (the look before the cuts for fill) takes
// a dense horn of more than `largeWedges` wedges with up to
// `denseMostOwnShare` of itself stretched (more than its own share asks),
// and gives it only the part-off, kept where it leaves at most a quarter of
// its triangles above the line (else the island is left to the look after
// the cuts for fill, as before): on a finer mesh the horn that the count's look
// left (a camel subdivided three times, an 86k-triangle horn with 1.75 % of
// its own triangles past the limit, 1,513 where 2,501 are asked), slit
// after the cuts for fill, kept 4,228 of its 5,072 above the line, its own
// p99 9.2 -> 10.4; parted off before them, its rest's own p99 came to 6.2,
// and the cuts for fill, choosing from the parted boxes, took the layout's
// fill 0.646 -> 0.665.
struct StretchTailLook {
    double tailShare = 0.1;
    double countShare = 0.4;
    uint32_t leastCount = 32;
    double mostOwnShare = 0.01;
    uint32_t largeWedges = 8192;
    double largeOwnShare = 0.01;
    double tailKept = -1.0;
    double leastOwnShare = 0.0;
    double leastLine = 0.0;
    double dominantTailShare = 2.0;
    double bigHolderShare = 2.0;
    double denseTailTimes = 0.0;
    double denseLeastLine = 0.0;
    double denseMostOwnShare = 0.0;
};

// The look taken once the slits are made, before the cuts for fill. It
// takes a big island only when that island alone holds half the tail: one
// of two big islands holding it between them, parted here, turned the cuts
// for fill (a character subdivided three times, its 154k- and 211k-triangle
// islands holding 45 % and 43 %: its fill 0.691 -> 0.637), and the look
// after those cuts takes such islands instead.
// A dense horn it takes from 1.5 times the isometric floor, the large
// horns' look's least line, and stretched over as much of itself as that
// look takes of a large island. A small one it leaves, and one stretched
// over more: so taken, a 1k-triangle part of a 50k-triangle animal took
// its fill 0.696 -> 0.677, and a sliver model's 284-triangle part, every
// triangle past the limit, took its mean 19.2 -> 31.4.
constexpr StretchTailLook kStretchTailLook{.dominantTailShare = 0.5,
                                           .bigHolderShare = 0.5,
                                           .denseTailTimes = 3.0,
                                           .denseLeastLine = 6.0,
                                           .denseMostOwnShare = 0.05};
// The look at the large horns, taken after the cuts for fill: those choose
// their cuts from every island's box, and a horn laid out anew by its slit
// has a box of another shape, which turned their choice (the character
// above subdivided twice: 2 islands cut for fill instead of 4, its fill
// 0.770 -> 0.762). It takes only the islands the look before them left
// for their share stretched: a small island is left to that look (taken
// after the cuts, it missed what an island cut for fill then hid: a
// 50k-triangle animal's p99 5.44 -> 5.76), and so is a large one stretched
// in fewer (slit after the cuts, a 12k-wedge part of a machine part cut for
// fill: 204 -> 15 past the limit, yet the mesh's p99 5.878 -> 5.885 once
// packed). A layout whose worst percent starts below 1.5 times the
// isometric floor holds no such horn: its tail is a spread of mildly
// stretched triangles, which a slit and a new layout of a whole island only
// move about, while the relax of the distorted islands after the look
// lowers them (an animal subdivided four times, its line at 5.41: a
// 59k-triangle part a part-off had laid out anew, slit and laid out anew
// once more, 3,554 -> 2,231 above the line, came out of that relax at a
// p99 of 6.25 at its own scale, where unslit it came to 5.93; the mesh's
// p99 5.229 against 5.173, and 0.6 s of tries). A machine part's line at
// 6.52 was a horn's: the slit took its island 1,009 -> 111 above the line,
// the mesh's p99 6.41 -> 5.51.
// The tail it finds is often spread over two or three islands, none of
// which holds half of it: a big one among them holding a quarter is taken
// (the character above: a 155k-triangle island, 78k wedges, holding 41 %
// of the layout's 6,308 worst with 765 past the limit, where 1,262 are
// asked, beside a 52k-triangle one holding 45 % that the count took; its
// grounds parted off, 2,614 -> 103 above the line, the mesh's p99 6.02 ->
// 5.51). So is the horn whose count is short: the same character's arm
// above had its grounds parted off, 806 -> 7 above the line, the mesh's
// p99 5.51 -> 5.29. Only this look takes such a horn, where the worst
// percent starts at 1.5 times the isometric floor: below that, parted off
// before the cuts for fill, a 60k-triangle animal's body island (a line at
// 4.38, 4 % of its triangles above it) took the mesh's fill 0.689 ->
// 0.672.
constexpr StretchTailLook kLargeStretchTailLook{0.1, 0.4, 32, -1.0, 8192, 0.05, 0.85, 0.01, 6.0, 2.0, 0.25, 3.0};
static_assert(kStretchTailLook.denseMostOwnShare == kLargeStretchTailLook.largeOwnShare &&
                  kStretchTailLook.denseLeastLine == kLargeStretchTailLook.leastLine,
              "the look before the cuts for fill takes the dense horns the large horns' look would");
static_assert(kLargeStretchTailLook.leastOwnShare == kStretchTailLook.mostOwnShare,
              "the large horns' look takes what the look before the cuts for fill leaves");

constexpr uint32_t kStretchSlitsAlways = 0xFFFFFFFFu;
// With `tailLook` the islands are picked by it instead of by their count
// (and no further look is taken at the parts of a slit kept).
CrushedCutReport CutStretchedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double limit, double least,
                                     uint32_t maxWedges, const std::atomic<bool>* cancel,
                                     const std::vector<uint32_t>& onlyFaces = {},
                                     std::vector<uint32_t>* slitFaces = nullptr,
                                     uint32_t newLayoutMostWedges = kStretchNewLayoutMostWedges,
                                     uint32_t slitMostWedges = kStretchSlitsAlways, bool lookAgain = false,
                                     uint32_t bigIslandWedges = kStretchSlitsAlways,
                                     const StretchTailLook* tailLook = nullptr);

}  // namespace vesk_uv
