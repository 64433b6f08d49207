#include "core/solvers/unwrap/island_guarantee.h"

#include <omp.h>

#include <Eigen/Core>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "core/base/carried_job.h"
#include "core/base/chunk_gather.h"
#include "core/base/spare_threads.h"
#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/flat_polygon.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/nearest_seed.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/spare_thread_team.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/crushed_cuts.h"
#include "core/solvers/unwrap/crushed_island_parted.h"
#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/face_runs.h"
#include "core/solvers/unwrap/flip_patch_cut.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/sliver_chain_lift.h"
#include "core/solvers/unwrap/sliver_order.h"
#include "core/solvers/unwrap/island_layout_box.h"
#include "core/solvers/unwrap/island_close_sides.h"
#include "core/solvers/unwrap/island_patch_relax.h"
#include "core/solvers/unwrap/island_patch_relayout.h"
#include "core/solvers/unwrap/island_patch_smoothing.h"
#include "core/solvers/unwrap/island_submesh.h"
#include "core/solvers/unwrap/island_team_split.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/unwrap/part_beside.h"
#include "core/solvers/unwrap/part_relax.h"
#include "core/solvers/unwrap/relax_in_turn.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_heap.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
static_assert(IslandGuaranteeOptions{}.largeIslandWedges == kUntangleMaxWedges,
              "the check takes large islands where the flattening stops untangling them");
// A cut part whose border crosses itself at no more places than this keeps
// its layout for the next cuts (see RightButForSidesTooClose).
constexpr uint32_t kMostKeptCrossings = 3;
// How many times along one run of cuts a part may keep a layout whose
// border crosses itself.
constexpr uint32_t kMostCrossingKeeps = 8;
// The most faces holding low triangles that a smoothing about them takes
// on (see SmoothAroundLowTriangles).
constexpr size_t kMostLowFacesSmoothed = 64;
// Triangles a raise of needles may turn over and still go on to mend.
constexpr uint32_t kMostTurnedFollowed = 16;
// Islands above this many faces are mended on the whole team.
constexpr size_t kTeamIslandFaces = 20000;
// A piece above this many faces, wrong only at a few turned-over
// triangles, has a patch this many rings about them cut off and laid out
// alone (CutPatchAboutFaces); a smaller piece is laid out anew in little
// time, and better than with a patch seam.
constexpr size_t kFlipPatchFromFaces = 50000;
constexpr uint32_t kFlipPatchMostFlips = 4;
constexpr uint32_t kFlipPatchRings = 6;
// Close border sides at most this many sides apart along the border loop
// enclose a notch of a few faces (see PartCloseNotchesWhereTheyLie).
constexpr uint32_t kNotchSides = 16;
// A part found sound keeps the structure of its step where that spans a
// mesh of at most this many faces (a few MB): its final check and move read
// it there, where a structure built over the parts' faces at the end cost a
// character's 10,000-face part a millisecond of its cuts' tail for 896
// faces (a build spans its mesh's loops and polygons). The part's faces,
// their order and its seams are those a later structure would give.
constexpr size_t kMostFacesOfAPartsOwnStructure = size_t(1) << 16;
// The structures kept so span at most this many faces in all (tens of MB).
constexpr size_t kMostFacesOfPartsStructures = size_t(1) << 18;
// The parts' final measure, move and check go side by side from this many
// faces outside the largest part on.
constexpr size_t kLeastFacesBesideLargestPart = 16384;

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Valid with room to spare: no border sides closer than the margin, so the
// pack's moves keep the island valid.
bool Sound(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    return CheckStoredIsland(mesh, hem, island, false, kStoredLayoutMargin).Valid();
}

// Triangles that all have no 3D area (on one line): laid out as in 3D they
// are slivers a float step high, and the next move's rounding folds their
// sides onto one another. Such an island has no shape to keep; it takes the
// circle, which is no fallback: it has no shape to lose and no texels.
bool NoArea(const StoredIslandVerdict& v) { return v.triangles > 0 && v.flat == v.triangles; }

// A part whose flattening folded, whose untangler gave up on the fold, and
// whose conformal map left it turned over at several places and a
// twenty-fifth of its triangles or more lower than the margin (a long branch
// or a tunnel's side shrunk to nothing) lies over itself and crushed over a
// whole stretch. The untangler, started again from that layout at its size,
// came back with nothing on every such part of sixteen meshes (a quarter of
// a part with many holes crushed, 2.6 s; a twentieth of a 9,600-face part of
// a character, 0.7 s), each time about as long as the flattening had taken,
// and left the layout as it was. It did mend parts crushed as far but
// turned over at no more than three triangles (a slab's walls). Such a
// part stays as flattened, as the untangler would have left it, for the
// next cut.
bool FoldedAndCrushed(const StoredIslandVerdict& v) {
    return v.triangles > 0 && v.flipped >= 5 && 25ull * v.collapsed >= v.triangles;
}

// A part whose flattening took the untangler's layout, and which is turned
// over at a triangle all the same once stored at its density (a sliver the
// floats' rounding at that size turns over), has had the untangler already:
// started again from its own layout it came back with nothing on every such
// part of fifteen meshes (a part with many holes, 6,400 faces, a quarter of
// them lower than the margin: 0.76 s; one of 3,460 faces: 0.32 s; four
// slivers of a scan), each time about as long as it had taken to lay it out,
// and it left the layout as it was. Such a part stays as flattened, as the
// untangler would have left it, for the next cut. Parts it laid out right
// but for sides too close or triangles too low it did mend to a layout
// that a short cut keeps: those are asked again.
bool UntangledButTurned(FlatteningUntangle untangle, const StoredIslandVerdict& v) {
    return untangle == FlatteningUntangle::LaidOut && v.flipped > 0;
}

// A layout right but for a few triangles lower than the margin (`badFaces`):
// the faces within two rings of corners about them are smoothed where they
// lie (island_patch_smoothing.h); the patch's rim, the island's border and
// every corner outside keep their bits. A needle whose apex lies by another
// row of corners, where raising the apex alone turns a neighbour over, is
// mended so without laying a large island out again.
// With `relay`, low triangles the smoothing leaves (well shaped but shrunk
// beside a cone, their neighbours shrunk with them) get the patch about
// them laid out anew where it lies (island_patch_relayout.h), four rings,
// then eight, each with the 3D cotangent weights, then uniform ones. The
// relay holds the island's border as it lies: low spots it leaves get the
// patch about them relaxed with its share of the border free
// (island_patch_relax.h), two rings, then four. On a CAD part the parts of
// a split whose low corners lay on the border were otherwise laid out
// anew, 60-75 ms each, the whole of the check's time. `relay` (null: no
// relay) counts the islands so relaxed: such a kept layout can lie where
// the crushed relax no longer opens it (the unwrap lays those out anew
// after the crushed cuts, crushed_anew.h).
// True when the island is then sound; otherwise its UVs are put back.
bool SmoothAroundLowTriangles(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                              const std::vector<uint32_t>& badFaces, std::atomic<uint32_t>* relay) {
    if (badFaces.empty() || badFaces.size() > kMostLowFacesSmoothed) return false;
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    // Each try moves only corners of the faces within its rings about the
    // low ones: one of those faces left turned over or flat fails it
    // without a check of the whole island.
    auto soundAbout = [&](int rings) {
        return CountTurnedStoredTriangles(mesh, hem, IslandPatchFaces(hem, island, badFaces, rings)) == 0 &&
               Sound(mesh, hem, island);
    };
    if (SmoothIslandPatch(mesh, hem, island, badFaces, 2, {.moveBorder = false}) && soundAbout(2)) return true;
    LoadUVs(mesh, loops, before);
    if (!relay) return false;
    for (const int rings : {4, 8})
        for (const PatchWeights weights : {PatchWeights::Cotangent, PatchWeights::Uniform}) {
            if (RelayPatchWhereItLies(mesh, hem, island, badFaces, rings, weights) && soundAbout(rings)) return true;
            LoadUVs(mesh, loops, before);
        }
    for (const int rings : {2, 4}) {
        if (RelaxPatchWhereItLies(mesh, hem, island, badFaces, rings) && soundAbout(rings)) {
            relay->fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        LoadUVs(mesh, loops, before);
    }
    return false;
}

bool SmoothAroundFewWrongTriangles(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

// A right layout whose only fault is needles lower than the margin (thin in
// 3D too) gets each such triangle's apex moved off its longest side to twice
// the margin, a few rounds at most. Where that does not do, or the low
// triangles are squashed ones, the few corners about them are smoothed. A
// patch laid out crushed is left to the cuts.
// True when the island is then sound; otherwise its UVs are put back.
// `standing`, when given, gets the detailed verdict with the margin of the
// layout as it came whenever that layout is left as it was (nothing was
// tried, or what was tried was put back bit for bit): a cut that keeps the
// layout would judge it again just so. `relay` as SmoothAroundLowTriangles.
bool RaiseThinTriangles(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                        std::optional<StoredIslandVerdict>* standing = nullptr,
                        const StoredIslandVerdict* asItCame = nullptr, std::atomic<uint32_t>* relay = nullptr) {
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    const std::vector<float>& uv = mesh.uvs;
    std::vector<uint32_t> lowFaces;  // as the island came
    std::optional<StoredIslandVerdict> asCame;  // the verdict of the layout as it came, once a raise is tried
    // Whether a raise turned a triangle over: its apex pushed past the row
    // of corners beyond it.
    bool turned = false;
    enum class Raise : uint8_t { Sound, Nothing, Failed };
    // Each low needle's apex moved off its longest side to twice the
    // margin, a few rounds at most, from the layout as it came. With
    // `followTurned`, a round that turned a few triangles over goes on.
    auto raise = [&](bool followTurned) {
        bool judged = false;  // the last verdict was of the layout as it stands
        for (int round = 0; round < 4; ++round) {
            StoredIslandVerdict v = round == 0 && asCame      ? *asCame
                                    : round == 0 && asItCame ? *asItCame
                                                              : CheckStoredIsland(mesh, hem, island, true, kStoredLayoutMargin);
            if (v.Valid()) return Raise::Sound;
            judged = true;
            const bool onlyLow = v.thin > 0 && v.collapsed == v.thin && !v.flipped && !v.flippedFlat && !v.bentQuads &&
                                 !v.crossings && !v.misorientedLoops && !v.nonFinite && !v.cancelled;
            if (round > 0 && v.flipped > 0) turned = true;
            // A few triangles the last round turned over, and no low one
            // left: the corners about them are smoothed, and the rounds go
            // on with whatever that leaves low.
            if (followTurned && round > 0 && v.flipped > 0 && v.flipped <= kMostTurnedFollowed && v.collapsed == 0 &&
                !v.flippedFlat && !v.bentQuads && !v.crossings && !v.misorientedLoops && !v.nonFinite && !v.cancelled) {
                if (!SmoothAroundFewWrongTriangles(mesh, hem, island)) break;
                judged = false;
                continue;
            }
            if (round == 0 && !onlyLow) {
                // Nothing to raise: the layout stays as it came.
                if (standing) *standing = std::move(v);
                return Raise::Nothing;
            }
            if (round == 0 && !asCame) {
                lowFaces = v.badFaces;
                asCame = v;
            }
            if (!onlyLow || v.needles != v.thin) break;
            const double gap = v.gap;
            std::unordered_map<uint32_t, Eigen::Vector2d> push;  // per wedge
            ForEachIslandFace(
                mesh, hem, v.badFaces, [](uint32_t, uint32_t) {},
                [&](uint32_t a, uint32_t b, uint32_t c) {
                    const uint32_t h[3] = {a, b, c};
                    Eigen::Vector2d p[3];
                    for (int k = 0; k < 3; ++k) p[k] = Eigen::Vector2d(uv[2ull * h[k]], uv[2ull * h[k] + 1]);
                    // The longest side runs from corner k to k + 1; the apex is
                    // the third corner, on the side's left.
                    const auto [k, longest] = LongestSide(p);
                    if (!(longest > 0.0)) return;
                    const Eigen::Vector2d side = p[(k + 1) % 3] - p[k], apex = p[(k + 2) % 3] - p[k];
                    const double len = std::sqrt(longest), height = (side.x() * apex.y() - side.y() * apex.x()) / len;
                    if (!(height >= 0.0) || height >= gap) return;
                    const Eigen::Vector2d normal(-side.y() / len, side.x() / len);
                    // Zero to start with: a default Eigen vector holds whatever
                    // the memory held, and so would the push.
                    const uint32_t w = hem.halfEdges[h[(k + 2) % 3]].wedge;
                    Eigen::Vector2d& m = push.try_emplace(w, Eigen::Vector2d::Zero()).first->second;
                    const Eigen::Vector2d want = (2.0 * gap - height) * normal;
                    if (want.squaredNorm() > m.squaredNorm()) m = want;
                });
            if (push.empty()) break;
            judged = false;
            std::vector<std::pair<uint32_t, Eigen::Vector2d>> moves(push.begin(), push.end());
            std::sort(moves.begin(), moves.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& move : moves) {
                // A plain name, not a structured binding: clang 14 cannot
                // capture a binding in the lambda.
                const Eigen::Vector2d& d = move.second;
                ForEachWedgeCorner(hem, move.first, [&](uint64_t l) {
                    if (2 * l + 1 >= mesh.uvs.size()) return;
                    mesh.uvs[2 * l] = float(double(mesh.uvs[2 * l]) + d.x());
                    mesh.uvs[2 * l + 1] = float(double(mesh.uvs[2 * l + 1]) + d.y());
                });
            }
        }
        // A verdict of the layout as it stands already said it is not sound.
        if (!judged && Sound(mesh, hem, island)) return Raise::Sound;
        LoadUVs(mesh, loops, before);
        return Raise::Failed;
    };
    const Raise first = raise(false);
    if (first == Raise::Sound) return true;
    if (first == Raise::Nothing) return false;
    if (SmoothAroundLowTriangles(mesh, hem, island, lowFaces, relay)) {
        // Needles of a chain of 3D slivers, each apex an end of its
        // neighbours' long sides: raised one by one they turn those over,
        // and smoothed they slide along their line, sheared. Where the
        // smoothing mends the island, the chains lifted together across
        // their line, their order along it kept, are taken instead. Where
        // it does not, the island is left to the cuts as before: a lift
        // that kept a spider's 1,700-3,400-face legs whole there instead
        // of cut cost the layout 3 points of fill.
        const std::vector<float> smoothed = SaveUVs(mesh, loops);
        LoadUVs(mesh, loops, before);
        if (asCame && LiftSliverChains(mesh, hem, island, lowFaces, asCame->gap) &&
            CountTurnedStoredTriangles(mesh, hem, IslandPatchFaces(hem, island, lowFaces, 2)) == 0 &&
            Sound(mesh, hem, island))
            return true;
        LoadUVs(mesh, loops, smoothed);
        return true;
    }
    // A raise that turned a neighbour over (an apex pushed across the row
    // of corners beyond it) is taken again with the corners about what it
    // turned smoothed and the needles that leaves low raised once more: a
    // CAD part's 10,927-face islands, each right but for five needles, came
    // back turned at one triangle every time, at any lift, and were
    // otherwise cut in three, 1.4-2 s each.
    if (turned && raise(true) == Raise::Sound) return true;
    // Put back bit for bit: as it came.
    if (standing && asCame) *standing = std::move(*asCame);
    return false;
}

// A layout right but for quads bent in UV (a host cutting them along the
// other diagonal would see a flip): the corners about them are smoothed,
// off the island's border first, then with it. Sound: the island is then
// sound (its low triangles raised). Valid: it is right with no margin, and
// `keepValid` kept it (border sides too close are mended by a short cut
// that keeps the layout). Otherwise its UVs are put back.
enum class Straightened { Sound, Valid, Failed };

Straightened StraightenBentQuads(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, bool keepValid) {
    const StoredIslandVerdict v = CheckStoredIsland(mesh, hem, island, true);
    if (v.bentQuads == 0 || v.flipped || v.collapsed || v.flippedFlat || v.crossings || v.misorientedLoops ||
        v.nonFinite || v.cancelled)
        return Straightened::Failed;
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    std::vector<float> valid;  // the first straightening right without the margin
    // Only the corners of these faces move: one turned over or flat among
    // them is neither sound nor valid, without a check of the whole island.
    const std::vector<uint32_t> patch = IslandPatchFaces(hem, island, v.badFaces, 2);
    for (const bool border : {false, true}) {
        if (SmoothIslandPatch(mesh, hem, island, v.badFaces, 2, {.moveBorder = border}) &&
            CountTurnedStoredTriangles(mesh, hem, patch) == 0) {
            if (Sound(mesh, hem, island)) return Straightened::Sound;
            if (CheckStoredIsland(mesh, hem, island).Valid()) {
                if (RaiseThinTriangles(mesh, hem, island)) return Straightened::Sound;
                if (valid.empty()) valid = SaveUVs(mesh, loops);
            }
        }
        LoadUVs(mesh, loops, before);
    }
    if (!keepValid || valid.empty()) return Straightened::Failed;
    LoadUVs(mesh, loops, valid);
    return Straightened::Valid;
}

// What a verdict given with the margin tells of the layout without it: the
// flips, the triangles exactly flat, the clockwise flat ones and the bent
// quads are counted alike with any margin (the margin adds only the low
// triangles to `collapsed`, as `thin`, and the close sides to `crossings`).
// Such a fault makes the layout wrong without the margin too, where the
// check would walk the whole island again to say so.
bool WrongWithoutTheMargin(const StoredIslandVerdict& v) {
    return !v.cancelled && (v.nonFinite || v.flipped > 0 || v.collapsed > v.thin || v.flippedFlat > 0 || v.bentQuads > 0);
}

// Whether the layout `v` judged, lying as it was judged, is valid without
// the margin: told by a detailed verdict, else checked.
bool ValidWithoutTheMargin(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const StoredIslandVerdict& v) {
    return v.detailed ? ValidWithoutTheMargin(v) : CheckStoredIsland(mesh, hem, island).Valid();
}

// Straightening bent quads (StraightenBentQuads) mends nothing on a layout
// with no bent quad or with another fault of the triangles: it looks and
// gives up.
bool NoQuadToStraighten(const StoredIslandVerdict& v) {
    return !v.cancelled && (v.bentQuads == 0 || v.nonFinite || v.flipped > 0 || v.collapsed > v.thin || v.flippedFlat > 0);
}

// Sound as it lies, or once its thin triangles are raised or its bent quads
// straightened. `standing`, when given, gets what RaiseThinTriangles tells
// of a layout right without the margin that it left as it came.
// `asItLay`, when given, gets the first verdict, with the margin, of the
// layout it was handed (which it leaves as it was when it is not made
// sound): a caller that wants to know what is wrong with it needs no check
// of its own. `relay` as SmoothAroundLowTriangles. With `detail` (or
// `standing`) that verdict is a detailed one.
bool SoundOrRaised(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                   std::optional<StoredIslandVerdict>* standing = nullptr, StoredIslandVerdict* asItLay = nullptr,
                   std::atomic<uint32_t>* relay = nullptr, bool detail = false,
                   const std::function<bool(const StoredIslandVerdict&)>* leftAsItLies = nullptr) {
    // With detail, the verdict that finds it unsound is the one the raise
    // starts from: on a 25,000-face part kept step after step for the cuts
    // between its close sides, that check was a third of each step's parts.
    const StoredIslandVerdict v = CheckStoredIsland(mesh, hem, island, detail || standing != nullptr, kStoredLayoutMargin);
    if (asItLay) *asItLay = v;
    if (v.Valid()) return true;
    // A layout the caller cuts next as it lies, whatever a mend here made of
    // it, is left so.
    if (leftAsItLies && *leftAsItLies && (*leftAsItLies)(v)) return false;
    // A verdict that says the layout is wrong without the margin too spares
    // the checks that would find it so (on a part laid out folded, three
    // walks of it each time).
    if (!WrongWithoutTheMargin(v) && ValidWithoutTheMargin(mesh, hem, island, v))
        return RaiseThinTriangles(mesh, hem, island, standing, v.detailed ? &v : nullptr, relay);
    if (NoQuadToStraighten(v)) return false;
    return StraightenBentQuads(mesh, hem, island, false) == Straightened::Sound;
}

// A layout that is right (no margin) and fails only where border sides
// come too close, or whose border crosses itself at no more than
// `mostCrossings` places: short cuts between those sides part them and keep
// every corner, where a new layout would cost a flattening and lose the
// relax. Triangles lower than the margin are raised once the border is
// clear, as long as they are few enough for a smoothing about them: many
// of them with sides too close is a stretch laid out crushed, which a cut
// between sides does not mend (on a 10,000-face part with 192 such
// triangles and 279 close pairs, the cuts parted a face or a few at a time
// and laid it out anew all the same, three steps later). A border that
// crosses itself at many places is no such layout: a
// stretch of it lies over the rest, and its parts, kept as they were
// relaxed against the rest of their island, came out more distorted and
// packed worse than laid out anew. `crossed`, when given, is told whether
// a layout kept crosses itself.
// The detailed verdict with the margin of a layout right without it:
// whether short cuts between close sides mend it (RightButForSidesTooClose).
bool OnlySidesTooClose(const StoredIslandVerdict& v) {
    return v.crossings > 0 && v.borderLoops < 2 && v.badFaces.size() <= kMostLowFacesSmoothed;
}

bool RightButForSidesTooClose(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                              uint32_t mostCrossings = 0, bool* crossed = nullptr) {
    const StoredIslandVerdict w = CheckStoredIsland(mesh, hem, island, mostCrossings > 0);
    if (w.cancelled || w.nonFinite || w.flipped || w.collapsed || w.flippedFlat || w.bentQuads || w.misorientedLoops ||
        w.crossings > mostCrossings)
        return false;
    if (crossed) *crossed = w.crossings > 0;
    // With detail: a check that stops at the first fault stops at a low
    // triangle before it reaches the border, and a part that crosses itself
    // would read as one whose sides all keep apart. Right without the
    // margin, its only faults with it are close sides and low triangles.
    return OnlySidesTooClose(CheckStoredIsland(mesh, hem, island, true, kStoredLayoutMargin));
}

// The same told by the detailed verdict with the margin of the layout as it
// lies, where both checks above would walk it again.
bool RightButForSidesTooClose(const StoredIslandVerdict& v, uint32_t mostCrossings = 0, bool* crossed = nullptr) {
    if (v.cancelled || v.nonFinite || v.flipped || v.collapsed > v.thin || v.flippedFlat || v.bentQuads ||
        v.misorientedLoops || v.crossingsWithoutMargin > mostCrossings)
        return false;
    if (crossed) *crossed = v.crossingsWithoutMargin > 0;
    return OnlySidesTooClose(v);
}

// Right but for triangles lower than the margin (each of them counted as
// collapsed), by a verdict with the margin.
bool RightButForLowTriangles(const StoredIslandVerdict& v) {
    return !v.cancelled && !v.nonFinite && v.flipped == 0 && v.collapsed == v.thin && v.flippedFlat == 0 &&
           v.bentQuads == 0 && v.misorientedLoops == 0 && v.crossings == 0 && v.borderLoops < 2;
}

// Those low triangles each squashed or shrunk, none a needle: a spot the
// layout crushed.
bool RightButForCrushedSpots(const StoredIslandVerdict& v) {
    return RightButForLowTriangles(v) && v.thin > 0 && v.needles == 0;
}

// The same with needles among the low triangles, most of them squashed or
// shrunk all the same.
bool RightButForCrushedSpotsAndNeedles(const StoredIslandVerdict& v) {
    return RightButForLowTriangles(v) && v.thin > 2 * v.needles;
}

// A large island's layout right but for border sides that come too close,
// each pair a few sides apart along the border (the two lips of a notch):
// the corners about them are moved off the gap where they lie
// (island_close_sides.h). The cut between such a pair parts the notch's
// one to a dozen faces off as an island of its own, one pair a step, each
// step a new structure and checks of the whole island: a 285,000-face
// island of a million-face character took 0.8 s for two such steps and
// left islands of two and thirteen faces; parted where they lie, 30 ms and
// no new island. Pairs far apart along the border (a flap laid against the
// body) are left to the cuts: the part a cut parts off there is laid out
// and relaxed on its own, and came out less distorted than kept (not on
// the largest islands where no pair meets: kPartedAtAnyDistanceCorners).
// `v` is the detailed verdict with the margin of the layout as it lies.
// True when the island is then sound; otherwise its UVs are put back.
// The close pairs of `v` parted where they lie on an island of one border
// loop above `largeIslandWedges` whose pairs all lie a few sides apart along
// it; kept when `holds()` then finds the island as it should be, otherwise
// its UVs are put back.
template <class Holds>
bool PartNotchesIf(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const StoredIslandVerdict& v,
                   uint32_t largeIslandWedges, Holds&& holds) {
    if (v.crossingPairs.empty() || v.flipped || v.borderLoops >= 2 ||
        hem.GetIslandWedges(island).size() <= largeIslandWedges)
        return false;
    const bool anyDistance = hem.GetIslandWedges(island).size() > kPartedAtAnyDistanceCorners && v.detailed &&
                             v.crossingsWithoutMargin == 0;
    const std::vector<uint32_t> apart =
        anyDistance ? std::vector<uint32_t>{} : SidesApartAlongBorder(hem, island, v.crossingPairs);
    if (!std::all_of(apart.begin(), apart.end(), [](uint32_t d) { return d <= kNotchSides; })) return false;
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    if (PartCloseSidesWhereTheyLie(mesh, hem, island, v.crossingHalfEdges, v.gap) && holds()) return true;
    LoadUVs(mesh, loops, before);
    return false;
}

bool PartCloseNotchesWhereTheyLie(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const StoredIslandVerdict& v,
                                  uint32_t largeIslandWedges) {
    if (v.collapsed) return false;
    return PartNotchesIf(mesh, hem, island, v, largeIslandWedges, [&] { return Sound(mesh, hem, island); });
}

// A large island's layout right but for close notches, as above, and
// triangles lower than the margin: the raise refuses a layout whose border
// sides come too close, and the notches' parting one whose triangles are
// low, so the cuts parted each notch off, one a step, as an island of a
// face or two (a character's 233k-face island: 12 such steps, 6.8 s on a
// loaded machine, 12 such islands, before the split its low triangles
// asked for). With two
// close pairs or more the notches are parted where they lie first; a
// single pair is one step of the cuts, as before. True when they are
// parted: the layout then stays so, right without the margin and wrong
// with it at most for its low triangles. Otherwise its UVs are put back.
bool PartNotchesBesideLowTriangles(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const StoredIslandVerdict& v,
                                   uint32_t largeIslandWedges) {
    if (v.crossings < 2 || v.thin == 0 || v.collapsed != v.thin || v.flippedFlat || v.bentQuads || v.misorientedLoops ||
        v.nonFinite || v.cancelled)
        return false;
    return PartNotchesIf(mesh, hem, island, v, largeIslandWedges, [&] {
        if (!CheckStoredIsland(mesh, hem, island).Valid()) return false;
        // With detail: a check that stops at its first fault stops at a
        // low triangle before it reaches the border.
        const StoredIslandVerdict w = CheckStoredIsland(mesh, hem, island, true, kStoredLayoutMargin);
        return w.Valid() || (w.crossings == 0 && w.collapsed == w.thin && !w.flipped && !w.flippedFlat && !w.bentQuads &&
                             !w.misorientedLoops && !w.nonFinite && !w.cancelled);
    });
}

// The most faces holding wrong triangles that SmoothAroundFewWrongTriangles
// takes on.
constexpr size_t kMostWrongFacesSmoothed = 64;

// A layout right but for a few flipped or collapsed triangles (a fold the
// relax left by the border, say): the corners about them are smoothed where
// they lie, off the border first, then with it. Kept when no triangle is
// then wrong and the border crosses itself no more than before; otherwise
// the UVs are put back. True when kept.
bool SmoothAroundFewWrongTriangles(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    const StoredIslandVerdict v = CheckStoredIsland(mesh, hem, island, true);
    if (v.cancelled || v.nonFinite || v.flipped + v.collapsed == 0 || v.badFaces.size() > kMostWrongFacesSmoothed ||
        v.misorientedLoops)
        return false;
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    // Only the corners of these faces move: one still turned over or flat
    // among them fails the try without a check of the whole island.
    const std::vector<uint32_t> patch = IslandPatchFaces(hem, island, v.badFaces, 2);
    for (const bool border : {false, true}) {
        if (SmoothIslandPatch(mesh, hem, island, v.badFaces, 2, {.moveBorder = border}) &&
            CountTurnedStoredTriangles(mesh, hem, patch) == 0) {
            const StoredIslandVerdict w = CheckStoredIsland(mesh, hem, island, true);
            if (!w.cancelled && !w.nonFinite && w.flipped == 0 && w.collapsed == 0 && w.flippedFlat == 0 && w.bentQuads <= v.bentQuads &&
                w.misorientedLoops == 0 && w.crossings <= v.crossings)
                return true;
        }
        LoadUVs(mesh, loops, before);
    }
    return false;
}

// Whether SmoothAroundFewWrongTriangles gives the layout up at once, told
// from its counts as a verdict gave them: no triangle turned over or flat
// in UV (without the margin: `collapsed` less `thin`), or more of them than
// the faces it takes on can hold (a face of k corners holds k - 2), where
// its own walk of the island's border would find so again.
bool NoFewWrongTriangles(const HalfEdgeMesh& hem, uint32_t island, const StoredIslandVerdict& v) {
    const uint64_t wrong = uint64_t(v.flipped) + (v.collapsed - std::min(v.collapsed, v.thin));
    if (wrong == 0) return true;
    uint64_t most = 1;
    for (uint32_t f : hem.GetIslandFaces(island))
        if (f < hem.faces.size() && hem.faces[f].halfEdgeCount > 3) most = std::max<uint64_t>(most, hem.faces[f].halfEdgeCount - 2);
    return (wrong + most - 1) / most > kMostWrongFacesSmoothed;
}

// Mirrors an island's corners about the vertical line through the middle
// of their u range.
void MirrorIsland(SharedMesh& mesh, const std::vector<uint32_t>& loops) {
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (uint32_t l : loops) {
        if (2ull * l + 1 >= mesh.uvs.size() || !std::isfinite(mesh.uvs[2ull * l])) continue;
        const float u = mesh.uvs[2ull * l];
        lo = any ? std::min(lo, u) : u;
        hi = any ? std::max(hi, u) : u;
        any = true;
    }
    const double mid = 0.5 * (double(lo) + double(hi));
    for (uint32_t l : loops)
        if (2ull * l + 1 < mesh.uvs.size()) mesh.uvs[2ull * l] = float(2.0 * mid - double(mesh.uvs[2ull * l]));
}

// One island in the untangler's terms: its wedges numbered locally, their
// 3D points, its triangles and its border.
struct LocalIsland {
    std::vector<uint32_t> wedges;
    std::vector<Eigen::Vector3d> points;
    std::vector<uint32_t> i0, i1, i2;
    std::vector<BijectiveUntangler::BoundaryEdge> border;
};

LocalIsland BuildLocalIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    LocalIsland li;
    li.wedges = hem.GetIslandWedges(island);
    std::unordered_map<uint32_t, uint32_t> local;
    local.reserve(li.wedges.size());
    const std::vector<float>& P = *mesh.positions;
    for (uint32_t i = 0; i < li.wedges.size(); ++i) {
        local.emplace(li.wedges[i], i);
        const uint32_t w = li.wedges[i];
        const uint32_t v = w < hem.wedges.size() ? hem.wedges[w].vertex : kNone;
        Eigen::Vector3d p = Eigen::Vector3d::Zero();
        if (v != kNone && 3ull * v + 2 < P.size())
            for (int d = 0; d < 3; ++d) p[d] = std::isfinite(P[3ull * v + d]) ? double(P[3ull * v + d]) : 0.0;
        li.points.push_back(p);
    }
    auto id = [&](uint32_t h, uint32_t* out) {
        if (h >= hem.halfEdges.size()) return false;
        auto it = local.find(hem.halfEdges[h].wedge);
        if (it == local.end()) return false;
        *out = it->second;
        return true;
    };
    ForEachIslandFace(
        mesh, hem, hem.GetIslandFaces(island),
        [&](uint32_t h, uint32_t next) {
            uint32_t a, b;
            if (id(h, &a) && id(next, &b) && a != b) li.border.push_back({a, b});
        },
        [&](uint32_t ha, uint32_t hb, uint32_t hc) {
            uint32_t a, b, c;
            if (!id(ha, &a) || !id(hb, &b) || !id(hc, &c) || a == b || b == c || a == c) return;
            li.i0.push_back(a);
            li.i1.push_back(b);
            li.i2.push_back(c);
        });
    BijectiveUntangler::SanitizeBoundaryEdges(li.border);
    return li;
}

// The untangler on the island's current layout, kept where it is and at its
// size. True when the stored result passes the check; otherwise the island
// keeps the UVs it came with.
enum class Untangled { Sound, ValidTooClose, Failed };

// Sound: the result passes with the margin. ValidTooClose: it passes only
// without it (border sides too close, or slivers), and `keepValid` kept it:
// a short cut between the close sides mends such a layout without laying
// it out again.
// `leftAs`, when given, gets the detailed verdict with the margin of a
// layout kept as ValidTooClose that lies as that verdict judged it.
Untangled UntangleIsland(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, bool keepValid,
                         std::optional<StoredIslandVerdict>* leftAs = nullptr) {
    const LocalIsland li = BuildLocalIsland(mesh, hem, island);
    const uint32_t n = uint32_t(li.wedges.size());
    if (n < 3 || li.i0.empty() || li.border.empty()) return Untangled::Failed;
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    BijectiveUntangler::Layout layout(n, Eigen::Vector2d::Zero());
    for (uint32_t i = 0; i < n; ++i) {
        const HalfEdgeMesh::Wedge& wd = hem.wedges[li.wedges[i]];
        if (wd.cornerCount == 0 || wd.firstCorner >= hem.wedgeCorners.size()) continue;
        const uint64_t l = hem.wedgeCorners[wd.firstCorner];
        if (2 * l + 1 < mesh.uvs.size()) layout[i] = Eigen::Vector2d(mesh.uvs[2 * l], mesh.uvs[2 * l + 1]);
        if (!layout[i].allFinite()) layout[i].setZero();
    }
    const BijectiveUntangler::UntangleConfig cfg{30, 3, 0.0025, 10.0, false, true, true, false, true, false};
    if (!BijectiveUntangler::UntangleAndRelaxScaffold(n, li.points, li.i0, li.i1, li.i2, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, li.border, layout, cfg)) {
        return Untangled::Failed;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!layout[i].allFinite()) {
            LoadUVs(mesh, loops, before);
            return Untangled::Failed;
        }
        ForEachWedgeCorner(hem, li.wedges[i], [&](uint64_t l) {
            if (2 * l + 1 >= mesh.uvs.size()) return;
            mesh.uvs[2 * l] = float(layout[i].x());
            mesh.uvs[2 * l + 1] = float(layout[i].y());
        });
    }
    // Judged with detail: the untangler's layout has no flip and few close
    // sides, and what the checks after this one would find is read from it
    // (on a character's 9,100-face part four walks of it, a fifth of the
    // time after its barrier).
    StoredIslandVerdict asItLay;
    if (SoundOrRaised(mesh, hem, island, nullptr, &asItLay, nullptr, true)) return Untangled::Sound;
    // The untangler lays out triangles and may leave quads bent: right once
    // they are straightened is right.
    if (keepValid && ValidWithoutTheMargin(mesh, hem, island, asItLay)) {
        if (leftAs && asItLay.detailed) *leftAs = std::move(asItLay);
        return Untangled::ValidTooClose;
    }
    if (keepValid && StraightenBentQuads(mesh, hem, island, true) == Straightened::Valid) return Untangled::ValidTooClose;
    LoadUVs(mesh, loops, before);
    return Untangled::Failed;
}

double TriangleArea3D(const std::vector<float>& P, int32_t a, int32_t b, int32_t c) {
    if (a < 0 || b < 0 || c < 0 || 3ull * uint64_t(std::max({a, b, c})) + 2 >= P.size()) return 0.0;
    const double e1[3] = {double(P[3ull * b]) - P[3ull * a], double(P[3ull * b + 1]) - P[3ull * a + 1],
                          double(P[3ull * b + 2]) - P[3ull * a + 2]};
    const double e2[3] = {double(P[3ull * c]) - P[3ull * a], double(P[3ull * c + 1]) - P[3ull * a + 1],
                          double(P[3ull * c + 2]) - P[3ull * a + 2]};
    const double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2], z = e1[0] * e2[1] - e1[1] * e2[0];
    const double area = 0.5 * std::sqrt(x * x + y * y + z * z);
    return std::isfinite(area) ? area : 0.0;
}

// 3D and absolute UV area of an island, and the centre of its UV box.
struct IslandExtent {
    double area3d = 0.0, areaUv = 0.0;
    double cu = 0.0, cv = 0.0, width = 0.0;
};

// The island's faces in increasing order. A large island that fills much
// of its structure is read off the structure's faces side by side, each
// run of them counted and then written at its place: a sort of a 560k-face
// piece's faces took 12-27 ms of its lane's one thread, at each step of
// its cuts. Where the faces marked for it are not those its list holds,
// the list is sorted. Below the side-by-side size the structure's faces
// are read as one run, on this thread: a sort of a 9,100-face piece kept
// for one cut after another between its close sides took a tenth of each
// step.
std::vector<uint32_t> SortedIslandFaces(const HalfEdgeMesh& hem, uint32_t island) {
    constexpr size_t kWalkedFrom = 1024, kSideBySideFrom = 16384, kChunks = 64;
    std::vector<uint32_t> polys;
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    const uint64_t F = hem.faces.size();
    if (faces.size() >= kWalkedFrom && 8 * uint64_t(faces.size()) >= F) {
        const size_t chunks = faces.size() >= kSideBySideFrom ? kChunks : 1;
        std::vector<uint64_t> chunkFaces(chunks, 0);
        auto chunkBegin = [&](size_t c) { return F * uint64_t(c) / chunks; };
        EachChunk(chunks, [&](size_t c) {
            uint64_t n = 0;
            for (uint64_t f = chunkBegin(c); f < chunkBegin(c + 1); ++f) n += hem.faces[f].island == island ? 1 : 0;
            chunkFaces[c] = n;
        });
        if (ChunkStarts(chunkFaces) == uint64_t(faces.size())) {
            polys.resize(faces.size());
            EachChunk(chunks, [&](size_t c) {
                uint64_t n = chunkFaces[c];
                for (uint64_t f = chunkBegin(c); f < chunkBegin(c + 1); ++f)
                    if (hem.faces[f].island == island) polys[size_t(n++)] = uint32_t(f);
            });
            return polys;
        }
    }
    polys = faces;
    std::sort(polys.begin(), polys.end());
    return polys;
}

// An island's lowest face, which names it in any structure built over
// polygons it lies among with the same seams: its flood starts there.
uint32_t LowestFace(const HalfEdgeMesh& hem, uint32_t island) {
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    return faces.empty() ? HalfEdgeMesh::INVALID_INDEX : faces.front();
}

IslandExtent MeasureIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    IslandExtent x;
    const std::vector<float>& uv = mesh.uvs;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    // A run's box, and its triangles' areas in walk order (3D, then UV; a
    // UV area that is not finite adds nothing and is left out).
    struct RunSums {
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        std::vector<double> areas3d, areasUv;
    };
    auto walk = [&](std::span<const uint32_t> faces, RunSums& run, auto&& add3d, auto&& addUv) {
        ForEachIslandFace(
            mesh, hem, faces, [](uint32_t, uint32_t) {},
            [&](uint32_t a, uint32_t b, uint32_t c) {
                if (2ull * std::max({a, b, c}) + 1 >= uv.size()) return;
                add3d(TriangleArea3D(*mesh.positions, lv[a], lv[b], lv[c]));
                const double s = 0.5 * ((double(uv[2ull * b]) - uv[2ull * a]) * (double(uv[2ull * c + 1]) - uv[2ull * a + 1]) -
                                        (double(uv[2ull * b + 1]) - uv[2ull * a + 1]) * (double(uv[2ull * c]) - uv[2ull * a]));
                if (std::isfinite(s)) addUv(std::fabs(s));
                for (uint32_t h : {a, b, c})
                    for (int d = 0; d < 2; ++d)
                        if (std::isfinite(uv[2ull * h + d])) {
                            run.lo[d] = std::min(run.lo[d], double(uv[2ull * h + d]));
                            run.hi[d] = std::max(run.hi[d], double(uv[2ull * h + d]));
                        }
            });
    };
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    const size_t runs = FaceRuns(faces.size());
    RunSums whole;
    if (runs == 1) {
        walk(faces, whole, [&](double a) { x.area3d += a; }, [&](double a) { x.areaUv += a; });
    } else {
        // A large island's runs side by side (three walks on one thread
        // along a 513k-face island's new layout); the areas are then added
        // on this thread in the one walk's order, to the same sums.
        std::vector<RunSums> parts(runs);
        EachFaceRun(runs, [&](size_t r) {
            RunSums& run = parts[r];
            walk(FaceRun(faces, runs, r), run, [&](double a) { run.areas3d.push_back(a); },
                 [&](double a) { run.areasUv.push_back(a); });
        });
        for (const RunSums& run : parts) {
            for (double a : run.areas3d) x.area3d += a;
            for (double a : run.areasUv) x.areaUv += a;
            for (int d = 0; d < 2; ++d) {
                whole.lo[d] = std::min(whole.lo[d], run.lo[d]);
                whole.hi[d] = std::max(whole.hi[d], run.hi[d]);
            }
        }
    }
    const double* lo = whole.lo;
    const double* hi = whole.hi;
    if (lo[0] <= hi[0] && lo[1] <= hi[1]) {
        x.cu = 0.5 * (lo[0] + hi[0]);
        x.cv = 0.5 * (lo[1] + hi[1]);
        x.width = hi[0] - lo[0];
    }
    return x;
}

// The last layout of a disc that nothing else lays out right: its border on
// a circle, spaced by 3D length, and every inner corner at the mean of its
// neighbours (a convex Tutte embedding, which folds nothing). Centred where
// the island lay, its area `density` times its 3D area, and never so small
// that its border runs shorter than a quarter of its 3D length at that
// density: an island with little or no 3D area (triangles on one line) on
// a circle of its area had corners closer than a float tells apart, and
// the layout was no sound one. True when the island is then sound;
// otherwise its UVs are put back.
bool LayOutOnACircle(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double density, double area3d) {
    const LocalIsland li = BuildLocalIsland(mesh, hem, island);
    const uint32_t n = uint32_t(li.wedges.size());
    if (n < 3 || li.i0.empty() || li.border.size() < 3) return false;
    // One border loop, followed from its lowest corner.
    std::vector<uint32_t> next(n, kNone);
    for (const auto& [a, b] : li.border) {
        if (a >= n || b >= n || next[a] != kNone) return false;
        next[a] = b;
    }
    std::vector<uint32_t> loop;
    uint32_t start = kNone;
    for (uint32_t i = 0; i < n && start == kNone; ++i)
        if (next[i] != kNone) start = i;
    for (uint32_t x = start; x != kNone && loop.size() <= li.border.size(); x = next[x]) {
        loop.push_back(x);
        if (next[x] == start) break;
    }
    if (loop.size() != li.border.size() || next[loop.back()] != start) return false;
    std::vector<double> length(loop.size());
    double perimeter = 0.0;
    for (size_t k = 0; k < loop.size(); ++k) {
        length[k] = (li.points[loop[(k + 1) % loop.size()]] - li.points[loop[k]]).norm();
        if (!std::isfinite(length[k])) length[k] = 0.0;
        perimeter += length[k];
    }
    // Every side keeps some length, so corners on one 3D point still part.
    const double least = perimeter > 0.0 ? 0.05 * perimeter / double(loop.size()) : 1.0;
    perimeter = 0.0;
    for (double& l : length) perimeter += (l = std::max(l, least));
    const IslandExtent at = MeasureIsland(mesh, hem, island);
    const double byArea = std::sqrt(std::max(density * area3d, 1e-12) / M_PI);
    const double byLength = 0.25 * std::sqrt(density) * perimeter / (2.0 * M_PI);
    // A part of specks (a few triangles far smaller than their neighbours,
    // cut off a subdivided cone tip) laid out at its density is a few float
    // steps across, too few for its triangles to keep any area: it takes at
    // least a thousand of them at its place.
    const double step = std::ldexp(1.0, -23) * std::max({1.0, std::abs(at.cu), std::abs(at.cv)});
    const double leastRadius = 1024.0 * step;
    const double radius = std::max(std::isfinite(byLength) ? std::max(byArea, byLength) : byArea, leastRadius);
    std::vector<Eigen::Vector2d> uv(n, Eigen::Vector2d::Zero());
    std::vector<uint8_t> fixed(n, 0);
    double walked = 0.0;
    for (size_t k = 0; k < loop.size(); ++k) {
        const double a = 2.0 * M_PI * walked / perimeter;
        uv[loop[k]] = Eigen::Vector2d(at.cu + radius * std::cos(a), at.cv + radius * std::sin(a));
        fixed[loop[k]] = 1;
        walked += length[k];
    }
    // Inner corners: the uniform Laplacian with the border fixed.
    std::vector<uint32_t> inner(n, kNone);
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!fixed[i]) inner[i] = m++;
    if (m > 0) {
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        for (size_t t = 0; t < li.i0.size(); ++t) {
            const uint32_t c[3] = {li.i0[t], li.i1[t], li.i2[t]};
            for (int k = 0; k < 3; ++k) edges.emplace_back(std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3]));
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        std::vector<Eigen::Triplet<double>> entries;
        Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(m, 2);
        std::vector<double> degree(m, 0.0);
        for (const auto& [a, b] : edges) {
            for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
                if (fixed[x]) continue;
                degree[inner[x]] += 1.0;
                if (fixed[y]) rhs.row(inner[x]) += uv[y].transpose();
                else entries.emplace_back(inner[x], inner[y], -1.0);
            }
        }
        for (uint32_t i = 0; i < m; ++i) entries.emplace_back(i, i, std::max(degree[i], 1.0));
        Eigen::SparseMatrix<double> A(m, m);
        A.setFromTriplets(entries.begin(), entries.end());
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
        if (solver.info() != Eigen::Success) return false;
        const Eigen::MatrixXd x = solver.solve(rhs);
        if (solver.info() != Eigen::Success || !x.allFinite()) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!fixed[i]) uv[i] = x.row(inner[i]).transpose();
    }
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    for (uint32_t i = 0; i < n; ++i)
        ForEachWedgeCorner(hem, li.wedges[i], [&](uint64_t l) {
            if (2 * l + 1 >= mesh.uvs.size()) return;
            mesh.uvs[2 * l] = float(uv[i].x());
            mesh.uvs[2 * l + 1] = float(uv[i].y());
        });
    if (SoundOrRaised(mesh, hem, island)) return true;
    LoadUVs(mesh, loops, before);
    return false;
}

// A part of more faces than this, laid out anew after a slit to its worst
// cone, ends each global step's solve of its relax where it stalls, as the
// unwrap's relax of its islands does (IslandGuaranteeOptions).
constexpr size_t kStallStopPartFaces = size_t(1) << 16;

// The unwrap's post-relax on one part (a fresh optimiser over its polygons,
// the same settings and iterations); each iteration of a large part takes
// seconds, so it moves the bar and stops on the job's cancel. True when the
// part is then sound; otherwise its UVs are put back.
bool RelaxPart(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, bool stopOnStall = false) {
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    const std::vector<uint32_t> polys = SortedIslandFaces(hem, island);
    // Threads of lanes that ended while the part was flattened join the
    // relax, which opens its teams from here: a character's 653k-face part
    // was relaxed on six threads for 12.6 s while the lane of the other
    // island cut, done by then, held two idle. The relax gives the same
    // bits on any team.
    WidenLaneByEndedLanes();
    SlimOptimizer opt;
    opt.params = PartRelaxParameters();
    // A 24k-face part of a CAD mesh, relaxed twice along one island's cuts,
    // took 300-370 ms each on one of eight threads, 210-240 ms on the eight.
    TakeThreadedTierOnSpareThreads(mesh, polys, opt);
    opt.params.solveStopOnStall = stopOnStall && polys.size() > kStallStopPartFaces;
    if (RelaxPolygons(mesh, polys, opt, kUnwrapRelaxIterations) && SoundOrRaised(mesh, hem, island)) return true;
    LoadUVs(mesh, loops, before);
    return false;
}

// The meshes a part's relax beside the cuts keeps the corners and seams of
// hold at most this many loops for each of the part's.
constexpr size_t kMostKeptLoopsPerLoop = 16;
// Parts of at most this many faces are relaxed beside the cuts. Above it a
// relax that comes out sound takes seconds, and the cuts beside it would
// slow the one result that counts (a character's 202,000-face part: 2.5 s
// in turn, 3.0-3.6 s beside 17 steps of cuts that were then undone).
constexpr size_t kMostFacesRelaxedBeside = size_t(1) << 16;
// Parts laid out anew on helpers at once, at most, and the most threads of
// each helper: new layouts of 28k-40k faces took 0.2-0.3 s on one to three
// threads alike, of 56k faces 0.42-0.48 s on one thread, 0.24-0.28 s on
// three to five.
constexpr size_t kMostLayoutsAhead = 2;
constexpr int kMostLayoutAheadWidth = 3;
// The most spare threads of a step's team a part's relax left by its new
// layout takes.
constexpr int kMostRelaxHelpers = 7;
// The share of a larger part's triangles its new layout may lie crushed on
// (too low for the check's margin) for its relax to be tried.
constexpr double kMostCrushedRelaxed = 1.0 / 256.0;

// A part laid out anew whose relax decides whether it is sound, relaxed on
// a copy of its mesh on a helper thread while the cuts after its step go on
// as if the relax failed, which it mostly does: a CAD part's 24,000-face
// part was laid out anew twice along one island's cuts, each time relaxed
// for 0.2-0.3 s to come out unsound, the cuts waiting on it. Its outcome
// is read once the helper has ended; the relax gives the same bits on any
// team and reads nothing of the mesh but the part's corners, so it is the
// one the part would get in turn.
std::unique_ptr<PartBeside> RelaxBeside(const SharedMesh& mesh, std::shared_ptr<const HalfEdgeMesh> sub, uint32_t j,
                                        int width) {
    return std::make_unique<PartBeside>(mesh, std::move(sub), j, width,
                                        [](SharedMesh& copy, const HalfEdgeMesh& parts, uint32_t part) {
                                            return PartBeside::Outcome{RelaxPart(copy, parts, part), false};
                                        });
}

// Face centroids in 3D, for the distances of the split.
Eigen::Vector3d FaceCentroid(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t f) {
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    const HalfEdgeMesh::Face& face = hem.faces[f];
    const std::vector<float>& P = *mesh.positions;
    uint32_t n = 0;
    for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
        const uint32_t v = hem.halfEdges[face.firstHalfEdge + k].vertex;
        if (v == kNone || 3ull * v + 2 >= P.size()) continue;
        for (int d = 0; d < 3; ++d) c[d] += std::isfinite(P[3ull * v + d]) ? double(P[3ull * v + d]) : 0.0;
        ++n;
    }
    return n ? Eigen::Vector3d(c / double(n)) : c;
}

// An island's faces as the graph the floods of its cuts walk: each face's
// place in the island's list, the faces' 3D centroids, and the welded sides
// between them, each step as long as the centroids lie apart and a hair, so
// that faces on one point (no 3D area) still lie at distances that tell
// them apart.
class IslandFaceGraph {
public:
    IslandFaceGraph(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island)
        : hem_(hem), faces_(hem.GetIslandFaces(island)), slot_(hem.faces.size(), kNone), centre_(faces_.size()) {
        // A row over all faces, read once per side of every step.
        for (uint32_t i = 0; i < faces_.size(); ++i)
            if (faces_[i] < slot_.size()) slot_[faces_[i]] = i;
        const int64_t F = int64_t(faces_.size());
#pragma omp parallel for schedule(static) if (F >= kParallelGraphFaces)
        for (int64_t i = 0; i < F; ++i) centre_[size_t(i)] = FaceCentroid(mesh, hem, faces_[size_t(i)]);
        if (centre_.empty()) return;
        Eigen::Vector3d lo = centre_[0], hi = centre_[0];
        for (const Eigen::Vector3d& c : centre_) {
            lo = lo.cwiseMin(c);
            hi = hi.cwiseMax(c);
        }
        hop_ = 1e-9 * std::max((hi - lo).norm(), 1e-30);
        // The floods and the seams between their regions walk each face's
        // neighbours as rows of slots, sides and step lengths: through the
        // half-edges, their twins and the mesh-wide row of slots, a flood
        // over a 260,000-face piece took most of its time in the walk,
        // several floods a cut.
        rowStart_.assign(size_t(F) + 1, 0);
#pragma omp parallel for schedule(static) if (F >= kParallelGraphFaces)
        for (int64_t i = 0; i < F; ++i) {
            uint32_t n = 0;
            ForNeighbours(uint32_t(i), [&](uint32_t, uint32_t) { ++n; });
            rowStart_[size_t(i) + 1] = n;
        }
        for (size_t i = 0; i < size_t(F); ++i) rowStart_[i + 1] += rowStart_[i];
        next_.resize(rowStart_.back());
        side_.resize(rowStart_.back());
        step_.resize(rowStart_.back());
#pragma omp parallel for schedule(static) if (F >= kParallelGraphFaces)
        for (int64_t i = 0; i < F; ++i) {
            uint32_t at = rowStart_[size_t(i)];
            ForNeighbours(uint32_t(i), [&](uint32_t j, uint32_t h) {
                next_[at] = j;
                side_[at] = h;
                step_[at] = (centre_[size_t(i)] - centre_[j]).norm() + hop_;
                ++at;
            });
        }
    }
    uint32_t Size() const { return uint32_t(faces_.size()); }
    uint32_t SlotOf(uint32_t f) const { return f < slot_.size() ? slot_[f] : kNone; }
    // fn(j, h): the face in slot j lies across side h of the face in slot i.
    template <class Fn>
    void ForNeighbours(uint32_t i, Fn&& fn) const {
        const HalfEdgeMesh::Face& face = hem_.faces[faces_[i]];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint32_t h = face.firstHalfEdge + k, t = hem_.halfEdges[h].uvTwin;
            if (t == kNone || t >= hem_.halfEdges.size()) continue;
            const uint32_t j = SlotOf(hem_.halfEdges[t].face);
            if (j != kNone) fn(j, h);
        }
    }
    // Distances from a set of seeds (slots); label = index of the nearest.
    void Grow(const std::vector<uint32_t>& seeds, std::vector<double>& dist, std::vector<uint32_t>& label) const {
        GrowFromSeeds(
            Size(), seeds,
            [&](uint32_t i, auto&& visit) {
                for (uint32_t k = rowStart_[i]; k < rowStart_[i + 1]; ++k) visit(next_[k], step_[k]);
            },
            dist, label);
    }
    // Distances from `seeds` over the slots of class `c` of `cls` alone
    // (the others are not walked); label = index of the nearest seed, none
    // where no seed reaches.
    void GrowWithin(const std::vector<uint32_t>& seeds, const std::vector<uint32_t>& cls, uint32_t c,
                    std::vector<double>& dist, std::vector<uint32_t>& label) const {
        GrowFromSeeds(
            Size(), seeds,
            [&](uint32_t i, auto&& visit) {
                for (uint32_t k = rowStart_[i]; k < rowStart_[i + 1]; ++k)
                    if (cls[next_[k]] == c) visit(next_[k], step_[k]);
            },
            dist, label);
    }
    // `nearest` lowered to the distance from slot `seed` where that is less
    // (BringNearerToSeed).
    void BringNearer(uint32_t seed, std::vector<double>& nearest) const {
        BringNearerToSeed(
            seed,
            [&](uint32_t i, auto&& visit) {
                for (uint32_t k = rowStart_[i]; k < rowStart_[i + 1]; ++k) visit(next_[k], step_[k]);
            },
            nearest);
    }
    // Seam flags on every welded side between faces of different labels;
    // returns the flags set.
    uint32_t SetSeamsBetween(SharedMesh& mesh, const std::vector<uint32_t>& label) const {
        uint32_t set = 0;
        for (uint32_t i = 0; i < Size(); ++i) {
            if (label[i] == kNone) continue;
            for (uint32_t k = rowStart_[i]; k < rowStart_[i + 1]; ++k) {
                const uint32_t j = next_[k];
                if (label[j] == kNone || label[j] <= label[i]) continue;
                const uint32_t e = hem_.halfEdges[side_[k]].edge;
                if (e < mesh.E && e < mesh.seams.size() && mesh.seams[e] == 0) {
                    mesh.seams[e] = 1;
                    ++set;
                }
            }
        }
        return set;
    }

private:
    // Pieces from this many faces have their graph built on the team.
    static constexpr int64_t kParallelGraphFaces = 32768;
    const HalfEdgeMesh& hem_;
    const std::vector<uint32_t>& faces_;
    std::vector<uint32_t> slot_;
    std::vector<Eigen::Vector3d> centre_;
    double hop_ = 0.0;
    // Each face's row of neighbours: their slots, the sides across which
    // they lie and the steps' lengths.
    std::vector<uint32_t> rowStart_, next_, side_;
    std::vector<double> step_;
};

// Splits an island in two along the edges between the faces nearer to one
// seed than the other (distances over face centroids, across welded
// edges). The seeds are the two places farthest apart among where the
// layout goes wrong: the faces of crossing border sides and of flipped
// triangles. Returns the seam flags set (0 when no split was found).
uint32_t SplitIsland(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const StoredIslandVerdict& why,
                     bool reportFloods = false, uint32_t furtherSplits = 0) {
    if (hem.GetIslandFaces(island).size() < 2) return 0;
    const IslandFaceGraph graph(mesh, hem, island);
    const uint32_t F = graph.Size();
    // Each flood over a million faces takes a good part of a second: a
    // cancel is looked for between them, and a stopped split sets nothing.
    // With `reportFloods` a split reports its floods as its progress.
    int floods = 0;
    auto stopped = [&] {
        if (reportFloods && !compute::ReportWorkDone(double(++floods) / 4.0)) return true;
        return compute::ComputeCancelRequested();
    };
    if (stopped()) return 0;
    std::vector<uint32_t> trouble;
    auto addFace = [&](uint32_t f) {
        const uint32_t j = graph.SlotOf(f);
        if (j != kNone) trouble.push_back(j);
    };
    if (why.firstCrossingA != kNone && why.firstCrossingA < hem.halfEdges.size()) addFace(hem.halfEdges[why.firstCrossingA].face);
    if (why.firstCrossingB != kNone && why.firstCrossingB < hem.halfEdges.size()) addFace(hem.halfEdges[why.firstCrossingB].face);
    for (uint32_t h : why.crossingHalfEdges)
        if (h < hem.halfEdges.size()) addFace(hem.halfEdges[h].face);
    for (uint32_t f : why.badFaces) addFace(f);
    std::vector<double> dist;
    std::vector<uint32_t> label;
    uint32_t a = trouble.empty() ? 0 : trouble[0], b = kNone;
    if (why.borderLoops == 0) {
        // A closed piece (mirrored halves that share their UVs weld into
        // one) lays out on no plane: it is parted into two halves between
        // its two faces farthest apart, each then a disc of its own, where
        // a split near its trouble cuts off a cap and leaves the rest
        // closed but for a small hole.
        auto farthestFrom = [&](uint32_t seed) {
            graph.Grow({seed}, dist, label);
            uint32_t far = seed;
            if (stopped()) return kNone;
            double best = 0.0;
            for (uint32_t i = 0; i < F; ++i)
                if (dist[i] < 1e300 && dist[i] > best) { best = dist[i]; far = i; }
            return far;
        };
        a = farthestFrom(a);
        if (a == kNone) return 0;
        b = farthestFrom(a);
        if (b == kNone) return 0;
    } else if (trouble.size() >= 2 && trouble[0] != trouble[1] && why.firstCrossingA != kNone) {
        b = trouble[1];  // the two sides of the first crossing
    } else {
        // The trouble face farthest from the first one; failing that (one
        // place only), the face farthest from it at all.
        graph.Grow({a}, dist, label);
        double best = 0.0;
        for (uint32_t t : trouble)
            if (dist[t] < 1e300 && dist[t] > best) { best = dist[t]; b = t; }
        if (b == kNone)
            for (uint32_t i = 0; i < F; ++i)
                if (dist[i] < 1e300 && dist[i] > best) { best = dist[i]; b = i; }
    }
    if (b == kNone || b == a) return 0;
    if (stopped()) return 0;
    graph.Grow({a, b}, dist, label);
    if (stopped()) return 0;
    // A part that still holds more crossing pairs than a part keeps its
    // layout with is split again now, between the first of them, on the
    // same graph, each split walking only its part: split one at a time,
    // each such part went to a step of its own, a new structure and checks
    // of the whole piece each time (a CAD part's 436k-face island: three
    // splits of 200-270 ms in turn before its cuts between sides).
    if (furtherSplits > 0 && why.detailed) {
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        pairs.reserve(why.crossingPairs.size());
        for (const auto& [h1, h2] : why.crossingPairs) {
            if (h1 >= hem.halfEdges.size() || h2 >= hem.halfEdges.size()) continue;
            const uint32_t s1 = graph.SlotOf(hem.halfEdges[h1].face), s2 = graph.SlotOf(hem.halfEdges[h2].face);
            if (s1 != kNone && s2 != kNone && s1 != s2) pairs.emplace_back(s1, s2);
        }
        uint32_t classes = 2;
        std::vector<double> within;
        std::vector<uint32_t> sub;
        while (classes < 2 + furtherSplits) {
            // The pairs inside each part, counted; the first part (in the
            // order of its first pair) with more than a kept part may hold
            // is split between its first pair.
            std::vector<uint32_t> count(classes, 0), first(classes, kNone);
            for (size_t k = 0; k < pairs.size(); ++k) {
                const uint32_t c = label[pairs[k].first];
                if (c == kNone || c != label[pairs[k].second]) continue;
                if (count[c]++ == 0) first[c] = uint32_t(k);
            }
            uint32_t pick = kNone;
            for (uint32_t c = 0; c < classes; ++c)
                if (count[c] > kMostKeptCrossings && (pick == kNone || first[c] < first[pick])) pick = c;
            if (pick == kNone) break;
            const auto [s1, s2] = pairs[first[pick]];
            graph.GrowWithin({s1, s2}, label, pick, within, sub);
            if (stopped()) return 0;
            bool moved = false;
            for (uint32_t i = 0; i < F; ++i)
                if (label[i] == pick && sub[i] == 1) {
                    label[i] = classes;
                    moved = true;
                }
            if (!moved) break;
            ++classes;
        }
    }
    return graph.SetSeamsBetween(mesh, label);
}

// Parts an island into `parts` pieces at once, each the faces nearest to
// one of seeds spread over it (each seed the face farthest from the ones
// before, the first the face farthest from the island's first face), cut
// along the sides between them. Each piece is one run of faces, and the
// seeds and ties follow the island alone, not the threads. Returns the
// seam flags set (0 when stopped or nothing could be parted).
// With `untoothed`, before the seams are set, each face in slot order goes
// to the piece that holds most of the faces within two steps of it (where
// that is more than its own holds there), and then a face with two sides
// or more on one other piece (and fewer on its own) to that piece: the
// pieces' borders then run without teeth and inlets a face wide, whose
// sides a flattening lays next to each other (a CAD part's 14,000-face
// piece had eight such pairs parted off by the check, a step each).
uint32_t PartIsland(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, uint32_t parts, bool untoothed = false) {
    if (parts < 2 || hem.GetIslandFaces(island).size() < 2ull * parts) return 0;
    const IslandFaceGraph graph(mesh, hem, island);
    const uint32_t F = graph.Size();
    std::vector<double> dist, nearest;
    std::vector<uint32_t> label;
    auto farthest = [&](const std::vector<double>& d) {
        uint32_t far = kNone;
        double best = 0.0;
        for (uint32_t i = 0; i < F; ++i)
            if (d[i] < 1e300 && d[i] > best) { best = d[i]; far = i; }
        return far;
    };
    graph.Grow({0}, dist, label);
    std::vector<uint32_t> seeds;
    // Each flood over a million faces takes a good part of a second: each
    // moves the bar (parts + 2 floods in all) and a cancel is looked for
    // between them.
    double floods = 1.0;
    auto stopped = [&] { return !compute::ReportWorkDone(floods++ / double(parts + 2)) || compute::ComputeCancelRequested(); };
    for (uint32_t s = farthest(dist); s != kNone && seeds.size() < parts; s = farthest(nearest)) {
        if (stopped()) return 0;
        seeds.push_back(s);
        if (nearest.empty()) {
            graph.Grow({s}, dist, label);
            nearest = dist;
        } else {
            graph.BringNearer(s, nearest);
        }
    }
    if (seeds.size() < 2 || stopped()) return 0;
    graph.Grow(seeds, dist, label);
    if (stopped()) return 0;
    if (untoothed)
        for (uint32_t i = 0; i < F; ++i) {
            // The labels of the faces one and two steps away (a face met
            // twice counts twice), at most a few.
            constexpr uint32_t kMostLabels = 16;
            uint32_t near[kMostLabels], count[kMostLabels], n = 0;
            auto add = [&](uint32_t l) {
                for (uint32_t q = 0; q < n; ++q)
                    if (near[q] == l) {
                        ++count[q];
                        return;
                    }
                if (n < kMostLabels) {
                    near[n] = l;
                    count[n] = 1;
                    ++n;
                }
            };
            graph.ForNeighbours(i, [&](uint32_t j, uint32_t) {
                add(label[j]);
                graph.ForNeighbours(j, [&](uint32_t k, uint32_t) {
                    if (k != i) add(label[k]);
                });
            });
            uint32_t own = 0, most = kNone, mostCount = 0;
            for (uint32_t q = 0; q < n; ++q) {
                if (near[q] == label[i]) {
                    own = count[q];
                } else if (count[q] > mostCount) {
                    mostCount = count[q];
                    most = near[q];
                }
            }
            if (most != kNone && mostCount > own) label[i] = most;
        }
    if (untoothed)
        for (uint32_t i = 0; i < F; ++i) {
            uint32_t other = kNone, count = 0, own = 0;
            graph.ForNeighbours(i, [&](uint32_t j, uint32_t) {
                if (label[j] == label[i]) {
                    ++own;
                } else if (other == kNone || label[j] == other) {
                    other = label[j];
                    ++count;
                }
            });
            if (other != kNone && count >= 2 && count > own) label[i] = other;
        }
    return graph.SetSeamsBetween(mesh, label);
}

// A failing island cut into parts until each passes or the bound is met.
// Returns the parts still failing.
struct CutOutcome {
    uint32_t edges = 0;
    uint32_t failing = 0;
    uint32_t circled = 0;  // parts laid out on a circle
    uint32_t steps = 0;  // checks, cuts and new half-edges of a piece
    uint32_t ownMeshPieces = 0;  // pieces moved to a mesh of their own
    uint32_t relaxedWhereTheyLie = 0;  // parts whose low spots were relaxed with the border free
    uint32_t partedAsTheyLay = 0;      // pieces parted from their own layouts (Piece::partNext)
};

// What a part's new layout is asked beyond the cuts' own way.
struct PartAnew {
    bool crushedSpotHeld = false;  // LayOutAnewOptions::crushedSpotHeld
    bool coarseStart = true;       // LayOutAnewOptions::coarseStart
    bool bijectiveFirst = false;   // LayOutAnewOptions::bijectiveFirst
};

// A part's new layout as a helper beside the cuts does it on its copy of
// the part's mesh, as the part would be laid out in turn.
PartBeside::Work LaidAnewBeside(double density, uint32_t largeWedges, bool cutFromGiveUp, bool raiseEveryNeedle,
                                PartAnew asked) {
    return [density, largeWedges, cutFromGiveUp, raiseEveryNeedle, asked](SharedMesh& copy, const HalfEdgeMesh& part,
                                                                         uint32_t k) {
        IslandWedgeScratch scratch;
        PartBeside::Outcome o;
        o.sound = LayOutIslandAnew(copy, part, k, density, scratch, largeWedges,
                                   {.cutFromGiveUp = cutFromGiveUp,
                                    .relaxLeft = &o.relaxLeft,
                                    .coarseStart = asked.coarseStart,
                                    .raiseEveryNeedle = raiseEveryNeedle,
                                    .crushedSpotHeld = asked.crushedSpotHeld,
                                    .coarseRefused = &o.fromItself,
                                    .bijectiveFirst = asked.bijectiveFirst});
        o.fromItself = o.fromItself || !asked.coarseStart;
        return o;
    };
}

// `ownStructure`, when given, is `hem` itself, owned by the caller and of
// no use to it afterwards: it is let go once the first cut's structure is
// built over the island's polygons, which then names every piece. An island
// on a mesh of its own holds a structure of over 200 bytes a triangle,
// which beside the new one stood through the layout of its parts: at
// twelve million triangles three lanes lay islands of 2.7M-3.6M faces out
// anew at once, the stage's peak.
CutOutcome CutPiecesUntilValid(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                               const IslandGuaranteeOptions& opt, bool flatteningFolded,
                               const std::atomic<bool>* cancel, HalfEdgeMesh* ownStructure = nullptr,
                               std::shared_ptr<const StoredIslandVerdict> asChecked = nullptr) {
    CutOutcome out;
    // The parts' layouts run side by side.
    std::atomic<uint32_t> relaxedWhereTheyLie{0};
    const IslandExtent whole = MeasureIsland(mesh, hem, island);
    // An island the untangler takes that was flattened folded: its
    // flattening's untangler gave up on it.
    const bool cutFromGiveUp = flatteningFolded && hem.GetIslandWedges(island).size() <= opt.largeIslandWedges;
    // UV area per 3D area of the island, kept by its parts.
    const double density = whole.area3d > 0.0 && whole.areaUv > 0.0 ? whole.areaUv / whole.area3d : 1.0;
    // A piece far smaller than the mesh it lies on moves, at its next cut,
    // to a mesh of its own polygons, and its parts with it: each step's new
    // structure spans its mesh's loops and polygons however small the
    // piece, and the pieces waiting hold theirs. At twelve million
    // triangles an island kept on the whole mesh (a side of three polygons
    // inside it) built 2.4 GB at each cut, and those builds took half of
    // the check's time. The moves are written back, the innermost first,
    // once the cuts end; the small meshes keep the order of the one they
    // came from, so the cuts come out the same.
    struct Moved {
        std::shared_ptr<IslandSubmesh> own;
        SharedMesh* into;  // the mesh it came from
    };
    std::vector<Moved> moved;
    auto writeBack = [&] {
        for (size_t k = moved.size(); k-- > 0;) moved[k].own->WriteBack(*moved[k].into);
        moved.clear();
    };
    struct Piece {
        std::shared_ptr<const HalfEdgeMesh> hem;
        uint32_t island;
        // The mesh `hem` is built over: `mesh`, or a moved piece's own.
        SharedMesh* on = nullptr;
        bool slit = false;  // made by a slit to a cone: split it next
        // How many of its forebears kept their layout with their border
        // crossing itself: past a bound its parts that cross are laid out
        // anew, so that no run of cuts that does not part a crossing keeps
        // it up to the bound on the steps.
        uint32_t crossingKeeps = 0;
        // Its layout is a new one made by these cuts, not the island's own.
        bool laidAnew = false;
        // The detailed verdict with the margin of its layout as it lies, when
        // its part's check left it so and found it right without the margin.
        std::shared_ptr<const StoredIslandVerdict> standing = nullptr;
        // The step whose structure `hem` is (0: the island's own).
        uint32_t builtAt = 0;
        // A part of a split of the island's own layout that keeps the
        // island's crushed spot as it lies: slit to its worst cone next.
        // The slit is a step of its own (a check of the part, the cut, a
        // new structure, the part laid out anew), which only the queue
        // gives, and the cut's choice there cannot tell such a part from
        // the island's own layout right but for low triangles, which is
        // split: what sets it apart is known at its parent's step only, so
        // the part carries it. Nor can the part's lane slit it as it ends:
        // the lanes lay out the step's parts side by side on one mesh, and
        // a slit sets seams and builds a new structure, which the loop does
        // between its steps.
        bool slitNext = false;
        // A part of a split between the crossing sides of an island the
        // untangler takes whose flattening folded (its untangler gave up),
        // of at least two of the pieces such an island is parted into, that
        // its own layout leaves wrong only where its border crosses itself
        // (no triangle turned over or too low): parted into those pieces
        // next, from that layout. Laid out anew first, it folded as the
        // island had and was parted all the same (a slab's 8,500-face part
        // crossing itself at four places: a new layout of half a second,
        // the last of the check, eight triangles turned over, then parted
        // in one step). Not where the own layout lies crushed too (a
        // mannequin's 9,136-face part crushed at 193 triangles, whose new
        // layout the untangler took from its 3D shape, sound: parted, the
        // layout's p99 5.94 -> 6.49), nor a part of an island above the
        // untangler's bound (a 6,562-face part of a 436k-face island, laid
        // out anew sound: parted, four more islands and p99 4.578 -> 4.588).
        bool partNext = false;
        // It holds the spot its island's flattening and relax both left
        // crushed (its own layout right but for those low triangles, or a
        // slit of such a piece): a new layout above the untangler's bound
        // that lies crushed too is not relaxed (CrushedSpotHeld).
        bool crushedSpot = false;
        // Its layout is a new one its flattening made from the piece itself,
        // the coarse start tried and refused: a slit of it is laid out from
        // itself at once. A camel's 65,000-face part, slit at one side, had
        // its coarse start refused again after 0.42 s on its own thread, its
        // layout from itself done 0.3 s before.
        bool fromItself = false;
        // It holds needles of the spot its island's own layout left crushed,
        // and its conformal map folds or closes up there: it is laid out
        // the bijective way first (LayOutAnewOptions::bijectiveFirst), and
        // so is its slit.
        bool bijectiveFirst = false;
        // The detailed verdict with the margin its part's check gave of its
        // layout, which lies so still (not `standing`: nothing is told of
        // it but that verdict): its step reads it instead of judging the
        // piece again, the same call on the same corners (a 436k-face
        // island's pieces of 131k-436k faces kept for their next cuts, a
        // check of a tenth of a second each, step after step).
        std::shared_ptr<const StoredIslandVerdict> seen = nullptr;
    };
    std::vector<Piece> queue;
    std::shared_ptr<const HalfEdgeMesh> borrowed(std::shared_ptr<const HalfEdgeMesh>(), &hem);
    queue.push_back({borrowed, island, &mesh});
    // The island's detailed verdict with the margin, where the mends left
    // its layout as that check saw it: its first step reads it.
    queue.back().seen = std::move(asChecked);
    // The parts, in order. Each part's structure spans the whole mesh's
    // loops however small the part, and a run of cuts makes one a step: a
    // part keeps only its lowest face and its faces, and the parts are
    // judged at the end as islands of the last structure built (the parts
    // of the last step) or of one built over the others' faces with the
    // final seams, where each is an island just as it was. Only a part
    // whose own seams changed after its structure was built (a cut that
    // parted nothing) keeps that structure, as its layout was made on it.
    struct DonePart {
        std::shared_ptr<const HalfEdgeMesh> hem;  // or none: an island of a final structure
        uint32_t island;                          // in `hem`, or its lowest face
        SharedMesh* on;                           // the mesh of `hem` and of `faces`
        uint32_t builtAt = 0;                     // the step whose structure named it
        std::vector<uint32_t> faces = {};         // of a part named by its lowest face
    };
    std::vector<DonePart> done;
    // The last structure built, kept for its parts' final check: over a
    // 560k-face island a structure over all of it took a third of a second
    // to name parts that the last one already holds.
    std::shared_ptr<const HalfEdgeMesh> lastBuilt;
    SharedMesh* lastBuiltOn = &mesh;
    uint32_t lastStep = 0;
    std::vector<uint8_t> circledPart;  // per part of `done`: laid out on a circle
    uint32_t parts = 1, steps = 0;
    // The job's flag, or the cancel raised as the thread's scope.
    auto halted = [&] { return Stopped(cancel) || compute::ComputeCancelRequested(); };
    // The job's flag, for every thread that lays out a part.
    const std::atomic<bool>* jobCancel = cancel ? cancel : compute::CurrentComputeCancelFlag();
    // Progress: how many cuts an island needs is found out on the way, but
    // never more than the bound on the steps. The faces of settled parts
    // count as done; each step (a check, a cut and the layout of its parts)
    // takes what is left over the steps the bound still allows, so that a
    // run of cuts to the bound moves the bar evenly instead of halving its
    // steps until they no longer show. A part given up shares what is left
    // by its faces with the pieces still unsettled.
    const double allFaces = std::max<double>(1.0, double(hem.GetIslandFaces(island).size()));
    const uint32_t stepBound = 2 * std::max(opt.maxParts, 1u);
    double reached = 0.0, settledFaces = 0.0;
    auto settle = [&](double faces) {
        settledFaces = std::min(allFaces, settledFaces + faces);
        reached = std::max(reached, settledFaces / allFaces);
        compute::ReportWorkDone(reached);
    };
    // What a step leaves for the queue and the parts done: its parts, each
    // sound or waiting for a further cut.
    struct StepEnd {
        std::shared_ptr<const HalfEdgeMesh> sub;
        SharedMesh* on = nullptr;
        std::vector<uint8_t> sound, crossingKept, laidAnew;
        std::vector<std::shared_ptr<const StoredIslandVerdict>> standing;
        std::vector<double> faces;
        bool slit = false;
        uint32_t crossingKeeps = 0, step = 0;
        std::vector<uint8_t> slitNext, partNext, crushedSpot, fromItself, bijectiveFirst;
        std::vector<std::shared_ptr<const StoredIslandVerdict>> seen;  // Piece::seen
    };
    // The structures the sound parts keep (kMostFacesOfAPartsOwnStructure):
    // the faces they span, and the last one.
    size_t keptFaces = 0;
    std::shared_ptr<const HalfEdgeMesh> lastKept;
    auto endStep = [&](const StepEnd& e) {
        for (uint32_t j = 0; j < uint32_t(e.sound.size()); ++j) {
            if (e.sound[j]) {
                // The structure kept while the structures kept span few
                // faces in all (each step's spans its whole mesh).
                const bool kept = e.sub->faces.size() <= kMostFacesOfAPartsOwnStructure &&
                                  (e.sub == lastKept || keptFaces + e.sub->faces.size() <= kMostFacesOfPartsStructures);
                if (kept && e.sub != lastKept) {
                    keptFaces += e.sub->faces.size();
                    lastKept = e.sub;
                }
                if (kept) done.push_back({e.sub, j, e.on, e.step});
                else done.push_back({nullptr, LowestFace(*e.sub, j), e.on, e.step, e.sub->GetIslandFaces(j)});
                settle(e.faces[j]);
            } else {
                queue.push_back({e.sub, j, e.on, e.slit, e.crossingKeeps + e.crossingKept[j], bool(e.laidAnew[j]),
                                 e.standing[j], e.step, j < e.slitNext.size() && e.slitNext[j] != 0,
                                 j < e.partNext.size() && e.partNext[j] != 0,
                                 j < e.crushedSpot.size() && e.crushedSpot[j] != 0,
                                 j < e.fromItself.size() && e.fromItself[j] != 0,
                                 j < e.bijectiveFirst.size() && e.bijectiveFirst[j] != 0,
                                 j < e.seen.size() ? e.seen[j] : nullptr});
            }
        }
    };
    // A part's relax on a helper (RelaxBeside), one at a time, and all that
    // the cuts after its step may change, as it was at the step's end: the
    // corners and seams of the meshes the pieces lie on, the queue, the
    // parts done and the counts. Where the relax comes out sound, all of it
    // is put back and the part taken sound, as in turn.
    struct Kept {
        SharedMesh* on;
        std::vector<float> uvs;
        std::vector<uint8_t> seams, pins;
    };
    struct AtStepEnd {
        std::vector<Kept> meshes;
        size_t moved = 0, q = 0;
        std::vector<Piece> queue;
        std::vector<DonePart> done;
        std::vector<uint8_t> circledPart;
        std::shared_ptr<const HalfEdgeMesh> lastBuilt;
        SharedMesh* lastBuiltOn = nullptr;
        uint32_t lastStep = 0, parts = 0, steps = 0;
        CutOutcome out;
        double settledFaces = 0.0;
        StepEnd end;
    };
    std::unique_ptr<PartBeside> beside;
    std::optional<AtStepEnd> atStepEnd;
    // Parts' new layouts on helpers, one a step, each with
    // all that the cuts after its step may change, as it was at the step's
    // end with the part taken sound; the earliest step first. A relax on a
    // helper and a layout go from different steps: each may take the cuts
    // back to its own step, and the later steps' helpers then count for
    // nothing.
    struct Ahead {
        std::unique_ptr<PartBeside> helper;
        AtStepEnd at;
    };
    std::vector<Ahead> aheads;
    std::unique_ptr<PartBeside> aheadThisStep;  // its step's end not yet kept
    std::mutex besideMutex;
    // Layouts beside a layout ahead that were dropped when it came out
    // unsound (LayOutBesideWhileAhead), left to run on: the cuts taken back
    // to the step ahead come again to the same part, cut from the same
    // piece the same way, and take the layout where it lies as it did, with
    // the same seams. A CAD part's last 28k-face part was laid out anew so
    // twice, the second time after the cuts between, 0.3 s at the end of
    // its island's check.
    struct LaidAside {
        std::unique_ptr<PartBeside> helper;
        const SharedMesh* on = nullptr;
        std::vector<float> from;
        std::vector<uint8_t> seams;
    };
    std::vector<LaidAside> aside;
    std::mutex asideMutex;
    // The width of the team the steps run on.
    std::atomic<int> stepTeam{1};
    // The meshes the pieces lie on, whose corners and seams a step may change.
    auto meshesInPlay = [&] {
        std::vector<SharedMesh*> on{&mesh};
        for (const Moved& m : moved) on.push_back(&m.own->mesh);
        return on;
    };
    // From a part's layout (one of a step's, maybe side by side with
    // others): its relax goes to a helper where the step has no active team
    // of its own, threads are spare and the meshes to keep are small beside
    // the part. A relax still beside from an earlier step is waited for
    // first, as in turn it came first: failed, it is let go and this relax
    // takes its place; sound, this step is undone at the next look, and
    // this relax is not worth running.
    enum class Relax : uint8_t { Here, Beside, Undone };
    // Whether a part's work may go to a helper, as far as the step's team
    // and the meshes to keep tell.
    auto mayGoBeside = [&](const std::shared_ptr<const HalfEdgeMesh>& sub, uint32_t j) {
        const int team = std::max(1, stepTeam.load(std::memory_order_relaxed));
        if (omp_get_active_level() > 0 || team < 2 || sub->GetIslandFaces(j).size() > kMostFacesRelaxedBeside || halted())
            return false;
        const size_t loops = IslandLoops(*sub, j).size();
        size_t kept = 0;
        for (const SharedMesh* m : meshesInPlay()) kept += m->uvs.size();
        return kept <= kMostKeptLoopsPerLoop * 2 * loops;
    };
    auto relaxedBeside = [&](const SharedMesh& on, const std::shared_ptr<const HalfEdgeMesh>& sub, uint32_t j) {
        if (!mayGoBeside(sub, j)) return Relax::Here;
        const int team = std::max(1, stepTeam.load(std::memory_order_relaxed));
        const std::lock_guard<std::mutex> lock(besideMutex);
        if (aheadThisStep) return Relax::Here;
        if (beside) {
            (void)beside->Ended(true);
            if (halted()) return Relax::Here;
            if (!beside->Ran() || beside->Sound()) return Relax::Undone;
            beside.reset();
            atStepEnd.reset();
        }
        auto helper = RelaxBeside(on, sub, j, team);
        if (!helper->Started()) return Relax::Here;
        beside = std::move(helper);
        return Relax::Beside;
    };
    // All that the cuts after step `q` may change, as it is at its end.
    auto stepEnded = [&](size_t q, const StepEnd& end) {
        AtStepEnd at;
        for (SharedMesh* m : meshesInPlay()) at.meshes.push_back({m, m->uvs, m->seams, m->pins});
        at.moved = moved.size();
        at.q = q;
        at.queue = queue;
        at.done = done;
        at.circledPart = circledPart;
        at.lastBuilt = lastBuilt;
        at.lastBuiltOn = lastBuiltOn;
        at.lastStep = lastStep;
        at.parts = parts;
        at.steps = steps;
        at.out = out;
        at.settledFaces = settledFaces;
        at.end = end;
        return at;
    };
    // Everything put back as `at` kept it.
    auto backToStepEnd = [&](AtStepEnd& at) {
        for (Kept& k : at.meshes) {
            k.on->uvs.swap(k.uvs);
            k.on->seams.swap(k.seams);
            k.on->pins.swap(k.pins);
        }
        moved.erase(moved.begin() + std::ptrdiff_t(at.moved), moved.end());
        queue = std::move(at.queue);
        done = std::move(at.done);
        circledPart = std::move(at.circledPart);
        lastBuilt = std::move(at.lastBuilt);
        lastBuiltOn = at.lastBuiltOn;
        lastStep = at.lastStep;
        parts = at.parts;
        steps = at.steps;
        out = at.out;
        settledFaces = at.settledFaces;
    };
    // Once the helper has ended (waited for with `wait`): a relax that
    // failed leaves the cuts since as they are; one that came out sound, or
    // did not run through (relaxed here then), puts everything back to its
    // step's end and ends that step anew. Returns the queue's place of the
    // step's piece when it did.
    auto besideEnded = [&](bool wait) -> std::optional<size_t> {
        if (!beside || !beside->Ended(wait)) return std::nullopt;
        const std::unique_ptr<PartBeside> helper = std::move(beside);
        AtStepEnd at = std::move(*atStepEnd);
        atStepEnd.reset();
        if (helper->Ran() && !helper->Sound()) return std::nullopt;
        if (!helper->Ran() && halted()) return std::nullopt;
        std::erase_if(aheads, [&](const Ahead& a) { return a.at.end.step > at.end.step; });
        backToStepEnd(at);
        StepEnd& e = at.end;
        const uint32_t j = helper->Part();
        if (j < e.seen.size()) e.seen[j].reset();
        if (helper->Ran()) {
            LoadUVs(*e.on, helper->Loops(), helper->Corners());
            e.sound[j] = 1;
        } else {
            e.sound[j] = RelaxPart(*e.on, *e.sub, j);
        }
        endStep(e);
        return at.q;
    };
    // From a part of a step that is to be laid out anew, larger than the
    // islands mended one a thread: the layout goes to a helper where the
    // step has no active team of its own, threads are spare and the meshes
    // to keep are small beside the part. On a CAD part's 301k-face island
    // the pieces holding its folds (28k-56k faces) were laid out anew one
    // step after another, 0.2-0.3 s each that the next split of the rest
    // waited for. Small parts' layouts take less than the helper and the
    // kept step cost, and more of them come out unsound (ten of eleven
    // parts of 38-480 faces of small meshes, each taking the cuts back).
    auto laidOutAhead = [&](const SharedMesh& on, const std::shared_ptr<const HalfEdgeMesh>& sub, uint32_t j,
                            PartAnew asked) {
        if (sub->GetIslandFaces(j).size() <= kTeamIslandFaces || !mayGoBeside(sub, j)) return false;
        const std::lock_guard<std::mutex> lock(besideMutex);
        if (aheadThisStep || aheads.size() >= kMostLayoutsAhead || (beside && !atStepEnd)) return false;
        // On the threads the part's lane has, as in turn, a few at most.
        const int width = std::clamp(omp_get_max_threads(), 1, kMostLayoutAheadWidth);
        auto helper = std::make_unique<PartBeside>(
            on, sub, j, width,
            LaidAnewBeside(density, opt.largeIslandWedges, cutFromGiveUp, opt.raiseEveryNeedle, asked));
        if (!helper->Started()) return false;
        aheadThisStep = std::move(helper);
        return true;
    };
    // A helper's corners put into what the steps after `step` keep.
    auto keepLaterToo = [&](uint32_t step, const SharedMesh* on, const std::vector<uint32_t>& loops,
                            const std::vector<float>& laid) {
        auto into = [&](AtStepEnd& at) {
            if (at.end.step <= step) return;
            for (Kept& k : at.meshes) {
                if (k.on != on) continue;
                for (size_t i = 0; i < loops.size(); ++i)
                    if (2ull * loops[i] + 1 < k.uvs.size()) {
                        k.uvs[2ull * loops[i]] = laid[2 * i];
                        k.uvs[2ull * loops[i] + 1] = laid[2 * i + 1];
                    }
            }
        };
        for (Ahead& a : aheads) into(a.at);
        if (atStepEnd) into(*atStepEnd);
    };
    // Once a layout's helper has ended (all waited for with `wait`): a sound
    // layout is taken in; an unsound one (or one that did not run through,
    // laid out here then) puts everything back to its step's end, goes on
    // as its step would have in turn (its relax, where it left one), and
    // ends that step anew. Returns the queue's place of the step's piece
    // when it did.
    auto aheadEnded = [&](bool wait) -> std::optional<size_t> {
        for (size_t k = 0; k < aheads.size();) {
            if (!aheads[k].helper->Ended(wait)) {
                ++k;
                continue;
            }
            const std::unique_ptr<PartBeside> helper = std::move(aheads[k].helper);
            AtStepEnd at = std::move(aheads[k].at);
            aheads.erase(aheads.begin() + std::ptrdiff_t(k));
            const std::vector<uint32_t>& loops = helper->Loops();
            if (helper->Ran() && helper->Sound()) {
                LoadUVs(*at.end.on, loops, helper->Corners());
                keepLaterToo(at.end.step, at.end.on, loops, helper->Corners());
                continue;
            }
            if (!helper->Ran() && halted()) continue;
            if (beside && atStepEnd && atStepEnd->end.step > at.end.step) {
                beside.reset();
                atStepEnd.reset();
            }
            std::erase_if(aheads, [&](const Ahead& a) { return a.at.end.step > at.end.step; });
            backToStepEnd(at);
            StepEnd& e = at.end;
            const uint32_t j = helper->Part();
            if (j < e.seen.size()) e.seen[j].reset();
            bool sound = false, relaxLeft = false;
            if (helper->Ran()) {
                LoadUVs(*e.on, loops, helper->Corners());
                relaxLeft = helper->RelaxLeft();
                if (j < e.fromItself.size()) e.fromItself[j] = e.fromItself[j] || helper->FromItself();
            } else {
                IslandWedgeScratch scratch;
                bool fromItself = false;
                sound = LayOutIslandAnew(*e.on, *e.sub, j, density, scratch, opt.largeIslandWedges,
                                         {.cutFromGiveUp = cutFromGiveUp,
                                          .relaxLeft = &relaxLeft,
                                          .coarseStart = j >= e.fromItself.size() || e.fromItself[j] == 0,
                                          .raiseEveryNeedle = opt.raiseEveryNeedle,
                                          .crushedSpotHeld = j < e.crushedSpot.size() && e.crushedSpot[j] != 0,
                                          .coarseRefused = &fromItself,
                                          .bijectiveFirst = j < e.bijectiveFirst.size() && e.bijectiveFirst[j] != 0});
                if (j < e.fromItself.size()) e.fromItself[j] = e.fromItself[j] || fromItself;
            }
            e.sound[j] = 0;
            if (relaxLeft) {
                const Relax r = relaxedBeside(*e.on, e.sub, j);
                if (r == Relax::Beside) atStepEnd = stepEnded(at.q, e);
                else if (r == Relax::Here) sound = RelaxPart(*e.on, *e.sub, j, e.slit && opt.slitPartsRelaxToStall);
            }
            e.sound[j] = sound;
            endStep(e);
            return at.q;
        }
        return std::nullopt;
    };
    // Whether a layout ahead came out unsound (all of them waited for, or,
    // without `wait`, those ended by now): the cuts are then taken back to
    // its step. Read by the threads that lay a step's parts out; the
    // helpers are only added to between steps.
    auto anAheadUnsound = [&](bool wait) {
        for (Ahead& a : aheads)
            if (a.helper->Ended(wait) && !(a.helper->Ran() && a.helper->Sound())) return true;
        return false;
    };
    // Whether one is still at work.
    auto anAheadAtWork = [&] {
        return std::any_of(aheads.begin(), aheads.end(), [](Ahead& a) { return !a.helper->Ended(false); });
    };
    // The parts' placement and their last check take the end of the span.
    std::optional<compute::ScopedWorkSpan> cutting(std::in_place, 0.0, 0.95);
    for (size_t q = 0;; ++q) {
        if (!aheads.empty())
            if (const std::optional<size_t> back = aheadEnded(q >= queue.size())) {
                q = *back;
                continue;
            }
        if (beside)
            if (const std::optional<size_t> back = besideEnded(q >= queue.size())) {
                q = *back;
                continue;
            }
        if (q >= queue.size()) break;
        // The queue lets go of the piece: its structure lives on only while
        // a part of it waits or is being cut.
        Piece piece = std::move(queue[q]);
        SharedMesh& pm = *piece.on;
        bool cutSet = false;
        // A piece no cut is left for gets the circle layout.
        auto giveUp = [&] {
            if (cutSet || piece.hem.get() == &hem)
                done.push_back({piece.hem, piece.island, piece.on});
            else
                done.push_back({nullptr, LowestFace(*piece.hem, piece.island), piece.on, piece.builtAt,
                                piece.hem->GetIslandFaces(piece.island)});
            const double faces = double(piece.hem->GetIslandFaces(piece.island).size());
            const double unsettled = std::max(faces, allFaces - settledFaces);
            bool laidOut = false;
            {
                const compute::ScopedWorkSpan part(reached, reached + (1.0 - reached) * faces / unsettled);
                const IslandExtent px = MeasureIsland(pm, *piece.hem, piece.island);
                laidOut = !halted() && LayOutOnACircle(pm, *piece.hem, piece.island, density, px.area3d);
            }
            settle(faces);
            if (!laidOut) ++out.failing;
            else ++out.circled;
            circledPart.resize(done.size(), 0);
            circledPart.back() = laidOut;
        };
        if (Stopped(cancel) || parts >= opt.maxParts || steps >= 2 * opt.maxParts) {
            giveUp();
            continue;
        }
        ++steps;
        ++out.steps;
        // Threads of the islands' lanes that have ended join this one's from
        // this step on.
        WidenLaneByEndedLanes();
        // The step's share of the span: a third for the check, the cut and
        // the new half-edges, the rest for its parts by their faces.
        const double stepShare = (1.0 - reached) / double(stepBound - std::min(steps, stepBound) + 1);
        // Bent quads straightened first, so that a cut that parts crossing
        // sides can keep the layout. A piece its part's check judged as it
        // lies, with no quad bent, is as it was judged: on a 560k-face piece
        // each check is a tenth of a second, twice a step.
        const bool judged = piece.standing && piece.standing->bentQuads == 0;
        // So is a piece whose part's check saw it as it lies, no quad bent,
        // though not right without the margin.
        const bool seenAsItLies = !judged && piece.seen && piece.seen->bentQuads == 0;
        if (!judged && !seenAsItLies) (void)StraightenQuadsWhereTheyLie(pm, *piece.hem, piece.island);
        const StoredIslandVerdict why =
            judged         ? *piece.standing
            : seenAsItLies ? *piece.seen
                           : CheckStoredIsland(pm, *piece.hem, piece.island, true, kStoredLayoutMargin);
        piece.standing.reset();
        piece.seen.reset();
        // A check of a large piece takes a good part of a second, and so do
        // its cut and its new half-edges: a cancel is looked for between.
        if (!compute::ReportWorkDone(reached + stepShare / 6.0) || halted()) {
            giveUp();
            continue;
        }
        std::vector<uint32_t> polys = SortedIslandFaces(*piece.hem, piece.island);
        // Which cut, by what is wrong. Border sides that meet or come too
        // close are parted by the narrowest way between them; when the
        // layout is otherwise right both parts keep it. An island with holes
        // is opened to a disc. Flipped or crushed triangles get a slit from
        // the border to the cone they lie around, and when that was tried,
        // a split between the places that go wrong. All but the first are
        // laid out again.
        // The island's own layout right but for a few triangles too low is
        // split at once: the parts away from them keep it, where a slit lays
        // the whole piece out anew. On a 4,750-face part that new layout
        // took 2.4 s and came out with twice the low triangles, and the
        // split came next all the same.
        uint32_t set = 0;
        bool keepLayout = false, onePiece = false, slit = false;
        // The cut reports on its own part of the step: a slit's search
        // reports up to its end, which on the whole span would stand the bar
        // at the end of the cutting until every part is laid out.
        // A split's floods over a large piece take a good part of a second
        // each and report on it too, and so does the build of the new
        // half-edges on the part after it.
        std::optional<compute::ScopedWorkSpan> cutSpan(std::in_place, reached + stepShare / 6.0, reached + stepShare / 4.0);
        // A large piece laid out folded over a tenth of its triangles or
        // more has no layout to mend (its flattening found no fold-free
        // start): its crossing sides and its worst cone say nothing about
        // where to cut, and a short cut between them leaves a piece that
        // folds the same way when laid out again, each time a whole
        // flattening and check of it. It is parted at once into pieces of
        // a size its flattening lays out: halved, each half folded again.
        const bool folded = piece.hem->GetIslandWedges(piece.island).size() > opt.largeIslandWedges &&
                            why.flipped > 0 && 10ull * why.flipped >= why.triangles;
        // A new layout whose border lies over itself at more places than
        // the steps left could part, one a step, has no crossing a short cut
        // mends either: the cut between its first pair parts a face or a
        // few, and the rest laid out anew comes back over itself again, as
        // does a slit's new layout. On a 6,400-face piece of a part with
        // many holes (41,000 pairs), cuts and slits in turn ran 20 steps of
        // 1.4 s and 4.8 s, parting 1 to 16 faces a time. It is halved, each
        // half laid out anew.
        // So is a new layout turned over somewhere and crushed below the
        // margin over a twenty-fifth of its triangles or more: the slit to
        // its worst cone lays the whole piece out anew, and that crushes
        // and folds it again. On a 6,400-face piece of the part with many
        // holes, a quarter crushed, the slit's new layout took 2.9 s and
        // came back over itself at 41,000 pairs, to be halved next.
        const bool overlaid = !folded && piece.laidAnew && why.flipped > 0 &&
                              (why.crossings > stepBound - std::min(steps, stepBound) ||
                               25ull * why.collapsed >= why.triangles);
        // A large island whose flattening came out folded, kept as relaxed
        // with its border crossing itself at more places than a cut that
        // keeps the layout may leave, is split at once between the places
        // that go wrong. The cut between its first pair parts a face or a
        // few and lays the rest, nearly the whole island, out anew, which
        // folds as its flattening did, and a slit lays it out anew again:
        // on a 12,000-face part of a character crossing itself at 29
        // places, cut, slit and split in turn took 20 s; split at once,
        // 2.7 s, with less distortion. An island flattened fold-free is
        // cut pair by pair: its parts laid out anew come back right.
        const bool ownCrossing = flatteningFolded && !folded && !piece.laidAnew && why.borderLoops < 2 &&
                                 why.crossings > kMostKeptCrossings &&
                                 piece.hem->GetIslandWedges(piece.island).size() > opt.largeIslandWedges / 2 &&
                                 (why.detailed ? why.crossingsWithoutMargin
                                               : CountBorderCrossings(pm, *piece.hem, piece.island)) > kMostKeptCrossings;
        // An island the untangler takes, flattened folded and still turned
        // over or crushed as relaxed, has no layout worth keeping, and its
        // flattening lays out pieces of it far more readily than halves: it
        // is parted at once into pieces of a size that is laid out right
        // (IslandGuaranteeOptions::foldedPieceFaces), side by side. One
        // whose border crosses itself at no more places than the steps left
        // could part, one a step, is split between them instead (below): a
        // sock whose closed end folds over the rest came out right in one
        // step so, where its tube's pieces came out as rings, to be opened
        // and laid out again (four steps). A part of a slab with many holes
        // crossing itself at a thousand places came out right in pieces.
        const size_t pieceWedges = piece.hem->GetIslandWedges(piece.island).size();
        const bool foldedOwn = flatteningFolded && !piece.laidAnew && !folded && pieceWedges <= opt.largeIslandWedges &&
                               opt.foldedPieceFaces > 0 && polys.size() >= 2ull * opt.foldedPieceFaces &&
                               (why.flipped > 0 || 25ull * why.collapsed >= why.triangles) &&
                               !(ownCrossing && why.crossings <= stepBound - std::min(steps, stepBound));
        // A piece of such an island that its cut left to a new layout, and
        // that came back turned over again with its border crossing itself,
        // is parted so too: each cut between its crossing sides or slit
        // parts a face or a few and lays the rest out anew, which turns over
        // again where it did. A slab's 8,500-face part so took eleven steps
        // and ten seconds, a new layout each; parted, one step and less
        // distortion. One turned over at a triangle or so with its border
        // clear is left to the slit to its cone: parted so, a broken scan's
        // pieces of 4,000-7,500 faces took more distortion and less fill.
        const bool foldedAnew = flatteningFolded && piece.laidAnew && !folded && !overlaid &&
                                pieceWedges <= opt.largeIslandWedges && opt.foldedPieceFaces > 0 &&
                                polys.size() >= 2ull * opt.foldedPieceFaces && why.flipped > 0 && why.crossings > 0;
        const bool partNow = piece.partNext && !folded && opt.foldedPieceFaces > 0 && polys.size() >= 2ull * opt.foldedPieceFaces;
        // A large piece laid out right but for a few turned-over triangles
        // (its border may still cross itself, which the cuts after this one
        // part as it lies) has a patch about them cut off, laid out alone,
        // and the rest keeps its layout: no mend where they lie turns them
        // back, and they rode in the largest part through a run of cuts
        // until a cut between sides laid the whole 135k-face part out anew
        // for them (a third of a second, the longest item of the check).
        const bool fewFlipsOnly = !folded && !overlaid && !piece.slit && why.detailed && !why.cancelled &&
                                  !why.nonFinite && polys.size() > kFlipPatchFromFaces && why.flipped > 0 &&
                                  why.flipped <= kFlipPatchMostFlips && why.collapsed == 0 && why.flippedFlat == 0 &&
                                  why.bentQuads == 0 && why.misorientedLoops == 0 && why.borderLoops < 2 &&
                                  !why.badFaces.empty() && why.badFaces.size() <= kFlipPatchMostFlips &&
                                  opt.maxParts > parts;
        size_t flipPatchFaces = 0;
        if (fewFlipsOnly) {
            set = CutPatchAboutFaces(pm, *piece.hem, piece.island, why.badFaces, kFlipPatchRings, &flipPatchFaces);
            keepLayout = set > 0;
            if (set == 0) flipPatchFaces = 0;
        }
        if (set == 0 && (foldedOwn || foldedAnew || partNow) && opt.maxParts > parts) {
            const uint32_t left = opt.maxParts - parts + 1;
            const size_t size = opt.foldedPieceFaces;
            set = PartIsland(pm, *piece.hem, piece.island, uint32_t(std::min<size_t>(left, (polys.size() + size - 1) / size)));
            out.partedAsTheyLay += partNow && set > 0 ? 1 : 0;
        }
        // On a large piece every part of the split that still holds more
        // crossing pairs than a kept part may is split again in the same
        // step (SplitIsland). A small piece's steps take little, and split
        // so a character's pieces of a few thousand faces came out in 15
        // more islands, the seams 4 % longer.
        if (set == 0 && ownCrossing)
            set = SplitIsland(pm, *piece.hem, piece.island, why, true,
                              polys.size() > kTeamIslandFaces && opt.maxParts > parts + 1 ? opt.maxParts - parts - 1 : 0);
        if (set == 0 && !folded && !overlaid && why.crossings > 0 && why.borderLoops < 2) {
            // A judged piece is right without the margin (its part's check
            // looked no further otherwise), and a cut sets only seams.
            const bool keeps = judged || ValidWithoutTheMargin(pm, *piece.hem, piece.island, why);
            // Where the parts of a large piece keep the layout, every close
            // pair that lies clear of the others along the border is parted
            // in this one step, each by the path a cut between it alone
            // takes: a 209k-face island took seven steps one pair a step,
            // each a new structure and checks of the whole piece, to part
            // notches of a face or two (two steps so, the same distortion
            // and fill). A small piece's steps take little, and its many
            // notches parted at once changed what the later stages made of
            // it: a slab with many holes, whose pieces of 1,900-2,900 faces
            // came apart into 11-15 parts a step, came out more distorted
            // (mean 4.61 -> 4.80).
            const uint32_t room = opt.maxParts > parts ? opt.maxParts - parts : 0;
            set = keeps && why.detailed && room > 1 && polys.size() > kTeamIslandFaces
                      ? CutBetweenBorderSidePairs(pm, *piece.hem, piece.island, why.crossingPairs,
                                                  why.crossingHalfEdges, room - 1)
                      : CutBetweenBorderSides(pm, *piece.hem, piece.island, why.firstCrossingA, why.firstCrossingB,
                                              why.crossingHalfEdges);
            keepLayout = set > 0 && keeps;
        }
        if (set == 0 && why.borderLoops >= 2) {
            set = CutHolesOpen(pm, *piece.hem, piece.island);
            onePiece = set > 0;
        }
        const bool ownButLow = !piece.laidAnew && !why.cancelled && !why.nonFinite && why.thin == why.collapsed && why.flipped == 0 &&
                               why.flippedFlat == 0 && why.crossings == 0 && why.bentQuads == 0 &&
                               why.misorientedLoops == 0;
        if (set == 0 && !folded && !overlaid && !piece.slit && (!ownButLow || piece.slitNext) && !why.badFaces.empty()) {
            set = CutSlitToWorstCone(pm, *piece.hem, piece.island, why.badFaces);
            onePiece = slit = set > 0;
        }
        if (set == 0 && folded) {
            const size_t pieceFaces = piece.hem->GetIslandFaces(piece.island).size();
            const uint32_t left = opt.maxParts > parts ? opt.maxParts - parts + 1 : 1;
            const size_t size = std::max<size_t>(opt.foldedPartFaces, 1);
            const uint32_t into = uint32_t(std::min<size_t>(left, (pieceFaces + size - 1) / size));
            set = PartIsland(pm, *piece.hem, piece.island, into);
        }
        if (set == 0 && overlaid && opt.maxParts > parts) set = PartIsland(pm, *piece.hem, piece.island, 2);
        if (set == 0) set = SplitIsland(pm, *piece.hem, piece.island, why, true);
        cutSpan.reset();
        if (set == 0) {
            giveUp();
            continue;
        }
        out.edges += set;
        cutSet = true;
        auto sub = std::make_shared<HalfEdgeMesh>();
        bool built = false;
        SharedMesh* subOn = &pm;
        {
            const compute::ScopedWorkSpan building(reached + stepShare / 4.0, reached + stepShare / 3.0);
            std::shared_ptr<IslandSubmesh> own;
            if (double(polys.size()) < opt.ownMeshBelowShare * double(pm.P)) {
                own = std::make_shared<IslandSubmesh>();
                if (own->CopyPolygons(pm, *piece.hem, piece.island, true)) {
                    moved.push_back({own, &pm});
                    subOn = &own->mesh;
                    ++out.ownMeshPieces;
                }
            }
            const std::span<const uint32_t> over = subOn == &pm ? std::span<const uint32_t>(polys) : own->ownPolys;
            const auto buildDone = [](double done) { return compute::ReportWorkDone(done); };
            // A copy without stand-ins takes the piece's rows and twins (a
            // third of a build of a 560k-face piece), its welds made anew.
            const bool fromRows = subOn != &pm && own->ownPolys.empty();
            // A piece of a structure these cuts built over the same mesh
            // keeps its half-edges, rows and twins: on a 25,000-face piece
            // cut a face off at a time, its builds were most of each step.
            // So does the island's own structure on its own mesh (built or
            // taken over all of it as a build makes it), let go after this
            // build: the first step's build of a 436k-face island's piece
            // was the largest of its run of cuts.
            const bool onOwnStructure = ownStructure == &hem && piece.hem.get() == &hem;
            const bool sameMesh = subOn == &pm && (piece.builtAt > 0 || onOwnStructure);
            built = !halted() && ((fromRows && own->BuildFromRows(*piece.hem, piece.island, *sub, buildDone)) ||
                                  (sameMesh && sub->RebuildOver(*piece.hem, *subOn, over, false, 0.001f, buildDone)) ||
                                  (!sameMesh && sub->Build(*subOn, over, false, 0.001f, buildDone)));
        }
        SharedMesh& bm = *subOn;
        if (!built || (sub->islandCount < 2 && !onePiece)) {
            giveUp();
            continue;
        }
        // The island's own structure named only this piece: no part waits
        // on it and none is done on it.
        const bool firstOnOwn = ownStructure == &hem && piece.hem.get() == &hem;
        piece.hem.reset();
        if (firstOnOwn) *ownStructure = HalfEdgeMesh{};
        lastBuilt = sub;
        lastBuiltOn = subOn;
        lastStep = steps;
        parts += sub->islandCount - 1;
        reached = std::min(1.0, reached + stepShare / 3.0);
        compute::ReportWorkDone(reached);
        const double partsShare = stepShare * 2.0 / 3.0;
        const uint32_t J = sub->islandCount;
        // The parts are laid out side by side, the largest first, each on
        // one thread (every flattening and relax gives the same bits on any
        // team), and then taken in part order: the result does not depend
        // on the threads. One part at a time they left the team idle
        // through a dozen flattenings of a large island's parts.
        std::vector<double> partFaces(J);
        std::vector<uint32_t> largestFirst(J);
        for (uint32_t j = 0; j < J; ++j) {
            partFaces[j] = double(sub->GetIslandFaces(j).size());
            largestFirst[j] = j;
        }
        std::stable_sort(largestFirst.begin(), largestFirst.end(),
                         [&](uint32_t a, uint32_t b) { return partFaces[a] > partFaces[b]; });
        std::vector<uint8_t> soundPart(J, 0), crossingKept(J, 0), laidAnew(J, piece.laidAnew), slitNext(J, 0), partNext(J, 0),
            crushedSpot(J, 0);
        // The slit's one part of a piece laid out from itself starts so
        // (Piece::fromItself), and tells again how its own layout went.
        std::vector<uint8_t> fromItself(J, piece.fromItself && slit && J == 1);
        std::vector<uint8_t> bijectiveFirst(J, piece.bijectiveFirst && slit && J == 1);
        // A split of the island's own layout, right but for triangles too
        // low, where the island's flattening lay crushed as well.
        const bool splitOfCrushedOwn = opt.crushedAsFlattened && ownButLow && !keepLayout && !onePiece && !folded && !overlaid;
        std::vector<std::shared_ptr<const StoredIslandVerdict>> standing(J), seen(J);
        // A layout ahead came out unsound: this step is taken back.
        std::atomic<bool> undoneByAhead{false};
        // A large part of a step laid out anew while a layout ahead of an
        // earlier step is still at work: on a helper over a copy of its
        // mesh, this thread looking meanwhile at the layouts ahead. One that
        // comes out unsound takes this step back with the rest, and the
        // part's layout is dropped at once; otherwise the part takes the
        // helper's layout as it would have laid itself out. Waited for in
        // turn, the layout ahead held back a CAD part's last 28k-face part
        // by 0.12 s on an island's last step, with nothing else to do.
        // Such a layout dropped earlier for the same part, lying as it lay
        // then with the same seams, is taken up again (LaidAside).
        enum class BesideWhileAhead : uint8_t { NotRun, Dropped, Sound, RelaxLeft, Unsound };
        auto partSeams = [](const SharedMesh& on, const HalfEdgeMesh& s, uint32_t j) {
            std::vector<uint8_t> flags;
            for (uint32_t f : s.GetIslandFaces(j)) {
                const HalfEdgeMesh::Face& face = s.faces[f];
                for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                    const uint32_t e = s.halfEdges[face.firstHalfEdge + k].edge;
                    flags.push_back(e < on.seams.size() ? on.seams[e] : 2);
                }
            }
            return flags;
        };
        auto anAsideOn = [&](const SharedMesh& on) {
            const std::lock_guard<std::mutex> lock(asideMutex);
            return std::any_of(aside.begin(), aside.end(), [&](const LaidAside& a) { return a.on == &on; });
        };
        auto LayOutBesideWhileAhead = [&](SharedMesh& on, const std::shared_ptr<const HalfEdgeMesh>& s, uint32_t j) {
            const std::vector<uint32_t> loops = IslandLoops(*s, j);
            std::vector<float> from = SaveUVs(on, loops);
            std::vector<uint8_t> seams = partSeams(on, *s, j);
            std::unique_ptr<PartBeside> helper;
            {
                const std::lock_guard<std::mutex> lock(asideMutex);
                for (auto a = aside.begin(); a != aside.end(); ++a)
                    if (a->on == &on && a->helper->Loops() == loops && a->seams == seams && a->from.size() == from.size() &&
                        std::memcmp(a->from.data(), from.data(), from.size() * sizeof(float)) == 0) {
                        helper = std::move(a->helper);
                        aside.erase(a);
                        break;
                    }
            }
            if (!helper)
                helper = std::make_unique<PartBeside>(on, s, j, std::max(1, omp_get_max_threads()),
                                                      LaidAnewBeside(density, opt.largeIslandWedges, cutFromGiveUp,
                                                                     opt.raiseEveryNeedle,
                                                                     {.crushedSpotHeld = crushedSpot[j] != 0,
                                                                      .coarseStart = fromItself[j] == 0,
                                                                      .bijectiveFirst = bijectiveFirst[j] != 0}));
            if (!helper->Started()) return BesideWhileAhead::NotRun;
            while (!helper->Ended(false)) {
                if (halted()) break;
                if (anAheadUnsound(false)) {
                    const std::lock_guard<std::mutex> lock(asideMutex);
                    if (aside.size() >= kMostLayoutsAhead) aside.erase(aside.begin());
                    aside.push_back({std::move(helper), &on, std::move(from), std::move(seams)});
                    return BesideWhileAhead::Dropped;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            if (!helper->Ended(true) || !helper->Ran()) return BesideWhileAhead::NotRun;
            LoadUVs(on, helper->Loops(), helper->Corners());
            fromItself[j] = fromItself[j] || helper->FromItself();
            return helper->Sound() ? BesideWhileAhead::Sound
                                   : helper->RelaxLeft() ? BesideWhileAhead::RelaxLeft : BesideWhileAhead::Unsound;
        };
        // A part whose share of the layout is right keeps it, also when the
        // whole was not (its crossing sides now lie in different parts).
        // Memory running out ends this part, not the process; the job is
        // stopped by then.
        // A part of a layout that was right but for a few triangles gets
        // them smoothed where they lie; one then wrong only where its border
        // sides meet keeps its layout for the next cut between them, where
        // laying it out anew would lose the relax and cost a flattening.
        auto layPart = [&](uint32_t j, IslandWedgeScratch& partScratch) {
            (void)plyra::platform::RunUnlessOutOfMemory([&] {
                if (halted()) return;
                // The patch cut off about a few turned-over triangles (or a
                // crumb of the rest no larger) is laid out alone; the rest
                // keeps its layout.
                const bool keepsHere =
                    keepLayout && !(flipPatchFaces > 0 && sub->GetIslandFaces(j).size() <= flipPatchFaces);
                // A large part of a split of the island's own layout, right
                // but for its crushed spot (squashed triangles and needles),
                // goes to its next split as it lies, with its first verdict:
                // laid out anew it comes back crushed at the same spot, as
                // the island's flattening did (a camel's 65,000-face part:
                // 45 low again, then 47 once slit, two new layouts that were
                // nearly half of the check), while the parts of its split
                // are mostly sound where they lie after their relays, and
                // keep the relaxed layout (p99 5.57 -> 4.86).
                const auto SplitsAsItLies = [&](const StoredIslandVerdict& v) {
                    return splitOfCrushedOwn && !keepsHere && !folded && !ownCrossing && v.detailed &&
                           v.bentQuads == 0 && sub->GetIslandWedges(j).size() > opt.largeIslandWedges &&
                           parts + 2 <= opt.maxParts && RightButForCrushedSpotsAndNeedles(v);
                };
                // What the last check told of the part as it lies, while it
                // lies so (a smoothing that is put back puts back its bits).
                std::optional<StoredIslandVerdict> judgedAs;
                // Its first verdict with the margin, of the layout as it lies
                // while the part is not made sound (`asItLies`): the mends
                // below that would look and give up at once are told so from
                // its counts. Each of their walks of a part laid out anew
                // takes a tenth of a second or more at a few hundred
                // thousand faces, and such a part mostly has flips or only
                // crossing sides, which one of them or both give up on.
                StoredIslandVerdict asItLay;
                // A part of a split or a slit (not of a cut between close
                // sides, which goes on to its next cut with its layout)
                // whose low spots the smoothing leaves has the patches about
                // them laid out anew where they lie, instead of the whole
                // part. On a CAD part's 24,000-face part that new layout
                // took 0.2-0.4 s, came back with 33 low triangles and close
                // sides, and two cuts, a slit and another new layout
                // followed (0.73-0.89 s in all; 0.1 s so). Asked of the
                // islands' own layouts too, before any cut, it kept islands
                // whole whose crushed spots the cuts after the check then
                // parted, at more cost and with more distortion (the same
                // part subdivided once more: p99 5.23 -> 5.27).
                // A large part of such a split holding needles among its low
                // triangles goes to its next cut as it lies (its next split
                // or the slit below) without the mends where it lies: made
                // sound there it keeps the crushed spot into the later
                // stages, worse than parted and laid out anew (a camel's
                // 65,000-face part, sound after its patch relax and a mend
                // of what that left: the crushed relax and the cuts after
                // it 4-6 s longer, 19 more islands; its 19,534-face piece
                // sound after its relays: p99 4.86 -> 5.93), and there its
                // smoothing, relays and patch relaxes came to nothing on
                // its 65,000-, 46,647- and 27,120-face parts, a third of
                // each step.
                const std::function<bool(const StoredIslandVerdict&)> cutAsItLies = [&](const StoredIslandVerdict& v) {
                    return splitOfCrushedOwn && !keepsHere && !folded && !ownCrossing && v.detailed && v.bentQuads == 0 &&
                           v.needles > 0 && sub->GetIslandWedges(j).size() > opt.largeIslandWedges &&
                           RightButForLowTriangles(v) && (SplitsAsItLies(v) || parts < opt.maxParts);
                };
                bool sound = SoundOrRaised(bm, *sub, j, &judgedAs, &asItLay, keepsHere ? nullptr : &relaxedWhereTheyLie,
                                           false, &cutAsItLies);
                // A verdict told means the part lies right without the
                // margin, and the verdict is its detailed one with it: no
                // triangle is wrong to smooth, and no side crosses another.
                // What the checks below would find again is read from it: on
                // a 25,000-face part kept step after step for the cuts
                // between its close sides, those checks were half the step.
                const bool rightAsItLies = judgedAs.has_value();
                bool asItLies = !sound;
                if (!sound && !keepsHere && !folded && !rightAsItLies && !NoFewWrongTriangles(*sub, j, asItLay) &&
                    SmoothAroundFewWrongTriangles(bm, *sub, j)) {
                    judgedAs.reset();
                    asItLies = false;
                    sound = SoundOrRaised(bm, *sub, j, &judgedAs);
                }
                // A large part whose border crosses itself at a few places
                // keeps its layout for the cuts between them (a bounded
                // number of times along a run of cuts): its new layout
                // would cost a flattening and its untangler, seconds at this
                // size, and come out worse than the relaxed one. A small
                // part is laid out anew in a blink, and better.
                bool kept = false;
                if (!sound && !keepsHere && !folded) {
                    const bool mayCross = piece.crossingKeeps < kMostCrossingKeeps &&
                                          sub->GetIslandWedges(j).size() > opt.largeIslandWedges / 2;
                    bool crossed = false;
                    if (rightAsItLies)
                        kept = OnlySidesTooClose(*judgedAs);
                    else if (asItLies && asItLay.detailed)
                        kept = RightButForSidesTooClose(asItLay, mayCross ? kMostKeptCrossings : 0, &crossed);
                    else if (!(asItLies && WrongWithoutTheMargin(asItLay)))
                        kept = RightButForSidesTooClose(bm, *sub, j, mayCross ? kMostKeptCrossings : 0, &crossed);
                    crossingKept[j] = kept && crossed;
                }
                // A part above the size of the pieces a folded island is
                // parted into, of a split between the crossing sides of an
                // island whose flattening folded, keeps its relaxed layout
                // for the next split instead of a new layout: laid out anew
                // it folds or crushes again where the island did. On a CAD
                // part's 301k-face island the 264k-face part of the first
                // split came back crushed on 1.8 % of its triangles, then
                // on 0.6 % once slit, and was split after all, its parts
                // laid out anew (four new layouts of 100k-264k faces; the
                // check 3.7-4.1 s). Split further as it lies, most of it came
                // out right where it lay and only the pieces holding the
                // folds, none larger than that size, were laid out anew: the
                // check took 2.4-2.6 s, and the draft stage after it 8.5-11 s
                // where it took 23-24 s, with less distortion, more fill and
                // fewer islands. Each such split parts off a few faces
                // too, between sides that cross: a part is kept so only
                // while the island's bound on parts leaves room for twice
                // the pieces it holds (at four times the faces, 1.18M, the
                // splits as they lay ran into the bound with four parts
                // still failing).
                const size_t partFaces = sub->GetIslandFaces(j).size();
                const size_t pieces = (partFaces + opt.foldedPartFaces - 1) / std::max<size_t>(opt.foldedPartFaces, 1);
                const bool splitAsItLies = !sound && !keepsHere && !kept && ownCrossing &&
                                           partFaces > opt.foldedPartFaces && parts + 2 * pieces <= opt.maxParts;
                // A part of such a split that holds the crushed spot, right
                // but for its low triangles (squashed or shrunk, no needle),
                // goes to the slit to its worst cone as it lies: laid out
                // anew it came back crushed at the same spot (a femur's
                // 1,023-face part: 25 of 26 low again, 115 ms of flattening
                // and untangler), and the slit and its new layout came next
                // all the same. The slit reads only which faces are low, so
                // the cuts mostly come out the same. Not above the
                // untangler's bound: a camel's 65,000-face part, slit so from
                // its own layout's low faces, took another cone than from its
                // new layout's (p99 5.61 -> 5.68). Nor with a needle among
                // them: a slab with many holes had parts of 4,600 and 12,700
                // faces holding 8-12 needles beside their squashed ones,
                // whose slits from their own layouts went elsewhere (mean
                // 5.91 -> 5.93, 8 more islands).
                // Above that bound, a part with needles among its low
                // triangles that does not go to its next split as it lies
                // (too many needles for it) is slit so too: laid out anew
                // first, a camel's 27,120-face part (8 low, 5 of them
                // needles) came back low at 4, and its slit was laid out
                // anew all the same (two new layouts of 0.2 s, the longest
                // items of its check). Slit from its own layout, it is laid
                // out once, with the same distortion and fill.
                const bool lowAsItLies = !sound && !keepsHere && !kept && !splitAsItLies && splitOfCrushedOwn &&
                                         asItLies && RightButForLowTriangles(asItLay) && asItLay.thin > 0;
                const bool largePart = sub->GetIslandWedges(j).size() > opt.largeIslandWedges;
                // Such a large part, and the slit of it, are laid out from
                // themselves: their coarse start lays the spot out crushed
                // again and is refused, while the layout from itself it
                // falls back to runs beside it on part of the lane's
                // threads (the camel's part: refused after 0.2 s).
                if (lowAsItLies && largePart) fromItself[j] = 1;
                if (lowAsItLies && largePart && asItLay.needles > 0) bijectiveFirst[j] = 1;
                if (lowAsItLies && ((!largePart && RightButForCrushedSpots(asItLay)) ||
                                    (largePart && asItLay.needles > 0 && !SplitsAsItLies(asItLay)))) {
                    slitNext[j] = 1;
                    return;
                }
                if (!sound && !kept && !splitAsItLies && asItLies && SplitsAsItLies(asItLay)) {
                    standing[j] = std::make_shared<const StoredIslandVerdict>(std::move(asItLay));
                    return;
                }
                const bool holdsCrushedSpot =
                    !sound && !keepsHere && !kept && !splitAsItLies &&
                    ((splitOfCrushedOwn && asItLies && RightButForCrushedSpotsAndNeedles(asItLay)) ||
                     (piece.crushedSpot && onePiece));
                crushedSpot[j] = holdsCrushedSpot;
                // A part of a split between the crossing sides of an island
                // whose flattening folded goes to its parting as it lies
                // (Piece::partNext).
                if (!sound && !keepsHere && !kept && !splitAsItLies && ownCrossing && !partNow && cutFromGiveUp &&
                    asItLies && asItLay.flipped == 0 && asItLay.collapsed == 0 &&
                    sub->GetIslandWedges(j).size() <= opt.largeIslandWedges && opt.foldedPieceFaces > 0 &&
                    partFaces >= 2ull * opt.foldedPieceFaces) {
                    partNext[j] = 1;
                    return;
                }
                if (!sound && !keepsHere && !kept && !splitAsItLies) {
                    judgedAs.reset();
                    laidAnew[j] = 1;
                    asItLies = false;
                    if (laidOutAhead(bm, sub, j,
                                     {.crushedSpotHeld = holdsCrushedSpot,
                                      .coarseStart = fromItself[j] == 0,
                                      .bijectiveFirst = bijectiveFirst[j] != 0})) {
                        soundPart[j] = 1;
                        return;
                    }
                    // The threads of a part's lane that ended meanwhile (a
                    // part sound as it lies ends with its check) join this
                    // layout: beside a 24,300-face part sound at once, a
                    // CAD part's 24,300-face part was flattened on three of
                    // the step's eight threads.
                    WidenLaneByEndedLanes();
                    bool relaxLeft = false, laidBeside = false;
                    std::optional<StoredIslandVerdict> leftAs;
                    if (partFaces > kTeamIslandFaces && (anAheadAtWork() || anAsideOn(bm))) {
                        const BesideWhileAhead b = LayOutBesideWhileAhead(bm, sub, j);
                        if (b == BesideWhileAhead::Dropped) {
                            undoneByAhead.store(true, std::memory_order_relaxed);
                            return;
                        }
                        laidBeside = b != BesideWhileAhead::NotRun;
                        sound = b == BesideWhileAhead::Sound;
                        relaxLeft = b == BesideWhileAhead::RelaxLeft;
                    }
                    // A layout ahead of an earlier step that came out
                    // unsound takes this step back with the rest: a large
                    // part is not laid out before that is known. On a CAD
                    // part's island a 28k-face part was laid out for 0.25 s
                    // while a 56k-face part ahead came out unsound, and was
                    // laid out again after the cuts went back to its step.
                    // While one is still at work the part is laid out
                    // beside it (LayOutBesideWhileAhead), dropped at once
                    // where it comes out unsound.
                    if (!laidBeside && partFaces > kTeamIslandFaces && anAheadUnsound(true)) {
                        undoneByAhead.store(true, std::memory_order_relaxed);
                        return;
                    }
                    if (!laidBeside) {
                        bool laidFromItself = false;
                        sound = LayOutIslandAnew(bm, *sub, j, density, partScratch, opt.largeIslandWedges,
                                                 {.cutFromGiveUp = cutFromGiveUp,
                                                  .relaxLeft = &relaxLeft,
                                                  .leftAs = &leftAs,
                                                  .coarseStart = fromItself[j] == 0,
                                                  .raiseEveryNeedle = opt.raiseEveryNeedle,
                                                  .crushedSpotHeld = holdsCrushedSpot,
                                                  .coarseRefused = &laidFromItself,
                                                  .bijectiveFirst = bijectiveFirst[j] != 0});
                        fromItself[j] = fromItself[j] || laidFromItself;
                    }
                    // Left right without the margin as the untangler laid
                    // it out: the part's next cut reads its verdict.
                    if (!sound && !relaxLeft && leftAs) judgedAs = std::move(leftAs);
                    if (relaxLeft && relaxedBeside(bm, sub, j) == Relax::Here) {
                        const compute::ScopedWorkSpan relaxing(0.7, 1.0);
                        // Inside the step's team the relax has this
                        // thread alone, while the team's threads whose
                        // parts are done stand idle: a CAD part's 79k-face
                        // part relaxed so for 0.7 s, the last of its
                        // island's check. They join it.
                        WithSpareThreadTeam(kMostRelaxHelpers,
                                            [&] { sound = RelaxPart(bm, *sub, j, slit && opt.slitPartsRelaxToStall); });
                    }
                }
                soundPart[j] = sound;
                if (!sound && judgedAs) standing[j] = std::make_shared<const StoredIslandVerdict>(std::move(*judgedAs));
                // Such a part, as its first check found it, goes to its next
                // split with that verdict: a check of a 100k-260k-face piece
                // takes a tenth of a second, step after step.
                else if (splitAsItLies && asItLies && asItLay.bentQuads == 0)
                    standing[j] = std::make_shared<const StoredIslandVerdict>(std::move(asItLay));
                // A part left as it lay (kept for its next cut) goes to it
                // with what its first check saw.
                else if (!sound && asItLies && asItLay.detailed && !asItLay.cancelled && asItLay.bentQuads == 0)
                    seen[j] = std::make_shared<const StoredIslandVerdict>(std::move(asItLay));
            });
        };
        // A cut that parts a few faces off a large piece leaves one part
        // that holds nearly all of it: inside the team its checks ran on one
        // thread, three times as long as on the team, step after step. The
        // largest parts go to the whole team one at a time, after the
        // others side by side, where the team's estimate says that is
        // sooner (never a part small enough for one thread's loops).
        // The threads of lanes that ended while this step checked, cut and
        // built join before its parts are laid out.
        WidenLaneByEndedLanes();
        // A relax beside that has ended by now is read first: where it came
        // out sound this step is undone with the rest; where it failed, a
        // relax of this step's parts may take the helper's place.
        if (beside)
            if (const std::optional<size_t> back = besideEnded(false)) {
                q = *back;
                continue;
            }
        stepTeam.store(omp_get_max_threads(), std::memory_order_relaxed);
        size_t onTeam = 0;
        {
            std::vector<uint64_t> sizes(J);
            for (uint32_t k = 0; k < J; ++k) sizes[k] = uint64_t(partFaces[largestFirst[k]]);
            onTeam = IslandsSolvedOnTheTeam(sizes, std::max(1, omp_get_max_threads()));
            while (onTeam > 0 && sizes[onTeam - 1] <= kTeamIslandFaces) --onTeam;
        }
        {
            const compute::ScopedWorkSpan partsSpan(reached, std::min(1.0, reached + partsShare));
            compute::WorkTally tally(partFaces);
            const ScopedJob forParts(CarriedJob{jobCancel});
            // The team's threads without a part (from the start, or once
            // the parts are all handed out) are lent to the helpers the
            // parts' layouts start beside themselves (LayOutIslandAnew), and
            // so are the threads of lanes that end meanwhile.
            LendingLoop lending(int64_t(J) - int64_t(onTeam));
            lending.AlsoLendFrom(EndedLanesThreads());
            // The largest of them goes to the step's own thread, whose
            // caches hold the structure it has just built: on another
            // thread the check of a character's 9,100-face part, kept step
            // after step for the cuts between its close sides, walked it at
            // half the speed. The others are handed out as they come.
            std::atomic<int64_t> nextPart{int64_t(onTeam) + 1};
            JobParallel(0, J - onTeam > 1, [&] {
                LendingLoop::Member member(lending);
                IslandWedgeScratch partScratch;
                auto lay = [&](int64_t k) {
                    const uint32_t j = largestFirst[size_t(k)];
                    const compute::ScopedWorkSpan item(tally.Item(j));
                    layPart(j, partScratch);
                    tally.Done(j);
                };
                if (omp_get_thread_num() == 0 && onTeam < J) lay(int64_t(onTeam));
                for (int64_t k = nextPart.fetch_add(1); k < int64_t(J); k = nextPart.fetch_add(1)) lay(k);
            });
            // Two or more such parts on a wide team go to lanes of part of
            // it, the largest first, as the unwrap's large islands do: a new
            // layout's flattening and relax gain little past a few threads,
            // and in turn on the whole team each left most of it idle (a
            // CAD part subdivided three times: its parts of 163k and 101k
            // faces took 4.2 s and 2.0 s one after the other, 3.9 s side by
            // side on four threads each). A lane a part shares the team by
            // the parts' faces: on even shares the larger part's relax ran
            // alone for its last 1.5 s, the smaller's lane idle.
            // A narrower team (an island's lane of the check, or fewer
            // threads in all) shares itself by the parts' faces too, a
            // thread each at least: in turn on an island's lane of five, a
            // CAD part's 37,600-face part waited 2.0 s for the 264k-face
            // part beside it, then took 0.42 s of its own.
            const int team = std::max(1, omp_get_max_threads());
            const int lanes =
                team >= 8 || onTeam < 2 ? IslandLanes(onTeam, team) : int(std::min<size_t>(onTeam, size_t(team)));
            if (lanes >= 2) {
                std::vector<IslandWedgeScratch> laneScratch(static_cast<size_t>(lanes));
                std::vector<double> laneFaces;
                if (size_t(lanes) == onTeam)
                    for (size_t k = 0; k < onTeam; ++k) laneFaces.push_back(partFaces[largestFirst[k]]);
                SolveItemsInLanes(
                    onTeam, laneFaces.empty() ? LaneWidths(team, lanes) : LaneWidthsByWeight(laneFaces, team), false,
                    [&](size_t k, size_t lane) {
                        const uint32_t j = largestFirst[k];
                        const compute::ScopedWorkSpan item(tally.Item(j));
                        layPart(j, laneScratch[lane]);
                        tally.Done(j);
                    },
                    halted);
            } else {
                IslandWedgeScratch teamScratch;
                for (size_t k = 0; k < onTeam; ++k) {
                    const uint32_t j = largestFirst[k];
                    const compute::ScopedWorkSpan item(tally.Item(j));
                    layPart(j, teamScratch);
                    tally.Done(j);
                }
            }
        }
        // Everything this step started on helpers goes with it.
        if (undoneByAhead.load(std::memory_order_relaxed) && !halted()) {
            aheadThisStep.reset();
            if (beside && !atStepEnd) beside.reset();
            if (const std::optional<size_t> back = aheadEnded(false)) {
                q = *back;
                continue;
            }
        }
        reached = std::min(1.0, reached + partsShare);
        compute::ReportWorkDone(reached);
        out.relaxedWhereTheyLie = relaxedWhereTheyLie.load(std::memory_order_relaxed);
        StepEnd end{sub, subOn, std::move(soundPart), std::move(crossingKept), std::move(laidAnew), std::move(standing),
                    std::move(partFaces), slit, piece.crossingKeeps, steps, std::move(slitNext), std::move(partNext),
                    std::move(crushedSpot), std::move(fromItself), std::move(bijectiveFirst), std::move(seen)};
        // A relax this step handed to the helper: what the cuts after it
        // may change is kept as it is now.
        if (beside && !atStepEnd) atStepEnd = stepEnded(q, end);
        // So does a layout this step handed to a helper, with its part
        // taken sound.
        if (aheadThisStep) aheads.push_back({std::move(aheadThisStep), stepEnded(q, end)});
        endStep(end);
    }
    cutting.reset();
    // A layout set aside that no step took up again counts for nothing.
    aside.clear();
    compute::ReportWorkDone(0.95);
    // The parts side by side, centred where the island was (a cancelled
    // job drops them all).
    if (opt.placePartsBeside && !halted()) {
        // The parts named by their lowest faces, as islands of the last
        // structure built or of one over the other named parts' faces, with
        // the seams as the cuts left them.
        // One such structure for each mesh the parts lie on.
        auto inLast = [&](const DonePart& d) { return lastBuilt && d.builtAt == lastStep; };
        std::vector<std::pair<SharedMesh*, std::shared_ptr<HalfEdgeMesh>>> parted;
        for (const DonePart& d : done) {
            if (d.hem != nullptr || inLast(d)) continue;
            if (std::none_of(parted.begin(), parted.end(), [&](const auto& p) { return p.first == d.on; }))
                parted.emplace_back(d.on, nullptr);
        }
        // Each mesh's structure is its own: they are built side by side, in
        // lanes shared out by the mesh's polygons (a build over a few parts
        // of a mesh still walks all of it). In turn a 436k-face island's
        // four took 130 ms at the end of its cuts, most of it one thread's
        // steps of each build.
        std::vector<std::vector<uint32_t>> partedPolys(parted.size());
        for (size_t k = 0; k < parted.size(); ++k) {
            for (const DonePart& d : done)
                if (d.hem == nullptr && !inLast(d) && d.on == parted[k].first)
                    partedPolys[k].insert(partedPolys[k].end(), d.faces.begin(), d.faces.end());
            std::sort(partedPolys[k].begin(), partedPolys[k].end());
        }
        std::vector<uint8_t> partedBuilt(parted.size(), 0);
        const auto buildParted = [&](size_t k) {
            auto structure = std::make_shared<HalfEdgeMesh>();
            partedBuilt[k] = structure->Build(*parted[k].first, partedPolys[k], false, 0.001f);
            parted[k].second = std::move(structure);
            std::vector<uint32_t>().swap(partedPolys[k]);
        };
        const int team = std::max(1, omp_get_max_threads());
        if (parted.size() >= 2 && team >= 2 && !omp_in_parallel()) {
            // The largest first, as the lanes take them.
            std::vector<size_t> order(parted.size());
            std::vector<double> weights(parted.size());
            for (size_t k = 0; k < parted.size(); ++k) order[k] = k;
            const auto weight = [&](size_t k) { return double(parted[k].first->P) + double(partedPolys[k].size()); };
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight(a) > weight(b); });
            for (size_t n = 0; n < order.size(); ++n) weights[n] = weight(order[n]);
            SolveItemsInLanes(
                order.size(), LaneWidthsByRootSpeedUp(weights, team), false,
                [&](size_t n, size_t) { buildParted(order[n]); }, [] { return false; });
        } else {
            for (size_t k = 0; k < parted.size(); ++k) buildParted(k);
        }
        if (std::any_of(partedBuilt.begin(), partedBuilt.end(), [](uint8_t b) { return b == 0; })) {
            out.failing = uint32_t(done.size());
            writeBack();
            return out;
        }
        for (DonePart& d : done) {
            if (d.hem != nullptr) continue;
            std::shared_ptr<const HalfEdgeMesh> by = inLast(d) ? lastBuilt : nullptr;
            if (!inLast(d))
                for (const auto& [on, structure] : parted)
                    if (on == d.on) by = structure;
            if (!by || (inLast(d) && d.on != lastBuiltOn)) {
                out.failing = uint32_t(done.size());
                writeBack();
                return out;
            }
            d.island = d.island < by->faces.size() ? by->faces[d.island].island : HalfEdgeMesh::INVALID_INDEX;
            d.hem = std::move(by);
            std::vector<uint32_t>().swap(d.faces);
        }
        // Each part's measure, move and check touch only its own corners:
        // the parts go side by side on the team, the largest first, and
        // are then counted in part order. In turn they took a tenth of a
        // second at the end of a CAD part's 301k-face island's cuts, its
        // lane's other threads idle.
        const int64_t D = int64_t(done.size());
        std::vector<uint32_t> byFaces(done.size());
        for (uint32_t k = 0; k < uint32_t(D); ++k) byFaces[k] = k;
        std::stable_sort(byFaces.begin(), byFaces.end(), [&](uint32_t a, uint32_t b) {
            return done[a].hem->GetIslandFaces(done[a].island).size() > done[b].hem->GetIslandFaces(done[b].island).size();
        });
        // Side by side only where the parts besides the largest hold some
        // faces: a team woken for a 9,100-face part and four small ones
        // took 1.8 ms over the three loops, their work 0.8 on one thread.
        size_t besideLargest = 0;
        for (size_t n = 1; n < byFaces.size(); ++n)
            besideLargest += done[byFaces[n]].hem->GetIslandFaces(done[byFaces[n]].island).size();
        const bool sideBySide =
            D > 1 && besideLargest >= kLeastFacesBesideLargestPart && omp_get_max_threads() > 1 && !omp_in_parallel();
        auto eachPart = [&](auto&& work) {
            const ScopedJob forParts(CarriedJob{jobCancel});
            JobParallel(0, sideBySide, [&] {
#pragma omp for schedule(dynamic, 1)
                for (int64_t n = 0; n < D; ++n)
                    (void)plyra::platform::RunUnlessOutOfMemory([&] { work(size_t(byFaces[size_t(n)])); });
            });
        };
        // A part of several face runs goes after the others on the lane's
        // whole team, its runs shared out, as the first check takes such
        // an island: side by side it got one thread, and the 560k-face
        // part of a 4M-triangle mesh's island held its lane's other
        // threads idle through its box, move and check (0.12 s there).
        std::vector<uint8_t> onTeam(done.size(), 0);
        for (size_t k = 0; k < done.size(); ++k) onTeam[k] = FaceRuns(done[k].hem->GetIslandFaces(done[k].island).size()) > 1;
        auto eachPartThenLarge = [&](auto&& work) {
            eachPart([&](size_t k) {
                if (!onTeam[k]) work(k);
            });
            for (const uint32_t k : byFaces)
                if (onTeam[k]) (void)plyra::platform::RunUnlessOutOfMemory([&] { work(size_t(k)); });
        };
        std::vector<LayoutBox> ext(done.size());
        eachPartThenLarge([&](size_t k) { ext[k] = IslandLayoutBox(*done[k].on, *done[k].hem, done[k].island); });
        double total = 0.0;
        for (const LayoutBox& e : ext) total += e.width;
        const double gap = 0.02 * std::sqrt(std::max(whole.areaUv, 1e-30));
        std::vector<double> lefts(done.size());
        double x = whole.cu - 0.5 * (total + gap * double(done.size() > 0 ? done.size() - 1 : 0));
        for (size_t k = 0; k < done.size(); ++k) {
            lefts[k] = x;
            x += ext[k].width + gap;
        }
        eachPartThenLarge([&](size_t k) {
            const double du = lefts[k] + 0.5 * ext[k].width - ext[k].cu, dv = whole.cv - ext[k].cv;
            MoveIslandLayout(*done[k].on, *done[k].hem, done[k].island, du, dv);
        });
        // A move rounds every corner again: judge the parts where they lie.
        // A part too small for the floats at its new place (one with little
        // or no 3D area) gets the circle layout there, and so does every
        // part with no 3D area at all, which the next move would fold.
        out.failing = 0;
        circledPart.resize(done.size(), 0);
        // Per part: 0 right, 1 laid on the circle in place of a shape, 2
        // laid on the circle with no shape to lose, 3 failing (also when
        // memory ran out on its check).
        std::vector<uint8_t> judged(done.size(), 3);
        auto judge = [&](size_t k) {
            const HalfEdgeMesh* h = done[k].hem.get();
            const uint32_t j = done[k].island;
            SharedMesh& on = *done[k].on;
            const StoredIslandVerdict v = CheckStoredIsland(on, *h, j);
            const bool noArea = NoArea(v);
            judged[k] = 0;
            if (!v.Valid() || (!circledPart[k] && noArea)) {
                const bool circled = !halted() && LayOutOnACircle(on, *h, j, density, MeasureIsland(on, *h, j).area3d);
                // With no 3D area nothing of a shape is lost: no fallback.
                judged[k] = !circled ? 3 : !circledPart[k] && !noArea ? 1 : 2;
            }
        };
        eachPartThenLarge(judge);
        for (const uint8_t r : judged) {
            out.failing += r == 3;
            out.circled += r == 1;
        }
        compute::ReportWorkDone(1.0);
    }
    writeBack();
    return out;
}

// The cuts of an island much smaller than its mesh run on a mesh of its own
// polygons: every step builds a structure over a piece, which on the big
// mesh costs the whole mesh's loops and polygons, a step at a time, tens of
// steps an island (at twelve million triangles the check ran for an hour).
// The small mesh keeps the big one's order, so the cuts and layouts come
// out the same.
// `asChecked`, where given, is the island's detailed verdict with the margin
// of its layout as it lies.
CutOutcome CutUntilValid(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const IslandGuaranteeOptions& opt,
                         bool flatteningFolded, const std::atomic<bool>* cancel,
                         std::shared_ptr<const StoredIslandVerdict> asChecked = nullptr) {
    // As WorkOnIslandMesh, with the island's own structure handed over to
    // the cuts. Every structure the cuts build lies over a list of
    // polygons, so the small mesh may hold stand-ins.
    // The copy of a large island takes a good part of a second: it moves
    // the bar through the first part of the island's span, the cuts the rest.
    constexpr double kCopyShare = 0.05;
    IslandSubmesh own;
    bool copied = false;
    if (2 * hem.GetIslandFaces(island).size() < mesh.P) {
        const compute::ScopedWorkSpan copying(0.0, kCopyShare);
        copied = own.Extract(mesh, hem, island, true, true);
    }
    if (!copied) return CutPiecesUntilValid(mesh, hem, island, opt, flatteningFolded, cancel, nullptr, std::move(asChecked));
    // The verdict named on the copy (its walk there is the same walk).
    if (asChecked) {
        StoredIslandVerdict named = *asChecked;
        asChecked = own.NameOnCopy(hem, named) ? std::make_shared<const StoredIslandVerdict>(std::move(named)) : nullptr;
    }
    const compute::ScopedWorkSpan cutting(kCopyShare, 1.0);
    const CutOutcome out = CutPiecesUntilValid(own.mesh, own.hem, own.island, opt, flatteningFolded, cancel, &own.hem,
                                               std::move(asChecked));
    own.WriteBack(mesh);
    return out;
}

// A part's layout scaled about the origin to `density` (UV area per 3D
// area).
void ScaleToDensity(SharedMesh& mesh, const HalfEdgeMesh& sub, uint32_t j, double density) {
    const IslandExtent px = MeasureIsland(mesh, sub, j);
    const double s = px.areaUv > 0.0 ? std::sqrt(density * px.area3d / px.areaUv) : 1.0;
    std::vector<float>& uvs = mesh.uvs;
    EachIslandLoop(sub, j, uvs.size(), [&](uint64_t l) {
        uvs[2 * l] = float(double(uvs[2 * l]) * s);
        uvs[2 * l + 1] = float(double(uvs[2 * l + 1]) * s);
    });
}

// A part the untangler fails on, once in its flattening and again here,
// laid out as `touching` (the untangler's layout right but where border
// sides meet) at `density`, in place of its folded solve: the next cuts
// between those sides keep the rest, where from the folded solve the cuts
// slit and split it, each part laid out anew (on a CAD part three steps of
// 0.3-0.4 s, where one cut did). Where the sides meet at more than a few
// places the cuts parted one pair a step, each part laid out anew (on a
// slab with many holes, 13 steps and 32 cut sides against 7 and 20): the
// folded solve stays. True when the part is then sound.
bool TakeTouching(SharedMesh& mesh, const HalfEdgeMesh& sub, uint32_t j, double density,
                  const std::vector<float>& touching) {
    const std::vector<uint32_t> loops = IslandLoops(sub, j);
    if (touching.empty() || touching.size() != 2 * loops.size()) return false;
    const std::vector<float> folded = SaveUVs(mesh, loops);
    LoadUVs(mesh, loops, touching);
    ScaleToDensity(mesh, sub, j, density);
    (void)StraightenQuadsWhereTheyLie(mesh, sub, j);
    if (SoundOrRaised(mesh, sub, j)) return true;
    const StoredIslandVerdict v = CheckStoredIsland(mesh, sub, j, true, kStoredLayoutMargin);
    if (!v.cancelled && !v.nonFinite && v.flipped == 0 && v.collapsed == 0 && v.crossings <= kMostKeptCrossings)
        return false;
    LoadUVs(mesh, loops, folded);
    return false;
}

// The untangler asked again on a part's flattened layout as stored: no
// layout it leaves is worse than the one it is given.
Untangled UntangleAgain(SharedMesh& mesh, const HalfEdgeMesh& sub, uint32_t j,
                        std::optional<StoredIslandVerdict>* leftAs = nullptr) {
    return UntangleIsland(mesh, sub, j, true, leftAs);
}

// What a part's flattened layout comes to before the untangler is asked
// again.
enum class Flattened : uint8_t {
    Sound,     // sound as stored, or raised or straightened to it
    Large,     // not sound, above the untangler's bound
    Unsound,   // laid out by the untangler and turned over all the same: stays so
    Touching,  // folded and crushed after a give-up: the touching layout is the try
    Untangle,  // the untangler is asked again, on the layout as it lies now
};

// What follows a part's flattening, up to the untangler asked again: the
// layout scaled to the part's density, its quads straightened where they
// lie, raised where it is right but for thin triangles, and judged. The
// part's own way and the untangle worked out beside it both take it: the
// helper's start can be the part's, bit for bit, only where both take
// the same steps. `settled`, when given, gets the verdict with the margin
// of the layout as it is then left (not sound).
Flattened SettleFlattened(SharedMesh& mesh, const HalfEdgeMesh& sub, uint32_t j, double density,
                          FlatteningUntangle untangle, uint32_t largeIslandWedges, StoredIslandVerdict* settled = nullptr) {
    ScaleToDensity(mesh, sub, j, density);
    (void)StraightenQuadsWhereTheyLie(mesh, sub, j);
    StoredIslandVerdict v;
    if (SoundOrRaised(mesh, sub, j, nullptr, &v)) return Flattened::Sound;
    if (settled) *settled = v;
    if (sub.GetIslandWedges(j).size() > largeIslandWedges) return Flattened::Large;
    if (untangle != FlatteningUntangle::NotAsked) {
        if (untangle == FlatteningUntangle::GaveUp && FoldedAndCrushed(v)) return Flattened::Touching;
        if (UntangledButTurned(untangle, v)) return Flattened::Unsound;
    }
    return Flattened::Untangle;
}

// Parts from which the untangling that follows a give-up of the
// flattening's untangler is worked out beside the flattening: below this
// the two untangles take a few milliseconds each (a character's parts of
// 900-1,000 wedges took 80-170 ms a part).
constexpr size_t kUntangleBesideWedges = 512;
// The mesh a part lies on is copied for the work beside it only up to this
// many times the part's loops (a piece's own mesh; not the whole model).
constexpr size_t kMostCopiedLoopsPerLoop = 16;

// A part's flattening whose untangler gives up is followed by the
// untangler again, on the folded solve as stored at the part's density:
// the two take about as long each (on a part with many holes, 130-350 ms
// each, one after the other, six times along one island's cuts), while the
// rest of the team waits. What the flattening writes when its untangler
// gives up is known without that untangler, so a helper thread lays the
// part out on a copy of the mesh as if it gave up, and untangles that
// layout, while the flattening runs. The second untangle is taken from the
// helper only where the layout it started from is the part's own, bit for
// bit: the untangler's answer depends on nothing else, so the result is
// the one the part would get in turn, on any team. The helper flattens as
// the part's own flattening is asked to (`flattening`: its start, its
// needles raised, its bijective way first), so that what it gives up with
// is the part's: a part laid out with every needle raised (a sliver
// model's 13,056-face pieces, 0.45 s to the give-up and 0.5 s of the
// untangle after it, four times along one island's cuts) gets its second
// untangle from the helper too.
class UntangleBeside {
public:
    UntangleBeside(const SharedMesh& mesh, const HalfEdgeMesh& sub, uint32_t j, double density,
                   uint32_t largeIslandWedges, const UnwrapIslandOptions& flattening) {
        const size_t wedges = sub.GetIslandWedges(j).size();
        if (wedges < kUntangleBesideWedges || wedges > largeIslandWedges) return;
        // Outside a team the helper takes half of the width; inside one
        // (parts side by side: mostly one that holds the fault beside one
        // sound at once, whose thread then waits) one of the team's threads
        // that has no part left to lay out, where one is free: a thread of
        // its own for every part took up to a team's width more threads.
        const bool inTeam = omp_get_active_level() > 0;
        const int team = inTeam ? 1 : omp_get_max_threads();
        if (team < 2 && !inTeam) return;
        loops_ = IslandLoops(sub, j);
        if (mesh.uvs.size() > kMostCopiedLoopsPerLoop * 2 * loops_.size()) return;
        if (inTeam) {
            lease_ = SpareThreadLease::FromCurrentTeam();
            if (!lease_) return;
        }
        // The flattening keeps its whole team: on a large part its loops
        // run on it (narrowed to half, a character's 9,600-face part took a
        // quarter longer, and most such parts need no second untangle).
        // Inside a team the helper draws on the team's spare threads as the
        // team's own threads do: its untangler's two relaxes then run at
        // once where one is free (on a slab's 1,500-vertex parts they ran
        // one after the other, 15 + 45 ms, on the one thread, while four of
        // the team's threads stood spare).
        SpareThreads* const spare = inTeam ? CurrentSpareThreads() : nullptr;
        const UnwrapIslandOptions asGivenUp{.untanglerGivesUp = true,
                                            .coarseStart = flattening.coarseStart,
                                            .raiseEveryNeedle = flattening.raiseEveryNeedle,
                                            .bijectiveFirst = flattening.bijectiveFirst};
        if (!beside_.Start(mesh, loops_, team / 2,
                           [this, &sub, j, density, largeIslandWedges, spare, asGivenUp](SharedMesh& copy) {
                               const ScopedSpareThreads lending(spare);
                               Work(copy, sub, j, density, largeIslandWedges, asGivenUp);
                           }))
            lease_.Release();
    }
    UntangleBeside(const UntangleBeside&) = delete;
    UntangleBeside& operator=(const UntangleBeside&) = delete;
    ~UntangleBeside() { Abandon(); }

    // The flattening has no more use for the helper: it stops at its next
    // look at the cancel and is joined.
    void Abandon() {
        beside_.Abandon();
        lease_.Release();
    }

    // After a give-up of the flattening's untangler: waits for the helper
    // (or the job's cancel) and, where its second untangle started from the
    // part's layout as it is now, writes that untangle's result into the
    // part and tells its outcome. Otherwise the helper is stopped.
    bool Take(SharedMesh& mesh, FlatteningUntangle untangle, Untangled& outcome) {
        if (!beside_.Started()) return false;
        if (untangle != FlatteningUntangle::GaveUp) {
            Abandon();
            return false;
        }
        (void)beside_.Ended(true);
        Abandon();
        if (!ready_) return false;
        const std::vector<float> now = SaveUVs(mesh, loops_);
        if (now.size() != from_.size() || std::memcmp(now.data(), from_.data(), now.size() * sizeof(float)) != 0)
            return false;
        LoadUVs(mesh, loops_, to_);
        outcome = outcome_;
        return true;
    }

private:
    // What LayOutIslandAnew does after a give-up, on the copy.
    void Work(SharedMesh& m, const HalfEdgeMesh& sub, uint32_t j, double density, uint32_t largeIslandWedges,
              UnwrapIslandOptions asGivenUp) {
        IslandWedgeScratch scratch;
        FlatteningUntangle untangle = FlatteningUntangle::NotAsked;
        asGivenUp.untangle = &untangle;
        if (!UnwrapIslandFromHalfEdge(m, sub, j, scratch, nullptr, false, true, asGivenUp)) return;
        if (untangle != FlatteningUntangle::GaveUp || beside_.Abandoned()) return;
        if (SettleFlattened(m, sub, j, density, untangle, largeIslandWedges) != Flattened::Untangle) return;
        if (beside_.Abandoned()) return;
        std::vector<float> from = SaveUVs(m, loops_);
        const Untangled u = UntangleAgain(m, sub, j);
        if (beside_.Abandoned()) return;
        from_ = std::move(from);
        to_ = SaveUVs(m, loops_);
        outcome_ = u;
        ready_ = true;
    }

    std::vector<uint32_t> loops_;
    // Written by the helper before it ends, read after the join.
    bool ready_ = false;
    std::vector<float> from_, to_;
    Untangled outcome_ = Untangled::Failed;
    // The team's thread the helper runs on, given back once it is joined.
    SpareThreadLease lease_;
    // Last: joined before anything the helper uses is destroyed.
    PartWorkBeside beside_;
};

}  // namespace

bool LayOutIslandAnew(SharedMesh& mesh, const HalfEdgeMesh& sub, uint32_t j, double density,
                      IslandWedgeScratch& scratch, uint32_t largeIslandWedges, const LayOutAnewOptions& options) {
    const bool relaxMeetingSides = options.relaxMeetingSides;
    const bool cutFromGiveUp = options.cutFromGiveUp;
    bool* const relaxLeft = options.relaxLeft;
    std::optional<StoredIslandVerdict>* const leftAs = options.leftAs;
    const bool coarseStart = options.coarseStart;
    const bool raiseEveryNeedle = options.raiseEveryNeedle;
    bool flattened = false;
    FlatteningUntangle untangle = FlatteningUntangle::NotAsked;
    // The untangler's layout right but where border sides meet, when it
    // gave up on one (two floats a loop of the part's loops).
    std::vector<float> touching;
    // A part of more than half the untangler's bound, cut from an island
    // whose flattening's untangler gave up on it, is flattened as after a
    // give-up: on such parts of a character and a mannequin (9,100-9,600
    // faces) and of a slab with many holes the untangler gave up each time,
    // after 0.4-0.7 s on one thread, and what follows a give-up does not
    // depend on it (no layout whose border sides meet is asked at this
    // size). The untangle that follows then runs here, not beside.
    const bool flattenAsGivenUp = cutFromGiveUp && sub.GetIslandWedges(j).size() > largeIslandWedges / 2;
    // Such a part is untangled from its layout as it lies first: on a
    // mannequin's 9,136-face part the flattening as after a give-up took
    // 30-55 ms, its conformal map folded as the island's had and its
    // bijective way failed as the island's had, and past its repair of the
    // layout it is given the untangler lays a part out again from its 3D
    // shape (its free-boundary conformal map, its Tutte layout and the
    // barrier on that, which held). Where the untangler fails so, the part
    // goes the way after a give-up.
    if (flattenAsGivenUp) {
        const compute::ScopedWorkSpan untangling(0.0, 1.0);
        const Untangled u = UntangleAgain(mesh, sub, j, leftAs);
        if (u != Untangled::Failed) return u == Untangled::Sound;
    }
    // Above half the untangler's bound the touching layout is not asked
    // for: cut between its sides it came out more stretched than the folded
    // solve's cuts (a 9,100-face part of a character: p99 9.40 against
    // 10.06, the seams after the stretch cuts 6.30 against 7.15).
    std::vector<float>* meeting = sub.GetIslandWedges(j).size() <= largeIslandWedges / 2 ? &touching : nullptr;
    const UnwrapIslandOptions flattening{.untangle = &untangle,
                                         .touching = meeting,
                                         .untanglerGivesUp = flattenAsGivenUp,
                                         .coarseStart = coarseStart,
                                         .coarseRefused = options.coarseRefused,
                                         .raiseEveryNeedle = raiseEveryNeedle,
                                         .bijectiveFirst = options.bijectiveFirst};
    std::optional<UntangleBeside> beside;
    if (!flattenAsGivenUp) beside.emplace(mesh, sub, j, density, largeIslandWedges, flattening);
    {
        // The flattening takes most of a part's time, its check the rest.
        const compute::ScopedWorkSpan flattenSpan(0.0, 0.7);
        flattened = UnwrapIslandFromHalfEdge(mesh, sub, j, scratch, nullptr, false, true, flattening);
    }
    compute::ReportWorkDone(0.7);
    if (!flattened && sub.GetIslandWedges(j).size() > largeIslandWedges) return false;
    StoredIslandVerdict settled;
    switch (flattened ? SettleFlattened(mesh, sub, j, density, untangle, largeIslandWedges, &settled) : Flattened::Untangle) {
        // Valid but with slivers' corners put out of order along their
        // line (raised over the margin by folding them lengthwise): such a
        // layout is refused, and the part goes on to its next mend.
        case Flattened::Sound: return CountSwappedSlivers(mesh, sub, j) == 0;
        case Flattened::Unsound: return false;
        // Where the untangler is not asked again, or fails again, the
        // layout whose border sides only meet is taken for the cuts between
        // them.
        case Flattened::Touching: return TakeTouching(mesh, sub, j, density, touching);
        case Flattened::Untangle: break;
        case Flattened::Large: {
            // A large part flattened from a convex start comes out crushed
            // where it curves most: it is relaxed as the unwrap relaxes its
            // islands, which the untangler is not worth at this size.
            // One laid out folded stays folded: the relax keeps every
            // triangle on the side it starts on.
            // (The flips are the settled verdict's: a margin counts them
            // alike.)
            if (settled.flipped != 0) return false;
            // The relax puts a part back whole when it leaves it unsound,
            // and border sides it brings together it seldom parts: a caller
            // that relaxes the part itself next saves the seconds of one
            // that would most often come to nothing.
            if (!relaxMeetingSides) {
                const StoredIslandVerdict v = CheckStoredIsland(mesh, sub, j);
                if (!v.cancelled && !v.nonFinite && v.flipped == 0 && v.collapsed == 0 && v.flippedFlat == 0 && v.bentQuads == 0 &&
                    v.misorientedLoops == 0)
                    return false;
            }
            // A caller that relaxes the part itself (a cut's part) is not
            // handed one above the size relaxed beside the cuts whose layout
            // lies crushed on kMostCrushedRelaxed of its triangles or more:
            // such relaxes came out unsound and were put back, each a
            // second at eight threads that the next cut waited for (a CAD
            // part's 264k- and 163k-face parts, crushed on 1.8 % and 0.7 %;
            // the sound ones of its cuts lay crushed on 0.2 % at most, and a
            // character's 202k- and 654k-face parts on next to none). It
            // goes on as after a relax put back.
            if (relaxLeft) {
                // A part holding the spot its island's flattening and relax
                // both left crushed, laid out crushed again, is not relaxed:
                // the relax, which left the island's own layout crushed
                // there, left such a new layout crushed too and put it back
                // (a camel's 65,000-face part, its new layout and its slit's
                // crushed on 45 and 47 triangles: relaxes of 0.29 s and
                // 0.37 s, the second the last of its island's check, each
                // for nothing).
                if (options.crushedSpotHeld && settled.collapsed > 0) return false;
                if (sub.GetIslandFaces(j).size() > kMostFacesRelaxedBeside &&
                    double(settled.collapsed) >= kMostCrushedRelaxed * double(settled.triangles))
                    return false;
                *relaxLeft = true;
                return false;
            }
            const compute::ScopedWorkSpan relaxing(0.7, 1.0);
            return RelaxPart(mesh, sub, j);
        }
    }
    // The untangler reports from the start of its own span: on the part's
    // span, where the flattening stands at 0.7 already, its reports below
    // would not move the bar for the seconds a large part takes.
    const compute::ScopedWorkSpan untangling(0.7, 1.0);
    Untangled u = Untangled::Failed;
    const bool takenBeside = beside && beside->Take(mesh, untangle, u);
    if (options.untangledBeside) *options.untangledBeside = takenBeside;
    if (!takenBeside) u = UntangleAgain(mesh, sub, j);
    if (u == Untangled::Failed) return TakeTouching(mesh, sub, j, density, touching);
    // The untangler's sound layout is refused as the flattening's is when
    // it puts a sliver's corners out of order along its line.
    return u == Untangled::Sound && CountSwappedSlivers(mesh, sub, j) == 0;
}

bool LayOutIslandAnewWhereItLies(SharedMesh& mesh, const HalfEdgeMesh& sub, uint32_t j, IslandWedgeScratch& scratch,
                                 uint32_t largeIslandWedges, const LayOutWhereItLiesOptions& options) {
    const IslandExtent was = MeasureIsland(mesh, sub, j);
    if (!(was.area3d > 0.0) || !(was.areaUv > 0.0)) return false;
    const std::vector<uint32_t> loops = IslandLoops(sub, j);
    const std::vector<float> before = SaveUVs(mesh, loops);
    bool relaxLeft = false;
    const bool sound =
        LayOutIslandAnew(mesh, sub, j, was.areaUv / was.area3d, scratch, largeIslandWedges,
                         {.relaxLeft = &relaxLeft, .coarseStart = options.coarseStart});
    if (!sound && !relaxLeft) {
        LoadUVs(mesh, loops, before);
        return false;
    }
    // Centred where it lay: the floats keep the same spacing there.
    const IslandExtent now = MeasureIsland(mesh, sub, j);
    const double du = was.cu - now.cu, dv = was.cv - now.cv;
    const size_t runs = FaceRuns(loops.size());
    EachFaceRun(runs, [&](size_t r) {
        for (uint32_t l : FaceRun(loops, runs, r)) {
            if (2ull * l + 1 >= mesh.uvs.size()) continue;
            mesh.uvs[2ull * l] = float(double(mesh.uvs[2ull * l]) + du);
            mesh.uvs[2ull * l + 1] = float(double(mesh.uvs[2ull * l + 1]) + dv);
        }
    });
    return true;
}

uint32_t PartIslandAtOnce(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, uint32_t parts) {
    return PartIsland(mesh, hem, island, parts, true);
}

uint32_t SplitClosedIsland(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    StoredIslandVerdict closed;
    closed.borderLoops = 0;
    return SplitIsland(mesh, hem, island, closed, true);
}

namespace {

// The islands of `list` marked in `large`, in the list's order.
std::vector<uint32_t> LargeOnes(const std::vector<uint32_t>& list, const std::vector<uint8_t>& large) {
    std::vector<uint32_t> out;
    for (uint32_t i : list)
        if (large[i]) out.push_back(i);
    return out;
}

}  // namespace

uint32_t CountInvalidIslands(const SharedMesh& mesh, const HalfEdgeMesh& hem) {
    std::vector<uint8_t> bad(hem.islandCount, 0);
#pragma omp parallel for schedule(dynamic, 1) if (hem.islandCount > 1)
    for (int64_t i = 0; i < int64_t(hem.islandCount); ++i) bad[size_t(i)] = !CheckStoredIsland(mesh, hem, uint32_t(i)).Valid();
    uint32_t n = 0;
    for (uint8_t b : bad) n += b;
    return n;
}

IslandGuaranteeReport EnsureValidIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, std::vector<float> flattened,
                                         const IslandGuaranteeOptions& options, const std::atomic<bool>* cancel) {
    IslandGuaranteeReport report;
    const uint32_t I = hem.islandCount;
    report.checked = I;
    if (I == 0 || !mesh.positions || !mesh.loop_verts) return report;
    enum : uint8_t { kValid, kRaised, kRestored, kUntangled, kCircled, kFailing };
    std::vector<uint8_t> state(I, kValid), failedFirst(I, 0), noArea(I, 0);
    // Whether the first check found the island's low triangles to be
    // needles, nearly all of them: its parts are laid out with them raised,
    // if it is cut. A patch laid out crushed holds some needles among its
    // squashed triangles, which raised spread its parts (a slab with many
    // holes: mean 5.97 -> 6.05, p99 7.78 -> 7.98). Nor one whose layout
    // is turned over somewhere: a CAD part's islands whose flattening
    // folded were cut into fewer parts so, but each part's untangle against
    // the raised shapes took twice as long (3.3-4.6 s -> 7.8-9.6 s an
    // island).
    std::vector<uint8_t> needled(I, 0);
    // What the first check tells of each island without the margin
    // (WrongWithoutTheMargin, NoQuadToStraighten).
    std::vector<uint8_t> wrongPlain(I, 0), noQuadToStraighten(I, 0);
    // Whether it is right without the margin as it lies (ValidWithoutTheMargin):
    // the check is detailed, and a mend of a layout still as checked reads it
    // where it walked the island again (a character's 10,000-face island, on
    // the way to the run of cuts that took the check's time).
    std::vector<uint8_t> validPlain(I, 0);
    // Its counts of the triangles (a margin counts flips alike, and adds
    // only the low triangles to the collapsed ones, as thin), for the mends
    // of a layout that still lies as it was checked.
    struct Counted {
        bool known = false;
        StoredIslandVerdict counts;
    };
    std::vector<Counted> counted(I);
    // In how many ways the first check found the island wrong: its border
    // crossing itself or too close, triangles turned over or too low, holes.
    // Each such way is a cut of its own (a cut between the sides, a slit to
    // a cone, an opening of the holes), most of them a new layout of the
    // piece, so that the count tells its cuts' length beside its size.
    std::vector<uint8_t> wrongWays(I, 0);
    // The whole first verdict of an island that failed only with the
    // margin: the raise of its low triangles starts from it while the
    // layout lies as checked, where it walked the island again (a CAD
    // part's 192k-face island, before its cuts).
    std::vector<std::optional<StoredIslandVerdict>> rightButLow(I);
    // Islands whose flattened layout, before the relax, has a triangle
    // turned over: laid out anew, most of such an island folds again.
    std::vector<uint8_t> flatteningFolded(I, 0);
    // Islands whose flattened layout lay crushed too (low triangles, not
    // only needles): the spot is the flattening's, and a new layout of the
    // part that holds it crushes it again.
    std::vector<uint8_t> crushedAsFlattened(I, 0);
    // The detailed verdict with the margin of an island whose mends gave up
    // with its layout as that check saw it (close sides that could not be
    // parted where they lie): its cuts start from it, where they checked
    // the island again (a 358k-face island, 40 ms of its cuts' first step).
    std::vector<std::shared_ptr<const StoredIslandVerdict>> leftAsChecked(I);
    // The progress of the check: every island is checked first, then the
    // ones that failed are mended, each by its faces, then the ones the
    // mends left are cut. A mend costs many checks, and a cut many mends:
    // the later phases take most of the span whenever they have work.
    std::vector<double> faces(I);
    for (uint32_t i = 0; i < I; ++i) faces[i] = double(hem.GetIslandFaces(i).size());
    std::optional<compute::ScopedWorkSpan> phase(std::in_place, 0.0, 0.08);
    std::optional<compute::WorkTally> tally(std::in_place, faces);
    auto check = [&](uint32_t i) {
        const compute::ScopedWorkSpan item(tally->Item(i));
        if (!Stopped(cancel) && i != options.judgedRight) {
            const StoredIslandVerdict v = CheckStoredIsland(mesh, hem, i, true, kStoredLayoutMargin);
            noArea[i] = NoArea(v);
            failedFirst[i] = noArea[i] || !v.Valid();
            wrongPlain[i] = WrongWithoutTheMargin(v);
            validPlain[i] = ValidWithoutTheMargin(v);
            noQuadToStraighten[i] = NoQuadToStraighten(v);
            needled[i] = failedFirst[i] && v.flipped == 0 && v.needles > 0 && 10ull * v.needles >= 9ull * v.thin;
            if (failedFirst[i] && !noArea[i] && validPlain[i]) rightButLow[i] = v;
            if (failedFirst[i])
                wrongWays[i] = uint8_t(int(v.crossings > 0) + int(v.flipped > 0 || v.collapsed > 0) + int(v.borderLoops >= 2));
            if (failedFirst[i] && !v.cancelled) {
                counted[i].known = true;
                StoredIslandVerdict& c = counted[i].counts;
                c.triangles = v.triangles;
                c.flipped = v.flipped;
                c.collapsed = v.collapsed;
                c.thin = v.thin;
            }
        }
        tally->Done(i);
    };
    // An island that failed, mended on the calling thread's span.
    auto mendIsland = [&](uint32_t i) {
        if (Stopped(cancel)) return;
        if (noArea[i]) {
            if (LayOutOnACircle(mesh, hem, i, 1.0, MeasureIsland(mesh, hem, i).area3d) && Sound(mesh, hem, i)) {
                state[i] = kCircled;
                return;
            }
        }
        // The first check's verdict holds while the island lies as it was
        // checked (not laid on the circle above): where it tells, the
        // layout is not walked again to be told so.
        const bool asChecked = !noArea[i];
        // A large island wrong as relaxed whose flattening folded too, and
        // that lies crushed somewhere, is parted at once before its cuts
        // (PartFoldedIslandBeforeItsCuts), each piece laid out anew: the
        // mends where it lies are not tried first. None kept such an island
        // (a CAD part's 246k- and 169k-face islands, 0.24 s of smoothing,
        // raising and notch parting on the whole team before any island's
        // cuts could start), and the parting lays every corner out again.
        if (options.partCrushedIslandsFirst && asChecked && !validPlain[i] &&
            flattened.size() == mesh.uvs.size()) {
            const size_t w = hem.GetIslandWedges(i).size(), f = hem.GetIslandFaces(i).size();
            const size_t piece = w > kStretchNewLayoutMostWedges ? kLargeFoldedPieceFaces : kCrushedPieceFaces;
            if (w > options.largeIslandWedges && f >= 2 * size_t(kCrushedPieceFaces) &&
                (f + piece - 1) / piece <= kMostPartsAtOnce) {
                // The crushing first: it walks the island once, where the
                // flattened layout's check puts it there and back as well.
                const IslandCrushing c = MeasureIslandCrushing(mesh, hem, i, kCrushedRatio);
                if (c.area3D > 0.0 && c.crushed3D > 0.0) {
                    const std::vector<uint32_t> loops = IslandLoops(hem, i);
                    const std::vector<float> relaxed = SaveUVs(mesh, loops);
                    for (uint32_t l : loops) {
                        mesh.uvs[2ull * l] = flattened[2ull * l];
                        mesh.uvs[2ull * l + 1] = flattened[2ull * l + 1];
                    }
                    const StoredIslandVerdict asFlattened = CheckStoredIsland(mesh, hem, i);
                    LoadUVs(mesh, loops, relaxed);
                    if (!asFlattened.cancelled && asFlattened.flipped > 0) {
                        flatteningFolded[i] = 1;
                        state[i] = kFailing;
                        return;
                    }
                }
            }
        }
        // The layout lies bit for bit as the first check counted it.
        bool asCounted = asChecked && counted[i].known;
        bool validAtFirst = asChecked ? bool(validPlain[i]) : CheckStoredIsland(mesh, hem, i).Valid();
        // Each check of a large island's layout takes a good part of a
        // second: the bar moves, and a cancel is looked for, between them.
        // The job drops what a cancelled mend leaves.
        if (!compute::ReportWorkDone(0.03) || Stopped(cancel)) return;
        // Right but for quads bent in UV: straightened where they lie, and
        // then mended as a right layout.
        if (!validAtFirst && !(asChecked && noQuadToStraighten[i])) {
            const Straightened s = StraightenBentQuads(mesh, hem, i, true);
            if (s == Straightened::Sound) {
                state[i] = kRaised;
                return;
            }
            validAtFirst = s == Straightened::Valid;
            asCounted = asCounted && !validAtFirst;
            if (!compute::ReportWorkDone(0.06) || Stopped(cancel)) return;
        }
        // Right but for a few flipped or collapsed triangles: smoothed where
        // they lie, and then mended as a right layout, or cut between its
        // border sides that meet with its layout kept.
        if (!validAtFirst && !(asCounted && NoFewWrongTriangles(hem, i, counted[i].counts)) &&
            SmoothAroundFewWrongTriangles(mesh, hem, i)) {
            asCounted = false;
            if (Sound(mesh, hem, i)) {
                state[i] = kRaised;
                return;
            }
            validAtFirst = CheckStoredIsland(mesh, hem, i).Valid();
        }
        if (!compute::ReportWorkDone(0.1) || Stopped(cancel)) return;
        // Right but for triangles too low to survive a move: raised where
        // they lie, the rest of the island keeps its bits.
        std::optional<StoredIslandVerdict> standing;
        // Nothing above moved a layout right without the margin as checked.
        const StoredIslandVerdict* asItCame = asChecked && validAtFirst && rightButLow[i] ? &*rightButLow[i] : nullptr;
        // Not an island above the untangler's bound right but for low
        // triangles, needles among them but mostly squashed ones: it lies
        // crushed there, and the raise and the smoothing where it lies leave
        // the spot as they do on the parts of its split (SoundOrRaised's
        // `leftAsItLies`). A camel's 91,419-face island (36 low, 5 of them
        // needles) kept 32 low after the smoothing, 40-60 ms before its
        // flattening could be tried and its cuts start, put back; a
        // character's 413,187-face island (5 low, 1 needle) kept its too, and
        // its flattening was mended.
        const bool crushedHere = asItCame && asItCame->needles > 0 && 2ull * asItCame->needles < asItCame->thin &&
                                 hem.GetIslandWedges(i).size() > options.largeIslandWedges;
        if (validAtFirst && !crushedHere && RaiseThinTriangles(mesh, hem, i, &standing, asItCame)) {
            state[i] = kRaised;
            return;
        }
        if (!compute::ReportWorkDone(0.12) || Stopped(cancel)) return;
        // Right but for border sides too close: a short cut between them
        // parts them and keeps the layout, where any new layout would move
        // every corner.
        if (validAtFirst) {
            const StoredIslandVerdict v =
                standing ? std::move(*standing) : CheckStoredIsland(mesh, hem, i, true, kStoredLayoutMargin);
            if (v.crossings > 0 && v.collapsed == 0 && v.borderLoops < 2) {
                // Given up, the parting puts the layout back bit for bit.
                const bool parted = PartCloseNotchesWhereTheyLie(mesh, hem, i, v, options.largeIslandWedges);
                state[i] = parted ? kRaised : kFailing;
                if (!parted && v.detailed && !v.cancelled && v.gap > 0.0)
                    leftAsChecked[i] = std::make_shared<const StoredIslandVerdict>(v);
                return;
            }
            // Close notches beside low triangles are parted where they lie
            // first (where asked); the layout stays so for the cuts when
            // the low ones cannot be raised.
            if (options.partNotchesBesideLowTriangles &&
                PartNotchesBesideLowTriangles(mesh, hem, i, v, options.largeIslandWedges)) {
                asCounted = false;
                if (SoundOrRaised(mesh, hem, i)) {
                    state[i] = kRaised;
                    return;
                }
            }
            if (!compute::ReportWorkDone(0.13) || Stopped(cancel)) return;
        }
        const std::vector<uint32_t> loops = IslandLoops(hem, i);
        const std::vector<float> original = SaveUVs(mesh, loops);
        if (flattened.size() == mesh.uvs.size()) {
            const std::vector<float>& relaxed = original;
            for (uint32_t l : loops) {
                mesh.uvs[2ull * l] = flattened[2ull * l];
                mesh.uvs[2ull * l + 1] = flattened[2ull * l + 1];
            }
            StoredIslandVerdict asFlattened;
            if (SoundOrRaised(mesh, hem, i, nullptr, &asFlattened)) {
                state[i] = kRestored;
                return;
            }
            flatteningFolded[i] = asFlattened.flipped > 0;
            crushedAsFlattened[i] = !asFlattened.cancelled && asFlattened.flipped == 0 && asFlattened.thin > asFlattened.needles;
            LoadUVs(mesh, loops, relaxed);  // the flattening was no better
        }
        if (!compute::ReportWorkDone(0.15) || Stopped(cancel)) return;
        // An island laid out mirrored (most triangles clockwise) turns over
        // first: the untangler keeps the orientation it starts from.
        {
            // Only the counts are read: a walk without detail counts every
            // triangle as well, and stops before the border once it fails.
            // As the first check counted them, while it lies so (a mend
            // tried and given up puts the layout back bit for bit).
            const StoredIslandVerdict v = asCounted ? counted[i].counts : CheckStoredIsland(mesh, hem, i);
            if (!compute::ReportWorkDone(0.17) || Stopped(cancel)) return;
            if (v.triangles > 0 && 2ull * v.flipped > v.triangles) {
                MirrorIsland(mesh, loops);
                if (SoundOrRaised(mesh, hem, i)) {
                    state[i] = kRestored;
                    return;
                }
            }
        }
        if (!compute::ReportWorkDone(0.2) || Stopped(cancel)) return;
        const compute::ScopedWorkSpan untangle(0.2, 1.0);
        // The untangler is not asked where it does not mend: a layout right
        // but for triangles too low (on a CAD part it came back with them
        // still low, 0.3 s an island, and the split mends it keeping the
        // layout), nor a large island whose border crosses itself (above
        // half its bound it came back failing each time, 0.6-1.3 s an
        // island, where smaller ones it parts).
        // Nor an island whose flattening folded (its own untangler gave up
        // on it) when it is large enough to be parted into pieces at once.
        const size_t wedges = hem.GetIslandWedges(i).size();
        const bool partedAtOnce = flatteningFolded[i] && faces[i] >= 2.0 * double(options.foldedPieceFaces);
        const bool askUntangler = wedges <= options.largeIslandWedges && !validAtFirst && !partedAtOnce &&
                              (wedges <= options.largeIslandWedges / 2 || CheckStoredIsland(mesh, hem, i).crossings == 0);
        const Untangled u = askUntangler ? UntangleIsland(mesh, hem, i, true) : Untangled::Failed;
        if (u == Untangled::Sound) {
            state[i] = kUntangled;
        } else {
            // Border sides this close share texels and cross once moved:
            // such an island is cut, from the layout it came with when that
            // was right, else from the untangler's when that is.
            if (validAtFirst) LoadUVs(mesh, loops, original);
            state[i] = kFailing;
        }
    };
    // An item of a tally that is done however its work ends (memory
    // running out included).
    struct TallyDone {
        compute::WorkTally& tally;
        uint32_t i;
        ~TallyDone() { tally.Done(i); }
    };
    auto mend = [&](uint32_t i) {
        if (!failedFirst[i]) return;
        const compute::ScopedWorkSpan item(tally->Item(i));
        const TallyDone done{*tally, i};
        mendIsland(i);
    };
    // The islands are mended side by side, one per thread, except the large
    // ones: each of those goes to the whole team afterwards, one at a time
    // (the untangler's own loops are parallel, and inside the side-by-side
    // team they got one thread, which left one large island to hold the
    // whole stage). The untangler gives the same bits on any team, so the
    // split decides only the speed. Every thread works for the job, whose
    // cancel the untangler polls.
    // The checks are shared out by islands, the largest first, side by side;
    // an island of several face runs is checked after them on the whole
    // team, its runs shared out (inside the side-by-side team they ran on
    // one thread: the 560k-face island of a 4M-triangle mesh held the check
    // 130-230 ms). A verdict joins its runs in run order, the same on any
    // team. Islands share no corner, so checking all first gives the same
    // layout as checking each before its mend.
    std::vector<uint8_t> large(I, 0);
    for (uint32_t i = 0; i < I; ++i) large[i] = hem.GetIslandFaces(i).size() > kTeamIslandFaces;
    const std::atomic<bool>* jobCancel = cancel ? cancel : compute::CurrentComputeCancelFlag();
    std::vector<uint32_t> largestFirst(I);
    for (uint32_t i = 0; i < I; ++i) largestFirst[i] = i;
    std::stable_sort(largestFirst.begin(), largestFirst.end(), [&](uint32_t a, uint32_t b) { return faces[a] > faces[b]; });
    // The large islands after the others, in turn, unless `largeInTurn` is
    // false (they are left out).
    auto eachIsland = [&](auto&& work, bool allSideBySide, bool largeInTurn = true) {
        const ScopedJob forIslands(CarriedJob{jobCancel});
        JobParallel(0, I > 1, [&] {
#pragma omp for schedule(dynamic, 1)
            for (int64_t ii = 0; ii < int64_t(I); ++ii) {
                const uint32_t i = allSideBySide ? largestFirst[size_t(ii)] : uint32_t(ii);
                // Memory running out ends this island's work, not the
                // process; the job is stopped by then.
                if (allSideBySide || !large[i]) (void)plyra::platform::RunUnlessOutOfMemory([&] { work(i); });
            }
        });
        if (allSideBySide || !largeInTurn) return;
        for (uint32_t i = 0; i < I; ++i)
            if (large[i]) work(i);
    };
    {
        std::vector<uint8_t> byRuns(I, 0);
        for (uint32_t i = 0; i < I; ++i) byRuns[i] = FaceRuns(hem.GetIslandFaces(i).size()) > 1;
        {
            const ScopedJob forIslands(CarriedJob{jobCancel});
            JobParallel(0, I > 1, [&] {
#pragma omp for schedule(dynamic, 1)
                for (int64_t ii = 0; ii < int64_t(I); ++ii) {
                    const uint32_t i = largestFirst[size_t(ii)];
                    if (!byRuns[i]) (void)plyra::platform::RunUnlessOutOfMemory([&] { check(i); });
                }
            });
        }
        for (uint32_t i : largestFirst)
            if (byRuns[i]) (void)plyra::platform::RunUnlessOutOfMemory([&] { check(i); });
    }
    tally.reset();
    phase.reset();
    const int team = std::max(1, omp_get_max_threads());
    const auto sortLargestFirst = [&](std::vector<uint32_t>& list) {
        std::stable_sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return faces[a] > faces[b]; });
    };
    std::vector<uint32_t> failedList;
    for (uint32_t i = 0; i < I; ++i)
        if (failedFirst[i]) failedList.push_back(i);
    sortLargestFirst(failedList);
    std::vector<CutOutcome> cuts(I);
    std::vector<uint8_t> cut(I, 0);
    // An island's cuts: its parts laid out with its needles raised where the
    // first check found any.
    const auto cutOptions = [&](uint32_t i) {
        IslandGuaranteeOptions o = options;
        o.raiseEveryNeedle = options.raiseEveryNeedle || needled[i];
        o.crushedAsFlattened = crushedAsFlattened[i] != 0;
        return o;
    };
    // A failing island's cuts, or, where asked, the one step that parts a
    // widely crushed island, or a large one whose flattening folded, at once
    // (its parts sound with the margin).
    const auto cutUntilValid = [&](uint32_t i) {
        if (options.partCrushedIslandsFirst) {
            uint32_t set = PartCrushedIslandBeforeItsCuts(mesh, hem, i, cancel);
            if (set == 0 && flatteningFolded[i])
                set = PartFoldedIslandBeforeItsCuts(mesh, hem, i, options.largeIslandWedges, cancel);
            if (set > 0) {
                CutOutcome opened;
                opened.edges = set;
                opened.steps = 1;
                return opened;
            }
        }
        // (A try above that parts nothing leaves the island as it came.)
        return CutUntilValid(mesh, hem, i, cutOptions(i), flatteningFolded[i], cancel, std::move(leftAsChecked[i]));
    };
    // Islands the team mends one per thread each go on to their cuts as
    // soon as their own mend ends, in lanes of two threads or more (the
    // largest islands first, in the widest), each lending its threads on as
    // it ends. Mended all first, the cuts waited for the slowest mend: on a
    // character of 24,000 faces its 12,000-face island's run of cuts (0.42
    // s, most of the check) started only once the untangler had given up on
    // a 1,800-face island after 0.11 s. Lanes of one thread were slower
    // where a small island's cuts lay a part out anew: its flattening's
    // untangler gave up, and the untangle after it, which runs beside the
    // flattening on a spare thread, ran after it (a CAD part: 0.17 -> 0.26
    // s). Each island's mend and cuts are its own and give the same bits on
    // any team, so the lanes decide the speed only. Islands mended on the
    // whole team (large ones) keep the two phases.
    // An island mended in a lane and cut there: the mend takes its share of
    // the island's span by what the untangler gets (an island too large for
    // it is only checked again), the cuts the rest, where it still fails.
    const auto laneMendShare = [&](uint32_t i) {
        return hem.GetIslandWedges(i).size() <= options.largeIslandWedges ? 0.3 : 0.03;
    };
    const auto mendInLane = [&](uint32_t i, double mendShare) {
        const compute::ScopedWorkSpan mending(0.0, mendShare);
        // Memory running out ends this island's work, not the process; the
        // job is stopped by then.
        (void)plyra::platform::RunUnlessOutOfMemory([&] { mendIsland(i); });
    };
    const auto cutInLane = [&](uint32_t i, double mendShare) {
        if (state[i] != kFailing || Stopped(cancel)) return;
        const compute::ScopedWorkSpan cutting(mendShare, 1.0);
        cuts[i] = cutUntilValid(i);
        cut[i] = 1;
    };
    const bool eachOnToItsCuts = team >= 2 && failedList.size() >= 2 &&
                                 std::none_of(failedList.begin(), failedList.end(), [&](uint32_t i) { return large[i]; });
    if (eachOnToItsCuts) {
        std::vector<double> failingFaces(I, 0.0);
        for (uint32_t i : failedList) failingFaces[i] = faces[i];
        const compute::ScopedWorkSpan both(0.08, 1.0);
        compute::WorkTally islandsTally(failingFaces);
        // The lanes take the islands whose cuts look longest first: the
        // faces by the ways each is wrong. By faces alone a sliver model's
        // two 13,056-face islands wrong three ways (six cut steps, four new
        // layouts, 2.4 s each in a lane of two threads) came after eight
        // islands of that size wrong two ways (two steps, one new layout,
        // 0.6 s each) and ended the check 1.1 s after the others. Each
        // island's mend and cuts are its own: the order decides the speed only.
        std::stable_sort(failedList.begin(), failedList.end(), [&](uint32_t a, uint32_t b) {
            return faces[a] * std::max(1, int(wrongWays[a])) > faces[b] * std::max(1, int(wrongWays[b]));
        });
        const size_t lanes = std::min(failedList.size(), size_t(std::max(2, team / 2)));
        std::vector<int> widths(lanes, team / int(lanes));
        widths[0] += team - widths[0] * int(lanes);
        const ScopedJob forIslands(CarriedJob{jobCancel});
        SolveItemsInLanes(
            failedList.size(), widths, false,
            [&](size_t k, size_t) {
                const uint32_t i = failedList[k];
                const compute::ScopedWorkSpan item(islandsTally.Item(i));
                const TallyDone done{islandsTally, i};
                const double mendShare = laneMendShare(i);
                mendInLane(i, mendShare);
                cutInLane(i, mendShare);
            },
            [&] { return Stopped(cancel) || compute::ComputeCancelRequested(); });
        std::vector<float>().swap(flattened);
    } else if (const std::vector<uint32_t> largeFailed = LargeOnes(failedList, large);
               largeFailed.size() >= 2 && IslandLanes(largeFailed.size(), team) == int(largeFailed.size())) {
        // Two or more large islands (no more than the team has lanes for)
        // are each mended in a lane of their own, the widest for the
        // largest, and go on to their cuts from there, the other islands
        // after them in whichever lane comes free, each mended and then cut
        // there. Mended in turn on the whole team, a character's three large
        // islands held back the run of cuts of the one between them that
        // took the check's time (mends of 231, 262 and 217 ms before cuts
        // of 6.9 s); the small islands mended side by side first held back
        // a CAD part's 48,600-face island, whose cuts took the check's
        // time, for the 30 ms one of them took in the untangler. Each
        // island's mend and cuts are its own, so the lanes decide the speed
        // only.
        std::vector<uint32_t> items = largeFailed;
        for (uint32_t i = 0; i < I; ++i)
            if (!large[i] && failedFirst[i]) items.push_back(i);
        std::vector<double> itemFaces(I, 0.0), laneFaces;
        for (uint32_t i : items) itemFaces[i] = faces[i];
        for (uint32_t i : largeFailed) laneFaces.push_back(faces[i]);
        // The small islands take a lane of their own beside the large ones
        // where the team has a thread to spare for it: after whichever
        // large island ended first, a CAD part's 14,400-face island, laid
        // out anew twice, was the last 0.25 s of the check, while the
        // largest island's run of cuts left threads of its lane idle
        // between its checks.
        double smallFaces = 0.0;
        for (size_t k = largeFailed.size(); k < items.size(); ++k) smallFaces += faces[items[k]];
        if (smallFaces > 0.0 && size_t(team) > largeFailed.size() + 2) laneFaces.push_back(smallFaces);
        const compute::ScopedWorkSpan both(0.08, 1.0);
        compute::WorkTally islandsTally(itemFaces);
        // The flattened layout is let go once the last mend that reads it
        // has ended.
        std::atomic<size_t> mendsLeft{items.size()};
        (void)plyra::platform::GiveBackFreeHeapAbove(plyra::platform::kHeldFreeHeapMinBytes);
        const ScopedJob forIslands(CarriedJob{jobCancel});
        SolveItemsInLanes(
            items.size(), LaneWidthsByWeight(laneFaces, team), false,
            [&](size_t k, size_t) {
                const uint32_t i = items[k];
                const compute::ScopedWorkSpan item(islandsTally.Item(i));
                const TallyDone done{islandsTally, i};
                const double mendShare = laneMendShare(i);
                mendInLane(i, mendShare);
                if (mendsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) std::vector<float>().swap(flattened);
                cutInLane(i, mendShare);
            },
            [&] { return Stopped(cancel) || compute::ComputeCancelRequested(); });
        std::vector<float>().swap(flattened);
    } else {
        // The mends take up to 0.35 of the span by what the untangler gets: an
        // island too large for it is only checked again (about a tenth of the
        // work) before its cuts, which then have the rest.
        std::vector<double> failingFaces(I, 0.0);
        double failing = 0.0, untangled = 0.0;
        for (uint32_t i = 0; i < I; ++i) {
            if (!failedFirst[i]) continue;
            failingFaces[i] = faces[i];
            failing += faces[i];
            untangled += hem.GetIslandWedges(i).size() <= options.largeIslandWedges ? faces[i] : 0.1 * faces[i];
        }
        const double mendTo = 0.08 + 0.27 * (failing > 0.0 ? untangled / failing : 1.0);
        phase.emplace(0.08, mendTo);
        tally.emplace(failingFaces);
        eachIsland(mend, false);
        tally.reset();
        phase.reset();
        std::vector<float>().swap(flattened);
        // What the untangler could not mend is cut.
        const compute::ScopedWorkSpan cutPhase(mendTo, 1.0);
        std::vector<double> cutFaces(I, 0.0);
        for (uint32_t i = 0; i < I; ++i)
            if (state[i] == kFailing) cutFaces[i] = faces[i];
        compute::WorkTally cutTally(cutFaces);
        auto cutIsland = [&](uint32_t i) {
            if (Stopped(cancel)) return;
            const compute::ScopedWorkSpan item(cutTally.Item(i));
            cuts[i] = cutUntilValid(i);
            cut[i] = 1;
            cutTally.Done(i);
        };
        // Each island's cuts (on a mesh of its own, or on the big one) write
        // only its own corners and inner edges, and give the same bits on any
        // team: the large ones run in lanes side by side, each lane a team of
        // its own
        // (the cuts of a large piece are mostly one thread's walks and builds,
        // between checks on the team), the small ones after them.
        // At four million faces the two islands that failed took 5.4 s and
        // 1.9 s one after the other.
        // Without two large ones, the largest failing island takes a lane of
        // its own and the others share the second, in turn: a small island's
        // cuts are a chain of steps of one or two parts each, which holds a
        // thread or two of the team, not all of it, and the islands' chains one
        // after the other added up (on a CAD part, 0.27 s and 1.1 s).
        std::vector<uint32_t> inLanes;
        for (uint32_t i = 0; i < I; ++i)
            if (state[i] == kFailing && large[i]) inLanes.push_back(i);
        sortLargestFirst(inLanes);
        const int lanes = IslandLanes(inLanes.size(), team);
        std::vector<int> widths;
        // Two lanes, the first taking `share` of the team, each at least a thread.
        const auto twoLanes = [team](double share) {
            const int first = std::clamp(int(std::lround(share * team)), 1, team - 1);
            return std::vector<int>{first, team - first};
        };
        if (lanes >= 2) {
            // Two lanes share the team by the two largest islands' faces: the
            // smaller island's cuts then end about when the larger's do.
            widths = lanes == 2 ? twoLanes(faces[inLanes[0]] / (faces[inLanes[0]] + faces[inLanes[1]]))
                                : LaneWidths(team, lanes);
        } else {
            inLanes.clear();
            double failingAll = 0.0;
            for (uint32_t i = 0; i < I; ++i)
                if (state[i] == kFailing) {
                    inLanes.push_back(i);
                    failingAll += faces[i];
                }
            sortLargestFirst(inLanes);
            // Three or more failing islands of more than half the faces
            // that take a team each take a lane of two threads or more: in
            // two lanes the third and fourth such island of a CAD part
            // waited for one (a 15,038-face island's cuts, 0.23 s, began
            // 0.1 s late and ended the check).
            size_t midSized = 0;
            for (uint32_t i : inLanes) midSized += faces[i] > double(kTeamIslandFaces / 2);
            if (midSized >= 3 && team >= 6) {
                widths = LaneWidths(team, int(std::min<size_t>(midSized, size_t(team / 2))));
            } else if (inLanes.size() >= 2 && team >= 2 && failingAll > 0.0) {
                // The lanes share the team by the largest island's share of
                // the failing faces.
                widths = twoLanes(faces[inLanes[0]] / failingAll);
            } else {
                inLanes.clear();
            }
        }
        // The lanes' threads draw on both heaps: what the mends and the
        // flattened layout freed on one would lie resident beside the other's
        // growth (at twelve million triangles three lanes lay islands of
        // 2.7M-3.6M faces out anew at once, the stage's peak).
        if (!inLanes.empty()) (void)plyra::platform::GiveBackFreeHeapAbove(plyra::platform::kHeldFreeHeapMinBytes);
        std::vector<uint8_t> laned(I, 0);
        for (uint32_t i : inLanes) laned[i] = 1;
        // Beside large ones the small islands' cuts follow them in the
        // lanes, in island order, to whichever lane comes free: cut in turn
        // before the lanes, a CAD part's 15,000-face island (a new layout of
        // 14,400 faces, 0.7 s) held back both large islands' cuts.
        if (lanes >= 2)
            for (uint32_t i = 0; i < I; ++i)
                if (state[i] == kFailing && !laned[i]) {
                    inLanes.push_back(i);
                    laned[i] = 1;
                }
        for (uint32_t i = 0; i < I; ++i)
            if (state[i] == kFailing && !laned[i]) cutIsland(i);
        if (!inLanes.empty())
            SolveItemsInLanes(
                inLanes.size(), widths, false, [&](size_t k, size_t) { cutIsland(inLanes[k]); },
                [&] { return Stopped(cancel) || compute::ComputeCancelRequested(); });
    }
    for (uint32_t i = 0; i < I; ++i) {
        report.failedAtFirst += failedFirst[i];
        report.raised += state[i] == kRaised;
        report.restored += state[i] == kRestored;
        report.untangled += state[i] == kUntangled;
        report.foldedAsFlattened += flatteningFolded[i];
        report.crushedAsFlattened += crushedAsFlattened[i];
    }
    // The reports in island order.
    for (uint32_t i = 0; i < I; ++i) {
        if (state[i] != kFailing) continue;
        if (!cut[i]) {
            ++report.invalid;
            continue;
        }
        const CutOutcome& c = cuts[i];
        if (c.edges > 0) {
            ++report.cutIslands;
            report.cutEdges += c.edges;
            report.seamsChanged = true;
        }
        report.invalid += c.failing;
        report.fallbacks += c.circled;
        report.cutSteps += c.steps;
        report.ownMeshPieces += c.ownMeshPieces;
        report.relaxedWhereTheyLie += c.relaxedWhereTheyLie;
        report.partedAsTheyLay += c.partedAsTheyLay;
    }
    return report;
}

}  // namespace vesk_uv
