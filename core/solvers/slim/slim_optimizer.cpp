/*
 * Manages the life of a SlimOptimizer around its solver: moves, teardown, invalidation, renderer
 * bindings, the constraint manager and small queries; the relaxation itself lies behind
 * IterateSpan. A preparation fills either the per-island list or the whole-selection tier3 state,
 * and `initialized` says whether it may be used. Invalidate clears that flag and the reuse key but
 * leaves the storage standing, while ReleasePreparation also frees it. The compute session and the
 * buffer bindings belong together, so each path that destroys or replaces the session goes through
 * ReleaseInterop first.
 */
#include "core/solvers/slim/slim_optimizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/compute/compute_backend_manager.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "platform/platform_io.h"

// Takes a triangle count. The weight and target arrays are left out here, though clear() empties
// them with the rest.
void SlimOptimizer::TriangleSoA::reserve(size_t n) {
    for (auto* v : {&vert0, &vert1, &vert2}) v->reserve(n);
    for (auto* v : {&restInv00, &restInv01, &restInv10, &restInv11, &restArea, &gradX0, &gradY0,
                    &stiff00, &stiff01, &stiff02, &stiff11,
                    &stiff12, &stiff22})
        v->reserve(n);
    degenerate3D.reserve(n);
}

// Sizes drop to zero but capacity stays, so refilling with a similar triangle count needs no new
// allocation for these arrays.
void SlimOptimizer::TriangleSoA::clear() {
    for (auto* v : {&vert0, &vert1, &vert2}) v->clear();
    for (auto* v : {&restInv00, &restInv01, &restInv10, &restInv11, &restArea, &gradX0, &gradY0,
                    &stiff00, &stiff01, &stiff02, &stiff11,
                    &stiff12, &stiff22, &weight, &target00, &target01, &target10, &target11})
        v->clear();
    degenerate3D.clear();
}

bool SlimOptimizer::RestAreaFloorRaisesNone(double floor) const {
    // The `initialized` test is needed because Invalidate leaves the islands in place, so a filled
    // list alone does not prove a current preparation.
    if (!initialized || tier3.active || islands.empty()) return false;
    // The preparation raises a triangle where its rest area is below the
    // floor's share of the mean (slim_initialize.cpp): the same comparison.
    for (const Island& is : islands)
        if (!std::isfinite(is.meanRest) || is.leastFloorableRest < floor * is.meanRest) return false;
    return true;
}

// These members are defaulted here and not in the header because Island holds unique_ptrs to
// SlimGalerkinMG, which the header only declares; destroying one needs the full type included
// above. Tier3FineState below does the same for the same reason.
SlimOptimizer::Island::Island() = default;
SlimOptimizer::Island::Island(Island&&) noexcept = default;
SlimOptimizer::Island& SlimOptimizer::Island::operator=(Island&&) noexcept = default;
SlimOptimizer::Island::~Island() = default;

SlimOptimizer::Tier3FineState::Tier3FineState() = default;
SlimOptimizer::Tier3FineState::Tier3FineState(Tier3FineState&&) noexcept = default;
SlimOptimizer::Tier3FineState& SlimOptimizer::Tier3FineState::operator=(Tier3FineState&&) noexcept = default;
SlimOptimizer::Tier3FineState::~Tier3FineState() = default;

// Empties the state for a new build; vector storage is kept so that similar
// selections prepared one after another do not reallocate.
void SlimOptimizer::Tier3FineState::clear() {
    active = false;
    workingUVsCurrent = true;
    iterationCount = 0;
    converged = false;
    wedgeCount = faceCount = islandCount = 0;
    // The counter may restart at zero only because the stamp arrays are emptied below; a stamp
    // surviving from an earlier build could otherwise equal a new counter value.
    stampCounter = 0;
    anyIslandMirrored = false;
    syncedUVsValid = false;
    for (auto* v : {&wedgeVertex, &wedgeIsland, &faceWedge0, &faceWedge1, &faceWedge2, &facePolygon,
                    &wedgeTriOffsets, &islandWedgeOffsets, &islandWedges, &islandFaceOffsets, &islandFaces,
                    &islandAnchor, &faceStamp, &stepTriStamp})
        v->clear();
    for (auto* v : {&wedgeUf, &wedgeVf, &wedgeTargetU, &wedgeTargetV, &faceRestInv0, &faceRestInv1, &faceRestInv2,
                    &faceRestInv3, &faceRestArea, &faceRestAreaUnscaled, &meshPrevU, &meshPrevV, &syncedU, &syncedV})
        v->clear();
    for (auto* v : {&wedgeUd, &wedgeVd, &islandMirrorAxisU, &islandRestArea, &faceWeight, &faceTarget0,
                    &faceTarget1, &faceTarget2, &faceTarget3, &csrValues, &extraDiagU, &extraDiagV, &rhsU, &rhsV,
                    &solU, &solV, &dirU, &dirV, &mDiag, &mDiagAux, &trialU, &trialV, &stepBackupU, &stepBackupV})
        v->clear();
    for (auto* v : {&wedgePinKind, &wedgeFixedAxes, &islandMirrored, &faceDegenerate, &syncChanged,
                    &faceInRepairPatch, &subsetWedgeMask, &stepVertexState})
        v->clear();
    for (auto* v : {&csrRowPtr, &csrCols, &csrDiag, &entryColLo, &entryColHi}) v->clear();
    wedgeTriEntries.clear();
    islandCentroid.clear();
    islandBoundaryEdges.clear();
    // Unlike the vectors, the multigrid hierarchies are freed outright, and the two flags below
    // mark the matrix pattern and the hierarchies as still to be built.
    mgU.reset();
    mgV.reset();
    csrPatternBuilt = false;
    rebuildMultigrid = true;
}

// The sink is chosen once per process from VESK_UV_SLIM_DEBUG: unset, empty
// or "0" gives none, "1" standard error, anything else a file opened for
// appending (standard error when it cannot be opened). Without it, the
// caller's debugLog setting chooses standard error or nothing.
std::FILE* SlimDebugSink(bool debugLog) {
    // The static initialiser runs on the first call, even with several threads arriving at once.
    // The stream is then shared by all later callers, so none of them may close it.
    static std::FILE* const env_sink = []() -> std::FILE* {
        const char* raw = plyra::platform::GetEnv("VESK_UV_SLIM_DEBUG");
        const std::string value = raw != nullptr ? raw : "";
        // Null here means no choice from the environment, not silence: with "0" set, a caller
        // passing debugLog = true still gets standard error.
        if (value.empty() || value == "0") return nullptr;
        if (value == "1") return stderr;
        std::FILE* f = std::fopen(value.c_str(), "a");
        return f != nullptr ? f : stderr;
    }();
    if (env_sink != nullptr) return env_sink;
    return debugLog ? stderr : nullptr;
}

SlimOptimizer::SlimOptimizer() = default;

// The session moves together with the record of what is bound to it, so the new owner can unbind
// it later. The constraint manager is a plain pointer that is copied, not owned.
SlimOptimizer::SlimOptimizer(SlimOptimizer&& o) noexcept
    : initialized(o.initialized),
      tier(o.tier),
      wedgeCount(o.wedgeCount),
      repairedStartCount(o.repairedStartCount),
      guardFigures(o.guardFigures),
      passSolveFigures(o.passSolveFigures),
      wedgeLoopOffsets(std::move(o.wedgeLoopOffsets)),
      wedgeLoops(std::move(o.wedgeLoops)),
      islands(std::move(o.islands)),
      tier3(std::move(o.tier3)),
      params(o.params),
      constraints(o.constraints),
      preparedMeshId(o.preparedMeshId),
      preparedPolyCount(o.preparedPolyCount),
      preparedLoopCount(o.preparedLoopCount),
      preparedVertexCount(o.preparedVertexCount),
      topologyHashA(o.topologyHashA),
      topologyHashB(o.topologyHashB),
      preparedPolys(std::move(o.preparedPolys)),
      preparedReflectFlag(o.preparedReflectFlag),
      computeSession(std::move(o.computeSession)),
      boundDx12UVBuffer(o.boundDx12UVBuffer),
      boundGLUVBuffer(o.boundGLUVBuffer),
      boundDx12Fence(o.boundDx12Fence),
      fenceWaitValue(o.fenceWaitValue),
      fenceSignalValue(o.fenceSignalValue),
      deferReadback(o.deferReadback),
      gpuUVsPending(o.gpuUVsPending),
      gpuTier3Active(o.gpuTier3Active),
      gpuConstraintsDirty(o.gpuConstraintsDirty),
      gpuConstraintsVersion(o.gpuConstraintsVersion),
      tier3RestRescaled_(o.tier3RestRescaled_),
      meshUVTo3DScale_(o.meshUVTo3DScale_),
      boundConstraintsVersion_(o.boundConstraintsVersion_) {
    for (int i = 0; i < 3; ++i) hashScratch[i] = std::move(o.hashScratch[i]);
    // The source must be left without a preparation or bindings. Its session pointer is null after
    // the move, so its destructor unbinds nothing that now belongs to this object.
    o.initialized = false;
    o.wedgeCount = 0;
    o.repairedStartCount = 0;
    o.preparedReflectFlag = false;
    o.boundDx12UVBuffer = nullptr;
    o.boundGLUVBuffer = 0;
    o.boundDx12Fence = nullptr;
    o.fenceWaitValue = o.fenceSignalValue = 0;
    o.deferReadback = o.gpuUVsPending = o.gpuTier3Active = false;
    o.gpuConstraintsDirty = true;
    o.gpuConstraintsVersion = 0;
}

SlimOptimizer& SlimOptimizer::operator=(SlimOptimizer&& o) noexcept {
    // Without this test a self-assignment would unbind and destroy the object's own session before
    // copying from it.
    if (this == &o) return *this;
    // This has to come before any field is overwritten: ReleaseInterop reads the old binding
    // fields to decide what to unbind, and it needs the old session still alive to do so.
    ReleaseInterop();
    computeSession.reset();
    initialized = o.initialized;
    tier = o.tier;
    wedgeCount = o.wedgeCount;
    repairedStartCount = o.repairedStartCount;
    guardFigures = o.guardFigures;
    passSolveFigures = o.passSolveFigures;
    wedgeLoopOffsets = std::move(o.wedgeLoopOffsets);
    wedgeLoops = std::move(o.wedgeLoops);
    islands = std::move(o.islands);
    tier3 = std::move(o.tier3);
    params = o.params;
    constraints = o.constraints;
    preparedMeshId = o.preparedMeshId;
    preparedPolyCount = o.preparedPolyCount;
    preparedLoopCount = o.preparedLoopCount;
    preparedVertexCount = o.preparedVertexCount;
    topologyHashA = o.topologyHashA;
    topologyHashB = o.topologyHashB;
    preparedPolys = std::move(o.preparedPolys);
    preparedReflectFlag = o.preparedReflectFlag;
    for (int i = 0; i < 3; ++i) hashScratch[i] = std::move(o.hashScratch[i]);
    computeSession = std::move(o.computeSession);
    boundDx12UVBuffer = o.boundDx12UVBuffer;
    boundGLUVBuffer = o.boundGLUVBuffer;
    boundDx12Fence = o.boundDx12Fence;
    fenceWaitValue = o.fenceWaitValue;
    fenceSignalValue = o.fenceSignalValue;
    deferReadback = o.deferReadback;
    gpuUVsPending = o.gpuUVsPending;
    gpuTier3Active = o.gpuTier3Active;
    gpuConstraintsDirty = o.gpuConstraintsDirty;
    gpuConstraintsVersion = o.gpuConstraintsVersion;
    boundConstraintsVersion_ = o.boundConstraintsVersion_;
    tier3RestRescaled_ = o.tier3RestRescaled_;
    meshUVTo3DScale_ = o.meshUVTo3DScale_;
    o.initialized = false;
    o.wedgeCount = 0;
    o.repairedStartCount = 0;
    o.preparedReflectFlag = false;
    o.boundDx12UVBuffer = nullptr;
    o.boundGLUVBuffer = 0;
    o.boundDx12Fence = nullptr;
    o.fenceWaitValue = o.fenceSignalValue = 0;
    o.deferReadback = o.gpuUVsPending = o.gpuTier3Active = false;
    o.gpuConstraintsDirty = true;
    o.gpuConstraintsVersion = 0;
    return *this;
}

SlimOptimizer::~SlimOptimizer() {
    // The bindings are undone while the session still exists; after the reset there would be
    // nothing left to unbind them through.
    ReleaseInterop();
    computeSession.reset();
}

// Unbinds only what the fields record as bound, then clears them even without a session, so a
// second call does nothing more. A shared fence alone is enough to ask for the D3D12 unbind. It
// leaves deferReadback as it is: Invalidate clears that itself and move assignment overwrites it.
void SlimOptimizer::ReleaseInterop() {
    if (computeSession) {
        if (boundDx12UVBuffer != 0 || boundDx12Fence != nullptr) computeSession->UnbindDx12SharedUV();
        if (boundGLUVBuffer != 0) computeSession->UnbindGLSharedUV();
    }
    boundDx12UVBuffer = nullptr;
    boundGLUVBuffer = 0;
    boundDx12Fence = nullptr;
    fenceWaitValue = fenceSignalValue = 0;
}

// Also ends deferred readback and zeroes both fence values. The session is told to unbind whether
// or not the fields recorded a binding.
void SlimOptimizer::UnbindDx12SharedUVBuffer() {
    boundDx12UVBuffer = nullptr;
    boundDx12Fence = nullptr;
    deferReadback = false;
    fenceWaitValue = fenceSignalValue = 0;
    if (computeSession) computeSession->UnbindDx12SharedUV();
}

void SlimOptimizer::UnbindGLSharedUVBuffer() {
    boundGLUVBuffer = 0;
    if (computeSession) computeSession->UnbindGLSharedUV();
}

// Pointer and version together tell whether anything changed. Binding the same manager at version
// 7 twice returns early and keeps the resolved constraints; at version 8 they are dropped. The
// version is read only during this call, so a later edit to the manager is noticed here only when
// it is passed in again. Null counts as version 0.
void SlimOptimizer::SetConstraintManager(const UVConstraintManager* manager) {
    const uint64_t version = manager ? manager->version : 0;
    if (manager == constraints && version == boundConstraintsVersion_) return;
    constraints = manager;
    boundConstraintsVersion_ = version;
    gpuConstraintsDirty = true;
    // What each island resolved came from the former manager or version, so the lists are emptied
    // along with the valid flag.
    for (Island& is : islands) {
        is.constraintsCacheValid = false;
        is.constraintsCachedFrom = nullptr;
        is.constraintsCachedVersion = 0;
        is.resolvedConstraints.clear();
        is.constrainedVertices.clear();
    }
}

// The session object survives; only its bindings go. Since the islands and tier3 stay,
// GetActiveTriangleCount still reports the old preparation afterwards.
void SlimOptimizer::Invalidate() {
    ReleaseInterop();
    initialized = false;
    deferReadback = false;
    // This forgets UVs that the session holds and the mesh lacks, so a caller that wants them must
    // call SyncCudaUVsToMesh first.
    gpuUVsPending = false;
    gpuTier3Active = false;
    gpuConstraintsDirty = true;
    gpuConstraintsVersion = 0;
    preparedMeshId = 0;
    preparedPolyCount = preparedLoopCount = preparedVertexCount = 0;
    topologyHashA = topologyHashB = 0;
    preparedPolys.clear();
    preparedReflectFlag = false;
}

void SlimOptimizer::ReleasePreparation() {
    Invalidate();
    // Swapping with an empty temporary gives the memory back, which clear() would not, as it keeps
    // the capacity.
    std::vector<Island>().swap(islands);
    // Assigning a fresh state frees the old arrays for the same reason; Tier3FineState::clear()
    // would retain them.
    tier3 = Tier3FineState{};
    std::vector<uint32_t>().swap(wedgeLoopOffsets);
    std::vector<uint32_t>().swap(wedgeLoops);
    std::vector<uint32_t>().swap(preparedPolys);
    for (std::vector<uint64_t>& h : hashScratch) std::vector<uint64_t>().swap(h);
    wedgeCount = 0;
}

float SlimOptimizer::Iterate(SharedMesh& mesh, int iterations, ProgressFn progress,
                             SlimAxisMode axisMode, bool liveMode) {
    // The UVs are two floats per loop, so 100 loops need at least 200 values; 2ull keeps the
    // product in 64 bits. On this early return progress is never called, and the 0 cannot be told
    // from a distortion of zero.
    if (!initialized || mesh.uvs.size() < 2ull * mesh.L) return 0.0f;
    return IterateSpan(std::span<float>(mesh.uvs.data(), mesh.uvs.size()), iterations,
                       std::move(progress), axisMode, liveMode);
}

uint64_t SlimOptimizer::GetActiveTriangleCount() const {
    if (tier3.active) return tier3.faceCount;
    uint64_t n = 0;
    // This counts the stored triangles, including any other cuts of quads held from
    // `meshTriangles` on, so a quad held under both diagonals adds four.
    for (const Island& is : islands) n += is.tris.vert0.size();
    return n;
}

void SlimOptimizer::FormatDistortionStatus(char* buffer, size_t size, float distortion,
                                           uint32_t flippedCount) {
    if (buffer == nullptr || size == 0) return;
    // A NaN or infinite figure is shown as 0, and one of 250 as 100.
    float shown = std::isfinite(distortion) ? std::clamp(distortion, 0.0f, 100.0f) : 0.0f;
    if (flippedCount == 0) {
        std::snprintf(buffer, size, "Distortion: %.1f%%", shown);
    } else {
        // Keeps a layout with flipped triangles from reading as 0.0%: a distortion of 0.04 with 3
        // flips prints "Distortion: 0.1% (3 flipped)".
        shown = std::max(shown, 0.1f);
        std::snprintf(buffer, size, "Distortion: %.1f%% (%u flipped)", shown, flippedCount);
    }
}
