// The untangler entry: an escalation ladder from the cheapest repair of the
// incoming layout to a scaffolded Tutte layout. Every layout it writes is
// clean in double precision (no flipped or degenerate triangle, a usable
// area, a boundary that does not cross itself, every point finite); when no
// rung gives one, it returns false and leaves the layout as it was, so the
// caller takes its own fallback.

#include <cmath>
#include <optional>

#include "core/base/spare_threads.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/fallback_alongside.h"
#include "core/solvers/spare_thread_team.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler {

using namespace detail;

namespace {

constexpr uint32_t kNoCount = 0xFFFFFFFFu;
// Parts from which rung 5's start is worked out beside the LSCM rung: below
// it the two take well under a millisecond, about what a helper costs.
constexpr uint32_t kRung5StartBesideVertices = 512;
// Spare threads the Tutte barrier's loops take at most. Its team gets the
// threads of island lanes that ended (a lane of four on a character) too,
// which otherwise stood idle through it.
constexpr int kMostBarrierHelpers = 6;
// Spare threads rung 5's start takes at most where it runs beside the LSCM
// rung, from parts of this many vertices on (its factors go by subtrees on
// a team from 2,048 rows).
constexpr int kMostRung5StartHelpers = 3;
constexpr uint32_t kRung5StartTeamVertices = 2048;

struct Island {
    uint32_t n;
    const std::vector<Eigen::Vector3d>& positions;
    const Tris &i0, &i1, &i2;
    const Edges& boundary;
    const ScaledRestData& rest;
    const UntangleConfig& cfg;

    uint32_t Bad(const Layout& uv) const {
        const TriangleAnalysis a = AnalyzeTriangles(uv, i0, i1, i2);
        return uint32_t(a.negativeCount + a.degenerateCount);
    }
    bool Crossing(const Layout& uv) const { return HasBoundarySelfIntersections(uv, boundary, true); }
    bool Clean(const Layout& uv) const { return IsCleanLayout(uv, i0, i1, i2, boundary); }
    bool Float32Ok(const Layout& uv) const {
        Layout rounded;
        uint32_t c = 0;
        bool f = true;
        EvaluateFloat32Layout(n, uv, i0, i1, i2, boundary, rounded, c, f);
        return c == 0 && !f;
    }
    void Normalize(Layout& uv, const Eigen::Vector2d& center) const {
        NormalizeUVLayout(n, uv, i0, i1, i2, rest.targetArea, center, cfg.keepExistingPlacement);
    }
    void Normalize(Layout& uv) const { Normalize(uv, rest.uvCentroid); }
    int Barrier(Layout& uv, int m, KeptRestFactor* kept = nullptr) const {
        std::vector<ScaffoldTri> none;
        const std::vector<uint8_t> noMask;
        return RunBarrierSlimLoop(n, i0, i1, i2, rest, boundary, none, noMask, noMask, uv, m, m,
                                  cfg.barrierWeight, true, nullptr, kept);
    }
    bool Degenerate(const Layout& uv) const {
        return !boundary.empty() && IsDegenerateTutteCircle(n, uv, positions, boundary);
    }
    // Excess-distortion energy of the acceptance rule of the repair rung.
    double AcceptanceEnergy(const Layout& uv) const {
        double E = 0.0;
        for (size_t t = 0; t < i0.size(); ++t) {
            const Eigen::Matrix2d J = TriJacobian(rest, t, uv[i0[t]], uv[i1[t]], uv[i2[t]]);
            const double d = J.determinant();
            if (!(d > 1e-18)) E += 1e30;
            else E += 0.5 * rest.restArea[t] * J.squaredNorm() * (1.0 + 1.0 / (d * d));
        }
        return E;
    }
};

bool UsableArea(double a) { return IsFinite(a) && a > 1e-12; }

}  // namespace

namespace detail {

bool RepairRungEligible(const TriangleAnalysis& a, uint32_t triangles, bool crossing,
                        const UntangleConfig& config) {
    const uint32_t bad = uint32_t(a.negativeCount + a.degenerateCount);
    return !crossing && UsableArea(a.absArea) && a.signedArea > 0.5 * a.absArea &&
           (bad == 0 || triangles >= uint32_t(10u * bad)) && !config.startFromPlanarProjection;
}

bool RepairRungToleratesFloatFlips(uint32_t triangles, uint32_t floatBad, int acceptedSteps,
                                   double excessDistortion) {
    return acceptedSteps >= 6 && uint64_t(triangles) >= 10000ull * floatBad &&
           excessDistortion <= 8.0;
}

}  // namespace detail

bool UntangleAndRelaxScaffold(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                              const std::vector<uint32_t>& i0, const std::vector<uint32_t>& i1,
                              const std::vector<uint32_t>& i2, const std::vector<double>* rest00,
                              const std::vector<double>* rest01, const std::vector<double>* rest10,
                              const std::vector<double>* rest11,
                              const std::vector<double>* restAreaIn,
                              const std::vector<BoundaryEdge>& boundaryEdges, Layout& uv,
                              const UntangleConfig& config, Layout* touching) {
    return RunUntangleLadder(n, positions, i0, i1, i2, rest00, rest01, rest10, rest11, restAreaIn,
                             boundaryEdges, uv, config, nullptr, touching);
}

bool detail::RunUntangleLadder(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                               const Tris& i0, const Tris& i1, const Tris& i2,
                               const std::vector<double>* rest00, const std::vector<double>* rest01,
                               const std::vector<double>* rest10, const std::vector<double>* rest11,
                               const std::vector<double>* restAreaIn, const Edges& boundaryEdges,
                               Layout& uv, const UntangleConfig& config, LadderTrace* trace,
                               Layout* touching) {
    if (touching) touching->clear();
    LadderTrace ignored;
    LadderTrace& tr = trace ? *trace : ignored;
    if (n <= 2 || i0.empty() || uv.size() != n) return false;
    if (i1.size() != i0.size() || i2.size() != i0.size()) return false;
    for (size_t t = 0; t < i0.size(); ++t)
        if (i0[t] >= n || i1[t] >= n || i2[t] >= n) return false;
    const uint32_t T = uint32_t(i0.size());
    Edges boundary = boundaryEdges;
    SanitizeBoundaryEdges(boundary);
    ScaledRestData rest;
    BuildScaledRestData(n, positions, i0, i1, i2, rest00, rest01, rest10, rest11, restAreaIn, uv,
                        config, rest);
    const Island isl{n, positions, i0, i1, i2, boundary, rest, config};

    if (TrySolveMultiComponentUntangle(n, positions, i0, i1, i2, boundary, uv, config, rest))
        return true;

    // Every write goes through here: a layout that is not clean, or that
    // folds once stored as 32-bit floats, is refused.
    auto accept = [&](const Layout& cand) {
        if (!isl.Clean(cand) || !isl.Float32Ok(cand)) return false;
        uv = cand;
        return true;
    };
    // The one exception, the repair rung's tolerance for large islands: at
    // most one triangle in 10000 may collapse in single precision.
    auto acceptWithFloatTolerance = [&](const Layout& cand) {
        if (!isl.Clean(cand)) return false;
        uv = cand;
        return true;
    };

    const TriangleAnalysis inA = AnalyzeTriangles(uv, i0, i1, i2);
    uint32_t inputBad = uint32_t(inA.negativeCount + inA.degenerateCount);
    if (config.countMirroredAsValid)
        inputBad = uint32_t(std::min(inA.positiveCount, inA.negativeCount) + inA.degenerateCount);
    const bool inputCrossing = isl.Crossing(uv);
    const bool inputDegenerateCircle = isl.Degenerate(uv);
    const int b = std::max(config.relaxIterations, 0);
    const int sc = std::max(b, 12);
    const bool fast = config.fastMode;

    Layout repairCandidate;
    bool repairHave = false;
    uint32_t repairFloat32Count = kNoCount;

    // Each rung and step takes its part of the caller's progress span; the
    // ladder mostly ends early, and the bar then jumps to the end.
    std::optional<vesk_uv::compute::ScopedWorkSpan> part;
    auto step = [&part](double from, double to) {
        part.reset();
        vesk_uv::compute::ReportWorkDone(from);
        part.emplace(from, to);
    };

    // ---- rung 2: repair of the incoming layout ----
    step(0.0, 0.15);
    if (!inputDegenerateCircle) {
        const uint32_t ND = uint32_t(inA.negativeCount + inA.degenerateCount);
        const bool eligible = RepairRungEligible(inA, T, inputCrossing, config);
        bool go = eligible;
        if (go && ND == 0 && fast && isl.Float32Ok(uv) && isl.Clean(uv)) return true;
        if (go && config.relaxIterations <= 0 && !fast) go = false;
        Layout work;
        if (go) {
            work = uv;
            if (ND > 0) {
                PreHealLocalizedPockets(n, i0, i1, i2, boundary, work, 2, 24);
                if (!isl.Clean(work)) {
                    RelaxMixedOrientationLoop(n, i0, i1, i2, rest, work, 12);
                    if (!isl.Clean(work)) go = false;
                }
            }
        }
        if (go) {
            int m;
            if (fast) {
                if (isl.Float32Ok(work) && accept(work)) return true;
                m = std::clamp(b, 6, 12);
            } else {
                m = std::clamp(b, 16, 24);
            }
            const int s = isl.Barrier(work, m);
            if (s == 0 || isl.Bad(work) != 0 || isl.Crossing(work)) go = false;
            if (go) {
                isl.Normalize(work);
                Layout rounded;
                uint32_t c = 0;
                bool f = true;
                EvaluateFloat32Layout(n, work, i0, i1, i2, boundary, rounded, c, f);
                const double E = isl.AcceptanceEnergy(work);
                if (!f) {
                    if (c == 0 && accept(work)) return true;
                    if (RepairRungToleratesFloatFlips(T, c, s,
                                                      E / std::max(2.0 * rest.targetArea, 1e-12) - 1.0) &&
                        acceptWithFloatTolerance(work))
                        return true;
                    if (isl.Clean(work)) {
                        repairCandidate = work;
                        repairHave = true;
                        repairFloat32Count = c;
                    }
                }
            }
        }
    }

    // A cancelled job stops between rungs: nothing is written.
    using vesk_uv::compute::ComputeCancelRequested;
    if (ComputeCancelRequested()) return false;

    // ---- rung 3: planar projection ----
    step(0.15, 0.3);
    Layout planarCandidate;
    bool planarProduced = false;
    uint32_t planarBad = kNoCount;
    bool planarCrossing = true;
    if (config.startFromPlanarProjection) {
        planarCandidate = uv;
        if (ComputeBestFitPlanarProjection(n, positions, i0, i1, i2, planarCandidate,
                                           config.matchExistingLayout,
                                           config.keepExistingPlacement)) {
            isl.Normalize(planarCandidate);
            planarProduced = true;
            TriangleAnalysis pa = AnalyzeTriangles(planarCandidate, i0, i1, i2);
            planarBad = uint32_t(pa.negativeCount + pa.degenerateCount);
            planarCrossing = isl.Crossing(planarCandidate);
            bool clean = planarBad == 0 && !planarCrossing;
            bool toRung4 = false;
            if (!clean) {
                auto reanalyse = [&]() {
                    pa = AnalyzeTriangles(planarCandidate, i0, i1, i2);
                    planarBad = uint32_t(pa.negativeCount + pa.degenerateCount);
                    planarCrossing = isl.Crossing(planarCandidate);
                };
                if (!UsableArea(pa.absArea) || pa.signedArea <= 0.25 * pa.absArea || planarBad == 0) {
                    toRung4 = true;
                } else {
                    PreHealLocalizedPockets(n, i0, i1, i2, boundary, planarCandidate, 2, 24);
                    reanalyse();
                    if (planarBad == 0) {
                        if (planarCrossing) toRung4 = true;
                        else clean = true;
                    } else if (planarCrossing) {
                        toRung4 = true;
                    } else if (pa.signedArea > 0.35 * pa.absArea) {
                        RelaxMixedOrientationLoop(n, i0, i1, i2, rest, planarCandidate, 12);
                        reanalyse();
                        if (planarBad == 0) {
                            if (planarCrossing) toRung4 = true;
                            else clean = true;
                        } else if (planarCrossing) {
                            toRung4 = true;
                        }
                    }
                    if (!clean && !toRung4) {
                        // Mostly counter-clockwise is not enough for a result:
                        // it is written only when it is clean after all.
                        if (config.relaxIterations <= 0 && fast && pa.signedArea > 0.4 * pa.absArea &&
                            uint64_t(T) >= 5ull * planarBad) {
                            Layout tmp = planarCandidate;
                            isl.Normalize(tmp);
                            if (accept(tmp)) return true;
                        }
                        planarCrossing = false;
                        toRung4 = true;
                    }
                }
            }
            if (clean && !toRung4) {
                if (config.relaxIterations > 0) {
                    Layout tmp = planarCandidate;
                    const int s = isl.Barrier(tmp, std::clamp(b, 12, 24));
                    if (isl.Bad(tmp) == 0 && !isl.Crossing(tmp)) {
                        planarCandidate = tmp;
                        if (s >= 3 || boundary.size() <= 2) {
                            Layout norm = tmp;
                            isl.Normalize(norm);
                            if (isl.Float32Ok(norm) && accept(norm)) return true;
                        }
                    }
                } else if (isl.Float32Ok(planarCandidate) && accept(planarCandidate)) {
                    return true;
                }
                planarBad = 0;
                planarCrossing = false;
            }
        }
    }

    if (ComputeCancelRequested()) return false;
    // ---- rung 4: free-boundary LSCM ----
    step(0.3, 0.45);
    Layout lscmCandidate;
    bool lscmProduced = false;
    uint32_t lscmBad = kNoCount;
    bool lscmCrossing = true;
    const bool lscmRuns = !boundary.empty() && positions.size() == n;
    // True where its result is written.
    auto lscmRung = [&]() {
        lscmCandidate = uv;
        tr.lscmTried = true;
        if (!ComputeFreeBoundaryLSCM(n, positions, i0, i1, i2, boundary, lscmCandidate,
                                     config.matchExistingLayout, config.keepExistingPlacement))
            return false;
        isl.Normalize(lscmCandidate);
        lscmProduced = true;
        TriangleAnalysis la = AnalyzeTriangles(lscmCandidate, i0, i1, i2);
        lscmBad = uint32_t(la.negativeCount + la.degenerateCount);
        lscmCrossing = isl.Crossing(lscmCandidate);
        bool clean = lscmBad == 0 && !lscmCrossing;
        if (!clean && UsableArea(la.absArea) && la.signedArea > 0.35 * la.absArea &&
            uint64_t(T) >= 10ull * lscmBad && !lscmCrossing && lscmBad > 0) {
            PreHealLocalizedPockets(n, i0, i1, i2, boundary, lscmCandidate, 2, 24);
            la = AnalyzeTriangles(lscmCandidate, i0, i1, i2);
            lscmBad = uint32_t(la.negativeCount + la.degenerateCount);
            lscmCrossing = isl.Crossing(lscmCandidate);
            if (lscmBad != 0 && !lscmCrossing) {
                RelaxMixedOrientationLoop(n, i0, i1, i2, rest, lscmCandidate, 12);
                la = AnalyzeTriangles(lscmCandidate, i0, i1, i2);
                lscmBad = uint32_t(la.negativeCount + la.degenerateCount);
                lscmCrossing = isl.Crossing(lscmCandidate);
            }
            clean = lscmBad == 0 && !lscmCrossing;
        }
        if (clean) {
            Layout tmp = lscmCandidate;
            if (config.relaxIterations > 0 && !fast) isl.Barrier(tmp, std::clamp(b, 12, 24));
            if (isl.Clean(tmp)) {
                Layout norm = tmp;
                isl.Normalize(norm);
                if (isl.Float32Ok(norm) && accept(norm)) return true;
            }
            lscmBad = 0;
            lscmCrossing = false;
        }
        return false;
    };

    // Rung 5 starts from the Tutte layout of the incoming one and its ARAP
    // warm start, which read nothing the LSCM rung writes: on a part of
    // some size, where a thread is spare, they are worked out beside that
    // rung (on a character's 9,100-face part the rung took 12 ms, the two
    // 14 ms, one after the other on the part's one thread) and dropped
    // where it holds.
    Layout tutteCandidate;
    TutteBuildInfo tutteInfo;
    bool tutteOk = false;
    uint32_t tutteBad = kNoCount;
    bool tutteCrossing = true;
    bool tutteClean = false;
    Layout arapCandidate;
    bool arapGood = false;
    KeptRestFactor restFactor;
    const Layout incoming = uv;
    // The ARAP warm start's system reads the rest shape only: inside a
    // team, from parts of some size up to those it factors, it is made on a
    // spare thread while the Tutte layout is solved for, and dropped where
    // that layout is of no use.
    ArapRestSystem arapSystem;
    auto tutteStart = [&] {
        tutteCandidate = incoming;
        tutteOk = ComputeConvexTutteEmbedding(n, positions, i0, i1, i2, boundary, tutteCandidate, &tutteInfo);
        if (!tutteOk) return;
        const TriangleAnalysis ta = AnalyzeTriangles(tutteCandidate, i0, i1, i2);
        tutteBad = uint32_t(ta.negativeCount + ta.degenerateCount);
        tutteCrossing = isl.Crossing(tutteCandidate);
        tutteClean = tutteBad == 0 && !tutteCrossing;
        if (!tutteClean) return;
        const double s = std::sqrt(std::max(rest.targetArea, 1e-18) / std::max(ta.absArea, 1e-18));
        if (std::abs(s - 1.0) > 1e-4) {
            const Eigen::Vector2d c = tutteInfo.center;
            for (auto& p : tutteCandidate) p = c + s * (p - c);
            for (auto& p : tutteInfo.holeCenters) p = c + s * (p - c);
            tutteInfo.radius *= s;
            tutteInfo.targetArea = rest.targetArea;
        }
    };
    auto arapStart = [&] {
        arapCandidate = tutteCandidate;
        arapGood = RunFreeBoundaryArapWarmStart(n, i0, i1, i2, rest, boundary, arapCandidate, 8, &restFactor,
                                                &arapSystem) > 0 &&
                   isl.Clean(arapCandidate);
    };
    auto startOfRung5 = [&] {
        tutteStart();
        if (tutteOk && tutteClean) arapStart();
    };
    // Beside the LSCM rung inside a team, on a part of some size, its loops
    // and factors take the team's spare threads too: it took longer than
    // the rung, and the barrier after both waited for it.
    auto startOfRung5Beside = [&] {
        auto onTeam = [&](const std::function<void()>& work) {
            if (n >= kRung5StartTeamVertices) vesk_uv::WithSpareThreadTeam(kMostRung5StartHelpers, work);
            else work();
        };
        // "Held" where the Tutte layout is of no use: the system made beside
        // it is then stopped unread.
        auto tutteOfNoUse = [&] {
            onTeam(tutteStart);
            return !(tutteOk && tutteClean);
        };
        auto prepare = [&] {
            (void)PrepareArapRestSystem(n, i0, i1, i2, rest, arapSystem, &restFactor);
        };
        if (vesk_uv::CurrentSpareThreads() == nullptr || n > kArapFactorMaxRows) {
            startOfRung5();
            return;
        }
        if (vesk_uv::FirstOrFallbackOnSpareThread(1.0, tutteOfNoUse, prepare)) return;
        onTeam(arapStart);
    };
    // The scaffold starts from the ARAP layout where the Tutte layout has
    // no holes and ARAP kept it clean, else from the Tutte layout.
    bool startTaken = false;
    auto takeArapStart = [&] {
        if (!startTaken && tutteInfo.holeLoops.empty() && arapGood) tutteCandidate = arapCandidate;
        startTaken = true;
    };
    // The scaffolded relax and its refinement read nothing the barrier
    // on the Tutte layout writes: where that barrier's result is taken
    // it is dropped, where not it is the way on.
    Layout scaffoldCandidate;
    bool refined = false;
    auto scaffolded = [&] {
        ScaffoldBuild sb;
        BuildScaffold(n, tutteCandidate, tutteInfo, rest.scaledDiagonal, config.scaffoldRadiusScale,
                      boundary.size(), sb);
        LinkScaffoldAdjacency(sb.tris, sb.lockedEdges);
        {
            const vesk_uv::compute::ScopedWorkSpan relaxing(0.0, 0.25 / 0.3);
            RunBarrierSlimLoop(n, i0, i1, i2, rest, boundary, sb.tris, sb.fixedMask, sb.protectedMask,
                               sb.combined, fast ? std::min(16, sc) : sc,
                               std::max(config.barrierRoundIterations, 1), config.barrierWeight, false);
        }
        scaffoldCandidate.assign(sb.combined.begin(), sb.combined.begin() + n);
        // Stopped beside a barrier that held (or with the job), the
        // scaffold's result is dropped: its refinement's ARAP steps,
        // which look for no cancel, held the barrier's answer up to
        // 12 ms on a 9,100-face part.
        if (!boundary.empty() && !ComputeCancelRequested()) {
            Layout tmp = scaffoldCandidate;
            refined = true;
            {
                const vesk_uv::compute::ScopedWorkSpan refining(0.25 / 0.3, 1.0);
                RunFreeBoundaryArapWarmStart(n, i0, i1, i2, rest, boundary, tmp, 6);
                const int s2 = isl.Barrier(tmp, fast ? 10 : std::clamp(sc, 24, 36));
                if (!(s2 == 0 && isl.Degenerate(tmp)) && isl.Clean(tmp)) scaffoldCandidate = tmp;
            }
        }
    };
    Layout barrierResult;
    auto barrierHere = [&] {
        Layout tmp = tutteCandidate;
        const vesk_uv::compute::ScopedWorkSpan barrierPart(0.0, 0.25);
        const int s = isl.Barrier(tmp, fast ? std::min(16, sc) : std::clamp(sc, 16, 24), &restFactor);
        if (!((s >= 2 || arapGood) && isl.Clean(tmp))) return false;
        isl.Normalize(tmp, tutteInfo.uvCentroid);
        if (isl.Degenerate(tmp) || !isl.Float32Ok(tmp) || !isl.Clean(tmp)) return false;
        barrierResult.swap(tmp);
        return true;
    };
    // Inside a team (a part laid out beside others) the barrier's
    // loops take the team's threads that have no work: on a
    // character's 9,100-face part they ran on one thread while six
    // stood idle, its 18 steps the longest stretch of the check.
    auto barrier = [&] {
        bool held = false;
        vesk_uv::WithSpareThreadTeam(kMostBarrierHelpers, [&] { held = barrierHere(); });
        return held;
    };
    // The barrier on that start beside the scaffold's relax; barrierHeld
    // where the barrier's result is the answer.
    bool pairRun = false, barrierHeld = false;
    auto barrierBesideScaffold = [&] {
        pairRun = true;
        barrierHeld = vesk_uv::FirstOrFallbackOnSpareThread(0.25, barrier, scaffolded);
    };
    // Inside a team, where the LSCM rung fails (on a character's 9,100-face
    // part it folded, 13 ms, and the barrier after it took 26), rung 5's
    // start and the barrier and scaffold after it are worked out beside the
    // rung: they read nothing it writes, and where it holds they are stopped
    // and dropped unread.
    const bool pairBeside = vesk_uv::CurrentSpareThreads() != nullptr;
    auto rung5Beside = [&] {
        startOfRung5Beside();
        if (!pairBeside || ComputeCancelRequested()) return;
        if (tutteOk && tutteClean && tutteInfo.holeLoops.empty() && !boundary.empty()) {
            takeArapStart();
            barrierBesideScaffold();
        }
    };
    const bool startBeside = lscmRuns && n >= kRung5StartBesideVertices;
    if (startBeside) {
        if (vesk_uv::FirstOrFallbackOnSpareThread(1.0, lscmRung, rung5Beside)) return true;
    } else if (lscmRuns && lscmRung()) {
        return true;
    }

    if (ComputeCancelRequested()) return false;
    // ---- rung 5: Tutte, ARAP warm start, scaffold ----
    step(0.45, 0.55);
    if (!startBeside) startOfRung5();

    // A last relaxation of the LSCM or planar candidate, taken only when clean.
    auto relaxLastResort = [&]() {
        const Layout* src = lscmProduced ? &lscmCandidate : (planarProduced ? &planarCandidate : nullptr);
        if (!src) return false;
        Layout work = *src;
        RelaxMixedOrientationLoop(n, i0, i1, i2, rest, work, 14);
        if (!UsableArea(AnalyzeTriangles(work, i0, i1, i2).absArea)) return false;
        if (isl.Bad(work) != 0 || isl.Crossing(work)) return false;
        isl.Barrier(work, 12);
        isl.Normalize(work);
        return accept(work);
    };
    // Scales about the centroid to the target area and places the result;
    // reports the single-precision test.
    auto normalizeAndCheck = [&](Layout& L, const Eigen::Vector2d& center, uint32_t& count,
                                 bool& bad) {
        const double A = AnalyzeTriangles(L, i0, i1, i2).absArea;
        if (L.size() >= n && IsFinite(A) && A > 1e-18) isl.Normalize(L, center);
        Layout rounded;
        EvaluateFloat32Layout(n, L, i0, i1, i2, boundary, rounded, count, bad);
        return count == 0 && !bad;
    };

    if (tutteOk && tutteClean) {
        tr.tutteClean = true;
        tr.tutteHasHoles = !tutteInfo.holeLoops.empty();
        step(0.55, 0.6);
        tr.arapGood = arapGood;
        takeArapStart();
        tr.scaffoldStartIsArap = tutteInfo.holeLoops.empty() && arapGood;
        if (tutteInfo.holeLoops.empty() && !boundary.empty()) {
            // Where the barrier on the Tutte layout fails (most parts a cut
            // lays out anew give up there) the scaffold's relax followed it
            // on the same thread: where a thread is spare the two run at once.
            tr.tutteBarrierRun = true;
            step(0.6, 1.0);
            if (!pairRun) barrierBesideScaffold();
            if (barrierHeld) {
                uv.swap(barrierResult);
                return true;
            }
            if (ComputeCancelRequested()) return false;
        } else {
            step(0.7, 1.0);
            scaffolded();
        }
        tr.scaffoldRun = true;
        if (trace) tr.scaffoldStart = tutteCandidate;
        tr.refinementRun = refined;

        if (isl.Clean(scaffoldCandidate)) {
            uint32_t c = kNoCount;
            bool f = true;
            const bool ok = normalizeAndCheck(scaffoldCandidate, tutteInfo.uvCentroid, c, f);
            if (isl.Degenerate(scaffoldCandidate) && relaxLastResort()) return true;
            if (ok) return accept(scaffoldCandidate);
            if (f) {
                if (planarProduced && planarBad == 0 && !planarCrossing) {
                    Layout tmp = planarCandidate;
                    uint32_t pc = 0;
                    bool pf = false;
                    const bool pok = normalizeAndCheck(tmp, rest.uvCentroid, pc, pf);
                    if ((pok || pc < c || (pc == c && !pf)) && accept(tmp)) return true;
                }
                if (accept(scaffoldCandidate)) return true;
                // Right but where border sides meet once stored.
                if (touching && c == 0 && !isl.Degenerate(scaffoldCandidate)) *touching = scaffoldCandidate;
                return false;
            }
            if (repairHave && repairFloat32Count < c && accept(repairCandidate)) return true;
            return accept(scaffoldCandidate);
        }
        if (repairHave && accept(repairCandidate)) return true;
        if (planarProduced && planarBad == 0 && !planarCrossing) {
            Layout tmp = planarCandidate;
            uint32_t pc = 0;
            bool pf = false;
            normalizeAndCheck(tmp, rest.uvCentroid, pc, pf);
            if (accept(tmp)) return true;
        }
        if (relaxLastResort()) return true;
        Layout tmp = tutteCandidate;
        uint32_t tc = 0;
        bool tf = false;
        normalizeAndCheck(tmp, tutteInfo.uvCentroid, tc, tf);
        return accept(tmp);
    }

    // ---- final selection: the Tutte embedding failed or folded ----
    if (planarProduced && planarBad == 0 && !planarCrossing) {
        Layout tmp = planarCandidate;
        isl.Normalize(tmp);
        if ((isl.Float32Ok(tmp) || config.acceptBestCandidate) && accept(tmp)) return true;
    }
    if (config.acceptBestCandidate) {
        Layout best = uv;
        uint32_t bestCount = inputBad;
        bool bestCrossing = inputCrossing;
        bool have = !inputDegenerateCircle && UsableArea(inA.absArea);
        auto keepBest = [&](const Layout& cand, uint32_t bad, bool crossing) {
            const double a = AnalyzeTriangles(cand, i0, i1, i2).absArea;
            if (!IsFinite(a) || !(a > 1e-14)) return;
            if (have && (bad > bestCount || (bad == bestCount && (!bestCrossing || crossing)))) return;
            best = cand;
            bestCount = bad;
            bestCrossing = crossing;
            have = true;
        };
        if (lscmProduced) keepBest(lscmCandidate, lscmBad, lscmCrossing);
        if (planarProduced) keepBest(planarCandidate, planarBad, planarCrossing);
        if (tutteOk && !isl.Degenerate(tutteCandidate)) keepBest(tutteCandidate, tutteBad, tutteCrossing);
        if (!have) return false;
        const bool r = RelaxMixedOrientationLoop(n, i0, i1, i2, rest, best, 14);
        const uint32_t after = isl.Bad(best);
        const bool crossingRemoved = inputCrossing && !isl.Crossing(best);
        if (after >= inputBad && bestCount >= inputBad && !crossingRemoved && !r) return false;
        isl.Normalize(best);
        return accept(best);
    }
    if (lscmProduced && (lscmBad < inputBad || (lscmBad == inputBad && inputCrossing && !lscmCrossing)))
        return accept(lscmCandidate);
    if (tutteOk) {
        if (isl.Degenerate(tutteCandidate)) return false;
        if (tutteBad < inputBad || (tutteBad == inputBad && inputCrossing && !tutteCrossing))
            return accept(tutteCandidate);
    }
    return false;
}

}  // namespace BijectiveUntangler
