// Flattening of one UV island of the half-edge mesh: local numbering,
// reference triangles and boundary, best-fit plane projection, two pins at an
// approximate farthest boundary pair, LSCM or the high-poly solve, a quality
// check with the untangler and the planar projection as fall-backs, and the
// write of a unit-area layout centred on the origin.

#include <omp.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/fresh_array.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/fallback_alongside.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/coarse_island.h"
#include "core/solvers/unwrap/fold_patch_relayout.h"
#include "core/solvers/unwrap/face_runs.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/fold_free_start.h"
#include "core/solvers/unwrap/folded_past_reach.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/unwrap/needle_references.h"
#include "core/solvers/unwrap/small_relax_mesh.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_large_buffer.h"

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
constexpr uint32_t kLscmLimit = 25000;
// Islands with more wedges than this whose conformal map fails are tried
// from a bijective start before the untangler.
constexpr uint32_t kBijectiveFallbackWedges = kUntangleMaxWedges;
// A small island the untangler fails on takes its layout from a bijective
// start only when at most this share of its 3D area lies crushed or blown
// up there (layout_quality.h); otherwise it keeps its folded layout for the
// check's cuts, which open the crowded ground instead of hiding it.
constexpr double kFallbackCrushedShare = 1e-2;
// Islands too large for the untangler start from a coarser version of
// themselves of about this many corners (which the untangler still takes),
// relaxed for up to this many iterations.
constexpr uint32_t kCoarseStartWedges = kUntangleMaxWedges;
constexpr uint32_t kCoarseWedges = 4096;
constexpr int kCoarseRelaxIterations = 60;
// Islands of more corners than this take no coarse start: a coarse island of
// a two-hundredth of their corners or less carries a layout back that folds
// in many places or crosses its border, and the coarsening alone holds
// their lanes most of a second before their own layouts can start.
constexpr uint32_t kCoarseStartMostWedges = 3u << 18;
// Above this many corners the carried-back layout keeps a few spots folded
// deep inside (87 and 570 triangles of the 514k and 424k islands of a
// smooth-subdivided 3.8M-triangle body) that the unfold cannot take apart;
// a patch about each is laid out again (fold_patch_relayout.h). Such an
// island then starts its relax at the coarse island's distortion, which
// took it to the end figure in two passes where its own layout took twenty.
constexpr uint32_t kCoarseStartPatchedWedges = 3u << 17;
// A coarse start is refused on its mended map's word (LayOutFromCoarseIsland)
// from this many corners on only. Below it that word is less sure: on two
// islands of 27,765 and 31,685 corners the mended map carried back left
// 192 and 156 folded triangles the unfold could not take apart, where the
// untangled and relaxed one left fewer it could; and what the word saves
// there is a tenth of what it saves on an island of a hundred thousand.
constexpr uint32_t kCoarseLookRefusesWedges = 1u << 16;
// Islands that hold less turn than this (radians) are flat or developable
// enough to be laid out as they are without a coarse start.
constexpr double kCoarseStartTurn = 0.5 * M_PI;
// An island past the coarse reach with no sound start is parted instead of
// solved from itself only where its turn holds at least this many pieces'
// (UnwrapIslandOptions::noSoundStart).
constexpr double kNoSoundStartLeastPieces = 2.0;
// A large island's own arrays (its corners' points, its triangles and
// border sides) take about this share of its flattening: 0.3-0.6 s of the
// 10-15 s a million faces take. Their steps report, so that the bar moves
// and a cancel is seen before the layout's own first report.
constexpr double kIslandArraysShare = 0.03;

inline double FiniteOr0(float x) { return std::isfinite(x) ? double(x) : 0.0; }

// Twice the signed UV area of a triangle.
template <class Tri>
double TwiceUvArea(const Tri& t, const std::vector<double>& u, const std::vector<double>& v) {
    return (u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]);
}

// Calls work(from, to) for the triangles of a large island in runs side by
// side, or once for all of them.
template <class Work>
void EachTriangleRun(size_t count, Work&& work) {
    const size_t runs = vesk_uv::FaceRuns(count);
    if (runs == 1) {
        work(size_t(0), count);
        return;
    }
    vesk_uv::EachFaceRun(runs, [&](size_t r) {
        const size_t from = r * vesk_uv::kFaceRun;
        work(from, std::min(count, from + vesk_uv::kFaceRun));
    });
}

// Whether some triangle fails: a large island's runs are tested side by
// side (the answer does not depend on which run finds one first).
template <class Tri, class Fails>
bool AnyTriangleFails(const std::vector<Tri>& tris, Fails&& fails) {
    std::atomic<bool> found{false};
    EachTriangleRun(tris.size(), [&](size_t from, size_t to) {
        for (size_t k = from; k < to && !found.load(std::memory_order_relaxed); ++k)
            if (fails(tris[k])) found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

// The signed and unsigned UV areas, summed in triangle order: a large
// island's triangles are measured in runs side by side first, the sums then
// run over the measures as one pass would.
template <class Tri>
void Areas(const std::vector<Tri>& tris, const std::vector<double>& u, const std::vector<double>& v, double* S,
           double* A) {
    double s = 0.0, a = 0.0;
    if (vesk_uv::FaceRuns(tris.size()) == 1) {
        for (const Tri& t : tris) {
            const double c = TwiceUvArea(t, u, v);
            s += 0.5 * c;
            a += std::abs(0.5 * c);
        }
    } else {
        vesk_uv::FreshArray<double> twice(tris.size());
        EachTriangleRun(tris.size(), [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k) twice[k] = TwiceUvArea(tris[k], u, v);
        });
        for (const double c : twice) {
            s += 0.5 * c;
            a += std::abs(0.5 * c);
        }
    }
    *S = s;
    *A = a;
}

// Accepts a layout whose area is mostly consistently oriented. A NaN area is
// never acceptable.
// Whether every triangle of the projection `u`, `v` runs counter-clockwise
// with its 3D area kept to a millionth: the island lies in its plane, up to
// a tilt of about a thousandth of a radian anywhere.
template <class Tri>
bool ProjectionKeepsEveryArea(const std::vector<Tri>& tris, const std::vector<double>& u,
                              const std::vector<double>& v) {
    if (tris.empty()) return false;
    return !AnyTriangleFails(tris, [&](const Tri& t) {
        return !(t.area > 0.0) || !(0.5 * TwiceUvArea(t, u, v) >= (1.0 - 1e-6) * t.area);
    });
}

bool QualityOk(double S, double A) { return std::isfinite(S) && std::isfinite(A) && A >= 1e-10 && std::abs(S) >= 0.2 * A; }

// True when some triangle of a counter-clockwise layout is folded or
// collapsed: twice its signed area at most 1e-13 of the mean triangle's
// (the untangler's own rule for a clean layout). The ARAP-conformal solve
// starts from the planar projection and shortens every step so that no
// positive triangle folds; a triangle folded by the projection is not held
// by that bound and can stay folded, and one held at the bound ends nearly
// flat. Such a result is mostly well oriented, so the area test alone
// accepts it.
template <class Tri>
bool HasFoldedTriangles(const std::vector<Tri>& tris, const std::vector<double>& u, const std::vector<double>& v,
                        double A) {
    const double eps = std::max(A / double(tris.size()) * 1e-13, 1e-20);
    return AnyTriangleFails(tris, [&](const Tri& t) { return !(TwiceUvArea(t, u, v) > eps); });
}

// Share of the island's 3D area whose triangles' share of the UV area is
// more than kCrushedRatio times off their share of the 3D area.
double CrushedAreaShare(const std::vector<LocalRefTri>& tris, const std::vector<double>& u,
                        const std::vector<double>& v) {
    std::vector<double> area3(tris.size()), areaUv(tris.size());
    for (size_t k = 0; k < tris.size(); ++k) {
        const LocalRefTri& t = tris[k];
        area3[k] = t.area;
        areaUv[k] = 0.5 * std::abs((u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]));
    }
    const vesk_uv::CrushedAreas c = vesk_uv::SumCrushedArea(area3, areaUv, vesk_uv::kCrushedRatio);
    if (!(c.area3D > 0.0) || !(c.areaUv > 0.0)) return 1.0;
    return c.crushed3D / c.area3D;
}

// One island in local numbering: its corners' 3D points, its triangles,
// its directed border, which corners lie on the border, and the sum of its
// triangles' normals.
struct IslandArrays {
    uint32_t n = 0;
    std::vector<double> P;
    std::vector<LocalRefTri> tris;
    BoundaryEdgeList boundary;
    std::vector<uint8_t> onBorder;
    Eigen::Vector3d normalSum = Eigen::Vector3d::Zero();
    // The untangler lays the island out against `tris` (needles raised in
    // them), not against the 3D triangles, which would lay them as thin
    // again.
    bool untangleAgainstTris = false;
    // A coarse island's first look at its conformal map (its layout's own
    // start); see LayOutFromCoarseIsland.
    struct ConformalLook* look = nullptr;
    // Told where a coarse start was tried and did not hold.
    bool* coarseRefused = nullptr;
    // UnwrapIslandOptions::bijectiveFirst.
    bool bijectiveFirst = false;
    // See UnwrapIslandOptions::noSoundStart.
    bool* noSoundStart = nullptr;
};

// What a coarse island's first look at its conformal map found. While
// `looking`, the layout takes the conformal map alone: as it is where it
// holds, mended in place where it folds or brings border sides close
// (`mended`, only where `mend` asks: where the mended map decides the
// coarse start), and none (false) where that fails too. The map as the
// solve left it is kept, and the island's full layout after the look starts
// from it instead of solving it again.
struct ConformalLook {
    bool looking = false;
    bool mend = false;
    bool mended = false;
    bool haveMap = false;
    std::vector<double> u, v;
};

// A coarse island's layout from its bijective start, crushed past what a
// small island takes, kept beside the layout taken where the solve folds
// or crosses the border: carried back, that one folds the island or
// crosses its border as well, while the relax at the coarse size opens
// what the bijective start crushed.
struct CrushedCoarseLayout {
    std::vector<double> u, v;
};

// The island's coarser version for its coarse start; false where there is
// none the untangler would take.
bool CoarsenForStart(const IslandArrays& is, CoarseIsland& coarse);

// `spare`: where the coarse island's solve folds or crosses its border and
// its bijective start is right but crushed, that start is handed out there.
// `from`: carries such a start back instead of laying the coarse island out;
// it holds only once its relax has opened what it crushed.
bool LayOutFromCoarseIsland(const IslandArrays& is, const CoarseIsland& coarse, bool checkBoundaryCrossings,
                            std::vector<double>& u, std::vector<double>& v, CrushedCoarseLayout* spare = nullptr,
                            const CrushedCoarseLayout* from = nullptr);

// The sum of the angle defects of the island's inner corners, each without
// its sign: about 0 for a flat or developable island, which the solves lay
// out as it is at any size.
double InnerTurn(const IslandArrays& is) {
    std::vector<double> angle(is.n, 0.0);
    auto at = [&](uint32_t apex, uint32_t a, uint32_t b) {
        const Eigen::Vector3d p(is.P[3 * size_t(apex)], is.P[3 * size_t(apex) + 1], is.P[3 * size_t(apex) + 2]);
        const Eigen::Vector3d x = Eigen::Vector3d(is.P[3 * size_t(a)], is.P[3 * size_t(a) + 1], is.P[3 * size_t(a) + 2]) - p;
        const Eigen::Vector3d y = Eigen::Vector3d(is.P[3 * size_t(b)], is.P[3 * size_t(b) + 1], is.P[3 * size_t(b) + 2]) - p;
        const double t = std::atan2(x.cross(y).norm(), x.dot(y));
        if (std::isfinite(t)) angle[apex] += t;
    };
    for (const LocalRefTri& t : is.tris) {
        at(t.i0, t.i1, t.i2);
        at(t.i1, t.i2, t.i0);
        at(t.i2, t.i0, t.i1);
    }
    double turn = 0.0;
    for (uint32_t i = 0; i < is.n; ++i)
        if (!is.onBorder[i]) turn += std::fabs(2.0 * M_PI - angle[i]);
    return turn;
}

// The island's corners projected on its best-fit plane, turned so that the
// sum of its triangles' normals faces the viewer.
void ProjectOnBestFitPlane(uint32_t n, const std::vector<double>& P, const Eigen::Vector3d& normalSum,
                           std::vector<double>& pu, std::vector<double>& pv) {
    // Best-fit plane.
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (uint32_t i = 0; i < n; ++i) c += Eigen::Vector3d(P[3 * i], P[3 * i + 1], P[3 * i + 2]);
    c /= double(n);
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    const uint32_t stride = n < 8192 ? 1u : std::max(1u, n >> 12);
    for (uint32_t i = 0; i < n; i += stride) {
        const Eigen::Vector3d d = Eigen::Vector3d(P[3 * i], P[3 * i + 1], P[3 * i + 2]) - c;
        cov += d * d.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov, Eigen::ComputeEigenvectors);
    Eigen::Vector3d e2 = eig.eigenvectors().col(2), e1 = eig.eigenvectors().col(1);
    if (!e2.allFinite() || !e1.allFinite()) {
        e2 = Eigen::Vector3d::UnitX();
        e1 = Eigen::Vector3d::UnitY();
    }
    if (e2.cross(e1).dot(normalSum) < 0.0) e1 = -e1;
    pu.resize(n);
    pv.resize(n);
    EachTriangleRun(n, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const Eigen::Vector3d d = Eigen::Vector3d(P[3 * i], P[3 * i + 1], P[3 * i + 2]) - c;
            pu[i] = d.dot(e2);
            pv[i] = d.dot(e1);
        }
    });
}

// A triangle of an island by its corners and 3D area, all that the
// projection's test below reads.
struct CornerTri {
    uint32_t i0 = 0, i1 = 0, i2 = 0;
    double area = 0.0;
};

// The layout of an island that lies in its plane: its projection, which is
// its isometric layout, taken when every triangle keeps its area and the
// border keeps the check's margin (what the layout below tries first). Tried
// on the triangles' corners alone, before the reference triangles a solve
// needs (five times the bytes, most of a flat sheet's flattening time).
bool LayOutFlatIsland(const IslandArrays& is, const std::vector<CornerTri>& tris, bool checkBoundaryCrossings,
                      std::vector<double>& u, std::vector<double>& v, double& S, double& A) {
    std::vector<double> pu, pv;
    ProjectOnBestFitPlane(is.n, is.P, is.normalSum, pu, pv);
    if (!ProjectionKeepsEveryArea(tris, pu, pv)) return false;
    double s = 0.0, a = 0.0;
    Areas(tris, pu, pv, &s, &a);
    // Every triangle runs counter-clockwise, so the whole does.
    if (!(s > 0.0) || !QualityOk(s, a) || HasFoldedTriangles(tris, pu, pv, a)) return false;
    if (checkBoundaryCrossings && !is.boundary.empty() &&
        BoundaryComesClose(is.boundary, pu.data(), pv.data(), is.n, vesk_uv::kStoredLayoutMargin))
        return false;
    u.swap(pu);
    v.swap(pv);
    S = s;
    A = a;
    return true;
}

// A start the untangler mends where it lies (its first way): mostly of one
// turn, at most a tenth of its triangles turned over or flat, its border
// clear of itself. From any other it lays the island out afresh, as it
// does from no start at all.
bool RepairableStart(const BijectiveUntangler::Layout& layout, const std::vector<uint32_t>& c0,
                     const std::vector<uint32_t>& c1, const std::vector<uint32_t>& c2,
                     const BoundaryEdgeList& boundary) {
    const BijectiveUntangler::TriangleAnalysis a = BijectiveUntangler::AnalyzeTriangles(layout, c0, c1, c2);
    const uint64_t bad = uint64_t(a.negativeCount) + uint64_t(a.degenerateCount);
    if (!(a.absArea > 1e-12) || !(a.signedArea > 0.5 * a.absArea) || 10 * bad > c0.size()) return false;
    return !BijectiveUntangler::HasBoundarySelfIntersections(layout, boundary, true);
}

// The island's layout before its final scale and place: the best-fit plane,
// two pins, the solve, the checks and the fall-backs. `coarseStart` lets a
// large island start from its coarser version. False when the job was
// cancelled.
bool LayOutIsland(const IslandArrays& is, vesk_uv::compute::IUVComputeSession* session, bool allowGpu,
                  bool checkBoundaryCrossings, bool coarseStart, std::vector<double>& u, std::vector<double>& v,
                  double& S, double& A, FlatteningUntangle* untangle = nullptr,
                  BijectiveUntangler::Layout* touchingOut = nullptr, bool untanglerGivesUp = false,
                  CrushedCoarseLayout* crushedOut = nullptr) {
    const uint32_t n = is.n;
    const std::vector<double>& P = is.P;
    const std::vector<LocalRefTri>& tris = is.tris;
    const BoundaryEdgeList& boundary = is.boundary;
    const Eigen::Vector3d& normalSum = is.normalSum;
    std::vector<double> pu, pv;
    ProjectOnBestFitPlane(n, P, normalSum, pu, pv);
    u = pu;
    v = pv;

    // Pins: an approximate farthest pair over the boundary wedges.
    std::vector<uint32_t> cand;
    for (uint32_t i = 0; i < n; ++i)
        if (is.onBorder[i]) cand.push_back(i);
    if (cand.size() < 2)
        for (uint32_t i = 0; i < n; ++i) cand.push_back(i);
    const size_t cs = std::max<size_t>(1, cand.size() >> 10);
    auto farthest = [&](uint32_t from) {
        uint32_t best = cand[0];
        double bestD = -1.0;
        for (size_t k = 0; k < cand.size(); k += cs) {
            const uint32_t j = cand[k];
            double d = 0.0;
            for (int a = 0; a < 3; ++a) {
                const double x = P[3 * size_t(j) + a] - P[3 * size_t(from) + a];
                d += x * x;
            }
            if (d > bestD) { bestD = d; best = j; }
        }
        return best;
    };
    const uint32_t pinB0 = farthest(cand[0]);
    const uint32_t pinA = farthest(pinB0);
    uint32_t pinB = pinB0;
    if (pinA == pinB) pinB = (pinA + 1) % n;

    // A bijective start and the guarded iteration from it: a curved island
    // folds in its best-fit plane, and the ARAP-conformal solve cannot
    // unfold what starts folded (its step stops short of every fold it
    // would cause and undoes none), nor part a border that starts crossed.
    // Such an island starts from its convex Tutte embedding instead, which
    // folds nothing and whose border is a circle; only an embedding that
    // stays unfolded as stored is taken. The border is then held apart by
    // twice the margin the unwrap's check demands, so that the island
    // passes that check as stored.
    const double guardMargin = 2.0 * vesk_uv::kStoredLayoutMargin;
    const BoundaryEdgeList* guard = checkBoundaryCrossings && !boundary.empty() ? &boundary : nullptr;
    // It takes the part from..to of the island's progress span.
    auto solveFromBijectiveStart = [&](std::vector<double>& su, std::vector<double>& sv, bool forceEmbedding,
                                       double from, double to) {
        const bool borderMeets =
            forceEmbedding || (guard != nullptr && BoundaryComesClose(boundary, su.data(), sv.data(), n, guardMargin));
        const double mid = from + 0.4 * (to - from);
        {
            const vesk_uv::compute::ScopedWorkSpan part(from, mid);
            TakeTutteLayoutOfFoldedIsland(n, tris, boundary, P, su, sv, borderMeets);
        }
        const vesk_uv::compute::ScopedWorkSpan part(mid, to);
        SolveHighPolyARAPConformal(n, tris, pinA, su, sv, guard, guardMargin);
    };
    // A layout is taken when its area is mostly of one turn (mirrored ones
    // are turned over), no triangle is folded or collapsed and, when asked,
    // its border does not cross itself.
    auto judge = [&](std::vector<double>& su, std::vector<double>& sv, double& sS, double& sA, double margin = vesk_uv::kStoredLayoutMargin) {
        Areas(tris, su, sv, &sS, &sA);
        if (sS < 0.0) {
            for (double& x : su) x = -x;
            sS = -sS;
        }
        // Folded or collapsed triangles send either solver's layout on to
        // the untangler.
        if (!QualityOk(sS, sA) || HasFoldedTriangles(tris, su, sv, sA)) return false;
        // Sides closer than the check's margin count too: a slit through
        // flat ground (a hole opened to the border) is laid out closed by an
        // exact map, and the check would cut it again.
        return !(checkBoundaryCrossings && !boundary.empty() &&
                 BoundaryComesClose(boundary, su.data(), sv.data(), n, margin));
    };

    // An island that lies in its plane is laid out by its projection, which
    // is its isometric layout: every solve below would only refine it. A
    // flat sheet of half a million corners then costs a pass, not seconds.
    if (ProjectionKeepsEveryArea(tris, u, v) && judge(u, v, S, A)) return true;

    // A large island starts from its coarser version, laid out and relaxed
    // at the coarser size, each folded corner put back where it lay: the
    // relax then starts about where the coarser island's ended, whatever the
    // island's size. Where that layout keeps a fold or its border comes too
    // close, the island keeps the ways below.
    // A session that takes the island's solve keeps it.
    const bool onGpu =
        allowGpu && (session != nullptr || vesk_uv::compute::ComputeBackendManager::Instance().IsGpuReady());
    if (coarseStart && !onGpu && n > kCoarseStartWedges && n <= kCoarseStartMostWedges && !boundary.empty() &&
        InnerTurn(is) >= kCoarseStartTurn) {
        std::vector<double> gu, gv;
        double gS = 0.0, gA = 0.0;
        // Whether the coarse start holds is known only once it is laid out,
        // relaxed and carried back. It comes first; the solve from the
        // island itself is taken only where it does not hold, and where the
        // island's team has threads to spare it runs beside the coarse
        // start on some of them (it does not hold on two of the three
        // largest islands of a million-face character, whose lanes then
        // paid for both in turn). Where the coarse start holds, that solve
        // is stopped and dropped.
        // The coarsening takes all of the island's threads before that
        // solve starts (its blocks fold side by side): beside it, it had
        // one thread of a lane of two or three, while the solve's own
        // threads stood partly idle through its first serial stretch, and
        // where the coarse start held (every large island of a
        // million-triangle body) the solve was dropped after as long. Its
        // part of the bar is the coarse start's first tenth.
        CoarseIsland coarse;
        bool coarsened = false;
        {
            const vesk_uv::compute::ScopedWorkSpan part(0.0, 0.05);
            coarsened = CoarsenForStart(is, coarse);
        }
        // Border sides that come closer than a tenth of the check's margin
        // (the coarse island's untangler leaves a narrow notch of the border
        // about closed) are parted where they lie first: the ways below lay
        // such an island out again from its convex embedding, at a
        // distortion of hundreds that the relax and the crushed relax took
        // seconds to bring back. The border is then held to a tenth of the
        // check's margin, which the rounding of the stored floats cannot
        // close: the relax after it and the check decide on the rest, as for
        // an island the untangler laid.
        // Whether the coarse island's own layout came back and was unfolded
        // (refused then for its border, or crushed, not for a fold).
        bool laidUnfolded = false;
        auto carriedHolds = [&](std::vector<double>& cu, std::vector<double>& cv, double& cS, double& cA,
                                CrushedCoarseLayout* spareOut, const CrushedCoarseLayout* from) {
            const bool laid = LayOutFromCoarseIsland(is, coarse, checkBoundaryCrossings, cu, cv, spareOut, from);
            if (from == nullptr) laidUnfolded = laid;
            if (vesk_uv::compute::ComputeCancelRequested()) return false;
            const double least = 0.1 * vesk_uv::kStoredLayoutMargin;
            if (laid && checkBoundaryCrossings && BoundaryComesClose(boundary, cu.data(), cv.data(), n, least))
                PartCloseSides(n, tris, boundary, cu, cv, vesk_uv::kStoredLayoutMargin);
            return laid && judge(cu, cv, cS, cA, least);
        };
        // Where the coarse start does not hold and the coarse island's
        // layout was taken folded or crossing over a crushed bijective one,
        // that one is carried back too; it is taken only where the island's
        // own solve folds (three islands of 170k-440k faces of a 1.4M
        // triangle body, which then went to the check's cuts), for a crushed
        // start carried back lays out worse than a right solve.
        CrushedCoarseLayout spare;
        std::vector<double> su, sv;
        double sS = 0.0, sA = 0.0;
        bool spareHolds = false;
        // Past the coarse reach, a coarse start carried back and unfolded
        // whose border still crosses, with no spare, leaves an island of
        // several pieces' turn no sound start: its own solve starts from
        // the folded plane and keeps folds (4,924 triangles of a CAD part's
        // 436k-face island of 85 rad, after most of its lane's time). Where
        // the caller parts such an island, that solve is stopped as where
        // the coarse start holds. Others whose coarse start failed so came
        // out of their own solve open: an animal's 198k-corner island of
        // 97 rad whose carried-back layout did not unfold, a figure's 281k
        // one of 32 rad, and islands past the patches' size (445k and 545k
        // corners).
        const bool partedWithoutOwnSolve = is.noSoundStart != nullptr && n > vesk_uv::kPastReachWedges &&
                                           n <= kCoarseStartPatchedWedges &&
                                           InnerTurn(is) >= kNoSoundStartLeastPieces * vesk_uv::kPastReachPieceTurn;
        bool noSoundStart = false;
        auto coarseHolds = [&] {
            if (!coarsened) return false;
            {
                const vesk_uv::compute::ScopedWorkSpan part(0.0, 0.5);
                if (carriedHolds(gu, gv, gS, gA, &spare, nullptr)) return true;
            }
            if (vesk_uv::compute::ComputeCancelRequested()) return false;
            if (spare.u.empty() && laidUnfolded && partedWithoutOwnSolve) {
                noSoundStart = true;
                return true;
            }
            if (spare.u.empty()) return false;
            const vesk_uv::compute::ScopedWorkSpan part(0.5, 1.0);
            spareHolds = carriedHolds(su, sv, sS, sA, nullptr, &spare);
            return false;
        };
        std::vector<double> ou, ov;
        double oS = 0.0, oA = 0.0;
        bool ok = false;
        auto ownLayout = [&] { ok = LayOutIsland(is, session, allowGpu, checkBoundaryCrossings, false, ou, ov, oS, oA); };
        // A solve that may go to the device stays on the calling thread.
        if (vesk_uv::FirstOrFallbackAlongside(!allowGpu, 0.5, coarseHolds, ownLayout)) {
            if (noSoundStart) {
                *is.noSoundStart = true;
                u = pu;
                v = pv;
                Areas(tris, u, v, &S, &A);
                return true;
            }
            u.swap(gu);
            v.swap(gv);
            S = gS;
            A = gA;
            return true;
        }
        if (vesk_uv::compute::ComputeCancelRequested()) return false;
        if (spareHolds && (!ok || HasFoldedTriangles(tris, ou, ov, oA))) {
            u.swap(su);
            v.swap(sv);
            S = sS;
            A = sA;
            return true;
        }
        // Laid out from itself: what the island gets without a coarse start.
        if (coarsened && ok && is.coarseRefused) *is.coarseRefused = true;
        u.swap(ou);
        v.swap(ov);
        S = oS;
        A = oA;
        return ok;
    }

    // Solve.
    bool solved = false;
    // The job's progress: the solve first, and the untangler, which takes
    // over when the solve folds, the rest; an island the solve lays out
    // well jumps to the end.
    double untangleFrom = 0.2;
    const bool byLscm = n <= kLscmLimit;
    ConformalLook* const look = is.look;
    // The bijective way the refused map falls back to (below), first where
    // the map is known to be refused: taken, it is what that fallback takes;
    // not taken, the map goes on as without it.
    const bool bijectiveFirst =
        is.bijectiveFirst && byLscm && look == nullptr && guard != nullptr && n > kBijectiveFallbackWedges;
    // The bijective way from the island's start, judged as the map is; a
    // cancelled solve is never judged.
    const auto bijectiveFromStart = [&](std::vector<double>& bu, std::vector<double>& bv, double& bS, double& bA) {
        bu = pu;
        bv = pv;
        solveFromBijectiveStart(bu, bv, true, 0.2, 0.6);
        return !vesk_uv::compute::ComputeCancelRequested() && judge(bu, bv, bS, bA);
    };
    std::vector<double> bu, bv;
    double bS = 0.0, bA = 0.0;
    bool bijectiveTaken = false;
    if (bijectiveFirst) {
        bijectiveTaken = bijectiveFromStart(bu, bv, bS, bA);
        if (vesk_uv::compute::ComputeCancelRequested()) return false;
    }
    if (bijectiveTaken) {
        // Laid out: nothing to solve.
    } else if (byLscm && look != nullptr && !look->looking && look->haveMap) {
        u = look->u;
        v = look->v;
        solved = true;
    } else if (byLscm) {
        solved = SolveLSCM(n, tris, pinA, pinB, u, v, allowGpu ? session : nullptr, false, allowGpu);
    } else {
        if (allowGpu && (session != nullptr || vesk_uv::compute::ComputeBackendManager::Instance().IsGpuReady()))
            solved = SolveLSCM(n, tris, pinA, pinB, u, v, session, true, true);
        if (!solved) {
            solveFromBijectiveStart(u, v, false, 0.0, 0.6);
            solved = true;
            untangleFrom = 0.6;
        }
    }
    // A job cancelled during the solve wants no check, untangle or write of
    // a layout it drops.
    if (vesk_uv::compute::ComputeCancelRequested()) return false;

    S = 0.0;
    A = 0.0;
    bool accept = false;
    bool haveSolverResult = false;
    const auto take = [&](std::vector<double>& tu, std::vector<double>& tv, double tS, double tA) {
        u.swap(tu);
        v.swap(tv);
        S = tS;
        A = tA;
        accept = true;
        haveSolverResult = true;
    };
    if (solved) {
        haveSolverResult = true;
        accept = judge(u, v, S, A);
    }
    if (bijectiveTaken) take(bu, bv, bS, bA);
    if (look != nullptr && look->looking) {
        if (solved) {
            look->u = u;
            look->v = v;
            look->haveMap = true;
        }
        if (!accept) {
            if (!solved || !look->mend) return false;
            // The few folds and close sides of a coarse island's map
            // mended where they lie: the moves that mend a carried-back
            // layout (coarse_island.h).
            double mS = 0.0, mA = 0.0;
            Areas(tris, u, v, &mS, &mA);
            if (!(mS > 0.0) || (HasFoldedTriangles(tris, u, v, mA) && !UnfoldInPlace(n, tris, is.onBorder, u, v)))
                return false;
            if (guard != nullptr && BoundaryComesClose(boundary, u.data(), v.data(), n, vesk_uv::kStoredLayoutMargin))
                PartCloseSides(n, tris, boundary, u, v, vesk_uv::kStoredLayoutMargin);
            if (!judge(u, v, S, A)) return false;
            look->mended = true;
            return true;
        }
    }
    // A large island whose conformal map folds or crosses its border goes
    // the bijective way before the untangler, whose scaffold costs seconds
    // at this size.
    if (!accept && bijectiveFirst) {
        untangleFrom = 0.6;
    } else if (!accept && byLscm && guard != nullptr && n > kBijectiveFallbackWedges) {
        std::vector<double> gu, gv;
        double gS = 0.0, gA = 0.0;
        const bool laidOut = bijectiveFromStart(gu, gv, gS, gA);
        untangleFrom = 0.6;
        if (vesk_uv::compute::ComputeCancelRequested()) return false;
        if (laidOut) take(gu, gv, gS, gA);
    }
    bool planar = false;
    if (!accept) {
        if (boundary.empty() || n > kUntangleMaxWedges) {
            accept = haveSolverResult && QualityOk(S, A);
            planar = !accept;
        } else {
            std::vector<uint32_t> c0(tris.size()), c1(tris.size()), c2(tris.size());
            for (size_t t = 0; t < tris.size(); ++t) { c0[t] = tris[t].i0; c1[t] = tris[t].i1; c2[t] = tris[t].i2; }
            std::vector<Eigen::Vector3d> pts(n);
            for (uint32_t i = 0; i < n; ++i) pts[i] = Eigen::Vector3d(P[3 * i], P[3 * i + 1], P[3 * i + 2]);
            BijectiveUntangler::Layout layout(n);
            for (uint32_t i = 0; i < n; ++i)
                layout[i] = haveSolverResult ? Eigen::Vector2d(u[i], v[i]) : Eigen::Vector2d(pu[i], pv[i]);
            const BijectiveUntangler::UntangleConfig cfg{30, 3, 0.0025, 10.0, false, false, false, true, true, false};
            // The inverses of the reference frames: corner 0 at the origin,
            // corner 1 at (x1, 0), corner 2 at (x2, y2).
            std::vector<double> r00, r01, r10, r11, rArea;
            if (is.untangleAgainstTris) {
                r00.resize(tris.size());
                r01.resize(tris.size());
                r10.assign(tris.size(), 0.0);
                r11.resize(tris.size());
                rArea.resize(tris.size());
                for (size_t t = 0; t < tris.size(); ++t) {
                    const double det = 2.0 * tris[t].area;
                    r00[t] = tris[t].y2 / det;
                    r01[t] = -tris[t].x2 / det;
                    r11[t] = tris[t].x1 / det;
                    rArea[t] = tris[t].area;
                }
            }
            const bool against = is.untangleAgainstTris;
            vesk_uv::compute::ReportWorkDone(untangleFrom);
            const vesk_uv::compute::ScopedWorkSpan part(untangleFrom, 1.0);
            BijectiveUntangler::Layout touching;
            if (!untanglerGivesUp &&
                BijectiveUntangler::UntangleAndRelaxScaffold(n, pts, c0, c1, c2, against ? &r00 : nullptr,
                                                             against ? &r01 : nullptr, against ? &r10 : nullptr,
                                                             against ? &r11 : nullptr, against ? &rArea : nullptr,
                                                             boundary, layout, cfg,
                                                             touchingOut ? &touching : nullptr)) {
                for (uint32_t i = 0; i < n; ++i) { u[i] = layout[i].x(); v[i] = layout[i].y(); }
                Areas(tris, u, v, &S, &A);
                if (!(A > 1e-12) || !std::isfinite(S)) {
                    planar = true;
                } else {
                    if (S < 0.0) for (double& x : u) x = -x;
                    accept = true;
                    if (untangle) *untangle = FlatteningUntangle::LaidOut;
                }
            } else {
                if (untangle) *untangle = FlatteningUntangle::GaveUp;
                // The conformal map folds and the untangler could not mend
                // it: the bijective way holds every triangle the right way
                // round and the border apart, and is taken where it crushes
                // next to nothing; the check would otherwise untangle and
                // cut an island whose valid layout was at hand.
                std::vector<double> gu = pu, gv = pv;
                double gS = 0.0, gA = 0.0;
                if (guard != nullptr && !vesk_uv::compute::ComputeCancelRequested()) {
                    solveFromBijectiveStart(gu, gv, true, 0.9, 1.0);
                    if (vesk_uv::compute::ComputeCancelRequested()) return false;
                }
                const bool bijectiveRight = guard != nullptr && judge(gu, gv, gS, gA);
                if (bijectiveRight && crushedOut != nullptr && haveSolverResult &&
                    (HasFoldedTriangles(tris, u, v, A) || BoundaryComesClose(boundary, u.data(), v.data(), n, 0.0))) {
                    crushedOut->u = gu;
                    crushedOut->v = gv;
                }
                if (bijectiveRight && CrushedAreaShare(tris, gu, gv) <= kFallbackCrushedShare) {
                    u.swap(gu);
                    v.swap(gv);
                    S = gS;
                    A = gA;
                    accept = true;
                } else {
                    // Right but where border sides meet, handed to a caller
                    // that cuts between them when untangling the folded
                    // solve fails it too: from a start it cannot mend where
                    // it lies the untangler takes the way it gave up on here.
                    if (touchingOut && touching.size() == n &&
                        !(haveSolverResult && RepairableStart(layout, c0, c1, c2, boundary)))
                        touchingOut->swap(touching);
                    accept = haveSolverResult && QualityOk(S, A);
                    planar = !accept;
                }
            }
        }
    }
    if (planar) {
        u = pu;
        v = pv;
        Areas(tris, u, v, &S, &A);
        if (S < 0.0) for (double& x : u) x = -x;
    }

    return true;
}

// The coarse island's layout relaxed as the unwrap relaxes its islands, to
// convergence (at the coarse size that costs little): a small mesh of its
// triangles handed to the relax. False when the relax could not start or
// left a point that is not finite; the layout is then kept as it came.
bool RelaxCoarseLayout(const IslandArrays& c, std::vector<double>& u, std::vector<double>& v) {
    std::vector<std::array<uint32_t, 3>> tris;
    tris.reserve(c.tris.size());
    for (const LocalRefTri& r : c.tris) tris.push_back({r.i0, r.i1, r.i2});
    SharedMesh m = vesk_uv::SmallRelaxMesh(c.n, c.P, tris, u, v);
    SlimOptimizer opt;
    opt.params.autoUntangle = false;
    opt.params.unmirror = true;
    opt.params.stepSchedule = true;
    opt.params.gpuTier3Enabled = false;
    opt.params.cpuTier3MinTriangles = std::numeric_limits<uint32_t>::max();
    {
        // The caller's span: the set-up its first fifth, the passes the rest.
        const vesk_uv::compute::ScopedWorkSpan part(0.0, 0.2);
        opt.InitializeForOneRelax(m, {});
    }
    if (!opt.initialized || !vesk_uv::compute::ReportWorkDone(0.2)) return false;
    {
        const vesk_uv::compute::ScopedWorkSpan part(0.2, 1.0);
        opt.Iterate(m, kCoarseRelaxIterations, {}, SlimAxisMode::Both, false);
    }
    std::vector<double> ru, rv;
    vesk_uv::SmallRelaxMeshLayout(m, c.n, ru, rv);
    for (uint32_t i = 0; i < c.n; ++i)
        if (!std::isfinite(ru[i]) || !std::isfinite(rv[i])) return false;
    // What the relax hands back as floats may fold a sliver or bring border
    // sides together that the layout it started from kept apart.
    double S = 0.0, A = 0.0;
    Areas(c.tris, ru, rv, &S, &A);
    if (!(S > 0.0) || HasFoldedTriangles(c.tris, ru, rv, A) || BoundaryComesClose(c.boundary, ru.data(), rv.data(), c.n, 0.0))
        return false;
    u.swap(ru);
    v.swap(rv);
    return true;
}

bool CoarsenForStart(const IslandArrays& is, CoarseIsland& coarse) {
    // A coarse island the untangler would not take gains nothing (a strip
    // one quad wide is all border).
    return CoarsenIsland(is.n, is.P, is.tris, kCoarseWedges, coarse, kUntangleMaxWedges) &&
           coarse.n <= kUntangleMaxWedges;
}

bool LayOutFromCoarseIsland(const IslandArrays& is, const CoarseIsland& coarse, bool checkBoundaryCrossings,
                            std::vector<double>& u, std::vector<double>& v, CrushedCoarseLayout* spare,
                            const CrushedCoarseLayout* from) {
    IslandArrays c;
    c.n = coarse.n;
    c.P = coarse.points;
    c.tris.reserve(coarse.tris.size());
    for (const auto& t : coarse.tris) {
        const double* pa = &c.P[3 * size_t(t[0])];
        const double* pb = &c.P[3 * size_t(t[1])];
        const double* pc = &c.P[3 * size_t(t[2])];
        const Eigen::Vector3d e1(pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]);
        const Eigen::Vector3d e2(pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]);
        c.normalSum += e1.cross(e2);
        c.tris.push_back(MakeLocalRefTri(t[0], t[1], t[2], pa, pb, pc));
    }
    c.boundary = coarse.border;
    BijectiveUntangler::SanitizeBoundaryEdges(c.boundary);
    c.onBorder.assign(c.n, 0);
    for (const auto& [a, b] : c.boundary) {
        if (a < c.n) c.onBorder[a] = 1;
        if (b < c.n) c.onBorder[b] = 1;
    }
    std::vector<double> cu, cv;
    double cS = 0.0, cA = 0.0;
    // The caller's span: the coarsening (its first tenth, done before this
    // is called), the coarse island's layout, its relax, the way back. The
    // parts follow their time on the largest islands of a four-million
    // triangle body (a million faces: the layout 2 s, the relax half a
    // second, the way back 1.7 s, most of it the patches).
    if (!vesk_uv::compute::ReportWorkDone(0.1)) return false;
    if (from != nullptr) {
        if (from->u.size() != c.n || from->v.size() != c.n) return false;
        cu = from->u;
        cv = from->v;
    } else {
        const vesk_uv::compute::ScopedWorkSpan part(0.1, 0.5);
        // The coarse island's conformal map is looked at first. Where it
        // holds as it is, it is the coarse layout (as the full layout would
        // have found). Where it holds only once mended, it is carried back
        // as it is and the island's triangles unfolded: the folds a
        // carried-back layout keeps come from the coarsening's placements
        // far more than from the coarse layout (1,101 against 1,103 and 261
        // against 380 folded triangles on the two largest islands of a
        // million-face character, from the mended map relaxed and from the
        // untangled one relaxed). Where that unfold fails, the coarse
        // start is refused before the untangler (up to a second on such an
        // island), the relax and the unfold after them, which failed there
        // too. Above the patches' size the patches decide, as before; below
        // kCoarseLookRefusesWedges the full layout decides.
        ConformalLook look;
        look.looking = true;
        look.mend = is.n >= kCoarseLookRefusesWedges && is.n <= kCoarseStartPatchedWedges;
        c.look = &look;
        const bool seen = LayOutIsland(c, nullptr, false, checkBoundaryCrossings, false, cu, cv, cS, cA);
        look.looking = false;
        if (seen && look.mended) {
            std::vector<double> fu, fv;
            CarryLayoutBack(coarse, is.n, cu, cv, fu, fv);
            if (!UnfoldInPlace(is.n, is.tris, is.onBorder, fu, fv)) return false;
        }
        if ((!seen || look.mended) &&
            !LayOutIsland(c, nullptr, false, checkBoundaryCrossings, false, cu, cv, cS, cA, nullptr, nullptr, false,
                          spare))
            return false;
    }
    // A coarse layout that still folds (the coarse island's untangler could
    // not mend it, and its layout fell back to the folded solve or the
    // projection) goes back as it is, for the unfold to mend: its relax was
    // refused wherever it was measured (what it handed back kept a fold),
    // after most of a second on the longest lane of a million-face
    // character.
    bool folds = false;
    {
        double fS = 0.0, fA = 0.0;
        Areas(c.tris, cu, cv, &fS, &fA);
        folds = HasFoldedTriangles(c.tris, cu, cv, fA);
    }
    if (!vesk_uv::compute::ReportWorkDone(0.5)) return false;
    if (!folds) {
        // The relax's set-up and passes report inside this part only: over
        // the whole span they stood the bar at its end before the way back,
        // whose reports then fell below it unseen.
        const vesk_uv::compute::ScopedWorkSpan part(0.5, 0.6);
        const bool relaxed = RelaxCoarseLayout(c, cu, cv);
        if (from != nullptr && !(relaxed && CrushedAreaShare(c.tris, cu, cv) <= kFallbackCrushedShare)) return false;
    } else if (from != nullptr) {
        return false;
    }
    if (!vesk_uv::compute::ReportWorkDone(0.6)) return false;
    CarryLayoutBack(coarse, is.n, cu, cv, u, v);
    {
        const vesk_uv::compute::ScopedWorkSpan part(0.6, 0.7);
        if (UnfoldInPlace(is.n, is.tris, is.onBorder, u, v)) return true;
    }
    if (!vesk_uv::compute::ReportWorkDone(0.7)) return false;
    // What the unfold leaves folded on a very large island: a patch about
    // each spot laid out again. Below that size such an island keeps the
    // ways after the coarse start, as it always did.
    const vesk_uv::compute::ScopedWorkSpan part(0.7, 1.0);
    return is.n > kCoarseStartPatchedWedges && ClearFoldsByPatches(is.n, is.tris, is.onBorder, u, v);
}

bool WriteUnitLayout(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& wedges,
                     std::vector<double>& u, std::vector<double>& v, double A);

}  // namespace

bool UnwrapIslandFromHalfEdge(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                              IslandWedgeScratch& scratch,
                              vesk_uv::compute::IUVComputeSession* session, bool allowGpu,
                              bool checkBoundaryCrossings, const UnwrapIslandOptions& options) {
    FlatteningUntangle* const untangle = options.untangle;
    std::vector<float>* const touching = options.touching;
    const bool untanglerGivesUp = options.untanglerGivesUp;
    const bool coarseStart = options.coarseStart;
    const bool raiseEveryNeedle = options.raiseEveryNeedle;
    if (touching) touching->clear();
    if (options.coarseRefused) *options.coarseRefused = false;
    if (options.noSoundStart) *options.noSoundStart = false;
    if (untangle) *untangle = FlatteningUntangle::NotAsked;
    const std::vector<uint32_t>& wedges = hem.GetIslandWedges(island);
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    if (wedges.size() < 3 || faces.empty()) return false;
    const uint32_t n = uint32_t(wedges.size());
    const size_t W = hem.wedges.size();

    // The local numbers are kept over the island's span of wedge ids, not
    // over the mesh's wedges: each thread flattening islands side by side
    // has its own scratch.
    uint32_t lo = kNone, hi = 0;
    for (uint32_t w : wedges)
        if (w < W) {
            lo = std::min(lo, w);
            hi = std::max(hi, w);
        }
    if (lo > hi) return false;
    const size_t span = size_t(hi - lo) + 1;
    if (scratch.localIndex.size() < span) {
        scratch.localIndex.assign(span, 0);
        scratch.stamp.assign(span, 0);
        scratch.currentStamp = 1;
    } else {
        ++scratch.currentStamp;
        if (scratch.currentStamp == 0) {
            std::fill(scratch.stamp.begin(), scratch.stamp.end(), 0u);
            scratch.currentStamp = 1;
        }
    }
    const uint32_t stamp = scratch.currentStamp;
    const float* pos = mesh.positions ? mesh.positions->data() : nullptr;
    const uint64_t posCount = mesh.positions ? mesh.positions->size() : 0;
    std::vector<double> P(3 * size_t(n), 0.0);
    // Only an island walked in runs (above 65,536 faces) reports its
    // arrays' steps: the others take milliseconds.
    const size_t runs = vesk_uv::FaceRuns(faces.size());
    auto arraysDone = [&](double share) {
        return runs == 1 || vesk_uv::compute::ReportWorkDone(share * kIslandArraysShare);
    };
    // Each wedge's own slots: a large island's in runs side by side.
    EachTriangleRun(n, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const uint32_t w = wedges[i];
            if (w >= W) continue;
            scratch.localIndex[w - lo] = uint32_t(i);
            scratch.stamp[w - lo] = stamp;
            const uint32_t vi = hem.wedges[w].vertex;
            // Non-finite positions are read as 0 so that no NaN reaches the solvers.
            if (pos && vi != kNone && 3ull * vi + 2 < posCount)
                for (int k = 0; k < 3; ++k) P[3 * i + k] = FiniteOr0(pos[3ull * vi + k]);
        }
    });
    if (!arraysDone(0.2)) return false;
    auto local = [&](uint32_t he, uint32_t* out) {
        if (he >= hem.halfEdges.size()) return false;
        const uint32_t w = hem.halfEdges[he].wedge;
        if (w >= W || w < lo || w > hi || scratch.stamp[w - lo] != stamp) return false;
        const uint32_t li = scratch.localIndex[w - lo];
        if (li >= n) return false;
        *out = li;
        return true;
    };

    // The island's faces in runs side by side (a flat sheet of half a
    // million faces is one island), each run's triangles, border sides and
    // normal sum joined in run order: the lists are those of one pass.
    struct FaceRunParts {
        BoundaryEdgeList boundary;
        std::vector<CornerTri> corners;
        Eigen::Vector3d normalSum = Eigen::Vector3d::Zero();
    };
    auto walk = [&](std::span<const uint32_t> run, FaceRunParts& out) {
        out.corners.reserve(2 * run.size());
        auto addTri = [&](uint32_t ha, uint32_t hb, uint32_t hc) {
            uint32_t a, b, c;
            if (!local(ha, &a) || !local(hb, &b) || !local(hc, &c)) return;
            if (a == b || b == c || a == c) return;
            const double* pa = &P[3 * size_t(a)];
            const double* pb = &P[3 * size_t(b)];
            const double* pc = &P[3 * size_t(c)];
            const Eigen::Vector3d e1(pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]);
            const Eigen::Vector3d e2(pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]);
            out.normalSum += e1.cross(e2);
            out.corners.push_back({a, b, c, LocalRefTriArea(pa, pb, pc)});
        };
        ForEachIslandFace(
            mesh, hem, run,
            [&](uint32_t h, uint32_t next) {
                uint32_t a, b;
                if (local(h, &a) && local(next, &b) && a != b) out.boundary.push_back({a, b});
            },
            addTri);
    };
    FaceRunParts whole;
    if (runs == 1) {
        walk(std::span<const uint32_t>(faces.data(), faces.size()), whole);
    } else {
        std::vector<FaceRunParts> parts(runs);
        vesk_uv::EachFaceRun(runs, [&](size_t r) { walk(vesk_uv::FaceRun(faces, runs, r), parts[r]); });
        size_t triangles = 0, sides = 0;
        for (const FaceRunParts& part : parts) {
            triangles += part.corners.size();
            sides += part.boundary.size();
        }
        // The whole list's pages are cleared by the team (not by the joining
        // thread), when no team is open.
        plyra::platform::ReserveFreshLarge(whole.corners, triangles, plyra::platform::TouchByTeamIf(!omp_in_parallel()));
        whole.boundary.reserve(sides);
        for (FaceRunParts& part : parts) {
            whole.corners.insert(whole.corners.end(), part.corners.begin(), part.corners.end());
            whole.boundary.insert(whole.boundary.end(), part.boundary.begin(), part.boundary.end());
            whole.normalSum += part.normalSum;
            part = FaceRunParts{};
        }
    }
    BoundaryEdgeList boundary = std::move(whole.boundary);
    std::vector<CornerTri> corners = std::move(whole.corners);
    const Eigen::Vector3d normalSum = whole.normalSum;
    BijectiveUntangler::SanitizeBoundaryEdges(boundary);
    if (corners.empty()) return false;
    if (!arraysDone(0.6)) return false;

    IslandArrays is;
    is.coarseRefused = options.coarseRefused;
    is.bijectiveFirst = options.bijectiveFirst;
    is.noSoundStart = options.noSoundStart;
    is.n = n;
    is.P = std::move(P);
    is.boundary = std::move(boundary);
    is.normalSum = normalSum;
    is.onBorder.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) is.onBorder[i] = wedges[i] < W && hem.wedges[wedges[i]].onBoundary;
    std::vector<double> u, v;
    double S = 0.0, A = 0.0;
    BijectiveUntangler::Layout touchingLayout;
    if (!LayOutFlatIsland(is, corners, checkBoundaryCrossings, u, v, S, A)) {
        // Each triangle's record on its own: a large island's in runs side
        // by side (one thread's pass before the solve, while the team
        // waited).
        is.tris.resize(corners.size());
        EachTriangleRun(corners.size(), [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k) {
                const CornerTri& t = corners[k];
                is.tris[k] = MakeLocalRefTri(t.i0, t.i1, t.i2, &is.P[3 * size_t(t.i0)], &is.P[3 * size_t(t.i1)],
                                             &is.P[3 * size_t(t.i2)]);
            }
        });
        corners = {};
        // Needles lower than the check's margin are flattened a few margins
        // high (needle_references.h). With `raiseEveryNeedle` the untangler, where it takes over, lays
        // the island out against the raised shapes too: against the 3D ones
        // it laid the needles as thin again.
        is.untangleAgainstTris = vesk_uv::RaiseNeedleReferences(is.tris, is.P, raiseEveryNeedle) > 0 && raiseEveryNeedle;
        if (!arraysDone(1.0)) return false;
        const vesk_uv::compute::ScopedWorkSpan layout(kIslandArraysShare, 1.0);
        if (!LayOutIsland(is, session, allowGpu, checkBoundaryCrossings, coarseStart, u, v, S, A, untangle,
                          touching ? &touchingLayout : nullptr, untanglerGivesUp))
            return false;
    }
    if (!WriteUnitLayout(mesh, hem, wedges, u, v, A)) return false;
    if (touchingLayout.size() == n) {
        // Written, saved, and the layout taken written back.
        const std::vector<uint32_t> loops = vesk_uv::IslandLoops(hem, island);
        const std::vector<float> taken = vesk_uv::SaveUVs(mesh, loops);
        for (uint32_t i = 0; i < n; ++i) {
            u[i] = touchingLayout[i].x();
            v[i] = touchingLayout[i].y();
        }
        double tS = 0.0, tA = 0.0;
        Areas(is.tris, u, v, &tS, &tA);
        if (WriteUnitLayout(mesh, hem, wedges, u, v, tA)) *touching = vesk_uv::SaveUVs(mesh, loops);
        vesk_uv::LoadUVs(mesh, loops, taken);
    }
    return true;
}

namespace {

// Scales a layout to unit area, centres it on the origin and writes it to
// the island's corners. False, nothing written, when it is not finite or
// leaves the float range.
bool WriteUnitLayout(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& wedges,
                     std::vector<double>& u, std::vector<double>& v, double A) {
    const uint32_t n = uint32_t(wedges.size());
    const size_t W = hem.wedges.size();

    // Unit area, centred on the origin. A layout that is still not finite is
    // never written: the island keeps its old UVs.
    // A large island's corners in runs side by side, the runs' bounds
    // joined in run order.
    const double f = (std::isfinite(A) && A > 1e-18) ? 1.0 / std::sqrt(A) : 1.0;
    struct Bounds {
        double mnU = 1e30, mxU = -1e30, mnV = 1e30, mxV = -1e30;
        bool finite = true;
    };
    const size_t boundRuns = vesk_uv::FaceRuns(n);
    std::vector<Bounds> runBounds(boundRuns);
    EachTriangleRun(n, [&](size_t from, size_t to) {
        Bounds& b = runBounds[boundRuns == 1 ? 0 : from / vesk_uv::kFaceRun];
        for (size_t i = from; i < to; ++i) {
            u[i] *= f;
            v[i] *= f;
            if (!std::isfinite(u[i]) || !std::isfinite(v[i])) {
                b.finite = false;
                return;
            }
            b.mnU = std::min(b.mnU, u[i]); b.mxU = std::max(b.mxU, u[i]);
            b.mnV = std::min(b.mnV, v[i]); b.mxV = std::max(b.mxV, v[i]);
        }
    });
    double mnU = 1e30, mxU = -1e30, mnV = 1e30, mxV = -1e30;
    for (const Bounds& b : runBounds) {
        if (!b.finite) return false;
        mnU = std::min(mnU, b.mnU); mxU = std::max(mxU, b.mxU);
        mnV = std::min(mnV, b.mnV); mxV = std::max(mxV, b.mxV);
    }
    const double cu = 0.5 * (mnU + mxU), cv = 0.5 * (mnV + mxV);
    // Finite doubles can still leave the float range.
    std::atomic<bool> outOfRange{false};
    EachTriangleRun(n, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (!std::isfinite(float(u[i] - cu)) || !std::isfinite(float(v[i] - cv))) {
                outOfRange.store(true, std::memory_order_relaxed);
                return;
            }
    });
    if (outOfRange.load()) return false;
    // Each corner is written on its own: a large island's wedges in runs side
    // by side.
    const size_t wedgeRuns = vesk_uv::FaceRuns(n);
    vesk_uv::EachFaceRun(wedgeRuns, [&](size_t r) {
        const size_t from = wedgeRuns == 1 ? 0 : r * vesk_uv::kFaceRun;
        const size_t to = wedgeRuns == 1 ? n : std::min<size_t>(n, from + vesk_uv::kFaceRun);
        for (size_t i = from; i < to; ++i) {
            const uint32_t w = wedges[i];
            if (w >= W) continue;
            ForEachWedgeCorner(hem, w, [&](uint64_t loop) {
                if (2 * loop + 1 >= mesh.uvs.size()) return;
                mesh.uvs[2 * loop] = float(u[i] - cu);
                mesh.uvs[2 * loop + 1] = float(v[i] - cv);
            });
        }
    });
    return true;
}

}  // namespace
