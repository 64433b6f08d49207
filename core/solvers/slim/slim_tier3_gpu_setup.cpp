// GPU branch of the whole-selection set-up's last phase: island anchors, a
// compute session of the active backend, the upload of the tier-3 mesh, the
// start solves the island starts planned, the constraints and the settling
// steps. Only a missing session or a failed upload sends the set-up to the
// CPU; after the upload every failure leaves the last good layout in place.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/compute/compute_backend_manager.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_tier3_gpu.h"
#include "core/solvers/slim/slim_tier3_internal.h"

using namespace slim_tier3;
using vesk_uv::compute::ComputeSlimStepParams;
using vesk_uv::compute::ComputeSlimStepResult;

namespace {

// The settle calls of the start: a unit-weight call after a Tutte start and
// the main call with the solver's weights and the pre-heal pass.
ComputeSlimStepParams SettleParams(const SlimHyperparameters& p, bool unit, int iterations, double maxWeightCap) {
    ComputeSlimStepParams r = slim_tier3::SlimStepParamsFrom(p);
    r.max_iterations = iterations;
    r.axis_mode = 0;
    // The unit call sets all three weights to 1, so the solver's weight range has no effect on it.
    // The main call limits the upper weight: a maxWeight of 5000 becomes 1000 for settling, but
    // stays 5000 under the repair's cap of 10000.
    r.min_weight = unit ? 1.0 : p.minWeight;
    r.max_weight = unit ? 1.0 : std::min(p.maxWeight, maxWeightCap);
    r.defect_weight = unit ? 1.0 : p.tier3WeightCap;
    r.pre_heal = unit ? 0 : 1;
    r.step_cap = 1.0;
    return r;
}

// The layout into the float UVs; a wedge whose value is not finite keeps
// its float UV.
void ToFloat(SlimOptimizer::Tier3FineState& s, const std::vector<double>& u, const std::vector<double>& v) {
    const uint32_t W = s.wedgeCount;
#pragma omp parallel for schedule(static) if (W >= 16384)
    for (int64_t w = 0; w < int64_t(W); ++w) {
        // The test is made after narrowing, so a double such as 1e39, finite but beyond float
        // range, is skipped as well. Both coordinates are skipped together, which avoids mixing an
        // old u with a new v.
        if (!std::isfinite(float(u[size_t(w)])) || !std::isfinite(float(v[size_t(w)]))) continue;
        s.wedgeUf[size_t(w)] = float(u[size_t(w)]);
        s.wedgeVf[size_t(w)] = float(v[size_t(w)]);
    }
}

}  // namespace

// Finds each island's centroid from the float UVs, then picks the wedge nearest to it as the
// anchor. The result goes into the mesh descriptors, so it has to be ready before the upload.
void slim_tier3::ComputeTier3IslandAnchors(SlimOptimizer::Tier3FineState& s) {
    const uint32_t W = s.wedgeCount, I = std::max(s.islandCount, 1u);
    std::vector<double> su, sv, cnt;
    ChunkedIslandSums<3>(
        W, I, 4096, [&](uint32_t w) { return std::min(s.wedgeIsland[w], I - 1); },
        [&](uint32_t w, double* x) {
            x[0] = s.wedgeUf[w];
            x[1] = s.wedgeVf[w];
            x[2] = 1.0;
        },
        {&su, &sv, &cnt});
    // An island without wedges keeps centroid (0, 0) and anchor 0. Island indices beyond the count
    // are folded into the last island in both passes.
    s.islandCentroid.assign(I, {0.0, 0.0});
    s.islandAnchor.assign(I, 0u);
    for (uint32_t i = 0; i < I; ++i)
        if (cnt[i] > 0.0) s.islandCentroid[i] = {su[i] / cnt[i], sv[i] / cnt[i]};
    std::vector<double> best(I, std::numeric_limits<double>::infinity());
    for (uint32_t w = 0; w < W; ++w) {
        const uint32_t i = std::min(s.wedgeIsland[w], I - 1);
        const double du = double(s.wedgeUf[w]) - s.islandCentroid[i].first;
        const double dv = double(s.wedgeVf[w]) - s.islandCentroid[i].second;
        const double d = du * du + dv * dv;
        // The strict comparison over a serial loop lets the lowest wedge index win a tie, so the
        // choice is repeatable. A NaN distance compares false and cannot become the anchor.
        if (d < best[i]) {
            best[i] = d;
            s.islandAnchor[i] = w;
        }
    }
}

// Expects the real mesh to be in the session already. It solves the planned Tutte and LSCM starts,
// sends the constraints, settles the layout, checks it and writes it to the float UVs. There is no
// return value: a failed stage leads to the next fallback or leaves the float UVs from before it.
void slim_tier3::RunTier3GpuStartSolves(vesk_uv::compute::IUVComputeSession& session, SlimOptimizer::Tier3FineState& s,
                                        IslandStartPlan& plan, const SlimHyperparameters& p, const float* positions,
                                        uint32_t positionCount) {
    const uint32_t W = s.wedgeCount, F = s.faceCount, I = std::max(s.islandCount, 1u);
    // These resizes fill in defaults for entries the plan did not set and keep the others, so the
    // loops below can index by island and wedge without checks.
    plan.lscmStart.resize(I, 0);
    plan.tutteStart.resize(I, 0);
    plan.gpuStarted.resize(I, 0);
    plan.startTargetArea.resize(I, 0.0);
    plan.startCenter.resize(I, {0.5, 0.5});
    plan.startKind.resize(W, 0);
    plan.startU.resize(W, 0.0);
    plan.startV.resize(W, 0.0);
    std::vector<double> tutteU, tutteV;
    bool haveTutte = false, lscmSolved = false;

    // Hole-fan Tutte start on the augmented mesh.
    if (plan.anyTutteStart && !plan.holeFans.empty()) {
        HoleFanMesh m = BuildHoleFanMesh(s, plan);
        const uint32_t n = uint32_t(m.u.size());
        vesk_uv::compute::ComputeMeshDesc d{uint32_t(m.t0.size()), n, I, 0, m.t0.data(), m.t1.data(), m.t2.data(),
                                            m.r00.data(), m.r01.data(), m.r10.data(), m.r11.data(), m.area.data(),
                                            m.u.data(), m.v.data(), m.island.data(), s.islandAnchor.data()};
        std::vector<double> ru(W), rv(W);
        // The virtual wedges come after the W real ones, so reading back the first W values yields
        // just the real layout. If one link of this chain fails, haveTutte stays false and Tutte
        // is tried on the plain mesh instead.
        if (session.UploadMesh(d) && session.SolveMvcTutte(m.pinKind.data(), m.startU.data(), m.startV.data(), 1e-13, 120) &&
            session.ReadbackUVsF64(ru.data(), rv.data(), W)) {
            tutteU = std::move(ru);
            tutteV = std::move(rv);
            // Done before the real mesh is uploaded again, because that upload carries wedgeUf and
            // wedgeVf as its UVs.
            ToFloat(s, tutteU, tutteV);
            haveTutte = true;
        }
        // The real mesh goes back into the session.
        vesk_uv::compute::ComputeMeshDesc real{F, W, I, 0, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(),
                                               s.faceRestInv0.data(), s.faceRestInv1.data(), s.faceRestInv2.data(),
                                               s.faceRestInv3.data(), s.faceRestArea.data(), s.wedgeUf.data(),
                                               s.wedgeVf.data(), s.wedgeIsland.data(), s.islandAnchor.data()};
        // Runs whether or not the fan solve worked. The later solves pass arrays of W entries,
        // which would not fit the augmented mesh.
        session.UploadMesh(real);
    }

    // Start solves.
    bool toLscm = plan.anyLscmStart;  // plain LSCM with the plan's pins
    bool tutteOk = false;
    if (plan.anyTutteStart) {
        if (haveTutte) {
            // The upload just above carried float UVs; this puts the double-precision Tutte result
            // in their place.
            session.SyncUVsToGpuF64(tutteU.data(), tutteV.data(), W, 1);
            tutteOk = true;
        } else if (session.SolveMvcTutte(plan.startKind.data(), plan.startU.data(), plan.startV.data(), 1e-13, 120)) {
            // With no LSCM islands the Tutte layout is final and stays in the session, so a float
            // copy is enough. With both kinds, the doubles are needed as pin targets, and if they
            // cannot be read the plain LSCM solve takes over.
            if (!plan.anyLscmStart) {
                std::vector<float> fu(W), fv(W);
                if (session.ReadbackUVs(fu.data(), fv.data(), W)) {
                    s.wedgeUf = std::move(fu);
                    s.wedgeVf = std::move(fv);
                }
                toLscm = false;
            } else {
                tutteU.assign(W, 0.0);
                tutteV.assign(W, 0.0);
                tutteOk = session.ReadbackUVsF64(tutteU.data(), tutteV.data(), W);
            }
        }
        if (tutteOk) {
            // The mixed solve below replaces the plain one; running both would discard the Tutte
            // islands held here.
            toLscm = false;
            if (plan.anyLscmStart) {
                // The LSCM islands solve with every other island held at its
                // Tutte layout.
                std::vector<uint8_t> pins = plan.startKind;
                std::vector<double> u = plan.startU, v = plan.startV;
                for (uint32_t w = 0; w < W; ++w) {
                    const uint32_t i = s.wedgeIsland[w];
                    // LSCM islands keep the pins from the plan. Every wedge of the other islands
                    // is pinned at its Tutte position, so one solve over the whole mesh leaves
                    // them in place.
                    if (i < I && !plan.lscmStart[i]) {
                        pins[w] = 3;
                        u[w] = tutteU[w];
                        v[w] = tutteV[w];
                    }
                }
                lscmSolved = session.SolveLSCM(pins.data(), u.data(), v.data(), 1e-9, 120);
                // A failed LSCM solve may have changed the session's layout, so the Tutte result
                // is put back before settling.
                if (!lscmSolved) session.SyncUVsToGpuF64(tutteU.data(), tutteV.data(), W, 1);
            }
        }
    }
    if (toLscm) lscmSolved = session.SolveLSCM(plan.startKind.data(), plan.startU.data(), plan.startV.data(), 1e-9, 120);
    const vesk_uv::compute::ComputeConstraintDesc cons{W, 0, s.wedgeFixedAxes.data(), s.wedgeTargetU.data(),
                                                       s.wedgeTargetV.data()};
    // Sent after the start solves, which use their own pins, and before the settling steps, which
    // must respect the constraints. It also precedes the early return, so the session has them on
    // every path.
    session.UpdateConstraints(cons);

    // Settling.
    const bool started = lscmSolved || plan.anyTutteStart;
    // Nothing was started and nothing is queued for checking, so the float UVs stay as the plan
    // left them.
    if (!started && !plan.anyGpuStart && !plan.anyAcceptedWithFlips) return;
    std::vector<double> gu(W, 0.0), gv(W, 0.0);
    if (lscmSolved && session.ReadbackUVsF64(gu.data(), gv.data(), W)) {
        // LSCM islands back to the size, orientation and place planned.
        std::vector<double> sg(I, 0.0), ab(I, 0.0), cu(I, 0.0), cv(I, 0.0), cn(I, 0.0);
        auto lscmIsland = [&](uint32_t i) { return i < I && plan.lscmStart[i] != 0; };
        for (uint32_t t = 0; t < F; ++t) {
            const uint32_t a = s.faceWedge0[t], b = s.faceWedge1[t], c = s.faceWedge2[t];
            if (a >= W || b >= W || c >= W || !lscmIsland(s.wedgeIsland[a])) continue;
            // Signed UV area of the triangle, half the cross product of two edges. Summed per
            // island beside its absolute value, it shows whether the triangles agree in
            // orientation or cancel each other out.
            const double ar = 0.5 * ((gu[b] - gu[a]) * (gv[c] - gv[a]) - (gv[b] - gv[a]) * (gu[c] - gu[a]));
            sg[s.wedgeIsland[a]] += ar;
            ab[s.wedgeIsland[a]] += std::abs(ar);
        }
        for (uint32_t w = 0; w < W; ++w) {
            const uint32_t i = s.wedgeIsland[w];
            if (!lscmIsland(i) || !std::isfinite(gu[w]) || !std::isfinite(gv[w])) continue;
            cu[i] += gu[w];
            cv[i] += gv[w];
            cn[i] += 1.0;
        }
        std::vector<double> scale(I, 1.0), sign(I, 1.0);
        std::vector<uint8_t> moves(I, 0);
        for (uint32_t i = 0; i < I; ++i) {
            const double T = plan.startTargetArea[i];
            // Written as a negated comparison so that a NaN target area is rejected too. Such
            // islands keep the place and size the solve gave them.
            if (!lscmIsland(i) || cn[i] == 0.0 || !(T > 1e-12)) continue;
            cu[i] /= cn[i];
            cv[i] /= cn[i];
            const double e = std::max(T * 1e-6, 1e-10);
            sign[i] = sg[i] < 0.0 ? -1.0 : 1.0;
            // Orientation counts as clear when the signed area is at least 5 percent of the
            // absolute one. With a target of 2, a signed area of -0.5 and an absolute area of 1,
            // the scale is sqrt(2 / 0.5) = 2 and the sign -1.
            if (std::abs(sg[i]) > e && std::abs(sg[i]) >= 0.05 * ab[i]) {
                scale[i] = std::sqrt(T / std::abs(sg[i]));
                moves[i] = 1;
            } else {
                // Mixed orientation: sized by the absolute area and queued
                // for the verification.
                plan.gpuStarted[i] = 1;
                plan.anyGpuStart = true;
                if (ab[i] > e) {
                    // The cap of 1000 keeps a nearly collapsed island from being blown up. An
                    // island whose absolute area is below the threshold is queued for verification
                    // but not moved.
                    scale[i] = std::min(std::sqrt(T / ab[i]), 1000.0);
                    moves[i] = 1;
                }
            }
        }
#pragma omp parallel for schedule(static) if (W >= 16384)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi), i = s.wedgeIsland[w];
            if (i >= I || !moves[i]) continue;
            // The sign goes into u alone, so a reversed island is reflected rather than turned.
            // For a wedge 0.1 right of the centroid, scale 2, sign -1 and centre 0.5, the new u is
            // 0.5 - 0.2 = 0.3.
            gu[w] = std::fma((gu[w] - cu[i]) * scale[i], sign[i], plan.startCenter[i].first);
            gv[w] = std::fma(gv[w] - cv[i], scale[i], plan.startCenter[i].second);
        }
        session.SyncUVsToGpuF64(gu.data(), gv.data(), W, 1);
    }
    // A failed settle is reported on stderr and otherwise ignored; the checks that follow work on
    // whatever layout the session then returns.
    auto mainSettle = [&]() {
        ComputeSlimStepResult r{};
        const bool ok = session.SolveSLIM(SettleParams(p, false, 12, 1000.0), r);
        if (!ok || r.success == 0) {
            std::fprintf(stderr, "[SLIM-GPU] Post-LSCM/planar/Tutte SolveSLIM failed.\n");
            std::fflush(stderr);
        }
    };
    bool afterTutte = false;
    if (plan.anyTutteStart) {
        ComputeSlimStepResult r{};
        // After a Tutte start, eight steps with unit weights come first, and the weighted main
        // call continues from their layout.
        session.SolveSLIM(SettleParams(p, true, 8, 1.0), r);
        mainSettle();
        afterTutte = true;
    } else if (lscmSolved || plan.anyAcceptedWithFlips) {
        mainSettle();
    }
    // Checks of the settled start: restarts of degenerate Tutte circles,
    // then the verification and repair of the queued islands.
    bool current = false;  // gu, gv hold the session's layout
    if (afterTutte && session.ReadbackUVsF64(gu.data(), gv.data(), W)) {
        current = true;
        // Restarted islands change gu and gv, so the layout is uploaded and settled again. The
        // local copy is out of date after that, and clearing the flag makes the verification read
        // a new one.
        if (RestartDegenerateTutteIslands(s, plan, gu, gv, positions, positionCount)) {
            session.SyncUVsToGpuF64(gu.data(), gv.data(), W, 1);
            mainSettle();
            current = false;
        }
    }
    if (plan.anyGpuStart && (current || session.ReadbackUVsF64(gu.data(), gv.data(), W))) {
        const std::vector<uint8_t> failing = VerifyGpuStartIslands(s, plan, gu, gv);
        bool anyFail = false;
        for (uint8_t f : failing) anyFail = anyFail || f != 0;
        ComputeSlimStepParams fb = SettleParams(p, false, 6, 10000.0);
        // The float UVs are updated when no island failed or when the repair succeeded. Otherwise
        // they keep the values from before, and the function returns in both cases.
        if (!anyFail || RepairGpuStartIslands(session, s, failing, gu, gv, positions, positionCount, fb, p.debugLog))
            ToFloat(s, gu, gv);
        return;
    }
    if (current) {
        ToFloat(s, gu, gv);
        return;
    }
    if (started || plan.anyAcceptedWithFlips) {
        // Reached when no current copy is at hand, for example after an LSCM start with clear
        // orientation everywhere. If this last read fails, the float UVs stay as they are.
        if (session.ReadbackUVsF64(gu.data(), gv.data(), W)) ToFloat(s, gu, gv);
    }
}

// Returns false when no session can be had or the mesh upload fails, which sends the set-up to the
// CPU. Once the mesh is uploaded it returns true whatever the start solves achieve, since they
// report no status.
bool SlimOptimizer::InitializeTier3Gpu(const SharedMesh& mesh, IslandStartPlan& plan) {
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount, F = s.faceCount, I = std::max(s.islandCount, 1u);
    ComputeTier3IslandAnchors(s);

    // Session of the active backend.
    vesk_uv::compute::IUVComputeBackend* backend = vesk_uv::compute::ComputeBackendManager::Instance().GetActiveBackend();
    ResetCudaUploadState();
    // A session belongs to the backend that created it. After a switch of backend the old one is
    // destroyed and a new one made; with the same backend the existing session is reused.
    if (computeSession && backend && computeSession->GetBackendKind() != backend->GetKind()) DestroyCudaSession();
    if (!computeSession && backend && backend->IsAvailable()) computeSession = backend->CreateSession();
    if (!computeSession) return false;

    const vesk_uv::compute::ComputeMeshDesc d{F, W, I, 0, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(),
                                              s.faceRestInv0.data(), s.faceRestInv1.data(), s.faceRestInv2.data(),
                                              s.faceRestInv3.data(), s.faceRestArea.data(), s.wedgeUf.data(),
                                              s.wedgeVf.data(), s.wedgeIsland.data(), s.islandAnchor.data()};
    if (!computeSession->UploadMesh(d)) {
        std::fprintf(stderr, "[SLIM-GPU] ComputeBackend UploadMesh failed; falling back to CPU Tier 3.\n");
        std::fflush(stderr);
        DestroyCudaSession();
        return false;
    }
    // Bounded by both the vertex count and the number of complete xyz triples. With V = 100 and
    // 270 floats the count is 90, so position reads stay inside the array.
    const uint32_t positionCount = mesh.positions ? uint32_t(std::min<size_t>(mesh.V, mesh.positions->size() / 3)) : 0;
    RunTier3GpuStartSolves(*computeSession, s, plan, params, mesh.positions ? mesh.positions->data() : nullptr,
                           positionCount);

    gpuTier3Active = true;
    // The start solves have already sent the constraint arrays. Recording the manager's present
    // version as well keeps the first iteration from sending them again.
    gpuConstraintsDirty = false;
    gpuConstraintsVersion = constraints ? constraints->version : 0;
    // Lets the first IterateTier3Gpu call go on from the session's own layout instead of averaging
    // the span over it.
    s.workingUVsCurrent = true;
    s.csrPatternBuilt = false;
    s.wedgeUd.clear();
    s.wedgeVd.clear();
    // The wedge-to-triangle map serves the sync repair and the repair patch.
    slim_detail::BuildVertexTriCSR(W, F, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(),
                                   s.wedgeTriOffsets, s.wedgeTriEntries, F >= params.parallelMinTriangles);
    // A mesh without triangles still returns true, but leaves the optimizer marked as not
    // initialized.
    initialized = F != 0;
    return true;
}

// Predicts what BuildHoleFanMesh adds for a loop of n wedges, and must follow the same ring rule.
// For n = 10 one ring gives 5 wedges and 15 triangles, and closing the remaining 5 adds 1 wedge
// and 5 triangles: 6 and 20 in total.
void slim_tier3::CountHoleFan(uint32_t n, uint32_t& wedges, uint32_t& triangles) {
    wedges = triangles = 0;
    if (n < 3) return;
    while (n >= 7) {
        const uint32_t m = (n + 1) / 2;
        triangles += n + m;
        wedges += m;
        n = m;
    }
    triangles += n;
    wedges += 1;
}

// Copies the real mesh and fills each planned hole with virtual wedges and triangles. The real
// entries keep their indices at the front, so a solve on the result can be read back by taking the
// first W wedges.
slim_tier3::HoleFanMesh slim_tier3::BuildHoleFanMesh(const SlimOptimizer::Tier3FineState& s, const IslandStartPlan& plan) {
    HoleFanMesh m;
    const uint32_t W = s.wedgeCount;
    uint32_t addW = 0, addT = 0;
    for (const VirtualHoleFan& h : plan.holeFans) {
        uint32_t a, b;
        CountHoleFan(uint32_t(h.holeLoop.size()), a, b);
        addW += a;
        addT += b;
    }
    m.t0 = s.faceWedge0;
    m.t1 = s.faceWedge1;
    m.t2 = s.faceWedge2;
    m.r00 = s.faceRestInv0;
    m.r01 = s.faceRestInv1;
    m.r10 = s.faceRestInv2;
    m.r11 = s.faceRestInv3;
    m.area = s.faceRestArea;
    for (auto* t : {&m.t0, &m.t1, &m.t2}) t->reserve(t->size() + addT);
    for (auto* t : {&m.r00, &m.r01, &m.r10, &m.r11, &m.area}) t->reserve(t->size() + addT);
    m.u.assign(s.wedgeUf.begin(), s.wedgeUf.begin() + W);
    m.v.assign(s.wedgeVf.begin(), s.wedgeVf.begin() + W);
    m.island.assign(s.wedgeIsland.begin(), s.wedgeIsland.begin() + W);
    m.pinKind = plan.startKind;
    m.startU = plan.startU;
    m.startV = plan.startV;
    // Brought to exactly W entries before anything is appended, so that the first virtual wedge
    // has index W in every per-wedge array.
    m.pinKind.resize(W, 0);
    m.startU.resize(W, 0.0);
    m.startV.resize(W, 0.0);
    for (auto* t : {&m.u, &m.v}) t->reserve(W + addW);
    m.island.reserve(W + addW);
    m.pinKind.reserve(W + addW);
    m.startU.reserve(W + addW);
    m.startV.reserve(W + addW);
    for (const VirtualHoleFan& h : plan.holeFans) {
        const uint32_t n0 = uint32_t(h.holeLoop.size());
        if (n0 < 3) continue;
        // The floor on the edge length keeps the division below finite when the rim has collapsed.
        const float L = std::max(h.meanEdgeLength, 0.0001f);
        const float inv = 1.0f / L;
        // Inverse rest matrix and area of an equilateral triangle with side L: -1/sqrt(3),
        // 2/sqrt(3) and sqrt(3)/4, scaled by L. For L = 2 the entries are 0.5, -0.289 and 0.577,
        // and the area is 1.732.
        const float r01 = -0.57735026f * inv, r11 = 1.1547005f * inv, ar = 0.4330127f * L * L;
        auto addWedge = [&]() {
            // The new index is taken before the pushes. Every per-wedge array must grow by one
            // here, or the indices of later wedges would no longer agree between arrays. Virtual
            // wedges start unpinned at the fan's centre.
            const uint32_t id = uint32_t(m.u.size());
            m.u.push_back(h.centerU);
            m.v.push_back(h.centerV);
            m.island.push_back(h.island);
            m.pinKind.push_back(0);
            m.startU.push_back(h.centerU);
            m.startV.push_back(h.centerV);
            ++m.virtualWedges;
            return id;
        };
        auto addTri = [&](uint32_t a, uint32_t b, uint32_t c) {
            m.t0.push_back(a);
            m.t1.push_back(b);
            m.t2.push_back(c);
            m.r00.push_back(inv);
            m.r01.push_back(r01);
            m.r10.push_back(0.0f);
            m.r11.push_back(r11);
            m.area.push_back(ar);
            ++m.virtualTriangles;
        };
        // The loop is walked backwards, so the fan triangles use each rim edge in the direction
        // opposite to holeLoop's order.
        std::vector<uint32_t> ring(h.holeLoop.rbegin(), h.holeLoop.rend());
        // While a ring has 7 or more wedges, an inner ring of half the size, rounded up, is joined
        // to it. This limits how many triangles meet at the closing wedge to six.
        while (ring.size() >= 7) {
            const uint32_t n = uint32_t(ring.size()), k1 = (n + 1) / 2;
            std::vector<uint32_t> inner(k1);
            for (uint32_t k = 0; k < k1; ++k) inner[k] = addWedge();
            for (uint32_t k = 0; k < k1; ++k) {
                const uint32_t c = inner[k], c2 = inner[(k + 1) % k1];
                // Each inner wedge normally covers two outer edges and the link to its neighbour,
                // three triangles in all. In an odd ring the last inner wedge has one outer edge
                // left and takes two: a ring of 7 gives 3 times 3 plus 2, which is 11.
                if (2 * k + 1 < n) {
                    addTri(ring[2 * k], ring[2 * k + 1], c);
                    addTri(ring[2 * k + 1], ring[(2 * k + 2) % n], c);
                    addTri(c, ring[(2 * k + 2) % n], c2);
                } else {
                    addTri(ring[2 * k], ring[0], c);
                    addTri(c, ring[0], c2);
                }
            }
            ring = std::move(inner);
        }
        // The remaining ring of 3 to 6 wedges is closed with one central wedge and one triangle
        // per edge; the modulo joins the last edge to the first wedge.
        const uint32_t z = addWedge(), n = uint32_t(ring.size());
        for (uint32_t k = 0; k < n; ++k) addTri(ring[k], ring[(k + 1) % n], z);
    }
    return m;
}
