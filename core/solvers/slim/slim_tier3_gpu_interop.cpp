// Ownership of the tier-3 compute session and its renderer bindings, and the
// copy of the session's UVs into the mesh. The copy first repairs triangles
// the new UVs would flip where the mesh had them valid, and never writes a
// non-finite UV.

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/compute/compute_backend_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_tier3_gpu.h"
#include "core/solvers/slim/slim_tier3_internal.h"

using namespace slim_tier3;

namespace {

// Share of the new UV kept in a blend with the mesh's UV. Descending order means the first
// accepted value departs least from the solver's result.
constexpr float kTaus[4] = {0.875f, 0.75f, 0.5f, 0.25f};

}  // namespace

// Returns the upload and binding state to its start but keeps the session object. Unbinding comes
// first because the recorded handles decide what has to be unbound.
void SlimOptimizer::ResetCudaUploadState() {
    if (computeSession) {
        if (boundDx12UVBuffer != nullptr || boundDx12Fence != nullptr) computeSession->UnbindDx12SharedUV();
        if (boundGLUVBuffer != 0) computeSession->UnbindGLSharedUV();
    }
    boundDx12UVBuffer = nullptr;
    boundGLUVBuffer = 0;
    boundDx12Fence = nullptr;
    fenceWaitValue = fenceSignalValue = 0;
    deferReadback = false;
    gpuUVsPending = false;
    gpuTier3Active = false;
    gpuConstraintsDirty = true;
    gpuConstraintsVersion = 0;
}

// The reset needs a live session to unbind from, so it runs before the release. Ownership is moved
// out first, so the member is already null while the session is being destroyed.
void SlimOptimizer::DestroyCudaSession() {
    ResetCudaUploadState();
    std::unique_ptr<vesk_uv::compute::IUVComputeSession> gone = std::move(computeSession);
    computeSession = nullptr;
    gone.reset();
}

// Lends out the session; ownership stays with the optimizer, so the pointer is good only until the
// session is destroyed or replaced. It can be null.
vesk_uv::compute::IUVComputeSession* SlimOptimizer::AcquireExternalCudaSession() {
    vesk_uv::compute::IUVComputeBackend* backend =
        vesk_uv::compute::ComputeBackendManager::Instance().GetActiveBackend();
    // Tested before anything is reset, so without a usable backend the optimizer keeps its state.
    if (backend == nullptr || !backend->IsAvailable()) return nullptr;
    // The borrower uploads its own mesh: the next Initialize starts afresh.
    ResetCudaUploadState();
    initialized = false;
    tier3.clear();
    // A session of the active backend's kind is reused; one of another kind is replaced.
    if (computeSession && computeSession->GetBackendKind() == backend->GetKind()) return computeSession.get();
    DestroyCudaSession();
    computeSession = backend->CreateSession();
    return computeSession.get();
}

// Needs an active tier-3 upload, because the wedge-to-loop tables passed along describe that mesh.
// A failed bind forgets the previous handle, and ScatterDx12UVs then refuses to run.
bool SlimOptimizer::BindDx12SharedUVBuffer(void* handle, uint64_t sizeBytes, uint32_t loopCount) {
    if (!gpuTier3Active || !computeSession || handle == nullptr || sizeBytes == 0 || loopCount == 0) return false;
    const uint32_t W = tier3.wedgeCount;
    // Offsets have one entry more than there are wedges, the last being the total: offsets 0, 2,
    // 3, 6 describe three wedges and need six loop entries.
    if (wedgeLoopOffsets.size() != size_t(W) + 1 || wedgeLoops.size() < wedgeLoopOffsets.back()) return false;
    const bool ok =
        computeSession->BindDx12SharedUV(handle, sizeBytes, loopCount, wedgeLoopOffsets.data(), wedgeLoops.data());
    boundDx12UVBuffer = ok ? handle : nullptr;
    return ok;
}

// Same contract as the DX12 variant; buffer name 0 means no buffer in OpenGL and doubles as the
// unbound mark.
bool SlimOptimizer::BindGLSharedUVBuffer(uint32_t buffer, uint64_t sizeBytes, uint32_t loopCount) {
    if (!gpuTier3Active || !computeSession || buffer == 0 || sizeBytes == 0 || loopCount == 0) return false;
    const uint32_t W = tier3.wedgeCount;
    if (wedgeLoopOffsets.size() != size_t(W) + 1 || wedgeLoops.size() < wedgeLoopOffsets.back()) return false;
    const bool ok =
        computeSession->BindGLSharedUV(buffer, sizeBytes, loopCount, wedgeLoopOffsets.data(), wedgeLoops.data());
    boundGLUVBuffer = ok ? buffer : 0;
    return ok;
}

bool SlimOptimizer::BindDx12SharedFence(void* fence) {
    if (!gpuTier3Active || !computeSession || fence == nullptr) return false;
    // Binding the fence already in use succeeds without another call to the session.
    if (fence == boundDx12Fence) return true;
    const bool ok = computeSession->BindDx12SharedFence(fence);
    boundDx12Fence = ok ? fence : nullptr;
    return ok;
}

bool SlimOptimizer::ScatterDx12UVs() {
    // With a mirrored island the session's UVs are reflected against the mesh, and this path does
    // not reflect them back; SyncCudaUVsToMesh does.
    if (!gpuTier3Active || !computeSession || boundDx12UVBuffer == nullptr || tier3.anyIslandMirrored) return false;
    bool ok;
    if (boundDx12Fence != nullptr && fenceSignalValue != 0)
        ok = computeSession->ScatterDx12UVsSynced(fenceWaitValue, fenceSignalValue);
    else
        ok = computeSession->ScatterDx12UVs();
    // The fence values serve one scatter and are cleared even when it fails, so they have to be
    // set again before the next synchronised one.
    fenceWaitValue = fenceSignalValue = 0;
    return ok;
}

bool SlimOptimizer::ScatterGLUVs() {
    if (!gpuTier3Active || !computeSession || boundGLUVBuffer == 0 || tier3.anyIslandMirrored) return false;
    return computeSession->ScatterGLUVs();
}

// Acts on the session's UVs only; the mesh is not written here.
bool SlimOptimizer::ApplyIslandTransforms(const vesk_uv::compute::ComputeIslandTransform2D* transforms,
                                          uint32_t count) {
    if (!gpuTier3Active || !computeSession || transforms == nullptr || count == 0) return false;
    const bool ok = computeSession->ApplyIslandTransforms(transforms, count);
    if (ok) tier3.workingUVsCurrent = true;
    return ok;
}

// Runs from the mesh's current UVs and the session's new ones to a checked set in syncedU and
// syncedV, which is then written to the loops. Nothing pending counts as success. A false return
// leaves mesh.uvs untouched and the pending flag set, so the call can be repeated. The synced
// arrays are in mesh orientation, wedgeUf and wedgeVf in session orientation.
bool SlimOptimizer::SyncCudaUVsToMesh(SharedMesh& mesh) {
    if (!gpuUVsPending) return true;
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount, F = s.faceCount;
    if (!gpuTier3Active || !computeSession || W == 0 || wedgeLoopOffsets.size() != size_t(W) + 1 ||
        mesh.uvs.size() < 2ull * mesh.L)
        return false;
    const bool parW = W >= params.parallelMinVertices;
    const size_t nUV = mesh.uvs.size();
    // Guards against a loop whose UV pair lies outside the array; such loops are neither read nor
    // written.
    auto slotOk = [&](uint64_t l) { return 2 * l + 1 < nUV; };

    // 1. What the mesh holds now.
    s.meshPrevU.resize(W);
    s.meshPrevV.resize(W);
#pragma omp parallel for schedule(static) if (parW)
    for (int64_t wi = 0; wi < int64_t(W); ++wi) {
        const uint32_t w = uint32_t(wi);
        float u = 0.0f, v = 0.0f;
        if (wedgeLoopOffsets[w] < wedgeLoopOffsets[w + 1]) {
            // The first loop speaks for the whole wedge; a wedge without loops, or with an invalid
            // first one, counts as (0, 0).
            const uint64_t l = wedgeLoops[wedgeLoopOffsets[w]];
            if (slotOk(l)) {
                u = mesh.uvs[2 * l];
                v = mesh.uvs[2 * l + 1];
            }
        }
        s.meshPrevU[w] = u;
        s.meshPrevV[w] = v;
    }
    // 2. The session's UVs.
    std::vector<float> ru(W), rv(W);
    // Read into local arrays, so a failed read-back leaves the stored wedge UVs as they were.
    if (!computeSession->ReadbackUVs(ru.data(), rv.data(), W)) return false;
    s.wedgeUf.resize(W, 0.0f);
    s.wedgeVf.resize(W, 0.0f);
    const bool mirrorOK = s.wedgeIsland.size() >= W && s.islandMirrored.size() == s.islandMirrorAxisU.size();
    // Gives the island index when the wedge's u must be reflected, else -1. Tables that do not fit
    // together switch reflection off.
    auto mirroredIsland = [&](uint32_t w) -> int64_t {
        if (!mirrorOK) return -1;
        const uint32_t i = s.wedgeIsland[w];
        return (i < s.islandMirrored.size() && s.islandMirrored[i]) ? int64_t(i) : -1;
    };
    s.syncedU.resize(W);
    s.syncedV.resize(W);
    // Marks wedges whose final UV differs from what the session returned and must go back to it.
    // Bytes let threads write neighbouring entries independently, which packed bools would not.
    std::vector<uint8_t> repaired(W, 0);
    bool anyBad = false;
#pragma omp parallel for schedule(static) if (parW) reduction(|| : anyBad)
    for (int64_t wi = 0; wi < int64_t(W); ++wi) {
        const uint32_t w = uint32_t(wi);
        if (!std::isfinite(ru[w]) || !std::isfinite(rv[w])) {
            // A non-finite GPU UV never reaches the mesh: the wedge keeps
            // what the mesh holds and the session gets that back.
            const float pu = std::isfinite(s.meshPrevU[w]) ? s.meshPrevU[w] : 0.0f;
            const float pv = std::isfinite(s.meshPrevV[w]) ? s.meshPrevV[w] : 0.0f;
            s.syncedU[w] = pu;
            s.syncedV[w] = pv;
            repaired[w] = 1;
            anyBad = true;
            continue;
        }
        s.wedgeUf[w] = ru[w];
        s.wedgeVf[w] = rv[w];
        const int64_t i = mirroredIsland(w);
        // Reflection about the island's axis: with the axis at 0.5, u = 0.2 becomes 0.8. Applying
        // it twice gives the original back, so the write-back below uses the same formula.
        s.syncedU[w] = i >= 0 ? float(2.0 * s.islandMirrorAxisU[size_t(i)] - double(ru[w])) : ru[w];
        s.syncedV[w] = rv[w];
    }
    bool anyRepaired = anyBad;

    // 3. Repair of triangles the copy would newly flip.
    if (F > 0 && s.faceWedge0.size() == F && s.faceDegenerate.size() == F && s.wedgeTriOffsets.size() == size_t(W) + 1) {
        // Doubled signed area in float as the return value and in double through `dbl`. A sliver
        // can be positive in double and still round to zero in float.
        auto area2f = [&](const float* U, const float* V, uint32_t f, double& dbl) {
            const uint32_t a = s.faceWedge0[f], b = s.faceWedge1[f], c = s.faceWedge2[f];
            const float sf = (U[b] - U[a]) * (V[c] - V[a]) - (V[b] - V[a]) * (U[c] - U[a]);
            dbl = (double(U[b]) - U[a]) * (double(V[c]) - V[a]) - (double(V[b]) - V[a]) * (double(U[c]) - U[a]);
            return sf;
        };
        auto goodNow = [&](uint32_t f) {
            double d;
            const float sf = area2f(s.syncedU.data(), s.syncedV.data(), f, d);
            // Both precisions must agree that the face is upright, and a NaN fails the test.
            return std::isfinite(sf) && sf > 0.0f && std::isfinite(d) && d > 1e-30;
        };
        // Faces already flipped, empty or non-finite in the mesh are not held against the new
        // layout, so the repair leaves them alone.
        auto wasGood = [&](uint32_t f) {
            const uint32_t c[3] = {s.faceWedge0[f], s.faceWedge1[f], s.faceWedge2[f]};
            for (uint32_t w : c)
                if (!std::isfinite(s.meshPrevU[w]) || !std::isfinite(s.meshPrevV[w])) return false;
            double d;
            area2f(s.meshPrevU.data(), s.meshPrevV.data(), f, d);
            return d > 0.0;
        };
        auto newlyFlipped = [&](uint32_t f) { return !s.faceDegenerate[f] && !goodNow(f) && wasGood(f); };
        // Collection in ascending face order (the repair below depends on
        // the order, so it must not depend on the threads).
        std::vector<uint8_t> flippedNow(F, 0);
#pragma omp parallel for schedule(static) if (F >= 16384)
        for (int64_t fi = 0; fi < int64_t(F); ++fi) flippedNow[size_t(fi)] = newlyFlipped(uint32_t(fi)) ? 1 : 0;
        std::vector<uint32_t> listed;
        for (uint32_t f = 0; f < F; ++f)
            if (flippedNow[f]) listed.push_back(f);
        // Checks all triangles around the three corners, since moving them to mend one face can
        // flip a neighbour.
        auto incidentOk = [&](const uint32_t* ws) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t w = ws[k];
                for (uint32_t e = s.wedgeTriOffsets[w]; e < s.wedgeTriOffsets[w + 1]; ++e)
                    if (newlyFlipped(s.wedgeTriEntries[e].tri)) return false;
            }
            return true;
        };
        // Blend towards the mesh layout, strongest first.
        for (uint32_t f : listed) {
            // Repairing an earlier face may have mended this one through a shared corner.
            if (goodNow(f)) continue;
            const uint32_t ws[3] = {s.faceWedge0[f], s.faceWedge1[f], s.faceWedge2[f]};
            float su[3], sv[3];
            for (int k = 0; k < 3; ++k) {
                // The blends start from these saved values each time, not from the previous blend,
                // and they are put back if none is accepted.
                su[k] = s.syncedU[ws[k]];
                sv[k] = s.syncedV[ws[k]];
            }
            bool accepted = false;
            for (float tau : kTaus) {
                for (int k = 0; k < 3; ++k) {
                    const float pu = s.meshPrevU[ws[k]], pv = s.meshPrevV[ws[k]];
                    // tau = 1 would be the new UV and 0 the mesh's: from pu = 0 and su = 0.8, tau
                    // = 0.75 gives 0.6.
                    s.syncedU[ws[k]] = std::fma(tau, su[k] - pu, pu);
                    s.syncedV[ws[k]] = std::fma(tau, sv[k] - pv, pv);
                }
                if (incidentOk(ws)) {
                    accepted = true;
                    break;
                }
            }
            if (accepted) {
                for (uint32_t w : ws) repaired[w] = 1;
                anyRepaired = true;
            } else {
                for (int k = 0; k < 3; ++k) {
                    s.syncedU[ws[k]] = su[k];
                    s.syncedV[ws[k]] = sv[k];
                }
            }
        }
        // Revert what is still flipped, spreading to what the revert flips.
        std::vector<uint8_t> queued(F, 0), reverted(W, 0);
        // Faces enter the queue at most once, so the loop below ends after at most F steps.
        std::deque<uint32_t> queue;
        for (uint32_t f : listed)
            if (!queued[f] && newlyFlipped(f)) {
                queued[f] = 1;
                queue.push_back(f);
            }
        while (!queue.empty()) {
            const uint32_t f = queue.front();
            queue.pop_front();
            if (goodNow(f)) continue;
            const uint32_t ws[3] = {s.faceWedge0[f], s.faceWedge1[f], s.faceWedge2[f]};
            // Puts the corners back at their mesh UVs, where this face was upright. A reverted
            // wedge is final and is not moved again in this loop.
            for (uint32_t w : ws) {
                if (reverted[w]) continue;
                reverted[w] = 1;
                repaired[w] = 1;
                anyRepaired = true;
                s.syncedU[w] = s.meshPrevU[w];
                s.syncedV[w] = s.meshPrevV[w];
            }
            // The revert changed every triangle at these corners, so those it newly flips are
            // queued as well.
            for (uint32_t w : ws)
                for (uint32_t e = s.wedgeTriOffsets[w]; e < s.wedgeTriOffsets[w + 1]; ++e) {
                    const uint32_t g = s.wedgeTriEntries[e].tri;
                    if (!queued[g] && !s.faceDegenerate[g] && newlyFlipped(g)) {
                        queued[g] = 1;
                        queue.push_back(g);
                    }
                }
        }
    }
    // Without this the session would go on from the UVs that were just rejected. Repaired wedges
    // are turned back to session orientation, then the full arrays are uploaded.
    if (anyRepaired) {
        for (uint32_t w = 0; w < W; ++w) {
            if (!repaired[w]) continue;
            const int64_t i = mirroredIsland(w);
            s.wedgeUf[w] = i >= 0 ? float(2.0 * s.islandMirrorAxisU[size_t(i)] - double(s.syncedU[w])) : s.syncedU[w];
            s.wedgeVf[w] = s.syncedV[w];
        }
        computeSession->SyncUVsToGpu(s.wedgeUf.data(), s.wedgeVf.data(), W);
    }

    // 4. Write what moved.
    s.syncChanged.resize(W);
#pragma omp parallel for schedule(static) if (parW)
    for (int64_t wi = 0; wi < int64_t(W); ++wi) {
        const uint32_t w = uint32_t(wi);
        const float u = s.syncedU[w], v = s.syncedV[w];
        // Exact comparison, so an untouched wedge causes no write. A NaN in the mesh never
        // compares equal, so it is replaced by the finite synced value.
        if (u == s.meshPrevU[w] && v == s.meshPrevV[w]) {
            s.syncChanged[w] = 0;
            continue;
        }
        s.syncChanged[w] = 1;
        if (!std::isfinite(u) || !std::isfinite(v)) continue;
        // All loops of the wedge get the same pair, which keeps its corners joined in UV space.
        for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1]; ++k) {
            const uint64_t l = wedgeLoops[k];
            if (!slotOk(l)) continue;
            mesh.uvs[2 * l] = u;
            mesh.uvs[2 * l + 1] = v;
        }
    }
    // Set only after the mesh holds the new values, so an earlier return leaves the copy pending.
    s.syncedUVsValid = true;
    gpuUVsPending = false;
    return true;
}
