#pragma once
// Unwrap and Relax: flatten the islands of the selected polygons anew
// (least-squares conformal maps per island, a multigrid ARAP-conformal solve
// for very large islands, a batched path on the GPU), rescale and place them,
// relax them with SLIM and draft-pack them; or relax existing islands in
// place. Operations report success as a bool and never word a message; the
// caller does.

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;
class SelectionState;
class UVConstraintManager;
class SlimOptimizer;
struct SlimHyperparameters;

namespace vesk_uv::compute {
class IUVComputeSession;
}

// Texture-space settings copied into solver jobs.
struct SmartBleedConfig {
    uint32_t textureWidth = 2048;
    uint32_t textureHeight = 2048;
    uint32_t paddingPx = 16;
    uint32_t mipLevels = 4;
    bool allowHoles = true;
    // A whole-mesh unwrap may cut islands that would leave most of the tile
    // empty into parts that pack better (see fill_cuts.h): the automatic
    // seams ask for it, an unwrap along the user's own seams does not.
    bool cutForFill = false;
    // It may also slit islands stretched one way around a curved patch
    // (see crushed_cuts.h): the automatic seams ask for it too.
    bool cutForStretch = false;
    // Without it, the islands holding these polygons are slit so all the
    // same: charts the unwrap's own command cut on a closed surface, whose
    // seams are no more the user's than the automatic seams' are.
    std::vector<uint32_t> stretchCutPolygons;
};

// One island triangle in its own 2D frame: corner 0 at the origin, corner 1
// at (x1, 0), corner 2 at (x2, y2).
struct LocalRefTri {
    uint32_t i0 = 0, i1 = 0, i2 = 0;
    double x1 = 0.0;
    double x2 = 0.0, y2 = 0.0;
    double area = 0.0;
    double cot[3] = {0.0, 0.0, 0.0};

    // The gradients of the corners' hat functions in the frame, worked out
    // from it where they are used (the same bits as stored ones): kept,
    // they were 48 of the record's 120 bytes, a large island's flattening
    // holding a record a triangle.
    void Gradients(double (&gx)[3], double (&gy)[3]) const {
        const double inv2a = 1.0 / (2.0 * area);
        gx[0] = -y2 * inv2a;
        gx[1] = y2 * inv2a;
        gx[2] = 0.0;
        gy[0] = (x2 - x1) * inv2a;
        gy[1] = -x2 * inv2a;
        gy[2] = x1 * inv2a;
    }
};

// Builds the record from the triangle's three 3D positions, with the clamps
// that keep degenerate triangles usable.
LocalRefTri MakeLocalRefTri(uint32_t i0, uint32_t i1, uint32_t i2, const double* p0,
                            const double* p1, const double* p2);
// The record's area alone, with the same clamps.
double LocalRefTriArea(const double* p0, const double* p1, const double* p2);

// Per-thread scratch of the per-island unwrap: a stamp per mesh wedge tells
// whether its local index belongs to the current island.
struct IslandWedgeScratch {
    std::vector<uint32_t> localIndex;
    std::vector<uint32_t> stamp;
    uint32_t currentStamp = 0;
};

// Reports step `percent` of 100 (never decreasing) with a distortion value
// (0 when none); false asks the unwrap to stop.
using UnwrapProgressFn = std::function<bool(int, int, float)>;

// The stage an unwrap's progress step falls in, for a progress display:
// "Flattening" (up to 52), "Relaxing" (53-88), "Checking" (89: every island
// is checked and mended) and "Packing" (90 on).
const char* UnwrapStageName(int percent);

// Where on an unwrap's bar (a share of its span) the relax ends, chosen
// once its first iteration has shown how long it takes: the span from the
// relax's start to the check's end is shared between the relax's
// iterations and the check, estimated at a sixth of all the work before it
// (a check with islands to mend takes longer, and crawls at the bar's end).
// `beforeSec`: the unwrap's time up to the relax's first iteration;
// `checkedAll`: where on the bar the check ends (its default, or further on
// where the relaxes and cuts after the check take a moment).
double UnwrapRelaxBarEnd(double beforeSec, double firstIterationSec, int iterations, double checkedAll = 0.70);
using BoundaryEdgeList = std::vector<std::pair<uint32_t, uint32_t>>;

// Islands of more wedges than this are never handed to the untangler: its
// scaffold costs seconds to a minute at this size, and what it gives seldom
// keeps the margin the unwrap's check demands. The flattening goes the
// bijective way instead, and the check cuts what that cannot lay out.
constexpr uint32_t kUntangleMaxWedges = 8192;

// SLIM iterations of the unwrap's post-relax with a strict border guard.
constexpr int kUnwrapRelaxIterations = 14;

// True when two boundary edges sharing no endpoint cross properly, or when an
// in-range endpoint is not finite.
bool HasBoundarySelfCrossings(const BoundaryEdgeList& edges, const double* u, const double* v,
                              uint32_t vertexCount, uint32_t indexOffset);

// Least-squares conformal map with two pins. Large systems go to the GPU when
// `allowGpu` and a session or ready backend exist; with gpuOnlyWhenLarge they
// never fall back to the CPU.
bool SolveLSCM(uint32_t n, const std::vector<LocalRefTri>& triangles, uint32_t pinA, uint32_t pinB,
               std::vector<double>& u, std::vector<double>& v,
               vesk_uv::compute::IUVComputeSession* session, bool gpuOnlyWhenLarge,
               bool allowGpu = true);

// True when two sides of the border meet anywhere but at an end they share,
// or come closer than `margin` times the diagonal of the border's box (sides
// that share no end; `margin` 0 asks for contacts only).
bool BoundaryComesClose(const BoundaryEdgeList& edges, const double* u, const double* v, uint32_t vertexCount,
                        double margin);

// ARAP-conformal local/global iteration with a multigrid global step. With a
// `border` whose start layout keeps its sides apart (no contact within
// `borderMargin` of its diagonal), every step is also shortened so that the
// border stays that far apart: a layout that starts bijective ends bijective.
void SolveHighPolyARAPConformal(uint32_t n, const std::vector<LocalRefTri>& triangles, uint32_t pin,
                                std::vector<double>& u, std::vector<double>& v,
                                const BoundaryEdgeList* border = nullptr, double borderMargin = 0.0);

// What the untangler did in a flattening: it was not asked (the solve laid
// the island out, or the island is too large for it), its layout was taken,
// or it was asked to mend the solve's folds and gave up.
enum class FlatteningUntangle : uint8_t { NotAsked, LaidOut, GaveUp };

// What a caller asks of one island's flattening beyond the unwrap's own way
// (the defaults), and where it is told what happened.
struct UnwrapIslandOptions {
    // Told what the untangler did.
    FlatteningUntangle* untangle = nullptr;
    // Emptied, and when the solve folds past what the untangler mends where
    // it lies and the untangler gives up on a layout right but for border
    // sides that meet in the floats (and the bijective way does not lay the
    // island out), given that layout, of unit area and centred as the
    // written one is, two floats a loop of the island's loops in face order
    // (IslandLoops): for a caller that parts such sides by a cut, when its
    // own untangling of the folded solve fails too.
    std::vector<float>* touching = nullptr;
    // The untangler is not run: the flattening goes on as when it gives up,
    // and writes what it would then write (for a caller that works out,
    // beside the flattening, what follows a give-up).
    bool untanglerGivesUp = false;
    // A large island may be laid out from its coarser version; without it,
    // always from itself.
    bool coarseStart = true;
    // Told whether the island was laid out from itself after its coarse
    // start was tried and did not hold.
    bool* coarseRefused = nullptr;
    // Where given, an island past the coarse reach (folded_past_reach.h)
    // whose coarse start does not hold and leaves no bijective spare is not
    // solved from itself: that solve comes out folded there, and the caller
    // parts the island before laying out its pieces. The island is then
    // written in its best-fit plane and this is set. Without it such an
    // island is solved from itself, as any other.
    bool* noSoundStart = nullptr;
    // The island's needles are raised in any island (needle_references.h),
    // and the untangler, where it takes over, lays it out against the raised
    // shapes.
    bool raiseEveryNeedle = false;
    // An island whose conformal map is known to fold or close up (a part
    // holding needles of a spot its island's own layout left crushed) is
    // laid out the bijective way first, which that map falls back to: its
    // map is solved only where that way is not taken. On such a camel's
    // part of 13,800 corners the map took 125 ms and was refused, the
    // bijective way 57 ms and was taken.
    bool bijectiveFirst = false;
};

// Flattens one island of the half-edge mesh and writes its UVs.
bool UnwrapIslandFromHalfEdge(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                              IslandWedgeScratch& scratch,
                              vesk_uv::compute::IUVComputeSession* session, bool allowGpu,
                              bool checkBoundaryCrossings, const UnwrapIslandOptions& options = {});

// Flattens all listed islands as one GPU batch.
bool UnwrapHighPolyIslandsBatchedGpu(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                     const std::vector<uint32_t>& islands,
                                     std::vector<uint32_t>& wedgeMap,
                                     vesk_uv::compute::IUVComputeSession* session,
                                     const SlimHyperparameters& settings);

// An island's layout before it is flattened anew.
struct IslandFootprint {
    double area3d = 0.0;
    double uvArea = 0.0;
    double centerU = 0.5;
    double centerV = 0.5;
    bool hasLayout = false;
};

// What an unwrap leaves for its status line: the islands whose layout still
// has a flipped triangle or a self-crossing border after every repair.
struct UnwrapReport {
    uint32_t invalidIslands = 0;
    // Islands the check refused as they came from the relax (its margin
    // included), before any mend: what the mends and cuts below started from.
    uint32_t checkFailedIslands = 0;
    // Of those, the ones the mends found turned over or crushed in their
    // flattened layout as well (IslandGuaranteeReport): a fault of the
    // flattening the relax kept.
    uint32_t checkFoldedFlattenings = 0;
    uint32_t checkCrushedFlattenings = 0;
    // Islands that failed the check and were mended: by their flattened
    // layout or the untangler, or by cuts (with the seam flags they set).
    uint32_t repairedIslands = 0;
    uint32_t cutIslands = 0;
    uint32_t cutEdges = 0;
    // Steps of the check's cuts (each a check, a cut, new half-edges and
    // the parts laid out anew); the slits and parts set before the
    // flattening take none.
    uint32_t mendCutSteps = 0;
    // Islands (or parts) the check laid out on a circle as its last resort.
    uint32_t fallbackIslands = 0;
    // The quality of what is handed back (layout_quality.h): the share of
    // the 3D area at a texel density more than ten times off the rest, the
    // islands holding such crushed parts, and the quads bent for a host
    // that cuts them along the other diagonal.
    double crushedAreaShare = 0.0;
    uint32_t crushedIslands = 0;
    uint32_t bentQuads = 0;
    // Islands found crushed after the mending whose further relax was kept,
    // and its time.
    uint32_t crushedRelaxed = 0;
    double crushedRelaxMs = 0.0;
    // The memory left would not take the whole mesh's relax: the islands
    // were relaxed in batches that fit it.
    bool relaxedInTurn = false;
    // The passes the relax was given (0 when it did not run): the large
    // islands take more than the small ones, which stop once converged.
    int relaxIterations = 0;
    // The relax's boundary guard (slim_optimizer.h): the island steps it
    // took over, its correction solves and their multigrid steps.
    uint64_t relaxGuardSteps = 0;
    uint64_t relaxGuardSolves = 0;
    uint64_t relaxGuardSolveSteps = 0;
    // The multigrid steps of the relax passes' own solves.
    uint64_t relaxSolveSteps = 0;
    // Islands cut open where the relax left them crushed, and the seam
    // flags those cuts set.
    uint32_t crushedCutIslands = 0;
    uint32_t crushedCutEdges = 0;
    uint32_t stretchCutIslands = 0;
    uint32_t stretchCutEdges = 0;
    // Of the crushed relax's time: its cuts, and the stretch cuts with the
    // look at the tail after them (each with the islands built again).
    double crushedCutMs = 0.0;
    double stretchCutMs = 0.0;
    // The look at the large islands' tail after the cuts for fill.
    double largeTailLookMs = 0.0;
    // Islands of the unwrap's own pack that its move turned or crossed as
    // placed, those of them written larger to mend it, and the largest grow.
    uint32_t draftGuardedIslands = 0;
    uint32_t draftGuardGrownIslands = 0;
    double draftGuardMostGrow = 1.0;
    // Islands cut so that the layout fills its tile, and the seam flags set.
    uint32_t fillCutIslands = 0;
    uint32_t fillCutEdges = 0;
    double fillCutMs = 0.0;
    // Islands found far more distorted than the rest once the islands are
    // final, those whose further relax was kept, and its time.
    uint32_t distortedTried = 0;
    uint32_t distortedRelaxed = 0;
    double distortedRelaxMs = 0.0;
    // Of that time: the largest islands' rests that hold the worst percent.
    double largeTailRelaxMs = 0.0;
    // Islands holding a few triangles laid out far off, those whose patches'
    // relax was kept, and its time.
    uint32_t loneFarIslands = 0;
    uint32_t loneFarMended = 0;
    double loneFarMs = 0.0;
    // Wall-clock milliseconds of the phases: flattening (with placement),
    // the SLIM post-relax and the closing checks, island rebuild and pack.
    double flattenMs = 0.0;
    // Of the flattening: the choice of targets and the half-edge build, the
    // slits that open closed, holed and crowded islands (with the
    // structure's rebuilds after them), the islands' own layouts, and their
    // scale and place with the quads' straightening; the rest is the old
    // layouts' measure before the islands.
    double halfEdgesMs = 0.0;
    double openingsMs = 0.0;
    double islandsMs = 0.0;
    double placingMs = 0.0;
    double relaxMs = 0.0;
    double finishMs = 0.0;
    // Of the closing part: the check and mending of every island, and the
    // draft pack.
    double guaranteeMs = 0.0;
    double draftPackMs = 0.0;
    // The half-edges made again over every target after new seams (the
    // first build not counted), and their time inside the phases above.
    uint32_t wholeRebuilds = 0;
    double wholeRebuildMs = 0.0;
    // Of those, the ones made where the seams changed alone.
    uint32_t localRebuilds = 0;
};

class ConformalUnwrapper {
public:
    // `halfEdges`, when given with islands, must be built over the target
    // polygons under the current seams without a UV split (tolerance 0.001);
    // the unwrap takes them over instead of building its own.
    static bool Unwrap(SharedMesh& mesh, SelectionState& selection, int slimIters,
                       const SmartBleedConfig& config, const UVConstraintManager* constraints,
                       SlimOptimizer* optimizer, const std::atomic<bool>* cancel,
                       UnwrapProgressFn progress, bool* usedGpu, UnwrapReport* outcome = nullptr,
                       HalfEdgeMesh* halfEdges = nullptr);

    // The polygons `Unwrap` would flatten, one byte per polygon (1 = a
    // target): the selection when part of the mesh is selected, else every
    // polygon; hidden polygons and those of hidden or locked objects never.
    static std::vector<uint8_t> TargetPolygonMask(const SharedMesh& mesh, const SelectionState& selection);

    static void PackIslandsSmartBleed(SharedMesh& mesh, const SelectionState& selection,
                                      const SmartBleedConfig& config);
    // The same with islands that must stay where they are (obstacles).
    static void PackIslandsSmartBleed(SharedMesh& mesh, const SelectionState& selection,
                                      const SmartBleedConfig& config,
                                      const std::vector<uint32_t>& lockedIslands);
    static void PackIslands(SharedMesh& mesh, const SelectionState& selection, float margin,
                            bool allowHoles);

    // Relaxes existing islands of the selection's island table in place;
    // islands that cannot be relaxed are flattened anew first.
    static bool RelaxIslandsInPlace(SharedMesh& mesh, SelectionState& selection,
                                    const std::vector<uint32_t>& islands, int iterations,
                                    const UVConstraintManager* constraints, bool autoUnflip,
                                    const std::atomic<bool>* cancel, UnwrapProgressFn progress);

    // Flattens one polygon set anew where its old layout was.
    static bool UnwrapSingleIsland(SharedMesh& mesh, const SelectionState& selection,
                                   const std::vector<uint32_t>& polygons, int iterations,
                                   const UVConstraintManager* constraints);
};
