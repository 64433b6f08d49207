#pragma once
// Islands whose layout is more distorted than the rest of the surface (a
// part laid out anew by the mending, or a piece a later cut parted from one,
// keeps its flattening's layout and was never relaxed since; a small island
// the main relax left with a tail of stretched triangles) are relaxed
// further, until the relax stops lowering their energy. A relax is
// kept only when the island stays right with the check's margin, leaves
// fewer of its triangles above the layout's worst percent by count (or as
// many, its own worst lower), and on the whole is no more than a little
// more distorted; every other island keeps its bits.

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

struct DistortedRelaxReport {
    uint32_t tried = 0;    // islands found far off
    uint32_t relaxed = 0;  // of those, the ones whose further relax was kept
};

// Symmetric Dirichlet figures of one island at its own scale (its UV area
// given its 3D area): the area-weighted mean, the 99th percentile by count
// and how many triangles lie above `limit`.
struct IslandDistortion {
    double mean = 0.0;
    double p99 = 0.0;
    double area3 = 0.0;  // 3D area of the triangles measured
    uint32_t triangles = 0;
    uint32_t above = 0;
};
// With `energies` the island's triangles' energies are appended to it.
IslandDistortion MeasureIslandDistortion(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                         double limit, std::vector<double>* energies = nullptr);

// The islands' measures one relax of the distorted islands took, kept for
// the next one on the same islands (distorted_measures.cpp): each island's
// figures and its energies, which give its count above any line again.
struct DistortedMeasures {
    const HalfEdgeMesh* hem = nullptr;
    std::vector<uint8_t> known;
    std::vector<IslandDistortion> figures;
    std::vector<std::vector<double>> energies;

    // Island `island`'s measure, its count above `limit`, into d and e
    // (taken from here), where held for islands of `hem`.
    bool Take(const HalfEdgeMesh& hem, uint32_t island, double limit, IslandDistortion& d, std::vector<double>& e);
    // Keeps island `island`'s measure of `hem` (its energies taken from e).
    void Keep(const HalfEdgeMesh& hem, uint32_t island, const IslandDistortion& d, std::vector<double>&& e);
    // Island `island`'s energies, its figures into d, where held for islands
    // of `hem`, left in place for a later look (nullptr: none held).
    const std::vector<double>* Held(const HalfEdgeMesh& hem, uint32_t island, IslandDistortion& d) const;
    // The island's layout changed: its measure is gone.
    void Forget(uint32_t island);
};

// An island is relaxed further when at least `share` of its triangles (and
// `least` of them) lie above `energy`, for an island of at most `mostWedges`
// wedges (0: any the relax solves on one thread) that holds at least
// `tailShare` of the triangles above the whole layout's worst percent by
// count (0: whatever it holds). With `largeMean` > 0 the line takes instead
// the islands too large for the relax on one thread whose mean by area is
// at least that: laid out far off over most of their surface.
struct DistortedRelaxLine {
    double energy = 8.0;
    double share = 1e-2;
    uint32_t least = 3;
    uint32_t mostWedges = 0;
    double tailShare = 0.0;
    double largeMean = 0.0;
    // With `largeTailShare` > 0 the line takes instead the islands of more
    // than `largeLeastWedges` wedges, no other line took, that hold at
    // least that share of the triangles above the whole layout's worst
    // percent by count.
    double largeTailShare = 0.0;
    uint32_t largeLeastWedges = 0;
    // ... and only when that worst percent starts at this energy at least.
    double largeTailLeastLine = 0.0;
    // ... but not an island too large for the relax on one thread whose own
    // worst percent already lies below this share of that line (0: any).
    double largeTailOwnShare = 0.0;
    // Where the worst percent starts below `largeTailLeastLine` but at this
    // energy at least (0: never), only an island whose own worst percent
    // lies at `largeTailLeastLine` at least is taken.
    double largeTailLowLine = 0.0;
    // Such an island is first relaxed on a coarse version of itself, its
    // outline free, that move kept where a look keeps it
    // (coarse_relax_step.h); the outline round then holds the outline that
    // move left.
    bool largeTailCoarseFirst = false;
    // With `tailWeight` > 0 an island the line takes for its share of the
    // tail gets no floors' rounds: its layout as it stands is relaxed with
    // its outline held, its triangles above kTailWeighedLineShare of the
    // layout's worst percent line weighing this many times their area, and
    // the relax is kept where it leaves fewer triangles above the layout's
    // line.
    double tailWeight = 0.0;
};

// The unwrap's lines. An island is looked at again when a few of its
// triangles lie above the first line's energy, not only those far off: the
// main relax stops on the island's whole energy by area, where a tail of
// small triangles by count hardly moves it, and a layout's worst percent by
// count then sits in islands of a few hundred to a few thousand triangles
// at 5 to 10 (characters, CAD parts), which a relax that weighs small
// triangles up lowers. A try is kept only when it lowers the layout's tail
// and hardly raises the island's mean, so a line this low costs time: a
// few dozen small islands relaxed side by side. Above the first line's
// size an island's rounds cost a second each on one thread (two islands of
// 19k wedges held a 100k-triangle mesh's relax for 3 s), so there an island
// is tried when far off, or when it holds a tenth of the layout's worst
// percent: a wedge count does not scale with the mesh, and on a finer mesh
// the same part of the surface (a torso, a horn) is one such island that
// holds the layout's tail, where on the coarse one it was below the bound.
// An island above that size tried for its share alone gets the first
// rest-area floor only, its rounds go on while one keeps a better layout,
// and its relax ends at the first look that finds it wrong with the
// margin: later rounds, a second each, hardly ever bring it back. One far
// off gets both floors (a horn's cone tip gains from the second), each
// ending at its first look better than the start that the check finds
// wrong with the margin, or at one past the mean's bound whose mean still
// rose.
// An island above the one-thread bound is looked at only when it lies far
// off over its whole area, as one of those above its size tried for its
// share: on a finer mesh a large island's stretched grounds parted off
// make a part of tens of thousands of wedges laid out anew, which the
// part-off's own rounds may leave far off (a character subdivided three
// times: a 149k-triangle part at a mean of 15.2, 2.8 % of the surface, a
// fifth of the layout's worst percent), where on the coarser mesh the same
// ground was a part small enough to be relaxed here.
constexpr double kDistortedRelaxEnergy = 4.3;
constexpr double kDistortedRelaxShare = 3e-3;
constexpr uint32_t kDistortedRelaxLeast = 3;
constexpr uint32_t kDistortedRelaxMostWedges = 8192;
constexpr double kDistortedRelaxTailShare = 0.1;
constexpr double kDistortedRelaxLargeMean = 8.0;
constexpr DistortedRelaxLine kUnwrapDistortedRelaxLines[] = {
    {kDistortedRelaxEnergy, kDistortedRelaxShare, kDistortedRelaxLeast, kDistortedRelaxMostWedges},
    {8.0, 1e-2, 3, 0},
    {kDistortedRelaxEnergy, kDistortedRelaxShare, kDistortedRelaxLeast, 0, kDistortedRelaxTailShare},
    {8.0, 1e-2, 3, 0, 0.0, kDistortedRelaxLargeMean},
};

// The largest islands' line, after the others': a big island whose
// stretched grounds were parted off keeps the layout its rest had (the
// part-off relaxes the grounds laid out anew and holds the rest), whose worst
// triangles, between 6.5 and 8, sit where the main relax stopped. On a finer
// mesh they are the layout's worst percent: a character subdivided three
// times, two rests of 460k and 603k triangles, 9 % and 3.5 % of their
// triangles above 6.58, held 12k of the layout's 16.5k worst. Such a rest
// is relaxed further with its outline held: its shape for the pack stays as
// the cuts for fill judged it (let free, the two rests came to a p99 of 6.49
// and 6.12 in two rounds, but the layout's fill fell from 0.769 to 0.758,
// the cuts for fill having chosen from the boxes before; with every border
// corner held, holes too, one round took them only to 7.15 and 7.18). Its
// holes free, one round takes them from 7.64 and 7.56 to 6.79 and 6.92
// before the relax brings their sides within the check's margin, and the
// layout's p99 from 7.556 to 6.860.
// The line takes any island above the mild size that holds 2 % of the
// layout's worst percent: on the same character a horn of 90k
// triangles (46k wedges, one border loop) held 1.7k of the 16.6k worst and
// was relaxed on no line, too large for the one-thread ones and not far off
// over its area; its outline held, a round takes it from 10.42 to 8.13 at
// its own scale (the layout's p99 6.836 -> 6.814), and an island without
// holes keeps its UV area too, so the pack lays out the same shapes at the
// same scale (the fill kept to five places). A part of 145k triangles (one
// loop, 4.8 % of the worst) goes from 6.62 to 6.45 (the layout 6.751 ->
// 6.724, and its crushed area 0.005 -> 0.001 %); from 2 % on, the other
// horn (44k triangles, 22k wedges) 7.69 -> 6.71, the layout 6.724 -> 6.710.
// From the mild size up the
// line also takes the islands the relax solves on one thread that no other
// line took, side by side (on the character subdivided once the layout's
// p99 went 6.517 -> 6.037, the fill 0.737 -> 0.738).
// A layout whose worst percent starts below 1.5 times the isometric floor
// is left as it stands: there the round costs seconds for little (a 3.8M
// scan-like mesh at a p99 of 5.2: 6.4 s of relax for 5.22 -> 4.85, and the
// fill 0.596 -> 0.591).
constexpr double kLargeTailRelaxShare = 0.02;
constexpr uint32_t kLargeTailRelaxLeastWedges = kDistortedRelaxMostWedges;
constexpr double kLargeTailRelaxLeastLine = 6.0;
// A rest too large for the relax on one thread whose own worst percent
// already lies well below the layout's line holds only its own few worst
// triangles above it, and its outline round, on the multigrid, costs most
// of the line for little: a character subdivided twice, two torso rests of
// 125k and 119k triangles at 5.25 and 4.96 against a line of 6.40, 113 and
// 120 of the 4.1k above it: 1.2 s of rounds (each alone on the team) took
// them to 85 and 72, and the layout's p99 was 5.986 with them against
// 6.018 without, its mean and fill the same to three places; subdivided
// three times, a rest of 513k triangles at 5.22 against 6.95 (the line 4.4
// -> 2.9 s, the layout's p99 6.390 -> 6.433). The line's other islands, and
// the rests above that share, are relaxed as before.
constexpr double kLargeTailRelaxOwnShare = 0.85;
constexpr int kLargeTailRelaxRounds = 1;
constexpr int kLargeTailBorderRounds = 1;
// The unwrap's line relaxes such a rest on a coarse version of itself
// first: the stretch it holds spreads over its whole surface and follows its
// outline, which the outline round holds (a camel subdivided three times,
// its horn's 81k-triangle rest: 6.04 -> 5.78 by the outline round alone,
// 8.6k -> 4.3k triangles above the layout's line; moved by its coarse relax
// first, outline and all, 5.55 and 1.4k, then 5.43 and 1.2k; the layout's
// p99 5.722 -> 5.679, its fill 0.661 -> 0.662). Held outline and all, the
// coarse move gained nothing there (5.742).
constexpr bool kLargeTailCoarseFirst = true;
constexpr DistortedRelaxLine kUnwrapLargeTailRelaxLines[] = {
    {8.0, 1e-2, 3, 0, 0.0, 0.0, kLargeTailRelaxShare, kLargeTailRelaxLeastWedges, kLargeTailRelaxLeastLine,
     kLargeTailRelaxOwnShare, 0.0, kLargeTailCoarseFirst},
};
// Where the tail's look before the cuts for fill parted a dense horn off
// (crushed_cuts.h), the line also runs below its least energy, down to
// 1.25 times the floor, on the rests that are themselves far off (their
// own worst percent at 1.5 times the floor or more): the horn took the
// layout's worst percent below the line, and the rests that held the rest
// of it stayed as the cuts left them (a camel subdivided three times: its
// line 6.00 -> 5.83 once the horn was parted, two rests of 168k and 82k
// triangles at 6.45 and 6.23 left unrelaxed, the layout's p99 5.88;
// relaxed, 6.12 and 6.04, and 5.67). Without such a horn a layout whose
// line lies there is left as above: the low line found rests far off by
// their own worst percent on many of them, and their rounds cost seconds
// (4 threads on a busy machine: a lion's head subdivided three times,
// 1.07M triangles, 2.6 s for a p99 of 5.152 -> 5.077; a 3.8M-triangle
// figure 7.7 s for 5.404 -> 5.275).
constexpr double kLargeTailRelaxLowLine = 5.0;
constexpr DistortedRelaxLine kUnwrapLargeTailRelaxLinesBesideAPartedHorn[] = {
    {8.0, 1e-2, 3, 0, 0.0, 0.0, kLargeTailRelaxShare, kLargeTailRelaxLeastWedges, kLargeTailRelaxLeastLine,
     kLargeTailRelaxOwnShare, kLargeTailRelaxLowLine, kLargeTailCoarseFirst},
};

// Last, the islands that hold a tenth of the layout's worst percent, once
// every other line has run: the relax on each floor stops where the
// island's energy by area stops falling (its rounds then come back to the
// bit), and there a few thousand of its triangles can still lie above the
// layout's line, where no triangle's area tells them from the rest (a
// lion's head subdivided twice: a 51k-triangle island, 14 % of the
// surface, 1,788 triangles above a line of 4.77 and 81 % of the layout's
// worst percent after its rounds; an elephant's 14.5k-triangle trunk, 1,937
// above 4.73). Those triangles weighed three times their area, one round
// takes such an island to fewer above the line (the lion's 4.654 -> 4.598,
// the elephant's 4.651 -> 4.593, a character's subdivided once 4.635 ->
// 4.573). The outline is held: its shape and UV area for the pack stay as
// the cuts for fill judged them; let free, the same round moved the pack's
// outcome (a character's fill 0.702 -> 0.694, its mean 4.039 -> 4.049).
// The weighing line lies a little below the layout's: a triangle just
// below it, weighed by its area alone, is what the weighed ones push over
// it (weighed from the line itself the lion came to 4.671 from 4.654, its
// island's count above the line lower, those just below it more).
// The line is the layout's as the lines before left it: the first lines'
// own line lies above the final one where they still relax other islands
// (an animal subdivided once: 5.13 against 4.72).
constexpr double kTailWeight = 3.0;
// A layout whose worst percent line lies below kTailWeighedLeastLine gets
// no such round: there it bought little and cost most, its holders being
// the largest islands the relax solves on one thread (an armadillo
// subdivided twice, 832k triangles, its line below 4.5: three holders of up
// to 63k triangles, 0.4 s more on a lane whose solves run on one thread,
// for a p99 of 4.436 -> 4.422 and a mean of 4.040 -> 4.042; the body it was
// subdivided from, at 4.49: 4.537 -> 4.504; an elephant at 4.41: 4.463 ->
// 4.465; a camel at 4.29: 4.472 -> 4.469).
constexpr double kTailWeighedLeastLine = 4.5;
// A round kept is put back where it took off less than this share of the
// island's triangles above the line: the pack grows the islands of a layout
// whose tail fell (fill for mean), and such a round buys too little of the
// tail for that (a character subdivided twice: its 5.6k-triangle holder
// 1,287 -> 1,256 above, its p99 4.772 -> 4.769 and its mean 4.043 -> 4.050
// after the pack; the character itself, 73 -> 71 above: its p99 4.538 ->
// 4.546). The rounds kept on the other meshes looked at took off 5.8 % to
// 67 %.
constexpr double kTailWeighedLeastFall = 0.04;
constexpr double kTailWeighedLineShare = 0.95;
constexpr DistortedRelaxLine kUnwrapTailWeighedLines[] = {
    {kDistortedRelaxEnergy, kDistortedRelaxShare, kDistortedRelaxLeast, 0, kDistortedRelaxTailShare, 0.0, 0.0, 0, 0.0,
     0.0, 0.0, false, kTailWeight},
};

// The islands found on any of `lines` (the first line's energy is the one
// measured) are relaxed. Each island's relax touches only its own corners:
// the islands are relaxed side by side.
// With `measures`, the islands' measures a call before left there (of the
// same islands, their layout untouched since) are taken instead of measured
// again, and this call leaves its own there for the next: the unwrap's
// lines run twice in a row, and between them only the islands relaxed
// change (at a million triangles the second measure of every island cost
// most of the second call's 60-100 ms, relaxing nothing).
DistortedRelaxReport RelaxDistortedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                           std::span<const DistortedRelaxLine> lines, const std::atomic<bool>* cancel,
                                           DistortedMeasures* measures = nullptr);
// One line for islands of any size the relax solves on one thread.
DistortedRelaxReport RelaxDistortedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double limit, double share,
                                           uint32_t least, const std::atomic<bool>* cancel);

// Islands whose second floor ran beside the first since the process
// started (on a copy of the island, on a thread of its own), so that a test
// can tell that the one-thread way and that one met.
uint64_t DistortedFloorsBesideSoFar();

}  // namespace vesk_uv
