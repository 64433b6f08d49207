// Checks of the GPU-settled start before the iteration takes it: Tutte
// islands that came out as a degenerate circle restart from a CPU
// free-boundary LSCM; queued islands are tested for defective triangles
// and boundary crossings; failing islands go through the patch repair, a
// local Tutte rescue of what stays flipped and one fall-back GPU step. The
// session's UVs follow every change of the layout.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_tier3_gpu.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "core/solvers/slim/slim_tier3_patch.h"
#include "core/solvers/untangle/bijective_untangler.h"

using namespace slim_tier3;

namespace {

using State = SlimOptimizer::Tier3FineState;

// Per repaired island: triangles whose doubled area is not finite or not
// positive, and whether every wedge is finite.
void CountIslandFlips(const State& s, uint32_t I, const std::vector<uint8_t>& repaired, const std::vector<double>& u,
                      const std::vector<double>& v, std::vector<uint32_t>& flips, std::vector<uint8_t>& finite) {
    const uint32_t W = s.wedgeCount;
    // Both outputs get one entry per island. Islands outside the repaired set keep 0 flips and
    // finite = 1, so a caller has to test repaired before reading anything into them.
    flips.assign(I, 0);
    finite.assign(I, 1);
    for (uint32_t t = 0; t < s.faceCount; ++t) {
        const uint32_t a = s.faceWedge0[t], b = s.faceWedge1[t], c = s.faceWedge2[t];
        if (a >= W || b >= W || c >= W) continue;
        const uint32_t i = s.wedgeIsland[a];
        if (i >= I || !repaired[i]) continue;
        const double d = (u[b] - u[a]) * (v[c] - v[a]) - (v[b] - v[a]) * (u[c] - u[a]);
        // Zero area counts as a flip along with negative area and NaN. With corners (0,0), (1,0),
        // (2,0) d is 0 and the triangle is counted; with (0,0), (1,0), (0,1) d is 1 and it is not.
        if (!std::isfinite(d) || !(d > 0.0)) ++flips[i];
    }
    // Wedges are checked apart from the triangles, so a non-finite UV is also found on a wedge
    // that no counted triangle uses.
    for (uint32_t w = 0; w < W; ++w) {
        const uint32_t i = s.wedgeIsland[w];
        if (i < I && repaired[i] && (!std::isfinite(u[w]) || !std::isfinite(v[w]))) finite[i] = 0;
    }
}

}  // namespace

// Works on the host arrays only and returns true when at least one island was rewritten in gu and
// gv; the upload to a session is left to the caller. Each island is solved on a local copy, so one
// that is skipped or whose LSCM fails keeps its UVs.
bool slim_tier3::RestartDegenerateTutteIslands(State& s, IslandStartPlan& plan, std::vector<double>& gu,
                                               std::vector<double>& gv, const float* positions,
                                               uint32_t positionCount) {
    const uint32_t W = s.wedgeCount, F = s.faceCount, I = std::max(s.islandCount, 1u);
    bool restarted = false;
    for (uint32_t i = 0; i < I; ++i) {
        if (i >= plan.tutteStart.size() || !plan.tutteStart[i]) continue;
        std::vector<uint32_t> verts, tris;
        for (uint32_t w = 0; w < W; ++w)
            if (s.wedgeIsland[w] == i) verts.push_back(w);
        // Membership is decided by the first corner alone. A triangle whose other corners lie in
        // another island or out of range is caught by the lookup below, and the whole island is
        // then skipped.
        for (uint32_t t = 0; t < F; ++t)
            if (s.faceWedge0[t] < W && s.wedgeIsland[s.faceWedge0[t]] == i) tris.push_back(t);
        if (verts.size() < 4 || tris.empty()) continue;
        std::unordered_map<uint32_t, uint32_t> local;
        local.reserve(verts.size() * 2);
        for (uint32_t k = 0; k < verts.size(); ++k) local.emplace(verts[k], k);
        const uint32_t n = uint32_t(verts.size());
        BijectiveUntangler::Layout uv(n);
        std::vector<Eigen::Vector3d> X(n, Eigen::Vector3d::Zero());
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t w = verts[k];
            uv[k] = Eigen::Vector2d(gu[w], gv[w]);
            // A wedge without a vertex entry gets 0xFFFFFFFF, which can't be below positionCount,
            // so its rest position stays at the origin instead of being read out of bounds.
            const uint32_t mv = w < s.wedgeVertex.size() ? s.wedgeVertex[w] : 0xFFFFFFFFu;
            if (positions && mv < positionCount)
                X[k] = Eigen::Vector3d(positions[3ull * mv], positions[3ull * mv + 1], positions[3ull * mv + 2]);
        }
        std::vector<uint32_t> i0, i1, i2;
        std::vector<BijectiveUntangler::BoundaryEdge> edges;
        bool ok = true;
        for (uint32_t t : tris) {
            const auto a = local.find(s.faceWedge0[t]), b = local.find(s.faceWedge1[t]), c = local.find(s.faceWedge2[t]);
            if (a == local.end() || b == local.end() || c == local.end()) {
                ok = false;
                break;
            }
            i0.push_back(a->second);
            i1.push_back(b->second);
            i2.push_back(c->second);
            // All three directed edges of every triangle go in, so an edge shared by two triangles
            // is entered twice. This is the raw list that SanitizeBoundaryEdges receives, not yet
            // a boundary.
            edges.push_back({a->second, b->second});
            edges.push_back({b->second, c->second});
            edges.push_back({c->second, a->second});
        }
        if (!ok) continue;
        BijectiveUntangler::SanitizeBoundaryEdges(edges);
        if (!BijectiveUntangler::IsDegenerateTutteCircle(n, uv, X, edges)) continue;
        if (!BijectiveUntangler::ComputeFreeBoundaryLSCM(n, X, i0, i1, i2, edges, uv, true, true)) continue;
        for (uint32_t k = 0; k < n; ++k) {
            gu[verts[k]] = uv[k].x();
            gv[verts[k]] = uv[k].y();
        }
        // Marking the island as started makes VerifyGpuStartIslands treat it as queued, so the
        // restarted layout is tested like the others. The resize covers a plan whose flag array is
        // shorter than the island count.
        plan.gpuStarted.resize(I, 0);
        plan.gpuStarted[i] = 1;
        plan.anyGpuStart = true;
        restarted = true;
    }
    return restarted;
}

// Returns one flag per island, 1 for failed; islands that are not queued stay 0. The triangle test
// runs first, and only islands that pass it go on to the boundary test.
std::vector<uint8_t> slim_tier3::VerifyGpuStartIslands(const State& s, const IslandStartPlan& plan,
                                                       const std::vector<double>& gu, const std::vector<double>& gv) {
    const uint32_t W = s.wedgeCount, F = s.faceCount, I = std::max(s.islandCount, 1u);
    std::vector<uint8_t> fail(I, 0);
    auto queued = [&](uint32_t i) { return i < I && i < plan.gpuStarted.size() && plan.gpuStarted[i] != 0; };
    // The bounds start inverted, so an island without a finite wedge ends with umax < umin. Both
    // later uses of the bounds test for that.
    std::vector<double> umin(I, 1e300), umax(I, -1e300), vmin(I, 1e300), vmax(I, -1e300);
    for (uint32_t w = 0; w < W; ++w) {
        const uint32_t i = s.wedgeIsland[w];
        if (!queued(i) || !std::isfinite(gu[w]) || !std::isfinite(gv[w])) continue;
        umin[i] = std::min(umin[i], gu[w]);
        umax[i] = std::max(umax[i], gu[w]);
        vmin[i] = std::min(vmin[i], gv[w]);
        vmax[i] = std::max(vmax[i], gv[w]);
    }
    std::vector<double> tol(I, 1.0);
    for (uint32_t i = 0; i < I; ++i)
        if (queued(i) && umax[i] >= umin[i]) {
            // The squared larger extent gives the area test the scale of the island. For extents 4
            // by 2, tol is 16 and the limit below is 1.6e-13; for a unit island the fixed floor of
            // 2e-14 takes over from 1e-14.
            const double e = std::max(umax[i] - umin[i], vmax[i] - vmin[i]);
            tol[i] = std::max(e * e, 1e-12);
        }
    // Failure flags are only ever set: one byte store per island.
#pragma omp parallel for schedule(static) if (F >= 32768)
    for (int64_t ti = 0; ti < int64_t(F); ++ti) {
        const uint32_t t = uint32_t(ti), a = s.faceWedge0[t], b = s.faceWedge1[t], c = s.faceWedge2[t];
        if (a >= W || b >= W || c >= W) continue;
        const uint32_t i = s.wedgeIsland[a];
        if (!queued(i)) continue;
        const double d = (gu[b] - gu[a]) * (gv[c] - gv[a]) - (gv[b] - gv[a]) * (gu[c] - gu[a]);
        if (!(std::isfinite(d) && d > std::max(1e-14 * tol[i], 2e-14))) {
#pragma omp atomic write
            fail[i] = 1;
        }
    }
    std::vector<uint8_t> request(I, 0);
    bool anyLeft = false;
    for (uint32_t i = 0; i < I; ++i)
        if (queued(i) && !fail[i]) request[i] = anyLeft = 1;
    if (!anyLeft) return fail;
    const auto lists = Tier3IslandBoundaryLists(W, F, I, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(),
                                                s.wedgeIsland.data(), &request);
    std::vector<uint32_t> scratchA(16384), scratchB(16385);
    for (uint32_t i = 0; i < I; ++i) {
        // Islands skipped here keep their pass from the triangle test.
        if (!request[i] || i >= lists.size() || lists[i].size() < 4 || !(umax[i] >= umin[i])) continue;
        if (DetectIslandBoundaryCrossings(lists[i], W, gu, gv, umin[i], umax[i], vmin[i], vmax[i], scratchA, scratchB,
                                          nullptr) != 0)
            fail[i] = 1;
    }
    return fail;
}

// The result tells whether gu and gv could be brought up to date, not whether the islands are free
// of flips. It is true without a readback when no island was repaired or no counted flip is left.
bool slim_tier3::RepairGpuStartIslands(vesk_uv::compute::IUVComputeSession& session, State& s,
                                       const std::vector<uint8_t>& needsRepair, std::vector<double>& gu,
                                       std::vector<double>& gv, const float* positions, uint32_t positionCount,
                                       const vesk_uv::compute::ComputeSlimStepParams& fallbackStep, bool debugPrint) {
    const uint32_t W = s.wedgeCount, F = s.faceCount, I = std::max(s.islandCount, 1u);
    std::vector<uint8_t> fallback, repaired;
    if (positions && LocalPatchScaffoldRepair(W, F, I, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(),
                                              s.wedgeVertex.data(), positions, positionCount, s.wedgeIsland.data(),
                                              needsRepair, gu, gv, debugPrint, &fallback, nullptr, &repaired))
        session.SyncUVsToGpuF64(gu.data(), gv.data(), W, 1);
    // Without positions the patch repair is not called and this array is still empty; the resize
    // turns that into "nothing repaired".
    repaired.resize(I, 0);
    bool any = false;
    for (uint32_t i = 0; i < I; ++i) any = any || repaired[i] != 0;
    if (!any) return true;
    std::vector<uint32_t> oldFlips, newFlips;
    std::vector<uint8_t> oldFinite, newFinite;
    // This baseline is taken after the patch repair, so the Tutte rescue has to beat the repaired
    // layout.
    CountIslandFlips(s, I, repaired, gu, gv, oldFlips, oldFinite);

    // Local Tutte rescue: free the interior of five rings around what is
    // still flipped, everything else (boundaries, locked wedges) held.
    auto inRepaired = [&](uint32_t t) {
        const uint32_t a = s.faceWedge0[t];
        return a < W && s.wedgeIsland[a] < I && repaired[s.wedgeIsland[a]];
    };
    std::vector<uint8_t> reached(W, 0), boundary(W, 0);
    std::vector<std::pair<uint64_t, uint32_t>> keys;
    // Counts go in one slot late so that the running sum below turns them into row starts: counts
    // 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
    std::vector<uint32_t> vtOff(size_t(W) + 1, 0);
    for (uint32_t t = 0; t < F; ++t) {
        if (!inRepaired(t)) continue;
        const uint32_t c[3] = {s.faceWedge0[t], s.faceWedge1[t], s.faceWedge2[t]};
        if (c[1] >= W || c[2] >= W) continue;
        const double d = (gu[c[1]] - gu[c[0]]) * (gv[c[2]] - gv[c[0]]) - (gv[c[1]] - gv[c[0]]) * (gu[c[2]] - gu[c[0]]);
        // Slivers up to 1e-14 seed the rescue too, although CountIslandFlips counts only areas
        // that are not positive. An island with slivers but no counted flip can therefore be
        // solved but never accepted.
        if (!std::isfinite(d) || d <= 1e-14)
            for (uint32_t w : c) reached[w] = 1;
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = c[e], b = c[(e + 1) % 3];
            // The smaller wedge goes in the high half, so both directions of an edge share a key:
            // (5,2) and (2,5) both give 2 << 32 | 5.
            keys.push_back({(uint64_t(std::min(a, b)) << 32) | std::max(a, b), t});
        }
        for (uint32_t w : c) ++vtOff[w + 1];
    }
    std::sort(keys.begin(), keys.end());
    for (size_t a = 0; a < keys.size();) {
        size_t b = a + 1;
        while (b < keys.size() && keys[b].first == keys[a].first) ++b;
        // After sorting, equal keys are adjacent, and a run of one is an edge with a single
        // triangle. Both of its wedges are unpacked from the key and held as boundary.
        if (b - a == 1) {
            boundary[uint32_t(keys[a].first >> 32)] = 1;
            boundary[uint32_t(keys[a].first & 0xFFFFFFFFu)] = 1;
        }
        a = b;
    }
    for (uint32_t w = 0; w < W; ++w) vtOff[w + 1] += vtOff[w];
    // The cursors are a copy because filling advances them, while the ring growth below still
    // needs the row starts in vtOff.
    std::vector<uint32_t> vtList(vtOff[W]), cursor(vtOff.begin(), vtOff.end() - 1);
    for (uint32_t t = 0; t < F; ++t) {
        // This filter must accept the same triangles as the counting loop above, or the rows
        // overflow or keep unfilled slots.
        if (!inRepaired(t) || s.faceWedge1[t] >= W || s.faceWedge2[t] >= W) continue;
        for (uint32_t w : {s.faceWedge0[t], s.faceWedge1[t], s.faceWedge2[t]}) vtList[cursor[w]++] = t;
    }
    for (int pass = 0; pass < 5; ++pass) {
        // The reached set is listed before it grows, so each pass adds one ring. Growing it in
        // place would let a single pass run on through higher-numbered wedges.
        std::vector<uint32_t> listed;
        for (uint32_t w = 0; w < W; ++w)
            if (reached[w]) listed.push_back(w);
        for (uint32_t w : listed)
            for (uint32_t k = vtOff[w]; k < vtOff[w + 1]; ++k) {
                const uint32_t t = vtList[k];
                for (uint32_t x : {s.faceWedge0[t], s.faceWedge1[t], s.faceWedge2[t]})
                    if (x < W) reached[x] = 1;
            }
    }
    std::vector<uint8_t> pins(W, 3);
    bool anyFree = false;
    for (uint32_t w = 0; w < W; ++w) {
        const uint32_t i = s.wedgeIsland[w];
        // A wedge fixed on just one axis is held on both during the rescue.
        const bool locked = w < s.wedgeFixedAxes.size() && s.wedgeFixedAxes[w] != 0;
        if (i < I && repaired[i] && reached[w] && !boundary[w] && !locked) {
            pins[w] = 0;
            anyFree = true;
        }
    }
    if (anyFree && session.SolveMvcTutte(pins.data(), gu.data(), gv.data(), 1e-11, 80)) {
        std::vector<double> nu(W), nv(W);
        if (session.ReadbackUVsF64(nu.data(), nv.data(), W)) {
            CountIslandFlips(s, I, repaired, nu, nv, newFlips, newFinite);
            std::vector<uint8_t> accepted(I, 0);
            bool anyAccepted = false;
            for (uint32_t i = 0; i < I; ++i)
                if (repaired[i] && newFinite[i] && newFlips[i] < oldFlips[i]) {
                    accepted[i] = 1;
                    oldFlips[i] = newFlips[i];
                    anyAccepted = true;
                }
            if (anyAccepted)
                for (uint32_t w = 0; w < W; ++w)
                    if (s.wedgeIsland[w] < I && accepted[s.wedgeIsland[w]]) {
                        gu[w] = nu[w];
                        gv[w] = nv[w];
                    }
            // The upload is needed even when no island was accepted, since the session was solved
            // in place and must get back the host layout for the rejected islands.
            session.SyncUVsToGpuF64(gu.data(), gv.data(), W, 1);
        }
    }
    // The Tutte solve used its own pins; the session is given the wedges' real fixed axes and
    // targets before the fall-back step.
    const vesk_uv::compute::ComputeConstraintDesc cons{W, 0, s.wedgeFixedAxes.data(), s.wedgeTargetU.data(),
                                                       s.wedgeTargetV.data()};
    session.UpdateConstraints(cons);

    // One fall-back step for what still holds flips.
    bool stillFlipped = false;
    for (uint32_t i = 0; i < I; ++i) stillFlipped = stillFlipped || (repaired[i] && oldFlips[i] > 0);
    if (!stillFlipped) return true;
    vesk_uv::compute::ComputeSlimStepResult r{};
    const bool ok = session.SolveSLIM(fallbackStep, r);
    // A failed step is only logged; the readback below decides the return value. It refreshes gu
    // and gv for all wedges, not just those of repaired islands.
    if (!ok || r.success == 0) {
        std::fprintf(stderr, "[SLIM-GPU] Fallback SolveSLIM failed.\n");
        std::fflush(stderr);
    }
    return session.ReadbackUVsF64(gu.data(), gv.data(), W);
}
