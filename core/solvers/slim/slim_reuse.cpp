// Reuse of a preparation: two fingerprints of a mesh (seams and UV splits),
// the reuse test, the UV refresh and the per-island reuse path of Initialize.

#include <atomic>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/stored_float.h"
#include "core/solvers/untangle/bijective_untangler.h"

using namespace slim_detail;

namespace {

// Decides whether an earlier SLIM preparation still fits a mesh and, if so, loads the mesh's
// current UVs and pins into it. CanReuseTopology compares ids, counts, polygons and two
// fingerprints, then checks that the corners of each stored wedge still agree. TryReusePreparation
// relies on that match when it indexes the stored wedges, and it restarts convergence where input
// changed. RefreshUVsFromMeshIfCompatible is the lighter path: it compares no fingerprints and,
// for islands, just marks their positions as outdated. Layouts with tier3 active are handed to
// their own routines.
inline uint64_t Fmix64(uint64_t k) {
    // Each step can be inverted, so different inputs give different outputs. Zero maps to zero,
    // which callers avoid by adding an offset to the index.
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

// Without this, a NaN would fail each comparison and a corner would disagree even with an
// identical one.
inline float Fin(float x) { return std::isfinite(x) ? x : 0.0f; }

inline bool Agree(const std::vector<float>& uv, uint64_t a, uint64_t b) {
    // The tolerance applies to each axis separately: u values 0.5 and 0.50005 agree, 0.5 and
    // 0.5002 do not.
    return std::abs(Fin(uv[2 * a]) - Fin(uv[2 * b])) <= 1e-4f && std::abs(Fin(uv[2 * a + 1]) - Fin(uv[2 * b + 1])) <= 1e-4f;
}

}  // namespace

void SlimOptimizer::ComputeTopologyHashes(const SharedMesh& mesh, uint64_t& hashA, uint64_t& hashB) const {
    const uint64_t n = mesh.seams.size();
    uint64_t X = 0, c = 0;
#pragma omp parallel if (n > 8191)
    {
        uint64_t x = 0, k = 0;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < static_cast<int64_t>(n); ++i)
            if (mesh.seams[i] != 0) {
                // Adding 1 lets edge 0 leave a trace. XOR does not depend on order, so the result
                // is the same however the threads divide and merge the work.
                x ^= Fmix64(uint64_t(i) + 1);
                ++k;
            }
#pragma omp critical(slim_seam_hash)
        {
            X ^= x;
            c += k;
        }
    }
    hashA = Fmix64((n << 32) ^ X ^ 0x9e3779b97f4a7c15ull) ^ c;

    const uint32_t V = mesh.V, L = mesh.L;
    if (V == 0 || L == 0 || !mesh.loop_verts || mesh.loop_verts->size() < L || mesh.uvs.size() < 2ull * L) {
        // Zero stands for a mesh that cannot be fingerprinted. The normal result without splits is
        // the mix of a nonzero constant and therefore never zero.
        hashB = 0;
        return;
    }
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<float>& uv = mesh.uvs;
    uint64_t XB = 0, cnt = 0;
    // Both branches mark the same vertices: those with a later corner that disagrees with their
    // lowest-numbered one. The serial pass meets that corner first, whereas the parallel one has
    // to find it in a separate pass.
    if (L < 65536) {
        std::vector<uint8_t> state(V, 0);
        std::vector<uint32_t> ref(V, 0);
        for (uint32_t l = 0; l < L; ++l) {
            const int32_t w = lv[l];
            if (w < 0 || uint32_t(w) >= V || state[w] == 2) continue;
            if (state[w] == 0) {
                state[w] = 1;
                ref[w] = l;
            } else if (!Agree(uv, ref[w], l)) {
                state[w] = 2;
                XB ^= Fmix64(uint64_t(w) + 0xbf58476d1ce4e5b9ull);
                ++cnt;
            }
        }
    } else {
        // Each word holds the lowest corner index plus one, with 0 meaning no corner yet, and the
        // top bit later marks a split.
        std::vector<uint32_t> word(V, 0);
        const bool par = V >= 16384;
#pragma omp parallel for schedule(static) if (par)
        for (int64_t l = 0; l < static_cast<int64_t>(L); ++l) {
            const int32_t w = lv[l];
            if (w < 0 || uint32_t(w) >= V) continue;
            std::atomic_ref<uint32_t> a(word[w]);
            uint32_t cur = a.load();
            const uint32_t mine = uint32_t(l) + 1;
            // Keeps the minimum under concurrent writes; a failed exchange reloads cur and the
            // test runs again. Corners 9 and 4 of one vertex leave 5 in either order.
            while ((cur == 0 || mine < cur) && !a.compare_exchange_weak(cur, mine)) {
            }
        }
#pragma omp parallel for schedule(static) if (par)
        for (int64_t l = 0; l < static_cast<int64_t>(L); ++l) {
            const int32_t w = lv[l];
            if (w < 0 || uint32_t(w) >= V) continue;
            std::atomic_ref<uint32_t> a(word[w]);
            const uint32_t cur = a.load();
            if (cur & 0x80000000u) continue;
            const uint32_t first = (cur & 0x7FFFFFFFu) - 1;
            if (first == uint32_t(l)) continue;
            // Setting one bit leaves the stored index intact for threads still comparing against
            // it.
            if (!Agree(uv, first, uint64_t(l))) a.fetch_or(0x80000000u);
        }
#pragma omp parallel if (par)
        {
            uint64_t x = 0, k = 0;
#pragma omp for schedule(static)
            for (int64_t w = 0; w < static_cast<int64_t>(V); ++w)
                if (word[w] & 0x80000000u) {
                    x ^= Fmix64(uint64_t(w) + 0xbf58476d1ce4e5b9ull);
                    ++k;
                }
#pragma omp critical(slim_split_hash)
            {
                XB ^= x;
                cnt += k;
            }
        }
    }
    hashB = XB ^ Fmix64(cnt ^ 0x94d049bb133111ebull);
}

namespace {

bool WedgeUVsAgree(const std::vector<uint32_t>& wlo, const std::vector<uint32_t>& wl, const SharedMesh& mesh) {
    // The offsets must have at least one entry or this subtraction wraps around, which is why both
    // callers test their size first.
    const uint64_t W = wlo.size() - 1;
    const uint32_t L = mesh.L;
    std::atomic<bool> fail{false};
#pragma omp parallel for schedule(static) if (W >= 8192)
    for (int64_t w = 0; w < static_cast<int64_t>(W); ++w) {
        // A parallel loop cannot be left early, so the remaining wedges are skipped instead. A
        // stale read merely costs some extra work.
        if (fail.load(std::memory_order_relaxed)) continue;
        if (wlo[w + 1] - wlo[w] < 2) continue;
        const uint32_t first = wl[wlo[w]];
        if (first >= L) continue;
        for (uint32_t k = wlo[w] + 1; k < wlo[w + 1]; ++k) {
            const uint32_t l = wl[k];
            if (l >= L) continue;
            if (!Agree(mesh.uvs, first, l)) {
                fail.store(true);
                break;
            }
        }
    }
    return !fail.load();
}

}  // namespace

bool SlimOptimizer::CanReuseTopology(const SharedMesh& mesh, const std::vector<uint32_t>& polys) const {
    if (!initialized) return false;
    if (params.unmirror != preparedReflectFlag) return false;
    if (mesh.mesh_id != preparedMeshId || mesh.P != preparedPolyCount || mesh.L != preparedLoopCount ||
        mesh.V != preparedVertexCount)
        return false;
    // The order of the list counts too, as the vectors are compared element by element.
    if (polys != preparedPolys) return false;
    if (islands.empty() && !tier3.active) return false;
    uint64_t a = 0, b = 0;
    ComputeTopologyHashes(mesh, a, b);
    if (a != topologyHashA || b != topologyHashB) return false;
    // The second fingerprint records which vertices are split, not how their corners are grouped.
    // A vertex whose corners change from two and two to one and three keeps its fingerprint, and
    // this test catches the corner that left its wedge.
    if (wedgeLoopOffsets.size() >= 2 && mesh.uvs.size() >= 2ull * mesh.L &&
        !WedgeUVsAgree(wedgeLoopOffsets, wedgeLoops, mesh))
        return false;
    return true;
}

bool SlimOptimizer::RefreshUVsFromMeshIfCompatible(const SharedMesh& mesh) {
    if (!initialized || params.unmirror != preparedReflectFlag || mesh.mesh_id != preparedMeshId ||
        mesh.P != preparedPolyCount)
        return false;
    if (mesh.L != preparedLoopCount || mesh.V != preparedVertexCount || mesh.uvs.size() < 2ull * mesh.L ||
        wedgeLoopOffsets.size() < 2)
        return false;
    if (!WedgeUVsAgree(wedgeLoopOffsets, wedgeLoops, mesh)) return false;
    if (tier3.active) return RefreshTier3UVsFromMesh(mesh);
    // The island path refuses when unmirror is on. No state has been changed up to this point, so
    // a refusal here leaves the islands as they were.
    if (islands.empty() || params.unmirror) return false;
    for (Island& is : islands) {
        is.positionsCurrent = false;
        is.converged = false;
        is.stationary = false;
        is.acceptedIterations = 0;
    }
    tier3.workingUVsCurrent = false;
    tier3.converged = false;
    tier3.iterationCount = 0;
    lastConverged = false;
    return true;
}

// On a false return the islands may already hold the new UVs and pins, since the layout test runs
// after they have been loaded.
bool SlimOptimizer::TryReusePreparation(const SharedMesh& mesh, const std::vector<uint32_t>&) {
    if (tier3.active) return ReuseTier3Preparation(mesh);
    const std::vector<float>& uv = mesh.uvs;
    for (Island& is : islands) {
        is.positionsCurrent = false;
        const size_t V = is.vertexWedges.size();
        bool moved = false, pinsChanged = false;
        for (size_t i = 0; i < V; ++i) {
            const uint32_t w = is.vertexWedges[i];
            if (static_cast<size_t>(w) + 1 >= wedgeLoopOffsets.size()) continue;
            // Pins set during preparation stay, while mesh pins are read afresh: one pinned corner
            // pins the vertex, and clearing the last one releases it.
            bool pin = i < is.preparationPinned.size() && is.preparationPinned[i];
            for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1] && !pin; ++k)
                if (wedgeLoops[k] < mesh.pins.size() && mesh.pins[wedgeLoops[k]] != 0) pin = true;
            if (pin != is.pinned[i]) {
                is.pinned[i] = pin;
                pinsChanged = true;
            }
            // An empty wedge has no corner of its own, and its offset would point at the next
            // wedge's loops.
            if (wedgeLoopOffsets[w] >= wedgeLoopOffsets[w + 1]) continue;
            const uint64_t l = wedgeLoops[wedgeLoopOffsets[w]];
            if (2 * l + 1 >= uv.size()) continue;
            const float su = Fin(uv[2 * l]), sv = Fin(uv[2 * l + 1]);
            // The mesh holds floats and the island doubles: a vertex whose
            // stored value is what the island wrote keeps its full position,
            // so an island that converged stays converged.
            const Vec2& p = is.positions[i];
            // Mirrored islands store u reflected about mirrorAxisU. With the axis at 0.5, a stored
            // 0.3 is 0.7 in the mesh, and the same formula converts back below.
            const double pu = is.mirrored ? 2.0 * is.mirrorAxisU - p.x() : p.x();
            if (su == vesk_uv::StoredFloat(pu) && sv == vesk_uv::StoredFloat(p.y())) continue;
            moved = true;
            const double u = is.mirrored ? 2.0 * is.mirrorAxisU - double(su) : double(su);
            is.positions[i] = Vec2(u, double(sv));
        }
        // Changed mesh pins must reach the cached constraints, and any new
        // input (UVs, pins, constraints) restarts the island's convergence.
        const uint64_t version = constraints ? constraints->version : 0;
        // This has to be compared before the caching call, which may bring the stored source and
        // version up to date.
        const bool constraintsChanged = is.constraintsCachedFrom != constraints || is.constraintsCachedVersion != version;
        if (pinsChanged) is.constraintsCacheValid = false;
        EnsureIslandConstraintsCached(is, true);
        if (moved || pinsChanged || constraintsChanged) {
            is.converged = false;
            is.stationary = false;
            is.acceptedIterations = 0;
        }
        is.positionsCurrent = true;
    }
    if (params.autoUntangle && params.keepAnchoredLayouts) {
        for (Island& is : islands) {
            const auto& T = is.tris;
            if (is.startProcessed || T.vert0.size() > 12288 || is.boundaryEdges.empty() || T.vert0.empty()) continue;
            bool pinnedBoundary = false;
            for (size_t i = 0; i < is.positions.size() && !pinnedBoundary; ++i)
                pinnedBoundary = is.pinned[i] && is.onBoundary[i];
            if (pinnedBoundary) continue;
            const OtherCutsSetAside own(is);
            const auto a = BijectiveUntangler::AnalyzeTriangles(is.positions, T.vert0, T.vert1, T.vert2);
            // Compares against the count already recorded: with 2 on record, 1 negative and 2
            // degenerate triangles make 3 and reject the reuse. In the same way, a boundary
            // crossing matters just when none was recorded.
            if (uint32_t(a.negativeCount + a.degenerateCount) > is.badTriangleCount) return false;
            if (!is.boundaryCrossing &&
                BijectiveUntangler::HasBoundarySelfIntersections(is.positions, is.boundaryEdges, true))
                return false;
        }
    }
    if (!params.forceUntangle && !params.freshStart) return true;
    for (Island& is : islands) {
        {
            const OtherCutsSetAside own(is);
            EnsureBijectiveInitialEmbedding(is, mesh, wedgeLoopOffsets, wedgeLoops);
        }
        double S = 0.0, A = 0.0;
        IslandUVAreas(is, is.positions, false, S, A);
        const double ext = LayoutExtent(is.positions);
        // The floor grows with the square of the layout size, so the test does not depend on UV
        // scale; an extent of 2 gives 4e-7. The fixed minimum covers a collapsed layout.
        const double floorA = std::max(1e-30, 1e-7 * ext * ext);
        double area = -1.0;
        // S is used when it reaches a twentieth of A. With A = 1, S = 0.04 falls through to A, and
        // if neither passes the floor the 3D rest area is tried.
        if (!params.keepAnchoredLayouts && std::isfinite(S) && S > floorA && S >= 0.05 * A)
            area = S;
        else if (A > floorA)
            area = A;
        if (area < 0.0 && is.restArea3D > 1e-10) area = is.restArea3D;
        if (area > 0.0 && is.targetArea > 1e-10 && std::abs(area - is.targetArea) > 1e-6 * is.targetArea) {
            // Rest lengths grow with the square root of the area, so their inverses and the
            // gradients shrink by it. Going from area 1 to 4 gives r = 4 and s = 0.5.
            const double r = area / is.targetArea, s = 1.0 / std::sqrt(r);
            auto& T = is.tris;
            for (size_t t = 0; t < T.vert0.size(); ++t) {
                T.restInv00[t] *= s;
                T.restInv01[t] *= s;
                T.restInv10[t] *= s;
                T.restInv11[t] *= s;
                T.gradX0[t] *= s;
                T.gradY0[t] *= s;
                T.restArea[t] *= r;
            }
            for (double& a : is.otherCutArea) a *= r;
            // Stored last so that the next reuse measures its ratio from the area these arrays now
            // represent.
            is.targetArea = area;
        }
        // The new embedding makes the old factorization and multigrid data outdated even when the
        // area did not change, so both are rebuilt.
        is.ldltFactorValid = false;
        is.refactorRequested = true;
        is.mgRebuildRequested = true;
        is.converged = false;
        is.stationary = false;
        is.acceptedIterations = 0;
        is.positionsCurrent = true;
    }
    return true;
}
