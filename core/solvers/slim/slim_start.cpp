// Flip-free start of one island: measure how bad the layout is and keep it
// (with a local repair), reflect it, heal small pockets, hand it to the
// untangler, or replace it by a planar projection of the island's 3D shape.

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "core/mesh/indexed_csr.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/untangle/bijective_untangler.h"

using namespace slim_detail;

namespace {

// Orientation tally of one layout. The three counts need not add up to the face count: Statistics
// leaves out some triangles when the rest data covers the faces. `mixed` means both signs occur,
// so no single reflection can put the layout right.
struct TriStats {
    uint32_t positive = 0, flipped = 0, degenerate = 0;
    bool mixed = false;
};

// Sorts triangles by signed UV area. Without a degenerate3D flag per face it hands the job to
// AnalyzeTriangles. Otherwise triangles that are flat in 3D or have a corner index out of range
// are left out of the counts, and a non-finite area counts as degenerate without entering the
// mean.
TriStats Statistics(const SlimOptimizer::Island& is) {
    const auto& T = is.tris;
    const size_t F = T.vert0.size(), V = is.positions.size();
    TriStats st;
    if (T.degenerate3D.size() != F) {
        const auto a = BijectiveUntangler::AnalyzeTriangles(is.positions, T.vert0, T.vert1, T.vert2);
        st.positive = a.positiveCount;
        st.flipped = a.negativeCount;
        st.degenerate = a.degenerateCount;
        st.mixed = a.mixedOrientation;
        return st;
    }
    std::vector<double> cr;
    std::vector<size_t> ids;
    double absSum = 0.0;
    for (size_t t = 0; t < F; ++t) {
        if (T.degenerate3D[t] || T.vert0[t] >= V || T.vert1[t] >= V || T.vert2[t] >= V) continue;
        const double c = DoubledArea(T, t, is.positions);
        if (!std::isfinite(c)) {
            ++st.degenerate;
            continue;
        }
        cr.push_back(c);
        absSum += 0.5 * std::abs(c);
    }
    const double m = absSum / double(std::max<size_t>(cr.size(), 1));
    // The threshold follows the island's mean triangle area, so the sorting does not depend on UV
    // scale, with an absolute floor. A mean area of 1e-4 gives 1e-17; a mean of 1e-8 would give
    // 1e-21, so the floor of 1e-20 holds.
    const double thr = std::max(1e-13 * m, 1e-20);
    for (double c : cr) {
        if (c > thr)
            ++st.positive;
        else if (c < -thr)
            ++st.flipped;
        else
            ++st.degenerate;
    }
    st.mixed = st.positive > 0 && st.flipped > 0;
    return st;
}

}  // namespace

// Picks a first step from the anchoring, the usability and the sign of the signed area, then walks
// a small state machine until a step returns. The steps share S, A, st, crossing and reflected, so
// a step that moves vertices has to bring up to date whatever the steps after it read. Islands of
// at most two vertices or without faces are left as they are.
void SlimOptimizer::EnsureBijectiveInitialEmbedding(Island& is, const SharedMesh& mesh,
                                                    std::span<const uint32_t> wlo, std::span<const uint32_t> wl) {
    const uint32_t V = static_cast<uint32_t>(is.positions.size());
    auto& T = is.tris;
    const size_t F = T.vert0.size();
    if (V <= 2 || F == 0) return;
    const SlimHyperparameters& p = params;
    const UVConstraintManager* M = constraints;
    const bool parVert = V >= p.parallelMinVertices;

    // Finds the first loop of the vertex's wedge through the offsets `wlo` into `wl`. Returns
    // false, with `loop` unset, when the wedge is unknown or empty. The index is widened before
    // the +1 so that the largest uint32 value cannot wrap to 0 and pass the bounds test.
    auto firstLoop = [&](uint32_t v, uint32_t& loop) {
        if (v >= is.vertexWedges.size()) return false;
        const uint32_t w = is.vertexWedges[v];
        if (static_cast<size_t>(w) + 1 >= wlo.size() || wlo[w] >= wlo[w + 1] || wlo[w] >= wl.size()) return false;
        loop = wl[wlo[w]];
        return true;
    };
    // Held loops are tested before the empty-constraints exit, so they count even where no
    // constraint is stored, and whatever `needType` says. `needType` matters for stored
    // constraints alone: with it set, one of type None does not count.
    auto cornerConstrained = [&](uint32_t loop, bool needType) {
        if (M == nullptr) return false;
        if (M->has_held_loops && loop < M->held_loop_mask.size() && M->held_loop_mask[loop]) return true;
        if (M->constraints.empty()) return false;
        const UVVertexConstraint* c = M->GetLoopConstraint(loop);
        return c != nullptr && (!needType || c->type != UVConstraintType::None);
    };
    // One constrained loop in the wedge is enough to constrain the vertex, since its loops share
    // one position here.
    auto vertexConstrained = [&](uint32_t v, bool needType) {
        if (M == nullptr || v >= is.vertexWedges.size()) return false;
        const uint32_t w = is.vertexWedges[v];
        if (static_cast<size_t>(w) + 1 >= wlo.size()) return false;
        for (uint32_t k = wlo[w]; k < wlo[w + 1] && k < wl.size(); ++k)
            if (cornerConstrained(wl[k], needType)) return true;
        return false;
    };

    double S = 0.0, A = 0.0;
    // S is the signed area sum and A the unsigned one, as the steps below use them: a reflection
    // negates S and leaves A alone, and |S| close to A means that nearly the whole layout faces
    // one way.
    IslandUVAreas(is, is.positions, false, S, A);
    // Usability is judged against the island's own extent, so that a valid
    // small island of a packed atlas is not mistaken for a collapsed one.
    const double ext = LayoutExtent(is.positions);
    const double ext2 = ext * ext;
    // With an extent of 0.1 (ext2 = 0.01), A must exceed 1e-7, and either |S| must exceed 1e-7 or
    // A 1e-6. The second way in keeps a layout whose positive and negative parts cancel in S but
    // which still covers real area.
    const bool usable = std::isfinite(A) && A > 1e-30 && A > 1e-5 * ext2 && (std::abs(S) > 1e-5 * ext2 || A > 1e-4 * ext2);

    // With keepAnchoredLayouts off the island counts as anchored without a scan. Otherwise one
    // boundary vertex that is pinned, held or under a typed constraint is enough; interior pins do
    // not count. An anchored island goes through MirrorTest, Planar, Orientation, Reflect and
    // Local at most, and so never reaches the pocket healing or the untangler.
    bool anchored = !p.keepAnchoredLayouts;
    if (!anchored)
        for (uint32_t v = 0; v < V && !anchored; ++v)
            if (is.onBoundary[v] && (is.pinned[v] || vertexConstrained(v, true))) anchored = true;

    // Comes before the crossing test and the checks for an empty edge list, so that they all judge
    // the same edges.
    BijectiveUntangler::SanitizeBoundaryEdges(is.boundaryEdges);
    TriStats st = Statistics(is);
    bool crossing = !is.boundaryEdges.empty() &&
                    BijectiveUntangler::HasBoundarySelfIntersections(is.positions, is.boundaryEdges, true);
    // Whether a reflection is remembered in is.mirrored with its axis or becomes the island's new
    // layout. `unmirror` has no say for anchored islands; `freshStart` rules out remembering for
    // both kinds.
    const bool keepMirror = anchored ? !p.freshStart : !(p.freshStart || p.unmirror);
    bool reflected = false;

    // Copies the local findings to the island. It measures nothing itself, so st and crossing must
    // be current when it is called.
    auto record = [&]() {
        is.boundaryCrossing = crossing;
        is.badTriangleCount = st.flipped + st.degenerate;
    };
    // A non-finite u adds 0 but still counts in the divisor, so the mean stays finite: 1, 3, 0 and
    // NaN give 4 / 4 = 1.
    auto meanUFloat = [&]() {
        double s = 0.0;
        for (const Vec2& q : is.positions) {
            const float u = static_cast<float>(q.x());
            s += std::isfinite(u) ? double(u) : 0.0;
        }
        return s / V;
    };
    // Gathers one 3D point per vertex through its first loop. A vertex whose loop or mesh index
    // cannot be resolved stays at the origin, so the array always has V entries.
    auto points3D = [&]() {
        std::vector<Eigen::Vector3d> pts(V, Eigen::Vector3d::Zero());
        for (uint32_t v = 0; v < V; ++v) {
            uint32_t loop;
            if (!firstLoop(v, loop) || !mesh.loop_verts || loop >= mesh.loop_verts->size()) continue;
            const int32_t vert = (*mesh.loop_verts)[loop];
            // The 64-bit factor matters: vertex 800,000,000 gives offset 2,400,000,000, past the
            // range of a 32-bit int.
            if (vert < 0 || !mesh.positions || 3ull * vert + 2 >= mesh.positions->size()) continue;
            const float* x = mesh.positions->data() + 3ull * vert;
            pts[v] = Eigen::Vector3d(x[0], x[1], x[2]);
        }
        return pts;
    };

    // The steps form no cycle: Planar leads to Orientation, Orientation to Local or Reflect,
    // Reflect to Local, and Local returns. So each step runs at most once per call, and a new
    // transition must keep it that way.
    enum class Step { MirrorTest, Pocket, Nine, Decide, Untangle, Orientation, Planar, Reflect, Local, Done };
    Step next = Step::Done;

    if (anchored) {
        // Both branches choose by the same rule: unusable goes to Planar, negative to MirrorTest,
        // the rest to Local. For an anchored island `freshStart` acts through keepMirror instead.
        if (!p.freshStart) {
            if (!usable) {
                record();
                next = Step::Planar;
            } else if (S < 0) {
                next = Step::MirrorTest;
            } else {
                record();
                next = Step::Local;
            }
        } else {
            if (usable && S < 0)
                next = Step::MirrorTest;
            else if (usable) {
                record();
                next = Step::Local;
            } else {
                record();
                next = Step::Planar;
            }
        }
    } else {
        if (p.freshStart) {
            if (usable && S < 0)
                next = Step::MirrorTest;
            else {
                record();
                next = Step::Decide;
            }
        } else if (usable && S < 0) {
            // A negative layout is tested for mirroring before the pocket step, because that step
            // demands a positive S.
            next = Step::MirrorTest;
        } else if (!usable) {
            record();
            next = Step::Nine;
        } else {
            next = Step::Pocket;
        }
    }
    const bool pocketApplies = usable && p.prehealPockets && !p.freshStart && !p.forceUntangle;

    while (next != Step::Done) {
        switch (next) {
            case Step::MirrorTest: {
                const double mean = meanUFloat();
                // Reflects when the net area is at least 85% negative, which means at least 92.5%
                // of the area is flipped, or when the triangles all face the wrong way. With 95
                // flipped against 5 upright, S = -90 and A = 100 pass; with 90 against 10, S = -80
                // fails.
                if (-S >= 0.85 * A || (!st.mixed && st.degenerate == 0)) {
                    // Reflects about u = mean: with a mean of 0.5, 0.2 becomes 0.8. A non-finite u
                    // is treated as 0, as in the mean, and lands on 2 * mean, so u is finite
                    // afterwards.
                    for (Vec2& q : is.positions)
                        q.x() = std::isfinite(q.x()) ? 2.0 * mean - q.x() : 2.0 * mean;
                    is.mirrored = keepMirror;
                    is.mirrorAxisU = mean;
                    // Reflected for good: the mesh must receive the new UVs
                    // even from a call that runs no iteration.
                    if (!keepMirror) CountRepairedStart();
                    // The triangle signs have swapped, so the counts are taken again. A and
                    // crossing stay valid, since a reflection keeps sizes and intersections.
                    st = Statistics(is);
                    S = -S;
                    reflected = true;
                }
                if (anchored) {
                    record();
                    // An anchored island that failed the test is still net negative, so Reflect
                    // turns it over anyway.
                    next = reflected ? Step::Local : Step::Reflect;
                } else {
                    next = pocketApplies ? Step::Pocket : Step::Nine;
                }
                break;
            }
            case Step::Pocket: {
                next = Step::Nine;
                if (!pocketApplies) break;
                // The healer stands last in the condition because it edits the positions; the
                // cheap tests must first show a mostly upright outline without crossings and with
                // something to heal.
                if (S > 0 && std::abs(S) >= 0.85 * A && !crossing && st.flipped + st.degenerate > 0 &&
                    BijectiveUntangler::PreHealLocalizedPockets(V, T.vert0, T.vert1, T.vert2, is.boundaryEdges,
                                                                is.positions, 2, 24)) {
                    st = Statistics(is);
                    CountRepairedStart();
                    is.badTriangleCount = st.flipped + st.degenerate;
                    is.boundaryCrossing = false;
                    crossing = false;
                    if (!reflected) is.mirrored = false;
                    next = p.autoUntangle ? Step::Decide : Step::Local;
                }
                break;
            }
            // Meeting point of the unanchored paths. It records the findings, then lets Decide
            // weigh the untangler if a setting allows it; otherwise a usable layout is kept and an
            // unusable one projected.
            case Step::Nine:
                record();
                if (p.autoUntangle || p.freshStart || p.forceUntangle)
                    next = Step::Decide;
                else
                    next = usable ? Step::Orientation : Step::Planar;
                break;
            case Step::Decide: {
                const bool clean = reflected && !crossing && st.degenerate == 0 && !st.mixed;
                // The limits grow with the island but have floors. At 1000 faces, more than 20
                // flipped or more than 50 bad triangles are heavy; at 200 faces the shares of 4
                // and 10 give way to 8 and 16.
                const bool heavy = st.flipped > std::max<uint32_t>(8, F / 50) ||
                                   st.flipped + st.degenerate > std::max<uint32_t>(16, F / 20);
                bool untangle;
                // The order of these tests matters: a fresh start, a forced run, an unusable
                // layout or a net negative one untangles at any size. The face limit after them
                // spares large islands just the runs that heavy damage or a crossing would ask
                // for.
                if (p.freshStart || p.forceUntangle || !usable)
                    untangle = true;
                else if (!(reflected && clean) && S < 0)
                    untangle = true;
                else if (F > 12288)
                    untangle = false;
                else
                    untangle = heavy || (st.flipped > 0 && crossing);
                if (!untangle) {
                    next = Step::Orientation;
                    break;
                }
                if (usable && S < 0) {
                    const double mean = meanUFloat();
                    for (Vec2& q : is.positions) q.x() = 2.0 * mean - q.x();
                    is.mirrored = keepMirror;
                    is.mirrorAxisU = mean;
                }
                next = Step::Untangle;
                break;
            }
            case Step::Untangle: {
                const std::vector<Eigen::Vector3d> pts = points3D();
                const bool clean = reflected && !crossing && st.degenerate == 0 && !st.mixed;
                bool doUntangle = false, success = false;
                // Lets a layout that has nothing wrong leave the whole method before the untangler
                // moves it, marked as processed.
                auto cleanCheck = [&]() {
                    if (st.flipped == 0 && st.degenerate == 0 && !crossing && (S > 0 || (reflected && clean))) {
                        is.startProcessed = true;
                        return true;
                    }
                    return false;
                };
                // An island without boundary edges gives the untangler no outline to work on, so
                // it is projected on a fresh start, kept if usable, and otherwise sent to Planar.
                if (is.boundaryEdges.empty()) {
                    if (p.freshStart) {
                        success = BijectiveUntangler::ComputeBestFitPlanarProjection(V, pts, T.vert0, T.vert1, T.vert2,
                                                                                     is.positions, usable, usable);
                    } else if (usable) {
                        if (cleanCheck()) return;
                        next = Step::Orientation;
                        break;
                    } else {
                        next = Step::Planar;
                        break;
                    }
                } else if (p.freshStart) {
                    doUntangle = true;
                } else if (BijectiveUntangler::IsDegenerateTutteCircle(V, is.positions, pts, is.boundaryEdges)) {
                    doUntangle = true;
                } else if (usable) {
                    if (cleanCheck()) return;
                    doUntangle = true;
                } else {
                    doUntangle = true;
                }
                if (doUntangle) {
                    BijectiveUntangler::UntangleConfig cfg;
                    // A setting of 10 runs 24 iterations and one of 100 runs 36; a fresh start
                    // runs none.
                    cfg.relaxIterations = p.freshStart ? 0 : std::clamp(p.untangleIterations, 24, 36);
                    cfg.barrierRoundIterations = 3;
                    cfg.barrierWeight = 0.0025;
                    cfg.scaffoldRadiusScale = 10.0;
                    cfg.countMirroredAsValid = false;
                    // An unusable layout has no size or place worth matching, so this and the next
                    // flag follow `usable`.
                    cfg.matchExistingLayout = usable;
                    cfg.keepExistingPlacement = usable;
                    cfg.startFromPlanarProjection = p.freshStart;
                    cfg.acceptBestCandidate = true;
                    cfg.fastMode = true;
                    success = BijectiveUntangler::UntangleAndRelaxScaffold(
                        V, pts, T.vert0, T.vert1, T.vert2, &T.restInv00, &T.restInv01, &T.restInv10, &T.restInv11,
                        &T.restArea, is.boundaryEdges, is.positions, cfg);
                }
                if (success) {
                    CountRepairedStart();
                    // The vertices have moved, so the centre is taken again; the mirror axis below
                    // is then set through it.
                    Vec2 c = Vec2::Zero();
                    for (const Vec2& q : is.positions) c += q;
                    is.centre = c / V;
                    is.mirrored = reflected && clean && !p.freshStart && keepMirror;
                    if (is.mirrored) is.mirrorAxisU = is.centre.x();
                    is.startProcessed = true;
                    // Measured afresh from the new positions and written straight to the island,
                    // because the return below skips record() and the steps that would use st.
                    const auto a = BijectiveUntangler::AnalyzeTriangles(is.positions, T.vert0, T.vert1, T.vert2);
                    is.badTriangleCount = a.negativeCount + a.degenerateCount;
                    is.boundaryCrossing = !is.boundaryEdges.empty() &&
                                          BijectiveUntangler::HasBoundarySelfIntersections(is.positions,
                                                                                            is.boundaryEdges, true);
                    return;
                }
                next = usable ? Step::Orientation : Step::Planar;
                break;
            }
            // A net area of exactly 0 counts as upright, so such an island is not reflected.
            case Step::Orientation:
                next = S >= 0 ? Step::Local : Step::Reflect;
                break;
            case Step::Planar: {
                is.startProcessed = true;
                const std::vector<Eigen::Vector3d> pts = points3D();
                Eigen::Vector3d c = Eigen::Vector3d::Zero();
                for (const auto& q : pts) c += q;
                c /= V;
                Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
                for (const auto& q : pts) cov += (q - c) * (q - c).transpose();
                // Eigen sorts the eigenvalues in increasing order, so column 2 is the direction of
                // greatest spread and column 1 the next. Column 0, the flattest direction, is the
                // one projected away.
                Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(cov);
                Eigen::Vector3d U = es.eigenvectors().col(2), W = es.eigenvectors().col(1);
                // Sums the face cross products, twice the area-weighted normal. The projected
                // signed area is half of n.dot(U x W), so a negative product means the chart would
                // come out mirrored, and turning W around prevents that.
                Eigen::Vector3d n = Eigen::Vector3d::Zero();
                for (size_t t = 0; t < F; ++t)
                    n += (pts[T.vert1[t]] - pts[T.vert0[t]]).cross(pts[T.vert2[t]] - pts[T.vert0[t]]);
                if (n.dot(U.cross(W)) < 0) W = -W;
                // A truly collapsed island keeps the size its neighbours have
                // in UV space rather than taking 3D units.
                const double scale = MeshUVTo3DScale();
                const double k = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
                for (uint32_t v = 0; v < V; ++v)
                    is.positions[v] = Vec2(k * (pts[v] - c).dot(U) + is.centre.x(), k * (pts[v] - c).dot(W) + is.centre.y());
                // Orientation decides by S, which until here described the layout just replaced.
                IslandUVAreas(is, is.positions, false, S, A);
                next = Step::Orientation;
                break;
            }
            case Step::Reflect: {
                is.startProcessed = true;
                double mean = 0.0;
                for (const Vec2& q : is.positions) mean += q.x();
                mean /= V;
                // Measured again because Planar may have replaced the layout since `usable` was
                // set. A mirror is remembered just for a layout that has real area now.
                const double ext2n = LayoutExtent(is.positions);
                const bool usableNow = std::isfinite(A) && A > 1e-30 && A > 1e-5 * ext2n * ext2n;
                if (usableNow && keepMirror) {
                    is.mirrored = true;
                    is.mirrorAxisU = mean;
                } else {
                    is.mirrored = false;
                    CountRepairedStart();
                }
                for (Vec2& q : is.positions) q.x() = 2.0 * mean - q.x();
                // Local is next and returns without recording, so the counts, the crossing and the
                // island's record are brought up to date here.
                S = -S;
                st = Statistics(is);
                crossing = !is.boundaryEdges.empty() &&
                           BijectiveUntangler::HasBoundarySelfIntersections(is.positions, is.boundaryEdges, true);
                record();
                next = Step::Local;
                break;
            }
            // Smooths the neighbourhood of inverted triangles and undoes the attempt if it does
            // not help. Boundary, pinned and constrained vertices never move, so the outline stays
            // as it was.
            case Step::Local: {
                const bool skipTest = T.degenerate3D.size() == F;
                auto bad = [&](size_t t) {
                    double j00, j01, j10, j11;
                    TriangleJacobian(T, t, is.positions, j00, j01, j10, j11);
                    const double det = j00 * j11 - j01 * j10;
                    // Written as a negation so that a NaN determinant counts as bad too.
                    return !(det > 0.0);
                };
                std::vector<uint8_t> frozen(V, 0), flag(V, 0);
                for (uint32_t v = 0; v < V; ++v)
                    frozen[v] = is.pinned[v] || is.onBoundary[v] || vertexConstrained(v, false);
                uint32_t firstBad = 0;
                for (size_t t = 0; t < F; ++t) {
                    if (skipTest && T.degenerate3D[t]) continue;
                    if (!bad(t)) continue;
                    ++firstBad;
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t v = Corner(T, t, c);
                        if (!frozen[v]) flag[v] = 1;
                    }
                }
                // Nothing to repair: the layout stays untouched and this step does not mark it as
                // processed.
                if (firstBad == 0) return;
                is.startProcessed = true;
                // Each vertex's ring (the two other corners of each of its
                // faces, in face order) in one array: a list of its own per
                // vertex made hundreds of thousands of small blocks on a big
                // island, whose allocator calls held up every other thread
                // drawing on the same heap, the UI thread's frames among them.
                std::vector<uint32_t> nbStart, nbList;
                // Six entries per face: three corners with two others each. Entry 15 is face 2,
                // slot 3: corner 1, whose neighbour is (1 + 1 + 1) % 3 = corner 0. A neighbour
                // across an edge shared by two faces is listed twice and so weighs double in the
                // mean below.
                vesk_uv::BuildIndexedCSRSerial(
                    uint64_t(F) * 6, V, [&](uint64_t i) { return Corner(T, size_t(i / 6), int(i % 6) / 2); },
                    [&](uint64_t i) {
                        const int c = int(i % 6) / 2;
                        return Corner(T, size_t(i / 6), (c + 1 + int(i % 2)) % 3);
                    },
                    nbStart, nbList);
                const auto ring = [&](uint32_t v) {
                    return std::span<const uint32_t>(nbList.data() + nbStart[v], nbStart[v + 1] - nbStart[v]);
                };
                // Reads `flag` and writes `grown`, so the region widens by exactly one ring;
                // growing in place could run on through the island in index order.
                std::vector<uint8_t> grown = flag;
                for (uint32_t v = 0; v < V; ++v)
                    if (flag[v])
                        for (uint32_t j : ring(v))
                            if (!frozen[j]) grown[j] = 1;
                const std::vector<Vec2> copy = is.positions;
                std::vector<Vec2> cur = is.positions, out(V);
                // Each sweep reads `cur` and writes `out`, so the result does not depend on the
                // thread count or the visiting order.
                for (int sweep = 0; sweep < 8; ++sweep) {
#pragma omp parallel for schedule(static) if (parVert)
                    for (int64_t v = 0; v < static_cast<int64_t>(V); ++v) {
                        const std::span<const uint32_t> r = ring(uint32_t(v));
                        if (!grown[v] || r.empty()) {
                            // Vertices at rest are copied as well, because after the swap `out` is
                            // the input of the next sweep.
                            out[v] = cur[v];
                            continue;
                        }
                        Vec2 m = Vec2::Zero();
                        for (uint32_t j : r) m += cur[j];
                        // Moves the vertex 65% of the way to its ring's mean. Were the mean to
                        // stand still, eight sweeps would leave 0.35^8, about 0.0002, of the
                        // distance.
                        out[v] = 0.35 * cur[v] + 0.65 * m / double(r.size());
                    }
                    cur.swap(out);
                }
                is.positions = cur;
                uint32_t after = 0;
                for (size_t t = 0; t < F; ++t) after += bad(t) ? 1 : 0;
                // A tie restores the copy as well: moving vertices without a gain is not worth it.
                if (!(after < firstBad)) is.positions = copy;
                return;
            }
            case Step::Done:
                break;
        }
    }
}
