// All high-poly islands of one unwrap flattened together on a compute
// session: one upload, one LSCM solve with two pins per island, a per-island
// check, a Tutte re-solve on a circle for the islands that fail it, an
// optional short SLIM step, and a unit-area write of every island.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "core/compute/compute_cancel.h"
#include "core/compute/uv_compute.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace {

// Lays the vertices and triangles of all islands end to end in shared arrays, so that one solver
// call serves them all and each island is found again by its first vertex and first triangle.
// Border edges, planar starts and pins stay in local indices and are offset when the shared arrays
// are used. The working layout wu, wv comes from the LSCM solve, falls back to the planar
// projection per island, and gives way to a circle-bounded layout only where that one passes its
// own check. Mesh UVs are written in the final loop, after the last return of false.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr double kInvSqrtPi = 0.5641895835477563;

// One island's slice of the shared arrays together with what is needed to judge and redo it. A
// triangleCount of 0 marks an island that takes no part, and the later loops pass over it.
struct BatchIsland {
    uint32_t islandId = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t firstTriangle = 0;
    uint32_t triangleCount = 0;
    uint32_t pinA = 0, pinB = 0;
    std::vector<double> positions;
    std::vector<double> planarU, planarV;
    BoundaryEdgeList boundaryEdges;
    bool needsResolve = false;
    bool lscmAccepted = false;
};

// A NaN fails the comparison too, so it counts as not finite.
inline bool Finite(double x) { return std::abs(x) <= 1.7976931348623157e308; }

}  // namespace

// Returns false when there is nothing to solve, the upload fails or a cancel is seen; the UVs are
// then as they were. True means that the batch ran through, not that each island got a layout:
// those with fewer than three wedges or without a usable triangle keep their old UVs.
bool UnwrapHighPolyIslandsBatchedGpu(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                     const std::vector<uint32_t>& islands,
                                     std::vector<uint32_t>& wedgeMap,
                                     vesk_uv::compute::IUVComputeSession* session,
                                     const SlimHyperparameters& settings) {
    using namespace vesk_uv::compute;
    if (islands.empty() || session == nullptr) return false;
    // wedgeMap is scratch space from mesh wedge to local index, with kNone for wedges outside the
    // current island. The caller's entries have to be kNone on entry, since local() relies on that
    // to turn foreign wedges away.
    if (wedgeMap.size() < hem.wedges.size()) wedgeMap.resize(hem.wedges.size(), kNone);
    size_t totalW = 0, totalF = 0;
    for (uint32_t id : islands) {
        totalW += hem.GetIslandWedges(id).size();
        totalF += hem.GetIslandFaces(id).size();
    }
    std::vector<uint32_t> t0, t1, t2;
    std::vector<float> ix00, ix01, ix10, ix11, area;
    t0.reserve(2 * totalF); t1.reserve(2 * totalF); t2.reserve(2 * totalF);
    ix00.reserve(2 * totalF); ix01.reserve(2 * totalF); ix10.reserve(2 * totalF); ix11.reserve(2 * totalF);
    area.reserve(2 * totalF);
    std::vector<double> startU, startV;
    std::vector<float> startUf, startVf;
    std::vector<uint32_t> vertIsland;
    std::vector<uint8_t> pins;
    startU.reserve(totalW); startV.reserve(totalW);
    std::vector<uint32_t> anchors(islands.size(), 0);
    std::vector<BatchIsland> recs(islands.size());
    const float* pos = mesh.positions ? mesh.positions->data() : nullptr;
    const uint64_t posCount = mesh.positions ? mesh.positions->size() : 0;

    for (size_t bi = 0; bi < islands.size(); ++bi) {
        BatchIsland& R = recs[bi];
        R.islandId = islands[bi];
        const std::vector<uint32_t>& wedges = hem.GetIslandWedges(R.islandId);
        const std::vector<uint32_t>& faces = hem.GetIslandFaces(R.islandId);
        if (wedges.size() < 3 || faces.empty()) continue;
        const uint32_t n = uint32_t(wedges.size());
        R.firstVertex = uint32_t(startU.size());
        R.vertexCount = n;
        R.firstTriangle = uint32_t(t0.size());
        R.positions.assign(3 * size_t(n), 0.0);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t w = wedges[k];
            if (w >= hem.wedges.size()) continue;
            // The local index is the position in the island's wedge list. The final write walks
            // the same list in the same order, so k has to keep this meaning throughout.
            wedgeMap[w] = k;
            const uint32_t vi = hem.wedges[w].vertex;
            // A vertex outside the position array sits at the origin, so that
            // positions and local indices stay in step.
            if (pos && vi != kNone && 3ull * vi + 2 < posCount)
                for (int d = 0; d < 3; ++d)
                    R.positions[3 * size_t(k) + d] = std::isfinite(pos[3ull * vi + d]) ? pos[3ull * vi + d] : 0.0;
        }
        auto local = [&](uint32_t he, uint32_t* out) {
            if (he >= hem.halfEdges.size()) return false;
            const uint32_t w = hem.halfEdges[he].wedge;
            if (w >= wedgeMap.size() || wedgeMap[w] == kNone || wedgeMap[w] >= n) return false;
            *out = wedgeMap[w];
            return true;
        };
        Eigen::Vector3d normal = Eigen::Vector3d::Zero();
        auto addTri = [&](uint32_t ha, uint32_t hb, uint32_t hc) {
            uint32_t a, b, c;
            // A corner that cannot be mapped, or two corners on one wedge, drops the triangle
            // before anything is appended, which keeps the parallel triangle arrays the same
            // length.
            if (!local(ha, &a) || !local(hb, &b) || !local(hc, &c) || a == b || b == c || a == c) return;
            const Eigen::Vector3d p0(&R.positions[3 * size_t(a)]), p1(&R.positions[3 * size_t(b)]),
                p2(&R.positions[3 * size_t(c)]);
            const Eigen::Vector3d e1 = p1 - p0, e2 = p2 - p0;
            // The cross product is twice the triangle's area long, so large triangles weigh more
            // in the summed normal that later decides which way the projection faces.
            normal += e1.cross(e2);
            const double l = std::max(e1.norm(), 1e-9);
            const double x2 = e1.dot(e2) / l;
            // The triangle is laid flat with its first side along x, giving corners (0,0), (l,0)
            // and (x2,y2). The floors on l, y2 and d keep a sliver from dividing by zero.
            const double y2 = std::sqrt(std::max(e2.squaredNorm() - x2 * x2, 1e-16));
            const double d = std::max(y2 * l, 1e-16);
            t0.push_back(R.firstVertex + a);
            t1.push_back(R.firstVertex + b);
            t2.push_back(R.firstVertex + c);
            // The four entries are the inverse of the matrix with columns (l,0) and (x2,y2). With
            // l = 2, x2 = 1 and y2 = 1, d is 2 and the entries are 0.5, -0.5, 0 and 1, with an
            // area of 1.
            ix00.push_back(float(y2 / d));
            ix01.push_back(float(-x2 / d));
            ix10.push_back(0.0f);
            ix11.push_back(float(l / d));
            area.push_back(float(d * 0.5));
        };
        ForEachIslandFace(
            mesh, hem, faces,
            [&](uint32_t h, uint32_t next) {
                uint32_t a, b;
                if (local(h, &a) && local(next, &b) && a != b) R.boundaryEdges.push_back({a, b});
            },
            addTri);
        // The entries go back to kNone before the next island, whose local() would otherwise
        // accept wedges of this one.
        for (uint32_t w : wedges)
            if (w < wedgeMap.size()) wedgeMap[w] = kNone;
        BijectiveUntangler::SanitizeBoundaryEdges(R.boundaryEdges);
        R.triangleCount = uint32_t(t0.size()) - R.firstTriangle;
        if (R.triangleCount == 0) {
            // None of this island's vertices has been appended yet, so the next island simply
            // starts at the same firstVertex.
            R.vertexCount = 0;
            continue;
        }
        // Planar projection, normalised to a unit box side at the origin.
        Eigen::Vector3d c = Eigen::Vector3d::Zero();
        for (uint32_t k = 0; k < n; ++k) c += Eigen::Vector3d(&R.positions[3 * size_t(k)]);
        c /= double(n);
        Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
        // Large islands are sampled: 10,000 vertices give a stride of 2 and 5,000 samples, enough
        // for the main directions. The centre above still uses every vertex.
        const uint32_t stride = n < 8192 ? 1u : std::max(1u, n / 4096);
        for (uint32_t k = 0; k < n; k += stride) {
            const Eigen::Vector3d d = Eigen::Vector3d(&R.positions[3 * size_t(k)]) - c;
            cov += d * d.transpose();
        }
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov, Eigen::ComputeEigenvectors);
        // Eigen returns the eigenvalues in increasing order, so column 2 is the direction of
        // greatest spread and column 1 the next; the flattest direction is projected away.
        Eigen::Vector3d au = eig.eigenvectors().col(2), av = eig.eigenvectors().col(1);
        if (!au.allFinite() || !av.allFinite()) {
            au = Eigen::Vector3d::UnitX();
            av = Eigen::Vector3d::UnitY();
        }
        // Turning one axis round makes the plane face the same way as the summed normal, so the
        // projection is not a mirror image of the surface.
        if (au.cross(av).dot(normal) < 0.0) av = -av;
        R.planarU.resize(n);
        R.planarV.resize(n);
        double mnU = 1e300, mxU = -1e300, mnV = 1e300, mxV = -1e300;
        for (uint32_t k = 0; k < n; ++k) {
            const Eigen::Vector3d d = Eigen::Vector3d(&R.positions[3 * size_t(k)]) - c;
            R.planarU[k] = d.dot(au);
            R.planarV[k] = d.dot(av);
            mnU = std::min(mnU, R.planarU[k]); mxU = std::max(mxU, R.planarU[k]);
            mnV = std::min(mnV, R.planarV[k]); mxV = std::max(mxV, R.planarV[k]);
        }
        // Both axes are divided by the longer side, which keeps the proportions: a 4 by 2
        // projection becomes 1 by 0.5, centred on the origin.
        const double side = std::max(std::max(mxU - mnU, mxV - mnV), 1e-9);
        const double cu = 0.5 * (mnU + mxU), cv = 0.5 * (mnV + mxV);
        for (uint32_t k = 0; k < n; ++k) {
            R.planarU[k] = (R.planarU[k] - cu) / side;
            R.planarV[k] = (R.planarV[k] - cv) / side;
        }
        // Pins.
        std::vector<uint32_t> cand;
        for (uint32_t k = 0; k < n; ++k)
            if (wedges[k] < hem.wedges.size() && hem.wedges[wedges[k]].onBoundary) cand.push_back(k);
        // A closed island has no border wedges to choose from, so all of its vertices become
        // candidates.
        if (cand.size() < 2) {
            cand.clear();
            for (uint32_t k = 0; k < n; ++k) cand.push_back(k);
        }
        // Looks at a spread of the candidates only: 5,000 of them give a step of 4 and 1,250
        // distance tests.
        const size_t s = std::max<size_t>(1, cand.size() / 1024);
        auto farthest = [&](uint32_t from) {
            uint32_t best = cand[0];
            double bestD = -1.0;
            for (size_t q = 0; q < cand.size(); q += s) {
                const double d = (Eigen::Vector3d(&R.positions[3 * size_t(cand[q])]) -
                                  Eigen::Vector3d(&R.positions[3 * size_t(from)])).squaredNorm();
                if (d > bestD) { bestD = d; best = cand[q]; }
            }
            return best;
        };
        // Two sweeps approximate the widest pair: the farthest point from an arbitrary start, then
        // the farthest from that one. Pins far apart matter because an LSCM layout is fixed only
        // up to a similarity, and the two pins set its scale and rotation.
        const uint32_t B = farthest(cand[0]);
        const uint32_t A = farthest(B);
        R.pinA = A;
        // Both sweeps end on the same vertex when the sampled candidates coincide. The next index
        // is taken instead, which differs because n is at least 3.
        R.pinB = A == B ? (A + 1) % n : B;
        anchors[bi] = R.firstVertex + R.pinA;
        for (uint32_t k = 0; k < n; ++k) {
            startU.push_back(R.planarU[k]);
            startV.push_back(R.planarV[k]);
            startUf.push_back(float(R.planarU[k]));
            startVf.push_back(float(R.planarV[k]));
            vertIsland.push_back(uint32_t(bi));
            // The start arrays, the island ids and the pin flags grow together here, one entry per
            // vertex, and only for islands with triangles.
            pins.push_back((k == R.pinA || k == R.pinB) ? 3 : 0);
        }
    }
    const uint32_t V = uint32_t(startU.size()), T = uint32_t(t0.size());
    if (T == 0 || V < 3) return false;
    ComputeMeshDesc desc{};
    desc.tri_count = T;
    desc.wedge_count = V;
    desc.island_count = uint32_t(islands.size());
    // The description holds bare pointers into the local vectors, so none of these may be resized
    // between here and the upload.
    desc.tri_v0 = t0.data(); desc.tri_v1 = t1.data(); desc.tri_v2 = t2.data();
    desc.tri_ix00 = ix00.data(); desc.tri_ix01 = ix01.data();
    desc.tri_ix10 = ix10.data(); desc.tri_ix11 = ix11.data();
    desc.tri_area = area.data();
    desc.wedge_u = startUf.data(); desc.wedge_v = startVf.data();
    desc.wedge_island = vertIsland.data();
    desc.island_anchor = anchors.data();
    // A job's cancel between the session's stages leaves the mesh as it was:
    // nothing is written before the last stage.
    if (ComputeCancelRequested("compute: flatten upload") || !session->UploadMesh(desc)) return false;

    std::vector<double> wu = startU, wv = startV;
    const bool lscmOk = session->SolveLSCM(pins.data(), startU.data(), startV.data(), 1e-6, 160) &&
                        session->ReadbackUVsF64(wu.data(), wv.data(), V);
    if (ComputeCancelRequested("compute: flatten solved")) return false;
    // A failed readback may have left wu and wv partly written, so both are reset to the planar
    // start for all islands.
    if (!lscmOk) { wu = startU; wv = startV; }

    // S is the signed area and A the sum of absolute areas. They agree up to sign when all
    // triangles face the same way, and folded parts pull S below A.
    auto islandAreas = [&](const BatchIsland& R, double* S, double* A) {
        double s = 0.0, a = 0.0;
        for (uint32_t t = R.firstTriangle; t < R.firstTriangle + R.triangleCount; ++t) {
            const double c = (wu[t1[t]] - wu[t0[t]]) * (wv[t2[t]] - wv[t0[t]]) -
                             (wv[t1[t]] - wv[t0[t]]) * (wu[t2[t]] - wu[t0[t]]);
            s += 0.5 * c;
            a += std::abs(0.5 * c);
        }
        *S = s;
        *A = a;
    };
    // Mirrors u if the island lies face down, scales it to a total absolute area of 1 (an A of 4
    // gives f = 0.5) and centres its box on the origin. The areas handed back are those from
    // before the scaling, with the sign of S dropped, so the caller judges the solver's own
    // result. Without a usable area the scale stays 1.
    auto normalise = [&](const BatchIsland& R, double* Sout, double* Aout) {
        double S, A;
        islandAreas(R, &S, &A);
        if (S < 0.0)
            for (uint32_t k = 0; k < R.vertexCount; ++k) wu[R.firstVertex + k] = -wu[R.firstVertex + k];
        const double f = (std::isfinite(A) && A > 1e-18) ? 1.0 / std::sqrt(A) : 1.0;
        double mnU = 1e300, mxU = -1e300, mnV = 1e300, mxV = -1e300;
        for (uint32_t k = 0; k < R.vertexCount; ++k) {
            const uint32_t i = R.firstVertex + k;
            wu[i] *= f;
            wv[i] *= f;
            mnU = std::min(mnU, wu[i]); mxU = std::max(mxU, wu[i]);
            mnV = std::min(mnV, wv[i]); mxV = std::max(mxV, wv[i]);
        }
        const double cu = 0.5 * (mnU + mxU), cv = 0.5 * (mnV + mxV);
        for (uint32_t k = 0; k < R.vertexCount; ++k) {
            wu[R.firstVertex + k] -= cu;
            wv[R.firstVertex + k] -= cv;
        }
        if (Sout) *Sout = std::abs(S);
        if (Aout) *Aout = A;
    };

    bool anyResolve = false;
    for (BatchIsland& R : recs) {
        if (R.triangleCount == 0 || R.vertexCount < 3) continue;
        bool kept = lscmOk;
        if (kept)
            for (uint32_t k = 0; k < R.vertexCount && kept; ++k)
                kept = Finite(wu[R.firstVertex + k]) && Finite(wv[R.firstVertex + k]);
        if (!kept)
            for (uint32_t k = 0; k < R.vertexCount; ++k) {
                wu[R.firstVertex + k] = R.planarU[k];
                wv[R.firstVertex + k] = R.planarV[k];
            }
        double S, A;
        normalise(R, &S, &A);
        // S >= 0.2 A tolerates some folding: with 0.6 of the area facing up and 0.4 facing down, S
        // is 0.2 of A and just passes. An island that fell back to its plane is not accepted,
        // however good that plane looks.
        R.lscmAccepted = kept && A > 1e-10 && S >= 0.2 * A;
        // An accepted island is solved again only if strict injectivity is asked for and its
        // border crosses itself. A rejected one is solved again whenever it has a border; without
        // one there is no loop to put on the circle, and it keeps its present layout.
        if (R.lscmAccepted)
            R.needsResolve = settings.strictInjectivity && !R.boundaryEdges.empty() &&
                             HasBoundarySelfCrossings(R.boundaryEdges, wu.data(), wv.data(), V, R.firstVertex);
        else
            R.needsResolve = !R.boundaryEdges.empty();
        anyResolve |= R.needsResolve;
    }

    if (anyResolve) {
        // All vertices start with the pin flag and their present position. Only islands with a
        // usable border loop lose the flag below, so the others enter the shared solve as fixed.
        std::vector<uint8_t> tpins(V, 3);
        std::vector<double> tu = wu, tv = wv;
        std::vector<uint8_t> resolved(recs.size(), 0);
        bool anyResolved = false;
        for (size_t bi = 0; bi < recs.size(); ++bi) {
            BatchIsland& R = recs[bi];
            if (!R.needsResolve) continue;
            const uint32_t n = R.vertexCount;
            std::vector<uint32_t> succ(n, kNone);
            std::vector<uint8_t> branch(n, 0), visited(n, 0);
            for (const auto& e : R.boundaryEdges) {
                if (e.first >= n || e.second >= n) continue;
                // Each border vertex keeps one successor. A second outgoing edge marks a branch,
                // where the way on would be ambiguous, and the walk below stops there.
                if (succ[e.first] == kNone) succ[e.first] = e.second;
                else branch[e.first] = 1;
            }
            std::vector<uint32_t> best;
            std::vector<double> bestLen;
            double bestTotal = -1.0;
            auto len3 = [&](uint32_t a, uint32_t b) {
                return (Eigen::Vector3d(&R.positions[3 * size_t(a)]) - Eigen::Vector3d(&R.positions[3 * size_t(b)])).norm();
            };
            for (const auto& e : R.boundaryEdges) {
                const uint32_t start = e.first;
                if (start >= n || visited[start] || succ[start] == kNone) continue;
                std::vector<uint32_t> loop;
                std::vector<double> lens;
                double total = 0.0;
                uint32_t cur = start;
                bool closed = false;
                while (true) {
                    // Each step marks a new vertex, so the walk ends even on a damaged border. It
                    // counts as a loop only when it returns to its own start.
                    if (visited[cur] || succ[cur] == kNone || branch[cur]) break;
                    visited[cur] = 1;
                    loop.push_back(cur);
                    const uint32_t nx = succ[cur];
                    lens.push_back(len3(cur, nx));
                    total += lens.back();
                    if (nx == start) { closed = true; break; }
                    cur = nx;
                }
                // The longest closed loop, measured on the 3D surface, becomes the outer border.
                // Shorter loops, such as holes, are left free inside the circle.
                if (closed && loop.size() >= 3 && total > bestTotal) {
                    best = loop;
                    bestLen = lens;
                    bestTotal = total;
                }
            }
            // Without a usable loop the island keeps its pin flags and its earlier layout.
            if (best.size() < 3) continue;
            for (uint32_t k = 0; k < n; ++k) {
                tpins[R.firstVertex + k] = 0;
                tu[R.firstVertex + k] = 0.0;
                tv[R.firstVertex + k] = 0.0;
            }
            const size_t m = best.size();
            const double L = bestTotal;
            const double minStep = L > 1e-12 ? std::max(L / double(m) * 1e-5, 1e-9) : 1e-5;
            std::vector<double> arc(m + 1, 0.0);
            // The minimum step keeps border vertices that coincide in 3D apart on the circle: with
            // L = 10 and 100 vertices it is 0.1 * 1e-5 = 1e-6.
            for (size_t k = 0; k < m; ++k) arc[k + 1] = arc[k] + std::max(bestLen[k], minStep);
            const double Ttot = std::max(arc[m], 1e-9);
            for (size_t k = 0; k < m; ++k) {
                // Angles follow the share of border length, so four equal sides land at 0, 90, 180
                // and 270 degrees. The radius 1/sqrt(pi) gives the circle an area of 1, the scale
                // normalise gave the other islands.
                const double th = 2.0 * M_PI * arc[k] / Ttot;
                const uint32_t i = R.firstVertex + best[k];
                tpins[i] = 3;
                tu[i] = std::cos(th) * kInvSqrtPi;
                tv[i] = std::sin(th) * kInvSqrtPi;
            }
            resolved[bi] = 1;
            anyResolved = true;
        }
        const bool tutteOk = anyResolved && session->SolveMvcTutte(tpins.data(), tu.data(), tv.data(), 1e-11, 120);
        if (ComputeCancelRequested("compute: flatten resolved")) return false;
        if (tutteOk) {
            if (!settings.strictInjectivity) {
                // Islands that were not solved again have all their vertices flagged, since the
                // step is meant for the new circle layouts alone.
                std::vector<uint8_t> frozen(V, 0);
                std::vector<float> zeros(V, 0.0f);
                for (size_t bi = 0; bi < recs.size(); ++bi)
                    if (!resolved[bi])
                        for (uint32_t k = 0; k < recs[bi].vertexCount; ++k) frozen[recs[bi].firstVertex + k] = 7;
                ComputeConstraintDesc cd{};
                cd.wedge_count = V;
                cd.pin_flags = frozen.data();
                cd.target_u = zeros.data();
                cd.target_v = zeros.data();
                session->UpdateConstraints(cd);
                ComputeSlimStepParams sp{};
                sp.max_iterations = 30;
                sp.axis_mode = 0;
                sp.min_weight = 1.0;
                sp.max_weight = 1.0;
                sp.defect_weight = 1.0;
                sp.prox_weight = settings.proximalWeight;
                sp.gauge_weight = settings.anchorWeight;
                sp.pin_weight = settings.boundaryGuardWeight;
                sp.flip_safety_factor = settings.maxStepFraction;
                sp.backtrack_factor = settings.lineSearchShrink;
                sp.max_line_search_trials = settings.maxLineSearchTrials;
                sp.min_det = settings.energyBarrier;
                sp.fcg_max_iterations = settings.mgMaxIterations;
                sp.fcg_tolerance = settings.solveTolerance;
                sp.rel_convergence_tol = settings.energyRelTolerance;
                sp.abs_convergence_tol = settings.absTolerance;
                sp.guard_boundary_crossings = settings.strictInjectivity ? 1 : 0;
                sp.pre_heal = 0;
                sp.schedule_flags = 0;
                sp.step_schedule = 1;
                sp.schedule_iteration_base = 0;
                sp.step_cap = 1.0;
                ComputeSlimStepResult sr{};
                session->SolveSLIM(sp, sr);
                if (ComputeCancelRequested("compute: flatten relaxed")) return false;
            }
            std::vector<double> ru(V, 0.0), rv(V, 0.0);
            // The new layout is read into separate arrays, so that an island failing a check below
            // still has its earlier one in wu and wv.
            if (session->ReadbackUVsF64(ru.data(), rv.data(), V)) {
                for (size_t bi = 0; bi < recs.size(); ++bi) {
                    if (!resolved[bi]) continue;
                    const BatchIsland& R = recs[bi];
                    bool ok = true;
                    for (uint32_t k = 0; k < R.vertexCount && ok; ++k)
                        ok = Finite(ru[R.firstVertex + k]) && Finite(rv[R.firstVertex + k]);
                    if (!ok) continue;
                    double S = 0.0;
                    for (uint32_t t = R.firstTriangle; t < R.firstTriangle + R.triangleCount; ++t)
                        S += 0.5 * ((ru[t1[t]] - ru[t0[t]]) * (rv[t2[t]] - rv[t0[t]]) -
                                    (rv[t1[t]] - rv[t0[t]]) * (ru[t2[t]] - ru[t0[t]]));
                    // The circle was laid out in border order, so a sound result has positive
                    // signed area. A mirrored or collapsed island, or a NaN, fails this
                    // comparison.
                    if (!(S > 1e-12)) continue;
                    for (uint32_t k = 0; k < R.vertexCount; ++k) {
                        wu[R.firstVertex + k] = ru[R.firstVertex + k];
                        wv[R.firstVertex + k] = rv[R.firstVertex + k];
                    }
                }
            }
        }
    }

    for (const BatchIsland& R : recs) {
        if (R.triangleCount == 0 || R.vertexCount < 3) continue;
        // Islands taken from the circle solve need this scaling and centring; for the others it
        // repeats what was done before and changes next to nothing.
        normalise(R, nullptr, nullptr);
        const std::vector<uint32_t>& wedges = hem.GetIslandWedges(R.islandId);
        for (uint32_t k = 0; k < R.vertexCount; ++k) {
            const uint32_t w = wedges[k];
            if (w >= hem.wedges.size()) continue;
            const double u = wu[R.firstVertex + k], v = wv[R.firstVertex + k];
            if (!Finite(u) || !Finite(v)) continue;
            // A wedge can stand for several face corners, and each gets the same UV so that the
            // island stays joined there. A vertex skipped above for a non-finite value leaves its
            // corners with their old UVs.
            ForEachWedgeCorner(hem, w, [&](uint64_t l) {
                if (2 * l + 1 >= mesh.uvs.size()) return;
                mesh.uvs[2 * l] = float(u);
                mesh.uvs[2 * l + 1] = float(v);
            });
        }
    }
    return true;
}
