/*
 * Checks a mesh and copies it into the session, then answers solves, transforms and readbacks from
 * that copy with plain CPU arithmetic. A successful upload has to come first, since the solves, UV
 * syncs and loop-map binds refuse to work without a mesh. The solves, SLIM steps and island
 * transforms change one stored pair of double UV arrays, which readbacks and scatters then convert
 * and hand out. Faults and counters are reached through pointers, so a test can alter the one and
 * read the other while a session is in use. Counters mostly rise before a call is checked, so
 * refused calls are counted too.
 */
#include "tests/core/compute/cpu_test_compute.h"

#include "core/packing/pack_gpu_variants.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/compute/compute_backend_manager.h"

namespace plyra::testing {

using namespace vesk_uv::compute;

namespace {

// Call numbers start at 1 because the sessions raise their counter before asking: a list {2} lets
// the first call through and fails the second.
bool Listed(const std::vector<int>& calls, int n) { return std::find(calls.begin(), calls.end(), n) != calls.end(); }

}  // namespace

// Keeps both pointers without owning what they point to, so the faults and counters must outlive
// the session.
CpuTestComputeSession::CpuTestComputeSession(const CpuComputeFaults* faults, CpuComputeCounters* counters,
                                             ComputeBackendKind kind)
    : faults_(faults), kind_(kind), counters_(counters) {}

ComputeBackendKind CpuTestComputeSession::GetBackendKind() const { return kind_; }

// The sizes are recorded before the checks, so a test can see what a refused upload asked for.
bool CpuTestComputeSession::UploadMesh(const ComputeMeshDesc& d) {
    counters_->uploads++;
    counters_->lastUploadTris = d.tri_count;
    counters_->lastUploadWedges = d.wedge_count;
    counters_->lastUploadIslands = d.island_count;
    // Cleared first, so that an upload refused further down leaves the session without a mesh
    // instead of with a mix of old and new arrays.
    hasMesh_ = false;
    if (faults_->failUpload) return false;
    if (d.tri_count == 0 || d.wedge_count < 3 || !d.tri_v0 || !d.tri_v1 || !d.tri_v2 ||
        !d.tri_ix00 || !d.tri_ix01 || !d.tri_ix10 || !d.tri_ix11 || !d.tri_area || !d.wedge_u ||
        !d.wedge_v || !d.wedge_island)
        return false;
    const uint32_t T = d.tri_count, V = d.wedge_count;
    t0_.assign(d.tri_v0, d.tri_v0 + T);
    t1_.assign(d.tri_v1, d.tri_v1 + T);
    t2_.assign(d.tri_v2, d.tri_v2 + T);
    gx1_.resize(T); gy1_.resize(T); gx2_.resize(T); gy2_.resize(T); area_.resize(T);
    for (uint32_t t = 0; t < T; ++t) {
        // The solver uses corner indices directly as row and column numbers, so one out of range
        // is refused here.
        if (t0_[t] >= V || t1_[t] >= V || t2_[t] >= V) return false;
        // Each triangle stores the gradients of the hat functions of corners 1 and 2. The gradient
        // of corner 0 is minus their sum, because the three functions add up to 1.
        gx1_[t] = d.tri_ix00[t]; gy1_[t] = d.tri_ix01[t];
        gx2_[t] = d.tri_ix10[t]; gy2_[t] = d.tri_ix11[t];
        area_[t] = d.tri_area[t];
    }
    u_.assign(d.wedge_u, d.wedge_u + V);
    v_.assign(d.wedge_v, d.wedge_v + V);
    wedgeIsland_.assign(d.wedge_island, d.wedge_island + V);
    wedges_ = V;
    islands_ = d.island_count;
    hasMesh_ = true;
    return true;
}

// The count must equal the wedge count of the upload; a partial sync is refused. The floats are
// widened, as the session keeps its UVs in double.
bool CpuTestComputeSession::SyncUVsToGpu(const float* u, const float* v, uint32_t count) {
    counters_->syncsF32++;
    if (!hasMesh_ || !u || !v || count != wedges_) return false;
    for (uint32_t i = 0; i < count; ++i) { u_[i] = u[i]; v_[i] = v[i]; }
    return true;
}

bool CpuTestComputeSession::SyncUVsToGpuF64(const double* u, const double* v, uint32_t count,
                                            int32_t) {
    counters_->syncsF64++;
    if (!hasMesh_ || !u || !v || count != wedges_) return false;
    u_.assign(u, u + count);
    v_.assign(v, v + count);
    return true;
}

// The flags are kept just for the test to look at: the solves take their pins from their own
// argument. Null flags empty the recorded list, so pins of an earlier update do not linger.
bool CpuTestComputeSession::UpdateConstraints(const ComputeConstraintDesc& desc) {
    counters_->constraintUpdates++;
    if (!hasMesh_ || desc.wedge_count != wedges_) return false;
    if (desc.pin_flags)
        counters_->lastConstraintPins.assign(desc.pin_flags, desc.pin_flags + desc.wedge_count);
    else
        counters_->lastConstraintPins.clear();
    return true;
}

bool CpuTestComputeSession::ReadbackUVs(float* u, float* v, uint32_t count) {
    counters_->readbacks++;
    counters_->readbacksF32++;
    // The float and double readbacks share this number, so an entry in failReadbackCalls counts
    // calls of both kinds.
    ++readbackCalls_;
    // An empty readback succeeds even without a mesh or with failReadback set, yet it has already
    // used up a call number.
    if (count == 0) return true;
    // Fewer wedges than the mesh has may be asked for and gives the first ones; more is refused.
    if (!hasMesh_ || !u || !v || count > wedges_ || faults_->failReadback ||
        Listed(faults_->failReadbackCalls, readbackCalls_))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        u[i] = static_cast<float>(u_[i]);
        v[i] = static_cast<float>(v_[i]);
    }
    // The NaN goes into the caller's u array alone. The stored UVs stay as they were, so a later
    // solve or scatter does not see it. The sign is tested before the cast, since -1 as an
    // unsigned value would be huge.
    if (faults_->nanReadbackIndex >= 0 && static_cast<uint64_t>(faults_->nanReadbackIndex) < count)
        u[faults_->nanReadbackIndex] = std::numeric_limits<float>::quiet_NaN();
    return true;
}

bool CpuTestComputeSession::ReadbackUVsF64(double* u, double* v, uint32_t count) {
    counters_->readbacks++;
    ++readbackCalls_;
    if (count == 0) return true;
    if (!hasMesh_ || !u || !v || count > wedges_ || faults_->failReadback ||
        Listed(faults_->failReadbackCalls, readbackCalls_))
        return false;
    for (uint32_t i = 0; i < count; ++i) { u[i] = u_[i]; v[i] = v_[i]; }
    if (faults_->nanReadbackIndex >= 0 && static_cast<uint64_t>(faults_->nanReadbackIndex) < count)
        u[faults_->nanReadbackIndex] = std::numeric_limits<double>::quiet_NaN();
    return true;
}

// Builds one sparse system over the u and v of the free wedges, solves it directly and stores the
// result in the session. Null u or v start from the stored coordinates; null flags pin nothing.
// The caller has to check that a mesh is there.
bool CpuTestComputeSession::SolvePinned(const uint8_t* pinFlags, const double* u, const double* v,
                                        bool tutte) {
    const uint32_t V = wedges_, T = static_cast<uint32_t>(t0_.size());
    // u of wedge i sits at i and its v at V + i, so both axes fit in one system.
    std::vector<double> x(2 * size_t(V));
    std::vector<uint8_t> pinned(2 * size_t(V), 0);
    for (uint32_t i = 0; i < V; ++i) {
        x[i] = u ? u[i] : u_[i];
        x[V + i] = v ? v[i] : v_[i];
        const uint8_t f = pinFlags ? pinFlags[i] : 0;
        // Bit 0 pins u and bit 1 pins v, so a wedge can be held on one axis and slide along the
        // other.
        pinned[i] = (f & 1) ? 1 : 0;
        pinned[V + i] = (f & 2) ? 1 : 0;
    }
    // Numbers the free coordinates without gaps; pinned ones keep -1. With three wedges and flags
    // {3, 0, 1}, slots 0, 2 and 3 are pinned, and slots 1, 4 and 5 become unknowns 0, 1 and 2.
    std::vector<int> freeIdx(2 * size_t(V), -1);
    int nf = 0;
    for (size_t k = 0; k < 2 * size_t(V); ++k)
        if (!pinned[k]) freeIdx[k] = nf++;
    // With no unknowns there is no matrix to factor; the call succeeds and leaves the stored UVs
    // untouched.
    if (nf == 0) return true;
    std::vector<Eigen::Triplet<double>> trip;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(nf);
    // Adds one matrix entry given in full numbering. The row of a pinned coordinate is dropped,
    // and a pinned column moves to the right side with its known value: an entry of -0.5 against a
    // pin at 2 adds 1 to the right side.
    auto add = [&](size_t r, size_t c, double val) {
        if (freeIdx[r] < 0) return;
        if (freeIdx[c] >= 0)
            trip.emplace_back(freeIdx[r], freeIdx[c], val);
        else
            rhs[freeIdx[r]] -= val * x[c];
    };
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {t0_[t], t1_[t], t2_[t]};
        const double gx[3] = {-(gx1_[t] + gx2_[t]), gx1_[t], gx2_[t]};
        const double gy[3] = {-(gy1_[t] + gy2_[t]), gy1_[t], gy2_[t]};
        if (!tutte) {
            const double a = area_[t];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // L is the smoothness term within an axis. C couples u with v and changes sign
                    // when i and j swap, so the entries -C and C below give a symmetric matrix,
                    // which the LDLT factorisation relies on.
                    const double L = a * (gx[i] * gx[j] + gy[i] * gy[j]);
                    const double C = a * (gx[i] * gy[j] - gx[j] * gy[i]);
                    add(c[i], c[j], L);
                    add(V + c[i], V + c[j], L);
                    add(c[i], V + c[j], -C);
                    add(V + c[i], c[j], C);
                }
        } else {
            // Rest corners from the inverse of the gradient matrix.
            Eigen::Matrix2d M;
            // The rows are the gradients of corners 1 and 2, so the columns of the inverse are the
            // edges from corner 0 to them. Gradients (0.5, 0) and (0, 0.25) give corners at (2, 0)
            // and (0, 4).
            M << gx1_[t], gy1_[t], gx2_[t], gy2_[t];
            // A triangle with no usable inverse adds no weights.
            if (std::abs(M.determinant()) < 1e-300) continue;
            const Eigen::Matrix2d Mi = M.inverse();
            const Eigen::Vector2d P[3] = {Eigen::Vector2d(0, 0), Eigen::Vector2d(Mi(0, 0), Mi(1, 0)),
                                          Eigen::Vector2d(Mi(0, 1), Mi(1, 1))};
            for (int i = 0; i < 3; ++i) {
                const int j = (i + 1) % 3, k = (i + 2) % 3;
                const Eigen::Vector2d a = P[j] - P[i], b = P[k] - P[i];
                const double la = a.norm(), lb = b.norm();
                if (la < 1e-300 || lb < 1e-300) continue;
                // Rounding can push the cosine just past 1 or -1, where acos would return NaN; the
                // clamp prevents that.
                const double ang = std::acos(std::clamp(a.dot(b) / (la * lb), -1.0, 1.0));
                // Mean-value weight: the tangent of half the angle at corner i, divided by the
                // edge length. A right angle gives 1, so an edge of length 2 gets 0.5 from this
                // triangle.
                const double h = std::tan(ang * 0.5);
                for (int axis = 0; axis < 2; ++axis) {
                    const size_t o = axis ? V : 0;
                    // What is taken off the neighbour is added to the diagonal, so each row says
                    // that a wedge is the weighted mean of its neighbours. Both axes get the same
                    // weights and are not coupled.
                    add(o + c[i], o + c[j], -h / la);
                    add(o + c[i], o + c[i], h / la);
                    add(o + c[i], o + c[k], -h / lb);
                    add(o + c[i], o + c[i], h / lb);
                }
            }
        }
    }
    Eigen::SparseMatrix<double> A(nf, nf);
    // Triplets at the same position are summed, which is how the shares of neighbouring triangles
    // come together.
    A.setFromTriplets(trip.begin(), trip.end());
    Eigen::VectorXd sol;
    if (!tutte) {
        // The conformal energy with two pins per island is positive
        // definite but has modes of tiny energy: even a 1e-10 diagonal
        // shift moves such a solution by 1e-5 of its extent. The shift
        // is added only when the plain factorisation finds a zero pivot
        // (an island with fewer than two pins).
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
        // Success alone is not enough: the pivots must also be above zero, or the matrix is not
        // positive definite.
        const auto positive = [&] {
            return ldlt.info() == Eigen::Success && (ldlt.vectorD().array() > 0.0).all();
        };
        if (!positive()) {
            Eigen::SparseMatrix<double> shift(nf, nf);
            shift.setIdentity();
            A += 1e-10 * shift;
            ldlt.compute(A);
            if (ldlt.info() != Eigen::Success) return false;
        }
        sol = ldlt.solve(rhs);
    } else {
        // The small diagonal is always added here, so a free wedge that no triangle uses still has
        // a pivot; its right side is zero and it lands at 0. The matrix is rebuilt from the
        // extended list.
        for (int k = 0; k < nf; ++k) trip.emplace_back(k, k, 1e-10);
        A.setFromTriplets(trip.begin(), trip.end());
        // The weight from i to j depends on the angle at i, so the matrix is not symmetric and
        // needs LU instead of LDLT.
        Eigen::SparseLU<Eigen::SparseMatrix<double>> lu;
        lu.compute(A);
        if (lu.info() != Eigen::Success) return false;
        sol = lu.solve(rhs);
    }
    // Pinned slots keep the value they started with.
    for (size_t k = 0; k < 2 * size_t(V); ++k)
        if (freeIdx[k] >= 0) x[k] = sol[freeIdx[k]];
    for (uint32_t i = 0; i < V; ++i) { u_[i] = x[i]; v_[i] = x[V + i]; }
    return true;
}

// Tolerance and iteration limit are recorded but do not steer the direct solve. The pin array must
// hold one byte per wedge.
bool CpuTestComputeSession::SolveMvcTutte(const uint8_t* pinFlags, const double* u, const double* v,
                                          double tolerance, int32_t maxIterations) {
    counters_->tutteSolves++;
    counters_->lastTutteTolerance = tolerance;
    counters_->lastTutteIterations = maxIterations;
    if (pinFlags) counters_->lastTuttePins.assign(pinFlags, pinFlags + wedges_);
    ++tutteCalls_;
    if (!hasMesh_ || faults_->failTutte || Listed(faults_->failTutteCalls, tutteCalls_)) return false;
    return SolvePinned(pinFlags, u, v, true);
}

// Follows the same steps as SolveMvcTutte but has its own call number, so the two failure lists do
// not affect each other.
bool CpuTestComputeSession::SolveLSCM(const uint8_t* pinFlags, const double* u, const double* v,
                                      double tolerance, int32_t maxIterations) {
    counters_->lscmSolves++;
    counters_->lastLscmTolerance = tolerance;
    counters_->lastLscmIterations = maxIterations;
    if (pinFlags) counters_->lastLscmPins.assign(pinFlags, pinFlags + wedges_);
    ++lscmCalls_;
    if (!hasMesh_ || faults_->failLscm || Listed(faults_->failLscmCalls, lscmCalls_)) return false;
    return SolvePinned(pinFlags, u, v, false);
}

bool CpuTestComputeSession::SolveSLIM(const ComputeSlimStepParams& params,
                                      ComputeSlimStepResult& result) {
    // Reset before the failure checks, so a refused step does not leave values of an earlier one
    // in the result.
    result = ComputeSlimStepResult{};
    counters_->slimSteps++;
    counters_->lastSlimIterations = params.max_iterations;
    counters_->lastSlimParams = params;
    counters_->slimParamsLog.push_back(params);
    ++slimCalls_;
    if (!hasMesh_ || faults_->failSlim || Listed(faults_->failSlimCalls, slimCalls_)) return false;
    result.accepted_iterations = params.max_iterations > 0 ? params.max_iterations : 0;
    result.success = 1;
    // A call refused above does not use up a script entry: with failSlimCalls {1}, the second call
    // gets the first entry. Once the script has run out, steps succeed and leave the UVs alone.
    if (scriptPos_ < faults_->slimScript.size()) {
        const ScriptedSlimStep& st = faults_->slimScript[scriptPos_++];
        if (st.iterations >= 0) result.accepted_iterations = st.iterations;
        result.success = st.success;
        result.distortion_percent = st.distortion;
        result.final_flip_count = st.flips;
        result.stop_reason = st.stopReason;
        result.cur_flips = st.curFlips;
        for (double& x : u_) x += st.offsetU;
        // Runs after the offset, so these coordinates are absolute. Wedges outside the mesh are
        // skipped.
        for (const auto& [w, uv] : st.setUVs)
            if (w < wedges_) {
                u_[w] = uv.first;
                v_[w] = uv.second;
            }
        // A scripted false still comes with a filled result and with the UV changes already made.
        return st.returns;
    }
    return true;
}

bool CpuTestComputeSession::ComputeDistortion(float& distortionPercent, uint32_t& flippedCount) {
    if (!hasMesh_) return false;
    distortionPercent = faults_->distortionPercent;
    flippedCount = faults_->distortionFlips;
    return true;
}

// Turns and scales about the pivot, then places the pivot at trans. With cos_s 0, sin_s 2, pivot
// (1, 1) and trans (5, 5), the point (2, 1) goes to (5, 7).
bool CpuTestComputeSession::ApplyIslandTransforms(const ComputeIslandTransform2D* tr,
                                                  uint32_t count) {
    if (!hasMesh_ || tr == nullptr || count == 0) return false;
    for (uint32_t i = 0; i < wedges_; ++i) {
        const uint32_t isl = wedgeIsland_[i];
        // Wedges of islands beyond the given transforms stay where they are.
        if (isl >= count) continue;
        const ComputeIslandTransform2D& t = tr[isl];
        // Both differences are taken before either coordinate is written, because each new
        // coordinate needs both old ones.
        const double du = u_[i] - t.pivot_u, dv = v_[i] - t.pivot_v;
        u_[i] = t.trans_u + t.cos_s * du - t.sin_s * dv;
        v_[i] = t.trans_v + t.sin_s * du + t.cos_s * dv;
    }
    return true;
}

// Sessions point at the backend's own faults and counters, so the backend must outlive them.
// Counters add up over its sessions, while call numbers and the script position start anew in
// each.
std::unique_ptr<IUVComputeSession> CpuTestComputeBackend::CreateSession() {
    if (!available || failCreateSession) return nullptr;
    counters.sessionsCreated++;
    return std::make_unique<CpuTestComputeSession>(&faults, &counters, kind);
}

bool CpuTestComputeSession::StoreLoopMap(uint64_t size, uint32_t loops, const uint32_t* offsets,
                                         const uint32_t* loopIndices) {
    // Each loop takes two floats, 8 bytes: 6 loops need 48. The 64-bit factor keeps the product
    // from wrapping.
    if (faults_->failBind || !hasMesh_ || size < 8ull * loops || offsets == nullptr || loopIndices == nullptr)
        return false;
    // The offsets hold one entry more than there are wedges, and the last is the length of the
    // index list.
    loopOffsets_.assign(offsets, offsets + wedges_ + 1);
    loopIndices_.assign(loopIndices, loopIndices + loopOffsets_.back());
    counters_->sharedUVs.assign(2 * size_t(loops), 0.0f);
    return true;
}

void CpuTestComputeSession::Scatter() {
    std::vector<float>& out = counters_->sharedUVs;
    // Loops of wedge w lie between its offset and the next: offsets {0, 2, 3} with indices {4, 1,
    // 0} send wedge 0 to loops 4 and 1. Writing w + 1 on the left keeps an empty map from wrapping
    // below zero.
    for (uint32_t w = 0; w + 1 < loopOffsets_.size(); ++w)
        for (uint32_t k = loopOffsets_[w]; k < loopOffsets_[w + 1]; ++k) {
            const size_t l = loopIndices_[k];
            // A loop index past the end of the host buffer is skipped.
            if (2 * l + 1 >= out.size()) continue;
            out[2 * l] = static_cast<float>(u_[w]);
            out[2 * l + 1] = static_cast<float>(v_[w]);
        }
}

bool CpuTestComputeSession::BindDx12SharedUV(void* handle, uint64_t size, uint32_t loops, const uint32_t* offsets,
                                             const uint32_t* loopIndices) {
    counters_->dx12Binds++;
    // The handle is only compared with null and noted, never opened.
    if (handle == nullptr || !StoreLoopMap(size, loops, offsets, loopIndices)) return false;
    counters_->boundDx12 = handle;
    return true;
}

bool CpuTestComputeSession::BindDx12SharedFence(void* fence) {
    counters_->fenceBinds++;
    if (fence == nullptr || faults_->failBind) return false;
    counters_->boundFence = fence;
    return true;
}

bool CpuTestComputeSession::ScatterDx12UVs() {
    if (counters_->boundDx12 == nullptr) return false;
    counters_->dx12Scatters++;
    Scatter();
    return true;
}

// Needs both the buffer and the fence bound. Nothing waits or signals; the pair of values is
// logged in call order for the test to compare.
bool CpuTestComputeSession::ScatterDx12UVsSynced(uint64_t waitValue, uint64_t signalValue) {
    if (counters_->boundDx12 == nullptr || counters_->boundFence == nullptr) return false;
    counters_->dx12SyncedScatters++;
    counters_->fenceValues.emplace_back(waitValue, signalValue);
    Scatter();
    return true;
}

// Drops the fence with the buffer, so an ordered scatter after a new bind needs the fence bound
// again. The host copy of the UVs stays readable.
void CpuTestComputeSession::UnbindDx12SharedUV() {
    counters_->dx12Unbinds++;
    counters_->boundDx12 = nullptr;
    counters_->boundFence = nullptr;
}

bool CpuTestComputeSession::BindGLSharedUV(uint32_t buffer, uint64_t size, uint32_t loops, const uint32_t* offsets,
                                           const uint32_t* loopIndices) {
    counters_->glBinds++;
    if (buffer == 0 || !StoreLoopMap(size, loops, offsets, loopIndices)) return false;
    counters_->boundGL = buffer;
    return true;
}

bool CpuTestComputeSession::ScatterGLUVs() {
    if (counters_->boundGL == 0) return false;
    counters_->glScatters++;
    Scatter();
    return true;
}

void CpuTestComputeSession::UnbindGLSharedUV() {
    counters_->glUnbinds++;
    counters_->boundGL = 0;
}

ScopedComputeBackend::ScopedComputeBackend(IUVComputeBackend* backend) {
    ComputeBackendManager::Instance().SetBackendOverride(backend);
}

// Sets the override to null and not to one that was there before, so these objects are not meant
// to be nested.
ScopedComputeBackend::~ScopedComputeBackend() {
    ComputeBackendManager::Instance().SetBackendOverride(nullptr);
}

// Works from the contours alone and needs no uploaded mesh. The metas are emptied first, so an
// early refusal does not return old ones.
bool CpuTestComputeSession::PackRasterizeAndDilate(const vesk_uv::compute::ComputePackContoursDesc& desc,
                                                   double scale, int32_t canvasSize, int32_t paddingPx,
                                                   std::vector<vesk_uv::compute::ComputePackVariantMeta>& metas,
                                                   std::vector<uint32_t>* words) {
    counters_->packRasterCalls++;
    metas.clear();
    if (faults_->failPackRaster || !words) return false;
    if (!vesk_uv::packing::CpuPackRasterizeAndDilate(desc, scale, canvasSize, paddingPx, metas, *words)) return false;
    // Drops the last meta but leaves the words whole, so the two outputs no longer agree in
    // number.
    if (faults_->packRasterDropMeta && !metas.empty()) metas.pop_back();
    return true;
}

}  // namespace plyra::testing
