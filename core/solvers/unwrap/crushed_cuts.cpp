#include "core/solvers/worst_percent_place.h"
#include "core/solvers/worst_percent_line.h"
#include "core/solvers/unwrap/crushed_cuts.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/base/carried_job.h"
#include "core/base/chunk_gather.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/first_held_in_order.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/team_loop.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/crowded_openings.h"
#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/island_close_sides.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/island_patch_growth.h"
#include "core/solvers/unwrap/island_submesh.h"
#include "core/solvers/unwrap/island_triangles.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/unwrap/relax_in_turn.h"
#include "core/solvers/unwrap/slit_sides.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

// Crushed grounds slit per island at most.
constexpr size_t kMostSlits = 8;
// An island (and a crushed ground slit) holds at least an eighth of a turn
// of curvature (a box corner holds a quarter).
constexpr double kLeastTurn = 0.25 * M_PI;
// Parts one island may be cut into at most.
constexpr uint32_t kMostParts = 16;
// Relax rounds after the island is laid out anew, as the crushed relax.
constexpr int kRoundIterations = 10, kRounds = 10;
// The rounds of a big island's try that relaxes its whole rest with the
// grounds parted off above the tail's line.
constexpr int kRestRelaxedRounds = 1;
// The passes of that round where the look after the cuts for fill relaxes
// the rest from its own layout held: the rest was relaxed already, and the
// round only frees the area distortion the grounds left about them, most of
// it in the first passes (a character subdivided three times, its
// 155k-triangle rest: the mesh's p99 5.293 held; relaxed 3 passes 5.051, 4
// 4.965, 6 4.929, 8 4.888, 10 4.870; the round 0.29, 0.44, 0.46, 1.0 and
// 1.06 s at 4 threads).
constexpr int kHeldRestRelaxedPasses = 6;
// The share of such an island's triangles above the tail's line that its
// rest laid out anew may leave and be kept (see tryOn).
constexpr double kRestAnewKept = 0.25;
// The share of a dense horn's triangles above the tail's line that its
// part-off in the look before the cuts for fill may leave and be kept
// (see tryOn): parted off there, a camel's horn came to 7 of its 2,909,
// where the horns whose part-off left 41-70 % (a cheese model's two 18k
// parts, a femur's 61k part) came out of the later steps with a worse
// fill or mean than the look after those cuts gave them.
constexpr double kDenseHornKept = kRestAnewKept;
// The most wedges, against the tail's look's big bound, of a big island
// whose rest the look before the cuts for fill relaxes with its grounds
// parted off; a larger one it takes with the rest held, as the look after
// those cuts does: there the relax brought the holes' sides together at
// dozens of places the parting could not part (a camel's 198k-wedge
// island: 4-5 s of layout and one round at 4 threads, then 77 close pairs;
// mended, 10 s more).
constexpr double kHolderMostBig = 2.0;
// A stretch cut is kept when it leaves at most this share of the island's
// stretched triangles.
constexpr double kStretchKept = 0.75;
// A try of the tail's look whose first relax round leaves more than this
// many times the island's stretched triangles is put back there: a new
// layout so far off came back from its further rounds still above the
// island's count (a character's 90k-triangle horn: 1,526 stretched, its
// new layout 13,637 after the first of five rounds and 3,327 after the
// last, 16 s on a 1.66M-triangle mesh), where the tries kept left at most
// as many as the island had after their first.
constexpr double kTailFirstRoundMost = 4.0;
// Above kStretchNewLayoutMostWedges the new flattening's coarse start did
// not carry back over the ground the slit is for (a 144k-wedge island: 44
// and 69 triangles left folded), and a new layout costs a whole flattening.
static_assert(kStretchNewLayoutMostWedges == 8 * kUntangleMaxWedges, "the crushed cuts' bound");
// The tail's look counts an island as large above the untangler's bound.
static_assert(kLargeStretchTailLook.largeWedges == kUntangleMaxWedges, "the tail look's large islands");
// A held part this small whose slit's sides the relax left crossing is laid
// out anew by the guarantee, which loses what the slit gained: its sides
// are parted first (above it the guarantee parts crossing sides by short
// cuts that keep the layout).
constexpr uint32_t kOpenedMostWedges = kUntangleMaxWedges / 2;
// The share of the way to its fan's middle a slit side's corner is moved.
constexpr double kOpening = 0.02;
// Rings of faces a stretched ground parted off takes with it: its border
// then runs where the layout is no longer stretched.
constexpr uint32_t kGroundRings = 4;
// The most threads an island's try gets beside the largest island's: its
// copy, measure and cut run mostly on one thread.
constexpr int kTryMostBesideLargest = 2;
// A try's relax goes on while a round lowers what it is to lower by a
// tenth; on an island of more than the caller's big bound, where a round of
// ten iterations costs seconds, by a quarter: on a 101k-wedge island the
// fourth round of a held slit took 3.6 s to bring the stretched triangles
// from 29,023 back up to 35,235.
constexpr double kRoundFall = 0.9, kBigRoundFall = 0.75;
// An island of more than the big bound is tried only when at least this
// share of its own triangles is stretched: a slit on it costs seconds of
// relax and of mending, which an island stretched only in a few grounds
// (4-5 % of the triangles of 80k-110k-wedge islands at 955k triangles) pays
// for its worst triangles alone, and one stretched through (half of a
// 101k-wedge island) wins back most of the island (mean 5.74 -> 4.60, p99
// 68 -> 15).
constexpr double kBigStretchedShare = 0.125;
// An island of more than the big bound that is not a part of one slit is
// also tried when at least this share of its triangles is stretched, with
// its grounds parted off alone: there the stretch sits in a few dense
// grounds (a 144k-wedge island of a 955k-triangle mesh: 4 % of its
// triangles, 9,024 of them in 0.4 % of its area, held the mesh's p99 at
// 8.9 against 5.7 for the mesh it was subdivided from), which a part-off
// lays out anew at the cost of those grounds, not of the island.
constexpr double kBigGroundsShare = 0.02;
// Rings such a ground takes with it, and any ground parted off a big
// island: half of kGroundRings, since the relax and the mending of the
// parts cost by their size (2 rings against 4 on a 955k-triangle mesh: p99
// 5.64 against 5.57, a shorter relax; on the 3.8M-triangle version of it,
// whose largest islands lie above the slit bound, 7.22 against 7.19 and
// 13 s of tries against 18). An island above the slit bound takes
// kGroundRings all the same: a ring there is a fraction of the width it is
// on the same surface at a quarter of the triangles, and two rings about
// the grounds of a 3.8M-triangle midpoint body's 269k-wedge island left
// its rest stretched in a band about them (its p99 6.89 at its own scale,
// the mesh's 5.44 against 5.17 for the body it was subdivided from; with
// four rings 6.68 and 5.40).
constexpr uint32_t kFewGroundsRings = kGroundRings / 2;
// Rings the tail's look parts off about an island's grounds above its line
// when no slit of it was kept (see the look's tries).
constexpr uint32_t kTailGroundRings = 2 * kGroundRings;
// The tail's line below which no big island is taken for the share of the
// tail it holds (1.5 times the isometric floor): below it the tail is a
// spread of mildly stretched triangles, and parting a big island's grounds
// off only moves them about while the cuts for fill then choose from other
// boxes (an animal's head subdivided three times, its line at 5.15, a
// 199k-triangle island holding 77 % of the tail: the mesh's p99 5.15 ->
// 4.77 but its fill 0.745 -> 0.672).
constexpr double kBigHolderLeastLine = 6.0;
// The same line for the big island the look before the cuts for fill
// takes, whose rest is relaxed with the grounds parted off (see the
// tries): that try takes the tail out of the island where the rest held
// only moved it, and is taken down to a line of 1.375 times the floor. A
// figure split in four twice had its line at 5.86 and its back island
// holding 91 % of the tail (the mesh's p99 5.92 -> 4.47), a horse-like
// figure's Loop rung at 5.56 (5.61 -> 4.92); the animal's head above, at
// 5.15, kept its fill only left whole.
constexpr double kRestRelaxedLeastLine = 5.5;
// Where the rest a part-off holds has border sides closer than the check's
// margin along its new border, the grounds take the faces this many rings
// about those sides, at most this many times. An island of a quarter
// million faces and more takes three times the rings: on a 1.66M-triangle
// character 8 rings cleared only the largest island's rest, 24 cleared the
// next one's too and spared its mending (p99 9.0 against 7.6, seams a
// fifth shorter), where on small islands that many rings take more than
// the close patch (a 9k-face model's p99 and fill fell).
constexpr uint32_t kClearHeldRings = 8, kClearHeldRounds = 4;
constexpr uint32_t kClearWideRings = 24;
constexpr size_t kClearWideFromFaces = size_t(1) << 18;
// A triangle counts in how far a layout lies past the stretch limit at most
// this many times the limit.
constexpr double kTailMostTimes = 10.0;
// The share of a stretched island's span its own try takes, before the
// further look at the parts of a slit kept.
constexpr double kOwnTryShare = 0.6;
// Of the island's span, the copy of the island onto its own mesh.
constexpr double kOwnCopyShare = 0.05;
// Of an island's try, the measures before it.
constexpr double kMeasuresShare = 0.08;
// The part of a stretch cut's span that the measure of every island takes
// before the tries.
constexpr double kSurveyShare = 0.05;
// Passes of the further look at the parts of a kept try, and where each
// starts in the look's span (the later ones look at fewer, smaller parts).
constexpr int kLookPasses = 3;
constexpr double kLookPassFrom[kLookPasses + 1] = {0.0, 0.55, 0.85, 1.0};
// The last pass looks only at parts up to twice the untangler's bound: the
// cones an earlier slit cut off with the ground about them, not the limbs
// and bodies, whose third slit costs a large part's relax. On a 414k-triangle
// character its two horns are parts of 8.6k and 4.5k wedges, each still with
// 900 triangles past the limit after its second slit: a bound of 4,096
// wedges left both as they were (p99 7.75), one of 8,192 took only the
// smaller (7.79), and with both slit again the p99 came to 7.21, the seams
// 6 % shorter.
constexpr size_t kLastPassMostWedges = 2 * size_t(kUntangleMaxWedges);
// A part of a slit island stretched through (at least kBigStretchedShare of
// its own triangles past the limit) is tried when its stretched triangles
// reach this share of the count asked of an island: a horn cut off whole is
// small, its stretch all about its tip, and a slit costs it little. On a
// 104k-triangle character the parts of one horn held 189 and 112 triangles
// past the limit against the 207 asked (a fifth of each part's own): tried,
// the mesh's p99 came from 7.59 to 6.69.
constexpr double kThroughCount = 0.5;
// Grounds a part whose every slit was put back has parted off at most.
constexpr size_t kPartedOffGrounds = 3;
// A part of a slit island stretched over this share of its own triangles
// has no ground a slit or a part-off opens: the whole of it lies as it
// cannot lie flat in one piece. When those tries were all put back it is
// parted at once into pieces of about this many faces, each laid out anew.
// A slab's part of 11,334 faces whose seams join eight of its holes by
// slits came out of its slit stretched over 11,061 of them (mean 98 at its
// own scale, the layout's p99 149); in three pieces the layout's p99 was
// 6.5.
constexpr double kPartedThroughShare = 0.5;
constexpr size_t kPartedThroughFaces = 4096;
// A stretch try's mending that leaves more than this many times the
// stretched triangles its relax left has laid a part out anew (a
// 163k-triangle island of a 651k-triangle mesh: 121 -> 17,302), and its
// parts are relaxed again. The mendings that only parted crossing sides
// left at most three times as many (583 -> 1,792 on a 40k-triangle torso
// half).
constexpr double kMendRoseMost = 4.0;
// Only on an island of more than this many wedges: there a part left so
// stretched costs its further look seconds, where on small islands the
// parts relaxed again were kept in the place of other tries (a 4.5k-face
// model: 8 islands fewer, its p99 and fill lower).
constexpr size_t kAgainLeastWedges = 2 * size_t(kUntangleMaxWedges);

// The island's faces holding a triangle laid out more than `ratio` times off
// the island's own texel density, sorted.
std::vector<uint32_t> CrushedFaces(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double ratio) {
    std::vector<uint32_t> out, faceOf;
    std::vector<double> a3, au;
    IslandTriangleAreas(mesh, hem, island, a3, au, &faceOf);
    double s3 = 0.0, su = 0.0;
    for (double x : a3) s3 += x;
    for (double x : au) su += x;
    if (!(s3 > 0.0) || !(su > 0.0)) return out;
    for (size_t t = 0; t < a3.size(); ++t)
        if (faceOf[t] != HalfEdgeMesh::INVALID_INDEX && CrushedShare(a3[t] / s3, au[t] / su, ratio)) out.push_back(faceOf[t]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Faces a piece of the stretch measure's walk takes: the walk over a
// big island's million triangles ran on one thread while the rest of its
// lane waited (a 1M-face island of a 3.8M-triangle mesh: 0.25 s a measure,
// and its part-off measures it five times).
// Pieces of 16,384 faces left a 200k-face island's 13 pieces on 8 threads
// in two rounds, the second one a third full; at 4,096 the threads claiming
// pieces as they end come out within a piece of each other.
constexpr size_t kStretchPieceFaces = 4096;
// Islands of at least this many faces are measured one at a time on the
// team rather than as one item of a loop over the islands.
constexpr size_t kTeamMeasureFaces = 131072;
// Islands of at least this many faces (eight pieces) have their pieces
// measured side by side with the other such islands' in the survey: one of
// 100k faces measured as an item of the loop over the islands was the
// survey's last 10 ms on one thread.
constexpr size_t kPiecesMeasureFaces = 8 * kStretchPieceFaces;
// Islands of at least this many faces have their tries' lists gathered on
// the team.
constexpr size_t kTeamListFaces = 131072;

// Each triangle's symmetric Dirichlet energy over the islands of `hem`
// listed (one scale giving their layout together their 3D area), with its
// face; a triangle with no 3D area is left out. The pieces are walked side
// by side, but the areas are summed and the triangles listed in the walk's
// order: the same bits on any team. With `report` each piece's two passes
// report on the calling thread's span, from whichever thread takes it.
// What the stretch measure reads of one large island's triangles that does
// not move with its UVs (their 3D sides and area, their corners), kept from
// one measure of the island to the next on the same mesh: a cut try
// measures its parts after each relax round, and the rest it holds (900k
// of a million faces) reads as it did. Taken only while the island lists
// the same faces in the same order, on the same mesh.
struct StretchMemo {
    struct Geometry {
        double l1, x2, y2, a3;
        uint32_t face, a, b, c;
    };
    const SharedMesh* mesh = nullptr;
    size_t uvFloats = 0;
    std::vector<uint32_t> faces;
    std::vector<std::vector<Geometry>> pieces;  // a piece of the measure each
};

// Each of `groups` (lists of islands) is measured so at a scale of its own,
// into energy[g] and faceOf[g], the pieces of every group side by side: the
// islands of a mesh measured one after another left most of the team idle
// through each one's few pieces and its sums (a million-triangle mesh's
// four islands of 160k-220k faces: half the survey's time at 8 threads).
// Each group's triangles come out as a walk over that group alone gives
// them.
void StretchOfGroups(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<std::vector<uint32_t>>& groups,
                     std::vector<std::vector<double>>& energyOf, std::vector<std::vector<uint32_t>>& facesOf,
                     bool report = false, StretchMemo* memo = nullptr) {
    const size_t G = groups.size();
    energyOf.assign(G, {});
    facesOf.assign(G, {});
    struct Piece {
        const uint32_t* faces;
        size_t count;
        // Its place among the memo's pieces, or none.
        size_t memoPiece = SIZE_MAX;
        size_t group = 0;
    };
    // The memo holds the largest listed island: as it was (taken), or made
    // anew from this walk (filled) unless it holds a larger one.
    bool takeMemo = false, fillMemo = false;
    uint32_t memoIsland = HalfEdgeMesh::INVALID_INDEX;
    if (memo) {
        for (const std::vector<uint32_t>& islands : groups)
            for (uint32_t island : islands) {
                const size_t n = hem.GetIslandFaces(island).size();
                if (n > 0 && (memoIsland == HalfEdgeMesh::INVALID_INDEX || n > hem.GetIslandFaces(memoIsland).size()))
                    memoIsland = island;
            }
        if (memoIsland != HalfEdgeMesh::INVALID_INDEX) {
            const std::vector<uint32_t>& f = hem.GetIslandFaces(memoIsland);
            takeMemo = memo->mesh == &mesh && memo->uvFloats == mesh.uvs.size() && memo->faces == f;
            // A smaller island does not take the place of a larger one's.
            fillMemo = !takeMemo && (memo->mesh != &mesh || f.size() >= memo->faces.size());
            if (fillMemo) {
                memo->mesh = &mesh;
                memo->uvFloats = mesh.uvs.size();
                memo->faces = f;
                memo->pieces.assign((f.size() + kStretchPieceFaces - 1) / kStretchPieceFaces, {});
            }
        }
    }
    std::vector<Piece> pieces;
    for (size_t g = 0; g < G; ++g)
        for (uint32_t island : groups[g]) {
            const std::vector<uint32_t>& f = hem.GetIslandFaces(island);
            // An island listed twice is walked twice, from the memo only once.
            const bool memoHere = island == memoIsland;
            for (size_t from = 0; from < f.size(); from += kStretchPieceFaces)
                pieces.push_back({f.data() + from, std::min(kStretchPieceFaces, f.size() - from),
                                  memoHere ? from / kStretchPieceFaces : SIZE_MAX, g});
            if (memoHere) memoIsland = HalfEdgeMesh::INVALID_INDEX;
        }
    // Each piece's triangles as the walk measures them, one record of what
    // does not move with the UVs each (48 B, where a copy with the UVs'
    // differences took 72 beside it): the memo's own where it holds the
    // piece, else the piece's own. The UVs are read where they lie in both
    // passes below, as the walk reads them.
    std::vector<std::vector<StretchMemo::Geometry>> own(pieces.size());
    const auto geometryOf = [&](size_t c) -> const std::vector<StretchMemo::Geometry>& {
        const size_t mp = pieces[c].memoPiece;
        return (takeMemo || fillMemo) && mp != SIZE_MAX ? memo->pieces[mp] : own[c];
    };
    std::optional<compute::WorkCount> count;
    if (report) count.emplace(2 * pieces.size());
    const auto pieceDone = [&count] {
        if (count) (void)count->Add();
    };
    const bool team = pieces.size() > 1 && omp_get_max_threads() > 1 && (!omp_in_parallel() || LeadingTeam());
    const std::vector<float>& uv = mesh.uvs;
    // A triangle's UV sides from its first corner, as the walk reads them.
    struct Sides {
        double du1, dv1, du2, dv2;
    };
    const auto sidesOf = [&uv](const StretchMemo::Geometry& g) {
        const double u0 = uv[2ull * g.a], v0 = uv[2ull * g.a + 1];
        return Sides{double(uv[2ull * g.b]) - u0, double(uv[2ull * g.b + 1]) - v0, double(uv[2ull * g.c]) - u0,
                     double(uv[2ull * g.c + 1]) - v0};
    };
    // Each triangle's 3D and UV areas in the walk's order, for the sums
    // below: they are folded on one thread, in order (the order is their
    // bits), and the fold that gathered each triangle's UVs itself held the
    // team idle for milliseconds an island, where one over 16 B a triangle
    // laid out in a row takes a fraction of that.
    struct Areas {
        double a3, au;
    };
    std::vector<std::vector<Areas>> areasOf(pieces.size());
    // The pieces are claimed as threads end (a static split gave a thread
    // two pieces of a large island where its neighbour had one); each
    // writes only its own records.
    ParallelForClaimed(team, int64_t(pieces.size()), [&](int64_t item) {
        const size_t c = size_t(item);
        const Piece& piece = pieces[c];
        const size_t mp = piece.memoPiece;
        if (!(takeMemo && mp != SIZE_MAX)) {
            std::vector<StretchMemo::Geometry>& keep = fillMemo && mp != SIZE_MAX ? memo->pieces[mp] : own[c];
            keep.reserve(2 * piece.count);
            const std::span<const uint32_t> faces(piece.faces, piece.count);
            ForEachReadableTriangleCorners(
                mesh, hem, faces, [&](const double (&p)[3][3], const double (&)[3][2], const uint32_t (&h)[3]) {
                    double e1[3], e2[3];
                    const double a3 = SidesAndArea3D(p, e1, e2);
                    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
                    if (!(a3 > 0.0) || !(l1 > 0.0) || !std::isfinite(a3)) return;
                    const uint32_t a = h[0];
                    const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1, y2 = 2.0 * a3 / l1;
                    const uint32_t face =
                        a < hem.halfEdges.size() ? hem.halfEdges[a].face : HalfEdgeMesh::INVALID_INDEX;
                    keep.push_back({l1, x2, y2, a3, face, h[0], h[1], h[2]});
                });
        }
        const std::vector<StretchMemo::Geometry>& geometry = geometryOf(c);
        std::vector<Areas>& areas = areasOf[c];
        areas.resize(geometry.size());
        for (size_t q = 0; q < geometry.size(); ++q) {
            const Sides r = sidesOf(geometry[q]);
            areas[q] = {geometry[q].a3, 0.5 * std::fabs(r.du1 * r.dv2 - r.dv1 * r.du2)};
        }
        pieceDone();
    });
    // Each group's sums in its pieces' order, its pieces' places in its
    // lists.
    std::vector<double> s3(G, 0.0), su(G, 0.0);
    std::vector<size_t> offset(pieces.size(), 0), sizeOf(G, 0);
    for (size_t c = 0; c < pieces.size(); ++c) {
        const size_t gr = pieces[c].group;
        double sum3 = s3[gr], sumU = su[gr];
        for (const Areas& x : areasOf[c]) {
            sum3 += x.a3;
            sumU += x.au;
        }
        s3[gr] = sum3;
        su[gr] = sumU;
        offset[c] = sizeOf[gr];
        sizeOf[gr] += areasOf[c].size();
        areasOf[c] = {};
    }
    std::vector<double> scaleOf(G, 1.0);
    for (size_t g = 0; g < G; ++g) {
        scaleOf[g] = s3[g] > 0.0 && su[g] > 0.0 ? std::sqrt(s3[g] / su[g]) : 1.0;
        energyOf[g].resize(sizeOf[g]);
        facesOf[g].resize(sizeOf[g]);
    }
    ParallelForClaimed(team, int64_t(pieces.size()), [&](int64_t item) {
        const size_t c = size_t(item);
        size_t at = offset[size_t(c)];
        const size_t gr = pieces[size_t(c)].group;
        const double scale = scaleOf[gr];
        std::vector<double>& energy = energyOf[gr];
        std::vector<uint32_t>& faceOf = facesOf[gr];
        for (const StretchMemo::Geometry& g : geometryOf(size_t(c))) {
            const Sides r = sidesOf(g);
            // J = [d1 d2] inverse([[l1, x2], [0, y2]]); its singular values from
            // its conformal and anti-conformal parts.
            const double i00 = 1.0 / g.l1, i01 = -g.x2 / (g.l1 * g.y2), i11 = 1.0 / g.y2;
            const double du1 = scale * r.du1, dv1 = scale * r.dv1, du2 = scale * r.du2, dv2 = scale * r.dv2;
            const double pp = du1 * i00, q = du1 * i01 + du2 * i11, rr = dv1 * i00, w = dv1 * i01 + dv2 * i11;
            const double Q = std::hypot(0.5 * (pp + w), 0.5 * (rr - q)), R = std::hypot(0.5 * (pp - w), 0.5 * (rr + q));
            const double s1 = Q + R, s2 = std::fabs(Q - R);
            const double e = s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2);
            energy[at] = std::isfinite(e) ? std::min(e, 1e300) : 1e300;
            faceOf[at] = g.face;
            ++at;
        }
        pieceDone();
    });
}

void StretchOfTriangles(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                        std::vector<double>& energy, std::vector<uint32_t>& faceOf, bool report = false,
                        StretchMemo* memo = nullptr) {
    std::vector<std::vector<double>> energyOf;
    std::vector<std::vector<uint32_t>> facesOf;
    StretchOfGroups(mesh, hem, {islands}, energyOf, facesOf, report, memo);
    energy = std::move(energyOf[0]);
    faceOf = std::move(facesOf[0]);
}

// Triangles of the listed islands stretched past `limit` (symmetric
// Dirichlet energy at their common scale), and their faces and how many
// triangles were measured when asked.
size_t CountStretched(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                      double limit, std::vector<uint32_t>* faces = nullptr, size_t* measured = nullptr,
                      bool report = false, StretchMemo* memo = nullptr) {
    std::vector<double> energy;
    std::vector<uint32_t> faceOf;
    StretchOfTriangles(mesh, hem, islands, energy, faceOf, report, memo);
    if (measured) *measured = energy.size();
    size_t n = 0;
    for (size_t t = 0; t < energy.size(); ++t) {
        if (!(energy[t] > limit)) continue;
        ++n;
        if (faces && faceOf[t] != HalfEdgeMesh::INVALID_INDEX) faces->push_back(faceOf[t]);
    }
    if (faces) {
        std::sort(faces->begin(), faces->end());
        faces->erase(std::unique(faces->begin(), faces->end()), faces->end());
    }
    return n;
}

std::vector<uint32_t> AllIslands(const HalfEdgeMesh& hem) {
    std::vector<uint32_t> all(hem.islandCount);
    for (uint32_t j = 0; j < hem.islandCount; ++j) all[j] = j;
    return all;
}

// Sets seams around the stretched grounds of `island`, each grown by
// `rings` rings of faces across welded edges (a face the rings leave with
// all its welded neighbours in the grounds goes with them): each ground
// becomes a part of its own. A ground that rings a limb, a band, is opened
// to a disc, and so is every piece of the rest but the largest (which a try
// holds): a band of a limb between two grounds is laid out anew, and
// uncut its flattening laid one border loop over the other. `partedOff`
// gets the faces parted off, sorted. Returns the seam flags set.
// `spare`, when given, is `hem` itself, built over every polygon of an
// island on a mesh of its own, which the caller no longer reads once the
// seams are set: its welds, wedges and islands are made again from them in
// place, only about the welds the seams changed (what a build over the
// island's faces gives, for less time and no second structure of the island
// beside it: a 212k-face island's whole rebuild took a tenth of a second of
// its lane, twice a try), and match the seams on return.
// With `clearHeld`, the largest piece of the rest (the one a try holds) is
// checked with the margin once the seams are set: where its new border runs
// through a patch of triangles smaller than the margin (a dense 3D patch at
// 1.66M triangles: 90 pairs of sides within it, 2-12 sides apart), its
// sides there lie closer than the margin whatever a move does, and the
// mending opened the rest's holes to its border and parted crumbs off
// (a 653k-face island: 2,702 seam edges, 31 parts, one still failing,
// the whole try put back). The grounds take the faces some rings about
// those sides instead, a few times over, until the rest is clear; when it
// does not clear, the grounds go back to what they were.
// `restClear`, with `clearHeld`, gets that check's verdict where it found
// the piece clear, for the try's own check of the piece it holds.
// With `openRest` that piece has its holes opened too, for a try that lays
// it out anew.
struct RestVerdict {
    bool clear = false;
    uint32_t firstFace = HalfEdgeMesh::INVALID_INDEX;  // the piece's first face
    StoredIslandVerdict verdict;
};
uint32_t PartGroundsOff(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                        const std::vector<std::vector<uint32_t>>& grounds, uint32_t rings,
                        std::vector<uint32_t>& partedOff, HalfEdgeMesh* spare = nullptr, bool clearHeld = false,
                        RestVerdict* restClear = nullptr, bool openRest = false) {
    // The island's faces and welds as they are now: a rebuild of `spare`
    // (which may be `hem` itself) numbers the islands anew.
    IslandPatchGrowth patch(hem, island);
    const std::vector<uint32_t>& islandFaces = patch.IslandFaces();
    for (const std::vector<uint32_t>& g : grounds)
        for (uint32_t f : g) patch.Seed(f);
    patch.Grow(rings);
    patch.Enclose();
    // The seams between the grounds and the rest, and the edges so set
    // (put back when the grounds grow).
    std::vector<uint32_t> setEdges;
    auto setSeams = [&] { patch.SetBorderSeams(mesh, setEdges, &partedOff); };
    setSeams();
    if (setEdges.empty()) return 0;
    // The structure's rebuilds take most of the time (half a second at a
    // million faces): they report on the calling thread's span, the first
    // on [kSeamsSet, kPartsBuilt], the one after holes opened on the rest.
    constexpr double kSeamsSet = 0.1, kPartsBuilt = 0.6, kHolesOpened = 0.7;
    const auto within = [](double from, double to) {
        return [from, to](double done) {
            (void)compute::ReportWorkDone(from + (to - from) * done);
            return true;
        };
    };
    (void)compute::ReportWorkDone(kSeamsSet);
    HalfEdgeMesh own;
    HalfEdgeMesh& parted = spare ? *spare : own;
    uint32_t restHeld = HalfEdgeMesh::INVALID_INDEX;
    std::vector<uint8_t> firstIn;
    bool restored = false;
    for (uint32_t round = 0;; ++round) {
        if (spare) {
            (void)spare->RebuildAfterSeams(mesh, within(kSeamsSet, kPartsBuilt));
            if (spare->islandCount == 0) return uint32_t(setEdges.size());
        } else if (!parted.Build(mesh, islandFaces, false, 0.001f, within(kSeamsSet, kPartsBuilt))) {
            return uint32_t(setEdges.size());
        }
        // A 19.6k-face band so laid out came back with a loop turned over; its
        // relax failed too, and the try held the band's stretched piece of the
        // island's layout through its relax (0.9 s), after which the mending
        // laid the band out anew all the same.
        restHeld = HalfEdgeMesh::INVALID_INDEX;
        for (uint32_t j = 0; j < parted.islandCount; ++j) {
            const std::vector<uint32_t>& faces = parted.GetIslandFaces(j);
            if (faces.empty() || patch.In(faces.front())) continue;
            if (restHeld == HalfEdgeMesh::INVALID_INDEX || faces.size() > parted.GetIslandFaces(restHeld).size())
                restHeld = j;
        }
        if (!clearHeld || restored || restHeld == HalfEdgeMesh::INVALID_INDEX) break;
        const StoredIslandVerdict v = CheckStoredIsland(mesh, parted, restHeld, true, kStoredLayoutMargin);
        if (v.Valid() && restClear) {
            restClear->clear = true;
            restClear->firstFace = parted.GetIslandFaces(restHeld).front();
            restClear->verdict = v;
        }
        if (v.Valid() || v.crossingHalfEdges.empty()) break;
        for (uint32_t e : setEdges) mesh.seams[e] = 0;
        setEdges.clear();
        if (round == kClearHeldRounds) {
            // Still not clear: the grounds as they were first found, and
            // the mending takes what the rest is left with.
            patch.RestoreMembership(std::move(firstIn));
            restored = true;
        } else {
            if (round == 0) firstIn = patch.Membership();
            patch.ClearFront();
            for (uint32_t h : v.crossingHalfEdges)
                patch.Seed(h < parted.halfEdges.size() ? parted.halfEdges[h].face : HalfEdgeMesh::INVALID_INDEX);
            patch.Grow(islandFaces.size() >= kClearWideFromFaces ? kClearWideRings : kClearHeldRings);
            patch.Enclose();
        }
        setSeams();
    }
    const uint32_t set = uint32_t(setEdges.size());
    uint32_t opened = 0;
    for (uint32_t j = 0; j < parted.islandCount; ++j) {
        const std::vector<uint32_t>& faces = parted.GetIslandFaces(j);
        if (!faces.empty() && (j != restHeld || openRest) && IslandBorderLoops(parted, j).size() >= 2)
            opened += CutHolesOpen(mesh, parted, j);
    }
    (void)compute::ReportWorkDone(kHolesOpened);
    if (spare && opened > 0) (void)spare->RebuildAfterSeams(mesh, within(kHolesOpened, 1.0));
    return set + opened;
}

// Cut tries on one island: each sets seams, lays every part out anew at the
// island's density, relaxes the parts together, has the guarantee mend
// parts left with sides closer than the check's margin, places the parts
// side by side where the island lay and keeps the try only when every part
// passes the check with its margin and what the try is to lower has fallen
// enough; otherwise the island's seams and UVs are put back bit for bit.
class IslandCutTries {
public:
    // Where a try's parts start: laid out anew, or the island's own layout
    // held (its slit's sides parted first when opened), or the parts cut
    // off laid out anew and the rest of the island held (and with
    // RestRelaxed, relaxed with them).
    enum class Start { Anew, Held, HeldOpened, RestHeld, RestRelaxed };

    IslandCutTries(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, IslandWedgeScratch& scratch,
                   const std::atomic<bool>* cancel)
        : mesh_(mesh), scratch_(scratch), cancel_(cancel), polys_(hem.GetIslandFaces(island)) {
        if (polys_.size() >= kTeamListFaces)
            ListOnTeam(hem);
        else
            ListInTurn(hem);
        std::vector<double> a3, au;
        IslandTriangleAreas(mesh, hem, island, a3, au);
        double s3 = 0.0, su = 0.0;
        for (double x : a3) s3 += x;
        for (double x : au) su += x;
        density_ = s3 > 0.0 && su > 0.0 ? su / s3 : 1.0;
        area3_ = s3;
    }

    double Area3D() const { return area3_; }

    // A check of a RestHeld try's held part with the margin its cut took
    // already (read when the try starts): the part's faces, corners and UVs
    // are as they were then (a 190k-face rest: 25 ms of its lane).
    void TakeHeldVerdictFrom(const RestVerdict* judged) { heldJudged_ = judged; }

    // The share of what a try's relax round must lower for the next round
    // to run (kRoundFall unless set).
    void RelaxWhileFallingTo(double fall) { fall_ = fall; }

    // A try whose first relax round leaves more than `most` of what it is to
    // lower is put back there (none is unless set).
    void PutBackAfterFirstRoundAbove(double most) { firstRoundMost_ = most; }

    // The parts a try may leave (kMostParts unless set).
    void AllowParts(uint32_t most) { mostParts_ = std::max(most, kMostParts); }

    // A try's relax runs at most `rounds` rounds, and so does its relax
    // again after the mending (kRounds unless set).
    void RelaxAtMostRounds(int rounds) { roundsMost_ = std::clamp(rounds, 1, kRounds); }

    // A try's relax round runs `passes` passes (kRoundIterations unless set).
    void RelaxPassesARound(int passes) { passes_ = std::clamp(passes, 1, kRoundIterations); }

    // A try whose relax leaves a part wrong only where its border sides
    // come closer than the check's margin has them parted where they lie
    // instead of mended; one whose relax leaves any other fault, or sides
    // the parting cannot part, is put back (none is unless set).
    void PartCloseSidesOrPutBack() { closeSidesOnly_ = true; }

    // A try given a structure (`built`) that is put back leaves it there
    // again, rebuilt for the seams as they were: a second try of the same
    // island can take it, with no second structure of the island beside it
    // (none does unless set).
    void GiveBuiltBackWhenPutBack(bool back) { giveBack_ = back; }

    // A try's relax solves the passes of its islands on the multigrid, but
    // for the last two, to a looser tolerance and stops a solve where it
    // stalls, as the unwrap's relax does (none does unless set): the
    // relax of a big rest laid out anew is most of its try, and most of
    // each pass is the solve (an armour-plated figure's 138k-face rest:
    // 63 multigrid steps over its 10 passes against 88, the mesh's p99
    // 4.47 against 4.50).
    void RelaxLoosely() { loosely_ = true; }

    // A try whose mending leaves more than `times` what its relax left of
    // what it is to lower (a part laid out anew) relaxes its parts again
    // (none does unless set).
    void RelaxAgainAfterMendingAbove(double times) { againAbove_ = times; }

    // `cut` sets the seams and returns how many; `badness(parts)` measures
    // what the try is to lower (the relax runs while it falls by a tenth a
    // round and stays above `settle`); `keep(badness, mesh, parts)` decides,
    // with the mesh and the parts the try left to look at. Returns the
    // seam flags the kept try set (0: put back).
    // The parts lie a fiftieth of the side of a square of `gapArea` (3D
    // area, at the island's density) apart.
    template <class Cut, class Badness, class Keep>
    // With RestHeld or RestRelaxed, the parts holding a face of `cutOff`
    // (sorted) are laid out anew, and so are all but the largest of the
    // others. `built`, when given, is a structure over the island's faces
    // the cut leaves matching its seams (with islands), taken for the parts'
    // instead of a build of them; a kept try leaves its parts' structure
    // there.
    uint32_t Try(Cut&& cut, Badness&& badness, double settle, Keep&& keep, double gapArea, Start start = Start::Anew,
                 const std::vector<uint32_t>& cutOff = {}, HalfEdgeMesh* built = nullptr) {
        // How many tries an island takes is known only once one is kept,
        // but an island's tries of one kind are at most four (two starts,
        // two slit ends): each gets a quarter of its span, any beyond them
        // half of what is left. Inside a try the parts' layout, their relax
        // and their mending take a part each.
        const compute::ScopedWorkSpan whole(ownSpan_ ? 0.0 : TryFrom(tries_), ownSpan_ ? 1.0 : TryFrom(tries_ + 1));
        ++tries_;
        std::optional<compute::ScopedWorkSpan> step(std::in_place, 0.0, kLayoutShare);
        // The layout's part: the cut (a part-off rebuilds the island's
        // structure), the parts' structure, the held part's check, then the
        // layouts.
        std::optional<compute::ScopedWorkSpan> within(std::in_place, 0.0, kCutShare);
        uint32_t set = cut();
        if (set == 0) return 0;
        within.reset();
        within.emplace(kCutShare, kPartsBuiltShare);
        HalfEdgeMesh sub;
        bool sound = false;
        if (built && built->islandCount > 0) {
            sub = std::move(*built);
            *built = HalfEdgeMesh{};
            if (giveBack_) {
                backInto_ = built;
                backFrom_ = &sub;
            }
            sound = sub.islandCount <= mostParts_;
        } else {
            sound = sub.Build(mesh_, polys_, false, 0.001f, [](double done) {
                (void)compute::ReportWorkDone(done);
                return true;
            }) && sub.islandCount <= mostParts_;
        }
        within.reset();
        within.emplace(kPartsBuiltShare, kHeldCheckedShare);
        // Each part laid out reports on a piece of the layout's part of its
        // own, by its faces.
        double laidFaces = 0.0;
        auto partSpan = [&](uint32_t j) {
            const double from = laidFaces / double(std::max<size_t>(polys_.size(), 1));
            laidFaces += double(sub.GetIslandFaces(j).size());
            return std::pair<double, double>{from, laidFaces / double(std::max<size_t>(polys_.size(), 1))};
        };
        // A held start keeps the island's own layout: the cut only parts
        // corners that lay together, and the relax below opens it.
        // The faces the relax below works on (all the island's but where the
        // rest is held: a part of a layout that was sound is sound).
        std::vector<uint32_t> relaxed;
        std::optional<bool> heldClear;
        bool heldHasArea = false;
        uint32_t held = kNoPart;
        if (start == Start::RestHeld || start == Start::RestRelaxed) {
            // The largest part not cut off is held; the pieces the cut-off
            // parts leave between them go with the parts laid out anew.
            for (uint32_t j = 0; j < sub.islandCount; ++j) {
                const std::vector<uint32_t>& own = sub.GetIslandFaces(j);
                if (own.empty() || std::binary_search(cutOff.begin(), cutOff.end(), own.front())) continue;
                if (held == kNoPart || own.size() > sub.GetIslandFaces(held).size()) held = j;
            }
            // The held part's UVs stay as they are through a RestHeld try's
            // relax: judged once with the margin here, the close check below
            // takes that verdict instead of going over its 100k wedges again.
            // A part right with the margin is right without it.
            if (held != kNoPart) {
                constexpr StoredCheckReports kReports = StoredCheckReports::OnSpan;
                if (start == Start::RestHeld) {
                    {
                        const compute::ScopedWorkSpan part(0.0, 0.5);
                        const bool judged = heldJudged_ && heldJudged_->clear &&
                                            heldJudged_->firstFace == sub.GetIslandFaces(held).front();
                        const StoredIslandVerdict v =
                            judged ? heldJudged_->verdict
                                   : CheckStoredIsland(mesh_, sub, held, false, kStoredLayoutMargin, nullptr, kReports);
                        heldClear = v.Valid();
                        heldHasArea = !(v.triangles > 0 && v.flat == v.triangles);
                    }
                    const compute::ScopedWorkSpan part(0.5, 1.0);
                    sound = *heldClear ||
                            OnlyBorderSidesMeet(CheckStoredIsland(mesh_, sub, held, false, 0.0, nullptr, kReports));
                } else {
                    sound = OnlyBorderSidesMeet(CheckStoredIsland(mesh_, sub, held, false, 0.0, nullptr, kReports));
                }
            }
            within.reset();
            within.emplace(kHeldCheckedShare, 1.0);
            std::vector<uint32_t> anew;
            for (uint32_t j = 0; j < sub.islandCount; ++j)
                if (j != held) anew.push_back(j);
            // The parts are laid out side by side, each on its own share of
            // the team (a flattening gives the same bits on any team), each
            // writing only its own corners: one after another they left the
            // lane's other threads idle through a dozen flattenings.
            WidenLaneByEndedLanes();
            std::vector<uint8_t> laidSound(anew.size(), 0);
            if (sound)
                WorkOnIslandsInLanesBySize(sub, anew, cancel_, [&](size_t k) {
                    const uint32_t j = anew[k];
                    IslandWedgeScratch partScratch;
                    // A part whose new layout fails keeps the piece of the
                    // island's layout it had, sound as a piece of a sound
                    // layout, and the relax frees it: a part-off's ground of
                    // 9,296 wedges (above the untangler's bound) came back
                    // with 4 triangles turned over and took the try back.
                    // One whose only fault is border sides that meet keeps
                    // its new layout unrelaxed: the try's relax below runs
                    // over it with the other parts, and the mending parts
                    // what that leaves crossing. Relaxed on its own first, a
                    // 32k-face ground of a 1M-face island took 1.8 s to fail,
                    // then went back to its stretched piece of the held
                    // layout, which the mending cut in 6 steps (1.7 s); kept
                    // new, it relaxed with the rest and 10 short cuts in
                    // 0.2 s parted it (the mesh's p99 5.222 -> 5.211).
                    const std::vector<uint32_t> loops = IslandLoops(sub, j);
                    const std::vector<float> had = SaveUVs(mesh_, loops);
                    bool ok = LayOutIslandAnew(mesh_, sub, j, density_, partScratch, kUntangleMaxWedges,
                                               {.relaxMeetingSides = false}) ||
                              OnlyBorderSidesMeet(CheckStoredIsland(mesh_, sub, j));
                    if (!ok) {
                        LoadUVs(mesh_, loops, had);
                        ok = OnlyBorderSidesMeet(CheckStoredIsland(mesh_, sub, j));
                    }
                    laidSound[k] = ok;
                });
            for (size_t k = 0; sound && k < anew.size(); ++k) {
                sound = laidSound[k] != 0;
                const std::vector<uint32_t>& f = sub.GetIslandFaces(anew[k]);
                relaxed.insert(relaxed.end(), f.begin(), f.end());
            }
            std::sort(relaxed.begin(), relaxed.end());
        } else if (start != Start::Anew) {
            for (uint32_t j = 0; sound && j < sub.islandCount; ++j) {
                if (start == Start::HeldOpened) (void)PartSidesLaidTogether(mesh_, sub, j, kOpening);
                sound = OnlyBorderSidesMeet(CheckStoredIsland(mesh_, sub, j));
            }
        } else {
            // A part laid out anew whose only fault is border sides that
            // meet (a slit's two sides laid over each other where the
            // island curls) goes on: the relax opens what the cut frees, and
            // the guarantee below parts what it leaves crossing, judged with
            // the rest.
            // The parts are laid out side by side, each writing only its own
            // corners (a flattening gives the same bits on any team): one
            // after another, the nine to sixteen pieces of a crushed island
            // parted at once held its lane for one to three seconds while
            // the lane's other threads stood idle. A part that fails takes
            // the whole try back, so the others' layouts then count for
            // nothing either way.
            // The lanes go by each part's share of the faces: a rest of
            // 138k faces with its five grounds (140-4,200 faces) parted
            // off had a lane of three threads by size, the grounds' five
            // lanes of one ended within 10 ms and stood idle while the
            // rest's coarsening ran 100 ms on its three; the grounds now
            // share one lane beside the rest's seven.
            if (sound && sub.islandCount > 1) {
                std::vector<uint32_t> all(sub.islandCount);
                for (uint32_t j = 0; j < sub.islandCount; ++j) all[j] = j;
                std::vector<uint8_t> laidSound(all.size(), 0);
                std::atomic<bool> failed{false};
                WidenLaneByEndedLanes();
                WorkOnIslandsInLanesByShare(sub, all, cancel_, [&](size_t k) {
                    if (failed.load(std::memory_order_relaxed)) return;
                    const uint32_t j = all[k];
                    IslandWedgeScratch partScratch;
                    laidSound[k] = LayOutIslandAnew(mesh_, sub, j, density_, partScratch, kUntangleMaxWedges,
                                                    {.relaxMeetingSides = false}) ||
                                   OnlyBorderSidesMeet(CheckStoredIsland(mesh_, sub, j));
                    if (!laidSound[k]) failed.store(true, std::memory_order_relaxed);
                }, true);
                sound = !failed.load(std::memory_order_relaxed) &&
                        std::all_of(laidSound.begin(), laidSound.end(), [](uint8_t x) { return x != 0; });
            } else {
                for (uint32_t j = 0; sound && j < sub.islandCount; ++j) {
                    const auto [from, to] = partSpan(j);
                    const compute::ScopedWorkSpan part(from, to);
                    sound = LayOutIslandAnew(mesh_, sub, j, density_, scratch_, kUntangleMaxWedges,
                                             {.relaxMeetingSides = false}) ||
                            OnlyBorderSidesMeet(CheckStoredIsland(mesh_, sub, j));
                }
            }
        }
        within.reset();
        if (!sound) return PutBack();
        double now = badness(sub);
        // Threads of islands' lanes that have ended join this one's from
        // here on (the relax and the mending open their teams anew).
        WidenLaneByEndedLanes();
        const std::vector<uint32_t>& relaxing = start == Start::RestHeld ? relaxed : polys_;
        // Returns false where the first round left the try past its bound.
        const auto relaxRounds = [&](bool first) {
            // The relax's tables (over half a kilobyte an island triangle)
            // go before the guarantee below lays parts out beside them.
            SlimOptimizer opt;
            opt.params.autoUntangle = false;
            opt.params.stepSchedule = true;
            // The relax starts from a new layout or a slit just opened: each
            // step's weights are far from the last step's (slim_optimizer.h).
            opt.params.factorEveryStepVertices = kFactorEveryStepVertices;
            opt.params.gpuTier3Enabled = false;
            // The try measures its parts after each round, and nothing
            // reads the layout between the round's passes.
            opt.params.measureEveryPass = false;
            opt.params.writeEveryPass = false;
            if (loosely_) {
                opt.params.solveStopOnStall = true;
                opt.params.looseTailSolveVertices = opt.params.multigridVertexThreshold;
            }
            // A CAD mesh's try on a 24k-face island relaxed 30 passes on one
            // of the eight threads its lane had, 0.8 s.
            TakeThreadedTierOnSpareThreads(mesh_, relaxing, opt);
            if (first) {
                step.reset();
                step.emplace(kLayoutShare, kMendShare);
            }
            {
                const compute::ScopedWorkSpan part(0.0, kRelaxSetUpShare);
                // The parts' own structure serves the relax, which would
                // otherwise copy the faces it relaxes and build one over
                // them (a held rest's 7k-face grounds on the island's mesh
                // of 163k faces: 50 ms of the lane's 60 ms set-up).
                const std::vector<uint32_t> parts = PartsOf(sub, relaxing);
                opt.InitializeForOneRelax(mesh_, relaxing, parts.empty() ? nullptr : &sub, parts);
            }
            for (int round = 0; opt.initialized && round < roundsMost_ && !compute::ComputeCancelRequested();
                 ++round) {
                {
                    const auto [from, to] = RelaxRoundShare(round, roundsMost_);
                    const compute::ScopedWorkSpan part(from, to);
                    opt.Iterate(mesh_, passes_, {}, SlimAxisMode::Both, false);
                }
                opt.SyncCudaUVsToMesh(mesh_);
                const double next = badness(sub);
                const bool opening = next < fall_ * now;
                now = next;
                if (first && round == 0 && now > firstRoundMost_) return false;
                if (!(now > settle) || !opening) break;
            }
            return true;
        };
        if (!relaxRounds(true)) return PutBack();
        const double relaxedNow = now;
        // The relax keeps triangles from turning over, not sides apart:
        // parts it left wrong or with sides closer than the check's margin
        // (which the pack's moves may make cross) are mended by the
        // guarantee here, where what it cuts is judged with the rest of the
        // try. A part it can only lay on a circle takes the try back.
        step.reset();
        step.emplace(kMendShare, 1.0);
        WidenLaneByEndedLanes();
        // The mending's part: the parts' checks, the guarantee, then the
        // placement and the checks where the parts lie. Each check of a
        // part reports on its share by faces: the held part of a million
        // faces takes a few hundred milliseconds a check.
        const auto checkParts = [&](const HalfEdgeMesh& parts, double from, double to, auto&& skip) {
            const compute::ScopedWorkSpan checks(from, to);
            const double all = double(std::max<size_t>(polys_.size(), 1));
            double seen = 0.0;
            for (uint32_t j = 0; j < parts.islandCount; ++j) {
                const double faces = double(parts.GetIslandFaces(j).size());
                const compute::ScopedWorkSpan part(seen / all, (seen + faces) / all);
                seen += faces;
                if (skip(j)) continue;
                if (!CheckStoredIsland(mesh_, parts, j, false, kStoredLayoutMargin, nullptr, StoredCheckReports::OnSpan)
                         .Valid())
                    return false;
            }
            return true;
        };
        bool close = held != kNoPart && heldClear && !*heldClear;
        if (!close) close = !checkParts(sub, 0.0, kPartsCheckedShare, [&](uint32_t j) { return j == held && heldClear; });
        // The relax of a big rest with its grounds parted off brings the
        // sides of the holes they leave close together; the mending cut
        // such a rest and laid its pieces out anew, then relaxed them
        // again (a camel's 381k-face rest, 77 close pairs: 6 cut steps,
        // 10 s at 4 threads, then 1 s more of relax), where the pairs parted
        // where they lie take a few milliseconds (an armour-plated figure's
        // 138k-face rest, 6 pairs: 30 ms, against 0.7 s of mending and
        // 1.9 s of relax again).
        if (close && closeSidesOnly_) {
            if (!PartCloseSidesOfEveryIsland(mesh_, sub)) return PutBack();
            close = false;
            now = badness(sub);
        }
        // The guarantee over the parts; false when it could not mend them.
        const auto mend = [&](const IslandGuaranteeOptions& mending) {
            const IslandGuaranteeReport g = EnsureValidIslands(mesh_, sub, {}, mending, cancel_);
            if (g.invalid > 0 || g.fallbacks > 0) return false;
            // The mending only cuts seams and moves UVs: the half-edges
            // hold, and only the welds, wedges and islands about the seams
            // it set are made again (a third of a build of the island's
            // faces saved, and most of the rest where its cuts are few).
            if (g.seamsChanged) {
                (void)sub.RebuildAfterSeams(mesh_);
                if (sub.islandCount == 0 || sub.islandCount > 2 * mostParts_) return false;
            }
            set += g.cutEdges;
            now = badness(sub);
            return true;
        };
        if (close) {
            {
                const compute::ScopedWorkSpan mendingPart(kPartsCheckedShare, kRelaxedAgainFrom);
                // The held part is as judged above.
                IslandGuaranteeOptions mending;
                if (held != kNoPart && heldClear && *heldClear && heldHasArea) mending.judgedRight = held;
                if (!mend(mending)) return PutBack();
            }
            // A part the mending laid out anew lost what the relax did for
            // it: it is relaxed again with the others, and the parts mended
            // once more where that left them wrong. Judged as the mending
            // left it, a 163k-triangle island of a 651k-triangle mesh went
            // from 121 stretched triangles to 17,302, was kept all the same,
            // and its 120k-triangle part took the further look's new layout
            // and nine rounds of relax (18 s) to come back to 92; relaxed
            // again here it came to 179 in five rounds, and no part was left
            // for the look.
            if (now > againAbove_ * std::max(relaxedNow, 1.0)) {
                const compute::ScopedWorkSpan againPart(kRelaxedAgainFrom, kMendedShare);
                {
                    const compute::ScopedWorkSpan relaxPart(0.0, kAgainRelaxShare);
                    (void)relaxRounds(false);
                }
                if (!checkParts(sub, kAgainRelaxShare, kAgainCheckedShare, [](uint32_t) { return false; })) {
                    const compute::ScopedWorkSpan mendingPart(kAgainCheckedShare, 1.0);
                    if (!mend(IslandGuaranteeOptions{})) return PutBack();
                }
            }
        }
        if (!keep(now, static_cast<const SharedMesh&>(mesh_), sub)) return PutBack();
        const HalfEdgeMesh& out = sub;
        // The parts side by side where the island lay, for an unwrap of a
        // part of the mesh that has no pack to place them.
        // A part's box and its move run over pieces of its faces side by
        // side: a box is a minimum and a maximum, the same in any order, and
        // each corner moves on its own (a held rest of 900k faces: 60 ms on
        // one thread of its lane).
        constexpr size_t kPlacePiece = 65536;
        const auto eachPiece = [&](uint32_t j, auto&& work) {
            const std::vector<uint32_t>& faces = out.GetIslandFaces(j);
            const size_t pieces = FixedChunks(faces.size(), kPlacePiece);
            const auto piece = [&](size_t c) {
                for (size_t q = c * kPlacePiece; q < std::min(faces.size(), (c + 1) * kPlacePiece); ++q) work(faces[q]);
            };
            if (pieces > 1)
                EachChunk(pieces, piece);
            else if (pieces == 1)
                piece(0);
        };
        std::vector<std::array<double, 4>> box(out.islandCount, {1e300, 1e300, -1e300, -1e300});
        for (uint32_t j = 0; j < out.islandCount; ++j) {
            const size_t pieces = FixedChunks(out.GetIslandFaces(j).size(), kPlacePiece);
            std::vector<std::array<double, 4>> pieceBox(std::max<size_t>(pieces, 1), {1e300, 1e300, -1e300, -1e300});
            const std::vector<uint32_t>& faces = out.GetIslandFaces(j);
            const auto boxOf = [&](size_t c) {
                std::array<double, 4>& b = pieceBox[c];
                for (size_t q = c * kPlacePiece; q < std::min(faces.size(), (c + 1) * kPlacePiece); ++q) {
                    const uint32_t f = faces[q];
                    for (uint32_t k = 0; k < out.faces[f].halfEdgeCount; ++k) {
                        const uint64_t l = uint64_t(out.faces[f].firstHalfEdge) + k;
                        for (int d = 0; d < 2; ++d) {
                            b[d] = std::min(b[d], double(mesh_.uvs[2 * l + d]));
                            b[2 + d] = std::max(b[2 + d], double(mesh_.uvs[2 * l + d]));
                        }
                    }
                }
            };
            if (pieces > 1)
                EachChunk(pieces, boxOf);
            else if (pieces == 1)
                boxOf(0);
            for (const std::array<double, 4>& b : pieceBox)
                for (int d = 0; d < 2; ++d) {
                    box[j][d] = std::min(box[j][d], b[d]);
                    box[j][2 + d] = std::max(box[j][2 + d], b[2 + d]);
                }
        }
        double width = 0.0;
        for (const auto& bx : box) width += bx[2] - bx[0];
        const double gap = 0.02 * std::sqrt(std::max(density_ * gapArea, 1e-30));
        double x = 0.5 * (lo_[0] + hi_[0]) - 0.5 * (width + gap * double(out.islandCount - 1));
        for (uint32_t j = 0; j < out.islandCount; ++j) {
            const double du = x - box[j][0], dv = 0.5 * (lo_[1] + hi_[1] - box[j][1] - box[j][3]);
            x += box[j][2] - box[j][0] + gap;
            eachPiece(j, [&](uint32_t f) {
                for (uint32_t k = 0; k < out.faces[f].halfEdgeCount; ++k) {
                    const uint64_t l = uint64_t(out.faces[f].firstHalfEdge) + k;
                    mesh_.uvs[2 * l] = float(double(mesh_.uvs[2 * l]) + du);
                    mesh_.uvs[2 * l + 1] = float(double(mesh_.uvs[2 * l + 1]) + dv);
                }
            });
        }
        // Judged where they lie, with the margin: a move rounds every corner
        // again, and the pack's moves come next.
        (void)compute::ReportWorkDone(kPlacedShare);
        if (!checkParts(out, kPlacedShare, 1.0, [](uint32_t) { return false; })) return PutBack();
        backInto_ = nullptr;
        backFrom_ = nullptr;
        if (built) *built = std::move(sub);
        return set;
    }

    // Each try from here on reports over the whole of the calling thread's
    // span (for tries run beside one another, each an item of a tally).
    void ReportOnWholeSpan() { ownSpan_ = true; }

    // The part of the span the first `n` tries take in turn.
    static double TryFrom(int n) { return n <= 4 ? 0.24 * n : 1.0 - 0.04 * std::ldexp(1.0, 4 - n); }

    // The island's UVs and seam flags as a try on `other` (a copy of the
    // mesh this works on) left them.
    void TakeIsland(const SharedMesh& other) {
        for (uint32_t l : loops_) {
            mesh_.uvs[2ull * l] = other.uvs[2ull * l];
            mesh_.uvs[2ull * l + 1] = other.uvs[2ull * l + 1];
        }
        for (uint32_t e : edges_)
            if (mesh_.seams[e] != other.seams[e]) mesh_.seams[e] = other.seams[e];
    }

private:
    static constexpr uint32_t kNoPart = 0xFFFFFFFFu;

    // `ids` (each below `bound`) sorted, each once. An island of most of
    // its mesh (one on a mesh of its own) is sorted by a mark a number in
    // one pass over the numbers: its three million corners and sides at
    // four million triangles took a sort of a third of a second each.
    // The island's faces, corners and edges in order, its UVs, box and
    // seam flags, one list after the other on the calling thread.
    void ListInTurn(const HalfEdgeMesh& hem) {
        SortUnique(polys_, uint32_t(hem.faces.size()));
        for (uint32_t f : polys_)
            for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) {
                const uint32_t h = hem.faces[f].firstHalfEdge + k;
                loops_.push_back(h);
                const uint32_t e = hem.halfEdges[h].edge;
                if (e < mesh_.E) edges_.push_back(e);
            }
        SortUnique(loops_, uint32_t(hem.halfEdges.size()));
        SortUnique(edges_, mesh_.E);
        for (uint32_t l : loops_)
            for (int d = 0; d < 2; ++d) {
                const float x = mesh_.uvs[2ull * l + d];
                uvs_.push_back(x);
                lo_[d] = std::min(lo_[d], double(x));
                hi_[d] = std::max(hi_[d], double(x));
            }
        for (uint32_t e : edges_) seams_.push_back(mesh_.seams[e]);
    }

    // The same lists for an island of many faces, marked and gathered in
    // fixed chunks on the team: on one thread a million-face island's
    // lists held its lane's other threads for a tenth of a second before
    // every try. A box is a minimum and a maximum, the same in any order.
    void ListOnTeam(const HalfEdgeMesh& hem) {
        constexpr size_t kChunk = 65536;
        const uint32_t F = uint32_t(hem.faces.size()), H = uint32_t(hem.halfEdges.size());
        std::vector<uint8_t> face(F, 0), loop(H, 0), edge(mesh_.E, 0);
        // Faces share edges, and a face may be listed twice: each mark is
        // stored whole, whichever thread stores it.
        const auto mark = [](std::vector<uint8_t>& in, uint32_t x) {
            std::atomic_ref<uint8_t>(in[x]).store(1, std::memory_order_relaxed);
        };
        EachChunk(FixedChunks(polys_.size(), kChunk), [&](size_t k) {
            for (size_t q = k * kChunk; q < std::min(polys_.size(), (k + 1) * kChunk); ++q) {
                const uint32_t f = polys_[q];
                if (f >= F) continue;
                mark(face, f);
                for (uint32_t j = 0; j < hem.faces[f].halfEdgeCount; ++j) {
                    const uint32_t h = hem.faces[f].firstHalfEdge + j;
                    if (h >= H) continue;
                    mark(loop, h);
                    const uint32_t e = hem.halfEdges[h].edge;
                    if (e < mesh_.E) mark(edge, e);
                }
            }
        });
        const auto gather = [&](const std::vector<uint8_t>& in, std::vector<uint32_t>& out) {
            const size_t chunks = FixedChunks(in.size(), kChunk);
            std::vector<uint64_t> at(chunks, 0);
            EachChunk(chunks, [&](size_t k) {
                for (size_t x = k * kChunk; x < std::min(in.size(), (k + 1) * kChunk); ++x) at[k] += in[x];
            });
            out.resize(ChunkStarts(at));
            EachChunk(chunks, [&](size_t k) {
                uint64_t to = at[k];
                for (size_t x = k * kChunk; x < std::min(in.size(), (k + 1) * kChunk); ++x)
                    if (in[x]) out[to++] = uint32_t(x);
            });
        };
        gather(face, polys_);
        gather(loop, loops_);
        gather(edge, edges_);
        uvs_.resize(2 * loops_.size());
        seams_.resize(edges_.size());
        const size_t chunks = FixedChunks(loops_.size(), kChunk);
        std::vector<std::array<double, 4>> box(chunks, {1e300, 1e300, -1e300, -1e300});
        EachChunk(chunks, [&](size_t k) {
            for (size_t q = k * kChunk; q < std::min(loops_.size(), (k + 1) * kChunk); ++q)
                for (int d = 0; d < 2; ++d) {
                    const float x = mesh_.uvs[2ull * loops_[q] + d];
                    uvs_[2 * q + d] = x;
                    box[k][d] = std::min(box[k][d], double(x));
                    box[k][2 + d] = std::max(box[k][2 + d], double(x));
                }
        });
        for (const auto& b : box)
            for (int d = 0; d < 2; ++d) {
                lo_[d] = std::min(lo_[d], b[d]);
                hi_[d] = std::max(hi_[d], b[2 + d]);
            }
        EachChunk(FixedChunks(edges_.size(), kChunk), [&](size_t k) {
            for (size_t q = k * kChunk; q < std::min(edges_.size(), (k + 1) * kChunk); ++q) seams_[q] = mesh_.seams[edges_[q]];
        });
    }

    static void SortUnique(std::vector<uint32_t>& ids, uint32_t bound) {
        if (8 * uint64_t(ids.size()) < uint64_t(bound)) {
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            return;
        }
        std::vector<uint8_t> in(bound, 0);
        for (uint32_t x : ids)
            if (x < bound) in[x] = 1;
        ids.clear();
        for (uint32_t x = 0; x < bound; ++x)
            if (in[x]) ids.push_back(x);
    }

    // A try's parts of its span: the cut and the parts' layout, then the
    // relax, then the mending and the placement.
    static constexpr double kLayoutShare = 0.25, kMendShare = 0.8;
    // Within the layout's part.
    static constexpr double kCutShare = 0.25, kPartsBuiltShare = 0.35, kHeldCheckedShare = 0.45;
    // Within the mending's part.
    static constexpr double kPartsCheckedShare = 0.15, kRelaxedAgainFrom = 0.45, kMendedShare = 0.7,
                            kPlacedShare = 0.75;
    // Within the relax after a mending that laid a part out anew: the
    // relax, the parts' checks, the second mending.
    static constexpr double kAgainRelaxShare = 0.8, kAgainCheckedShare = 0.85;

    // The parts of `parts` whose faces are `faces` (sorted), every face of
    // each; empty where the faces hold a piece of a part.
    static std::vector<uint32_t> PartsOf(const HalfEdgeMesh& parts, const std::vector<uint32_t>& faces) {
        std::vector<uint32_t> out;
        size_t covered = 0;
        for (uint32_t f : faces) {
            if (f >= parts.faces.size() || parts.faces[f].island >= parts.islandCount) return {};
            const uint32_t j = parts.faces[f].island;
            if (std::find(out.begin(), out.end(), j) != out.end()) continue;
            out.push_back(j);
            covered += parts.GetIslandFaces(j).size();
        }
        if (covered != faces.size()) return {};
        std::sort(out.begin(), out.end());
        return out;
    }

    static bool OnlyBorderSidesMeet(const StoredIslandVerdict& v) {
        return !v.cancelled && !v.nonFinite && v.flipped == 0 && v.collapsed == 0 && v.flippedFlat == 0 && v.bentQuads == 0 &&
               v.misorientedLoops == 0;
    }

    uint32_t PutBack() {
        for (size_t k = 0; k < loops_.size(); ++k) {
            mesh_.uvs[2ull * loops_[k]] = uvs_[2 * k];
            mesh_.uvs[2ull * loops_[k] + 1] = uvs_[2 * k + 1];
        }
        // Only the flags the try changed are written: the island's border
        // edges are its neighbours' too, and their tries run beside this one.
        for (size_t k = 0; k < edges_.size(); ++k)
            if (mesh_.seams[edges_[k]] != seams_[k]) mesh_.seams[edges_[k]] = seams_[k];
        if (backInto_ && backFrom_) {
            (void)backFrom_->RebuildAfterSeams(mesh_);
            *backInto_ = std::move(*backFrom_);
        }
        backInto_ = nullptr;
        backFrom_ = nullptr;
        return 0;
    }

    SharedMesh& mesh_;
    IslandWedgeScratch& scratch_;
    const std::atomic<bool>* cancel_;
    std::vector<uint32_t> polys_, loops_, edges_;
    std::vector<float> uvs_;
    std::vector<uint8_t> seams_;
    double lo_[2] = {1e300, 1e300}, hi_[2] = {-1e300, -1e300};
    double density_ = 1.0, area3_ = 0.0;
    double fall_ = kRoundFall;
    int roundsMost_ = kRounds;
    int passes_ = kRoundIterations;
    bool closeSidesOnly_ = false;
    bool loosely_ = false;
    bool giveBack_ = false;
    HalfEdgeMesh* backInto_ = nullptr;
    HalfEdgeMesh* backFrom_ = nullptr;
    double firstRoundMost_ = HUGE_VAL;
    uint32_t mostParts_ = kMostParts;
    double againAbove_ = HUGE_VAL;
    const RestVerdict* heldJudged_ = nullptr;
    int tries_ = 0;
    bool ownSpan_ = false;
};

// The crushed cuts of one island (`before`: its crushed 3D area), tried in
// turn until one is kept.
void TryCrushedCuts(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t i, double before, double settle,
                    IslandWedgeScratch& scratch, const std::atomic<bool>* cancel, CrushedCutReport& report) {
    auto crushedNow = [&](const HalfEdgeMesh& in) {
        double c = 0.0;
        for (uint32_t j = 0; j < in.islandCount; ++j) c += MeasureIslandCrushing(mesh, in, j, kCrushedRatio).crushed3D;
        return c;
    };
    IslandCutTries tries(mesh, hem, i, scratch, cancel);
    // Kept when the crushed share has at least halved.
    auto attempt = [&](auto&& cut) {
        const uint32_t set = tries.Try(
            cut, crushedNow, settle,
            [&](double now, const SharedMesh&, const HalfEdgeMesh&) { return now <= 0.5 * before; }, before);
        report.edges += set;
        report.islands += set > 0 ? 1 : 0;
        return set > 0;
    };
    // The largest crushed grounds (scattered single triangles left out).
    const std::vector<std::vector<uint32_t>> grounds =
        CrowdedGrounds(hem, CrushedFaces(mesh, hem, i, kCrushedRatio), kMostSlits);
    // First the holes opened to a disc and a slit from the border to the
    // worst cone of each crushed ground: the island stays one piece.
    if (attempt([&] {
            uint32_t set = 0;
            if (IslandBorderLoops(hem, i).size() >= 2) set += CutHolesOpen(mesh, hem, i);
            return set + CutSlitsToWorstCones(mesh, hem, i, grounds, kLeastTurn);
        }))
        return;
    // Then each ground parted from the rest where it meets it (a cone on
    // the border, or one a slit does not open): each part laid out on
    // its own, at the island's density.
    std::vector<uint32_t> inGround;
    for (const std::vector<uint32_t>& g : grounds) inGround.insert(inGround.end(), g.begin(), g.end());
    std::sort(inGround.begin(), inGround.end());
    (void)attempt([&] {
        uint32_t set = 0;
        for (uint32_t f : inGround)
            for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) {
                const uint32_t h = hem.faces[f].firstHalfEdge + k, t = hem.halfEdges[h].uvTwin;
                if (t == HalfEdgeMesh::INVALID_INDEX || t >= hem.halfEdges.size()) continue;
                if (std::binary_search(inGround.begin(), inGround.end(), hem.halfEdges[t].face)) continue;
                const uint32_t e = hem.halfEdges[h].edge;
                if (e < mesh.E && mesh.seams[e] == 0) {
                    mesh.seams[e] = 1;
                    ++set;
                }
            }
        return set;
    });
}

}  // namespace

StretchTail MeasureStretchTail(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                               double limit) {
    std::vector<double> energy;
    std::vector<uint32_t> faceOf;
    StretchOfTriangles(mesh, hem, islands, energy, faceOf);
    StretchTail tail;
    for (double e : energy) {
        if (!(e > limit)) continue;
        ++tail.past;
        tail.beyond += std::min(e, kTailMostTimes * limit) - limit;
    }
    return tail;
}

bool StretchCutHolds(const StretchTail& before, const StretchTail& after, bool partOfSlit) {
    if (!(double(after.past) <= kStretchKept * double(before.past))) return false;
    return !partOfSlit || after.beyond < before.beyond;
}

CrushedCutReport CutCrushedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double least, uint32_t maxWedges,
                                   const std::atomic<bool>* cancel, const std::vector<IslandCrushing>* measured) {
    CrushedCutReport report;
    if (!mesh.positions || !mesh.loop_verts || mesh.seams.size() < mesh.E) return report;
    const uint32_t I = hem.islandCount;
    const std::vector<IslandCrushing> crushing =
        measured && measured->size() == I ? *measured : MeasureEveryIslandCrushing(mesh, hem);
    double total = 0.0;
    for (const IslandCrushing& c : crushing) total += c.area3D;
    std::vector<uint32_t> candidates;
    for (uint32_t i = 0; i < I; ++i)
        if (crushing[i].crushed3D > least * total && hem.GetIslandWedges(i).size() <= maxWedges) candidates.push_back(i);
    // A flat or developable island unrolls without a cut: what it crushes is
    // the relax's to open, and it is never cut for it.
    const std::vector<double> turn = IslandTurnBounds(mesh, hem, candidates);
    std::vector<uint32_t> tried;
    for (size_t c = 0; c < candidates.size(); ++c)
        if (turn[c] >= kLeastTurn) tried.push_back(candidates[c]);
    // An island's tries read and write only its own corners and inner
    // edges, read the half-edges as they were before any try and give the
    // same bits on any team: the islands are tried in lanes, the largest on
    // most of the team (one by one, a 40k-wedge island's try held the team
    // while a small one's waited for it), and their reports joined in
    // island order.
    std::vector<CrushedCutReport> each(tried.size());
    WorkOnIslandsInLanesBySize(hem, tried, cancel, [&](size_t k) {
        if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested()) return;
        const uint32_t i = tried[k];
        IslandWedgeScratch scratch;
        // Each try builds the parts' structure: on a mesh of the island's
        // own polygons it costs the island, not the whole mesh.
        WorkOnIslandMesh(mesh, hem, i, [&](SharedMesh& m, const HalfEdgeMesh& h, uint32_t isl) {
            TryCrushedCuts(m, h, isl, crushing[i].crushed3D, least * total, scratch, cancel, each[k]);
        });
    }, kTryMostBesideLargest);
    for (const CrushedCutReport& r : each) {
        ++report.tried;
        report.edges += r.edges;
        report.islands += r.islands;
    }
    return report;
}

CrushedCutReport PartCrushedIslandAtOnce(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, uint32_t parts,
                                         double settle, double keptShare, const std::atomic<bool>* cancel,
                                         uint32_t mostParts) {
    CrushedCutReport report;
    mostParts = std::max(mostParts, kMostParts);
    parts = std::min(parts, mostParts);
    if (!mesh.positions || !mesh.loop_verts || mesh.seams.size() < mesh.E || island >= hem.islandCount || parts < 2)
        return report;
    const double before = MeasureIslandCrushing(mesh, hem, island, kCrushedRatio).crushed3D;
    if (!(before > 0.0)) return report;
    report.tried = 1;
    IslandWedgeScratch scratch;
    WorkOnIslandMesh(mesh, hem, island, [&](SharedMesh& m, const HalfEdgeMesh& h, uint32_t i) {
        const auto crushedNow = [&](const HalfEdgeMesh& in) {
            double c = 0.0;
            for (uint32_t j = 0; j < in.islandCount; ++j) c += MeasureIslandCrushing(m, in, j, kCrushedRatio).crushed3D;
            return c;
        };
        IslandCutTries tries(m, h, i, scratch, cancel);
        tries.AllowParts(mostParts);
        tries.PutBackAfterFirstRoundAbove(keptShare * before);
        const uint32_t set = tries.Try(
            [&] { return PartIslandAtOnce(m, h, i, parts); }, crushedNow, settle,
            [&](double now, const SharedMesh&, const HalfEdgeMesh&) { return now <= keptShare * before; }, before);
        report.edges += set;
        report.islands += set > 0 ? 1 : 0;
    });
    return report;
}

CrushedCutReport CutStretchedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double limit, double least,
                                     uint32_t maxWedges, const std::atomic<bool>* cancel,
                                     const std::vector<uint32_t>& onlyFaces, std::vector<uint32_t>* slitFaces,
                                     uint32_t newLayoutMostWedges, uint32_t slitMostWedges, bool lookAgain,
                                     uint32_t bigIslandWedges, const StretchTailLook* tailLook) {
    CrushedCutReport report;
    if (!mesh.positions || !mesh.loop_verts || mesh.seams.size() < mesh.E) return report;
    const uint32_t I = hem.islandCount;
    std::vector<uint8_t> looked(I, onlyFaces.empty() ? 1 : 0);
    for (uint32_t f : onlyFaces)
        if (f < hem.faces.size() && hem.faces[f].island < I) looked[hem.faces[f].island] = 1;
    std::vector<size_t> stretched(I, 0), triangles(I, 0);
    // The tail's look keeps every island's energies for the layout's line.
    std::vector<std::vector<float>> energies(tailLook ? I : 0);
    // Each island's stretched faces as the survey found them: its try on a
    // mesh of its own, which measures the same triangles again first, takes
    // them instead (a million-face island: a tenth of a second of its lane).
    std::vector<std::vector<uint32_t>> surveyedFaces(I);
    // Whether an island may be taken for the share of the tail it holds,
    // whatever share of itself lies stretched (known only once the line is).
    const bool mayDominate = tailLook && tailLook->dominantTailShare <= 1.0;
    // Whether a big island may be taken for the share of the tail it holds,
    // or any island for how densely it holds it (known only once every
    // island is measured).
    const bool mayTakeBigHolder = tailLook && tailLook->bigHolderShare <= 1.0;
    const bool mayTakeDense = tailLook && tailLook->denseTailTimes > 0.0;
    // Whether the look takes only a big island holding the tail (where no
    // smaller island may be taken, see below).
    bool onlyBigHolders = false;
    // Whether a big island of `wedges` wedges the look takes for the share
    // of the tail it holds has the rest relaxed with its grounds (see the
    // tries): the look before the cuts for fill, up to kHolderMostBig times
    // the big bound.
    const auto restRelaxedOf = [&](size_t wedges) {
        return mayDominate && wedges > bigIslandWedges && double(wedges) <= kHolderMostBig * double(bigIslandWedges);
    };
    // The layout's worst percent by count, which the tail's line starts.
    constexpr double kWorstShare = 0.01;
    // The share of its own triangles stretched past which the tail's look
    // leaves an island of `wedges` wedges.
    const auto ownShareOf = [&](size_t wedges) {
        return wedges > tailLook->largeWedges ? tailLook->largeOwnShare : tailLook->mostOwnShare;
    };
    // The islands' measure takes the first part of the span, each island
    // moving it by its faces as it ends (at four million triangles half a
    // second, most of it the largest island's).
    std::optional<compute::ScopedWorkSpan> part(std::in_place, 0.0, kSurveyShare);
    {
        // The measure most of the survey's part, the line and the choice of
        // the islands to try (a good part of a second at four million
        // triangles on a busy machine) the rest.
        const compute::ScopedWorkSpan measuring(0.0, 0.7);
        compute::WorkCount measuredFaces(hem.faces.size());
        // Island i's triangles as measured into its figures.
        const auto take = [&](uint32_t i, const std::vector<double>& energy, const std::vector<uint32_t>& faceOf) {
            (void)measuredFaces.Add(hem.GetIslandFaces(i).size());
            triangles[i] = energy.size();
            if (tailLook) energies[i].assign(energy.begin(), energy.end());
            if (!looked[i]) return;
            for (double e : energy) stretched[i] += e > limit ? 1 : 0;
            std::vector<uint32_t>& faces = surveyedFaces[i];
            for (size_t t = 0; t < energy.size(); ++t)
                if (energy[t] > limit && faceOf[t] != HalfEdgeMesh::INVALID_INDEX) faces.push_back(faceOf[t]);
            std::sort(faces.begin(), faces.end());
            faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
        };
        const auto measure = [&](uint32_t i) {
            std::vector<double> energy;
            std::vector<uint32_t> faceOf;
            StretchOfTriangles(mesh, hem, {i}, energy, faceOf);
            take(i, energy, faceOf);
        };
        // The islands of many of the measure's pieces are measured on the
        // whole team, all their pieces side by side, each island at its own
        // scale; inside the loop over the islands one held one thread (a
        // 1M-face island of a 3.8M-triangle mesh: a third of a second while
        // the rest of the team waited).
        const auto measureWithin = [&](size_t fromWedges, size_t toWedges) {
            std::vector<uint32_t> small;
            std::vector<std::vector<uint32_t>> large;
            for (uint32_t i = 0; i < I; ++i) {
                const size_t wedges = hem.GetIslandWedges(i).size();
                if (wedges > maxWedges || wedges <= fromWedges || wedges > toWedges) continue;
                if (hem.GetIslandFaces(i).size() >= kPiecesMeasureFaces)
                    large.push_back({i});
                else
                    small.push_back(i);
            }
            // The larger islands first, so that the loop does not end on one
            // (each island's figures are its own, whatever the order).
            std::stable_sort(small.begin(), small.end(), [&](uint32_t a, uint32_t b) {
                return hem.GetIslandFaces(a).size() > hem.GetIslandFaces(b).size();
            });
            if (!large.empty()) {
                std::vector<std::vector<double>> energyOf;
                std::vector<std::vector<uint32_t>> facesOf;
                StretchOfGroups(mesh, hem, large, energyOf, facesOf);
                // Each island's figures are its own.
                plyra::platform::TeamAllocationFailure outOfMemory;
                JobParallel(0, large.size() > 1, [&] {
#pragma omp for schedule(dynamic, 1)
                    for (int64_t k = 0; k < int64_t(large.size()); ++k) outOfMemory.Run([&] {
                        take(large[size_t(k)][0], energyOf[size_t(k)], facesOf[size_t(k)]);
                    });
                });
                outOfMemory.ThrowIfRanOut();
            }
            plyra::platform::TeamAllocationFailure outOfMemory2;
            JobParallel(0, small.size() > 1, [&] {
#pragma omp for schedule(dynamic, 1)
                for (int64_t k = 0; k < int64_t(small.size()); ++k) outOfMemory2.Run([&] {
                    measure(small[size_t(k)]);
                });
            });
            outOfMemory2.ThrowIfRanOut();
        };
        if (!tailLook) {
            measureWithin(0, SIZE_MAX);
        } else {
            // The islands the look may take first: when none of them has the
            // stretched triangles asked even of the fewer triangles counted
            // so far, none is tried whatever the line, and the larger islands
            // (most of a million-triangle mesh) are not measured for it; nor
            // is a big island then taken for the tail it holds (measured for
            // that alone, the big islands of a 3.8M-triangle body cost the
            // look after the cuts for fill a second under load). Nor is one
            // that could hold the tail densely short of the count unless as
            // many of its own triangles lie above the look's least line as it
            // would hold above the tail's.
            measureWithin(0, bigIslandWedges);
            size_t counted = 0;
            for (size_t t : triangles) counted += t;
            bool any = false;
            for (uint32_t i = 0; i < I && !any; ++i) {
                const double over = double(stretched[i]);
                const bool mayBeTaken = looked[i] && over >= double(tailLook->leastCount) &&
                                        over > tailLook->leastOwnShare * double(triangles[i]) &&
                                        (over <= ownShareOf(hem.GetIslandWedges(i).size()) * double(triangles[i]) ||
                                         mayDominate);
                if (!mayBeTaken) continue;
                any = over >= tailLook->countShare * least * double(counted);
                if (!any && mayTakeDense) {
                    const double denseLine = std::max(tailLook->leastLine, tailLook->denseLeastLine);
                    size_t aboveLeast = 0;
                    for (float e : energies[i]) aboveLeast += double(e) > denseLine ? 1 : 0;
                    any = double(aboveLeast) >= tailLook->denseTailTimes * kWorstShare * double(triangles[i]);
                }
            }
            // A big island the look before the cuts for fill may take for
            // the share of the tail it holds can have few triangles past the
            // limit: which one holds the tail is known only once every
            // island is measured. Where no smaller island may be taken, only
            // such a holder is, and the big islands are measured only where
            // one of them is of a size it takes.
            bool holderSized = false;
            for (uint32_t i = 0; i < I && !holderSized; ++i) {
                const size_t wedges = hem.GetIslandWedges(i).size();
                holderSized = looked[i] && wedges <= maxWedges && restRelaxedOf(wedges);
            }
            if (!any && !holderSized) return report;
            onlyBigHolders = !any;
            measureWithin(bigIslandWedges, SIZE_MAX);
        }
    }
    size_t total = 0;
    for (size_t t : triangles) total += t;
    // An island (or a part of one slit) with `over` of its `tris` triangles
    // stretched is tried when they are enough of all the islands' and, on
    // a big island, of its own. A part stretched through is tried at a
    // share of that count (see kThroughCount).
    // `own`: an island of the mesh, not a part of one slit.
    auto worthATry = [&](size_t over, size_t tris, size_t wedges, bool own) {
        const double share = own ? kBigGroundsShare : kBigStretchedShare;
        const bool through = !own && double(over) >= kBigStretchedShare * double(tris);
        return double(over) > (through ? kThroughCount : 1.0) * least * double(total) && wedges <= maxWedges &&
               (wedges <= bigIslandWedges || double(over) >= share * double(tris));
    };
    // The caller's second round looks at the parts of islands slit.
    const bool partsOfSlit = !onlyFaces.empty();
    std::vector<uint32_t> candidates;
    // The tail's look: the line, and each island's triangles above it.
    double tailLine = 0.0;
    std::vector<size_t> holds;
    // The dense horns a look that takes dominant holders took: their tail's
    // grounds are parted off before any slit (crushed_cuts.h), ascending.
    std::vector<uint32_t> denseFirst;
    if (tailLook) {
        // The line by count over every island measured, each at its own
        // scale; the triangles above it per island.
        const WorstPercentLine<float> measured = WorstPercentLineOf<float>(
            energies.size(), [&](size_t i) { return std::span<const float>(energies[i]); });
        // Below the look's least line no island is tried (crushed_cuts.h).
        const float line = measured.any ? measured.line : 0.0f;
        if (measured.any && double(line) >= tailLook->leastLine) {
            tailLine = double(line);
            (void)compute::ReportWorkDone(0.75);
            holds.assign(I, 0);
            size_t tail = 0;
            for (uint32_t i = 0; i < I; ++i) {
                for (float e : energies[i]) holds[i] += e > line ? 1 : 0;
                tail += holds[i];
            }
            // An island with the full count asked had the tries of its
            // count already, or had its slit kept and its parts looked at:
            // tried again here, laid out anew, it came back as stretched as
            // it was (a character's 37k-triangle torso half, slit held and
            // left with 235 stretched where 207 are asked: 232 after 1.5 s).
            const double asked = least * double(total);
            // Whether island i holds the tail `denseTailTimes` as densely
            // (a triangle) as the layout.
            const auto denseTail = [&](uint32_t i) {
                return tailLook->denseTailTimes > 0.0 && tailLine >= tailLook->denseLeastLine && triangles[i] > 0 &&
                       double(holds[i]) * double(total) >=
                           tailLook->denseTailTimes * double(tail) * double(triangles[i]);
            };
            // The fewest islands that together hold half the tail, the
            // larger holders first (the lower index first among equals).
            std::vector<uint8_t> holder(I, 0);
            if (mayTakeBigHolder) {
                std::vector<uint32_t> order(I);
                for (uint32_t i = 0; i < I; ++i) order[i] = i;
                std::stable_sort(order.begin(), order.end(),
                                 [&](uint32_t x, uint32_t y) { return holds[x] > holds[y]; });
                size_t held = 0;
                for (size_t k = 0; k < order.size() && 2 * held < tail; ++k) {
                    holder[order[k]] = 1;
                    held += holds[order[k]];
                }
            }
            for (uint32_t i = 0; i < I; ++i) {
                const size_t wedges = hem.GetIslandWedges(i).size();
                const double over = double(stretched[i]);
                // A big island holding the tail (crushed_cuts.h).
                if (wedges > bigIslandWedges) {
                    const bool restRelaxed = restRelaxedOf(wedges);
                    if (looked[i] && holder[i] && holds[i] > 0 && wedges <= maxWedges &&
                        double(holds[i]) >= tailLook->bigHolderShare * double(tail) &&
                        tailLine >= (restRelaxed ? kRestRelaxedLeastLine : kBigHolderLeastLine) &&
                        (restRelaxed || !onlyBigHolders))
                        candidates.push_back(i);
                    continue;
                }
                // Stretched over more of itself than the look takes, and not
                // the tail's dominant holder: a dense horn the look before
                // the cuts for fill takes all the same (crushed_cuts.h).
                const bool ownShareHolds = over <= ownShareOf(wedges) * double(triangles[i]) ||
                                           double(holds[i]) >= tailLook->dominantTailShare * double(tail);
                const bool denseHorn = !ownShareHolds && mayDominate && wedges > tailLook->largeWedges &&
                                       over <= tailLook->denseMostOwnShare * double(triangles[i]) && denseTail(i);
                if (!onlyBigHolders && looked[i] && holds[i] > 0 &&
                    double(holds[i]) >= tailLook->tailShare * double(tail) &&
                    (over >= tailLook->countShare * asked || denseTail(i)) && over <= asked &&
                    over >= double(tailLook->leastCount) &&
                    over > tailLook->leastOwnShare * double(triangles[i]) && (ownShareHolds || denseHorn) &&
                    wedges <= maxWedges) {
                    candidates.push_back(i);
                    if (denseHorn) denseFirst.push_back(i);
                }
            }
        }
        energies = {};
    } else {
        for (uint32_t i = 0; i < I; ++i)
            if (worthATry(stretched[i], triangles[i], hem.GetIslandWedges(i).size(), !partsOfSlit))
                candidates.push_back(i);
    }
    (void)compute::ReportWorkDone(0.85);
    const std::vector<uint8_t> turns = IslandTurnsAtLeast(mesh, hem, candidates, kLeastTurn);
    (void)compute::ReportWorkDone(1.0);
    std::vector<uint32_t> tried;
    for (size_t c = 0; c < candidates.size(); ++c)
        if (turns[c]) tried.push_back(candidates[c]);
    const size_t T = tried.size();
    const auto heldOf = [&](uint32_t i) -> size_t { return i < holds.size() ? holds[i] : 0; };
    const auto partsOffFirst = [&](uint32_t i) {
        return std::binary_search(denseFirst.begin(), denseFirst.end(), i);
    };
    std::vector<uint32_t> set(T, 0);
    // An island's try reads and writes only its own corners and inner
    // edges, and reads the half-edges as they were before any try: the
    // islands are tried side by side and the results joined in island
    // order. Returns the seam flags of the try kept (0: all put back).
    // `again`: the island is a part of one whose slit was kept.
    // `ownMesh`: no other work reads or writes `m` meanwhile, so it may be
    // copied for tries side by side.
    // `spare`: `h` itself, over every polygon of an island on a mesh of its
    // own, which the caller gives up: a part-off makes it its parts'
    // structure instead of building one beside it, and when that try is
    // kept leaves it so, matching the seams, with `*partsLeft` set.
    // `surveyed`: the island's stretched triangles, their faces (of `m`)
    // and the triangles measured, as the survey found them on the same
    // triangles in the same order; null: measured here.
    struct Surveyed {
        size_t over = 0, measured = 0;
        std::vector<uint32_t> faces;
    };
    auto tryOn = [&](SharedMesh& m, const HalfEdgeMesh& h, uint32_t i, bool again, bool ownMesh,
                     HalfEdgeMesh* spare = nullptr, bool* partsLeft = nullptr,
                     Surveyed* surveyed = nullptr, StretchMemo* keptMemo = nullptr,
                     size_t aboveLine = 0, bool partOffFirst = false) -> uint32_t {
        std::vector<uint32_t> faces;
        size_t measured = 0;
        // The measures before the tries (a few hundred milliseconds at a
        // million faces) take the first part of the span, the tries the rest.
        std::optional<compute::ScopedWorkSpan> tryPart(std::in_place, 0.0, kMeasuresShare);
        double before = 0.0;
        if (surveyed) {
            before = double(surveyed->over);
            measured = surveyed->measured;
            faces = std::move(surveyed->faces);
        } else {
            before = double(CountStretched(m, h, {i}, limit, &faces, &measured, true));
        }
        const StretchTail tailBefore{size_t(before), again ? MeasureStretchTail(m, h, {i}, limit).beyond : 0.0};
        // A big island the tail's look takes holds the layout's tail: its
        // grounds are those above the tail's line, which may lie mostly
        // below the limit, and it is judged by them.
        const bool byLine = tailLook && aboveLine > 0 && h.GetIslandWedges(i).size() > bigIslandWedges;
        if (byLine) {
            faces.clear();
            (void)CountStretched(m, h, {i}, tailLine, &faces);
        }
        const std::vector<std::vector<uint32_t>> grounds = CrowdedGrounds(h, faces, kMostSlits);
        IslandWedgeScratch scratch;
        IslandCutTries tries(m, h, i, scratch, cancel);
        const double firstRoundMost = tailLook ? kTailFirstRoundMost * before : HUGE_VAL;
        tries.PutBackAfterFirstRoundAbove(firstRoundMost);
        tryPart.reset();
        tryPart.emplace(kMeasuresShare, 1.0);
        // A slit from the border to the most curved corner of each stretched
        // ground, kept when it leaves at most kStretchKept of the stretched
        // triangles; when it is put back, one to each ground's deepest
        // corner is tried instead (a ground stretched along its length
        // opens along a slit through it).
        // When both are put back, the same two slits are tried again from
        // the island's own layout held: the relax opens the slit from where
        // the island's relax left it, where a new layout of a curved island
        // starts stretched again (a 3,390-triangle island with 91 stretched
        // triangles came back from its new layouts with 102 and 110, and
        // held with 27).
        using Start = IslandCutTries::Start;
        const size_t wedges = h.GetIslandWedges(i).size();
        const double againAbove = wedges > kAgainLeastWedges ? kMendRoseMost : HUGE_VAL;
        tries.RelaxAgainAfterMendingAbove(againAbove);
        // The parts are measured after the layout and after each relax
        // round: the rest a part-off holds reads as it did.
        StretchMemo ownMemo;
        StretchMemo& memo = keptMemo ? *keptMemo : ownMemo;
        auto stretchedNow = [&](const HalfEdgeMesh& parts) {
            return double(CountStretched(m, parts, AllIslands(parts), limit, nullptr, nullptr, false, &memo));
        };
        // `aboveLine`: the island's triangles above the tail's line, for a
        // try of the tail's look.
        auto fewer = [&, again, aboveLine](double now, const SharedMesh& on, const HalfEdgeMesh& parts) {
            if (byLine)
                return double(CountStretched(on, parts, AllIslands(parts), tailLine)) <=
                       kStretchKept * double(aboveLine);
            const double beyond = again ? MeasureStretchTail(on, parts, AllIslands(parts), limit).beyond : 0.0;
            const StretchTail after{size_t(now), beyond};
            if (StretchCutHolds(tailBefore, after, again)) return true;
            return tailLook && aboveLine > 0 &&
                   double(CountStretched(on, parts, AllIslands(parts), tailLine)) <=
                       tailLook->tailKept * double(aboveLine);
        };
        const bool big = wedges > bigIslandWedges;
        if (big) tries.RelaxWhileFallingTo(kBigRoundFall);
        // Above `slitMostWedges` the grounds are parted off instead, laid
        // out anew on their own, the rest of the island held (see the
        // header).
        // So is a big island stretched only in a few grounds (below
        // kBigStretchedShare), which the bound above would not try at all.
        const bool fewGrounds = big && !again && before < kBigStretchedShare * double(measured);
        // A big island the look before the cuts for fill takes has its
        // grounds above the line parted off, the rest relaxed with them:
        // held, it keeps the area distortion the grounds left about them and
        // holds the next percent of the tail instead (a figure split in four
        // twice, a 146k-triangle back island holding 7,599 of the layout's
        // 8,320 worst: held, 268 above the line, the island's mean 4.50 ->
        // 4.35 and the mesh's p99 5.92 -> 5.45; relaxed with them 69, 4.07
        // and 4.47).
        const bool restRelaxed = byLine && restRelaxedOf(wedges);
        // So does one of up to kHolderMostBig times the big bound the look
        // after those cuts takes, but from its own layout held only, and in
        // fewer passes (kHeldRestRelaxedPasses): those cuts chose from the
        // island's box, which a new layout would turn, and the rest laid out
        // anew was put back where the held one was kept (a character
        // subdivided three times, its 155k-triangle island holding 2,614 of
        // the layout's 6,308 worst: held, its rest kept 5,038 of the mesh's
        // last worst percent at an own p99 of 5.99, the mesh's p99 5.29;
        // relaxed with the grounds the mesh's 4.93 and its fill 0.684 ->
        // 0.693, for 0.25-0.5 s more of the look at 4 threads, where the new
        // layout tried first took 1 s more).
        const bool heldRelaxed = byLine && !mayDominate && wedges > bigIslandWedges &&
                                 double(wedges) <= kHolderMostBig * double(bigIslandWedges);
        if (wedges > slitMostWedges || fewGrounds || byLine) {
            std::vector<uint32_t> partedOff;
            const uint32_t rings = big && wedges <= slitMostWedges ? kFewGroundsRings : kGroundRings;
            // The rest relaxed with them gets one round: a round over the
            // whole of a big island costs seconds, and the first one brings
            // the island's count above the line down most of the way (an
            // armour-plated figure's 146k-triangle back island: 7,599 -> 37
            // in the first round, 116 after the second, which the relax
            // still took for a fall of its energy; 2.0 s a round at 4
            // threads). Where the relax leaves a part's sides too close,
            // they are parted where they lie, and any other fault puts the
            // try back rather than have the mending cut and lay out anew a
            // rest of a few hundred thousand faces.
            if (restRelaxed || heldRelaxed) {
                // One round, judged by the line after it: the count past the
                // limit, which the first round's bound reads, is not what
                // such a try lowers (a horse-like figure's 79k-wedge island:
                // 33 past the limit, 5,428 above the line; its rest laid out
                // anew, 138 and 837, where held and relaxed 114 and 1,230).
                tries.PutBackAfterFirstRoundAbove(HUGE_VAL);
                tries.RelaxAtMostRounds(kRestRelaxedRounds);
                tries.PartCloseSidesOrPutBack();
                tries.RelaxLoosely();
                if (heldRelaxed) tries.RelaxPassesARound(kHeldRestRelaxedPasses);
            }
            if (restRelaxed) {
                // The rest is laid out anew first, its holes opened to its
                // border: held, it keeps the shape the grounds gave it, and
                // one round took the figure's rest to a mean of 4.26 with
                // 483 above the line (the mesh's p99 4.95), where laid out
                // anew it came to 155 (p99 4.50). It is kept where it leaves
                // at most kRestAnewKept of the island's count above the
                // line: a lion's head's 199k-triangle island, laid out anew,
                // still had 2,401 of its 8,199 there, and held and relaxed
                // 285 (the mesh's p99 4.75 against 4.63).
                // The try takes the island's structure as its parts' and,
                // put back, leaves it rebuilt for the held try below.
                std::vector<uint32_t> opened;
                tries.GiveBuiltBackWhenPutBack(true);
                const uint32_t anew = tries.Try(
                    [&] { return PartGroundsOff(m, h, i, grounds, rings, opened, spare, false, nullptr, true); },
                    stretchedNow, 0.0,
                    [&](double, const SharedMesh& on, const HalfEdgeMesh& parts) {
                        return double(CountStretched(on, parts, AllIslands(parts), tailLine)) <=
                               kRestAnewKept * double(aboveLine);
                    },
                    0.01 * tries.Area3D(), Start::Anew, {}, spare);
                tries.GiveBuiltBackWhenPutBack(false);
                if (anew > 0) {
                    if (partsLeft) *partsLeft = spare && spare->islandCount > 0;
                    return anew;
                }
                // (A structure the cut could not rebuild is no island's.)
                if (spare && spare->islandCount == 0) return 0;
            }
            RestVerdict restClear;
            tries.TakeHeldVerdictFrom(&restClear);
            const uint32_t kept = tries.Try(
                [&] { return PartGroundsOff(m, h, i, grounds, rings, partedOff, spare, true, &restClear); },
                stretchedNow, 0.0, fewer, 0.01 * tries.Area3D(),
                restRelaxed || heldRelaxed ? Start::RestRelaxed : Start::RestHeld,
                partedOff, spare);
            tries.TakeHeldVerdictFrom(nullptr);
            if (partsLeft) *partsLeft = spare && kept > 0 && spare->islandCount > 0;
            return kept;
        }
        // A part of a big island slit is stretched where the slit left its
        // densest grounds no room (a character's 102k-wedge torso part:
        // 25k of its 28k stretched triangles in 3 % of its area, about its
        // claws), and a new layout of the whole part came out unsound. Its
        // grounds are parted off first and laid out on their own, the rest
        // as the slit left it, then all relaxed together: the rest, freed
        // of the grounds, loses the area distortion the slit's relax left
        // (held alone its mean stayed at 5.2, the mesh's at 4.37; relaxed
        // with them the mesh's came to 4.12). The grounds so parted off are
        // small, and get the further look below.
        if (big && again) {
            std::vector<uint32_t> parted;
            const uint32_t set =
                tries.Try([&] { return PartGroundsOff(m, h, i, grounds, kGroundRings, parted); }, stretchedNow, 0.0,
                          fewer, 0.01 * tries.Area3D(), Start::RestRelaxed, parted);
            if (set > 0) return set;
        }
        const Start held = wedges <= kOpenedMostWedges ? Start::HeldOpened : Start::Held;
        // An island the tail's look takes was most often tried already,
        // asked the full count or as a part of an island slit, and put
        // back: it gets the new layouts only, which is where its tries were
        // kept, and they run beside one another (a character's 19k-wedge
        // torso half, four tries put back in turn: 9 s).
        const bool anewOnly = tailLook && !big && wedges <= newLayoutMostWedges;
        // The island's grounds above the tail's line parted off with twice
        // a part-off's rings, the rest held (see below).
        // `keep` judges the parted layout as a try's keep does.
        const auto partTailGroundsOff = [&](auto&& keep) -> uint32_t {
            std::vector<uint32_t> above;
            (void)CountStretched(m, h, {i}, tailLine, &above);
            std::vector<std::vector<uint32_t>> tailGrounds = CrowdedGrounds(h, above, kPartedOffGrounds);
            if (tailGrounds.empty()) return 0;
            std::vector<uint32_t> parted;
            return tries.Try([&] { return PartGroundsOff(m, h, i, tailGrounds, kTailGroundRings, parted); },
                             stretchedNow, 0.0, keep, 0.01 * tries.Area3D(), Start::RestHeld, parted);
        };
        // An island the look took for how densely it holds the tail, short
        // of the count asked, gets only that part-off (crushed_cuts.h).
        if (tailLook && !big && aboveLine > 0 && before < tailLook->countShare * least * double(total))
            return partTailGroundsOff(fewer);
        // A dense horn the look before the cuts for fill took gets only the
        // part-off of its tail's grounds, kept where it leaves at most
        // kDenseHornKept of its triangles above the line (crushed_cuts.h).
        if (partOffFirst) {
            if (!tailLook || big || aboveLine == 0) return 0;
            return partTailGroundsOff([&](double, const SharedMesh& on, const HalfEdgeMesh& parts) {
                return double(CountStretched(on, parts, AllIslands(parts), tailLine)) <=
                       kDenseHornKept * double(aboveLine);
            });
        }
        std::vector<Start> starts;
        if (wedges <= newLayoutMostWedges) starts.push_back(Start::Anew);
        if (!anewOnly) starts.push_back(held);
        std::vector<SlitEnd> ends{SlitEnd::MostCurved, SlitEnd::Deepest};
        // A big island's tries cost seconds each (a relax round of a
        // 101k-wedge island 2-7 s): it gets one try a look, the slit to the
        // most curved corners. The island itself is slit held, where the
        // flattening of 200k triangles came out unsound; a part of one slit
        // so is laid out anew, where held it starts from what the first
        // try's relax could not open (on a 102k-wedge part the relax
        // brought its sides together and the mending laid it out anew at
        // three times the stretch, 22 s to be put back).
        if (big) {
            starts.assign(1, again && wedges <= newLayoutMostWedges ? Start::Anew : held);
            ends.resize(1);
        }
        std::vector<std::pair<Start, SlitEnd>> plans;
        for (Start start : starts)
            for (SlitEnd end : ends) plans.emplace_back(start, end);
        // The tries in order, the first kept one wins. For a part of an
        // island slit, where the lane has threads to spare, the next ones
        // run beside the first on copies of the island's mesh as it is, one
        // thread each (a try's relax factors its matrix on one): a try's
        // result depends on the island alone, so the first one kept is the
        // one tried in turn. A part's tries are often all put back (a
        // character's torso half, 20k wedges: four tries, 9 s on a lane of
        // three threads, two of them idle); an island's first try is most
        // often kept, and tries beside it only took threads and memory from
        // it (a 239k-triangle mesh: 4.1 s -> 6.5 s, 250 MB more).
        const bool beside =
            (again || tailLook) && ownMesh && plans.size() > 1 && !omp_in_parallel() && omp_get_max_threads() > 1;
        const SharedMesh asItIs = beside ? m : SharedMesh{};
        std::vector<std::unique_ptr<SharedMesh>> copies(plans.size());
        std::vector<uint32_t> kept(plans.size(), 0);
        const std::thread::id here = std::this_thread::get_id();
        // Tries beside one another share the part the tries take in turn as
        // items of a tally, each moving the bar by its own work. Each on
        // its part in turn, the bar stood at the top of the last one's
        // reports while the earlier ones worked below it unseen (a try's
        // relax of a 20k-wedge part: 2-5 s of a still bar).
        std::optional<compute::ScopedWorkSpan> triesPart;
        if (beside) {
            triesPart.emplace(0.0, IslandCutTries::TryFrom(int(plans.size())));
            tries.ReportOnWholeSpan();
        }
        // Each end's slits are found once for every start (and for tries
        // beside one another, on the first thread to ask): they read the
        // island, never its seams or UVs. Where each ground's most curved
        // corner is its deepest too, both ends cut the same slits, and a
        // start's second try would only repeat its first, put back: it cuts
        // nothing instead (a character's 19k-wedge torso half, laid out
        // anew: two tries alike, 1.5 s each).
        std::array<std::vector<std::vector<uint32_t>>, 2> slitPaths;
        std::array<std::once_flag, 2> slitPathsFound;
        const auto pathsTo = [&](SlitEnd end) -> const std::vector<std::vector<uint32_t>>& {
            const size_t e = end == SlitEnd::MostCurved ? 0 : 1;
            std::call_once(slitPathsFound[e],
                           [&] { slitPaths[e] = SlitPathsToWorstCones(m, h, i, grounds, kLeastTurn, end); });
            return slitPaths[e];
        };
        const auto cutTo = [&](SharedMesh& on, SlitEnd end) -> uint32_t {
            const std::vector<std::vector<uint32_t>>& paths = pathsTo(end);
            if (end != SlitEnd::MostCurved && paths == pathsTo(SlitEnd::MostCurved)) return 0;
            return SetPathSeams(on, h, paths);
        };
        const size_t first = FirstHeldInOrder(plans.size(), [&](size_t k, const std::atomic<bool>* stop) {
            const auto [start, end] = plans[k];
            if (std::this_thread::get_id() == here) {
                kept[k] = tries.Try([&] { return cutTo(m, end); }, stretchedNow, 0.0, fewer, 0.01 * tries.Area3D(),
                                    start);
                return kept[k] > 0;
            }
            copies[k] = std::make_unique<SharedMesh>(asItIs);
            SharedMesh& on = *copies[k];
            IslandWedgeScratch own;
            IslandCutTries attempt(on, h, i, own, stop);
            attempt.ReportOnWholeSpan();
            attempt.PutBackAfterFirstRoundAbove(firstRoundMost);
            attempt.RelaxAgainAfterMendingAbove(againAbove);
            kept[k] = attempt.Try([&] { return cutTo(on, end); },
                                  [&](const HalfEdgeMesh& parts) {
                                      return double(CountStretched(on, parts, AllIslands(parts), limit));
                                  },
                                  0.0, fewer, 0.01 * attempt.Area3D(), start);
            return kept[k] > 0;
        }, beside, beside);
        triesPart.reset();
        // A part of an island slit whose every slit was put back may hold a
        // ground no slit opens: a horn left in a character's torso half
        // (its tip at energies in the hundreds, 1,346 triangles past the
        // limit; each slit left 1,139 to 2,605). Its largest grounds are
        // parted off with their rings and laid out anew, the rest held
        // (508 left, and the horn a part of its own for the next pass).
        // More grounds parted off lay the rest out worse, and cut longer
        // seams (all eight: 1,237 left).
        if (first >= plans.size() && again && !big && grounds.size() > 0) {
            std::vector<std::vector<uint32_t>> largest(grounds.begin(),
                                                       grounds.begin() + int64_t(std::min(grounds.size(), kPartedOffGrounds)));
            std::vector<uint32_t> parted;
            const uint32_t set = tries.Try([&] { return PartGroundsOff(m, h, i, largest, kGroundRings, parted); },
                                           stretchedNow, 0.0, fewer, 0.01 * tries.Area3D(), Start::RestHeld, parted);
            const size_t faces = h.GetIslandFaces(i).size();
            const uint32_t pieces = uint32_t((faces + kPartedThroughFaces - 1) / kPartedThroughFaces);
            if (set > 0 || before < kPartedThroughShare * double(measured) || pieces < 2) return set;
            return tries.Try([&] { return PartIslandAtOnce(m, h, i, pieces); }, stretchedNow, 0.0, fewer,
                             0.01 * tries.Area3D(), Start::Anew);
        }
        // An island the tail's look takes whose every slit was put back, or
        // whose grounds hold too little turn for one, is most often
        // stretched along a border that runs across a curved place (an
        // animal's ear tip, its island's border across it: 374 triangles
        // past the limit in one ground holding a quarter radian of turn, so
        // neither slit cut anything; slit regardless of the turn, its slits
        // of 8 and 2 edges left the island's p99 at 6.11 against 6.17, where
        // its neighbours lay at 4.2). Its grounds above the tail's line are
        // parted off with twice the rings, the rest held: the band of milder
        // stretch about the worst triangles goes with them (four rings about
        // the grounds past the limit left the island's p99 at 5.16, and the
        // mesh's 4.80; these, 4.33 against 4.15 for the mesh it was
        // subdivided from).
        if (first >= plans.size() && tailLook && !big && aboveLine > 0) return partTailGroundsOff(fewer);
        if (first >= plans.size()) return 0;
        // A try kept beside the first: the island's mesh was put back by
        // the tries before it.
        if (copies[first]) tries.TakeIsland(*copies[first]);
        return kept[first];
    };
    // The further look at an island whose slit was kept, taken on its own
    // mesh as soon as its try ends: the islands laid out quickly no longer
    // wait for the slowest one's try before theirs (at 239k triangles the
    // further look at one island took 2 s after a 5 s try of another). It
    // is what a look over the islands built again from the new seams would
    // do: its parts are measured, picked and tried by the same rules, at the
    // share of the triangles counted before the slits. That share holds
    // only when every slit island's parts are counted as the island was (a
    // part above `maxWedges` is not counted): otherwise, or where an
    // island's look cannot be taken on its own, every look is taken back
    // and the slit islands are listed for the caller's look instead.
    struct Again {
        IslandSubmesh own;
        std::vector<float> uvs;      // the island's UVs and seams after its kept try
        std::vector<uint8_t> seams;
        size_t triangles = 0;        // the parts' triangles as a look over them counts them
        uint32_t islands = 0, edges = 0;
        bool taken = false;
        // `own.hem` is the kept try's parts, matching the seams: the look
        // takes it instead of a build (a fifth of a 200k-face island's try).
        bool partsLeft = false;
        // The try's measures' memo, for the look's measures of the same parts.
        StretchMemo memo;
    };
    std::vector<Again> again(lookAgain && slitFaces ? T : 0);
    auto lookAgainAt = [&](Again& a) {
        SharedMesh& m = a.own.mesh;
        a.uvs = m.uvs;
        a.seams = m.seams;
        HalfEdgeMesh parts;
        if (a.partsLeft)
            parts = std::move(a.own.hem);
        else if (!parts.Build(m, {}, false, 0.001f))
            return;
        const uint32_t J = parts.islandCount;
        std::vector<size_t> over(J, 0), tris(J, 0);
        {
            // The parts side by side, each at its own scale: one after
            // another, a rest of 190k faces and its few grounds each spread
            // a few pieces over the lane.
            std::vector<std::vector<uint32_t>> measured;
            for (uint32_t j = 0; j < J; ++j)
                if (parts.GetIslandWedges(j).size() <= maxWedges) measured.push_back({j});
            std::vector<std::vector<double>> energyOf;
            std::vector<std::vector<uint32_t>> facesOf;
            StretchOfGroups(m, parts, measured, energyOf, facesOf, false, &a.memo);
            for (size_t q = 0; q < measured.size(); ++q) {
                const uint32_t j = measured[q][0];
                tris[j] = energyOf[q].size();
                a.triangles += energyOf[q].size();
                for (double e : energyOf[q]) over[j] += e > limit ? 1 : 0;
            }
        }
        std::vector<uint32_t> picked;
        for (uint32_t j = 0; j < J; ++j)
            if (worthATry(over[j], tris[j], parts.GetIslandWedges(j).size(), false)) picked.push_back(j);
        // The parts of a part whose try was kept are looked at once more, by
        // the same rules: a slit part can still be stretched where its own
        // slit left a ground (a character's claws, p99 9.40 -> 8.30), and
        // the grounds parted off a big part are small islands now. So are
        // the parts of those parts once more, and only those: a horn a
        // third slit parts off a character's torso half is a cone of its
        // own, stretched about its tip until it is slit too (998 wedges,
        // 370 triangles past the limit, 179 after).
        std::vector<uint8_t> slitFrom;
        for (int pass = 0; pass < kLookPasses && !picked.empty(); ++pass) {
            // Each pass has its own share of the look's span: a later
            // one's parts reporting on an earlier one's shares would move
            // the bar nowhere, and it stood seconds on a 104k character.
            const compute::ScopedWorkSpan passSpan(kLookPassFrom[pass], kLookPassFrom[pass + 1]);
            const std::vector<uint8_t> partTurns = IslandTurnsAtLeast(m, parts, picked, kLeastTurn);
            std::vector<uint32_t> turned;
            for (size_t c = 0; c < picked.size(); ++c)
                if (partTurns[c]) turned.push_back(picked[c]);
            const auto cancelled = [&] {
                return (cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested();
            };
            // A look cut short is not the look: the island as its try left it.
            const auto cutShort = [&] {
                m.uvs = a.uvs;
                m.seams = a.seams;
            };
            if (!turned.empty() && cancelled()) return cutShort();
            // A part's try reads and writes only its own corners and inner
            // edges: the parts are tried side by side, each on a mesh of its
            // own (the same bits as on the island's), and written back as
            // each ends. One after another, a pass's four 4k-8k-wedge parts
            // of a character's torso took 5 s on four of eight threads.
            std::vector<uint32_t> keptOf(turned.size(), 0);
            std::vector<IslandSubmesh> apart(turned.size() > 1 ? turned.size() : 0);
            bool sideBySide = !apart.empty();
            for (size_t q = 0; q < apart.size() && sideBySide; ++q)
                sideBySide = apart[q].Extract(m, parts, turned[q], false);
            if (sideBySide) {
                WorkOnIslandsInLanesBySize(parts, turned, cancel, [&](size_t q) {
                    if (cancelled()) return;
                    keptOf[q] = tryOn(apart[q].mesh, apart[q].hem, apart[q].island, true, true);
                    apart[q].WriteBack(m);
                    apart[q] = IslandSubmesh{};
                });
            } else {
                apart.clear();
                for (size_t q = 0; q < turned.size(); ++q) {
                    if (cancelled()) return cutShort();
                    const compute::ScopedWorkSpan part(double(q) / double(turned.size()),
                                                       double(q + 1) / double(turned.size()));
                    WorkOnIslandMesh(m, parts, turned[q], [&](SharedMesh& pm, const HalfEdgeMesh& ph, uint32_t pi) {
                        keptOf[q] = tryOn(pm, ph, pi, true, true);
                    });
                }
            }
            if (!turned.empty() && cancelled()) return cutShort();
            for (size_t q = 0; q < turned.size(); ++q) {
                a.islands += keptOf[q] > 0 ? 1 : 0;
                a.edges += keptOf[q];
                if (keptOf[q] == 0) continue;
                slitFrom.resize(parts.faces.size(), 0);
                for (uint32_t f : parts.GetIslandFaces(turned[q])) slitFrom[f] = 1;
            }
            picked.clear();
            if (pass + 1 >= kLookPasses || slitFrom.empty()) break;
            // The tries only cut seams and move UVs: the half-edges hold,
            // and only the welds, wedges and islands are made again.
            (void)parts.RebuildAfterSeams(m);
            if (parts.islandCount == 0) break;
            for (uint32_t j = 0; j < parts.islandCount; ++j) {
                const std::vector<uint32_t>& f = parts.GetIslandFaces(j);
                const size_t wedges = parts.GetIslandWedges(j).size();
                if (f.empty() || f.front() >= slitFrom.size() || !slitFrom[f.front()] || wedges > maxWedges)
                    continue;
                if (pass + 2 == kLookPasses && wedges > kLastPassMostWedges) continue;
                std::vector<double> energy;
                std::vector<uint32_t> faceOf;
                StretchOfTriangles(m, parts, {j}, energy, faceOf, false, &a.memo);
                size_t stretchedHere = 0;
                for (double e : energy) stretchedHere += e > limit ? 1 : 0;
                if (worthATry(stretchedHere, energy.size(), wedges, false)) picked.push_back(j);
            }
            // The next pass looks only at what this one slit: the parts
            // an earlier pass put back would come out the same.
            slitFrom.clear();
        }
        a.taken = true;
    };
    // The survey's measure of island `i` for its try on `own`, a copy in the
    // big mesh's order: where the copy's island lists the same faces in the
    // same order, its triangles are walked as the survey walked them (the
    // same corners, positions and UVs), and the measure would come out the
    // same; otherwise none, and the try measures.
    auto surveyedOnOwnMesh = [&](const IslandSubmesh& own, uint32_t i) -> std::optional<Surveyed> {
        if (!looked[i] || surveyedFaces[i].empty() || !own.ownPolys.empty()) return std::nullopt;
        const std::vector<uint32_t>& big = hem.GetIslandFaces(i);
        const std::vector<uint32_t>& mine = own.hem.GetIslandFaces(own.island);
        const std::vector<uint32_t>& polys = own.polys;
        if (mine.size() != big.size() || polys.size() != own.mesh.P) return std::nullopt;
        std::atomic<bool> same{std::is_sorted(polys.begin(), polys.end())};
        JobParallel(0, same.load() && big.size() >= kTeamMeasureFaces, [&] {
#pragma omp for schedule(static)
            for (int64_t q = 0; q < int64_t(big.size()); ++q) {
                const uint32_t f = mine[size_t(q)];
                if (f >= polys.size() || polys[f] != big[size_t(q)]) same.store(false, std::memory_order_relaxed);
            }
        });
        if (!same.load()) return std::nullopt;
        Surveyed out;
        out.over = stretched[i];
        out.measured = triangles[i];
        out.faces.reserve(surveyedFaces[i].size());
        for (uint32_t f : surveyedFaces[i]) {
            const auto at = std::lower_bound(polys.begin(), polys.end(), f);
            if (at == polys.end() || *at != f) return std::nullopt;
            out.faces.push_back(uint32_t(at - polys.begin()));
        }
        std::vector<uint32_t>().swap(surveyedFaces[i]);
        return out;
    };
    // Each try builds the parts' structure: on a mesh of the island's own
    // polygons it costs the island, not the whole mesh, and tries side by
    // side no longer hold one the size of the mesh each.
    auto tryIsland = [&](size_t k) {
        if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested()) return;
        // With a look to take the island always works on its own mesh (an
        // island of most of a small mesh too: the copy costs little there),
        // which gives the same bits as the big one.
        bool onOwnMesh = false;
        if (!again.empty()) {
            // A million faces copied and their structure built: half a second.
            const compute::ScopedWorkSpan copy(0.0, kOwnCopyShare);
            onOwnMesh = again[k].own.Extract(mesh, hem, tried[k], false, true);
        }
        if (onOwnMesh) {
            IslandSubmesh& own = again[k].own;
            {
                const compute::ScopedWorkSpan part(kOwnCopyShare, kOwnTryShare);
                // The island's structure is not read after its try.
                std::optional<Surveyed> surveyed = surveyedOnOwnMesh(own, tried[k]);
                set[k] = tryOn(own.mesh, own.hem, own.island, partsOfSlit, true, &own.hem, &again[k].partsLeft,
                               surveyed ? &*surveyed : nullptr, &again[k].memo, heldOf(tried[k]),
                               partsOffFirst(tried[k]));
            }
            if (set[k] > 0) {
                const compute::ScopedWorkSpan part(kOwnTryShare, 1.0);
                WidenLaneByEndedLanes();
                lookAgainAt(again[k]);
            }
            // What the measures kept of the island's geometry goes with them.
            again[k].memo = StretchMemo{};
            // Written back at the join when its look was taken.
            if (!again[k].taken) {
                own.WriteBack(mesh);
                own = IslandSubmesh{};
            }
            return;
        }
        WorkOnIslandMesh(mesh, hem, tried[k], [&](SharedMesh& m, const HalfEdgeMesh& h, uint32_t i) {
            // The big mesh is shared with the other islands' tries.
            set[k] = tryOn(m, h, i, partsOfSlit, &m != &mesh || T == 1, nullptr, nullptr, nullptr, nullptr,
                           heldOf(tried[k]), partsOffFirst(tried[k]));
        });
    };
    // A try's layout and relax give the same bits on any team: the islands
    // share the team by their faces, the largest island's lane the widest.
    // Islands of a new layout's size beside the largest get their share:
    // their further looks run their tries beside one another, a thread
    // each, and on two threads ran them in turn (a character's two
    // 20k-wedge islands on lanes of six threads and two: 13.4 s and 20.1 s;
    // on five and three 12.2 and 14.5 s). Two islands above that bound are
    // both parted off, a try whose steps on one thread (the copy, the
    // cut's rebuild, the checks) leave a wider lane less ahead: on a
    // 4M-triangle body (1M- and 844k-face islands) the lanes of six threads
    // and two ended at 1.63 s and 2.08 s, of four and four at 2.01 s and
    // 1.48 s, of five and three at 1.79 s and 1.84 s.
    size_t secondWedges = 0;
    {
        std::vector<size_t> sizes;
        for (uint32_t i : tried) sizes.push_back(hem.GetIslandFaces(i).size());
        const size_t largest = size_t(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
        for (size_t k = 0; k < T; ++k)
            if (k != largest) secondWedges = std::max(secondWedges, hem.GetIslandWedges(tried[k]).size());
    }
    part.reset();
    part.emplace(kSurveyShare, 1.0);
    // A lane whose island is done lends its threads to the tries still at
    // work: on a 1.66M-triangle character the try of a 653k-face island
    // ended at 2.7 s, and its four threads stood idle while a 550k-face one
    // on three and an 88k-face one on one went on to 4.4 s.
    WorkOnIslandsInLanesBySize(hem, tried, cancel, tryIsland, 0, secondWedges > newLayoutMostWedges, true);
    part.reset();
    bool looksHold = !again.empty();
    for (size_t k = 0; k < again.size() && looksHold; ++k)
        looksHold = set[k] == 0 || (again[k].taken && again[k].triangles == triangles[tried[k]]);
    // Each island writes its own corners and the inner edges its tries cut,
    // as its try's own write-back does in its lane: side by side.
    std::vector<size_t> written;
    for (size_t k = 0; k < again.size(); ++k)
        if (again[k].taken) written.push_back(k);
    JobParallel(0, written.size() > 1, [&] {
#pragma omp for schedule(dynamic, 1)
        for (int64_t q = 0; q < int64_t(written.size()); ++q) {
            Again& a = again[written[size_t(q)]];
            if (!looksHold) {
                a.own.mesh.uvs = std::move(a.uvs);
                a.own.mesh.seams = std::move(a.seams);
                a.taken = false;
            }
            a.own.WriteBack(mesh);
            a.own = IslandSubmesh{};
        }
    });
    for (size_t k = 0; k < T; ++k) {
        ++report.tried;
        report.edges += set[k];
        report.islands += set[k] > 0 ? 1 : 0;
        report.denseHorns += set[k] > 0 && partsOffFirst(tried[k]) ? 1 : 0;
        if (k < again.size() && again[k].taken) {
            report.islands += again[k].islands;
            report.edges += again[k].edges;
            continue;
        }
        if (set[k] > 0 && slitFaces) {
            const auto& f = hem.GetIslandFaces(tried[k]);
            slitFaces->insert(slitFaces->end(), f.begin(), f.end());
        }
    }
    return report;
}

}  // namespace vesk_uv
