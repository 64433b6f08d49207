// The user's per-corner constraints resolved to island vertices (cached per
// manager version) and turned into penalty terms of the two axis systems.

#include <cmath>

#include "core/solvers/slim/slim_internal.h"

// Resolves the constraints again only when the manager, its version or the valid flag has changed.
// The pointer is compared as well as the version, since having no manager also reads as version 0.
void SlimOptimizer::EnsureIslandConstraintsCached(Island& is, bool) const {
    const UVConstraintManager* M = constraints;
    const uint64_t K = M != nullptr ? M->version : 0;
    if (is.constraintsCacheValid && is.constraintsCachedFrom == M && is.constraintsCachedVersion == K) return;
    const size_t V = is.positions.size();
    if (M != nullptr) {
        M->CollectIslandConstraintsCSR(is.vertexWedges, wedgeLoopOffsets, wedgeLoops, is.pinned,
                                       is.resolvedConstraints, is.constrainedVertices);
        // Targets are reflected about the mirror axis to match a mirrored island: with the axis at
        // 0.5, u = 0.2 becomes 0.8. HorizontalSlide is left as it is.
        if (is.mirrored) {
            for (auto& rc : is.resolvedConstraints) {
                if (rc.type == UVConstraintType::HardPin || rc.type == UVConstraintType::SoftPin ||
                    rc.type == UVConstraintType::VerticalSlide)
                    rc.u = static_cast<float>(2.0 * is.mirrorAxisU - double(rc.u));
            }
        }
    } else {
        // With no manager, the pinned flags alone supply the constrained vertices.
        is.resolvedConstraints.clear();
        is.constrainedVertices.clear();
        const size_t n = std::min(V, is.pinned.size());
        for (size_t i = 0; i < n; ++i)
            if (is.pinned[i]) is.constrainedVertices.push_back(static_cast<uint32_t>(i));
    }
    is.constraintsCachedFrom = M;
    is.constraintsCachedVersion = K;
    is.constraintsCacheValid = true;
    // Locks are filled only while resolving, so an island that wants them must have axisLock sized
    // to its vertices beforehand.
    if (is.axisLock.size() != V) return;
    std::fill(is.axisLock.begin(), is.axisLock.end(), uint8_t(0));
    const size_t n = std::min(V, is.pinned.size());
    for (size_t i = 0; i < n; ++i)
        if (is.pinned[i]) is.axisLock[i] = 3;
    // These run after the pinned flags and in list order, so the last one for a vertex wins; a
    // SoftPin clears even a pinned vertex's 3. The value 3 combines VerticalSlide's 1 and
    // HorizontalSlide's 2.
    for (const auto& rc : is.resolvedConstraints) {
        if (rc.vertex >= V) continue;
        switch (rc.type) {
            case UVConstraintType::HardPin: is.axisLock[rc.vertex] = 3; break;
            case UVConstraintType::HorizontalSlide: is.axisLock[rc.vertex] = 2; break;
            case UVConstraintType::VerticalSlide: is.axisLock[rc.vertex] = 1; break;
            case UVConstraintType::SoftPin: is.axisLock[rc.vertex] = 0; break;
            default: break;
        }
    }
}

void SlimOptimizer::InjectIslandConstraints(Island& is, double absoluteWeight, double diagFloor, int& uCount,
                                            int& vCount, bool& anisotropic) const {
    EnsureIslandConstraintsCached(is, true);
    uCount = vCount = 0;
    anisotropic = false;
    const size_t V = is.positions.size();
    const UVConstraintManager* M = constraints;
    // A manager holding constraints or held loops takes this path even if none of them resolved to
    // this island.
    const bool managerPath = M != nullptr && (!is.resolvedConstraints.empty() || !is.constrainedVertices.empty() ||
                                              !M->constraints.empty() || M->has_held_loops != 0);
    const double hard = std::max(params.boundaryGuardWeight, 1e5);
    if (managerPath) {
        M->InjectResolvedConstraints(is.resolvedConstraints, is.constrainedVertices, V, is.positions,
                                     absoluteWeight, params.boundaryGuardWeight, is.pinDiagU, is.pinDiagV,
                                     is.rhsU, is.rhsV, uCount, vCount, diagFloor,
                                     is.savedDiag.size() == V ? is.savedDiag.data() : nullptr);
        // Unequal u and v penalties on a vertex give the two axis systems different diagonals,
        // which the caller learns through this flag.
        for (const auto& rc : is.resolvedConstraints)
            if (rc.vertex < V && std::abs(is.pinDiagU[rc.vertex] - is.pinDiagV[rc.vertex]) > 1e-12)
                anisotropic = true;
        return;
    }
    // The penalty diagonals start from zero here, while the right-hand sides are added to and must
    // already hold the system's own terms.
    is.pinDiagU.assign(V, 0.0);
    is.pinDiagV.assign(V, 0.0);
    for (uint32_t d : is.constrainedVertices) {
        if (d >= V) continue;
        const double sd = d < is.savedDiag.size() ? is.savedDiag[d] : 0.0;
        // Scaled by the vertex's own diagonal so the pin dominates at any mesh scale: a saved
        // diagonal of 2, above the floor, with hard at 1e5 gives w = 2e5.
        const double w = std::max(sd, diagFloor) * hard;
        is.pinDiagU[d] += w;
        is.pinDiagV[d] += w;
        // With w on the diagonal and w times the current position here, the solve is pulled to
        // where the vertex already is. Both axes get the same w, so anisotropic stays false.
        is.rhsU[d] += w * is.positions[d].x();
        is.rhsV[d] += w * is.positions[d].y();
        ++uCount;
        ++vCount;
    }
}
