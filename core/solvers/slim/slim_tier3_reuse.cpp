// Reuse of a whole-selection preparation: the mesh's current UVs and pin
// data are taken in without a rebuild, and any change restarts convergence.

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_tier3_internal.h"

using namespace slim_tier3;

namespace {

// Also checks that the island has a mirror axis, so a caller that gets true may index
// islandMirrorAxisU through wedgeIsland without a check of its own. Missing or short island data
// reads as not mirrored.
inline bool MirroredWedge(const SlimOptimizer::Tier3FineState& s, uint32_t w) {
    if (w >= s.wedgeIsland.size()) return false;
    const uint32_t i = s.wedgeIsland[w];
    return i < s.islandMirrored.size() && i < s.islandMirrorAxisU.size() && s.islandMirrored[i] != 0;
}

}  // namespace

// Returns true when the stored wedges can be solved again as they are. A false from the size
// checks leaves the state untouched; a false at the end comes after the new UVs and pins have been
// stored.
bool SlimOptimizer::ReuseTier3Preparation(const SharedMesh& mesh) {
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount;
    if (W == 0 || wedgeLoopOffsets.size() != size_t(W) + 1 || mesh.uvs.size() < 2ull * mesh.L) return false;
    const bool parW = W >= params.parallelMinVertices;
    // 1. UVs: the last loop of every wedge, mirrored islands reflected.
    bool moved = false;
#pragma omp parallel for schedule(static) if (parW) reduction(|| : moved)
    for (int64_t wi = 0; wi < int64_t(W); ++wi) {
        const uint32_t w = uint32_t(wi);
        // A wedge without loops has no corner to read and keeps its stored UV.
        if (wedgeLoopOffsets[w] == wedgeLoopOffsets[w + 1]) continue;
        const uint64_t l = wedgeLoops[wedgeLoopOffsets[w + 1] - 1];
        double u = std::isfinite(mesh.uvs[2 * l]) ? mesh.uvs[2 * l] : 0.0;
        const float v = std::isfinite(mesh.uvs[2 * l + 1]) ? mesh.uvs[2 * l + 1] : 0.0f;
        // The solver holds a mirrored island reflected about its axis, so mesh values are
        // reflected before they are compared or stored. With the axis at 0.5, a mesh U of 0.2
        // becomes 0.8.
        if (MirroredWedge(s, w)) u = 2.0 * s.islandMirrorAxisU[s.wedgeIsland[w]] - u;
        const float fu = float(u);
        // The negated equality also counts a stored NaN as a change, so it is overwritten.
        if (!(fu == s.wedgeUf[w] && v == s.wedgeVf[w])) {
            s.wedgeUf[w] = fu;
            s.wedgeVf[w] = v;
            moved = true;
        }
    }
    if (moved) s.workingUVsCurrent = false;
    // 2. Pin data from the mesh pins and the constraints, as the set-up
    // builds it.
    bool pinsChanged = false;
    if (s.wedgePinKind.size() == W) {
        std::vector<uint8_t> mask;
        std::vector<uint32_t> loopStart(mesh.P);
        uint64_t run = 0;
        // Loop starts are the running sum of the polygon sizes, with a negative size counted as
        // zero. Sizes 4, 3, 5 give starts 0, 4, 7.
        for (uint32_t p = 0; p < mesh.P; ++p) {
            loopStart[p] = uint32_t(run);
            run += (*mesh.poly_sizes)[p] > 0 ? uint32_t((*mesh.poly_sizes)[p]) : 0u;
        }
        // An empty mask stands for the whole mesh. MakeTier3PinSources then gathers no corners of
        // unselected polygons, since there are none.
        if (!preparedPolys.empty()) {
            mask.assign(mesh.P, 0);
            for (uint32_t p : preparedPolys)
                if (p < mesh.P) mask[p] = 1;
        }
        const Tier3PinSources ps = MakeTier3PinSources(mesh, mask, loopStart, constraints);
#pragma omp parallel for schedule(static) if (parW) reduction(|| : pinsChanged)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi);
            Tier3WedgeRecord r = ComputeTier3WedgeRecord(mesh, ps, wedgeLoopOffsets, wedgeLoops, w);
            // The record is computed from the mesh and so is unreflected, while the stored targets
            // are in the reflected layout. Without this step every U pin of a mirrored island
            // would look changed.
            if (MirroredWedge(s, w)) r.targetU = float(2.0 * s.islandMirrorAxisU[s.wedgeIsland[w]] - r.targetU);
            bool changed = r.kind != s.wedgePinKind[w] || r.axes != s.wedgeFixedAxes[w];
            // Axis bit 4 marks a wedge held at its own mesh UV. Its target moves with that UV,
            // which the first pass has compared already, so only targets that come from a
            // constraint are compared here, axis by axis.
            if (!changed && !(r.axes & 4)) {
                if ((r.axes & 1) && !(r.targetU == s.wedgeTargetU[w])) changed = true;
                if ((r.axes & 2) && !(r.targetV == s.wedgeTargetV[w])) changed = true;
            }
            // Stored even when nothing counts as changed, because the targets of wedges with bit 4
            // have to follow the mesh.
            s.wedgePinKind[w] = r.kind;
            s.wedgeFixedAxes[w] = r.axes;
            s.wedgeTargetU[w] = r.targetU;
            s.wedgeTargetV[w] = r.targetV;
            if (changed) pinsChanged = true;
        }
        if (pinsChanged) gpuConstraintsDirty = true;
    }
    // New UVs or pins restart convergence.
    if (moved || pinsChanged) {
        s.converged = false;
        s.iterationCount = 0;
        lastConverged = false;
    }
    // 3. New starts are asked for: only a rebuild gives them here.
    if (params.forceUntangle || params.freshStart) return false;
    return true;
}

bool SlimOptimizer::RefreshTier3UVsFromMesh(const SharedMesh& mesh) {
    Tier3FineState& s = tier3;
    // Convergence is reset before the size check, so it is lost even when the call returns false.
    s.converged = false;
    s.iterationCount = 0;
    lastConverged = false;
    const uint32_t n = s.wedgeCount;
    if (n == 0 || wedgeLoopOffsets.size() != size_t(n) + 1) return false;
    s.wedgeUf.resize(n);
    s.wedgeVf.resize(n);
#pragma omp parallel for schedule(static) if (n >= params.parallelMinVertices)
    for (int64_t wi = 0; wi < int64_t(n); ++wi) {
        const uint32_t w = uint32_t(wi);
        double u = 0.0, v = 0.0;
        // Where no corner UV is obtained, the wedge keeps its earlier UV and target.
        if (!slim_tier3::MeanWedgeCornerUV(wedgeLoopOffsets, wedgeLoops, mesh.uvs, w, u, v)) continue;
        if (MirroredWedge(s, w)) u = 2.0 * s.islandMirrorAxisU[s.wedgeIsland[w]] - u;
        s.wedgeUf[w] = float(u);
        s.wedgeVf[w] = float(v);
        // A wedge held at its own UV (axis bit 4) gets its new position as target too; otherwise
        // the pin would pull it back to the old place.
        if (w < s.wedgeFixedAxes.size() && (s.wedgeFixedAxes[w] & 4) && w < s.wedgeTargetU.size() &&
            w < s.wedgeTargetV.size()) {
            s.wedgeTargetU[w] = s.wedgeUf[w];
            s.wedgeTargetV[w] = s.wedgeVf[w];
        }
    }
    // Adds up the doubled signed triangle areas of each island. A negative sum means the island is
    // clockwise in the solver's layout, and reflection is decided in the set-up, so the refresh
    // reports false.
    if (params.unmirror && s.islandCount > 0 && s.faceCount > 0) {
        std::vector<double> sum(s.islandCount, 0.0);
        std::vector<uint32_t> cnt(s.islandCount, 0);
        for (uint32_t f = 0; f < s.faceCount; ++f) {
            const uint32_t a = s.faceWedge0[f], b = s.faceWedge1[f], c = s.faceWedge2[f];
            if (a >= n || b >= n || c >= n || s.wedgeIsland[a] >= s.islandCount) continue;
            const double x = slim_tier3::FaceUVCross(s, f);
            sum[s.wedgeIsland[a]] += x;
            ++cnt[s.wedgeIsland[a]];
        }
        for (uint32_t i = 0; i < s.islandCount; ++i)
            if (cnt[i] > 0 && sum[i] < 0.0) return false;
    }
    s.workingUVsCurrent = false;
    return true;
}

// Takes in the UVs of the listed polygons only. It returns false when the wedges no longer
// describe the mesh, and true without touching convergence when no triangle belongs to a listed
// polygon.
bool SlimOptimizer::SyncModifiedPolysFromMesh(const SharedMesh& mesh, const std::vector<uint32_t>& polys) {
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount;
    if (!initialized || !s.active || polys.empty() || W == 0 || s.faceCount != s.facePolygon.size() ||
        wedgeLoopOffsets.size() != size_t(W) + 1 || mesh.uvs.size() < 2ull * mesh.L)
        return false;
    // binary_search below needs a sorted list, and the caller's list may be unordered or hold
    // duplicates.
    std::vector<uint32_t> sorted = polys;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<uint8_t> listed(W, 0);
    std::vector<uint32_t> edited;
    for (uint32_t f = 0; f < s.faceCount; ++f) {
        if (!std::binary_search(sorted.begin(), sorted.end(), s.facePolygon[f])) continue;
        if (f < s.faceInRepairPatch.size()) s.faceInRepairPatch[f] = 0;
        // Triangles share wedges, so the listed flag puts each wedge into the edit list once.
        for (uint32_t w : {s.faceWedge0[f], s.faceWedge1[f], s.faceWedge2[f]})
            if (w < W && !listed[w]) {
                listed[w] = 1;
                edited.push_back(w);
            }
    }
    if (edited.empty()) return true;
    for (uint32_t w : edited) {
        if (wedgeLoopOffsets[w] == wedgeLoopOffsets[w + 1]) continue;
        const uint64_t l0 = wedgeLoops[wedgeLoopOffsets[w]];
        if (2 * l0 + 1 >= mesh.uvs.size()) continue;
        const float u = mesh.uvs[2 * l0], v = mesh.uvs[2 * l0 + 1];
        for (uint32_t k = wedgeLoopOffsets[w] + 1; k < wedgeLoopOffsets[w + 1]; ++k) {
            const uint64_t l = wedgeLoops[k];
            if (2 * l + 1 >= mesh.uvs.size()) continue;
            // A wedge stands for one UV point, so its corners must agree exactly. If they differ,
            // the edit has split the wedge and this layout cannot express it. A NaN equals
            // nothing, so it also ends here when the wedge has a second corner.
            if (!(mesh.uvs[2 * l] == u && mesh.uvs[2 * l + 1] == v)) return false;
        }
        // A non-finite UV never enters the solver.
        const float fu0 = std::isfinite(u) ? u : 0.0f, fv = std::isfinite(v) ? v : 0.0f;
        const float fu = MirroredWedge(s, w) ? float(2.0 * s.islandMirrorAxisU[s.wedgeIsland[w]] - double(fu0)) : fu0;
        s.wedgeUf[w] = fu;
        s.wedgeVf[w] = fv;
        if (w < s.syncedU.size() && w < s.syncedV.size()) {
            // The synced copy keeps the unreflected mesh value, while wedgeUf holds the reflected
            // one.
            s.syncedU[w] = fu0;
            s.syncedV[w] = fv;
        }
        if (w < s.wedgeFixedAxes.size() && (s.wedgeFixedAxes[w] & 4) && w < s.wedgeTargetU.size() &&
            w < s.wedgeTargetV.size()) {
            s.wedgeTargetU[w] = fu;
            s.wedgeTargetV[w] = fv;
        }
    }
    s.converged = false;
    lastConverged = false;
    if (gpuTier3Active && computeSession && !gpuUVsPending && s.wedgeUf.size() == W && s.wedgeVf.size() == W) {
        // The other wedges are what the session holds: only the edits go up.
        computeSession->SyncUVsToGpu(s.wedgeUf.data(), s.wedgeVf.data(), W);
        s.workingUVsCurrent = true;
    } else {
        s.workingUVsCurrent = false;
    }
    gpuUVsPending = false;
    return true;
}
