// Grid solve of one island: an ARAP flattening whose global step is an
// anisotropic Laplacian per axis (edges along the backbone stiff in v, edges
// across it stiff in u) with the unrolled pins as Dirichlet conditions, then
// flip repair, an axis-alignment refinement, area scaling and placement.

#include <algorithm>

#include "core/solvers/straighten/straighten_solve_state.h"
#include "core/solvers/straighten/straighten_spatial.h"

namespace uv_ops {

namespace {

// Turns the pins of one island into its finished UVs. SolveStage4And5 builds one matrix per axis
// and factorises it once; after that the iterations change only rotations and right-hand sides,
// which is what makes each global step cheap. Data alternates between outputUV, from which the
// local step reads rotations, and the rotation lists in GridSolveState, from which the global step
// writes outputUV back. Flip counts then decide whether later refinements are accepted, and
// scaling and placement must come last but for the anchor correction, which measures its
// displacements from the placed result. The cosines are the angle limits for sorting edges as
// along or across the backbone.
constexpr double kCos22 = 0.9271838545667874;
constexpr double kCos74 = 0.27563735581699916;
constexpr double kCos76 = 0.24192189559966767;

using Triplets = std::vector<Eigen::Triplet<double, int>>;

// The solver keeps the factor, so later solves need only back-substitution. False means no solve
// may be made with it.
bool Factorise(LdltSolver& solver, const SparseMat& A) {
    solver.analyzePattern(A);
    if (solver.info() != Eigen::Success) return false;
    solver.factorize(A);
    return solver.info() == Eigen::Success;
}

}  // namespace

// Fill triangles are not counted, so flips among them have no say in the tests that compare these
// counts.
uint32_t CountInvertedTriangles(const IslandWorkMesh& mesh, const std::vector<Vec2d>& uv) {
    uint32_t n = 0;
    for (const WorkTri& t : mesh.triangles)
        n += IsInverted(TriArea(uv[t.v[0]], uv[t.v[1]], uv[t.v[2]]), t.restArea) ? 1u : 0u;
    return n;
}

// Scaling comes before placement because the offset is measured on the scaled layout; in the other
// order the scale about the origin would move the island off its target again.
void ScaleAndPlaceSolvedIsland(IslandWorkMesh& mesh) {
    const uint32_t n = mesh.vertexCount;
    // Area scale to the input UV area.
    double A = 0.0;
    // Absolute areas are summed so that flipped triangles do not cancel upright ones and inflate
    // the scale.
    for (const WorkTri& t : mesh.triangles)
        A += std::fabs(TriArea(mesh.outputUV[t.v[0]], mesh.outputUV[t.v[1]], mesh.outputUV[t.v[2]]));
    double s = 1.0;
    if (mesh.areaUV > 1e-10 && A > 1e-10) {
        // The root turns an area ratio into a length ratio: a target area of 0.25 and a solved
        // area of 4 give s = 0.25.
        s = std::sqrt(mesh.areaUV / A);
        if (!std::isfinite(s) || s <= 1e-9) s = 1.0;
    }
    for (Vec2d& p : mesh.outputUV) p = {p[0] * s, p[1] * s};

    // Placement: the input's bounding-box centre, or the single anchor.
    auto boxCentre = [](const std::vector<Vec2d>& pts) {
        // NaN coordinates fail both comparisons and leave the box unchanged, and an empty list
        // gives the centre (0, 0).
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (const Vec2d& p : pts)
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], p[size_t(a)]);
                hi[a] = std::max(hi[a], p[size_t(a)]);
            }
        return Vec2d{(lo[0] + hi[0]) * 0.5, (lo[1] + hi[1]) * 0.5};
    };
    const Vec2d C = boxCentre(mesh.outputUV);
    const Vec2d target = mesh.uvUsable ? boxCentre(mesh.previousUV) : Vec2d{0.5, 0.5};
    Vec2d d = Sub(target, C);
    if (mesh.anchorCount == 1) {
        for (uint32_t v = 0; v < n; ++v)
            if (mesh.anchored[v]) {
                // One anchor fixes the translation exactly, so it overrides the box centres;
                // several anchors cannot all be met by a shift and are handled later by the
                // driver.
                d = Sub(mesh.previousUV[v], mesh.outputUV[v]);
                break;
            }
    }
    for (Vec2d& p : mesh.outputUV) p = {p[0] + d[0], p[1] + d[1]};
}

// Closed form of the weighted best fit in 2D: S sums UV edge times rest edge, and the angle is
// that of (S00 + S11, S10 - S01). A single rest edge (1, 0) seen as (0, 1) with weight 1 gives a =
// 0 and b = 0.5, hence a quarter turn. The result is a rotation and not a reflection, so flipped
// triangles are pulled back towards upright.
Rot2 LocalRotation(const WorkTri& t, const std::vector<Vec2d>& uv) {
    double S00 = 0, S01 = 0, S10 = 0, S11 = 0;
    for (int k = 0; k < 3; ++k) {
        const int i = k, j = (k + 1) % 3;
        const Vec2d dp = Sub(uv[t.v[i]], uv[t.v[j]]);
        const Vec2d dr = Sub(t.rest[i], t.rest[j]);
        const double w = t.weight[k];
        S00 += w * dp[0] * dr[0];
        S01 += w * dp[0] * dr[1];
        S10 += w * dp[1] * dr[0];
        S11 += w * dp[1] * dr[1];
    }
    const double a = 0.5 * (S00 + S11), b = 0.5 * (S10 - S01), h = std::hypot(a, b);
    // A triangle collapsed to a point in UV, or one with zero weights, has no preferred angle and
    // gets the identity.
    if (std::isfinite(h) && h > 1e-14) return RotationOf(a / h, b / h);
    return Identity2();
}

// Pinned vertices in `out` are left alone, so the caller must have them in place already. An axis
// whose factorisation or solve failed keeps its old coordinates.
void SolveGlobalStep(GridSolveState& st, bool solveV, std::vector<Vec2d>& out) {
    Eigen::VectorXd bu = st.uDirichlet, bv = st.vDirichlet;
    auto addList = [&](const std::vector<WorkTri>& tris, const std::vector<Rot2>& rots) {
        for (size_t ti = 0; ti < tris.size(); ++ti) {
            const WorkTri& t = tris[ti];
            const Rot2& R = rots[ti];
            for (int k = 0; k < 3; ++k) {
                const int i = k, j = (k + 1) % 3;
                const Vec2d q0 = Apply(R, Sub(t.rest[i], t.rest[j]));
                const Vec2d q = {t.weight[k] * q0[0], t.weight[k] * q0[1]};
                const int32_t I = st.solveIndex[t.v[i]], J = st.solveIndex[t.v[j]];
                if (I >= 0) {
                    bu[I] += q[0];
                    bv[I] += q[1];
                }
                if (J >= 0) {
                    bu[J] -= q[0];
                    bv[J] -= q[1];
                }
            }
        }
    };
    addList(st.mesh.triangles, st.mainRot);
    addList(st.mesh.fillTriangles, st.secondRot);
    auto solveAxis = [&](LdltSolver& solver, const Eigen::VectorXd& rhs, int axis) {
        const Eigen::VectorXd x = solver.solve(rhs);
        if (solver.info() != Eigen::Success) return;
        for (uint32_t k = 0; k < st.FreeCount(); ++k)
            if (std::isfinite(x[k])) out[st.freeList[k]][size_t(axis)] = x[k];
    };
    if (st.uOk) solveAxis(st.uSolver, bu, 0);
    if (solveV && st.vOk) solveAxis(st.vSolver, bv, 1);
}

// False is returned when neither axis can be factorised; outputUV then holds pins and zeros, and
// stats is untouched. Otherwise the two flip counts are added to stats, so totals can build up
// over several islands.
bool SolveStage4And5(IslandWorkMesh& mesh, const BackbonePlan& plan, const PinState& pins,
                     const TrimAlignConfig& config, TrimAlignStats& stats) {
    const uint32_t n = mesh.vertexCount;
    GridSolveState st(mesh, plan, pins);
    // 1. Variables.
    mesh.outputUV.assign(n, Vec2d{0, 0});
    // solveIndex maps a vertex to its matrix row, with -1 for a pin, and freeList is the inverse;
    // the two must be filled together.
    st.solveIndex.assign(n, -1);
    for (uint32_t v = 0; v < n; ++v) {
        if (pins.pinned[v]) {
            mesh.outputUV[v] = pins.pinUV[v];
        } else {
            st.solveIndex[v] = int32_t(st.freeList.size());
            st.freeList.push_back(v);
        }
    }
    const uint32_t m = st.FreeCount();
    const std::vector<uint32_t>& bb = plan.backbone;
    const size_t k = bb.size();

    // 2. Backbone end fans.
    if (k >= 2) {
        // Triangles round a crowded backbone end run in many directions, so their edges are kept
        // out of the classification below.
        for (WorkTri& t : mesh.triangles)
            for (uint32_t v : t.v)
                if ((v == bb.front() || v == bb.back()) && mesh.vertexTriangles[v].size() > 4) t.backboneEndFan = 1;
    }

    // 3. Edge classification against the nearest backbone segment.
    const size_t E = mesh.edges.size();
    std::vector<double> crossW(E, 0.0), parallelW(E, 0.0);
    if (mesh.uvUsable && k >= 2 && E > 0) {
        const double W = mesh.stripWidth;
        // Only segments whose 3D midpoint lies near the edge can win.
        const bool pruned = W > 1e-6;
        // The cell size must not fall below the radius tested in the loop, or the query would miss
        // segments that could win.
        BoxHash3 mids(2.8 * W);
        std::vector<uint32_t> all, near;
        for (size_t s = 0; s + 1 < k; ++s) {
            const Vec3d& B0 = mesh.positions[bb[s]];
            const Vec3d& B1 = mesh.positions[bb[s + 1]];
            if (pruned) mids.Insert(uint32_t(s), Vec3d{(B0[0] + B1[0]) / 2, (B0[1] + B1[1]) / 2, (B0[2] + B1[2]) / 2});
            else all.push_back(uint32_t(s));
        }
        for (size_t ei = 0; ei < E; ++ei) {
            const WorkEdge& e = mesh.edges[ei];
            if (!e.polygonEdge || e.holeBoundary || e.cutChord || e.inCutRegion) continue;
            bool fan = false;
            for (uint32_t t : e.triangles) fan = fan || mesh.triangles[t].inCutRegion || mesh.triangles[t].backboneEndFan;
            if (fan) continue;
            const Vec2d d = Sub(mesh.layoutUV[e.b], mesh.layoutUV[e.a]);
            const double dl = Len(d);
            if (dl < 1e-10) continue;
            const Vec2d t = {d[0] / dl, d[1] / dl};
            const Vec2d M = {(mesh.layoutUV[e.a][0] + mesh.layoutUV[e.b][0]) / 2,
                             (mesh.layoutUV[e.a][1] + mesh.layoutUV[e.b][1]) / 2};
            const Vec3d& Ga = mesh.positions[e.a];
            const Vec3d& Gb = mesh.positions[e.b];
            const Vec3d N = {(Ga[0] + Gb[0]) / 2, (Ga[1] + Gb[1]) / 2, (Ga[2] + Gb[2]) / 2};
            // The u axis stands in as the direction when no segment passes the distance test.
            Vec2d a{1, 0};
            size_t win = 0;
            double best = 1e300;
            if (pruned) mids.Query(N, near);
            for (uint32_t s : pruned ? near : all) {
                const Vec3d& B0 = mesh.positions[bb[s]];
                const Vec3d& B1 = mesh.positions[bb[s + 1]];
                // The query returns whole cells, whose corners reach beyond the radius, so the
                // exact distance is still checked.
                if (W > 1e-6) {
                    const Vec3d mid = {(B0[0] + B1[0]) / 2, (B0[1] + B1[1]) / 2, (B0[2] + B1[2]) / 2};
                    if (Len(Sub(mid, N)) > 2.8 * W) continue;
                }
                const double dist = SegmentDistance(M, mesh.layoutUV[bb[s]], mesh.layoutUV[bb[s + 1]], nullptr, nullptr);
                // The strict comparison keeps the lower segment index on a tie, which relies on
                // the candidates being in ascending order.
                if (dist < best) {
                    best = dist;
                    win = s;
                    const Vec2d sd = Sub(mesh.layoutUV[bb[s + 1]], mesh.layoutUV[bb[s]]);
                    const double sl = Len(sd);
                    if (sl > 1e-12) a = {sd[0] / sl, sd[1] / sl};
                }
            }
            const double c = std::fabs(Dot(t, a));
            // Within 22 degrees of the backbone an edge counts as parallel: weight 2 gains 0.3 in
            // the v system. At 74 degrees or more it may count as crossing, and anything between
            // gains nothing.
            if (c >= kCos22) {
                parallelW[ei] = 0.15 * e.weight;
            } else if (c <= kCos74) {
                const Vec3d g = Sub(Gb, Ga);
                const Vec3d sg = Sub(mesh.positions[bb[win + 1]], mesh.positions[bb[win]]);
                const double gl = Len(g), sl = Len(sg);
                // Crossing must hold in 3D as well, at 76 degrees or more, so that a skewed layout
                // alone cannot stiffen an edge. Edges or segments without length gain nothing.
                if (gl > 1e-10 && sl > 1e-10 && std::fabs(Dot(g, sg)) / (gl * sl) <= kCos76) crossW[ei] = 0.2 * e.weight;
            }
        }
    }

    // 4-5. Assembly and factorisation, with the unit-weight fallback.
    st.uDirichlet = Eigen::VectorXd::Zero(m);
    st.vDirichlet = Eigen::VectorXd::Zero(m);
    if (m > 0) {
        Triplets tu, tv;
        tu.reserve((E + mesh.fillEdges.size()) * 4 + m);
        tv.reserve((E + mesh.fillEdges.size()) * 4 + m);
        for (uint32_t i = 0; i < m; ++i) {
            // Without this term a part of the mesh with no path to a pin would leave the matrix
            // singular.
            tu.emplace_back(int(i), int(i), 1e-10);
            tv.emplace_back(int(i), int(i), 1e-10);
        }
        // A pinned end moves to the right-hand side: with g = 2 and a pin at 3, the free row gains
        // 2 on its diagonal and 6 in rhs, which alone solves to 3. Repeated entries are summed by
        // setFromTriplets.
        auto axisTerm = [&](Triplets& tr, Eigen::VectorXd& rhs, int axis, uint32_t i, uint32_t j, double g) {
            const int32_t I = st.solveIndex[i], J = st.solveIndex[j];
            if (I >= 0 && J >= 0) {
                tr.emplace_back(I, I, g);
                tr.emplace_back(J, J, g);
                tr.emplace_back(I, J, -g);
                tr.emplace_back(J, I, -g);
            } else if (I < 0 && J >= 0) {
                tr.emplace_back(J, J, g);
                rhs[J] += g * pins.pinUV[i][size_t(axis)];
            } else if (I >= 0 && J < 0) {
                tr.emplace_back(I, I, g);
                rhs[I] += g * pins.pinUV[j][size_t(axis)];
            }
        };
        for (size_t ei = 0; ei < E; ++ei) {
            const WorkEdge& e = mesh.edges[ei];
            if (e.cutChord || !(e.weight > 0)) continue;
            // The extra weight enters the matrix but not the rotated rest edges, so it pulls the
            // two ends together on that axis. With weight 1 and crossW 0.2, a right-hand side of
            // 0.12 settles at a u difference of 0.1 instead of 0.12.
            axisTerm(tu, st.uDirichlet, 0, e.a, e.b, e.weight + crossW[ei]);
            axisTerm(tv, st.vDirichlet, 1, e.a, e.b, e.weight + parallelW[ei]);
        }
        for (const FillEdge& f : mesh.fillEdges) {
            if (!(f.weight > 0)) continue;
            axisTerm(tu, st.uDirichlet, 0, f.a, f.b, f.weight);
            axisTerm(tv, st.vDirichlet, 1, f.a, f.b, f.weight);
        }
        SparseMat Au(m, m), Av(m, m);
        Au.setFromTriplets(tu.begin(), tu.end());
        Av.setFromTriplets(tv.begin(), tv.end());
        st.uOk = Factorise(st.uSolver, Au);
        st.vOk = Factorise(st.vSolver, Av);
        // One failure rebuilds both axes, so u and v stay on the same weights. The Dirichlet
        // vectors must be cleared, since they already hold pin terms scaled by the old weights.
        if (!st.uOk || !st.vOk) {
            Triplets tf;
            tf.reserve(E * 4 + m);
            st.uDirichlet.setZero();
            st.vDirichlet.setZero();
            for (uint32_t i = 0; i < m; ++i) tf.emplace_back(int(i), int(i), 1e-8);
            for (const WorkEdge& e : mesh.edges) {
                if (e.cutChord) continue;
                const int32_t I = st.solveIndex[e.a], J = st.solveIndex[e.b];
                if (I >= 0 && J >= 0) {
                    tf.emplace_back(I, I, 1.0);
                    tf.emplace_back(J, J, 1.0);
                    tf.emplace_back(I, J, -1.0);
                    tf.emplace_back(J, I, -1.0);
                } else if (I >= 0 || J >= 0) {
                    const int32_t F = I >= 0 ? I : J;
                    const uint32_t pinned = I >= 0 ? e.b : e.a;
                    tf.emplace_back(F, F, 1.0);
                    st.uDirichlet[F] += pins.pinUV[pinned][0];
                    st.vDirichlet[F] += pins.pinUV[pinned][1];
                }
            }
            SparseMat Af(m, m);
            Af.setFromTriplets(tf.begin(), tf.end());
            st.uOk = Factorise(st.uSolver, Af);
            st.vOk = Factorise(st.vSolver, Af);
        }
        // Without a usable factorisation the free vertices would collapse at
        // (0, 0); the island is left as it was instead.
        if (!st.uOk && !st.vOk) return false;
    }
    // Sized before the initial rotations are chosen, because those write by index; triangles they
    // do not reach keep the identity.
    st.mainRot.assign(mesh.triangles.size(), Identity2());
    st.secondRot.assign(mesh.fillTriangles.size(), Identity2());

    // 6. Initial rotations and the first global step.
    ChooseInitialRotations(st);

    // 7. ARAP iterations.
    const int N = config.arapIterations < 1 ? 1 : config.arapIterations;
    // The stopping tolerance follows the island's size: a principal length of 2 stops at moves
    // below 2e-6.
    const double tol = std::max(1e-5, mesh.principalLength) * 1e-6;
    std::vector<Vec2d> prev = mesh.outputUV;
    auto localStep = [&]() {
        for (size_t t = 0; t < mesh.triangles.size(); ++t) st.mainRot[t] = LocalRotation(mesh.triangles[t], mesh.outputUV);
        for (size_t t = 0; t < mesh.fillTriangles.size(); ++t)
            st.secondRot[t] = LocalRotation(mesh.fillTriangles[t], mesh.outputUV);
    };
    for (int q = 0;; ++q) {
        localStep();
        SolveGlobalStep(st, true, mesh.outputUV);
        double delta = 0.0;
        for (uint32_t v : st.freeList) {
            delta = std::max(delta, Len(Sub(mesh.outputUV[v], prev[v])));
            prev[v] = mesh.outputUV[v];
        }
        // Convergence is not accepted before the fourth round, while the limit N ends the loop at
        // any round, so N = 1 runs exactly once.
        if ((q >= 3 && delta < tol) || q + 1 == N) break;
    }

    // 8-9. Flips before, and their repair.
    const uint32_t F = CountInvertedTriangles(mesh, mesh.outputUV);
    // Counted before the repair and even when the repair is turned off.
    stats.flipsBefore += F;
    if (F > 0 && config.flipRepair) RunFlipRepairSchedule(mesh, pins);

    // 10. Axis-alignment refinement (u only).
    if (config.axisRefinement && m > 0 && st.uOk) {
        for (int pass = 0; pass < 4; ++pass) {
            localStep();
            std::vector<Vec2d> cand = mesh.outputUV;
            // With solveV false the candidate keeps its v values, so this pass can slide vertices
            // along u only.
            SolveGlobalStep(st, false, cand);
            if (!config.flipRepair) {
                mesh.outputUV = std::move(cand);
                continue;
            }
            const uint32_t F0 = CountInvertedTriangles(mesh, mesh.outputUV);
            bool accepted = false;
            // Tries the full step first and halves it until the flip count does not rise: u = 1
            // with candidate 2 at t = 0.25 becomes 1.25.
            for (double t : {1.0, 0.5, 0.25, 0.125}) {
                std::vector<Vec2d> blend = mesh.outputUV;
                for (uint32_t v : st.freeList) blend[v][0] = (1 - t) * mesh.outputUV[v][0] + t * cand[v][0];
                if (CountInvertedTriangles(mesh, blend) <= F0) {
                    mesh.outputUV = std::move(blend);
                    accepted = true;
                    break;
                }
            }
            // Nothing moved, so another pass would compute the same candidate and be refused
            // again.
            if (!accepted) break;
        }
    }

    // 11-12. Area scale and placement.
    ScaleAndPlaceSolvedIsland(mesh);
    // Non-finite results are left for the write-back to refuse the island.

    // 13. Several anchors: a harmonic displacement field that brings every
    // anchored vertex back to its old UV.
    if (mesh.anchorCount > 1 && mesh.anchorCount < n) {
        std::vector<int32_t> var(n, -1);
        std::vector<Vec2d> D(n, Vec2d{0, 0});
        int32_t nv = 0;
        for (uint32_t v = 0; v < n; ++v) {
            if (mesh.anchored[v]) {
                // The displacement must be taken before the anchor is overwritten on the next
                // line, or it would be zero.
                D[v] = Sub(mesh.previousUV[v], mesh.outputUV[v]);
                mesh.outputUV[v] = mesh.previousUV[v];
            } else {
                var[v] = nv++;
            }
        }
        if (nv > 0) {
            Triplets tr;
            tr.reserve(E * 4 + size_t(nv));
            Eigen::VectorXd bx = Eigen::VectorXd::Zero(nv), by = Eigen::VectorXd::Zero(nv);
            for (int32_t i = 0; i < nv; ++i) tr.emplace_back(i, i, 1e-8);
            for (const WorkEdge& e : mesh.edges) {
                if (e.cutChord) continue;
                // The floor keeps edges with zero or negative weight in the system, so the
                // displacement spreads across them and the matrix stays positive definite.
                const double w = std::max(e.weight, 0.001);
                const int32_t I = var[e.a], J = var[e.b];
                if (I >= 0 && J >= 0) {
                    tr.emplace_back(I, I, w);
                    tr.emplace_back(J, J, w);
                    tr.emplace_back(I, J, -w);
                    tr.emplace_back(J, I, -w);
                } else if (I >= 0 || J >= 0) {
                    const int32_t Fv = I >= 0 ? I : J;
                    const uint32_t anch = I >= 0 ? e.b : e.a;
                    tr.emplace_back(Fv, Fv, w);
                    bx[Fv] += w * D[anch][0];
                    by[Fv] += w * D[anch][1];
                }
            }
            SparseMat Ad(nv, nv);
            Ad.setFromTriplets(tr.begin(), tr.end());
            LdltSolver solver;
            // If the factorisation fails, the anchors still sit at their old UVs while the other
            // vertices keep the placed layout.
            if (Factorise(solver, Ad)) {
                const Eigen::VectorXd x = solver.solve(bx);
                const bool okx = solver.info() == Eigen::Success;
                const Eigen::VectorXd y = solver.solve(by);
                if (okx && solver.info() == Eigen::Success)
                    for (uint32_t v = 0; v < n; ++v) {
                        const int32_t i = var[v];
                        if (i >= 0 && std::isfinite(x[i]) && std::isfinite(y[i]))
                            mesh.outputUV[v] = {mesh.outputUV[v][0] + x[i], mesh.outputUV[v][1] + y[i]};
                    }
            }
        }
        for (uint32_t v = 0; v < n; ++v)
            if (mesh.anchored[v]) mesh.outputUV[v] = mesh.previousUV[v];
    }

    // 14. Flips after.
    stats.flipsAfter += CountInvertedTriangles(mesh, mesh.outputUV);
    return true;
}

}  // namespace uv_ops
