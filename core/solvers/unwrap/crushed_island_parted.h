#pragma once
// An island right but for triangles too low for the check's margin, whose
// surface lies crushed over a good share of its area (an island of a slab
// whose holes are tunnels through it), is parted at once into pieces of a
// few thousand faces, each laid out anew, before the guarantee's cuts take
// it. Those cuts open such an island a step at a time, each step laying the
// rest out anew, crushed again until the pieces hold no tunnel: 5-17 steps
// and 3-17 s on the 17k-41k-face islands of a subdivided slab with tunnels,
// where parted at once it took one step of 1-4 s, with less distortion and
// fewer islands in the end.

#include <atomic>
#include <cstddef>
#include <cstdint>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// At least this share of the island's 3D area crushed (kCrushedRatio off
// its own density) for the try: below it the low triangles lie in a few
// spots the guarantee's cuts part off in a step or two.
inline constexpr double kPartCrushedLeastShare = 0.1;
// Faces a piece holds about: a piece of the slab this small holds no
// tunnel and lies flat.
inline constexpr uint32_t kCrushedPieceFaces = 4096;
// The share of the island's crushed area a kept try may leave.
inline constexpr double kPartCrushedKeptShare = 0.1;
// An island of more than this many pieces of kCrushedPieceFaces faces
// (the parts a crushed cut may leave) is parted into pieces of
// kLargeCrushedPieceFaces faces: a 72k-face island of the slab, parted into
// 16 or 18 pieces, had one whose new layout was unsound and the try put
// back after 3 s; eight steps of cuts followed (18 s, most of the check),
// leaving a 24k-face part crushed at a mean of 11.6 that held more than
// half the layout's worst percent. In 36 pieces it was kept.
// An island whose try in pieces of kCrushedPieceFaces faces is put back
// tries again in pieces of kLargeCrushedPieceFaces: a 17k-face island of
// the slab, in 5 pieces, came out of its first relax round still crushed
// and went to the cuts (1.6 s of try, then 3.5 s of cuts, the check's last
// island); a 21k-face one had a piece laid out unsound. In 9 and 11 pieces
// both were kept, and the slab's mean, p99 and fill all came out better
// (4.327 -> 4.251, 6.602 -> 6.600, 0.552 -> 0.571; 102 -> 109 islands).
inline constexpr uint32_t kCrushedPiecesFullSize = 16;
// An island of at most this many pieces of kCrushedPieceFaces faces goes to
// pieces of kLargeCrushedPieceFaces at once: the slab's 17k- and 21k-face
// islands (5 and 6 pieces) had their tries in the larger pieces put back
// each time (0.6 s and 0.5 s of their lanes, the last of the check), where
// its islands of 7 to 10 such pieces were kept in them. A smaller island
// kept in the larger pieces (a cup of three) comes out in more pieces so.
inline constexpr uint32_t kCrushedPiecesSmallFirst = 6;
inline constexpr uint32_t kLargeCrushedPieceFaces = 2048;
// Pieces an island is parted into at once at most.
inline constexpr uint32_t kMostPartsAtOnce = 64;
// Faces a piece of a folded island above the crushed cuts' bound holds
// about. In pieces of 4,096 faces an animal's 169k- and 246k-face
// islands came out as 139 islands in all (65 before), the seams two fifths
// longer; in pieces of 8,192, 88 islands, seams a fifth longer, and the
// layout's mean lower still (4.875 -> 4.248 and 4.103, its fill 0.667 ->
// 0.795 and 0.773), the slab's p99 the same. In pieces of 16,384 both were
// more distorted again (the animal's mean 4.385, the slab's p99 5.97 ->
// 6.56 with tries put back).
inline constexpr size_t kLargeFoldedPieceFaces = 8192;

// Parts island `island` of `hem` at once (PartCrushedIslandAtOnce) when it
// is right without the check's margin, crushed on at least
// kPartCrushedLeastShare of its area and within the crushed cuts' bound,
// into pieces of kCrushedPieceFaces faces (kLargeCrushedPieceFaces above
// kCrushedPiecesFullSize of those or at most kCrushedPiecesSmallFirst, or
// where the try in the larger pieces was put back).
// Returns the seam flags the kept try set, its parts then sound with the
// margin where they lie; 0 with the island's UVs and seams as they came
// otherwise.
uint32_t PartCrushedIslandBeforeItsCuts(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                        const std::atomic<bool>* cancel);

// An island of the same slab whose flattening folded (a few triangles
// turned over, its border crossing itself at a hundred places) is cut the
// same way, step after step, each rest laid out anew folded again (a
// 33k-face island: 20 steps, most of the check's time, and its parts' slits
// left slivers a thousand times too thin beside their lips). Parted at once
// into pieces of about kCrushedPieceFaces faces, each lies flat. Island
// `island` of `hem`, its flattening folded, of at least two pieces' faces,
// of more than `leastWedges` wedges (the untangler's bound) and of at most
// kMostPartsAtOnce pieces (of kLargeFoldedPieceFaces faces above the
// crushed cuts' bound), is parted so, the try kept when every part is sound
// with the check's margin, whatever crushed area it leaves. Above that
// bound the cuts took 28 steps on each of a slab's 135k- and 171k-face
// islands (28-32 s, the check's time), where parted at once they took
// 4-6 s with less distortion; an animal's large folded islands parted so
// lowered its mean by a sixth and raised its fill. A smaller one
// is the cuts' (they part it into pieces of their own size at once, a few
// milliseconds each): parted so, a character's 10k-face arm whose border
// crossed itself at 280 places came out more stretched (the layout's p99
// 5.94 -> 6.65, its fill 0.773 -> 0.737). Returns the seam flags set; 0
// with the island's UVs and seams as they came otherwise.
uint32_t PartFoldedIslandBeforeItsCuts(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                       uint32_t leastWedges, const std::atomic<bool>* cancel);

}  // namespace vesk_uv
